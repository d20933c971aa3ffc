// Test fixture of the generator tests: fills the case's layout tables
// (wq_layout.h) with simple values: the lottery lists from the instruction
// weights, an initial register image that honours the fixed scalar-register
// roles, the host-memory modes.
#pragma once

#include "wq_layout.h"

// Fixed addresses of the fixture's image (per core slot c, c * 0x1000000 above).
constexpr uint64_t kFixProgram = 0x100000000ull;
constexpr uint64_t kFixBranch = 0x100400000ull;
constexpr uint64_t kFixFixData = 0x100800000ull;
constexpr uint64_t kFixFltData = 0x100900000ull;

// The whole generator-side state as the driver leaves it before a parameter
// file on one card: the participation tables for card 0 (cores 0-17 taking
// part and under test, 47870 MiB, vector unit present), the parameter
// tables, seeds and counters reset, Parameter and Set_data zeroed, then the
// defaults (def_set).
void gen_state_reset();

// Restores the tables the fixture writes to zero (HMA_MODE 0, letters 'N').
void layout_fixture_reset();
// A case's lottery lists and register images with the fixture's values, in
// place of the real initial-data maker: the generator tests keep their fixed
// register roles and draws.
void layout_fixture_case();
