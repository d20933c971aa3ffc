// Divide, square root, reciprocal and reciprocal square root kernels, and
// the conversions between half, single, double, quadruple and the signed
// integers.  The kernel contract is the one of zr_arith.h: raw images by
// value, whole result words written through pointers, only bits 55-50
// returned, denormal operands count as zeros, no result is denormal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zr_except.h"

// ---------------------------------------------------------------------------
// Divide and square root, correctly rounded in the mode given (0-3).

exe_except_t zr_inst_arith_fdvdbl(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode);
exe_except_t zr_inst_arith_fdvsgl(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode);
exe_except_t zr_inst_arith_fsqrtdbl(uint64_t a, uint64_t* result, uint64_t mode);
exe_except_t zr_inst_arith_fsqrtsgl(uint64_t a, uint64_t* result, uint64_t mode);

// ---------------------------------------------------------------------------
// Reciprocal and reciprocal square root approximations: the top fraction bits
// come from the tables below, and a normal operand always reports inexact.

exe_except_t zr_inst_arith_rcpdbl(uint64_t a, uint64_t* result);
exe_except_t zr_inst_arith_rcpsgl(uint64_t a, uint64_t* result);
// A non-zero zero_flag makes a zero or denormal operand give the word 0 without bits.
exe_except_t zr_inst_arith_rsqrtdbl(uint64_t a, uint64_t* result, uint64_t zero_flag);
exe_except_t zr_inst_arith_rsqrtsgl(uint64_t a, uint64_t* result, uint64_t zero_flag);

// The approximation tables, indexed by the top 18 fraction bits (double:
// fraction bits 51-34; single: 22-5).  Entry i stands for the significand
// interval [1 + i/2^18, 1 + (i+1)/2^18); every entry is a 20-bit value with
// bit 19 set.  rcp_table approximates 2^20 / significand, rsqrt_0_table
// 2^20 / sqrt(significand) (even unbiased exponent), rsqrt_1_table
// 2^20 / sqrt(2 * significand) (odd unbiased exponent).  They are built once
// before main and never change afterwards.
constexpr size_t ZR_APPROX_TABLE_SIZE = size_t{1} << 18;
extern const uint64_t* const rcp_table;
extern const uint64_t* const rsqrt_0_table;
extern const uint64_t* const rsqrt_1_table;

// ---------------------------------------------------------------------------
// Float to signed integer.  rounding_field: its low 4 bits choose the
// rounding: 0-7 the mode argument, 8 toward zero, 9 toward +inf, 10 toward
// -inf, 11 nearest even, 12 nearest away, 13-15 toward zero.  NaNs,
// infinities and results out of range give the saturation value (the most
// negative integer) with invalid alone.  A non-zero zero_extend leaves a
// 32-bit result zero-extended instead of sign-extended.

exe_except_t zr_inst_arith_dblfix2sgl(uint64_t a, uint64_t* out, uint64_t zero_extend, uint64_t rounding_field,
                                      uint64_t mode);
exe_except_t zr_inst_arith_sglfix2sgl(uint64_t a, uint64_t* out, uint64_t zero_extend, uint64_t rounding_field,
                                      uint64_t mode);
exe_except_t zr_inst_arith_dblfix2dbl(uint64_t a, uint64_t* out, uint64_t rounding_field, uint64_t mode);

// Signed integer to float.  zr_inst_arith_flt converts the low half of *a as a
// signed 32-bit number: to a double (exact) when to_single is 0, to a single
// in bits 63-32 when it is non-zero, in which case *a is replaced by its low
// half zero-extended.  zr_inst_arith_fltx converts the whole 64-bit *a.
exe_except_t zr_inst_arith_flt(uint64_t* a, uint64_t* out, uint64_t to_single, uint64_t mode);
exe_except_t zr_inst_arith_fltx(const uint64_t* a, uint64_t* out, uint64_t mode);

// Widening conversions (exact).  A NaN becomes a quiet NaN of its sign with the
// target's quiet bit alone; a signalling NaN also gives invalid.
exe_except_t zr_inst_arith_sgl2dbl(uint64_t a, uint64_t* out);
exe_except_t zr_inst_arith_hlf2sgl(uint64_t a, uint64_t* out);
exe_except_t zr_inst_arith_sgl2qad(uint64_t a, uint64_t* high, uint64_t* low);
exe_except_t zr_inst_arith_dbl2qad(uint64_t a, uint64_t* high, uint64_t* low);

// Narrowing conversions, rounded in the mode given; tiny results after
// rounding flush to a signed zero with underflow and inexact.
exe_except_t zr_inst_arith_dbl2sgl(uint64_t a, uint64_t* out, uint64_t mode);
exe_except_t zr_inst_arith_sgl2hlf(uint64_t a, uint64_t* out, uint64_t mode);
exe_except_t zr_inst_arith_qad2dbl(uint64_t high, uint64_t low, uint64_t* out, uint64_t mode);
exe_except_t zr_inst_arith_qad2sgl(uint64_t high, uint64_t low, uint64_t* out, uint64_t mode);
