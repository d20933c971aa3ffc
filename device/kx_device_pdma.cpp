// Register images moved by the card's privileged DMA engine between the card
// and the monitor's host pages, or register by register below the thresholds.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "kx_device.h"
#include "kxdl.h"
#include "zr_node.h"
#include "zr_util.h"

namespace {

// Moves register images between a simulator node and a card, choosing between the card's DMA
// engine and single register accesses. The cores and the node-wide registers are decided
// separately, from entry counts in the YAML unit, pio_trans() and the staging pages of the owner.
// A bulk store copies the images into those pages, adjusts the copies, fills descriptors, starts
// the engine through DMACTLP_0, polls until done and stops it; a bulk load runs the other way.
// Both kinds of transfer fill descriptors from slot 0, so the core transfer has to finish before
// the node transfer begins.
constexpr uint64_t USER_BYTES = 0x60000;
// The first 0x10000 bytes are the 32 * 256 ATB entries of 8 bytes. The same size stands in the low
// half of word 1 of the matching store descriptor (0x20000010120), so the two must change
// together; the other sizes follow the same pattern.
constexpr uint64_t SYS_BYTES = 0x10120;
constexpr uint64_t COMMON_BYTES = 0x11f100;
constexpr uint64_t NODE_BYTES = 0x700a0;

// An absent or non-map section counts as 0, which keeps its caller below both bulk thresholds.
size_t entries(const YAML::Node& map) {
  if (!map || !map.IsMap()) return 0;
  return map.size();
}

}  // namespace

namespace {

// The INIT or EXPD maps of the unit's NODE_SVR and of its first core's CORE_SVR.
struct SectionCounts {
  size_t node = 0;
  size_t core = 0;
};

}  // namespace

// Walks unit -> L_NODE<card> -> NODE_SVR and L_NODE<card> -> core -> CORE_SVR. Any missing step
// leaves the count at 0, so an incomplete unit leads to register by register transfer and not to
// an error. Only the first core is counted, and its count decides for all cores of the card.
static SectionCounts section_counts(Device& d, Node* node, const YAML::Node& unit, const char* key,
                                    const std::vector<int>& cores, uint64_t flags, Node* ref) {
  (void)d;
  SectionCounts n;
  if (!unit || !unit.IsMap()) return n;
  char label[24];
  std::snprintf(label, sizeof label, "L_NODE%1d", node->card);
  const YAML::Node card = unit[std::string(label)];
  if (!card || !card.IsMap()) return n;
  const YAML::Node node_svr = card["NODE_SVR"];
  if (node_svr && node_svr.IsMap()) n.node = entries(node_svr[key]);
  if (cores.empty()) return n;
  const int first = cores.front();
  // The key uses the core number itself under PHYSICAL_CORE, otherwise the logical number from the
  // reference node. With first = 4 and logical_core[4] = 2 the key is L_CORE2; without a reference
  // node it is L_CORE4.
  if (flags & devflag::PHYSICAL_CORE)
    std::snprintf(label, sizeof label, "P_CORE%1d", first);
  else
    std::snprintf(label, sizeof label, "L_CORE%1d", ref && first >= 0 && first < 18 ? ref->logical_core[first] : first);
  const YAML::Node core = card[std::string(label)];
  if (!core || !core.IsMap()) return n;
  const YAML::Node core_svr = core["CORE_SVR"];
  if (core_svr && core_svr.IsMap()) n.core = entries(core_svr[key]);
  return n;
}

// A bulk transfer needs the monitor's 2 MiB pages, each pinned as one page;
// without them (no huge pages) the registers go one by one.
bool Device::bulk_pages_ok(const std::vector<int>& cores) {
  // The callers use the owner and its pages without further null checks once this has returned
  // true.
  if (!owner || (owner->flags() & devflag::NO_HUGE_PAGES)) return false;
  if (!owner->node_common_page() || !owner->node_reg_page()) return false;
  // An empty list passes here, so bulk_pages_ok({}) asks for the two node pages alone.
  for (int c : cores)
    if (c < 0 || c >= devwin::MAX_CORES || !owner->user_reg_page(c) || !owner->sys_reg_page(c)) return false;
  return true;
}

