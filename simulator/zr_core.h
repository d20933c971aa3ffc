// One core of a simulated card: its register areas and accessors.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "zr_api.h"
#include "zr_mem.h"
#include "zr_regs.h"

// The mutex of one core. The thread that runs the core's instructions (its
// core thread, or a caller in Node::execute_sim) holds it across many
// instructions and gives it up at the next instruction boundary as soon as
// another thread waits: every other entry point (lock, and the try-lock loops
// of the register-space accesses) raises the waiter count first, and the
// runner looks at it once per instruction. Its words have a line of their
// own: waiting threads write them, the runner reads them at every
// instruction.
class alignas(64) CoreMutex {
 public:
  void lock() {
    defer_to_runner();
    if (!m_.try_lock()) {
      announce();
      // The runner hands over within an instruction: a short spin takes the
      // mutex then without sleeping (a sleeper's wake-up would stall the
      // runner far longer); a holder that keeps it longer is waited for.
      bool got = false;
      for (int spins = 0; spins < 4096 && !got; ++spins) {
        __builtin_ia32_pause();
        got = m_.try_lock();
      }
      if (!got) m_.lock();
      withdraw();
    }
    taken();
  }
  bool try_lock() {
    if (runner_back_.load(std::memory_order_acquire) || !m_.try_lock()) return false;
    taken();
    return true;
  }
  void unlock() { m_.unlock(); }

  // A thread that spins on try_lock announces itself meanwhile.
  void announce() { waiters_.fetch_add(1, std::memory_order_relaxed); }
  void withdraw() { waiters_.fetch_sub(1, std::memory_order_relaxed); }
  bool contended() const { return waiters_.load(std::memory_order_relaxed) != 0; }

  // The runner's side: the plain mutex (the run condition waits on it), and
  // the hand-over at an instruction boundary: the mutex goes to the waiting
  // threads and comes back after one of them had it.
  std::mutex& native() { return m_; }
  void yield_to_waiters(std::unique_lock<std::mutex>& held) {
    const uint64_t seen = handoffs_.load(std::memory_order_acquire);
    held.unlock();
    for (int spins = 0; handoffs_.load(std::memory_order_acquire) == seen && contended(); ++spins) {
      if (spins < 64)
        __builtin_ia32_pause();
      else
        std::this_thread::yield();
    }
    // The runner comes back before anyone else takes the mutex again, so a
    // thread that locks it over and over cannot starve the core.
    // It waits as a waiter does: a runner holding the mutex for an access
    // into this core's registers gives its instruction up rather than wait
    // for a lock the waiting threads hold.
    runner_back_.store(true, std::memory_order_release);
    announce();
    held.lock();
    withdraw();
    runner_back_.store(false, std::memory_order_release);
  }

 private:
  void defer_to_runner() {
    for (int spins = 0; runner_back_.load(std::memory_order_acquire); ++spins) {
      if (spins < 64)
        __builtin_ia32_pause();
      else
        std::this_thread::yield();
    }
  }
  void taken() { handoffs_.fetch_add(1, std::memory_order_release); }
  std::mutex m_;
  std::atomic<int> waiters_{0};
  std::atomic<uint64_t> handoffs_{0};
  std::atomic<bool> runner_back_{false};
};

// The lock of one register word for a thread outside the simulator's own
// paths: a core's mutex (taken so that its runner hands over) or a plain one
// (the node or communication-register mutex).
class RegLock {
 public:
  RegLock() = default;
  RegLock(CoreMutex* core) : core_(core) {}  // NOLINT: either kind converts
  RegLock(std::mutex* plain) : plain_(plain) {}  // NOLINT
  explicit operator bool() const { return core_ != nullptr || plain_ != nullptr; }
  void lock() { core_ ? core_->lock() : plain_->lock(); }
  void unlock() { core_ ? core_->unlock() : plain_->unlock(); }
  // Tries for a bounded time; a core's runner is asked to hand over meanwhile.
  bool try_lock_bounded(int rounds) {
    if (core_) core_->announce();
    bool got = false;
    for (int i = 0; i < rounds && !got; ++i) {
      got = core_ ? core_->try_lock() : plain_->try_lock();
      if (!got) std::this_thread::yield();
    }
    if (core_) core_->withdraw();
    return got;
  }

 private:
  CoreMutex* core_ = nullptr;
  std::mutex* plain_ = nullptr;
};

// The core whose instructions the calling thread executes (its runner holds
// that core's mutex), or null.
extern __thread Core* zr_tls_runner;
inline Core* zr_runner() { return zr_tls_runner; }
class RunnerScope {
 public:
  explicit RunnerScope(Core* core);
  ~RunnerScope();
  RunnerScope(const RunnerScope&) = delete;
  RunnerScope& operator=(const RunnerScope&) = delete;

