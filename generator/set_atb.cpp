// Translation directories and page tables of each tested core, and the
// DMAATB image of the DMA area.
#include <cstring>

#include "layout_common.h"
#include "layout_fatal.h"
#include "wq_case_layout.h"
#include "wq_driver.h"
#include "wq_layout.h"
#include "wq_parm.h"

// Lays out address translation in two passes, for each core and for the DMAATB. The directory pass
// draws a free slot for each space, writes the directory entry there and records the slot in
// atb_dir_info. The table pass then fills the 256-entry page table at each recorded slot, so
// Set_ATB_dir must run before Set_ATB, and Set_DMAATB_dir before Set_DMAATB. Both passes read the
// space numbers from ps_info and must see the same values and modes.
ATB_DIR_INFO atb_dir_info;
const uint64_t ptw_page_at_mask[4] = {0, 1, 4, 5};
// Set_Cache_Bypass indexes this with one drawn bit, so an entry is either left alone or gains bit
// 1.
const uint64_t ptw_cache_bypass_mask[2] = {0, 2};
DMAATB_IMAGE dmaatb_image;

namespace {

bool yes(uint8_t v) { return v == pv::YES; }

// The slots of one core (or of the DMAATB) taken so far.
struct SlotList {
  // Sized for the larger of the two directories, 64 slots; a core's list uses the first 32.
  uint32_t s[64];
  uint32_t count;
  // Also names the generator cell to draw from; -1 stands for the DMAATB.
  int c;
  uint32_t n;
  uint32_t take() {
    // Every slot taken: the draw below could never end.
    if (count >= n)
      layout_fatal("@@@ ERROR translation directories: core %d needs more than %u directory slots %s:%s(%d) @@@\n", c,
                   n, "atb_dir_make", "set_atb", __LINE__);
    const uint32_t r = atb_dir_make(s, count, c, n);
    s[count++] = r;
    return r;
  }
};

// The number is widened before the shift so that its high bits survive. large_dir(2) is 0x40000003
// and huge_dir(1) is 0x400000005.
uint64_t large_dir(uint32_t ps) { return (static_cast<uint64_t>(ps) << 29) | 3; }
uint64_t huge_dir(uint32_t hs) { return (static_cast<uint64_t>(hs) << 34) | 5; }

// Shared walk of Make_PSPT and MAKE_PSPT_DMA.
void pspt(uint64_t* table, uint32_t ps, char mode, uint64_t flags) {
  const bool large = mode == 'L';
  // 256 steps of this size cover 2^29 bytes for 'L' and 2^34 otherwise, which matches the shift
  // applied to ps, so one table spans exactly one space number.
  const uint64_t size = large ? 0x200000ull : 0x4000000ull;
  const uint64_t addr =
      large ? (static_cast<uint64_t>(ps) << 29) & 0xffffe0000000ull : (static_cast<uint64_t>(ps) << 34) & 0xfffc00000000ull;
  // The flags lie below the page size, so adding size in the loop carries them unchanged into each
  // entry.
  uint64_t e = addr | flags;
  for (int i = 0; i < 256; ++i) {
    table[i] = e;
    e += size;
  }
}

}  // namespace

// Works on a copy of the cell and does not write it back. Calls made from the same cell value
// therefore walk the same sequence, and the list of taken slots is what makes their results
// differ. The list must leave at least one slot free.
uint32_t atb_dir_make(const uint32_t* list, uint32_t count, int c, uint32_t n) {
  uint32_t x = *layout_cell(c);
  for (;;) {
    x = wq_rand_step(x);
    const uint32_t r = x % n;
    bool free = true;
    for (uint32_t i = 0; i < count && free; ++i) free = list[i] != r;
    if (free) return r;
  }
}

void Set_ATB_dir(int c) {
  uint64_t* ptno = InitialApRegDataArea[c].ptno;
  // Each slot starts with a default entry, slot 9 with 0x20000000 for instance, and the slots
  // drawn below overwrite theirs.
  for (int i = 0; i < 32; ++i) ptno[i] = static_cast<uint64_t>(i % 8) * 0x20000000ull;
  SlotList l{{}, 0, c, 32};
  const PS_INFO& p = ps_info;
  // Each space takes two of the 32 slots. With every optional group below present (2 + 8 + 1
  // slots), 21 remain, enough for num up to 10; beyond that take() reports the error.
  const uint32_t num = p.ps_num < 128 ? p.ps_num : 128;
  for (uint32_t i = 0; i < num; ++i) {
    const uint32_t s = l.take();
    atb_dir_info.ps_number[c][i] = s;
    ptno[s] = large_dir(p.ps_number[i]);
  }
  for (uint32_t i = 0; i < num; ++i) {
    const uint32_t s = l.take();
    atb_dir_info.ps_number100[c][i] = s;
    ptno[s] = large_dir(p.ps_number100[i]);
  }
  if (Parameter.dld_md == pv::SPCL && layout_ldsts(c)) {
    const uint32_t s1 = l.take();
    ptno[s1] = large_dir(p.dld_ps[c][0]);
    // The second far scalar space keeps its slot reserved only.
    const uint32_t s2 = l.take();
    atb_dir_info.dld_ps[c][0] = s1;
    atb_dir_info.dld_ps[c][1] = s2;
  }
  if (layout_vector_groups(c)) {
    for (int k = 0; k < 4; ++k) {
      const uint32_t s = l.take();
      atb_dir_info.vld_ps[c][k] = s;
      // Any page letter other than 'L' is treated as huge, and Make_Vld_Vst_PSPT makes the same
      // choice; directory entry and table must agree.
      ptno[s] = VldPag_md[c] == 'L' ? large_dir(p.vld_ps[c][k]) : huge_dir(p.vld_ps[c][k]);
    }
    for (int k = 0; k < 4; ++k) {
      const uint32_t s = l.take();
      atb_dir_info.vst_ps[c][k] = s;
      ptno[s] = VstPag_md[c] == 'L' ? large_dir(p.vst_ps[c][k]) : huge_dir(p.vst_ps[c][k]);
    }
  }
  if (yes(Parameter.hug_md) && RegHug_md2[c] != 'N') {
    const uint32_t s = l.take();
    atb_dir_info.ps_huge[c] = s;
    ptno[s] = huge_dir(p.ps_huge[c]);
  }
}