// Polls descriptors 0 to count - 1, so callers must fill them without gaps. Each pass first sleeps
// count * pdma_pause_ms, which makes larger batches wait longer between polls. After 1000 passes
// the timeout is only logged, as there is no return value.
void Device::wait_pdma(Node* node, int count) {
  mes("-- %s -- pointer:%d\n", "wait_pdma", count);
  const int card = node->card;
  bool done[128] = {};
  const int n = count > 128 ? 128 : count;
  char reg[24];
  for (int pass = 0; pass < 1000; ++pass) {
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(count > 0 ? count : 0) * pdma_pause_ms));
    if (count < 1) return;
    int finished = 0;
    for (int d = 0; d < n; ++d) {
      if (!done[d]) {
        std::snprintf(reg, sizeof reg, "DMADESP_%03d_0", d);
        uint64_t v = 0;
        read_bar(devwin::BAR4, reg, &v, 0, card, 4, 0, 8);
        // The low four bits of word 0 hold the state. put_descriptor leaves 1 there, which counts
        // as pending; 0 and 0xE both count as finished.
        const uint64_t state = v & 0xF;
        if (state == 0 || state == 0xE) done[d] = true;
      }
      finished += done[d];
    }
    if (finished == n) return;
  }
  err("DRK: [Error] KX may have some failures.\n");
}

namespace {

// Writes descriptor p's four words (flag 4, no marks).
void put_descriptor(Device& d, int card, int p, uint64_t w1, uint64_t w2, uint64_t w3) {
  char reg[24];
  const uint64_t words[4] = {1, w1, w2, w3};
  // Word 0 goes last, so the addresses and the length are already in place when the descriptor
  // gets its state 1.
  for (int w = 3; w >= 0; --w) {
    std::snprintf(reg, sizeof reg, "DMADESP_%03d_%1d", p, w);
    d.write_bar(devwin::BAR4, reg, words[w], 0, card, 4, 0, 8);
  }
}

}  // namespace

