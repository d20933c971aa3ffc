// Interactive debugger: runs core 0 in the calling thread under commands from standard input.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "zr_core.h"
#include "zr_inst.h"
#include "zr_node.h"
#include "zr_util.h"

namespace {

// The ll printf formats need exactly this type, while uint64_t may be a plain unsigned long.
unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

std::string upper(const std::string& s) {
  std::string u = s;
  // toupper is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char first.
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

bool iequals(const std::string& a, const char* b) { return upper(a) == upper(b); }

bool iprefix(const std::string& a, const char* prefix) {
  const std::string p = prefix;
  // The length test makes a shorter word fail: "display" matches "di", but "d" does not.
  return a.size() >= p.size() && upper(a.substr(0, p.size())) == upper(p);
}

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::string::size_type i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    std::string::size_type j = i;
    while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
    // Blanks at the end of the line leave i and j equal, so no empty word is stored; a blank line
    // gives an empty list.
    if (j > i) words.push_back(line.substr(i, j - i));
    i = j;
  }
  return words;
}

// A hexadecimal argument: only its low 32 bits count.
bool scan_hex(const std::string& w, uint64_t& out) {
  std::string::size_type i = 0;
  bool negative = false;
  if (i < w.size() && (w[i] == '+' || w[i] == '-')) negative = w[i++] == '-';
  // The prefix is skipped only when a hex digit follows it. A bare "0x" is therefore read as the
  // digit 0, and the scan stops at the x.
  if (i + 1 < w.size() && w[i] == '0' && (w[i + 1] == 'x' || w[i + 1] == 'X') &&
      i + 2 < w.size() && std::isxdigit(static_cast<unsigned char>(w[i + 2])))
    i += 2;
  uint64_t v = 0;
  const std::string::size_type first = i;
  // The first character that is no digit ends the number without making it fail: "12g" gives 0x12.
  // Digits shifted out at the top do not matter, as only the low half is kept.
  for (; i < w.size() && std::isxdigit(static_cast<unsigned char>(w[i])); ++i) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(w[i])));
    v = (v << 4) | static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  if (i == first) return false;
  // Negated at full width before the cut, so "-1" gives 0xFFFFFFFF.
  if (negative) v = 0 - v;
  out = v & 0xFFFFFFFFULL;
  return true;
}

// A signed 32-bit decimal argument.
bool scan_dec(const std::string& w, int& out) {
  std::string::size_type i = 0;
  bool negative = false;
  if (i < w.size() && (w[i] == '+' || w[i] == '-')) negative = w[i++] == '-';
  uint64_t v = 0;
  const std::string::size_type first = i;
  // Unsigned arithmetic wraps modulo 2^64, which leaves the low 32 bits right however many digits
  // are typed.
  for (; i < w.size() && std::isdigit(static_cast<unsigned char>(w[i])); ++i) v = v * 10 + static_cast<uint64_t>(w[i] - '0');
  if (i == first) return false;
  if (negative) v = 0 - v;
  // Values past the signed range wrap: 4294967295 becomes -1.
  out = static_cast<int>(static_cast<uint32_t>(v));
  return true;
}

// Conversions over the words of a line in order; the first failure ends them,
// leaving that field and all later ones as they were.
class Scan {
 public:
  // Keeps a reference, so the word list must outlive the Scan. A from of 1 skips the command word.
  Scan(const std::vector<std::string>& words, size_t from) : words_(words), next_(from) {}
  Scan& text(std::string& out) {
    if (ok_ && next_ < words_.size()) out = words_[next_++];
    else ok_ = false;
    return *this;
  }
  Scan& hex(uint64_t& out) {
    if (ok_ && next_ < words_.size() && scan_hex(words_[next_], out)) ++next_;
    else ok_ = false;
    return *this;
  }
  Scan& dec(int& out) {
    if (ok_ && next_ < words_.size() && scan_dec(words_[next_], out)) ++next_;
    else ok_ = false;
    return *this;
  }

 private:
  const std::vector<std::string>& words_;
  size_t next_;
  bool ok_ = true;
};

