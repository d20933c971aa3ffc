// Shared pieces of the benchmark programs: a splitmix64 stream for operand
// pools and the loop cycling through one, a one-core node whose first 16 GB
// are mapped identically, and the loop that times one instruction word.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "zr_core.h"
#include "zr_inst.h"
#include "zr_node.h"

namespace bench {

struct Rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
};

// Calls f(i) once per iteration, i cycling through a pool of n operands (n a
// power of two); f returns bits that are summed so the calls stay.  Items =
// calls.
template <class F>
void cycle_pool(benchmark::State& st, size_t n, F f) {
  uint64_t acc = 0;
  size_t i = 0;
  for (auto _ : st) {
    acc += f(i);
    i = (i + 1) & (n - 1);
  }
  benchmark::DoNotOptimize(acc);
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()));
}

// Core 0 translates through 256 identical 64 MB pages.
inline std::unique_ptr<Node> mapped_node() {
  auto node = std::make_unique<Node>(1, "Exp", 0, 0);
  node->memory_end = 0x2400000000ULL;
  kx_atb_dir_t dir{(PAGE_64M << 1) | 1};
  kx_atb_entry_t entries[256];
  for (uint64_t i = 0; i < 256; ++i) entries[i].data = i << 26;
  node->cores[0]->update_atb(&dir, entries, 0);
  return node;
}

inline void write_word(Node& node, uint64_t addr, uint64_t word) {
  node.memory->write(addr, word, 8, zrmode::ABSOLUTE, nullptr, nullptr, &node);
}

// A vector instruction word: opcode, x/y/z bytes, then the vector register bytes.
inline uint64_t vword(uint32_t opc, uint32_t xb, uint32_t yb, uint32_t zb, uint32_t vx, uint32_t vy, uint32_t vz,
                      uint32_t vw = 0) {
  const uint64_t hi = (static_cast<uint64_t>(opc) << 24) | (xb << 16) | (yb << 8) | zb;
  return (hi << 32) | (vx << 24) | (vy << 16) | (vz << 8) | vw;
}

// Executes the word at `code` once per iteration, as the core's runner;
// reports elements per second.
inline void time_instruction(benchmark::State& state, Core* core, uint64_t code, uint64_t elements_per_run) {
  Instruction inst;
  inst.init_func();
  inst.lean = true;  // the runner's record, as a core thread's
  // This thread runs the core, as a core thread or Node::execute_sim would.
  std::unique_lock<std::mutex> hold(core->core_mutex->native());
  RunnerScope runner(core);
  core->flush_translations();
  uint64_t elements = 0;
  for (auto _ : state) {
    core->user_area->IC = code;
    inst.opc_clear();
    benchmark::DoNotOptimize(inst.exec(core));
    elements += elements_per_run;
  }
  state.counters["elements/s"] = benchmark::Counter(static_cast<double>(elements), benchmark::Counter::kIsRate);
}

// Runs a program of `count` copies of the word at `code` and a stop once
// per iteration, in the calling thread through the core's own instruction
// cycle (Node::execute_sim), as a program meets the instruction; reports
// elements per second over the copies.
inline void time_in_program(benchmark::State& state, Node& node, uint64_t code, uint64_t word, int count,
                            uint64_t elements_per_run) {
  for (int i = 0; i < count; ++i) write_word(node, code + 8 * static_cast<uint64_t>(i), word);
  write_word(node, code + 8 * static_cast<uint64_t>(count), 0x3F00000000000000ULL);  // MONC
  Core* core = node.cores[0];
  uint64_t elements = 0;
  for (auto _ : state) {
    core->user_area->IC = code;
    core->exs_page->EXS = 0;
    benchmark::DoNotOptimize(node.execute_sim(0));
    elements += elements_per_run * static_cast<uint64_t>(count);
  }
  state.counters["elements/s"] = benchmark::Counter(static_cast<double>(elements), benchmark::Counter::kIsRate);
}

}  // namespace bench
