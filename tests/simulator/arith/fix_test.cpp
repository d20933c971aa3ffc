// Float-to-integer kernels against the host's conversion instructions (modes
// 0-3) and MPFR (nearest away), every rounding field, and the edge cases.
#include "divconv_testlib.h"

using namespace divconv;
using arithtest::DBL;
using arithtest::SGL;

namespace {

// The rounding of each field value: -1 takes the mode argument.
constexpr int kFieldRounding[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 4, 0, 0, 0};

// Operands around the integer ranges: exponents from below 1/2 to above 2^64,
// fractions ending in ties and near-ties, and the range limits themselves.
u128 gen_fix_operand(Rng& r, const Fmt& f) {
  // One draw in 0-99 picks the kind of operand: below 20 a general one, 20-49 a value near a tie,
  // 90-99 a value near an integer limit. The rest, and draws whose branch condition fails, keep
  // the random exponent and fraction built below.
  const uint64_t k = r.below(100);
  if (k < 20) return arithtest::gen_operand(r, f);
  const uint64_t s = r.next() & 1;
  // Runs from bias - 3 to bias + 66, so magnitudes go from 1/8 to just under 2^67, past both
  // integer widths.
  const uint64_t e = f.bias() - 3 + r.below(70);
  u128 fr = arithtest::gen_frac(r, f);
  // The unbiased exponent, which is also how many fraction bits still belong to the integer part:
  // 2.5 gives 1. Below 1.0 it is negative, and the tie branch is skipped.
  const int ub = static_cast<int>(e) - static_cast<int>(f.bias());  // integer bits below the point
  if (k < 50 && ub >= 0 && ub < f.fbits) {  // tie, just below or above a tie
    const int cut = f.fbits - ub;          // fraction bits below the point
    // Clearing everything below the point and then setting the top cleared bit leaves exactly n +
    // 1/2. One unit less or more then lands just beside the tie.
    fr &= ~((static_cast<u128>(1) << cut) - 1);
    fr |= static_cast<u128>(1) << (cut - 1);
    const uint64_t d = r.below(3);
    if (d == 1) fr -= 1;
    // With cut == 1 the half is the last fraction bit, and adding 1 would carry into the integer
    // part instead of landing just above the tie.
    if (d == 2 && cut > 1) fr += 1;
  }
  if (k >= 90) {  // the 32- and 64-bit limits, +-a few units
    const uint64_t lim = r.chance(50) ? 31 : 63;
    // Lets singles through for 31 only: with 23 fraction bits, 63 < 63 fails and the operand falls
    // through to the random one.
    if (lim < static_cast<uint64_t>(f.fbits) + 40) {
      // v is the significand of 2^lim moved by -2 to +2 units. If it drops below 2^fbits the
      // leading one is lost, so the exponent goes down by one: for doubles at lim 31, v = 2^52 - 1
      // packs as the largest value below 2^31.
      const u128 v = static_cast<u128>(r.below(5)) + (static_cast<u128>(1) << f.fbits) - 2;
      return f.pack(s, f.bias() + lim - (v >> f.fbits == 0 ? 1 : 0), v & f.fmask());
    }
  }
  return f.pack(s, e, fr & f.fmask());
}

// The values index names[] in run_fix and enter its seed, so the order of both must stay the same.
enum Kind { D32, S32, D64 };

// Draws random operands and compares one kernel with an oracle. The kernel gets the raw field and
// mode and must resolve them itself, while the oracle gets the rounding already resolved through
// kFieldRounding.
void run_fix(Kind kind, uint64_t mode) {
  const Fmt& f = kind == S32 ? SGL : DBL;
  static const char* names[] = {"dblfix2sgl", "sglfix2sgl", "dblfix2dbl"};
  // Modes 0-3 fit in the step of 4 between kinds, so each kind and mode pair has its own
  // repeatable sequence.
  const uint64_t seed = 0xf1 * 16 + mode + 4 * static_cast<uint64_t>(kind);
  expect_no_mismatch(seed, cases_per_test(), [&](Rng& r, Mismatches& mm) {
    const uint64_t a = arithtest::img(r, f, gen_fix_operand(r, f));
    const uint64_t field = r.below(16) | (r.next() & ~15ULL & (r.chance(20) ? ~0ULL : 0));  // upper bits ignored
    // Nonzero values other than 1 are drawn too, since any of them must select zero extension.
    const uint64_t zext = r.chance(50) ? 0 : 1 + r.below(3);
    const int fr = kFieldRounding[field & 15];
    const uint64_t eff = fr < 0 ? mode : static_cast<uint64_t>(fr);
    OracleOut got{POISON, 0, 0}, want;
    switch (kind) {
      case D32:
        got.bits = zr_inst_arith_dblfix2sgl(a, &got.hi, zext, field, mode);
        // Rounding 4, nearest away, has no counterpart in the SSE rounding control, so those cases
        // go to MPFR.
        want = eff == 4 ? mpfr_fix_ra(a, false, false, zext) : sse_fix_dbl32(a, zext, eff);
        break;
      case S32:
        got.bits = zr_inst_arith_sglfix2sgl(a, &got.hi, zext, field, mode);
        want = eff == 4 ? mpfr_fix_ra(a, true, false, zext) : sse_fix_sgl32(a, zext, eff);
        break;
      case D64:
        // The 64-bit result fills the register, so this kernel has no zext argument and the drawn
        // value only shows in the mismatch text.
        got.bits = zr_inst_arith_dblfix2dbl(a, &got.hi, field, mode);
        want = eff == 4 ? mpfr_fix_ra(a, false, true, 0) : sse_fix_dbl64(a, eff);
        break;
    }
    if (!arithtest::same(got, want))
      mm.add(names[kind], "a=" + hex(a) + " field=" + std::to_string(field & 15) + " zext=" + std::to_string(zext), mode,
             got, want);
  });
}

class FixMode : public ::testing::TestWithParam<uint64_t> {};

}  // namespace

