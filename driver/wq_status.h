// The status file and the interrupt file of each card, shared with the
// machine-management software.
#pragma once

#include <string>

// Bit 0: a stop command was found in an interrupt file.
extern unsigned int pvq_cmdf;
// Shared path buffers of the callers (status and interrupt file).
extern char sts_filename[1024];
extern char intrpt_fname[1024];

// "/var/opt/oxb/kx3/pvq/qf/qf_status.kx<card>" and
// "/var/opt/oxb/kx3/qf/wq/int/interrupt.kx<card>" under the state root.
std::string wq_status_path(int card);
std::string wq_intrpt_path(int card);

// Rewrites the status file with the new state (and, at a RUN state, PID,
// INT_FILE and RST_FILE); 0 when rewritten, -1 otherwise.
int update_status(const char* path, const char* state, int card);
// Rewrites the status file with the end time; 0 or -1.
int update_edtime(const char* path);
// Takes the card's lock for this process: an advisory lock on the file
// "<status file>.lock" beside the status file, held until the process ends
// (the system drops it when the process dies), so two runs never share a
// card's logs, status and interrupt files.  0 when this process holds it,
// the id of the process that holds it, or -1 when the lock file cannot be
// used (the run goes on without it).
long wq_card_lock(int card);
// Reads the interrupt file and sets bit 0 of pvq_cmdf on a stop command;
// 0 after reading, -1 when it could not be read.
int read_intrpt(const char* path);
