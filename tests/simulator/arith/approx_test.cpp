// Reciprocal and reciprocal square root approximations: the three tables
// against MPFR, the kernels' accuracy against MPFR, and the edge cases.
#include "divconv_testlib.h"

using namespace divconv;

namespace {

// Checks the approximation tables entry by entry, then the four kernels that return
// approximations, first on random operands and then on fixed edge cases. A table test picks its
// row of kTables by parameter and compares entries with the nearest values from MPFR and with
// exact known ones. The random test widens single results to double, so one error measure serves
// both formats. The edge cases pass through run, which picks the kernel, and must match result and
// exception bits exactly.
struct TableDef {
  const char* name;
  // Holds the address of the table pointer, so the pointer itself is read when a test runs, not
  // while kTables is initialised.
  const uint64_t* const* table;
  uint64_t lo, hi;          // entry range
  int64_t below, above;     // allowed distance from the nearest value at the midpoint
  uint64_t known[6];        // the card's rows 0, 1, 2^16, 2^17 - 1, 2^17, 2^18 - 1
};
// The position here is also the table number given to mpfr_table_nearest, so reordering the rows
// would compare each table with the wrong function. Entries need not fall steadily: rsqrt_1_table
// rises from 0x93cc8 to 0x93cd0 at index 2^17.
const TableDef kTables[3] = {
    {"rcp_table", &rcp_table, 0x80001, 0xffff8, -14, 14, {0xffff8, 0xffff4, 0xcccc8, 0xaaab1, 0xaaaa8, 0x80001}},
    {"rsqrt_0_table", &rsqrt_0_table, 0xb5050, 0xffff8, -13, 11, {0xffff8, 0xffff6, 0xe4f90, 0xd1059, 0xd1058, 0xb5050}},
    {"rsqrt_1_table", &rsqrt_1_table, 0x80000, 0xb5050, -13, 8, {0xb5050, 0xb504e, 0xa1e88, 0x93cc8, 0x93cd0, 0x80000}},
};
constexpr uint64_t kKnownIndex[6] = {0, 1, 1u << 16, (1u << 17) - 1, 1u << 17, (1u << 18) - 1};

class Tables : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(Tables, EveryEntryWithinBoundsOfTheNearestValue) {
  const TableDef& t = kTables[GetParam()];
  const uint64_t* tab = *t.table;
  long bad = 0;
  for (uint64_t i = 0; i < ZR_APPROX_TABLE_SIZE; ++i) {
    const uint64_t v = tab[i];
    // Both sides become signed before subtracting, since an entry below the nearest value must
    // give a negative distance, not a huge unsigned one.
    const int64_t d = static_cast<int64_t>(v) - static_cast<int64_t>(mpfr_table_nearest(GetParam(), i));
    const bool ok = (v >> 19) == 1 && v >= t.lo && v <= t.hi && d >= t.below && d <= t.above;
    // The counter moves only on a failure; the first eight are printed and the rest are just
    // counted.
    if (!ok && bad++ < 8) ADD_FAILURE() << t.name << "[" << i << "] = " << hex(v) << ", distance " << d;
  }
  EXPECT_EQ(bad, 0);
}

TEST_P(Tables, KnownRowsExact) {
  const TableDef& t = kTables[GetParam()];
  for (int k = 0; k < 6; ++k) EXPECT_EQ((*t.table)[kKnownIndex[k]], t.known[k]) << t.name << "[" << kKnownIndex[k] << "]";
}

INSTANTIATE_TEST_SUITE_P(All, Tables, ::testing::Values(0, 1, 2),
                         [](const auto& info) { return std::string(kTables[info.param].name); });

namespace {

// A single image's value as a double image (normal values only).
uint64_t widen(uint64_t s) {
  // The single sits in the upper half of the word: exponent from bit 55, fraction from bit 32.
  // Adding 896 = 1023 - 127 changes the bias, so 1.0 goes from exponent 127 to 1023. A zero or
  // denormal would wrongly become a normal number.
  const uint64_t e = (s >> 55) & 0xff, f = (s >> 32) & 0x7fffff;
  return (s & SIGN) | ((e + 896) << 52) | (f << 29);
}

// Bound of |r a - 1| (reciprocal) and |r^2 a - 1|: 2^-14 from 14.5 units of
// the table plus the function's change over half an interval, relative to
// entries of at least 2^19.
constexpr long kMaxErrorExp = -14;

}  // namespace

TEST(Approximations, KernelsWithinTheTablesAccuracy) {
  Rng r(0xa99);
  long bad = 0;
  for (long i = 0, n = arithtest::cases_per_test() / 8; i < n; ++i) {
    // Exponents that keep the result normal.
    const uint64_t fd = r.next() & 0xfffffffffffffULL, fs = r.next() & 0x7fffff;
    // With a nonzero fraction the double reciprocal has exponent field 2045 - ed, so large fields
    // must be left out or the result would flush to zero.
    const uint64_t ed = 2 + r.below(2040), es = 2 + r.below(250);
    const uint64_t sd = r.next() & SIGN;
    // The low half of the single operand is filled with random bits, which the kernel has to
    // ignore.
    const uint64_t a = sd | (ed << 52) | fd, as = (sd | (es << 55) | (fs << 32)) | (r.next() & 0xffffffffULL);
    // Square roots get the operand without its sign, because a negative one yields a NaN and INV
    // instead of an approximation.
    const uint64_t pa = a & ~SIGN, pas = as & ~SIGN;
    struct {
      const char* what;
      OracleOut got;
      uint64_t operand;
      bool rsqrt;
    } runs[4] = {
        {"rcpdbl", call_r(zr_inst_arith_rcpdbl, a), a, false},
        {"rcpsgl", call_r(zr_inst_arith_rcpsgl, as), widen(as & 0xffffffff00000000ULL), false},
        {"rsqrtdbl", call(zr_inst_arith_rsqrtdbl, pa, 0), pa, true},
        {"rsqrtsgl", call(zr_inst_arith_rsqrtsgl, pas, 0), widen(pas & 0xffffffff00000000ULL), true},
    };
    for (int k = 0; k < 4; ++k) {
      const bool single = k == 1 || k == 3;
      const uint64_t res = runs[k].got.hi;
      // A single result must leave the lower 32 bits zero; widen drops them, so the error measure
      // alone would miss stray bits.
      const bool layout = !single || (res & 0xffffffffULL) == 0;
      // Squaring r doubles its relative error: 14.5 / 2^19 is about 2.8e-5, and twice that still
      // lies under 2^-14, about 6.1e-5.
      const long err = mpfr_approx_error_exp(runs[k].operand, single ? widen(res) : res, runs[k].rsqrt);
      if ((runs[k].got.bits != INX || !layout || err > kMaxErrorExp) && bad++ < 8)
        ADD_FAILURE() << runs[k].what << " a=" << hex(single ? (k == 1 ? as : pas) : runs[k].operand) << " result "
                      << hex(res) << " bits " << hex(runs[k].got.bits) << " error exponent " << err;
    }
  }
  EXPECT_EQ(bad, 0);
}

namespace {

enum Kern { RCPD, RCPS, RSQD, RSQS };
struct ApproxCase {
  const char* what;
  Kern k;
  // The flag reaches only the square root kernels; run leaves it out for reciprocals.
  uint64_t a, flag;
  Want want;
};

constexpr uint64_t DNAN_D = 0xfff8000000000000ULL, DNAN_S = 0xffc0000000000000ULL;
constexpr uint64_t PINF_D = 0x7ff0000000000000ULL, PINF_S = 0x7f80000000000000ULL;

// For 1/1.5 the entry 0xaaaa8 loses its leading bit and moves up one place, giving the top
// fraction bits 0x55550. Powers of two don't follow the table in reciprocals: entry 0 is 0xffff8,
// yet 1/1 is exactly 1. Square roots of odd powers do, so 2 gives 0xb5050 and fraction 0x6a0a0.
// Denormals count as zeros, and the flag turns the square root's division by zero into a plain +0
// but doesn't excuse -1.
const ApproxCase kApproxCases[] = {
    {"1/2 is exact but inexact", RCPD, 0x4000000000000000ULL, 0, {0x3fe0000000000000ULL, 0, INX}},
    {"1/1", RCPD, 0x3ff0000000000000ULL, 0, {0x3ff0000000000000ULL, 0, INX}},
    {"1/1.5: entry 0xaaaa8 of index 2^17", RCPD, 0x3ff8000000000000ULL, 0, {0x3fe5555000000000ULL, 0, INX}},
    {"1/-1.5", RCPD, 0xbff8000000000000ULL, 0, {0xbfe5555000000000ULL, 0, INX}},
    {"all-ones fraction gives fraction 1", RCPD, 0x3fffffffffffffffULL, 0, {0x3fe0000000000001ULL, 0, INX}},
    {"1/2^1023 flushes", RCPD, 0x7fe0000000000000ULL, 0, {0, 0, UNF}},
    {"1/(2^1022 (1 + 2^-52)) flushes", RCPD, 0x7fd0000000000001ULL, 0, {0, 0, UNF}},
    {"1/2^1022", RCPD, 0x7fd0000000000000ULL, 0, {0x0010000000000000ULL, 0, INX}},
    {"1/-0 divides", RCPD, SIGN, 0, {SIGN | PINF_D, 0, DIV}},
    {"1/+denormal divides", RCPD, 1, 0, {PINF_D, 0, DIV}},
    {"1/+inf", RCPD, PINF_D, 0, {0, 0, 0}},
    {"1/-inf", RCPD, SIGN | PINF_D, 0, {SIGN, 0, 0}},
    {"1/sNaN", RCPD, 0x7ff0000000000001ULL, 0, {DNAN_D, 0, INV}},
    {"1/qNaN", RCPD, 0x7ff8000000000001ULL, 0, {DNAN_D, 0, 0}},
    {"single 1/1.5", RCPS, 0x3fc00000ffffffffULL, 0, {0x3f2aaa8000000000ULL, 0, INX}},
    {"single all-ones fraction", RCPS, 0x3fffffff00000000ULL, 0, {0x3f00000100000000ULL, 0, INX}},
    {"single 1/2^127 flushes", RCPS, 0x7f00000000000000ULL, 0, {0, 0, UNF}},
    {"single 1/-0", RCPS, SIGN, 0, {0xff80000000000000ULL, 0, DIV}},
    {"rsqrt 4", RSQD, 0x4010000000000000ULL, 0, {0x3fe0000000000000ULL, 0, INX}},
    {"rsqrt 1", RSQD, 0x3ff0000000000000ULL, 0, {0x3ff0000000000000ULL, 0, INX}},
    {"rsqrt 0.25", RSQD, 0x3fd0000000000000ULL, 0, {0x4000000000000000ULL, 0, INX}},
    {"rsqrt 2: first entry of rsqrt_1_table", RSQD, 0x4000000000000000ULL, 0, {0x3fe6a0a000000000ULL, 0, INX}},
    {"rsqrt 0.5: odd negative exponent", RSQD, 0x3fe0000000000000ULL, 0, {0x3ff6a0a000000000ULL, 0, INX}},
    {"rsqrt -0 with the zero flag", RSQD, SIGN, 1, {0, 0, 0}},
    {"rsqrt -0 without the flag", RSQD, SIGN, 0, {SIGN | PINF_D, 0, DIV}},
    {"rsqrt +denormal with the flag", RSQD, 0x000fffffffffffffULL, 1, {0, 0, 0}},
    {"rsqrt +denormal without the flag", RSQD, 0x000fffffffffffffULL, 0, {PINF_D, 0, DIV}},
    {"rsqrt -1", RSQD, 0xbff0000000000000ULL, 0, {DNAN_D, 0, INV}},
    {"rsqrt -1 with the flag", RSQD, 0xbff0000000000000ULL, 1, {DNAN_D, 0, INV}},
    {"rsqrt +inf", RSQD, PINF_D, 0, {0, 0, 0}},
    {"rsqrt -inf", RSQD, SIGN | PINF_D, 0, {DNAN_D, 0, INV}},
    {"rsqrt qNaN with the flag", RSQD, 0x7ff8000000000000ULL, 1, {DNAN_D, 0, 0}},
    {"rsqrt largest double", RSQD, 0x7fefffffffffffffULL, 0, {0x1ff0000000000000ULL | ((0x80000ULL << 1 & 0xfffff) << 32), 0, INX}},
    {"single rsqrt 2", RSQS, 0x4000000000000000ULL, 0, {0x3f35050000000000ULL, 0, INX}},
    {"single rsqrt 4, low bits ignored", RSQS, 0x40800000ffffffffULL, 0, {0x3f00000000000000ULL, 0, INX}},
    {"single rsqrt -denormal with the flag", RSQS, 0x8000000100000000ULL, 1, {0, 0, 0}},
    {"single rsqrt -0 without the flag", RSQS, SIGN, 0, {SIGN | PINF_S, 0, DIV}},
    {"single rsqrt sNaN", RSQS, 0x7f80000100000000ULL, 1, {DNAN_S, 0, INV}},
};

OracleOut run(const ApproxCase& c) {
  switch (c.k) {
    case RCPD: return call_r(zr_inst_arith_rcpdbl, c.a);
    case RCPS: return call_r(zr_inst_arith_rcpsgl, c.a);
    case RSQD: return call(zr_inst_arith_rsqrtdbl, c.a, c.flag);
    // RSQS lands here, and so would a newly added kernel without a case of its own.
    default: return call(zr_inst_arith_rsqrtsgl, c.a, c.flag);
  }
}

}  // namespace

TEST(ApproximationEdges, Table) {
  // A mismatch doesn't end the loop, so one run reports every failing row by its text.
  for (const ApproxCase& c : kApproxCases) EXPECT_TRUE(matches(run(c), c.want)) << c.what;
}
