// Parameter file reader and user instruction blocks.
#pragma once

#include <cstdint>

// Longest record of the parameter file; a longer line ends the reading.
constexpr int PARM_RECORD_MAX = 256;

// Staging of the rows of the block being read: three tables (numbered,
// "insts", "inste") of 500 slots of 100 characters (99 and the string end).
constexpr int MASS_STAGE_SLOTS = 500;
constexpr int MASS_STAGE_SLOT_LEN = 100;
extern char mass_stage[3][MASS_STAGE_SLOTS][MASS_STAGE_SLOT_LEN];

// Instruction length in bytes per opcode (8 for every opcode).
extern const uint8_t mass_inst_len[256];

// Reads the whole parameter file: keyword lines to parm_set, user
// instruction blocks into mass_inst / mass_bf_inst / mass_af_inst, then the
// derived settings with parm_test.  Returns 1; a file that cannot be opened
// ends the process through exit_PVQ and wq_exit(1).
int parm_read(const char* path);

// The next record into out (PARM_RECORD_MAX + 1 bytes): 1; or 0 at the end
// of the text or after an over-long line (which it reports).  cursor and
// remaining advance past every line consumed.
int getwd_fd(char* out, char** cursor, int* remaining);

// Parse the staged rows (table 0, 1 or 2) into block record n - 1 of
// mass_inst, or into mass_bf_inst / mass_af_inst: 0 good, -1 more than 256
// instruction rows, -2 weight above 10 (numbered blocks), -3 a bad row.
int parm_impt(unsigned n, unsigned rows);
int parm_impt_bf(unsigned n, unsigned rows);
int parm_impt_af(unsigned n, unsigned rows);

// The execution-condition banner on standard output (no caller in the driver).
void test_start_chk();
