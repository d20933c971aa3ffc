// The run of a parameter file on simulated card 0, set up as the driver
// does it (parameters, participation tables, the two nodes, the card opened
// and its windows mapped) and torn down in the reverse order; shared by the
// case tests and the analysis benchmark.  The caller owns the run log and
// the state root.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kx_simcard.h"
#include "kxdl.h"
#include "parm_set.h"
#include "wq_abend.h"
#include "wq_card_run.h"
#include "wq_case.h"
#include "wq_dma.h"
#include "wq_driver.h"
#include "wq_drv2.h"
#include "wq_gen.h"
#include "wq_inst.h"
#include "wq_layout.h"
#include "wq_log.h"
#include "wq_parm.h"
#include "wq_target.h"
#include "wq_virt2phys.h"
#include "zr_api.h"
#include "zr_node.h"

namespace casesetup {

// Parameter lines of every run, before the caller's own.
inline std::vector<std::string> base_lines() {
  return {"cmb_no=60", "dat_sz=1kb", "dmatst=no", "ldstva=0", "gtscva=0", "lshmsa=0", "exc_al=none", "stc_dt=yes"};
}

// What a run changes of the process's tables, put back when it closes.
struct Saved {
  PARAMETER parameter;
  AM_INFO am[8];
  AP_INFO ap[8];
  TEST_AP_INFO test_ap[8];
  CR_INFO cr[8];
  int32_t am_size, first, count;
  std::vector<int> nodes, dma;
  uint64_t acc_mode, mode;
  bool open = false;
  OP_SELSUP selsup[32];
  OP_LIST128 sel[8][14];
  OP_LIST256 sup[8];
  unsigned char groups[32][13];
  TEST_INST_ENTRY table[256];
  unsigned char vec[32], br[32], io[32];
  std::vector<uint8_t> regs;  // the initial register images
};
inline Saved& saved() {
  static Saved s;
  return s;
}

// False when the card could not be opened or mapped.
inline bool open_run(const std::vector<int>& cores, const std::vector<std::string>& lines) {
  Saved& k = saved();
  k.parameter = Parameter;
  std::memcpy(k.am, Am_info, sizeof k.am);
  std::memcpy(k.ap, Ap_info, sizeof k.ap);
  std::memcpy(k.test_ap, Test_ap_info, sizeof k.test_ap);
  std::memcpy(k.cr, Cr_info, sizeof k.cr);
  k.am_size = Am_info_size;
  k.first = nd_first;
  k.count = ap_count;
  k.nodes = node_list;
  k.dma = node_dma;
  k.acc_mode = WQ_data_acc_mode;
  k.mode = WQ_mode;
  k.open = true;
  std::memcpy(k.selsup, Op_selsup, sizeof k.selsup);
  std::memcpy(k.sel, Sel_op, sizeof k.sel);
  std::memcpy(k.sup, Sup_op, sizeof k.sup);
  std::memcpy(k.groups, Ins_gp, sizeof k.groups);
  std::memcpy(k.table, test_inst_tbl, sizeof k.table);
  {
    const uint8_t* r = reinterpret_cast<const uint8_t*>(InitialApRegDataArea);
    k.regs.assign(r, r + sizeof InitialApRegDataArea);
  }
  std::memcpy(k.vec, vec_ratio, sizeof k.vec);
  std::memcpy(k.br, br_ratio, sizeof k.br);
  std::memcpy(k.io, io_ratio, sizeof k.io);
  // Without huge pages (nohp) the run moves memory and registers through the
  // card's windows, as the host-memory set-up falls back to.
  WQ_data_acc_mode = 0;
  WQ_mode = 0;
  ::setenv("WQ_force_FPGA_wait", "2000", 1);
  ::setenv("WQ_usleep_mode", "100", 1);
  ::unsetenv("WQ_final_check");
  ::unsetenv("WQ_output_reslog");
  fpga_do_sim_reset();
  memory_copy_from_sim_WQ_reset();
  svr_translation_forget();
  kxsim_clear_faults();
  std::snprintf(wq_par_root, sizeof wq_par_root, "%s", "dir/sub/anl_case");

  xyzd_state_reset();
  def_set();
  Parameter.icecmp = pv::YES;
  for (const std::string& l : base_lines()) parm_set(l.c_str());
  for (const std::string& l : lines) parm_set(l.c_str());
  // As the run of a parameter file does: no DMA test, no DMA window.
  if (Parameter.dmatst == pv::NO) Parameter.dmasiz_byte = 0;
  node_list = {0};
  node_dma = {0};
  node_list_Rvs = {0};
  wq_node_core_list = {{0}, cores, {65536}, {64}};
  wq_part_fill();
  unsigned char err[8] = {};
  parm_test(err);
  total_test_sz = data8b_of(0x61a0000ull + 64ull * static_cast<uint32_t>(Parameter.dat_sz_byte));
  dmadat_offs = Parameter.dmaofs_byte & ~31ull;
  dmadat_size = ((Parameter.dmaofs_byte + Parameter.dmasiz_byte + 31) & ~31ull) - dmadat_offs;
  hma_test_sz = 0x200000;
  nohp = 1;
  clock_limit = 0;
  exc_run_chkgrp = 0;
  except = 0;
  result_bad[0] = 0;
  stat_init();

  Node* r = zrsim_kx_init(18, "Ref", 0, 0);
  Node* m = zrsim_kx_init(18, "Exp", 0, 0);
  for (Node* n : {r, m}) {
    n->card = 0;
    n->node_list = {0};
    n->node_dma = {0};
    n->core_list.assign(cores.begin(), cores.end());
    n->memory_end = 0x2400000000ULL;
    n->peers[0] = n;
  }
  ref_n[0] = r;
  imp_n[0] = m;
  virt2phys(0, nullptr, 1, 0);
  wq_gFD[0] = kxdl_open_kx("/dev/kxslot0", -1);
  if (wq_gFD[0] == nullptr) return false;
  std::fflush(stdout);
  set_pciatb(0, -1, 0);
  if (preset_bars(m) != 1) return false;
  kxdrv_open_flg = 1;
  // A fresh simulated card shows 2 MiB PCIATB pages; the uploads of a case
  // program 64 MiB pages, as a card that ran before is set.
  char pciatba[] = "PCIATBA";
  write_svr_FPGA(pciatba, 1, 0, 0, 0);
  return true;
}

inline void close_run() {
  if (imp_n[0] != nullptr) {
    virt2phys(0, wq_gFD[0], 2, 0);
    unmap_bars(imp_n[0]);
  }
  if (wq_gFD[0] != nullptr) kxdl_close_kx(wq_gFD[0]);
  wq_gFD[0] = nullptr;
  gMM_bar01[0] = gMM_bar2[0] = gMM_bar3[0] = nullptr;
  kxdrv_open_flg = 0;
  wq_dma_host_unregister();
  if (ref_n[0] != nullptr) sw_kx_fini(ref_n[0]);
  delete imp_n[0];
  ref_n[0] = imp_n[0] = nullptr;
  kxsim_reset();
  kxsim_clear_faults();
  ::unsetenv("WQ_force_FPGA_wait");
  ::unsetenv("WQ_usleep_mode");
  ::unsetenv("WQ_output_reslog");
  fpga_do_sim_reset();
  wq_anl_probe_hook = nullptr;
  Saved& k = saved();
  if (!k.open) return;
  k.open = false;
  Parameter = k.parameter;
  std::memcpy(Am_info, k.am, sizeof k.am);
  std::memcpy(Ap_info, k.ap, sizeof k.ap);
  std::memcpy(Test_ap_info, k.test_ap, sizeof k.test_ap);
  std::memcpy(Cr_info, k.cr, sizeof k.cr);
  Am_info_size = k.am_size;
  nd_first = k.first;
  ap_count = k.count;
  node_list = k.nodes;
  node_dma = k.dma;
  WQ_data_acc_mode = k.acc_mode;
  WQ_mode = k.mode;
  node_list_Rvs.clear();
  core_list.clear();
  wq_node_core_list.clear();
  xyzd_state_reset();
  std::memcpy(Op_selsup, k.selsup, sizeof k.selsup);
  std::memcpy(Sel_op, k.sel, sizeof k.sel);
  std::memcpy(Sup_op, k.sup, sizeof k.sup);
  std::memcpy(Ins_gp, k.groups, sizeof k.groups);
  std::memcpy(test_inst_tbl, k.table, sizeof k.table);
  std::memcpy(vec_ratio, k.vec, sizeof k.vec);
  std::memcpy(br_ratio, k.br, sizeof k.br);
  std::memcpy(io_ratio, k.io, sizeof k.io);
  std::memcpy(InitialApRegDataArea, k.regs.data(), k.regs.size());
}

// Core 0's program: n instructions, each adding to a compared register, so
// that a corruption from instruction N on first shows at instruction N.
inline void straight_program(int n) {
  uint8_t* b = Mkinst_b[0][0];
  for (int i = 1; i <= n; ++i) {
    const uint32_t r = 32 + static_cast<uint32_t>(i % 24);
    const uint32_t w0 = (0x06u << 24) | (r << 16) | 0x80u | r, w1 = static_cast<uint32_t>(i);
    std::memcpy(b + 8 * (i - 1), &w0, 4);
    std::memcpy(b + 8 * (i - 1) + 4, &w1, 4);
  }
  check_inst_cnt[0] = n + 3;
  Parameter.cmb_no = n;
  send_exist_flg[0] = ret_exist_flg[0] = 0;
  anal_loop_ctrl_cnt_mkx[0] = 0;
}

}  // namespace casesetup
