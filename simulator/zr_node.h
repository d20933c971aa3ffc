// One simulated card: its cores, card memory, node register areas and masks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zr_api.h"
#include "zr_core.h"
#include "zr_mem.h"
#include "zr_regs.h"

class Instruction;

class Node {
 public:
  Node(int n, const std::string& mode, uint64_t space2_base, uint64_t space4_base);
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  void clear_svr();
  void init_reg_mask();
  // Frees every page and gives the node a new, empty memory; memory_end is kept.
  void refresh_mem();

  // Communication register by number 0-1023; other numbers read 0 and write nothing.
  // Every path that reads or changes a register goes through these, under
  // cr_mutex, so read-modify-write instructions are atomic against the rest.
  uint64_t get_cr(int n) const;
  int set_cr(int n, uint64_t value);
  // Under the lock: old = CR[n], CR[n] = f(old); returns old (0 for a bad number).
  template <class F>
  uint64_t cr_modify(int n, F f) {
    if (n < 0 || n > 1023) return 0;
    std::lock_guard<std::mutex> lock(cr_mutex);
    uint64_t& reg = common_area->CR[n / 32][n % 32];
    const uint64_t old = reg;
    reg = f(old);
    return old;
  }

  // Register spaces 2 and 4 (byte addresses, first byte most significant).
  exe_except_t read_gs_data(uint64_t address, uint64_t* value, uint32_t n, uint32_t mode, uint32_t space);
  exe_except_t write_gs_data(uint64_t address, uint64_t value, uint32_t n, uint32_t space, int force);
  // A run of register bytes at address of space 2 or 4, moved as chunk
  // accesses of the DMA engine would move them (writes masked, a stopped
  // test for the guarded areas, under the owning core's mutex), for at most
  // left bytes of one plain register area: the bytes moved, 0 where the
  // area has bytes of another kind (communication registers, VM0, past the
  // end) and chunks must go one at a time.
  uint64_t register_run(uint64_t address, uint8_t* bytes, uint64_t left, uint32_t space, bool write);
  // The bytes register_run would move there, without moving them.
  uint64_t register_run_length(uint64_t address, uint64_t left, uint32_t space);
  // The core whose register areas hold a byte of register space 2 or 4, or null.
  Core* register_owner(uint64_t address, uint32_t space);
  // Communication-register space: the address selects the word and the operation.
  exe_except_t read_cr_data(uint64_t address, uint64_t* value);
  exe_except_t write_cr_data(uint64_t address, uint64_t value);
  // One read (mode 0) or write in another card's space or in host memory.
  uint64_t multi_kx_access(uint64_t target, uint64_t address, uint64_t value, uint32_t n, int mode,
                           exe_except_t* e);
  // Address-space code an address designates for user engine (core, engine).
  uint32_t judge_vh_address_type(uint64_t address, int core, int engine);

  // DMA engine.
  int dma_transfer(const char* name, int index, exe_except_t* e, int core, int engine);
  void update_pdma_dsc(const uint64_t* words, int index);
  void update_pdma_ctl_reg(const uint64_t* words);
  void set_dma_int_handler_a(kx_node_handler_arg_t handler, void* arg) {
    dma_int_handler_a = handler;
    dma_int_handler_arg = arg;
  }

  // State dump as a one-unit function-test file plus its three side files.
  void dump_yaml(const std::string& base, int core);
  void dump_node_svr(std::FILE* file);
  void dump_memory(std::FILE* file);
  void dump_dmaatb(const std::string& path);
  void dump_pciatb(const std::string& path);

  // Interactive debugger on core 0, commands from standard input.
  void debugger_main(Instruction& inst, exe_except_t& e);

  // Threads and runs.
  int launch_core(int i);
  exe_except_t execute_sim(int i);
  // True when every thread this node should have is running ("Exp" nodes have none).
  bool threads_running() const;
  static void* dma_loop_pseudo(void* node);
  void dma_loop();
  void engine_pass();
  bool dma_ready();
  exe_except_t dma_execute();

