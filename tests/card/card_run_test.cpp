// Whole cases on the simulated cards against the simulator's own run.
#include "card_run_fixture.h"

using namespace runtest;

namespace {

// A case run on the cards and on the reference gives the same state on every
// compared resource, for many seeds, on one card and on two.
TEST_F(CardRun, ManySeedsOnOneAndTwoCardsMatchTheReference) {
  const std::vector<std::vector<int>> sets = {{0}, {0, 1}};
  for (const auto& list : sets)
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE("cards " + std::to_string(list.size()) + " seed " + std::to_string(seed));
      WQ_data_acc_mode = seed % 2 ? 0 : 0x11001f;  // both transfer paths
      build(list, seed);
      ASSERT_EQ(run(), 1) << out;
      run_ref();
      for (int c : list) {
        const auto diff = differences(digest(ref[c].get()), digest(imp[c].get()));
        EXPECT_TRUE(diff.empty()) << "card " << c << ": " << diff.size() << " differ, first " << diff.front() << " "
                                  << std::hex << digest(ref[c].get())[diff.front()] << " card "
                                  << digest(imp[c].get())[diff.front()];
        EXPECT_EQ(imp[c]->cores[1]->user_area->SR[4], seed) << "the card ran the program";
        EXPECT_EQ(mem_word(imp[c].get(), data_base(0) + 8), ref[c]->cores[0]->user_area->SR[1]);
      }
      EXPECT_NE(out.find("FPGA: Sim stopped normaly at loop"), std::string::npos);
      close_cards();
    }
}

// The same case through the windows and through the card's DMA engine leaves
// identical implementation-side nodes.
TEST_F(CardRun, WindowAndDmaPathsGiveIdenticalNodes) {
  for (uint32_t seed : {7u, 8u}) {
    std::map<int, std::map<std::string, uint64_t>> by_path[2];
    const uint64_t modes[2] = {0, 0x11001f};
    for (int p = 0; p < 2; ++p) {
      WQ_data_acc_mode = modes[p];
      svr_translation_forget();
      build({0, 1}, seed);
      ASSERT_EQ(run(), 1) << out;
      if (p == 1) {
        EXPECT_GT(count(out, "_PRINT_ node_id=0 wait="), 0) << "the DMA path used the engine";
      } else {
        EXPECT_EQ(count(out, "_PRINT_ node_id=0 wait="), 0);
      }
      for (int c : {0, 1}) by_path[p][c] = digest(imp[c].get());
      close_cards();
    }
    for (int c : {0, 1}) {
      const auto diff = differences(by_path[0][c], by_path[1][c]);
      EXPECT_TRUE(diff.empty()) << "seed " << seed << " card " << c << ": first " << diff.front();
    }
  }
}

}  // namespace
