// Register lists and register images moved register by register between a
// card and a simulator node, and the DMA addresses of host pages.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "kx_device.h"
#include "kxdl.h"
#include "zr_node.h"
#include "zr_util.h"

namespace {

// Builds lists of register names and uses them to move registers one at a time between a card and
// a simulator node, and turns host page addresses into DMA addresses. A name gives both the BAR
// register and, through get_svr_base_addr, the offset in the node image, so the list builders set
// what is moved and in what order. Writes to the card replace host addresses in EXSRAR and the
// DMAATB entries by pinned ones on the way. The pins are recorded per card in two tables shared by
// all Device objects, and a failed pin sets pin_failed, which the caller has to clear beforehand.
void add(std::vector<std::string>& list, const char* fmt, int a) {
  char buf[32];
  std::snprintf(buf, sizeof buf, fmt, a);
  list.emplace_back(buf);
}

void add(std::vector<std::string>& list, const char* fmt, int a, int b) {
  char buf[32];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  list.emplace_back(buf);
}

// Image words pass through reverse_endian here and in put_image, so list code can treat values as
// plain integers in both directions. Code that uses the node's structures directly, such as
// exsrar_fixup, does not swap.
uint64_t image_word(Node* node, uint64_t offset, unsigned space) {
  uint64_t v = 0;
  node->read_gs_data(offset, &v, 8, 0, space);
  return reverse_endian(v, 8);
}

void put_image(Node* node, uint64_t offset, uint64_t value, unsigned space, int force) {
  node->write_gs_data(offset, reverse_endian(value, 8), 8, space, force);
}

constexpr uint64_t FRAME_MASK = 0xFFFFFFFFF000ULL;  // bits 47-12

}  // namespace

// Appends to the list without clearing it. Window 2 gives 16544 names, 16384 of them vector
// elements, which is why a core is slow to move this way. A window other than 2 or 4 adds nothing
// and still returns 1.
int Device::make_svr_list(std::vector<std::string>& list, int core, int window) {
  if (window == 2) {
    for (const char* n : {"USRCC", "PSW", "IC", "ICE", "TMP_ICE", "VIXR", "VL", "SAR", "PMMR", "PMCR0", "PVL32"})
      list.emplace_back(n);
    for (int i = 0; i <= 20; ++i) add(list, "PMC%02d", i);
    for (int i = 0; i < 64; ++i) add(list, "SR%02d", i);
    for (int r = 0; r < 64; ++r)
      for (int e = 0; e < 256; ++e) add(list, "VR%02d_%03d", r, e);
    // Starts at VM01; no VM00 name is produced.
    for (int m = 1; m < 16; ++m)
      for (int w = 0; w < 4; ++w) add(list, "VM%02d_%d", m, w);
    for (int i = 0; i < 4; ++i) add(list, "CRD%02d", i);
  } else if (window == 4) {
    list.emplace_back("HCR");
    list.emplace_back("EXSRAR");
    add(list, "JIDR%02d", core);
    add(list, "DIDR%02d", core);
  }
  return 1;
}

// Appends like make_svr_list. The DMACTL registers are not in the list; read_system_common_svr
// adds them itself, so they are read but not written by the list code.
int Device::make_nodesvr_list(std::vector<std::string>& list, int, int window) {
  if (window == 2) {
    // Must stay the first name of window 2: write_system_common_svr takes the front as PCIATBA and
    // treats the rest as communication registers.
    list.emplace_back("PCIATBA");
    for (int i = 0; i < 1024; ++i) add(list, "P_CR%04d", i);
  } else if (window == 4) {
    for (const char* n : {"STM", "SYNC", "TPHBP"}) list.emplace_back(n);
    for (int h = 0; h < 36; ++h) {
      add(list, "DMAJIDR%02d", h);
      // 36 * 128 * 4 = 18432 names, nearly all of window 4.
      for (int d = 0; d < 128; ++d)
        for (int w = 0; w < 4; ++w) {
          char buf[32];
          std::snprintf(buf, sizeof buf, "DMADES%02d_%03d_%01d", h, d, w);
          list.emplace_back(buf);
        }
    }
    for (int i = 0; i < 16; ++i) add(list, "TPHT%02d", i);
    for (int i = 0; i < 256; ++i) add(list, "CPMC%03d", i);
    for (int i = 0; i < 8; ++i) add(list, "CPMMR%1d", i);
    for (int i = 0; i < 4; ++i) add(list, "PCISYAR%1d", i);
    for (int i = 0; i < 4; ++i) add(list, "PCISYMR%1d", i);
    for (int i = 0; i < 4; ++i) add(list, "INTVEC%1d", i);
    for (int i = 0; i < 2; ++i) add(list, "PCIEXC%1d", i);
    for (int d = 0; d < 128; ++d)
      for (int w = 0; w < 4; ++w) add(list, "DMADESP_%03d_%01d", d, w);
  }
  return 1;
}

