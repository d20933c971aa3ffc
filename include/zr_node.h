// One simulated card: its cores, card memory, node register areas and masks.
#pragma once

#include <atomic>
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

  // Threads and runs.
  int launch_core(int i);
  exe_except_t execute_sim(int i);
  // True when every thread this node should have is running ("Exp" nodes have none).
  bool threads_running() const;
  static void* dma_loop_pseudo(void* node);
  void dma_loop();
  bool dma_ready();
  exe_except_t dma_execute();

  // Host memory the simulated host may touch (EXSRAR stores, DMA, LHM/SHM):
  // only buffers their owners registered are read or written.
  void register_host_memory(const void* address, uint64_t length);
  void unregister_host_memory(const void* address);
  bool host_write(uint64_t address, const void* data, uint64_t length);
  bool host_read(uint64_t address, void* data, uint64_t length);

  // DMAATB and PCIATB.
  uint64_t addressTranslation(uint8_t jid, uint64_t address, bool write, exe_except_t* e,
                              uint32_t* space);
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
  std::thread core_threads[zrspace::MAX_CORES];
  std::thread dma_thread;
  uint64_t dmaatb_jid[16] = {};
  std::condition_variable dma_cond;
  std::mutex node_mutex;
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

 private:
  friend Node* zrsim_kx_init(int, const std::string&, uint64_t, uint64_t);
  bool host_range_ok(uint64_t address, uint64_t length) const;
  std::mutex host_mutex_;
  std::vector<std::pair<uint64_t, uint64_t>> host_ranges_;  // (address, length)
  bool dma_thread_failed_ = false;
  bool core_thread_failed_[zrspace::MAX_CORES] = {};
};

// Node creation and shutdown.
Node* zrsim_kx_init(int n, const std::string& mode, uint64_t space2_base, uint64_t space4_base);
Node* sw_kx_init(int n, uint64_t space2_base, uint64_t space4_base);
int zrsim_get_core_num(Node* node);
void sw_kx_fini(Node* node);
