// The function-test monitor: its run state, its utility object and the
// process-wide pieces its threads share.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sstream>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "kxdl.h"
#include "zr_api.h"
#include "zr_util.h"

class Node;
class Core;
class Device;
class FT_Monitor;

// Flag bits of FT_Monitor::flags that this layer reads or writes.
namespace ftflag {
constexpr uint64_t bit(int n) { return 1ULL << n; }
constexpr uint64_t ERR_INFO_ES = bit(28);
constexpr uint64_t ERR_INFO_ED = bit(29);
constexpr uint64_t ERR_INFO_EN = bit(30);
constexpr uint64_t ERR_INFO_ET = bit(31);
constexpr uint64_t ALL_CARDS_ONCE = bit(5);     // a unit of several cards runs once over all cards
constexpr uint64_t PARALLEL_CORE = bit(6);      // SINGLE_CORE_PARA: each core 256 MiB x core higher
constexpr uint64_t EXS_START_E6 = bit(14);      // start state 0xE6 instead of 0xE2
constexpr uint64_t NO_HUGE_PAGES = bit(48);
constexpr uint64_t PHYSICAL_CORE = bit(53);     // core sections are named P_CORE<m>
constexpr uint64_t IO_ACCESS_EXCP = bit(55);    // the unit has IO_ACCESS_EXCP
constexpr uint64_t VERBOSE = bit(50);
}  // namespace ftflag

// Mode names of the simulator nodes the monitor keeps per card.
namespace ftnode {
constexpr const char* REF = "Ref";          // loaded with INIT for the reference run, then the expected image
constexpr const char* IMP = "Imp";          // the node under test: the card's state is read back into it
constexpr const char* CNT = "Cnt";          // control node: per register a mark word (INIT/EXPD given)
constexpr const char* RESERVE = "Reserve";  // one per core slot in a serial run
}  // namespace ftnode

constexpr int FT_MAX_CARDS = 8;
constexpr int FT_MAX_CORES = 18;

// A time stamp: seconds since the epoch and milliseconds 0-999.
struct my_tm {
  int64_t sec;
  int64_t msec;
};

// Argument block handed to a monitor thread.
struct thread_args {
  int slot = 0;            // parse slot, or core index
  int card = 0;            // card index
  char* text = nullptr;    // unit file name (200-byte buffer the parser frees) or section name
  std::vector<int> cards;  // cards to release (sweeper)
  int result = 1;          // compare threads: in the result so far, out the core's result
  char* report = nullptr;  // compare threads: report text, freed by the caller
  FT_Monitor* monitor = nullptr;
};

// The monitor's logging and helper functions.
class Util {
 public:
  FT_Monitor* monitor = nullptr;

