// The machine configuration: the text generated from the host, and the
// reader that checks it and fills the card and core lists.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "wq_drv2.h"

// Turns the machine configuration into checked lists in two separate halves. wq_cfg_generate asks
// a WqCfgHost for the cards and their attributes and writes YAML text. wq_cfg_parse takes such
// text, generated or read from a file, echoes it, loads it and lets check fill the card, core, BAR
// and memory lists together with gSN and gB_SN. Both halves stop at the first error with a line
// built by wq_format, but wq_cfg_generate hands that line back to its caller while wq_cfg_parse
// records it through wq_cfg_record.
std::string wq_format(const char* fmt, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

namespace {

// The first line of a command's output, at most 255 characters.
std::string first_line(const std::string& out) {
  std::string line = out.substr(0, out.find('\n'));
  if (line.size() > 255) line.resize(255);
  return line;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A whole text of decimal digits, at most max; no sign, no blank.
bool decimal(const std::string& s, long long max, long long* out) {
  // Eighteen digits stay below the signed 64-bit limit, so v cannot overflow before it is compared
  // with max. Leading zeros are accepted, so "007" reads as 7. On failure *out is left untouched.
  if (s.empty() || s.size() > 18) return false;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > max) return false;
  *out = v;
  return true;
}

// A whole text of hexadecimal digits, "0x" allowed in front, within 64 bits.
bool hexadecimal(const std::string& s, unsigned long long* out) {
  // The prefix is skipped only when something follows it; a bare "0x" is read from its start and
  // fails at the x.
  size_t i = (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) ? 2 : 0;
  if (i == s.size()) return false;
  unsigned long long v = 0;
  for (; i < s.size(); ++i) {
    const int d = hex_value(s[i]);
    // The top four bits must be clear before the shift, or the next digit would push them out.
    // Sixteen f digits pass and a seventeenth is refused, while extra leading zeros do no harm.
    if (d < 0 || v >> 60) return false;
    v = v << 4 | static_cast<unsigned>(d);
  }
  *out = v;
  return true;
}

// A scalar's text; "" for anything else.
std::string text_of(const YAML::Node& n) { return n.IsScalar() ? n.Scalar() : std::string(); }

// The error line into wq_log_status and the run log.
}  // namespace

// The log gets the copy in wq_log_status, not the line itself, so both hold the same text even
// when the line had to be cut to the buffer's size.
void wq_cfg_record(const std::string& line) {
  std::snprintf(wq_log_status, sizeof wq_log_status, "%s", line.c_str());
  if (wq_log_fp != nullptr) {
    std::fputs(wq_log_status, wq_log_fp);
    std::fflush(wq_log_fp);
  }
}

namespace {

// Reads the entries of a card or core list: decimal numbers 0..max, no repeats.
// `what` names them in the error lines ("NODE", "CORE").
bool number_list(const YAML::Node& list, int max, const char* what, const char* redecl,
                 std::vector<int>& out, std::string& error) {
  if (!list.IsSequence()) {
    // "ACTIVE_CORE:" with nothing below it arrives here as null, which is also what
    // wq_cfg_generate writes for a core mask of 0. A null ACTIVE_NODE does not get this far, since
    // check refuses it first.
    if (list.IsNull()) return true;  // an empty list
    error = wq_format("WQ: [Error] Invalid %s number %s specified... %s:%s(%d)\n", what, text_of(list).c_str(),
                   "wq_cfg_read", WQ_SRC_FILE, __LINE__);
    return false;
  }
  for (const YAML::Node& e : list) {
    const std::string t = text_of(e);
    long long v = 0;
    if (!decimal(t, max, &v)) {
      // A number prints as the number it reads as; any other text as it stands.
      char* end = nullptr;
      const long long n = std::strtoll(t.c_str(), &end, 10);
      // "+9" is shown as 9, but "0x3" stays as written because the decimal scan stops at the x. An
      // entry that is itself a list or map has no scalar text and shows as empty.
      const std::string shown = (!t.empty() && end && *end == '\0') ? std::to_string(n) : t;
      error = wq_format("WQ: [Error] Invalid %s number %s specified... %s:%s(%d)\n", what, shown.c_str(),
                     "wq_cfg_read", WQ_SRC_FILE, __LINE__);
      return false;
    }
    // Repeats are found by value, so 3 and 03 count as the same entry.
    if (std::find(out.begin(), out.end(), static_cast<int>(v)) != out.end()) {
      error = wq_format("WQ: [Error] Redeclaration of %s %d  %s:%s(%d)\n", redecl, static_cast<int>(v), "wq_cfg_read",
                     WQ_SRC_FILE, __LINE__);
      return false;
    }
    out.push_back(static_cast<int>(v));
  }
  return true;
}

// Appends to lists in a fixed order that readers must index by: the sorted cards, one core list
// per card, the BAR01 sizes in MiB, the memory sizes in GB. Cards 2 and 5 give lists[0] = {2, 5},
// their cores in lists[1] and lists[2], the BAR sizes in lists[3] and the memory in lists[4]. A
// failure part way leaves the entries appended so far.
bool check(const YAML::Node& root, const std::string& name, std::vector<int>& cards,
           std::vector<std::vector<int>>& lists, std::string& error) {
  cards.clear();
  // Not a map (an empty or plain-text file), or an empty list: no card is named.
  const YAML::Node active = root.IsMap() ? root["ACTIVE_NODE"] : YAML::Node(YAML::NodeType::Undefined);
  // IsDefined has to come first here and in the tests below: the node of a missing key throws when
  // its type is asked for.
  if (!active.IsDefined() || active.IsMap() || active.IsNull() || (active.IsSequence() && active.size() == 0)) {
    error = wq_format("WQ: [Error] ACTIVE_NODE %s not found  %s:%s(%d)\n", name.c_str(), "wq_cfg_read", WQ_SRC_FILE,
                   __LINE__);
    return false;
  }
  if (!number_list(active, 7, "NODE", "ACTIVE_NODE", cards, error)) return false;
  // Sorting before the loop keeps the core, BAR and memory entries in the same order as the card
  // list. The core numbers themselves keep the order of the text.
  std::sort(cards.begin(), cards.end());
  lists.push_back(cards);

  std::vector<int> bar_mib, memory_gb;
  for (int n : cards) {
    const std::string key = wq_format("NODE%1d", n);
    const YAML::Node node = root[key];
    if (!node.IsDefined() || !node.IsMap()) {
      error = wq_format("WQ: [Error] %s: not found  %s:%s(%d)\n", key.c_str(), "wq_cfg_read", WQ_SRC_FILE, __LINE__);
      return false;
    }
    const YAML::Node cores = node["ACTIVE_CORE"];
    if (!cores.IsDefined() || cores.IsMap()) {
      error = wq_format("WQ: [Error] ACTIVE_CORE %s not found  %s:%s(%d)\n", key.c_str(), "wq_cfg_read", WQ_SRC_FILE,
                     __LINE__);
      return false;
    }
    std::vector<int> core_list;
    if (!number_list(cores, 17, "CORE", "ACTIVE_CORE", core_list, error)) return false;

    const YAML::Node bar = node["BAR01_SIZE"];
    if (bar.IsDefined() && !bar.IsNull()) {
      unsigned long long size = 0;
      // Anything below 1 MiB would become 0 in the MiB list, so it is refused.
      if (!hexadecimal(text_of(bar), &size) || size < 0x100000) {
        error = wq_format("WQ: [Error] Invalid BAR01_SIZE %s  %s:%s(%d)\n", key.c_str(), "wq_cfg_read", WQ_SRC_FILE,
                       __LINE__);
        return false;
      }
      // The shift turns bytes into whole MiB, so 0x4000000 gives 64; the cap keeps a huge value
      // within an int.
      bar_mib.push_back(static_cast<int>(std::min<unsigned long long>(size >> 20, INT_MAX)));
    } else {
      // A card that names no BAR01 size is taken as 65536 MiB, which is 64 GiB.
      bar_mib.push_back(65536);
    }

    const YAML::Node mem = node["MEMORY_SIZE"];
    if (!mem.IsDefined() || mem.IsNull()) {
      error = wq_format("WQ: [Error] MEMORY_SIZE %s not found  %s:%s(%d)\n", key.c_str(), "wq_cfg_read", WQ_SRC_FILE,
                     __LINE__);
      return false;
    }
    const std::string m = text_of(mem);
    long long gb = 0;
    // The length test comes first so that size() - 2 cannot wrap around. "48GB" leaves "48" for
    // decimal, whereas "48 GB" fails on the blank and "GB" is too short.
    if (m.size() < 3 || m.compare(m.size() - 2, 2, "GB") != 0 || !decimal(m.substr(0, m.size() - 2), INT_MAX, &gb) ||
        gb == 0) {
      error = wq_format("WQ: [Error] Invalid MEMORY_SIZE %s  %s:%s(%d)\n", key.c_str(), "wq_cfg_read", WQ_SRC_FILE,
                     __LINE__);
      return false;
    }
    if (gb == 1) {
      error = wq_format("WQ: [Error] Detected memory shortage on some node(KX),requires 2GB or more.  %s:%s(%d)\n",
                     "wq_cfg_read", WQ_SRC_FILE, __LINE__);
      return false;
    }
    memory_gb.push_back(static_cast<int>(gb));

    const YAML::Node chip = node["CHIP_SN"], board = node["CARD_SN"];
    // The serials are stored under the card number, not the position in cards, and a missing one
    // gets a made-up name carrying that number.
    gSN[n] = chip.IsDefined() && chip.IsScalar() ? chip.Scalar() : "CHIP_SN_WQ_NODE" + std::to_string(n);
    gB_SN[n] = board.IsDefined() && board.IsScalar() ? board.Scalar() : "CARD_SN" + std::to_string(n);
    lists.push_back(core_list);
  }
  lists.push_back(bar_mib);
  lists.push_back(memory_gb);
  return true;
}

}  // namespace

// Writes at most strlen(in) / 2 characters plus the end mark, so out must have room for that.
// "4B58" becomes "KX"; an odd last digit is ignored.
int hexstr2str(const char* in, char* out) {
  int n = 0;
  const size_t len = std::strlen(in);
  for (size_t i = 0; i + 1 < len; i += 2) {
    const int hi = hex_value(in[i]), lo = hex_value(in[i + 1]);
    // A character that is no hexadecimal digit counts as 0, so "4z" reads as 0x40, and a pair with
    // two such characters ends the text just as "00" does.
    const int v = (hi < 0 ? 0 : hi * 16) + (lo < 0 ? 0 : lo);
    if (v == 0) break;
    out[n++] = (v >= 0x20 && v <= 0x5f) ? static_cast<char>(v) : '?';
  }
  out[n] = '\0';
  return n;
}

bool wq_cfg_generate(WqCfgHost& host, std::string& text, std::string& error) {
  text.clear();
  std::string out;
  // When the command cannot be started the version line is left out altogether; when it runs but
  // prints nothing the line says N/A.
  if (host.mgmt_version(out)) {
    const std::string v = first_line(out);
    text += "PVQ_VERSION: " + (v.empty() ? std::string("N/A") : v) + "\n";
  }

  text += "ACTIVE_NODE:\n";
  host.device_nodes(out);
  std::vector<int> cards;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    constexpr std::string_view prefix = "/dev/kxslot";
    long long n = 0;
    // One line that is not a device path with a card number 0 to 7 discards the whole listing, so
    // an error message from the command ends in the no-card error below and not in a partial card
    // list.
    if (line.compare(0, prefix.size(), prefix) != 0 || !decimal(line.substr(prefix.size()), 7, &n)) {
      cards.clear();
      break;
    }
    cards.push_back(static_cast<int>(n));
  }
  if (cards.empty()) {
    error = wq_format("WQ: [Error] ACTIVE_NODE %s:%s(%d)\n", "wq_cfg_read", WQ_SRC_FILE, __LINE__);
    return false;
  }
  for (int n : cards) text += wq_format("   - %d\n", n);

  for (int n : cards) {
    // A missing attribute comes back as an empty string. or_na turns that into N/A without the
    // unit, while the BAR size, core mask and memory size are required and end the generation when
    // empty.
    auto attr = [&](const char* name) {
      std::string o;
      host.attribute(n, name, o);
      return first_line(o);
    };
    auto or_na = [](const std::string& v, const char* unit = "") { return v.empty() ? std::string("N/A") : v + unit; };
    text += wq_format("\nNODE%d:\n", n);
    text += "    KX_MODEL: " + or_na(attr("model")) + "\n";
    text += "    PRODUCT_TYPE: " + or_na(attr("type")) + "\n";

    const std::string bar = attr("bar0_size");
    unsigned long long size = 0;
    if (bar.empty() || !hexadecimal(bar, &size)) {
      error = wq_format("WQ: [Error] KX%d BAR01_SIZE %s:%s(%d)\n", n, "wq_cfg_read", WQ_SRC_FILE, __LINE__);
      return false;
    }
    std::string comment;
    // The readable size goes behind " #", a YAML comment, so check still sees just the hexadecimal
    // text. Both limits are exclusive: 0x40000000 is noted as 1024MB and 0x1000000000 as 64GB.
    if (size > (1ULL << 30))
      comment = wq_format(" # %lldGB", static_cast<long long>(size >> 30));
    else if (size > (1ULL << 20))
      comment = wq_format(" # %lldMB", static_cast<long long>(size >> 20));
    text += "    BAR01_SIZE: " + bar + comment + "\n";

    const std::string enable = attr("cores_enable");
    unsigned long long mask = 0;
    if (enable.empty() || !hexadecimal(enable, &mask)) {
      error = wq_format("WQ: [Error] KX%d ACTIVE_CORE %s:%s(%d)\n", n, "wq_cfg_read", WQ_SRC_FILE, __LINE__);
      return false;
    }
    text += "    ACTIVE_CORE:\n";
    // Bit c of the mask stands for core c, so 0x5 lists cores 0 and 2; bits above 17 are ignored.
    for (int c = 0; c < 18; ++c)
      if (mask >> c & 1) text += wq_format("        -  %d\n", c);

    text += "    THROTTLING_MODE: " + or_na(attr("throttling_level")) + "\n";
    text += "    CORE_CLOCK: " + or_na(attr("clock_chip"), "MHz") + "\n";
    text += "    BASE_CLOCK: " + or_na(attr("clock_base"), "MHz") + "\n";
    const std::string memory = attr("memory_size");
    if (memory.empty()) {
      error = wq_format("WQ: [Error] KX%d MEMORY_SIZE %s:%s(%d)\n", n, "wq_cfg_read", WQ_SRC_FILE, __LINE__);
      return false;
    }
    text += "    MEMORY_SIZE: " + memory + "GB\n";
    text += "    MEMORY_CLOCK: " + or_na(attr("clock_memory"), "MHz") + "\n";
    const std::string fw = attr("fw_version");
    if (fw.empty()) {
      text += "    VMCFW_VERSION: N/A\n";
    } else {
      // The attribute is a decimal number packing two 4-bit fields above a low byte that is
      // printed in hexadecimal: 8725 is 0x2215 and gives 2.2.15.
      const long v = std::strtol(fw.c_str(), nullptr, 10);
      text += wq_format("    VMCFW_VERSION: %d.%d.%x\n", static_cast<int>((v >> 12) & 15), static_cast<int>((v >> 8) & 15),
                     static_cast<unsigned>(v & 255));
    }
    text += "    CHIP_SN: " + or_na(attr("chip_id")) + "\n";
    const std::string serial = attr("serial");
    if (serial.empty()) {
      text += "    CARD_SN: N/A\n";
    } else {
      // One character for each pair of digits plus the end mark, the most hexstr2str can write.
      std::vector<char> decoded(serial.size() / 2 + 1);
      hexstr2str(serial.c_str(), decoded.data());
      text += std::string("    CARD_SN: ") + decoded.data() + "\n";
    }
    const std::string numa = attr("partitioning_mode");
    text += std::string("    NUMA: ") + (numa.empty() ? "N/A" : numa[0] == '1' ? "ON" : "OFF") + "\n";
  }
  return true;
}

