// The core register section of a unit (CORE_SVR): values into one core's
// register image and compare fields, markers into the card's control node.
#include <cstring>

#include "ft_load.h"

using ftload::key_number;
using ftload::word;

namespace {

// Selects one of the four register areas of a Core. EXS4K has no node mask, so mask_at() gives all
// ones for it.
enum Area { USER, EXS4K, SYSTEM, SYS60 };

// One load of register values. Each set() writes the value into core and leaves marker at the same
// offset of cnt, so the control image records which words the unit named. cnt may be null, and
// then nothing is marked.
struct CoreLoad {
  Core* core;
  Core* cnt;
  bool expd;
  uint64_t marker;

  void* area(Core* k, Area a) const {
    switch (a) {
      case USER: return k->user_area;
      case EXS4K: return k->exs_page;
      case SYSTEM: return k->system_area;
      default: return k->sys60_area;
    }
  }
  // Expected values are never masked. Initial values take the node's mask for that word, or all
  // ones when the node or its mask is absent.
  uint64_t mask_at(Area a, uint64_t offset) const {
    if (expd) return ~0ULL;
    const Node* n = core->node;
    switch (a) {
      case USER: return n && n->user_mask ? word(n->user_mask, offset) : ~0ULL;
      case SYSTEM: return n && n->system_mask ? word(n->system_mask, offset) : ~0ULL;
      case SYS60: return n && n->sys60_mask ? word(n->sys60_mask, offset) : ~0ULL;
      default: return ~0ULL;
    }
  }
  // The value is overwritten but the marker is ORed in. A register named in both INIT and EXPD
  // therefore ends with 2 | 1 = 3 in its control word, whichever was loaded first.
  void set(Area a, uint64_t offset, uint64_t v, bool masked) {
    word(area(core, a), offset) = masked ? (v & mask_at(a, offset)) : v;
    if (cnt) word(area(cnt, a), offset) |= marker;
  }
};

bool digits(const std::string& s, size_t from, size_t to) {
  // An empty range fails, so a bare family name such as "SR" is not a register.
  if (from >= to || to > s.size()) return false;
  for (size_t i = from; i < to; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// A key the register loader reads: a named register, or a family name with
// its numbers (SR05, PMC12, VR03_017, VM01_200) and nothing else, so that a
// misspelt key is never taken for register 0 or dropped unseen.
bool core_register_key(const std::string& key) {
  static const char* const names[] = {"USRCC", "PSW",  "EXS",   "IC",       "VIXR",     "VL",       "PMMR",
                                      "HCR",   "PVL32", "PVL16", "SAR",     "JIDR",     "DIDR",     "PSW_MASK",
                                      "EXS_MASK", "EXS_INIT", "ICE", "EXSRAR"};
  for (const char* n : names)
    if (key == n) return true;
  auto family = [&](const char* prefix) {
    const size_t p = std::char_traits<char>::length(prefix);
    return key.compare(0, p, prefix) == 0 && digits(key, p, key.size());
  };
  // "PMCR1" does not pass as a PMC key, because the R after the prefix is not a digit.
  if (family("PMCR") || family("SR") || family("PMC") || family("CRD")) return true;
  // VRnn_eee and VMnn_bbb.
  if ((key.compare(0, 2, "VR") == 0 || key.compare(0, 2, "VM") == 0) && key.size() >= 6) {
    const size_t u = key.find('_');
    // For "VR03_017" u is 4, so characters 2-3 and 5-7 must be digits.
    return u != std::string::npos && digits(key, 2, u) && digits(key, u + 1, key.size());
  }
  return false;
}

}  // namespace

// Loads the map of one mode, INIT or EXPD, into the core. 0 means the section holds nothing for
// that mode, 1 that the map was walked, even if some keys were refused. Refused keys are counted
// in refused_keys, which ft_exec() turns into an NG unit.
int FT_Monitor::init_core_svr(Core* core, const YAML::Node& section, const char* mode) {
  std::lock_guard<std::recursive_mutex> yaml_lock(ft_yaml_mutex());
  Node* node = core->node;
  util->output_mes("-- %s:%s (%s) --\n", node ? node->mode.c_str() : "", "init_core_svr", mode);
  if (!section || !section.IsMap() || !section["CORE_SVR"] || !section["CORE_SVR"].IsMap() ||
      !section["CORE_SVR"][mode])
    return 0;
  const YAML::Node keys = section["CORE_SVR"][mode];
  if (!keys.IsMap() || keys.size() == 0) return 0;

  const bool expd = std::strcmp(mode, "EXPD") == 0;
  // Marker 1 stands for EXPD and 2 for other modes. cnt_core_of() supplies the control core that
  // receives it.
  CoreLoad ld{core, ftload::cnt_core_of(*this, core), expd, expd ? 1ULL : 2ULL};
  const int c = core->core_id;
  util->output_mes("DRK: Setting Node%d.L_CORE%d %s SVR\n", node ? node->card : 0, c, mode);

  for (const auto& kv : keys) {
    const std::string key = kv.first.Scalar();
    if (!core_register_key(key)) {
      util->output_err("DRK: [Error] %s in CORE_SVR %s of core %d is not a register name; refused.\n", key.c_str(),
                       mode, c);
      refused_keys.fetch_add(1);
      FtStatus = 0;
      continue;
    }
    std::string text = ftload::text_of(kv.second);
    // A value may carry a comparator after ";". It is of no use to the image, so only the digits
    // before it are kept.
    if (!util->make_comparator4SVR(text).empty()) {
      const std::vector<std::string> parts = split(text, ";");
      text = parts.empty() ? std::string() : parts[0];
    }
    strReplace(text, "_", "");
    // Keywords are replaced before the text is cut into words, since the replacement can change
    // its length.
    if (!util->check_and_replace_geta(text, node, c)) exit_dralk(1);
    // A leading "0x" is not part of the digits: "0x" and 16 digits is one whole word.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.erase(0, 2);

    std::vector<std::string> pieces;
    // Up to 15 digits make one short value. Longer texts are cut into words of 16 digits, so 32
    // digits give two pieces, which the SR and VR families spread over consecutive registers or
    // elements.
    if (text.size() <= 15) pieces.push_back(text);
    else
      for (size_t i = 0; i + 16 <= text.size(); i += 16) pieces.push_back(text.substr(i, 16));

    bool reported = false;
    // A long value can run out of range on many pieces, so the message is given once per key.
    auto out_of_range = [&]() {
      if (!reported)
        util->output_err("DRK: [Error]  register number of %s is out of range; skipped.\n", key.c_str());
      reported = true;
    };
    for (size_t i = 0; i < pieces.size(); ++i) {
      const uint64_t v = str2data(pieces[i]);
      struct Exact {
        const char* name;
        Area area;
        uint64_t offset;
        bool masked;
      };
      // Offsets are relative to the named area. The last column tells whether the node's mask
      // applies to an initial value; EXS, HCR and PVL16 are stored as given.
      static const Exact exacts[] = {
          {"USRCC", USER, 0x0, true},     {"PSW", USER, 0x1000, true},   {"EXS", EXS4K, 0x0, false},
          {"IC", USER, 0x1010, true},     {"VIXR", USER, 0x1020, true},  {"VL", USER, 0x1028, true},
          {"PMMR", USER, 0x1038, true},   {"HCR", SYS60, 0x100, false},  {"PVL32", USER, 0x1060, true},
          {"PVL16", USER, 0x1068, false}, {"SAR", USER, 0x1030, true},   {"JIDR", SYS60, 0x3020, true},
          {"DIDR", SYS60, 0x3028, true},
      };
      bool done = false;
      for (const Exact& e : exacts)
        if (key == e.name) {
          ld.set(e.area, e.offset, v, e.masked);
          done = true;
        }
      if (done) continue;
      // The two masks and EXS_INIT are fields of the Core and not part of a register image, so
      // they leave no marker.
      if (key == "PSW_MASK") core->psw_mask = v;
      else if (key == "EXS_MASK") core->exs_mask = v;
      else if (key == "EXS_INIT") core->exs_init = v;
      else if (key == "ICE") {
        // ICE lives at two offsets. The value is masked once with the mask of 0x1018 and then
        // stored unmasked twice, so the mask word of 0xB0 cannot make the copies differ.
        const uint64_t masked = v & ld.mask_at(USER, 0x1018);
        ld.set(USER, 0x1018, masked, false);
        ld.set(USER, 0xB0, masked, false);
      } else if (key.compare(0, 4, "PMCR") == 0) {
        const long n = key_number(key, 4);
        // PMCR0-3 fill 0x1040 to 0x1058. A fourth would land on PVL32 at 0x1060.
        if (n > 3) out_of_range();
        else ld.set(USER, 0x1040 + n * 8, v, false);
      } else if (key.compare(0, 2, "SR") == 0) {
        // Each further word goes to the next register: SR05 with two words writes 0x1428 and
        // 0x1430.
        const long n = key_number(key, 2) + static_cast<long>(i);
        if (n > 63) out_of_range();
        else ld.set(USER, 0x1400 + n * 8, v, false);
      } else if (key.compare(0, 2, "VR") == 0) {
        const long r = key_number(key.substr(0, 4), 2);
        const long e = key_number(key, 5) + static_cast<long>(i);
        // Registers lie back to back with 256 elements each. VR03_017 is element 3 * 256 + 17 =
        // 785, at 0x40000 + 785 * 8 = 0x41888. A long value may run on into the next register, so
        // the bound is the end of the whole file and not of one register.
        if (r > 63 || r * 256 + e >= 64 * 256) out_of_range();
        else ld.set(USER, 0x40000 + (r * 256 + e) * 8, v, false);
      } else if (key.compare(0, 2, "VM") == 0) {
        const long m = key_number(key.substr(0, 4), 2);
        const long b = key_number(key, 5);
        if (m > 15 || b > 255) {
          out_of_range();
          continue;
        }
        // A VM key names a single bit, and the value 1 sets it while anything else clears it.
        core->set_vmr(static_cast<int>(m), static_cast<int>(b), v == 1);
        // Marked per bit, unlike the other registers, so that only the named bits count. Each mask
        // register takes four words with bit 0 at the top: VM01_200 marks word 1 * 4 + 3 = 7, at
        // 0x1838, bit 63 - 8 = 55.
        if (expd && ld.cnt) word(ld.cnt->user_area, 0x1800 + (m * 4 + b / 64) * 8) |= 1ULL << (63 - b % 64);
      } else if (key.compare(0, 3, "PMC") == 0) {
        const long n = key_number(key, 3);
        // PMC20 sits at 0xA8, directly below the ICE copy at 0xB0, so a larger number must not get
        // through.
        if (n > 20) out_of_range();
        else ld.set(USER, 0x8 + n * 8, v, true);
      } else if (key.compare(0, 3, "CRD") == 0) {
        const long n = key_number(key, 3);
        if (n > 3) out_of_range();
        else ld.set(SYSTEM, 0x10100 + n * 8, v, true);
      } else if (key == "EXSRAR") {
        // The mask is skipped when bits 47-32 of the value are 0xF900, and the value is then
        // stored as given.
        ld.set(SYS60, 0x0, v, ((v >> 32) & 0xFFFF) != 0xF900);
      }
      // Any other key is not a core register: ignored.
    }
  }
  return 1;
}