// The window number serves both as the BAR to read and as the image space to write, so the same
// loop covers both lists. EXS is in neither list and is fetched on its own first.
int Device::read_core_svr(Node* node, unsigned core) {
  const int card = node->card, c = static_cast<int>(core);
  mes("%s core%d\n", "read_core_svr", c);
  mes("PIO: Transfering kx[%d].core%d resource reg.  \"Device ==> dralk\"\n", card, c);
  uint64_t exs = 0;
  read_bar(devwin::BAR4, "EXS", &exs, c, card, 4, 0, 8);
  if (core < devwin::MAX_CORES && node->cores[core]) node->cores[core]->exs_page->EXS = exs;
  for (unsigned window : {2u, 4u}) {
    std::vector<std::string> list;
    make_svr_list(list, c, static_cast<int>(window));
    for (const std::string& name : list) {
      const uint32_t offset = get_svr_base_addr(name.c_str(), c);
      uint64_t v = 0;
      read_bar(window, name.c_str(), &v, c, card, 0, 0, 8);
      put_image(node, offset, v, window, 1);
    }
  }
  return 1;
}

// Short form of read_core_svr for the 96 control, counter and scalar registers of window 2.
// Vector, mask and CRD registers, and everything in window 4, keep their old image values.
int Device::read_core_svr_sr(Node* node, unsigned core) {
  const int card = node->card, c = static_cast<int>(core);
  mes("%s core:%d\n", "read_core_svr_sr", c);
  std::vector<std::string> list;
  for (const char* n : {"USRCC", "PSW", "IC", "ICE", "TMP_ICE", "VIXR", "VL", "SAR", "PMMR", "PMCR0", "PVL32"})
    list.emplace_back(n);
  for (int i = 0; i <= 20; ++i) add(list, "PMC%02d", i);
  for (int i = 0; i < 64; ++i) add(list, "SR%02d", i);
  for (const std::string& name : list) {
    uint64_t v = 0;
    read_bar(devwin::BAR2, name.c_str(), &v, c, card, 4, 0, 8);
    put_image(node, get_svr_base_addr(name.c_str(), c), v, 2, 1);
  }
  return 1;
}

// Replaces a marked EXSRAR in the node image by the DMA address of a pinned host page. The core
// must exist, as the callers check. Returns the value now in the image, or ~0 with the image
// unchanged when pinning fails.
uint64_t Device::exsrar_fixup(Node* node, unsigned core, uint64_t* translated) {
  Core* k = node->cores[core];
  uint64_t exsrar = k->sys60_area->EXSRAR;
  if (translated) *translated = 0;
  // The mark is 0xf900 in bits 47-32, so 0xf90000001000 is translated while any value with other
  // bits there is returned as it stands.
  if (((exsrar >> 32) & 0xFFFF) != 0xf900) return exsrar;
  // The page comes from DMAATB entry 0 of directory 30, not from EXSRAR itself. It is read from
  // the node image, which therefore must still hold the untranslated entry.
  const uint64_t page = node->common_area->DMAATB[30][0] & FRAME_MASK;
  exe_except_t e = 0;
  uint32_t space = 0;
  const uint8_t jid = static_cast<uint8_t>(k->sys60_area->JIDR & 0xFF);
  const uint64_t host = node->addressTranslation(jid, page, false, &e, &space) | 1;
  if (translated) *translated = host;
  const int card = node->card;
  const uint64_t dma = virt2phys(host, card >= 0 && card < devwin::MAX_CARDS ? handle[card] : nullptr, 0, card);
  if (dma == ~0ULL) return ~0ULL;  // not pinned: the caller does not write EXSRAR
  k->sys60_area->EXSRAR = dma;
  return dma;
}

