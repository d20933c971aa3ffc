// Per-case host data of the DMA tests: the model words and the three
// complemented big-endian host images for a 256 MiB DMA window and the 2 MiB
// host-memory-access window; and the register-area map's gap query as the DMA
// test calls it, once per 8-byte step of a register side.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "wq_dma.h"
#include "wq_driver.h"

namespace {

void BM_MakeDmaData256MiB(benchmark::State& state) {
  std::FILE* sink = std::fopen("/dev/null", "w");
  wq_log_fp = sink;
  nohp = 1;  // the data only: no pinned map
  node_list = {0};
  dmadat_offs = 0;
  dmadat_size = 256ull << 20;
  hma_test_sz = 2ull << 20;
  Make_DMA_Data();  // reserve and commit once, outside the timing
  for (auto _ : state) {
    Make_DMA_Data();
    benchmark::DoNotOptimize(dma_random_data[dmadat_size / 4 - 1]);
  }
  // Bytes written per case: the model and three images.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4 * static_cast<int64_t>(dmadat_size + hma_test_sz));
  wq_log_fp = nullptr;
  std::fclose(sink);
}
BENCHMARK(BM_MakeDmaData256MiB)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// A walk over the node register area in 8-byte steps (regions and gaps).
void BM_KxrPaddingWalk(benchmark::State& state) {
  if (wq_dma_kxr_map.count == 0) {
    int32_t seed = 1;
    wq_dma_kxr_map_set(&seed);
  }
  uint64_t gaps = 0;
  for (auto _ : state) {
    for (uint64_t a = 0x2400000; a < 0x2480000; a += 8) gaps += wq_dma_kxr_padding(a);
    benchmark::DoNotOptimize(gaps);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * (0x80000 / 8));
}
BENCHMARK(BM_KxrPaddingWalk);

}  // namespace
