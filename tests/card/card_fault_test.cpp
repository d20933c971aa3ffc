// Each fault the simulated cards can inject gives the failure it should.
#include <chrono>
#include <thread>

#include "card_run_fixture.h"

using namespace runtest;

namespace {

std::string hex(uint64_t v) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

std::string mem_name(uint64_t a) {
  char b[32];
  std::snprintf(b, sizeof b, "M%llx", static_cast<unsigned long long>(a));
  return b;
}

class CardFault : public CardRun {
 protected:
  // Runs seed 3 on card 0 with the faults; returns the resources that differ.
  std::vector<std::string> run_with(const std::string& faults, int expect_result) {
    build({0}, 3);
    EXPECT_TRUE(kxsim_set_faults(faults.c_str())) << faults;
    EXPECT_EQ(run(), expect_result) << faults;
    run_ref();
    return differences(digest(ref[0].get()), digest(imp[0].get()));
  }
};

TEST_F(CardFault, HungCoreTimesOutStopsTheCoresAndIsBad) {
  time_out_after(30);
  // The read-back through the windows and through the card's DMA engine.
  for (const uint64_t mode : {0x0ULL, 0x11001fULL}) {
    SCOPED_TRACE(hex(mode));
    fpga_do_sim_reset();
    WQ_data_acc_mode = mode;
    const int logged = count(run_log(), "FPGA: TIMEOUT!!  Sim stopped abnormaly.\n");
    const auto diff = run_with("hang:card=0,core=1", 0);
    EXPECT_EQ(count(out, "WQ_force_FPGA_wait = "), 30) << "every configured poll";
    EXPECT_EQ(count(out, "FPGA: TIMEOUT!!  Sim stopped abnormaly.\n"), 1);
    EXPECT_EQ(count(run_log(), "FPGA: TIMEOUT!!  Sim stopped abnormaly.\n") - logged, 1) << "also in the run log";
    EXPECT_EQ(count(out, "stopped after the time-out"), 1) << "only the core that never read stopped";
    EXPECT_NE(out.find("FPGA: Node0.Core[1] stopped after the time-out"), std::string::npos);
    Node* card = kxsim_find_node(0);
    ASSERT_NE(card, nullptr);
    {
      std::lock_guard<CoreMutex> lock(*card->cores[1]->core_mutex);
      EXPECT_EQ(card->cores[1]->exs_page->EXS & 3, 1u) << "EXS stopped written before the read-back";
    }
    ASSERT_EQ(diff, std::vector<std::string>{"C1.EXS0"}) << "the hung core's state shows, nothing else";
    const char* read_back = mode ? "_PRINT_ node_id=0 adr=0x0000000000100000 siz" :
                                   "DPI: Transfering Node0.CORE[1] SVR.  \"FPGA ==> ZRSIM\"";
    EXPECT_NE(out.find(read_back), std::string::npos) << "the read-back still happens";
    close_cards();
  }
}

TEST_F(CardFault, FlippedBitIsBadOnExactlyThatResource) {
  struct Case {
    std::string fault, resource;
  };
  const Case cases[] = {
      {"flip:card=0,space=mem,addr=" + hex(data_base(0) + 0x1008) + ",bit=5", mem_name(data_base(0) + 0x1008)},
      {"flip:card=0,space=2,addr=" + hex(svra::SR(1, 10)) + ",bit=0", "C1.SR10"},
      {"flip:card=0,space=2,addr=" + hex(svra::VR(0, 1, 77)) + ",bit=63", "C0.VR01_077"},
  };
  for (const uint64_t mode : {0x0ULL, 0x11001fULL})
    for (const Case& c : cases) {
      SCOPED_TRACE(c.fault + " mode " + hex(mode));
      WQ_data_acc_mode = mode;
      const auto diff = run_with(c.fault, 1);
      ASSERT_EQ(diff.size(), 1u) << (diff.empty() ? "" : diff.front());
      EXPECT_EQ(diff.front(), c.resource);
      close_cards();
    }
}

TEST_F(CardFault, CorruptedRegistersAreBadOnThatCoreOnly) {
  const auto diff = run_with("corrupt:card=0,core=0,inst=2,mask=0x10", 1);
  ASSERT_FALSE(diff.empty());
  // Core 0's registers and what it stored into its own area (core 1's lies at 0x500000).
  for (const std::string& d : diff) EXPECT_TRUE(d.compare(0, 5, "C0.SR") == 0 || d.compare(0, 3, "M40") == 0) << d;
}

TEST_F(CardFault, PendingDescriptorIsADmaFailure) {
  time_out_after(20);
  for (const uint64_t mode : {0x0ULL, 0x11001fULL}) {
    SCOPED_TRACE(mode);
    fpga_do_sim_reset();
    WQ_data_acc_mode = mode;
    const auto diff = run_with("pending:card=0,channel=1,desc=3", 0);
    EXPECT_EQ(count(out, "FPGA: TIMEOUT!!"), 1) << "the case is NG on either path";
    EXPECT_EQ(count(out, "DPI: Node0.DMA finished"), 0);
    // Read back through either path, the ring shows the descriptor still pending.
    EXPECT_EQ(diff, std::vector<std::string>{"DMA01_003"});
    close_cards();
  }
}

TEST_F(CardFault, FailedSignatureCheckIsAFailure) {
  ::setenv("WQ_final_check", "1", 1);
  fpga_do_sim_reset();
  exc_run_chkgrp = 1;
  build({0}, 2);
  // No signature file in the working directory: the check fails.
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(count(out, "FPGA: final_check ERROR!!  Sim stopped abnormaly.\n"), 1);
  EXPECT_EQ(count(run_log(), "FPGA: final_check ERROR!!"), 1);
  exc_run_chkgrp = 0;
}

}  // namespace

namespace {

// A core that loops for ever is stopped after the time-out, so it cannot
// change the card while the card is read back or the next case is uploaded.
TEST_F(CardRun, EndlessCoreIsStoppedAfterTheTimeOut) {
  time_out_after(20);
  fpga_do_sim_reset();
  WQ_data_acc_mode = 0;
  build({0}, 4);
  zrtest::load_words(*imp[0], program_base(1), {inst_word(0x19, 15, 0, 0, static_cast<uint32_t>(program_base(1)))});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(count(out, "FPGA: TIMEOUT!!"), 1);
  EXPECT_EQ(count(out, "FPGA: Node0.Core[1] stopped after the time-out"), 1);
  EXPECT_EQ(count(out, "stopped after the time-out"), 1) << "core 0 had ended";
  Node* card = kxsim_find_node(0);
  ASSERT_NE(card, nullptr);
  Core* k = card->cores[1];
  auto locked = [k](auto f) {
    std::lock_guard<CoreMutex> lock(*k->core_mutex);
    return f();
  };
  const uint64_t pmc = locked([k] { return k->user_area->PMC[0]; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(locked([k] { return k->exs_page->EXS & 3; }), 1u);
  EXPECT_EQ(locked([k] { return k->user_area->PMC[0]; }), pmc) << "no longer running";
  EXPECT_EQ(imp[0]->cores[1]->user_area->PMC[0], pmc) << "read back after the stop";
}

}  // namespace
