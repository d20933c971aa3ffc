// A driver process ended by a signal while cases run: a forked child sets up
// two open cards with their status files, logs, handlers and sweeper, and
// is sent the signal; the parent reads the exit status, the status files,
// the logs and a ledger of every release call the child made.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "driver_test_util.h"
#include "kxdl.h"
#include "wq_log.h"
#include "wq_print.h"
#include "wq_status.h"
#include "zr_node.h"

using namespace drvtest;

namespace {

std::string ledger_path;
int child_map_entries = 0;
bool child_sweep_sticks = false;

void note(const std::string& line) {
  const int fd = open(ledger_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  const std::string l = line + "\n";
  if (fd >= 0) {
    ssize_t w = write(fd, l.data(), l.size());
    (void)w;
    close(fd);
  }
}

wq_release_hooks_t ledger_hooks() {
  wq_release_hooks_t h = wq_release_hooks_default();
  h.unpin_recorded = [](kxdl_handle_struct* handle, int list) {
    note("unpin card" + std::to_string(handle->card) + " list" + std::to_string(list));
  };
  h.unmap_bars = [](Node* node) {
    note("unmap card" + std::to_string(node->card));
    return 1;
  };
  h.close_kx = [](kxdl_handle_struct* handle) {
    note("close card" + std::to_string(handle->card));
    return 0;
  };
  h.host_map_count = [] { return child_map_entries; };
  h.host_map_page_size = []() -> uint64_t { return 2u << 20; };
  h.host_map_address = [](int i) -> uint64_t { return 0x7e0000000000ULL + (static_cast<uint64_t>(i) << 21); };
  h.host_map_clear = [] { child_map_entries = 0; };
  h.del_map = [](char* label, int, uint64_t address) {
    char b[64];
    std::snprintf(b, sizeof b, "del_map %s 0x%llx", label, static_cast<unsigned long long>(address));
    note(b);
  };
  // Card 0: cores 0 and 2 run, core 1 has stopped.  Card 1: core 0 runs,
  // core 1 reads as all ones (the card is gone), core 2 is never read.
  h.read_svr = [](char* name, uint64_t* value, int core, int card, uint64_t) {
    if (child_sweep_sticks)
      for (;;) pause();
    note(std::string("read ") + name + " card" + std::to_string(card) + " core" + std::to_string(core));
    if (card == 0) *value = core == 1 ? 1 : 0;
    if (card == 1) *value = core == 0 ? 0x2 : ~0ULL;
  };
  h.write_svr = [](char* name, uint64_t value, int core, int card, uint64_t) {
    note(std::string("write ") + name + "=" + std::to_string(value) + " card" + std::to_string(card) + " core" +
         std::to_string(core));
  };
  return h;
}

struct SignalRun {
  const char* name;
  int signal;
  uint64_t mode;
  bool raise_in_main;  // the main thread faults by itself
  bool sweep_sticks;   // the sweep never ends: the fallback must
};

// The child: a driver with cards 0 and 1 open, cases running.
[[noreturn]] void child(const SignalRun& r, const std::string& root, const std::string& tty, int ready) {
  wq_exit_hook = nullptr;
  kx_set_state_root(root);
  WQ_WORK_DIR_ON = 1;
  WQ_mode = r.mode;
  std::snprintf(node_spec, sizeof node_spec, "0,1");
  std::snprintf(wq_par_root, sizeof wq_par_root, "t1");
  std::snprintf(wq_log_date, sizeof wq_log_date, "20261226_101500.kx0,1");
  const int tfd = open(tty.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(tfd, 1);
  close(tfd);
  wq_log_forget_terminal();
  if (wq_log_open() != 0) _exit(20);
  printb_dma_open();
  node_list = {0, 1};
  node_dma = {0, 1};
  for (int n : node_list) {
    imp_n[n] = new Node(n, "Exp", 0, 0);
    imp_n[n]->card = n;
    imp_n[n]->core_list = {0, 1, 2};
    wq_gFD[n] = new kxdl_handle_struct{100 + n, n};
    const std::string path = wq_status_path(n);
    if (update_status(path.c_str(), "RUN", n) != 0) _exit(21);
    FILE* f = std::fopen(path.c_str(), "a");
    std::fputs(n == 0 ? "EIF_INFO=none\n" : "EIF_INFO = ERROR_CORE\n", f);
    std::fclose(f);
  }
  child_sweep_sticks = r.sweep_sticks;
  child_map_entries = 2;
  wq_release_hooks = ledger_hooks();
  wq_sweep_waits.before_sweep = 20;
  wq_sweep_waits.before_end_times = 200;
  wq_sweep_waits.fallback = 600;
  for (int s : {15, 2, 11, 1}) set_signal_wq(s);
  if (wq_start_sweeper() != 0) _exit(22);
  kxdrv_open_flg = 1;
  test_main_start = 1;
  char one = 1;
  if (write(ready, &one, 1) != 1) _exit(23);
  close(ready);
  if (r.raise_in_main) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pthread_kill(pthread_self(), SIGSEGV);
  }
  for (int i = 0; i < 2000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  _exit(7);  // never ended: the test fails on this status
}

class SignalEnd : public ::testing::TestWithParam<SignalRun> {};

TEST_P(SignalEnd, EndsWithStatusOneAfterOneRelease) {
  const SignalRun& r = GetParam();
  StateRoot root;
  TempDir scratch;
  ledger_path = scratch.path + "/ledger";
  const std::string tty = scratch.path + "/terminal";
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(pipefd[0]);
    child(r, root.dir.path, tty, pipefd[1]);
  }
  close(pipefd[1]);
  char b = 0;
  ASSERT_EQ(read(pipefd[0], &b, 1), 1) << "the child did not get ready";
  close(pipefd[0]);
  if (!r.raise_in_main) {
    ASSERT_EQ(kill(pid, r.signal), 0);
    // More signals while the first is handled start nothing new.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    kill(pid, SIGTERM);
    kill(pid, SIGINT);
  }
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 1000 && done == 0; ++i) {
    done = waitpid(pid, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the child did not end";
  }
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);

  // One close per card, one release of the recorded pages, one unmap of the
  // windows, one del_map per host page.
  const std::string led = read_file(ledger_path);
  EXPECT_EQ(count_of(led, "close card0\n"), 1) << led;
  EXPECT_EQ(count_of(led, "close card1\n"), 1) << led;
  EXPECT_EQ(count_of(led, "unpin card0 list0\n"), 1) << led;
  EXPECT_EQ(count_of(led, "unpin"), 1) << led;
  EXPECT_EQ(count_of(led, "unmap card0\n"), 1) << led;
  EXPECT_EQ(count_of(led, "del_map 2MB 0x7e0000000000\n"), 1) << led;
  EXPECT_EQ(count_of(led, "del_map 2MB 0x7e0000200000\n"), 1) << led;
  EXPECT_EQ(count_of(led, "del_map"), 2) << led;

  const std::string base = root.result_dir() + "/t1.20261226_101500.kx0,1";
  const std::string log = read_file((r.mode & 1) ? base + ".log" : root.result_dir() + "/wq_kx0_1.log");
  const std::string term = read_file(tty);
  for (int n : {0, 1}) {
    const std::string st = read_file(wq_status_path(n));
    EXPECT_EQ(count_of(st, "STATE=ERROR\n"), 1) << st;
    EXPECT_EQ(count_of(st, "STATE="), 1) << st;
    EXPECT_NE(st.find("EIF_INFO"), std::string::npos) << st;  // the management software's line kept
    EXPECT_EQ(count_of(st, "EN_TIME="), r.sweep_sticks ? 0 : 1) << st;
  }
  // Closing lines of the abnormal end, stamped and upper-cased.
  EXPECT_EQ(count_of(log, " WQ: [NOTICE] NO STATISTICS INFO, MAYBE FORCED TERMINATION(RECEIVED SIGTERM) \n"), 1)
      << log;
  EXPECT_EQ(count_of(log, " WQ LOG END.\n"), 1) << log;
  if (r.sweep_sticks) {
    EXPECT_EQ(log.find("received signal["), std::string::npos) << log;
    return;
  }
  char sigline[64];
  std::snprintf(sigline, sizeof sigline, "WQ: [EXIT] received signal[%d] rel_huge:", r.signal);
  EXPECT_EQ(count_of(log, sigline), 1) << log;
  EXPECT_EQ(count_of(log, "received signal["), 1) << log;
  // The management software's codes, in the run log and on the terminal.
  std::vector<const std::string*> where = {&log};
  if ((r.mode & 1) == 0) where.push_back(&term);
  for (const std::string* t : where) {
    EXPECT_EQ(count_of(*t, "WQ: [Info] wqmon was killed by SIGTERM signal.\n"), 1) << *t;
    EXPECT_EQ(count_of(*t, "WQ: [Error] Core error detected at KX1\n"), 1) << *t;
  }
  if ((r.mode & 1) == 0) {
    EXPECT_NE(term.find("WQ ended abnormally, please check logfiles.\n"), std::string::npos) << term;
  } else {
    // Standard output is the run log: the end times were written before
    // the ERROR states (the plain move lines come before the last forced ones).
    EXPECT_NE(log.find("WQ: [INFO] sweeping pindown pages... \n"), std::string::npos);
    for (int n : {0, 1}) {
      const std::string status = wq_status_path(n);
      const size_t edtime = log.find("mv " + status + "_o");
      const size_t error = log.rfind("mv -f " + status + "_o");
      ASSERT_NE(edtime, std::string::npos) << log;
      ASSERT_NE(error, std::string::npos);
      EXPECT_LT(edtime, error) << log;
    }
  }
  // The cores that ran were stopped; the card that read as all ones was left.
  EXPECT_EQ(count_of(led, "write EXS=1 card0 core0\n"), 1) << led;
  EXPECT_EQ(count_of(led, "write EXS=1 card0 core2\n"), 1) << led;
  EXPECT_EQ(count_of(led, "write EXS=1 card1 core0\n"), 1) << led;
  EXPECT_EQ(count_of(led, "write EXS"), 3) << led;
  EXPECT_EQ(count_of(led, "read EXS card1 core2"), 0) << led;
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalEnd,
    ::testing::Values(SignalRun{"sigterm", SIGTERM, 0, false, false}, SignalRun{"sigterm_log_is_stdout", SIGTERM, 1, false, false},
                      SignalRun{"sigint", SIGINT, 0, false, false}, SignalRun{"sighup", SIGHUP, 0, false, false},
                      SignalRun{"sigsegv_in_main", SIGSEGV, 0, true, false},
                      SignalRun{"sweep_never_ends", SIGTERM, 0, false, true}),
    [](const ::testing::TestParamInfo<SignalRun>& i) { return std::string(i.param.name); });

}  // namespace
