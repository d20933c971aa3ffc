// Throughput of the divide, square root, approximation and conversion
// kernels on random normal operands (items_per_second = operations per
// second, one thread), and a 256-element vector square root.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_util.h"
#include "zr_arith_conv.h"

namespace {

// Times divide, root, reciprocal and conversion kernels on one shared Pool, from which a body
// picks the vectors that suit its kernel's format and range. Except for the 256-element loop, the
// bodies hand bench::cycle_pool a lambda that runs one kernel on entry i. The benchmark argument
// is a rounding mode in some bodies and selects the kernel in others, so read the Arg values at
// the end together with the body they belong to.
constexpr size_t N = 4096;  // operand pool (fits in L1/L2)

struct Pool {
  std::vector<uint64_t> d, d2, s, s2, qh, ql, i64, fixd, fixs;
  Pool() : d(N), d2(N), s(N), s2(N), qh(N), ql(N), i64(N), fixd(N), fixs(N) {
    bench::Rng r{0x13198a2e03707344ULL};
    for (size_t i = 0; i < N; ++i) {
      // d, d2, s, s2 and the quadruples never have the sign bit set, so the square roots get
      // positive input. Their exponent field is never 0, so no divisor is zero.
      d[i] = ((1023 - 64 + r.next() % 129) << 52) | (r.next() & 0xfffffffffffffULL);
      d2[i] = ((1023 - 64 + r.next() % 129) << 52) | (r.next() & 0xfffffffffffffULL);
      // Built as a 32-bit single, then moved to the upper half of the word. With exponents from
      // -32 to 32 a quotient stays between 2^-65 and 2^65, which is normal in single.
      s[i] = (((127 - 32 + r.next() % 65) << 23) | (r.next() & 0x7fffff)) << 32;
      s2[i] = (((127 - 32 + r.next() % 65) << 23) | (r.next() & 0x7fffff)) << 32;
      // Exponents from -64 to 64 also fit a single, so narrowing to either format neither
      // overflows nor underflows.
      qh[i] = ((16383 - 64 + r.next() % 129) << 48) | (r.next() & 0xffffffffffffULL);
      ql[i] = r.next();
      // The shift is 0 to 63, never an undefined 64, and spreads the integers over all bit lengths
      // instead of leaving nearly all of them huge.
      i64[i] = r.next() >> (r.next() % 64);
      // Exponents 0 to 30 give magnitudes from 1 to just below 2^31, the range of a 32-bit
      // integer, with either sign.
      fixd[i] = (r.next() & (1ULL << 63)) | ((1023 + r.next() % 31) << 52) | (r.next() & 0xfffffffffffffULL);
      fixs[i] = ((r.next() & 1) << 63) | (((127 + r.next() % 31) << 23 | (r.next() & 0x7fffff)) << 32);
    }
  }
};
// Built on the first call, which the bodies make before their loops.
const Pool& pool() {
  static const Pool p;
  return p;
}

using K2 = exe_except_t (*)(uint64_t, uint64_t, uint64_t*, uint64_t);
template <K2 K, bool SGL>
void bm_div(benchmark::State& st) {
  const Pool& p = pool();
  const uint64_t m = static_cast<uint64_t>(st.range(0));
  bench::cycle_pool(st, N, [&](size_t i) {
    uint64_t r;
    return K(SGL ? p.s[i] : p.d[i], SGL ? p.s2[i] : p.d2[i], &r, m) ^ r;
  });
}

using K1 = exe_except_t (*)(uint64_t, uint64_t*, uint64_t);
template <K1 K, int SRC>  // source pool: 0 double, 1 single, 2 double around the integers, 3 single around them
void bm1(benchmark::State& st) {
  const Pool& p = pool();
  // All four choices are vectors of the same type, so v refers to the pool's own vector and
  // nothing is copied.
  const std::vector<uint64_t>& v = SRC == 0 ? p.d : SRC == 1 ? p.s : SRC == 2 ? p.fixd : p.fixs;
  const uint64_t m = static_cast<uint64_t>(st.range(0));
  bench::cycle_pool(st, N, [&](size_t i) {
    uint64_t r;
    return K(v[i], &r, m) ^ r;
  });
}

// These kernels take no rounding mode, so the body reads no argument and is registered without
// one.
template <bool SGL>
void bm_rcp(benchmark::State& st) {
  const Pool& p = pool();
  bench::cycle_pool(st, N, [&](size_t i) {
    uint64_t r;
    return (SGL ? zr_inst_arith_rcpsgl(p.s[i], &r) : zr_inst_arith_rcpdbl(p.d[i], &r)) ^ r;
  });
}

void bm_fix(benchmark::State& st) {
  const Pool& p = pool();
  const int which = static_cast<int>(st.range(0));
  bench::cycle_pool(st, N, [&](size_t i) {
    uint64_t r;
    // The choice is made at run time, so its test is timed along with the kernel.
    exe_except_t x = which == 0   ? zr_inst_arith_dblfix2sgl(p.fixd[i], &r, 0, 11, 3)
                     : which == 1 ? zr_inst_arith_sglfix2sgl(p.fixs[i], &r, 0, 11, 3)
                                  : zr_inst_arith_dblfix2dbl(p.fixd[i], &r, 12, 3);
    return x ^ r;
  });
}

void bm_flt(benchmark::State& st) {
  const Pool& p = pool();
  const int which = static_cast<int>(st.range(0));
  bench::cycle_pool(st, N, [&](size_t i) {
    // The kernels take the integer by address and the pool is const, so each call gets its own
    // copy.
    uint64_t a = p.i64[i], r;
    // Values 0 and 1 go on to the kernel as its third argument; 2 picks the other kernel.
    exe_except_t x = which == 2 ? zr_inst_arith_fltx(&a, &r, 3) : zr_inst_arith_flt(&a, &r, static_cast<uint64_t>(which), 3);
    return x ^ r;
  });
}

// The argument picks the source format. There is no rounding mode because a quadruple holds each
// double or single exactly.
void bm_to_qad(benchmark::State& st) {
  const Pool& p = pool();
  const bool sgl = st.range(0) != 0;
  bench::cycle_pool(st, N, [&](size_t i) {
    uint64_t h, l;
    exe_except_t x = sgl ? zr_inst_arith_sgl2qad(p.s[i], &h, &l) : zr_inst_arith_dbl2qad(p.d[i], &h, &l);
    return x ^ h ^ l;
  });
}

void bm_from_qad(benchmark::State& st) {
  const Pool& p = pool();
  const bool sgl = st.range(0) != 0;
  bench::cycle_pool(st, N, [&](size_t i) {
    uint64_t r;
    exe_except_t x = sgl ? zr_inst_arith_qad2sgl(p.qh[i], p.ql[i], &r, 3) : zr_inst_arith_qad2dbl(p.qh[i], p.ql[i], &r, 3);
    return x ^ r;
  });
}

// Adapters to the three-parameter shape bm1 needs; the mode is dropped.
exe_except_t sgl2dbl_m(uint64_t a, uint64_t* r, uint64_t) { return zr_inst_arith_sgl2dbl(a, r); }
exe_except_t hlf2sgl_m(uint64_t a, uint64_t* r, uint64_t) { return zr_inst_arith_hlf2sgl(a, r); }

// One vector instruction's worth: 256 double square roots (items = vectors).
void bm_vsqrt256(benchmark::State& st) {
  const Pool& p = pool();
  std::vector<uint64_t> out(256);
  size_t base = 0;
  for (auto _ : st) {
    exe_except_t x = 0;
    // base takes the 16 values 0, 256, up to 3840, so base + e ends at 4095 and stays inside the
    // pool. This holds as long as N is a multiple of 256.
    for (size_t e = 0; e < 256; ++e) x |= zr_inst_arith_fsqrtdbl(p.d[base + e], &out[e], 3);
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(out.data());
    base = (base + 256) & (N - 1);
  }
  // One item is a whole vector: multiply the rate by 256 to compare it with fsqrtdbl.
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()));
}

}  // namespace

