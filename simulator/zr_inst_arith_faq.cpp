// Quadruple-precision add: a + b.  Subtraction inverts bit 63 of b's high word.
#include "zr_arith.h"
#include "zr_inst_arith_internal.h"

using zrfp::u128;

namespace {
constexpr uint64_t FH = 0xffffffffffffULL;

[[gnu::noinline, gnu::cold]] exe_except_t special(uint64_t a_high, uint64_t a_low, uint64_t b_high, uint64_t b_low,
                                                  uint64_t* result_high, uint64_t* result_low, uint64_t mode) {
  const int act = zr_table_add[zrfp::classify_qad(a_high, a_low) * 10 + zrfp::classify_qad(b_high, b_low)];
  uint64_t s = 0, e = 0;
  data16b_t f{0, 0};
  const exe_except_t x = chk_arithexception_quad(act, mode, 32766, a_high >> 63, (a_high >> 48) & 0x7fff,
                                                 data16b_t{a_high & FH, a_low}, b_high >> 63,
                                                 (b_high >> 48) & 0x7fff, data16b_t{b_high & FH, b_low}, &s, &e, &f);
  *result_high = zrfp::QadHigh::pack(s, e, f.hi);
  *result_low = f.lo;
  return x;
}

// The upper word of a significand with the implicit one at bit 126 and
// fourteen bits below the last place (the lower word is the low image word
// shifted left by 14).
inline uint64_t sig_high(uint64_t h, uint64_t l) { return (((h << 14) | (l >> 50)) & (~0ULL >> 2)) | (1ULL << 62); }

// v with both words inverted when m is all ones (adding 1 then negates it).
inline u128 invert_if(u128 v, uint64_t m) {
  return static_cast<u128>(static_cast<uint64_t>(v >> 64) ^ m) << 64 | (static_cast<uint64_t>(v) ^ m);
}
}  // namespace

exe_except_t zr_inst_arith_faq(uint64_t a_high, uint64_t a_low, uint64_t b_high, uint64_t b_low,
                               uint64_t* result_high, uint64_t* result_low, uint64_t mode) {
  const uint64_t ea = (a_high >> 48) & 0x7fff, eb = (b_high >> 48) & 0x7fff;
  // 1. Special operands: only a pair of normals has action 0 in the ADD table.
  if (__builtin_expect(ea - 1 >= 32766 || eb - 1 >= 32766, 0))
    return special(a_high, a_low, b_high, b_low, result_high, result_low, mode);
  // Significands, implicit one at bit 126.
  const uint64_t ah = sig_high(a_high, a_low), al = a_low << 14;
  const uint64_t bh = sig_high(b_high, b_low), bl = b_low << 14;
  // 3. x, the operand of larger magnitude (whose sign the sum takes), and y.
  // The images less their signs order the magnitudes; the choice is a mask,
  // not a branch, as it is as likely one way as the other.
  uint64_t swm = 0 - static_cast<uint64_t>((static_cast<u128>(b_high << 1) << 64 | b_low) >
                                           (static_cast<u128>(a_high << 1) << 64 | a_low));
  asm("" : "+r"(swm));  // keep it a mask
  const uint64_t dh = (ah ^ bh) & swm, dl = (al ^ bl) & swm;
  const uint64_t xh = ah ^ dh, xl = al ^ dl, yh = bh ^ dh, yl = bl ^ dl;
  const uint64_t sub = (a_high ^ b_high) >> 63, subm = 0 - sub;
  const uint64_t sign = (a_high >> 63) ^ (sub & swm);
  const int32_t ex = static_cast<int32_t>(ea ^ ((ea ^ eb) & swm));
  const uint32_t d = static_cast<uint32_t>(((ea - eb) ^ swm) - swm);
  const u128 X = static_cast<u128>(xh) << 64 | xl, Y = static_cast<u128>(yh) << 64 | yl;
  // 4.-8. y aligned, negated when the signs differ, added to x; the sum is
  // normalised to its leading one at bit 127: lsb bit 15, guard bit 14,
  // sticky bits 13-0.
  if (__builtin_expect(d >= 2, 1)) {
    // Far apart: whether any bit is shifted out (y's lowest one lies below
    // the shift) is jammed into bit 0, which keeps every bit above it and
    // whether the sum is exact below it.  The leading one is at bit 125, 126
    // or 127.
    const uint32_t sh = d < 120 ? d : 120;
    const uint32_t low_one = yl ? __builtin_ctzll(yl) : 64 + __builtin_ctzll(yh);
    const u128 B = (Y >> sh) | static_cast<u128>(low_one < sh);
    const u128 T = X + invert_if(B, subm) + sub;
    const int n = __builtin_clzll(static_cast<uint64_t>(T >> 64));
    const u128 S = T << n;
    const uint64_t lo = static_cast<uint64_t>(S);
    return zrfp::finish_qad(sign, ex + 1 - n, S >> 15, (lo >> 14) & 1, (lo & 0x3fff) != 0, mode, result_high,
                            result_low);
  }
  // Near: exact, but the difference may lose many leading bits.
  const u128 T = X + invert_if(Y >> d, subm) + sub;
  if (__builtin_expect(T == 0, 0)) {  // 2. exact cancellation
    *result_high = zrfp::zero_by_mode(mode);
    *result_low = 0;
    return 0;
  }
  const int n = zrfp::clz(T);
  const u128 S = T << n;
  const uint64_t lo = static_cast<uint64_t>(S);
  return zrfp::finish_qad(sign, ex + 1 - n, S >> 15, (lo >> 14) & 1, (lo & 0x3fff) != 0, mode, result_high,
                          result_low);
}
