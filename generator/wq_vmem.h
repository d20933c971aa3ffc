// Vector load, store, gather and scatter generators: the stride (y) and base
// (z) pickers of the strided forms, the PFCHV form of opcode 0x80 and the
// packed-count flags.  The OpMake generators themselves are declared with
// the other vector generators.
#pragma once

#include <cstdint>

// The load or store being built uses the doubled, packed element count;
// cleared when it is done.
extern uint8_t pk_vldu[32], pk_vstu[32];

// PFCHV, the prefetch form of opcode 0x80.
void op_rr_057_v(uint8_t opcode, uint32_t word, int core);

// Strides: a y byte in bits 15-8, a register S17-S24 with its flag or an
// immediate stride in bytes that keeps VL elements inside the data area.
uint32_t op_rr_025_y_v(uint8_t opcode, int core);  // 2- and 4-byte loads
uint32_t op_rr_028_y_v(uint8_t opcode, int core);  // stores
uint32_t op_rr_045_y_v(uint8_t opcode, int core);  // VLD, VLD2D
uint32_t op_rr_057_y_v(int core);                  // PFCHV

// Bases: a z byte, always a register.
uint32_t op_rr_025_z_v(uint8_t opcode, int core);
uint32_t op_rr_028_z_v(uint8_t opcode, int core);
uint32_t op_rr_045_z_v(int core);
uint32_t op_rr_057_z_v(int core);
