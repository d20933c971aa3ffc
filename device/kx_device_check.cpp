// The final signature check: a card's registers read over PCI against the
// values of a signature file, with a replay script and an error report.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "kx_device.h"
#include "kx_out_file.h"
#include "kx_window.h"
#include "zr_util.h"

namespace {

// Compares registers with a signature file whose lines hold a name, an address, an expected value
// and an optional mask. final_check splits a line, selects a register page when the address needs
// one, reads through raw_read and compares under the mask. The accesses are also appended to the
// script as pci_mmio commands, and differences go to the report and standard output. raw_write and
// raw_read prefer the hooks in raw_access, then a trace for core -1, then the object's own
// windows.
constexpr const char* SCRIPT = "fcheck.sh";
constexpr const char* REPORT = "Check_Error.rep";

// Fields between commas; empty ones kept, nothing trimmed.
std::vector<std::string> fields_of(const char* line) {
  // Starting with one empty field makes "a,,b" give three fields and an empty line one. The last
  // field keeps the newline that fgets leaves on the line.
  std::vector<std::string> out(1);
  for (const char* p = line; *p; ++p) {
    if (*p == ',')
      out.emplace_back();
    else
      out.back() += *p;
  }
  return out;
}

// str2data reads hexadecimal; a field without a piece reads 0.
uint64_t hex_of(const std::string& text) {
  // An empty field, or one made of semicolons alone, has no piece to convert and gives 0 without
  // calling str2data.
  const size_t first = text.find_first_not_of(';');
  if (first == std::string::npos) return 0;
  return str2data(text);
}

// The text quoted for a POSIX shell: echo prints it as it stands.
std::string shell_quoted(const std::string& text) {
  // Nothing is special between single quotes except the quote itself, so it is closed, escaped and
  // reopened: a'b becomes 'a'\''b'.
  std::string out = "'";
  for (char ch : text) {
    if (ch == '\'')
      out += "'\\''";
    else
      out += ch;
  }
  return out + "'";
}

// Writes one and the same time to both streams, without a newline, because the mismatch text
// follows on the same line. Either stream may be null.
void time_stamp(std::FILE* a, std::FILE* b) {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char text[96];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d_%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  if (a) std::fputs(text, a);
  if (b) std::fputs(text, b);
}

}  // namespace

bool device_qemu_switch() {
  // The environment is looked at once, on the first call, and the answer is kept for the process.
  // The variable's presence counts, not its value.
  static const bool on = std::getenv("WQ_debug_QEMU_ON") != nullptr;
  return on;
}

// Returns 1 when no line mismatched and 0 when one did or the signature file could not be opened.
// A mismatch does not end the loop, so one run reports them all. A script or report that cannot be
// opened costs just its output; the comparison still runs.
int Device::final_check(char* file, int card) {
  const bool qemu = device_qemu_switch();
  std::FILE* sig = file ? std::fopen(file, "r") : nullptr;
  if (!sig) {
    std::printf("DRK: cannot open %s\n", file ? file : "(null)");
    return 0;
  }
  std::string script_why, report_why;
  std::FILE* script = kxout::open_append(SCRIPT, &script_why);
  std::FILE* report = kxout::open_append(REPORT, &report_why);
  if (!script) std::printf("DRK: [Warning] %s: no replay script\n", script_why.c_str());
  if (!report) std::printf("DRK: [Warning] %s: mismatches on standard output only\n", report_why.c_str());
  if (script) std::fprintf(script, "# kx%d results --------------------\n", card);
  std::printf("DRK: Checking final status of kx%d\n", card);
  // Core -1 is the signal to raw_write and raw_read to print a trace line instead of touching a
  // window.
  const int core = qemu ? -1 : 0;
  unsigned long long actual = 0;
  int result = 1;
  char line[500];
  while (std::fgets(line, sizeof line, sig)) {
    const std::vector<std::string> f = fields_of(line);
    // Blank lines and others with fewer than three fields are passed over and do not affect the
    // result.
    if (f.size() < 3) continue;
    const std::string& name = f[0];
    const uint64_t address = hex_of(f[1]);
    const uint64_t expected = hex_of(f[2]);
    // Without a fourth field, or with an empty one, all 64 bits are compared.
    const uint64_t mask = f.size() < 4 || f[3].empty() ? ~0ULL : hex_of(f[3]);
    uint64_t offset = address & 0x7FFFFFFF;
    // Addresses above this limit are reached through a page select. For 0x81234560 the select is
    // (address >> 23) & 0xFF = 0x02, and the offset within the page is 0x234560. The select has to
    // be written before the read, in the script too, or the read would hit the page chosen
    // earlier.
    if (address > 0x805FFFFFULL) {
      const uint64_t select = (address >> 23) & 0xFF;
      raw_write("DIRECT", select, core, card, 0x80500030ULL);
      if (script)
        std::fprintf(script, "pci_mmio -f /dev/kxslot%1d -w -b4 -o 0x500030 -l 8 -d 0x%016llx\n", card,
                     static_cast<unsigned long long>(select));
      offset = address & 0x7FFFFF;
    }
    // Bit 31 was masked out of the offset and is put back here, because raw_read uses it to choose
    // between BAR4 and BAR2. The example above is read at 0x80234560.
    raw_read("DIRECT", &actual, core, card, offset | (address & 0x80000000ULL));
    if (script) {
      std::fprintf(script, "echo %s\n", shell_quoted(name).c_str());
      std::fprintf(script, "pci_mmio -f /dev/kxslot%1d -r -b4 -o 0x%08lx -l 8 \n", card,
                   static_cast<unsigned long>(offset));
    }
    // Only differing bits inside the mask count: expected 0x12F0 and actual 0x12F5 match under the
    // mask 0xFFF0.
    if (((expected ^ actual) & mask) != 0) {
      time_stamp(report, stdout);
      // Large enough for the longest name a 500-byte line can hold plus the fixed text. The value
      // printed is the masked one.
      char text[700];
      std::snprintf(text, sizeof text, ": %s(%08lx) %016llx at %s\n", name.c_str(), static_cast<unsigned long>(offset),
                    static_cast<unsigned long long>(actual & mask), "WQ_Para.");
      if (report) std::fputs(text, report);
      std::fputs(text, stdout);
      result = 0;
    }
  }
  if (script) std::fclose(script);
  std::fclose(sig);
  if (report) std::fclose(report);
  std::printf("DRK: final check finished.\n");
  return result;
}

