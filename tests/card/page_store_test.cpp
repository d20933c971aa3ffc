// Direct page stores: the page layout, byte order and page crossing, the
// whole-page path against the element path, the program trailer and the
// vector load/store test-mode areas.
#include <random>
#include <vector>

#include "load_test_util.h"

namespace {

// clean_case() runs before each test, and wq_exit_hook is cleared after it so that no hook reaches
// the next test. Page counts below are exact, which relies on h starting with no pages.
class PageStore : public ::testing::Test {
 protected:
  void SetUp() override { clean_case(); }
  void TearDown() override { wq_exit_hook = nullptr; }
  NodeHolder h;
};

// The store goes to base plus offset, 0x3000010. words[0] is the high half, so the value is
// 0x1122334455667788, and its lowest byte 0x88 comes first in memory.
TEST_F(PageStore, NewPageReadsOnesAndStoredBytesLittleEndian) {
  const uint32_t words[2] = {0x11223344, 0x55667788};  // high word first
  wq_if_mem_wr(h.mem(), area_at(0x3000000), 0x10, 8, words);
  const uint8_t want[8] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  for (int b = 0; b < 8; ++b) EXPECT_EQ(load1(h.mem(), 0x3000010 + b), want[b]) << b;
  // The bytes just before and just after the eight stored ones still hold the 0x01 that fills a
  // new page.
  EXPECT_EQ(load1(h.mem(), 0x300000f), 0x01);
  EXPECT_EQ(load1(h.mem(), 0x3000018), 0x01);
  EXPECT_EQ(load8(h.mem(), 0x300fff8), 0x0101010101010101ULL);
  // Pages are 64 KiB, so the page number is the address shifted right by 16: 0x3000000 gives
  // 0x300. The marks are kept per byte and must end exactly at offset 0x18.
  const Page* p = h.mem()->find_page(0x300);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->written(0x10));
  EXPECT_TRUE(p->written(0x17));
  EXPECT_FALSE(p->written(0x18));
  EXPECT_EQ(h.mem()->page_count(), 1u);
}

// The area starts 16 bytes before the end of page 0x400, so w[0] to w[3] fill that page's tail and
// w[4] to w[7] open page 0x401. The source index must carry on across the split, not restart.
TEST_F(PageStore, CrossingAPageBoundaryContinuesOnTheNextPage) {
  std::vector<uint32_t> w(8);
  for (int i = 0; i < 8; ++i) w[i] = 0xa0 + i;
  wq_if_mem_wr(h.mem(), area_at(0x400fff0), 0, 32, w.data());
  EXPECT_EQ(load8(h.mem(), 0x400fff0), 0x000000a0000000a1ULL);
  EXPECT_EQ(load8(h.mem(), 0x400fff8), 0x000000a2000000a3ULL);
  EXPECT_EQ(load8(h.mem(), 0x4010000), 0x000000a4000000a5ULL);
  EXPECT_EQ(load8(h.mem(), 0x4010008), 0x000000a6000000a7ULL);
  EXPECT_EQ(h.mem()->page_count(), 2u);
}

// Size 0 must not even create the page. Size 9 is rounded up to 16, so the second word (3, 4) is
// stored whole and the caller's buffer has to hold the rounded size.
TEST_F(PageStore, SizeZeroWritesNothingAndOddSizesRoundUp) {
  const uint32_t w[4] = {1, 2, 3, 4};
  wq_if_mem_wr(h.mem(), area_at(0x5000000), 0, 0, w);
  EXPECT_EQ(h.mem()->page_count(), 0u);
  wq_if_mem_wr(h.mem(), area_at(0x5000000), 0, 9, w);
  EXPECT_EQ(load8(h.mem(), 0x5000008), 0x0000000300000004ULL);
  EXPECT_EQ(load8(h.mem(), 0x5000010), 0x0101010101010101ULL);
}

TEST_F(PageStore, FillWritesBothHalves) {
  // Offset 8 and size 16 cover 0x6000008 to 0x6000017. The 32-bit pattern goes into both halves of
  // each 8-byte word, and the word before the offset keeps its fill.
  wq_if_mem_cl(h.mem(), area_at(0x6000000), 8, 16, 0xdeadbeef);
  EXPECT_EQ(load8(h.mem(), 0x6000008), 0xdeadbeefdeadbeefULL);
  EXPECT_EQ(load8(h.mem(), 0x6000010), 0xdeadbeefdeadbeefULL);
  EXPECT_EQ(load8(h.mem(), 0x6000000), 0x0101010101010101ULL);
}

