#include "zr_mem.h"

#include <algorithm>
#include <bit>
#include <emmintrin.h>
#include <cstdlib>
#include <mutex>
#include <new>

#include <linux/membarrier.h>
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "zr_core.h"
#include "zr_node.h"
#include "zr_util.h"

static_assert(std::endian::native == std::endian::little,
              "card memory values are copied as host little-endian words");

using namespace zrexc;

namespace {
using zrmem::load;
using zrmem::store;

// Holds the stripe of one element access, unless the caller holds the whole
// memory mutex already.
class StripeHold {
 public:
  StripeHold(SpinLock& stripe, int mode) : stripe_((mode & zrmode::LOCK_HELD) ? nullptr : &stripe) {
    if (stripe_) stripe_->lock();
  }
  ~StripeHold() {
    if (stripe_) stripe_->unlock();
  }
  StripeHold(const StripeHold&) = delete;
  StripeHold& operator=(const StripeHold&) = delete;

 private:
  SpinLock* stripe_;
};
}  // namespace

// ---- stripes kept by a streaming thread -----------------------------------

namespace {
// Every thread's record, newest first.
std::atomic<StreamOwner*> stream_owners{nullptr};

// The barrier on every thread of the process that a take-over needs; the
// process registers for it once. Without it no stripe is kept.
bool barrier_ready() {
  static const bool ready = syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
  return ready;
}
}  // namespace

void SpinLock::take_over(uintptr_t owner) {
  // After the barrier the owner either sees the lock gone at its next store
  // or was inside a store when it ran, and its inside mark is seen here.
  syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
  const auto* o = reinterpret_cast<const StreamOwner*>(owner);
  for (int spins = 0; o->inside.load(std::memory_order_acquire) != 0;) {
    if (++spins > 64) {
      std::this_thread::yield();
      spins = 0;
    } else {
      __builtin_ia32_pause();
    }
  }
}

void Memory::stream_release_kept(StreamOwner* o) {
  if (SpinLock* held = o->holding.exchange(nullptr, std::memory_order_acq_rel)) held->give_back(o);
}

bool Memory::store_streamed_slow(uint64_t page_no, uint64_t offset, uint64_t value) {
  StreamOwner* o = stream_owner_;
  if (!o) {
    if (!barrier_ready()) {
      std::lock_guard<SpinLock> hold(mutex.stripe(page_no));
      zrmem::store<8>(get_or_make_page(page_no), offset, value);
      return true;
    }
    o = stream_owner_ = new StreamOwner;
    o->next = stream_owners.load(std::memory_order_relaxed);
    while (!stream_owners.compare_exchange_weak(o->next, o, std::memory_order_release, std::memory_order_relaxed)) {
    }
  }
  stream_release_kept(o);
  SpinLock& stripe = mutex.stripe(page_no);
  stripe.lock();
  Page* page = get_or_make_page(page_no);
  o->memory = this;
  o->page_no = page_no;
  o->page = page;
  o->inside.store(1, std::memory_order_relaxed);
  o->holding.store(&stripe, std::memory_order_relaxed);
  stripe.keep_for(o);  // from here on another thread may take it over, once this store is done
  zrmem::store<8>(page, offset, value);
  o->inside.store(0, std::memory_order_release);
  return true;
}

static_assert(sizeof(std::atomic<Page*>) == sizeof(Page*) && std::atomic<Page*>::is_always_lock_free,
              "zero-filled memory is a table of null atomic pointers");

namespace {
std::atomic<uint64_t> memories_made{0};
}

Memory::Memory(Node* owner_node) : owner(owner_node), id_(memories_made.fetch_add(1, std::memory_order_relaxed) + 1) {
  top_ = static_cast<std::atomic<Leaf*>*>(std::calloc(TOP_MASK + 1, sizeof(std::atomic<Leaf*>)));
  if (!top_) throw std::bad_alloc();
}

namespace {
// Mappings of emptied memories, for the next memory to carve its pages
// from: a driver empties the card memory between cases, and making the
// pages again in mappings the kernel has to fault in and zero costs far more
// than clearing used written marks. Up to POOL_LIMIT bytes are kept (what
// the cards of a case used, less than the process held then); the pool
// lives as long as the process.
constexpr size_t POOL_LIMIT = size_t{1} << 30;
struct ChunkPool {
  std::mutex mutex;
  std::vector<std::pair<void*, std::pair<size_t, size_t>>> chunks;  // base, pages, dirty pages
  size_t bytes = 0;
};
ChunkPool& chunk_pool() {
  static ChunkPool* pool = new ChunkPool;  // never destroyed: memories may go after static destructors
  return *pool;
}
}  // namespace

