// SSE/FMA oracle.  Built with -ffp-contract=off -frounding-math; each
// operation runs in one asm block that loads MXCSR, computes and stores
// MXCSR, so the compiler can neither move the arithmetic across the MXCSR
// accesses nor fold it.
#include "oracle_sse.h"
#include "sse_common.h"

#include <immintrin.h>

#include <cstring>

namespace {

using namespace sse_common;

// Computes reference results for add, subtract, multiply and fused multiply-add on the host's SSE
// and FMA units. An operation takes raw operand images and a card mode, runs one scalar
// instruction under the MXCSR from csr_for, and ends in finish_dbl or finish_sgl, which fold NaNs
// and map the flags. The classification predicates serve the fused operations, which answer one
// special case without running the instruction. Callers must check sse_fma_available before using
// those two.
bool dbl_qnan(uint64_t u) { return dbl_nan(u) && (u & (1ULL << 51)); }
// A single sits in the upper 32 bits of its image, so its quiet bit 22 is bit 54 here.
bool sgl_qnan(uint64_t u) { return sgl_nan(u) && (u & (1ULL << 54)); }
// zero or denormal (DAZ) and infinity
bool dbl_zero(uint64_t u) { return ((u >> 52) & 0x7ff) == 0; }
bool sgl_zero(uint64_t u) { return ((u >> 55) & 0xff) == 0; }
bool dbl_inf(uint64_t u) { return (u & ~(1ULL << 63)) == 0x7ff0000000000000ULL; }
// The shift drops the unused low half and the mask drops the sign, so both infinities match
// whatever the low 32 bits hold.
bool sgl_inf(uint64_t u) { return ((u >> 32) & 0x7fffffff) == 0x7f800000; }

// SSE passes on the payload of an operand NaN. Folding each NaN to 0xfff8000000000000 leaves one
// pattern to compare against.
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

// On a CPU without FMA the vfmadd instructions raise an illegal-instruction fault, so this test
// has to come first.
bool sse_fma_available() { return __builtin_cpu_supports("fma"); }

OracleOut sse_add_dbl(uint64_t a, uint64_t b, uint64_t mode) {
  // in starts with clear flag bits, so flags left from earlier host arithmetic cannot show up in
  // out.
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
  // Only the quiet-NaN case returns early. With a signalling NaN or a number in c, 0 x Inf goes to
  // the hardware and its invalid flag is reported. A denormal factor counts as zero in the test
  // above, matching the DAZ setting used below.
  uint32_t in = csr_for(mode), out = 0, saved = 0;
  // z is both addend and destination, so the result is read from z while x and y stay unchanged.
  __m128d x = dv(a), y = dv(b), z = dv(c);
  // z = x * y + z
  asm volatile("stmxcsr %[saved]\n\tldmxcsr %[in]\n\tvfmadd231sd %[y], %[x], %[z]\n\tstmxcsr %[out]\n\tldmxcsr %[saved]"
               : [z] "+x"(z), [out] "=m"(out), [saved] "+m"(saved)
               : [x] "x"(x), [y] "x"(y), [in] "m"(in));
  return finish_dbl(du(z), out);
}

OracleOut sse_fma_sgl(uint64_t a, uint64_t b, uint64_t c, uint64_t mode) {
  // Both operand orders are tested, since either factor may be the zero. The single predicates
  // look only at the upper half of each image.
  if (sgl_qnan(c) && ((sgl_zero(a) && sgl_inf(b)) || (sgl_inf(a) && sgl_zero(b))))
    return OracleOut{0xffc0000000000000ULL, 0, 0};
  uint32_t in = csr_for(mode), out = 0, saved = 0;
  __m128 x = sv(a), y = sv(b), z = sv(c);
  asm volatile("stmxcsr %[saved]\n\tldmxcsr %[in]\n\tvfmadd231ss %[y], %[x], %[z]\n\tstmxcsr %[out]\n\tldmxcsr %[saved]"
               : [z] "+x"(z), [out] "=m"(out), [saved] "+m"(saved)
               : [x] "x"(x), [y] "x"(y), [in] "m"(in));
  return finish_sgl(su(z), out);
}

// Uses subsd itself rather than adding a negated b, which gives a separate check on callers that
// subtract by flipping b's sign. A flipped NaN sign does no harm, because finish_dbl folds it
// away.
OracleOut sse_sub_dbl(uint64_t a, uint64_t b, uint64_t mode) {
  uint32_t in = csr_for(mode), out = 0, saved = 0;
  __m128d x = dv(a), y = dv(b);
  asm volatile("stmxcsr %[saved]\n\tldmxcsr %[in]\n\tsubsd %[y], %[x]\n\tstmxcsr %[out]\n\tldmxcsr %[saved]"
               : [x] "+x"(x), [out] "=m"(out), [saved] "+m"(saved)
               : [y] "x"(y), [in] "m"(in));
  return finish_dbl(du(x), out);
}

// The operand order matters here as it does not for addition: subss computes x minus y, so a must
// be the in-out operand.
OracleOut sse_sub_sgl(uint64_t a, uint64_t b, uint64_t mode) {
  uint32_t in = csr_for(mode), out = 0, saved = 0;
  __m128 x = sv(a), y = sv(b);
  asm volatile("stmxcsr %[saved]\n\tldmxcsr %[in]\n\tsubss %[y], %[x]\n\tstmxcsr %[out]\n\tldmxcsr %[saved]"
               : [x] "+x"(x), [out] "=m"(out), [saved] "+m"(saved)
               : [y] "x"(y), [in] "m"(in));
  return finish_sgl(su(x), out);
}

