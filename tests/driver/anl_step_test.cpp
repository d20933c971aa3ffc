// The pieces of the analysis: the cut and its restoration in the program
// buffer, the vector-register mark near the cut, and the re-run of one test
// on both sides with its compare modes.
#include "case_main_fixture.h"

#include <cstring>

#include "wq_err_msg.h"

using namespace casetest;

namespace {

// Stores one 8-byte instruction. Here i counts instructions, while words() counts 32-bit words:
// put(2, 3, ...) changes bytes 24 to 31, which words() reads as words 6 and 7.
void put(int slot, int i, uint32_t w0, uint32_t w1) {
  std::memcpy(Mkinst_b[0][slot] + 8 * i, &w0, 4);
  std::memcpy(Mkinst_b[0][slot] + 8 * i + 4, &w1, 4);
}
// Returns a copy, so a snapshot such as original stays valid while the buffer is cut and restored.
// Both from and n are in 32-bit words, two to an instruction.
std::vector<uint32_t> words(int slot, int from, int n) {
  std::vector<uint32_t> v(static_cast<size_t>(n));
  std::memcpy(v.data(), Mkinst_b[0][slot] + 4 * from, 4 * static_cast<size_t>(n));
  return v;
}

class Cut : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests overwrite program-wide globals, so the old values are kept here and put back in
    // TearDown; otherwise later tests in the same process would see them.
    keep = Test_ap_info[0];
    cmb = Parameter.cmb_no;
    std::memset(&Test_ap_info[0], 0, sizeof Test_ap_info[0]);
    Test_ap_info[0].flags[2] = 0xff;
    // Lower than the 16 instructions filled in below, so a cut at 11 is past the count yet still
    // inside known data.
    Parameter.cmb_no = 10;
    // Each of the 32 words gets a different value, so a word restored to the wrong place shows up
    // in the comparison.
    for (int i = 0; i < 16; ++i) put(2, i, 0x06200000u + static_cast<uint32_t>(i), 0x1000u + static_cast<uint32_t>(i));
    original = words(2, 0, 32);
    send_exist_flg[2] = ret_exist_flg[2] = 0;
  }
  void TearDown() override {
    Test_ap_info[0] = keep;
    Parameter.cmb_no = cmb;
    send_exist_flg[2] = ret_exist_flg[2] = 0;
    AnlInstNo = 0;
  }
  TEST_AP_INFO keep;
  int32_t cmb = 0;
  std::vector<uint32_t> original;
};

TEST_F(Cut, StopSequenceAfterTheKeptInstructionsAndBackAgain) {
  AnlInstNo = 4;
  write_inst(0);
  // Four kept instructions of 8 bytes put the cut at byte 32, which is word 8.
  EXPECT_EQ(inst_idx[2], 32u);
  EXPECT_EQ(loop_cn[2], 4u);
  EXPECT_EQ(byte_lgth[2], 8u);
  EXPECT_EQ(words(2, 0, 8), std::vector<uint32_t>(original.begin(), original.begin() + 8));
  // With both exist flags clear, the sequence is three instructions whose second words are zero,
  // filling words 8 to 13. The next check proves that nothing from word 14 on was touched.
  EXPECT_EQ(words(2, 8, 6), (std::vector<uint32_t>{0x221f1000u, 0, 0x281e0000u, 0, 0x3f000000u, 0}));
  EXPECT_EQ(words(2, 14, 18), std::vector<uint32_t>(original.begin() + 14, original.end()));
  rewrite_inst(0);
  EXPECT_EQ(words(2, 0, 32), original);
}

TEST_F(Cut, WithTheReturnSequenceTheOtherStopAndTwelveWordsSaved) {
  // Setting both flags selects the other sequence. With three instructions kept it starts at word
  // 6, and only its first entry is followed by a zero word.
  send_exist_flg[2] = ret_exist_flg[2] = 1;
  AnlInstNo = 3;
  write_inst(0);
  EXPECT_EQ(words(2, 6, 6),
            (std::vector<uint32_t>{0x06190000u, 0, 0x72000099u, 0x221f1000u, 0x281e0000u, 0x3f000000u}));
  // Words 6-11 of the program changed; twelve were saved and all come back.
  put(2, 6, 0xdead, 0xbeef);
  // The put above hit instruction 6, that is words 12 and 13: outside the six words the cut
  // changed but inside the twelve saved from word 6. Saving only the changed words would fail
  // here.
  rewrite_inst(0);
  EXPECT_EQ(words(2, 0, 32), original);
}

