// Single-precision add: a + b on bits 63-32.  Subtraction inverts bit 63 of b.
#include "zr_arith.h"
#include "zr_inst_arith_internal.h"

exe_except_t zr_inst_arith_fadsgl(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode) {
  constexpr uint64_t F = 0x7fffff, H = 1ULL << 23;
  a >>= 32;  // the single image; bits 31-0 are ignored
  b >>= 32;
  const uint64_t ea = (a >> 23) & 0xff, eb = (b >> 23) & 0xff;
  // 1. Special operands: only a pair of normals has action 0 in the ADD table.
  if (__builtin_expect(ea - 1 >= 254 || eb - 1 >= 254, 0))
    return zrfp::special_sgl(zr_table_add, a << 32, b << 32, result, mode);
  // 2. Exact cancellation.
  if (__builtin_expect((a ^ b) == 0x80000000ULL, 0)) {
    *result = zrfp::zero_by_mode(mode);
    return 0;
  }
  // 3.-8. As the double add (see zrfp::add53) with the single parameters:
  // 7 extra bits, alignment limit 31, leading one found among bits 31-0.
  const bool sw = (b & 0x7fffffff) > (a & 0x7fffffff);
  const uint64_t x = sw ? b : a, y = sw ? a : b;
  const uint32_t ex = static_cast<uint32_t>(x >> 23) & 0xff, ey = static_cast<uint32_t>(y >> 23) & 0xff;
  const uint64_t mx = (x & F) | H, my = (y & F) | H;
  const uint32_t d = ex - ey;
  const uint32_t dd = d < 63 ? d : 63;
  const uint64_t sticky = (my & (((1ULL << dd) - 1) >> 2)) != 0;  // k = min(d - 2, 63) lowest bits
  uint64_t B = (my << 7) >> (d < 31 ? d : 31);
  B = (B & ~16ULL) | (sticky << 4);
  const uint64_t sub = ((a ^ b) >> 31) & 1;
  B = (B ^ (0 - sub)) + sub;
  uint64_t S = (mx << 7) + B;
  const int n = __builtin_clzll(S) - 32;  // scan bits 31-0
  const int32_t e = static_cast<int32_t>(ex) - n + 1;
  S = (S << n) >> 1;  // leading one at bit 30
  // 9. lsb bit 7, guard bit 6, sticky bits 5-0; shift by 7; finishing stage.
  return zrfp::finish<24, 254, 32>((x >> 31) & 1, e, S >> 7, (S >> 6) & 1, (S & 63) != 0, mode, result);
}
