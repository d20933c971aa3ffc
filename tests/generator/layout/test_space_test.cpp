// Page spaces of a case: the space numbers of the test space and its twins,
// the far spaces each core draws, page modes and directory counts.
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "layout_checks.h"
#include "layout_test_util.h"

namespace {

using layout_check::v;

class Space : public LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    layout_check::begin_file(nullptr, 1);
    unsetenv("WQ_force_RegHug_md2_rand0_5");
    wq_rand_seed();
    *get_rand_mst_ptr() = 1;
    test_area_set();
  }
  void TearDown() override {
    unsetenv("WQ_force_RegHug_md2_rand0_5");
    LayoutTest::TearDown();
  }
};

TEST_F(Space, PsNoMakeStoresOneStepAndDrawsOnLocally) {
  // Cell 1: stored step 4; the draws continue locally from 4: 0x80000013
  // (large: 0x0013, huge: 0x0000), 0x8000005e (0x005e) ...
  uint32_t list[4] = {};
  exc_new_cp_seed[3] = 1;
  EXPECT_EQ(ps_no_make(list, 0, 'L', 1, 3), 0x13u);
  EXPECT_EQ(exc_new_cp_seed[3], 4u);
  exc_new_cp_seed[3] = 1;
  EXPECT_EQ(ps_no_make(list, 0, 'H', 1, 3), 0u);
  EXPECT_EQ(exc_new_cp_seed[3], 4u);
  // A used number forces the next local draw; the cell still moves once.
  list[0] = 0x13;
  exc_new_cp_seed[3] = 1;
  EXPECT_EQ(ps_no_make(list, 1, 'L', 1, 3), 0x5eu);
  EXPECT_EQ(exc_new_cp_seed[3], 4u);
  // A run of four avoids a used number anywhere inside it.
  list[0] = 0x15;
  exc_new_cp_seed[3] = 1;
  EXPECT_EQ(ps_no_make(list, 1, 'L', 4, 3), 0x5eu);
}

struct TopCase {
  uint64_t top;
  uint32_t ps_num;
};

TEST_F(Space, TestSpaceNumbersAndTwins) {
  const TopCase cases[] = {{0x100000, 1}, {0x1fff0000, 2}, {0x20000000, 1}, {0x3ffe0000, 2}};
  for (const TopCase& t : cases) {
    SCOPED_TRACE(t.top);
    test_area_tp = data8b_of(t.top);
    test_space_set();
    EXPECT_EQ(ps_info.ps_num, t.ps_num);
    for (uint32_t i = 0; i < t.ps_num; ++i) {
      EXPECT_EQ(ps_info.ps_number[i], static_cast<uint32_t>(t.top >> 29) + i);
      EXPECT_EQ(ps_info.ps_number100[i], ps_info.ps_number[i] + 0x800);
    }
    EXPECT_EQ(g_ps_add, 0x800);
  }
}

TEST_F(Space, DmaAreaAlwaysTouchesThreeSpaces) {
  for (uint64_t d : {0x10000000ull, 0x20000000ull, 0x3f0000000ull}) {
    dma_d_area.adrs = data8b_of(d);
    test_space_set();
    EXPECT_EQ(ps_info.dma_ps_num, 3u);
    EXPECT_EQ(ps_info.dma_ps_number[0], d >> 29);
    EXPECT_EQ(ps_info.dma_ps_number100[2], (d >> 29) + 2 + 0x800);
  }
}

TEST_F(Space, EachCoreCellMovesOncePerSpaceDrawAndOnceForTheHugeKind) {
  // Defaults: vector load, vector store and huge spaces (one step each) and
  // the huge register's kind (one step): four steps per core.
  uint32_t before[18];
  for (int c = 0; c < 18; ++c) before[c] = exc_new_cp_seed[c];
  test_space_set();
  for (int c = 0; c < 18; ++c) {
    uint32_t x = before[c];
    for (int i = 0; i < 4; ++i) x = lcg(x);
    EXPECT_EQ(exc_new_cp_seed[c], x) << c;
    const uint32_t kind = x % 6;
    EXPECT_EQ(RegHug_md2[c], kind == 0 || kind == 2 ? 'I' : kind == 1 || kind == 3 ? 'L' : 'N') << c;
  }
}

TEST_F(Space, HugeModeSpacesAvoidTheCoresTestSpace) {
  test_space_set();
  std::set<uint32_t> own;
  for (uint32_t i = 0; i < ps_info.ps_num; ++i) own.insert(ps_info.ps_number[i]), own.insert(ps_info.ps_number100[i]);
  for (int c = 0; c < 18; ++c) {
    EXPECT_EQ(VldPag_md[c], 'H');
    EXPECT_EQ(VstPag_md[c], 'H');
    const uint32_t s = ps_info.vld_ps[c][0] * 32;
    EXPECT_EQ(s % 32, 0u);
    EXPECT_LT(s + 128, 0x10000u);
    for (uint32_t i = 0; i < 128; ++i) EXPECT_EQ(own.count(s + i), 0u);
    // The core's own spaces do not overlap each other.
    std::set<uint32_t> mine(own);
    for (uint32_t i = 0; i < 128; ++i) EXPECT_TRUE(mine.insert(ps_info.vld_ps[c][0] * 32 + i).second);
    for (uint32_t i = 0; i < 128; ++i) EXPECT_TRUE(mine.insert(ps_info.vst_ps[c][0] * 32 + i).second);
    for (uint32_t i = 0; i < 32; ++i) EXPECT_TRUE(mine.insert(ps_info.ps_huge[c] * 32 + i).second);
  }
}

