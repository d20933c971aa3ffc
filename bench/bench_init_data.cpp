// A whole case's initial state with the default parameters and 18 cores
// under test: the layout steps, First_Data_Make (every slot's lottery list,
// memory data, list vectors and register image, the host-memory data, the
// DMA address plan, the host-memory-access bases) and First_Data_Make2.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "init_checks.h"

namespace {

void BM_CaseInitialState(benchmark::State& state) {
  std::FILE* sink = std::fopen("/dev/null", "w");
  wq_log_fp = sink;
  init_check::begin_file(nullptr, 0x5eed);  // the defaults
  init_check::run_case();                   // first case: the process-wide set-up
  for (auto _ : state) {
    init_check::run_case();
    First_Data_Make2();
    benchmark::DoNotOptimize(InitialApRegDataArea[17].psw_up);
  }
  state.counters["cores"] = Test_ap_info[nd_first].count;
  wq_log_fp = nullptr;
  std::fclose(sink);
}
BENCHMARK(BM_CaseInitialState)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
