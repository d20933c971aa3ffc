// Shared set-up of the monitor tests: one monitor with its utility object, the
// end's grace periods shortened, standard output captured on request.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "ft_monitor.h"
#include "scratch_dir.h"

class FtTest : public ::testing::Test {
 protected:
  FT_Monitor mon;
  Util util;

  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    util.monitor = &mon;
    mon.util = &util;
    ft_exit_grace_ms = 20;
    ft_sweep_delay_ms = 5;
    FtStatus = 1;
  }

  // Runs f with standard output captured; returns what it printed.
  template <class F>
  std::string stdout_of(F f) {
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }

  // A file in the test program's scratch directory holding text; returns its path.
  static std::string temp_file(const std::string& name, const std::string& text) {
    const std::string path = zrtest::scratch_dir() + "/ft_" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

// In a death test, standard output goes to standard error so that the
// regular expression sees both.
inline void stdout_to_stderr() {
  std::fflush(stdout);
  dup2(STDERR_FILENO, STDOUT_FILENO);
}
