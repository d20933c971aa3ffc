#include "zr_mem.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <new>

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

static_assert(sizeof(std::atomic<Page*>) == sizeof(Page*) && std::atomic<Page*>::is_always_lock_free,
              "zero-filled memory is a table of null atomic pointers");

Memory::Memory(Node* owner_node) : owner(owner_node) {
  top_ = static_cast<std::atomic<Leaf*>*>(std::calloc(TOP_MASK + 1, sizeof(std::atomic<Leaf*>)));
  if (!top_) throw std::bad_alloc();
}

Memory::~Memory() {
  for (uint64_t p : made_) delete find_page(p);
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

Page* Memory::get_or_make_page(uint64_t page_no) {
  if (Page* page = find_page(page_no)) return page;
  std::lock_guard<SpinLock> lock(create_lock_);
  std::atomic<Leaf*>& slot = top_[(page_no >> LEAF_BITS) & TOP_MASK];
  Leaf* leaf = slot.load(std::memory_order_relaxed);
  if (!leaf) {
    leaf = static_cast<Leaf*>(std::calloc(LEAF_MASK + 1, sizeof(Leaf)));
    if (!leaf) throw std::bad_alloc();
    leaves_.push_back(leaf);
    slot.store(leaf, std::memory_order_release);
  }
  Leaf& entry = leaf[page_no & LEAF_MASK];
  Page* page = entry.load(std::memory_order_relaxed);
  if (!page) {
    page = new Page;
    made_.push_back(page_no & ((TOP_MASK << LEAF_BITS) | LEAF_MASK));
    entry.store(page, std::memory_order_release);
  }
  return page;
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
