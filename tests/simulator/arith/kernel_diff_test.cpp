// The kernels with host fast paths and the reworked quadruple add against
// frozen copies of their earlier integer-only forms (ref/): identical result
// words and exception bits on millions of biased random operands, in every
// rounding mode and for mode words beyond the five modes.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "arith_testlib.h"
#include "divconv_testlib.h"
#include "ref/ref_kernels.h"
#include "zr_arith.h"

using namespace arithtest;

namespace {

constexpr uint64_t SIGN = 1ULL << 63;
// The five modes, then words that round toward zero as every word above 4 does.
constexpr uint64_t kModes[] = {0, 1, 2, 3, 4, 5, 7, 0x100, ~0ULL};

long cases_per_mode() { return cases_per_test() / 2; }

struct Out {
  uint64_t hi = 0x5555555555555555ULL, lo = 0x5555555555555555ULL;
  exe_except_t x = 0;
  bool operator==(const Out& o) const { return hi == o.hi && lo == o.lo && x == o.x; }
};

std::string show(const Out& o) { return hex(o.hi) + ":" + hex(o.lo) + " bits " + hex(o.x); }

// A normal double of exponent field e and a random or patterned fraction.
uint64_t dbl_normal(Rng& r, uint64_t e) {
  return ((r.next() & 1) << 63) | (e << 52) | static_cast<uint64_t>(gen_frac(r, DBL));
}
// Common operands: exponents within +-64 of 1.0.
uint64_t dbl_common(Rng& r) { return dbl_normal(r, 1023 - 64 + r.below(129)); }

// An operand pair for the add: the biased generators, common operands, or a
// pair whose exact sum lies halfway between two doubles.
void add_pair(Rng& r, uint64_t* a, uint64_t* b) {
  switch (r.below(4)) {
    case 0: {
      const u128 ia = gen_operand(r, DBL);
      *a = dbl_img(ia);
      *b = dbl_img(gen_related(r, DBL, ia));
      return;
    }
    case 1:
      *a = dbl_common(r);
      *b = dbl_common(r);
      return;
    case 2: {  // b = a half unit in a's last place (or a few ulps more), either sign
      const uint64_t ea = 1 + r.below(2046);
      *a = dbl_normal(r, ea);
      const long eb = static_cast<long>(ea) - 53 + static_cast<long>(r.below(3)) - 1;
      if (eb < 1) {
        *b = dbl_common(r);
        return;
      }
      const uint64_t fb = r.chance(70) ? 0 : (r.next() & r.next() & 0xfffffffffffffULL);
      *b = ((r.next() & 1) << 63) | (static_cast<uint64_t>(eb) << 52) | fb;
      return;
    }
    default: {  // anywhere in the range, exponents near each other
      const uint64_t ea = 1 + r.below(2046);
      *a = dbl_normal(r, ea);
      const long eb = static_cast<long>(ea) + static_cast<long>(r.below(121)) - 60;
      *b = dbl_normal(r, static_cast<uint64_t>(eb < 1 ? 1 : eb > 2046 ? 2046 : eb));
      return;
    }
  }
}

template <class Draw, class Run>
void diff(const char* name, uint64_t seed, Draw draw, Run run) {
  for (uint64_t mode : kModes) {
    Rng r(seed * 1000 + (mode & 0xffff));
    long bad = 0;
    std::string text;
    for (long i = 0; i < cases_per_mode(); ++i) {
      uint64_t op[4] = {0, 0, 0, 0};
      draw(r, op);
      Out got, want;
      run(op, mode, &got, &want);
      if (!(got == want) && bad++ < 8)
        text += std::string(name) + " mode " + hex(mode) + " ops " + hex(op[0]) + " " + hex(op[1]) + " " +
                hex(op[2]) + " " + hex(op[3]) + ": got " + show(got) + ", want " + show(want) + "\n";
    }
    EXPECT_EQ(bad, 0) << text;
  }
}

TEST(KernelDiff, AddDbl) {
  diff("faddbl", 1, [](Rng& r, uint64_t* op) { add_pair(r, &op[0], &op[1]); },
       [](const uint64_t* op, uint64_t m, Out* got, Out* want) {
         got->x = zr_inst_arith_faddbl(op[0], op[1], &got->hi, m);
         want->x = zrref::faddbl(op[0], op[1], &want->hi, m);
       });
}

TEST(KernelDiff, CompareAndMaxMinDbl) {
  diff("fcpdbl/fcmdbl", 2,
       [](Rng& r, uint64_t* op) {
         add_pair(r, &op[0], &op[1]);
         op[2] = r.next() & 1;
       },
       [](const uint64_t* op, uint64_t m, Out* got, Out* want) {
         got->x = zr_inst_arith_fcpdbl(op[0], op[1], &got->hi, m);
         want->x = zrref::fcpdbl(op[0], op[1], &want->hi, m);
         got->x |= zr_inst_arith_fcmdbl(op[0], op[1], &got->lo, op[2], m) << 1;
         want->x |= zrref::fcmdbl(op[0], op[1], &want->lo, op[2], m) << 1;
       });
}

// A double with at most `bits` significant bits (so products of two stay exact).
uint64_t dbl_short(Rng& r, uint64_t e, int bits) {
  const uint64_t f = (r.next() & 0xfffffffffffffULL) & ~((1ULL << (52 - bits + 1)) - 1);
  return ((r.next() & 1) << 63) | (e << 52) | f;
}

TEST(KernelDiff, FmaDbl) {
  diff("fmadbl", 3,
       [](Rng& r, uint64_t* op) {
         switch (r.below(4)) {
           case 0: {
             const u128 ia = gen_operand(r, DBL), ib = gen_factor(r, DBL, ia);
             op[0] = dbl_img(ia);
             op[1] = dbl_img(ib);
             op[2] = dbl_img(gen_addend(r, DBL, ia, ib));
             break;
           }
           case 1:
             op[0] = dbl_common(r);
             op[1] = dbl_common(r);
             op[2] = dbl_common(r);
             break;
           case 2: {  // short significands: exact products, ties and exact sums against c
             const uint64_t ea = 1023 - 30 + r.below(61), eb = 1023 - 30 + r.below(61);
             op[0] = dbl_short(r, ea, 27);
             op[1] = dbl_short(r, eb, 27);
             const long ec = static_cast<long>(ea + eb) - 1023 + static_cast<long>(r.below(111)) - 55;
             op[2] = dbl_short(r, static_cast<uint64_t>(ec), static_cast<int>(1 + r.below(53)));
             break;
           }
           default: {  // anywhere, product near the addend or near the range ends
             const uint64_t ea = 1 + r.below(2046);
             const long eb = static_cast<long>(r.below(2046)) + 1;
             op[0] = dbl_normal(r, ea);
             op[1] = dbl_normal(r, static_cast<uint64_t>(eb));
             long ec = static_cast<long>(ea) + eb - 1023 + static_cast<long>(r.below(121)) - 60;
             op[2] = dbl_normal(r, static_cast<uint64_t>(ec < 1 ? 1 + r.below(4) : ec > 2046 ? 2046 - r.below(4) : ec));
             break;
           }
         }
       },
       [](const uint64_t* op, uint64_t m, Out* got, Out* want) {
         got->x = zr_inst_arith_fmadbl(op[0], op[1], op[2], &got->hi, m);
         want->x = zrref::fmadbl(op[0], op[1], op[2], &want->hi, m);
       });
}

TEST(KernelDiff, SqrtDbl) {
  diff("fsqrtdbl", 4,
       [](Rng& r, uint64_t* op) {
         switch (r.below(4)) {
           case 0: op[0] = dbl_img(gen_operand(r, DBL)); break;
           case 1: op[0] = dbl_common(r) & ~SIGN; break;
           case 2: {  // exact squares of short roots, and their neighbours
             double q;
             const uint64_t root = dbl_short(r, 1023 - 500 + r.below(1001), 26) & ~SIGN;
             std::memcpy(&q, &root, 8);
             q *= q;
             std::memcpy(&op[0], &q, 8);
             op[0] += r.below(3) - 1;
             break;
           }
           default: op[0] = dbl_normal(r, 1 + r.below(2046)) & (r.chance(90) ? ~SIGN : ~0ULL); break;
         }
       },
       [](const uint64_t* op, uint64_t m, Out* got, Out* want) {
         got->x = zr_inst_arith_fsqrtdbl(op[0], &got->hi, m);
         want->x = zrref::fsqrtdbl(op[0], &want->hi, m);
       });
}

void qad_pair(Rng& r, uint64_t* op) {
  u128 a, b;
  if (r.chance(50)) {
    a = gen_operand(r, QAD);
    b = gen_related(r, QAD, a);
  } else {  // normals anywhere, exponents within +-130 of each other
    const uint64_t ea = 1 + r.below(32766);
    const long d = static_cast<long>(r.below(261)) - 130;
    const long eb = static_cast<long>(ea) + d;
    a = QAD.pack(r.next() & 1, ea, gen_frac(r, QAD));
    b = QAD.pack(r.next() & 1, static_cast<uint64_t>(eb < 1 ? 1 : eb > 32766 ? 32766 : eb), gen_frac(r, QAD));
  }
  op[0] = static_cast<uint64_t>(a >> 64);
  op[1] = static_cast<uint64_t>(a);
  op[2] = static_cast<uint64_t>(b >> 64);
  op[3] = static_cast<uint64_t>(b);
}

TEST(KernelDiff, AddQad) {
  diff("faq", 5, qad_pair, [](const uint64_t* op, uint64_t m, Out* got, Out* want) {
    got->x = zr_inst_arith_faq(op[0], op[1], op[2], op[3], &got->hi, &got->lo, m);
    want->x = zrref::faq(op[0], op[1], op[2], op[3], &want->hi, &want->lo, m);
  });
}

// Pairs at the edges of the quadruple add's common path: exponent
// distances around 2 and around the widest alignment (129), larger
// exponents up to the overflow threshold and smaller ones down to 1, sums
// that carry into a new binade or cancel, the smaller operand's lowest one
// just inside, at or just beyond the alignment shift (also above its lower
// word), and exact halves below the last place (ties in every mode).
uint64_t qad_edge_exp(Rng& r) {
  switch (r.below(5)) {
    case 0: return 1 + r.below(4);
    case 1: return 32766 - r.below(6);
    case 2: return 130 + r.below(8);
    default: return 200 + r.below(32000);
  }
}

void qad_edge_pair(Rng& r, uint64_t* op) {
  static constexpr long kDist[] = {0, 1, 2, 3, 4, 14, 15, 16, 62, 63, 64, 65, 66, 76, 77, 78,
                                   111, 112, 113, 114, 115, 126, 127, 128, 129, 130, 131, 140};
  const uint64_t ea = qad_edge_exp(r);
  const long d = kDist[r.below(std::size(kDist))];
  const long eb_raw = r.chance(50) ? static_cast<long>(ea) - d : static_cast<long>(ea) + d;
  const uint64_t eb = static_cast<uint64_t>(eb_raw < 1 ? 1 : eb_raw > 32766 ? 32766 : eb_raw);
  const u128 ones = QAD.fmask();
  u128 fa, fb;
  switch (r.below(6)) {
    case 0: fa = ones, fb = ones; break;  // sums that carry into a new binade
    case 1: fa = 0, fb = ones; break;
    case 2: fa = gen_frac(r, QAD), fb = fa; break;  // equal fractions: cancellation
    case 3: {  // the smaller operand's lowest one at a chosen place (fraction bit k)
      fa = gen_frac(r, QAD);
      const unsigned k = static_cast<unsigned>(r.below(112));
      fb = ((gen_frac(r, QAD) >> k) << k) | (static_cast<u128>(1) << k);
      break;
    }
    case 4:  // lower 64 fraction bits zero
      fa = gen_frac(r, QAD);
      fb = gen_frac(r, QAD) & ~static_cast<u128>(~0ULL);
      break;
    default: fa = gen_frac(r, QAD), fb = gen_frac(r, QAD); break;
  }
  const u128 a = QAD.pack(r.next() & 1, ea, fa), b = QAD.pack(r.next() & 1, eb, fb);
  const bool swap = r.chance(50);
  const u128 x = swap ? b : a, y = swap ? a : b;
  op[0] = static_cast<uint64_t>(x >> 64);
  op[1] = static_cast<uint64_t>(x);
  op[2] = static_cast<uint64_t>(y >> 64);
  op[3] = static_cast<uint64_t>(y);
}

// b whose lowest one weighs half a unit in a's last place, with random bits
// above it: the exact sum lies halfway between two quadruples (unless the
// sum moves to another binade), either sign, at every distance.
void qad_tie_pair(Rng& r, uint64_t* op) {
  const uint64_t ea = 3 + r.below(32762);
  const unsigned d = 2 + static_cast<unsigned>(r.below(112));  // 2..113
  const long eb = static_cast<long>(ea) - d;
  if (eb < 1) return qad_edge_pair(r, op);
  // b's fraction bit k weighs 2^(eb - 16383 - 112 + k); half of a's last
  // place is 2^(ea - 16383 - 113): k = d - 1, the implicit one when d = 113.
  u128 fb = 0;
  if (d <= 112) {
    const unsigned k = d - 1;
    fb = ((gen_frac(r, QAD) >> (k + 1)) << (k + 1)) | (static_cast<u128>(1) << k);
  }
  const u128 a = QAD.pack(r.next() & 1, ea, gen_frac(r, QAD));
  const u128 b = QAD.pack(r.next() & 1, static_cast<uint64_t>(eb), fb);
  op[0] = static_cast<uint64_t>(a >> 64);
  op[1] = static_cast<uint64_t>(a);
  op[2] = static_cast<uint64_t>(b >> 64);
  op[3] = static_cast<uint64_t>(b);
}

TEST(KernelDiff, AddQadEdges) {
  diff("faq edges", 11,
       [](Rng& r, uint64_t* op) {
         if (r.chance(70)) qad_edge_pair(r, op);
         else qad_tie_pair(r, op);
       },
       [](const uint64_t* op, uint64_t m, Out* got, Out* want) {
         got->x = zr_inst_arith_faq(op[0], op[1], op[2], op[3], &got->hi, &got->lo, m);
         want->x = zrref::faq(op[0], op[1], op[2], op[3], &want->hi, &want->lo, m);
       });
}

// The double add's host paths at their edges: operand fields around the
// precision (where the exact error of a sum may no longer be normal),
// results around field P + 3, ties, and the overflow threshold.
void dbl_edge_pair(Rng& r, uint64_t* a, uint64_t* b) {
  const uint64_t ea = r.chance(50) ? 50 + r.below(10) : r.chance(50) ? 2043 + r.below(4) : 1 + r.below(2046);
  *a = dbl_normal(r, ea);
  const long eb_raw = static_cast<long>(ea) + static_cast<long>(r.below(111)) - 55;
  const uint64_t eb = static_cast<uint64_t>(eb_raw < 1 ? 1 : eb_raw > 2046 ? 2046 : eb_raw);
  *b = r.chance(30) ? ((r.next() & 1) << 63) | (eb << 52) : dbl_normal(r, eb);  // powers of two: halves
  if (r.chance(20)) *b = (*b & ~(0x7ffULL << 52)) | ((*a & (0x7ffULL << 52)));  // same exponent: cancellation
}

TEST(KernelDiff, AddDblEdges) {
  diff("faddbl edges", 12, [](Rng& r, uint64_t* op) { dbl_edge_pair(r, &op[0], &op[1]); },
       [](const uint64_t* op, uint64_t m, Out* got, Out* want) {
         got->x = zr_inst_arith_faddbl(op[0], op[1], &got->hi, m);
         want->x = zrref::faddbl(op[0], op[1], &want->hi, m);
       });
}

TEST(KernelDiff, CompareQad) {
  diff("fcq", 6, qad_pair, [](const uint64_t* op, uint64_t m, Out* got, Out* want) {
    got->x = zr_inst_arith_fcq(op[0], op[1], op[2], op[3], &got->hi, m);
    want->x = zrref::fcq(op[0], op[1], op[2], op[3], &want->hi, m);
  });
}

}  // namespace

