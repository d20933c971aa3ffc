// Quadruple to single (bits 63-32), rounded.
#include "zr_arith_conv.h"
#include "zr_inst_arith_conv_internal.h"

exe_except_t zr_inst_arith_qad2sgl(uint64_t high, uint64_t low, uint64_t* out, uint64_t mode) {
  const uint64_t sign = high >> 63, e = (high >> 48) & 0x7fff, fh = high & 0xffffffffffffULL;
  if (__builtin_expect(e == 0 || e == 0x7fff, 0))
    return zrcv::convert_nonnormal<zrfp::Sgl>(sign << 63, e != 0, (fh | low) == 0, fh >> 47, out);
  // The low word lies wholly below the guard bit: it only feeds the sticky bit.
  return zrcv::narrow<23, 254, 32>(sign, static_cast<int64_t>(e) - 16256, fh >> 25, (fh >> 24) & 1,
                                   ((fh & 0xffffff) | low) != 0, mode, out);
}