int Device::write_core_svr(Node* node, unsigned core) {
  const int card = node->card, c = static_cast<int>(core);
  mes("-- %s --\n", "write_core_svr");
  mes("PIO: Transfering Node[%d].CORE[%d] SVR.  \"dralk ==> %s\"\n", card, c, type.c_str());
  // A core that is out of range or absent counts as success, since there is nothing to write.
  if (core >= devwin::MAX_CORES || !node->cores[core]) return 1;
  // Runs before the window 4 registers are read from the image, so the loop below picks up the
  // translated EXSRAR.
  const bool exsrar_ok = exsrar_fixup(node, core, nullptr) != ~0ULL;
  write_bar(devwin::BAR4, "EXS", 1, c, card, 0, 0, 8);
  std::vector<std::string> list;
  make_svr_list(list, c, 2);
  const uint64_t flags = owner_flags();
  const uint64_t* sys = reinterpret_cast<const uint64_t*>(node->cores[core]->system_area);
  char reg[24];
  for (int d = 0; d < 32; ++d) {
    for (int e = 0; e < 256; ++e) {
      // Entry e of directory d is word d * 256 + e, so ATB03_005 is word 773. The flag bits are
      // added to the value sent and not to the image; for core 3, PARALLEL_CORE adds 0x30000000.
      uint64_t v = sys[d * 256 + e];
      if (flags & devflag::PARALLEL_CORE) v |= static_cast<uint64_t>(core) << 28;
      if (flags & devflag::CACHE_BYPASS) v |= 2;
      std::snprintf(reg, sizeof reg, "ATB%02d_%03d", d, e);
      write_bar(devwin::BAR2, reg, v, c, card, 0, 0, 8);
    }
    // The directories are only queued here. They go out with the list afterwards, when all 8192
    // entries are already on the card.
    add(list, "ATBD%02d", d);
  }
  for (const std::string& name : list)
    write_bar(devwin::BAR2, name.c_str(), image_word(node, get_svr_base_addr(name.c_str(), c), 2), c, card, 0, 0, 8);
  std::vector<std::string> list4;
  make_svr_list(list4, c, 4);
  for (const std::string& name : list4) {
    // Without a pinned page the image still holds the marked address, which means nothing to the
    // card, so the register keeps its old value.
    if (!exsrar_ok && name == "EXSRAR") continue;
    write_bar(devwin::BAR4, name.c_str(), image_word(node, get_svr_base_addr(name.c_str(), c), 4), c, card, 0, 0, 8);
  }
  return exsrar_ok ? 1 : 0;
}

int Device::read_system_common_svr(Node* node) {
  const int card = node->card;
  mes("\t%s\n", "read_system_common_svr");
  mes("PIO: Transfering kx[%d] system common reg.  \"device ==> dralk\"\n", card);
  std::vector<std::string> list;
  make_nodesvr_list(list, card, 2);
  for (const std::string& name : list) {
    const uint32_t offset = get_svr_base_addr(name.c_str(), 0);
    uint64_t v = 0;
    read_bar(devwin::BAR2, name.c_str(), &v, 0, card, 0, 0, 8);
    put_image(node, offset, v, 2, 0);
  }
  list.clear();
  make_nodesvr_list(list, card, 4);
  for (int h = 0; h < 36; ++h)
    for (int w = 0; w < 2; ++w) add(list, "DMACTL%02d_%d", h, w);
  // When pio_trans() is off, load_svr_from_device has saved both registers before stopping the
  // engine. Reading them again here would replace the saved DMACTLP_0 with the stop value 2.
  if (pio_trans()) {
    list.emplace_back("DMACTLP_0");
    list.emplace_back("DMACTLP_1");
  }
  for (const std::string& name : list) {
    const uint32_t offset = get_svr_base_addr(name.c_str(), 0);
    uint64_t v = 0;
    read_bar(devwin::BAR4, name.c_str(), &v, 0, card, 0, 0, 8);
    put_image(node, offset, v, 4, 0);
  }
  return 1;
}

