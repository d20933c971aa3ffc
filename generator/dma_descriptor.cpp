// The random DMA descriptor test of a case: parameter checks, the entries
// (dma_des_entry.cpp), the optional DMA exception, the rings of every card,
// their compaction, and the ring pass that sets sync bits, chains transfers
// and lists every descriptor.  Every draw comes from a local copy of the
// master seed cell, which is stored back at the end.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dma_des_internal.h"
#include "wq_rand.h"

// Builds the descriptor rings of one case from the transfer entries. dma_descriptor trims the
// parameters, prepares peer rows and address plan, has the entries filled and may spoil one;
// write_ring then copies them into each card's rings through the slot map. Compaction must run
// before ring_pass, which turns length markers into 0 and erases the entry numbers that tie a
// descriptor to its entry. The tables are globals shared with the other units, and one seed runs
// through all steps, so moving a draw changes the later ones.
wq_dma_node_t wq_dma_node[8];
wq_dma_des_ent_t wq_dma_des_ent[WQ_DMA_ENT_MAX];
int32_t wq_dma_des_cnt;
uint32_t wq_dma_slot_map[WQ_DMA_SLOT_MAX];
uint64_t wq_dma_des_total, wq_dma_len_total;
int WQ_dma_wq_dmaexc;

namespace wqdes {

uint32_t lot[LOT_MAX];
uint32_t lot_cnt;
Switches sw;

// Does nothing once sw.read is set; dma_descriptor_reset clears it so that the environment is read
// again. sync_mode is not read here but late in dma_descriptor, under its own flag.
void read_switches() {
  if (sw.read) return;
  sw.read = true;
  sw.qemu = dma_wq_setenv("WQ_force_QEMU_VER", 0);
  sw.full_core = dma_wq_setenv("WQ_dmakxr_full_core_ON", 0);
  sw.multiread4b = dma_wq_setenv("WQ_disable_DMAKXR_MultiRead4B", 1);
  // Only the presence of the variable counts, so setting it to 0 turns this on as well.
  sw.len0 = std::getenv("WQ_des_len0_ON") != nullptr;
  // weight[i] belongs to the i-th name, so the order of this list must not change.
  static const char* const W[9] = {"WQ_force_dma_wq_v66", "WQ_force_dma_wq_v62", "WQ_force_dma_wq_v64",
                                   "WQ_force_dma_wq_v26", "WQ_force_dma_wq_v22", "WQ_force_dma_wq_v24",
                                   "WQ_force_dma_wq_v46", "WQ_force_dma_wq_v42", "WQ_force_dma_wq_v44"};
  for (int i = 0; i < 9; ++i) sw.weight[i] = dma_wq_setenv(W[i], 1);
  sw.sync_rate = dma_wq_setenv("WQ_xdmg_sync_rate", 20);
  sw.ent_type = dma_wq_setenv("WQ_des_ent_000_type", 0);
  sw.priv_rate = dma_wq_setenv("WQ_force_dma_priv_rate", 3);
  sw.cr_rate = dma_wq_setenv("WQ_force_dma_cr_rate", 50);
  sw.cr_sync = dma_wq_setenv("WQ_force_dma_cr_sync", 50);
  sw.cr_func = dma_wq_setenv("WQ_xdmg_cr_func_0000", 2);
  sw.vh4k = std::getenv("WQ_force_vh_map_4KB_ON") != nullptr;
  sw.force_len = dma_wq_setenv("WQ_force_dma_des_len", 0);
}

namespace {

bool g_sync_read = false;

// Puts the switch back to 0 so that later prints do not inherit the route.
void routed(uint32_t route, const char* line) {
  printb_dma_SW = route;
  printb("%s", line);
  printb_dma_SW = 0;
}

[[noreturn]] void stop() {
  exit_PVQ();
  wq_exit(1);
}

// ---- parameter checks ----
void dma_wq_info() {
  // The references write into Parameter itself, so later steps see the trimmed range, and each
  // check works on what the checks before it left.
  PARAMETER& P = Parameter;
  uint64_t& ofs = P.dmaofs_byte;
  uint64_t& siz = P.dmasiz_byte;
  char line[1024];
  // Cuts the range at limit: offset 0x6000000 and size 0x1000000 under 0x6b00000 leave size
  // 0xb00000. An offset past the limit gives size 0, which turns generation off later. Use it for
  // a range that ends past the limit, since the size is set to all that fits.
  auto clip = [&](uint64_t limit) {
    if (ofs > limit) {
      ofs = limit;
      siz = 0;
    } else {
      siz = limit - ofs;
    }
  };
  if (P.dmapgm == pv::PG4KB) {
    if (node_dma.size() >= 2) {
      routed(0x11, "WARNING!! PARAMETER DMAPGM=4KB->ALL : MULTI-KX MODE\n");
      logdma("_PRINT_ MULTI-KX MODEにより、パラメータを4KBページ限定から全ページ混在に変更しました %s:%s(%d)\n",
             "dma_wq_info", SRC, __LINE__);
      P.dmapgm = pv::ALL;
    } else if (ofs + siz > 0x6b00000) {
      std::snprintf(line, sizeof line, "@@@ ERROR PARAMETER DMAOFS+DMASIZ=%llu > DMAPGM=4KB MAX SIZE=%llu @@@\n",
                    static_cast<unsigned long long>(ofs + siz), 0x6b00000ULL);
      routed(0x11, line);
      logdma("_PRINT_ 4KBページ限定のDMAATB空間(KX_MEM/VH_MEM/KX_REG)のページサイズ合計を107MB以下に制限しました "
             "%s:%s(%d)\n",
             "dma_wq_info", SRC, __LINE__);
      clip(0x6b00000);
    }
  }
  constexpr uint64_t KXR_MAX = 0x2480000;
  // Offset and size are each rounded up to 8 before the comparison, so offset 4 counts as 8.
  if (!yes(P.dmakxm) && !yes(P.dmavhm) && ((ofs + 7) & ~7ull) + ((siz + 7) & ~7ull) > KXR_MAX) {
    // Tested before KXR_MAX - ofs below, which is unsigned and would wrap for a larger offset. An
    // offset that passes leaves at least 16 bytes.
    if (ofs + 16 > KXR_MAX) {
      std::snprintf(line, sizeof line,
                    "@@@ ERROR PARAMETER COMBINATION : DMAKXM=NO & DMAVHM=NO & DMAOFS+16=%llu > dma_kxr_exc_max=%llu "
                    "@@@\n",
                    static_cast<unsigned long long>(ofs + 16), static_cast<unsigned long long>(KXR_MAX));
      routed(2, line);
      char tail[256];
      std::snprintf(tail, sizeof tail, "_PRINT_ DMA試験領域の オフセット+16Byte= %LfMB(0x%08x) が",
                    (ofs + 16) / 1048576.0L, static_cast<unsigned>(ofs + 16));
      std::snprintf(line, sizeof line, "%s KXレジスタMAP= %LfMB(0x%08x) を超えています %s:%s(%d)\n", tail,
                    KXR_MAX / 1048576.0L, static_cast<unsigned>(KXR_MAX), "dma_wq_info", SRC, __LINE__);
      wqdma::fatal_dmalog(1, "%s", line);
    }
    std::snprintf(line, sizeof line,
                  "WARNING!! PARAMETER COMBINATION : DMAKXM=NO & DMAVHM=NO & DMAOFS+DMASIZ=%LfMB->%LfMB"
                  "(dma_kxr_exc_max)\n",
                  (ofs + siz) / 1048576.0L, KXR_MAX / 1048576.0L);
    routed(0x11, line);
    logdma("_PRINT_ KXレジスタ試験領域のパラメータDMASIZを %LfMB(0x%08x) → ", siz / 1048576.0L,
           static_cast<unsigned>(siz));
    siz = KXR_MAX - ofs;
    logdma("%LfMB(0x%08x) に変更しました %s:%s(%d)\n", siz / 1048576.0L, static_cast<unsigned>(siz), "dma_wq_info", SRC,
           __LINE__);
  }
  const uint64_t vh = wq_dma_vh_map_imp.total;
  if (yes(P.dmavhm) && ofs + siz > vh) {
    std::snprintf(line, sizeof line, "@@@ ERROR PARAMETER DMAOFS+DMASIZ=%llu > VH MAP SIZE=%llu @@@\n",
                  static_cast<unsigned long long>(ofs + siz), static_cast<unsigned long long>(vh));
    routed(0x11, line);
    const long long before = static_cast<long long>(ofs + siz);
    clip(vh);
    logdma("_PRINT_ VHメモリマップの容量オーバーにより、パラメータDMAOFS+DMASIZを %lld → %lld Byte に制限しました "
           "%s:%s(%d)\n",
           before, static_cast<long long>(ofs + siz), "dma_wq_info", SRC, __LINE__);
  }
  if (node_dma.size() >= 2 && ofs + siz > wq_dma_bar.size[node_dma.front() & 7][0]) {
    std::snprintf(line, sizeof line, "@@@ ERROR PARAMETER DMAOFS+DMASIZ=%llu > FPGA BAR01 128MB @@@\n",
                  static_cast<unsigned long long>(ofs + siz));
    routed(0x11, line);
    const long long before = static_cast<long long>(ofs + siz);
    clip(0x8000000);
    logdma("_PRINT_ FPGA BAR01 128MBオーバーにより、パラメータDMAOFS+DMASIZを %lld Byte → 128MB に制限しました "
           "%s:%s(%d)\n",
           before, "dma_wq_info", SRC, __LINE__);
  }
}

// Counts the engines enabled in both masks. Core 0 is the top bit, so DMADUH=C0000000 with
// DMADUE=80000000 gives 3; the low 14 bits are ignored.
int user_engines() {
  int n = 0;
  for (int c = 0; c < 18; ++c) {
    n += (static_cast<uint32_t>(Parameter.dmaduh) >> (31 - c)) & 1;
    n += (static_cast<uint32_t>(Parameter.dmadue) >> (31 - c)) & 1;
  }
  return n;
}

// ---- exception injection ----
void spoil(int32_t* seed, wq_dma_des_ent_t& e, int w, int kind) {
  // Kinds 1 and 2, and kind 4 for a user entry, change a page of the plan, so any other transfer
  // on that page is affected too. Kind 3, and kind 4 for a priv entry, change this entry alone.
  wq_dma_atb_pgm_t& p = wq_dma_atb_pgm[e.atb[w]];
  switch (kind) {
    case 1: p.winh[e.page[w]] = 1; break;
    case 2: p.ua[e.page[w]] = 1; break;
    case 3: {
      const uint32_t v = setrng(seed, 0, 0xffffffffu, 1);
      // Keeps the low 16 bits and replaces the rest: v 0x12345678 and an address ending in abc0
      // give 0x12345678abc0.
      e.adr[w] = (e.adr[w] & 0xffff) | static_cast<uint64_t>(v) << 16;
      break;
    }
    case 4:
      if (e.priv)
        e.type[w] = 0;
      else
        p.type[e.page[w]] = 0;
      break;
    default: break;
  }
  // The log counts kinds from 0, so kind 4 prints as 3. The number 999 appears when the type was
  // changed in a priv entry and not in the plan.
  printb_dma_SW = 1;
  printb("DMA EXCEPTION(0:WINH/1:UA/2:PS#/3:TYPE)=%d ADR=%016llX PRIV=%d CORE=%02d ENG=%d DES=%03d WR=%d ATB#%02d=%02X\n",
         kind - 1, static_cast<unsigned long long>(e.adr[w]), e.priv, e.core, e.eng, e.des, w,
         (e.priv && kind == 4) ? 999 : p.dir, e.page[w]);
  printb_dma_SW = 0;
}

// Once WQ_dma_wq_dmaexc is non-zero, later cases are left alone until dma_descriptor_reset clears
// it.
void inject(int32_t* seed, int count) {
  if (!yes(Parameter.dmaexc) || WQ_dma_wq_dmaexc != 0) return;
  const uint32_t v = setrng(seed, 0, 0xffffffffu, 1);
  // Bits 20 and 21 of the draw select kind 1 to 4: 0x00300000 gives 3 + 1 = 4.
  int kind = static_cast<int>(((v >> 20) & 3) + 1);
  if (count == 0) kind = 4;
  kind = static_cast<int>(dma_wq_setenv("WQ_dma_wq_dmaexc", static_cast<uint64_t>(kind)));
  WQ_dma_wq_dmaexc = kind;
  const uint32_t victim = setrng(seed, 0, static_cast<uint32_t>(count) - 1u, 1);
  uint32_t seen = 0;
  int n = -1;
  // A slot id is priv << 13 | core << 8 | engine << 7 | index, so the user slots end at 0x1fff and
  // the priv ring takes 0x2000 to 0x207f. Core values 18 to 31 fit the five bits but have no ring.
  for (uint32_t id = 0; id < 0x2080 && n < 0; ++id) {
    if (id < 0x2000 && ((id >> 8) & 0x1f) >= 18) continue;
    if (!(wq_dma_slot_map[id] & 0x8000)) continue;
    // Priv slots count for kind 4 only. The victim is drawn over the whole entry count, so for
    // other kinds it can lie past the last counted slot, and then nothing is spoiled.
    if (id >= 0x2000 && kind != 4) continue;
    if (seen++ == victim) n = static_cast<int>(wq_dma_slot_map[id] & 0x7fff);
  }
  if (n < 0) return;
  wq_dma_des_ent_t& e = wq_dma_des_ent[n];
  // The side is bit 20 of the seed itself, taken without a draw. A draw of 2 out of 0 to 2 then
  // spoils the other side as well.
  const int w = static_cast<int>((static_cast<uint32_t>(*seed) >> 20) & 1);
  spoil(seed, e, w, kind);
  if (draw(seed, 0, 2) == 2) spoil(seed, e, 1 - w, kind);
}

// ---- rings ----
bool digit_of_other(char m, int card) { return m >= '0' && m <= '7' && m - '0' != card; }

// The space number of wq_dma_space_index placed at bit 41: kind 5 is space 2 and gives
// 0x40000000000. Unlike that function, this one rejects kind 2.
uint64_t priv_multi_code(int kind, int w) {
  switch (kind) {
    case 6: return 0;
    case 4: return 0x20000000000ull;
    case 5: return 0x40000000000ull;
    case 0: return 0x60000000000ull;
    default:
      wqdma::fatal_runlog(1, "@@@ ERROR Illegal des_ent.type[%d]=0x%x %s:%s(%d) @@@\n", w, kind, "dmades_adr", SRC,
                          __LINE__);
  }
}

// Fills the four words for one card: valid bit with entry number, flags with length, source,
// destination. A length whose low four bits are all ones is a marker for a transfer this card must
// not carry out, so a real length must never end in hex f.
void descriptor(int32_t* seed, int n, int card, wq_dma_desc_t& d) {
  const wq_dma_des_ent_t& e = wq_dma_des_ent[n];
  d.w[0] = 1 | static_cast<uint64_t>(n) << 4;
  uint64_t w1 = static_cast<uint64_t>(e.sync & 1) << 35;
  if (e.priv) {
    // A side marked 'M' gets type code 2; its real kind goes into the address through
    // priv_multi_code.
    w1 |= static_cast<uint64_t>(e.mark[0] == 'M' ? 2 : (e.type[0] & 7)) << 40;
    w1 |= static_cast<uint64_t>(e.mark[1] == 'M' ? 2 : (e.type[1] & 7)) << 36;
  }
  uint32_t f = e.len;
  // A digit names the one card that performs the transfer; on the other cards the entry turns into
  // a marker.
  if (digit_of_other(e.mark[1], card)) f = 0x200f;
  // Marks a transfer whose register range touches a core whose flag on the target card is not
  // 0xff. A core spans 1 MB for kind 0 and 64 KB for kind 4. Kind 0 at 0x2ffff0 with length 0x20
  // covers cores 2 and 3; if core 3 fails, f becomes 0x403f.
  if (sw.full_core == 0) {
    for (int w = 0; w < 2; ++w) {
      int sh;
      if (e.type[w] == 0 && e.offs[w] < 0x2000000)
        sh = 20;
      else if (e.type[w] == 4 && e.offs[w] < 0x200000)
        sh = 16;
      else
        continue;
      const int target = e.mark[w] == 'M' ? peer_of(n, w, card) : card;
      if (target < 0 || target > 7) continue;
      const uint64_t first = e.offs[w] >> sh;
      uint64_t last = (e.offs[w] + e.len - 1) >> sh;
      // With length 0 the sum above lies one byte before the start, so just the first core is
      // checked.
      if (is_marker(f) || e.len == 0) last = first;
      // Cores end at 17; a start beyond that leaves the loop without a pass.
      if (last > 17) last = 17;
      for (uint64_t c = first; c <= last; ++c) {
        if (Ap_info[target].flags[c] == 0xff) continue;
        f = is_marker(f) ? f | static_cast<uint32_t>(c) << 4 : 0x400f | static_cast<uint32_t>(c) << 4;
        break;
      }
    }
  }
  // The marker reasons use separate bits, 0x2000, 0x4000 and 0x8000, so one can be ORed in without
  // losing an earlier one.
  if (sw.qemu != 0 && e.offs[0] % 8 != 0 && e.mark[1] == 'M' && is_reg(e.type[1])) f = is_marker(f) ? f | 0x800f : 0x800f;
  d.w[1] = w1 | f;
  for (int w = 0; w < 2; ++w) {
    if (e.mark[w] != 'M') {
      d.w[2 + w] = e.adr[w];
      continue;
    }
    const int peer = peer_of(n, w, card);
    if (e.priv) {
      // Kind 4, peer 3 and offset 0x1000 give 0xf23000001000.
      d.w[2 + w] = e.offs[w] | static_cast<uint64_t>(peer & 0x1f) << 36 | priv_multi_code(e.type[w], w) |
                   0xf00000000000ull;
    } else {
      const int space = wq_dma_space_index(e.type[w]);
      // mlt_ladr below uses this same plan entry. Comparing its type first stops a descriptor that
      // would point into another space.
      const int pi = mlt_plan_index(card, peer, space);
      if ((wq_dma_atb_pgm[pi].type[0] & 0xf) != e.type[w])
        wqdma::fatal_runlog(1, "@@@ ERROR Unmatch user type %s:%s(%d) @@@\n", "dmades_adr", SRC, __LINE__);
      d.w[2 + w] = mlt_ladr(seed, card, peer, space) + e.offs[w];
    }
  }
}

// Slot k of the map goes to position (start + k) % 128: with start 120, slot 10 lands at 2. Each
// position is zeroed first, because an all-zero descriptor is what ends the run for compaction.
// The start is drawn for empty rings too, which keeps the seed independent of which rings are
// filled.
void write_ring(int32_t* seed, int card, int p, int core, int eng, wq_dma_desc_t* ring, wq_dma_ctl_t& ctl) {
  const uint32_t start = draw(seed, 0, 127);
  int count = 0;
  for (uint32_t k = 0; k < 128; ++k) {
    const uint32_t pos = (start + k) % 128;
    ring[pos] = wq_dma_desc_t{};
    const uint32_t id = static_cast<uint32_t>(p) << 13 | static_cast<uint32_t>(core) << 8 |
                        static_cast<uint32_t>(eng) << 7 | k;
    if (!(wq_dma_slot_map[id] & 0x8000)) continue;
    // Leaves the whole user ring of such a core empty; its count stays 0 and the ring is switched
    // off below.
    if (!p && Ap_info[card].flags[core] != 0xff && WQ_dma_core_des != 0) continue;
    descriptor(seed, static_cast<int>(wq_dma_slot_map[id] & 0x7fff), card, ring[pos]);
    ++count;
  }
  // count is at most 128, so the remainder is 0 only for an empty ring.
  if (count % 256 != 0) {
    ctl.enable = 1;
    ctl.first = start;
  } else {
    ctl.enable = ctl.first = 0;
  }
}

bool empty(const wq_dma_desc_t& d) { return (d.w[0] | d.w[1] | d.w[2] | d.w[3]) == 0; }

}  // namespace
}  // namespace wqdes

