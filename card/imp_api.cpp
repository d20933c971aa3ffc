// The card windows and the register and card-memory primitives of the card
// layer.  Every access goes through the window bus (kx_window.h), under the
// card layer's lock, so the sweeper thread's accesses never interleave with
// the main thread's.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "ies_api.h"
#include "kx_window.h"
#include "kxdl.h"
#include "wq_driver.h"
#include "wq_target.h"
#include "zr_node.h"
#include "zr_util.h"

// Source position of the trace lines: function, file, line.
#define WQ_AT __func__, "imp_api", __LINE__

// Maps three PCI windows per card and reaches registers through BAR2 or BAR3 and card memory
// through BAR01. preset_bars must have mapped a card's windows before an access can reach it, and
// unmap_bars clears them again. register_access does the register side, while memory calls first
// pass memory_prepare, which points a PCIATB entry at the wanted page by a register write.
// sync_flg holds the side a card used last, 2 for registers and 1 for memory, and a change of side
// runs a switch function. These nested calls take wq_card_mutex again, so it must be recursive.
void* gMM_bar01[8];
void* gMM_bar2[8];
void* gMM_bar3[8];
int sync_flg[8];
// Set by the byte accesses to card memory; here it only selects a trace line in sync_BAR01toBAR2.
int sync_b01[8];
unsigned long long ByteCounter;
// Its address matters as well as its text: is_direct recognises this very array by pointer before
// it compares characters.
const char SVR_DIRECT[] = "DIRECT";
// Raised when set_pciatb_held programs a 64 MiB page and consumed by the next 8-byte access, which
// then runs the debug repetitions.
int WQ_debug_setpci_ON;

