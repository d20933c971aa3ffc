// Status and interrupt files.
//
// A rewrite reads the status file, writes the new text into a fresh
// temporary beside it (never a fixed name, so a rewrite that was killed
// half-way leaves nothing that a later one appends to) and renames it over
// the status file.  Every rewrite of the process is serialised by one lock:
// the main thread, the sweeper and the abnormal-end fallback may rewrite the
// same file at the same time.
#include "wq_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "kx_host_probe.h"
#include "wq_log.h"
#include "wq_parm_read.h"
#include "wq_print.h"

unsigned int pvq_cmdf;
char sts_filename[1024];
char intrpt_fname[1024];

namespace {
std::mutex status_mutex;

// The matching copy of a line: blanks and tabs removed, A-Z lower-cased.
std::string normalised(const char* line, size_t len) {
  std::string n;
  for (const char* p = line; p != line + len; ++p) {
    if (*p == ' ' || *p == '\t') continue;
    n += (*p >= 'A' && *p <= 'Z') ? static_cast<char>(*p - 'A' + 'a') : *p;
  }
  return n;
}

// The next piece of a line: at most `size` bytes, through its newline.
// Returns the bytes read (NUL bytes among them), 0 at the end.
size_t read_piece(FILE* in, char* buf, size_t size) {
  size_t n = 0;
  for (int c; n < size && (c = getc(in)) != EOF;) {
    buf[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  return n;
}

bool starts(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string working_dir() {
  std::vector<char> b(4096);
  if (getcwd(b.data(), b.size()) == nullptr) return ".";
  return b.data();
}

// One key of an update: its normalised prefix, the line that replaces a
// matching line (empty: the line is copied), and the line appended when the
// key did not occur.
struct Key {
  const char* prefix;
  std::string replace;
  std::string append;
  bool seen = false;
};

int fail(const char* path, const char* func, int line) {
  printb("@@@ ERROR %s: %s %s:%s(%d) @@@\n", std::strerror(EIO), path, func, __FILE_NAME__, line);
  return -1;
}

// Opens a shared file for reading without following a final link and
// without waiting on a FIFO a writer never opens; anything but a regular
// file is refused with a line.  -1 with errno set, or a blocking descriptor.
int open_shared(const char* path, int flags, const char* func, int line) {
  const int fd = open(path, flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0660);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    printb("@@@ ERROR %s: %s %s:%s(%d) @@@\n", "not a regular file", path, func, __FILE_NAME__, line);
    errno = EINVAL;
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int rewrite(const char* path, std::vector<Key>& keys, const char* move_fmt, const char* func) {
  std::lock_guard<std::mutex> lock(status_mutex);
  FILE* in = nullptr;
  int fd = open_shared(path, O_RDONLY, func, __LINE__);
  if (fd < 0 && errno == ENOENT) {
    // Absent: created empty and read as empty.
    fd = open_shared(path, O_RDONLY | O_CREAT | O_EXCL, func, __LINE__);
    if (fd < 0) return fail(path, func, __LINE__);
    wq_fd_permission(fd, path, 0660, "kxadmin");
  } else if (fd < 0) {
    return fail(path, func, __LINE__);
  }
  in = fdopen(fd, "r");
  if (in == nullptr) {
    close(fd);
    return fail(path, func, __LINE__);
  }

  std::string tmp = std::string(path) + "_oXXXXXX";
  const int tfd = mkostemp(tmp.data(), O_CLOEXEC);
  if (tfd < 0) {
    std::fclose(in);
    return fail(path, func, __LINE__);
  }
  wq_fd_permission(tfd, tmp.c_str(), 0660, "kxadmin");
  FILE* out = fdopen(tfd, "w");
  if (out == nullptr) {
    close(tfd);
    unlink(tmp.c_str());
    std::fclose(in);
    return fail(path, func, __LINE__);
  }

  char buf[127];  // 127 characters a read; a longer line comes in pieces
  bool line_open = false;  // the last text copied did not end its line
  for (size_t len; (len = read_piece(in, buf, sizeof buf)) > 0;) {
    // Empty lines vanish; the newline that ends a 127-character piece is no empty line.
    if (!line_open && (buf[0] == ' ' || buf[0] == '\t' || buf[0] == '\n') && len <= 1) continue;
    // The matching copy ends at a NUL byte, as a C string would; the copy
    // below keeps every byte read.
    const std::string n = normalised(buf, strnlen(buf, len));
    const Key* match = nullptr;
    for (Key& k : keys) {
      if (!starts(n, k.prefix)) continue;
      k.seen = true;
      match = &k;
      break;
    }
    if (match != nullptr && !match->replace.empty()) {
      // A piece is a line of its own: the text before it ends its line first.
      if (line_open) std::fputc('\n', out);
      std::fputs(match->replace.c_str(), out);
      line_open = false;
    } else {
      std::fwrite(buf, 1, len, out);  // exactly as read
      line_open = buf[len - 1] != '\n';
    }
  }
  std::fclose(in);
  // A last line without its newline keeps its own line.
  if (line_open) std::fputc('\n', out);
  for (const Key& k : keys)
    if (!k.seen) std::fputs(k.append.c_str(), out);
  const bool written = std::fflush(out) == 0 && fsync(tfd) == 0;
  if (std::fclose(out) != 0 || !written) {
    unlink(tmp.c_str());
    return fail(path, func, __LINE__);
  }
  std::printf(move_fmt, tmp.c_str(), path);
  if (rename(tmp.c_str(), path) != 0) {
    unlink(tmp.c_str());
    return fail(path, func, __LINE__);
  }
  return 0;
}

std::string line_of(const char* fmt, const std::string& value) {
  std::vector<char> b(value.size() + 64);
  std::snprintf(b.data(), b.size(), fmt, value.c_str());
  return b.data();
}
}  // namespace

std::string wq_status_path(int card) {
  return kx_state_path("/var/opt/oxb/kx3/pvq/qf/qf_status.kx") + std::to_string(card);
}

std::string wq_intrpt_path(int card) {
  return kx_state_path("/var/opt/oxb/kx3/qf/wq/int/interrupt.kx") + std::to_string(card);
}

int update_status(const char* path, const char* state, int card) {
  const bool run = std::strncmp(state, "RUN", 3) == 0;
  const std::string pid = std::to_string(getpid());
  const std::string intr = wq_intrpt_path(card);
  const std::string cwd = working_dir();
  const std::string n = std::to_string(card);
  std::vector<Key> keys = {
      {"pid=", run ? "PID=" + pid + "\n" : "", "PID=" + pid + "\n"},
      {"int_file=", run ? line_of("INT_FILE=%s\n", intr) : "", line_of("INT_FILE=%s\n", intr)},
      {"rst_file=", run ? "RST_FILE=" + cwd + "/[parname].[date].kx" + n + ".log\n" : "",
       "RST_FILE=" + cwd + "/kx" + n + ".log\n"},
      {"state=", line_of("STATE=%s\n", state), line_of("STATE=%s\n", state)},
  };
  return rewrite(path, keys, "mv -f %s %s\n", __func__);
}

int update_edtime(const char* path) {
  const time_t now = std::time(nullptr);
  struct tm lt;
  localtime_r(&now, &lt);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d_%H:%M:%S", &lt);
  const std::string line = std::string("EN_TIME=") + stamp + "\n";
  std::vector<Key> keys = {{"en_time", line, line}};
  return rewrite(path, keys, "mv %s %s\n", __func__);
}

long wq_card_lock(int card) {
  static int held[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  static std::mutex lock_mutex;
  if (card < 0 || card > 7) return -1;
  std::lock_guard<std::mutex> lock(lock_mutex);
  if (held[card] >= 0) return 0;
  const std::string path = wq_status_path(card) + ".lock";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0660);
  if (fd < 0) return -1;
  // A holder that ends between the two calls leaves the lock free: try again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &fl) == 0) {
      held[card] = fd;  // kept open: closing any descriptor of the file drops the lock
      return 0;
    }
    if (errno != EACCES && errno != EAGAIN) break;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK) {
      close(fd);
      return static_cast<long>(fl.l_pid);
    }
  }
  close(fd);
  return -1;
}

int read_intrpt(const char* path) {
  const int fd = open_shared(path, O_RDONLY, __func__, __LINE__);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    printb("@@@ ERROR %s: %s %s:%s(%d) @@@\n", std::strerror(EIO), path, __func__, __FILE_NAME__, __LINE__);
    return -1;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  char* text = static_cast<char*>(std::malloc(size + 1));
  if (text == nullptr) {
    close(fd);
    printb("@@@ ERROR %s: %s %s:%s(%d) @@@\n", std::strerror(ENOMEM), path, __func__, __FILE_NAME__,
           __LINE__);
    return -1;
  }
  size_t got = 0;
  while (got < size) {
    const ssize_t r = read(fd, text + got, size - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  close(fd);
  if (got < size) {
    std::free(text);
    printb("@@@ ERROR %s: %s %s:%s(%d) @@@\n", std::strerror(ESPIPE), path, __func__, __FILE_NAME__,
           __LINE__);
    return -1;
  }
  text[size] = '\0';
  for (size_t i = 0; i < size; ++i) {
    if (text[i] == '\n')
      text[i] = '\0';
    else if (text[i] >= 'A' && text[i] <= 'Z')
      text[i] = static_cast<char>(text[i] - 'A' + 'a');
  }
  char rec[512];
  char* cursor = text;
  int remaining = static_cast<int>(size);
  while (getwd_fd(rec, &cursor, &remaining) != 0) {
    if (std::strlen(rec) > 8 && std::strncmp(rec, "command=", 8) == 0 && std::strncmp(rec + 8, "stop", 4) == 0)
      pvq_cmdf |= 1;
  }
  std::free(text);
  return 0;
}
