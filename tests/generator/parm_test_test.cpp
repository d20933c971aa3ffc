// the opcode table, select/suppress lists and parm_test.
#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "gen_test_util.h"
#include "wq_inst.h"
#include "wq_mass.h"

namespace {

std::vector<int> weighted(int core, int group) {
  std::vector<int> ops;
  for (int op = 0; op < 256; ++op)
    if (test_inst_tbl[op].group == group && test_inst_tbl[op].weight[core] != 0) ops.push_back(op);
  return ops;
}

TEST(OpcodeTable, RowsAndGroups) {
  parm_tables_reset();
  int with_name = 0;
  std::vector<int> per_group(14, 0);
  for (int op = 0; op < 256; ++op) {
    EXPECT_EQ(test_inst_tbl[op].opcode, op);
    if (std::strcmp(test_inst_tbl[op].nemonic, "!!") != 0) ++with_name;
    ++per_group[test_inst_tbl[op].group];
  }
  // The 39 opcodes without an instruction.
  const int none[] = {0x00, 0x0d, 0x0e, 0x10, 0x16, 0x17, 0x1a, 0x1d, 0x23, 0x24, 0x25, 0x26, 0x27,
                      0x2c, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x3c, 0x3d, 0x60, 0x61, 0x63, 0x70,
                      0x71, 0x72, 0x73, 0x96, 0x97, 0xa0, 0xb0, 0xbe, 0xc0, 0xd0, 0xe0, 0xf0, 0xfd};
  for (int op : none) {
    EXPECT_STREQ(test_inst_tbl[op].nemonic, "!!") << op;
    EXPECT_EQ(test_inst_tbl[op].group, 0) << op;
  }
  EXPECT_EQ(with_name, 256 - 39);
  const int sizes[14] = {39 + 1, 16, 37, 18, 14, 41, 30, 28, 5, 16, 2, 6, 2, 1};
  for (int g = 0; g < 14; ++g) EXPECT_EQ(per_group[g], sizes[g]) << g;
  EXPECT_STREQ(get_cd2nemc(0x3f), "monc");
  EXPECT_STREQ(get_cd2nemc(0xed), "vfsqrt");
  EXPECT_EQ(test_inst_tbl[0xa1].af_list, op_vgt);
  EXPECT_EQ(test_inst_tbl[0xec].af_list, af_sum);
  EXPECT_EQ(test_inst_tbl[0xdf].bf_list, bf_mass_dmy);
  EXPECT_EQ(test_inst_tbl[0xed].bf_list, nullptr);
}

TEST(BeforeAfterLists, RowsEndsAndTops) {
  parm_tables_reset();
  EXPECT_EQ(bfaf_adrs[0], bf_ldla);
  EXPECT_EQ(bfaf_adrs[12], bf_bcfd);
  EXPECT_EQ(bfaf_adrs[36], bf_vsqrt_rand);
  EXPECT_EQ(bfaf_adrs[38], bf_sio_con);
  // bf_bcfd ends after its fourth row, then three more rows.
  EXPECT_EQ(bf_bcfd[3].next, 'N');
  EXPECT_EQ(bf_bcfd[6].next, 'N');
  EXPECT_EQ(bf_bcfd[4].opcode, 0x5d);
  int n = 0;
  for (_code_data* r = bf_axm;; ++r) {
    ++n;
    EXPECT_EQ(r->top, bf_axm);
    if (r->next == 'N') break;
  }
  EXPECT_EQ(n, 15);
  bf_sum[1].next = 'N';
  bfaf_adrs[3] = nullptr;
  bfaf_lists_reset();
  EXPECT_EQ(bf_sum[1].next, 'Y');
  EXPECT_EQ(bfaf_adrs[3], bf_lcpb);
}

TEST_F(GenTest, DefaultWeights) {
  unsigned char err[8];
  parm_test(err);
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(err[c], 0);
    EXPECT_EQ(test_inst_tbl[0x01].weight[c], 1);
    EXPECT_EQ(test_inst_tbl[0x3f].weight[c], 0);  // monc always suppressed
    EXPECT_EQ(test_inst_tbl[0x20].weight[c], 0);  // lscts weight 0
    EXPECT_EQ(test_inst_tbl[0x00].weight[c], 0);
    EXPECT_EQ(vec_ratio[c], 0xff);
    EXPECT_EQ(br_ratio[c], 0xff);
    EXPECT_EQ(vec_ratio[c + 24], 0xff);
    EXPECT_EQ(Op_selsup[c].imp_cnt, 1);  // monc
    EXPECT_EQ(Op_selsup[c].implied[0], 0x3f);
  }
}

