// The parallel run of a unit on simulated cards: the result file, the
// time-out, injected faults and a card that cannot be opened.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <thread>

#include "run_fixture.h"

namespace {

using namespace runtest;

// These tests call do_test directly, so no run mode picks the cores: run_on alone decides. The
// fixture's bound of 2 s at 1 ms per pass holds unless a test changes it.
class ParallelRun : public RunTest {};

TEST_F(ParallelRun, TwoCoresWriteTheirBlocksInCoreOrderAndTheTimings) {
  YAML::Node unit = load(unit_text("FT12345_U002", {{{"L_CORE0", sets_sr01(0x10), "10"},
                                                     {"L_CORE1", sets_sr01(0x11), "11"}}}));
  run_on(0, {0, 1});
  // The unit runner's header lines come first; the run appends to them.
  std::fputs("Mode ASIC: 2026/01/01_00:00:00\n<TEST_NAME> FT12345_U002 \n", ref_[0]->node_log);
  // Starts at the opposite of the expected value, so a call that never assigns r fails.
  int r = 0;
  const std::string out = stdout_of([&] { r = mon.do_test(unit); });
  EXPECT_EQ(r, 1) << out;
  EXPECT_EQ(result(0).rfind("Mode ASIC: 2026/01/01_00:00:00\n<TEST_NAME> FT12345_U002 \n", 0), 0u);
  EXPECT_EQ(FtStatus.load(), 1);
  const std::string res = result(0);
  // Both offsets are kept: their order is compared, and the second is where the search for the
  // timing lines begins.
  const size_t c0 = res.find("Node0.Core0.FT12345_U002 <RESULT: OK>\n\n");
  const size_t c1 = res.find("Node0.Core1.FT12345_U002 <RESULT: OK>\n\n");
  ASSERT_NE(c0, std::string::npos) << res;
  ASSERT_NE(c1, std::string::npos) << res;
  EXPECT_LT(c0, c1) << "blocks in core order";
  // The timing lines follow the core blocks, in this order.
  const char* lines[] = {"Parsing time: ", "dralk Preparation time: ", "Memory write time: ", "SVR write time: ",
                         "Excecution time: ", "SVR read time: ", "Memory read time: ", "\n\ndralk PostProcess time: ",
                         "Memory Usage= "};
  // Each search starts where the previous line was found, so a line that is present but out of
  // order fails as well.
  size_t at = c1;
  for (const char* l : lines) {
    const size_t p = res.find(l, at);
    ASSERT_NE(p, std::string::npos) << l << "\n" << res;
    at = p;
  }
  EXPECT_EQ(out.find("DRK: TIMEOUT !!"), std::string::npos);
  EXPECT_EQ(positions(out, "Compare thread 0 joined.").size(), 1u);
  EXPECT_EQ(positions(out, "Compare thread 1 joined.").size(), 1u);
  // The card's state came back into the Imp node.
  EXPECT_EQ(imp_[0]->cores[0]->user_area->SR[1], 0x10u);
  EXPECT_EQ(imp_[0]->cores[1]->user_area->SR[1], 0x11u);
}

// SR01 of a core in register space 2 of a card.
uint64_t sr01(int core) { return kxtest::K(core) + offsetof(user_reg_pre_t, SR) + 8; }

TEST_F(ParallelRun, AnInjectedFaultFailsExactlyTheFaultedRegister) {
  YAML::Node unit = load(unit_text("FT12345_U002", {{{"L_CORE0", sets_sr01(0x10), "10"},
                                                     {"L_CORE1", sets_sr01(0x11), "11"}}}));
  run_on(0, {0, 1});
  // Bit 8 is 0x100, so the 0x11 of core 1 reads as 0x111 while core 0 keeps its 0x10.
  ASSERT_TRUE(kxsim_set_faults(("flip:card=0,space=2,addr=" + std::to_string(sr01(1)) + ",bit=8").c_str()));
  int r = 1;
  const std::string out = stdout_of([&] { r = mon.do_test(unit); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(FtStatus.load(), 0);
  const std::string res = result(0);
  EXPECT_NE(res.find("Node0.Core0.FT12345_U002 <RESULT: OK>"), std::string::npos) << res;
  EXPECT_NE(res.find("Node0.Core1.FT12345_U002 <RESULT: NG>"), std::string::npos) << res;
  // One bad line: SR01 of core 1, with the flipped bit in its actual value.
  ASSERT_EQ(positions(res, ": BAD").size(), 1u) << res;
  const size_t bad = res.find("REG NAME      : SR[01]                   : BAD");
  ASSERT_NE(bad, std::string::npos) << res;
  // Blocks are in core order and core 1 is the last, so a bad line after this heading belongs to
  // core 1. A missing heading gives npos and fails the check.
  EXPECT_GT(bad, res.find("--- Node0.Core1 SVR results shown below. ---"));
  EXPECT_NE(res.find("ACTUAL      : 0000 0000 0000 0111", bad), std::string::npos) << res;
}

TEST_F(ParallelRun, AProgramThatNeverStopsTimesOutAndIsStopped) {
  mon.wait = 1;
  // wait counts seconds and interval_time microseconds: 1 s / 20000 us gives the 50 passes counted
  // below.
  mon.interval_time = 20000;
  YAML::Node unit = load(unit_text("FT12345_U002", {{{"L_CORE0", spins(BASE), "10"}}}));
  run_on(0, {0});
  int r = 1;
  const std::string out = stdout_of([&] { r = mon.do_test(unit); });
  EXPECT_EQ(r, 0) << "SR01 was never written";
  EXPECT_EQ(positions(out, "DRK: TIMEOUT !!\n").size(), 1u);
  EXPECT_EQ(positions(out, "th EXS/DMA check ...").size(), 50u) << "1 s in passes of 20 ms";
  EXPECT_NE(out.find("\"            EXS\"(00000000) [00000000000000e1], flag=2"), std::string::npos)
      << "the stop written to the core's EXS";
  // The card's core ran, and stands stopped now.
  Node* card = kxsim_find_node(0);
  // An ASSERT, because the pointer is dereferenced next.
  ASSERT_NE(card, nullptr);
  Core* k = card->cores[0];
  uint64_t exs, pmc;
  {
    // The core's own thread changes these fields, so both are read under its mutex. The scope ends
    // before the sleep below; with the lock still held, a running core could not advance and the
    // last check would prove nothing.
    std::lock_guard<CoreMutex> lock(*k->core_mutex);
    exs = k->exs_page->EXS;
    pmc = k->user_area->PMC[0];
  }
  // The low two bits of EXS equal to 1 mean stopped. The instruction count above 1000 shows that
  // the core really ran before that.
  EXPECT_EQ(exs & 3, 1u);
  EXPECT_GT(pmc, 1000u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::lock_guard<CoreMutex> lock(*k->core_mutex);
  EXPECT_EQ(k->user_area->PMC[0], pmc) << "no instruction after the stop";
}

TEST_F(ParallelRun, NoPollPassWhenTheBoundIsBelowOneInterval) {
  // 0 s allow zero passes, so the time-out is reported even though this program needs only two
  // instructions. The return value is left unchecked.
  mon.wait = 0;
  YAML::Node unit = load(unit_text("FT12345_U002", {{{"L_CORE0", sets_sr01(0x10), "10"}}}));
  run_on(0, {0});
  const std::string out = stdout_of([&] { mon.do_test(unit); });
  EXPECT_EQ(out.find("th EXS/DMA check"), std::string::npos);
  EXPECT_NE(out.find("DRK: TIMEOUT !!"), std::string::npos);
}

TEST_F(ParallelRun, ACardThatCannotBeOpenedFailsTheUnit) {
  kxsim_set_card_count(1);
  // Node 0 has an empty section, so the unit's only core sits on card 1, the one that cannot be
  // opened.
  YAML::Node unit = load(unit_text("FT12345_U002", {{}, {{"L_CORE0", sets_sr01(0x10), "10"}}}));
  run_on(1, {0});
  // What was loaded would pass the compare: it must not be taken for a result.
  int r = 1;
  const std::string out = stdout_of([&] { r = mon.do_test(unit); });
  kxsim_set_card_count(8);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(FtStatus.load(), 0);
  // The failure must reach the unit's stored result too, not just the return value.
  EXPECT_EQ(mon.unit_result, 0);
  EXPECT_NE(out.find("DRK: [Error] cannot open device file /dev/kxslot1."), std::string::npos);
  EXPECT_EQ(result(1), "Node1.FT12345_U002 <RESULT: N/A>\n\n");
  EXPECT_EQ(out.find("<RESULT: OK>"), std::string::npos);
}

TEST_F(ParallelRun, OnlyU001UnitsCheckTheSignatureOfEveryCard) {
  for (const char* name : {"FT12345_U001", "FT12345_U002"}) {
    SCOPED_TRACE(name);
    YAML::Node unit = load(unit_text(name, {{{"L_CORE0", sets_sr01(0x10), "10"}},
                                            {{"L_CORE0", sets_sr01(0x20), "20"}}}));
    // No core list differs between the two names, so the signature message can depend only on the
    // name.
    run_on(0, {0});
    run_on(1, {0});
    const std::string out = stdout_of([&] { mon.do_test(unit); });
    // No signature file here: the check says so, once per card.
    const bool first_unit = std::string(name).find("_U001") != std::string::npos;
    // Two cards give two messages for _U001. The fresh working directory guarantees that the file
    // is absent.
    EXPECT_EQ(positions(out, "DRK: cannot open eif_sig.dat").size(), first_unit ? 2u : 0u);
  }
}

TEST_F(ParallelRun, NoCardRunsWhenALaterCardCannotBeOpened) {
  kxsim_set_card_count(1);
  YAML::Node unit = load(unit_text("FT12345_U002", {{{"L_CORE0", sets_sr01(0x10), "10"}},
                                                    {{"L_CORE0", sets_sr01(0x10), "10"}}}));
  run_on(0, {0});
  run_on(1, {0});
  int r = 1;
  const std::string out = stdout_of([&] { r = mon.do_test(unit); });
  kxsim_set_card_count(8);
  EXPECT_EQ(r, 0);
  // Every card is opened before any is started, so a failure at card 1 is found while card 0 is
  // still idle.
  EXPECT_EQ(out.find("-- start --"), std::string::npos) << "nothing started";
  EXPECT_NE(out.find("DRK: kx0 successfully closed"), std::string::npos) << "card 0, set up already, closed again";
  // The handle has to be cleared along with the close, or a later run would find a stale one.
  EXPECT_EQ(gFD[0], nullptr);
  EXPECT_EQ(result(0), "Node0.FT12345_U002 <RESULT: N/A>\n\n");
  EXPECT_EQ(result(1), "Node1.FT12345_U002 <RESULT: N/A>\n\n");
}

TEST_F(ParallelRun, ACoreWithoutThreadsIsDoneInLineAndNeverJoined) {
  YAML::Node unit = load(unit_text("FT12345_U002", {{{"L_CORE0", sets_sr01(0x10), "10"},
                                                     {"L_CORE1", sets_sr01(0x11), "11"}}}));
  run_on(0, {0, 1});
  // Thread creation fails for the second core of each group.
  static int calls;
  // The counter is static because the lambda captures nothing and can so serve as a plain
  // function. It therefore outlives the test, and a repeated run in the same process needs the
  // reset.
  calls = 0;
  auto second_fails = [](pthread_t* t, const pthread_attr_t* a, void* (*f)(void*), void* arg) {
    // Both hooks share the counter: calls 1 and 2 start the run threads, 3 and 4 the compare
    // threads, so 2 and 4 fail. A group of odd size would shift this. As with pthread_create, the
    // error is the return value, not errno.
    return ++calls % 2 == 0 ? EAGAIN : pthread_create(t, a, f, arg);
  };
  mon.create_thread = second_fails;
  mon.create_compare_thread = second_fails;
  int r = 0;
  const std::string out = stdout_of([&] { r = mon.do_test(unit); });
  EXPECT_EQ(r, 1) << out;
  EXPECT_NE(out.find("DRK: [Error] failed to create thread."), std::string::npos);
  EXPECT_NE(out.find("Compare thread 0 joined."), std::string::npos);
  // Without a created thread there is no valid id to join; the core's work is done by the caller
  // instead.
  EXPECT_EQ(out.find("Compare thread 1 joined."), std::string::npos);
  const std::string res = result(0);
  EXPECT_LT(res.find("Node0.Core0.FT12345_U002 <RESULT: OK>"), res.find("Node0.Core1.FT12345_U002 <RESULT: OK>"));
  // Needed besides the order check: if core 1's line were missing, find would return npos, which
  // is greater than any position, and that check would still pass.
  EXPECT_NE(res.find("Node0.Core1.FT12345_U002 <RESULT: OK>"), std::string::npos) << res;
}

TEST_F(ParallelRun, TwoCardsPollUntilBothHaveStopped) {
  YAML::Node unit = load(unit_text("FT12345_U002", {{{"L_CORE0", sets_sr01(0x10), "10"}},
                                                    {{"L_CORE0", sets_sr01(0x20), "20"}}}));
  run_on(0, {0});
  run_on(1, {0});
  // Card 0, the lower one, stays busy longest: its core reads running for a while.
  ASSERT_TRUE(kxsim_set_faults("hang:card=0,core=0"));
  // Released 100 ms after card 0's program has run to its end.
  std::thread release([] {
    // At most 20000 waits of 1 ms, so the join below returns even if the program never finishes;
    // the fault is then cleared all the same.
    for (int i = 0; i < 20000; ++i) {
      Node* n = kxsim_find_node(0);
      // This thread starts before do_test, so the card's node may not exist yet.
      if (n) {
        Core* k = n->cores[0];
        std::lock_guard<CoreMutex> lock(*k->core_mutex);
        // The program is two instructions, so a count of 2 with EXS showing stopped means it has
        // ended, while the monitor still reads it as running.
        if (k->user_area->PMC[0] == 2 && (k->exs_page->EXS & 3) == 1) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kxsim_clear_faults();
  });
  int r = 0;
  const std::string out = stdout_of([&] { r = mon.do_test(unit); });
  // Joined before the checks, since destroying a thread that is still joinable ends the process.
  release.join();
  EXPECT_EQ(r, 1) << out;
  EXPECT_EQ(out.find("DRK: TIMEOUT !!"), std::string::npos);
  // 100 ms at 1 ms per pass is nominally about 100 passes; 20 leaves room for slow scheduling.
  // Stopping as soon as card 1 was done would give far fewer.
  EXPECT_GE(positions(out, "th EXS/DMA check ...").size(), 20u) << "passes went on while card 0 ran";
  EXPECT_NE(result(0).find("Node0.Core0.FT12345_U002 <RESULT: OK>"), std::string::npos);
  EXPECT_NE(result(1).find("Node1.Core0.FT12345_U002 <RESULT: OK>"), std::string::npos);
}

}  // namespace
