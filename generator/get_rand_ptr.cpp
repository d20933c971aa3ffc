// Random-number cells and seeds.
#include <immintrin.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "wq_driver.h"
#include "wq_parm.h"
#include "wq_print.h"
#include "wq_rand.h"

// Keeps the random streams of a run. wq_rand_seed steps the main seed and derives a cell per core
// and one for the master, which callers reach through the pointer functions and step themselves.
// wq_rand_fill writes long stretches of the same stream in parallel lanes. getrand is a separate
// stream that starts from the clock and uses none of these cells.
uint32_t exc_new_seed;
uint32_t exc_cur_seed;
uint32_t exc_new_cp_seed[32];
uint32_t exc_new_mst_seed;

namespace {
int fg;          // getrand has run once
uint32_t seed;   // the last value getrand returned
}  // namespace

// With hal_md 1 the cores and the master share the one cell exc_new_seed, so a step by one of them
// moves the others too.
uint32_t* get_rand_cp_ptr(unsigned core) {
  if (Parameter.hal_md == 1) return &exc_new_seed;
  return &exc_new_cp_seed[core];
}

uint32_t* get_rand_mst_ptr() {
  if (Parameter.hal_md == 1) return &exc_new_seed;
  return &exc_new_mst_seed;
}

// The cells start 1000 apart from base, which is the new main seed plus 1. For a seed of 1 the new
// seed is 4 and base is 5, so core 1 starts at 1005 and the master at 32005.
void wq_rand_seed() {
  uint32_t s = exc_new_seed;
  exc_cur_seed = s;
  uint32_t a = s * 0x80000005u;
  exc_new_seed = a + 0x7fffffffu;
  uint32_t base = a + 0x80000000u;
  for (uint32_t i = 0; i < 18; ++i) exc_new_cp_seed[i] = base + 1000u * i;
  exc_new_mst_seed = base + 32000u;
  // Core 0 trades cells with the master core of the first node; a master of 0 needs no trade.
  if (Parameter.sm_ins == 1 && nd_first >= 0 && nd_first < 8) {
    int m = Ap_info[nd_first].master;
    if (m > 0 && m < 32) {
      uint32_t t = exc_new_cp_seed[0];
      exc_new_cp_seed[0] = exc_new_cp_seed[m];
      exc_new_cp_seed[m] = t;
    }
  }
}

uint32_t rand_2nd(int x) { return wq_rand_step(static_cast<uint32_t>(x)); }

void rand1B(char* out) {
  struct timeval tv;
  std::memset(&tv, 0, sizeof(tv));
  if (gettimeofday(&tv, nullptr) != 0) {
    printb("@@@ failed to gettimeofday %s:%s(%d) @@@\n", "rand1B", __FILE__, __LINE__);
    std::memset(&tv, 0, sizeof(tv));
  }
  *out = static_cast<char>(tv.tv_usec & 0xff);
}

// The first call returns the clock-built seed unstepped, and later calls step it. wq_rand_reset
// clears fg, so the next call builds a new one.
uint32_t getrand() {
  if (fg != 0) {
    seed = rand_2nd(static_cast<int>(seed));
    return seed;
  }
  fg = 1;
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  int order[4] = {-1, -1, -1, -1};
  for (int k = 0; k < 4; ++k) {
    int p;
    do {
      // Redrawing until the place is free makes order a permutation, so each byte of the seed is
      // filled exactly once.
      p = std::rand() & 3;
    } while (order[p] != -1);
    order[p] = k;
  }
  unsigned char bytes[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    // A wait of random length, capped at 0x800000 turns, that spreads the clock readings apart.
    for (int n = 0; n < 0x800000; ++n) {
      if ((std::rand() & 0xffff) == 0) break;
    }
    char b;
    rand1B(&b);
    bytes[order[i]] = static_cast<unsigned char>(b);
  }
  seed = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  return seed;
}

// 0x1234 gives 1234. Digits are not checked: 0x000f gives 15.
int bcd2dec(unsigned short v) {
  return 1000 * ((v >> 12) & 0xf) + 100 * ((v >> 8) & 0xf) + 10 * ((v >> 4) & 0xf) + (v & 0xf);
}

