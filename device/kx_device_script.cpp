// Host-side PIO scripts of a unit (HOST/UIO lines and HOST/UIO_EXT items),
// run on a card while its cores run.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "kx_device.h"
#include "kx_window.h"
#include "zr_node.h"
#include "zr_util.h"

namespace {

constexpr uint64_t ERR_INFO_ES = 1ULL << 28;  // only mismatches go to the result file
constexpr int MAX_LOOP_COUNT = 1000000;       // bound of one LOOP block

// Fields separated by single whitespace characters: two in a row make an empty field.
std::vector<std::string> fields_of(const std::string& line) {
  // Starting with one empty field means that even an empty line has an f[0], which exec_pio reads
  // without a check. "w  8" with two spaces gives "w", "" and "8".
  std::vector<std::string> f(1);
  for (char c : line) {
    if (c == ' ' || c == '\t') f.emplace_back();
    else f.back() += c;
  }
  return f;
}

// Reads hex digits from a slice of the text and stops at the first other character. A start past
// the end is cut to the end and gives 0. For example, hex_of("00ff12", 2, 2) is 0xff. With more
// than 16 digits the leading ones are shifted out, so the last 16 remain.
uint64_t hex_of(std::string text, size_t from = 0, size_t count = std::string::npos) {
  text = text.substr(std::min(from, text.size()), count);
  uint64_t v = 0;
  size_t i = 0;
  if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) i = 2;
  for (; i < text.size(); ++i) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else break;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  return v;
}

// A missing or non-scalar item becomes an empty string, so callers can test the length alone.
// Removing underscores and blanks lets a long number be written in groups without upsetting the
// two-digits-per-byte count in exec_pio.
std::string digits_of(const YAML::Node& n) {
  std::string out;
  if (!n || !n.IsScalar()) return out;
  for (char c : n.Scalar())
    if (c != '_' && c != ' ' && c != '\t') out += c;
  return out;
}

}  // namespace

