// Operand-field pickers.  Each picker draws from the core's cell only and
// returns its field already in place in the instruction word.
#include <cstring>

#include "gen_slot.h"
#include "wq_gen.h"
#include "wq_parm.h"

using namespace gen;

// Builds instruction fields by masking or reducing pseudo-random draws for one core, with x fields
// from bit 16 up, y fields from bit 8 and z fields from bit 0, so that callers can OR them
// together. Simple pickers are joined into mixed ones by coin tosses, while st(core) supplies the
// register masks and the registers to avoid. Some pickers copy fields from earlier words instead
// of drawing. Since the draws share the core's cell, adding, dropping or reordering one changes
// the fields picked after it.
uint32_t which(int core) { return gen_draw(core) & 0x100000u; }

// The bound is inclusive: n = 5 gives 0 to 5. With n = 0xffffffff the sum n + 1u wraps to 0, so
// the test has to come before the modulo.
uint32_t get_rand(unsigned n, int core) {
  uint32_t r = gen_draw(core);
  // A range of 2^32 values is the draw itself.
  return n + 1u == 0u ? r : r % (n + 1u);
}

// ---- scalar data registers -------------------------------------------------
uint32_t Sx_fix(int core) { return 0x300000u + (gen_draw(core) & st(core).fix_mask_x); }
uint32_t Sx_flt(int core) { return 0x200000u + (gen_draw(core) & st(core).flt_mask_x); }

// The register bits are drawn before the coin, so the same draw serves either range: 0xa000 up
// when the coin crosses over, 0xb000 up otherwise.
uint32_t Sy_fix(int core) {
  uint32_t r = gen_draw(core);
  if (flt_on() && coin(core)) return 0x8000u + 0x2000u + (r & st(core).flt_mask_y);
  return 0x8000u + 0x3000u + (r & st(core).fix_mask_y);
}
// Two coins must both succeed to cross into the other range, which makes the mix rarer here than
// in Sy_fix.
uint32_t Sy_flt(int core) {
  uint32_t r = gen_draw(core);
  if (flt_on() && coin(core) && coin(core)) return 0x8000u + 0x3000u + (r & st(core).fix_mask_y);
  return 0x8000u + 0x2000u + (r & st(core).flt_mask_y);
}
uint32_t Sz_fix(int core) {
  uint32_t r = gen_draw(core);
  if (flt_on() && coin(core)) return 0x80u + 32u + (r & st(core).flt_mask_z);
  return 0x80u + 48u + (r & st(core).fix_mask_z);
}
uint32_t Sz_flt(int core) {
  uint32_t r = gen_draw(core);
  if (flt_on() && coin(core) && coin(core)) return 0x80u + 48u + (r & st(core).fix_mask_z);
  return 0x80u + 32u + (r & st(core).flt_mask_z);
}
uint32_t Sy_adr(int core) { return (gen_draw(core) & 0x7fu) << 8; }
uint32_t Sz_adr(int core) { return gen_draw(core) & 0x7fu; }

uint32_t Sx_flt_fix(int core) { return coin(core) ? Sx_flt(core) : Sx_fix(core); }
uint32_t Sy_flt_fix(int core) { return coin(core) ? Sy_flt(core) : Sy_fix(core); }
uint32_t Sz_flt_fix(int core) { return coin(core) ? Sz_flt(core) : Sz_fix(core); }
uint32_t Sy_flt_fix_adr(int core) { return coin(core) ? Sy_flt_fix(core) : Sy_adr(core); }
uint32_t Sy_fix_adr(int core) { return coin(core) ? Sy_fix(core) : Sy_adr(core); }
uint32_t Sz_flt_fix_adr(int core) { return coin(core) ? Sz_flt_fix(core) : Sz_adr(core); }
uint32_t v_Sy_flt_fix_adr(int core) { return coin(core) ? Sy_flt_fix_adr(core) : 0xff00u; }
// The address form needs all three coins to fail, one time in eight if the coins are fair.
uint32_t Sy_flt_adr(int core) {
  if (coin(core) || coin(core) || coin(core)) return Sy_flt(core);
  return Sy_adr(core);
}
uint32_t Sz_flt_adr(int core) {
  if (coin(core) || coin(core) || coin(core)) return Sz_flt(core);
  return Sz_adr(core);
}

// ---- registers with fixed roles ---------------------------------------------
uint32_t Sx_bf_af(int core) { return (25u + gen_draw(core) % 3u) << 16; }
// This must be a sum, not an OR: the top draw 0x700 + 0x9100 carries to 0x9800. Dis_n does the
// same for z, giving 0x91 to 0x98.
uint32_t Sy_index(int core) { return (gen_draw(core) & 0x700u) + 0x9100u; }
uint32_t Sz_ret(int core) { return coin(core) ? 0x82u : 0x83u; }
uint32_t Dis_n(int core) { return 0x80u + 17u + (gen_draw(core) & 7u); }

