// Widening and narrowing conversions among half, single, double and
// quadruple: against the host's SSE conversions, MPFR, an exhaustive pass over
// every half input, and the edge cases.
#include "divconv_testlib.h"

using namespace divconv;
using arithtest::DBL;
using arithtest::QAD;
using arithtest::SGL;

namespace {

// The parameter is the rounding mode handed unchanged to both the kernel and the reference. The
// edge table below fixes the meaning of three values: 0 rounds toward zero, 1 toward plus infinity
// and 3 to nearest even.
class CvtMode : public ::testing::TestWithParam<uint64_t> {};

// A source of format f whose exponent lies around the target's range
// (target bias tb, target all-ones exponent tmax), with tie patterns at the
// target's guard bit (cut = source fraction bits not kept).
u128 gen_narrow(Rng& r, const Fmt& f, long tb, long tmax, int cut) {
  // The path below yields only normal numbers, so this share of plain operands is what brings in
  // zeros, denormals, infinities and NaNs.
  if (r.chance(20)) return arithtest::gen_operand(r, f);
  // For double to single this is 1023 - 127 = 896, so source exponent 897 becomes target exponent
  // 1, the smallest normal.
  const long shift = static_cast<long>(f.bias()) - tb;  // source exponent of target exponent 0
  const uint64_t k = r.below(4);
  long e;
  // With shift 896 and tmax 255, the first range is 893 to 899 and the second 1147 to 1153, where
  // 1150 is the last exponent with a finite single. The remaining half of the draws covers 897 to
  // 1150, which are the target's normal exponents.
  if (k == 0) e = shift - 3 + static_cast<long>(r.below(7));              // near flush
  else if (k == 1) e = shift + tmax - 4 + static_cast<long>(r.below(7));  // near overflow
  else e = shift + 1 + static_cast<long>(r.below(static_cast<uint64_t>(tmax - 1)));
  // Both bounds keep the source normal: field 0 would make it a zero or denormal, and the all-ones
  // field an infinity or NaN.
  if (e < 1) e = 1;
  if (e >= static_cast<long>(f.emax())) e = static_cast<long>(f.emax()) - 1;
  u128 fr = arithtest::gen_frac(r, f);
  if (r.chance(40)) {  // tie or one unit away from it
    // Clearing the low cut bits and setting the top one of them puts the value exactly halfway
    // between two target neighbours. With cut 29 the discarded bits are 0x10000000; d == 1 turns
    // them into 0x0fffffff, just below the tie, d == 2 into 0x10000001, just above, and d == 0
    // leaves the tie.
    fr &= ~((static_cast<u128>(1) << cut) - 1);
    fr |= static_cast<u128>(1) << (cut - 1);
    const uint64_t d = r.below(3);
    if (d == 1) fr -= 1;
    if (d == 2) fr += 1;
  }
  // The guard bit is left as it was, so discarded bits of zero become just less than half a unit,
  // and an exact tie becomes almost a whole unit.
  if (r.chance(10)) fr |= ((static_cast<u128>(1) << cut) - 1) ^ (static_cast<u128>(1) << (cut - 1));  // sticky only
  return f.pack(r.next() & 1, static_cast<uint64_t>(e), fr & f.fmask());
}

std::string q(uint64_t h, uint64_t l) { return "a=" + hex(h) + ":" + hex(l); }

}  // namespace

// The cut of 29 is the 52 fraction bits of a double less the 23 of a single. Multiplying the seed
// base by 16 leaves room for the mode, so each conversion and mode draws its own repeatable
// stream.
TEST_P(CvtMode, DoubleToSingleMatchesSse) {
  const uint64_t mode = GetParam();
  expect_no_mismatch(0xc51 * 16 + mode, cases_per_test(), [&](Rng& r, Mismatches& mm) {
    const uint64_t a = arithtest::dbl_img(gen_narrow(r, DBL, 127, 255, 29));
    const OracleOut got = call(zr_inst_arith_dbl2sgl, a, mode), want = sse_dbl2sgl(a, mode);
    if (!arithtest::same(got, want)) mm.add("dbl2sgl", "a=" + hex(a), mode, got, want);
  });
}

TEST_P(CvtMode, SingleToHalfMatchesMpfr) {
  const uint64_t mode = GetParam();
  expect_no_mismatch(0xc52 * 16 + mode, cases_per_test() / 2, [&](Rng& r, Mismatches& mm) {
    // The cut is 23 - 10 = 13 bits. The single sits in the upper word, and the lower word may hold
    // junk that must not affect the result.
    const uint64_t a = arithtest::sgl_img(r, gen_narrow(r, SGL, 15, 31, 13));
    const OracleOut got = call(zr_inst_arith_sgl2hlf, a, mode), want = mpfr_sgl2hlf(a, mode);
    if (!arithtest::same(got, want)) mm.add("sgl2hlf", "a=" + hex(a), mode, got, want);
  });
}

