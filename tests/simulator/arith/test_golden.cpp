// Golden values and edge cases of the framework and the add, multiply, FMA and
// compare kernels.
#include <gtest/gtest.h>

#include <cstdint>

#include "zr_arith.h"

namespace {

constexpr uint64_t SIGN = 1ULL << 63;
constexpr uint64_t INV = 0x0008000000000000ULL;
constexpr uint64_t INX = 0x0004000000000000ULL;
// Overflow and underflow each carry inexact as well: 0x0044 in the top 16 bits is bits 54 and 50,
// and 0x0024 is bits 53 and 50.
constexpr uint64_t OVF = 0x0044000000000000ULL;
constexpr uint64_t UNF = 0x0024000000000000ULL;
constexpr uint64_t DNAN_D = 0xfff8000000000000ULL;
constexpr uint64_t DNAN_S = 0xffc0000000000000ULL;
constexpr uint64_t PINF_D = 0x7ff0000000000000ULL;
constexpr uint64_t MINF_D = 0xfff0000000000000ULL;
// Positive, unlike DNAN_D, so a kernel that merely passed its NaN operand on would fail the
// comparison with the default NaN.
constexpr uint64_t QNAN_D = 0x7ff8000000000000ULL;
constexpr uint64_t SNAN_D = 0x7ff0000000000001ULL;
constexpr uint64_t ONE_D = 0x3ff0000000000000ULL;
constexpr uint64_t TWO_D = 0x4000000000000000ULL;
constexpr uint64_t MAX_D = 0x7fefffffffffffffULL;
constexpr uint64_t MIN_D = 0x0010000000000000ULL;  // 2^-1022
constexpr uint64_t ONE_S = 0x3f80000000000000ULL;

// Result and bits of a two-operand double/single kernel.
struct R {
  // v is the stored result and x the returned exception bits; comparing them together makes each
  // expectation check the value and the flags.
  uint64_t v, x;
  bool operator==(const R& o) const { return v == o.v && x == o.x; }
};
std::ostream& operator<<(std::ostream& os, const R& r) {
  char b[64];
  std::snprintf(b, sizeof b, "{%016llx, %016llx}", static_cast<unsigned long long>(r.v),
                static_cast<unsigned long long>(r.x));
  return os << b;
}
using K2 = exe_except_t (*)(uint64_t, uint64_t, uint64_t*, uint64_t);
R run(K2 k, uint64_t a, uint64_t b, uint64_t m) {
  // The filler makes a kernel that returns without storing a result fail, since 0x5555555555555555
  // is not among the expected values.
  uint64_t r = 0x5555555555555555ULL;
  uint64_t x = k(a, b, &r, m);
  return R{r, x};
}
R fma(uint64_t a, uint64_t b, uint64_t c, uint64_t m) {
  uint64_t r = 0x5555555555555555ULL;
  uint64_t x = zr_inst_arith_fmadbl(a, b, c, &r, m);
  return R{r, x};
}
R fmas(uint64_t a, uint64_t b, uint64_t c, uint64_t m) {
  uint64_t r = 0x5555555555555555ULL;
  uint64_t x = zr_inst_arith_fmasgl(a, b, c, &r, m);
  return R{r, x};
}
R fcm(uint64_t a, uint64_t b, uint64_t min, uint64_t m) {
  uint64_t r = 0x5555555555555555ULL;
  uint64_t x = zr_inst_arith_fcmdbl(a, b, &r, min, m);
  return R{r, x};
}
struct Q {
  uint64_t h, l, x;
  bool operator==(const Q& o) const { return h == o.h && l == o.l && x == o.x; }
};
std::ostream& operator<<(std::ostream& os, const Q& r) {
  char b[80];
  std::snprintf(b, sizeof b, "{%016llx:%016llx, %016llx}", static_cast<unsigned long long>(r.h),
                static_cast<unsigned long long>(r.l), static_cast<unsigned long long>(r.x));
  return os << b;
}
Q faq(uint64_t ah, uint64_t al, uint64_t bh, uint64_t bl, uint64_t m) {
  Q q{0x5555, 0x5555, 0};
  q.x = zr_inst_arith_faq(ah, al, bh, bl, &q.h, &q.l, m);
  return q;
}
Q fmq(uint64_t ah, uint64_t al, uint64_t bh, uint64_t bl, uint64_t m) {
  Q q{0x5555, 0x5555, 0};
  q.x = zr_inst_arith_fmq(ah, al, bh, bl, &q.h, &q.l, m);
  return q;
}
R fcq(uint64_t ah, uint64_t al, uint64_t bh, uint64_t bl, uint64_t m) {
  uint64_t r = 0x5555;
  uint64_t x = zr_inst_arith_fcq(ah, al, bh, bl, &r, m);
  return R{r, x};
}
// High word of 1.0: the quadruple bias 16383 in the exponent field, fraction zero.
constexpr uint64_t Q_ONE = 0x3fff000000000000ULL;

}  // namespace

// ---------------------------------------------------------------------------
// Framework

TEST(FpFramework, Classifiers) {
  // The class codes pair up by sign: 0 and 1 are signalling and quiet NaN of either sign, then
  // plus and minus infinity are 2 and 3, zero 4 and 5, denormal 6 and 7, normal 8 and 9.
  EXPECT_EQ(ie3typchkdbl(1, 2047, 1ULL << 51), 1);
  EXPECT_EQ(ie3typchkdbl(0, 2047, 1), 0);
  EXPECT_EQ(ie3typchkdbl(1, 0, 1), 7);
  // Only the low word is set here and in the next case, so a classifier that looked at the high
  // word alone would see a zero or an infinity.
  EXPECT_EQ(ie3typchkqdr(0, 0, data16b_t{0, 1}), 6);
  EXPECT_EQ(ie3typchkqdr(1, 32767, data16b_t{0, 1}), 0);
  EXPECT_EQ(ie3typchkqdr(1, 32767, data16b_t{1ULL << 47, 0}), 1);
  EXPECT_EQ(ie3typchkqdr(1, 32767, data16b_t{0, 0}), 3);
  EXPECT_EQ(ie3typchkqdr(1, 0, data16b_t{0, 0}), 5);
  EXPECT_EQ(ie3typchkqdr(1, 5, data16b_t{0, 0}), 9);
  EXPECT_EQ(ie3typchkdbl(0, 2047, 0), 2);
  EXPECT_EQ(ie3typchkdbl(1, 2047, 0), 3);
  EXPECT_EQ(ie3typchkdbl(0, 0, 0), 4);
  EXPECT_EQ(ie3typchkdbl(1, 0, 0), 5);
  EXPECT_EQ(ie3typchkdbl(0, 0, 5), 6);
  EXPECT_EQ(ie3typchkdbl(0, 2046, 5), 8);
  EXPECT_EQ(ie3typchkdbl(1, 1, 0), 9);
  EXPECT_EQ(ie3typchksgl(0, 255, 1ULL << 22), 1);
  EXPECT_EQ(ie3typchksgl(0, 255, 1), 0);
  EXPECT_EQ(ie3typchksgl(1, 0, 1), 7);
  EXPECT_EQ(ie3typchksgl(0, 254, 0), 8);
  EXPECT_EQ(ie3typchkhlf(0, 31, 1ULL << 9), 1);
  EXPECT_EQ(ie3typchkhlf(0, 31, 1), 0);
  EXPECT_EQ(ie3typchkhlf(1, 31, 0), 3);
  EXPECT_EQ(ie3typchkhlf(0, 0, 3), 6);
  EXPECT_EQ(ie3typchkhlf(1, 30, 3), 9);
}

