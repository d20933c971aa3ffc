// A scalar integer loop (load, add, compare, branch) on core threads of a
// reference node, one core alone and eight cores side by side.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "zr_core.h"
#include "zr_node.h"

namespace {

constexpr uint64_t BASE = 0x100000, DATA = 0x200000;

uint64_t w(uint32_t op, uint32_t x, uint32_t y, uint32_t z, uint32_t d = 0) {
  return (static_cast<uint64_t>((op << 24) | (x << 16) | (y << 8) | z) << 32) | d;
}

// 6 instructions per round; s1 counts down from `rounds`.
std::vector<uint64_t> loop_program(uint64_t base) {
  return {
      w(0x01, 4, 0, 0x80 | 2, 0),                      // LDS  s4 = [s2]
      w(0x48, 3, 0x80 | 3, 0x80 | 4),                  // ADD  s3 = s3 + s4
      w(0x58, 1, 0x80 | 1, 0x7F),                      // SUB  s1 = s1 - 1
      w(0x6A, 5, 0x80 | 1, 0x80 | 6),                  // CPX  s5 = s1 <=> s6 (0)
      w(0x19, 1, 0x80 | 5, 0, static_cast<uint32_t>(base)),  // BC   s5 > 0: loop
      w(0x3F, 0, 0, 0),                                // MONC
  };
}

void run_cores(benchmark::State& state) {
  const int cores = static_cast<int>(state.range(0));
  const uint64_t rounds = static_cast<uint64_t>(state.range(1));
  Node* node = zrsim_kx_init(cores, "Ref", 0, 0);
  node->memory_end = 0x2400000000ULL;
  kx_atb_dir_t dir{(PAGE_64M << 1) | 1};
  kx_atb_entry_t entries[256];
  for (uint64_t i = 0; i < 256; ++i) entries[i].data = i << 26;
  for (int c = 0; c < cores; ++c) {
    const uint64_t base = BASE + 0x10000ULL * c;
    const std::vector<uint64_t> prog = loop_program(base);
    for (size_t i = 0; i < prog.size(); ++i)
      node->memory->write(base + 8 * i, prog[i], 8, zrmode::ABSOLUTE, nullptr, nullptr, node);
    node->memory->write(DATA + 0x10000ULL * c, 1, 8, zrmode::ABSOLUTE, nullptr, nullptr, node);
    std::lock_guard<CoreMutex> lock(*node->cores[c]->core_mutex);
    node->cores[c]->update_atb(&dir, entries, 0);
  }
  uint64_t executed = 0;
  for (auto _ : state) {
    for (int c = 0; c < cores; ++c) {
      Core& core = *node->cores[c];
      std::lock_guard<CoreMutex> lock(*core.core_mutex);
      core.user_area->IC = BASE + 0x10000ULL * c;
      core.user_area->SR[1] = rounds;
      core.user_area->SR[2] = DATA + 0x10000ULL * c;
      core.exs_page->EXS = 0xE2;
      core.run_cond->notify_all();
    }
    for (int c = 0; c < cores; ++c) {
      Core& core = *node->cores[c];
      for (;;) {
        {
          std::lock_guard<CoreMutex> lock(*core.core_mutex);
          if ((core.exs_page->EXS & 3) == 1) break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    executed += static_cast<uint64_t>(cores) * (rounds * 5 + 1);
  }
  state.counters["instructions/s"] = benchmark::Counter(static_cast<double>(executed), benchmark::Counter::kIsRate);
  sw_kx_fini(node);
}

// The same loop on core 0 of a node without threads, run to its stop in the
// calling thread (Node::execute_sim).
void run_caller(benchmark::State& state) {
  const uint64_t rounds = static_cast<uint64_t>(state.range(0));
  Node node(1, "Exp", 0, 0);
  node.memory_end = 0x2400000000ULL;
  kx_atb_dir_t dir{(PAGE_64M << 1) | 1};
  kx_atb_entry_t entries[256];
  for (uint64_t i = 0; i < 256; ++i) entries[i].data = i << 26;
  node.cores[0]->update_atb(&dir, entries, 0);
  const std::vector<uint64_t> prog = loop_program(BASE);
  for (size_t i = 0; i < prog.size(); ++i)
    node.memory->write(BASE + 8 * i, prog[i], 8, zrmode::ABSOLUTE, nullptr, nullptr, &node);
  node.memory->write(DATA, 1, 8, zrmode::ABSOLUTE, nullptr, nullptr, &node);
  uint64_t executed = 0;
  Core& core = *node.cores[0];
  for (auto _ : state) {
    core.user_area->IC = BASE;
    core.user_area->SR[1] = rounds;
    core.user_area->SR[2] = DATA;
    core.exs_page->EXS = 0;
    benchmark::DoNotOptimize(node.execute_sim(0));
    executed += rounds * 5 + 1;
  }
  state.counters["instructions/s"] = benchmark::Counter(static_cast<double>(executed), benchmark::Counter::kIsRate);
}

BENCHMARK(run_caller)->Arg(2000000)->Unit(benchmark::kMillisecond);
BENCHMARK(run_cores)->Args({1, 2000000})->Args({8, 2000000})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
