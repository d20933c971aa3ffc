// Oracles of the divide, square root, approximation and conversion tests.
//
// SSE: the host's scalar instructions with MXCSR set to DAZ, FTZ, all
// exceptions masked and the mapped rounding mode (0-3); NaN results become
// the card's NaN (the default NaN for divide and square root, a quiet NaN of
// the source's sign with the target's quiet bit alone for the conversions).
// MPFR: the value rounded at the target precision with an unbounded exponent,
// then the card's flush-to-zero and overflow rules.  Model: exact integer
// decoding and rounding of binary formats, independent of the kernels.
// Operands and results are card images (single in bits 63-32, half in bits
// 63-48, quadruple as high and low word).
#pragma once

#include <cstdint>

#include "oracle_sse.h"

// --- SSE -------------------------------------------------------------------
OracleOut sse_div_dbl(uint64_t a, uint64_t b, uint64_t mode);
OracleOut sse_div_sgl(uint64_t a, uint64_t b, uint64_t mode);
OracleOut sse_sqrt_dbl(uint64_t a, uint64_t mode);
OracleOut sse_sqrt_sgl(uint64_t a, uint64_t mode);
// Float to integer in mode 0-3 (cvtsd2si / cvtss2si); a 32-bit result is
// zero- or sign-extended by zero_extend as the card does.
OracleOut sse_fix_dbl32(uint64_t a, uint64_t zero_extend, uint64_t mode);
OracleOut sse_fix_sgl32(uint64_t a, uint64_t zero_extend, uint64_t mode);
OracleOut sse_fix_dbl64(uint64_t a, uint64_t mode);
// Integer to float (cvtsi2sd / cvtsi2ss).
OracleOut sse_flt_i32_dbl(int32_t v, uint64_t mode);
OracleOut sse_flt_i32_sgl(int32_t v, uint64_t mode);
OracleOut sse_flt_i64_dbl(int64_t v, uint64_t mode);
// Single to double and double to single (cvtss2sd / cvtsd2ss).
OracleOut sse_sgl2dbl(uint64_t a);
OracleOut sse_dbl2sgl(uint64_t a, uint64_t mode);

// --- MPFR ------------------------------------------------------------------
// Float to integer rounded to nearest, ties away from zero (mpfr_round).
OracleOut mpfr_fix_ra(uint64_t a, bool single, bool wide, uint64_t zero_extend);
// Format conversions; `mode` is ignored by the widening ones.
OracleOut mpfr_sgl2hlf(uint64_t a, uint64_t mode);
OracleOut mpfr_qad2dbl(uint64_t hi, uint64_t lo, uint64_t mode);
OracleOut mpfr_qad2sgl(uint64_t hi, uint64_t lo, uint64_t mode);
OracleOut mpfr_sgl2qad(uint64_t a);
OracleOut mpfr_dbl2qad(uint64_t a);
// The 20-bit value nearest to the approximated function at the midpoint of
// table interval i: table 0 2^20/x, 1 2^20/sqrt(x), 2 2^20/sqrt(2x), x = 1 + (i + 1/2)/2^18.
uint64_t mpfr_table_nearest(int table, uint64_t i);
// The binary exponent E with 2^(E-1) <= |r * a - 1| < 2^E (reciprocal; for
// the reciprocal square root |r * r * a - 1|), for normal double images a
// and r; LONG_MIN when the product is exactly 1.
long mpfr_approx_error_exp(uint64_t a, uint64_t r, bool rsqrt);

// --- Model -----------------------------------------------------------------
OracleOut model_hlf2sgl(uint64_t a);
OracleOut model_sgl2hlf(uint64_t a, uint64_t mode);
