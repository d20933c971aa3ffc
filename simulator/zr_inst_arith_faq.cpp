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
  const uint64_t sa = a_high >> 63, sb = b_high >> 63;
  // 1. Special operands: only a pair of normals has action 0 in the ADD table.
  if (__builtin_expect(ea - 1 >= 32766 || eb - 1 >= 32766, 0))
    return special(a_high, a_low, b_high, b_low, result_high, result_low, mode);
  const uint64_t fha = a_high & FH, fhb = b_high & FH;
  // 2. Exact cancellation.
  if (__builtin_expect(sa != sb && ea == eb && fha == fhb && a_low == b_low, 0)) {
    *result_high = zrfp::zero_by_mode(mode);
    *result_low = 0;
    return 0;
  }
  const u128 ma = (static_cast<u128>(fha | (1ULL << 48)) << 64) | a_low;
  const u128 mb = (static_cast<u128>(fhb | (1ULL << 48)) << 64) | b_low;
  // 3.-8. Align, add, normalise (leading one at bit 119 = hi bit 55).
  uint64_t sign;
  int32_t e;
  u128 S = zrfp::add_core<u128, 113>(sa, static_cast<int32_t>(ea), ma, sb, static_cast<int32_t>(eb), mb, &sign, &e);
  // 9. lsb lo bit 7, guard lo bit 6, sticky lo bits 5-0; shift by 7; finishing stage.
  const uint64_t lo = static_cast<uint64_t>(S);
  const uint64_t guard = (lo >> 6) & 1, sticky = (lo & 63) != 0;
  return zrfp::finish_qad(sign, e, S >> 7, guard, sticky, mode, result_high, result_low);
}
