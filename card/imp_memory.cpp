// Memory upload of a card from its image, the card clear, and the bounded
// wait for the privileged ring.
#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include "ies_api.h"
#include "wq_card_run.h"
#include "wq_driver.h"
#include "wq_setenv.h"
#include "wq_target.h"
#include "zr_node.h"
#include "zr_util.h"

#define WQ_AT __func__, "imp_memory", __LINE__

namespace {

uint64_t pciatb_mode(Node* node) {
  const uint64_t* w = svr_image_word(node, svra::PCIATBA);
  return w ? (*w & 0xFFFFFFFFULL) : 0;
}

// Calls f(address, length, page, offset) for every run of 8-byte words of
// the image of which a byte was written, in address order: a run ends where a
// word has no written byte or at a page's end (the caller joins runs that
// touch). The marks are read eight words at a time.
template <class F>
void for_each_written_run(Memory* m, F f) {
  for (uint64_t pn : m->page_numbers()) {
    const Page* p = m->find_page(pn);
    if (p == nullptr) continue;
    const uint64_t base = pn << Memory::PAGE_SHIFT;
    uint64_t open = 0, words = 0;  // the open run: first word's offset, word count
    for (uint64_t i = 0; i < Page::MARK_BYTES; i += 8) {
      uint64_t marks;
      std::memcpy(&marks, p->marks + i, 8);  // a mark byte per word; the image has no other thread
      if (marks == 0 && words == 0) continue;
      if (marks == ~0ULL && words != 0) {
        words += 8;
        continue;
      }
      for (uint64_t k = 0; k < 8; ++k) {
        if (((marks >> (8 * k)) & 0xFF) == 0) {
          if (words != 0) f(base | open, 8 * words, p, open);
          words = 0;
        } else if (words == 0) {
          open = 8 * (i + k);
          words = 1;
        } else {
          ++words;
        }
      }
    }
    if (words != 0) f(base | open, 8 * words, p, open);
  }
}

bool cache_done[8];
bool pmode_read = false;
uint64_t WQ_Pmode_PCIATB = 0;

}  // namespace

void memory_copy_to_device_reset() {
  pmode_read = false;
  WQ_Pmode_PCIATB = 0;
  for (bool& d : cache_done) d = false;
}

int memory_copy_to_device(Node* node, const YAML::Node& /*unit*/, std::string /*name*/) {
  const int card = node->card;
  output_log("DPI: Transfering Node%d Memory   \"ZRSIM -> %s\" ...\n", card, "FPGA");
  if (!pmode_read) {
    WQ_Pmode_PCIATB = dma_wq_setenv("WQ_Pmode_PCIATB", 0);
    pmode_read = true;
  }
  Memory* m = node->memory;
  if (!(WQ_data_acc_mode & 1)) {
    std::lock_guard<CardMutex> lock(wq_card_mutex());
    const unsigned mode = static_cast<unsigned>(pciatb_mode(node));
    // The entries are written for the image's page size; the card must
    // translate the window with that page size already (its registers come
    // after the memory), or the words land elsewhere.
    // (Not part of the transfer's size.)
    const auto counted = ByteCounter;
    unsigned long long card_mode = 0;
    read_svr_FPGA("PCIATBA", &card_mode, 0, card, 0);
    if ((card_mode & 1) != (mode & 1)) {
      write_svr_FPGA("PCIATBA", (card_mode & ~1ULL) | (mode & 1), 0, card, 0);
      set_pciatb(0, -1, 0);  // the entries written so far were for the other page size
    }
    ByteCounter = counted;
    for_each_written_run(m, [&](uint64_t a, uint64_t n, const Page* p, uint64_t off) {
      fpga_mem_write8B_run(a, p->data + off, n / 8, card, mode);
    });
    return 1;
  }
  if (WQ_cache_test && !cache_done[card & 7]) {
    wq_vhm_dma(node, 0, 0x10000, 1, 6);
    cache_done[card & 7] = true;
  }
  const bool all = (WQ_data_acc_mode & 0xF) == 0xF;
  const uint64_t r0 = wq_dmawr_adr[0], s0 = wq_dmawr_siz[0];
  // Without `all` a word at A is taken when r0 <= A < r0 + s0 (wrapping as
  // the sum does): the words from r0 rounded up to the word before the
  // first one past the range.
  const uint64_t r_end = r0 + s0;
  const uint64_t lo = all ? 0 : (r0 + 7 < r0 ? ~0ULL : (r0 + 7) & ~7ULL);
  const uint64_t hi = all ? ~0ULL : (r_end <= r0 ? lo : (r_end + 7 < r_end ? ~0ULL : (r_end + 7) & ~7ULL));
  bool open = false, any = false;
  uint64_t seg = 0, len = 0;
  for_each_written_run(m, [&](uint64_t a, uint64_t n, const Page*, uint64_t) {
    const uint64_t from = std::max(a, lo), to = std::min(a + n, hi);
    if (!all && from >= to) return;
    any = true;
    if (open && from == seg + len) {
      len += to - from;
      return;
    }
    if (open) wq_vhm_dma(node, seg, len, 1, 6);
    open = true;
    seg = from;
    len = to - from;
  });
  if (open) wq_vhm_dma(node, seg, len, 1, 6);
  if (!any) wq_vhm_dma(node, r0, s0, 1, 6);
  if (!all) {
    wq_vhm_dma(node, wq_dmawr_adr[1], wq_dmawr_siz[1], 1, 6);
    wq_vhm_dma(node, wq_dmawr_adr[2], wq_dmawr_siz[2], 1, 6);
  }
  if (WQ_mode & 0x100) {
    const auto other = [](int n) { return (static_cast<uint64_t>(n) << 52) | 0xF000000000000000ULL; };
    if (WQ_Pmode_PCIATB != 0) {
      for (int n : node->node_dma) {
        const uint64_t P = n == card ? 0 : other(n);
        wq_vhm_dma(node, P + 0x2000000, 0x10008, 1, 0);
        wq_vhm_dma(node, P + 0x270000, 0xA0, 1, 4);
      }
      wq_vhm_dma(node, 0, 0, 0, 0xFF);
      std::printf("WQ_DUMP NODE=%d PCIATB setting completed. %s:%s(%d)\n", card, WQ_AT);
    }
    WQ_Pmode_PCIATB = 0;
    for (int n : node->node_dma)
      if (n != card) wq_vhm_dma(node, other(n) + wq_dmawr_adr[1], wq_dmawr_siz[1], 1, 6);
  }
  wq_vhm_dma(node, 0, 0, 0, 0xFF);
  return 1;
}