// Every half value widened to single, with the bits below the half's last
// place set to each rounding pattern, narrowed back.
TEST_P(CvtMode, SingleToHalfAroundEveryHalfMatchesMpfr) {
  const uint64_t mode = GetParam();
  Mismatches mm;
  // A half drops 13 bits of a single, so 0x1000 is the tie. The list holds the exact value, the
  // smallest excess, the tie, one above it, one below it, and one unit short of the next half.
  static const uint64_t below[] = {0, 1, 0x1000, 0x1001, 0x0fff, 0x1fff};
  for (uint64_t h = 0; h < 0x10000; ++h) {
    const uint64_t e = (h >> 10) & 0x1f;
    // The rebias on the next line holds only for normal halves; the other exponent fields encode
    // zeros, denormals, infinities and NaNs.
    if (e == 0 || e == 0x1f) continue;
    // Adding 112 changes the bias from 15 to 127, and the fraction moves up by 23 - 10 = 13
    // places. Half 0x3c00 has exponent 15, which becomes 127, giving 0x3f800000, or 1.0. The low
    // 13 bits stay clear, so a pattern can be ORed in.
    const uint64_t s = ((h >> 15) << 31) | ((e + 112) << 23) | ((h & 0x3ff) << 13);
    for (uint64_t b : below) {
      const uint64_t a = (s | b) << 32;
      const OracleOut got = call(zr_inst_arith_sgl2hlf, a, mode), want = mpfr_sgl2hlf(a, mode);
      if (!arithtest::same(got, want)) mm.add("sgl2hlf", "a=" + hex(a), mode, got, want);
    }
  }
  EXPECT_EQ(mm.count, 0) << mm.text;
}

TEST_P(CvtMode, QuadToDoubleAndSingleMatchMpfr) {
  const uint64_t mode = GetParam();
  expect_no_mismatch(0xc53 * 16 + mode, cases_per_test() / 2, [&](Rng& r, Mismatches& mm) {
    const bool to_sgl = r.chance(50);
    // The discarded bits number 112 - 23 = 89 for single and 112 - 52 = 60 for double, so the tie
    // bit lies in the high word for single but in the low word for double.
    const u128 img = to_sgl ? gen_narrow(r, QAD, 127, 255, 89) : gen_narrow(r, QAD, 1023, 2047, 60);
    const uint64_t h = static_cast<uint64_t>(img >> 64), l = static_cast<uint64_t>(img);
    const OracleOut got = call_q(to_sgl ? zr_inst_arith_qad2sgl : zr_inst_arith_qad2dbl, h, l, mode);
    const OracleOut want = to_sgl ? mpfr_qad2sgl(h, l, mode) : mpfr_qad2dbl(h, l, mode);
    if (!arithtest::same(got, want)) mm.add(to_sgl ? "qad2sgl" : "qad2dbl", q(h, l), mode, got, want);
  });
}

INSTANTIATE_TEST_SUITE_P(Modes, CvtMode, ::testing::Values(0, 1, 2, 3),
                         [](const auto& info) { return std::string(mode_name(info.param)); });

// Widening takes no rounding mode, since every normal single fits a double exactly; the 0 given to
// the mismatch report is only a filler.
TEST(Widening, SingleToDoubleMatchesSse) {
  expect_no_mismatch(0xc54, cases_per_test(), [&](Rng& r, Mismatches& mm) {
    const uint64_t a = arithtest::sgl_img(r, arithtest::gen_operand(r, SGL));
    const OracleOut got = call_r(zr_inst_arith_sgl2dbl, a), want = sse_sgl2dbl(a);
    if (!arithtest::same(got, want)) mm.add("sgl2dbl", "a=" + hex(a), 0, got, want);
  });
}

TEST(Widening, ToQuadMatchesMpfr) {
  expect_no_mismatch(0xc55, cases_per_test() / 2, [&](Rng& r, Mismatches& mm) {
    const uint64_t s = arithtest::sgl_img(r, arithtest::gen_operand(r, SGL));
    const uint64_t d = arithtest::dbl_img(arithtest::gen_operand(r, DBL));
    // call_w poisons both result words first, so a kernel that writes only the high word shows up
    // as a mismatch in the low one.
    OracleOut got = call_w(zr_inst_arith_sgl2qad, s), want = mpfr_sgl2qad(s);
    if (!arithtest::same(got, want)) mm.add("sgl2qad", "a=" + hex(s), 0, got, want);
    got = call_w(zr_inst_arith_dbl2qad, d);
    want = mpfr_dbl2qad(d);
    if (!arithtest::same(got, want)) mm.add("dbl2qad", "a=" + hex(d), 0, got, want);
  });
}

