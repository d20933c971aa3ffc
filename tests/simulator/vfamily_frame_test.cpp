// The rules the mask-forming, logical/shift, integer, floating-point and
// iteration handlers share: vector length, packed-form checks and lanes,
// masks, register numbers, exception words; and short programs through the
// instruction cycle.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "vector_test_support.h"

namespace {
using namespace vtest;
constexpr uint64_t LO32 = 0xFFFFFFFFULL;
constexpr uint64_t OLD = 0xDEADBEEFCAFEF00DULL;  // destination contents before the instruction

const int ALL_OPCODES[] = {
#define ZR_LIST(op) op,
    ZR_VFMK_OPCODES(ZR_LIST) ZR_VALU_OPCODES(ZR_LIST) ZR_VFIX_OPCODES(ZR_LIST) ZR_VFLT_OPCODES(ZR_LIST)
        ZR_VITER_OPCODES(ZR_LIST)
#undef ZR_LIST
};

// Operands every member accepts: two moderate singles per element in VR1,
// VR2 and VR4 (also plain integers), the old destination in VR3.
void setup(VecCore& c, uint64_t vl) {
  std::mt19937_64 rng(vl);
  auto single = [&]() -> uint64_t { return ((rng() & 1) << 31) | ((120 + rng() % 16) << 23) | (rng() & 0x7FFFFF); };
  for (int r : {1, 2, 4})
    for (int i = 0; i < 256; ++i) c.u.VR[r][i] = (single() << 32) | single();
  for (int i = 0; i < 256; ++i) c.u.VR[3][i] = OLD + static_cast<uint64_t>(i);
  c.u.SR[1] = 0x3F8000003F800000ULL;
  c.u.VL = vl;
  c.u.PVL32 = 2 * vl;
  c.u.PSW = 3 << 12;
}

bool same_registers(const user_reg_pre_t& a, const user_reg_pre_t& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(VectorFamilyFrame, LengthZeroAndAbove256InEveryMember) {
  for (int opc : ALL_OPCODES) {
    for (uint32_t xb : {0u, CX | CX2}) {
      SCOPED_TRACE(testing::Message() << std::hex << "opcode " << opc << " x " << xb);
      for (uint64_t vl : {0u, 257u}) {
        VecCore c;
        setup(c, vl);
        c.set_mask(2, {1, 2, 3});
        const auto before = std::make_unique<user_reg_pre_t>(c.u);
        const exe_except_t e = c.exec(vword(opc, xb | 2, REG | 1, 0, 3, 1, 2, 4));
        if (opc == 0xF9) {  // VEST works on all 256 elements whatever VL holds
          EXPECT_EQ(e, MARK);
          EXPECT_FALSE(same_registers(*before, c.u));
          continue;
        }
        EXPECT_EQ(e, vl == 0 ? MARK : MARK | ILLEGAL_DATA) << "VL " << vl;
        EXPECT_TRUE(same_registers(*before, c.u)) << "VL " << vl;
      }
      VecCore c;
      setup(c, 256);
      const exe_except_t refused = opc == 0xB6 && xb ? ILLEGAL_INST : 0;  // VFMF has no packed form
      EXPECT_EQ(c.exec(vword(opc, xb, REG | 1, 0, 3, 1, 2, 4)) & (ILLEGAL_DATA | ILLEGAL_INST | MARK), MARK | refused);
    }
  }
}

// The packed-form rules, one row per lane-capable member of the families.
struct PackedMember {
  const char* name;
  uint32_t opc, xb;      // x byte without the lane bits and the mask
  exe_except_t odd_mask; // the word for an odd mask number
  bool pvl_limit;        // PVL32 above 512 refused
};
const PackedMember PACKED_MEMBERS[] = {
    {"VBRD", 0x8C, 0, ILLEGAL_INST, true},         {"VAND", 0xC4, 0, ILLEGAL_INST, true},
    {"VEQV", 0xC7, 0, ILLEGAL_INST, true},         {"VLDZ", 0xE7, 0, ILLEGAL_INST, true},
    {"VPCNT", 0xAC, 0, ILLEGAL_INST, true},        {"VBRV", 0xF7, 0, ILLEGAL_INST, true},
    {"VSEQ", 0x99, 0, ILLEGAL_INST, true},         {"VSLL", 0xE5, 0, ILLEGAL_INST, true},
    {"VSRL", 0xF5, 0, ILLEGAL_INST, true},         {"VSLA", 0xE6, 0, ILLEGAL_INST, true},
    {"VSRA", 0xF6, 0, ILLEGAL_INST, true},         {"VADD", 0xC8, 0, ILLEGAL_INST, true},
    {"VADS", 0xCA, 0, ILLEGAL_INST, true},         {"VSUB", 0xD8, 0, ILLEGAL_INST, true},
    {"VSBS", 0xDA, 0, ILLEGAL_INST, true},         {"VCMP", 0xB9, 0, ILLEGAL_INST, true},
    {"VCPS", 0xFA, 0, ILLEGAL_INST, true},         {"VCMS", 0x8A, 0, ILLEGAL_INST, true},
    {"VFAD", 0xCC, 0, MARK | ILLEGAL_INST, true},  {"VFSB", 0xDC, 0, MARK | ILLEGAL_INST, true},
    {"VFMP", 0xCD, 0, MARK | ILLEGAL_INST, true},  {"VFCM", 0xBD, 0, ILLEGAL_INST, true},
    {"VFCP", 0xFC, 0, ILLEGAL_INST, true},         {"VRCP", 0xE1, 0, ILLEGAL_INST, true},
    {"VRSQRT", 0xF1, 0, ILLEGAL_INST, true},       {"VFMAD", 0xE2, 0, ILLEGAL_INST, true},
    {"VFMSB", 0xF2, 0, ILLEGAL_INST, true},        {"VFNMAD", 0xE3, 0, ILLEGAL_INST, true},
    {"VFNMSB", 0xF3, 0, ILLEGAL_INST, true},       {"VFIX lanes", 0xE8, CS2, ILLEGAL_INST, true},
    {"VFLT lanes", 0xF8, CS2, ILLEGAL_INST, true}, {"VCVH", 0xAE, 0, ILLEGAL_INST, true},
    {"VCVS from half", 0x9F, CS, ILLEGAL_INST, false},
};

constexpr uint32_t PACKED = CX | CX2;
uint64_t packed_word(const PackedMember& p, uint32_t m) { return vword(p.opc, p.xb | PACKED | m, REG | 1, 0, 3, 1, 2, 4); }

// Runs the member packed on a fresh core after `prepare`; returns the word.
template <class F>
exe_except_t run_packed(VecCore& c, const PackedMember& p, uint32_t m, uint64_t vl, F prepare) {
  setup(c, vl);
  prepare(c);
  return c.exec(packed_word(p, m));
}

TEST(VectorFamilyFrame, PackedFormRulesInEveryLaneMember) {
  const exe_except_t frame_bits = MARK | ILLEGAL_DATA | ILLEGAL_INST;
  for (const PackedMember& p : PACKED_MEMBERS) {
    SCOPED_TRACE(p.name);
    {  // odd mask number: nothing written
      VecCore c;
      setup(c, 10);
      const auto before = std::make_unique<user_reg_pre_t>(c.u);
      EXPECT_EQ(c.exec(packed_word(p, 3)), p.odd_mask);
      EXPECT_TRUE(same_registers(*before, c.u));
    }
    {  // PVL32 513
      VecCore c;
      setup(c, 10);
      c.u.PVL32 = 513;
      const auto before = std::make_unique<user_reg_pre_t>(c.u);
      const exe_except_t e = c.exec(packed_word(p, 0));
      if (p.pvl_limit) {
        EXPECT_EQ(e, MARK | ILLEGAL_DATA);
        EXPECT_TRUE(same_registers(*before, c.u));
      } else {
        EXPECT_EQ(e & frame_bits, MARK);
        EXPECT_NE(c.u.VR[3][0], before->VR[3][0]);
      }
    }
    // m = 0 with VM1 all zeros computes both lanes of every element: the
    // same as m = 2 with VM2 and VM3 all ones.
    VecCore whole;
    EXPECT_EQ(run_packed(whole, p, 0, 10, [](VecCore& c) { c.set_mask(1, {}); }) & frame_bits, MARK);
    VecCore two;
    run_packed(two, p, 2, 10, [](VecCore& c) {
      for (int m : {2, 3})
        for (uint64_t& w : c.u.VM[m]) w = ~0ULL;
    });
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(whole.u.VR[3][i], two.u.VR[3][i]) << i;
      EXPECT_NE(whole.u.VR[3][i] >> 32, (OLD + i) >> 32) << i;
      EXPECT_NE(whole.u.VR[3][i] & LO32, (OLD + i) & LO32) << i;
    }
    EXPECT_EQ(whole.u.VR[3][10], OLD + 10);
    // PVL32 = 2 VL - 1: the lower half of element VL - 1 keeps its value.
    VecCore odd;
    run_packed(odd, p, 0, 10, [](VecCore& c) { c.u.PVL32 = 19; });
    for (int i = 0; i < 9; ++i) EXPECT_EQ(odd.u.VR[3][i], whole.u.VR[3][i]) << i;
    EXPECT_EQ(odd.u.VR[3][9] >> 32, whole.u.VR[3][9] >> 32);
    EXPECT_EQ(odd.u.VR[3][9] & LO32, (OLD + 9) & LO32);
    // VM2 all zeros, VM3 all ones: the lower lanes are written although the
    // element's own mask bit is clear; the upper lanes keep their value.
    VecCore lower;
    run_packed(lower, p, 2, 10, [](VecCore& c) {
      c.set_mask(2, {});
      for (uint64_t& w : c.u.VM[3]) w = ~0ULL;
    });
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(lower.u.VR[3][i] >> 32, (OLD + i) >> 32) << i;
      EXPECT_EQ(lower.u.VR[3][i] & LO32, whole.u.VR[3][i] & LO32) << i;
    }
    EXPECT_NE(lower.u.PSW & (1ULL << 47), 0u);  // VR3's group is marked written
  }
}