// Argument: rounding mode (3 nearest even, 0 toward zero, 1 up, 2 down, 4 nearest away) unless said otherwise.
BENCHMARK(bm_div<zr_inst_arith_fdvdbl, false>)->Name("fdvdbl")->Arg(3)->Arg(0);
BENCHMARK(bm_div<zr_inst_arith_fdvsgl, true>)->Name("fdvsgl")->Arg(3)->Arg(0)->Arg(1)->Arg(2)->Arg(4);
BENCHMARK(bm1<zr_inst_arith_fsqrtdbl, 0>)->Name("fsqrtdbl")->Arg(3)->Arg(0)->Arg(1)->Arg(2)->Arg(4);
BENCHMARK(bm1<zr_inst_arith_fsqrtsgl, 1>)->Name("fsqrtsgl")->Arg(3)->Arg(0)->Arg(1)->Arg(2)->Arg(4);
BENCHMARK(bm_vsqrt256)->Name("fsqrtdbl_vector256");
BENCHMARK(bm_rcp<false>)->Name("rcpdbl");
BENCHMARK(bm_rcp<true>)->Name("rcpsgl");
BENCHMARK(bm1<zr_inst_arith_rsqrtdbl, 0>)->Name("rsqrtdbl")->Arg(0);
BENCHMARK(bm1<zr_inst_arith_rsqrtsgl, 1>)->Name("rsqrtsgl")->Arg(0);
// FIX: 0 double to int32, 1 single to int32, 2 double to int64 (nearest away).
BENCHMARK(bm_fix)->Name("fix")->Arg(0)->Arg(1)->Arg(2);
// FLT: 0 int32 to double, 1 int32 to single, 2 int64 to double.
BENCHMARK(bm_flt)->Name("flt")->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(bm1<zr_inst_arith_dbl2sgl, 0>)->Name("dbl2sgl")->Arg(3);
BENCHMARK(bm1<zr_inst_arith_sgl2hlf, 1>)->Name("sgl2hlf")->Arg(3);
// The 0 is a filler: bm1 reads an argument, and the adapter ignores it.
BENCHMARK(bm1<sgl2dbl_m, 1>)->Name("sgl2dbl")->Arg(0);
BENCHMARK(bm1<hlf2sgl_m, 1>)->Name("hlf2sgl")->Arg(0);
// 0 double, 1 single source / target.
BENCHMARK(bm_to_qad)->Name("to_qad")->Arg(0)->Arg(1);
BENCHMARK(bm_from_qad)->Name("from_qad")->Arg(0)->Arg(1);