 private:
  Core* previous_;
};
// A runner whose instruction needs a second lock that it cannot get while a
// thread waits for its own mutex gives the instruction up instead (no register
// or memory changed yet): zr_request_retry marks it, and the instruction cycle
// undoes the fetch and runs the instruction again after a hand-over.
extern __thread bool zr_tls_retry;
inline void zr_request_retry() { zr_tls_retry = true; }
inline bool zr_retry_requested() { return zr_tls_retry; }
inline void zr_clear_retry() { zr_tls_retry = false; }

// Lines of its own: the cores of a node are made one after another, and
// each one's runner writes its fields at every instruction.
class alignas(64) Core {
 public:
  Core(int id, uint64_t space2_base, uint64_t space4_base);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Clearing: zeroes every register area, VM00 all ones (flag 1: all zeros).
  void clear_svr(char flag);

  // Register accessors. None takes a lock: callers racing with the core
  // thread hold core_mutex. Out-of-range numbers read 0 and write nothing.
  uint64_t get_sreg(kx_s_regs n) const;
  int set_sreg(kx_s_regs n, uint64_t value);
  bool get_vmr(int m, int i) const;
  void set_vmr(int m, int i, bool v);
  uint64_t get_vreg(kx_v_regs kind, int a, int b) const;
  int set_vreg(kx_v_regs kind, uint64_t value, int a, int b, int m);
  uint64_t get_sys_reg(kx_sys_regs n) const;
  int set_sys_reg(kx_sys_regs n, uint64_t value);
  exe_except_t get_comreg_val(uint64_t address, uint64_t* out) const;
  exe_except_t set_comreg_val(uint64_t address, uint64_t value);
  int get_core_id() const { return core_id; }
  void set_exception_handler_x_a(kx_core_handler_arg_t handler, void* arg) {
    exception_handler_x_a = handler;
    exception_handler_arg = arg;
  }

  // The core thread and its entry.
  static void* zrsim_core(void* core);
  int zrsim_thread();

  // User DMA rings and controls are written through register space 4; these
  // only check their arguments.
  void update_dma_dsc(const uint64_t* words, int engine, int index);
  void update_dma_ctl_reg(const uint64_t* words, int engine);

  // Dump of this core's registers and ATB.
  void dump_core_svr(std::FILE* file);
  void dump_atb(const std::string& path);

  // Trace log.
  bool open_log(const char* path);
  bool close_log();

  // Text naming the bits of word, each followed by ", " (empty for none).
  static void show_exception(exe_except_t word, std::string& text);

  // Drops remembered translations: the ATB or the run state may have changed.
  // The runner calls it whenever it takes the mutex back (every other
  // thread changes the ATB only while it has the mutex) and on every table
  // load.
  void flush_translations() {
    ++translation_epoch_;
    for (Translation& t : translations_) t.key = 0;
    for (PageSlot& p : pages_) p.key = 0;
    fetch_window = load_window = store_window = PageWindow{};
    if (decoded_) std::memset(decoded_->tags, 0xFF, sizeof decoded_->tags);
  }
  // Changes at every flush: what the runner derived from a remembered
  // translation is valid while it stays the same.
  uint64_t translation_epoch() const { return translation_epoch_; }
  // The runner's way to the card-memory pages it uses (pages are never
  // freed while a core runs): the page of a card address, or null for none
  // yet (not remembered, it may come).
  Page* page_of(Memory* memory, uint64_t card) {
    const uint64_t page_no = (card & Memory::ADDRESS_MASK) >> Memory::PAGE_SHIFT;
    // Hashed: a program and its data often lie a power of two apart.
    PageSlot& slot = pages_[(page_no * 0x9E3779B97F4A7C15ULL) >> (64 - PAGE_SLOT_BITS)];
    if (slot.key == page_no + 1 && slot.memory == memory) return slot.page;
    Page* page = memory->find_page(page_no);
    if (page) slot = {page_no + 1, memory, page};
    return page;
  }

  // The runner's remembered translation of an access that raises nothing
  // (the card address may still lie past the memory end): true with the
  // card address and page size; false when the full translation must run.
  bool remembered_clean(uint64_t address, bool write, uint64_t* card, enum_page_size_t* size) const {
    if (zr_runner() != this) return false;
    const uint64_t key = ((address >> 21) & 0x7FFFFFFULL) + 1;
    const Translation& t = translations_[key % TRANSLATIONS];
    if (t.key != key || (write && t.protect)) return false;
    *card = t.base | (address & 0x1FFFFFULL);
    *size = t.size;
    return true;
  }

