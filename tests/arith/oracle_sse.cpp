// SSE/FMA oracle.  Built with -ffp-contract=off -frounding-math; each
// operation runs in one asm block that loads MXCSR, computes and stores
// MXCSR, so the compiler can neither move the arithmetic across the MXCSR
// accesses nor fold it.
#include "oracle_sse.h"

#include <immintrin.h>

#include <cstring>

namespace {

constexpr uint32_t CSR_MASKS = 0x1f80;  // all exceptions masked
constexpr uint32_t CSR_DAZ = 0x0040;
constexpr uint32_t CSR_FTZ = 0x8000;

uint32_t csr_for(uint64_t mode) {
  // card 0 RZ, 1 RP, 2 RM, 3 RN -> MXCSR RC 3, 2, 1, 0
  static const uint32_t rc[4] = {3, 2, 1, 0};
  return CSR_MASKS | CSR_DAZ | CSR_FTZ | (rc[mode & 3] << 13);
}

uint64_t map_flags(uint32_t csr) {
  uint64_t r = 0;
  if (csr & 0x01) r |= 1ULL << 51;  // IE -> invalid
  if (csr & 0x04) r |= 1ULL << 55;  // ZE -> divide
  if (csr & 0x08) r |= 1ULL << 54;  // OE -> overflow
  if (csr & 0x10) r |= 1ULL << 53;  // UE -> underflow
  if (csr & 0x20) r |= 1ULL << 50;  // PE -> inexact
  return r;
}

__m128d dv(uint64_t u) { return _mm_castsi128_pd(_mm_cvtsi64_si128(static_cast<long long>(u))); }
uint64_t du(__m128d v) { return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_castpd_si128(v))); }
__m128 sv(uint64_t u) { return _mm_castsi128_ps(_mm_cvtsi32_si128(static_cast<int>(u >> 32))); }
uint64_t su(__m128 v) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_castps_si128(v)))) << 32;
}

bool dbl_nan(uint64_t u) { return ((u >> 52) & 0x7ff) == 0x7ff && (u & 0xfffffffffffffULL) != 0; }
bool sgl_nan(uint64_t u) { return ((u >> 55) & 0xff) == 0xff && ((u >> 32) & 0x7fffff) != 0; }
bool dbl_qnan(uint64_t u) { return dbl_nan(u) && (u & (1ULL << 51)); }
bool sgl_qnan(uint64_t u) { return sgl_nan(u) && (u & (1ULL << 54)); }
// zero or denormal (DAZ) and infinity
bool dbl_zero(uint64_t u) { return ((u >> 52) & 0x7ff) == 0; }
bool sgl_zero(uint64_t u) { return ((u >> 55) & 0xff) == 0; }
bool dbl_inf(uint64_t u) { return (u & ~(1ULL << 63)) == 0x7ff0000000000000ULL; }
bool sgl_inf(uint64_t u) { return ((u >> 32) & 0x7fffffff) == 0x7f800000; }

OracleOut finish_dbl(uint64_t r, uint32_t csr) {
  OracleOut o;
  o.hi = dbl_nan(r) ? 0xfff8000000000000ULL : r;
  o.bits = map_flags(csr);
  return o;
}
OracleOut finish_sgl(uint64_t r, uint32_t csr) {
  OracleOut o;
  o.hi = sgl_nan(r) ? 0xffc0000000000000ULL : r;
  o.bits = map_flags(csr);
  return o;
}

}  // namespace

bool sse_fma_available() { return __builtin_cpu_supports("fma"); }

OracleOut sse_add_dbl(uint64_t a, uint64_t b, uint64_t mode) {
  uint32_t in = csr_for(mode), out = 0, saved = 0;
  __m128d x = dv(a), y = dv(b);
  asm volatile("stmxcsr %[saved]\n\tldmxcsr %[in]\n\taddsd %[y], %[x]\n\tstmxcsr %[out]\n\tldmxcsr %[saved]"
               : [x] "+x"(x), [out] "=m"(out), [saved] "+m"(saved)
               : [y] "x"(y), [in] "m"(in));
  return finish_dbl(du(x), out);
}

OracleOut sse_mul_dbl(uint64_t a, uint64_t b, uint64_t mode) {
  uint32_t in = csr_for(mode), out = 0, saved = 0;
  __m128d x = dv(a), y = dv(b);
  asm volatile("stmxcsr %[saved]\n\tldmxcsr %[in]\n\tmulsd %[y], %[x]\n\tstmxcsr %[out]\n\tldmxcsr %[saved]"
               : [x] "+x"(x), [out] "=m"(out), [saved] "+m"(saved)
               : [y] "x"(y), [in] "m"(in));
  return finish_dbl(du(x), out);
}

