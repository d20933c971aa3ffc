// Translation directories and page tables: slot draws, word forms, the
// cell rule of every maker and where each table maps.
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "layout_checks.h"
#include "layout_test_util.h"

namespace {

using layout_check::v;

// Gives the tests a fixed master cell and freshly set areas and spaces. The base set-up runs first
// because the log files and the throwing exit hook must be in place before any layout routine is
// called. Tests that check draws from the master cell set it to 1 again themselves.
class Atb : public LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    layout_check::begin_file(nullptr, 1);
    wq_rand_seed();
    *get_rand_mst_ptr() = 1;
    test_area_set();
    test_space_set();
  }
  // Room for one page table of 256 entries, filled by the makers that are called directly.
  uint64_t table_[256] = {};
};

// Each call walks from the stored cell on a local copy and takes the first slot not among the
// first n entries of the list. The fifth call passes over 4, 19, 30 and 21 and reaches cell 0x928,
// which is 8 mod 32.
TEST_F(Atb, SlotDrawsRestartFromTheUnchangedCell) {
  // From cell 1: 4, 0x80000013, 0x8000005e, 0x1d5, ... mod 32 gives 4, 19,
  // 30, 21, then 8 after repeats are skipped.
  exc_new_cp_seed[2] = 1;
  uint32_t list[8];
  uint32_t n = 0;
  const uint32_t want[] = {4, 19, 30, 21, 8};
  for (uint32_t w : want) {
    const uint32_t s = atb_dir_make(list, n, 2, 32);
    EXPECT_EQ(s, w);
    list[n++] = s;
  }
  EXPECT_EQ(exc_new_cp_seed[2], 1u);
  // The list still holds five slots, but a count of 0 means none of them is looked at.
  EXPECT_EQ(atb_dir_make(list, 0, 2, 32), 4u);  // an empty list restarts the same sequence
  *get_rand_mst_ptr() = 1;
  EXPECT_EQ(atb_dir_make(list, 0, -1, 64), 4u);  // the master cell for -1
}

// A space number is the address shifted right by 29, so 0x60100000 lies in space 3, and its upper
// twin is 3 + 0x800 = 0x803. The spaces must be worked out again after the area is moved, since
// the directory is built from ps_info.
TEST_F(Atb, DirectoryWordsOfTheFirstSlots) {
  test_area_tp = data8b_of(0x60100000ull);  // space 3
  test_space_set();
  exc_new_cp_seed[0] = 1;
  ASSERT_EQ(ps_info.ps_num, 1u);
  Set_ATB_dir(0);
  const uint64_t* ptno = InitialApRegDataArea[0].ptno;
  EXPECT_EQ(ptno[4], (3ull << 29) | 3);  // 0x60000003
  EXPECT_EQ(ptno[4], 0x60000003u);
  EXPECT_EQ(ptno[19], (0x803ull << 29) | 3);
  EXPECT_EQ(atb_dir_info.ps_number[0][0], 4u);
  EXPECT_EQ(atb_dir_info.ps_number100[0][0], 19u);
  // Then the vector-load spaces (huge mode) in slots 30, 21, 8, ...
  EXPECT_EQ(atb_dir_info.vld_ps[0][0], 30u);
  // Huge spaces use a shift of 34 and low bits 5, where the other directory words use 29 and 3.
  EXPECT_EQ(ptno[30], (static_cast<uint64_t>(ps_info.vld_ps[0][0]) << 34) | 5);
  EXPECT_EQ(exc_new_cp_seed[0], 1u);
  // Unused slots keep (slot mod 8) x 0x20000000.
  std::set<uint32_t> used = {atb_dir_info.ps_number[0][0], atb_dir_info.ps_number100[0][0]};
  for (int k = 0; k < 4; ++k) used.insert(atb_dir_info.vld_ps[0][k]), used.insert(atb_dir_info.vst_ps[0][k]);
  // The huge slot is taken only when the mode is not 'N'; otherwise ps_huge must not be counted as
  // used.
  if (RegHug_md2[0] != 'N') used.insert(atb_dir_info.ps_huge[0]);
  for (uint32_t s = 0; s < 32; ++s)
    if (!used.count(s)) {
      // Slot 9, for example, keeps 1 x 0x20000000.
      EXPECT_EQ(ptno[s], (s % 8) * 0x20000000ull) << s;
    }
  EXPECT_EQ(0x400000005ull, (1ull << 34) | 5);  // huge space 1
}

