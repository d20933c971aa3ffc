// Test-space top, area layout, result addresses and job numbers: the cell
// rules of each draw and the layouts of the parameter variants.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

#include "layout_checks.h"
#include "layout_test_util.h"

namespace {

using layout_check::v;

class Area : public LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    layout_check::begin_file(nullptr, 1);
    unsetenv("WQ_kxm_adr");
    unsetenv("WQ_ParalleDma_alignment");
  }
  void TearDown() override {
    unsetenv("WQ_kxm_adr");
    test_area_forget_switches();
    LayoutTest::TearDown();
  }
  static uint32_t& master() { return *get_rand_mst_ptr(); }
  static void small_card() {
    Am_info[0].memory = 256;  // MiB
    total_test_sz = data8b_of(0x61a0000ull + 64u * 1024u);
  }
};

TEST_F(Area, TopSearchHalvesTheMaskUntilTheCandidateFitsAndLeavesTheCell) {
  // 256 MiB card, free = 0x10000000 - 0x61b0000 - 1 MiB = 0x9d50000.
  // From 0x030004ba: x1 0x8f0017a1, x2 0xcb007624: 0x0fffc000 & x2 =
  // 0x0b004000 does not fit; then x2' = 0x530b897e: 0x07ffc000 & x2' =
  // 0x030b8000 fits; the top is that + 1 MiB.
  small_card();
  master() = 0x030004ba;
  get_test_addr();
  EXPECT_EQ(v(test_area_tp), 0x031b8000u);
  EXPECT_EQ(master(), 0x030004bau);
}

TEST_F(Area, FirstCandidateThatFitsIsTaken) {
  // From 1: x1 = 4, x2 = 0x80000013; 0x0fffc000 & x2 = 0: the top is 1 MiB.
  small_card();
  master() = 1;
  get_test_addr();
  EXPECT_EQ(v(test_area_tp), 0x100000u);
}

TEST_F(Area, KxmAdrReplacesTheOffsetAndIsReadOnce) {
  small_card();
  setenv("WQ_kxm_adr", "0x300000", 1);
  master() = 1;
  get_test_addr();
  EXPECT_EQ(v(test_area_tp), 0x300000u);
  setenv("WQ_kxm_adr", "0x500000", 1);  // kept from the first call
  get_test_addr();
  EXPECT_EQ(v(test_area_tp), 0x300000u);
}

TEST_F(Area, ParallelDmaModeOffsetsByTheCardsShare) {
  Am_info[0].memory = 4096;
  Am_info_size = 0x100;
  node_list = {2};
  WQ_mode = 0x100 | (1u << 9);  // n = (1 + 2) mod 8 = 3
  master() = 1;
  get_test_addr();
  WQ_mode = 0;
  // 4 GiB card: from 1 the first candidate is 0xffffc000 & 0x80000013 =
  // 0x80000000, which fits; the offset is 3 x 0x100 MiB.
  EXPECT_EQ(v(test_area_tp), 0x80000000ull + (3ull * 0x100u << 20));
  // With the alignment switch 0xfe MiB less.
  test_area_forget_switches();
  setenv("WQ_ParalleDma_alignment", "1", 1);
  WQ_mode = 0x100 | (1u << 9);
  get_test_addr();
  WQ_mode = 0;
  unsetenv("WQ_ParalleDma_alignment");
  EXPECT_EQ(v(test_area_tp), 0x80000000ull + (3ull * 0x100u << 20) - (0xfeull << 20));
}

TEST_F(Area, NoFreeMemoryEndsThroughTheAbnormalEnd) {
  Am_info[0].memory = 64;  // smaller than the test space
  master() = 1;
  expect_fatal([] { get_test_addr(); });
  EXPECT_NE(run_log().find("no free memory"), std::string::npos);
}

TEST_F(Area, KindOrderTakesOneMasterStepPerDraw) {
  // From 1 the codes x mod 8 are 4, 3, 6, 5, 0, 7, 2, 1 (no repeat), eight
  // steps, leaving 0x47869.  Kind-major: every core's inst area (code 0)
  // lies behind every core's fix and flt areas (codes 3, 4).
  master() = 1;
  test_area_set();
  EXPECT_EQ(master(), 0x47869u);
  EXPECT_GT(v(inst_area[0].adrs), v(fix_d_area[17].adrs));
  EXPECT_GT(v(fix_d_area[0].adrs), v(flt_d_area[17].adrs));
  EXPECT_GT(v(rnd_d_area[0].adrs), v(lvect_d_area[17].adrs));
  // Code 4 (flt) is the first kind: core 0's flt area starts at the top.
  EXPECT_EQ(v(flt_d_area[0].adrs), v(test_area_tp));
  EXPECT_EQ(flt_d_area[0].offset, 0u);
  EXPECT_EQ(v(flt_d_area[1].adrs), v(test_area_tp) + static_cast<uint32_t>(Parameter.dat_sz_byte));
}

