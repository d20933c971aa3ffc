// User blocks in the sequence and in the program: placement, verbatim
// emission with their marks, the flags and counts they keep, and a block
// drawn at the very end of the largest sequence.
#include <cstdio>
#include <fstream>

#include "gen_util.h"

namespace {

Insn row_insn(const MASS_INST_ROW& r) {
  auto hex = [](const char* p) {
    char b[9] = {};
    std::memcpy(b, p, 8);
    return static_cast<uint32_t>(std::strtoul(b, nullptr, 16));
  };
  return {hex(r.hex), hex(r.hex + 8)};
}

class GenMass : public GenCase {
 protected:
  void load(const char* file, uint32_t seed) {
    ASSERT_EQ(parm_read(file), 1);
    new_case(seed);
  }
};

TEST_F(GenMass, BlocksAreDrawnPlacedAndEmittedVerbatimWithTheirMarks) {
  load(WQ_GEN_TEST_DATA "/gen/blocks.par", 0x77);
  ASSERT_EQ(weight_total, 7u);
  gen();
  const XYZD_MULTI& s = xyzd_multi[0];
  const uint8_t* mark = bf_af_flg_tbl[0];
  const std::vector<Insn> prog = program();
  ASSERT_EQ(s.set_no, check_inst_cnt[0] - 3);

  // Walk the sequence and rebuild the expected program.
  size_t w = 0;
  int blocks[2] = {0, 0}, vob = 0, other = 0;
  auto expect_rows = [&](const MASS_INST_BLOCK& b, int slot, uint8_t m) {
    for (uint32_t r = 0; r < b.rows; ++r) {
      ASSERT_EQ(s.slot_op[slot + static_cast<int>(r)], 0xdf);
      ASSERT_EQ(mark[slot + static_cast<int>(r)], m);
      ASSERT_LT(w, prog.size());
      const Insn want = row_insn(b.row[r]);
      EXPECT_EQ(prog[w].w0, want.w0) << "row " << r << " at slot " << slot;
      EXPECT_EQ(prog[w].w1, want.w1);
      if (want.w0 == 0x30000001u) ++vob;
      ++w;
    }
  };
  int slot = 0;
  ASSERT_EQ(mark[0], 0xc1);
  expect_rows(mass_bf_inst, 0, 0xc1);
  slot += static_cast<int>(mass_bf_inst.rows);
  const int end = s.set_no - static_cast<int>(mass_af_inst.rows);
  while (slot < end) {
    const uint8_t m = mark[slot];
    if (m == 'A' || m == 'B') {
      const MASS_INST_BLOCK& b = mass_inst[m - 'A'];
      expect_rows(b, slot, m);
      ++blocks[m - 'A'];
      slot += static_cast<int>(b.rows);
    } else {
      ASSERT_EQ(m, 0) << slot;
      ASSERT_LT(w, prog.size());
      EXPECT_EQ(prog[w].w0 >> 24, s.slot_op[slot]);
      ++w;
      ++slot;
      ++other;
    }
  }
  ASSERT_EQ(slot, end);
  expect_rows(mass_af_inst, end, 0xc0);
  EXPECT_EQ(w, prog.size());
  EXPECT_GT(blocks[0], 0);
  EXPECT_GT(blocks[1], 0);
  EXPECT_GT(blocks[0], blocks[1]);  // weight 5 against 2
  // Published marks are the sequence's.
  EXPECT_EQ(std::memcmp(bf_af_flg_tbl_kx[0][0], mark, static_cast<size_t>(s.set_no)), 0);
  EXPECT_EQ(bf_af_flg_tbl_kx[0][0][s.set_no], 0);
  // SVOB rows go to their own counter, the other rows to the opcode counts.
  EXPECT_EQ(St_dat_vob[0].lo, static_cast<uint32_t>(vob));
  EXPECT_EQ(St_dat[0][0][0x30].lo, 0u);
  EXPECT_EQ(St_dat[0][0][0x46].lo >= 1u, true);  // the "inste" XOR row
  EXPECT_EQ(send_exist_flg[0], 0xff);             // a SEND in a numbered block
}

TEST_F(GenMass, SendInTheOpeningBlockSetsOne) {
  load(WQ_GEN_TEST_DATA "/gen/blocks.par", 0x78);
  mass_inst[0].weight = 0;  // only block 2 can be drawn
  mass_inst[1].weight = 7;
  gen();
  EXPECT_EQ(send_exist_flg[0], 1);
}

TEST_F(GenMass, AnotherCoreNamedByMscoreGetsNoBlocks) {
  load(WQ_GEN_TEST_DATA "/gen/blocks.par", 0x79);
  Parameter.mscore = 1;
  gen(0);
  for (int i = 0; i < xyzd_multi[0].set_no; ++i) EXPECT_NE(xyzd_multi[0].slot_op[i], 0xdf);
  EXPECT_EQ(InstNum[0] - 3, 300);
  new_case(0x79);
  gen(1);
  EXPECT_EQ(bf_af_flg_tbl[1][0], 0xc1);
}

TEST_F(GenMass, CmbNoEqualToTheClosingRowsEmitsOnlyThem) {
  load(WQ_GEN_TEST_DATA "/gen/blocks.par", 0x7a);
  Parameter.cmb_no = static_cast<int32_t>(mass_af_inst.rows);
  gen();
  const std::vector<Insn> prog = program();
  ASSERT_EQ(prog.size(), mass_af_inst.rows);
  for (uint32_t r = 0; r < mass_af_inst.rows; ++r) EXPECT_EQ(prog[r].w0, row_insn(mass_af_inst.row[r]).w0);
  EXPECT_EQ(Parameter.cmb_no, static_cast<int32_t>(mass_af_inst.rows));
}

TEST_F(GenMass, BlockDrawnAtTheEndOfTheLargestSequenceNeverWritesPastTheBuffer) {
  // 79 opening rows and one block of 256 rows: the last block starts at
  // slot 50175 and runs 255 slots past 50256.
  const std::string path = testing::TempDir() + "gen_mass_end.par";
  {
    std::ofstream f(path);
    for (const char* g : {"ldstsa", "fixpsa", "fltpsa", "ldstva", "fixpva", "fltpva", "miscva",
                          "brncha", "cntrla", "gtscva"})
      f << g << "=0\n";
    f << "cmb_no=50256\nend\n\ninst1\nweight=10\n";
    for (int i = 0; i < 256; ++i) {
      char row[32];
      std::snprintf(row, sizeof row, "48%06x%08x\n", i, i);
      f << row;
    }
    f << "end\n\ninsts\n";
    for (int i = 0; i < 79; ++i) f << "4400000000000000\n";
    f << "end\n";
  }
  load(path.c_str(), 0x99);
  ASSERT_EQ(mass_inst[0].rows, 256u);
  ASSERT_EQ(mass_bf_inst.rows, 79u);
  gen();
  EXPECT_EQ(xyzd_multi[0].set_no, 50256 + 255);
  EXPECT_EQ(check_inst_cnt[0], 50256 + 255 + 3);
  EXPECT_EQ(static_cast<size_t>(xyzd_multi[0].inst_bytes), MKINST_BYTES);
  EXPECT_EQ(InstNum[0] - 3, static_cast<int>(MKINST_BYTES / 8));
  EXPECT_NE(log().find("@@@ ERROR program buffer full: core00"), std::string::npos);
  EXPECT_EQ(bf_af_flg_tbl_kx[0][0][50256 + 254], 'A');
  // The rows that fit are the block's, in order.
  const std::vector<Insn> prog = program();
  EXPECT_EQ(prog[79].w0, 0x48000000u);
  EXPECT_EQ(prog[79 + 255].w1, 255u);
  std::remove(path.c_str());
}

}  // namespace
