// Small services of the generator side.
#include "wq_small.h"

#include "wq_driver.h"

// Provides fixed-answer services, address tables, bit helpers and a seconds count for the
// generator side. The first group does nothing or returns null or 0 whatever its arguments, so
// callers get no usable pointer from it. The four address tables are shared global storage: the
// pointer getters select a slot in them, while the convert functions only compute byte offsets and
// never touch the tables. The bit helpers number bits from the most significant end. The time path
// runs from gettime, which shifts month and year into calendar form, to gettotal_of, which relies
// on that form.
void bflush() {}
void* get_cpsb_ptr(int) { return nullptr; }
int get_ap_number() { return 0; }
int get_master_ap_number() { return 0; }
void* get_ina_local_adrs_ptr() { return nullptr; }
void* get_ina_remote_adrs_ptr() { return nullptr; }
void* get_send_lock_data_ptr() { return nullptr; }
void* get_dldl_access_adrs_ptr(int) { return nullptr; }
void* get_ioinst_adr_area_ptr(int) { return nullptr; }
void* get_pdma_exec_routin_adr() { return nullptr; }
void* get_dma_adr_area_ptr(int) { return nullptr; }
void* get_gxb_flg_chk_routin_adr() { return nullptr; }
void* get_tcab() { return nullptr; }
void* get_tlb_data_adr_area_ptr() { return nullptr; }
int get_ret_cpsb_data(int, int) { return 0; }
int conv_cpuno(unsigned int, int) { return 0; }
void* get_ret_cpsb_ptr(int, int) { return nullptr; }
void* get_send_lock_word_ptr(int) { return nullptr; }
void* get_send_sz_area_ptr(int) { return nullptr; }
void* get_rout_adr_area_ptr(int) { return nullptr; }
void* get_test_ptp() { return nullptr; }
int Get_WhiteBox_Test() { return 0; }
void chg_8btype(DATA8B*, char**) {}
void write_indicator(unsigned int) {}
void Slave_Cont_Start(int) {}
int Slave_Cont_End_Wait(int) { return 0; }

uint64_t vld_top_adrs[ADRS_TBL_BYTES / 8];
uint64_t vst_top_adrs[ADRS_TBL_BYTES / 8];
uint64_t vld_distance[ADRS_TBL_BYTES / 8];
uint64_t vst_distance[ADRS_TBL_BYTES / 8];
uint64_t vld_pspt, vst_pspt;

namespace {
uint64_t* slot_ptr(uint64_t* table, int slot) {
  if (slot < 0 || slot > 7) return nullptr;
  // The pointer steps in 8-byte words, so the slot size is divided by 8: slot 1 starts at index
  // 0x48000.
  return table + static_cast<size_t>(slot) * (ADRS_SLOT_BYTES / 8);
}
}  // namespace

uint64_t* get_vld_topadrs_ptr(int slot) { return slot_ptr(vld_top_adrs, slot); }
uint64_t* get_vst_topadrs_ptr(int slot) { return slot_ptr(vst_top_adrs, slot); }
uint64_t* get_vld_dist_ptr(int slot) { return slot_ptr(vld_distance, slot); }
uint64_t* get_vst_dist_ptr(int slot) { return slot_ptr(vst_distance, slot); }
uint32_t get_vld_topadrs_ptr_convert(int, int n) { return static_cast<uint32_t>(n) * 8u; }
// The four convert functions ignore the slot and start their ranges 0x12000 bytes apart, room for
// 0x2400 entries of 8 bytes. Here n = 2 gives 0x12010; n is not checked, and 0x2400 would land on
// the first vld_dist offset.
uint32_t get_vst_topadrs_ptr_convert(int, int n) { return 0x12000u + static_cast<uint32_t>(n) * 8u; }
uint32_t get_vld_dist_ptr_convert(int, int n) { return 0x24000u + static_cast<uint32_t>(n) * 8u; }
uint32_t get_vst_dist_ptr_convert(int, int n) { return 0x36000u + static_cast<uint32_t>(n) * 8u; }
uint64_t get_vld_pspt() { return vld_pspt; }
uint64_t get_vst_pspt() { return vst_pspt; }
unsigned char* get_debug_flg_ptr2(int) {
  // One table serves all callers whatever the argument, so a write through one returned pointer
  // shows through the others.
  static unsigned char table[264];
  return table;
}

