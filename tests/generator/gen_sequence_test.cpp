// Sequence choice: the lottery against the weights, inserted loops, plain
// branches, SHM write-combining runs, the range draw and its empty range,
// and complete programs from the default parameters.
#include <cmath>
#include <map>

#include "gen_util.h"

namespace {

// The opcodes drawn for 50000 slots are compared with the weights by a chi-square test. Only the
// sequence choice runs; no instructions are built.
TEST_F(GenCase, LotteryFrequenciesMatchTheWeights) {
  // fixps weight 3, fltps weight 1: 37 x 3 + 18 x 1 entries.
  params({}, {"fixpsa=3", "fltpsa=1", "cmb_no=50000"});
  new_case(0xabc);
  Sub_Inst_Rang(0);
  std::map<int, double> count;
  for (int i = 0; i < 50000; ++i) ++count[xyzd_multi[0].slot_op[i]];
  double total_w = 0;
  for (int op = 0; op < 256; ++op) total_w += test_inst_tbl[op].weight[0];
  // The sum is 111 + 18 = 129. Checking it first separates a wrong weight table from a wrong draw.
  ASSERT_EQ(total_w, 37 * 3 + 18);
  double chi2 = 0;
  int cats = 0;
  for (int op = 0; op < 256; ++op) {
    const double w = test_inst_tbl[op].weight[0];
    if (w == 0) {
      // An opcode of weight 0 must not be drawn at all. It is also kept out of the sum below,
      // where its expected count of 0 would be a divisor.
      EXPECT_EQ(count[op], 0) << op;
      continue;
    }
    // About 1163 hits are expected for an opcode of weight 3 and 388 for one of weight 1, large
    // enough for the chi-square approximation to hold.
    const double e = 50000.0 * w / total_w;
    chi2 += (count[op] - e) * (count[op] - e) / e;
    ++cats;
  }
  ASSERT_EQ(cats, 55);
  // 54 degrees of freedom: the 0.999 quantile is about 90.
  EXPECT_LT(chi2, 90.0);
}

struct LoopCase {
  const char* lop_cn;
  bool loops;
};
class GenLoops : public GenCase, public ::testing::WithParamInterface<LoopCase> {};

// Branches are sorted by their marks, 0 for plain and 0xff for one that closes a loop, and the
// counts are held against loop_kind and loop_cnt. With loops on, the slots just before each loop
// start are checked as well.
TEST_P(GenLoops, BranchesBecomeLoopsOrPlainBranchesAsLopCnSays) {
  params({"fixpsa", "brncha"}, {std::string("lop_cn=") + GetParam().lop_cn, "cmb_no=3000"});
  for (uint32_t seed : {5u, 6u, 7u}) {
    new_case(seed);
    Sub_Inst_Rang(0);
    const XYZD_MULTI& s = xyzd_multi[0];
    const uint8_t* mark = bf_af_flg_tbl[0];
    int plain = 0, closing = 0;
    for (int i = 0; i < s.set_no; ++i) {
      const uint8_t op = s.slot_op[i];
      const bool br = op == 0x08 || op == 0x18 || op == 0x19 || op == 0x1b || op == 0x1c;
      if (br && mark[i] == 0) ++plain;
      if (br && mark[i] == 0xff) ++closing;
    }
    int k1 = 0, k2 = 0;
    // Kind 1 counts as a loop and any other value as a plain branch. Together they must account
    // for each plain branch and each loop exactly once.
    for (int i = 0; i < s.loop_kind_wr; ++i) (s.loop_kind[i] == 1 ? k1 : k2)++;
    EXPECT_EQ(k2, plain);
    EXPECT_EQ(k1, loop_cnt[0]);
    // The entry after the last loop start holds an end mark larger than any slot number, so the
    // list is ended even when there are no loops.
    EXPECT_EQ(s.loop_start[loop_cnt[0]], 0x7fffffff);
    if (!GetParam().loops) {
      EXPECT_EQ(loop_cnt[0], 0);
      EXPECT_GT(plain, 0);
      for (int i = 0; i < s.set_no; ++i) EXPECT_NE(s.slot_op[i], 0x18) << "BCR kept with lop_cn=no";
      continue;
    }
    EXPECT_GT(loop_cnt[0], 10);
    EXPECT_EQ(plain, 0);
    EXPECT_GE(closing, loop_cnt[0]);
    for (int l = 0; l < loop_cnt[0]; ++l) {
      const int L = s.loop_start[l];
      // A loop needs at least one set-up slot in front of it. This also keeps the reads at L - 1
      // below inside the arrays.
      ASSERT_GT(L, 0);
      // The set-up LEA (and FLT for BCR/BCF loops) just before the body.
      const bool flt = s.slot_op[L - 1] == 0x5e && mark[L - 1] == 0x30;
      // With L = 10 and an FLT in slot 9 the LEA is in slot 8; without the FLT it is in slot 9
      // itself.
      const int lea = flt ? L - 2 : L - 1;
      ASSERT_GE(lea, 0);
      EXPECT_EQ(s.slot_op[lea], 0x06) << "loop " << l;
      EXPECT_EQ(mark[lea], 0x30);
      // The low two bits of the role, both set, belong to the set-up LEA, while the body slot
      // checked next must have something in the upper six bits.
      EXPECT_EQ(s.slot_role[lea] & 0x03, 3);
      EXPECT_NE(s.slot_role[L] & 0xfc, 0) << "body slot without loop role";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(LopCn, GenLoops,
                         ::testing::Values(LoopCase{"yes", true}, LoopCase{"no", false}));

TEST_F(GenCase, FirstBranchWithLoopsAtSlotZeroIsDiscarded) {
  params({"brncha"}, {"lop_cn=yes", "cmb_no=20"});
  new_case(9);
  Sub_Inst_Rang(0);
  // Only branches and their set-up instructions can be drawn, and slot 0
  // cannot start a loop, so slot 0 is never a branch.
  const uint8_t op0 = xyzd_multi[0].slot_op[0];
  // A loop needs its LEA ahead of the body, and slot 0 has nothing before it, so none of the five
  // branch opcodes may stand there.
  EXPECT_FALSE(op0 == 0x08 || op0 == 0x18 || op0 == 0x19 || op0 == 0x1b || op0 == 0x1c);
}

class GenShm : public GenCase {
 protected:
  // The environment belongs to the whole process, so the variables are removed here, even after a
  // failed assertion, or they would change the tests that follow.
  void TearDown() override {
    unsetenv("WQ_hma_SHM_Write_Combining");
    unsetenv("WQ_hma_SHM_Write_Combining_MAX");
    GenCase::TearDown();
  }
};

TEST_F(GenShm, ShmRunsCarryTheirPositionsAndTheChosenLength) {
  setenv("WQ_hma_SHM_Write_Combining", "100", 1);
  setenv("WQ_hma_SHM_Write_Combining_MAX", "100", 1);
  params({"fixpsa", "lshmsa"}, {"shm_md=yes", "cmb_no=4000"});
  new_case(11);
  Sub_Inst_Rang(0);
  const XYZD_MULTI& s = xyzd_multi[0];
  int runs = 0;
  // The step is missing from the loop header because the body moves i on itself, by one slot
  // outside a run and by the whole length after a run.
  for (int i = 0; i < s.set_no;) {
    if (s.slot_shm[i] == 0) {
      EXPECT_NE(s.slot_op[i], 0x31) << "SHM outside a run at " << i;
      ++i;
      continue;
    }
    int n = 0;
    // Slots of a run are numbered from 1, but the last one holds 0xff in place of its number: a
    // run of 16 reads 1 to 15, then 0xff. The extra increment after the loop counts that last
    // slot.
    while (s.slot_shm[i + n] != 0xff) {
      ASSERT_EQ(s.slot_shm[i + n], n + 1) << i;
      ++n;
    }
    ++n;
    for (int j = 0; j < n; ++j) EXPECT_EQ(s.slot_op[i + j], 0x31);
    // A run that reaches the end of the 4000 slots may be cut short, so the full length is asked
    // only of runs that end earlier.
    if (i + n < 4000) {
      EXPECT_EQ(n, 16);
    }
    ++runs;
    i += n;
  }
  EXPECT_GT(runs, 10);
}

TEST_F(GenShm, NoShmWhenTwoCardsAndModeZero) {
  params({"fixpsa", "lshmsa"}, {"shm_md=yes", "cmb_no=2000"});
  // The groups and shm_md are the same as in the test before, so it is the second entry in
  // node_list, without the write-combining variables, that must keep 0x31 out.
  node_list = {0, 1};
  new_case(12);
  Sub_Inst_Rang(0);
  for (int i = 0; i < xyzd_multi[0].set_no; ++i) EXPECT_NE(xyzd_multi[0].slot_op[i], 0x31);
}

TEST_F(GenCase, SetrngCoreStaysInRangeAndScalesByMode) {
  params({"fixpsa"}, {});
  new_case(1);
  for (int i = 0; i < 2000; ++i) {
    uint32_t before = *get_rand_cp_ptr(0);
    uint32_t r = lcg(before);
    uint32_t v = setrng_core(0, 1, 100, 1);
    // The width of the range decides how far the draw is shifted before the remainder is taken: by
    // 19 for 100 values, by 9 for 0x800000 and not at all for 0x20000001. Small ranges thus use
    // the upper bits of the draw.
    EXPECT_EQ(v, (r >> 19) % 100 + 1);
    // A range of one value gives that value whatever is drawn. The random state is read again
    // after this call, so the next check does not depend on how many draws it took.
    EXPECT_EQ(setrng_core(0, 5, 5, 0), 5u);
    before = *get_rand_cp_ptr(0);
    EXPECT_EQ(setrng_core(0, 0, 0x7fffff, 1), (lcg(before) >> 9) % 0x800000u);
    before = *get_rand_cp_ptr(0);
    EXPECT_EQ(setrng_core(0, 0, 0x20000000, 1), lcg(before) % 0x20000001u);
  }
}

TEST_F(GenCase, SetrngCoreEmptyRangeEndsThroughTheAbnormalEnd) {
  params({"fixpsa"}, {});
  new_case(1);
  try {
    // max - min + 1 is 0xffffffff + 1, which wraps to 0 in 32 bits and would be a division by
    // zero. The call must leave by WqExit, with one exit_PVQ call and a message in the log.
    setrng_core(0, 0, 0xffffffffu, 1);
    FAIL() << "no end";
  } catch (const WqExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(exit_PVQ_calls, 1);
  EXPECT_NE(log().find("@@@ ERROR Arithmetic exception (max-min+1) = 0 setrng_core:"), std::string::npos);
}

TEST_F(GenCase, DefaultParametersGenerateCompleteProgramsForEveryGroup) {
  unsigned char err[8];
  parm_test(err);
  int groups_seen[14] = {};
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    new_case(seed * 0x9e3779b9u);
    // Both cores are generated from the same case, so tables kept per core are also exercised away
    // from index 0.
    for (int core : {0, 5}) {
      ASSERT_NO_THROW(gen(core)) << "seed " << seed << " core " << core << "\n" << log();
      ASSERT_GT(InstNum[core], 3);
      for (const Insn& in : program(core)) ++groups_seen[test_inst_tbl[in.w0 >> 24].group];
    }
  }
  EXPECT_EQ(exit_PVQ_calls, 0);
  EXPECT_EQ(log().find("@@@ ERROR"), std::string::npos) << log();
  // Groups are numbered from 1 but Ins_gp from 0, hence g - 1. Groups switched off with 0 are
  // skipped, as they cannot be drawn.
  for (int g = grp::LDSTS; g <= grp::LSHMS; ++g)
    if (Ins_gp[0][g - 1] != 0) {
      EXPECT_GT(groups_seen[g], 0) << "group " << g << " never generated";
    }
}

TEST_F(GenCase, OpcodeWithoutInstructionAppendsNothingButCountsItsSlot) {
  params({"fixpsa"}, {"cmb_no=20"});
  new_case(4);
  Sub_Inst_Rang(0);
  // The slots are overwritten after the sequence choice, which would otherwise fill them again,
  // and before Xyzd_Main turns them into instructions.
  for (int i : {3, 4, 5}) xyzd_multi[0].slot_op[i] = 0x00;
  testing::internal::CaptureStdout();
  Xyzd_Main(0);
  std::string out = testing::internal::GetCapturedStdout();
  // The two counts differ by exactly the three spoiled slots: 23 counted, 20 appended.
  EXPECT_EQ(check_inst_cnt[0], 23);
  EXPECT_EQ(InstNum[0], 20);
  size_t n = 0;
  // Moving p one past each hit keeps the search from finding the same message again.
  for (size_t p = 0; (p = out.find("Error: Illegal instruction (opcode=00)\n", p)) != std::string::npos; ++p) ++n;
  EXPECT_EQ(n, 3u);
}

TEST_F(GenCase, OpcodeDumpListsOneLinePerSlot) {
  params({"fixpsa"}, {"cmb_no=20"});
  new_case(4);
  setenv("WQ_opcode_dump", "", 1);
  testing::internal::CaptureStdout();
  gen();
  std::string out = testing::internal::GetCapturedStdout();
  unsetenv("WQ_opcode_dump");
  size_t a = out.find("***** OP DUMP START *****\n"), b = out.find("***** OP DUMP END *****\n");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  // 26 is the length of the start line with its newline, so the body begins at the first listed
  // slot.
  std::string body = out.substr(a + 26, b - a - 26);
  size_t lines = 0;
  for (char c : body) lines += c == '\n';
  EXPECT_EQ(lines, 20u);
  const uint8_t* p = Mkinst_b[0][0];
  char first[64];
  // The bytes of each word are printed from the highest address down, which on a little-endian
  // host puts the opcode byte first. The line begins with the slot number counted from 1.
  std::snprintf(first, sizeof first, "0001\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\n", p[3], p[2], p[1], p[0],
                p[7], p[6], p[5], p[4]);
  EXPECT_EQ(body.substr(0, std::strlen(first)), first);
}

}  // namespace

namespace {
TEST_F(GenCase, PlainBranchesStopWhereTheBranchAreaIsFull) {
  params({}, {"brncha=10", "lop_cn=no", "cmb_no=50256"});
  new_case(21);
  Sub_Inst_Rang(0);
  const XYZD_MULTI& s = xyzd_multi[0];
  int plain = 0;
  for (int i = 0; i < s.set_no; ++i) {
    const uint8_t op = s.slot_op[i];
    if (op == 0x08 || op == 0x19 || op == 0x1b || op == 0x1c) ++plain;
  }
  // Each plain branch takes 24 bytes of the branch area. Once that is used up no more may be
  // placed, yet the sequence must still reach its 50256 slots, and the log tells the limit once
  // reached.
  EXPECT_EQ(plain, static_cast<int>(MKBRIN_BYTES / 24));
  EXPECT_EQ(s.loop_kind_wr, plain);
  EXPECT_EQ(s.set_no, 50256);
  EXPECT_NE(log().find("WQ: [NOTICE] branch area full (33621 return stubs): core00"), std::string::npos);
}
}  // namespace

// ---- before and after lists around tested instructions -------------------------
namespace {

// One row describes the neighbourhood of a tested opcode: the before rows, three fillers, the
// instruction itself, three more fillers if after_fillers is set, and then the after rows.
struct ListCase {
  const char* name;
  const char* group;
  std::vector<std::string> extra;
  uint8_t tested, tested_mark;
  std::vector<uint8_t> before;  // rows, as the lists are written
  uint8_t filler_mark;          // 0: LEA, SLL, LEA (mark 5) or ordinary fillers
  std::vector<uint8_t> after;   // rows
  bool after_fillers;
};

class GenLists : public GenCase, public ::testing::WithParamInterface<ListCase> {};

// Ordinary fillers must not bring lists of their own, or one list would open inside another. 0xbf
// is the one exception the test allows.
bool has_list(uint8_t op) {
  return test_inst_tbl[op].bf_list != nullptr || test_inst_tbl[op].af_list != nullptr;
}

TEST_P(GenLists, TestedInstructionsSitBetweenTheirListsAndFillers) {
  const ListCase& c = GetParam();
  std::vector<std::string> extra = c.extra;
  extra.push_back("cmb_no=6000");
  params({c.group}, {});
  for (const std::string& l : extra) parm_set(l.c_str());
  unsigned char err[8];
  parm_test(err);
  new_case(31);
  Sub_Inst_Rang(0);
  const XYZD_MULTI& s = xyzd_multi[0];
  const uint8_t* mark = bf_af_flg_tbl[0];
  const int nb = static_cast<int>(c.before.size());
  int found = 0, vld_form = 0;
  // The start leaves room for the before rows and fillers to be read without going below slot 0.
  // The last 12 slots are left out, since a group there could be cut off by the end.
  for (int i = nb + 3; i < s.set_no - 12; ++i) {
    // The opcode alone is not enough: 0x81, for one, is also a before row with mark 0x30, and only
    // the mark tells the tested instruction from it.
    if (s.slot_op[i] != c.tested || mark[i] != c.tested_mark) continue;
    ++found;
    // Three fillers just before.
    const bool lsl = mark[i - 1] == 5;
    // f counts backwards from the tested instruction, so in the LEA, SLL, LEA form f = 2 is the
    // SLL (0x65) in the middle.
    for (int f = 1; f <= 3; ++f) {
      const uint8_t op = s.slot_op[i - f];
      if (lsl) {
        EXPECT_EQ(mark[i - f], 5);
        EXPECT_EQ(op, f == 2 ? 0x65 : 0x06);
      } else {
        EXPECT_EQ(mark[i - f], c.filler_mark) << c.name << " slot " << i - f;
        EXPECT_TRUE(op == 0xbf || !has_list(op)) << std::hex << int(op);
        // Fillers marked 4 must not be branches, 0xaf or 0xbf, except in front of 0xed, where this
        // check does not apply.
        if (c.filler_mark == 4 && c.tested != 0xed) {
          EXPECT_FALSE(op == 0x08 || op == 0x18 || op == 0x19 || op == 0x1b || op == 0x1c ||
                       op == 0xaf || op == 0xbf);
        }
      }
    }
    vld_form += lsl;
    for (int r = 0; r < nb; ++r) {
      // With six before rows and the tested instruction in slot 100, the rows stand in 91 to 96
      // and the fillers in 97 to 99.
      EXPECT_EQ(s.slot_op[i - 3 - nb + r], c.before[r]) << c.name << " row " << r;
      EXPECT_EQ(mark[i - 3 - nb + r], 0x30);
    }
    int j = i + 1;
    if (c.after_fillers) {
      for (int f = 0; f < 3; ++f, ++j) {
        EXPECT_EQ(mark[j], 3);
        EXPECT_TRUE(!has_list(s.slot_op[j]) || s.slot_op[j] == 0xbf);
      }
    }
    for (uint8_t row : c.after) {
      EXPECT_EQ(s.slot_op[j], row);
      // The mark of the after rows depends on what comes before them: 0xc2 behind fillers, 0xd0
      // directly behind the tested instruction.
      EXPECT_EQ(mark[j], c.after_fillers ? 0xc2 : 0xd0);
      ++j;
    }
  }
  EXPECT_GT(found, 3) << c.name;
  // Only the vld_boundary row meets this condition, so the LEA, SLL, LEA form is required there
  // and merely accepted elsewhere.
  if (c.filler_mark == 0x0c && c.tested == 0x81 && !c.extra.empty()) {
    EXPECT_GT(vld_form, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, GenLists,
    ::testing::Values(
        ListCase{"vsumx", "fixpva", {}, 0xaa, 0xff, {0x2a, 0x45, 0x75, 0x45, 0x44, 0x3a}, 0x0c,
                 {0x2a, 0x3a}, true},
        ListCase{"vgt_marked", "gtscva", {"vgt_mk=yes"}, 0xa1, 0xfd,
                 {0xaf, 0x06, 0x06, 0x81, 0x81, 0x06}, 4, {0x95, 0x8c}, false},
        ListCase{"vgt_plain", "gtscva", {"vgt_mk=no"}, 0xa2, 0xfe,
                 {0xaf, 0x06, 0x06, 0x81, 0x81, 0x06}, 4, {}, false},
        ListCase{"vsc", "gtscva", {}, 0xb1, 0xff, {0xaf, 0x06, 0x06, 0x81, 0x81, 0x06}, 4, {},
                 false},
        ListCase{"vld", "ldstva", {}, 0x81, 0xff, {0x01, 0x01}, 0x0c, {}, false},
        ListCase{"vld_boundary", "ldstva", {"vld_md=yes"}, 0x81, 0xff, {0x01, 0x01}, 0x0c, {},
                 false},
        ListCase{"vfsqrt_none", "fltpva", {"sqrtmd=none"}, 0xed, 0xff, {0x81}, 4, {}, false},
        ListCase{"vfsqrt_vfmp", "fltpva", {"sqrtmd=vfmp"}, 0xed, 0xff, {0x81, 0xcd}, 4, {},
                 false}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace

namespace {
// Twenty slots are so few that a branch often finds no room for its set-up. Whatever is refused or
// cut, the sequence must still be full and the loop list valid.
TEST_F(GenCase, RefusedSetupOrCutLoopLeavesTheSequenceFull) {
  params({"fixpsa", "brncha"}, {"lop_cn=yes", "cmb_no=20"});
  int refused = 0;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    new_case(seed);
    Sub_Inst_Rang(0);
    const XYZD_MULTI& s = xyzd_multi[0];
    EXPECT_EQ(s.set_no, 20);
    const uint8_t r = s.setup_flg[REFUSED_OP];
    // REFUSED_OP holds the opcode of a refused branch, or 0 if there was none, so a non-zero value
    // must be one of the five branch opcodes.
    if (r != 0) {
      ++refused;
      EXPECT_TRUE(r == 0x08 || r == 0x18 || r == 0x19 || r == 0x1b || r == 0x1c) << int(r);
    }
    for (int l = 0; l < loop_cnt[0]; ++l) {
      EXPECT_GT(s.loop_start[l], 0);
      EXPECT_LT(s.loop_start[l], 20);
    }
    EXPECT_EQ(s.loop_start[loop_cnt[0]], 0x7fffffff);
  }
  // Without at least one refusal among the 300 seeds, the opcode check inside the loop would never
  // have run.
  EXPECT_GT(refused, 0);
}
}  // namespace
