// Card memory of one simulated card: sparse 64 KiB pages made on first write.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "zr_api.h"

// One 64 KiB page: the written marks, one bit per byte (bit b of marks[i]
// stands for byte 8i + b), then the data. A byte nobody wrote reads 0x01.
// Memory makes its pages in bulk without this constructor (see Memory).
// Marks of a published page change only under its stripe, so one writer at
// a time: a mark byte is loaded and stored whole, never torn.
//
// Each 4 KiB block of the page has a write version that every write into
// the block changes, so decoded instructions of the block stay trusted
// without re-reading their words until the version moves. A writer under
// the page's stripe changes it before the data (a thread that sees the new
// data also sees the new version); the loaders, which write with no core
// running, change it after. A reader that takes a version and then the word
// under the stripe holds a pair that is either current or stale by a later
// version.
struct Page {
  static constexpr uint64_t SIZE = 0x10000;
  static constexpr uint64_t MARK_BYTES = SIZE / 8;
  static constexpr int BLOCK_SHIFT = 12;
  static constexpr int BLOCKS = static_cast<int>(SIZE >> BLOCK_SHIFT);
  uint8_t marks[MARK_BYTES];
  uint8_t data[SIZE];
  alignas(64) uint64_t versions[BLOCKS];  // a line of their own: readers of code pages poll them

  Page() {
    std::memset(marks, 0, sizeof marks);
    std::memset(data, 0x01, sizeof data);
    std::memset(versions, 0, sizeof versions);
  }
  // The write version of the block of offset.
  uint64_t version(uint64_t offset) const {
    return __atomic_load_n(&versions[(offset % SIZE) >> BLOCK_SHIFT], __ATOMIC_ACQUIRE);
  }
  // Moves the versions of the blocks of [offset, offset + n), n > 0 and
  // inside the page. One writer at a time (the stripe, or no core running).
  void bump(uint64_t offset, uint64_t n) {
    if (n == 0) return;
    offset %= SIZE;
    const uint64_t last = std::min<uint64_t>((offset + n - 1) >> BLOCK_SHIFT, BLOCKS - 1);
    for (uint64_t b = offset >> BLOCK_SHIFT; b <= last; ++b) bump_block(b);
  }
  void bump_block(uint64_t block) {
    __atomic_store_n(&versions[block], __atomic_load_n(&versions[block], __ATOMIC_RELAXED) + 1, __ATOMIC_RELEASE);
  }
  bool written(uint64_t offset) const {
    offset %= SIZE;
    return (__atomic_load_n(&marks[offset >> 3], __ATOMIC_RELAXED) >> (offset & 7)) & 1;
  }
  // The marks of the aligned 8-byte word at offset, bit k for its byte k.
  uint8_t word_marks(uint64_t offset) const { return __atomic_load_n(&marks[(offset % SIZE) >> 3], __ATOMIC_RELAXED); }
  // Marks [offset, offset + n) of the page written, after a loader put its
  // bytes there (their versions move too).
  void mark(uint64_t offset, uint64_t n) {
    offset %= SIZE;
    bump(offset, n);
    while (n > 0 && (offset & 7)) {
      mark_bits(offset >> 3, static_cast<uint8_t>(1u << (offset & 7)));
      ++offset;
      --n;
    }
    for (; n >= 8; n -= 8, offset += 8) __atomic_store_n(&marks[offset >> 3], 0xFF, __ATOMIC_RELAXED);
    for (; n > 0; --n, ++offset) mark_bits(offset >> 3, static_cast<uint8_t>(1u << (offset & 7)));
  }
  // Clears the marks of [offset, offset + n); both multiples of 8, on a page nobody can find.
  void clear_marks(uint64_t offset, uint64_t n) { std::memset(marks + offset / 8, 0, n / 8); }
  void mark_bits(uint64_t index, uint8_t bits) {
    __atomic_store_n(&marks[index], static_cast<uint8_t>(__atomic_load_n(&marks[index], __ATOMIC_RELAXED) | bits),
                     __ATOMIC_RELAXED);
  }
  void write(uint64_t address, uint64_t value) {
    data[address % SIZE] = static_cast<uint8_t>(value);
    mark(address % SIZE, 1);
  }
  void read(uint64_t address, uint64_t* value) const { *value = data[address % SIZE]; }
};

