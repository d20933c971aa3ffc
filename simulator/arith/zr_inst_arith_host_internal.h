// Host fast paths for the double add, fused multiply-add and square root,
// and the single divide and square root.
//
// Where every operand is normal and the result lies well inside the normal
// range, the card's result is the correctly rounded IEEE result: the
// denormal-as-zero, flush, overflow and default-NaN rules of the framework
// cannot apply there.  The host computes it with the rounding direction
// encoded in the instruction (AVX-512 static rounding, exceptions
// suppressed), so the caller's MXCSR neither matters nor changes.  Inexact
// is taken from the result rounded both down and up (they differ exactly
// when the result is inexact), or, for the double add rounded to
// nearest-away, from the exact error of the sum; that mode differs from
// round-to-nearest-even only on a tie, which the error shows.  Every other
// case returns false and the integer kernel decides.
#pragma once

#include <cstdint>
#include <type_traits>

#include "zr_arith.h"
#include "zr_inst_arith_internal.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZR_HOST_FP 1
#include <immintrin.h>
#define ZR_HOST_TARGET __attribute__((target("avx512f")))
#else
#define ZR_HOST_FP 0
#endif

#if ZR_HOST_FP
namespace zrfp::host {

// Static rounding plus suppressed exceptions.
constexpr int RN = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
constexpr int RZ = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
constexpr int RU = _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC;
constexpr int RD = _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC;

inline bool available() { return __builtin_cpu_supports("avx512f"); }

// An image in and out of the low lane.
ZR_HOST_TARGET ZR_INLINE __m128d vd(uint64_t u) {
  return _mm_castsi128_pd(_mm_cvtsi64_si128(static_cast<long long>(u)));
}
ZR_HOST_TARGET ZR_INLINE uint64_t ud(__m128d v) {
  return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_castpd_si128(v)));
}

// The scalar lane of a format: an image word in and out of the low lane,
// and the operations with static rounding R.
struct DblLane {
  using F = Dbl;
  using V = __m128d;
  ZR_HOST_TARGET static V in(uint64_t w) { return vd(w); }
  ZR_HOST_TARGET static uint64_t out(V v) { return ud(v); }
  template <int R>
  ZR_HOST_TARGET static V add(V a, V b) { return _mm_add_round_sd(a, b, R); }
  template <int R>
  ZR_HOST_TARGET static V sub(V a, V b) { return _mm_sub_round_sd(a, b, R); }
  template <int R>
  ZR_HOST_TARGET static V fma(V a, V b, V c) { return _mm_fmadd_round_sd(a, b, c, R); }
};
// A single image lies in bits 63-32 of its word; bits 31-0 are ignored on
// the way in and zero on the way out.
struct SglLane {
  using F = Sgl;
  using V = __m128;
  ZR_HOST_TARGET static V in(uint64_t w) { return _mm_castsi128_ps(_mm_cvtsi32_si128(static_cast<int>(w >> 32))); }
  ZR_HOST_TARGET static uint64_t out(V v) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_castps_si128(v)))) << 32;
  }
  template <int R>
  ZR_HOST_TARGET static V add(V a, V b) { return _mm_add_round_ss(a, b, R); }
  template <int R>
  ZR_HOST_TARGET static V sub(V a, V b) { return _mm_sub_round_ss(a, b, R); }
  template <int R>
  ZR_HOST_TARGET static V fma(V a, V b, V c) { return _mm_fmadd_round_ss(a, b, c, R); }
};

template <class F>
inline uint64_t field(uint64_t w) {
  return (w >> F::EPOS) & F::EMASK;
}
// Exponent field 1..MAXE.
template <class F>
inline bool normal(uint64_t w) {
  return field<F>(w) - 1 < F::EMASK - 1;
}
// Exponent field 2..MAXE - 1: no rounding near the flush or overflow
// threshold can have reached or left it.
template <class F>
inline bool inner(uint64_t w) {
  return field<F>(w) - 2 < F::EMASK - 3;
}
inline exe_except_t inexact_if(bool b) { return static_cast<exe_except_t>(b) * X_INX; }

// a + b in a directed mode or nearest-even (R one of RN, RZ, RU, RD).
template <int R, class L = DblLane>
ZR_HOST_TARGET ZR_INLINE bool add(uint64_t a, uint64_t b, uint64_t* out, exe_except_t* x) {
  using F = typename L::F;
  const typename L::V va = L::in(a), vb = L::in(b);
  const uint64_t r = L::out(L::template add<R>(va, vb));
  const uint64_t lo = L::out(L::template add<RD>(va, vb)), hi = L::out(L::template add<RU>(va, vb));
  if (!(normal<F>(a) & normal<F>(b) & inner<F>(r))) return false;
  *out = r;
  *x = inexact_if(lo != hi);
  return true;
}

