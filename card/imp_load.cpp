// Loading a generated case into a simulator node: the direct page stores,
// the register loads and the translation tables.  No thread of the node runs
// while it is loaded, so nothing here locks.
#include "wq_imp_api.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

#include "wq_dma.h"
#include "wq_driver.h"
#include "wq_gen.h"
#include "wq_init_data.h"
#include "wq_layout.h"
#include "wq_parm.h"
#include "wq_print.h"
#include "wq_setenv.h"
#include "zr_mem.h"
#include "zr_node.h"

uint64_t* get_vld_topadrs_ptr(int slot);
uint64_t* get_vst_topadrs_ptr(int slot);
uint64_t* get_vld_dist_ptr(int slot);
uint64_t* get_vst_dist_ptr(int slot);

// The tables are handed out as flat pointers to their first element, so the loaders work out core
// and card offsets themselves. A source pointer set to null makes its loader skip that data or use
// zero.
wq_load_src_t wq_load_src_default() {
  wq_load_src_t s{};
  s.init_memory_data = &Init_memory_data[0][0];
  s.vldvst_data = &InitialVldVstDataArea[0][0];
  s.sys_cr = &InitialSysRegDataArea.cr[0].hi;
  s.dma_node = wq_dma_node;
  s.dmamlt_user = &wq_dmamlt_user[0][0][0];
  return s;
}
wq_load_src_t wq_load_src = wq_load_src_default();
// This is both where wq_if_all_wr puts the DMA data and the start address wq_mem_put_words
// compares with to decide on card tagging; the two uses must keep the same value.
uint64_t kx_padr_mem_ofs;

namespace {

uint64_t adrs(const TEST_AREA_ADRS& a) { return data8b_value(a.adrs); }
// The first 32-bit word is the high half: {0x11223344, 0x55667788} becomes 0x1122334455667788.
uint64_t word_of(const uint32_t* w) { return (static_cast<uint64_t>(w[0]) << 32) | w[1]; }
bool is_ref(const char* side) { return std::strcmp(side, "ref") == 0; }
bool is_imp(const char* side) { return std::strcmp(side, "imp") == 0; }
// The low byte of each 32-bit half is replaced by the card number, so data shows which card it
// came from: 0xAAAAAAAABBBBBBBB on card 2 becomes 0xAAAAAA02BBBBBB02.
uint64_t dma_card_bytes(uint64_t v, int card) {
  const uint64_t c = static_cast<uint32_t>(card) & 0xff;
  return (v & 0xffffff00ffffff00ULL) | c | (c << 32);
}

// Stores n words of v(k) at a (8-aligned), a page segment at a time.
template <class F>
void put_words(Memory* mem, uint64_t a, uint64_t n, F v) {
  uint64_t k = 0;
  while (k < n) {
    // The mask is applied again for each segment, so a run that passes the top of the address
    // space wraps to its start.
    const uint64_t at = (a + 8 * k) & Memory::ADDRESS_MASK;
    Page* p = mem->get_or_make_page(at >> Memory::PAGE_SHIFT);
    const uint64_t off = at & 0xffff;
    // A segment ends at the page end or at the last word. Five words starting at page offset
    // 0xfff0 go as two in this page and three in the next.
    uint64_t m = (Page::SIZE - off) / 8;
    if (m > n - k) m = n - k;
    uint8_t* d = p->data + off;
    for (uint64_t j = 0; j < m; ++j) {
      const uint64_t x = v(k + j);
      std::memcpy(d + 8 * j, &x, 8);  // the host is little-endian, as card memory is
    }
    // The copy goes straight into the page's data, so the range it touched has to be marked
    // separately.
    p->mark(off, 8 * m);
    k += m;
  }
}

// Callers rely on this not returning: some switch cases have no break after it, and the DMA table
// code would go on to index past a map.
[[noreturn]] void fatal_end() {
  exit_PVQ();
  wq_exit(1);
}

void logline(const char* fmt, const char* a, const char* b, int line) {
  if (wq_log_fp != nullptr) {
    std::fprintf(wq_log_fp, fmt, a, b, line);
    std::fflush(wq_log_fp);
  }
}

}  // namespace

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "page stores copy host words as they are");

// ---- register view ----------------------------------------------------------
void wq_reg_view(int core, WQ_REG_VIEW* out) {
  std::memset(out, 0, sizeof *out);
  // The mask keeps the index within 32 register images, so core 32 would read image 0.
  const AP_INIT_REGS& img = InitialApRegDataArea[core & 31];
  out->ic = (static_cast<uint64_t>(img.icc_up) << 32) | img.icc_lw;
  out->psw = (static_cast<uint64_t>(img.psw_up) << 32) | img.psw_lw;
  out->pmmr = data8b_value(img.pmmr);
  out->pmcr0 = data8b_value(img.pmcr0);
  out->sar = data8b_value(img.sar);
  for (int i = 0; i < 64; ++i) out->sr[i] = data8b_value(img.sreg[i]);
  // The mask and vector register images are passed on as pointers, not copied, and may be null;
  // wq_if_reg_wr then loads zeros.
  out->vm = img.vm;
  out->vr = img.vr;
  out->vl = img.vl;
  out->vixr = img.vixr;
  out->atb_dir = img.ptno;
  out->atb = img.atb;
}

