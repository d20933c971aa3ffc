// Test support of the card layer: simulated cards opened and mapped the way
// the test driver does it, and standard output captured around calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kx_simcard.h"
#include "text_util.h"
#include "kxdl.h"
#include "wq_driver.h"
#include "wq_target.h"
#include "zr_node.h"

namespace cardtest {

inline void begin_capture() { testing::internal::CaptureStdout(); }
inline std::string end_capture() {
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}
inline int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class CardLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    kxsim_clear_faults();
    begin_capture();
    set_pciatb(0, -1, 0);  // forget the page remembered by an earlier test
    end_capture();
    for (int c = 0; c < 8; ++c) sync_flg[c] = sync_b01[c] = 0;
    ByteCounter = 0;
    cards.node_list = {0, 1};
    for (int c : cards.node_list) {
      char path[32];
      std::snprintf(path, sizeof path, "/dev/kxslot%d", c);
      wq_gFD[c] = kxdl_open_kx(path, -1);
      ASSERT_NE(wq_gFD[c], nullptr);
    }
    ASSERT_EQ(preset_bars(&cards), 1);
    card0 = kxsim_find_node(0);
    card1 = kxsim_find_node(1);
  }
  void TearDown() override {
    unmap_bars(&cards);
    for (int c : cards.node_list) {
      kxdl_close_kx(wq_gFD[c]);
      wq_gFD[c] = nullptr;
      gMM_bar01[c] = gMM_bar2[c] = gMM_bar3[c] = nullptr;
    }
    WQ_debug_setpci_dmyA = WQ_debug_setpci_dmyB = WQ_debug_setpci_SYNC = false;
    WQ_debug_setpci_W = WQ_debug_setpci_R = 0;
    WQ_debug_setpci_ON = 0;
    kxsim_clear_faults();
    kxsim_reset();
  }
  // A 64-bit word of a card's register space, read from the node.
  static uint64_t word(Node* n, int space, uint64_t offset) {
    return *reinterpret_cast<const uint64_t*>((space == 2 ? n->space2_base : n->space4_base) + offset);
  }
  Node cards{0, "Exp", 0, 0};
  Node* card0 = nullptr;
  Node* card1 = nullptr;
};

// The PCIATB entry lines of a trace ("WQ_DUMP NODE=n PCIATBnnnn ..."),
// without their source positions.
inline std::vector<std::string> pciatb_lines(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& line : testtext::lines_of(text)) {
    const size_t at = line.find("WQ_DUMP NODE=");
    const size_t pos = line.find(" set_pciatb:imp_api(");
    if (at == std::string::npos || pos == std::string::npos || line.compare(at + 15, 6, "PCIATB") != 0) continue;
    out.push_back(line.substr(at, pos - at));
  }
  return out;
}

// The card-memory word at a of a node.
inline uint64_t mem8(Node* n, uint64_t a) {
  uint64_t v = 0;
  n->memory->read(a, &v, 8, zrmode::ABSOLUTE, nullptr, nullptr, n);
  return v;
}

}  // namespace cardtest
