// Edge cases of the floating-point framework (signed zeros, denormals as
// zero, NaN propagation to the default NaN, carry after rounding, overflow
// and underflow per rounding mode) and of the add, multiply, FMA, compare
// and maximum/minimum kernels, as one table.  Every row is checked against the kernel and, as a check of the
// table itself, against the independent oracle of its kernel.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "oracle_model.h"
#include "oracle_mpfr.h"
#include "oracle_sse.h"
#include "zr_arith.h"

namespace {

// Each enumerator selects two calls: one in kernel() for the code under test and one in oracle()
// for the reference. Both tests walk the same table, run a row once for each mode its mask allows,
// and compare the high word, the low word and the returned bits exactly. A new kind therefore
// needs a case in both switches as well as rows. One further test uses literal values instead of
// the table, for a mode the masks do not cover.
enum Kind { ADD_D, SUB_D, MUL_D, ADD_S, MUL_S, FMA_D, FMA_S, ADD_Q, MUL_Q, FCQ, FCP_D, FCP_S, MAX_D, MIN_D, MAX_S, MIN_S };

// One operation with its expected outcome. Rows are positional aggregates, so reordering or
// inserting a field silently shifts the initialisers of the whole table. A case whose result
// depends on rounding is split into several rows with disjoint mode masks.
struct Row {
  const char* what;
  Kind kind;
  unsigned modes;  // bit m set: the row holds in mode m
  // A double takes the whole word, while a single sits in bits 63-32 and its low half must not
  // influence the result. Kinds that do not use al, bl or c leave them 0, but the zeros still have
  // to be written to keep the later columns in place.
  uint64_t a, al, b, bl, c;  // quadruple: a:al and b:bl; FMA: a, b, c
  // want is the high or only result word. want_lo matters for ADD_Q and MUL_Q; the other kinds
  // need 0 there, because kernel() stores 0 in lo for them. bits is the complete expected return
  // value, so an extra bit fails a row just as a missing one does.
  uint64_t want, want_lo, bits;
};

// Masks for Row::modes, not mode numbers: mode m corresponds to 1 << m, so RZ is mode 0, RP mode
// 1, RM mode 2 and RN mode 3. RZ | RP | RN is 11 and skips only mode 2, the usual split for an
// exact zero sum, which is -0 in RM and +0 in the others.
constexpr unsigned ALL = 0xf, RZ = 1, RP = 2, RM = 4, RN = 8;
// The sign bit of every format here, since singles are left-aligned and quads carry their sign in
// the high word. On its own it is also the encoding of -0.
constexpr uint64_t S = 1ULL << 63;
constexpr uint64_t INV = 0x0008000000000000ULL, INX = 0x0004000000000000ULL;
// Both values contain the INX bit, 0x0004 in the top 16 bits, so overflow and underflow rows
// expect inexact too. That holds even when the true result is representable as a denormal: 1.5 x
// 2^-1022 - 2^-1022 is exactly 2^-1023, yet it is flushed to 0 and expects UNF.
constexpr uint64_t OVF = 0x0044000000000000ULL, UNF = 0x0024000000000000ULL;
// TWO also serves as 2.0 in single and as the high word of a quadruple 2.0, because all three
// encodings begin with 0x4000 followed by zeros. ONE is valid for double only; see ONES and QONE.
constexpr uint64_t ONE = 0x3ff0000000000000ULL, TWO = 0x4000000000000000ULL;
// The largest finite double and the smallest normal one, 2^-1022. Nonzero results below MIND are
// expected as a signed zero with UNF.
constexpr uint64_t MAXD = 0x7fefffffffffffffULL, MIND = 0x0010000000000000ULL;
constexpr uint64_t PINF = 0x7ff0000000000000ULL, MINF = 0xfff0000000000000ULL;
// QN and SN are inputs, quiet and signalling. DN is the NaN expected as a result: its sign is set
// and it keeps no payload, so 0x7ff8000000000123 as an FMA addend also yields DN.
constexpr uint64_t QN = 0x7ff8000000000000ULL, SN = 0x7ff0000000000001ULL, DN = 0xfff8000000000000ULL;
constexpr uint64_t ONES = 0x3f80000000000000ULL, DNS = 0xffc0000000000000ULL;
constexpr uint64_t QONE = 0x3fff000000000000ULL;

// Some rows separate a correct kernel from a nearly correct one. (1+2^-52)(1-2^-53) - 1 is exactly
// 2^-53 - 2^-105 and expects no INX; rounding the product first would give 1 in RN and then 0.
// 2^1000 x 2^1000 - inf expects -inf without INV, so the product must not turn into an infinity
// before the addition. For two zeros, maximum and minimum expect the second operand, while FCQ
// expects the first when their signs differ.
const Row kRows[] = {
    // Framework
    {"+0 + -0", ADD_D, RZ | RP | RN, 0, 0, S, 0, 0, 0, 0, 0},
    {"+0 + -0 (RM)", ADD_D, RM, 0, 0, S, 0, 0, S, 0, 0},
    {"-0 + -0", ADD_D, ALL, S, 0, S, 0, 0, S, 0, 0},
    {"normal + denormal", ADD_D, ALL, 0x4008000000000000ULL, 0, 0x800fffffffffffffULL, 0, 0, 0x4008000000000000ULL, 0, 0},
    {"inf x denormal", MUL_D, ALL, PINF, 0, 1, 0, 0, DN, 0, INV},
    {"qNaN + sNaN", ADD_D, ALL, QN, 0, SN, 0, 0, DN, 0, INV},
    {"qNaN + qNaN", ADD_D, ALL, QN, 0, 0xfff8000000000001ULL, 0, 0, DN, 0, 0},
    {"carry after rounding", ADD_D, RN | RP, 0x3fffffffffffffffULL, 0, 0x3ca0000000000000ULL, 0, 0, TWO, 0, INX},
    {"e = 2047 in RP, sign 1", ADD_D, RP, MAXD | S, 0, MAXD | S, 0, 0, 0xffefffffffffffffULL, 0, OVF},
    {"e = 0", MUL_D, ALL, MIND | S, 0, 0x3fe0000000000000ULL, 0, 0, S, 0, UNF},
    // Add, subtract and multiply
    {"1 - 1", ADD_D, RZ | RP | RN, ONE, 0, ONE | S, 0, 0, 0, 0, 0},
    {"1 - 1 (RM)", ADD_D, RM, ONE, 0, ONE | S, 0, 0, S, 0, 0},
    {"1 - 1 by subtraction", SUB_D, RM, ONE, 0, ONE, 0, 0, S, 0, 0},
    {"1 + 2^-60 RP", ADD_D, RP, ONE, 0, 0x3c30000000000000ULL, 0, 0, 0x3ff0000000000001ULL, 0, INX},
    {"1 + 2^-60 RZ RN", ADD_D, RZ | RN, ONE, 0, 0x3c30000000000000ULL, 0, 0, ONE, 0, INX},
    {"1 - 2^-61 RZ RM", ADD_D, RZ | RM, ONE, 0, 0x3c20000000000000ULL | S, 0, 0, 0x3fefffffffffffffULL, 0, INX},
    {"1 - 2^-1000 RZ", ADD_D, RZ, ONE, 0, 0x0170000000000000ULL | S, 0, 0, 0x3fefffffffffffffULL, 0, INX},
    {"1.5 m - 1.0 m (exact denormal)", ADD_D, ALL, 0x0018000000000000ULL, 0, MIND | S, 0, 0, 0, 0, UNF},
    {"max + max RZ RM", ADD_D, RZ | RM, MAXD, 0, MAXD, 0, 0, MAXD, 0, OVF},
    {"max + max RP RN", ADD_D, RP | RN, MAXD, 0, MAXD, 0, 0, PINF, 0, OVF},
    {"-max - max RM RN", ADD_D, RM | RN, MAXD | S, 0, MAXD | S, 0, 0, MINF, 0, OVF},
    {"-max - max RZ RP", ADD_D, RZ | RP, MAXD | S, 0, MAXD | S, 0, 0, MAXD | S, 0, OVF},
    {"normal + denormal (2)", ADD_D, ALL, ONE, 0, 0x0000000000000001ULL, 0, 0, ONE, 0, 0},
    {"single ignores bits 31-0", ADD_S, RN, 0x3fc00000deadbeefULL, 0, 0x3e800000ffffffffULL, 0, 0, 0x3fe0000000000000ULL, 0, 0},
    {"single carry after rounding", ADD_S, RN, 0x3fffffff00000000ULL, 0, 0x3380000000000000ULL, 0, 0, 0x4000000000000000ULL, 0, INX},
    {"single exact tiny", ADD_S, ALL, 0x00c0000000000000ULL, 0, 0x0080000000000000ULL | S, 0, 0, 0, 0, UNF},
    {"2^-1022 x 0.5", MUL_D, ALL, MIND, 0, 0x3fe0000000000000ULL, 0, 0, 0, 0, UNF},
    {"2^-1022 x 1", MUL_D, ALL, MIND, 0, ONE, 0, 0, MIND, 0, 0},
    {"(2-2^-52)^2 RZ RN RM", MUL_D, RZ | RN | RM, 0x3fffffffffffffffULL, 0, 0x3fffffffffffffffULL, 0, 0, 0x400ffffffffffffeULL, 0, INX},
    {"(2-2^-52)^2 RP", MUL_D, RP, 0x3fffffffffffffffULL, 0, 0x3fffffffffffffffULL, 0, 0, 0x400fffffffffffffULL, 0, INX},
    {"single max x 2 RZ", MUL_S, RZ, 0x7f7fffff00000000ULL, 0, 0x4000000000000000ULL, 0, 0, 0x7f7fffff00000000ULL, 0, OVF},
    {"single qNaN x 1", MUL_S, ALL, 0x7fc00000deadbeefULL, 0, ONES, 0, 0, DNS, 0, 0},
    {"quad 1 - 1 RM", ADD_Q, RM, QONE, 5, QONE | S, 5, 0, S, 0, 0},
    {"quad d > 120 RP", ADD_Q, RP, QONE, 0, QONE - (130ULL << 48), 0, 0, QONE, 1, INX},
    {"quad d > 120 RN", ADD_Q, RN, QONE, 0, QONE - (130ULL << 48), 0, 0, QONE, 0, INX},
    {"quad carry after rounding", ADD_Q, RN, 0x3fffffffffffffffULL, ~0ULL, 0x3f8e000000000000ULL, 0, 0, TWO, 0, INX},
    {"quad exact tiny", ADD_Q, ALL, 0x0001800000000000ULL, 0, 0x0001000000000000ULL | S, 0, 0, 0, 0, UNF},
    {"quad max + max RZ", ADD_Q, RZ, 0x7ffeffffffffffffULL, ~0ULL, 0x7ffeffffffffffffULL, ~0ULL, 0, 0x7ffeffffffffffffULL, ~0ULL, OVF},
    {"quad (2-2^-112)^2 RZ", MUL_Q, RZ, 0x3fffffffffffffffULL, ~0ULL, 0x3fffffffffffffffULL, ~0ULL, 0, 0x4000ffffffffffffULL, 0xfffffffffffffffeULL, INX},
    {"quad (2-2^-112)^2 RP", MUL_Q, RP, 0x3fffffffffffffffULL, ~0ULL, 0x3fffffffffffffffULL, ~0ULL, 0, 0x4000ffffffffffffULL, ~0ULL, INX},
    {"quad min x 0.5", MUL_Q, ALL, 0x0001000000000000ULL, 0, 0x3ffe000000000000ULL, 0, 0, 0, 0, UNF},
    {"quad 0 x inf", MUL_Q, ALL, 0, 0, 0x7fff000000000000ULL, 0, 0, 0xffff800000000000ULL, 0, INV},
    {"fcq 1 vs 1+2^-112", FCQ, ALL, QONE, 0, QONE, 1, 0, MINF, 0, 0},
    {"fcq +0 vs -0", FCQ, ALL, 0, 0, S, 0, 0, 0, 0, 0},
    {"fcq -0 vs +0", FCQ, ALL, S, 0, 0, 0, 0, S, 0, 0},
    {"fcq equal", FCQ, RZ | RP | RN, QONE, 7, QONE, 7, 0, 0, 0, 0},
    {"fcq equal RM", FCQ, RM, QONE, 7, QONE, 7, 0, S, 0, 0},
    {"fcq qNaN vs 1", FCQ, ALL, 0x7fff800000000000ULL, 0, QONE, 0, 0, DN, 0, INV},
    // Fused multiply-add
    {"0 x inf + qNaN", FMA_D, ALL, 0, 0, PINF, 0, 0x7ff8000000000123ULL, DN, 0, 0},
    {"0 x inf + 1", FMA_D, ALL, 0, 0, PINF, 0, ONE, DN, 0, INV},
    {"0 x inf + sNaN", FMA_D, ALL, 0, 0, PINF, 0, SN, DN, 0, INV},
    {"inf x 2 - inf", FMA_D, ALL, PINF, 0, TWO, 0, MINF, DN, 0, INV},
    {"inf x 2 + 1", FMA_D, ALL, PINF, 0, TWO, 0, ONE, PINF, 0, 0},
    {"1 x 1 - 1", FMA_D, RZ | RP | RN, ONE, 0, ONE, 0, ONE | S, 0, 0, 0},
    {"1 x 1 - 1 RM", FMA_D, RM, ONE, 0, ONE, 0, ONE | S, S, 0, 0},
    {"(1+2^-52)(1-2^-53) - 1", FMA_D, ALL, 0x3ff0000000000001ULL, 0, 0x3fefffffffffffffULL, 0, ONE | S, 0x3c9ffffffffffffeULL, 0, 0},
    {"a x b - 0, product underflows", FMA_D, ALL, 0x1a70000000000000ULL, 0, 0x1a70000000000000ULL, 0, S, 0, 0, UNF},
    {"2^1000 x 2^1000 - inf", FMA_D, ALL, 0x7e70000000000000ULL, 0, 0x7e70000000000000ULL, 0, MINF, MINF, 0, 0},
    {"2^600 x 2^600 + 1 RN", FMA_D, RN, 0x6570000000000000ULL, 0, 0x6570000000000000ULL, 0, ONE, PINF, 0, OVF},
    {"a x b + denormal", FMA_D, RN, 0x3fffffffffffffffULL, 0, 0x3fffffffffffffffULL, 0, 1, 0x400ffffffffffffeULL, 0, INX},
    {"single 0 x inf + qNaN", FMA_S, ALL, 0, 0, 0x7f80000000000000ULL, 0, 0x7fc00001ffffffffULL, DNS, 0, 0},
    {"single ignores bits 31-0", FMA_S, RN, 0x3fc00000ffffffffULL, 0, 0x40400000deadbeefULL, 0, 0x3f80000012345678ULL, 0x40b0000000000000ULL, 0, 0},
    {"single 1 x 1 - 1 RM", FMA_S, RM, ONES, 0, ONES, 0, ONES | S, S, 0, 0},
    // Compare and maximum/minimum
    {"fcp 1, 1", FCP_D, RZ | RP | RN, ONE, 0, ONE, 0, 0, 0, 0, 0},
    {"fcp 1, 1 RM", FCP_D, RM, ONE, 0, ONE, 0, 0, S, 0, 0},
    {"fcp 1, 2", FCP_D, ALL, ONE, 0, TWO, 0, 0, ONE | S, 0, 0},
    {"fcp 2, 1", FCP_D, ALL, TWO, 0, ONE, 0, 0, ONE, 0, 0},
    {"fcp min, succ(min)", FCP_D, ALL, MIND, 0, MIND + 1, 0, 0, MINF, 0, 0},
    {"fcp qNaN, 1", FCP_D, ALL, QN, 0, ONE, 0, 0, DN, 0, INV},
    {"fcp +inf, +inf", FCP_D, RZ | RP | RN, PINF, 0, PINF, 0, 0, 0, 0, 0},
    {"fcp +inf, +inf RM", FCP_D, RM, PINF, 0, PINF, 0, 0, S, 0, 0},
    {"fcp +inf, -inf", FCP_D, ALL, PINF, 0, MINF, 0, 0, PINF, 0, 0},
    {"fcp -inf, 5", FCP_D, ALL, MINF, 0, 0x4014000000000000ULL, 0, 0, MINF, 0, 0},
    {"fcp two denormals", FCP_D, RN, 5, 0, 0x8000000000000007ULL, 0, 0, 0, 0, 0},
    {"fcp single 1, 2", FCP_S, ALL, ONES, 0, 0x4000000000000000ULL, 0, 0, ONES | S, 0, 0},
    {"fcm max 1, qNaN", MAX_D, ALL, ONE, 0, QN, 0, 0, ONE, 0, 0},
    {"fcm max qNaN, qNaN", MAX_D, ALL, QN, 0, QN, 0, 0, DN, 0, 0},
    {"fcm max sNaN, 1", MAX_D, ALL, SN, 0, ONE, 0, 0, DN, 0, INV},
    {"fcm max +0, -0", MAX_D, ALL, 0, 0, S, 0, 0, S, 0, 0},
    {"fcm min -0, +0", MIN_D, ALL, S, 0, 0, 0, 0, 0, 0, 0},
    {"fcm min denormal, 1", MIN_D, ALL, 1, 0, ONE, 0, 0, 0, 0, 0},
    {"fcm single bits 31-0", MAX_S, ALL, 0x3f800000ffffffffULL, 0, 0x40000000deadbeefULL, 0, 0, 0x4000000000000000ULL, 0, 0},
    {"fcm min single", MIN_S, ALL, 0x3f800000ffffffffULL, 0, 0x40000000deadbeefULL, 0, 0, ONES, 0, 0},
    {"fcm max -inf, -max", MAX_D, ALL, MINF, 0, MAXD | S, 0, 0, MAXD | S, 0, 0},
    {"fcm min +inf, 3", MIN_D, ALL, PINF, 0, 0x4008000000000000ULL, 0, 0, 0x4008000000000000ULL, 0, 0},
};

// Runs the code under test for one row. The kernels return the bits word and write the result
// through pointers, which this gathers into the same structure the oracles return, so both sides
// can be compared and printed alike.
OracleOut kernel(const Row& r, uint64_t m) {
  OracleOut o;
  // A filler that no row expects, so a kernel that fails to write its result shows up as a
  // mismatch instead of passing on a leftover zero.
  o.hi = o.lo = 0x5555555555555555ULL;
  switch (r.kind) {
    case ADD_D: o.bits = zr_inst_arith_faddbl(r.a, r.b, &o.hi, m); o.lo = 0; break;
    // Subtraction has no kernel call of its own here: flipping the sign of b turns it into an
    // addition. 1 - 1 becomes 1 + (-1), which gives -0 in RM. The oracle uses a separate subtract
    // routine, so the flip itself is checked too.
    case SUB_D: o.bits = zr_inst_arith_faddbl(r.a, r.b ^ S, &o.hi, m); o.lo = 0; break;
    case MUL_D: o.bits = zr_inst_arith_fmpdbl(r.a, r.b, &o.hi, m); o.lo = 0; break;
    case ADD_S: o.bits = zr_inst_arith_fadsgl(r.a, r.b, &o.hi, m); o.lo = 0; break;
    case MUL_S: o.bits = zr_inst_arith_fmpsgl(r.a, r.b, &o.hi, m); o.lo = 0; break;
    case FMA_D: o.bits = zr_inst_arith_fmadbl(r.a, r.b, r.c, &o.hi, m); o.lo = 0; break;
    case FMA_S: o.bits = zr_inst_arith_fmasgl(r.a, r.b, r.c, &o.hi, m); o.lo = 0; break;
    // Quadruple results fill both words, so lo is not cleared afterwards and the filler guards it
    // as well.
    case ADD_Q: o.bits = zr_inst_arith_faq(r.a, r.al, r.b, r.bl, &o.hi, &o.lo, m); break;
    case MUL_Q: o.bits = zr_inst_arith_fmq(r.a, r.al, r.b, r.bl, &o.hi, &o.lo, m); break;
    // The operands are quadruple but the result is a single word, hence one output pointer and a
    // cleared lo.
    case FCQ: o.bits = zr_inst_arith_fcq(r.a, r.al, r.b, r.bl, &o.hi, m); o.lo = 0; break;
    case FCP_D: o.bits = zr_inst_arith_fcpdbl(r.a, r.b, &o.hi, m); o.lo = 0; break;
    case FCP_S: o.bits = zr_inst_arith_fcpsgl(r.a, r.b, &o.hi, m); o.lo = 0; break;
    // The argument before the mode selects the operation: 0 for maximum, 1 for minimum. The single
    // versions below follow the same convention.
    case MAX_D: o.bits = zr_inst_arith_fcmdbl(r.a, r.b, &o.hi, 0, m); o.lo = 0; break;
    case MIN_D: o.bits = zr_inst_arith_fcmdbl(r.a, r.b, &o.hi, 1, m); o.lo = 0; break;
    case MAX_S: o.bits = zr_inst_arith_fcmsgl(r.a, r.b, &o.hi, 0, m); o.lo = 0; break;
    case MIN_S: o.bits = zr_inst_arith_fcmsgl(r.a, r.b, &o.hi, 1, m); o.lo = 0; break;
  }
  return o;
}

// Computes the reference for one row. Double and single add, subtract and multiply go to the sse_
// functions, FMA and quadruple arithmetic to the mpfr_ ones, and compare and maximum/minimum to
// the model_ ones. Operands are passed exactly as in the table.
OracleOut oracle(const Row& r, uint64_t m) {
  switch (r.kind) {
    case ADD_D: return sse_add_dbl(r.a, r.b, m);
    case SUB_D: return sse_sub_dbl(r.a, r.b, m);
    case MUL_D: return sse_mul_dbl(r.a, r.b, m);
    case ADD_S: return sse_add_sgl(r.a, r.b, m);
    case MUL_S: return sse_mul_sgl(r.a, r.b, m);
    case FMA_D: return mpfr_fma_dbl(r.a, r.b, r.c, m);
    case FMA_S: return mpfr_fma_sgl(r.a, r.b, r.c, m);
    case ADD_Q: return mpfr_add_qad(r.a, r.al, r.b, r.bl, m);
    case MUL_Q: return mpfr_mul_qad(r.a, r.al, r.b, r.bl, m);
    case FCQ: return model_fcq(r.a, r.al, r.b, r.bl, m);
    case FCP_D: return model_fcp_dbl(r.a, r.b, m);
    case FCP_S: return model_fcp_sgl(r.a, r.b, m);
    case MAX_D: return model_fcm_dbl(r.a, r.b, 0, m);
    case MIN_D: return model_fcm_dbl(r.a, r.b, 1, m);
    case MAX_S: return model_fcm_sgl(r.a, r.b, 0, m);
    case MIN_S: return model_fcm_sgl(r.a, r.b, 1, m);
  }
  // Reached only if kind matches none of the cases above.
  return OracleOut{};
}

// Formats a result for failure messages as high:low followed by the bits word. The text is always
// 55 characters plus the terminator, so it fits the buffer, and the casts match %llx on platforms
// where uint64_t is unsigned long.
std::string show(const OracleOut& o) {
  char b[80];
  std::snprintf(b, sizeof b, "%016llx:%016llx bits %016llx", static_cast<unsigned long long>(o.hi),
                static_cast<unsigned long long>(o.lo), static_cast<unsigned long long>(o.bits));
  return b;
}

}  // namespace