uint64_t wq_init_pmmr(int core) { return data8b_value(InitialApRegDataArea[core & 31].pmmr); }

// ---- page stores --------------------------------------------------------------
void zrsim_memory_store8b_WQ(Memory* mem, uint64_t address, uint64_t value) {
  const uint64_t a = address & Memory::ADDRESS_MASK;
  Page* p = mem->get_or_make_page(a >> Memory::PAGE_SHIFT);
  const uint64_t off = a & 0xffff;
  if (off <= Page::SIZE - 8) {
    std::memcpy(p->data + off, &value, 8);
    p->mark(off, 8);
    return;
  }
  // Byte b of the value, counted from the least significant, goes to address a + b, which gives
  // the same layout as the memcpy above. Each byte looks up its own page because the word spans
  // two.
  for (int b = 0; b < 8; ++b) {  // an unaligned word across a page end
    const uint64_t x = (a + b) & Memory::ADDRESS_MASK;
    mem->get_or_make_page(x >> Memory::PAGE_SHIFT)->write(x, value >> (8 * b));
  }
}

// Size is rounded up to whole 8-byte words, so the source must be readable that far: size 12 reads
// and stores 16 bytes.
void wq_mem_put_words(Memory* mem, uint64_t a, uint64_t size, const uint32_t* data, int card) {
  const uint64_t n = (size + 7) / 8;
  if (n == 0) return;
  // Tagging needs an exact match of the start address; a load that begins elsewhere inside the DMA
  // data is stored untagged.
  const bool tag = WQ_dma_data != 0 && a == kx_padr_mem_ofs;
  // put_words needs an aligned start, so an unaligned area goes word by word through the store
  // that can cross a page end.
  if ((a & 7) != 0) {
    for (uint64_t k = 0; k < n; ++k) {
      const uint64_t v = word_of(data + 2 * k);
      zrsim_memory_store8b_WQ(mem, a + 8 * k, tag ? dma_card_bytes(v, card) : v);
    }
    return;
  }
  if (tag)
    put_words(mem, a, n, [&](uint64_t k) { return dma_card_bytes(word_of(data + 2 * k), card); });
  else
    put_words(mem, a, n, [&](uint64_t k) { return word_of(data + 2 * k); });
}

// The card number for tagging comes from the node that owns this memory, not from the caller, so
// one source loaded into several peers is tagged differently in each.
void wq_if_mem_wr(Memory* mem, TEST_AREA_ADRS area, uint64_t offset, uint64_t size, const unsigned int* data) {
  const int card = mem->owner != nullptr ? mem->owner->card : 0;
  wq_mem_put_words(mem, adrs(area) + offset, size, data, card);
}

void wq_if_mem_cl(Memory* mem, TEST_AREA_ADRS area, uint64_t offset, uint64_t size, unsigned int fill) {
  const uint64_t a = adrs(area) + offset, n = (size + 7) / 8;
  const uint64_t v = (static_cast<uint64_t>(fill) << 32) | fill;
  if ((a & 7) != 0) {
    for (uint64_t k = 0; k < n; ++k) zrsim_memory_store8b_WQ(mem, a + 8 * k, v);
    return;
  }
  put_words(mem, a, n, [v](uint64_t) { return v; });
}

// The count includes three closing words that are not in the buffer. A count of 103 copies 100
// generated words and puts the closing words at byte 800; a count of 3 or less puts them at the
// start of the area.
void wq_if_mem_wr_mass(Memory* mem, int core, int card) {
  uint64_t a = adrs(inst_area[core]);
  int32_t& cnt = check_inst_cnt[card * 32 + core];
  int64_t n = cnt;
  if (dbg_anl_f == 1) {
    n = static_cast<int64_t>(dbg_inst_cnt) + 3;
    // cnt is a reference into check_inst_cnt, so an analysis run changes the stored count for
    // later readers too.
    cnt = static_cast<int32_t>(n);
  }
  if (n > 3) {
    const uint32_t* p = reinterpret_cast<const uint32_t*>(Mkinst_b[card][core]);
    uint64_t words = static_cast<uint64_t>(n - 3);
    if (words > MKINST_BYTES / 8) words = MKINST_BYTES / 8;  // never beyond the core's buffer
    wq_mem_put_words(mem, a, 8 * words, p, card);
    a += 8 * words;
  }
  // With instf_monc set for the core, the generated words stand alone and no closing words are
  // added.
  if (instf_monc[core] != 0) return;
  zrsim_memory_store8b_WQ(mem, a, set_usrcc != 0 ? 0x221f000000000000ULL : 0x221f100000000000ULL);
  zrsim_memory_store8b_WQ(mem, a + 8, 0x281e000000000000ULL);
  zrsim_memory_store8b_WQ(mem, a + 16, 0x3f00000000000000ULL);
}

