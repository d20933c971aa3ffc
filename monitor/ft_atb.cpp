// Address translation of a unit: the default core ATB and node DMAATB/PCIATB,
// and the ATB, DMAATB and PCIATB companion files, with the host pages the
// monitor supplies for host-memory entries.
#include <strings.h>
#include <sys/mman.h>

#include <cstring>
#include <fstream>

#include "ft_load.h"

using ftload::word;

namespace {

constexpr uint64_t FRAME_MASK = 0x0000FFFFFFFFF000ULL;  // bits 47-12
// An entry word carries its address-space code in bits 11-9, so these constants are the code
// shifted by nine: 2 << 9 = 0x400, 6 << 9 = 0xC00 and 4 << 9 = 0x800.
constexpr uint64_t HOST_SPACE = 0x400;                   // address space 2
constexpr uint64_t CARD_SPACE = 0xC00;                   // address space 6
constexpr uint64_t REG4_SPACE = 0x800;                   // address space 4
constexpr uint64_t k2M = 0x200000;

// Bit 0 marks an entry as missing, so 0x400 qualifies and 0x401 does not; read_atb therefore gives
// no page to a missing host entry.
bool host_entry(uint64_t e) { return ((e >> 9) & 7) == VH_SYSTEM_ADDRESS_SPACE && !(e & 1); }

// Where a table's words and their markers live.
struct Table {
  // These point into the live register image, so a write through them changes the unit's table at
  // once.
  uint64_t* dirs;
  uint64_t (*entries)[256];
  // Both companion pointers stay null when the node or core has no companion; the mark functions
  // then do nothing. The marker is the value 2, stored at the same index as the word it stands
  // for.
  uint64_t* cnt_dirs = nullptr;
  uint64_t (*cnt_entries)[256] = nullptr;

  void mark_dir(int d) {
    if (cnt_dirs) cnt_dirs[d] = 2;
  }
  void mark_entries(int d) {
    if (cnt_entries)
      for (int e = 0; e < 256; ++e) cnt_entries[d][e] = 2;
  }
};

Table dmaatb_of(FT_Monitor& mon, Node* node) {
  Table t{node->common_area->DMAATBD, node->common_area->DMAATB};
  if (Node* cnt = ftload::cnt_of(mon, node)) {
    t.cnt_dirs = cnt->common_area->DMAATBD;
    t.cnt_entries = cnt->common_area->DMAATB;
  }
  return t;
}

Table atb_of(FT_Monitor& mon, Core* core) {
  Table t{core->system_area->ATBD, core->system_area->ATB};
  if (Core* cnt = ftload::cnt_core_of(mon, core)) {
    t.cnt_dirs = cnt->system_area->ATBD;
    t.cnt_entries = cnt->system_area->ATB;
  }
  return t;
}

// A monitor page placed behind a node's DMAATB: the node may reach it.
void hand_to_node(Node* node, void* page, uint64_t size) {
  // Null pages are skipped, which lets read_atb pass its whole per-entry page array, unused slots
  // included.
  if (node && page) zrsim_register_host_memory(node, page, size);
}

// Directory 0x1F of the boundary tests: the last 4 MB of card memory and the 6 MB after it.
void boundary_entries(uint64_t mem_size, kx_atb_entry_t* entries) {
  // Entries 0 and 1 map mem_size - 4 MB and mem_size - 2 MB, entries 2 to 4 map mem_size, + 2 MB
  // and + 4 MB, and the rest become 0. The access limit thus falls between entries 1 and 2.
  for (int e = 0; e < 256; ++e)
    entries[e].data = e < 5 ? ((mem_size - 0x400000 + e * k2M) | CARD_SPACE) : 0;
}

}  // namespace

// Gives a null YAML node when the slot or index is out of range. The result shares its data with
// ft_yaml and the lock ends with this call, so callers take the lock again before they look inside
// it.
YAML::Node FT_Monitor::current_unit() const {
  std::lock_guard<std::recursive_mutex> lock(ft_yaml_mutex());
  if (parse_slot < 0 || parse_slot > 1) return YAML::Node();
  const YAML::Node& units = ft_yaml[parse_slot];
  if (!units.IsSequence() || unit_index < 0 || static_cast<size_t>(unit_index) >= units.size())
    return YAML::Node();
  return units[unit_index];
}