  // The runner's last program, load and store pages: a 64 KiB virtual page
  // reached through a remembered translation that raises nothing (for
  // stores, a writable one), whose card page lies wholly below the memory
  // end and whose card-memory page exists. Emptied with the translations, so
  // a hit needs no epoch check; only the runner uses them.
  struct PageWindow {
    uint64_t key = 1;  // virtual address of the page; 1 (no page's) for none
    uint64_t card = 0; // card address of the page
    Page* page = nullptr;
    MemoryMutex* mutex = nullptr;  // of the memory the page is in
    bool holds(uint64_t address) const { return (address & ~(Page::SIZE - 1)) == key; }
    // The same for an instruction word, which must be aligned as well.
    bool holds_word(uint64_t address) const { return (address & ~(Page::SIZE - 8)) == key; }
  };
  PageWindow fetch_window, load_window, store_window;
  // Opens window on the page of address when the remembered translation
  // allows it; false when the access must take the common way.
  bool open_window(PageWindow& window, uint64_t address, bool write);

  // Decoded fields the runner remembers by card address of the instruction
  // word: valid while the write version of the word's block (see Page) is
  // the one taken before the word was read, and VIXR (the vector register
  // fields read it) is the one they were decoded with. Every write into card
  // memory moves the version of its block first, so a fetch needs no
  // re-read: stores into a program, DMA into its pages and caller writes
  // are seen at the next fetch; a translation change empties the fetch
  // window, which leads to another card address.
  // The slot also keeps the few fields the common scalar handlers read, in a
  // compact form they run from without the full record (it does not depend
  // on VIXR). A runner loop finds it by the instruction's virtual address
  // (its tag, set by the fetch that found the slot through a remembered
  // translation, and dropped with the translations) and checks only the
  // version.
  struct LeanForm {
    uint64_t y_imm, z_imm;  // the immediates y and z stand for when they name no register
    // Where the operands are read: y and z as value operands (a register or
    // the immediate above), z as an address operand (a register or zero).
    const uint64_t *y_at, *z_at, *z_address_at;
    uint32_t D;
    uint8_t opcode, x, y, z;  // y, z: all seven field bits, as in the record
    uint8_t cx, cx2, cy, cz, cf, cw, cw2, cfw, rf, hf;
    uint8_t branch;   // a branch instruction (ICE and TMP_ICE follow a taken one)
    uint8_t counted;  // some counter of mode 0 may change: the full record counts
    uint8_t memory;   // reaches memory, so it may be given up (zr_request_retry)
    // How the runner loop runs it (0: the full way, no compact-form handler
    // or some counter of mode 0 may change).
    uint8_t kind;
    // A whole-element VFAD (1) or VFMAD (2) on register operands apart from
    // its destination, which the full way runs straight from this form
    // (Instruction::direct_array); 0 for every other instruction. Then also
    // its registers (VIXR applied, as the slot's vixr) and mask register.
    uint8_t array;
    uint8_t vx, vy, vz, vw, m;
    const void* entry;  // where the runner loop's handler of the kind begins
  };
  struct alignas(64) DecodedSlot {
    uint64_t address;  // card address plus 1; 0 for none
    uint64_t version;  // of the word's block when the word was read
    const uint64_t* version_at;  // the block's version in its page
    uint64_t word;
    uint64_t vixr;
    LeanForm lean;
    alignas(32) unsigned char fields[352];
    unsigned char pad[32];  // a power-of-two size: the slot is found by a shift
    bool current() const { return __atomic_load_n(version_at, __ATOMIC_ACQUIRE) == version; }
  };
  static_assert(sizeof(DecodedSlot) == 512);
  static constexpr int DECODED_SLOTS = 1024;  // 8 KiB of a program
  // The slots and, for the runner loop, the virtual address of each slot's
  // instruction (an odd value, no instruction's, for none): one base reaches
  // both, and the byte offset of an instruction's tag, its address's bits
  // 10-3, gives its slot as well.
  struct DecodedSet {
    uint64_t tags[DECODED_SLOTS];
    DecodedSlot slots[DECODED_SLOTS];
    static uint64_t tag_offset(uint64_t address) { return address & ((DECODED_SLOTS - 1) << 3); }
    const uint64_t& tag_at(uint64_t offset) const {
      return *reinterpret_cast<const uint64_t*>(reinterpret_cast<const char*>(tags) + offset);
    }
    // Both from the set's own address, so a runner keeps one base for them.
    const DecodedSlot& slot_at(uint64_t offset) const {
      return *reinterpret_cast<const DecodedSlot*>(reinterpret_cast<const char*>(this) + sizeof tags +
                                                  offset * (sizeof(DecodedSlot) / sizeof(uint64_t)));
    }
  };
  static_assert(offsetof(DecodedSet, slots) == sizeof DecodedSet::tags);
  // The slots for a runner whose record has compact-form handlers for the
  // opcodes in lean_set (a bit per opcode), over the given card memory: a
  // slot's compact form names the handler of the record that made it, and
  // its version belongs to a page of that memory, so the slots are emptied
  // when a record with another set or another memory takes over.
  DecodedSet* decoded_slots(const uint64_t (&lean_set)[4], const Memory* memory) {
    if (!decoded_) {
      // Only the words that say a slot or tag is empty are written.
      decoded_ = std::make_unique_for_overwrite<DecodedSet>();
      for (DecodedSlot& slot : decoded_->slots) slot.address = 0;
      std::memset(decoded_->tags, 0xFF, sizeof decoded_->tags);
    }
    DecodedSet* set = decoded_.get();
    // Word by word: a library compare call costs more than the four words.
    const bool same_set = ((lean_set[0] ^ slots_lean_set_[0]) | (lean_set[1] ^ slots_lean_set_[1]) |
                           (lean_set[2] ^ slots_lean_set_[2]) | (lean_set[3] ^ slots_lean_set_[3])) == 0;
    if (memory->id() != slots_memory_ || !same_set) [[unlikely]] {
      for (DecodedSlot& slot : set->slots) slot.address = 0;
      std::memset(set->tags, 0xFF, sizeof set->tags);
      std::memcpy(slots_lean_set_, lean_set, sizeof slots_lean_set_);
      slots_memory_ = memory->id();
    }
    return set;
  }

