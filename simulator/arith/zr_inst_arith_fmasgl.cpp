// Single-precision fused multiply-add: a * b + c rounded once,
// on bits 63-32.  The exact product and the addend become 53-bit
// significands with a double-like exponent and are added as the double add does.
#include "zr_arith.h"
#include "zr_inst_arith_host_internal.h"
#include "zr_inst_arith_kernels_internal.h"

namespace {
[[gnu::noinline]] exe_except_t soft(uint64_t a, uint64_t b, uint64_t c, uint64_t* result, uint64_t mode) {
  // The exponent field is bits 62-55. In the test below, subtracting 1 wraps a zero field to the
  // largest unsigned value and turns 255 into 254, so one comparison catches both ends.
  const uint64_t ea = (a >> 55) & 0xff, eb = (b >> 55) & 0xff, ec = (c >> 55) & 0xff;
  // Steps 1-4: any operand not normal.
  if (__builtin_expect(ea - 1 >= 254 || eb - 1 >= 254 || ec - 1 >= 254, 0))
    return zrfp::fma_special<zrfp::Sgl, zr_inst_arith_fmpsgl>(a, b, c, result, mode);
  // 5. Product (leading one at bit 52) and addend (significand << 29) with
  // double-like exponents, added as the double add does, rounded once at 24 bits.
  const uint64_t ps = (a ^ b) >> 63, cs = c >> 63;
  // Rebias from two biases of 127 to one of 1023: 1023 - 254 = 769.
  int32_t pe = static_cast<int32_t>(ea + eb) + 769;
  uint64_t P = (((a >> 32) & 0x7fffff) | (1ULL << 23)) * (((b >> 32) & 0x7fffff) | (1ULL << 23));
  // The product of two 24-bit significands has its leading one at bit 46 or 47. For 1.5 * 1.5 bit
  // 47 is set, so t = 1, the shift is 5 and pe = 127 + 127 + 769 + 1 = 1024, which stands for
  // 1.125 * 2.
  const unsigned t = static_cast<unsigned>(P >> 47);  // product bit 47: shift by 5 and exponent + 1, else by 6
  P <<= 6 - t;
  pe += static_cast<int32_t>(t);
  const uint64_t C = (((c >> 32) & 0x7fffff) | (1ULL << 23)) << 29;
  // One bias of 127 becomes 1023, hence 896.
  const int32_t ce = static_cast<int32_t>(ec) + 896;
  // Both significands have their leading one at bit 52, so equal magnitudes always match in
  // exponent and bits. For 1 * 1 - 1 both sides are 2^52 with exponent 1023. A zero sum has no
  // leading one to normalise, so it must leave before add_core, and its sign comes from the mode.
  if (__builtin_expect(ps != cs && pe == ce && P == C, 0)) {  // exact cancellation
    *result = zrfp::zero_by_mode(mode);
    return 0;
  }
  uint64_t sign;
  int32_t e;
  uint64_t S = zrfp::add_core<uint64_t, 53>(ps, pe, P, cs, ce, C, &sign, &e);
  // Leading one at bit 59: lsb bit 36, guard bit 35, sticky bits 34-0.
  const uint64_t guard = (S >> 35) & 1;
  const uint64_t sticky = (S & ((1ULL << 35) - 1)) != 0;
  // Subtracting 896 restores the single bias. The exponent may lie outside 1..254 here, since pe -
  // 896 alone spans -125 to 382, so range handling is left to finish.
  return zrfp::finish<24, 254, 32>(sign, e - 896, S >> 36, guard, sticky, mode, result);
}

#if ZR_HOST_FP
ZR_HOST_TARGET exe_except_t host(uint64_t a, uint64_t b, uint64_t c, uint64_t* result, uint64_t mode) {
  exe_except_t x;
  // x is read only when fma_mode returns true; otherwise soft computes the result afresh.
  if (__builtin_expect(zrfp::host::fma_mode<zrfp::host::SglLane>(a, b, c, result, &x, mode), 1)) return x;
  return soft(a, b, c, result, mode);
}

// R fixes the rounding of the host lanes while mode steers the soft fallback, so callers must pass
// a matching pair.
template <int R>
ZR_HOST_TARGET void host_pairs_n(const uint64_t* a, const uint64_t* b, const uint64_t* c, uint64_t* result,
                                 exe_except_t* except_high, exe_except_t* except_low, int n, uint64_t mode) {
  zrfp::host::EachLane sink{except_high, except_low};
  zrfp::host::fma_pairs_n<R>(a, b, c, result, sink, n, [&](int i, bool upper) {
    uint64_t r = 0;
    if (upper) {
      except_high[i] = soft(a[i], b[i], c[i], &r, mode);
      // Only this lane's half is replaced, so the other lane's result survives.
      result[i] = (result[i] & 0xffffffffULL) | (r & ~0xffffffffULL);
    } else {
      // soft works on bits 63-32, so the low lane is shifted up going in and its result shifted
      // down coming out.
      except_low[i] = soft(a[i] << 32, b[i] << 32, c[i] << 32, &r, mode);
      result[i] = (result[i] & ~0xffffffffULL) | (r >> 32);
    }
  });
}
template <int R>
ZR_HOST_TARGET exe_except_t host_pairs_any_n(const uint64_t* a, const uint64_t* b, const uint64_t* c,
                                             uint64_t* result, int n, uint64_t mode) {
  zrfp::host::AnyLane sink;
  zrfp::host::fma_pairs_n<R>(a, b, c, result, sink, n, [&](int i, bool upper) {
    uint64_t r = 0;
    if (upper) {
      sink.any |= soft(a[i], b[i], c[i], &r, mode);
      result[i] = (result[i] & 0xffffffffULL) | (r & ~0xffffffffULL);
    } else {
      sink.any |= soft(a[i] << 32, b[i] << 32, c[i] << 32, &r, mode);
      result[i] = (result[i] & ~0xffffffffULL) | (r >> 32);
    }
  });
  // Read after the loop, because the fallback also ORs its exceptions into the sink.
  return sink.value();
}
#endif
}  // namespace

