// Double-precision add: a + b.  Subtraction inverts bit 63 of b.
#include "zr_arith.h"
#include "zr_inst_arith_internal.h"

exe_except_t zr_inst_arith_faddbl(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode) {
  constexpr uint64_t F = 0xfffffffffffffULL, H = 1ULL << 52;
  const uint64_t ea = (a >> 52) & 0x7ff, eb = (b >> 52) & 0x7ff;
  // 1. Special operands: only a pair of normals has action 0 in the ADD table.
  if (__builtin_expect(ea - 1 >= 2046 || eb - 1 >= 2046, 0))
    return zrfp::special_dbl(zr_table_add, a, b, result, mode);
  // 2. Exact cancellation: signs differ, exponent and fraction fields equal.
  if (__builtin_expect((a ^ b) == zrfp::SIGN, 0)) {
    *result = zrfp::zero_by_mode(mode);
    return 0;
  }
  // 3.-8. Align, add and normalise (zrfp::add53; x is the operand of larger
  // magnitude, whose sign the sum takes).
  const bool sw = (b & ~zrfp::SIGN) > (a & ~zrfp::SIGN);
  const uint64_t x = sw ? b : a, y = sw ? a : b;
  const uint32_t ex = static_cast<uint32_t>(x >> 52) & 0x7ff, ey = static_cast<uint32_t>(y >> 52) & 0x7ff;
  const uint64_t mx = (x & F) | H, my = (y & F) | H;
  const uint32_t d = ex - ey;
  const uint32_t dd = d < 63 ? d : 63;
  const uint64_t sticky = (my & (((1ULL << dd) - 1) >> 2)) != 0;  // k = min(d - 2, 63) lowest bits
  uint64_t B = (my << 7) >> (d < 60 ? d : 60);
  B = (B & ~16ULL) | (sticky << 4);
  const uint64_t sub = (a ^ b) >> 63;
  B = (B ^ (0 - sub)) + sub;  // minus B when the signs differ
  uint64_t S = (mx << 7) + B;
  const int n = __builtin_clzll(S) - 3;  // zero bits above the first one from bit 60
  const int32_t e = static_cast<int32_t>(ex) - n + 1;
  S = (S << n) >> 1;  // leading one at bit 59
  // 9. lsb bit 7, guard bit 6, sticky bits 5-0; shift by 7; finishing stage.
  return zrfp::finish<53, 2046, 0>(x >> 63, e, S >> 7, (S >> 6) & 1, (S & 63) != 0, mode, result);
}
