// The transfer entries of the DMA test: directions, sync flags, lengths, the
// back-to-back placement of all sides in the window, the descriptor slots
// and the kind fixes; then the completion of every entry (register fitting,
// CR accesses, host pages, multi-card marks, addresses, alignment, forced
// lengths) with its log line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dma_des_internal.h"
#include "wq_rand.h"

namespace wqdes {
namespace {

// Builds the entries of the DMA test in two passes over wq_dma_des_ent. ent_set draws kinds and
// lengths, lays both sides of the entries back to back in shuffled order, and records a descriptor
// slot for each in wq_dma_slot_map. ent_complete then walks that map in slot order, fits each
// entry to the register map, may turn a side into a CR access, computes the addresses from
// wq_dma_atb_pgm and checks the result. ent_set and the address plan must therefore come before
// ent_complete. The draws share one seed, so adding, dropping or reordering one changes those
// after it.
constexpr uint64_t REG_SPLIT = 0x2200000;  // register space 4 starts here in the map
constexpr uint64_t CR_MAP = 0x2100000;

bool cr_only() {
  return !yes(Parameter.dmakxm) && !yes(Parameter.dmavhm) && !yes(Parameter.dmakxr) && yes(Parameter.dma_cr);
}

// Placement list of the slots (shares nothing with the slot map here).
uint32_t g_slots[WQ_DMA_SLOT_MAX];

// True when the range touches 0x2100000 to 0x211ffff. An 8-byte range at 0x20ffffc counts, since
// it ends at 0x2100004.
uint64_t across_cr(uint64_t offs, uint64_t len) { return offs <= 0x211ffff && offs + len > CR_MAP; }

// Replaces host memory where it cannot be used, splits the register kind by offset and cuts the
// length at the end of the space. Both sides share len, so a cut for one shortens the other.
void fix_kinds(int32_t* seed, int n) {
  wq_dma_des_ent_t& e = wq_dma_des_ent[n];
  const bool kxm = yes(Parameter.dmakxm), kxr = yes(Parameter.dmakxr), cr = yes(Parameter.dma_cr);
  // A single zero weight turns off the random switch to registers below.
  bool free_mode = true;
  for (uint64_t w : sw.weight) free_mode = free_mode && w != 0;
  for (int w = 0; w < 2; ++w) {
    e.atb[w] = e.ps[w] = e.page[w] = 0;
    const bool unusable = vhm_unusable(e);
    if (e.type[w] == 2 && unusable) {
      if (!kxm && !kxr && !cr)
        wqdma::fatal_dmalog(1,
                            "@@@ ERROR PARAMETER COMBINATION : DMAPGM=(64MB|256MB) & DMAVHM=YES & DMAKXM=NO & "
                            "DMAKXR=NO & DMA_CR=NO %s:%s(%d) @@@\n",
                            "des_ent_set", SRC, __LINE__);
      int k;
      if (!kxm)
        k = 4;
      else if (!kxr && !cr)
        k = 6;
      else
        k = draw(seed, 0, 1) == 0 ? 6 : 4;
      e.type[w] = static_cast<uint8_t>(k);
      logdma("_PRINT_ DMAPGM=64MB or 256MB : des_ent[%03d] type[%d] = 0x2 → 0x%x %s:%s(%d)\n", n, w, k, "des_ent_set",
             SRC, __LINE__);
    }
    // Stops the kind 4 step below from handling a side twice: an offset already lowered by
    // REG_SPLIT would look like kind 0.
    bool done = false;
    if (free_mode) {
      if (kxr && e.offs[w] < 0x2500000 && draw(seed, 0, 1) == 1) {
        // This branch and the next both give kind 0, as across_cr holds only below REG_SPLIT. The
        // difference is the extra draw, which moves the seed for what follows.
        if (cr && across_cr(e.offs[w], e.len) && draw(seed, 0, 1) == 1) {
          e.type[w] = 0;
        } else if (e.offs[w] < REG_SPLIT) {
          e.type[w] = 0;
        } else {
          e.type[w] = 4;
          // Kind 4 offsets count from REG_SPLIT: 0x2300000 becomes 0x100000.
          e.offs[w] -= REG_SPLIT;
        }
        done = true;
      } else if (cr && across_cr(e.offs[w], e.len) && draw(seed, 0, 1) == 1) {
        e.type[w] = 0;
        done = true;
      }
    }
    // A drawn 4 stands for registers as a whole. Below REG_SPLIT it becomes 0, below 0x2500000 it
    // stays 4 with a lowered offset, and beyond that the side must become memory.
    if (!done && e.type[w] == 4) {
      if (e.offs[w] < REG_SPLIT) {
        e.type[w] = 0;
      } else if (e.offs[w] < 0x2500000) {
        e.offs[w] -= REG_SPLIT;
      } else if (!kxm) {
        if (unusable) {
          printb_dma_SW = 0x11;
          printb("@@@ ERROR PARAMETER COMBINATION : DMAOFS+DMASIZ=%llu > DMA_KXR_ADR_MAX=%llu & DMAKXM=NO & "
                 "DMAVHM=NO & DMAKXR=YES @@@\n",
                 static_cast<unsigned long long>(Parameter.dmaofs_byte + Parameter.dmasiz_byte), 0x2500000ULL);
          printb_dma_SW = 0;
          exit_PVQ();
          wq_exit(1);
        }
        e.type[w] = 2;
      } else {
        e.type[w] = unusable ? 6 : (draw(seed, 0, 1) == 0 ? 6 : 2);
      }
    }
    // Kind 0 ends at REG_SPLIT and kind 4 at 0x300000; 0 means no limit. A kind 0 side at
    // 0x21ffff0 with length 0x20 ends 0x10 too far and is cut to 0x10.
    const uint64_t lim = e.type[w] == 0 ? REG_SPLIT : e.type[w] == 4 ? 0x300000 : 0;
    if (lim != 0 && e.offs[w] + e.len > lim) {
      const uint64_t old = e.offs[w] + e.len;
      const uint64_t excess = old - lim;
      e.len = excess >= e.len ? 0 : static_cast<uint32_t>(e.len - excess);
      logdma("_PRINT_ des_ent[n=%03d] w=%d type= 0x%X offs+len= %LfMB", n, w, e.type[w], old / 1048576.0L);
      logdma(" → %LfMB %s:%s(%d)\n", (e.offs[w] + e.len) / 1048576.0L, "des_ent_set", SRC, __LINE__);
    }
  }
}

}  // namespace

// Fills the lottery so that a pick gives 1 with a chance of ones in 100: 30 puts in 30 ones and 70
// zeros. From 100 up it holds ones alone.
void lot_rate(uint32_t ones) {
  if (ones > LOT_MAX) ones = LOT_MAX;
  lot_cnt = 0;
  for (uint32_t i = 0; i < ones; ++i) lot[lot_cnt++] = 1;
  while (lot_cnt < 100) lot[lot_cnt++] = 0;
}

// Returns the number of entries in use, at most dmadnm. The numbered steps depend on their order:
// the lengths decide the placement, the placement gives the offsets, and fix_kinds needs both.
int ent_set(int32_t* seed) {
  const bool kxm = yes(Parameter.dmakxm), vhm = yes(Parameter.dmavhm);
  const bool R = yes(Parameter.dmakxr) || yes(Parameter.dma_cr);
  const bool cronly = cr_only();
  // 1. directions
  static const uint8_t CODES[9] = {0x66, 0x62, 0x64, 0x26, 0x22, 0x24, 0x46, 0x42, 0x44};
  auto enabled = [&](int k) { return k == 6 ? kxm : k == 2 ? vhm : R; };
  lot_cnt = 0;
  for (int c = 0; c < 9; ++c) {
    // The high digit is the read kind, the low digit the write kind. A direction goes in as often
    // as its weight says, so weight 3 is three times as likely as weight 1.
    if (!enabled(CODES[c] >> 4) || !enabled(CODES[c] & 0xf)) continue;
    for (uint64_t k = 0; k < sw.weight[c] && lot_cnt < LOT_MAX; ++k) lot[lot_cnt++] = CODES[c];
  }
  if (lot_cnt == 0)
    wqdma::fatal_dmalog(1,
                        "@@@ ERROR Empty direction lottery : every enabled direction has weight 0 "
                        "(WQ_force_dma_wq_vXY) %s:%s(%d) @@@\n",
                        "des_ent_set", SRC, __LINE__);
  for (int n = 0; n < WQ_DMA_ENT_MAX; ++n) {
    const uint32_t code = lot_pick(seed);
    wq_dma_des_ent[n].type[0] = static_cast<uint8_t>(code >> 4);
    wq_dma_des_ent[n].type[1] = static_cast<uint8_t>(code & 0xf);
  }
  // 2. sync
  lot_rate(static_cast<uint32_t>(sw.sync_rate & 0xff));
  for (int n = 0; n < WQ_DMA_ENT_MAX; ++n) wq_dma_des_ent[n].sync = static_cast<uint8_t>(lot_pick(seed));
  // 3. lengths
  const uint64_t ofs = Parameter.dmaofs_byte, end = ofs + Parameter.dmasiz_byte;
  const int ranges = Parameter.dmadsz_cnt > 0 ? Parameter.dmadsz_cnt : 1;
  uint64_t cursor = ofs;
  uint32_t avg = 0;
  int i = 0;
  while (i < WQ_DMA_ENT_MAX && cursor < end) {
    const uint32_t r = draw(seed, 0, static_cast<uint32_t>(ranges) - 1);
    uint32_t len = draw(seed, static_cast<uint32_t>(Parameter.dmadsz_min[r]), static_cast<uint32_t>(Parameter.dmadsz_max[r])) &
                   ~3u;
    uint64_t step;
    if (cronly) {
      if (len == 0) {
        step = 8;
      } else {
        len = 8;
        step = 16;
      }
    } else {
      if (i >= Parameter.dmadnm) {
        if (avg == 0) avg = static_cast<uint32_t>(static_cast<uint32_t>((end - cursor) / (WQ_DMA_ENT_MAX - i)) * 1.05);
        // The last possible entry asks for the whole rest and is halved by the check below: with
        // 100 bytes left, 50 is rounded down to 48 for each side.
        len = i == WQ_DMA_ENT_MAX - 1 ? static_cast<uint32_t>(end - cursor) : draw(seed, 0, avg);
        len &= ~3u;
      }
      // Both sides lie in the window, so an entry costs twice its length. An empty one still costs
      // 4 bytes a side, matching what the placement adds.
      step = len != 0 ? 2ull * len : 8;
    }
    if (cursor + step > end) {
      len = static_cast<uint32_t>((end - cursor) >> 1) & ~3u;
      // With under 8 bytes left there is no whole word for each side, so the list ends here.
      if (len == 0) break;
      step = 2ull * len;
    }
    cursor += step;
    wq_dma_des_ent_t& e = wq_dma_des_ent[i];
    e.len = len;
    e.drawn[0] = e.drawn[1] = 0;
    e.mark[0] = e.mark[1] = '_';
    ++i;
  }
  int count = cronly ? 512 : i;
  const int pieces = cronly ? 1024 : 2 * i;
  // 4. placement
  cursor = ofs;
  if (pieces > 0) {
    // lot[0] gives the highest number of the pool that the next call sets up. Each number stands
    // for one side: 7 is side 1 of entry 3.
    lot[0] = static_cast<uint32_t>(pieces - 1);
    wq_rndxor(seed, static_cast<uint32_t>(pieces), lot, &lot_cnt);
    uint32_t logged = 0;
    int shown = 0;
    for (int k = 0; k < pieces; ++k) {
      const uint32_t s = wq_rndxor(seed, 0, lot, &lot_cnt);
      const int en = static_cast<int>(s >> 1), w = static_cast<int>(s & 1);
      wq_dma_des_ent_t& e = wq_dma_des_ent[en];
      if (e.drawn[w])
        wqdma::fatal_dmalog(1, "_PRINT_ i=%3d des_ent[n=%03d].offs[w=%d] 再抽選！！ %s:%s(%d)\n", k, en, w,
                            "des_ent_set", SRC, __LINE__);
      e.offs[w] = cursor;
      // adr holds the placement order for now: piece k is noted as side number s. addresses()
      // later writes the real addresses over it.
      wq_dma_des_ent[k >> 1].adr[k & 1] = s;
      cursor += e.len != 0 ? e.len : 4;
      if (cronly) {
        const uint64_t c7 = cursor + 7;
        // Spreads CR pieces over the first 256 bytes of successive 4 KiB pages. After an 8-byte
        // piece at 0xf8 the cursor is 0x100, c7 is 0x107 with bit 8 set, and the next piece starts
        // at 0x1000.
        cursor = (c7 & 0x100) ? (c7 & 0xfffff000ull) + 0x1000 : c7 & ~7ull;
      }
      e.drawn[w] = 1;
      if (en < Parameter.dmadnm) {
        logdma("_PRINT_ i=%3d des_ent[n=%03d].offs[w=%d] 0x%x 0x%016llx 0x%016llx %10u +%10u =%10u\n", shown, en, w,
               e.type[w], static_cast<unsigned long long>(e.offs[w]),
               static_cast<unsigned long long>(e.offs[w] + e.len), logged, e.len, logged + e.len);
        ++shown;
        logged += e.len;
      }
    }
  }
  // 5. per-entry switches
  if (sw.ent_type != 0) {
    char name[64];
    int k = 0;
    for (; k < count; ++k) {
      std::snprintf(name, sizeof name, "WQ_des_ent_%03d_type", k);
      const uint64_t t = dma_wq_setenv(name, 0);
      // The first missing or zero variable ends the list, and count drops to the entries given so
      // far.
      if (t == 0) break;
      wq_dma_des_ent_t& e = wq_dma_des_ent[k];
      // Bits 48 to 51 hold the read kind, 32 to 35 the write kind and the low 32 the length:
      // 0x0006000200000100 copies 256 bytes from kind 6 to kind 2.
      e.len = static_cast<uint32_t>(t);
      e.type[0] = static_cast<uint8_t>((t >> 48) & 0xf);
      e.type[1] = static_cast<uint8_t>((t >> 32) & 0xf);
      std::snprintf(name, sizeof name, "WQ_des_ent_%03d_offs", k);
      const uint64_t o = dma_wq_setenv(name, 0);
      // Zero counts as not found, so the two offsets cannot both be 0.
      if (o == 0) wqdma::fatal_dmalog(1, "@@@ ERROR %s : Not found %s:%s(%d) @@@\n", name, "des_ent_set", SRC, __LINE__);
      e.offs[0] = o >> 32;
      e.offs[1] = o & 0xffffffffull;
    }
    count = k;
    uint32_t sum = 0;
    for (int j = 0; j < count; ++j) {
      const wq_dma_des_ent_t& e = wq_dma_des_ent[j];
      logdma("_PRINT_ des_ent[%04d] 0x%x:0x%016llx 0x%x:0x%016llx %10u +%10u =%10u\n", j, e.type[0],
             static_cast<unsigned long long>(e.offs[0]), e.type[1], static_cast<unsigned long long>(e.offs[1]), sum,
             e.len, sum + e.len);
      sum += e.len;
    }
  }
  // 6. count
  if (count > Parameter.dmadnm) {
    logdma("_PRINT_ DMAディスクリプタ数の調整： %d(des_c) → %d(Parameter.dmadnm) %s:%s(%d)\n", count, Parameter.dmadnm,
           "des_ent_set", SRC, __LINE__);
    count = Parameter.dmadnm;
  }
  const unsigned long long cu = cursor, of = ofs, used = cursor - ofs;
  logdma("_PRINT_ DMA_RANDOM_AREA:0x%016llx(%llu) = DMAOFS:0x%016llx(%llu) + DMASIZ:0x%016llx(%llu)\n", cu, cu, of, of,
         used, used);
  if (used < Parameter.dmasiz_byte) {
    printb_dma_SW = 0x11;
    printb("WARNING!! PARAMETER DMASIZ=%d > TOTAL SIZE=%d\n", static_cast<int>(Parameter.dmasiz_byte),
           static_cast<int>(used));
    printb_dma_SW = 0;
  }
  if (Parameter.dmadnm > count) {
    printb_dma_SW = 0x11;
    printb("WARNING!! PARAMETER DMADNM=%d > USED DESCRIPTOR=%d\n", Parameter.dmadnm, count);
    printb_dma_SW = 0;
  }
  // 7. slot list
  uint32_t L = 0;
  // The masks count from the top: bit 31 is core 0. A slot number has priv in bit 13, core from
  // bit 8, eng in bit 7 and the descriptor below, so core 2, eng 1, des 5 gives 0x285.
  for (uint32_t c = 0; c < 18; ++c) {
    if ((static_cast<uint32_t>(Parameter.dmaduh) >> (31 - c)) & 1)
      for (uint32_t d = 0; d < 128; ++d) g_slots[L++] = c << 8 | d;
    if ((static_cast<uint32_t>(Parameter.dmadue) >> (31 - c)) & 1)
      for (uint32_t d = 0; d < 128; ++d) g_slots[L++] = c << 8 | 0x80 | d;
  }
  int privs = 0;
  if (Parameter.dmapri != pv::NO) {
    for (uint32_t d = 0; d < 128; ++d) {
      // Privileged slots are taken while there are too few slots for the entries, and then until
      // their share reaches priv_rate. With 256 normal slots and a rate of 10, 28 of 284 truncates
      // to 9 and one more is taken; 29 of 285 gives 10 and stops.
      bool take = L < static_cast<uint32_t>(count);
      if (!take) {
        const long double share = L == 0 ? 0.0L : static_cast<long double>(privs) * 100.0L / L;
        take = (static_cast<uint16_t>(static_cast<int>(share)) & 0xff) < (sw.priv_rate & 0xff);
      }
      if (take) {
        g_slots[L++] = 0x2000 + d;
        ++privs;
      }
    }
  }
  logdma("_PRINT_ 特権確率：%d(特権登録数)/%d(全登録数) = %0.6Lf％ %s:%s(%d)\n", privs, static_cast<int>(L),
         L == 0 ? 0.0L : static_cast<long double>(privs) * 100.0L / L, "des_ent_set", SRC, __LINE__);
  if (L > WQ_DMA_SLOT_MAX)
    wqdma::fatal_dmalog(1, "@@@ ERROR Over ent_c : %d > 16384 %s:%s(%d) @@@\n", static_cast<int>(L), "des_ent_set",
                        SRC, __LINE__);
  // 8. assignment
  for (int n = 0; n < count; ++n) {
    if (L == 0)
      wqdma::fatal_dmalog(1, "@@@ ERROR no descriptor slot left : des_ent[n=%03d] %s:%s(%d) @@@\n", n, "des_ent_set",
                          SRC, __LINE__);
    const uint32_t j = draw(seed, 0, L - 1);
    const uint32_t slot = g_slots[j];
    // Taking the slot out of the list keeps two entries from sharing it.
    std::memmove(g_slots + j, g_slots + j + 1, (L - j - 1) * sizeof(uint32_t));
    --L;
    wq_dma_des_ent_t& e = wq_dma_des_ent[n];
    e.priv = static_cast<uint8_t>((slot >> 13) & 1);
    e.core = static_cast<uint8_t>((slot >> 8) & 0x1f);
    e.eng = static_cast<uint8_t>((slot >> 7) & 1);
    e.des = static_cast<uint8_t>(slot & 0x7f);
  }
  for (int n = 0; n < count; ++n) {
    const wq_dma_des_ent_t& e = wq_dma_des_ent[n];
    const uint32_t id = static_cast<uint32_t>(e.priv) << 13 | static_cast<uint32_t>(e.core) << 8 |
                        static_cast<uint32_t>(e.eng) << 7 | e.des;
    // Bit 15 marks the slot as used and the low 15 bits name its entry; ent_complete tests the
    // same bits.
    wq_dma_slot_map[id] = 0x8000u | static_cast<uint32_t>(n);
  }
  // 9. kind fixes
  for (int n = 0; n < count; ++n) fix_kinds(seed, n);
  return count;
}

// ---------------------------------------------------------------------------
// Completion
namespace {

// Undoes the shift of fix_kinds: kind 4 offset 0x100000 is 0x2300000 in the register map.
uint64_t map_adr(const wq_dma_des_ent_t& e, int w) { return e.type[w] == 4 ? e.offs[w] + REG_SPLIT : e.offs[w]; }

// The side returns to its window offset and becomes memory (len may become 0).
void to_memory(int32_t* seed, wq_dma_des_ent_t& e, int w) {
  // Must come before the kind changes, since map_adr reads it.
  e.offs[w] = map_adr(e, w);
  const bool kxm = yes(Parameter.dmakxm), vhm = yes(Parameter.dmavhm);
  if (vhm_unusable(e)) {
    if (kxm)
      e.type[w] = 6;
    else
      e.len = 0;
  } else if (!kxm) {
    if (vhm)
      e.type[w] = 2;
    else
      e.len = 0;
  } else {
    e.type[w] = !vhm ? 6 : (draw(seed, 0, 1) == 0 ? 6 : 2);
  }
}

// Shrinks or moves register sides to ranges that wq_dma_kxr_map_get accepts; it updates address
// and length in place, and a return of 0 is taken as no usable range. A side without one goes back
// to memory.
void reg_fit(int32_t* seed, wq_dma_des_ent_t& e) {
  const bool r0 = is_reg(e.type[0]), r1 = is_reg(e.type[1]);
  if (!r0 && !r1) return;
  const uint64_t len = e.len;
  uint64_t A0 = map_adr(e, 0), L0 = len;
  uint64_t A1 = map_adr(e, 1), L1 = len;
  if (r1) {
    if (A1 % 8 == 0) {
      L1 = len & ~7ull;
    } else {
      // A misaligned write start is raised to the next multiple of 8 and the length reduced to
      // match: 20 bytes at 0x104 become 16 at 0x108, ending at 0x118 as before.
      L1 = (len > 3 ? len - 4 : len) & ~7ull;
      if (L1 != 0) A1 = (A1 + 7) & ~7ull;
    }
  }
  if (r1 && !r0) {
    if (wq_dma_kxr_map_get(3, &A1, &L1) == 0) L1 = 0;
  } else if (r0 && !r1) {
    if (wq_dma_kxr_map_get(0, &A0, &L0) == 0) L0 = 0;
  } else {
    bool round0 = true;
    const int r = wq_dma_kxr_map_get(3, &A1, &L1);
    if (r == 2) {
      if (wq_dma_kxr_map_get(2, &A0, &L0) == 0) L0 = 0;
    } else if (r == 0) {
      L1 = 0;
      if (wq_dma_kxr_map_get(0, &A0, &L0) == 0) L0 = 0;
    } else {
      const uint64_t a0 = A0, l0 = L0;
      if (wq_dma_kxr_map_get(0, &A0, &L0) == 0) {
        // The failed call may have changed A0 and L0, so they are restored before the next try.
        A0 = a0;
        L0 = l0;
        if (r == 1) {
          L0 = 0;
        } else if (wq_dma_kxr_map_get(2, &A0, &L0) == 0) {
          L0 = 0;
        } else {
          // Move the write side into a gap of the map.
          const uint64_t wend = A1 + L1;
          // Looks for the first gap inside the write range; with none, the write side gets no
          // length and is handed to to_memory below.
          uint64_t a = A1;
          while (a < wend && wq_dma_kxr_padding(a) == 0) a += 8;
          if (a >= wend) {
            L1 = 0;
            round0 = false;
          } else {
            const uint64_t start = a;
            while (a < wend && wq_dma_kxr_padding(a) == 1) a += 8;
            A1 = start;
            L1 = a - start;
          }
        }
      }
    }
    // The shared length must stay a multiple of 8 for a register write, so the read length is
    // rounded as well.
    if (round0 && L1 != 0) L0 &= ~7ull;
  }
  if (e.type[0] == 4 && r0) A0 -= REG_SPLIT;
  if (e.type[1] == 4 && r1) A1 -= REG_SPLIT;
  if (e.len == 0) return;
  if (L0 == 0) {
    if (L1 != 0 && L1 < e.len) e.len = static_cast<uint32_t>(L1);
    // The write side keeps the range the map allowed (its aligned start),
    // else the register write would start where the map did not look.
    if (L1 != 0 && r1) e.offs[1] = A1;
    to_memory(seed, e, 0);
    if (L1 == 0 && r1) to_memory(seed, e, 1);
  } else {
    e.len = static_cast<uint32_t>(L0);
    if (r0) e.offs[0] = A0;
    if (L1 == 0 && r1) {
      to_memory(seed, e, 1);
    } else {
      e.len = static_cast<uint32_t>(L0 < L1 ? L0 : L1);
      if (r1) e.offs[1] = A1;
    }
  }
}

// Turns a side that overlaps the CR range into a single 8-byte CR access, kind 5, with a chance of
// cr_rate percent.
void cr_access(int32_t* seed, wq_dma_des_ent_t& ent) {
  if (!yes(Parameter.dma_cr) || ent.len == 0) return;
  // Works on a copy, so that the early returns leave the entry as it was.
  wq_dma_des_ent_t e = ent;
  const uint64_t len = e.len;
  uint64_t rlen = len, wlen = len;
  bool conv0 = false, conv1 = false;
  for (int w = 0; w < 2; ++w) {
    // The percentage is drawn only after the range test passes, so sides outside the range use up
    // no draw.
    const bool cand = (e.type[w] == 0 && e.offs[w] < 0x2120000 && e.offs[w] + len > CR_MAP &&
                       draw(seed, 1, 100) <= (sw.cr_rate & 0xff)) ||
                      e.type[w] == 5;
    if (!cand) continue;
    uint64_t A = w == 0 ? (e.offs[w] + 7) & ~7ull : e.offs[w];
    uint64_t L = (len > 3 ? len - 4 : len) & ~7ull;
    const int r = wq_dma_kxr_map_get(w == 0 ? 0 : 1, &A, &L);
    uint64_t low;
    uint32_t f;
    bool conv = false;
    if (r == 0 || L == 0) {
      low = A & 0xfc;
      // low and f go unused when the side is not converted, but this draw and that of s still
      // advance the seed.
      f = draw(seed, 0, 15);
    } else {
      // Picks one 8-byte piece of the range: with L = 24 and off = 13 the address moves up by 8.
      const uint32_t off = draw(seed, 0, static_cast<uint32_t>(L - 1));
      A += off & ~7u;
      L = 8;
      low = A & 0xf8;
      if (w == 0) {
        f = draw(seed, 1, 7);
        if (f == 1) f = 0;
      } else {
        f = draw(seed, 0, 7);
      }
      conv = true;
    }
    const uint64_t fc = (sw.cr_func == 2) ? static_cast<uint64_t>(f) << 8 : 0;
    const uint32_t s = draw(seed, 1, 100);
    if (conv && L != 0) {
      e.type[w] = 5;
      // Bits 12 to 16 of the map address move up by one, which frees bit 12 for the sync flag.
      // With f = 0, 0x2101008 becomes 0x282008, or 0x283008 with sync. The base 0x280000 is the
      // 2.5 MiB offset of the 4KB BAR4_CR rows in the address plan.
      e.offs[w] = 0x280000 + ((A * 2) & 0x3e000) + low + fc + (s <= (sw.cr_sync & 0xff) ? 0x1000 : 0);
      (w == 0 ? conv0 : conv1) = true;
      (w == 0 ? rlen : wlen) = 8;
    }
  }
  if (!conv0 && e.type[0] == 0 && conv1) {
    // The read stays a register while the write is now a CR, so its range must pass the map
    // unchanged; a difference ends the run.
    uint64_t A0 = e.offs[0], L0 = len;
    const uint64_t a = A0, l = L0;
    wq_dma_kxr_map_get(0, &A0, &L0);
    if (A0 != a || L0 != l) {
      logdma("_PRINT_ リード側のPadding削除処理前 kxr_padr[0]= 0x%08llx kxr_size[0]= %8u %s:%s(%d)\n",
             static_cast<unsigned long long>(a), static_cast<unsigned>(l), "cr_ent_set", SRC, __LINE__);
      logdma("_PRINT_ リード側のPadding削除処理後 kxr_padr[0]= 0x%08llx kxr_size[0]= %8u %s:%s(%d)\n",
             static_cast<unsigned long long>(A0), static_cast<unsigned>(L0), "cr_ent_set", SRC, __LINE__);
      wqdma::fatal_dmalog(1, "@@@ ERROR Illegal read padr or size : CASE=%08u SEED=%08X %s:%s(%d) @@@\n",
                          static_cast<unsigned>(exc_run_chkgrp), exc_cur_seed, "cr_ent_set", SRC, __LINE__);
    }
    if (L0 < 8) return;
    rlen = 8;
  }
  uint64_t nl = rlen < wlen ? rlen : wlen;
  if (len < nl) nl = len;
  if (nl == 0) return;
  e.len = static_cast<uint32_t>(nl);
  ent = e;
}

// Privileged entries bypass the DMAATB table, so a host side is cut at the end of its page. With 4
// KiB pages, 0x40 bytes at 0x1ff0 shrink to 0x10.
void host_pages(wq_dma_des_ent_t& e) {
  if (!e.priv || e.len == 0) return;
  const uint64_t page = sw.vh4k ? 0x1000 : 0x200000;
  for (int w = 0; w < 2; ++w) {
    if (e.type[w] != 2 || e.len == 0) continue;
    const uint64_t pend = (e.offs[w] / page + 1) * page;
    if (e.offs[w] + e.len > pend) {
      uint64_t l = pend - e.offs[w];
      // A register write needs multiples of 8: 12 bytes up to the page end become 8, and 4 become
      // 0.
      if (w == 0 && (e.type[1] == 0 || e.type[1] == 4 || e.type[1] == 5)) l &= ~7ull;
      e.len = static_cast<uint32_t>(l);
    }
  }
}

constexpr int SHIFT[4] = {12, 21, 26, 28};

// Privileged entries use plain offsets, with the card base added for kind 6; the others get an
// address through a matching table entry, and finding none ends the run.
void addresses(int32_t* seed, int n) {
  wq_dma_des_ent_t& e = wq_dma_des_ent[n];
  if (e.priv) {
    const uint64_t kx = (static_cast<uint64_t>(dma_d_area.adrs.hi) << 32) | dma_d_area.adrs.lo;
    for (int w = 0; w < 2; ++w) {
      const int k = e.type[w];
      if (k == 6)
        e.adr[w] = kx + e.offs[w];
      else if (k == 0 || k == 2 || k == 4 || k == 5)
        e.adr[w] = e.offs[w];
      else
        wqdma::fatal_dmalog(1, "@@@ ERROR Illegal page type : des_ent[n=%03d] w=%d type=0x%X %s:%s(%d) @@@\n", n, w, k,
                            "des_ent_dmaatb_set", SRC, __LINE__);
    }
    return;
  }
  int want;
  switch (Parameter.dmapgm) {
    case pv::ALL:
    // The 4 KiB plan holds nothing but 4 KiB entries, so no size filter is needed.
    case pv::PG4KB: want = -1; break;
    case pv::PG2MB: want = 1; break;
    case pv::PG64MB: want = 2; break;
    case pv::PG256MB: want = 3; break;
    default:
      wqdma::fatal_dmalog(1, "@@@ ERROR Illegal DMAPGM : 0x%X %s:%s(%d) @@@\n", Parameter.dmapgm, "wq_dmaatb_rand", SRC,
                          __LINE__);
  }
  for (int w = 0; w < 2; ++w) {
    const int k = e.type[w];
    const uint64_t o = e.offs[w], len = e.len;
    int cand[256];
    int nc = 0;
    for (int i = 0; i < 256; ++i) {
      const wq_dma_atb_pgm_t& p = wq_dma_atb_pgm[i];
      // The mask ignores the 0x100 mark, demands 0x10 and shuts out the 0xF000 entries of other
      // cards.
      if (!p.used || (p.type[0] & 0xf0ff) != (0x10 | k)) continue;
      if (want >= 0 && p.ps != want) continue;
      // The start must lie in the entry's own part, while the end may lie in entries that follow.
      // In the general plan a short kind 6 transfer at 0.5 MiB fits row 2; one at 1.5 MiB does
      // not, but fits row 3.
      if (p.offs <= o && o + len <= p.offs + p.size && o < p.offs + p.psiz) cand[nc++] = i;
    }
    if (nc == 0) {
      char line[256];
      std::snprintf(line, sizeof line, "@@@ ERROR Not found DMAATB : type=0x%04X offs=%LfMB offs+len=%LfMB %s:%s(%d) @@@\n",
                    0x10 | k, o / 1048576.0L, (o + len) / 1048576.0L, "wq_dmaatb_rand", SRC, __LINE__);
      wqdma::fatal_dmalog(1, "%s", line);
    }
    const int i = cand[draw(seed, 0, static_cast<uint32_t>(nc) - 1)];
    const wq_dma_atb_pgm_t& p = wq_dma_atb_pgm[i];
    e.adr[w] = o + p.ladr - p.offs;
    e.atb[w] = static_cast<uint8_t>(i);
    e.ps[w] = p.ps;
    if (p.ps > 3)
      wqdma::fatal_dmalog(1, "@@@ ERROR Illegal page size : No.%d DMAATB#%03d size=0x%X %s:%s(%d) @@@\n", n, p.dir,
                          p.ps, "wq_dmaatb_rand", SRC, __LINE__);
    // The low 8 bits of the page number index the 256 type words: with 2 MiB pages, 0x20400000 is
    // page 0x102, index 2.
    e.page[w] = static_cast<uint8_t>((e.adr[w] >> SHIFT[p.ps]) & 0xff);
    if ((p.type[e.page[w]] & 0xf) != k)
      wqdma::fatal_dmalog(1, "@@@ ERROR Unmatched type : des_ent .v.s wq_dma_atb_pgm %s:%s(%d) @@@\n",
                          "wq_dmaatb_rand", SRC, __LINE__);
  }
}

void entry_line(int n, const wq_dma_des_ent_t& e, const wq_dma_des_ent_t& b, bool show_tags) {
  const uint32_t shown = is_marker(e.len) ? 0 : e.len;
  logdma("_PRINT_ %03d", n);
  logdma(" %d    %02d   %d   %03d", e.priv, e.core, e.eng, e.des);
  logdma(" %d   ", e.sync);
  logdma(" %8u", shown);
  logdma(" 0x%08llx→0x%08llx", static_cast<unsigned long long>(e.offs[0]), static_cast<unsigned long long>(e.offs[1]));
  logdma(" 0x%016llx→0x%016llx", static_cast<unsigned long long>(e.adr[0]), static_cast<unsigned long long>(e.adr[1]));
  logdma("  %c:%03d:%d:%03d:0x%x", e.mark[0], e.atb[0], e.ps[0], e.page[0], e.type[0]);
  logdma("→%c:%03d:%d:%03d:0x%x", e.mark[1], e.atb[1], e.ps[1], e.page[1], e.type[1]);
  if (show_tags) {
    if (e.len != b.len) {
      if (is_marker(e.len))
        logdma(" NOP");
      else
        logdma(" len");
    } else if (e.len == 0) {
      logdma(" len=0:OK");
    }
    for (int w = 0; w < 2; ++w) {
      if (e.offs[w] != b.offs[w]) logdma(" ofs%d", w);
      // Reverses the packing of cr_access: bits 13 to 17 and 3 to 7 make up the number, so low
      // address bits 0x2008 give 32 + 1 = 33.
      if (e.type[w] == 5)
        logdma(" typ%d:cr%lld", w, static_cast<long long>(((e.adr[w] >> 8) & 0x3e0) | ((e.adr[w] >> 3) & 0x1f)));
      else if (e.type[w] != b.type[w])
        logdma(" typ%d(%d)", w, b.type[w]);
    }
  } else if (e.len == 0) {
    logdma(" len=0:OK");
  }
  if (e.mark[0] == 'M')
    for (int x : node_dma) logdma(" r%d", peer_of(n, 0, x));
  if (e.mark[1] == 'M')
    for (int x : node_dma) logdma(" w%d", peer_of(n, 1, x));
  logdma("\n");
}

// Register writes must be 8-byte pieces on every page of the destination.
void ent_vr1(int n, const wq_dma_des_ent_t& before) {
  wq_dma_des_ent_t& e = wq_dma_des_ent[n];
  if (e.len == 0 || is_marker(e.len)) return;
  auto fail = [&](bool len_bad, uint64_t v) {
    entry_line(n, e, before, true);
    if (len_bad)
      wqdma::fatal_dmalog(1, "@@@ ERROR KXR Write 8B align : Len=0x%08llx %s:%s(%d) @@@\n",
                          static_cast<unsigned long long>(v), "ent_vr1", SRC, __LINE__);
    wqdma::fatal_dmalog(1, "@@@ ERROR KXR Write 8B align : Adr=0x%08llx %s:%s(%d) @@@\n",
                        static_cast<unsigned long long>(v), "ent_vr1", SRC, __LINE__);
  };
  auto check = [&](int kind, uint64_t start, uint64_t len) {
    if (!is_reg(kind)) return;
    if (len % 8 != 0) fail(true, len);
    if (start % 8 != 0) fail(false, start);
  };
  if (e.priv) {
    check(e.type[1], e.adr[1], e.len);
    return;
  }
  int atb = e.atb[1];
  const int ps = e.ps[1] & 3;
  const uint64_t psz = 1ull << SHIFT[ps];
  uint64_t a = e.adr[1];
  uint64_t left = e.len;
  int page = e.page[1];
  // Walks the destination page by page, since a transfer can run past page 255 into the next
  // entry, whose type word then counts. With 4 KiB pages, 0x40 bytes at 0xff0 are checked as 0x10
  // and 0x30.
  while (left != 0 && atb < 256) {
    const uint64_t piece_end = (a / psz + 1) * psz;
    const uint64_t piece = piece_end - a < left ? piece_end - a : left;
    check(wq_dma_atb_pgm[atb].type[page] & 0xf, a, piece);
    a += piece;
    left -= piece;
    if (++page == 256) {
      page = 0;
      ++atb;
    }
  }
}

}  // namespace

void ent_complete(int32_t* seed) {
  const bool multi = node_dma.size() >= 2;
  if (multi) lot_rate(static_cast<uint32_t>(dma_wq_setenv("WQ_force_dma_multi_rate", 50)));
  logdma("_PRINT_ Start %s:%s(%d)\n", "des_ent_set", SRC, __LINE__);
  logdma("_PRINT_ n   priv core eng des sync len      offs_from   offs_to    adr_from            adr_to              "
         "Multi:Dir:Size:Page:Type\n");
  int k = 0;
  for (uint32_t id = 0; id < 0x2080; ++id) {
    // Normal slots exist for cores 0 to 17; from 0x2000 on come the 128 privileged ones.
    if (id < 0x2000 && ((id >> 8) & 0x1f) >= 18) continue;
    if (!(wq_dma_slot_map[id] & 0x8000)) continue;
    const int n = static_cast<int>(wq_dma_slot_map[id] & 0x7fff);
    wq_dma_des_ent_t& e = wq_dma_des_ent[n];
    const wq_dma_des_ent_t before = e;
    // The order matters: the register fit and the CR step settle kinds and offsets, host_pages can
    // still shorten the entry, and only then can the addresses be computed and checked.
    reg_fit(seed, e);
    cr_access(seed, e);
    host_pages(e);
    if (multi) multi_marks(seed, n);
    addresses(seed, n);
    ent_vr1(n, before);
    // An entry that lost its whole length gets 0x100f, which tells it apart from one drawn empty
    // and passes the check for 0 below.
    if (before.len != 0 && e.len == 0) e.len = 0x100f;
    ++k;
    if (sw.force_len != 0) {
      const uint64_t v = sw.force_len;
      // k counts from 1 in slot order. For 0x0005004000030008, entries 1 to 3 and from 8 on get
      // 0xf, 4, 6 and 7 keep their length, and the next line gives the fifth 0x40.
      if (static_cast<uint64_t>(k) <= ((v >> 16) & 0xffff) || static_cast<uint64_t>(k) >= (v & 0xffff)) e.len = 0xf;
      if (static_cast<uint64_t>(k) == (v >> 48)) e.len = static_cast<uint32_t>((v >> 32) & 0xffff);
    }
    if (before.len != 0 && e.len == 0)
      wqdma::fatal_dmalog(1, "\n@@@ ERROR Illegal des_ent[n].len=0 : bef_len=%d %s:%s(%d) @@@\n",
                          static_cast<int>(before.len), "des_ent_set", SRC, __LINE__);
    const bool changed = e.len != before.len || e.offs[0] != before.offs[0] || e.offs[1] != before.offs[1] ||
                         e.type[0] != before.type[0] || e.type[1] != before.type[1];
    if (changed) {
      logdma("_PRINT_ --- -    --   -   --- -   ");
      logdma(" %8u", before.len);
      logdma(" 0x%08llx→0x%08llx", static_cast<unsigned long long>(before.offs[0]),
             static_cast<unsigned long long>(before.offs[1]));
      logdma(" ------------------  ------------------");
      logdma("  %c:---:-:---:0x%x", before.mark[0], before.type[0]);
      logdma("→%c:---:-:---:0x%x", before.mark[1], before.type[1]);
      logdma("\n");
    }
    entry_line(n, e, before, true);
  }
  logdma("_PRINT_ End   %s:%s(%d)\n", "des_ent_set", SRC, __LINE__);
}

}  // namespace wqdes
