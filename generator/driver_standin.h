// STAND-IN for the test driver and the result checking.
//
// What the generator side needs of the checking before it is built: the
// checking's `gettime`, and the resets the tests use.  The driver's globals
// themselves are in wq_driver.h.  Replace this unit when the checking is
// built; nothing else of the generator side defines any of these names.
#pragma once

#include "wq_driver.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

// Restores the stand-in globals to what the driver sets for one card (card 0,
// cores 0-17 taking part and under test, 47870 MiB, vector unit present).
void driver_standin_reset();

// ---- result-checking services ----------------------------------
// Local time with the month 1-12 and the full year (static record).
struct tm* gettime();

// ---- Whole generator-side state reset (for tests) ------------------------
// driver_standin_reset, parm_tables_reset, seeds and counters 0, Parameter
// and Set_data zeroed, then def_set.
void gen_state_reset();
