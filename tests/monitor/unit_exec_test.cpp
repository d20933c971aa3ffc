// Execution of one unit file: result files per unit and card, skipped units,
// the choice of cards by NODE_RUN_MODE, error abort, the multi-card merge and
// refused unit names; and catalog runs over FTs/.
#include <algorithm>

#include "catalog_fixture.h"

namespace {

// The search resumes one character after each hit, so overlapping hits count too.
size_t positions_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

namespace fs = std::filesystem;

// Tests here feed a unit file to run_file and look at three things: the result files in the
// working directory, the printed text in last_out, and calls(), which records each core-level run
// with its unit and cards. verdict() sets the outcome that such a run reports.
class UnitExec : public CatalogTest {
 protected:
  // Like unit(), but with a mode of the test's choice. SINGLE_NODE_PARA lets the unit run over the
  // active cards without -o, so only FT_MODE decides about a skip.
  static std::string unit_m(const std::string& name, const char* mode) {
    return "- FT_NAME: " + name + "\n  FT_MODE: " + mode + "\n  NODE_RUN_MODE: SINGLE_NODE_PARA\n";
  }
};

TEST_F(UnitExec, ResultFileHasHeaderAndTheRunsLinesAndIsClosed) {
  make_refs({0});
  EXPECT_EQ(run_file(unit("FT00001_U001")), 1);
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].unit_cores, (std::map<int, std::vector<int>>{{0, {0, 1}}}));
  const std::string text = read("FT00001_U001_n0.res");
  EXPECT_EQ(text.rfind("Mode ASIC: ", 0), 0u);
  // "Mode ASIC: yyyy/mm/dd_hh:mm:ss\n<TEST_NAME> name \n"
  ASSERT_GT(text.size(), 30u);
  // "Mode ASIC: " fills positions 0 to 10 and the year 11 to 14, so the first slash is at 15. The
  // day ends at 20, the underscore is at 21 and the time fills 22 to 29, which puts the newline at
  // 30.
  EXPECT_EQ(text[15], '/');
  EXPECT_EQ(text[21], '_');
  EXPECT_EQ(text.substr(30), "\n<TEST_NAME> FT00001_U001 \nNode0.FT00001_U001 <RESULT: OK>\n\n");
  // The pointer is null again once the unit's file is closed; a later unit opens its own.
  EXPECT_EQ(mon.ref[0]->node_log, nullptr);
  EXPECT_NE(last_out.find("DRK: **************** Testing FT00001_U001 ******************\n"), std::string::npos);
  // Unit-file mode has no catalog count: the progress line has no percentage.
  EXPECT_NE(last_out.find("kx0: Executing Function Test : \n"), std::string::npos);
  EXPECT_EQ(mon.units_done, 1);
}

// FT_MODE is read as 64 bits in hexadecimal, so its first group holds bits 48 to 63. 1033 sets bit
// 60 (0x1000), the never-runs bit; 0010 sets bit 52 alone, so neither NUMA bit is there and no
// card suits the unit.
TEST_F(UnitExec, SkippedUnitsAndTheirFiles) {
  make_refs({0, 1});
  mon.active_cores = {{0, {0}}, {1, {0}}};
  // U001 never runs (code 1, no file); U002 is not for this host (code 2, N/A line); U003 runs.
  const std::string text = unit_m("FT00001_U001", "1033_1003_0003_0003") +
                           unit_m("FT00001_U002", "0010_1003_0003_0003") + unit("FT00001_U003");
  EXPECT_EQ(run_file(text), 1);
  EXPECT_NE(last_out.find("DRK: Skipping FT00001_U001 ... by code1\n"), std::string::npos);
  EXPECT_NE(last_out.find("DRK: Skipping FT00001_U002 ... by code2\n"), std::string::npos);
  EXPECT_FALSE(fs::exists("FT00001_U001_n0.res"));
  // The N/A file of the first card is complete and closed; the unit stops there.
  EXPECT_EQ(read("FT00001_U002_n0.res"), "Node0.FT00001_U002 <RESULT: N/A>\n\n");
  EXPECT_FALSE(fs::exists("FT00001_U002_n1.res"));
  // Only the third unit reaches the core-level run; the two skips before it do not end the file.
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].unit, "FT00001_U003");
  EXPECT_NE(read("FT00001_U003_n1.res").find("<TEST_NAME> FT00001_U003 \n"), std::string::npos);
  EXPECT_EQ(mon.ref[0]->node_log, nullptr);
  EXPECT_EQ(mon.ref[1]->node_log, nullptr);
}

