// RRX vector memory forms: the set-up form, strides that keep VL elements
// inside the data area, base registers, the displacement-and-vector word;
// and the RW register pairs under both floating-point modes.
#include <set>

#include "gen_util.h"

namespace {

class GenRrx : public GenCase {
 protected:
  void SetUp() override {
    GenCase::SetUp();
    params({"fixpsa"}, {"cmb_no=200", "hug_md=no", "p256md=no"});
    new_case(4242);
    XYZD_MULTI& s = xyzd_multi[0];
    s.fix_mask_x = s.flt_mask_x = 0xf0000;
    s.fix_mask_y = s.flt_mask_y = 0xf00;
    s.fix_mask_z = s.flt_mask_z = 0xf;
    start(0);
  }
  static void start(uint8_t mark) {
    write_at_0x100(3, mark);
    fresh_access();
  }
  // Wraps the base helper so that each instruction made through it is also compared with word0. A
  // generator that returned one first word and recorded another in xyzd_multi[0] would fail here,
  // in whichever test called it.
  static Insn make(Gen g, uint8_t op) {
    const Insn i = GenCase::make(g, op);
    EXPECT_EQ(xyzd_multi[0].word0, i.w0);
    return i;
  }
};

TEST_F(GenRrx, SetUpLoadUsesStrideEightFromS26AndKeepsItsDestination) {
  for (int i = 0; i < 100; ++i) {
    start(mk::SETUP);
    const Insn in = make(op_rrx_001, 0x81);
    // 0x08 in the y byte is the immediate stride of 8, and 0x9a in the z byte is 0x80 plus
    // register number 26.
    EXPECT_EQ(in.w0 & 0xffff, 0x089au);
    EXPECT_TRUE(in.w0 & 0x400000u);
    // The masks reduce to a single bit: 0x580000 without 0x400000 is 0x180000, and taking out
    // 0x280000 leaves 0x100000.
    EXPECT_EQ(in.w0 & 0x580000u & ~0x400000u & ~0x280000u, 0u);
    // Word 1 must name a real register, 0 to 63. The next two checks need the same number in both
    // vr_avoid[1] and acc_disp.
    EXPECT_LT(in.w1, 0x40u);
    EXPECT_EQ(xyzd_multi[0].vr_avoid[1], in.w1);
    EXPECT_EQ(xyzd_multi[0].acc_disp, in.w1);
  }
}

struct StrideCase {
  const char* dat_sz;
  uint32_t bytes;
  uint16_t vl;
};
class GenRrxStride : public GenRrx, public ::testing::WithParamInterface<StrideCase> {};

// Each area size and VL pair bounds the immediate stride. With 1024 bytes and VL 16 the stride may
// reach 64, while with VL 256 only 0 and 4 pass. Register strides carry 0x80 and are checked by
// number instead.
TEST_P(GenRrxStride, ImmediateStridesKeepVlElementsInsideTheDataArea) {
  const StrideCase& c = GetParam();
  parm_set((std::string("dat_sz=") + c.dat_sz).c_str());
  // The vl field holds the element count shifted left by six, so VL 16 is stored as 0x400.
  InitialApRegDataArea[0].vl = static_cast<uint16_t>(c.vl << 6);
  int imm = 0, regs = 0;
  for (int i = 0; i < 800; ++i) {
    const uint32_t y = rrx_y_vol1(0x81, 0) >> 8;
    if (y & 0x80) {
      EXPECT_TRUE((y & 0x7f) >= 17 && (y & 0x7f) <= 24) << y;
      ++regs;
    } else {
      EXPECT_LE(y * c.vl, c.bytes) << y;
      EXPECT_EQ(y % 4, 0u);
      ++imm;
    }
    // The other form's alignment keeps the stride inside bits 8-10.
    const uint32_t v = rrx_y_vol1(0xd7, 0);
    if (!(v & 0x8000u)) {
      EXPECT_EQ(v & ~0x700u, 0u);
    }
  }
  // Both counters must move, or one branch of the loop would have passed without checking
  // anything.
  EXPECT_GT(imm, 0);
  EXPECT_GT(regs, 0);
}
INSTANTIATE_TEST_SUITE_P(Areas, GenRrxStride,
                         ::testing::Values(StrideCase{"1kb", 1024, 16}, StrideCase{"1kb", 1024, 32},
                                           StrideCase{"1kb", 1024, 64}, StrideCase{"1kb", 1024, 128},
                                           StrideCase{"1kb", 1024, 256}, StrideCase{"128b", 128, 8},
                                           StrideCase{"128b", 128, 16}, StrideCase{"128b", 128, 32},
                                           StrideCase{"16kb", 16384, 256}));

TEST_F(GenRrx, BaseAndIndexFollowThePageModes) {
  std::set<uint32_t> z;
  for (int i = 0; i < 100; ++i) z.insert(rrx_z_vol1(0));
  // Comparing the whole set proves that both bases, registers 6 and 7 with the 0x80 flag, turn up
  // and that no third value does.
  EXPECT_EQ(z, (std::set<uint32_t>{0x86, 0x87}));
  parm_set("hug_md=yes");
  RegHug_md2[0] = 'L';
  for (int i = 0; i < 50; ++i) EXPECT_EQ(rrx_z_vol1(0), 0x96u);
  // hug_md is still yes at this point, so the expected 0xff also shows that the p256md setting
  // takes precedence over the 0x96 seen above.
  parm_set("p256md=yes");
  Reg256_md2[0] = 'L';
  bool fe = false;
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(rrx_z_vol1(0), 0xffu);
    const uint32_t y = rrx_y_vol1(0x81, 0) >> 8;
    if (y == 0xfe) fe = true;
    // 0xfe has the register flag too, so it is taken out before the register numbers 22 and 23 are
    // ruled out.
    if ((y & 0x80) && y != 0xfe) {
      EXPECT_TRUE((y & 0x7f) != 22 && (y & 0x7f) != 23);
    }
  }
  EXPECT_TRUE(fe);
}

