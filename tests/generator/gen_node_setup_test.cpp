// Node-access and I/O set-up makers: the steps of the multi-instruction
// set-ups against an LCG model of their draws, the tables they fill, the
// bounded draws over empty node and I/O tables, and the dispatch that
// reaches each maker.
#include <algorithm>

#include "gen_util.h"
#include "wq_node.h"
#include "wq_small.h"

namespace {

// X leaves its byte without a flag, while Y and Z set 0x80 in theirs, so X(27) | Y(12) | Z(13) is
// 0x1b8c8d. The expected field words below depend on that difference.
constexpr uint32_t X(uint32_t n) { return n << 16; }
constexpr uint32_t Y(uint32_t n) { return (0x80u | n) << 8; }
constexpr uint32_t Z(uint32_t n) { return 0x80u | n; }

// The index counts 4-byte words, so word_of(p, 3) reads bytes 12 to 15. The copy through memcpy
// keeps the read valid for tables that are plain byte arrays.
uint32_t word_of(const uint8_t* p, int i) {
  uint32_t v;
  std::memcpy(&v, p + 4 * i, 4);
  return v;
}

class NodeSetup : public GenCase {
 protected:
  void SetUp() override {
    GenCase::SetUp();
    params({"ldstsa"}, {"cmb_no=20"});
    new_case(0x1234);
    own_kx_glb = 0;
    fresh();
  }
  // Core 0 at the start of its program, slot 0, with no set-up done.
  static void fresh() {
    program_start();
    XYZD_MULTI& s = xyzd_multi[0];
    s.io_wp = reinterpret_cast<uint32_t*>(InitIO_Inst[0]);
    s.io_bytes = 0;
    // setup_flg[0] is the step a set-up maker has reached, so a leftover value would enter its
    // sequence in the middle. arna_w and io_w carry indexes, limits and chosen codes from one step
    // to later ones.
    std::memset(s.setup_flg, 0, sizeof(s.setup_flg));
    std::memset(s.arna_w, 0, sizeof(s.arna_w));
    std::memset(s.io_w, 0, sizeof(s.io_w));
  }
  static XYZD_MULTI& s0() { return xyzd_multi[0]; }
  // The opcode defaults to 0, so mark(1, 0) at the end of a test clears both the mark and the
  // target that the makers look for in the following slot.
  static void mark(int slot, uint8_t m, uint8_t op = 0) {
    bf_af_flg_tbl[0][slot] = m;
    s0().slot_op[slot] = op;
  }
  // The model's copy of the core's cell.
  void sync() { c_ = *get_rand_cp_ptr(0); }
  // The model runs beside the generator: sync() takes the cell before a call, and next() repeats
  // the draws the maker is expected to make. It can be called after the maker, because c_ still
  // holds the earlier state.
  uint32_t next() { return c_ = lcg(c_); }
  // Agreement means the maker drew as often as the test called next() since sync(). With no next()
  // in between, it means the maker drew nothing.
  bool cell_unchanged() const { return *get_rand_cp_ptr(0) == c_; }
  // Counts in 8-byte units from the start of the program, so k is an instruction number only while
  // the instructions before it are 8 bytes long; insn(8) is the one at byte 0x40.
  static Insn insn(int k) {
    Insn i;
    std::memcpy(&i, Mkinst_b[0][0] + 8 * k, 8);
    return i;
  }
  uint32_t c_ = 0;
};

// ---- remote node access ------------------------------------------------------------
struct RnaCase {
  bool prm;
  int32_t unit;
};
class LeaRna : public NodeSetup, public ::testing::WithParamInterface<RnaCase> {};

TEST_P(LeaRna, MarkOneDrawsTheCommandThenTheCountBelowTheUnit) {
  const RnaCase& c = GetParam();
  Parameter.sys_md = c.prm ? pv::PRM : pv::NOM;
  Parameter.ina_sz_byte = c.unit;
  mark(0, '1', 0x06);
  for (int k = 0; k < 40; ++k) {
    fresh();
    sync();
    const uint32_t r = next();
    // PRM takes one of sixteen commands, 0x40 to 0x4f, other modes only 0x4c to 0x4f. If the two
    // low bits of r >> 8 are 2, the second case gives i = 14 and cmd = 0x4e0000; its bit 0x40000
    // sets the address-change flag and its bit 0x20000 selects 8-byte elements.
    const uint32_t i = c.prm ? (r >> 8) & 15u : ((r >> 8) & 3u) + 12u;
    const uint32_t cmd = (0x40u + i) << 16;
    ASSERT_EQ(lea_rna(0), X(25));
    ASSERT_EQ(s0().word1, cmd);
    ASSERT_EQ(rna_node_adr_chg_flg[0], (cmd & 0x40000u) ? 0xff : 0);
    ASSERT_EQ(s0().setup_flg[0], 1);
    gen_put(0, 0x06190000u, s0().word1);  // the LEA of step 0 as placed

    const int32_t base = (cmd & 0x20000u) ? 8 : 4;
    uint32_t q = static_cast<uint32_t>(c.unit) / static_cast<uint32_t>(base);
    // The count is limited both by the unit and by 1024. A unit of 2048 with 8-byte elements gives
    // q = 256 and a count of 1 to 256. A quotient of 0 or 1 leaves no choice, so the count is 1
    // and the model must not step.
    if (q > 1024) q = 1024;
    const uint32_t n = q <= 1 ? 1u : next() % q + 1u;
    ASSERT_EQ(lea_rna(0), X(26));
    EXPECT_EQ(s0().arna_base, base);
    EXPECT_EQ(s0().arna_cnt, static_cast<int32_t>(n));
    EXPECT_EQ(s0().word1, n);
    EXPECT_EQ(s0().setup_flg[0], 0);
    EXPECT_TRUE(cell_unchanged());
  }
}

// 100000 exceeds the cap with either element size (25000 or 12500 elements), while 7, 4 and 0 give
// a quotient of at most 1 and check the path without a draw.
INSTANTIATE_TEST_SUITE_P(Units, LeaRna,
                         ::testing::Values(RnaCase{false, 2048}, RnaCase{true, 2048},
                                           RnaCase{false, 100000}, RnaCase{true, 7},
                                           RnaCase{false, 4}, RnaCase{true, 0}));

TEST_F(NodeSetup, LeaRnaFixedForms) {
  mark(0, '3', 0x06);
  sync();
  EXPECT_EQ(lea_rna(0), X(25));
  // Command 0x7f has both bits 0x40000 and 0x20000 set, which agrees with the flag 0xff and the
  // base of 8 below. Neither step draws, as the comparison of the cell at the end of this block
  // shows.
  EXPECT_EQ(s0().word1, 0x7f0000u);
  EXPECT_EQ(rna_node_adr_chg_flg[0], 0xff);
  EXPECT_EQ(lea_rna(0), X(26));
  EXPECT_EQ(s0().word1, 1u);
  EXPECT_EQ(s0().arna_base, 8);
  EXPECT_EQ(s0().arna_cnt, 1);
  EXPECT_TRUE(cell_unchanged());

  mark(0, '4', 0x06);
  EXPECT_EQ(lea_rna(0), X(26));
  // Only five bits of the draw, 8 to 12, reach the word, under the fixed 0xc0 command. The second
  // step gives D 0 without drawing; otherwise the cell would no longer match at the end of the
  // test.
  EXPECT_EQ(s0().word1, (next() & 0x1f00u) | 0xc00000u);
  EXPECT_EQ(lea_rna(0), X(27));
  EXPECT_EQ(s0().word1, 0u);

  // Mark 6 with no job identifier of the core: the core's own job number.
  mark(0, '6', 0x06);
  test_jid_number[0] = 0x2a;
  Advf_RQUE_data_area_adrs[0] = {0, 0x10000};
  RNA_RQUE_Count[0] = 3;
  // The expected word does not use this draw, but the maker still makes it. Without the step here,
  // the model would be one draw behind for the two-identifier case.
  next();
  EXPECT_EQ(lea_rna(0), X(25));
  EXPECT_EQ(s0().word1, 0xe82a00u);
  EXPECT_EQ(lea_rna(0), X(27));
  EXPECT_EQ(s0().word1, 0x10000u + 256u);
  // ... and with two: one of them, by a second draw.
  jid_use_flg[5] = jid_use_flg[9] = 0x40;
  Parameter.sys_md = pv::PRM;
  // k selects the command, 0 to 3 giving 0xe0 to 0xe3 and 4 giving 0xe8, and the second draw
  // selects identifier 5 or 9. With k = 2 and j = 9 the word is 0xe20900.
  const uint32_t k = next() % 5u;
  const uint32_t j = (next() % 2u) == 0 ? 5u : 9u;
  EXPECT_EQ(lea_rna(0), X(25));
  EXPECT_EQ(s0().word1, (k == 4 ? 0xe80000u : (k * 0x10000u) | 0xe00000u) | j << 8);
  EXPECT_TRUE(cell_unchanged());
}

TEST_F(NodeSetup, LeaRnaOtherMarksTakeThreeStepsAndAnEmptyNodeTable) {
  mark(0, '0', 0x06);
  sync();
  // No usable node: node 0, no second draw.
  uint32_t r = next();
  EXPECT_EQ(lea_rna(0), X(25));
  EXPECT_EQ(s0().word1, (r & 0x800000u) ? 0xcb0000u : 0xca0000u);
  EXPECT_TRUE(cell_unchanged());
  gen_put(0, 0x06190000u, 0x00c80000u);
  r = next();
  EXPECT_EQ(lea_rna(0), X(26));
  EXPECT_EQ(s0().word1, (r & 0x8000u) ? 0x1ff8000u : 0u);
  EXPECT_EQ(lea_rna(0), X(27));
  EXPECT_EQ(s0().word1, 0u);
  EXPECT_EQ(s0().setup_flg[0], 0);
  // One usable node: it is ORed in.
  test_gpspt_jid[0x23] = 1;
  // Two draws are expected now, one for the command and one for the node, even though a single
  // node is usable. The balance at the end also shows that the X 27 step before this drew nothing.
  next();
  next();
  EXPECT_EQ(lea_rna(0), X(25));
  EXPECT_EQ(s0().word1 & 0xffffu, 0x2300u);
  EXPECT_TRUE(cell_unchanged());
}

TEST_F(NodeSetup, RanNodeWithoutNodesAndWithDirectConnection) {
  Global_Node_number = 3;
  sync();
  EXPECT_EQ(ran_node(0), 3u);  // count 0: the own node, no draw
  EXPECT_TRUE(cell_unchanged());
  Test_node_info.flag[3] = Test_node_info.flag[8] = 0xff;
  Test_node_info.count = 2;
  direct_connect_flg = 0xff;
  // Node 3 is the own node and is refused under direct connection, so a draw that hits it has to
  // be repeated. Fifty results of 8 in a row would be very unlikely if node 3 were still accepted.
  for (int k = 0; k < 50; ++k) ASSERT_EQ(ran_node(0), 8u);
  // Only the own node under test: it stands, the draw does not repeat.
  Test_node_info.flag[8] = 0;
  Test_node_info.count = 1;
  EXPECT_EQ(ran_node(0), 3u);
  direct_connect_flg = 0;
}

TEST_F(NodeSetup, ZeroUnitSizeGivesEmptyDisplacementsAndCountOne) {
  Parameter.ina_sz_byte = 0;
  XYZD_MULTI& s = s0();
  // Four elements of 8 bytes need 32 bytes, more than a unit of 0 can hold. Both displacement
  // makers must then return 0 without drawing, since there is no range to reduce a draw into.
  s.arna_base = 8;
  s.arna_cnt = 4;
  sync();
  EXPECT_EQ(ran_disp(0), 0u);
  EXPECT_EQ(ran_list_disp(0), 0u);
  EXPECT_TRUE(cell_unchanged());
  for (uint8_t m : {'7', '8', 'a'}) {
    mark(0, m, 0x06);
    make_arna_par_2dist(0, wdist_cmd_data[0]);
    EXPECT_EQ(s.arna_cnt, 1) << m;
  }
  mark(0, '9', 0x06);
  make_arna_par_list(0, list_cmd_data[0]);
  EXPECT_EQ(s.arna_cnt, 1);
  // A unit that holds the transfer exactly leaves no room for a displacement.
  s.arna_base = 8;
  s.arna_cnt = 4;
  Parameter.ina_sz_byte = 32;
  EXPECT_EQ(ran_disp(0), 0u);
}

TEST_F(NodeSetup, BfLdsRnaWritesTheRemoteThenTheLocalAddressAtOneOffset) {
  parm_set("hal_md=yes");
  Parameter.ina_sz_byte = 2048;
  ASSERT_EQ(Test_Type, 'F');
  Global_Node_number = 5;
  AnoNode_Test_INA_data_adrs[5][0] = {0x12, 0x40000};
  Advf_INA_data_adrs[0] = {0x34, 0x80000};
  XYZD_MULTI& s = s0();
  mark(0, '1', 0x01);
  s.arna_base = 8;
  s.arna_cnt = 4;
  OwnNode_INA_Count[0] = 2;
  sync();
  // The transfer is 4 x 8 = 32 bytes. The draw gives 1 to 2016, rounded down to a multiple of 8,
  // so the largest displacement, 2016, ends the transfer exactly at the unit's end. The part 2 x
  // 2048 selects unit 2, the value of OwnNode_INA_Count.
  const uint32_t off = 2 * 2048 + ((next() % (2048 - 32) + 1) & ~7u);
  op_rx_003(0x01, 0x01000000u, 0);
  EXPECT_EQ(insn(0).w0, 0x011a0000u);
  // Remote entries start 8000 bytes into the table and local ones at 0, both 8 bytes long and
  // indexed by the same count; count 2 gives byte 16 in each half. The count moves on only after
  // the pair, so both loads name the same entry number.
  EXPECT_EQ(insn(0).w1, 8000u + 16u);
  DATA8B e;
  std::memcpy(&e, InitInaData[0] + 8000 + 16, 8);
  EXPECT_EQ(e.hi, 0x12u | 5u << 16);
  EXPECT_EQ(e.lo, 0x40000u + off);
  op_rx_003(0x01, 0x01000000u, 0);
  EXPECT_EQ(insn(1).w0, 0x011b0000u);
  std::memcpy(&e, InitInaData[0] + 16, 8);
  EXPECT_EQ(e.hi, 0x34u);
  EXPECT_EQ(e.lo, 0x80000u + off);
  EXPECT_EQ(OwnNode_INA_Count[0], 3);
  EXPECT_EQ(s.setup_flg[5], 0);
  EXPECT_TRUE(cell_unchanged());
  // A full table is not written past.
  OwnNode_INA_Count[0] = 1000;
  op_rx_003(0x01, 0x01000000u, 0);
  op_rx_003(0x01, 0x01000000u, 0);
  EXPECT_EQ(OwnNode_INA_Count[0], 1001);
}

// ---- ARNA ---------------------------------------------------------------------------
TEST_F(NodeSetup, LeaArnaLimitAndBlockStore) {
  XYZD_MULTI& s = s0();
  Parameter.ina_sz_byte = 2048;
  Parameter.ina_no = 256;
  arna_par_area_adrs[0] = {0, 0x200000};
  Advf_ARNA_sts_area_adrs[0] = {0x7, 0x300000};
  mark(0, '7', 0x06);
  // Index 3 is below ina_no, so the block is built. It is copied to 128 x 3 in the image, its
  // second word names status entry 3 at 16 x 3, and the index then becomes 4.
  s.arna_w[2] = 3;
  EXPECT_EQ(lea_arna(0), 0x0d8d00u);
  EXPECT_EQ(s.word1, 0x80u);
  EXPECT_EQ(s.arna_w[3], 0);
  EXPECT_EQ(lea_arna(0), X(27) | Y(12) | Z(13));
  EXPECT_EQ(s.word1, 0u);
  EXPECT_EQ(s.arna_w[2], 4);  // one pass for role 0
  const uint32_t w0 = word_of(s.arna_par, 0);
  EXPECT_GE((w0 >> 16) & 0xffu, 0x40u);
  EXPECT_LE((w0 >> 16) & 0xffu, 0x4fu);
  EXPECT_TRUE(w0 & 0x20000u) << "the two-distance store forces 8-byte elements";
  EXPECT_EQ(w0 & 0xffffu, 7u);
  EXPECT_EQ(s.arna_base, 8);
  const uint8_t* copy = arna_par_area[0] + 128 * 3;
  EXPECT_EQ(word_of(copy, 0), w0);
  EXPECT_EQ(word_of(copy, 1), 0x300000u + 16u * 3);
  EXPECT_EQ(word_of(s.arna_par, 1), 0x300000u + 16u * 3 + 16u) << "advanced after the copy";
  const uint32_t n = word_of(copy, 3);
  EXPECT_GE(n, 1u);
  EXPECT_LE(n, 2048u / 8u);

  // Beyond ina_no: the limit flag, D 0, and no block.
  Parameter.ina_no = 2;
  s.arna_w[2] = 5;
  EXPECT_EQ(lea_arna(0), 0x0d8d00u);
  EXPECT_EQ(s.word1, 0u);
  EXPECT_EQ(s.arna_w[3], -1);
  // Once the limit flag is -1, the second step must leave both the index and the cell alone, so a
  // skipped block does not shift the draws of the instructions after it.
  sync();
  lea_arna(0);
  EXPECT_EQ(s.arna_w[2], 5);
  EXPECT_TRUE(cell_unchanged());
}

TEST_F(NodeSetup, WaitFormsAddressTheNotReadBlocks) {
  XYZD_MULTI& s = s0();
  Parameter.ina_sz_byte = 2048;
  arna_notread_par_area_adrs[0] = {0, 0x1000};
  // A not-read block ('a'): recorded at 40 x arna_w[6], which then advances.
  mark(0, 'a', 0x06);
  // Index 2 places the block at 2 x 40 = 80 bytes. The list entry under the same index holds
  // 0x1000 + 84, which is 4 bytes into that block.
  s.arna_w[6] = 2;
  lea_arna(0);
  EXPECT_EQ(s.word1, 0u);
  EXPECT_EQ(lea_arna(0), X(27));
  EXPECT_EQ(s.word1, 0x1000u + 80u);
  EXPECT_EQ(arna_notread_list[0][2], 0x1000u + 84u);
  EXPECT_EQ(s.arna_w[6], 3);
  EXPECT_EQ(word_of(arna_notread_area[0] + 80, 0), word_of(s.arna_par, 0));
  // The wait LEA ('q') through the dispatch: target f1, the last block twice
  // while the limit was kept, then the next one when it was not.
  mark(0, 'q', 0x06);
  mark(1, 0xff, 0x3e);
  op_rx_004(0x06, 0x06000000u, 0);
  EXPECT_EQ(s.setup_flg[SETUP_FOR], 0xf1);
  EXPECT_EQ(insn(0).w0, 0x061b0000u);
  EXPECT_EQ(insn(0).w1, 0x1000u + 80u);
  op_rx_004(0x06, 0x06000000u, 0);
  EXPECT_EQ(insn(1).w1, 0x1000u + 80u);
  // arna_w[6] is 3 here, so the last recorded block is number 2 at offset 80. With the flag at -1
  // the wait takes number 3 instead, at 3 x 40 = 120.
  s.arna_w[3] = -1;
  lea_arna(0);
  lea_arna(0);
  EXPECT_EQ(s.word1, 0x1000u + 120u);
}

struct DistCase {
  int32_t unit;
  uint8_t arnamd;
};
class ArnaDistance : public NodeSetup, public ::testing::WithParamInterface<DistCase> {};

TEST_P(ArnaDistance, TwoDistancePatternsStayInsideTheUnit) {
  const DistCase& c = GetParam();
  Parameter.ina_sz_byte = c.unit;
  Parameter.arnamd = c.arnamd;
  XYZD_MULTI& s = s0();
  mark(0, '8', 0x06);
  for (int k = 0; k < 300; ++k) {
    // Sixteen calls use the table's commands as they are, and the next sixteen add the 8-byte bit,
    // so 300 rounds run each command with both forms.
    const uint32_t cmd = wdist_cmd_data[k & 15] | ((k & 16) ? 0x20000u : 0u);
    make_arna_par_2dist(0, cmd);
    const uint32_t b = static_cast<uint32_t>(s.arna_base);
    ASSERT_EQ(b, (cmd & 0x20000u) ? 8u : 4u);
    const uint32_t c1 = word_of(s.arna_par, 10), s1 = word_of(s.arna_par, 11) / b;
    const uint32_t c2 = word_of(s.arna_par, 12), s2 = word_of(s.arna_par, 13) / b;
    const uint32_t first = word_of(s.arna_par, 14) / b, total = word_of(s.arna_par, 3);
    // Counts and distances are compared in elements, so byte values are divided by the element
    // size. A unit of 8 with 8-byte elements holds one, which forces both counts to 1 and the
    // first displacement to 0.
    const uint32_t per = std::max(1u, static_cast<uint32_t>(c.unit) / b);
    ASSERT_GE(c1, 1u);
    ASSERT_LE(c1, 32u);
    ASSERT_GE(c2, 1u);
    ASSERT_LE(c2, 32u);
    ASSERT_GE(s1, 1u);
    // A group must end before the next begins, so elements never overlap. For example, c1 = 4, s1
    // = 3, c2 = 2, s2 = 12 and first = 5 put the last element at 5 + 12 + 9 = 26, which the next
    // check compares with the size of the unit.
    ASSERT_GE(s2, c1 * s1);
    ASSERT_LT(first + (c2 - 1) * s2 + (c1 - 1) * s1, per);
    ASSERT_GE(total, 1u);
    ASSERT_LE(total, c1 * c2);
    ASSERT_EQ(static_cast<uint32_t>(s.arna_cnt), total);
    if (c.arnamd == pv::NOED) {
      ASSERT_EQ(s1 & 1u, 1u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Units, ArnaDistance,
                         ::testing::Values(DistCase{2048, pv::NORMAL}, DistCase{2048, pv::NOED},
                                           DistCase{65536, pv::NOED}, DistCase{8, pv::NOED},
                                           DistCase{12, pv::NORMAL}));

TEST_F(NodeSetup, ArnaBlocksOfLoopPassesStopAtTheEndOfTheImage) {
  XYZD_MULTI& s = s0();
  Parameter.ina_sz_byte = 2048;
  mark(0, ';', 0x06);
  s.slot_role[0] = 0x0c;
  s.arna_w[0] = 3;
  // Role 0x0c with arna_w[0] = 3 makes three passes. Starting two blocks before the end, the first
  // two are copied and the third finds no room, yet the index still advances by three.
  s.arna_w[2] = static_cast<int32_t>(ARNA_PAR_AREA_BYTES / 128) - 2;
  set_arna_par_atomic(0, atomic_cmd_data[1]);
  EXPECT_EQ(s.arna_w[2], static_cast<int32_t>(ARNA_PAR_AREA_BYTES / 128) + 1);
  const uint8_t* last = arna_par_area[0] + ARNA_PAR_AREA_BYTES - 128;
  EXPECT_EQ((word_of(last, 0) >> 16) & 0xffu, 0x9fu);
  // The working block is only one step ahead of the last copy, not two, so the pass that copied
  // nothing added nothing to the operand and status addresses either.
  EXPECT_EQ(word_of(last, 7), word_of(s.arna_par, 7) - 8u) << "8 added after each copy";
  EXPECT_EQ(word_of(last, 1), word_of(s.arna_par, 1) - 16u);
  s.slot_role[0] = 0;
}

// ---- I/O ----------------------------------------------------------------------------
TEST_F(NodeSetup, LeaSioWithoutAPresentSlotTakesSlotZeroAndEnds) {
  XYZD_MULTI& s = s0();
  mark(0, '0', 0x06);
  sync();
  uint32_t r = next();
  EXPECT_EQ(lea_sio(0), X(25));
  // No slot is present, so there is no slot draw, and this first draw already gives the routine
  // code, 0x40 to 0x47. The code is kept in io_w[3] because the next step chooses its range by it:
  // 0x40 and 0x44 take 0x10 to 0x1f, the others 0x20 to 0x27.
  const uint32_t code = 0x40u + ((r >> 16) & 7u);
  EXPECT_EQ(s.word1, code << 16);
  EXPECT_EQ(s.io_w[3], static_cast<int32_t>(code));
  r = next();
  EXPECT_EQ(lea_sio(0), 0x190099u);
  EXPECT_EQ(s.word1, ((code & 3u) == 0 ? 0x10u + ((r >> 16) & 0xfu) : 0x20u + ((r >> 16) & 7u)) | 0x100000u);
  EXPECT_EQ(lea_sio(0), 0x190099u);
  EXPECT_EQ(s.word1, next() & 7u);
  EXPECT_EQ(s.setup_flg[0], 3);
  EXPECT_EQ(lea_sio(0), 0x190099u);
  EXPECT_EQ(s.word1, (next() >> 16 & 0xcu) >> 2);
  r = next();
  // Classes 0 and 1 cannot result: they need bits 17 to 19 clear, and that case is turned into 16.
  // The last step keeps its displacement below 1 << (class + 12), for example 16384 for class 2,
  // and on an 8-byte boundary.
  const uint32_t cls = ((r >> 17) & 7u) == 0 ? 16u : (r >> 16) & 15u;
  EXPECT_EQ(lea_sio(0), X(26));
  EXPECT_EQ(s.word1, cls << 16);
  EXPECT_EQ(pci_size[0], static_cast<int32_t>(cls));
  EXPECT_EQ(lea_sio(0), 0x1a009au);
  EXPECT_EQ(s.word1 & 7u, 0u);
  EXPECT_LT(s.word1, 1u << (cls + 12));
  EXPECT_EQ(s.setup_flg[0], 0);
  next();
  EXPECT_TRUE(cell_unchanged());
}

TEST_F(NodeSetup, LeaSioChoosesAnOwnedSlotAndTheRoutineByTheNextFiller) {
  XYZD_MULTI& s = s0();
  ps4io_inf[5] = {0xff, 'H', 0};
  ps4io_inf[7] = {0xff, 'H', 0};
  ps4io_inf[9] = {0xff, 'H', 1};  // another core's
  ps4io_inf[11] = {0, 'H', 0};    // not present
  const struct {
    int distance;
    uint32_t code;
  } rows[] = {{1, 0xe0}, {2, 0xe4}, {3, 0xff}};
  for (const auto& row : rows) {
    // The old marks go first so that only one filler remains; the maker's code depends on how far
    // ahead the first one is.
    for (int i = 1; i <= 5; ++i) mark(i, 0);
    mark(row.distance, mk::FILL);
    s.setup_flg[0] = 0;
    sync();
    const uint32_t slot = next() % 2u == 0 ? 5u : 7u;
    next();
    EXPECT_EQ(lea_sio(0), X(25));
    EXPECT_EQ(s.word1, slot | row.code << 16) << row.distance;
    EXPECT_TRUE(cell_unchanged());
    lea_sio(0);
    lea_sio(0);
    // After three calls the 0xe0 routine stands at step 4 and the others at step 3, so it passes
    // over one step of the sequence.
    EXPECT_EQ(s.setup_flg[0], row.code == 0xe0 ? 4 : 3) << row.distance;
  }
  // Step 3 keeps the port word built from the slot.
  s.setup_flg[0] = 3;
  s.io_w[0] = 7;
  sync();
  const uint32_t r = next();
  lea_sio(0);
  // Slot 7 gives (7 << 4) >> 2 = 28, and two bits of the draw add 0 to 3, so the word lies between
  // 28 and 31.
  EXPECT_EQ(s.io_w[2], static_cast<int32_t>((((r >> 16) & 0xcu) | 7u << 4) >> 2));
  for (int i = 1; i <= 5; ++i) mark(i, 0);
}

TEST_F(NodeSetup, PciSizeClassAbove16IsReported) {
  XYZD_MULTI& s = s0();
  // Entering at step 5 isolates the displacement step. Class 17 must be reported on standard
  // output, still cost one draw and still close the sequence with step 0.
  s.setup_flg[0] = 5;
  pci_size[0] = 17;
  sync();
  const uint32_t r = next();
  testing::internal::CaptureStdout();
  EXPECT_EQ(lea_sio(0), 0x1a009au);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "!!!! lea_sio : PCIメモリ空間不正 !!!!\n");
  EXPECT_EQ(s.word1, r & 0x7c000000u);
  EXPECT_EQ(s.setup_flg[0], 0);
}

TEST_F(NodeSetup, LeaLioTakesTheSlotAndTheLoadRoutine) {
  XYZD_MULTI& s = s0();
  ps4io_inf[4] = {0xff, 'H', 0};
  sync();
  next();  // the slot draw among one
  const uint32_t r = next();
  EXPECT_EQ(lea_lio(0), X(25));
  EXPECT_EQ(s.word1, 4u | (r & 0x70000u) | 0x400000u);
  EXPECT_EQ(s.io_w[3], static_cast<int32_t>(0x40u + ((r >> 16) & 7u)));
  EXPECT_EQ(lea_lio(0), 0x190099u);
  EXPECT_EQ(s.word1 & 0x100000u, 0x100000u);
  EXPECT_EQ(s.setup_flg[0], 0);
}

TEST_F(NodeSetup, BsicBeforeAnIoTargetCallsARoutineInTheIoArea) {
  XYZD_MULTI& s = s0();
  mark(0, '0', 0x08);
  mark(1, 0xff, 0xe2);
  s.inst_bytes = 0;
  op_rx_001(0x08, 0x08000000u, 0);
  EXPECT_EQ(insn(0).w0, 0x081a0099u);
  EXPECT_EQ(insn(0).w1, 0u);
  // A routine takes 31 words, or 124 bytes. The byte count and the word pointer must advance
  // together, because the count becomes the displacement of the next branch while the pointer says
  // where its routine is written.
  EXPECT_EQ(s.io_bytes, 124);
  EXPECT_EQ(s.io_w[3], 0xff);
  EXPECT_EQ(s.io_wp, reinterpret_cast<uint32_t*>(InitIO_Inst[0]) + 31);
  EXPECT_EQ(word_of(InitIO_Inst[0], 28), 0x081f009au) << "the routine branches back through S26";
  EXPECT_EQ(br_cnt_apx[0], 0);
  // The next routine goes behind the first.
  mark(1, 0xff, 0xf2);
  op_rx_001(0x08, 0x08000000u, 0);
  EXPECT_EQ(insn(1).w1, 124u);
  EXPECT_EQ(word_of(InitIO_Inst[0], 31 + 28), 0x081f009au);
  // No room for another: a branch to the next instruction, counted.
  s.io_bytes = static_cast<int32_t>(INITIO_BYTES) - 120;
  const uint8_t before = InitIO_Inst[0][INITIO_BYTES - 1];
  op_rx_001(0x08, 0x08000000u, 0);
  EXPECT_EQ(insn(2).w0 & 0xffu, 0x81u);
  EXPECT_EQ(insn(2).w1, 24u);
  EXPECT_EQ(br_cnt_apx[0], 1);
  EXPECT_EQ(s.io_bytes, static_cast<int32_t>(INITIO_BYTES) - 120);
  EXPECT_EQ(InitIO_Inst[0][INITIO_BYTES - 1], before);
  // A write position outside the area is not written through.
  s.io_bytes = 0;
  s.io_wp = nullptr;
  op_rx_001(0x08, 0x08000000u, 0);
  EXPECT_EQ(s.io_bytes, 124);
  mark(1, 0);
}

TEST_F(NodeSetup, IoLoadsBeforeDmaAndSio) {
  XYZD_MULTI& s = s0();
  mark(0, '0', 0x01);
  mark(1, 0xff, 0xe2);
  op_rx_003(0x01, 0x01000000u, 0);
  EXPECT_EQ(insn(0).w0, 0x01190000u);
  EXPECT_EQ(insn(0).w1, 0u);
  mark(1, 0xff, 0xf2);
  s.io_w[2] = 3;
  op_rx_003(0x01, 0x01000000u, 0);
  EXPECT_EQ(insn(1).w0, 0x011a0000u);
  sync();
  const uint32_t r = next();
  op_rx_003(0x01, 0x01000000u, 0);
  EXPECT_EQ(insn(2).w0, 0x011a009au);
  // io_w[2] selects a row of 64 entries of 8 bytes. Row 3 covers entries 192 to 255, so the
  // displacement runs from 1536 to 2040.
  EXPECT_EQ(insn(2).w1, (((r >> 16) & 0x3fu) + 64u * 3u) * 8u);
  // Routine 0xe0 loads the translation data address.
  s.io_w[3] = 0xe0;
  op_rx_003(0x01, 0x01000000u, 0);
  EXPECT_EQ(insn(3).w0, 0x011a0000u);
  mark(1, 0);
}

// ---- send, return and SGBCF ----------------------------------------------------------
TEST_F(NodeSetup, SendLoadsMakeOneEntryPerSequence) {
  parm_set("hal_md=yes");
  inst_d_area[0].offset = 0x7000000;
  mark(0, '0', 0x01);
  mark(1, 0xff, 0x78);
  for (int k = 0; k < 2; ++k) {
    sync();
    op_rx_003(0x01, 0x01000000u, 0);
    op_rx_003(0x01, 0x01000000u, 0);
    EXPECT_TRUE(cell_unchanged()) << "the first two loads draw nothing";
    // The destination draw belongs to the third load, which also fills the 8-byte entry and
    // advances send_count; the second round therefore finds its entry 8 bytes further on.
    const uint32_t dest = next() % 18u;  // cores 0-17 under test
    op_rx_003(0x01, 0x01000000u, 0);
    EXPECT_EQ(insn(3 * k).w0, 0x01000000u);
    EXPECT_EQ(insn(3 * k + 1).w0, 0x01000000u);
    EXPECT_EQ(insn(3 * k + 2).w0, 0x01190000u);
    EXPECT_EQ(insn(3 * k + 2).w1, 0x7000000u + 0x49c00u + 8u * k);
    DATA8B e;
    std::memcpy(&e, InstMiscData[0] + 0x49c00 + 8 * k, 8);
    EXPECT_EQ(e.hi, dest << 16);
    EXPECT_EQ(e.lo, 0u);
  }
  EXPECT_EQ(send_count[0], 2);
  // The area ends where the return blocks start.
  send_count[0] = (0x4a800 - 0x49c00) / 8;
  const uint32_t guard = word_of(InstMiscData[0], 0x4a800 / 4);
  bf_lds_send3(0);
  EXPECT_EQ(word_of(InstMiscData[0], 0x4a800 / 4), guard);
  mark(1, 0);
}

TEST_F(NodeSetup, LeaSendAlternates) {
  sync();
  EXPECT_EQ(lea_send(0), X(26));
  EXPECT_EQ(s0().word1, 0u);
  // Each core keeps its own step. Core 3's first step gives its number in bits 16 and up, and core
  // 0 afterwards continues with its second step, with its cell still where sync() found it.
  xyzd_multi[3].setup_flg[0] = 0;
  lea_send(3);
  EXPECT_EQ(xyzd_multi[3].word1, 3u << 16);
  EXPECT_EQ(lea_send(0), X(27));
  EXPECT_EQ(s0().word1, next() & 0xffu);
  EXPECT_EQ(s0().setup_flg[0], 0);
}

TEST_F(NodeSetup, LeaRetFillsTheReturnBlock) {
  parm_set("hal_md=yes");
  XYZD_MULTI& s = s0();
  inst_d_area[0].offset = 0x5000000;
  InitialApRegDataArea[0].sreg[0] = {0x1, 0xfffffff0};
  Vpu_info[9] = 0x100;
  mark(0, '0', 0x06);
  mark(1, 0xff, 0x70);
  s.inst_bytes = 0x40;
  // The pointer counts words, so 0x10 words equal the 0x40 bytes in inst_bytes. Both must name the
  // same place, since the return address is checked against this position.
  s.inst_wp = reinterpret_cast<uint32_t*>(Mkinst_b[0][0]) + 0x10;
  ret_count[0] = 2;
  sync();
  uint32_t r[6];
  for (uint32_t& v : r) v = next();
  op_rx_004(0x06, 0x06000000u, 0);
  const Insn i = insn(8);
  EXPECT_EQ(i.w0, 0x061b0000u);
  EXPECT_EQ(i.w1, 0x5000000u + 0x4a800u + 512u);
  const uint8_t* b = InstMiscData[0] + 0x4a800 + 512;
  const uint32_t want[16] = {0, 0, 0, 0, (r[0] & 0xeu) | 1u, r[1], r[2] & 0xfffffu, r[3],
                             0x2, 0x40 + 40 - 0x10, 0, 0, r[4] & 0xffffffu, r[5], 0, 0x100};
  for (int k = 0; k < 16; ++k) EXPECT_EQ(word_of(b, k), want[k]) << k;
  EXPECT_EQ(ret_count[0], 3);
  EXPECT_TRUE(cell_unchanged());
  // Past the set-up data area nothing is written.
  ret_count[0] = static_cast<int32_t>((INST_MISC_BYTES - 0x4a800) / 256);
  s.setup_flg[0] = 0;
  lea_ret(0);
  EXPECT_EQ(ret_count[0], static_cast<int32_t>((INST_MISC_BYTES - 0x4a800) / 256) + 1);
  // Without hal_md there is no return table in this system: D 0.
  parm_set("hal_md=no");
  lea_ret(0);
  EXPECT_EQ(s.word1, 0u);
  mark(1, 0);
}

struct SgbcfCase {
  uint8_t sys_md;
  uint32_t count, base;
};
class LeaSgbcf : public NodeSetup, public ::testing::WithParamInterface<SgbcfCase> {};

TEST_P(LeaSgbcf, ThreeStepsCountsThenTheBarrier) {
  const SgbcfCase& c = GetParam();
  Parameter.sys_md = c.sys_md;
  Test_Gbc_num = c.count;
  Test_Gbc_info[0].w[2] = c.base;
  XYZD_MULTI& s = s0();
  for (int k = 0; k < 30; ++k) {
    sync();
    for (uint32_t x : {26u, 27u}) {
      const uint32_t r = next();
      // Bit 23 picks a wide count of up to 2047 or a narrow one of up to 3, and a count of 0
      // becomes 1.
      uint32_t n = (r & 0x800000u) ? (r >> 8) & 0x7ffu : (r >> 8) & 3u;
      if (n == 0) n = 1;
      ASSERT_EQ(lea_sgbcf(0), X(x));
      ASSERT_EQ(s.word1, n);
    }
    const uint32_t r = next();
    // In PRM the number comes from the core's own range, 16 to 20 for count 5 and base 16. A count
    // of 0 gives the base itself, which avoids a division by zero. Other modes use 0 to 7.
    const uint32_t b = c.sys_md == pv::PRM ? (c.count == 0 ? 0u : r % c.count) + c.base : r & 7u;
    ASSERT_EQ(lea_sgbcf(0), X(26));
    ASSERT_EQ(s.word1, b);
    ASSERT_EQ(s.sgbcf_no, static_cast<int32_t>(b));
    ASSERT_EQ(s.setup_flg[0], 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, LeaSgbcf,
                         ::testing::Values(SgbcfCase{pv::NOM, 0, 0}, SgbcfCase{pv::PRM, 5, 16},
                                           SgbcfCase{pv::PRM, 0, 3}));

TEST_F(NodeSetup, ChangeSpaceCodesStayInTheirRange) {
  Parameter.p256md = pv::YES;
  Parameter.hug_md = pv::YES;
  for (int k = 0; k < 500; ++k) ASSERT_LT(mk_ch_rand(0), 18u);
  // Out of change room: no code below 4 and no 10.
  chgsp_num[0] = 32;
  for (int k = 0; k < 500; ++k) {
    const uint32_t c = mk_ch_rand(0);
    ASSERT_GE(c, 4u);
    ASSERT_NE(c, 10u);
  }
}

// ---- dispatch -----------------------------------------------------------------------
// A set-up LEA before each node-access target reaches its maker.
struct LeaTarget {
  uint8_t target;
  uint32_t fields;  // of the first step
  uint8_t step;     // setup_flg[0] after it
};
class LeaDispatch : public NodeSetup, public ::testing::WithParamInterface<LeaTarget> {};

TEST_P(LeaDispatch, SetUpLeaReachesTheMaker) {
  const LeaTarget& c = GetParam();
  Parameter.ina_sz_byte = 2048;
  mark(0, '0', 0x06);
  mark(1, 0xff, c.target);
  const int32_t rets = ret_count[0];
  op_rx_004(0x06, 0x06000000u, 0);
  EXPECT_EQ(s0().setup_flg[SETUP_FOR], c.target);
  EXPECT_EQ(insn(0).w0, 0x06000000u | c.fields);
  EXPECT_EQ(s0().setup_flg[0], c.step);
  if (c.target == 0x70) {
    EXPECT_EQ(ret_count[0], rets + 1);
  } else if (c.target == 0xe2) {
    // With no slot present, only bits 16 to 18 may vary around 0x400000, so the mask removes just
    // those from the comparison.
    EXPECT_EQ(insn(0).w1 & 0xfff8ffffu, 0x400000u);
  } else if (c.target == 0xf2) {
    EXPECT_EQ(static_cast<uint32_t>(s0().io_w[3]), insn(0).w1 >> 16);
  }
  mark(1, 0);
}

INSTANTIATE_TEST_SUITE_P(Targets, LeaDispatch,
                         ::testing::Values(LeaTarget{0x63, X(26), 1}, LeaTarget{0x70, X(27), 0},
                                           LeaTarget{0xe1, X(25), 1}, LeaTarget{0xe2, X(25), 1},
                                           LeaTarget{0xf1, 0x0d8d00u, 1},
                                           LeaTarget{0xf2, X(25), 1}));

TEST_F(NodeSetup, RemoteAccessLoadsReachBfLdsRna) {
  for (uint8_t m : {'1', '3'}) {
    fresh();
    mark(0, m, 0x11);
    op_rx_003(0x11, 0x11000000u, 0);
    EXPECT_EQ(insn(0).w0, 0x111a0000u) << m;
    EXPECT_EQ(s0().setup_flg[5], 1) << m;
  }
}

}  // namespace
