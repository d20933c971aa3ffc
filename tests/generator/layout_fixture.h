// Test fixture standing in for the case's test layout and initial data: the
// lottery lists from the instruction weights, an initial register image that
// honours the fixed scalar-register roles, the host-memory modes and the
// numeric switch reader (the names of wq_layout.h).
#pragma once

#include "wq_layout.h"

// Fixed addresses of the fixture's image (per core slot c, c * 0x1000000 above).
constexpr uint64_t kFixProgram = 0x100000000ull;
constexpr uint64_t kFixBranch = 0x100400000ull;
constexpr uint64_t kFixFixData = 0x100800000ull;
constexpr uint64_t kFixFltData = 0x100900000ull;

// Restores the fixture's tables to zero (HMA_MODE 0, letters 'N').
void layout_fixture_reset();
