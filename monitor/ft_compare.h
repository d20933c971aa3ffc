// Comparing a unit's results: the flag bits the compare reads and the rules
// it shares with its tests.
#pragma once

#include <cstdint>

#include "ft_monitor.h"

namespace ftcmp {
constexpr uint64_t SINGLE_CORE_SERI = ftflag::bit(7);  // one core at a time, results in its reserve node
constexpr uint64_t SINGLE_CORE_ONCE = ftflag::bit(8);
constexpr uint64_t FORCE_COMPARE = ftflag::bit(56);    // -C: a core without "EXPD" registers compares all

// Compare-all mode: whether counter PMC<n> (0-20) is compared, given the mode
// field m (0-15) that PMMR holds for it; *zero_expected tells whether its
// expected value is taken as 0 first.
bool pmc_compared(int n, unsigned m, bool* zero_expected);
// The mode field of PMMR for counter n; counters 16-20 read the fields of 0-4.
unsigned pmmr_field(uint64_t pmmr, int n);
}  // namespace ftcmp