namespace {

// The array forms against the frozen kernels element by element, on runs of
// every length up to 256 (so each tail length after the groups of eight).
TEST(KernelDiff, ArrayForms) {
  for (uint64_t mode : kModes) {
    Rng r(7000 + (mode & 0xffff));
    long bad = 0;
    std::string text;
    for (int run = 0; run < 600; ++run) {
      const int n = static_cast<int>(r.below(257));
      uint64_t a[256], b[256], c[256], got[256], want[256];
      exe_except_t gx[256], wx[256];
      for (int i = 0; i < n; ++i) {
        add_pair(r, &a[i], &b[i]);
        c[i] = r.chance(50) ? dbl_common(r) : dbl_img(gen_operand(r, DBL));
      }
      zr_inst_arith_faddbl_n(a, b, got, gx, n, mode);
      for (int i = 0; i < n; ++i) {
        wx[i] = zrref::faddbl(a[i], b[i], &want[i], mode);
        if ((got[i] != want[i] || gx[i] != wx[i]) && bad++ < 8)
          text += "faddbl_n mode " + hex(mode) + " ops " + hex(a[i]) + " " + hex(b[i]) + ": got " + hex(got[i]) +
                  " bits " + hex(gx[i]) + ", want " + hex(want[i]) + " bits " + hex(wx[i]) + "\n";
      }
      // The OR-only forms: the same results, the OR of the same words.
      auto any_form = [&](const char* name, exe_except_t got_any) {
        exe_except_t want_any = 0;
        for (int i = 0; i < n; ++i) want_any |= wx[i];
        for (int i = 0; i < n; ++i)
          if (got[i] != want[i] && bad++ < 8)
            text += std::string(name) + " mode " + hex(mode) + " element " + std::to_string(i) + ": got " +
                    hex(got[i]) + ", want " + hex(want[i]) + "\n";
        if (got_any != want_any && bad++ < 8)
          text += std::string(name) + " mode " + hex(mode) + " n " + std::to_string(n) + ": bits " + hex(got_any) +
                  ", want " + hex(want_any) + "\n";
      };
      any_form("faddbl_any_n", zr_inst_arith_faddbl_any_n(a, b, got, n, mode));
      zr_inst_arith_fmadbl_n(a, b, c, got, gx, n, mode);
      for (int i = 0; i < n; ++i) {
        wx[i] = zrref::fmadbl(a[i], b[i], c[i], &want[i], mode);
        if ((got[i] != want[i] || gx[i] != wx[i]) && bad++ < 8)
          text += "fmadbl_n mode " + hex(mode) + " ops " + hex(a[i]) + " " + hex(b[i]) + " " + hex(c[i]) +
                  ": got " + hex(got[i]) + " bits " + hex(gx[i]) + ", want " + hex(want[i]) + " bits " +
                  hex(wx[i]) + "\n";
      }
      any_form("fmadbl_any_n", zr_inst_arith_fmadbl_any_n(a, b, c, got, n, mode));
    }
    EXPECT_EQ(bad, 0) << text;
  }
}

}  // namespace

