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

// Sign bit of a 64-bit register image. Flipping it turns an addition into a subtraction for
// doubles and singles in run_binary, and for quadruples when applied to the high word.
constexpr uint64_t SIGN = 1ULL << 63;

// The parameter is the rounding mode, 0 to 3, handed unchanged to both the kernel and the oracle.
class FpOracle : public ::testing::TestWithParam<uint64_t> {};

using K2 = exe_except_t (*)(uint64_t, uint64_t, uint64_t*, uint64_t);
using K3 = exe_except_t (*)(uint64_t, uint64_t, uint64_t, uint64_t*, uint64_t);
using KQ = exe_except_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t*, uint64_t*, uint64_t);

// Packs a kernel call into the shape the oracles return, so that same() can compare the two: the
// returned exception bits go to bits, the result word to hi.
OracleOut k2(K2 k, uint64_t a, uint64_t b, uint64_t m) {
  OracleOut o;
  o.hi = 0x5555555555555555ULL;  // the kernel must write the whole word
  o.bits = k(a, b, &o.hi, m);
  return o;
}
// Three-operand form of k2, with the same preset so that a partial write leaves a visible pattern.
OracleOut k3(K3 k, uint64_t a, uint64_t b, uint64_t c, uint64_t m) {
  OracleOut o;
  o.hi = 0x5555555555555555ULL;
  o.bits = k(a, b, c, &o.hi, m);
  return o;
}
// Quadruple form. Both result words are preset, so a kernel that leaves either half unwritten is
// caught as well.
OracleOut kq(KQ k, uint64_t ah, uint64_t al, uint64_t bh, uint64_t bl, uint64_t m) {
  OracleOut o;
  o.hi = o.lo = 0x5555555555555555ULL;
  o.bits = k(ah, al, bh, bl, &o.hi, &o.lo, m);
  return o;
}

std::string ops2(uint64_t a, uint64_t b) { return "a=" + hex(a) + " b=" + hex(b); }
std::string ops3(uint64_t a, uint64_t b, uint64_t c) { return ops2(a, b) + " c=" + hex(c); }
// Prints a quadruple as high word, colon, low word, in the order kq takes them.
std::string opsq(uint64_t ah, uint64_t al, uint64_t bh, uint64_t bl) {
  return "a=" + hex(ah) + ":" + hex(al) + " b=" + hex(bh) + ":" + hex(bl);
}

enum class Op { Add, Sub, Mul };

using KCm = exe_except_t (*)(uint64_t, uint64_t, uint64_t*, uint64_t, uint64_t);  // a, b, out, min, mode
using Model2 = OracleOut (*)(uint64_t, uint64_t, uint64_t);
using ModelCm = OracleOut (*)(uint64_t, uint64_t, uint64_t, uint64_t);

// The kernels of one precision and the random minimum/maximum selector its
// compare test draws.
struct Prec {
  Fmt f;
  // A compare shares the two-operand signature because it also delivers its result through the
  // output word.
  K2 add, mul, fcp;
  K3 fma;
  KCm fcm;
  // Zero selects the maximum and any non-zero value the minimum, as the labels in run_fcm show.
  uint64_t (*draw_min)(Rng&);
};
// The selector is 0, 1 or a random odd word. Setting bit 0 keeps the random word non-zero, so it
// still means minimum while its other bits vary.
const Prec kDbl{DBL, zr_inst_arith_faddbl, zr_inst_arith_fmpdbl, zr_inst_arith_fcpdbl, zr_inst_arith_fmadbl,
                zr_inst_arith_fcmdbl,
                [](Rng& r) -> uint64_t { return r.chance(50) ? 0 : (r.chance(50) ? 1 : r.next() | 1); }};
// Here the selector is drawn as 0 or 1 and no wider values are tried.
const Prec kSgl{SGL, zr_inst_arith_fadsgl, zr_inst_arith_fmpsgl, zr_inst_arith_fcpsgl, zr_inst_arith_fmasgl,
                zr_inst_arith_fcmsgl, [](Rng& r) -> uint64_t { return r.chance(50) ? 0 : 1; }};

// Draws a pair, runs the kernel and the oracle on the same images and records any difference.
// There is no subtract kernel in Prec, so Op::Sub goes through add.
template <class Oracle>
void run_binary(const char* name, uint64_t seed, uint64_t mode, const Prec& p, Op op, Oracle oracle) {
  // Seed numbers differ between tests and the mode stays below 16, so no two runs share a seed: 2
  // with mode 3 gives 35, 3 with mode 0 gives 48. A new test needs an unused number.
  expect_no_mismatch(seed * 16 + mode, cases_per_test(), [&](Rng& r, Mismatches& mm) {
    const u128 ia = gen_operand(r, p.f);
    // The second operand is derived from the first rather than drawn alone, by a generator chosen
    // for products or for sums.
    const u128 ib = op == Op::Mul ? gen_factor(r, p.f, ia) : gen_related(r, p.f, ia);
    const uint64_t a = img(r, p.f, ia), b = img(r, p.f, ib);
    // For Op::Sub the kernel gets b with its sign inverted, while the oracle below gets the plain
    // b and subtracts it.
    OracleOut got = op == Op::Add   ? k2(p.add, a, b, mode)
                    : op == Op::Sub ? k2(p.add, a, b ^ SIGN, mode)
                                    : k2(p.mul, a, b, mode);
    OracleOut want = oracle(a, b, mode);
    // The report shows b before the inversion. To replay a "(-)" failure on the add kernel, flip
    // bit 63 of the printed b first.
    if (!same(got, want)) mm.add(name, ops2(a, b), mode, got, want);
  });
}

