// The abnormal end and the release of cards, windows, pinned pages and maps.
//
// The release runs once per opened set of cards and maps.  Its guard
// (rcv_sigf, kxdrv_open_flg, the map's entry count) is read and set under one
// recursive lock, since a failing del_map inside the release calls exit_PVQ
// again on the same thread; `releasing` keeps that nested call from entering
// the release a second time.
#include <cstdio>
#include <mutex>

#include "kxdl.h"
#include "wq_abend.h"
#include "wq_driver.h"
#include "wq_log.h"
#include "wq_print.h"
#include "wq_status.h"
#include "zr_node.h"

int rcv_sigf;
int kxdrv_open_flg;
int test_main_start;
std::atomic<int> p_signame_glb{0};
pthread_cond_t wq_cond_sigterm = PTHREAD_COND_INITIALIZER;
pthread_mutex_t wq_mutex_sigterm = PTHREAD_MUTEX_INITIALIZER;
pthread_t sub_thread;

namespace {
void no_unpin(kxdl_handle_struct*, int) {}
int no_unmap(Node*) { return 1; }
int no_close(kxdl_handle_struct*) { return 0; }
int no_map_count() { return 0; }
uint64_t no_map_page_size() { return 0; }
uint64_t no_map_address(int) { return 0; }
void no_map_clear() {}
void no_del_map(char*, int, uint64_t) {}
void no_read_svr(char*, uint64_t*, int, int, uint64_t) {}
void no_write_svr(char*, uint64_t, int, int, uint64_t) {}

std::recursive_mutex release_mutex;
bool releasing = false;

void abend_body();
[[maybe_unused]] const bool registered = (wq_abend_register(), true);

void log_line(const char* text) {
  if (wq_log_fp == nullptr) return;
  std::fputs(text, wq_log_fp);
  std::fflush(wq_log_fp);
}

// Closes one card's handle once; the handle is forgotten after the close.
void close_card(int n) {
  if (n < 0 || n > 7 || wq_gFD[n] == nullptr) return;
  kxdl_handle_struct* h = wq_gFD[n];
  wq_gFD[n] = nullptr;
  char line[256];
  if (wq_release_hooks.close_kx(h) != 0) {
    std::snprintf(line, sizeof line, "WQ: [Error] Fail to close kx%d %s:%s(%d)\n", n, "rel_huge",
                  __FILE_NAME__, __LINE__);
    log_line(line);
  } else {
    std::printf("WQ: Successfully close kx%d %s:%s(%d)\n", n, "rel_huge", __FILE_NAME__, __LINE__);
  }
}

void release() {
  if (kxdrv_open_flg != 0) {
    kxdrv_open_flg = 0;
    if (!node_list.empty() && node_list[0] >= 0 && node_list[0] < 8)
      wq_release_hooks.unpin_recorded(wq_gFD[node_list[0]], 0);
    // The windows were mapped through the implementation-side node of the
    // first DMA card (the first card when there is no DMA card).
    const int w = !node_dma.empty() ? node_dma[0] : (!node_list.empty() ? node_list[0] : -1);
    if (w >= 0 && w < 8 && imp_n[w] != nullptr) wq_release_hooks.unmap_bars(imp_n[w]);
    for (int n : node_dma) close_card(n);
    // A card of the run that is not a DMA card was opened all the same.
    for (int n : node_list) close_card(n);
  }
  const int count = wq_release_hooks.host_map_count();
  const uint64_t page = wq_release_hooks.host_map_page_size();
  char label[] = "2MB";
  for (int i = 0; i < count; ++i)
    wq_release_hooks.del_map(label, static_cast<int>(page), wq_release_hooks.host_map_address(i));
  if (count > 0) wq_release_hooks.host_map_clear();
}

void abend_body() {
  std::lock_guard<std::recursive_mutex> lock(release_mutex);
  bool first = true;
  for (int n : node_list) {
    const std::string path = wq_status_path(n);
    if (update_status(path.c_str(), "ERROR", n) != 0) {
      char line[128];
      std::snprintf(line, sizeof line, "WQ: [NOTICE] failed to update the status file [ qf_status.kx%d ]\n", n);
      log_line(line);
    }
    if (first) {
      first = false;
      if (rcv_sigf != 1) {
        rcv_sigf = 1;
        std::printf("WQ: rel_huge(0) %s:%s(%d)\n", "exit_PVQ", __FILE_NAME__, __LINE__);
        std::fflush(stdout);
        rel_huge(0);
      }
    }
  }
  if (test_main_start != 0) {
    test_main_start = 0;  // the closing lines are written once
    printb_dma_SW = 0;
    printb("WQ: [NOTICE] no statistics info, maybe forced termination(received SIGTERM) \n");
    printb("WQ LOG END.\n");
    if (wq_tty_fp != nullptr) {
      std::fputs("WQ ended abnormally, please check logfiles.\n", wq_tty_fp);
      std::fflush(wq_tty_fp);
    }
    FILE* log = wq_log_fp;
    wq_log_fp = nullptr;
    if (log != nullptr) {
      if (log == wq_tty_fp || log == stderr)
        std::fflush(log);
      else
        std::fclose(log);
    }
  }
}
}  // namespace

wq_release_hooks_t wq_release_hooks_default() {
  return {no_unpin,     no_unmap,   no_close,     no_map_count, no_map_page_size,
          no_map_address, no_map_clear, no_del_map, no_read_svr,  no_write_svr};
}

wq_release_hooks_t wq_release_hooks = wq_release_hooks_default();

void wq_abend_register() { wq_abend_routine = abend_body; }

void rel_huge(int signal) {
  {
    std::lock_guard<std::recursive_mutex> lock(release_mutex);
    if (signal != 0) {
      char line[160];
      std::snprintf(line, sizeof line, "WQ: [EXIT] received signal[%d] %s:%s(%d)\n", signal, __func__,
                    __FILE_NAME__, __LINE__);
      log_line(line);
      rcv_sigf = 1;  // before the release: a fatal error inside it must not start another
    }
    if (!releasing) {
      releasing = true;
      release();
      releasing = false;
    }
  }
  if (signal == 0) return;
  rcv_sigf = 1;
  exit_PVQ();
  wq_exit_now(1);
}
