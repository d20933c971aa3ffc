// Small pieces of catalog runs and unit execution: names that may become
// file names, the exclude-list form of a unit name, quick mode, the progress
// line and the merge of per-card result files.
#pragma once

#include <string>
#include <vector>

#include "ft_monitor.h"

namespace ftcat {

// True when text can stand as one file-name component: not empty, no '/',
// no NUL, not "." or "..".
bool plain_name(const std::string& text);

// An exclude-list line read as "FT%05d_U%d" and given back as
// "FT%05d_U%03d"; false for a line of another form.
bool normalise_exclude(const std::string& line, std::string* out);

// The line with every blank, tab, 0xE3 and 0x80 byte removed (blanks and
// the UTF-8 ideographic space of hand-written lists).
std::string strip_exclude_bytes(const std::string& line);

// Quick mode: the divisor a file of n units gets, and the skip decision of a
// unit name under divisor q (1 skip, 0 run); q 0 counts as 1.
unsigned quick_divisor(int units);
int quick_skip(const std::string& unit_name, unsigned q);

// Whether the progress line is due after `done` units of a catalog of
// `total`, and the line itself; total 0 (no catalog) gives no percentage.
bool progress_due(int done, int total);
std::string progress_line(int card, int done, int total);

// The units of a unit file that the patterns select (all of them with no
// pattern): what a catalog's progress counts.  0 for a file that cannot be
// read or holds no list of units (its run reports that).
int count_selected_units(const std::string& path, const std::vector<std::string>& patterns);

// "%s_n%1d.res": the result file of a unit on a card.
std::string result_file_name(const std::string& unit, int card);

// A directory entry that can be a catalog's unit file: 12 characters,
// "FT" and a number.
bool unit_file_candidate(const std::string& name);

// Copies the sources, in order, into target and removes them (a source that
// is the target itself is kept as the merged file).  The names are paths;
// no shell is involved.  False, with the reason, when a file fails.
bool merge_result_files(const std::vector<std::string>& sources, const std::string& target,
                        std::string* error);

}  // namespace ftcat

// Error-information mode "ES", "ED", "EN" or "ET": flag bits 28 to 31
// cleared, then the mode's bit set (any other text leaves all four clear).
void ft_apply_err_info_mode(FT_Monitor& monitor, const std::string& mode);

// The core-level run the unit runner hands every unit to when the monitor
// has no stand-in in FT_Monitor::core_test.
int ft_unit_core_test(FT_Monitor& monitor, YAML::Node unit);
