// Simulated cards through the driver-library stand-in and the window bus.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "kx_card_test_util.h"
#include "zr_inst.h"
#include "zr_node.h"

namespace {
using namespace kxtest;

// Drives a simulated card through its mapped windows and checks the effect in the node object
// behind it, or sets the node and reads it back through a window. The fixture opens card 0 and
// looks up its node, so both views show the same state. The memory window works only through
// translation entries, so tests write those through the BAR2 window before they touch card memory.
// Cores and the DMA engine run on their own after a control word is stored, so tests poll for
// their end with a time limit.
class SimCard : public ::testing::Test {
 protected:
  // A fatal failure in here makes the framework skip the test body, so the tests use the handle
  // and the node without checking them again.
  void SetUp() override {
    kxsim_clear_faults();
    w = open_card(0);
    ASSERT_NE(w.handle, nullptr);
    node = kxsim_find_node(0);
    ASSERT_NE(node, nullptr);
  }
  void TearDown() override {
    close_card(w);
    kxsim_clear_faults();
    kxsim_reset();
  }
  // Reads by absolute card address, past the window and its translation, so it shows where a
  // window store really landed.
  uint64_t mem8(uint64_t a) {
    uint64_t v = 0;
    node->memory->read(a, &v, 8, zrmode::ABSOLUTE, nullptr, nullptr, node);
    return v;
  }
  Windows w;
  Node* node = nullptr;
};

// There is no fixture here, so the test sets the card count itself and has to call kxsim_reset at
// its end.
TEST(SimCardOpen, DevicePathsOfTheCardSet) {
  kxsim_set_card_count(2);
  struct Case {
    const char* path;
    bool opens;
  } cases[] = {{"/dev/kxslot0", true}, {"/dev/kxslot1", true}, {"/dev/kxslot2", false},
               {"/dev/kxslot", false}, {"/dev/kxslot00", false}, {"/dev/kxslotx", false},
               {"/dev/kxslot-1", false}, {nullptr, false}};
  for (const Case& c : cases) {
    kxdl_handle_struct* h = kxdl_open_kx(c.path, -1);
    EXPECT_EQ(h != nullptr, c.opens) << (c.path ? c.path : "null");
    if (h) {
      // The prefix /dev/kxslot is 11 characters long, so index 11 is the card digit: '1' - '0'
      // gives card 1.
      EXPECT_EQ(h->card, c.path[11] - '0');
      EXPECT_EQ(kxsim_fd_card(h->fd), h->card);
      // The number is copied while the handle is open, because the check after the close must not
      // go through h.
      const int fd = h->fd;
      EXPECT_EQ(kxdl_close_kx(h), 0);
      EXPECT_EQ(kxsim_fd_card(fd), -1) << "a closed descriptor names no card";
    }
  }
  EXPECT_EQ(kxdl_close_kx(nullptr), -1);
  // Handles of one card at a time are bounded; a refused open leaves the others.
  std::vector<kxdl_handle_struct*> open;
  // The size is tested before the open, so no handle is opened and then dropped. The bound of 100
  // ends the loop even if no open is refused; here the 65th is.
  for (kxdl_handle_struct* h; open.size() < 100 && (h = kxdl_open_kx("/dev/kxslot1", -1));) open.push_back(h);
  EXPECT_EQ(open.size(), 64u);
  for (kxdl_handle_struct* h : open) EXPECT_EQ(kxdl_close_kx(h), 0);
  kxdl_handle_struct* again = kxdl_open_kx("/dev/kxslot1", -1);
  EXPECT_NE(again, nullptr) << "free again";
  kxdl_close_kx(again);
  kxsim_reset();
}

TEST_F(SimCard, MappingRefusesUnknownWindowsAndDescriptors) {
  // Clearing errno first keeps a value left by an earlier call from satisfying the EINVAL check.
  errno = 0;
  EXPECT_EQ(kxw_map(w.handle->fd, 0x1000, 0x4000), MAP_FAILED);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(kxw_map(w.handle->fd, kxwin::BAR2_SIZE + 8, kxwin::BAR2_OFFSET), MAP_FAILED) << "larger than the window";
  EXPECT_EQ(kxw_map(-1, kxwin::BAR3_SIZE, kxwin::BAR3_OFFSET), MAP_FAILED);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(w.bar2, reinterpret_cast<void*>(node->space2_base)) << "the BAR2 window shows register space 2";
  EXPECT_EQ(w.bar3, reinterpret_cast<void*>(node->space4_base)) << "the BAR3 window shows register space 4";
}

// A window offset is the register's address in the node's register spaces.
TEST_F(SimCard, RegisterWindowsAreTheNodesRegisterAreas) {
  kxw_store64(w.bar2, K(3) + 0x1400 + 5 * 8, 0x5555);  // SR05 of core 3
  kxw_store64(w.bar3, C(2) + 0x1000, 0x2000);          // EXSRAR of core 2
  // Register 33 lies at 0x1000 + 8 from the base and not at 33 * 8 = 0x108, so these registers are
  // not one flat run of words.
  kxw_store64(w.bar2, 0x2100000 + 0x1000 + 8, 0xC1);   // communication register 33
  kxw_store64(w.bar3, 0x200000, 0x51);                 // STM
  EXPECT_EQ(node->cores[3]->user_area->SR[5], 0x5555u);
  EXPECT_EQ(node->cores[2]->sys60_area->EXSRAR, 0x2000u);
  EXPECT_EQ(node->get_cr(33), 0xC1u);
  EXPECT_EQ(node->node_reg_area->STM, 0x51u);
  // The other direction: a value set in the node must be visible through the window without any
  // further call.
  node->cores[4]->user_area->PSW = 0xABCD;
  EXPECT_EQ(kxw_load64(w.bar2, K(4) + 0x1000), 0xABCDu);
}

TEST_F(SimCard, AccessSizesAreLittleEndianPiecesOfTheWord) {
  const uint64_t off = K(0) + 0x1400;  // SR00
  // Byte 0 is 0x11, so two bytes from offset 2 read 0x4433 and four from offset 4 read 0x88776655.
  kxw_store64(w.bar2, off, 0x8877665544332211ULL);
  EXPECT_EQ(kxw_load(w.bar2, off, 1), 0x11u);
  EXPECT_EQ(kxw_load(w.bar2, off + 2, 2), 0x4433u);
  EXPECT_EQ(kxw_load(w.bar2, off + 4, 4), 0x88776655u);
  // Each store replaces only its own bytes: 0x22 at byte 1 becomes 0xAA, and 0x8877 at bytes 6 and
  // 7 becomes 0xBBCC.
  kxw_store(w.bar2, off + 1, 0xAA, 1);
  kxw_store(w.bar2, off + 6, 0xBBCC, 2);
  EXPECT_EQ(node->cores[0]->user_area->SR[0], 0xBBCC66554433AA11ULL);
  EXPECT_EQ(kxw_load(w.bar2, off + 1, 2), 0u) << "an unaligned access reads nothing";
  EXPECT_EQ(kxw_load(w.bar2, off, 3), 0u) << "3 bytes is no access size";
}

TEST_F(SimCard, AtomicsOnRegistersAndOnCardMemory) {
  // The memory half of the loop needs this entry; without it the window offset 0x3000 would have
  // no card page to reach.
  kxw_store64(w.bar2, 0x2000000, 0x10);  // PCIATB0000 -> card page 0
  struct Case {
    kxw_atomic_op op;
    // Each row starts from 100, and expected matters only for the compare-and-swap. With 100
    // expected the 9 is stored; with 99 the word stays 100.
    uint64_t value, expected, after;
  } cases[] = {{KXW_XCHG, 7, 0, 7}, {KXW_ADD, 5, 0, 105}, {KXW_AND, 0x0F, 0, 100 & 0x0F},
               {KXW_OR, 0x300, 0, 100 | 0x300}, {KXW_CAS, 9, 100, 9}, {KXW_CAS, 9, 99, 100}};
  for (const Case& c : cases) {
    for (bool memory : {false, true}) {
      void* base = memory ? w.bar01 : w.bar2;
      const uint64_t off = memory ? 0x3000 : K(1) + 0x1408;
      kxw_store64(base, off, 100);
      EXPECT_EQ(kxw_atomic(base, off, c.op, c.value, c.expected), 100u) << c.op << " returns the old value";
      EXPECT_EQ(memory ? mem8(0x3000) : node->cores[1]->user_area->SR[1], c.after) << c.op << " memory " << memory;
    }
  }
  // The low byte 0xFF plus 1 wraps to 0x00 and the carry is dropped, so 0x1FF becomes 0x100 rather
  // than 0x200. The returned old value is that one byte.
  kxw_store64(w.bar2, K(1) + 0x1408, 0x1FF);
  EXPECT_EQ(kxw_atomic(w.bar2, K(1) + 0x1408, KXW_ADD, 1, 0, 1), 0xFFu) << "a 1-byte add wraps in its byte";
  EXPECT_EQ(node->cores[1]->user_area->SR[1], 0x100u);
}

// The memory window shows card memory through the card's PCIATB, in both of
// its page sizes; never-written bytes read 0x01.
TEST_F(SimCard, MemoryWindowThroughThePciatb) {
  // The window offset divided by the page size picks the entry, and the remainder is added to the
  // entry's base: with 2 MiB pages 0x7E00100 is entry 63 plus 0x100, giving 0xFC00100. Row order
  // matters. In the last row the neighbour at window + 8 is 0x4000000, which already belongs to
  // entry 1 as set by the row before.
  struct Case {
    uint64_t pciatba, entry_offset, entry, window, card_address;
  } cases[] = {
      {0, 0x2000008, 0x40000000 | 0x10, 0x200000 + 0x18, 0x40000018},            // 2 MiB: entry 1
      {0, 0x20001F8, 0xFC00000 | 0x10, 0x7E00000 + 0x100, 0xFC00100},                // entry 63
      {1, 0x2000008, 0x8000000 | 0x10, 0x4000000 + 0x28, 0x8000028},              // 64 MiB: entry 1
      {1, 0x2000000, 0xC000000 | 0x10, 0x3FFFFF8, 0xFFFFFF8},                      // entry 0, last word
  };
  for (const Case& c : cases) {
    kxw_store64(w.bar2, 0x2010000, c.pciatba);
    kxw_store64(w.bar2, c.entry_offset, c.entry);
    kxw_store64(w.bar01, c.window, 0xFEDCBA9876543210ULL);
    EXPECT_EQ(mem8(c.card_address), 0xFEDCBA9876543210ULL) << std::hex << c.card_address;
    EXPECT_EQ(kxw_load64(w.bar01, c.window), 0xFEDCBA9876543210ULL);
    EXPECT_EQ(kxw_load64(w.bar01, c.window + 8), 0x0101010101010101ULL) << "never-written neighbour";
    EXPECT_EQ(kxw_load(w.bar01, c.window - 1, 1), 0x01u);
  }
}

TEST_F(SimCard, MemoryDoneGivesThePagesBackAndKeepsTheRange) {
  kxw_store64(w.bar2, 0x2010000, 1);
  kxw_store64(w.bar2, 0x2000008, 0x8000000 | 0x10);
  // Sixteen stores 64 KiB apart, each writing its own window offset, touch at least sixteen pages
  // if a page is no larger than that step.
  for (uint64_t a = 0x4000000; a < 0x4000000 + 0x100000; a += 0x10000) kxw_store64(w.bar01, a, a);
  EXPECT_GE(node->memory->page_count(), 16u);
  kxw_memory_done(w.bar2);  // a register window: nothing happens
  EXPECT_EQ(mem8(0x8000000), 0x4000000u);
  kxw_memory_done(w.bar01);
  EXPECT_EQ(node->memory->page_count(), 0u);
  EXPECT_EQ(kxw_load64(w.bar01, 0x4000000), 0x0101010101010101ULL) << "reads as never written";
  EXPECT_EQ(node->memory->start, 0u) << "the card memory keeps its range";
  EXPECT_EQ(node->memory_end, kxsim::MEMORY_SIZE);
  // The translation entry lives in a register, not in card memory, so the same window offset still
  // leads to 0x8000010.
  kxw_store64(w.bar01, 0x4000010, 7);
  EXPECT_EQ(mem8(0x8000010), 7u) << "written again as before";
}

TEST_F(SimCard, MemoryWindowFaultsOnDirectAccess) {
  // This style runs the death test in a freshly started process instead of a bare fork, which
  // matters when the process may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Without volatile the compiler could drop a load whose value is unused, and nothing would
  // fault.
  volatile uint64_t* p = static_cast<volatile uint64_t*>(w.bar01);
  EXPECT_DEATH({ (void)*p; }, "");
}

// A program started through EXS runs on the card's core thread to MONC and
// leaves what the reference leaves for it.
TEST_F(SimCard, ExsStartRunsAProgramToMonc) {
  const std::vector<uint64_t> program = {lea(1, 0x1234), lea(2, 0xFFFFFFFF), lea(3, 77), monc()};
  // The oracle: the same program started the simulator's own way on a node of its own.
  Node* ref = zrsim_kx_init(1, "Ref", 0, 0);
  ref->memory_end = zrtest::MEMORY_END;
  Core& rc = *ref->cores[0];
  {
    // The core has its own thread, so its registers are touched only under its mutex. The block
    // ends before the program is loaded, and the start follows last.
    std::lock_guard<CoreMutex> lock(*rc.core_mutex);
    zrtest::map_identity(rc);
    rc.user_area->IC = zrtest::PROGRAM_BASE;
  }
  zrtest::load_words(*ref, zrtest::PROGRAM_BASE, program);
  {
    std::lock_guard<CoreMutex> lock(*rc.core_mutex);
    rc.exs_page->EXS = 0xE2;
    // EXS is written straight into the register page here, so the core must be told of it, still
    // under the lock. The window store further down needs no such call.
    core_registers_updated(&rc);
  }
  bool ref_stopped = false;
  for (int i = 0; i < 50000 && !ref_stopped; ++i) {
    {
      std::lock_guard<CoreMutex> lock(*rc.core_mutex);
      ref_stopped = (rc.exs_page->EXS & 3) == 1;
    }
    // The sleep lies outside the lock so that the core can go on. With 50000 rounds the wait gives
    // up after about five seconds or somewhat more.
    if (!ref_stopped) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  ASSERT_TRUE(ref_stopped);
  std::unique_ptr<Node, void (*)(Node*)> ref_owner(ref, sw_kx_fini);
  // The reference must have ended through MONC; otherwise equal EXS words below would prove
  // little.
  ASSERT_NE(ref->cores[0]->exs_page->EXS & zrexc::MONC, 0u);

  load_program(w, 0, program);
  kxw_store64(w.bar3, C(0), 0xE2);  // EXS start
  ASSERT_TRUE(wait_stopped(w.bar3, 0));
  EXPECT_EQ(kxw_load64(w.bar3, C(0)), ref->cores[0]->exs_page->EXS);
  EXPECT_EQ(kxw_load64(w.bar2, K(0) + 8), ref->cores[0]->user_area->PMC[0]) << "PMC00";
  // The count covers all four instructions, the final MONC included.
  EXPECT_EQ(kxw_load64(w.bar2, K(0) + 8), program.size());
  for (int r = 1; r <= 3; ++r)
    EXPECT_EQ(kxw_load64(w.bar2, K(0) + 0x1400 + r * 8), ref->cores[0]->user_area->SR[r]) << "SR" << r;
  EXPECT_EQ(kxw_load64(w.bar2, K(0) + 0x1010), ref->cores[0]->user_area->IC) << "IC";
}

// A write of a DMA control starts the engine on the descriptors; the stop value halts it.
TEST_F(SimCard, DmaControlWriteRunsADescriptorAndTheStopValueHaltsIt) {
  kxw_store64(w.bar2, 0x2000000, 0x10);
  kxw_store64(w.bar01, 0x1000, 0x1111111111111111ULL);
  kxw_store64(w.bar01, 0x1008, 0x2222222222222222ULL);
  const uint64_t d = 0x208000;  // privileged descriptor 0
  // The low part is the byte count: 16 bytes are the two words stored above. The word at 0x2010 is
  // checked later to show that the copy stops there.
  kxw_store64(w.bar3, d + 8, 16 | (6ULL << 40) | (6ULL << 36));
  kxw_store64(w.bar3, d + 16, 0x1000);
  kxw_store64(w.bar3, d + 24, 0x2000);
  // The descriptor is marked valid after its length and addresses are in place, and the run value
  // is stored last of all, after the position, so the engine starts on a complete descriptor 0.
  kxw_store64(w.bar3, d, 1);             // valid
  kxw_store64(w.bar3, 0x20A008, 0);      // DMACTLP word 1: position 0
  kxw_store64(w.bar3, 0x20A000, 1);      // word 0: run
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((kxw_load64(w.bar3, d) & 0xF) != 0xE && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  EXPECT_EQ(kxw_load64(w.bar3, d) & 0xF, 0xEu) << "descriptor done";
  EXPECT_EQ(kxw_load64(w.bar01, 0x2000), 0x1111111111111111ULL);
  EXPECT_EQ(kxw_load64(w.bar01, 0x2008), 0x2222222222222222ULL);
  EXPECT_EQ(kxw_load64(w.bar01, 0x2010), 0x0101010101010101ULL);
  EXPECT_EQ(kxw_load64(w.bar3, 0x20A008) & 0x7F, 1u) << "position advanced";

  kxw_store64(w.bar3, 0x20A000, 2);  // stop value
  // The stop need not take effect within the store, so the control word is polled until its low
  // two bits read 2.
  bool halted = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!halted && std::chrono::steady_clock::now() < until) {
    halted = (kxw_load64(w.bar3, 0x20A000) & 3) == 2;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  EXPECT_TRUE(halted);
}

// A stop value written into EXS stops a running core.
TEST_F(SimCard, ExsStopValueStopsARunningCore) {
  // A branch to itself never ends on its own.
  const std::vector<uint64_t> loop = {zrtest::inst_word(0x19, 0x0F, 0, 0, static_cast<uint32_t>(zrtest::PROGRAM_BASE))};
  load_program(w, 1, loop);
  kxw_store64(w.bar3, C(1), 0xE2);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Sampled before the stop request. A core that never started could also read as stopped, so a
  // count above zero is needed to show that a running one was halted.
  const uint64_t before = kxw_load64(w.bar2, K(1) + 8);
  // Only the low two bits change to 3; the other EXS bits are written back as read.
  kxw_store64(w.bar3, C(1), (kxw_load64(w.bar3, C(1)) & ~3ULL) | 3);  // stop request
  EXPECT_TRUE(wait_stopped(w.bar3, 1));
  EXPECT_GT(before, 0u) << "the core ran";
}

TEST_F(SimCard, CardIsReadyAtCreation) {
  // Nothing but opening the card has happened yet, so the word must already be set by then.
  EXPECT_EQ(kxw_load64(w.bar2, kxsim::INIT_WORD_OFFSET), kxsim::INIT_WORD);
}

}  // namespace