Memory::~Memory() {
  // A thread that kept a stripe of this memory finds it gone.
  for (StreamOwner* o = stream_owners.load(std::memory_order_acquire); o; o = o->next) {
    SpinLock* held = o->holding.load(std::memory_order_acquire);
    if (held && mutex.is_stripe(held)) o->holding.compare_exchange_strong(held, nullptr, std::memory_order_acq_rel);
  }
  if (!chunks_.empty()) chunks_.back().dirty = std::max(chunks_.back().dirty, carved_);
  {
    ChunkPool& pool = chunk_pool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    for (Chunk& c : chunks_) {
      if (pool.bytes + c.pages * sizeof(Page) > POOL_LIMIT) continue;
      // Under ASan a page used after its memory went stays an error.
      ASAN_POISON_MEMORY_REGION(c.base, c.pages * sizeof(Page));
      pool.chunks.push_back({c.base, {c.pages, c.dirty}});
      pool.bytes += c.pages * sizeof(Page);
      c.base = nullptr;
    }
  }
  for (const Chunk& c : chunks_)
    if (c.base) {
      ASAN_UNPOISON_MEMORY_REGION(c.base, c.pages * sizeof(Page));  // a later mapping there starts clean
      munmap(c.base, c.pages * sizeof(Page));
    }
  for (Leaf* leaf : leaves_) std::free(leaf);
  std::free(top_);
}

size_t Memory::page_count() const {
  std::lock_guard<SpinLock> lock(create_lock_);
  return made_.size();
}

int Memory::allocate_fixed_mem(uint64_t base, uint64_t size) {
  if (owner) owner->memory_end = base + size;
  start = base;
  end = base + size - 1;
  return 0;
}

bool Memory::refuse(uint64_t address) {
  output_log("address:%012llx is inhibit\n", static_cast<unsigned long long>(address));
  return false;
}

Memory::Leaf& Memory::leaf_entry(uint64_t page_no) {
  std::atomic<Leaf*>& slot = top_[(page_no >> LEAF_BITS) & TOP_MASK];
  Leaf* leaf = slot.load(std::memory_order_relaxed);
  if (!leaf) {
    leaf = static_cast<Leaf*>(std::calloc(LEAF_MASK + 1, sizeof(Leaf)));
    if (!leaf) throw std::bad_alloc();
    leaves_.push_back(leaf);
    slot.store(leaf, std::memory_order_release);
  }
  return leaf[page_no & LEAF_MASK];
}

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // older headers; older kernels refuse it
#endif

namespace {
// Chunks grow with the memory, from 2 MiB to 32 MiB; the kernel backs only
// the parts touched.
constexpr size_t SMALL_CHUNK_PAGES = 16;
constexpr size_t LARGE_CHUNK_PAGES = 256;
}  // namespace