TEST_P(FixMode, DoubleToInt32MatchesHost) { run_fix(D32, GetParam()); }
TEST_P(FixMode, SingleToInt32MatchesHost) { run_fix(S32, GetParam()); }
TEST_P(FixMode, DoubleToInt64MatchesHost) { run_fix(D64, GetParam()); }
// Mode 4 is not run as an argument; nearest away is reached through field value 12.
INSTANTIATE_TEST_SUITE_P(Modes, FixMode, ::testing::Values(0, 1, 2, 3),
                         [](const auto& info) { return std::string(mode_name(info.param)); });

namespace {

struct FixCase {
  const char* what;
  Kind kind;
  uint64_t a, zext, field, mode;
  Want want;
};

// The most negative 32-bit integer sign-extended and zero-extended, and the 64-bit one. They are
// both the result for out-of-range operands and the correct result for -2^31 and -2^63, so only
// the exception bits tell the two apart.
constexpr uint64_t SAT32 = 0xffffffff80000000ULL, SAT32Z = 0x80000000ULL, SAT64 = 0x8000000000000000ULL;
constexpr uint64_t D2_5 = 0x4004000000000000ULL;

// The range is judged after rounding: -2147483648.4 truncates to -2^31 and is merely inexact,
// while 2147483647.5 rounds to 2^31 and is invalid, without the inexact bit. A denormal operand
// counts as zero and raises nothing.
const FixCase kFixCases[] = {
    {"2.5 nearest even", D32, D2_5, 0, 11, 0, {2, 0, INX}},
    {"2.5 nearest away", D32, D2_5, 0, 12, 0, {3, 0, INX}},
    {"2.5 mode argument toward +inf", D32, D2_5, 0, 0, 1, {3, 0, INX}},
    {"-0.5 nearest even", D32, 0xbfe0000000000000ULL, 0, 11, 0, {0, 0, INX}},
    {"-0.5 nearest away", D32, 0xbfe0000000000000ULL, 0, 12, 0, {~0ULL, 0, INX}},
    {"2147483647.5 rounds out of range", D32, 0x41dfffffffe00000ULL, 0, 11, 0, {SAT32, 0, INV}},
    {"-2147483648.4 truncated", D32, 0xc1e00000000ccccdULL, 0, 8, 3, {SAT32, 0, INX}},
    {"-2147483648.4 truncated, zero-extended", D32, 0xc1e00000000ccccdULL, 1, 8, 3, {SAT32Z, 0, INX}},
    {"smallest denormal", D32, 1, 0, 0, 3, {0, 0, 0}},
    {"NaN zero-extended", D32, 0x7ff8000000000000ULL, 1, 0, 3, {SAT32Z, 0, INV}},
    {"-inf", D32, 0xfff0000000000000ULL, 0, 0, 3, {SAT32, 0, INV}},
    {"field 13 truncates", D32, 0x400c000000000000ULL, 0, 13, 3, {3, 0, INX}},
    {"field 14 truncates", D32, 0xc00c000000000000ULL, 0, 14, 1, {static_cast<uint64_t>(-3), 0, INX}},
    {"field 15 truncates", D32, 0x400c000000000000ULL, 0, 15, 1, {3, 0, INX}},
    {"field 9 toward +inf", D32, 0x4008000000000001ULL, 0, 9, 0, {4, 0, INX}},
    {"field 10 toward -inf", D32, 0x4008000000000001ULL, 0, 10, 1, {3, 0, INX}},
    {"only the low 4 bits of the field count", D32, D2_5, 0, 0x1c, 0, {3, 0, INX}},
    {"single 2.5 nearest even", S32, 0x40200000ffffffffULL, 0, 11, 0, {2, 0, INX}},
    {"single -2^31 exact", S32, 0xcf00000000000000ULL, 0, 0, 3, {SAT32, 0, 0}},
    {"single 2^31 out of range", S32, 0x4f00000000000000ULL, 1, 0, 3, {SAT32Z, 0, INV}},
    {"FIXX -2^63 exact", D64, 0xc3e0000000000000ULL, 0, 0, 3, {SAT64, 0, 0}},
    {"FIXX -2^64 out of range", D64, 0xc3f0000000000000ULL, 0, 0, 3, {SAT64, 0, INV}},
    {"FIXX -2^1000 out of range", D64, 0xfe70000000000000ULL, 0, 0, 3, {SAT64, 0, INV}},
    {"FIXX 2^63 out of range", D64, 0x43e0000000000000ULL, 0, 0, 3, {SAT64, 0, INV}},
    {"FIXX largest below 2^63", D64, 0x43dfffffffffffffULL, 0, 0, 3, {0x7ffffffffffffc00ULL, 0, 0}},
    {"FIXX 0.5 nearest away", D64, 0x3fe0000000000000ULL, 0, 12, 3, {1, 0, INX}},
    {"FIXX 2^-1000 toward +inf", D64, 0x0170000000000000ULL, 0, 9, 0, {1, 0, INX}},
};

}  // namespace

TEST(FixEdges, Table) {
  for (const FixCase& c : kFixCases) {
    OracleOut got{POISON, 0, 0};
    switch (c.kind) {
      case D32: got.bits = zr_inst_arith_dblfix2sgl(c.a, &got.hi, c.zext, c.field, c.mode); break;
      case S32: got.bits = zr_inst_arith_sglfix2sgl(c.a, &got.hi, c.zext, c.field, c.mode); break;
      case D64: got.bits = zr_inst_arith_dblfix2dbl(c.a, &got.hi, c.field, c.mode); break;
    }
    EXPECT_TRUE(matches(got, c.want)) << c.what;
  }
}
