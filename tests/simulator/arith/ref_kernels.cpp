// The frozen kernels of ref/ref_kernels.h over the frozen framework copy in
// ref/ (namespace zrref); tables and resolvers come from the library.
#include "ref/ref_kernels.h"

#include "ref/ref_kernels_internal.h"

namespace zrref {

using u128 = unsigned __int128;

exe_except_t faddbl(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode) {
  return add_kernel<Dbl>(a, b, result, mode);
}

exe_except_t fmadbl(uint64_t a, uint64_t b, uint64_t c, uint64_t* result, uint64_t mode) {
  constexpr uint64_t F = 0xfffffffffffffULL;
  const uint64_t ea = (a >> 52) & 0x7ff, eb = (b >> 52) & 0x7ff, ec = (c >> 52) & 0x7ff;
  // Unsigned wrap-around folds two tests into one: exponent 0 becomes a huge number and 2047
  // becomes 2046, so zeros, denormals, infinities and NaNs all leave for the special path.
  if (__builtin_expect(ea - 1 >= 2046 || eb - 1 >= 2046 || ec - 1 >= 2046, 0))
    return fma_special<Dbl, zr_inst_arith_fmpdbl>(a, b, c, result, mode);
  const uint64_t ps = (a ^ b) >> 63, cs = c >> 63;
  // A product's biased exponent is ea + eb - 1023; with the working offset 15360 that gives the
  // constant 14337. The smallest sum, 2, still yields a positive 14339.
  int32_t pe = static_cast<int32_t>(ea + eb) + 14337;
  u128 P = static_cast<u128>((a & F) | (1ULL << 52)) * ((b & F) | (1ULL << 52));
  // Two 53-bit significands multiply to 105 or 106 bits, so t is 0 or 1. The shift by 8 - t puts
  // the leading one at bit 112 in both cases, where C has its own.
  const unsigned t = static_cast<unsigned>(P >> 105);
  P <<= 8 - t;
  pe += static_cast<int32_t>(t);
  const u128 C = static_cast<u128>((c & F) | (1ULL << 52)) << 60;
  const int32_t ce = static_cast<int32_t>(ec) + 15360;
  // Exact cancellation leaves no leading one to normalise, so the zero and its sign by mode are
  // settled before the addition.
  if (__builtin_expect(ps != cs && pe == ce && P == C, 0)) {
    *result = zero_by_mode(mode);
    return 0;
  }
  uint64_t sign;
  int32_t e;
  u128 S = add_core<u128, 113>(ps, pe, P, cs, ce, C, &sign, &e);
  const uint64_t hi = static_cast<uint64_t>(S >> 64);
  // The 53 result bits occupy bits 119-67 of S; bit 66, which is bit 2 of hi, is the guard, and
  // everything lower is sticky.
  const uint64_t guard = (hi >> 2) & 1;
  const uint64_t sticky = ((hi & 3) | static_cast<uint64_t>(S)) != 0;
  return finish<53, 2046, 0>(sign, e - 15360, static_cast<uint64_t>(S >> 67), guard, sticky, mode, result);
}

exe_except_t fadsgl(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode) {
  return add_kernel<Sgl>(a, b, result, mode);
}

exe_except_t fmasgl(uint64_t a, uint64_t b, uint64_t c, uint64_t* result, uint64_t mode) {
  const uint64_t ea = (a >> 55) & 0xff, eb = (b >> 55) & 0xff, ec = (c >> 55) & 0xff;
  if (__builtin_expect(ea - 1 >= 254 || eb - 1 >= 254 || ec - 1 >= 254, 0))
    return fma_special<Sgl, zr_inst_arith_fmpsgl>(a, b, c, result, mode);
  const uint64_t ps = (a ^ b) >> 63, cs = c >> 63;
  // The single version of the same scheme: 896 is the working offset and 896 - 127 = 769.
  int32_t pe = static_cast<int32_t>(ea + eb) + 769;
  uint64_t P = (((a >> 32) & 0x7fffff) | (1ULL << 23)) * (((b >> 32) & 0x7fffff) | (1ULL << 23));
  const unsigned t = static_cast<unsigned>(P >> 47);
  // The 47- or 48-bit product is aligned so its leading one lands on bit 52, the place of the
  // hidden one of C after its shift by 29.
  P <<= 6 - t;
  pe += static_cast<int32_t>(t);
  const uint64_t C = (((c >> 32) & 0x7fffff) | (1ULL << 23)) << 29;
  const int32_t ce = static_cast<int32_t>(ec) + 896;
  if (__builtin_expect(ps != cs && pe == ce && P == C, 0)) {
    *result = zero_by_mode(mode);
    return 0;
  }
  uint64_t sign;
  int32_t e;
  uint64_t S = add_core<uint64_t, 53>(ps, pe, P, cs, ce, C, &sign, &e);
  // Bits 59-36 hold the 24-bit significand, so the guard sits at bit 35.
  const uint64_t guard = (S >> 35) & 1;
  const uint64_t sticky = (S & ((1ULL << 35) - 1)) != 0;
  return finish<24, 254, 32>(sign, e - 896, S >> 36, guard, sticky, mode, result);
}

exe_except_t fcpsgl(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode) {
  return compare_kernel<Sgl, fadsgl>(a, b, result, mode);
}

exe_except_t fcmsgl(uint64_t a, uint64_t b, uint64_t* result, uint64_t min, uint64_t mode) {
  return maxmin_kernel<Sgl, fadsgl>(a, b, result, min, mode);
}

exe_except_t fsqrtdbl(uint64_t a, uint64_t* result, uint64_t mode) { return sqrt_kernel<Dbl>(a, result, mode); }

exe_except_t fdvsgl(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode) {
  return div_kernel<Sgl>(a, b, result, mode);
}

exe_except_t fsqrtsgl(uint64_t a, uint64_t* result, uint64_t mode) { return sqrt_kernel<Sgl>(a, result, mode); }

exe_except_t fcpdbl(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode) {
  return compare_kernel<Dbl, faddbl>(a, b, result, mode);
}

exe_except_t fcmdbl(uint64_t a, uint64_t b, uint64_t* result, uint64_t min, uint64_t mode) {
  return maxmin_kernel<Dbl, faddbl>(a, b, result, min, mode);
}

namespace {
constexpr uint64_t FH = 0xffffffffffffULL;

exe_except_t faq_special(uint64_t a_high, uint64_t a_low, uint64_t b_high, uint64_t b_low, uint64_t* result_high,
                         uint64_t* result_low, uint64_t mode) {
  // The table has ten operand classes per side, a choosing the row and b the column.
  const int act = zr_table_add[classify_qad(a_high, a_low) * 10 + classify_qad(b_high, b_low)];
  uint64_t s = 0, e = 0;
  data16b_t f{0, 0};
  const exe_except_t x = chk_arithexception_quad(act, mode, 32766, a_high >> 63, (a_high >> 48) & 0x7fff,
                                                 data16b_t{a_high & FH, a_low}, b_high >> 63,
                                                 (b_high >> 48) & 0x7fff, data16b_t{b_high & FH, b_low}, &s, &e, &f);
  *result_high = QadHigh::pack(s, e, f.hi);
  *result_low = f.lo;
  return x;
}
}  // namespace

exe_except_t faq(uint64_t a_high, uint64_t a_low, uint64_t b_high, uint64_t b_low, uint64_t* result_high,
                 uint64_t* result_low, uint64_t mode) {
  const uint64_t ea = (a_high >> 48) & 0x7fff, eb = (b_high >> 48) & 0x7fff;
  const uint64_t sa = a_high >> 63, sb = b_high >> 63;
  if (__builtin_expect(ea - 1 >= 32766 || eb - 1 >= 32766, 0))
    return faq_special(a_high, a_low, b_high, b_low, result_high, result_low, mode);
  const uint64_t fha = a_high & FH, fhb = b_high & FH;
  if (__builtin_expect(sa != sb && ea == eb && fha == fhb && a_low == b_low, 0)) {
    *result_high = zero_by_mode(mode);
    *result_low = 0;
    return 0;
  }
  // 113-bit significands with the hidden one at bit 112, the same alignment that fmadbl builds,
  // which is why both use the same add_core instance.
  const u128 ma = (static_cast<u128>(fha | (1ULL << 48)) << 64) | a_low;
  const u128 mb = (static_cast<u128>(fhb | (1ULL << 48)) << 64) | b_low;
  uint64_t sign;
  int32_t e;
  u128 S = add_core<u128, 113>(sa, static_cast<int32_t>(ea), ma, sb, static_cast<int32_t>(eb), mb, &sign, &e);
  const uint64_t lo = static_cast<uint64_t>(S);
  const uint64_t guard = (lo >> 6) & 1, sticky = (lo & 63) != 0;
  return finish_qad(sign, e, S >> 7, guard, sticky, mode, result_high, result_low);
}

exe_except_t fcq(uint64_t a_high, uint64_t a_low, uint64_t b_high, uint64_t b_low, uint64_t* result,
                 uint64_t mode) {
  const int ca = classify_qad(a_high, a_low), cb = classify_qad(b_high, b_low);
  if (is_nan_class(ca) || is_nan_class(cb)) {
    *result = Dbl::DNAN;
    return zrexc::INVALID;
  }
  if (is_inf_class(ca) || is_inf_class(cb)) {
    *result = inf_order(ca, cb, mode, Dbl::PINF);
    return 0;
  }
  uint64_t dh = 0, dl = 0;
  // Flipping the sign of b turns the addition into a - b; NaNs and infinities are gone by now, so
  // only finite operands reach it.
  exe_except_t x = faq(a_high, a_low, b_high ^ SIGN, b_low, &dh, &dl, mode);
  const uint64_t sign = dh & SIGN;
  // A zero image alone does not prove equality, since a flushed tiny difference looks the same;
  // the underflow bit tells them apart. Every other difference is reduced to an infinity of its
  // sign, and the exception bits of the subtraction are dropped.
  if ((x & zrexc::FP_UNDERFLOW) == 0 && (dh & ~SIGN) == 0 && dl == 0)
    *result = sign;
  else
    *result = sign | Dbl::PINF;
  return 0;
}

}  // namespace zrref
