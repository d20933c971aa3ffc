// Integer-to-float kernels against the host's conversion instructions, and
// the edge cases.
#include "divconv_testlib.h"

using namespace divconv;

namespace {

class FltMode : public ::testing::TestWithParam<uint64_t> {};

}  // namespace

TEST_P(FltMode, Int32MatchesHost) {
  const uint64_t mode = GetParam();
  // The seed bases of the two tests differ by 16 and the modes stay below 4, so their sequences
  // are never seeded alike.
  expect_no_mismatch(0xf17 * 16 + mode, cases_per_test(), [&](Rng& r, Mismatches& mm) {
    const uint64_t high = r.chance(50) ? r.next() << 32 : 0;  // the upper half is ignored
    const uint64_t v = high | gen_int(r, 32);
    const int32_t iv = static_cast<int32_t>(static_cast<uint32_t>(v));
    // The kernel takes its operand by address and may change it, so a works as a scratch copy and
    // v keeps the original for the checks.
    uint64_t a = v;
    OracleOut got{POISON, 0, 0};
    got.bits = zr_inst_arith_flt(&a, &got.hi, 0, mode);
    OracleOut want = sse_flt_i32_dbl(iv, mode);
    // The double form must leave the operand word as it was, junk in the upper half included.
    if (!arithtest::same(got, want) || a != v) mm.add("flt(double)", "a=" + hex(v), mode, got, want);
    // Both the operand and the result are set afresh, so that nothing left by the double form can
    // hide an error in the single form.
    a = v;
    got = OracleOut{POISON, 0, 0};
    // Any nonzero form selector, here 1 to 3, must give the single result.
    got.bits = zr_inst_arith_flt(&a, &got.hi, 1 + r.below(3), mode);
    want = sse_flt_i32_sgl(iv, mode);
    // Unlike the double form, the single form must clear the upper half of the operand word.
    if (!arithtest::same(got, want) || a != (v & 0xffffffffULL)) mm.add("flt(single)", "a=" + hex(v), mode, got, want);
  });
}

TEST_P(FltMode, Int64MatchesHost) {
  const uint64_t mode = GetParam();
  expect_no_mismatch(0xf18 * 16 + mode, cases_per_test(), [&](Rng& r, Mismatches& mm) {
    const uint64_t v = gen_int(r, 64);
    OracleOut got{POISON, 0, 0};
    got.bits = zr_inst_arith_fltx(&v, &got.hi, mode);
    const OracleOut want = sse_flt_i64_dbl(static_cast<int64_t>(v), mode);
    if (!arithtest::same(got, want)) mm.add("fltx", "a=" + hex(v), mode, got, want);
  });
}

INSTANTIATE_TEST_SUITE_P(Modes, FltMode, ::testing::Values(0, 1, 2, 3),
                         [](const auto& info) { return std::string(mode_name(info.param)); });

namespace {

struct FltCase {
  const char* what;
  int form;  // 0 FLT double, 1 FLT single, 2 FLTX
  uint64_t a, mode;
  Want want;
};

// Single results sit in bits 63-32. 2^24 + 1 is halfway between the singles 2^24 and 2^24 + 2:
// nearest (mode 3) takes the even 0x4b800000, and toward +inf (mode 1) takes 0x4b800001.
const FltCase kFltCases[] = {
    {"0", 1, 0xffffffff00000000ULL, 3, {0, 0, 0}},
    {"2^24 + 1 to single nearest", 1, 16777217, 3, {0x4b80000000000000ULL, 0, INX}},
    {"2^24 + 1 to single toward +inf", 1, 16777217, 1, {0x4b80000100000000ULL, 0, INX}},
    {"-2^31 to single is exact", 1, 0x80000000ULL, 3, {0xcf00000000000000ULL, 0, 0}},
    {"2^31 - 1 to single carries into the exponent", 1, 0x7fffffffULL, 3, {0x4f00000000000000ULL, 0, INX}},
    {"-(2^31 - 1) to single toward -inf carries", 1, 0x80000001ULL, 2, {0xcf00000000000000ULL, 0, INX}},
    {"2^31 - 1 to single toward zero", 1, 0x7fffffffULL, 0, {0x4effffff00000000ULL, 0, INX}},
    {"-1 to double", 0, 0xffffffffULL, 0, {0xbff0000000000000ULL, 0, 0}},
    {"-2^31 to double", 0, 0x80000000ULL, 0, {0xc1e0000000000000ULL, 0, 0}},
    {"2^53 + 1 nearest", 2, (1ULL << 53) + 1, 3, {0x4340000000000000ULL, 0, INX}},
    {"2^53 + 1 toward +inf", 2, (1ULL << 53) + 1, 1, {0x4340000000000001ULL, 0, INX}},
    {"-2^63 is exact", 2, 0x8000000000000000ULL, 3, {0xc3e0000000000000ULL, 0, 0}},
    {"2^63 - 1 carries into the exponent", 2, 0x7fffffffffffffffULL, 3, {0x43e0000000000000ULL, 0, INX}},
    {"2^63 - 1 toward zero", 2, 0x7fffffffffffffffULL, 0, {0x43dfffffffffffffULL, 0, INX}},
    {"0 (64-bit)", 2, 0, 2, {0, 0, 0}},
};

}  // namespace

TEST(FltEdges, Table) {
  for (const FltCase& c : kFltCases) {
    OracleOut got{POISON, 0, 0};
    // The table is const and zr_inst_arith_flt may write to its operand, so each case works on a
    // copy.
    uint64_t a = c.a;
    // Forms 0 and 1 are passed on unchanged as the kernel's selector; 2 picks the separate 64-bit
    // kernel, which has no selector.
    if (c.form == 2)
      got.bits = zr_inst_arith_fltx(&a, &got.hi, c.mode);
    else
      got.bits = zr_inst_arith_flt(&a, &got.hi, static_cast<uint64_t>(c.form), c.mode);
    EXPECT_TRUE(matches(got, c.want)) << c.what;
  }
}
