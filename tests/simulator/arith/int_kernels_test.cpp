/*
 * Tests the integer kernels in two ways: a table of edge cases with fixed results, and random
 * operand pairs checked against the same operation done in wider integers. A kernel stores its
 * result through a pointer and returns an exception code, and on fixed-point overflow the wrapped
 * result must still be stored. The random test leaves out divisions that C++ itself does not
 * define, such as by zero, and the table covers those. Compare results are pinned exactly only in
 * the table; the random test checks just their sign and whether they are zero.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "zr_arith_int.h"

namespace {
using zrexc::DIVIDE;
using zrexc::FIX_OVERFLOW;

// As a signed word this is the most negative 64-bit integer, the operand at which negation,
// division by -1 and subtraction overflow.
constexpr uint64_t SIGN = 0x8000000000000000ULL;

TEST(IntKernels, EdgeCases) {
  struct Case {
    const char* name;
    // The lambdas in the table capture nothing, so they convert to a plain function pointer, and
    // each one fixes its own arguments and extension flags.
    exe_except_t (*run)(uint64_t*);
    uint64_t out;
    exe_except_t e;
  };
  // For the 32-bit kernels a cx of 0 sign-extends the result and 1 zero-extends it: 0x7FFFFFFF + 1
  // gives 0xFFFFFFFF80000000 or 0x80000000, overflowing either way. An arithmetic left shift
  // overflows when the exact value no longer fits: 0x40000000 by 1 does, while 0xC0000000 by 1 is
  // exactly -2^31 and does not.
  const Case cases[] = {
      {"ADS max+1 cx0", [](uint64_t* o) { return zr_inst_arith_ads(0x7FFFFFFF, 1, o, 0); }, 0xFFFFFFFF80000000ULL, FIX_OVERFLOW},
      {"ADS max+1 cx1", [](uint64_t* o) { return zr_inst_arith_ads(0x7FFFFFFF, 1, o, 1); }, 0x80000000ULL, FIX_OVERFLOW},
      {"ADS min+-1", [](uint64_t* o) { return zr_inst_arith_ads(0x80000000, 0xFFFFFFFF, o, 0); }, 0x7FFFFFFF, FIX_OVERFLOW},
      {"ADS min+0", [](uint64_t* o) { return zr_inst_arith_ads(0x80000000, 0, o, 0); }, 0xFFFFFFFF80000000ULL, 0},
      {"ADX min+min", [](uint64_t* o) { return zr_inst_arith_adx(SIGN, SIGN, o); }, 0, FIX_OVERFLOW},
      {"ADD cx1 high half zero", [](uint64_t* o) { return zr_inst_arith_add(~0ULL, ~0ULL, o, 1); }, 0xFFFFFFFE, 0},
      {"MPS 2^31", [](uint64_t* o) { return zr_inst_arith_mps(0x8000, 0x10000, o, 0); }, 0xFFFFFFFF80000000ULL, FIX_OVERFLOW},
      {"MPS -2^31", [](uint64_t* o) { return zr_inst_arith_mps(0xFFFF8000, 0x10000, o, 0); }, 0xFFFFFFFF80000000ULL, 0},
      {"MPX min*1", [](uint64_t* o) { return zr_inst_arith_mpx(SIGN, 1, o); }, SIGN, 0},
      {"MPX min*-1", [](uint64_t* o) { return zr_inst_arith_mpx(SIGN, ~0ULL, o); }, SIGN, FIX_OVERFLOW},
      {"DIV cx1 low half zero", [](uint64_t* o) { return zr_inst_arith_div(5, 0x100000000ULL, o, 1, 0); }, 0, DIVIDE},
      {"DIV rem", [](uint64_t* o) { return zr_inst_arith_div(17, 5, o, 0, 1); }, 2, 0},
      {"DVX min/-1 rem", [](uint64_t* o) { uint64_t a = SIGN, b = ~0ULL; return zr_inst_arith_dvx(&a, &b, o, 1); }, 0, FIX_OVERFLOW},
      {"DVX min/-1", [](uint64_t* o) { uint64_t a = SIGN, b = ~0ULL; return zr_inst_arith_dvx(&a, &b, o, 0); }, SIGN, FIX_OVERFLOW},
      {"DVX /0", [](uint64_t* o) { uint64_t a = 9, b = 0; return zr_inst_arith_dvx(&a, &b, o, 0); }, 0, DIVIDE},
      {"DVS min/-1 cx0", [](uint64_t* o) { uint64_t a = 0x80000000, b = 0xFFFFFFFF; return zr_inst_arith_dvs(&a, &b, o, 0, 0); }, 0xFFFFFFFF80000000ULL, FIX_OVERFLOW},
      {"DVS min/-1 cx1", [](uint64_t* o) { uint64_t a = 0x80000000, b = 0xFFFFFFFF; return zr_inst_arith_dvs(&a, &b, o, 1, 0); }, 0x80000000ULL, FIX_OVERFLOW},
      {"DVS -7 rem 2", [](uint64_t* o) { uint64_t a = 0xFFFFFFF9, b = 2; return zr_inst_arith_dvs(&a, &b, o, 0, 1); }, ~0ULL, 0},
      {"CPX 0,1", [](uint64_t* o) { return zr_inst_arith_cpx(0, 1, o); }, ~0ULL, 0},
      {"CPX 0,min", [](uint64_t* o) { return zr_inst_arith_cpx(0, SIGN, o); }, 0x3000000000000000ULL, 0},
      {"CPX min,0", [](uint64_t* o) { return zr_inst_arith_cpx(SIGN, 0, o); }, 0xC000000000000000ULL, 0},
      {"CMP 0,max", [](uint64_t* o) { return zr_inst_arith_cmp(0, ~0ULL, o, 0); }, 0xC000000000000001ULL, 0},
      {"CMP cx1", [](uint64_t* o) { return zr_inst_arith_cmp(0x1234567800000000ULL, 0x80000000ULL, o, 1); }, 0xC0000000ULL, 0},
      {"CPS 1,-1", [](uint64_t* o) { return zr_inst_arith_cps(1, 0xFFFFFFFF, o, 0); }, 0x30000002, 0},
      {"CPS -1,1 cx1", [](uint64_t* o) { return zr_inst_arith_cps(0xFFFFFFFF, 1, o, 1); }, 0xC0FFFFFE, 0},
      {"CMS max", [](uint64_t* o) { uint64_t a = 0xFFFFFFFF, b = 3; return zr_inst_arith_cms(&a, &b, o, 0, 0); }, 3, 0},
      {"CMS min cx1", [](uint64_t* o) { uint64_t a = 0xFFFFFFFF, b = 3; return zr_inst_arith_cms(&a, &b, o, 1, 1); }, 0xFFFFFFFF, 0},
      {"CMX min", [](uint64_t* o) { uint64_t a = SIGN, b = 3; return zr_inst_arith_cmx(&a, &b, o, 1); }, SIGN, 0},
      {"SLA 1 of 0x40000000", [](uint64_t* o) { return zr_inst_arith_sla(1, 0x40000000, o, 0); }, 0xFFFFFFFF80000000ULL, FIX_OVERFLOW},
      {"SLA 1 of 0xC0000000", [](uint64_t* o) { return zr_inst_arith_sla(1, 0xC0000000, o, 0); }, 0xFFFFFFFF80000000ULL, 0},
      {"SLA 0 keeps low half", [](uint64_t* o) { return zr_inst_arith_sla(32, 0x12345678FFFFFFFFULL, o, 1); }, 0xFFFFFFFF, 0},
      {"SLAX 0", [](uint64_t* o) { return zr_inst_arith_slax(64, SIGN | 1, o); }, SIGN | 1, 0},
      {"SLAX 63 of 1", [](uint64_t* o) { return zr_inst_arith_slax(63, 1, o); }, SIGN, FIX_OVERFLOW},
      {"SLAX 63 of -1", [](uint64_t* o) { return zr_inst_arith_slax(63, ~0ULL, o); }, SIGN, 0},
      {"SRAX 63 of min", [](uint64_t* o) { return zr_inst_arith_srax(63, SIGN, o); }, ~0ULL, 0},
      {"SRA of low half", [](uint64_t* o) { uint64_t c = 33, v = 0x80000000; return zr_inst_arith_sra(&c, &v, o, 0); }, 0xFFFFFFFFC0000000ULL, 0},
      {"SLD count 128", [](uint64_t* o) { return zr_inst_arith_sld(128, 0x1111, 0x2222, o); }, 0x2222, 0},
      {"SLD count 64", [](uint64_t* o) { return zr_inst_arith_sld(64, 0x1111, 0x2222, o); }, 0x1111, 0},
      {"SLD count 4", [](uint64_t* o) { return zr_inst_arith_sld(4, SIGN, 1, o); }, 0x18, 0},
      {"SRD count 64", [](uint64_t* o) { return zr_inst_arith_srd(64, 0x1111, 0x2222, o); }, 0x1111, 0},
      {"SRD count 4", [](uint64_t* o) { return zr_inst_arith_srd(4, 1, 0x10, o); }, 0x1000000000000001ULL, 0},
      {"SRD count 0", [](uint64_t* o) { return zr_inst_arith_srd(0x80, 1, 0x10, o); }, 0x10, 0},
  };
  for (const Case& c : cases) {
    // No case expects 0xDEAD, so a kernel that returns without storing is caught, also where the
    // expected result is 0 as after a divide by zero.
    uint64_t out = 0xDEAD;
    EXPECT_EQ(c.run(&out), c.e) << c.name;
    EXPECT_EQ(out, c.out) << c.name;
  }
}

// Operands biased to the sign boundaries, where the overflow rules bite.
uint64_t operand(std::mt19937_64& rng) {
  static const uint64_t special[] = {0, 1, ~0ULL, SIGN, SIGN - 1, 0x80000000, 0x7FFFFFFF, 0xFFFFFFFF, 0x100000000ULL};
  // Separate bits of one draw choose the case, the special value and the offset.
  const uint64_t r = rng();
  switch (r % 4) {
    // The offset of -1, 0 or +1 wraps, so 0 can become all ones. The modulus 9 has to match the
    // length of special[].
    case 0: return special[(r >> 8) % 9] + ((r >> 20) % 3) - 1;
    // A sign-extended 32-bit value, which makes 64-bit sums and products that do not overflow
    // common enough to test.
    case 1: return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(rng())));
    default: return rng();
  }
}

TEST(IntKernels, AgainstWideIntegers) {
  // The fixed seed makes every run use the same operands, so a failure can be repeated.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200000; ++i) {
    const uint64_t a = operand(rng), b = operand(rng);
    // Exact in 128 bits: the product of two 64-bit values is at most 2^126 in magnitude. The
    // 32-bit kernels get the same treatment in 64 bits through la and lb, the signed low halves.
    const __int128 sa = static_cast<int64_t>(a), sb = static_cast<int64_t>(b);
    const int64_t la = static_cast<int32_t>(a), lb = static_cast<int32_t>(b);
    uint64_t out;
    auto sx32 = [](int64_t v) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))); };
    auto fits64 = [](__int128 v) { return v >= INT64_MIN && v <= INT64_MAX; };
    auto fits32 = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };

    EXPECT_EQ(zr_inst_arith_adx(a, b, &out), fits64(sa + sb) ? 0 : FIX_OVERFLOW);
    // Holds on overflow too, since the stored result is the exact one modulo 2^64.
    EXPECT_EQ(out, a + b);
    EXPECT_EQ(zr_inst_arith_sbx(a, b, &out), fits64(sa - sb) ? 0 : FIX_OVERFLOW);
    EXPECT_EQ(out, a - b);
    EXPECT_EQ(zr_inst_arith_ads(a, b, &out, 0), fits32(la + lb) ? 0 : FIX_OVERFLOW);
    EXPECT_EQ(out, sx32(la + lb));
    EXPECT_EQ(zr_inst_arith_sbs(a, b, &out, 1), fits32(la - lb) ? 0 : FIX_OVERFLOW);
    // The last argument is 1 here, so the result is expected zero-extended, unlike the ads check
    // above.
    EXPECT_EQ(out, static_cast<uint64_t>(la - lb) & 0xFFFFFFFF);
    EXPECT_EQ(zr_inst_arith_mpx(a, b, &out), fits64(sa * sb) ? 0 : FIX_OVERFLOW);
    EXPECT_EQ(out, static_cast<uint64_t>(sa * sb));
    EXPECT_EQ(zr_inst_arith_mps(a, b, &out, 0), fits32(la * lb) ? 0 : FIX_OVERFLOW);
    EXPECT_EQ(out, sx32(la * lb));
    zr_inst_arith_mpd(a, b, &out);
    // Two 32-bit factors cannot overflow a 64-bit product, so only the result is compared.
    EXPECT_EQ(out, static_cast<uint64_t>(la * lb));

    // The compare value's sign and zeroness give the order.
    zr_inst_arith_cpx(a, b, &out);
    EXPECT_EQ(static_cast<int64_t>(out) < 0, sa < sb);
    EXPECT_EQ(out == 0, a == b);
    zr_inst_arith_cmp(a, b, &out, 0);
    // The operands are ordered as unsigned, yet the result is still read as signed: comparing 0
    // with all ones gives 0xC000000000000001, which is negative and so means less.
    EXPECT_EQ(static_cast<int64_t>(out) < 0, a < b);
    EXPECT_EQ(out == 0, a == b);
    zr_inst_arith_cps(a, b, &out, 0);
    EXPECT_EQ(static_cast<int64_t>(out) < 0, la < lb);
    EXPECT_EQ(out == 0, la == lb);

    if (b != 0) {
      zr_inst_arith_div(a, b, &out, 0, 0);
      EXPECT_EQ(out, a / b);
      // The quotient of the most negative value and -1 does not fit, and the host's % on that pair
      // is undefined.
      if (!(a == SIGN && b == ~0ULL)) {
        // The kernel takes its operands by address, so it is given copies of the const a and b.
        uint64_t x = a, y = b;
        EXPECT_EQ(zr_inst_arith_dvx(&x, &y, &out, 1), 0u);
        EXPECT_EQ(out, static_cast<uint64_t>(static_cast<int64_t>(a) % static_cast<int64_t>(b)));
      }
    }
    const unsigned n = static_cast<unsigned>(b & 63);
    // The kernel gets all of b and must use its low 6 bits. Multiplying by 2^n gives the exact
    // value to test: 1 * 2^63 does not fit, but -1 * 2^63 is the lowest 64-bit integer and does.
    EXPECT_EQ(zr_inst_arith_slax(b, a, &out), (fits64(sa * (static_cast<__int128>(1) << n))) ? 0 : FIX_OVERFLOW)
        << std::hex << a << " " << n;
    EXPECT_EQ(zr_inst_arith_sla(b, a, &out, 0), fits32(la * (static_cast<int64_t>(1) << (b & 31))) ? 0 : FIX_OVERFLOW);
    // Models the register pair as one 128-bit value with b as the high word and a as the low word;
    // a also supplies the count, modulo 128.
    const unsigned __int128 wide = (static_cast<unsigned __int128>(b) << 64) | a;
    const unsigned m = static_cast<unsigned>(a & 127);
    // The double shifts take their words in opposite orders: the left shift wants count, low, high
    // and the right shift count, high, low. The left one returns the upper word of the shifted
    // pair and the right one the lower word.
    zr_inst_arith_sld(a, a, b, &out);
    EXPECT_EQ(out, static_cast<uint64_t>((wide << m) >> 64));
    zr_inst_arith_srd(a, b, a, &out);
    EXPECT_EQ(out, static_cast<uint64_t>(wide >> m));
  }
}

}  // namespace