// Either way the first 0x400 bytes from the 512 MiB boundary at or below test_area_tp are filled
// from the start of the core's instruction buffer, as eight copies of 0x80 bytes or two of 0x200.
void wq_if_mem_vld_md(Memory* mem, int core, int card) {
  const uint64_t base = data8b_value(test_area_tp) & ~0x1fffffffULL;
  const uint32_t* P = reinterpret_cast<const uint32_t*>(Mkinst_b[card][core]);
  if (xyzd_multi[core].inst_no < 64) {
    for (int k = 0; k < 8; ++k) wq_mem_put_words(mem, base + 0x80 * k, 0x80, P, card);
  } else {
    wq_mem_put_words(mem, base, 0x200, P, card);
    wq_mem_put_words(mem, base + 0x200, 0x200, P, card);
  }
  const uint64_t end = data8b_value(test_area_tp) + data8b_value(total_test_sz);
  // The last 32 bytes of the region holding end are filled as well. That region is 16 GiB when
  // no_huge is 0, so end 0x600000000 gives 0x7ffffffe0; otherwise it is 512 MiB.
  uint64_t t;
  if (no_huge[core] == 0)
    t = ((((end >> 32) | 3) << 32)) | 0xffffffe0ULL;
  else
    t = (end & ~0x1fffffffULL) | 0x1fffffe0ULL;
  wq_mem_put_words(mem, t, 32, P, card);
}

void wq_if_mem_dump(Memory* mem, TEST_AREA_ADRS area, uint64_t offset, uint64_t size) {
  const uint64_t a = adrs(area) + offset;
  for (uint64_t w = a; w < a + size; w += 8) {
    // The value is preset, so a load that stores nothing prints as zero.
    uint64_t v = 0;
    zrsim_memory_load8b(mem, w, &v);
    std::printf("_PRINT_ Memory Load(Read) Addr:0x%016llx Data:0x%016llx %s:%s(%d)\n",
                static_cast<unsigned long long>(w), static_cast<unsigned long long>(v), __func__, __FILE__,
                __LINE__);
  }
}

// ---- translation tables ----------------------------------------------------------
namespace {
// shift is the page size as a power of two in 4 KiB units: 9 means 512 * 4 KiB = 2 MiB. Frame and
// coverage masks apply to 4 KiB page numbers, tag masks to 1 MiB units. coverage clears the bits
// spanned by a directory's 256 entries.
struct PageClass {
  int shift;
  uint64_t dma_frame, atb_frame, coverage, dma_tag, atb_tag;
  const char* label;
};
// The row index is the two-bit page class held in directory words and in ps, so the order of the
// rows is fixed.
const PageClass kClass[4] = {
    {0, 0xffffffffffULL, 0xfffffffffULL, 0xffffffff00ULL, 0xfffffffULL, 0xfffffffULL, "  4KB"},
    {9, 0xfffffffe00ULL, 0xffffffe00ULL, 0xfffffe0000ULL, 0xffffe00ULL, 0xffffe00ULL, "  2MB"},
    {14, 0xffffffc000ULL, 0xfffffc000ULL, 0xffffc00000ULL, 0xfffc000ULL, 0xfffc000ULL, " 64MB"},
    {16, 0xffffff0000ULL, 0xfffffffffULL, 0xffff000000ULL, 0xfff0000ULL, 0xfffffffULL, "256MB"},
};
constexpr uint64_t FRAME36 = 0xfffffffffULL;

// The format must take v, then the function name, file and line, in that order. The run ends even
// when there is no log to write to.
[[noreturn]] void dmaatb_fatal(const char* fmt, unsigned v, int line) {
  if (wq_log_fp != nullptr) {
    std::fprintf(wq_log_fp, fmt, v, "wq_if_dmaatb_wr", __FILE__, line);
    std::fflush(wq_log_fp);
  }
  fatal_end();
}
}  // namespace

void wq_if_atb_wr(Core* core, const char* side) {
  (void)side;
  WQ_REG_VIEW view;
  wq_reg_view(core->core_id, &view);
  kx_atb_entry_t entries[256];
  // The core's thread drops its remembered translations whenever it takes
  // its mutex back; the table and that drop are changed under the mutex.
  std::lock_guard<CoreMutex> lock(*core->core_mutex);
  for (int i = 0; i < 32; ++i) {
    // Bit 0 of the image word is carried over as it is, bits 1 and 2 choose the page class, and
    // the tag from bit 20 up is trimmed to what that class uses.
    const uint64_t D = view.atb_dir[i];
    const int c = static_cast<int>((D >> 1) & 3);
    kx_atb_dir_t dir{(D & 1) | static_cast<uint64_t>(c) << 1 | (((D >> 20) & kClass[c].atb_tag) << 20)};
    for (int j = 0; j < 256; ++j) {
      const uint64_t E = view.atb[i][j];
      // Bits 0 to 2 and 9 to 11 survive along with the masked frame; other low bits of the
      // generated entry are dropped.
      entries[j].data = (E & 0x7) | (E & 0xe00) | (((E >> 12) & kClass[c].atb_frame) << 12);
    }
    zrsim_update_atb(core, &dir, entries, i);
  }
}