// Cards are judged one after another. Card 0 suits the unit and already has its file with the
// header when card 1 turns the unit down, so that open file must be closed too although nothing
// runs.
TEST_F(UnitExec, SkipAfterAnEarlierCardsFileClosesIt) {
  make_refs({0, 1});
  mon.active_cores = {{0, {0}}, {1, {0}}};
  mon.numa[1] = true;  // card 1 is a NUMA card; the unit is only for plain cards
  // 0032 has bit 49 without bit 48: plain cards only.
  EXPECT_EQ(run_file(unit_m("FT00001_U001", "0032_1003_0003_0003")), 1);
  EXPECT_EQ(read("FT00001_U001_n0.res").find("Mode ASIC: "), 0u);
  EXPECT_EQ(read("FT00001_U001_n1.res"), "Node1.FT00001_U001 <RESULT: N/A>\n\n");
  EXPECT_EQ(mon.ref[0]->node_log, nullptr);
  EXPECT_EQ(mon.ref[1]->node_log, nullptr);
  EXPECT_TRUE(calls().empty());
}

// The NUMA bit follows each card's own mode: a NUMA card before a plain one
// must not let a NUMA-only unit run on the plain card.
TEST_F(UnitExec, EachCardsOwnModeDecidesTheNumaSkip) {
  make_refs({0, 1});
  mon.active_cores = {{0, {0}}, {1, {0}}};
  mon.numa[0] = true;
  // 0031 has bit 48 without bit 49: NUMA cards only, so card 0 passes and card 1 must not.
  EXPECT_EQ(run_file(unit_m("FT00001_U001", "0031_1003_0003_0003")), 1);
  EXPECT_NE(last_out.find("DRK: This is only for NUMA mode. Skipping FT00001_U001"), std::string::npos) << last_out;
  EXPECT_EQ(read("FT00001_U001_n1.res"), "Node1.FT00001_U001 <RESULT: N/A>\n\n");
  EXPECT_TRUE(calls().empty());
  // Bit 49 is the monitor's NUMA flag. Card 1, a plain one, was judged last, so the value of card
  // 0 must be gone.
  EXPECT_FALSE(mon.flag(ftflag::bit(49)));
}

TEST_F(UnitExec, UnitNamesThatAreNoPlainFileNameAreRefused) {
  make_refs({0});
  for (const char* bad : {"../x", "a/b", "..", "."}) {
    calls().clear();
    // A refusal sets the status to 0, so it has to be put back for the next name to be tested by
    // itself.
    FtStatus = 1;
    // The return value is 1 although a unit was refused: the good unit after it still runs, and
    // the refusal shows in FtStatus.
    EXPECT_EQ(run_file(unit(std::string("'") + bad + "'") + unit("FT00001_U002")), 1) << bad;
    EXPECT_NE(last_out.find("cannot name a result file; the unit is refused."), std::string::npos) << bad;
    EXPECT_EQ(FtStatus.load(), 0) << bad;
    ASSERT_EQ(calls().size(), 1u) << bad;
    EXPECT_EQ(calls()[0].unit, "FT00001_U002");
  }
  // Nothing was written beside or above the working directory.
  EXPECT_FALSE(fs::exists(dir / "x_n0.res"));
  std::vector<std::string> names;
  // The tests work in dir/work, so a name such as ../x would have left its file here, beside that
  // directory.
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"work"});
}