  // Host memory the simulated host may touch (EXSRAR stores, DMA, LHM/SHM):
  // only buffers their owners registered are read or written.
  void register_host_memory(const void* address, uint64_t length);
  void unregister_host_memory(const void* address);
  bool host_write(uint64_t address, const void* data, uint64_t length);
  bool host_read(uint64_t address, void* data, uint64_t length);
  // Host addresses outside the registered buffers go to this hook when one is
  // set (the platform's bus between simulated cards and pinned host pages);
  // it returns false to refuse. Called without any of the node's locks but
  // from the thread that holds the node mutex for a DMA pass.
  using host_bus_t = bool (*)(void* arg, Node* node, uint64_t address, void* data, uint64_t length,
                              bool write);
  void set_host_bus(host_bus_t bus, void* arg) {
    std::lock_guard<std::mutex> lock(host_mutex_);
    host_bus_ = bus;
    host_bus_arg_ = arg;
  }
  // The bus may also show a host range as plain memory that a DMA pass
  // copies straight from (write false) or into: the bytes there, or null
  // where the pass must go through host_read/host_write (outside the plain
  // pages, or where the card's faults change what host memory receives).
  using host_view_t = uint8_t* (*)(void* arg, Node* node, uint64_t address, uint64_t length, bool write);
  void set_host_view(host_view_t view) {
    std::lock_guard<std::mutex> lock(host_mutex_);
    host_view_ = view;
  }
  uint8_t* host_view(uint64_t address, uint64_t length, bool write);

  // DMAATB and PCIATB.
  // page_size, when given, receives the class of the directory that matched.
  uint64_t addressTranslation(uint8_t jid, uint64_t address, bool write, exe_except_t* e,
                              uint32_t* space, enum_page_size_t* page_size = nullptr);
  enum_page_size_t hitDMAATBDirectory(uint8_t jid, const kx_atb_dir_t* dir,
                                      uint64_t address) const;
  uint64_t addressTranslationPCIATB(uint64_t address, bool write, exe_except_t* e) const;
  int update_dmaatb(const kx_atb_dir_t* dir, const kx_atb_entry_t* entries, int index);
  int update_pciatb(const kx_pciatb_entry_t* entry, int index);
  exe_except_t check_dmaatb_integrity() const;

  uint8_t core_launched[zrspace::MAX_CORES] = {};
  kx_node_handler_arg_t dma_int_handler_a = nullptr;
  void* dma_int_handler_arg = nullptr;
  uint64_t space2_base;
  uint64_t space4_base;
  std::atomic<uint8_t> dma_stop{0};
  std::string mode;
  int32_t card = 0;
  uint32_t core_count = 0;
  Core* cores[zrspace::MAX_CORES] = {};
  Node* peers[zrspace::MAX_CARDS] = {};
  Node* companion = nullptr;
  std::vector<int32_t> node_list;
  std::vector<int32_t> node_dma;
  std::vector<int32_t> core_list;
  // The function-test monitor's logical number of each core slot.
  int32_t logical_core[zrspace::MAX_CORES] = {};
  std::thread core_threads[zrspace::MAX_CORES];
  std::thread dma_thread;
  uint64_t dmaatb_jid[16] = {};
  std::condition_variable dma_cond;
  std::mutex node_mutex;
  // Completed stops of the node's core threads: the count moves under
  // stop_mutex (a leaf, taken under a core mutex) and stop_cond is signalled,
  // so a waiter for the end of a run need not sleep for fixed times.
  std::mutex stop_mutex;
  std::condition_variable stop_cond;
  uint64_t stop_reports = 0;
  void stop_reported();
  // Waits until stop_reports is at least `count` past `seen` or `limit`
  // passes; returns it.
  uint64_t wait_stop_report(uint64_t seen, std::chrono::microseconds limit, uint64_t count = 1);
  // Passes of the DMA thread ended: the count moves under dma_pass_mutex (a
  // leaf, taken under the node mutex) and dma_pass_cond is signalled, so a
  // waiter for the engine need not sleep for fixed times.
  std::mutex dma_pass_mutex;
  std::condition_variable dma_pass_cond;
  std::atomic<uint64_t> dma_passes{0};
  uint64_t dma_pass_count();
  // Waits until dma_passes has moved past `seen` or `limit` passes; returns
  // it. A pass that ends within a short spin is seen without a sleep.
  uint64_t wait_dma_pass(uint64_t seen, std::chrono::microseconds limit);
  // A caller that starts a pass and then only waits for it may run it
  // itself: claim_dma_pass() before the start keeps the DMA thread off it,
  // run_dma_pass() runs the pending pass in the calling thread (whether
  // there was one) and drops the claim; drop_dma_claim() drops it unrun.
  void claim_dma_pass() { dma_claims.fetch_add(1, std::memory_order_acq_rel); }
  bool run_dma_pass();
  void drop_dma_claim();
  // Whether the calling thread is running a pass of this node's engine.
  bool on_dma_pass() const;
  std::atomic<int> dma_claims{0};
  // Signals dma_cond, under the node mutex: the DMA thread also spins on
  // the count a short while after a pass, so a request that follows a pass
  // closely (the next batch of a transfer) costs it no wake-up.
  std::atomic<uint64_t> dma_kicks{0};
  void kick_dma() {
    dma_kicks.fetch_add(1, std::memory_order_relaxed);
    dma_cond.notify_all();
  }
  mutable std::mutex cr_mutex;  // leaf: held only around one CR access
  system_common_reg_pre_t* common_area;
  system_common_reg_nonpre_t* node_reg_area;
  Memory* memory;
  std::FILE* node_log = nullptr;
  user_reg_pre_t* user_mask = nullptr;
  user_reg_nonpre_t* exs_mask_page = nullptr;
  system_protect_reg_pre_t* system_mask = nullptr;
  system_protect_reg_nonpre_t* sys60_mask = nullptr;
  system_common_reg_pre_t* common_mask = nullptr;
  system_common_reg_nonpre_t* node_reg_mask = nullptr;
  uint64_t mode_flags = 0;
  kx_node_handler_t exception_handler = nullptr;
  kx_node_handler_t dma_int_handler = nullptr;
  // First card-memory address beyond the memory; every access fails until it is set.
  uint64_t memory_end = 0;
  // Privileged copies out of card memory and user copies between card-memory
  // pages move runs of chunks at once; tests turn it off to compare with the
  // chunk-by-chunk copy.
  bool dma_runs = true;

