// Quadruple-precision multiply: a * b.
#include "zr_arith.h"
#include "zr_inst_arith_internal.h"

using zrfp::u128;

namespace {
constexpr uint64_t FH = 0xffffffffffffULL;

[[gnu::noinline, gnu::cold]] exe_except_t special(uint64_t a_high, uint64_t a_low, uint64_t b_high, uint64_t b_low,
                                                  uint64_t* result_high, uint64_t* result_low) {
  const int act = zr_table_mul[zrfp::classify_qad(a_high, a_low) * 10 + zrfp::classify_qad(b_high, b_low)];
  uint64_t s = 0, e = 0;
  data16b_t f{0, 0};
  const exe_except_t x = chk_arithexception_fmq(act, 32766, &s, &e, &f);
  *result_high = zrfp::QadHigh::pack(s, e, f.hi);
  *result_low = f.lo;
  return x;
}
}  // namespace

exe_except_t zr_inst_arith_fmq(uint64_t a_high, uint64_t a_low, uint64_t b_high, uint64_t b_low,
                               uint64_t* result_high, uint64_t* result_low, uint64_t mode) {
  const uint64_t ea = (a_high >> 48) & 0x7fff, eb = (b_high >> 48) & 0x7fff;
  // 1. Special operands (MUL table, reduced resolver).
  if (__builtin_expect(ea - 1 >= 32766 || eb - 1 >= 32766, 0))
    return special(a_high, a_low, b_high, b_low, result_high, result_low);
  // 2.-5. Sign, exponent, exact 226-bit product, guard and sticky.
  const uint64_t sign = (a_high ^ b_high) >> 63;
  int32_t e = static_cast<int32_t>(ea + eb) - 16383;
  const u128 ma = (static_cast<u128>((a_high & FH) | (1ULL << 48)) << 64) | a_low;
  const u128 mb = (static_cast<u128>((b_high & FH) | (1ULL << 48)) << 64) | b_low;
  u128 top, bottom;  // product bits 255-128 and 127-0, in [2^224, 2^226)
  zrfp::mul113(ma, mb, &top, &bottom);
  // Product bit 225 (bit 97 of the top half) set: sticky of bits 111-0, shift right by 1,
  // exponent + 1; otherwise sticky of bits 110-0.  Guard bit 111, then shift right by 112.
  const unsigned t = static_cast<unsigned>(top >> 97) & 1;
  const uint64_t sticky = (bottom & ((static_cast<u128>(1) << (111 + t)) - 1)) != 0;
  const uint64_t guard = static_cast<uint64_t>(bottom >> (111 + t)) & 1;
  const u128 sig = (top << (16 - t)) | (bottom >> (112 + t));
  e += static_cast<int32_t>(t);
  return zrfp::finish_qad(sign, e, sig, guard, sticky, mode, result_high, result_low);
}
