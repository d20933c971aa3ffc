/*
 * Prints formatted text and converts between text and 64-bit values, keeping no state between
 * calls. str2data sends its input through split, drops the padding characters and folds the digits
 * in with hex_digit; the other helpers stand alone. Only strReplace edits the caller's string, the
 * rest work on copies.
 */
#include "zr_util.h"

#include <cstdarg>
#include <cstdlib>

void output_log(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stdout, format, ap);
  va_end(ap);
}

void output_res(std::FILE* file, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vfprintf(file, format, ap);
  va_end(ap);
}

// The lowest byte ends up highest: 0x11223344 with n = 4 gives 0x44332211, and n of 0 or less
// gives 0.
uint64_t reverse_endian(uint64_t value, int n) {
  // After 16 steps every byte of value has been shifted out again.
  if (n > 16) return 0;
  uint64_t result = 0;
  for (int i = 0; i < n; ++i) {
    result = (result << 8) | (value & 0xFF);
    value >>= 8;
  }
  return result;
}

std::vector<std::string> split(std::string text, std::string delimiters) {
  std::vector<std::string> pieces;
  std::string::size_type pos;
  while ((pos = text.find_first_of(delimiters)) != std::string::npos) {
    if (pos != 0) pieces.push_back(text.substr(0, pos));
    text.erase(0, pos + 1);
  }
  if (!text.empty()) pieces.push_back(text);
  return pieces;
}

void strReplace(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;  // nothing to look for
  std::string::size_type pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Stepping past the inserted text lets a replacement of "a" by "aa" end instead of finding its
    // own output for ever.
    pos += to.size();
  }
}

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

uint64_t str2data(const std::string& text) {
  std::vector<std::string> pieces = split(text, ";");
  if (pieces.empty()) return 0;
  std::string literal;
  for (char c : pieces.front())
    if (c != '_' && c != ' ') literal.push_back(c);
  std::string::size_type i = literal.compare(0, 2, "0x") == 0 ? 2 : 0;
  uint64_t value = 0;
  for (; i < literal.size(); ++i) {
    int d = hex_digit(literal[i]);
    if (d < 0) break;
    // Tested before the shift, while the top four bits still show whether it would lose any:
    // sixteen f digits pass, a seventeenth saturates.
    if (value > (UINT64_MAX >> 4)) return UINT64_MAX;  // saturate like strtoull
    value = (value << 4) | static_cast<uint64_t>(d);
  }
  return value;
}

std::string show_add_space(uint32_t code) {
  switch (code) {
    case 0: return "KX_REGISTER_ADDRESS_SPACE[2]";
    case 2: return "VH_SYSTEM_ADDRESS_SPACE";
    case 4: return "KX_REGISTER_ADDRESS_SPACE[4]";
    case 5: return "KX_CR_ADDRESS_SPACE";
    case 6: return "KX_MEMORY_ADDRESS_SPACE";
    // Codes without a name, such as 1 and 3, give an empty string.
    default: return "";
  }
}

void zr_check_failed(const char* check, const char* file, int line) {
  std::fprintf(stderr, "zrsim: check \"%s\" failed at %s:%d\n", check, file, line);
  std::abort();
}
