// The monitor's device layer: one object stands for up to 8 cards and offers
// 22 operations (each 1 on success) over a real card (Device, Asic), a
// simulator node (DevZrsim) or an RTL simulation (Simulator).  The card
// layer keeps one plain Device for the end-of-run signature check.
//
// Every window access goes through the window bus (kx_window.h), so the same
// code drives a card or a simulated card.  What the operations need of the
// monitor that owns the object comes through DeviceOwner, so this library
// stays below the monitor.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "zr_api.h"
#include "zr_core.h"

class Node;
class Core;
class Device;
class KxWindowBus;
struct kxdl_handle_struct;
struct system_common_reg_pre_t;

// The monitor as the device layer sees it.  Texts arrive formatted.
class DeviceOwner {
 public:
  virtual ~DeviceOwner() = default;
  virtual void output_mes(const char* text) = 0;
  virtual void output_err(const char* text) = 0;
  virtual void output_vlog(const char* text) = 0;  // printed only in verbose mode
  virtual bool verbose() = 0;
  virtual uint64_t flags() = 0;
  // The monitor's abnormal end; does not return.
  [[noreturn]] virtual void abend(int code) = 0;
  // The running unit's core list per card.
  virtual std::map<int, std::vector<int>>& unit_cores() = 0;
  virtual int& stopped(int card, int core) = 0;
  virtual int& no_dma_ctl(int card) = 0;
  virtual Node* ref(int card) = 0;
  virtual Node* imp(int card) = 0;
  virtual Node* cnt(int card) = 0;
  virtual int pciatb_fixed() = 0;
  virtual bool pio_trans() = 0;
  virtual uint64_t mem_size(int card) = 0;
  virtual enum_page_size_t* page_size() = 0;
  // The monitor's 2 MiB register-transfer pages (null when it has none).
  virtual void* user_reg_page(int core) = 0;
  virtual void* sys_reg_page(int core) = 0;
  virtual void* node_common_page() = 0;
  virtual void* node_reg_page() = 0;
  // The monitor's table of open driver handles, read by its clean-up thread.
  virtual kxdl_handle_struct*& gfd(int card) = 0;
  // RTL back-end: the unit's name, the waveform number and unit.
  virtual std::string ft_name() = 0;
  virtual int64_t wave_start_time() = 0;
  virtual std::string wave_start_ft() = 0;
  // A host script found a mismatch: the running unit fails.
  virtual void unit_failed() {}
  // The monitor's side of the memory images (defaults: nothing connected).
  // Writes one list of memory entries of a unit (through device when given).
  virtual void write_mem_common(Node*, const YAML::Node&, const std::string&, int, Device*, uint64_t) {}
  // Address keywords of a value for a core: 1, or 0 after the monitor said why.
  virtual int replace_keywords(std::string&, Node*, int) { return 1; }
  // A host page of the monitor (kind 0: 4 KiB, 1: 2 MiB) and its release (1 done).
  virtual void* get_page(int, int) { return nullptr; }
  virtual int put_page(void*) { return 0; }
  // The number n of the L_NODE<n> section the card runs, and its active-core count.
  virtual int logical_node(int) { return 0; }
  virtual int active_core_count(int) { return 0; }
};

// Flag bits of DeviceOwner::flags the device layer reads.
namespace devflag {
constexpr uint64_t PARALLEL_CORE = 1ULL << 6;   // each core's pages 256 MiB x core higher
constexpr uint64_t NO_HUGE_PAGES = 1ULL << 48;  // transfer pages are ordinary pages: no bulk DMA
constexpr uint64_t VERBOSE = 1ULL << 50;
constexpr uint64_t PHYSICAL_CORE = 1ULL << 53;  // the unit names its cores P_CORE
constexpr uint64_t CACHE_BYPASS = 1ULL << 58;
}  // namespace devflag

// Window numbers and sizes of a card.
namespace devwin {
constexpr unsigned BAR01 = 0, BAR2 = 2, BAR4 = 4;
constexpr uint64_t BAR01_SIZE = 0x8000000, BAR2_SIZE = 0x2200000, BAR4_SIZE = 0x800000;
constexpr int MAX_CARDS = 8;
constexpr int MAX_CORES = 18;
}  // namespace devwin

// The card layer's raw 64-bit register access ("DIRECT" names, bit 31 of the
// address selects the 8 MiB window; core -1 makes a trace line instead of the
// access).  The signature check goes through it.
struct DeviceRawAccess {
  void (*write)(const char* name, unsigned long long value, int core, int card, unsigned long long address);
  void (*read)(const char* name, unsigned long long* value, int core, int card, unsigned long long address);
};