// a + b rounded to nearest, ties away from zero: the nearest-even sum
// except on a tie, which the exact error (two-sum) tells: it is then half a
// unit in the last place (fields of P + 3 and up keep that half unit
// normal).  A tie, rare, goes to the integer kernel, so only a predicted
// branch waits for the error.  Operand fields of P + 1 and up keep every
// non-zero term of the error normal (each is a multiple of the smaller
// operand's last place), so no flush can hide one, and a non-zero error is
// an inexact sum.
template <class L>
ZR_HOST_TARGET ZR_INLINE bool add_away(uint64_t a, uint64_t b, uint64_t* out, exe_except_t* x) {
  using F = typename L::F;
  const typename L::V va = L::in(a), vb = L::in(b);
  const typename L::V s = L::template add<RN>(va, vb);
  const uint64_t r = L::out(s);
  const typename L::V bp = L::template sub<RN>(s, va);
  const typename L::V ap = L::template sub<RN>(s, bp);
  const uint64_t err2 =
      L::out(L::template add<RN>(L::template sub<RN>(va, ap), L::template sub<RN>(vb, bp))) << 1;  // no sign
  const uint64_t e = field<F>(r);
  const bool tie = err2 == ((e - F::P) << (F::EPOS + 1));
  // Both fields P + 1 and up: the smaller image less its sign against the
  // least such one.  (An infinity or NaN operand makes the sum one, which
  // inner() refuses.)
  const uint64_t a2 = a << 1, b2 = b << 1;
  const bool wide = (a2 < b2 ? a2 : b2) >= (static_cast<uint64_t>(F::P + 1) << (F::EPOS + 1));
  if (!(wide & inner<F>(r) & (e >= F::P + 3) & !tie)) return false;
  *out = r;
  *x = inexact_if(err2 != 0);
  return true;
}

// a + b rounded to nearest, ties away from zero, as the single lane's add
// has it (one path behind one switch for every mode): the nearest-even sum
// moves one place outward when the exact error (two-sum) has its sign and is
// half its unit in the last place.  Fields of P + 3 and up keep that error
// normal.
template <class L>
ZR_HOST_TARGET ZR_INLINE bool add_away_sgl(uint64_t a, uint64_t b, uint64_t* out, exe_except_t* x) {
  using F = typename L::F;
  const typename L::V va = L::in(a), vb = L::in(b);
  const typename L::V s = L::template add<RN>(va, vb);
  const typename L::V bp = L::template sub<RN>(s, va);
  const typename L::V ap = L::template sub<RN>(s, bp);
  const uint64_t err = L::out(L::template add<RN>(L::template sub<RN>(va, ap), L::template sub<RN>(vb, bp)));
  const uint64_t lo = L::out(L::template add<RD>(va, vb)), hi = L::out(L::template add<RU>(va, vb));
  uint64_t r = L::out(s);
  const uint64_t e = field<F>(r);
  const bool tie_out = ((err ^ r) & SIGN) == 0 && (err & ~SIGN) == ((e - F::P) << F::EPOS);
  r += static_cast<uint64_t>(tie_out) << F::SHIFT;
  if (!(normal<F>(a) & normal<F>(b) & inner<F>(r) & (e >= F::P + 3))) return false;
  *out = r;
  *x = inexact_if(lo != hi);
  return true;
}

template <class L>
ZR_HOST_TARGET ZR_INLINE bool add_mode(uint64_t a, uint64_t b, uint64_t* out, exe_except_t* x, uint64_t mode) {
  switch (mode) {
    case 3: return add<RN, L>(a, b, out, x);
    case 1: return add<RU, L>(a, b, out, x);
    case 2: return add<RD, L>(a, b, out, x);
    case 4:
      if constexpr (std::is_same_v<L, SglLane>) return add_away_sgl<L>(a, b, out, x);
      else return add_away<L>(a, b, out, x);
    default: return add<RZ, L>(a, b, out, x);
  }
}

