// The simulated card set and its window bus: register windows over the
// nodes' register regions with a card's side effects, the card-memory window
// through the PCIATB, and the bus between cards and pinned host pages that
// the cards' DMA engines reach.
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <thread>

#include "kx_simcard_internal.h"
#include "kxdl_standin.h"
#include "kx_window.h"
#include "kx_bar_table.h"
#include "zr_node.h"

namespace kxsim {

uint64_t bar_address(int card, int slot) {
  static constexpr uint64_t slot_offset[5] = {0, 0x100000000ULL, 0, 0x200000000ULL, 0};
  return BAR_BASE + static_cast<uint64_t>(card) * BAR_CARD_STRIDE + slot_offset[slot % 5];
}

uint64_t bar_size(int slot) {
  switch (slot) {
    case 0: return kxwin::BAR01_SIZE;
    case 1: return kxwin::BAR2_SIZE;
    case 3: return kxwin::BAR3_SIZE;
    default: return 0;
  }
}

namespace {

constexpr uint64_t CORE_STRIDE2 = 0x100000;
constexpr uint64_t CORE_STRIDE4 = 0x10000;
constexpr uint64_t CR2_BEGIN = 0x2100000, CR2_END = 0x2200000;
constexpr uint64_t ATB2_BEGIN = 0x2000000, ATB2_END = 0x2010008;  // PCIATB entries and PCIATBA
constexpr uint64_t PCIATBA2 = 0x2010000;
constexpr uint64_t DMACTLP4 = 0x20A000;
constexpr uint64_t DMACTL4 = 0x250000;
constexpr uint64_t RINGS4_BEGIN = 0x210000;  // user descriptor rings, up to DMACTL4

std::mutex set_mutex;  // making and freeing cards, the fd table, the settings
std::atomic<Card*> cards[MAX_CARDS];
int card_count = -1;   // -1: not read yet
struct FdBinding {
  int fd = -1;
  int card = -1;
};
FdBinding fd_table[64];
// Every window lies in one reserved range of host addresses, cut into slots
// of 128 MiB, so an address names its card and window without a search:
// slots 0-15 hold the two register spaces of each card (2k space 2, 2k+1
// space 4), slots 16-79 the mapped memory windows, which keep no access
// rights (a direct access faults instead of reading wrong data).
constexpr int SLOT_SHIFT = 27;
constexpr uint64_t SLOT_SIZE = 1ULL << SLOT_SHIFT;
constexpr int REGISTER_SLOTS = 2 * MAX_CARDS;
constexpr int MEMORY_SLOTS = 64;
constexpr int SLOTS = REGISTER_SLOTS + MEMORY_SLOTS;
static_assert(kxwin::BAR01_SIZE <= SLOT_SIZE && kxwin::BAR2_SIZE <= SLOT_SIZE && kxwin::BAR3_SIZE <= SLOT_SIZE);

// The range, reserved on first use for the life of the process; null when
// the host refused it.
char* arena() {
  static char* const base = [] {
    void* p = ::mmap(nullptr, SLOTS * SLOT_SIZE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
  }();
  return base;
}

// A memory-window slot: the card it shows (-1 free) and the mapped size.
struct MemorySlot {
  std::atomic<int> card{-1};
  std::atomic<uint64_t> size{0};
};
MemorySlot memory_slots[MEMORY_SLOTS];
std::mutex reservation_mutex;  // taking and freeing memory-window slots

// Host memory of a register space at its slot, or null.
char* map_register_space(int card, int space) {
  char* base = arena();
  if (!base) return nullptr;
  char* at = base + (2 * card + (space == 4 ? 1 : 0)) * SLOT_SIZE;
  const size_t size = space == 4 ? kxwin::BAR3_SIZE : kxwin::BAR2_SIZE;
  void* p = ::mmap(at, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
}

// Gives a register space's memory back; the slot stays reserved.
void unmap_register_space(char* at, size_t size) {
  if (at) ::mmap(at, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
}

wq_dma_bar_t own_bar_table;
std::atomic<wq_dma_bar_t*> bar_table{nullptr};
// The driver-library stand-in's ledger of pinned pages.
bool ledger_query(int /*card*/, uint64_t address, uint64_t length) {
  return kxdl_standin_pinned(address, length) != 0;
}
std::atomic<kxsim_pinned_query_t> pinned_query{ledger_query};

int read_card_count() {
  const char* text = std::getenv("KXSIM_CARDS");
  if (!text) return MAX_CARDS;
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || n < 1 || n > MAX_CARDS) {
    std::fprintf(stderr, "KXSIM: [Error] KXSIM_CARDS=%s is not a card count 1-%d; 8 cards\n", text, MAX_CARDS);
    return MAX_CARDS;
  }
  return static_cast<int>(n);
}

bool host_bus(void* arg, Node* node, uint64_t address, void* data, uint64_t length, bool write);
uint8_t* host_view(void* arg, Node* node, uint64_t address, uint64_t length, bool write);

Card* make_card(int k) {
  auto* c = new Card;
  c->card = k;
  char* s2 = map_register_space(k, 2);
  char* s4 = map_register_space(k, 4);
  if (!s2 || !s4) {
    std::fprintf(stderr, "KXSIM: [Error] no host memory for the register windows of card %d\n", k);
    unmap_register_space(s2, kxwin::BAR2_SIZE);
    unmap_register_space(s4, kxwin::BAR3_SIZE);
    delete c;
    return nullptr;
  }
  c->space2 = s2;
  c->space4 = s4;
  // Memory and tables are set before the threads start, so they see them.
  Node* node = zrsim_kx_init(CORES, "Card", reinterpret_cast<uint64_t>(s2), reinterpret_cast<uint64_t>(s4));
  c->node = node;
  node->card = k;
  {
    std::lock_guard<std::mutex> lock(node->node_mutex);
    zrsim_init_kxmaa(node->memory, 0, MEMORY_SIZE);
    std::memcpy(c->space2 + INIT_WORD_OFFSET, &INIT_WORD, 8);
  }
  node->set_host_bus(host_bus, c);
  node->set_host_view(host_view);
  install_faults(*c);
  return c;
}

// The other cards' peer tables are read by their DMA threads under their node mutex.
void link_peers() {
  for (int i = 0; i < MAX_CARDS; ++i) {
    Card* a = cards[i].load();
    if (!a) continue;
    std::lock_guard<std::mutex> lock(a->node->node_mutex);
    for (int j = 0; j < MAX_CARDS; ++j) {
      Card* b = cards[j].load();
      a->node->peers[j] = b ? b->node : nullptr;
    }
  }
}

// ---- register windows ------------------------------------------------------

// Which region of which card an address lies in.
struct Place {
  Card* card = nullptr;
  int space = -1;  // 2, 4: register space; 0: memory window
  uint64_t offset = 0;
};

// The address decides: its slot in the window range, then the slot's card.
// Inlined: every window access starts here.
[[gnu::always_inline]] inline Place locate(const void* address) {
  static char* const base = arena();
  const uint64_t from_base = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(base);
  if (!base || from_base >= SLOTS * SLOT_SIZE) return {};
  const int slot = static_cast<int>(from_base >> SLOT_SHIFT);
  const uint64_t offset = from_base & (SLOT_SIZE - 1);
  if (slot < REGISTER_SLOTS) {
    Card* c = cards[slot >> 1].load(std::memory_order_acquire);
    const bool space4 = slot & 1;
    if (!c || offset >= (space4 ? kxwin::BAR3_SIZE : kxwin::BAR2_SIZE)) return {};
    return {c, space4 ? 4 : 2, offset};
  }
  const MemorySlot& m = memory_slots[slot - REGISTER_SLOTS];
  const int k = m.card.load(std::memory_order_acquire);
  if (k < 0 || offset >= m.size.load(std::memory_order_relaxed)) return {};
  Card* c = cards[k].load(std::memory_order_acquire);
  if (!c) return {};
  return {c, 0, offset};
}

// The PCIATB words are read without a lock by the memory window: each is
// loaded and stored whole (an aligned 8-byte piece), the rest byte by byte.
void load_atb_words(const char* from, uint8_t* to, uint64_t length) {
  for (uint64_t i = 0; i < length;) {
    if (reinterpret_cast<uintptr_t>(from + i) % 8 == 0 && length - i >= 8) {
      const uint64_t v = __atomic_load_n(reinterpret_cast<const uint64_t*>(from + i), __ATOMIC_RELAXED);
      std::memcpy(to + i, &v, 8);
      i += 8;
    } else {
      to[i] = __atomic_load_n(reinterpret_cast<const uint8_t*>(from + i), __ATOMIC_RELAXED);
      ++i;
    }
  }
}

void store_atb_words(char* to, const uint8_t* from, uint64_t length) {
  for (uint64_t i = 0; i < length;) {
    if (reinterpret_cast<uintptr_t>(to + i) % 8 == 0 && length - i >= 8) {
      uint64_t v;
      std::memcpy(&v, from + i, 8);
      __atomic_store_n(reinterpret_cast<uint64_t*>(to + i), v, __ATOMIC_RELAXED);
      i += 8;
    } else {
      __atomic_store_n(reinterpret_cast<uint8_t*>(to + i), from[i], __ATOMIC_RELAXED);
      ++i;
    }
  }
}

bool overlaps(uint64_t offset, uint64_t length, uint64_t begin, uint64_t end) {
  return offset < end && offset + length > begin;
}

bool is_dma_control(uint64_t offset, uint64_t length) {
  if (overlaps(offset, length, DMACTLP4, DMACTLP4 + 16)) return true;
  if (offset < DMACTL4 || offset >= DMACTL4 + CORES * 0x1000) return false;
  return ((offset - DMACTL4) % 0x1000) < 0x20;
}

// Changes the bytes of [offset, offset + length) that the word at `word`
// covers: each byte b becomes (b & keep) | set, byte for byte of the two
// masks, so a read of part of the word sees that part of what a read of all
// of it sees.
void patch(uint8_t* data, uint64_t offset, uint64_t length, uint64_t word, uint64_t keep, uint64_t set) {
  if (!overlaps(offset, length, word, word + 8)) return;
  for (uint64_t a = std::max(offset, word); a < std::min(offset + length, word + 8); ++a) {
    const unsigned shift = static_cast<unsigned>(8 * (a - word));
    uint8_t& b = data[a - offset];
    b = static_cast<uint8_t>((b & (keep >> shift)) | (set >> shift));
  }
}

// Whether any fault of the card changes what a read sees.
bool has_overlay(const Card& c) {
  return c.uninit.load(std::memory_order_relaxed) || c.hang.load(std::memory_order_relaxed) != 0 ||
         c.pending[0].load(std::memory_order_relaxed) >= 0;
}

// What the card's faults make a read of [offset, offset + length) of a
// register space see, given the bytes the card holds there.
void overlay(Card& c, int space, uint64_t offset, uint8_t* data, uint64_t length) {
  if (space == 2 && c.uninit.load(std::memory_order_relaxed)) patch(data, offset, length, INIT_WORD_OFFSET, 0, 0);
  if (space != 4) return;
  if (const uint32_t hang = c.hang.load(std::memory_order_relaxed); hang && offset < CORES * CORE_STRIDE4) {
    const uint64_t core = offset / CORE_STRIDE4;
    if ((hang >> core) & 1) patch(data, offset, length, core * CORE_STRIDE4, ~3ULL, 2);
  }
  for (const auto& p : c.pending) {
    const int64_t d = p.load(std::memory_order_relaxed);
    if (d < 0) break;
    patch(data, offset, length, static_cast<uint64_t>(d), ~0xFULL, 1);
  }
}

// The card's own privileged engine copying its registers into host memory
// (the read-back through the DMA engine) sees what a window read sees.
// Runs in the thread of the engine's pass, which holds the node mutex for
// it; the descriptor in progress is the one the ring's position names, taken.
void overlay_dma_out(Card& c, uint64_t address, uint8_t* data, uint64_t length) {
  if (!has_overlay(c)) return;
  Node& n = *c.node;
  if (!n.on_dma_pass()) return;
  const system_common_reg_nonpre_t& r = *n.node_reg_area;
  const dma_descriptor_t& d = r.DMADESP[r.DMACTLP[1] & 0x7F];
  if ((d.word[0] & 0xF) != 8) return;
  const uint64_t source_field = (d.word[1] >> 40) & 7, destination_field = (d.word[1] >> 36) & 7;
  if (destination_field != VH_SYSTEM_ADDRESS_SPACE) return;
  int space;
  if (source_field == KX_REGISTER_ADDRESS_SPACE_2) space = 2;
  else if (source_field == KX_REGISTER_ADDRESS_SPACE_4) space = 4;
  else return;
  constexpr uint64_t ADDRESS = 0xFFFFFFFFFFFFULL, OTHER_CARD = 0xF00000000000ULL;
  const uint64_t src = d.word[2] & ADDRESS, dst = d.word[3] & ADDRESS & ~3ULL;
  const uint64_t total = d.word[1] & 0xFFFFFFFCULL;
  if (src >= OTHER_CARD || address < dst || address - dst >= total || length > total - (address - dst)) return;
  overlay(c, space, (src & ~3ULL) + (address - dst), data, length);
}

// The lock that guards a register word against the card's own threads (a
// core's areas its core mutex, the communication registers the CR mutex,
// everything else of the node the node mutex), and which lock that is.
struct WordLock {
  RegLock lock;
  const void* id;
};
WordLock word_lock(Card& c, int space, uint64_t offset) {
  Node& n = *c.node;
  if (space == 4 && offset < CORES * CORE_STRIDE4) {
    CoreMutex* m = n.cores[offset / CORE_STRIDE4]->core_mutex;
    return {m, m};
  }
  if (space == 2 && offset < CORES * CORE_STRIDE2) {
    CoreMutex* m = n.cores[offset / CORE_STRIDE2]->core_mutex;
    return {m, m};
  }
  if (space == 2 && offset >= CR2_BEGIN && offset < CR2_END) return {&n.cr_mutex, &n.cr_mutex};
  return {&n.node_mutex, &n.node_mutex};
}

// The lock a register run of this thread keeps for its next access, the
// stretch of register space that lock guards, and the depth of its runs.
struct RegisterRun {
  int depth = 0;
  const void* id = nullptr;  // null: nothing kept
  RegLock lock;
  const Card* card = nullptr;
  int space = 0;
  uint64_t begin = 0, end = 0;
  // Where the stretch's words are plain under the kept lock, kxw_plain_stretch
  // (kx_window.h) holds them in host addresses: stored without side effects
  // (space 2, the user descriptor rings) and loaded without an overlay.
};
thread_local RegisterRun register_run;

void release_kept() {
  if (!register_run.id) return;
  register_run.id = nullptr;
  register_run.card = nullptr;
  kxw_plain_stretch = {};
  register_run.lock.unlock();
}

// The stretch around `offset` that word_lock gives one lock for.
[[gnu::noinline]] void lock_stretch(int space, uint64_t offset, uint64_t& begin, uint64_t& end) {
  const uint64_t stride = space == 4 ? CORE_STRIDE4 : CORE_STRIDE2;
  if (offset < CORES * stride) {
    begin = offset / stride * stride;
    end = begin + stride;
  } else if (space == 4) {
    begin = CORES * stride;
    end = kxwin::BAR3_SIZE;
  } else if (offset >= CR2_BEGIN && offset < CR2_END) {
    begin = CR2_BEGIN;
    end = CR2_END;
  } else if (offset < CR2_BEGIN) {
    begin = CORES * stride;
    end = CR2_BEGIN;
  } else {
    begin = CR2_END;
    end = kxwin::BAR2_SIZE;
  }
}

// The cores a run started are all stopped: the run has ended.
void check_run_end(Card& c) {
  std::lock_guard<std::mutex> lock(c.run_mutex);
  if (c.started == 0) return;
  for (int core = 0; core < CORES; ++core) {
    if (!((c.started >> core) & 1)) continue;
    Core* k = c.node->cores[core];
    std::lock_guard<CoreMutex> core_lock(*k->core_mutex);
    if ((k->exs_page->EXS & 3) != 1) return;
  }
  c.started = 0;
  apply_flips(c);
}

// One register access with the card's side effects; the caller holds
// lock_of(space, offset).  Returns the core an EXS start went to, else -1.
[[gnu::always_inline]] inline int register_access_locked(Card& c, int space, uint64_t offset, uint8_t* data,
                                                         uint64_t length, bool write) {
  char* region = space == 2 ? c.space2 : c.space4;
  const bool atb = is_pciatb(space, offset, length);
  if (!write) {
    if (atb)
      load_atb_words(region + offset, data, length);
    else if (length == 8)
      std::memcpy(data, region + offset, 8);  // the common word: one move, no call
    else
      std::memcpy(data, region + offset, length);
    if (has_overlay(c)) overlay(c, space, offset, data, length);
    return -1;
  }
  if (atb)
    store_atb_words(region + offset, data, length);
  else if (length == 8)
    std::memcpy(region + offset, data, 8);
  else
    std::memcpy(region + offset, data, length);
  if (space != 4) return -1;
  if (offset < CORES * CORE_STRIDE4 && offset % CORE_STRIDE4 < 8) {
    const int core = static_cast<int>(offset / CORE_STRIDE4);
    Core* k = c.node->cores[core];
    const bool start = (k->exs_page->EXS & 3) == 2;
    if (start) c.corrupt[core].count = 0;
    k->run_cond->notify_all();  // start or stop: the core thread looks at EXS again
    return start ? core : -1;
  }
  if (is_dma_control(offset, length)) dma_registers_updated(c.node);
  return -1;
}

void note_start(Card& c, int core) {
  if (core < 0) return;
  std::lock_guard<std::mutex> lock(c.run_mutex);
  c.started |= 1u << core;
}

bool is_exs(int space, uint64_t offset) {
  return space == 4 && offset < CORES * CORE_STRIDE4 && offset % CORE_STRIDE4 < 8;
}

bool starts_privileged(int space, uint64_t offset, uint64_t length, bool write) {
  return write && space == 4 && overlaps(offset, length, DMACTLP4, DMACTLP4 + 8);
}

// Inside a register run the lock stays for the next word under it.  EXS and
// the privileged engine's control take other locks after theirs, so they go
// the single way (false: not taken here).
[[gnu::always_inline]] inline bool run_access(Card& c, int space, uint64_t offset, uint8_t* data, uint64_t length,
                                              bool write) {
  if (register_run.depth == 0 || starts_privileged(space, offset, length, write) || is_exs(space, offset))
    return false;
  RegisterRun& r = register_run;
  if (r.card != &c || r.space != space || offset - r.begin >= r.end - r.begin) {
    WordLock w = word_lock(c, space, offset);
    if (r.id != w.id) {
      release_kept();
      w.lock.lock();
      r.lock = w.lock;
      r.id = w.id;
    }
    r.card = &c;
    r.space = space;
    lock_stretch(space, offset, r.begin, r.end);
    kxw_plain_stretch = {};
    if (space == 2) {
      const uint64_t span = r.end - r.begin;
      // The initialisation word's overlay lies in the node's stretch.
      const bool plain_read = r.begin < CORES * CORE_STRIDE2 || r.begin == CR2_BEGIN;
      kxw_plain_stretch = {reinterpret_cast<uintptr_t>(c.space2 + r.begin), span, plain_read ? span : 0};
    } else if (r.begin == CORES * CORE_STRIDE4) {
      // The user descriptor rings store without side effects, and read
      // plainly unless a pending-descriptor fault changes what they read.
      const uint64_t span = DMACTL4 - RINGS4_BEGIN;
      const bool plain_read = c.pending[0].load(std::memory_order_relaxed) < 0;
      kxw_plain_stretch = {reinterpret_cast<uintptr_t>(c.space4 + RINGS4_BEGIN), span, plain_read ? span : 0};
    }
  }
  register_access_locked(c, space, offset, data, length, write);
  return true;
}

[[gnu::noinline]] void register_access(Card& c, int space, uint64_t offset, uint8_t* data, uint64_t length,
                                      bool write) {
  if (run_access(c, space, offset, data, length, write)) return;
  release_kept();
  // A run's end is seen at the next stop poll, or at the latest when the
  // privileged engine is set going (a read-back through the DMA engine need
  // not follow a poll that saw every core stopped).
  if (starts_privileged(space, offset, length, write)) check_run_end(c);
  int started;
  {
    RegLock word = lock_of(c, space, offset);
    std::lock_guard<RegLock> lock(word);
    started = register_access_locked(c, space, offset, data, length, write);
  }
  note_start(c, started);
  if (!write && is_exs(space, offset)) check_run_end(c);
}

// An aligned 8-byte word of a register window, found from its address
// alone and moved the short way; false when the address is no such word.
[[gnu::always_inline]] inline bool register_word(const void* address, uint64_t* value, bool write) {
  static char* const base = arena();
  const uint64_t from_base = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(base);
  if (!base || from_base >= REGISTER_SLOTS * SLOT_SIZE || (from_base & 7) != 0) return false;
  const int slot = static_cast<int>(from_base >> SLOT_SHIFT);
  Card* c = cards[slot >> 1].load(std::memory_order_acquire);
  const int space = (slot & 1) ? 4 : 2;
  const uint64_t offset = from_base & (SLOT_SIZE - 1);
  if (!c || offset + 8 > (space == 4 ? kxwin::BAR3_SIZE : kxwin::BAR2_SIZE)) return false;
  uint8_t* data = reinterpret_cast<uint8_t*>(value);
  if (!run_access(*c, space, offset, data, 8, write)) register_access(*c, space, offset, data, 8, write);
  return true;
}

// Card address the memory window offset shows through the card's PCIATB:
// the page-size word and the page's entry, as they stand (no lock; they are
// written an aligned word at a time).
uint64_t window_to_card(Card& c, uint64_t offset) {
  const uint64_t* words = reinterpret_cast<const uint64_t*>(c.space2 + ATB2_BEGIN);
  const uint64_t size_word = __atomic_load_n(reinterpret_cast<const uint64_t*>(c.space2 + PCIATBA2), __ATOMIC_RELAXED);
  if (size_word & 1) {
    const uint64_t entry = __atomic_load_n(&words[(offset >> 26) & 0x7FF], __ATOMIC_RELAXED);
    return (entry & 0xfffffc000000ULL) | (offset & 0x3ffffffULL);
  }
  const uint64_t entry = __atomic_load_n(&words[(offset >> 21) & 0x7FF], __ATOMIC_RELAXED);
  return (entry & 0xffffffe00000ULL) | (offset & 0x1fffffULL);
}

// Leaves this thread's memo of the memory window page holding `offset`
// (see KxwMemoryMemo): `host` is the window address of offset on card c.
void remember_window(Card& c, const char* host, uint64_t offset) {
  // Taken first: a remapping from here on drops the memo at its next use.
  const uint64_t generation = kxw_memory_generation.load(std::memory_order_acquire);
  const uint64_t* words = reinterpret_cast<const uint64_t*>(c.space2 + ATB2_BEGIN);
  const uint64_t* size_word = reinterpret_cast<const uint64_t*>(c.space2 + PCIATBA2);
  const uint64_t size_value = __atomic_load_n(size_word, __ATOMIC_RELAXED);
  const int shift = (size_value & 1) ? 26 : 21;
  const uint64_t page_begin = offset & ~((1ULL << shift) - 1);
  const uint64_t* entry = &words[(offset >> shift) & 0x7FF];
  const uint64_t entry_value = __atomic_load_n(entry, __ATOMIC_RELAXED);
  const char* window = host - offset;
  const int slot = static_cast<int>((window - arena()) >> SLOT_SHIFT) - REGISTER_SLOTS;
  const uint64_t mapped = memory_slots[slot].size.load(std::memory_order_relaxed);
  if (page_begin >= mapped) return;
  KxwMemoryMemo& m = kxw_memory_memo;
  m.begin = reinterpret_cast<uintptr_t>(window + page_begin);
  m.span = std::min<uint64_t>(mapped, page_begin + (1ULL << shift)) - page_begin;
  m.card = entry_value & ~((1ULL << shift) - 1) & Memory::ADDRESS_MASK;
  m.size_word = size_word;
  m.size_value = size_value;
  m.entry = entry;
  m.entry_value = entry_value;
  m.memory = &c.node->memory;
  m.memory_value = c.node->memory;
  m.memory_end = &c.node->memory_end;
  m.generation = generation;
  m.page_no = ~0ULL;
  m.page = nullptr;
}

bool size_ok(uint64_t offset, unsigned size) {
  return (size == 1 || size == 2 || size == 4 || size == 8) && (offset & (size - 1)) == 0;
}

uint64_t combine(uint64_t old, kxw_atomic_op op, uint64_t value, uint64_t expected, unsigned size) {
  const uint64_t mask = size == 8 ? ~0ULL : (1ULL << (8 * size)) - 1;
  old &= mask;
  switch (op) {
    case KXW_XCHG: return value & mask;
    case KXW_ADD: return (old + value) & mask;
    case KXW_AND: return old & value;
    case KXW_OR: return (old | value) & mask;
    case KXW_CAS: return old == (expected & mask) ? value & mask : old;
  }
  return old;
}

class SimBus final : public KxWindowBus {
 public:
  void* map(int fd, size_t size, off_t offset) override {
    const int k = kxsim_fd_card(fd);
    Card* c = k < 0 ? nullptr : cards[k].load();
    if (!c) {
      errno = EBADF;
      return MAP_FAILED;
    }
    if (offset == kxwin::BAR3_OFFSET && size <= kxwin::BAR3_SIZE) return c->space4;
    if (offset == kxwin::BAR2_OFFSET && size <= kxwin::BAR2_SIZE) return c->space2;
    if ((offset == kxwin::BAR01_OFFSET || offset == kxwin::BAR01_OFFSET_DEV) && size <= kxwin::BAR01_SIZE) {
      char* base = arena();
      if (!base) {
        errno = ENOMEM;
        return MAP_FAILED;
      }
      std::lock_guard<std::mutex> lock(reservation_mutex);
      for (int i = 0; i < MEMORY_SLOTS; ++i) {
        MemorySlot& m = memory_slots[i];
        if (m.card.load(std::memory_order_relaxed) >= 0) continue;
        m.size.store(size, std::memory_order_relaxed);
        m.card.store(k, std::memory_order_release);
        return base + (REGISTER_SLOTS + i) * SLOT_SIZE;
      }
      errno = ENOMEM;
      return MAP_FAILED;
    }
    errno = EINVAL;
    return MAP_FAILED;
  }

  int unmap(void* base, size_t size) override {
    for (auto& slot : cards) {
      Card* c = slot.load();
      if (c && (base == c->space2 || base == c->space4)) return 0;  // the node keeps its registers
    }
    if (char* a = arena(); a && base >= a && base < a + SLOTS * SLOT_SIZE) {
      const uint64_t from_base = static_cast<uint64_t>(static_cast<char*>(base) - a);
      const int slot = static_cast<int>(from_base >> SLOT_SHIFT) - REGISTER_SLOTS;
      std::lock_guard<std::mutex> lock(reservation_mutex);
      if (slot < 0 || (from_base & (SLOT_SIZE - 1)) != 0 || memory_slots[slot].card.load() < 0) {
        errno = EINVAL;
        return -1;
      }
      memory_slots[slot].card.store(-1, std::memory_order_release);
      memory_slots[slot].size.store(0, std::memory_order_relaxed);
      kxw_memory_generation.fetch_add(1, std::memory_order_acq_rel);
      return 0;  // the slot stays reserved, without access rights
    }
    return ::munmap(base, size);
  }

  uint64_t load(const void* base, uint64_t offset, unsigned size) override {
    const Place p = locate(static_cast<const char*>(base) + offset);
    if (!p.card) return kx_real_window_bus().load(base, offset, size);
    if (!size_ok(p.offset, size)) return 0;
    uint64_t v = 0;
    if (p.space == 0) {
      Node* n = p.card->node;
      if (size == 8) remember_window(*p.card, static_cast<const char*>(base) + offset, p.offset);
      const uint64_t a = window_to_card(*p.card, p.offset);
      if (a + size <= n->memory_end && n->memory->read_clean(a, size, &v)) return v;
      n->memory->read(a, &v, size, zrmode::ABSOLUTE, nullptr, nullptr, n);
      return v;
    }
    Memory::stream_release();  // a status poll waits for the card's threads
    register_access(*p.card, p.space, p.offset, reinterpret_cast<uint8_t*>(&v), size, false);
    return v;
  }

  void store(void* base, uint64_t offset, uint64_t value, unsigned size) override {
    const Place p = locate(static_cast<char*>(base) + offset);
    if (!p.card) return kx_real_window_bus().store(base, offset, value, size);
    if (!size_ok(p.offset, size)) return;
    if (p.space == 0) {
      Node* n = p.card->node;
      if (size == 8) remember_window(*p.card, static_cast<const char*>(base) + offset, p.offset);
      const uint64_t a = window_to_card(*p.card, p.offset);
      // The memory upload streams words page by page: the page's stripe stays with this thread.
      if (size == 8 && a < n->memory_end && n->memory->store_streamed(a, value)) return;
      if (a < n->memory_end && n->memory->write_clean(a, size, value)) return;
      n->memory->write(a, value, size, zrmode::ABSOLUTE, nullptr, nullptr, n);
      return;
    }
    Memory::stream_release();  // a register write may start the card's threads
    register_access(*p.card, p.space, p.offset, reinterpret_cast<uint8_t*>(&value), size, true);
  }

  uint64_t atomic(void* base, uint64_t offset, kxw_atomic_op op, uint64_t value, uint64_t expected,
                  unsigned size) override {
    const Place p = locate(static_cast<char*>(base) + offset);
    if (!p.card) return kx_real_window_bus().atomic(base, offset, op, value, expected, size);
    if (!size_ok(p.offset, size)) return 0;
    Memory::stream_release();
    Card& c = *p.card;
    uint64_t old = 0;
    if (p.space == 0) {
      Node* n = c.node;
      const uint64_t a = window_to_card(c, p.offset);
      // The stripe of the element's page keeps every other access out of it.
      std::lock_guard<SpinLock> lock(n->memory->get_mutex()->stripe((a & Memory::ADDRESS_MASK) >> Memory::PAGE_SHIFT));
      const int mode = zrmode::ABSOLUTE | zrmode::LOCK_HELD;
      n->memory->read(a, &old, size, mode, nullptr, nullptr, n);
      n->memory->write(a, combine(old, op, value, expected, size), size, mode, nullptr, nullptr, n);
      return old;
    }
    release_kept();  // the atomic takes its word's lock itself
    int started;
    {
      RegLock word = lock_of(c, p.space, p.offset);
      std::lock_guard<RegLock> lock(word);
      register_access_locked(c, p.space, p.offset, reinterpret_cast<uint8_t*>(&old), size, false);
      uint64_t now = combine(old, op, value, expected, size);
      started = register_access_locked(c, p.space, p.offset, reinterpret_cast<uint8_t*>(&now), size, true);
    }
    note_start(c, started);
    return old;
  }

  void memory_done(void* base) override {
    release_kept();            // the card's memory is given back under its node mutex
    Memory::stream_release();  // before the memory it may keep a stripe of goes
    const Place p = locate(base);
    if (p.card && p.space == 0) renew_memory(*p.card);
  }

  // A word of the plain stretch a register run keeps the lock of is moved
  // at once (an aligned word: the PCIATB words among them are read without
  // a lock elsewhere); every other word goes the way of its kind.
  uint64_t load_register(const void* base, uint64_t offset) override {
    const uintptr_t a = reinterpret_cast<uintptr_t>(base) + offset;
    const KxwPlainStretch& s = kxw_plain_stretch;
    if (a - s.begin < s.load_span && (a & 7) == 0)
      return __atomic_load_n(reinterpret_cast<const uint64_t*>(a), __ATOMIC_RELAXED);
    return load_register_other(base, offset);
  }
  void store_register(void* base, uint64_t offset, uint64_t value) override {
    const uintptr_t a = reinterpret_cast<uintptr_t>(base) + offset;
    const KxwPlainStretch& s = kxw_plain_stretch;
    if (a - s.begin < s.store_span && (a & 7) == 0) {
      __atomic_store_n(reinterpret_cast<uint64_t*>(a), value, __ATOMIC_RELAXED);
      return;
    }
    store_register_other(base, offset, value);
  }
  [[gnu::noinline]] uint64_t load_register_other(const void* base, uint64_t offset) {
    uint64_t v = 0;
    if (register_word(static_cast<const char*>(base) + offset, &v, false)) return v;
    return load(base, offset, 8);
  }
  [[gnu::noinline]] void store_register_other(void* base, uint64_t offset, uint64_t value) {
    if (!register_word(static_cast<char*>(base) + offset, &value, true)) store(base, offset, value, 8);
  }

  void register_run_begin() override {
    if (register_run.depth++ == 0) Memory::stream_release();  // the run's words may start the card's threads
  }
  void register_run_end() override {
    if (register_run.depth > 0 && --register_run.depth == 0) release_kept();
  }
};

// ---- the bus between cards and host pages ------------------------------

// Takes a lock of another card's thread without waiting forever: two cards'
// DMA engines writing into each other's registers would otherwise deadlock.

bool peer_access(Card& from, Card& to, int slot, uint64_t offset, uint8_t* data, uint64_t length, bool write) {
  if (slot == 0) {
    Node* n = to.node;
    // A run through the card's own memory window could overlap what the
    // same transfer writes: its engine goes chunk by chunk instead.
    if (&from == &to && length > 8) return false;
    // The engine moves a chunk of at most 8 bytes at a time: inside one
    // PCIATB page and aligned, it is one translation and one access.
    if (length <= 8 && (length & (length - 1)) == 0 && offset % length == 0) {
      static_assert(std::endian::native == std::endian::little, "bytes in card-memory order");
      const uint64_t a = window_to_card(to, offset);
      uint64_t v = 0;
      if (write) {
        std::memcpy(&v, data, length);
        n->memory->write(a, v, static_cast<uint32_t>(length), zrmode::ABSOLUTE, nullptr, nullptr, n);
      } else {
        n->memory->read(a, &v, static_cast<uint32_t>(length), zrmode::ABSOLUTE, nullptr, nullptr, n);
        std::memcpy(data, &v, length);
      }
      return true;
    }
    for (uint64_t i = 0; i < length; ++i) {
      const uint64_t a = window_to_card(to, offset + i);
      if (write) {
        n->memory->write(a, data[i], 1, zrmode::ABSOLUTE, nullptr, nullptr, n);
      } else {
        uint64_t v = 0;
        n->memory->read(a, &v, 1, zrmode::ABSOLUTE, nullptr, nullptr, n);
        data[i] = static_cast<uint8_t>(v);
      }
    }
    return true;
  }
  const int space = slot == 1 ? 2 : 4;
  if (&from == &to) {
    // The calling thread may hold this card's own locks.
    std::fprintf(stderr, "KXSIM: card %d reached its own register BAR through the bus: refused\n", from.card);
    return false;
  }
  RegLock m = lock_of(to, space, offset);
  if (!m.try_lock_bounded(100000)) {
    std::fprintf(stderr, "KXSIM: registers of card %d stayed busy: bus access refused\n", to.card);
    return false;
  }
  const int started = register_access_locked(to, space, offset, data, length, write);
  m.unlock();
  note_start(to, started);
  return true;
}

// Calls f(card, slot, base, size) for every BAR window of the bus address
// table in use, until f returns true; whether one did.
template <class F>
bool any_bar(F f) {
  const wq_dma_bar_t* table = bar_table.load();
  if (!table) table = &own_bar_table;
  for (int k = 0; k < MAX_CARDS; ++k)
    for (int slot : {0, 1, 3})
      if (table->size[k][slot] != 0 && f(k, slot, table->addr[k][slot], table->size[k][slot])) return true;
  return false;
}

bool host_bus(void* arg, Node* /*node*/, uint64_t address, void* data, uint64_t length, bool write) {
  Card& from = *static_cast<Card*>(arg);
  bool moved = false;
  if (any_bar([&](int k, int slot, uint64_t base, uint64_t size) {
        if (address < base || address - base >= size) return false;
        Card* to = find_card(k);
        moved = to && length <= size - (address - base) &&
                peer_access(from, *to, slot, address - base, static_cast<uint8_t*>(data), length, write);
        return true;
      }))
    return moved;
  const kxsim_pinned_query_t query = pinned_query.load();
  if (length == 0 || !query(from.card, address, length)) return false;
  // A pinned page's DMA address is its host address.
  if (write) {
    // Register bytes come a chunk or a run of one register area at a time;
    // what the card's faults make them read as is what host memory gets.
    if (!has_overlay(from)) {
      std::memcpy(reinterpret_cast<void*>(address), data, length);
      return true;
    }
    uint8_t seen[0x1000];
    for (uint64_t i = 0; i < length; i += sizeof seen) {
      const uint64_t n = std::min<uint64_t>(sizeof seen, length - i);
      std::memcpy(seen, static_cast<const uint8_t*>(data) + i, n);
      overlay_dma_out(from, address + i, seen, n);
      std::memcpy(reinterpret_cast<void*>(address + i), seen, n);
    }
  } else
    std::memcpy(data, reinterpret_cast<const void*>(address), length);
  return true;
}

// Pinned host pages outside every card's BARs, which the bus copies with a
// plain memcpy, are what a DMA pass may copy straight from or into; not
// where the card's faults change what host memory gets.
uint8_t* host_view(void* arg, Node* /*node*/, uint64_t address, uint64_t length, bool write) {
  Card& from = *static_cast<Card*>(arg);
  if (any_bar([&](int, int, uint64_t base, uint64_t size) { return address < base + size && address + length > base; }))
    return nullptr;
  if (write && has_overlay(from)) return nullptr;
  const kxsim_pinned_query_t query = pinned_query.load();
  if (length == 0 || !query(from.card, address, length)) return nullptr;
  return reinterpret_cast<uint8_t*>(address);  // a pinned page's DMA address is its host address
}

}  // namespace

Card* find_card(int card) {
  if (card < 0 || card >= MAX_CARDS) return nullptr;
  return cards[card].load(std::memory_order_acquire);
}

RegLock lock_of(Card& c, int space, uint64_t offset) { return word_lock(c, space, offset).lock; }

bool is_pciatb(int space, uint64_t offset, uint64_t length) {
  return space == 2 && offset < ATB2_END && offset + length > ATB2_BEGIN;
}

}  // namespace kxsim

using namespace kxsim;

KxWindowBus& kx_platform_window_bus() {
  static SimBus bus;
  return bus;
}

int kxsim_card_count() {
  std::lock_guard<std::mutex> lock(set_mutex);
  if (card_count < 0) card_count = read_card_count();
  return card_count;
}

void kxsim_set_card_count(int n) {
  std::lock_guard<std::mutex> lock(set_mutex);
  card_count = n < 1 ? 1 : (n > MAX_CARDS ? MAX_CARDS : n);
}

Node* kxsim_card_node(int card) {
  if (card < 0 || card >= kxsim_card_count()) return nullptr;
  std::lock_guard<std::mutex> lock(set_mutex);
  Card* c = cards[card].load();
  if (!c) {
    c = make_card(card);
    if (!c) return nullptr;
    cards[card].store(c, std::memory_order_release);
    if (own_bar_table.size[card][0] == 0) kxsim_fill_bar_table(&own_bar_table);
    if (wq_dma_bar_t* t = bar_table.load()) kxsim_fill_bar_table(t);
    link_peers();
  }
  return c->node;
}

Node* kxsim_find_node(int card) {
  Card* c = find_card(card);
  return c ? c->node : nullptr;
}

void kxsim_reset() {
  std::lock_guard<std::mutex> lock(set_mutex);
  for (auto& slot : cards) {
    Card* c = slot.exchange(nullptr);
    if (!c) continue;
    kxw_memory_generation.fetch_add(1, std::memory_order_acq_rel);
    sw_kx_fini(c->node);
    unmap_register_space(c->space2, kxwin::BAR2_SIZE);
    unmap_register_space(c->space4, kxwin::BAR3_SIZE);
    delete c;
  }
  card_count = -1;
}

bool kxsim_bind_fd(int fd, int card) {
  std::lock_guard<std::mutex> lock(set_mutex);
  for (FdBinding& b : fd_table)
    if (b.fd < 0) {
      b = {fd, card};
      return true;
    }
  return false;
}

void kxsim_unbind_fd(int fd) {
  std::lock_guard<std::mutex> lock(set_mutex);
  for (FdBinding& b : fd_table)
    if (b.fd == fd) b = {};
}

int kxsim_fd_card(int fd) {
  std::lock_guard<std::mutex> lock(set_mutex);
  if (fd < 0) return -1;
  for (const FdBinding& b : fd_table)
    if (b.fd == fd) return b.card;
  return -1;
}

void kxsim_fill_bar_table(wq_dma_bar_t* table) {
  if (!table) return;
  static const char* const names[5] = {"BAR01", "BAR23", "", "BAR4", ""};
  const int n = card_count < 0 ? read_card_count() : card_count;
  if (table->count < n) table->count = n;
  for (int s = 0; s < 5; ++s)
    if (table->name[s][0] == '\0') std::snprintf(table->name[s], sizeof table->name[s], "%s", names[s]);
  for (int k = 0; k < n; ++k)
    for (int s : {0, 1, 3})
      if (table->size[k][s] == 0) {
        table->addr[k][s] = bar_address(k, s);
        table->size[k][s] = bar_size(s);
      }
}

void kx_platform_share_bar_table(wq_dma_bar_t* table) { bar_table.store(table); }

void kxsim_attach_bar_table(wq_dma_bar_t* table) {
  {
    std::lock_guard<std::mutex> lock(set_mutex);
    kxsim_fill_bar_table(table);
  }
  bar_table.store(table);
}

void kxsim_set_pinned_query(kxsim_pinned_query_t query) { pinned_query.store(query ? query : ledger_query); }
