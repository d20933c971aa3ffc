#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "zr_node.h"

namespace {

std::string captured() {
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { node->memory_end = 0x2400000000ULL; }
  Memory& mem() { return *node->memory; }
  exe_except_t wr(uint64_t a, uint64_t v, uint32_t n) {
    return mem().write(a, v, n, zrmode::ABSOLUTE, nullptr, nullptr, node.get());
  }
  exe_except_t rd(uint64_t a, uint64_t* v, uint32_t n) {
    return mem().read(a, v, n, zrmode::ABSOLUTE, nullptr, nullptr, node.get());
  }
  std::unique_ptr<Node> node = std::make_unique<Node>(1, "Ref", 0, 0);
};

TEST_F(MemoryTest, NeverWrittenBytesReadOneAndMakeNoPage) {
  uint64_t v = 0;
  EXPECT_EQ(rd(0x1000, &v, 8), 0u);
  EXPECT_EQ(v, 0x0101010101010101ULL);
  EXPECT_EQ(rd(0x1003, &v, 1), 0u);
  EXPECT_EQ(v, 0x01u);
  EXPECT_EQ(rd(0x1001, &v, 3), 0u);  // misaligned path too
  EXPECT_EQ(v, 0x010101u);
  EXPECT_EQ(mem().page_count(), 0u);
  Page page;
  EXPECT_EQ(page.written(0), 0);
  EXPECT_EQ(page.data[Page::SIZE - 1], 0x01);
}

TEST_F(MemoryTest, ValuesAreLittleEndian) {
  ASSERT_EQ(wr(0x2000, 0x1122334455667788ULL, 8), 0u);
  uint64_t v = 0;
  rd(0x2000, &v, 1);
  EXPECT_EQ(v, 0x88u);
  rd(0x2007, &v, 1);
  EXPECT_EQ(v, 0x11u);
  rd(0x2002, &v, 2);
  EXPECT_EQ(v, 0x5566u);
  rd(0x2001, &v, 3);  // three bytes, zero above
  EXPECT_EQ(v, 0x556677u);
  rd(0x2004, &v, 4);
  EXPECT_EQ(v, 0x11223344u);
  const Page* page = mem().find_page(0);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->written(0x2000), 1);
  EXPECT_EQ(page->written(0x2008), 0);
}