TEST_F(UnitExec, MissingKeysEndWithStatusOne) {
  // The block runs in a child process and only its stderr is matched. With capture off, run_file
  // leaves the output on the stream that was just redirected and does not collect it in last_out.
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        capture = false;
        run_file("- FT_MODE: 0033_1003_0003_0003\n");
      },
      ::testing::ExitedWithCode(1), "cannot find keyword \"FT_NAME\" in unit.yaml.\n");
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        capture = false;
        run_file("- FT_NAME: FT00001_U001\n");
      },
      ::testing::ExitedWithCode(1), "cannot find keyword \"FT_MODE\" in unit.yaml.\n");
}

// Which units run on which cards, by NODE_RUN_MODE and the flags earlier units left.
TEST_F(UnitExec, NodeRunModes) {
  // The card numbers have gaps on purpose: card 2 is the second active card, so its logical number
  // 1 differs from its own and a mix-up of the two would show.
  mon.active_cores = {{0, {0}}, {2, {1, 3}}, {5, {0}}};
  const std::string two_cards = "  SCENARIO: {L_NODE0: {}, L_NODE1: {}}\n";
  // Bit 1 stands for SINGLE_NODE_PARA, bit 3 for SINGLE_NODE_ONCE, bit 4 for MULTI_NODE_ROUND and
  // bit 5 for MULTI_NODE_ONCE or -o. A unit adds its bit to those left by earlier units, and the
  // combination decides: ROUND alone runs nothing but runs after PARA, while ONCE after ROUND runs
  // nothing.
  const struct {
    const char* what;
    uint64_t flags;
    std::string extra;
    int runs;                // calls of the core-level run
    std::vector<int> cards;  // the cards of the run
    uint64_t set;            // flag bits set afterwards
    int result;              // a unit that runs on no card is NG
  } table[] = {
      {"no mode, no -o: not run", 0, "", 0, {}, 0, 0},
      {"no mode, -o: once over its cards", ftflag::bit(5), two_cards, 1, {0, 2}, ftflag::bit(5), 1},
      {"no mode after SINGLE_NODE_PARA", ftflag::bit(1), "", 1, {0, 2, 5}, ftflag::bit(1), 1},
      {"SINGLE_NODE_PARA", 0, "  NODE_RUN_MODE: SINGLE_NODE_PARA\n", 1, {0, 2, 5}, ftflag::bit(1), 1},
      {"SINGLE_NODE_ONCE without -o", 0, "  NODE_RUN_MODE: SINGLE_NODE_ONCE\n", 0, {}, ftflag::bit(3), 0},
      {"MULTI_NODE_ROUND alone", 0, "  NODE_RUN_MODE: MULTI_NODE_ROUND\n", 0, {}, ftflag::bit(4), 0},
      {"MULTI_NODE_ROUND after PARA", ftflag::bit(1), "  NODE_RUN_MODE: MULTI_NODE_ROUND\n", 1, {0, 2, 5},
       ftflag::bit(1) | ftflag::bit(4), 1},
      {"MULTI_NODE_ONCE", 0, "  NODE_RUN_MODE: MULTI_NODE_ONCE\n" + two_cards, 1, {0, 2}, ftflag::bit(5), 1},
      {"MULTI_NODE_ONCE after ROUND", ftflag::bit(4), "  NODE_RUN_MODE: MULTI_NODE_ONCE\n", 0, {},
       ftflag::bit(4) | ftflag::bit(5), 0},
      {"misspelt mode", ftflag::bit(1), "  NODE_RUN_MODE: SINGLE_NODE_PARRA\n", 0, {}, ftflag::bit(1), 0},
  };
  for (const auto& row : table) {
    calls().clear();
    // Stands for what earlier units left, and removes what the previous row set.
    mon.flags = row.flags;
    FtStatus = 1;
    EXPECT_EQ(run_file(unit("FT00001_U001", row.extra)), row.result) << row.what;
    EXPECT_EQ(FtStatus.load(), row.result) << row.what;
    // A unit that runs nowhere must say why; otherwise its NG would have no explanation in the
    // output.
    if (row.runs == 0) {
      EXPECT_NE(last_out.find("DRK: [Error] "), std::string::npos) << row.what << last_out;
    }
    EXPECT_EQ(static_cast<int>(calls().size()), row.runs) << row.what;
    // Only the run mode bits are compared, since a run may set other flags as well.
    EXPECT_EQ(mon.flags.load() & (ftflag::bit(1) | ftflag::bit(3) | ftflag::bit(4) | ftflag::bit(5)), row.set)
        << row.what;
    // Rows without a run have no first call, and reading calls()[0] below would be out of range.
    if (calls().empty()) continue;
    std::vector<int> cards;
    // unit_cores is a map, so the cards come out in ascending order and can be compared with the
    // row directly.
    for (const auto& [card, cores] : calls()[0].unit_cores) {
      cards.push_back(card);
      EXPECT_EQ(cores, mon.active_cores[card]) << row.what;
    }
    EXPECT_EQ(cards, row.cards) << row.what;
    // A run over all cards runs each as logical card 0; a run once over n cards numbers them.
    const bool all_cards = mon.flag(ftflag::bit(1));
    for (size_t k = 0; k < cards.size(); ++k)
      EXPECT_EQ(calls()[0].logical_node[cards[k]], all_cards ? 0 : static_cast<int>(k)) << row.what;
    for (int card : row.cards) EXPECT_EQ(mon.no_dma_ctl[card], 1) << row.what;
  }
}

