// Instruction-sequence generator throughput: instructions generated per
// second (sequence choice and encoding of one core) with the default
// parameter set, every group weighted as it comes.
#include <benchmark/benchmark.h>

#include <string>

#include "layout_fixture.h"
#include "wq_driver.h"
#include "parm_set.h"
#include "wq_gen.h"
#include "wq_inst.h"
#include "wq_parm.h"
#include "wq_rand.h"

namespace {

void setup(int cmb_no) {
  static FILE* devnull = std::fopen("/dev/null", "w");
  wq_log_fp = devnull;
  gen_state_reset();
  xyzd_state_reset();
  layout_fixture_reset();
  if (cmb_no > 0) parm_set(("cmb_no=" + std::to_string(cmb_no)).c_str());
  unsigned char err[8];
  parm_test(err);
  exc_new_seed = 0x2468ace;
  wq_rand_seed();
  layout_fixture_case();
}

void BM_GenerateCore(benchmark::State& state) {
  setup(static_cast<int>(state.range(0)));
  int64_t insts = 0;
  for (auto _ : state) {
    Sub_Inst_Rang(0);
    Xyzd_Main(0);
    insts += InstNum[0] - 3;
    benchmark::DoNotOptimize(Mkinst_b[0][0][0]);
  }
  state.SetItemsProcessed(insts);
}
// 0: the default cmb_no (500).
BENCHMARK(BM_GenerateCore)->Arg(0)->Arg(50256);

}  // namespace
