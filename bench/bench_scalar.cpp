// A scalar integer loop (load, add, compare, branch) on core threads of a
// reference node, one core alone and up to eight side by side, and on
// separate one-core nodes. Each core's run is timed from the moment it is
// started to the moment its own thread completes the stop (a stop handler
// takes the time; nobody takes a core's mutex while it runs), and besides the
// rate over the real time of the whole iteration (the slowest core and the
// start of the others included) each reports:
//   thread_min, thread_med: one core's instructions over its own run time
//     (the slowest and the median core), per second;
//   thread_sum: the sum of the cores' own rates;
//   instructions/cpu-s: the instructions over the processor time the core
//     threads got;
//   steal%, others_cpus: over the benchmark, the share of the machine's
//     processor time its host took from it and how many processors the
//     machine's other work kept busy on average.
// A core thread that waits for a processor shows in its own time but not in
// its processor time: flat cpu-s rates with falling thread rates mean the
// machine, not the simulator, held the threads back.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <unistd.h>
#include <mutex>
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

double thread_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The machine's processor time from /proc/stat, in clock ticks: all of it,
// the part taken by the host (steal) and the busy part.
struct MachineTicks {
  double total = 0, steal = 0, busy = 0;
  static MachineTicks now() {
    MachineTicks t;
    if (std::FILE* f = std::fopen("/proc/stat", "r")) {
      unsigned long long v[10] = {};
      if (std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3],
                      &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]) >= 8) {
        // user nice system idle iowait irq softirq steal (guest times are in user and nice)
        for (int i = 0; i < 8; ++i) t.total += static_cast<double>(v[i]);
        t.steal = static_cast<double>(v[7]);
        t.busy = static_cast<double>(v[0] + v[1] + v[2] + v[5] + v[6]);
      }
      std::fclose(f);
    }
    return t;
  }
};

// What each core's stop handler leaves: when its thread completed the stop
// and the processor time that thread had used by then.
struct Stops {
  struct Slot {
    Stops* stops;
    std::chrono::steady_clock::time_point at;
    double cpu = 0;
  };
  std::mutex mutex;
  std::condition_variable cond;
  size_t stopped = 0;
  std::vector<Slot> slots;
  static void handler(Core*, void* arg) {
    Slot& slot = *static_cast<Slot*>(arg);
    slot.at = std::chrono::steady_clock::now();
    slot.cpu = thread_seconds();
    Stops& stops = *slot.stops;
    {
      std::lock_guard<std::mutex> lock(stops.mutex);
      ++stops.stopped;
    }
    stops.cond.notify_one();
  }
};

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

// Starts every loop (EXS with the handler bit, so each core's thread calls
// its stop handler), then waits until every core has stopped.
void run_loops(benchmark::State& state, const std::vector<Core*>& cores, uint64_t rounds) {
  using clock = std::chrono::steady_clock;
  const size_t n = cores.size();
  Stops stops;
  stops.slots.resize(n, Stops::Slot{&stops, {}, 0});
  for (size_t c = 0; c < n; ++c) {
    std::lock_guard<CoreMutex> lock(*cores[c]->core_mutex);
    cores[c]->set_exception_handler_x_a(&Stops::handler, &stops.slots[c]);
  }
  // Processor time of each core thread before the first run: its last stop's.
  std::vector<double> cpu_before(n, 0);
  std::vector<double> own_rates;
  uint64_t executed = 0;
  double cpu = 0;
  const uint64_t per_core = rounds * 5 + 1;
  const MachineTicks machine_before = MachineTicks::now();
  const double process_before = process_seconds();
  for (auto _ : state) {
    stops.stopped = 0;
    std::vector<clock::time_point> started(n);
    for (size_t c = 0; c < n; ++c) {
      Core& core = *cores[c];
      std::lock_guard<CoreMutex> lock(*core.core_mutex);
      core.user_area->IC = BASE + 0x10000ULL * c;
      core.user_area->SR[1] = rounds;
      core.user_area->SR[2] = DATA + 0x10000ULL * c;
      core.exs_page->EXS = 0xE6;
      started[c] = clock::now();
      core.run_cond->notify_all();
    }
    {
      std::unique_lock<std::mutex> lock(stops.mutex);
      stops.cond.wait(lock, [&] { return stops.stopped == n; });
    }
    for (size_t c = 0; c < n; ++c) {
      const Stops::Slot& slot = stops.slots[c];
      own_rates.push_back(static_cast<double>(per_core) /
                          std::chrono::duration<double>(slot.at - started[c]).count());
      // The first run's processor time includes the thread's start: left out.
      if (cpu_before[c] != 0) cpu += slot.cpu - cpu_before[c];
      cpu_before[c] = slot.cpu;
    }
    executed += n * per_core;
  }
  const double process = process_seconds() - process_before;
  const MachineTicks machine_after = MachineTicks::now();
  for (Core* core : cores) {
    std::lock_guard<CoreMutex> lock(*core->core_mutex);
    core->set_exception_handler_x_a(nullptr, nullptr);
  }
  state.counters["instructions/s"] = benchmark::Counter(static_cast<double>(executed), benchmark::Counter::kIsRate);
  const uint64_t timed = executed - (state.iterations() > 1 ? n * per_core : executed);
  if (timed > 0 && cpu > 0) state.counters["instructions/cpu-s"] = benchmark::Counter(static_cast<double>(timed) / cpu);
  if (!own_rates.empty()) {
    std::vector<double> r = own_rates;
    std::sort(r.begin(), r.end());
    state.counters["thread_min"] = benchmark::Counter(r.front());
    state.counters["thread_med"] = benchmark::Counter(r[r.size() / 2]);
    double sum = 0;
    for (double v : own_rates) sum += v;
    state.counters["thread_sum"] = benchmark::Counter(sum / static_cast<double>(state.iterations()));
  }
  const double total = machine_after.total - machine_before.total;
  if (total > 0) {
    const double ticks_per_second = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double cpus = static_cast<double>(std::thread::hardware_concurrency());
    state.counters["steal%"] = benchmark::Counter(100.0 * (machine_after.steal - machine_before.steal) / total);
    // Busy processors on average, less what this process used.
    const double seconds = total / ticks_per_second / cpus;
    const double others = (machine_after.busy - machine_before.busy) / ticks_per_second - process;
    if (seconds > 0) state.counters["others_cpus"] = benchmark::Counter(std::max(0.0, others / seconds));
  }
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