TEST_F(Area, OcachePutsFltRightBehindFixOfTheSameCore) {
  Parameter.ocache = pv::YES;
  master() = 1;
  const TEST_AREA_ADRS untouched = flt_d_area[20];
  test_area_set();
  const uint32_t dat = static_cast<uint32_t>(Parameter.dat_sz_byte);
  for (int c = 0; c < 18; ++c) EXPECT_EQ(v(flt_d_area[c].adrs), v(fix_d_area[c].adrs) + dat) << c;
  // Order 4 3 ... becomes 3 4 ...: core 0's fix area at the top.
  EXPECT_EQ(v(fix_d_area[0].adrs), v(test_area_tp));
  EXPECT_EQ(std::memcmp(&untouched, &flt_d_area[20], sizeof(untouched)), 0);
}

TEST_F(Area, LopCnYesLeavesBranchAreasAlone) {
  for (TEST_AREA_ADRS& b : bran_area) b = {{0x1234, 0x5678}, 0x9abc};
  master() = 1;
  test_area_set();
  for (int c = 0; c < 18; ++c) EXPECT_EQ(v(bran_area[c].adrs), 0x123400005678u);
  Parameter.lop_cn = pv::NO;
  test_area_set();
  std::set<uint64_t> b;
  for (int c = 0; c < 18; ++c) b.insert(v(bran_area[c].adrs));
  EXPECT_EQ(b.size(), 18u);
}

TEST_F(Area, VectorAreasAreSixteenKiBAlignedAndOnlyForVectorCoresUnderRcmNo) {
  Parameter.rcm_md = pv::NO;
  for (int g : {3, 4, 5, 10}) Ins_gp[1][g] = 0;  // cores 1, 9 and 17: no vector groups
  const TEST_AREA_ADRS keep = {{7, 7}, 7};
  vldvst_d_area[1] = vldvst_d_area[9] = vldvst_d_area[17] = keep;
  master() = 1;
  test_area_set();
  EXPECT_EQ(v(vldvst_d_area[1].adrs), v(keep.adrs));
  EXPECT_EQ(v(vldvst_d_area[9].adrs), v(keep.adrs));
  EXPECT_EQ(v(vldvst_d_area[17].adrs), v(keep.adrs));
  EXPECT_EQ(v(Advf_save_adrs[1].vld_save_adrs), 0u);
  EXPECT_EQ(v(Advf_save_adrs[1].vst_save_adrs), 0u);
  for (int c : {0, 2, 16}) {
    EXPECT_EQ(v(vldvst_d_area[c].adrs) % 0x4000, 0u);
    EXPECT_EQ(vldvst_d_area[c].offset % 0x4000, 0u);
    EXPECT_EQ(v(Advf_save_adrs[c].vst_save_adrs), v(vldvst_d_area[c].adrs) + 0x2000);
  }
}

TEST_F(Area, DmaAndHmaAreasBehindTheTestAreas) {
  master() = 1;
  test_area_set();
  const uint64_t end = wq_dmawr_adr[0] + wq_dmawr_siz[0];
  const uint64_t d = (end + 0x0fffffff) & ~0x0fffffffull;
  EXPECT_EQ(v(dma_d_area.adrs), d);
  EXPECT_EQ(v(hma_d_area.adrs), d + 0x40000000);
  EXPECT_EQ(dma_d_area.offset, static_cast<uint32_t>(d - v(test_area_tp)));
  EXPECT_EQ(hma_d_area.offset, dma_d_area.offset + 0x40000000u);
  EXPECT_EQ(test_area_offset, static_cast<uint32_t>(end - v(test_area_tp)) + 0x40000000u);
}

