// The driver's globals (see wq_driver.h) and the abnormal-end entry, which
// calls the driver's routine where the program has the driver.
#include "wq_driver.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

AM_INFO Am_info[8];
int32_t Am_info_size;
AP_INFO Ap_info[8];
TEST_AP_INFO Test_ap_info[8];
CR_INFO Cr_info[8];
int32_t ap_count;
int32_t Vpu_info[10];
int32_t nd_first = -1;
std::vector<int> node_list;
std::vector<int> node_dma;
int32_t kx_num;
int own_kx_glb;
int dbg_flg;
int lo_other_cp;

Node* imp_n[8];
Node* ref_n[8];
kxdl_handle_struct* wq_gFD[8];
wq_dma_bar_t wq_dma_bar;
namespace {
// Before any card is reached: the platform's bus routes by the driver's table.
[[maybe_unused]] const bool bar_table_shared = (kx_platform_share_bar_table(&wq_dma_bar), true);
}  // namespace

uint64_t wq_dmawr_adr[3], wq_dmawr_siz[3];
int32_t exc_run_chkgrp;
FILE* result_fp;
int64_t clock_limit = 1000000;
int nohp;
uint64_t dmadat_offs, dmadat_size;
uint64_t hma_test_sz;

int32_t exist_dataf, exist_instf;
int32_t user_datav[32];
int32_t user_datasz[32];
unsigned char user_data_buff[32][0x10000];

FILE* wq_log_fp;
FILE* printb_dma_fp;

uint64_t WQ_mode;
uint64_t WQ_data_acc_mode = 0x11001f;
uint64_t WQ_dma_data;
uint64_t WQ_data_acc_wait = 0x3e8ffff;
int32_t WQ_output_LAP_Test_Main_ON;
uint64_t WQ_WORK_DIR_ON = 1;
uint64_t WQ_debug_error;
uint64_t WQ_zrsimlog_out;
int WQ_reverse_start;
uint64_t set_pem, set_usrcc;
int dbg_anl_f;
uint64_t dbg_inst_cnt;

std::list<std::string> wq_list;
std::vector<int> node_list_Rvs;
std::vector<int> core_list;
std::vector<std::vector<int>> wq_node_core_list;
std::string gSN[8];
std::string gB_SN[8];

int exit_PVQ_calls;
wq_abend_routine_t wq_abend_routine;
wq_exit_hook_t wq_exit_hook;

unsigned char eqchk_end_flg, anl_exe_flg;

void exit_PVQ() {
  std::atomic_ref<int>(exit_PVQ_calls).fetch_add(1);  // two threads may end at once
  if (wq_abend_routine != nullptr) {
    wq_abend_routine();
    return;
  }
  if (wq_log_fp != nullptr) {
    std::fprintf(wq_log_fp, "WQ: [EXIT] abnormal end (no driver in this program: no card to release)\n");
    std::fflush(wq_log_fp);
  }
}

namespace {
std::atomic<bool> process_ending{false};

// The first caller goes on to end the process; any later one (another
// thread) waits here until that end has happened.
void claim_the_end() {
  if (process_ending.exchange(true)) {
    for (;;) pause();
  }
}
}  // namespace

void wq_exit(int status) {
  if (wq_exit_hook != nullptr) wq_exit_hook(status);
  claim_the_end();
  std::exit(status);
}

void wq_exit_now(int status) {
  if (wq_exit_hook != nullptr) wq_exit_hook(status);
  claim_the_end();
  std::fflush(nullptr);
  _exit(status);
}
