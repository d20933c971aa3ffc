// Runs hexadecimal instruction words on core 0 of a simulated card and prints
// the exception word and the registers:
//
//   zr_run_words [-n LIMIT] WORD...
//   zr_run_words 4800000000000000 3f00000000000000
//
// Each WORD is 1 to 16 hexadecimal digits, nothing else (no sign, no prefix).
// The run stops after LIMIT instructions (default 1000000, PMC00 counting from
// 0), so a program that loops ends too; the line "instruction limit N reached"
// says so. Output: "exception WORD TEXT", then IC, PSW, EXS, ICE, PMC00 and
// every non-zero scalar register, one per line. Bad arguments: the usage line
// on standard error and status 2.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zr_program.h"

namespace {

constexpr uint64_t DEFAULT_LIMIT = 1000000;

int usage(const char* prog, const char* why, const char* arg) {
  if (why) std::fprintf(stderr, "%s%s%s\n", why, arg ? ": " : "", arg ? arg : "");
  std::fprintf(stderr, "usage: %s [-n LIMIT] WORD...  (WORD: 1-16 hexadecimal digits, LIMIT: 1-%" PRIu64 ")\n",
               prog, UINT64_MAX);
  return 2;
}

// 1-16 hexadecimal digits and nothing else.
bool parse_word(const char* s, uint64_t* out) {
  const size_t n = std::strlen(s);
  if (n == 0 || n > 16) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  *out = v;
  return true;
}

// A decimal number 1 to 2^64 - 1, digits only.
bool parse_limit(const char* s, uint64_t* out) {
  const size_t n = std::strlen(s);
  if (n == 0 || n > 20) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    const uint64_t d = static_cast<uint64_t>(s[i] - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  if (v == 0) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t limit = DEFAULT_LIMIT;
  std::vector<uint64_t> words;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-n") == 0) {
      if (i + 1 >= argc) return usage(argv[0], "-n needs a number", nullptr);
      if (!parse_limit(argv[++i], &limit)) return usage(argv[0], "not an instruction limit", argv[i]);
      continue;
    }
    uint64_t w = 0;
    if (!parse_word(argv[i], &w)) return usage(argv[0], "not a hexadecimal instruction word", argv[i]);
    words.push_back(w);
  }
  if (words.empty()) return usage(argv[0], nullptr, nullptr);

  auto node = zrtest::make_node(1);
  Core& core = *node->cores[0];
  core.user_area->PMC[0] = 0;
  core.inst_limit = limit;
  const exe_except_t e = zrtest::run_program(*node, 0, words);
  std::string text;
  Core::show_exception(e, text);
  std::printf("exception %016" PRIx64 " %s\n", e, text.c_str());
  if (e & zrexc::INST_LIMIT) std::printf("instruction limit %" PRIu64 " reached\n", limit);
  std::printf("%s", zrtest::dump_registers(core).c_str());
  return 0;
}
