// The test program's scratch directory: the files and folders its tests make
// go inside it, and the program removes it when it ends, so runs leave nothing
// behind in the temporary directory.  A "threadsafe" death test runs its test
// again in a child process that ends without any clean-up; such a child makes
// its scratch directory inside its parent's, which the parent's removal takes
// along.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace zrtest {

inline const std::string& scratch_dir() {
  struct Scratch {
    std::string path;
    pid_t owner = 0;  // the process that removes it; a forked child that exits does not
    Scratch() {
      const char* parent = std::getenv("ZR_TEST_SCRATCH");
      const bool child = parent && *parent && !GTEST_FLAG_GET(internal_run_death_test).empty();
      std::string base = child ? std::string(parent) : ::testing::TempDir();
      if (!base.empty() && base.back() == '/') base.pop_back();
      std::string tmpl = base + "/zrtestXXXXXX";
      if (!mkdtemp(tmpl.data())) {
        path = base;  // nowhere of its own: files go where they went before
        return;
      }
      path = tmpl;
      if (!child) {
        owner = getpid();
        setenv("ZR_TEST_SCRATCH", path.c_str(), 1);
      }
    }
    ~Scratch() {
      if (owner != getpid()) return;
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Scratch scratch;
  return scratch.path;
}

}  // namespace zrtest
