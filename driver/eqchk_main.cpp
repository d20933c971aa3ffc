// Comparison of the reference and the implementation-side node of one card,
// resource by resource, into the verdict tables.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "wq_card_run.h"
#include "wq_check.h"
#include "wq_dma.h"
#include "wq_driver.h"
#include "wq_gen.h"
#include "wq_imp_api.h"
#include "wq_parm.h"
#include "wq_setenv.h"
#include "zr_node.h"

// Compares the registers and memory of a reference, an implementation and a third node and records
// one-letter verdicts: 'O' for good, 'N' for different, 'E' for a wrong state found even where the
// sides agree. eqchk_main walks the tested cores and sets the shared cmp_*_n, *_c and own_ap_l
// globals that chk_cr, chk_pmc and node_wide depend on. Resource verdicts go to Flg_tbl and
// Flg_stbl, bad cores to Eq_Chk_tbl, and a bad card to Chk. eqchk_main turns these summaries bad
// but does not turn them good again, so flg_clear has to run before a fresh comparison.
char Chk = 'G';
char Eq_Chk_tbl[32];
char Chk_DMA[18];
// Phase of the run: 'C' for the ordinary test, 'A' for the analyzer, 'B' for data from before the
// error. The st_ter count and the report headings depend on it.
char Err_chk_md = 'C';
uint32_t st_ter;
// Set to 1 when the low two bits of EXS differ between the nodes. It is reset on entry to
// eqchk_main, not by flg_clear.
int exs_bad;
// Slot of the core being compared. chk_cr and chk_pmc take no core argument and read it from here,
// so it must be set before either is called.
int own_ap_l;
char Flg_tbl[FLG_TBL_SIZE];
char Flg_stbl[FLG_STBL_SIZE];
int anl_non_chk_vreg_flg[32];
int anl_non_chk_vreg[32];