// A page costs little more than its data: one written mark per byte, a
// bit each (and a write version per 4 KiB block), and every byte's mark
// exact whatever the width of the writes beside it.
TEST_F(MemoryTest, WrittenMarksAreABitPerByteAndExact) {
  EXPECT_LE(sizeof(Page), Page::SIZE + Page::SIZE / 8 + sizeof(Page::versions));
  struct Case {
    uint64_t address;
    uint32_t n;
  } writes[] = {{0x3000, 8}, {0x3009, 1}, {0x300C, 4}, {0x3012, 2}, {0x3015, 1}, {0x3017, 1},
                {0x301B, 3}, {0x3021, 7}, {0x3030, 2}, {0x3036, 2}, {0x303C, 4}};
  std::vector<bool> expected(0x48, false);
  for (const Case& c : writes) {
    ASSERT_EQ(wr(c.address, 0xA5A5A5A5A5A5A5A5ULL, c.n), 0u);
    for (uint32_t i = 0; i < c.n; ++i) expected[c.address - 0x3000 + i] = true;
  }
  const Page* page = mem().find_page(0);
  ASSERT_NE(page, nullptr);
  for (uint64_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(page->written(0x3000 + i), expected[i]) << "byte 0x" << std::hex << 0x3000 + i;
}

TEST_F(MemoryTest, SizesAndAlignments) {
  struct Case {
    uint64_t address;
    uint32_t n;
    uint64_t value;
  };
  const Case cases[] = {
      {0x3000, 1, 0xAB},          {0x3011, 2, 0xBEEF},      {0x3020, 2, 0xCAFE},
      {0x3032, 4, 0xDEADBEEF},    {0x3044, 4, 0x01234567},  {0x3055, 5, 0x123456789AULL},
      {0x3068, 8, ~0ULL - 5},     {0x3071, 8, 0x0F1E2D3C4B5A6978ULL}, {0x3081, 7, 0x00FFEEDDCCBBAAULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    ASSERT_EQ(wr(c.address, c.value, c.n), 0u);
    uint64_t v = 0;
    ASSERT_EQ(rd(c.address, &v, c.n), 0u);
    EXPECT_EQ(v, c.value);
    rd(c.address + c.n, &v, 1);
    EXPECT_EQ(v, 0x01u) << "byte after the value is untouched";
  }
}

TEST_F(MemoryTest, PageCrossing) {
  ASSERT_EQ(wr(0xFFF8, 0x0807060504030201ULL, 8), 0u);
  EXPECT_EQ(mem().page_count(), 1u);
  ASSERT_EQ(wr(0x1FFFC, 0x8877665544332211ULL, 8), 0u);  // misaligned: bytes into pages 1 and 2
  EXPECT_NE(mem().find_page(1), nullptr);
  EXPECT_NE(mem().find_page(2), nullptr);
  uint64_t v = 0;
  rd(0x1FFFC, &v, 8);
  EXPECT_EQ(v, 0x8877665544332211ULL);
  rd(0x20000, &v, 4);
  EXPECT_EQ(v, 0x88776655u);
}

TEST_F(MemoryTest, AccessibleRangeRefusals) {
  mem().allocate_fixed_mem(0x1000, 0x1000);
  EXPECT_EQ(node->memory_end, 0x2000u);
  testing::internal::CaptureStdout();
  EXPECT_EQ(wr(0xFF8, 1, 8), zrexc::SUB_OVER_CAPACITY);
  EXPECT_EQ(captured(), "address:000000000ff8 is inhibit\n");
  EXPECT_EQ(wr(0x1FF8, 2, 8), 0u);
  testing::internal::CaptureStdout();
  EXPECT_EQ(wr(0x2000, 3, 8), zrexc::SUB_OVER_CAPACITY);
  EXPECT_EQ(captured(), "address:000000002000 is inhibit\n");
  uint64_t v = 7;
  testing::internal::CaptureStdout();
  EXPECT_EQ(rd(0xFFC, &v, 4), zrexc::SUB_OVER_CAPACITY);  // first byte fails: only its line
  EXPECT_EQ(captured(), "address:000000000ffc is inhibit\n");
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(rd(0x1FF8, &v, 8), 0u);
  EXPECT_EQ(v, 2u);
  EXPECT_EQ(fix_priority(zrexc::SUB_OVER_CAPACITY), zrexc::MEM_ACCESS);
}

TEST_F(MemoryTest, MemoryEndRefusesSilently) {
  node->memory_end = 0x10000;
  testing::internal::CaptureStdout();
  EXPECT_EQ(wr(0x10000, 1, 8), zrexc::SUB_OVER_CAPACITY);
  uint64_t v = 5;
  EXPECT_EQ(rd(0xFFFC, &v, 8), zrexc::SUB_OVER_CAPACITY) << "misaligned: upper bytes lie beyond";
  EXPECT_EQ(captured(), "");
  EXPECT_EQ(rd(0xFFF8, &v, 8), 0u);
  EXPECT_EQ(mem().page_count(), 0u);
}

TEST_F(MemoryTest, ByteFormTriesEveryByte) {
  // The range starts at 0x1003: a 4-byte write at 0x1002 is split into bytes,
  // the first is refused and the other three are still written.
  mem().allocate_fixed_mem(0x1003, 0x10);
  testing::internal::CaptureStdout();
  EXPECT_EQ(wr(0x1002, 0x44332211, 4), zrexc::SUB_OVER_CAPACITY);
  EXPECT_EQ(captured(), "address:000000001002 is inhibit\n");
  uint64_t v = 0;
  EXPECT_EQ(rd(0x1003, &v, 3), 0u);
  EXPECT_EQ(v, 0x443322u);
}

TEST_F(MemoryTest, EveryAddressBelowTheMemoryEndIsBacked) {
  // No page-table bound of its own: 128 GiB (2^37) is no limit, only the
  // memory end is. Each address is written whole, read back, and lands in
  // the page its number names; its neighbour page stays unwritten.
  node->memory_end = 1ULL << 48;
  const uint64_t cases[] = {
      (1ULL << 37) - 8,        // last word below 128 GiB
      1ULL << 37,              // first word at 128 GiB
      (1ULL << 37) + 0x1230,   // inside the first page above it
      0x2400000000ULL,         // a card-sized end
      (1ULL << 48) - 8,        // last word of the 48-bit space
  };
  uint64_t value = 0x1122334455667788ULL;
  std::set<uint64_t> pages;
  for (uint64_t a : cases) {
    pages.insert(a >> Memory::PAGE_SHIFT);
    SCOPED_TRACE(testing::Message() << std::hex << a);
    ASSERT_EQ(wr(a, value, 8), 0u);
    EXPECT_NE(mem().find_page(a >> Memory::PAGE_SHIFT), nullptr);
    uint64_t v = 0;
    ASSERT_EQ(rd(a, &v, 8), 0u);
    EXPECT_EQ(v, value);
    value = ~value * 3;
  }
  EXPECT_EQ(mem().page_count(), pages.size());
  uint64_t v = 0;
  EXPECT_EQ(rd((1ULL << 37) + 0x10000, &v, 8), 0u);
  EXPECT_EQ(v, 0x0101010101010101ULL);
  // The mutex is free again.
  std::unique_lock<MemoryMutex> lock(*mem().get_mutex(), std::try_to_lock);
  EXPECT_TRUE(lock.owns_lock());
}

TEST_F(MemoryTest, MemoryEndAboveOneTwentyEightGiBIsTheBound) {
  node->memory_end = (1ULL << 37) + 0x20000;
  const uint64_t end = node->memory_end;
  EXPECT_EQ(wr(end - 8, 7, 8), 0u);
  uint64_t v = 0;
  EXPECT_EQ(rd(end - 8, &v, 8), 0u);
  EXPECT_EQ(v, 7u);
  EXPECT_EQ(wr(end, 7, 8), zrexc::SUB_OVER_CAPACITY);
  EXPECT_EQ(rd(end, &v, 8), zrexc::SUB_OVER_CAPACITY);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(mem().page_count(), 1u);
}

TEST_F(MemoryTest, AddressesKeepTheirLow48Bits) {
  node->memory_end = ~0ULL;
  ASSERT_EQ(wr(0xABCD000000002000ULL, 42, 8), 0u);
  uint64_t v = 0;
  rd(0x2000, &v, 8);
  EXPECT_EQ(v, 42u);
}

TEST_F(MemoryTest, LockHeldModeDoesNotTakeTheMutex) {
  std::lock_guard<MemoryMutex> lock(*mem().get_mutex());
  ASSERT_EQ(mem().write(0x100, 9, 8, zrmode::LOCK_HELD, nullptr, nullptr, node.get()), 0u);
  uint64_t v = 0;
  ASSERT_EQ(mem().read(0x100, &v, 8, zrmode::LOCK_HELD, nullptr, nullptr, node.get()), 0u);
  EXPECT_EQ(v, 9u);
}

TEST_F(MemoryTest, RefreshEmptiesMemoryAndKeepsTheEnd) {
  mem().allocate_fixed_mem(0, 0x100000);
  wr(0x40, 5, 8);
  wr(0x50000, 6, 8);
  EXPECT_EQ(mem().page_count(), 2u);
  node->refresh_mem();
  EXPECT_EQ(node->memory_end, 0x100000u);
  EXPECT_EQ(mem().page_count(), 0u);
  EXPECT_EQ(mem().start, Memory::NO_RANGE);
  uint64_t v = 0;
  rd(0x40, &v, 8);
  EXPECT_EQ(v, 0x0101010101010101ULL);
}

TEST_F(MemoryTest, PageNumbersAreSorted) {
  wr(0x70000, 1, 1);
  wr(0x10000, 1, 1);
  wr(0x2000000000ULL, 1, 1);
  EXPECT_EQ(mem().page_numbers(), (std::vector<uint64_t>{1, 7, 0x200000}));
}

TEST_F(MemoryTest, PciatbModeTranslatesFirst) {
  // 2 MB pages: entry 1 holds frame 0x40000000.
  node->common_area->PCIATB[1] = 0x40000000;
  ASSERT_EQ(mem().write(0x200010, 77, 8, zrmode::PCIATB, nullptr, nullptr, node.get()), 0u);
  uint64_t v = 0;
  rd(0x40000010, &v, 8);
  EXPECT_EQ(v, 77u);
}

// The page a constructed Page becomes after the same byte writes: the model
// of every page a memory makes, however it makes it.
struct ModelPage {
  std::unique_ptr<Page> page = std::make_unique<Page>();
  void write(uint64_t offset, uint64_t value, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) page->write(offset + i, value >> (8 * i));
  }
  ::testing::AssertionResult matches(const Page* made) const {
    if (!made) return ::testing::AssertionFailure() << "no page";
    for (uint64_t i = 0; i < Page::SIZE; ++i)
      if (made->data[i] != page->data[i] || made->written(i) != page->written(i))
        return ::testing::AssertionFailure() << "byte " << i << ": data " << int(made->data[i]) << " written "
                                             << made->written(i) << ", expected " << int(page->data[i]) << "/"
                                             << page->written(i);
    return ::testing::AssertionSuccess();
  }
};

// Pages are carved from mappings an emptied memory hands on: after every
// byte of the old pages was written, the new memory's pages still read as
// never written except where it wrote, by element stores and by copies
// into pages that did not exist yet.
TEST_F(MemoryTest, PagesReadUnwrittenAcrossEmptyingAndReuse) {
  constexpr uint64_t PAGES = 40;  // more than one mapping's worth
  struct Copy {
    uint64_t from_offset, to_offset, run;
    uint32_t u;
    bool source;  // the source page exists
  };
  const Copy copies[] = {
      {0, 0, Page::SIZE, 8, true},       {0x100, 0, 0x8000, 8, true}, {0, 0x7FF8, 0x8008, 8, false},
      {0x1004, 0x2004, 0x400, 4, true},  {0, 0xFFFC, 4, 4, true},     {0x20, 0x40, 0xFFC0, 4, false},
  };
  std::mt19937_64 rng(7);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<ModelPage> models(PAGES);
    for (uint64_t p = 0; p < PAGES; ++p) {
      const uint64_t offset = (rng() % (Page::SIZE / 8)) * 8;
      const uint32_t n = 1u << (rng() % 4);
      const uint64_t value = rng();
      ASSERT_EQ(wr((p << 16) + offset, value, n), 0u);
      models[p].write(offset, value, n);
    }
    // Copies from pages of the source area into pages made by them.
    constexpr uint64_t SOURCE = 0x1000000, TARGET = 0x2000000;
    for (size_t k = 0; k < std::size(copies); ++k) {
      const Copy& c = copies[k];
      const uint64_t from = SOURCE + (k << 16), to = TARGET + (k << 16);
      ModelPage model;
      std::vector<uint64_t> values(c.run / c.u, c.u == 8 ? 0x0101010101010101ULL : 0x01010101ULL);
      if (c.source)
        for (uint64_t i = 0; i < values.size(); ++i) {
          values[i] = rng() & (c.u == 8 ? ~0ULL : 0xFFFFFFFFULL);
          ASSERT_EQ(wr(from + c.from_offset + i * c.u, values[i], c.u), 0u);
        }
      for (uint64_t i = 0; i < values.size(); ++i) model.write(c.to_offset + i * c.u, values[i], c.u);
      ASSERT_EQ(mem().find_page(to >> 16), nullptr);
      ASSERT_TRUE(mem().copy_in(from + c.from_offset, to + c.to_offset, c.run, c.u));
      EXPECT_TRUE(model.matches(mem().find_page(to >> 16))) << "copy " << k;
    }
    for (uint64_t p = 0; p < PAGES; ++p) EXPECT_TRUE(models[p].matches(mem().find_page(p))) << "page " << p;
    // Every byte of every page written before emptying.
    for (uint64_t p : mem().page_numbers())
      for (uint64_t a = 0; a < Page::SIZE; a += 8) wr((p << 16) + a, ~a, 8);
    node->refresh_mem();
    ASSERT_EQ(mem().page_count(), 0u);
  }
}

