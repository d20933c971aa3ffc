// Each core's communication-register page pair and cache mode.
#include <cstdlib>

#include "layout_common.h"
#include "wq_case_layout.h"
#include "wq_driver.h"
#include "wq_parm.h"

// Picks a pair of register pages and a mode for each of 18 cores. Set_TestCR_Area empties the page
// list and then selects core by core, either independently or, with sm_ins on, with values shared
// from the master core.
TEST_CR_INFO Test_cr_info[32];
// Entries 0 to 31 hold first pages, 32 to 63 the matching second pages, and entry 64 the count.
uint32_t Cr_adrs_table[65];

namespace {

bool cache_test() { return std::getenv("WQ_cr_cache_test") != nullptr; }

bool page_taken(uint32_t page) {
  for (uint32_t i = 0; i < Cr_adrs_table[64] && i < 32; ++i)
    if (Cr_adrs_table[i] == page) return true;
  return false;
}

void draw_mode(int core) {
  // The step is taken even when the cache test fixes the mode.
  const uint32_t x = layout_step(core);
  Test_cr_info[core].cr_mode = cache_test() ? 3u : (x >> 8) & 3u;
}

}  // namespace

void Select_CR_Number(int core) {
  uint32_t page;
  if (cache_test()) {
    page = 0x80;
  } else {
    const bool hal = Parameter.hal_md == pv::YES;
    // With hal_md on, the seed is shared and written back after each try; otherwise a copy of the
    // core's cell is stepped.
    uint32_t x = hal ? exc_new_seed : *get_rand_cp_ptr(static_cast<unsigned>(core));
    do {
      do {
        x = wq_rand_step(x);
        // Gives 0x80 to 0x460 in steps of 0x20. Values above 0x3e0 are redrawn, leaving 28 pages
        // for 18 cores.
        page = (x & 0x3e0u) + 0x80u;
      } while (page > 0x3e0u);
      if (hal) exc_new_seed = x;
    } while (page_taken(page));
  }
  const uint32_t n = Cr_adrs_table[64] < 32 ? Cr_adrs_table[64] : 31;
  Cr_adrs_table[n] = page;
  Cr_adrs_table[32 + n] = page + 0x20;
  Cr_adrs_table[64] = n + 1;
  Test_cr_info[core].cr_page = page;
  Test_cr_info[core].cr_page2 = page + 0x20;
}

void Set_TestCR_Area() {
  Cr_adrs_table[64] = 0;
  if (Parameter.sm_ins != pv::YES) {
    for (int i = 0; i < 18; ++i) {
      Select_CR_Number(i);
      draw_mode(i);
    }
    return;
  }
  const int m = nd_first >= 0 && nd_first < 8 ? Ap_info[nd_first].master : 0;
  for (int i = 0; i < 18; ++i) {
    if (Parameter.sys_md == pv::PRM) {
      if (i == m) {
        Select_CR_Number(i);
        draw_mode(i);
      } else {
        Test_cr_info[i] = Test_cr_info[m];
      }
    } else {
      Select_CR_Number(i);
      if (i == m)
        draw_mode(i);
      else
        Test_cr_info[i].cr_mode = Test_cr_info[m].cr_mode;
    }
  }
}