// The 256 entries cover exactly one space: 256 x 2 MiB is 2^29 bytes for 'L', and 256 x 64 MiB is
// 2^34 bytes for 'H'. The odd cell value 77 shows that no step was taken.
TEST_F(Atb, LargeTableWithoutBypassIsConsecutiveFramesAndDrawsNothing) {
  exc_new_cp_seed[1] = 77;
  Make_PSPT(1, table_, 3, 'L');
  for (int j = 0; j < 256; ++j) EXPECT_EQ(table_[j], 0x60000000ull + 0x200000ull * j + 0xc00) << j;
  Make_PSPT(1, table_, 1, 'H');
  for (int j = 0; j < 256; ++j) EXPECT_EQ(table_[j], 0x400000000ull + 0x4000000ull * j + 0xc00) << j;
  EXPECT_EQ(exc_new_cp_seed[1], 77u);
}

// Bit 8 of each new cell decides whether 2 is added to that entry alone. From cell 1 the first
// three cells have it clear and the fourth, 0x1d5, has it set, so entry 3 is 0x60600c02.
TEST_F(Atb, BypassDrawsOneStoredStepPerEntry) {
  Parameter.byp_md = pv::YES;
  exc_new_cp_seed[1] = 1;
  Make_PSPT(1, table_, 3, 'L');
  uint32_t x = 1;
  for (int j = 0; j < 256; ++j) {
    x = lcg(x);
    EXPECT_EQ(table_[j], 0x60000000ull + 0x200000ull * j + 0xc00 + (((x >> 8) & 1) ? 2 : 0)) << j;
  }
  EXPECT_EQ(exc_new_cp_seed[1], x);
  exc_new_cp_seed[1] = 1;
  EXPECT_EQ(Set_Page_Attribute(0, 1), ptw_page_at_mask[(4u >> 8) & 3]);
  EXPECT_EQ(exc_new_cp_seed[1], 4u);
}

// Every entry takes one step for its selector, and a present entry takes a second for its frame.
// The first three entries thus use five cells, two of the three being present. Bit 0 set marks a
// missing entry.
TEST_F(Atb, FarScalarTableUnderPrm) {
  // Cell 1: 4 -> selector 0: frame from x2 = 0x80000013 with m = 47870/4 + 1
  // = 0x2ec0: ((0x80002ed3 << 8) & 0x1ffff000) | 0xc00 = 0x2edc00; next
  // 0x8000005e -> selector 2: 0xc01; next 0x1d5 -> selector 1: frame from
  // 0x928: ((0x2fe8 << 8) & 0x1ffff000) | 0xc00 = 0x2fec00.
  exc_new_cp_seed[0] = 1;
  Make_Dld_PSPT(table_, 0);
  EXPECT_EQ(table_[0], 0x2edc00u);
  EXPECT_EQ(table_[1], 0xc01u);
  EXPECT_EQ(table_[2], 0x2fec00u);
  int present = 0;
  uint32_t steps = 0;
  for (uint64_t e : table_) {
    if ((e & 1) == 0) {
      ++present;
      EXPECT_LT(e & ~0xfffull, 0x20000000u);
      EXPECT_EQ(e & 0xfff, 0xc00u);
    } else {
      EXPECT_EQ(e, 0xc01u);
    }
  }
  // The number of steps depends on the drawn table itself, so it is counted from the present
  // entries rather than written as a constant.
  steps = 256 + static_cast<uint32_t>(present);
  uint32_t x = 1;
  for (uint32_t i = 0; i < steps; ++i) x = lcg(x);
  EXPECT_EQ(exc_new_cp_seed[0], x);
  // Present and missing entries both occur in quantity.
  EXPECT_GT(present, 64);
  EXPECT_LT(present, 192);
}

