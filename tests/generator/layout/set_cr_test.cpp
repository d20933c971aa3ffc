// Communication-register pages: the cell rules of the page and mode draws,
// distinctness, the cache-test switch and the sm_ins copies.
#include <cstdint>
#include <cstdlib>
#include <set>

#include "layout_checks.h"
#include "layout_test_util.h"

namespace {

class Cr : public LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    layout_check::begin_file(nullptr, 1);
    unsetenv("WQ_cr_cache_test");
    wq_rand_seed();
  }
  void TearDown() override {
    unsetenv("WQ_cr_cache_test");
    LayoutTest::TearDown();
  }
};

TEST_F(Cr, PageDrawLeavesTheCellAndTheModeDrawStoresOneStep) {
  // Cells 1: page from 4 & 0x3e0 = 0 -> 0x80; the mode step stores 4,
  // (4 >> 8) & 3 = 0.  A second core from cell 1 meets 0x80 taken, goes on
  // locally: 0x80000013 -> 0x80 again, 0x8000005e -> 0x40 + 0x80 = 0xc0.
  for (uint32_t& c : exc_new_cp_seed) c = 1;
  Cr_adrs_table[64] = 0;
  Select_CR_Number(0);
  EXPECT_EQ(Test_cr_info[0].cr_page, 0x80u);
  EXPECT_EQ(exc_new_cp_seed[0], 1u);
  Select_CR_Number(1);
  EXPECT_EQ(Test_cr_info[1].cr_page, 0xc0u);
  EXPECT_EQ(Test_cr_info[1].cr_page2, 0xe0u);
  EXPECT_EQ(exc_new_cp_seed[1], 1u);
  EXPECT_EQ(Cr_adrs_table[64], 2u);
  EXPECT_EQ(Cr_adrs_table[1], 0xc0u);
  EXPECT_EQ(Cr_adrs_table[33], 0xe0u);

  for (uint32_t& c : exc_new_cp_seed) c = 1;
  Set_TestCR_Area();
  EXPECT_EQ(Test_cr_info[0].cr_page, 0x80u);
  EXPECT_EQ(Test_cr_info[1].cr_page, 0xc0u);
  for (int c = 0; c < 18; ++c) {
    EXPECT_EQ(exc_new_cp_seed[c], 4u) << c;  // one stored step: the mode
    EXPECT_EQ(Test_cr_info[c].cr_mode, 0u);
  }
}

TEST_F(Cr, EighteenDistinctPagesWithTheirSecondPages) {
  for (int round = 0; round < 50; ++round) {
    wq_rand_seed();
    Set_TestCR_Area();
    std::set<uint32_t> pages;
    for (int c = 0; c < 18; ++c) {
      const TEST_CR_INFO& t = Test_cr_info[c];
      EXPECT_EQ(t.cr_page % 0x20, 0u);
      EXPECT_GE(t.cr_page, 0x80u);
      EXPECT_LE(t.cr_page, 0x3e0u);
      EXPECT_EQ(t.cr_page2, t.cr_page + 0x20);
      EXPECT_LE(t.cr_mode, 3u);
      pages.insert(t.cr_page);
    }
    EXPECT_EQ(pages.size(), 18u);
  }
}

TEST_F(Cr, CacheTestSwitchGivesOnePageAndModeThree) {
  setenv("WQ_cr_cache_test", "", 1);  // presence is enough
  Set_TestCR_Area();
  for (int c = 0; c < 18; ++c) {
    EXPECT_EQ(Test_cr_info[c].cr_page, 0x80u);
    EXPECT_EQ(Test_cr_info[c].cr_page2, 0xa0u);
    EXPECT_EQ(Test_cr_info[c].cr_mode, 3u);
  }
}

TEST_F(Cr, HalMdDrawsPagesFromTheCaseSeed) {
  Parameter.hal_md = pv::YES;
  uint32_t cells[18];
  for (int c = 0; c < 18; ++c) cells[c] = exc_new_cp_seed[c];
  exc_new_seed = 1;
  Cr_adrs_table[64] = 0;
  Select_CR_Number(0);
  EXPECT_EQ(Test_cr_info[0].cr_page, 0x80u);
  EXPECT_EQ(exc_new_seed, 4u);
  Set_TestCR_Area();
  for (int c = 0; c < 18; ++c) EXPECT_EQ(exc_new_cp_seed[c], cells[c]);
  std::set<uint32_t> pages;
  for (int c = 0; c < 18; ++c) pages.insert(Test_cr_info[c].cr_page);
  EXPECT_EQ(pages.size(), 18u);
}

TEST_F(Cr, SmInsCopiesTheMastersRecord) {
  Parameter.rcm_md = pv::NO;
  Parameter.sm_ins = pv::YES;
  Ap_info[0].master = 2;
  Test_cr_info[2] = {0x3e0, 0x400, 1};  // the record of an earlier case
  const uint32_t cell0 = exc_new_cp_seed[0];
  Set_TestCR_Area();  // sys_md prm: every slot copies the whole record
  EXPECT_EQ(Test_cr_info[0].cr_page, 0x3e0u);  // copied before slot 2 drew
  EXPECT_EQ(Test_cr_info[1].cr_mode, 1u);
  EXPECT_EQ(exc_new_cp_seed[0], cell0);
  for (int c = 3; c < 18; ++c) {
    EXPECT_EQ(Test_cr_info[c].cr_page, Test_cr_info[2].cr_page);
    EXPECT_EQ(Test_cr_info[c].cr_mode, Test_cr_info[2].cr_mode);
  }
  // Other sys_md: every slot its own page, the master's mode.
  Parameter.sys_md = pv::PNM;
  Set_TestCR_Area();
  std::set<uint32_t> pages;
  for (int c = 0; c < 18; ++c) pages.insert(Test_cr_info[c].cr_page);
  EXPECT_EQ(pages.size(), 18u);
  for (int c = 3; c < 18; ++c) EXPECT_EQ(Test_cr_info[c].cr_mode, Test_cr_info[2].cr_mode);
  Ap_info[0].master = 0;
}

}  // namespace
