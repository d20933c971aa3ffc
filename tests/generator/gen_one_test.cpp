// The one-word RR generators: one word each, fields inside their windows,
// history fields copied from the words they name, and strides that keep VL
// elements inside the data area.
#include <set>

#include "gen_util.h"

namespace {

class GenOne : public GenCase {
 protected:
  void SetUp() override {
    GenCase::SetUp();
    params({"fixpsa"}, {"cmb_no=200"});
    new_case(77);
    XYZD_MULTI& s = xyzd_multi[0];
    s.fix_mask_x = s.flt_mask_x = 0xf0000;
    s.fix_mask_y = s.flt_mask_y = 0xf00;
    s.fix_mask_z = s.flt_mask_z = 0xf;
    start();
  }
  // Writing starts at 0x100 in a cleared buffer, so history fields read zero words unless a test
  // plants others. The current slot is 5, which is why later tests set up slots 6 and 7 as the
  // ones that follow.
  void start() {
    std::memset(Mkinst_b[0][0], 0, 0x200);
    write_at_0x100(5, 0);
    fresh_access();
  }
  // Plants a word n bytes before the write position.
  static void plant(int n, uint32_t w) {
    std::memcpy(reinterpret_cast<uint8_t*>(xyzd_multi[0].inst_wp) - n, &w, 4);
  }
  static uint32_t last() {
    uint32_t w;
    std::memcpy(&w, reinterpret_cast<uint8_t*>(xyzd_multi[0].inst_wp) - 4, 4);
    return w;
  }
  // The opcode is passed both as a number and in the top byte of the instruction word. Checking
  // the advance of 4 bytes first ensures that last() returns the word just made.
  uint32_t make(Gen g, uint8_t op) {
    const int32_t before = xyzd_multi[0].inst_bytes;
    g(op, static_cast<uint32_t>(op) << 24, 0);
    EXPECT_EQ(xyzd_multi[0].inst_bytes - before, 4);
    return last();
  }
  static void mark(uint8_t m) { bf_af_flg_tbl[0][xyzd_multi[0].inst_no] = m; }
};

// A storage register field needs its 0x80 flag here. Callers that test an X byte add the flag
// themselves, since X may hold the bare register number.
bool in_s(uint32_t b, int lo, int hi) { return (b & 0x80) && int(b & 0x7f) >= lo && int(b & 0x7f) <= hi; }

struct Member {
  const char* name;
  Gen g;
  uint8_t op;
};

const Member kMembers[] = {
    {"002", op_rr_002, 0x2e}, {"009", op_rr_009, 0x0d}, {"010", op_rr_010, 0x0e},
    {"011", op_rr_011, 0x84}, {"012", op_rr_012, 0x88}, {"013", op_rr_013, 0x8c},
    {"014", op_rr_014, 0x9c}, {"015", op_rr_015, 0xb4}, {"016", op_rr_016, 0x99},
    {"017", op_rr_017, 0xa4}, {"018", op_rr_018, 0xbc}, {"019", op_rr_019, 0xc6},
    {"020", op_rr_020, 0xe0}, {"021", op_rr_021, 0xc8}, {"023", op_rr_023, 0x16},
    {"024", op_rr_024, 0x8d}, {"025", op_rr_025, 0x83}, {"026", op_rr_026, 0xb5},
    {"028", op_rr_028, 0x91}, {"029", op_rr_029, 0x9e}, {"031", op_rr_031, 0x3c},
    {"032", op_rr_032, 0x3d}, {"036", op_rr_036, 0xa3}, {"037", op_rr_037, 0xb3},
    {"038", op_rr_038, 0x0f}, {"039", op_rr_039, 0x26}, {"040", op_rr_040, 0x27},
    {"044", op_rr_044, 0x2f}, {"045", op_rr_045, 0x81}, {"050", op_rr_050, 0xca},
    {"052", op_rr_052, 0x46}, {"054", op_rr_054, 0x10}, {"055", op_rr_055, 0x17},
    {"056", op_rr_056, 0xe2}, {"057", op_rr_057, 0x82}, {"058", op_rr_058, 0xbf},
};

TEST_F(GenOne, EveryMemberWritesOneWordWithItsOpcodeUnderEveryMark) {
  // The marks change how the fields are chosen, and many fields are drawn, so each pair of mark
  // and member is repeated 40 times.
  for (uint8_t m : {uint8_t{0}, uint8_t{4}, mk::SETUP, mk::AF_ROW, mk::VGT_ROW, uint8_t{0xf2}, uint8_t{0xf5}}) {
    for (const Member& e : kMembers) {
      for (int i = 0; i < 40; ++i) {
        start();
        // Member 056 writes a 0x79 word instead of its own opcode while this is 0xff, so a
        // leftover value would fail the opcode check.
        xyzd_multi[0].io_w[3] = 0;
        mark(m);
        const uint32_t w = make(e.g, e.op);
        ASSERT_EQ(w >> 24, e.op) << e.name << " mark " << int(m);
      }
    }
  }
}

TEST_F(GenOne, NoOperationFormOfTheIoMemberIsStillOneWord) {
  for (uint8_t op : {uint8_t{0xe2}, uint8_t{0xe3}}) {
    start();
    mark(0xff);
    // State 0xff turns the operation into a 0x79 word whose low bit keeps 0xe2 and 0xe3 apart. The
    // current opcode and the slot's mark must change with it, or later instructions would still
    // see an I/O operation here.
    xyzd_multi[0].io_w[3] = 0xff;
    EXPECT_EQ(make(op_rr_056, op), op == 0xe2 ? 0x79000000u : 0x79000001u);
    EXPECT_EQ(xyzd_multi[0].cur_op, 0x79);
    EXPECT_EQ(bf_af_flg_tbl[0][xyzd_multi[0].inst_no], 0);
  }
  for (int32_t state : {0xf0, 0xe0}) {
    start();
    xyzd_multi[0].io_w[3] = state;
    EXPECT_EQ(make(op_rr_056, 0xe3), 0xe39a9900u);
  }
  start();
  xyzd_multi[0].io_w[3] = 0;
  const uint32_t w = make(op_rr_056, 0xe3);
  EXPECT_TRUE(w & 0x800000u);
  EXPECT_TRUE(in_s(xb(w) | 0x80, 48, 63));
  EXPECT_EQ(yb(w), 0x99u);
}

TEST_F(GenOne, HistoryFieldsCopyTheRegistersOfEarlierWords) {
  for (uint32_t r : {0u, 5u, 0x3fu, 0x7fu}) {
    start();
    // The three planted words carry different registers, so the result tells which distance was
    // read. For r = 5 they hold 5, 4 and 7, and the copied fields must be 0x85, 0x84 and 0x87.
    plant(32, 0x12000000u | (r << 16));
    plant(28, 0x13000000u | ((r ^ 1) << 16) | (0x80 | 7) << 8);
    plant(8, 0x14000000u | ((r ^ 2) << 16));
    uint32_t w = make(op_rr_009, 0x0d);
    EXPECT_EQ(zb(w), 0x80 | r);
    EXPECT_TRUE(in_s(xb(w) | 0x80, 48, 63));
    start();
    plant(28, 0x13000000u | ((r ^ 1) << 16) | (0x80 | 7) << 8);
    EXPECT_EQ(make(op_rr_031, 0x3c) & 0xffffff, 0x80 | (r ^ 1)) << r;
    start();
    plant(28, 0x13000000u | ((r ^ 1) << 16) | (0x80 | 7) << 8);
    mark(mk::SETUP);
    plant(8, 0x14000000u | ((r ^ 2) << 16));
    EXPECT_EQ(yb(make(op_rr_038, 0x0f)), 0x80 | (r ^ 2));
  }
  start();
  // Under these marks the register is fixed, S27 for the set-up and S25 for the other row, instead
  // of being copied from the word 28 bytes back.
  mark(mk::SETUP);
  EXPECT_EQ(make(op_rr_031, 0x3c) & 0xffffff, 0x9bu);
  start();
  mark(mk::AF_ROW);
  EXPECT_EQ(make(op_rr_031, 0x3c) & 0xffffff, 0x99u);
}

TEST_F(GenOne, SmirNeverWritesTheYByteSeven) {
  for (uint32_t y : {0x07u, 0x87u, 0x05u, 0x00u}) {
    start();
    plant(28, 0x22000000u | (0x31u << 16) | (y << 8));
    const uint32_t w = make(op_rr_032, 0x22);
    // The flag bit is dropped before the comparison, so 0x07 and 0x87 both become 1, while 0x05
    // stays 5.
    EXPECT_EQ(yb(w), (y & 0x7f) == 7 ? 1u : (y & 0x7f));
    EXPECT_EQ(zb(w), 0x80u | 0x31u);
    EXPECT_FALSE(w & 0x800000u);
  }
  start();
  // The flag works once: it sets the top bit of the X byte in a single word and is cleared by that
  // word.
  xyzd_multi[0].setup_flg[12] = 0xff;
  EXPECT_TRUE(make(op_rr_032, 0x22) & 0x800000u);
  EXPECT_EQ(xyzd_multi[0].setup_flg[12], 0);
}

struct GbcCase {
  const char* sys_md;
  uint32_t lo, hi, one, no;
  bool inside;
};
class GenOneGbc : public GenOne, public ::testing::WithParamInterface<GbcCase> {};

TEST_P(GenOneGbc, BarrierZIsOneOnlyInsideTheCoresRange) {
  const GbcCase& c = GetParam();
  parm_set((std::string("sys_md=") + c.sys_md).c_str());
  // Words 2 and 3 bound the range used in PRM, both ends included, so 3 and 6 are inside and 7 is
  // outside. In the other mode only word 4 counts: 9 is inside there, although it is outside in
  // PRM.
  Test_Gbc_info[0] = {{0, 0, c.lo, c.hi, c.one}};
  xyzd_multi[0].sgbcf_no = static_cast<int32_t>(c.no);
  std::set<uint32_t> zs;
  // 400 words make it practically certain that each possible Z turns up, so the sets can be
  // compared exactly and a missing value fails as well as a forbidden one.
  for (int i = 0; i < 400; ++i) {
    start();
    const uint32_t w = make(op_rr_055, 0x17);
    EXPECT_EQ(w & 0xffff00u, 0x1b9a00u);
    zs.insert(zb(w));
  }
  if (c.inside)
    EXPECT_EQ(zs, (std::set<uint32_t>{0, 1}));
  else
    EXPECT_EQ(zs, (std::set<uint32_t>{0, 2, 3}));
}
INSTANTIATE_TEST_SUITE_P(Ranges, GenOneGbc,
                         ::testing::Values(GbcCase{"prm", 3, 6, 9, 3, true}, GbcCase{"prm", 3, 6, 9, 6, true},
                                           GbcCase{"prm", 3, 6, 9, 7, false},
                                           GbcCase{"prm", 3, 6, 9, 9, false},
                                           GbcCase{"nom", 3, 6, 9, 9, true},
                                           GbcCase{"nom", 3, 6, 9, 4, false}));

struct StrideCase {
  const char* dat_sz;
  uint32_t bytes;
  uint32_t L;
};
class GenOneStride : public GenOne, public ::testing::WithParamInterface<StrideCase> {};

// VL elements of an immediate stride stay inside the data area; register
// strides are index registers S18-S24 (S17 is taken by the 8-byte forms'
// rules), and with packed vectors the 8-byte forms use even ones.
TEST_P(GenOneStride, StridesKeepVlElementsInsideTheDataArea) {
  const StrideCase& c = GetParam();
  parm_set((std::string("dat_sz=") + c.dat_sz).c_str());
  parm_set("hug_md=no");
  parm_set("p256md=no");
  InitialApRegDataArea[0].sreg[14].lo = c.L;
  for (const char* pkv : {"pkv_md=no", "pkv_md=yes"}) {
    parm_set(pkv);
    const bool pk = std::string(pkv) == "pkv_md=yes";
    std::set<uint32_t> regs8;
    int imm = 0;
    for (int i = 0; i < 600; ++i) {
      const uint32_t y4 = op_rr_025_y(0) >> 8;
      const uint32_t y8 = op_rr_045_y(0) >> 8;
      const uint32_t y8b = op_rr_057_y(0) >> 8;
      if (!(y4 & 0x80)) {
        // L is the vector length taken from S14, so the stride may be at most bytes / L. With 1024
        // bytes and L = 0x100 the limit is 4: the 4-byte form may use 0 or 4, and the 8-byte
        // forms, which need multiples of 8, only 0.
        EXPECT_LE(y4 * c.L, c.bytes) << y4;
        EXPECT_EQ(y4 % 4, 0u);
        ++imm;
      } else {
        EXPECT_TRUE(in_s(y4, 17, 24)) << y4;
      }
      for (uint32_t y : {y8, y8b}) {
        if (!(y & 0x80)) {
          EXPECT_LE(y * c.L, c.bytes) << y;
          EXPECT_EQ(y % 8, 0u);
        } else {
          EXPECT_TRUE(in_s(y, 18, 24)) << y;
          regs8.insert(y & 0x7f);
          if (pk) {
            EXPECT_EQ((y & 0x7f) % 2, 0u) << y;
          }
        }
      }
    }
    EXPECT_GT(imm, 0);
    // S21 must appear without packed vectors, which shows that odd registers are left out only
    // when packing requires even ones.
    EXPECT_TRUE(regs8.count(pk ? 20 : 21));
  }
}
INSTANTIATE_TEST_SUITE_P(Areas, GenOneStride,
                         ::testing::Values(StrideCase{"1kb", 1024, 0x10}, StrideCase{"1kb", 1024, 0x20},
                                           StrideCase{"1kb", 1024, 0x40}, StrideCase{"1kb", 1024, 0x80},
                                           StrideCase{"1kb", 1024, 0x100}, StrideCase{"128b", 128, 8},
                                           StrideCase{"128b", 128, 0x10}, StrideCase{"128b", 128, 0x20},
                                           StrideCase{"16kb", 16384, 0x100}));

TEST_F(GenOne, HugeAndLargePageModesRedirectStrideAndBase) {
  parm_set("hug_md=yes");
  std::memset(RegHug_md2, 'L', sizeof(RegHug_md2));
  for (int i = 0; i < 300; ++i) {
    const uint32_t y = op_rr_025_y(0) >> 8;
    if (y & 0x80) {
      // S22 holds the base in this mode, as the fixed Z of 0x96 shows, so it must not also be
      // drawn as a stride.
      EXPECT_NE(y & 0x7f, 22u);
    }
    EXPECT_EQ(op_rr_025_z(0), 0x96u);
  }
  parm_set("p256md=yes");
  std::memset(Reg256_md2, 'L', sizeof(Reg256_md2));
  bool fe = false;
  for (int i = 0; i < 300; ++i) {
    const uint32_t y = op_rr_045_y(0) >> 8;
    if (y == 0xfe) fe = true;
    if ((y & 0x80) && y != 0xfe) {
      EXPECT_FALSE((y & 0x7f) == 22 || (y & 0x7f) == 23);
    }
    EXPECT_EQ(op_rr_057_z(0), 0xffu);
  }
  EXPECT_TRUE(fe);
  // Both modes stay switched on, but with 'N' in the whole of both tables the base returns to S6
  // or S7. The table entries, not the modes alone, decide the redirection.
  std::memset(RegHug_md2, 'N', sizeof(RegHug_md2));
  std::memset(Reg256_md2, 'N', sizeof(Reg256_md2));
  std::set<uint32_t> z;
  for (int i = 0; i < 100; ++i) z.insert(op_rr_045_z(0));
  EXPECT_EQ(z, (std::set<uint32_t>{0x86, 0x87}));
}

TEST_F(GenOne, VectorLengthSetUpKeepsItsValueForTheDestinationPicker) {
  InitialApRegDataArea[0].sreg[14].lo = 0x100;
  int regs = 0, imms = 0;
  for (int i = 0; i < 200; ++i) {
    start();
    const uint32_t w = make(op_rr_058, 0xbf);
    EXPECT_EQ(xyzd_multi[0].word0, w);
    if (w & 0x8000u) {
      EXPECT_EQ(yb(w), 0x8eu);
      EXPECT_EQ(xyzd_multi[0].vr_avoid[2], 0u);
      ++regs;
    } else {
      // The immediate length is kept by its low six bits. In the register form the value is 0,
      // which is also what the low six bits of S14's 0x100 give.
      EXPECT_EQ(xyzd_multi[0].vr_avoid[2], yb(w) & 0x3f);
      ++imms;
    }
  }
  EXPECT_GT(regs, 0);
  EXPECT_GT(imms, 0);
}

TEST_F(GenOne, FillerMarkKeepsVectorRegistersApartFromTheAvoidedOne) {
  for (uint32_t avoid = 0; avoid < 8; ++avoid) {
    for (int i = 0; i < 60; ++i) {
      start();
      xyzd_multi[0].vr_avoid[0] = avoid;
      mark(4);
      const uint32_t a = make(op_rr_013, 0x8c);
      // Only the low three bits of a register number are compared, so V9 counts as V1. The avoided
      // register therefore excludes its partners with the same low bits too.
      EXPECT_NE((a >> 16) & 7, avoid);
      EXPECT_NE(a & 7, avoid);
      const uint32_t b = make(op_rr_014, 0x9c);
      EXPECT_NE((b >> 16) & 7, avoid);
      EXPECT_NE((b >> 16) & 7, b & 7);
      const uint32_t c = make(op_rr_024, 0x8d);
      EXPECT_NE(c & 7, avoid);
    }
  }
}

TEST_F(GenOne, SetUpLoadForTheSquareRootChoosesItsDestination) {
  // Target 0xe7 two slots on, the next slot an ordinary instruction.
  XYZD_MULTI& s = xyzd_multi[0];
  // These two lines stay outside the loop because start() leaves slot 7 alone; only the mark of
  // slot 6 is set again in each round.
  s.slot_op[7] = 0xe7;
  bf_af_flg_tbl[0][7] = 0xff;
  for (int i = 0; i < 60; ++i) {
    start();
    mark(mk::SETUP);
    bf_af_flg_tbl[0][6] = 0;
    const uint32_t w = make(op_rr_045, 0x81);
    const uint32_t v = (w >> 16) & 7;
    EXPECT_EQ(v, vsqrt_bit[0][0] ? 0u : 6u);
    // The chosen destination is also stored as the register to avoid, so that fillers after this
    // load can stay clear of it.
    EXPECT_EQ(s.vr_avoid[0], v);
  }
  for (uint8_t next : {uint8_t{0xed}, uint8_t{0xc4}, uint8_t{0x44}}) {
    start();
    mark(mk::SETUP);
    bf_af_flg_tbl[0][6] = mk::SETUP;
    s.slot_op[6] = next;
    const uint32_t w = make(op_rr_045, 0x81);
    // When the next slot is a set-up as well, its opcode decides: 0xed gives V3, 0xc4 gives V5 and
    // 0x44 gives V0. The target in slot 7 is the same in all three cases.
    EXPECT_EQ((w >> 16) & 7, next == 0xed ? 3u : next == 0xc4 ? 5u : 0u);
  }
}

TEST_F(GenOne, CountersAndFlagsOfTheControlMembers) {
  // The counters are compared with their starting values, because they accumulate over the words
  // made. Only the 0xf2 form of 0x46 advances the first one; 0xf5 leaves it as it was.
  const int32_t ina = OwnNode_INA_Count[0], rrs = RRS_Count[0];
  start();
  mark(0xf2);
  EXPECT_EQ(make(op_rr_052, 0x46) & 0xffffff, 0x1a999bu);
  EXPECT_EQ(OwnNode_INA_Count[0], ina + 1);
  start();
  mark(0xf5);
  EXPECT_EQ(make(op_rr_052, 0x46) & 0xffffff, 0x009a9bu);
  EXPECT_EQ(OwnNode_INA_Count[0], ina + 1);
  for (int i = 0; i < 30; ++i) {
    const uint32_t x = xb(make(op_rr_054, 0x10));
    EXPECT_TRUE(x >= 25 && x <= 27);
  }
  EXPECT_EQ(RRS_Count[0], rrs + 30);
  // The flag affects one word only: the first has 0x80 in its X byte and clears the flag, so the
  // second, made straight after it, has 0x00 there.
  xyzd_multi[0].setup_flg[14] = 0xff;
  EXPECT_EQ(make(op_rr_044, 0x2f) & 0xffffff, 0x80999au);
  EXPECT_EQ(xyzd_multi[0].setup_flg[14], 0);
  EXPECT_EQ(chgsp_exist_flg[0], 1);
  EXPECT_EQ(make(op_rr_044, 0x2f) & 0xffffff, 0x00999au);
}

}  // namespace
