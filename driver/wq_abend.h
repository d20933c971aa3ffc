// The abnormal end of the driver: exit_PVQ (declared with the globals in
// wq_driver.h), the release of cards, windows and pinned pages, the signal
// handler and the sweeper thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class Node;
struct kxdl_handle_struct;

// Flags the sweeper reads while the main thread sets them: atomic.
extern std::atomic<int> rcv_sigf;         // 1: the release has been done
extern std::atomic<int> kxdrv_open_flg;   // 1 while the cards are open and their windows mapped
extern std::atomic<int> test_main_start;  // non-zero while the loop driver runs a batch of cases
extern std::atomic<int> p_signame_glb;  // number of the signal received (the first one)
extern pthread_cond_t wq_cond_sigterm;
extern pthread_mutex_t wq_mutex_sigterm;
extern pthread_t sub_thread;  // the sweeper

// What the release and the sweeper call in the layers that own the cards,
// windows, pinned pages and host maps.  The defaults do nothing (no card
// layer in the program yet): the program connects the real ones at start.
struct wq_release_hooks_t {
  // virt2phys(0, handle, 2, list): unpins every page recorded under `list`.
  void (*unpin_recorded)(kxdl_handle_struct* handle, int list);
  // unmap_bars(node): unmaps the windows of every card of the node's card list.
  int (*unmap_bars)(Node* node);
  // kxdl_close_kx(handle): 0 on success.
  int (*close_kx)(kxdl_handle_struct* handle);
  // The pinned host-memory map (wq_dma_vh_map_imp): entry count, page size
  // in bytes, host address of entry i, and setting the count to 0.
  int (*host_map_count)();
  uint64_t (*host_map_page_size)();
  uint64_t (*host_map_address)(int entry);
  void (*host_map_clear)();
  // del_map(label, size, address): unlocks and unmaps one host mapping.
  void (*del_map)(char* label, int size, uint64_t address);
  // read_svr_FPGA / write_svr_FPGA of the card access layer.
  void (*read_svr)(char* name, uint64_t* value, int core, int card, uint64_t address);
  void (*write_svr)(char* name, uint64_t value, int core, int card, uint64_t address);
};
extern wq_release_hooks_t wq_release_hooks;
// The do-nothing defaults (tests put them back).
wq_release_hooks_t wq_release_hooks_default();
// The card layer's own calls (installed by wq_startup).
wq_release_hooks_t wq_release_hooks_card_layer();

// The lock of the release guard; also held by the sweeper while it writes
// into the run log, which the abnormal end closes.
std::recursive_mutex& wq_release_mutex();

// Makes exit_PVQ run the driver's abnormal end (done at start-up).
void wq_abend_register();

// The release: signal 0 returns; a signal number ends the process with 1.
void rel_huge(int signal);

// Installs the driver's handler for one signal (starting the sweeper first,
// once); a refusal ends the process.  Without a sweeper the handler ends the
// process at once with status 1.
void set_signal_wq(int signal);
void sig_handler_wq(int signal);
// Starts the sweeper (once per process; later calls change nothing).  The
// asynchronous stop signals (SIGTERM, SIGINT, SIGHUP) are blocked in the
// calling thread, and so in every thread it creates afterwards, and taken by
// a thread of their own that does nothing else: the handler holds the thread
// it ran on, and that thread then holds no lock the sweep could need.
// 0, or -1 when the sweeper could not be created (reported; the run goes on).
int wq_start_sweeper();
void* release_malloc_pages_wq(void*);

// A stop point of the main thread: once a stop signal has come it goes no
// further and the sweeper ends the process, so no case starts after the
// signal and the case in flight is not judged.  The loop drivers call it
// before every case, the case at its steps, the failure analysis at every
// re-run.
void wq_stop_point();
// 1 while a loop driver runs (set by the loop drivers): the sweeper's release
// takes the windows away only once the main thread has stopped at a stop point.
extern std::atomic<int> wq_cases_running;
// Around the writing of a case's verdict: the sweeper starts its sweep only
// outside, so a verdict line is either written before the sweep's first line
// or not at all (begin is a stop point).
void wq_verdict_begin();
void wq_verdict_end();

// Waits of the sweep in milliseconds (tests shorten them).
struct wq_sweep_waits_t {
  int before_sweep = 100;
  int before_end_times = 2000;
  int fallback = 3000;
};
extern wq_sweep_waits_t wq_sweep_waits;

// The line the sweeper writes for a card's EIF_INFO value ("" = none).
std::string wq_eif_line(const std::string& value, int card);

void DeleteSpace(std::string& text);
int set_hugepages(int count);