TEST(FpFramework, RoundingTableAndIeeernd) {
  // The arguments are sign, last bit, guard, sticky and mode. Guard without sticky is a tie, and
  // mode 3 leaves an even last bit alone while the odd one in the next case rounds up.
  EXPECT_EQ(ieeernd(0, 0, 1, 0, 3), 0u);
  EXPECT_EQ(ieeernd(0, 1, 1, 0, 3), 1u);
  // Mode 4 rounds on the guard bit alone, so the same tie goes up even with an even last bit.
  EXPECT_EQ(ieeernd(1, 0, 1, 0, 4), 1u);
  EXPECT_EQ(ieeernd(1, 1, 1, 1, 1), 0u);
  EXPECT_EQ(ieeernd(1, 0, 0, 1, 2), 1u);
  EXPECT_EQ(ieeernd(3, 2, 3, 2, 3), 0u);  // reduced to bit 0: sign 1, lsb 0, guard 1, sticky 0: a tie to even
  EXPECT_EQ(ieeernd(3, 3, 3, 2, 3), 1u);
  for (uint64_t m = 0; m < 5; ++m)
    for (uint64_t s = 0; s < 2; ++s)
      for (uint64_t l = 0; l < 2; ++l)
        for (uint64_t g = 0; g < 2; ++g)
          for (uint64_t t = 0; t < 2; ++t) {
            uint64_t want = 0;
            // The expected value is worked out from the rule for each mode, independent of the
            // table, over all 5 x 16 = 80 entries.
            switch (m) {
              case 0: want = 0; break;
              case 1: want = s == 0 && (g || t); break;
              case 2: want = s == 1 && (g || t); break;
              case 3: want = g && (t || l); break;
              case 4: want = g; break;
            }
            EXPECT_EQ(r_table[m * 16 + s * 8 + l * 4 + g * 2 + t], want);
            EXPECT_EQ(ieeernd(s, l, g, t, m), want);
            // Each argument gets a stray higher bit; the answer must not change, which shows that
            // only bit 0 counts.
            EXPECT_EQ(ieeernd(s | 2, l | 4, g | 8, t | 16, m), want);
          }
  for (uint64_t s = 0; s < 2; ++s) EXPECT_EQ(ieeernd(s, 1, 1, 1, 0), 0u);
}

TEST(FpFramework, SpecialOperandTables) {
  auto add = [](int a, int b) { return zr_table_add[a * 10 + b]; };
  auto mul = [](int a, int b) { return zr_table_mul[a * 10 + b]; };
  auto div = [](int a, int b) { return zr_table_div[a * 10 + b]; };
  for (int i = 0; i < 10; ++i) {
    // Action 1 is the default NaN with invalid and wins wherever class 0 appears; action 2 is the
    // default NaN without bits, hence the i > 0 guard that leaves out the signalling case.
    EXPECT_EQ(add(0, i), 1);
    EXPECT_EQ(add(i, 0), 1);
    EXPECT_EQ(mul(0, i), 1);
    EXPECT_EQ(div(i, 0), 1);
    EXPECT_EQ(zr_table_rsqrt[i * 10 + 0], 1);
    if (i > 0) {
      EXPECT_EQ(add(1, i), 2);
      EXPECT_EQ(mul(i, 1), 2);
    }
  }
  EXPECT_EQ(mul(2, 6), 1);  // infinity x denormal: invalid
  EXPECT_EQ(div(2, 4), 3);  // infinity / zero: infinity without divide
  EXPECT_EQ(div(8, 6), 9);  // normal / denormal: divide
  EXPECT_EQ(div(9, 6), 10);
  // Infinities of opposite sign have no sum, so this is invalid.
  EXPECT_EQ(add(2, 3), 1);
  // RSQRT row 8
  const int row8[10] = {1, 2, 5, 1, 9, 10, 9, 10, 0, 1};
  // A positive normal over minus infinity or a negative normal is invalid, because the second
  // operand is under the square root; that accounts for the 1 in columns 3 and 9.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(zr_table_rsqrt[80 + i], row8[i]) << i;
  // RSQRT equals DIV except (8,3) and (8,9)
  for (int i = 0; i < 100; ++i)
    if (i != 83 && i != 89) {
      EXPECT_EQ(zr_table_rsqrt[i], zr_table_div[i]) << i;
    }
}

TEST(FpFramework, AddTableThroughKernel) {
  // +0 + -0: +0 in modes 0, 1, 3 and -0 in mode 2; -0 + -0: -0 always.
  for (uint64_t m = 0; m < 4; ++m) {
    EXPECT_EQ(run(zr_inst_arith_faddbl, 0, SIGN, m), (R{m == 2 ? SIGN : 0, 0}));
    EXPECT_EQ(run(zr_inst_arith_faddbl, SIGN, 0, m), (R{m == 2 ? SIGN : 0, 0}));
    EXPECT_EQ(run(zr_inst_arith_faddbl, SIGN, SIGN, m), (R{SIGN, 0}));
    EXPECT_EQ(run(zr_inst_arith_faddbl, 0x4008000000000000ULL, 0x000fffffffffffffULL, m),
              (R{0x4008000000000000ULL, 0}));  // normal + denormal: unchanged, no inexact
    // One signalling NaN is enough for invalid even in second place; the next case has two quiet
    // NaNs and raises nothing.
    EXPECT_EQ(run(zr_inst_arith_faddbl, QNAN_D, SNAN_D, m), (R{DNAN_D, INV}));
    EXPECT_EQ(run(zr_inst_arith_faddbl, QNAN_D, 0x7ff8000000000005ULL, m), (R{DNAN_D, 0}));
    EXPECT_EQ(run(zr_inst_arith_fmpdbl, PINF_D, 0x0000000000000001ULL, m), (R{DNAN_D, INV}));
  }
}