TEST_F(UnitExec, UnknownKeysAreWarnedWhereTheyStandAndTheUnitRuns) {
  // One misspelt or unknown key is put on each level, from the unit itself down to a memory entry,
  // so that each warning has to name a different place. NODE_SVR stands next to NODE_SRV to show
  // that the right spelling draws none.
  const std::string extra =
      "  NODE_RUN_MODE: SINGLE_NODE_PARA\n  TYPO_KEY: 1\n  SCENARIO:\n    L_NODE0:\n      NODE_SRV: {}\n"
      "      NODE_SVR: {INITT: {}}\n      L_CORE0:\n        CORE_SRV: {INIT: {}}\n        CORE_SVR: {EXP: {}}\n"
      "        L_KXMEM: {INIT: [{addr: '0', size: '8', byte: '8', dat: ['1']}]}\n"
      "    L_NODEX: {}\n";
  EXPECT_EQ(run_file(unit("FT00001_U001", extra)), 1);
  ASSERT_EQ(calls().size(), 1u) << "the unit still runs";
  for (const char* line : {"DRK: [Warning] unknown key \"TYPO_KEY\" in the unit of FT00001_U001",
                           "DRK: [Warning] unknown key \"NODE_SRV\" in L_NODE0 of FT00001_U001",
                           "DRK: [Warning] unknown key \"INITT\" in L_NODE0.NODE_SVR of FT00001_U001",
                           "DRK: [Warning] unknown key \"CORE_SRV\" in L_NODE0.L_CORE0 of FT00001_U001",
                           "DRK: [Warning] unknown key \"EXP\" in L_NODE0.L_CORE0.CORE_SVR of FT00001_U001",
                           "DRK: [Warning] unknown key \"L_NODEX\" in SCENARIO of FT00001_U001",
                           "DRK: [Warning] unknown key \"dat\" in L_NODE0.L_CORE0.L_KXMEM.INIT entry 0 of FT00001_U001"})
    EXPECT_EQ(positions_of(last_out, line), 1u) << line << "\n" << last_out;
  EXPECT_EQ(last_out.find("unknown key \"NODE_SVR\""), std::string::npos);
}

// The scenario numbers two logical cards while one is active, so the second has no card to map to;
// this ends the process with status 1 and does not just mark the unit NG.
TEST_F(UnitExec, MoreLogicalCardsThanActiveOnesEndTheRun) {
  mon.active_cores = {{0, {0}}};
  mon.flags = ftflag::bit(5);
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        capture = false;
        run_file(unit("FT00001_U001", "  SCENARIO: {L_NODE0: {}, L_NODE1: {}}\n"));
      },
      ::testing::ExitedWithCode(1), "DRK: \\[Error\\] invalid kx num specification for multi-kx FT.\n");
}

