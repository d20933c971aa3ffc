// A folder of a fuzz target's own under /tmp, removed when the target ends
// normally; a crash leaves it, as it leaves the input that caused it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzdir {

struct Made {
  std::string path;
  pid_t maker = 0;  // a forked child that exits leaves it to its parent
};

inline Made& made() {
  static Made m;
  return m;
}

// Makes /tmp/<prefix>XXXXXX; ends the target when it cannot.
inline std::string make(const char* prefix) {
  std::string tmpl = std::string("/tmp/") + prefix + "XXXXXX";
  if (!mkdtemp(tmpl.data())) std::abort();
  made() = {tmpl, getpid()};
  std::atexit([] {
    if (made().maker != getpid()) return;
    std::error_code ec;
    std::filesystem::remove_all(made().path, ec);
  });
  return tmpl;
}

}  // namespace fuzzdir