  // Output: all to standard output; output_vlog only in verbose mode.
  void output_mes(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void output_err(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void output_vlog(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void output_oss(std::ostringstream& out, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  // value as "xxxx xxxx xxxx xxxx" (buf holds at least 20 characters).
  static void add_space(char* buf, unsigned long long value);
  static bool kbhit();
  void show_results_AA(int status);
  FILE* handle_qf_log(int mode, int card);
  int check_int_file(const char* path);

  // Unit files.
  static int strmatch(const char* pattern, const char* text);
  // Catalogs: lines beginning with 'F' of a catalog (0 when it cannot be
  // opened), their total over the catalogs a master catalog lists, and a
  // membership test of a number list.
  int wc(const char* catalog);
  int count_all_ft(const char* master);
  static bool vector_finder(std::vector<int> list, int value);
  int expand_rep(std::istringstream& in, std::ostringstream& out);
  // 1 done, 0 a '<' that does not start a range (the line is written as it
  // stands), -1 a range that is refused (an error line was printed).
  int expand_rep_core(const char* prefix, const char* text, std::ostringstream& out);

  // Address keywords and unit shape.
  int check_and_replace_geta(std::string& value, Node* node, int core);
  int find_phys_node(unsigned int n, Node* node);
  int get_l_node_num(YAML::Node unit);
  int get_l_core_num(YAML::Node unit);
  int check_svr();

  // Comparators.
  bool compare_by_comparator(uint64_t first, uint64_t second, const std::string& comparator);
  std::vector<std::string> make_comparator(const YAML::Node& entry);
  std::string make_comparator4SVR(const std::string& value);
  int compare_user_reg(const std::string& name, const uint64_t* expected, const uint64_t* actual,
                       std::ostringstream& out, const std::string& comparator, uint64_t mask,
                       int check);

  // Card selection texts.
  int analyze_nc_option(const char* text, std::vector<int>& list);

  // Bar map and host pages.
  int read_bar_map_file();
  void* get_page(int kind, int huge);
  void free_dma(Node* node);
  int free_dma_sub(Node* node, kx_atb_entry_t& entry, unsigned long long size);
  int set_hugepages(int count, unsigned int size);
  // Reads the kernel's huge-page total; with none reserved sets flag bit 48 and
  // says so, so 2 MiB pages take the aligned ordinary path.  Returns the total.
  long detect_huge_pages();

  // The ledger of pages handed out by get_page: what a unit's host addresses
  // may lie in, and what free_dma may give back (each page once).
  struct PageRecord {
    uint64_t size;
    int kind;
    bool huge;
    bool locked;
  };
  static bool owns_host_range(uint64_t address, uint64_t length);
  static size_t pages_outstanding();
  static std::map<uint64_t, PageRecord> page_ledger();
  // Unmaps one page of the ledger: 1 released, -1 unmapping failed, 0 not a ledger page.
  static int put_page(void* page);

  // Where the host-side inputs come from (the machine's own by default).
  std::string bar_map_script = "./prepro.pl";
  std::string bar_map_device_id = "kx";  // the installation's PCI ID of the card
  std::string meminfo_path = "/proc/meminfo";
  std::string nr_hugepages_path = "/proc/sys/vm/nr_hugepages";
  std::string qf_log_dir = "/var/opt/oxb/kx3//qf/ft/result/";
  // Bounds of the range expansion of one unit file.
  size_t expand_max_bytes = size_t(64) << 20;
  int expand_max_depth = 32;

 private:
  // Bytes written so far by one expansion; each call has its own, so parse
  // threads may expand at the same time.
  int expand_core(const std::string& prefix, const std::string& text, std::ostringstream& out,
                  int depth, size_t& written);
  FILE* qf_log_ = nullptr;
  std::string qf_log_name_;
};

// The monitor's run state, one per process.
class FT_Monitor {
 public:
  bool pio_trans = false;
  int64_t wave_start_time = 0;
  std::string wave_start_ft;
  int dump_interval = 0;
  int cur_card = 0;
  int unit_result = 1;
  int64_t wait = 3;
  int interval_time = 1000;
  std::string card_spec;
  std::string core_spec;
  int64_t limit = 0;
  void* user_reg_page[FT_MAX_CORES] = {};
  void* sys_reg_page[FT_MAX_CORES] = {};
  void* node_common_page = nullptr;
  void* node_reg_page = nullptr;
  std::string ft_name;
  std::map<int, std::vector<int>> active_cores;
  std::map<int, std::vector<int>> unit_cores;
  // Read by the compare and initialisation threads while the main thread owns it.
  std::atomic<uint64_t> flags{0};
  std::string bar01_size[FT_MAX_CARDS];
  std::string slot_num[FT_MAX_CARDS];
  uint64_t bar_base[FT_MAX_CARDS][6] = {};
  Util* util = nullptr;
  Node* ref[FT_MAX_CARDS] = {};
  Node* imp[FT_MAX_CARDS] = {};
  Node* cnt[FT_MAX_CARDS] = {};
  int pciatb_fixed = 0;
  int logical_node[FT_MAX_CARDS] = {};
  enum_page_size_t page_size = PAGE_4K;
  uint64_t mem_size[FT_MAX_CARDS] = {};
  int stopped[FT_MAX_CARDS][FT_MAX_CORES] = {};
  int no_dma_ctl[FT_MAX_CARDS] = {};
  bool numa[FT_MAX_CARDS] = {};
  std::string exclude_list_name;
  std::vector<std::string> exclude_list;
  int loop = 1;
  int quick_mode = 1;
  pthread_t parse_thread[2] = {};
  YAML::Node ft_yaml[2];
  int parse_slot = -1;
  int unit_index = 0;
  int catalog_units = 0;
  int units_done = 0;
  my_tm* start_tm = nullptr;
  my_tm* end_tm = nullptr;
  int64_t parse_wait_ms = 0;
  char* catalog_file = nullptr;
  char* test_pattern = nullptr;
  char* d_text = nullptr;
  char* ft_file = nullptr;

  pthread_t core_thread[FT_MAX_CORES] = {};
  int64_t prep_ms = 0, exec_ms = 0, mem_read_ms = 0, mem_write_ms = 0, svr_read_ms = 0,
          svr_write_ms = 0, post_ms = 0;
  int ref_stopped[FT_MAX_CARDS][FT_MAX_CORES] = {};
  int ref_dma_done[FT_MAX_CARDS] = {};
  // Per card and core slot: how the core's last run reached its bound
  // (ftrun::TIMEOUT_* bits, ft_run.h); cleared when a unit run starts.  A core
  // with a bit set is NG whatever its registers say.
  int timed_out[FT_MAX_CARDS][FT_MAX_CORES] = {};
  // Keys of the running unit refused while it was loaded or checked (register
  // keys that name no register); the unit is NG when any was.
  std::atomic<int> refused_keys{0};
  Node* reserve[FT_MAX_CARDS][FT_MAX_CORES] = {};

  // Per card: the interrupt-vector mask word of its unit (INTVEC_MASK).
  uint64_t intvec_mask[FT_MAX_CARDS] = {};

  // Comparing a unit's results.
  // Every "EXPD" memory entry of one memory section ("P_KXMEM", "L_VHMEM" or
  // "L_KXMEM") of a node or core section, expected node against the node
  // under test, dumped into out; 1 when every word passes or there is none.
  int compare_mem(Node* expected, Node* actual, const YAML::Node& section, const std::string& name,
                  std::ostringstream& out, int core);
  // One core's registers (those the control node marks, or all of them with
  // -C and no "EXPD" in the core section); 1 when all pass.
  int compare_core_svr(Node* expected, Node* actual, int core, const YAML::Node& section,
                       std::ostringstream& out);
  // The node registers the control node marks; 1 when all pass.
  int compare_node_svr(Node* expected, Node* actual, const YAML::Node& section, std::ostringstream& out);
  // Compare thread of one core: args->slot is the core, args->card the card,
  // args->text the node section name, args->result in the result so far and
  // out times the core's results; args->report the core's report text
  // (malloc'ed, the caller frees it).
  static void* compare_core_resource(void* args);
  void compare_core_resource_body(thread_args* args);
  // The compare of a card: one thread per core of the card's unit core list,
  // started and joined in list order, each starting from node_result;
  // "Compare thread %d joined." per core, the reports appended to the card's
  // result file (the "Ref" node's) in core order and freed.  A core whose
  // thread cannot be made is compared in the calling thread and never joined.
  // Returns node_result times every core's result.
  int compare_core_resources(int card, const char* l_node_name, int node_result);
  // Test seam: thread creation of compare_core_resources (pthread_create by default).
  int (*create_compare_thread)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) = pthread_create;

  // Loading a unit into the simulator nodes.
  int init_node_svr(Node* node, const YAML::Node& section, const char* mode);
  int init_core_svr(Core* core, const YAML::Node& section, const char* mode);
  int read_atb(Node* node, Core* core, std::string file);
  int read_core_atb(Node* node, int c, YAML::Node section);
  int read_dmaatb(Node* node, YAML::Node section);
  int read_pciatb(Node* node, std::string file);
  void init_core_atb(Node* node, int c);
  int init_dmaatb(Node* node);
  static void* init_core_resource(void* args);
  void init_core_resource_body(thread_args* args);
  // One initialisation thread per core of the card's unit core list, all
  // joined before it returns; a core whose thread cannot be made is done in
  // the calling thread.  Returns how many ran in the calling thread.  With
  // say_created (the serial run) each thread made is announced.
  int init_core_resources(int card, const char* l_node_name, bool say_created = false);
  void write_mem_common(Node* node, const YAML::Node& entries, const std::string& section, int core,
                        Device* device, uint64_t jid);
  int init_pseudo_mem(Node* node, const YAML::Node& section, const std::string& phase,
                      const std::string& kind, int core, uint64_t jid);
  // The unit being run (ft_yaml[parse_slot][unit_index]); null when none.
  YAML::Node current_unit() const;
  // Test seam: thread creation of init_core_resources (pthread_create by default).
  int (*create_thread)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) = pthread_create;

  // Running a unit.
  // Core run mode of the unit: which cores run under which logical numbers,
  // once or several times (1 good, 0 bad, -1 a card could not be opened).
  int do_core_test(YAML::Node unit);
  // All cores of a card at once, every card of unit_cores.
  int do_test(YAML::Node& unit);
  // The card part of do_test: 1, or -1 when a card cannot be opened.
  int device_operation(YAML::Node scenario);
  // One core after the other, each with its own load, start, poll and compare.
  int do_seri_test(YAML::Node unit);
  // The unit's INIT state on the "Ref" nodes, run to the stop or the bound
  // with per-core instruction logs; returns 1.
  int exec_ref_zrsim(YAML::Node unit);
  // One poll of the reference run: 1 when every core and unit-given DMA
  // descriptor has finished.
  int is_stopped_zrsim();
  // Test seam: runs the setpci commands of a serial run (argument list, no
  // shell); null runs them with ft_run_argv (ft_run.h).
  int (*run_command)(const std::vector<std::string>& argv) = nullptr;

  // The machine configuration file of the working directory.
  std::string kx_config_file = "zrsim.cfg";

  void parse_yaml_body(thread_args* args);
  static void* parse_yaml(void* args);
  int read_kx_config_file();
  void detect_active_node_core();
  my_tm* get_now_tm(FILE* out);

  // Catalogs, unit files and the command line.
  void analyze_args(int argc, char** argv);
  int ft_start();
  unsigned long long analyze_ft_option(char* text);
  int exec_catalog(char* catalog, char* second);
  void analyze_catalog_option(char* catalog);
  int make_exclude_list(std::vector<std::string>& out, const char* names);
  int isSkip(std::vector<std::string>& patterns, std::vector<std::string>& exclude, std::string unit_name,
             unsigned long long mode, YAML::Node scenario);
  int ft_exec(char* file, std::vector<std::string>& patterns, std::vector<std::string>& exclude);
  // The core-level run of one unit; null: the monitor's own do_core_test.
  // Tests put a stand-in here to watch what the unit runner hands on.
  int (*core_test)(FT_Monitor& monitor, YAML::Node unit) = nullptr;
  // Test seam: creation of the sweeper thread (pthread_create by default).
  int (*create_sweeper)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) = pthread_create;
  // Where a catalog's unit files lie, relative to the working directory.
  std::string ft_dir = "FTs/";
  // One argument block per parse slot (reused), the sweeper's block (read by
  // the sweeper until the process ends), and whether a slot's parse thread
  // was started (else the run parses it itself).
  thread_args parse_args[2];
  thread_args sweeper_args;
  bool parse_started[2] = {};
  std::string parse_pending[2];

  bool flag(uint64_t bits) const { return (flags.load(std::memory_order_relaxed) & bits) != 0; }
  void set_flag(uint64_t bits) { flags.fetch_or(bits, std::memory_order_relaxed); }
};

// Process-wide state shared by the monitor's threads.
extern std::atomic<int> FtStatus;  // verdict of the run: 1 good, 0 bad
extern kxdl_handle_struct* gFD[FT_MAX_CARDS];
extern std::condition_variable cond_sigterm;
extern std::mutex mutex_sigterm;
// Lock for reading a unit document that several threads share (yaml-cpp
// nodes are not safe to read from several threads at once).
std::recursive_mutex& ft_yaml_mutex();

// Placeholder of the card-memory side of a DMA map: does nothing, returns 1.
int wq_dma_kxr_map_pad(unsigned long long value);

// Ends the monitor: the closing line, the sweeper woken, a grace period, status `code`.
[[noreturn]] void exit_dralk(int code);
// Ends the process at once with `code`, output flushed (start-up errors).
[[noreturn]] void ft_exit_now(int code);
void set_signal(int sig);
void sig_handler(int sig);
void* sweeper_thread(void* args);
// True once exit_dralk or a signal has asked the sweeper to run.
bool ft_wakeup_recorded();
// Grace periods of the end (ms): the waker's wait before the end, the sweeper's
// wait before it releases the cards.  Tests shorten them.
extern std::atomic<int> ft_exit_grace_ms;
extern std::atomic<int> ft_sweep_delay_ms;

// The driver-library calls of the monitor, behind one seam: the platform's
// library when it is built in, otherwise they report failure (-1).
int ft_kxdl_release_pindown_page_all(kxdl_handle_struct* handle);
int ft_kxdl_close(kxdl_handle_struct* handle);

// Plain 64-bit equality, the comparator of a value that names none.
constexpr const char* FT_DEFAULT_COMPARATOR = "==,ufix,8B";
