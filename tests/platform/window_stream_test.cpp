// Stores streamed through a simulated card's memory window keep the page's
// stripe between them; whoever else needs the stripe takes it over.  Nothing
// streamed may land while someone else holds the memory, a kept stripe never
// blocks anyone (not even when its thread has ended), and a memory renewed
// under a kept stripe is never reached through it again.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kx_card_test_util.h"
#include "zr_mem.h"
#include "zr_node.h"

namespace {
using namespace kxtest;

constexpr uint64_t PCIATB = 0x2000000;  // entry 0 in register space 2
constexpr uint64_t WORDS = 512;         // one streamed run inside one 64 KiB page
constexpr uint64_t RUN = 0x30000;       // its window offset (entry 0 shows card address 0 up)

uint64_t card_word(Node* node, uint64_t address) {
  uint64_t v = 0;
  node->memory->read(address, &v, 8, zrmode::ABSOLUTE, nullptr, nullptr, node);
  return v;
}

struct StreamedStores : ::testing::Test {
  void SetUp() override {
    kxsim_clear_faults();
    win = open_card(0);
    ASSERT_NE(win.handle, nullptr);
    node = kxsim_find_node(0);
    ASSERT_NE(node, nullptr);
    kxw_store64(win.bar2, PCIATB, 0x10);
  }
  void TearDown() override {
    close_card(win);
    kxsim_reset();
  }
  Windows win;
  Node* node = nullptr;
};

// A holder of the whole memory mutex (an atomic instruction, a fault
// applied after a run) sees the page stand still while it holds it, and
// every streamed word is there afterwards.
TEST_F(StreamedStores, NoneLandsWhileTheWholeMemoryIsHeld) {
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> rounds{0};
  std::thread streamer([&] {
    for (uint64_t round = 1; !stop.load(std::memory_order_relaxed); ++round) {
      for (uint64_t i = 0; i < WORDS; ++i) kxw_store64(win.bar01, RUN + 8 * i, (round << 16) | i);
      rounds.store(round, std::memory_order_relaxed);
    }
  });
  Memory& m = *node->memory;
  std::vector<std::string> faults;
  while (rounds.load() == 0) std::this_thread::yield();
  // Holds go on until the streamer has run its rounds beside them.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int hold = 0; (hold < 2000 || rounds.load() < 200) && faults.empty() &&
                     std::chrono::steady_clock::now() < deadline;
       ++hold) {
    std::lock_guard<MemoryMutex> lock(*m.get_mutex());
    uint64_t before[WORDS], after[WORDS];
    for (uint64_t i = 0; i < WORDS; ++i)
      m.read(RUN + 8 * i, &before[i], 8, zrmode::ABSOLUTE | zrmode::LOCK_HELD, nullptr, nullptr, node);
    for (int spin = 0; spin < 200; ++spin) __builtin_ia32_pause();
    for (uint64_t i = 0; i < WORDS; ++i)
      m.read(RUN + 8 * i, &after[i], 8, zrmode::ABSOLUTE | zrmode::LOCK_HELD, nullptr, nullptr, node);
    for (uint64_t i = 0; i < WORDS; ++i)
      if (before[i] != after[i]) {
        faults.push_back("word " + std::to_string(i) + " changed during hold " + std::to_string(hold));
        break;
      }
  }
  stop.store(true);
  streamer.join();
  for (const std::string& f : faults) ADD_FAILURE() << f;
  EXPECT_GE(rounds.load(), 200u);
  const uint64_t last = rounds.load();
  for (uint64_t i = 0; i < WORDS; ++i) ASSERT_EQ(card_word(node, RUN + 8 * i), (last << 16) | i) << "word " << i;
  const Page* page = m.find_page(RUN >> Memory::PAGE_SHIFT);
  ASSERT_NE(page, nullptr);
  for (uint64_t i = 0; i < WORDS; ++i) ASSERT_EQ(page->word_marks((RUN + 8 * i) & (Page::SIZE - 1)), 0xFF);
}

// The stripe of a thread that streamed and ended is taken over by the next
// one that needs it, whichever way it comes: an element store, a read under
// the stripe, a window atomic, the whole mutex.
TEST_F(StreamedStores, AnEndedThreadsStripeIsTakenOver) {
  Memory& m = *node->memory;
  struct Way {
    const char* name;
    void (*take)(StreamedStores&, Memory&);
  };
  const Way ways[] = {
      {"element store",
       [](StreamedStores& t, Memory& mem) {
         EXPECT_EQ(mem.write(RUN, 7, 8, zrmode::ABSOLUTE, nullptr, nullptr, t.node), 0u);
       }},
      {"stripe", [](StreamedStores&, Memory& mem) { std::lock_guard<SpinLock> hold(mem.mutex.stripe(RUN >> 16)); }},
      {"window atomic", [](StreamedStores& t, Memory&) { kxw_atomic(t.win.bar01, RUN, KXW_ADD, 1); }},
      {"whole mutex", [](StreamedStores&, Memory& mem) { std::lock_guard<MemoryMutex> hold(*mem.get_mutex()); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    std::thread([&] { kxw_store64(win.bar01, RUN + 8, 0x5151); }).join();
    std::atomic<bool> done{false};
    std::thread taker([&] {
      way.take(*this, m);
      done.store(true);
    });
    for (int i = 0; i < 5000 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(done.load()) << "the kept stripe blocked it";
    taker.join();
    EXPECT_EQ(card_word(node, RUN + 8), 0x5151u);
  }
}

// Every streamed store moves the version of its 4 KiB block, as any write
// does, so a decoded instruction there is read again.
TEST_F(StreamedStores, EachMovesItsBlocksVersion) {
  kxw_store64(win.bar01, RUN, 1);
  const Page* page = node->memory->find_page(RUN >> Memory::PAGE_SHIFT);
  ASSERT_NE(page, nullptr);
  for (uint64_t i = 0; i < 16; ++i) {
    const uint64_t at = RUN + 0x108 * i;
    const uint64_t before = page->version(at);
    kxw_store64(win.bar01, at & ~7ULL, i);
    EXPECT_NE(page->version(at), before) << "store " << i;
  }
}

// A memory renewed between cases, while a thread keeps a stripe of it: the
// thread's next stores go into the new memory, never through the old stripe.
TEST_F(StreamedStores, ARenewedMemoryIsNotReachedThroughAKeptStripe) {
  std::atomic<int> step{0};
  std::thread streamer([&] {
    kxw_store64(win.bar01, RUN, 0x1111);
    step.store(1);
    while (step.load() != 2) std::this_thread::yield();
    kxw_store64(win.bar01, RUN + 8, 0x2222);
    step.store(3);
  });
  while (step.load() != 1) std::this_thread::yield();
  EXPECT_EQ(card_word(node, RUN), 0x1111u);
  kxw_memory_done(win.bar01);
  EXPECT_EQ(card_word(node, RUN), 0x0101010101010101ULL) << "renewed";
  step.store(2);
  streamer.join();
  EXPECT_EQ(card_word(node, RUN + 8), 0x2222u);
  EXPECT_EQ(card_word(node, RUN), 0x0101010101010101ULL);
  // This thread's own kept stripe too.
  kxw_store64(win.bar01, RUN + 16, 0x3333);
  kxw_memory_done(win.bar01);
  kxw_store64(win.bar01, RUN + 24, 0x4444);
  EXPECT_EQ(card_word(node, RUN + 16), 0x0101010101010101ULL);
  EXPECT_EQ(card_word(node, RUN + 24), 0x4444u);
}

}  // namespace
