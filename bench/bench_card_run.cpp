// One whole case on one simulated card with the default transfer switches
// (memory and registers both ways through the card's DMA engine), split into
// its phases: upload, card run, read-back, reference run, compare.  The
// figures are per case, in the counters; the reference run executes each
// core in the calling thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <random>
#include <sys/mman.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include "bench_card_host.h"
#include "bench_quiet.h"
#include "kx_simcard.h"
#include "kxdl.h"
#include "wq_card_run.h"
#include "wq_case_layout.h"
#include "wq_dma.h"
#include "wq_driver.h"
#include "wq_parm.h"
#include "wq_target.h"
#include "zr_node.h"

namespace {

constexpr int CORES = 18;
// Each program is 4002 words, this many plus one word before and one after, or 0x7D10 bytes. That
// fits the 0x10000 bytes between two cores' programs, and a count of 8191 or more would run into
// the next core's.
constexpr int INSTRUCTIONS = 4000;  // per core
constexpr uint64_t PAGE = 0x200000;
constexpr int PAGES = 128;
constexpr uint64_t PROGRAM = 0x100000;

// Packs op, x, y and z into the high word, one byte each, and d into the low word: inst(0x11, 1,
// 0, 0x82, 8) gives 0x1101008200000008. A field above 0xFF would spill into its neighbour.
uint64_t inst(uint32_t op, uint32_t x, uint32_t y, uint32_t z, uint32_t d = 0) {
  return (static_cast<uint64_t>((op << 24) | (x << 16) | (y << 8) | z) << 32) | d;
}
uint64_t data_base(int c) { return 0x4000000 + static_cast<uint64_t>(c) * 0x100000; }
void area(TEST_AREA_ADRS& a, uint64_t v) { a.adrs = {static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }

// Called twice per case with the same seed. The draws come in a fixed order, so both nodes start
// with equal programs, data and vector registers; a draw made for one mode only would shift all
// that follow.
std::unique_ptr<Node> make_side(const char* mode, uint32_t seed) {
  auto n = std::make_unique<Node>(CORES, mode, 0, 0);
  n->memory_end = 0x2400000000ULL;
  std::mt19937_64 rnd(seed);
  for (int c = 0; c < CORES; ++c) {
    n->core_list.push_back(c);
    Core* k = n->cores[c];
    kx_atb_dir_t dir{(2 << 1) | 1};
    kx_atb_entry_t e[256];
    // Entry i holds i * 64 MiB, an identity map: entry 1 holds 0x4000000, where core 0's data
    // starts. The cores can thus use the same addresses that the ABSOLUTE writes below fill.
    for (uint64_t i = 0; i < 256; ++i) e[i].data = i << 26;
    k->update_atb(&dir, e, 0);
    const uint64_t base = PROGRAM + static_cast<uint64_t>(c) * 0x10000;
    k->set_sreg(KX_IC, base);
    k->exs_page->EXS = 0xE2;
    uint64_t a = base;
    auto put = [&](uint64_t w) {
      n->memory->write(a, w, 8, zrmode::ABSOLUTE, nullptr, nullptr, n.get());
      a += 8;
    };
    put(inst(0x06, 2, 0, 0, static_cast<uint32_t>(data_base(c))));
    for (int i = 0; i < INSTRUCTIONS / 2; ++i) {
      put(inst(0x06, 1 + (i % 8), 0, 0, static_cast<uint32_t>(rnd() & 0x7FFFFFFF)));
      put(inst(0x11, 1 + (i % 8), 0, 0x80 | 2, static_cast<uint32_t>(8 * (i % 512))));
    }
    put(inst(0x3F, 0, 0, 0));
    for (uint64_t o = 0; o < 0x1000; o += 8)
      n->memory->write(data_base(c) + o, rnd(), 8, zrmode::ABSOLUTE, nullptr, nullptr, n.get());
    for (int r = 0; r < 64; ++r)
      for (int i = 0; i < 256; ++i) k->user_area->VR[r][i] = rnd();
  }
  return n;
}

using bench::Quiet;

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void BM_WholeCaseOneCard(benchmark::State& state) {
  Quiet quiet;
  bench::SimCardWithHostPages card(PAGES, PAGE);
  Parameter.dat_sz_byte = 0x1000;
  // Every area stays inside its core's 1 MiB stride, the furthest starting at +0x20000. Entry 31
  // starts at 0x5F00000, still below the DMA area at 0x8000000.
  for (int c = 0; c < 32; ++c) {
    area(fix_d_area[c], data_base(c));
    area(flt_d_area[c], data_base(c) + 0x1000);
    area(vldvst_d_area[c], data_base(c) + 0x4000);
    area(br_ex_d_area[c], data_base(c) + 0x10000);
    area(vstvsc_d_area[c], data_base(c) + 0x20000);
  }
  area(dma_d_area, 0x8000000);
  area(hma_d_area, 0x9000000);
  dmadat_size = 0x100000;
  hma_test_sz = 0x200000;
  // The range from 0 to 0x10000000 holds all addresses set up here, from the programs at 0x100000
  // to the host-access area's end at 0x9200000. It is also the size of the pinned map, 128 pages
  // of 2 MiB.
  wq_dmawr_adr[0] = 0;
  wq_dmawr_siz[0] = 0x10000000;
  const uint64_t saved_mode = WQ_data_acc_mode;
  WQ_data_acc_mode = static_cast<uint64_t>(state.range(0));
  ::setenv("WQ_usleep_mode", "100", 1);  // a fixed poll sleep keeps the figures steady
  fpga_do_sim_reset();
  double t_up = 0, t_run = 0, t_back = 0, t_ref = 0, t_cmp = 0;
  // Restarts at 1 for each argument, so with the fixed five iterations both transfer modes measure
  // the same cases, seeds 1 to 5.
  uint32_t seed = 1;
  for (auto _ : state) {
    state.PauseTiming();
    auto imp = make_side("Exp", seed);
    auto ref = make_side("Ref", seed);
    ++seed;
    imp->node_list = {0};
    imp->peers[0] = imp.get();
    // A borrowed pointer for the calls below that name the card by number and take no node. It is
    // cleared before imp is freed at the end of the iteration.
    imp_n[0] = imp.get();
    state.ResumeTiming();
    const YAML::Node unit;
    auto t = Clock::now();
    memory_copy_to_device(imp.get(), unit, "");
    svr_copy_to_device(imp.get());
    t_up += since(t);
    t = Clock::now();
    // The flags are global and outlive an iteration, so they are cleared before the start.
    for (int c : imp->core_list) gCORE_stop_flag[c] = 0;
    fpga_start(imp.get(), unit, nullptr);
    // The wait is bounded: 100000 polls with 100 us of sleep between them are at least 10 seconds.
    // The sleep also sets the resolution, as a stop may be noticed some 100 us late and that time
    // counts as card run.
    for (int i = 0; i < 100000; ++i) {
      int stopped = 0;
      is_stopped_FPGA(imp.get(), &stopped);
      if (stopped) break;
      ::usleep(100);
    }
    fpga_close(imp.get());
    t_run += since(t);
    t = Clock::now();
    memory_copy_from_sim_WQ(0, 0, 1);
    svr_copy_from_device(imp.get(), 0);
    set_pciatb(0, -1, 1);
    anl_cnt = 1;
    for (int c : imp->core_list) memory_copy_from_sim_WQ(0, c, c == 0);
    anl_cnt = 0;
    wq_vhm_dma(imp.get(), 0, 0, 0, 0xff);
    t_back += since(t);
    t = Clock::now();
    // The cores run one after another, so this phase is the sum of all 18.
    for (int c : ref->core_list) ref->execute_sim(c);
    t_ref += since(t);
    t = Clock::now();
    // Registers and the written test memory, word by word.
    uint64_t differ = 0;
    for (int c = 0; c < CORES; ++c) {
      // A core's register area counts as one difference however many bytes differ, while memory
      // counts per word, over the same 0x1000 bytes that make_side filled.
      differ += std::memcmp(imp->cores[c]->user_area, ref->cores[c]->user_area, 0x60000) != 0;
      for (uint64_t o = 0; o < 0x1000; o += 8) {
        uint64_t a = 0, b = 0;
        imp->memory->read(data_base(c) + o, &a, 8, zrmode::ABSOLUTE, nullptr, nullptr, imp.get());
        ref->memory->read(data_base(c) + o, &b, 8, zrmode::ABSOLUTE, nullptr, nullptr, ref.get());
        differ += a != b;
      }
    }
    // Keeps the compiler from dropping the comparison, whose result is not used otherwise.
    benchmark::DoNotOptimize(differ);
    t_cmp += since(t);
    state.PauseTiming();
    imp_n[0] = nullptr;
    imp.reset();
    ref.reset();
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["upload_ms"] = 1000 * t_up / n;
  state.counters["card_run_ms"] = 1000 * t_run / n;
  state.counters["readback_ms"] = 1000 * t_back / n;
  state.counters["ref_run_ms"] = 1000 * t_ref / n;
  state.counters["compare_ms"] = 1000 * t_cmp / n;
  const double all = t_up + t_run + t_back + t_ref + t_cmp;
  // The comparison counts as transfer here. With 10, 60, 10, 15 and 5 ms for upload, card run,
  // read-back, reference and compare, the share is 25 percent.
  state.counters["transfer_share_pct"] = 100 * (t_up + t_back + t_cmp) / all;
  state.SetLabel(state.range(0) == 0 ? "windows" : "card DMA (default)");
  WQ_data_acc_mode = saved_mode;
}
BENCHMARK(BM_WholeCaseOneCard)->Arg(0x11001f)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
