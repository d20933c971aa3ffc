// The core run modes on four active cores: which cores run in each run and
// which logical core section each executes; the serial run with its reserve
// nodes; the setpci bracket of the serial run.
#include <gtest/gtest.h>

#include <cstddef>
#include <utility>

#include "run_fixture.h"

namespace {

using namespace runtest;

using CoreRun = std::vector<std::pair<int, int>>;  // (core, logical core) in block order

// The runs a result file shows: a run ends at its timing lines; each core
// block ends at its verdict line, and the SR01 its logical program wrote
// (0x10 + logical core) is the last one reported in it.
std::vector<CoreRun> runs_of(const std::string& text) {
  // Two markers are searched from the same position, and the nearer one decides: a verdict adds a
  // core to the current run, a timing line closes it. Cores after the last timing line are
  // dropped, because only a timing line pushes the run.
  std::vector<CoreRun> runs;
  CoreRun run;
  size_t at = 0;
  for (;;) {
    const size_t verdict = text.find(" <RESULT: ", at);
    const size_t end = text.find("dralk PostProcess time", at);
    // The second half of the test also closes the last run, when no verdict follows. A timing line
    // without a core block before it gives an empty run, so it still shows up in the comparison.
    if (end != std::string::npos && (verdict == std::string::npos || end < verdict)) {
      runs.push_back(run);
      run.clear();
      at = end + 1;
      continue;
    }
    if (verdict == std::string::npos) break;
    // Searching backwards finds the verdict's own prefix. 10 is the length of "Node0.Core", and
    // atoi stops at the dot after the core number. Only card 0's blocks can be read this way.
    const size_t line = text.rfind("Node0.Core", verdict);
    const int core = std::atoi(text.c_str() + line + 10);
    const size_t sr = text.rfind("REG NAME      : SR[01]", verdict);
    int logical = -1;
    // The backward search can land in an earlier core's block. A position not past the last
    // verdict is therefore refused and logical stays -1, a value no expected run contains.
    if (sr != std::string::npos && sr > at) {
      // 14 skips the label; 19 characters hold four groups of four hex digits and three spaces.
      // "0000 0000 0000 0011" becomes 0x11, hence logical core 1.
      const size_t actual = text.find("ACTUAL      : ", sr) + 14;
      std::string hex;
      for (size_t i = actual; i < actual + 19; ++i)
        if (text[i] != ' ') hex += text[i];
      logical = static_cast<int>(std::stoull(hex, nullptr, 16)) - 0x10;
    }
    run.emplace_back(core, logical);
    at = verdict + 1;
  }
  return runs;
}

struct ModeCase {
  const char* mode;       // CORE_RUN_MODE, "" for none
  uint64_t flags;         // flag bits set before
  std::vector<CoreRun> runs;  // expected
  // What do_core_test must return: 1 when the mode ran, 0 when no mode was chosen or its name is
  // unknown.
  int result;
};

// The suites derived from this one use TEST_F, which supplies no parameter, so GetParam may be
// called neither in this SetUp nor in their tests.
class CoreModes : public RunTest, public ::testing::WithParamInterface<ModeCase> {
 protected:
  void SetUp() override {
    // The base must go first: it sets wait to 2, which the 1 below replaces.
    RunTest::SetUp();
    // runs_of depends on this flag, since it reads SR01 from passing cores as well.
    mon.set_flag(ftflag::ERR_INFO_ET);  // every compared register in the result file
    mon.cur_card = 0;
    mon.wait = 1;
  }
};

TEST_P(CoreModes, AssignsCoresAndLogicalNumbers) {
  const ModeCase& p = GetParam();
  const std::string extra = *p.mode ? std::string("  CORE_RUN_MODE: ") + p.mode + "\n" : "";
  // The two sections write and expect different values, so a core that runs one section but is
  // compared with the other gets an NG, which is checked for below.
  YAML::Node unit = load(unit_text("FT12345_U002", {{{"L_CORE0", sets_sr01(0x10), "10"},
                                                     {"L_CORE1", sets_sr01(0x11), "11"}}},
                                   extra));
  // Every core starts as logical 0, so each logical 1 in the expected runs has to come from the
  // mode itself.
  run_on(0, {0, 1, 2, 3}, {0, 0, 0, 0});
  mon.set_flag(p.flags);
  // No case expects -1, so a call that never assigns r fails the check.
  int r = -1;
  const std::string out = stdout_of([&] { r = mon.do_core_test(unit); });
  EXPECT_EQ(r, p.result);
  const std::string res = result(0);
  EXPECT_EQ(runs_of(res), p.runs) << res;
  EXPECT_EQ(res.find("<RESULT: NG>"), std::string::npos) << res;
  // Checked after every mode, not just the serial one: a node left here would carry over into the
  // next unit. 18 is the core count the nodes are built with.
  for (int c = 0; c < 18; ++c) EXPECT_EQ(mon.reserve[0][c], nullptr) << "reserve node of core " << c << " left";
}

// Shared by the parallel and the serial rows: runs_of sees the same four blocks before one timing
// line in both.
const CoreRun PARA = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};

