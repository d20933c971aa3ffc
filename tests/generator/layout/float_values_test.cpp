// Floating-point boundary values: exponent bands, run lengths and the
// mantissa runs of the three formats.
#include <cstdint>
#include <string>

#include "layout_checks.h"
#include "layout_test_util.h"

namespace {

// The fixture puts the process-wide state in a known place before each test: seed 1, tracing off
// and an exponent control of 16 for the cores. The tests then overwrite the mode and single cells
// as they need, so a test must set Parameter.flt_md itself before it calls a maker.
class Float : public LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    layout_check::begin_file(nullptr, 1);
    FLOAT_SHOW = 0;
    // The hand-worked exponents of core 0 in ExponentBands rest on this 16. Tests that need
    // another band write their own cell, such as index 3.
    for (int32_t& n : flt_expctl) n = 16;
  }
  void TearDown() override {
    Parameter.flt_md = pv::NONE;
    FLOAT_SHOW = 0;
    LayoutTest::TearDown();
  }
};

// One row per format. max is the bias shifted left by 8 (0x7f gives 0x7f00), mask covers the
// exponent field, shift is the place of that field in the first 32-bit word, and m is the mantissa
// length over all words: 20 + 32 = 52 for 8 bytes, 16 + 96 = 112 for 16.
struct Fmt {
  uint8_t md;
  uint32_t max, bias, mask;
  int shift, m;
};
const Fmt kFmts[] = {{pv::FLT4B, 0x7f00, 0x7f, 0xff, 23, 23},
                     {pv::FLT8B, 0x3ff00, 0x3ff, 0x7ff, 20, 52},
                     {pv::FLT16B, 0x3fff00, 0x3fff, 0x7fff, 16, 112}};

TEST_F(Float, ExponentBands) {
  Parameter.flt_md = pv::NONE;
  EXPECT_EQ(GetFloatExpMax(0), 0xffffffffu);
  EXPECT_EQ(GetFloatExpLarge(0x12345678, 0), 0u);
  // 4b, x = 0x12345678, n = 16: r = 0x45, r mod 16 = 5: large 0x85, small 0x7a.
  Parameter.flt_md = pv::FLT4B;
  // The large exponent is bias + 1 + r mod n and the small one is bias - r mod n. Here that is
  // 0x7f + 1 + 5 = 0x85 and 0x7f - 5 = 0x7a, each shifted left by 23.
  EXPECT_EQ(GetFloatExpLarge(0x12345678, 0), 0x42800000u);
  EXPECT_EQ(GetFloatExpSmall(0x12345678, 0), 0x3d000000u);
  for (const Fmt& f : kFmts) {
    Parameter.flt_md = f.md;
    EXPECT_EQ(GetFloatExpMax(7), f.max);
    // With n = 1 the remainder is 0 for any word, so both bands shrink to one value: bias + 1 for
    // large, bias for small.
    flt_expctl[3] = 1;
    for (uint32_t x = 0; x < 5000; ++x) {
      const uint32_t y = lcg(x);
      EXPECT_EQ(GetFloatExpLarge(y, 3), (f.bias + 1) << f.shift);
      EXPECT_EQ(GetFloatExpSmall(y, 3), f.bias << f.shift);
    }
    // With n = bias + 1 the remainder runs from 0 to bias, the widest band. For 4 bytes, large
    // spans 0x80 to 0xff and small spans 0 to 0x7f, so together they fill the exponent field
    // without overlap.
    flt_expctl[3] = static_cast<int32_t>(f.bias + 1);
    uint32_t lo = ~0u, hi = 0, slo = ~0u, shi = 0;
    for (uint32_t x = 0; x < 20000; ++x) {
      const uint32_t y = lcg(x * 7919u);
      const uint32_t e = GetFloatExpLarge(y, 3) >> f.shift, s = GetFloatExpSmall(y, 3) >> f.shift;
      lo = std::min(lo, e), hi = std::max(hi, e), slo = std::min(slo, s), shi = std::max(shi, s);
      // A bit outside the mask would be the sign bit, which the exponent makers must leave clear
      // for the caller to set.
      EXPECT_EQ(e & ~f.mask, 0u);
    }
    EXPECT_EQ(lo, f.bias + 1);
    EXPECT_EQ(hi, f.mask);
    EXPECT_EQ(slo, 0u);
    EXPECT_EQ(shi, f.bias);
  }
}

