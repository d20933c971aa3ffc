// The test driver's main road: the process entry and its command line, the
// run of one parameter file and the loop drivers that run its cases.
#pragma once

#include <cstdint>
#include <ctime>
#include <list>
#include <string>
#include <vector>

// ---- command line and list of parameter files ------------------------------
extern int64_t instruction_limit;      // -l: instruction limit of every simulator core
extern char wq_catalog_name[1024];     // the last catalog that could be opened ("" = none)
extern int wq_sub_exit;                // 0 go on; 1 a bad case, 2 a stop command ended the loop
// Process status of the entry: 1 once a parameter file could not be run to
// its end (a user instruction or data file refused), else 0.
extern int wq_main_status;

// Reads the options into the run settings and wq_list (no parameter file is
// run).  Unknown options get getopt's diagnostic and are skipped.
void wq_parse_args(int argc, char** argv);
// Parses the options, then runs every entry of wq_list through wq_sub until
// one asks to stop.  Returns wq_main_status.
int wq_main(int argc, char** argv);
// Entry for programs that embed the driver: "-f file -l limit -c clock".
extern "C" int QF_main2(const char* file, const char* limit, const char* clock);
// Appends the catalog's entries to out; errors go into wq_log_status and the
// catalog path itself is appended.
void wq_catalog_read(const char* path, std::list<std::string>& out);
// Selects cards by the -n grammar among the active cards passed in `nodes`;
// on success `nodes` holds them ascending, else it is emptied.
bool process_node_option(const char* spec, std::vector<int>& nodes);

// ---- run of one parameter file -----------------------------------------------
extern char wq_par_filename[1024];
extern int32_t result_bad[8];      // 1 once the card had a bad case in this parameter file
extern uint32_t stdout_status;     // bit 0: some card ended with STATE ERROR
extern int32_t vld_mdf;            // vld_md was yes in the parameter file
extern int32_t multi_flg, output_flg;
extern uint64_t WQ_xdmg_core_still;
// Milliseconds the wind-up waits before its terminal line (3000; tests shorten it).
extern int wq_windup_wait_ms;

// 0 after a complete run, 1 when a user instruction or data file could not be
// used; every other failure ends the process with status 1.
int wq_sub(char* path, std::list<std::string>& list);
// Its two halves around the case loop (programs that run the cases
// themselves, such as the benchmark): the set-up up to "WQ started" (0, or 1
// as wq_sub), and the wind-up.
int wq_sub_begin(char* path);
void wq_sub_end();

// ---- loop drivers -------------------------------------------------------------
int case_limit();
int time_limit();
int end_less();
void message_1_minute();
void DISPRN(int case_no, int seed);

// The batch size of the next cycle from the batch size B, the cases N the
// cycle ran and its length E in seconds (at least 60).
uint32_t wq_next_batch(uint32_t batch, uint32_t cases, int64_t seconds);
// The first batch of a run: 1 with the 8 MiB data area or a DMA test, else 2.
uint32_t wq_first_batch();

// What the loop drivers call: the clock (seconds; -1 = the reading failed)
// and one case (0 good, non-zero bad).  Null: time() and Test_Main.
using wq_loop_clock_t = time_t (*)();
using wq_case_fn_t = int (*)();
extern wq_loop_clock_t wq_loop_clock;
extern wq_case_fn_t wq_case_fn;

// Services of the case and the statistics this road calls.
int Test_Main();
void stat_init();
void stat_out(std::vector<int>& cards);