// Returns false only when the input ends before any character was read. A last line without a
// newline still counts, and an empty line is true with line empty.
bool read_line(std::string& line) {
  line.clear();
  int c;
  bool any = false;
  while ((c = std::fgetc(stdin)) != EOF) {
    any = true;
    if (c == '\n') return true;
    line.push_back(static_cast<char>(c));
  }
  return any;
}

// The print helpers check no index; dbg_print_svr does that before it calls them.
void print_sr(const user_reg_pre_t& u, int i) { std::printf("    SR%02d: %016llx\n", i, ull(u.SR[i])); }
void print_vr(const user_reg_pre_t& u, int i, int j) {
  std::printf("    VR%02d_%03d: %016llx\n", i, j, ull(u.VR[i][j]));
}
void print_vm(const Core& core, int i, int j) { std::printf("    VM%02d_%03d: %d\n", i, j, core.get_vmr(i, j) ? 1 : 0); }

}  // namespace

// Returns 1 when something was printed, and 0 for a null node, a node without cores, an unknown
// name or an index out of range. The name may be in any case. It reads core 0 without taking its
// mutex.
int dbg_print_svr(Node* node, const std::string& name, int i, int j) {
  if (!node || node->core_count == 0) return 0;
  const Core& core = *node->cores[0];
  const user_reg_pre_t& u = *core.user_area;
  const std::string n = upper(name);
  if (n == "SR") {
    // An index of exactly -1 asks for the whole set; other negative values are refused below.
    if (i == -1) {
      for (int r = 0; r < 64; ++r) print_sr(u, r);
      return 1;
    }
    if (i < 0 || i > 63) return 0;
    print_sr(u, i);
    return 1;
  }
  if (n == "VR" || n == "VM") {
    const bool vr = n == "VR";
    const int regs = vr ? 64 : 16;
    auto one = [&](int r, int e) { vr ? print_vr(u, r, e) : print_vm(core, r, e); };
    // The element number is ignored here: all of VR takes 64 * 256 = 16384 lines, all of VM 4096.
    if (i == -1) {
      for (int r = 0; r < regs; ++r)
        for (int e = 0; e < 256; ++e) one(r, e);
      return 1;
    }
    if (i < 0 || i >= regs) return 0;
    if (j == -1) {
      for (int e = 0; e < 256; ++e) one(i, e);
      return 1;
    }
    if (j < 0 || j > 255) return 0;
    one(i, j);
    return 1;
  }
  if (n == "PMC") {
    // The counters have no form for all of them, so -1 is refused as well.
    if (i < 0 || i > 20) return 0;
    std::printf("    PMC%02d: %016llx\n", i, ull(u.PMC[i]));
    return 1;
  }
  struct Word {
    const char* name;
    uint64_t value;
  };
  const Word words[] = {{"IC", u.IC},     {"PSW", u.PSW},   {"EXS", core.exs_page->EXS}, {"VIXR", u.VIXR},
                        {"PMMR", u.PMMR}, {"SAR", u.SAR},   {"VL", u.VL}};
  for (const Word& w : words)
    if (n == w.name) {
      std::printf("    %s: %016llx\n", w.name, ull(w.value));
      return 1;
    }
  return 0;
}

// Stores straight into the register areas, past the accessors of Core: no user mask is applied to
// PSW or SAR, a VR write sets no modified flag, and VM00 can be changed.
int dbg_update_svr(Node* node, const std::string& name, int i, int j, uint64_t value) {
  if (!node || node->core_count == 0) return 0;
  Core& core = *node->cores[0];
  user_reg_pre_t& u = *core.user_area;
  const std::string n = upper(name);
  if (n == "SR") {
    if (i < 0 || i > 63) return 0;
    u.SR[i] = value;
    return 1;
  }
  if (n == "VR") {
    if (i >= 0 && i <= 63 && j >= 0 && j <= 255) u.VR[i][j] = value;
    return 1;
  }
  if (n == "VM") {
    // Here j is a 64-bit word of the mask, not an element as in dbg_print_svr: word 2 holds
    // elements 128 to 191.
    if (i >= 0 && i <= 15 && j >= 0 && j <= 3) u.VM[i][j] = value;
    return 1;
  }
  uint64_t* target = nullptr;
  if (n == "VL") target = &u.VL;
  else if (n == "IC") target = &u.IC;
  else if (n == "PSW") target = &u.PSW;
  else if (n == "EXS") target = &core.exs_page->EXS;
  else if (n == "VIXR") target = &u.VIXR;
  else if (n == "PMMR") target = &u.PMMR;
  else if (n == "SAR") target = &u.SAR;
  if (!target) return 0;
  *target = value;
  return 1;
}