// a * b + c in a directed mode or nearest-even.  Nearest-away is left to
// the integer kernel.
template <int R, class L = DblLane>
ZR_HOST_TARGET ZR_INLINE bool fma(uint64_t a, uint64_t b, uint64_t c, uint64_t* out, exe_except_t* x) {
  using F = typename L::F;
  const typename L::V va = L::in(a), vb = L::in(b), vc = L::in(c);
  const uint64_t r = L::out(L::template fma<R>(va, vb, vc));
  const uint64_t lo = L::out(L::template fma<RD>(va, vb, vc)), hi = L::out(L::template fma<RU>(va, vb, vc));
  if (!(normal<F>(a) & normal<F>(b) & normal<F>(c) & inner<F>(r))) return false;
  *out = r;
  *x = inexact_if(lo != hi);
  return true;
}

template <class L>
ZR_HOST_TARGET ZR_INLINE bool fma_mode(uint64_t a, uint64_t b, uint64_t c, uint64_t* out, exe_except_t* x,
                                       uint64_t mode) {
  switch (mode) {
    case 3: return fma<RN, L>(a, b, c, out, x);
    case 1: return fma<RU, L>(a, b, c, out, x);
    case 2: return fma<RD, L>(a, b, c, out, x);
    case 4: return false;
    default: return fma<RZ, L>(a, b, c, out, x);
  }
}

// sqrt(a) for a positive normal a with exponent field 128 and up: the root
// is exact when r * r - a is zero, and from that field on a non-zero
// residual is a normal number.  A square root has no ties, so nearest-away
// is nearest-even.
template <int R>
ZR_HOST_TARGET ZR_INLINE bool sqrt(uint64_t a, uint64_t* out, exe_except_t* x) {
  if ((a >> 52) - 128 >= 2047 - 128) return false;  // also every negative a
  const __m128d va = vd(a);
  const __m128d r = _mm_sqrt_round_sd(va, va, R);
  const uint64_t res = ud(_mm_fmsub_round_sd(r, r, va, RN));
  *out = ud(r);
  *x = inexact_if((res << 1) != 0);
  return true;
}

ZR_HOST_TARGET ZR_INLINE bool sqrt_dbl(uint64_t a, uint64_t* out, exe_except_t* x, uint64_t mode) {
  switch (mode) {
    case 3:
    case 4: return sqrt<RN>(a, out, x);
    case 1: return sqrt<RU>(a, out, x);
    case 2: return sqrt<RD>(a, out, x);
    default: return sqrt<RZ>(a, out, x);
  }
}

// Single divide and square root: the host's single operation in the
// card's rounding direction gives the correctly rounded result, and the
// residual a - q b (a - q q for the root) of that result q, taken on
// doubles, tells whether it was exact: q b and q q have 48 bits, so the
// fused residual is exact or at least non-zero as the exact one is (no
// double can underflow here).  Neither a quotient nor a root of singles is
// ever a midpoint between two singles, so nearest-away is nearest-even.  A
// quotient is taken only in exponent fields 2..253, where neither the
// flush nor the overflow rule can have applied; the root of a positive
// normal is always normal.  Every operand is a normal single, so DAZ and
// FTZ in MXCSR change nothing.
ZR_HOST_TARGET ZR_INLINE __m128d sgl_as_dbl(__m128 v) { return _mm_cvtss_sd(_mm_setzero_pd(), v); }
// Is the residual r (a double image) non-zero?
inline exe_except_t inexact_residual(uint64_t r) { return inexact_if((r << 1) != 0); }

// a / b for normal singles a and b.
template <int R>
ZR_HOST_TARGET ZR_INLINE bool div_sgl(uint64_t a, uint64_t b, uint64_t* out, exe_except_t* x) {
  const __m128 va = SglLane::in(a), vb = SglLane::in(b);
  const __m128 q = _mm_div_round_ss(va, vb, R);
  const uint64_t res = ud(_mm_fnmadd_round_sd(sgl_as_dbl(q), sgl_as_dbl(vb), sgl_as_dbl(va), RN));
  const uint64_t r = SglLane::out(q);
  if (!inner<Sgl>(r)) return false;
  *out = r;
  *x = inexact_residual(res);
  return true;
}

ZR_HOST_TARGET ZR_INLINE bool div_sgl_mode(uint64_t a, uint64_t b, uint64_t* out, exe_except_t* x, uint64_t mode) {
  switch (mode) {
    case 3:
    case 4: return div_sgl<RN>(a, b, out, x);
    case 1: return div_sgl<RU>(a, b, out, x);
    case 2: return div_sgl<RD>(a, b, out, x);
    default: return div_sgl<RZ>(a, b, out, x);
  }
}

