// The pin ledger of the driver-library stand-in, against pages the test maps.
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/mman.h>
#include <unistd.h>

#include "kxdl.h"
#include "kxdl_standin.h"

namespace {

class KxdlPin : public ::testing::Test {
 protected:
  void SetUp() override {
    kxdl_standin_reset();
    ps_ = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    area_ = mmap(nullptr, 4 * ps_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area_, MAP_FAILED);
  }
  void TearDown() override {
    munmap(area_, 4 * ps_);
    kxdl_standin_reset();
  }
  uint64_t page(int i) const { return reinterpret_cast<uint64_t>(area_) + static_cast<uint64_t>(i) * ps_; }
  uint64_t pin(kxdl_handle_struct* h, uint64_t a, int* err) {
    *err = 0;
    return kxdl_get_dma_address2(h, a, getpid(), 1, 0, err);
  }
  uint64_t ps_ = 0;
  void* area_ = nullptr;
  kxdl_handle_struct card0_{-1, 0}, card3_{-1, 3};
};

TEST_F(KxdlPin, DmaAddressIsTheHostAddressAndThePinIsRecordedForItsCard) {
  int err = -1;
  EXPECT_EQ(pin(&card0_, page(1), &err), page(1));
  EXPECT_EQ(err, 0);
  EXPECT_EQ(kxdl_standin_pin_count(0), 1u);
  EXPECT_EQ(kxdl_standin_pin_count(3), 0u);
  EXPECT_TRUE(kxdl_standin_pinned(page(1), ps_));
  EXPECT_FALSE(kxdl_standin_pinned(page(2), 8));
  EXPECT_EQ(kxdl_standin_get_counts().pins, 1u);
}

// The driver pins its host-memory map through the first card only, and every
// card of the run moves its transfers through those pages.
TEST_F(KxdlPin, APagePinnedThroughTwoCardsIsReachableUntilBothReleaseIt) {
  int err = 0;
  const uint64_t d = pin(&card0_, page(0), &err);
  pin(&card3_, page(0), &err);
  pin(&card3_, page(1), &err);
  EXPECT_TRUE(kxdl_standin_pinned(page(0), 2 * ps_));
  EXPECT_EQ(kxdl_release_pindown_page2(&card0_, d), 0);
  EXPECT_TRUE(kxdl_standin_pinned(page(0), 2 * ps_)) << "card 3 still holds both pages";
  EXPECT_EQ(kxdl_release_pindown_page_all2(&card3_), 0);
  EXPECT_FALSE(kxdl_standin_pinned(page(0), 8));
  EXPECT_FALSE(kxdl_standin_pinned(page(1), 8));
  // A release through the wrong handle takes nothing away.
  pin(&card0_, page(2), &err);
  EXPECT_EQ(kxdl_release_pindown_page_all2(&card3_), 0);
  EXPECT_TRUE(kxdl_standin_pinned(page(2), 8));
}

TEST_F(KxdlPin, RangeQueryNeedsEveryByteInsideAdjacentPinnedPages) {
  int err = 0;
  pin(&card0_, page(0), &err);
  pin(&card0_, page(1), &err);
  pin(&card0_, page(3), &err);  // page 2 stays unpinned
  struct Case {
    uint64_t addr, len;
    int want;
  } cases[] = {
      {page(0), 2 * ps_, 1},         // two adjacent pages
      {page(1) - 8, 16, 1},          // across their border
      {page(1) + ps_ - 8, 16, 0},    // into the unpinned page
      {page(2), 8, 0},               // inside it
      {page(3), ps_, 1},             // the lone page
      {page(3) + ps_ - 1, 2, 0},     // one byte past the end
      {page(0) - 1, 1, 0},           // just before
      {page(0), 0, 1},               // an address only
      {page(2), 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kxdl_standin_pinned(c.addr, c.len), c.want) << std::hex << c.addr << "+" << c.len;
}

TEST_F(KxdlPin, APageTwicePinnedNeedsTwoReleases) {
  int err = 0;
  const uint64_t d = pin(&card0_, page(0), &err);
  pin(&card0_, page(0), &err);
  EXPECT_EQ(kxdl_standin_pin_count(0), 2u);
  EXPECT_EQ(kxdl_release_pindown_page2(&card0_, d), 0);
  EXPECT_TRUE(kxdl_standin_pinned(page(0), 8));
  EXPECT_EQ(kxdl_release_pindown_page2(&card0_, d), 0);
  EXPECT_FALSE(kxdl_standin_pinned(page(0), 8));
  // A third release names no pinned page.
  EXPECT_NE(kxdl_release_pindown_page2(&card0_, d), 0);
  EXPECT_EQ(errno, EINVAL);
  const kxdl_standin_counts c = kxdl_standin_get_counts();
  EXPECT_EQ(c.pins, 2u);
  EXPECT_EQ(c.releases, 2u);
  EXPECT_EQ(c.failed_releases, 1u);
}

TEST_F(KxdlPin, ReleaseThroughAnotherCardsHandleFails) {
  int err = 0;
  const uint64_t d = pin(&card0_, page(0), &err);
  EXPECT_NE(kxdl_release_pindown_page2(&card3_, d), 0);
  EXPECT_EQ(kxdl_standin_pin_count(0), 1u);
}

TEST_F(KxdlPin, FailingPinsSetTheErrorCellAndRecordNothing) {
  int err = 0;
  kxdl_standin_fail_pins(2);
  EXPECT_EQ(pin(&card0_, page(0), &err), 0u);
  EXPECT_NE(err, 0);
  EXPECT_EQ(pin(&card0_, page(1), &err), 0u);
  EXPECT_NE(err, 0);
  EXPECT_EQ(pin(&card0_, page(2), &err), page(2));  // the switch has run out
  EXPECT_EQ(err, 0);
  EXPECT_EQ(kxdl_standin_pin_count(-1), 1u);
  EXPECT_EQ(kxdl_standin_get_counts().failed_pins, 2u);
  // No handle, or an address where nothing is mapped.
  EXPECT_EQ(pin(nullptr, page(0), &err), 0u);
  EXPECT_NE(err, 0);
  EXPECT_EQ(pin(&card0_, 8, &err), 0u);
  EXPECT_NE(err, 0);
}

TEST_F(KxdlPin, ReleaseAllEmptiesOneCard) {
  int err = 0;
  pin(&card0_, page(0), &err);
  pin(&card0_, page(1), &err);
  pin(&card3_, page(2), &err);
  EXPECT_EQ(kxdl_release_pindown_page_all2(&card0_), 0);
  EXPECT_EQ(kxdl_standin_pin_count(0), 0u);
  EXPECT_EQ(kxdl_standin_pin_count(3), 1u);
  EXPECT_EQ(kxdl_standin_get_counts().releases, 2u);
}

}  // namespace