TEST_F(UnitExec, ErrorAbortEndsAfterTheFirstBadUnitWithItsFilesComplete) {
  make_refs({0, 1});
  mon.active_cores = {{0, {0}}, {1, {0}}};
  // Bit 52 is the flag that the catalog option err_abort sets. With verdict() at 0 the first unit
  // is bad, which triggers the abort.
  mon.flags = ftflag::bit(52);
  verdict() = 0;
  // The pattern ends in $, so the line about the abnormal end has to be the last thing printed.
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        capture = false;
        run_file(unit("FT00001_U001") + unit("FT00001_U002"));
      },
      ::testing::ExitedWithCode(1),
      "Testing FT00001_U001[^\n]*\n(.*\n)*DRK: \\[Info\\] FT in kx0 finished abnormally because of error abort "
      "mode.\nDRK: dralk finished abnormally.\n$");
}

TEST_F(UnitExec, MultiCardOnceMergesTheCardsFiles) {
  make_refs({0, 1});
  mon.active_cores = {{0, {0}}, {1, {0}}};
  mon.flags = ftflag::bit(5);
  // The card text goes into the merged name as it is: "0,1" gives _n0,1.res.
  mon.card_spec = "0,1";
  run_file(unit("FT00001_U001", "  SCENARIO: {L_NODE0: {}, L_NODE1: {}}\n"));
  const std::string merged = read("FT00001_U001_n0,1.res");
  const size_t first = merged.find("Node0.FT00001_U001 <RESULT: OK>");
  const size_t second = merged.find("Node1.FT00001_U001 <RESULT: OK>");
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(second, std::string::npos);
  // The merge follows the order of the cards, so the lines of card 0 come before those of card 1.
  EXPECT_LT(first, second);
  EXPECT_FALSE(fs::exists("FT00001_U001_n0.res"));
  EXPECT_FALSE(fs::exists("FT00001_U001_n1.res"));

  // Without -n the name ends in _n.res; a card text naming one card keeps that file.
  mon.card_spec.clear();
  run_file(unit("FT00001_U002", "  SCENARIO: {L_NODE0: {}}\n"));
  EXPECT_NE(read("FT00001_U002_n.res").find("<TEST_NAME> FT00001_U002"), std::string::npos);
  // With one active card and the text "0", the merged name equals the card's own file name;
  // removing the card's file after the merge would lose the result.
  mon.active_cores = {{0, {0}}};
  mon.card_spec = "0";
  run_file(unit("FT00001_U003", "  SCENARIO: {L_NODE0: {}}\n"));
  EXPECT_NE(read("FT00001_U003_n0.res").find("Node0.FT00001_U003 <RESULT: OK>"), std::string::npos);
}

TEST_F(UnitExec, ACardTextThatIsNoFileNameIsNotMerged) {
  make_refs({0, 1});
  mon.active_cores = {{0, {0}}, {1, {0}}};
  mon.flags = ftflag::bit(5);
  // The slash makes the text unfit as part of a file name, so only the merge is given up; the
  // status still becomes 0, because the requested file is not made.
  mon.card_spec = "../0";
  run_file(unit("FT00001_U001", "  SCENARIO: {L_NODE0: {}}\n"));
  EXPECT_NE(last_out.find("node text \"../0\" cannot name a result file; FT00001_U001 is not merged."),
            std::string::npos);
  EXPECT_EQ(FtStatus.load(), 0);
  // The per-card files stay; nothing appears above the working directory.
  EXPECT_TRUE(fs::exists("FT00001_U001_n0.res"));
  // The scenario has one logical card only, yet card 1 has a file too: files are opened for the
  // active cards, not just for those that take part.
  EXPECT_TRUE(fs::exists("FT00001_U001_n1.res"));
  EXPECT_FALSE(fs::exists(dir / "0.res"));
}

