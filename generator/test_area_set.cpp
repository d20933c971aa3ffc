// The test-space top, the per-core test areas laid from it, the DMA and
// host-memory-access areas behind them, the result addresses and the job
// numbers of a case.
#include <cstdio>
#include <cstring>

#include "layout_common.h"
#include "layout_fatal.h"
#include "wq_case_layout.h"
#include "wq_driver.h"
#include "wq_gen.h"
#include "wq_parm.h"
#include "wq_setenv.h"

// Places the test space of a case in card memory and divides it among the cores. test_area_set has
// get_test_addr draw the start test_area_tp, shuffles eight kinds of area and lays them kind by
// kind for the served slots, so that an entry holds an address and its offset from the start. The
// DMA and host-memory areas go behind the last one, and the result addresses are built from the
// finished offsets. total_test_sz must be set beforehand, because the draw subtracts it from the
// memory size. Make_JID_Data shares only the master random value with the rest.
TEST_AREA_ADRS inst_area[32], bran_area[32], vldvst_d_area[32], fix_d_area[32], flt_d_area[32], rnd_d_area[32],
    lvect_d_area[32], br_ex_d_area[32], vstvsc_d_area[32];
TEST_AREA_ADRS inst_d_area[32];
TEST_AREA_ADRS abs_vldvst_d_area[32];
TEST_AREA_ADRS dma_d_area, hma_d_area;
DATA8B Amabs_instp[32], Amabs_brinp[32], Amabs_aofp[32], Amabs_aonp[32], Swsim_abs[32];
DATA8B Swsim_instp[32], Swsim_brinp[32];
TEST_RESULT_AREA Advf_save_adrs[32], Advn_save_adrs[32], Swsim_save_adrs[32];
DATA8B test_area_tp;
DATA8B total_test_sz;
uint32_t test_area_offset;
uint16_t test_jid_number[32];

