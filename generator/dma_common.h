// Shared by the DMA address-space units: run-log lines and fatal ends.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "wq_layout.h"

#include "wq_lottery.h"
#include "wq_setenv.h"

// The card address of the case's DMA test area (case layout).
extern TEST_AREA_ADRS dma_d_area;

namespace wqdma {

// A line of the run log (standard output while no run log is open).
void run_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A fatal line: to the DMA log and, so that no run ends without a message,
// to the run log; then the abnormal end and the process end with `status`.
[[noreturn]] void fatal_dmalog(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A fatal line to the run log only, then the abnormal end.
[[noreturn]] void fatal_runlog(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace wqdma