// Memories made, filled and emptied on several threads at once never share
// a page.
TEST(MemoryPool, ConcurrentMemoriesKeepTheirPagesApart) {
  constexpr int THREADS = 4, ROUNDS = 6;
  constexpr uint64_t PAGES = 24;
  std::vector<std::thread> threads;
  std::vector<int> bad(THREADS, 0);
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([t, &bad] {
      Node node(1, "Ref", 0, 0);
      node.memory_end = 0x10000000;
      for (int round = 0; round < ROUNDS; ++round) {
        const uint64_t mark = (uint64_t(t) << 56) | (uint64_t(round) << 48);
        for (uint64_t p = 0; p < PAGES; ++p)
          for (uint64_t a = 0; a < Page::SIZE; a += 0x1000)
            node.memory->write((p << 16) + a, mark | (p << 16) | a, 8, zrmode::ABSOLUTE, nullptr, nullptr, &node);
        for (uint64_t p = 0; p < PAGES; ++p)
          for (uint64_t a = 0; a < Page::SIZE; a += 0x1000) {
            uint64_t v = 0;
            node.memory->read((p << 16) + a, &v, 8, zrmode::ABSOLUTE, nullptr, nullptr, &node);
            bad[t] += v != (mark | (p << 16) | a);
            uint64_t next = 0;
            node.memory->read((p << 16) + a + 8, &next, 8, zrmode::ABSOLUTE, nullptr, nullptr, &node);
            bad[t] += next != 0x0101010101010101ULL;
          }
        node.refresh_mem();
      }
    });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
}

}  // namespace
