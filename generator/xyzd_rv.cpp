// RV-format operand generators: vector arithmetic, logical, shift, compare,
// conversion, reduction, iteration and broadcast instructions.  Each draws
// its fields in a fixed order (the order fixes the program for a seed), so
// every member is a shape run through one frame; the set-up forms that a
// before-list needs take their fixed shapes first.
#include <cstring>

#include "gen_slot.h"
#include "wq_gen.h"
#include "wq_parm.h"
#include "wq_rv.h"

using namespace gen;

namespace {

constexpr uint32_t CX = 0x800000u, CX2 = 0x400000u, CS = 0x200000u, CS2 = 0x100000u;
constexpr uint32_t YCP = 0x40u;
constexpr uint32_t M_ODD = 0x10000u;

// How a member draws its control bits.
enum class XDraw : uint8_t {
  none,
  packed,  // rv_x_c_packed(mask)
  rvxc,    // rv_x_c(mask)
  vrcp,    // cx, then cx2, each a draw of its own
  vflt,    // cx, cx2, cs2, each a draw of its own; cs2 alone is dropped
  vfix,    // rv_x_c(mask), again while it gives cs2 alone
};

// Word-1 fields besides vx.
constexpr uint8_t F_VY = 1, F_VZ = 2, F_VW = 4;

struct RvShape {
  XDraw xd = XDraw::none;
  uint32_t xmask = 0;
  uint32_t bcast = 0;          // control bits that enable the broadcast draw
  bool bcast_always = false;   // broadcast draw whatever the control bits
  uint32_t (*sy)(int) = nullptr;
  bool m_first = false;        // m drawn before the control bits
  bool no_m = false;
  uint8_t fields = 0;
  bool z_before_y = false;     // vz drawn before vy
  bool even_on_cx = false;     // the packed lane form already with cx alone
  bool vx_diff = false;        // vx always steps around the set-up register
  bool vx_back = false;        // with mark 0xd0 vx repeats the one two places back
  bool vz_avoid0 = false;      // vz is the register the set-up recorded
  bool code = false;           // rounding code in the vz byte
  bool rem = false;            // remainder draw
};

uint32_t x_draw(const RvShape& s, int core) {
  switch (s.xd) {
    case XDraw::none:
      return 0;
    case XDraw::packed:
      return rv_x_c_packed(core, s.xmask);
    case XDraw::rvxc:
      return rv_x_c(core, s.xmask);
    case XDraw::vrcp: {
      const uint32_t a = rv_x_c_packed(core, CX);
      return a | rv_x_c_packed(core, CX2);
    }
    case XDraw::vflt: {
      const uint32_t a = rv_x_c_packed(core, CX);
      const uint32_t b = rv_x_c_packed(core, CX2);
      const uint32_t x = a | b | rv_x_c_packed(core, CS2);
      return x == CS2 ? 0 : x;
    }
    case XDraw::vfix: {
      uint32_t x;
      do x = rv_x_c(core, s.xmask);
      while (x == CS2);
      return x;
    }
  }
  return 0;
}

inline uint32_t vx_pick(int core) {
  return cur_mark(core) == mk::FILL_GS ? diff_x_sv_V(core) : Vx_V(core);
}
inline uint32_t vy_pick(bool f, int core) { return f ? Vy_VF(core) : Vy_V(core); }
inline uint32_t vz_pick(bool f, int core) { return f ? Vz_VF(core) : Vz_V(core); }
inline uint32_t vw_pick(bool f, int core) { return f ? Vw_VF(core) : Vw_V(core); }

// The register number of a vx field, as the set-up state keeps it.
inline uint32_t vx_reg(uint32_t vx) { return vx >> 24; }

void rv_frame(uint8_t opcode, uint32_t word, int core, const RvShape& s) {
  uint32_t m = 0;
  if (s.m_first) m = VM_V(core);
  const uint32_t x = x_draw(s, core);
  uint32_t ycp = 0;
  if (Parameter.pkvsht == pv::YES && (s.bcast_always || (x & s.bcast) != 0))
    ycp = get_rand(3, core) < 2 ? YCP : 0;
  if (!s.m_first && !s.no_m) m = VM_V(core);
  const uint32_t sy = s.sy != nullptr ? s.sy(core) : 0;
  // The packed form masks its lower lanes with VM[m+1].
  if ((x & (CX | CX2)) == (CX | CX2) || (s.even_on_cx && (x & CX))) m &= ~M_ODD;
  const uint32_t w0 = word | x | m | sy | ycp;

  uint32_t vx;
  if (s.vx_back && cur_mark(core) == mk::VGT_ROW)
    vx = gen_word_back(core, 12) & 0xff000000u;
  else if (s.vx_diff)
    vx = diff_x_sv_V(core);
  else
    vx = vx_pick(core);
  const bool f = isVectorFloatOpCode(opcode);
  uint32_t vy = 0, vz = 0, vw = 0;
  if (s.z_before_y) {
    if (s.fields & F_VZ) vz = vz_pick(f, core);
    if (s.fields & F_VY) vy = vy_pick(f, core);
  } else {
    if (s.fields & F_VY) vy = vy_pick(f, core);
    if (s.fields & F_VZ) vz = vz_pick(f, core);
  }
  if (s.fields & F_VW) vw = vw_pick(f, core);
  if (s.vz_avoid0) vz = (st(core).vr_avoid[0] & 0xffu) << 8;
  if (s.code) {
    const uint32_t k = get_rand(5, core);
    vz = k < 5 ? (0x08u + k) << 8 : 0;
  }
  uint32_t w1 = vx | vy | vz | vw;
  if (s.rem && Parameter.div_md == pv::YES && get_rand(2, core) == 2) w1 |= 1u;
  gen_put(core, w0, w1);
}

RvShape packed(uint32_t mask, uint32_t (*sy)(int), uint8_t fields) {
  RvShape s;
  s.xd = XDraw::packed;
  s.xmask = mask;
  s.sy = sy;
  s.fields = fields;
  return s;
}

}  // namespace

