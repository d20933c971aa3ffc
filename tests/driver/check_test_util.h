// Shared pieces of the checking tests: a captured run log, the abnormal end
// made observable, and three passive nodes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "wq_check.h"
#include "wq_driver.h"
#include "wq_print.h"
#include "zr_node.h"

struct WqExitCalled {
  int status;
};

// The run log as a temporary file; text() is everything written so far.
class LogCapture {
 public:
  LogCapture() {
    saved_ = wq_log_fp;
    f_ = std::tmpfile();
    wq_log_fp = f_;
  }
  ~LogCapture() {
    wq_log_fp = saved_;
    std::fclose(f_);
  }
  std::string text() {
    std::fflush(f_);
    std::string s;
    std::rewind(f_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f_)) > 0) s.append(buf, n);
    return s;
  }

 private:
  std::FILE* f_;
  std::FILE* saved_;
};

inline void throw_on_exit() {
  wq_exit_hook = [](int status) { throw WqExitCalled{status}; };
}

// Three implementation-side ("Exp") nodes of 18 cores: no threads.
struct ThreeNodes {
  Node* r;
  Node* i;
  Node* a;
  ThreeNodes() {
    r = zrsim_kx_init(18, "Exp", 0, 0);
    i = zrsim_kx_init(18, "Exp", 0, 0);
    a = zrsim_kx_init(18, "Exp", 0, 0);
    for (Node* n : {r, i, a}) n->memory_end = 0x2400000000ULL;
    cmp_ref_n = r;
    cmp_imp_n = i;
    cmp_adf_n = a;
  }
  ~ThreeNodes() {
    for (Node* n : {r, i, a}) sw_kx_fini(n);
  }
  ThreeNodes(const ThreeNodes&) = delete;
  ThreeNodes& operator=(const ThreeNodes&) = delete;
};
