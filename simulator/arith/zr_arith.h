// Software IEEE-754 kernels of the reference simulator, with the card's rules:
// denormal operands count as zeros, no result
// is ever denormal, every NaN result is the default NaN, five rounding modes,
// exception bits 55-50 only.
//
// Kernel contract: operands are raw images passed by value
// (double: the whole word; single: bits 63-32, bits 31-0 ignored; quadruple:
// a high and a low word); results are whole words written through pointers
// (a single result has bits 31-0 zero); the return value holds only bits
// among 55-50 (zrexc::ARITH_MASK), 0 when nothing happened.  Kernels keep no
// state, take no lock, never allocate or print, and use no host floating
// point, so they may run concurrently in any number of threads.
//
// Rounding modes: 0 toward zero, 1 toward +inf, 2 toward -inf, 3 nearest
// even, 4 nearest away (4 reaches only the rounding table through the
// conversions).  Values above 4 are not part of the contract; the kernels
// treat them like mode 0 so that no table is read out of bounds.
#pragma once

#include <cstdint>

#include "zr_except.h"

// ---------------------------------------------------------------------------
// Wide unsigned integers.

// Unsigned 128-bit integer: hi = bits 127-64, lo = bits 63-0.  Also the
// fraction of a quadruple value (hi = the 48 fraction bits of the high word,
// optionally with the implicit one at bit 48; lo = the low word).
struct data16b_t {
  uint64_t hi;
  uint64_t lo;
};

// Unsigned 256-bit integer: hi = bits 255-128, lo = bits 127-0.
struct data32b_t {
  data16b_t hi;
  data16b_t lo;
};

// 64-bit product of a and the low 32 bits of b, modulo 2^64; returns 0.
int mult8byte(uint64_t a, uint64_t b, uint64_t* product);
// Full 128-bit product of two 64-bit values; returns 0.
int mult16byte(uint64_t a, uint64_t b, data16b_t* product);
// Full 256-bit product of two 128-bit values; returns 0.
int mult32byte(data16b_t a, data16b_t b, data32b_t* product);
// Sums; return -1 when the addition carried out of the top bit, else 0.
// The sum may alias an operand.
int add8b(uint64_t a, uint64_t b, uint64_t* sum);
int add16b(data16b_t a, data16b_t b, data16b_t* sum);
int add32b(data32b_t a, data32b_t b, data32b_t* sum);
// Logical shifts in place; the count is taken modulo 128 (256); return 0.
int sh_16bytesftl(data16b_t* value, int count);
int sh_16bytesftr(data16b_t* value, int count);
int sh_32bytesftl(data32b_t* value, int count);
int sh_32bytesftr(data32b_t* value, int count);

// ---------------------------------------------------------------------------
// Operand classes (index into the special-operand tables).

namespace zrcls {
constexpr int SIGNALING_NAN = 0;  // not SNAN: <cmath> defines that macro
constexpr int QNAN = 1;
constexpr int PINF = 2;
constexpr int MINF = 3;
constexpr int PZERO = 4;
constexpr int MZERO = 5;
constexpr int PDENORM = 6;
constexpr int MDENORM = 7;
constexpr int PNORMAL = 8;
constexpr int MNORMAL = 9;
}  // namespace zrcls

// Classifiers on already extracted fields (sign 0/1, biased exponent field,
// fraction field without the implicit one); return the class 0-9.
int ie3typchkhlf(uint64_t sign, uint64_t exponent, uint64_t fraction);
int ie3typchksgl(uint64_t sign, uint64_t exponent, uint64_t fraction);
int ie3typchkdbl(uint64_t sign, uint64_t exponent, uint64_t fraction);
int ie3typchkqdr(uint64_t sign, uint64_t exponent, data16b_t fraction);

// ---------------------------------------------------------------------------
// Rounding decision.

// 80 entries, index mode * 16 + sign * 8 + lsb * 4 + guard * 2 + sticky.
extern const uint64_t r_table[80];

// The amount (0 or 1) to add to the truncated significand; each of the first
// four arguments is reduced to its bit 0.  Modes above 4 give 0.
uint64_t ieeernd(uint64_t sign, uint64_t lsb, uint64_t guard, uint64_t sticky, uint64_t mode);

// ---------------------------------------------------------------------------
// Special operands.

// Action codes of the special-operand tables.
namespace zract {
constexpr int COMPUTE = 0;      // the kernel computes the result itself
constexpr int NAN_INVALID = 1;  // default NaN, invalid
constexpr int NAN_QUIET = 2;    // default NaN, no bits
constexpr int PINF = 3;
constexpr int MINF = 4;
constexpr int PZERO = 5;
constexpr int MZERO = 6;
constexpr int FIRST = 7;        // the first operand unchanged
constexpr int SECOND = 8;       // the second operand unchanged
constexpr int PINF_DIVIDE = 9;
constexpr int MINF_DIVIDE = 10;
constexpr int ZERO_BY_MODE = 11;  // -0 in mode 2, else +0
}  // namespace zract

// The four table contents, indexed by class(first) * 10 + class(second).
extern const int zr_table_add[100];
extern const int zr_table_mul[100];
extern const int zr_table_div[100];
extern const int zr_table_rsqrt[100];

