// The driver's run log, DMA log and operator stream, and the small output
// helpers around them.
#pragma once

#include <cstdio>
#include <string>

extern char wq_log_name[1024];      // path of the run log
extern char printb_dma_name[1024];  // path of the DMA log
extern char wq_par_root[512];       // parameter file name without directories and ".par"
extern char wq_log_date[512];       // date stamp of the run, ending in ".kx" and the card option
extern char node_spec[256];         // the card option as given (may be empty)
extern FILE* wq_tty_fp;             // the operator's stream (terminal copy or the null device)
extern FILE* wq_nul_fp;             // standard output once it goes to the null device
extern char wq_log_status[2048];    // "OK", or the last error line of an opening step
extern int excp_lop_cnt;            // exception-repeat counter of the current case

// The work directory and its result directory (under the state root).
std::string wq_work_dir();
std::string wq_result_dir();
// "<work>/result/<wq_par_root>.<wq_log_date>"
std::string wq_log_base_name();
// The per-card run log name: the directory part of `base` (through its last
// "/"; none: the working directory), then "wq_kx", the card option and
// ".log", every "," of the file-name part written "_".
std::string wq_card_log_name(const std::string& base, const char* card_option);

// Names and opens the run log and sets up standard output and the operator
// stream.  Returns the error code (0, or 1/16/17/300/301/316/317); on an error
// the fallback stream is in use and the line is in wq_log_status.
int wq_log_open();
// Names and opens the DMA log (the null device unless WQ_mode bit 0).
void printb_dma_open();
// Creates the file if absent (or touches it), sets its mode and, when the
// process runs as the super-user, its owner and group; a failure is printed
// on standard output and the file is used as it is.  Symbolic links are
// never followed; a file that is not a regular file, has a second name (a
// hard link) or belongs to another user is left untouched, with the line.
void file_permission(const char* path, unsigned mode, const char* group);
// The same on an open descriptor (`path` only names it in the lines).
void wq_fd_permission(int fd, const char* path, unsigned mode, const char* group);
// Opens a shared file for writing (appending or rewriting) without following
// a symbolic link; created with mode 0660 when absent.  Null, before anything
// in it changed, for a file that is not a regular file or has a second name,
// and with `own` for one another user owns (the interrupt files are the
// management software's as much as the driver's).
FILE* wq_open_shared(const char* path, bool append, bool own);
// Runs the command and copies its output to standard output.
void wq_cmd_printf(const char* command);
// Lap timer line on standard output.
void wq_lap(const char* label, const char* function, const char* file, int line);
// Clock of wq_lap in microseconds, -1 on failure (null = gettimeofday).
using wq_lap_clock_t = long long (*)();
extern wq_lap_clock_t wq_lap_clock;
void wq_lap_reset();
// Called with every lap line's label and seconds (null: none); for programs
// that add the laps up, such as the benchmark.
using wq_lap_observer_t = void (*)(const char* label, double seconds);
extern wq_lap_observer_t wq_lap_observer;
// The simulator banner.
void show_title();
int get_excp_cnt();
// Forgets the copy of the process's first standard output that the operator
// stream is made from, so that the next wq_log_open takes it afresh (tests).
void wq_log_forget_terminal();
