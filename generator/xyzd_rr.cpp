// RR-format operand generators for scalar arithmetic, logic, shifts and
// conversions, and the pickers they share with the vector generators.
#include <cstring>

#include "wq_driver.h"
#include "gen_slot.h"
#include "wq_gen.h"
#include "wq_layout.h"
#include "wq_parm.h"

using namespace gen;

namespace {

// Immediate y and z fields, for the fixed set-up operands.
constexpr uint32_t yimm(uint32_t v) { return (v & 0x7fu) << 8; }
constexpr uint32_t zimm(uint32_t v) { return v & 0x7fu; }

inline bool is_sum_target(uint8_t t) { return t == 0xaa || t == 0xea || t == 0xec; }

// Stores w0 in the core's state before gen_put sees the pair; w1 is only passed on, so a caller
// that wants it kept in the state must store it itself.
inline void emit(int core, uint32_t w0, uint32_t w1) {
  st(core).word0 = w0;
  gen_put(core, w0, w1);
}

// Word 1 of DIV, DVS and DVX.
uint32_t div_word1(int core) {
  // The draw is made only when div_md is YES, so this setting also changes how many random numbers
  // the instruction takes.
  if (Parameter.div_md == pv::YES) return get_rand(2, core) == 2 ? 1u : 0u;
  return 0;
}

}  // namespace

// Tries the fixed set-up forms first and otherwise draws x, control bits, y and z, then word 1.
// Each draw has its own statement because C++ leaves the evaluation order of the operands of |
// open, and a changed order would give another program for the same seed.
void op_rr_004(uint8_t opcode, uint32_t word, int core) {
  const uint8_t m = cur_mark(core);
  if (m == mk::SETUP || m == mk::FILL_VLD) {
    // Stays true unless the final else is reached, so a marked instruction without a fixed form
    // falls through to the ordinary draws.
    bool setup = true;
    uint32_t f = 0;
    if (m == mk::SETUP) bf_inst_trace(core);
    const uint8_t t = st(core).setup_flg[SETUP_FOR];
    if (opcode == 0x44 && m == mk::SETUP && is_sum_target(t)) {
      f = xreg(26) | yreg(25) | zreg(27);
    } else if (opcode == 0x45 && m == mk::SETUP && (t == 0x41 || t == 0x50)) {
      f = xreg(25) | Sy_flt_fix(core) | zimm(0);
    } else if (opcode == 0x45 && m == mk::SETUP && is_sum_target(t)) {
      // A toggle held in the state: the first 0x45 of a pair takes immediates 0 and 2 and sets
      // 0xff, the second takes register 27 as y with immediate 0 and resets it to 0.
      uint8_t& alt = st(core).setup_flg[2];
      if (alt == 0) {
        f = xreg(27) | yimm(0) | zimm(2);
        alt = 0xff;
      } else {
        f = xreg(27) | yreg(27) | zimm(0);
        alt = 0;
      }
    } else if (opcode == 0x58 && m == mk::SETUP) {
      // op_rr_005 picks between registers 16 and 15 by the same role test; the two must agree for
      // their set-up instructions to work on one register.
      uint32_t r = cur_role(core) == 0xfc ? 16u : 15u;
      f = xreg(r) | yreg(r) | zimm(0x7f);
    } else if (opcode == 0x65 && m == mk::FILL_VLD) {
      f = xreg(30) | yimm(1) | zreg(30);
    } else if (opcode == 0x75 && m == mk::SETUP) {
      f = xreg(27) | yimm(0x32) | zreg(27);
    } else {
      setup = false;
    }
    if (setup) {
      emit(core, word | f, 0);
      return;
    }
  }

  uint32_t w0 = word | Sx_fix(core);
  bool cx = false;
  switch (opcode) {
    case 0x2b: case 0x48: case 0x49: case 0x4a: case 0x4b: case 0x55: case 0x58: case 0x5a:
    case 0x66: case 0x76: case 0x7a: case 0x6f: case 0x7b: case 0x78:
      cx = true;
      break;
    default:
      break;
  }
  // Drawn between x and y, and only for the opcodes listed above; adding an opcode there shifts
  // its later draws too.
  if (cx) w0 |= Cx(core);
  w0 |= Sy_flt_fix_adr(core);
  w0 |= Sz_flt_fix_adr(core);
  uint32_t w1 = 0;
  switch (opcode) {
    // 0x7f takes this word without a Cx draw, while 0x6f and 0x7b have both.
    case 0x6f: case 0x7b: case 0x7f:
      w1 = div_word1(core);
      break;
    case 0x78: case 0x68:
      w1 = Cw(core);
      break;
    case 0x3b: {
      // Locals fix the order Cw, Cw2, CFw, which a single expression would not guarantee.
      uint32_t a = Cw(core);
      uint32_t b = Cw2(core);
      w1 = a | b | CFw(core);
      break;
    }
    default:
      break;
  }
  emit(core, w0, w1);
}