// Closes the gaps that markers leave and keeps the order of the rest. The run ends at the first
// all-zero descriptor. With first 5 and contents A, marker, B, the run is 3 long, B moves from
// position 7 to 6, and 7 is cleared.
void wq_dma_ring_compact(wq_dma_desc_t* ring, wq_dma_ctl_t& ctl) {
  using namespace wqdes;
  if (ctl.enable == 0) return;
  const uint32_t first = static_cast<uint32_t>(ctl.first & 127);
  uint32_t m = 0;
  while (m < 128 && !empty(ring[(first + m) % 128])) ++m;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < m; ++i) {
    // Taken as a copy; kept never overtakes i, so no descriptor is overwritten before it has been
    // read.
    const wq_dma_desc_t d = ring[(first + i) % 128];
    if (is_marker(static_cast<uint32_t>(d.w[1]))) continue;
    ring[(first + kept++) % 128] = d;
  }
  // Clears the places behind the moved descriptors, which would otherwise appear twice.
  for (uint32_t i = kept; i < m; ++i) ring[(first + i) % 128] = wq_dma_desc_t{};
  // With both fields 0, ring_pass skips the ring.
  if (kept == 0) ctl.enable = ctl.first = 0;
  // Descriptors behind the ring's end stay in the image but no engine reaches
  // them: marked never used, so they read idle and a finished ring is seen
  // finished instead of pending until the stop poll gives up.  The ring pass
  // never walks them, so a marker among them gets its length 0 here: its low
  // bits are no bits of a card's length field.
  for (uint32_t i = kept; i < 128; ++i) {
    wq_dma_desc_t& d = ring[(first + i) % 128];
    d.w[0] &= ~0xFULL;
    if (is_marker(static_cast<uint32_t>(d.w[1]))) d.w[1] &= ~0xFFFFFFFFULL;
  }
}

