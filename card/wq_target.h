// The card layer's register map, windows, register and card-memory access,
// start-up switches and BAR address map.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/mman.h>

#include "kx_window.h"

class Node;
class Device;

// ---- register map ----------------------------------------------------------
// Register address: bit 31 selects the BAR3 window, bits 30-0 are the offset.
// A name no row matches gives SVR_NONE (after the "DPI: [Error]" line), which
// lies in no window, so no access can mistake it for core 0's USRCC.
constexpr uint32_t SVR_NONE = 0xFFFFFFFFu;
constexpr uint32_t SVR_BAR3 = 0x80000000u;
uint32_t get_svr_base_addr(const char* name, int core);

// ---- windows and register access -------------------------------------------
extern void* gMM_bar01[8];
extern void* gMM_bar2[8];
extern void* gMM_bar3[8];
extern int sync_flg[8];  // last window kind: 0 none, 1 memory, 2 registers
extern int sync_b01[8];  // the memory window has been used
extern unsigned long long ByteCounter;
// The name "DIRECT" the card layer's own raw-address accesses pass.
extern const char SVR_DIRECT[];

// The card layer's lock: recursive, and taken again at almost no cost by
// the thread that holds it, so the per-word accesses inside a transfer that
// holds it pay nothing for it.  There is one, so the depth is per thread.
class CardMutex {
 public:
  void lock() {
    if (depth_ == 0) mutex_.lock();
    ++depth_;
  }
  bool try_lock() {
    if (depth_ == 0 && !mutex_.try_lock()) return false;
    ++depth_;
    return true;
  }
  void unlock() {
    if (--depth_ == 0) mutex_.unlock();
  }
  // Whether the calling thread holds it: then taking it again changes nothing.
  static bool held() { return depth_ > 0; }

 private:
  std::mutex mutex_;
  static inline thread_local int depth_ = 0;  // holds of this thread
};

// Every window access of the card layer holds this lock, the sweeper's too.
inline CardMutex& wq_card_mutex() {
  static CardMutex m;  // constant-initialised: no guard on the per-word path
  return m;
}

// A register transfer: the card layer's lock, and inside it a register run
// of the window bus (KxWindowBus::register_run_begin), so a lock the run
// keeps between words is only ever taken under the card layer's lock.
class CardRegisterRun {
 public:
  CardRegisterRun() : lock_(wq_card_mutex()) {}

 private:
  std::lock_guard<CardMutex> lock_;
  KxwRegisterRun run_;
};

int preset_bars(Node* node);
int unmap_bars(Node* node);
// The whole access, out of line: names, the trace mode, window switches,
// refusals and their lines.
void write_svr_FPGA_other(const char* name, unsigned long long value, int core, int card, unsigned long long addr);
void read_svr_FPGA_other(const char* name, unsigned long long* out, int core, int card, unsigned long long addr);

// The window and offset of a raw-address access that needs nothing but the
// access itself: "DIRECT", a core, a card whose last access was a register
// access, a mapped window holding the aligned word.  The caller holds the lock.
inline bool svr_direct_place(const char* name, int core, int card, unsigned long long addr, void*& base,
                             uint64_t& offset) {
  if (name != SVR_DIRECT || core == -1 || static_cast<unsigned>(card) >= 8 || sync_flg[card] != 2) return false;
  const uint32_t address = static_cast<uint32_t>(addr);
  const bool bar3 = address & SVR_BAR3;
  base = bar3 ? gMM_bar3[card] : gMM_bar2[card];
  offset = address & 0x7FFFFFFFu;
  const uint64_t size = bar3 ? kxwin::BAR3_SIZE : kxwin::BAR2_SIZE;
  return base != nullptr && base != MAP_FAILED && offset + 8 <= size && (offset & 7) == 0;
}

// 64-bit register access by name or raw address.  Every word of a transfer
// comes through here, so its case is in line: the transfer holds the card
// layer's lock already, and taking it again is left out.  Any other access
// takes the lock out of line.
inline void write_svr_FPGA(const char* name, unsigned long long value, int core, int card, unsigned long long addr) {
  void* base;
  uint64_t offset;
  if (CardMutex::held() && svr_direct_place(name, core, card, addr, base, offset)) [[likely]] {
    kxw_store_register(base, offset, value);
    ByteCounter += 8;
    return;
  }
  write_svr_FPGA_other(name, value, core, card, addr);
}

