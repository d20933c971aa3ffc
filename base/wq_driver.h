// What the test driver keeps for the whole run of a parameter file and the
// layers below it (case layout, card layer, result checking) read: the
// participation tables, card and node tables, the log streams and the
// switch values read once at start-up.  They live in a library of their own
// (base/wq_globals.cpp) below the generator, so the generator, the card
// layer and the checking can read them without depending on the driver.
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <string>
#include <vector>

#include "kx_bar_table.h"

class Node;
class Core;
struct kxdl_handle_struct;

// ---- participation tables ------------------------------------------------
struct AM_INFO {
  unsigned char flags[32];  // entry 0 = 0xff: the row is valid
  int32_t cores;            // active cores
  int32_t memory;           // test-memory size in MiB
  int32_t small_page;       // 2 (MiB)
  int32_t large_page;       // 64 (MiB); times 1024 is the upper limit of ar_bnd
  int32_t huge_page;        // 256 (MiB)
};
struct AP_INFO {
  unsigned char flags[32];  // 0xff = the core takes part
  int32_t count;
  int32_t master;           // master core slot of sm_ins mode (left 0)
};
struct TEST_AP_INFO {
  unsigned char flags[32];  // 0xff = the core is under test
  int32_t count;
};
struct CR_INFO {
  unsigned char flags[32];  // 0xff = the core's communication registers take part
};

extern AM_INFO Am_info[8];
extern int32_t Am_info_size;
extern AP_INFO Ap_info[8];
extern TEST_AP_INFO Test_ap_info[8];
extern CR_INFO Cr_info[8];
extern int32_t ap_count;
extern int32_t Vpu_info[10];  // eight -1, then 0x20 (vector unit), 0x100 (largest VL)
extern int32_t nd_first;
extern std::vector<int> node_list;
extern std::vector<int> node_dma;
extern int32_t kx_num;
extern int own_kx_glb;
extern int dbg_flg;
// The other core the error report last looked at (the branch-trace length
// of an sm_ins case reads it).
extern int lo_other_cp;

// ---- cards and nodes -------------------------------------------------------
extern Node* imp_n[8];
extern Node* ref_n[8];
extern kxdl_handle_struct* wq_gFD[8];

// The cards' PCI BAR table (kx_bar_table.h), handed to the platform at
// start-up so that the bus between cards routes by it.
extern wq_dma_bar_t wq_dma_bar;

// ---- per parameter file and per case ---------------------------------------
extern uint64_t wq_dmawr_adr[3], wq_dmawr_siz[3];
extern int32_t exc_run_chkgrp;
extern FILE* result_fp;
extern int64_t clock_limit;
extern int nohp;
extern uint64_t dmadat_offs, dmadat_size;
extern uint64_t hma_test_sz;
// kx_padr_mem is the simulator's (zr_api.h).

// ---- user files --------------------------------------------------------
extern int32_t exist_dataf, exist_instf;
extern int32_t user_datav[32];
// instf_monc (per core, the program came from a user instruction file) and
// inst_file_name are declared with the generator (wq_gen.h), which owns them.
extern int32_t user_datasz[32];
extern unsigned char user_data_buff[32][0x10000];

// ---- log streams -------------------------------------------------------
extern FILE* wq_log_fp;       // run log stream
extern FILE* printb_dma_fp;   // DMA log stream, null until opened

// ---- switches read once at start-up ----------------------------------------
// Read by wq_startup() (wq_startup.h) before the command line, in this order;
// the initial values here are the defaults of an empty environment.
extern uint64_t WQ_mode;                     // run-mode bits (0, 2, 8, 9-11)
extern uint64_t WQ_data_acc_mode;            // default 0x11001f
extern uint64_t WQ_dma_data;                 // non-zero: fixed DMA data
extern uint64_t WQ_data_acc_wait;            // default 0x3e8ffff
extern int32_t WQ_output_LAP_Test_Main_ON;   // 1 when the variable exists at all
extern uint64_t WQ_WORK_DIR_ON;              // default 1: files under the work directory
extern uint64_t WQ_debug_error;              // pseudo error injection of the register loader
extern uint64_t WQ_zrsimlog_out;             // non-zero: a simulator log per reference core
extern int WQ_reverse_start;
extern uint64_t set_pem, set_usrcc;
extern int dbg_anl_f;
extern uint64_t dbg_inst_cnt;

// ---- process-wide lists of the driver (empty at start, never freed) --------
extern std::list<std::string> wq_list;        // parameter files to run, in order
extern std::vector<int> node_list_Rvs;        // node_list in descending order
extern std::vector<int> core_list;            // working core list of simulator calls
// Entry 0 the active cards, then the active cores of each, then the BAR01
// sizes in MiB and the memory sizes in GB of the active cards.
extern std::vector<std::vector<int>> wq_node_core_list;
extern std::string gSN[8];                    // chip serial number per card
extern std::string gB_SN[8];                  // board serial number per card

// ---- services ----------------------------------------------------------
// The abnormal end: writes every card's status ERROR, releases cards,
// windows and pinned pages once, and returns; the caller then ends the
// process with wq_exit(1).  Every call is counted; the routine itself is the
// driver's (wq_abend.cpp), which registers itself in wq_abend_routine when
// the driver is part of the program.  Without the driver (the generator's
// own tests) a line goes to the run log and nothing is released.
void exit_PVQ();
extern int exit_PVQ_calls;
using wq_abend_routine_t = void (*)();
extern wq_abend_routine_t wq_abend_routine;

// Ends the process with `status` through the exit hook; without a hook the
// first caller ends the process (std::exit) and a later caller on another
// thread waits for that end.  Tests install a hook that throws, so that the
// abnormal end is observable without ending the test program.  Never returns.
using wq_exit_hook_t = void (*)(int status);
extern wq_exit_hook_t wq_exit_hook;
[[noreturn]] void wq_exit(int status);
// The same, for the ends of the signal path (sweeper, fallback): streams are
// flushed and the process ends at once (_exit), so that threads still
// running cannot disturb the end.
[[noreturn]] void wq_exit_now(int status);

// Checking's run flags.
extern unsigned char eqchk_end_flg, anl_exe_flg;
