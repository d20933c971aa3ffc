// One test case on a simulated card: verdicts and result lines, the card's
// counters as the reference's limits, the status after a first bad case, a
// failed card run spoiling the later cases, the case names and log files,
// and the two callbacks the case installs.
#include "case_main_fixture.h"

#include <cstring>

#include "parm_set.h"
#include "wq_status.h"
#include "zr_core.h"

using namespace casetest;

namespace {

// Gives the 0x form used for addr= in the fault strings; the cast makes %llx match whatever type
// uint64_t is.
std::string hex(uint64_t v) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

TEST_F(CaseMain, GoodCaseOnOneCardIsZeroAndOk) {
  start({0, 1});
  const int r = run_case(0x1234);
  // On failure only the last 4000 characters of the output are shown; the size test keeps the
  // unsigned subtraction from wrapping on a shorter output.
  EXPECT_EQ(r, 0) << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
  EXPECT_EQ(count(out, "<RESULT: OK>\n"), 1);
  EXPECT_EQ(count(out, "<RESULT: NG>"), 0);
  EXPECT_EQ(exc_run_chkgrp, 1);
  EXPECT_EQ(Chk_judge, 'G');
  EXPECT_EQ(result_chk[0], 'G');
  EXPECT_EQ(result_bad[0], 0);
  EXPECT_EQ(result_fp, nullptr) << "the result stream is closed";

  // The card's executed counts, as printed, are the reference's limits.
  for (int c : {0, 1}) {
    // The counters can still be read here although the case has already emptied the memory of both
    // nodes.
    const uint64_t done = imp_n[0]->cores[c]->user_area->PMC[0];
    ASSERT_GT(done, 0u);
    // The newline in the searched text keeps a count such as 12 from matching a printed 123.
    EXPECT_EQ(count(out, "QFM: INST_LIMIT CORE" + std::to_string(c) + " from IES = " + std::to_string(done) + "\n"), 1);
    EXPECT_EQ(ref_n[0]->cores[c]->inst_limit, done);
    EXPECT_EQ(ref_n[0]->cores[c]->user_area->PMC[0], done) << "the reference ran as far as the card";
  }
  EXPECT_EQ(count(out, "QFM: INST_LIMIT CORE"), 2) << "one line per core under test";
  EXPECT_EQ(count(out, "ref_do_sim() core#0 = 0x"), 1);
  // The nodes are emptied for the next case.
  EXPECT_TRUE(imp_n[0]->memory->page_numbers().empty());
  EXPECT_TRUE(ref_n[0]->memory->page_numbers().empty());
}

// Calls wq_case_make and wq_case_run itself instead of run_case, because the program has to be
// altered after it is generated and before it is run.
TEST_F(CaseMain, CoreThatExecutedNothingShowsOneAndTheReferenceRunsWithZero) {
  start({0, 1});
  exc_new_seed = 0x4242;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(wq_case_make(), 0);
  // Core 1 starts at an instruction without an opcode: it stops at once.
  std::memset(Mkinst_b[0][1], 0, 8);
  wq_case_run();
  out = ::testing::internal::GetCapturedStdout();
  const uint64_t done0 = imp_n[0]->cores[0]->user_area->PMC[0];
  ASSERT_GT(done0, 0u);
  EXPECT_EQ(imp_n[0]->cores[1]->user_area->PMC[0], 0u);
  EXPECT_EQ(count(out, "QFM: INST_LIMIT CORE0 from IES = " + std::to_string(done0) + "\n"), 1);
  // The printed line shows 1 for a counter of 0, while the reference's inst_limit stays 0, so the
  // line and the limit are checked separately.
  EXPECT_EQ(count(out, "QFM: INST_LIMIT CORE1 from IES = 1\n"), 1);
  EXPECT_EQ(ref_n[0]->cores[0]->inst_limit, done0);
  EXPECT_EQ(ref_n[0]->cores[1]->inst_limit, 0u) << "the reference takes the counter as it is";
}

TEST_F(CaseMain, FlippedRegisterIsOneAndNgAndTheCardGoesRunb) {
  start({0, 1});
  // The fault has to be set after start, because open_run clears the simulated card's faults. The
  // register belongs to core 1, hence the verdicts "GB" below.
  ASSERT_TRUE(kxsim_set_faults(("flip:card=0,space=2,addr=" + hex(svra::SR(1, 40)) + ",bit=3").c_str()));
  EXPECT_EQ(run_case(0x77), 1);
  EXPECT_EQ(count(out, "<RESULT: NG>\n"), 1);
  EXPECT_EQ(count(out, "<RESULT: OK>"), 0);
  EXPECT_EQ(Chk_judge, 'B');
  EXPECT_EQ(result_chk[0], 'B');
  EXPECT_EQ(result_bad[0], 1);
  EXPECT_EQ(std::string(Eq_Chk_tbl, 2), "GB");
  EXPECT_NE(drvtest::read_file(wq_status_path(0)).find("STATE=RUNB\n"), std::string::npos);
  const std::string log = run_log();
  EXPECT_NE(log.find("COMPARE ERROR DETECTED."), std::string::npos) << "the card's report";
  EXPECT_EQ(log.find("analyzer started"), std::string::npos) << "exc_al none: no analysis";
  // A second bad case leaves the status alone (RUNB once per parameter file).
  drvtest::write_file(wq_status_path(0), "STATE=RUN\n");
  // The flip is still in force, so this case is bad too. The file was overwritten with STATE=RUN
  // first, so a second write of RUNB would show.
  EXPECT_EQ(run_case(0x78), 1);
  EXPECT_EQ(drvtest::read_file(wq_status_path(0)), "STATE=RUN\n");
  EXPECT_EQ(exc_run_chkgrp, 2);
}

TEST_F(CaseMain, FailedCardRunMakesThisAndEveryLaterCaseBad) {
  ::setenv("WQ_force_FPGA_wait", "20", 1);
  start({0});
  ::setenv("WQ_force_FPGA_wait", "20", 1);
  // open_run sets WQ_force_FPGA_wait to 2000, so the short wait of 20 is set again after start and
  // followed by the same reset call that open_run makes after its own settings.
  fpga_do_sim_reset();
  ASSERT_TRUE(kxsim_set_faults("hang:card=0,core=0"));
  EXPECT_EQ(run_case(0x99), 1);
  EXPECT_EQ(count(out, "QFM: Impl device(IES) failed.\n"), 1);
  EXPECT_EQ(count(out, "QFM: INST_LIMIT CORE"), 0);
  EXPECT_NE(except & (1ULL << 47), 0u);
  // With the hang gone the next case compares good, yet it must still return 1 and print NG: the
  // verdict in Chk_judge and the result of the case differ here.
  kxsim_clear_faults();
  EXPECT_EQ(run_case(0x9a), 1) << "a good compare after a failed card run";
  EXPECT_EQ(Chk_judge, 'G');
  EXPECT_EQ(count(out, "<RESULT: NG>\n"), 1);
  // close_run does not put except back, so the bit left by the failed run is cleared here for
  // whatever runs next in the process.
  except = 0;
}

TEST_F(CaseMain, ExceptionModeEndsOnceTheCoreRanPastItsProgram) {
  start({0}, {"except=yes"});
  EXPECT_EQ(run_case(0x515), 0);
  EXPECT_GE(count(out, "<RESULT: OK>\n"), 1) << "one line per repetition";
  EXPECT_EQ(count(out, "<RESULT: NG>"), 0);
  EXPECT_EQ(test_excp, 0) << "the repetition ended";
  EXPECT_EQ(excp_lop_cnt, 0);
  EXPECT_EQ(result_fp, nullptr);
  // The reference core whose stop bits the repetition cleared still reads
  // stopped: in run state 00 its thread would run on past the program.
  EXPECT_EQ(ref_n[0]->cores[core_id]->exs_page->EXS & 3, 1u);
}

// One combination of the two switches with the name it must give. A log0 that begins with a slash
// is appended to the result directory.
struct Names {
  bool reslog;
  bool work_dir;
  const char* log0;  // per-core log name of card 0 core 0, case 3
};

TEST_F(CaseMain, CaseNamesWithAndWithoutTheResultLogSwitch) {
  start({0});
  const uint64_t saved = WQ_WORK_DIR_ON;
  const Names cases[] = {
      {true, false, "anl_case.kx0_core0_3.log"},
      {false, false, "anl_case.kx0_core0_.log"},
      {true, true, "/anl_case.kx0_core0_3.log"},
      {false, true, "/anl_case.kx0_core0_.log"},
  };
  // Stands in for the third case of a run; this is the 3 at the end of the expected names.
  exc_run_chkgrp = 3;
  for (const Names& c : cases) {
    if (c.reslog)
      ::setenv("WQ_output_reslog", "", 1);
    else
      ::unsetenv("WQ_output_reslog");
    WQ_WORK_DIR_ON = c.work_dir ? 1 : 0;
    const std::string want = c.work_dir ? wq_result_dir() + c.log0 : c.log0;
    EXPECT_EQ(wq_case_log_name(0, 0), want);
  }
  WQ_WORK_DIR_ON = saved;
  // The last row left WQ_output_reslog unset, so the test name carries the case number even when
  // the log name leaves it out.
  EXPECT_EQ(wq_case_test_name(2, 17), "anl_case.kx2_core17_3");
  // A backslash also ends a directory part, and the extension stays: c:\runs\x.y gives x.y. A root
  // without a separator comes back whole.
  std::snprintf(wq_par_root, sizeof wq_par_root, "%s", "c:\\runs\\x.y");
  EXPECT_EQ(wq_case_root(), "x.y");
  std::snprintf(wq_par_root, sizeof wq_par_root, "%s", "plain");
  EXPECT_EQ(wq_case_root(), "plain");
  ::unsetenv("WQ_output_reslog");
}

TEST_F(CaseMain, ReferenceCoreLogsTakeTheLogNames) {
  start({0});
  const uint64_t saved = WQ_zrsimlog_out;
  WQ_zrsimlog_out = 1;
  ::setenv("WQ_output_reslog", "", 1);
  EXPECT_EQ(run_case(0x31), 0);
  EXPECT_EQ(run_case(0x32), 0);
  ::unsetenv("WQ_output_reslog");
  // start set the case counter to 0, so this is case 3 and the next one case 4. Both run without
  // the switch and go to the shared log, which is why no log numbered 3 may exist.
  EXPECT_EQ(run_case(0x33), 0);
  EXPECT_EQ(run_case(0x34), 0);
  WQ_zrsimlog_out = saved;
  const std::string dir = root->result_dir() + "/";
  // One log per case with the switch, one shared log without it.
  EXPECT_TRUE(drvtest::exists(dir + "anl_case.kx0_core0_1.log"));
  EXPECT_TRUE(drvtest::exists(dir + "anl_case.kx0_core0_2.log"));
  EXPECT_FALSE(drvtest::exists(dir + "anl_case.kx0_core0_3.log"));
  EXPECT_TRUE(drvtest::exists(dir + "anl_case.kx0_core0_.log"));
  EXPECT_NE(drvtest::read_file(dir + "anl_case.kx0_core0_1.log").find("Log of Node0.Core0"), std::string::npos);
}

// ---- the callbacks -----------------------------------------------------------

TEST(HandlerX, SetsTheStoppedStateAndKeepsTheOtherBits) {
  Node n(1, "Exp", 0, 0);
  Core* k = n.cores[0];
  // Pairs of EXS before and after: the low two bits become 01 whatever they were, and the rest
  // stays, including bit 44 in the last pair.
  const uint64_t cases[][2] = {
      {0xe2, 0xe1}, {0xe3, 0xe1}, {0xe0, 0xe1}, {0xe1, 0xe1}, {0x00001000000000e2ULL, 0x00001000000000e1ULL}};
  // Parameter is shared by the whole process and this test has no fixture to restore it, so simmsg
  // is saved and put back by hand.
  const uint8_t saved = Parameter.simmsg;
  Parameter.simmsg = pv::NO;
  for (const auto& c : cases) {
    k->exs_page->EXS = c[0];
    wq_handler_x(k);
    EXPECT_EQ(k->exs_page->EXS, c[1]) << std::hex << c[0];
  }
  Parameter.simmsg = pv::YES;
  k->exs_page->EXS = 0xe2;
  ::testing::internal::CaptureStdout();
  wq_handler_x(k);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // With simmsg on, the handler prints the new value, e1, as 16 hex digits.
  EXPECT_NE(out.find("00000000000000e1"), std::string::npos) << out;
  Parameter.simmsg = saved;
}

TEST(DmaClose, SetsTheLowBitsOfTheThirtySevenControlBytesToTwo) {
  Node n(18, "Exp", 0, 0);
  uint8_t* area = reinterpret_cast<uint8_t*>(n.node_reg_area);
  const size_t size = sizeof *n.node_reg_area;
  // Each control offset is a multiple of 16, so its byte starts with low bits 01 and must visibly
  // change: at 0xA000 it goes from 0x5d to 0x5e, at 0x50010 from 0xcd to 0xce.
  for (size_t i = 0; i < size; ++i) area[i] = static_cast<uint8_t>(0x5d + i * 7);
  std::vector<uint8_t> before(area, area + size);
  {
    // The caller holds node_mutex during the call. A std::mutex is not recursive, so wq_dma_close
    // must not lock it again.
    std::lock_guard<std::mutex> lock(n.node_mutex);
    wq_dma_close(&n, 0);
  }
  // One byte at 0xA000 plus two for each of 18 blocks makes 37; the last pair is at 0x61000 and
  // 0x61010.
  std::vector<size_t> controls = {0xA000};
  for (size_t c = 0; c < 18; ++c) {
    controls.push_back(0x50000 + 0x1000 * c);
    controls.push_back(0x50010 + 0x1000 * c);
  }
  int changed = 0;
  for (size_t i = 0; i < size; ++i) {
    const bool control = std::find(controls.begin(), controls.end(), i) != controls.end();
    if (control) {
      EXPECT_EQ(area[i], static_cast<uint8_t>((before[i] & ~3u) | 2u)) << std::hex << i;
    } else if (area[i] != before[i]) {
      // Stray changes are counted and checked once after the loop, so a wide overwrite gives one
      // failure instead of one per byte.
      ++changed;
    }
  }
  EXPECT_EQ(changed, 0);
  // The same place the card's register map gives for the controls.
  EXPECT_EQ(n.node_reg_area->DMACTL_PACK[3].DMACTL[1][0] & 3, 2u);
}

}  // namespace