TEST(Widening, EveryHalfToSingleMatchesModel) {
  Mismatches mm;
  for (uint64_t h = 0; h < 0x10000; ++h) {
    const uint64_t a = (h << 48) | (h * 0x9e3779b9ULL & 0xffffffffffffULL);  // bits 47-0 are ignored
    const OracleOut got = call_r(zr_inst_arith_hlf2sgl, a), want = model_hlf2sgl(a);
    if (!arithtest::same(got, want)) mm.add("hlf2sgl", "a=" + hex(a), 0, got, want);
    // Back to half: every normal half survives the round trip exactly.
    const uint64_t e = (h >> 10) & 0x1f;
    // Denormal halves widen to a signed zero and NaNs lose their payload, so neither could come
    // back unchanged.
    if (e != 0 && e != 0x1f) {
      for (uint64_t mode = 0; mode < 4; ++mode) {
        // The input is the widening kernel's own result, not the model's. As the value fits a half
        // exactly, all four modes must return the same image with no exception bits.
        const OracleOut back = call(zr_inst_arith_sgl2hlf, got.hi, mode);
        if (back.hi != h << 48 || back.bits != 0) mm.add("sgl2hlf(hlf2sgl)", "a=" + hex(a), mode, back, OracleOut{h << 48, 0, 0});
      }
    }
  }
  EXPECT_EQ(mm.count, 0) << mm.text;
}

