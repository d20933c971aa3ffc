// The command line, the catalog reader, the card list of -n, the batch rule
// and the loop drivers (on a clock and a case of the test's own).
#include <cstring>

#include "text_util.h"
#include "layout_fixture.h"
#include "wq_driver.h"
#include "driver_test_util.h"
#include "wq_abend.h"
#include "wq_case.h"
#include "wq_inst.h"
#include "wq_log.h"
#include "wq_main.h"
#include "wq_parm.h"
#include "wq_print.h"
#include "wq_rand.h"
#include "wq_status.h"

using namespace drvtest;

namespace {

// ---- card list of -n --------------------------------------------------------
struct NodeCase {
  const char* spec;
  std::vector<int> active;
  bool ok;
  std::vector<int> want;
};

TEST(NodeOption, GrammarRangesDuplicatesAndActiveCards) {
  const std::vector<int> all = {0, 1, 2, 3, 4, 5, 6, 7};
  const NodeCase cases[] = {
      {"3-1", all, true, {1, 2, 3}},
      {"1-3", all, true, {1, 2, 3}},
      {"2,0", all, true, {0, 2}},
      {"7", all, true, {7}},
      {"0-1,4,6-5", all, true, {0, 1, 4, 5, 6}},
      {"007", all, true, {7}},
      {"1,1", all, false, {}},
      {"1-2,2", all, false, {}},
      {"1-", all, false, {}},
      {",1", all, false, {}},
      {"1,", all, false, {}},
      {"1,,2", all, false, {}},
      {"1--2", all, false, {}},
      {"1-2-3", all, false, {}},
      {"-1", all, false, {}},
      {"a", all, false, {}},
      {"1 ", all, false, {}},
      {"", all, false, {}},
      {"8", all, false, {}},
      {"2", {0, 1}, false, {}},
      {"0-2", {0, 2}, false, {}},
      {"0-4294967296", all, false, {}},
      {"99999999999", all, false, {}},
      {"0-2147483647", all, false, {}},
  };
  for (const NodeCase& c : cases) {
    std::vector<int> nodes = c.active;
    EXPECT_EQ(process_node_option(c.spec, nodes), c.ok) << "-n " << c.spec;
    EXPECT_EQ(nodes, c.want) << "-n " << c.spec;
  }
}

// ---- catalog -----------------------------------------------------------------
class Catalog : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path = dir.path + "/list.cat";
  void SetUp() override {
    std::strcpy(wq_log_status, "OK");
    wq_catalog_name[0] = '\0';
  }
  void TearDown() override { std::strcpy(wq_log_status, "OK"); }
};

TEST_F(Catalog, CommentsBlanksAndIndentsAreDropped) {
  write_file(path, "# a comment line\n   \n  first.par   # trailing comment\n\n\tsecond.par\nfirst.par\n");
  std::list<std::string> out;
  wq_catalog_read(path.c_str(), out);
  EXPECT_EQ(out, (std::list<std::string>{"first.par", "second.par", "first.par"}));
  EXPECT_STREQ(wq_log_status, "OK");
  EXPECT_EQ(std::string(wq_catalog_name), path);
}

TEST_F(Catalog, CarriageReturnStaysPartOfThePath) {
  write_file(path, "a.par\r\n");
  std::list<std::string> out;
  wq_catalog_read(path.c_str(), out);
  EXPECT_EQ(out, (std::list<std::string>{"a.par\r"}));
}

TEST_F(Catalog, LastLineWithoutNewlineKeepsEarlierEntriesThenTheCatalog) {
  write_file(path, "one.par\ntwo.par");
  std::list<std::string> out;
  wq_catalog_read(path.c_str(), out);
  EXPECT_EQ(out, (std::list<std::string>{"one.par", path}));
  EXPECT_NE(std::string(wq_log_status).find(std::string(std::strerror(ENFILE)) + ": two.par wq_catalog_read"),
            std::string::npos)
      << wq_log_status;
}

