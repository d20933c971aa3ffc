// Throughput of the floating-point kernels on random normal operands
// (items_per_second = operations per second, one thread).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_util.h"
#include "zr_arith.h"

namespace {

// Times arithmetic and compare kernels by running them over a pool of N prepared operands. The
// kernel bodies fetch the pool and the rounding mode first, then hand bench::cycle_pool a lambda
// that runs one kernel on entry i. The two reference bodies loop by themselves over copies of the
// same quadruples. N must stay a power of two, because that loop wraps its index with a mask.
constexpr size_t N = 4096;  // operand pool (fits in L1/L2)

// Normal operands with exponents within +-64 of 1.0 (so sums and products stay normal).
uint64_t rand_dbl(bench::Rng& r) {
  uint64_t e = 1023 - 64 + r.next() % 129;
  return (r.next() & (1ULL << 63)) | (e << 52) | (r.next() & 0xfffffffffffffULL);
}
// A single sits in the upper half of the 64-bit word: sign in bit 63, exponent from bit 55 (23 +
// 32), fraction from bit 32, low 32 bits zero. The exponent field runs from 95 to 159, so products
// keep exponents between -64 and 65, well inside the normal range.
uint64_t rand_sgl(bench::Rng& r) {
  uint64_t e = 127 - 32 + r.next() % 65;
  return ((r.next() & (1ULL << 63)) | (e << 55) | ((r.next() & 0x7fffffULL) << 32));
}
// The high word holds the sign, the 15-bit exponent (16319 to 16447 here) and 48 fraction bits;
// the low word holds the other 64.
void rand_qad(bench::Rng& r, uint64_t* h, uint64_t* l) {
  uint64_t e = 16383 - 64 + r.next() % 129;
  *h = (r.next() & (1ULL << 63)) | (e << 48) | (r.next() & 0xffffffffffffULL);
  *l = r.next();
}

struct Pool {
  std::vector<uint64_t> a, b, c, ah, al, bh, bl;
  explicit Pool(bool sgl) : a(N), b(N), c(N), ah(N), al(N), bh(N), bl(N) {
    bench::Rng r{0x243f6a8885a308d3ULL};
    for (size_t i = 0; i < N; ++i) {
      a[i] = sgl ? rand_sgl(r) : rand_dbl(r);
      b[i] = sgl ? rand_sgl(r) : rand_dbl(r);
      c[i] = sgl ? rand_sgl(r) : rand_dbl(r);
      // Filled in both pools: rand_dbl and rand_sgl take three draws each, so from the common seed
      // both pools get the same quadruples.
      rand_qad(r, &ah[i], &al[i]);
      rand_qad(r, &bh[i], &bl[i]);
    }
  }
};
// The first call builds both pools, whichever is asked for. The bodies call it ahead of their
// loops, which keeps that cost out of the timing.
const Pool& pool(bool sgl) {
  static const Pool d(false), s(true);
  return sgl ? s : d;
}

using K2 = exe_except_t (*)(uint64_t, uint64_t, uint64_t*, uint64_t);
using KQ = exe_except_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t*, uint64_t*, uint64_t);

// Needs a benchmark registered with at least one Arg.
uint64_t mode_of(const benchmark::State& st) { return static_cast<uint64_t>(st.range(0)); }

// SGL must match the format K expects; a mismatch still compiles and feeds K the wrong bit
// patterns.
template <K2 K, bool SGL>
void bm2(benchmark::State& st) {
  const Pool& p = pool(SGL);
  const uint64_t mode = mode_of(st);
  bench::cycle_pool(st, N, [&](size_t i) {
    uint64_t r;
    return K(p.a[i], p.b[i], &r, mode) ^ r;
  });
}

template <bool SGL>
void bm_fma(benchmark::State& st) {
  const Pool& p = pool(SGL);
  const uint64_t mode = mode_of(st);
  bench::cycle_pool(st, N, [&](size_t i) {
    uint64_t r;
    return (SGL ? zr_inst_arith_fmasgl(p.a[i], p.b[i], p.c[i], &r, mode)
                : zr_inst_arith_fmadbl(p.a[i], p.b[i], p.c[i], &r, mode)) ^ r;
  });
}