// A non-null node selects the DMAATB and core is ignored; otherwise the core's ATB is loaded. The
// result is 1 when the whole file was applied and 0 when it was not, which read_core_atb and
// read_dmaatb treat as fatal. Directories are applied one by one, so those done before a failure
// stay in place.
int FT_Monitor::read_atb(Node* node, Core* core, std::string file) {
  const bool dma = node != nullptr;
  const char* table_name = dma ? "DMAATB" : "ATB";
  if (!dma && !core) return 0;
  if (!std::ifstream(file).good()) {
    util->output_err("DRK: [Error] ATB_FILE %s not found\n", file.c_str());
    return 0;
  }
  YAML::Node doc;
  try {
    doc = YAML::LoadFile(file);
  } catch (const YAML::Exception& e) {
    util->output_err("DRK: [Error] %s FILE %s cannot be read: %s\n", table_name, file.c_str(), e.what());
    return 0;
  }
  if (!doc.IsMap()) {
    util->output_err("DRK: [Error] %s FILE %s is not a map of directories\n", table_name, file.c_str());
    return 0;
  }
  Table t = dma ? dmaatb_of(*this, node) : atb_of(*this, core);

  for (const auto& kv : doc) {
    // The key is cut to 32 bits before the range check, and the check must precede any indexing:
    // the DMAATB has 256 directories, the core ATB 32.
    const uint64_t d = str2data(kv.first.Scalar()) & 0xFFFFFFFFULL;
    if (dma && d > 0xFF) {
      util->output_err("DRK: [Error] DMAATB dir_num 0x%x is larger than max size 0x%x\n", unsigned(d), 0x100u);
      exit_dralk(1);
    }
    if (!dma && d > 0x1F) {
      util->output_err("DRK: [Error] ATB dir_num 0x%x is larger than max size 0x%x\n", unsigned(d), 0x20u);
      exit_dralk(1);
    }
    if (dma) {
      // This is the page class of the old directory word, still in the table; it sets the size
      // under which the old pages are released.
      const int cls = static_cast<int>((t.dirs[d] >> 1) & 3);
      if (cls > 1) util->output_err("DRK: [Error] unsupported page size.\n");
      // Host pages behind the directory go back before it is overwritten: the
      // default set-up's (directories 0 and 0x1E) and those an earlier file of
      // the unit, or an earlier key of this one, put there.  The ledger alone
      // decides what is the monitor's, so the class does not matter.
      for (int e = 0; e < 256; ++e) {
        kx_atb_entry_t entry{t.entries[d][e]};
        util->free_dma_sub(node, entry, cls == 0 ? 0x1000 : k2M);
      }
    }
    // This must follow the release loop, which finds the pages through the old entry words.
    for (int e = 0; e < 256; ++e) t.entries[d][e] = 0;
    t.mark_entries(static_cast<int>(d));

    const YAML::Node& dir = kv.second;
    if (!dir.IsMap() || !dir["DATA"]) {
      util->output_err("DRK: [Error]  Invalid atb file.\n");
      exit_dralk(1);
    }
    kx_atb_dir_t w{str2data(ftload::text_of(dir["DATA"]))};
    // Bits 2-1 of the new word choose the page class: 0x1 is a valid 4 KB directory, 0x3 a valid 2
    // MB one. The class decides below what kind of host page an entry gets.
    const int cls = static_cast<int>((w.data >> 1) & 3);
    // Entries that PSPT does not name, or all of them when PSPT is absent, are handed over as 0.
    kx_atb_entry_t entries[256] = {};
    // The page each entry of this directory was given; given back when a later
    // key names the entry again or the directory cannot be applied.
    void* fresh[256] = {};
    // Clearing the slot after the return makes a second call harmless and keeps the page from
    // being registered with the node later.
    auto give_back_one = [&](uint64_t e) {
      if (!fresh[e]) return;
      Util::put_page(fresh[e]);
      fresh[e] = nullptr;
    };
    auto give_back = [&]() {
      for (uint64_t e = 0; e < 256; ++e) give_back_one(e);
    };
    if (const YAML::Node pspt = dir["PSPT"]; pspt && pspt.IsMap()) {
      // Text substitution needs a core number, and a DMAATB belongs to no core, so the unit's
      // first core on this card stands in. With no such core it stays -1 and the text is converted
      // unsubstituted.
      int first_core = -1;
      if (dma)
        if (auto it = unit_cores.find(node->card); it != unit_cores.end() && !it->second.empty())
          first_core = it->second.front();
      for (const auto& ev : pspt) {
        const uint64_t e = str2data(ev.first.Scalar()) & 0xFFFFFFFFULL;
        if (e > 0xFF) {
          util->output_err("DRK: [Error] %s entry num 0x%llx exceeds 0xff; skipped.\n", table_name,
                           static_cast<unsigned long long>(e));
          continue;
        }
        std::string text = ftload::text_of(ev.second);
        if (!dma) {
          if (!util->check_and_replace_geta(text, core->node, core->core_id)) exit_dralk(1);
        } else if (first_core >= 0) {
          if (!util->check_and_replace_geta(text, node, first_core)) {
            give_back();
            exit_dralk(1);
          }
        }
        uint64_t v = str2data(text);
        // This runs whatever the new value is, so a repeated key that turns a host entry into a
        // card entry leaves no page behind in fresh.
        if (dma) give_back_one(e);
        if (t.cnt_entries) t.cnt_entries[d][e] = 2;
        if (dma && host_entry(v)) {
          if (cls == 0) {
            void* page = util->get_page(0, 0);
            if (!page) {
              util->output_err("DRK: [Error] cannot allocate 4KB VH Memory\n");
              give_back();
              return 0;
            }
            fresh[e] = page;
            mlock(page, 0x1000);
            // The address from the file is replaced by the page's, while the space code and flags
            // survive: 0x12345404 with a page at 0x7F0000200000 becomes 0x7F0000200404.
            v = (v & ~FRAME_MASK) | (reinterpret_cast<uint64_t>(page) & FRAME_MASK);
          } else if (cls == 1) {
            const bool imp_node = node->mode == ftnode::IMP;
            void* page = nullptr;
            // Nodes of other modes get no page; page stays null and the frame bits of the entry
            // become 0.
            if (node->mode == ftnode::REF || imp_node) {
              page = util->get_page(1, imp_node ? 1 : 0);
              if (!page) {
                util->output_err("DRK: [Error] cannot allocate 2MB VH Memory\n");
                give_back();
                return 0;
              }
              fresh[e] = page;
              mlock(page, k2M);
            }
            v = (v & ~FRAME_MASK) | (reinterpret_cast<uint64_t>(page) & FRAME_MASK);
          } else {
            // For the larger classes the entry keeps the address given in the file, and loading
            // goes on.
            util->output_mes("DRK: [Warning] cannot allocate 64MB VH Memory\n");
          }
        }
        entries[e].data = v;
      }
    }
    if (dma) {
      // Pages are registered only once the directory has been applied, so every error path above
      // can still return them with give_back. From here on they are released through the entry
      // words, by free_dma_sub in a later load.
      node->update_dmaatb(&w, entries, static_cast<int>(d));
      for (void* p : fresh) hand_to_node(node, p, cls == 0 ? 0x1000 : k2M);
    } else {
      core->update_atb(&w, entries, static_cast<int>(d));
    }
    t.mark_dir(static_cast<int>(d));
  }
  util->output_mes("DRK: %s FILE %s successfully applied.\n", table_name, file.c_str());
  return 1;
}