class Device {
 public:
  Device() = default;
  virtual ~Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // ---- the 22 operations, in slot order ----
  // The card's parameter words, then the P_KXMEM INIT list of the card's
  // L_NODE<n> section of `scenario` (the unit's SCENARIO map, as every other
  // image operation takes it) once per unit core; 0 when there is none.
  virtual int write_pmem(Node* node, YAML::Node& scenario);
  virtual int final_check(char* file, int card);
  virtual int start(Node* node, YAML::Node unit);
  virtual int is_stopped(unsigned card, int core);
  virtual int write_system_common_svr(Node* node);
  virtual int read_core_svr(Node* node, unsigned core);
  virtual int read_core_svr_sr(Node* node, unsigned core);
  virtual int read_mem(Node* node, YAML::Node unit, std::string section);
  virtual int read_mem_core(Node* node, std::string section, YAML::Node unit, int a, int b, int c);
  virtual int write_lmem(Node* node, unsigned core, YAML::Node unit);
  virtual int close(int card);
  virtual int clear(int card, int core);
  virtual int write_vh_mem(Node* node, YAML::Node unit);
  virtual int read_vh_mem(Node* node, YAML::Node unit);
  virtual int write_bar01(uint64_t address, uint64_t data, int card, int size, unsigned mode);
  virtual int write_bar(unsigned window, const char* name, uint64_t data, int core, int card, int flag,
                        uint64_t offset, unsigned size);
  virtual int read_bar(unsigned window, const char* name, uint64_t* out, int core, int card, int flag,
                       uint64_t offset, unsigned size);
  virtual int set_dma_ctl(Node* node);
  virtual int read_bar01(uint64_t address, uint64_t* out, int card, int size, unsigned mode, unsigned flag);
  virtual int preset_bars(unsigned card);
  virtual int unmap_bars(unsigned card);
  virtual int initialize(int card);

  // ---- registers by name ----
  // Offset of the register in its window; 0 (after an error line) for an unknown name.
  uint32_t get_svr_base_addr(const char* name, int core);
  int set_pciatb(uint64_t address, int card, unsigned mode);

  // ---- register lists and PIO copies ----
  int make_svr_list(std::vector<std::string>& list, int core, int window);
  int make_nodesvr_list(std::vector<std::string>& list, int card, int window);
  int read_system_common_svr(Node* node);
  int write_core_svr(Node* node, unsigned core);

  // ---- DMA addresses of host pages ----
  uint64_t virt2phys(uint64_t address, kxdl_handle_struct* handle, int mode, int card);
  uint64_t virt2phys4trans(uint64_t address, kxdl_handle_struct* handle, int mode, int card);
  uint64_t virt2phys_dmaatb(Node* node, const std::string& name, uint64_t value);
  void translate_dmaatb_virt2phys(system_common_reg_pre_t* area, Node* node);

  // ---- register images by privileged DMA ----
  int store_svr_to_device(Node* node, YAML::Node unit);
  int load_svr_from_device(Node* node, YAML::Node unit);
  void wait_pdma(Node* node, int count);

  // ---- memory images ----
  // Read-back blocks of n EXPD entries: (first, end) pairs of at most 128.
  static std::vector<std::pair<int, int>> read_blocks(int n);
  // Shadow page of a read-back of size bytes at address: 0 a 4 KiB page, 1 a
  // 2 MiB page, -1 none holds the transfer (size + 8 + the address's low bits).
  static int shadow_page_kind(uint64_t size, uint64_t address);

  // ---- host scripts ----
  // Runs a HOST/UIO list (mode 0) or a HOST/UIO_EXT list (mode 1) on the card
  // of node; result lines go to the card's result file (its "Ref" node's),
  // trace lines of UIO to trace when it is open.  Mode 0: 1 when no compared
  // line mismatched; mode 1: the verdict of the last data string.
  char exec_pio(Node* node, const YAML::Node& script, FILE* trace, unsigned mode);

  // ---- card dump ----
  // A text snapshot into file: the core's registers, the card's translation
  // tables and communication registers, the instruction memory at the core's
  // IC and the card memory of the P_KXMEM entries of unit.  The memory blocks
  // are what the pci_mmio command prints (run without a shell); when it
  // cannot be run, a line says so and the block is read through the card's
  // memory window.
  void device_dump(char* file, int core, int card, const YAML::Node& unit);
  // The program the dump runs for its memory blocks (searched in PATH).
  std::string pci_mmio_program = "pci_mmio";
  // One "%s: %016llx" line of a register read by name (flag 4).
  void device_dump_sub(FILE* file, char* name, int core, int card);

  // ---- run control ----
  int dma_close(int card);
  int clear_NODE(int card);
  int clear_CORE(int card, int core);

  // ---- fields ----
  std::string name;
  DeviceOwner* owner = nullptr;
  uint64_t bar01_sync_offset = 0xffff8;  // read once before a register write that follows a memory access
  std::string type;
  bool pdma_done[128] = {};
  bool dma_done[36][128] = {};
  void* bar[5][devwin::MAX_CARDS] = {};
  kxdl_handle_struct* handle[devwin::MAX_CARDS] = {};
  // Window of the card's last ordering-relevant access: 0 memory, 2 or 4 a
  // register write; -1 before the first.
  int last_bar[devwin::MAX_CARDS] = {-1, -1, -1, -1, -1, -1, -1, -1};

