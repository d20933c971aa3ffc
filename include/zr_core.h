// One core of a simulated card: its register areas and accessors.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "zr_api.h"
#include "zr_regs.h"

class Core {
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
  std::mutex* core_mutex;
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
  std::mutex core_mutex_storage_;
  std::condition_variable run_cond_storage_;
};
