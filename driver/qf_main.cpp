// The loop drivers: cases in batches, a look at the clock between batches,
// and once a cycle of at least 60 seconds the stop check, the progress lines
// and a new batch size that keeps a cycle between 60 and 90 seconds.
#include <cstdio>
#include <ctime>

#include "parm_rand.h"
#include "wq_abend.h"
#include "wq_case.h"
#include "wq_driver.h"
#include "wq_log.h"
#include "wq_main.h"
#include "wq_parm.h"
#include "wq_print.h"
#include "wq_rand.h"
#include "wq_status.h"

wq_loop_clock_t wq_loop_clock;
wq_case_fn_t wq_case_fn;

namespace {

constexpr const char* WQ_REVISION = "1.10";
constexpr int64_t CYCLE_SECONDS = 60;
constexpr int64_t RECYCLE_SECONDS = 1200;

enum class Limit { cases, seconds, none };

// A failed reading is reported and read as the previous good one, so the
// cycle arithmetic stays sane.
time_t now(const char* driver) {
  static time_t last_good = 0;
  const time_t t = wq_loop_clock != nullptr ? wq_loop_clock() : std::time(nullptr);
  if (t == static_cast<time_t>(-1)) {
    if (wq_log_fp != nullptr) {
      std::fprintf(wq_log_fp, "@@@ failed time %s:%s(%d) @@@\n", driver, __FILE_NAME__, __LINE__);
      std::fflush(wq_log_fp);
    }
    return last_good;
  }
  last_good = t;
  return t;
}

// A failed card run makes every later case bad (bit 47 of `except`) but
// need not show in any compare; its cards are marked bad here, once, so that
// the status files show it (RUNB now, ERROR at the end).  The card run covers
// every card of the run at once, so all of them are marked.
void mark_failed_card_run() {
  if (((except >> 47) & 1) == 0) return;
  wq_mark_cards_bad();
}

int run_case() {
  const int r = wq_case_fn != nullptr ? wq_case_fn() : Test_Main();
  mark_failed_card_run();
  return r;
}

bool stop_commanded() {
  for (int card : node_list) {
    std::snprintf(intrpt_fname, sizeof intrpt_fname, "%s", wq_intrpt_path(card).c_str());
    read_intrpt(intrpt_fname);
  }
  return (pvq_cmdf & 1) != 0;
}

// Marks the loop running for the sweeper, whichever way it is left.
struct CasesRunning {
  CasesRunning() { wq_cases_running = 1; }
  ~CasesRunning() { wq_cases_running = 0; }
};

int loop(Limit limit, const char* driver) {
  const CasesRunning running;
  const time_t t0 = now(driver);
  time_t recycle = Parameter.recycl == pv::YES ? t0 : 0;
  uint32_t batch = wq_first_batch();
  for (;;) {
    const time_t start = now(driver);
    uint32_t cases = 0;
    test_main_start = 1;
    do {
      for (uint32_t i = 0; i < batch; ++i) {
        wq_stop_point();
        parm_rand();
        const int r = run_case();
        if (r != 0 && Parameter.com_er == pv::NO) return r;
        if (limit == Limit::cases && exc_run_chkgrp >= Parameter.cnd_tm_val) {
          message_1_minute();
          return 0;
        }
      }
      cases += batch;
    } while (now(driver) - start < CYCLE_SECONDS);

    if (stop_commanded()) {
      message_1_minute();
      std::printf("WQ: [NOTICE] stopping WQ because of break command acception\n");
      std::fflush(stdout);
      wq_sub_exit = 2;
      return 0;
    }
    test_main_start = 0;
    message_1_minute();
    if (wq_tty_fp != nullptr) {
      std::fprintf(wq_tty_fp, "test_executing. -- case=%08u\n", static_cast<unsigned>(exc_run_chkgrp));
      std::fflush(wq_tty_fp);
    }
    const time_t end = now(driver);
    batch = wq_next_batch(batch, cases, end - start);
    if (Parameter.recycl == pv::YES && end - recycle >= RECYCLE_SECONDS) {
      recycle = end;
      exc_new_seed = 0;  // the next cases take the series from its start
    }
    if (limit == Limit::seconds && end - t0 >= Parameter.cnd_tm_val) return 0;
  }
}

}  // namespace

uint32_t wq_first_batch() {
  if (Parameter.dat_sz == pv::MB8) return 1;
  return Parameter.dmatst == pv::YES ? 1 : 2;
}

uint32_t wq_next_batch(uint32_t batch, uint32_t cases, int64_t seconds) {
  if (batch == 1 || seconds < 90) {
    if (batch < cases) {
      const double grown = static_cast<double>(cases) * 1.05;
      return grown >= 4294967295.0 ? 0xffffffffu : static_cast<uint32_t>(grown);
    }
    return batch;
  }
  if (batch == cases) return batch - 1;
  if (batch < cases) return cases / 2;
  return batch;
}

int case_limit() { return loop(Limit::cases, __func__); }
int time_limit() { return loop(Limit::seconds, __func__); }
int end_less() { return loop(Limit::none, __func__); }

void message_1_minute() {
  printb("test_executing. -- case=%08u. ", static_cast<unsigned>(exc_run_chkgrp));
  lprintb("RAN DATA=%08X. ", exc_cur_seed);
  lprintb("(R%s)\n", WQ_REVISION);
  if (wq_log_fp != nullptr) std::fflush(wq_log_fp);
}

void DISPRN(int case_no, int seed) {
  printb(" CASE # %08u  :", static_cast<unsigned>(case_no));
  lprintb(" RANDAT # %08X\n", static_cast<unsigned>(seed));
}
