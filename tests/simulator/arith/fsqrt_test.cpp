// Square root kernels against the host's SSE square root: every single
// significand of both exponent parities, random and near-halfway doubles, and
// the edge cases.
#include "divconv_testlib.h"

using namespace divconv;
using arithtest::DBL;

namespace {

class SqrtMode : public ::testing::TestWithParam<uint64_t> {};

// Operands x = m / 2^52 in [1, 4) (times an even power of two) whose square root
// lies near a rounding boundary: the root's 53-bit significand k gives
// m = (2k + 1)^2 / 2^54 (halfway) or k^2 / 2^52 (exact), moved by a few units.
uint64_t near_boundary(Rng& r) {
  // The top bit is forced, so k lies in [2^52, 2^53) and stands for a root k / 2^52 in [1, 2).
  // Even (2k + 1)^2 stays below 2^108, so the squares fit in 128 bits.
  const u128 k = (static_cast<u128>(1) << 52) | (r.next() & 0xfffffffffffffULL);  // 53-bit root
  u128 sq;
  int sh;
  if (r.chance(50)) {
    sq = (2 * k + 1) * (2 * k + 1);
    sh = 54;
  } else {
    sq = k * k;
    sh = 52;
  }
  u128 m = sq >> sh;
  // The shift has already dropped the low bits of the square. Moving by -2 to +2 needs signed
  // arithmetic, and it puts operands on both sides of the boundary.
  m = static_cast<u128>(static_cast<__int128>(m) + static_cast<__int128>(r.below(5)) - 2);
  uint64_t e;
  uint64_t frac;
  // From 2^53 up, m has 54 bits, one too many for a double, so the last bit is dropped and the
  // exponent takes over the factor of two. Adding an even number to the exponent scales the root
  // by a whole power of two and leaves its significand alone.
  if (m >> 53) {  // [2, 4): odd unbiased exponent
    e = 1024 + 2 * r.below(200);
    frac = static_cast<uint64_t>(m >> 1) & 0xfffffffffffffULL;
  } else {
    e = 1023 + 2 * r.below(200);
    // The mask removes the leading one, which a normal double does not store. For k = 2^52 in the
    // exact case with no move, m = 2^52 gives a zero fraction, the operand 1.0 or an even power of
    // two times it.
    frac = static_cast<uint64_t>(m) & 0xfffffffffffffULL;
  }
  return (e << 52) | frac;
}

}  // namespace

TEST_P(SqrtMode, DoubleMatchesSse) {
  const uint64_t mode = GetParam();
  expect_no_mismatch(0x5a * 16 + mode, cases_per_test(), [&](Rng& r, Mismatches& mm) {
    const uint64_t a = r.chance(30) ? near_boundary(r) : arithtest::dbl_img(arithtest::gen_operand(r, DBL));
    const OracleOut got = call(zr_inst_arith_fsqrtdbl, a, mode), want = sse_sqrt_dbl(a, mode);
    if (!arithtest::same(got, want)) mm.add("fsqrtdbl", "a=" + hex(a), mode, got, want);
  });
}

// The single result depends only on the significand and the exponent's parity.
TEST_P(SqrtMode, SingleEverySignificandMatchesSse) {
  const uint64_t mode = GetParam();
  // The loop is exhaustive and uses no random source, so it collects its own mismatches and
  // asserts once at the end instead of failing on each operand.
  Mismatches mm;
  // 126 and 127 are the two parities next to 1.0; 1 and 254 are the lowest and highest exponent
  // fields of normal singles, again one of each parity. That makes 4 * 2^23 roots per mode.
  for (uint64_t e : {126ULL, 127ULL, 1ULL, 254ULL}) {
    for (uint64_t f = 0; f < (1ULL << 23); ++f) {
      // The single occupies bits 63-32. The low bits get a changing pattern that the kernel must
      // ignore.
      const uint64_t a = ((e << 23) | f) << 32 | (f & 0xff);
      const OracleOut got = call(zr_inst_arith_fsqrtsgl, a, mode), want = sse_sqrt_sgl(a, mode);
      if (!arithtest::same(got, want)) mm.add("fsqrtsgl", "a=" + hex(a), mode, got, want);
    }
  }
  EXPECT_EQ(mm.count, 0) << mm.text;
}

TEST_P(SqrtMode, SingleRandomMatchesSse) {
  const uint64_t mode = GetParam();
  // Adds operands beyond the positive normals of the exhaustive loop, at a quarter of the usual
  // number of cases.
  expect_no_mismatch(0x5b * 16 + mode, cases_per_test() / 4, [&](Rng& r, Mismatches& mm) {
    const uint64_t a = arithtest::sgl_img(r, arithtest::gen_operand(r, arithtest::SGL));
    const OracleOut got = call(zr_inst_arith_fsqrtsgl, a, mode), want = sse_sqrt_sgl(a, mode);
    if (!arithtest::same(got, want)) mm.add("fsqrtsgl", "a=" + hex(a), mode, got, want);
  });
}