// A lock held for a few dozen instructions at a time: a short spin beats a
// futex; it yields when the holder is not running.
//
// A thread that streams stores into one page (the memory window of a
// simulated card) may keep a stripe between its stores without a locked
// instruction per store: the stripe then holds that thread's StreamOwner
// instead of 1, and the thread says around each store that it is inside
// one. Anyone else who locks it takes it over: a barrier on every thread of
// the process (so the streaming thread either sees the lock gone at its next
// store or was seen inside a store), then a wait until it is outside.
struct StreamOwner;
class SpinLock {
 public:
  void lock() {
    for (int spins = 0;;) {
      const uintptr_t old = state_.exchange(LOCKED, std::memory_order_acquire);
      if (old == FREE) return;
      if (old != LOCKED) {
        take_over(old);
        return;
      }
      while (state_.load(std::memory_order_relaxed) == LOCKED) {
        if (++spins > 64) {
          std::this_thread::yield();
          spins = 0;
        } else {
          __builtin_ia32_pause();
        }
      }
    }
  }
  bool try_lock() {
    const uintptr_t old = state_.exchange(LOCKED, std::memory_order_acquire);
    if (old != FREE && old != LOCKED) take_over(old);
    return old != LOCKED;
  }
  void unlock() { state_.store(FREE, std::memory_order_release); }

  // The streaming side (see Memory::store_streamed): the holder of the lock
  // hands it to its owner record; whether the record still has it.
  void keep_for(const StreamOwner* owner) {
    state_.store(reinterpret_cast<uintptr_t>(owner), std::memory_order_release);
  }
  bool kept_for(const StreamOwner* owner) const {
    return state_.load(std::memory_order_relaxed) == reinterpret_cast<uintptr_t>(owner);
  }
  // Gives a kept lock back unless someone took it over meanwhile.
  void give_back(const StreamOwner* owner) {
    uintptr_t expected = reinterpret_cast<uintptr_t>(owner);
    state_.compare_exchange_strong(expected, FREE, std::memory_order_release, std::memory_order_relaxed);
  }

 private:
  static constexpr uintptr_t FREE = 0, LOCKED = 1;
  // Waits until the streaming owner is outside its store; the lock is then the caller's.
  static void take_over(uintptr_t owner);
  std::atomic<uintptr_t> state_{FREE};
};

// The card memory's mutex. An element access locks only the stripe of its
// page, so cores working on different pages do not contend; locking the
// mutex itself takes every stripe, which makes a read-modify-write under it
// atomic against every other access.
//
// Aligned element reads take no stripe: they load the element in one atomic
// access (stores under a stripe are one atomic store too) and check that no
// whole-mutex holder was at work meanwhile: the holder makes the sequence
// word odd for as long as it holds every stripe, and a read that sees it odd
// or changed falls back to the stripe, which waits for the holder.
class MemoryMutex {
 public:
  static constexpr int STRIPES = 64;
  void lock() {
    for (Stripe& s : stripes_) s.lock.lock();
    sequence_.fetch_add(1, std::memory_order_acquire);  // odd before any of the holder's stores
  }
  bool try_lock() {
    for (int i = 0; i < STRIPES; ++i)
      if (!stripes_[i].lock.try_lock()) {
        while (i-- > 0) stripes_[i].lock.unlock();
        return false;
      }
    sequence_.fetch_add(1, std::memory_order_acquire);
    return true;
  }
  void unlock() {
    sequence_.fetch_add(1, std::memory_order_release);
    for (Stripe& s : stripes_) s.lock.unlock();
  }
  SpinLock& stripe(uint64_t page_no) { return stripes_[page_no % STRIPES].lock; }
  bool is_stripe(const SpinLock* lock) const {
    const char* at = reinterpret_cast<const char*>(lock);
    return at >= reinterpret_cast<const char*>(stripes_) && at < reinterpret_cast<const char*>(stripes_ + STRIPES);
  }

  // Reader side of the sequence: begin gives a value to pass to valid, or
  // an odd value when a holder is at work (the read must take the stripe).
  // Element stores are release and element loads acquire, so a load that
  // saw a holder's store also sees the sequence it changed.
  [[gnu::always_inline]] uint64_t read_begin() const { return sequence_.load(std::memory_order_acquire); }
  [[gnu::always_inline]] bool read_valid(uint64_t begin) const {
    return sequence_.load(std::memory_order_relaxed) == begin;
  }

 private:
  alignas(64) std::atomic<uint64_t> sequence_{0};
  struct alignas(64) Stripe {
    SpinLock lock;
  };
  Stripe stripes_[STRIPES];
};

