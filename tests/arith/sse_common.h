// Shared pieces of the SSE oracles: the MXCSR for a card rounding mode,
// the flag mapping, and moving operand images in and out of XMM registers.
#pragma once

#include <immintrin.h>

#include <cstdint>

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

}  // namespace sse_common
