// Vector instructions at VL 256 on one core in the calling thread, through
// the instruction cycle: elements per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "zr_core.h"
#include "zr_inst.h"
#include "zr_node.h"

namespace {

constexpr uint64_t CODE = 0x100000;
constexpr uint64_t DATA = 0x800000;

uint64_t vword(uint32_t opc, uint32_t xb, uint32_t yb, uint32_t zb, uint32_t vx, uint32_t vy, uint32_t vz) {
  const uint64_t hi = (static_cast<uint64_t>(opc) << 24) | (xb << 16) | (yb << 8) | zb;
  return (hi << 32) | (vx << 24) | (vy << 16) | (vz << 8);
}

void run_vector(benchmark::State& state, uint64_t word) {
  auto node = std::make_unique<Node>(1, "Exp", 0, 0);
  node->memory_end = 0x2400000000ULL;
  Core* core = node->cores[0];
  kx_atb_dir_t dir{(PAGE_64M << 1) | 1};
  kx_atb_entry_t entries[256];
  for (uint64_t i = 0; i < 256; ++i) entries[i].data = i << 26;
  core->update_atb(&dir, entries, 0);
  user_reg_pre_t& u = *core->user_area;
  u.VL = 256;
  u.PVL32 = 512;
  u.PSW = 3 << 12;
  u.SR[3] = 8;     // stride
  u.SR[4] = DATA;  // base
  for (int i = 0; i < 256; ++i) {
    const double v = 1.0 + i * 0.001;
    std::memcpy(&u.VR[2][i], &v, 8);
    u.VR[6][i] = DATA + 8 * static_cast<uint64_t>((i * 37) % 256);  // gather addresses
    u.VR[7][i] = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ULL;
    node->memory->write(DATA + 8 * static_cast<uint64_t>(i), u.VR[7][i], 8, zrmode::ABSOLUTE, nullptr, nullptr,
                        node.get());
  }
  for (uint64_t& w : u.VM[1]) w = 0xAAAAAAAAAAAAAAAAULL;
  node->memory->write(CODE, word, 8, zrmode::ABSOLUTE, nullptr, nullptr, node.get());
  Instruction inst;
  inst.init_func();
  uint64_t elements = 0;
  for (auto _ : state) {
    u.IC = CODE;
    inst.opc_clear();
    benchmark::DoNotOptimize(inst.exec(core));
    elements += 256;
  }
  state.counters["elements/s"] = benchmark::Counter(static_cast<double>(elements), benchmark::Counter::kIsRate);
}

void BM_VLD(benchmark::State& s) { run_vector(s, vword(0x81, 0, 0x83, 0x84, 5, 0, 0)); }
void BM_VST(benchmark::State& s) { run_vector(s, vword(0x91, 0, 0x83, 0x84, 7, 0, 0)); }
void BM_VGT(benchmark::State& s) { run_vector(s, vword(0xA1, 0, 0, 0, 5, 6, 0)); }
void BM_VFSUM(benchmark::State& s) { run_vector(s, vword(0xEC, 0, 0, 0, 5, 2, 0)); }
void BM_VMRG(benchmark::State& s) { run_vector(s, vword(0xD6, 1, 0, 0, 5, 2, 7)); }

BENCHMARK(BM_VLD);
BENCHMARK(BM_VST);
BENCHMARK(BM_VGT);
BENCHMARK(BM_VFSUM);
BENCHMARK(BM_VMRG);

}  // namespace