TEST_F(Catalog, OverlongLineEndsReading) {
  write_file(path, "one.par\n" + std::string(600, 'x') + "\nthree.par\n");
  std::list<std::string> out;
  wq_catalog_read(path.c_str(), out);
  EXPECT_EQ(out, (std::list<std::string>{"one.par", path}));
  EXPECT_NE(std::string(wq_log_status).find(std::strerror(ENFILE)), std::string::npos);
}

TEST_F(Catalog, MissingCatalogStandsInTheList) {
  std::list<std::string> out = {"before.par"};
  wq_catalog_read((dir.path + "/none.cat").c_str(), out);
  EXPECT_EQ(out, (std::list<std::string>{"before.par", dir.path + "/none.cat"}));
  const std::string want = "@@@ ERROR " + std::string(std::strerror(ENOENT)) + ": " + dir.path +
                           "/none.cat wq_catalog_read:wq_main.cpp(";
  EXPECT_EQ(std::string(wq_log_status).rfind(want, 0), 0u) << wq_log_status;
  EXPECT_STREQ(wq_catalog_name, "");
}

// ---- command line --------------------------------------------------------------
class CommandLine : public Catalog {
 protected:
  void SetUp() override {
    Catalog::SetUp();
    wq_list.clear();
    node_spec[0] = '\0';
    instruction_limit = 1000000;
    clock_limit = 1000000;
    nohp = 0;
  }
  void TearDown() override {
    wq_list.clear();
    node_spec[0] = '\0';
    nohp = 0;
    instruction_limit = clock_limit = 1000000;
    Catalog::TearDown();
  }
  void parse(std::vector<std::string> words) {
    words.insert(words.begin(), "wqdrv");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    wq_parse_args(static_cast<int>(words.size()), argv.data());
  }
};

TEST_F(CommandLine, OptionsInCommandLineOrder) {
  write_file(path, "c1.par\nc2.par\n");
  parse({"-f", "a.par", "--catalog", path, "--wq_file=b.par", "-n", "0,1", "-t", "anything", "-l", "500", "-c",
         "70000", "stray", "-h"});
  EXPECT_EQ(wq_list, (std::list<std::string>{"a.par", "c1.par", "c2.par", "b.par"}));
  EXPECT_STREQ(node_spec, "0,1");
  EXPECT_EQ(instruction_limit, 500);
  EXPECT_EQ(clock_limit, 70000);
  EXPECT_EQ(nohp, 1);
}

TEST_F(CommandLine, LongFormsAndDefaults) {
  parse({});
  EXPECT_TRUE(wq_list.empty());
  EXPECT_EQ(instruction_limit, 1000000);
  EXPECT_EQ(clock_limit, 1000000);
  EXPECT_EQ(nohp, 0);
  parse({"--node", "3-1", "--limit", "12", "--clock", "34", "--nohp", "--wq_file", "x.par"});
  EXPECT_STREQ(node_spec, "3-1");
  EXPECT_EQ(instruction_limit, 12);
  EXPECT_EQ(clock_limit, 34);
  EXPECT_EQ(nohp, 1);
  EXPECT_EQ(wq_list, (std::list<std::string>{"x.par"}));
}

