// Vector arithmetic and mask-forming instructions at VL 256 on one core in
// the calling thread, through the instruction cycle: elements per second,
// whole-element and packed forms.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_util.h"

namespace {

constexpr uint64_t CODE = 0x100000;
constexpr uint32_t CX = 0x80, CX2 = 0x40, PACKED = CX | CX2;

// Elements count 64-bit elements in the whole form and 32-bit lanes packed.
void run_vector(benchmark::State& state, uint64_t word, bool packed) {
  auto node = bench::mapped_node();
  Core* core = node->cores[0];
  user_reg_pre_t& u = *core->user_area;
  u.VL = 256;
  u.PVL32 = 512;
  u.PSW = 3 << 12;
  for (int i = 0; i < 256; ++i) {
    const double d = 1.0 + i * 0.001;
    const float f[2] = {1.0f + i * 0.002f, 2.0f - i * 0.001f};
    uint32_t s[2];
    std::memcpy(s, f, 8);
    for (int r : {1, 2, 4}) {
      if (packed) u.VR[r][i] = (static_cast<uint64_t>(s[0]) << 32) | s[1];
      else std::memcpy(&u.VR[r][i], &d, 8);
    }
    u.VR[5][i] = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ULL;
  }
  for (uint64_t& w : u.VM[2]) w = 0xAAAAAAAAAAAAAAAAULL;
  for (uint64_t& w : u.VM[3]) w = 0x5555555555555555ULL;
  bench::write_word(*node, CODE, word);
  bench::time_instruction(state, core, CODE, packed ? 512 : 256);
}

void BM_VFAD(benchmark::State& s) { run_vector(s, bench::vword(0xCC, 0, 0, 0, 3, 1, 2), false); }
void BM_VFAD_packed(benchmark::State& s) { run_vector(s, bench::vword(0xCC, PACKED, 0, 0, 3, 1, 2), true); }
void BM_VFMAD(benchmark::State& s) { run_vector(s, bench::vword(0xE2, 0, 0, 0, 3, 1, 2, 4), false); }
void BM_VFMAD_packed(benchmark::State& s) { run_vector(s, bench::vword(0xE2, PACKED, 0, 0, 3, 1, 2, 4), true); }
void BM_VADD(benchmark::State& s) { run_vector(s, bench::vword(0xC8, 0, 0, 0, 3, 5, 5), false); }
void BM_VADD_packed(benchmark::State& s) { run_vector(s, bench::vword(0xC8, PACKED, 0, 0, 3, 5, 5), true); }
void BM_VADD_packed_masked(benchmark::State& s) { run_vector(s, bench::vword(0xC8, PACKED | 2, 0, 0, 3, 5, 5), true); }
// VFMK has no packed form: condition 1 (greater than zero) into VM4.
void BM_VFMK(benchmark::State& s) { run_vector(s, bench::vword(0xB4, 0, 0, 0, 4, 1, 5), false); }
void BM_VFMK_masked(benchmark::State& s) { run_vector(s, bench::vword(0xB4, 2, 0, 0, 4, 1, 5), false); }

}  // namespace

BENCHMARK(BM_VFAD);
BENCHMARK(BM_VFAD_packed);
BENCHMARK(BM_VFMAD);
BENCHMARK(BM_VFMAD_packed);
BENCHMARK(BM_VADD);
BENCHMARK(BM_VADD_packed);
BENCHMARK(BM_VADD_packed_masked);
BENCHMARK(BM_VFMK);
BENCHMARK(BM_VFMK_masked);