// Returns 0 if any DMAATB page could not be pinned, although the whole list is still written.
// pin_failed is cleared at the start so that an earlier failure does not count.
int Device::write_system_common_svr(Node* node) {
  const int card = node->card;
  pin_failed = false;
  mes("-- %s --\n", "write_system_common_svr");
  mes("PIO: Transfering kx[%d] bar2 system common reg.  \"dralk ==> %s\"\n", card, type.c_str());
  std::vector<std::string> list;
  for (int d = 0; d < 256; ++d) {
    add(list, "DMAATBD%03d", d);
    for (int e = 0; e < 256; ++e) add(list, "DMAATB%03d_%03d", d, e);
  }
  std::vector<std::string> node_list;
  make_nodesvr_list(node_list, card, 2);
  list.insert(list.begin(), node_list.front());                  // PCIATBA in front
  list.insert(list.end(), node_list.begin() + 1, node_list.end());  // the communication registers after
  // The PCIATB entries come from the start of the common area of imp_node(card), not from this
  // node; without such a node all 4096 are written as 0.
  if (pciatb_fixed() == 1) {
    Node* imp = imp_node(card);
    const uint64_t* atb = imp ? reinterpret_cast<const uint64_t*>(imp->common_area) : nullptr;
    char reg[16];
    for (int i = 0; i < 4096; ++i) {
      std::snprintf(reg, sizeof reg, "PCIATB%04d", i);
      write_bar(devwin::BAR2, reg, atb ? atb[i] : 0, 0, card, 1, 0, 8);
    }
  }
  for (const std::string& name : list) {
    uint64_t v = image_word(node, get_svr_base_addr(name.c_str(), 0), 2);
    // DMAATBD shares the first six letters, hence the second comparison: DMAATB003_010 is
    // translated, DMAATBD003 is sent unchanged.
    if (name.compare(0, 6, "DMAATB") == 0 && name.compare(0, 7, "DMAATBD") != 0) v = virt2phys_dmaatb(node, name, v);
    write_bar(devwin::BAR2, name.c_str(), v, 0, card, 0, 0, 8);
  }
  mes("PIO: Transfering kx[%d] bar4 system common reg.  \"dralk ==> %s\"\n", card, type.c_str());
  list.clear();
  make_nodesvr_list(list, card, 4);
  for (const std::string& name : list)
    write_bar(devwin::BAR4, name.c_str(), image_word(node, get_svr_base_addr(name.c_str(), 0), 4), 0, card, 0, 0, 8);
  return pin_failed ? 0 : 1;
}

// ---- DMA addresses -----------------------------------------------------------------

std::vector<uint64_t>& Device::pinned_list(int table, int card) {
  // Static, so every Device object sees the same pins for a card. The card index is not checked
  // here; pin_or_release does that first.
  static std::vector<uint64_t> lists[2][devwin::MAX_CARDS];
  return lists[table & 1][card];
}

// Mode 1 forgets the recorded pins without releasing them, mode 2 releases and forgets them, and
// any other mode pins one page. For a card out of range modes 1 and 2 have nothing to do and
// return 1, while pinning returns ~0.
uint64_t Device::pin_or_release(int table, uint64_t address, kxdl_handle_struct* h, int mode, int card) {
  if (card < 0 || card >= devwin::MAX_CARDS) return mode == 1 || mode == 2 ? 1 : ~0ULL;
  std::vector<uint64_t>& list = pinned_list(table, card);
  if (mode == 1) {
    list.clear();
    return 1;
  }
  if (mode == 2) {
    // The list holds the DMA addresses returned by the driver, not host addresses, and those are
    // what the release takes. A failed release is logged and its entry is dropped with the rest.
    for (uint64_t a : list)
      if (kxdl_release_pindown_page2(h, a) != 0)
        mes("DRK: [Error] fail to release FD%d page. %s at %016llx\n", card, std::strerror(errno),
            static_cast<unsigned long long>(a));
    list.clear();
    return 1;
  }
  int error = 0;
  const uint64_t dma = kxdl_get_dma_address2(h, address, getpid(), 1, 0, &error);
  if (error != 0) {
    // A page the driver did not pin is never handed out as a DMA address.
    err("DRK: [Error] fail to pin FD%d page at %016llx.\n", card, static_cast<unsigned long long>(address));
    // Stays set until a caller clears it, so one test after a long loop of pins is enough.
    pin_failed = true;
    return ~0ULL;
  }
  // A page pinned twice is recorded twice and released twice.
  list.push_back(dma);
  return dma;
}

