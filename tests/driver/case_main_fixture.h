// Test support of one test case on a simulated card: the run of a parameter
// file set up as the driver does it for card 0 (parameters, participation
// tables, the two nodes, the card opened and its windows mapped, status and
// result directories under a scratch state root), torn down in the reverse
// order.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver_test_util.h"
#include "kx_simcard.h"
#include "kxdl.h"
#include "wq_abend.h"
#include "wq_card_run.h"
#include "wq_case.h"
#include "wq_check.h"
#include "wq_dma.h"
#include "wq_driver.h"
#include "wq_drv2.h"
#include "wq_gen.h"
#include "wq_imp_api.h"
#include "wq_log.h"
#include "wq_parm.h"
#include "wq_parm_read.h"
#include "parm_set.h"
#include "wq_rand.h"
#include "wq_target.h"
#include "wq_virt2phys.h"
#include "zr_api.h"
#include "zr_node.h"

namespace casetest {

struct Exit {
  int status;
};

class CaseMain : public ::testing::Test {
 protected:
  // Parameter lines of every case of the fixture, before the test's own.
  static std::vector<std::string> base_lines() {
    return {"cmb_no=60", "dat_sz=1kb", "dmatst=no", "ldstva=0", "gtscva=0", "lshmsa=0", "exc_al=none", "stc_dt=yes"};
  }

  // Prepares the run with the cores of card 0 and the parameter lines.
  void start(const std::vector<int>& cores, const std::vector<std::string>& lines = {}) {
    root = std::make_unique<drvtest::StateRoot>();
    wq_exit_hook = [](int status) { throw Exit{status}; };
    log = std::tmpfile();
    saved_log = wq_log_fp;
    wq_log_fp = log;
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
    ASSERT_NE(wq_gFD[0], nullptr);
    ::testing::internal::CaptureStdout();
    set_pciatb(0, -1, 0);
    const int mapped = preset_bars(m);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(mapped, 1);
    kxdrv_open_flg = 1;
    // A fresh simulated card shows 2 MiB PCIATB pages; the uploads of a case
    // program 64 MiB pages, as a card that ran before is set.
    char pciatba[] = "PCIATBA";
    write_svr_FPGA(pciatba, 1, 0, 0, 0);
  }

  void TearDown() override {
    if (imp_n[0] != nullptr) {
      ::testing::internal::CaptureStdout();
      virt2phys(0, wq_gFD[0], 2, 0);
      unmap_bars(imp_n[0]);
      ::testing::internal::GetCapturedStdout();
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
    wq_exit_hook = nullptr;
    if (log != nullptr) {
      wq_log_fp = saved_log;
      std::fclose(log);
      log = nullptr;
    }
    ::unsetenv("WQ_force_FPGA_wait");
    ::unsetenv("WQ_usleep_mode");
    ::unsetenv("WQ_output_reslog");
    fpga_do_sim_reset();
    wq_anl_probe_hook = nullptr;
    root.reset();
  }

  // Test_Main with standard output captured into `out`.
  int run_case(uint32_t seed) {
    exc_new_seed = seed;
    if (std::getenv("CASE_NOCAPTURE") != nullptr) return Test_Main();
    ::testing::internal::CaptureStdout();
    const int r = Test_Main();
    std::fflush(stdout);
    out = ::testing::internal::GetCapturedStdout();
    return r;
  }

  std::string run_log() {
    std::fflush(log);
    std::string s;
    std::rewind(log);
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, log)) > 0) s.append(buf, got);
    std::fseek(log, 0, SEEK_END);
    return s;
  }

  std::unique_ptr<drvtest::StateRoot> root;
  std::FILE* log = nullptr;
  std::FILE* saved_log = nullptr;
  std::string out;
};

inline int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace casetest
