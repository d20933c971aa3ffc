// The stop poll of a card run on simulated cards: the sleep before a poll
// ends when a core of the card completes its stop, so a run whose cores stop
// at once is not held for the poll interval, and its result is the same.
#include <chrono>

#include "card_run_fixture.h"

using namespace runtest;

namespace {

TEST_F(CardRun, PollSleepEndsWhenTheCardsCoresStop) {
  const std::vector<std::vector<int>> sets = {{0}, {0, 1}};
  for (const auto& list : sets) {
    SCOPED_TRACE("cards " + std::to_string(list.size()));
    fpga_do_sim_reset();
    ::setenv("WQ_usleep_mode", "60000000", 1);  // a minute between polls, no calibration
    build(list, 3);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(run(), 1) << out;
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, std::chrono::seconds(30)) << "the poll slept out its interval";
    EXPECT_NE(out.find("FPGA: Sim stopped normaly at loop"), std::string::npos) << out;
    EXPECT_NE(out.find("_PRINT_ CHECK WQ_usleep = 60000000 us"), std::string::npos) << "the interval stays as set";
    run_ref();
    for (int c : list) {
      const auto diff = differences(digest(ref[c].get()), digest(imp[c].get()));
      EXPECT_TRUE(diff.empty()) << "card " << c << ": first " << diff.front();
    }
    close_cards();
  }
}

}  // namespace
