// User instruction blocks.  Only the records and
// counters are defined here (the instruction selection reads the "insts"
// block's row count, def_set clears the counters); the parameter file
// reader fills them.
#pragma once

#include <cstdint>

struct MASS_INST_ROW {
  uint32_t length;   // bytes
  char hex[20];      // the instruction as hexadecimal digits
};
struct MASS_INST_BLOCK {
  uint32_t rows;     // instruction rows, at most 256
  uint32_t total;    // total length in bytes
  uint32_t weight;   // 0-10 (numbered blocks)
  MASS_INST_ROW row[256];
};

extern MASS_INST_BLOCK mass_inst[128];
extern MASS_INST_BLOCK mass_bf_inst;   // the "insts" block
extern MASS_INST_BLOCK mass_af_inst;   // the "inste" block
extern uint32_t mass_num;
extern uint32_t weight_total;
extern uint32_t user_inst_v;