void wq_if_dmaatb_wr(Node* node, const char* side) {
  const bool ref = is_ref(side);
  kx_atb_entry_t entries[256];
  const size_t ncards = node->node_dma.size();
  for (int d = 0; d < 256; ++d) {
    // The first used record for a directory wins. Without one, size stays 0, so the range test
    // below rejects all 256 entries before rec is dereferenced, and the directory is written with
    // its valid bit clear.
    const wq_dma_atb_pgm_t* rec = nullptr;
    for (const wq_dma_atb_pgm_t& r : wq_dma_atb_pgm)
      if (r.used == 1 && r.dir == d) {
        rec = &r;
        break;
      }
    const int cls = rec ? (rec->ps & 3) : 0;
    const PageClass& pc = kClass[cls];
    uint64_t base = rec ? rec->ladr : 0;
    const uint64_t size = rec ? rec->size : 0, L = rec ? rec->offs : 0;
    bool multi = false;
    int kind = 0;
    // With two or more cards, a base from 0xf00000000000 up addresses another card. Bits 36 to 40
    // hold its ordinal among the others, counted from 1, and are replaced through the table:
    // 0xf01000000000 with table byte 2 becomes 0xf02000000000.
    if (rec && ncards >= 2 && base > 0xefffffffffffULL) {
      const unsigned o = static_cast<unsigned>((base >> 36) & 0x1f);
      if (o == 0 || o >= ncards) dmaatb_fatal("@@@ ERROR dmamlt_other_i = %d @@@ %s:%s(%d)\n", o, __LINE__);
      const uint8_t* row0 = wq_load_src.dmamlt_user ? wq_load_src.dmamlt_user + 45 * (node->card & 7) : nullptr;
      const unsigned t = row0 ? row0[1 + (o - 1)] : 0;
      base = (base & ~(0x1fULL << 36)) | (static_cast<uint64_t>(t & 0x1f) << 36);
      kind = static_cast<int>((base >> 41) & 3);
      multi = true;
      if (ref) {
        logdma("_PRINT_ wq_dmamlt_user[%d].type[%d(%X)].other[%d] = %llu", node->card, kind, rec->type[0], o - 1,
               static_cast<unsigned long long>(t));
        logdma(" DMAATB#%03d 0x%016llx %s", rec->dir, static_cast<unsigned long long>(base), pc.label);
        logdma(" %11LfMB %11LfMB", static_cast<long double>(size) / 1048576, static_cast<long double>(L) / 1048576);
        logdma(" %s:%s(%d)\n", __func__, __FILE__, __LINE__);
      }
    }
    const uint64_t valid = rec ? 1 : 0;
    // Bit 0 is valid, bits 1 and 2 the page class, bits 12 to 19 the job number, and the tag
    // starts at bit 20.
    kx_atb_dir_t dir{valid | static_cast<uint64_t>(cls) << 1 | (static_cast<uint64_t>(test_jid_number[0] & 0xff) << 12) |
                     (((base >> 20) & pc.dma_tag) << 20)};
    const uint64_t P = (base >> 12) & pc.dma_frame;
    uint64_t k = 0;
    for (int j = 0; j < 256; ++j) {
      // Entries count from the aligned start of the directory, not from the record. With 4 KiB
      // pages, base 0x105000 and size 0x3000, P is 0x105 and v starts at 0x100, so only entries 5
      // to 7 are mapped.
      const uint64_t v = ((base >> 12) & pc.coverage) + (static_cast<uint64_t>(j) << pc.shift);
      const uint64_t missing_entry = 1 | 4 | ((pc.dma_frame & FRAME36) << 12);
      if (v < P || v >= P + (size >> 12)) {
        entries[j].data = missing_entry;
        continue;
      }
      uint64_t space = 0, frame = 0;
      bool missing = false;
      if (multi) {
        space = 2;
        uint64_t F;
        // The reference takes the peer's frame from the record's offset alone, whereas the other
        // side must add the bus address of the target card's window.
        if (ref) {
          F = kind == 0 ? ((L + kx_padr_mem) >> 12) & pc.dma_frame : (L >> 12) & pc.dma_frame;
        } else {
          // Kind 0 uses address slot 0, kind 3 slot 1, and kinds 1 and 2 slot 3.
          const int slot = kind == 0 ? 0 : kind == 3 ? 1 : 3;
          const int tc = static_cast<int>((base >> 36) & 7);
          uint64_t A = wq_dma_bar.addr[tc][slot];
          if (kind == 0 && (WQ_mode & 0x100)) A += kx_padr_mem;
          F = ((A + L) >> 12) & pc.dma_frame;
        }
        frame = F + (k << pc.shift);
      } else {
        // The low four bits choose how the frame is computed, but only the low three go into the
        // entry as its space.
        const unsigned p = rec->type[j] & 0xf;
        space = p & 7;
        switch (p) {
          case 0:
          case 4:
          case 5: frame = ((L >> 12) & pc.dma_frame) + (k << pc.shift); break;
          case 6: frame = (((L + kx_padr_mem) >> 12) & pc.dma_frame) + (k << pc.shift); break;
          case 2:
            // The reference sees host memory as one run from dma_vh_adr_ref[0]; the other side has
            // a list of pinned pages that need not be adjacent, so it looks up each frame.
            if (ref) {
              frame = (((L + dma_vh_adr_ref[0]) >> 12) & pc.dma_frame) + (k << pc.shift);
            } else {
              const wq_dma_vh_map_t& m = wq_dma_vh_map_imp;
              // Pages past the end of the host map become missing entries. With total 0x10000 and
              // offset 0x4000, twelve 4 KiB pages remain, so v from P + 12 on is missing.
              if (v >= (m.total >> 12) - (L >> 12) + P) {
                missing = true;
                break;
              }
              uint64_t n;
              // Small table pages inside 2 MiB host pages need both an index and an offset: L =
              // 0x1ff000 with k = 1 reaches 0x200000, which is page 1 at offset 0.
              if (m.page_size == 0x200000 && cls == 0) {
                n = (L + k * 4096) >> 21;
                if (n >= static_cast<uint64_t>(m.count))
                  dmaatb_fatal("@@@ ERROR VH_MEM MAP=%d : array overflow @@@ %s:%s(%d)\n", static_cast<unsigned>(n),
                               __LINE__);
                frame = (((L + k * 4096) % 0x200000) + m.vaddr[n]) >> 12;
              } else if (m.page_size == 0x200000 && cls == 1) {
                n = (L + k * 0x200000) >> 21;
                if (n >= static_cast<uint64_t>(m.count))
                  dmaatb_fatal("@@@ ERROR VH_MEM MAP=%d : array overflow @@@ %s:%s(%d)\n", static_cast<unsigned>(n),
                               __LINE__);
                frame = m.vaddr[n] >> 12;
              } else if (m.page_size == 0x1000) {
                n = (L + k * 4096) >> 12;
                if (n >= static_cast<uint64_t>(m.count))
                  dmaatb_fatal("@@@ ERROR VH_MEM MAP=%d : array overflow @@@ %s:%s(%d)\n", static_cast<unsigned>(n),
                               __LINE__);
                frame = m.vaddr[n] >> 12;
              } else {
                missing = true;
              }
            }
            break;
          default:
            dmaatb_fatal("@@@ ERROR WQ_DMAATB : Unmatch type=0x%04x @@@ %s:%s(%d)\n", rec->type[j], __LINE__);
        }
      }
      if (missing) {
        entries[j].data = missing_entry;
        continue;
      }
      // Bit 0 is ua, bit 2 winh, bits 9 to 11 the space, and the frame starts at bit 12, cut to 36
      // bits.
      entries[j].data = (rec->ua[j] & 1ULL) | (rec->winh[j] & 1ULL) << 2 | space << 9 |
                        (frame & pc.dma_frame & FRAME36) << 12;
      // k counts mapped entries, not table slots, so the first mapped page gets the record's
      // starting frame even when it lies in the middle of the directory.
      ++k;
    }
    {
      // The node's DMA thread translates through these tables under it.
      std::lock_guard<std::mutex> lock(node->node_mutex);
      zrsim_update_dmaatb(node, &dir, entries, d);
    }
  }
  // PCIATB: a 64 MiB identity map of card memory.
  const uint64_t B = (WQ_mode & 0x100) ? 0 : kx_padr_mem;
  const int first_card = node_list.empty() ? node->card : node_list.front();
  // The first listed card's window size is applied to all the peers written below.
  const uint64_t bar0 = wq_dma_bar.size[first_card & 7][0];
  for (int n : node->node_dma) {
    // Without mode bit 0x100 only this node's own card is set up; with it, each card in node_dma
    // that has a peer node is.
    if (!(WQ_mode & 0x100) && n != node->card) continue;
    Node* peer = (n >= 0 && n < 8 && node->peers[n] != nullptr) ? node->peers[n] : (n == node->card ? node : nullptr);
    if (peer == nullptr) continue;
    peer->common_area->PCIATBA = 1;
    uint64_t* e = reinterpret_cast<uint64_t*>(peer->common_area);
    // Entry i maps 64 MiB at i * 64 MiB plus B, and entries beyond the window size are zeroed. A
    // 256 MiB window fills entries 0 to 3.
    for (uint64_t i = 0; i < 4096; ++i) e[i] = (i << 26) < bar0 ? (((i << 26) + B) | 0x10) : 0;
    peer->node_reg_area->PCISYAR[0] = 0x3ffffff;
    peer->node_reg_area->PCISYMR[0] = 0x3ffffff;
  }
}

