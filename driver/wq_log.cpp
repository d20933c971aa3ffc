// Run log, DMA log, operator stream and output helpers.
#include "wq_log.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "kx_host_probe.h"
#include "wq_driver.h"
#include "zr_util.h"

char wq_log_name[1024];
char printb_dma_name[1024];
char wq_par_root[512];
char wq_log_date[512];
char node_spec[256];
FILE* wq_tty_fp;
FILE* wq_nul_fp;
char wq_log_status[2048] = "OK";
int excp_lop_cnt;
wq_lap_clock_t wq_lap_clock;
wq_lap_observer_t wq_lap_observer;

namespace {
// Copy of the standard output the process started with: the operator's
// terminal for every parameter file, even after standard output went to the
// null device.
int first_stdout = -1;

void set_name(char* cell, size_t size, const std::string& text) {
  std::snprintf(cell, size, "%s", text.c_str());
}

void append_name(char* cell, size_t size, const char* tail) {
  const size_t len = std::strlen(cell);
  if (len < size) std::snprintf(cell + len, size - len, "%s", tail);
}

// Points standard output at `fd` (the stream and the descriptor 1).
bool stdout_to_fd(int fd) {
  std::fflush(stdout);
  if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) return false;
  return true;
}

bool stdout_to_null() {
  const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = stdout_to_fd(fd);
  close(fd);
  return ok;
}

// What a file the driver writes must be before anything in it changes: a
// regular file (not a FIFO that would hold the writer, nor a device), of one
// name (a hard link would carry the write to another file) and, where asked,
// this user's own.  errno says why not.
bool writable_here(int fd, bool own) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  errno = !S_ISREG(st.st_mode) ? EINVAL : st.st_nlink > 1 ? EMLINK : own && st.st_uid != geteuid() ? EPERM : 0;
  return errno == 0;
}

int open_shared_fd(const char* path, bool append, bool own) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : 0), 0660);
  if (fd < 0) return -1;
  if (!writable_here(fd, own) || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
      (!append && ftruncate(fd, 0) != 0)) {
    const int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

long long now_us() {
  if (wq_lap_clock != nullptr) return wq_lap_clock();
  timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) return -1;
  return static_cast<long long>(tv.tv_sec) * 1000000LL + tv.tv_usec;
}

std::atomic<long long> lap_prev{0};
}  // namespace

std::string wq_work_dir() { return kx_state_path("/var/opt/oxb/kx3/qf/wq"); }
std::string wq_result_dir() { return wq_work_dir() + "/result"; }

std::string wq_log_base_name() {
  return wq_work_dir() + "/result/" + wq_par_root + "." + wq_log_date;
}

std::string wq_card_log_name(const std::string& base, const char* card_option) {
  const size_t slash = base.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : base.substr(0, slash + 1);
  std::string file = std::string("wq_kx") + card_option + ".log";
  for (char& c : file)
    if (c == ',') c = '_';
  return dir + file;
}

void wq_log_forget_terminal() {
  if (first_stdout >= 0) close(first_stdout);
  first_stdout = -1;
}

FILE* wq_open_shared(const char* path, bool append, bool own) {
  const int fd = open_shared_fd(path, append, own);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, append ? "a" : "w");
  if (f == nullptr) close(fd);
  return f;
}

void wq_fd_permission(int fd, const char* path, unsigned mode, const char* group) {
  if (fchmod(fd, static_cast<mode_t>(mode)) != 0)
    std::printf("%s:mode_change_fail.  errno = %s\n", path, std::strerror(errno));
  // Only the super-user may give a file away; a plain user's run keeps its
  // own ownership without a failure line.
  if (geteuid() != 0) return;
  std::vector<char> buf(16384);
  struct group g{};
  struct group* found = nullptr;
  if (getgrnam_r(group, &g, buf.data(), buf.size(), &found) != 0) found = nullptr;
  if (found == nullptr) {
    // No such group on this machine: the owner still becomes the
    // super-user; the missing group is reported once, not for every file.
    const int err = fchown(fd, 0, static_cast<gid_t>(-1)) == 0 ? ENOENT : errno;
    static std::atomic<bool> reported{false};
    if (err != ENOENT || !reported.exchange(true))
      std::printf("%s:owner_change_fail.  errno = %s\n", path, std::strerror(err));
    return;
  }
  if (fchown(fd, 0, found->gr_gid) != 0)
    std::printf("%s:owner_change_fail.  errno = %s\n", path, std::strerror(errno));
}

void file_permission(const char* path, unsigned mode, const char* group) {
  const int fd = open(path, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0660);
  if (fd < 0 || !writable_here(fd, true)) {
    std::printf("%s:mode_change_fail.  errno = %s\n", path, std::strerror(errno));
    if (fd >= 0) close(fd);
    return;
  }
  futimens(fd, nullptr);  // touch an existing file
  wq_fd_permission(fd, path, mode, group);
  close(fd);
}

