// Memory images between a unit and a card: the unit's initial card memory
// written into the card, the expected ranges read back into the "Imp" node
// (privileged DMA in blocks of 128 descriptors, or byte-wise PIO).
#include <cstring>
#include <string>
#include <vector>

#include "ies_api.h"
#include "kx_device.h"
#include "zr_core.h"
#include "zr_node.h"
#include "zr_util.h"

namespace {

// Moves memory contents between a unit's YAML sections, the card and the node used for comparison.
// write_pmem and write_lmem load the card. read_mem brings the expected ranges back into the
// node's memory, through read_mem_core and privileged DMA into host shadow pages, or byte by byte
// when pio_trans is set. The Simulator methods do the same for L_VHMEM between host pages and the
// simulation. Addresses under L_ sections go through addressTranslation first, and the
// PARALLEL_CORE flag shifts each core into its own stretch.
constexpr uint64_t SHADOW_4K = 0x1000;
constexpr uint64_t SHADOW_2M = 0x200000;
constexpr uint64_t PARALLEL_CORE = 1ULL << 6;
// 96 GiB, used when the owner is absent or reports a size of 0.
constexpr uint64_t DEFAULT_MEM_SIZE = 96ULL << 30;

std::string l_node_name(int n) { return "L_NODE" + std::to_string(n); }

// The EXPD list of a memory section, or an undefined node.
YAML::Node expd_list(const YAML::Node& holder, const char* kind) {
  // Each level is tested before the next is entered, so a missing or oddly shaped section gives an
  // undefined node that callers can test, rather than an exception from the YAML library.
  if (!holder || !holder.IsMap() || !holder[kind] || !holder[kind].IsMap() || !holder[kind]["EXPD"])
    return YAML::Node(YAML::NodeType::Undefined);
  const YAML::Node l = holder[kind]["EXPD"];
  return l.IsSequence() ? l : YAML::Node(YAML::NodeType::Undefined);
}

uint64_t addr_of(const YAML::Node& entry) {
  // Addresses may be written in angle brackets; "<1000>" is converted as "1000".
  std::string a = entry && entry.IsMap() && entry["addr"] && entry["addr"].IsScalar() ? entry["addr"].Scalar() : "";
  std::string out;
  for (char c : a)
    if (c != '<' && c != '>') out += c;
  return str2data(out);
}

uint64_t size_of(const YAML::Node& entry) {
  return entry && entry.IsMap() && entry["size"] && entry["size"].IsScalar() ? str2data(entry["size"].Scalar()) : 0;
}

}  // namespace

// Splits n entries into half-open ranges of at most 128, the number of descriptors. 300 entries
// give (0,128), (128,256) and (256,300). For 256 the last range is (256,256), which read_mem_core
// accepts and returns from without work.
std::vector<std::pair<int, int>> Device::read_blocks(int n) {
  std::vector<std::pair<int, int>> blocks;
  if (n <= 0) return blocks;
  if (n <= 128) {
    blocks.emplace_back(0, n);
    return blocks;
  }
  for (int i = 1; i <= n / 128; ++i) blocks.emplace_back(128 * (i - 1), 128 * i);
  const int first = 128 * (n / 128);
  blocks.emplace_back(first, first + n % 128);
  return blocks;
}

// Returns 0 for a 4K page, 1 for a 2M page and -1 when neither is enough. A size of 0xFF8 at an
// aligned address needs exactly 0x1000 bytes and gets kind 0; with address bit 0 set it needs
// 0x1001 and gets kind 1.
int Device::shadow_page_kind(uint64_t size, uint64_t address) {
  // The card writes size + 8 bytes from the 4-byte-aligned address below the
  // entry's, and the copy reads from the entry's low two bits on.
  const uint64_t length = size + 8 + (address & 3);
  if (length <= SHADOW_4K) return 0;
  if (length <= SHADOW_2M) return 1;
  return -1;
}