uint32_t rv_x_c_packed(int core, uint32_t mask) { return gen_draw(core) & mask; }

uint32_t rv_x_c(int core, uint32_t mask) {
  uint32_t r = gen_draw(core);
  if ((mask & (CS | CS2)) == (CS | CS2))
    while ((r & (CS | CS2)) == (CS | CS2)) r = gen_draw(core);
  return r & mask;
}

// VFIA, VFIM, VFIS and the fused forms VFIAM, VFIMA, VFISM, VFIMS.
void op_rv_001(uint8_t opcode, uint32_t word, int core) {
  RvShape s;
  s.xd = XDraw::rvxc;
  s.xmask = CX;
  s.sy = Sy_flt_adr;
  s.no_m = true;
  const bool fused = opcode == 0xee || opcode == 0xef || opcode == 0xfe || opcode == 0xff;
  s.fields = fused ? (F_VY | F_VZ) : F_VY;
  rv_frame(opcode, word, core, s);
}

// VPCNT, VLDZ, VBRV.
void op_rv_002(uint8_t opcode, uint32_t word, int core) {
  rv_frame(opcode, word, core, packed(CX | CX2, nullptr, F_VZ));
}

// Reductions, iterations and the one-operand floating members.
void op_rv_003(uint8_t opcode, uint32_t word, int core) {
  if (opcode == 0xed && cur_mark(core) == mk::SETUP) {
    // The precision follows the vector load of the same set-up sequence.
    const uint32_t m = VM_V(core);
    const uint32_t cx = (vsqrt_bit[core][1] & 1u) ? CX : 0;
    const uint32_t vx = Vx_V(core);
    gen_put(core, word | cx | m, vx | Vy_VF(core));
    return;
  }
  RvShape s;
  s.m_first = true;
  s.fields = F_VY;
  s.xd = XDraw::packed;
  switch (opcode) {
    case 0xea: s.xmask = CX2; break;
    case 0xad: s.xmask = CX | CS | CS2; break;
    case 0xbb: s.xmask = CX2 | CS | CS2; break;
    case 0xf1: s.xmask = CX | CX2 | CS2; break;
    case 0xec:
    case 0xed: s.xmask = CX; break;
    case 0xe1: s.xd = XDraw::vrcp; break;
    case 0xf8: s.xd = XDraw::vflt; break;
    default: s.xd = XDraw::none; break;
  }
  s.vx_diff = opcode == 0xaa || opcode == 0xea || opcode == 0xec;
  rv_frame(opcode, word, core, s);
}