void clear_DUT(Node* node) {
  llc_sram_clear();
  const int card = node->card;
  const bool short_form = node->mode_flags & (1ULL << 5);
  CardRegisterRun run;  // the cores are stopped and nothing here waits for the card
  for (int c : node->core_list) {
    svr_write(svra::EXS(c), 1, card);
    svr_write(svra::SAR(c), 0, card);
    svr_write(svra::HCR(c), 0, card);
    if (short_form) continue;
    output_log("QFM: Clearing Node%d.Core%d\n", card, c);
    for (int i = 0; i <= 20; ++i) svr_write(svra::PMC(c, i), 0, card);
    svr_write(svra::PSW(c), 0, card);
    svr_write(svra::EXS(c), 1, card);
    for (uint32_t a : {svra::IC(c), svra::ICE(c), svra::VIXR(c), svra::VL(c), svra::PVL32(c), svra::PMMR(c),
                       svra::SAR(c)})
      svr_write(a, 0, card);
    output_log("DPI: Clearing CORE[%d] SVR\n", c);
    for (int i = 0; i < 64; ++i) svr_write(svra::SR(c, i), 0, card);
    if (!WQ_force_kxr_vpp_mask) {
      for (int r = 0; r < 64; ++r)
        for (int e = 0; e < 256; ++e) svr_write(svra::VR(c, r, e), 0, card);
      for (int m = 1; m < 16; ++m)
        for (int w = 0; w < 4; ++w) svr_write(svra::VM(c, m, w), 0, card);
    }
  }
  clear_NODE(node);
}

void clear_NODE(Node* node) {
  const int card = node->card;
  output_log("FPGA: Initializing Node SVR ... \n");
  const uint64_t* pciatba = svr_image_word(node, svra::PCIATBA);
  svr_write(svra::PCIATBA, pciatba ? *pciatba : 0, card);
  svr_write(svra::PCISYMR(0), 0x3FFFFFF, card);
  svr_write(svra::PCISYAR(0), 0x3FFFFFF, card);
  svr_write(svra::PCIEXC(0), ~0ULL, card);
  svr_write(svra::PCIEXC(1), ~0ULL, card);
}

int wait_pdma(Node* node) {
  // Bounded like the host-memory DMA wait: its pass limit and sleep.
  const uint64_t limit = (WQ_data_acc_wait & 0xFFFF) ? (WQ_data_acc_wait & 0xFFFF) : 1;
  for (uint64_t pass = 0; pass < limit; ++pass) {
    ::usleep(1000);
    bool idle = true;
    for (int d = 0; d < 5 && idle; ++d) {
      const uint64_t s = svr_read(svra::DMADESP(d, 0), node->card) & 0xF;
      idle = s == 0 || s == 0xE;
    }
    if (idle) return 1;
  }
  std::printf("WQ: [Error] privileged DMA of card %d still busy after %llu waits %s:%s(%d)\n", node->card,
              static_cast<unsigned long long>(limit), WQ_AT);
  return 0;
}