// In MASTER_CORE_ROUND, run k gives logical 0 to core k and logical 1 to the rest. In
// MULTI_CORE_ROUND, run k puts logical m on core (k + m) mod 4, so run 3 is core 3 as logical 0
// and core 0 as logical 1, listed in logical order. The matching ONCE modes make only run 0.
INSTANTIATE_TEST_SUITE_P(
    Modes, CoreModes,
    ::testing::Values(
        ModeCase{"SINGLE_CORE_PARA", 0, {PARA}, 1},
        ModeCase{"SINGLE_CORE_SERI", 0, {PARA}, 1},
        ModeCase{"", ftrun::SINGLE_CORE_SERI, {PARA}, 1},
        ModeCase{"SINGLE_CORE_ONCE", 0, {{{0, 0}}}, 1},
        ModeCase{"MASTER_CORE_ROUND", 0,
                 {{{0, 0}, {1, 1}, {2, 1}, {3, 1}},
                  {{0, 1}, {1, 0}, {2, 1}, {3, 1}},
                  {{0, 1}, {1, 1}, {2, 0}, {3, 1}},
                  {{0, 1}, {1, 1}, {2, 1}, {3, 0}}},
                 1},
        ModeCase{"MASTER_CORE_ONCE", 0, {{{0, 0}, {1, 1}, {2, 1}, {3, 1}}}, 1},
        ModeCase{"MULTI_CORE_ROUND", 0, {{{0, 0}, {1, 1}}, {{1, 0}, {2, 1}}, {{2, 0}, {3, 1}}, {{3, 0}, {0, 1}}}, 1},
        ModeCase{"", ftrun::MULTI_CORE_ROUND, {{{0, 0}, {1, 1}}, {{1, 0}, {2, 1}}, {{2, 0}, {3, 1}}, {{3, 0}, {0, 1}}},
                 1},
        ModeCase{"MULTI_CORE_ONCE", 0, {{{0, 0}, {1, 1}}}, 1},
        ModeCase{"MULTI_CORE_VARIABLE", 0, {{{0, 0}, {1, 1}}}, 1},
        // Nothing runs: an error of the unit, never a good.
        ModeCase{"", 0, {}, 0},
        ModeCase{"NO_SUCH_MODE", 0, {}, 0}),
    [](const auto& info) {
      std::string n = *info.param.mode ? info.param.mode : "none";
      // Test names must be unique, and three rows have no mode. The index tells the two flag rows
      // apart (none_by_flag_2, none_by_flag_7), and the third stays "none".
      if (info.param.flags) n += "_by_flag_" + std::to_string(info.index);
      return n;
    });

class CoreModeEdges : public CoreModes {};

TEST_F(CoreModeEdges, SingleCoreOnceRunsInParallelOnlyInTheMultiCardOnceMode) {
  // The order matters: the flag set in the second pass is not cleared in between, so the pass
  // without it has to come first.
  for (const bool once_over_cards : {false, true}) {
    SCOPED_TRACE(once_over_cards);
    YAML::Node unit = load(unit_text("FT12345_U002", {{{"L_CORE0", sets_sr01(0x10), "10"}}},
                                     "  CORE_RUN_MODE: SINGLE_CORE_ONCE\n"));
    // Core 0 is missing from this list but present in active_cores, so the expected block of core
    // 0 shows that the mode chooses from active_cores.
    run_on(0, {1, 2, 3});
    if (once_over_cards) mon.set_flag(ftrun::ALL_CARDS_ONCE);
    int r = -1;
    const std::string out = stdout_of([&] { r = mon.do_core_test(unit); });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(runs_of(result(0)), (std::vector<CoreRun>{{{0, 0}}})) << "the first active core only";
    // Exactly one of the two traces may appear: the serial one without the flag, the parallel one
    // with it.
    EXPECT_EQ(out.find("-- do_seri_test --") == std::string::npos, once_over_cards);
    EXPECT_EQ(out.find("-- do_test --") == std::string::npos, !once_over_cards);
  }
}

