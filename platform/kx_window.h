// The one way to a card's windows: mapping them from the card's device file
// and every 1-, 2-, 4- or 8-byte load, store and atomic operation inside
// them.  The card layer and the monitor's device layer keep their own tables
// of window bases and go through these calls only.  One bus is chosen when
// the process starts: on a machine with cards it is a volatile access into
// the mapping; over the simulated cards of platform/ it is the card model,
// which also applies what a card does on such an access (start a core, run
// a DMA engine, resolve the card-memory window through the card's PCIATB).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/types.h>

#include "zr_mem.h"

// Read-modify-write operations; each returns the old value.
enum kxw_atomic_op : int {
  KXW_XCHG = 0,  // new = value
  KXW_ADD = 1,   // new = old + value
  KXW_AND = 2,   // new = old & value
  KXW_OR = 3,    // new = old | value
  KXW_CAS = 4,   // new = value when old == expected
};

// Offsets of the card's windows in its device file, as the card layer and
// the monitor's device layer map them.
namespace kxwin {
constexpr off_t BAR3_OFFSET = 0;            // registers of space 4, 8 MiB
constexpr off_t BAR2_OFFSET = 0x8000000;    // registers of space 2, 34 MiB
constexpr off_t BAR01_OFFSET = 0x88000000;  // card memory, 128 MiB (card layer)
constexpr off_t BAR01_OFFSET_DEV = 0x20000000;  // card memory (monitor's device layer)
constexpr size_t BAR01_SIZE = 0x8000000;
constexpr size_t BAR2_SIZE = 0x2200000;
constexpr size_t BAR3_SIZE = 0x800000;
}  // namespace kxwin

class KxWindowBus {
 public:
  virtual ~KxWindowBus() = default;
  // Maps `size` bytes at `offset` of the device file `fd`, readable, writable
  // and shared; MAP_FAILED (errno set) when it cannot.
  virtual void* map(int fd, size_t size, off_t offset) = 0;
  // 0, or -1 with errno set.
  virtual int unmap(void* base, size_t size) = 0;
  // `size` is 1, 2, 4 or 8 and the access is naturally aligned; other sizes
  // load 0 and store nothing.  Values are little-endian, in the low bytes.
  virtual uint64_t load(const void* base, uint64_t offset, unsigned size) = 0;
  virtual void store(void* base, uint64_t offset, uint64_t value, unsigned size) = 0;
  virtual uint64_t atomic(void* base, uint64_t offset, kxw_atomic_op op, uint64_t value,
                          uint64_t expected, unsigned size) = 0;
  // Nothing in the card memory behind the memory window at `base` is needed
  // any more (the case that wrote it has been read back).  A card keeps what
  // it holds; a simulated card gives its pages back to the host, so they read
  // as never written again and a long run does not grow.
  virtual void memory_done(void* base) { (void)base; }
  // The calling thread begins or ends a run of register accesses between
  // which it waits for nothing a card's own threads do (no stop poll, no
  // wait for a DMA transfer, no card-memory access): a simulated card may
  // keep the lock one access took for the next access under the same lock,
  // so a run of words of one core is one instruction boundary of that core.
  // Runs nest; a card's volatile accesses need nothing.
  // One aligned 8-byte word of a register window: what load and store of 8
  // bytes do there; a simulated card takes the short way to it.
  virtual uint64_t load_register(const void* base, uint64_t offset) { return load(base, offset, 8); }
  virtual void store_register(void* base, uint64_t offset, uint64_t value) { store(base, offset, value, 8); }
  virtual void register_run_begin() {}
  virtual void register_run_end() {}
};

// The volatile-access bus of a real card (also usable over plain memory).
KxWindowBus& kx_real_window_bus();
// The bus the platform library chooses at start-up (platform/).
KxWindowBus& kx_platform_window_bus();
// The bus of this process, fixed on first use (inline: every word the card
// layer moves comes through here).
inline KxWindowBus& kx_window_bus() {
  static KxWindowBus& bus = kx_platform_window_bus();
  return bus;
}