TEST_F(UnitExec, AFileThatIsNoListOfUnitsIsAnError) {
  // The top level is a map here, not a sequence, so there is no unit to walk through, even though
  // both required keys are present.
  EXPECT_EQ(run_file("FT_NAME: FT00001_U001\nFT_MODE: 0\n"), 0);
  EXPECT_NE(last_out.find("DRK: [Error] unit.yaml holds no list of units.\n"), std::string::npos);
  EXPECT_EQ(FtStatus.load(), 0);
  EXPECT_TRUE(calls().empty());
  // An empty file holds no unit and is no error.
  FtStatus = 1;
  EXPECT_EQ(run_file(""), 1);
  EXPECT_EQ(FtStatus.load(), 1);
}

TEST_F(UnitExec, QuickModeDivisorFollowsTheFile) {
  std::string text;
  for (int i = 0; i < 25; ++i) {
    char name[16];
    // Twelve characters and the terminating NUL fit into the 16 bytes; the last digit of the name
    // is what quick mode goes by.
    std::snprintf(name, sizeof name, "FT00001_U%03d", i);
    text += unit(name);
  }
  // Any value that turns quick mode on would do, because the file's own divisor replaces it: 25
  // units give 25 / 10 + 2 = 4.
  mon.quick_mode = 7;  // on
  run_file(text);
  EXPECT_EQ(mon.quick_mode, 4);
  // Divisor 4: names ending in '3' or '7' run.
  std::vector<std::string> ran;
  for (const auto& c : calls()) ran.push_back(c.unit);
  EXPECT_EQ(ran, (std::vector<std::string>{"FT00001_U003", "FT00001_U007", "FT00001_U013", "FT00001_U017",
                                           "FT00001_U023"}));
}

// Without a card there is nothing to judge a skip for and no file to open, but the core-level run
// is still called once and its verdict is the result.
TEST_F(UnitExec, NoActiveCardMeansNoFileAndStraightToTheRun) {
  mon.active_cores.clear();
  EXPECT_EQ(run_file(unit("FT00001_U001")), 1);
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);  // unit.yaml only
}

// Fills FTs/ with 9 files of two units and one of three, 21 units in total, which the progress
// numbers below rely on. run_catalog writes a catalog, runs it and returns the names of the units
// that ran.
class CatalogRun : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    // Ten files FT00010 ... FT00019, FT00012 with three units, and two names that never qualify.
    for (int n = 10; n <= 19; ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "FTs/FT%05d.yaml", n);
      std::string text;
      for (int u = 1; u <= (n == 12 ? 3 : 2); ++u) {
        char unit_name[24];
        std::snprintf(unit_name, sizeof unit_name, "FT%05d_U%03d", n, u);
        text += unit(unit_name);
      }
      write(name, text);
    }
    // The units inside these two would match FT00012_U*, so they would turn up among the units run
    // if a file with such a name were opened.
    write("FTs/FT12.yaml", unit("FT00012_U009"));
    write("FTs/README.yaml", unit("FT00012_U008"));
  }
  // Returns the units in the order they ran and empties the record, so a test can call it several
  // times. With capture off the output stays on the stream, as the exit tests need.
  std::vector<std::string> run_catalog(const std::string& text) {
    write("catalog", text);
    char name[] = "catalog";
    char second[200] = {};
    if (capture)
      last_out = stdout_of([&] { result = mon.exec_catalog(name, second); });
    else
      result = mon.exec_catalog(name, second);
    std::vector<std::string> ran;
    for (const auto& c : calls()) ran.push_back(c.unit);
    calls().clear();
    return ran;
  }
  // Begins with a value that the tests do not expect, so a run that never assigned it would be
  // noticed.
  int result = -2;
};

TEST_F(CatalogRun, PatternSelectsEachMatchingFileOnce) {
  std::vector<std::string> ran = run_catalog("FT0001*_U001\n");
  std::sort(ran.begin(), ran.end());  // the directory's order
  std::vector<std::string> want;
  for (int n = 10; n <= 19; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "FT%05d_U001", n);
    want.push_back(name);
  }
  EXPECT_EQ(ran, want);
  EXPECT_EQ(result, 1);
  // Each file has a second unit that the pattern leaves out; it does not count.
  EXPECT_EQ(mon.catalog_units, 10) << "the units the line selects";
  EXPECT_NE(last_out.find("Successfully opened FTs/.\n"), std::string::npos);
}