// A result of 0 means the section names no ATB_FILE; 1 covers the rest, including a value that is
// not a list or a core number out of range. Files are applied in list order, so a later one
// replaces directories that it shares with an earlier one.
int FT_Monitor::read_core_atb(Node* node, int c, YAML::Node section) {
  std::lock_guard<std::recursive_mutex> yaml_lock(ft_yaml_mutex());
  if (!section || !section.IsMap() || !section["ATB_FILE"]) return 0;
  const YAML::Node files = section["ATB_FILE"];
  if (!files.IsSequence()) return 1;
  if (c < 0 || c >= static_cast<int>(node->core_count)) return 1;
  for (const auto& f : files) {
    const std::string file = ftload::text_of(f);
    util->output_mes("DRK: Reading. %s and set to %s core[%d] ATB\n", file.c_str(), node->mode.c_str(), c);
    if (!read_atb(nullptr, node->cores[c], file)) exit_dralk(1);
  }
  return 1;
}

// The result depends on PCIATB_FILE alone: 1 when the section has it, otherwise 0, even if DMAATB
// files were applied.
int FT_Monitor::read_dmaatb(Node* node, YAML::Node section) {
  std::lock_guard<std::recursive_mutex> yaml_lock(ft_yaml_mutex());
  util->output_mes("kx%d: -- %s --\n", node->card, "read_dmaatb");
  if (section && section.IsMap() && section["DMAATB_FILE"] && section["DMAATB_FILE"].IsSequence())
    for (const auto& f : section["DMAATB_FILE"]) {
      const std::string file = ftload::text_of(f);
      util->output_mes("DRK: Reading. %s and set to %s %d DMAATB\n", file.c_str(), node->mode.c_str(), node->card);
      if (!read_atb(node, nullptr, file)) exit_dralk(1);
    }
  if (!section || !section.IsMap() || !section["PCIATB_FILE"]) return 0;
  if (section["PCIATB_FILE"].IsSequence())
    for (const auto& f : section["PCIATB_FILE"]) {
      const std::string file = ftload::text_of(f);
      pciatb_fixed = 1;
      util->output_mes("DRK: read %s and set to PCIATB \n", file.c_str());
      read_pciatb(node, file);
    }
  return 1;
}