void dbg_dump_memory(const std::string& mode, uint64_t address, int count, Node* node) {
  if (!node || node->core_count == 0) return;
  // Rounds down to whole rows of 32 bytes, with one row as the least: 100 becomes 96, and 5 or a
  // negative count becomes 32.
  count = count < 32 ? 32 : count - count % 32;
  std::printf("Dump Memory:\n");
  // A mode beginning with a small l takes the address as virtual. Only the start is translated;
  // the rows then run on from that card address.
  if (!mode.empty() && mode[0] == 'l') {
    exe_except_t e = 0;
    enum_page_size_t ps;
    const uint64_t a = node->cores[0]->addressTranslation(address, false, &e, &ps);
    if (e) {
      std::string text;
      Core::show_exception(e, text);
      std::printf("%s occured. \n", text.c_str());
      return;
    }
    address = a;
  }
  auto row_text = [node](uint64_t row) {
    char text[96];
    uint64_t w[4];
    for (int k = 0; k < 4; ++k) {
      // Cleared first, so a read that stores nothing shows as zero.
      w[k] = 0;
      node->memory->read(row + 8 * k, &w[k], 8, zrmode::ABSOLUTE, nullptr, nullptr, node);
    }
    std::snprintf(text, sizeof text, "%016llx  %016llx  %016llx  %016llx  ", ull(w[0]), ull(w[1]), ull(w[2]),
                  ull(w[3]));
    return std::string(text);
  };
  const uint64_t end = address + static_cast<uint64_t>(count);
  std::string previous;
  bool in_run = false;
  for (uint64_t row = address; row < end; row += 32) {
    const std::string text = row_text(row);
    // The first row of a run of equal rows is printed in full, and one line of stars stands for
    // all the repeats after it.
    if (row == address || text != previous) {
      std::printf("  %012llx: %s\n", ull(row), text.c_str());
      in_run = false;
    } else if (!in_run) {
      std::printf("                     *                  *                  *                  *\n");
      in_run = true;
    }
    previous = text;
  }
  // The row just past the range is printed too, even if it equals the last one, so a run of stars
  // has a visible end. A count of 32 thus shows two rows.
  std::printf("  %012llx: %s\n\n", ull(end), row_text(end).c_str());
}

