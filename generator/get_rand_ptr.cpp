// Random-number cells and seeds.
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "wq_driver.h"
#include "wq_parm.h"
#include "wq_print.h"
#include "wq_rand.h"

uint32_t exc_new_seed;
uint32_t exc_cur_seed;
uint32_t exc_new_cp_seed[32];
uint32_t exc_new_mst_seed;

namespace {
int fg;          // getrand has run once
uint32_t seed;   // the last value getrand returned
}  // namespace

uint32_t* get_rand_cp_ptr(unsigned core) {
  if (Parameter.hal_md == 1) return &exc_new_seed;
  return &exc_new_cp_seed[core];
}

uint32_t* get_rand_mst_ptr() {
  if (Parameter.hal_md == 1) return &exc_new_seed;
  return &exc_new_mst_seed;
}

void wq_rand_seed() {
  uint32_t s = exc_new_seed;
  exc_cur_seed = s;
  uint32_t a = s * 0x80000005u;
  exc_new_seed = a + 0x7fffffffu;
  uint32_t base = a + 0x80000000u;
  for (uint32_t i = 0; i < 18; ++i) exc_new_cp_seed[i] = base + 1000u * i;
  exc_new_mst_seed = base + 32000u;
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
      p = std::rand() & 3;
    } while (order[p] != -1);
    order[p] = k;
  }
  unsigned char bytes[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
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
