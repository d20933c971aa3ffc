// Vector arithmetic and mask-forming instructions at VL 256 on one core in
// the calling thread, through the instruction cycle: elements per second,
// whole-element, single-lane and packed forms; beside them the element
// kernels of VFAD and VFMAD alone on the same operands, the rate the
// instructions are measured against.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_util.h"
#include "zr_arith.h"

namespace {

constexpr uint64_t CODE = 0x100000;
constexpr uint32_t CX = 0x80, CX2 = 0x40, PACKED = CX | CX2;

// Registers 1, 2 and 4 hold the floating operands (64-bit elements, or two
// singles a word packed), 5 integers, VM2 and VM3 every other element.
void fill_registers(user_reg_pre_t& u, bool packed) {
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
}

// Elements count 64-bit elements in the whole form and 32-bit lanes packed.
void run_vector(benchmark::State& state, uint64_t word, bool packed) {
  auto node = bench::mapped_node();
  Core* core = node->cores[0];
  fill_registers(*core->user_area, packed);
  bench::write_word(*node, CODE, word);
  bench::time_instruction(state, core, CODE, packed ? 512 : 256);
}

// The same word as 64 copies in a program (see bench::time_in_program).
void run_in_program(benchmark::State& state, uint64_t word, bool packed) {
  auto node = bench::mapped_node();
  fill_registers(*node->cores[0]->user_area, packed);
  bench::time_in_program(state, *node, CODE, word, 64, packed ? 512 : 256);
}

// The array kernels on the very registers the instructions above use, in
// the same thread: y = VR1, z = VR2, w = VR4, results into VR3 (as VFAD
// VR3, VR1, VR2 and VFMAD VR3, VR1, VR2, VR4), exception words in VR10 and
// VR11. Where the arrays lie matters: placed apart, a kernel's loads can
// wait on its own stores to addresses 4 KiB away, and the stack's place
// moves with the size of the environment.
struct KernelRegs {
  std::unique_ptr<Node> node = bench::mapped_node();
  user_reg_pre_t& u = *node->cores[0]->user_area;
  explicit KernelRegs(bool packed) { fill_registers(u, packed); }
  const uint64_t* y() const { return u.VR[1]; }
  const uint64_t* z() const { return u.VR[2]; }
  const uint64_t* w() const { return u.VR[4]; }
  uint64_t* r() { return u.VR[3]; }
  exe_except_t* x() { return u.VR[10]; }
  exe_except_t* xl() { return u.VR[11]; }
};

// The array kernel over 256 words per iteration: elements (packed: lanes) per second.
template <bool FMA, bool PACKED>
void element_kernel(benchmark::State& state) {
  KernelRegs k(PACKED);
  uint64_t elements = 0;
  for (auto _ : state) {
    if constexpr (PACKED) {
      if constexpr (FMA) zr_inst_arith_fmasgl_pairs_n(k.z(), k.w(), k.y(), k.r(), k.x(), k.xl(), 256, 3);
      else zr_inst_arith_fadsgl_pairs_n(k.y(), k.z(), k.r(), k.x(), k.xl(), 256, 3);
    } else {
      if constexpr (FMA) zr_inst_arith_fmadbl_n(k.z(), k.w(), k.y(), k.r(), k.x(), 256, 3);
      else zr_inst_arith_faddbl_n(k.y(), k.z(), k.r(), k.x(), 256, 3);
    }
    benchmark::ClobberMemory();
    elements += PACKED ? 512 : 256;
  }
  state.counters["elements/s"] = benchmark::Counter(static_cast<double>(elements), benchmark::Counter::kIsRate);
}
// The forms that hand back only the OR of the exception words, which the
// whole-register instructions call.
template <bool FMA>
void element_kernel_any(benchmark::State& state) {
  KernelRegs k(false);
  uint64_t elements = 0;
  for (auto _ : state) {
    exe_except_t any;
    if constexpr (FMA) any = zr_inst_arith_fmadbl_any_n(k.z(), k.w(), k.y(), k.r(), 256, 3);
    else any = zr_inst_arith_faddbl_any_n(k.y(), k.z(), k.r(), 256, 3);
    benchmark::DoNotOptimize(any);
    benchmark::ClobberMemory();
    elements += 256;
  }
  state.counters["elements/s"] = benchmark::Counter(static_cast<double>(elements), benchmark::Counter::kIsRate);
}
void BM_faddbl_n(benchmark::State& s) { element_kernel<false, false>(s); }
void BM_faddbl_any_n(benchmark::State& s) { element_kernel_any<false>(s); }
void BM_fmadbl_any_n(benchmark::State& s) { element_kernel_any<true>(s); }
void BM_fadsgl_pairs_n(benchmark::State& s) { element_kernel<false, true>(s); }
void BM_fmadbl_n(benchmark::State& s) { element_kernel<true, false>(s); }
void BM_fmasgl_pairs_n(benchmark::State& s) { element_kernel<true, true>(s); }

void BM_VFAD(benchmark::State& s) { run_vector(s, bench::vword(0xCC, 0, 0, 0, 3, 1, 2), false); }
void BM_VFAD_program(benchmark::State& s) { run_in_program(s, bench::vword(0xCC, 0, 0, 0, 3, 1, 2), false); }
void BM_VFMAD_program(benchmark::State& s) { run_in_program(s, bench::vword(0xE2, 0, 0, 0, 3, 1, 2, 4), false); }
void BM_VFAD_packed(benchmark::State& s) { run_vector(s, bench::vword(0xCC, PACKED, 0, 0, 3, 1, 2), true); }
// The single-lane forms, counted in elements: cx alone (upper lane), cx2 alone (lower lane).
void BM_VFAD_upper(benchmark::State& s) { run_vector(s, bench::vword(0xCC, CX, 0, 0, 3, 1, 2), false); }
void BM_VFAD_lower(benchmark::State& s) { run_vector(s, bench::vword(0xCC, CX2, 0, 0, 3, 1, 2), false); }
void BM_VFMAD_upper(benchmark::State& s) { run_vector(s, bench::vword(0xE2, CX, 0, 0, 3, 1, 2, 4), false); }
void BM_VADD_upper(benchmark::State& s) { run_vector(s, bench::vword(0xC8, CX, 0, 0, 3, 5, 5), false); }
void BM_VADD_lower(benchmark::State& s) { run_vector(s, bench::vword(0xC8, CX2, 0, 0, 3, 5, 5), false); }
void BM_VFMAD(benchmark::State& s) { run_vector(s, bench::vword(0xE2, 0, 0, 0, 3, 1, 2, 4), false); }
void BM_VFMAD_packed(benchmark::State& s) { run_vector(s, bench::vword(0xE2, PACKED, 0, 0, 3, 1, 2, 4), true); }
void BM_VADD(benchmark::State& s) { run_vector(s, bench::vword(0xC8, 0, 0, 0, 3, 5, 5), false); }
void BM_VADD_packed(benchmark::State& s) { run_vector(s, bench::vword(0xC8, PACKED, 0, 0, 3, 5, 5), true); }
void BM_VADD_packed_masked(benchmark::State& s) { run_vector(s, bench::vword(0xC8, PACKED | 2, 0, 0, 3, 5, 5), true); }
// VFMK has no packed form: condition 1 (greater than zero) into VM4.
void BM_VFMK(benchmark::State& s) { run_vector(s, bench::vword(0xB4, 0, 0, 0, 4, 1, 5), false); }
void BM_VFMK_masked(benchmark::State& s) { run_vector(s, bench::vword(0xB4, 2, 0, 0, 4, 1, 5), false); }

}  // namespace

BENCHMARK(BM_faddbl_n);
BENCHMARK(BM_faddbl_any_n);
BENCHMARK(BM_VFAD);
BENCHMARK(BM_VFAD_program);
BENCHMARK(BM_VFAD_upper);
BENCHMARK(BM_VFAD_lower);
BENCHMARK(BM_fadsgl_pairs_n);
BENCHMARK(BM_VFAD_packed);
BENCHMARK(BM_fmadbl_n);
BENCHMARK(BM_fmadbl_any_n);
BENCHMARK(BM_VFMAD);
BENCHMARK(BM_VFMAD_program);
BENCHMARK(BM_VFMAD_upper);
BENCHMARK(BM_fmasgl_pairs_n);
BENCHMARK(BM_VFMAD_packed);
BENCHMARK(BM_VADD);
BENCHMARK(BM_VADD_upper);
BENCHMARK(BM_VADD_lower);
BENCHMARK(BM_VADD_packed);
BENCHMARK(BM_VADD_packed_masked);
BENCHMARK(BM_VFMK);
BENCHMARK(BM_VFMK_masked);