// A row that fails here but passes in OraclesAgreeWithTheTable points at the kernel; one that
// fails in both points at the table entry.
TEST(FpGoldenTable, KernelsMatchTheGoldenValues) {
  for (const Row& r : kRows) {
    for (uint64_t m = 0; m < 4; ++m) {
      // For a mask of RP | RN, which is 10, only m = 1 and m = 3 get past this line.
      if (!(r.modes & (1u << m))) continue;
      const OracleOut got = kernel(r, m);
      const OracleOut want{r.want, r.want_lo, r.bits};
      // EXPECT rather than ASSERT lets the remaining modes and rows run after a mismatch, so one
      // run lists every failing case.
      EXPECT_TRUE(got.hi == want.hi && got.lo == want.lo && got.bits == want.bits)
          << r.what << " mode " << m << ": got " << show(got) << ", want " << show(want);
    }
  }
}

// Uses the same rows and masks with the kernels left out, so an error in a hand-written
// expectation cannot hide behind a kernel that makes the same error.
TEST(FpGoldenTable, OraclesAgreeWithTheTable) {
  for (const Row& r : kRows) {
    for (uint64_t m = 0; m < 4; ++m) {
      if (!(r.modes & (1u << m))) continue;
      const OracleOut o = oracle(r, m);
      EXPECT_TRUE(o.hi == r.want && o.lo == r.want_lo && o.bits == r.bits)
          << r.what << " mode " << m << ": oracle " << show(o);
    }
  }
}

