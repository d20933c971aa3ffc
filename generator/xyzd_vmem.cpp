// Vector load, store, gather and scatter generators.  A strided access gets
// a base register (z) and a stride (y) chosen so that VL elements never run
// past the data area: either a random index register S17-S24 or an
// immediate from a table by data-area size and VL.  The loads, stores and
// PFCHV then record their address through rr_rrx_adr.
#include <algorithm>
#include <cstring>

#include "gen_slot.h"
#include "wq_gen.h"
#include "wq_layout.h"
#include "wq_parm.h"
#include "wq_vmem.h"

uint8_t pk_vldu[32], pk_vstu[32];

using namespace gen;

namespace {

constexpr uint32_t kCs2 = 0x100000u, kCs = 0x200000u, kM0 = 0x10000u;

// The two-dimensional forms c1-c3 and d1-d3.
inline bool is_2d(uint8_t op) {
  const uint8_t o = op & 0xefu;  // d1-d3 onto c1-c3
  return o >= 0xc1 && o <= 0xc3;
}

inline bool packable_load(uint8_t op) { return op == 0x80 || op == 0x82; }
inline bool packable_store(uint8_t op) { return op == 0x90 || op == 0x92; }

enum class Kind { load24, store, load8 };

// An index register S17-S24 as stride.  S17 is the 2-byte area's base, so
// it is replaced; a packed access needs an odd register holding a count.
uint32_t reg_stride(int core, uint32_t r, uint8_t op, Kind k) {
  const bool pkv = Parameter.pkv_md == pv::YES;
  uint32_t n = 17u + ((r >> 8) & 7u);
  if (n == 17u) n = (k == Kind::load8 && pkv) ? 20u : 21u;
  if (pkv) {
    const bool packable = k == Kind::load24 ? packable_load(op)
                          : k == Kind::store ? packable_store(op)
                                             : false;
    if (packable && InitialApRegDataArea[core].sreg[n].lo != 0 && (n & 1u) != 0)
      (k == Kind::store ? pk_vstu : pk_vldu)[core] = 1;
    else if (k != Kind::load24)
      n &= ~1u;
  }
  if (Parameter.hug_md == pv::YES && n == 22u) n = 23u;
  return yreg(n);
}

// The packed forms may run over twice the element count.
uint64_t packed_vl(int core, bool packable, uint8_t* flag) {
  uint64_t vl = vl_limit(core);
  if (Parameter.pkv_md == pv::YES && packable && get_rand(3, core) >= 2) {
    vl *= 2;
    flag[core] = 1;
  }
  return vl;
}

// Immediate stride of 2- and 4-byte elements (VST and VST2D use the 4-byte
// column too and are aligned afterwards).  `two` selects the 2-byte column.
uint32_t imm_stride24(int core, uint32_t r, uint64_t vl, bool two, bool d2) {
  auto pick = [&](uint32_t m2, uint32_t m4) { return r & (two ? m2 : m4); };
  auto or_coin = [&](uint32_t v, uint32_t c) { return v != 0 ? v : (coin(core) ? c : 0u); };
  auto c_to_4 = [](uint32_t v) { return v == 0xc00u ? 0x400u : v; };
  switch (Parameter.dat_sz) {
    case pv::B128:
      if (vl <= 8) return or_coin(pick(0xe00u, 0xc00u), 0x1000u);
      if (d2) return c_to_4(r & 0xc00u);
      if (vl <= 16) {
        if (!two) return c_to_4(r & 0xc00u);
        const uint32_t v = r & 0xe00u;
        return v >= 0xa00u ? v - 0x800u : v;  // 0xa00/0xc00/0xe00 -> 0x200/0x400/0x600
      }
      if (vl <= 32) return pick(0x200u, 0x400u);
      return 0;
    case pv::KB1:
      if (d2) return r & 0x3c00u;
      if (vl <= 16) return pick(0x3e00u, 0x3c00u);
      if (vl <= 32) return or_coin(pick(0x1e00u, 0x1c00u), 0x2000u);
      if (vl <= 64) return or_coin(pick(0xe00u, 0xc00u), 0x1000u);
      if (vl <= 128) return two ? or_coin(r & 0x600u, 0x800u) : c_to_4(r & 0xc00u);
      if (vl <= 256) return pick(0x200u, 0x400u);
      return 0;
    case pv::KB16:
      if (d2) return r & 0x3c00u;
      if (vl <= 256) return pick(0x3e00u, 0x3c00u);
      if (vl <= 512) return pick(0x1e00u, 0x1c00u);
      return 0;
    default:
      return pick(0x3e00u, 0x3c00u);
  }
}

// Immediate stride of 8-byte elements; d2 is VLD2D.
uint32_t imm_stride8(int core, uint32_t r, uint64_t vl, bool d2) {
  auto or_coin = [&](uint32_t v, uint32_t c) { return v != 0 ? v : (coin(core) ? c : 0u); };
  switch (Parameter.dat_sz) {
    case pv::B128:
      if (vl <= 8) return (r & 0x1000u) ? 0x800u : (r & 0x800u);
      if (vl <= 16 || d2) return r & 0x800u;
      return 0;
    case pv::KB1:
      if (vl <= 16 || d2) return r & 0x3800u;
      if (vl <= 32) return or_coin(r & 0x1800u, 0x2000u);
      if (vl <= 64) return or_coin(r & 0x800u, 0x1000u);
      if (vl <= 128) return r & 0x800u;
      return 0;
    case pv::KB16:
      return (vl <= 256 || d2) ? (r & 0x3800u) : (r & 0x1800u);
    default:
      return r & 0x3800u;
  }
}

uint32_t stride8_v(uint8_t op, int core, bool d2) {
  const uint32_t r = gen_draw(core);
  if ((r & 0x8000u) && !d2) return reg_stride(core, r, op, Kind::load8);
  return imm_stride8(core, r, vl_limit(core), d2);
}

uint32_t load_base(int core) {
  uint32_t z = coin(core) ? zreg(7) : zreg(6);
  if (Parameter.hug_md == pv::YES && RegHug_md2[core] == 'L') z = zreg(22);
  return z;
}

// Word 0 is kept for the address maker, which records the access.
void put_recorded(int core, uint32_t w0, uint32_t w1) {
  st(core).word0 = w0;
  if (gen_put(core, w0, w1)) rr_rrx_adr(core);
}

// The S25/S26 form, with cs when the set-up LEA prepared the boundary
// address (or the debug mode asks for it).
uint32_t setup_regs(int core) {
  uint32_t w = yreg(25) | zreg(26);
  if (vld_cs_on[core] != 0 || Parameter.vld_md == pv::DBG) {
    w |= kCs;
    vld_md_adrs_v[core] = 1;
    vld_cs_on[core] = 0;
  }
  return w;
}

// The opcode of the instruction before in the program (0 when none).
uint8_t prev_opcode(int core) {
  const XYZD_MULTI& s = st(core);
  if (s.inst_wp == nullptr || s.inst_bytes < 8) return 0;
  uint32_t w;
  std::memcpy(&w, reinterpret_cast<const uint8_t*>(s.inst_wp) - 8, 4);
  return static_cast<uint8_t>(w >> 24);
}

void gather_scatter(uint8_t opcode, uint32_t w, int core, bool scatter) {
  w |= Vc_V(core);
  const uint32_t cs = Cs_V(core);
  w |= cs;
  w |= VM_V(core);
  w |= yreg(11) | zreg(12);
  // The index vector is the destination of the instruction six places back.
  uint32_t w1 = cs != 0 ? 0x1bu : ((Vx_bf_44_V(core) >> 24) & 0xffu) << 16;
  w1 |= cur_mark(core) == mk::FILL_GS ? diff_x_sv_V(core) : Vx_V(core);
  if (scatter) {
    const uint8_t m = Parameter.vsc_md;
    if (m == pv::MD2 || (m == pv::MD1 && get_rand(3, core) >= 2)) {
      if (opcode == 0xb1) {
        w1 |= 0x100u;
        vlfa_exe[core] = 1;
      } else if (opcode == 0xb2) {
        w1 |= 0x100u;
        vlfau_exe[core] = 1;
      }
    }
  }
  gen_put(core, w, w1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Stride and base pickers.
uint32_t op_rr_025_y_v(uint8_t opcode, int core) {
  const uint32_t r = gen_draw(core);
  const bool d2 = is_2d(opcode);
  if ((r & 0x8000u) && !d2) return reg_stride(core, r, opcode, Kind::load24);
  const uint64_t vl = packed_vl(core, packable_load(opcode), pk_vldu);
  const uint32_t y = imm_stride24(core, r, vl, opcode == 0x80, d2);
  if (y == 0) pk_vldu[core] = 0;
  return y;
}

uint32_t op_rr_028_y_v(uint8_t opcode, int core) {
  const uint32_t r = gen_draw(core);
  const bool d2 = is_2d(opcode);
  if (((r & 0x8000u) || Parameter.d256md == pv::YES) && !d2)
    return reg_stride(core, r, opcode, Kind::store);
  const uint64_t vl = packed_vl(core, packable_store(opcode), pk_vstu);
  uint32_t y = imm_stride24(core, r, vl, opcode == 0x90, d2);
  // Element alignment of the store.
  y &= (opcode == 0x91 || opcode == 0xd1) ? 0xf800u : opcode == 0x90 ? 0xfe00u : 0xfc00u;
  if (y == 0) pk_vstu[core] = 0;
  return y;
}

uint32_t op_rr_045_y_v(uint8_t opcode, int core) { return stride8_v(opcode, core, is_2d(opcode)); }
uint32_t op_rr_057_y_v(int core) { return stride8_v(0x80, core, false); }

uint32_t op_rr_025_z_v(uint8_t opcode, int core) {
  uint32_t z = coin(core) ? zreg(7) : zreg(6);
  if (opcode == 0x80 && v2bf[core] == 0) z = zreg(17);
  if (Parameter.hug_md == pv::YES && RegHug_md2[core] == 'L') z = zreg(22);
  return z;
}

uint32_t op_rr_028_z_v(uint8_t opcode, int core) {
  uint32_t z = coin(core) ? zreg(5) : zreg(4);
  if (opcode == 0x90 && v2bf[core] == 1) z = zreg(17);
  if (Parameter.hug_md == pv::YES && RegHug_md2[core] == 'I') z = zreg(22);
  return z;
}

uint32_t op_rr_045_z_v(int core) { return load_base(core); }
uint32_t op_rr_057_z_v(int core) { return load_base(core); }

// ---------------------------------------------------------------------------
// Generators.
void op_rr_057_v(uint8_t, uint32_t word, int core) {
  uint32_t w = word;
  if (coin(core)) {
    w |= op_rr_057_z_v(core);
    w |= op_rr_057_y_v(core);
  } else {
    w |= yreg(25) | zreg(26);
  }
  w |= Vc_V(core);
  put_recorded(core, w, 0);
}

void op_rr_025_v(uint8_t opcode, uint32_t word, int core) {
  uint32_t w = word;
  if (opcode == 0x80) {
    const uint8_t m = Parameter.vld2bm;
    if (m == pv::MD0 || (m == pv::MD1 && get_rand(9, core) >= 8)) {
      pfchv_exe[core] = 1;
      op_rr_057_v(opcode, word, core);
      stride_minus[core] = 0;
      return;
    }
    w |= kCs2;
  }
  if (vld_cs_on[core] == 0 && coin(core)) {
    w |= op_rr_025_y_v(opcode, core);
    w |= op_rr_025_z_v(opcode, core);
  } else {
    w |= setup_regs(core);
  }
  uint32_t w1 = Vx_V(core);
  w |= Vc_V(core);
  if (opcode == 0x83 || opcode == 0xc3 || opcode == 0x80) {
    w |= Cx(core);
    if (opcode == 0x80 && get_rand(3, core) >= 2) w1 |= 2u;
  }
  if (pk_vldu[core]) w1 |= 1u;
  put_recorded(core, w, w1);
  stride_minus[core] = 0;
  pk_vldu[core] = 0;
}

void op_rr_028_v(uint8_t opcode, uint32_t word, int core) {
  uint32_t w1 = Vx_V(core);
  Vo_V(core);
  uint32_t w = word | Vc_V(core);
  uint32_t m = VM_V(core);
  if (coin(core)) {
    w |= op_rr_028_y_v(opcode, core);
    w |= op_rr_028_z_v(opcode, core);
  } else {
    w |= yreg(25) | zreg(26);
  }
  if (opcode == 0x90 && get_rand(3, core) >= 2) w1 |= 2u;
  // The packed store masks the lower half with VM[m+1].
  if (pk_vstu[core]) {
    w1 |= 1u;
    m &= ~kM0;
  }
  put_recorded(core, w | m, w1);
  pk_vstu[core] = 0;
}

void op_rr_045_v(uint8_t opcode, uint32_t word, int core) {
  XYZD_MULTI& s = st(core);
  uint32_t w = word;
  uint32_t vx;
  if (cur_mark(core) == mk::SETUP) {
    bf_inst_trace(core);
    const uint8_t t = s.setup_flg[SETUP_FOR];
    if (t == 0xed) {
      const uint32_t r = gen_draw(core);
      vsqrt_bit[core][1] = (r >> 23) & 1u;
      const int two = s.inst_no + 2;
      const int end = std::min<int>(Parameter.cmb_no, SLOT_CAP);
      if (two >= end || bf_af_flg_tbl[core][two] != mk::SETUP) {
        vx = Vx_V(core);
        s.vr_avoid[0] = vx >> 24;
      } else if (s.slot_op[two] == 0xed || s.slot_op[two] == 0xc4) {
        vx = Vx_V(core);
      } else {
        vx = 0;
      }
      w |= Vc_V(core);
      w |= op_rr_045_z_v(core);
      w |= op_rr_045_y_v(opcode, core);
    } else if (t == 0xe5 || t == 0xf5) {
      vx = Vx_V(core);
      s.vr_avoid[0] = vx >> 24;
      w |= Vc_V(core);
      w |= op_rr_045_yz(core);
      s.vld_lea_flg = 1;
    } else {
      // A second load of the sequence keeps the first one's register too.
      const bool second = prev_opcode(core) == 0x81;
      vx = Vx_V(core);
      s.vr_avoid[second ? 1 : 0] = vx >> 24;
      w |= Vc_V(core);
      w |= vgt_vsc_comprs[core] == 0xff ? op_rr_045_yz_comprs(core) : op_rr_045_yz(core);
      s.vld_lea_flg = 1;
    }
  } else {
    vx = Vx_V(core);
    w |= Vc_V(core);
    w |= Cs_V(core);
    if (vld_cs_on[core] == 0 && coin(core)) {
      w |= op_rr_045_z_v(core);
      w |= op_rr_045_y_v(opcode, core);
    } else {
      s.vld_lea_flg = 2;
      w |= setup_regs(core);
    }
  }
  put_recorded(core, w, vx);
  stride_minus[core] = 0;
}

void op_rr_036_v(uint8_t opcode, uint32_t word, int core) {
  uint32_t w = word;
  if (opcode == 0xa3) w |= Cx_V(core);
  gather_scatter(opcode, w, core, false);
}

void op_rr_037_v(uint8_t opcode, uint32_t word, int core) {
  Vo_V(core);
  gather_scatter(opcode, word, core, true);
}
