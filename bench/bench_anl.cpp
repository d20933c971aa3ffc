// The failure analysis of a 250-instruction program in mode spcl on one
// simulated card whose core 0 corrupts its results from instruction 147 on:
// the whole failing case with its analysis per iteration, the number of
// probes and the time per probe in the counters.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <unistd.h>

#include "case_setup.h"
#include "kx_host_probe.h"
#include "wq_err_msg.h"

namespace {

int g_probes;
void count_probe(int32_t) { ++g_probes; }

void BM_SpclAnalysis250(benchmark::State& st) {
  char dir[] = "/tmp/wqanlXXXXXX";
  if (mkdtemp(dir) == nullptr) {
    st.SkipWithError("no scratch directory");
    return;
  }
  kx_set_state_root(dir);
  std::FILE* log = std::tmpfile();
  wq_log_fp = log;
  std::FILE* quiet = std::fopen("/dev/null", "w");
  std::fflush(stdout);
  const int saved_out = dup(1);
  dup2(fileno(quiet), 1);
  const bool opened = casesetup::open_run({0}, {"exc_al=spcl", "rep_md=spcl", "cmb_no=250"});
  int probes = 0;
  double seconds = 0;
  int64_t runs = 0;
  uint32_t seed = 1;
  for (auto _ : st) {
    if (!opened) break;
    exc_new_seed = seed++;
    wq_case_make();
    casesetup::straight_program(250);
    kxsim_set_faults("corrupt:card=0,core=0,inst=147,mask=0x8000000000000000");
    g_probes = 0;
    wq_anl_probe_hook = count_probe;
    const auto t0 = std::chrono::steady_clock::now();
    wq_case_run();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    probes = g_probes;
    ++runs;
    benchmark::DoNotOptimize(AnlInstNo);
  }
  casesetup::close_run();
  std::fflush(stdout);
  dup2(saved_out, 1);
  close(saved_out);
  std::fclose(quiet);
  wq_log_fp = nullptr;
  std::fclose(log);
  kx_set_state_root("");
  nftw(dir, [](const char* f, const struct stat*, int, struct FTW*) { return remove(f); }, 16, FTW_DEPTH | FTW_PHYS);
  if (!opened) {
    st.SkipWithError("the simulated card could not be opened");
    return;
  }
  st.counters["probes"] = probes;
  st.counters["found_at"] = AnlInstNo + 1;  // the before-error run keeps one less
  if (runs > 0 && probes > 0) st.counters["ms_per_probe"] = 1000.0 * seconds / static_cast<double>(runs * probes);
}
BENCHMARK(BM_SpclAnalysis250)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