TEST(FpFramework, Resolvers) {
  uint64_t s = 9, e = 9, f = 9;
  // The third argument is the largest finite exponent and picks the format: 254 yields exponent
  // 255 and quiet bit 22, 2046 yields 2047 and quiet bit 51.
  EXPECT_EQ(chk_arithexception(1, 0, 254, 0, 0, 0, 0, 0, 0, &s, &e, &f), INV);
  EXPECT_EQ(s, 1u);
  EXPECT_EQ(e, 255u);
  EXPECT_EQ(f, 1ULL << 22);
  EXPECT_EQ((s << 63) | (e << 55) | (f << 32), DNAN_S);
  EXPECT_EQ(chk_arithexception(1, 0, 2046, 0, 0, 0, 0, 0, 0, &s, &e, &f), INV);
  EXPECT_EQ(e, 2047u);
  EXPECT_EQ(f, 1ULL << 51);
  EXPECT_EQ(chk_arithexception(9, 0, 2046, 0, 0, 0, 0, 0, 0, &s, &e, &f), zrexc::DIVIDE);
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(e, 2047u);
  EXPECT_EQ(f, 0u);
  EXPECT_EQ(chk_arithexception(10, 0, 2046, 0, 0, 0, 0, 0, 0, &s, &e, &f), zrexc::DIVIDE);
  EXPECT_EQ(s, 1u);
  // Action 11 yields a zero signed by the mode: negative in mode 2, positive in mode 3.
  EXPECT_EQ(chk_arithexception(11, 2, 2046, 0, 0, 0, 0, 0, 0, &s, &e, &f), 0u);
  EXPECT_EQ(s, 1u);
  EXPECT_EQ(chk_arithexception(11, 3, 2046, 0, 0, 0, 0, 0, 0, &s, &e, &f), 0u);
  EXPECT_EQ(s, 0u);
  // Action 7 copies the first operand's sign, exponent and fraction, action 8 the second's. The
  // operands differ in every field, so a mix-up shows.
  EXPECT_EQ(chk_arithexception(7, 0, 2046, 1, 100, 7, 0, 200, 8, &s, &e, &f), 0u);
  EXPECT_EQ(s, 1u);
  EXPECT_EQ(e, 100u);
  EXPECT_EQ(f, 7u);
  EXPECT_EQ(chk_arithexception(8, 0, 2046, 1, 100, 7, 0, 200, 8, &s, &e, &f), 0u);
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(e, 200u);
  EXPECT_EQ(f, 8u);
  s = e = f = 42;
  EXPECT_EQ(chk_arithexception(0, 0, 2046, 1, 1, 1, 1, 1, 1, &s, &e, &f), 0u);
  EXPECT_EQ(s + e + f, 126u);  // nothing written

  data16b_t q{0, 0};
  // The quiet bit of a quadruple is fraction bit 111, which is bit 47 of the high half.
  EXPECT_EQ(chk_arithexception_quad(2, 0, 32766, 0, 0, {0, 0}, 0, 0, {0, 0}, &s, &e, &q), 0u);
  EXPECT_EQ(e, 32767u);
  EXPECT_EQ(q.hi, 1ULL << 47);
  EXPECT_EQ(q.lo, 0u);
  EXPECT_EQ(chk_arithexception_quad(8, 0, 32766, 0, 0, {0, 0}, 1, 77, {5, 6}, &s, &e, &q), 0u);
  EXPECT_EQ(s, 1u);
  EXPECT_EQ(e, 77u);
  EXPECT_EQ(q.hi, 5u);
  EXPECT_EQ(q.lo, 6u);
  EXPECT_EQ(chk_arithexception_fmq(1, 32766, &s, &e, &q), INV);
  EXPECT_EQ(q.hi, 1ULL << 47);
  // 3 is not a possible sign, so finding it afterwards proves that action 7 left the sign output
  // alone.
  s = 3;
  EXPECT_EQ(chk_arithexception_fmq(7, 32766, &s, &e, &q), 0u);
  EXPECT_EQ(s, 3u);  // untouched
}