// VFIXX, VFIX.
void op_rv_004(uint8_t opcode, uint32_t word, int core) {
  RvShape s;
  s.m_first = true;
  if (opcode == 0xe8) {
    s.xd = XDraw::vfix;
    s.xmask = CX | CX2 | CS2;
  }
  s.fields = F_VY;
  s.code = true;
  rv_frame(opcode, word, core, s);
}

// VSLD, VSRD.
void op_rv_005(uint8_t opcode, uint32_t word, int core) {
  RvShape s;
  s.m_first = true;
  s.sy = Sy_fix_adr;
  s.fields = F_VY | F_VZ;
  rv_frame(opcode, word, core, s);
}

// Two-operand integer, logical and shift members that take vz before vy.
void op_rv_006(uint8_t opcode, uint32_t word, int core) {
  if (opcode == 0xc4 && cur_mark(core) == mk::SETUP) {
    // Clears the sign bits of the register the set-up load filled.
    XYZD_MULTI& x = st(core);
    const uint32_t m = VM_V(core);
    const uint32_t vx = Vx_V(core);
    const uint32_t src = x.vr_avoid[0] == 0xffu ? x.vr_avoid[2] : x.vr_avoid[0];
    const uint32_t vz = (src & 0xffu) << 8;
    const uint32_t vy = Vy_V(core);
    gen_put(core, word | m | 0x4100u, vx | vy | vz);
    x.vr_avoid[0] = vx_reg(vx);
    return;
  }
  RvShape s;
  s.fields = F_VY | F_VZ;
  s.z_before_y = true;
  s.sy = Sy_fix_adr;
  switch (opcode) {
    case 0xbc:
      s.m_first = true;
      break;
    case 0xc4: case 0xc5: case 0xc6: case 0xc7: case 0xe5: case 0xf5:
      s.xd = XDraw::packed;
      s.xmask = CX | CX2 | CS;
      s.bcast = CS;
      break;
    case 0xd6:
      s.xd = XDraw::packed;
      s.xmask = CX | CS;
      s.bcast = CS;
      s.sy = Sy_flt_fix_adr;
      s.even_on_cx = true;
      break;
    default:  // VADX, VSBX, VCPX, VSLAX, VSRAX, VMPD, VMPX
      s.xd = XDraw::packed;
      s.xmask = CS;
      break;
  }
  rv_frame(opcode, word, core, s);
}