// Resolvers: write the result fields of a non-zero action and return its
// bits.  `max_exponent` is the largest normal exponent (2046 double, 254
// single, 32766 quadruple); the all-ones exponent is max_exponent + 1.
exe_except_t chk_arithexception(int action, uint64_t mode, uint64_t max_exponent,
                                uint64_t first_sign, uint64_t first_exponent, uint64_t first_fraction,
                                uint64_t second_sign, uint64_t second_exponent, uint64_t second_fraction,
                                uint64_t* result_sign, uint64_t* result_exponent,
                                uint64_t* result_fraction);
exe_except_t chk_arithexception_quad(int action, uint64_t mode, uint64_t max_exponent,
                                     uint64_t first_sign, uint64_t first_exponent,
                                     data16b_t first_fraction, uint64_t second_sign,
                                     uint64_t second_exponent, data16b_t second_fraction,
                                     uint64_t* result_sign, uint64_t* result_exponent,
                                     data16b_t* result_fraction);
// Reduced quadruple form of the quadruple multiply: actions 1-6 only, other
// codes leave the outputs untouched and return 0.
exe_except_t chk_arithexception_fmq(int action, uint64_t max_exponent, uint64_t* result_sign,
                                    uint64_t* result_exponent, data16b_t* result_fraction);

// ---------------------------------------------------------------------------
// Kernels.  There is no subtract kernel: callers invert bit 63 of the second
// operand (of its high word for quadruple) and call the add kernel.

// Add and multiply.
exe_except_t zr_inst_arith_faddbl(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode);
exe_except_t zr_inst_arith_fadsgl(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode);
exe_except_t zr_inst_arith_fmpdbl(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode);
exe_except_t zr_inst_arith_fmpsgl(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode);
// The quadruple add keeps working values in its two result words until the
// result replaces them: they must be two distinct words.
exe_except_t zr_inst_arith_faq(uint64_t a_high, uint64_t a_low, uint64_t b_high, uint64_t b_low,
                               uint64_t* result_high, uint64_t* result_low, uint64_t mode);
exe_except_t zr_inst_arith_fmq(uint64_t a_high, uint64_t a_low, uint64_t b_high, uint64_t b_low,
                               uint64_t* result_high, uint64_t* result_low, uint64_t mode);
// Quadruple comparison: a double image (default NaN, +-0 or +-infinity); returns
// invalid for a NaN operand, else 0.
exe_except_t zr_inst_arith_fcq(uint64_t a_high, uint64_t a_low, uint64_t b_high, uint64_t b_low,
                               uint64_t* result, uint64_t mode);

// Fused multiply-add a * b + c, rounded once.
exe_except_t zr_inst_arith_fmadbl(uint64_t a, uint64_t b, uint64_t c, uint64_t* result, uint64_t mode);

// The double add and fused multiply-add over n elements of arrays, one
// mode for all: result[i] and except[i] as the kernel gives them for
// element i (the vector unit's element loop, with the mode decided once).
void zr_inst_arith_faddbl_n(const uint64_t* a, const uint64_t* b, uint64_t* result, exe_except_t* except, int n,
                            uint64_t mode);
void zr_inst_arith_fmadbl_n(const uint64_t* a, const uint64_t* b, const uint64_t* c, uint64_t* result,
                            exe_except_t* except, int n, uint64_t mode);
// The same, returning only the OR of the n exception words.
exe_except_t zr_inst_arith_faddbl_any_n(const uint64_t* a, const uint64_t* b, uint64_t* result, int n,
                                        uint64_t mode);
exe_except_t zr_inst_arith_fmadbl_any_n(const uint64_t* a, const uint64_t* b, const uint64_t* c, uint64_t* result,
                                        int n, uint64_t mode);
// The single add and fused multiply-add on both lanes of n packed words
// (upper lane bits 63-32, lower lane bits 31-0): the upper lane's result in
// bits 63-32 of result[i] and its exception bits in except_high[i], the
// lower lane's in bits 31-0 and except_low[i].
void zr_inst_arith_fadsgl_pairs_n(const uint64_t* a, const uint64_t* b, uint64_t* result, exe_except_t* except_high,
                                  exe_except_t* except_low, int n, uint64_t mode);
void zr_inst_arith_fmasgl_pairs_n(const uint64_t* a, const uint64_t* b, const uint64_t* c, uint64_t* result,
                                  exe_except_t* except_high, exe_except_t* except_low, int n, uint64_t mode);
// The same, returning only the OR of the exception words of both lanes.
exe_except_t zr_inst_arith_fadsgl_pairs_any_n(const uint64_t* a, const uint64_t* b, uint64_t* result, int n,
                                              uint64_t mode);
exe_except_t zr_inst_arith_fmasgl_pairs_any_n(const uint64_t* a, const uint64_t* b, const uint64_t* c,
                                              uint64_t* result, int n, uint64_t mode);
exe_except_t zr_inst_arith_fmasgl(uint64_t a, uint64_t b, uint64_t c, uint64_t* result, uint64_t mode);

// Compare value of a against b, and maximum (min == 0) or minimum
// (min != 0).  They return 0 or invalid only.
exe_except_t zr_inst_arith_fcpdbl(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode);
exe_except_t zr_inst_arith_fcpsgl(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode);
exe_except_t zr_inst_arith_fcmdbl(uint64_t a, uint64_t b, uint64_t* result, uint64_t min, uint64_t mode);
exe_except_t zr_inst_arith_fcmsgl(uint64_t a, uint64_t b, uint64_t* result, uint64_t min, uint64_t mode);

// The integer kernels.
#include "zr_arith_int.h"

// Divide, square root, reciprocal approximations and conversions.
#include "zr_arith_conv.h"
