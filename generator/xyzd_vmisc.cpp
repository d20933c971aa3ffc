// Operand generators of the vector mask-register, mask-generation, length,
// index, move and conversion instructions.  Each appends one two-word
// instruction: word 0 = opcode | x | y | z, word 1 = the vector fields.
#include <cstring>

#include "gen_slot.h"
#include "wq_gen.h"
#include "wq_layout.h"
#include "wq_parm.h"
#include "wq_rv.h"

using namespace gen;

namespace {

constexpr uint32_t CX = 0x800000u, CX2 = 0x400000u, CS = 0x200000u;
constexpr uint32_t M_LOW = 0x10000u;  // bit 0 of the mask number
constexpr uint32_t YFLAG = 0x8000u;
constexpr uint32_t Y_S14 = 0x8e00u;  // the case's vector length
constexpr uint32_t VX_ALL = 0x3f000000u;

inline bool vfill(int core) { return cur_mark(core) == mk::FILL_GS; }

// The length kind: 1 sets cx, 2 sets cx and makes z 1.
inline uint32_t kind_bits(uint32_t k) { return k == 2 ? (CX | 1u) : k == 1 ? CX : 0u; }

uint32_t length_kind(int core) {
  switch (Parameter.lvl_md) {
    case pv::MD1: return kind_bits(get_rand(1, core));
    case pv::MD2: return kind_bits(get_rand(2, core));
    default: return 0;
  }
}

// vx and vz of the moves, never one register.
inline uint32_t vx_vz_distinct(int core) { return vfill(core) ? diff_x_z_sv_V(core) : diff_x_z_V(core); }
inline uint32_t vx_dest(int core) { return vfill(core) ? diff_x_sv_V(core) : Vx_V(core); }

inline void put(int core, uint32_t w0, uint32_t w1) { gen_put(core, w0, w1); }

}  // namespace

// SMVL, SVL, LZVM, TOVM.
void op_rr_001_v(uint8_t opcode, uint32_t word, int core) {
  const bool mask_src = opcode == 0xa5 || opcode == 0xa6;
  const uint32_t w1 = mask_src ? VMy_V(core) : 0u;
  uint32_t w = word | Sx_fix(core);
  w |= length_kind(core);
  put(core, w, w1);
}

// ANDM, ORM, XORM, EQVM, NNDM.
void op_rr_011_v(uint8_t, uint32_t word, int core) { put(core, word, VMx_VMy_VMz_V(core)); }

// VCP.
void op_rr_013_v(uint8_t, uint32_t word, int core) {
  const uint32_t w = word | VM_V(core);
  put(core, w, vx_vz_distinct(core));
}

// VEX.
void op_rr_014_v(uint8_t opcode, uint32_t word, int core) { op_rr_013_v(opcode, word, core); }

// NEGM.  After a gather it negates the mask that gather used.
void op_rr_015_v(uint8_t, uint32_t word, int core) {
  uint32_t w1 = cur_mark(core) == mk::VGT_ROW ? (gen_word_back(core, 8) & 0xf0000u) : VMy_V(core);
  w1 |= Parameter.vmall0 == pv::YES ? VMx_Vneg(core) : VMx_V(core);
  put(core, word, w1);
}

// SVM.
void op_rr_017_v(uint8_t, uint32_t word, int core) {
  uint32_t w = word | Sx_fix(core);
  w |= Sy_flt_fix_adr(core);
  put(core, w, VMz_V(core));
}

// VMV.
void op_rr_018_v(uint8_t, uint32_t word, int core) {
  uint32_t w = word | Sy_flt_fix_adr(core);
  w |= VM_V(core);
  put(core, w, vx_vz_distinct(core));
}

// VFMK, VFMS, VFMF.
void op_rr_020_v(uint8_t opcode, uint32_t word, int core) {
  uint32_t c = 0;
  if (opcode == 0xb5) c = Cx_V(core);
  if (opcode == 0xb6) {
    c = Cx_V(core);
    c |= Cx2_V(core);
  }
  c |= VM_V(core);
  // cx is never emitted together with cx2.
  if ((c & (CX | CX2)) == (CX | CX2)) c &= ~(CX | CX2);
  uint32_t w1 = VMx_V(core);
  w1 |= CF_V(core);
  w1 |= Vz_V(core);
  put(core, word | c, w1);
}

// LVS.
void op_rr_024_v(uint8_t, uint32_t word, int core) {
  uint32_t w = word | Sx_flt(core);
  w |= Sy_flt_fix_adr(core);
  put(core, w, vx_dest(core));
}

// LVM.
void op_rr_026_v(uint8_t, uint32_t word, int core) {
  const uint32_t vm = VMx_V(core);
  uint32_t w = word | Sy_fix_adr(core);
  w |= Sz_flt_fix_adr(core);
  put(core, w, vm);
}

// LVL.  A filler or after-list slot has no LEA before it, so it takes an
// immediate length and no cx.
void op_rr_027_v(uint8_t, uint32_t word, int core) {
  const uint8_t m = cur_mark(core);
  const int f = (m == mk::AF_FILL || m == mk::FILL_GS || m == mk::FILL) ? 1 : 0;
  uint32_t w = word | op_rr_027_y2(core, f);
  w |= kind_bits(static_cast<uint32_t>(lvl_mode[core]));
  if (f) w &= ~CX;
  put(core, w, 0);
}

// LSV.
void op_rr_029_v(uint8_t, uint32_t word, int core) {
  const uint32_t vx = vx_dest(core);
  uint32_t w = word | Sz_flt_fix_adr(core);
  w |= Sy_flt_fix_adr(core);
  put(core, w, vx);
}

// VCVD, VCVS, VCVH.
void op_rr_050_v(uint8_t opcode, uint32_t word, int core) {
  uint32_t c = VM_V(core);
  if (opcode == 0x9f) {
    const uint32_t bits = rv_x_c_packed(core, Parameter.cvs_md == pv::YES ? (CX | CX2 | CS) : (CX | CX2));
    c |= bits;
    if (bits & CS) c &= ~M_LOW;
  } else if (opcode == 0xae) {
    c |= rv_x_c_packed(core, CX | CX2);
    c &= ~M_LOW;
  }
  uint32_t w1 = vx_dest(core);
  w1 |= Vy_VF(core);
  put(core, word | c, w1);
}

// LVIX: the index operand.  VIXR's value is recorded in vr_avoid[2] so that
// the later destinations keep off the register it names.
void op_rr_058_v(uint8_t, uint32_t word, int core) {
  XYZD_MULTI& s = st(core);
  uint32_t y = Parameter.flt_md == pv::NONE ? Sy_flt_fix_adr(core) : (Sy_adr(core) & 0x1f00u);
  if (vseq_vx[core] != 0xffu) {
    uint32_t k = get_rand(63, core);
    while (k == vseq_vx[core]) k = get_rand(63, core);
    y = k << 8;
  }
  const bool all_vx = s.vr_mask[0] == VX_ALL;
  if (all_vx && (y & YFLAG)) {
    y = Y_S14;
    s.vr_avoid[2] = InitialApRegDataArea[core].sreg[14].lo & s.vr_mask[3];
  } else {
    // The Vz window also drops the register flag and bits 15-14.
    y &= s.vr_mask[2] & 0x3f00u;
    s.vr_avoid[2] = y >> 8;
  }
  const uint32_t w = word | y;
  s.word0 = w;
  put(core, w, 0);
}
