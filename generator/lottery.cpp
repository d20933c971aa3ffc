// The lottery routines of the DMA test.  Every draw is one step of the
// caller's cell, so a case's values follow from its seed and the call order.
#include "wq_lottery.h"

#include "layout_fatal.h"
#include "wq_setenv.h"

namespace {

// Supplies bounded draws, masked draws and draws without repeats, all from one linear congruential
// step modulo 2^32 that updates the caller's seed in place. setrng reduces a step to a range, and
// wq_rndxor builds on setrng to fill a table with distinct values or to take values out of it. The
// number of steps used depends on the arguments and on collisions, so changing a call shifts all
// later draws from that seed.
uint32_t step(int32_t* seed) {
  const uint32_t x = static_cast<uint32_t>(*seed) * 0x80000005u + 0x7fffffffu;
  *seed = static_cast<int32_t>(x);
  return x;
}

}  // namespace

uint32_t setrng(int32_t* seed, uint32_t min, uint32_t max, uint32_t mode) {
  if (min == 0 && max == 0xffffffffu) return step(seed);
  const uint32_t range = max - min;
  // Reached when min is one above max, such as 1 and 0; the divisor range + 1 would then be zero.
  if (range == 0xffffffffu)
    layout_fatal("@@@ ERROR Arithmetic exception (max-min+1) = 0 %s:%s(%d) @@@\n", "setrng", "dma_descriptor",
                 __LINE__);
  uint32_t v = step(seed);
  // Mode 1 uses the high bits, as the low bits of such a generator repeat quickly. For 10 to 19, a
  // step of 0x12345678 shifts to 582, and 582 % 10 + 10 gives 12.
  if (mode == 1) {
    if (max <= 0x1fffu)
      v >>= 19;
    else if (max <= 0x7fffffu)
      v >>= 9;
    else if (max < 0x10000000u)
      v >>= 4;
  }
  return min + v % (range + 1u);
}

uint32_t setbit(int32_t* seed, uint32_t base, uint32_t mask) { return (step(seed) & mask) | (base & ~mask); }

uint32_t wq_rndxor(int32_t* seed, uint32_t mode, uint32_t* table, uint32_t* count) {
  if (mode == 0) {
    if (*count == 0)
      layout_fatal_dma("@@@ ERROR Number of lotteries : lotSN = 0  %s:%s(%d) @@@\n", "wq_rndxor", "dma_descriptor",
                       __LINE__);
    const uint32_t i = setrng(seed, 0, *count - 1u, 1);
    const uint32_t result = table[i];
    // Closing the gap keeps the remaining values in order and prevents a second draw of this
    // entry.
    for (uint32_t k = i + 1; k < *count; ++k) table[k - 1] = table[k];
    --*count;
    return result;
  }

  const uint32_t n = mode;
  // The upper bound arrives in table[0] and must be read before the fill overwrites it.
  const uint32_t r = table[0];
  if (n - 1u > r)
    layout_fatal_dma("@@@ ERROR mode : mode-1(%d) > range(%d) %s:%s(%d) @@@\n", static_cast<int>(n - 1u),
                     static_cast<int>(r), "wq_rndxor", "dma_descriptor", __LINE__);
  // With n equal to r + 1 every value is needed, so the table is simply 0 to r, without a draw.
  if (n <= r) {
    for (uint32_t i = 0; i < n; ++i) table[i] = setrng(seed, 0, r, 1);
  } else {
    for (uint32_t i = 0; i < n; ++i) table[i] = i;
  }
  *count = n;

  int passes = 0;
  int redraws = 0;
  for (bool again = true; again;) {
    again = false;
    ++passes;
    for (uint32_t i = 0; i < *count; ++i)
      for (uint32_t j = 0; j < *count; ++j)
        if (j != i && table[i] == table[j]) {
          table[j] = setrng(seed, 0, r, 1);
          ++redraws;
          again = true;
        }
  }
  if (passes > 5 || redraws > 43) {
    const uint32_t c = *count;
    logdma("_PRINT_ 排他的ランダム超過");
    logdma(" 再抽選率[%lld(0x%X):%d(0x%X)]", static_cast<long long>(r) + 1, r, static_cast<int>(c), c - 1u);
    logdma("=%.0Lf/%d回", static_cast<long double>(c) * c / (static_cast<long double>(r) + 1) * 0.5L,
           static_cast<int>(c));
    logdma(" 走査回数=%d 再登録数=%d", passes, redraws);
    logdma(" %s:%s(%d)\n", "wq_rndxor", "dma_descriptor", __LINE__);
  }
  return static_cast<uint32_t>(redraws);
}