TEST_F(Float, RunLengthsTakeTwoCoreDrawsPerTry) {
  // Cell 1, 4b (m = 23): 4 mod 24 = 4, 0x80000013 mod 24 = 3: one try.
  Parameter.flt_md = pv::FLT4B;
  exc_new_cp_seed[0] = 1;
  const FLOAT_MANTISSA_NUMBER n = GetFloatMantissaNumber(0);
  EXPECT_EQ(n.hi, 4);
  EXPECT_EQ(n.lo, 3);
  EXPECT_EQ(n.mid, 16);
  EXPECT_EQ(exc_new_cp_seed[0], 0x80000013u);
  for (const Fmt& f : kFmts) {
    Parameter.flt_md = f.md;
    for (uint32_t c = 1; c < 300; ++c) {
      exc_new_cp_seed[0] = c * 2654435761u;
      // Independent model: pairs of draws until the two fit.
      uint32_t x = exc_new_cp_seed[0];
      int a = 0, b = 0;
      // Both numbers are drawn again when their sum exceeds m, not just the second one. For m =
      // 23, the pair 20 and 10 is dropped whole. The modulus is m + 1, so a run may be empty or
      // fill the whole mantissa.
      for (int t = 0; t < 1000; ++t) {
        x = lcg(x);
        a = static_cast<int>(x % static_cast<uint32_t>(f.m + 1));
        x = lcg(x);
        b = static_cast<int>(x % static_cast<uint32_t>(f.m + 1));
        if (a + b <= f.m) break;
      }
      const FLOAT_MANTISSA_NUMBER r = GetFloatMantissaNumber(0);
      ASSERT_EQ(r.hi, a);
      ASSERT_EQ(r.lo, b);
      ASSERT_EQ(r.hi + r.lo + r.mid, f.m);
      // Equal cells prove that the function made the same number of draws as the model, not merely
      // that it ended on the same lengths. An extra draw here would shift the data made later from
      // this cell.
      ASSERT_EQ(exc_new_cp_seed[0], x);
    }
  }
}

TEST_F(Float, FourByteMantissaRuns) {
  // x = 0x12345678: m0 = (x >> 3) & 0x7fffff = 0x468acf; cell 1 gives hi 4,
  // lo 3: sign 1 sets bits 22-19 (0x7e8acf), bit 0 is 1 so bits 2-0 stay set.
  Parameter.flt_md = pv::FLT4B;
  exc_new_cp_seed[0] = 1;
  EXPECT_EQ(MakeFloat4B(0x12345678, 0, 1), 0x7e8acfu);
  // The previous call moved the cell on, so it is set back to 1 to get the same lengths, 4 and 3.
  // With sign 0 the top run is cleared: 0x468acf loses bit 22 and becomes 0x068acf.
  exc_new_cp_seed[0] = 1;
  EXPECT_EQ(MakeFloat4B(0x12345678, 0, 0), 0x068acfu);
  // x = 0x12345670: m0 = 0x468ace, bit 0 clear: the low run is cleared.
  exc_new_cp_seed[0] = 1;
  EXPECT_EQ(MakeFloat4B(0x12345670, 0, 1), 0x7e8ac8u);
  // The word already holds sign and exponent, 0xc2800000. Its bit 31 supplies the sign for the top
  // run, so the mantissa is 0x7e8acf and the result 0xc2fe8acf.
  uint32_t w = 0x80000000u | GetFloatExpLarge(0x12345678, 0);
  exc_new_cp_seed[0] = 1;
  EXPECT_EQ(SetFloatMantissa(0x12345678, 0, &w), 0);
  EXPECT_EQ(w, 0xc2fe8acfu);
}