TEST(FpFramework, WideIntegers) {
  data16b_t r{7, 7};
  // The return value is -1 when a carry leaves the top word and 0 otherwise; the sum itself wraps
  // to zero here.
  EXPECT_EQ(add16b({~0ULL, ~0ULL}, {0, 1}, &r), -1);
  EXPECT_EQ(r.hi, 0u);
  EXPECT_EQ(r.lo, 0u);
  // The carry out of the low word must reach the high one without being reported.
  EXPECT_EQ(add16b({0, ~0ULL}, {0, 1}, &r), 0);
  EXPECT_EQ(r.hi, 1u);
  EXPECT_EQ(r.lo, 0u);
  data16b_t a{3, 4};
  EXPECT_EQ(add16b(a, {1, 1}, &a), 0);  // aliasing sum
  EXPECT_EQ(a.hi, 4u);
  EXPECT_EQ(a.lo, 5u);
  uint64_t s = 0;
  EXPECT_EQ(add8b(~0ULL, 1, &s), -1);
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(add8b(5, 6, &s), 0);
  EXPECT_EQ(s, 11u);
  data32b_t w{{~0ULL, ~0ULL}, {~0ULL, ~0ULL}};
  EXPECT_EQ(add32b(w, {{0, 0}, {0, 1}}, &w), -1);
  EXPECT_EQ(w.hi.hi | w.hi.lo | w.lo.hi | w.lo.lo, 0u);
  // Here the carry crosses from the lower 128 bits to the upper and stays inside the number.
  data32b_t w2{{0, 0}, {~0ULL, ~0ULL}};
  EXPECT_EQ(add32b(w2, {{0, 0}, {0, 1}}, &w2), 0);
  EXPECT_EQ(w2.hi.lo, 1u);
  EXPECT_EQ(w2.lo.hi | w2.lo.lo | w2.hi.hi, 0u);

  data16b_t v{0x0123456789abcdefULL, 0xfedcba9876543210ULL};
  data16b_t t = v;
  // A count equal to the full width leaves the value unchanged instead of clearing it, and callers
  // have to allow for that.
  sh_16bytesftl(&t, 128);
  EXPECT_EQ(t.hi, v.hi);
  EXPECT_EQ(t.lo, v.lo);
  sh_16bytesftl(&t, 64);
  EXPECT_EQ(t.hi, v.lo);
  EXPECT_EQ(t.lo, 0u);
  t = v;
  sh_16bytesftl(&t, 4);
  // Four bits up: the leading zero digit drops out and the digit f moves from the low word into
  // the high one.
  EXPECT_EQ(t.hi, 0x123456789abcdeffULL);
  EXPECT_EQ(t.lo, 0xedcba98765432100ULL);
  t = v;
  sh_16bytesftr(&t, 68);
  // 68 = 64 + 4, so the high word moves down a whole word and then one digit further.
  EXPECT_EQ(t.hi, 0u);
  EXPECT_EQ(t.lo, 0x00123456789abcdeULL);
  t = v;
  sh_16bytesftr(&t, 4);
  EXPECT_EQ(t.hi, 0x00123456789abcdeULL);
  EXPECT_EQ(t.lo, 0xffedcba987654321ULL);

  data32b_t x{{0x8000000000000001ULL, 2}, {3, 4}};
  data32b_t y = x;
  // Bit 255 moves to bit 55, which crosses three word boundaries; bit 192, the other set bit in
  // the top word, falls out.
  sh_32bytesftr(&y, 200);
  EXPECT_EQ(y.lo.lo, 0x0080000000000000ULL);
  EXPECT_EQ(y.lo.hi | y.hi.lo | y.hi.hi, 0u);
  y = x;
  sh_32bytesftr(&y, 256);
  EXPECT_EQ(y.hi.hi, x.hi.hi);
  EXPECT_EQ(y.lo.lo, x.lo.lo);
  y = x;
  // One word and four bits up: the old top word is lost and 2, 3 and 4 each land one word higher,
  // times 16.
  sh_32bytesftl(&y, 68);
  EXPECT_EQ(y.hi.hi, 0x20ULL);
  EXPECT_EQ(y.hi.lo, 0x30ULL);
  EXPECT_EQ(y.lo.hi, 0x40ULL);
  EXPECT_EQ(y.lo.lo, 0u);
  y = x;
  sh_32bytesftl(&y, 1);
  EXPECT_EQ(y.hi.hi, 0x2ULL);
  EXPECT_EQ(y.hi.lo, 0x4ULL);
  EXPECT_EQ(y.lo.hi, 0x6ULL);
  EXPECT_EQ(y.lo.lo, 0x8ULL);

  uint64_t p = 0;
  // The second factor counts only through its low 32 bits, here 3, while the first one keeps all
  // its 33 bits.
  EXPECT_EQ(mult8byte(0x123456789ULL, (1ULL << 32) + 3, &p), 0);
  EXPECT_EQ(p, 3 * 0x123456789ULL);
  data16b_t p16{0, 0};
  // (2^64 - 1)^2 = 2^128 - 2^65 + 1, so the high word is 2^64 - 2 and the low word 1.
  mult16byte(~0ULL, ~0ULL, &p16);
  EXPECT_EQ(p16.hi, ~0ULL - 1);
  EXPECT_EQ(p16.lo, 1u);
  data32b_t p32{};
  mult32byte({~0ULL, ~0ULL}, {~0ULL, ~0ULL}, &p32);  // (2^128-1)^2 = 2^256 - 2^129 + 1
  EXPECT_EQ(p32.hi.hi, ~0ULL);
  EXPECT_EQ(p32.hi.lo, ~0ULL - 1);
  EXPECT_EQ(p32.lo.hi, 0u);
  EXPECT_EQ(p32.lo.lo, 1u);
}

TEST(FpFramework, FinishingStage) {
  // significand 2^53-1 with guard, mode 3: carry into the next exponent
  EXPECT_EQ(run(zr_inst_arith_faddbl, 0x3fffffffffffffffULL, 0x3ca0000000000000ULL, 3), (R{TWO_D, INX}));
  // The addend 2^-53 is half a unit in the last place of 2 - 2^-52, so truncation drops it and
  // leaves only inexact.
  EXPECT_EQ(run(zr_inst_arith_faddbl, 0x3fffffffffffffffULL, 0x3ca0000000000000ULL, 0),
            (R{0x3fffffffffffffffULL, INX}));
  // e = 2047 after rounding, mode 1, sign 1
  EXPECT_EQ(run(zr_inst_arith_faddbl, MAX_D | SIGN, MAX_D | SIGN, 1), (R{0xffefffffffffffffULL, OVF}));
  // e = 0: signed zero with underflow and inexact
  EXPECT_EQ(run(zr_inst_arith_fmpdbl, MIN_D | SIGN, 0x3fe0000000000000ULL, 3), (R{SIGN, UNF}));
  // just below the smallest normal rounds up to it and stays normal
  EXPECT_EQ(run(zr_inst_arith_fmpdbl, 0x001ffffffffffffeULL, 0x3fe0000000000001ULL, 1), (R{MIN_D, INX}));
  // The exact product is (1 - 2^-104) x 2^-1022. Truncation keeps it under the smallest normal, so
  // it is flushed, while rounding to nearest reaches 2^-1022: the range check has to come after
  // rounding.
  EXPECT_EQ(run(zr_inst_arith_fmpdbl, 0x001ffffffffffffeULL, 0x3fe0000000000001ULL, 0), (R{0, UNF}));
  EXPECT_EQ(run(zr_inst_arith_fmpdbl, 0x001ffffffffffffeULL, 0x3fe0000000000001ULL, 3), (R{MIN_D, INX}));
  // This product is exact, so mode 1 has nothing to round up and the value below the smallest
  // normal is flushed.
  EXPECT_EQ(run(zr_inst_arith_fmpdbl, 0x001fffffffffffffULL, 0x3fe0000000000000ULL, 1), (R{0, UNF}));
}

// ---------------------------------------------------------------------------
// Add, subtract and multiply

TEST(FpAddMul, Cancellation) {
  for (uint64_t m = 0; m < 4; ++m) {
    EXPECT_EQ(run(zr_inst_arith_faddbl, ONE_D, ONE_D | SIGN, m), (R{m == 2 ? SIGN : 0, 0}));
    EXPECT_EQ(run(zr_inst_arith_fadsgl, ONE_S, ONE_S | SIGN, m), (R{m == 2 ? SIGN : 0, 0}));
    // The non-zero low word makes sure that both halves have to match and cancel.
    EXPECT_EQ(faq(Q_ONE, 5, Q_ONE | SIGN, 5, m), (Q{m == 2 ? SIGN : 0, 0, 0}));
    // subtraction by inverting b's sign
    EXPECT_EQ(run(zr_inst_arith_faddbl, MAX_D, MAX_D ^ SIGN ^ SIGN, m).x, OVF);
  }
}