namespace {

bool env(const char* name) { return std::getenv(name) != nullptr; }

// compare X into i: the entry is the flag and takes the verdict.
char into(int i, const void* r, const void* m, const void* a, int bytes) {
  // The old verdict goes in as the flag argument and is then overwritten by the result. A caller
  // that compares two pieces into one entry must therefore keep the first result itself if it has
  // to survive.
  Flg_tbl[i] = wq_3cmp(const_cast<uint64_t*>(static_cast<const uint64_t*>(r)),
                       const_cast<uint64_t*>(static_cast<const uint64_t*>(m)),
                       const_cast<uint64_t*>(static_cast<const uint64_t*>(a)), -1, bytes, Flg_tbl[i]);
  return Flg_tbl[i];
}
char into_mem(int i, uint64_t address, uint64_t bytes) {
  Flg_tbl[i] = wq_3cmp_mem(address, -1, static_cast<int>(bytes), Flg_tbl[i]);
  return Flg_tbl[i];
}

uint64_t adrs(const TEST_AREA_ADRS& a) { return data8b_value(a.adrs); }

// Host images compared word by word, each word read big-endian, in blocks of
// 1024 through the staging buffers; the implementation image stands for the
// third column too.
char host_image(int i, const uint8_t* r, const uint8_t* m, uint64_t bytes) {
  // Rounds up to whole words, so 20 bytes become 3 words and 24 bytes are read from both images;
  // the buffers must be readable that far. With zero bytes the loop does not run and the entry
  // keeps its verdict.
  const uint64_t words = (bytes + 7) / 8;
  char v = Flg_tbl[i];
  for (uint64_t k = 0; k < words;) {
    const uint64_t n = words - k < 1024 ? words - k : 1024;
    for (uint64_t j = 0; j < n; ++j) {
      uint64_t x, y;
      std::memcpy(&x, r + 8 * (k + j), 8);
      std::memcpy(&y, m + 8 * (k + j), 8);
      ref_K[j] = __builtin_bswap64(x);
      imp_K[j] = adf_K[j] = __builtin_bswap64(y);
    }
    v = wq_3cmp(ref_K, imp_K, adf_K, -1, static_cast<int>(8 * n), v);
    // Stops at the first block that is not good, so a later block cannot replace the bad verdict.
    if (v != 'O') break;
    k += n;
  }
  Flg_tbl[i] = v;
  return v;
}

// Where a register-map address lies in a node's register images, or null.
uint8_t* kxr_place(Node* node, uint64_t a, int card, int* core, uint64_t* room) {
  *core = -1;
  // Below 0x2000000 each core owns 1 MiB, and bit 19 selects its system area over its user area.
  // Address 0x380010 gives core 3, system area, offset 0x10, with 0x7fff0 bytes of room left.
  if (a < 0x2000000) {
    const int c = static_cast<int>(a >> 20);
    if (c >= static_cast<int>(node->core_count) || Ap_info[card].flags[c] == 0) return nullptr;
    *core = c;
    Core* k = node->cores[c];
    const uint64_t off = a & 0x7ffff;
    *room = 0x80000 - off;
    return (a & 0x80000) ? reinterpret_cast<uint8_t*>(k->system_area) + off
                         : reinterpret_cast<uint8_t*>(k->user_area) + off;
  }
  if (a < 0x2200000) {
    *room = 0x200000 - (a & 0x1fffff);
    return reinterpret_cast<uint8_t*>(node->common_area) + (a & 0x1fffff);
  }
  // Here each core owns 64 KiB: the first 4 KiB page is exs_page, the other 60 KiB are sys60_area.
  // Address 0x2213008 gives core 1, page 3, so offset 0x2008 in sys60_area.
  if (a < 0x2400000) {
    const int c = static_cast<int>((a - 0x2200000) >> 16);
    if (c >= static_cast<int>(node->core_count) || Ap_info[card].flags[c] == 0) return nullptr;
    *core = c;
    Core* k = node->cores[c];
    if (((a >> 12) & 0xf) == 0) {
      *room = 0x1000 - (a & 0xfff);
      return reinterpret_cast<uint8_t*>(k->exs_page) + (a & 0xfff);
    }
    const uint64_t off = (a & 0xffff) - 0x1000;
    *room = 60 * 1024 - off;
    return reinterpret_cast<uint8_t*>(k->sys60_area) + off;
  }
  *room = 0x100000 - (a & 0xfffff);
  return reinterpret_cast<uint8_t*>(node->node_reg_area) + (a & 0xfffff);
}

// With WQ_dma_core_des at zero the rings of all 18 cores are compared, otherwise only those of
// cores under test.
bool dma_core_compared(int c, int card) { return WQ_dma_core_des == 0 || Test_ap_info[card].flags[c] == 0xff; }

// The node-wide compare; returns the differences counted.
int node_wide(int s, int card) {
  Node* R = cmp_ref_n;
  Node* I = cmp_imp_n;
  Node* A = cmp_adf_n;
  int d = 0;
  // Counts a difference and marks the core's DMA as bad. One core can add several counts, since
  // its ring, job id and control registers are judged separately.
  auto bad_dma = [&](int c) {
    ++d;
    Chk_DMA[c] = 'B';
  };
  for (int c = 0; c < 18; ++c) {
    if (!dma_core_compared(c, card)) continue;
    const auto& rr = R->node_reg_area->DMADES[2 * c];
    char v = into(flg::DMA_RING + c, rr, I->node_reg_area->DMADES[2 * c], A->node_reg_area->DMADES[2 * c], 8192);
    if (v == 'O') {
      // Equal rings can still be wrong: any of the 256 reference descriptors with a bit set in the
      // top 16 of word 0 turns the verdict to 'E'. Only the reference needs looking at, because
      // this runs after a good compare.
      const dma_descriptor_t* desc = R->node_reg_area->DMADES[2 * c];
      for (int k = 0; k < 256 && v == 'O'; ++k)
        if ((desc[k].word[0] >> 48) != 0) v = 'E';
      Flg_tbl[flg::DMA_RING + c] = v;
    }
    if (v != 'O') bad_dma(c);
    if (into(flg::DMA_JID + c, R->node_reg_area->DMACTL_PACK[c].DMAJIDR, I->node_reg_area->DMACTL_PACK[c].DMAJIDR,
             A->node_reg_area->DMACTL_PACK[c].DMAJIDR, 16) != 'O')
      bad_dma(c);
    const auto& rc = R->node_reg_area->DMACTL_PACK[c].DMACTL;
    v = into(flg::DMA_CTL + c, rc, I->node_reg_area->DMACTL_PACK[c].DMACTL, A->node_reg_area->DMACTL_PACK[c].DMACTL,
             32);
    if (v == 'O' && ((rc[0][1] | rc[1][1]) >> 63) != 0) v = Flg_tbl[flg::DMA_CTL + c] = 'E';
    if (v != 'O') bad_dma(c);
  }
  char v = into(flg::PDMA_CTL, R->node_reg_area->DMACTLP, I->node_reg_area->DMACTLP, A->node_reg_area->DMACTLP, 16);
  if (v == 'O' && (R->node_reg_area->DMACTLP[1] >> 63) != 0) v = Flg_tbl[flg::PDMA_CTL] = 'E';
  if (v != 'O') bad_dma(s);

  // The narrowed masks are meant for this one ring. They go back to all ones straight after it, or
  // the compares that follow would run with them too.
  msk_K[2] = msk_K[3] = 0xffff000000000000ULL;
  v = into(flg::PDMA_RING, R->node_reg_area->DMADESP, I->node_reg_area->DMADESP, A->node_reg_area->DMADESP, 4096);
  msk_K[2] = msk_K[3] = ~0ULL;
  if (v == 'O')
    for (int k = 0; k < 128 && v == 'O'; ++k)
      if ((R->node_reg_area->DMADESP[k].word[0] >> 48) != 0) v = Flg_tbl[flg::PDMA_RING] = 'E';
  if (v != 'O') bad_dma(s);

  const uint64_t dma_at = adrs(dma_d_area) + dmadat_offs;
  // With mode bit 0x100 the data area is compared once for each node in node_dma, all into one
  // entry. The loop leaves at the first 'N' so that a later node cannot overwrite it.
  if (WQ_mode & 0x100) {
    for (int n : R->node_dma) {
      Flg_tbl[flg::DMA_DATA] =
          wq_3cmp_mem_node(dma_at, -1, static_cast<int>(dmadat_size), Flg_tbl[flg::DMA_DATA], n);
      if (Flg_tbl[flg::DMA_DATA] == 'N') break;
    }
    v = Flg_tbl[flg::DMA_DATA];
  } else {
    v = into_mem(flg::DMA_DATA, dma_at, dmadat_size);
  }
  if (v == 'N') bad_dma(s);

  // The host images take part only when both sides have one; either pointer being null skips their
  // compares here and for the HMA data below.
  const bool vhm = !env("WQ_vhm_ignore") && dma_vh_area_ref != nullptr && dma_vh_area_imp != nullptr;
  if (vhm) {
    if (host_image(flg::DMA_VH, dma_vh_area_ref + dma_vh_adr_ref[1] + dmadat_offs,
                   dma_vh_area_imp + dma_vh_adr_imp[1] + dmadat_offs, dmadat_size) == 'N')
      bad_dma(s);
  }

  if (Parameter.dmasiz_byte != 0 && (Parameter.dmakxr == pv::YES || Parameter.dma_cr == pv::YES)) {
    // Widens the transfer to whole 8-byte words. Offset 0x1005 with size 0x10 ends at 0x1015, so
    // the window becomes 0x1000 up to 0x1018.
    const uint64_t lo = Parameter.dmaofs_byte & ~7ULL;
    const uint64_t hi = (Parameter.dmaofs_byte + Parameter.dmasiz_byte + 7) & ~7ULL;
    for (int i = 0; i < wq_dma_kxr_map.count && i < KXR_MAP_MAX; ++i) {
      const wq_dma_kxr_entry_t& g = wq_dma_kxr_map.entry[i];
      if (g.compare == 0) continue;
      const uint64_t a = g.start, e = g.start + g.size;
      int core = -1;
      uint64_t room = 0;
      // This first lookup finds the owning core and drops regions whose core is absent. The region
      // is looked up again below, at the point where it meets the transfer window.
      uint8_t* rp = kxr_place(R, a, card, &core, &room);
      if (rp == nullptr) continue;
      if (hi <= a || e <= lo) continue;
      if (g.compare >= 2) {
        const uint64_t from = a > lo ? a : lo;
        const uint64_t to = e < hi ? e : hi;
        int c2;
        uint64_t room2;
        uint8_t* r = kxr_place(R, from & ~7ULL, card, &c2, &room2);
        uint8_t* m = kxr_place(I, from & ~7ULL, card, &c2, &room2);
        uint8_t* x = kxr_place(A, from & ~7ULL, card, &c2, &room2);
        // Whole words, inside the register area the region lies in.
        uint64_t len = ((to - from) + 7) & ~7ULL;
        if (len > room2) len = room2 & ~7ULL;
        into(flg::KXR, r, m, x, static_cast<int>(len));
      }
      if (Flg_tbl[flg::KXR] != 'O') {
        ++d;
        // A region inside one core's registers blames that core. A region in the common or node
        // registers has core -1 and blames all cores present on the card.
        if (core >= 0) {
          if (core < 18) Chk_DMA[core] = 'B';
        } else {
          for (int c = 0; c < 18; ++c)
            if (Ap_info[card].flags[c] != 0) Chk_DMA[c] = 'B';
        }
      }
    }
  }

  if (!env("WQ_xdmg_not_compare_hma")) {
    if (vhm && host_image(flg::HMA_VH, dma_vh_area_ref + hma_vh_adr_ref[1], dma_vh_area_imp + hma_vh_adr_imp[1],
                          hma_test_sz) == 'N')
      ++d;
    if (into_mem(flg::HMA_DATA, adrs(dma_d_area) + 0x40000000ULL, hma_test_sz) == 'N') ++d;
  }

  for (int i = 0; i < 256; ++i) {
    const uint64_t* rd = &R->common_area->DMAATBD[i];
    const uint64_t* md = &I->common_area->DMAATBD[i];
    const uint64_t* ad = &A->common_area->DMAATBD[i];
    // Entries with bit 0 clear on all three nodes are skipped; if one side alone has it set, the
    // entry is still compared.
    if (((*rd | *md | *ad) & 1) == 0) continue;
    if (into(flg::DMAATB, rd, md, ad, 8) != 'O') break;
  }
  if (Flg_tbl[flg::DMAATB] == 'N') bad_dma(s);

  const char va = into(flg::PCIATB, &R->common_area->PCIATBA, &I->common_area->PCIATBA,
                       &A->common_area->PCIATBA, 8);
  const char ve = into(flg::PCIATB, R->common_area->PCIATB, I->common_area->PCIATB, A->common_area->PCIATB, 32768);
  // The table compare has just overwritten the verdict of the PCIATBA compare, so an 'N' from the
  // first is put back.
  if (va == 'N') Flg_tbl[flg::PCIATB] = 'N';
  (void)ve;
  if (Flg_tbl[flg::PCIATB] == 'N') {
    ++d;
    Eq_Chk_tbl[s] = 'B';
  }
  return d;
}

}  // namespace

