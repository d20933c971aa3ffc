// One card's windows used from several threads at once: a program running
// on the card's core thread, the card's DMA engine driven through the
// register window, and two callers on the memory window (one moving its
// PCIATB entry between pages, one adding to a counter).  Every thread checks
// what it sees; nothing may be lost or torn.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kx_card_test_util.h"
#include "zr_inst.h"
#include "zr_node.h"

namespace {
using namespace kxtest;

constexpr uint64_t PCIATB = 0x2000000;    // entries in register space 2
constexpr uint64_t DESCRIPTOR = 0x208000;  // privileged descriptor 0, space 4
constexpr uint64_t DMACTLP = 0x20A000;
// Inside the first 2 MiB of card memory, which PCIATB entry 0 shows while the test is set up.
constexpr uint64_t DATA = 0x180000;  // the core's loop word and its running sum
constexpr uint64_t DMA_FROM = 0x1A0000, DMA_TO = 0x1C0000, DMA_LENGTH = 0x1000;
constexpr uint64_t PAGE_A = 0x40000000, PAGE_B = 0x40200000;  // caller 1, through entry 0
constexpr uint64_t COUNTER_PAGE = 0x60000000;                  // caller 2, through entry 1
constexpr uint64_t COUNTER = 0x200000 + 0x100;                 // its window offset

uint64_t w(uint32_t op, uint32_t x, uint32_t y, uint32_t z, uint32_t d = 0) { return zrtest::inst_word(op, x, y, z, d); }

// s3 += [s2] and [s2 + 8] = s3, s1 times; [s2] is 1.
std::vector<uint64_t> sum_loop(uint64_t base) {
  return {
      w(0x01, 4, 0, 0x80 | 2, 0),                            // LDS s4 = [s2]
      w(0x48, 3, 0x80 | 3, 0x80 | 4),                        // ADD s3 = s3 + s4
      w(0x11, 3, 0, 0x80 | 2, 8),                            // ST  [s2 + 8] = s3
      w(0x58, 1, 0x80 | 1, 0x7F),                            // SUB s1 = s1 - 1
      w(0x6A, 5, 0x80 | 1, 0x80 | 6),                        // CPX s5 = s1 <=> s6 (0)
      w(0x19, 1, 0x80 | 5, 0, static_cast<uint32_t>(base)),  // BC  s5 > 0: loop
      monc(),
  };
}

uint64_t pattern(uint64_t page, uint64_t round, uint64_t offset) {
  return (page << 20) ^ (round * 0x9E3779B97F4A7C15ULL) ^ offset;
}

TEST(WindowStress, CardRunDmaEngineAndCallersOnOneCardsWindows) {
  kxsim_clear_faults();
  Windows win = open_card(0);
  ASSERT_NE(win.handle, nullptr);
  Node* node = kxsim_find_node(0);
  ASSERT_NE(node, nullptr);

  constexpr uint64_t ROUNDS = 200000;
  load_program(win, 0, sum_loop(zrtest::PROGRAM_BASE));
  kxw_store64(win.bar01, DATA, 1);
  kxw_store64(win.bar2, K(0) + 0x1400 + 1 * 8, ROUNDS);  // SR1
  kxw_store64(win.bar2, K(0) + 0x1400 + 2 * 8, DATA);    // SR2
  kxw_store64(win.bar2, K(0) + 0x1400 + 3 * 8, 0);       // SR3
  kxw_store64(win.bar2, K(0) + 0x1400 + 6 * 8, 0);       // SR6
  for (uint64_t o = 0; o < DMA_LENGTH; o += 8) kxw_store64(win.bar01, DMA_FROM + o, 0xD0D0000000000000ULL | o);
  kxw_store64(win.bar2, PCIATB + 8, COUNTER_PAGE | 0x10);
  kxw_store64(win.bar01, COUNTER, 0);

  std::atomic<bool> stop{false};
  constexpr int ADDERS = 2;
  std::vector<std::string> faults[2 + ADDERS];  // one list per thread
  constexpr uint64_t ADDS = 20000;

  kxw_store64(win.bar3, C(0), 0xE2);  // EXS start: the card run

  // The card's DMA engine, set going through the register window again and again.
  std::thread dma([&] {
    for (int pass = 0; pass < 200 && !stop.load(); ++pass) {
      kxw_store64(win.bar3, DESCRIPTOR + 8, DMA_LENGTH | (6ULL << 40) | (6ULL << 36));
      kxw_store64(win.bar3, DESCRIPTOR + 16, DMA_FROM);
      kxw_store64(win.bar3, DESCRIPTOR + 24, DMA_TO);
      kxw_store64(win.bar3, DESCRIPTOR, 1);
      kxw_store64(win.bar3, DMACTLP + 8, 0);
      kxw_store64(win.bar3, DMACTLP, 1);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while ((kxw_load64(win.bar3, DESCRIPTOR) & 0xF) != 0xE && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
      kxw_store64(win.bar3, DMACTLP, 2);
      if ((kxw_load64(win.bar3, DESCRIPTOR) & 0xF) != 0xE) {
        faults[0].push_back("descriptor not done in pass " + std::to_string(pass));
        return;
      }
      uint64_t card = 0;
      node->memory->read(DMA_TO + 8 * (pass % 512), &card, 8, zrmode::ABSOLUTE, nullptr, nullptr, node);
      if (card != (0xD0D0000000000000ULL | (8 * (pass % 512))))
        faults[0].push_back("copied word " + std::to_string(pass % 512) + " differs");
    }
  });

  // Caller 1: entry 0 moved between two pages; each page keeps what was stored through it.
  std::thread mover([&] {
    for (uint64_t round = 0; round < 300; ++round) {
      for (uint64_t page : {PAGE_A, PAGE_B}) {
        kxw_store64(win.bar2, PCIATB, page | 0x10);
        if (round > 0)
          for (uint64_t o = 0; o < 0x800; o += 8)
            if (kxw_load64(win.bar01, o) != pattern(page, round - 1, o)) {
              faults[1].push_back("page " + std::to_string(page) + " lost a word of round " + std::to_string(round - 1));
              return;
            }
        for (uint64_t o = 0; o < 0x800; o += 8) kxw_store64(win.bar01, o, pattern(page, round, o));
      }
    }
  });

  // Callers 2 and 3: atomic adds on one word of the memory window, beside plain loads of it.
  std::vector<std::thread> adders;
  for (int a = 0; a < ADDERS; ++a)
    adders.emplace_back([&, a] {
      uint64_t last = 0;
      for (uint64_t i = 0; i < ADDS; ++i) {
        // The counter only grows: an add sees more than the one before, a
        // load after it more than the add saw.
        const uint64_t old = kxw_atomic(win.bar01, COUNTER, KXW_ADD, 1);
        const uint64_t now = kxw_load64(win.bar01, COUNTER);
        if ((i > 0 && old <= last) || now <= old) {
          faults[2 + a].push_back("the counter went back after add " + std::to_string(i));
          break;
        }
        last = old;
      }
    });

  for (std::thread& t : adders) t.join();
  mover.join();
  dma.join();
  stop.store(true);
  ASSERT_TRUE(wait_stopped(win.bar3, 0, std::chrono::milliseconds(60000)));

  kxw_store64(win.bar2, PCIATB, 0x10);  // entry 0 back on the first 2 MiB
  for (const auto& list : faults)
    for (const std::string& f : list) ADD_FAILURE() << f;
  EXPECT_EQ(kxw_load64(win.bar01, COUNTER), ADDERS * ADDS) << "no add lost";
  EXPECT_EQ(kxw_load64(win.bar2, K(0) + 0x1400 + 3 * 8), ROUNDS) << "the card run's sum";
  EXPECT_EQ(kxw_load64(win.bar01, DATA + 8), ROUNDS) << "its last store";
  EXPECT_NE(kxw_load64(win.bar3, C(0)) & zrexc::MONC, 0u) << "the run ended at MONC";

  close_card(win);
  kxsim_reset();
}

}  // namespace