TEST_F(CommandLine, NoParameterFileRunsNothing) {
  std::vector<std::string> words = {"wqdrv", "-n", "0"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  EXPECT_EQ(wq_main(3, argv.data()), 0);
  EXPECT_TRUE(wq_list.empty());
}

TEST_F(CommandLine, LongCardListIsCut) {
  parse({"-n", std::string(300, '1')});
  EXPECT_EQ(std::strlen(node_spec), 255u);
}

// ---- batch rule ------------------------------------------------------------------
struct BatchCase {
  uint32_t batch, cases;
  int64_t seconds;
  uint32_t want;
};

TEST(BatchRule, CycleBetweenSixtyAndNinetySeconds) {
  const BatchCase cases[] = {
      {2, 6, 60, 6},       // 10 s cases: three batches in a cycle
      {2, 2, 200, 1},      // 100 s cases: one batch is the cycle
      {20, 40, 95, 20},    // two long batches: half the cases
      {1, 1, 200, 1},      // a single case stays single
      {1, 3, 120, 3},      // B = 1 grows even in a long cycle
      {6, 12, 70, 12},     // 12 * 1.05 = 12.6
      {20, 40, 80, 42},    // 40 * 1.05
      {5, 5, 70, 5},       // one batch, short enough: unchanged
      {5, 5, 90, 4},       // one batch, too long: one less
      {5, 3, 95, 5},       // fewer cases than the batch: unchanged
      {100, 1000, 60, 1050},
      {4000000000u, 4100000000u, 60, 0xffffffffu},
  };
  for (const BatchCase& c : cases)
    EXPECT_EQ(wq_next_batch(c.batch, c.cases, c.seconds), c.want)
        << "B=" << c.batch << " N=" << c.cases << " E=" << c.seconds;
}

TEST(BatchRule, FirstBatch) {
  def_set();
  Parameter.dat_sz = pv::MB8;
  EXPECT_EQ(wq_first_batch(), 1u);
  Parameter.dat_sz = pv::KB1;
  Parameter.dmatst = pv::YES;
  EXPECT_EQ(wq_first_batch(), 1u);
  Parameter.dmatst = pv::NO;
  EXPECT_EQ(wq_first_batch(), 2u);
}

// ---- loop drivers ------------------------------------------------------------------
// A case of the test: counts, advances the clock, and can be bad or write the
// stop command at a chosen case.
struct FakeRun {
  time_t clock = 1000000;
  int case_seconds = 10;
  int cases = 0;
  int bad_at = -1;        // this case (1-based) is bad
  int stop_at = -1;       // after this case the stop command is in the interrupt file
  int fail_clock_at = -1; // this clock reading fails
  int card_run_fails_at = -1;  // this case's card run fails
  int readings = 0;
  std::vector<uint32_t> seeds;  // exc_new_seed at each case
};
FakeRun* run_state;

time_t fake_clock() {
  ++run_state->readings;
  if (run_state->readings == run_state->fail_clock_at) return static_cast<time_t>(-1);
  return run_state->clock;
}

int fake_case() {
  FakeRun& r = *run_state;
  ++r.cases;
  ++exc_run_chkgrp;
  r.seeds.push_back(exc_new_seed);
  r.clock += r.case_seconds;
  if (r.cases == r.card_run_fails_at) except |= 1ULL << 47;
  if (r.cases == r.stop_at) write_file(wq_intrpt_path(1), "COMMAND=NOP\n  CoMmAnD=sToP\n");
  return r.cases == r.bad_at ? 1 : 0;
}

class Loop : public ::testing::Test {
 protected:
  StateRoot root;
  FakeRun run;
  FILE* log = std::tmpfile();
  FILE* tty = std::tmpfile();
  StdoutCapture out;

  void SetUp() override {
    gen_state_reset();
    unsigned char err[8] = {};
    parm_test(err);
    Parameter.com_er = pv::YES;
    Parameter.recycl = pv::NO;
    Parameter.dat_sz = pv::KB1;
    Parameter.dmatst = pv::NO;
    node_list = {0, 1};
    for (int c : node_list) write_file(wq_intrpt_path(c), "COMMAND=NOP\nWAIT_TM=180\n");
    pvq_cmdf = 0;
    wq_sub_exit = 0;
    exc_run_chkgrp = 0;
    run_state = &run;
    wq_loop_clock = fake_clock;
    wq_case_fn = fake_case;
    wq_log_fp = log;
    wq_tty_fp = tty;
    WQ_mode = 0;
    printb_dma_SW = 0;
  }
  void TearDown() override {
    wq_loop_clock = nullptr;
    wq_case_fn = nullptr;
    wq_log_fp = nullptr;
    wq_tty_fp = nullptr;
    pvq_cmdf = 0;
    wq_sub_exit = 0;
    node_list = {0};
    std::fclose(log);
    std::fclose(tty);
  }
  static std::string text(FILE* f) { return testtext::read_all(f); }
  int progress_lines() { return count_of(text(log), "TEST_EXECUTING. -- CASE="); }
  int terminal_lines() { return count_of(text(tty), "test_executing. -- case="); }
};

TEST_F(Loop, CaseLimitStopsExactlyAtTheCount) {
  for (int count : {1, 2, 7, 13}) {
    run = FakeRun{};
    exc_run_chkgrp = 0;
    Parameter.cnd_tm_val = count;
    const int before = progress_lines();
    EXPECT_EQ(case_limit(), 0);
    EXPECT_EQ(run.cases, count);
    EXPECT_EQ(progress_lines() - before, 1 + (count - 1) / 6) << count;  // one per cycle of 6, one at the end
  }
}

TEST_F(Loop, CaseLimitOfOneHasNoTerminalLine) {
  Parameter.cnd_tm_val = 1;
  EXPECT_EQ(case_limit(), 0);
  EXPECT_EQ(run.cases, 1);
  EXPECT_EQ(progress_lines(), 1);
  EXPECT_EQ(terminal_lines(), 0);
  EXPECT_NE(text(log).find("TEST_EXECUTING. -- CASE=00000001. RAN DATA="), std::string::npos);
  EXPECT_NE(text(log).find("(R1.10)\n"), std::string::npos);
}

TEST_F(Loop, TimeLimitRunsAtLeastOneFullCycle) {
  Parameter.cnd_tm_val = 30;
  EXPECT_EQ(time_limit(), 0);
  EXPECT_EQ(run.cases, 6);  // 10 s cases, batches of 2: three batches make the 60 s cycle
  EXPECT_EQ(terminal_lines(), 1);
  EXPECT_NE(text(tty).find("test_executing. -- case=00000006\n"), std::string::npos);
}

TEST_F(Loop, TimeLimitEndsAtTheFirstCycleEndPastTheLimit) {
  Parameter.cnd_tm_val = 150;
  EXPECT_EQ(time_limit(), 0);
  // Cycle 1: 6 cases (60 s), batch -> 6; cycle 2: 6 cases (120 s); cycle 3: 6 more (180 s >= 150).
  EXPECT_EQ(run.cases, 18);
  EXPECT_EQ(terminal_lines(), 3);
}

TEST_F(Loop, BatchFollowsTheCycleLength) {
  // 100 s cases with batches of 2: the first cycle is one batch of 200 s, so
  // the batch becomes 1 and each later cycle is one case.
  run.case_seconds = 100;
  Parameter.cnd_tm_val = 400;
  EXPECT_EQ(time_limit(), 0);
  EXPECT_EQ(run.cases, 4);  // 200 s, then 300 s, then 400 s
  EXPECT_EQ(terminal_lines(), 3);
}

TEST_F(Loop, StopCommandTakesEffectAtTheEndOfItsCycle) {
  run.stop_at = 3;
  EXPECT_EQ(end_less(), 0);
  EXPECT_EQ(run.cases, 6);  // the cycle in which it came is completed
  EXPECT_EQ(wq_sub_exit, 2);
  EXPECT_EQ(pvq_cmdf & 1, 1u);
  EXPECT_EQ(terminal_lines(), 0);
  EXPECT_EQ(progress_lines(), 1);
  EXPECT_NE(out.text().find("WQ: [NOTICE] stopping WQ because of break command acception\n"), std::string::npos);
}

TEST_F(Loop, StopCommandInALaterCycle) {
  run.stop_at = 9;  // cycle 2 runs 6 cases (batch 6): 7-12
  EXPECT_EQ(end_less(), 0);
  EXPECT_EQ(run.cases, 12);
  EXPECT_EQ(terminal_lines(), 1);
  EXPECT_EQ(wq_sub_exit, 2);
}

TEST_F(Loop, BadCaseEndsTheLoopOnlyWithComErNo) {
  Parameter.cnd_tm_val = 8;
  run.bad_at = 2;
  EXPECT_EQ(case_limit(), 0);  // com_er yes: the run goes on
  EXPECT_EQ(run.cases, 8);
  run = FakeRun{};
  run.bad_at = 2;
  exc_run_chkgrp = 0;
  Parameter.com_er = pv::NO;
  EXPECT_EQ(end_less(), 1);
  EXPECT_EQ(run.cases, 2);
  EXPECT_EQ(wq_sub_exit, 0);
}

TEST_F(Loop, RecycleRestartsTheSeedSeriesEveryTwentyMinutes) {
  Parameter.recycl = pv::YES;
  run.case_seconds = 300;
  Parameter.cnd_tm_val = 2400;
  exc_new_seed = 77;
  EXPECT_EQ(time_limit(), 0);
  ASSERT_EQ(run.cases, 8);
  // Cycles of 2, 1, 1, ... cases of 300 s; at 1200 s the seed cell is reset,
  // so the case that follows finds 0 (the fake case does not step it).
  std::vector<uint32_t> want = {77, 77, 77, 77, 0, 0, 0, 0};
  EXPECT_EQ(run.seeds, want);
}

TEST_F(Loop, FailedCardRunMarksEveryCardBadOnce) {
  result_bad[0] = result_bad[1] = 0;
  except = 0;
  Parameter.cnd_tm_val = 4;
  run.card_run_fails_at = 2;
  EXPECT_EQ(case_limit(), 0);
  except = 0;
  EXPECT_EQ(run.cases, 4);
  for (int c : {0, 1}) {
    EXPECT_EQ(result_bad[c], 1) << c;
    const std::string st = read_file(wq_status_path(c));
    EXPECT_NE(st.find("STATE=RUNB\n"), std::string::npos) << st;
    // Written once: the status file holds one state line.
    EXPECT_EQ(count_of(st, "STATE="), 1) << st;
  }
  EXPECT_EQ(count_of(out.text(), "mv -f "), 2);
  result_bad[0] = result_bad[1] = 0;
}

TEST_F(Loop, FailedClockReadingIsReported) {
  Parameter.cnd_tm_val = 3;
  run.fail_clock_at = 1;
  EXPECT_EQ(case_limit(), 0);
  EXPECT_NE(text(log).find("@@@ failed time case_limit:qf_main.cpp("), std::string::npos);
}

}  // namespace

