// Random operands against the independent oracles: at least a million cases
// per kernel and rounding mode (ZR_ARITH_CASES overrides the count).
#include <gtest/gtest.h>

#include "arith_testlib.h"
#include "oracle_model.h"
#include "oracle_mpfr.h"
#include "oracle_sse.h"
#include "zr_arith.h"

using namespace arithtest;

namespace {

// Runs the zr_inst_arith kernels on generated operands and compares result word and exception bits
// with an oracle. Every test is parameterised by rounding mode, seeds its own generator, and loops
// over cases_per_test() cases: draw operands, call the kernel through a k2, k3 or kq wrapper or
// directly, call the oracle, and record a difference in Mismatches. One expectation after the loop
// reports them. SSE and MPFR check the arithmetic, and models check compare and maximum/minimum.
constexpr uint64_t SIGN = 1ULL << 63;

// The parameter is the card rounding mode, 0 to 3, handed unchanged to kernel and oracle.
class FpOracle : public ::testing::TestWithParam<uint64_t> {};

// Puts the result word and the returned exception word into one OracleOut, so that same() can
// compare a kernel with an oracle directly.
OracleOut k2(exe_except_t (*k)(uint64_t, uint64_t, uint64_t*, uint64_t), uint64_t a, uint64_t b, uint64_t m) {
  OracleOut o;
  o.hi = 0x5555555555555555ULL;  // the kernel must write the whole word
  o.bits = k(a, b, &o.hi, m);
  return o;
}
OracleOut k3(exe_except_t (*k)(uint64_t, uint64_t, uint64_t, uint64_t*, uint64_t), uint64_t a, uint64_t b,
             uint64_t c, uint64_t m) {
  OracleOut o;
  // Same fill pattern as in k2: a kernel that leaves part of the word unwritten shows up as a
  // mismatch.
  o.hi = 0x5555555555555555ULL;
  o.bits = k(a, b, c, &o.hi, m);
  return o;
}
OracleOut kq(exe_except_t (*k)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t*, uint64_t*, uint64_t),
             uint64_t ah, uint64_t al, uint64_t bh, uint64_t bl, uint64_t m) {
  OracleOut o;
  // Both halves are filled, so a kernel that writes only one of them is caught as well.
  o.hi = o.lo = 0x5555555555555555ULL;
  o.bits = k(ah, al, bh, bl, &o.hi, &o.lo, m);
  return o;
}

std::string ops2(uint64_t a, uint64_t b) { return "a=" + hex(a) + " b=" + hex(b); }
std::string ops3(uint64_t a, uint64_t b, uint64_t c) { return ops2(a, b) + " c=" + hex(c); }
// Prints each quadruple as high:low, the order in which the kernels take the two words.
std::string opsq(uint64_t ah, uint64_t al, uint64_t bh, uint64_t bl) {
  return "a=" + hex(ah) + ":" + hex(al) + " b=" + hex(bh) + ":" + hex(bl);
}

// Selects the kernel and also how b is drawn: multiplication uses gen_factor, the other two
// gen_related.
enum class Op { Add, Sub, Mul };

// Shared loop of the double add, subtract and multiply tests. The oracle must perform the
// operation named by op on the operands as drawn, because only the kernel sees the flipped sign.
template <class Oracle>
void run_binary_dbl(const char* name, uint64_t seed, uint64_t mode, Op op, Oracle oracle) {
  // Multiplying by 16 leaves room for the mode, so tests and modes do not share a seed: seed 1
  // mode 3 gives 19, seed 2 mode 0 gives 32. A new test needs a seed number not yet used in this
  // suite.
  Rng r(seed * 16 + mode);
  Mismatches mm;
  const long n = cases_per_test();
  for (long i = 0; i < n; ++i) {
    const u128 ia = gen_operand(r, DBL);
    const u128 ib = op == Op::Mul ? gen_factor(r, DBL, ia) : gen_related(r, DBL, ia);
    const uint64_t a = dbl_img(ia), b = dbl_img(ib);
    // Subtraction has no kernel of its own. It is an addition with bit 63 of b inverted, while the
    // report below prints b before the inversion.
    OracleOut got = op == Op::Add   ? k2(zr_inst_arith_faddbl, a, b, mode)
                    : op == Op::Sub ? k2(zr_inst_arith_faddbl, a, b ^ SIGN, mode)
                                    : k2(zr_inst_arith_fmpdbl, a, b, mode);
    OracleOut want = oracle(a, b, mode);
    if (!same(got, want)) mm.add(name, ops2(a, b), mode, got, want);
  }
  // Checked once after the loop, so a broken kernel gives one failure with the collected text
  // instead of one per case.
  EXPECT_EQ(mm.count, 0) << mm.text;
}

