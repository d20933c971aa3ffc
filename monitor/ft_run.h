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

// Flag bits of FT_Monitor::flags the unit runs read or write.
namespace ftrun {
constexpr uint64_t SINGLE_CORE_PARA = 1ULL << 6;
constexpr uint64_t SINGLE_CORE_SERI = 1ULL << 7;
constexpr uint64_t SINGLE_CORE_ONCE = 1ULL << 8;
constexpr uint64_t MASTER_CORE_ROUND = 1ULL << 9;
constexpr uint64_t MASTER_CORE_ONCE = 1ULL << 10;
constexpr uint64_t MULTI_CORE_ROUND = 1ULL << 11;
constexpr uint64_t MULTI_CORE_ONCE = 1ULL << 12;
constexpr uint64_t MULTI_CORE_VARIABLE = 1ULL << 16;
constexpr uint64_t CORE_MODE_BITS = 0x1FC0ULL;  // bits 6 to 12
constexpr uint64_t BIT35 = 1ULL << 35;
constexpr uint64_t BIT36 = 1ULL << 36;
constexpr uint64_t ALL_CARDS_ONCE = 1ULL << 5;
constexpr uint64_t VERBOSE = 1ULL << 50;
constexpr uint64_t REF_RUN = 1ULL << 51;  // -A: reference runs with instruction logs
constexpr uint64_t PHYSICAL_CORE = 1ULL << 53;
constexpr uint64_t KEY_PRESS = 1ULL << 57;  // -m: wait for a key around the card run
// Bits of FT_Monitor::timed_out: what was still running at the bound.
constexpr int TIMEOUT_CORE = 1;      // the card's core had not stopped
constexpr int TIMEOUT_DMA = 2;       // the card's cores had stopped, its DMA had not finished
constexpr int TIMEOUT_REF_CORE = 4;  // the reference core had not stopped
constexpr int TIMEOUT_REF_DMA = 8;   // the reference node's DMA had not finished
}  // namespace ftrun

// Shared steps of the unit runs.
// The duration from start_tm to now; both stamps freed.
int64_t ft_lap(FT_Monitor& m);
// The duration from t to now (t is kept).
int64_t ft_since(FT_Monitor& m, const my_tm* t);
// "Press any key to continue..." and the wait for a key (-m).
void ft_wait_key(FT_Monitor& m);
// The timing lines of a unit run into a card's result file; the last line,
// "dralk PostProcess time", with post_ms and a blank line before it when asked.
void ft_write_timing(FT_Monitor& m, FILE* f, int64_t post_ms, bool post_newline);
// A card the unit could not run on: its N/A line into the card's result file
// and to standard output; the unit and the run are bad.
void ft_card_not_run(FT_Monitor& m, int card);
// Time-outs of a unit run.  Forgets every core's time-out (a run starts).
void ft_clear_timeouts(FT_Monitor& m);
// The card run of `cores` of a card reached its bound: each core not seen
// stopped is marked, or every core when they all stopped and the DMA did not
// finish; one line per marked core.
void ft_note_card_timeout(FT_Monitor& m, int card, const std::vector<int>& cores);
// The result-file lines of a core's time-outs; empty when it had none.
std::string ft_timeout_text(const FT_Monitor& m, int card, int core);
// The unit's host scripts: its HOST map at the top of the unit or under
// SCENARIO (either place is read).  A unit holding both is refused with a line
// (its keys count as refused) and runs no script: undefined then, and when
// neither holds one.
YAML::Node ft_unit_host(FT_Monitor& m, const YAML::Node& unit, const YAML::Node& scenario);
// The child of a YAML map, or an empty node: the lookup never adds a key to a
// document other threads may read.
YAML::Node ft_child(const YAML::Node& node, const std::string& key);