// Two-operand arithmetic, compare and shift members; VEST; VRSC.
void op_rv_007(uint8_t opcode, uint32_t word, int core) {
  if (opcode == 0xcd && cur_mark(core) == mk::SETUP) {
    // Squares vy; the result register feeds the VRSC that follows.
    const uint32_t m = VM_V(core);
    const uint32_t sy = Sy_flt_adr(core);
    const uint32_t vx = Vx_V(core);
    const uint32_t vy = Vy_VF(core);
    gen_put(core, word | m | sy, vx | vy | ((vy >> 8) & 0xff00u));
    st(core).vr_avoid[0] = vx_reg(vx);
    return;
  }
  RvShape s;
  s.fields = F_VY | F_VZ;
  switch (opcode) {
    case 0xa9:  // VRSC
      s.fields = F_VY;
      s.vz_avoid0 = true;
      break;
    case 0xc9: case 0xcb:  // VMPY, VMPS
      s = packed(CX2 | CS, Sy_fix_adr, F_VY | F_VZ);
      break;
    case 0xf9:  // VEST
      s = packed(CX | CX2, nullptr, F_VY | F_VZ);
      s.even_on_cx = true;
      break;
    case 0xcc: case 0xcd: case 0xdc: case 0xfa: case 0xfc:
      s = packed(CX | CX2 | CS, Sy_flt_adr, F_VY | F_VZ);
      s.bcast = CS;
      break;
    default:  // VCMP, VADD, VADS, VSUB, VSBS, VSLA, VSRA
      s = packed(CX | CX2 | CS, Sy_fix_adr, F_VY | F_VZ);
      s.bcast = CS;
      break;
  }
  rv_frame(opcode, word, core, s);
}

// VFDV, VDIV, VDVS.
void op_rv_008(uint8_t opcode, uint32_t word, int core) {
  RvShape s;
  s.xd = XDraw::rvxc;
  s.fields = F_VY | F_VZ;
  if (opcode == 0xdd) {
    s.xmask = CX | CS | CS2;
    s.sy = Sy_flt_adr;
  } else {
    s.xmask = CX2 | CS | CS2;
    s.sy = Sy_fix_adr;
    s.rem = true;
  }
  rv_frame(opcode, word, core, s);
}

// VCMS, VCMX, VFCM, VDVX.
void op_rv_009(uint8_t opcode, uint32_t word, int core) {
  RvShape s;
  switch (opcode) {
    case 0x9a:
      s = packed(CS | CS2, Sy_fix_adr, F_VY | F_VZ);
      break;
    case 0xfb:
      s = packed(CS | CS2, Sy_fix_adr, F_VY | F_VZ);
      s.xd = XDraw::rvxc;
      s.rem = true;
      break;
    default:  // VCMS, VFCM
      s = packed(CX | CX2 | CS | CS2, opcode == 0xbd ? Sy_flt_adr : Sy_fix_adr, F_VY | F_VZ);
      s.bcast = CS;
      break;
  }
  rv_frame(opcode, word, core, s);
}

// VFMAD, VFNMAD, VFMSB, VFNMSB.
void op_rv_010(uint8_t opcode, uint32_t word, int core) {
  RvShape s;
  s.xd = XDraw::rvxc;
  s.xmask = CX | CX2 | CS | CS2;
  s.bcast = CS | CS2;
  s.sy = Sy_flt_adr;
  s.fields = F_VY | F_VZ | F_VW;
  rv_frame(opcode, word, core, s);
}

// VBRD, VSEQ, PCVM.
void op_rv_011(uint8_t opcode, uint32_t word, int core) {
  if (opcode == 0xa4) {
    const uint32_t sx = Sx_flt_fix(core);
    gen_put(core, word | sx, VMy_V(core));
    return;
  }
  if (opcode == 0x99 && cur_mark(core) == mk::SETUP) {
    // The drawn mask and lane bits give way to the plain cx2 form; VIXR of
    // the following VRSC must not name the register filled here.
    (void)VM_V(core);
    (void)rv_x_c_packed(core, CX | CX2);
    const uint32_t vx = Vx_Vsq(core);
    gen_put(core, word | CX2, vx);
    vseq_vx[core] = vx_reg(vx);
    st(core).vr_avoid[0] = vx_reg(vx);
    return;
  }
  RvShape s = packed(CX | CX2, nullptr, 0);
  s.m_first = true;
  if (opcode == 0x8c) {
    s.bcast_always = true;
    s.sy = Sy_flt_fix_adr;
    s.vx_back = true;
  }
  rv_frame(opcode, word, core, s);
}
