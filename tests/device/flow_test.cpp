// A unit's way through the device layer, on a simulator node (DevZrsim) and
// on a simulated card (Asic): initialize, clear, register image to the card,
// start, poll to the stop, DMA close, register image back, close.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "device_fixture.h"
#include "kx_card_test_util.h"
#include "kx_simcard.h"
#include "kxdl_standin.h"
#include "zr_node.h"

namespace {

using devtest::set_mark;

// Runs a four-word program through the device interface on both backends and checks what comes
// back into the node's register image. SetUp fills that image and sets marks in the control node,
// which decide the registers that cross in each direction. run_unit carries the image to the card
// and waits for the stop; the tests then fetch it with load_svr_from_device. The threshold tests
// repeat that fetch with different entry counts and tell PIO from DMA by the log.
constexpr uint64_t K0 = 0;  // core 0's areas
constexpr uint64_t MONC = 1ULL << 44;

// monc has to stay last, since run_unit waits for the core to stop. The length feeds the checks:
// four words of 8 bytes give PMC00 = 4 and a final IC of PROGRAM_BASE + 32.
const std::vector<uint64_t> program = {kxtest::lea(1, 0x1234), kxtest::lea(2, 7), kxtest::lea(3, 77), kxtest::monc()};

enum class Kind { ZRSIM, ASIC };

// The host pages a test hands out for bulk transfers; the simulated card's
// DMA may reach them.
struct Pages {
  static constexpr size_t SIZE = 2u << 20;
  void* user = nullptr;
  void* sys = nullptr;
  void* common = nullptr;
  void* regs = nullptr;
  Pages() {
    for (void** p : {&user, &sys, &common, &regs}) *p = std::aligned_alloc(SIZE, SIZE);
  }
  ~Pages() {
    for (void* p : {user, sys, common, regs}) std::free(p);
  }
  // Static because reach is handed over as a plain function without an object.
  static Pages* live;
  // The whole range has to lie in one block: 8 bytes at b + SIZE - 8 pass, at b + SIZE - 4 they do
  // not. live must be set before this is installed as the query.
  static bool reach(int, uint64_t address, uint64_t length) {
    for (void* p : {live->user, live->sys, live->common, live->regs}) {
      const uint64_t b = reinterpret_cast<uint64_t>(p);
      if (address >= b && address + length <= b + SIZE) return true;
    }
    return false;
  }
};
Pages* Pages::live = nullptr;

class UnitFlow : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    // The frame table is static and outlives a device, so a frame left by an earlier test could
    // pass for one already programmed.
    for (auto& f : Device::pciatb_frame) f = ~0ULL;
    card = GetParam() == Kind::ASIC ? 2 : 0;
    if (GetParam() == Kind::ASIC)
      dev = std::make_unique<Asic>(&owner);
    else
      dev = std::make_unique<DevZrsim>();
    dev->owner = &owner;
    dev->bus = &bus;
    dev->pdma_pause_ms = 1;
    owner.cores = {{card, {0}}};
    owner.imp_[card] = &imp;
    owner.cnt_[card] = &cnt;
    owner.ref_[card] = &ref;
    imp.card = cnt.card = ref.card = card;
    cnt.clear_svr();  // a control node starts without marks
    Core& k = *imp.cores[0];
    k.user_area->IC = zrtest::PROGRAM_BASE;
    uint64_t* atb = reinterpret_cast<uint64_t*>(k.system_area);
    // Entry 1 holds 0x4000000, entry 2 0x8000000; all 256 together cover 16 GiB.
    for (uint64_t i = 0; i < 256; ++i) atb[i] = i << 26;  // identity, 64 MiB pages
    // Byte offset 0x10000 is word 0x2000 of the area and gets the value 5; its mark below is at
    // 0x80000 + 0x10000.
    atb[0x10000 / 8] = (2 << 1) | 1;
    k.exs_page->EXS = 0xE2;  // the start value
    // INIT marks of what the unit gives, EXPD of what it reads back.
    set_mark(cnt, 2, K0 + 0x1010, 3);  // IC
    // The last argument is a bit mask: 2 is INIT, 1 is EXPD, 3 both.
    set_mark(cnt, 2, K0 + 0x0008, 1);  // PMC00
    set_mark(cnt, 4, 0, 3);            // EXS
    for (uint64_t i = 0; i < 256; ++i) set_mark(cnt, 2, K0 + 0x80000 + i * 8, 2);
    set_mark(cnt, 2, K0 + 0x90000, 2);  // ATBD00
  }

  void TearDown() override {
    // The query goes first, because reach dereferences live.
    kxsim_set_pinned_query(nullptr);
    Pages::live = nullptr;
  }

  void run_unit() {
    ASSERT_EQ(dev->initialize(card), 1);
    ASSERT_EQ(dev->clear(card, -1), 1);
    // The program goes straight to card memory, at the address SetUp put in IC.
    // store_svr_to_device hands over that IC, so both are in place before start.
    for (size_t i = 0; i < program.size(); ++i)
      dev->write_bar01(zrtest::PROGRAM_BASE + i * 8, program[i], card, 8, 0);
    YAML::Node unit;
    ASSERT_EQ(dev->store_svr_to_device(&imp, unit), 1);
    ASSERT_EQ(dev->start(&imp, unit), 1);
    int done = 0;
    // With 5000 pauses of at least 1 ms, a core that never stops fails the test after 5 seconds or
    // more instead of hanging it.
    for (int i = 0; i < 5000 && !done; ++i) {
      done = dev->is_stopped(static_cast<unsigned>(card), -1);
      if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(done, 1) << "the core did not stop";
    // Wipes the node's copies, so that the values compared later must come from the read-back.
    imp.cores[0]->exs_page->EXS = 0;
    imp.cores[0]->user_area->PMC[0] = 0;
  }

  int card = 0;
  devtest::TestOwner owner;
  devtest::RecordingBus bus;
  // Declared after owner and bus, and so destroyed before the two objects it points to.
  std::unique_ptr<Device> dev;
  Node imp{18, "Imp", 0, 0};
  Node cnt{18, "Cnt", 0, 0};
  Node ref{18, "Ref", 0, 0};
};

