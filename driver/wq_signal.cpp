// Signals and the sweeper thread; DeleteSpace and set_hugepages.
//
// The handler only records the first signal (a lock-free atomic) and posts a
// semaphore, both safe in a handler; then it holds the thread it ran on
// until the process ends.  The sweeper sleeps on that semaphore, does the
// sweep and the end; a fallback thread ends the process through exit_PVQ if
// the sweep has not ended it 3 seconds after the wake-up.
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "kx_host_probe.h"
#include "wq_abend.h"
#include "wq_driver.h"
#include "wq_log.h"
#include "wq_print.h"
#include "wq_status.h"
#include "wq_target.h"
#include "zr_node.h"
#include "zr_util.h"

wq_sweep_waits_t wq_sweep_waits;
std::atomic<int> wq_cases_running{0};

namespace {
sem_t wake_sem;
std::once_flag sem_once;
std::once_flag sweeper_once;
int sweeper_result = 0;
std::atomic<bool> sweeper_running{false};
// The main thread has stopped for good: at a stop point, or held by the
// handler of a fault it took itself.
std::atomic<bool> main_held{false};
pthread_t main_thread;
std::atomic<bool> main_known{false};

void init_sem() { sem_init(&wake_sem, 0, 0); }

void sleep_ms(int ms) {
  if (ms <= 0) return;
  timespec t{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// The stop signals that arrive from outside the process (a fault is taken by
// the thread that caused it).
sigset_t stop_signals() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGTERM);
  sigaddset(&s, SIGINT);
  sigaddset(&s, SIGHUP);
  return s;
}

void* signal_catcher(void*) {
  const sigset_t s = stop_signals();
  pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
  for (;;) pause();
  return nullptr;
}

std::mutex verdict_mutex;

void* fallback_end(void*) {
  sleep_ms(wq_sweep_waits.fallback);
  verdict_mutex.lock();  // kept: no verdict line is written from here on
  exit_PVQ();
  wq_exit_now(1);
}

struct EifRow {
  const char* word;
  const char* line;
};
constexpr EifRow kEif[] = {
    {"none", "WQ: [Info] wqmon was killed by SIGTERM signal.\n"},
    {"ERROR_CORE_CMN", "WQ: [Error] Core common error detected at KX%d\n"},
    {"ERROR_CORE", "WQ: [Error] Core error detected at KX%d\n"},
    {"ERROR_CHIP_CMN", "WQ: [Error] Chip common error detected at KX%d\n"},
    {"ERROR_ENV", "WQ: [Error] Environmental error detected at KX%d\n"},
    {"ERROR_LINK", "WQ: [Error] Linkdown error detected at KX%d\n"},
    {"ERROR_HEARTBEAT", "WQ: [Error] HeartBeat error detected at KX%d\n"},
    {"ERROR_CHIP_SENSOR", "WQ: [Error] Chip sensor error detected at KX%d\n"},
    {"ERROR_HBM", "WQ: [Error] HBM error detected at KX%d\n"},
    {"ERROR_INIT", "WQ: [Error] Init error detected at KX%d\n"},
};

void to_log_and_terminal(const std::string& line) {
  std::lock_guard<std::recursive_mutex> lock(wq_release_mutex());
  if (wq_log_fp != nullptr) {
    std::fputs(line.c_str(), wq_log_fp);
    std::fflush(wq_log_fp);
  }
  if (wq_tty_fp != nullptr && wq_tty_fp != wq_log_fp) {
    std::fputs(line.c_str(), wq_tty_fp);
    std::fflush(wq_tty_fp);
  }
}

void report_eif(int n) {
  const std::string path = wq_status_path(n);
  FILE* f = std::fopen(path.c_str(), "re");
  if (f == nullptr) {
    to_log_and_terminal("WQ: [Error] cannot open " + path + "...\n");
    return;
  }
  char buf[200];
  while (std::fgets(buf, sizeof buf, f) != nullptr) {
    std::string line(buf);
    const size_t nl = line.find('\n');
    if (nl != std::string::npos) line.erase(nl);
    DeleteSpace(line);
    const std::vector<std::string> pieces = split(line, "=");
    if (pieces.size() < 2 || pieces[0] != "EIF_INFO") continue;
    const std::string out = wq_eif_line(pieces[1], n);
    if (!out.empty()) to_log_and_terminal(out);
  }
  std::fclose(f);
}

void stop_cores(int n) {
  if (n < 0 || n > 7 || imp_n[n] == nullptr) return;
  char exs[] = "EXS";
  std::vector<int> cores;
  {
    // The main thread sets a node's core list at every case.
    std::lock_guard<CardMutex> lock(wq_card_mutex());
    cores = imp_n[n]->core_list;
  }
  for (int core : cores) {
    uint64_t v = ~0ULL;  // a card that cannot be read reads as all ones
    wq_release_hooks.read_svr(exs, &v, core, n, 0);
    if (v == ~0ULL) return;
    if ((v & 1) == 0) wq_release_hooks.write_svr(exs, 1, core, n, 0);
  }
}

// The release unmaps the windows the main thread reaches the cards through:
// it waits until the main thread has stopped, as long as cases run (the
// fallback ends the process if that never happens).
void wait_for_main() {
  for (int waited = 0; waited < wq_sweep_waits.fallback; waited += 10) {
    if (wq_cases_running.load() == 0 || main_held.load()) return;
    sleep_ms(10);
  }
}

void start_sweeper() {
  std::call_once(sem_once, init_sem);
  main_thread = pthread_self();
  main_known = true;
  const sigset_t s = stop_signals();
  pthread_sigmask(SIG_BLOCK, &s, nullptr);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t catcher;
  const bool catcher_ok = pthread_create(&catcher, &attr, signal_catcher, nullptr) == 0;
  pthread_attr_destroy(&attr);
  if (!catcher_ok || pthread_create(&sub_thread, nullptr, release_malloc_pages_wq, nullptr) != 0) {
    if (!catcher_ok) pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
    std::printf("WQ: [Error] failed to Create sweeper thread!!\n");
    std::fflush(stdout);
    sweeper_result = -1;
    return;
  }
  sweeper_running = true;
  pthread_detach(sub_thread);
}
}  // namespace