TEST_F(Cut, ZeroKeptCutsAtTheStartAndPastTheCountNothingIsCut) {
  AnlInstNo = 0;
  write_inst(0);
  EXPECT_EQ(inst_idx[2], 0u);
  EXPECT_EQ(words(2, 0, 1), std::vector<uint32_t>{0x221f1000u});
  rewrite_inst(0);
  EXPECT_EQ(words(2, 0, 32), original);
  AnlInstNo = 11;  // above cmb_no
  write_inst(0);
  // The index is 0 for a refused cut as well as for a cut at the start, so the unchanged buffer is
  // what tells the two apart.
  EXPECT_EQ(inst_idx[2], 0u);
  EXPECT_EQ(loop_cn[2], 0u);
  EXPECT_EQ(words(2, 0, 32), original);
  rewrite_inst(0);
  EXPECT_EQ(words(2, 0, 32), original) << "nothing saved, nothing put back";
}

struct Mark {
  int at;         // instruction index (0-based) of the gather
  uint32_t word;  // its first word
  // Expected anl_non_chk_vreg_flg: 0xff when the register is marked, 0 when it is not.
  int flag;
  int reg;
};

TEST_F(Cut, GatherNearTheCutMarksItsRegister) {
  // The cut keeps instructions 0 to 3, so a gather counts at index 1, 2 or 3. In 0xa1850000 the
  // second byte 0x85 is binary 10000101: bit 23 set, bit 22 clear, and 5 in the low bits.
  const Mark cases[] = {
      {3, 0xa1850000u, 0xff, 5},  // vgt, bit 23 set, bit 22 clear, register 5
      {1, 0xa2870000u, 0xff, 7},  // vgtu, first of the last three
      {0, 0xa3830000u, 0, 0},     // too far from the cut
      {2, 0xa1c50000u, 0, 0},     // bit 22 set
      {2, 0xa1050000u, 0, 0},     // bit 23 clear
      {3, 0xb1850000u, 0, 0},     // not a gather
  };
  for (const Mark& m : cases) {
    SCOPED_TRACE(m.at);
    put(2, m.at, m.word, 0);
    AnlInstNo = 4;
    write_inst(0);
    EXPECT_EQ(anl_non_chk_vreg_flg[2], m.flag);
    EXPECT_EQ(anl_non_chk_vreg[2], m.reg);
    rewrite_inst(0);
    // rewrite_inst brings back only words from the cut on. The gather lies before it, so it is put
    // back by hand; left in place, it could mark a register in the next case.
    put(2, m.at, original[2 * m.at], original[2 * m.at + 1]);
  }
}

TEST(AnlLines, ProgressLinesGoStraightToTheRunLog) {
  std::FILE* log = std::tmpfile();
  std::FILE* saved = wq_log_fp;
  wq_log_fp = log;
  pr_tit_anl(pv::INCR);
  pr_tit_anl(pv::NONE);
  pr_tit_anl(pv::SPCL);
  pr_tit_anl(0x3f);
  pr_anl_num(147);
  pr_anl_term();
  pr_anl_ertm();
  std::fflush(log);
  std::rewind(log);
  char buf[2048] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, log);
  EXPECT_EQ(std::string(buf, n),
            "*** analyzer started mode=(incr)                           ***\n"
            "*** analyzer started mode=(none)                           ***\n"
            "*** analyzer started mode=(spcl)                           ***\n"
            "*** analyzer started mode=(binc)                           ***\n"
            "*** analyzer executing ... instruction number = 0000000147.***\n"
            "*** analyzer terminated                                    ***\n"
            "*** analyzer terminated... compare error not found         ***\n");
  // Restored before the temporary file is closed, so the global never points to a closed stream.
  wq_log_fp = saved;
  std::fclose(log);
}

// ---- one re-run on both sides ---------------------------------------------------