TEST(FpGoldenTable, NearestAwayReachesTheTable) {
  // Mode 4 is never passed by the handlers, but the kernels take it through
  // r_table: a tie rounds away from zero, overflow gives infinity.
  uint64_t r = 0;
  // 2^-53 is half a unit in the last place of 1, so the sum lies exactly between 1 and 1 + 2^-52.
  // Mode 4 takes the larger magnitude, whose last bit is 1.
  EXPECT_EQ(zr_inst_arith_faddbl(ONE, 0x3ca0000000000000ULL, &r, 4), INX);  // 1 + 2^-53
  EXPECT_EQ(r, 0x3ff0000000000001ULL);
  // The same tie in mode 3 goes to the even neighbour, 1, which shows that the two nearest modes
  // really differ. r still holds the previous result before this call, so a missing write would
  // fail the next check.
  EXPECT_EQ(zr_inst_arith_faddbl(ONE, 0x3ca0000000000000ULL, &r, 3), INX);
  EXPECT_EQ(r, ONE);
  // The sum is 2 x MAXD, far beyond the finite range, so mode 4 gives +inf, as RN does in the
  // table.
  EXPECT_EQ(zr_inst_arith_faddbl(MAXD, MAXD, &r, 4), OVF);
  EXPECT_EQ(r, PINF);
}
