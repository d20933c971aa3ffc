// One simulator-side case with the default parameters on 18 cores, split
// into its phases: loading both nodes, the implementation side run on the
// simulator in place of a card, the reference run on its core threads, the
// compare.  The loads and the compare should together stay well under the
// reference run.  (The vector load/store, gather/scatter and host-memory
// groups are off: their programs need the case's own layout.)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>

#include "bench_quiet.h"
#include "case_run.h"
#include "wq_check.h"
#include "wq_driver.h"
#include "wq_imp_api.h"
#include "zr_node.h"

namespace {

using bench::Quiet;

CaseConfig config() {
  CaseConfig c;
  c.seed = 0x1234;
  c.cores = 18;
  c.lines = {"ldstva=0", "gtscva=0", "lshmsa=0"};
  return c;
}

bool prepare() {
  static std::FILE* log = std::fopen("/dev/null", "w");
  wq_log_fp = log;
  std::string why;
  return case_generate(config(), &why);
}

void BM_LoadBothNodes(benchmark::State& st) {
  Quiet q;
  if (!prepare()) st.SkipWithError("case not generated");
  for (auto _ : st) {
    st.PauseTiming();
    case_empty(case_imp_node());
    case_empty(case_ref_node());
    st.ResumeTiming();
    case_load(case_imp_node(), "imp");
    case_load(case_ref_node(), "ref");
  }
}
BENCHMARK(BM_LoadBothNodes)->Unit(benchmark::kMillisecond);

void BM_ImpRun(benchmark::State& st) {
  Quiet q;
  if (!prepare()) st.SkipWithError("case not generated");
  for (auto _ : st) {
    st.PauseTiming();
    case_empty(case_imp_node());
    case_load(case_imp_node(), "imp");
    st.ResumeTiming();
    case_run_imp();
  }
}
BENCHMARK(BM_ImpRun)->Unit(benchmark::kMillisecond);

void BM_RefRun(benchmark::State& st) {
  Quiet q;
  if (!prepare()) st.SkipWithError("case not generated");
  case_empty(case_imp_node());
  case_load(case_imp_node(), "imp");
  case_run_imp();
  for (auto _ : st) {
    st.PauseTiming();
    case_empty(case_ref_node());
    case_load(case_ref_node(), "ref");
    st.ResumeTiming();
    case_run_ref(nullptr);
  }
}
BENCHMARK(BM_RefRun)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Compare(benchmark::State& st) {
  Quiet q;
  if (!prepare()) st.SkipWithError("case not generated");
  case_empty(case_imp_node());
  case_empty(case_ref_node());
  case_load(case_imp_node(), "imp");
  case_load(case_ref_node(), "ref");
  case_run_imp();
  case_run_ref(nullptr);
  for (auto _ : st) {
    flg_clear();
    case_compare(nullptr);
  }
  st.counters["chk_good"] = Chk == 'G' ? 1 : 0;
}
BENCHMARK(BM_Compare)->Unit(benchmark::kMillisecond);

// The whole case, every phase.
void BM_WholeCase(benchmark::State& st) {
  Quiet q;
  static std::FILE* log = std::fopen("/dev/null", "w");
  wq_log_fp = log;
  CaseTimes t;
  int64_t n = 0;
  for (auto _ : st) {
    const CaseResult r = case_once(config(), CasePerturb::none, 0, &t);
    benchmark::DoNotOptimize(r.chk);
    ++n;
  }
  st.counters["generate_ms"] = 1e3 * t.generate / n;
  st.counters["empty_ms"] = 1e3 * t.empty / n;
  st.counters["load_ms"] = 1e3 * t.load / n;
  st.counters["imp_run_ms"] = 1e3 * t.imp_run / n;
  st.counters["ref_run_ms"] = 1e3 * t.ref_run / n;
  st.counters["compare_ms"] = 1e3 * t.compare / n;
}
BENCHMARK(BM_WholeCase)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