template <bool SGL>
void bm_fcm(benchmark::State& st) {
  const Pool& p = pool(SGL);
  const uint64_t mode = mode_of(st);
  bench::cycle_pool(st, N, [&](size_t i) {
    // The fourth argument is 0 for even pool entries and 1 for odd ones, so one figure mixes both
    // cases.
    uint64_t r;
    return (SGL ? zr_inst_arith_fcmsgl(p.a[i], p.b[i], &r, i & 1, mode)
                : zr_inst_arith_fcmdbl(p.a[i], p.b[i], &r, i & 1, mode)) ^ r;
  });
}

template <KQ K>
void bmq(benchmark::State& st) {
  const Pool& p = pool(false);
  const uint64_t mode = mode_of(st);
  bench::cycle_pool(st, N, [&](size_t i) {
    uint64_t h, l;
    return K(p.ah[i], p.al[i], p.bh[i], p.bl[i], &h, &l, mode) ^ h ^ l;
  });
}

void bm_fcq(benchmark::State& st) {
  const Pool& p = pool(false);
  const uint64_t mode = mode_of(st);
  bench::cycle_pool(st, N, [&](size_t i) {
    uint64_t r;
    return zr_inst_arith_fcq(p.ah[i], p.al[i], p.bh[i], p.bl[i], &r, mode) ^ r;
  });
}

// Reference point on the same machine: libgcc's soft-fp quadruple add and
// multiply (__addtf3, __multf3; GCC's portable software IEEE-754 code),
// reached through __float128 arithmetic on the same operand pool.
__float128 to_f128(uint64_t h, uint64_t l) {
  __float128 r;
  static_assert(sizeof r == 16);
  // Low word first, as a little-endian machine stores the 16 bytes; the copy moves bits and
  // converts nothing.
  const uint64_t w[2] = {l, h};
  __builtin_memcpy(&r, w, 16);
  return r;
}

template <bool MUL>
void bm_softfp_q(benchmark::State& st) {
  const Pool& p = pool(false);
  // Converted before the loop, so only the arithmetic and the index step are timed.
  std::vector<__float128> a(N), b(N);
  for (size_t i = 0; i < N; ++i) {
    a[i] = to_f128(p.ah[i], p.al[i]);
    b[i] = to_f128(p.bh[i], p.bl[i]);
  }
  size_t i = 0;
  for (auto _ : st) {
    __float128 r = MUL ? a[i] * b[i] : a[i] + b[i];
    benchmark::DoNotOptimize(r);
    // Wraps without a division: (4095 + 1) & 4095 is 0.
    i = (i + 1) & (N - 1);
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()));
}

}  // namespace

// Argument: rounding mode (3 = nearest even, 0 = toward zero, 1 up, 2 down, 4 nearest away).
BENCHMARK(bm2<zr_inst_arith_faddbl, false>)->Name("faddbl")->Arg(3)->Arg(0)->Arg(1)->Arg(2)->Arg(4);
BENCHMARK(bm2<zr_inst_arith_fadsgl, true>)->Name("fadsgl")->Arg(3)->Arg(0);
BENCHMARK(bm2<zr_inst_arith_fmpdbl, false>)->Name("fmpdbl")->Arg(3)->Arg(0);
BENCHMARK(bm2<zr_inst_arith_fmpsgl, true>)->Name("fmpsgl")->Arg(3)->Arg(0);
BENCHMARK(bm_fma<false>)->Name("fmadbl")->Arg(3)->Arg(0)->Arg(1)->Arg(2)->Arg(4);
BENCHMARK(bm_fma<true>)->Name("fmasgl")->Arg(3)->Arg(0);
BENCHMARK(bmq<zr_inst_arith_faq>)->Name("faq")->Arg(3)->Arg(0)->Arg(1)->Arg(2)->Arg(4);
BENCHMARK(bmq<zr_inst_arith_fmq>)->Name("fmq")->Arg(3)->Arg(0);
BENCHMARK(bm_fcq)->Name("fcq")->Arg(3);
BENCHMARK(bm2<zr_inst_arith_fcpdbl, false>)->Name("fcpdbl")->Arg(3);
BENCHMARK(bm2<zr_inst_arith_fcpsgl, true>)->Name("fcpsgl")->Arg(3);
BENCHMARK(bm_fcm<false>)->Name("fcmdbl")->Arg(3);
BENCHMARK(bm_fcm<true>)->Name("fcmsgl")->Arg(3);
// No Arg, since the body reads none. The default floating-point environment rounds to nearest, so
// the figures to compare with are those of faq and fmq with argument 3.
BENCHMARK(bm_softfp_q<false>)->Name("ref_libgcc_addtf3");
BENCHMARK(bm_softfp_q<true>)->Name("ref_libgcc_multf3");
