// The window accesses of registers and card memory on a simulated card, as a
// recording window bus sees them: ordering reads, PCIATB programming, bounds.
#include <gtest/gtest.h>

#include "device_fixture.h"
#include "kx_simcard.h"
#include "kxdl.h"
#include "zr_node.h"

namespace {

using devtest::Access;

// Checks the exact sequence of window accesses an Asic makes, using a bus that records each one in
// its trail. A test brings the device into a known state, clears the trail, makes one or two calls
// and compares what was recorded. The outcome depends on what came before: the window last written
// decides whether an ordering read is needed, and the frame last programmed whether a PCIATB entry
// is. Other tests cover mark filtering, window bounds and the opening and closing of cards.
class AsicWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& f : Device::pciatb_frame) f = ~0ULL;
    owner.cores = {{0, {0}}};
    asic.bus = &bus;
    ASSERT_EQ(asic.initialize(0), 1);
    bar01 = asic.bar[0][0];
    bar2 = asic.bar[2][0];
    bar4 = asic.bar[4][0];
  }
  void TearDown() override { asic.close(0); }

  // Uses the checked at(), so a trail that is too short throws instead of reading past its end.
  Access at(size_t i) const { return bus.trail.at(i); }

  devtest::TestOwner owner;
  devtest::RecordingBus bus;
  Asic asic{&owner};
  void* bar01 = nullptr;
  void* bar2 = nullptr;
  void* bar4 = nullptr;
};

// Leaves the value out; tests that care about it compare it themselves.
void expect_access(const Access& a, const void* base, uint64_t offset, unsigned size, bool store) {
  EXPECT_EQ(a.base, base);
  EXPECT_EQ(a.offset, offset);
  EXPECT_EQ(a.size, size);
  EXPECT_EQ(a.store, store);
}

TEST_F(AsicWindows, NewFrameAfterAMemoryAccess) {
  // Leaves card memory as the last window written and frame 0 as the one programmed, which is what
  // the next write has to change.
  asic.write_bar01(0x100000, 0x1111, 0, 8, 0);  // frame 0
  bus.trail.clear();
  asic.write_bar01(0x400000, 0x2222, 0, 8, 0);  // frame 2 of the 2 MiB pages
  ASSERT_EQ(bus.trail.size(), 4u);
  expect_access(at(0), bar01, 0xffff8, 1, false);     // ordering read before the register write
  // 0x400000 / 0x200000 is frame 2, and entries are 8 bytes, so the entry is at 0x2000010.
  expect_access(at(1), bar2, 0x2000000 + 2 * 8, 8, true);  // PCIATB0002
  EXPECT_EQ(at(1).value, 0x400000u | 0x10);
  expect_access(at(2), bar4, 0x200008, 8, false);     // SYNC before the memory access
  expect_access(at(3), bar01, 0x400000, 8, true);
  EXPECT_EQ(at(3).value, 0x2222u);
  uint64_t v = 0;
  kxsim_find_node(0)->memory->read(0x400000, &v, 8, zrmode::ABSOLUTE, nullptr, nullptr, nullptr);
  EXPECT_EQ(v, 0x2222u) << "the data reached card memory through the entry";
}

TEST_F(AsicWindows, OneFrameProgramsThePciatbOnce) {
  // 0x4000000 / 64 MiB is 1, so the entry is at 0x2000008. The second address lies in the same
  // frame and must not program it again.
  asic.write_bar01(0x4000000, 1, 0, 8, 1);  // 64 MiB pages: entry 1
  asic.write_bar01(0x4000008, 2, 0, 8, 1);
  size_t atb_writes = 0;
  for (const Access& a : bus.trail)
    if (a.base == bar2 && a.offset == 0x2000008 && a.store) ++atb_writes;
  EXPECT_EQ(atb_writes, 1u);
  EXPECT_EQ(bus.trail.back().offset, 0x4000008u & 0x7ffffff);
  uint64_t v = 0;
  asic.read_bar01(0x4000008, &v, 0, 8, 1, 0);
  EXPECT_EQ(v, 2u);
}

TEST_F(AsicWindows, RegisterAccessesAfterMemoryAndBack) {
  asic.write_bar01(0x100000, 5, 0, 8, 0);
  bus.trail.clear();
  asic.write_bar(4, "STM", 7, 0, 0, 1, 0, 8);
  ASSERT_EQ(bus.trail.size(), 2u);
  expect_access(at(0), bar01, 0xffff8, 1, false);
  expect_access(at(1), bar4, 0x200000, 8, true);
  bus.trail.clear();
  uint64_t v = 0;
  asic.read_bar(4, "STM", &v, 0, 0, 4, 0, 8);  // a read keeps the last window
  asic.read_bar01(0x100000, &v, 0, 8, 0, 0);
  // No ordering read comes before the STM read, and no PCIATB write before the memory read, as
  // frame 0 is still programmed. SYNC is still due, because the last write went to a register.
  ASSERT_EQ(bus.trail.size(), 3u);
  expect_access(at(0), bar4, 0x200000, 8, false);
  expect_access(at(1), bar4, 0x200008, 8, false);  // SYNC
  expect_access(at(2), bar01, 0x100000, 8, false);
  EXPECT_EQ(v, 5u);
}

