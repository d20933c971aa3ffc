// SSE oracles of the divide, square root and conversion tests.  Built with
// -ffp-contract=off -frounding-math; every operation is one asm block that
// loads MXCSR, computes and stores MXCSR (sse_common.h).
#include <immintrin.h>

#include "oracle_divconv.h"
#include "sse_common.h"

namespace {

using namespace sse_common;

// Conversions keep the NaN's sign and drop its payload.
OracleOut conv_dbl(uint64_t r, uint32_t csr) {
  // Only the sign bit of a NaN is taken from r; integer sources cannot produce one and pass
  // straight through.
  return OracleOut{dbl_nan(r) ? (r & (1ULL << 63)) | 0x7ff8000000000000ULL : r, 0, map_flags(csr)};
}
OracleOut conv_sgl(uint64_t r, uint32_t csr) {
  // The single sits in the upper half of the word, so its sign is also bit 63.
  return OracleOut{sgl_nan(r) ? (r & (1ULL << 63)) | 0x7fc0000000000000ULL : r, 0, map_flags(csr)};
}

uint64_t ext32(uint32_t v, uint64_t zero_extend) {
  // The cast through int32_t makes the widening copy the sign: 0x80000000 becomes
  // 0xffffffff80000000, or stays as it is with zero_extend.
  return zero_extend ? v : static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)));
}

}  // namespace

SSE_BINARY(sse_div_dbl, "divsd", __m128d, dv, du, arith_dbl)
SSE_BINARY(sse_div_sgl, "divss", __m128, sv, su, arith_sgl)

OracleOut sse_sqrt_dbl(uint64_t a, uint64_t mode) {
  uint32_t out = 0;
  // The instruction writes only the low element and keeps the rest of its destination, so r is a
  // read-write operand and must be initialised.
  __m128d r = dv(0);
  SSE_UNDER_MXCSR("sqrtsd", "+x", r, "x", dv(a), mode, out);
  return arith_dbl(du(r), out);
}

OracleOut sse_sqrt_sgl(uint64_t a, uint64_t mode) {
  uint32_t out = 0;
  __m128 r = sv(0);
  SSE_UNDER_MXCSR("sqrtss", "+x", r, "x", sv(a), mode, out);
  return arith_sgl(su(r), out);
}

OracleOut sse_fix_dbl32(uint64_t a, uint64_t zero_extend, uint64_t mode) {
  uint32_t out = 0;
  int32_t r;
  // NaN and out-of-range inputs yield 0x80000000 from the instruction, which after ext32 equals
  // the saturated value of mpfr_fix_ra.
  SSE_UNDER_MXCSR("cvtsd2si", "=r", r, "x", dv(a), mode, out);
  return OracleOut{ext32(static_cast<uint32_t>(r), zero_extend), 0, map_flags(out)};
}

OracleOut sse_fix_sgl32(uint64_t a, uint64_t zero_extend, uint64_t mode) {
  uint32_t out = 0;
  int32_t r;
  SSE_UNDER_MXCSR("cvtss2si", "=r", r, "x", sv(a), mode, out);
  return OracleOut{ext32(static_cast<uint32_t>(r), zero_extend), 0, map_flags(out)};
}

OracleOut sse_fix_dbl64(uint64_t a, uint64_t mode) {
  uint32_t out = 0;
  int64_t r;
  // The 64-bit r selects the wide form of the same mnemonic.
  SSE_UNDER_MXCSR("cvtsd2si", "=r", r, "x", dv(a), mode, out);
  return OracleOut{static_cast<uint64_t>(r), 0, map_flags(out)};
}

OracleOut sse_flt_i32_dbl(int32_t v, uint64_t mode) {
  uint32_t out = 0;
  __m128d r = dv(0);
  // Every int32_t fits a double exactly, so mode does not change the value.
  SSE_UNDER_MXCSR("cvtsi2sd", "+x", r, "r", v, mode, out);
  return conv_dbl(du(r), out);
}

OracleOut sse_flt_i32_sgl(int32_t v, uint64_t mode) {
  uint32_t out = 0;
  __m128 r = sv(0);
  // A single has 24 significant bits, so the mode matters: 16777217 gives 16777216 to nearest and
  // 16777218 upward.
  SSE_UNDER_MXCSR("cvtsi2ss", "+x", r, "r", v, mode, out);
  return conv_sgl(su(r), out);
}

OracleOut sse_flt_i64_dbl(int64_t v, uint64_t mode) {
  uint32_t out = 0;
  __m128d r = dv(0);
  // The q suffix states the 64-bit source; values beyond 53 significant bits round by mode.
  SSE_UNDER_MXCSR("cvtsi2sdq", "+x", r, "r", v, mode, out);
  return conv_dbl(du(r), out);
}

OracleOut sse_sgl2dbl(uint64_t a) {
  uint32_t out = 0;
  __m128d r = dv(0);
  // Widening is exact, so the fixed mode 3 has no influence.
  SSE_UNDER_MXCSR("cvtss2sd", "+x", r, "x", sv(a), 3, out);
  return conv_dbl(du(r), out);
}

OracleOut sse_dbl2sgl(uint64_t a, uint64_t mode) {
  uint32_t out = 0;
  __m128 r = sv(0);
  // Narrowing can round, overflow or flush, all done by the host under the loaded MXCSR.
  SSE_UNDER_MXCSR("cvtsd2ss", "+x", r, "x", dv(a), mode, out);
  return conv_sgl(su(r), out);
}