TEST(VectorFamilyFrame, SingleLaneFormsClearTheOtherHalf) {
  struct Case {
    const char* name;
    uint32_t opc, xb;
  };
  const Case cases[] = {{"VAND upper", 0xC4, CX},   {"VOR lower", 0xC5, CX2},   {"VADD upper", 0xC8, CX},
                        {"VADD lower", 0xC8, CX2},  {"VFAD upper", 0xCC, CX},   {"VFAD lower", 0xCC, CX2},
                        {"VFMAD lower", 0xE2, CX2}, {"VSLA upper", 0xE6, CX},   {"VFLT lower", 0xF8, CS2 | CX2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    VecCore c;
    setup(c, 16);
    c.set_mask(2, {0, 5, 15});
    ASSERT_EQ(c.exec(vword(k.opc, k.xb | 2, REG | 1, 0, 3, 1, 2, 4)) & (MARK | ILLEGAL_INST | ILLEGAL_DATA), MARK);
    for (int i = 0; i < 16; ++i) {
      const bool selected = i == 0 || i == 5 || i == 15;
      if (!selected) {
        EXPECT_EQ(c.u.VR[3][i], OLD + i) << i;
      } else if (k.xb & CX) {
        EXPECT_EQ(c.u.VR[3][i] & LO32, 0u) << i;
      } else {
        EXPECT_EQ(c.u.VR[3][i] >> 32, 0u) << i;
      }
    }
  }
}

TEST(VectorFamilyFrame, AnExceptionInOneElementDoesNotStopTheLoop) {
  struct Case {
    const char* name;
    uint32_t opc, xb;
    uint64_t y3, z3;  // element 3's operands
    exe_except_t bit;
  };
  const Case cases[] = {
      {"VADX overflow", 0x8B, 0, 0x7FFFFFFFFFFFFFFFULL, 1, FIX_OVERFLOW},
      {"VADS overflow", 0xCA, 0, 0x7FFFFFFF, 1, FIX_OVERFLOW},
      {"VSLA overflow", 0xE6, 0, 4, 0x40000000, FIX_OVERFLOW},
      {"VDIV by zero", 0xE9, 0, 7, 0, DIVIDE},
      {"VDVX by zero", 0xFB, 0, 7, 0, DIVIDE},
      {"VFDV by zero", 0xDD, 0, dbl(1.0), 0, DIVIDE},
      {"VFMP overflow", 0xCD, 0, dbl(1e300), dbl(1e300), FP_OVERFLOW | INEXACT},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    VecCore c;
    c.u.VL = 10;
    c.u.PSW = 3 << 12;
    const bool flt = k.opc == 0xDD || k.opc == 0xCD;
    for (int i = 0; i < 10; ++i) {
      c.u.VR[1][i] = flt ? dbl(2.0 * (i + 1)) : 6u * (i + 1);
      c.u.VR[2][i] = flt ? dbl(2.0) : 2;
      c.u.VR[3][i] = OLD;
    }
    c.u.VR[1][3] = k.y3;
    c.u.VR[2][3] = k.z3;
    EXPECT_EQ(c.exec(vword(k.opc, k.xb, 0, 0, 3, 1, 2)), MARK | k.bit);
    for (int i = 4; i < 10; ++i) EXPECT_NE(c.u.VR[3][i], OLD) << i;
    if (k.opc == 0xE9 || k.opc == 0xFB) {
      EXPECT_EQ(c.u.VR[3][3], 0u);
    }
    if (k.opc == 0xE9) {
      EXPECT_EQ(c.u.VR[3][9], 30u);  // 60 / 2 after the failing element
    }
  }
}

TEST(VectorFamilyFrame, OperandCombinationsThatAreRefused) {
  struct Case {
    const char* name;
    uint64_t word;
    std::vector<int> mask2;  // elements selected by VM2
    exe_except_t want;
    int first_changed;       // -1: nothing written
    bool marked = false;     // elements before the refusal reached the store: PSW marks VR3
  };
  const Case cases[] = {
      {"VDIV Sy twice", vword(0xE9, CS | CS2 | 2, REG | 1, 0, 3, 1, 2), {4}, ILLEGAL_INST, -1, true},
      {"VDVS Sy twice, nothing selected", vword(0xEB, CS | CS2 | 2, REG | 1, 0, 3, 1, 2), {}, MARK, -1, true},
      {"VFDV Sy twice", vword(0xDD, CS | CS2 | 2, REG | 1, 0, 3, 1, 2), {2}, MARK | ILLEGAL_INST, -1, true},
      {"VFMAD Sy twice", vword(0xE2, CS | CS2, REG | 1, 0, 3, 1, 2, 4), {}, MARK | ILLEGAL_INST, -1},
      {"VFIX lanes without a lane", vword(0xE8, CS2, 0, 0, 3, 1, 2), {}, ILLEGAL_INST, -1},
      {"VFLT lanes without a lane", vword(0xF8, CS2, 0, 0, 3, 1, 2), {}, ILLEGAL_INST, -1},
      {"VFMF both lane bits", vword(0xB6, CX | CX2, 0, 0, 3, 1, 2), {}, MARK | ILLEGAL_INST, -1},
      {"VEST lanes, odd mask", vword(0xF9, CX | 1, 0, 0, 3, 1, 2), {}, MARK | ILLEGAL_INST, -1},
      {"VEST elements, odd mask", vword(0xF9, 1, 0, 0, 3, 1, 2), {}, MARK, 0},
      {"VCVS from half, odd mask", vword(0x9F, CS | 3, 0, 0, 3, 1, 2), {}, ILLEGAL_INST, -1},
      {"VCVH, odd mask, whole form", vword(0xAE, 3, 0, 0, 3, 1, 2), {}, ILLEGAL_INST, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    VecCore c;
    setup(c, 8);
    c.set_mask(2, k.mask2);
    c.u.VM[3][0] = c.u.VM[1][0] = ~0ULL;
    const auto before = std::make_unique<user_reg_pre_t>(c.u);
    EXPECT_EQ(c.exec(k.word), k.want);
    if (k.marked) before->PSW |= 1ULL << 47;
    if (k.first_changed < 0) {
      EXPECT_TRUE(same_registers(*before, c.u));
    } else {
      EXPECT_NE(c.u.VR[3][k.first_changed], before->VR[3][k.first_changed]);
    }
  }
  {  // VCVH with PVL32 600 fails in the whole form as well
    VecCore c;
    setup(c, 8);
    c.u.PVL32 = 600;
    EXPECT_EQ(c.exec(vword(0xAE, 0, 0, 0, 3, 1, 2)), MARK | ILLEGAL_DATA);
  }
}

TEST(VectorFamilyFrame, DividesTakeTheRemainderFromBitZero) {
  VecCore c;
  c.u.VL = 3;
  for (int i = 0; i < 3; ++i) {
    c.u.VR[1][i] = 17 + static_cast<uint64_t>(i);
    c.u.VR[2][i] = 5;
  }
  ASSERT_EQ(c.exec(vword(0xE9, 0, 0, 0, 3, 1, 2, 1)), MARK);
  EXPECT_EQ(c.u.VR[3][0], 2u);
  EXPECT_EQ(c.u.VR[3][2], 4u);
  c.u.VR[1][0] = static_cast<uint64_t>(-17);
  ASSERT_EQ(c.exec(vword(0xFB, 0, 0, 0, 3, 1, 2, 1)), MARK);
  EXPECT_EQ(c.u.VR[3][0], static_cast<uint64_t>(-2));
}

TEST(VectorFamilyFrame, MaskFormingTargetComesFromTheRawField) {
  VecCore c;
  c.u.VL = 8;
  c.u.VIXR = 5;
  for (int i = 0; i < 8; ++i) c.u.VR[5][i] = i % 2 ? static_cast<uint64_t>(-1) : 1;  // source through VIXR
  for (int m : {5, 6, 15})
    for (uint64_t& w : c.u.VM[m]) w = ~0ULL;
  // vx byte 255: target VM15 (bits 27-24), condition 2 (less than zero).
  ASSERT_EQ(c.exec(vword(0xB4, 0, 0, 0, 255, 2, 255)), MARK);
  EXPECT_EQ(c.u.VM[15][0], 0x5500000000000000ULL);
  for (int w = 1; w < 4; ++w) EXPECT_EQ(c.u.VM[15][w], 0u);
  EXPECT_EQ(c.u.VM[5][0], ~0ULL);
  // vx byte 0x26: target VM6 (low four bits); selected by VM15.
  ASSERT_EQ(c.exec(vword(0xB4, 15, 0, 0, 0x26, 0x21, 5)), MARK);  // condition 1: greater than zero
  EXPECT_EQ(c.u.VM[6][0], 0u);
  // Target VM0 is never written.
  const uint64_t vm0 = c.u.VM[0][0];
  ASSERT_EQ(c.exec(vword(0xB4, 0, 0, 0, 0x10, 0, 5)), MARK);
  EXPECT_EQ(c.u.VM[0][0], vm0);
}

TEST(VectorFamilyFrame, ElementShiftIgnoresTheVectorLength) {
  for (uint64_t vl : {0u, 5u, 300u}) {
    SCOPED_TRACE(vl);
    VecCore c;
    c.u.VL = vl;
    for (int i = 0; i < 256; ++i) {
      c.u.VR[1][i] = 100 + static_cast<uint64_t>(i);
      c.u.VR[2][i] = 1000 + static_cast<uint64_t>(i);
    }
    ASSERT_EQ(c.exec(vword(0xF9, 0, 0, 0, 3, 1, 2)), MARK);
    for (int i = 0; i < 255; ++i) ASSERT_EQ(c.u.VR[3][i], 101u + i);
    EXPECT_EQ(c.u.VR[3][255], 1000u);
  }
}

TEST(VectorFamilyFrame, IterationReadsSourcesBeforeWritingAliasedRegisters) {
  // VFIA into its own y register: element i adds the old y[i] to the new
  // element i - 1.
  VecCore c;
  c.u.VL = 5;
  c.u.PSW = 3 << 12;
  c.u.SR[1] = dbl(0.5);
  for (int i = 0; i < 5; ++i) c.u.VR[1][i] = dbl(i + 1.0);
  ASSERT_EQ(c.exec(vword(0xCE, 0, REG | 1, 0, 1, 1, 2)), MARK);
  const double want[] = {1.5, 3.5, 6.5, 10.5, 15.5};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(c.u.VR[1][i], dbl(want[i])) << i;
  // VFIMA into its z register: p * z[i] + y[i] with z[i] read first.
  for (int i = 0; i < 5; ++i) {
    c.u.VR[2][i] = dbl(2.0);
    c.u.VR[4][i] = dbl(1.0);
  }
  c.u.SR[1] = dbl(1.0);
  ASSERT_EQ(c.exec(vword(0xEF, 0, REG | 1, 0, 2, 4, 2)), MARK);
  const double want2[] = {3.0, 7.0, 15.0, 31.0, 63.0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(c.u.VR[2][i], dbl(want2[i])) << i;
  // Masks play no part: VM0 all zeros still writes every element.
  for (uint64_t& w : c.u.VM[0]) w = 0;
  ASSERT_EQ(c.exec(vword(0xCE, 7, REG | 1, 0, 3, 4, 2)), MARK);
  EXPECT_EQ(c.u.VR[3][4], dbl(6.0));
}

TEST(VectorFamilyFrame, RegisterNumbersFromVixrStayInsideTheRegisterFile) {
  struct Case {
    const char* name;
    uint64_t word;
  };
  const Case cases[] = {{"VAND", vword(0xC4, 0, 0, 0, 255, 1, 2)},
                        {"VADD", vword(0xC8, 0, 0, 0, 255, 1, 2)},
                        {"VFAD", vword(0xCC, 0, 0, 0, 255, 1, 2)},
                        {"VFIA", vword(0xCE, 0, 0, 0, 255, 1, 2)},
                        {"VEST", vword(0xF9, 0, 0, 0, 255, 1, 2)}};
  for (const Case& k : cases) {
    for (uint64_t vixr : {5ULL, 69ULL, 0xFFFFFFFFFFFFFFC5ULL}) {
      SCOPED_TRACE(testing::Message() << k.name << " VIXR " << vixr);
      VecCore c;
      setup(c, 256);
      c.u.VIXR = vixr;
      const auto before = std::make_unique<user_reg_pre_t>(c.u);
      ASSERT_EQ(c.exec(k.word) & (MARK | ILLEGAL_DATA | ILLEGAL_INST), MARK);
      EXPECT_NE(std::memcmp(c.u.VR[5], before->VR[5], sizeof c.u.VR[5]), 0);
      std::memcpy(before->VR[5], c.u.VR[5], sizeof c.u.VR[5]);
      before->PSW = c.u.PSW;
      EXPECT_TRUE(same_registers(*before, c.u));
    }
  }
  // A source through VIXR 69 reads VR5.
  VecCore c;
  c.u.VL = 4;
  c.u.VIXR = 69;
  for (int i = 0; i < 4; ++i) c.u.VR[5][i] = 0x10 + static_cast<uint64_t>(i);
  ASSERT_EQ(c.exec(vword(0xE7, 0, 0, 0, 3, 1, 255)), MARK);  // VLDZ of VR5
  EXPECT_EQ(c.u.VR[3][0], 59u);
}

// ---------------------------------------------------------------------------
// Programs through the instruction cycle.

TEST(VectorFamilyProgram, IterationAddsOneToEachElement) {
  VecCore c;
  c.u.VL = 4;
  c.u.PSW = 3 << 12;
  c.u.SR[1] = dbl(1.0);
  for (int i = 0; i < 4; ++i) c.u.VR[2][i] = dbl(1.0);
  EXPECT_EQ(c.run({vword(0xCE, 0, REG | 1, 0, 3, 2, 0)}), MONC);  // VFIA VR3 = Sy + VR2 ...
  const double want[] = {2.0, 3.0, 4.0, 5.0};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c.u.VR[3][i], dbl(want[i])) << i;
  EXPECT_EQ(c.u.VR[3][4], 0u);
}

TEST(VectorFamilyProgram, AddOverflowSetsTheFixedPointBit) {
  VecCore c;
  c.u.VL = 4;
  c.u.PSW = 1ULL << 8;  // fixed-point overflow enabled: the run stops on it
  for (int i = 0; i < 4; ++i) {
    c.u.VR[1][i] = 0x7FFFFFF0;
    c.u.VR[2][i] = static_cast<uint64_t>(i) * 8;
  }
  const exe_except_t e = c.run({vword(0xCA, 0, 0, 0, 3, 1, 2)});  // VADS
  EXPECT_NE(e & FIX_OVERFLOW, 0u);
  EXPECT_EQ(e & VECTOR_MARK, 0u);  // the cycle removes the marker
  EXPECT_NE(c.core.exs_page->EXS & FIX_OVERFLOW, 0u);
  EXPECT_EQ(c.u.VR[3][1], 0x7FFFFFF8u);
  EXPECT_EQ(c.u.VR[3][2], 0xFFFFFFFF80000000ULL);  // wrapped, sign-extended
  EXPECT_EQ(c.u.VR[3][3], 0xFFFFFFFF80000008ULL);
  EXPECT_NE(c.u.PSW & (1ULL << 2), 0u);  // the PSW flag of bit 52
  // Not enabled: the flag is kept and the program runs on to its end.
  c.u.PSW = 0;
  EXPECT_EQ(c.run({vword(0xCA, 0, 0, 0, 3, 1, 2)}), MONC);
  EXPECT_NE(c.u.PSW & (1ULL << 2), 0u);
}

}  // namespace