// At the address in kx_padr_mem_ofs the low byte of each 32-bit word is replaced by the node's
// number: for 5, 0x11223344 becomes 0x11223305. The same data at 0x7000100 goes in unchanged.
TEST_F(PageStore, DmaDataCardBytesOnlyAtTheDmaArea) {
  WQ_dma_data = 1;
  kx_padr_mem_ofs = 0x7000000;
  NodeHolder other(5);
  const uint32_t w[2] = {0x11223344, 0x55667788};
  wq_if_mem_wr(other.mem(), area_at(0x7000000), 0, 8, w);
  wq_if_mem_wr(other.mem(), area_at(0x7000100), 0, 8, w);
  EXPECT_EQ(load8(other.mem(), 0x7000000), 0x1122330555667705ULL);
  EXPECT_EQ(load8(other.mem(), 0x7000100), 0x1122334455667788ULL);
}

// Page-at-a-time stores and the simulator's element stores give the same
// pages: data and written flags.
TEST_F(PageStore, PageStoresMatchElementStoresOnRandomImages) {
  // Both nodes gather the stores of all 30 trials, so later ranges may overlap earlier ones. The
  // fixed seed makes a failure repeatable.
  NodeHolder elem;
  std::mt19937_64 rng(7);
  for (int trial = 0; trial < 30; ++trial) {
    // Start addresses are 8-byte aligned within 2 MiB. Sizes reach almost three pages and need not
    // be multiples of 8, so rounding and page crossings both occur.
    const uint64_t a = 0x10000000ULL + 8 * (rng() % 0x40000);
    const uint64_t size = rng() % 0x30000;
    // Two 32-bit words for each 8-byte word, rounded up, plus two spare: size 9 gives 6. The spare
    // pair keeps the buffer from being empty at size 0.
    std::vector<uint32_t> w((size + 7) / 8 * 2 + 2);
    for (auto& x : w) x = static_cast<uint32_t>(rng());
    wq_if_mem_wr(h.mem(), area_at(a), 0, size, w.data());
    for (uint64_t k = 0; k < (size + 7) / 8; ++k)
      zrsim_memory_store8b(elem.mem(), a + 8 * k, (static_cast<uint64_t>(w[2 * k]) << 32) | w[2 * k + 1]);
  }
  // Equal page lists are required first, because the loop then looks up each number in both nodes
  // and uses the results without a null check.
  const auto pages = h.mem()->page_numbers();
  ASSERT_EQ(pages, elem.mem()->page_numbers());
  for (uint64_t p : pages) {
    const Page* x = h.mem()->find_page(p);
    const Page* y = elem.mem()->find_page(p);
    ASSERT_EQ(std::memcmp(x->data, y->data, Page::SIZE), 0) << p;
    ASSERT_EQ(std::memcmp(x->marks, y->marks, Page::MARK_BYTES), 0) << p;
  }
}

// The program: n - 3 words of the buffer, then the fixed trailer.
struct TrailerCase {
  const char* name;
  int count;
  int usrcc;
  int from_file;
  // Equals count - 3, or 0 when count is 3 or less.
  int words_written;
  bool trailer;
  // Only compared when trailer is true.
  uint64_t first_trailer;
};
const TrailerCase kTrailer[] = {
    {"ten_words", 10, 0, 0, 7, true, 0x221f100000000000ULL},
    {"usrcc_switch", 10, 1, 0, 7, true, 0x221f000000000000ULL},
    {"three_or_less", 3, 0, 0, 0, true, 0x221f100000000000ULL},
    {"user_file", 10, 0, 1, 7, false, 0},
};

class Trailer : public PageStore, public ::testing::WithParamInterface<TrailerCase> {};

