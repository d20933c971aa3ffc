// Something planted at a name a tool writes: a symlink or a second hard link
// to a file the tool must not touch, a FIFO, or a file of another user.  The
// planted target holds a known text, so a test can tell it was left alone.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

namespace hostile {

enum class Kind { Symlink, HardLink, Fifo, OtherOwner };

inline const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Symlink: return "Symlink";
    case Kind::HardLink: return "HardLink";
    case Kind::Fifo: return "Fifo";
    case Kind::OtherOwner: return "OtherOwner";
  }
  return "?";
}

inline void PrintTo(Kind k, std::ostream* os) { *os << kind_name(k); }

// What the refusal line says of each kind.
inline const char* kind_reason(Kind k) {
  switch (k) {
    case Kind::Symlink: return "is a symbolic link";
    case Kind::HardLink: return "has more than one link";
    case Kind::Fifo: return "is not a regular file";
    case Kind::OtherOwner: return "belongs to another user";
  }
  return "?";
}

constexpr const char* PRECIOUS = "precious\n";

inline std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Plants `kind` at `path` (in the working directory); `target` is the file a
// link points at.  A FIFO gets a reader held open, so a writer that opens it
// does not block and what it writes can be seen.
class Plant {
 public:
  Plant(Kind kind, std::string path, std::string target = "planted_target")
      : kind_(kind), path_(std::move(path)), target_(std::move(target)) {
    unlink(path_.c_str());
    if (kind_ == Kind::Fifo) {
      ok_ = mkfifo(path_.c_str(), 0600) == 0;
      reader_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
      ok_ = ok_ && reader_ >= 0;
      return;
    }
    { std::ofstream(target_) << PRECIOUS; }
    chmod(target_.c_str(), 0600);
    if (kind_ == Kind::Symlink) ok_ = symlink(target_.c_str(), path_.c_str()) == 0;
    else if (kind_ == Kind::HardLink) ok_ = link(target_.c_str(), path_.c_str()) == 0;
    else ok_ = rename(target_.c_str(), path_.c_str()) == 0 && chown(path_.c_str(), 65534, 65534) == 0;
  }
  ~Plant() {
    if (reader_ >= 0) close(reader_);
  }
  Plant(const Plant&) = delete;
  Plant& operator=(const Plant&) = delete;

  bool ok() const { return ok_; }
  // Another user's file can only be made by root.
  static bool possible(Kind k) { return k != Kind::OtherOwner || geteuid() == 0; }

  // Whether the planted thing is as it was: the same kind at the name, the
  // target's text and mode unchanged, nothing written into the FIFO.
  std::string damage() const {
    struct stat st{};
    if (lstat(path_.c_str(), &st) != 0) return path_ + " is gone";
    switch (kind_) {
      case Kind::Symlink:
        if (!S_ISLNK(st.st_mode)) return path_ + " is no longer the link";
        return check_target(target_);
      case Kind::HardLink:
        if (st.st_nlink != 2) return path_ + " is no longer a second link";
        return check_target(target_);
      case Kind::Fifo: {
        if (!S_ISFIFO(st.st_mode)) return path_ + " is no longer the FIFO";
        char b[16];
        if (read(reader_, b, sizeof b) > 0) return "something was written into the FIFO";
        return {};
      }
      case Kind::OtherOwner:
        if (st.st_uid != 65534) return path_ + " changed owner";
        return check_target(path_);
    }
    return {};
  }

 private:
  static std::string check_target(const std::string& file) {
    struct stat st{};
    if (stat(file.c_str(), &st) != 0) return file + " is gone";
    if ((st.st_mode & 07777) != 0600) return file + " changed mode";
    if (slurp(file) != PRECIOUS) return file + " was written";
    return {};
  }

  Kind kind_;
  std::string path_, target_;
  bool ok_ = false;
  int reader_ = -1;
};

}  // namespace hostile
