/*
 * Loads translation directories and entries into a one-core node, translates addresses through
 * them and compares the resulting address, exception word, and page size or space. Core and DMA
 * tables are mostly filled through the update calls, which mask what they store, while the PCIATB
 * and the overlap tests write the registers directly. The fixture builds a fresh node for each
 * test, so no table carries over. A translation ORs its bits into the caller's exception word, so
 * that word is reset before a result is compared with an exact value.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "zr_node.h"

namespace {
using namespace zrexc;

// Ends the capture that CaptureStdout began, so call it once per capture. The flush first pushes
// out text still held in the stdio buffer.
std::string captured() {
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Bit 0 is the valid bit, bits 2-1 the class, and the job id starts at bit 12. The parts are only
// ORed together, so the tag must leave those bits clear: tag 0x12300000, class 0, job id 0x42
// gives 0x12342001.
kx_atb_dir_t dir_word(uint64_t tag, int cls, uint8_t jid = 0, bool valid = true) {
  return kx_atb_dir_t{tag | (static_cast<uint64_t>(jid) << 12) | (static_cast<uint64_t>(cls) << 1) |
                      (valid ? 1u : 0u)};
}

// One full table for a directory. The default fill sets bit 0, which translation reports as
// MISSING_PAGE; a fill of 0 makes each entry present with frame 0, so tests then set just the
// entries they use.
struct Entries {
  kx_atb_entry_t e[256];
  explicit Entries(uint64_t fill = 1) {
    for (auto& x : e) x.data = fill;
  }
};

class TranslationTest : public ::testing::Test {
 protected:
  // Fixes the bound for the capacity checks: a frame at 0x2400000000 is the first one outside
  // memory.
  void SetUp() override { node->memory_end = 0x2400000000ULL; }
  std::unique_ptr<Node> node = std::make_unique<Node>(1, "Ref", 0, 0);
  Core& core() { return *node->cores[0]; }
  uint64_t atb(uint64_t va, bool write, exe_except_t* e, enum_page_size_t* ps) {
    return core().addressTranslation(va, write, e, ps);
  }
};

TEST_F(TranslationTest, CoreAtbPageSizeClasses) {
  struct Case {
    int cls;
    uint64_t tag, va, frame, expect;
    enum_page_size_t ps;
    exe_except_t e;
  };
  // For the first case the address is 0x40601234: shifted right by 21 it is 0x203, whose low 8
  // bits select entry 3, and the low 21 bits, 0x1234, are added to the frame.
  const Case cases[] = {
      // 2 MB: index = bits 28-21, offset 21 bits.
      {1, 0x40000000, 0x40000000 + 3 * 0x200000 + 0x1234, 0x7600000, 0x7600000 + 0x1234, PAGE_2M, 0},
      // 64 MB: index = bits 33-26, offset 26 bits.
      {2, 0x400000000, 0x400000000 + 5 * 0x4000000 + 0x123456, 0x1C000000, 0x1C123456, PAGE_64M, 0},
      // Classes 0 and 3 never match in the core ATB.
      {0, 0x40000000, 0x40000010, 0x1000, 0x40000010, PAGE_NONE, MISSING_SPACE},
      {3, 0x1000000000, 0x1000000010, 0x1000, 0x1000000010, PAGE_NONE, MISSING_SPACE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls);
    Entries entries(0);
    // Classes 0 and 3 take the 64 MB shift too, which does no harm because their directories are
    // never matched and the entry is not read.
    const uint64_t index = c.cls == 1 ? (c.va >> 21) & 0xFF : (c.va >> 26) & 0xFF;
    entries.e[index].data = c.frame;
    kx_atb_dir_t d = dir_word(c.tag, c.cls);
    ASSERT_EQ(core().update_atb(&d, entries.e, 0), 1);
    exe_except_t e = 0;
    // Starts at a value no case expects, so PAGE_NONE after a miss proves that the translation
    // wrote it.
    enum_page_size_t ps = PAGE_4K;
    // On a miss the address comes back unchanged, and only the exception word tells it from a real
    // translation.
    EXPECT_EQ(atb(c.va, false, &e, &ps), c.expect);
    EXPECT_EQ(ps, c.ps);
    EXPECT_EQ(e, c.e);
  }
}

// Both directories cover address 0x10. Number 7 is loaded before number 3, so the result shows
// that the lowest directory number decides, not the order of loading.
TEST_F(TranslationTest, CoreAtbFirstMatchWins) {
  Entries low(0), high(0);
  low.e[0].data = 0x200000;
  high.e[0].data = 0x400000;
  kx_atb_dir_t d = dir_word(0, PAGE_2M);
  core().update_atb(&d, high.e, 7);
  core().update_atb(&d, low.e, 3);
  exe_except_t e = 0;
  enum_page_size_t ps;
  EXPECT_EQ(atb(0x10, false, &e, &ps), 0x200010u);
  EXPECT_EQ(e, 0u) << "two matching directories are no multi-hit";
  // An invalid lower directory is skipped.
  kx_atb_dir_t off = dir_word(0, PAGE_2M, 0, false);
  // Reloads directory 3 with its valid bit clear but the same entries, so the search must go on to
  // directory 7 and its frame 0x400000.
  core().update_atb(&off, low.e, 3);
  EXPECT_EQ(atb(0x10, false, &e, &ps), 0x400010u);
}

TEST_F(TranslationTest, CoreAtbEntryBits) {
  Entries entries(0);
  entries.e[0].data = 0x600000 | 4;      // write protected
  entries.e[1].data = 0x800000 | 4 | 1;  // missing and protected
  entries.e[2].data = 0x2400000000ULL;   // at the memory end
  kx_atb_dir_t d = dir_word(0, PAGE_2M);
  core().update_atb(&d, entries.e, 0);
  struct Case {
    uint64_t va;
    bool write;
    uint64_t out;
    exe_except_t e;
  };
  // A missing page takes priority over protection and gives address 0. A protection or capacity
  // error still gives the translated address, so callers must test the exception word and not the
  // address.
  const Case cases[] = {
      {0x10, false, 0x600010, 0},
      {0x10, true, 0x600010, MEM_PROTECTION},
      {0x200010, true, 0, MISSING_PAGE},
      {0x200010, false, 0, MISSING_PAGE},
      {0x400010, false, 0x2400000010ULL, SUB_OVER_CAPACITY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.va);
    exe_except_t e = 0;
    enum_page_size_t ps;
    EXPECT_EQ(atb(c.va, c.write, &e, &ps), c.out);
    EXPECT_EQ(e, c.e);
  }
  // Seeds an unrelated bit to show that the translation ORs into the word instead of assigning it.
  exe_except_t e = DIVIDE;
  enum_page_size_t ps;
  atb(0x10, true, &e, &ps);
  EXPECT_EQ(e, DIVIDE | MEM_PROTECTION) << "bits already in the word stay";
}

TEST_F(TranslationTest, CoreAtbWriteThroughMemoryIsRefusedOnProtection) {
  Entries entries(0);
  entries.e[0].data = 0x600000 | 4;
  kx_atb_dir_t d = dir_word(0, PAGE_2M);
  core().update_atb(&d, entries.e, 0);
  enum_page_size_t ps = PAGE_NONE;
  // The protection check comes before the store: the write returns the error, reports the page
  // size it found, and creates no memory page.
  EXPECT_EQ(node->memory->write(0x10, 5, 8, zrmode::ATB, &ps, &core(), node.get()), MEM_PROTECTION);
  EXPECT_EQ(ps, PAGE_2M);
  EXPECT_EQ(node->memory->page_count(), 0u);
  // The same entry still allows reads. The page was never created, and such a read fills every
  // byte with 01; v starts as 1, so an untouched variable would fail the comparison.
  uint64_t v = 1;
  EXPECT_EQ(node->memory->read(0x10, &v, 8, zrmode::ATB, &ps, &core(), node.get()), 0u);
  EXPECT_EQ(v, 0x0101010101010101ULL);
}

// All-ones input makes the stored word equal to the mask. Directories keep bits 47-12 and 2-0;
// core entries keep bits 47-9, 7-5 and 2-0; DMAATB entries keep the same low bits but reach up to
// bit 51.
TEST_F(TranslationTest, TableLoadsAreMaskedAndRefuseBadIndexes) {
  Entries entries(~0ULL);
  kx_atb_dir_t d{~0ULL};
  EXPECT_EQ(core().update_atb(&d, entries.e, 31), 1);
  EXPECT_EQ(core().system_area->ATBD[31], 0x0000FFFFFFFFF007ULL);
  EXPECT_EQ(core().system_area->ATB[31][200], 0x0000FFFFFFFFFEE7ULL);
  // The core has directories 0 to 31 and the node 0 to 255. An index outside its range is refused
  // with 0, where a load returns 1.
  EXPECT_EQ(core().update_atb(&d, entries.e, 32), 0);
  EXPECT_EQ(core().update_atb(&d, entries.e, -1), 0);
  EXPECT_EQ(node->update_dmaatb(&d, entries.e, 255), 1);
  EXPECT_EQ(node->common_area->DMAATBD[255], 0x0000FFFFFFFFF007ULL);
  EXPECT_EQ(node->common_area->DMAATB[255][0], 0x000FFFFFFFFFFEE7ULL);
  EXPECT_EQ(node->update_dmaatb(&d, entries.e, 256), 0);
  kx_pciatb_entry_t p{0x1234};
  EXPECT_EQ(node->update_pciatb(&p, 0), 1);
  EXPECT_EQ(node->common_area->PCIATB[0], 0u) << "the PCIATB load loads nothing";
}

TEST_F(TranslationTest, DmaatbJobIdAndClasses) {
  struct Case {
    int cls;
    uint64_t tag, va, frame, expect;
  };
  const Case cases[] = {
      {0, 0x12300000, 0x12300000 + 7 * 0x1000 + 0x123, 0xABC000, 0xABC123},
      {1, 0x40000000, 0x40000000 + 2 * 0x200000 + 0x5, 0x600000, 0x600005},
      {2, 0x400000000, 0x400000000 + 1 * 0x4000000 + 0x77, 0x8000000, 0x8000077},
      {3, 0x1000000000, 0x1000000000 + 3 * 0x10000000 + 0x99, 0x30000000, 0x30000099},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls);
    // Index shift for each class: pages of 4 KB, 2 MB, 64 MB and 256 MB. In the class 0 case
    // 0x12307123 shifted by 12 ends in 0x07, so entry 7 is used and offset 0x123 remains.
    const int bits[4] = {12, 21, 26, 28};
    Entries entries(0);
    // Bits 11-9 of an entry hold the space number, here 6, which the translation hands back
    // separately from the address.
    entries.e[(c.va >> bits[c.cls]) & 0xFF].data = c.frame | (6u << 9);
    kx_atb_dir_t d = dir_word(c.tag, c.cls, 0x42);
    // Each case reloads slot 9, so the directory of the case before is replaced and cannot match.
    node->update_dmaatb(&d, entries.e, 9);
    exe_except_t e = 0;
    uint32_t space = 99;
    EXPECT_EQ(node->addressTranslation(0x42, c.va, false, &e, &space), c.expect);
    EXPECT_EQ(e, 0u);
    EXPECT_EQ(space, 6u);
    e = 0;
    space = 99;
    EXPECT_EQ(node->addressTranslation(0x43, c.va, false, &e, &space), c.va) << "other job id";
    EXPECT_EQ(e, MISSING_SPACE);
    EXPECT_EQ(space, 99u) << "space untouched without a hit";
    // Bits above 47 take no part in the match.
    e = 0;
    EXPECT_EQ(node->addressTranslation(0x42, c.va | 0xFFFF000000000000ULL, false, &e, &space),
              c.expect);
  }
}

TEST_F(TranslationTest, DmaatbEntryBitsAndSpaces) {
  Entries entries(0);
  const uint64_t end = node->memory_end;
  entries.e[0].data = 0x400000 | (6u << 9);
  entries.e[1].data = 0x200000 | (6u << 9) | 4 | 1;
  entries.e[2].data = 0x800000 | (2u << 9) | 4;
  entries.e[3].data = (end & ~0x1FFFFFULL) | (6u << 9);
  // Entries 4, 6, 8 and 9 hold the same frame at the memory end as entry 3, but in spaces 0, 2, 4
  // and 5. Only space 6 is held to the memory capacity.
  for (uint64_t s : {0u, 2u, 4u, 5u}) entries.e[4 + s].data = (end & ~0x1FFFFFULL) | (s << 9);
  entries.e[20].data = 0x500000 | (1u << 9);
  entries.e[21].data = 0x500000 | (3u << 9);
  entries.e[22].data = 0x500000 | (7u << 9);
  kx_atb_dir_t d = dir_word(0, PAGE_2M, 1);
  node->update_dmaatb(&d, entries.e, 0);
  struct Case {
    uint64_t va;
    bool write;
    uint64_t out;
    exe_except_t e;
    uint32_t space;
  };
  const uint64_t M = 0x200000;
  // Here an error gives address 0, even for protection, where the core ATB gives the translated
  // address. The space is stored even then, because a directory matched. Spaces 1, 3 and 7 are
  // refused with MEM_ACCESS.
  const Case cases[] = {
      {0x10, false, 0x400010, 0, 6},
      {M + 0x10, true, 0, MISSING_PAGE, 6},
      {2 * M + 0x10, true, 0, MEM_PROTECTION, 2},
      {2 * M + 0x10, false, 0x800010, 0, 2},
      {3 * M, false, 0, SUB_OVER_CAPACITY, 6},
      {4 * M, false, end & ~0x1FFFFFULL, 0, 0},
      {6 * M, false, end & ~0x1FFFFFULL, 0, 2},
      {8 * M, false, end & ~0x1FFFFFULL, 0, 4},
      {9 * M, false, end & ~0x1FFFFFULL, 0, 5},
      {20 * M, false, 0, MEM_ACCESS, 1},
      {21 * M, false, 0, MEM_ACCESS, 3},
      {22 * M, false, 0, MEM_ACCESS, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.va);
    exe_except_t e = 0;
    uint32_t space = 99;
    EXPECT_EQ(node->addressTranslation(1, c.va, c.write, &e, &space), c.out);
    EXPECT_EQ(e, c.e);
    EXPECT_EQ(space, c.space);
  }
  // Entry 0 would translate this address to 0x400010, but a word that is not clear on entry
  // suppresses the result, so callers must zero it before each translation.
  exe_except_t e = INEXACT;
  uint32_t space = 0;
  EXPECT_EQ(node->addressTranslation(1, 0x10, false, &e, &space), 0u)
      << "a word that already holds a bit gives 0";
}

TEST_F(TranslationTest, PciatbEntrySelection) {
  // Each entry holds its own number as the frame, so the upper part of a result names the entry
  // that was read.
  for (int k = 0; k < 2048; ++k) node->common_area->PCIATB[k] = static_cast<uint64_t>(k) << 36;
  exe_except_t e = 0;
  // 2 MB pages: address 0x00200123 reads entry 1.
  EXPECT_EQ(node->addressTranslationPCIATB(0x00200123, false, &e), (1ULL << 36) | 0x123);
  // Bits above the index are ignored.
  EXPECT_EQ(node->addressTranslationPCIATB(0x700000000ULL | 0x00200123, false, &e), (1ULL << 36) | 0x123);
  // With 26 offset bits, 0x00200123 lies wholly inside page 0 and comes back as it was, while 3 *
  // 0x4000000 + 0x55 selects entry 3.
  node->common_area->PCIATBA = 1;  // 64 MB pages: the same address reads entry 0
  EXPECT_EQ(node->addressTranslationPCIATB(0x00200123, false, &e), 0x00200123u);
  EXPECT_EQ(node->addressTranslationPCIATB(3 * 0x4000000ULL + 0x55, false, &e), (3ULL << 36) | 0x55);
  EXPECT_EQ(e, 0u);
  // Needs its own node, since the entries and the page size of the fixture's node were changed
  // above. The low 21 bits of 0x12345678 are 0x145678.
  Node fresh(1, "Ref", 0, 0);
  EXPECT_EQ(fresh.addressTranslationPCIATB(0x12345678, false, &e), 0x12345678u & 0x1FFFFF)
      << "a cleared PCIATB maps to the page offset";
}

TEST_F(TranslationTest, CoreAtbOverlapCheck) {
  uint64_t* dirs = core().system_area->ATBD;
  EXPECT_EQ(core().check_atb_integrity(), 0u);
  dirs[2] = 0x40000000 | (1 << 1) | 1;
  dirs[5] = 0x40000000 | (1 << 1) | 1 | 0x5000;  // job-id bits differ, still a 2 MB overlap
  dirs[6] = 0x40000000 | (2 << 1) | 1;           // same tag, other class: whole words differ
  testing::internal::CaptureStdout();
  EXPECT_EQ(core().check_atb_integrity(), MEM_ACCESS);
  std::string out = captured();
  EXPECT_NE(out.find("DRK: [Error] Specified ATB Dir overlapped. Dir[2] vs Dir[5]\n"), std::string::npos);
  EXPECT_EQ(out.find("Dir[6]"), std::string::npos) << out;
}

TEST_F(TranslationTest, DmaatbOverlapCheck) {
  uint64_t* dirs = node->common_area->DMAATBD;
  // Class 0 directories cover 256 pages of 4 KB, that is 1 MB, so directory 3 at 0x12400000 starts
  // just past this range and does not overlap.
  dirs[1] = 0x12300000 | (0 << 1) | 1 | (0x7 << 12);
  dirs[200] = 0x12300000 | (0 << 1) | 1 | (0x9 << 12);  // job id is not compared
  dirs[3] = 0x12400000 | 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(node->check_dmaatb_integrity(), MEM_ACCESS);
  // Comparing the whole output proves that the pair is reported once. The printed address has the
  // job id and the low control bits removed.
  EXPECT_EQ(captured(),
            "QFM: [Error] Specified DMAATB Dir overlapped. Dir[1] vs Dir[200] 0000000012300000\n");
  dirs[200] = 0;
  EXPECT_EQ(node->check_dmaatb_integrity(), 0u);
}

}  // namespace
