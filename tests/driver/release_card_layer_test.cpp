// The abnormal end's release through the card layer's own calls: cards opened
// and mapped on simulated cards, host pages pinned through virt2phys; after
// exit_PVQ every pin is released once and every handle closed and forgotten.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include "kx_simcard.h"
#include "kxdl.h"
#include "kxdl_standin.h"
#include "wq_abend.h"
#include "wq_driver.h"
#include "wq_target.h"
#include "wq_virt2phys.h"
#include "zr_node.h"

namespace {

TEST(ReleaseThroughTheCardLayer, PinsHandlesAndWindowsAreReleasedOnce) {
  kxdl_standin_reset();
  wq_release_hooks = wq_release_hooks_card_layer();
  Node imp{0, "Exp", 0, 0};
  imp.node_list = {0, 1};
  node_list = {0, 1};
  node_dma = {0, 1};
  for (int c : node_list) {
    char path[32];
    std::snprintf(path, sizeof path, "/dev/kxslot%d", c);
    wq_gFD[c] = kxdl_open_kx(path, -1);
    ASSERT_NE(wq_gFD[c], nullptr);
  }
  imp_n[0] = &imp;
  testing::internal::CaptureStdout();
  ASSERT_EQ(preset_bars(&imp), 1);
  virt2phys(0, nullptr, 1, 0);
  const size_t len = 4 * 4096;
  void* pages = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  for (size_t off = 0; off < len; off += 4096) {
    static_cast<char*>(pages)[off] = 1;
    virt2phys(reinterpret_cast<uint64_t>(pages) + off, wq_gFD[0], 0, 0);
  }
  EXPECT_EQ(kxdl_standin_pin_count(-1), 4u);
  rcv_sigf = 0;
  kxdrv_open_flg = 1;

  exit_PVQ();
  exit_PVQ();  // a second end releases nothing more
  testing::internal::GetCapturedStdout();

  EXPECT_EQ(kxdl_standin_pin_count(-1), 0u);
  const kxdl_standin_counts counts = kxdl_standin_get_counts();
  EXPECT_EQ(counts.releases, 4u);
  EXPECT_EQ(counts.failed_releases, 0u);
  for (int c : node_list) {
    EXPECT_EQ(wq_gFD[c], nullptr) << c;
    gMM_bar01[c] = gMM_bar2[c] = gMM_bar3[c] = nullptr;
  }
  // Every card handle is free again: both open once more.
  for (int c : node_list) {
    char path[32];
    std::snprintf(path, sizeof path, "/dev/kxslot%d", c);
    kxdl_handle_struct* h = kxdl_open_kx(path, -1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(kxdl_close_kx(h), 0);
  }

  munmap(pages, len);
  imp_n[0] = nullptr;
  node_list.clear();
  node_dma.clear();
  rcv_sigf = 0;
  kxdrv_open_flg = 0;
  wq_release_hooks = wq_release_hooks_default();
  kxsim_reset();
}

}  // namespace
