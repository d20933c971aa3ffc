// Register upload of a card from its image: through the register windows,
// or in blocks by host-memory DMA; host addresses of the privileged ring and
// of the DMAATB turned into addresses the card can use on the way.
#include <cstring>
#include <memory>

#include "kx_simcard.h"
#include "wq_card_run.h"
#include "wq_dma.h"
#include "wq_driver.h"
#include "wq_setenv.h"
#include "wq_target.h"
#include "zr_node.h"
#include "zr_util.h"

#define WQ_AT __func__, "imp_upload", __LINE__

namespace {

constexpr uint64_t ADDR48 = 0xFFFFFFFFFFFFULL;

// What the uploads wrote into an image in place of a host address: an image
// word equal to its record is translated already and is left as it is, so a
// re-upload of the same image (the failure analysis re-uploads for every
// probe) never translates twice.
struct Translated {
  uint64_t pdesc[128][4] = {};
  bool pdesc_set[128][4] = {};
  uint64_t dmaatb[256][256] = {};
  bool dmaatb_set[256][256] = {};
};
std::unique_ptr<Translated> translated[8];

Translated& record(int card) {
  auto& r = translated[card & 7];
  if (!r) r = std::make_unique<Translated>();
  return *r;
}

bool marked(Node* ctl, uint32_t address) {
  uint64_t word = 0;
  ctl->read_gs_data(address, &word, 8, 0, 2);
  return (reverse_endian(word, 8) >> 1) & 1;
}

uint64_t image(Node* node, uint32_t address) {
  const uint64_t* w = svr_image_word(node, address);
  return w ? *w : 0;
}

// The image words of `count` registers from `first` on, 8 bytes apart in
// one area of the image, or null (each is then looked up by itself).
const uint64_t* image_row(Node* node, uint32_t first, uint32_t count) {
  uint64_t room = 0;
  const uint8_t* p = svr_image_place(node, first & 0x7FFFFFFFu, (first & SVR_BAR3) ? 4 : 0, &room);
  if (p == nullptr || (first & 7) != 0 || room < 8ULL * count) return nullptr;
  return reinterpret_cast<const uint64_t*>(p);
}

// The image words of registers 8 bytes apart from `first` on: looked up once
// for the row where it lies in one area, else word by word.
class Row {
 public:
  Row(Node* node, uint32_t first, uint32_t count) : node_(node), first_(first), p_(image_row(node, first, count)) {}
  uint32_t address(int i) const { return first_ + 8u * static_cast<uint32_t>(i); }
  uint64_t operator[](int i) const { return p_ ? p_[i] : image(node_, address(i)); }