// The square root of a positive normal single a.
template <int R>
ZR_HOST_TARGET ZR_INLINE exe_except_t sqrt_sgl(uint64_t a, uint64_t* out) {
  const __m128 va = SglLane::in(a);
  const __m128 q = _mm_sqrt_round_ss(va, va, R);
  const __m128d qd = sgl_as_dbl(q);
  *out = SglLane::out(q);
  return inexact_residual(ud(_mm_fnmadd_round_sd(qd, qd, sgl_as_dbl(va), RN)));
}

ZR_HOST_TARGET ZR_INLINE exe_except_t sqrt_sgl_mode(uint64_t a, uint64_t* out, uint64_t mode) {
  switch (mode) {
    case 3:
    case 4: return sqrt_sgl<RN>(a, out);
    case 1: return sqrt_sgl<RU>(a, out);
    case 2: return sqrt_sgl<RD>(a, out);
    default: return sqrt_sgl<RZ>(a, out);
  }
}

// Eight elements at a time, as add<R> and fma<R> decide each one: the lanes
// the fast path cannot take (Soft(i) for each) go to the integer kernel,
// after the fast path's run of up to 64 elements (the kernel's call would
// cost every pass through the run its registers). Each element reads only
// its own operands; out is none of them.
// (The zero-masked forms with a full mask are the plain operations.)
ZR_HOST_TARGET ZR_INLINE __mmask8 normal8(__m512i w) {
  const __m512i f = _mm512_and_si512(_mm512_maskz_srli_epi64(0xff, w, 52), _mm512_set1_epi64(0x7ff));
  return _mm512_cmplt_epu64_mask(_mm512_sub_epi64(f, _mm512_set1_epi64(1)), _mm512_set1_epi64(2046));
}
ZR_HOST_TARGET ZR_INLINE __mmask8 inner8(__m512i w) {
  const __m512i f = _mm512_and_si512(_mm512_maskz_srli_epi64(0xff, w, 52), _mm512_set1_epi64(0x7ff));
  return _mm512_cmplt_epu64_mask(_mm512_sub_epi64(f, _mm512_set1_epi64(2)), _mm512_set1_epi64(2044));
}
ZR_HOST_TARGET ZR_INLINE __m512i load8(const uint64_t* p) { return _mm512_loadu_si512(p); }

// Where an array kernel's exception words go: each element's own word
// (EachExcept), or only their OR (AnyExcept), which is all an instruction
// over the whole register keeps. put8 takes the inexact lanes of eight
// elements and the lanes the fast path took (the others go to the integer
// kernel, whose word the caller's Soft hands to put).
struct EachExcept {
  exe_except_t* x;
  ZR_HOST_TARGET ZR_INLINE void put8(int i, __mmask8 inexact, __mmask8) const {
    _mm512_storeu_si512(x + i, _mm512_maskz_mov_epi64(inexact, _mm512_set1_epi64(X_INX)));
  }
  void put(int i, exe_except_t e) const { x[i] = e; }
};
struct AnyExcept {
  unsigned inexact = 0;
  exe_except_t any = 0;
  ZR_HOST_TARGET ZR_INLINE void put8(int, __mmask8 lanes, __mmask8 ok) { inexact |= lanes & ok; }
  void put(int, exe_except_t e) { any |= e; }
  exe_except_t value() const { return any | inexact_if(inexact != 0); }
};

// The run loop of add_n and fma_n: op(j, r, lo, hi) works eight elements
// out (the result and its two neighbours rounded down and up) and returns
// the lanes the fast path takes; op.one(i, out, x) is one element.
template <class Op, class Sink, class Soft>
ZR_HOST_TARGET ZR_INLINE void each8_n(const Op& op, uint64_t* out, Sink& sink, int n, Soft soft) {
  int i = 0;
  while (i + 8 <= n) {
    const int end = i + 64 <= n ? i + 64 : n & ~7;
    uint64_t bad = 0;
    for (int j = i; j < end; j += 8) {
      __m512i r, lo, hi;
      const __mmask8 ok = op(j, r, lo, hi);
      _mm512_storeu_si512(out + j, r);
      sink.put8(j, _mm512_cmpneq_epi64_mask(lo, hi), ok);
      bad |= static_cast<uint64_t>(static_cast<uint8_t>(~ok)) << (j - i);
    }
    for (; bad; bad &= bad - 1) soft(i + __builtin_ctzll(bad));
    i = end;
  }
  for (; i < n; ++i) {
    exe_except_t x;
    if (op.one(i, &out[i], &x)) sink.put(i, x);
    else soft(i);
  }
}

