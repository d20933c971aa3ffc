// Fault injection of the simulated cards, each kind seen through the window
// bus and through the card's own DMA engine copying into host memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kx_card_test_util.h"
#include "zr_node.h"

namespace {
using namespace kxtest;
using namespace std::chrono_literals;

// Gives each test card 0 in two views: its windows through w, which a fault may distort, and its
// inner state through node, which shows what really happened.
class Fault : public ::testing::Test {
 protected:
  void SetUp() override {
    kxsim_clear_faults();
    w = open_card(0);
    ASSERT_NE(w.handle, nullptr);
    node = kxsim_find_node(0);
  }
  void TearDown() override {
    close_card(w);
    // Faults are set for the process and not for an open card, so closing the card does not end
    // them.
    kxsim_clear_faults();
    kxsim_reset();
  }
  // Starts the core and returns at once; a caller has to wait with wait_stopped or stopped_inside
  // before it reads results.
  void run(const std::vector<uint64_t>& program, int core = 0) {
    load_program(w, core, program);
    kxw_store64(w.bar3, C(core), 0xE2);
  }
  uint64_t sr(int core, int r) { return kxw_load64(w.bar2, K(core) + 0x1400 + r * 8); }
  // Whether the core's run ended as the card itself sees it (within 5 s),
  // whatever its windows show.
  bool stopped_inside(int core) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      // The lock is taken anew in each pass and dropped at its end. Holding it across the loop
      // would keep anyone else who needs core_mutex out for up to 5 s.
      std::lock_guard<CoreMutex> lock(*node->cores[core]->core_mutex);
      if ((node->cores[core]->exs_page->EXS & 3) == 1) return true;
    }
    return false;
  }
  Windows w;
  Node* node = nullptr;
};

// Instructions 1 to 4 each write one register, so SR01 to SR04 end as 0x10 to 0x40, and the fifth
// ends the run. The tests below rely on these numbers and positions.
const std::vector<uint64_t> program = {lea(1, 0x10), lea(2, 0x20), lea(3, 0x30), lea(4, 0x40), monc()};

TEST_F(Fault, UninitialisedCardShowsNoInitialisationWord) {
  EXPECT_EQ(kxw_load64(w.bar2, kxsim::INIT_WORD_OFFSET), kxsim::INIT_WORD);
  ASSERT_TRUE(kxsim_set_faults("uninit:card=0"));
  EXPECT_EQ(kxw_load64(w.bar2, kxsim::INIT_WORD_OFFSET), 0u);
  EXPECT_EQ(kxw_load(w.bar2, kxsim::INIT_WORD_OFFSET + 4, 4), 0u) << "also through a part of the word";
  // A new setting replaces the old one as a whole, so the fault of card 0 is gone once only card 1
  // is named.
  ASSERT_TRUE(kxsim_set_faults("uninit:card=1"));
  EXPECT_EQ(kxw_load64(w.bar2, kxsim::INIT_WORD_OFFSET), kxsim::INIT_WORD) << "another card's fault";
}

TEST_F(Fault, HungCoreNeverReadsStopped) {
  ASSERT_TRUE(kxsim_set_faults("hang:card=0,core=2"));
  run(program, 2);
  // Has to come first: only when the core has really ended does the failed wait below prove that
  // the fault hides it.
  ASSERT_TRUE(stopped_inside(2)) << "the core itself ran to its end";
  EXPECT_FALSE(wait_stopped(w.bar3, 2, 100ms)) << "but EXS never reads stopped";
  EXPECT_EQ(kxw_load64(w.bar3, C(2)) & 3, 2u);
  // Lifting the fault shows the true state without another run, so hang changes what is read and
  // not the core.
  kxsim_clear_faults();
  EXPECT_TRUE(wait_stopped(w.bar3, 2, 100ms));
}

TEST_F(Fault, PendingDescriptorStaysPending) {
  // Without a channel the entry means the privileged descriptors at 0x208000. Channel 3,
  // descriptor 5 lies at 0x210000 + 0x3000 + 0xA0 = 0x2130A0, as a descriptor takes 32 bytes.
  ASSERT_TRUE(kxsim_set_faults("pending:card=0,desc=0;pending:card=0,channel=3,desc=5"));
  kxw_store64(w.bar2, 0x2000000, 0x10);
  const uint64_t d = 0x208000;
  kxw_store64(w.bar3, d + 8, 8 | (6ULL << 40) | (6ULL << 36));
  kxw_store64(w.bar3, d + 16, 0x1000);
  kxw_store64(w.bar3, d + 24, 0x2000);
  kxw_store64(w.bar3, d, 1);
  kxw_store64(w.bar3, 0x20A008, 0);
  kxw_store64(w.bar3, 0x20A000, 1);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  bool done_inside = false;
  while (!done_inside && std::chrono::steady_clock::now() < deadline) {
    std::lock_guard<std::mutex> lock(node->node_mutex);
    // Looks at the descriptor inside the node, since the window is expected never to show 0xE
    // under this fault.
    done_inside = (node->node_reg_area->DMADESP[0].word[0] & 0xF) == 0xE;
  }
  ASSERT_TRUE(done_inside);
  const uint64_t nibble = kxw_load64(w.bar3, d) & 0xF;
  EXPECT_NE(nibble, 0u);
  EXPECT_NE(nibble, 0xEu) << "the descriptor reads as still to be executed";
  // This descriptor was never started and still reads as pending: the fault needs no transfer.
  EXPECT_EQ(kxw_load64(w.bar3, 0x210000 + 3 * 0x1000 + 5 * 32) & 0xF, 1u);
}

