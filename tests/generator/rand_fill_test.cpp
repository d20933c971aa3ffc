// The lane-wise fill of random words gives the words and the last value that
// drawing one at a time gives, at every length around the lane boundaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "wq_rand.h"

namespace {

TEST(RandFill, SameWordsAndLastValueAsSingleSteps) {
  const uint32_t seeds[] = {0u, 1u, 0x7fffffffu, 0x80000005u, 0xffffffffu, 0x12345678u};
  const uint64_t lengths[] = {0, 1, 2, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 63, 64, 65, 95, 96, 97, 512, 1000, 0x18000};
  for (uint32_t seed : seeds)
    for (uint64_t n : lengths)
      for (uint64_t at = 0; at < 8; ++at) {  // every start within a 32-byte line
        alignas(32) static uint32_t got[0x18000 + 16];
        std::vector<uint32_t> want(n + 2, 0xdeadbeefu);
        std::fill(got, got + at + n + 2, 0xdeadbeefu);
        uint32_t x = seed;
        for (uint64_t i = 0; i < n; ++i) want[i + 1] = x = wq_rand_step(x);
        const uint32_t last = wq_rand_fill(got + at + 1, n, seed);
        EXPECT_EQ(last, x) << "seed " << seed << " n " << n << " at " << at;
        // Nothing written before or after the n words.
        EXPECT_TRUE(std::equal(want.begin(), want.end(), got + at)) << "seed " << seed << " n " << n << " at " << at;
      }
}

}  // namespace