// Returns 1, or 0 as soon as one page could not be pinned; the remaining registers are still
// written in that case. Cores come before the node-wide registers.
int Device::store_svr_to_device(Node* node, YAML::Node unit) {
  const int card = node->card;
  const std::vector<int> cores = cores_of(card);
  const SectionCounts n = section_counts(*this, node, unit, "INIT", cores, owner_flags(), ref_node(card));
  kxdl_handle_struct* h = card >= 0 && card < devwin::MAX_CARDS ? handle[card] : nullptr;
  int result = 1;
  // The limit applies to INIT entries of the first core: 1000000 entries still go register by
  // register, 1000001 go in bulk. The node-wide test below has the same limit, written as >=
  // 1000001.
  const bool core_dma = !pio_trans() && n.core > 1000000 && bulk_pages_ok(cores);
  if (!core_dma) {
    for (int c : cores) result &= write_core_svr(node, static_cast<unsigned>(c));
  } else {
    int p = 0;
    uint64_t saved_exs[devwin::MAX_CORES] = {};
    for (int c : cores) {
      Core* k = node->cores[c];
      void* user = owner->user_reg_page(c);
      void* sys = owner->sys_reg_page(c);
      if (!k || !user || !sys) continue;
      mes("DMA: writing data to Node[%d].CORE%d user Register. \n", card, c);
      uint64_t translated = 0;
      // Has to run before the copies and before the EXSRAR write further down, because it replaces
      // the address inside the node's own image.
      const uint64_t now = exsrar_fixup(node, static_cast<unsigned>(c), &translated);
      if (now == ~0ULL) result = 0;
      std::printf("EXSRAR:  %016llx -> %016llx", static_cast<unsigned long long>(translated),
                  static_cast<unsigned long long>(k->sys60_area->EXSRAR));
      saved_exs[c] = k->exs_page->EXS;
      write_bar(devwin::BAR4, "EXS", 1, c, card, 4, 0, 8);
      std::memcpy(user, k->user_area, USER_BYTES);
      std::memcpy(sys, k->system_area, SYS_BYTES);
      // Tags the ATB entries with the core number from bit 28 up, so core 3 ORs in 0x30000000.
      // Only the staging copy changes; the node image keeps its untagged entries.
      if (owner_flags() & devflag::PARALLEL_CORE) {
        uint64_t* atb = static_cast<uint64_t*>(sys);
        for (int i = 0; i < 32 * 256; ++i) atb[i] |= static_cast<uint64_t>(c) << 28;
      }
      write_bar(devwin::BAR4, "DMACTLP_0", 2, 0, card, 4, 0, 8);
      const uint64_t user_dma = virt2phys4trans(reinterpret_cast<uint64_t>(user), h, 0, card);
      const uint64_t sys_dma = virt2phys4trans(reinterpret_cast<uint64_t>(sys), h, 0, card);
      if (user_dma == ~0ULL || sys_dma == ~0ULL) {
        result = 0;  // never a descriptor with an unpinned address
      } else {
        // On the card each core has a 0x100000 window with the system registers 0x80000 into it.
        // Core 3 therefore goes to 0x300000 and 0x380000. Word 2 is the source and word 3 the
        // destination.
        const uint64_t base = static_cast<uint64_t>(c) * 0x100000;
        put_descriptor(*this, card, p, 0x20000060000ULL, user_dma, base);
        put_descriptor(*this, card, p + 1, 0x20000010120ULL, sys_dma, base + 0x80000);
        // Advances only when both descriptors were written, so a core that failed to pin leaves no
        // hole for wait_pdma to poll.
        p += 2;
      }
      char reg[16];
      // These four go through BAR4 one at a time, beside the bulk copy. EXSRAR is left out when
      // its page could not be pinned, so the card never receives the untranslated value.
      for (const char* name : {"EXSRAR", "HCR", "JIDR", "DIDR"}) {
        if (std::strcmp(name, "EXSRAR") == 0 && now == ~0ULL) continue;
        if (std::strcmp(name, "JIDR") == 0)
          std::snprintf(reg, sizeof reg, "JIDR%02d", c);
        else
          std::snprintf(reg, sizeof reg, "%s", name);
        uint64_t v = 0;
        node->read_gs_data(get_svr_base_addr(reg, c), &v, 8, 0, 4);
        write_bar(devwin::BAR4, reg, reverse_endian(v, 8), c, card, 0, 0, 8);
      }
    }
    // The engine is started only after the descriptors of all cores are filled, and is stopped
    // again after the wait so that the node transfer can reuse the slots.
    write_bar(devwin::BAR4, "DMACTLP_1", 0, 0, card, 4, 0, 8);
    write_bar(devwin::BAR4, "DMACTLP_0", 1, 0, card, 4, 0, 8);
    wait_pdma(node, p);
    write_bar(devwin::BAR4, "DMACTLP_0", 2, 0, card, 4, 0, 8);
    for (int c : cores)
      if (node->cores[c]) node->cores[c]->exs_page->EXS = saved_exs[c];
  }

  void* common = owner ? owner->node_common_page() : nullptr;
  void* regs = owner ? owner->node_reg_page() : nullptr;
  const bool node_dma = !pio_trans() && n.node >= 1000001 && bulk_pages_ok({});
  if (!node_dma) {
    result &= write_system_common_svr(node);
  } else {
    mes("DMA: writing data to Node[%d] System Register. \n", card);
    std::memcpy(common, node->common_area, COMMON_BYTES);
    std::memcpy(regs, node->node_reg_area, NODE_BYTES);
    // Cleared here so that the test after the translation sees only failures from the DMAATB
    // entries.
    pin_failed = false;
    // Works on the staging copy. The node image must keep its host addresses, since exsrar_fixup
    // and the next store translate from them again.
    translate_dmaatb_virt2phys(static_cast<system_common_reg_pre_t*>(common), node);
    if (pin_failed) result = 0;
    uint64_t* words = static_cast<uint64_t*>(regs);
    // Overrides words in the staging copy only, at 0x50000 and 0x50010, then every 0x1000 up to
    // 0x61000 and 0x61010. They lie inside the range sent by the third descriptor.
    for (int k = 0; k < 18; ++k) {
      words[(0x50000 + k * 0x1000) / 8] = 2;
      words[(0x50010 + k * 0x1000) / 8] = 2;
    }
    const uint64_t common_dma = virt2phys4trans(reinterpret_cast<uint64_t>(common), h, 0, card);
    const uint64_t regs_dma = virt2phys4trans(reinterpret_cast<uint64_t>(regs), h, 0, card);
    if (common_dma == ~0ULL || regs_dma == ~0ULL) {
      result = 0;
    } else {
      // The register image goes in two pieces, 0x2410 bytes from the start and 0x600a0 bytes from
      // 0x10000, which ends at 0x700a0. The bytes from 0x2410 to 0xffff are not sent.
      put_descriptor(*this, card, 0, 0x2000011f100ULL, common_dma, 0x2000000);
      put_descriptor(*this, card, 1, 0x24000002410ULL, regs_dma, 0x200000);
      put_descriptor(*this, card, 2, 0x240000600a0ULL, regs_dma + 0x10000, 0x210000);
      write_bar(devwin::BAR4, "DMACTLP_1", 0, 0, card, 4, 0, 8);
      write_bar(devwin::BAR4, "DMACTLP_0", 1, 0, card, 4, 0, 8);
      wait_pdma(node, 3);
      write_bar(devwin::BAR4, "DMACTLP_0", 2, 0, card, 4, 0, 8);
    }
    char reg[24];
    // The transfers used these slots for their own descriptors, so the node's values are written
    // back once the engine has stopped, again with word 0 last.
    for (int d = 0; d < 128; ++d)
      for (int w = 3; w >= 0; --w) {
        std::snprintf(reg, sizeof reg, "DMADESP_%03d_%1d", d, w);
        write_bar(devwin::BAR4, reg, node->node_reg_area->DMADESP[d].word[w], 0, card, 0, 0, 8);
      }
  }
  // Releases the staging page pins, which must outlive the waits above. Pins made through
  // virt2phys sit in the other table and stay, as the card goes on using those addresses.
  virt2phys4trans(0, h, 2, card);
  return result;
}