// ---- register loads -------------------------------------------------------------
namespace {
// The case-counter pattern of constd: 1 all ones, 0 zeros, -1 the data.
int constd_pattern() {
  const uint8_t cd = Parameter.constd;
  if (cd == pv::HI) {
    // Of every four counter values, 0 gives zeros, 2 gives ones, and 1 and 3 leave the generated
    // data in place.
    const int g = exc_run_chkgrp & 3;
    return g == 2 ? 1 : g == 0 ? 0 : -1;
  }
  if (cd == pv::LO) {
    // Here the constants are rarer: of sixteen values only 0 gives zeros and only 8 gives ones.
    const int g = exc_run_chkgrp & 15;
    return g == 8 ? 1 : g == 0 ? 0 : -1;
  }
  return -1;
}

// Generated descriptors hold offsets into host memory in their low 48 bits; this turns them into
// addresses and keeps the top 16 bits. With 2 MiB pages, offset 0x200010 becomes vaddr[1] + 0x10.
// Values from 0xf00000000000 up are not host offsets and pass unchanged.
uint64_t fix_host(uint64_t w, bool imp, uint64_t host_base) {
  const uint64_t low = w & 0xffffffffffffULL;
  if (low > 0xefffffffffffULL) return w;
  uint64_t r;
  if (imp) {
    const wq_dma_vh_map_t& m = wq_dma_vh_map_imp;
    uint64_t n, off;
    if (m.page_size == 0x200000) {
      n = low >> 21;
      off = low & 0x1fffff;
    } else {
      n = low >> 12;
      off = low & 0xfff;
    }
    if (n >= static_cast<uint64_t>(m.count)) return w;  // outside the pinned pages: left as generated
    r = off + m.vaddr[n];
  } else {
    r = low + host_base;
  }
  return (w & 0xffff000000000000ULL) | (r & 0xffffffffffffULL);
}
}  // namespace

