// A card's three nodes ("Ref", "Imp", "Cnt") for the loader tests, with write
// masks that clear the top 16 bits of every word, so masked and unmasked
// registers tell themselves apart.
#pragma once

#include <cstring>
#include <memory>

#include "ft_fixture.h"
#include "zr_core.h"
#include "zr_node.h"

constexpr uint64_t TEST_MASK = 0x0000FFFFFFFFFFFFULL;

class LoadTest : public FtTest {
 protected:
  std::unique_ptr<Node> ref_, imp_, cnt_;
  static constexpr int CARD = 1;

  static void fill_mask(void* area, size_t bytes) {
    auto* w = static_cast<uint64_t*>(area);
    for (size_t i = 0; i < bytes / 8; ++i) w[i] = TEST_MASK;
  }

  void SetUp() override {
    FtTest::SetUp();
    ref_ = std::make_unique<Node>(18, "Ref", 0, 0);
    imp_ = std::make_unique<Node>(18, "Imp", 0, 0);
    cnt_ = std::make_unique<Node>(18, "Cnt", 0, 0);
    for (Node* n : {ref_.get(), imp_.get(), cnt_.get()}) {
      n->card = CARD;
      n->memory_end = 1ULL << 36;
      fill_mask(n->node_reg_mask, sizeof *n->node_reg_mask);
      fill_mask(n->common_mask, sizeof *n->common_mask);
      fill_mask(n->user_mask, sizeof *n->user_mask);
      fill_mask(n->system_mask, sizeof *n->system_mask);
      fill_mask(n->sys60_mask, sizeof *n->sys60_mask);
    }
    cnt_->clear_svr();
    for (uint32_t c = 0; c < cnt_->core_count; ++c) cnt_->cores[c]->clear_svr(1);
    mon.ref[CARD] = ref_.get();
    mon.imp[CARD] = imp_.get();
    mon.cnt[CARD] = cnt_.get();
    mon.unit_cores[CARD] = {0, 4};
    mon.logical_node[CARD] = 0;
    mon.set_flag(ftflag::NO_HUGE_PAGES);
  }

  static uint64_t& at(void* area, uint64_t offset) { return static_cast<uint64_t*>(area)[offset / 8]; }

  // Runs f with standard output swallowed (the loaders log every step).
  template <class F>
  void quiet(F f) {
    (void)stdout_of(f);
  }
};
