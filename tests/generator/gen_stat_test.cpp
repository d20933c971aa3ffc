// Statistics counters, the exception listing and the relocation pass.
#include "gen_util.h"

namespace {

// Checks three helpers against values worked out in the tests. The counter test switches stc_dt
// between calls to sti_dat, and the listing test captures standard output around DBG_IL. The
// relocation test plants four instructions, predicts the next random draw, runs chg_dfield and
// compares the instructions and S1 with that prediction.
TEST_F(GenCase, StiDatCountsOnlyWithStcDt) {
  Parameter.stc_dt = pv::YES;
  for (int i = 0; i < 3; ++i) sti_dat(2, 5, 0x101);
  EXPECT_EQ(St_dat[2][5][0x101].lo, 3u);
  Parameter.stc_dt = pv::NO;
  sti_dat(2, 5, 0x101);
  EXPECT_EQ(St_dat[2][5][0x101].lo, 3u);
  St_dat[1][1][7] = {0, 0xffffffffu};
  Parameter.stc_dt = pv::YES;
  sti_dat(1, 1, 7);
  EXPECT_EQ(St_dat[1][1][7].hi, 1u);  // 64-bit count, high word first
  EXPECT_EQ(St_dat[1][1][7].lo, 0u);
}

TEST_F(GenCase, ExceptionListingShowsTheUnknownTexts) {
  xyzd_multi[0].trace_slot = 4;
  xyzd_multi[0].slot_op[4] = 0x48;
  exc_cur_seed = 0xabcdef01;
  testing::internal::CaptureStdout();
  DBG_IL(0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\n*** exception information ***\n"), std::string::npos);
  EXPECT_NE(out.find(" random : abcdef01\n"), std::string::npos);
  // Slot index 4 is printed as 5, counted from one, and opcode 0x48 by its name.
  EXPECT_NE(out.find("  illegal instruction  : 5 : add\n"), std::string::npos);
  EXPECT_NE(out.find("   unknown exception!\n"), std::string::npos);
  EXPECT_NE(out.find("   0\n\n   (unknown reason!)\n\n"), std::string::npos);
}

TEST_F(GenCase, RelocationMovesBasedDisplacementsAndTheBaseRegisters) {
  params({"fixpsa"}, {"cmb_no=20"});
  new_case(3);
  const uint32_t words[][2] = {{0x01300081, 0x100},   // LDS based on S1: displacement moves
                               {0x01300080, 0x200},   // based on S0: unchanged
                               {0x48303183, 0},       // other instruction: z S3 becomes S2
                               {0xc4303185, 0x01020304}};  // kept vector form
  std::memcpy(Mkinst_b[0][0], words, sizeof words);
  const uint64_t s1 = (static_cast<uint64_t>(InitialApRegDataArea[0].sreg[1].hi) << 32) |
                      InitialApRegDataArea[0].sreg[1].lo;
  // Must be computed before chg_dfield runs, since it models the next draw from core 0's random
  // cell.
  const uint32_t r = lcg(*get_rand_cp_ptr(0));
  // Bits 12 to 19 of the draw become the top byte of the shift: r = 0x12000 gives d = 0x12000000.
  const uint32_t d = ((r >> 12) & 0xff) << 24;
  chg_dfield(0, 4, 0);
  uint32_t out[4][2];
  std::memcpy(out, Mkinst_b[0][0], sizeof out);
  EXPECT_EQ(out[0][1], 0x100 + d);
  EXPECT_EQ(out[1][1], 0x200u);
  EXPECT_EQ(out[2][0], 0x48303182u);
  EXPECT_EQ(out[3][0], 0xc4303185u);
  const uint64_t s1n = (static_cast<uint64_t>(InitialApRegDataArea[0].sreg[1].hi) << 32) |
                       InitialApRegDataArea[0].sreg[1].lo;
  // S1 drops by the sign-extended shift, so base plus displacement still gives the old address; d
  // = 0x80000000 counts as -2^31 and raises S1.
  EXPECT_EQ(s1n, s1 - static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(d))));
}

}  // namespace
