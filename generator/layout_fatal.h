// The fatal end of the case-layout makers: one line, the abnormal end, exit
// status 1.
#pragma once

// Writes the formatted line to the run log (standard error while no run log
// is open), runs exit_PVQ and ends the process with status 1.
[[noreturn]] void layout_fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same, but the line also goes to the DMA log through logdma (which
// writes only while the dump switch exists), so it is never lost.
[[noreturn]] void layout_fatal_dma(const char* format, ...) __attribute__((format(printf, 1, 2)));
