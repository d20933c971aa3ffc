// The page spaces of a case: the spaces of the test space and its upper
// twins, each core's randomly placed far spaces, page modes and directory
// counts.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "layout_common.h"
#include "layout_fatal.h"
#include "wq_case_layout.h"
#include "wq_driver.h"
#include "wq_parm.h"
#include "wq_setenv.h"

// Chooses the page spaces of a case, numbered in steps of 512 MiB (address bits from 29 up).
// test_space_set enters the spaces of the test space and their upper twins in a used list per
// core, then draws the far vector, huge and scalar load spaces around them with ps_no_make, and
// finally derives the DMA spaces and directory counts. It reads test_area_tp, total_test_sz and
// dma_d_area, so the test areas must be laid first. Each drawn run has to be appended before the
// next draw, or the two could overlap.
PS_INFO ps_info;
int g_ps_add = 0x800;
uint32_t SmIns_ps_num;
char VldPag_md[32];
char VstPag_md[32];
char Reg32k_md2[32];
char RegHug_md2[32];

namespace {

// Enough for the largest case: 128 test spaces, 128 twins, 128 each for vector load and store in
// huge mode, 32 for the huge space and 2 for scalar loads make 546.
constexpr uint32_t kListMax = 640;

struct UsedList {
  uint32_t n[kListMax];
  uint32_t count;
};
UsedList used[18];

bool yes(uint8_t v) { return v == pv::YES; }
bool rcm_yes() { return yes(Parameter.rcm_md); }
bool sm_ins() { return yes(Parameter.sm_ins); }
bool under_test(int c) { return nd_first >= 0 && nd_first < 8 && Test_ap_info[nd_first].flags[c] == 0xff; }
bool served(int c) { return rcm_yes() || under_test(c); }

void append(int c, uint32_t ps) {
  UsedList& l = used[c];
  if (l.count >= kListMax)
    layout_fatal("@@@ ERROR page spaces: more than %u spaces for core %d %s:%s(%d) @@@\n", kListMax, c,
                 "test_space_set", "test_space_set", __LINE__);
  l.n[l.count++] = ps;
}
void append_run(int c, uint32_t s, uint32_t len) {
  for (uint32_t i = 0; i < len; ++i) append(c, s + i);
}
void append_all_served(uint32_t ps) {
  for (int c = 0; c < 18; ++c)
    if (served(c)) append(c, ps);
}

// Runs `f` for every served slot; in sm_ins mode only for the first one,
// whose results `copy` then hands to every slot under test.
template <typename F, typename C>
void per_served(F f, C copy) {
  // The copy hands over results only; the used lists of the other slots do not receive the spaces
  // drawn for the first one.
  for (int c = 0; c < 18; ++c) {
    if (!served(c)) continue;
    f(c);
    if (sm_ins()) {
      for (int t = 0; t < 18; ++t)
        if (t != c && under_test(t)) copy(c, t);
      return;
    }
  }
}

void vector_spaces(char* pag, uint32_t (*ps)[4]) {
  const char mode = yes(Parameter.hug_md) ? 'H' : 'L';
  // The modes are set in a pass of their own because the second pass reads pag[c] to size its
  // draw.
  per_served([&](int c) { if (layout_vector_groups(c) || rcm_yes()) pag[c] = mode; },
             [&](int from, int to) { pag[to] = pag[from]; });
  per_served(
      [&](int c) {
        if (!layout_vector_groups(c) && !rcm_yes()) {
          std::memset(ps[c], 0, sizeof(ps[c]));
          return;
        }
        const uint32_t s = ps_no_make(used[c].n, used[c].count, pag[c], 4, c);
        if (pag[c] == 'L') {
          for (uint32_t k = 0; k < 4; ++k) ps[c][k] = s + k;
          append_run(c, s, 4);
        } else {
          // A huge space covers 32 small numbers and is stored as its number divided by 32, while
          // the used list keeps small numbers. s = 0x1240 gives 0x92 to 0x95 and blocks 0x1240 to
          // 0x12bf.
          for (uint32_t k = 0; k < 4; ++k) ps[c][k] = s / 32 + k;
          append_run(c, s, 128);
        }
      },
      [&](int from, int to) { std::memcpy(ps[to], ps[from], sizeof(ps[from])); });
}

}  // namespace

