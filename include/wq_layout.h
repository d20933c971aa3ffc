// What the instruction-sequence generator reads of the case's test layout and
// initial data: the per-core opcode lottery lists, the initial register
// images, the host-memory access modes, and the page-area letters
// (the numeric environment-switch reader is in wq_setenv.h).  These names are defined by the test
// layout and initial-data maker; until that exists, a small fixture under
// tests/ defines them (tests/generator/layout_fixture.cpp).
#pragma once

#include <cstdint>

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

// Which data the huge-page area (S22) and the 256-MB-page area serve:
// 'I' fixed-point, 'L' floating-point, 'N' none.
extern char RegHug_md2[32];
extern char Reg256_md2[32];
// Which 2-byte vector access uses the S17 area: 0 the load, 1 the store.
extern uint8_t v2bf[32];

// The initial register image of one core slot, as far as the generator reads
// it.  Scalar registers are DATA8B, high word first.
struct AP_INIT_REGS {
  uint32_t psw_up, psw_lw;
  uint32_t psb0[2];
  uint32_t pmc00[2];
  uint32_t icc_up, icc_lw;
  uint32_t psb1[2];
  uint32_t usrcc[2];
  DATA8B sreg[64];
  uint16_t vl;        // bits 15-6 hold VL
  uint8_t vixr;       // bits 7-2: a random vector register number the
                      // vector destination pickers avoid
  uint8_t arna_lim;   // bits 7-3 select the larger ARNA limit
  DATA8B ar256_base;  // base of the 256-MB-page access area
  uint32_t ptno[32];  // address-translation directory words
};
extern AP_INIT_REGS InitialApRegDataArea[32];

// Communication-register placement of each core slot: the third word is the
// cache mode (0-3); its low two bits give the core's page displacement.
struct TEST_CR_INFO {
  uint32_t w[3];
};
extern TEST_CR_INFO Test_cr_info[32];
// Global communication registers: per core slot the first word is the
// core's position (low 5 bits used), the third its cache mode; and the count.
struct TEST_GCR_INFO {
  uint32_t w[3];
};
extern TEST_GCR_INFO Test_Gcr_info[32];
extern uint32_t Test_Gcr_num;

// One test area of a core: its card address, its offset word (the address
// used in base-less displacements) and its size.
struct TEST_AREA_ADRS {
  DATA8B adrs;
  uint32_t offset;
  uint32_t size;
};
// The core's set-up data area (0x52000 bytes; S8 points to it).
extern TEST_AREA_ADRS inst_d_area[32];

// Page letters of the long-distance regions of vector loads and stores:
// 'L' 2-MB pages, otherwise 64-MB pages; and the first and last address of
// those far regions.
extern char VldPag_md[32];
extern char VstPag_md[32];
extern DATA8B vld_long_access_adrs[32], vld_long_access_ends[32];
extern DATA8B vst_long_access_adrs[32], vst_long_access_ends[32];
// Boundary flags of the vector-load boundary sequence.
extern int32_t vld_md_large[32];
extern int32_t no_huge[32];

// The page layout: the two page-space numbers of each core used for far DLD
// addresses (address = space number x 2^30 + offset).
struct PS_INFO {
  uint32_t dld_ps[32][2];
};
extern PS_INFO ps_info;

// Global-barrier placement of each core slot: words 2 and 3 bound the
// core's barrier numbers, word 4 is its single number.
struct TEST_GBC_INFO {
  uint32_t w[5];
};
extern TEST_GBC_INFO Test_Gbc_info[32];

// Job number of each core slot (0-255), non-zero when the core runs under a
// job identifier.
extern uint16_t test_jid_number[32];

// The register-area map of the card: regions in ascending order of start
// address.  Access flags: bit 0 readable, bit 1 writable, 4 one copy per
// core, 0 no access.
constexpr int KXR_MAP_MAX = 512;
struct wq_dma_kxr_entry_t {
  char name[129];
  uint64_t start;
  uint64_t size;
  int32_t flags;
};
struct wq_dma_kxr_map_t {
  int32_t count;
  wq_dma_kxr_entry_t entry[KXR_MAP_MAX];
};
extern wq_dma_kxr_map_t wq_dma_kxr_map;

// The case's initial-data maker: lottery lists, disp_base of every core's
// generator state, the initial register images.
void First_Data_Make();