unsigned char* get_mst_eqchk_end_flg_ptr() { return &eqchk_end_flg; }
unsigned char* get_anl_exe_flg_ptr() { return &anl_exe_flg; }

// Entry n equals 0x80000000 >> n, so index 0 is the top bit and 31 the lowest.
const uint32_t bitdata[32] = {
    0x80000000u, 0x40000000u, 0x20000000u, 0x10000000u, 0x08000000u, 0x04000000u, 0x02000000u,
    0x01000000u, 0x00800000u, 0x00400000u, 0x00200000u, 0x00100000u, 0x00080000u, 0x00040000u,
    0x00020000u, 0x00010000u, 0x00008000u, 0x00004000u, 0x00002000u, 0x00001000u, 0x00000800u,
    0x00000400u, 0x00000200u, 0x00000100u, 0x00000080u, 0x00000040u, 0x00000020u, 0x00000010u,
    0x00000008u, 0x00000004u, 0x00000002u, 0x00000001u};
const int _Month1[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const int _Month2[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

int biton(uint32_t* word, int n) {
  // The unsigned cast turns a negative n into a large value, so one comparison rejects both ends
  // and the word stays unchanged.
  if (static_cast<unsigned>(n) > 31u) return -1;
  *word |= bitdata[n];
  return 0;
}

int bitoff(uint32_t* word, int n) {
  if (static_cast<unsigned>(n) > 31u) return -1;
  *word &= ~bitdata[n];
  return 0;
}

// Callers pass len 1-31 and pos + len <= 32.  Outside that: len 0 gives 0, len 32 gives w whole, and pos + len beyond 32
// gives the bits from pos to the end of the word.
int getbit(int32_t w, int pos, int len) {
  if (len <= 0 || pos < 0 || pos > 31) return 0;
  if (len >= 32) return w;
  if (pos + len > 32) len = 32 - pos;
  // For w = 0x12345678, pos 8 and len 8, the shift by 16 gives 0x1234 and the mask leaves 0x34.
  // The mask also strips the sign copies that a negative w shifts in. len is 1 to 31 here, which
  // keeps the mask shift defined.
  int32_t shifted = w >> (32 - pos - len);
  return static_cast<int>(static_cast<uint32_t>(shifted) & ~(0xFFFFFFFFu << len));
}

int32_t gettotal_of(const struct tm* t) {
  int y = t->tm_year - 1992;
  int q = y / 4;
  int r = y % 4;
  uint32_t days_years = static_cast<uint32_t>(y - q) * 365u + static_cast<uint32_t>(q) * 366u;
  const int* month = (r == 0) ? _Month2 : _Month1;
  uint32_t days_in = static_cast<uint32_t>(t->tm_mday);
  // Adds the whole months before the current one: for March of a year with r = 0 that is 31 + 29.
  // Needs tm_mon as 1-12; a 0-11 month would drop one.
  for (int m = 1; m < t->tm_mon && m <= 12; ++m) days_in += static_cast<uint32_t>(month[m - 1]);
  uint32_t s = (days_years + days_in) * 86400u + static_cast<uint32_t>(t->tm_hour) * 3600u +
               static_cast<uint32_t>(t->tm_min) * 60u + static_cast<uint32_t>(t->tm_sec);
  return static_cast<int32_t>(s);
}

int32_t gettotal() { return gettotal_of(gettime()); }

struct tm* gettime() {
  time_t now = std::time(nullptr);
  // localtime refills its static record on each call, so the two adjustments never pile up. The
  // next gettime or localtime call overwrites the result, and strftime or mktime would misread its
  // month and year.
  struct tm* t = std::localtime(&now);
  t->tm_mon += 1;
  t->tm_year += 1900;
  return t;
}
