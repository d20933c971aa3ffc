// The node register section of a unit (L_NODE<n>/NODE_SVR): values into a
// node's register image, markers into the card's control node.
#include <cstring>
#include <vector>

#include "ft_load.h"

using ftload::key_number;
using ftload::starts_with;
using ftload::word;

namespace {

constexpr uint64_t PCIATBA_OFFSET = 0x10000;  // common area

// Carries the settings of one load. The register image belongs to node, while the markers go into
// cnt, which may be null, in which case values are stored and no marks are left.
struct NodeLoad {
  FT_Monitor& mon;
  Node* node;
  Node* cnt;
  bool expd;
  // This is 1 for an EXPD load and 2 for other modes. The bits are ORed in, so one register can
  // carry both, and the comparison's marked() tests only bit 0.
  uint64_t marker;

  // Expected values keep all their bits, while values of other modes are cut to the bits set in
  // the node's mask image at the same offset.
  uint64_t mask_at(uint64_t offset) const { return expd ? ~0ULL : word(node->node_reg_mask, offset); }
  // A node register area word, masked or not, and its marker.
  void set_reg(uint64_t offset, uint64_t value, bool masked) {
    // The whole word is replaced, so bits outside the mask become 0 rather than keeping their
    // earlier value.
    word(node->node_reg_area, offset) = masked ? (value & mask_at(offset)) : value;
    if (cnt) word(cnt->node_reg_area, offset) |= marker;
  }
  void mark_common(uint64_t offset) {
    if (cnt) word(cnt->common_area, offset) |= marker;
  }
  // Leaves the mark without storing a value, for registers whose contents go through the node's
  // own update methods.
  void mark_reg(uint64_t offset) {
    if (cnt) word(cnt->node_reg_area, offset) |= marker;
  }
};

// Prepares one value text: "_" removed, address keywords for core, read as a number.
uint64_t prepared(FT_Monitor& mon, Node* node, std::string text, int core) {
  // The text is a copy, so the YAML document stays as it was. "1000_0000" becomes "10000000"
  // before the keywords are looked for.
  strReplace(text, "_", "");
  if (!mon.util->check_and_replace_geta(text, node, core)) exit_dralk(1);
  return str2data(text);
}

// True only for a sequence of exactly n scalars, so callers can read value[0] to value[n-1] as
// text without further tests.
bool seq_of(const YAML::Node& value, size_t n) {
  if (!value.IsSequence() || value.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (!value[i].IsScalar()) return false;
  return true;
}

// A name of rows 6-20: a named register, or a family name followed by its
// decimal number and nothing else (TPHT03, P_CR0100), so that a misspelt key
// is neither taken for register 0 nor dropped unseen.
bool node_register_key(const std::string& key) {
  for (const char* n : {"STM", "SYNC", "PCIRCVSYC", "TPHBP", "INTVEC_MASK", "PCIATBA"})
    if (key == n) return true;
  // At least one digit must follow the prefix, so a bare "TPHT" fails. The number's size is not
  // judged here: TPHT99 passes and is turned away later by the range test of its row.
  for (const char* prefix : {"P_CR", "CPMC", "CPMMR", "PCISYAR", "PCISYMR", "DMAATB_JID", "TPHT", "INTVEC", "PCIEXC"}) {
    const size_t p = std::strlen(prefix);
    if (key.size() <= p || key.compare(0, p, prefix) != 0) continue;
    bool digits = true;
    for (size_t i = p; i < key.size(); ++i) digits = digits && key[i] >= '0' && key[i] <= '9';
    if (digits) return true;
  }
  return false;
}

}  // namespace

// Loads one mode of the NODE_SVR section. Each key is tried against the DMA rows first, then the
// single-value registers, and the first row that fits consumes it. A malformed or out-of-range key
// is reported and skipped while the rest still load. Returns 1 once at least one register was
// stored, and 0 for a missing section or when nothing was stored.
int FT_Monitor::init_node_svr(Node* node, const YAML::Node& section, const char* mode) {
  // Held to the end because the YAML nodes are read throughout. The mutex is recursive, so a
  // caller on the same thread may already hold it.
  std::lock_guard<std::recursive_mutex> yaml_lock(ft_yaml_mutex());
  util->output_mes("-- %s:%s (%s) --\n", node->mode.c_str(), "init_node_svr", mode);
  Node* cnt = ftload::cnt_of(*this, node);
  const int card = node->card;

  // 64 MB PCIATB pages whatever the unit says.
  word(node->common_area, PCIATBA_OFFSET) = 1;
  // Leaves the mark of a non-EXPD load, so this default does not count as an expected value.
  if (cnt) word(cnt->common_area, PCIATBA_OFFSET) |= 2;

  if (!section || !section.IsMap() || !section["NODE_SVR"] || !section["NODE_SVR"].IsMap() ||
      !section["NODE_SVR"][mode])
    return 0;
  const YAML::Node keys = section["NODE_SVR"][mode];
  if (flag(ftflag::PARALLEL_CORE))
    std::printf("DRK: [Error]  There is NODE_SVR section at Pararell test.\n");

  const bool expd = std::strcmp(mode, "EXPD") == 0;
  NodeLoad ld{*this, node, cnt, expd, expd ? 1ULL : 2ULL};
  // Must come before the key loop, so that an INTVEC key in the section overrides this default.
  if (!expd)
    for (int i = 0; i < 4; ++i) node->node_reg_area->INTVEC[i] = ~0ULL;
  util->output_mes("DRK: Setting kx%d %s SystemCommonReg ..\n", card, mode);

  std::vector<int> cores;
  // Looked up with find so that a card without cores does not gain an empty entry in the map.
  if (auto it = unit_cores.find(card); it != unit_cores.end()) cores = it->second;
  const bool has_core = !cores.empty();
  const int base_core = has_core ? cores.front() : 0;

  int result = 0;
  auto range_error = [&](const std::string& key) {
    util->output_err("DRK: [Error]  register number of %s is out of range; skipped.\n", key.c_str());
  };
  if (!keys.IsMap()) return 0;
  for (const auto& kv : keys) {
    const std::string key = kv.first.Scalar();
    const YAML::Node& value = kv.second;

    // DMA descriptors and controls (rows 1-5).
    if (key.compare(0, 8, "DMA_DSCR") == 0 || starts_with(key, "DMA_CTL_") || starts_with(key, "DMA_JIDR_")) {
      const bool dscr = key.compare(0, 8, "DMA_DSCR") == 0;
      const bool ctl = !dscr && starts_with(key, "DMA_CTL_");
      const bool all = key.find('$') != std::string::npos;
      std::string t;
      long index = 0;
      if (dscr) {
        // DMA_DSCR_<t>_<iii>: t of 3 characters, 4 with "$".
        const size_t tlen = all ? 4 : 3;
        // With "DMA_DSCR_E02_005" t is "E02", the second "_" stands at 12 and the index starts at
        // 13. The length test guarantees at least one character of index and keeps both subscripts
        // inside the key.
        if (key.size() < 9 + tlen + 2 || key[8] != '_' || key[9 + tlen] != '_') {
          util->output_err("DRK: [Error]  illegal DMA descriptor key %s; skipped.\n", key.c_str());
          continue;
        }
        t = key.substr(9, tlen);
        index = key_number(key, 10 + tlen);
        if (t[0] != 'H' && t[0] != 'E') {
          util->output_err("DRK: [Error]  illegal DMA channel in %s; skipped.\n", key.c_str());
          continue;
        }
      } else {
        t = key.substr(ctl ? 8 : 9);
      }
      // H selects the first block of a core and E the second.
      const int ch = (!t.empty() && t[0] == 'H') ? 0 : 1;
      const size_t words_n = dscr ? 4 : ctl ? 2 : 1;
      if (words_n > 1 ? !seq_of(value, words_n) : !value.IsScalar()) {
        util->output_err("DRK: [Error]  value of %s must be %zu texts; skipped.\n", key.c_str(), words_n);
        continue;
      }
      std::vector<int> targets;
      // A "$" key is spread over the cores of the card, so on a card without cores it stores
      // nothing.
      if (all) targets = cores;
      else targets.push_back(static_cast<int>(t.size() > 1 ? key_number(t.substr(1, 2), 0) : 0));
      if (index > 127) {
        range_error(key);
        continue;
      }
      for (int c : targets) {
        if (c < 0 || c >= FT_MAX_CORES) {
          range_error(key);
          continue;
        }
        for (size_t w = 0; w < words_n; ++w) {
          const std::string text = words_n > 1 ? value[w].Scalar() : value.Scalar();
          uint64_t offset, v;
          if (dscr) {
            // Each core has two 4 KB blocks of 128 descriptors of 32 bytes. For E02, index 5, word
            // 1 this is 0x10000 + 5 * 0x1000 + 0xA0 + 8 = 0x150A8.
            offset = 0x10000 + (static_cast<uint64_t>(c) * 2 + ch) * 0x1000 + index * 32 + w * 8;
            // Prepared anew for each target core, because the address keywords are resolved for
            // the core passed in.
            v = prepared(*this, node, text, c);
          } else if (ctl) {
            // For E02, word 1 this gives 0x50000 + 0x2000 + 0x10 + 8 = 0x52018.
            offset = 0x50000 + static_cast<uint64_t>(c) * 0x1000 + ch * 16 + w * 8;
            v = str2data(text);
          } else {
            offset = 0x50020 + static_cast<uint64_t>(c) * 0x1000 + ch * 8;
            v = str2data(text);
          }
          ld.set_reg(offset, v, true);
        }
        result = 1;
      }
      no_dma_ctl[card] = 0;
      continue;
    }
    if (key.compare(0, 10, "P_DMA_DSCR") == 0) {
      // Position 11 skips the separator after the ten characters of the prefix, so "P_DMA_DSCR_5"
      // gives 5.
      const long index = key_number(key, 11);
      if (!seq_of(value, 4) || index > 127) {
        util->output_err("DRK: [Error]  illegal privileged DMA descriptor %s; skipped.\n", key.c_str());
        continue;
      }
      uint64_t w4[4];
      for (int w = 0; w < 4; ++w) {
        std::string text = value[w].Scalar();
        const uint64_t offset = 0x8000 + index * 32 + w * 8;
        // Keyword replacement needs a core, so on a card without cores the text goes straight to
        // str2data.
        const uint64_t v = has_core ? prepared(*this, node, text, base_core) : str2data(text);
        w4[w] = v & ld.mask_at(offset);
        ld.mark_reg(offset);
      }
      // The four words are masked and marked first, then handed over together as one descriptor.
      node->update_pdma_dsc(w4, static_cast<int>(index));
      no_dma_ctl[card] = 0;
      result = 1;
      continue;
    }
    if (key.compare(0, 9, "P_DMA_CTL") == 0) {
      if (!seq_of(value, 2)) {
        util->output_err("DRK: [Error]  value of %s must be 2 texts; skipped.\n", key.c_str());
        continue;
      }
      uint64_t w2[2];
      for (int w = 0; w < 2; ++w) {
        w2[w] = str2data(value[w].Scalar()) & ld.mask_at(0xA000 + w * 8);
        ld.mark_reg(0xA000 + w * 8);
      }
      node->update_pdma_ctl_reg(w2);
      no_dma_ctl[card] = 0;
      result = 1;
      continue;
    }

    // Rows 6-20 share one value text, prepared before the row is chosen.
    if (!value.IsScalar()) {
      util->output_err("DRK: [Error]  value of %s is not a text; skipped.\n", key.c_str());
      continue;
    }
    const uint64_t v = prepared(*this, node, value.Scalar(), base_core);
    // This gate comes before the prefix rows below, which compare only the start of a key and
    // would otherwise accept trailing characters.
    if (!node_register_key(key)) {
      util->output_err("DRK: [Error] %s in NODE_SVR %s of kx%d is not a register name; refused.\n", key.c_str(), mode,
                       card);
      refused_keys.fetch_add(1);
      FtStatus = 0;
      continue;
    }
    struct Array {
      const char* prefix;
      size_t len;
      uint64_t base;
      long count;
      bool masked;
    };
    static const Array arrays[] = {
        {"CPMC", 4, 0x800, 256, true},     {"CPMMR", 5, 0x1000, 32, true},
        {"PCISYAR", 7, 0x70000, 4, true},  {"PCISYMR", 7, 0x70080, 4, true},
    };
    bool matched = false;
    if (key.compare(0, 4, "P_CR") == 0) {
      const long n = key_number(key, 4);
      if (n > 1023) {
        range_error(key);
        continue;
      }
      node->set_cr(static_cast<int>(n), v);
      // Marked in both areas, and the node comparison reads the common area one. For P_CR0100, 100
      // / 32 = 3 and 100 % 32 = 4, giving 0x103020 here and 0x86020 in the register area.
      ld.mark_common(0x100000 + (n / 32) * 0x1000 + (n % 32) * 8);
      ld.mark_reg(0x80000 + (n / 32) * 0x2000 + (n % 32) * 8);
      result = 1;
      continue;
    }
    for (const Array& a : arrays) {
      if (key.compare(0, a.len, a.prefix) != 0) continue;
      // Set before the range test, so that an out-of-range number is reported once and not tried
      // against later rows.
      matched = true;
      const long n = key_number(key, a.len);
      if (n >= a.count) range_error(key);
      else {
        ld.set_reg(a.base + n * 8, v, a.masked);
        result = 1;
      }
      break;
    }
    if (matched) continue;
    if (key.compare(0, 10, "DMAATB_JID") == 0) {
      const long n = key_number(key, 10);
      if (n >= 16) range_error(key);
      else {
        // Kept in a field of the node, outside the register image, so no marker is left for it.
        node->dmaatb_jid[n] = v;
        result = 1;
      }
      continue;
    }
    struct Exact {
      const char* name;
      uint64_t offset;
      bool masked;
    };
    static const Exact exacts[] = {{"STM", 0x0, true}, {"SYNC", 0x8, true}, {"PCIRCVSYC", 0x400, false},
                                   {"TPHBP", 0x10, true}};
    for (const Exact& e : exacts) {
      if (key != e.name) continue;
      matched = true;
      ld.set_reg(e.offset, v, e.masked);
      result = 1;
    }
    if (matched) continue;
    // Returns true whenever the prefix fits, even if the number was out of range, so the caller
    // moves on to the next key. TPHT03 is stored at 0x80 + 3 * 8 = 0x98.
    auto indexed = [&](const char* prefix, size_t len, uint64_t base, long count, bool masked) {
      if (key.compare(0, len, prefix) != 0) return false;
      const long n = key_number(key, len);
      if (n >= count) range_error(key);
      else {
        ld.set_reg(base + n * 8, v, masked);
        result = 1;
      }
      return true;
    };
    if (indexed("TPHT", 4, 0x80, 16, true)) continue;
    // Has to be tested before the INTVEC row, whose prefix this key also begins with.
    if (key == "INTVEC_MASK") {
      intvec_mask[card] = v;  // no register, no marker, not counted
      continue;
    }
    if (indexed("INTVEC", 6, 0x2000, 4, true)) continue;
    if (indexed("PCIEXC", 6, 0x2400, 2, false)) continue;
    if (key == "PCIATBA") {
      // Replaces the page default set on entry.
      word(node->common_area, PCIATBA_OFFSET) = v;
      ld.mark_common(PCIATBA_OFFSET);
      result = 1;
    }
    // Any other key is not a node register: ignored.
  }
  return result;
}