inline void* kxw_map(int fd, size_t size, off_t offset) { return kx_window_bus().map(fd, size, offset); }
inline int kxw_unmap(void* base, size_t size) { return kx_window_bus().unmap(base, size); }
inline uint64_t kxw_load(const void* base, uint64_t offset, unsigned size) {
  return kx_window_bus().load(base, offset, size);
}
inline void kxw_store(void* base, uint64_t offset, uint64_t value, unsigned size) {
  kx_window_bus().store(base, offset, value, size);
}
inline void kxw_memory_done(void* base) { kx_window_bus().memory_done(base); }
// The stretch of a register window whose aligned words this thread moves
// with one plain access: a simulated card's register run sets it while it
// keeps the lock that guards those words and clears it when it gives the
// lock back.  A real card never sets it, so its words take the bus call.
struct KxwPlainStretch {
  uintptr_t begin;
  uint64_t store_span;  // bytes from begin whose words store plainly; 0 none
  uint64_t load_span;   // the same for loads (no fault changes what they read)
};
inline thread_local KxwPlainStretch kxw_plain_stretch{};

inline uint64_t kxw_load_register(const void* base, uint64_t offset) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(base) + offset;
  const KxwPlainStretch& s = kxw_plain_stretch;
  if (a - s.begin < s.load_span && (a & 7) == 0) [[likely]]
    return __atomic_load_n(reinterpret_cast<const uint64_t*>(a), __ATOMIC_RELAXED);
  return kx_window_bus().load_register(base, offset);
}
inline void kxw_store_register(void* base, uint64_t offset, uint64_t value) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(base) + offset;
  const KxwPlainStretch& s = kxw_plain_stretch;
  if (a - s.begin < s.store_span && (a & 7) == 0) [[likely]] {
    __atomic_store_n(reinterpret_cast<uint64_t*>(a), value, __ATOMIC_RELAXED);
    return;
  }
  kx_window_bus().store_register(base, offset, value);
}
// ---- card-memory window words: the short way on a simulated card -----------
// A simulated card leaves, per thread, what its memory window showed that
// thread last: the host addresses of one PCIATB page of the window, the card
// address they show, and the PCIATB words that decided it as they read then.
// An aligned 8-byte access inside that page, while both words still read so
// and nothing of the card set was remapped, is what the bus would make of it
// (Memory::store_streamed, Memory::read_clean), with no bus call; anything
// else goes to the bus.  A real card's bus leaves nothing: one compare more.
struct KxwMemoryMemo {
  uintptr_t begin = 0;  // host address of the window's page
  uint64_t span = 0;    // its bytes mapped; 0: nothing left
  uint64_t card = 0;    // card address at begin
  const uint64_t* size_word = nullptr;  // the card's PCIATB page-size word
  uint64_t size_value = 0;
  const uint64_t* entry = nullptr;  // the page's PCIATB entry
  uint64_t entry_value = 0;
  Memory* const* memory = nullptr;  // the card node's memory, and which it was
  Memory* memory_value = nullptr;
  const uint64_t* memory_end = nullptr;
  uint64_t generation = 0;
  // The card page loaded from last, once it exists (a memory's pages stay
  // for its life): a run of loads looks it up once.
  uint64_t page_no = ~0ULL;
  const Page* page = nullptr;
};
inline thread_local KxwMemoryMemo kxw_memory_memo;
// Moved by the simulated cards whenever a memory window is unmapped, a
// card goes or its memory is renewed: every memo left before is dropped.
inline std::atomic<uint64_t> kxw_memory_generation{1};

// The card address of the aligned word at host address h, with its memory,
// when the memo covers it; null otherwise.
[[gnu::always_inline]] inline Memory* kxw_memo_place(uintptr_t h, uint64_t& card) {
  const KxwMemoryMemo& m = kxw_memory_memo;
  const uint64_t d = h - m.begin;
  if (d >= m.span || (h & 7) != 0) return nullptr;
  if (m.generation != kxw_memory_generation.load(std::memory_order_relaxed)) return nullptr;
  if (__atomic_load_n(m.size_word, __ATOMIC_RELAXED) != m.size_value ||
      __atomic_load_n(m.entry, __ATOMIC_RELAXED) != m.entry_value)
    return nullptr;
  Memory* mem = *m.memory;
  if (mem != m.memory_value) return nullptr;
  card = m.card + d;
  return mem;
}

