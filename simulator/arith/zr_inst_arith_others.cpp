// Integer kernels, and the integer-to-float conversions.
#include "zr_arith_conv.h"
#include "zr_arith_int.h"
#include "zr_inst_arith_internal.h"

using zrint::LOW;

// ---------------------------------------------------------------------------
// Integer to floating point.

exe_except_t zr_inst_arith_flt(uint64_t* a, uint64_t* out, uint64_t to_single, uint64_t mode) {
  const uint64_t low = *a & LOW;
  if (to_single) *a = low;
  if (low == 0) {
    *out = 0;
    return 0;
  }
  const uint64_t sign = low >> 31;
  const uint64_t mag = sign ? (0 - low) & LOW : low;  // -2^31 gives 2^31
  const int i = __builtin_clzll(mag) - 32;            // shifts to bring the leading one to bit 31
  if (!to_single) {  // exact: 1 + 31 - i significant bits
    *out = (sign << 63) | (static_cast<uint64_t>(1054 - i) << 52) | (((mag << i) << 21) & 0xfffffffffffffULL);
    return 0;
  }
  const uint64_t m = (mag << i) << 24;  // leading one at bit 55
  const uint64_t guard = (m >> 31) & 1, sticky = (m & 0x7fffffffULL) != 0;
  uint64_t e = static_cast<uint64_t>(158 - i);
  const uint64_t sum = m + (zrfp::round_inc(sign, m >> 32, guard, sticky, mode) << 32);
  if (sum >> 56) e += 1;  // carried: the fraction bits are all zero
  *out = (sign << 63) | (e << 55) | (sum & 0x007fffff00000000ULL);
  return (guard | sticky) ? zrfp::X_INX : 0;
}

exe_except_t zr_inst_arith_fltx(const uint64_t* a, uint64_t* out, uint64_t mode) {
  const uint64_t v = *a;
  if (v == 0) {
    *out = 0;
    return 0;
  }
  const uint64_t sign = v >> 63;
  const uint64_t mag = sign ? 0 - v : v;  // -2^63 gives 2^63
  const int i = __builtin_clzll(mag);
  const uint64_t m = mag << i;  // leading one at bit 63
  const uint64_t guard = (m >> 10) & 1, sticky = (m & 0x3ff) != 0;
  uint64_t e = static_cast<uint64_t>(1086 - i);
  const uint64_t f = (m >> 11) + zrfp::round_inc(sign, m >> 11, guard, sticky, mode);
  if (f >> 53) e += 1;  // carried: the fraction bits are all zero
  *out = (sign << 63) | (e << 52) | (f & 0xfffffffffffffULL);
  return (guard | sticky) ? zrfp::X_INX : 0;
}