std::string wq_eif_line(const std::string& value, int card) {
  for (const EifRow& r : kEif) {
    const bool hit = std::strcmp(r.word, "none") == 0 ? value == "none"
                                                       : value.compare(0, std::strlen(r.word), r.word) == 0;
    if (!hit) continue;
    char line[128];
    std::snprintf(line, sizeof line, r.line, card);
    return line;
  }
  return "";
}

void DeleteSpace(std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u == ' ' || u == '\t' || u == 0xE3 || u == 0x80) continue;
    out += c;
  }
  text.swap(out);
}

void sig_handler_wq(int signal) {
  int none = 0;
  const bool first = p_signame_glb.compare_exchange_strong(none, signal);
  // Without a sweeper nothing could end the process: end it here.
  if (!sweeper_running.load()) _exit(1);
  if (first) sem_post(&wake_sem);
  if (main_known.load() && pthread_equal(pthread_self(), main_thread)) main_held = true;
  for (;;) pause();  // never back into the interrupted code
}

void set_signal_wq(int signal) {
  // The sweeper is there before the first handler, so that no signal finds
  // a handler without a sweeper to wake.
  wq_start_sweeper();
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = sig_handler_wq;
  sigemptyset(&sa.sa_mask);
  if (sigaction(signal, &sa, nullptr) != 0) {
    printb("cannot set signal handler\n");
    exit_PVQ();
    wq_exit(1);
  }
}

int wq_start_sweeper() {
  std::call_once(sweeper_once, start_sweeper);
  return sweeper_result;
}

void* release_malloc_pages_wq(void*) {
  // A fault signal sent from outside is taken by another thread.
  sigset_t segv;
  sigemptyset(&segv);
  sigaddset(&segv, SIGSEGV);
  pthread_sigmask(SIG_BLOCK, &segv, nullptr);
  int sig = 0;
  for (;;) {
    while (sem_wait(&wake_sem) != 0 && errno == EINTR) {
    }
    pthread_mutex_lock(&wq_mutex_sigterm);
    sig = p_signame_glb.load();
    pthread_mutex_unlock(&wq_mutex_sigterm);
    if (sig != 0) break;  // a wake-up without a signal goes back to waiting
  }
  pthread_t fb;
  if (pthread_create(&fb, nullptr, fallback_end, nullptr) == 0) pthread_detach(fb);
  { std::lock_guard<std::mutex> no_verdict_now(verdict_mutex); }

  std::printf("WQ: [INFO] sweeping pindown pages... \n");
  std::fflush(stdout);
  sleep_ms(wq_sweep_waits.before_sweep);
  // The cores are reached through the cards' windows: only while they are open.
  const bool cards_open = kxdrv_open_flg.load() != 0;
  for (int n : node_list) {
    report_eif(n);
    if (cards_open) stop_cores(n);
  }
  sleep_ms(wq_sweep_waits.before_end_times);
  for (int n : node_list) {
    const std::string path = wq_status_path(n);
    if (update_edtime(path.c_str()) != 0) {
      std::printf("WQ: [NOTICE] failed to update the status file [ qf_status.kx%d ]\n \n", n);
      std::fflush(stdout);
    }
  }
  wait_for_main();
  rel_huge(sig);
  return nullptr;
}

void wq_verdict_begin() {
  verdict_mutex.lock();
  if (p_signame_glb.load() == 0) return;
  verdict_mutex.unlock();
  wq_stop_point();
}

void wq_verdict_end() { verdict_mutex.unlock(); }

void wq_stop_point() {
  if (p_signame_glb.load() == 0) return;
  main_held = true;
  for (;;) pause();  // the sweeper ends the process
}

int set_hugepages(int count) {
  if (count != -1) return kx_host_probe().write_nr_hugepages(count);
  std::string text;
  if (kx_host_probe().read_meminfo(text) != 0) return -1;
  int total = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.compare(0, 15, "HugePages_Total") != 0) continue;
    const size_t colon = line.find(':');
    total = colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
  }
  return total;
}
