// Register lists and the register-by-register copies on a simulated card.
#include <gtest/gtest.h>

#include <algorithm>

#include "device_fixture.h"
#include "kx_simcard.h"
#include "zr_node.h"

namespace {

using devtest::Access;
using devtest::set_mark;

// Checks the lists by size, by their ends and by names that must be absent. The sizes come to
// 16544 core registers for window 2 and 19277 node registers for window 4; the term 15 * 4 leaves
// out the four VM00 words.
TEST(RegisterLists, CoreAndNodeLists) {
  Device d;
  std::vector<std::string> l2, l4, n2, n4;
  d.make_svr_list(l2, 3, 2);
  d.make_svr_list(l4, 3, 4);
  d.make_nodesvr_list(n2, 0, 2);
  d.make_nodesvr_list(n4, 0, 4);
  EXPECT_EQ(l2.size(), 11u + 21 + 64 + 64 * 256 + 15 * 4 + 4);
  EXPECT_EQ(l2.front(), "USRCC");
  EXPECT_EQ(l2.back(), "CRD03");
  for (const char* never : {"EXS", "VM00_0", "PMCR1", "PMCR3", "PVL16"})
    EXPECT_EQ(std::count(l2.begin(), l2.end(), never), 0) << never;
  EXPECT_EQ(l4, (std::vector<std::string>{"HCR", "EXSRAR", "JIDR03", "DIDR03"}));
  EXPECT_EQ(n2.size(), 1025u);
  EXPECT_EQ(n2[0], "PCIATBA");
  // PCIATBA takes index 0, so P_CR0033 sits at 1 + 33 = 34.
  EXPECT_EQ(n2[34], "P_CR0033");
  EXPECT_EQ(n4.size(), 3u + 36 * (1 + 512) + 16 + 256 + 8 + 4 + 4 + 4 + 2 + 512);
  EXPECT_EQ(n4.back(), "DMADESP_127_3");
  // Every name of the lists is a register of the map.
  devtest::TestOwner owner;
  d.owner = &owner;
  // An unknown name would write an error line to the owner's log, so an empty log afterwards
  // proves that the lists and the map agree.
  for (const auto* list : {&l2, &l4, &n2, &n4})
    for (const std::string& name : *list) d.get_svr_base_addr(name.c_str(), 3);
  EXPECT_EQ(owner.log, "");
}

// Card 5 runs with core 1 alone. The imp node holds the values to be transferred and cnt the marks
// that select registers, so a test sets both and then reads the order of transfers from bus.trail.
class Pio : public ::testing::Test {
 protected:
  static constexpr int CARD = 5;
  void SetUp() override {
    for (auto& f : Device::pciatb_frame) f = ~0ULL;
    owner.cores = {{CARD, {1}}};
    owner.imp_[CARD] = &imp;
    owner.cnt_[CARD] = &cnt;
    cnt.clear_svr();
    imp.card = CARD;
    asic.bus = &bus;
    ASSERT_EQ(asic.initialize(CARD), 1);
    card = kxsim_find_node(CARD);
  }
  void TearDown() override { asic.close(CARD); }
  devtest::TestOwner owner;
  devtest::RecordingBus bus;
  Asic asic{&owner};
  Node imp{18, "Imp", 0, 0};
  Node cnt{18, "Cnt", 0, 0};
  Node* card = nullptr;
};

TEST_F(Pio, CoreImageGoesExsFirstAtbBeforeDirectories) {
  // This area starts at offset 0x80000 of the core's window, so byte 0x10000 in it is the
  // directory at 0x90000, the same offset that is marked below.
  uint64_t* atb = reinterpret_cast<uint64_t*>(imp.cores[1]->system_area);
  atb[5] = 0x1000;                     // ATB00_005
  atb[0x10000 / 8] = 0x5;              // ATBD00
  const uint64_t K = 0x100000;
  set_mark(cnt, 4, 0x10000, 2);        // EXS of core 1
  set_mark(cnt, 2, K + 0x80000 + 5 * 8, 2);
  set_mark(cnt, 2, K + 0x90000, 2);
  owner.flag_word = devflag::PARALLEL_CORE | devflag::CACHE_BYPASS;
  bus.trail.clear();
  ASSERT_EQ(asic.write_core_svr(&imp, 1), 1);
  std::vector<Access> stores;
  for (const Access& a : bus.trail)
    if (a.store && (a.base == asic.bar[2][CARD] || a.base == asic.bar[4][CARD])) stores.push_back(a);
  ASSERT_GE(stores.size(), 4u);
  EXPECT_EQ(stores[0].base, asic.bar[4][CARD]);
  EXPECT_EQ(stores[0].offset, 0x10000u);
  EXPECT_EQ(stores[0].value, 1u) << "EXS = 1 before any other register";
  EXPECT_EQ(stores[1].offset, K + 0x80000 + 5 * 8);
  // With the two flags set, the image value 0x1000 reaches the card as 0x10001002. The directory
  // value 5 further down passes without such bits.
  EXPECT_EQ(stores[1].value, 0x1000u | (1ULL << 28) | 2) << "the core's pages and the cache bypass";
  EXPECT_EQ(stores[2].offset, K + 8) << "PMC00 is always written";
  EXPECT_EQ(stores.back().offset, K + 0x90000);
  EXPECT_EQ(stores.back().value, 0x5u) << "directories unchanged";
}

// With the value 1 the 4096 entries go out in index order, at 0x2000000 to 0x2007ff8, ahead of the
// marked PCIATBA; hence at least 4097 stores. With the value 2 the same call must leave that range
// alone.
TEST_F(Pio, FixedPciatbEntriesComeFirst) {
  owner.pciatb_fixed_ = 1;
  imp.common_area->PCIATB[7] = 0x10;
  set_mark(cnt, 2, 0x2010000, 2);  // PCIATBA is the unit's
  bus.trail.clear();
  ASSERT_EQ(asic.write_system_common_svr(&imp), 1);
  std::vector<Access> stores;
  for (const Access& a : bus.trail)
    if (a.store) stores.push_back(a);
  ASSERT_GE(stores.size(), 4097u);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(stores[i].offset, 0x2000000u + i * 8);
  EXPECT_EQ(stores[7].value, 0x10u);
  EXPECT_EQ(stores[4096].offset, 0x2010000u) << "then PCIATBA";
  owner.pciatb_fixed_ = 2;
  bus.trail.clear();
  ASSERT_EQ(asic.write_system_common_svr(&imp), 1);
  for (const Access& a : bus.trail) {
    if (a.store) {
      ASSERT_FALSE(a.offset >= 0x2000000 && a.offset < 0x2008000 && a.base == asic.bar[2][CARD]);
    }
  }
}

// The mark on the register is not enough: with pio_trans_ false no load from 0x20a000 may appear
// on the bus, with true one must.
TEST_F(Pio, PrivilegedControlsReadBackOnlyWithPioTransfers) {
  const uint64_t ctlp = 0x20a000;
  set_mark(cnt, 4, ctlp, 1);
  {
    // The test writes the node's registers directly, so it holds the node's mutex, and the block
    // releases it before the reads start.
    std::lock_guard<std::mutex> lock(card->node_mutex);
    card->node_reg_area->DMACTLP[0] = 2;
  }
  for (bool pio : {false, true}) {
    owner.pio_trans_ = pio;
    bus.trail.clear();
    ASSERT_EQ(asic.read_system_common_svr(&imp), 1);
    bool read = false;
    for (const Access& a : bus.trail)
      if (!a.store && a.offset == ctlp && a.base == asic.bar[4][CARD]) read = true;
    EXPECT_EQ(read, pio);
  }
}

}  // namespace
