// Shared fixture of the generator-side tests: every test starts from the
// state the driver leaves before a parameter file (gen_state_reset), with
// the run log captured in a temporary file, a fixed clock for the time
// stamps and an exit hook that throws instead of ending the test program.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "layout_fixture.h"
#include "wq_driver.h"
#include "wq_env.h"
#include "parm_set.h"
#include "wq_parm.h"
#include "wq_print.h"
#include "text_util.h"

struct WqExit {
  int status;
};

// 2024-01-31 09:07:03 UTC.
constexpr time_t kFixedNow = 1706692023;

class GenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    unsetenv("WQ_DISP_TIME");
    unsetenv("WQ_ransbz");
    gen_state_reset();
    log_ = std::tmpfile();
    ASSERT_NE(log_, nullptr);
    wq_log_fp = log_;
    printb_dma_fp = nullptr;
    printb_clock = [] { return kFixedNow; };
    wq_exit_hook = [](int status) { throw WqExit{status}; };
  }
  void TearDown() override {
    for (const std::string& f : temps_) std::remove(f.c_str());
    wq_log_fp = nullptr;
    printb_dma_fp = nullptr;
    printb_clock = nullptr;
    wq_exit_hook = nullptr;
    std::fclose(log_);
  }

  static std::string read_all(FILE* f) { return testtext::read_all(f); }
  std::string log() { return read_all(log_); }
  // The log's lines since the last call, each without its "HH:MM " stamp.
  std::vector<std::string> take_lines() {
    std::string all = log();
    std::string fresh = all.substr(consumed_);
    consumed_ = all.size();
    std::vector<std::string> out;
    std::istringstream in(fresh);
    std::string line;
    while (std::getline(in, line)) {
      if (line.size() > 6 && line[2] == ':' && line[5] == ' ') line = line.substr(6);
      out.push_back(line);
    }
    return out;
  }
  // parm_set, then the lines it wrote after its echo.
  std::vector<std::string> set(const std::string& line) {
    take_lines();
    parm_set(line.c_str());
    std::vector<std::string> l = take_lines();
    if (!l.empty()) l.erase(l.begin());
    return l;
  }

  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A temporary file with the given text, removed after the test.
  std::string file(const std::string& text) {
    char name[] = "/tmp/wq_gen_test_XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    temps_.push_back(name);
    return name;
  }

  FILE* log_ = nullptr;
  size_t consumed_ = 0;
  std::vector<std::string> temps_;
};