namespace {
struct EntryExit {
  int status;
};

// The embedding entry: its three texts become "-f file -l limit -c clock"; a
// file without ".par" then ends the run abnormally with the line in the log.
TEST_F(CommandLine, EmbeddingEntryRunsItsFileWithItsLimits) {
  StateRoot root;
  const int saved_out = dup(1);
  wq_exit_hook = [](int status) { throw EntryExit{status}; };
  std::snprintf(node_spec, sizeof node_spec, "0");
  std::snprintf(wq_log_date, sizeof wq_log_date, "%s", "");
  ::setenv("WQ_ShDate", "E", 1);
  int status = -1;
  try {
    QF_main2("job.txt", "77", "88");
  } catch (const EntryExit& e) {
    status = e.status;
  }
  wq_exit_hook = nullptr;
  ::unsetenv("WQ_ShDate");
  std::fflush(stdout);
  dup2(saved_out, 1);
  close(saved_out);
  if (wq_log_fp != nullptr && wq_log_fp != stdout) std::fclose(wq_log_fp);
  wq_log_fp = nullptr;
  wq_tty_fp = nullptr;
  wq_log_forget_terminal();
  rcv_sigf = 0;
  EXPECT_EQ(status, 1);
  EXPECT_EQ(wq_list, (std::list<std::string>{"job.txt"}));
  EXPECT_EQ(instruction_limit, 77);
  EXPECT_EQ(clock_limit, 88);
  const std::string log = read_file(root.result_dir() + "/wq_kx0.log");
  EXPECT_NE(log.find("@@@ WQ [ERROR] Illegal extension \".par\" : job.txt @@@ wq_sub:qf_sub.cpp("), std::string::npos)
      << log;
}
}  // namespace
