// Oracle 1: the host's SSE/FMA hardware with MXCSR set to DAZ, FTZ, all
// exceptions masked and the mapped rounding mode, with the card's rules
// applied around it (every NaN result is the default NaN; 0 x Inf + qNaN
// raises nothing).  Operands and results are card images; flags are mapped
// to bits 55-50.
#pragma once

#include <cstdint>

struct OracleOut {
  uint64_t hi = 0;   // result word (double image, single in bits 63-32, quad high word)
  uint64_t lo = 0;   // quad low word
  uint64_t bits = 0;
};

bool sse_fma_available();
OracleOut sse_add_dbl(uint64_t a, uint64_t b, uint64_t mode);
OracleOut sse_add_sgl(uint64_t a, uint64_t b, uint64_t mode);
OracleOut sse_sub_dbl(uint64_t a, uint64_t b, uint64_t mode);
OracleOut sse_sub_sgl(uint64_t a, uint64_t b, uint64_t mode);
OracleOut sse_mul_dbl(uint64_t a, uint64_t b, uint64_t mode);
OracleOut sse_mul_sgl(uint64_t a, uint64_t b, uint64_t mode);
OracleOut sse_fma_dbl(uint64_t a, uint64_t b, uint64_t c, uint64_t mode);
OracleOut sse_fma_sgl(uint64_t a, uint64_t b, uint64_t c, uint64_t mode);