namespace {

bool switches_read = false;
uint64_t kxm_adr = 0;
uint64_t parallel_alignment = 0;

bool yes(uint8_t v) { return v == pv::YES; }
bool sm_ins() { return yes(Parameter.sm_ins); }
bool agn_set() { return Parameter.agn_ap != pv::NONE; }

// The slot takes an area set in this case.
bool included(int c) {
  if (Parameter.rcm_md != pv::NO) return true;
  if (Parameter.exc_sm == pv::NO && sm_ins()) return true;
  return nd_first >= 0 && nd_first < 8 && Test_ap_info[nd_first].flags[c] == 0xff;
}

// Kind 2 (vector load/store data) is taken by this included slot.
bool takes_vldvst(int c) {
  // rcm_md must be exactly YES here, while included accepts anything but NO. The layout and
  // result_area_set both ask this function, so the two agree on which slots own such an area.
  return layout_vector_groups(c) || yes(Parameter.rcm_md) || (Parameter.exc_sm == pv::NO && sm_ins());
}

// The included slots in visiting order (one only in sm_ins mode).
int served_slots(int out[18]) {
  int n = 0;
  for (int c = 0; c < 18; ++c) {
    if (!included(c)) continue;
    out[n++] = c;
    if (sm_ins()) break;
  }
  return n;
}

int card_memory_mib() { return nd_first >= 0 && nd_first < 8 ? Am_info[nd_first].memory : 0; }

uint64_t round_up(uint64_t v, uint64_t unit) { return (v + unit - 1) / unit * unit; }

void top_default() {
  // With agn_ap set, rmm_sz in units of 1024 MiB replaces the memory size of the first card.
  const uint64_t mib = agn_set() ? static_cast<uint64_t>(Parameter.rmm_sz) * 1024u
                                 : static_cast<uint64_t>(static_cast<uint32_t>(card_memory_mib()));
  const uint64_t mem = mib << 20;
  uint64_t free = mem - d8(total_test_sz);
  uint64_t offset = 0x100000;
  if (WQ_mode & 0x100) {
    const uint64_t first = node_list.empty() ? 0 : static_cast<uint64_t>(node_list.front());
    // The bits of WQ_mode above bit 8 and the first node number select one of eight shares.
    // WQ_mode 0x500 gives 2, and with node 3 n is 5, so the offset is 5 * Am_info_size MiB. A
    // result of 0 keeps the 1 MiB offset.
    const uint64_t n = ((WQ_mode >> 9) + first) % 8;
    if (n != 0) {
      offset = n * static_cast<uint64_t>(static_cast<uint32_t>(Am_info_size)) << 20;
      if (parallel_alignment == 1) offset -= 0xfeull << 20;
    }
  }
  // A nonzero kxm_adr overrides both offsets above. It has to be applied before the subtraction,
  // so that the fit test counts the offset really used.
  if (kxm_adr != 0) offset = kxm_adr;
  free -= offset;
  // With less free memory than nothing no candidate can fit: the search
  // below would never end.
  if (static_cast<int64_t>(free) < 0)
    layout_fatal("@@@ ERROR test area: no free memory (memory 0x%llx, test size 0x%llx, offset 0x%llx) %s:%s(%d) @@@\n",
                 static_cast<unsigned long long>(mem), static_cast<unsigned long long>(d8(total_test_sz)),
                 static_cast<unsigned long long>(offset), "get_test_addr", "test_area_set", __LINE__);

  // Clearing the low 14 bits keeps candidates on 16 KiB steps. Each failed try halves the mask: 8
  // GiB of memory starts at 0x1ffffc000 and goes on with 0xffffc000. At the latest a mask of 0
  // yields candidate 0, which fits because free is not negative.
  uint64_t mask = (mem - 1) & ~0x3fffull;
  // The search runs on a copy, so the master random value is not moved on by it.
  uint32_t x = *get_rand_mst_ptr();
  uint64_t cand;
  for (;;) {
    const uint32_t x1 = wq_rand_step(x);
    const uint32_t x2 = wq_rand_step(x1);
    cand = (static_cast<uint64_t>(static_cast<uint32_t>(mask >> 32) & x1) << 32) | (static_cast<uint32_t>(mask) & x2);
    mask = (mask >> 1) & ~0x3fffull;
    if (static_cast<int64_t>(free) >= static_cast<int64_t>(cand)) break;
    x = x2;
  }
  uint64_t top = cand + offset;
  // Only the low 28 bits of the draw survive, which puts the start between 0x10000000 and
  // 0x1fffffff.
  if (agn_set()) top = 0x10000000ull + (static_cast<uint32_t>(top) & 0x0fffffffu);
  test_area_tp = d8(top);
}

void top_sm_ins() {
  const uint64_t mem = static_cast<uint64_t>(static_cast<uint32_t>(card_memory_mib())) << 20;
  uint64_t free = mem - d8(total_test_sz);
  if (Parameter.ar_bnd <= 0)
    layout_fatal("@@@ ERROR test area: ar_bnd %d is no unit %s:%s(%d) @@@\n", Parameter.ar_bnd, "get_test_addr",
                 "test_area_set", __LINE__);
  const uint64_t unit = static_cast<uint64_t>(Parameter.ar_bnd) * 1024u;
  // The first multiple of the unit at or above 1 MiB. With ar_bnd 768 the unit is 0xc0000 and
  // first becomes 0x180000.
  const uint64_t first = unit * ((0x100000 + unit - 1) / unit);
  free -= first;
  if ((free >> 32) == 0 && static_cast<uint32_t>(free) < unit) {
    std::printf("no space[test area] MORVEL 保留 ストール関数コール\n");
    std::fflush(stdout);
  }
  const uint32_t slots = static_cast<uint32_t>(free >> 10) / static_cast<uint32_t>(Parameter.ar_bnd);
  // No unit left to draw from (or less memory than the test needs): the
  // draw would divide by zero or place the space beyond the card's memory.
  if (static_cast<int64_t>(free) < 0 || slots == 0)
    layout_fatal("@@@ ERROR test area: no %d KB unit free (memory 0x%llx, test size 0x%llx) %s:%s(%d) @@@\n",
                 Parameter.ar_bnd, static_cast<unsigned long long>(mem),
                 static_cast<unsigned long long>(d8(total_test_sz)), "get_test_addr", "test_area_set", __LINE__);
  // r runs from 1 to slots, so the lowest start is one unit above first. The highest, first +
  // slots * unit, still leaves total_test_sz bytes before the end of memory.
  const uint32_t r = wq_rand_step(*get_rand_mst_ptr()) % slots + 1;
  test_area_tp = d8(r * unit + first);
}

// Kind codes 0-7 in the case's order.
void kind_order(int order[8]) {
  // Draws codes until an unused one turns up, which makes the order a permutation. Refused draws
  // move the master value on as well, so the number of steps varies from case to case.
  bool seen[8] = {};
  for (int i = 0; i < 8; ++i) {
    int code;
    do {
      uint32_t* m = get_rand_mst_ptr();
      *m = wq_rand_step(*m);
      code = static_cast<int>(*m % 8);
    } while (seen[code]);
    seen[code] = true;
    order[i] = code;
  }
  // Puts kind 4 directly behind kind 3 at the place of whichever came first: 5 4 0 3 1 2 6 7
  // becomes 5 3 4 0 1 2 6 7. The first loop needs no bound because both codes are present.
  if (yes(Parameter.ocache)) {
    int out[8];
    int n = 0;
    int i = 0;
    while (order[i] != 3 && order[i] != 4) out[n++] = order[i++];
    out[n++] = 3;
    out[n++] = 4;
    for (; i < 8; ++i)
      if (order[i] != 3 && order[i] != 4) out[n++] = order[i];
    std::memcpy(order, out, sizeof(out));
  }
  // The order is already final here; the extra step affects later draws only.
  if (sm_ins()) {
    uint32_t* m = get_rand_mst_ptr();
    *m = wq_rand_step(*m);
  }
}

template <typename T>
void swap_slots(T* table, int a) {
  const T t = table[0];
  table[0] = table[a];
  table[a] = t;
}

}  // namespace