 private:
  friend Node* zrsim_kx_init(int, const std::string&, uint64_t, uint64_t);
  bool host_range_ok(uint64_t address, uint64_t length) const;
  // Part of a privileged copy out of card memory: the bytes it moved (0 when
  // the chunk-by-chunk copy must do the next chunk).
  uint64_t copy_run(uint64_t source, uint64_t destination, uint64_t left, uint32_t u, bool to_memory);
  uint64_t host_copy_run(uint64_t source, uint64_t destination, uint64_t left, uint32_t u);
  uint64_t user_copy_run(uint8_t jid, uint64_t source, uint64_t destination, uint64_t left, uint32_t u,
                         uint32_t source_seen, uint32_t destination_seen);
  // Part of a privileged copy between host memory and register space 2 or 4
  // (to_register: host into registers): the bytes it moved, 0 when the chunk
  // copy must do the next chunk.
  uint64_t register_copy_run(uint64_t source, uint64_t destination, uint64_t left, uint32_t u, uint32_t space,
                             bool to_register);
  std::mutex host_mutex_;
  std::vector<std::pair<uint64_t, uint64_t>> host_ranges_;  // (address, length)
  host_bus_t host_bus_ = nullptr;
  void* host_bus_arg_ = nullptr;
  host_view_t host_view_ = nullptr;
  bool dma_thread_failed_ = false;
  bool core_thread_failed_[zrspace::MAX_CORES] = {};
};

// Holds the mutex of the core whose registers a register-space access
// touches (none for the calling runner's own core, or one an outer hold of
// this thread has), until release or the end of the hold. False when the
// calling runner had to give its instruction up instead (zr_request_retry).
class CoreHold {
 public:
  CoreHold() = default;
  ~CoreHold() { release(); }
  CoreHold(const CoreHold&) = delete;
  CoreHold& operator=(const CoreHold&) = delete;
  bool hold(Core* core);
  void release();

 private:
  Core* held_ = nullptr;
  Core* previous_ = nullptr;
};
// Takes a core's mutex, or a node mutex, for a register-space access: threads
// that run no core block; a runner gives its instruction up rather than wait
// while another thread waits for its own mutex.
bool zr_hold_core(Core* target);
bool zr_hold_lock(std::mutex& m);

// Aligned 1-, 2-, 4- and 8-byte card-memory accesses of a core through its
// ATB, as Memory::read and Memory::write in ATB mode give them; the core's
// runner takes a short way when its remembered translation and the memory
// end say the access raises nothing.
inline exe_except_t zr_atb_read(Core* core, uint64_t address, uint32_t n, uint64_t* value,
                                enum_page_size_t* page_size) {
  Node* node = core->node;
  uint64_t card;
  if ((address & (n - 1)) == 0 && core->remembered_clean(address, false, &card, page_size) &&
      card + n - 1 < node->memory_end &&
      node->memory->read_clean_in(core->page_of(node->memory, card), card, n, value))
    return 0;
  return node->memory->read(address, value, n, zrmode::ATB, page_size, core, nullptr);
}
inline exe_except_t zr_atb_write(Core* core, uint64_t address, uint32_t n, uint64_t value,
                                 enum_page_size_t* page_size) {
  Node* node = core->node;
  uint64_t card;
  if ((address & (n - 1)) == 0 && core->remembered_clean(address, true, &card, page_size) &&
      card < node->memory_end && node->memory->write_clean(card, n, value, core->page_of(node->memory, card)))
    return 0;
  return node->memory->write(address, value, n, zrmode::ATB, page_size, core, nullptr);
}