void op_rr_005(uint8_t opcode, uint32_t word, int core) {
  if (cur_mark(core) == mk::SETUP && (opcode == 0x5c || opcode == 0x5d)) {
    uint32_t r = cur_role(core) == 0xfc ? 16u : 15u;
    // Takes the x byte of the previous instruction's first word, 8 bytes back. With 0x80 added it
    // becomes a z register operand: x byte 0x23 gives z byte 0xa3.
    uint32_t prev_x = (gen_word_back(core, 8) >> 16) & 0xffu;
    emit(core, word | xreg(r) | yreg(r) | (prev_x | 0x80u), 0);
    return;
  }
  uint32_t w0 = word | (Parameter.flt_md == pv::NONE ? Sx_flt_fix(core) : Sx_fix(core));
  w0 |= Sy_flt_adr(core);
  w0 |= Sz_flt_adr(core);
  w0 |= Cx(core);
  emit(core, w0, 0);
}

// In set-up the operands depend on the neighbouring instructions, looked up through the previous
// word and the marks and opcodes around inst_no; elsewhere they are drawn and then adjusted per
// opcode.
void op_rr_006(uint8_t opcode, uint32_t word, int core) {
  XYZD_MULTI& s = st(core);
  if (cur_mark(core) == mk::SETUP) {
    const uint32_t prev = gen_word_back(core, 8);
    const uint8_t prev_op = static_cast<uint8_t>(prev >> 24);
    const int next = s.inst_no + 1;
    uint32_t f;
    // The look-back counts only if at least 8 bytes have been generated and the previous
    // instruction belongs to the set-up too.
    if (s.inst_bytes >= 8 && (prev_op == 0x06 || prev_op == 0x4e) &&
        mark_at(core, s.inst_no - 1) == mk::SETUP) {
      uint32_t x = (prev >> 16) & 0xffu;
      // Reuses the previous x register as both x and y, so this instruction works in place on that
      // result.
      f = (x << 16) | yreg(x & 0x7fu);
    } else if (mark_at(core, next) == mk::SETUP && op_at(core, next) == 0x5c) {
      f = Sx_bf_af(core) | yimm(1);
    } else if (mark_at(core, next) == mk::SETUP && op_at(core, next) == 0x5d) {
      f = Sx_bf_af(core) | yimm(2);
    } else {
      f = Sx_flt(core);
      f |= Sy_fix_adr(core);
    }
    emit(core, word | f, 0);
    return;
  }
  uint32_t x = Parameter.flt_md == pv::NONE ? Sx_flt(core) : Sx_fix(core);
  if (opcode != 0x5f) x |= Cx(core);
  uint32_t y = Sy_fix_adr(core);
  uint32_t z = 0;
  switch (opcode) {
    case 0x0f: case 0x1e: case 0x1f:
      // With bit 23 set in x, a register y must be even, so its lowest number bit is cleared: y
      // 0x8700 (register 7) becomes 0x8600 (register 6). An immediate y, without bit 15, is left
      // alone.
      if ((x & 0x800000u) && (y & 0x8000u)) y &= ~0x100u;
      if (opcode == 0x1f && Parameter.cvs_md == pv::YES) z = Rz(core);
      break;
    case 0x2d:
      // Clears the lowest bit of the x register number, making it even.
      x &= ~0x10000u;
      break;
    default:
      break;
  }
  emit(core, word | x | y | z, 0);
}

void op_rr_008(uint8_t /*opcode*/, uint32_t word, int core) {
  uint32_t w0 = word | Sx_fix(core);
  w0 |= Sz_flt_fix_adr(core);
  emit(core, w0, 0);
}

void op_rr_022(uint8_t opcode, uint32_t word, int core) {
  // Takes no operands and makes no draws.
  if (opcode == 0x3d) {
    emit(core, word, 0);
    return;
  }
  uint32_t w0 = word | Sx_fix(core);
  w0 |= Cx(core);
  w0 |= Sy_flt_adr(core);
  w0 |= Sz_flt_adr(core);
  uint32_t w1 = opcode == 0x3e ? Cw(core) : 0u;
  emit(core, w0, w1);
}