template <class Oracle>
void run_binary_sgl(const char* name, uint64_t seed, uint64_t mode, Op op, Oracle oracle) {
  Rng r(seed * 16 + mode);
  Mismatches mm;
  const long n = cases_per_test();
  for (long i = 0; i < n; ++i) {
    const u128 ia = gen_operand(r, SGL);
    const u128 ib = op == Op::Mul ? gen_factor(r, SGL, ia) : gen_related(r, SGL, ia);
    // Unlike dbl_img, sgl_img also takes the generator. The two declarators are evaluated in
    // order, so a's image is made before b's and the sequence of draws is fixed.
    const uint64_t a = sgl_img(r, ia), b = sgl_img(r, ib);
    OracleOut got = op == Op::Add   ? k2(zr_inst_arith_fadsgl, a, b, mode)
                    : op == Op::Sub ? k2(zr_inst_arith_fadsgl, a, b ^ SIGN, mode)
                                    : k2(zr_inst_arith_fmpsgl, a, b, mode);
    OracleOut want = oracle(a, b, mode);
    if (!same(got, want)) mm.add(name, ops2(a, b), mode, got, want);
  }
  EXPECT_EQ(mm.count, 0) << mm.text;
}

template <class Oracle>
void run_fma_dbl(const char* name, uint64_t seed, uint64_t mode, Oracle oracle) {
  Rng r(seed * 16 + mode);
  Mismatches mm;
  const long n = cases_per_test();
  for (long i = 0; i < n; ++i) {
    const u128 ia = gen_operand(r, DBL);
    const u128 ib = gen_factor(r, DBL, ia);
    // The addend generator receives both factors, so c has to be drawn last.
    const u128 ic = gen_addend(r, DBL, ia, ib);
    const uint64_t a = dbl_img(ia), b = dbl_img(ib), c = dbl_img(ic);
    OracleOut got = k3(zr_inst_arith_fmadbl, a, b, c, mode);
    OracleOut want = oracle(a, b, c, mode);
    if (!same(got, want)) mm.add(name, ops3(a, b, c), mode, got, want);
  }
  EXPECT_EQ(mm.count, 0) << mm.text;
}

template <class Oracle>
void run_fma_sgl(const char* name, uint64_t seed, uint64_t mode, Oracle oracle) {
  Rng r(seed * 16 + mode);
  Mismatches mm;
  const long n = cases_per_test();
  for (long i = 0; i < n; ++i) {
    const u128 ia = gen_operand(r, SGL);
    const u128 ib = gen_factor(r, SGL, ia);
    const u128 ic = gen_addend(r, SGL, ia, ib);
    const uint64_t a = sgl_img(r, ia), b = sgl_img(r, ib), c = sgl_img(r, ic);
    // All three operands are single images in 64-bit words, and the result comes back in the same
    // form.
    OracleOut got = k3(zr_inst_arith_fmasgl, a, b, c, mode);
    OracleOut want = oracle(a, b, c, mode);
    if (!same(got, want)) mm.add(name, ops3(a, b, c), mode, got, want);
  }
  EXPECT_EQ(mm.count, 0) << mm.text;
}

// Quadruple operands: the generic generator on 128-bit images.
void gen_qad_pair(Rng& r, bool mul, uint64_t* ah, uint64_t* al, uint64_t* bh, uint64_t* bl) {
  // Works on the whole 128-bit image and splits it afterwards, so the sign of each operand ends up
  // in bit 63 of its high word.
  const u128 a = gen_operand(r, QAD);
  const u128 b = mul ? gen_factor(r, QAD, a) : gen_related(r, QAD, a);
  *ah = static_cast<uint64_t>(a >> 64);
  *al = static_cast<uint64_t>(a);
  *bh = static_cast<uint64_t>(b >> 64);
  *bl = static_cast<uint64_t>(b);
}

}  // namespace

// --- SSE oracle ------------------------------------------------------------

