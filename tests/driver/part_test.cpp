// The card participation tables for the machine configurations of a run.
#include <cstdlib>

#include "drv_test_util.h"

namespace {

// Each test describes a machine with configure(), adjusts the run cards, DMA cards, mode or
// environment if needed, calls wq_part_fill() once per configuration and then reads the global
// tables. Those globals and two environment variables are shared by the whole process, so SetUp
// and TearDown both unset the variables.
class PartTest : public DrvTest {
 protected:
  void SetUp() override {
    DrvTest::SetUp();
    unsetenv("WQ_force_Am_info_size");
    unsetenv("WQ_multi_core");
    // The 0x5a pattern differs from every expected value, so an entry that wq_part_fill() skips
    // fails its check instead of passing as a zero.
    std::memset(Am_info, 0x5a, sizeof Am_info);  // whatever an earlier file left
    std::memset(Ap_info, 0x5a, sizeof Ap_info);
    std::memset(Test_ap_info, 0x5a, sizeof Test_ap_info);
    std::memset(Cr_info, 0x5a, sizeof Cr_info);
  }
  void TearDown() override {
    unsetenv("WQ_force_Am_info_size");
    unsetenv("WQ_multi_core");
    DrvTest::TearDown();
  }
  // The configuration: cards with their cores and memory in GiB; the run's
  // cards and the DMA cards are all of them unless set afterwards.
  void configure(const std::vector<int>& cards, const std::vector<std::vector<int>>& cores,
                 const std::vector<int>& gib) {
    // Row order matters: the card numbers, one core list per card in the same order, a row of
    // 65536 per card, then the memory row. Two cards make five rows.
    wq_node_core_list = {cards};
    for (const auto& c : cores) wq_node_core_list.push_back(c);
    wq_node_core_list.push_back(std::vector<int>(cards.size(), 65536));
    wq_node_core_list.push_back(gib);
    node_list = cards;
    node_dma = cards;
  }
  // Independent check of one card row against its expected core list.
  void expect_row(int n, const std::vector<int>& cores, int am_cores) {
    // Membership alone is tested, so the order of cores is free. am_cores is passed separately
    // because a card outside the run has an empty list but still expects 1.
    SCOPED_TRACE(n);
    for (int s = 0; s < 32; ++s) {
      const bool in = std::find(cores.begin(), cores.end(), s) != cores.end();
      const unsigned char want = in ? 0xFF : 0;
      EXPECT_EQ(Ap_info[n].flags[s], want) << s;
      EXPECT_EQ(Test_ap_info[n].flags[s], want) << s;
      EXPECT_EQ(Cr_info[n].flags[s], want) << s;
    }
    EXPECT_EQ(Am_info[n].cores, am_cores);
  }
};

TEST_F(PartTest, OneCardOfEightCores) {
  configure({3}, {{0, 1, 2, 3, 4, 5, 6, 7}}, {48});
  wq_part_fill();
  EXPECT_EQ(Am_info_size, 49152);
  for (int r = 0; r < 8; ++r) {
    SCOPED_TRACE(r);
    // 48 GiB is 48 * 1024 = 49152, and less 1282 that gives 47870. All eight rows expect it,
    // including those of absent cards.
    EXPECT_EQ(Am_info[r].memory, 47870);
    EXPECT_EQ(Am_info[r].flags[0], 0xFF);
    for (int s = 1; s < 32; ++s) EXPECT_EQ(Am_info[r].flags[s], 0) << s;
    EXPECT_EQ(Am_info[r].small_page, 2);
    EXPECT_EQ(Am_info[r].large_page, 64);
    EXPECT_EQ(Am_info[r].huge_page, 256);
    if (r != 3) expect_row(r, {}, 1);
  }
  expect_row(3, {0, 1, 2, 3, 4, 5, 6, 7}, 8);
  EXPECT_EQ(Ap_info[3].count, 8);
  EXPECT_EQ(Test_ap_info[3].count, 8);
  EXPECT_EQ(nd_first, 3);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Vpu_info[i], -1);
  EXPECT_EQ(Vpu_info[8], 0x20);
  EXPECT_EQ(Vpu_info[9], 0x100);
}