void op_rr_030(uint8_t opcode, uint32_t word, int core) {
  if (cur_mark(core) == mk::SETUP) {
    // Set-up form: the previous instruction's x register serves as both x and y, with an immediate
    // 8 as z.
    uint32_t x = (gen_word_back(core, 8) >> 16) & 0xffu;
    emit(core, word | (x << 16) | yreg(x & 0x7fu) | zimm(0x08), 0);
    return;
  }
  uint32_t w0 = word | Sx_fix(core);
  w0 |= Sy_flt_adr(core);
  w0 |= Rm(core);
  uint32_t w1 = 0;
  if (opcode == 0x4e) {
    w0 |= Cx(core);
    w1 = Cw(core);
  }
  emit(core, w0, w1);
}

// ---- pickers shared with the vector generators --------------------------------
uint32_t gen::reg_stride(uint32_t r, bool eight) {
  // Gives registers 17 to 24. The adjustments below run in order, each on the result of the last:
  // bits 10-8 equal to 5 give 22, hug_md turns that into 23, and p256md then returns 0xfe00.
  uint32_t n = 17u + ((r >> 8) & 7u);
  if (eight) {
    if (Parameter.pkv_md == pv::YES)
      n = n == 17u ? 20u : (n & ~1u);
    else if (n == 17u)
      n = 21u;
  }
  if (Parameter.hug_md == pv::YES && n == 22u) n = 23u;
  if (Parameter.p256md == pv::YES && (n == 22u || n == 23u)) return 0xfe00u;
  return yreg(n);
}

// Cuts the random word r down to an immediate y field. Longer vectors keep fewer or lower bits, m
// removes bits the caller does not allow, and lo replaces the one rejected pattern in the 0x80
// step.
uint32_t gen::imm_stride(int core, uint32_t r, uint32_t m, uint32_t lo) {
  const uint32_t L = vl_limit(core);
  auto kb1 = [&](uint32_t l) -> uint32_t {
    if (l <= 0x10) return r & m & 0x3c00u;
    if (l <= 0x20) {
      uint32_t v = r & 0x1c00u;
      // Zero bits get a second chance: which() then picks 0x2000 or 0. It is called only in that
      // case, so the number of draws depends on r.
      return v ? (v & m) : (which(core) ? 0x2000u : 0u);
    }
    if (l <= 0x40) {
      uint32_t v = r & 0xc00u;
      return v ? (v & m) : (which(core) ? 0x1000u : 0u);
    }
    // Allows 0, 0x400 and 0x800 before masking; 0xc00 is replaced by lo.
    if (l <= 0x80) return (r & 0xc00u) <= 0x800u ? (r & 0xc00u & m) : lo;
    if (l <= 0x100) return r & m & 0x400u;
    return 0;
  };
  switch (Parameter.dat_sz) {
    case pv::KB1:
      return kb1(L);
    case pv::B128:
      // Borrows the KB1 steps at an eighth of the length: a limit of 8 is treated as 0x40, and
      // 0x10 as 0x80.
      if (L <= 8) return kb1(0x40);
      if (L <= 0x10) return kb1(0x80);
      if (L <= 0x20) return r & m & 0x400u;
      return 0;
    case pv::KB16:
      return L > 0x100 ? (r & m & 0x1c00u) : (r & m & 0x3c00u);
    default:
      return r & m & 0x3c00u;
  }
}

uint32_t op_rr_027_y2(int core, int f) {
  uint32_t r = gen_draw(core);
  if (Parameter.vl_rnd == pv::YES) {
    // Three of the four patterns of bits 15-14 choose the register, against one of two in the
    // other mode. A nonzero f rules the register out and forces an immediate.
    if ((r & 0xc000u) != 0 && f == 0) return yreg(25);
  } else if ((r & 0x8000u) && f == 0) {
    return yreg(14);
  }
  uint32_t L = vl_limit(core);
  uint32_t v = r & 0x3fu;
  // Keeps the immediate from exceeding L. With L = 16 and v = 50, v & L is 16, so the result is
  // 0x1000.
  return (v < L ? v : (v & L)) << 8;
}

