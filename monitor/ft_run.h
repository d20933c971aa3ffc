// Running a loaded unit: helpers of the parallel, serial and per-core runs
// and of the reference-simulator run (the runs themselves are FT_Monitor
// members).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ft_monitor.h"

// Milliseconds from start to end: (end ms - start ms) + (end s - start s) x 1000;
// 0 when either stamp is missing.
int64_t ft_duration_ms(const my_tm* start, const my_tm* end);

// Runs a program with its arguments as a list, without a shell (PATH searched),
// and waits for it; its exit status, or -1 when it could not be started or
// did not end normally.
int ft_run_argv(const std::vector<std::string>& argv);

// A PCI slot address as the bar map gives it: [domain:]bus:device.function in
// hexadecimal (e.g. "0000:3b:00.0" or "3b:00.0"); nothing else.
bool ft_is_pci_address(const std::string& text);

// Ends the core and DMA threads a reference run started on a node, so that
// the node can be deleted (its destructor joins them).  Nothing for a node
// without threads.
void ft_stop_node_threads(Node* node);
