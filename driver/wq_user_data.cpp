// The text format of user data files: hexadecimal digits into bytes, every
// 32-bit word reversed.
#include <string>
#include <utility>

#include "wq_drv2.h"

namespace {

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;  // anything else counts as the digit 0
}

}  // namespace

WqDataResult wq_user_data_decode(std::string_view file, unsigned char* out, size_t* size) {
  *size = 0;
  // Pass 1: comments, line ends and blanks out; a letter G-Z refuses the file.
  std::string text(file);
  bool comment = false;
  for (char& ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (comment || c == '#') {
      comment = c != '\n';
      ch = '\0';
      continue;
    }
    if (c == '\r' || c == '\n') {
      ch = '\0';
      continue;
    }
    if (c >= 'A' && c <= 'F') ch = static_cast<char>(c - 'A' + 'a');
    const unsigned char folded = c & 0xDF;
    if (folded >= 'G' && folded <= 'Z') return WqDataResult::illegal_character;
  }
  // Pass 2: the digits, one per byte. A file of more digits than the buffer
  // holds is refused, never copied past it.
  size_t digits = 0;
  for (const char ch : text) {
    if (ch == '\0' || ch == ' ') continue;
    if (digits == WQ_USER_DATA_BYTES) return WqDataResult::too_large;
    out[digits++] = static_cast<unsigned char>(hex_digit(static_cast<unsigned char>(ch)));
  }
  for (size_t i = 0; i + 1 < digits; i += 2) out[i / 2] = static_cast<unsigned char>(out[i] << 4 | out[i + 1]);
  for (size_t w = 0; w < digits / 8; ++w) {
    unsigned char* p = out + 4 * w;
    std::swap(p[0], p[3]);
    std::swap(p[1], p[2]);
  }
  if (digits % 8 != 0) return WqDataResult::bad_size;
  *size = digits / 2;
  return WqDataResult::ok;
}
