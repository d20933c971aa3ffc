// The lottery routines: draw counts, shift thresholds, exclusive lotteries
// and their fatal ends.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "layout_test_util.h"
#include "wq_lottery.h"

namespace {

using Lottery = LayoutTest;

// Each call moves the cell s one step and returns the new value, because a range of 0 to
// 0xffffffff removes nothing. That range holds 2^32 values, so its size wraps to 0 in 32 bits, yet
// it must not take the fatal path meant for an empty range.
TEST(LotteryStep, HandComputedFirstCells) {
  // From cell 1: 1*0x80000005 + 0x7fffffff = 0x1_0000_0004 -> 4, then
  // 4*0x80000005 + 0x7fffffff = 0x2_8000_0013 -> 0x80000013, ...
  int32_t s = 1;
  EXPECT_EQ(setrng(&s, 0, 0xffffffffu, 1), 4u);
  EXPECT_EQ(s, 4);
  EXPECT_EQ(setrng(&s, 0, 0xffffffffu, 0), 0x80000013u);
  // Mode 7 stands for an arbitrary mode other than 1. With this range the modes cannot differ,
  // since for so large a max mode 1 keeps all 32 bits too.
  EXPECT_EQ(setrng(&s, 0, 0xffffffffu, 7), 0x8000005eu);
  EXPECT_EQ(static_cast<uint32_t>(s), 0x8000005eu);
  EXPECT_EQ(setrng(&s, 0, 0xffffffffu, 1), 0x1d5u);
}

// Mode 1 drops low bits of the new cell before taking the remainder: 19 bits for max up to 0x1fff,
// 9 up to 0x7fffff, 4 up to 0xfffffff and none above. The rows sit on both sides of each
// threshold.
TEST(LotteryStep, ModeOneUsesTheUpperBitsChosenByMax) {
  // From cell 4 the next value is 0x80000013.
  struct Row {
    uint32_t min, max, mode, expect;
  };
  // In the last row the range 100 to 0x1fff holds 8092 values; 0x1000 is 4096, which is below
  // that, so the result is 100 + 4096 = 4196.
  const Row rows[] = {
      {0, 0x1fff, 1, 0x1000},                            // bits 19 and up: 0x1000
      {0, 0x2000, 1, 0x1e01},                            // bits 9 and up: 0x400000 mod 0x2001
      {0, 0x2000, 0, 0x80000013u % 0x2001u},             // other modes keep every bit
      {0, 0x2000, 2, 0x80000013u % 0x2001u},
      {0, 0x7fffff, 1, 0x400000},                        // still bits 9 and up
      {0, 0x800000, 1, 0x08000001u % 0x800001u},         // bits 4 and up
      {0, 0xfffffff, 1, 0x08000001u},                    // still bits 4 and up
      {0, 0x10000000, 1, 0x80000013u % 0x10000001u},     // all 32 bits
      {100, 0x1fff, 1, 100 + 0x1000u % (0x1fffu - 99u)},  // shift follows max, modulo the range
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.max);
    // Starting again from cell 4 in every row keeps the rows independent, so a row can be added or
    // moved without changing the others.
    int32_t s = 4;
    EXPECT_EQ(setrng(&s, r.min, r.max, r.mode), r.expect);
    EXPECT_EQ(static_cast<uint32_t>(s), 0x80000013u);
  }
}

// The remainder by a range size of 1 is 0, so min comes back whatever the draw was. The step must
// still happen, or all later draws from the same cell would shift.
TEST(LotteryStep, SingleValueRangeStillAdvancesOnce) {
  int32_t s = 1;
  EXPECT_EQ(setrng(&s, 5, 5, 1), 5u);
  EXPECT_EQ(s, 4);
  EXPECT_EQ(setrng(&s, 0xffffffffu, 0xffffffffu, 0), 0xffffffffu);
  EXPECT_EQ(static_cast<uint32_t>(s), 0x80000013u);
}

// Bits set in the mask come from the new cell and the others from the given word: 0x80000013 &
// 0xf0000001 gives 0x80000001. The given words have zeros under the mask here. A mask of 0 returns
// the word unchanged but still costs one step.
TEST(LotteryStep, SetbitTakesMaskBitsFromTheDraw) {
  int32_t s = 1;  // next value 4
  EXPECT_EQ(setbit(&s, 0xffff0000u, 0x0000ffffu), 0xffff0004u);
  EXPECT_EQ(s, 4);
  // next 0x80000013
  EXPECT_EQ(setbit(&s, 0x00000000u, 0xf0000001u), 0x80000001u);
  EXPECT_EQ(setbit(&s, 0x12345678u, 0), 0x12345678u);
  EXPECT_EQ(static_cast<uint32_t>(s), 0x8000005eu);
}

