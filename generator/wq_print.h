// Report lines: printb (with a time stamp) and lprintb
// (without), upper-cased and routed to the run log and/or the DMA log.
#pragma once

#include <cstdint>
#include <ctime>

extern uint32_t printb_dma_SW;  // routing word, set by each user before it prints

int printb(const char* format, ...) __attribute__((format(printf, 1, 2)));
int lprintb(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Clock of the time stamp; tests may install a fixed clock (null = time()).
using printb_clock_t = time_t (*)();
extern printb_clock_t printb_clock;
