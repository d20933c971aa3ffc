// SSE/FMA oracle.  Built with -ffp-contract=off -frounding-math; each
// operation runs in one asm block that loads MXCSR, computes and stores
// MXCSR (sse_common.h; the three-operand FMA spells its block out).
#include "oracle_sse.h"
#include "sse_common.h"

#include <immintrin.h>

namespace {

using namespace sse_common;

bool dbl_qnan(uint64_t u) { return dbl_nan(u) && (u & (1ULL << 51)); }
bool sgl_qnan(uint64_t u) { return sgl_nan(u) && (u & (1ULL << 54)); }
// zero or denormal (DAZ) and infinity
bool dbl_zero(uint64_t u) { return ((u >> 52) & 0x7ff) == 0; }
bool sgl_zero(uint64_t u) { return ((u >> 55) & 0xff) == 0; }
bool dbl_inf(uint64_t u) { return (u & ~(1ULL << 63)) == 0x7ff0000000000000ULL; }
bool sgl_inf(uint64_t u) { return ((u >> 32) & 0x7fffffff) == 0x7f800000; }

}  // namespace

bool sse_fma_available() { return __builtin_cpu_supports("fma"); }

SSE_BINARY(sse_add_dbl, "addsd", __m128d, dv, du, arith_dbl)
SSE_BINARY(sse_add_sgl, "addss", __m128, sv, su, arith_sgl)
SSE_BINARY(sse_sub_dbl, "subsd", __m128d, dv, du, arith_dbl)
SSE_BINARY(sse_sub_sgl, "subss", __m128, sv, su, arith_sgl)
SSE_BINARY(sse_mul_dbl, "mulsd", __m128d, dv, du, arith_dbl)
SSE_BINARY(sse_mul_sgl, "mulss", __m128, sv, su, arith_sgl)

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
  return arith_dbl(du(z), out);
}

OracleOut sse_fma_sgl(uint64_t a, uint64_t b, uint64_t c, uint64_t mode) {
  if (sgl_qnan(c) && ((sgl_zero(a) && sgl_inf(b)) || (sgl_inf(a) && sgl_zero(b))))
    return OracleOut{0xffc0000000000000ULL, 0, 0};
  uint32_t in = csr_for(mode), out = 0, saved = 0;
  __m128 x = sv(a), y = sv(b), z = sv(c);
  asm volatile("stmxcsr %[saved]\n\tldmxcsr %[in]\n\tvfmadd231ss %[y], %[x], %[z]\n\tstmxcsr %[out]\n\tldmxcsr %[saved]"
               : [z] "+x"(z), [out] "=m"(out), [saved] "+m"(saved)
               : [x] "x"(x), [y] "x"(y), [in] "m"(in));
  return arith_sgl(su(z), out);
}