// These calls need the fixture, whose exit hook throws instead of ending the program. In both, max
// - min + 1 wraps to 0: 0x7fffffff - 0x80000000 + 1 is 0 in 32 bits. The check comes before the
// step, so s stays 1.
TEST_F(Lottery, EmptyRangeIsFatalWithoutADraw) {
  int32_t s = 1;
  expect_fatal([&] { setrng(&s, 1, 0, 1); });
  expect_fatal([&] { setrng(&s, 0x80000000u, 0x7fffffffu, 0); });
  EXPECT_EQ(s, 1);
  EXPECT_NE(run_log().find("@@@ ERROR Arithmetic exception (max-min+1) = 0 setrng:dma_descriptor("), std::string::npos);
}

// On set-up, t[0] carries the largest value on entry and the second argument is the table size.
// Eight places for the values 0 to 7 need no choice, so the table is filled in order, the old
// count of 99 is overwritten, and the return value of 0 means no redraws.
TEST_F(Lottery, FullRangeSetUpIsTheIdentityWithoutDraws) {
  uint32_t t[8] = {7};
  uint32_t count = 99;
  int32_t s = 1;
  EXPECT_EQ(wq_rndxor(&s, 8, t, &count), 0u);
  EXPECT_EQ(count, 8u);
  EXPECT_EQ(s, 1);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(t[i], i);
}

// A size of 0 asks for a draw from the table that an earlier call set up. The chosen entry is
// removed and the rest keep their order: after 0 is taken, 4096 mod 7 = 1 picks the second of 1 to
// 7, which is 2.
TEST_F(Lottery, DrawsGiveAPermutationAndANinthIsFatal) {
  uint32_t t[8] = {7};
  uint32_t count = 0;
  int32_t s = 1;
  wq_rndxor(&s, 8, t, &count);
  std::vector<uint32_t> got;
  for (int k = 0; k < 8; ++k) got.push_back(wq_rndxor(&s, 0, t, &count));
  EXPECT_EQ(count, 0u);
  // Each draw is one step and (cell >> 19) mod the remaining count.
  EXPECT_EQ(got, (std::vector<uint32_t>{0, 2, 6, 1, 3, 5, 4, 7}));
  // Eight steps from cell 1 end here; the draw with one entry left takes a step as well.
  EXPECT_EQ(static_cast<uint32_t>(s), 0x47869u);
  // The switch goes on only now, so that the fatal line can be looked for in both logs.
  dump(true);
  expect_fatal([&] { wq_rndxor(&s, 0, t, &count); });
  const std::string line = "@@@ ERROR Number of lotteries : lotSN = 0  wq_rndxor:dma_descriptor(";
  EXPECT_NE(run_log().find(line), std::string::npos);
  EXPECT_NE(dma_log().find(line), std::string::npos);
}

// The sizes include the smallest table, where the remainder is by 1. The loop relies on each draw
// lowering count by one, and the sorted draws must give 0 to n - 1 with no gap or repeat.
TEST_F(Lottery, DrawsOfALargerTableArePermutations) {
  for (uint32_t n : {1u, 2u, 100u, 2048u}) {
    std::vector<uint32_t> t(n);
    t[0] = n - 1;
    uint32_t count = 0;
    int32_t s = static_cast<int32_t>(n * 7919u);
    wq_rndxor(&s, n, t.data(), &count);
    std::vector<uint32_t> got;
    uint32_t cell = static_cast<uint32_t>(s);
    while (count > 0) {
      got.push_back(wq_rndxor(&s, 0, t.data(), &count));
      cell = lcg(cell);
    }
    EXPECT_EQ(static_cast<uint32_t>(s), cell) << "one step per draw";
    std::sort(got.begin(), got.end());
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(got[i], i);
  }
}