// Without the card layer's access the check reads this object's own windows,
// with the same address rule and the same trace in place of the access.
void Device::raw_write(const char* name, unsigned long long value, int core, int card, unsigned long long address) {
  // An installed hook takes over completely: neither the trace nor the window checks below apply
  // to it.
  if (raw_access.write) return raw_access.write(name, value, core, card, address);
  if (core == -1) {
    std::printf("WQ_debug_QEMU_ON final_check NODE#%02d addr=0x%016llx data=0x%016llx name=%s %s:%s(%d)\n", card, address,
                value, name, "write_svr_FPGA", "imp_api", __LINE__);
    return;
  }
  // Bit 31 picks the window and the low 31 bits are the offset, so 0x80500030 is offset 0x500030
  // in BAR4.
  const unsigned window = (address & 0x80000000ULL) ? devwin::BAR4 : devwin::BAR2;
  const uint64_t offset = address & 0x7FFFFFFF;
  const uint64_t limit = window == devwin::BAR4 ? devwin::BAR4_SIZE : devwin::BAR2_SIZE;
  // The whole 8-byte access must fit, hence offset + 8 against the window size. A bad card or an
  // unmapped window is refused with a message before store() could use it.
  if (card < 0 || card >= devwin::MAX_CARDS || !bar[window][card] || offset + 8 > limit) {
    std::printf("DRK: [Error] register address 0x%08llx of kx%d is outside its window: not accessed\n", address, card);
    return;
  }
  store(window, card, offset, value, 8);
}

// Follows the same order of choices as raw_write. In the trace and in the refused case *value is
// left as the caller passed it; the trace prints all ones as its data.
void Device::raw_read(const char* name, unsigned long long* value, int core, int card, unsigned long long address) {
  if (raw_access.read) return raw_access.read(name, value, core, card, address);
  if (core == -1) {
    std::printf("WQ_debug_QEMU_ON final_check NODE#%02d addr=0x%016llx data=0x%016llx name=%s %s:%s(%d)\n", card, address,
                0xFFFFFFFFFFFFFFFFULL, name, "read_svr_FPGA", "imp_api", __LINE__);
    return;
  }
  const unsigned window = (address & 0x80000000ULL) ? devwin::BAR4 : devwin::BAR2;
  const uint64_t offset = address & 0x7FFFFFFF;
  const uint64_t limit = window == devwin::BAR4 ? devwin::BAR4_SIZE : devwin::BAR2_SIZE;
  if (card < 0 || card >= devwin::MAX_CARDS || !bar[window][card] || offset + 8 > limit) {
    std::printf("DRK: [Error] register address 0x%08llx of kx%d is outside its window: not accessed\n", address, card);
    return;
  }
  *value = load(window, card, offset, 8);
}
