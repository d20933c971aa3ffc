// The whole-register runs of VFAD and VFMAD (one kernel call for all
// elements, or all words of the packed form, handing back only the OR of
// the exception words) and the single-lane forms (two elements to a word)
// leave what the element rules give: every result, and inexact exactly when
// one selected lane is inexact, wherever that lane lies (first, next to
// last, last, beyond PVL32), for lengths around the kernels' runs of eight.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "vector_test_support.h"
#include "zr_arith.h"

namespace {
using namespace vtest;

constexpr uint64_t HI = 0xFFFFFFFF00000000ULL, LO = 0xFFFFFFFFULL;
enum Form { WHOLE, PACKED, UPPER, LOWER };

struct Case {
  uint32_t opc;  // 0xCC VFAD, 0xE2 VFMAD
  Form form;
  int vl;
  int at;      // the element with the inexact lane, or -1
  bool upper;  // which lane of it (single forms)
  bool odd_pvl;  // packed: PVL32 = 2 VL - 1, the last lower lane beyond it
};

std::string name_of(const testing::TestParamInfo<Case>& p) {
  const Case& k = p.param;
  static const char* forms[] = {"whole", "packed", "upper", "lower"};
  return std::string(k.opc == 0xCC ? "vfad_" : "vfmad_") + forms[k.form] + "_vl" + std::to_string(k.vl) + "_at" +
         (k.at < 0 ? std::string("none") : std::to_string(k.at)) + (k.upper ? "_hi" : "_lo") +
         (k.odd_pvl ? "_oddpvl" : "");
}

// Operands whose sums (and z * w + y with w = 1) are exact, but for the
// chosen lane, whose z is a tiny power of two.
uint64_t lane_word(bool tiny_hi, bool tiny_lo) {
  const uint64_t one = sgl(1.0f), tiny = sgl(0x1p-30f);
  return ((tiny_hi ? tiny : one) & HI) | ((tiny_lo ? tiny : one) >> 32);
}

class VfamilyRuns : public testing::TestWithParam<Case> {};

TEST_P(VfamilyRuns, ResultsAndInexactAreTheElementRules) {
  const Case k = GetParam();
  VecCore c;
  const bool fma = k.opc == 0xE2;
  const bool single = k.form != WHOLE;
  c.u.VL = static_cast<uint64_t>(k.vl);
  c.u.PVL32 = static_cast<uint64_t>(2 * k.vl - (k.odd_pvl ? 1 : 0));
  c.u.PSW = 3ULL << 12;  // nearest
  for (uint64_t& w : c.u.VM[0]) w = ~0ULL;
  c.fill(1, [&](int) { return single ? lane_word(false, false) : dbl(1.0); });  // y
  c.fill(2, [&](int i) {                                                         // z
    if (!single) return i == k.at ? dbl(0x1p-60) : dbl(1.0);
    return lane_word(i == k.at && k.upper, i == k.at && !k.upper);
  });
  c.fill(4, [&](int) { return single ? lane_word(false, false) : dbl(1.0); });  // w
  c.fill(3, [](int i) { return 0xDEAD000000000000ULL | static_cast<uint64_t>(i); });
  uint64_t before[256];
  std::memcpy(before, c.vr(3), sizeof before);
  const uint32_t xb = k.form == PACKED ? CX | CX2 : k.form == UPPER ? CX : k.form == LOWER ? CX2 : 0;
  const uint64_t word = fma ? vword(0xE2, xb, 0, 0, 3, 1, 2, 4) : vword(0xCC, xb, 0, 0, 3, 1, 2);
  const exe_except_t got = c.exec(word);

  exe_except_t want = MARK;
  for (int i = 0; i < 256; ++i) {
    const uint64_t y = c.vr(1)[i], z = c.vr(2)[i], w = c.vr(4)[i];
    uint64_t expect = before[i];
    if (i < k.vl) {
      auto one = [&](uint64_t a, uint64_t b, uint64_t cc, uint64_t* r) {
        if (!single) return fma ? zr_inst_arith_fmadbl(b, cc, a, r, 3) : zr_inst_arith_faddbl(a, b, r, 3);
        return fma ? zr_inst_arith_fmasgl(b, cc, a, r, 3) : zr_inst_arith_fadsgl(a, b, r, 3);
      };
      uint64_t h = 0, l = 0;
      if (k.form == WHOLE) {
        want |= one(y, z, w, &expect);
      } else {
        const bool take_hi = k.form != LOWER, take_lo = k.form != UPPER;
        const bool lo_beyond = k.form == PACKED && k.odd_pvl && i == k.vl - 1;
        if (take_hi) want |= one(y, z, w, &h);
        if (take_lo && !lo_beyond) want |= one(y << 32, z << 32, w << 32, &l);
        if (k.form == PACKED) expect = (h & HI) | (lo_beyond ? before[i] & LO : l >> 32);
        else if (k.form == UPPER) expect = h & HI;
        else expect = l >> 32;
      }
    }
    ASSERT_EQ(c.vr(3)[i], expect) << "element " << i;
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(k.at >= 0 && !(k.form == UPPER && !k.upper) && !(k.form == LOWER && k.upper) &&
                !(k.form == PACKED && k.odd_pvl && k.at == k.vl - 1 && !k.upper),
            (got & INEXACT) != 0);
}

std::vector<Case> cases() {
  std::vector<Case> v;
  for (uint32_t opc : {0xCCu, 0xE2u})
    for (Form f : {WHOLE, PACKED, UPPER, LOWER})
      for (int vl : {1, 8, 9, 13, 64, 65, 255, 256})
        for (int at : std::set<int>{-1, 0, vl - 2, vl - 1}) {  // each place once
          for (bool upper : {true, false}) {
            if (f == WHOLE && !upper) continue;
            for (bool odd : {false, true}) {
              if (odd && f != PACKED) continue;
              v.push_back({opc, f, vl, at, upper, odd});
            }
          }
        }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Forms, VfamilyRuns, testing::ValuesIn(cases()), name_of);

}  // namespace