TEST_F(CoreModeEdges, MasterAndMultiNeedTwoActiveCores) {
  for (const char* mode : {"MASTER_CORE_ROUND", "MULTI_CORE_ONCE"}) {
    SCOPED_TRACE(mode);
    YAML::Node unit = load(unit_text("FT12345_U002", {{{"L_CORE0", sets_sr01(0x10), "10"}}},
                                     std::string("  CORE_RUN_MODE: ") + mode + "\n"));
    mon.active_cores[0] = {2};
    run_on(0, {2});
    int r = -1;
    const std::string out = stdout_of([&] { r = mon.do_core_test(unit); });
    // Too few cores makes the unit not applicable, which still returns 1. The exact match below
    // also rules out core blocks and timing lines.
    EXPECT_EQ(r, 1);
    EXPECT_EQ(result(0), "Node0.FT12345_U002 <RESULT: N/A>\n\n");
    EXPECT_NE(out.find("Node0.FT12345_U002 <RESULT: N/A>"), std::string::npos);
  }
}

TEST_F(CoreModeEdges, MultiWithPhysicalSectionsRunsTheirCoresInKeyOrder) {
  YAML::Node unit = load(unit_text("FT12345_U002", {{{"P_CORE2", sets_sr01(0x12), "12"},
                                                     {"P_CORE0", sets_sr01(0x10), "10"}}},
                                   "  CORE_RUN_MODE: MULTI_CORE_ROUND\n"));
  // The list of four is replaced by the run with the cores of the P_CORE keys, in the order the
  // unit gives them. Although the mode is a ROUND, a single run is expected.
  run_on(0, {0, 1, 2, 3});
  int r = -1;
  stdout_of([&] { r = mon.do_core_test(unit); });
  EXPECT_EQ(r, 1);
  EXPECT_TRUE(mon.flag(ftrun::PHYSICAL_CORE));
  EXPECT_EQ(mon.unit_cores[0], (std::vector<int>{2, 0}));
  // Each core ran its own P_CORE section: SR01 0x10 + its core number.
  EXPECT_EQ(runs_of(result(0)), (std::vector<CoreRun>{{{2, 2}, {0, 0}}})) << result(0);
}

TEST_F(CoreModeEdges, MoreLogicalThanActiveCoresEndsTheMonitor) {
  YAML::Node unit = load(unit_text("FT12345_U002", {{{"L_CORE0", sets_sr01(0x10), "10"},
                                                     {"L_CORE1", sets_sr01(0x11), "11"},
                                                     {"L_CORE2", sets_sr01(0x12), "12"}}},
                                   "  CORE_RUN_MODE: MULTI_CORE_ROUND\n"));
  mon.active_cores[0] = {0, 1};
  // EXPECT_EXIT runs the block in a child process and matches only its stderr, so stdout is
  // redirected there first. Three logical cores against two active ones must end with exit code 1.
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        mon.do_core_test(unit);
      },
      ::testing::ExitedWithCode(1), "physical cores are lesser than logical core defined in yaml");
}

TEST_F(CoreModeEdges, SerialSkipsCoresWithoutTheirPhysicalSection) {
  YAML::Node unit = load(unit_text("FT12345_U002", {{{"P_CORE0", sets_sr01(0x10), "10"},
                                                     {"P_CORE2", sets_sr01(0x12), "12"}}},
                                   "  CORE_RUN_MODE: SINGLE_CORE_SERI\n"));
  // Set by hand here, whereas in the multi-core test above the run sets it.
  mon.set_flag(ftrun::PHYSICAL_CORE);
  run_on(0, {0, 1, 2});
  int r = -1;
  const std::string out = stdout_of([&] { r = mon.do_core_test(unit); });
  EXPECT_EQ(r, 1);
  EXPECT_EQ(runs_of(result(0)), (std::vector<CoreRun>{{{0, 0}, {2, 2}}})) << result(0);
  EXPECT_EQ(out.find("kx0:core1"), std::string::npos) << "core 1 is not compared either";
}