template <int R>
struct AddEight {
  const uint64_t *a, *b;
  ZR_HOST_TARGET ZR_INLINE __mmask8 operator()(int j, __m512i& r, __m512i& lo, __m512i& hi) const {
    const __m512i ia = load8(a + j), ib = load8(b + j);
    const __m512d va = _mm512_castsi512_pd(ia), vb = _mm512_castsi512_pd(ib);
    r = _mm512_castpd_si512(_mm512_maskz_add_round_pd(0xff, va, vb, R));
    lo = _mm512_castpd_si512(_mm512_maskz_add_round_pd(0xff, va, vb, RD));
    hi = _mm512_castpd_si512(_mm512_maskz_add_round_pd(0xff, va, vb, RU));
    return normal8(ia) & normal8(ib) & inner8(r);
  }
  ZR_HOST_TARGET ZR_INLINE bool one(int i, uint64_t* out, exe_except_t* x) const { return add<R>(a[i], b[i], out, x); }
};

template <int R>
struct FmaEight {
  const uint64_t *a, *b, *c;
  ZR_HOST_TARGET ZR_INLINE __mmask8 operator()(int j, __m512i& r, __m512i& lo, __m512i& hi) const {
    const __m512i ia = load8(a + j), ib = load8(b + j), ic = load8(c + j);
    const __m512d va = _mm512_castsi512_pd(ia), vb = _mm512_castsi512_pd(ib), vc = _mm512_castsi512_pd(ic);
    r = _mm512_castpd_si512(_mm512_fmadd_round_pd(va, vb, vc, R));
    lo = _mm512_castpd_si512(_mm512_fmadd_round_pd(va, vb, vc, RD));
    hi = _mm512_castpd_si512(_mm512_fmadd_round_pd(va, vb, vc, RU));
    return normal8(ia) & normal8(ib) & normal8(ic) & inner8(r);
  }
  ZR_HOST_TARGET ZR_INLINE bool one(int i, uint64_t* out, exe_except_t* x) const {
    return fma<R>(a[i], b[i], c[i], out, x);
  }
};

template <int R, class Sink, class Soft>
ZR_HOST_TARGET ZR_INLINE void add_n(const uint64_t* a, const uint64_t* b, uint64_t* out, Sink& sink, int n,
                                    Soft soft) {
  each8_n(AddEight<R>{a, b}, out, sink, n, soft);
}

template <int R, class Sink, class Soft>
ZR_HOST_TARGET ZR_INLINE void fma_n(const uint64_t* a, const uint64_t* b, const uint64_t* c, uint64_t* out,
                                    Sink& sink, int n, Soft soft) {
  each8_n(FmaEight<R>{a, b, c}, out, sink, n, soft);
}

// Both single lanes of eight packed words at a time (sixteen singles: the
// upper lane of word k is single 2k + 1, the lower lane single 2k), as
// add<R, SglLane> and fma<R, SglLane> decide each lane; the lanes the fast
// path cannot take (soft(k, upper) for each) go to the integer kernel.
ZR_HOST_TARGET ZR_INLINE __mmask16 sgl_field_in(__m512i w, int lo, int count) {
  const __m512i f = _mm512_and_si512(_mm512_maskz_srli_epi32(0xffff, w, 23), _mm512_set1_epi32(0xff));
  return _mm512_cmplt_epu32_mask(_mm512_sub_epi32(f, _mm512_set1_epi32(lo)), _mm512_set1_epi32(count));
}
// The inexact words of both lanes of eight words from their results
// rounded down (lo) and up (hi): a lane is inexact where they differ.
ZR_HOST_TARGET ZR_INLINE void lane_bits(__m512i lo, __m512i hi, exe_except_t* x_high, exe_except_t* x_low) {
  const __m512i d = _mm512_xor_si512(lo, hi), inx = _mm512_set1_epi64(X_INX);
  _mm512_storeu_si512(x_high, _mm512_maskz_mov_epi64(_mm512_test_epi64_mask(d, _mm512_set1_epi64(~0xffffffffLL)), inx));
  _mm512_storeu_si512(x_low, _mm512_maskz_mov_epi64(_mm512_test_epi64_mask(d, _mm512_set1_epi64(0xffffffffLL)), inx));
}
// Where a pairs kernel's exception words go: each lane's own (EachLane),
// or only their OR (AnyLane). put8 takes both lanes of eight words rounded
// down (lo) and up (hi), and the lanes the fast path took.
struct EachLane {
  exe_except_t* x_high;
  exe_except_t* x_low;
  ZR_HOST_TARGET ZR_INLINE void put8(int j, __m512i lo, __m512i hi, __mmask16) const {
    lane_bits(lo, hi, x_high + j, x_low + j);
  }
};
struct AnyLane {
  unsigned inexact = 0;
  exe_except_t any = 0;
  ZR_HOST_TARGET ZR_INLINE void put8(int, __m512i lo, __m512i hi, __mmask16 ok) {
    inexact |= _mm512_cmpneq_epi32_mask(lo, hi) & ok;
  }
  exe_except_t value() const { return any | inexact_if(inexact != 0); }
};
// The lanes of a run from word i on that the fast path did not take: bit
// 2k + 1 of bad the upper lane of word i + k, bit 2k its lower lane.
template <class Soft>
ZR_HOST_TARGET ZR_INLINE void sgl_fallback(uint64_t bad, int i, Soft soft) {
  for (; bad; bad &= bad - 1) {
    const int j = __builtin_ctzll(bad);
    soft(i + (j >> 1), (j & 1) != 0);
  }
}