  // The window bus the accesses go through (the process's bus by default;
  // tests put a recording bus over it).
  KxWindowBus* bus = nullptr;
  // The signature check's register access: the card layer installs its own;
  // without it the check reads this object's mapped windows.
  DeviceRawAccess raw_access{nullptr, nullptr};
  // Pause of the privileged-DMA wait between passes, per descriptor (ms).
  int pdma_pause_ms = 10;
  // Set when a host page could not be pinned during a transfer: the unit fails.
  bool pin_failed = false;

  // Remembered PCIATB frame per card, shared by every object of the process.
  static uint64_t pciatb_frame[devwin::MAX_CARDS];
  // Pinned DMA addresses per card of virt2phys and virt2phys4trans.
  static std::vector<uint64_t>& pinned_list(int table, int card);

 protected:
  // Formatted messages through the owner (standard output without one).
  void mes(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void err(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void vlog(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  [[noreturn]] void abend(int code);
  bool verbose();
  uint64_t owner_flags();
  std::vector<int> cores_of(int card);
  int& stopped_flag(int card, int core);
  // A core whose still flag is set is not started: it counts as stopped at
  // once and its line is written.  True when the core is skipped.
  bool skip_still_core(const Core* k, int card, int core);
  // Reads EXS of every listed core not yet seen stopped; 1 when all are stopped.
  int poll_core_stops(int card, const std::vector<int>& cores);
  int& no_dma(int card);
  Node* cnt_node(int card);
  Node* imp_node(int card);
  Node* ref_node(int card);
  int pciatb_fixed();
  bool pio_trans();

  KxWindowBus& window_bus();
  // The mark word of the control node at a register's offset; has_cnt false
  // when the card has no control node.
  uint64_t mark_of(int card, unsigned window, uint64_t offset, bool* has_cnt);
  // Checks a window access and gives its base; ends the monitor when it lies
  // outside the window or the window is not mapped.
  char* window_place(unsigned window, int card, uint64_t offset, unsigned size, const char* name, bool write);
  // A card's register words may be shared with a simulator node's threads:
  // the lock that guards a word, or null.
  RegLock word_lock(int card, unsigned window, uint64_t offset);
  uint64_t load(unsigned window, int card, uint64_t offset, unsigned size);
  void store(unsigned window, int card, uint64_t offset, uint64_t value, unsigned size);
  // The per-core register copy of write_core_svr's EXSRAR fix-up.
  uint64_t exsrar_fixup(Node* node, unsigned core, uint64_t* translated);
  void reset_stopped_flags();
  // The offset of a known name; false (after the error line) for an unknown one.
  bool lookup(const char* name, int core, uint32_t* offset);
  bool bulk_pages_ok(const std::vector<int>& cores);
  // The signature check's raw register access (DeviceRawAccess or own windows).
  void raw_write(const char* name, unsigned long long value, int core, int card, unsigned long long address);
  void raw_read(const char* name, unsigned long long* value, int core, int card, unsigned long long address);
  uint64_t pin_or_release(int table, uint64_t address, kxdl_handle_struct* h, int mode, int card);
  // Nodes whose register words the object's windows share with their threads.
  Node* shared_node[devwin::MAX_CARDS] = {};
};

// A real card for one unit run: initialize opens and maps it.
class Asic : public Device {
 public:
  explicit Asic(DeviceOwner* o) {
    owner = o;
    type = "ASIC";
  }
  int initialize(int card) override;
};

// A simulator node per card in place of the card.
class DevZrsim : public Device {
 public:
  int final_check(char* file, int card) override;
  int start(Node* node, YAML::Node unit) override;
  int close(int card) override;
  int write_bar01(uint64_t address, uint64_t data, int card, int size, unsigned mode) override;
  int read_bar01(uint64_t address, uint64_t* out, int card, int size, unsigned mode, unsigned flag) override;
  int preset_bars(unsigned card) override;
  int initialize(int card) override;
  void wakeup_core(Core* core);

  Node* node[devwin::MAX_CARDS] = {};
  // Size of each of the two host regions of a card's node.
  static constexpr uint64_t REGION_SIZE = 0x80000000ULL;
};

// An RTL simulation of the card behind the RTL-simulator entry points.
class Simulator : public Device {
 public:
  int final_check(char* file, int card) override;
  int start(Node* node, YAML::Node unit) override;
  int is_stopped(unsigned card, int core) override;
  int close(int card) override;
  int clear(int card, int core) override;
  int write_vh_mem(Node* node, YAML::Node unit) override;
  int read_vh_mem(Node* node, YAML::Node unit) override;
  int write_bar01(uint64_t address, uint64_t data, int card, int size, unsigned mode) override;
  int write_bar(unsigned window, const char* name, uint64_t data, int core, int card, int flag, uint64_t offset,
                unsigned size) override;
  int read_bar(unsigned window, const char* name, uint64_t* out, int core, int card, int flag, uint64_t offset,
               unsigned size) override;
  int read_bar01(uint64_t address, uint64_t* out, int card, int size, unsigned mode, unsigned flag) override;
  int initialize(int card) override;
  // Register family of a name: 1 core, 2 DMA unit, 3 node, 4 debug unit, -1 none.
  static int get_svr_type(const char* name);
  // The waveform switch is made once per process.
  static bool waves_on;
};
