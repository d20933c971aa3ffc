// Vector reductions and the exact vector sum.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <boost/multiprecision/cpp_int.hpp>
#include <random>
#include <vector>

#include "vector_test_support.h"

namespace {
using namespace vtest;

// DNAN has the sign bit set and QNAN_D does not, so the rows that feed QNAN_D and expect DNAN tell
// a freshly made NaN from an operand passed through.
constexpr uint64_t DNAN = 0xFFF8000000000000ULL, SNAN_D = 0x7FF0000000000001ULL, QNAN_D = 0x7FF8000000000000ULL;
constexpr uint64_t PINF = 0x7FF0000000000000ULL, MINF = 0xFFF0000000000000ULL;
constexpr uint64_t DMAX = 0x7FEFFFFFFFFFFFFFULL, MZERO = 0x8000000000000000ULL;
// Serves as -1 in the integer rows, as the result of an AND over no elements, and as the position
// when a search finds nothing.
constexpr uint64_t ALL = ~0ULL;

// The rows fill this by position, so a field's place matters: a new one belongs at the end with a
// default, as vl has, or the existing rows shift.
struct Reduction {
  const char* name;
  uint32_t op, xb;
  std::vector<uint64_t> elements;  // VR2 elements 0 .., VL = their number unless vl is set
  std::vector<int> masked_off;     // elements cleared in VM1 (mask 1 is used when this is not empty)
  uint64_t psw;
  uint64_t value, position;  // element 0, and element 4 (~0 when not a search)
  exe_except_t word;
  // 0 means "take elements.size()", so a row that lists elements cannot ask for a vector length of
  // 0 here.
  uint64_t vl = 0;
};

// Each row gets a fresh VecCore, so no register, mask or PSW bit carries over from one row to the
// next. The instruction reads VR2 and writes VR1.
void run_reductions(const std::vector<Reduction>& cases) {
  for (const Reduction& k : cases) {
    SCOPED_TRACE(k.name);
    VecCore c;
    c.u.VL = k.vl ? k.vl : k.elements.size();
    c.u.PSW = k.psw;
    // The filler makes untouched elements of the destination recognisable. A row must not expect
    // this pattern as its value, or a missing write would pass.
    c.fill(1, [](int) { return 0x5555555555555555ULL; });
    for (size_t i = 0; i < k.elements.size(); ++i) c.vr(2)[i] = k.elements[i];
    uint32_t xb = k.xb;
    // With nothing masked off the mask number stays 0, and the rows then count on all elements up
    // to VL taking part. The rows leave the low four bits of xb clear, so that the OR below
    // selects VM1.
    if (!k.masked_off.empty()) {
      std::vector<int> on;
      for (int i = 0; i < 256; ++i)
        if (std::find(k.masked_off.begin(), k.masked_off.end(), i) == k.masked_off.end()) on.push_back(i);
      c.set_mask(1, on);
      xb |= 1;
    }
    EXPECT_EQ(c.exec(vword(k.op, xb, 0, 0, 1, 2, 0)), k.word) << std::hex << c.vr(1)[0];
    EXPECT_EQ(c.vr(1)[0], k.value) << std::hex << c.vr(1)[0];
    // Only these three opcodes also write a position, to element 4. For the others that element
    // must still hold the filler, and the row's position column is not looked at.
    const bool search = k.op == 0xBB || k.op == 0xAB || k.op == 0xAD;
    EXPECT_EQ(c.vr(1)[4], search ? k.position : 0x5555555555555555ULL);
    // A sample of the elements that stay untouched: the neighbours of elements 0 and 4, and the
    // last one.
    for (int i : {1, 2, 3, 5, 255}) EXPECT_EQ(c.vr(1)[i], 0x5555555555555555ULL);
    // The destination is marked as written even in rows whose returned word lacks MARK, such as
    // the integer overflows and the sums of infinities.
    EXPECT_EQ(c.marks(), mark_of(1));
  }
}

// With no active element the result is the operation's neutral value: all ones for AND, 0 for OR
// and the sums. VSUMS adds low halves as signed 32-bit numbers: 0x7FFFFFFFF counts as -1 and
// 0xFFFFFFFF00000003 as 3, giving 2.
TEST(Reductions, BitwiseAndIntegerSums) {
  // Integer overflow returns this without MARK, yet the wrapped sum is still stored. It is judged
  // on the final total: 0x7FFFFFFFFFFFFFFF + 1 overflows, but a further -1 brings it back in range
  // and the row expects plain MARK.
  const exe_except_t OVF = FIX_OVERFLOW;
  run_reductions({
      {"VRAND", 0x88, 0, {0xFF0F, 0x0FFF, 0xFFFF}, {}, 0, 0x0F0F, 0, MARK},
      {"VRAND, none active", 0x88, 0, {1, 2}, {0, 1}, 0, ALL, 0, MARK},
      {"VROR of one", 0x98, 0, {5}, {}, 0, 5, 0, MARK},
      {"VROR, masked", 0x98, 0, {1, 2, 4}, {1}, 0, 5, 0, MARK},
      {"VROR, none active", 0x98, 0, {1}, {0}, 0, 0, 0, MARK},
      {"VRXOR", 0x89, 0, {3, 5, 6}, {}, 0, 0, 0, MARK},
      {"VSUMS overflow, sign-extended", 0xEA, 0, {0x7FFFFFFF, 1}, {}, 0, 0xFFFFFFFF80000000ULL, 0, OVF},
      {"VSUMS overflow, zero-extended", 0xEA, CX2, {0x7FFFFFFF, 1}, {}, 0, 0x80000000ULL, 0, OVF},
      {"VSUMS low halves only", 0xEA, 0, {0x00000007FFFFFFFFULL, 0xFFFFFFFF00000003ULL}, {}, 0, 2, 0, MARK},
      {"VSUMS negative minimum fits", 0xEA, 0, {0x80000000ULL, 0}, {}, 0, 0xFFFFFFFF80000000ULL, 0, MARK},
      {"VSUMS none active", 0xEA, 0, {9}, {0}, 0, 0, 0, MARK},
      {"VSUMX overflow", 0xAA, 0, {0x7FFFFFFFFFFFFFFFULL, 1}, {}, 0, 0x8000000000000000ULL, 0, OVF},
      {"VSUMX negative overflow", 0xAA, 0, {0x8000000000000000ULL, ALL}, {}, 0, 0x7FFFFFFFFFFFFFFFULL, 0, OVF},
      {"VSUMX back in range", 0xAA, 0, {0x7FFFFFFFFFFFFFFFULL, 1, ALL}, {}, 0, 0x7FFFFFFFFFFFFFFFULL, 0, MARK},
      {"VSUMX -1 + 1", 0xAA, 0, {ALL, 1}, {}, 0, 0, 0, MARK},
      {"VSUMX masked", 0xAA, 0, {10, 20, 30}, {1}, 0, 40, 0, MARK},
  });
}

// CS2 turns the maximum into a minimum, and CS decides ties: for {3, 7, 7} the position is 1
// without it and 2 with it. Positions count register elements, not active ones, so {1, 9, 2} with
// element 1 off gives 2 at position 2.
TEST(Reductions, IntegerSearches) {
  run_reductions({
      {"VMAXX first of equal maxima", 0xAB, 0, {3, 7, 7}, {}, 0, 7, 1, MARK},
      {"VMAXX last with x bit 5", 0xAB, CS, {3, 7, 7}, {}, 0, 7, 2, MARK},
      {"VMAXX min first", 0xAB, CS2, {3, 3}, {}, 0, 3, 0, MARK},
      {"VMAXX min last", 0xAB, CS2 | CS, {3, 3}, {}, 0, 3, 1, MARK},
      {"VMAXX signed", 0xAB, 0, {ALL, 0x8000000000000000ULL, 2}, {}, 0, 2, 2, MARK},
      {"VMAXX min signed", 0xAB, CS2, {ALL, 0x8000000000000000ULL, 2}, {}, 0, 0x8000000000000000ULL, 1, MARK},
      {"VMAXX extremes", 0xAB, 0, {0x8000000000000000ULL, 0x7FFFFFFFFFFFFFFFULL}, {}, 0, 0x7FFFFFFFFFFFFFFFULL, 1,
       MARK},
      {"VMAXX masked", 0xAB, 0, {1, 9, 2}, {1}, 0, 2, 2, MARK},
      {"VMAXX none active", 0xAB, 0, {1}, {0}, 0, 0, ALL, MARK},
      {"VMAXS low 32 bits: 0x1FFFFFFFF is -1", 0xBB, 0, {0x00000001FFFFFFFFULL, 0}, {}, 0, 0, 1, MARK},
      {"VMAXS min, sign-extended", 0xBB, CS2, {0x00000001FFFFFFFFULL, 0}, {}, 0, ALL, 0, MARK},
      {"VMAXS min, zero-extended", 0xBB, CS2 | CX2, {0x00000001FFFFFFFFULL, 0}, {}, 0, 0xFFFFFFFFULL, 0, MARK},
      {"VMAXS opposite signs", 0xBB, 0, {0x80000000ULL, 0x7FFFFFFFULL}, {}, 0, 0x7FFFFFFFULL, 1, MARK},
      {"VMAXS none active", 0xBB, 0, {1}, {0}, 0, 0, ALL, MARK},
  });
}

// A quiet NaN loses to a number, while one signalling NaN spoils the whole search: DNAN, no
// position, INVALID. The two zeros compare equal, so the tie rule alone picks the sign of the
// result: +0 then -0 gives -0 only when the last position is asked for.
TEST(Reductions, FloatingSearch) {
  // DEN has a zero exponent field. Its negative still beats -1.0 as the maximum, and only the
  // stored result becomes -0.
  const uint64_t ONE = dbl(1.0), TWO = dbl(2.0), DEN = 0x0000000000000010ULL;
  run_reductions({
      {"quiet NaN ignored", 0xAD, 0, {QNAN_D, TWO, ONE}, {}, 0, TWO, 1, MARK},
      {"minimum", 0xAD, CS2, {QNAN_D, TWO, ONE}, {}, 0, ONE, 2, MARK},
      {"quiet NaNs only: first position", 0xAD, 0, {QNAN_D, QNAN_D | 5}, {}, 0, DNAN, 0, MARK},
      {"quiet NaNs only, x bit 5: last position", 0xAD, CS, {QNAN_D, QNAN_D | 5}, {}, 0, DNAN, 1, MARK},
      {"signalling NaN anywhere", 0xAD, 0, {ONE, TWO, SNAN_D}, {}, 0, DNAN, ALL, MARK | INVALID},
      {"signalling NaN first", 0xAD, 0, {SNAN_D, TWO}, {}, 0, DNAN, ALL, MARK | INVALID},
      {"+0 then -0, x bit 5", 0xAD, CS, {0, MZERO}, {}, 0, MZERO, 1, MARK},
      {"+0 then -0", 0xAD, 0, {0, MZERO}, {}, 0, 0, 0, MARK},
      {"denormal result flushed, sign kept", 0xAD, 0, {DEN | MZERO, dbl(-1.0)}, {}, 0, MZERO, 0, MARK},
      {"infinities", 0xAD, 0, {MINF, ONE, PINF}, {}, 0, PINF, 2, MARK},
      {"none active", 0xAD, 0, {ONE}, {0}, 0, 0, ALL, MARK},
      {"single: lower halves ignored", 0xAD, CX, {sgl(1.0f) | 0xFFFF, sgl(3.0f) | 1, sgl(2.0f)}, {}, 0, sgl(3.0f), 1,
       MARK},
      {"single minimum with NaN", 0xAD, CX | CS2, {0x7FC0000000000000ULL, sgl(-1.0f), sgl(2.0f)}, {}, 0, sgl(-1.0f), 1,
       MARK},
      {"single quiet NaN only", 0xAD, CX, {0x7FC0000100000000ULL}, {}, 0, 0xFFC0000000000000ULL, 0, MARK},
  });
}

// The sign of a zero sum depends on the mode: 1 - 1 is -0 when rounding down and +0 otherwise, but
// -0 alone stays -0. Sums that reach an infinity or NaN return no MARK, unlike finite overflow.
TEST(Reductions, FloatingSumSpecialCases) {
  const uint64_t ONE = dbl(1.0);
  const uint64_t NMAX = DMAX | MZERO;
  // Finite overflow keeps MARK beside its flags. The value depends on mode and sign: rounding down
  // gives DMAX for a positive sum but minus infinity for a negative one.
  const exe_except_t OV = MARK | FP_OVERFLOW | INEXACT;
  // The rounding mode sits at PSW bit 12: 0 is towards zero, 1 up, 2 down, 3 to nearest.
  auto mode = [](uint64_t r) { return r << 12; };
  // In "rounding up to overflow", 2^970 is half a unit in DMAX's last place, and the tie goes to
  // the even neighbour, 2^1024, which is out of range. In the underflow rows 1.5 * 2^-1022 -
  // 2^-1022 leaves 2^-1023, too small for a normal number, so a signed zero is expected.
  run_reductions({
      {"cancellation, RN", 0xEC, 0, {ONE, dbl(-1.0)}, {}, mode(3), 0, 0, MARK},
      {"cancellation, RZ", 0xEC, 0, {ONE, dbl(-1.0)}, {}, mode(0), 0, 0, MARK},
      {"cancellation, RU", 0xEC, 0, {ONE, dbl(-1.0)}, {}, mode(1), 0, 0, MARK},
      {"cancellation, RD", 0xEC, 0, {ONE, dbl(-1.0)}, {}, mode(2), MZERO, 0, MARK},
      {"+0 and -0", 0xEC, 0, {0, MZERO}, {}, mode(3), 0, 0, MARK},
      {"+0 and -0, RD", 0xEC, 0, {0, MZERO}, {}, mode(2), MZERO, 0, MARK},
      {"-0 only", 0xEC, 0, {MZERO, MZERO}, {}, mode(3), MZERO, 0, MARK},
      {"denormal counts as zero", 0xEC, 0, {1, ONE}, {}, mode(3), ONE, 0, MARK},
      {"denormals and -0 only", 0xEC, 0, {MZERO | 7, MZERO}, {}, mode(3), MZERO, 0, MARK},
      {"none active", 0xEC, 0, {ONE}, {0}, mode(3), 0, 0, MARK},
      {"overflow RZ", 0xEC, 0, {DMAX, DMAX}, {}, mode(0), DMAX, 0, OV},
      {"overflow RU", 0xEC, 0, {DMAX, DMAX}, {}, mode(1), PINF, 0, OV},
      {"overflow RD", 0xEC, 0, {DMAX, DMAX}, {}, mode(2), DMAX, 0, OV},
      {"overflow RN", 0xEC, 0, {DMAX, DMAX}, {}, mode(3), PINF, 0, OV},
      {"negative overflow RZ", 0xEC, 0, {NMAX, NMAX}, {}, mode(0), NMAX, 0, OV},
      {"negative overflow RU", 0xEC, 0, {NMAX, NMAX}, {}, mode(1), NMAX, 0, OV},
      {"negative overflow RD", 0xEC, 0, {NMAX, NMAX}, {}, mode(2), MINF, 0, OV},
      {"negative overflow RN", 0xEC, 0, {NMAX, NMAX}, {}, mode(3), MINF, 0, OV},
      {"rounding up to overflow", 0xEC, 0, {DMAX, dbl(0x1p970)}, {}, mode(3), PINF, 0, OV},
      {"below the window, RN", 0xEC, 0, {ONE, dbl(0x1p-60)}, {}, mode(3), ONE, 0, MARK | INEXACT},
      {"below the window, RU", 0xEC, 0, {ONE, dbl(0x1p-60)}, {}, mode(1), dbl(1.0 + 0x1p-52), 0, MARK | INEXACT},
      {"below the window, RD", 0xEC, 0, {ONE, dbl(-0x1p-60)}, {}, mode(2), dbl(1.0 - 0x1p-53), 0, MARK | INEXACT},
      {"below the window, RZ", 0xEC, 0, {ONE, dbl(-0x1p-60)}, {}, mode(0), dbl(1.0 - 0x1p-53), 0, MARK | INEXACT},
      {"underflow to +0", 0xEC, 0, {dbl(0x1.8p-1022), dbl(-0x1p-1022)}, {}, mode(3), 0, 0,
       MARK | FP_UNDERFLOW | INEXACT},
      {"underflow to -0", 0xEC, 0, {dbl(-0x1.8p-1022), dbl(0x1p-1022)}, {}, mode(3), MZERO, 0,
       MARK | FP_UNDERFLOW | INEXACT},
      {"+Inf - Inf", 0xEC, 0, {PINF, MINF, ONE}, {}, mode(3), DNAN, 0, INVALID},
      {"+Inf and a quiet NaN", 0xEC, 0, {PINF, QNAN_D}, {}, mode(3), DNAN, 0, 0},
      {"signalling NaN", 0xEC, 0, {QNAN_D, SNAN_D}, {}, mode(3), DNAN, 0, INVALID},
      {"+Inf", 0xEC, 0, {PINF, dbl(-5.0)}, {}, mode(3), PINF, 0, 0},
      {"-Inf", 0xEC, 0, {dbl(1e300), MINF}, {}, mode(3), MINF, 0, 0},
      {"masked-off infinity", 0xEC, 0, {PINF, ONE}, {0}, mode(3), ONE, 0, MARK},
      {"single", 0xEC, CX, {sgl(1.0f) | 0xFFFFFFFF, sgl(2.0f) | 0x80000000}, {}, mode(3), sgl(3.0f), 0, MARK},
      {"single overflow RZ", 0xEC, CX, {0x7F7FFFFF00000000ULL, 0x7F7FFFFF00000000ULL}, {}, mode(0),
       0x7F7FFFFF00000000ULL, 0, OV},
      {"single +Inf - Inf", 0xEC, CX, {0x7F80000000000000ULL, 0xFF80000000000000ULL}, {}, mode(0),
       0xFFC0000000000000ULL, 0, INVALID},
      {"single cancellation RD", 0xEC, CX, {sgl(3.0f), sgl(-3.0f)}, {}, mode(2), MZERO, 0, MARK},
  });
}

// ---------------------------------------------------------------------------
// VFSUM against MPFR: exact sum, rounded once.

mpfr_rnd_t mpfr_mode(int mode) {
  // Same numbering as the PSW rounding field; 3, to nearest, takes the default branch.
  switch (mode) {
    case 0: return MPFR_RNDZ;
    case 1: return MPFR_RNDU;
    case 2: return MPFR_RNDD;
    default: return MPFR_RNDN;
  }
}

// The expected element 0 and word: the exact sum of the active elements
// rounded once in the format (53 or 24 bits).
std::pair<uint64_t, exe_except_t> mpfr_sum(const uint64_t* el, int vl, const std::vector<bool>& active, bool single,
                                           int mode) {
  mpfr_t acc, x, r;
  // Doubles reach from below 2^1024 down to 2^-1074, about 2100 bits, and 256 terms add 8 more, so
  // 4096 bits hold any finite sum exactly. The list is variadic and must end in a null of pointer
  // type.
  mpfr_inits2(4096, acc, x, static_cast<mpfr_ptr>(nullptr));
  // r alone has the target format's precision, so copying the sum into it is the single rounding
  // step.
  mpfr_init2(r, single ? 24 : 53);
  // MPFR variables start as NaN, which would swallow every sum. +0 is also the result when no
  // element is active.
  mpfr_set_zero(acc, 1);
  for (int i = 0; i < vl; ++i) {
    if (!active[i]) continue;
    if (single) {
      // A single-precision element lives in the upper half of its 64-bit register element.
      uint32_t bits = static_cast<uint32_t>(el[i] >> 32);
      float f;
      std::memcpy(&f, &bits, 4);
      mpfr_set_flt(x, f, MPFR_RNDN);
    } else {
      double d;
      std::memcpy(&d, &el[i], 8);
      mpfr_set_d(x, d, MPFR_RNDN);
    }
    // The mode still counts where terms cancel: MPFR returns -0 for x - x when rounding down and
    // +0 in the other modes.
    mpfr_add(acc, acc, x, mpfr_mode(mode));  // exact at this precision
  }
  // The return value is nonzero exactly when r differs from acc, which supplies the INEXACT flag
  // below.
  const int t = mpfr_set(r, acc, mpfr_mode(mode));
  uint64_t v;
  if (single) {
    // Already 24 bits wide, so this conversion does not round a second time as long as the value
    // is in float's normal range.
    const float f = mpfr_get_flt(r, MPFR_RNDN);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    v = static_cast<uint64_t>(bits) << 32;
  } else {
    const double d = mpfr_get_d(r, MPFR_RNDN);
    std::memcpy(&v, &d, 8);
  }
  mpfr_clears(acc, x, r, static_cast<mpfr_ptr>(nullptr));
  // Overflow, underflow, infinities and NaNs are not modelled; callers must keep their operands
  // clear of them.
  return {v, MARK | (t != 0 ? INEXACT : 0)};
}

// The fixed seed makes a failing trial repeatable from the numbers in its trace. Each trial runs
// one set of operands through all four modes, which works because VR2 is only read.
TEST(VfsumExact, MatchesMpfrInEveryMode) {
  std::mt19937_64 rng(20240611);
  for (int single = 0; single < 2; ++single) {
    for (int trial = 0; trial < 400; ++trial) {
      VecCore c;
      const int vl = trial % 5 == 0 ? 256 : 1 + static_cast<int>(rng() % 256);
      c.u.VL = static_cast<uint64_t>(vl);
      // Exponents within 10 of the largest: every bit stays inside the 74-bit window.
      const int top = single ? 100 + static_cast<int>(rng() % 60) : 900 + static_cast<int>(rng() % 200);
      const bool cancel = trial % 7 == 3;  // pairs of opposite values
      for (int i = 0; i < 256; ++i) {
        const uint64_t sign = rng() & 1;
        // A spread of 10 exponents, 53 significant bits and 8 bits of carry from 256 terms need 71
        // bits plus a sign. Widening the spread would let low bits fall out of the window, and the
        // results could then differ from the exact sum.
        const uint64_t e = static_cast<uint64_t>(top - static_cast<int>(rng() % 11));
        const uint64_t f = rng();
        // The low half is random noise in single precision, to show that it does not reach the
        // result.
        uint64_t v = single ? (sign << 63) | (e << 55) | ((f & 0x7FFFFF) << 32) | (rng() & 0xFFFFFFFF)
                            : (sign << 63) | (e << 52) | (f & 0xFFFFFFFFFFFFFULL);
        // Each odd element is its predecessor negated, so an unmasked sum over an even length is
        // exactly zero and its sign follows the mode. The predecessor must already be stored.
        if (cancel && (i & 1)) v = c.vr(2)[i - 1] ^ MZERO;
        c.vr(2)[i] = v;
      }
      // Mirrors VM3 for the model: an element left out of the mask must be cleared here too, or
      // the two sums cover different elements.
      std::vector<bool> active(256, true);
      const bool masked = trial % 3 == 1;
      if (masked) {
        std::vector<int> on;
        for (int i = 0; i < 256; ++i)
          if (rng() % 4) on.push_back(i);
          else active[i] = false;
        c.set_mask(3, on);
      }
      for (int mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(testing::Message() << "single " << single << " trial " << trial << " mode " << mode);
        // Assigning the whole PSW also clears what the previous mode's run left in it.
        c.u.PSW = static_cast<uint64_t>(mode) << 12;
        const auto [value, word] = mpfr_sum(c.vr(2), vl, active, single, mode);
        const uint32_t xb = (single ? CX : 0) | (masked ? 3 : 0);
        ASSERT_EQ(c.exec(vword(0xEC, xb, 0, 0, 1, 2, 0)), word);
        ASSERT_EQ(c.vr(1)[0], value) << std::hex << c.vr(1)[0] << " expected " << value;
      }
    }
  }
}

// The 74-bit container gives the same results as a 74-bit unsigned integer.
TEST(VfsumExact, U74MatchesFixedWidthInteger) {
  using namespace boost::multiprecision;
  using u74_ref = number<cpp_int_backend<74, 74, unsigned_magnitude, unchecked, void>>;
  std::mt19937_64 rng(7);
  // Joins the upper part, at most 10 bits for a 74-bit value, and the lower 64 bits.
  auto to_ref = [](zr_u74 v) {
    u74_ref r = static_cast<uint64_t>(v >> 64);
    r <<= 64;
    r |= static_cast<uint64_t>(v);
    return r;
  };
  for (int t = 0; t < 2000; ++t) {
    const zr_u74 a = zrvec::u74((static_cast<zr_u74>(rng()) << 64) | rng());
    const zr_u74 b = zrvec::u74((static_cast<zr_u74>(rng()) << 64) | rng());
    // 0 to 73, so a shift stays below the width.
    const int s = static_cast<int>(rng() % 74);
    const u74_ref ra = to_ref(a), rb = to_ref(b);
    // Both sides wrap modulo 2^74; u74 cuts off the carry that the wider host type may keep.
    EXPECT_EQ(to_ref(zrvec::u74(a + b)), u74_ref(ra + rb));
    EXPECT_EQ(to_ref(zrvec::u74_neg(a)), u74_ref(~ra + 1));
    EXPECT_EQ(to_ref(zrvec::u74(a << s)), u74_ref(ra << s));
    // A right shift cannot set bits above the width, so a needs no u74 here. It brings in zeros,
    // even when the top bit is set.
    EXPECT_EQ(to_ref(a >> s), u74_ref(ra >> s));
    EXPECT_EQ(convert_to_ull(a), static_cast<uint64_t>(ra & 0xFFFFFFFFFFFFFFFFULL));
  }
}

// fad_ex adds the second group into the first at the larger of the two exponents. The side with
// the smaller exponent is shifted right, and INEXACT reports nonzero bits lost.
TEST(VfsumParts, GroupAlignmentAndTruncation) {
  // A negative group aligned to a larger exponent is truncated towards zero.
  double_ex_t acc, g;
  acc.exponent = 20;
  acc.mantissa = 0;
  g.exponent = 18;
  // A plain arithmetic shift would round down to -2, so the sign has to be handled apart from the
  // magnitude.
  g.mantissa = zrvec::u74_neg(5);  // -5, two bits drop: -1.25 -> -1
  EXPECT_EQ(fad_ex(&acc, &g), INEXACT);
  EXPECT_EQ(acc.mantissa, zrvec::u74_neg(1));
  EXPECT_EQ(acc.exponent, 20);
  double_ex_t a2, g2;
  a2.exponent = 5;
  a2.mantissa = 8;
  g2.exponent = 8;
  g2.mantissa = 1;
  // Here the accumulator is the one that moves: 8 >> 3 is 1, plus 1 gives 2 at exponent 8.
  EXPECT_EQ(fad_ex(&a2, &g2), 0u);  // 8 >> 3 loses nothing
  EXPECT_EQ(a2.mantissa, 2u);
  EXPECT_EQ(a2.exponent, 8);
  double_ex_t a3, g3;
  a3.exponent = 200;
  a3.mantissa = 3;
  g3.exponent = 100;
  // The gap of 100 exceeds the 74-bit width. Sign-filling shifts would leave -1 and a sum of 2;
  // the expected 3 shows that nothing of the group remains except INEXACT.
  g3.mantissa = zrvec::u74_neg(7);  // shifted out entirely: -7 truncates to 0
  EXPECT_EQ(fad_ex(&a3, &g3), INEXACT);
  EXPECT_EQ(a3.mantissa, 3u);
}

}  // namespace
