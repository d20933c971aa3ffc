// Test support: simulated cards opened through the driver-library stand-in,
// their raw windows, and a short program run on one of their cores.
#pragma once

#include <chrono>
#include <cstdint>
#include <sys/mman.h>
#include <thread>
#include <vector>

#include "kx_simcard.h"
#include "kx_window.h"
#include "kxdl.h"
#include "zr_program.h"

namespace kxtest {

inline uint64_t lea(uint32_t x, uint32_t d) { return zrtest::inst_word(0x06, x, 0, 0, d); }
inline uint64_t monc() { return zrtest::inst_word(0x3F, 0, 0, 0); }

constexpr uint64_t K(int core) { return static_cast<uint64_t>(core) * 0x100000; }  // core area, space 2
constexpr uint64_t C(int core) { return static_cast<uint64_t>(core) * 0x10000; }   // core area, space 4

struct Windows {
  kxdl_handle_struct* handle = nullptr;
  void* bar01 = nullptr;
  void* bar2 = nullptr;
  void* bar3 = nullptr;
};

inline Windows open_card(int card) {
  Windows w;
  char path[32];
  std::snprintf(path, sizeof path, "/dev/kxslot%d", card);
  w.handle = kxdl_open_kx(path, -1);
  if (!w.handle) return w;
  w.bar01 = kxw_map(w.handle->fd, kxwin::BAR01_SIZE, kxwin::BAR01_OFFSET);
  w.bar2 = kxw_map(w.handle->fd, kxwin::BAR2_SIZE, kxwin::BAR2_OFFSET);
  w.bar3 = kxw_map(w.handle->fd, kxwin::BAR3_SIZE, kxwin::BAR3_OFFSET);
  return w;
}

inline void close_card(Windows& w) {
  if (!w.handle) return;
  kxw_unmap(w.bar01, kxwin::BAR01_SIZE);
  kxw_unmap(w.bar2, kxwin::BAR2_SIZE);
  kxw_unmap(w.bar3, kxwin::BAR3_SIZE);
  kxdl_close_kx(w.handle);
  w = {};
}

// Identity translation of the first 16 GiB (64 MiB pages, directory 0), IC at
// the program base, the words in card memory there (PCIATB entry 0 shows the
// first 2 MiB of card memory).
inline void load_program(Windows& w, int core, const std::vector<uint64_t>& words) {
  kxw_store64(w.bar2, 0x2000000, 0x10);  // PCIATB0000: card page 0, valid
  for (uint64_t i = 0; i < 256; ++i) kxw_store64(w.bar2, K(core) + 0x80000 + i * 8, i << 26);
  kxw_store64(w.bar2, K(core) + 0x90000, (2 << 1) | 1);
  kxw_store64(w.bar2, K(core) + 0x1010, zrtest::PROGRAM_BASE);
  for (size_t i = 0; i < words.size(); ++i) kxw_store64(w.bar01, zrtest::PROGRAM_BASE + i * 8, words[i]);
}

// Polls the core's EXS through the window until it reads stopped.
inline bool wait_stopped(void* bar3, int core, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if ((kxw_load64(bar3, C(core)) & 3) == 1) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return false;
}

}  // namespace kxtest
