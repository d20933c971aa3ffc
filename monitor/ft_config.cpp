// The machine configuration as the monitor reads it, and the card and core
// selection texts of the command line.
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "ft_monitor.h"

namespace {
bool contains(const std::vector<int>& list, int v) {
  for (int x : list)
    if (x == v) return true;
  return false;
}

// 96 << 30 is 103079215104 bytes. It serves both when there is no config file and when a card has
// no MEMORY_SIZE.
constexpr uint64_t kDefaultMemSize = 96ULL << 30;
}  // namespace

// Narrows list in place to the cards or cores that text selects: one digit, "all", a range such as
// "2-4", or a comma list. 0 means refused, and list is then untouched. 1 means accepted, but a
// reversed range such as "4-2" is accepted with list emptied, so callers must also test for an
// empty list.
int Util::analyze_nc_option(const char* text, std::vector<int>& list) {
  if (!text) return 0;
  const size_t length = std::strlen(text);
  if (length == 1) {
    const int v = text[0] - '0';
    if (!contains(list, v)) return 0;
    list = {v};
    return 1;
  }
  if (std::strcmp(text, "all") == 0) return 1;
  if (std::strchr(text, '-')) {
    if (length < 3) return 0;  // no second number to range to
    const int a = text[0] - '0', b = text[2] - '0';
    if (text[0] > text[2]) {
      list.clear();
      return 1;
    }
    std::vector<int> picked;
    // Each number from a to b must be present in list. "2-4" on {0,1,2,4} is refused at 3 rather
    // than shortened. The v >= 9 test ends the loop when the end character is beyond the digits.
    for (int v = a;; ++v) {
      if (v >= 9 || !contains(list, v)) return 0;
      picked.push_back(v);
      if (v == b) break;
    }
    // Assigned after the whole range has passed, so a refusal halfway leaves the caller's list as
    // it was.
    list = picked;
    return 1;
  }
  if (std::strchr(text, ',')) {
    std::vector<int> picked;
    for (const std::string& part : split(text, ",")) {
      if (part.size() != 1) return 0;
      const int v = part[0] - '0';
      if (v < 0 || v > 8 || !contains(list, v)) return 0;
      // Picks keep the order of the text, so "2,0" gives {2, 0}.
      picked.push_back(v);
    }
    list = picked;
    return 1;
  }
  return 0;
}

// Fills active_cores, numa, mem_size and bar01_size per card. 0 tells the caller that the file
// could not be opened and that card 0 with core 0 is assumed, 1 that it was read. A file that
// opens but is invalid ends the run instead of falling back to the defaults.
int FT_Monitor::read_kx_config_file() {
  const char* name = kx_config_file.c_str();
  std::ifstream probe(kx_config_file);
  if (!probe) {
    util->output_err("DRK: [Info] cannot find kx config file. (%s)\n", name);
    util->output_err("DRK: assume kx0/core0/96GB mem setting instead. \n");
    active_cores.clear();
    active_cores[0] = {0};
    numa[0] = false;
    mem_size[0] = kDefaultMemSize;
    return 0;
  }
  probe.close();

  try {
    const YAML::Node root = YAML::LoadFile(kx_config_file);
    active_cores.clear();
    const YAML::Node nodes = root["ACTIVE_NODE"];
    // A file without ACTIVE_NODE leaves active_cores empty and still counts as read.
    if (!nodes) return 1;
    for (const auto& element : nodes) {
      const int n = element.as<int>();
      if (n < 0 || n > 7) {
        util->output_err("DRK: [Error] Invalid Node number %d specified..\n", n);
        continue;
      }
      char key[16];
      std::snprintf(key, sizeof key, "NODE%1d", n);
      const YAML::Node section = root[key];
      if (!section) {
        util->output_err("DRK: [Error]  cannot find NODE%d definition.\n", n);
        exit_dralk(1);
      }
      numa[n] = false;
      // Indexing creates the card's entry, and the selection below narrows this same vector in
      // place.
      std::vector<int>& cores = active_cores[n];
      cores.clear();  // a card named twice is read once
      const YAML::Node core_list = section["ACTIVE_CORE"];
      if (!core_list || !core_list.IsSequence()) {
        util->output_err("DRK: [Error]  cannot find ACTIVE_CORE of NODE%d.\n", n);
        exit_dralk(1);
      }
      for (const auto& c : core_list) {
        const int core = c.as<int>();
        if (core < 0 || core >= FT_MAX_CORES) {
          util->output_err("DRK: [Error] Invalid Core number %d specified at kx%d..\n", core, n);
          continue;
        }
        util->output_err("    Found Physical Core[%d]...\n", core);
        cores.push_back(core);
      }
      // A selection that leaves no core (a reversed range) runs nothing.
      if (!core_spec.empty() && (!util->analyze_nc_option(core_spec.c_str(), cores) || cores.empty())) {
        util->output_err("DRK: [Error] illegal core specified \"%s\" at kx%d.\n", core_spec.c_str(), n);
        ft_exit_now(1);
      }
      const YAML::Node memory = section["MEMORY_SIZE"];
      if (!memory) {
        mem_size[n] = kDefaultMemSize;
      } else {
        std::string text = memory.as<std::string>();
        strReplace(text, "GB", "");
        char* endp = nullptr;
        const long gib = std::strtol(text.c_str(), &endp, 10);
        // The whole text must be a number once "GB" is gone, so "96MB" is refused. The upper bound
        // of 2^20 GB keeps the shift by 30 at 2^50 at most, well inside 64 bits.
        if (text.empty() || *endp != '\0' || gib <= 0 || gib > (1L << 20)) {
          // Thrown to reach the handler below, so a bad size ends the run in the same way as YAML
          // that cannot be parsed.
          throw YAML::Exception(memory.Mark(), "MEMORY_SIZE of " + std::string(key) + " is not a size in GB");
        }
        mem_size[n] = static_cast<uint64_t>(gib) << 30;
      }
      const YAML::Node numa_mode = section["NUMA"];
      // Compares the raw scalar text, so "ON" has to be in capitals; "on" or "true" leaves NUMA
      // off.
      if (numa_mode && numa_mode.IsScalar() && numa_mode.Scalar() == "ON") {
        util->output_err("DRK: [Info]  kx%d NUMA on..\n", n);
        numa[n] = true;
      }
      const YAML::Node bar01 = section["BAR01_SIZE"];
      if (bar01) bar01_size[n] = bar01.as<std::string>();
    }
  } catch (const YAML::Exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    util->output_err("DRK: [Error] kx config file(%s) is invalid.\n", name);
    ft_exit_now(1);
  }
  return 1;
}

// Erases from active_cores the cards that card_spec does not select. It must run after
// read_kx_config_file(), which builds that map. The other per-card settings of a dropped card stay
// in place, so active_cores is what tells which cards take part.
void FT_Monitor::detect_active_node_core() {
  if (card_spec.empty()) return;
  std::vector<int> cards;
  for (const auto& [card, cores] : active_cores) {
    (void)cores;
    cards.push_back(card);
  }
  // A selection that leaves no card (a reversed range) runs nothing.
  if (!util->analyze_nc_option(card_spec.c_str(), cards) || cards.empty()) {
    util->output_err("DRK: [Error] illegal node specified \"%s\".\n", card_spec.c_str());
    ft_exit_now(1);
  }
  // erase() hands back the next valid iterator. Advancing an erased one would be undefined
  // behaviour.
  for (auto it = active_cores.begin(); it != active_cores.end();) {
    if (contains(cards, it->first))
      ++it;
    else
      it = active_cores.erase(it);
  }
}