// Same scheme as run_binary with three operands, passed to kernel and oracle in the same order.
template <class Oracle>
void run_fma(const char* name, uint64_t seed, uint64_t mode, const Prec& p, Oracle oracle) {
  expect_no_mismatch(seed * 16 + mode, cases_per_test(), [&](Rng& r, Mismatches& mm) {
    const u128 ia = gen_operand(r, p.f);
    const u128 ib = gen_factor(r, p.f, ia);
    // The addend depends on both factors, so it has to be generated last.
    const u128 ic = gen_addend(r, p.f, ia, ib);
    const uint64_t a = img(r, p.f, ia), b = img(r, p.f, ib), c = img(r, p.f, ic);
    OracleOut got = k3(p.fma, a, b, c, mode);
    OracleOut want = oracle(a, b, c, mode);
    if (!same(got, want)) mm.add(name, ops3(a, b, c), mode, got, want);
  });
}

// Compares against a software model instead of host arithmetic. The model must also predict the
// exception bits, since got carries them.
void run_fcp(const char* name, uint64_t seed, uint64_t mode, const Prec& p, Model2 model) {
  expect_no_mismatch(seed * 16 + mode, cases_per_test(), [&](Rng& r, Mismatches& mm) {
    const u128 ia = gen_operand(r, p.f);
    const uint64_t a = img(r, p.f, ia), b = img(r, p.f, gen_related(r, p.f, ia));
    OracleOut got = k2(p.fcp, a, b, mode);
    OracleOut want = model(a, b, mode);
    if (!same(got, want)) mm.add(name, ops2(a, b), mode, got, want);
  });
}

// Like run_fcp, but with a selector drawn per case. KCm has an extra argument, so the kernel is
// called directly instead of through k2.
void run_fcm(const char* name, uint64_t seed, uint64_t mode, const Prec& p, ModelCm model) {
  expect_no_mismatch(seed * 16 + mode, cases_per_test(), [&](Rng& r, Mismatches& mm) {
    const u128 ia = gen_operand(r, p.f);
    const uint64_t a = img(r, p.f, ia), b = img(r, p.f, gen_related(r, p.f, ia));
    const uint64_t min = p.draw_min(r);
    OracleOut got;
    got.hi = 0x5555555555555555ULL;
    got.bits = p.fcm(a, b, &got.hi, min, mode);
    OracleOut want = model(a, b, min, mode);
    // The selector's value is not printed; the suffix tells just which of the two operations
    // failed.
    if (!same(got, want)) mm.add((name + std::string(min ? "(min)" : "(max)")).c_str(), ops2(a, b), mode, got, want);
  });
}

// Quadruple operands: the generic generator on 128-bit images.
void gen_qad_pair(Rng& r, bool mul, uint64_t* ah, uint64_t* al, uint64_t* bh, uint64_t* bl) {
  // The generators work on the full 128-bit image, which is split into words afterwards so that
  // related operands stay related across the word boundary.
  const u128 a = gen_operand(r, QAD);
  const u128 b = mul ? gen_factor(r, QAD, a) : gen_related(r, QAD, a);
  *ah = static_cast<uint64_t>(a >> 64);
  *al = static_cast<uint64_t>(a);
  *bh = static_cast<uint64_t>(b >> 64);
  *bl = static_cast<uint64_t>(b);
}

}  // namespace

// --- SSE oracle ------------------------------------------------------------