TEST_F(AsicWindows, MarksFilterRegisterAccesses) {
  Node cnt(18, "Cnt", 0, 0);
  owner.cnt_[0] = &cnt;
  asic.write_bar(2, "SR01", 0x55, 0, 0, 0, 0, 8);  // no INIT mark: not written
  asic.write_bar(2, "PMC00", 0x66, 0, 0, 0, 0, 8);  // always written
  devtest::set_mark(cnt, 2, 0x1400 + 8 * 2, 2);
  asic.write_bar(2, "SR02", 0x77, 0, 0, 0, 0, 8);
  EXPECT_EQ(kxsim_find_node(0)->cores[0]->user_area->SR[1], 0u);
  EXPECT_EQ(kxsim_find_node(0)->cores[0]->user_area->PMC[0], 0x66u);
  EXPECT_EQ(kxsim_find_node(0)->cores[0]->user_area->SR[2], 0x77u);
  // A nonzero start value shows that the unmarked read really sets v to 0.
  uint64_t v = 0x1234;
  asic.read_bar(2, "SR02", &v, 0, 0, 0, 0, 8);  // no EXPD mark: 0, nothing read
  EXPECT_EQ(v, 0u);
  devtest::set_mark(cnt, 2, 0x1400 + 8 * 2, 3);
  asic.read_bar(2, "SR02", &v, 0, 0, 0, 0, 8);
  EXPECT_EQ(v, 0x77u);
  v = 0xAAAAAAAAAAAAAAAAULL;
  // Only the low 16 bits are replaced, by 0x0077.
  asic.read_bar(2, "SR02", &v, 0, 0, 4, 0, 2);  // two bytes, the rest kept
  EXPECT_EQ(v, 0xAAAAAAAAAAAA0077ULL);
  // cnt is a local of this test, while TearDown still closes the card afterwards.
  owner.cnt_[0] = nullptr;
}

struct Outside {
  unsigned window;
  uint64_t offset;
  bool write;
  const char* line;
};

TEST_F(AsicWindows, OffsetsOutsideAWindowEndTheMonitor) {
  // The second case starts inside the window, but its 8 bytes would end at 0x800004, past
  // 0x800000. The lines are compared to the character, and the full stop sits differently for
  // reads and writes.
  const Outside cases[] = {
      {2, 0x2200000, false, "DRK: [Error]  illegal address(02200000) access bar2. DIRECT\n"},
      {4, 0x7ffffc, false, "DRK: [Error]  illegal address(007ffffc) access bar4 DIRECT.\n"},
      {4, 0x800000, true, "DRK: [Error]  illegal address(00800000) access bar4. DIRECT\n"},
  };
  for (const Outside& c : cases) {
    owner.log.clear();
    uint64_t v = 0;
    try {
      if (c.write)
        asic.write_bar(c.window, "DIRECT", 1, 0, 0, 1, c.offset, 8);
      else
        asic.read_bar(c.window, "DIRECT", &v, 0, 0, 5, c.offset, 8);
      // Not fatal, so the remaining cases still run.
      ADD_FAILURE() << "no abnormal end for " << c.line;
    } catch (const devtest::Abend& e) {
      EXPECT_EQ(e.code, 1);
    }
    EXPECT_NE(owner.log.find(c.line), std::string::npos) << owner.log;
  }
  // A card-memory offset used as given (fixed PCIATB) is checked the same way.
  owner.pciatb_fixed_ = 1;
  // 0x8000000 is the first offset past the 128 MiB window; below, 0x7fffffc starts inside it and
  // runs 4 bytes over.
  EXPECT_THROW(asic.write_bar01(0x8000000, 1, 0, 8, 0), devtest::Abend);
  uint64_t v = 0;
  EXPECT_THROW(asic.read_bar01(0x7fffffc, &v, 0, 8, 0, 1), devtest::Abend);
  owner.pciatb_fixed_ = 0;
}

TEST(DeviceOpen, MissingCardNamesItsPath) {
  devtest::TestOwner owner;
  Asic a(&owner);
  kxsim_set_card_count(3);  // cards 0-2: no device node for card 3
  EXPECT_EQ(a.preset_bars(3), -1);
  // The card count is shared by the whole process, so it is put back before later tests open
  // cards.
  kxsim_set_card_count(8);
  EXPECT_NE(owner.log.find("DRK: [Error] cannot open device file /dev/kxslot3.\n"), std::string::npos);
  EXPECT_EQ(owner.fd[3], nullptr);
}

TEST(DeviceOpen, CloseClearsTheHandles) {
  devtest::TestOwner owner;
  Asic a(&owner);
  ASSERT_EQ(a.initialize(1), 1);
  EXPECT_NE(owner.fd[1], nullptr);
  EXPECT_EQ(owner.fd[1], a.handle[1]);
  EXPECT_EQ(a.close(1), 1);
  EXPECT_EQ(a.handle[1], nullptr);
  EXPECT_EQ(owner.fd[1], nullptr);
  EXPECT_NE(owner.log.find("DRK: kx1 successfully closed\n"), std::string::npos);
}

TEST(DeviceOpen, InitializeResetsEveryCardOfTheUnit) {
  devtest::TestOwner owner;
  owner.cores = {{0, {0, 2}}, {5, {1}}};
  // Three flags belong to cores of the unit, on cards 0 and 5; stopped_[0][3] does not. initialize
  // is called for card 0 only and must still reset card 5's.
  owner.stopped_[0][0] = owner.stopped_[0][2] = owner.stopped_[5][1] = owner.stopped_[0][3] = 1;
  Simulator s;
  s.owner = &owner;
  EXPECT_EQ(s.initialize(0), 1);
  EXPECT_EQ(owner.stopped_[0][0] + owner.stopped_[0][2] + owner.stopped_[5][1], 0);
  EXPECT_EQ(owner.stopped_[0][3], 1) << "a core outside the unit keeps its flag";
  EXPECT_EQ(s.close(0), 1);
}

}  // namespace