int wq_log_open() {
  if (WQ_WORK_DIR_ON != 0) set_name(wq_log_name, sizeof wq_log_name, wq_log_base_name());
  append_name(wq_log_name, sizeof wq_log_name, ".log");

  std::fflush(stdout);
  if (first_stdout < 0) first_stdout = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fcntl(STDOUT_FILENO, F_GETFD) < 0) {
    // No standard output at all: the null device holds its place, so that
    // no log opened below lands on it.
    const int fd = open("/dev/null", O_WRONLY);
    if (fd >= 0 && fd != STDOUT_FILENO) {
      dup2(fd, STDOUT_FILENO);
      close(fd);
    }
  }
  const int tty = first_stdout >= 0 ? fcntl(first_stdout, F_DUPFD_CLOEXEC, 3) : -1;
  bool tty_used = false;

  int code = 0;
  FILE* log = nullptr;
  wq_tty_fp = nullptr;
  wq_nul_fp = nullptr;
  if ((WQ_mode & 1) == 0) {
    set_name(wq_log_name, sizeof wq_log_name, wq_card_log_name(wq_log_name, node_spec));
    file_permission(wq_log_name, 0660, "kxadmin");
    log = wq_open_shared(wq_log_name, true, true);
    if (log == nullptr) code += 1;
    if (stdout_to_null())
      wq_nul_fp = stdout;
    else
      code += 16;
    if (tty >= 0) wq_tty_fp = fdopen(tty, "w");
    if (wq_tty_fp == nullptr)
      code += 300;
    else
      tty_used = true;
  } else if ((WQ_mode & 4) == 0) {
    file_permission(wq_log_name, 0660, "kxadmin");
    const int fd = open_shared_fd(wq_log_name, false, true);
    if (fd >= 0 && stdout_to_fd(fd))
      log = stdout;
    else
      code += 1;
    if (fd >= 0) close(fd);
    wq_tty_fp = std::fopen("/dev/null", "w");
    if (wq_tty_fp == nullptr) code += 300;
  } else {
    file_permission(wq_log_name, 0660, "kxadmin");
    log = wq_open_shared(wq_log_name, false, true);
    if (log == nullptr) code += 1;
    if (stdout_to_null())
      wq_nul_fp = stdout;
    else
      code += 16;
    wq_tty_fp = std::fopen("/dev/null", "w");
    if (wq_tty_fp == nullptr) code += 300;
  }

  if (code != 0 && (code & 1) != 0) {
    // The run log is not there: its lines go to the terminal instead.
    if ((WQ_mode & 1) == 0) {
      log = wq_tty_fp != nullptr ? wq_tty_fp : stderr;
    } else {
      if (tty >= 0) stdout_to_fd(tty);
      log = stdout;
    }
  }
  if (!tty_used && tty >= 0) close(tty);
  wq_log_fp = log;
  if (code == 0) return 0;
  std::snprintf(wq_log_status, sizeof wq_log_status, "@@@ ERROR %s: cannot open(%03d) @@@ %s:%s(%d)\n",
                wq_log_name, code, __func__, __FILE_NAME__, __LINE__);
  return code;
}

void printb_dma_open() {
  if (WQ_WORK_DIR_ON != 0) set_name(printb_dma_name, sizeof printb_dma_name, wq_log_base_name());
  append_name(printb_dma_name, sizeof printb_dma_name, ".dma.log");
  const char* path = "/dev/null";
  if ((WQ_mode & 1) != 0) {
    path = printb_dma_name;
    file_permission(path, 0660, "kxadmin");
    printb_dma_fp = wq_open_shared(path, false, true);
  } else {
    printb_dma_fp = std::fopen(path, "w");
  }
  if (printb_dma_fp != nullptr) return;
  std::snprintf(wq_log_status, sizeof wq_log_status, "@@@ ERROR %s: cannot open @@@ %s:%s(%d)\n", path,
                __func__, __FILE_NAME__, __LINE__);
  if (wq_log_fp != nullptr) {
    std::fputs(wq_log_status, wq_log_fp);
    std::fflush(wq_log_fp);
  }
}

void wq_cmd_printf(const char* command) {
  // The driver's own fixed command lines; the huge-page report runs without a shell.
  const KxProbeCommand huge = kx_cmd_meminfo_huge();
  const KxProbeCommand cmd = huge.text == command ? huge : kx_cmd_user(command);
  std::string out;
  if (kx_host_probe().run(cmd, out) != 0) {
    std::snprintf(wq_log_status, sizeof wq_log_status, "@@@ ERROR %s: %s %s:%s(%d) @@@\n",
                  std::strerror(EIO), command, __func__, __FILE_NAME__, __LINE__);
    if (wq_log_fp != nullptr) {
      std::fputs(wq_log_status, wq_log_fp);
      std::fflush(wq_log_fp);
    }
    return;
  }
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
}

void wq_lap_reset() { lap_prev.store(0); }

void wq_lap(const char* label, const char* function, const char* file, int line) {
  const long long now = now_us();
  double lap = 0.0;
  if (now < 0) {
    // No time: the lap reads 0 and the previous time stays.
    if (wq_log_fp != nullptr)
      std::fprintf(wq_log_fp, "@@@ failed to gettimeofday %s:%s(%d) @@@\n", __func__, __FILE_NAME__,
                   __LINE__);
  } else {
    const long long prev = lap_prev.exchange(now);
    if (prev != 0) lap = static_cast<double>(now - prev) / 1000000.0;
  }
  std::printf("_PRINT_ wq_lap() %0.6f 秒 %s:%s(%d):%s\n", lap, function, file, line, label);
  if (wq_lap_observer != nullptr) wq_lap_observer(label, lap);
}

void show_title() {
  const std::string rule(51, '=');
  output_log("%s\n", rule.c_str());
  output_log("  ZRSIM  rev %s  CORE#:%d\n", "0.80", 18);
  output_log("%s\n", rule.c_str());
  output_log("\n");
}

int get_excp_cnt() { return excp_lop_cnt; }