void wq_rand_reset() {
  exc_new_seed = 0;
  exc_cur_seed = 0;
  std::memset(exc_new_cp_seed, 0, sizeof(exc_new_cp_seed));
  exc_new_mst_seed = 0;
  fg = 0;
  seed = 0;
}

namespace {

constexpr uint32_t RAND_A = 0x80000005u, RAND_C = 0x7fffffffu;

// The map x -> a x + c of k steps.
struct Steps {
  uint32_t a, c;
};
// Composes k steps into one, modulo 2^32: two steps give a = 0x19 and c = 0x7ffffffa. The lanes
// match single stepping only while RAND_A and RAND_C agree with wq_rand_step.
constexpr Steps steps_of(int k) {
  Steps s{1, 0};
  for (int i = 0; i < k; ++i) s = {s.a * RAND_A, s.c * RAND_A + RAND_C};
  return s;
}

// Words 0..n of a 32-byte aligned `out` in 32 lanes of four vectors, lane j
// holding draw j, each advanced by 32 steps at a time; returns the words
// written, with x set to the last.
__attribute__((target("avx2"))) uint64_t fill_wide(uint32_t* out, uint64_t n, uint32_t& x) {
  alignas(32) uint32_t first[32];
  for (int j = 0; j < 32; ++j) first[j] = x = wq_rand_step(x);
  constexpr Steps S = steps_of(32);
  const __m256i a = _mm256_set1_epi32(static_cast<int>(S.a)), c = _mm256_set1_epi32(static_cast<int>(S.c));
  __m256i v0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(first));
  __m256i v1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(first + 8));
  __m256i v2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(first + 16));
  __m256i v3 = _mm256_load_si256(reinterpret_cast<const __m256i*>(first + 24));
  __m256i last = v3;
  uint64_t i = 0;
  for (; i + 32 <= n; i += 32) {
    // v3 is already advanced past the output when the loop ends, so the last block written is kept
    // apart to supply x. This needs n of at least 32.
    last = v3;
    __m256i* o = reinterpret_cast<__m256i*>(out + i);
    _mm256_storeu_si256(o, v0);
    _mm256_storeu_si256(o + 1, v1);
    _mm256_storeu_si256(o + 2, v2);
    _mm256_storeu_si256(o + 3, v3);
    v0 = _mm256_add_epi32(_mm256_mullo_epi32(v0, a), c);
    v1 = _mm256_add_epi32(_mm256_mullo_epi32(v1, a), c);
    v2 = _mm256_add_epi32(_mm256_mullo_epi32(v2, a), c);
    v3 = _mm256_add_epi32(_mm256_mullo_epi32(v3, a), c);
  }
  x = static_cast<uint32_t>(_mm256_extract_epi32(last, 7));
  return i;
}

const bool wide_fill = __builtin_cpu_supports("avx2");

}  // namespace

// The same words as stepping one by one, without one long chain of dependent
// multiplications: lanes each advanced by many steps at a time.
uint32_t wq_rand_fill(uint32_t* out, uint64_t n, uint32_t x) {
  uint64_t i = 0;
  // Words up to the next 32-byte boundary: an address 8 past one needs (32 - 8) / 4 = 6.
  const uint64_t head = ((32 - (reinterpret_cast<uintptr_t>(out) & 31)) & 31) / 4;
  if (n >= 64 + head && wide_fill && (reinterpret_cast<uintptr_t>(out) & 3) == 0) {
    for (; i < head; ++i) out[i] = x = wq_rand_step(x);
    i += fill_wide(out + i, n - i, x);
  } else if (n >= 16) {
    constexpr Steps S = steps_of(8);
    uint32_t lane[8];
    for (int j = 0; j < 8; ++j) lane[j] = x = wq_rand_step(x);
    for (; i + 8 <= n; i += 8)
      for (int j = 0; j < 8; ++j) {
        out[i + j] = lane[j];
        lane[j] = lane[j] * S.a + S.c;
      }
    // The lane set-up left x at the eighth draw; the tail must go on from the last word stored.
    // With n = 20 that is out[15].
    x = out[i - 1];
  }
  for (; i < n; ++i) out[i] = x = wq_rand_step(x);
  return x;
}
