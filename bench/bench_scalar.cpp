// A scalar integer loop (load, add, compare, branch) on core threads of a
// reference node, one core alone and up to eight side by side, and on
// separate one-core nodes. Besides the rate over real time, each reports
// the rate per second of processor time the process got (cpu-s): on
// a loaded machine the threads do not all run at once, and what they
// share shows as a lower rate per core as threads are added.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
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

double process_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Core c of node (or core 0 of node c, for separate nodes) runs the loop in
// its own 64 KiB program and data pages.
void load_loop(Node* node, int core, int c) {
  node->memory_end = 0x2400000000ULL;
  kx_atb_dir_t dir{(PAGE_64M << 1) | 1};
  kx_atb_entry_t entries[256];
  for (uint64_t i = 0; i < 256; ++i) entries[i].data = i << 26;
  const uint64_t base = BASE + 0x10000ULL * c;
  const std::vector<uint64_t> prog = loop_program(base);
  for (size_t i = 0; i < prog.size(); ++i)
    node->memory->write(base + 8 * i, prog[i], 8, zrmode::ABSOLUTE, nullptr, nullptr, node);
  node->memory->write(DATA + 0x10000ULL * c, 1, 8, zrmode::ABSOLUTE, nullptr, nullptr, node);
  std::lock_guard<CoreMutex> lock(*node->cores[core]->core_mutex);
  node->cores[core]->update_atb(&dir, entries, 0);
}

// Starts every loop, then waits for each core to stop (polling its EXS as a
// driver does); the counters are over all of them.
void run_loops(benchmark::State& state, const std::vector<Core*>& cores, uint64_t rounds) {
  uint64_t executed = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double cpu_before = process_seconds();
    for (size_t c = 0; c < cores.size(); ++c) {
      Core& core = *cores[c];
      std::lock_guard<CoreMutex> lock(*core.core_mutex);
      core.user_area->IC = BASE + 0x10000ULL * c;
      core.user_area->SR[1] = rounds;
      core.user_area->SR[2] = DATA + 0x10000ULL * c;
      core.exs_page->EXS = 0xE2;
      core.run_cond->notify_all();
    }
    for (Core* core : cores) {
      for (;;) {
        {
          std::lock_guard<CoreMutex> lock(*core->core_mutex);
          if ((core->exs_page->EXS & 3) == 1) break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    cpu += process_seconds() - cpu_before;
    executed += cores.size() * (rounds * 5 + 1);
  }
  state.counters["instructions/s"] = benchmark::Counter(static_cast<double>(executed), benchmark::Counter::kIsRate);
  state.counters["instructions/cpu-s"] = benchmark::Counter(static_cast<double>(executed) / cpu);
}

void run_cores(benchmark::State& state) {
  const int cores = static_cast<int>(state.range(0));
  Node* node = zrsim_kx_init(cores, "Ref", 0, 0);
  std::vector<Core*> list;
  for (int c = 0; c < cores; ++c) {
    load_loop(node, c, c);
    list.push_back(node->cores[c]);
  }
  run_loops(state, list, static_cast<uint64_t>(state.range(1)));
  sw_kx_fini(node);
}

// The same loops on one-core nodes, one each: nothing of a node is shared.
void run_nodes(benchmark::State& state) {
  const int cores = static_cast<int>(state.range(0));
  std::vector<Node*> nodes;
  std::vector<Core*> list;
  for (int c = 0; c < cores; ++c) {
    nodes.push_back(zrsim_kx_init(1, "Ref", 0, 0));
    load_loop(nodes.back(), 0, c);
    list.push_back(nodes.back()->cores[0]);
  }
  run_loops(state, list, static_cast<uint64_t>(state.range(1)));
  for (Node* node : nodes) sw_kx_fini(node);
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
BENCHMARK(run_cores)
    ->Args({1, 2000000})
    ->Args({2, 2000000})
    ->Args({4, 2000000})
    ->Args({8, 2000000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(run_nodes)->Args({8, 2000000})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
