// STAND-IN for the operand generators of the families not built yet.  A stand-in
// generator ends the run with a clear line instead of leaving a silent zero
// in the program; each one is replaced when its family is built.
#pragma once

#include <cstdint>

void op_rr_001_v(uint8_t opcode, uint32_t word, int core);
void op_rr_011_v(uint8_t opcode, uint32_t word, int core);
void op_rr_013_v(uint8_t opcode, uint32_t word, int core);
void op_rr_014_v(uint8_t opcode, uint32_t word, int core);
void op_rr_015_v(uint8_t opcode, uint32_t word, int core);
void op_rr_017_v(uint8_t opcode, uint32_t word, int core);
void op_rr_018_v(uint8_t opcode, uint32_t word, int core);
void op_rr_020_v(uint8_t opcode, uint32_t word, int core);
void op_rr_024_v(uint8_t opcode, uint32_t word, int core);
void op_rr_025_v(uint8_t opcode, uint32_t word, int core);
void op_rr_026_v(uint8_t opcode, uint32_t word, int core);
void op_rr_027_v(uint8_t opcode, uint32_t word, int core);
void op_rr_028_v(uint8_t opcode, uint32_t word, int core);
void op_rr_029_v(uint8_t opcode, uint32_t word, int core);
void op_rr_036_v(uint8_t opcode, uint32_t word, int core);
void op_rr_037_v(uint8_t opcode, uint32_t word, int core);
void op_rr_045_v(uint8_t opcode, uint32_t word, int core);
void op_rr_050_v(uint8_t opcode, uint32_t word, int core);
void op_rr_058_v(uint8_t opcode, uint32_t word, int core);
void op_rrx_002(uint8_t opcode, uint32_t word, int core);
void op_rv_001(uint8_t opcode, uint32_t word, int core);
void op_rv_002(uint8_t opcode, uint32_t word, int core);
void op_rv_003(uint8_t opcode, uint32_t word, int core);
void op_rv_004(uint8_t opcode, uint32_t word, int core);
void op_rv_005(uint8_t opcode, uint32_t word, int core);
void op_rv_006(uint8_t opcode, uint32_t word, int core);
void op_rv_007(uint8_t opcode, uint32_t word, int core);
void op_rv_008(uint8_t opcode, uint32_t word, int core);
void op_rv_009(uint8_t opcode, uint32_t word, int core);
void op_rv_010(uint8_t opcode, uint32_t word, int core);
void op_rv_011(uint8_t opcode, uint32_t word, int core);
