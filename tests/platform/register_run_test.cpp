// Register runs on a simulated card: a run keeps the lock of the words it
// touched for its next word, so whatever else the thread does inside the run
// (an atomic, EXS, the privileged engine's control, giving the card memory
// back) must neither wait for that kept lock nor see less than a single
// access sees; and the lock is free again when the run ends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "kx_card_test_util.h"
#include "zr_node.h"

namespace {
using namespace kxtest;

constexpr uint64_t SR5 = 0x1400 + 5 * 8;     // a scalar register of core 0, space 2
constexpr uint64_t DMAATB0 = 0x2040000;       // a node word of space 2
constexpr uint64_t DESCRIPTOR0 = 0x208000;    // privileged descriptor 0, word 0, space 4
constexpr uint64_t DMACTLP = 0x20A000;
constexpr uint64_t RING3_DESC5 = 0x210000 + 3 * 0x1000 + 5 * 32;  // channel 3, descriptor 5, word 0

class RegisterRun : public ::testing::Test {
 protected:
  void SetUp() override {
    kxsim_clear_faults();
    win = open_card(0);
    ASSERT_NE(win.handle, nullptr);
  }
  void TearDown() override {
    close_card(win);
    kxsim_clear_faults();
    kxsim_reset();
  }
  // A step that deadlocks fails the test instead of hanging it.
  static void within_seconds(int seconds, const std::function<void()>& step) {
    auto done = std::async(std::launch::async, step);
    if (done.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready) return done.get();
    ADD_FAILURE() << "the step did not end: a lock kept by the run waited for";
    std::fflush(stdout);
    std::_Exit(1);
  }
  Windows win;
};

struct Step {
  const char* what;
  const char* faults;  // null: none
  std::function<void(Windows&)> run;
};

TEST_F(RegisterRun, WhatTheThreadDoesInsideARunEndsAndSeesWhatASingleAccessSees) {
  const Step steps[] = {
      {"an atomic on the kept core's word", nullptr,
       [](Windows& w) {
         KxwRegisterRun run;
         kxw_store_register(w.bar2, K(0) + SR5, 7);
         EXPECT_EQ(kxw_atomic(w.bar2, K(0) + SR5, KXW_ADD, 1), 7u);
         EXPECT_EQ(kxw_load_register(w.bar2, K(0) + SR5), 8u);
       }},
      {"EXS read while the core's word is kept", nullptr,
       [](Windows& w) {
         KxwRegisterRun run;
         kxw_store_register(w.bar2, K(0) + SR5, 1);
         EXPECT_EQ(kxw_load_register(w.bar3, C(0)) & 3, 1u) << "a core that never ran reads stopped";
         EXPECT_EQ(kxw_load_register(w.bar2, K(0) + SR5), 1u);
       }},
      {"the privileged engine's stop value while a node word is kept", nullptr,
       [](Windows& w) {
         KxwRegisterRun run;
         kxw_store_register(w.bar3, DESCRIPTOR0 + 8, 0);
         kxw_store_register(w.bar3, DMACTLP, 2);
         EXPECT_EQ(kxw_load_register(w.bar3, DMACTLP), 2u);
       }},
      {"the card memory given back while a node word is kept", nullptr,
       [](Windows& w) {
         KxwRegisterRun run;
         kxw_store_register(w.bar2, DMAATB0, 5);
         kxw_memory_done(w.bar01);
         EXPECT_EQ(kxw_load_register(w.bar2, DMAATB0), 5u);
       }},
      {"the initialisation word of an uninitialised card", "uninit:card=0",
       [](Windows& w) {
         KxwRegisterRun run;
         kxw_store_register(w.bar2, DMAATB0, 5);  // the node's stretch kept
         EXPECT_EQ(kxw_load_register(w.bar2, kxsim::INIT_WORD_OFFSET), 0u);
       }},
      {"a descriptor that reads pending", "pending:card=0,desc=0",
       [](Windows& w) {
         KxwRegisterRun run;
         kxw_store_register(w.bar3, DESCRIPTOR0, 0xE);
         EXPECT_EQ(kxw_load_register(w.bar3, DESCRIPTOR0) & 0xF, 1u);
       }},
      {"a user-ring descriptor that reads pending, its ring stored first", "pending:card=0,channel=3,desc=5",
       [](Windows& w) {
         KxwRegisterRun run;
         kxw_store_register(w.bar3, RING3_DESC5 - 32, 0xE);  // the rings' stretch kept
         kxw_store_register(w.bar3, RING3_DESC5, 0xE);
         EXPECT_EQ(kxw_load_register(w.bar3, RING3_DESC5) & 0xF, 1u);
         EXPECT_EQ(kxw_load_register(w.bar3, RING3_DESC5 - 32) & 0xF, 0xEu);
       }},
      {"a core that never reads stopped", "hang:card=0,core=0",
       [](Windows& w) {
         KxwRegisterRun run;
         kxw_store_register(w.bar2, K(0) + SR5, 1);
         EXPECT_NE(kxw_load_register(w.bar3, C(0)) & 3, 1u);
       }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.faults) {
      ASSERT_TRUE(kxsim_set_faults(s.faults));
    } else {
      kxsim_clear_faults();
    }
    within_seconds(20, [&] { s.run(win); });
  }
}

// The words a run moved are where a single access puts and finds them, and
// once the outermost run ends another thread takes the lock at once.
TEST_F(RegisterRun, NestedRunsKeepTheLockUntilTheOutermostEnds) {
  within_seconds(20, [&] {
    std::optional<KxwRegisterRun> outer;
    outer.emplace();
    {
      KxwRegisterRun inner;
      for (uint64_t i = 0; i < 64; ++i) kxw_store_register(win.bar2, K(0) + 0x1400 + i * 8, 0x100 + i);
    }
    // Still inside the outer run: the core's lock is kept, another thread waits.
    auto other = std::async(std::launch::async, [&] { return kxw_load64(win.bar2, K(0) + 0x1400 + 8); });
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    for (uint64_t i = 0; i < 64; ++i) EXPECT_EQ(kxw_load_register(win.bar2, K(0) + 0x1400 + i * 8), 0x100 + i);
    outer.reset();
    EXPECT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(other.get(), 0x101u);
  });
  Node* n = kxsim_find_node(0);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->cores[0]->get_sreg(static_cast<kx_s_regs>(KX_SR00 + 63)), 0x100u + 63);
}

}  // namespace
