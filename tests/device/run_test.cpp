// Run control and DMA addresses on a simulated card: the start passes, the
// poll of cores and descriptors, the clears, and the pinning of host pages.
#include <gtest/gtest.h>

#include <cstdlib>

#include "device_fixture.h"
#include "kx_simcard.h"
#include "kxdl.h"
#include "kxdl_standin.h"
#include "zr_node.h"

namespace {

using devtest::Access;
using devtest::set_mark;

// Card 3 runs with cores 1 and 4. A test puts register values in imp and marks in cnt, clears
// bus.trail so that the traffic of SetUp is not counted, calls one run-control method and then
// checks the stores, the owner's tables or the card node itself.
class RunControl : public ::testing::Test {
 protected:
  static constexpr int CARD = 3;
  void SetUp() override {
    for (auto& f : Device::pciatb_frame) f = ~0ULL;
    owner.cores = {{CARD, {1, 4}}};
    owner.imp_[CARD] = &imp;
    owner.cnt_[CARD] = &cnt;
    imp.card = CARD;
    cnt.clear_svr();  // a control node starts without marks
    asic.bus = &bus;
    ASSERT_EQ(asic.initialize(CARD), 1);
    card = kxsim_find_node(CARD);
  }
  void TearDown() override { asic.close(CARD); }
  // The stores into the 8 MiB window since the last clear of the trail.
  std::vector<Access> bar4_stores() const {
    // The copies keep the order of the trail, so index 0 is the first store and tests can check
    // sequence as well as values.
    std::vector<Access> out;
    for (const Access& a : bus.trail)
      if (a.store && a.base == asic.bar[4][CARD]) out.push_back(a);
    return out;
  }

  devtest::TestOwner owner;
  devtest::RecordingBus bus;
  Asic asic{&owner};
  Node imp{18, "Imp", 0, 0};
  Node cnt{18, "Cnt", 0, 0};
  Node* card = nullptr;
};

// Core 1 gets two stores to the same offset 0x10000, first exs_init 0xE6 and then EXS 0xE1. The
// still core 4 gets none, but it is entered as stopped, as a later poll has to know.
TEST_F(RunControl, StartWritesExsInitFirstAndSkipsStillCores) {
  imp.cores[1]->exs_page->EXS = 0xE1;  // stays stopped: no program
  imp.cores[1]->exs_init = 0xE6;
  imp.cores[4]->still = 1;
  imp.cores[4]->exs_init = 0xE6;
  bus.trail.clear();
  ASSERT_EQ(asic.start(&imp, YAML::Node()), 1);
  const std::vector<Access> s = bar4_stores();
  ASSERT_EQ(s.size(), 2u) << "no DMA controls (no_dma_ctl set), nothing for the still core";
  EXPECT_EQ(s[0].offset, 0x10000u);
  EXPECT_EQ(s[0].value, 0xE6u);
  EXPECT_EQ(s[1].offset, 0x10000u);
  EXPECT_EQ(s[1].value, 0xE1u);
  EXPECT_EQ(owner.stopped_[CARD][4], 1);
  EXPECT_NE(owner.log.find("ASIC: Node3.Core[4] does not start because of still flag..\n"), std::string::npos);
  EXPECT_NE(owner.log.find("ASIC: Node3.Core[1] started ... (EXS 00000000000000e1)\n"), std::string::npos);
}

// Channel 3 is the odd half of pair 1, so word 1 lies at 0x250000 + 0x1000 + 0x10 + 8 = 0x251018.
// This marked register goes first, then the privileged pair, which carries no mark here, with word
// 1 before word 0.
TEST_F(RunControl, DmaControlsByMarksThenThePrivilegedOnes) {
  owner.no_dma_[CARD] = 0;
  uint64_t* regs = reinterpret_cast<uint64_t*>(imp.node_reg_area);
  const uint64_t ctl_3_1 = 0x250000 + 1 * 0x1000 + 0x10 + 8;  // channel 3 word 1
  // The node area begins at window offset 0x200000 and is indexed in 8-byte words, so 0x251018
  // becomes index 0x51018 / 8 = 0xA203.
  regs[(ctl_3_1 - 0x200000) / 8] = 0x77;
  regs[(0x20a000 - 0x200000) / 8] = 2;
  set_mark(cnt, 4, ctl_3_1, 2);
  bus.trail.clear();
  ASSERT_EQ(asic.set_dma_ctl(&imp), 1);
  const std::vector<Access> s = bar4_stores();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].offset, ctl_3_1);
  EXPECT_EQ(s[0].value, 0x77u);
  EXPECT_EQ(s[1].offset, 0x20a008u);
  EXPECT_EQ(s[2].offset, 0x20a000u);
  EXPECT_EQ(s[2].value, 2u);
}