TEST_F(Area, ResultAddressesByOrdinal) {
  master() = 1;
  test_area_set();
  for (int c = 0; c < 18; ++c) {
    EXPECT_EQ(v(Advf_save_adrs[c].reg_save_adrs), v(test_area_tp) + 0x4b000u * static_cast<unsigned>(c));
    EXPECT_EQ(v(Advf_save_adrs[c].info_save_adrs), v(br_ex_d_area[c].adrs));
    EXPECT_EQ(v(Advf_save_adrs[c].async_fix_save_adrs), 0u);
    EXPECT_EQ(v(Swsim_brinp[c]), v(test_area_tp) + bran_area[c].offset);
  }
  // Under rcm_md no the ordinal counts only the included slots.
  Parameter.rcm_md = pv::NO;
  Test_ap_info[0].flags[0] = Test_ap_info[0].flags[1] = 0;
  test_area_set();
  EXPECT_EQ(v(Advn_save_adrs[2].reg_save_adrs), v(test_area_tp));
  EXPECT_EQ(v(Advn_save_adrs[3].reg_save_adrs), v(test_area_tp) + 0x4b000u);
}

TEST_F(Area, AgnApGivesSlotZerosAreasToTheCoreAndRelocatesTheTop) {
  Parameter.agn_ap = 5;
  Parameter.rmm_sz = 16;
  master() = 1;
  test_area_set();
  const uint64_t top = v(test_area_tp);
  EXPECT_GE(top, 0x10000000u);
  EXPECT_LT(top, 0x20000000u);
  // Kind code 4 (flt) is laid first: slot 5 now holds the first area.
  EXPECT_EQ(v(flt_d_area[5].adrs), top);
  EXPECT_EQ(v(flt_d_area[0].adrs), top + 5u * static_cast<uint32_t>(Parameter.dat_sz_byte));
  EXPECT_EQ(v(Amabs_instp[5]), v(inst_area[5].adrs));
  EXPECT_LT(v(inst_area[5].adrs), v(inst_area[1].adrs));
}

TEST_F(Area, SmInsDrawsTheTopInUnitsWithoutAdvancingTheCell) {
  Parameter.rcm_md = pv::NO;
  Parameter.sm_ins = pv::YES;
  Parameter.ar_bnd = 64;
  master() = 1;
  get_test_addr();
  // mem 47870 MiB; unit 64 KiB; first = 16 units = 1 MiB; slots =
  // (free >> 10) / 64; r = step(1) mod slots + 1 = 4 mod slots + 1 = 5.
  EXPECT_EQ(v(test_area_tp), 5u * 0x10000u + 0x100000u);
  EXPECT_EQ(master(), 1u);
  // The layout takes one more step after the eight order draws.
  test_area_set();
  EXPECT_EQ(master(), wq_rand_step(0x47869u));
  EXPECT_EQ(v(inst_area[1].adrs), 0u);
}

TEST_F(Area, SmInsWithoutAFreeUnitEndsThroughTheAbnormalEnd) {
  Parameter.rcm_md = pv::NO;
  Parameter.sm_ins = pv::YES;
  Parameter.ar_bnd = 1024;
  // 99 MiB: behind the test space (0x61b0000) and the first unit 320 KiB are
  // left, less than one 1 MiB unit.
  Am_info[0].memory = 99;
  total_test_sz = data8b_of(0x61a0000ull + 64u * 1024u);
  testing::internal::CaptureStdout();
  expect_fatal([] { get_test_addr(); });
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("no space[test area] MORVEL 保留 ストール関数コール"), std::string::npos);
  EXPECT_NE(run_log().find("no 1024 KB unit free"), std::string::npos);
}

TEST_F(Area, JobNumbersAdvanceTheCellOnceAndCountOnLocally) {
  // x = step(1) = 4 stored; candidates 4, 0x13, 0x5e, 0xd5, ... locally.
  master() = 1;
  Make_JID_Data();
  EXPECT_EQ(master(), 4u);
  EXPECT_EQ(test_jid_number[0], 4);
  EXPECT_EQ(test_jid_number[1], 0x13);
  EXPECT_EQ(test_jid_number[2], 0x5e);
  EXPECT_EQ(test_jid_number[3], 0xd5);
  std::set<uint16_t> s(test_jid_number, test_jid_number + 18);
  EXPECT_EQ(s.size(), 18u);
  EXPECT_EQ(s.count(0), 0u);
  // The second case from the same cell rejects every number the table still
  // holds, so it cannot repeat them at the same places.
  master() = 1;
  Make_JID_Data();
  std::set<uint16_t> t(test_jid_number, test_jid_number + 18);
  EXPECT_EQ(t.size(), 18u);
  EXPECT_NE(test_jid_number[0], 4);
}

}  // namespace