// Makes the next get_test_addr read both environment switches again instead of using the values
// kept from the first call.
void test_area_forget_switches() { switches_read = false; }

void get_test_addr() {
  if (!switches_read) {
    switches_read = true;
    kxm_adr = dma_wq_setenv("WQ_kxm_adr", 0);
    parallel_alignment = dma_wq_setenv("WQ_ParalleDma_alignment", 0);
  }
  if (sm_ins())
    top_sm_ins();
  else
    top_default();
}

void result_area_set(int c, int k, DATA8B base, TEST_RESULT_AREA* out) {
  const uint64_t b = d8(base);
  auto at = [&](const TEST_AREA_ADRS* t, uint64_t plus) { return d8(b + t[c].offset + plus); };
  // This address counts by k, the position among the served slots, and not by slot number: k = 2
  // gives base + 0x96000. The other addresses use the offsets laid for slot c, so the areas must
  // be laid before this is called.
  out->reg_save_adrs = d8(b + static_cast<uint64_t>(k) * 0x4b000u);
  out->fix_list_save_adrs = at(lvect_d_area, 0);
  out->flt_list_save_adrs = at(lvect_d_area, 0x10000);
  out->info_save_adrs = at(br_ex_d_area, 0);
  out->fix_save_adrs = at(fix_d_area, 0);
  out->flt_save_adrs = at(flt_d_area, 0);
  out->abs_fix_save_adrs = at(rnd_d_area, 0);
  out->async_fix_save_adrs = out->async_abs_fix_save_adrs = out->sync_xm_save_adrs = out->async_xm_save_adrs =
      DATA8B{0, 0};
  // Slots without this area were skipped by the layout, so their entry may still hold an earlier
  // case's offset and must not be used.
  if (takes_vldvst(c)) {
    out->vld_save_adrs = at(vldvst_d_area, 0);
    out->vst_save_adrs = at(vldvst_d_area, 0x2000);
  } else {
    out->vld_save_adrs = out->vst_save_adrs = DATA8B{0, 0};
  }
  out->vstvsc_save_adrs = at(vstvsc_d_area, 0);
  out->pspt_data_adrs = at(lvect_d_area, 0x20000);
}