int FT_Monitor::read_pciatb(Node* node, std::string file) {
  YAML::Node doc;
  bool ok = std::ifstream(file).good();
  if (ok) {
    try {
      doc = YAML::LoadFile(file);
    } catch (const YAML::Exception&) {
      ok = false;
    }
  }
  if (!ok) {
    util->output_err("DRK: [Error] PCIATB_FILE %s not found\n", file.c_str());
    exit_dralk(1);
  }
  if (!doc.IsMap()) return 0;
  Node* cnt = ftload::cnt_of(*this, node);
  // PCIATB entries are addressed as 64-bit words from the start of common_area, as init_dmaatb
  // does when it clears them. This relies on the table being at the front of that structure.
  uint64_t* words = reinterpret_cast<uint64_t*>(node->common_area);
  uint64_t* marks = cnt ? reinterpret_cast<uint64_t*>(cnt->common_area) : nullptr;
  for (const auto& kv : doc) {
    const std::string key = kv.first.Scalar();
    const uint64_t v = str2data(ftload::text_of(kv.second));
    // The named key is handled before the conversion to a number, since all other keys are taken
    // as entry numbers.
    if (key == "page_size") {
      node->common_area->PCIATBA = v;
      if (cnt) cnt->common_area->PCIATBA = 2;
      continue;
    }
    const uint64_t n = str2data(key);
    // The table has 4096 entries; a larger number would write into the registers behind it.
    if (n >= 0x1000) {
      util->output_mes("DRK: [Warning] entry num %d exceeds PCIATB max entry size. Dralk skip this...\n",
                       static_cast<int>(n));
      continue;
    }
    words[n] = v;
    if (marks) marks[n] = 2;
  }
  return 0;
}

void FT_Monitor::init_core_atb(Node* node, int c) {
  if (c < 0 || c >= static_cast<int>(node->core_count)) return;
  Core* core = node->cores[c];
  Table t = atb_of(*this, core);
  // A zero directory word has its valid bit off, so the entries under it can stay as they are.
  for (int d = 0; d < 32; ++d) {
    t.dirs[d] = 0;
    t.mark_dir(d);
  }
  // 0x3 is valid plus the 2 MB class at address 0. With the 256 entries below it maps the first
  // 512 MB of card memory one to one; entry 255 is 0x1FE00C00.
  kx_atb_dir_t w{0x3};
  kx_atb_entry_t entries[256];
  for (int e = 0; e < 256; ++e) entries[e].data = e * k2M | CARD_SPACE;
  zrsim_update_atb(core, &w, entries, 0);
  t.mark_entries(0);
  t.mark_dir(0);
  const YAML::Node unit = current_unit();
  bool boundary;
  {
    std::lock_guard<std::recursive_mutex> yaml_lock(ft_yaml_mutex());
    boundary = unit.IsMap() && unit["BOUNDARY_EXCEPT"];
  }
  if (boundary) {
    // The base 0xFFFFE0000000 is the last 512 MB of the 48-bit address range. Entry 2 there, at
    // 0xFFFFE0400000, is the first page beyond card memory.
    kx_atb_dir_t top{0xFFFFE0000003ULL};
    boundary_entries(mem_size[node->card], entries);
    zrsim_update_atb(core, &top, entries, 0x1F);
    t.mark_entries(0x1F);
    t.mark_dir(0x1F);
  }
}