// Puts all verdicts back to good and drops the stall mark. Without it, a core found bad in an
// earlier comparison would still read 'B' and make the next one fail.
void flg_clear() {
  Chk = 'G';
  std::memset(Eq_Chk_tbl, 'G', sizeof Eq_Chk_tbl);
  std::memset(Flg_tbl, 'O', sizeof Flg_tbl);
  std::memset(Flg_stbl, 'O', sizeof Flg_stbl);
  std::memset(Chk_DMA, 'G', sizeof Chk_DMA);
  zrsim_single_stalled = 0;
}

bool chk_cr() {
  const int s = own_ap_l;
  if (env("WQ_cr_cache_test")) {
    Flg_tbl[flg::CR + s] = 'O';
    return false;
  }
  // Compares 32 consecutive communication registers starting at the core's own page, copied out
  // first because get_cr yields one value at a time. Returns true only for 'N'.
  const int p = static_cast<int>(Test_cr_info[s].cr_page);
  uint64_t r[32], m[32], a[32];
  for (int i = 0; i < 32; ++i) {
    r[i] = cmp_ref_n->get_cr(p + i);
    m[i] = cmp_imp_n->get_cr(p + i);
    a[i] = cmp_adf_n->get_cr(p + i);
  }
  return into(flg::CR + s, r, m, a, 256) == 'N';
}