TEST_F(GenRrx, TestedLoadsAndStoresCarryTheirVectorWord) {
  for (int i = 0; i < 300; ++i) {
    start(mk::TESTED);
    xyzd_multi[0].vr_avoid[1] = 5;
    const Insn ld = make(op_rrx_001, 0x81);
    EXPECT_EQ(ld.w0 >> 24, 0x81u);
    EXPECT_EQ(ld.w0 & 0x100000u, 0u);
    // Either no destination (0x80), or a destination register with its flags.
    if (ld.w1 != 0x80) {
      EXPECT_LT(ld.w1, 0x80u);
    }
    // acc_disp has to follow word 1 in both outcomes, so it also holds 0x80 when there is no
    // destination.
    EXPECT_EQ(xyzd_multi[0].acc_disp, ld.w1);
    const uint32_t z = ld.w0 & 0xff;
    EXPECT_TRUE(z == 0x86 || z == 0x87 || z == 0x9a) << z;
    start(mk::TESTED);
    const Insn st = make(op_rrx_003, 0x91);
    EXPECT_EQ(st.w0 & 0x770000u, 0u);
    EXPECT_TRUE((st.w0 & 0xffff) == 0x999a || (st.w0 & 0x80) != 0);
  }
}

TEST_F(GenRrx, FillerMarkKeepsTheLoadDestinationOffTheAvoidedRegister) {
  for (uint32_t avoid = 0; avoid < 8; ++avoid)
    for (int i = 0; i < 40; ++i) {
      start(mk::FILL_GS);
      xyzd_multi[0].vr_avoid[0] = avoid;
      const Insn ld = make(op_rrx_001, 0x81);
      // Skipped when bit 0x400000 is set and word 1 names a register. Otherwise the low three bits
      // of the x byte must differ from the avoided number, which runs through all eight values.
      if (!(ld.w0 & 0x400000u) || ld.w1 == 0x80) {
        EXPECT_NE((ld.w0 >> 16) & 7, avoid);
      }
    }
}

TEST_F(GenRrx, QuadruplePairsStayInTheirFloatingPointRanges) {
  for (const char* f : {"flt_md=none", "flt_md=8b"}) {
    parm_set(f);
    const bool on = std::string(f) != "flt_md=none";
    for (int i = 0; i < 400; ++i) {
      for (uint8_t op : {uint8_t{0x6c}, uint8_t{0x6d}, uint8_t{0x7c}}) {
        start(0);
        const Insn in = make(op_rw_001, op);
        EXPECT_EQ(in.w1, 0u);
        const uint32_t x = (in.w0 >> 16) & 0xff;
        EXPECT_EQ(x % 2, 0u);
        // Pairs are named by their even first register, so 62 is the last one in the upper window
        // and 46 the last in the lower. The x operand moves entirely to the upper window when
        // flt_md is on.
        EXPECT_TRUE(on ? (x >= 48 && x <= 62) : (x >= 32 && x <= 46)) << x;
        for (uint32_t b : {(in.w0 >> 8) & 0xff, in.w0 & 0xff}) {
          // A byte without 0x80 names no register here. Unlike x, a source register may come from
          // either window when flt_md is on.
          if (!(b & 0x80)) continue;
          const uint32_t r = b & 0x7f;
          EXPECT_EQ(r % 2, 0u);
          EXPECT_TRUE((r >= 32 && r <= 46) || (on && r >= 48 && r <= 62)) << r;
        }
      }
    }
  }
}

}  // namespace