void wq_if_reg_wr(Core* core, const char* side, int first, int card) {
  WQ_REG_VIEW img;
  const int id = core->core_id;
  Node* node = core->node;
  wq_reg_view(id, &img);
  core->set_sreg(KX_IC, img.ic);
  core->set_sreg(KX_PMMR, img.pmmr);
  core->set_sreg(KX_PMCR0, img.pmcr0);
  // Every run counts from 0 on both sides: the card's PMC00 is the number of
  // instructions it executed and becomes the reference's limit, and a count
  // left from an earlier run that differed (a failed case, an analysis probe)
  // would make every later run differ on the counters.
  for (int n = 0; n <= 20; ++n) core->set_sreg(static_cast<kx_s_regs>(KX_PMC00 + n), 0);
  // Bits 2 and 3 of the image move to bits 12 and 13, so 0xC becomes 0x3000; the other image bits
  // are not loaded.
  uint64_t psw = ((img.psw >> 2) & 3) << 12;
  if (set_pem != 0) psw |= 0xfc0;
  if (Parameter.adv_of == pv::YES) psw |= 1ULL << 63;
  core->set_sreg(KX_PSW, psw);
  for (int i = 0; i < 64; ++i) core->set_sreg(static_cast<kx_s_regs>(KX_SR00 + i), img.sr[i]);
  const int pat = constd_pattern();
  // This must follow the image load above, because it overrides the upper 32 scalar registers in
  // constant-pattern cases.
  if (pat >= 0)
    for (int i = 32; i < 64; ++i) core->set_sreg(static_cast<kx_s_regs>(KX_SR00 + i), pat ? ~0ULL : 0);
  if (std::getenv("WQ_pcie_test") != nullptr) {
    uint64_t v = img.sr[13] | (static_cast<uint64_t>(id) << 3);
    if (card == 0) v |= 1ULL << 36;
    core->set_sreg(static_cast<kx_s_regs>(KX_SR00 + 13), v);
  }
  if (std::getenv("WQ_cr_cache_test") != nullptr)
    core->set_sreg(static_cast<kx_s_regs>(KX_SR00 + 29),
                   (static_cast<uint64_t>(static_cast<uint32_t>(Ap_info[card & 7].count)) << 32) |
                       static_cast<uint32_t>(ap_count));
  core->set_sreg(KX_SAR, img.sar);
  // Mask bits are stored most significant first: element 0 is bit 31 of word 0, and element 33 is
  // bit 30 of word 1.
  for (int m = 0; m < 16; ++m)
    for (int e = 0; e < 256; ++e) core->set_vmr(m, e, img.vm != nullptr && ((img.vm[m][e / 32] >> (31 - (e % 32))) & 1));
  for (int r = 0; r < 64; ++r)
    for (int e = 0; e < 256; ++e)
      core->user_area->VR[r][e] = img.vr != nullptr ? word_of(&img.vr[r][2 * e]) : 0;
  // The image holds the length shifted left by 6: 0x4000 gives 256 elements, hence 512 for PVL32
  // and, in MD2 mode, 1024 for PVL16.
  const uint64_t vl = img.vl >> 6;
  core->set_sreg(KX_VL, vl);
  core->set_sreg(KX_PVL32, 2 * vl);
  core->set_sreg(KX_PVL16, Parameter.lvl_md == pv::MD2 ? 4 * vl : 0);
  core->set_sreg(KX_VIXR, img.vixr >> 2);
  const uint32_t p = Test_cr_info[id].cr_page, kcrd = Test_cr_info[id].cr_mode & 3;
  // Only the register picked by cr_mode is enabled, with bit 63 and the page divided by 32; the
  // other three are cleared so that no setting from an earlier case remains.
  for (int k = 0; k < 4; ++k)
    core->set_sys_reg(static_cast<kx_sys_regs>(k), static_cast<uint32_t>(k) == kcrd ? ((p >> 5) | (1ULL << 63)) : 0);
  // 32 words are loaded from the core's page on, stopping at word 1024 when the page lies near the
  // end.
  if (wq_load_src.sys_cr != nullptr)
    for (uint32_t n = p; n < p + 32 && n < 1024; ++n) node->set_cr(static_cast<int>(n), word_of(wq_load_src.sys_cr + 2 * n));
  core->sys60_area->JIDR = test_jid_number[0];

  switch (WQ_debug_error) {
    case 1:
      if (is_imp(side)) {
        if (wq_log_fp != nullptr) {
          std::fprintf(wq_log_fp, "_PRINT_ WQ_debug_error: %s skip update dma descriptor %s:%s(%d)\n", side,
                       __func__, __FILE__, __LINE__);
          std::fflush(wq_log_fp);
        }
        // Leaving here keeps the registers already loaded but skips the DMA rings and controls on
        // this side only, so the two sides differ on purpose.
        return;
      }
      break;
    case 2:
      logline("_PRINT_ WQ_debug_error: exit(EXIT_FAILURE) %s:%s(%d)\n", __func__, __FILE__, __LINE__);
      fatal_end();
    case 3:
      logline("_PRINT_ WQ_debug_error: STALL(sleep 9999) %s:%s(%d)\n", __func__, __FILE__, __LINE__);
      sleep(9999);
      break;
    case 4:
      logline("_PRINT_ WQ_debug_error: core dump %s:%s(%d)\n", __func__, __FILE__, __LINE__);
      std::abort();
    default: break;
  }

  const bool ref = is_ref(side);
  const uint64_t host_base = ref ? dma_vh_adr_ref[0] : dma_vh_adr_imp[0];
  const wq_dma_node_t* img_dma = wq_load_src.dma_node ? wq_load_src.dma_node + (node->card & 7) : nullptr;
  if (img_dma == nullptr) return;
  // The range starts empty. With WQ_dma_core_des 0, the first core loads all 18 slots and later
  // cores load none; otherwise each core loads just its own slot.
  int lo = 0, hi = -1;
  if (WQ_dma_core_des == 0) {
    if (first != 0) hi = 17;
  } else {
    lo = hi = id;
  }
  bool first_slot = true;
  // The rings and their controls are the node's DMA thread's, read under
  // the node mutex.
  std::lock_guard<std::mutex> lock(node->node_mutex);
  for (int c = lo; c <= hi; ++c) {
    const wq_dma_core_des_t& sl = img_dma->core[c];
    system_common_reg_nonpre_t* nr = node->node_reg_area;
    static_assert(sizeof sl.des[0] == sizeof nr->DMADES[0], "a ring image is the card's ring");
    std::memcpy(nr->DMADES[2 * c], sl.des[0], sizeof sl.des[0]);
    std::memcpy(nr->DMADES[2 * c + 1], sl.des[1], sizeof sl.des[1]);
    // The pdes descriptors belong to the node, not to a slot, so they are loaded once, with the
    // first slot of the first core.
    if (first != 0 && first_slot) {
      for (int d = 0; d < 128; ++d) {
        uint64_t w[4];
        // Host addresses are patched in a local copy. The image must keep its offsets, since the
        // other side loads it with a different base.
        std::memcpy(w, img_dma->pdes[d].w, sizeof w);
        if (w[0] & 1) {
          // The space fields at bits 40 and 36 of w[1] describe w[2] and w[3] in turn; only space
          // 2, host memory, needs its address converted.
          if (((w[1] >> 40) & 7) == 2) w[2] = fix_host(w[2], !ref, host_base);
          if (((w[1] >> 36) & 7) == 2) w[3] = fix_host(w[3], !ref, host_base);
        }
        node->update_pdma_dsc(w, d);
      }
    }
    for (int e = 0; e < 2; ++e) {
      nr->DMACTL_PACK[c].DMACTL[e][0] = sl.ctl[e].enable;
      nr->DMACTL_PACK[c].DMACTL[e][1] = sl.ctl[e].first;
    }
    nr->DMACTL_PACK[c].DMAJIDR[0] = nr->DMACTL_PACK[c].DMAJIDR[1] = test_jid_number[0];
    if (first != 0 && first_slot) {
      const uint64_t pctl[2] = {img_dma->pctl.enable, img_dma->pctl.first};
      node->update_pdma_ctl_reg(pctl);
    }
    first_slot = false;
  }
}

