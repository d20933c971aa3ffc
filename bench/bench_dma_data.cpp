// Per-case host data of the DMA tests: the model words and the three
// complemented big-endian host images for a 256 MiB DMA window and the 2 MiB
// host-memory-access window.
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

}  // namespace