// Returns the first small number of a free run without recording it; that is left to the caller.
// Only the starting value comes from the core's generator, and redraws continue on a local copy.
// The loop ends only if a free run exists.
uint32_t ps_no_make(uint32_t* list, uint32_t count, char mode, uint32_t n, int core) {
  const uint32_t len = mode == 'L' ? n : n * 32;
  uint32_t x = layout_step(core);
  for (;;) {
    x = wq_rand_step(x);
    const uint32_t s = mode == 'H' ? (x & 0xffe0u) : (x & 0xffffu);
    // The run must end at or below 0xfffe. In mode H with n = 4 the length is 128, so 0xff80 is
    // refused and 0xff60 is the highest start accepted.
    bool free = s + len <= 0xffff;
    for (uint32_t i = 0; i < count && free; ++i) free = !(list[i] >= s && list[i] < s + len);
    if (free) return s;
  }
}

void test_space_set() {
  for (UsedList& l : used) l.count = 0;
  PS_INFO& p = ps_info;

  // 1-3: the test space and its upper twins.
  const uint64_t top = d8(test_area_tp);
  const uint32_t first = static_cast<uint32_t>(top >> 29) & 0x7ffff;
  // Uses the address just behind the test space: a start of 0x30000000 and a size of 0x20000000
  // give first 1, last 2 and ps_num 2.
  const uint32_t last = static_cast<uint32_t>((top + d8(total_test_sz)) >> 29) & 0x7ffff;
  p.ps_num = last - first + 1;
  if (p.ps_num > 128)
    layout_fatal("@@@ ERROR page spaces: test space of %u spaces %s:%s(%d) @@@\n", p.ps_num, "test_space_set",
                 "test_space_set", __LINE__);
  for (uint32_t i = 0; i < p.ps_num; ++i) {
    p.ps_number[i] = first + i;
    append_all_served(first + i);
  }
  uint32_t upper = p.ps_num;
  if (sm_ins()) {
    // Counts the spaces touched from the start up to 16 KiB behind it. This is normally 1, but 2
    // for a start of 0x1fffc000, where the sum reaches the next space.
    SmIns_ps_num = static_cast<uint32_t>(((top + 0x4000) >> 29) & 0x7ffff) - first + 1;
    upper = SmIns_ps_num;
  }
  g_ps_add = 0x800;
  for (uint32_t i = 0; i < upper && i < 128; ++i) {
    // 0x800 spaces of 512 MiB put a twin exactly 1 TiB above its test space.
    p.ps_number100[i] = first + 0x800 + i;
    append_all_served(first + 0x800 + i);
  }

  // 4.
  for (int c = 0; c < 18; ++c) {
    p.ps_small[c] = 0;
    Reg32k_md2[c] = 'N';
  }

  // 5-7: far vector load and store spaces.
  vector_spaces(VldPag_md, p.vld_ps);
  // Drawn after the load spaces, which are in the used lists by now and are therefore avoided.
  vector_spaces(VstPag_md, p.vst_ps);

  // 8: huge spaces and the huge-page register's data kind.
  if (yes(Parameter.hug_md)) {
    // The raw lookup tells an unset variable from one set to 0, which is itself a valid choice.
    const char* forced_text = std::getenv("WQ_force_RegHug_md2_rand0_5");
    uint64_t forced = 0;
    if (forced_text != nullptr) {
      forced = dma_wq_setenv("WQ_force_RegHug_md2_rand0_5", 0);
      // Any other value would be redrawn for ever.
      if (forced > 5)
        layout_fatal("@@@ ERROR WQ_force_RegHug_md2_rand0_5=%s is not 0-5 %s:%s(%d) @@@\n",
                     std::getenv("WQ_force_RegHug_md2_rand0_5"), "test_space_set", "test_space_set", __LINE__);
    }
    per_served(
        [&](int c) {
          const uint32_t s = ps_no_make(used[c].n, used[c].count, 'H', 1, c);
          p.ps_huge[c] = s / 32;
          append_run(c, s, 32);
          for (;;) {
            uint32_t r;
            if (forced_text != nullptr) {
              r = static_cast<uint32_t>(forced);
              if (c == 0) {
                std::printf("_force_ WQ_force_RegHug_md2_rand0_5(data2)=0x%08x %s:%s(%d)\n", r * 0x10000u,
                            "test_space_set", "test_space_set.cpp", __LINE__);
                std::fflush(stdout);
              }
            } else {
              r = layout_step(c) % 6;
            }
            const char k = (r == 0 || r == 2) ? 'I' : (r == 1 || r == 3) ? 'L' : 'N';
            RegHug_md2[c] = k;
            if (k == 'N' || k != Reg32k_md2[c]) break;
          }
        },
        [&](int from, int to) {
          p.ps_huge[to] = p.ps_huge[from];
          RegHug_md2[to] = RegHug_md2[from];
        });
  }

  // 9: far scalar load spaces.
  if (Parameter.dld_md == pv::SPCL) {
    per_served(
        [&](int c) {
          if (!layout_ldsts(c) && !rcm_yes()) {
            p.dld_ps[c][0] = p.dld_ps[c][1] = 0;
            return;
          }
          const uint32_t s1 = ps_no_make(used[c].n, used[c].count, 'L', 1, c);
          // Recorded at once, so that the second draw cannot return the same space.
          append(c, s1);
          const uint32_t s2 = ps_no_make(used[c].n, used[c].count, 'L', 1, c);
          append(c, s2);
          p.dld_ps[c][0] = s1;
          p.dld_ps[c][1] = s2;
        },
        [&](int from, int to) {
          p.dld_ps[to][0] = p.dld_ps[from][0];
          p.dld_ps[to][1] = p.dld_ps[from][1];
        });
  }

  // 10: the DMA area.
  const uint64_t d = d8(dma_d_area.adrs);
  const uint32_t dfirst = static_cast<uint32_t>(d >> 29) & 0x7ffff;
  // The DMA area is 1 GiB long and the address behind it is counted too, so the result is 3
  // spaces: 0x20000000 gives 1 to 3.
  const uint32_t dlast = static_cast<uint32_t>((d + 0x40000000ull) >> 29) & 0x7ffff;
  p.dma_ps_num = dlast - dfirst + 1;
  for (uint32_t i = 0; i < p.dma_ps_num && i < 128; ++i) {
    p.dma_ps_number[i] = dfirst + i;
    p.dma_ps_number100[i] = dfirst + 0x800 + i;
  }

  // 11: directory counts.
  const uint32_t A = p.ps_num + (sm_ins() ? SmIns_ps_num : p.ps_num) + (p.ps_number[0] != 0 ? 1u : 0u);
  const uint32_t H = yes(Parameter.hug_md) ? 1u : 0u;
  if (!rcm_yes()) {
    for (int c = 0; c < 18; ++c) {
      if (!under_test(c)) continue;
      uint32_t v = A + H;
      if (layout_ldsts(c) && Parameter.dld_md == pv::SPCL) v += 1;
      // Four load and four store spaces. With two test spaces starting at space 1, two twins, a
      // huge space and vector groups the count is 2 + 2 + 1 + 1 + 8 = 14.
      if (layout_vector_groups(c)) v += 8;
      p.ps_dir_num[c] = v;
      if (sm_ins()) {
        for (int t = 0; t < 18; ++t)
          if (under_test(t)) p.ps_dir_num[t] = v;
        break;
      }
    }
  } else if (sm_ins()) {
    // The 9 is the sum of the 8 vector entries and the 1 for scalar loads, added here without
    // asking what the core supports. Slot 0 is the first served slot, as rcm_md serves them all.
    p.ps_dir_num[0] = A + H + 9;
    for (int t = 1; t < 18; ++t)
      if (under_test(t)) p.ps_dir_num[t] = p.ps_dir_num[0];
  } else {
    for (int c = 0; c < 18; ++c) p.ps_dir_num[c] = A + H + 9;
  }
}