namespace {

enum Conv { S2D, H2S, S2Q, D2Q, D2S, S2H, Q2D, Q2S };
// Operands are left-aligned: a single fills bits 63-32 of hi and a half bits 63-48. Only quad
// sources use lo, and only narrowing rows use mode.
struct CvtCase {
  const char* what;
  Conv c;
  uint64_t hi, lo, mode;
  Want want;
};

// Range is judged after rounding. 65520 lies halfway between 65504, the largest half, and 65536:
// to nearest it goes up and overflows to infinity, while toward zero it stays 65504 and is merely
// inexact. Likewise a value just below 2^-126 is inexact when it rounds up to that normal, but
// flushes to zero with UNF when it is cut off.
const CvtCase kCvtCases[] = {
    {"CVD signalling NaN keeps its sign", S2D, 0xff80000100000000ULL, 0, 3, {0xfff8000000000000ULL, 0, INV}},
    {"CVD quiet NaN payload dropped", S2D, 0x7fc0abcd00000000ULL, 0, 3, {0x7ff8000000000000ULL, 0, 0}},
    {"CVD single denormal", S2D, 0x8000000100000000ULL, 0, 3, {SIGN, 0, 0}},
    {"CVD 1.5 with low bits", S2D, 0x3fc00000ffffffffULL, 0, 3, {0x3ff8000000000000ULL, 0, 0}},
    {"CVS largest double toward zero", D2S, 0x7fefffffffffffffULL, 0, 0, {0x7f7fffff00000000ULL, 0, OVF}},
    {"CVS largest double nearest", D2S, 0x7fefffffffffffffULL, 0, 3, {0x7f80000000000000ULL, 0, OVF}},
    {"CVS -largest toward +inf", D2S, 0xffefffffffffffffULL, 0, 1, {0xff7fffff00000000ULL, 0, OVF}},
    {"CVS 2^-127 flushes", D2S, 0x3800000000000000ULL, 0, 3, {0, 0, UNF}},
    {"CVS just below 2^-126 rounds up to it", D2S, 0x380fffffffffffffULL, 0, 3, {0x0080000000000000ULL, 0, INX}},
    {"CVS just below 2^-126 toward zero flushes", D2S, 0x380fffffffffffffULL, 0, 0, {0, 0, UNF}},
    {"CVS rounding carries into the exponent", D2S, 0x3ffffffff0000000ULL, 0, 3, {0x4000000000000000ULL, 0, INX}},
    {"CVS signalling NaN", D2S, 0x7ff0000000000001ULL, 0, 3, {0x7fc0000000000000ULL, 0, INV}},
    {"CVS -inf", D2S, 0xfff0000000000000ULL, 0, 3, {0xff80000000000000ULL, 0, 0}},
    {"CVS denormal", D2S, 0x800fffffffffffffULL, 0, 3, {SIGN, 0, 0}},
    {"CVH 65520 nearest overflows", S2H, 0x477ff00000000000ULL, 0, 3, {0x7c00000000000000ULL, 0, OVF}},
    {"CVH 65520 toward zero stays finite", S2H, 0x477ff00000000000ULL, 0, 0, {0x7bff000000000000ULL, 0, INX}},
    {"CVH 65504", S2H, 0x477fe00000000000ULL, 0, 3, {0x7bff000000000000ULL, 0, 0}},
    {"CVH 2^-15 flushes", S2H, 0x3800000000000000ULL, 0, 3, {0, 0, UNF}},
    {"CVH tiny before rounding, normal after", S2H, 0x387ff00000000000ULL, 0, 3, {0x0400000000000000ULL, 0, INX}},
    {"CVH signalling NaN", S2H, 0xff80000100000000ULL, 0, 3, {0xfe00000000000000ULL, 0, INV}},
    {"half to single 1", H2S, 0x3c00000000000000ULL, 0, 3, {0x3f80000000000000ULL, 0, 0}},
    {"half to single 65504", H2S, 0x7bff000000000000ULL, 0, 3, {0x477fe00000000000ULL, 0, 0}},
    {"half signalling NaN", H2S, 0xfc01000000000000ULL, 0, 3, {0xffc0000000000000ULL, 0, INV}},
    {"half denormal", H2S, 0x83ff000000000000ULL, 0, 3, {SIGN, 0, 0}},
    {"CVQ single -1.5", S2Q, 0xbfc0000000000000ULL, 0, 3, {0xbfff800000000000ULL, 0, 0}},
    {"CVQ double 1 + 2^-52", D2Q, 0x3ff0000000000001ULL, 0, 3, {0x3fff000000000000ULL, 0x1000000000000000ULL, 0}},
    {"CVQ double sNaN", D2Q, 0xfff0000000000001ULL, 0, 3, {0xffff800000000000ULL, 0, INV}},
    {"CVQ double -inf", D2Q, 0xfff0000000000000ULL, 0, 3, {0xffff000000000000ULL, 0, 0}},
    {"CVS quad low word only counts as sticky", Q2S, 0x3fff000000000000ULL, 1, 3, {0x3f80000000000000ULL, 0, INX}},
    {"CVS quad low word toward +inf", Q2S, 0x3fff000000000000ULL, 1, 1, {0x3f80000100000000ULL, 0, INX}},
    {"CVS quad NaN with low-word payload", Q2S, 0x7fff000000000000ULL, 1, 3, {0x7fc0000000000000ULL, 0, INV}},
    {"CVD quad qNaN payload dropped", Q2D, 0xffff8000000000abULL, 5, 3, {0xfff8000000000000ULL, 0, 0}},
    {"CVD quad largest toward zero", Q2D, 0x7ffeffffffffffffULL, ~0ULL, 0, {0x7fefffffffffffffULL, 0, OVF}},
    {"CVD quad tie to even", Q2D, 0x3fff000000000000ULL, 0x0800000000000000ULL, 3, {0x3ff0000000000000ULL, 0, INX}},
    {"CVD quad tie to even, odd", Q2D, 0x3fff000000000000ULL, 0x1800000000000000ULL, 3, {0x3ff0000000000002ULL, 0, INX}},
    {"CVD quad 2^-1023 flushes", Q2D, 0x3c00000000000000ULL, 0, 3, {0, 0, UNF}},
    {"CVD quad denormal in the low word", Q2D, 0x8000000000000000ULL, 1, 3, {SIGN, 0, 0}},
};

// The switch also picks the wrapper that fits each kernel's signature; the default branch serves
// Q2S.
OracleOut run(const CvtCase& c) {
  switch (c.c) {
    case S2D: return call_r(zr_inst_arith_sgl2dbl, c.hi);
    case H2S: return call_r(zr_inst_arith_hlf2sgl, c.hi);
    case S2Q: return call_w(zr_inst_arith_sgl2qad, c.hi);
    case D2Q: return call_w(zr_inst_arith_dbl2qad, c.hi);
    case D2S: return call(zr_inst_arith_dbl2sgl, c.hi, c.mode);
    case S2H: return call(zr_inst_arith_sgl2hlf, c.hi, c.mode);
    case Q2D: return call_q(zr_inst_arith_qad2dbl, c.hi, c.lo, c.mode);
    default: return call_q(zr_inst_arith_qad2sgl, c.hi, c.lo, c.mode);
  }
}

}  // namespace

TEST(ConversionEdges, Table) {
  // The rows are checked against literal results, with no reference library involved. A failing
  // row prints its description and the loop goes on.
  for (const CvtCase& c : kCvtCases) EXPECT_TRUE(matches(run(c), c.want)) << c.what;
}
