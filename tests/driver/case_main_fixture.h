// Test support of one test case on a simulated card: the run of a parameter
// file set up as the driver does it for card 0 (parameters, participation
// tables, the two nodes, the card opened and its windows mapped, status and
// result directories under a scratch state root), torn down in the reverse
// order.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "text_util.h"
#include "case_setup.h"
#include "driver_test_util.h"
#include "kx_simcard.h"
#include "kxdl.h"
#include "wq_abend.h"
#include "wq_card_run.h"
#include "wq_case.h"
#include "wq_check.h"
#include "wq_dma.h"
#include "wq_driver.h"
#include "wq_drv2.h"
#include "wq_gen.h"
#include "wq_imp_api.h"
#include "wq_log.h"
#include "wq_parm.h"
#include "wq_parm_read.h"
#include "parm_set.h"
#include "wq_rand.h"
#include "wq_target.h"
#include "wq_virt2phys.h"
#include "zr_api.h"
#include "zr_node.h"

namespace casetest {

struct Exit {
  int status;
};

class CaseMain : public ::testing::Test {
 protected:
  // Prepares the run with the cores of card 0 and the parameter lines.
  void start(const std::vector<int>& cores, const std::vector<std::string>& lines = {}) {
    root = std::make_unique<drvtest::StateRoot>();
    wq_exit_hook = [](int status) { throw Exit{status}; };
    log = std::tmpfile();
    saved_log = wq_log_fp;
    wq_log_fp = log;
    ::testing::internal::CaptureStdout();
    const bool opened = casesetup::open_run(cores, lines);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened);
  }

  void TearDown() override {
    casesetup::close_run();
    wq_exit_hook = nullptr;
    if (log != nullptr) {
      wq_log_fp = saved_log;
      std::fclose(log);
      log = nullptr;
    }
    root.reset();
  }

  // Test_Main with standard output captured into `out`.
  int run_case(uint32_t seed) {
    exc_new_seed = seed;
    if (std::getenv("CASE_NOCAPTURE") != nullptr) return Test_Main();
    ::testing::internal::CaptureStdout();
    const int r = Test_Main();
    std::fflush(stdout);
    out = ::testing::internal::GetCapturedStdout();
    return r;
  }

  std::string run_log() { return testtext::read_all(log); }

  std::unique_ptr<drvtest::StateRoot> root;
  std::FILE* log = nullptr;
  std::FILE* saved_log = nullptr;
  std::string out;
};

inline int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace casetest
