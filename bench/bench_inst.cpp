// The instruction cycle on one core in the calling thread: a long loop of
// scalar instructions with stand-in handlers (an add and a branch back),
// which take the full way, and the same loop of the instructions' own
// handlers, which run from the decoded slots' compact forms (the loop is
// 8 KB of program, as many slots as a core keeps), and a program too long
// for the slots.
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

// Runs core 0's program from BASE, `state.range(0)` instructions at a time.
void run_from_base(benchmark::State& state, Node& node, Core* core) {
  core->user_area->IC = BASE;
  const uint64_t per_run = static_cast<uint64_t>(state.range(0));
  uint64_t executed = 0;
  for (auto _ : state) {
    core->inst_limit = core->user_area->PMC[0] + per_run;
    benchmark::DoNotOptimize(node.execute_sim(0));
    executed += per_run;
  }
  state.counters["instructions/s"] = benchmark::Counter(static_cast<double>(executed), benchmark::Counter::kIsRate);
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
  run_from_base(state, *node, core);
  Instruction::set_stand_in(0x48, nullptr);
  Instruction::set_stand_in(0x19, nullptr);
}

// `length` ADDs (s1-s8 = s2 + s3, 32-bit) and a BC back, all with their own
// handlers, run `state.range(0)` instructions at a time.
void run_add_loop(benchmark::State& state, int length) {
  auto node = bench::mapped_node();
  Core* core = node->cores[0];
  for (int i = 0; i < length; ++i) {
    const uint64_t w = (0x48ULL << 56) | (1ULL << 55) | (static_cast<uint64_t>(1 + i % 8) << 48) |
                       (0x82ULL << 40) | (0x83ULL << 32);
    bench::write_word(*node, BASE + 8ULL * i, w);
  }
  // BC always (condition 15) to BASE, through s0 = 0
  bench::write_word(*node, BASE + 8ULL * length, (0x19ULL << 56) | (0x0FULL << 48) | (0x80ULL << 32) | BASE);
  run_from_base(state, *node, core);
}

// 1023 ADDs and a BC back: every instruction from its decoded slot.
void BM_CompactLoop(benchmark::State& state) { run_add_loop(state, Core::DECODED_SLOTS - 1); }

// 8191 ADDs and a BC back: eight times as many words as a core keeps
// decoded slots, so every instruction is decoded again, as a program that
// runs once is (the fetch's read of the word under its page's stripe, the
// decode and the slot's refill).
void BM_DecodeEveryTime(benchmark::State& state) { run_add_loop(state, 8 * Core::DECODED_SLOTS - 1); }

BENCHMARK(BM_ScalarLoop)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeEveryTime)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompactLoop)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
