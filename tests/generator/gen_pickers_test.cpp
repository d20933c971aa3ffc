// Operand-field pickers and the fixed set-up forms of the RR generators,
// checked against the draws of an LCG of the test's own.
#include <set>

#include "gen_util.h"

namespace {

// Calls generator functions directly on hand-made state of core 0 instead of generating a whole
// program. SetUp seeds a case and begin() rewinds it. A test then fills slots, runs one form or
// picker, and compares the outcome with fixed words through last(), or with lcg() of the value
// that cell() held before the call.
class GenPick : public GenCase {
 protected:
  void SetUp() override {
    GenCase::SetUp();
    params({"fixpsa"}, {"cmb_no=100"});
    new_case(0x1357);
    begin();
  }
  // A core ready for direct generator calls: empty program, full windows.
  void begin(int core = 0) {
    // The write pointer returns to the start of the core's buffer together with both counts, so
    // read-back pickers find no earlier instruction. The masks 0xf0000, 0xf00 and 0xf leave four
    // free bits in x, y and z, which is a window of 16 registers.
    XYZD_MULTI& s = xyzd_multi[core];
    s.inst_wp = reinterpret_cast<uint32_t*>(Mkinst_b[0][core]);
    s.inst_bytes = 0;
    s.inst_no = 0;
    s.fix_mask_x = s.flt_mask_x = 0xf0000;
    s.fix_mask_y = s.flt_mask_y = 0xf00;
    s.fix_mask_z = s.flt_mask_z = 0xf;
  }
  uint32_t cell() { return *get_rand_cp_ptr(0); }
  Insn last() {
    Insn i;
    // Steps back 8 bytes from the write pointer, the size of one two-word instruction, so at least
    // one must have been put since begin().
    std::memcpy(&i, reinterpret_cast<uint8_t*>(xyzd_multi[0].inst_wp) - 8, 8);
    return i;
  }
  void put(uint32_t w0) { gen_put(0, w0, 0); }
  void slot(int i, uint8_t op, uint8_t mark, uint8_t role = 0) {
    xyzd_multi[0].slot_op[i] = op;
    bf_af_flg_tbl[0][i] = mark;
    xyzd_multi[0].slot_role[i] = role;
  }
};

// ---- fixed set-up forms ---------------------------------------------------------
struct SetupCase {
  const char* name;
  uint8_t op, mark, role;
  uint8_t target;      // opcode of the tested instruction after the slot (0: none)
  uint32_t prev;       // word 0 of the previous instruction (0: none)
  uint8_t prev_mark;   // mark of the previous slot
  uint8_t next_op, next_mark;
  // want must be zero wherever care is zero, since only the generated word is masked. In or_tscr
  // the mask 0xffff80ff keeps the register flag of y and ignores which register it names.
  uint32_t want, care;  // expected word 0 under the care mask
};

class GenSetup : public GenPick, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(GenSetup, SetupSlotsGetTheirFixedOperands) {
  const SetupCase& c = GetParam();
  // A previous instruction takes slot 0 and the first 8 bytes of the buffer, which moves the
  // tested slot to 1. inst_no must name the tested slot before the form is called.
  int at = 0;
  if (c.prev != 0) {
    slot(0, static_cast<uint8_t>(c.prev >> 24), c.prev_mark);
    put(c.prev);
    at = 1;
  }
  xyzd_multi[0].inst_no = at;
  slot(at, c.op, c.mark, c.role);
  if (c.next_op) slot(at + 1, c.next_op, c.next_mark);
  if (c.target) slot(at + 5, c.target, 0xff);
  OpMake[c.op](c.op, static_cast<uint32_t>(c.op) << 24, 0);
  const Insn i = last();
  EXPECT_EQ(i.w0 & c.care, c.want) << std::hex << i.w0;
  EXPECT_EQ(i.w1, 0u);
}

// A register read as y or z appears with bit 7 set. In fsb_prev_x the previous word 0x06350000 has
// x 0x35, so z becomes 0xb5. Role 0xfc moves the operand of sub from register 15 (0x0f, 0x8f) to
// 16 (0x10, 0x90).
INSTANTIATE_TEST_SUITE_P(
    Forms, GenSetup,
    ::testing::Values(
        SetupCase{"sub_fc", 0x58, 0x30, 0xfc, 0, 0, 0, 0, 0, 0x5810907f, ~0u},
        SetupCase{"sub", 0x58, 0x30, 0x0c, 0, 0, 0, 0, 0, 0x580f8f7f, ~0u},
        SetupCase{"sll_vld_filler", 0x65, 0x05, 0, 0, 0, 0, 0, 0, 0x651e019e, ~0u},
        SetupCase{"srl", 0x75, 0x30, 0, 0xaa, 0, 0, 0, 0, 0x751b329b, ~0u},
        SetupCase{"and_sum", 0x44, 0x30, 0, 0xea, 0, 0, 0, 0, 0x441a999b, ~0u},
        SetupCase{"or_tscr", 0x45, 0x30, 0, 0x41, 0, 0, 0, 0, 0x45198000, 0xffff80ff},
        SetupCase{"fsb_prev_x", 0x5c, 0x30, 0, 0, 0x06350000, 0x30, 0, 0, 0x5c0f8fb5, ~0u},
        SetupCase{"fdv_fc", 0x5d, 0x30, 0xfc, 0, 0x5e240000, 0x30, 0, 0, 0x5d1090a4, ~0u},
        SetupCase{"fix_prev", 0x4e, 0x30, 0, 0, 0x5e2a0000, 0x30, 0, 0, 0x4e2aaa08, ~0u},
        SetupCase{"flt_after_lea", 0x5e, 0x30, 0, 0, 0x06331234, 0x30, 0, 0, 0x5e33b300, ~0u},
        SetupCase{"flt_before_fsb", 0x5e, 0x30, 0, 0, 0, 0, 0x5c, 0x30, 0x5e000100, 0xff00ffff},
        SetupCase{"flt_before_fdv", 0x5e, 0x30, 0, 0, 0, 0, 0x5d, 0x30, 0x5e000200, 0xff00ffff},
        SetupCase{"op_3d", 0x3d, 0x00, 0, 0, 0, 0, 0, 0, 0x3d000000, ~0u}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(GenPick, ConsecutiveOrSetupsForASumAlternate) {
  slot(0, 0x45, 0x30);
  slot(1, 0x45, 0x30);
  slot(4, 0xaa, 0xff);
  // The first word writes register 27 (0x1b) with z 2. The second, one slot later, reads that
  // register as y (0x9b) and writes it again, so the two set-ups build on each other.
  op_rr_004(0x45, 0x45000000, 0);
  EXPECT_EQ(last().w0, 0x451b0002u);
  xyzd_multi[0].inst_no = 1;
  op_rr_004(0x45, 0x45000000, 0);
  EXPECT_EQ(last().w0, 0x451b9b00u);
}

TEST_F(GenPick, FltBeforeFsbTakesASetupRegister) {
  slot(0, 0x5e, 0x30);
  slot(1, 0x5c, 0x30);
  op_rr_006(0x5e, 0x5e000000, 0);
  // The 0xff mask keeps bit 23, so a set cx flag would fail here too. The flt_before_fsb row of
  // the table leaves this whole byte out of its care mask.
  const uint32_t x = (last().w0 >> 16) & 0xff;
  EXPECT_TRUE(x == 25 || x == 26 || x == 27) << x;
}

// ---- pickers --------------------------------------------------------------------
TEST_F(GenPick, ScalarPickersFollowTheDrawAndTheWindow) {
  for (int i = 0; i < 500; ++i) {
    // r has to be taken right before the call it predicts, because the pickers advance the cell. A
    // draw with 0x50000 under the mask makes Sx_fix return 0x350000, which is S53.
    uint32_t r = lcg(cell());
    EXPECT_EQ(Sx_fix(0), 0x300000u + (r & 0xf0000));
    r = lcg(cell());
    EXPECT_EQ(Sz_adr(0), r & 0x7f);
    r = lcg(cell());
    EXPECT_EQ(Sy_adr(0), (r & 0x7f) << 8);
    r = lcg(cell());
    EXPECT_EQ(Sy_index(0), (r & 0x700) + 0x9100);
    r = lcg(cell());
    EXPECT_EQ(Dis_n(0), 0x91 + (r & 7));
    r = lcg(cell());
    EXPECT_EQ(Sx_bf_af(0), (25 + r % 3) << 16);
  }
  XYZD_MULTI& s = xyzd_multi[0];
  s.fix_mask_x = s.flt_mask_x = 0;  // reg_no 1/16
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(Sx_fix(0), 0x300000u);
    EXPECT_EQ(Sx_flt(0), 0x200000u);
  }
}

TEST_F(GenPick, FloatModeAddsTheCoinDrawOfFixedPickers) {
  // Counts draws and not values: one lcg step before flt_md is set, two after. A change in that
  // number would shift every later draw of a program.
  uint32_t c0 = cell();
  Sy_fix(0);
  EXPECT_EQ(cell(), lcg(c0));
  Parameter.flt_md = pv::FLT8B;
  c0 = cell();
  Sy_fix(0);
  EXPECT_EQ(cell(), lcg(lcg(c0)));
  c0 = cell();
  Sz_fix(0);
  EXPECT_EQ(cell(), lcg(lcg(c0)));
}

TEST_F(GenPick, RestrictedRegisterPickersAvoidTheirHoles) {
  std::set<uint32_t> ry, ry2, ry3;
  // With 4000 rounds a value that can occur is very unlikely to be missed. The exact set
  // comparison therefore checks both that holes such as 6 and 15 in Ry stay out and that the other
  // registers are reached.
  for (int i = 0; i < 4000; ++i) {
    ry.insert(Ry(0) >> 8);
    ry2.insert(Ry2(0) >> 8);
    ry3.insert(Ry3(0) >> 8);
  }
  EXPECT_EQ(ry, (std::set<uint32_t>{0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14}));
  EXPECT_EQ(ry2, (std::set<uint32_t>{1, 4, 5, 7, 16, 17, 18, 19}));
  std::set<uint32_t> want3{0, 1, 2, 7, 8, 9, 10, 11};
  for (uint32_t r = 16; r <= 31; ++r) want3.insert(r);
  EXPECT_EQ(ry3, want3);
}

TEST_F(GenPick, VectorFieldPickersStepAroundCollisions) {
  for (int i = 0; i < 2000; ++i) {
    // x comes from the first draw and z from the second. On a clash z moves up by one modulo 8, so
    // x 7 with z 7 gives z 0.
    const uint32_t r1 = lcg(cell()), r2 = lcg(r1);
    uint32_t x = r1 & 0x70000, z = r2 & 7;
    if (z == (x >> 16)) z = (z + 1) & 7;
    EXPECT_EQ(diff_x_z(0), x | z);
  }
  xyzd_multi[0].vr_avoid[0] = 3;
  for (int i = 0; i < 2000; ++i) {
    const uint32_t v = diff_x_z_sv(0);
    EXPECT_NE(v & 7, (v >> 16) & 7);
    EXPECT_NE(v & 7, 3u);
    EXPECT_NE((v >> 16) & 7, 3u);
  }
  xyzd_multi[0].vr_avoid[1] = 9;
  for (int i = 0; i < 2000; ++i) EXPECT_NE(Vd(0), 9u);
}

TEST_F(GenPick, WhichVdFollowsVdrWr) {
  Parameter.vdr_wr = 0;
  for (int i = 0; i < 100; ++i) EXPECT_EQ(which_vd(0), 0x100000u);
  Parameter.vdr_wr = 10;
  for (int i = 0; i < 100; ++i) EXPECT_EQ(which_vd(0), 0u);
}

TEST_F(GenPick, GetRandBoundsAndAdvances) {
  const uint32_t c0 = cell();
  // A bound of 0 permits one result but still costs a draw, which is why the full-range call below
  // is expected two steps after c0. The bound itself is a permitted result.
  EXPECT_EQ(get_rand(0, 0), 0u);
  EXPECT_EQ(cell(), lcg(c0));
  EXPECT_EQ(get_rand(0xffffffffu, 0), lcg(lcg(c0)));  // the whole range, no division by zero
  for (int i = 0; i < 200; ++i) EXPECT_LE(get_rand(5, 0), 5u);
}

TEST_F(GenPick, MaskMakeExamples) {
  // The rows fit one rule: keep the highest run of ones and subtract 1, unless that run reaches
  // bit 0. So 0x0F0F0000 becomes 0x0F000000 - 1 = 0x0EFFFFFF, while 0x0000000F stays as it is.
  const std::pair<uint32_t, uint32_t> t[] = {{0xF0000000, 0xEFFFFFFF}, {0x80000000, 0x7FFFFFFF},
                                             {0x0000000F, 0x0000000F}, {0, 0},
                                             {0x0F0F0000, 0x0EFFFFFF}, {0xFFFFFFFF, 0xFFFFFFFF},
                                             {0x00000006, 0x00000005}};
  for (auto [v, want] : t) EXPECT_EQ(mask_make(static_cast<int>(v)), want) << std::hex << v;
}

TEST_F(GenPick, Cz2CheckRewritesTheZField) {
  XYZD_MULTI& s = xyzd_multi[0];
  // Bit 7 of the input gives plain 0x80 and bit 6 alone gives plain 0x40, with the lower bits
  // dropped. With neither set, a fresh six-bit draw replaces the field.
  EXPECT_EQ(Cz2_check(0xd5, 0), 0x80u);
  s.vr_avoid[1] = 1;
  s.vr_avoid[2] = 2;
  EXPECT_EQ(Cz2_check(0x55, 0), 0x40u);
  uint32_t c0 = cell();
  uint32_t v = lcg(c0) & 0x3f;
  if (v == 1) v = 2;
  EXPECT_EQ(Cz2_check(0x15, 0), v);
}

TEST_F(GenPick, ReadBackPickersSeeEarlierInstructionsOnly) {
  EXPECT_EQ(Sx_bf_8(0), 0u);  // nothing written yet: no read before the buffer
  EXPECT_EQ(D_bf_4(0), 0u);
  gen_put(0, 0x48371234, 0xcafef00d);
  gen_put(0, 0x44250000, 0x11111111);
  // Two instructions fill 16 bytes. Going 8 and 16 bytes back reaches their x fields 0x25 and
  // 0x37, and 4 back reaches word 1 of the later one. 28 back would lie before the buffer, so the
  // result is 0.
  EXPECT_EQ(Sx_bf_8(0), 0x250000u);
  EXPECT_EQ(Sx_bf_16(0), 0x370000u);
  EXPECT_EQ(Sz_bf_8(0), 0u);
  EXPECT_EQ(D_bf_4(0), 0x11111111u);
  EXPECT_EQ(Sx_bf_28(0), 0u);
}

TEST_F(GenPick, LengthOperandOfLvlWithFlagSetIsAnImmediate) {
  // Find a cell whose next draw has 0x3f in bits 0-5.
  uint32_t c = 0;
  while ((lcg(c) & 0x3f) != 0x3f) ++c;
  // The six low bits of the draw are all ones, so it offers 63. L 0x100 lets that through as
  // 0x3f00, while L 0x20 holds it to 32, giving 0x2000.
  for (auto [L, want] : {std::pair<uint32_t, uint32_t>{0x100, 0x3f00}, {0x20, 0x2000}}) {
    InitialApRegDataArea[0].sreg[14].lo = L;
    *get_rand_cp_ptr(0) = c;
    EXPECT_EQ(op_rr_027_y2(0, 1), want);
  }
}

TEST_F(GenPick, StrideAfterASetupAddressFollowsTheLadder) {
  Vpu_info[9] = 0x100;
  // The address set-up lies two instructions back, and its x 0x25 returns as z 0xa5. Displacement
  // 0xf001 gives y 8 here, whereas 0xc000 below takes y from the draw: 0x5800 is not under 0x4000,
  // so it is cut to 0x1800.
  gen_put(0, 0x06250000, 0xf001);
  gen_put(0, 0x00000000, 0);
  EXPECT_EQ(op_rr_045_yz(0), 0x800u | 0xa5u);
  EXPECT_EQ(xyzd_multi[0].word1, 0xf001u);
  begin();
  gen_put(0, 0x06250000, 0xc000);
  gen_put(0, 0x00000000, 0);
  const uint32_t r = lcg(cell());
  uint32_t f = r & 0x7800;
  if (f >= 0x4000) f = r & 0x3800;
  EXPECT_EQ(op_rr_045_yz(0), f | 0xa5u);
}

}  // namespace

namespace {
TEST_F(GenCase, DrawsUseTheCellOfGetRandCpPtr) {
  for (uint8_t hal : {pv::NO, pv::YES}) {
    Parameter.hal_md = hal;
    // The pointer is fetched again after the mode is set, so the check holds even if the two modes
    // keep the cell in different places.
    uint32_t* c = get_rand_cp_ptr(3);
    *c = 0x1234;
    EXPECT_EQ(gen_draw(3), lcg(0x1234u));
    EXPECT_EQ(*c, lcg(0x1234u));
  }
}
}  // namespace