TEST_F(GenTest, SelectLdsAddOnCore0) {
  set("selop0=lds/add");
  unsigned char err[8];
  parm_test(err);
  // Weights before the set-up step: only lds in ldsts, only add in fixps.  The
  // set-up step then raises the before-list rows of weighted instructions of
  // other groups (bsic, bc, lpm, ...), each listed in the added list.
  std::set<int> added(Op_selsup[0].added, Op_selsup[0].added + Op_selsup[0].add_cnt);
  for (int g : {1, 2}) {
    for (int op : weighted(0, g)) {
      if (op == 0x01 || op == 0x48) continue;
      EXPECT_TRUE(added.count(op)) << std::hex << op;
      EXPECT_EQ(test_inst_tbl[op].weight[0], 1);
    }
  }
  EXPECT_EQ(test_inst_tbl[0x01].weight[0], 1);
  EXPECT_EQ(test_inst_tbl[0x48].weight[0], 1);
  EXPECT_EQ(test_inst_tbl[0x02].weight[0], 0);  // ldu: not selected
  EXPECT_EQ(test_inst_tbl[0x49].weight[0], 0);  // mpy: not selected
  // fltps and the other groups keep their group weights.
  EXPECT_EQ(weighted(0, 3).size(), 18u);
  EXPECT_EQ(weighted(0, 8).size(), 5u);
  // Other cores untouched.
  EXPECT_EQ(weighted(1, 1).size(), 16u);
}

TEST_F(GenTest, SelectLdsAddOnlyGroupsWithoutSetUps) {
  // With every group but ldsts and fixps at weight 0 no set-up is added, and
  // core 0 is left exactly lds and add.
  for (int g = 3; g <= 13; ++g) Ins_gp[0][g - 1] = 0;
  set("selop0=lds/add");
  unsigned char err[8];
  parm_test(err);
  EXPECT_EQ(weighted(0, 1), std::vector<int>{0x01});
  EXPECT_EQ(weighted(0, 2), std::vector<int>{0x48});
  int total = 0;
  for (auto& row : test_inst_tbl) total += row.weight[0] != 0;
  EXPECT_EQ(total, 2);
  EXPECT_EQ(Op_selsup[0].add_cnt, 0);
  EXPECT_EQ(br_ratio[0], 0);
  EXPECT_EQ(vec_ratio[0], 0);
  EXPECT_EQ(err[0], 0);
}

// An independent few-line model of the set-up suppression rule: the lists of
// bfaf_adrs that an instruction points to at start, in bfaf_adrs order, with
// their rows up to the first 'N' and the opcodes pointing to them.
struct ModelList {
  std::vector<int> rows;
  std::vector<int> pointed_by;
};
const std::vector<ModelList> model = {
    {{0x06}, {0x40}},                                      // bf_ldla: lcr
    {{0x06}, {0x53}},                                      // bf_atmam: atmam
    {{0x06}, {0x3a}},                                      // bf_lpm: lpm
    {{0x45, 0x06}, {0x41, 0x50}},                          // bf_ttscr: tscr, scr
    {{0x06, 0x58}, {0x19, 0x1b}},                          // bf_bc_s: bc, bcs
    {{0x29}, {0x69}},                                      // bf_lfr: lfr
    {{0x06}, {0x51}},                                      // bf_fidcr: fidcr
    {{0x95, 0x8c}, {0xa1, 0xa2, 0xa3}},                    // op_vgt (after)
    {{0x06, 0x19, 0x58}, {0x08}},                          // bf_bsic: bsic
    {{0xaf, 0x06, 0x06, 0x81, 0x81, 0x06}, {0xa1, 0xa2, 0xa3, 0xb1, 0xb2, 0xb3}},  // bf_vgvs
    {{0x2a, 0x45, 0x75, 0x45, 0x44, 0x3a}, {0xaa, 0xea, 0xec}},                    // bf_sum
    {{0x01, 0x01}, {0x80, 0x81, 0x82, 0x83, 0x90, 0x91, 0x92, 0x93, 0xc1, 0xc2, 0xc3, 0xd1, 0xd2, 0xd3}},
    {{0x06}, {0x09, 0x0a, 0x0b}},                          // bf_dld
    {{0x2a, 0x3a}, {0xaa, 0xea, 0xec}},                    // af_sum (after)
};

std::vector<int> model_implied(std::vector<int> user) {
  std::vector<int> sup = user;
  auto has = [&](int op) { return std::find(sup.begin(), sup.end(), op) != sup.end(); };
  for (const ModelList& l : model)
    for (int row : l.rows)
      if (has(row))
        for (int op : l.pointed_by)
          if (!has(op)) sup.push_back(op);
  if (!has(0x3f)) sup.push_back(0x3f);
  return std::vector<int>(sup.begin() + static_cast<long>(user.size()), sup.end());
}

