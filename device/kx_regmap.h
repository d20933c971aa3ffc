// The card's register map: a register name and a core number to the
// register's offset in one of the card's two register windows.  The card
// layer and the monitor's device layer read one table; a few rows belong to
// one of the two only (the communication registers are named differently,
// and only the device layer reaches the interrupt vectors by number).
#pragma once

#include <cstdint>

enum kx_regmap_user : unsigned {
  KX_REGMAP_CARD = 1,    // the card layer's names
  KX_REGMAP_DEVICE = 2,  // the monitor's device layer's names
};

// True when a row of the user's map matches: *offset is the byte offset in
// the window and *bar4 tells whether the row's window is the 8 MiB one (space
// 4) rather than the 34 MiB one (space 2).  A name whose row text matches but
// whose numbers do not all read is no match.
bool kx_regmap_lookup(const char* name, int core, unsigned user, uint32_t* offset, bool* bar4);