// Three polls in a row. The first stops at the pending privileged descriptor and returns 0 after
// one read; the second finds both descriptors done after two reads; the third needs one read,
// because dma_done remembers the user descriptor.
TEST_F(RunControl, PollReadsOnlyWhatCanChange) {
  owner.cores = {{CARD, {1}}};
  owner.stopped_[CARD][1] = 1;
  owner.no_dma_[CARD] = 0;
  // Descriptor 5 of the privileged ring and descriptor 2 of channel 9 are the unit's.
  set_mark(cnt, 4, 0x208000 + 5 * 0x20, 2);
  // Channel 9, descriptor 2: 0x210000 + 0x9000 + 0x40 = 0x219040.
  const uint64_t user = 0x210000 + 9 * 0x1000 + 2 * 0x20;
  set_mark(cnt, 4, user, 2);
  kxsim_set_faults("pending:card=3,desc=5");
  bus.trail.clear();
  EXPECT_EQ(asic.is_stopped(CARD, -1), 0);
  EXPECT_EQ(owner.no_dma_[CARD], 0);
  ASSERT_EQ(bus.trail.size(), 1u) << "no EXS read for a stopped core; the poll ends at the pending descriptor";
  EXPECT_EQ(bus.trail[0].offset, 0x208000u + 5 * 0x20);
  kxsim_clear_faults();
  {
    std::lock_guard<std::mutex> lock(card->node_mutex);
    // With 0xE in word 0 the next poll counts the descriptor as done. The lock lasts for this one
    // direct write and is released before the poll.
    card->node_reg_area->DMADESP[5].word[0] = 0xE;
  }
  bus.trail.clear();
  EXPECT_EQ(asic.is_stopped(CARD, -1), 1);
  EXPECT_TRUE(asic.pdma_done[5]);
  EXPECT_TRUE(asic.dma_done[9][2]);
  EXPECT_EQ(owner.no_dma_[CARD], 1);
  ASSERT_EQ(bus.trail.size(), 2u);
  EXPECT_EQ(bus.trail[1].offset, user);
  // Set again by the monitor: the done user descriptor is not read again.
  owner.no_dma_[CARD] = 0;
  bus.trail.clear();
  EXPECT_EQ(asic.is_stopped(CARD, -1), 1);
  EXPECT_EQ(bus.trail.size(), 1u);
}

// PCIATBA is set in the image first, so finding 1 on the card shows that the clear takes this
// register from imp and not from a constant. Both configured cores must end with EXS 0xE1.
TEST_F(RunControl, ClearWritesTheControlRegisters) {
  imp.common_area->PCIATBA = 1;
  bus.trail.clear();
  ASSERT_EQ(asic.clear(CARD, -1), 1);
  // The registers are read directly from the node and not over the bus, so the node's mutex is
  // held, with each core's mutex taken inside it.
  std::lock_guard<std::mutex> lock(card->node_mutex);
  const system_common_reg_nonpre_t& r = *card->node_reg_area;
  EXPECT_EQ(card->common_area->PCIATBA, 1u);
  EXPECT_EQ(r.DMACTLP[0], 2u);
  EXPECT_EQ(r.PCISYMR[0], 0xFFFFFFFFu);
  EXPECT_EQ(r.PCISYAR[0], 0xffff8u);
  EXPECT_EQ(r.PCIEXC[1], ~0ULL);
  EXPECT_EQ(r.INTVEC[2], ~0ULL);
  EXPECT_EQ(r.INTVEC[3], 0u);
  for (int c : {1, 4}) {
    std::lock_guard<CoreMutex> core_lock(*card->cores[c]->core_mutex);
    EXPECT_EQ(card->cores[c]->exs_page->EXS, 0xE1u);
  }
}

// ---- DMA addresses -------------------------------------------------------------

