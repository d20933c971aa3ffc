// Small text and value helpers shared by the simulator and the rest of the system.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// printf-style text to standard output: no prefix, no newline added, no flush.
void output_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same into a stream the caller opened.
void output_res(std::FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The low n bytes of value in reverse byte order.
uint64_t reverse_endian(uint64_t value, int n);

// The pieces of text between any of the delimiter characters; empty pieces dropped.
std::vector<std::string> split(std::string text, std::string delimiters);

// Replaces every occurrence of from by to, in place; inserted text is not searched again.
void strReplace(std::string& text, const std::string& from, const std::string& to);

// Value of a hexadecimal data literal such as "0000_00ff" or "0x12;comment".
uint64_t str2data(const std::string& text);

// Name of the 3-bit address-space code of a DMA descriptor or DMAATB entry.
std::string show_add_space(uint32_t code);

// Stops the program on a broken internal precondition (kept in release builds).
[[noreturn]] void zr_check_failed(const char* check, const char* file, int line);
#define ZR_CHECK(cond) ((cond) ? (void)0 : zr_check_failed(#cond, __FILE__, __LINE__))

// The low n bits of value sign-extended to 64 bits; n is 1 to 64.
[[gnu::always_inline]] inline uint64_t sign_ext(uint64_t value, int n) {
  ZR_CHECK(n > 0);
  ZR_CHECK(n < 65);
  if (n == 64) return value;
  const uint64_t sign = 1ULL << (n - 1);
  return ((value & ((sign << 1) - 1)) ^ sign) - sign;
}
