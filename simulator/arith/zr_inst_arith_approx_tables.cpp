// The reciprocal and reciprocal square root approximation tables.
//
// The card's tables are reproduced exactly at the rows known from the card;
// every other entry is the 20-bit value nearest to the function at its
// interval's midpoint, except that a run of 32 entries holding a known row
// carries that row's difference from the nearest value (the card's error is
// constant over such runs).  Built before main with integer arithmetic only.
#include <cstddef>
#include <cstdint>

#include "zr_arith_conv.h"

namespace {

constexpr size_t N = ZR_APPROX_TABLE_SIZE;
constexpr int KNOWN = 6;
constexpr size_t KNOWN_INDEX[KNOWN] = {0, 1, size_t{1} << 16, (size_t{1} << 17) - 1, size_t{1} << 17, N - 1};

uint64_t g_rcp[N];
uint64_t g_rsqrt_0[N];
uint64_t g_rsqrt_1[N];

// Entry i stands for [1 + i/2^18, 1 + (i+1)/2^18); its midpoint is d / 2^19 with d odd.
inline uint64_t midpoint_d(size_t i) { return (uint64_t{1} << 19) + 2 * i + 1; }

// Nearest integer to 2^20 / (d / 2^19) = 2^39 / d (never a tie: d is odd).
void nearest_rcp(uint64_t* t) {
  for (size_t i = 0; i < N; ++i) {
    const uint64_t d = midpoint_d(i);
    t[i] = ((uint64_t{1} << 40) + d) / (2 * d);
  }
}

// Nearest integer to sqrt(2^p / d): the largest n with (2n - 1)^2 d <= 2^(p+2).
// The function falls with i, so each search starts from the previous entry.
void nearest_rsqrt(uint64_t* t, unsigned p) {
  uint64_t n = uint64_t{1} << 20;
  const uint64_t limit = uint64_t{1} << (p + 2);
  for (size_t i = 0; i < N; ++i) {
    const uint64_t d = midpoint_d(i);
    while ((2 * n - 1) * (2 * n - 1) * d > limit) --n;
    t[i] = n;
  }
}

// Shift every run of 32 entries that holds known rows by the known difference:
// an entry takes the difference of the last known row of its run at or before
// it, or else of the first one after it.
void apply_known(uint64_t* t, const uint64_t (&known)[KNOWN]) {
  int64_t diff[KNOWN];
  for (int k = 0; k < KNOWN; ++k) diff[k] = static_cast<int64_t>(known[k]) - static_cast<int64_t>(t[KNOWN_INDEX[k]]);
  for (int k = 0; k < KNOWN; ++k) {
    const size_t run = KNOWN_INDEX[k] >> 5;
    if (k > 0 && (KNOWN_INDEX[k - 1] >> 5) == run) continue;  // run already done
    for (size_t j = run << 5; j < (run + 1) << 5; ++j) {
      int64_t dj = 0;
      bool found = false;
      for (int l = 0; l < KNOWN; ++l)
        if ((KNOWN_INDEX[l] >> 5) == run && KNOWN_INDEX[l] <= j) {
          dj = diff[l];
          found = true;
        }
      for (int l = 0; l < KNOWN && !found; ++l)
        if ((KNOWN_INDEX[l] >> 5) == run) {
          dj = diff[l];
          found = true;
        }
      t[j] = static_cast<uint64_t>(static_cast<int64_t>(t[j]) + dj);
    }
  }
}

struct Build {
  Build() {
    static const uint64_t rcp_known[KNOWN] = {0xffff8, 0xffff4, 0xcccc8, 0xaaab1, 0xaaaa8, 0x80001};
    static const uint64_t rsqrt_0_known[KNOWN] = {0xffff8, 0xffff6, 0xe4f90, 0xd1059, 0xd1058, 0xb5050};
    static const uint64_t rsqrt_1_known[KNOWN] = {0xb5050, 0xb504e, 0xa1e88, 0x93cc8, 0x93cd0, 0x80000};
    nearest_rcp(g_rcp);
    nearest_rsqrt(g_rsqrt_0, 59);  // 2^20 / sqrt(d / 2^19)
    nearest_rsqrt(g_rsqrt_1, 58);  // 2^20 / sqrt(2 d / 2^19)
    apply_known(g_rcp, rcp_known);
    apply_known(g_rsqrt_0, rsqrt_0_known);
    apply_known(g_rsqrt_1, rsqrt_1_known);
  }
};
__attribute__((init_priority(200))) const Build g_build;

}  // namespace

const uint64_t* const rcp_table = g_rcp;
const uint64_t* const rsqrt_0_table = g_rsqrt_0;
const uint64_t* const rsqrt_1_table = g_rsqrt_1;