namespace wqdes {
namespace {

// Visits the 36 user rings and then the priv ring. Callbacks draw from the seed, so this order is
// part of what a seed reproduces.
template <typename F>
void each_ring(int card, F f) {
  wq_dma_node_t& img = wq_dma_node[card];
  for (int c = 0; c < 18; ++c)
    for (int e = 0; e < 2; ++e) f(0, c, e, img.core[c].des[e], img.core[c].ctl[e]);
  f(1, 0, 0, img.pdes, img.pctl);
}

// ---- ring pass ----
struct PassTotals {
  uint64_t descriptors = 0, bytes = 0;
};

// Sets the sync bits and may chain the descriptor that follows a sync one to an earlier transfer
// by taking over an address of it. Choice 1 reads what that transfer wrote, choice 2 writes where
// it read. Each descriptor is then logged and stored in its final form.
void ring_pass(int32_t* seed, int card, int p, int core, int eng, wq_dma_desc_t* ring, wq_dma_ctl_t& ctl,
               PassTotals& t) {
  if (ctl.enable == 0 && ctl.first == 0) return;
  // The low seven bits are a percentage and bit 7 turns chaining off: 10 chains a candidate with
  // 10 percent chance, 0x8a makes the same chance draws but chains nothing.
  const uint32_t rate = static_cast<uint32_t>(sw.sync_mode & 0x7f);
  const bool off = (sw.sync_mode & 0x80) != 0;
  const uint32_t first = static_cast<uint32_t>(ctl.first & 127);
  logdma("_PRINT_ --- node=%d priv=%d core=%02d eng=%d ------- ------", card, p, core, eng);
  logdma(" readp=0x%016llx(des=%03lld)", static_cast<unsigned long long>(ctl.first), static_cast<long long>(ctl.first));
  logdma("\n");
  // S ends as the last position in ring order whose entry writes to kind 6. That descriptor gets
  // its sync bit regardless of what was drawn for it; -1 means there is none.
  int S = -1;
  for (uint32_t k = 0; k < 128; ++k) {
    const uint32_t pos = (first + k) % 128;
    if (empty(ring[pos])) continue;
    const int n = static_cast<int>((ring[pos].w[0] >> 4) & 0xfff);
    if (n < WQ_DMA_ENT_MAX && wq_dma_des_ent[n].type[1] == 6) S = static_cast<int>(pos);
  }
  // Positions a later descriptor may refer to: W holds those that wrote memory, R those that read
  // it.
  std::vector<uint32_t> W, R;
  // Entry number by ring position, needed because word 0 loses it as soon as a descriptor is
  // finished.
  int owner[128];
  for (int& o : owner) o = -1;
  bool prev_sync = false;
  const size_t ndma = node_dma.size();
  for (uint32_t k = 0; k < 128; ++k) {
    const uint32_t pos = (first + k) % 128;
    wq_dma_desc_t& d = ring[pos];
    if (empty(d)) continue;
    const int n = static_cast<int>((d.w[0] >> 4) & 0xfff);
    if (n >= WQ_DMA_ENT_MAX) continue;  // not one of this case's descriptors
    wq_dma_des_ent_t& e = wq_dma_des_ent[n];
    uint64_t w1 = d.w[1];
    if (static_cast<int>(pos) == S) {
      w1 |= 1ull << 35;
      e.sync = 1;
    } else {
      // Entries are shared by the cards. An earlier ring pass may have set e.sync after this
      // descriptor was written, so the bit is added again.
      w1 |= static_cast<uint64_t>(e.sync & 1) << 35;
    }
    uint32_t f = static_cast<uint32_t>(w1);
    uint64_t src = d.w[2], dst = d.w[3];
    const uint64_t src0 = src, dst0 = dst;
    const uint32_t f0 = f;
    bool src_changed = false, dst_changed = false;
    int ref_pos = -1;
    int diff_plus = 0;
    const bool srcMem = is_mem(e.type[0]), dstMem = is_mem(e.type[1]);
    // For A, B with sync, C and D: C may refer to A or B, then both lists are emptied and D starts
    // a new group.
    if (prev_sync) {
      int choice = 0;  // 1 read-after-write, 2 write-after-read
      auto pct = [&] { return draw(seed, 1, 100) <= rate; };
      if (srcMem && !W.empty() && dstMem) {
        if (R.empty()) {
          if (pct()) choice = 1;
        } else if (pct()) {
          choice = static_cast<int>(draw(seed, 1, 2));
        }
      } else if (srcMem && !W.empty() && !dstMem) {
        if (pct()) choice = 1;
      } else if (dstMem && !R.empty()) {
        if (pct()) choice = 2;
      }
      // The choice is dropped, but one draw is still made in place of the list pick.
      if (choice != 0 && off) {
        draw(seed, 0, 100);
        choice = 0;
      }
      if (choice != 0) {
        const std::vector<uint32_t>& list = choice == 1 ? W : R;
        const uint32_t j = list[draw(seed, 0, static_cast<uint32_t>(list.size()) - 1)];
        // This descriptor has already been through the loop, so its addresses and length are
        // final, including any chaining of its own.
        const wq_dma_desc_t& r = ring[j];
        const int nj = owner[j] >= 0 ? owner[j] : n;
        uint64_t* changed;
        if (choice == 1) {
          src = r.w[3];
          // In a priv ring the type code must travel with the address: the destination code at bit
          // 36 becomes the source code at bit 40.
          if (p) w1 = (w1 & ~(7ull << 40)) | ((r.w[1] >> 36) & 7) << 40;
          changed = &src;
          src_changed = true;
        } else {
          dst = r.w[2];
          if (p) w1 = (w1 & ~(7ull << 36)) | ((r.w[1] >> 40) & 7) << 36;
          changed = &dst;
          dst_changed = true;
        }
        ref_pos = static_cast<int>(j);
        uint32_t refl = static_cast<uint32_t>(r.w[1]);
        const int new_src_kind = choice == 1 ? wq_dma_des_ent[nj].type[1] : e.type[0];
        const char new_src_mark = choice == 1 ? wq_dma_des_ent[nj].mark[1] : e.mark[0];
        if (!is_marker(f)) {
          if (is_marker(refl)) {
            f = refl;
          } else {
            // A destination outside memory takes whole 8-byte units: 0x1c becomes 0x18.
            if (!dstMem) refl &= ~7u;
            if (sw.multiread4b != 0 && !is_mem(new_src_kind) && new_src_mark == 'M') refl &= ~7u;
            // Keeps the chained transfer inside the referenced range. A shorter reference sets the
            // length; otherwise the transfer covers the end of the range: reference 0x100 and own
            // length 0x40 move the address up by 0xc0.
            if (refl < f) {
              f = refl;
              diff_plus = static_cast<int>(refl);
            } else {
              *changed += refl - f;
              diff_plus = static_cast<int>(refl - f + f);
            }
          }
        }
        // Repeats the alignment test of descriptor(), since the source address has just changed.
        if (sw.qemu != 0 && choice == 1 && src % 8 != 0 && !dstMem && e.mark[1] == 'M')
          f = is_marker(f) ? f | 0x800f : 0x800f;
      }
    }
    // The descriptor after a sync one closes the group and is itself not recorded.
    if (prev_sync) {
      W.clear();
      R.clear();
    } else {
      if (srcMem) {
        // With one DMA card each memory source is recorded. With two, the destination must be kind
        // 6; with more, the source must also be unmarked.
        const bool join = ndma <= 1 || (ndma == 2 && e.type[1] == 6) || (e.type[1] == 6 && e.mark[0] == '_');
        if (join) R.push_back(pos);
      }
      if (dstMem) W.push_back(pos);
    }
    owner[pos] = n;
    const int sync_bit = static_cast<int>((w1 >> 35) & 1);
    logdma("_PRINT_ %03d node=%d priv=%d core=%02d eng=%d des=%03d sync=%d", n, card, p, core, eng, pos, sync_bit);
    logdma(" %c:0x%x:0x%016llx", e.mark[0], e.type[0], static_cast<unsigned long long>(src));
    logdma(" %c:0x%x:0x%016llx", e.mark[1], e.type[1], static_cast<unsigned long long>(dst));
    // Markers still present here, or set just above, become length 0, so none is stored.
    if (is_marker(f)) {
      logdma(" %8d 0x%04llX", 0, static_cast<unsigned long long>(f));
      f = 0;
    } else {
      logdma(" %8llu", static_cast<unsigned long long>(f));
      t.bytes += f;
    }
    const int before_len = is_marker(f0) ? 0 : static_cast<int>(f0);
    if (src_changed)
      logdma(" r:%c:0x%x:0x%016llx:%d→%03d:%d", e.mark[0], e.type[0], static_cast<unsigned long long>(src0), before_len,
             ref_pos, diff_plus);
    if (dst_changed)
      logdma(" w:%c:0x%x:0x%016llx:%d→%03d:%d", e.mark[1], e.type[1], static_cast<unsigned long long>(dst0), before_len,
             ref_pos, diff_plus);
    logdma("\n");
    ++t.descriptors;
    // Removes the entry number, keeping the low four and the top 16 bits.
    d.w[0] &= 0xffff00000000000full;
    d.w[1] = (w1 & ~0xffffffffull) | f;
    d.w[2] = src;
    d.w[3] = dst;
    // The flag lasts for one descriptor even if that one has sync set too, so two neighbours are
    // never both candidates for chaining.
    prev_sync = prev_sync ? false : e.sync != 0;
  }
}

}  // namespace

}  // namespace wqdes

