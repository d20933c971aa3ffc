// Translation tables of a node: the core ATB from the register image, the
// DMAATB from the plan on both sides, the PCIATB map.
#include "load_test_util.h"
#include "wq_dma.h"

namespace {

// Each test fills records of the plan or a register image, runs wq_if_atb_wr or wq_if_dmaatb_wr on
// a node, and compares the words left in that node's register areas with values rebuilt by hand.
// The inputs are process-wide globals, so SetUp clears them and gives the bases recognisable
// non-zero values that show up in the expected words. The side, "ref" or "imp", is passed as a
// string and decides where host page frames come from. Fatal inputs are expected to arrive as a
// WqExitCalled exception.
class AtbLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    clean_case();
    std::memset(wq_dma_atb_pgm, 0, sizeof wq_dma_atb_pgm);
    saved_bar = wq_dma_bar;  // the simulated cards' bus addresses, for the later tests
    std::memset(&wq_dma_bar, 0, sizeof wq_dma_bar);
    std::memset(&wq_dma_vh_map_imp, 0, sizeof wq_dma_vh_map_imp);
    // Reappears as 0x5a << 12 in every directory word checked below, with or without a record.
    test_jid_number[0] = 0x5a;
    kx_padr_mem = 0x40000000;
    dma_vh_adr_ref[0] = 0x7f0000000000ULL;
    node_list = {0};
    h.node->node_dma = {0};
  }
  void TearDown() override {
    wq_exit_hook = nullptr;
    node_list.clear();
    wq_dma_bar = saved_bar;
  }
  wq_dma_bar_t saved_bar{};
  uint64_t dir(int d) const { return h.node->common_area->DMAATBD[d]; }
  uint64_t entry(int d, int j) const { return h.node->common_area->DMAATB[d][j]; }
  NodeHolder h;
};

TEST_F(AtbLoad, CoreAtbKeepsOnlyTheDefinedBits) {
  AP_INIT_REGS& img = InitialApRegDataArea[2];
  // Clearing bits 1-2 and then setting bit 1 leaves class 1 in the field, while the set bits
  // around it show which ones the writer drops.
  img.ptno[3] = (0xffffffffffffffffULL & ~(3ULL << 1)) | (1ULL << 1);  // class 1 (2 MiB), every other bit set
  img.atb[3][7] = 0xffffffffffffffffULL;
  img.ptno[4] = 0;
  img.atb[4][0] = 0x0123456789abcdefULL;
  wq_if_atb_wr(h.node->cores[2], "imp");
  const system_protect_reg_pre_t* s = h.node->cores[2]->system_area;
  EXPECT_EQ(s->ATBD[3], 1ULL | (1ULL << 1) | (0xffffe00ULL << 20));
  // Entry: bits 0-2 and 9-11 kept, 3-8 and 48-63 dropped, the frame masked for 2 MiB.
  EXPECT_EQ(s->ATB[3][7], 0x7ULL | 0xe00ULL | (0xffffffe00ULL << 12));
  EXPECT_EQ(s->ATBD[4], 0u);
  // Page class 0 keeps the whole 36-bit frame: 0x0123456789abcdef becomes 0x456789abc000 plus flag
  // bits 0xc07. The entry is loaded even though its directory word is zero.
  EXPECT_EQ(s->ATB[4][0], (0x0123456789abcdefULL & 0xe07ULL) | (((0x0123456789abcdefULL >> 12) & 0xfffffffffULL) << 12));
  // The image is global, so it is zeroed again for later tests.
  std::memset(&img, 0, sizeof img);
}

TEST_F(AtbLoad, DirectoryWithoutRecordIsAllMissing) {
  wq_if_dmaatb_wr(h.node, "ref");
  EXPECT_EQ(dir(17), 0x5aULL << 12);
  // First, middle and last entry; a missing entry reads 0xfffffffff005, with bit 0 as the missing
  // mark.
  for (int j : {0, 128, 255}) EXPECT_EQ(entry(17, j), 1ULL | 4ULL | (0xffffffffffULL & 0xfffffffffULL) << 12);
}

TEST_F(AtbLoad, TwoMiBRecordOfThreePagesMapsThree) {
  wq_dma_atb_pgm_t& r = wq_dma_atb_pgm[0];
  r.used = 1;
  r.ps = 1;
  r.dir = 9;
  r.ladr = 0x1000000000ULL;  // directory base, page aligned
  r.size = 3 * 0x200000ULL;
  r.offs = 0x600000;
  for (int j = 0; j < 256; ++j) r.type[j] = ATB_KXM;
  // Sets bit 2 in entry 1 alone, which shows the flag is taken page by page.
  r.winh[1] = 1;
  wq_if_dmaatb_wr(h.node, "ref");
  EXPECT_EQ(dir(9), 1ULL | (1ULL << 1) | (0x5aULL << 12) | (((0x1000000000ULL >> 20) & 0xffffe00ULL) << 20));
  for (int j = 0; j < 3; ++j) {
    // The card memory base is added before the 2 MiB mask: 0x40600000 gives frame 0x40600, and
    // each page adds 512 frames. Entry 1 is therefore 0x40800c04.
    const uint64_t frame = (((0x600000ULL + kx_padr_mem) >> 12) & 0xfffffffe00ULL) + (static_cast<uint64_t>(j) << 9);
    EXPECT_EQ(entry(9, j), (j == 1 ? 4ULL : 0ULL) | (6ULL << 9) | (frame << 12)) << j;
  }
  // All 256 types are filled in, so it is the size that ends the mapping.
  for (int j = 3; j < 256; ++j) ASSERT_EQ(entry(9, j) & 1, 1u) << j;
}

