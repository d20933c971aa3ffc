// Vector-register pickers of the vector formats: the four vector fields of
// word 1 inside the register window of the parameters, with the registers
// the program reserves stepped around; the mask-register fields; the control
// bits; and the list of vector floating-point opcodes.
#include "gen_slot.h"
#include "wq_gen.h"
#include "wq_parm.h"

using namespace gen;

namespace {

constexpr uint32_t kVxEmpty = 0xff000000u, kVyEmpty = 0xff0000u, kVzEmpty = 0xff00u,
                   kVwEmpty = 0xffu;

// A reserved register number in the Vx position.
inline uint32_t avoid_x(const XYZD_MULTI& s, int i) { return (s.vr_avoid[i] & s.vr_mask[3]) << 24; }

inline bool avoided(const XYZD_MULTI& s, uint32_t v) {
  return v == avoid_x(s, 0) || v == avoid_x(s, 1) || v == avoid_x(s, 2);
}

// The redraw loop of the destination: the window holds at least four
// registers and at most three are reserved, so it ends.
uint32_t vx_loop(int core, uint32_t r) {
  const XYZD_MULTI& s = st(core);
  uint32_t v = r & s.vr_mask[0];
  while (avoided(s, v)) v = gen_draw(core) & s.vr_mask[0];
  return v;
}

inline bool float_window() { return Parameter.vrg_no == pv::ALL && Parameter.flt_md != pv::NONE; }

// One mask field: the drawn number inside the window, or VM2 when the window
// is empty (vmr_no 1/16).
inline uint32_t vm_pick(uint32_t r, uint32_t mask, uint32_t field, uint32_t vm2) {
  const uint32_t m = mask & field;
  return m == 0 ? vm2 : (r & m);
}

}  // namespace

uint32_t Vx_Vsq(int core) { return vx_loop(core, gen_draw(core)); }

uint32_t Vx_V(int core) {
  const XYZD_MULTI& s = st(core);
  const uint32_t r = gen_draw(core);
  if (!(r & 0x40000000u)) return vx_loop(core, r);
  const uint32_t w = s.vr_mask[3];
  if (s.vr_avoid[0] == 0xffu || s.vr_avoid[1] == 0xffu || !(r & 0x40u) ||
      (s.vr_avoid[0] & w) == (s.vr_avoid[2] & w))
    return vx_loop(core, gen_draw(core));
  return kVxEmpty;
}

uint32_t Vy_V(int core) {
  const uint32_t r = gen_draw(core);
  return (r & 0x400000u) ? kVyEmpty : (r & st(core).vr_mask[1]);
}
uint32_t Vz_V(int core) {
  const uint32_t r = gen_draw(core);
  return (r & 0x4000u) ? kVzEmpty : (r & st(core).vr_mask[2]);
}
uint32_t Vw_V(int core) {
  const uint32_t r = gen_draw(core);
  return (r & 0x40u) ? kVwEmpty : (r & st(core).vr_mask[3]);
}
uint32_t Vx_Vz_V(int core) {
  const uint32_t x = Vx_V(core);
  return x | Vz_V(core);
}

uint32_t Vy_VF(int core) {
  if (!float_window()) return Vy_V(core);
  return (gen_draw(core) & 0x1f0000u) + 0x200000u;
}
uint32_t Vz_VF(int core) {
  if (!float_window()) return Vz_V(core);
  return (gen_draw(core) & 0x1f00u) + 0x2000u;
}
uint32_t Vw_VF(int core) {
  if (!float_window()) return Vw_V(core);
  return (gen_draw(core) & 0x1fu) + 0x20u;
}

uint32_t diff_x_sv_V(int core) {
  uint32_t v = Vx_V(core);
  if (v == st(core).vr_avoid[0] << 24) v = (v + 0x1000000u) & 0x3f000000u;
  return v;
}
uint32_t diff_z_sv_V(int core) {
  uint32_t z = Vz_V(core);
  if (z == st(core).vr_avoid[0] << 8) z = (z + 0x100u) & 0x3f00u;
  return z;
}
uint32_t diff_x_z_V(int core) {
  const uint32_t x = Vx_V(core);
  uint32_t z = Vz_V(core);
  if (z == x >> 16) z = (z + 0x100u) & 0x3f00u;
  return x | z;
}
uint32_t diff_x_z_sv_V(int core) {
  const uint32_t x = diff_x_sv_V(core);
  const uint32_t z0 = diff_z_sv_V(core);
  uint32_t z = z0;
  // Half the draws give an empty Vz and bits 13-8 run through every value,
  // so a different field comes within a few draws.
  if (z0 == x >> 16)
    while (z == z0) z = diff_z_sv_V(core);
  return x | z;
}

uint32_t VM_V(int core) { return vm_pick(gen_draw(core), st(core).vm_mask[0], 0xf0000u, 0x20000u); }
uint32_t VMx_V(int core) {
  return vm_pick(gen_draw(core), st(core).vm_mask[1], 0xf000000u, 0x2000000u);
}
uint32_t VMx_Vneg(int core) {
  uint32_t r = gen_draw(core);
  while (((r >> 24) & 0xfu) > 5u) r = gen_draw(core);
  return vm_pick(r, st(core).vm_mask[1], 0xf000000u, 0x2000000u);
}
uint32_t VMy_V(int core) { return vm_pick(gen_draw(core), st(core).vm_mask[2], 0xf0000u, 0x20000u); }
uint32_t VMz_V(int core) { return vm_pick(gen_draw(core), st(core).vm_mask[3], 0xf00u, 0x200u); }
uint32_t VMx_VMy_VMz_V(int core) {
  const uint32_t x = VMx_V(core);
  const uint32_t y = VMy_V(core);
  return x | y | VMz_V(core);
}

uint32_t CF_V(int core) { return gen_draw(core) & 0xf0000u; }
uint32_t Cx_V(int core) { return gen_draw(core) & 0x800000u; }
uint32_t Cx2_V(int core) { return gen_draw(core) & 0x400000u; }
uint32_t Vc_V(int core) { return gen_draw(core) & 0x400000u; }
uint32_t Cs_V(int core) { return gen_draw(core) & 0x200000u; }
uint32_t Rz_V(int core) { return (gen_draw(core) >> 8) & 1u; }
uint32_t Vo_V(int core) {
  (void)gen_draw(core);
  return 0;
}

uint32_t Vx_bf_44_V(int core) {
  const uint32_t w = gen_word_back(core, 44);
  return (w >> 24) == 0xffu ? w : (w & 0x3f000000u);
}

bool isVectorFloatOpCode(unsigned char opcode) {
  switch (opcode) {
    case 0xcc: case 0xdc: case 0xcd: case 0xdd: case 0xed: case 0xfc: case 0xbd: case 0xe2:
    case 0xf2: case 0xe3: case 0xf3: case 0xe1: case 0xf1: case 0xe8: case 0xa8: case 0xf8:
    case 0xb8: case 0x9f: case 0x8f: case 0xad: case 0xce: case 0xcf: case 0xde: case 0xec:
    case 0xee: case 0xef: case 0xfa: case 0xfe: case 0xff:
      return true;
    default:
      return false;
  }
}
