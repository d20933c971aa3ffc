// SSE oracles of the divide, square root and conversion tests.  Built with
// -ffp-contract=off -frounding-math; every operation is one asm block that
// loads MXCSR, computes and stores MXCSR.
#include <immintrin.h>

#include "oracle_divconv.h"
#include "sse_common.h"

namespace {

using namespace sse_common;

// Computes reference results for divide, square root and conversion on the host's SSE unit. Each
// entry point builds an MXCSR value with csr_for, runs one instruction between saving and
// restoring the caller's MXCSR, and passes the flags it raised through map_flags. Floating results
// then go through one of two NaN rules: divide and square root fold every NaN to one negative
// quiet NaN, while conversions keep the sign. Integer results skip that step, and the 32-bit ones
// are widened by ext32.
OracleOut arith_dbl(uint64_t r, uint32_t csr) { return OracleOut{dbl_nan(r) ? 0xfff8000000000000ULL : r, 0, map_flags(csr)}; }
OracleOut arith_sgl(uint64_t r, uint32_t csr) { return OracleOut{sgl_nan(r) ? 0xffc0000000000000ULL : r, 0, map_flags(csr)}; }
// Conversions keep the NaN's sign and drop its payload.
OracleOut conv_dbl(uint64_t r, uint32_t csr) {
  // For example 0xfff8000020000000 becomes 0xfff8000000000000, and the same NaN without the sign
  // becomes 0x7ff8000000000000.
  return OracleOut{dbl_nan(r) ? (r & (1ULL << 63)) | 0x7ff8000000000000ULL : r, 0, map_flags(csr)};
}
OracleOut conv_sgl(uint64_t r, uint32_t csr) {
  return OracleOut{sgl_nan(r) ? (r & (1ULL << 63)) | 0x7fc0000000000000ULL : r, 0, map_flags(csr)};
}

// For v = 0xffffffff a nonzero zero_extend gives 0x00000000ffffffff, and zero gives
// 0xffffffffffffffff. The cast through int32_t is what copies the sign bit upwards.
uint64_t ext32(uint32_t v, uint64_t zero_extend) {
  return zero_extend ? v : static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)));
}

}  // namespace

OracleOut sse_div_dbl(uint64_t a, uint64_t b, uint64_t mode) {
  // The flag bits of csr_for's value are clear, so out holds only what this one division raised.
  // All exceptions are masked, so 1/0 yields infinity and a flag instead of a trap.
  uint32_t in = csr_for(mode), out = 0, saved = 0;
  __m128d x = dv(a), y = dv(b);
  // AT&T operand order: x is divided by y and receives the quotient. The flags must be stored to
  // out before the caller's MXCSR is loaded back, or they would be lost.
  asm volatile("stmxcsr %[saved]\n\tldmxcsr %[in]\n\tdivsd %[y], %[x]\n\tstmxcsr %[out]\n\tldmxcsr %[saved]"
               : [x] "+x"(x), [out] "=m"(out), [saved] "+m"(saved)
               : [y] "x"(y), [in] "m"(in));
  return arith_dbl(du(x), out);
}

OracleOut sse_div_sgl(uint64_t a, uint64_t b, uint64_t mode) {
  uint32_t in = csr_for(mode), out = 0, saved = 0;
  __m128 x = sv(a), y = sv(b);
  asm volatile("stmxcsr %[saved]\n\tldmxcsr %[in]\n\tdivss %[y], %[x]\n\tstmxcsr %[out]\n\tldmxcsr %[saved]"
               : [x] "+x"(x), [out] "=m"(out), [saved] "+m"(saved)
               : [y] "x"(y), [in] "m"(in));
  return arith_sgl(su(x), out);
}

OracleOut sse_sqrt_dbl(uint64_t a, uint64_t mode) {
  uint32_t in = csr_for(mode), out = 0, saved = 0;
  // sqrtsd writes only the low lane and keeps the rest of r, so r is an in-out operand and needs a
  // defined start value.
  __m128d x = dv(a), r = dv(0);
  asm volatile("stmxcsr %[saved]\n\tldmxcsr %[in]\n\tsqrtsd %[x], %[r]\n\tstmxcsr %[out]\n\tldmxcsr %[saved]"
               : [r] "+x"(r), [out] "=m"(out), [saved] "+m"(saved)
               : [x] "x"(x), [in] "m"(in));
  return arith_dbl(du(r), out);
}

OracleOut sse_sqrt_sgl(uint64_t a, uint64_t mode) {
  uint32_t in = csr_for(mode), out = 0, saved = 0;
  __m128 x = sv(a), r = sv(0);
  asm volatile("stmxcsr %[saved]\n\tldmxcsr %[in]\n\tsqrtss %[x], %[r]\n\tstmxcsr %[out]\n\tldmxcsr %[saved]"
               : [r] "+x"(r), [out] "=m"(out), [saved] "+m"(saved)
               : [x] "x"(x), [in] "m"(in));
  return arith_sgl(su(r), out);
}

