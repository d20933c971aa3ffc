// The small rules of the card run: time stamps, poll sleeps and limits, the
// card clear switch, the queue of the host-memory DMA, and address
// translation of the register upload.
#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "card_run_fixture.h"

using namespace runtest;

namespace {

TEST(CardRunTime, CompareOfTimeStamps) {
  struct Case {
    my_tm later, earlier;
    int64_t ms;
  };
  const Case cases[] = {
      {{11, 1}, {10, 999}, 2},
      {{10, 999}, {11, 1}, -2},
      {{10, 5}, {10, 5}, 0},
      {{100, 0}, {40, 250}, 59750},
  };
  for (const Case& c : cases) {
    my_tm a = c.later, b = c.earlier;
    EXPECT_EQ(my_tm_cmptime(&a, &b), c.ms) << c.later.seconds << "." << c.later.milliseconds;
  }
}

TEST(CardRunTime, StampPrintsMillisecondsPaddedWithBlanks) {
  std::FILE* f = std::tmpfile();
  my_tm* t = get_now_tm(f);
  ASSERT_NE(t, nullptr);
  EXPECT_GE(t->milliseconds, 0);
  EXPECT_LE(t->milliseconds, 999);
  std::rewind(f);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  // "YYYY/MM/DD hh:mm:ss:mmm\n", the milliseconds three wide
  const std::string text = line, shape = "dddd/dd/dd dd:dd:dd:___\n";
  ASSERT_EQ(text.size(), shape.size()) << text;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd')
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[i]))) << text;
    else if (shape[i] == '_')
      EXPECT_TRUE(text[i] == ' ' || std::isdigit(static_cast<unsigned char>(text[i]))) << text;
    else
      EXPECT_EQ(text[i], shape[i]) << text;
  }
  char ms[4] = {line[20], line[21], line[22], 0};
  EXPECT_EQ(std::atoi(ms), t->milliseconds);
  EXPECT_NE(ms[0], '0') << "padded with blanks, not zeros";
  delete t;
  std::fclose(f);
}

class CardRunRules : public CardRun {};

// Poll sleep and limit, case by case.
TEST_F(CardRunRules, PollSleepAndLimit) {
  struct Case {
    const char* usleep_mode;
    const char* wait;
    const char* fault;
    int result, polls;
    bool calibration_line;
    int usleep_after;  // -1: any positive value
  };
  const Case cases[] = {
      {"500", "5", "hang:card=0,core=0", 0, 5, false, 500},     // fixed sleep, no calibration
      {"0x100000000", "3", "hang:card=0,core=0", 0, 3, true, -1},  // calibrated from the first poll
      {"500", "0", "", 0, 0, false, 500},                      // no poll at all: a time-out at once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.usleep_mode) + " wait " + c.wait + " " + c.fault);
    ::setenv("WQ_usleep_mode", c.usleep_mode, 1);
    ::setenv("WQ_force_FPGA_wait", c.wait, 1);
    fpga_do_sim_reset();
    build({0}, 5);
    if (*c.fault) {
      ASSERT_TRUE(kxsim_set_faults(c.fault));
    }
    EXPECT_EQ(run(), c.result);
    EXPECT_EQ(count(out, "WQ_force_FPGA_wait = "), c.polls);
    EXPECT_EQ(count(out, "_PRINT_ WQ_usleep = "), c.calibration_line ? 1 : 0);
    if (c.usleep_after >= 0) {
      EXPECT_EQ(WQ_usleep, c.usleep_after);
    } else {
      // Whole milliseconds from the start to the end of the first poll, in microseconds.
      EXPECT_EQ(WQ_usleep % 1000, 0);
      EXPECT_NE(out.find("_PRINT_ WQ_usleep = " + std::to_string(WQ_usleep) + " us"), std::string::npos);
      const int calibrated = WQ_usleep;
      run();
      EXPECT_EQ(count(out, "_PRINT_ WQ_usleep = "), 0) << "once per process";
      EXPECT_EQ(WQ_usleep, calibrated);
    }
    if (std::string(c.wait) == "0") {
      EXPECT_EQ(count(out, "DPI: Polling"), 0) << "a zero wait polls nothing";
      EXPECT_EQ(count(out, "FPGA: TIMEOUT!!"), 1);
    }
    EXPECT_NE(out.find("_PRINT_ CHECK WQ_usleep"), std::string::npos) << "the run goes on to the read-back";
    close_cards();
  }
}

