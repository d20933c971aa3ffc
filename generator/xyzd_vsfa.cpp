// VSFA, the vector shift-and-add of the RRX format: Sy the shift, Sz the
// addend, VM in the y-position mask field, vx and vz in word 1.
#include "gen_slot.h"
#include "wq_gen.h"

void op_rrx_002(uint8_t, uint32_t word, int core) {
  XYZD_MULTI& s = xyzd_multi[core];
  uint32_t w = word | Sy_flt_fix_adr(core);
  w |= Sz_flt_fix_adr(core);
  w |= VMy_V(core);
  const uint8_t m = gen::cur_mark(core);
  uint32_t vx;
  if (m == mk::FILL_GS) {
    vx = diff_x_sv_V(core);
  } else {
    vx = Vx_V(core);
    // A set-up VSFA hands its result register to the tested instruction.
    if (m == mk::SETUP) s.vr_avoid[0] = vx >> 24;
  }
  gen_put(core, w, vx | Vz_V(core));
}
