// One test case of the driver, the re-run of one case on both sides, the
// failure analysis of a failing single-card case and the run statistics.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wq_data8b.h"
#include "wq_driver.h"
#include "wq_log.h"
#include "zr_api.h"

class Node;

// ---- one test case ----------------------------------------------------------
extern int32_t judge;            // verdict of the case being finished: 1 good, 0 bad
extern uint64_t except;          // bit 47: a card run failed (never cleared)
extern int32_t test_excp;        // exception-repeat mode of the case
extern int32_t excp_lop_f;       // its flag (read by the loaders)
extern int32_t core_id;          // the core being handled
extern int32_t core_first;       // 1 for the first core handled on a node
extern int32_t multi_flg_x;      // some core got a program
extern int32_t cancel_vldmd;     // vector load/store test mode cancelled for this case
extern uint64_t kxmsiz;          // test-memory size in bytes
extern char Chk_judge;           // the case verdict over all cards
extern char result_chk[8];       // per card: the verdict of its last case
// Per parameter file (set up by the run of a parameter file): a card's first
// bad case, the vector load/store mode asked for by the parameters.
extern int32_t result_bad[8];
extern int32_t vld_mdf;

// Runs one random case: 0 good, 1 bad.
int Test_Main();
// Its two halves: the case made (seeds, layout, data, programs; 1 when a
// user instruction file is refused), and the case run from the loads to the
// verdict on what was made (the analysis tests edit the programs between).
int wq_case_make();
int wq_case_run();
// Marks every card of the run bad, once each (STATE=RUNB now, ERROR at the
// end): a failure of the case as a whole, not of one card's compare.
void wq_mark_cards_bad();
// The per-case line of the loop drivers ("disprn" yes).
void DISPRN(int case_no, int seed);
// Exception handler of the case's simulator cores: EXS to the stopped state.
void wq_handler_x(kx_core core);
// Closes a node's DMA engines; the caller holds the node mutex.
void wq_dma_close(Node* node, int n);

// Names of a case (root cut after its last '/' or '\\').
std::string wq_case_root();
std::string wq_case_test_name(int card, int core);
std::string wq_case_log_name(int card, int core);

// ---- one test on both sides (failure analysis re-runs) ---------------------
int Test_Start(int card);
int Exec_Run(int card, int seed);

// ---- failure analysis -------------------------------------------------------
int Anl_Run(int card, int seed);
void write_inst(int card);
void rewrite_inst(int card);
int analize_loop(int last_time, int card, int seed);
void pr_tit_anl(int mode);
void pr_anl_num(uint32_t n);
void pr_anl_term();
void pr_anl_ertm();

// Per slot analysis state.
extern uint32_t inst_idx[18];
extern uint32_t loop_cn[18];
extern uint32_t byte_lgth[18];
extern uint32_t instruction_work[18][13];

// Called before every re-run of the analysis (tests count the probes).
extern void (*wq_anl_probe_hook)(int32_t inst_no);

// ---- run statistics ---------------------------------------------------------
extern uint32_t st_arna_st_err;
// Further tallies cleared with the counts (per core slot 0-17).
extern DATA8B St_texon[18], St_texof[18], St_texsm[18];
extern DATA8B St_excon[18][64], St_excof[18][64], St_excsm[18][64];
void stat_init();
void stat_out(std::vector<int>& cards);
void hex_dec_64(const DATA8B* value, char* out);
void stat_excp();