TEST_P(FpOracle, AddDblVsSse) { run_binary_dbl("faddbl", 1, GetParam(), Op::Add, sse_add_dbl); }
// The oracle here subtracts while the kernel adds a negated b, so the two sides reach the
// difference by different routes.
TEST_P(FpOracle, SubDblVsSse) { run_binary_dbl("faddbl(-)", 2, GetParam(), Op::Sub, sse_sub_dbl); }
TEST_P(FpOracle, MulDblVsSse) { run_binary_dbl("fmpdbl", 3, GetParam(), Op::Mul, sse_mul_dbl); }
TEST_P(FpOracle, AddSglVsSse) { run_binary_sgl("fadsgl", 4, GetParam(), Op::Add, sse_add_sgl); }
TEST_P(FpOracle, SubSglVsSse) { run_binary_sgl("fadsgl(-)", 5, GetParam(), Op::Sub, sse_sub_sgl); }
TEST_P(FpOracle, MulSglVsSse) { run_binary_sgl("fmpsgl", 6, GetParam(), Op::Mul, sse_mul_sgl); }
TEST_P(FpOracle, FmaDblVsSse) {
  // The skip must come before the run, since the oracle would fault on such a host. The MPFR tests
  // below still cover the kernel there.
  if (!sse_fma_available()) GTEST_SKIP() << "host has no FMA";
  run_fma_dbl("fmadbl", 7, GetParam(), sse_fma_dbl);
}
TEST_P(FpOracle, FmaSglVsSse) {
  if (!sse_fma_available()) GTEST_SKIP() << "host has no FMA";
  run_fma_sgl("fmasgl", 8, GetParam(), sse_fma_sgl);
}

// --- MPFR oracle -------------------------------------------------------------

TEST_P(FpOracle, FmaDblVsMpfr) { run_fma_dbl("fmadbl", 9, GetParam(), mpfr_fma_dbl); }
// Same kernel as FmaSglVsSse with a different seed, so the two tests do not start from the same
// generator state.
TEST_P(FpOracle, FmaSglVsMpfr) { run_fma_sgl("fmasgl", 10, GetParam(), mpfr_fma_sgl); }

TEST_P(FpOracle, AddQadVsMpfr) {
  const uint64_t mode = GetParam();
  Rng r(11 * 16 + mode);
  Mismatches mm;
  for (long i = 0, n = cases_per_test(); i < n; ++i) {
    uint64_t ah, al, bh, bl;
    gen_qad_pair(r, false, &ah, &al, &bh, &bl);
    // One loop covers both signs. The only oracle used here is an addition, so it gets the
    // inverted b as well, and the report shows the operands as the kernel received them.
    if (r.chance(50)) {  // subtraction: the caller inverts b's sign
      OracleOut got = kq(zr_inst_arith_faq, ah, al, bh ^ SIGN, bl, mode);
      OracleOut want = mpfr_add_qad(ah, al, bh ^ SIGN, bl, mode);
      if (!same(got, want)) mm.add("faq(-)", opsq(ah, al, bh ^ SIGN, bl), mode, got, want);
    } else {
      OracleOut got = kq(zr_inst_arith_faq, ah, al, bh, bl, mode);
      OracleOut want = mpfr_add_qad(ah, al, bh, bl, mode);
      if (!same(got, want)) mm.add("faq", opsq(ah, al, bh, bl), mode, got, want);
    }
  }
  EXPECT_EQ(mm.count, 0) << mm.text;
}

TEST_P(FpOracle, MulQadVsMpfr) {
  const uint64_t mode = GetParam();
  Rng r(12 * 16 + mode);
  Mismatches mm;
  for (long i = 0, n = cases_per_test(); i < n; ++i) {
    uint64_t ah, al, bh, bl;
    // true draws b with gen_factor, as the double and single multiply tests do.
    gen_qad_pair(r, true, &ah, &al, &bh, &bl);
    OracleOut got = kq(zr_inst_arith_fmq, ah, al, bh, bl, mode);
    OracleOut want = mpfr_mul_qad(ah, al, bh, bl, mode);
    if (!same(got, want)) mm.add("fmq", opsq(ah, al, bh, bl), mode, got, want);
  }
  EXPECT_EQ(mm.count, 0) << mm.text;
}

// --- Compare and maximum/minimum models ---------------------------------------


TEST_P(FpOracle, FcpDblVsModel) {
  const uint64_t mode = GetParam();
  Rng r(13 * 16 + mode);
  Mismatches mm;
  for (long i = 0, n = cases_per_test(); i < n; ++i) {
    const u128 ia = gen_operand(r, DBL);
    const uint64_t a = dbl_img(ia), b = dbl_img(gen_related(r, DBL, ia));
    // The compare kernels share the signature of the two-operand arithmetic ones, so k2 fits: the
    // compare result lands in hi and the exceptions in bits.
    OracleOut got = k2(zr_inst_arith_fcpdbl, a, b, mode);
    OracleOut want = model_fcp_dbl(a, b, mode);
    if (!same(got, want)) mm.add("fcpdbl", ops2(a, b), mode, got, want);
  }
  EXPECT_EQ(mm.count, 0) << mm.text;
}