// Outside prm two more entry forms, 0xc02 and 0xc04, can occur. Only the low 12 bits are
// collected, because the frames differ from entry to entry.
TEST_F(Atb, FarScalarSelectorsOutsidePrm) {
  Parameter.sys_md = pv::PNM;
  exc_new_cp_seed[0] = 1;
  Make_Dld_PSPT(table_, 0);
  std::set<uint64_t> kinds;
  for (uint64_t e : table_) kinds.insert(e & 0xfff);
  EXPECT_EQ(kinds, (std::set<uint64_t>{0xc00, 0xc01, 0xc02, 0xc04}));
  // exc_sm yes: signed remainder by 6, negative cells give 0xc01.
  Parameter.exc_sm = pv::YES;
  exc_new_cp_seed[0] = 1;
  Make_Dld_PSPT(table_, 0);
  kinds.clear();
  for (uint64_t e : table_) kinds.insert(e & 0xfff);
  EXPECT_EQ(kinds.count(0xc04), 0u);
  EXPECT_EQ(kinds.count(0xc02), 1u);
}

// In these cases the block offset is (kind - 1) x 0x2000 + k x 0x800, so kind 2 with k = 3 gives
// 0x3800.
struct VecCase {
  int kind, k;
  uint64_t block;  // byte offset in the core's vldvst area
  char mode;
};

// The walk moves one page and 8 bytes at a time. Each access therefore uses another table entry,
// yet the translated addresses are consecutive 8-byte words, and 256 of them fill 2 KiB.
TEST_F(Atb, FarVectorTablesWalkPagesOntoOneTwoKiBBlock) {
  const VecCase cases[] = {{1, 0, 0x0, 'H'}, {1, 1, 0x800, 'H'}, {2, 0, 0x2000, 'H'}, {2, 3, 0x3800, 'H'},
                           {1, 1, 0x800, 'L'}, {2, 0, 0x2000, 'L'}};
  for (const VecCase& c : cases) {
    // The label packs the case into one number: kind 1, k 1, mode 'L' reads as 111.
    SCOPED_TRACE(c.kind * 100 + c.k * 10 + (c.mode == 'L'));
    VldPag_md[4] = VstPag_md[4] = c.mode;
    const uint32_t space = 0x123;
    // Clearing the table makes an entry that the maker failed to write show up as 0 instead of a
    // good value from the previous case.
    std::memset(table_, 0, sizeof(table_));
    Make_Vld_Vst_PSPT(4, table_, space, c.kind, c.k);
    const uint64_t b = v(vldvst_d_area[4].adrs) + c.block;
    const uint64_t page = c.mode == 'L' ? 0x200000 : 0x4000000;
    const int shift = c.mode == 'L' ? 21 : 26;
    uint64_t va = c.mode == 'L' ? (static_cast<uint64_t>(space) << 30) | (b & 0x3fffff)
                                : (static_cast<uint64_t>(space) << 34) | (b & 0x3ffffff);
    for (int i = 0; i < 256; ++i, va += page + 8) {
      // Masking the index to 8 bits drops the space number and lets the walk wrap to the start of
      // the table when it does not begin at entry 0.
      const uint64_t e = table_[(va >> shift) & 0xff];
      EXPECT_EQ(e & (page - 1), 0xc00u);
      EXPECT_EQ((e & ~(page - 1)) | (va & (page - 1)), b + 8u * i) << i;
    }
  }
}

// The area starts just below 0x20000000, the border between spaces 0 and 1, so it needs two
// spaces. The directory must be made before the tables, because it chooses the slots they go into.
// For space 1 the first entry is 0x20000c00.
TEST_F(Atb, UpperTwinsMapTheSameFramesAsTheirSpaces) {
  test_area_tp = data8b_of(0x1fff0000ull);
  test_space_set();
  ASSERT_EQ(ps_info.ps_num, 2u);
  Set_ATB_dir(7);
  Set_ATB(7);
  const AP_INIT_REGS& img = InitialApRegDataArea[7];
  for (uint32_t i = 0; i < 2; ++i) {
    const uint32_t lo = atb_dir_info.ps_number[7][i], hi = atb_dir_info.ps_number100[7][i];
    EXPECT_NE(lo, hi);
    EXPECT_EQ(std::memcmp(img.atb[lo], img.atb[hi], sizeof(img.atb[lo])), 0);
    EXPECT_EQ(img.atb[lo][0], (static_cast<uint64_t>(ps_info.ps_number[i]) << 29) | 0xc00);
  }
}