TEST_F(Fault, FlipAfterTheRun) {
  struct Case {
    const char* fault;
    int space;
    uint64_t address, mask;
  } cases[] = {
      {"flip:card=0,space=2,addr=0x1408,bit=3", 2, 0x1408, 8},           // SR01 of core 0
      {"flip:card=0,space=4,addr=0x200000,bit=63", 4, 0x200000, 1ULL << 63},  // STM
      {"flip:card=0,space=mem,addr=0x5000,bit=0", 0, 0x5000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // Replaces the setting of the previous case, so one flip at a time is in force.
    ASSERT_TRUE(kxsim_set_faults(c.fault));
    auto read = [&] {
      if (c.space == 2) return kxw_load64(w.bar2, c.address);
      if (c.space == 4) return kxw_load64(w.bar3, c.address);
      return kxw_load64(w.bar01, c.address);
    };
    run(program);
    ASSERT_TRUE(wait_stopped(w.bar3, 0));
    // The clean value is known beforehand for each space. For SR01 the run leaves 0x10, and
    // flipping bit 3 gives 0x18.
    uint64_t clean = 0;                                 // STM: nothing writes it
    if (c.space == 2) clean = 0x10;                     // what the program left in SR01
    if (c.space == 0) clean = 0x0101010101010101ULL;    // never written
    EXPECT_EQ(read(), clean ^ c.mask);
    // Flipping a bit twice restores it, so a flip applied again by this wait or by the first read
    // would bring the clean value back and fail the check below.
    EXPECT_TRUE(wait_stopped(w.bar3, 0));
    EXPECT_EQ(read(), clean ^ c.mask) << "applied once per run";
  }
}

alignas(4096) unsigned char host_page[4096];

// Accepts a range only for card 0 and only if it lies wholly inside host_page.
bool host_page_pinned(int card, uint64_t address, uint64_t length) {
  const uint64_t base = reinterpret_cast<uint64_t>(host_page);
  return card == 0 && address >= base && address + length <= base + sizeof host_page;
}

// The privileged engine copies the 8 bytes at `offset` of register space
// `space` (2 or 4) into the host page; what the host page got.
uint64_t dma_read(Windows& w, int space, uint64_t offset) {
  const uint64_t d = 0x208000, host = reinterpret_cast<uint64_t>(host_page) + 0x100;
  // The descriptor names the register spaces by other numbers than the fault setting does: space 2
  // goes in as 0, while space 4 stays 4. The destination, 2, is host memory.
  const uint64_t field = space == 2 ? 0 : 4;
  // If the copy never arrives, the result is 0xA5 in every byte and not the value of an earlier
  // call.
  std::memset(host_page, 0xA5, sizeof host_page);
  kxw_store64(w.bar3, d + 8, 8 | (field << 40) | (uint64_t{2} << 36));
  kxw_store64(w.bar3, d + 16, offset);
  kxw_store64(w.bar3, d + 24, host);
  kxw_store64(w.bar3, d, 1);
  kxw_store64(w.bar3, 0x20A008, 0);
  kxw_store64(w.bar3, 0x20A000, 1);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while ((kxw_load64(w.bar3, d) & 0xF) != 0xE && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100us);
  kxw_store64(w.bar3, 0x20A000, 2);
  uint64_t v;
  std::memcpy(&v, host_page + 0x100, 8);
  return v;
}

// Whatever a fault makes the card show, the read-back through the card's DMA
// engine shows too: the default transfer path reads the card that way. (The
// initialisation word is no register the engine reaches.)
TEST_F(Fault, EveryKindShowsInTheDmaReadBackAsInTheWindow) {
  kxsim_set_pinned_query(host_page_pinned);
  // dma_read itself uses privileged descriptor 0, so the pending cases name other descriptors;
  // with desc=0 its wait for 0xE would run into the 5 s limit.
  struct Case {
    const char* fault;
    int space;
    uint64_t offset;
    // For a stopped core under hang the low two bits go from 1 to 2 and the rest stays, so keep is
    // ~3 and set is 2.
    uint64_t keep, set;  // the faulty view of the clean word: (clean & keep) | set; flip: set is XORed
  } cases[] = {
      {"hang:card=0,core=2", 4, C(2), ~3ULL, 2},
      {"pending:card=0,channel=3,desc=5", 4, 0x210000 + 3 * 0x1000 + 5 * 32, ~0xFULL, 1},
      {"pending:card=0,desc=9", 4, 0x208000 + 9 * 32, ~0xFULL, 1},
      {"flip:card=0,space=2,addr=0x201408,bit=7", 2, K(2) + 0x1408, ~0ULL, 0x80},
      {"flip:card=0,space=4,addr=0x200000,bit=62", 4, 0x200000, ~0ULL, 1ULL << 62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // The clean word is taken with no fault in force; one left over from the previous case would
    // distort it.
    kxsim_clear_faults();
    run(program, 2);
    ASSERT_TRUE(wait_stopped(w.bar3, 2));
    void* bar = c.space == 2 ? w.bar2 : w.bar3;
    const uint64_t clean = kxw_load64(bar, c.offset);
    ASSERT_EQ(dma_read(w, c.space, c.offset), clean) << "without faults both paths agree";
    ASSERT_TRUE(kxsim_set_faults(c.fault));
    // A flip is applied at the end of a run, so the run has to come after the setting. The same
    // program leaves the same registers, which keeps clean valid for comparison.
    run(program, 2);
    // The run's end seen inside the card only: no window poll saw it.
    ASSERT_TRUE(stopped_inside(2));
    const bool flip = std::strncmp(c.fault, "flip", 4) == 0;
    const uint64_t faulty = flip ? clean ^ c.set : (clean & c.keep) | c.set;
    // If the fault would not change the word, the checks below would pass without proving
    // anything.
    ASSERT_NE(faulty, clean);
    EXPECT_EQ(dma_read(w, c.space, c.offset), faulty) << "through the DMA engine";
    EXPECT_EQ(kxw_load64(bar, c.offset), faulty) << "through the window";
    if (c.space == 4) {
      EXPECT_EQ(kxw_load(bar, c.offset, 4), faulty & 0xFFFFFFFF) << "a part of the word";
    }
    // The neighbouring word must read alike on both paths, so the distortion may not spill over
    // within the DMA path.
    EXPECT_EQ(dma_read(w, c.space, c.offset + 8), kxw_load64(bar, c.offset + 8)) << "the next word as it is";
  }
  kxsim_set_pinned_query(nullptr);
}

// From the N-th instruction of a run on, every scalar register an
// instruction writes is corrupted: cut a run before N and it agrees.
TEST_F(Fault, CorruptFromInstructionNOn) {
  // With n = 3 the registers read 0x10, 0x20, 0x130 and 0x140. With n = 5 all four stay clean, as
  // the fifth instruction writes none of them. Every run rewrites the four registers, so nothing
  // is left over from the previous n.
  for (int n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(kxsim_set_faults(("corrupt:card=0,core=0,inst=" + std::to_string(n) + ",mask=0x100").c_str()));
    run(program);
    ASSERT_TRUE(wait_stopped(w.bar3, 0));
    for (int r = 1; r <= 4; ++r) {
      const uint64_t clean = 0x10u * static_cast<uint64_t>(r);
      EXPECT_EQ(sr(0, r), r >= n ? clean ^ 0x100 : clean) << "SR" << r << " written by instruction " << r;
    }
  }
  ASSERT_TRUE(kxsim_set_faults("corrupt:card=0,core=1,inst=1"));
  run(program);
  ASSERT_TRUE(wait_stopped(w.bar3, 0));
  EXPECT_EQ(sr(0, 1), 0x10u) << "another core's fault";
}

TEST(FaultSetting, BadEntriesChangeNothing) {
  // Besides unknown kinds and missing or extra fields, the list covers the limits: an address that
  // is no multiple of 8, bit 64 of a 64-bit word, instruction 0 where counting starts at 1, and
  // core 18, one past the core 17 accepted below.
  const char* bad[] = {"melt:card=0", "hang:card=0", "hang:core=1", "flip:card=0,space=3,addr=0,bit=1",
                       "flip:card=0,space=2,addr=4,bit=1", "flip:card=0,space=2,addr=0,bit=64",
                       "flip:card=0,space=4,addr=0x800000,bit=1", "corrupt:card=0,core=0,inst=0",
                       "pending:card=0", "pending:card=0,channel=36,desc=1", "uninit:card=8",
                       "uninit:card=zero", "uninit:card", "hang:card=0,core=18", "uninit:card=0,when=now"};
  // A fault is in force before the bad entries are tried, so the read after the loop can tell
  // whether one of them changed or cleared it.
  ASSERT_TRUE(kxsim_set_faults("uninit:card=0"));
  for (const char* text : bad) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(kxsim_set_faults(text)) << text;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("KXSIM: [Error] fault"), std::string::npos) << text;
  }
  Windows w = open_card(0);
  ASSERT_NE(w.handle, nullptr);
  EXPECT_EQ(kxw_load64(w.bar2, kxsim::INIT_WORD_OFFSET), 0u) << "the fault in force stayed";
  // A blank entry between semicolons and a trailing semicolon are accepted, unlike the malformed
  // entries above.
  EXPECT_TRUE(kxsim_set_faults("uninit:card=0; ;hang:card=0,core=17;"));
  EXPECT_TRUE(kxsim_set_faults(""));
  EXPECT_EQ(kxw_load64(w.bar2, kxsim::INIT_WORD_OFFSET), kxsim::INIT_WORD);
  close_card(w);
  kxsim_reset();
}

}  // namespace
