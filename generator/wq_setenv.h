// Numeric environment switches and the DMA log writer.
#pragma once

#include <cstdint>

// Value of the numeric switch `name` (full name, WQ_ prefix included), or
// `def` when the variable is not set.  The value text is upper-cased in the
// environment; OFF/FALSE/NO/NONE/NULL give 0, decimal numbers may end in
// KB, MB, GB or B, lower-case 0x starts a hexadecimal number (underscores
// skipped), everything else gives 1.  Every applied value is recorded in the
// DMA log.
uint64_t dma_wq_setenv(const char* name, uint64_t def);

// Appends one formatted piece (at most 1023 characters, no newline added) to
// the DMA log, but only while WQ_force_dma_wq_dump_ON exists (looked up on
// the first call of the process) and the DMA log is open.
void logdma(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Forgets the looked-up dump flag so the next logdma call looks it up again
// (tests only; the process itself looks it up once).
void logdma_forget_dump_flag();

// Per-core DMA descriptor mode, read once at program start.
extern uint64_t WQ_dma_core_des;