Page* Memory::blank_page(bool whole) {
  if (!spare_.empty()) {
    Page* page = spare_.back();
    spare_.pop_back();
    if (!whole) std::memset(page->marks, 0, sizeof page->marks);
    return page;
  }
  if (chunks_.empty() || carved_ == chunks_.back().pages) {
    Chunk chunk{nullptr, 0, 0};
    {
      ChunkPool& pool = chunk_pool();
      std::lock_guard<std::mutex> lock(pool.mutex);
      if (!pool.chunks.empty()) {
        const auto& c = pool.chunks.back();
        chunk = {c.first, c.second.first, c.second.second};
        pool.chunks.pop_back();
        pool.bytes -= chunk.pages * sizeof(Page);
      }
    }
    if (!chunk.base) {
      chunk.pages = std::clamp(made_.size(), SMALL_CHUNK_PAGES, LARGE_CHUNK_PAGES);
      chunk.base = mmap(nullptr, chunk.pages * sizeof(Page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (chunk.base == MAP_FAILED) throw std::bad_alloc();
      ASAN_POISON_MEMORY_REGION(chunk.base, chunk.pages * sizeof(Page));  // pages not carved yet
    }
    if (!chunks_.empty()) chunks_.back().dirty = chunks_.back().pages;
    chunks_.push_back(chunk);
    carved_ = 0;
  }
  Chunk& chunk = chunks_.back();
  Page* page = static_cast<Page*>(chunk.base) + carved_;
  ASAN_UNPOISON_MEMORY_REGION(page, sizeof(Page));
  if (carved_++ < chunk.dirty) {
    if (!whole) std::memset(page->marks, 0, sizeof page->marks);
  } else {
    // The part the maker fills is faulted in at once, which costs the
    // kernel less than a fault per 4 KiB; an error leaves it to the faults.
    // Pages do not start on a system page (the versions follow the data):
    // the range starts at the system page that holds its first byte, which
    // the previous page shares and the populating leaves as it is.
    uint8_t* from = whole ? page->marks : page->data;
    uint8_t* start = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(from) & ~uintptr_t{4095});
    madvise(start, reinterpret_cast<uint8_t*>(page + 1) - start, MADV_POPULATE_WRITE);
  }
  return page;
}

Page* Memory::get_or_make_page(uint64_t page_no) {
  if (Page* page = find_page(page_no)) return page;
  std::lock_guard<SpinLock> lock(create_lock_);
  Leaf& entry = leaf_entry(page_no);
  Page* page = entry.load(std::memory_order_relaxed);
  if (!page) {
    page = blank_page(false);
    std::memset(page->data, 0x01, sizeof page->data);
    made_.push_back(page_no & ((TOP_MASK << LEAF_BITS) | LEAF_MASK));
    entry.store(page, std::memory_order_release);
  }
  return page;
}

namespace {
template <uint32_t N>
void load_elements(const Page* page, uint64_t offset, uint64_t run, uint8_t* out) {
  using T = typename zrmem::Word<N>::type;
  T* to = reinterpret_cast<T*>(out);
  if (!page) {
    std::fill(to, to + run / N, static_cast<T>(0x0101010101010101ULL));
    return;
  }
  for (uint64_t k = 0; k < run; k += N) *to++ = static_cast<T>(load<N>(page, offset + k));
}

// Copies a run element by element into a page readers may be using.
template <uint32_t N>
void store_elements(const Page* from, uint64_t from_offset, Page* to, uint64_t to_offset, uint64_t run) {
  to->bump(to_offset, run);
  if (!from) {
    for (uint64_t k = 0; k < run; k += N) zrmem::put<N>(to, to_offset + k, 0x0101010101010101ULL);
    return;
  }
  for (uint64_t k = 0; k < run; k += N) zrmem::put<N>(to, to_offset + k, load<N>(from, from_offset + k));
}
}  // namespace

bool Memory::load_run(uint64_t sa, uint64_t run, uint32_t u, uint8_t* out) const {
  const uint64_t begin = mutex.read_begin();
  if (begin & 1) return false;
  const Page* page = find_page((sa & ADDRESS_MASK) >> PAGE_SHIFT);
  const uint64_t offset = sa & (Page::SIZE - 1);
  if (u == 8)
    load_elements<8>(page, offset, run, out);
  else
    load_elements<4>(page, offset, run, out);
  return mutex.read_valid(begin);
}

template <class Fill>
bool Memory::put_run(uint64_t da, uint64_t run, Fill fill) {
  const uint64_t to_no = (da & ADDRESS_MASK) >> PAGE_SHIFT;
  const uint64_t to_offset = da & (Page::SIZE - 1);
  std::lock_guard<SpinLock> hold(mutex.stripe(to_no));
  Page* to = find_page(to_no);
  if (!to) {
    // Filled where nobody can see it, then published at once: a reader
    // sees the page without the run (no page) or with all of it.
    Page* fresh;
    {
      std::lock_guard<SpinLock> lock(create_lock_);
      fresh = blank_page(true);
    }
    const uint64_t after = to_offset + run;
    std::memset(fresh->data, 0x01, to_offset);
    std::memset(fresh->data + after, 0x01, Page::SIZE - after);
    fill(fresh, to_offset, true);
    fresh->clear_marks(0, Page::SIZE);
    fresh->mark(to_offset, run);
    std::lock_guard<SpinLock> lock(create_lock_);
    Leaf& entry = leaf_entry(to_no);
    to = entry.load(std::memory_order_relaxed);
    if (!to) {
      made_.push_back(to_no & ((TOP_MASK << LEAF_BITS) | LEAF_MASK));
      entry.store(fresh, std::memory_order_release);
      return true;
    }
    spare_.push_back(fresh);  // made meanwhile by a path that takes no stripe
  }
  fill(to, to_offset, false);
  return true;
}

bool Memory::copy_in(uint64_t sa, uint64_t da, uint64_t run, uint32_t u) {
  if (!in_range(sa, run) || !in_range(da, run)) return false;
  const uint64_t from_no = (sa & ADDRESS_MASK) >> PAGE_SHIFT;
  const uint64_t from_offset = sa & (Page::SIZE - 1);
  // Under the destination's stripe no whole-mutex holder is at work: the
  // source needs no sequence check.
  return put_run(da, run, [&](Page* to, uint64_t to_offset, bool fresh) {
    const Page* from = find_page(from_no);
    if (fresh) {
      if (u == 8)
        load_elements<8>(from, from_offset, run, to->data + to_offset);
      else
        load_elements<4>(from, from_offset, run, to->data + to_offset);
    } else if (u == 8) {
      store_elements<8>(from, from_offset, to, to_offset, run);
    } else {
      store_elements<4>(from, from_offset, to, to_offset, run);
    }
  });
}

namespace {
// Whether an aligned 16-byte SSE store is one single-copy-atomic access,
// which the processor's manual guarantees on every processor reporting AVX:
// then each of its two 8-byte halves is an element stored whole.
const bool pair_stores_atomic = __builtin_cpu_supports("avx");

// The 8-byte elements of bytes into the page from offset on (8-byte
// aligned), each one atomic store: their marks first, then the data, two
// elements to an aligned 16-byte store where that is atomic. Under the
// page's stripe, after the versions.
void put_elements8(Page* to, uint64_t offset, const uint8_t* bytes, uint64_t run) {
  uint64_t j = offset >> 3;
  const uint64_t end = (offset + run) >> 3;
  for (; j < end && (j & 7); ++j) __atomic_store_n(&to->marks[j], 0xFF, __ATOMIC_RELAXED);
  for (; j + 8 <= end; j += 8) __atomic_store_n(reinterpret_cast<uint64_t*>(&to->marks[j]), ~0ULL, __ATOMIC_RELAXED);
  for (; j < end; ++j) __atomic_store_n(&to->marks[j], 0xFF, __ATOMIC_RELAXED);
  uint64_t* words = reinterpret_cast<uint64_t*>(to->data + offset);
  const uint64_t count = run / 8;
  uint64_t k = 0;
  auto element = [&](uint64_t i) {
    uint64_t v;
    std::memcpy(&v, bytes + 8 * i, 8);
    return v;
  };
#if !defined(__SANITIZE_THREAD__)  // that checker knows only the atomics: it gets the element stores
  if (pair_stores_atomic && count >= 2) {
    if (reinterpret_cast<uintptr_t>(words) & 8) {
      __atomic_store_n(words, element(0), __ATOMIC_RELEASE);
      k = 1;
    }
    asm volatile("" ::: "memory");  // the marks stay before the data
    // One movdqa per pair, written out so that no compiler turns the loop
    // into a copy routine whose stores may be split below 8 bytes.
    for (; k + 2 <= count; k += 2) {
      const __m128i pair = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 8 * k));
      asm volatile("movdqa %1, %0" : "=m"(*reinterpret_cast<__m128i*>(words + k)) : "x"(pair));
    }
  }
#endif
  for (; k < count; ++k) __atomic_store_n(&words[k], element(k), __ATOMIC_RELEASE);
}
}  // namespace