namespace {

// Single operands in bits 63-32 with junk in bits 31-0 (sgl_img), drawn as
// the double ones: biased, common, ties, anywhere.
uint64_t sgl_normal(Rng& r, uint64_t e) {
  return sgl_img(r, SGL.pack(r.next() & 1, e, gen_frac(r, SGL)));
}
uint64_t sgl_common(Rng& r) { return sgl_normal(r, 127 - 32 + r.below(65)); }

void sgl_pair(Rng& r, uint64_t* a, uint64_t* b) {
  switch (r.below(4)) {
    case 0: {
      const u128 ia = gen_operand(r, SGL);
      *a = sgl_img(r, ia);
      *b = sgl_img(r, gen_related(r, SGL, ia));
      return;
    }
    case 1:
      *a = sgl_common(r);
      *b = sgl_common(r);
      return;
    case 2: {  // b = half a unit in a's last place (or near it), either sign
      const uint64_t ea = 1 + r.below(254);
      *a = sgl_normal(r, ea);
      const long eb = static_cast<long>(ea) - 24 + static_cast<long>(r.below(3)) - 1;
      if (eb < 1) {
        *b = sgl_common(r);
        return;
      }
      const uint64_t fb = r.chance(70) ? 0 : (r.next() & r.next() & 0x7fffff);
      *b = sgl_img(r, SGL.pack(r.next() & 1, static_cast<uint64_t>(eb), fb));
      return;
    }
    default: {
      const uint64_t ea = 1 + r.below(254);
      *a = sgl_normal(r, ea);
      const long eb = static_cast<long>(ea) + static_cast<long>(r.below(61)) - 30;
      *b = sgl_normal(r, static_cast<uint64_t>(eb < 1 ? 1 : eb > 254 ? 254 : eb));
      return;
    }
  }
}

TEST(KernelDiff, AddSgl) {
  diff("fadsgl", 8, [](Rng& r, uint64_t* op) { sgl_pair(r, &op[0], &op[1]); },
       [](const uint64_t* op, uint64_t m, Out* got, Out* want) {
         got->x = zr_inst_arith_fadsgl(op[0], op[1], &got->hi, m);
         want->x = zrref::fadsgl(op[0], op[1], &want->hi, m);
       });
}

TEST(KernelDiff, CompareAndMaxMinSgl) {
  diff("fcpsgl/fcmsgl", 9,
       [](Rng& r, uint64_t* op) {
         sgl_pair(r, &op[0], &op[1]);
         op[2] = r.next() & 1;
       },
       [](const uint64_t* op, uint64_t m, Out* got, Out* want) {
         got->x = zr_inst_arith_fcpsgl(op[0], op[1], &got->hi, m);
         want->x = zrref::fcpsgl(op[0], op[1], &want->hi, m);
         got->x |= zr_inst_arith_fcmsgl(op[0], op[1], &got->lo, op[2], m) << 1;
         want->x |= zrref::fcmsgl(op[0], op[1], &want->lo, op[2], m) << 1;
       });
}

TEST(KernelDiff, FmaSgl) {
  diff("fmasgl", 10,
       [](Rng& r, uint64_t* op) {
         switch (r.below(4)) {
           case 0: {
             const u128 ia = gen_operand(r, SGL), ib = gen_factor(r, SGL, ia);
             op[0] = sgl_img(r, ia);
             op[1] = sgl_img(r, ib);
             op[2] = sgl_img(r, gen_addend(r, SGL, ia, ib));
             break;
           }
           case 1:
             op[0] = sgl_common(r);
             op[1] = sgl_common(r);
             op[2] = sgl_common(r);
             break;
           case 2: {  // short significands: exact products, ties and exact sums against c
             const uint64_t ea = 127 - 12 + r.below(25), eb = 127 - 12 + r.below(25);
             const auto short_sgl = [&](uint64_t e, int bits) {
               const uint64_t f = (r.next() & 0x7fffff) & ~((1ULL << (23 - bits + 1)) - 1);
               return sgl_img(r, SGL.pack(r.next() & 1, e, f));
             };
             op[0] = short_sgl(ea, 12);
             op[1] = short_sgl(eb, 12);
             const long ec = static_cast<long>(ea + eb) - 127 + static_cast<long>(r.below(51)) - 25;
             op[2] = short_sgl(static_cast<uint64_t>(ec), static_cast<int>(1 + r.below(24)));
             break;
           }
           default: {
             const uint64_t ea = 1 + r.below(254);
             const long eb = static_cast<long>(r.below(254)) + 1;
             op[0] = sgl_normal(r, ea);
             op[1] = sgl_normal(r, static_cast<uint64_t>(eb));
             const long ec = static_cast<long>(ea) + eb - 127 + static_cast<long>(r.below(61)) - 30;
             op[2] = sgl_normal(r, static_cast<uint64_t>(ec < 1 ? 1 + r.below(4) : ec > 254 ? 254 - r.below(4) : ec));
             break;
           }
         }
       },
       [](const uint64_t* op, uint64_t m, Out* got, Out* want) {
         got->x = zr_inst_arith_fmasgl(op[0], op[1], op[2], &got->hi, m);
         want->x = zrref::fmasgl(op[0], op[1], op[2], &want->hi, m);
       });
}

}  // namespace