  // Core ATB.
  uint64_t addressTranslation(uint64_t address, bool write, exe_except_t* e,
                              enum_page_size_t* page_size);
  enum_page_size_t hitATBDirectory(const kx_atb_dir_t* dir, uint64_t address) const;
  int update_atb(const kx_atb_dir_t* dir, const kx_atb_entry_t* entries, int index);
  exe_except_t check_atb_integrity() const;

  uint64_t space2_base;
  kx_core_handler_arg_t exception_handler_x_a = nullptr;
  void* exception_handler_arg = nullptr;
  int core_id;
  uint64_t inst_limit = 0;   // 0 = no limit
  uint64_t branch_taken = 0;
  std::FILE* trace_log = nullptr;
  uint64_t psw_mask = ~0ULL;  // compare masks of the function-test monitor
  uint64_t exs_mask = ~0ULL;
  std::atomic<int> stop_request{0};
  // Set by the core thread under core_mutex while it completes a stop (EXS
  // already reads stopped; the store at EXSRAR and the handlers still to
  // come), cleared under it when done, with the node's stop_cond signalled.
  bool stop_reporting = false;
  CoreMutex* core_mutex;
  std::condition_variable* run_cond;
  system_protect_reg_pre_t* system_area;
  system_protect_reg_nonpre_t* sys60_area;
  user_reg_pre_t* user_area;
  user_reg_nonpre_t* exs_page;
  Node* node = nullptr;
  kx_core_handler_t exception_handler_x = nullptr;
  kx_core_handler_t udma_int_handler = nullptr;
  uint8_t still = 0;
  // EXS value the monitor writes before the start value (0: none); cleared with the registers.
  uint64_t exs_init = 0;
  // Called by the core thread under core_mutex before (phase 0) and after
  // (phase 1) every instruction when set; set it under core_mutex.
  using exec_hook_t = void (*)(void* arg, Core* core, int phase);
  exec_hook_t exec_hook = nullptr;
  void* exec_hook_arg = nullptr;

 private:
  // The mutex and the run condition live outside the register images, which
  // clears, register-space writes and image loads overwrite.
  CoreMutex core_mutex_storage_;
  // Translations of 2 MB virtual blocks the runner remembers (directory,
  // entry and page size are the same across such a block); only the runner
  // uses them, other threads translate in full.
  struct Translation {
    uint64_t key;   // address bits 47-21, plus 1; 0 for none
    uint64_t base;  // card address of the block
    enum_page_size_t size;
    bool protect;
  };
  static constexpr int TRANSLATIONS = 64;
  Translation translations_[TRANSLATIONS] = {};
  uint64_t translation_epoch_ = 0;
  std::unique_ptr<DecodedSet> decoded_;
  uint64_t slots_lean_set_[4] = {};
  uint64_t slots_memory_ = 0;  // id of the memory the slots were filled from
  struct PageSlot {
    uint64_t key;  // page number plus 1; 0 for none
    Memory* memory;
    Page* page;
  };
  static constexpr int PAGE_SLOT_BITS = 5;
  static constexpr int PAGE_SLOTS = 1 << PAGE_SLOT_BITS;
  PageSlot pages_[PAGE_SLOTS] = {};
  std::condition_variable run_cond_storage_;
};