bool wq_cfg_parse(const std::string& text, const std::string& name, YAML::Node& root, std::vector<int>& cards,
                  std::vector<std::vector<int>>& lists) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (!text.empty() && text.back() != '\n') std::fputc('\n', stdout);
  std::fflush(stdout);
  std::string error;
  // Control characters never stand in a configuration text: a binary file
  // names no card, whatever the parser would make of it.
  const bool binary = std::any_of(text.begin(), text.end(), [](char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and UTF-8 text
    // would be taken for binary.
    const unsigned char u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0x7f;
  });
  if (binary) {
    root = YAML::Node();
    lists.clear();
    cards.clear();
    wq_cfg_record(wq_format("WQ: [Error] ACTIVE_NODE %s not found  %s:%s(%d)\n", name.c_str(), "wq_cfg_read",
                            WQ_SRC_FILE, __LINE__));
    return false;
  }
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    wq_cfg_record(wq_format("WQ: [Error] CFG_FILE %s: %s  %s:%s(%d)\n", name.c_str(), e.what(), "wq_cfg_read", WQ_SRC_FILE,
                  __LINE__));
    return false;
  }
  // check only appends to lists, so entries from an earlier reading must go first.
  lists.clear();
  bool good = false;
  // Node access can throw as well as loading; catching it here turns that into an ordinary error
  // line and a false result.
  try {
    good = check(root, name, cards, lists, error);
  } catch (const YAML::Exception& e) {
    error = wq_format("WQ: [Error] CFG_FILE %s: %s  %s:%s(%d)\n", name.c_str(), e.what(), "wq_cfg_read", WQ_SRC_FILE,
                   __LINE__);
  }
  if (!good) wq_cfg_record(error);
  return good;
}
