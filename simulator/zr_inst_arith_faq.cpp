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
}  // namespace

exe_except_t zr_inst_arith_faq(uint64_t a_high, uint64_t a_low, uint64_t b_high, uint64_t b_low,
                               uint64_t* result_high, uint64_t* result_low, uint64_t mode) {
  const uint64_t ea = (a_high >> 48) & 0x7fff, eb = (b_high >> 48) & 0x7fff;
  // 1. Special operands: only a pair of normals has action 0 in the ADD table.
  if (__builtin_expect(ea - 1 >= 32766 || eb - 1 >= 32766, 0))
    return special(a_high, a_low, b_high, b_low, result_high, result_low, mode);
  // 3. x, the operand of larger magnitude (whose sign the sum takes), and y:
  // the images less their signs order the magnitudes as 127-bit integers.
  const uint64_t ah = a_high & ~zrfp::SIGN, bh = b_high & ~zrfp::SIGN;
  // The choice is a mask rather than a branch: it is as likely one way as
  // the other.
  uint64_t swm = 0 - static_cast<uint64_t>((static_cast<u128>(bh) << 64 | b_low) > (static_cast<u128>(ah) << 64 | a_low));
  asm("" : "+r"(swm));  // keep it a mask
  const uint64_t dh = (ah ^ bh) & swm, dl = (a_low ^ b_low) & swm;
  const uint64_t xh = ah ^ dh, yh = bh ^ dh, xl = a_low ^ dl, yl = b_low ^ dl;
  const uint64_t sub = (a_high ^ b_high) >> 63;
  const uint64_t sign = (a_high >> 63) ^ (sub & swm);
  const int32_t ex = static_cast<int32_t>(xh >> 48);
  const uint32_t d = static_cast<uint32_t>(ex - static_cast<int32_t>(yh >> 48));
  // 4.-8. Significands with seven bits below the last place (x's leading one
  // at bit 119); y aligned, negated when the signs differ, added.
  const u128 X7 = (static_cast<u128>((xh & FH) | (1ULL << 48)) << 64 | xl) << 7;
  const u128 Y7 = (static_cast<u128>((yh & FH) | (1ULL << 48)) << 64 | yl) << 7;
  const uint64_t subm = 0 - sub;
  if (__builtin_expect(d >= 2, 1)) {
    // Far apart: whether any bit is shifted out (y's lowest one lies below
    // the shift) is jammed into bit 0, which keeps every bit above it and
    // whether the sum is exact below it.
    const uint32_t sh = d < 120 ? d : 120;
    const uint32_t low_one = 7 + static_cast<uint32_t>(yl ? __builtin_ctzll(yl) : 64 + __builtin_ctzll(yh | (1ULL << 48)));
    const u128 B = (Y7 >> sh) | static_cast<u128>(low_one < sh);
    const u128 T = X7 + (((B ^ subm) ^ (static_cast<u128>(subm) << 64)) + sub);
    // The leading one is at bit 118, 119 or 120; moved to bit 120, the last
    // place is bit 8, the guard bit 7, the sticky bits 6-0.
    const int n = __builtin_clzll(static_cast<uint64_t>(T >> 64)) - 7;
    const u128 S = T << n;
    const uint64_t lo = static_cast<uint64_t>(S);
    return zrfp::finish_qad(sign, ex + 1 - n, S >> 8, (lo >> 7) & 1, (lo & 0x7f) != 0, mode, result_high,
                            result_low);
  }
  // Near: exact, but the difference may lose many leading bits.
  const u128 T = X7 + ((((Y7 >> d) ^ subm) ^ (static_cast<u128>(subm) << 64)) + sub);
  if (__builtin_expect(T == 0, 0)) {  // 2. exact cancellation
    *result_high = zrfp::zero_by_mode(mode);
    *result_low = 0;
    return 0;
  }
  const int n = zrfp::clz(T) - 7;
  const u128 S = (T << n) >> 1;  // leading one at bit 119
  // 9. lsb bit 7, guard bit 6, sticky bits 5-0; finishing stage.
  const uint64_t lo = static_cast<uint64_t>(S);
  return zrfp::finish_qad(sign, ex - n + 1, S >> 7, (lo >> 6) & 1, (lo & 63) != 0, mode, result_high, result_low);
}