inline uint64_t kxw_load64(const void* base, uint64_t offset) {
  uint64_t a, v;
  if (Memory* mem = kxw_memo_place(reinterpret_cast<uintptr_t>(base) + offset, a);
      mem && a + 8 <= *kxw_memory_memo.memory_end) {
    KxwMemoryMemo& m = kxw_memory_memo;
    const uint64_t page_no = (a & Memory::ADDRESS_MASK) >> Memory::PAGE_SHIFT;
    const Page* page = m.page;
    if (page_no != m.page_no) {
      page = mem->find_page(page_no);
      if (page) {
        m.page_no = page_no;
        m.page = page;
      }
    }
    if (mem->read_clean_in(page, a, 8, &v)) return v;
  }
  return kxw_load(base, offset, 8);
}
inline void kxw_store64(void* base, uint64_t offset, uint64_t value) {
  uint64_t a;
  Memory* mem = kxw_memo_place(reinterpret_cast<uintptr_t>(base) + offset, a);
  if (mem && a < *kxw_memory_memo.memory_end && mem->store_streamed(a, value)) return;
  kxw_store(base, offset, value, 8);
}
// The words of the memo's page and of one card page from host address h on
// (h aligned and covered by the memo), at most `words`.
[[gnu::always_inline]] inline uint64_t kxw_memo_words(uintptr_t h, uint64_t card, uint64_t words) {
  const KxwMemoryMemo& m = kxw_memory_memo;
  const uint64_t in_memo = (m.begin + m.span - h) / 8;
  const uint64_t in_page = (Page::SIZE - (card & (Page::SIZE - 1))) / 8;
  return std::min(words, std::min(in_memo, in_page));
}
// What `words` kxw_store64 calls with the little-endian words at bytes make,
// in address order; a stretch the memo covers goes into its card page at
// once, each word still stored whole.
inline void kxw_store64_run(void* base, uint64_t offset, const uint8_t* bytes, uint64_t words) {
  Memory::stream_release();  // the run takes its page's stripe itself
  while (words > 0) {
    const uintptr_t h = reinterpret_cast<uintptr_t>(base) + offset;
    uint64_t a;
    if (Memory* mem = kxw_memo_place(h, a)) {
      const uint64_t k = kxw_memo_words(h, a, words);
      if (a + 8 * k <= *kxw_memory_memo.memory_end && mem->store_run(bytes, a, 8 * k, 8)) {
        offset += 8 * k;
        bytes += 8 * k;
        words -= k;
        continue;
      }
    }
    uint64_t v;
    std::memcpy(&v, bytes, 8);
    kxw_store64(base, offset, v);  // leaves the memo of its page for the next words
    offset += 8;
    bytes += 8;
    --words;
  }
}
// What `words` kxw_load64 calls make, the words into out (little-endian).
inline void kxw_load64_run(const void* base, uint64_t offset, uint8_t* out, uint64_t words) {
  while (words > 0) {
    const uintptr_t h = reinterpret_cast<uintptr_t>(base) + offset;
    uint64_t a;
    if (Memory* mem = kxw_memo_place(h, a)) {
      const uint64_t k = kxw_memo_words(h, a, words);
      if (a + 8 * k <= *kxw_memory_memo.memory_end && mem->in_range(a, 8 * k) && mem->load_run(a, 8 * k, 8, out)) {
        offset += 8 * k;
        out += 8 * k;
        words -= k;
        continue;
      }
    }
    const uint64_t v = kxw_load64(base, offset);
    std::memcpy(out, &v, 8);
    offset += 8;
    out += 8;
    --words;
  }
}
inline uint64_t kxw_atomic(void* base, uint64_t offset, kxw_atomic_op op, uint64_t value,
                           uint64_t expected = 0, unsigned size = 8) {
  return kx_window_bus().atomic(base, offset, op, value, expected, size);
}

// A register run (KxWindowBus::register_run_begin) for the life of the object.
class KxwRegisterRun {
 public:
  KxwRegisterRun() { kx_window_bus().register_run_begin(); }
  ~KxwRegisterRun() { kx_window_bus().register_run_end(); }
  KxwRegisterRun(const KxwRegisterRun&) = delete;
  KxwRegisterRun& operator=(const KxwRegisterRun&) = delete;
};