exe_except_t zr_inst_arith_fmasgl(uint64_t a, uint64_t b, uint64_t c, uint64_t* result, uint64_t mode) {
#if ZR_HOST_FP
  // Mode 4 goes to soft on every machine.
  if (zrfp::host::available() && mode != 4) return host(a, b, c, result, mode);
#endif
  return soft(a, b, c, result, mode);
}

void zr_inst_arith_fmasgl_pairs_n(const uint64_t* a, const uint64_t* b, const uint64_t* c, uint64_t* result,
                                  exe_except_t* except_high, exe_except_t* except_low, int n, uint64_t mode) {
#if ZR_HOST_FP
  if (zrfp::host::available() && mode != 4) {
    switch (mode) {
      case 3: return host_pairs_n<zrfp::host::RN>(a, b, c, result, except_high, except_low, n, mode);
      case 1: return host_pairs_n<zrfp::host::RU>(a, b, c, result, except_high, except_low, n, mode);
      case 2: return host_pairs_n<zrfp::host::RD>(a, b, c, result, except_high, except_low, n, mode);
      default: return host_pairs_n<zrfp::host::RZ>(a, b, c, result, except_high, except_low, n, mode);
    }
  }
#endif
  // Also the path for mode 4 when the host is available. A count of zero or less writes nothing.
  for (int i = 0; i < n; ++i) {
    uint64_t h = 0, l = 0;
    except_high[i] = zr_inst_arith_fmasgl(a[i], b[i], c[i], &h, mode);
    except_low[i] = zr_inst_arith_fmasgl(a[i] << 32, b[i] << 32, c[i] << 32, &l, mode);
    result[i] = (h & ~0xffffffffULL) | (l >> 32);
  }
}

exe_except_t zr_inst_arith_fmasgl_pairs_any_n(const uint64_t* a, const uint64_t* b, const uint64_t* c,
                                              uint64_t* result, int n, uint64_t mode) {
#if ZR_HOST_FP
  if (zrfp::host::available() && mode != 4) {
    switch (mode) {
      case 3: return host_pairs_any_n<zrfp::host::RN>(a, b, c, result, n, mode);
      case 1: return host_pairs_any_n<zrfp::host::RU>(a, b, c, result, n, mode);
      case 2: return host_pairs_any_n<zrfp::host::RD>(a, b, c, result, n, mode);
      default: return host_pairs_any_n<zrfp::host::RZ>(a, b, c, result, n, mode);
    }
  }
#endif
  // Exceptions of both lanes merge here, so the caller cannot tell which element raised one; with
  // no elements the value is 0.
  exe_except_t any = 0;
  for (int i = 0; i < n; ++i) {
    uint64_t h = 0, l = 0;
    any |= zr_inst_arith_fmasgl(a[i], b[i], c[i], &h, mode);
    any |= zr_inst_arith_fmasgl(a[i] << 32, b[i] << 32, c[i] << 32, &l, mode);
    result[i] = (h & ~0xffffffffULL) | (l >> 32);
  }
  return any;
}