// Mode 0 takes the script as text lines, any other mode as maps with addr and data. The result is
// 1 when there is nothing to run or nothing mismatched. A mismatch is reported to the owner and
// logged but does not stop the script, so the later accesses still take place.
char Device::exec_pio(Node* node, const YAML::Node& script, FILE* trace, unsigned mode) {
  mes("-- %s --\n", "exec_pio");
  if (!node || !script || !script.IsSequence()) return 1;
  const int card = node->card;
  Node* ref = ref_node(card);
  // Results go to the log of the reference node, not of the node being run; without one,
  // comparisons still count but are not logged.
  FILE* result_file = ref ? ref->node_log : nullptr;
  const bool only_bad = (owner_flags() & ERR_INFO_ES) != 0;
  const unsigned page_mode = static_cast<unsigned>(node->common_area->PCIATBA);
  auto fail = [&]() {
    if (owner) owner->unit_failed();
  };
  char verdict = 1;

  if (mode == 0) {
    std::vector<std::string> lines;
    // A non-scalar entry is kept as an empty line, which matches no operation and is passed over.
    for (const YAML::Node& l : script) lines.push_back(l.IsScalar() ? l.Scalar() : std::string());
    // The index of the open LOOP line, or -1 when no block is open. There is one slot, so blocks
    // do not nest: a second LOOP before END takes the first one's place.
    long block_start = -1;
    long count = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::vector<std::string> f = fields_of(lines[i]);
      if (f[0] == "LOOP") {
        if (f.size() < 2) continue;
        if (f[1] == "END") {
          if (block_start < 0) continue;  // nothing open
          // The jump lands on the LOOP line and the for's ++i steps past it, so the count is not
          // set anew. With LOOP 3, END lowers count to 2 and 1, jumping back both times, then to 0
          // and closes the block: three runs.
          if (--count > 0) i = static_cast<size_t>(block_start);
          else block_start = -1;
          continue;
        }
        char* end = nullptr;
        const long n = std::strtol(f[1].c_str(), &end, 10);
        // Zero, negative numbers and text after the digits all lead to a single run. Larger counts
        // are capped at MAX_LOOP_COUNT.
        count = (end && *end == '\0' && n > 0) ? std::min<long>(n, MAX_LOOP_COUNT) : 1;
        if (count == 1 && !(n == 1))
          err("DRK: [Error]  LOOP count %s is not a positive number; the block runs once.\n", f[1].c_str());
        block_start = static_cast<long>(i);
        continue;
      }
      const std::string& op = f[0];
      const bool is_write = !op.empty() && op[0] == 'w';
      const bool is_read = !op.empty() && op[0] == 'r';
      const bool fad = op == "fad", swp = op == "swp", cas = op == "cas";
      // Writes and reads are recognised by their first letter alone, the three atomics by their
      // whole name. Anything else, such as a blank line, is passed over without a message.
      if (!is_write && !is_read && !fad && !swp && !cas) continue;
      // The fields are operation, bar, size, address, width and data. fad and swp add the expected
      // old value; cas adds the value to compare with and then the expected old value.
      const size_t needed = cas ? 8 : (fad || swp) ? 7 : 6;
      if (f.size() < needed) {
        err("DRK: [Error]  UIO line \"%s\" has fewer than %zu fields; skipped.\n", lines[i].c_str(), needed);
        continue;
      }
      unsigned window = 99;
      if (f[1] == "01" || (!f[1].empty() && f[1][0] == '1')) window = devwin::BAR01;
      else if (!f[1].empty() && f[1][0] == '2') window = devwin::BAR2;
      else if (!f[1].empty() && f[1][0] == '4') window = devwin::BAR4;
      const int size = f[2].empty() ? 0 : f[2][0] - '0';
      std::string addr_text = f[3];
      addr_text.erase(std::remove(addr_text.begin(), addr_text.end(), '_'), addr_text.end());
      const uint64_t address = hex_of(addr_text);
      const char width = f[4].empty() ? ' ' : f[4][0];
      uint64_t value = str2data(f[5]);
      bool compared = false;
      uint64_t actual = 0, expected = 0;
      // Atomics go through the BAR01 window whatever their bar field says, so this must come
      // before the test for an unknown window.
      if (fad || swp || cas) window = devwin::BAR01;
      if (window == 99) continue;
      if (is_write) {
        mes("PIO_WRITE: bar%c data:%016llx addr:%016llx size:%d\n", f[1].empty() ? ' ' : f[1][0],
            static_cast<unsigned long long>(value), static_cast<unsigned long long>(address), size);
        uint64_t back = 0;
        if (window == devwin::BAR01) {
          write_bar01(address, value, card, size, page_mode);
          read_bar01(address, &back, card, size, page_mode, 0);
        } else {
          write_bar(window, "DIRECT", value, 0, card, 1, address, static_cast<unsigned>(size));
          read_bar(window, "DIRECT", &back, 0, card, 1, address, static_cast<unsigned>(size));
        }
        // The trace line at the end therefore shows what was read back after the write, not what
        // was sent.
        value = back;
      } else if (is_read) {
        uint64_t got = 0;
        if (window == devwin::BAR01) read_bar01(address, &got, card, size, page_mode, 0);
        else read_bar(window, "DIRECT", &got, 0, card, 1, address, static_cast<unsigned>(size));
        // A read is checked only with exactly six fields, the sixth being the expected value. A
        // seventh field, even an empty one after a trailing blank, turns it into a plain read.
        if (f.size() == 6) {
          compared = true;
          actual = got;
          expected = value;
        }
        value = got;
      } else {
        uint64_t old = 0;
        read_bar01(address, &old, card, size, page_mode, 0);
        // With 5 in place, fad 3 writes 8, swp 3 writes 3, and cas writes its data only if its
        // seventh field is 5. In all three cases it is the old value, 5, that is checked.
        if (fad) write_bar01(address, old + value, card, size, page_mode);
        else if (swp) write_bar01(address, value, card, size, page_mode);
        else if (old == str2data(f[6])) write_bar01(address, value, card, size, page_mode);
        compared = true;
        actual = old;
        expected = str2data(f[cas ? 7 : 6]);
        // The trace shows the old value for swp and cas, but the addend for fad.
        if (!fad) value = old;
      }
      if (compared) {
        const bool bad = actual != expected;
        if (bad) {
          verdict = 0;
          fail();
        }
        if (result_file && (bad || !only_bad)) {
          std::fprintf(result_file, "UIO_READ_DATA : ADDERSS %016llx\n", static_cast<unsigned long long>(address));
          if (bad) std::fprintf(result_file, "  ACTUAL      : %016llx    BAD\n", static_cast<unsigned long long>(actual));
          else std::fprintf(result_file, "  ACTUAL      : %016llx\n", static_cast<unsigned long long>(actual));
          std::fprintf(result_file, "  EXPECT      : %016llx\n", static_cast<unsigned long long>(expected));
        }
      }
      if (trace) {
        // The width field affects only the trace: it sets the number of hex digits, two per byte,
        // and any other character leaves the line out of the trace. The digits are a minimum, so a
        // larger value is printed in full.
        const char* fmt = width == '1' ? "kx[%d]: %c %c %c %08llx %c %02llx\n"
                          : width == '2' ? "kx[%d]: %c %c %c %08llx %c %04llx\n"
                          : width == '4' ? "kx[%d]: %c %c %c %08llx %c %08llx\n"
                          : width == '8' ? "kx[%d]: %c %c %c %08llx %c %016llx\n"
                                         : nullptr;
        if (fmt)
          std::fprintf(trace, fmt, card, op[0], f[1].empty() ? ' ' : f[1][0], f[2].empty() ? ' ' : f[2][0],
                       static_cast<unsigned long long>(address), width, static_cast<unsigned long long>(value));
      }
    }
    return verdict;
  }

  // HOST/UIO_EXT items.
  for (const YAML::Node& item : script) {
    if (!item.IsMap() || !item["addr"]) {
      err("DRK: [Error]  UIO_EXT item without addr; skipped.\n");
      continue;
    }
    uint64_t address = str2data(item["addr"].Scalar());
    // The address moves on through the whole item, so its start is kept for the result log.
    const uint64_t item_address = address;
    int bar_no = 1;
    if (item["bar"]) {
      try {
        bar_no = item["bar"].as<int>();
      } catch (const YAML::Exception&) {
        err("DRK: [Error]  UIO_EXT bar %s is not a number; item skipped.\n", digits_of(item["bar"]).c_str());
        continue;
      }
    }
    const std::string op = item["operation"] ? digits_of(item["operation"]) : "write";
    const bool little = item["endian"] && digits_of(item["endian"]) == "little";
    // Without a byte entry the data is moved 8 bytes at a time. Other sizes are rejected because
    // both the digit grouping and the address step are built on this number.
    const uint64_t byte = item["byte"] ? str2data(item["byte"].Scalar()) : 8;
    if (byte != 1 && byte != 2 && byte != 4 && byte != 8) {
      err("DRK: [Error]  UIO_EXT byte %llx is not 1, 2, 4 or 8; item skipped.\n", static_cast<unsigned long long>(byte));
      continue;
    }
    if (op != "write" && op != "read" && op != "fad" && op != "swp" && op != "cas") {
      err("DRK: [Error]  PIO opration type %s is not supported.\n", op.c_str());
      abend(1);
    }
    const YAML::Node data = item["data"];
    if (!data || !data.IsSequence()) continue;
    const YAML::Node expd = item["expd"];
    const YAML::Node comp = item["comp"];
    // Two hex digits make a byte, so byte 4 cuts the data string into groups of 8 digits.
    const size_t group = 2 * static_cast<size_t>(byte);
    for (size_t di = 0; di < data.size(); ++di) {
      std::printf(" di = %d\n", static_cast<int>(di));
      const std::string d = digits_of(data[di]);
      const bool needs_expd = op == "fad" || op == "swp" || op == "cas";
      std::string e, c;
      if (expd && expd.IsSequence() && di < expd.size()) e = digits_of(expd[di]);
      if (comp && comp.IsSequence() && di < comp.size()) c = digits_of(comp[di]);
      // Short expd or comp strings are refused because hex_of would return 0 for the missing
      // digits and that 0 would pass for a real value.
      if ((needs_expd && e.size() < d.size()) || (op == "cas" && c.size() < d.size())) {
        err("DRK: [Error]  UIO_EXT data string %d lacks its expd or comp values; skipped.\n", static_cast<int>(di));
        continue;
      }
      // The atomic's width follows the length of the data string, so 8 digits give a 4-byte
      // operation even when byte is left at its default of 8.
      const unsigned atomic_size = d.size() == 16 ? 8 : 4;
      std::string actual_text, expect_text;
      bool bad = false;
      size_t seek = 0;
      // The last group may be shorter: 24 digits with a group of 16 give one value of 16 digits
      // and one of 8. The seek then ends at 32, which is why the message below caps it at the
      // length.
      for (; seek < d.size(); seek += group) {
        uint64_t value = hex_of(d, seek, group);
        // For a read the data is the expected value, so the reversal applies to what is compared
        // as well as to what is written.
        if (little) value = reverse_endian(value, static_cast<int>(byte));
        // Reads and writes may have no expd, which gives 0 here; their branches do not use it.
        const uint64_t expected = hex_of(e, seek, group);
        const uint64_t compare = hex_of(c, seek, group);
        uint64_t got = 0;
        char piece[24];
        if (op == "write") {
          if (bar_no == 2 || bar_no == 4)
            write_bar(static_cast<unsigned>(bar_no), "DIRECT", value, 0, card, 1, address, 8);
          else if (bar_no == 1)
            write_bar01(address, value, card, static_cast<int>(byte), page_mode);
          mes("PIO_W: bar:%d addr:%016llx, data:%016llx, size:%d\n", bar_no, static_cast<unsigned long long>(address),
               static_cast<unsigned long long>(value), static_cast<int>(d.size() / 2));
        } else if (op == "read") {
          if (bar_no == 2 || bar_no == 4)
            read_bar(static_cast<unsigned>(bar_no), "DIRECT", &got, 0, card, 5, address, 8);
          else if (bar_no == 1)
            read_bar01(address, &got, card, static_cast<int>(byte), page_mode, 0);
          mes("PIO_R: bar:%d addr:%016llx, data:%016llx, size:%d\n", bar_no, static_cast<unsigned long long>(address),
               static_cast<unsigned long long>(got), static_cast<int>(d.size() / 2));
          std::snprintf(piece, sizeof piece, " %016llx ", static_cast<unsigned long long>(got));
          actual_text += piece;
          std::snprintf(piece, sizeof piece, " %016llx ", static_cast<unsigned long long>(value));
          expect_text += piece;
          // One differing group marks the whole data string as bad, and the remaining groups are
          // still read so that the log shows all of them.
          if (got != value) bad = true;
        } else {
          char* base = window_place(devwin::BAR01, card, address, atomic_size, op.c_str(), true);
          const kxw_atomic_op aop = op == "fad" ? KXW_ADD : op == "swp" ? KXW_XCHG : KXW_CAS;
          got = window_bus().atomic(base, address, aop, value, compare, atomic_size);
          // The exchange has already returned the old value in got, so this store leaves 0 at the
          // address instead of the data.
          if (op == "swp") window_bus().store(base, address, 0, atomic_size);
          if (op == "fad")
            mes("PIO_FAD: bar:%d addr:%016llx, data:%016llx, expd:%016llx, size:%d\n", bar_no,
                 static_cast<unsigned long long>(address), static_cast<unsigned long long>(value),
                 static_cast<unsigned long long>(expected), static_cast<int>(d.size() / 2));
          else
            mes("PIO_%s: bar:%d addr:%016llx, data:%016llx, expd:%016llx, size:%d byte:%d \n",
                 op == "swp" ? "SWP" : "CAS", bar_no, static_cast<unsigned long long>(address),
                 static_cast<unsigned long long>(value), static_cast<unsigned long long>(expected),
                 static_cast<int>(d.size() / 2), static_cast<int>(byte));
          std::snprintf(piece, sizeof piece, " %016llx ", static_cast<unsigned long long>(got));
          actual_text += piece;
          std::snprintf(piece, sizeof piece, " %016llx ", static_cast<unsigned long long>(expected));
          expect_text += piece;
          if (got != expected) bad = true;
        }
        // The address is not reset for the next data string: two strings of 16 digits with byte 4
        // cover 16 consecutive bytes from addr.
        address += byte;
      }
      std::printf("data_lenght %d, seek %d  \n", static_cast<int>(d.size()), static_cast<int>(std::min(seek, d.size())));
      // Writes are neither read back nor compared in this mode, so they leave the verdict and the
      // result log alone.
      if (op == "write") continue;
      verdict = bad ? 0 : 1;
      if (bad) fail();
      if (result_file && (bad || !only_bad)) {
        std::fprintf(result_file, "UIO BAR(%02d)  :  ADDERSS %016llx\n", bar_no,
                     static_cast<unsigned long long>(item_address));
        std::fprintf(result_file, bad ? "  ACTUAL     : %s  BAD\n" : "  ACTUAL     : %s\n", actual_text.c_str());
        std::fprintf(result_file, "  EXPECT     : %s\n", expect_text.c_str());
        std::fprintf(result_file, "\n");
      }
    }
  }
  return verdict;
}