TEST_F(GenTest, SuppressLeaImpliedListMatchesIndependentWalk) {
  set("supopa=lea");
  unsigned char err[8];
  parm_test(err);
  std::vector<int> want = model_implied({0x06});
  EXPECT_EQ(want, (std::vector<int>{0x40, 0x53, 0x3a, 0x41, 0x50, 0x19, 0x1b, 0x51, 0x08, 0xa1,
                                    0xa2, 0xa3, 0xb1, 0xb2, 0xb3, 0xaa, 0xea, 0xec, 0x09, 0x0a,
                                    0x0b, 0x3f}));
  for (int c = 0; c < 8; ++c) {
    std::vector<int> got(Op_selsup[c].implied, Op_selsup[c].implied + Op_selsup[c].imp_cnt);
    EXPECT_EQ(got, want) << c;
    EXPECT_EQ(Op_selsup[c].sup_cnt, 1);
    EXPECT_EQ(Op_selsup[c].suppressed[0], 0x06);
    for (int op : want) EXPECT_EQ(test_inst_tbl[op].weight[c], 0) << std::hex << op;
    // lea comes back as a set-up of BCR, BCF (bf_bcf is not in bfaf_adrs) and
    // LVL (bf_lvl): the set-ups of kept instructions are added back.
    EXPECT_EQ(test_inst_tbl[0x06].weight[c], 1);
    std::vector<int> added(Op_selsup[c].added, Op_selsup[c].added + Op_selsup[c].add_cnt);
    EXPECT_NE(std::find(added.begin(), added.end(), 0x06), added.end());
  }
  EXPECT_EQ(supopa_flg, 0xFF);
}

TEST_F(GenTest, SuppressLdsImpliedListMatchesIndependentWalk) {
  set("supop2=lds/spm");
  unsigned char err[8];
  parm_test(err);
  std::vector<int> got(Op_selsup[2].implied, Op_selsup[2].implied + Op_selsup[2].imp_cnt);
  EXPECT_EQ(got, model_implied({0x01, 0x2a}));
  EXPECT_EQ(supopa_flg, 0);
  EXPECT_EQ(Op_selsup[3].imp_cnt, 1);
}

TEST_F(GenTest, SmInsSuppressesAtomics) {
  set("rcm_md=no");
  set("sm_ins=yes");
  unsigned char err[8];
  parm_test(err);
  for (int c = 0; c < 8; ++c) {
    for (int op : {0x42, 0x43, 0x52, 0x53}) {
      EXPECT_EQ(test_inst_tbl[op].weight[c], 0);
      EXPECT_NE(std::find(Op_selsup[c].implied, Op_selsup[c].implied + Op_selsup[c].imp_cnt, op),
                Op_selsup[c].implied + Op_selsup[c].imp_cnt);
    }
  }
}

TEST_F(GenTest, EmptyCoreReported) {
  for (int g = 0; g < 13; ++g) Ins_gp[2][g] = 0;
  unsigned char err[8];
  parm_test(err);
  for (int c = 0; c < 8; ++c) EXPECT_EQ(err[c], c == 2 ? 0xff : 0) << c;
  EXPECT_EQ(vec_ratio[2], 0);
  EXPECT_EQ(br_ratio[2], 0);
}

TEST_F(GenTest, NoVectorUnitSuppressesVectorGroups) {
  Vpu_info[8] = 0;
  def_set();
  Ins_gp[0][3] = 1;  // even a weight given directly
  unsigned char err[8];
  parm_test(err);
  for (int op = 0; op < 256; ++op) {
    int g = test_inst_tbl[op].group;
    if (g == 4 || g == 5 || g == 6 || g == 7 || g == 11) {
      EXPECT_EQ(test_inst_tbl[op].weight[0], 0);
    }
  }
  EXPECT_GE(Op_selsup[0].imp_cnt, 119);
}

TEST_F(GenTest, InstsBlockSetsVecRatio) {
  for (int g : {3, 4, 5, 6, 10}) Ins_gp[1][g] = 0;
  unsigned char err[8];
  parm_test(err);
  EXPECT_EQ(vec_ratio[1], 0);
  mass_bf_inst.rows = 1;
  parm_test(err);
  EXPECT_EQ(vec_ratio[1], 0xff);
  EXPECT_EQ(vec_ratio[9], 0xff);
}

TEST_F(GenTest, SelectingMoncTouchesNothingElse) {
  set("selop0=monc");
  unsigned char err[8];
  parm_test(err);
  EXPECT_EQ(test_inst_tbl[0x3f].weight[0], 0);
  EXPECT_EQ(weighted(0, 1).size(), 16u);
  EXPECT_EQ(Op_selsup[1].sel_cnt, 0);
}

}  // namespace