OracleOut sse_add_sgl(uint64_t a, uint64_t b, uint64_t mode) {
  uint32_t in = csr_for(mode), out = 0, saved = 0;
  __m128 x = sv(a), y = sv(b);
  asm volatile("stmxcsr %[saved]\n\tldmxcsr %[in]\n\taddss %[y], %[x]\n\tstmxcsr %[out]\n\tldmxcsr %[saved]"
               : [x] "+x"(x), [out] "=m"(out), [saved] "+m"(saved)
               : [y] "x"(y), [in] "m"(in));
  return finish_sgl(su(x), out);
}

OracleOut sse_mul_sgl(uint64_t a, uint64_t b, uint64_t mode) {
  uint32_t in = csr_for(mode), out = 0, saved = 0;
  __m128 x = sv(a), y = sv(b);
  asm volatile("stmxcsr %[saved]\n\tldmxcsr %[in]\n\tmulss %[y], %[x]\n\tstmxcsr %[out]\n\tldmxcsr %[saved]"
               : [x] "+x"(x), [out] "=m"(out), [saved] "+m"(saved)
               : [y] "x"(y), [in] "m"(in));
  return finish_sgl(su(x), out);
}

OracleOut sse_fma_dbl(uint64_t a, uint64_t b, uint64_t c, uint64_t mode) {
  // Card rule: 0 x Inf + qNaN gives the default NaN without invalid.
  if (dbl_qnan(c) && ((dbl_zero(a) && dbl_inf(b)) || (dbl_inf(a) && dbl_zero(b))))
    return OracleOut{0xfff8000000000000ULL, 0, 0};
  uint32_t in = csr_for(mode), out = 0, saved = 0;
  __m128d x = dv(a), y = dv(b), z = dv(c);
  // z = x * y + z
  asm volatile("stmxcsr %[saved]\n\tldmxcsr %[in]\n\tvfmadd231sd %[y], %[x], %[z]\n\tstmxcsr %[out]\n\tldmxcsr %[saved]"
               : [z] "+x"(z), [out] "=m"(out), [saved] "+m"(saved)
               : [x] "x"(x), [y] "x"(y), [in] "m"(in));
  return finish_dbl(du(z), out);
}

OracleOut sse_fma_sgl(uint64_t a, uint64_t b, uint64_t c, uint64_t mode) {
  if (sgl_qnan(c) && ((sgl_zero(a) && sgl_inf(b)) || (sgl_inf(a) && sgl_zero(b))))
    return OracleOut{0xffc0000000000000ULL, 0, 0};
  uint32_t in = csr_for(mode), out = 0, saved = 0;
  __m128 x = sv(a), y = sv(b), z = sv(c);
  asm volatile("stmxcsr %[saved]\n\tldmxcsr %[in]\n\tvfmadd231ss %[y], %[x], %[z]\n\tstmxcsr %[out]\n\tldmxcsr %[saved]"
               : [z] "+x"(z), [out] "=m"(out), [saved] "+m"(saved)
               : [x] "x"(x), [y] "x"(y), [in] "m"(in));
  return finish_sgl(su(z), out);
}

OracleOut sse_sub_dbl(uint64_t a, uint64_t b, uint64_t mode) {
  uint32_t in = csr_for(mode), out = 0, saved = 0;
  __m128d x = dv(a), y = dv(b);
  asm volatile("stmxcsr %[saved]\n\tldmxcsr %[in]\n\tsubsd %[y], %[x]\n\tstmxcsr %[out]\n\tldmxcsr %[saved]"
               : [x] "+x"(x), [out] "=m"(out), [saved] "+m"(saved)
               : [y] "x"(y), [in] "m"(in));
  return finish_dbl(du(x), out);
}

OracleOut sse_sub_sgl(uint64_t a, uint64_t b, uint64_t mode) {
  uint32_t in = csr_for(mode), out = 0, saved = 0;
  __m128 x = sv(a), y = sv(b);
  asm volatile("stmxcsr %[saved]\n\tldmxcsr %[in]\n\tsubss %[y], %[x]\n\tstmxcsr %[out]\n\tldmxcsr %[saved]"
               : [x] "+x"(x), [out] "=m"(out), [saved] "+m"(saved)
               : [y] "x"(y), [in] "m"(in));
  return finish_sgl(su(x), out);
}