// The result is 1 on success and -1 when a host page cannot be had; directories applied up to that
// point remain set.
int FT_Monitor::init_dmaatb(Node* node) {
  const int card = node->card;
  util->output_mes("kx%d: -- %s --\n", card, "init_dmaatb");
  Table t = dmaatb_of(*this, node);
  for (int d = 0; d < 256; ++d) {
    t.dirs[d] = 0;
    t.mark_dir(d);
  }
  kx_atb_entry_t entries[256];
  // All 256 words of the shared entries array go into the directory, so each step must refill or
  // clear the array before it calls this.
  auto apply = [&](uint64_t dir_word, int d) {
    kx_atb_dir_t w{dir_word};
    zrsim_update_dmaatb(node, &w, entries, d);
    t.mark_entries(d);
    t.mark_dir(d);
  };
  for (int e = 0; e < 256; ++e) entries[e].data = e * k2M | CARD_SPACE;
  apply(0x3, 1);

  enum_page_size_t ps = PAGE_2M;
  node->memory->write(0xE0100, 0, 8, zrmode::ABSOLUTE | zrmode::LOCK_HELD, &ps, nullptr, node);

  std::memset(entries, 0, sizeof entries);
  // Outside the named test this stays 0, and directory 0 is then written as invalid with empty
  // entries.
  uint64_t dir0 = 0;
  // The comparison ignores case and covers seven characters, so any longer name with this prefix
  // matches too.
  if (strncasecmp(ft_name.c_str(), "FT00001", 7) == 0) {
    dir0 = 0x400000000003ULL;
    void* page = util->get_page(1, 1);
    if (!page) {
      util->output_err("DRK: [Error] cannot allocate 2MB Memory\n");
      return -1;
    }
    util->output_mes("DRK:   Dynamic VH allocate DMAATB ENTRY[0][%d] <- %16llx\n", 0,
                     static_cast<unsigned long long>(reinterpret_cast<uint64_t>(page)));
    entries[0].data = (reinterpret_cast<uint64_t>(page) & FRAME_MASK) | HOST_SPACE;
    hand_to_node(node, page, k2M);
  }
  apply(dir0, 0);

  node->common_area->PCIATBA = 1;
  uint64_t* pci = reinterpret_cast<uint64_t*>(node->common_area);
  for (int n = 0; n < 4096; ++n) pci[n] = 0;

  const bool io_excp = flag(ftflag::IO_ACCESS_EXCP);
  if (flag(ftflag::ALL_CARDS_ONCE) || io_excp) {
    const bool imp_node = node->mode == ftnode::IMP;
    for (int k = 0; k < 8; ++k) {
      // The node's own memory is mapped directly as card space, except under IO_ACCESS_EXCP, where
      // it takes the host-space route like that of any other card.
      const bool own = k == card && !io_excp;
      std::memset(entries, 0, sizeof entries);
      for (int e = 0; e < 64; ++e) {
        if (own) entries[e].data = e * k2M | CARD_SPACE;
        else entries[e].data = ((imp_node ? bar_base[k][1] : 0) + e * k2M) | HOST_SPACE;
      }
      // Each card has its own 64 GB stride: k = 3 gives word 0xF03000000003 in directory 0x43,
      // with 64 entries covering 128 MB.
      apply(0xF00000000003ULL + k * 0x1000000000ULL, 0x40 + k);
      std::memset(entries, 0, sizeof entries);
      for (int e = 0; e < 36; ++e) {
        const bool low = e < 32;
        // The offset restarts at entry 32 because a second region begins there: entry 31 is at 62
        // MB, entry 32 at 0 and entry 33 at 2 MB.
        const uint64_t offset = (low ? e : e - 32) * k2M;
        // On an IMP node, the own card's regions use register space codes 0 and 4, while another
        // card's are reached in host space through its bases 2 and 4.
        if (!imp_node) entries[e].data = offset;
        else if (own) entries[e].data = offset | (low ? 0 : REG4_SPACE);
        else entries[e].data = (bar_base[k][low ? 2 : 4] + offset) | HOST_SPACE;
      }
      // The register windows are 4 GB apart: k = 3 gives word 0xF80300000003 in directory 0x63.
      apply(0xF80000000003ULL + k * 0x100000000ULL, 0x60 + k);
    }
  }

  const YAML::Node unit = current_unit();
  bool boundary;
  {
    std::lock_guard<std::recursive_mutex> yaml_lock(ft_yaml_mutex());
    boundary = unit.IsMap() && unit["BOUNDARY_EXCEPT"];
  }
  if (boundary) {
    util->output_mes("DRK: Setting ATB to test phys_memory limit...\n");
    boundary_entries(mem_size[card], entries);
    // The directory word is the one init_core_atb uses, so core and DMA accesses meet the memory
    // limit at the same addresses.
    apply(0xFFFFE0000003ULL, 0x1F);
  }

  std::memset(entries, 0, sizeof entries);
  void* page = util->get_page(0, 0);
  if (!page) {
    util->output_err("DRK: [Error] cannot allocate 4KB Memory\n");
    return -1;
  }
  entries[0].data = (reinterpret_cast<uint64_t>(page) & FRAME_MASK) | HOST_SPACE;
  hand_to_node(node, page, 0x1000);
  // The low bits 0x1 select 4 KB pages, in line with the single 4 KB page behind entry 0.
  apply(0xF90000000001ULL, 0x1E);

  std::memset(entries, 0, sizeof entries);
  // The frame bits are 0, so 0xF30000000000 translates to host address 0 with no monitor page
  // behind it.
  entries[0].data = HOST_SPACE;
  apply(0xF30000000001ULL, 0x1D);
  return 1;
}