// Rounds by the card mode, since cvtsd2si follows MXCSR: 2.5 gives 3 in mode 1 and 2 in the other
// three, with inexact set. A NaN or a value out of range gives 0x80000000 with invalid, which
// ext32 turns into 0xffffffff80000000 when zero_extend is 0.
OracleOut sse_fix_dbl32(uint64_t a, uint64_t zero_extend, uint64_t mode) {
  uint32_t in = csr_for(mode), out = 0, saved = 0;
  __m128d x = dv(a);
  int32_t r;
  asm volatile("stmxcsr %[saved]\n\tldmxcsr %[in]\n\tcvtsd2si %[x], %[r]\n\tstmxcsr %[out]\n\tldmxcsr %[saved]"
               : [r] "=r"(r), [out] "=m"(out), [saved] "+m"(saved)
               : [x] "x"(x), [in] "m"(in));
  return OracleOut{ext32(static_cast<uint32_t>(r), zero_extend), 0, map_flags(out)};
}

OracleOut sse_fix_sgl32(uint64_t a, uint64_t zero_extend, uint64_t mode) {
  uint32_t in = csr_for(mode), out = 0, saved = 0;
  __m128 x = sv(a);
  int32_t r;
  asm volatile("stmxcsr %[saved]\n\tldmxcsr %[in]\n\tcvtss2si %[x], %[r]\n\tstmxcsr %[out]\n\tldmxcsr %[saved]"
               : [r] "=r"(r), [out] "=m"(out), [saved] "+m"(saved)
               : [x] "x"(x), [in] "m"(in));
  return OracleOut{ext32(static_cast<uint32_t>(r), zero_extend), 0, map_flags(out)};
}

OracleOut sse_fix_dbl64(uint64_t a, uint64_t mode) {
  uint32_t in = csr_for(mode), out = 0, saved = 0;
  __m128d x = dv(a);
  // The 64-bit type makes the compiler choose a 64-bit register, and with it the 64-bit form of
  // cvtsd2si. An int32_t here would silently narrow the range.
  int64_t r;
  asm volatile("stmxcsr %[saved]\n\tldmxcsr %[in]\n\tcvtsd2si %[x], %[r]\n\tstmxcsr %[out]\n\tldmxcsr %[saved]"
               : [r] "=r"(r), [out] "=m"(out), [saved] "+m"(saved)
               : [x] "x"(x), [in] "m"(in));
  return OracleOut{static_cast<uint64_t>(r), 0, map_flags(out)};
}

// Every int32_t fits a double exactly, so the mode cannot change the result.
OracleOut sse_flt_i32_dbl(int32_t v, uint64_t mode) {
  uint32_t in = csr_for(mode), out = 0, saved = 0;
  __m128d r = dv(0);
  asm volatile("stmxcsr %[saved]\n\tldmxcsr %[in]\n\tcvtsi2sd %[v], %[r]\n\tstmxcsr %[out]\n\tldmxcsr %[saved]"
               : [r] "+x"(r), [out] "=m"(out), [saved] "+m"(saved)
               : [v] "r"(v), [in] "m"(in));
  return conv_dbl(du(r), out);
}

// A single has 24 significant bits, so this can round: 16777217 gives 16777216 in mode 3 and
// 16777218 in mode 1, both inexact.
OracleOut sse_flt_i32_sgl(int32_t v, uint64_t mode) {
  uint32_t in = csr_for(mode), out = 0, saved = 0;
  __m128 r = sv(0);
  asm volatile("stmxcsr %[saved]\n\tldmxcsr %[in]\n\tcvtsi2ss %[v], %[r]\n\tstmxcsr %[out]\n\tldmxcsr %[saved]"
               : [r] "+x"(r), [out] "=m"(out), [saved] "+m"(saved)
               : [v] "r"(v), [in] "m"(in));
  return conv_sgl(su(r), out);
}

OracleOut sse_flt_i64_dbl(int64_t v, uint64_t mode) {
  uint32_t in = csr_for(mode), out = 0, saved = 0;
  __m128d r = dv(0);
  asm volatile("stmxcsr %[saved]\n\tldmxcsr %[in]\n\tcvtsi2sdq %[v], %[r]\n\tstmxcsr %[out]\n\tldmxcsr %[saved]"
               : [r] "+x"(r), [out] "=m"(out), [saved] "+m"(saved)
               : [v] "r"(v), [in] "m"(in));
  return conv_dbl(du(r), out);
}

OracleOut sse_sgl2dbl(uint64_t a) {
  // Widening is exact and takes no mode, so round to nearest stands in. DAZ still applies: a
  // denormal single becomes a signed zero although a double could hold it.
  uint32_t in = csr_for(3), out = 0, saved = 0;
  __m128 x = sv(a);
  __m128d r = dv(0);
  asm volatile("stmxcsr %[saved]\n\tldmxcsr %[in]\n\tcvtss2sd %[x], %[r]\n\tstmxcsr %[out]\n\tldmxcsr %[saved]"
               : [r] "+x"(r), [out] "=m"(out), [saved] "+m"(saved)
               : [x] "x"(x), [in] "m"(in));
  return conv_dbl(du(r), out);
}

// Narrowing can overflow and underflow. 1e300 gives infinity in mode 3 but the largest finite
// single in mode 0, and FTZ turns a result below the normal range into a signed zero.
OracleOut sse_dbl2sgl(uint64_t a, uint64_t mode) {
  uint32_t in = csr_for(mode), out = 0, saved = 0;
  __m128d x = dv(a);
  __m128 r = sv(0);
  asm volatile("stmxcsr %[saved]\n\tldmxcsr %[in]\n\tcvtsd2ss %[x], %[r]\n\tstmxcsr %[out]\n\tldmxcsr %[saved]"
               : [r] "+x"(r), [out] "=m"(out), [saved] "+m"(saved)
               : [x] "x"(x), [in] "m"(in));
  return conv_sgl(su(r), out);
}