uint32_t op_rr_028_y(uint8_t opcode, int core) {
  uint32_t r = gen_draw(core);
  if (Parameter.d256md == pv::YES) return 0x8000u | (r & 0x7f00u);
  // One draw serves both purposes: bit 15 chooses register or immediate, and lower bits of the
  // same r supply the value.
  if (r & 0x8000u) return reg_stride(r, false);
  const bool eight = opcode == 0x91 || opcode == 0xc0;
  // For 0x91 and 0xc0 the mask drops 0x400, leaving y immediates that are multiples of 8 instead
  // of 4.
  return imm_stride(core, r, eight ? 0xf800u : 0xfc00u, eight ? 0u : 0x400u);
}

uint32_t op_rr_028_z(int core) {
  uint32_t z = which(core) == 0 ? zreg(4) : zreg(5);
  if (Parameter.hug_md == pv::YES && RegHug_md2[core] == 'I') z = zreg(22);
  // Tested after hug_md, so p256md wins when both apply.
  if (Parameter.p256md == pv::YES && Reg256_md2[core] == 'I') z = 0xffu;
  return z;
}

// Builds y and z from the instruction two places back: z is its x register, and y is limited by
// its second word d. The higher d lies, the smaller the largest y allowed. As a side effect d is
// left in word1 of the state.
uint32_t op_rr_045_yz(int core) {
  const uint32_t z = 0x80u | ((gen_word_back(core, 16) >> 16) & 0x7fu);
  const uint32_t d = gen_word_back(core, 12);
  st(core).word1 = d;
  const uint32_t r = gen_draw(core);
  // These helpers cap the candidate by dropping its top bit when it is too large, so no second
  // draw is needed. In A, 0x1800 exceeds 0x1000 and becomes 0x800.
  auto A = [&] { uint32_t v = r & 0x1800u; return v > 0x1000u ? (r & 0x800u) : v; };
  auto D = [&] { uint32_t v = r & 0x3800u; return v > 0x2000u ? (r & 0x1800u) : v; };
  auto E = [&] { uint32_t v = r & 0x3800u; return v > 0x2800u ? (r & 0x1800u) : v; };
  auto F = [&] { uint32_t v = r & 0x7800u; return v >= 0x4000u ? (r & 0x3800u) : v; };
  auto H = [&] { uint32_t v = r & 0x3800u; return v > 0x3000u ? (r & 0x1800u) : v; };
  uint32_t y = 0;
  switch (Vpu_info[9]) {
    case 0x20:
      y = d > 0xfe00u ? (r & 0x800u) : d > 0xfc00u ? A() : d > 0xfa00u ? D() : d > 0xf800u ? H() : F();
      break;
    case 0x40:
      if (d > 0xfc00u) y = r & 0x800u;
      else if (d > 0xfa00u) y = A();
      else if (d > 0xf800u) y = r & 0x1800u;
      else if (d > 0xf600u) { y = r & 0x2800u; if (y > 0x2000u) y = r & 0x800u; }
      else if (d > 0xf400u) y = E();
      else if (d > 0xf200u) y = H();
      else if (d > 0xf000u) y = r & 0x3800u;
      else y = F();
      break;
    case 0x80: case 0x100: case 0x200: {
      // The same ladder of seven bounds, each vector length on its own scale.
      static const uint32_t b80[7] = {0xf800, 0xf400, 0xf000, 0xec00, 0xe800, 0xe400, 0xe000};
      static const uint32_t b100[7] = {0xf000, 0xe800, 0xe000, 0xd800, 0xd000, 0xc800, 0xc000};
      static const uint32_t b200[7] = {0xe000, 0xd000, 0xc000, 0xb000, 0xa000, 0x9000, 0x8000};
      // Example for length 0x100: d = 0xe400 is not above 0xf000 or 0xe800 but is above 0xe000, so
      // y is r & 0x1800.
      const uint32_t* b = Vpu_info[9] == 0x80 ? b80 : Vpu_info[9] == 0x100 ? b100 : b200;
      if (d > b[0]) y = 0x800u;
      else if (d > b[1]) y = A();
      else if (d > b[2]) y = r & 0x1800u;
      else if (d > b[3]) y = D();
      else if (d > b[4]) y = E();
      else if (d > b[5]) y = H();
      else if (d > b[6]) y = r & 0x3800u;
      else y = F();
      break;
    }
    default:
      y = 0;
      break;
  }
  return y | z;
}

uint32_t op_rr_045_yz_comprs(int core) {
  // The y immediate is fixed at 8 and z is found as in op_rr_045_yz, but nothing is drawn and
  // word1 is not touched.
  return 0x800u | 0x80u | ((gen_word_back(core, 16) >> 16) & 0x7fu);
}
