// Divide kernels against the host's SSE divide, and the edge cases.
#include "divconv_testlib.h"

using namespace divconv;
using arithtest::DBL;
using arithtest::SGL;

namespace {

class DivMode : public ::testing::TestWithParam<uint64_t> {};

// Shared body of both random divide tests. The flag selects format, seed, kernel and reference
// together, so they have to stay in step.
void run_div(bool single, uint64_t mode) {
  const Fmt& f = single ? SGL : DBL;
  expect_no_mismatch((single ? 0xd5 : 0xd4) * 16 + mode, cases_per_test(), [&](Rng& r, Mismatches& mm) {
    // Not const, because gen_divisor may replace the dividend to build a pair with an exact
    // quotient. Both operand images must therefore be settled before either is encoded on the
    // following lines.
    u128 ia = arithtest::gen_operand(r, f);
    const u128 ib = gen_divisor(r, f, &ia);
    const uint64_t a = arithtest::img(r, f, ia), b = arithtest::img(r, f, ib);
    const OracleOut got = call(single ? zr_inst_arith_fdvsgl : zr_inst_arith_fdvdbl, a, b, mode);
    const OracleOut want = single ? sse_div_sgl(a, b, mode) : sse_div_dbl(a, b, mode);
    if (!arithtest::same(got, want)) mm.add(single ? "fdvsgl" : "fdvdbl", "a=" + hex(a) + " b=" + hex(b), mode, got, want);
  });
}

}  // namespace

TEST_P(DivMode, DivideDoubleMatchesSse) { run_div(false, GetParam()); }
TEST_P(DivMode, DivideSingleMatchesSse) { run_div(true, GetParam()); }
INSTANTIATE_TEST_SUITE_P(Modes, DivMode, ::testing::Values(0, 1, 2, 3),
                         [](const auto& info) { return std::string(mode_name(info.param)); });

namespace {

// Single operands and results occupy bits 63-32 of their words, and the flag picks the kernel as
// well as the host reference.
struct DivCase {
  const char* what;
  bool single;
  uint64_t a, b, mode;
  Want want;
};

constexpr uint64_t ONE = 0x3ff0000000000000ULL, TWO = 0x4000000000000000ULL, THREE = 0x4008000000000000ULL;
constexpr uint64_t SIX = 0x4018000000000000ULL;
// A power of two is just its biased exponent with a zero fraction: 2^-1000 has field 23. The
// quotients formed from these, 2^-1100 and 2^1100, lie well outside the double range.
constexpr uint64_t P2_M1000 = (1023ULL - 1000) << 52, P2_100 = (1023ULL + 100) << 52;
constexpr uint64_t P2_1000 = (1023ULL + 1000) << 52, P2_M100 = (1023ULL - 100) << 52;
// DEN is the smallest denormal, which the rows below expect to act as a zero, both as dividend and
// as divisor. Negative operands are formed by ORing in SIGN.
constexpr uint64_t DEN = 0x0000000000000001ULL, PINF = 0x7ff0000000000000ULL;

// NaN results are expected as the negative default NaN whatever the operand signs, unlike the
// conversions, which keep the sign. The smallest normal divided by 1 + 2^-52 shows that flushing
// is judged after rounding: the quotient is about 2^-1022 * (1 - 2^-52), and rounding up at full
// precision gives 2^-1022 * (1 - 2^-53), still below the smallest normal, so zero with UNF is
// expected even toward plus infinity.
const DivCase kDivCases[] = {
    {"1/3 nearest", false, ONE, THREE, 3, {0x3fd5555555555555ULL, 0, INX}},
    {"1/3 toward +inf", false, ONE, THREE, 1, {0x3fd5555555555556ULL, 0, INX}},
    {"6/3 exact: the loop stops on a zero remainder", false, SIX, THREE, 3, {TWO, 0, 0}},
    {"6/3 exact toward +inf", false, SIX, THREE, 1, {TWO, 0, 0}},
    {"2^-1000 / 2^100 flushes", false, P2_M1000, P2_100, 3, {0, 0, UNF}},
    {"2^1000 / 2^-100 toward zero", false, P2_1000, P2_M100, 0, {0x7fefffffffffffffULL, 0, OVF}},
    {"2^1000 / 2^-100 nearest", false, P2_1000, P2_M100, 3, {PINF, 0, OVF}},
    {"normal / denormal divides by zero", false, ONE, DEN | SIGN, 3, {SIGN | PINF, 0, DIV}},
    {"denormal / normal is a signed zero", false, DEN | SIGN, TWO, 3, {SIGN, 0, 0}},
    {"infinity / zero has no divide bit", false, PINF, 0, 3, {PINF, 0, 0}},
    {"0 / 0 invalid", false, 0, SIGN, 3, {0xfff8000000000000ULL, 0, INV}},
    {"inf / inf invalid", false, PINF, PINF | SIGN, 3, {0xfff8000000000000ULL, 0, INV}},
    {"qNaN / sNaN invalid", false, 0x7ff8000000000000ULL, 0x7ff0000000000001ULL, 3, {0xfff8000000000000ULL, 0, INV}},
    {"qNaN payload dropped", false, 0x7ff800000000abcdULL, ONE, 3, {0xfff8000000000000ULL, 0, 0}},
    {"largest / smallest normal overflows toward -inf", false, 0x7fefffffffffffffULL, 0x0010000000000000ULL | SIGN, 1,
     {0xffefffffffffffffULL, 0, OVF}},
    {"quotient just below the smallest normal flushes", false, 0x0010000000000000ULL, 0x3ff0000000000001ULL, 1,
     {0, 0, UNF}},
    {"single 1/3 nearest", true, 0x3f80000000000000ULL, 0x4040000000000000ULL, 3, {0x3eaaaaab00000000ULL, 0, INX}},
    {"single 1/3 toward zero", true, 0x3f80000000000000ULL, 0x4040000000000000ULL, 0, {0x3eaaaaaa00000000ULL, 0, INX}},
    {"single low bits ignored", true, 0x40c00000ffffffffULL, 0x40400000deadbeefULL, 3, {0x4000000000000000ULL, 0, 0}},
    {"single sNaN", true, 0x7f80000100000000ULL, 0x3f80000000000000ULL, 3, {0xffc0000000000000ULL, 0, INV}},
    {"single x / 0", true, 0xbf80000000000000ULL, 0, 3, {0xff80000000000000ULL, 0, DIV}},
};

}  // namespace

// Each row is checked twice against the same literal. If only the kernel check fails, the kernel
// departs from the host; if the host check fails too, the expected value itself is in question.
TEST(DivideEdges, Table) {
  for (const DivCase& c : kDivCases) {
    const OracleOut got = call(c.single ? zr_inst_arith_fdvsgl : zr_inst_arith_fdvdbl, c.a, c.b, c.mode);
    EXPECT_TRUE(matches(got, c.want)) << c.what;
    // The expectations agree with the host as well.
    const OracleOut host = c.single ? sse_div_sgl(c.a, c.b, c.mode) : sse_div_dbl(c.a, c.b, c.mode);
    EXPECT_TRUE(matches(host, c.want)) << c.what << " (host)";
  }
}
