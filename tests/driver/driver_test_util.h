// Shared pieces of the driver tests: a scratch state root with the shared
// directories, standard output captured into a file, file helpers and
// counting stand-ins for the release calls.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx_host_probe.h"
#include "kxdl.h"
#include "wq_abend.h"
#include "wq_driver.h"
#include "text_util.h"

namespace drvtest {

inline std::string read_file(const std::string& path) {
  std::string s;
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

inline void write_file(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), f);  // NUL bytes too
  std::fclose(f);
}

inline std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

using testtext::lines_of;

using testtext::count_of;

inline void mkdirs(const std::string& path) {
  std::string cur;
  for (size_t i = 0; i < path.size(); ++i) {
    cur += path[i];
    if ((path[i] == '/' && i > 0) || i + 1 == path.size()) mkdir(cur.c_str(), 0777);
  }
}

// A scratch directory removed with its content at the end.
struct TempDir {
  std::string path;
  TempDir() {
    char t[] = "/tmp/wqdrvXXXXXX";
    const char* p = mkdtemp(t);
    path = p != nullptr ? p : "/tmp";
  }
  ~TempDir() {
    nftw(path.c_str(), [](const char* f, const struct stat*, int, struct FTW*) { return remove(f); }, 16,
         FTW_DEPTH | FTW_PHYS);
  }
};

// The state root of the test: the shared directories exist under it.
struct StateRoot {
  TempDir dir;
  std::string saved = kx_state_root();
  explicit StateRoot(bool make_dirs = true) {
    kx_set_state_root(dir.path);
    if (make_dirs) {
      mkdirs(dir.path + "/var/opt/oxb/kx3/pvq/qf");
      mkdirs(dir.path + "/var/opt/oxb/kx3/qf/wq/int");
      mkdirs(dir.path + "/var/opt/oxb/kx3/qf/wq/result");
    }
  }
  ~StateRoot() { kx_set_state_root(saved); }
  std::string result_dir() const { return dir.path + "/var/opt/oxb/kx3/qf/wq/result"; }
};

// Standard output (the descriptor 1 and the stream) into a file while alive.
struct StdoutCapture {
  TempDir dir;
  std::string path = dir.path + "/stdout";
  int saved = -1;
  StdoutCapture() {
    std::fflush(stdout);
    saved = dup(1);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    close(fd);
  }
  ~StdoutCapture() { restore(); }
  void restore() {
    if (saved < 0) return;
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    saved = -1;
    // gtest's own failure lines went into the capture too: show them.
    if (::testing::Test::HasFailure()) std::fprintf(stderr, "%s", read_file(path).c_str());
  }
  std::string text() {
    std::fflush(stdout);
    return read_file(path);
  }
};

// Counting stand-ins of the release calls; a ledger of what was called.
struct Ledger {
  std::vector<std::string> calls;
  int map_entries = 0;
  uint64_t map_page = 2u << 20;
  bool close_fails = false;
  bool del_map_fatal = false;  // a failing del_map calls exit_PVQ, as the real one does
  int count(const std::string& prefix) const {
    int n = 0;
    for (const std::string& c : calls)
      if (c.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
  }
};
inline Ledger& ledger() {
  static Ledger l;
  return l;
}

inline wq_release_hooks_t counting_hooks() {
  wq_release_hooks_t h = wq_release_hooks_default();
  h.unpin_recorded = [](kxdl_handle_struct* handle, int list) {
    ledger().calls.push_back("unpin card" + std::to_string(handle != nullptr ? handle->card : -1) + " list" +
                             std::to_string(list));
  };
  h.unmap_bars = [](Node*) {
    ledger().calls.push_back("unmap");
    return 1;
  };
  h.close_kx = [](kxdl_handle_struct* handle) {
    ledger().calls.push_back("close card" + std::to_string(handle->card));
    return ledger().close_fails ? -1 : 0;
  };
  h.host_map_count = [] { return ledger().map_entries; };
  h.host_map_page_size = [] { return ledger().map_page; };
  h.host_map_address = [](int i) -> uint64_t { return 0x7f0000000000ULL + (static_cast<uint64_t>(i) << 21); };
  h.host_map_clear = [] { ledger().map_entries = 0; };
  h.del_map = [](char* label, int size, uint64_t address) {
    char b[128];
    std::snprintf(b, sizeof b, "del_map %s %d 0x%llx", label, size, static_cast<unsigned long long>(address));
    ledger().calls.push_back(b);
    if (ledger().del_map_fatal) exit_PVQ();
  };
  return h;
}

}  // namespace drvtest
