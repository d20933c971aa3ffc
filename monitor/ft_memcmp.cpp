// Memory comparison: the "EXPD" memory entries of a unit, read back from the
// expected-image node and from the node under test in 8-byte words, each
// word under its comparator, dumped line by line.
#include <algorithm>
#include <cstring>
#include <vector>

#include "ft_compare.h"
#include "ft_load.h"

namespace {

std::string without(const std::string& text, const char* chars) {
  std::string out;
  for (char c : text)
    if (!std::strchr(chars, c)) out += c;
  return out;
}

// A number of a memory entry: cut at ";", "_" and blanks removed, hexadecimal.
void entry_number(const std::string& raw, uint64_t* value) {
  *value = 0;
  // Separators go before the cut, so "1_0 ; note" leaves "10", which is read as 0x10.
  const std::vector<std::string> pieces = split(without(raw, "_ \t"), ";");
  if (pieces.empty()) return;
  std::string t = pieces.front();
  if (t.size() > 1 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t.erase(0, 2);
  uint64_t v = 0;
  for (char c : t) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  *value = v;
}

// What one entry needs, taken out of the shared document under its lock.
struct Entry {
  // True only when the needed fields exist, byte is 1, 2, 4 or 8, and size is a multiple of it;
  // otherwise why holds the text for the failure line.
  bool ok = false;
  std::string why;  // why it cannot be compared
  uint64_t addr = 0;
  uint64_t size = 0;
  uint64_t byte = 0;
  // Kept apart from little so that an entry without endian can take over the setting of the one
  // before it.
  bool has_endian = false;
  bool little = false;
  std::vector<std::string> comparators;
};

// Copies plain values out of the document, so the comparison can run after the lock is released. A
// malformed entry is kept with its reason, which preserves the numbering and lets compare_mem fail
// it.
std::vector<Entry> read_entries(Util& util, const YAML::Node& list) {
  std::vector<Entry> entries;
  if (!list.IsSequence()) return entries;
  for (const YAML::Node& e : list) {
    Entry x;
    if (!e.IsMap() || !e["addr"] || !e["size"] || !e["byte"]) {
      x.why = "lacks addr, size or byte";
      entries.push_back(x);
      continue;
    }
    if (e["endian"]) {
      x.has_endian = true;
      x.little = ftload::text_of(e["endian"]) == "little";
    }
    // Numbers read as the writer reads them: leading hexadecimal digits, possibly none.
    entry_number(without(ftload::text_of(e["addr"]), "<>"), &x.addr);
    entry_number(ftload::text_of(e["size"]), &x.size);
    entry_number(ftload::text_of(e["byte"]), &x.byte);
    // byte is checked first, so the remainder below cannot divide by zero. A size of 0 is accepted
    // and compares no words.
    if (x.byte != 1 && x.byte != 2 && x.byte != 4 && x.byte != 8) x.why = "has a byte other than 1, 2, 4 or 8";
    else if (x.size % x.byte != 0) x.why = "has a size that is not a multiple of its byte";
    else x.ok = true;
    x.comparators = util.make_comparator(e);
    entries.push_back(x);
  }
  return entries;
}

// The little-endian value of n bytes at address of a node's card memory;
// *missing set when the node has no card memory there.
uint64_t card_value(Node* node, uint64_t address, uint32_t n, bool* missing) {
  // Starts at zero because a read of fewer than 8 bytes fills only the low part.
  uint64_t v = 0;
  enum_page_size_t ps = PAGE_2M;
  if (node->memory->read(address, &v, n, zrmode::ABSOLUTE, &ps, nullptr, node)) {
    *missing = true;
    return 0;
  }
  return v;
}

// The same from host memory through the node's DMAATB, highest byte first;
// a byte that does not lead to a monitor host page reads 0.
uint64_t host_value(Node* node, uint8_t jid, uint64_t address, uint32_t n, bool* stray) {
  uint64_t v = 0;
  // Going from the highest address down puts the lowest address in the low byte: bytes 11 22
  // become 0x2211.
  for (uint32_t i = n; i-- > 0;) {
    exe_except_t e = 0;
    uint32_t space = 0;
    const uint64_t host = node->addressTranslation(jid, address + i, true, &e, &space);
    uint8_t byte = 0;
    if (!e && space == VH_SYSTEM_ADDRESS_SPACE && Util::owns_host_range(host, 1))
      byte = *reinterpret_cast<const uint8_t*>(host);
    else
      *stray = true;
    v = v << 8 | byte;
  }
  return v;
}

}  // namespace

// Works in three passes: copy the entries under the locks, fail the entries that overlap an
// earlier range, then compare and dump each entry word by word. A failure does not end the call,
// so the report covers the remaining entries too. Without EXPD it returns 1 and adds nothing to
// out.
int FT_Monitor::compare_mem(Node* expected, Node* actual, const YAML::Node& section, const std::string& name,
                            std::ostringstream& out, int core) {
  util->output_mes("-- %s(%s, kx%d:core%d) --\n", "compare_mem", name.c_str(), actual->card, core);
  std::vector<Entry> entries;
  bool has_expd = false;
  {
    // The node lock is taken before the document lock; a thread holding both in the opposite order
    // could deadlock with this one. Both are released before any memory is read.
    std::lock_guard<std::mutex> ref_lock(expected->node_mutex);
    std::lock_guard<std::recursive_mutex> yaml_lock(ft_yaml_mutex());
    if (section && section.IsMap()) {
      const YAML::Node sec = section[name];
      if (sec && sec.IsMap()) {
        const YAML::Node expd = sec["EXPD"];
        if (expd) {
          has_expd = true;
          entries = read_entries(*util, expd);
        }
      }
    }
  }
  if (!has_expd) return 1;

  const bool logical = name == "L_KXMEM";
  const bool vh = name == "L_VHMEM";
  char text[256];
  if (logical) std::snprintf(text, sizeof text, "--- Node%d.Core%d %s result ---\n", expected->card, core, name.c_str());
  else std::snprintf(text, sizeof text, "--- Node%d %s result ---\n", expected->card, name.c_str());
  out << text;

  const uint64_t flags_now = flags.load(std::memory_order_relaxed);
  // These two flags only thin out the report; the result is the same with or without them.
  const bool only_bad = flags_now & ftflag::ERR_INFO_ES;
  const bool none = flags_now & ftflag::ERR_INFO_EN;
  const bool have_core = core >= 0 && core < static_cast<int>(actual->core_count);
  const uint8_t jid = vh && have_core ? static_cast<uint8_t>(actual->cores[core]->sys60_area->JIDR & 0xFF) : 0;

  int result = 1;
  bool little = false;  // the label starts as "big" for the call
  int index = -1;
  // A fault of an entry that leaves its expected words unchecked: it fails.
  auto entry_fails = [&](int i, const std::string& why) {
    util->output_err("DRK: [Error] %s EXPD entry %d %s; it fails.\n", name.c_str(), i, why.c_str());
    if (!none) {
      std::snprintf(text, sizeof text, "\n   %s entry %d %s    BAD\n", name.c_str(), i, why.c_str());
      out << text;
    }
    result = 0;
  };

  // Where each entry lies (translated), so that overlaps are found: two
  // entries over the same bytes share one expected image.
  auto start_of = [&](const Entry& entry, bool* failed) {
    // The translation uses the node under test for both sides, so expected and actual words are
    // read at the same address.
    uint64_t start = entry.addr;
    if (logical && have_core) {
      exe_except_t e = 0;
      enum_page_size_t ps = PAGE_2M;
      start = actual->cores[core]->addressTranslation(entry.addr, false, &e, &ps);
      if (e) *failed = true;
    }
    if (flag(ftflag::PARALLEL_CORE)) start += static_cast<uint64_t>(core) * 0x10000000ULL;
    return start;
  };
  {
    struct Span {
      uint64_t start, end;
      int index;
    };
    std::vector<Span> spans;
    for (size_t i = 0; i < entries.size(); ++i) {
      // Entries that are malformed, empty or untranslatable cover no known bytes and take no part
      // in the overlap search.
      if (!entries[i].ok || entries[i].size == 0) continue;
      bool failed = false;
      const uint64_t start = start_of(entries[i], &failed);
      if (!failed) spans.push_back({start, start + entries[i].size, static_cast<int>(i)});
    }
    // Sorting by start lets the inner loop below stop at the first range that begins at or after
    // the current end.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    // With ranges 100..120 and 110..130 the second starts before 120, so it fails and the message
    // names the first. The end is exclusive, so ranges that merely touch are accepted.
    for (size_t i = 0; i + 1 < spans.size(); ++i)
      for (size_t j = i + 1; j < spans.size() && spans[j].start < spans[i].end; ++j) {
        char why[160];
        std::snprintf(why, sizeof why, "overlaps entry %d (%llx..%llx): their expected words are merged", spans[i].index,
                      static_cast<unsigned long long>(spans[i].start), static_cast<unsigned long long>(spans[i].end));
        entry_fails(spans[j].index, why);
      }
  }

  for (const Entry& entry : entries) {
    ++index;
    // Done before the ok test, so even an entry that fails passes its endian on to those after it.
    if (entry.has_endian) little = entry.little;
    if (!entry.ok) {
      // A unit that cannot be compared fails.
      entry_fails(index, entry.why);
      continue;
    }

    bool untranslated = false;
    const uint64_t start = start_of(entry, &untranslated);
    if (untranslated) {
      char why[96];
      std::snprintf(why, sizeof why, "failed to ATB address transtion %016llx", static_cast<unsigned long long>(start));
      entry_fails(index, why);
      continue;
    }

    std::string title;
    if (logical)
      std::snprintf(text, sizeof text, "\n   KX MEM DATA   : ADDRESS %llx (%llx)",
                    static_cast<unsigned long long>(entry.addr), static_cast<unsigned long long>(start));
    else
      std::snprintf(text, sizeof text, "\n   %s MEM DATA   : ADDRESS %llx", vh ? "VH" : "KX",
                    static_cast<unsigned long long>(entry.addr));
    // Copied because text is a shared buffer that the word dump and entry_fails write over.
    title = text;
    title += little ? "  (Little Endian)\n" : "\n";

    const uint32_t unit = static_cast<uint32_t>(entry.byte);
    bool stray = false;
    bool missing = false;
    auto word_of = [&](Node* node, uint64_t at) {
      // Smaller units are joined with the first one on top, so the word reads in the order of the
      // addresses: with 4-byte units 11111111 and 22222222 it is 1111111122222222.
      if (unit == 8) return vh ? host_value(node, jid, at, 8, &stray) : card_value(node, at, 8, &missing);
      uint64_t w = 0;
      for (uint32_t j = 0; j < 8 / unit; ++j) {
        const uint64_t v = vh ? host_value(node, jid, at + j * unit, unit, &stray)
                              : card_value(node, at + j * unit, unit, &missing);
        w = w << (8 * unit) | v;
      }
      return w;
    };

    std::string kept;
    // A dump line covers 32 bytes, or four words. Size 0x28 gives a full line at 0 and a line with
    // one word at 0x20.
    for (uint64_t line = 0; line < entry.size; line += 32) {
      std::string act_text, exp_text;
      bool line_bad = false;
      for (uint64_t off = line; off < line + 32 && off < entry.size; off += 8) {
        uint64_t e = word_of(expected, start + off);
        uint64_t a = word_of(actual, start + off);
        const uint64_t r = entry.size - off;
        // A short last word keeps only its top r bytes, where the first units lie. Size 0xc leaves
        // r = 4 at offset 8 and the mask ffffffff00000000. Here r is at least 1, so the shift
        // stays below 64.
        if (r < 8) {
          const uint64_t mask = ~0ULL << (8 * (8 - r));
          e &= mask;
          a &= mask;
        }
        const size_t n = off / 8;
        // Comparators are matched by word number within the entry; words beyond the list use plain
        // equality.
        const std::string& comparator =
            n < entry.comparators.size() ? entry.comparators[n] : std::string(FT_DEFAULT_COMPARATOR);
        const bool bad = !util->compare_by_comparator(e, a, comparator);
        if (bad) {
          line_bad = true;
          result = 0;
        }
        // Only the printed values are reversed, after the comparison. Bytes 11 to 88 read as one
        // 8-byte unit give 8877665544332211 and are shown as 1122334455667788.
        const uint64_t a_shown = little ? reverse_endian(a, 8) : a;
        const uint64_t e_shown = little ? reverse_endian(e, 8) : e;
        std::snprintf(text, sizeof text, " %016llx%s", static_cast<unsigned long long>(a_shown), bad ? "*" : " ");
        act_text += text;
        std::snprintf(text, sizeof text, " %016llx ", static_cast<unsigned long long>(e_shown));
        exp_text += text;
      }
      // Comes after result was set, so a hidden line still counts.
      if (none || (only_bad && !line_bad)) continue;
      std::snprintf(text, sizeof text, "     ACTUAL(%04llx):", static_cast<unsigned long long>(line));
      kept += text;
      kept += act_text;
      kept += line_bad ? "    BAD\n" : "\n";
      std::snprintf(text, sizeof text, "     EXPECT(%04llx):", static_cast<unsigned long long>(line));
      kept += text;
      kept += exp_text;
      kept += "\n\n";
    }
    // In bad-only mode a title without lines is left out, unless a failure line follows that needs
    // it as a heading.
    if (!none && !(only_bad && kept.empty() && !stray && !missing)) out << title << kept;
    // Unreadable bytes were compared as 0 and could match an expected 0, so the entry must fail
    // here whatever its words gave.
    if (stray) entry_fails(index, "has DMA addresses that lead to no monitor host page");
    if (missing) entry_fails(index, "lies outside card memory");
  }
  return result;
}
