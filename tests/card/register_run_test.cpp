// The register read-back of a core that is still running (a run that ended
// by the poll limit) sees one instruction boundary of that core for the
// core's words, and leaves the core running.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "card_fixture.h"
#include "kx_card_test_util.h"
#include "wq_card_run.h"

namespace {
using cardtest::CardLayer;
using namespace kxtest;

uint64_t w(uint32_t op, uint32_t x, uint32_t y, uint32_t z, uint32_t d = 0) {
  return zrtest::inst_word(op, x, y, z, d);
}

constexpr int FIRST = 10, LAST = 17;  // the scalar registers the loop counts in

// s17 += s9, s16 += s9, ... s10 += s9, again and again: at every instruction
// boundary s10..s17 read n, ..., n, n+1, ..., n+1.  Counted against the order
// of the read-back, so reads at different boundaries show a step of two.
std::vector<uint64_t> counting_loop() {
  std::vector<uint64_t> words;
  for (int r = LAST; r >= FIRST; --r) words.push_back(w(0x48, r, 0x80 | r, 0x80 | 9));  // ADD
  words.push_back(w(0x19, 0x0F, 0, 0, static_cast<uint32_t>(zrtest::PROGRAM_BASE)));  // BC always
  return words;
}

TEST_F(CardLayer, ReadBackOfARunningCoreSeesOneInstructionBoundary) {
  Windows win{nullptr, gMM_bar01[0], gMM_bar2[0], gMM_bar3[0]};
  load_program(win, 0, counting_loop());
  kxw_store64(win.bar2, K(0) + 0x1400 + 9 * 8, 1);
  for (int r = FIRST; r <= LAST; ++r) kxw_store64(win.bar2, K(0) + 0x1400 + r * 8, 0);
  const uint64_t saved_mode = WQ_data_acc_mode;
  WQ_data_acc_mode = 0;  // the windows
  kxw_store64(win.bar3, C(0), 0xE2);  // EXS start
  std::this_thread::sleep_for(std::chrono::milliseconds(5));

  Node image(18, "Exp", 0, 0);
  image.card = 0;
  image.core_list = {0};
  uint64_t last = 0;
  int advanced = 0;
  for (int pass = 0; pass < 30; ++pass) {
    cardtest::begin_capture();
    svr_copy_from_device(&image, 0);
    cardtest::end_capture();
    uint64_t sr[64];
    for (int r = FIRST; r <= LAST; ++r) sr[r] = *svr_image_word(&image, svra::SR(0, r));
    for (int r = FIRST + 1; r <= LAST; ++r) {
      EXPECT_LE(sr[r - 1], sr[r]) << "pass " << pass << " SR" << r;
      EXPECT_LE(sr[r] - sr[FIRST], 1u) << "pass " << pass << " SR" << r;
    }
    if (sr[LAST] > last) ++advanced;
    last = sr[LAST];
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GT(advanced, 10) << "the core ran on between the read-backs";

  kxw_store64(win.bar3, C(0), (kxw_load64(win.bar3, C(0)) & ~3ULL) | 3);  // stop request
  EXPECT_TRUE(wait_stopped(win.bar3, 0));
  WQ_data_acc_mode = saved_mode;
}

}  // namespace
