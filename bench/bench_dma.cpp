// One DMA descriptor of 256 MiB, run by a DMA pass in the calling thread:
// privileged card memory to card memory (argument 0) and to host memory (1),
// and a user descriptor card memory to card memory through a DMAATB of 64 MB
// pages (2): bytes per second. Of the two iterations the first makes the
// destination's card-memory pages and the second finds them made, so the
// figure is their mean.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>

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