// With 301 possible values and 120 places, set-up draws each entry and draws again when the value
// is already in the table. The return value counts those repeats, so the cell must have moved
// exactly 120 + redraws steps.
TEST_F(Lottery, PartialSetUpGivesDistinctValuesAndCountsRedraws) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    const uint32_t r = 300, n = 120;
    std::vector<uint32_t> t(n);
    t[0] = r;
    uint32_t count = 0;
    int32_t s = static_cast<int32_t>(seed);
    const uint32_t redraws = wq_rndxor(&s, n, t.data(), &count);
    EXPECT_EQ(count, n);
    std::set<uint32_t> distinct(t.begin(), t.end());
    EXPECT_EQ(distinct.size(), n);
    EXPECT_LE(*distinct.rbegin(), r);
    // One step per first draw and per redraw.
    uint32_t cell = seed;
    for (uint32_t k = 0; k < n + redraws; ++k) cell = lcg(cell);
    EXPECT_EQ(static_cast<uint32_t>(s), cell);
  }
}

// The expected entries are 0, 1 and 5: for example 0x8000005e >> 4 is 0x8000005, and its remainder
// by 0x1000000 is 5.
TEST_F(Lottery, FirstDrawsOfAPartialSetUpAreRangeDraws) {
  // Range 0..0xffffff (bits 4 and up): the three draws from cell 1 do not
  // collide, so the table holds them in draw order.
  uint32_t t[3] = {0xffffff};
  uint32_t count = 0;
  int32_t s = 1;
  const uint32_t redraws = wq_rndxor(&s, 3, t, &count);
  EXPECT_EQ(redraws, 0u);
  EXPECT_EQ(t[0], (4u >> 4) % 0x1000000u);
  EXPECT_EQ(t[1], (0x80000013u >> 4) % 0x1000000u);
  EXPECT_EQ(t[2], (0x8000005eu >> 4) % 0x1000000u);
}

// Filling 40 places from 41 values makes the last places hard to fill; even draws would need about
// 95 redraws on average. One value fewer in the range would select the in-order fill and no redraw
// would occur.
TEST_F(Lottery, ManyCollisionsAreReportedInTheDmaLog) {
  dump(true);
  const uint32_t r = 40, n = 40;
  std::vector<uint32_t> t(n);
  t[0] = r;
  uint32_t count = 0;
  int32_t s = 3;
  const uint32_t redraws = wq_rndxor(&s, n, t.data(), &count);
  ASSERT_GT(redraws, 43u);
  const std::string log = dma_log();
  // Searching backwards from position 0 can only match at the start, so this also proves that
  // nothing was logged before the line.
  EXPECT_EQ(log.rfind("_PRINT_ 排他的ランダム超過 再抽選率[41(0x28):40(0x27)]=20/40回 走査回数=", 0), 0u) << log;
  EXPECT_NE(log.find(" 再登録数=" + std::to_string(redraws) + " wq_rndxor:dma_descriptor("), std::string::npos);
  EXPECT_EQ(log.back(), '\n');
}

// The dump switch is on, so the empty log shows that the routine had nothing to report, not that
// output was turned off.
TEST_F(Lottery, FewCollisionsWriteNothing) {
  dump(true);
  uint32_t t[8] = {7};
  uint32_t count = 0;
  int32_t s = 1;
  wq_rndxor(&s, 8, t, &count);
  EXPECT_EQ(dma_log(), "");
}

// The values 0 to 3 cannot fill five places without a repeat, and redrawing would never end. The
// size is therefore checked before the first step, which leaves s at 1.
TEST_F(Lottery, ImpossibleSetUpIsFatal) {
  dump(true);
  uint32_t t[5] = {3};
  uint32_t count = 0;
  int32_t s = 1;
  expect_fatal([&] { wq_rndxor(&s, 5, t, &count); });
  const std::string line = "@@@ ERROR mode : mode-1(4) > range(3) wq_rndxor:dma_descriptor(";
  EXPECT_NE(dma_log().find(line), std::string::npos);
  EXPECT_NE(run_log().find(line), std::string::npos);
  EXPECT_EQ(s, 1);
}

// The run log must receive the fatal line in any case; the switch governs only the copy in the DMA
// log.
TEST_F(Lottery, FatalLineReachesTheRunLogWithoutTheDumpSwitch) {
  dump(false);
  uint32_t t[1] = {0};
  uint32_t count = 0;
  int32_t s = 1;
  expect_fatal([&] { wq_rndxor(&s, 0, t, &count); });
  EXPECT_NE(run_log().find("@@@ ERROR Number of lotteries"), std::string::npos);
  EXPECT_EQ(dma_log(), "");
}

}  // namespace
