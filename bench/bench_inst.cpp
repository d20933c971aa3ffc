// The instruction cycle on one core in the calling thread: a long loop of
// scalar instructions with stand-in handlers (an add and a branch back).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_util.h"

namespace {

constexpr uint64_t BASE = 0x100000;
constexpr int BODY = 1000;

exe_except_t h_add(Instruction& in, Core* c) {
  uint64_t* sr = c->user_area->SR;
  sr[in.x] = sr[in.y] + sr[in.z];
  return 0;
}

exe_except_t h_loop(Instruction&, Core* c) {
  c->user_area->IC = BASE;
  c->branch_taken = 1;
  return 0;
}

void BM_ScalarLoop(benchmark::State& state) {
  Instruction::set_stand_in(0x48, h_add);
  Instruction::set_stand_in(0x19, h_loop);
  auto node = bench::mapped_node();
  Core* core = node->cores[0];
  for (int i = 0; i < BODY; ++i) {
    const uint64_t w = (0x48ULL << 56) | (static_cast<uint64_t>(1 + i % 8) << 48) | (2ULL << 40) | (3ULL << 32);
    bench::write_word(*node, BASE + 8ULL * i, w);
  }
  bench::write_word(*node, BASE + 8ULL * BODY, 0x19ULL << 56);
  core->user_area->IC = BASE;
  const uint64_t per_run = static_cast<uint64_t>(state.range(0));
  uint64_t executed = 0;
  for (auto _ : state) {
    core->inst_limit = core->user_area->PMC[0] + per_run;
    benchmark::DoNotOptimize(node->execute_sim(0));
    executed += per_run;
  }
  state.counters["instructions/s"] = benchmark::Counter(static_cast<double>(executed), benchmark::Counter::kIsRate);
  Instruction::set_stand_in(0x48, nullptr);
  Instruction::set_stand_in(0x19, nullptr);
}

BENCHMARK(BM_ScalarLoop)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