TEST_F(CardRunRules, ClearSwitchOneClearsOnceTwoEveryRun) {
  for (const uint64_t value : {1ULL, 2ULL}) {
    SCOPED_TRACE(value);
    WQ_clear_DUT = value;
    build({0}, 6);
    run();
    EXPECT_EQ(count(out, "QFM: Clearing Node0.Core0\n"), 1) << "first run";
    EXPECT_EQ(WQ_clear_DUT, value == 1 ? 0u : 2u);
    run();
    EXPECT_EQ(count(out, "QFM: Clearing Node0.Core0\n"), value == 1 ? 0 : 1) << "second run";
    close_cards();
  }
  WQ_clear_DUT = 0;
}

TEST_F(CardRunRules, QueueOfPrivilegedDescriptors) {
  build({0}, 1);
  Node* n = imp[0].get();
  struct Case {
    uint64_t size;
    int queued_after;
    int batches;  // "wait=1/" lines
  };
  const Case cases[] = {
      {128 * HOST_PAGE, 0, 1},      // 128 pages run inside the call
      {129 * HOST_PAGE, 1, 1},      // one page more stays queued
      {HOST_PAGE / 2, 1, 0},        // a part page is queued
      {0, 0, 0},                    // no bytes: the line only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ::testing::internal::CaptureStdout();
    const unsigned long long bytes = ByteCounter;
    wq_vhm_dma(n, 0x600000, c.size, 1, 6);
    const std::string o = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(o, "_PRINT_ node_id=0 adr=0x0000000000600000"), 1);
    EXPECT_EQ(wq_vhm_dma_queued(), c.queued_after);
    EXPECT_EQ(count(o, "wait=1/"), c.batches);
    if (c.batches == 0) {
      EXPECT_EQ(ByteCounter - bytes, c.size) << "no register access, only the count";
    }
    // The flush sends what is queued; a flush of nothing makes no access.
    ::testing::internal::CaptureStdout();
    const unsigned long long before = ByteCounter;
    wq_vhm_dma(n, 0, 0, 0, 0xFF);
    const std::string f = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(wq_vhm_dma_queued(), 0);
    if (c.queued_after == 0) {
      EXPECT_EQ(ByteCounter, before) << "empty flush";
      EXPECT_TRUE(f.empty()) << f;
    } else {
      EXPECT_GT(ByteCounter, before);
    }
  }
  // What went to the card is the image's memory.
  Node* card = kxsim_find_node(0);
  uint64_t v = 0;
  card->memory->read(0x600000 + 0x40, &v, 8, zrmode::ABSOLUTE, nullptr, nullptr, card);
  EXPECT_EQ(v, mem_word(n, 0x600000 + 0x40));
}

[[noreturn]] void throwing_exit(int status) { throw std::runtime_error("exit " + std::to_string(status)); }

// The failure analysis re-uploads its images for every probe: host addresses
// translated by the first upload are not translated again; a descriptor
// that is not valid goes to the card as generated.
TEST_F(CardRunRules, ReuploadNeverTranslatesTwice) {
  build({0}, 1);
  WQ_data_acc_mode = 0x20000;  // window upload, translated DMAATB entries kept in the image
  WQ_force_vh_map_4KB_ON = true;
  // DMA addresses that differ from the host addresses, with a gap after page 1.
  for (int i = 0; i < PAGES; ++i) wq_dma_vh_map_imp.dma[i] = 0x7000000000ULL + (i < 2 ? i : i + 1) * HOST_PAGE;
  Node* n = imp[0].get();
  const uint64_t h0 = wq_dma_vh_map_imp.vaddr[0], h5 = wq_dma_vh_map_imp.vaddr[5];
  uint64_t* d0 = n->node_reg_area->DMADESP[0].word;
  d0[0] = 1;
  d0[1] = 0x100 | (6ULL << 36) | (2ULL << 40);  // host -> card memory
  d0[2] = h0 + 0x10;
  d0[3] = 0x700000;
  uint64_t* d1 = n->node_reg_area->DMADESP[1].word;
  d1[0] = 1;
  d1[1] = (2 * HOST_PAGE) | (2ULL << 36) | (6ULL << 40);  // card memory -> host, across the gap
  d1[2] = 0x700000;
  d1[3] = wq_dma_vh_map_imp.vaddr[1] + 0x20;
  // A descriptor that is not valid keeps the window offset the ring pass
  // left in it: no host page, nothing to translate, and no end of the run.
  uint64_t* d2 = n->node_reg_area->DMADESP[2].word;
  d2[1] = 0x94 | (6ULL << 36) | (2ULL << 40);
  d2[2] = 0xF7490;
  d2[3] = 0x700100;
  auto* common = reinterpret_cast<uint64_t*>(n->common_area);
  uint64_t& entry = common[(svra::DMAATB(4, 9) - 0x2000000) / 8];
  entry = h5 | (2ULL << 9);  // a host page of the DMAATB
  wq_exit_hook_t saved = wq_exit_hook;
  wq_exit_hook = throwing_exit;
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    ::testing::internal::CaptureStdout();
    EXPECT_NO_THROW(svr_copy_to_device(n));
    const std::string o = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(d0[2], 0x7000000000ULL + 0x10);
    EXPECT_EQ(d0[3], 0x700000u) << "card side unchanged";
    EXPECT_EQ(d1[3], 0x7000001000ULL + 0x20);
    EXPECT_EQ(entry, (0x7000000000ULL + 6 * HOST_PAGE) | (2ULL << 9));
    EXPECT_EQ(svr_read(svra::DMADESP(0, 2), 0), d0[2]);
    EXPECT_EQ(svr_read(svra::DMAATB(4, 9), 0), entry);
    // Descriptor 1 runs from page 1 into page 2, whose DMA address does not
    // follow: it is cut at the end of page 1 (once, with a line).
    EXPECT_EQ(d1[1] & 0xFFFFFFFF, HOST_PAGE - 0x20);
    EXPECT_EQ(d2[2], 0xF7490u) << "not valid: as generated";
    EXPECT_EQ(svr_read(svra::DMADESP(2, 2), 0), 0xF7490u);
    EXPECT_EQ(count(o, "privileged descriptor 1 of card 0 cut to 0xfe0 bytes"), pass == 0 ? 1 : 0);
  }
  wq_exit_hook = saved;
  WQ_force_vh_map_4KB_ON = false;
  for (uint64_t* d : {d0, d1, d2}) std::fill(d, d + 4, 0);
  entry = 0;
}