namespace {

constexpr uint64_t DMY_OFFSET = 0x120000;
constexpr uint64_t INIT_WORD = 0x14A0000;

[[gnu::cold, gnu::noinline]] void card_refused(int card, const char* what) {
  std::printf("WQ: [Error] card %d is not 0-7: %s not accessed\n", card, what ? what : "(null)");
}

// The per-card tables have eight entries, so a card number must pass here before it is used as an
// index.
bool card_ok(int card, const char* what) {
  if (card >= 0 && card < 8) return true;
  card_refused(card, what);
  return false;
}

// A window counts as absent both when its base is null, as before mapping or after unmap_bars, and
// when preset_bars stored MAP_FAILED for it.
bool mapped(const void* base) { return base != nullptr && base != MAP_FAILED; }

// The window and offset of a register address, or false (with a line) when
// the card's window is not mapped or the register lies outside it.
[[gnu::cold, gnu::noinline]] bool place_refused(int card, uint32_t address, const char* name, bool unmapped) {
  if (unmapped)
    std::printf("WQ: [Error] register window of card %d is not mapped: %s not accessed\n", card, name);
  else
    std::printf("WQ: [Error] register address 0x%08x lies outside the window: %s not accessed\n", address, name);
  return false;
}

// The SVR_BAR3 bit of the address picks the window and the low 31 bits are the offset in it. The
// card number must already be checked.
bool register_place(int card, uint32_t address, const char* name, void*& base, uint64_t& offset) {
  const bool bar3 = address & SVR_BAR3;
  base = bar3 ? gMM_bar3[card] : gMM_bar2[card];
  offset = address & 0x7FFFFFFFu;
  const uint64_t size = bar3 ? kxwin::BAR3_SIZE : kxwin::BAR2_SIZE;
  if (!mapped(base)) return place_refused(card, address, name, true);
  // The whole 8-byte word must fit, so size - 8 is the last offset accepted, and it must be
  // aligned: 0x120000 passes the alignment test, 0x120004 does not.
  if (offset + 8 > size || (offset & 7) != 0) return place_refused(card, address, name, false);
  return true;
}

// Every word of a transfer asks: the card layer's own "DIRECT" by its
// address, any other text compared in line, not by a library call.
bool is_direct(const char* name) {
  if (name == SVR_DIRECT) return true;
  return name && name[0] == 'D' && name[1] == 'I' && name[2] == 'R' && name[3] == 'E' && name[4] == 'C' &&
         name[5] == 'T' && name[6] == '\0';
}

[[gnu::cold, gnu::noinline]] void trace_access(const char* name, unsigned long long value, int card,
                                               unsigned long long addr, const char* function, int line) {
  std::printf("WQ_debug_QEMU_ON final_check NODE#%02d addr=0x%016llx data=0x%016llx name=%s %s:%s(%d)\n", card,
              addr, value, name, function, "imp_api", line);
}

// One 64-bit register access by name or raw address; the caller holds the lock.
void register_access(const char* name, unsigned long long* value, bool write, int core, int card,
                     unsigned long long addr, const char* function, int line) {
  if (!card_ok(card, name)) return;
  // The switch comes before the address is resolved. If the access is then refused, sync_flg stays
  // as it was and the next register access switches again.
  if (sync_flg[card] != 2) sync_BAR01toBAR2(card);
  const bool direct = is_direct(name);
  // A raw address is cut to 32 bits. One that happens to equal SVR_NONE is still passed on, and
  // register_place decides whether it can be reached.
  const uint32_t address = direct ? static_cast<uint32_t>(addr) : get_svr_base_addr(name, core);
  if (address == SVR_NONE && !direct) return;  // no such register: nothing to access
  // Core -1 prints the access instead of doing it. A read then shows all ones as data and leaves
  // the value untouched, but the side and the byte count advance as for a real access.
  if (core == -1) [[unlikely]] {
    trace_access(name, write ? *value : 0xFFFFFFFFFFFFFFFFULL, card, addr, function, line);
  } else {
    void* base;
    uint64_t offset;
    if (!register_place(card, address, name, base, offset)) return;
    if (write)
      kxw_store_register(base, offset, *value);
    else
      *value = kxw_load_register(base, offset);
  }
  sync_flg[card] = 2;
  ByteCounter += 8;
}

// The control word of a register in a control node: bit 1 marks it for transfer.
bool marked(Node* ctl, uint32_t address) {
  // The control word is stored byte-reversed, so it is turned round before bit 1 is tested: 0x2
  // after the reversal is marked, 0x1 is not.
  uint64_t word = 0;
  ctl->read_gs_data(address, &word, 8, 0, 2);
  return (reverse_endian(word, 8) >> 1) & 1;
}

void mem_dummy_write(int card) {
  if (mapped(gMM_bar2[card])) kxw_store64(gMM_bar2[card], DMY_OFFSET, 0);
}

}  // namespace

// ---- windows ---------------------------------------------------------------

int preset_bars(Node* node) {
  // Mapping needs only the open card descriptors, so a failure to read the address file does not
  // stop it. The result is 1 on success and -1 at the first card or window that fails; windows
  // mapped until then stay in the tables.
  read_bar_map_file(".bar_address_map");
  if (!node) return 1;
  std::lock_guard<CardMutex> lock(wq_card_mutex());
  struct Window {
    void** table;
    size_t size;
    off_t offset;
  };
  const Window windows[3] = {{gMM_bar01, kxwin::BAR01_SIZE, kxwin::BAR01_OFFSET},
                             {gMM_bar2, kxwin::BAR2_SIZE, kxwin::BAR2_OFFSET},
                             {gMM_bar3, kxwin::BAR3_SIZE, kxwin::BAR3_OFFSET}};
  for (int card : node->node_list) {
    if (!card_ok(card, "windows")) return -1;
    if (!wq_gFD[card]) {
      std::printf("WQ: [Error] card %d is not open: windows not mapped\n", card);
      return -1;
    }
    for (const Window& w : windows) {
      w.table[card] = kxw_map(wq_gFD[card]->fd, w.size, w.offset);
      if (w.table[card] == MAP_FAILED) return -1;
    }
  }
  return 1;
}