TEST_P(Trailer, WordsAndTrailer) {
  const TrailerCase& c = GetParam();
  // Card and core are both nonzero, so swapped or ignored indices would show up.
  const int card = 2, core = 4;
  inst_area[core] = area_at(0x8000000);
  // The counts lie in one flat array with 32 cores to a card, so card 2, core 4 is element 68.
  check_inst_cnt[card * 32 + core] = c.count;
  set_usrcc = static_cast<uint64_t>(c.usrcc);
  instf_monc[core] = static_cast<uint8_t>(c.from_file);
  uint32_t* p = reinterpret_cast<uint32_t*>(Mkinst_b[card][core]);
  // Twenty 32-bit words make ten 8-byte words. The last three are nonzero too, so they would be
  // noticed if they were stored in place of the trailer.
  for (int i = 0; i < 20; ++i) p[i] = 0x1000 + i;
  wq_if_mem_wr_mass(h.mem(), core, card);
  for (int k = 0; k < c.words_written; ++k)
    EXPECT_EQ(load8(h.mem(), 0x8000000 + 8 * k), (static_cast<uint64_t>(0x1000 + 2 * k) << 32) | (0x1001 + 2 * k));
  // With 7 words written the trailer starts at 0x8000038, and with none it starts at the area's
  // base. For a user file this address must still hold the fill.
  const uint64_t t = 0x8000000 + 8 * c.words_written;
  if (c.trailer) {
    EXPECT_EQ(load8(h.mem(), t), c.first_trailer);
    EXPECT_EQ(load8(h.mem(), t + 8), 0x281e000000000000ULL);
    EXPECT_EQ(load8(h.mem(), t + 16), 0x3f00000000000000ULL);
  } else {
    EXPECT_EQ(load8(h.mem(), t), 0x0101010101010101ULL);
  }
  std::memset(p, 0, 80);
}

INSTANTIATE_TEST_SUITE_P(Cases, Trailer, ::testing::ValuesIn(kTrailer),
                         [](const ::testing::TestParamInfo<TrailerCase>& i) { return std::string(i.param.name); });

// The debug count 2 replaces 50 and is stored back as 2 + 3 = 5. The usual count - 3 then gives
// two program words, which puts the trailer at 0x9000010.
TEST_F(PageStore, AnalysisDebugCountReplacesTheCount) {
  dbg_anl_f = 1;
  dbg_inst_cnt = 2;
  inst_area[0] = area_at(0x9000000);
  check_inst_cnt[0] = 50;
  uint32_t* p = reinterpret_cast<uint32_t*>(Mkinst_b[0][0]);
  p[0] = 7;
  p[1] = 8;
  wq_if_mem_wr_mass(h.mem(), 0, 0);
  EXPECT_EQ(check_inst_cnt[0], 5);
  EXPECT_EQ(load8(h.mem(), 0x9000000), 0x0000000700000008ULL);
  EXPECT_EQ(load8(h.mem(), 0x9000010), 0x221f100000000000ULL);
  p[0] = p[1] = 0;
}

TEST_F(PageStore, VectorLoadTestModeAreas) {
  const int card = 1, core = 3;
  uint32_t* p = reinterpret_cast<uint32_t*>(Mkinst_b[card][core]);
  for (int i = 0; i < 128; ++i) p[i] = 0x500 + i;
  test_area_tp = data8b_of(0x200000000ULL);
  total_test_sz = data8b_of(0x61a0000);
  auto word = [&](int k) { return (static_cast<uint64_t>(p[2 * k]) << 32) | p[2 * k + 1]; };
  // Few instructions: eight copies of the first 16 words.
  xyzd_multi[core].inst_no = 10;
  no_huge[core] = 0;
  wq_if_mem_vld_md(h.mem(), core, card);
  for (int b = 0; b < 8; ++b)
    for (int k = 0; k < 16; ++k) ASSERT_EQ(load8(h.mem(), 0x200000000ULL + 0x80 * b + 8 * k), word(k));
  // The area ends at 0x200000000 + 0x61a0000 = 0x2061a0000. The 16 GiB block holding that address
  // ends at 0x400000000, and 32 bytes below it is 0x3ffffffe0.
  const uint64_t t = 0x3ffffffe0ULL;  // last 32 bytes of the 16 GiB block of the end
  for (int k = 0; k < 4; ++k) EXPECT_EQ(load8(h.mem(), t + 8 * k), word(k));
  EXPECT_EQ(load8(h.mem(), t + 32), 0x0101010101010101ULL);
  // Many instructions: two copies of 64 words; no huge pages: end of the 512 MiB block.
  h.node->refresh_mem();
  xyzd_multi[core].inst_no = 64;
  no_huge[core] = 1;
  wq_if_mem_vld_md(h.mem(), core, card);
  for (int k = 0; k < 64; ++k) {
    ASSERT_EQ(load8(h.mem(), 0x200000000ULL + 8 * k), word(k));
    ASSERT_EQ(load8(h.mem(), 0x200000200ULL + 8 * k), word(k));
  }
  // The 512 MiB block around 0x2061a0000 ends at 0x220000000, so the tail copy starts at
  // 0x21fffffe0.
  EXPECT_EQ(load8(h.mem(), 0x21fffffe0ULL), word(0));
  // The instruction buffer is global, so the 128 words set above are cleared for later tests.
  std::memset(p, 0, 512);
}

}  // namespace
