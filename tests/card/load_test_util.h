// Shared pieces of the loader tests: a node, the abnormal end made
// observable, and a clean set of case tables.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "layout_fixture.h"
#include "wq_driver.h"
#include "wq_gen.h"
#include "wq_imp_api.h"
#include "wq_parm.h"
#include "zr_mem.h"
#include "zr_node.h"

// Thrown by the exit hook that clean_case installs, so a test can catch an abnormal end and look
// at its status.
struct WqExitCalled {
  int status;
};

// Owns one node from creation to sw_kx_fini. Copying is deleted because two holders would finish
// the same node twice.
struct NodeHolder {
  Node* node;
  explicit NodeHolder(int card = 0, const char* mode = "Exp") {
    node = zrsim_kx_init(18, mode, 0, 0);
    node->card = card;
    // Sets the end of memory to 144 GiB, well above the areas the loader tests use.
    node->memory_end = 0x2400000000ULL;
  }
  ~NodeHolder() { sw_kx_fini(node); }
  NodeHolder(const NodeHolder&) = delete;
  NodeHolder& operator=(const NodeHolder&) = delete;
  Memory* mem() const { return node->memory; }
};

inline uint64_t load8(Memory* m, uint64_t a) {
  uint64_t v = 0;
  zrsim_memory_load8b(m, a, &v);
  return v;
}
// The load fills a 64-bit variable, which is then narrowed to the byte.
inline uint8_t load1(Memory* m, uint64_t a) {
  uint64_t v = 0;
  zrsim_memory_load1b(m, a, &v);
  return static_cast<uint8_t>(v);
}
inline TEST_AREA_ADRS area_at(uint64_t a) { return TEST_AREA_ADRS{data8b_of(a), 0}; }

// Tables every loader test starts from.
inline void clean_case() {
  // The defaults come first, so the explicit values below have the last word.
  def_set();
  layout_fixture_reset();
  std::memset(&wq_load_src, 0, sizeof wq_load_src);
  std::memset(check_inst_cnt, 0, sizeof check_inst_cnt);
  std::memset(br_rel_adr_buf, 0, sizeof br_rel_adr_buf);
  std::memset(instf_monc, 0, sizeof instf_monc);
  std::memset(user_datav, 0, sizeof user_datav);
  std::memset(Test_ap_info, 0, sizeof Test_ap_info);
  dbg_anl_f = 0;
  set_usrcc = set_pem = 0;
  WQ_dma_data = 0;
  WQ_mode = 0;
  WQ_debug_error = 0;
  WQ_dma_core_des = 0;
  kx_padr_mem_ofs = 0;
  exc_run_chkgrp = 1;
  // Throwing keeps the test process alive. The hook is global and stays until a test's teardown
  // clears it.
  wq_exit_hook = [](int status) { throw WqExitCalled{status}; };
}