// Independent model of the run rule on an m-bit mantissa.
unsigned __int128 runs(unsigned __int128 m0, int m, int hi, int lo, int sign) {
  const unsigned __int128 all = (static_cast<unsigned __int128>(1) << m) - 1;
  unsigned __int128 r = m0;
  for (int i = 0; i < hi; ++i) {
    const unsigned __int128 bit = static_cast<unsigned __int128>(1) << (m - 1 - i);
    r = sign == 1 ? r | bit : r & ~bit;
  }
  const bool low = r & 1;
  for (int i = 0; i < lo; ++i) {
    const unsigned __int128 bit = static_cast<unsigned __int128>(1) << i;
    r = low ? r | bit : r & ~bit;
  }
  return r & all;
}

TEST_F(Float, EightAndSixteenByteMantissasFromLocalDraws) {
  for (uint32_t c = 1; c < 200; ++c) {
    const uint32_t x = lcg(c * 40503u);
    const uint32_t x1 = lcg(x), x2 = lcg(x1), x3 = lcg(x2), x4 = lcg(x3);
    const int sign = static_cast<int>(c & 1);

    Parameter.flt_md = pv::FLT8B;
    exc_new_cp_seed[0] = c;
    FLOAT_MANTISSA_NUMBER n = GetFloatMantissaNumber(0);
    const uint32_t after = exc_new_cp_seed[0];
    // The cell goes back to c so that the maker draws the same run lengths that n already holds.
    exc_new_cp_seed[0] = c;
    // The 52 bits are joined from 20 bits of x and 16 bits each of x1 and x2. These draws start
    // from the argument x, not from the cell.
    const uint64_t m0 = (static_cast<uint64_t>((x >> 3) & 0xfffff) << 32) | (((x1 >> 4) & 0xffff) << 16) |
                        ((x2 >> 5) & 0xffff);
    ASSERT_EQ(MakeFloat8B(x, 0, sign), static_cast<uint64_t>(runs(m0, 52, n.hi, n.lo, sign)));
    ASSERT_EQ(exc_new_cp_seed[0], after) << "the local draws leave the cell";

    Parameter.flt_md = pv::FLT16B;
    exc_new_cp_seed[0] = c;
    n = GetFloatMantissaNumber(0);
    exc_new_cp_seed[0] = c;
    const uint64_t high = (static_cast<uint64_t>((x >> 3) & 0xffff) << 32) | x1;
    const uint64_t low = (static_cast<uint64_t>(x2) << 32) | (((x3 >> 4) & 0xffff) << 16) | ((x4 >> 5) & 0xffff);
    const unsigned __int128 want = runs((static_cast<unsigned __int128>(high) << 64) | low, 112, n.hi, n.lo, sign);
    const FLOAT16B_MANTISSA got = MakeFloat16B(x, 0, sign);
    ASSERT_EQ(got.high, static_cast<uint64_t>(want >> 64));
    ASSERT_EQ(got.low, static_cast<uint64_t>(want));
  }
}

TEST_F(Float, SixteenByteRunsCrossBetweenTheParts) {
  Parameter.flt_md = pv::FLT16B;
  // Cell 18 draws hi 97, lo 0 (mod 113): the top run covers all 48 bits of
  // the high part and 49 bits of the low part.
  exc_new_cp_seed[0] = 18;
  // 97 = 48 + 49, so the run leaves just the lowest 15 bits of the low part to the drawn data.
  FLOAT16B_MANTISSA m = MakeFloat16B(0x55555555, 0, 1);
  EXPECT_EQ(m.high, 0xffffffffffffu);
  EXPECT_EQ(m.low >> 15, (1ull << 49) - 1);
  // Cell 22 draws hi 4, lo 100: the bottom run reaches bit 99, i.e. bits
  // 0-35 of the high part.
  exc_new_cp_seed[0] = 22;
  const uint32_t x = 0x1235;  // (x4 >> 5) odd or even decides the run
  m = MakeFloat16B(x, 0, 0);
  const uint64_t run = (m.low & 1) ? ~0ull : 0;
  EXPECT_EQ(m.low, run);
  // A run of 100 bits fills the 64 bits of the low part and goes on for 36 bits in the high part,
  // hence the mask of nine f digits. Bit 0 of the low part decides the value in both.
  EXPECT_EQ(m.high & 0xfffffffffull, run & 0xfffffffffull);
  EXPECT_EQ(m.high >> 44, 0u);  // top 4 bits cleared (sign 0)
}

