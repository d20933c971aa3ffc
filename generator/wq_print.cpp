// Report lines.
#include "wq_print.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wq_driver.h"

uint32_t printb_dma_SW;
printb_clock_t printb_clock;

namespace {

// Formats like vsprintf.  Report buffers hold 1023 characters; a longer
// text is written whole (the buffer grows; nothing is cut or overrun).
std::string vformat(const char* format, va_list ap) {
  char buf[1024];
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(buf, sizeof(buf), format, ap);
  std::string s;
  if (n < 0) {
    va_end(ap2);
    return s;
  }
  if (static_cast<size_t>(n) < sizeof(buf)) {
    s.assign(buf, static_cast<size_t>(n));
  } else {
    s.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(s.data(), s.size(), format, ap2);
    s.resize(static_cast<size_t>(n));
  }
  va_end(ap2);
  return s;
}

// Upper-case mapping of the "C" locale: only a-z change.
inline char upper_c(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch; }

// The output routine: upper-cases the line and writes it where WQ_mode bit 0
// and the routing word send it.  A line whose stream is not open is dropped.
// The text is converted in blocks and written with one fwrite per block, so a
// long listing costs no per-character stream calls.
void printb_file(const char* line, size_t len) {
  enum { NONE, RUN, DMA, BOTH } dest;
  if ((WQ_mode & 1) == 0) {
    dest = (printb_dma_SW & 0x10) ? NONE : RUN;
  } else {
    switch (printb_dma_SW & 0xF) {
      case 1: dest = DMA; break;
      case 2: dest = BOTH; break;
      default: dest = RUN; break;
    }
  }
  if (dest == NONE) return;
  const void* nul = std::memchr(line, '\0', len);
  if (nul != nullptr) len = static_cast<size_t>(static_cast<const char*>(nul) - line);
  char block[1024];
  for (size_t at = 0; at < len;) {
    const size_t n = len - at < sizeof block ? len - at : sizeof block;
    for (size_t i = 0; i < n; ++i) block[i] = upper_c(line[at + i]);
    if ((dest == DMA || dest == BOTH) && printb_dma_fp != nullptr) std::fwrite(block, 1, n, printb_dma_fp);
    if ((dest == RUN || dest == BOTH) && wq_log_fp != nullptr) std::fwrite(block, 1, n, wq_log_fp);
    at += n;
  }
}
void printb_file(const std::string& line) { printb_file(line.data(), line.size()); }

std::string time_stamp() {
  time_t now = printb_clock ? printb_clock() : std::time(nullptr);
  struct tm lt;
  localtime_r(&now, &lt);
  char stamp[20];
  const char* fmt = std::getenv("WQ_DISP_TIME") ? "%Y%m%d_%H%M%S" : "%H:%M";
  size_t n = std::strftime(stamp, sizeof(stamp), fmt, &lt);
  return std::string(stamp, n);
}

}  // namespace

int printb(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = vformat(format, ap);
  va_end(ap);
  printb_file(time_stamp() + " " + text);
  return 0;
}

int lprintb(const char* format, ...) {
  va_list ap, ap2;
  va_start(ap, format);
  // A line handed over whole ("%s\n", the listings' form) needs no formatting.
  if (format[0] == '%' && format[1] == 's' && format[2] == '\n' && format[3] == '\0') {
    const char* text = va_arg(ap, const char*);
    va_end(ap);
    if (text == nullptr) text = "(null)";
    printb_file(text, std::strlen(text));
    printb_file("\n", 1);
    return 0;
  }
  // Lines of up to 1023 characters need no allocation.
  char buf[1024];
  va_copy(ap2, ap);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n >= 0 && static_cast<size_t>(n) < sizeof buf) {
    printb_file(buf, static_cast<size_t>(n));
  } else if (n >= 0) {
    std::string text = vformat(format, ap2);
    printb_file(text);
  }
  va_end(ap2);
  return 0;
}
