// Set-up LEAs before the instructions they serve, and the control, atomic
// and communication-register generators' special cases.
#include <set>

#include "gen_util.h"

namespace {

class GenSlot : public GenCase {
 protected:
  // Every call goes back to offset 0x100, so repeated make() calls overwrite one instruction
  // instead of filling the program. slot chooses which at() entry is coded.
  void start(int slot = 0) {
    XYZD_MULTI& s = xyzd_multi[0];
    s.inst_wp = reinterpret_cast<uint32_t*>(Mkinst_b[0][0] + 0x100);
    s.inst_bytes = 0x100;
    s.inst_no = slot;
    fresh_access();
  }
  // Generators are reached through the opcode table and get the opcode again in the top byte of
  // the second argument. Call start() before each make(), as generating moves the write position
  // on.
  Insn make(uint8_t op) {
    OpMake[op](op, static_cast<uint32_t>(op) << 24, 0);
    return last_insn();
  }
};

TEST_F(GenCase, SetUpLeasPrepareWhatTheirInstructionExpects) {
  params({"ldstsa", "cntrla"}, {"cmb_no=3000", "dld_md=spcl"});
  int dld = 0, cas = 0, atomic = 0;
  for (uint32_t seed : {41u, 42u, 43u}) {
    new_case(seed);
    gen();
    const std::vector<Insn> p = program();
    const uint8_t* mark = bf_af_flg_tbl_kx[0][0];
    // All ones stands for no set-up load seen yet, so a CAS that comes before any such load fails
    // the comparison.
    uint32_t cas_d = 0xffffffffu;
    for (size_t i = 0; i + 1 < p.size(); ++i) {
      const uint8_t op = p[i].w0 >> 24;
      // CAS compares with the word its set-up load fetched: the same
      // displacement, 4-byte aligned for the 32-bit form, else 8.
      if (op == 0x01 && mark[i] == 0x30 && (p[i].w0 & 0xffffff) == 0x1a0084u) cas_d = p[i].w1;
      if (op == 0x62) {
        ASSERT_EQ(p[i].w1, cas_d) << i;
        // Bit 0x800000 selects the 32-bit form, which needs only 4-byte alignment.
        EXPECT_EQ(p[i].w1 % ((p[i].w0 & 0x800000u) ? 4 : 8), 0u);
        ++cas;
      }
      if (op != 0x06 || mark[i] != 0x30) continue;
      // The tested instruction this LEA serves: the next one marked tested.
      uint8_t t = 0;
      // When no tested instruction follows, t stays 0 and none of the rules below applies.
      for (size_t j = i + 1; j < p.size(); ++j)
        if (mark[j] == 0xff) {
          t = p[j].w0 >> 24;
          break;
        }
      const uint32_t f = p[i].w0 & 0xffffff;
      if (t >= 0x09 && t <= 0x0b) {
        EXPECT_EQ(f, 0x19008cu);
        EXPECT_EQ(p[i].w1, 0x40000000u) << "S25 = S12 + 1 GiB";
        ++dld;
      } else if (t == 0x42 || t == 0x43 || t == 0x52) {
        const uint32_t x = f >> 16;
        EXPECT_TRUE(x >= 25 && x <= 27);
        EXPECT_EQ(f & 0xffff, 0x3884u);
        EXPECT_EQ(p[i].w1 % 8, 0u);
        ++atomic;
      } else if (t == 0x53) {
        EXPECT_EQ(f, 0x1a0000u);
        // The low two bits select the atomic operation, and only 0, 1 and 2 are used.
        EXPECT_NE(p[i].w1 & 3, 3u);
      } else if (t == 0x40 || t == 0x41 || t == 0x50 || t == 0x51) {
        EXPECT_EQ(f & 0xffff, 0u);
        // The mode's low two bits choose a page of 32 registers: mode 2 gives 0x40. Opcode 0x51
        // may also have a register number in the low five bits; the others take the page alone.
        const uint32_t page = (Test_cr_info[0].cr_mode & 3) << 5;
        if (t == 0x51) EXPECT_EQ(p[i].w1 & ~0x1fu, page);
        else EXPECT_EQ(p[i].w1, page);
      }
    }
  }
  // The seeds have to bring up both kinds, or the checks above would prove nothing about them.
  EXPECT_GT(dld, 0);
  EXPECT_GT(cas, 0);
}

TEST_F(GenSlot, GatherListLeasLeaveTheCellAsItWas) {
  for (const char* comprs : {"none", "spcl", "nom"}) {
    params({"gtscva"}, {"cmb_no=10", std::string("comprs=") + comprs});
    new_case(51);
    at(0, 0x06, 0x30);
    at(1, 0xa1, 0xff);
    xyzd_multi[0].setup_flg[0] = 0;
    // This state is set once, outside the loop, because start() does not reset it and the three
    // LEAs are made as one sequence.
    xyzd_multi[0].vgt_cnt = 0;
    const uint32_t c0 = *get_rand_cp_ptr(0);
    const bool nom = std::string(comprs) == "nom";
    const uint32_t want[3] = {0x19008a, 0x1a008a, 0x1b0000};
    for (int k = 0; k < 3; ++k) {
      start(0);
      const Insn l = make(0x06);
      EXPECT_EQ(l.w0 & 0xffffff, want[k]) << comprs << k;
      // Only comprs=nom advances the random cell, and by exactly one step; the other two settings
      // must leave it alone. It is put back after each LEA so that every step is compared with the
      // same c0.
      EXPECT_EQ(*get_rand_cp_ptr(0), nom ? lcg(c0) : c0) << comprs << k;
      if (nom) *get_rand_cp_ptr(0) = c0;
      if (k < 2) {
        EXPECT_EQ(l.w1 % 8, 0u);
      }
    }
    EXPECT_EQ(xyzd_multi[0].setup_flg[0], 0);
  }
}

// vlr_in=l40 gives the limit 4 * 40 = 160. The last check asks for a value above 80, so a
// generator that stopped at twice the length would fail.
TEST_F(GenSlot, LvlLengthReachesFourTimesTheVectorLength) {
  params({"cntrla"}, {"cmb_no=10", "lvl_md=md2", "vlr_in=l40"});
  new_case(52);
  at(0, 0x06, 0x30);
  at(1, 0xbf, 0xff);
  uint32_t top = 0;
  for (int k = 0; k < 400; ++k) {
    start(0);
    const Insn l = make(0x06);
    ASSERT_EQ(l.w0 & 0xffffff, 0x190000u);
    ASSERT_LE(l.w1, 160u);
    top = std::max(top, l.w1);
  }
  EXPECT_GT(top, 80u);
}

TEST_F(GenSlot, VectorLoadBoundaryLeasComeInPairs) {
  params({"ldstsa"}, {"cmb_no=10"});
  new_case(53);
  at(0, 0x06, 0x05);
  // The two calls form a pair through vld_md_first: the first raises it and the second lowers it
  // again, clearing vld_notlong as well.
  vld_md_first[0] = 0;
  vld_md_large[0] = 0;
  vld_notlong[0] = 1;
  stride_minus[0] = 0;
  no_huge[0] = 0;
  start(0);
  Insn a = make(0x06);
  EXPECT_EQ(a.w0, 0x061e0000u);
  EXPECT_EQ(a.w1, 0x7ffffffcu);
  EXPECT_EQ(vld_md_first[0], 1);
  start(0);
  Insn b = make(0x06);
  EXPECT_EQ(vld_md_first[0], 0);
  EXPECT_EQ(vld_notlong[0], 0);
  const DATA8B s12 = InitialApRegDataArea[0].sreg[12];
  if (b.w0 == 0x069a009eu) {
    // The second LEA has two valid outcomes. In this one the low half of S12's high word gets its
    // last two bits set, so 0x0004 becomes 0x0007, and the recorded low word 0xfffffff8 lies 8
    // bytes below a 4 GiB boundary.
    EXPECT_EQ(b.w1, (s12.hi & 0xffff) | 3);
    EXPECT_EQ(vld_md_adrs[0].lo, 0xfffffff8u);
  } else {
    EXPECT_EQ(b.w0, 0x061e0000u);
  }
}

TEST_F(GenSlot, CommunicationRegisterForms) {
  params({"cntrla"}, {"cmb_no=10"});
  new_case(54);
  at(0, 0x51, 0xff);
  // A variable inherited from the shell would change the forms drawn, so it is removed first. It
  // is removed again after the second round to keep it from later tests.
  unsetenv("WQ_cr_cache_test");
  std::set<uint32_t> codes;
  for (int k = 0; k < 400; ++k) {
    start(0);
    for (int j = 0; j < k % 3; ++j) gen_draw(0);  // as other instructions would
    const Insn f = make(0x51);
    codes.insert(f.w0 & 0xff);
    ASSERT_EQ((f.w0 >> 8) & 0xff, 0x9au);
    ASSERT_GE((f.w0 >> 16) & 0x7f, 48u);
  }
  // Code 6 never comes up here, while with the variable set the codes are exactly 4 to 7. Because
  // whole sets are compared, both a missing code and an extra one fail.
  EXPECT_EQ(codes, (std::set<uint32_t>{0, 1, 2, 3, 4, 5, 7}));
  setenv("WQ_cr_cache_test", "", 1);
  codes.clear();
  for (int k = 0; k < 400; ++k) {
    start(0);
    for (int j = 0; j < k % 3; ++j) gen_draw(0);  // as other instructions would
    const Insn f = make(0x51);
    codes.insert(f.w0 & 0xff);
    ASSERT_EQ((f.w0 >> 16) & 0xff, 31u);
  }
  unsetenv("WQ_cr_cache_test");
  EXPECT_EQ(codes, (std::set<uint32_t>{4, 5, 6, 7}));
  EXPECT_EQ(cr_exist_flg[0], 1);
  // The global forms write one 32-bit word.
  at(0, 0x50, 0xff);
  start(0);
  // setup_flg[10] asks for the global form and is used up by one instruction. The position moves
  // by 4 bytes instead of 8, so the word is read directly and not through make().
  xyzd_multi[0].setup_flg[10] = 1;
  OpMake[0x50](0x50, 0x50000000u, 0);
  EXPECT_EQ(xyzd_multi[0].inst_bytes, 0x104);
  EXPECT_EQ(xyzd_multi[0].setup_flg[10], 0);
  uint32_t w;
  std::memcpy(&w, Mkinst_b[0][0] + 0x100, 4);
  EXPECT_EQ(w & 0xffff00ffu, 0x5099009au);
  const uint32_t y = (w >> 8) & 0xff;
  // y is a register number from the first one given in Test_Gcr_info up to 31.
  EXPECT_GE(y, Test_Gcr_info[0].w[0] & 0x1f);
  EXPECT_LT(y, 0x20u);
}

TEST_F(GenSlot, AtomicOperationsAndCas) {
  for (bool hug : {false, true}) {
    params({"cntrla"}, {"cmb_no=10", std::string("hug_md=") + (hug ? "yes" : "no")});
    new_case(55);
    RegHug_md2[0] = hug ? 'I' : 'N';
    // The base register follows the huge mode: 0x96 is S22 and 0x84 is S4, with bit 0x80 marking a
    // register.
    const uint8_t base = hug ? 0x96 : 0x84;
    bool cx_seen[2] = {false, false};
    std::set<uint32_t> atm_imm;
    for (int k = 0; k < 300; ++k) {
      for (uint8_t op : {0x42, 0x43, 0x52, 0x53, 0x62}) {
        at(0, op, 0xff);
        start(0);
        const Insn i = make(op);
        ASSERT_EQ(i.w0 & 0xff, base) << std::hex << int{op};
        const bool cx = (i.w0 & 0x800000) != 0;
        if (op == 0x42) {
          cx_seen[cx] = true;
          ASSERT_EQ(i.w1 % (cx ? 4 : 8), 0u);
        }
        // Bit 0x8000 means that y names a register, so only words without it show an immediate
        // operation code.
        if (op == 0x53 && !(i.w0 & 0x8000)) atm_imm.insert((i.w0 >> 8) & 0xff);
        if (op != 0x62) {
          // The access is the base register plus the displacement.
          const DATA8B r = InitialApRegDataArea[0].sreg[base & 0x7f];
          uint32_t e[2];
          std::memcpy(e, acc_add_tbl[0][0], 8);
          // Addresses wrap at 48 bits: a base of 0xfffffffffff8 plus 0x10 gives 8. The table holds
          // the high word first.
          const uint64_t want = ((static_cast<uint64_t>(r.hi) << 32 | r.lo) + i.w1) & 0xffffffffffffull;
          ASSERT_EQ((static_cast<uint64_t>(e[0]) << 32) | e[1], want);
        }
      }
    }
    EXPECT_TRUE(cx_seen[0] && cx_seen[1]);
    EXPECT_EQ(atm_imm, (std::set<uint32_t>{0, 1, 2}));
  }
}

TEST_F(GenSlot, ControlInstructionRegisters) {
  params({"cntrla"}, {"cmb_no=10", "smirmd=yes"});
  new_case(56);
  at(0, 0x22, 0xff);
  std::set<uint32_t> s31_only, any;
  for (int k = 0; k < 2000; ++k) {
    start(0);
    const Insn i = make(0x22);
    const uint32_t n = (i.w0 >> 8) & 0xff, x = (i.w0 >> 16) & 0xff;
    if (n == 0x14) {
      ASSERT_EQ(x, 31u);
    }
    // 0x9f is register 31 with the cx bit. Both results must turn up, so 0x01 is seen with S31 and
    // with another register.
    if (n == 0x01) any.insert(x == 31 || x == 0x9f ? 1u : 0u);
    ASSERT_LE(n, 0x1fu);
  }
  EXPECT_EQ(any.size(), 2u) << "SMIR 0x01 writes data registers and, with cx, S31";
  send_exist_flg[0] = 0xff;
  at(0, 0x28, 0xff);
  start(0);
  EXPECT_EQ(make(0x28).w0, 0x281e0000u);
  send_exist_flg[0] = 0;
  // The mark decides the register of 0x3a: as set-up it uses 0x9a, as a tested instruction 0x99.
  at(0, 0x3a, 0x30);
  start(0);
  EXPECT_EQ(make(0x3a).w0, 0x3a009a00u);
  at(0, 0x3a, 0xff);
  start(0);
  EXPECT_EQ(make(0x3a).w0, 0x3a009900u);
  at(0, 0x2a, 0x30);
  start(0);
  EXPECT_EQ(make(0x2a).w0, 0x2a190000u);
}

TEST_F(GenSlot, GlobalFormsWithoutGlobalRegistersEnd) {
  // No global communication registers: the register draw must not divide by
  // zero or loop for ever.
  params({"cntrla"}, {"cmb_no=10", "sys_md=nom"});
  new_case(57);
  // The count is cleared after new_case, so nothing done there can put it back.
  Test_Gcr_num = 0;
  for (uint8_t op : {0x40, 0x41, 0x50, 0x51}) {
    at(0, op, 0xff);
    start(0);
    xyzd_multi[0].setup_flg[10] = 1;
    OpMake[op](op, static_cast<uint32_t>(op) << 24, 0);
    // Even with no registers to choose from, each form still writes its one 4-byte word.
    EXPECT_EQ(xyzd_multi[0].inst_bytes, 0x104) << std::hex << int{op};
  }
  // The LEA helpers that prepare these forms meet the same count of 0. Their results are dropped:
  // returning at all is what is tested.
  at(0, 0x06, 0x30);
  start(0);
  (void)lea_fidcr_gcr(0);
  (void)lea_rr_043_gcr(0);
  (void)lea_scr_gcr(0);
}

}  // namespace