 private:
  Node* node_;
  uint32_t first_;
  const uint64_t* p_;
};

// The conditional writer: with a control node only what it marks.
inline void put_value(Node* node, uint32_t address, uint64_t value) {
  if (node->companion && !marked(node->companion, address)) return;
  svr_write(address, value, node->card);
}
inline void put(Node* node, uint32_t address) { put_value(node, address, image(node, address)); }
inline void put_always(Node* node, uint32_t address, uint64_t value) { svr_write(address, value, node->card); }
// `count` registers 8 bytes apart, in address order, each through the conditional writer.
void put_row(Node* node, uint32_t first, int count) {
  const Row row(node, first, static_cast<uint32_t>(count));
  for (int i = 0; i < count; ++i) put_value(node, row.address(i), row[i]);
}

std::vector<int> dma_core_set(Node* node) {
  if (WQ_dma_core_des == 0) {
    std::vector<int> all;
    for (uint32_t c = 0; c < node->core_count; ++c) all.push_back(static_cast<int>(c));
    return all;
  }
  return std::vector<int>(node->core_list.begin(), node->core_list.end());
}

// One privileged-descriptor address word; returns the new word.
uint64_t translate_pdesc(Node* node, int d, int w, uint64_t word, uint64_t len) {
  const int card = node->card;
  const uint64_t a = word & ADDR48;
  uint64_t now = 0;
  if (a < 0xF00000000000ULL) {
    logdma("_PRINT_ Pri node=%d %03d w=%d : VH   ", card, d, w);
    const uint64_t page = WQ_force_vh_map_4KB_ON ? 0x1000 : 0x200000;
    const uint64_t last = len ? a + len - 1 : a;
    now = virt2phys_WQ(a & ~(page - 1)) | (a & (page - 1));
    uint64_t end = now;
    uint64_t contiguous = len;
    if (len != 0) {
      // Walk page by page: the range goes to the card only as far as its DMA
      // addresses follow each other.
      uint64_t expect = now - (a & (page - 1));
      for (uint64_t p = a & ~(page - 1); p <= (last & ~(page - 1)); p += page, expect += page) {
        const uint64_t dma = virt2phys_WQ(p);
        if (dma != expect) {
          contiguous = p - a;
          break;
        }
      }
      end = virt2phys_WQ(last & ~(page - 1)) | (last & (page - 1));
    }
    logdma(" [%d] 0x%016llx", card, static_cast<unsigned long long>(a));
    logdma(" → 0x%016llx %s:%s(%d)\n", static_cast<unsigned long long>(now), WQ_AT);
    if (len != 0 && (end + 1 - now != len || contiguous != len)) {
      logdma("WQ: ERROR physical address doesn't continue.  (End - Start) != Length");
      logdma(" : (0x%016llx - 0x%016llx = 0x%08llx) != 0x%08llx", static_cast<unsigned long long>(end + 1),
             static_cast<unsigned long long>(now), static_cast<unsigned long long>(end + 1 - now),
             static_cast<unsigned long long>(len));
      logdma(" %s:%s(%d)\n", WQ_AT);
      // Never sent as it is: the transfer is cut at the end of its contiguous part.
      uint64_t& w1 = node->node_reg_area->DMADESP[d].word[1];
      w1 = (w1 & ~0xFFFFFFFFULL) | (contiguous & 0xFFFFFFFFULL);
      std::printf("WQ: [Error] privileged descriptor %d of card %d cut to 0x%llx bytes: host range not contiguous %s:%s(%d)\n",
                  d, card, static_cast<unsigned long long>(contiguous), WQ_AT);
      len = contiguous;
    }
  } else {
    const int n = static_cast<int>((a >> 36) & 0x1F);
    const int sel = static_cast<int>((a >> 41) & 3);
    int slot;
    uint64_t extra = 0;
    if (sel == 0) {
      slot = 0;
      logdma("_PRINT_ Pri node=%d %03d w=%d : BAR01", card, d, w);
      if (WQ_mode & 0x100) extra = kx_padr_mem;
    } else if (sel == 3) {
      slot = 1;
      logdma("_PRINT_ Pri node=%d %03d w=%d : BAR23", card, d, w);
    } else {
      slot = 3;
      logdma("_PRINT_ Pri node=%d %03d w=%d : BAR4 ", card, d, w);
    }
    now = (a & 0xFFFFFFFFFULL) + (n < 8 ? wq_dma_bar.addr[n][slot] : 0) + extra;
    logdma(" [%d] 0x%016llx", n, static_cast<unsigned long long>(a));
    logdma(" → 0x%016llx %s:%s(%d)\n", static_cast<unsigned long long>(now), WQ_AT);
  }
  return (word & ~ADDR48) | (now & ADDR48);
}

void privileged_ring(Node* node) {
  Translated& t = record(node->card);
  for (int d = 0; d < 128; ++d) {
    uint64_t* w = node->node_reg_area->DMADESP[d].word;
    const int src = static_cast<int>((w[1] >> 40) & 7), dst = static_cast<int>((w[1] >> 36) & 7);
    // Only a valid descriptor carries host addresses: the loader put them
    // there; a ring keeps descriptors that are not valid with their window
    // offsets, which name no host page and go to the card as they are.
    for (int k : {2, 3}) {
      const int kind = k == 2 ? src : dst;
      if (kind != 2) continue;
      if ((w[0] & 1) == 0 && (w[k] & ADDR48) < 0xF00000000000ULL) continue;
      if (t.pdesc_set[d][k] && t.pdesc[d][k] == w[k]) continue;  // already translated
      w[k] = translate_pdesc(node, d, k - 2, w[k], w[1] & 0xFFFFFFFFULL);
      t.pdesc[d][k] = w[k];
      t.pdesc_set[d][k] = true;
    }
    for (int k = 3; k >= 0; --k) put_value(node, svra::DMADESP(d, k), w[k]);
  }
}

void dmaatb(Node* node, bool write_card, bool write_image) {
  Translated& t = record(node->card);
  auto* common = reinterpret_cast<uint64_t*>(node->common_area);
  uint64_t R = 0;
  const bool many = node->node_dma.size() > 1;
  for (int i = 0; i < 256; ++i) {
    const uint64_t dir = common[(svra::DMAATBD(i) - 0x2000000) / 8];
    if (write_card) put_value(node, svra::DMAATBD(i), dir);
    const uint64_t tag = (dir >> 20) & 0xFFFFFFFULL;
    for (int j = 0; j < 256; ++j) {
      uint64_t* e = &common[(svra::DMAATB(i, j) - 0x2000000) / 8];
      const uint64_t entry = *e;
      uint64_t now = entry;
      if (((entry >> 9) & 7) == 2 && (entry & 1) == 0) {
        const uint64_t frame = entry & 0xFFFFFFFFF000ULL;
        if (t.dmaatb_set[i][j] && t.dmaatb[i][j] == entry) {
          R = frame;  // translated by an earlier upload
        } else if (!many || tag < 0xF000000ULL) {
          if (wq_dma_vh_map_imp.count > 0) {
            R = WQ_force_vh_map_4KB_ON ? virt2phys_WQ(frame)
                                       : virt2phys_WQ(frame & ~0x1FFFFFULL) | (frame & 0x1FFFFFULL);
          }
          now = (entry & ~0xFFFFFFFFF000ULL) | (R & 0xFFFFFFFFF000ULL);
        } else {
          R = frame;
        }
        if (write_card) put_always(node, svra::DMAATB(i, j), now);
        if (write_image && now != entry) {
          *e = now;
          t.dmaatb[i][j] = now;
          t.dmaatb_set[i][j] = true;
        }
      } else if (write_card) {
        put_value(node, svra::DMAATB(i, j), entry);
      }
    }
  }
}

}  // namespace