namespace {

// The pair forms against the frozen single kernels lane by lane: the upper
// lane as the word stands, the lower lane moved up.
TEST(KernelDiff, PairForms) {
  for (uint64_t mode : kModes) {
    Rng r(8000 + (mode & 0xffff));
    long bad = 0;
    std::string text;
    auto check = [&](const char* what, int i, uint64_t got, exe_except_t gxh, exe_except_t gxl, uint64_t want,
                     exe_except_t wxh, exe_except_t wxl) {
      if ((got != want || gxh != wxh || gxl != wxl) && bad++ < 8)
        text += std::string(what) + " mode " + hex(mode) + " element " + std::to_string(i) + ": got " + hex(got) +
                " bits " + hex(gxh) + " " + hex(gxl) + ", want " + hex(want) + " bits " + hex(wxh) + " " + hex(wxl) +
                "\n";
    };
    for (int run = 0; run < 600; ++run) {
      const int n = static_cast<int>(r.below(257));
      uint64_t a[256], b[256], c[256], got[256];
      exe_except_t gh[256], gl[256];
      for (int i = 0; i < n; ++i) {
        uint64_t a1, b1, a2, b2;
        sgl_pair(r, &a1, &b1);
        sgl_pair(r, &a2, &b2);
        a[i] = (a1 & ~0xffffffffULL) | (a2 >> 32);
        b[i] = (b1 & ~0xffffffffULL) | (b2 >> 32);
        c[i] = (sgl_common(r) & ~0xffffffffULL) | (sgl_img(r, gen_operand(r, SGL)) >> 32);
      }
      for (int k = 0; k < 2; ++k) {
        if (k == 0) zr_inst_arith_fadsgl_pairs_n(a, b, got, gh, gl, n, mode);
        else zr_inst_arith_fmasgl_pairs_n(a, b, c, got, gh, gl, n, mode);
        for (int i = 0; i < n; ++i) {
          uint64_t h = 0, l = 0;
          const exe_except_t xh =
              k == 0 ? zrref::fadsgl(a[i], b[i], &h, mode) : zrref::fmasgl(a[i], b[i], c[i], &h, mode);
          const exe_except_t xl = k == 0 ? zrref::fadsgl(a[i] << 32, b[i] << 32, &l, mode)
                                         : zrref::fmasgl(a[i] << 32, b[i] << 32, c[i] << 32, &l, mode);
          check(k == 0 ? "fadsgl pairs" : "fmasgl pairs", i, got[i], gh[i], gl[i], (h & ~0xffffffffULL) | (l >> 32),
                xh, xl);
        }
        // The OR-only forms: the same results, the OR of the same words.
        uint64_t got_any_r[256];
        exe_except_t want_any = 0;
        for (int i = 0; i < n; ++i) want_any |= gh[i] | gl[i];
        const exe_except_t got_any = k == 0 ? zr_inst_arith_fadsgl_pairs_any_n(a, b, got_any_r, n, mode)
                                            : zr_inst_arith_fmasgl_pairs_any_n(a, b, c, got_any_r, n, mode);
        const char* any_name = k == 0 ? "fadsgl pairs_any" : "fmasgl pairs_any";
        for (int i = 0; i < n; ++i) check(any_name, i, got_any_r[i], 0, 0, got[i], 0, 0);
        if (got_any != want_any && bad++ < 8)
          text += std::string(any_name) + " mode " + hex(mode) + " n " + std::to_string(n) + ": bits " +
                  hex(got_any) + ", want " + hex(want_any) + "\n";
      }
    }
    EXPECT_EQ(bad, 0) << text;
  }
}

}  // namespace

