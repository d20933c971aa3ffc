// The instruction cycle on one core in the calling thread: a long loop of
// scalar instructions with stand-in handlers (an add and a branch back).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "zr_inst.h"
#include "zr_node.h"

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
  auto node = std::make_unique<Node>(1, "Exp", 0, 0);
  node->memory_end = 0x2400000000ULL;
  Core* core = node->cores[0];
  kx_atb_dir_t dir{(PAGE_64M << 1) | 1};
  kx_atb_entry_t entries[256];
  for (uint64_t i = 0; i < 256; ++i) entries[i].data = i << 26;
  core->update_atb(&dir, entries, 0);
  for (int i = 0; i < BODY; ++i) {
    const uint64_t w = (0x48ULL << 56) | (static_cast<uint64_t>(1 + i % 8) << 48) | (2ULL << 40) | (3ULL << 32);
    node->memory->write(BASE + 8ULL * i, w, 8, zrmode::ABSOLUTE, nullptr, nullptr, node.get());
  }
  node->memory->write(BASE + 8ULL * BODY, 0x19ULL << 56, 8, zrmode::ABSOLUTE, nullptr, nullptr, node.get());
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