// Table 0 holds the pages whose addresses stay in card registers, namely EXSRAR and DMAATB
// targets. Ending a bulk transfer does not release them.
uint64_t Device::virt2phys(uint64_t address, kxdl_handle_struct* h, int mode, int card) {
  return pin_or_release(0, address, h, mode, card);
}

// Table 1 holds the staging pages of bulk transfers, released in mode 2 at the end of each store
// or load.
uint64_t Device::virt2phys4trans(uint64_t address, kxdl_handle_struct* h, int mode, int card) {
  return pin_or_release(1, address, h, mode, card);
}

// Translates one entry for register by register writing. The indexes are parsed from the name and
// the entry is read from the node image; value is returned unchanged when no translation applies.
uint64_t Device::virt2phys_dmaatb(Node* node, const std::string& name, uint64_t value) {
  int d = 0, n = 0;
  if (std::sscanf(name.c_str(), "DMAATB%03d_%03d", &d, &n) != 2 || d < 0 || d > 255 || n < 0 || n > 255) return value;
  const uint64_t e = node->common_area->DMAATB[d][n];
  // Only entries with 2 in bits 11-9 and a clear missing bit 0 hold a host page to pin.
  if (((e >> 9) & 7) != 2 || (e & 1)) return value;
  const uint64_t dir = node->common_area->DMAATBD[d];
  if (((dir >> 1) & 3) == 2) {
    err("DRK: [Error] 64MB size VH memory page is not supported.\n");
    abend(1);
  }
  uint64_t frame = e & FRAME_MASK;
  // Compares bits 47-20 of the directory, so the limit is address 0xf00000000000. At or above it
  // the frame is kept as it is and nothing is pinned.
  if (((dir >> 20) & 0xFFFFFFF) < 0xf000000) {
    const int card = node->card;
    kxdl_handle_struct* h = owner && card >= 0 && card < devwin::MAX_CARDS ? owner->gfd(card) : nullptr;
    const uint64_t dma = virt2phys(frame, h, 0, card);
    // Not pinned: the entry goes to the card marked missing, never with a host address.
    if (dma == ~0ULL) return e | 1;
    frame = dma & FRAME_MASK;
  }
  // Swaps the frame and keeps the flag bits: entry 0x7f0012345400 with DMA page 0x2345678000
  // becomes 0x2345678400.
  return (e & ~FRAME_MASK) | frame;
}

// Bulk counterpart of virt2phys_dmaatb, rewriting the table in place. The area has to be a copy:
// run on the node image, it would make the next store pin DMA addresses as if they were host
// addresses.
void Device::translate_dmaatb_virt2phys(system_common_reg_pre_t* area, Node* node) {
  const int card = node->card;
  kxdl_handle_struct* h = card >= 0 && card < devwin::MAX_CARDS ? handle[card] : nullptr;
  for (int d = 0; d < 256; ++d) {
    const uint64_t dir = area->DMAATBD[d];
    const int size_class = static_cast<int>((dir >> 1) & 3);
    if (size_class > 1) continue;
    const bool as_is = ((dir >> 20) & 0xFFFFFFF) >= 0xf000000;
    for (int n = 0; n < 256; ++n) {
      uint64_t& e = area->DMAATB[d][n];
      // Applies the same entry and directory tests as the single-entry version, so an entry
      // outside them goes to the card unchanged.
      if (((e >> 9) & 7) != 2 || (e & 1) || as_is) continue;
      const uint64_t dma = virt2phys(e & FRAME_MASK, h, 0, card);
      // Not pinned: the card sees the page missing, never a host address.
      e = dma == ~0ULL ? (e | 1) : (e & ~FRAME_MASK) | (dma & FRAME_MASK);
    }
  }
}
