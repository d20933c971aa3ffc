// Shorthands the operand generators share: the core's state record, what the
// sequence choice left in a slot, one coin draw, register fields with their
// flag, and a few values of the case the generators read back.
#pragma once

#include <cstdint>

#include "wq_gen.h"
#include "wq_layout.h"
#include "wq_parm.h"

namespace gen {

inline XYZD_MULTI& st(int core) { return xyzd_multi[core]; }

// Mark, opcode and role of a slot; 0 outside the per-slot arrays.
inline bool in_slots(int slot) { return slot >= 0 && slot < SLOT_CAP; }
inline uint8_t mark_at(int core, int slot) { return in_slots(slot) ? bf_af_flg_tbl[core][slot] : 0; }
inline uint8_t op_at(int core, int slot) { return in_slots(slot) ? st(core).slot_op[slot] : 0; }
inline uint8_t role_at(int core, int slot) { return in_slots(slot) ? st(core).slot_role[slot] : 0; }
inline uint8_t cur_mark(int core) { return mark_at(core, st(core).inst_no); }
inline uint8_t cur_role(int core) { return role_at(core, st(core).inst_no); }

// One draw of the core's cell, true one time in two.
inline bool coin(int core) { return which(core) != 0; }
inline bool flt_on() { return Parameter.flt_md != pv::NONE; }

// Register fields of word 0: x, and y or z with the register flag.
constexpr uint32_t xreg(uint32_t n) { return n << 16; }
constexpr uint32_t yreg(uint32_t n) { return (0x80u | n) << 8; }
constexpr uint32_t zreg(uint32_t n) { return 0x80u | n; }

// The case's vector length: the initial S14.
inline uint32_t vl_limit(int core) { return InitialApRegDataArea[core].sreg[14].lo; }

// True if the user blocks before and after the program are this core's.
inline bool blocks_for(int core) { return Parameter.mscore == pv::NONE || Parameter.mscore == core; }

// The memory base of set-ups and atomics in the fixed-point data area.
inline uint32_t fix_base(int core) {
  return Parameter.hug_md == pv::YES && RegHug_md2[core] == 'I' ? zreg(22) : zreg(4);
}

// A draw reduced to the test's global-CR count (0 when it has none).
inline uint32_t gcr_mod(uint32_t r) { return Test_Gcr_num == 0 ? 0 : r % Test_Gcr_num; }

// Global-CR register number b0 + (r mod N) of the core's first register b0:
// with sys_md "prm" one draw, otherwise draws until it stays inside the
// core's 32 registers.  Every residue below the count comes round within one
// period of the cell, and 0 is always below 32 - b0.
inline uint32_t gcr_pick(int core) {
  const uint32_t b0 = Test_Gcr_info[core].w[0] & 0x1fu;
  uint32_t k = gcr_mod(gen_draw(core));
  if (Parameter.sys_md != pv::PRM)
    while (Test_Gcr_num != 0 && k >= 0x20u - b0) k = gcr_mod(gen_draw(core));
  return b0 + k;
}

// Index-register stride S17-S24 of the vector memory forms, as a y field;
// `eight` is the 8-byte element column.
uint32_t reg_stride(uint32_t r, bool eight);
// Immediate stride of the 2- and 4-byte element columns by data-area size
// and VL, bits masked by `m`; `lo` stands in for a drawn 0xc00 at VL 0x80.
// May take one more draw.
uint32_t imm_stride(int core, uint32_t r, uint32_t m, uint32_t lo);

}  // namespace gen