bool chk_pmc(int n) {
  const int s = own_ap_l;
  // Each counter has 32 consecutive entries, one per slot: counter 5 of core 3 is at PMC + 0xa3.
  const int i = flg::PMC + 0x20 * n + s;
  const bool counted = n == 0 || n == 5 || n == 9;
  // Counters 0, 5 and 9 are also left out during a cache test and on the core named by mscore. An
  // excluded counter is set to 'O' so that no stale verdict remains.
  if (env("WQ_xdmg_not_compare") || env("WQ_pmc_ignore") || (env("WQ_cache_test") && counted) ||
      (Parameter.mscore == s && counted)) {
    Flg_tbl[i] = 'O';
    return false;
  }
  return into(i, &ref_c->user_area->PMC[n], &imp_c->user_area->PMC[n], &adf_c->user_area->PMC[n], 8) == 'N';
}

void eqchk_main(Node* ref, Node* imp, Node* adf, int card) {
  // A node's DMA thread may still make its last pass over the rings and
  // controls after the stop poll: the compare holds each node's mutex (in
  // address order, each once).
  std::mutex* locks[3] = {&ref->node_mutex, &imp->node_mutex, &adf->node_mutex};
  // The same node may be passed in more than one role, and locking a std::mutex twice from one
  // thread is undefined, so duplicates are removed. The fixed order keeps two threads taking these
  // locks this way from deadlocking.
  std::sort(locks, locks + 3);
  std::mutex* const* end = std::unique(locks, locks + 3);
  for (std::mutex* const* m = locks; m != end; ++m) (*m)->lock();
  // Releases the locks in reverse order on every way out of the function.
  struct Unlock {
    std::mutex* const* b;
    std::mutex* const* e;
    ~Unlock() {
      for (std::mutex* const* m = e; m != b; --m) (*(m - 1))->unlock();
    }
  } unlock{locks, end};
  cmp_ref_n = ref;
  cmp_imp_n = imp;
  cmp_adf_n = adf;
  exs_bad = 0;
  int d = 0;
  bool first = true;
  const bool xdmg = env("WQ_xdmg_not_compare");
  for (int s = 0; s < 18; ++s) {
    if (Test_ap_info[card].flags[s] != 0xff) continue;
    if (s >= static_cast<int>(ref->core_count) || s >= static_cast<int>(imp->core_count)) continue;
    own_ap_l = s;
    ref_c = ref->cores[s];
    imp_c = imp->cores[s];
    adf_c = adf->cores[s];
    const user_reg_pre_t* ru = ref_c->user_area;
    const user_reg_pre_t* mu = imp_c->user_area;
    const user_reg_pre_t* au = adf_c->user_area;
    int c = 0;
    // Only 'N' counts as a difference of the core here; c collects differences of this core, d
    // those of the whole node.
    auto reg = [&](int base, const void* r, const void* m, const void* a, int bytes) {
      if (into(base + s, r, m, a, bytes) == 'N') ++c;
    };
    reg(flg::SR, &ru->SR[32], &mu->SR[32], &au->SR[32], 256);
    reg(flg::CRD, ref_c->system_area->CRD, imp_c->system_area->CRD, adf_c->system_area->CRD, 32);
    if (chk_cr()) ++c;
    reg(flg::SAR, &ru->SAR, &mu->SAR, &au->SAR, 8);
    reg(flg::VIXR, &ru->VIXR, &mu->VIXR, &au->VIXR, 8);
    const uint64_t m0 = msk_K[0];
    // DIDR is compared with the first mask word set to 0xff. The old mask is saved and restored
    // because the later compares share it.
    msk_K[0] = 0xff;
    reg(flg::DIDR, &ref_c->sys60_area->DIDR, &imp_c->sys60_area->DIDR, &adf_c->sys60_area->DIDR, 8);
    msk_K[0] = m0;
    reg(flg::PSW, &ru->PSW, &mu->PSW, &au->PSW, 8);
    if (xdmg)
      Flg_tbl[flg::IC + s] = 'O';
    else
      reg(flg::IC, &ru->IC, &mu->IC, &au->IC, 8);
    reg(flg::VL, &ru->VL, &mu->VL, &au->VL, 8);
    reg(flg::PVL32, &ru->PVL32, &mu->PVL32, &au->PVL32, 8);
    if (Parameter.lvl_md == pv::MD2) reg(flg::PVL16, &ru->PVL16, &mu->PVL16, &au->PVL16, 8);

    bool any = false;
    for (int m = 0; m < 16; ++m) {
      // Each mask register has its own verdict, for example entry 37 for register 5 of core 2, but
      // however many are bad the group adds one to c.
      char& e = Flg_stbl[s * 16 + m];
      e = wq_3cmp(const_cast<uint64_t*>(ru->VM[m]), const_cast<uint64_t*>(mu->VM[m]),
                  const_cast<uint64_t*>(au->VM[m]), -1, 32, Flg_tbl[flg::VM + s]);
      any |= e == 'N';
    }
    if (any) ++c;
    any = false;
    for (int r = 0; r < 64; ++r) {
      // The analyzer can exempt one vector register per core, whose entry then stays as it was.
      if (Err_chk_md == 'A' && anl_non_chk_vreg_flg[s] == 0xff && anl_non_chk_vreg[s] == r) continue;
      char& e = Flg_stbl[flg::STBL_VR + s * 64 + r];
      e = wq_3cmp(const_cast<uint64_t*>(ru->VR[r]), const_cast<uint64_t*>(mu->VR[r]),
                  const_cast<uint64_t*>(au->VR[r]), -1, 2048, Flg_tbl[flg::VR + s]);
      any |= e == 'N';
    }
    if (any) ++c;

    const uint64_t dsz = static_cast<uint32_t>(Parameter.dat_sz_byte);
    if (into_mem(flg::FIX + s, adrs(fix_d_area[s]), dsz) == 'N') ++c;
    if (into_mem(flg::FLT + s, adrs(flt_d_area[s]), dsz) == 'N') ++c;
    if (!env("WQ_cr_cache_test") && into_mem(flg::VSTVSC + s, adrs(vstvsc_d_area[s]), 0x10000) == 'N') ++c;
    if (into_mem(flg::VLD + s, adrs(vldvst_d_area[s]), 0x2000) == 'N') ++c;
    // With sm_ins the stored vectors lie directly behind the 0x2000 bytes of load data; otherwise
    // they are at the save address noted for the core.
    const uint64_t vst_at = Parameter.sm_ins == pv::YES ? adrs(vldvst_d_area[s]) + 0x2000
                                                        : data8b_value(Advf_save_adrs[s].vst_save_adrs);
    if (into_mem(flg::VST + s, vst_at, 0x2000) == 'N') ++c;
    // The address is handed over by pointer and read back after the call, so the compare uses
    // whatever chk_br_TOTAL_size leaves in it. A length of zero means nothing to compare.
    DATA8B br_at = data8b_of(data8b_value(br_ex_d_area[s].adrs) + 0x25800);
    const uint32_t br_len = chk_br_TOTAL_size(s, &br_at);
    if (br_len != 0 && into_mem(flg::BR + s, data8b_value(br_at), br_len) == 'N') ++c;

    reg(flg::JIDR, &ref_c->sys60_area->JIDR, &imp_c->sys60_area->JIDR, &adf_c->sys60_area->JIDR, 8);

    const uint64_t rx = ref_c->exs_page->EXS, mx = imp_c->exs_page->EXS;
    if (xdmg || ref_c->still != 0) {
      Flg_tbl[flg::EXS + s] = 'O';
    } else {
      into(flg::EXS + s, &ref_c->exs_page->EXS, &imp_c->exs_page->EXS, &adf_c->exs_page->EXS, 8);
      uint64_t st[3] = {rx & 3, mx & 3, adf_c->exs_page->EXS & 3};
      if (wq_3cmp(&st[0], &st[1], &st[2], -1, 8, 0) == 'N') exs_bad |= 1;
    }
    if (Flg_tbl[flg::EXS + s] == 'N') {
      // An exception bit on the reference or implementation side gives 'E' and counts as a
      // difference, even when the EXS compare was skipped or found both sides equal.
      ++c;
    } else if (((rx | mx) & EXS_EXC_MASK) != 0) {
      Flg_tbl[flg::EXS + s] = 'E';
      ++c;
    }

    for (int i = 0; i < 32; ++i) {
      const uint64_t* rd = &ref_c->system_area->ATBD[i];
      const uint64_t* md = &imp_c->system_area->ATBD[i];
      const uint64_t* ad = &adf_c->system_area->ATBD[i];
      if (((*rd | *md | *ad) & 1) == 0) continue;
      const char vd = into(flg::ATB + s, rd, md, ad, 8);
      const char ve = into(flg::ATB + s, ref_c->system_area->ATB[i], imp_c->system_area->ATB[i],
                           adf_c->system_area->ATB[i], 2048);
      // The second compare overwrites the verdict of the first, so an 'N' from either the
      // directory entry or its 2048-byte table is written back before the loop decides whether to
      // stop.
      if (vd == 'N' || ve == 'N') Flg_tbl[flg::ATB + s] = 'N';
      if (Flg_tbl[flg::ATB + s] != 'O') break;
    }
    if (Flg_tbl[flg::ATB + s] == 'N') ++c;

    reg(flg::PMMR, &ru->PMMR, &mu->PMMR, &au->PMMR, 8);
    reg(flg::PMCR0, &ru->PMCR[0], &mu->PMCR[0], &au->PMCR[0], 8);

    if (!env("WQ_pmc_ignore")) {
      // Counters 0 to 3 are compared on every core, the rest only if their PMMR field selects the
      // matching event. The mask 0xd ignores bit 1 of the field, so the values 0 and 2 both enable
      // counters 11 and 13.
      const uint64_t pm = wq_init_pmmr(s);
      const uint32_t H = static_cast<uint32_t>(pm >> 32), L = static_cast<uint32_t>(pm);
      for (int n = 0; n < 4; ++n)
        if (chk_pmc(n)) ++c;
      if (((H >> 8) & 0xf) == 8 && chk_pmc(5)) ++c;
      if ((H & 0x70) == 0 && chk_pmc(6)) ++c;
      if ((((L >> 24) & 0xf) == 1 || ((L >> 24) & 0xf) == 2) && chk_pmc(9)) ++c;
      if (((L >> 20) & 0xf) == 1 && chk_pmc(10)) ++c;
      if (((L >> 16) & 0xd) == 0 && chk_pmc(11)) ++c;
      if (((L >> 8) & 0xd) == 0 && chk_pmc(13)) ++c;
    }
    Flg_tbl[flg::DONE + s] = ' ';
    if (first) {
      // The node-wide compare runs once, with the first compared core. Its count stays in d for
      // the rest of the loop, so a single node-wide difference marks all compared cores bad.
      d += node_wide(s, card);
      first = false;
    }
    if (zrsim_single_stalled != 0) ++c;
    if (c + d > 0) Eq_Chk_tbl[s] = 'B';
  }
  // One bad tested core is enough to fail the card. The break keeps st_ter to one count per call,
  // however many cores are bad.
  for (int s = 0; s < 32; ++s)
    if (Test_ap_info[card].flags[s] == 0xff && Eq_Chk_tbl[s] == 'B') {
      Chk = 'B';
      if (Err_chk_md == 'C') ++st_ter;
      break;
    }
}