TEST(FpAddMul, AlignmentLimitsWithSticky) {
  const uint64_t e60 = 0x3c30000000000000ULL;  // 2^-60
  // 2^-60 lies far below the last place 2^-52 and survives only as sticky, which is enough to move
  // mode 1 up by one unit.
  EXPECT_EQ(run(zr_inst_arith_faddbl, ONE_D, e60, 1), (R{0x3ff0000000000001ULL, INX}));
  EXPECT_EQ(run(zr_inst_arith_faddbl, ONE_D, e60, 0), (R{ONE_D, INX}));
  EXPECT_EQ(run(zr_inst_arith_faddbl, ONE_D, e60, 3), (R{ONE_D, INX}));
  // beyond the shift limit: 1 - 2^-61, 1 - 2^-1000
  EXPECT_EQ(run(zr_inst_arith_faddbl, ONE_D, 0x3c20000000000000ULL | SIGN, 0), (R{0x3fefffffffffffffULL, INX}));
  // The tiny subtrahend must still be felt: truncating just under 1 gives 1 - 2^-53, although
  // 2^-1000 is shifted out entirely.
  EXPECT_EQ(run(zr_inst_arith_faddbl, ONE_D, 0x0170000000000000ULL | SIGN, 0), (R{0x3fefffffffffffffULL, INX}));
  EXPECT_EQ(run(zr_inst_arith_faddbl, ONE_D, 0x0170000000000000ULL | SIGN, 3), (R{ONE_D, INX}));
  EXPECT_EQ(run(zr_inst_arith_faddbl, ONE_D, 0x0170000000000000ULL | SIGN, 2), (R{0x3fefffffffffffffULL, INX}));
  // single: 1 + 2^-40 in RP
  EXPECT_EQ(run(zr_inst_arith_fadsgl, ONE_S, 0x2b80000000000000ULL, 1), (R{0x3f80000100000000ULL, INX}));
  EXPECT_EQ(run(zr_inst_arith_fadsgl, ONE_S, 0x2b80000000000000ULL | SIGN, 0), (R{0x3f7fffff00000000ULL, INX}));
  // quadruple, exponent difference above 120: mode 1, both positive, one unit added
  EXPECT_EQ(faq(Q_ONE, 0, Q_ONE - (130ULL << 48), 0, 1), (Q{Q_ONE, 1, INX}));
  EXPECT_EQ(faq(Q_ONE, 0, Q_ONE - (130ULL << 48), 0, 3), (Q{Q_ONE, 0, INX}));
  // The borrow runs through both words and gives 1 - 2^-113.
  EXPECT_EQ(faq(Q_ONE, 0, (Q_ONE - (130ULL << 48)) | SIGN, 0, 0), (Q{0x3ffeffffffffffffULL, ~0ULL, INX}));
}

TEST(FpAddMul, CarryAfterRounding) {
  // single: (2 - 2^-23) + 2^-24 in RN -> 2.0
  EXPECT_EQ(run(zr_inst_arith_fadsgl, 0x3fffffff00000000ULL, 0x3380000000000000ULL, 3),
            (R{0x4000000000000000ULL, INX}));
  // quadruple: (2 - 2^-112) + 2^-113 in RN -> 2.0
  EXPECT_EQ(faq(0x3fffffffffffffffULL, ~0ULL, 0x3f8e000000000000ULL, 0, 3), (Q{0x4000000000000000ULL, 0, INX}));
  // quadruple multiply: (2 - 2^-112)^2 = 4 - 2^-110 + 2^-224 (product bit 225 set, sticky only)
  EXPECT_EQ(fmq(0x3fffffffffffffffULL, ~0ULL, 0x3fffffffffffffffULL, ~0ULL, 0),
            (Q{0x4000ffffffffffffULL, 0xfffffffffffffffeULL, INX}));
  // (1 + 2^-112)(2 - 2^-112) = 2 + 2^-112 - 2^-224 ... rounds up to 2 + 2^-111 in RP, carries nothing;
  // (2 - 2^-112) x (1 + 2^-112) in RN gives 2 + 2^-111 (above the tie)
  EXPECT_EQ(fmq(0x3fffffffffffffffULL, ~0ULL, Q_ONE, 1, 3), (Q{0x4000000000000000ULL, 0, INX}));
  // The tail 2^-224 above 4 - 2^-110 forces one step of 2^-111 upwards in mode 1.
  EXPECT_EQ(fmq(0x3fffffffffffffffULL, ~0ULL, 0x3fffffffffffffffULL, ~0ULL, 1),
            (Q{0x4000ffffffffffffULL, 0xffffffffffffffffULL, INX}));
}

TEST(FpAddMul, FlushOfExactTinyResults) {
  // 1.5 x 2^-1022 - 1.0 x 2^-1022: exact denormal difference -> +0 with underflow and inexact
  for (uint64_t m = 0; m < 4; ++m) {
    EXPECT_EQ(run(zr_inst_arith_faddbl, 0x0018000000000000ULL, MIN_D | SIGN, m), (R{0, UNF}));
    // The flushed zero keeps the sign of the exact difference; the mode does not choose it as it
    // would after true cancellation.
    EXPECT_EQ(run(zr_inst_arith_faddbl, 0x0018000000000000ULL | SIGN, MIN_D, m), (R{SIGN, UNF}));
    EXPECT_EQ(run(zr_inst_arith_fadsgl, 0x00c0000000000000ULL, 0x0080000000000000ULL | SIGN, m), (R{0, UNF}));
    EXPECT_EQ(faq(0x0001800000000000ULL, 0, 0x0001000000000000ULL | SIGN, 0, m), (Q{0, 0, UNF}));
    // 2^-1022 x 0.5 (exact denormal) and 2^-1022 x 1.0
    EXPECT_EQ(run(zr_inst_arith_fmpdbl, MIN_D, 0x3fe0000000000000ULL, m), (R{0, UNF}));
    // The limit itself is a normal number: 2^-1022 stays as it is and raises nothing.
    EXPECT_EQ(run(zr_inst_arith_fmpdbl, MIN_D, ONE_D, m), (R{MIN_D, 0}));
    EXPECT_EQ(fmq(0x0001000000000000ULL, 0, 0x3ffe000000000000ULL, 0, m), (Q{0, 0, UNF}));
  }
}

