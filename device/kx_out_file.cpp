/*
 * Opens files for appending or replacing while refusing a path that is a link, is not a regular
 * file, has further links or belongs to another user. Appending checks the descriptor after
 * opening it; both ways of replacing check the path, create a new file beside it and rename that
 * over it. One of them renames first and hands back an empty stream, the other writes the whole
 * text before the rename. Refusals and failures reach the caller as text in `why`.
 */
#include "kx_out_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kxout {

namespace {

// An empty result means the file is accepted. The link test can only succeed on data from lstat,
// since fstat describes the opened file itself.
std::string check_stat(const std::string& path, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return path + " is a symbolic link";
  if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
  if (st.st_nlink > 1) return path + " has more than one link";
  if (st.st_uid != geteuid()) return path + " belongs to another user";
  return {};
}

// A name beside `path` that no other writer of this process or another uses.
std::string temp_name(const std::string& path, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  const unsigned n = ++counter;
  // The name stays in the same directory because rename cannot cross file systems. The process id
  // separates processes and the counter separates calls within one.
  return path + ".new" + std::to_string(getpid()) + "_" + std::to_string(n) + "_" + std::to_string(attempt);
}

// A new file of our own beside `path`; -1 when none can be made.
int make_temp(const std::string& path, std::string* name, std::string* why) {
  for (unsigned attempt = 0; attempt < 16; ++attempt) {
    *name = temp_name(path, attempt);
    const int fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    // O_EXCL makes open fail on a name that exists, even as a dangling link. Only that case is
    // worth another name.
    if (errno != EEXIST) break;
  }
  *why = "cannot create a new file for " + path + ": " + std::strerror(errno);
  return -1;
}

}  // namespace

std::string refusal(const std::string& path) {
  struct stat st{};
  // A failed lstat counts as absent; if the directory is unusable, creating the new file reports
  // it.
  if (lstat(path.c_str(), &st) != 0) return {};
  return check_stat(path, st);
}

std::FILE* open_append(const std::string& path, std::string* why) {
  // O_NONBLOCK: a FIFO without a reader fails at once, one with a reader is
  // refused by fstat below; neither blocks.
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    // Saved first, because building the strings may change errno.
    const int e = errno;
    *why = e == ELOOP ? path + " is a symbolic link"
           : e == ENXIO ? path + " is not a regular file"
                        : "cannot open " + path + ": " + std::strerror(e);
    return nullptr;
  }
  struct stat st{};
  std::string refused = fstat(fd, &st) != 0 ? "cannot examine " + path : check_stat(path, st);
  // Drops O_NONBLOCK, needed only for the open, and keeps O_APPEND.
  if (refused.empty() && fcntl(fd, F_SETFL, O_APPEND) != 0) refused = "cannot open " + path;
  std::FILE* f = refused.empty() ? fdopen(fd, "a") : nullptr;
  if (!f) {
    *why = refused.empty() ? "cannot open " + path : refused;
    close(fd);
  }
  return f;
}

std::FILE* open_replace(const std::string& path, std::string* why) {
  if (std::string r = refusal(path); !r.empty()) {
    *why = r;
    return nullptr;
  }
  std::string name;
  const int fd = make_temp(path, &name, why);
  if (fd < 0) return nullptr;
  // rename replaces the directory entry itself: whatever took the name since
  // the check above is unlinked, never written through.
  std::FILE* f = nullptr;
  if (rename(name.c_str(), path.c_str()) != 0) *why = "cannot replace " + path + ": " + std::strerror(errno);
  else if (!(f = fdopen(fd, "w"))) *why = "cannot open " + path;
  if (!f) {
    close(fd);
    unlink(name.c_str());
  }
  return f;
}

bool write_replace(const std::string& path, const std::string& text, std::string* why) {
  if (std::string r = refusal(path); !r.empty()) {
    *why = r;
    return false;
  }
  std::string name;
  const int fd = make_temp(path, &name, why);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    // An interrupted write is repeated, and a partial one continues from `done`.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The data must be on disk before the rename, or a crash could leave the new name on incomplete
  // contents.
  const bool written = done == text.size() && fsync(fd) == 0;
  const bool closed = close(fd) == 0;
  if (!written || !closed) {
    *why = "cannot write " + path;
    unlink(name.c_str());
    return false;
  }
  if (rename(name.c_str(), path.c_str()) != 0) {
    *why = "cannot replace " + path + ": " + std::strerror(errno);
    unlink(name.c_str());
    return false;
  }
  return true;
}

}  // namespace kxout
