// Address keywords in unit values, and the shape of a unit.
#include <cstring>

#include "ft_monitor.h"
#include "zr_regs.h"

namespace {
// Replaces address keywords in a unit's values with numbers, counts a unit's logical nodes and
// cores, and prints the sizes of the register structures. check_and_replace_geta edits the value
// in place: it first folds a dollar keyword into a 64-bit sum, with hex_value reading the
// multiplier, then replaces card and core marks, for which find_phys_node turns a logical card
// into a physical one. When it returns 0 it has logged an error, and the value may already be
// changed. The two counting methods share count_prefixed_keys and hold ft_yaml_mutex while they
// read.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Searches only the cards listed in unit_cores, so a logical number held by a card outside the
// unit gives -1. The range test comes first because the card indexes logical_node.
int Util::find_phys_node(unsigned int n, Node* node) {
  (void)node;
  for (const auto& [card, cores] : monitor->unit_cores) {
    (void)cores;
    if (card >= 0 && card < FT_MAX_CARDS && monitor->logical_node[card] == static_cast<int>(n))
      return card;
  }
  return -1;
}

int Util::check_and_replace_geta(std::string& value, Node* node, int core) {
  strReplace(value, "_", "");

  const std::string::size_type p = value.find('$');
  if (p != std::string::npos) {
    const size_t length = value.size();
    const bool scaled = value.find(',') != std::string::npos;
    const size_t keylen = scaled ? 5 : 3;
    if (p + keylen > length || value[p + keylen - 1] != '$') {
      output_err("DRK: [Error]  Illegal description of special keywork %s\n", value.c_str());
      return 0;
    }
    uint64_t factor = static_cast<uint64_t>(core);
    if (scaled) {
      const std::string::size_type comma = value.find(',');
      const int m = comma + 1 < length ? hex_value(value[comma + 1]) : -1;
      if (m < 0) {
        output_err("DRK: [Error]  Illegal description of special keywork %s\n", value.c_str());
        return 0;
      }
      factor *= static_cast<uint64_t>(m);
    }
    // k counts the characters behind the keyword, which gives the hex place of the core number.
    // With core 3, 1$c$00 has k = 2 and adds 3 << 8 = 0x300; $c,4$00 adds (3 * 4) << 8 = 0xC00.
    const size_t k = length - (p + keylen);
    const std::string keyword = value.substr(p, keylen);
    std::string plain = value;
    strReplace(plain, keyword, "0");
    const uint64_t base = str2data(plain);
    // factor x 16^k must fit, and so must the sum: a value that wraps is no address.
    uint64_t add = 0;
    bool fits = true;
    if (factor != 0) {
      // k is tested first because shifting a 64-bit value by 64 or more is undefined. At k = 15 a
      // factor of 15 still passes and 16 is refused.
      if (k >= 16 || factor > (UINT64_MAX >> (4 * k))) {
        fits = false;
      } else {
        add = factor << (4 * k);
        fits = base <= UINT64_MAX - add;
      }
    }
    if (!fits) {
      output_err("DRK: [Error]  Illegal description of special keywork %s\n", value.c_str());
      return 0;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(base + add));
    value = text;
  }

  // "@n@" is the physical card of logical card n, "%n%" the first core of its list.
  for (const char mark : {'@', '%'}) {
    const std::string::size_type q = value.find(mark);
    if (q == std::string::npos) continue;
    if (q + 3 > value.size() || value[q + 2] != mark || value[q + 1] < '0' || value[q + 1] > '9') {
      output_err("DRK: [Error]  found illegal description of counter KX address. %s \n", value.c_str());
      return 0;
    }
    const std::string keyword = value.substr(q, 3);
    const int n = value[q + 1] - '0';
    const int card = find_phys_node(static_cast<unsigned>(n), node);
    if (card < 0) {
      output_err("DRK: [Error]  logical KX%d of %s runs on no KX of this unit.\n", n, value.c_str());
      return 0;
    }
    int number = card;
    if (mark == '%') {
      // The percent form goes one step further, from the card to its core list; an empty list is
      // refused because front() needs an element.
      const auto it = monitor->unit_cores.find(card);
      if (it == monitor->unit_cores.end() || it->second.empty()) {
        output_err("DRK: [Error]  KX%d of %s has no core in this unit.\n", card, value.c_str());
        return 0;
      }
      number = it->second.front();
    }
    strReplace(value, keyword, std::to_string(number));
  }
  return 1;
}

namespace {
int count_prefixed_keys(const YAML::Node& map, const char* prefix) {
  if (!map || !map.IsMap()) return 0;
  int count = 0;
  for (const auto& item : map) {
    const std::string key = item.first.Scalar();
    // Both prefixes passed in are six characters long, which the fixed length here relies on.
    if (key.compare(0, 6, prefix) == 0) ++count;
  }
  return count;
}
}  // namespace

int Util::get_l_node_num(YAML::Node unit) {
  std::lock_guard<std::recursive_mutex> lock(ft_yaml_mutex());
  // The const reference matters: operator[] on a non-const yaml-cpp node can add the missing key
  // to the shared tree.
  const YAML::Node& u = unit;
  if (!u || !u.IsMap()) return 0;
  return count_prefixed_keys(u["SCENARIO"], "L_NODE");
}

int Util::get_l_core_num(YAML::Node unit) {
  std::lock_guard<std::recursive_mutex> lock(ft_yaml_mutex());
  const YAML::Node& u = unit;
  if (!u || !u.IsMap()) return 0;
  const YAML::Node scenario = u["SCENARIO"];
  // This test comes before the lookup because yaml-cpp throws when a scalar or an undefined node
  // is indexed. Cores are counted in L_NODE0 alone.
  if (!scenario || !scenario.IsMap()) return 0;
  return count_prefixed_keys(scenario["L_NODE0"], "L_CORE");
}

int Util::check_svr() {
  // The DMA control block is the 64 per-core 4 KB control slots of the node register area.
  const struct {
    const char* format;
    double kb;
  } rows[] = {
      {"dma_control_pack_t              = %8.3fKB %s:%s(%d)\n", 64 * sizeof(dma_ctl_pack_t) / 1024.0},
      {"BAR2 user_reg_pre_t              = %8.3fKB %s:%s(%d)\n", sizeof(user_reg_pre_t) / 1024.0},
      {"BAR2 system_protect_reg_pre_t    = %8.3fKB %s:%s(%d)\n", sizeof(system_protect_reg_pre_t) / 1024.0},
      {"BAR2 system_common_reg_pre_t     = %8.3fKB %s:%s(%d)\n", sizeof(system_common_reg_pre_t) / 1024.0},
      {"BAR4 user_reg_nonpre_t           = %8.3fKB %s:%s(%d)\n", sizeof(user_reg_nonpre_t) / 1024.0},
      {"BAR4 system_protect_reg_nonpre_t = %8.3fKB %s:%s(%d)\n", sizeof(system_protect_reg_nonpre_t) / 1024.0},
      {"BAR4 system_common_reg_nonpre_t  = %8.3fKB %s:%s(%d)\n", sizeof(system_common_reg_nonpre_t) / 1024.0},
  };
  // One call prints every row, so each format must take a double, two strings and an int in that
  // order.
  for (const auto& row : rows) std::fprintf(stderr, row.format, row.kb, __func__, __FILE__, __LINE__);
  return 1;
}