TEST(FpAddMul, Overflow) {
  EXPECT_EQ(run(zr_inst_arith_faddbl, MAX_D, MAX_D, 0), (R{MAX_D, OVF}));
  EXPECT_EQ(run(zr_inst_arith_faddbl, MAX_D, MAX_D, 1), (R{PINF_D, OVF}));
  // Rounding down a positive overflow stops at the largest finite value; with both signs reversed,
  // modes 1 and 2 swap roles below.
  EXPECT_EQ(run(zr_inst_arith_faddbl, MAX_D, MAX_D, 2), (R{MAX_D, OVF}));
  EXPECT_EQ(run(zr_inst_arith_faddbl, MAX_D, MAX_D, 3), (R{PINF_D, OVF}));
  EXPECT_EQ(run(zr_inst_arith_faddbl, MAX_D | SIGN, MAX_D | SIGN, 2), (R{MINF_D, OVF}));
  EXPECT_EQ(run(zr_inst_arith_faddbl, MAX_D | SIGN, MAX_D | SIGN, 1), (R{0xffefffffffffffffULL, OVF}));
  EXPECT_EQ(run(zr_inst_arith_fmpsgl, 0x7f7fffff00000000ULL, 0x4000000000000000ULL, 0), (R{0x7f7fffff00000000ULL, OVF}));
  EXPECT_EQ(run(zr_inst_arith_fmpsgl, 0x7f7fffff00000000ULL, 0x4000000000000000ULL, 3), (R{0x7f80000000000000ULL, OVF}));
  // quadruple largest finite
  EXPECT_EQ(faq(0x7ffeffffffffffffULL, ~0ULL, 0x7ffeffffffffffffULL, ~0ULL, 0), (Q{0x7ffeffffffffffffULL, ~0ULL, OVF}));
  EXPECT_EQ(faq(0x7ffeffffffffffffULL, ~0ULL, 0x7ffeffffffffffffULL, ~0ULL, 3), (Q{0x7fff000000000000ULL, 0, OVF}));
  // The operands are -2^16383 and 2^16383. Their negative product overflows, and rounding up
  // leaves it at the finite number of largest magnitude.
  EXPECT_EQ(fmq(0xfffe000000000000ULL, 0, 0x7ffe000000000000ULL, 0, 1), (Q{0xfffeffffffffffffULL, ~0ULL, OVF}));
}

TEST(FpAddMul, DenormalOperandsAndSingleLowBits) {
  EXPECT_EQ(run(zr_inst_arith_faddbl, 0x4008000000000000ULL, 0x8000000000000001ULL, 3), (R{0x4008000000000000ULL, 0}));
  // The denormal is taken as -0 before multiplying, so the product is an exact -0 with neither
  // underflow nor inexact.
  EXPECT_EQ(run(zr_inst_arith_fmpdbl, 0x4008000000000000ULL, 0x8000000000000001ULL, 3), (R{SIGN, 0}));
  const R clean = run(zr_inst_arith_fadsgl, 0x3fc0000000000000ULL, 0x3e80000000000000ULL, 3);
  // Bits 31-0 of a single are noise to the kernel: filling them must change neither the result nor
  // the exception bits.
  EXPECT_EQ(run(zr_inst_arith_fadsgl, 0x3fc00000deadbeefULL, 0x3e800000ffffffffULL, 3), clean);
  EXPECT_EQ(clean.v & 0xffffffffULL, 0u);
  EXPECT_EQ(run(zr_inst_arith_fmpsgl, 0x3fc00000deadbeefULL, 0x3e800000ffffffffULL, 3),
            run(zr_inst_arith_fmpsgl, 0x3fc0000000000000ULL, 0x3e80000000000000ULL, 3));
  EXPECT_EQ(run(zr_inst_arith_fmpsgl, 0x7fc00000deadbeefULL, ONE_S, 3), (R{DNAN_S, 0}));
}

TEST(FpAddMul, MultiplyStickyOfShiftedBit) {
  const uint64_t x = 0x3fffffffffffffffULL;  // 2 - 2^-52
  // The square is 4 - 2^-50 + 2^-104. The last term lies far below the unit 2^-51, so only the
  // sticky bit records it, and only mode 1 steps up.
  EXPECT_EQ(run(zr_inst_arith_fmpdbl, x, x, 0), (R{0x400ffffffffffffeULL, INX}));
  EXPECT_EQ(run(zr_inst_arith_fmpdbl, x, x, 3), (R{0x400ffffffffffffeULL, INX}));
  EXPECT_EQ(run(zr_inst_arith_fmpdbl, x, x, 1), (R{0x400fffffffffffffULL, INX}));
  EXPECT_EQ(run(zr_inst_arith_fmpdbl, x, ONE_D, 1), (R{x, 0}));
}

TEST(FpAddMul, QuadCompare) {
  for (uint64_t m = 0; m < 4; ++m) {
    // The operands differ by 2^-112 in the low word, and the answer is an infinity of the right
    // sign, not the difference.
    EXPECT_EQ(fcq(Q_ONE, 0, Q_ONE, 1, m), (R{MINF_D, 0}));
    EXPECT_EQ(fcq(Q_ONE, 1, Q_ONE, 0, m), (R{PINF_D, 0}));
    // Subtracting -0 from +0 adds two positive zeros, so the sign is fixed in every mode; two
    // equal non-zero values instead get the mode's zero.
    EXPECT_EQ(fcq(0, 0, SIGN, 0, m), (R{0, 0}));
    EXPECT_EQ(fcq(SIGN, 0, 0, 0, m), (R{SIGN, 0}));
    EXPECT_EQ(fcq(Q_ONE, 7, Q_ONE, 7, m), (R{m == 2 ? SIGN : 0, 0}));
    EXPECT_EQ(fcq(0x7fff800000000000ULL, 0, Q_ONE, 0, m), (R{DNAN_D, INV}));
    EXPECT_EQ(fcq(Q_ONE, 0, 0x7fff000000000000ULL, 1, m), (R{DNAN_D, INV}));  // signalling NaN
    // Equal infinities count as equal rather than as an invalid subtraction.
    EXPECT_EQ(fcq(0x7fff000000000000ULL, 0, 0x7fff000000000000ULL, 0, m), (R{m == 2 ? SIGN : 0, 0}));
    EXPECT_EQ(fcq(0x7fff000000000000ULL, 0, 0xffff000000000000ULL, 0, m), (R{PINF_D, 0}));
    EXPECT_EQ(fcq(0xffff000000000000ULL, 0, 0x7fff000000000000ULL, 0, m), (R{MINF_D, 0}));
    // smallest normal and its successor: the difference underflows, the answer is -infinity
    EXPECT_EQ(fcq(0x0001000000000000ULL, 0, 0x0001000000000000ULL, 1, m), (R{MINF_D, 0}));
    // two different denormals compare equal
    EXPECT_EQ(fcq(0x0000000000000000ULL, 5, 0x0000100000000000ULL, 0, m), (R{m == 2 ? SIGN : 0, 0}));
    // overflowing difference
    EXPECT_EQ(fcq(0x7ffe000000000000ULL, 0, 0xfffe000000000000ULL, 0, m), (R{PINF_D, 0}));
  }
}