TEST_F(CardRunRules, WaitForThePrivilegedRingIsBounded) {
  build({0}, 1);
  WQ_data_acc_wait = (1ULL << 16) | 3;
  ASSERT_TRUE(kxsim_set_faults("pending:card=0,desc=2"));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(wait_pdma(imp[0].get()), 0);
  const std::string o = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(o.find("privileged DMA of card 0 still busy after 3 waits"), std::string::npos);
  kxsim_clear_faults();
  EXPECT_EQ(wait_pdma(imp[0].get()), 1);
}

}  // namespace

namespace {

TEST_F(CardRunRules, EmptyCardListStopsAtOnceAndPassesTheCheck) {
  ::setenv("WQ_final_check", "1", 1);
  fpga_do_sim_reset();
  exc_run_chkgrp = 1;
  build({0}, 1);
  imp[0]->node_list.clear();
  EXPECT_EQ(run(), 1);
  exc_run_chkgrp = 0;
  EXPECT_NE(out.find("FPGA: Sim stopped normaly at loop 0"), std::string::npos);
  EXPECT_NE(out.find("FPGA: final_check OK."), std::string::npos);
  EXPECT_EQ(count(out, "DPI: Transfering"), 0) << "no upload, no read-back";
  EXPECT_EQ(count(out, "started ..."), 0);
}

}  // namespace

namespace {

[[noreturn]] void exit_throws(int status) { throw std::runtime_error("exit " + std::to_string(status)); }

// The fatal ends of the run: a card that is not initialised (when asked to
// check) and a host-memory DMA batch that never completes.
TEST_F(CardRunRules, FatalEnds) {
  wq_exit_hook_t saved = wq_exit_hook;
  wq_exit_hook = exit_throws;
  build({0}, 1);
  WQ_check_initialized_ON = true;
  ASSERT_TRUE(kxsim_set_faults("uninit:card=0"));
  EXPECT_THROW(run(), std::runtime_error);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("WQ: [Error] KX may not be initialized. "),
            std::string::npos);
  WQ_check_initialized_ON = false;
  kxsim_clear_faults();

  WQ_data_acc_wait = (1ULL << 16) | 4;  // 4 passes, 1 us apart
  ASSERT_TRUE(kxsim_set_faults("pending:card=0,desc=0"));
  ::testing::internal::CaptureStdout();
  wq_vhm_dma(imp[0].get(), 0x600000, 0x100, 1, 6);
  EXPECT_THROW(wq_vhm_dma(imp[0].get(), 0, 0, 0, 0xFF), std::runtime_error);
  const std::string o = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(count(o, "wait=4/4 dmaexe=1/1"), 1);
  EXPECT_EQ(count(run_log(), "WQ: [Error] WQ_VHM_DMA Timeout 0.000s"), 1);
  EXPECT_EQ(wq_vhm_dma_queued(), 0);
  wq_exit_hook = saved;
}

}  // namespace