template <int R, class Sink, class Soft>
ZR_HOST_TARGET ZR_INLINE void add_pairs_n(const uint64_t* a, const uint64_t* b, uint64_t* out, Sink& sink, int n,
                                          Soft soft) {
  int i = 0;
  while (i + 8 <= n) {  // runs of up to 32 words, their slow lanes after each
    const int end = i + 32 <= n ? i + 32 : n & ~7;
    uint64_t bad = 0;
    for (int j = i; j < end; j += 8) {
      const __m512i ia = load8(a + j), ib = load8(b + j);
      const __m512 va = _mm512_castsi512_ps(ia), vb = _mm512_castsi512_ps(ib);
      const __m512i r = _mm512_castps_si512(_mm512_maskz_add_round_ps(0xffff, va, vb, R));
      const __m512i lo = _mm512_castps_si512(_mm512_maskz_add_round_ps(0xffff, va, vb, RD));
      const __m512i hi = _mm512_castps_si512(_mm512_maskz_add_round_ps(0xffff, va, vb, RU));
      const __mmask16 ok = sgl_field_in(ia, 1, 254) & sgl_field_in(ib, 1, 254) & sgl_field_in(r, 2, 252);
      _mm512_storeu_si512(out + j, r);
      sink.put8(j, lo, hi, ok);
      bad |= static_cast<uint64_t>(static_cast<uint16_t>(~ok)) << (2 * (j - i));
    }
    sgl_fallback(bad, i, soft);
    i = end;
  }
  for (; i < n; ++i) {
    out[i] = 0;
    soft(i, true);
    soft(i, false);
  }
}

template <int R, class Sink, class Soft>
ZR_HOST_TARGET ZR_INLINE void fma_pairs_n(const uint64_t* a, const uint64_t* b, const uint64_t* c, uint64_t* out,
                                          Sink& sink, int n, Soft soft) {
  int i = 0;
  while (i + 8 <= n) {  // runs of up to 32 words, their slow lanes after each
    const int end = i + 32 <= n ? i + 32 : n & ~7;
    uint64_t bad = 0;
    for (int j = i; j < end; j += 8) {
      const __m512i ia = load8(a + j), ib = load8(b + j), ic = load8(c + j);
      const __m512 va = _mm512_castsi512_ps(ia), vb = _mm512_castsi512_ps(ib), vc = _mm512_castsi512_ps(ic);
      const __m512i r = _mm512_castps_si512(_mm512_fmadd_round_ps(va, vb, vc, R));
      const __m512i lo = _mm512_castps_si512(_mm512_fmadd_round_ps(va, vb, vc, RD));
      const __m512i hi = _mm512_castps_si512(_mm512_fmadd_round_ps(va, vb, vc, RU));
      const __mmask16 ok = sgl_field_in(ia, 1, 254) & sgl_field_in(ib, 1, 254) & sgl_field_in(ic, 1, 254) &
                           sgl_field_in(r, 2, 252);
      _mm512_storeu_si512(out + j, r);
      sink.put8(j, lo, hi, ok);
      bad |= static_cast<uint64_t>(static_cast<uint16_t>(~ok)) << (2 * (j - i));
    }
    sgl_fallback(bad, i, soft);
    i = end;
  }
  for (; i < n; ++i) {
    out[i] = 0;
    soft(i, true);
    soft(i, false);
  }
}

}  // namespace zrfp::host
#endif