// ---------------------------------------------------------------------------
// Fused multiply-add

TEST(FpFma, SpecialOperands) {
  // The payload 0x123 must not show up in any result.
  const uint64_t qnan = 0x7ff8000000000123ULL;
  for (uint64_t m = 0; m < 4; ++m) {
    EXPECT_EQ(fma(0, PINF_D, qnan, m), (R{DNAN_D, 0}));
    EXPECT_EQ(fma(PINF_D, 0x8000000000000001ULL, qnan, m), (R{DNAN_D, 0}));  // denormal counts as zero
    EXPECT_EQ(fma(0, PINF_D, ONE_D, m), (R{DNAN_D, INV}));
    // With a signalling addend the zero-times-infinity exemption for quiet NaNs does not apply.
    EXPECT_EQ(fma(0, PINF_D, SNAN_D, m), (R{DNAN_D, INV}));
    EXPECT_EQ(fma(PINF_D, TWO_D, MINF_D, m), (R{DNAN_D, INV}));
    EXPECT_EQ(fma(PINF_D, TWO_D, ONE_D, m), (R{PINF_D, 0}));
    EXPECT_EQ(fma(QNAN_D, TWO_D, SNAN_D, m), (R{DNAN_D, INV}));
    EXPECT_EQ(fma(QNAN_D, TWO_D, ONE_D, m), (R{DNAN_D, 0}));
    EXPECT_EQ(fma(ONE_D, TWO_D, SNAN_D, m), (R{DNAN_D, INV}));
    EXPECT_EQ(fma(ONE_D, TWO_D, qnan, m), (R{DNAN_D, 0}));
    // The product is +0 and the addend -0, so the sum is a zero signed by the mode.
    EXPECT_EQ(fma(0, TWO_D, SIGN, m), (R{m == 2 ? SIGN : 0, 0}));
    EXPECT_EQ(fma(0, TWO_D, ONE_D, m), (R{ONE_D, 0}));
    EXPECT_EQ(fmas(0, 0x7f80000000000000ULL, 0x7fc0000100000000ULL, m), (R{DNAN_S, 0}));
    EXPECT_EQ(fmas(0, 0x7f80000000000000ULL, ONE_S, m), (R{DNAN_S, INV}));
    EXPECT_EQ(fmas(ONE_S, ONE_S, 0xff800000ffffffffULL, m), (R{0xff80000000000000ULL, 0}));
  }
}

TEST(FpFma, ExactCancellationAndSingleRounding) {
  for (uint64_t m = 0; m < 4; ++m) {
    EXPECT_EQ(fma(ONE_D, ONE_D, ONE_D | SIGN, m), (R{m == 2 ? SIGN : 0, 0}));
    EXPECT_EQ(fmas(ONE_S, ONE_S, ONE_S | SIGN, m), (R{m == 2 ? SIGN : 0, 0}));
    // (1 + 2^-52) x (1 - 2^-53) - 1 = 2^-53 - 2^-105 exactly
    EXPECT_EQ(fma(0x3ff0000000000001ULL, 0x3fefffffffffffffULL, ONE_D | SIGN, m), (R{0x3c9ffffffffffffeULL, 0}));
  }
  // the separate multiply rounded to nearest gives 1.0
  EXPECT_EQ(run(zr_inst_arith_fmpdbl, 0x3ff0000000000001ULL, 0x3fefffffffffffffULL, 3), (R{ONE_D, INX}));
}

TEST(FpFma, ZeroAddendGivesPlainProduct) {
  const uint64_t tiny = 0x1a70000000000000ULL;  // 2^-600
  for (uint64_t m = 0; m < 4; ++m) {
    // 2^-600 squared is 2^-1200, far too small. The flushed zero takes the product's sign, here
    // plus despite the -0 addend and even in mode 2.
    EXPECT_EQ(fma(tiny, tiny, SIGN, m), (R{0, UNF}));
    EXPECT_EQ(fma(tiny | SIGN, tiny, 0, m), (R{SIGN, UNF}));
    EXPECT_EQ(fma(0x3fffffffffffffffULL, 0x3fffffffffffffffULL, 0x0000000000000001ULL, m),
              run(zr_inst_arith_fmpdbl, 0x3fffffffffffffffULL, 0x3fffffffffffffffULL, m));
    EXPECT_EQ(fmas(0x3fffffff00000000ULL, 0x3fffffff00000000ULL, 0x00000001ffffffffULL, m),
              run(zr_inst_arith_fmpsgl, 0x3fffffff00000000ULL, 0x3fffffff00000000ULL, m));
  }
}

TEST(FpFma, ProductRangeAndInfiniteAddend) {
  const uint64_t p1000 = 0x7e70000000000000ULL, p600 = 0x6570000000000000ULL;
  for (uint64_t m = 0; m < 4; ++m) {
    // 2^2000 exceeds the format but is still finite, so an infinite addend wins and no overflow is
    // raised.
    EXPECT_EQ(fma(p1000, p1000, MINF_D, m), (R{MINF_D, 0}));
    // Only the bits are compared because the overflow value depends on the mode.
    EXPECT_EQ(fma(p600, p600, ONE_D, m).x, OVF);
    // a product that overflows on its own but cancels back into range
    EXPECT_EQ(fma(p600, p600, 0x7fe0000000000000ULL | SIGN, m).x, OVF);
  }
  EXPECT_EQ(fma(p600, p600, ONE_D, 3), (R{PINF_D, OVF}));
  EXPECT_EQ(fma(p600, p600, ONE_D, 0), (R{MAX_D, OVF}));
  // product far below the smallest normal, exact in the sum
  EXPECT_EQ(fma(0x1a70000000000000ULL, 0x1a70000000000000ULL, ONE_D, 1), (R{0x3ff0000000000001ULL, INX}));
  EXPECT_EQ(fma(0x1a70000000000000ULL, 0x1a70000000000000ULL, ONE_D, 3), (R{ONE_D, INX}));
  // single operands ignore bits 31-0; result bits 31-0 zero
  const R a = fmas(0x3fc00000ffffffffULL, 0x40400000deadbeefULL, 0x3f80000012345678ULL, 3);
  EXPECT_EQ(a, fmas(0x3fc0000000000000ULL, 0x4040000000000000ULL, 0x3f80000000000000ULL, 3));
  EXPECT_EQ(a.v, 0x40b0000000000000ULL);  // 1.5 * 3 + 1 = 5.5
}