// Alternates between two states: while prompt is set it takes commands, otherwise it runs one
// instruction per pass until a breakpoint or an exception. It returns with INST_LIMIT in e when
// the user leaves, or with the exception word of the instruction that raised one.
void Node::debugger_main(Instruction& inst, exe_except_t& e) {
  e = 0;
  if (core_count == 0) {
    output_log("DBG: the node has no core 0\n");
    e = zrexc::INST_LIMIT;
    return;
  }
  Core& core = *cores[0];
  std::vector<uint64_t> breakpoints;
  std::vector<std::string> displays;
  // Set from the start, so commands are taken before the first instruction runs.
  bool prompt = true;
  bool trace = false;
  std::string command, name, line;
  uint64_t value = 0;
  int i1 = -1, i2 = -1;

  for (;;) {
    while (prompt) {
      i1 = i2 = -1;
      for (const std::string& d : displays) {
        const std::vector<std::string> w = words_of(d);
        Scan(w, 0).text(name).dec(i1).dec(i2);
        dbg_print_svr(this, name, i1, i2);
      }
      std::printf("ZRSIM DBG>>");
      std::fflush(stdout);
      if (!read_line(line)) {  // end of input leaves as "exit" does
        e = zrexc::INST_LIMIT;
        return;
      }
      const std::vector<std::string> w = words_of(line);
      // An empty line leaves command as it was, so pressing Enter repeats the last command word;
      // after "n" this steps again. The value likewise stays when the second word is no hex
      // number.
      Scan(w, 0).text(command).hex(value);
      const char first = command.empty() ? '\0' : command[0];
      // Tested first and by one small letter, so every command word beginning with b sets a
      // breakpoint.
      if (first == 'b') {
        breakpoints.push_back(value);
      } else if (iequals(command, "exit")) {
        e = zrexc::INST_LIMIT;
        return;
      } else if (iequals(command, "set")) {
        // The value comes before the name: "set ff SR 3" stores 0xFF in SR03.
        Scan(w, 1).hex(value).text(name).dec(i1).dec(i2);
        if (!dbg_update_svr(this, name, i1, i2, value)) std::printf("DBG: Updating SVR failed.\n");
      } else if (iequals(command, "go")) {
        prompt = false;
      } else if (iprefix(command, "di")) {
        Scan(w, 1).text(name).dec(i1).dec(i2);
        char entry[64];
        // The entry is kept as text and scanned again before each prompt. Both indexes are written
        // out, -1 included, which scan_dec reads back.
        std::snprintf(entry, sizeof entry, " %d %d", i1, i2);
        displays.push_back(name + entry);
      } else if (iprefix(command, "und")) {
        displays.clear();
      } else if (iequals(command, "tr")) {
        trace = !trace;
        std::fputs(trace ? "trace mode on\n" : "trace mode off\n", stdout);
      } else if (first == 'n') {
        // Instructions are 8 bytes long, so a step is a breakpoint on the following one. If a
        // branch leads elsewhere, the core runs on until it meets this or another breakpoint.
        breakpoints.push_back(core.user_area->IC + 8);
        prompt = false;
      } else if (iequals(command, "p")) {
        Scan(w, 1).text(name).dec(i1).dec(i2);
        if (!dbg_print_svr(this, name, i1, i2)) std::printf("DBG: No such SVR\n");
      } else if (iequals(command, "info")) {
        Scan(w, 1).text(name);
        if (!name.empty() && name[0] == 'b') {
          // Sorts the list itself, which is harmless because the search for a hit does not depend
          // on its order.
          std::sort(breakpoints.begin(), breakpoints.end());
          for (uint64_t b : breakpoints) std::printf("%012llx ", ull(b));
          std::printf("\n");
        }
      } else if (iequals(command, "delete")) {
        breakpoints.clear();
      } else if (iequals(command, "dm")) {
        uint64_t address = 0;
        int count = 0;
        Scan(w, 1).text(name).hex(address).dec(count);
        dbg_dump_memory(name, address, count, this);
      } else {
        std::printf("DBG: No such command\n");
      }
    }

    const uint64_t ic = core.user_area->IC;
    // Checked before the instruction is executed, so the prompt shows the state just ahead of it.
    const auto hit = std::find(breakpoints.begin(), breakpoints.end(), ic);
    if (hit != breakpoints.end()) {
      if (command.empty() || command[0] != 'n') std::printf("DBG: IC reached break point %012llx.\n", ull(ic));
      prompt = true;
      // A breakpoint serves once: without the erase, the next "go" would stop at the same IC
      // again. Only one entry goes, so an address entered twice stops twice.
      breakpoints.erase(hit);
      continue;
    }

    // The same Instruction object serves every pass, so it is cleared before each exec.
    inst.opc_clear();
    e = inst.exec(&core);
    // command still holds the word that started the run, so after "n" each instruction on the way
    // to the breakpoint is shown. The trace log below is written whatever the trace mode.
    if (trace || (!command.empty() && command[0] == 'n')) inst.dump(stdout);
    if (core.trace_log) inst.dump(core.trace_log);
    if (e) {
      // The new bits are added to those already in EXS. Leaving by "exit" or at the end of input
      // does not change EXS.
      core.set_sreg(KX_EXS, core.get_sreg(KX_EXS) | e);
      return;
    }
  }
}