TEST_P(FpOracle, AddDblVsSse) { run_binary("faddbl", 1, GetParam(), kDbl, Op::Add, sse_add_dbl); }
// The oracle performs a true subtraction, so this also checks that inverting b's sign is
// equivalent to it.
TEST_P(FpOracle, SubDblVsSse) { run_binary("faddbl(-)", 2, GetParam(), kDbl, Op::Sub, sse_sub_dbl); }
TEST_P(FpOracle, MulDblVsSse) { run_binary("fmpdbl", 3, GetParam(), kDbl, Op::Mul, sse_mul_dbl); }
TEST_P(FpOracle, AddSglVsSse) { run_binary("fadsgl", 4, GetParam(), kSgl, Op::Add, sse_add_sgl); }
TEST_P(FpOracle, SubSglVsSse) { run_binary("fadsgl(-)", 5, GetParam(), kSgl, Op::Sub, sse_sub_sgl); }
TEST_P(FpOracle, MulSglVsSse) { run_binary("fmpsgl", 6, GetParam(), kSgl, Op::Mul, sse_mul_sgl); }
TEST_P(FpOracle, FmaDblVsSse) {
  // Without host FMA there is nothing to compare with. The MPFR tests below cover the same kernel
  // and do not skip.
  if (!sse_fma_available()) GTEST_SKIP() << "host has no FMA";
  run_fma("fmadbl", 7, GetParam(), kDbl, sse_fma_dbl);
}
TEST_P(FpOracle, FmaSglVsSse) {
  if (!sse_fma_available()) GTEST_SKIP() << "host has no FMA";
  run_fma("fmasgl", 8, GetParam(), kSgl, sse_fma_sgl);
}

// --- MPFR oracle -------------------------------------------------------------

TEST_P(FpOracle, FmaDblVsMpfr) { run_fma("fmadbl", 9, GetParam(), kDbl, mpfr_fma_dbl); }
// Uses seed 10 where the SSE variant uses 8, so the two oracles see different operands.
TEST_P(FpOracle, FmaSglVsMpfr) { run_fma("fmasgl", 10, GetParam(), kSgl, mpfr_fma_sgl); }

TEST_P(FpOracle, AddQadVsMpfr) {
  const uint64_t mode = GetParam();
  expect_no_mismatch(11 * 16 + mode, cases_per_test(), [&](Rng& r, Mismatches& mm) {
    uint64_t ah, al, bh, bl;
    gen_qad_pair(r, false, &ah, &al, &bh, &bl);
    const bool sub = r.chance(50);  // subtraction: the caller inverts b's sign
    // Unlike run_binary, the inverted word goes to the kernel, the oracle and the report alike, so
    // the printed operands can be replayed as they stand.
    if (sub) bh ^= SIGN;
    OracleOut got = kq(zr_inst_arith_faq, ah, al, bh, bl, mode);
    OracleOut want = mpfr_add_qad(ah, al, bh, bl, mode);
    if (!same(got, want)) mm.add(sub ? "faq(-)" : "faq", opsq(ah, al, bh, bl), mode, got, want);
  });
}

TEST_P(FpOracle, MulQadVsMpfr) {
  const uint64_t mode = GetParam();
  expect_no_mismatch(12 * 16 + mode, cases_per_test(), [&](Rng& r, Mismatches& mm) {
    uint64_t ah, al, bh, bl;
    gen_qad_pair(r, true, &ah, &al, &bh, &bl);
    OracleOut got = kq(zr_inst_arith_fmq, ah, al, bh, bl, mode);
    OracleOut want = mpfr_mul_qad(ah, al, bh, bl, mode);
    if (!same(got, want)) mm.add("fmq", opsq(ah, al, bh, bl), mode, got, want);
  });
}

// --- Compare and maximum/minimum models ---------------------------------------

TEST_P(FpOracle, FcpDblVsModel) { run_fcp("fcpdbl", 13, GetParam(), kDbl, model_fcp_dbl); }
TEST_P(FpOracle, FcpSglVsModel) { run_fcp("fcpsgl", 14, GetParam(), kSgl, model_fcp_sgl); }
TEST_P(FpOracle, FcmDblVsModel) { run_fcm("fcmdbl", 15, GetParam(), kDbl, model_fcm_dbl); }
TEST_P(FpOracle, FcmSglVsModel) { run_fcm("fcmsgl", 16, GetParam(), kSgl, model_fcm_sgl); }

// The operands are quadruples but the result is one word, so kq does not fit and just hi is
// preset.
TEST_P(FpOracle, FcqVsModel) {
  const uint64_t mode = GetParam();
  expect_no_mismatch(17 * 16 + mode, cases_per_test(), [&](Rng& r, Mismatches& mm) {
    uint64_t ah, al, bh, bl;
    gen_qad_pair(r, false, &ah, &al, &bh, &bl);
    OracleOut got;
    got.hi = 0x5555555555555555ULL;
    got.bits = zr_inst_arith_fcq(ah, al, bh, bl, &got.hi, mode);
    OracleOut want = model_fcq(ah, al, bh, bl, mode);
    if (!same(got, want)) mm.add("fcq", opsq(ah, al, bh, bl), mode, got, want);
  });
}

// Supplies the test name suffix, so mode 2 shows as RM. The & 3 keeps the index inside the four
// names.
std::string mode_name(const ::testing::TestParamInfo<uint64_t>& i) {
  static const char* const names[] = {"RZ", "RP", "RM", "RN"};
  return names[i.param & 3];
}
INSTANTIATE_TEST_SUITE_P(Random, FpOracle, ::testing::Values(0ULL, 1ULL, 2ULL, 3ULL), mode_name);