void wq_if_all_wr(Node* node, int core, const char* side, int first, int card) {
  // When kxinst is NO, the instructions, branches and tables come from nd_first's buffers, while
  // registers still follow the card passed in.
  const int d = Parameter.kxinst == pv::NO && nd_first >= 0 ? nd_first : card;
  Memory* mem = node->memory;
  wq_if_reg_wr(node->cores[core], side, first, card);
  if (wq_load_src.cancel_vldmd == 0) wq_if_mem_vld_md(mem, core, d);
  wq_if_mem_wr_mass(mem, core, d);
  // Byte counts are bounded by their source buffers.
  auto bounded = [](int64_t n, uint64_t room) { return n < 0 ? 0 : static_cast<uint64_t>(n) > room ? room : static_cast<uint64_t>(n); };
  wq_if_mem_wr(mem, bran_area[core], 0, bounded(br_rel_adr_buf[d * 32 + core], MKBRIN_BYTES),
               reinterpret_cast<const unsigned*>(Mkbrin_b[d][core]));
  if (wq_load_src.vldvst_data != nullptr) {
    const uint32_t* v = wq_load_src.vldvst_data + core * (VLDVST_SLOT / 4);
    wq_if_mem_wr(mem, vldvst_d_area[core], 0, 0x2000, v);
    wq_if_mem_wr(mem, vldvst_d_area[core], 0x2000, 0x2000, v + 0x1000 / 4);
  }
  const uint64_t dsz = static_cast<uint32_t>(Parameter.dat_sz_byte);
  const uint32_t* blk = wq_load_src.init_memory_data ? wq_load_src.init_memory_data + core * (INIT_MEMORY_SLOT / 4) : nullptr;
  const int pat = constd_pattern();
  auto data_area = [&](const TEST_AREA_ADRS& area, const uint32_t* src) {
    // The 8 MiB size repeats one 256 KiB block 32 times and takes no notice of the constant
    // pattern. For other sizes the pattern goes before the generated data.
    if (Parameter.dat_sz == pv::MB8) {
      if (src != nullptr)
        for (uint64_t o = 0; o < 0x800000; o += 0x40000) wq_if_mem_wr(mem, area, o, 0x40000, src);
    } else if (pat >= 0) {
      wq_if_mem_cl(mem, area, 0, dsz, pat ? 0xffffffffu : 0);
    } else if (src != nullptr) {
      wq_if_mem_wr(mem, area, 0, dsz, src);
    }
  };
  data_area(fix_d_area[core], blk);
  data_area(flt_d_area[core], blk ? blk + 0x180000 / 4 : nullptr);
  const int32_t cmb = Parameter.cmb_no;
  // Eight bytes are loaded per five combinations: cmb_no 100 gives 160 bytes. From 45000 on the
  // whole 0x12000 block is loaded, and below that the result stays under the block size.
  const uint64_t n = cmb >= 45000 ? 0x12000 : static_cast<uint64_t>((cmb / 5) * 8);
  uint64_t* (*const tabs[4])(int) = {get_vld_topadrs_ptr, get_vst_topadrs_ptr, get_vld_dist_ptr, get_vst_dist_ptr};
  for (int t = 0; t < 4; ++t) {
    const uint64_t* tab = tabs[t](d);
    if (tab != nullptr && n != 0)
      wq_if_mem_wr(mem, rnd_d_area[core], 0x12000ULL * t, n,
                   reinterpret_cast<const unsigned*>(tab) + table_block(core) * (0x12000 / 4));
  }
  if (blk != nullptr) {
    wq_if_mem_wr(mem, lvect_d_area[core], 0, 0x10000, blk + 0x280000 / 4);
    wq_if_mem_wr(mem, lvect_d_area[core], 0x10000, 0x10000, blk + 0x290000 / 4);
  }
  wq_if_mem_cl(mem, br_ex_d_area[core], 0x25800, 0x50000, 0);
  wq_if_mem_cl(mem, TEST_AREA_ADRS{{0, 0}, 0}, 0, 0x10000, 0);
  if (blk != nullptr) wq_if_mem_wr(mem, vstvsc_d_area[core], 0, 0x10000, blk);
  // User data goes over the default block just stored, so it must come second; bytes past its size
  // keep the default.
  if (user_datav[core] == 1)
    wq_if_mem_wr(mem, vstvsc_d_area[core], 0, bounded(user_datasz[core], sizeof user_data_buff[core]),
                 reinterpret_cast<const unsigned*>(user_data_buff[core]));
  // What follows is shared by the whole node and is loaded with the first core only.
  if (first == 0) return;
  if (dma_random_data != nullptr) {
    // The offset is rounded down to a multiple of 4 because the source is indexed in 32-bit words.
    const uint32_t* src = dma_random_data + (dmadat_offs & ~3ULL) / 4;
    const TEST_AREA_ADRS at{data8b_of(kx_padr_mem_ofs), 0};
    if (WQ_mode & 0x100) {
      for (int c : node_dma) {
        Node* peer = (c >= 0 && c < 8) ? node->peers[c] : nullptr;
        if (peer != nullptr) wq_if_mem_wr(peer->memory, at, 0, dmadat_size, src);
      }
    } else {
      wq_if_mem_wr(mem, at, 0, dmadat_size, src);
    }
    wq_if_mem_wr(mem, hma_d_area, 0, hma_test_sz, dma_random_data + DMA_HMA_OFFSET / 4);
  }
}

// Cores are picked by flag 0xff. first is cleared only after a picked core has loaded, so skipped
// cores do not use up the node-wide loads; if none is picked, the DMA tables stay untouched.
void wq_if_load_node(Node* node, const char* side, int card) {
  int first = 1;
  for (int c = 0; c < 18 && c < static_cast<int>(node->core_count); ++c) {
    if (Test_ap_info[card].flags[c] != 0xff) continue;
    wq_if_atb_wr(node->cores[c], side);
    wq_if_all_wr(node, c, side, first, card);
    if (first) wq_if_dmaatb_wr(node, side);
    first = 0;
  }
}
