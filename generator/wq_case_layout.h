// The layout of one test case in card memory: the test-space top and the
// per-core test areas, the job numbers, the page spaces, the translation
// directories and page tables of every tested core, the communication-
// register pages and the floating-point boundary values.  Plain global
// tables, rewritten per case and never cleared: an entry a case does not
// write keeps an earlier case's value.
#pragma once

#include <cstdint>

#include "wq_data8b.h"

// ---- test areas --------------------------------------------------------------
// One test area of a core: its card address and its distance from the
// test-space top.
struct TEST_AREA_ADRS {
  DATA8B adrs;
  uint32_t offset;
};

extern TEST_AREA_ADRS inst_area[32], bran_area[32], vldvst_d_area[32], fix_d_area[32], flt_d_area[32],
    rnd_d_area[32], lvect_d_area[32], br_ex_d_area[32], vstvsc_d_area[32];
// Filled by no area kind: all zero unless something else writes it.
extern TEST_AREA_ADRS inst_d_area[32];
// Same shape as vldvst_d_area; nothing fills it.
extern TEST_AREA_ADRS abs_vldvst_d_area[32];
extern TEST_AREA_ADRS dma_d_area, hma_d_area;

extern DATA8B Amabs_instp[32], Amabs_brinp[32], Amabs_aofp[32], Amabs_aonp[32], Swsim_abs[32];
extern DATA8B Swsim_instp[32], Swsim_brinp[32];

// Result (save) addresses of one core for one run kind.
struct TEST_RESULT_AREA {
  DATA8B reg_save_adrs, fix_list_save_adrs, flt_list_save_adrs, info_save_adrs, fix_save_adrs, flt_save_adrs,
      abs_fix_save_adrs, async_fix_save_adrs, async_abs_fix_save_adrs, sync_xm_save_adrs, async_xm_save_adrs,
      vld_save_adrs, vst_save_adrs, vstvsc_save_adrs, pspt_data_adrs, exdt_save_adrs, data_save_adrs;
};
extern TEST_RESULT_AREA Advf_save_adrs[32], Advn_save_adrs[32], Swsim_save_adrs[32];

extern DATA8B test_area_tp;
// Size of the test space below test_area_tp, set once per parameter file.
extern DATA8B total_test_sz;
extern uint32_t test_area_offset;
// Job number of each core slot (0-255; 18 entries used).
extern uint16_t test_jid_number[32];

// Bytes per core of each area kind 0-7 (kind 3 and 4 use dat_sz).
constexpr uint32_t kInstAreaSize = 0x62800, kBranAreaSize = 0xc5000, kVldvstAreaSize = 0x4000,
                   kRndAreaSize = 0x48000, kLvectAreaSize = 0x21800, kBrExAreaSize = 0x168000,
                   kVstvscAreaSize = 0x10000;

void test_area_set();
void get_test_addr();
void result_area_set(int core, int k, DATA8B base, TEST_RESULT_AREA* out);
void Make_JID_Data();
// Forgets the two switch values kept from the first get_test_addr call
// (tests only).
void test_area_forget_switches();

// ---- page spaces ---------------------------------------------------------------
struct PS_INFO {
  uint32_t ps_number[128];
  uint32_t ps_num;
  uint32_t ps_number100[128];
  uint32_t ps_small[32];
  uint32_t dld_ps[32][2];
  uint32_t ps_dir_num[32];
  uint32_t vld_ps[32][4];
  uint32_t vst_ps[32][4];
  uint32_t ps_huge[32];
  uint32_t dma_ps_num;
  uint32_t dma_ps_number[128];
  uint32_t dma_ps_number100[128];
};
extern PS_INFO ps_info;
extern int g_ps_add;
extern uint32_t SmIns_ps_num;
// Page mode of the long-distance vector load and store spaces: 'H' huge,
// 'L' large.
extern char VldPag_md[32];
extern char VstPag_md[32];
// Which data the small-page and the huge-page register point at: 'I'
// fixed-point, 'L' floating-point, 'N' none.
extern char Reg32k_md2[32];
extern char RegHug_md2[32];

void test_space_set();
uint32_t ps_no_make(uint32_t* list, uint32_t count, char mode, uint32_t n, int core);

// ---- translation directories and page tables ---------------------------------
// Where each page space of ps_info got its directory slot.
struct ATB_DIR_INFO {
  uint32_t ps_number[32][128];
  uint32_t ps_number100[32][128];
  uint32_t dld_ps[32][2];
  uint32_t vld_ps[32][4];
  uint32_t vst_ps[32][4];
  uint32_t ps_huge[32];
  uint32_t dma_ps_number[128];
  uint32_t dma_ps_number100[128];
};
extern ATB_DIR_INFO atb_dir_info;
extern const uint64_t ptw_page_at_mask[4];
extern const uint64_t ptw_cache_bypass_mask[2];

// The DMAATB image that Set_DMAATB_dir and Set_DMAATB build: 64 directory
// words and 256 page entries behind each.
struct DMAATB_IMAGE {
  uint64_t dir[64];
  uint64_t entry[64][256];
};
extern DMAATB_IMAGE dmaatb_image;

// Core c's cell, or the master cell for c == -1.
uint32_t atb_dir_make(const uint32_t* list, uint32_t count, int c, uint32_t n);
void Set_ATB_dir(int c);
void Set_ATB(int c);
void Make_PSPT(int c, uint64_t* table, uint32_t ps, char mode);
void Make_Dld_PSPT(uint64_t* table, int c);
void Make_Vld_Vst_PSPT(int c, uint64_t* table, uint32_t space, int kind, int k);
uint64_t Set_Cache_Bypass(uint64_t entry, int c);
uint64_t Set_Page_Attribute(uint64_t entry, int c);
void Set_DMAATB_dir();
void Set_DMAATB();
void MAKE_PSPT_DMA(uint64_t* table, uint32_t ps, char mode, uint32_t space);

// ---- communication-register pages ---------------------------------------------
struct TEST_CR_INFO {
  uint32_t cr_page;   // first CR of the core's page: 0x80..0x3e0, a multiple of 0x20
  uint32_t cr_page2;  // cr_page + 0x20
  uint32_t cr_mode;   // cache mode 0-3
};
extern TEST_CR_INFO Test_cr_info[32];
// Entries 0-31 the pages taken in this case, 32-63 their second pages, 64
// the count.
extern uint32_t Cr_adrs_table[65];

void Set_TestCR_Area();
void Select_CR_Number(int core);

// ---- floating-point boundary values ----------------------------------------------
// Width of each core's exponent band (1 or more) and the trace switch of the
// floating-point makers.
extern int32_t flt_expctl[32];
extern int FLOAT_SHOW;

struct FLOAT_MANTISSA_NUMBER {
  int hi, lo, mid;
};
struct FLOAT16B_MANTISSA {
  uint64_t high;  // mantissa bits 64-111 in bits 0-47
  uint64_t low;   // mantissa bits 0-63
};

uint32_t GetFloatExpMax(int unused);
uint32_t GetFloatExpLarge(uint32_t x, int core);
uint32_t GetFloatExpSmall(uint32_t x, int core);
FLOAT_MANTISSA_NUMBER GetFloatMantissaNumber(int core);
uint32_t MakeFloat4B(uint32_t x, int core, int sign);
uint64_t MakeFloat8B(uint32_t x, int core, int sign);
FLOAT16B_MANTISSA MakeFloat16B(uint32_t x, int core, int sign);
int SetFloatMantissa(uint32_t x, int core, uint32_t* v);
void ChangeFloatMode(uint32_t r);