// Mirror of store_svr_to_device, with much lower limits: more than 100 EXPD entries are enough for
// a bulk read. The ATB and DMAATB tables are not read back on either path.
int Device::load_svr_from_device(Node* node, YAML::Node unit) {
  mes("-- %s --\n", "load_svr_from_device");
  const int card = node->card;
  const std::vector<int> cores = cores_of(card);
  const SectionCounts n = section_counts(*this, node, unit, "EXPD", cores, owner_flags(), ref_node(card));
  kxdl_handle_struct* h = card >= 0 && card < devwin::MAX_CARDS ? handle[card] : nullptr;
  int result = 1;
  char reg[24];
  // The engine's control and descriptor registers are saved into the image first, because the
  // transfers below overwrite them on the card.
  for (int i = 0; i < 2; ++i) {
    std::snprintf(reg, sizeof reg, "DMACTLP_%d", i);
    read_bar(devwin::BAR4, reg, &node->node_reg_area->DMACTLP[i], 0, card, 4, 0, 8);
  }
  for (int d = 0; d < 128; ++d)
    for (int w = 0; w < 4; ++w) {
      std::snprintf(reg, sizeof reg, "DMADESP_%03d_%01d", d, w);
      read_bar(devwin::BAR4, reg, &node->node_reg_area->DMADESP[d].word[w], 0, card, 4, 0, 8);
    }
  write_bar(devwin::BAR4, "DMACTLP_0", 2, 0, card, 4, 0, 8);

  const bool core_dma = !pio_trans() && n.core > 100 && !cores.empty() && bulk_pages_ok(cores);
  if (core_dma) {
    int i = 0;
    for (int c : cores) {
      const uint64_t dma = virt2phys4trans(reinterpret_cast<uint64_t>(owner->user_reg_page(c)), h, 0, card);
      if (dma == ~0ULL) {
        result = 0;
        continue;
      }
      // Reversed against the store: the card address is the source in word 2 and the host page the
      // destination in word 3. The index grows only for pinned pages, so the slots stay
      // contiguous.
      put_descriptor(*this, card, i++, 0x2000060000ULL, static_cast<uint64_t>(c) * 0x100000, dma);
      mes("DMA: reading from Node%d.CORE%d user Register.\n", card, c);
      if (!(owner_flags() & devflag::PARALLEL_CORE)) {
        for (int k = 0; k < 4; ++k) {
          std::snprintf(reg, sizeof reg, "CRD%02d", k);
          uint64_t v = 0;
          read_bar(devwin::BAR2, reg, &v, c, card, 4, 0, 8);
          node->write_gs_data(get_svr_base_addr(reg, c), reverse_endian(v, 8), 8, 2, 1);
        }
        for (const char* name : {"EXSRAR", "HCR", "JIDR", "DIDR"}) {
          if (std::strcmp(name, "JIDR") == 0)
            std::snprintf(reg, sizeof reg, "JIDR%02d", c);
          else
            std::snprintf(reg, sizeof reg, "%s", name);
          uint64_t v = 0;
          read_bar(devwin::BAR4, reg, &v, c, card, 4, 0, 8);
          node->write_gs_data(get_svr_base_addr(reg, c), reverse_endian(v, 8), 8, 4, 1);
        }
      }
    }
    write_bar(devwin::BAR4, "DMACTLP_1", 0, 0, card, 4, 0, 8);
    write_bar(devwin::BAR4, "DMACTLP_0", 1, 0, card, 4, 0, 8);
    wait_pdma(node, i);
    write_bar(devwin::BAR4, "DMACTLP_0", 2, 0, card, 4, 0, 8);
    for (int c : cores) {
      Core* k = node->cores[c];
      if (!k) continue;
      std::memcpy(k->user_area, owner->user_reg_page(c), USER_BYTES);
      // EXS and IC are read after the copy, so the IC register value replaces the one that came
      // with the bulk image.
      read_bar(devwin::BAR4, "EXS", &k->exs_page->EXS, c, card, 4, 0, 8);
      read_bar(devwin::BAR2, "IC", &k->user_area->IC, c, card, 4, 0, 8);
    }
  } else {
    for (int c : cores) read_core_svr(node, static_cast<unsigned>(c));
  }

  void* common = owner ? owner->node_common_page() : nullptr;
  void* regs = owner ? owner->node_reg_page() : nullptr;
  const bool node_dma = !pio_trans() && n.node >= 101 && bulk_pages_ok({});
  if (!node_dma) {
    read_system_common_svr(node);
  } else {
    const uint64_t common_dma = virt2phys4trans(reinterpret_cast<uint64_t>(common), h, 0, card);
    const uint64_t regs_dma = virt2phys4trans(reinterpret_cast<uint64_t>(regs), h, 0, card);
    if (common_dma == ~0ULL || regs_dma == ~0ULL) {
      result = 0;
    } else {
      // Fetches only the part of the common area from 0x100000 on: 0x1f100 bytes, ending at
      // 0x11f100. The first megabyte of the node image is left as it was.
      put_descriptor(*this, card, 0, 0x200001f100ULL, 0x2100000, common_dma + 0x100000);
      put_descriptor(*this, card, 1, 0x420000700a0ULL, 0x200000, regs_dma);
      mes("DMA: Transfering Node[%d] SVR.  Device ==> dralk\n", card);
      write_bar(devwin::BAR4, "DMACTLP_1", 0, 0, card, 4, 0, 8);
      write_bar(devwin::BAR4, "DMACTLP_0", 1, 0, card, 4, 0, 8);
      wait_pdma(node, 2);
      write_bar(devwin::BAR4, "DMACTLP_0", 2, 0, card, 4, 0, 8);
      char* area = reinterpret_cast<char*>(node->common_area);
      std::memcpy(area + 0x100000, static_cast<char*>(common) + 0x100000, 0x1f100);
      char* nodes = reinterpret_cast<char*>(node->node_reg_area);
      // The whole range was transferred, but the bytes from 0x2410 to 0xffff are not copied, so
      // the image keeps its own content there.
      std::memcpy(nodes, regs, 0x2410);
      std::memcpy(nodes + 0x10000, static_cast<char*>(regs) + 0x10000, 0x700a0 - 0x10000);
    }
  }
  virt2phys4trans(0, h, 2, card);
  return result;
}