namespace {

// The single divide and square root (through one double operation on the
// host) against their integer forms.
uint64_t sgl_short(Rng& r, uint64_t e, int bits) {
  const uint64_t f = (r.next() & 0x7fffff) & ~((1ULL << (23 - bits + 1)) - 1);
  return sgl_img(r, SGL.pack(r.next() & 1, e, f));
}

void div_sgl_pair(Rng& r, uint64_t* a, uint64_t* b) {
  switch (r.below(5)) {
    case 0: {  // the biased generators: specials, denormals, related divisors
      u128 ia = gen_operand(r, SGL);
      const u128 ib = divconv::gen_divisor(r, SGL, &ia);
      *a = sgl_img(r, ia);
      *b = sgl_img(r, ib);
      return;
    }
    case 1:
      *a = sgl_common(r);
      *b = sgl_common(r);
      return;
    case 2: {  // quotient field around the flush and overflow thresholds, significands close (either binade)
      const uint64_t eb = 1 + r.below(254);
      const long field = r.chance(50) ? static_cast<long>(r.below(5)) - 2 : 252 + static_cast<long>(r.below(5));
      const long ea = field + static_cast<long>(eb) - 127;
      *b = sgl_normal(r, eb);
      if (ea < 1 || ea > 254) {
        *a = sgl_common(r);
        return;
      }
      const uint64_t near = (((*b >> 32) & 0x7fffff) + r.below(7) - 3) & 0x7fffff;
      *a = sgl_img(r, SGL.pack(r.next() & 1, static_cast<uint64_t>(ea), r.chance(60) ? near : gen_frac(r, SGL)));
      return;
    }
    case 3: {  // exact quotients of short significands, and their neighbours
      const uint64_t eb = 127 - 40 + r.below(81), eq = 127 - 40 + r.below(81);
      *b = sgl_short(r, eb, static_cast<int>(1 + r.below(12)));
      const uint64_t q = sgl_short(r, eq, static_cast<int>(1 + r.below(12)));
      float fb, fq;
      const uint32_t wb = static_cast<uint32_t>(*b >> 32), wq = static_cast<uint32_t>(q >> 32);
      std::memcpy(&fb, &wb, 4);
      std::memcpy(&fq, &wq, 4);
      const float fa = fb * fq;  // exact: at most 24 significant bits
      uint32_t wa;
      std::memcpy(&wa, &fa, 4);
      wa += static_cast<uint32_t>(r.below(3)) - 1;
      *a = (static_cast<uint64_t>(wa) << 32) | (r.next() & 0xffffffff);
      return;
    }
    default:  // any two images
      *a = r.next();
      *b = r.next();
      return;
  }
}

TEST(KernelDiff, DivSgl) {
  diff("fdvsgl", 13, [](Rng& r, uint64_t* op) { div_sgl_pair(r, &op[0], &op[1]); },
       [](const uint64_t* op, uint64_t m, Out* got, Out* want) {
         got->x = zr_inst_arith_fdvsgl(op[0], op[1], &got->hi, m);
         want->x = zrref::fdvsgl(op[0], op[1], &want->hi, m);
       });
}

TEST(KernelDiff, SqrtSgl) {
  diff("fsqrtsgl", 14,
       [](Rng& r, uint64_t* op) {
         switch (r.below(3)) {
           case 0: op[0] = sgl_img(r, gen_operand(r, SGL)); break;
           case 1: op[0] = sgl_normal(r, 1 + r.below(254)) & ~SIGN; break;
           default: op[0] = r.next(); break;  // any image
         }
       },
       [](const uint64_t* op, uint64_t m, Out* got, Out* want) {
         got->x = zr_inst_arith_fsqrtsgl(op[0], &got->hi, m);
         want->x = zrref::fsqrtsgl(op[0], &want->hi, m);
       });
}

// A normal root depends on the significand and the exponent's parity
// alone (the exponent moves it by whole binades): every one of them, in
// every mode word.
TEST(KernelDiff, SqrtSglEverySignificand) {
  for (uint64_t mode : kModes) {
    long bad = 0;
    std::string text;
    for (uint64_t e : {127ULL, 128ULL}) {
      for (uint64_t f = 0; f < (1ULL << 23); ++f) {
        const uint64_t a = ((e << 23) | f) << 32 | (f * 0x9e3779b9ULL & 0xffffffff);
        Out got, want;
        got.x = zr_inst_arith_fsqrtsgl(a, &got.hi, mode);
        want.x = zrref::fsqrtsgl(a, &want.hi, mode);
        if (!(got == want) && bad++ < 8)
          text += "fsqrtsgl mode " + hex(mode) + " a " + hex(a) + ": got " + show(got) + ", want " + show(want) + "\n";
      }
    }
    EXPECT_EQ(bad, 0) << text;
  }
}

}  // namespace