using namespace wqdes;

void dma_descriptor() {
  read_switches();
  int32_t seed = static_cast<int32_t>(*get_rand_mst_ptr());
  printb_dma_SW = 0x11;
  printb("--- TESTING CASE=%08u SEED=%08X ---\n", static_cast<unsigned>(exc_run_chkgrp), exc_cur_seed);
  printb_dma_SW = 0;

  dma_wq_info();

  wq_dma_kxr_map_set(&seed);
  // The priv rows come first because build_user draws its passes from them. With fewer than two
  // DMA cards both calls return without building anything.
  dma_mltkx(&seed, -20, 1, 0, 0);
  dma_mltkx(&seed, -20, 0, 0, 0);
  dma_atb_pgm(&seed);
  std::memset(wq_dma_des_ent, 0, sizeof wq_dma_des_ent);
  // The zero left by memset is not the unmarked state; later tests look for '_'.
  for (wq_dma_des_ent_t& e : wq_dma_des_ent) e.mark[0] = e.mark[1] = '_';
  std::memset(wq_dma_slot_map, 0, sizeof wq_dma_slot_map);
  std::memset(lot, 0, sizeof lot);
  lot_cnt = 0;

  const PARAMETER& P = Parameter;
  // With generation off the slot map stays empty, and write_ring still runs and clears the
  // descriptors of the case before.
  bool generate = true;
  if (!yes(P.dmakxm) && !yes(P.dmavhm) && !yes(P.dmakxr) && !yes(P.dma_cr)) generate = false;
  if (P.dmasiz_byte == 0 || P.dmadnm == 0) generate = false;
  if (P.dmaduh == 0 && P.dmadue == 0 && P.dmapri == pv::NO) {
    char line[128];
    std::snprintf(line, sizeof line, "@@@ ERROR PARAMETER DMADUH=%08X DMADUE=%08X DMAPRI=NO @@@\n",
                  static_cast<unsigned>(P.dmaduh), static_cast<unsigned>(P.dmadue));
    routed(0x12, line);
    generate = false;
  }
  int count = 0;
  if (generate) {
    if (big_pages() && yes(P.dmavhm) && user_engines() > 0 && !yes(P.dmakxm) && !yes(P.dmakxr) && !yes(P.dma_cr)) {
      routed(2,
             "@@@ ERROR PARAMETER COMBINATION : DMAPGM=(64MB|256MB) & DMAVHM=YES & DMAKXM=NO & DMAKXR=NO & DMA_CR=NO "
             "@@@\n");
      stop();
    }
    // A ring holds 128 descriptors, so a larger number is cut when at most one ring is in use.
    if (P.dmadnm > 128) {
      const bool few_checked = P.dmaduh == 0 || P.dmadue == 0 || P.dmapri == pv::NO;
      if (few_checked && user_engines() + (P.dmapri == pv::YES ? 1 : 0) <= 1) {
        char line[160];
        std::snprintf(line, sizeof line, "WARNING!! PARAMETER DMADNM=%d->128 : DMADUH=%08X DMADUE=%08X DMAPRI=%s\n",
                      P.dmadnm, static_cast<unsigned>(P.dmaduh), static_cast<unsigned>(P.dmadue),
                      P.dmapri == pv::YES ? "YES" : "NO");
        routed(0x12, line);
        Parameter.dmadnm = 128;
      }
    }
    // The order matters: inject alters finished addresses and types, and write_ring further down
    // copies them into the descriptors.
    count = ent_set(&seed);
    ent_complete(&seed);
    inject(&seed, count);
  }
  wq_dma_des_cnt = count;

  for (int card : node_list) {
    if (card < 0 || card > 7) continue;
    each_ring(card, [&](int p, int c, int e, wq_dma_desc_t* ring, wq_dma_ctl_t& ctl) {
      write_ring(&seed, card, p, c, e, ring, ctl);
    });
  }
  // With len0 on, the markers stay in the rings and ring_pass turns them into descriptors of
  // length 0.
  if (!sw.len0)
    for (int card : node_list) {
      if (card < 0 || card > 7) continue;
      each_ring(card, [&](int, int, int, wq_dma_desc_t* ring, wq_dma_ctl_t& ctl) { wq_dma_ring_compact(ring, ctl); });
    }

  if (!g_sync_read) {
    g_sync_read = true;
    sw.sync_mode = dma_wq_setenv("WQ_xdmg_sync_mode", 10) & 0xff;
  }
  logdma("_PRINT_ Start %s:%s(%d)\n", "dma_descriptor", SRC, __LINE__);
  logdma("_PRINT_ n   node   priv   core    eng   des     sync   adr_from                 adr_to                        "
         "len\n");
  PassTotals t;
  for (int card : node_list) {
    if (card < 0 || card > 7) continue;
    each_ring(card, [&](int p, int c, int e, wq_dma_desc_t* ring, wq_dma_ctl_t& ctl) {
      ring_pass(&seed, card, p, c, e, ring, ctl, t);
    });
  }
  // Adds the average per card by integer division: 301 descriptors on 3 cards add 100. The test
  // avoids a division by zero.
  if (!node_list.empty()) {
    wq_dma_des_total += t.descriptors / node_list.size();
    wq_dma_len_total += t.bytes / node_list.size();
  }
  // The entry number in word 0 is the generator's own: a card's descriptor
  // register holds only the valid bit, the status and the exception bits
  // there.  The pass removes it from every descriptor it walks; a ring it
  // skips (emptied by the compaction) keeps its never-used descriptors, which
  // must not carry it either, or the card and the reference image differ.
  for (int card : node_list) {
    if (card < 0 || card > 7) continue;
    each_ring(card, [&](int, int, int, wq_dma_desc_t* ring, wq_dma_ctl_t&) {
      for (int k = 0; k < 128; ++k) ring[k].w[0] &= 0xffff00000000000full;
    });
  }
  logdma("_PRINT_ End   %s:%s(%d)\n", "dma_descriptor", SRC, __LINE__);
  *get_rand_mst_ptr() = static_cast<uint32_t>(seed);
}

// Returns to the start state: the environment is read again, an exception may be injected again, a
// half-used peer pass is dropped and the ring images are zeroed.
void dma_descriptor_reset() {
  sw = Switches{};
  g_sync_read = false;
  multi_reset();
  WQ_dma_wq_dmaexc = 0;
  wq_dma_des_total = wq_dma_len_total = 0;
  std::memset(wq_dma_node, 0, sizeof wq_dma_node);
}
