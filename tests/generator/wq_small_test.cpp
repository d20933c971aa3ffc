// small services.
#include <ctime>

#include "gen_test_util.h"
#include "wq_small.h"

namespace {

// The result does not suit mktime, which counts years from 1900 and months from 0. Fields not set
// here stay zero.
struct tm at(int year, int month, int day, int h, int m, int s) {
  struct tm t{};
  t.tm_year = year;  // full year, month 1-12 as gettime gives them
  t.tm_mon = month;
  t.tm_mday = day;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  return t;
}

// The count starts with 1 January 1992 as day 1, so that date gives 86400 and not 0. For 1 March
// 2024, the years 1992 to 2023 hold 24 common and 8 leap years, and 31 + 29 + 1 = 61 days follow.
TEST(Gettotal, Calendar) {
  struct tm t = at(2024, 3, 1, 12, 0, 0);
  EXPECT_EQ(gettotal_of(&t), (24 * 365 + 8 * 366 + 61) * 86400 + 12 * 3600);
  t = at(1992, 12, 31, 0, 0, 0);
  EXPECT_EQ(gettotal_of(&t), 366 * 86400);
  t = at(1993, 1, 1, 0, 0, 0);
  EXPECT_EQ(gettotal_of(&t), 366 * 86400);
  t = at(1992, 1, 1, 0, 0, 0);
  EXPECT_EQ(gettotal_of(&t), 86400);
  t = at(1996, 3, 1, 0, 0, 1);  // y 4, q 1, r 0: leap February
  EXPECT_EQ(gettotal_of(&t), ((4 - 1) * 365 + 366 + 31 + 29 + 1) * 86400 + 1);
  EXPECT_GT(gettotal(), 0);
}

TEST(Gettotal, GettimeGivesMonthOneToTwelveAndFullYear) {
  struct tm* t = gettime();
  EXPECT_GE(t->tm_mon, 1);
  EXPECT_LE(t->tm_mon, 12);
  EXPECT_GE(t->tm_year, 2024);
}

// Bit 0 is the most significant bit and bit 31 the least. A position outside 0 to 31 returns -1
// and leaves the word as it was.
TEST(Bits, OnOffGet) {
  uint32_t w = 0;
  EXPECT_EQ(biton(&w, 0), 0);
  EXPECT_EQ(w, 0x80000000u);
  w = 0;
  EXPECT_EQ(biton(&w, 31), 0);
  EXPECT_EQ(w, 1u);
  EXPECT_EQ(biton(&w, 32), -1);
  EXPECT_EQ(biton(&w, -1), -1);
  EXPECT_EQ(w, 1u);
  EXPECT_EQ(bitoff(&w, 31), 0);
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(bitoff(&w, 40), -1);
  // The arguments after the word are start and length: skipping the top 4 bits (digit 1) and
  // taking 8 gives the digits 2 and 3.
  EXPECT_EQ(getbit(0x12345678, 4, 8), 0x23);
  EXPECT_EQ(getbit(static_cast<int32_t>(0xF0000000u), 0, 4), 0xF);
  EXPECT_EQ(getbit(-1, 0, 31), 0x7fffffff);
  EXPECT_EQ(getbit(0x12345678, 28, 4), 0x8);
}

TEST(Tables, SlotAccessors) {
  EXPECT_EQ(reinterpret_cast<char*>(get_vst_dist_ptr(1)),
            reinterpret_cast<char*>(vst_distance) + 0x240000);
  EXPECT_EQ(get_vld_topadrs_ptr(0), vld_top_adrs);
  // Slot 7 is the last: its start plus one slot size of 0x240000 is exactly the end of the table,
  // and slot 8 gives a null pointer below.
  EXPECT_EQ(reinterpret_cast<char*>(get_vst_topadrs_ptr(7)) + 0x240000,
            reinterpret_cast<char*>(vst_top_adrs) + ADRS_TBL_BYTES);
  EXPECT_EQ(get_vld_dist_ptr(8), nullptr);
  // These return offsets, not pointers. The second argument counts 8-byte entries, so 3 gives 24,
  // and the four kinds start 0x12000 apart: 0, 0x12000, 0x24000 and 0x36000.
  EXPECT_EQ(get_vld_topadrs_ptr_convert(5, 3), 24u);
  EXPECT_EQ(get_vst_topadrs_ptr_convert(0, 1), 0x12008u);
  EXPECT_EQ(get_vld_dist_ptr_convert(0, 0), 0x24000u);
  EXPECT_EQ(get_vst_dist_ptr_convert(0, 2), 0x36010u);
  EXPECT_EQ(get_vld_pspt(), 0u);
  EXPECT_EQ(get_vst_pspt(), 0u);
  EXPECT_EQ(get_debug_flg_ptr2(1), get_debug_flg_ptr2(2));
}

TEST(Fixed, ValuesAndFlags) {
  EXPECT_EQ(get_cpsb_ptr(1), nullptr);
  EXPECT_EQ(get_ap_number(), 0);
  EXPECT_EQ(get_master_ap_number(), 0);
  EXPECT_EQ(get_tcab(), nullptr);
  EXPECT_EQ(get_ret_cpsb_data(1, 2), 0);
  EXPECT_EQ(conv_cpuno(5, 1), 0);
  EXPECT_EQ(Get_WhiteBox_Test(), 0);
  EXPECT_EQ(Slave_Cont_End_Wait(3), 0);
  // These four calls have no result to compare; the test shows that they return, the last one even
  // with null pointers.
  bflush();
  write_indicator(1);
  Slave_Cont_Start(1);
  chg_8btype(nullptr, nullptr);
  EXPECT_EQ(get_mst_eqchk_end_flg_ptr(), &eqchk_end_flg);
  EXPECT_EQ(get_anl_exe_flg_ptr(), &anl_exe_flg);
  // Index 0 is the top bit, the same numbering as biton.
  EXPECT_EQ(bitdata[0], 0x80000000u);
  EXPECT_EQ(bitdata[31], 1u);
  EXPECT_EQ(_Month2[1], 29);
  EXPECT_EQ(_Month1[1], 28);
}

}  // namespace
