// Read-back of the card's test areas into the implementation-side nodes, and
// the reverse lookup of a pinned host page's DMA address.
#include <sys/mman.h>

#include <cstring>
#include <mutex>

#include "kx_window.h"
#include "wq_card_run.h"
#include "wq_case_layout.h"
#include "wq_dma.h"
#include "wq_driver.h"
#include "wq_gen.h"
#include "wq_imp_api.h"
#include "wq_parm.h"
#include "wq_print.h"
#include "wq_target.h"
#include "zr_node.h"

#define WQ_AT __func__, "imp_testarea", __LINE__

int anl_cnt;

namespace {
int vhm_rd;
int anl_flg;

uint64_t d8(DATA8B v) { return (static_cast<uint64_t>(v.hi) << 32) | v.lo; }

}  // namespace

void memory_copy_from_sim_WQ_reset() { vhm_rd = anl_flg = anl_cnt = 0; }

void wq_if_mem_rd_imp(int card, Memory* mem, TEST_AREA_ADRS area, unsigned long long offset,
                      unsigned long long size) {
  if (card < 0 || card > 7 || imp_n[card] == nullptr || size == 0) return;
  Node* node = imp_n[card];
  const uint64_t start = d8(area.adrs) + offset;
  if (WQ_data_acc_mode & 0x10) {
    wq_vhm_dma(node, start, size, 0, 6);
    return;
  }
  const uint64_t* pa = svr_image_word(node, svra::PCIATBA);
  const unsigned mode = static_cast<unsigned>(pa ? *pa : 0);
  std::lock_guard<CardMutex> lock(wq_card_mutex());
  const uint64_t words = (size + 7) / 8;
  if (start & 7) {
    for (uint64_t i = 0; i < words; ++i) {
      unsigned long long v = 0;
      fpga_mem_read8B(start + i * 8, &v, card, mode);
      zrsim_memory_store8b_WQ(mem, start + i * 8, v);  // a word may cross a page end
    }
    return;
  }
  // Aligned words, a page segment at a time: the page is looked up and its
  // marks set once per segment (nothing reads the node meanwhile).
  for (uint64_t i = 0; i < words;) {
    const uint64_t a = start + i * 8;
    const uint64_t off = a & (Page::SIZE - 1);
    uint64_t m = (Page::SIZE - off) / 8;
    if (m > words - i) m = words - i;
    Page* p = mem->get_or_make_page((a & Memory::ADDRESS_MASK) >> Memory::PAGE_SHIFT);
    fpga_mem_read8B_run(a, p->data + off, m, card, mode);
    p->mark(off, 8 * m);
    i += m;
  }
}

