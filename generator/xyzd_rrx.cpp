// Quadruple-precision (RW format) and RRX-format operand generators.  A
// quadruple operand is an even scalar register and the one after it.
#include "wq_driver.h"
#include "gen_slot.h"
#include "wq_gen.h"
#include "wq_layout.h"
#include "wq_parm.h"

using namespace gen;

namespace {

// The case's vector length: bits 15-6 of the initial VL register.
inline uint32_t vl_init(int core) { return InitialApRegDataArea[core].vl >> 6; }

// An even register of a y or z operand, or an immediate one time in four.
// `shift` places the byte (8 for y, 0 for z).
uint32_t rw_yz(int core, unsigned shift) {
  // This draw and both coins are made before the immediate case is decided, so they are used up
  // even when the value is drawn afresh.
  const uint32_t r = gen_draw(core);
  const bool c1 = coin(core);
  const bool c2 = coin(core);
  if (!c1 && !c2) return gen_draw(core) & (0x7fu << shift);
  const XYZD_MULTI& s = st(core);
  // Leaves out the lowest bit of the byte, which makes the register number even.
  const uint32_t even = 0xfeu << shift;
  uint32_t n;
  if (flt_on() && coin(core))
    n = 48u + ((r & (shift ? s.fix_mask_y : s.fix_mask_z) & even) >> shift);
  else
    n = 32u + ((r & (shift ? s.flt_mask_y : s.flt_mask_z) & even) >> shift);
  // 0x80 marks a register operand. For y, masked bits 0x0600 give 6; with base 48 that is register
  // 54, and the field becomes 0xb600.
  return (0x80u | n) << shift;
}

}  // namespace

// The mask 0x7e0000 omits bit 16, so x is even as well. Masked bits 0x060000 with base 32 give
// register 38, or 0x260000. Unlike y and z, x carries no 0x80 flag.
uint32_t rw_x_vol1(int core) {
  const uint32_t r = gen_draw(core);
  const XYZD_MULTI& s = st(core);
  if (flt_on()) return (48u + ((r & s.fix_mask_x & 0x7e0000u) >> 16)) << 16;
  return (32u + ((r & s.flt_mask_x & 0x7e0000u) >> 16)) << 16;
}
uint32_t rw_y_vol1(int core) { return rw_yz(core, 8); }
uint32_t rw_z_vol1(int core) { return rw_yz(core, 0); }

void op_rw_001(uint8_t opcode, uint32_t word, int core) {
  uint32_t w = word | rw_x_vol1(core);
  w |= rw_y_vol1(core);
  w |= rw_z_vol1(core);
  // The compare writes one register, so its x may be odd.
  if (opcode == 0x7d && coin(core)) w |= 0x10000u;
  st(core).word0 = w;
  gen_put(core, w, 0);
}

// Returns the x field and leaves the displacement in word1 of the state, where put_recorded picks
// it up. It must therefore run before put_recorded.
uint32_t rrx_x_d_vol1(int core) {
  XYZD_MULTI& s = st(core);
  const uint8_t m = cur_mark(core);
  if (m == mk::SETUP) {
    const uint32_t x = Vx(core) | 0x400000u;
    const uint32_t k = gen_draw(core) & 0x3fu;
    // The set-up displacement, 0 to 63, is also kept in vr_avoid[1] so that it outlives word1.
    s.vr_avoid[1] = k;
    s.word1 = k;
    return x;
  }
  // Called before sup_vd is looked at, so its draw does not depend on that setting.
  const bool vd_off = which_vd(core) != 0;
  if (vd_off || Parameter.sup_vd == pv::YES) {
    s.word1 = 0x80;
    return m == mk::FILL_GS ? diff_x_sv(core) : Vx(core);
  }
  const uint32_t r = gen_draw(core);
  uint32_t d = Cz2(core);
  d |= Vd(core);
  // Only the low seven bits of the combined value are passed to the check, whose result becomes
  // the displacement.
  s.word1 = Cz2_check(d & 0x7fu, core);
  // Bit 22 set gives an x field with no register in it, and the register pickers are skipped.
  if (r & 0x400000u) return 0x400000u;
  return m == mk::FILL_GS ? diff_x_sv(core) : Vx(core);
}

