// Run-log lines and fatal ends of the DMA address-space units.
#include "dma_common.h"

#include <cstdio>

#include "wq_driver.h"

namespace wqdma {

namespace {
// Writes printf-style lines to the run log and flushes each one, so that it is out before a fatal
// end. The fatal functions log first, then call exit_PVQ and wq_exit.
void vlog(const char* format, va_list ap) {
  std::FILE* f = wq_log_fp != nullptr ? wq_log_fp : stdout;
  std::vfprintf(f, format, ap);
  std::fflush(f);
}
}  // namespace

void run_log(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vlog(format, ap);
  va_end(ap);
}

void fatal_dmalog(int status, const char* format, ...) {
  // Formatted once into a buffer because the text goes to two logs; anything past 1023 characters
  // is cut.
  char line[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  logdma("%s", line);
  run_log("%s", line);
  exit_PVQ();
  wq_exit(status);
}

void fatal_runlog(int status, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vlog(format, ap);
  va_end(ap);
  exit_PVQ();
  wq_exit(status);
}

}  // namespace wqdma