TEST_F(Space, HugMdNoGivesLargeModeAndNoHugeSpace) {
  Parameter.hug_md = pv::NO;
  for (int c = 0; c < 18; ++c) ps_info.ps_huge[c] = 0x777, RegHug_md2[c] = 'x';
  test_space_set();
  for (int c = 0; c < 18; ++c) {
    EXPECT_EQ(VldPag_md[c], 'L');
    EXPECT_EQ(VstPag_md[c], 'L');
    EXPECT_EQ(ps_info.ps_huge[c], 0x777u);
    EXPECT_EQ(RegHug_md2[c], 'x');
    for (int k = 1; k < 4; ++k) EXPECT_EQ(ps_info.vld_ps[c][k], ps_info.vld_ps[c][0] + static_cast<uint32_t>(k));
  }
}

TEST_F(Space, DirectoryCounts) {
  // rcm_md yes: A + H + 9 for every slot, A = 2 ps_num (+1 when the first
  // space is not 0).
  test_area_tp = data8b_of(0x100000);
  test_space_set();
  for (int c = 0; c < 18; ++c) EXPECT_EQ(ps_info.ps_dir_num[c], 2u + 1u + 9u);
  test_area_tp = data8b_of(0x21fff0000ull);  // spaces 0x10 and 0x11
  test_space_set();
  EXPECT_EQ(ps_info.ps_dir_num[4], 4u + 1u + 1u + 9u);
  // rcm_md no: plus 1 for far scalar loads, plus 8 for vector groups.
  Parameter.rcm_md = pv::NO;
  Parameter.dld_md = pv::SPCL;
  Parameter.hug_md = pv::NO;
  for (int g : {3, 4, 5, 10}) Ins_gp[2][g] = 0;
  Ins_gp[2][0] = 1;
  Ins_gp[3][0] = 0;
  Ins_gp[3][3] = 1;
  test_area_tp = data8b_of(0x100000);
  test_space_set();
  EXPECT_EQ(ps_info.ps_dir_num[2], 2u + 1u);  // A, far scalar loads
  EXPECT_EQ(ps_info.ps_dir_num[3], 2u + 8u);  // A, vector groups
  // Far scalar spaces only for cores with scalar loads/stores.
  EXPECT_EQ(ps_info.dld_ps[3][0], 0u);
  EXPECT_NE(ps_info.dld_ps[0][0], ps_info.dld_ps[0][1]);
}

TEST_F(Space, ForcedHugeKindAndItsLine) {
  setenv("WQ_force_RegHug_md2_rand0_5", "3", 1);
  testing::internal::CaptureStdout();
  test_space_set();
  const std::string out = testing::internal::GetCapturedStdout();
  for (int c = 0; c < 18; ++c) EXPECT_EQ(RegHug_md2[c], 'L');
  EXPECT_EQ(out.rfind("_force_ WQ_force_RegHug_md2_rand0_5(data2)=0x00030000 test_space_set:", 0), 0u) << out;
  EXPECT_EQ(out.find('\n'), out.size() - 1);  // slot 0 only
}

TEST_F(Space, ForcedHugeKindOutsideZeroToFiveIsFatal) {
  setenv("WQ_force_RegHug_md2_rand0_5", "6", 1);
  expect_fatal([] { test_space_set(); });
  EXPECT_NE(run_log().find("WQ_force_RegHug_md2_rand0_5=6 is not 0-5"), std::string::npos);
}

TEST_F(Space, SmInsCopiesTheFirstSlotsSpaces) {
  Parameter.rcm_md = pv::NO;
  Parameter.sm_ins = pv::YES;
  Parameter.dld_md = pv::SPCL;
  const uint32_t cell5 = exc_new_cp_seed[5];
  test_space_set();
  for (int c = 1; c < 18; ++c) {
    EXPECT_EQ(std::memcmp(ps_info.vld_ps[c], ps_info.vld_ps[0], sizeof(ps_info.vld_ps[0])), 0);
    EXPECT_EQ(ps_info.ps_huge[c], ps_info.ps_huge[0]);
    EXPECT_EQ(RegHug_md2[c], RegHug_md2[0]);
    EXPECT_EQ(ps_info.dld_ps[c][1], ps_info.dld_ps[0][1]);
    EXPECT_EQ(ps_info.ps_dir_num[c], ps_info.ps_dir_num[0]);
  }
  EXPECT_EQ(exc_new_cp_seed[5], cell5);  // only slot 0 draws
  EXPECT_EQ(SmIns_ps_num, ((v(test_area_tp) + 0x4000) >> 29) - (v(test_area_tp) >> 29) + 1);
}

}  // namespace