// An unmap error is printed and the remaining windows are still handled; the result is 1 in either
// case.
int unmap_bars(Node* node) {
  if (!node) return 1;
  std::lock_guard<CardMutex> lock(wq_card_mutex());
  for (int card : node->node_list) {
    if (!card_ok(card, "windows")) continue;
    if (kxw_unmap(gMM_bar01[card], kxwin::BAR01_SIZE) != 0) std::perror("munmap");
    if (kxw_unmap(gMM_bar2[card], kxwin::BAR2_SIZE) != 0) std::perror("munmap");
    if (kxw_unmap(gMM_bar3[card], kxwin::BAR3_SIZE) != 0) std::perror("munmap");
    // An unmapped window is never reached through a stale base again.
    gMM_bar01[card] = gMM_bar2[card] = gMM_bar3[card] = nullptr;
  }
  return 1;
}

// ---- registers ---------------------------------------------------------------

void write_svr_FPGA_other(const char* name, unsigned long long value, int core, int card, unsigned long long addr) {
  std::lock_guard<CardMutex> lock(wq_card_mutex());
  register_access(name, &value, true, core, card, addr, "write_svr_FPGA", __LINE__);
}

// The value starts as the caller's own, so a refused access hands it back unchanged. A null out
// still performs the read and drops the result.
void read_svr_FPGA_other(const char* name, unsigned long long* out, int core, int card, unsigned long long addr) {
  std::lock_guard<CardMutex> lock(wq_card_mutex());
  unsigned long long v = out ? *out : 0;
  register_access(name, &v, false, core, card, addr, "read_svr_FPGA", __LINE__);
  if (out) *out = v;
}

void FPGA_start_CORE(unsigned long long value, int core, int card) { write_svr_FPGA("EXS", value, core, card, 0); }

// With a control node, only registers marked there are written, except PMC00 and calls with force
// 1. Without one, every name that resolves to an address is written.
void writeSVR_CORE(const char* name, unsigned long long value, int core, int card, Node* ctl, int force) {
  const uint32_t address = get_svr_base_addr(name, core);
  if (address == SVR_NONE) return;
  if (ctl && force != 1 && std::strcmp(name, "PMC00") != 0 && !marked(ctl, address)) return;
  write_svr_FPGA(name, value, core, card, 0);
}

// Same filter as writeSVR_CORE but with no exceptions: given a control node, an unmarked register
// is skipped.
void writeSVR_DMU(const char* name, unsigned long long value, int core, int card, Node* ctl) {
  const uint32_t address = get_svr_base_addr(name, core);
  if (address == SVR_NONE) return;
  if (ctl && !marked(ctl, address)) return;
  write_svr_FPGA(name, value, core, card, 0);
}

void writeSVR_NODE(const char* name, unsigned long long value, int card, Node* ctl) {
  writeSVR_DMU(name, value, 0, card, ctl);
}

// The node is ignored here and in the other read functions: marks filter writes, never reads.
void readSVR_CORE(const char* name, unsigned long long* out, int core, int card, Node*) {
  read_svr_FPGA(name, out, core, card, 0);
}

void readSVR_DMU(const char* name, unsigned long long* out, int core, int card, Node*) {
  read_svr_FPGA(name, out, core, card, 0);
}

void readSVR_NODE(const char* name, unsigned long long* out, int card, Node*) { read_svr_FPGA(name, out, 0, card, 0); }

void readSVR_DGU(const char* name, unsigned long long* out, int /*core*/, int card, Node*) {
  read_svr_FPGA(name, out, 0, card, 0);
  output_log("DPI: read DGU SVR \"%s\" [%016llx]\n", name, out ? *out : 0ULL);
}

// ---- window switching --------------------------------------------------------

