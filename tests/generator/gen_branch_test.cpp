// Branches: branch-area stubs word for word, loop-closing branches against
// their loop records and counter LEAs, the pass counts of lo_cnt_cntrl and
// the set-up forms of BC.
#include "gen_util.h"

namespace {

// k counts words, while branch targets are byte offsets, so callers divide by 4. The copy avoids
// reading a byte area through a uint32_t pointer.
uint32_t brword(int k) {
  uint32_t w;
  std::memcpy(&w, Mkbrin_b[0][0] + 4 * k, 4);
  return w;
}
// Words of a loop record as these tests use them: 0 offset of the counter LEA, 1 loop start, 2
// offset just after the closing branch, 3 offset of that branch, 4 opcode of the counter step, 5
// the value 8, 6 the count the LEA loads.
uint32_t rec(int r, int w) {
  uint32_t v;
  std::memcpy(&v, anal_loop_ctrl_mkx[0][0][r].b + 4 * w, 4);
  return v;
}
bool is_branch(uint8_t op) { return op == 0x08 || op == 0x18 || op == 0x19 || op == 0x1b || op == 0x1c; }

TEST_F(GenCase, BranchAreaStubsTraceEveryBranchAndReturnAfterIt) {
  params({"fixpsa", "brncha"}, {"lop_cn=no", "cmb_no=3000"});
  for (uint32_t seed : {11u, 12u, 13u, 14u}) {
    new_case(seed);
    gen();
    const std::vector<Insn> p = program();
    ASSERT_EQ(p.size(), 3000u);
    // The mark table has one byte for each instruction and runs in step with p: 0x30 is a set-up
    // instruction, 0xff a tested one.
    const uint8_t* mark = bf_af_flg_tbl_kx[0][0];
    int stubs = 0, counted = 0;
    for (size_t i = 0; i < p.size(); ++i) {
      const uint32_t w0 = p[i].w0, off = static_cast<uint32_t>(8 * i);
      const uint8_t op = w0 >> 24;
      if (!is_branch(op)) continue;
      // The CMS set-up loop goes back four instructions and is no traced branch.
      if (op == 0x19 && mark[i] == 0x30 && ((w0 >> 8) & 0xff) == 0x9a) {
        // Four instructions of 8 bytes are 0x20, so a branch at 0x60 goes back to 0x40.
        EXPECT_EQ(p[i].w1, off - 0x20);
        EXPECT_EQ((w0 >> 16) & 0xff, 3u);
        continue;
      }
      ++counted;
      ASSERT_NE(op, 0x18) << "no BCR without loops";
      const uint32_t at = p[i].w1;
      // Stubs lie back to back in program order, six words or 24 bytes each. The third traced
      // branch must therefore point at 48, which is word 12.
      ASSERT_EQ(at, static_cast<uint32_t>(24 * stubs)) << i;
      const int k = static_cast<int>(at / 4);
      // Words 1 and 5 of the stub hold the branch's own offset and the offset after it. Word 3
      // grows by 8 from stub to stub, and word 4 is the branch that returns.
      const uint32_t lea = brword(k);
      EXPECT_EQ(brword(k + 1), off);
      EXPECT_EQ(brword(k + 2), 0x111b0089u);
      EXPECT_EQ(brword(k + 3), 0x25800u + 8u * static_cast<uint32_t>(stubs));
      EXPECT_EQ(brword(k + 5), off + 8);
      const uint8_t z = w0 & 0xff;
      EXPECT_TRUE(z == 0x82 || z == 0x83) << std::hex << w0;
      if (op == 0x08) {
        EXPECT_EQ(lea, 0x061b8100u);
        EXPECT_EQ(brword(k + 4), 0x08190081u);
        // The x byte equals itself without its top bit only when bit 0x800000 is clear.
        EXPECT_EQ(w0 & 0xff0000u, w0 & 0x7f0000u);
      } else {
        ASSERT_TRUE(lea == 0x061b8000u || lea == 0x061b8100u) << std::hex << lea;
        if (op == 0x19) {
          EXPECT_EQ(lea, 0x061b8100u);
        }
        // The LEA form and the base of the return branch go together: 0x061b8100 needs 0x81 and
        // 0x061b8000 needs 0x80. The rest of the return branch copies the traced one, so w0
        // 0x1b010082 comes back as 0x1b010081 or 0x1b010080.
        const uint32_t base = lea == 0x061b8100u ? 0x81u : 0x80u;
        EXPECT_EQ(brword(k + 4), (w0 & ~0xffu) | base);
        EXPECT_EQ(w0 & 0x400000u, 0u) << "only bits 7 and 5-0 of x are drawn";
        if (op != 0x1c) {
          EXPECT_EQ(w0 & 0x800000u, 0u);
        }
      }
      ++stubs;
    }
    // Without a lower bound the checks above would also pass on a program with hardly any
    // branches.
    EXPECT_GT(stubs, 100);
    EXPECT_EQ(br_rel_adr_buf[0], 24 * stubs);
    // The comparison is modulo 256: 300 traced branches would read as 44.
    EXPECT_EQ(br_cnt_apx[0], static_cast<uint8_t>(counted));
  }
}

class GenBr : public GenCase {
 protected:
  // Encoding state of core 0 at program offset `off`, slot 0.
  void start(int off) {
    // The write pointer and inst_bytes must name the same offset, since stubs and relative
    // branches are computed from it. brnch_bytes and brnch_save are not set here; tests that look
    // at a stub set them after start().
    XYZD_MULTI& s = xyzd_multi[0];
    s.inst_wp = reinterpret_cast<uint32_t*>(Mkinst_b[0][0] + off);
    s.inst_bytes = off;
    s.brnch_base = reinterpret_cast<uint32_t*>(Mkbrin_b[0][0]);
    s.inst_no = 0;
    s.loop_kind_rd = 0;
    s.slot_attr[0] = 0;
    br_cnt_apx[0] = 0;
  }
  static Insn insn(int off) {
    Insn i;
    std::memcpy(&i, Mkinst_b[0][0] + off, 8);
    return i;
  }
};

TEST_F(GenBr, WorkedExampleOfABcsStub) {
  params({"brncha"}, {"lop_cn=no", "cmb_no=10"});
  new_case(21);
  start(0x100);
  at(0, 0x1b, 0, 0);
  XYZD_MULTI& s = xyzd_multi[0];
  // This is the state after two stubs: 2 * 24 = 0x30 bytes used, and 0x25800 + 2 * 8 = 0x25810.
  // One more stub moves them to 0x48 and 0x25818.
  s.brnch_bytes = 0x30;
  s.brnch_save = 0x25810;
  op_cfx_001(0x1b, 0x1b000000u, 0);
  const Insn b = insn(0x100);
  EXPECT_EQ(b.w0 >> 24, 0x1bu);
  EXPECT_EQ(b.w1, 0x30u);
  const uint32_t lea = brword(0x30 / 4);
  ASSERT_TRUE(lea == 0x061b8000u || lea == 0x061b8100u);
  // Either LEA form may be drawn, so the expected return branch is derived from the one found.
  const uint32_t want[6] = {lea, 0x100, 0x111b0089, 0x25810, (b.w0 & ~0xffu) | (lea & 0x100 ? 0x81u : 0x80u), 0x108};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(brword(0x30 / 4 + k), want[k]) << k;
  EXPECT_EQ(s.brnch_bytes, 0x48);
  EXPECT_EQ(s.brnch_save, 0x25818);
  EXPECT_EQ(s.inst_bytes, 0x108);
  EXPECT_EQ(br_cnt_apx[0], 1);
  EXPECT_EQ(s.loop_kind_rd, 1);
}

TEST_F(GenBr, BsicReturnStubComesBackAfterTheBsic) {
  params({"brncha"}, {"lop_cn=no", "cmb_no=10"});
  new_case(22);
  start(0x80);
  at(0, 0x08, 0, 0);
  XYZD_MULTI& s = xyzd_multi[0];
  s.brnch_bytes = 0x18;
  s.brnch_save = 0x25800;
  op_rx_001(0x08, 0x08000000u, 0);
  const Insn b = insn(0x80);
  EXPECT_EQ(b.w1, 0x18u);
  // For opcode 0x08 the return word is the constant 0x08190081, not a copy of the traced branch.
  // The stub starts at byte 0x18, hence word 6.
  const uint32_t want[6] = {0x061b8100, 0x80, 0x111b0089, 0x25800, 0x08190081, 0x88};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(brword(6 + k), want[k]) << k;
  EXPECT_EQ(s.brnch_bytes, 0x30);
}

TEST_F(GenBr, BcrClosingAnS15LoopGoesBackRelativeAndFillsItsRecord) {
  params({"brncha"}, {"lop_cn=yes", "cmb_no=10"});
  new_case(23);
  start(0x200);
  at(0, 0x18, 0xff, 0x0c);
  XYZD_MULTI& s = xyzd_multi[0];
  s.brnch_disp[0] = 0x40;
  // Two records are open, and only the second starts at 0x40, where the branch goes back to. The
  // first, at 0x10, must keep a branch offset of 0.
  anal_loop_ctrl_cnt[0] = 2;
  std::memset(anal_loop_ctrl[0], 0, 2 * sizeof(ANAL_LOOP_CTRL));
  loop_rec_set(0, 0, 1, 0x10);
  loop_rec_set(0, 1, 1, 0x40);
  op_cfx_002(0x18, 0x18000000u, 0);
  const Insn b = insn(0x200);
  // The displacement is relative to the branch: 0x40 - 0x200 = -0x1c0, which is 0xfffffe40 in 32
  // bits.
  EXPECT_EQ(b.w1, 0xfffffe40u);
  EXPECT_EQ(b.w0 & 0xff, 0u);
  EXPECT_EQ((b.w0 >> 8) & 0xff, 0x8fu);
  EXPECT_EQ((b.w0 >> 16) & 0xff, 1u);
  EXPECT_EQ(loop_rec_get(0, 1, 3), 0x200u);
  EXPECT_EQ(loop_rec_get(0, 1, 2), 0x208u);
  EXPECT_EQ(loop_rec_get(0, 1, 5), 8u);
  EXPECT_EQ(loop_rec_get(0, 0, 3), 0u);
  EXPECT_NE(s.slot_attr[0] & 0x40000000u, 0u);
}

// Role 0 puts the branch outside any loop. The condition is 1, greater than zero, with a y of 0 in
// place of a counter register, so it cannot hold and the program runs on whatever the address.
TEST_F(GenBr, TestedBranchOutsideALoopIsNeverTaken) {
  params({"brncha"}, {"lop_cn=yes", "cmb_no=10"});
  new_case(24);
  for (uint8_t op : {0x1b, 0x1c, 0x19}) {
    start(0x40);
    at(0, op, 0xff, 0);
    OpMake[op](op, static_cast<uint32_t>(op) << 24, 0);
    const Insn b = insn(0x40);
    EXPECT_EQ((b.w0 >> 8) & 0xff, 0u) << std::hex << int{op};
    EXPECT_EQ((b.w0 >> 16) & 0xff, 1u);
    EXPECT_TRUE((b.w0 & 0xff) == 0x80 || (b.w0 & 0xff) == 0x81);
  }
}

TEST_F(GenBr, CmsSetUpBcCountsNoBranch) {
  params({"brncha"}, {"lop_cn=yes", "cmb_no=10"});
  new_case(25);
  start(0x60);
  // Mark 0x30 makes this BC a set-up instruction for the CMS in the next slot. It gets no place
  // among the traced branches, so the counter, the loop kind and the slot attributes all stay 0.
  at(0, 0x19, 0x30, 0);
  at(1, 0x78, 0xff, 0);
  op_cfx_003(0x19, 0x19000000u, 0);
  const Insn b = insn(0x60);
  EXPECT_EQ(b.w0 & 0xffffff00u, 0x19039a00u);
  EXPECT_EQ(b.w1, 0x40u);
  EXPECT_EQ(br_cnt_apx[0], 0);
  EXPECT_EQ(xyzd_multi[0].loop_kind_rd, 0);
  EXPECT_EQ(xyzd_multi[0].slot_attr[0], 0u);
  // The ARNA wait repeats the instruction before it.
  start(0x60);
  at(0, 0x19, 0x71, 0);
  xyzd_multi[0].arna_w[3] = 0;
  op_cfx_003(0x19, 0x19000000u, 0);
  EXPECT_EQ(insn(0x60).w0, 0x19049b80u);
  // 0x60 - 8 = 0x58, one instruction back.
  EXPECT_EQ(insn(0x60).w1, 0x58u);
  start(0x60);
  // With -1 the slot no longer becomes a BC: an instruction with opcode 0x01 is written, and
  // cur_op and the mark are changed to agree with it.
  xyzd_multi[0].arna_w[3] = -1;
  op_cfx_003(0x19, 0x19000000u, 0);
  EXPECT_EQ(insn(0x60).w0, 0x011b0019u);
  EXPECT_EQ(xyzd_multi[0].cur_op, 1);
  EXPECT_EQ(bf_af_flg_tbl[0][0], 0);
  EXPECT_EQ(br_cnt_apx[0], 0);
}

// One row is a four-slot program: a counter LEA in slot 0 and the closing branch in slot 2. The
// two belong together only when their roles pair up, as 0x0f with 0x0c, 0xf3 with 0xf0 or 0xff
// with 0xfc.
struct PassCase {
  uint8_t branch;
  uint8_t lea_role, branch_role;
  bool fdv;
  int count, passes;
};
class GenPasses : public GenBr, public ::testing::WithParamInterface<PassCase> {};

TEST_P(GenPasses, LoCntCntrlCountsThePassesOfTheClosingBranch) {
  const PassCase& c = GetParam();
  params({"brncha"}, {"lop_cn=yes", "cmb_no=4"});
  new_case(26);
  start(0);
  at(0, 0x06, 0x30, c.lea_role);
  at(1, 0x44, 0, 0);
  at(2, c.branch, 0xff, c.branch_role);
  at(3, 0x44, 0, 0);
  xyzd_multi[0].loop_kind[0] = 1;
  bcf_bfinst_fdv_flg[0] = c.fdv ? 0xff : 0;
  EXPECT_EQ(lo_cnt_cntrl(0, c.count), c.passes);
}

// Opcode 0x08 makes count + 2 passes. With fdv set, 0x18 and 0x1c halve the counter, so 8, 4, 2, 1
// is four passes and 4 is three, while 0x1b still counts down by one. A count of 0 gives one pass,
// since the test comes at the end. The last two rows have roles that do not pair, and the result
// is 1 whatever the count.
INSTANTIATE_TEST_SUITE_P(
    Rules, GenPasses,
    ::testing::Values(PassCase{0x08, 0x0f, 0x0c, false, 0, 2}, PassCase{0x08, 0x0f, 0x0c, false, 5, 7},
                      PassCase{0x1c, 0x0f, 0x0c, true, 8, 4}, PassCase{0x18, 0xf3, 0xf0, true, 1, 1},
                      PassCase{0x18, 0x0f, 0x0c, true, 4, 3}, PassCase{0x1b, 0x0f, 0x0c, true, 4, 4},
                      PassCase{0x1c, 0x0f, 0x0c, false, 0, 1}, PassCase{0x19, 0xff, 0xfc, false, 6, 6},
                      PassCase{0x1b, 0x0f, 0xfc, false, 6, 1}, PassCase{0x1b, 0xff, 0x0c, false, 6, 1}));

TEST_F(GenCase, LoopRecordsMatchTheirCounterLeaAndClosingBranch) {
  params({"fixpsa", "brncha"}, {"lop_cn=yes", "cmb_no=3000"});
  int closed = 0, records = 0, loops = 0;
  for (uint32_t seed : {31u, 32u, 33u, 34u, 35u}) {
    new_case(seed);
    gen();
    loops += loop_cnt[0];
    const std::vector<Insn> p = program();
    const int n = anal_loop_ctrl_cnt_mkx[0];
    records += n;
    for (int r = 0; r < n; ++r) {
      const uint32_t lea_off = rec(r, 0), start = rec(r, 1);
      ASSERT_LT(lea_off / 8, p.size());
      const Insn lea = p[lea_off / 8];
      ASSERT_EQ(lea.w0 >> 24, 0x06u);
      const uint32_t x = (lea.w0 >> 16) & 0xff;
      ASSERT_TRUE(x == 0x0f || x == 0x10) << std::hex << lea.w0;
      EXPECT_EQ(lea.w0 & 0xffff, 0u) << "counter LEA: y 0, z none";
      EXPECT_EQ(lea.w1, rec(r, 6));
      const bool flt = (p[lea_off / 8 + 1].w0 >> 24) == 0x5e && bf_af_flg_tbl_kx[0][0][lea_off / 8 + 1] == 0x30;
      // A set-up FLT directly after the LEA is outside the loop, so the start moves by one
      // instruction: for a LEA at 0x100 it is 0x110 with the FLT and 0x108 without.
      EXPECT_EQ(start, lea_off + (flt ? 16u : 8u)) << r;
      const uint32_t step = rec(r, 4);
      EXPECT_TRUE(step == 0x5c || step == 0x5d);
      // Step 0x5d goes with a power of two up to 8, and step 0x5c with a count from 0 to 7.
      if (step == 0x5d) {
        EXPECT_TRUE(lea.w1 == 1 || lea.w1 == 2 || lea.w1 == 4 || lea.w1 == 8);
      } else {
        EXPECT_LE(lea.w1, 7u);
      }
      const uint32_t br = rec(r, 3);
      // A branch offset of 0 means that the record was never closed. It cannot be a real one,
      // because the closing branch comes after the LEA.
      if (br == 0) continue;
      ++closed;
      ASSERT_GT(br, lea_off);
      EXPECT_EQ(rec(r, 2), br + 8);
      EXPECT_EQ(rec(r, 5), 8u);
      const Insn b = p[br / 8];
      const uint8_t op = b.w0 >> 24;
      ASSERT_TRUE(op == 0x18 || op == 0x19 || op == 0x1b || op == 0x1c || op == 0x08) << std::hex << b.w0;
      // BCR and BCF loops convert their counter with an FLT after the LEA.
      EXPECT_EQ(flt, op == 0x18 || op == 0x1c) << std::hex << b.w0;
      if (op == 0x18) {
        // BCR holds the distance back to the start, negative and wrapped to 32 bits; the other
        // branches hold the start offset itself.
        EXPECT_EQ(b.w1, start - br);
        EXPECT_EQ(b.w0 & 0xff, 0u);
      } else {
        EXPECT_EQ(b.w1, start);
        EXPECT_TRUE((b.w0 & 0xff) == 0x80 || (b.w0 & 0xff) == 0x81);
      }
      if (op != 0x08) {
        EXPECT_EQ((b.w0 >> 8) & 0xff, 0x80u | x) << "the counter the LEA loaded";
        EXPECT_EQ((b.w0 >> 16) & 0x0f, 1u) << "greater than zero";
      }
    }
  }
  // These bounds keep the test from passing on programs where few loops are recorded or closed.
  EXPECT_GT(records, loops / 2);
  EXPECT_GT(closed, records / 2);
}

TEST_F(GenBr, FullBranchAreaRefusesTheStubInsteadOfWritingPastIt) {
  params({"brncha"}, {"lop_cn=no", "cmb_no=10"});
  new_case(27);
  start(0x40);
  at(0, 0x1b, 0, 0);
  XYZD_MULTI& s = xyzd_multi[0];
  // Only 8 bytes are left for a stub of 24. The next area is filled with a pattern, so a write
  // past the end would show there.
  s.brnch_bytes = static_cast<int32_t>(MKBRIN_BYTES) - 8;
  s.brnch_save = 0x25800;
  std::memset(Mkbrin_b[0][1], 0x5a, 32);
  op_cfx_001(0x1b, 0x1b000000u, 0);
  for (int k = 0; k < 32; ++k) ASSERT_EQ(Mkbrin_b[0][1][k], 0x5a) << k;
  // The refused stub is still counted, -8 + 24 = +16, and the branch still holds the address the
  // stub would have had.
  EXPECT_EQ(s.brnch_bytes, static_cast<int32_t>(MKBRIN_BYTES) + 16);
  EXPECT_NE(log().find("branch area full"), std::string::npos);
  EXPECT_EQ(insn(0x40).w1, static_cast<uint32_t>(MKBRIN_BYTES) - 8);
}

}  // namespace