void Set_ATB(int c) {
  AP_INIT_REGS& img = InitialApRegDataArea[c];
  const PS_INFO& p = ps_info;
  const uint32_t num = p.ps_num < 128 ? p.ps_num : 128;
  for (uint32_t i = 0; i < num; ++i) {
    Make_PSPT(c, img.atb[atb_dir_info.ps_number[c][i]], p.ps_number[i], 'L');
    // This table is built from ps_number as well, so addresses in the ps_number100 space reach the
    // same pages as those in the ps_number space.
    Make_PSPT(c, img.atb[atb_dir_info.ps_number100[c][i]], p.ps_number[i], 'L');
  }
  if (yes(Parameter.hug_md) && RegHug_md2[c] != 'N') {
    // Shifting the area address right by 34 gives its huge space number, which Make_PSPT shifts
    // back.
    const DATA8B a = RegHug_md2[c] == 'I' ? fix_d_area[c].adrs : flt_d_area[c].adrs;
    Make_PSPT(c, img.atb[atb_dir_info.ps_huge[c]], static_cast<uint32_t>(d8(a) >> 34), 'H');
  }
  if (Parameter.dld_md == pv::SPCL && layout_ldsts(c)) Make_Dld_PSPT(img.atb[atb_dir_info.dld_ps[c][0]], c);
  if (layout_vector_groups(c)) {
    uint64_t t[256];
    for (int k = 0; k < 4; ++k) {
      // Clearing the table first leaves 0 in any entry the walk does not reach.
      std::memset(t, 0, sizeof(t));
      Make_Vld_Vst_PSPT(c, t, p.vld_ps[c][k], 1, k);
      std::memcpy(img.atb[atb_dir_info.vld_ps[c][k]], t, sizeof(t));
    }
    for (int k = 0; k < 4; ++k) {
      std::memset(t, 0, sizeof(t));
      Make_Vld_Vst_PSPT(c, t, p.vst_ps[c][k], 2, k);
      std::memcpy(img.atb[atb_dir_info.vst_ps[c][k]], t, sizeof(t));
    }
  }
}

void Make_PSPT(int c, uint64_t* table, uint32_t ps, char mode) {
  if (!yes(Parameter.byp_md)) {
    pspt(table, ps, mode, 0xc00);
    return;
  }
  const bool large = mode == 'L';
  const uint64_t size = large ? 0x200000ull : 0x4000000ull;
  uint64_t e = (large ? (static_cast<uint64_t>(ps) << 29) & 0xffffe0000000ull
                      : (static_cast<uint64_t>(ps) << 34) & 0xfffc00000000ull) |
               0xc00;
  for (int i = 0; i < 256; ++i) {
    e = Set_Cache_Bypass(e, c);
    table[i] = e;
    // The low three bits are cleared before the step, so the bypass bit is drawn afresh for each
    // page. The flags at 0xc00 are above the cleared bits and stay.
    e = (e & ~7ull) + size;
  }
}

void Make_Dld_PSPT(uint64_t* table, int c) {
  const int mib = nd_first >= 0 && nd_first < 8 ? Am_info[nd_first].memory : 0;
  // A memory value of 0x80 is given 0x41 directly, where the formula would yield 0x21.
  const uint32_t m = mib == 0x80 ? 0x41u : static_cast<uint32_t>(mib / 4 + 1);
  for (int i = 0; i < 256; ++i) {
    const uint32_t x = layout_step(c);
    // The mode decides which entry kinds can occur: PRM yields 0 to 3, the second case 0 to 7, and
    // the last a signed remainder from -5 to 5. Negative values join 2 and 3 in the final branch.
    int sel;
    if (Parameter.sys_md == pv::PRM)
      sel = static_cast<int>(x & 3);
    else if (Parameter.exc_sm == pv::NO && Parameter.hal_md == pv::NO)
      sel = static_cast<int>(x & 7);
    else
      sel = static_cast<int32_t>(x) % 6;
    if (sel == 0 || sel == 1) {
      const uint32_t x2 = layout_step(c);
      // Only bits 12 to 28 of the shifted value are kept. The OR forces the bits of m that survive
      // this into every such entry: m = 0x41 always sets 0x4000.
      table[i] = (((x2 | m) << 8) & 0x1ffff000u) | 0xc00u;
    } else if (sel == 4 || sel == 5) {
      table[i] = 0xc02;
    } else if (sel == 6 || sel == 7) {
      table[i] = 0xc04;
    } else {
      table[i] = 0xc01;
    }
  }
}

