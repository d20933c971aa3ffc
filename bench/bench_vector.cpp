// Vector instructions at VL 256 on one core in the calling thread, through
// the instruction cycle: elements per second. Loads and stores at stride 8
// (one page; lane stores also at stride 4), at stride 0x1000 (sixteen
// pages) and under a mask of every other element; gathers and scatters in
// one page.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_util.h"

namespace {

constexpr uint64_t CODE = 0x100000;
constexpr uint64_t DATA = 0x800000;

void run_vector(benchmark::State& state, uint64_t word) {
  auto node = bench::mapped_node();
  Core* core = node->cores[0];
  user_reg_pre_t& u = *core->user_area;
  u.VL = 256;
  u.PVL32 = 512;
  u.PSW = 3 << 12;
  u.SR[3] = 8;       // stride
  u.SR[4] = DATA;    // base
  u.SR[5] = 0x1000;  // a stride over sixteen pages
  u.SR[6] = 4;       // contiguous lanes
  for (int i = 0; i < 256; ++i) {
    const double v = 1.0 + i * 0.001;
    std::memcpy(&u.VR[2][i], &v, 8);
    u.VR[6][i] = DATA + 8 * static_cast<uint64_t>((i * 37) % 256);  // gather addresses
    u.VR[7][i] = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ULL;
    bench::write_word(*node, DATA + 8 * static_cast<uint64_t>(i), u.VR[7][i]);
  }
  for (uint64_t& w : u.VM[1]) w = 0xAAAAAAAAAAAAAAAAULL;
  bench::write_word(*node, CODE, word);
  bench::time_instruction(state, core, CODE, 256);
}

void BM_VLD(benchmark::State& s) { run_vector(s, bench::vword(0x81, 0, 0x83, 0x84, 5, 0, 0)); }
void BM_VST(benchmark::State& s) { run_vector(s, bench::vword(0x91, 0, 0x83, 0x84, 7, 0, 0)); }
void BM_VLD_pages(benchmark::State& s) { run_vector(s, bench::vword(0x81, 0, 0x85, 0x84, 5, 0, 0)); }
void BM_VST_pages(benchmark::State& s) { run_vector(s, bench::vword(0x91, 0, 0x85, 0x84, 7, 0, 0)); }
void BM_VST_masked(benchmark::State& s) { run_vector(s, bench::vword(0x91, 1, 0x83, 0x84, 7, 0, 0)); }
void BM_VLDL(benchmark::State& s) { run_vector(s, bench::vword(0x83, 0, 0x83, 0x84, 5, 0, 0)); }
void BM_VSTU(benchmark::State& s) { run_vector(s, bench::vword(0x92, 0, 0x83, 0x84, 7, 0, 0)); }
void BM_VSTU_contiguous(benchmark::State& s) { run_vector(s, bench::vword(0x92, 0, 0x86, 0x84, 7, 0, 0)); }
void BM_VGT_masked(benchmark::State& s) { run_vector(s, bench::vword(0xA1, 1, 0, 0, 5, 6, 0)); }
void BM_VSC_masked(benchmark::State& s) { run_vector(s, bench::vword(0xB1, 1, 0, 0, 7, 6, 0)); }
void BM_VGT(benchmark::State& s) { run_vector(s, bench::vword(0xA1, 0, 0, 0, 5, 6, 0)); }
void BM_VSC(benchmark::State& s) { run_vector(s, bench::vword(0xB1, 0, 0, 0, 7, 6, 0)); }
void BM_VFSUM(benchmark::State& s) { run_vector(s, bench::vword(0xEC, 0, 0, 0, 5, 2, 0)); }
void BM_VMRG(benchmark::State& s) { run_vector(s, bench::vword(0xD6, 1, 0, 0, 5, 2, 7)); }

BENCHMARK(BM_VLD);
BENCHMARK(BM_VST);
BENCHMARK(BM_VLD_pages);
BENCHMARK(BM_VST_pages);
BENCHMARK(BM_VST_masked);
BENCHMARK(BM_VLDL);
BENCHMARK(BM_VSTU);
BENCHMARK(BM_VSTU_contiguous);
BENCHMARK(BM_VGT);
BENCHMARK(BM_VGT_masked);
BENCHMARK(BM_VSC_masked);
BENCHMARK(BM_VSC);
BENCHMARK(BM_VFSUM);
BENCHMARK(BM_VMRG);

}  // namespace
