// Vector memory handlers: strided and two-dimensional loads and stores, the
// 16-bit store, gathers, scatters and the floating add-to-memory forms.
#include <immintrin.h>

#include "zr_arith.h"
#include "zr_core.h"
#include "zr_inst.h"
#include "zr_mem.h"
#include "zr_node.h"
#include "zr_operand.h"
#include "zr_vector.h"

using namespace zrexc;
using zrvec::HIGH;
using zrvec::LOW;

namespace {

constexpr exe_except_t TOP_MEMORY_BITS = 0xF000000000000000ULL;  // bits 63-60

// Every element translation is compared with the page size of the first clean
// one; a clean element on a page of another size is a page crossing. A
// translation that found no directory never counts.
class PageSizeRule {
 public:
  // True when this element crosses; then bit 17 is ORed into *element.
  bool check(exe_except_t* element, enum_page_size_t size) {
    if ((*element & ~(MEM_PROTECTION | SUB_OVER_CAPACITY)) != 0 || size == PAGE_NONE) return false;
    if (first_ == PAGE_NONE) {
      first_ = size;
      return false;
    }
    if (size == first_) return false;
    *element |= SUB_PAGE_CROSS;
    crossed = true;
    return true;
  }
  bool crossed = false;

 private:
  enum_page_size_t first_ = PAGE_NONE;
};

// Element i of the two-dimensional forms: 16 elements per row; Sy bits 15-0
// are the signed inner stride, bits 63-16 the signed outer one.
inline int64_t inner_stride(uint64_t sy) { return static_cast<int64_t>(sign_ext(sy & 0xFFFF, 16)); }
inline int64_t outer_stride(uint64_t sy) { return static_cast<int64_t>(sy) >> 16; }
inline uint64_t address_2d(uint64_t base, uint64_t sy, uint64_t i) {
  return base + (i % 16) * static_cast<uint64_t>(inner_stride(sy)) + (i / 16) * static_cast<uint64_t>(outer_stride(sy));
}
// Whether every stride of the form keeps width-aligned elements aligned.
template <bool TWO_D>
inline bool strides_aligned(uint64_t stride, uint32_t width) {
  if constexpr (TWO_D)
    return static_cast<uint64_t>(inner_stride(stride)) % width == 0 &&
           static_cast<uint64_t>(outer_stride(stride)) % width == 0;
  else
    return stride % width == 0;
}

// Base (Sz) and stride (Sy) of the strided and two-dimensional forms, kept in
// the record as operands and as the first two work words.
struct Strided {
  uint64_t base, stride;
};
inline Strided strided_operands(Instruction& in, const user_reg_pre_t* area) {
  const uint64_t base = rvm_read_zsr(area, in.cz, in.z);
  const uint64_t stride = rvm_read_ysr(area, in.cy, in.y);
  in.z_opr = base;
  in.y_opr = stride;
  in.work[0] = base;
  in.work[1] = stride;
  return {base, stride};
}

// The operands of a gather or scatter. The address register is VR vy, or
// with cs the register that SR[d6] names (its low six bits, as the field
// decode keeps VIXR).
struct Indexed {
  uint64_t sy, sz;
  const uint64_t* address;
};
inline Indexed indexed_operands(const Instruction& in, const user_reg_pre_t* area) {
  const uint64_t index = in.cs ? area->SR[in.d6 & 0x3F] & 0x3F : in.vy;
  return {rvm_read_ysr(area, in.cy, in.y), rvm_read_zsr(area, in.cz, in.z), area->VR[index]};
}

// Core::get_vmr for a mask number of the m field (0-15) and an element below 256.
inline bool mask_bit(const user_reg_pre_t* area, int m, int i) { return (area->VM[m][i / 64] >> (63 - i % 64)) & 1; }

// The bits of w in reverse order: element 0 of a mask word (its most
// significant bit) becomes bit 0, so the elements come in ascending order
// through the lowest set bit, whose clearing does not wait on a bit search.
inline uint64_t reversed(uint64_t w) {
  w = ((w >> 1) & 0x5555555555555555ULL) | ((w & 0x5555555555555555ULL) << 1);
  w = ((w >> 2) & 0x3333333333333333ULL) | ((w & 0x3333333333333333ULL) << 2);
  w = ((w >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((w & 0x0F0F0F0F0F0F0F0FULL) << 4);
  return __builtin_bswap64(w);
}

// The mask words of the first n elements of VM[m], elements past n cleared:
// the element loops decide 64 elements at a time.
struct ActiveWords {
  uint64_t word[4] = {};
  ActiveWords(const user_reg_pre_t* area, int m, int n) {
    for (int k = 0; k * 64 < n; ++k) {
      const int count = n - k * 64 < 64 ? n - k * 64 : 64;
      word[k] = count == 64 ? area->VM[m][k] : area->VM[m][k] & ~(~0ULL >> count);
    }
  }
  bool any() const { return (word[0] | word[1] | word[2] | word[3]) != 0; }
  // The lowest active element; any() must hold.
  int first() const {
    int k = 0;
    while (word[k] == 0) ++k;
    return k * 64 + __builtin_clzll(word[k]);
  }
  // full(i) for each run of 64 active elements from i on, one(i) for every
  // other active element, in ascending order.
  template <class Full, class One>
  [[gnu::always_inline]] void each_split(Full full, One one) const {
    for (int k = 0; k < 4; ++k) {
      const uint64_t w = word[k];
      if (w == ~0ULL) full(k * 64);
      else
        for (uint64_t rest = reversed(w); rest != 0; rest &= rest - 1) one(k * 64 + __builtin_ctzll(rest));
    }
  }
  // The highest active element; any() must hold.
  int last() const {
    int k = 3;
    while (word[k] == 0) --k;
    return k * 64 + 63 - __builtin_ctzll(word[k]);
  }
  // f(i) for every active element, in ascending order.
  template <class F>
  [[gnu::always_inline]] void each(F f) const {
    for (int k = 0; k < 4; ++k) {
      const uint64_t w = word[k];
      if (w == ~0ULL) {
#pragma GCC unroll 4  // a few instructions per element: the loop's own would bound it
        for (int i = k * 64; i < k * 64 + 64; ++i) f(i);
        continue;
      }
      for (uint64_t rest = reversed(w); rest != 0; rest &= rest - 1) f(k * 64 + __builtin_ctzll(rest));
    }
  }
};

inline void trace_element(const Core* core, uint64_t i, int bit, uint64_t address) {
  if (core->trace_log)
    std::fprintf(core->trace_log, "   idx:%d  Mask:%d  addr:%016llx \n", static_cast<int>(i), bit,
                 static_cast<unsigned long long>(address));
}

}  // namespace

// ---------------------------------------------------------------------------
// Loads.

namespace {
// The elements of a strided access cut into runs that each lie in one 64 KB
// page, every run reached through the runner's remembered translation
// without an exception (stores: nor a protected entry) and all of one page
// size, so that no element is a page crossing; the card addresses below the
// memory end and inside the access range. Elements are aligned to their
// width, so none leaves its run's page.
struct StridedRun {
  int first, count;  // elements first .. first + count - 1
  uint64_t card;     // card address of element first
};
template <uint32_t WIDTH>
bool plan_runs(Core* core, uint64_t base, uint64_t stride, int n, bool write, StridedRun* runs, int* run_count) {
  const Node* node = core->node;
  const Memory* memory = node->memory;
  const bool up = static_cast<int64_t>(stride) >= 0;
  const uint64_t step = up ? stride : 0 - stride;
  enum_page_size_t size0 = PAGE_NONE;
  int runs_made = 0;
  for (int i = 0; i < n;) {
    const uint64_t a = base + static_cast<uint64_t>(i) * stride;
    uint64_t card;
    enum_page_size_t size;
    if (!core->remembered_clean(a, write, &card, &size)) return false;
    if (i == 0) size0 = size;
    else if (size != size0) return false;  // the element path applies the page-size rule
    // The elements left in a's 64 KB page, a's own included.
    const uint64_t room = step == 0 ? static_cast<uint64_t>(n)
                                    : (up ? (a | (Page::SIZE - 1)) - a : a & (Page::SIZE - 1)) / step + 1;
    const int count = room < static_cast<uint64_t>(n - i) ? static_cast<int>(room) : n - i;
    const uint64_t other = card + static_cast<uint64_t>(count - 1) * stride;
    const uint64_t low = up ? card : other, high = up ? other : card;
    if (!memory->in_range(low, high + WIDTH - low)) return false;
    // Loads need every byte below the memory end, stores their first.
    if ((write ? high : high + WIDTH - 1) >= node->memory_end) return false;
    runs[runs_made++] = {i, count, card};
    i += count;
  }
  *run_count = runs_made;
  return true;
}

// Acquire loads (see MemoryMutex) of count elements from p on, stride bytes
// apart, into out through finish. Four loads go ahead of their stores: a
// store into the register file whose address matches a later load's low 12
// bits would otherwise hold that load up.
template <uint32_t WIDTH, class Finish>
[[gnu::always_inline]] inline void load_elements(const uint8_t* p, uint64_t stride, int count, uint64_t* out,
                                                 Finish finish) {
  using T = typename zrmem::Word<WIDTH>::type;
  auto ld = [](const uint8_t* q) -> uint64_t { return __atomic_load_n(reinterpret_cast<const T*>(q), __ATOMIC_ACQUIRE); };
  int i = 0;
  if (stride == WIDTH) {  // contiguous: fixed offsets
    for (; i + 8 <= count; i += 8, p += 8 * WIDTH) {
      const uint64_t v0 = ld(p), v1 = ld(p + WIDTH), v2 = ld(p + 2 * WIDTH), v3 = ld(p + 3 * WIDTH);
      const uint64_t v4 = ld(p + 4 * WIDTH), v5 = ld(p + 5 * WIDTH), v6 = ld(p + 6 * WIDTH), v7 = ld(p + 7 * WIDTH);
      out[i] = finish(v0);
      out[i + 1] = finish(v1);
      out[i + 2] = finish(v2);
      out[i + 3] = finish(v3);
      out[i + 4] = finish(v4);
      out[i + 5] = finish(v5);
      out[i + 6] = finish(v6);
      out[i + 7] = finish(v7);
    }
  } else {
    const uint64_t s2 = 2 * stride, s3 = 3 * stride, s4 = 4 * stride;
    for (; i + 4 <= count; i += 4, p += s4) {
      const uint64_t v0 = ld(p), v1 = ld(p + stride), v2 = ld(p + s2), v3 = ld(p + s3);
      out[i] = finish(v0);
      out[i + 1] = finish(v1);
      out[i + 2] = finish(v2);
      out[i + 3] = finish(v3);
    }
  }
  for (; i < count; ++i, p += stride) out[i] = finish(ld(p));
}

// A strided load whose elements all lie in runs plan_runs accepts: the
// elements come straight from the pages, checked once against whole-mutex
// holders. False when the element-by-element path must run (it rewrites
// every element).
template <uint32_t WIDTH, bool UPPER, bool LOWER>
bool load_runs(Core* core, uint64_t base, uint64_t stride, int n, int v, bool unsigned_lower) {
  StridedRun runs[zrvec::MAX_VL];
  int run_count;
  if (!plan_runs<WIDTH>(core, base, stride, n, false, runs, &run_count)) return false;
  Memory* memory = core->node->memory;
  const uint64_t begin = memory->mutex.read_begin();
  if (begin & 1) return false;
  user_reg_pre_t* area = core->user_area;
  uint64_t* out = area->VR[v];
  auto finish = [unsigned_lower](uint64_t value) {
    if constexpr (UPPER) value <<= 32;
    if constexpr (LOWER) value = unsigned_lower ? value : sign_ext(value, 32);
    return value;
  };
  for (int r = 0; r < run_count; ++r) {
    const StridedRun& run = runs[r];
    const Page* page = core->page_of(memory, run.card);
    if (!page) {
      const uint64_t never = finish(WIDTH == 8 ? 0x0101010101010101ULL : 0x01010101ULL);  // never written
      for (int i = 0; i < run.count; ++i) out[run.first + i] = never;
    } else {
      load_elements<WIDTH>(page->data + (run.card & (Page::SIZE - 1)), stride, run.count, out + run.first, finish);
    }
  }
  if (!memory->mutex.read_valid(begin)) return false;
  area->PSW |= 1ULL << (47 - v / 4);
  return true;
}

// f(i) for the elements first .. first + count - 1 that active selects, in
// ascending order, the mask decided a word (64 elements) at a time.
template <class Active, class F>
[[gnu::always_inline]] inline void each_in(const Active& active, int first, int count, F f) {
  const int end = first + count;
  for (int i = first; i < end;) {
    const int k = i >> 6;
    const int stop = end < (k + 1) * 64 ? end : (k + 1) * 64;
    const uint64_t range = (~0ULL >> (i & 63)) & (stop == (k + 1) * 64 ? ~0ULL : ~(~0ULL >> (stop & 63)));
    uint64_t w = active.word[k] & range;
    if (w == range) {
      for (; i < stop; ++i) f(i);
      continue;
    }
    for (uint64_t rest = reversed(w); rest != 0; rest &= rest - 1) f(k * 64 + __builtin_ctzll(rest));
    i = stop;
  }
}

// Whether active selects any of the elements first .. first + count - 1.
template <class Active>
inline bool any_in(const Active& active, int first, int count) {
  const int end = first + count;
  for (int k = first >> 6; k * 64 < end; ++k) {
    uint64_t w = active.word[k];
    if (k == first >> 6) w &= ~0ULL >> (first & 63);
    if (end < (k + 1) * 64) w &= ~(~0ULL >> (end & 63));
    if (w) return true;
  }
  return false;
}

// Whether active selects every element first .. first + count - 1.
template <class Active>
inline bool all_in(const Active& active, int first, int count) {
  const int end = first + count;
  for (int k = first >> 6; k * 64 < end; ++k) {
    uint64_t range = ~0ULL;
    if (k == first >> 6) range &= ~0ULL >> (first & 63);
    if (end < (k + 1) * 64) range &= ~(~0ULL >> (end & 63));
    if ((active.word[k] & range) != range) return false;
  }
  return true;
}

// The written marks of count aligned 8-byte words from word index first of
// the page on, under its stripe: a mark byte each, eight in one store where
// they are aligned.
inline void mark_words(Page* page, uint64_t first, uint64_t count) {
  uint64_t j = first;
  const uint64_t end = first + count;
  for (; j < end && (j & 7); ++j) __atomic_store_n(&page->marks[j], 0xFF, __ATOMIC_RELAXED);
  for (; j + 8 <= end; j += 8) __atomic_store_n(reinterpret_cast<uint64_t*>(&page->marks[j]), ~0ULL, __ATOMIC_RELAXED);
  for (; j < end; ++j) __atomic_store_n(&page->marks[j], 0xFF, __ATOMIC_RELAXED);
}

// Whether an aligned 16-byte SSE store is one single-copy-atomic access,
// which the processor's manual guarantees on every processor reporting AVX:
// then each of its two 8-byte halves is an element stored whole.
const bool wide_stores_atomic = __builtin_cpu_supports("avx");

// count 8-byte elements from el into the page words from to on (8-byte
// aligned), in ascending order, each element one atomic store: two at a
// time where the processor makes an aligned 16-byte store atomic. Under the
// page's stripe, after the marks and versions.
inline void put_words(uint64_t* to, const uint64_t* el, int count) {
  int k = 0;
#if !defined(__SANITIZE_THREAD__)  // that checker knows only the atomics: it gets the element stores
  if (wide_stores_atomic && count >= 2) {
    if (reinterpret_cast<uintptr_t>(to) & 8) {
      __atomic_store_n(to, el[0], __ATOMIC_RELEASE);
      k = 1;
    }
    asm volatile("" ::: "memory");  // the marks and versions stay before the data
    // One movdqa per pair, written out so that no compiler turns the loop
    // into a copy routine whose stores may be split below 8 bytes; four in
    // a block, as a loop of single stores is bound by its own overhead.
    auto pair = [&](int at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(el + at)); };
    auto slot = [&](int at) -> __m128i& { return *reinterpret_cast<__m128i*>(to + at); };
    for (; k + 8 <= count; k += 8) {
      const __m128i p0 = pair(k), p1 = pair(k + 2), p2 = pair(k + 4), p3 = pair(k + 6);
      asm volatile(
          "movdqa %4, %0\n\t"
          "movdqa %5, %1\n\t"
          "movdqa %6, %2\n\t"
          "movdqa %7, %3"
          : "=m"(slot(k)), "=m"(slot(k + 2)), "=m"(slot(k + 4)), "=m"(slot(k + 6))
          : "x"(p0), "x"(p1), "x"(p2), "x"(p3));
    }
    for (; k + 2 <= count; k += 2) asm volatile("movdqa %1, %0" : "=m"(slot(k)) : "x"(pair(k)));
  }
#endif
  for (; k < count; ++k) __atomic_store_n(&to[k], el[k], __ATOMIC_RELEASE);
}

// The stores of one page under its stripe: the write versions of the blocks
// of [offset, offset + bytes) move once, then store(page) puts the elements
// there with zrmem::put (the page made first when it does not exist yet, as
// an element store makes it). Every store of the vector paths into a page
// goes through here.
template <class Store>
[[gnu::always_inline]] inline void store_in_page(Core* core, uint64_t card, uint64_t offset, uint64_t bytes,
                                                 Store store) {
  Memory* memory = core->node->memory;
  const uint64_t page_no = (card & Memory::ADDRESS_MASK) >> Memory::PAGE_SHIFT;
  std::lock_guard<SpinLock> hold(memory->mutex.stripe(page_no));
  Page* page = core->page_of(memory, card);
  if (!page) page = memory->get_or_make_page(page_no);
  page->bump(offset, bytes);
  store(page);
}

// store_in_page for the blocks of the set blocks (bit b: block b).
template <class Store>
[[gnu::always_inline]] inline void store_in_blocks(Core* core, uint64_t card, uint32_t blocks, Store store) {
  Memory* memory = core->node->memory;
  const uint64_t page_no = (card & Memory::ADDRESS_MASK) >> Memory::PAGE_SHIFT;
  std::lock_guard<SpinLock> hold(memory->mutex.stripe(page_no));
  Page* page = core->page_of(memory, card);
  if (!page) page = memory->get_or_make_page(page_no);
  for (uint32_t rest = blocks; rest != 0; rest &= rest - 1) page->bump_block(__builtin_ctz(rest));
  store(page);
}

// Every element of a contiguous run of lanes (VSTU: the upper ones, VSTL:
// the lower ones) of elements first .. first + count - 1 into the page from
// offset at on, under its stripe: the marks as the element stores leave
// them, the data two lanes to an aligned 8-byte store, which keeps each lane
// whole. Apart from the element loop so as not to weigh on it.
template <bool UPPER>
[[gnu::noinline]] void put_lanes(Page* page, const uint64_t* in, int first, int count, uint64_t at) {
  const uint64_t end_at = at + static_cast<uint64_t>(count) * 4;
  uint64_t mark_at = at;
  if (mark_at & 4) {
    page->mark_bits(mark_at >> 3, 0xF0);
    mark_at += 4;
  }
  mark_words(page, mark_at >> 3, (end_at - mark_at) / 8);
  if ((end_at - mark_at) & 4) page->mark_bits((end_at - 4) >> 3, 0x0F);
  auto lane = [in](int i) -> uint64_t { return (UPPER ? in[i] >> 32 : in[i]) & LOW; };
  auto put4 = [page](uint64_t o, uint64_t v) {
    __atomic_store_n(reinterpret_cast<uint32_t*>(page->data + o), static_cast<uint32_t>(v), __ATOMIC_RELEASE);
  };
  auto put8 = [page](uint64_t o, uint64_t v) {
    __atomic_store_n(reinterpret_cast<uint64_t*>(page->data + o), v, __ATOMIC_RELEASE);
  };
  int i = first;
  const int end = first + count;
  if (at & 4) {
    put4(at, lane(i++));
    at += 4;
  }
  for (; i + 8 <= end; i += 8, at += 32) {
    const uint64_t w0 = lane(i) | lane(i + 1) << 32, w1 = lane(i + 2) | lane(i + 3) << 32;
    const uint64_t w2 = lane(i + 4) | lane(i + 5) << 32, w3 = lane(i + 6) | lane(i + 7) << 32;
    put8(at, w0);
    put8(at + 8, w1);
    put8(at + 16, w2);
    put8(at + 24, w3);
  }
  for (; i + 2 <= end; i += 2, at += 8) put8(at, lane(i) | lane(i + 1) << 32);
  if (i < end) put4(at, lane(i));
}

// The stores of a strided store whose elements all lie in runs plan_runs
// accepts, each run under one hold of its page's stripe. False (nothing
// stored) when the element-by-element path must run.
template <uint32_t WIDTH, bool UPPER>
bool store_runs(Core* core, uint64_t base, uint64_t stride, int n, int v, int mask) {
  const user_reg_pre_t* area = core->user_area;
  const ActiveWords active(area, mask, n);
  StridedRun runs[zrvec::MAX_VL];
  int run_count;
  if (!plan_runs<WIDTH>(core, base, stride, n, true, runs, &run_count)) return false;
  if (!active.any()) return true;
  const uint64_t* in = area->VR[v];
  for (int r = 0; r < run_count; ++r) {
    const StridedRun& run = runs[r];
    if (!any_in(active, run.first, run.count)) continue;  // stores nothing, makes no page
    // Offsets within the page: the run does not leave it.
    const uint64_t start = (run.card & (Page::SIZE - 1)) - static_cast<uint64_t>(run.first) * stride;
    const uint64_t first_at = start + static_cast<uint64_t>(run.first) * stride;
    const uint64_t last_at = start + static_cast<uint64_t>(run.first + run.count - 1) * stride;
    const uint64_t low = std::min(first_at, last_at), high = std::max(first_at, last_at);
    const bool lanes = WIDTH == 4 && stride == 4 && all_in(active, run.first, run.count);
    store_in_page(core, run.card, low, high + WIDTH - low, [&](Page* page) {
      if (WIDTH == 8 && stride == 8 && all_in(active, run.first, run.count)) {
        // Every element of a contiguous run: the marks a word (eight
        // elements) at a time, then the data, as element stores leave them.
        const uint64_t from = start + static_cast<uint64_t>(run.first) * 8;
        mark_words(page, from >> 3, static_cast<uint64_t>(run.count));
        uint64_t* to = reinterpret_cast<uint64_t*>(page->data + from);
        put_words(to, in + run.first, run.count);
        return;
      }
      if (lanes) [[unlikely]] {
        put_lanes<UPPER>(page, in, run.first, run.count, start + static_cast<uint64_t>(run.first) * 4);
        return;
      }
      each_in(active, run.first, run.count, [&](int i) {
        zrmem::put<WIDTH>(page, start + static_cast<uint64_t>(i) * stride, UPPER ? in[i] >> 32 : in[i]);
      });
    });
  }
  return true;
}
}  // namespace

template <int OPC>
exe_except_t Instruction::execute_vld(Core* core) {
  static_assert(OPC == 0x81 || OPC == 0x82 || OPC == 0x83 || OPC == 0xC1 || OPC == 0xC2 || OPC == 0xC3,
                "not a vector load");
  constexpr bool two_d = OPC >= 0xC1;
  constexpr uint32_t width = (OPC == 0x81 || OPC == 0xC1) ? 8 : 4;
  constexpr bool upper = OPC == 0x82 || OPC == 0xC2;
  constexpr bool lower = OPC == 0x83 || OPC == 0xC3;
  user_reg_pre_t* area = core->user_area;
  exe_except_t word = VECTOR_MARK;
  if (exe_except_t e = vl_rule(area)) return e;
  const auto [base, stride] = strided_operands(*this, area);
  const int n = static_cast<int>(vl);
  const int v = static_cast<int>(vx);
  const exe_except_t suppressed = csd ? (MISSING_PAGE | MISSING_SPACE) : 0;
  PageSizeRule rule;

  auto read = [&](uint64_t address, uint64_t* value, exe_except_t* e) {
    enum_page_size_t ps = PAGE_NONE;
    *e |= zr_atb_read(core, address, width, value, &ps);
    *e &= ~suppressed;
    rule.check(e, ps);
  };

  if constexpr (OPC == 0x82) {
    if (pk) {  // two 4-byte values per element
      const bool aligned = (base % 4) == 0 && (stride % 4) == 0;
      const bool odd = area->PVL32 & 1;
      for (int i = 0; i < n; ++i) {
        const uint64_t at = static_cast<uint64_t>(i);
        exe_except_t e = 0;
        uint64_t value = 0;
        if (!aligned) {
          e = SUB_BOUNDARY;
        } else {
          uint64_t hi = 0, lo = 0;
          read(base + 2 * at * stride, &hi, &e);
          if (i + 1 == n && odd) lo = area->VR[v][i] & LOW;
          else read(base + (2 * at + 1) * stride, &lo, &e);
          value = (hi << 32) | (lo & LOW);
        }
        if (e || rule.crossed) value = 0;
        core->set_vreg(KX_VR, value, v, i, -1);
        word |= fix_priority(e);
      }
      return word;
    }
  }

  const bool aligned_strides = strides_aligned<two_d>(stride, width);
  if constexpr (!two_d) {
    if (base % width == 0 && aligned_strides &&
        load_runs<width, upper, lower>(core, base, stride, n, v, cx != 0))
      return word;
  }
  uint64_t address = base;
  for (int i = 0; i < n; ++i, address += stride) {
    const uint64_t at = static_cast<uint64_t>(i);
    const uint64_t a = two_d ? address_2d(base, stride, at) : address;
    if constexpr (two_d) work[0] = a;
    exe_except_t e = 0;
    uint64_t value = 0;
    if (a % width != 0 || !aligned_strides) {
      e = SUB_BOUNDARY;
    } else {
      read(a, &value, &e);
      if constexpr (upper) value <<= 32;
      if constexpr (lower) value = cx ? value : sign_ext(value, 32);
    }
    if (e || rule.crossed) value = 0;
    area->VR[v][i] = value;  // as set_vreg without a mask: the group's modified flag below
    word |= fix_priority(e);
  }
  area->PSW |= 1ULL << (47 - v / 4);
  return word;
}

// ---------------------------------------------------------------------------
// Stores.

template <int OPC>
exe_except_t Instruction::execute_vst(Core* core) {
  static_assert(OPC == 0x90 || OPC == 0x91 || OPC == 0x92 || OPC == 0x93 || OPC == 0xD1 || OPC == 0xD2 ||
                    OPC == 0xD3,
                "not a vector store");
  constexpr bool two_d = OPC >= 0xD1;
  user_reg_pre_t* area = core->user_area;
  exe_except_t word = VECTOR_MARK;
  vl = area->VL;
  if (vl > static_cast<uint64_t>(zrvec::MAX_VL)) return ILLEGAL_DATA | VECTOR_MARK;
  // Packed forms run over PVL32 lanes; beyond 512 they would name elements past 255.
  if ((OPC == 0x90 || OPC == 0x92) && pk && area->PVL32 > zrvec::MAX_PVL32) return ILLEGAL_DATA | VECTOR_MARK;
  const auto [base, stride] = strided_operands(*this, area);
  const int n = static_cast<int>(vl);
  const int v = static_cast<int>(vx);
  const int mask = static_cast<int>(m);
  PageSizeRule rule;
  auto write_check = [&](uint64_t address, exe_except_t* check) {
    enum_page_size_t ps = PAGE_NONE;
    core->addressTranslation(address, true, check, &ps);
    return rule.check(check, ps);
  };

  if constexpr (OPC == 0x90) {  // VST2B: one check word and one write word for the whole instruction
    if ((base | stride) & 1) {
      pk = 2;
      return fix_priority(VECTOR_MARK | SUB_BOUNDARY);
    }
    if (n == 0) return word;
    if (pk && (mask & 1)) return fix_priority(word | ILLEGAL_INST);
    exe_except_t check = 0;
    const uint64_t count = pk ? area->PVL32 : vl;
    for (uint64_t j = 0; j < count; ++j) {
      const uint64_t a = base + j * stride;
      // Inactive items are checked too; once a check failed the rule stays off.
      if (write_check(a, &check)) return fix_priority(word | SUB_PAGE_CROSS);
      uint64_t item;
      bool active;
      if (!pk) {
        const uint64_t el = area->VR[v][j];
        active = mask == 0 || zrvec::vm_bit(area, mask, static_cast<int>(j));
        item = pk2 ? el >> 48 : el;
      } else {
        const int i = static_cast<int>(j / 2);
        const uint64_t el = area->VR[v][i];
        if ((j & 1) == 0) {
          active = mask == 0 || zrvec::vm_bit(area, mask, i);
          item = pk2 ? el >> 48 : el >> 32;
        } else {
          active = mask == 0 || zrvec::vm_bit(area, mask + 1, i);
          item = pk2 ? el >> 16 : el;
        }
      }
      enum_page_size_t ps;
      if (active) word |= zr_atb_write(core, a, 2, item & 0xFFFF, &ps);
    }
    return fix_priority(word);
  }

  if (n == 0) return word;

  if constexpr (OPC == 0x92) {
    if (pk) {  // both lanes, lane j at base + j * stride
      if (mask & 1) return fix_priority(VECTOR_MARK | ILLEGAL_INST);
      exe_except_t e = 0;  // accumulated over the lanes
      const uint64_t lanes = area->PVL32;
      for (uint64_t j = 0; j < lanes; ++j) {
        const int i = static_cast<int>(j / 2);
        const bool active =
            (j & 1) == 0 ? zrvec::vm_bit(area, mask, i) : (mask == 0 || zrvec::vm_bit(area, mask + 1, i));
        if (!active) continue;
        const uint64_t a = base + j * stride;
        exe_except_t check = 0;
        if (write_check(a, &check)) return word | fix_priority(check);
        if ((base % 4) || (stride % 4)) return fix_priority(e | SUB_BOUNDARY);
        const uint64_t el = area->VR[v][i];
        enum_page_size_t ps;
        e |= zr_atb_write(core, a, 4, (j & 1) == 0 ? el >> 32 : el & LOW, &ps);
        word |= fix_priority(e);
      }
      return word;
    }
  }

  constexpr uint32_t width = (OPC == 0x91 || OPC == 0xD1) ? 8 : 4;
  constexpr bool upper = OPC == 0x92 || OPC == 0xD2;
  const bool aligned_strides = strides_aligned<two_d>(stride, width);
  if constexpr (!two_d) {
    if (base % width == 0 && aligned_strides && store_runs<width, upper>(core, base, stride, n, v, mask))
      return word;
  }
  StoreRun stores(core);
  uint64_t address = base;
  for (int i = 0; i < n; ++i, address += stride) {
    if (!mask_bit(area, mask, i)) continue;
    const uint64_t at = static_cast<uint64_t>(i);
    const uint64_t a = two_d ? address_2d(base, stride, at) : address;
    if constexpr (two_d) work[0] = a;
    const uint64_t value = area->VR[v][i];
    exe_except_t check = 0;  // read only by the page-size rule
    if (write_check(a, &check)) return word | fix_priority(check);
    exe_except_t e;
    enum_page_size_t ps;
    if (a % width != 0 || !aligned_strides) e = SUB_BOUNDARY;
    else e = stores.write(a, width, upper ? value >> 32 : value, &ps);
    word |= fix_priority(e);
  }
  return word;
}

// ---------------------------------------------------------------------------
// Gathers.

namespace {
// The active elements of a gather or scatter when they all lie in one 64 KB
// virtual page that the runner's remembered translation reaches without an
// exception, each aligned, below the memory end: what the element loop
// leaves, in one pass over the page; otherwise (or with no element active)
// nothing is changed and the element loop runs.
//
// The card address of the page of a gather's or scatter's first active
// element (active.any() must hold), or false.
inline bool page_of_first(Core* core, const ActiveWords& active, const uint64_t* addresses, bool write,
                          uint64_t* card_page) {
  uint64_t card;
  enum_page_size_t size;
  if (!core->remembered_clean(addresses[active.first()], write, &card, &size)) return false;
  // The remembered block maps the whole 64 KB page alike.
  *card_page = card & ~(Page::SIZE - 1);
  const Node* node = core->node;
  return node->memory->in_range(*card_page, Page::SIZE) && *card_page + Page::SIZE - 1 < node->memory_end;
}
// Whether every active element's address is aligned and on the first one's
// page, without a branch per element.
// They share their bits above the page offset when their OR and their AND
// agree there; all are aligned when their OR is.
//
// blocks (if given) receives a set of the page's 4 KiB blocks that holds
// every element's: those whose number agrees with all of theirs in the bits
// where their numbers agree.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
// The OR and AND of 64 addresses, eight to an instruction where the
// processor has the wide registers.
const bool wide_or_and = __builtin_cpu_supports("avx512f");
__attribute__((target("avx512f"))) void or_and_64(const uint64_t* a, uint64_t* any, uint64_t* all) {
  __m512i o = _mm512_loadu_si512(a), n = o;
  for (int i = 8; i < 64; i += 8) {
    const __m512i v = _mm512_loadu_si512(a + i);
    o = _mm512_or_si512(o, v);
    n = _mm512_and_si512(n, v);
  }
  const __m256i o4 = _mm256_or_si256(_mm512_maskz_extracti64x4_epi64(0xF, o, 0), _mm512_maskz_extracti64x4_epi64(0xF, o, 1));
  const __m256i n4 = _mm256_and_si256(_mm512_maskz_extracti64x4_epi64(0xF, n, 0), _mm512_maskz_extracti64x4_epi64(0xF, n, 1));
  const __m128i o2 = _mm_or_si128(_mm256_castsi256_si128(o4), _mm256_extracti128_si256(o4, 1));
  const __m128i n2 = _mm_and_si128(_mm256_castsi256_si128(n4), _mm256_extracti128_si256(n4, 1));
  *any |= static_cast<uint64_t>(_mm_cvtsi128_si64(o2) | _mm_extract_epi64(o2, 1));
  *all &= static_cast<uint64_t>(_mm_cvtsi128_si64(n2) & _mm_extract_epi64(n2, 1));
}
#else
const bool wide_or_and = false;
inline void or_and_64(const uint64_t*, uint64_t*, uint64_t*) {}
#endif

template <uint32_t WIDTH>
inline bool all_on_page(const ActiveWords& active, const uint64_t* addresses, uint32_t* blocks = nullptr) {
  uint64_t any = 0, all = ~0ULL;
  auto one = [&](int i) {
    any |= addresses[i];
    all &= addresses[i];
  };
  if (wide_or_and) {
    active.each_split([&](int from) { or_and_64(addresses + from, &any, &all); }, one);
  } else {
    active.each(one);
  }
  if (blocks) {
    // Block numbers with bit j set, for j = 0..3.
    constexpr uint32_t WITH[4] = {0xAAAA, 0xCCCC, 0xF0F0, 0xFF00};
    static_assert(Page::BLOCKS == 16, "four bits of block number");
    const uint64_t same = ~(any ^ all) >> Page::BLOCK_SHIFT, bits = all >> Page::BLOCK_SHIFT;
    uint32_t set = 0xFFFF;
    for (int j = 0; j < 4; ++j)
      if ((same >> j) & 1) set &= (bits >> j) & 1 ? WITH[j] : ~WITH[j];
    *blocks = set;
  }
  return ((any ^ all) >> Memory::PAGE_SHIFT) == 0 && any % WIDTH == 0;
}

// True when the gather was done so. The elements go straight into the
// destination unless it holds the addresses (the element path, which a
// failed sequence check leaves to run, rewrites every active element).
template <uint32_t WIDTH, bool UPPER, bool LOWER>
bool gather_one_page(Core* core, const uint64_t* addresses, int n, int mask, int v, bool unsigned_lower,
                     uint64_t* last_address) {
  user_reg_pre_t* area = core->user_area;
  const ActiveWords active(area, mask, n);
  if (!active.any()) return false;
  uint64_t card_page;
  if (!page_of_first(core, active, addresses, false, &card_page)) return false;
  Memory* memory = core->node->memory;
  const uint64_t begin = memory->mutex.read_begin();
  if (begin & 1) return false;
  const Page* page = core->page_of(memory, card_page);
  uint64_t* out = area->VR[v];
  uint64_t values[zrvec::MAX_VL];
  uint64_t* to = out == addresses ? values : out;
  constexpr uint64_t UNWRITTEN = WIDTH == 8 ? 0x0101010101010101ULL : 0x01010101ULL;
  auto finish = [&](uint64_t value) {
    if constexpr (UPPER) value <<= 32;
    if constexpr (LOWER) value = unsigned_lower ? value : sign_ext(value, 32);
    return value;
  };
  using T = typename zrmem::Word<WIDTH>::type;
  // The check first: a pass the compiler makes wide; the loads need no
  // more than the page offset then.
  if (!all_on_page<WIDTH>(active, addresses)) return false;
  if (page) {
    const uint8_t* data = page->data;
    auto ld = [data, addresses](int i) {
      return __atomic_load_n(reinterpret_cast<const T*>(data + (addresses[i] & (Page::SIZE - 1))), __ATOMIC_ACQUIRE);
    };
    active.each_split(
        [&](int from) {  // four loads ahead of their stores, which might alias them
          for (int i = from; i < from + 64; i += 4) {
            const uint64_t v0 = ld(i), v1 = ld(i + 1), v2 = ld(i + 2), v3 = ld(i + 3);
            to[i] = finish(v0);
            to[i + 1] = finish(v1);
            to[i + 2] = finish(v2);
            to[i + 3] = finish(v3);
          }
        },
        [&](int i) { to[i] = finish(ld(i)); });
  } else {
    active.each([&](int i) { to[i] = finish(UNWRITTEN); });
  }
  if (!memory->mutex.read_valid(begin)) return false;
  if (to == values) active.each([&](int i) { out[i] = values[i]; });
  zrvec::mark_written(area, static_cast<uint64_t>(v));
  *last_address = addresses[active.last()];
  return true;
}

// A run of 64 active elements of a plain scatter from element from on, in
// the page (under its stripe): operands of four read ahead, as a mark byte
// store may alias anything.
template <uint32_t WIDTH, int OPC>
[[gnu::always_inline]] inline void put_run(Page* page, const uint64_t* addresses, const uint64_t* in, int from) {
  auto item = [in](int i) { return OPC == 0xB2 ? in[i] >> 32 : OPC == 0xB3 ? in[i] & LOW : in[i]; };
  auto offset = [addresses](int i) { return addresses[i] & (Page::SIZE - 1); };
  for (int i = from; i < from + 64; i += 4) {
    const uint64_t o0 = offset(i), o1 = offset(i + 1), o2 = offset(i + 2), o3 = offset(i + 3);
    const uint64_t v0 = item(i), v1 = item(i + 1), v2 = item(i + 2), v3 = item(i + 3);
    zrmem::put<WIDTH>(page, o0, v0);
    zrmem::put<WIDTH>(page, o1, v1);
    zrmem::put<WIDTH>(page, o2, v2);
    zrmem::put<WIDTH>(page, o3, v3);
  }
}

// The plain scatter on one page: the stores in element order under one hold
// of the page's stripe. True when it was done so, with the card address of
// the last active element.
template <uint32_t WIDTH, int OPC>
bool scatter_one_page(Core* core, const uint64_t* addresses, int n, int mask, int v, uint64_t* last_card) {
  const user_reg_pre_t* area = core->user_area;
  const ActiveWords active(area, mask, n);
  if (!active.any()) return false;
  uint64_t card_page;
  if (!page_of_first(core, active, addresses, true, &card_page)) return false;
  uint32_t blocks;
  if (!all_on_page<WIDTH>(active, addresses, &blocks)) return false;
  const uint64_t* in = area->VR[v];
  auto item = [in](int i) { return OPC == 0xB2 ? in[i] >> 32 : OPC == 0xB3 ? in[i] & LOW : in[i]; };
  auto offset = [addresses](int i) { return addresses[i] & (Page::SIZE - 1); };
  store_in_blocks(core, card_page, blocks, [&](Page* page) {
    active.each_split([&](int from) { put_run<WIDTH, OPC>(page, addresses, in, from); },
        [&](int i) { zrmem::put<WIDTH>(page, offset(i), item(i)); });
  });
  *last_card = card_page | (addresses[active.last()] & (Page::SIZE - 1));
  return true;
}
}  // namespace

template <int OPC>
exe_except_t Instruction::execute_vgt(Core* core) {
  static_assert(OPC == 0xA1 || OPC == 0xA2 || OPC == 0xA3, "not a gather");
  constexpr uint32_t width = OPC == 0xA1 ? 8 : 4;
  user_reg_pre_t* area = core->user_area;
  exe_except_t word = VECTOR_MARK;
  if (exe_except_t e = vl_rule(area)) return e;
  const auto [sy, sz, addresses] = indexed_operands(*this, area);
  const int n = static_cast<int>(vl);
  const int v = static_cast<int>(vx);
  const int mask = static_cast<int>(m);
  if (!core->trace_log &&
      gather_one_page<width, OPC == 0xA2, OPC == 0xA3>(core, addresses, n, mask, v, cx != 0, &work[0])) {
    y_opr = sy;
    z_opr = sz;
    return word;
  }
  PageSizeRule rule;
  for (int i = 0; i < n; ++i) {
    if (!mask_bit(area, mask, i)) {
      zrvec::mark_written(area, vx);
      continue;
    }
    const uint64_t at = static_cast<uint64_t>(i);
    const uint64_t a = addresses[i];
    y_opr = sy;
    z_opr = sz;
    work[0] = a;
    trace_element(core, at, 1, a);
    exe_except_t e = 0;
    uint64_t value = 0;
    enum_page_size_t ps = PAGE_NONE;
    e |= zr_atb_read(core, a, width, &value, &ps);
    if constexpr (OPC == 0xA2) value <<= 32;
    if constexpr (OPC == 0xA3) value = cx ? value : sign_ext(value, 32);
    if (a % width != 0) {
      e |= SUB_BOUNDARY;
      value = 0;
    }
    rule.check(&e, ps);
    if (rule.crossed) value = 0;
    core->set_vreg(KX_VR, value, v, i, mask);
    word |= fix_priority(e);
  }
  return word;
}

// ---------------------------------------------------------------------------
// Scatters and the floating add-to-memory forms.

template <int OPC>
exe_except_t Instruction::execute_vsc(Core* core) {
  static_assert(OPC == 0xB1 || OPC == 0xB2 || OPC == 0xB3, "not a scatter");
  constexpr uint32_t width = OPC == 0xB1 ? 8 : 4;
  user_reg_pre_t* area = core->user_area;
  exe_except_t word = VECTOR_MARK;
  if (exe_except_t e = vl_rule(area)) return e;
  const auto [sy, sz, addresses] = indexed_operands(*this, area);
  const int n = static_cast<int>(vl);
  const int v = static_cast<int>(vx);
  const int mask = static_cast<int>(m);
  const bool add = OPC != 0xB3 && vlfa;
  if (!add && !core->trace_log && scatter_one_page<width, OPC>(core, addresses, n, mask, v, &work[2])) {
    y_opr = sy;
    z_opr = sz;
    return word;
  }
  const uint64_t mode = zrvec::rounding_mode(area);
  PageSizeRule rule;
  for (int i = 0; i < n; ++i) {
    if (!mask_bit(area, mask, i)) continue;
    const uint64_t at = static_cast<uint64_t>(i);
    const uint64_t a = addresses[i];
    const uint64_t value = area->VR[v][i];
    y_opr = sy;
    z_opr = sz;
    trace_element(core, at, 1, a);
    exe_except_t e = 0;
    enum_page_size_t ps = PAGE_NONE;
    work[2] = core->addressTranslation(a, true, &e, &ps);
    if (rule.check(&e, ps)) return word | fix_priority(e);
    if (a % width != 0) {
      e |= SUB_BOUNDARY;
    } else if (!add) {
      const uint64_t item = OPC == 0xB2 ? value >> 32 : OPC == 0xB3 ? value & LOW : value;
      enum_page_size_t ignored;
      e |= zr_atb_write(core, a, width, item, &ignored);
    } else {
      uint64_t old = 0;
      enum_page_size_t ignored;
      e |= zr_atb_read(core, a, width, &old, &ignored);
      if (e == 0) {
        uint64_t sum = 0;
        if constexpr (OPC == 0xB1) e |= zr_inst_arith_faddbl(value, old, &sum, mode);
        else e |= zr_inst_arith_fadsgl(value, old << 32, &sum, mode);
        // Inexact alone is dropped unless it is enabled (PSW bit 6).
        if ((e & ~TOP_MEMORY_BITS) == INEXACT && !((area->PSW >> 6) & 1)) e &= ~INEXACT;
        e |= zr_atb_write(core, a, width, OPC == 0xB1 ? sum : (sum >> 32) & LOW, &ignored);
        if (e & TOP_MEMORY_BITS) e &= TOP_MEMORY_BITS;
      }
    }
    word |= fix_priority(e);
  }
  return word;
}

template exe_except_t Instruction::execute_vld<0x81>(Core*);
template exe_except_t Instruction::execute_vld<0x82>(Core*);
template exe_except_t Instruction::execute_vld<0x83>(Core*);
template exe_except_t Instruction::execute_vld<0xC1>(Core*);
template exe_except_t Instruction::execute_vld<0xC2>(Core*);
template exe_except_t Instruction::execute_vld<0xC3>(Core*);
template exe_except_t Instruction::execute_vst<0x90>(Core*);
template exe_except_t Instruction::execute_vst<0x91>(Core*);
template exe_except_t Instruction::execute_vst<0x92>(Core*);
template exe_except_t Instruction::execute_vst<0x93>(Core*);
template exe_except_t Instruction::execute_vst<0xD1>(Core*);
template exe_except_t Instruction::execute_vst<0xD2>(Core*);
template exe_except_t Instruction::execute_vst<0xD3>(Core*);
template exe_except_t Instruction::execute_vgt<0xA1>(Core*);
template exe_except_t Instruction::execute_vgt<0xA2>(Core*);
template exe_except_t Instruction::execute_vgt<0xA3>(Core*);
template exe_except_t Instruction::execute_vsc<0xB1>(Core*);
template exe_except_t Instruction::execute_vsc<0xB2>(Core*);
template exe_except_t Instruction::execute_vsc<0xB3>(Core*);