class ReRun : public CaseMain {
 protected:
  // Starts the stdout capture that finish() ends, so a test has to call both, in this order. The
  // fault is set only once the case has been made.
  void make(const std::vector<std::string>& lines, const char* fault) {
    start({0, 1}, lines);
    exc_new_seed = 0x2468;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(wq_case_make(), 0);
    if (fault != nullptr) {
      ASSERT_TRUE(kxsim_set_faults(fault));
    }
  }
  // Flushes first, so text still in the stdio buffer becomes part of the captured output.
  std::string finish() {
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }
  static std::string flip() {
    char b[96];
    std::snprintf(b, sizeof b, "flip:card=0,space=2,addr=0x%x,bit=4", svra::SR(1, 50));
    return b;
  }
};

TEST_F(ReRun, ComparesInModeAWithTheCardsCountsAsLimits) {
  const std::string f = flip();
  make({}, f.c_str());
  // Core 1 executes nothing: its reference limit is 1.
  std::memset(Mkinst_b[0][1], 0, 8);
  // Preset to a value the run must replace; finding 'A' afterwards shows that Exec_Run chose the
  // mode itself.
  Err_chk_md = 'C';
  EXPECT_EQ(Exec_Run(0, 0), 0);
  const std::string out = finish();
  EXPECT_EQ(Err_chk_md, 'A');
  EXPECT_EQ(Chk, 'B');
  EXPECT_EQ(std::string(Eq_Chk_tbl, 2), "GB");
  EXPECT_EQ(count(out, "FPGA: ------  Start FPGA ----------"), 1);
  EXPECT_EQ(ref_n[0]->cores[0]->inst_limit, imp_n[0]->cores[0]->user_area->PMC[0]);
  EXPECT_EQ(imp_n[0]->cores[1]->user_area->PMC[0], 0u);
  EXPECT_EQ(ref_n[0]->cores[1]->inst_limit, 1u);
}

TEST_F(ReRun, SimModeRunsNothingAndLeavesTheTablesGood) {
  const std::string f = flip();
  make({"tst_md=sim"}, f.c_str());
  // Preset to bad, so the 'G' below must come from Exec_Run and not from an earlier state.
  Chk = 'B';
  EXPECT_EQ(Exec_Run(0, 0), 0);
  const std::string out = finish();
  EXPECT_EQ(Chk, 'G');
  EXPECT_EQ(count(out, "Start FPGA"), 0);
}

TEST_F(ReRun, AdvnWithoutExcSmRunsBothSidesButComparesNothing) {
  const std::string f = flip();
  make({"tst_md=advn", "exc_sm=no"}, f.c_str());
  Err_chk_md = 'C';
  EXPECT_EQ(Exec_Run(0, 0), 0);
  const std::string out = finish();
  EXPECT_EQ(count(out, "Start FPGA"), 1);
  // The flipped bit is present, yet the result is good because no comparison took place; the
  // preset 'C' surviving in Err_chk_md shows the same.
  EXPECT_EQ(Chk, 'G');
  EXPECT_EQ(Err_chk_md, 'C');
  EXPECT_GT(ref_n[0]->cores[0]->user_area->PMC[0], 0u) << "the reference ran";
}

TEST_F(ReRun, TimedOutCardRunStillRunsTheReferenceWithTheCardsCounters) {
  ::setenv("WQ_force_FPGA_wait", "20", 1);
  make({}, "hang:card=0,core=1");
  ::setenv("WQ_force_FPGA_wait", "20", 1);
  fpga_do_sim_reset();
  EXPECT_EQ(Exec_Run(0, 0), 0);
  const std::string out = finish();
  EXPECT_EQ(count(out, "FPGA: TIMEOUT!!"), 1);
  // Core 1 is the one that hangs. Core 0 still has a count, and the reference must stop at exactly
  // that number of instructions for the two sides to be comparable.
  const uint64_t done = imp_n[0]->cores[0]->user_area->PMC[0];
  EXPECT_GT(done, 0u);
  EXPECT_EQ(ref_n[0]->cores[0]->inst_limit, done);
  EXPECT_EQ(ref_n[0]->cores[0]->user_area->PMC[0], done);
}

}  // namespace