class SerialRun : public CoreModes {};

TEST_F(SerialRun, AFaultFailsOnlyItsCoreAndTheReserveNodesGo) {
  YAML::Node unit = load(unit_text("FT12345_U002", {{{"L_CORE0", sets_sr01(0x10), "10"}}},
                                   "  CORE_RUN_MODE: SINGLE_CORE_SERI\n"));
  run_on(0, {0, 1, 2});
  // SR holds 8-byte registers, so SR01 lies 8 bytes into it. Flipping bit 8 turns the 0x10 of core
  // 1 into 0x110, which misses the expected 10.
  const uint64_t sr01_of_core1 = kxtest::K(1) + offsetof(user_reg_pre_t, SR) + 8;
  ASSERT_TRUE(kxsim_set_faults(("flip:card=0,space=2,addr=" + std::to_string(sr01_of_core1) + ",bit=8").c_str()));
  int r = -1;
  const std::string out = stdout_of([&] { r = mon.do_core_test(unit); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(FtStatus.load(), 0);
  const std::string res = result(0);
  // rfind with position 0 can match only at the start, so this is a starts-with test.
  EXPECT_EQ(res.rfind("Mode Seri\n", 0), 0u) << res;
  EXPECT_NE(res.find("Node0.Core0.FT12345_U002 <RESULT: OK>"), std::string::npos) << res;
  EXPECT_NE(res.find("Node0.Core1.FT12345_U002 <RESULT: NG>"), std::string::npos) << res;
  EXPECT_NE(res.find("Node0.Core2.FT12345_U002 <RESULT: OK>"), std::string::npos) << res;
  // Passing registers are reported too, so this count shows that nothing but the flipped register
  // differs.
  EXPECT_EQ(positions(res, ": BAD").size(), 1u) << res;
  // One run of each core, each with its own load and poll.
  EXPECT_EQ(positions(out, "-- start --").size(), 3u);
  EXPECT_EQ(positions(out, "Compare thread ").size(), 3u);
  // The last timing line carries no blank line before it.
  EXPECT_NE(res.find("Memory read time: "), std::string::npos);
  EXPECT_EQ(res.find("\n\n\ndralk PostProcess time"), std::string::npos) << res;
  for (int c = 0; c < 18; ++c) EXPECT_EQ(mon.reserve[0][c], nullptr);
  EXPECT_EQ(mon.unit_cores[0], (std::vector<int>{2})) << "the last core run stays the card's list";
}

TEST_F(SerialRun, ACardThatCannotBeOpenedFailsTheUnitAndStopsTheRun) {
  // Only card 0 exists from here on, so opening card 1 fails.
  kxsim_set_card_count(1);
  YAML::Node unit = load(unit_text("FT12345_U002", {{{"L_CORE0", sets_sr01(0x10), "10"}},
                                                    {{"L_CORE0", sets_sr01(0x10), "10"}}}));
  run_on(0, {0});
  run_on(1, {0});
  // Has to follow run_on, which sets the logical node to the card's own number.
  mon.logical_node[1] = 0;
  mon.set_flag(ftrun::SINGLE_CORE_SERI);
  int r = 0;
  stdout_of([&] { r = mon.do_seri_test(unit); });
  // Put back before the checks, so that later tests do not start with a single card.
  kxsim_set_card_count(8);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(FtStatus.load(), 0);
  // In the parallel run the same failure leaves both cards at N/A; here card 0 is done before card
  // 1 fails.
  EXPECT_NE(result(0).find("Node0.Core0.FT12345_U002 <RESULT: OK>"), std::string::npos) << "card 0 keeps its result";
  EXPECT_EQ(result(1), "Node1.FT12345_U002 <RESULT: N/A>\n\n");
}

struct SetpciCase {
  const char* slot;
  // The complete argument lists in call order; an empty list means the slot text must be refused.
  std::vector<std::vector<std::string>> commands;
};

std::vector<std::vector<std::string>> g_commands;
// Stands in for the real command runner: nothing is executed, and 0 reports success to the caller.
int record(const std::vector<std::string>& argv) {
  g_commands.push_back(argv);
  return 0;
}

class SerialSetpci : public CoreModes {};

TEST_F(SerialSetpci, OnlyAPciAddressReachesTheCommandAsOneArgument) {
  const SetpciCase cases[] = {
      {"0000:3b:00.0",
       {{"setpci", "-s", "0000:3b:00.0", "D3.b=C0"}, {"setpci", "-s", "0000:3b:00.0", "D3.b=80"}}},
      {"3b:00.1", {{"setpci", "-s", "3b:00.1", "D3.b=C0"}, {"setpci", "-s", "3b:00.1", "D3.b=80"}}},
      {"3b:00.0; touch x", {}},
      {"$(reboot)", {}},
      {"", {}},
  };
  mon.run_command = record;
  for (const SetpciCase& c : cases) {
    SCOPED_TRACE(c.slot);
    g_commands.clear();
    mon.slot_num[0] = c.slot;
    YAML::Node unit = load(unit_text("FT44093_U002", {{{"L_CORE0", sets_sr01(0x10), "10"}}},
                                     "  CORE_RUN_MODE: SINGLE_CORE_SERI\n"));
    run_on(0, {0});
    const std::string out = stdout_of([&] { mon.do_core_test(unit); });
    EXPECT_EQ(g_commands, c.commands);
    // The message and the commands exclude each other: a slot is either used or reported.
    EXPECT_EQ(out.find("is not a PCI address") != std::string::npos, c.commands.empty());
    // The working directory is the test's own, so a file x could only come from the slot text
    // having been run by a shell.
    EXPECT_FALSE(exists("x"));
  }
  // Other units: no command.
  g_commands.clear();
  // The slot is a valid address, so the missing commands are due to the unit's name alone.
  mon.slot_num[0] = "0000:3b:00.0";
  YAML::Node unit = load(unit_text("FT44094_U002", {{{"L_CORE0", sets_sr01(0x10), "10"}}},
                                   "  CORE_RUN_MODE: SINGLE_CORE_SERI\n"));
  run_on(0, {0});
  stdout_of([&] { mon.do_core_test(unit); });
  EXPECT_TRUE(g_commands.empty());
}

TEST(RunHelpers, PciAddressForms) {
  for (const char* good : {"0000:3b:00.0", "3b:00.7", "ABCD:FF:1f.3"}) EXPECT_TRUE(ft_is_pci_address(good)) << good;
  // The whole string must match: a trailing blank or a fifth domain digit is refused. So is
  // function 8, as functions go from 0 to 7.
  for (const char* bad : {"", "3b:00", "3b:00.8", "g0:00.0", "0000:3b:00.0 ", "3b:00.0;x", "00000:3b:00.0"})
    EXPECT_FALSE(ft_is_pci_address(bad)) << bad;
}

TEST(RunHelpers, CommandsRunWithoutAShell) {
  EXPECT_EQ(ft_run_argv({"true"}), 0);
  EXPECT_EQ(ft_run_argv({"false"}), 1);
  // A shell would expand this; as one argument it is a file name that does not exist.
  EXPECT_NE(ft_run_argv({"test", "-e", "$(echo /)"}), 0);
  // The counterpart to the check above: with an existing path the same command succeeds, so the
  // failure there comes from the unexpanded argument.
  EXPECT_EQ(ft_run_argv({"test", "-e", "/"}), 0);
  // A program that cannot be started gives -1, apart from any exit status; a shell would have
  // reported 127. An empty argument list gives -1 too.
  EXPECT_EQ(ft_run_argv({"no-such-program-here"}), -1);
  EXPECT_EQ(ft_run_argv({}), -1);
}

TEST(RunHelpers, DurationIsMillisecondsAcrossSeconds) {
  // Fields are seconds and milliseconds: (102 - 100) x 1000 + (100 - 900) = 1200. The negative
  // millisecond part must be carried, not cut off at 0. A null start gives 0.
  const my_tm a{100, 900}, b{102, 100};
  EXPECT_EQ(ft_duration_ms(&a, &b), 1200);
  EXPECT_EQ(ft_duration_ms(&b, &b), 0);
  EXPECT_EQ(ft_duration_ms(nullptr, &b), 0);
}

}  // namespace