TEST_F(AtbLoad, HostPageBeyondTheMapIsMissingOnlyOnTheImplementationSide) {
  wq_dma_atb_pgm_t& r = wq_dma_atb_pgm[3];
  r.used = 1;
  r.ps = 0;
  r.dir = 2;
  r.ladr = 0x200000000ULL;
  r.size = 4 * 4096;
  r.offs = 0;
  for (int j = 0; j < 256; ++j) r.type[j] = ATB_VHM;
  wq_dma_vh_map_imp.count = 2;
  wq_dma_vh_map_imp.page_size = 0x1000;
  wq_dma_vh_map_imp.total = 2 * 0x1000;
  wq_dma_vh_map_imp.vaddr[0] = 0x555500000000ULL;
  // Deliberately not adjacent to page 0, so a frame computed from the first address would fail.
  wq_dma_vh_map_imp.vaddr[1] = 0x555500009000ULL;
  NodeHolder imp;
  imp.node->node_dma = {0};
  wq_if_dmaatb_wr(imp.node, "imp");
  wq_if_dmaatb_wr(h.node, "ref");
  const system_common_reg_pre_t* I = imp.node->common_area;
  EXPECT_EQ(I->DMAATB[2][0], (2ULL << 9) | (0x555500000ULL << 12));
  EXPECT_EQ(I->DMAATB[2][1], (2ULL << 9) | (0x555500009ULL << 12));
  EXPECT_EQ(I->DMAATB[2][2] & 1, 1u);  // beyond the two pinned pages
  EXPECT_EQ(I->DMAATB[2][3] & 1, 1u);
  // The reference side counts up from one base and never consults the pinned-page map, so all four
  // pages are present.
  for (int j = 0; j < 4; ++j)
    EXPECT_EQ(entry(2, j), (2ULL << 9) | ((((dma_vh_adr_ref[0]) >> 12) + j) << 12)) << j;
}

TEST_F(AtbLoad, SingleDmaCardTakesAHighAddressByPageType) {
  wq_dma_atb_pgm_t& r = wq_dma_atb_pgm[0];
  r.used = 1;
  r.ps = 0;
  r.dir = 1;
  r.ladr = 0xf00000000000ULL;
  r.size = 4096;
  r.offs = 0x3000;
  r.type[0] = ATB_KRP;
  // Frame 3 is 0x3000 >> 12; for this type kx_padr_mem is not added.
  wq_if_dmaatb_wr(h.node, "ref");
  EXPECT_EQ(entry(1, 0), 0x3ULL << 12);  // space 0, frame from offs
}

TEST_F(AtbLoad, InvalidPageTypeIsFatal) {
  wq_dma_atb_pgm_t& r = wq_dma_atb_pgm[0];
  r.used = 1;
  r.dir = 1;
  r.ladr = 0x100000;
  r.size = 4096;
  r.type[0] = 0x7;
  const int before = exit_PVQ_calls;
  EXPECT_THROW(wq_if_dmaatb_wr(h.node, "ref"), WqExitCalled);
  EXPECT_EQ(exit_PVQ_calls, before + 1);
}

TEST_F(AtbLoad, OtherCardIndexOutOfRangeIsFatal) {
  h.node->node_dma = {0, 1};
  wq_dma_atb_pgm_t& r = wq_dma_atb_pgm[0];
  r.used = 1;
  r.dir = 1;
  // The card index sits from bit 36 upwards.
  r.ladr = 0xf00000000000ULL | (5ULL << 36);  // other index 5 of a two-card list
  r.size = 4096;
  EXPECT_THROW(wq_if_dmaatb_wr(h.node, "ref"), WqExitCalled);
}

TEST_F(AtbLoad, PciatbMapsTheFirstCardsBar) {
  wq_dma_bar.size[0][0] = 256ULL << 20;  // four 64 MiB pages
  wq_if_dmaatb_wr(h.node, "imp");
  const uint64_t* e = reinterpret_cast<const uint64_t*>(h.node->common_area);
  EXPECT_EQ(h.node->common_area->PCIATBA, 1u);
  // Entry 1, for example, is 0x4000000 + 0x40000000 with 0x10 set: 0x44000010.
  for (uint64_t i = 0; i < 4; ++i) EXPECT_EQ(e[i], ((i << 26) + kx_padr_mem) | 0x10) << i;
  for (uint64_t i = 4; i < 4096; ++i) ASSERT_EQ(e[i], 0u) << i;
  EXPECT_EQ(h.node->node_reg_area->PCISYAR[0], 0x3ffffffu);
  EXPECT_EQ(h.node->node_reg_area->PCISYMR[0], 0x3ffffffu);
  // Parallel DMA mode: no base.
  WQ_mode = 0x100;
  wq_if_dmaatb_wr(h.node, "imp");
  EXPECT_EQ(e[1], (1ULL << 26) | 0x10);
}

}  // namespace