void svr_translation_forget() {
  for (auto& r : translated) r.reset();
}

void svr_copy_to_device_DMU(Node* node) {
  CardRegisterRun run;  // nothing here waits for the card
  const int card = node->card;
  const bool b16 = WQ_data_acc_mode & 0x10000, b17 = WQ_data_acc_mode & 0x20000, b18 = WQ_data_acc_mode & 0x40000;
  if (!b16) {
    output_log("DPI: Transfering Node[%d].DMU_SVR.  \"ZRSIM ==> %s\"...\n", card, "FPGA");
    const std::vector<int> set = dma_core_set(node);
    for (int c : node->core_list) put_always(node, svra::JIDR(c), image(node, svra::JIDR(c)));
    for (int c : set)
      for (int ch : {2 * c, 2 * c + 1}) put_always(node, svra::DMAJIDR(ch), image(node, svra::DMAJIDR(ch)));
    for (int e = 0; e < 2; ++e)
      for (int c : set) {
        const Row ring(node, svra::DMADES(2 * c + e, 0, 0), 128 * 4);
        for (int d = 0; d < 128; ++d)
          for (int w = 3; w >= 0; --w) put_value(node, ring.address(4 * d + w), ring[4 * d + w]);
      }
  }
  if (!(b16 && !b18)) privileged_ring(node);
  if (!b16) {
    put_row(node, svra::PCIATB(0), 4096);
    put_always(node, svra::PCIATBA, image(node, svra::PCIATBA));
  }
  if (!(b16 && !b17)) dmaatb(node, !b16, b17);
}