void sync_BAR01toBAR2(int card) {
  // Leaves sync_flg alone; register_access sets it once its access is done.
  if (!card_ok(card, "window switch")) return;
  std::lock_guard<CardMutex> lock(wq_card_mutex());
  if (WQ_debug_setpci_dmyA) {
    mem_dummy_write(card);
    std::printf("WQ_DUMP NODE=%d sync_dmy20 %s:%s(%d)\n", card, WQ_AT);
  }
  if (sync_b01[card]) std::printf("WQ_DUMP NODE=%d sync_memrd %s:%s(%d)\n", card, WQ_AT);
}

void sync_BAR2toBAR01(int card) {
  if (!card_ok(card, "window switch")) return;
  std::lock_guard<CardMutex> lock(wq_card_mutex());
  if (WQ_debug_setpci_dmyB) mem_dummy_write(card);
  std::printf("WQ_DUMP NODE=%d sync_svr20 %s:%s(%d)\n", card, WQ_AT);
}

// ---- checks and dumps ----------------------------------------------------------

int check_initialized(Node* node) {
  // A refused read leaves v at 0, which cannot match the pattern, so an unreachable card counts as
  // not initialized. A null node counts as initialized.
  if (!node) return 1;
  for (int card : node->node_list) {
    unsigned long long v = 0;
    read_svr_FPGA("DIRECT", &v, 0, card, INIT_WORD);
    // Bits 60-63 must be 4, bits 32-35 must be 2 and bits 16-23 must be 0xFC; the others are
    // ignored. 0x4123456200FC1234 passes, while 0xFD in bits 16-23 fails.
    if ((v & 0xF000000F00FF0000ULL) != 0x4000000200FC0000ULL) return 0;
  }
  return 1;
}

// A register that cannot be read still gets its line, printed as zero.
void fpga_dump_sub(std::FILE* f, const char* name, int core, int card) {
  unsigned long long v = 0;
  read_svr_FPGA(name, &v, core, card, 0);
  std::fprintf(f, "%s: %016llx\n", name, v);
}

// The lock is taken per register, not for the whole dump, so another thread's accesses can fall
// between two lines and the file is not one consistent snapshot.
void fpga_dump(const char* file, int core, int card) {
  std::FILE* f = file ? std::fopen(file, "w") : nullptr;
  if (!f) {
    std::printf("@@@ ERROR %s: %s %s:%s(%d) @@@\n", std::strerror(errno), file ? file : "(null)", WQ_AT);
    return;
  }
  char name[32];
  auto one = [&](const char* n) { fpga_dump_sub(f, n, core, card); };
  // Formats with fewer than three numbers work too, since snprintf ignores surplus arguments. The
  // name buffer is reused, so each name is dumped at once.
  auto fmt = [&](const char* format, int a, int b = 0, int c = 0) {
    std::snprintf(name, sizeof name, format, a, b, c);
    one(name);
  };
  one("USRCC");
  for (int i = 0; i <= 20; ++i) fmt("PMC%02d", i);
  for (const char* n : {"PSW", "EXS", "IC", "ICE", "VIXR", "VL", "PVL32", "SAR", "PMMR"}) one(n);
  for (int i = 0; i < 4; ++i) fmt("PMCR%01d", i);
  for (int i = 0; i < 64; ++i) fmt("SR%02d", i);
  // Each core has two DMA channels: core 3 dumps channels 6 and 7, with 128 descriptors of four
  // words each.
  for (int ch = 2 * core; ch <= 2 * core + 1; ++ch) {
    fmt("DMACTL%02d_%d", ch, 0);
    fmt("DMACTL%02d_%d", ch, 1);
    for (int d = 0; d < 128; ++d)
      for (int w = 0; w < 4; ++w) fmt("DMADES%02d_%03d_%1d", ch, d, w);
  }
  // These two tables make up the bulk of the dump: 32 x 257 plus 256 x 257 gives 74016 lines, each
  // a register read of its own.
  for (int d = 0; d < 32; ++d) {
    fmt("ATBD%02d", d);
    for (int e = 0; e < 256; ++e) fmt("ATB%02d_%03d", d, e);
  }
  for (int d = 0; d < 256; ++d) {
    fmt("DMAATBD%03d", d);
    for (int e = 0; e < 256; ++e) fmt("DMAATB%03d_%03d", d, e);
  }
  std::fclose(f);
}

