// Cases per minute of the driver on one simulated card (card 0, its 18
// cores) with the default parameters, and the split of a case into its
// phases by the case's own lap points: generation, initial data (test areas,
// layout, initial data and DMA data), load of both sides, card run, reference
// run, compare with the report, and the rest (verdict, clean-up, the random
// parameters between cases).  Everything but the two simulations should stay
// a small part of a case.
#include <benchmark/benchmark.h>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "bench_quiet.h"
#include "kx_host_probe.h"
#include "parm_rand.h"
#include "wq_driver.h"
#include "wq_log.h"
#include "wq_main.h"
#include "wq_startup.h"

namespace {

using bench::Quiet;

enum Phase { generation, initial_data, load, card_run, ref_run, compare, other, phases };
const char* const phase_names[phases] = {"generation", "initial_data", "load", "card_run", "ref_run", "compare", "other"};

double phase_seconds[phases];

Phase phase_of(const char* label) {
  static const std::map<std::string, Phase> by_label = {
      {"Xyzd_Main", generation},     {"test_area_set", initial_data}, {"First_Data_Make", initial_data},
      {"First_Data_Make2", initial_data}, {"load imp", load},         {"load ref", load},
      {"fpga_do_sim", card_run},     {"reference run", ref_run},      {"compare", compare},
  };
  const auto it = by_label.find(label);
  return it == by_label.end() ? other : it->second;
}

void add_lap(const char* label, double seconds) { phase_seconds[phase_of(label)] += seconds; }

void mkdirs(const std::string& path) {
  std::string cur;
  for (size_t i = 0; i < path.size(); ++i) {
    cur += path[i];
    if ((path[i] == '/' && i > 0) || i + 1 == path.size()) mkdir(cur.c_str(), 0777);
  }
}

// The scratch state root, removed with its content when the program ends.
struct ScratchRoot {
  std::string path;
  ~ScratchRoot() {
    if (path.empty()) return;
    nftw(path.c_str(), [](const char* f, const struct stat*, int, struct FTW*) { return remove(f); }, 16,
         FTW_DEPTH | FTW_PHYS);
  }
};
ScratchRoot scratch;

// The run of a parameter file up to its case loop, once per process.
bool started() {
  static bool ok = [] {
    char dir[] = "/tmp/wqbenchXXXXXX";
    if (mkdtemp(dir) == nullptr) return false;
    const std::string root = dir;
    scratch.path = root;
    for (const char* d : {"/var/opt/oxb/kx3/pvq/qf", "/var/opt/oxb/kx3/qf/wq/int", "/var/opt/oxb/kx3/qf/wq/result"})
      mkdirs(root + d);
    kx_set_state_root(root);
    const std::string par = root + "/default.par";
    std::FILE* f = std::fopen(par.c_str(), "w");
    if (f == nullptr) return false;
    std::fputs("# the default parameters (one keyword restating its default)\nrcm_md=yes\nend\n", f);
    std::fclose(f);
    if (chdir(dir) != 0) return false;
    // A simulated card runs slower than a card, the more so on a loaded
    // machine: poll every millisecond, for up to 20 seconds.
    ::setenv("WQ_usleep_mode", "1000", 0);
    ::setenv("WQ_force_FPGA_wait", "20000", 0);
    wq_startup();
    std::snprintf(node_spec, sizeof node_spec, "0");
    // Host pages for the card's DMA engine path only when asked for
    // (WQ_force_vh_map_4KB_ON: 4 KiB pages, no huge pages needed); else the
    // windows.
    nohp = std::getenv("WQ_force_vh_map_4KB_ON") ? 0 : 1;
    wq_list = {par};
    std::string path = par;
    Quiet q;
    return wq_sub_begin(path.data()) == 0;
  }();
  return ok;
}

void BM_DriverCase(benchmark::State& state) {
  if (!started()) {
    state.SkipWithError("the run could not be set up");
    return;
  }
  std::memset(phase_seconds, 0, sizeof phase_seconds);
  WQ_output_LAP_Test_Main_ON = 1;
  wq_lap_observer = add_lap;
  int bad = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    Quiet q;
    parm_rand();
    bad += Test_Main();
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  wq_lap_observer = nullptr;
  WQ_output_LAP_Test_Main_ON = 0;
  const double cases = static_cast<double>(state.iterations());
  double total = 0;
  for (double s : phase_seconds) total += s;
  state.counters["cases_per_min"] = elapsed > 0 ? cases * 60.0 / elapsed : 0;
  state.counters["bad_cases"] = bad;
  for (int p = 0; p < phases; ++p)
    state.counters[std::string(phase_names[p]) + "_pct"] = total > 0 ? 100.0 * phase_seconds[p] / total : 0;
  state.counters["not_simulation_pct"] =
      total > 0 ? 100.0 * (total - phase_seconds[card_run] - phase_seconds[ref_run]) / total : 0;
}
BENCHMARK(BM_DriverCase)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(20.0);

}  // namespace
