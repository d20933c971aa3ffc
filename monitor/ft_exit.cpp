// The monitor's end: exit_dralk, the signal handler and the sweeper thread that
// releases the cards' pinned pages and closes the cards.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <unistd.h>

#include "ft_monitor.h"

std::atomic<int> ft_exit_grace_ms{3000};
std::atomic<int> ft_sweep_delay_ms{2000};

namespace {
// Set by exit_dralk under mutex_sigterm and by the signal handler without any
// lock (a lock-free atomic store is all a handler may do here).
std::atomic<int> g_wakeup{0};
static_assert(std::atomic<int>::is_always_lock_free);

// How often the sweeper looks at the flag the handler sets: the handler cannot
// signal a condition variable, so the sweeper's wait is bounded.
constexpr auto kSweeperPoll = std::chrono::milliseconds(20);

void sleep_ms(int ms) {
  // nanosleep is async-signal-safe; restarted when a signal cuts it short.
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}
}  // namespace

bool ft_wakeup_recorded() { return g_wakeup.load() != 0; }

void ft_exit_now(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // _exit: other monitor threads may still run; no static destructors under them.
  _exit(code);
}

void exit_dralk(int code) {
  std::printf(code == 0 ? "DRK: dralk finished.\n" : "DRK: dralk finished abnormally.\n");
  std::fflush(stdout);
  {
    std::lock_guard<std::mutex> lock(mutex_sigterm);
    g_wakeup.store(1);
  }
  cond_sigterm.notify_all();
  sleep_ms(ft_exit_grace_ms.load());
  ft_exit_now(code);
}

void sig_handler(int sig) {
  (void)sig;
  // Only async-signal-safe work: record the wake-up, wait, end without cleanup.
  g_wakeup.store(1);
  sleep_ms(ft_exit_grace_ms.load());
  _exit(1);
}

void set_signal(int sig) {
  struct sigaction sa{};
  sa.sa_handler = sig_handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (sigaction(sig, &sa, nullptr) != 0) {
    output_log("DRK: [Error] cannot set signal handler\n");
    ft_exit_now(1);
  }
}

void* sweeper_thread(void* args) {
  const std::vector<int> cards = static_cast<thread_args*>(args)->cards;
  {
    std::unique_lock<std::mutex> lock(mutex_sigterm);
    while (!g_wakeup.load()) cond_sigterm.wait_for(lock, kSweeperPoll);
  }
  sleep_ms(ft_sweep_delay_ms.load());
  for (int card : cards) {
    std::printf("DRK: [INFO] kx[%d] sweeping pindown pages... \n", card);
    if (card < 0 || card >= FT_MAX_CARDS) continue;
    kxdl_handle_struct* handle = gFD[card];
    if (handle) {
      ft_kxdl_release_pindown_page_all(handle);
      ft_kxdl_close(handle);
    }
  }
  // The process may end by _exit at any moment now: nothing may stay buffered.
  std::fflush(stdout);
  return nullptr;
}
