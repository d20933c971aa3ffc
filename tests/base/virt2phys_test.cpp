// virt2phys over the driver-library stand-in: every pin recorded per card,
// every recorded pin released exactly once.
#include <gtest/gtest.h>

#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "kxdl.h"
#include "kxdl_standin.h"
#include "wq_virt2phys.h"

namespace {

class Virt2Phys : public ::testing::Test {
 protected:
  void SetUp() override {
    kxdl_standin_reset();
    // Mode 1 needs no handle. Without this loop, pins recorded by an earlier test would be
    // released in the next one and upset its counts.
    for (int c = 0; c < 8; ++c) virt2phys(0, nullptr, 1, c);
    ps_ = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    // Two adjacent pages give the tests two distinct page-aligned addresses.
    area_ = mmap(nullptr, 2 * ps_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area_, MAP_FAILED);
  }
  void TearDown() override {
    munmap(area_, 2 * ps_);
    kxdl_standin_reset();
  }
  uint64_t page(int i) const { return reinterpret_cast<uint64_t>(area_) + static_cast<uint64_t>(i) * ps_; }
  // Output of `f` on standard output.
  template <typename F>
  static std::string out_of(F f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
  }
  static int count(const std::string& s, const std::string& what) {
    int n = 0;
    // Searching on from p + 1 also counts overlapping matches.
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
  }
  uint64_t ps_ = 0;
  void* area_ = nullptr;
  kxdl_handle_struct h2_{-1, 2};
};

TEST_F(Virt2Phys, ModeZeroPinsAndRecordsEveryCall) {
  EXPECT_EQ(virt2phys(page(0), &h2_, 0, 2), page(0));
  // A repeated page is recorded again rather than merged, hence three records and three releases
  // for two pages.
  EXPECT_EQ(virt2phys(page(0), &h2_, 0, 2), page(0));  // the same page twice
  EXPECT_EQ(virt2phys(page(1), &h2_, 0, 2), page(1));
  EXPECT_EQ(virt2phys_recorded(2), 3u);
  EXPECT_EQ(kxdl_standin_pin_count(2), 3u);
  const std::string out = out_of([&] { EXPECT_EQ(virt2phys(0, &h2_, 2, 2), 1u); });
  EXPECT_EQ(count(out, "QFM: Successfully release FD2 page. 0x"), 3) << out;
  EXPECT_NE(out.find("QFM: Successfully release FD2 page. 0x" + [&] {
              char b[17];
              // 16 zero-padded digits plus the terminator fill the 17 bytes. The newline appended
              // to the text ties the match to the end of the message.
              std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(page(1)));
              return std::string(b);
            }() + "\n"),
            std::string::npos);
  EXPECT_EQ(kxdl_standin_pin_count(-1), 0u);
  EXPECT_EQ(kxdl_standin_get_counts().releases, 3u);
}

TEST_F(Virt2Phys, ReleasingTwiceReleasesEachPinOnce) {
  virt2phys(page(0), &h2_, 0, 2);
  virt2phys(0, &h2_, 2, 2);
  // The first release emptied the record, so the second prints nothing, still returns 1 and causes
  // no failed release.
  const std::string out = out_of([&] { EXPECT_EQ(virt2phys(0, &h2_, 2, 2), 1u); });
  EXPECT_EQ(out, "");
  const kxdl_standin_counts c = kxdl_standin_get_counts();
  EXPECT_EQ(c.releases, 1u);
  EXPECT_EQ(c.failed_releases, 0u);
}

TEST_F(Virt2Phys, EmptyRecordAndForgottenRecordReleaseNothing) {
  EXPECT_EQ(out_of([&] { EXPECT_EQ(virt2phys(0, &h2_, 2, 2), 1u); }), "");
  virt2phys(page(0), &h2_, 0, 2);
  // Forgetting drops the record but not the pin, so the release that follows finds nothing while
  // the driver still counts one pin.
  EXPECT_EQ(virt2phys(0, nullptr, 1, 2), 1u);
  EXPECT_EQ(virt2phys_recorded(2), 0u);
  EXPECT_EQ(out_of([&] { virt2phys(0, &h2_, 2, 2); }), "");
  EXPECT_EQ(kxdl_standin_pin_count(2), 1u);  // left to the driver
}

TEST_F(Virt2Phys, AFailedReleaseIsReportedAndTheLoopGoesOn) {
  virt2phys(page(0), &h2_, 0, 2);
  virt2phys(page(1), &h2_, 0, 2);
  // Leaves a stale entry for page 0 in the record. Its release fails, yet page 1 must still be
  // released and the call still returns 1.
  kxdl_release_pindown_page2(&h2_, page(0));  // released behind the record's back
  const std::string out = out_of([&] { EXPECT_EQ(virt2phys(0, &h2_, 2, 2), 1u); });
  EXPECT_EQ(count(out, "QFM: [Error] fail to release FD2 page. "), 1) << out;
  EXPECT_EQ(count(out, "QFM: Successfully release FD2 page. "), 1) << out;
  EXPECT_EQ(kxdl_standin_pin_count(2), 0u);
}

TEST_F(Virt2Phys, AFailedPinIsNeverADmaAddress) {
  kxdl_standin_fail_pins(1);
  const std::string out = out_of([&] { EXPECT_EQ(virt2phys(page(0), &h2_, 0, 2), WQ_V2P_FAIL); });
  EXPECT_NE(out.find("QFM: [Error] fail to pin FD2 page."), std::string::npos) << out;
  // A failed pin must leave no record, or a later release would try to free a page that was not
  // pinned.
  EXPECT_EQ(virt2phys_recorded(2), 0u);
  EXPECT_EQ(virt2phys(page(0), nullptr, 0, 2), WQ_V2P_FAIL);  // no handle
  EXPECT_EQ(virt2phys(page(0), &h2_, 0, 8), WQ_V2P_FAIL);     // no such card
  // Releasing on a card number outside 0 to 7 still returns 1, whereas pinning on it fails.
  EXPECT_EQ(virt2phys(0, &h2_, 2, 8), 1u);
  EXPECT_EQ(kxdl_standin_pin_count(-1), 0u);
}

}  // namespace
