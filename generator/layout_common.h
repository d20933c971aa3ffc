// Small rules shared by the case-layout makers.
#pragma once

#include <cstdint>

#include "wq_data8b.h"
#include "wq_inst.h"
#include "wq_rand.h"

// The core has vector groups: a weight in ldstv, fixpv, fltpv or gtscv of
// its Ins_gp row.
inline bool layout_vector_groups(int c) {
  const unsigned char* g = Ins_gp[c % 8];
  return g[3] != 0 || g[4] != 0 || g[5] != 0 || g[10] != 0;
}
// Weight of the scalar load/store group.
inline bool layout_ldsts(int c) { return Ins_gp[c % 8][0] != 0; }

inline uint64_t d8(DATA8B d) { return data8b_value(d); }
inline DATA8B d8(uint64_t v) { return data8b_of(v); }

// The cell a maker of core c draws from: the core's, or the master cell for
// c == -1.
inline uint32_t* layout_cell(int c) { return c < 0 ? get_rand_mst_ptr() : get_rand_cp_ptr(static_cast<unsigned>(c)); }
// One step of the cell, written back.
inline uint32_t layout_step(int c) {
  uint32_t* p = layout_cell(c);
  *p = wq_rand_step(*p);
  return *p;
}
