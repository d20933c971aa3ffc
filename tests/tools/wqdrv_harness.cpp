// The driver program on a clock of its own, for the whole-run checks:
//   WQH_CASE_SECONDS  seconds the loop drivers' clock advances per case
//                     (unset: the real clock)
//   WQH_STOP_AFTER    after this many cases every card's interrupt file gets
//                     the stop command, as the management software writes it
//   WQH_TRACE_STATUS  after every case the STATE line of every card's status
//                     file goes to standard error ("case N kxK STATE=...")
// The wind-up does not wait before its terminal line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "wq_driver.h"
#include "wq_main.h"
#include "wq_startup.h"
#include "wq_status.h"

namespace {
time_t test_clock = 1700000000;
long case_seconds = 0;
long stop_after = -1;
long cases = 0;
bool trace_status = false;

void trace_states() {
  for (int card : node_list) {
    FILE* f = std::fopen(wq_status_path(card).c_str(), "r");
    if (f == nullptr) continue;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr)
      if (std::strncmp(line, "STATE=", 6) == 0) std::fprintf(stderr, "case %ld kx%d %s", cases, card, line);
    std::fclose(f);
  }
}

time_t clock_reading() { return test_clock; }

int one_case() {
  const int r = Test_Main();
  test_clock += case_seconds;
  ++cases;
  if (trace_status) trace_states();
  if (cases == stop_after)
    for (int card : node_list) {
      FILE* f = std::fopen(wq_intrpt_path(card).c_str(), "w");
      if (f == nullptr) continue;
      std::fputs("COMMAND=STOP\nWAIT_TM=180\n", f);
      std::fclose(f);
    }
  return r;
}
}  // namespace

int main(int argc, char** argv) {
  wq_startup();
  wq_windup_wait_ms = 0;
  if (const char* s = std::getenv("WQH_CASE_SECONDS")) {
    case_seconds = std::atol(s);
    wq_loop_clock = clock_reading;
  }
  if (const char* s = std::getenv("WQH_STOP_AFTER")) stop_after = std::atol(s);
  trace_status = std::getenv("WQH_TRACE_STATUS") != nullptr;
  wq_case_fn = one_case;
  return wq_main(argc, argv);
}