// The same accesses made by the core's own runner for a compact-form
// instruction: through the runner's load or store window when the access
// lies in it (the page size is then not reported), else as above.
[[gnu::always_inline]] inline exe_except_t zr_runner_read(Core* core, uint64_t address, uint32_t n, uint64_t* value,
                                   enum_page_size_t* page_size) {
  const Core::PageWindow& w = core->load_window;
  if ((address & (n - 1)) == 0 && (w.holds(address) || core->open_window(core->load_window, address, false))) {
    const uint64_t begin = w.mutex->read_begin();
    if (!(begin & 1)) {
      const uint64_t v = zrmem::load_n(w.page, address & (Page::SIZE - 1), n);
      if (w.mutex->read_valid(begin)) {
        *value = v;
        return 0;
      }
    }
  }
  return zr_atb_read(core, address, n, value, page_size);
}
[[gnu::always_inline]] inline exe_except_t zr_runner_write(Core* core, uint64_t address, uint32_t n, uint64_t value,
                                    enum_page_size_t* page_size) {
  if ((address & (n - 1)) == 0 &&
      (core->store_window.holds(address) || core->open_window(core->store_window, address, true))) {
    const Core::PageWindow& w = core->store_window;
    std::lock_guard<SpinLock> hold(w.mutex->stripe((w.card & Memory::ADDRESS_MASK) >> Memory::PAGE_SHIFT));
    zrmem::store_n(w.page, address & (Page::SIZE - 1), n, value);
    return 0;
  }
  return zr_atb_write(core, address, n, value, page_size);
}

// The stores of one vector instruction: as zr_atb_write, but the short way
// keeps the stripe of the page it wrote while the next store goes to the
// same page (released before any store takes the full path).
class StoreRun {
 public:
  explicit StoreRun(Core* core) : core_(core), node_(core->node), memory_(core->node->memory) {}
  ~StoreRun() { release(); }
  StoreRun(const StoreRun&) = delete;
  StoreRun& operator=(const StoreRun&) = delete;
  exe_except_t write(uint64_t address, uint32_t n, uint64_t value, enum_page_size_t* page_size) {
    uint64_t card;
    if ((address & (n - 1)) == 0 && core_->remembered_clean(address, true, &card, page_size) &&
        card < node_->memory_end && memory_->in_range(card, n)) {
      const uint64_t a = card & Memory::ADDRESS_MASK;
      const uint64_t page_no = a >> Memory::PAGE_SHIFT;
      if (!stripe_ || page_no != page_no_) {
        release();
        stripe_ = &memory_->mutex.stripe(page_no);
        stripe_->lock();
        page_no_ = page_no;
        page_ = core_->page_of(memory_, card);
        if (!page_) page_ = memory_->get_or_make_page(page_no);
      }
      // Each block's version moves once while the stripe is held.
      const uint64_t offset = a & (Page::SIZE - 1);
      const uint32_t block = static_cast<uint32_t>(offset >> Page::BLOCK_SHIFT);
      if (!(bumped_ & (1u << block))) {
        page_->bump_block(block);
        bumped_ |= 1u << block;
      }
      zrmem::put_n(page_, offset, n, value);
      return 0;
    }
    release();
    return memory_->write(address, value, n, zrmode::ATB, page_size, core_, nullptr);
  }
  void release() {
    if (stripe_) stripe_->unlock();
    stripe_ = nullptr;
    bumped_ = 0;
  }

 private:
  Core* core_;
  Node* node_;
  Memory* memory_;
  SpinLock* stripe_ = nullptr;
  uint64_t page_no_ = 0;
  Page* page_ = nullptr;
  uint32_t bumped_ = 0;  // blocks of the held page whose version moved, a bit each
};

// One register line of a dump: "          key: value \n".
void dump_svr_sub(std::FILE* file, const char* key, uint64_t value);
// The text after the last backslash, else after the last slash, else all of path.
std::string GetFileName(const std::string& path);

// Debugger operations on core 0 of a node; 1 on success, 0 refused.
int dbg_print_svr(Node* node, const std::string& name, int i, int j);
int dbg_update_svr(Node* node, const std::string& name, int i, int j, uint64_t value);
void dbg_dump_memory(const std::string& mode, uint64_t address, int count, Node* node);
