// The reference-simulator run of a unit: instruction logs, its poll, the
// bound, and one DMA thread per node across runs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "../device/hostile_files.h"
#include "run_fixture.h"

namespace {

using namespace runtest;

// Turns the reference run on over the set-up of RunTest, so do_test also drives the reference
// simulator; a test that wants it off clears the bit again. The static helpers let a test look at
// threads and core state from outside while core threads may still be alive.
class ReferenceRun : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    mon.set_flag(ftrun::REF_RUN);
  }
  // Linux keeps one entry in /proc/self/task per live thread of the process, so two counts that
  // agree mean no thread was gained on balance between them.
  static size_t tasks() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
  }
  // The guard is released only after the return value has been copied, so the read cannot race
  // with a thread that changes EXS under core_mutex.
  static uint64_t exs_of(Core* k) {
    std::lock_guard<CoreMutex> lock(*k->core_mutex);
    return k->exs_page->EXS;
  }
  static uint64_t pmc_of(Core* k) {
    std::lock_guard<CoreMutex> lock(*k->core_mutex);
    return k->user_area->PMC[0];
  }
};

TEST_F(ReferenceRun, LogsOnlyForCoresWithAProgram) {
  YAML::Node unit = load(unit_text("FT12345_U002", {{{"L_CORE0", sets_sr01(0x10), "10"},
                                                     {"L_CORE1", {}, ""},
                                                     {"L_CORE2", sets_sr01(0x12), "12"}}}));
  run_on(0, {0, 1, 2});
  int r = 0;
  const std::string out = stdout_of([&] { r = mon.do_test(unit); });
  EXPECT_EQ(r, 1) << out;
  EXPECT_TRUE(exists("FT12345_U002_c0_n0.log"));
  EXPECT_FALSE(exists("FT12345_U002_c1_n0.log")) << "a core without L_KXMEM_INST does not run";
  EXPECT_TRUE(exists("FT12345_U002_c2_n0.log"));
  // A log that was opened but never written would pass the exists check above; its size shows that
  // instructions were traced.
  EXPECT_GT(std::filesystem::file_size(dir_ + "/FT12345_U002_c0_n0.log"), 0u) << "the trace of its instructions";
  // The core without a program was stopped from the first poll on: never polled.
  EXPECT_EQ(out.find("RefZRSIM: Polling Node0.CORE[1]"), std::string::npos);
  EXPECT_NE(out.find("RefZRSIM: Node0.CORE[0] stopped."), std::string::npos);
  EXPECT_NE(out.find("RefZRSIM: Node0.P_DMA finished"), std::string::npos);
  EXPECT_NE(out.find("RefZRSIM: Node0.DMA finished"), std::string::npos);
  EXPECT_EQ(out.find("RefZRSIM: TIMEOUT"), std::string::npos);
  for (int c : {0, 1, 2}) EXPECT_EQ(ref_[0]->cores[c]->trace_log, nullptr) << "log of core " << c << " closed";
}

TEST_F(ReferenceRun, NoLogsWithoutTheReferenceRun) {
  // Clears this one bit and leaves the other flags that the set-up made.
  mon.flags.fetch_and(~ftrun::REF_RUN);
  YAML::Node unit = load(unit_text("FT12345_U002", {{{"L_CORE0", sets_sr01(0x10), "10"}}}));
  run_on(0, {0});
  const std::string out = stdout_of([&] { mon.do_test(unit); });
  EXPECT_FALSE(exists("FT12345_U002_c0_n0.log"));
  EXPECT_EQ(out.find("RefZRSIM"), std::string::npos);
  // A default-constructed std::thread is not joinable, so this shows that no DMA thread was
  // started for the node.
  EXPECT_FALSE(ref_[0]->dma_thread.joinable());
}

TEST_F(ReferenceRun, TwoRunsOnOneNodeShareOneDmaThread) {
  YAML::Node unit = load(unit_text("FT12345_U002", {{{"L_CORE0", sets_sr01(0x10), "10"}}}));
  run_on(0, {0});
  std::string out = stdout_of([&] { EXPECT_EQ(mon.exec_ref_zrsim(unit), 1); });
  // Must be fatal: two threads that were never started share the default id, and the comparison of
  // ids below would then pass for nothing.
  ASSERT_TRUE(ref_[0]->dma_thread.joinable());
  const auto first = ref_[0]->dma_thread.get_id();
  // Counted while the DMA thread of the first run is alive, so an equal count later also means
  // that the second run left no core thread behind.
  const size_t threads = tasks();
  out += stdout_of([&] { EXPECT_EQ(mon.exec_ref_zrsim(unit), 1); });
  EXPECT_EQ(ref_[0]->dma_thread.get_id(), first);
  EXPECT_EQ(tasks(), threads) << "no thread added by the second run";
  // The text of both runs is joined in out, so a single start line covers the two together.
  EXPECT_EQ(positions(out, "refZRSIM: DMA Engine started.").size(), 1u);
  EXPECT_EQ(positions(out, "RefZRSIM: Node0.CORE[0] stopped.").size(), 2u) << "both runs ran the core";
  EXPECT_EQ(ref_[0]->cores[0]->user_area->SR[1], 0x10u);
}