// The two words at 0xE0000 and 0xE0008, memory size and active core count, are written before the
// scenario is looked at, so the card gets them even when there is no P_KXMEM section and the call
// returns 0.
int Device::write_pmem(Node* node, YAML::Node& scenario) {
  mes("-- %s --\n", "write_pmem");
  const int card = node->card;
  const unsigned mode = static_cast<unsigned>(node->common_area->PCIATBA);
  uint64_t mem = owner ? owner->mem_size(card) : 0;
  if (mem == 0) mem = DEFAULT_MEM_SIZE;
  write_bar01(0xE0000, mem, card, 8, mode);
  write_bar01(0xE0008, static_cast<uint64_t>(owner ? owner->active_core_count(card) : 0), card, 8, mode);

  const std::string name = l_node_name(owner ? owner->logical_node(card) : 0);
  // Looking up through a const reference keeps the YAML library from adding missing keys to the
  // caller's scenario.
  const YAML::Node& map = scenario;
  if (!map || !map.IsMap() || !map[name]) return 0;
  const YAML::Node section = map[name];
  if (!section.IsMap() || !section["P_KXMEM"] || !section["P_KXMEM"].IsMap() || !section["P_KXMEM"]["INIT"]) return 0;
  if (owner_flags() & PARALLEL_CORE) std::printf("DRK: [Error] There is P_KXMEM section at Pararell test.\n");
  mes("DRK: write kx%d Phys-Memory\n", card);
  const YAML::Node list = section["P_KXMEM"]["INIT"];
  // The same list is handed over once for each of the card's cores, with the core number as the
  // difference.
  for (int core : cores_of(card))
    if (owner) owner->write_mem_common(node, list, "P_KXMEM", core, this, 0);
  return 1;
}

int Device::write_lmem(Node* node, unsigned core, YAML::Node section) {
  const int card = node->card;
  if (!section || !section.IsMap() || core >= node->core_count) return 1;
  const unsigned mode = static_cast<unsigned>(node->common_area->PCIATBA);
  for (const auto& kv : section) {
    const std::string key = kv.first.Scalar();
    if (key == "L_KXMEM_INST" && kv.second.IsSequence()) {
      mes("DRK: Setting Node%d.CORE[%d] L_KXMEM_INST ...\n", card, core);
      Core* k = node->cores[core];
      // Instruction words go to consecutive logical addresses from the core's IC, 8 bytes apart.
      uint64_t logical = k->user_area->IC;
      for (const YAML::Node& w : kv.second) {
        // Underscores are digit separators and are removed first; keywords are replaced next, and
        // only then is the text converted to a number. A failed replacement ends the program.
        std::string text = w.IsScalar() ? w.Scalar() : std::string();
        strReplace(text, "_", "");
        if (owner && !owner->replace_keywords(text, node, static_cast<int>(core))) abend(1);
        const uint64_t value = str2data(text);
        exe_except_t e = 0;
        enum_page_size_t ps = ::PAGE_2M;
        // Translated anew for each word, so a list that crosses a page boundary follows the
        // mapping of the next page.
        uint64_t address = k->addressTranslation(logical, true, &e, &ps);
        // Core 2 is shifted by 2 << 28 = 0x20000000, the same stretch that the read-back uses.
        if (owner_flags() & PARALLEL_CORE) address |= static_cast<uint64_t>(core) << 28;
        write_bar01(address, value, card, 8, mode);
        logical += 8;
      }
    } else if (key == "L_KXMEM" && kv.second.IsMap() && kv.second["INIT"]) {
      mes("DRK: Setting Node%d.CORE[%d] L_KXMEM ...\n", card, core);
      if (owner) owner->write_mem_common(node, kv.second["INIT"], "L_KXMEM", static_cast<int>(core), this, 0);
    }
  }
  return 1;
}

