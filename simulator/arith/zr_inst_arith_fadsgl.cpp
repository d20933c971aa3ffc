// Single-precision add: a + b on bits 63-32.  Subtraction inverts bit 63 of b.
#include "zr_arith.h"
#include "zr_inst_arith_host_internal.h"
#include "zr_inst_arith_kernels_internal.h"

namespace {
// Adds singles, either one pair in the upper halves of the words or two independent pairs per
// word. The scalar entry passes the mode to the host routine at run time, while the array forms
// choose a template version by mode. soft works on bits 63-32, so a low-half operand is shifted up
// before the call and its sum shifted down after it. Exceptions are reported per half, or as one
// OR over all halves of all words.
[[gnu::noinline]] exe_except_t soft(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode) {
  return zrfp::add_kernel<zrfp::Sgl>(a, b, result, mode);
}
#if ZR_HOST_FP
ZR_HOST_TARGET exe_except_t host(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode) {
  exe_except_t x;
  // x counts only after a true return; on false, soft supplies the result and the exception word.
  if (__builtin_expect(zrfp::host::add_mode<zrfp::host::SglLane>(a, b, result, &x, mode), 1)) return x;
  return soft(a, b, result, mode);
}

template <int R>
ZR_HOST_TARGET void host_pairs_n(const uint64_t* a, const uint64_t* b, uint64_t* result, exe_except_t* except_high,
                                 exe_except_t* except_low, int n, uint64_t mode) {
  zrfp::host::EachLane sink{except_high, except_low};
  zrfp::host::add_pairs_n<R>(a, b, result, sink, n, [&](int i, bool upper) {
    uint64_t r = 0;
    if (upper) {
      except_high[i] = soft(a[i], b[i], &r, mode);
      // Only the upper half is replaced, since the low half belongs to another sum and may already
      // hold its result.
      result[i] = (result[i] & 0xffffffffULL) | (r & ~0xffffffffULL);
    } else {
      // The low single moves to bits 63-32: from 0x3F80000040000000 the operand becomes
      // 0x4000000000000000, with zeros below.
      except_low[i] = soft(a[i] << 32, b[i] << 32, &r, mode);
      result[i] = (result[i] & ~0xffffffffULL) | (r >> 32);
    }
  });
}
template <int R>
ZR_HOST_TARGET exe_except_t host_pairs_any_n(const uint64_t* a, const uint64_t* b, uint64_t* result, int n,
                                             uint64_t mode) {
  zrfp::host::AnyLane sink;
  zrfp::host::add_pairs_n<R>(a, b, result, sink, n, [&](int i, bool upper) {
    uint64_t r = 0;
    if (upper) {
      // Both halves add to the same word, so the caller cannot tell which element raised a bit.
      sink.any |= soft(a[i], b[i], &r, mode);
      result[i] = (result[i] & 0xffffffffULL) | (r & ~0xffffffffULL);
    } else {
      sink.any |= soft(a[i] << 32, b[i] << 32, &r, mode);
      result[i] = (result[i] & ~0xffffffffULL) | (r >> 32);
    }
  });
  return sink.value();
}
#endif
}  // namespace

exe_except_t zr_inst_arith_fadsgl(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode) {
#if ZR_HOST_FP
  if (zrfp::host::available()) return host(a, b, result, mode);
#endif
  return soft(a, b, result, mode);
}

void zr_inst_arith_fadsgl_pairs_n(const uint64_t* a, const uint64_t* b, uint64_t* result, exe_except_t* except_high,
                                  exe_except_t* except_low, int n, uint64_t mode) {
#if ZR_HOST_FP
  // Mode 4 would fall into the default and run as RZ, so it goes to the loop below, where the
  // scalar function receives it.
  if (zrfp::host::available() && mode != 4) {
    switch (mode) {
      case 3: return host_pairs_n<zrfp::host::RN>(a, b, result, except_high, except_low, n, mode);
      case 1: return host_pairs_n<zrfp::host::RU>(a, b, result, except_high, except_low, n, mode);
      case 2: return host_pairs_n<zrfp::host::RD>(a, b, result, except_high, except_low, n, mode);
      default: return host_pairs_n<zrfp::host::RZ>(a, b, result, except_high, except_low, n, mode);
    }
  }
#endif
  for (int i = 0; i < n; ++i) {
    uint64_t h = 0, l = 0;
    except_high[i] = zr_inst_arith_fadsgl(a[i], b[i], &h, mode);
    except_low[i] = zr_inst_arith_fadsgl(a[i] << 32, b[i] << 32, &l, mode);
    // The low bits of h are masked off and l moves down, so neither sum disturbs the other.
    result[i] = (h & ~0xffffffffULL) | (l >> 32);
  }
}

exe_except_t zr_inst_arith_fadsgl_pairs_any_n(const uint64_t* a, const uint64_t* b, uint64_t* result, int n,
                                              uint64_t mode) {
#if ZR_HOST_FP
  if (zrfp::host::available() && mode != 4) {
    switch (mode) {
      case 3: return host_pairs_any_n<zrfp::host::RN>(a, b, result, n, mode);
      case 1: return host_pairs_any_n<zrfp::host::RU>(a, b, result, n, mode);
      case 2: return host_pairs_any_n<zrfp::host::RD>(a, b, result, n, mode);
      default: return host_pairs_any_n<zrfp::host::RZ>(a, b, result, n, mode);
    }
  }
#endif
  // Starts clear, so with n = 0 the answer is no exception.
  exe_except_t any = 0;
  for (int i = 0; i < n; ++i) {
    uint64_t h = 0, l = 0;
    any |= zr_inst_arith_fadsgl(a[i], b[i], &h, mode);
    any |= zr_inst_arith_fadsgl(a[i] << 32, b[i] << 32, &l, mode);
    result[i] = (h & ~0xffffffffULL) | (l >> 32);
  }
  return any;
}