TEST_F(ReferenceRun, CoresRunningAtTheBoundAreStoppedBeforeTheLogsClose) {
  // A bound of 1 s polled each 20000 us gives 1000000 / 20000 = 50 polls, the number of polling
  // lines expected below.
  mon.wait = 1;
  mon.interval_time = 20000;
  YAML::Node unit = load(unit_text("FT12345_U002", {{{"L_CORE0", spins(BASE), "10"}}}));
  run_on(0, {0});
  const std::string out = stdout_of([&] { mon.exec_ref_zrsim(unit); });
  EXPECT_EQ(positions(out, "RefZRSIM: TIMEOUT !!").size(), 1u);
  EXPECT_NE(out.find("RefZRSIM: Node0.CORE[0] stopped at the time-out."), std::string::npos);
  EXPECT_EQ(positions(out, "RefZRSIM: Polling Node0.CORE[0].EXS").size(), 50u);
  Core* k = ref_[0]->cores[0];
  // Bit 0 set with bit 1 clear is the stopped state; with both set (3) the poll still waits, as
  // the "pending" case below shows.
  EXPECT_EQ(exs_of(k) & 3, 1u);
  EXPECT_EQ(k->trace_log, nullptr);
  // The program spins, so a live core would move this counter during the 20 ms pause; equal
  // readings before and after prove that it was halted.
  const uint64_t pmc = pmc_of(k);
  EXPECT_GT(pmc, 1000u) << "the core ran";
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(pmc_of(k), pmc) << "and runs no more";
}

TEST_F(ReferenceRun, AGivenInitExsIsTheStartValue) {
  YAML::Node unit = load(unit_text("FT12345_U002", {{{"L_CORE0", sets_sr01(0x10), "10", "EXS: '1', "}}}));
  run_on(0, {0});
  // Its EXPD marks come from the card run's loaders; here only INIT is set up.
  stdout_of([&] { mon.init_core_resources(0, "L_NODE0"); });
  // Bit 1 in the control node's EXS is the mark. It is fatal here because without the mark the run
  // would have no given value to keep, and the checks below would test something else.
  ASSERT_NE(cnt_[0]->cores[0]->exs_page->EXS & 2, 0u) << "the control node marks EXS as given";
  const std::string out = stdout_of([&] { mon.exec_ref_zrsim(unit); });
  Core* k = ref_[0]->cores[0];
  EXPECT_EQ(exs_of(k), 1u) << "stopped as given, never started";
  EXPECT_EQ(pmc_of(k), 0u);
  EXPECT_NE(out.find("RefZRSIM: Node0.CORE[0] stopped."), std::string::npos);
  EXPECT_TRUE(exists("FT12345_U002_c0_n0.log")) << "a core with a program has its log";
}

TEST_F(ReferenceRun, NoPollWhenTheBoundIsBelowOneInterval) {
  // A bound of 0 leaves room for no interval, so no poll is made; the log must be closed on this
  // path as well.
  mon.wait = 0;
  YAML::Node unit = load(unit_text("FT12345_U002", {{{"L_CORE0", sets_sr01(0x10), "10"}}}));
  run_on(0, {0});
  const std::string out = stdout_of([&] { mon.exec_ref_zrsim(unit); });
  EXPECT_EQ(out.find("RefZRSIM: Polling"), std::string::npos);
  EXPECT_EQ(ref_[0]->cores[0]->trace_log, nullptr);
}

// One poll, on a node without threads: core stop states and descriptor states.
struct PollCase {
  // Also becomes the test's name suffix, so it may hold only letters, digits and underscores.
  const char* what;
  uint64_t exs;
  int desc;          // -1 none; privileged ring when channel < 0
  int channel;
  uint64_t state;    // first word of the descriptor
  bool marked;       // the control node marks the descriptor as given
  // Result of is_stopped_zrsim: 1 when cores and descriptors are finished, 0 when something is
  // still awaited.
  int expect;
  const char* line;  // expected in the output
};

// Built on RunTest directly, so no run takes place: each case writes the registers by hand and
// asks for a single poll.
class ReferencePoll : public RunTest, public ::testing::WithParamInterface<PollCase> {};

