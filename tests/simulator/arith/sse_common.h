// Shared pieces of the SSE oracles: the MXCSR for a card rounding mode,
// the flag mapping, moving operand images in and out of XMM registers, and
// running one instruction under a given MXCSR.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "oracle_sse.h"

namespace sse_common {

// DAZ, FTZ and every exception masked; card 0 RZ, 1 RP, 2 RM, 3 RN.
inline uint32_t csr_for(uint64_t mode) {
  static const uint32_t rc[4] = {3, 2, 1, 0};
  return 0x1f80 | 0x0040 | 0x8000 | (rc[mode & 3] << 13);
}

// MXCSR flags to exception bits 55-50.
inline uint64_t map_flags(uint32_t csr) {
  uint64_t r = 0;
  if (csr & 0x01) r |= 1ULL << 51;  // IE -> invalid
  if (csr & 0x04) r |= 1ULL << 55;  // ZE -> divide
  if (csr & 0x08) r |= 1ULL << 54;  // OE -> overflow
  if (csr & 0x10) r |= 1ULL << 53;  // UE -> underflow
  if (csr & 0x20) r |= 1ULL << 50;  // PE -> inexact
  return r;
}

inline __m128d dv(uint64_t u) { return _mm_castsi128_pd(_mm_cvtsi64_si128(static_cast<long long>(u))); }
inline uint64_t du(__m128d v) { return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_castpd_si128(v))); }
inline __m128 sv(uint64_t u) { return _mm_castsi128_ps(_mm_cvtsi32_si128(static_cast<int>(u >> 32))); }
inline uint64_t su(__m128 v) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_castps_si128(v)))) << 32;
}

inline bool dbl_nan(uint64_t u) { return ((u >> 52) & 0x7ff) == 0x7ff && (u & 0xfffffffffffffULL) != 0; }
inline bool sgl_nan(uint64_t u) { return ((u >> 55) & 0xff) == 0xff && ((u >> 32) & 0x7fffff) != 0; }

// An arithmetic result: every NaN becomes the default NaN.
inline OracleOut arith_dbl(uint64_t r, uint32_t csr) {
  return OracleOut{dbl_nan(r) ? 0xfff8000000000000ULL : r, 0, map_flags(csr)};
}
inline OracleOut arith_sgl(uint64_t r, uint32_t csr) {
  return OracleOut{sgl_nan(r) ? 0xffc0000000000000ULL : r, 0, map_flags(csr)};
}

}  // namespace sse_common

// Runs `insn src, dst` with the MXCSR of card rounding mode `mode` and stores
// the MXCSR it leaves in csr_out, restoring the caller's MXCSR.  One asm
// block, so the compiler can neither move the arithmetic across the MXCSR
// accesses nor fold it.
#define SSE_UNDER_MXCSR(insn, dst_constraint, dst, src_constraint, src, mode, csr_out)                          \
  do {                                                                                                          \
    const uint32_t sse_in_ = sse_common::csr_for(mode);                                                         \
    uint32_t sse_saved_ = 0;                                                                                    \
    asm volatile("stmxcsr %[saved]\n\tldmxcsr %[in]\n\t" insn " %[s], %[d]\n\tstmxcsr %[out]\n\tldmxcsr %[saved]" \
                 : [d] dst_constraint(dst), [out] "=m"(csr_out), [saved] "+m"(sse_saved_)                       \
                 : [s] src_constraint(src), [in] "m"(sse_in_));                                                  \
  } while (0)

// Defines OracleOut name(a, b, mode) = `insn b, a` on images moved in by
// `to` and out by `from` into vector type V, finished by `finish`.
#define SSE_BINARY(name, insn, V, to, from, finish)                      \
  OracleOut name(uint64_t a, uint64_t b, uint64_t mode) {               \
    uint32_t out = 0;                                                   \
    V x = sse_common::to(a);                                            \
    SSE_UNDER_MXCSR(insn, "+x", x, "x", sse_common::to(b), mode, out);  \
    return sse_common::finish(sse_common::from(x), out);                \
  }