void test_area_set() {
  get_test_addr();
  int order[8];
  kind_order(order);

  int slots[18];
  const int n = served_slots(slots);
  const uint64_t dat = static_cast<uint32_t>(Parameter.dat_sz_byte);
  const bool ocache = yes(Parameter.ocache);
  const int a = agn_set() ? Parameter.agn_ap : -1;

  uint64_t addr = d8(test_area_tp);
  test_area_offset = 0;
  // Address and offset advance together, which keeps adrs equal to test_area_tp plus offset.
  auto lay = [&](TEST_AREA_ADRS& e, uint64_t size) {
    e.adrs = d8(addr);
    e.offset = test_area_offset;
    addr += size;
    test_area_offset += static_cast<uint32_t>(size);
  };
  for (int kind : order) {
    if (kind == 1 && yes(Parameter.lop_cn)) continue;
    // With ocache the kind 3 pass lays each slot's flt area right behind its fix area, so a pass
    // of its own would lay it twice.
    if (kind == 4 && ocache) continue;
    if (kind == 2) {
      // Both values are rounded separately, for example offset 0x5800 to 0x8000. They stay in step
      // only while test_area_tp itself is a multiple of 0x4000.
      addr = round_up(addr, 0x4000);
      test_area_offset = static_cast<uint32_t>(round_up(test_area_offset, 0x4000));
    }
    for (int i = 0; i < n; ++i) {
      const int c = slots[i];
      switch (kind) {
        case 0:
          // The address is taken before lay, which moves addr past the area.
          Amabs_instp[c] = d8(addr);
          lay(inst_area[c], kInstAreaSize);
          break;
        case 1:
          Amabs_brinp[c] = d8(addr);
          lay(bran_area[c], kBranAreaSize);
          break;
        case 2:
          if (takes_vldvst(c)) lay(vldvst_d_area[c], kVldvstAreaSize);
          break;
        case 3:
          lay(fix_d_area[c], dat);
          if (ocache) lay(flt_d_area[c], dat);
          break;
        case 4:
          lay(flt_d_area[c], dat);
          break;
        case 5:
          lay(rnd_d_area[c], kRndAreaSize);
          break;
        case 6:
          br_ex_d_area[c] = {d8(addr), test_area_offset};
          lay(lvect_d_area[c], kLvectAreaSize + kBrExAreaSize);
          break;
        default:
          lay(vstvsc_d_area[c], kVstvscAreaSize);
          break;
      }
    }
    // Exchanges the entries of slot 0 and slot a after each kind. The memory order stays as laid
    // and only the owners change. For a = 0 there is nothing to exchange, and -1 means agn_ap is
    // not set.
    if (a > 0) {
      switch (kind) {
        case 0: swap_slots(inst_area, a), swap_slots(Amabs_instp, a); break;
        case 1: swap_slots(bran_area, a), swap_slots(Amabs_brinp, a); break;
        case 2: swap_slots(vldvst_d_area, a); break;
        case 3:
          swap_slots(fix_d_area, a);
          if (ocache) swap_slots(flt_d_area, a);
          break;
        case 4: swap_slots(flt_d_area, a); break;
        case 5: swap_slots(rnd_d_area, a); break;
        case 6: swap_slots(lvect_d_area, a), swap_slots(br_ex_d_area, a); break;
        default: swap_slots(vstvsc_d_area, a); break;
      }
    }
  }

  const uint64_t top = d8(test_area_tp);
  const uint64_t end = addr;
  wq_dmawr_adr[0] = top;
  wq_dmawr_siz[0] = end - top;
  // Rounds up to the next 256 MiB boundary: 0x12345000 becomes 0x20000000, and an end already on a
  // boundary stays. The gap is added to the DMA offset, and the host-memory area starts 1 GiB
  // further on.
  const uint64_t d = (end + 0x0fffffffull) & ~0x0fffffffull;
  dma_d_area = {d8(d), test_area_offset + static_cast<uint32_t>(d - end)};
  test_area_offset += 0x40000000u;
  hma_d_area = {d8(d + 0x40000000ull), dma_d_area.offset + 0x40000000u};

  for (int k = 0; k < n; ++k) {
    const int c = slots[k];
    // All three bases are the same start, so the three result sets of a slot hold equal addresses.
    // This runs after the exchanges above because it reads the final offsets.
    Amabs_aofp[c] = Amabs_aonp[c] = Swsim_abs[c] = test_area_tp;
    result_area_set(c, k, Amabs_aofp[c], &Advf_save_adrs[c]);
    result_area_set(c, k, Amabs_aonp[c], &Advn_save_adrs[c]);
    result_area_set(c, k, Swsim_abs[c], &Swsim_save_adrs[c]);
  }
  for (int k = 0; k < n; ++k) {
    const int c = slots[k];
    Swsim_instp[c] = d8(d8(Swsim_abs[c]) + inst_area[c].offset);
    Swsim_brinp[c] = d8(d8(Swsim_abs[c]) + bran_area[c].offset);
  }
}

void Make_JID_Data() {
  uint32_t* m = get_rand_mst_ptr();
  *m = wq_rand_step(*m);
  // The master value moves one step only; the remaining draws run on this copy.
  uint32_t x = *m;
  for (int filled = 0; filled < 18; x = wq_rand_step(x)) {
    const uint16_t cand = static_cast<uint16_t>(x % 256);
    bool taken = false;
    // Compares with all 18 entries, including those not yet refilled, so a number left by an
    // earlier call is refused until its entry has been overwritten. At most 18 of the 256 values
    // are blocked, so a free one remains.
    for (int i = 0; i < 18; ++i) taken = taken || test_jid_number[i] == cand;
    if (!taken) test_jid_number[filled++] = cand;
  }
}
