/*
 * Compares two operand images, or picks the larger or smaller of them. Each operand is split into
 * sign, exponent and fraction, and NaNs and infinities are settled before any finite work. The
 * compare value for doubles and singles then takes a real difference, while maximum/minimum and
 * the quadruple compare rank the operands as signed integers. Both operands of a call must come
 * from the same format, since the ordering packs them with one fraction width.
 */
#include "oracle_model.h"

namespace {

using u128 = unsigned __int128;
constexpr uint64_t INV = 1ULL << 51;
constexpr uint64_t UNF = 1ULL << 53;

// A value of a format held as sign, exponent field and fraction (u128).
struct V {
  int s;
  uint64_t e;
  u128 f;
  uint64_t emax;  // all-ones exponent
  int qbit;       // index of the quiet bit in f
  bool nan() const { return e == emax && f != 0; }
  bool snan() const { return nan() && !((f >> qbit) & 1); }
  bool qnan() const { return nan() && ((f >> qbit) & 1); }
  bool inf() const { return e == emax && f == 0; }
  bool pinf() const { return inf() && !s; }
  bool minf() const { return inf() && s; }
  bool zero() const { return e == 0; }  // zero or denormal
};

V dbl(uint64_t w) { return V{static_cast<int>(w >> 63), (w >> 52) & 0x7ff, w & 0xfffffffffffffULL, 0x7ff, 51}; }
// A single sits in bits 63-32, so its fraction starts at bit 32 and bits 31-0 never reach the
// comparison.
V sgl(uint64_t w) { return V{static_cast<int>(w >> 63), (w >> 55) & 0xff, (w >> 32) & 0x7fffff, 0xff, 22}; }
V qad(uint64_t h, uint64_t l) {
  return V{static_cast<int>(h >> 63), (h >> 48) & 0x7fff, (static_cast<u128>(h & 0xffffffffffffULL) << 64) | l,
           0x7fff, 111};
}

// -1, 0, 1: the order of two finite values (zeros and denormals equal zero).
int order(const V& a, const V& b, int fbits) {
  // Exponent above fraction makes the integer grow with the magnitude, so no floating-point
  // arithmetic is needed. The widest case, 15 + 112 = 127 bits for a quadruple, still leaves the
  // sign bit of __int128 free.
  auto key = [&](const V& v) -> __int128 {
    if (v.zero()) return 0;
    const __int128 mag = static_cast<__int128>((static_cast<u128>(v.e) << fbits) | v.f);
    return v.s ? -mag : mag;
  };
  const __int128 ka = key(a), kb = key(b);
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

OracleOut out(uint64_t r, uint64_t bits) { return OracleOut{r, 0, bits}; }

OracleOut fcp(const V& a, const V& b, uint64_t dnan, uint64_t pinf, uint64_t minf, uint64_t mode,
              OracleOut (*sub)(uint64_t, uint64_t, uint64_t), uint64_t ia, uint64_t ib) {
  if (a.nan() || b.nan()) return out(dnan, INV);
  // Equal infinities must be answered here, because subtracting them would give a NaN instead of
  // the mode's zero.
  if ((a.pinf() && b.pinf()) || (a.minf() && b.minf())) return out(mode == 2 ? 1ULL << 63 : 0, 0);
  if (a.pinf() || b.minf()) return out(pinf, 0);
  if (a.minf() || b.pinf()) return out(minf, 0);
  OracleOut d = sub(ia, ib, mode);
  uint64_t r = d.hi;
  // An underflow means the operands differ although the flushed difference is zero. Putting
  // infinity under its sign keeps them apart: 2^-1022 against its successor gives minus infinity.
  if (d.bits & UNF) r = (r & (1ULL << 63)) | pinf;
  return out(r, 0);
}

OracleOut fcm(V a, V b, uint64_t ia, uint64_t ib, uint64_t keep, uint64_t dnan, int fbits, uint64_t min,
              uint64_t mode) {
  // flush
  if (a.zero()) { ia &= 1ULL << 63; a.f = 0; }
  if (b.zero()) { ib &= 1ULL << 63; b.f = 0; }
  if (a.snan() || b.snan()) return out(dnan, INV);
  if (a.qnan() && b.qnan()) return out(dnan, 0);
  if (a.qnan()) return out(ib & keep, 0);
  if (b.qnan()) return out(ia & keep, 0);
  // Two zeros return b whatever their signs, min or mode. Left to the ordering below they would
  // tie, and the mode would choose.
  if (a.zero() && b.zero()) return out(ib & keep, 0);
  int below;
  if (a.inf() && b.inf() && a.s == b.s) {
    below = mode == 2;
  } else if (a.pinf() || b.minf()) {
    below = 0;
  } else if (a.minf() || b.pinf()) {
    below = 1;
  } else {
    const int o = order(a, b, fbits);
    below = o < 0 || (o == 0 && mode == 2);
  }
  // Any non-zero min selects the minimum; keep then clears bits 31-0 for singles.
  const uint64_t pick = min ? (below ? ia : ib) : (below ? ib : ia);
  return out(pick & keep, 0);
}

}  // namespace

OracleOut model_fcp_dbl(uint64_t a, uint64_t b, uint64_t mode) {
  return fcp(dbl(a), dbl(b), 0xfff8000000000000ULL, 0x7ff0000000000000ULL, 0xfff0000000000000ULL, mode,
             sse_sub_dbl, a, b);
}
OracleOut model_fcp_sgl(uint64_t a, uint64_t b, uint64_t mode) {
  return fcp(sgl(a), sgl(b), 0xffc0000000000000ULL, 0x7f80000000000000ULL, 0xff80000000000000ULL, mode,
             sse_sub_sgl, a, b);
}
OracleOut model_fcm_dbl(uint64_t a, uint64_t b, uint64_t min, uint64_t mode) {
  return fcm(dbl(a), dbl(b), a, b, ~0ULL, 0xfff8000000000000ULL, 52, min, mode);
}
OracleOut model_fcm_sgl(uint64_t a, uint64_t b, uint64_t min, uint64_t mode) {
  return fcm(sgl(a), sgl(b), a, b, 0xffffffff00000000ULL, 0xffc0000000000000ULL, 23, min, mode);
}

OracleOut model_fcq(uint64_t ah, uint64_t al, uint64_t bh, uint64_t bl, uint64_t mode) {
  const V a = qad(ah, al), b = qad(bh, bl);
  constexpr uint64_t PINF = 0x7ff0000000000000ULL, MINF = 0xfff0000000000000ULL, SIGN = 1ULL << 63;
  if (a.nan() || b.nan()) return out(0xfff8000000000000ULL, INV);
  if ((a.pinf() && b.pinf()) || (a.minf() && b.minf())) return out(mode == 2 ? SIGN : 0, 0);
  if (a.pinf() || b.minf()) return out(PINF, 0);
  if (a.minf() || b.pinf()) return out(MINF, 0);
  if (a.zero() && b.zero()) {
    // a - b = a + (-b) on zeros: equal signs of a and -b keep the sign,
    // different signs give the mode's zero.
    const int nb = b.s ^ 1;
    if (a.s == nb) return out(a.s ? SIGN : 0, 0);
    return out(mode == 2 ? SIGN : 0, 0);
  }
  const int o = order(a, b, 112);
  if (o == 0) return out(mode == 2 ? SIGN : 0, 0);
  return out(o > 0 ? PINF : MINF, 0);
}