// ---------------------------------------------------------------------------
// Compare and maximum/minimum

TEST(FpCompare, CompareValue) {
  EXPECT_EQ(run(zr_inst_arith_fcpdbl, ONE_D, ONE_D, 3), (R{0, 0}));
  EXPECT_EQ(run(zr_inst_arith_fcpdbl, ONE_D, ONE_D, 2), (R{SIGN, 0}));
  // The result is the real difference 1 - 2 = -1, not just an ordering.
  EXPECT_EQ(run(zr_inst_arith_fcpdbl, ONE_D, TWO_D, 3), (R{ONE_D | SIGN, 0}));
  EXPECT_EQ(run(zr_inst_arith_fcpdbl, TWO_D, ONE_D, 3), (R{ONE_D, 0}));
  // The difference 2^-1074 would flush to zero and look like equality, so minus infinity is
  // returned instead and no underflow is raised.
  EXPECT_EQ(run(zr_inst_arith_fcpdbl, MIN_D, MIN_D + 1, 3), (R{MINF_D, 0}));
  EXPECT_EQ(run(zr_inst_arith_fcpdbl, QNAN_D, ONE_D, 3), (R{DNAN_D, INV}));
  EXPECT_EQ(run(zr_inst_arith_fcpdbl, PINF_D, PINF_D, 3), (R{0, 0}));
  EXPECT_EQ(run(zr_inst_arith_fcpdbl, PINF_D, PINF_D, 2), (R{SIGN, 0}));
  EXPECT_EQ(run(zr_inst_arith_fcpdbl, PINF_D, MINF_D, 3), (R{PINF_D, 0}));
  EXPECT_EQ(run(zr_inst_arith_fcpdbl, MINF_D, PINF_D, 3), (R{MINF_D, 0}));
  EXPECT_EQ(run(zr_inst_arith_fcpdbl, MINF_D, 0x4014000000000000ULL, 3), (R{MINF_D, 0}));
  EXPECT_EQ(run(zr_inst_arith_fcpdbl, 0x0000000000000005ULL, 0x8000000000000007ULL, 3), (R{0, 0}));
  EXPECT_EQ(run(zr_inst_arith_fcpdbl, MAX_D, MAX_D | SIGN, 3), (R{PINF_D, 0}));
  EXPECT_EQ(run(zr_inst_arith_fcpdbl, MAX_D, MAX_D | SIGN, 0), (R{MAX_D, 0}));  // overflow result, no bits
  EXPECT_EQ(run(zr_inst_arith_fcpsgl, ONE_S, 0x4000000000000000ULL, 3), (R{ONE_S | SIGN, 0}));
  // The set low bits are ignored; what remains are the smallest normal single and its successor.
  EXPECT_EQ(run(zr_inst_arith_fcpsgl, 0x00800000ffffffffULL, 0x00800001ffffffffULL, 3), (R{0xff80000000000000ULL, 0}));
  EXPECT_EQ(run(zr_inst_arith_fcpsgl, 0x7f800001ULL << 32, ONE_S, 3), (R{DNAN_S, INV}));
}

TEST(FpCompare, MaxMin) {
  const uint64_t qnan = 0x7ff8000000000001ULL;
  for (uint64_t m = 0; m < 4; ++m) {
    // A lone quiet NaN yields to the number, in either position and for maximum as well as
    // minimum.
    EXPECT_EQ(fcm(ONE_D, qnan, 0, m), (R{ONE_D, 0}));
    EXPECT_EQ(fcm(qnan, ONE_D, 1, m), (R{ONE_D, 0}));
    EXPECT_EQ(fcm(qnan, qnan, 0, m), (R{DNAN_D, 0}));
    EXPECT_EQ(fcm(SNAN_D, ONE_D, 0, m), (R{DNAN_D, INV}));
    EXPECT_EQ(fcm(qnan, SNAN_D, 1, m), (R{DNAN_D, INV}));
    // With two zeros the second operand is returned, whether maximum or minimum is asked for.
    EXPECT_EQ(fcm(0, SIGN, 0, m), (R{SIGN, 0}));
    EXPECT_EQ(fcm(SIGN, 0, 1, m), (R{0, 0}));
    EXPECT_EQ(fcm(0x0000000000000001ULL, ONE_D, 1, m), (R{0, 0}));  // flushed operand, not the denormal
    EXPECT_EQ(fcm(MINF_D, MAX_D | SIGN, 0, m), (R{MAX_D | SIGN, 0}));
    EXPECT_EQ(fcm(PINF_D, 0x4008000000000000ULL, 1, m), (R{0x4008000000000000ULL, 0}));
    EXPECT_EQ(fcm(ONE_D, TWO_D, 0, m), (R{TWO_D, 0}));
    EXPECT_EQ(fcm(ONE_D, TWO_D, 7, m), (R{ONE_D, 0}));  // non-zero min counts as 1
    // Neighbours whose difference underflows must still be ordered, and in the next case so must
    // operands whose difference overflows.
    EXPECT_EQ(fcm(MIN_D, MIN_D + 1, 0, m), (R{MIN_D + 1, 0}));
    EXPECT_EQ(fcm(MAX_D, MAX_D | SIGN, 1, m), (R{MAX_D | SIGN, 0}));
    uint64_t r = 0;
    EXPECT_EQ(zr_inst_arith_fcmsgl(0x3f800000ffffffffULL, 0x40000000deadbeefULL, &r, 0, m), 0u);
    EXPECT_EQ(r, 0x4000000000000000ULL);
    // The surviving number comes back with bits 31-0 cleared, not as the raw operand.
    EXPECT_EQ(zr_inst_arith_fcmsgl(0x3f800000ffffffffULL, 0x7fc00000deadbeefULL, &r, 0, m), 0u);
    EXPECT_EQ(r, ONE_S);
  }
}