// Redraws until the register number is neither 6 nor 15.
uint32_t Ry(int core) {
  uint32_t r;
  do {
    r = gen_draw(core);
  } while (((r >> 8) & 0xfu) == 15u || ((r >> 8) & 0xfu) == 6u);
  return r & 0xf00u;
}
// Accepts eight of the 32 five-bit values, so about four draws are needed on average.
uint32_t Ry2(int core) {
  for (;;) {
    uint32_t r = gen_draw(core);
    switch ((r >> 8) & 0x1fu) {
      case 1: case 4: case 5: case 7: case 16: case 17: case 18: case 19:
        return r & 0x1f00u;
      default:
        break;
    }
  }
}
// The table maps 0 to 23 onto the permitted numbers; k = 3, for example, returns 0x700. Values
// above 23 are redrawn rather than wrapped, which keeps the entries equally likely.
uint32_t Ry3(int core) {
  static const uint8_t T[24] = {0,  1,  2,  7,  16, 17, 18, 19, 20, 21, 22, 23,
                                24, 25, 26, 27, 28, 29, 30, 8,  9,  10, 11, 31};
  uint32_t k;
  do {
    k = (gen_draw(core) >> 8) & 0x1fu;
  } while (k > 23u);
  return static_cast<uint32_t>(T[k]) << 8;
}
// The system mode picks the table, and each shorter table is a subset of the longer ones. The
// modulus or mask has to follow the table length when entries are added.
uint32_t SIOy(int core) {
  static const uint8_t prm[12] = {0x00, 0x01, 0x02, 0x03, 0x05, 0x0d,
                                  0x15, 0x1d, 0x25, 0x2d, 0x45, 0x4d};
  static const uint8_t pnm[8] = {0x00, 0x01, 0x02, 0x03, 0x05, 0x15, 0x25, 0x45};
  static const uint8_t nom[5] = {0x00, 0x05, 0x15, 0x25, 0x45};
  uint32_t r = gen_draw(core);
  uint32_t y;
  if (Parameter.sys_md == pv::PRM)
    y = prm[r % 12u];
  else if (Parameter.sys_md == pv::PNM)
    y = pnm[r & 7u];
  else
    y = nom[r % 5u];
  return y << 8;
}

// ---- fields read back from earlier instructions ------------------------------
uint32_t Sx_bf_8(int core) { return gen_word_back(core, 8) & 0x7f0000u; }
uint32_t Sx_bf_16(int core) { return gen_word_back(core, 16) & 0x7f0000u; }
uint32_t Sx_bf_28(int core) { return gen_word_back(core, 28) & 0x7f0000u; }
uint32_t Sx_bf_32(int core) { return gen_word_back(core, 32) & 0x7f0000u; }
uint32_t Vx_bf_28(int core) { return gen_word_back(core, 28) & 0x70000u; }
uint32_t Vx_bf_44(int core) { return gen_word_back(core, 44) & 0x70000u; }
uint32_t Sy_bf_28(int core) { return gen_word_back(core, 28) & 0x7f00u; }
uint32_t Sz_bf_8(int core) { return gen_word_back(core, 8) & 0x7fu; }
// Unlike its neighbours this applies no mask, so the caller gets the whole earlier word.
uint32_t D_bf_4(int core) { return gen_word_back(core, 4); }