class Memory;
// A thread's record of the stripe it keeps between streamed stores (see
// SpinLock). Made on a thread's first streamed store and never freed, so a
// lock taken over from a thread that has ended can still read it.
struct StreamOwner {
  std::atomic<uint32_t> inside{0};          // 1 while a store runs under the kept stripe
  std::atomic<SpinLock*> holding{nullptr};  // the stripe kept, or null
  const Memory* memory = nullptr;           // whose stripe, and the page stored into last
  uint64_t page_no = 0;
  Page* page = nullptr;
  StreamOwner* next = nullptr;  // every record, for a memory going away
};

namespace zrmem {
// An aligned element is stored and loaded in one atomic access, so a reader
// without the stripe sees it whole; its written marks go in one store too.
// Stores are release and loads acquire (see MemoryMutex).
template <uint32_t N>
struct Word;
template <> struct Word<1> { using type = uint8_t; };
template <> struct Word<2> { using type = uint16_t; };
template <> struct Word<4> { using type = uint32_t; };
template <> struct Word<8> { using type = uint64_t; };

// Under the page's stripe (see Page), by a writer that moved the version
// of the element's block before (a run moves each block once).
template <uint32_t N>
inline void put(Page* page, uint64_t offset, uint64_t value) {
  using T = typename Word<N>::type;
  if constexpr (N == 8)
    __atomic_store_n(&page->marks[offset >> 3], 0xFF, __ATOMIC_RELAXED);
  else
    page->mark_bits(offset >> 3, static_cast<uint8_t>(((1u << N) - 1) << (offset & 7)));
  __atomic_store_n(reinterpret_cast<T*>(page->data + offset), static_cast<T>(value), __ATOMIC_RELEASE);
}
// One element store under the page's stripe, its block's version first.
template <uint32_t N>
inline void store(Page* page, uint64_t offset, uint64_t value) {
  page->bump_block(offset >> Page::BLOCK_SHIFT);
  put<N>(page, offset, value);
}
template <uint32_t N>
inline uint64_t load(const Page* page, uint64_t offset) {
  using T = typename Word<N>::type;
  return __atomic_load_n(reinterpret_cast<const T*>(page->data + offset), __ATOMIC_ACQUIRE);
}
inline void put_n(Page* page, uint64_t offset, uint32_t n, uint64_t value) {
  switch (n) {  // fixed sizes let the copies inline
    case 8: put<8>(page, offset, value); break;
    case 4: put<4>(page, offset, value); break;
    case 2: put<2>(page, offset, value); break;
    default: put<1>(page, offset, value); break;
  }
}
inline void store_n(Page* page, uint64_t offset, uint32_t n, uint64_t value) {
  page->bump_block(offset >> Page::BLOCK_SHIFT);
  put_n(page, offset, n, value);
}
inline uint64_t load_n(const Page* page, uint64_t offset, uint32_t n) {
  switch (n) {
    case 8: return load<8>(page, offset);
    case 4: return load<4>(page, offset);
    case 2: return load<2>(page, offset);
    default: return load<1>(page, offset);
  }
}
}  // namespace zrmem

class Memory {
 public:
  static constexpr uint64_t NO_RANGE = 0xFFFF000000000000ULL;
  static constexpr int PAGE_SHIFT = 16;
  static constexpr uint64_t ADDRESS_MASK = 0xFFFFFFFFFFFFULL;  // addresses keep their low 48 bits

  explicit Memory(Node* owner);
  ~Memory();
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  int allocate_fixed_mem(uint64_t base, uint64_t size);
  // Differs between any two memories of the process: what a core remembers
  // of one memory's pages (their versions) is not taken for another's.
  uint64_t id() const { return id_; }
  bool check_permission(uint64_t address) {
    return start == NO_RANGE || (start <= address && address <= end) || refuse(address);
  }
  MemoryMutex* get_mutex() { return &mutex; }

  // An aligned 2-, 4- or 8-byte access is one element; anything else goes byte by byte.
  exe_except_t write(uint64_t address, uint64_t value, uint32_t n, int mode,
                     enum_page_size_t* page_size, Core* core, Node* node) {
    if (aligned_element(address, n)) return write_element(address, value, n, mode, page_size, core, node);
    return write_bytes(address, value, n, mode, page_size, core, node);
  }
  exe_except_t read(uint64_t address, uint64_t* value, uint32_t n, int mode,
                    enum_page_size_t* page_size, Core* core, Node* node) {
    if (aligned_element(address, n)) return read_element(address, value, n, mode, page_size, core, node);
    return read_bytes(address, value, n, mode, page_size, core, node);
  }