TEST_F(Float, SetFloatMantissaWritesTheWordsOfEachFormat) {
  uint32_t w[4] = {0x40000000u, 0xaaaaaaaau, 0xbbbbbbbbu, 0xccccccccu};
  Parameter.flt_md = pv::NONE;
  EXPECT_EQ(SetFloatMantissa(0x1234, 0, w), 0);
  EXPECT_EQ(w[0], 0x40000000u);
  EXPECT_EQ(w[1], 0xaaaaaaaau);

  Parameter.flt_md = pv::FLT8B;
  exc_new_cp_seed[0] = 9;
  const uint64_t m8 = MakeFloat8B(0x1234, 0, 0);
  exc_new_cp_seed[0] = 9;
  // The mantissa bits start as all ones. The check on w[0] fails if the new mantissa is merely
  // ORed in instead of replacing the old one.
  w[0] = 0x3ff00000u | 0xfffffu;
  EXPECT_EQ(SetFloatMantissa(0x1234, 0, w), 1);
  EXPECT_EQ(w[0], 0x3ff00000u | static_cast<uint32_t>(m8 >> 32));
  EXPECT_EQ(w[1], static_cast<uint32_t>(m8));
  EXPECT_EQ(w[2], 0xbbbbbbbbu);

  Parameter.flt_md = pv::FLT16B;
  exc_new_cp_seed[0] = 9;
  const FLOAT16B_MANTISSA m16 = MakeFloat16B(0x1234, 0, 1);
  exc_new_cp_seed[0] = 9;
  w[0] = 0xbfff0000u;
  // The return value is the index of the last word written: 0 for 4 bytes, 1 for 8 and 3 for 16.
  // Bit 31 of 0xbfff0000 is set, which matches the sign 1 given to MakeFloat16B above.
  EXPECT_EQ(SetFloatMantissa(0x1234, 0, w), 3);
  EXPECT_EQ(w[0], 0xbfff0000u | static_cast<uint32_t>(m16.high >> 32));
  EXPECT_EQ(w[1], static_cast<uint32_t>(m16.high));
  EXPECT_EQ(w[2], static_cast<uint32_t>(m16.low >> 32));
  EXPECT_EQ(w[3], static_cast<uint32_t>(m16.low));
}

TEST_F(Float, ShowLinesAndModeChange) {
  Parameter.flt_md = pv::FLT4B;
  FLOAT_SHOW = 1;
  exc_new_cp_seed[0] = 1;
  uint32_t w = 0x42800000u;
  testing::internal::CaptureStdout();
  SetFloatMantissa(0x12345678, 0, &w);
  std::string out = testing::internal::GetCapturedStdout();
  // Sign 0 clears the top run, so the exponent 0x85 with mantissa 0x068acf gives 64 x 1.05111 =
  // 67.27111, the value at the end of the line.
  EXPECT_EQ(out, "FLT 42800000 0 85 mnt(org):00468acf mnt:{004,016,003} sign:0 min:1 hi:00780000 lw:00000007 "
                 "mnt:00068acf 42868acf 6.727111e+01\n");
  Parameter.flt_md = pv::RAND;
  testing::internal::CaptureStdout();
  ChangeFloatMode(6);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Parameter.flt_md, pv::FLT8B);
  EXPECT_EQ(out, "flt_md=61\n");
  ChangeFloatMode(3);  // only rand is replaced
  EXPECT_EQ(Parameter.flt_md, pv::FLT8B);
}

}  // namespace
