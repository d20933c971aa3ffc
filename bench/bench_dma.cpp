// One DMA descriptor of 256 MiB, run by a DMA pass in the calling thread:
// privileged card memory to card memory (argument 0) and to host memory (1),
// and a user descriptor card memory to card memory through a DMAATB of 64 MB
// pages (2): bytes per second. Of the two iterations the first makes the
// destination's card-memory pages and the second finds them made, so the
// figure is their mean.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sys/mman.h>
#include <yaml-cpp/yaml.h>

#include "bench_card_host.h"
#include "bench_quiet.h"
#include "kx_simcard.h"
#include "kxdl.h"
#include "wq_card_run.h"
#include "wq_dma.h"
#include "wq_driver.h"
#include "wq_target.h"
#include "zr_node.h"

namespace {

constexpr uint64_t LENGTH = 256ULL << 20;
constexpr uint64_t SRC = 0x10000000;
constexpr uint64_t DST = 0x40000000;

void run_dma(benchmark::State& state) {
  const bool to_host = state.range(0) == 1;
  const bool user = state.range(0) == 2;
  Node node(1, "Exp", 0, 0);
  node.memory_end = 0x2400000000ULL;
  for (uint64_t a = 0; a < LENGTH; a += 8) node.memory->write(SRC + a, a * 0x9E3779B97F4A7C15ULL, 8, zrmode::ABSOLUTE, nullptr, nullptr, &node);
  std::unique_ptr<uint8_t, decltype(&std::free)> host(static_cast<uint8_t*>(std::aligned_alloc(4096, LENGTH)), &std::free);
  std::memset(host.get(), 0, LENGTH);
  node.register_host_memory(host.get(), LENGTH);
  const uint64_t dst = to_host ? reinterpret_cast<uint64_t>(host.get()) : DST;
  const uint64_t dst_space = to_host ? VH_SYSTEM_ADDRESS_SPACE : KX_MEMORY_ADDRESS_SPACE;
  if (user) {
    node.node_reg_area->DMACTL_PACK[0].DMAJIDR[0] = 1;
    const kx_atb_dir_t dir{(1ULL << 12) | (PAGE_64M << 1) | 1};
    kx_atb_entry_t entries[256];
    for (uint64_t i = 0; i < 256; ++i) entries[i].data = (i << 26) | (uint64_t{KX_MEMORY_ADDRESS_SPACE} << 9);
    node.update_dmaatb(&dir, entries, 0);
  }
  uint64_t bytes = 0;
  for (auto _ : state) {
    if (user) {
      dma_descriptor_t& d = node.node_reg_area->DMADES[0][0];
      d.word[0] = 1;
      d.word[1] = LENGTH;
      d.word[2] = SRC;
      d.word[3] = DST;
      node.node_reg_area->DMACTL_PACK[0].DMACTL[0][0] = 1;
      node.node_reg_area->DMACTL_PACK[0].DMACTL[0][1] = 0;
      std::lock_guard<std::mutex> lock(node.node_mutex);
      benchmark::DoNotOptimize(node.dma_execute());
      bytes += LENGTH;
      continue;
    }
    const uint64_t words[4] = {1, LENGTH | (uint64_t{KX_MEMORY_ADDRESS_SPACE} << 40) | (dst_space << 36), SRC, dst};
    node.update_pdma_dsc(words, 0);
    const uint64_t ctl[2] = {1, 0};
    node.update_pdma_ctl_reg(ctl);
    std::lock_guard<std::mutex> lock(node.node_mutex);
    benchmark::DoNotOptimize(node.dma_execute());
    bytes += LENGTH;
  }
  const uint64_t status = user ? node.node_reg_area->DMADES[0][0].word[0] : node.node_reg_area->DMADESP[0].word[0];
  if (status != 0xE) state.SkipWithError("the descriptor did not complete cleanly");
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  node.unregister_host_memory(host.get());
}

BENCHMARK(run_dma)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

// The transfers of a whole case through a simulated card's privileged
// engine, as the card run makes them with the default switches and 4 KiB
// host pages: the memory upload of about 12 MB of written card memory (a
// run per core and words scattered beside them), the register upload of 18
// cores and the node, and their read-back; per case, in the counters.
namespace casedma {

constexpr int CORES = 18;
constexpr int PAGES = 128;
constexpr uint64_t PAGE = 0x1000;

std::unique_ptr<Node> make_image() {
  auto n = std::make_unique<Node>(CORES, "Exp", 0, 0);
  n->memory_end = 0x2400000000ULL;
  n->node_list = {0};
  std::mt19937_64 rnd(1);
  for (int c = 0; c < CORES; ++c) {
    n->core_list.push_back(c);
    Core* k = n->cores[c];
    for (int r = 0; r < 64; ++r) {
      k->user_area->SR[r] = rnd();
      for (int i = 0; i < 256; ++i) k->user_area->VR[r][i] = rnd();
    }
    k->exs_page->EXS = 1;
    const uint64_t base = 0x4000000 + static_cast<uint64_t>(c) * 0x100000;
    for (uint64_t o = 0; o < 0xA0000; o += 8) n->memory->write(base + o, rnd(), 8, zrmode::ABSOLUTE, nullptr, nullptr, n.get());
    for (uint64_t o = 0xA0000; o < 0x100000; o += 0x3008)
      n->memory->write(base + o, rnd(), 8, zrmode::ABSOLUTE, nullptr, nullptr, n.get());
  }
  return n;
}

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void BM_CaseTransfersThroughEngine(benchmark::State& state) {
  bench::Quiet quiet;
  bench::SimCardWithHostPages card(PAGES, PAGE);
  wq_dmawr_adr[0] = 0;
  wq_dmawr_siz[0] = 0x10000000;
  wq_dmawr_adr[1] = wq_dmawr_adr[2] = wq_dmawr_siz[1] = wq_dmawr_siz[2] = 0;
  const uint64_t saved_mode = WQ_data_acc_mode;
  WQ_data_acc_mode = 0x11001f;
  auto image = make_image();
  image->peers[0] = image.get();
  imp_n[0] = image.get();
  const YAML::Node unit;
  double t_mem = 0, t_up = 0, t_back = 0;
  const uint64_t bytes0 = ByteCounter;
  for (auto _ : state) {
    auto t = Clock::now();
    memory_copy_to_device(image.get(), unit, "");
    t_mem += since(t);
    t = Clock::now();
    svr_copy_to_device(image.get());
    t_up += since(t);
    t = Clock::now();
    svr_copy_from_device(image.get(), 0);
    t_back += since(t);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["memory_upload_ms"] = 1000 * t_mem / n;
  state.counters["register_upload_ms"] = 1000 * t_up / n;
  state.counters["register_readback_ms"] = 1000 * t_back / n;
  state.counters["MB_per_case"] = static_cast<double>(ByteCounter - bytes0) / n / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(ByteCounter - bytes0));
  imp_n[0] = nullptr;
  image.reset();
  WQ_data_acc_mode = saved_mode;
}
BENCHMARK(BM_CaseTransfersThroughEngine)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace casedma
