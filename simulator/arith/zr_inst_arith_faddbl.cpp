// Double-precision add: a + b.  Subtraction inverts bit 63 of b.
#include "zr_arith.h"
#include "zr_inst_arith_host_internal.h"
#include "zr_inst_arith_kernels_internal.h"

namespace {
// Adds doubles one at a time or over arrays, taking the host floating-point path when available()
// allows and the integer kernel otherwise. The scalar wrappers try the host routine first and call
// soft when it returns false. The entry points turn the run-time mode into a template argument: 1,
// 2, 3 and the default have array versions, while mode 4 is done element by element. The array
// forms differ in keeping an exception word per element or one OR of them all.
[[gnu::noinline]] exe_except_t soft(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode) {
  return zrfp::add_kernel<zrfp::Dbl>(a, b, result, mode);
}
#if ZR_HOST_FP
// One function per mode, each with its own short path: inlined together
// behind one switch, every mode shared one prologue and paid for the others.
template <int R>
[[gnu::noinline]] ZR_HOST_TARGET exe_except_t host(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode) {
  exe_except_t x;
  // x is read only when add returned true; otherwise soft computes both the result and the
  // exception word.
  if (__builtin_expect(zrfp::host::add<R, zrfp::host::DblLane>(a, b, result, &x), 1)) return x;
  return soft(a, b, result, mode);
}
[[gnu::noinline]] ZR_HOST_TARGET exe_except_t host_away(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode) {
  exe_except_t x;
  if (__builtin_expect(zrfp::host::add_away<zrfp::host::DblLane>(a, b, result, &x), 1)) return x;
  return soft(a, b, result, mode);
}

template <int R>
ZR_HOST_TARGET void host_n(const uint64_t* a, const uint64_t* b, uint64_t* result, exe_except_t* except, int n,
                           uint64_t mode) {
  zrfp::host::EachExcept sink{except};
  // An element handed to the callback is redone alone, and its word goes straight into except[i]
  // rather than through the sink.
  zrfp::host::add_n<R>(a, b, result, sink, n, [&](int i) { except[i] = soft(a[i], b[i], &result[i], mode); });
}
template <int R>
ZR_HOST_TARGET exe_except_t host_any_n(const uint64_t* a, const uint64_t* b, uint64_t* result, int n,
                                       uint64_t mode) {
  zrfp::host::AnyExcept sink;
  // OR-ing into the sink keeps the exceptions already gathered from other elements.
  zrfp::host::add_n<R>(a, b, result, sink, n, [&](int i) { sink.any |= soft(a[i], b[i], &result[i], mode); });
  return sink.value();
}
#endif
}  // namespace

exe_except_t zr_inst_arith_faddbl(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode) {
#if ZR_HOST_FP
  if (zrfp::host::available()) {
    switch (mode) {
      case 3: return host<zrfp::host::RN>(a, b, result, mode);
      case 1: return host<zrfp::host::RU>(a, b, result, mode);
      case 2: return host<zrfp::host::RD>(a, b, result, mode);
      case 4: return host_away(a, b, result, mode);
      // Any mode outside 1 to 4, 0 included, takes the RZ version.
      default: return host<zrfp::host::RZ>(a, b, result, mode);
    }
  }
#endif
  return soft(a, b, result, mode);
}

void zr_inst_arith_faddbl_n(const uint64_t* a, const uint64_t* b, uint64_t* result, exe_except_t* except, int n,
                            uint64_t mode) {
#if ZR_HOST_FP
  // Mode 4 has no array version here, and the default below would run it as RZ, so it must be kept
  // out.
  if (zrfp::host::available() && mode != 4) {
    switch (mode) {
      case 3: return host_n<zrfp::host::RN>(a, b, result, except, n, mode);
      case 1: return host_n<zrfp::host::RU>(a, b, result, except, n, mode);
      case 2: return host_n<zrfp::host::RD>(a, b, result, except, n, mode);
      default: return host_n<zrfp::host::RZ>(a, b, result, except, n, mode);
    }
  }
#endif
  for (int i = 0; i < n; ++i) except[i] = zr_inst_arith_faddbl(a[i], b[i], &result[i], mode);
}

exe_except_t zr_inst_arith_faddbl_any_n(const uint64_t* a, const uint64_t* b, uint64_t* result, int n,
                                        uint64_t mode) {
#if ZR_HOST_FP
  if (zrfp::host::available() && mode != 4) {
    switch (mode) {
      case 3: return host_any_n<zrfp::host::RN>(a, b, result, n, mode);
      case 1: return host_any_n<zrfp::host::RU>(a, b, result, n, mode);
      case 2: return host_any_n<zrfp::host::RD>(a, b, result, n, mode);
      default: return host_any_n<zrfp::host::RZ>(a, b, result, n, mode);
    }
  }
#endif
  exe_except_t any = 0;
  for (int i = 0; i < n; ++i) any |= zr_inst_arith_faddbl(a[i], b[i], &result[i], mode);
  return any;
}
