// Standard output on the null device while alive: the driver and the card
// layer print their progress lines, which would drown the benchmark's table.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace bench {

struct Quiet {
  Quiet() {
    std::fflush(stdout);
    saved = ::dup(1);
    const int nul = ::open("/dev/null", O_WRONLY);
    ::dup2(nul, 1);
    ::close(nul);
  }
  ~Quiet() {
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
  }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;
  int saved;
};

}  // namespace bench
