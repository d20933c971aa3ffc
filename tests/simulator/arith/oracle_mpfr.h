// Oracle 2: GNU MPFR at the format's precision with an unbounded exponent,
// then the card's flush-to-zero and overflow rules; IEEE special operands
// with the card's default NaN and DAZ.  Operands are card images.
#pragma once

#include <cstdint>

#include "oracle_sse.h"

OracleOut mpfr_add_qad(uint64_t ah, uint64_t al, uint64_t bh, uint64_t bl, uint64_t mode);
OracleOut mpfr_mul_qad(uint64_t ah, uint64_t al, uint64_t bh, uint64_t bl, uint64_t mode);
OracleOut mpfr_fma_dbl(uint64_t a, uint64_t b, uint64_t c, uint64_t mode);
OracleOut mpfr_fma_sgl(uint64_t a, uint64_t b, uint64_t c, uint64_t mode);
OracleOut mpfr_add_dbl(uint64_t a, uint64_t b, uint64_t mode);
OracleOut mpfr_mul_dbl(uint64_t a, uint64_t b, uint64_t mode);