int Device::read_mem(Node* node, YAML::Node section, std::string kind) {
  mes("-- %s -- %s\n", "read_mem", kind.c_str());
  const int card = node->card;
  const std::vector<int> cores = cores_of(card);
  const bool logical = kind == "L_KXMEM";
  Node* ref = ref_node(card);
  auto core_section = [&](int core) {
    // Sections are named by logical core, so the card's core number is mapped through the
    // reference node; without one, the number is used as it is.
    const int m = ref && core >= 0 && core < devwin::MAX_CORES ? ref->logical_core[core] : core;
    const std::string name = "L_CORE" + std::to_string(m);
    return section && section.IsMap() && section[name] ? section[name] : YAML::Node(YAML::NodeType::Undefined);
  };
  const unsigned mode = static_cast<unsigned>(node->common_area->PCIATBA);

  if (!pio_trans()) {
    if (logical) {
      for (int core : cores) {
        // A core without an expected list is skipped, and the others are still read.
        const YAML::Node list = expd_list(core_section(core), "L_KXMEM");
        if (!list) continue;
        for (const auto& [first, end] : read_blocks(static_cast<int>(list.size())))
          read_mem_core(node, kind, list, core, first, end);
      }
    } else {
      const YAML::Node list = expd_list(section, "P_KXMEM");
      if (!list) return 1;
      for (const auto& [first, end] : read_blocks(static_cast<int>(list.size())))
        read_mem_core(node, kind, list, 0, first, end);
    }
  } else {
    // One card access per byte, stored at the same absolute address in the node's memory, so
    // addresses and sizes need no alignment here.
    auto read_range = [&](uint64_t address, uint64_t size) {
      for (uint64_t i = 0; i < size; ++i) {
        uint64_t b = 0;
        read_bar01(address + i, &b, card, 1, mode, 0);
        enum_page_size_t ps = ::PAGE_2M;
        node->memory->write(address + i, b & 0xFF, 1, zrmode::ABSOLUTE, &ps, nullptr, node);
      }
    };
    if (logical) {
      for (int core : cores) {
        const YAML::Node list = expd_list(core_section(core), "L_KXMEM");
        if (!list || core < 0 || core >= static_cast<int>(node->core_count)) continue;
        for (const YAML::Node& entry : list) {
          exe_except_t e = 0;
          enum_page_size_t ps = ::PAGE_2M;
          // The start address is translated once per entry, and the bytes after it are taken as
          // physically contiguous.
          uint64_t address = node->cores[core]->addressTranslation(addr_of(entry), false, &e, &ps);
          if (owner_flags() & PARALLEL_CORE) address += static_cast<uint64_t>(core) * 0x10000000ULL;
          read_range(address, size_of(entry));
        }
      }
    } else {
      const YAML::Node list = expd_list(section, "P_KXMEM");
      if (!list) return 0;
      for (const YAML::Node& entry : list) read_range(addr_of(entry), size_of(entry));
    }
  }
  virt2phys4trans(0, handle[card], 2, card);
  write_bar(devwin::BAR4, "DMACTLP_0", 2, 0, card, 4, 0, 8);
  return 1;
}

// Works in two passes over one block: the first gives each entry a shadow page and a descriptor,
// the second copies the pages into the node after the transfer. The range is half-open, an empty
// one returns 1, and more than 128 entries ends the program because there is one descriptor for
// each.
int Device::read_mem_core(Node* node, std::string kind, YAML::Node list, int core, int first, int end) {
  const int card = node->card;
  const int count = end - first;
  if (count > 128) {
    err("DRK: [Error] memNode number(%d) exceeds DMA DSCR size.\n", count);
    abend(1);
  }
  if (count <= 0 || !list || !list.IsSequence()) return 1;
  const bool logical = kind == "L_KXMEM";
  const bool parallel = (owner_flags() & PARALLEL_CORE) != 0;
  // Used by both passes, so the address put in the descriptor and the one the data is stored under
  // come from the same calculation.
  auto address_of = [&](const YAML::Node& entry) {
    uint64_t address = addr_of(entry);
    if (logical && core >= 0 && core < static_cast<int>(node->core_count)) {
      exe_except_t e = 0;
      enum_page_size_t ps = ::PAGE_2M;
      address = node->cores[core]->addressTranslation(address, false, &e, &ps);
    }
    if (parallel) address += static_cast<uint64_t>(core) * 0x10000000ULL;
    return address;
  };
  std::vector<void*> pages(static_cast<size_t>(count), nullptr);
  for (int i = first; i < end; ++i) {
    // Descriptors are numbered from the start of the block: entry 130 of the range (128,256) uses
    // DMADESP_002_0 to DMADESP_002_3.
    const int d = i - first;
    const YAML::Node entry = list[static_cast<size_t>(i)];
    const uint64_t size = size_of(entry);
    const uint64_t address = address_of(entry);
    const int page_kind = shadow_page_kind(size, address);
    if (page_kind < 0) {
      err("DRK: [Error] need more huge page for memory[%d] translation. size=%llx\n", i,
          static_cast<unsigned long long>(size));
      abend(1);
    }
    void* page = owner ? owner->get_page(page_kind, page_kind == 1 ? 1 : 0) : nullptr;
    if (!page) {
      err("DRK: [Error] cannot allocate the read-back page of memory[%d].\n", i);
      abend(1);
    }
    pages[static_cast<size_t>(d)] = page;
    write_bar(devwin::BAR4, "DMACTLP_0", 2, 0, card, 4, 0, 8);
    // The source is aligned down to 4 bytes and the length enlarged by 8 to make up for it.
    // Address 0x1006 with size 0x10 transfers 0x18 bytes from 0x1004, and the wanted data then
    // starts at byte 2 of the page. The last word is the page's translated address.
    const uint64_t words[4] = {1, (size + 8) | 0x62000000000ULL, address & ~3ULL,
                               virt2phys4trans(reinterpret_cast<uint64_t>(page), handle[card], 0, card)};
    for (int w = 0; w < 4; ++w) {
      char reg[24];
      std::snprintf(reg, sizeof reg, "DMADESP_%03d_%1d", d, w);
      write_bar(devwin::BAR4, reg, words[w], 0, card, 4, 0, 8);
    }
  }
  write_bar(devwin::BAR4, "DMACTLP_1", 0, 0, card, 4, 0, 8);
  // Written after the descriptors are filled and DMACTLP_1 is set. The shadow pages must not be
  // read before wait_pdma has seen the block's descriptors through.
  write_bar(devwin::BAR4, "DMACTLP_0", 1, 0, card, 4, 0, 8);
  wait_pdma(node, count);
  for (int i = first; i < end; ++i) {
    const int d = i - first;
    const YAML::Node entry = list[static_cast<size_t>(i)];
    const uint64_t size = size_of(entry);
    const uint64_t address = address_of(entry);
    const auto* shadow = static_cast<const unsigned char*>(pages[static_cast<size_t>(d)]);
    // Copies whole 8-byte steps, so a size of 12 stores two words. The extra bytes counted in
    // shadow_page_kind keep the last read inside the page. memcpy is used because the start may be
    // unaligned.
    for (uint64_t step = 0; step < size; step += 8) {
      uint64_t v;
      std::memcpy(&v, shadow + (address & 3) + step, 8);
      enum_page_size_t ps = ::PAGE_2M;
      node->memory->write(address + step, v, 8, zrmode::ABSOLUTE, &ps, nullptr, node);
    }
    // The page goes back to the owner once its data has been copied; a failure is logged and the
    // loop continues.
    if (owner->put_page(pages[static_cast<size_t>(d)]) != 1) err("DRK:[Error] failed to unmap mem_shadow[%d]\n", d);
  }
  return 1;
}

