// Shared fixture of the case-layout tests: the run log and the DMA log are
// temporary files, the abnormal end throws instead of ending the program,
// and the DMA-log dump switch is looked up afresh by each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "wq_driver.h"
#include "wq_setenv.h"
#include "text_util.h"

struct LayoutExit {
  int status;
};

// One step of a seed cell, written independently of the makers.
inline uint32_t lcg(uint32_t x) { return x * 0x80000005u + 0x7fffffffu; }

class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_log_ = std::tmpfile();
    dma_log_ = std::tmpfile();
    ASSERT_NE(run_log_, nullptr);
    ASSERT_NE(dma_log_, nullptr);
    wq_log_fp = run_log_;
    printb_dma_fp = dma_log_;
    exit_PVQ_calls = 0;
    wq_exit_hook = [](int status) { throw LayoutExit{status}; };
    dump(false);
  }
  void TearDown() override {
    wq_log_fp = nullptr;
    printb_dma_fp = nullptr;
    wq_exit_hook = nullptr;
    unsetenv("WQ_force_dma_wq_dump_ON");
    logdma_forget_dump_flag();
    std::fclose(run_log_);
    std::fclose(dma_log_);
  }
  // Sets or clears the DMA-log dump switch and makes logdma look again.
  static void dump(bool on) {
    if (on)
      setenv("WQ_force_dma_wq_dump_ON", "", 1);
    else
      unsetenv("WQ_force_dma_wq_dump_ON");
    logdma_forget_dump_flag();
  }
  static std::string read_all(FILE* f) { return testtext::read_all(f); }
  std::string run_log() { return read_all(run_log_); }
  std::string dma_log() { return read_all(dma_log_); }

  FILE* run_log_ = nullptr;
  FILE* dma_log_ = nullptr;
};

// Runs `f`, expects the abnormal end with status 1 and exit_PVQ called once.
template <typename F>
void expect_fatal(F f) {
  const int before = exit_PVQ_calls;
  try {
    f();
    ADD_FAILURE() << "no abnormal end";
  } catch (const LayoutExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(exit_PVQ_calls, before + 1);
}