inline void read_svr_FPGA(const char* name, unsigned long long* out, int core, int card, unsigned long long addr) {
  void* base;
  uint64_t offset;
  if (out != nullptr && CardMutex::held() && svr_direct_place(name, core, card, addr, base, offset)) [[likely]] {
    *out = kxw_load_register(base, offset);
    ByteCounter += 8;
    return;
  }
  read_svr_FPGA_other(name, out, core, card, addr);
}
void FPGA_start_CORE(unsigned long long value, int core, int card);
void writeSVR_CORE(const char* name, unsigned long long value, int core, int card, Node* ctl, int force);
void writeSVR_DMU(const char* name, unsigned long long value, int core, int card, Node* ctl);
void writeSVR_NODE(const char* name, unsigned long long value, int card, Node* ctl);
void readSVR_CORE(const char* name, unsigned long long* out, int core, int card, Node* ctl);
void readSVR_DMU(const char* name, unsigned long long* out, int core, int card, Node* ctl);
void readSVR_NODE(const char* name, unsigned long long* out, int card, Node* ctl);
void readSVR_DGU(const char* name, unsigned long long* out, int core, int card, Node* ctl);
void sync_BAR01toBAR2(int card);
void sync_BAR2toBAR01(int card);
int check_initialized(Node* node);
void fpga_dump(const char* file, int core, int card);
void fpga_dump_sub(std::FILE* f, const char* name, int core, int card);
void kxmem_write1B_tmp(unsigned long long addr, unsigned long long data, int card);
void kxmem_read1B_tmp(unsigned long long addr, unsigned long long* out, int card);
void kxmem_read8B_tmp(unsigned long long addr, unsigned long long* out, int card);

// ---- card memory through the PCIATB window ---------------------------------
extern int WQ_debug_setpci_ON;
void set_pciatb(unsigned long long addr, int card, unsigned int mode);
// The page the memory window shows now (set_pciatb's memory); under wq_card_mutex.
namespace wq_pciatb {
extern unsigned long long previous;
extern int previous_node;

// The PCIATB page size of mode (0: 2 MiB, else 64 MiB) and the page of addr (low 48 bits).
[[gnu::always_inline]] inline unsigned long long page_bytes(unsigned int mode) {
  return mode == 0 ? 0x200000ULL : 0x4000000ULL;
}
[[gnu::always_inline]] inline unsigned long long page_base(unsigned long long addr, unsigned int mode) {
  return addr & 0xFFFFFFFFFFFFULL & ~(page_bytes(mode) - 1);
}

// Whether the window of card shows the PCIATB page of addr.
[[gnu::always_inline]] inline bool page_current(unsigned long long addr, int card, unsigned int mode) {
  return page_base(addr, mode) == previous && card == previous_node;
}

// Whether an 8-byte access to addr (low 48 bits) on card by a holder of
// wq_card_mutex needs nothing but the window word and the counts: the card
// is in memory mode, the window shows addr's page, the window is mapped and
// no debug repetition is due. Every word of a transfer after its first.
[[gnu::always_inline]] inline bool window_word_ready(unsigned long long addr, int card, unsigned int mode) {
  if (!CardMutex::held() || static_cast<unsigned>(card) > 7 || sync_flg[card] != 1 || WQ_debug_setpci_ON) return false;
  const void* window = gMM_bar01[card];
  return page_current(addr, card, mode) && window != nullptr && window != MAP_FAILED;
}

// The counts of `words` words moved through the memory window of card.
[[gnu::always_inline]] inline void count_window_words(int card, uint64_t words) {
  ByteCounter += 8 * words;
  sync_flg[card] = 1;
  sync_b01[card] = 1;
}

// The words from addr (aligned) to the end of its PCIATB page, at most `words`.
[[gnu::always_inline]] inline uint64_t page_words(unsigned long long addr, unsigned int mode, uint64_t words) {
  const unsigned long long page = page_bytes(mode);
  return std::min<uint64_t>(words, (page - (addr & (page - 1))) / 8);
}
}  // namespace wq_pciatb