// Returns 0 when there is no L_VHMEM INIT list, and 1 otherwise, even if some bytes were skipped.
int Simulator::write_vh_mem(Node* node, YAML::Node section) {
  mes("-- %s --\n", "write_vh_mem");
  if (!section || !section.IsMap() || !section["L_VHMEM"] || !section["L_VHMEM"].IsMap() ||
      !section["L_VHMEM"]["INIT"] || !section["L_VHMEM"]["INIT"].IsSequence())
    return 0;
  mes("DRK:  transfer vh memory to simulator.\n");
  for (const YAML::Node& entry : section["L_VHMEM"]["INIT"]) {
    const uint64_t address = addr_of(entry);
    // The address is translated for each byte, so a range may span pages that are not adjacent in
    // host memory. Bytes that fail translation or lie in another space are skipped one at a time.
    for (uint64_t i = 0; i < size_of(entry); ++i) {
      exe_except_t e = 0;
      uint32_t space = 0;
      const uint64_t host = node->addressTranslation(0, address + i, false, &e, &space);
      // Only the monitor's own pages, which the node was given, are read.
      unsigned char byte = 0;
      if (e || space != VH_SYSTEM_ADDRESS_SPACE || !node->host_read(host, &byte, 1)) continue;
      vhmem_write1B(reinterpret_cast<unsigned char*>(host), byte);
    }
  }
  return 1;
}

int Simulator::read_vh_mem(Node* node, YAML::Node section) {
  if (!section || !section.IsMap() || !section["L_VHMEM"] || !section["L_VHMEM"].IsMap() ||
      !section["L_VHMEM"]["EXPD"] || !section["L_VHMEM"]["EXPD"].IsSequence())
    return 0;
  // The address space is chosen by the low byte of core 0's JIDR, or 0 for a node without cores;
  // write_vh_mem uses 0 throughout.
  const uint8_t jid = node->core_count > 0 ? static_cast<uint8_t>(node->cores[0]->sys60_area->JIDR & 0xFF) : 0;
  for (const YAML::Node& entry : section["L_VHMEM"]["EXPD"]) {
    const uint64_t address = addr_of(entry);
    for (uint64_t i = 0; i < size_of(entry); ++i) {
      exe_except_t e = 0;
      uint32_t space = 0;
      const uint64_t host = node->addressTranslation(jid, address + i, false, &e, &space);
      // The probe's value is not used; the read just confirms that the host address belongs to the
      // node before the simulation is asked for that byte.
      unsigned char probe = 0;
      if (e || space != VH_SYSTEM_ADDRESS_SPACE || !node->host_read(host, &probe, 1)) continue;
      unsigned long long value = 0;
      // The simulation's byte replaces the host's, so a later comparison of host memory sees what
      // the simulated run left there.
      vhmem_read1B(reinterpret_cast<unsigned char*>(host), &value);
      const unsigned char byte = static_cast<unsigned char>(value);
      node->host_write(host, &byte, 1);
    }
  }
  return 1;
}