void Make_Vld_Vst_PSPT(int c, uint64_t* table, uint32_t space, int kind, int k) {
  // Loads use the first four 0x800-byte pieces of the area and stores the next four, so store
  // group 1 starts at 0x2800.
  const uint64_t plus = static_cast<uint64_t>(kind == 1 ? k : k + 4) * 0x800u;
  const bool sm = yes(Parameter.sm_ins);
  const uint64_t own = d8(vldvst_d_area[c].adrs) + plus;
  uint64_t b = sm ? d8(abs_vldvst_d_area[c].adrs) + plus : own;
  const char mode = kind == 1 ? VldPag_md[c] : VstPag_md[c];
  uint64_t v;
  uint64_t step;
  if (mode == 'L') {
    v = (static_cast<uint64_t>(space) << 30) | (own & (sm ? 0xfffffull : 0x3fffffull));
    // Virtual addresses advance by one page plus 8 bytes while b advances by 8. Accesses with that
    // stride touch a new page each time, yet land side by side in memory.
    step = 0x200000ull + 8;
  } else {
    v = (static_cast<uint64_t>(space) << 34) | (own & 0x3ffffffull);
    step = 0x4000000ull + 8;
  }
  for (int i = 0; i < 256; ++i) {
    if (mode == 'L')
      table[(v >> 21) & 0xff] = (b & 0xffffffe00000ull) | 0xc00;
    else
      table[(v >> 26) & 0xff] = (b & 0xfffffc000000ull) | 0xc00;
    b += 8;
    v += step;
  }
}

uint64_t Set_Cache_Bypass(uint64_t entry, int c) {
  return entry | ptw_cache_bypass_mask[(layout_step(c) >> 8) & 1];
}

uint64_t Set_Page_Attribute(uint64_t entry, int c) { return entry | ptw_page_at_mask[(layout_step(c) >> 8) & 3]; }

void Set_DMAATB_dir() {
  for (int i = 0; i < 64; ++i) dmaatb_image.dir[i] = static_cast<uint64_t>(i % 8) * 0x20000000ull;
  // Two slots go to each space, so the 64 slots serve at most 32 spaces.
  SlotList l{{}, 0, -1, 64};
  const PS_INFO& p = ps_info;
  const uint32_t num = p.dma_ps_num < 128 ? p.dma_ps_num : 128;
  for (uint32_t i = 0; i < num; ++i) {
    const uint32_t s = l.take();
    dmaatb_image.dir[s] = large_dir(p.dma_ps_number[i]);
    atb_dir_info.dma_ps_number[i] = s;
  }
  for (uint32_t i = 0; i < num; ++i) {
    const uint32_t s = l.take();
    dmaatb_image.dir[s] = large_dir(p.dma_ps_number100[i]);
    atb_dir_info.dma_ps_number100[i] = s;
  }
}

void Set_DMAATB() {
  const PS_INFO& p = ps_info;
  const uint32_t num = p.dma_ps_num < 128 ? p.dma_ps_num : 128;
  for (uint32_t i = 0; i < num; ++i) {
    // Both tables map the same pages and differ in the space field: 3 becomes 0xc00 and 1 becomes
    // 0x400.
    MAKE_PSPT_DMA(dmaatb_image.entry[atb_dir_info.dma_ps_number[i]], p.dma_ps_number[i], 'L', 3);
    MAKE_PSPT_DMA(dmaatb_image.entry[atb_dir_info.dma_ps_number100[i]], p.dma_ps_number[i], 'L', 1);
  }
}

void MAKE_PSPT_DMA(uint64_t* table, uint32_t ps, char mode, uint32_t space) {
  const uint64_t flags = (static_cast<uint64_t>(space) << 10) & 0x3fc00u;
  if (!yes(Parameter.byp_md)) {
    pspt(table, ps, mode, flags);
    return;
  }
  const bool large = mode == 'L';
  const uint64_t size = large ? 0x200000ull : 0x4000000ull;
  uint64_t e = (large ? (static_cast<uint64_t>(ps) << 29) & 0xffffe0000000ull
                      : (static_cast<uint64_t>(ps) << 34) & 0xfffc00000000ull) |
               flags;
  for (int i = 0; i < 256; ++i) {
    // The bypass bit stays once drawn.
    e = Set_Cache_Bypass(e, -1);
    table[i] = e;
    e += size;
  }
}
