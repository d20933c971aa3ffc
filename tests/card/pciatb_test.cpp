// Card memory through the PCIATB window.
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "card_fixture.h"
#include "text_util.h"

namespace {
using namespace cardtest;

using Lines = std::vector<std::string>;

// Only the last page used is remembered, not the contents of each entry. Reading 0x200000
// therefore writes entry 1 again, although it still holds that page from the write.
TEST_F(CardLayer, TwoMegabytePages) {
  begin_capture();
  fpga_mem_write8B(0x1000, 0xA1, 0, 0);
  fpga_mem_write8B(0x1008, 0xA2, 0, 0);
  fpga_mem_write8B(0x200000, 0xA3, 0, 0);
  fpga_mem_write8B(0x40000018, 0xA4, 0, 0);
  unsigned long long back[4] = {}, neighbour = 0;
  fpga_mem_read8B(0x1000, &back[0], 0, 0);
  fpga_mem_read8B(0x1008, &back[1], 0, 0);
  fpga_mem_read8B(0x200000, &back[2], 0, 0);
  fpga_mem_read8B(0x40000018, &back[3], 0, 0);
  // Same page as the read before it, so it adds no entry line.
  fpga_mem_read8B(0x40000020, &neighbour, 0, 0);
  const std::string text = end_capture();
  EXPECT_EQ(pciatb_lines(text), (Lines{"WQ_DUMP NODE=0 PCIATB0000  2MB 0x0000000000000010",
                                       "WQ_DUMP NODE=0 PCIATB0001  2MB 0x0000000000200010",
                                       "WQ_DUMP NODE=0 PCIATB0000  2MB 0x0000000040000010",
                                       // the reads: each change of page writes the entry again
                                       "WQ_DUMP NODE=0 PCIATB0000  2MB 0x0000000000000010",
                                       "WQ_DUMP NODE=0 PCIATB0001  2MB 0x0000000000200010",
                                       "WQ_DUMP NODE=0 PCIATB0000  2MB 0x0000000040000010"}));
  EXPECT_EQ(back[0], 0xA1u);
  EXPECT_EQ(back[1], 0xA2u);
  EXPECT_EQ(back[2], 0xA3u);
  EXPECT_EQ(back[3], 0xA4u);
  EXPECT_EQ(neighbour, 0x0101010101010101ULL) << "never written";
  EXPECT_EQ(mem8(card0, 0x40000018), 0xA4u) << "in the card's memory at the card address";
  EXPECT_EQ(mem8(card0, 0x200000), 0xA3u);
  EXPECT_EQ(mem8(card1, 0x1000), 0x0101010101010101ULL) << "the other card";
}

// 0x4000000 and 0x7FFFFF8 are the first and last words of one 64 MiB page and share a single entry
// line. 0x208000000 lies above 4 GiB, so its line also shows that the upper address bits are kept.
TEST_F(CardLayer, SixtyFourMegabytePages) {
  write_svr_FPGA("PCIATBA", 1, 0, 0, 0);  // the card's window in 64 MiB pages
  begin_capture();
  fpga_mem_write8B(0x4000000, 0xB1, 0, 1);
  fpga_mem_write8B(0x7FFFFF8, 0xB2, 0, 1);
  fpga_mem_write8B(0x208000000ULL, 0xB3, 0, 1);
  unsigned long long a = 0, b = 0, c = 0, n = 0;
  fpga_mem_read8B(0x4000000, &a, 0, 1);
  fpga_mem_read8B(0x7FFFFF8, &b, 0, 1);
  fpga_mem_read8B(0x208000000ULL, &c, 0, 1);
  fpga_mem_read8B(0x208000008ULL, &n, 0, 1);
  const std::string text = end_capture();
  EXPECT_EQ(pciatb_lines(text), (Lines{"WQ_DUMP NODE=0 PCIATB0001 64MB 0x0000000004000010",
                                       "WQ_DUMP NODE=0 PCIATB0000 64MB 0x0000000208000010",
                                       "WQ_DUMP NODE=0 PCIATB0001 64MB 0x0000000004000010",
                                       "WQ_DUMP NODE=0 PCIATB0000 64MB 0x0000000208000010"}));
  EXPECT_EQ(a, 0xB1u);
  EXPECT_EQ(b, 0xB2u);
  EXPECT_EQ(c, 0xB3u);
  EXPECT_EQ(n, 0x0101010101010101ULL);
  EXPECT_EQ(mem8(card0, 0x7FFFFF8), 0xB2u);
  EXPECT_EQ(mem8(card0, 0x208000000ULL), 0xB3u);
}

TEST_F(CardLayer, RememberedPage) {
  begin_capture();
  fpga_mem_write8B(0x4000000, 1, 0, 0);
  fpga_mem_write8B(0x4000000, 2, 0, 1);  // the same page base: the mode is not remembered
  fpga_mem_write8B(0x4000000, 3, 1, 0);  // a change of card always rewrites
  fpga_mem_write8B(0x4000000, 4, 0, 0);
  // Forgets the remembered page, so the next write programs the entry again although card and
  // address are unchanged. Five writes thus give four entry lines.
  set_pciatb(0, -1, 0);
  fpga_mem_write8B(0x4000000, 5, 0, 0);
  const std::string text = end_capture();
  EXPECT_EQ(pciatb_lines(text), (Lines{"WQ_DUMP NODE=0 PCIATB0032  2MB 0x0000000004000010",
                                       "WQ_DUMP NODE=1 PCIATB0032  2MB 0x0000000004000010",
                                       "WQ_DUMP NODE=0 PCIATB0032  2MB 0x0000000004000010",
                                       "WQ_DUMP NODE=0 PCIATB0032  2MB 0x0000000004000010"}));
  EXPECT_NE(text.find("WQ_DUMP Reset! set_pciatb:imp_api("), std::string::npos);
  EXPECT_EQ(mem8(card1, 0x4000000), 3u);
  EXPECT_EQ(mem8(card0, 0x4000000), 5u);
}

// Only an access that reprograms an entry is repeated. The first write does so, and the second
// falls into the remembered page.
TEST_F(CardLayer, RepetitionsAfterASixtyFourMegabyteReprogramming) {
  write_svr_FPGA("PCIATBA", 1, 0, 0, 0);
  WQ_debug_setpci_W = 3;
  WQ_debug_setpci_SYNC = true;
  begin_capture();
  const auto t0 = std::chrono::steady_clock::now();
  fpga_mem_write8B(0x8000000, 0xC1, 0, 1);
  // Taken before the second write, so the interval covers the reprogramming alone.
  const auto t1 = std::chrono::steady_clock::now();
  fpga_mem_write8B(0x8000008, 0xC2, 0, 1);
  const std::string text = end_capture();
  EXPECT_GE(t1 - t0, std::chrono::milliseconds(30)) << "three repetitions 10 ms apart";
  EXPECT_EQ(count(text, "WQ_DUMP NODE=0 WQ_debug_setpci_W=3 fpga_mem_write8B"), 0);
  // One line for two writes: the second did not go through the repetitions.
  EXPECT_EQ(count(text, "WQ_DUMP NODE=0 WQ_debug_setpci_W=3 "), 1) << text;
  EXPECT_EQ(count(text, "WQ_DUMP NODE=0 WQ_debug_setpci_SYNC "), 1) << text;
  EXPECT_EQ(WQ_debug_setpci_ON, 0);
  EXPECT_EQ(mem8(card0, 0x8000000), 0xC1u);
  EXPECT_EQ(mem8(card0, 0x8000008), 0xC2u);
}

// A run of words goes where the word-by-word calls put them: across a card
// page inside a PCIATB page and across the PCIATB page's end, with the
// entries, counts and read-back those calls make.
TEST_F(CardLayer, WordRunsAcrossPageEnds) {
  struct Case {
    unsigned mode;
    unsigned long long page;  // PCIATB page size
    Lines entries;
  };
  // Each run starts in page 0 and ends in the next page, so exactly two entries are expected in
  // either mode.
  const Case cases[] = {
      {0, 0x200000, {"WQ_DUMP NODE=0 PCIATB0000  2MB 0x0000000000000010",
                     "WQ_DUMP NODE=0 PCIATB0001  2MB 0x0000000000200010"}},
      {1, 0x4000000, {"WQ_DUMP NODE=0 PCIATB0000 64MB 0x0000000000000010",
                      "WQ_DUMP NODE=0 PCIATB0001 64MB 0x0000000004000010"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    write_svr_FPGA("PCIATBA", c.mode, 0, 0, 0);
    // Forgets whatever page an earlier access left behind, so that the run has to write its first
    // entry itself.
    set_pciatb(0, -1, 0);
    // For 2 MiB pages this is 0x1EFFF8. Word 0 ends at the card page boundary 0x1F0000, the next
    // 0x10000 bytes reach 0x200000, and three more words follow.
    const unsigned long long start = c.page - 0x10008;  // one word before a card page's end
    // 0x10020 / 8 = 8196 words.
    const uint64_t words = (0x10008 + 0x18) / 8;         // three words into the next PCIATB page
    std::vector<uint64_t> data(words);
    // The odd multiplier gives each word its own value, so a shifted or repeated stretch is
    // noticed. The mode makes the two rounds' data differ.
    for (uint64_t i = 0; i < words; ++i) data[i] = (i + 1) * 0x9E3779B97F4A7C15ULL ^ c.mode;
    // Only the growth during the run is compared, because the counter also holds what came before
    // it.
    const unsigned long long counted = ByteCounter;
    begin_capture();
    {
      // The run functions are called with the card lock held, here and for the read-back.
      std::lock_guard<CardMutex> lock(wq_card_mutex());
      fpga_mem_write8B_run(start, reinterpret_cast<const uint8_t*>(data.data()), words, 0, c.mode);
    }
    const std::string text = end_capture();
    EXPECT_EQ(pciatb_lines(text), c.entries);
    // 8 * (8196 + 2) = 65584 bytes.
    EXPECT_EQ(ByteCounter - counted, 8 * (words + c.entries.size())) << "the words and the entries written";
    // These indices sit at the seams: 0 and 1 on either side of the card page's end, words - 4 and
    // words - 3 on either side of the PCIATB page's end, and the last word of the run.
    for (uint64_t i : {uint64_t{0}, uint64_t{1}, words / 2, words - 4, words - 3, words - 1})
      EXPECT_EQ(mem8(card0, start + 8 * i), data[i]) << "word " << i;
    EXPECT_EQ(mem8(card0, start + 8 * words), 0x0101010101010101ULL) << "past the run";
    EXPECT_EQ(mem8(card0, start - 8), 0x0101010101010101ULL) << "before the run";
    // One word longer than the data, so the read also goes past the written range. That extra word
    // is dropped before the comparison.
    std::vector<uint64_t> back(words + 1);
    {
      std::lock_guard<CardMutex> lock(wq_card_mutex());
      // Without this the read could use the page the write left remembered. Now it has to program
      // both entries on its own.
      set_pciatb(0, -1, 0);
      fpga_mem_read8B_run(start, reinterpret_cast<uint8_t*>(back.data()), words + 1, 0, c.mode);
    }
    back.pop_back();
    EXPECT_EQ(back, data);
  }
}

// Only the low byte of 0x1280 is stored, at 0x3001, which turns the zeroed word at 0x3000 into
// 0x8000. Read back, 0x80 has its top bit set and is sign-extended, while the fill byte 0x01 at
// 0x3010 stays 1.
TEST_F(CardLayer, OneByteAccesses) {
  // Clears the whole word first, since its other bytes would otherwise hold 0x01 and show up in
  // the 8-byte check.
  fpga_mem_write8B(0x3000, 0, 0, 0);
  // Taken after the 8-byte write, which does count.
  const unsigned long long before = ByteCounter;
  fpga_mem_write1B(0x3001, 0x1280, 0, 0);
  unsigned long long v = 0, n = 0;
  fpga_mem_read1B(0x3001, &v, 0, 0);
  fpga_mem_read1B(0x3010, &n, 0, 0);
  EXPECT_EQ(v, 0xFFFFFFFFFFFFFF80ULL) << "sign-extended";
  EXPECT_EQ(n, 1u) << "never written";
  EXPECT_EQ(mem8(card0, 0x3000), 0x8000u);
  EXPECT_EQ(ByteCounter, before) << "1-byte accesses move no counted bytes";
  EXPECT_EQ(sync_flg[0], 1);
  EXPECT_EQ(sync_b01[0], 1);
}

}  // namespace