// ---- short vector and mask fields --------------------------------------------
uint32_t Vx(int core) { return gen_draw(core) & 0x70000u; }
uint32_t Vy(int core) { return gen_draw(core) & 0x700u; }
uint32_t Vz(int core) { return gen_draw(core) & 0x7u; }
// The x draw is made in its own statement because C++ does not fix the evaluation order of the two
// sides of |. Without it, the fields could swap draws between compilers.
uint32_t Vx_Vy(int core) {
  uint32_t x = Vx(core);
  return x | Vy(core);
}
uint32_t Vx_Vz(int core) {
  uint32_t x = Vx(core);
  return x | Vz(core);
}
uint32_t Vx_Vy_Vz(int core) {
  uint32_t x = Vx(core);
  uint32_t y = Vy(core);
  return x | y | Vz(core);
}
uint32_t VcCn(int core) { return gen_draw(core) & 0x280000u; }
uint32_t VcCnCc(int core) { return gen_draw(core) & 0x380000u; }
uint32_t VMx(int core) { return gen_draw(core) & 0xf0000u; }
uint32_t VMy(int core) { return gen_draw(core) & 0xf00u; }
uint32_t VMz(int core) { return gen_draw(core) & 0xfu; }
uint32_t VMx_VMy_VMz(int core) {
  uint32_t x = VMx(core);
  uint32_t y = VMy(core);
  return x | y | VMz(core);
}
// A clash moves on to the next register and wraps after 7: with 7 to avoid, 0x70000 becomes 0. No
// second draw is spent on it.
uint32_t diff_x_sv(int core) {
  uint32_t v = Vx(core);
  if (v == (st(core).vr_avoid[0] << 16)) v = (v + 0x10000u) & 0x70000u;
  return v;
}
uint32_t diff_z_sv(int core) {
  uint32_t z = Vz(core);
  if (z == st(core).vr_avoid[0]) z = (z + 1u) & 7u;
  return z;
}
uint32_t diff_x_z(int core) {
  uint32_t x = Vx(core);
  uint32_t z = Vz(core);
  if (z == (x >> 16)) z = (z + 1u) & 7u;
  return x | z;
}
// A clash between x and z is redrawn, not stepped on as in diff_x_z, since a step could land on
// the avoided register: with 4 to avoid and x = z = 3, z would become 4.
uint32_t diff_x_z_sv(int core) {
  uint32_t x = diff_x_sv(core);
  uint32_t z = diff_z_sv(core);
  // The low three bits of the cell run through all eight values, so this
  // ends within eight draws.
  while (z == (x >> 16)) z = diff_z_sv(core);
  return x | z;
}
uint32_t Vd(int core) {
  uint32_t v = gen_draw(core) & 0x3fu;
  if (v == st(core).vr_avoid[1]) v = (v + 1u) & 0x3fu;
  return v;
}
// The cast makes the comparison signed, so a zero or negative vdr_wr sets the bit every time. With
// vdr_wr = 3, remainders 3 to 9 set it.
uint32_t which_vd(int core) {
  uint32_t r = gen_draw(core);
  return static_cast<int64_t>(r % 10u) >= Parameter.vdr_wr ? 0x100000u : 0u;
}
// Bit 7 has priority and clears everything below it. With bit 6 set and two different registers to
// avoid, only bit 6 and the bits above are kept, so 0x45 becomes 0x40. If the two are equal, bit 6
// is dropped and Vd supplies a register that differs from them.
uint32_t Cz2_check(unsigned z, int core) {
  if (z & 0x80u) return z & ~0x7fu;
  if (z & 0x40u) {
    const XYZD_MULTI& s = st(core);
    if ((s.vr_avoid[1] & 0x3fu) != (s.vr_avoid[2] & 0x3fu)) return z & ~0x3fu;
    return (z & ~0x7fu) | Vd(core);
  }
  return (z & ~0x3fu) | Vd(core);
}

// ---- control bits ---------------------------------------------------------------
uint32_t Cf(int core) { return gen_draw(core) & 0x3f0000u; }
uint32_t Cm(int core) { return gen_draw(core) & 0x100000u; }
uint32_t Cs(int core) { return gen_draw(core) & 0x100000u; }
uint32_t Cx(int core) { return gen_draw(core) & 0x800000u; }
uint32_t Cv(int core) { return gen_draw(core) & 0x400000u; }
uint32_t Cs1(int core) { return gen_draw(core) & 0x80000u; }
uint32_t VD(int core) { return gen_draw(core) & 0x80000u; }
uint32_t Cz(int core) { return gen_draw(core) & 0x80u; }
uint32_t Cz2(int core) { return gen_draw(core) & 0x40u; }
uint32_t CFw(int core) { return gen_draw(core) & 0xfu; }
uint32_t Rz(int core) { return (gen_draw(core) >> 8) & 1u; }
uint32_t Cw(int core) { return Cz(core); }
uint32_t Cw2(int core) { return Cz2(core); }
// The field is constant, but the draw is still made so that later picks keep their place in the
// core's sequence.
uint32_t Rm(int core) {
  (void)get_rand(5, core);
  return 0;
}

// Sets every bit from the first one of v down to bit 0, except the last one of the leading run.
// For 0xf0, i is 24 and j is 28, so 0xff loses 0x10 and the result is 0xef. Ones after the first
// run have no effect.
uint32_t mask_make(int v) {
  uint32_t u = static_cast<uint32_t>(v);
  if (u == 0) return 0;
  // __builtin_clz is undefined for 0, hence the early return above.
  int i = __builtin_clz(u);                        // first one, from the top
  uint32_t below = ~u & (0xffffffffu >> i);        // zeros at or after i
  if (below == 0) return 0xffffffffu >> i;         // the run reaches bit 31
  int j = __builtin_clz(below);                    // first zero after i
  uint32_t ones = 0xffffffffu >> i;                // positions i..31
  return ones & ~(0x80000000u >> (j - 1));         // zero at j-1
}
