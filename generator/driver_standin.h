// STAND-IN for the test driver and the result checking.
//
// Everything in this file and driver_standin.cpp is what the generator side
// needs of the driver and the checking before those are built: the driver's
// globals (participation tables, Vpu_info, log streams, WQ_mode), the
// abnormal-end routine `exit_PVQ`, the environment pass `parm_env`, and the
// checking's `gettime` and run flags.  Replace this unit when the driver
// and the checking are built; nothing else of
// the generator side defines any of these names.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

// ---- driver globals -------------------------------------------
struct AM_INFO {
  unsigned char flags[32];
  int32_t cores;
  int32_t memory;      // MiB
  int32_t small_page;  // 2 (MiB)
  int32_t large_page;  // 64 (MiB); times 1024 is the upper limit of ar_bnd
  int32_t huge_page;   // 256 (MiB)
};
struct AP_INFO {
  unsigned char flags[32];  // 0xff = the core takes part
  int32_t count;
  int32_t master;           // master core number (never set by the driver: 0)
};
struct TEST_AP_INFO {
  unsigned char flags[32];  // 0xff = the core is under test
  int32_t count;
};

extern AM_INFO Am_info[8];
extern AP_INFO Ap_info[8];
extern TEST_AP_INFO Test_ap_info[8];
extern int32_t Vpu_info[10];  // eight -1, then 0x20 (vector unit), 0x100 (largest VL)
extern int32_t nd_first;
extern std::vector<int> node_list;
extern int32_t kx_num;
extern int own_kx_glb;
extern int32_t exist_dataf, exist_instf;
extern int32_t user_datav[32];
extern int dbg_flg;

extern FILE* wq_log_fp;       // run log stream
extern FILE* printb_dma_fp;   // DMA log stream, null until opened
extern uint64_t WQ_mode;      // value of the environment switch WQ_mode

// The abnormal end: writes every card's status ERROR (stand-in: counts the
// call and writes a line to the run log) and returns; the caller then ends
// the process with wq_exit(1).
void exit_PVQ();
extern int exit_PVQ_calls;

// Ends the process with `status` through the exit hook; the default hook is
// std::exit.  Tests install a hook that throws, so that the abnormal end is
// observable without ending the test program.  Never returns.
using wq_exit_hook_t = void (*)(int status);
extern wq_exit_hook_t wq_exit_hook;
[[noreturn]] void wq_exit(int status);

// The driver's environment pass in small: every environment entry WQ_ + six characters of
// [0-9A-Z_] + '=' is lowered and handed to parm_set; then parm_test.
void parm_env();

// Restores the stand-in globals to what the driver sets for one card (card 0,
// cores 0-17 taking part and under test, 47870 MiB, vector unit present).
void driver_standin_reset();

// ---- result-checking services ----------------------------------
// Local time with the month 1-12 and the full year (static record).
struct tm* gettime();
extern unsigned char eqchk_end_flg, anl_exe_flg;

// ---- Whole generator-side state reset (for tests) ------------------------
// driver_standin_reset, parm_tables_reset, seeds and counters 0, Parameter
// and Set_data zeroed, then def_set.
void gen_state_reset();
