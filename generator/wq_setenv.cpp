// Numeric environment switches, the DMA log writer and the fatal end of the
// case-layout makers.
#include "wq_setenv.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "layout_fatal.h"
#include "wq_driver.h"

namespace {

// -1 not looked up yet, 0 absent, 1 present.
std::atomic<int> dump_flag{-1};
std::mutex dump_lookup;

// The first load takes no lock once the flag is known; its acquire pairs with the release store
// below. The second load, made under the mutex, keeps threads that waited from repeating the
// getenv, and can be relaxed because the lock already orders it.
bool dump_on() {
  int f = dump_flag.load(std::memory_order_acquire);
  if (f < 0) {
    std::lock_guard<std::mutex> lock(dump_lookup);
    f = dump_flag.load(std::memory_order_relaxed);
    if (f < 0) {
      f = std::getenv("WQ_force_dma_wq_dump_ON") != nullptr ? 1 : 0;
      dump_flag.store(f, std::memory_order_release);
    }
  }
  return f == 1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Text beyond 1023 characters is cut. The flush pushes the message out before layout_fatal goes on
// to exit_PVQ and wq_exit.
void vline(FILE* f, const char* format, va_list ap) {
  char buf[1024];
  std::vsnprintf(buf, sizeof(buf), format, ap);
  std::fputs(buf, f);
  std::fflush(f);
}

}  // namespace

void logdma_forget_dump_flag() { dump_flag.store(-1, std::memory_order_release); }

void logdma(const char* format, ...) {
  if (!dump_on()) return;
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof(buf), format, ap);
  va_end(ap);
  if (printb_dma_fp != nullptr) std::fputs(buf, printb_dma_fp);
}

uint64_t dma_wq_setenv(const char* name, uint64_t def) {
  const char* env = std::getenv(name);
  if (env == nullptr) return def;
  std::string text(env);

  enum { WORD, HEX, DEC } kind = WORD;
  size_t from = 0;
  if (!text.empty() && is_digit(text[0])) {
    // A bare "0x" stays WORD and so yields 1. An upper-case "0X10" goes to DEC, where the digits
    // stop at X and the unknown suffix also yields 1.
    if (text.compare(0, 2, "0x") == 0) {
      if (text.size() > 2) {
        kind = HEX;
        from = 2;
      }
    } else {
      kind = DEC;
    }
  }
  // Upper-case the stored text itself, so later lookups see it (the 0x of a
  // hexadecimal value stays lower-case and keeps it hexadecimal).
  for (size_t i = from; i < text.size(); ++i) text[i] = upper(text[i]);
  // Only a changed text is written back: "64kb" is stored as "64KB", "64KB" is left alone. env
  // must not be read after this, since setenv may replace the storage it points to.
  if (text != env) setenv(name, text.c_str(), 1);

  uint64_t val = 1;
  if (kind == WORD) {
    val = (text == "OFF" || text == "FALSE" || text == "NO" || text == "NONE" || text == "NULL") ? 0 : 1;
  } else if (kind == HEX) {
    uint64_t x = 0;
    bool ok = true;
    // "0x1_0" gives 16. One bad character discards the digits read so far and yields 1; beyond 64
    // bits the high digits are lost.
    for (size_t i = from; i < text.size() && ok; ++i) {
      const char c = text[i];
      if (c == '_') continue;
      if (is_digit(c))
        x = x * 16 + static_cast<uint64_t>(c - '0');
      else if (c >= 'A' && c <= 'F')
        x = x * 16 + static_cast<uint64_t>(c - 'A' + 10);
      else
        ok = false;
    }
    val = ok ? x : 1;
  } else {
    uint64_t x = 0;
    size_t i = 0;
    while (i < text.size() && is_digit(text[i])) x = x * 10 + static_cast<uint64_t>(text[i++] - '0');
    // "2MB" leaves the suffix "MB" and gives 2 << 20 = 2097152. The suffix must match whole, so
    // "2M" yields 1.
    const std::string rest = text.substr(i);
    if (rest.empty() || rest == "B")
      val = x;
    else if (rest == "KB")
      val = x << 10;
    else if (rest == "MB")
      val = x << 20;
    else if (rest == "GB")
      val = x << 30;
    else
      val = 1;
  }
  logdma("_force_ %s=%s 0x%016llx(%llu) %s:%s(%d)\n", name, text.c_str(), static_cast<unsigned long long>(val),
         static_cast<unsigned long long>(val), "dma_wq_setenv", "dma_descriptor", __LINE__);
  return val;
}

// Runs before main. The logdma call inside can use dump_flag and dump_lookup by then because both
// have constant initialization.
uint64_t WQ_dma_core_des = dma_wq_setenv("WQ_dma_core_des", 0);

void layout_fatal(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vline(wq_log_fp != nullptr ? wq_log_fp : stderr, format, ap);
  va_end(ap);
  exit_PVQ();
  wq_exit(1);
}

void layout_fatal_dma(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char buf[1024];
  std::vsnprintf(buf, sizeof(buf), format, ap);
  va_end(ap);
  // Passed through "%s" so that a percent sign in the finished text is not taken as a conversion.
  // This copy depends on the dump flag; the one to the run log or stderr below does not.
  logdma("%s", buf);
  FILE* f = wq_log_fp != nullptr ? wq_log_fp : stderr;
  std::fputs(buf, f);
  std::fflush(f);
  exit_PVQ();
  wq_exit(1);
}