TEST_P(UnitFlow, RunsToTheStopAndReadsTheImageBack) {
  run_unit();
  bus.trail.clear();
  ASSERT_EQ(dev->dma_close(card), 1);
  // DMACTLP_0, word 0 of the even channels, of the odd ones, then one read.
  std::vector<devtest::Access> regs;
  for (const auto& a : bus.trail)
    if (a.base == dev->bar[4][card]) regs.push_back(a);
  ASSERT_EQ(regs.size(), 38u);
  EXPECT_EQ(regs[0].offset, 0x20a000u);
  for (int i = 0; i < 36; ++i) {
    // The even channels fill i = 0 to 17, the odd ones 18 to 35. For i = 19 the channel is 3, so
    // the offset is 0x250000 + 0x1000 + 0x10 = 0x251010.
    const int channel = i < 18 ? 2 * i : 2 * (i - 18) + 1;
    SCOPED_TRACE(channel);
    EXPECT_TRUE(regs[1 + i].store);
    EXPECT_EQ(regs[1 + i].offset, 0x250000u + (channel / 2) * 0x1000 + (channel % 2) * 0x10);
    EXPECT_EQ(regs[1 + i].value, 2u);
  }
  // The closing read names the last register but, given as an offset (flag
  // 1, offset 0), reads the window's first word.
  EXPECT_FALSE(regs[37].store);
  EXPECT_EQ(regs[37].offset, 0u);

  YAML::Node unit;
  ASSERT_EQ(dev->load_svr_from_device(&imp, unit), 1);
  const Core& k = *imp.cores[0];
  EXPECT_EQ(k.exs_page->EXS & 3, 1u) << "EXS reads stopped";
  EXPECT_NE(k.exs_page->EXS & MONC, 0u);
  EXPECT_EQ(k.user_area->PMC[0], program.size()) << "PMC00 counts the executed instructions";
  EXPECT_EQ(k.user_area->IC, zrtest::PROGRAM_BASE + 8 * (program.size() - 1) + 8);
  EXPECT_EQ(k.user_area->SR[1], 0u) << "a register without an EXPD mark is not read";
  EXPECT_NE(owner.log.find("PIO: Transfering kx[" + std::to_string(card) + "].core0 resource reg."), std::string::npos);
  EXPECT_EQ(dev->close(card), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, UnitFlow, ::testing::Values(Kind::ZRSIM, Kind::ASIC),
                         [](const auto& info) { return info.param == Kind::ZRSIM ? "DevZrsim" : "Asic"; });

// YAML of a unit whose first core expects n registers and whose node expects m.
YAML::Node unit_with(int card, int n, int m) {
  YAML::Node unit;
  const std::string node = "L_NODE" + std::to_string(card);
  // Distinct keys make the map exactly n long, which is the count the threshold test varies.
  for (int i = 0; i < n; ++i) unit[node]["L_CORE0"]["CORE_SVR"]["EXPD"]["SR" + std::to_string(i)] = "0";
  for (int i = 0; i < m; ++i) unit[node]["NODE_SVR"]["EXPD"]["CPMC" + std::to_string(i)] = "0";
  return unit;
}

// A fixture of its own, so that its tests can be instantiated for Asic alone.
class Thresholds : public UnitFlow {};

struct Threshold {
  int core_entries;
  int node_entries;
  bool pio;
  bool core_dma;
  bool node_dma;
};

TEST_P(Thresholds, PioOrDmaOnTheReadBack) {
  Pages pages;
  Pages::live = &pages;
  kxsim_set_pinned_query(Pages::reach);
  owner.user_page[0] = pages.user;
  owner.sys_page[0] = pages.sys;
  owner.common_page = pages.common;
  owner.reg_page = pages.regs;
  run_unit();
  dev->dma_close(card);
  // Core and node registers are judged separately: 100 entries still go by PIO, 101 by DMA. In the
  // last case both counts are over the limit, but pio_trans_ forces PIO for both.
  const Threshold cases[] = {
      {100, 100, false, false, false}, {101, 100, false, true, false}, {100, 101, false, false, true},
      {101, 101, true, false, false},
  };
  for (const Threshold& c : cases) {
    SCOPED_TRACE(testing::Message() << c.core_entries << " " << c.node_entries << " pio " << c.pio);
    owner.log.clear();
    owner.pio_trans_ = c.pio;
    imp.cores[0]->exs_page->EXS = 0;
    imp.cores[0]->user_area->PMC[0] = 0;
    imp.common_area->CR[1][1] = 0;
    ASSERT_EQ(dev->load_svr_from_device(&imp, unit_with(card, c.core_entries, c.node_entries)), 1);
    EXPECT_EQ(owner.log.find("DMA: reading from Node" + std::to_string(card) + ".CORE0 user Register.") !=
                  std::string::npos,
              c.core_dma);
    EXPECT_EQ(owner.log.find("DMA: Transfering Node[" + std::to_string(card) + "] SVR.") != std::string::npos,
              c.node_dma);
    EXPECT_EQ(owner.log.find("DRK: [Error] KX may have some failures.") , std::string::npos);
    EXPECT_EQ(imp.cores[0]->exs_page->EXS & 3, 1u);
    EXPECT_EQ(imp.cores[0]->user_area->PMC[0], program.size());
    EXPECT_EQ(kxdl_standin_pin_count(card), 0u) << "the transfer pages are released after the transfer";
  }
  // Without huge pages the bulk path is never taken.
  owner.flag_word |= devflag::NO_HUGE_PAGES;
  // With pio_trans_ off and both counts at 101, only the flag is left to keep the transfer on PIO.
  owner.pio_trans_ = false;
  owner.log.clear();
  ASSERT_EQ(dev->load_svr_from_device(&imp, unit_with(card, 101, 101)), 1);
  EXPECT_EQ(owner.log.find("DMA: reading from"), std::string::npos);
  EXPECT_EQ(imp.cores[0]->user_area->PMC[0], program.size());
  EXPECT_EQ(dev->close(card), 1);
}

INSTANTIATE_TEST_SUITE_P(SimulatedCard, Thresholds, ::testing::Values(Kind::ASIC),
                         [](const auto&) { return "Asic"; });

}  // namespace