INSTANTIATE_TEST_SUITE_P(Modes, SqrtMode, ::testing::Values(0, 1, 2, 3),
                         [](const auto& info) { return std::string(mode_name(info.param)); });

namespace {

struct SqrtCase {
  const char* what;
  bool single;
  uint64_t a, mode;
  Want want;
};

// The largest double below 4 is 4 - 2^-51, and its root is a hair under 2 - 2^-53, the midpoint
// between 2 - 2^-52 and 2. Nearest therefore stays at 0x3fffffffffffffff, and only rounding toward
// +inf reaches 2. Every NaN result is the same default NaN, but only a signaling NaN or a negative
// nonzero operand is invalid; denormals count as zeros and keep their sign.
const SqrtCase kSqrtCases[] = {
    {"4 is exact", false, 0x4010000000000000ULL, 3, {0x4000000000000000ULL, 0, 0}},
    {"2 nearest (odd exponent)", false, 0x4000000000000000ULL, 3, {0x3ff6a09e667f3bcdULL, 0, INX}},
    {"2 toward zero", false, 0x4000000000000000ULL, 0, {0x3ff6a09e667f3bccULL, 0, INX}},
    {"1 (even exponent)", false, 0x3ff0000000000000ULL, 1, {0x3ff0000000000000ULL, 0, 0}},
    {"0.5 (odd exponent below one)", false, 0x3fe0000000000000ULL, 3, {0x3fe6a09e667f3bcdULL, 0, INX}},
    {"-0", false, SIGN, 3, {SIGN, 0, 0}},
    {"-1 invalid", false, 0xbff0000000000000ULL, 3, {0xfff8000000000000ULL, 0, INV}},
    {"-inf invalid", false, 0xfff0000000000000ULL, 3, {0xfff8000000000000ULL, 0, INV}},
    {"+inf", false, 0x7ff0000000000000ULL, 3, {0x7ff0000000000000ULL, 0, 0}},
    {"+denormal is +0", false, 0x000fffffffffffffULL, 3, {0, 0, 0}},
    {"-denormal is -0", false, SIGN | 1, 3, {SIGN, 0, 0}},
    {"qNaN payload dropped", false, 0x7ff80000000000ffULL, 3, {0xfff8000000000000ULL, 0, 0}},
    {"sNaN", false, 0xfff0000000000001ULL, 3, {0xfff8000000000000ULL, 0, INV}},
    {"largest below 4 toward zero", false, 0x400fffffffffffffULL, 0, {0x3fffffffffffffffULL, 0, INX}},
    {"largest below 4 nearest", false, 0x400fffffffffffffULL, 3, {0x3fffffffffffffffULL, 0, INX}},
    {"largest below 4 toward +inf carries to 2", false, 0x400fffffffffffffULL, 1, {0x4000000000000000ULL, 0, INX}},
    {"largest double", false, 0x7fefffffffffffffULL, 3, {0x5fefffffffffffffULL, 0, INX}},
    {"smallest normal", false, 0x0010000000000000ULL, 3, {0x2000000000000000ULL, 0, 0}},
    {"single 2 nearest", true, 0x4000000000000000ULL, 3, {0x3fb504f300000000ULL, 0, INX}},
    {"single 4 low bits ignored", true, 0x40800000ffffffffULL, 3, {0x4000000000000000ULL, 0, 0}},
    {"single largest below 4 toward +inf carries", true, 0x407fffff00000000ULL, 1, {0x4000000000000000ULL, 0, INX}},
    {"single -1", true, 0xbf80000000000000ULL, 3, {0xffc0000000000000ULL, 0, INV}},
    {"single -denormal", true, 0x8000000100000000ULL, 3, {SIGN, 0, 0}},
};

}  // namespace

TEST(SqrtEdges, Table) {
  for (const SqrtCase& c : kSqrtCases) {
    const OracleOut got = call(c.single ? zr_inst_arith_fsqrtsgl : zr_inst_arith_fsqrtdbl, c.a, c.mode);
    EXPECT_TRUE(matches(got, c.want)) << c.what;
    // The host oracle is held to the same table, so a failure shows whether the kernel alone is
    // off or the oracle and the table disagree.
    const OracleOut host = c.single ? sse_sqrt_sgl(c.a, c.mode) : sse_sqrt_dbl(c.a, c.mode);
    EXPECT_TRUE(matches(host, c.want)) << c.what << " (host)";
  }
}
