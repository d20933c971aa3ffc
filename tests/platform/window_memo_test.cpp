// A thread's memory-window words take the short way while what decided
// their card address stands; whatever changes it in between (the PCIATB
// rewritten by the card itself, its page size, the card's memory renewed,
// the window given to another card, the memory end) sends the next word
// where the bus would: the card address, the value stored and the value
// loaded are those of the bus's own translation.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "kx_card_test_util.h"
#include "zr_mem.h"
#include "zr_node.h"

namespace {
using namespace kxtest;

constexpr uint64_t PCIATB = 0x2000000;   // entry 0 in register space 2
constexpr uint64_t PCIATBA = 0x2010000;  // the page-size word
constexpr uint64_t PROBE = 0x300000;     // window offset of the probed word: entry 1 in 2 MiB pages
constexpr uint64_t NEVER = 0x0101010101010101ULL;

// The word the card's memory holds, whatever its memory end says.
uint64_t card_word(Node* node, uint64_t address) {
  const Page* p = node->memory->find_page(address >> Memory::PAGE_SHIFT);
  uint64_t v = NEVER;
  if (p) std::memcpy(&v, p->data + (address & (Page::SIZE - 1)), 8);
  return v;
}

// A register word written in place, as the card's own engines write it
// (not through the bus).
void poke(void* bar2, uint64_t offset, uint64_t value) {
  __atomic_store_n(reinterpret_cast<uint64_t*>(static_cast<char*>(bar2) + offset), value, __ATOMIC_RELAXED);
}

struct Env {
  Windows& win;
  Windows& other;  // card 1, opened
};

struct Change {
  const char* name;
  std::function<void(Env&)> apply;
  int card;              // whose memory the probe reaches afterwards, -1 none
  uint64_t address;      // at which card address
};

const Change CHANGES[] = {
    {"Nothing", [](Env&) {}, 0, 0x40100000 + 0x8},
    {"EntryRewrittenByTheCard", [](Env& e) { poke(e.win.bar2, PCIATB + 8, 0x60000010); }, 0, 0x60100008},
    {"PageSizeSwitchedByTheCard", [](Env& e) { poke(e.win.bar2, PCIATBA, 1); }, 0, 0x8000000 + PROBE + 8},
    {"MemoryRenewed", [](Env& e) { kxw_memory_done(e.win.bar01); }, 0, 0x40100008},
    {"MemoryEndLowered", [](Env&) { kxsim_find_node(0)->memory_end = 0x40100008; }, -1, 0x40100008},
    {"WindowGivenToAnotherCard",
     [](Env& e) {
       void* old = e.win.bar01;
       kxw_unmap(e.other.bar01, kxwin::BAR01_SIZE);
       kxw_unmap(e.win.bar01, kxwin::BAR01_SIZE);
       e.other.bar01 = kxw_map(e.other.handle->fd, kxwin::BAR01_SIZE, kxwin::BAR01_OFFSET);
       ASSERT_EQ(e.other.bar01, old) << "the freed window slot is taken again";
       poke(e.other.bar2, PCIATB + 8, 0x40000010);
       e.win.bar01 = nullptr;
     },
     1, 0x40100008},
};

struct WindowMemo : ::testing::TestWithParam<int> {
  void SetUp() override {
    kxsim_clear_faults();
    win = open_card(0);
    other = open_card(1);
    ASSERT_NE(win.handle, nullptr);
    ASSERT_NE(other.handle, nullptr);
    // 2 MiB pages: entry 1 shows card address 0x40000000, entry 0 address
    // 0x8000000, which in 64 MiB pages shows the probe too.
    kxw_store64(win.bar2, PCIATB, 0x8000010);
    kxw_store64(win.bar2, PCIATB + 8, 0x40000010);
  }
  void TearDown() override {
    close_card(win);
    close_card(other);
    kxsim_reset();
  }
  Windows win, other;
};

TEST_P(WindowMemo, NextWordGoesWhereTheBusSendsIt) {
  const Change& c = CHANGES[GetParam()];
  Node* node0 = kxsim_find_node(0);
  Node* node1 = kxsim_find_node(1);
  kxw_store64(win.bar01, PROBE, 0x5A);  // leaves the memo of this page
  ASSERT_EQ(kxw_load64(win.bar01, PROBE), 0x5Au);
  ASSERT_EQ(card_word(node0, 0x40100000), 0x5Au);
  Env env{win, other};
  c.apply(env);
  void* window = win.bar01 ? win.bar01 : other.bar01;
  kxw_store64(window, PROBE + 8, 0xC3);
  const uint64_t through_bus = kx_window_bus().load(window, PROBE + 8, 8);
  EXPECT_EQ(kxw_load64(window, PROBE + 8), through_bus) << "the load of the bus itself";
  Node* nodes[2] = {node0, node1};
  for (int k = 0; k < 2; ++k) {
    const bool here = k == c.card;
    EXPECT_EQ(card_word(nodes[k], c.address), here ? 0xC3u : NEVER) << "card " << k;
  }
  if (c.card >= 0) {
    EXPECT_EQ(through_bus, 0xC3u);
  }
  if (c.card != 0 || c.address != 0x40100008) {
    EXPECT_EQ(card_word(node0, 0x40100008), NEVER) << "not the old place";
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, WindowMemo, ::testing::Range(0, static_cast<int>(std::size(CHANGES))),
                         [](const auto& info) { return std::string(CHANGES[info.param].name); });

}  // namespace
