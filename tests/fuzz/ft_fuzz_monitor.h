// What the monitor's fuzz targets share: the monitor's error ends throw
// instead of ending the process (each target compiles the monitor's sources
// without ft_exit.cpp), and one monitor with its utility object, its output
// sent to the null device, and a file in a folder of its own for the input.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "ft_monitor.h"
#include "fuzz_dir.h"

namespace ftfuzz {
struct ExitCalled : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Setup {
  FT_Monitor* mon;
  Util* util;
  std::string file;  // where an input is written before it is read
};

// `file_name` in a new folder named from `dir_prefix`.
inline Setup make_monitor(const char* dir_prefix, const char* file_name) {
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  Setup s{new FT_Monitor, new Util, fuzzdir::make(dir_prefix) + "/" + file_name};
  s.util->monitor = s.mon;
  s.mon->util = s.util;
  return s;
}
}  // namespace ftfuzz

void exit_dralk(int) { throw ftfuzz::ExitCalled("exit_dralk"); }
void ft_exit_now(int) { throw ftfuzz::ExitCalled("ft_exit_now"); }
