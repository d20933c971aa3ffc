/*
 * Decides a compare-and-branch condition by running a compare kernel and reading sign, zero and
 * not-a-number flags from its result. cx2 picks integer or floating comparison, and cx picks
 * between the two kernels of that kind.
 */
#include "zr_operand.h"

#include "zr_arith.h"
#include "zr_arith_int.h"

bool cfx_cond_bcr(uint64_t cx, uint64_t cx2, uint64_t condition, uint64_t a, uint64_t b, uint64_t mode) {
  ZR_CHECK(cx <= 1 && cx2 <= 1 && condition <= 15);
  uint64_t r = 0;
  // The compare kernel's exception word is dropped: BCR raises no arithmetic exception.
  if (!cx2) {
    if (cx) zr_inst_arith_cps(a, b, &r, 0);
    else zr_inst_arith_cpx(a, b, &r);
    return zrop::holds(condition, {static_cast<bool>(r >> 63), r == 0, false});
  }
  if (cx) {
    zr_inst_arith_fcpsgl(a, b, &r, mode);
    return zrop::holds(condition, zrop::single_flags(r));
  }
  zr_inst_arith_fcpdbl(a, b, &r, mode);
  return zrop::holds(condition, zrop::double_flags(r));
}
