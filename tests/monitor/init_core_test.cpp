// Per-core initialisation threads: section choice, start state, EXPD then
// INIT, and the in-line fallback when a thread cannot be made.
#include <atomic>

#include "load_fixture.h"

namespace {

// Each test puts a small YAML unit into parse slot 0, runs init_core_resources for cores 0 and 4,
// and reads the registers back, chiefly from the Imp node. The core numbers and flags that choose
// a section must be set before the run, since the choice is made during it. The last test swaps
// the thread-creating function so that one core has to be initialised on the calling thread.
class InitCoreTest : public LoadTest {
 protected:
  void load_unit(const std::string& scenario) {
    // The text is pasted below L_NODE0, so callers indent their core sections by six blanks;
    // another depth would change the tree.
    mon.ft_yaml[0] = YAML::Load("- FT_NAME: U1\n  SCENARIO:\n    L_NODE0:\n" + scenario);
    mon.parse_slot = 0;
    mon.unit_index = 0;
  }
  void run_all() {
    quiet([&] { mon.init_core_resources(CARD, "L_NODE0"); });
  }
};

// PSW is 5 in EXPD and 6 in INIT, so reading 6 shows that INIT ran last. Core 0 has a program and
// no EXS, so it gets 0xE2; core 4 has no program and keeps its own 0x42.
TEST_F(InitCoreTest, StartStateFollowsTheProgramAndTheUnitsExs) {
  ref_->logical_core[0] = 0;
  ref_->logical_core[4] = 1;
  load_unit(
      "      L_CORE0:\n        L_KXMEM_INST: ['1']\n"
      "        CORE_SVR:\n          EXPD: {PSW: '5', SR01: '7'}\n          INIT: {PSW: '6'}\n"
      "      L_CORE1:\n        CORE_SVR:\n          INIT: {EXS: '0000_0000_0000_0042'}\n");
  run_all();
  Core* k0 = imp_->cores[0];
  Core* k4 = imp_->cores[4];
  EXPECT_EQ(k0->still, 0);
  EXPECT_EQ(k0->exs_page->EXS, 0xE2u);
  EXPECT_EQ(k0->user_area->PSW, 6u);
  EXPECT_EQ(cnt_->cores[0]->user_area->PSW, 3u);
  EXPECT_EQ(cnt_->cores[0]->user_area->SR[1], 1u);
  EXPECT_EQ(k0->system_area->ATBD[0], 3u);  // the default ATB
  EXPECT_EQ(k4->still, 1);
  EXPECT_EQ(k4->exs_page->EXS, 0x42u);
}

// The unit's EXS of 3 replaces the start value 0xE2, yet still stays 0 because the core has a
// program.
TEST_F(InitCoreTest, ProgramWithExsGivenKeepsIt) {
  ref_->logical_core[4] = 1;  // a section the unit does not have
  load_unit("      L_CORE0:\n        L_KXMEM_INST: ['1']\n        CORE_SVR:\n          INIT: {EXS: '3'}\n");
  run_all();
  EXPECT_EQ(imp_->cores[0]->exs_page->EXS, 3u);
  EXPECT_EQ(imp_->cores[0]->still, 0);
  // A core without a section: stopped, still, the default ATB only.
  EXPECT_EQ(imp_->cores[4]->exs_page->EXS, 1u);
  EXPECT_EQ(imp_->cores[4]->still, 1);
}

TEST_F(InitCoreTest, StartStateE6OnFlag14) {
  mon.set_flag(ftflag::EXS_START_E6);
  load_unit("      L_CORE0:\n        L_KXMEM_INST: ['1']\n");
  run_all();
  EXPECT_EQ(imp_->cores[0]->exs_page->EXS, 0xE6u);
}

// Core 4 is logical core 0 here, but its value 9 must come from P_CORE4; the two sections differ
// so that a mix-up shows.
TEST_F(InitCoreTest, PhysicalCoreSectionsAreReadByTheCoresOwnNumber) {
  mon.set_flag(ftflag::PHYSICAL_CORE);
  ref_->logical_core[4] = 0;
  load_unit("      P_CORE4:\n        CORE_SVR:\n          INIT: {SR02: '9'}\n"
            "      P_CORE0:\n        CORE_SVR:\n          INIT: {SR02: '1'}\n");
  run_all();
  EXPECT_EQ(imp_->cores[4]->user_area->SR[2], 9u);
  EXPECT_EQ(imp_->cores[0]->user_area->SR[2], 1u);
}

std::atomic<int> g_creates{0};
// The counter is read before it grows: call one sees 0 and passes, call two sees 1 and is refused.
// It must be reset to 0 before each use.
int refuse_second(pthread_t* t, const pthread_attr_t* a, void* (*f)(void*), void* arg) {
  if (g_creates++ == 1) return EAGAIN;
  return pthread_create(t, a, f, arg);
}

TEST_F(InitCoreTest, ACoreWhoseThreadCannotBeMadeIsDoneInLine) {
  load_unit("      L_CORE0:\n        CORE_SVR:\n          INIT: {SR03: '4'}\n");
  ref_->logical_core[4] = 1;
  mon.create_thread = refuse_second;
  g_creates = 0;
  int inline_runs = -1;
  // The serial run's form: each thread made is announced.
  const std::string out = stdout_of([&] { inline_runs = mon.init_core_resources(CARD, "L_NODE0", true); });
  // The return value counts the cores done without a thread: core 0 got one, core 4 did not.
  EXPECT_EQ(inline_runs, 1);
  EXPECT_NE(out.find("DRK: successfully created Core Init thread[0]\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Core Init thread[4]"), std::string::npos) << out;
  EXPECT_NE(out.find("DRK: [Error] failed to create core Init thread.\n"), std::string::npos) << out;
  EXPECT_EQ(imp_->cores[0]->user_area->SR[3], 4u);
  EXPECT_EQ(imp_->cores[4]->exs_page->EXS, 1u);  // initialised all the same
  EXPECT_EQ(imp_->cores[4]->system_area->ATBD[0], 3u);
}

}  // namespace
