// Shared fixture of the tests of the machine-facing driver services: the
// parameter block at its defaults, the run log in a temporary file, a fixed
// clock for the time stamps, an exit hook that throws, and the driver's
// machine state emptied; helpers for the source positions of error lines.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "wq_drv2.h"
#include "wq_inst.h"
#include "wq_mass.h"
#include "wq_parm.h"
#include "wq_print.h"

struct DrvExit {
  int status;
};

class DrvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    unsetenv("WQ_DISP_TIME");
    parm_tables_reset();
    std::memset(&Parameter, 0, sizeof(Parameter));
    std::memset(Set_data, 0, sizeof(Set_data));
    std::memset(inst_file_name, 0, sizeof(inst_file_name));
    std::memset(data_file_name, 0, sizeof(data_file_name));
    mass_num = 0;
    weight_total = 0;
    user_inst_v = 0;
    printb_dma_SW = 0;
    def_set();
    if (log_ != nullptr) std::fclose(log_);
    log_ = std::tmpfile();
    ASSERT_NE(log_, nullptr);
    wq_log_fp = log_;
    printb_dma_fp = nullptr;
    printb_clock = [] { return static_cast<time_t>(1706692023); };  // 09:07 UTC
    wq_exit_hook = [](int status) { throw DrvExit{status}; };
    exit_PVQ_calls = 0;
    // exit_PVQ only counts here: the real abnormal end releases once per
    // process, and the tests that fork a driver need it unused.
    if (!saved_) saved_abend_ = wq_abend_routine;  // SetUp may run again inside a test
    saved_ = true;
    wq_abend_routine = nullptr;
    std::snprintf(wq_log_status, sizeof wq_log_status, "OK");
    wq_cfg_top = YAML::Node();
    wq_node_core_list.clear();
    node_list.clear();
    node_dma.clear();
    for (int n = 0; n < 8; ++n) gSN[n].clear(), gB_SN[n].clear();
    wq_dma_bar = wq_dma_bar_t{};
    WQ_mode = 0;
    WQ_WORK_DIR_ON = 1;
    nd_first = -1;
  }
  // Leaves the driver's state as a fresh process has it: other tests of
  // this program start from there.
  void TearDown() override {
    WQ_mode = 0;
    WQ_WORK_DIR_ON = 1;
    std::snprintf(wq_log_status, sizeof wq_log_status, "OK");
    wq_cfg_top = YAML::Node();
    wq_node_core_list.clear();
    node_list.clear();
    node_dma.clear();
    for (int n = 0; n < 8; ++n) gSN[n].clear(), gB_SN[n].clear();
    wq_dma_bar = wq_dma_bar_t{};
    std::memset(Am_info, 0, sizeof Am_info);
    std::memset(Ap_info, 0, sizeof Ap_info);
    std::memset(Test_ap_info, 0, sizeof Test_ap_info);
    std::memset(Cr_info, 0, sizeof Cr_info);
    std::memset(user_datav, 0, sizeof user_datav);
    std::memset(user_datasz, 0, sizeof user_datasz);
    exist_dataf = 0;
    Am_info_size = 0;
    nd_first = -1;
    exit_PVQ_calls = 0;
    wq_abend_routine = saved_abend_;
    wq_log_fp = nullptr;
    printb_clock = nullptr;
    wq_exit_hook = nullptr;
    if (log_ != nullptr) std::fclose(log_);
    log_ = nullptr;
  }
  // The whole run log so far.
  std::string log() {
    std::fflush(log_);
    std::rewind(log_);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, log_)) > 0) s.append(buf, n);
    std::fseek(log_, 0, SEEK_END);
    return s;
  }
  FILE* log_ = nullptr;
  wq_abend_routine_t saved_abend_ = nullptr;
  bool saved_ = false;
};

// The line with its source position (":file.cpp(line)") written as ":SRC".
inline std::string unpos(const std::string& s) {
  auto name_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    // ':' name ".cpp(" digits ')'
    size_t j = i + 1;
    if (s[i] == ':') {
      while (j < s.size() && name_char(s[j])) ++j;
      if (j > i + 1 && s.compare(j, 5, ".cpp(") == 0) {
        size_t k = j + 5;
        while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
        if (k > j + 5 && k < s.size() && s[k] == ')') {
          out += ":SRC";
          i = k + 1;
          continue;
        }
      }
    }
    out += s[i++];
  }
  return out;
}

// Standard output of f.
template <typename F>
std::string stdout_of(F&& f) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  try {
    f();
  } catch (...) {
    std::fflush(stdout);
    testing::internal::GetCapturedStdout();
    throw;
  }
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}