void kxmem_write1B_tmp(unsigned long long addr, unsigned long long data, int card) { kxmem_write1B(addr, data, card); }
void kxmem_read1B_tmp(unsigned long long addr, unsigned long long* out, int card) { kxmem_read1B(addr, out, card); }
void kxmem_read8B_tmp(unsigned long long addr, unsigned long long* out, int card) { kxmem_read8B(addr, out, card); }

// ---- card memory through the PCIATB window -------------------------------------

namespace wq_pciatb {
// One page is remembered for all cards together, so programming a page for one card replaces what
// was remembered for another.
unsigned long long previous = ~0ULL;
int previous_node = -1;
}  // namespace wq_pciatb

namespace {

using wq_pciatb::previous;
using wq_pciatb::previous_node;

// Trace lines name the entry point the card layer's callers know.
#define SET_PCIATB_AT "set_pciatb", "imp_api", __LINE__

// set_pciatb for a caller holding wq_card_mutex: the per-word memory
// accesses come through here and do nothing more while the page stays.
void set_pciatb_held(unsigned long long addr, int card, unsigned int mode) {
  // Card -1 only forgets the remembered card, so that a later access programs its entry anew; no
  // register is written.
  if (card == -1) {
    previous_node = -1;
    std::printf("WQ_DUMP Reset! %s:%s(%d)\n", SET_PCIATB_AT);
    return;
  }
  const bool small = mode == 0;
  const unsigned long long base = wq_pciatb::page_base(addr, mode);
  // Either split covers the same 128 MiB window: 64 entries of 2 MiB in mode 0, otherwise two of
  // 64 MiB. Address 0x4600000 uses entry 35 in mode 0 and entry 1 otherwise.
  const int entry = small ? static_cast<int>((addr >> 21) & 0x3F) : static_cast<int>((addr >> 26) & 1);
  if (wq_pciatb::page_current(addr, card, mode)) return;
  if (!card_ok(card, "PCIATB")) return;
  char name[16];
  std::snprintf(name, sizeof name, "PCIATB%04d", entry);
  write_svr_FPGA(name, base | 0x10, 0, card, 0);
  if (small) {
    std::printf("WQ_DUMP NODE=%d %s  2MB 0x%016llx %s:%s(%d)\n", card, name, base | 0x10, SET_PCIATB_AT);
  } else {
    std::printf("WQ_DUMP NODE=%d %s 64MB 0x%016llx %s:%s(%d)\n", card, name, base | 0x10, SET_PCIATB_AT);
    if (WQ_debug_setpci_SYNC) {
      std::printf("WQ_DUMP NODE=%d WQ_debug_setpci_SYNC %s:%s(%d)\n", card, SET_PCIATB_AT);
      unsigned long long discarded = 0;
      read_svr_FPGA("SYNC", &discarded, 0, card, 0);
    }
    WQ_debug_setpci_ON = 1;
  }
  // Recorded after the register write, so a refused card number leaves the remembered page as it
  // was.
  previous = base;
  previous_node = card;
}

}  // namespace

void set_pciatb(unsigned long long addr, int card, unsigned int mode) {
  std::lock_guard<CardMutex> lock(wq_card_mutex());
  set_pciatb_held(addr, card, mode);
}