TEST_F(Atb, MoreThanThirtyTwoSlotsIsFatal) {
  ps_info.ps_num = 12;  // 24 slots, 8 vector slots and one huge slot: 33
  for (uint32_t i = 0; i < 12; ++i) ps_info.ps_number[i] = i, ps_info.ps_number100[i] = 0x800 + i;
  RegHug_md2[0] = 'I';
  expect_fatal([] { Set_ATB_dir(0); });
  EXPECT_NE(run_log().find("more than 32 directory slots"), std::string::npos);
  // Now every slot is needed, so the last draw has to keep stepping until it meets the single free
  // one. A fatal end here would throw and fail the test.
  RegHug_md2[0] = 'N';
  Set_ATB_dir(0);  // 32 fit
}

// The DMA directory has 64 slots and draws from the master cell, which must be unchanged
// afterwards. The set has the full size only if no slot was given out twice.
TEST_F(Atb, DmaatbDirectoriesAndEntries) {
  *get_rand_mst_ptr() = 1;
  Set_DMAATB_dir();
  EXPECT_EQ(*get_rand_mst_ptr(), 1u);
  std::set<uint32_t> slots;
  for (uint32_t i = 0; i < ps_info.dma_ps_num; ++i) {
    slots.insert(atb_dir_info.dma_ps_number[i]);
    slots.insert(atb_dir_info.dma_ps_number100[i]);
    EXPECT_EQ(dmaatb_image.dir[atb_dir_info.dma_ps_number[i]], (static_cast<uint64_t>(ps_info.dma_ps_number[i]) << 29) | 3);
    EXPECT_EQ(dmaatb_image.dir[atb_dir_info.dma_ps_number100[i]],
              (static_cast<uint64_t>(ps_info.dma_ps_number100[i]) << 29) | 3);
  }
  EXPECT_EQ(slots.size(), 2u * ps_info.dma_ps_num);
  EXPECT_EQ(atb_dir_info.dma_ps_number[0], 4u);  // 4 mod 64 from cell 1
  Set_DMAATB();
  const uint64_t* lo = dmaatb_image.entry[atb_dir_info.dma_ps_number[1]];
  const uint64_t* hi = dmaatb_image.entry[atb_dir_info.dma_ps_number100[1]];
  for (int j = 0; j < 256; ++j) {
    // Both tables are compared with frames of the lower space, so the twin reaches the same memory
    // and differs only in the space code, which sits at bit 10: 3 gives 0xc00 and 1 gives 0x400.
    const uint64_t frame = (static_cast<uint64_t>(ps_info.dma_ps_number[1]) << 29) + 0x200000ull * j;
    EXPECT_EQ(lo[j], frame | 0xc00);  // space code 3
    EXPECT_EQ(hi[j], frame | 0x400);  // space code 1
  }
  // Under byp_md yes the master cell's bypass bit stays once drawn.
  Parameter.byp_md = pv::YES;
  *get_rand_mst_ptr() = 1;
  MAKE_PSPT_DMA(table_, 2, 'L', 6);
  // Unlike Make_PSPT, this maker carries the bypass bit on to the following entries. Cell 0x1d5 is
  // the first with bit 8 set, so entries 0 to 2 lack it and all from entry 3, 0x40601802, have it.
  bool seen = false;
  uint32_t x = 1;
  for (int j = 0; j < 256; ++j) {
    x = lcg(x);
    seen = seen || ((x >> 8) & 1);
    EXPECT_EQ(table_[j], ((2ull << 29) + 0x200000ull * j) | 0x1800 | (seen ? 2u : 0u)) << j;
  }
  EXPECT_EQ(*get_rand_mst_ptr(), x);
}

}  // namespace
