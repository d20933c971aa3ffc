// Single-precision square root on bits 63-32, rounded once.
#include "zr_arith_conv.h"
#include "zr_inst_arith_conv_internal.h"

// Takes an integer root of the significand, halves the exponent and rounds here, without finish: r
// stays within 64 to 190, so overflow and underflow can't occur.
exe_except_t zr_inst_arith_fsqrtsgl(uint64_t a, uint64_t* result, uint64_t mode) {
  uint64_t e = (a >> 55) & 0xff;
  if (__builtin_expect(e - 1 >= 254 || (a >> 63), 0)) {
    switch (zrfp::classify_sgl(a)) {
      case zrcls::QNAN: *result = zrfp::SGL_DNAN; return 0;
      case zrcls::PINF: *result = 0x7f80000000000000ULL; return 0;
      case zrcls::PZERO: case zrcls::PDENORM: *result = 0; return 0;
      case zrcls::MZERO: case zrcls::MDENORM: *result = zrfp::SIGN; return 0;
      default: *result = zrfp::SGL_DNAN; return zrfp::X_INV;  // sNaN, -inf, -normal
    }
  }
  uint64_t m = ((a >> 32) & 0x7fffff) | (1ULL << 23);
  // Makes e - 127 even so it halves exactly: for 2.0, e goes from 128 to 127 and m doubles.
  if ((e & 1) == 0) {
    e -= 1;
    m <<= 1;
  }
  uint64_t r = (e + 127) / 2;
  // The 29-bit root of the recurrence (1 + 7 hexadecimal digits) and its remainder.
  uint64_t rem;
  uint64_t q = zrcv::sqrt_m33(m, &rem);
  // The root's top 24 bits are kept, bit 4 is the guard, and the rest joins the remainder in
  // sticky.
  const uint64_t sticky = (rem != 0) | ((q & 15) != 0), guard = (q >> 4) & 1;
  q = (q >> 5) + zrfp::round_inc(0, q >> 5, guard, sticky, mode);
  if (q >> 24) {
    q >>= 1;
    r += 1;
  }
  *result = (r << 55) | ((q & 0x7fffff) << 32);
  return (guard | sticky) ? zrfp::X_INX : 0;
}