  // Direct page access for loaders, comparisons and dumps. Page numbers are
  // (address & ADDRESS_MASK) >> PAGE_SHIFT.
  Page* find_page(uint64_t page_no) const {
    const Leaf* leaf = top_[(page_no >> LEAF_BITS) & TOP_MASK].load(std::memory_order_acquire);
    return leaf ? leaf[page_no & LEAF_MASK].load(std::memory_order_acquire) : nullptr;
  }
  Page* get_or_make_page(uint64_t page_no);

  // Copies run bytes of card memory from card address sa to da, both
  // checked by the caller: inside one source page and one destination page,
  // below the memory end, apart, multiples of u (4 or 8) in length and
  // alignment. Each u-byte element is loaded and stored whole, as an
  // element copy would, under the destination page's stripe. A destination
  // page that does not exist yet is made with the run in it before readers
  // can find it. False (nothing copied) when either range leaves the
  // access range set.
  bool copy_in(uint64_t sa, uint64_t da, uint64_t run, uint32_t u);
  // The same with the run's bytes (little-endian elements) taken from a
  // host buffer.
  bool store_run(const uint8_t* bytes, uint64_t da, uint64_t run, uint32_t u);
  // The run bytes at card address sa (inside one page, a multiple of u in
  // length and alignment) into out, element by element as copy_in loads
  // them; false when a whole-mutex holder was at work (out is then unusable).
  bool load_run(uint64_t sa, uint64_t run, uint32_t u, uint8_t* out) const;

  // Aligned element accesses at card addresses the caller has checked
  // against the memory end, with nothing to translate: what read and write
  // do then, without their checks. False when the full path must run (the
  // element lies outside the access range set, or a whole-mutex holder is
  // at work).
  bool read_clean(uint64_t card, uint32_t n, uint64_t* value) const {
    return read_clean_in(find_page((card & ADDRESS_MASK) >> PAGE_SHIFT), card, n, value);
  }
  // The same with the page of card (null for none) looked up by the caller.
  bool read_clean_in(const Page* page, uint64_t card, uint32_t n, uint64_t* value) const {
    if (!in_range(card, n)) return false;
    const uint64_t a = card & ADDRESS_MASK;
    const uint64_t begin = mutex.read_begin();
    if (begin & 1) return false;
    uint64_t v = 0x0101010101010101ULL;
    if (page) v = zrmem::load_n(page, a & (Page::SIZE - 1), n);
    if (!mutex.read_valid(begin)) return false;
    *value = n == 8 ? v : v & ((1ULL << (8 * n)) - 1);
    return true;
  }
  bool write_clean(uint64_t card, uint32_t n, uint64_t value, Page* page = nullptr) {
    if (!in_range(card, n)) return false;
    const uint64_t a = card & ADDRESS_MASK;
    const uint64_t page_no = a >> PAGE_SHIFT;
    std::lock_guard<SpinLock> hold(mutex.stripe(page_no));
    zrmem::store_n(page ? page : get_or_make_page(page_no), a & (Page::SIZE - 1), n, value);
    return true;
  }
  // An aligned 8-byte store as write_clean makes it, by a thread that
  // streams stores (the memory window of a simulated card): the page's
  // stripe stays kept for the thread while its next stores go to the same
  // page, so they take no locked instruction. Anyone else who needs the
  // stripe takes it over (see SpinLock).
  bool store_streamed(uint64_t card, uint64_t value) {
    if (!in_range(card, 8)) return false;
    const uint64_t a = card & ADDRESS_MASK;
    const uint64_t page_no = a >> PAGE_SHIFT;
    StreamOwner* o = stream_owner_;
    if (o && o->memory == this && o->page_no == page_no) {
      SpinLock* held = o->holding.load(std::memory_order_relaxed);
      if (held) {
        o->inside.store(1, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);  // the taker's barrier orders the two
        if (held->kept_for(o)) {
          zrmem::store<8>(o->page, a & (Page::SIZE - 1), value);
          o->inside.store(0, std::memory_order_release);
          return true;
        }
        o->inside.store(0, std::memory_order_release);
      }
    }
    return store_streamed_slow(page_no, a & (Page::SIZE - 1), value);
  }
  // Gives back the stripe the calling thread keeps, if any: before it does
  // anything else on a card, so the card's own threads find it free.
  static void stream_release() {
    if (StreamOwner* o = stream_owner_; o && o->holding.load(std::memory_order_relaxed)) stream_release_kept(o);
  }