namespace {

// Steps 1 and 2 of a memory access: switch the card to its memory window and
// make the PCIATB entry of the address valid; false when the window is not mapped.
[[gnu::always_inline]] inline bool memory_prepare(unsigned long long addr, int card, unsigned int mode) {
  if (!card_ok(card, "card memory")) return false;
  if (sync_flg[card] != 1) sync_BAR2toBAR01(card);
  // Tested here first so that a run of accesses within one page skips the call.
  if (!wq_pciatb::page_current(addr, card, mode)) set_pciatb_held(addr, card, mode);
  if (!mapped(gMM_bar01[card])) {
    std::printf("WQ: [Error] memory window of card %d is not mapped: 0x%016llx not accessed\n", card, addr);
    return false;
  }
  return true;
}

// The debug repetitions after a 64 MiB reprogramming.
template <class Access>
void repeat_after_reprogramming(uint64_t count, const char* label, int card, Access access) {
  // The flag is cleared even when count is 0, so one reprogramming triggers at most one round. The
  // callers hold the card lock throughout: a count of 3 keeps other threads out for at least 30
  // ms.
  if (!WQ_debug_setpci_ON) return;
  for (uint64_t i = 0; i < count; ++i) {
    access();
    ::usleep(10000);
    if (i == 0)
      std::printf("WQ_DUMP NODE=%d %s=%lld %s:%s(%d)\n", card, label, static_cast<long long>(count), WQ_AT);
  }
  WQ_debug_setpci_ON = 0;
}

}  // namespace

void fpga_mem_write8B_steps(unsigned long long addr, unsigned long long value, int card, unsigned int mode) {
  std::lock_guard<CardMutex> lock(wq_card_mutex());
  if (!memory_prepare(addr & 0xFFFFFFFFFFFFULL, card, mode)) return;
  // The low 27 bits are the place in the window. Address 0x1234567D gives 0x234567D, and the store
  // goes to the word at 0x2345678.
  const uint64_t offset = addr & 0x7FFFFFF;
  // The window is accessed as 8-byte words; an unaligned address stores into its word.
  kxw_store64(gMM_bar01[card], offset & ~7ULL, value);
  repeat_after_reprogramming(WQ_debug_setpci_W, "WQ_debug_setpci_W", card,
                             [&] { kxw_store64(gMM_bar01[card], offset & ~7ULL, value); });
  wq_pciatb::count_window_words(card, 1);
}

void fpga_mem_read8B_steps(unsigned long long addr, unsigned long long* out, int card, unsigned int mode) {
  std::lock_guard<CardMutex> lock(wq_card_mutex());
  // On refusal *out is not written and keeps the caller's value.
  if (!memory_prepare(addr, card, mode)) return;
  // An unaligned address returns the whole word containing it, not shifted to the addressed byte.
  const uint64_t offset = addr & 0x7FFFFFF & ~7ULL;
  *out = kxw_load64(gMM_bar01[card], offset);
  repeat_after_reprogramming(WQ_debug_setpci_R, "WQ_debug_setpci_R", card,
                             [&] { *out = kxw_load64(gMM_bar01[card], offset); });
  wq_pciatb::count_window_words(card, 1);
}

void fpga_mem_write1B(unsigned long long addr, unsigned long long value, int card, unsigned int mode) {
  std::lock_guard<CardMutex> lock(wq_card_mutex());
  if (!memory_prepare(addr, card, mode)) return;
  // Preparation may have written a PCIATB register, which sets the side back to 2, so memory is
  // noted as the last side only after it.
  sync_flg[card] = 1;
  kxw_store(gMM_bar01[card], addr & 0x7FFFFFF, value & 0xFF, 1);
  sync_b01[card] = 1;
}

void fpga_mem_read1B(unsigned long long addr, unsigned long long* out, int card, unsigned int mode) {
  std::lock_guard<CardMutex> lock(wq_card_mutex());
  if (!memory_prepare(addr, card, mode)) return;
  sync_flg[card] = 1;
  // The byte is sign-extended into the result: 0x80 arrives as 0xFFFFFFFFFFFFFF80, 0x7F as 0x7F. A
  // caller that wants the bare byte must mask it.
  const uint64_t byte = kxw_load(gMM_bar01[card], addr & 0x7FFFFFF, 1);
  *out = static_cast<unsigned long long>(static_cast<int64_t>(static_cast<int8_t>(byte)));
  sync_b01[card] = 1;
}