TEST_F(CatalogRun, ProgressCountsTheSelectedUnits) {
  // One line selecting 21 units of 10 files: the percentage ends at the last unit.
  const std::vector<std::string> ran = run_catalog("FT0001*_U*\n");
  ASSERT_EQ(ran.size(), 21u);
  EXPECT_EQ(mon.catalog_units, 21);
  EXPECT_EQ(mon.units_done, 21);
  // The first of 21 units gives 100 / 21 + 1 = 5 and the last 2100 / 21 + 1 = 101. As 21 / 20 is
  // 1, a line is due after each unit.
  EXPECT_NE(last_out.find("kx0: Executing Function Test :   5 %\n"), std::string::npos) << last_out;
  EXPECT_NE(last_out.find("kx0: Executing Function Test : 101 %\n"), std::string::npos) << last_out;
  // 101 is the highest value the formula gives when the count ends at the total; anything above
  // would mean that units were counted which the line did not select.
  for (int percent = 102; percent < 1000; ++percent)
    ASSERT_EQ(last_out.find("Test : " + std::to_string(percent) + " %"), std::string::npos) << last_out;
  // A second run of the catalog starts its count again.
  run_catalog("FT0001*_U*\n");
  // 21 and not 42: the count starts from zero with each catalog run.
  EXPECT_EQ(mon.units_done, 21);
}

TEST_F(CatalogRun, ConsecutiveLinesOfOneFileRunItOnce) {
  // Neighbouring lines that fall into the same file are gathered into one pass over it. A line for
  // another file in between ends the group, so the catalog's order is kept and the file is taken
  // up again later.
  EXPECT_EQ(run_catalog("FT00012_U001\nFT00012_U003\n"), (std::vector<std::string>{"FT00012_U001", "FT00012_U003"}));
  EXPECT_EQ(run_catalog("FT00012_U001\nFT00013_U002\nFT00012_U003\n"),
            (std::vector<std::string>{"FT00012_U001", "FT00013_U002", "FT00012_U003"}));
  // Lines of other kinds select nothing; no selection gives 0.
  EXPECT_EQ(run_catalog("# FT00012_U001\nOPT:verbose\n"), std::vector<std::string>{});
  // Refers to the last catalog, which has only a comment and an option line.
  EXPECT_EQ(result, 0);
}

TEST_F(CatalogRun, ExcludeListSkipsWithItsLine) {
  // The short form is widened to FT00012_U001 when the list is read; only then does it equal the
  // name of the unit, which is skipped with code 1.
  write("ex", "FT12_U1\n");
  const std::vector<std::string> ran = run_catalog("OPT:exclude_list=ex\nFT00012_U*\n");
  EXPECT_EQ(ran, (std::vector<std::string>{"FT00012_U002", "FT00012_U003"}));
  EXPECT_NE(last_out.find("DRK: found exclude Test List \"ex\". Applying...\n"), std::string::npos);
  EXPECT_NE(last_out.find("DRK: Skipping FT00012_U001 ... by code1\n"), std::string::npos);
}

TEST_F(CatalogRun, RandomOrderRunsEveryEntryOnce) {
  std::vector<std::string> ran = run_catalog("OPT:RANDOM\nFT0001*_U002\n");
  EXPECT_TRUE(mon.flag(ftflag::bit(15)));
  // After sorting, equal names would be neighbours. Ten names without such a pair mean that each
  // of the ten files ran its unit once; the shuffled order itself is not checked.
  std::sort(ran.begin(), ran.end());
  ASSERT_EQ(ran.size(), 10u);
  EXPECT_EQ(std::adjacent_find(ran.begin(), ran.end()), ran.end());
}

TEST_F(CatalogRun, MissingDirectoryEndsTheRun) {
  // Done before the exit test, so the child process that runs the catalog finds the directory
  // gone.
  fs::remove_all("FTs");
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        capture = false;
        run_catalog("FT00012_U001\n");
      },
      ::testing::ExitedWithCode(1), "failed to access FTs/.\n");
}

}  // namespace