  // Whether [card, card + n) lies inside the access range (check_permission
  // lets every byte of it pass without a word), or no range is set.
  bool in_range(uint64_t card, uint64_t n) const {
    return start == NO_RANGE || (start <= card && card + n - 1 <= end && card + n - 1 >= card);
  }
  // Numbers of the existing pages, in ascending order.
  std::vector<uint64_t> page_numbers() const;
  size_t page_count() const;

  uint64_t start = NO_RANGE;
  uint64_t end = NO_RANGE;
  MemoryMutex mutex;
  Node* owner;

 private:
  // Two levels cover all 2^32 page numbers of a 48-bit address, so every
  // address below the memory end is backed.
  static constexpr int LEAF_BITS = 16;
  static constexpr uint64_t LEAF_MASK = (1ULL << LEAF_BITS) - 1;
  static constexpr uint64_t TOP_MASK = (1ULL << 16) - 1;

  static bool aligned_element(uint64_t address, uint32_t n) {
    return (n == 8 || n == 4 || n == 2) && (address & (n - 1)) == 0;
  }
  bool refuse(uint64_t address);
  bool store_streamed_slow(uint64_t page_no, uint64_t offset, uint64_t value);
  static void stream_release_kept(StreamOwner* o);
  static inline thread_local StreamOwner* stream_owner_ = nullptr;
  // Puts a run into the page of da under its stripe: fill(page, offset,
  // fresh) writes the run's data bytes, into a fresh page nobody can find
  // yet (fresh) or element by element into the published one.
  template <class Fill>
  bool put_run(uint64_t da, uint64_t run, Fill fill);
  exe_except_t write_bytes(uint64_t address, uint64_t value, uint32_t n, int mode,
                           enum_page_size_t* page_size, Core* core, Node* node);
  exe_except_t read_bytes(uint64_t address, uint64_t* value, uint32_t n, int mode,
                          enum_page_size_t* page_size, Core* core, Node* node);
  exe_except_t write_element(uint64_t address, uint64_t value, uint32_t n, int mode,
                             enum_page_size_t* page_size, Core* core, Node* node);
  exe_except_t read_element(uint64_t address, uint64_t* value, uint32_t n, int mode,
                            enum_page_size_t* page_size, Core* core, Node* node);
  uint64_t translate(uint64_t address, bool write, int mode, exe_except_t* e,
                     enum_page_size_t* page_size, Core* core, Node* node);
  // Translates an n-byte element access and checks it against the memory
  // range; false, with the word in *e, when it goes no further.
  bool place(uint64_t& address, uint32_t n, bool write, int mode, exe_except_t* e,
             enum_page_size_t* page_size, Core* core, Node* node);

  // Readers look pages up without a lock; pages and leaves are only ever
  // added. A page is filled before its pointer is stored (release), and
  // readers load the pointer with acquire, so a reader that finds a page
  // sees it whole; one that finds none reads the never-written value.
  using Leaf = std::atomic<Page*>;
  Leaf& leaf_entry(uint64_t page_no);  // made when missing; under create_lock_
  // A page nobody can find yet, its data unspecified and its written marks
  // all 0, or unspecified too when whole: the caller sets every one;
  // under create_lock_.
  Page* blank_page(bool whole);
  const uint64_t id_;
  std::atomic<Leaf*>* top_;
  mutable SpinLock create_lock_;  // guards making pages and the lists below
  std::vector<uint64_t> made_;    // page numbers in order of creation, for cheap emptying
  std::vector<Leaf*> leaves_;
  // Pages are carved from large anonymous mappings, which come zero-filled:
  // the written marks of a new page need no clearing. An emptied memory
  // hands its mappings to the next one (see zr_mem.cpp); the pages it used
  // get their written marks cleared when they are carved again.
  struct Chunk {
    void* base;
    size_t pages;
    size_t dirty;  // pages from the start that may have been used
  };
  std::vector<Chunk> chunks_;    // the last one is being carved
  size_t carved_ = 0;            // pages of the last chunk handed out
  std::vector<Page*> spare_;     // carved, filled and never published: written marks to clear
};
