// Small services of the generator side.
#pragma once

#include <cstdint>
#include <ctime>

struct DATA8B;  // defined with the multiword arithmetic

// Local time with the month 1-12 and the full year (a static record).
struct tm* gettime();

void bflush();
void* get_cpsb_ptr(int);
int get_ap_number();
int get_master_ap_number();
void* get_ina_local_adrs_ptr();
void* get_ina_remote_adrs_ptr();
void* get_send_lock_data_ptr();
void* get_dldl_access_adrs_ptr(int);
void* get_ioinst_adr_area_ptr(int);
void* get_pdma_exec_routin_adr();
void* get_dma_adr_area_ptr(int);
void* get_gxb_flg_chk_routin_adr();
void* get_tcab();
void* get_tlb_data_adr_area_ptr();
int get_ret_cpsb_data(int, int);
int conv_cpuno(unsigned int, int);
void* get_ret_cpsb_ptr(int, int);
void* get_send_lock_word_ptr(int);
void* get_send_sz_area_ptr(int);
void* get_rout_adr_area_ptr(int);
void* get_test_ptp();
int Get_WhiteBox_Test();
void chg_8btype(DATA8B*, char**);
void write_indicator(unsigned int);
void Slave_Cont_Start(int);
int Slave_Cont_End_Wait(int);

// The four address tables: 8 slots of 0x240000 bytes each.
constexpr size_t ADRS_TBL_BYTES = 18874368;
constexpr size_t ADRS_SLOT_BYTES = 0x240000;
extern uint64_t vld_top_adrs[ADRS_TBL_BYTES / 8];
extern uint64_t vst_top_adrs[ADRS_TBL_BYTES / 8];
extern uint64_t vld_distance[ADRS_TBL_BYTES / 8];
extern uint64_t vst_distance[ADRS_TBL_BYTES / 8];
extern uint64_t vld_pspt, vst_pspt;

// Slot outside 0-7: null (the tables hold 8 slots).
uint64_t* get_vld_topadrs_ptr(int slot);
uint64_t* get_vst_topadrs_ptr(int slot);
uint64_t* get_vld_dist_ptr(int slot);
uint64_t* get_vst_dist_ptr(int slot);
uint32_t get_vld_topadrs_ptr_convert(int, int n);
uint32_t get_vst_topadrs_ptr_convert(int, int n);
uint32_t get_vld_dist_ptr_convert(int, int n);
uint32_t get_vst_dist_ptr_convert(int, int n);
uint64_t get_vld_pspt();
uint64_t get_vst_pspt();
unsigned char* get_debug_flg_ptr2(int);

unsigned char* get_mst_eqchk_end_flg_ptr();
unsigned char* get_anl_exe_flg_ptr();

extern const uint32_t bitdata[32];
extern const int _Month1[12];
extern const int _Month2[12];
int biton(uint32_t* word, int n);
int bitoff(uint32_t* word, int n);
int getbit(int32_t w, int pos, int len);

int32_t gettotal();
// gettotal's calendar for a broken-down time with month 1-12 and full year.
int32_t gettotal_of(const struct tm* t);