void svr_copy_to_device(Node* node) {
  if (node == nullptr) return;
  if (WQ_data_acc_mode & 0x10000) {
    svr_copy_to_device_VHMDMA(node);
    return;
  }
  CardRegisterRun run;  // the cores are stopped and nothing here waits for the card
  const int card = node->card;
  const uint64_t option = node->mode_flags;
  for (int c : node->core_list) {
    output_log("DPI: Transfering Node[%d].CORE[%d] SVR.  \"ZRSIM ==> %s\"\n", card, c, "FPGA");
    for (uint32_t a : {svra::USRCC(c), svra::PSW(c), svra::IC(c), svra::ICE(c), svra::TMP_ICE(c), svra::VIXR(c),
                       svra::VL(c), svra::PVL32(c), svra::PVL16(c), svra::SAR(c), svra::PMMR(c), svra::PMCR(c, 0), svra::DIDR(c),
                       svra::HCR(c), svra::EXSRAR(c)})
      put(node, a);
    if (c < static_cast<int>(node->core_count) && node->cores[c] && node->cores[c]->still)
      put_always(node, svra::EXS(c), 1);
    put_row(node, svra::PMC(c, 0), 21);
    put_row(node, svra::SR(c, 0), 64);
    put_row(node, svra::CRD(c, 0), 4);
    if (!WQ_force_kxr_vpp_mask) {
      for (int r = 0; r < 64; ++r) {
        const uint64_t* row = image_row(node, svra::VR(c, r, 0), 256);
        for (int e = 0; e < 256; ++e)
          put_always(node, svra::VR(c, r, e), row ? row[e] : image(node, svra::VR(c, r, e)));
      }
      const Row masks(node, svra::VM(c, 1, 0), 15 * 4);  // VM01-VM15, four words each
      for (int i = 0; i < 15 * 4; ++i) put_always(node, masks.address(i), masks[i]);
    }
    for (int d = 0; d < 32; ++d) {
      const uint64_t* entries = image_row(node, svra::ATB(c, d, 0), 256);
      for (int k = -1; k < 256; ++k) {
        const uint32_t a = k < 0 ? svra::ATBD(c, d) : svra::ATB(c, d, k);
        const uint64_t v = k >= 0 && entries ? entries[k] : image(node, a);
        if (option & (1ULL << 36)) {
          if (v != 0) put_value(node, a, v);
        } else if ((option & (1ULL << 35)) && k >= 0) {
          put_always(node, a, v | (static_cast<uint64_t>(c) << 28));
        } else {
          put_value(node, a, v);
        }
      }
    }
  }
  output_log("DPI: Transfering NODE SVR.  \"ZRSIM ==> %s\"...\n", "FPGA");
  for (uint32_t a : {svra::STM, svra::SYNC, svra::PCIRCVSYC, svra::TPHBP}) put(node, a);
  for (int i = 0; i < 4; ++i) put(node, svra::PCISYAR(i));
  for (int i = 0; i < 4; ++i) put(node, svra::PCISYMR(i));
  for (int i = 0; i < 2; ++i) put(node, svra::PCIEXC(i));
  for (int i = 0; i < 1024; ++i) put_always(node, svra::CR(i), node->get_cr(i));
  for (int i = 0; i < 16; ++i) put(node, svra::TPHT(i));
  svr_copy_to_device_DMU(node);
}

void svr_copy_to_device_VHMDMA(Node* node) {
  WQ_data_acc_mode |= 0x20000;
  svr_copy_to_device_DMU(node);
  WQ_data_acc_mode &= ~0x20000ULL;
  for (int c : node->core_list) {
    write_svr_FPGA("DIRECT", 1, c, node->card, svra::EXS(c));
    wq_vhm_dma(node, static_cast<uint64_t>(c) * 0x100000, 0x60000, 1, 0);
    wq_vhm_dma(node, static_cast<uint64_t>(c) * 0x100000 + 0x80000, 0x10120, 1, 0);
  }
  if (WQ_mode & 0x100)
    wq_vhm_dma(node, 0x2040000, 0xDF100, 1, 0);
  else
    wq_vhm_dma(node, 0x2000000, 0x11F100, 1, 0);
  wq_vhm_dma(node, 0, 0, 0, 0xFF);
  for (int c : node->core_list) wq_vhm_dma(node, static_cast<uint64_t>(c) * 0x10000 + 0x1000, 0x3030, 1, 4);
  wq_vhm_dma(node, 0x200000, 0x2410, 1, 4);
  wq_vhm_dma(node, 0x210000, 0x24000, 1, 4);
  for (uint32_t c = 0; c < node->core_count; ++c) wq_vhm_dma(node, 0x250020 + c * 0x1000ULL, 0x10, 1, 4);
  wq_vhm_dma(node, 0x270000, 0xA0, 1, 4);
  wq_vhm_dma(node, 0, 0, 0, 0xFF);
  WQ_data_acc_mode |= 0x40000;
  svr_copy_to_device_DMU(node);
  WQ_data_acc_mode &= ~0x40000ULL;
}