TEST_P(ReferencePoll, StopsAndDescriptors) {
  const PollCase& p = GetParam();
  mon.unit_cores[0] = {3};
  // Both memories of earlier polls are cleared, so that the poll has to judge the core and the
  // descriptors afresh.
  mon.ref_stopped[0][3] = 0;
  mon.ref_dma_done[0] = 0;
  ref_[0]->cores[3]->exs_page->EXS = p.exs;
  if (p.desc >= 0) {
    system_common_reg_nonpre_t& d = *ref_[0]->node_reg_area;
    system_common_reg_nonpre_t& m = *cnt_[0]->node_reg_area;
    // The same slot is taken from two nodes: dd in the reference node carries the state, md in the
    // control node carries the mark that makes the poll wait for it.
    dma_descriptor_t& dd = p.channel < 0 ? d.DMADESP[p.desc] : d.DMADES[p.channel][p.desc];
    dma_descriptor_t& md = p.channel < 0 ? m.DMADESP[p.desc] : m.DMADES[p.channel][p.desc];
    dd.word[0] = p.state;
    if (p.marked) md.word[2] = 1;
  }
  int r = -1;
  const std::string out = stdout_of([&] { r = mon.is_stopped_zrsim(); });
  EXPECT_EQ(r, p.expect) << out;
  EXPECT_NE(out.find(p.line), std::string::npos) << out;
  // Follows the descriptors alone: in the "running" case the poll returns 0 for the core, yet DMA
  // counts as done.
  EXPECT_EQ(mon.ref_dma_done[0], out.find("not finished") == std::string::npos ? 1 : 0);
}

// Bit 31 of EXS counts as stopped even with bit 0 clear. State 0x18 is printed as 8, so the higher
// bit is masked off before the state is judged. With only core 3 in the unit, channel 7 is waited
// for and channel 2 is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReferencePoll,
    ::testing::Values(
        PollCase{"stopped", 0x1, -1, -1, 0, false, 1, "RefZRSIM: Node0.CORE[3] stopped."},
        PollCase{"limit", 0x80000000, -1, -1, 0, false, 1, "RefZRSIM: Node0.CORE[3] stopped."},
        PollCase{"running", 0xE2, -1, -1, 0, false, 0, "RefZRSIM: Polling Node0.CORE[3].EXS = 00000000000000e2..."},
        PollCase{"pending", 0x3, -1, -1, 0, false, 0, "RefZRSIM: Node0.DMA finished"},
        PollCase{"priv_busy", 0x1, 5, -1, 0x8, true, 0, "Priv dmades[5][8] not finished.  0000000000000008"},
        PollCase{"priv_done", 0x1, 5, -1, 0xE, true, 1, "RefZRSIM: Node0.DMA finished"},
        PollCase{"priv_not_given", 0x1, 5, -1, 0x8, false, 1, "RefZRSIM: Node0.DMA finished"},
        PollCase{"user_busy", 0x1, 9, 7, 0x18, true, 0, "RefZRSIM: dmades[7][9] not finished.  0000000000000008"},
        PollCase{"other_core_channel", 0x1, 9, 2, 0x8, true, 1, "RefZRSIM: Node0.DMA finished"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ReferencePoll, AnEmptyUnitIsStopped) {
  mon.unit_cores.clear();
  EXPECT_EQ(mon.is_stopped_zrsim(), 1);
}

}  // namespace

namespace {

using hostile::Kind;

// Takes the set-up of ReferenceRun, so the log would be opened, and adds the kind of planted file
// as the parameter.
class PlantedLog : public ReferenceRun, public ::testing::WithParamInterface<Kind> {};

// An instruction log name with something planted at it: a line naming it, the
// planted file untouched, and the unit still runs and compares.
TEST_P(PlantedLog, IsRefusedWithItsLineAndTheUnitRuns) {
  const Kind k = GetParam();
  if (!hostile::Plant::possible(k)) GTEST_SKIP() << "needs root";
  YAML::Node unit = load(unit_text("FT12345_U002", {{{"L_CORE0", sets_sr01(0x10), "10"}}}));
  run_on(0, {0});
  hostile::Plant plant(k, "FT12345_U002_c0_n0.log");
  ASSERT_TRUE(plant.ok());
  int r = 0;
  // Opening a FIFO for writing blocks until a reader comes; if that happened, SIGALRM would end
  // the process after 20 s rather than let the test hang. The call with 0 afterwards cancels it.
  alarm(20);
  const std::string out = stdout_of([&] { r = mon.do_test(unit); });
  alarm(0);
  EXPECT_EQ(r, 1) << out;
  EXPECT_NE(out.find(std::string("RefZRSIM: [Error] cannot open the instruction log FT12345_U002_c0_n0.log: "
                                 "FT12345_U002_c0_n0.log ") +
                     hostile::kind_reason(k) + ".\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(plant.damage(), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlantedLog,
                         ::testing::Values(Kind::Symlink, Kind::HardLink, Kind::Fifo, Kind::OtherOwner),
                         [](const ::testing::TestParamInfo<Kind>& i) { return hostile::kind_name(i.param); });

}  // namespace