TEST_F(PartTest, MemorySizes) {
  struct {
    const char* what;
    std::vector<int> gib;
    uint64_t mode;
    std::vector<int> run;  // node_list; empty: both cards
    int32_t size, memory;
  } cases[] = {
      {"the smaller card decides", {96, 48}, 0, {}, 49152, 49152 - 1282},
      {"capped at 144 GiB", {192, 160}, 0, {}, 0x24000, 0x24000 - 1282},
      {"parallel DMA, first card 2", {48, 96}, 0x100, {2}, 6144, 6144 * 3 - 1282},
      {"parallel DMA, bits 9-11 = 7, first card 2", {48, 96}, 0x100 | 7 << 9, {2}, 6144, 6144 * 2 - 1282},
      {"bits 9-11 without bit 8 change nothing", {48, 96}, 5 << 9, {2}, 49152, 49152 - 1282},
  };
  // The body repeats SetUp() to restore the 0x5a pattern, so a row left by the previous case
  // cannot satisfy the next one. A non-empty run replaces node_list only; both cards stay in
  // node_dma, which is why 48 GiB still counts when card 2 runs alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    configure({2, 5}, {{0}, {0}}, c.gib);
    if (!c.run.empty()) node_list = c.run;
    WQ_mode = c.mode;
    wq_part_fill();
    EXPECT_EQ(Am_info_size, c.size);
    for (int r = 0; r < 8; ++r) EXPECT_EQ(Am_info[r].memory, c.memory) << r;
  }
}

// Card 1 stays in node_list with 32 GiB. Were run cards counted, the size would be 32768 and not
// 98304.
TEST_F(PartTest, OnlyTheDmaCardsDecideTheSize) {
  configure({0, 1}, {{0}, {0}}, {96, 32});
  node_dma = {0};
  wq_part_fill();
  EXPECT_EQ(Am_info_size, 96 * 1024);
}

TEST_F(PartTest, ForcedMemoryField) {
  configure({0}, {{0}}, {48});
  setenv("WQ_force_Am_info_size", "1000", 1);
  wq_part_fill();
  // The forced value is stored as given, without the 1282 taken off.
  for (int r = 0; r < 8; ++r) EXPECT_EQ(Am_info[r].memory, 1000) << r;
  EXPECT_EQ(Am_info_size, 49152) << "the size itself stays";
}

TEST_F(PartTest, TwoCardsInConfigurationOrder) {
  configure({1, 4}, {{5, 3}, {17, 0, 9}}, {48, 48});
  wq_part_fill();
  expect_row(1, {3, 5}, 2);
  expect_row(4, {0, 9, 17}, 3);
  expect_row(0, {}, 1);
  EXPECT_EQ(Ap_info[4].count, 3);
  EXPECT_EQ(nd_first, 1);
}

// Card 4 is first in the run but second in the configuration, so its cores must be found by its
// configured position. Using the run position would give it {3, 5}.
TEST_F(PartTest, RunSubsetOfTheConfiguredCards) {
  configure({1, 4}, {{5, 3}, {17, 0, 9}}, {48, 48});
  node_list = {4};
  wq_part_fill();
  expect_row(1, {}, 1);
  expect_row(4, {0, 9, 17}, 3);
  EXPECT_EQ(nd_first, 4);
}

TEST_F(PartTest, MultiCoreDebugModeMarksSlotsZeroAndOne) {
  configure({2}, {{4}}, {48});
  // Zeroes replace the 0x5a pattern here, so that a slot left untouched can be told from one that
  // was marked.
  std::memset(Ap_info, 0, sizeof Ap_info);
  std::memset(Test_ap_info, 0, sizeof Test_ap_info);
  std::memset(Cr_info, 0, sizeof Cr_info);
  Ap_info[5].flags[7] = 0xFF;  // left over
  Ap_info[0].count = 9;
  setenv("WQ_multi_core", "", 1);
  wq_part_fill();
  EXPECT_EQ(Ap_info[0].flags[0], 0xFF);
  EXPECT_EQ(Ap_info[0].flags[1], 0xFF);
  EXPECT_EQ(Test_ap_info[0].flags[1], 0xFF);
  EXPECT_EQ(Cr_info[0].flags[1], 0xFF);
  EXPECT_EQ(Ap_info[5].flags[7], 0xFF) << "nothing cleared";
  EXPECT_EQ(Ap_info[2].flags[4], 0) << "the card's cores are not set";
  EXPECT_EQ(Ap_info[0].count, 9) << "no count changed";
  EXPECT_EQ(nd_first, -1);
  EXPECT_EQ(Am_info[0].memory, 49152 - 1282) << "the memory rows are still written";
}

}  // namespace