void memory_copy_from_sim_WQ(int card, int core, int first) {
  const bool analysis = anl_exe_flg == 0xFF;
  bool refresh = false;
  if (anl_cnt == 0 && anl_flg == 0 && analysis) {
    anl_flg = 1;
    if (first) refresh = true;
  } else if (anl_cnt != 0 || anl_flg != 0) {
    anl_flg = 0;
  }
  if (!refresh) {
    if (!first) goto areas;
    if (vhm_rd != exc_run_chkgrp) refresh = true;
  }
  if (refresh) {
    vhm_rd = exc_run_chkgrp;
    const wq_dma_vh_map_t& t = wq_dma_vh_map_imp;
    // The copy never runs past the image's used part.
    if (dma_vh_area_imp == nullptr) return;
    if (dma_vh_adr_imp[1] > DMA_VH_AREA_USED ||
        static_cast<uint64_t>(t.count) * t.page_size > DMA_VH_AREA_USED - dma_vh_adr_imp[1]) {
      printb("WQ: [Error] the host-memory map (%d pages of 0x%llx) exceeds the host image: not refreshed %s:%s(%d)\n",
             t.count, static_cast<unsigned long long>(t.page_size), WQ_AT);
      return;
    }
    uint8_t* dst = dma_vh_area_imp + dma_vh_adr_imp[1];
    // The image is backed only where a case has used it so far.
    if (!wq_dma_host_commit(dst, static_cast<uint64_t>(t.count) * t.page_size)) {
      printb("WQ: [Error] no host memory for the host-memory map's copy: not refreshed %s:%s(%d)\n", WQ_AT);
      return;
    }
    for (int i = 0; i < t.count; ++i)
      std::memcpy(dst + static_cast<uint64_t>(i) * t.page_size, reinterpret_cast<const void*>(t.vaddr[i]),
                  t.page_size);
    return;
  }
  {
    Memory* mem = imp_n[card & 7] ? imp_n[card & 7]->memory : nullptr;
    if (mem == nullptr) return;
    wq_if_mem_rd_imp(card, mem, dma_d_area, 0, dmadat_size);
    wq_if_mem_rd_imp(card, mem, hma_d_area, 0, hma_test_sz);
    if (WQ_mode & 0x100)
      for (int n : node_dma) {
        if (n == card || n < 0 || n > 7 || imp_n[n] == nullptr) continue;
        wq_vhm_dma(imp_n[n], ((static_cast<uint64_t>(n) << 52) | (0xFULL << 60)) + wq_dmawr_adr[1],
                   wq_dmawr_siz[1], 0, 6);
      }
  }
areas : {
  Memory* mem = imp_n[card & 7] ? imp_n[card & 7]->memory : nullptr;
  if (mem == nullptr || core < 0 || core > 31) return;
  const uint64_t ds = static_cast<uint32_t>(Parameter.dat_sz_byte);
  wq_if_mem_rd_imp(card, mem, fix_d_area[core], 0, ds);
  wq_if_mem_rd_imp(card, mem, flt_d_area[core], 0, ds);
  wq_if_mem_rd_imp(card, mem, vldvst_d_area[core], 0, 0x4000);
  const uint64_t br = chk_br_TOTAL_size(core, nullptr);
  wq_if_mem_rd_imp(card, mem, br_ex_d_area[core], 0x25800, br);
  wq_if_mem_rd_imp(card, mem, vstvsc_d_area[core], 0, 0x10000);
}
}

// The branch trace's length: the read-back takes as many bytes as the
// compare and the error report look at.
uint32_t chk_br_TOTAL_size(int core, DATA8B* address) {
  const uint32_t L = 8u * br_cnt_apx[core];
  uint32_t on = L, off = L;
  switch (Parameter.tst_md) {
    case pv::SIM: on = off = 0; break;
    case pv::ADVF: on = 0; break;
    case pv::ADVN: off = 0; break;
    default: break;
  }
  uint32_t result = on > off ? on : off;
  uint32_t sw = 0;
  if (Parameter.exc_sm != pv::NO)
    sw = L;
  else if (Parameter.sm_ins == pv::YES)
    sw = 8u * br_cnt_apx[lo_other_cp & 31];
  if ((Parameter.exc_sm != pv::NO || Parameter.sm_ins == pv::YES) && result < sw) result = sw;
  if (Parameter.tst_md != pv::SIM && Parameter.tst_md != pv::ADVF && address != nullptr)
    *address = data8b_of(data8b_value(Advn_save_adrs[core].info_save_adrs) + 0x25800);
  return result;
}

unsigned long long virt2phys_WQ(unsigned long long address) {
  const wq_dma_vh_map_t& t = wq_dma_vh_map_imp;
  for (int i = 0; i < t.count; ++i)
    if (t.vaddr[i] == address) return t.dma[i];
  printb("WQ: not found map address 0x%016llx %s:%s(%d)\n", address, WQ_AT);
  exit_PVQ();
  wq_exit(1);
}

extern "C" void kxmem_new() {
  // The case has been read back and compared: nothing in the cards' memory
  // is needed before the next upload.
  std::lock_guard<CardMutex> lock(wq_card_mutex());
  for (int card : node_dma)
    if (card >= 0 && card < 8 && gMM_bar01[card] != nullptr && gMM_bar01[card] != MAP_FAILED)
      kxw_memory_done(gMM_bar01[card]);
}
extern "C" void vhmem_new() {}