class HostPages : public ::testing::Test {
 protected:
  void SetUp() override {
    kxdl_standin_reset();
    h = kxdl_open_kx("/dev/kxslot4", -1);
    ASSERT_NE(h, nullptr);
    owner.fd[4] = h;
    d.owner = &owner;
    d.handle[4] = h;
    node.card = 4;
    // A page-aligned address has its low 12 bits clear, so flags such as 2 << 9 can be combined
    // with it without changing the page.
    page = std::aligned_alloc(4096, 4096);
  }
  void TearDown() override {
    // Mode 2 releases through the handle and mode 1 empties the list, so both come before the
    // handle is closed. The page is freed last, once nothing has it pinned. The lists are static
    // and would otherwise carry entries into the next test.
    d.virt2phys(0, h, 2, 4);
    d.virt2phys(0, h, 1, 4);
    kxdl_close_kx(h);
    std::free(page);
    kxdl_standin_reset();
  }
  devtest::TestOwner owner;
  Device d;
  Node node{18, "Imp", 0, 0};
  kxdl_handle_struct* h = nullptr;
  void* page = nullptr;
};

// Of the first four lookups only DMAATB001_000 pins a page. An entry with 6 in bits 9 and up, or
// with bit 0 set, returns the caller's third argument, here 5, and an entry under directory 2
// comes back as it stands.
TEST_F(HostPages, DmaatbEntriesAndTheirPins) {
  const uint64_t host = reinterpret_cast<uint64_t>(page);
  auto& area = *node.common_area;
  area.DMAATBD[1] = (1u << 1) | 1;                 // 2 MB directory, low tag
  area.DMAATBD[2] = (0xf000000ULL << 20) | 1;      // frames used as they are
  area.DMAATB[1][0] = host | (2 << 9) | 0x4;       // host page, write protected
  area.DMAATB[1][1] = 0x40000 | (6 << 9);          // card memory
  area.DMAATB[1][2] = host | (2 << 9) | 1;         // missing
  area.DMAATB[2][0] = 0x123000 | (2 << 9);
  // User addresses on common 64-bit hosts leave the top 16 bits clear, so this pattern shows
  // whether the rewrite preserves them.
  area.DMAATB[1][0] |= 0xABCD000000000000ULL;
  // The stand-in's DMA address is the host address: the rewrite keeps every other bit.
  EXPECT_EQ(d.virt2phys_dmaatb(&node, "DMAATB001_000", 5), area.DMAATB[1][0]);
  EXPECT_EQ(kxdl_standin_pin_count(4), 1u);
  EXPECT_EQ(d.virt2phys_dmaatb(&node, "DMAATB001_001", 5), 5u);
  EXPECT_EQ(d.virt2phys_dmaatb(&node, "DMAATB001_002", 5), 5u);
  EXPECT_EQ(d.virt2phys_dmaatb(&node, "DMAATB002_000", 5), area.DMAATB[2][0]);
  EXPECT_EQ(kxdl_standin_pin_count(4), 1u) << "nothing else pinned";
  area.DMAATBD[3] = (2u << 1) | 1;  // 64 MB
  area.DMAATB[3][0] = host | (2 << 9);
  // The owner of the test turns the abnormal end into an exception, so the call can be checked
  // without ending the process.
  EXPECT_THROW(d.virt2phys_dmaatb(&node, "DMAATB003_000", 5), devtest::Abend);
  EXPECT_NE(owner.log.find("DRK: [Error] 64MB size VH memory page is not supported.\n"), std::string::npos);
}

// A failed pin has to come back with bit 0 set, as missing, and with pin_failed raised, because
// the bare host address would otherwise look like a usable entry. The page must not enter the
// pinned list either, or a later release would give back a pin that was not taken.
TEST_F(HostPages, AFailedPinIsNeverADmaAddress) {
  const uint64_t host = reinterpret_cast<uint64_t>(page);
  node.common_area->DMAATBD[1] = 1;
  node.common_area->DMAATB[1][0] = host | (2 << 9);
  kxdl_standin_fail_pins(1);
  const uint64_t v = d.virt2phys_dmaatb(&node, "DMAATB001_000", 0);
  EXPECT_EQ(v & 1, 1u) << "the entry goes to the card marked missing";
  EXPECT_TRUE(d.pin_failed);
  EXPECT_NE(owner.log.find("DRK: [Error] fail to pin FD4 page"), std::string::npos);
  EXPECT_EQ(Device::pinned_list(0, 4).size(), 0u);
  // The same in a whole image.
  kxdl_standin_fail_pins(1);
  // Zeroed memory leaves the other directories empty, so the translation meets just the two
  // entries set below. Both name the same page, and the single armed failure is used up by the
  // first.
  system_common_reg_pre_t* copy = static_cast<system_common_reg_pre_t*>(std::calloc(1, sizeof(system_common_reg_pre_t)));
  copy->DMAATBD[1] = 1;
  copy->DMAATB[1][0] = host | (2 << 9);
  copy->DMAATB[1][1] = host | (2 << 9);
  d.translate_dmaatb_virt2phys(copy, &node);
  EXPECT_EQ(copy->DMAATB[1][0] & 1, 1u);
  EXPECT_EQ(copy->DMAATB[1][1], host | (2 << 9)) << "the next pin succeeded";
  std::free(copy);
}