bool Memory::store_run(const uint8_t* bytes, uint64_t da, uint64_t run, uint32_t u) {
  if (!in_range(da, run)) return false;
  return put_run(da, run, [&](Page* to, uint64_t to_offset, bool fresh) {
    if (fresh) {
      std::memcpy(to->data + to_offset, bytes, run);
      return;
    }
    to->bump(to_offset, run);
    if (u == 8 && to_offset % 8 == 0 && run % 8 == 0) {
      put_elements8(to, to_offset, bytes, run);
      return;
    }
    for (uint64_t k = 0; k < run; k += u) {
      uint64_t v = 0;
      std::memcpy(&v, bytes + k, u);
      if (u == 8)
        zrmem::put<8>(to, to_offset + k, v);
      else
        zrmem::put<4>(to, to_offset + k, v);
    }
  });
}

std::vector<uint64_t> Memory::page_numbers() const {
  std::vector<uint64_t> numbers;
  {
    std::lock_guard<SpinLock> lock(create_lock_);
    numbers = made_;
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

uint64_t Memory::translate(uint64_t address, bool write, int mode, exe_except_t* e,
                           enum_page_size_t* page_size, Core* core, Node* node) {
  if (mode & zrmode::ATB) {
    if (!core) {
      *e |= MEM_ACCESS;  // nothing to translate with
      return address;
    }
    enum_page_size_t ignored;
    address = core->addressTranslation(address, write, e, page_size ? page_size : &ignored);
    if (*e) return address;
  }
  if (mode & zrmode::PCIATB) {
    if (!node) {
      *e |= MEM_ACCESS;
      return address;
    }
    address = node->addressTranslationPCIATB(address, write, e);
  }
  return address;
}

inline bool Memory::place(uint64_t& address, uint32_t n, bool write, int mode, exe_except_t* e,
                          enum_page_size_t* page_size, Core* core, Node* node) {
  if (mode & (zrmode::ATB | zrmode::PCIATB)) {
    address = translate(address, write, mode, e, page_size, core, node);
    if (*e) return false;
  }
  const uint64_t memory_end = owner ? owner->memory_end : 0;
  // A write is refused past the end only when it starts there. The memory
  // end is the only upper bound: every address below it is backed, also
  // above 128 GiB (a write there must not be dropped without a word).
  const uint64_t last = write ? address : address + n - 1;
  if (!check_permission(address) || !check_permission(address + n - 1) || last >= memory_end) {
    *e |= add_excep(*e, SUB_OVER_CAPACITY);
    return false;
  }
  return true;
}

exe_except_t Memory::write_element(uint64_t address, uint64_t value, uint32_t n, int mode,
                                   enum_page_size_t* page_size, Core* core, Node* node) {
  exe_except_t e = 0;
  if (!place(address, n, true, mode, &e, page_size, core, node)) return e;

  const uint64_t a = address & ADDRESS_MASK;
  const uint64_t offset = a & (Page::SIZE - 1);
  const uint64_t page_no = a >> PAGE_SHIFT;
  StripeHold hold(mutex.stripe(page_no), mode);
  Page* page = get_or_make_page(page_no);
  switch (n) {  // fixed sizes let the copies inline
    case 8: store<8>(page, offset, value); break;
    case 4: store<4>(page, offset, value); break;
    case 2: store<2>(page, offset, value); break;
    default: store<1>(page, offset, value); break;
  }
  return e;
}

exe_except_t Memory::read_element(uint64_t address, uint64_t* value, uint32_t n, int mode,
                                  enum_page_size_t* page_size, Core* core, Node* node) {
  exe_except_t e = 0;
  *value = 0;
  if (!place(address, n, false, mode, &e, page_size, core, node)) return e;

  const uint64_t a = address & ADDRESS_MASK;
  const uint64_t offset = a & (Page::SIZE - 1);
  uint64_t v = 0x0101010101010101ULL;  // never-written memory; a read makes no page
  const uint64_t page_no = a >> PAGE_SHIFT;
  auto get = [&](const Page* page) {
    switch (n) {
      case 8: return load<8>(page, offset);
      case 4: return load<4>(page, offset);
      case 2: return load<2>(page, offset);
      default: return load<1>(page, offset);
    }
  };
  const Page* page = find_page(page_no);
  if (mode & zrmode::LOCK_HELD) {
    if (page) v = get(page);
  } else {
    const uint64_t begin = mutex.read_begin();
    bool done = false;
    if (!(begin & 1)) {
      if (page) v = get(page);
      done = mutex.read_valid(begin);
    }
    if (!done) {
      StripeHold hold(mutex.stripe(page_no), mode);
      page = find_page(page_no);
      v = page ? get(page) : 0x0101010101010101ULL;
    }
  }
  *value = n == 8 ? v : v & ((1ULL << (8 * n)) - 1);
  return e;
}

exe_except_t Memory::write_bytes(uint64_t address, uint64_t value, uint32_t n, int mode,
                                 enum_page_size_t* page_size, Core* core, Node* node) {
  // Every byte is attempted even after an earlier one failed.
  exe_except_t e = 0;
  for (uint32_t i = 0; i < n; ++i, value >>= 8)
    e |= write_element(address + i, value & 0xFF, 1, mode, page_size, core, node);
  return e;
}

exe_except_t Memory::read_bytes(uint64_t address, uint64_t* value, uint32_t n, int mode,
                                enum_page_size_t* page_size, Core* core, Node* node) {
  exe_except_t e = 0;
  uint64_t v = 0;
  for (uint32_t i = n; i-- > 0;) {
    uint64_t byte;
    e |= read_element(address + i, &byte, 1, mode, page_size, core, node);
    v = (v << 8) | byte;
  }
  *value = v;
  return e;
}
