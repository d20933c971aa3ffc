// The initial state of a case apart from the programs: per core slot the
// memory data, the list vectors and the register image (wq_layout.h), the
// node-wide system register image, and the makers that fill them in the
// order First_Data_Make runs them.  Plain global tables, rewritten per case
// and never cleared.
#pragma once

#include <cstdint>

#include "wq_data8b.h"
#include "wq_layout.h"

// ---- memory data -------------------------------------------------------------
// Per core slot 0x2a0000 bytes seen as 32-bit words: fixed-point words from
// word 0, floating-point words from byte 0x180000, fixed-point list vectors
// from 0x280000 and floating-point list vectors from 0x290000 (512 blocks of
// 16 entries of two words, high word first).
constexpr uint32_t INIT_MEM_BLOCK = 0x2a0000;
constexpr uint32_t INIT_MEM_FLT = 0x180000, INIT_MEM_FIX_LIST = 0x280000, INIT_MEM_FLT_LIST = 0x290000;
extern uint32_t Init_memory_data[32][INIT_MEM_BLOCK / 4];

// Per core slot 0x1000 bytes of floating-point values (two words each), then
// 0x1000 bytes of fixed-point words: the vector load/store area's contents.
extern uint32_t InitialVldVstDataArea[32][0x2000 / 4];

// The node-wide image: communication registers, system timer, the DMAATB
// directory words and entries of the uncalled DMAATB makers, two reserved
// words.
struct SYS_INIT_REGS {
  DATA8B cr[1024];
  DATA8B stm;
  uint32_t misc[2];
  uint64_t dmaatb_dir[64];
  uint64_t dmaatb[64][256];
};
extern SYS_INIT_REGS InitialSysRegDataArea;

// A memory image of which only two parts are ever cleared (bytes 0-0xff and
// 0x400-0x4fff).
constexpr uint32_t INIT_MEM_AREA_BYTES = 0x5000;
extern uint8_t InitialMemDataArea[INIT_MEM_AREA_BYTES];

// The per-core flags of the scalar registers (v2bf, no_huge, vld_md_large)
// and the long-distance addresses are declared in wq_layout.h.

// ---- makers, in the order of a case ---------------------------------------------
// The master core of sm_ins mode (the Ap_info row of the first card in use).
int init_master_core();
// True when sm_ins is yes and `core` is not the master: the core copies the
// master's results.
bool init_copying(int core);

// One of the n further arguments, each with equal chance (get_rand); 0 and
// no draw with n == 0.
unsigned chooseOne(int core, int n, ...);

void First_Data_Make();
void First_Data_Make2();

// Per-core steps of First_Data_Make.
void Make_First_Inst(int core);   // opcode lottery list
void Make_Random_Data(int core);  // fixed-point words
void Make_Float_Data(int core);   // exponent control and floating-point words
void Make_List_Data(int core);    // list vectors, first pass
void Make_Normal_List(uint32_t* fix, uint32_t* flt, const uint32_t* mfix, const uint32_t* mflt, uint32_t mask,
                      int core);
void Make_Compress_List(uint32_t* fix, uint32_t* flt, const uint32_t* mfix, const uint32_t* mflt, uint32_t mask,
                        int core);
void Make_Compress_List_no2(uint32_t* fix, uint32_t* flt, const uint32_t* mfix, const uint32_t* mflt,
                            uint32_t mask, int core);
void Make_FIX_List_Vector_Data(int core);
void Make_FLT_List_Vector_Data(int core);
// The list-vector offset mask of the case's data size (8 MiB: less the
// core's data-window offset).
uint32_t list_vector_mask(int core);

// Scalar and control registers (steps of one core slot).
void Make_SREG_Data(int core);    // one unused draw, SR00-SR31, v2bf, no_huge, vld_md_large
void Make_VL_VIXR_Data(int core);
void Make_SAR_Data(int core);
void Make_IC_Long_Data(int core);  // IC and the long-distance load/store addresses
// The index mask of SR17-SR24 for the data size and vector length v (x
// supplies the B, R8 and R10 cells).
uint32_t index_mask(uint8_t dat_sz, uint8_t d256md, uint32_t v, uint32_t x);

// Counters and special registers.
void Make_CR_Data(int core);
void Make_EX_Data(int core);
void Make_VX_Data(int core);
void Make_VE_Data(int core);
void Make_FPEC_Data(int core);
void Make_USRCC_Data(int core);
void Make_DIDR_Data(int core);
void Make_MIDR_Data(int core);
void Make_STM_Data(int core);
void Make_PMMR_Data(int core);
void Make_PMCR_Data(int core);

// Register image.
void Make_QFSIM_Reg_Data(int core);
void Make_QFSIM_Data();
void Set_Psb_Data(int core);
void Set_Misc_Data();
void Set_pspt_Data();
void Set_br_ex_Data();
void Set_float_Data(uint32_t* buffer, uint32_t bytes, int core);
void Set_fix_Data(uint32_t* buffer, uint32_t bytes, int core);

// Host-memory-access base.
void Make_S13_Data(int core);

// The DMA descriptor test of the case (dma_descriptor), run by
// Make_QFSIM_Data.
void init_dma_descriptor_test();