// Every step of the 8-byte card-memory accesses, taking the card layer's lock.
void fpga_mem_write8B_steps(unsigned long long addr, unsigned long long value, int card, unsigned int mode);
void fpga_mem_read8B_steps(unsigned long long addr, unsigned long long* out, int card, unsigned int mode);
// Inline: once the window is set only the store or load and the counts
// remain (the unaligned test-area read-back calls the load per word).
[[gnu::always_inline]] inline void fpga_mem_write8B(unsigned long long addr, unsigned long long value, int card,
                                                    unsigned int mode) {
  if (!wq_pciatb::window_word_ready(addr & 0xFFFFFFFFFFFFULL, card, mode))
    return fpga_mem_write8B_steps(addr, value, card, mode);
  kxw_store64(gMM_bar01[card], addr & 0x7FFFFFF & ~7ULL, value);
  wq_pciatb::count_window_words(card, 1);
}
[[gnu::always_inline]] inline void fpga_mem_read8B(unsigned long long addr, unsigned long long* out, int card,
                                                   unsigned int mode) {
  if (!wq_pciatb::window_word_ready(addr, card, mode)) return fpga_mem_read8B_steps(addr, out, card, mode);
  *out = kxw_load64(gMM_bar01[card], addr & 0x7FFFFFF & ~7ULL);
  wq_pciatb::count_window_words(card, 1);
}
// What `words` fpga_mem_write8B calls make for the aligned words from addr
// on, their values the little-endian words at bytes: a window page's words
// after its first go to the bus together, in address order. Under the card
// layer's lock.
inline void fpga_mem_write8B_run(unsigned long long addr, const uint8_t* bytes, uint64_t words, int card,
                                 unsigned int mode) {
  while (words > 0) {
    const unsigned long long a = addr & 0xFFFFFFFFFFFFULL;
    uint64_t k = 1;
    if (wq_pciatb::window_word_ready(a, card, mode)) {
      k = wq_pciatb::page_words(a, mode, words);
      kxw_store64_run(gMM_bar01[card], addr & 0x7FFFFFF, bytes, k);
      wq_pciatb::count_window_words(card, k);
    } else {
      uint64_t v;
      std::memcpy(&v, bytes, 8);
      fpga_mem_write8B_steps(addr, v, card, mode);
    }
    addr += 8 * k;
    bytes += 8 * k;
    words -= k;
  }
}
// The same for fpga_mem_read8B, the words into out.
inline void fpga_mem_read8B_run(unsigned long long addr, uint8_t* out, uint64_t words, int card, unsigned int mode) {
  while (words > 0) {
    uint64_t k = 1;
    if (wq_pciatb::window_word_ready(addr, card, mode)) {
      k = wq_pciatb::page_words(addr, mode, words);
      kxw_load64_run(gMM_bar01[card], addr & 0x7FFFFFF, out, k);
      wq_pciatb::count_window_words(card, k);
    } else {
      unsigned long long v = 0;
      fpga_mem_read8B_steps(addr, &v, card, mode);
      std::memcpy(out, &v, 8);
    }
    addr += 8 * k;
    out += 8 * k;
    words -= k;
  }
}
void fpga_mem_write1B(unsigned long long addr, unsigned long long value, int card, unsigned int mode);
void fpga_mem_read1B(unsigned long long addr, unsigned long long* out, int card, unsigned int mode);

// ---- start-up switches -----------------------------------------------------
extern uint64_t WQ_clear_DUT;
extern uint64_t WQ_debug_setpci_R;
extern uint64_t WQ_debug_setpci_W;
extern bool WQ_debug_setpci_SYNC;
extern std::string WQ_debug_setpci_SYNC_value;
extern bool WQ_debug_setpci_dmyA;
extern bool WQ_debug_setpci_dmyB;
extern bool WQ_output_LAP_fpga_do_sim_ON;
extern bool WQ_force_kxr_vpp_mask;
extern bool WQ_force_vh_map_4KB_ON;
extern bool WQ_check_initialized_ON;
extern bool WQ_cache_test;
extern bool card_xdmg_not_compare;  // the card layer's reading of WQ_xdmg_not_compare
// Reads them (done once before main; tests call it again after changing the environment).
void wq_card_switches_read();
// Switches the card run and its stop check read on their first call and keep.
struct CardRunSwitches {
  uint64_t pause_case;  // WQ_debug_zRci_pause_ON: case at which the run pauses; 0 never
  uint64_t final_check; // WQ_final_check: every N-th case the signature check; 0 never
  uint64_t usleep_mode; // WQ_usleep_mode: low 32 bits poll sleep (us), bit 32 calibrate
  uint64_t fpga_wait;   // WQ_force_FPGA_wait: polls before the time-out
  uint64_t polling_us;  // WQ_polling_us: sleep around each register read of the stop check
};
const CardRunSwitches& wq_card_run_switches();
// The next call reads them again (tests).
void wq_card_run_switches_forget();
// The plain Device of the end-of-run signature check.
extern Device* dev;

// ---- BAR address map -------------------------------------------------------
extern uint64_t gBarAddress[8][6];
int read_bar_map_file(const char* path);