// Mode 0 pins, mode 2 releases what the list holds, and mode 1 drops the list. virt2phys4trans
// keeps its pins in list 1, apart from list 0.
TEST_F(HostPages, ModesForgetAndRelease) {
  EXPECT_EQ(d.virt2phys(0, h, 2, 4), 1u) << "an empty list releases nothing";
  d.virt2phys4trans(reinterpret_cast<uint64_t>(page), h, 0, 4);
  EXPECT_EQ(kxdl_standin_pin_count(4), 1u);
  EXPECT_EQ(d.virt2phys4trans(0, h, 2, 4), 1u);
  EXPECT_EQ(kxdl_standin_pin_count(4), 0u);
  EXPECT_EQ(Device::pinned_list(1, 4).size(), 0u);
  d.virt2phys(reinterpret_cast<uint64_t>(page), h, 0, 4);
  EXPECT_EQ(d.virt2phys(0, h, 1, 4), 1u);
  EXPECT_EQ(kxdl_standin_pin_count(4), 1u) << "mode 1 forgets without releasing";
  // After mode 1 the list is empty, so the mode 2 call in TearDown would not find this pin; the
  // library releases it directly.
  kxdl_release_pindown_page_all2(h);
}

}  // namespace

namespace {

// The count is 2 + 1 + 1 + 2 + 3 + 16 = 25. Core pages in this window start at core * 0x10000, so
// even core 17, at 0x110000, lies below the limit of 0x200000.
TEST_F(RunControl, UnitWithoutCoresClearsTheNodeOnly) {
  owner.cores.clear();
  bus.trail.clear();
  ASSERT_EQ(asic.clear(CARD, -1), 1);
  for (const Access& a : bus.trail) {
    if (a.base == asic.bar[4][CARD]) {
      EXPECT_GE(a.offset, 0x200000u) << "no core register touched";
    }
  }
  EXPECT_EQ(bar4_stores().size(), 25u);  // DMACTLP x2, PCISYMR0, PCISYAR0, PCIEXC x2, INTVEC x3, TPHT x16
}

// Starting enters both cores as stopped, so with no_dma_ set the poll has nothing left to wait for
// and returns 1.
TEST_F(RunControl, AllCoresStillStartsNothing) {
  imp.cores[1]->still = imp.cores[4]->still = 1;
  bus.trail.clear();
  ASSERT_EQ(asic.start(&imp, YAML::Node()), 1);
  EXPECT_TRUE(bar4_stores().empty());
  owner.no_dma_[CARD] = 1;
  EXPECT_EQ(asic.is_stopped(CARD, -1), 1) << "the DMA result alone";
}

// Descriptor 1 lies before pointer 3 and stays pending, so the wait has to end by itself and leave
// its error line. A pause of 0 ms keeps the retries short. With the fault gone and the log
// emptied, the same call must not write that line.
TEST_F(RunControl, PrivilegedWaitGivesUpWithItsLine) {
  kxsim_set_faults("pending:card=3,desc=1");
  asic.pdma_pause_ms = 0;
  asic.wait_pdma(&imp, 3);
  kxsim_clear_faults();
  EXPECT_NE(owner.log.find("-- wait_pdma -- pointer:3\n"), std::string::npos);
  EXPECT_NE(owner.log.find("DRK: [Error] KX may have some failures.\n"), std::string::npos);
  owner.log.clear();
  asic.wait_pdma(&imp, 3);
  EXPECT_EQ(owner.log.find("KX may have"), std::string::npos);
}

// The window pointer leads into the node's own memory, so close must clear it together with the
// node or it would dangle. The last two lines show that a Simulator that was not initialized can
// be closed and returns 1.
TEST(DevZrsimClose, DeletesTheCardsNode) {
  devtest::TestOwner owner;
  DevZrsim z;
  z.owner = &owner;
  ASSERT_EQ(z.initialize(1), 1);
  ASSERT_NE(z.node[1], nullptr);
  EXPECT_EQ(z.bar[2][1], reinterpret_cast<void*>(z.node[1]->space2_base));
  EXPECT_EQ(z.close(1), 1);
  EXPECT_EQ(z.node[1], nullptr);
  EXPECT_EQ(z.bar[2][1], nullptr);
  Simulator s;
  EXPECT_EQ(s.close(1), 1);
}

}  // namespace
