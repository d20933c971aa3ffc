// What the instruction-sequence generator reads of the case's test layout and
// initial data: the per-core opcode lottery lists, the initial register
// images, the host-memory access modes and the far-region bounds.  The
// case layout itself (test areas, page spaces, directories, communication-
// register pages, job numbers) is in wq_case_layout.h, the numeric switch
// reader in wq_setenv.h, the rest of the initial data in wq_init_data.h.
#pragma once

#include <cstdint>

#include "wq_case_layout.h"
#include "wq_data8b.h"
#include "wq_setenv.h"

constexpr int FIRST_INST_MAX = 3328;  // room of one lottery list

// Per core slot: every opcode of the core's selection entered as many times
// as its weight, and the number of entries.
extern uint8_t First_inst_tbl[32][FIRST_INST_MAX];
extern int32_t First_inst_num[32];

// Host-memory access mode per core slot: 0 / 1 card memory, 2 / 3 register
// windows.
extern int32_t HMA_MODE[32];

// Which data the 256-MB-page area serves: 'I' fixed-point, 'L'
// floating-point, 'N' none.
extern char Reg256_md2[32];
// Which 2-byte vector access uses the S17 area: 0 the load, 1 the store.
extern int32_t v2bf[32];

// The initial register image of one core slot.  A 64-bit register is two
// u32 words, high word first (DATA8B).
struct AP_INIT_REGS {
  uint32_t psw_up, psw_lw;
  uint32_t psb0[2];
  uint32_t pmc00[2];      // PMC00 (EX counter)
  uint32_t icc_up, icc_lw;  // start IC
  uint32_t psb1[2];
  uint32_t usrcc[2];
  DATA8B sreg[64];
  // VR00-VR63: a 4096-byte slot each; words 0-511 are the 256 elements,
  // element e in words 2e (high) and 2e + 1 (low).
  uint32_t vr[64][1024];
  // VM0-VM15: 16 words each; words 0-7 hold the 256 bits, element 0 in bit 31
  // of word 0.
  uint32_t vm[16][16];
  uint16_t vl;        // bits 15-6 hold VL
  uint8_t vixr;       // bits 7-2 hold VIXR, a vector register number the
                      // vector destination pickers avoid
  DATA8B pmc01, pmc02, pmc03;
  DATA8B pmmr;
  DATA8B sar;
  DATA8B didr;
  DATA8B midr[4];
  uint16_t cr_history[4];  // CRD0-CRD3: bit 8 in use, bits 4-0 the CR page
  uint64_t ptno[32];       // address-translation directory words
  uint64_t atb[32][256];   // page entries behind directory slot s
  DATA8B pmcr0;
  // Read by the generator, written by no initial-data maker (so 0): bits 7-3
  // select the larger ARNA limit; the base of the 256-MB-page access area.
  uint8_t arna_lim;
  DATA8B ar256_base;
};
extern AP_INIT_REGS InitialApRegDataArea[32];

// Global communication registers: per core slot the first word is the
// core's position (low 5 bits used), the third its cache mode; and the count.
struct TEST_GCR_INFO {
  uint32_t w[3];
};
extern TEST_GCR_INFO Test_Gcr_info[32];
extern uint32_t Test_Gcr_num;

// First and last address of the far regions of vector loads and stores.
extern DATA8B vld_long_access_adrs[32], vld_long_access_ends[32];
extern DATA8B vst_long_access_adrs[32], vst_long_access_ends[32];
// Boundary flags of the vector-load boundary sequence.
extern int32_t vld_md_large[32];
extern int32_t no_huge[32];

// Global-barrier placement of each core slot: words 2 and 3 bound the
// core's barrier numbers, word 4 is its single number.
struct TEST_GBC_INFO {
  uint32_t w[5];
};
extern TEST_GBC_INFO Test_Gbc_info[32];

// The register-area map of the card's register windows seen as one address
// space (built by wq_dma_kxr_map_set, wq_dma.h): regions in ascending order of
// start address.  `count` is the number of regions.  Per region: `access`
// bit 0 DMA may read, bit 1 DMA may write; `compare` 0 not listed, 1 listed,
// 2 listed and compared; `flags` the host-memory-access attribute: bit 0 an
// LHM may read, bit 1 an SHM may write, 4 the DMA descriptor block (one copy
// per core), 0 neither.
constexpr int KXR_MAP_MAX = 512;
struct wq_dma_kxr_entry_t {
  char name[129];
  uint64_t start;
  uint64_t size;
  int32_t flags;  // hma attribute
  uint8_t access;
  uint8_t compare;
};
struct wq_dma_kxr_map_t {
  int32_t count;
  uint64_t end;  // end of the last region rounded up to 1 MiB
  wq_dma_kxr_entry_t entry[KXR_MAP_MAX];
};
extern wq_dma_kxr_map_t wq_dma_kxr_map;

// The case's initial-data maker (wq_init_data.h): lottery lists, memory
// data, list vectors, the initial register images, the host-memory data, the
// DMA descriptor test and the host-memory-access base of every core.
void First_Data_Make();
