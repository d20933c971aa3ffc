// Vector moves, element and mask transfers, mask operations, merges,
// shuffles, compress and expand.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "vector_test_support.h"

namespace {
using namespace vtest;

// The tests load recognisable values into registers, run one instruction through exec, and compare
// the destination element by element, together with the exception word and often the register
// marks. Old destination contents and source contents come from different generators, so an
// element that was kept can be told from one that was written or taken from the wrong place. Many
// cases set VL smaller than the register, either to show that elements beyond it survive or to
// show that the instruction ignores VL. Registers persist between exec calls in one test, so fills
// are repeated where a clean start is needed.
uint64_t pattern(int i) { return 0x1000000000000000ULL | (static_cast<uint64_t>(i) << 8) | 0x5A; }
uint64_t pattern_z(int i) { return 0x2000000000000000ULL + static_cast<uint64_t>(i); }

TEST(Vmv, WrapsAroundAndTestsTheSourceMaskBit) {
  VecCore c;
  c.u.VL = 10;
  // The move starts at source element 250 and wraps at 256, so destinations 0 to 9 take sources
  // 250 to 255 and then 0 to 3.
  c.u.SR[4] = 250;
  c.fill(2, pattern);
  c.fill(7, pattern_z);
  // Source 252 is masked off although destination bit 2 is set.
  c.set_mask(1, {250, 251, 253, 254, 255, 0, 1, 2, 3});
  EXPECT_EQ(c.exec(vword(0x9C, 1, REG | 4, 0, 2, 0, 7)), MARK);
  EXPECT_EQ(c.inst.y_opr, 250u);
  for (int i = 0; i < 10; ++i) {
    const int from = (250 + i) % 256;
    // Destination 2 pairs with source 252. It keeps its old value because the mask is looked up by
    // source index, not by destination index.
    EXPECT_EQ(c.vr(2)[i], from == 252 ? pattern(i) : pattern_z(from)) << i;
  }
  for (int i = 10; i < 256; ++i) ASSERT_EQ(c.vr(2)[i], pattern(i)) << i;
  EXPECT_EQ(c.marks(), mark_of(2));
}

TEST(Vmv, RotatesInPlace) {
  VecCore c;
  c.u.VL = 256;
  c.fill(3, pattern);
  // Source and destination are the same register. Element 255 needs the original element 0, which
  // a plain ascending copy would already have overwritten.
  EXPECT_EQ(c.exec(vword(0x9C, 0, 1, 0, 3, 0, 3)), MARK);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(c.vr(3)[i], pattern((i + 1) % 256)) << i;
}

TEST(Vmv, ImmediateIsUnsignedAndOnlyTheLow32BitsOfSyCount) {
  VecCore c;
  c.u.VL = 2;
  c.fill(7, pattern_z);
  // As a signed 7-bit number 0x7F would be -1 and select element 255 after wrapping; element 127
  // shows that it is read as unsigned.
  EXPECT_EQ(c.exec(vword(0x9C, 0, 0x7F, 0, 1, 0, 7)), MARK);
  EXPECT_EQ(c.vr(1)[0], pattern_z(127));
  c.u.SR[9] = 0x0000000300000005ULL;  // high word ignored
  EXPECT_EQ(c.exec(vword(0x9C, 0, REG | 9, 0, 1, 0, 7)), MARK);
  EXPECT_EQ(c.vr(1)[0], pattern_z(5));
  EXPECT_EQ(c.vr(1)[1], pattern_z(6));
}

TEST(LvsLsv, SingleElementTransfers) {
  VecCore c;
  c.u.VL = 1;
  c.fill(6, pattern);
  // The index wraps at 256, so 0x105 selects element 5. VL is 1 throughout, which shows that
  // single-element transfers are not limited by it.
  c.u.SR[1] = 0x105;  // element 5
  EXPECT_EQ(c.exec(vword(0x9E, 3, REG | 1, 0, 6, 0, 0)), MARK);
  EXPECT_EQ(c.u.SR[3], pattern(5));
  EXPECT_EQ(c.exec(vword(0x9E, 3, 0x7F, 0, 6, 0, 0)), MARK);  // unsigned immediate
  EXPECT_EQ(c.u.SR[3], pattern(127));
  // Reading an element into a scalar register leaves the vector register unmarked, in contrast to
  // the write below.
  EXPECT_EQ(c.marks(), 0u);

  c.u.SR[2] = 0xFEEDFACE;
  EXPECT_EQ(c.exec(vword(0x8E, 0, 0x7F, REG | 2, 6, 0, 0)), MARK);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(c.vr(6)[i], i == 127 ? 0xFEEDFACEULL : pattern(i)) << i;
  EXPECT_EQ(c.marks(), mark_of(6));
  EXPECT_EQ(c.exec(vword(0x8E, 0, 3, 0x41, 6, 0, 0)), MARK);  // Sz: the mask immediate (1 leading zero)
  EXPECT_EQ(c.vr(6)[3], 0x7FFFFFFFFFFFFFFFULL);
}

TEST(LvmSvm, WordPositionsAndBitOrder) {
  VecCore c;
  c.u.VL = 1;
  c.set_mask(5, {0, 70, 200});
  // The word number wraps at 4, so 6 means word 2, which holds elements 128 to 191. The most
  // significant bit belongs to the lowest element: the loaded value sets exactly elements 128 and
  // 191. Elements 0, 70 and 200 lie in the other three words and must survive.
  c.u.SR[1] = 6;  // word 2
  c.u.SR[2] = 0x8000000000000001ULL;
  EXPECT_EQ(c.exec(vword(0xB7, 0, REG | 1, REG | 2, 5, 0, 0)), MARK);
  EXPECT_EQ(c.u.VM[5][2], 0x8000000000000001ULL);
  EXPECT_TRUE(c.core.get_vmr(5, 128));
  EXPECT_TRUE(c.core.get_vmr(5, 191));
  EXPECT_TRUE(c.core.get_vmr(5, 0) && c.core.get_vmr(5, 70) && c.core.get_vmr(5, 200));

  EXPECT_EQ(c.exec(vword(0xA7, 9, REG | 1, 0, 0, 0, 5)), MARK);  // SVM word 2 of VM5
  EXPECT_EQ(c.u.SR[9], 0x8000000000000001ULL);
  EXPECT_EQ(c.exec(vword(0xA7, 9, 3, 0, 0, 0, 0)), MARK);  // SVM of VM0 reads its contents
  EXPECT_EQ(c.u.SR[9], ~0ULL);

  const std::array<uint64_t, 4> vm0{c.u.VM[0][0], c.u.VM[0][1], c.u.VM[0][2], c.u.VM[0][3]};
  c.u.SR[2] = 0;
  EXPECT_EQ(c.exec(vword(0xB7, 0, 0, REG | 2, 0, 0, 0)), MARK);  // LVM to mask 0 changes nothing
  EXPECT_EQ((std::array<uint64_t, 4>{c.u.VM[0][0], c.u.VM[0][1], c.u.VM[0][2], c.u.VM[0][3]}), vm0);
}

TEST(LvmSvm, MaskNumberIsTheRawFieldWithoutVixr) {
  VecCore c;
  c.u.VL = 1;
  c.u.VIXR = 3;
  c.set_mask(3, {});
  c.set_mask(15, {});
  c.u.SR[2] = ~0ULL;
  // The register field arrives as 0x3F and its low four bits give mask 15. VM3 is cleared and
  // checked because that is where an index taken from VIXR would show.
  EXPECT_EQ(c.exec(vword(0xB7, 0, 1, REG | 2, 0xFF, 0, 0)), MARK);
  EXPECT_EQ(c.inst.vx, 0x3Fu);
  EXPECT_EQ(c.u.VM[15][1], ~0ULL);
  EXPECT_EQ(c.u.VM[3][1], 0u);
}

TEST(MaskLogic, AllBitsWhateverVl) {
  struct Case {
    int op;
    uint64_t (*f)(uint64_t, uint64_t);
  };
  const Case cases[] = {
      {0x84, [](uint64_t a, uint64_t b) { return a & b; }},  {0x85, [](uint64_t a, uint64_t b) { return a | b; }},
      {0x86, [](uint64_t a, uint64_t b) { return a ^ b; }},  {0x87, [](uint64_t a, uint64_t b) { return ~(a ^ b); }},
      {0x94, [](uint64_t a, uint64_t b) { return ~a & b; }}, {0x95, [](uint64_t a, uint64_t) { return ~a; }},
  };
  const uint64_t Y[4] = {0xF0F0F0F0F0F0F0F0ULL, 0x0123456789ABCDEFULL, 0, ~0ULL};
  const uint64_t Z[4] = {0xFF00FF00FF00FF00ULL, 0xFEDCBA9876543210ULL, ~0ULL, 0x8000000000000001ULL};
  for (const Case& k : cases) {
    // Expected values are computed from the constants Y and Z, since an aliased source register no
    // longer holds its input after exec. VL is 1, yet all four words must change. For example, the
    // first word of operation 0x94 is ~0xF0F0... & 0xFF00..., which gives 0x0F00 repeated.
    for (int alias = 0; alias < 3; ++alias) {  // VMx apart, VMx = VMy, VMx = VMz
      SCOPED_TRACE(testing::Message() << std::hex << k.op << " alias " << alias);
      VecCore c;
      c.u.VL = 1;
      const int vmy = 4, vmz = 5, vmx = alias == 0 ? 6 : alias == 1 ? vmy : vmz;
      for (int w = 0; w < 4; ++w) {
        c.u.VM[vmy][w] = Y[w];
        c.u.VM[vmz][w] = Z[w];
      }
      EXPECT_EQ(c.exec(vword(k.op, 0, 0, 0, vmx, vmy, vmz)), MARK);
      for (int w = 0; w < 4; ++w) EXPECT_EQ(c.u.VM[vmx][w], k.f(Y[w], Z[w])) << w;
      EXPECT_EQ(c.u.PSW, 0u);
    }
  }
}

TEST(MaskLogic, MaskZeroIsNeverWritten) {
  VecCore c;
  c.u.VL = 5;
  c.set_mask(4, {});
  // The AND of the cleared VM4 with itself is 0, so VM0 would lose all its ones if the result were
  // written.
  EXPECT_EQ(c.exec(vword(0x84, 0, 0, 0, 0, 4, 4)), MARK);
  for (uint64_t w : c.u.VM[0]) EXPECT_EQ(w, ~0ULL);
}

TEST(MaskCounts, OverElementsBelowVl) {
  struct Case {
    const char* name;
    int op;
    uint64_t vl;
    std::vector<int> set;
    uint64_t expect;
  };
  // LZVM gives the index of the first set element, or VL if there is none below it. TOVM gives the
  // index of the last set element below VL plus one, or 0: with VL 77, element 77 is already
  // outside, so element 3 yields 4. PCVM with VL 100 counts 0, 63, 64 and 99.
  const Case cases[] = {
      {"LZVM first set beyond VL", 0xA5, 8, {10}, 8},
      {"LZVM", 0xA5, 256, {10, 40}, 10},
      {"LZVM first element", 0xA5, 3, {0}, 0},
      {"PCVM all clear", 0xA4, 256, {}, 0},
      {"PCVM counts below VL only", 0xA4, 100, {0, 63, 64, 99, 100, 255}, 4},
      {"TOVM all clear", 0xA6, 256, {}, 0},
      {"TOVM", 0xA6, 256, {3, 77, 255}, 256},
      {"TOVM below VL", 0xA6, 77, {3, 77, 255}, 4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    VecCore c;
    c.u.VL = k.vl;
    // The nonzero start value makes sure that a result of 0 was really written.
    c.u.SR[5] = 0xDEAD;
    c.set_mask(9, k.set);
    EXPECT_EQ(c.exec(vword(k.op, 5, 0, 0, 0, 9, 0)), MARK);
    EXPECT_EQ(c.u.SR[5], k.expect);
  }
}

TEST(Vmrg, UnpackedMergeAndBroadcast) {
  VecCore c;
  c.u.VL = 6;
  c.fill(1, pattern);
  c.fill(2, [](int i) { return 0xB000000000000000ULL + static_cast<uint64_t>(i); });
  c.fill(3, pattern_z);
  c.set_mask(2, {1, 4});
  // A set mask bit takes the element from vz, a clear one from vy. With CS the vy side is replaced
  // by a scalar, so only the elements with clear bits see it.
  EXPECT_EQ(c.exec(vword(0xD6, 2, 0, 0, 1, 2, 3)), MARK);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(c.vr(1)[i], (i == 1 || i == 4) ? pattern_z(i) : 0xB000000000000000ULL + static_cast<uint64_t>(i));
  EXPECT_EQ(c.vr(1)[6], pattern(6));

  c.u.SR[7] = 0x1111111122223333ULL;
  EXPECT_EQ(c.exec(vword(0xD6, CS | 2, REG | 7, YCP, 1, 2, 3)), MARK);  // ycp: lower half in both
  EXPECT_EQ(c.vr(1)[0], 0x2222333322223333ULL);
  EXPECT_EQ(c.vr(1)[1], pattern_z(1));
  EXPECT_EQ(c.exec(vword(0xD6, CS | 2, REG | 7, 0, 1, 2, 3)), MARK);
  EXPECT_EQ(c.vr(1)[0], 0x1111111122223333ULL);
}

TEST(Vmrg, PackedLanesByCxAlone) {
  const uint64_t Y = 0xAAAAAAAABBBBBBBBULL, Z = 0xCCCCCCCCDDDDDDDDULL, OLD = 0x1234567876543210ULL;
  struct Case {
    const char* name;
    uint32_t xb;
    std::vector<int> upper, lower;  // set elements of VM m and VM m + 1
    uint64_t vl, pvl32;
    exe_except_t word;
    std::vector<uint64_t> expect;  // elements 0 .. 3 of VR1
  };
  // The upper lane follows VM m and the lower lane VM m + 1. With VM2 = {0, 2} and VM3 = {1, 2},
  // element 0 is upper from vz and lower from vy, element 1 the reverse, and element 2 entirely
  // from vz. With PVL32 = 5 the lower lane of element 2 lies past the end and keeps 0x76543210.
  const Case cases[] = {
      {"odd mask", CX | 1, {0, 1, 2}, {0, 1, 2}, 3, 6, ILLEGAL_INST, {OLD, OLD, OLD, OLD}},
      {"PVL32 above 512", CX | 2, {0}, {0}, 3, 513, ILLEGAL_DATA | MARK, {OLD, OLD, OLD, OLD}},
      {"m 0: both lanes from vz", CX, {}, {}, 3, 6, MARK, {Z, Z, Z, OLD}},
      {"cx2 set too", CX | CX2, {}, {}, 3, 6, MARK, {Z, Z, Z, OLD}},
      {"lanes under VM2 and VM3", CX | 2, {0, 2}, {1, 2}, 3, 6, MARK,
       {0xCCCCCCCCBBBBBBBBULL, 0xAAAAAAAADDDDDDDDULL, Z, OLD}},
      {"odd PVL32 keeps the last lower lane", CX | 2, {0, 1, 2}, {0, 1, 2}, 3, 5, MARK,
       {Z, Z, 0xCCCCCCCC76543210ULL, OLD}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    VecCore c;
    c.u.VL = k.vl;
    c.u.PVL32 = k.pvl32;
    c.fill(1, [](int) { return 0x1234567876543210ULL; });
    c.fill(2, [](int) { return 0xAAAAAAAABBBBBBBBULL; });
    c.fill(3, [](int) { return 0xCCCCCCCCDDDDDDDDULL; });
    const int m = k.xb & 0xF;
    if (m) {
      c.set_mask(m, k.upper);
      // The masks run from VM0 to VM15, so mask 15 has no partner to set.
      if (m < 15) c.set_mask(m + 1, k.lower);
    } else {
      c.set_mask(1, {});  // must not be read
    }
    EXPECT_EQ(c.exec(vword(0xD6, k.xb, 0, 0, 1, 2, 3)), k.word);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.vr(1)[i], k.expect[i]) << i;
    // The PVL32 error returns MARK in its word but must still leave the destination unmarked, so
    // only a plain MARK counts as a completed write.
    EXPECT_EQ(c.marks(), k.word == MARK ? mark_of(1) : 0u);
  }
  (void)Y;
}

TEST(Vshf, LaneSelection) {
  VecCore c;
  c.u.VL = 3;
  c.fill(2, [](int i) { return 0xA0000000B0000000ULL + static_cast<uint64_t>(i); });
  c.fill(3, [](int i) { return 0xC0000000D0000000ULL + static_cast<uint64_t>(i); });
  struct Case {
    uint32_t sy;
    uint64_t expect0;
  };
  // The upper two of the four control bits choose the upper result lane and the lower two the
  // lower lane: 0 is vy upper, 1 vy lower, 2 vz upper, 3 vz lower. Thus 0b0111 combines vy lower
  // (B) with vz lower (D).
  for (const Case& k : {Case{0b0111, 0xB0000000D0000000ULL}, Case{0b1000, 0xC0000000A0000000ULL},
                        Case{0b1101, 0xD0000000B0000000ULL}, Case{0b0010, 0xA0000000C0000000ULL}}) {
    EXPECT_EQ(c.exec(vword(0xBC, 0, k.sy, 0, 1, 2, 3)), MARK);
    EXPECT_EQ(c.vr(1)[0], k.expect0) << k.sy;
  }
  c.set_mask(0, {});  // the mask is not used: VM0 cleared by hand here
  EXPECT_EQ(c.exec(vword(0xBC, 0, 0b0111, 0, 1, 2, 3)), MARK);
  // The previous run left 0xA0000002C0000002 here, so a shuffle that obeyed the cleared VM0 would
  // be noticed.
  EXPECT_EQ(c.vr(1)[2], 0xB0000002D0000002ULL);
}

TEST(VcpVex, CompressAndExpand) {
  VecCore c;
  c.u.VL = 8;
  c.set_mask(3, {2, 5, 9});  // 9 lies beyond VL
  c.fill(1, pattern);
  c.fill(4, pattern_z);
  // Compress packs the selected source elements 2 and 5 into destinations 0 and 1 and does not pad
  // the rest. Bit 9 is beyond VL, so it must not put a third value into element 2.
  EXPECT_EQ(c.exec(vword(0x8D, 3, 0, 0, 1, 0, 4)), MARK);
  EXPECT_EQ(c.vr(1)[0], pattern_z(2));
  EXPECT_EQ(c.vr(1)[1], pattern_z(5));
  for (int i = 2; i < 256; ++i) ASSERT_EQ(c.vr(1)[i], pattern(i)) << i;
  EXPECT_EQ(c.marks(), mark_of(1));

  c.fill(1, pattern);
  // Expand goes the other way: consecutive source elements 0 and 1 are handed out to the set
  // positions 2 and 5, and positions with a clear bit keep their old contents.
  EXPECT_EQ(c.exec(vword(0x9D, 3, 0, 0, 1, 0, 4)), MARK);
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(c.vr(1)[i], i == 2 ? pattern_z(0) : i == 5 ? pattern_z(1) : pattern(i)) << i;

  // In place.
  c.fill(4, pattern_z);
  EXPECT_EQ(c.exec(vword(0x8D, 3, 0, 0, 4, 0, 4)), MARK);
  EXPECT_EQ(c.vr(4)[0], pattern_z(2));
  EXPECT_EQ(c.vr(4)[1], pattern_z(5));
  EXPECT_EQ(c.vr(4)[2], pattern_z(2));
  // The refill is needed because the compress above changed elements 0 and 1, which are exactly
  // the ones the expand reads.
  c.fill(4, pattern_z);
  EXPECT_EQ(c.exec(vword(0x9D, 3, 0, 0, 4, 0, 4)), MARK);
  EXPECT_EQ(c.vr(4)[2], pattern_z(0));
  EXPECT_EQ(c.vr(4)[5], pattern_z(1));
  EXPECT_EQ(c.vr(4)[3], pattern_z(3));
}

}  // namespace