TEST_P(FpOracle, FcpSglVsModel) {
  const uint64_t mode = GetParam();
  Rng r(14 * 16 + mode);
  Mismatches mm;
  for (long i = 0, n = cases_per_test(); i < n; ++i) {
    const u128 ia = gen_operand(r, SGL);
    const uint64_t a = sgl_img(r, ia), b = sgl_img(r, gen_related(r, SGL, ia));
    OracleOut got = k2(zr_inst_arith_fcpsgl, a, b, mode);
    OracleOut want = model_fcp_sgl(a, b, mode);
    if (!same(got, want)) mm.add("fcpsgl", ops2(a, b), mode, got, want);
  }
  EXPECT_EQ(mm.count, 0) << mm.text;
}

TEST_P(FpOracle, FcmDblVsModel) {
  const uint64_t mode = GetParam();
  Rng r(15 * 16 + mode);
  Mismatches mm;
  for (long i = 0, n = cases_per_test(); i < n; ++i) {
    const u128 ia = gen_operand(r, DBL);
    const uint64_t a = dbl_img(ia), b = dbl_img(gen_related(r, DBL, ia));
    // Zero asks for the maximum, anything else for the minimum. Besides 1, random odd values are
    // used, and the | 1 keeps them nonzero, so a kernel that tests only for the value 1 or only
    // some bits would be caught.
    const uint64_t min = r.chance(50) ? 0 : (r.chance(50) ? 1 : r.next() | 1);
    OracleOut got;
    got.hi = 0x5555555555555555ULL;
    // Called directly because the result pointer stands before min, which none of the wrappers
    // accept.
    got.bits = zr_inst_arith_fcmdbl(a, b, &got.hi, min, mode);
    OracleOut want = model_fcm_dbl(a, b, min, mode);
    if (!same(got, want)) mm.add(min ? "fcmdbl(min)" : "fcmdbl(max)", ops2(a, b), mode, got, want);
  }
  EXPECT_EQ(mm.count, 0) << mm.text;
}

TEST_P(FpOracle, FcmSglVsModel) {
  const uint64_t mode = GetParam();
  Rng r(16 * 16 + mode);
  Mismatches mm;
  for (long i = 0, n = cases_per_test(); i < n; ++i) {
    const u128 ia = gen_operand(r, SGL);
    const uint64_t a = sgl_img(r, ia), b = sgl_img(r, gen_related(r, SGL, ia));
    // Only 0 and 1 are tried here, unlike the wider range of the double test.
    const uint64_t min = r.chance(50) ? 0 : 1;
    OracleOut got;
    got.hi = 0x5555555555555555ULL;
    got.bits = zr_inst_arith_fcmsgl(a, b, &got.hi, min, mode);
    OracleOut want = model_fcm_sgl(a, b, min, mode);
    if (!same(got, want)) mm.add(min ? "fcmsgl(min)" : "fcmsgl(max)", ops2(a, b), mode, got, want);
  }
  EXPECT_EQ(mm.count, 0) << mm.text;
}

TEST_P(FpOracle, FcqVsModel) {
  const uint64_t mode = GetParam();
  Rng r(17 * 16 + mode);
  Mismatches mm;
  for (long i = 0, n = cases_per_test(); i < n; ++i) {
    uint64_t ah, al, bh, bl;
    gen_qad_pair(r, false, &ah, &al, &bh, &bl);
    OracleOut got;
    got.hi = 0x5555555555555555ULL;
    // Four input words but a single result word, so kq does not fit and only hi is filled and
    // compared.
    got.bits = zr_inst_arith_fcq(ah, al, bh, bl, &got.hi, mode);
    OracleOut want = model_fcq(ah, al, bh, bl, mode);
    if (!same(got, want)) mm.add("fcq", opsq(ah, al, bh, bl), mode, got, want);
  }
  EXPECT_EQ(mm.count, 0) << mm.text;
}

// Supplies the test name suffix. The table order must follow the card mode numbers that csr_for
// uses, and the mask keeps the index inside the four entries.
std::string mode_name(const ::testing::TestParamInfo<uint64_t>& i) {
  static const char* const names[] = {"RZ", "RP", "RM", "RN"};
  return names[i.param & 3];
}
// Runs every test of the suite once per mode, under names such as Random/FpOracle.AddDblVsSse/RZ.
INSTANTIATE_TEST_SUITE_P(Random, FpOracle, ::testing::Values(0ULL, 1ULL, 2ULL, 3ULL), mode_name);
