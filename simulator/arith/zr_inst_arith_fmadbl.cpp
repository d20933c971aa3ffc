// Double-precision fused multiply-add: a * b + c rounded once.
// The exact product and the addend become 113-bit significands with a
// quadruple-like exponent and are added as the quadruple add does.
#include "zr_arith.h"
#include "zr_inst_arith_host_internal.h"
#include "zr_inst_arith_kernels_internal.h"

using zrfp::u128;

namespace {
[[gnu::noinline]] exe_except_t soft(uint64_t a, uint64_t b, uint64_t c, uint64_t* result, uint64_t mode) {
  constexpr uint64_t F = 0xfffffffffffffULL;
  const uint64_t ea = (a >> 52) & 0x7ff, eb = (b >> 52) & 0x7ff, ec = (c >> 52) & 0x7ff;
  // Steps 1-4: any operand not normal.
  if (__builtin_expect(ea - 1 >= 2046 || eb - 1 >= 2046 || ec - 1 >= 2046, 0))
    return zrfp::fma_special<zrfp::Dbl, zr_inst_arith_fmpdbl>(a, b, c, result, mode);

  // 5.1 Exact product, leading one at bit 112 (hi bit 48), widened exponent.
  const uint64_t ps = (a ^ b) >> 63, cs = c >> 63;
  int32_t pe = static_cast<int32_t>(ea + eb) + 14337;
  u128 P = static_cast<u128>((a & F) | (1ULL << 52)) * ((b & F) | (1ULL << 52));
  const unsigned t = static_cast<unsigned>(P >> 105);  // product bit 105: shift by 7 and exponent + 1, else by 8
  P <<= 8 - t;
  pe += static_cast<int32_t>(t);
  // 5.2 Addend m * 2^60, leading one at bit 112.
  const u128 C = static_cast<u128>((c & F) | (1ULL << 52)) << 60;
  const int32_t ce = static_cast<int32_t>(ec) + 15360;
  // 5.3 Exact cancellation.
  if (__builtin_expect(ps != cs && pe == ce && P == C, 0)) {
    *result = zrfp::zero_by_mode(mode);
    return 0;
  }
  // 5.4-5.8 Align (limit 120, sticky window 127), add, normalise: the quadruple add.
  uint64_t sign;
  int32_t e;
  u128 S = zrfp::add_core<u128, 113>(ps, pe, P, cs, ce, C, &sign, &e);
  // 5.9-5.11 Leading one at bit 119: lsb bit 67, guard bit 66, sticky bits 65-0;
  // shift by 67, round at 53 bits, carry at bit 53, back to the double bias, finish.
  const uint64_t hi = static_cast<uint64_t>(S >> 64);
  const uint64_t guard = (hi >> 2) & 1;
  const uint64_t sticky = ((hi & 3) | static_cast<uint64_t>(S)) != 0;
  return zrfp::finish<53, 2046, 0>(sign, e - 15360, static_cast<uint64_t>(S >> 67), guard, sticky, mode,
                                   result);
}

#if ZR_HOST_FP
ZR_HOST_TARGET exe_except_t host(uint64_t a, uint64_t b, uint64_t c, uint64_t* result, uint64_t mode) {
  exe_except_t x;
  if (__builtin_expect(zrfp::host::fma_mode<zrfp::host::DblLane>(a, b, c, result, &x, mode), 1)) return x;
  return soft(a, b, c, result, mode);
}

template <int R>
ZR_HOST_TARGET void host_n(const uint64_t* a, const uint64_t* b, const uint64_t* c, uint64_t* result,
                           exe_except_t* except, int n, uint64_t mode) {
  zrfp::host::EachExcept sink{except};
  zrfp::host::fma_n<R>(a, b, c, result, sink, n,
                       [&](int i) { except[i] = soft(a[i], b[i], c[i], &result[i], mode); });
}
template <int R>
ZR_HOST_TARGET exe_except_t host_any_n(const uint64_t* a, const uint64_t* b, const uint64_t* c, uint64_t* result,
                                       int n, uint64_t mode) {
  zrfp::host::AnyExcept sink;
  zrfp::host::fma_n<R>(a, b, c, result, sink, n,
                       [&](int i) { sink.any |= soft(a[i], b[i], c[i], &result[i], mode); });
  return sink.value();
}
#endif
}  // namespace

exe_except_t zr_inst_arith_fmadbl(uint64_t a, uint64_t b, uint64_t c, uint64_t* result, uint64_t mode) {
#if ZR_HOST_FP
  if (zrfp::host::available() && mode != 4) return host(a, b, c, result, mode);
#endif
  return soft(a, b, c, result, mode);
}

void zr_inst_arith_fmadbl_n(const uint64_t* a, const uint64_t* b, const uint64_t* c, uint64_t* result,
                            exe_except_t* except, int n, uint64_t mode) {
#if ZR_HOST_FP
  if (zrfp::host::available() && mode != 4) {
    switch (mode) {
      case 3: return host_n<zrfp::host::RN>(a, b, c, result, except, n, mode);
      case 1: return host_n<zrfp::host::RU>(a, b, c, result, except, n, mode);
      case 2: return host_n<zrfp::host::RD>(a, b, c, result, except, n, mode);
      default: return host_n<zrfp::host::RZ>(a, b, c, result, except, n, mode);
    }
  }
#endif
  for (int i = 0; i < n; ++i) except[i] = zr_inst_arith_fmadbl(a[i], b[i], c[i], &result[i], mode);
}

exe_except_t zr_inst_arith_fmadbl_any_n(const uint64_t* a, const uint64_t* b, const uint64_t* c, uint64_t* result,
                                        int n, uint64_t mode) {
#if ZR_HOST_FP
  if (zrfp::host::available() && mode != 4) {
    switch (mode) {
      case 3: return host_any_n<zrfp::host::RN>(a, b, c, result, n, mode);
      case 1: return host_any_n<zrfp::host::RU>(a, b, c, result, n, mode);
      case 2: return host_any_n<zrfp::host::RD>(a, b, c, result, n, mode);
      default: return host_any_n<zrfp::host::RZ>(a, b, c, result, n, mode);
    }
  }
#endif
  exe_except_t any = 0;
  for (int i = 0; i < n; ++i) any |= zr_inst_arith_fmadbl(a[i], b[i], c[i], &result[i], mode);
  return any;
}