uint32_t rrx_y_vol1(uint8_t opcode, int core) {
  const uint32_t r = gen_draw(core);
  if (r & 0x8000u) {
    uint32_t n = 17u + ((r >> 8) & 7u);
    if (Parameter.hug_md == pv::YES && n == 22u) n = 23u;
    if (Parameter.p256md == pv::YES && (n == 22u || n == 23u)) return 0xfe00u;
    return yreg(n);
  }
  const bool vsfa = opcode == 0xd7;
  // For 0xd7 the mask leaves 0x400 as the only usable bit of the patterns below, so its immediates
  // are 0 or 0x400.
  const uint32_t A = vsfa ? 0x700u : 0xfc00u;
  const uint32_t C2 = vsfa ? 0u : 0x2000u, C1 = vsfa ? 0u : 0x1000u;
  const uint32_t L = vl_init(core);
  // A zero pattern is replaced by c or 0 on a coin toss; the coin is not tossed otherwise.
  auto coin_or = [&](uint32_t v, uint32_t c) { return v != 0 ? (v & A) : (coin(core) ? c : 0u); };
  auto r65 = [&] { return (r & 0xc00u) == 0xc00u ? 0x400u : (r & 0xc00u & A); };
  switch (Parameter.dat_sz) {
    case pv::KB1:
      if (L <= 16) return r & A & 0x3c00u;
      if (L <= 32) return coin_or(r & 0x1c00u, C2);
      if (L <= 64) return coin_or(r & 0xc00u, C1);
      if (L <= 128) return r65();
      if (L <= 256) return r & A & 0x400u;
      return 0;
    case pv::B128:
      // B128 applies the KB1 limits divided by eight: 8 here matches 64 there.
      if (L <= 8) return coin_or(r & 0xc00u, C1);
      if (L <= 16) return r65();
      if (L <= 32) return r & A & 0x400u;
      return 0;
    case pv::KB16:
      if (L > 256) return r & A & 0x1c00u;
      return r & A & 0x3c00u;
    default:
      return r & A & 0x3c00u;
  }
}

uint32_t rrx_z_vol1(int core) {
  uint32_t z = coin(core) ? zreg(7) : zreg(6);
  if (Parameter.hug_md == pv::YES && RegHug_md2[core] == 'L') z = zreg(22);
  // Overrides the hug_md choice when both conditions hold.
  if (Parameter.p256md == pv::YES && Reg256_md2[core] == 'L') z = 0xffu;
  return z;
}

uint32_t rrx_c_vol1(int core) { return gen_draw(core) & 0xa00000u; }

namespace {
// Needs word1 already set by rrx_x_d_vol1 and copies it to acc_disp. rr_rrx_adr is called only if
// gen_put returns nonzero.
void put_recorded(int core, uint32_t w0) {
  XYZD_MULTI& s = st(core);
  s.word0 = w0;
  s.acc_disp = s.word1;
  if (gen_put(core, w0, s.word1)) rr_rrx_adr(core);
}
}  // namespace

void op_rrx_001(uint8_t opcode, uint32_t word, int core) {
  uint32_t w = word | rrx_x_d_vol1(core);
  w |= VcCn(core);
  if (cur_mark(core) == mk::SETUP) {
    // Set-up uses a fixed y immediate of 8 and register 26, with no coin toss.
    w |= 0x800u | zreg(26);
  } else if (coin(core)) {
    w |= rrx_y_vol1(opcode, core);
    w |= rrx_z_vol1(core);
  } else {
    w |= yreg(25) | zreg(26);
  }
  put_recorded(core, w);
}

void op_rrx_003(uint8_t opcode, uint32_t word, int core) {
  uint32_t w = word;
  if (coin(core)) {
    w |= op_rr_028_y(opcode, core);
    w |= op_rr_028_z(core);
  } else {
    w |= yreg(25) | zreg(26);
  }
  // Called for its effect on word1; the returned x field is dropped, and bits 23 and 19 are drawn
  // instead.
  rrx_x_d_vol1(core);
  w |= gen_draw(core) & 0x880000u;
  put_recorded(core, w);
}
