// Developer aids of the card layer: the layout and initial image of a case
// and a simulator core's registers, printed on standard output.  No step of
// a case calls them.
#pragma once

class Core;

// Page spaces, directory slots, part of the translation table, scalar
// registers with their roles, some vector and mask registers, PSW, IC, CR
// directory, area and result addresses, all of core slot 0.
void wq_dump_all();
// The core's PSW, IC and SR00-SR63 from its user register area.
void wq_if_reg_dump(Core* core);
