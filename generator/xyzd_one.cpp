// One-word RR generators: the single 32-bit word form (opcode, x, y, z and
// no second word) of scalar memory-access, vector memory, vector-mask and a
// few control instructions.  Each appends one word and advances inst_bytes
// by 4.
#include <cstring>

#include "wq_driver.h"
#include "gen_slot.h"
#include "wq_gen.h"
#include "wq_layout.h"
#include "wq_parm.h"

// Builds each instruction by ORing operand fields into a base word that already carries the
// opcode, then appends it through put or, for accesses to be recorded, put_recorded. The mark of
// the current slot and the result of which decide whether operands are drawn at random or are
// fixed registers that tie a setup sequence together. Some generators also leave state for later
// ones, such as registers to avoid, one-shot flags and counters. The pickers draw from the core's
// random sequence, so reordering calls changes the generated program.
uint32_t vsqrt_bit[32][2];

using namespace gen;

namespace {

constexpr uint8_t MARK_VFILL = 4;  // a before-list filler instruction

inline bool vfill(int core) { return cur_mark(core) == MARK_VFILL; }

// The register a history picker names, as a z byte with its flag.
inline uint32_t z_of_x(uint32_t xfield) { return 0x80u | ((xfield >> 16) & 0x7fu); }

// Drops the result of the append: with a full buffer the word is lost, and only gen_overflow and
// the log show it.
inline void put(int core, uint32_t w) { gen_put_word(core, w); }

// Appends the word and records the access it makes.
inline void put_recorded(int core, uint32_t w) {
  st(core).word0 = w;
  if (gen_put_word(core, w)) rr_rrx_adr(core);
}

uint32_t maskx(int core) { return gen_draw(core) & 0x800000u; }

uint32_t vx_or_diff(int core) { return vfill(core) ? diff_x_sv(core) : Vx(core); }
uint32_t vz_or_diff(int core) { return vfill(core) ? diff_z_sv(core) : Vz(core); }

// The two mode checks override the register chosen by which, and p256md comes last, so it wins
// when both apply.
uint32_t base_z(int core) {
  uint32_t z = which(core) == 0 ? zreg(6) : zreg(7);
  if (Parameter.hug_md == pv::YES && RegHug_md2[core] == 'L') z = zreg(22);
  if (Parameter.p256md == pv::YES && Reg256_md2[core] == 'L') z = 0xffu;
  return z;
}

// Immediate stride of 8-byte elements.
uint32_t stride8(int core, uint32_t r) {
  const uint32_t L = vl_limit(core);
  uint32_t v;
  // Limits the stride so that L elements stay within the data size. The stride sits in bits 8 to
  // 14, so 0x3800 allows multiples of 8 up to 56: 16 elements at 56 bytes make 896, under 1 KiB.
  // Where 8 bytes per element would already be too much, the stride is 0.
  switch (Parameter.dat_sz) {
    case pv::KB1:
      if (L <= 0x10) return r & 0x3800u;
      if (L <= 0x20) {
        v = r & 0x1800u;
        // A zero draw may become stride 32, which the mask cannot produce; 32 elements at 32 bytes
        // fill exactly 1 KiB.
        return v != 0 ? v : (which(core) ? 0x2000u : 0u);
      }
      if (L <= 0x40) {
        v = r & 0x800u;
        return v != 0 ? v : (which(core) ? 0x1000u : 0u);
      }
      if (L <= 0x80) return r & 0x800u;
      return 0;
    case pv::B128:
      if (L <= 8) {
        v = r & 0x1800u;
        // A drawn stride of 24 would span 192 bytes with 8 elements, so it is folded to 8; 16
        // still fits in 128.
        return v > 0x1000u ? 0x800u : v;
      }
      if (L <= 0x10) return r & 0x800u;
      return 0;
    case pv::KB16:
      if (L > 0x100) return r & 0x1800u;
      return r & 0x3800u;
    default:
      return r & 0x3800u;
  }
}

uint32_t stride8_y(int core) {
  const uint32_t r = gen_draw(core);
  if (r & 0x8000u) return reg_stride(r, true);
  return stride8(core, r);
}

uint32_t op_rr_038_y(int core) { return z_of_x(Sx_bf_32(core)) << 8; }

// x, the destination and the cx flag of the loads and gathers of 050.
uint32_t op_rr_050_x_z(int core) {
  const uint32_t r = gen_draw(core);
  // vdr_wr counts tenths: with 3, remainders 0, 1 and 2 choose the destination form. A value of 0
  // rules it out and 10 makes it certain.
  const bool vd = static_cast<int64_t>(r % 10u) < Parameter.vdr_wr;
  uint32_t v = 0;
  // Bit 0x400000 goes with a destination and no x register, hence the early return. Without a
  // destination 0x80 is set instead, and with sup_vd on neither appears.
  if (vd && Parameter.sup_vd != pv::YES) {
    v = Vd(core);
    if (r & 0x400000u) return v | 0x400000u;
  } else if (!vd) {
    v = 0x80u;
  }
  return v | vx_or_diff(core);
}

uint32_t op_rr_036_x_z(int core) {
  const uint32_t r = gen_draw(core);
  const bool vd = static_cast<int64_t>(r % 10u) < Parameter.vdr_wr;
  uint32_t v = 0;
  if (vd && Parameter.sup_vd != pv::YES) {
    const uint8_t d = Parameter.dat_sz;
    if ((d >= 0x0e && d <= 0x12) || d == 0x45) {
      v = Vd(core);
      if (r & 0x400000u) v |= 0x400000u;
    }
  } else if (!vd) {
    v = 0x80u;
  }
  v |= vx_or_diff(core);
  v |= VcCn(core);
  v |= Cz2(core);
  return v;
}

// The y field of the gathers and scatters: a vector register of an earlier
// instruction, or S27.
uint32_t gather_y(int core) {
  // With io_w[1] zero the vector register form is forced and no random number is drawn, because
  // the test short-circuits; otherwise one draw chooses between the two forms.
  const bool direct = st(core).io_w[1] == 0;
  if (direct || !(gen_draw(core) & 0x8000u)) return (Vx_bf_44(core) >> 8) | (direct ? 0x8000u : 0u);
  return yreg(27);
}

}  // namespace

uint32_t op_rr_025_y(int core) {
  const uint32_t r = gen_draw(core);
  if (r & 0x8000u) return reg_stride(r, false);
  return imm_stride(core, r, 0xfc00u, 0x400u);
}
uint32_t op_rr_045_y(int core) { return stride8_y(core); }
uint32_t op_rr_057_y(int core) { return stride8_y(core); }
uint32_t op_rr_025_z(int core) { return base_z(core); }
uint32_t op_rr_045_z(int core) { return base_z(core); }
uint32_t op_rr_057_z(int core) { return base_z(core); }

// A zero draw becomes 0x100, so the field is 1 to 3 and 1 comes up twice as often.
uint32_t op_rr_027_y1(int core) {
  const uint32_t y = gen_draw(core) & 0x300u;
  return y == 0 ? 0x100u : y;
}

// One draw serves twice: bit 7 decides whether the address picker is used, and the remainder by 3
// picks register 4, 6 or 8 when v is 0x500.
uint32_t op_rr_032_z(uint32_t v, int core) {
  const uint32_t r = gen_draw(core);
  if (!(r & 0x80u)) return Sz_adr(core);
  if (v == 0x500u) {
    static const uint32_t regs[3] = {zreg(4), zreg(6), zreg(8)};
    return regs[r % 3u];
  }
  return Sz_flt(core);
}

void op_rr_002(uint8_t, uint32_t word, int core) {
  uint32_t w = word | (gen_draw(core) & 0x30000u);
  w |= SIOy(core);
  put(core, w);
}

void op_rr_009(uint8_t, uint32_t word, int core) {
  uint32_t w = word | Sx_fix(core);
  w |= z_of_x(Sx_bf_32(core));
  put_recorded(core, w);
}

void op_rr_010(uint8_t, uint32_t word, int core) {
  uint32_t w = word | Sx_flt_fix(core);
  w |= z_of_x(Sx_bf_32(core));
  put_recorded(core, w);
}

void op_rr_023(uint8_t opcode, uint32_t word, int core) { op_rr_009(opcode, word, core); }

void op_rr_011(uint8_t, uint32_t word, int core) { put(core, word | VMx_VMy_VMz(core)); }

void op_rr_012(uint8_t opcode, uint32_t word, int core) {
  put(core, word | (opcode == 0x88 ? VMx(core) : VMy(core)));
}

void op_rr_013(uint8_t, uint32_t word, int core) {
  uint32_t w = word;
  if (vfill(core)) {
    w |= diff_x_sv(core);
    w |= diff_z_sv(core);
  } else {
    w |= Vx_Vz(core);
  }
  put(core, w);
}

void op_rr_014(uint8_t, uint32_t word, int core) {
  put(core, word | (vfill(core) ? diff_x_z_sv(core) : diff_x_z(core)));
}

void op_rr_015(uint8_t, uint32_t word, int core) {
  uint32_t w = word;
  // In a VGT_ROW slot the y operand repeats the x field of the earlier word, shifted down by 8
  // bits, so both name the same register.
  w |= cur_mark(core) == mk::VGT_ROW ? (gen_word_back(core, 4) & 0xff0000u) >> 8 : VMy(core);
  w |= VMx(core);
  put(core, w);
}

void op_rr_016(uint8_t, uint32_t word, int core) {
  put(core, word | (cur_mark(core) == mk::SETUP ? (gen_word_back(core, 4) & 0xff0000u) >> 8 : Vy(core)));
}

void op_rr_017(uint8_t, uint32_t word, int core) {
  uint32_t x = Sx_fix(core);
  // With a mask of 0xf0000 the limit is 0x4c0000, and a drawn x of 0x500000 is brought down to
  // 0x400000.
  const uint32_t lim = st(core).fix_mask_x + 0x3d0000u;
  if (x > lim) x = (x & lim) | 0x400000u;
  uint32_t w = word | x;
  w |= VMy(core);
  if (Vpu_info[9] == 0x200) w |= Rz(core);
  put(core, w);
}

void op_rr_018(uint8_t, uint32_t word, int core) {
  uint32_t w = word | Sy_flt_fix_adr(core);
  w |= maskx(core);
  w |= vfill(core) ? diff_x_z_sv(core) : diff_x_z(core);
  put(core, w);
}

void op_rr_019(uint8_t, uint32_t word, int core) {
  uint32_t w = word | Vd(core);
  w |= maskx(core);
  w |= vx_or_diff(core);
  w |= Cz2(core);
  // The check takes the whole word, so it has to follow the merging of all fields.
  put(core, Cz2_check(w, core));
}

void op_rr_020(uint8_t, uint32_t word, int core) { put(core, word | (gen_draw(core) & 0xa70f00u)); }

void op_rr_021(uint8_t, uint32_t word, int core) {
  uint32_t w = word | Vd(core);
  w |= vx_or_diff(core);
  w |= Cz2(core);
  put(core, Cz2_check(w, core));
}

void op_rr_024(uint8_t, uint32_t word, int core) {
  uint32_t w = word | Sx_flt(core);
  w |= Sy_flt_fix_adr(core);
  w |= vz_or_diff(core);
  put(core, w);
}

void op_rr_026(uint8_t, uint32_t word, int core) {
  uint32_t w = word | VMx(core);
  w |= cur_mark(core) == mk::SETUP ? 0x7f00u : Sy_fix_adr(core);
  if (Vpu_info[9] == 0x200) w |= Rz(core);
  put(core, w);
}

void op_rr_029(uint8_t, uint32_t word, int core) {
  const uint8_t m = cur_mark(core);
  uint32_t w = word;
  if (m == MARK_VFILL) {
    w |= diff_x_sv(core);
    w |= Sz_flt_fix_adr(core);
  } else if (m == mk::SETUP) {
    // Reuses the low three bits of the earlier word's x field as the register, and notes it in
    // vr_avoid[0].
    const uint32_t x = gen_word_back(core, 4) & 0x70000u;
    st(core).vr_avoid[0] = x >> 16;
    w |= x | zreg(10);
  } else {
    w |= Vx(core);
    w |= Sz_flt_fix_adr(core);
  }
  w |= Sy_flt_fix_adr(core);
  put(core, w);
}

void op_rr_031(uint8_t, uint32_t word, int core) {
  const uint8_t m = cur_mark(core);
  const uint32_t z = m == mk::SETUP ? zreg(27) : m == mk::AF_ROW ? zreg(25) : z_of_x(Sx_bf_28(core));
  put(core, word | z);
}

void op_rr_032(uint8_t, uint32_t word, int core) {
  uint32_t w = word | z_of_x(Sx_bf_28(core));
  uint32_t y = Sy_bf_28(core);
  if (y == 0x700u) y = 0x100u;
  w |= y;
  // A one-shot request: 0xff sets bit 23 in this word and is cleared at once, so the next
  // instruction does not get it too.
  uint8_t& f = st(core).setup_flg[12];
  if (f == 0xff) {
    f = 0;
    w |= 0x800000u;
  }
  put(core, w);
}

void op_rr_038(uint8_t, uint32_t word, int core) {
  uint32_t y;
  if (cur_mark(core) == mk::SETUP) {
    y = z_of_x(Sx_bf_8(core)) << 8;
  } else if (Parameter.tim_ex == pv::YES) {
    const uint32_t r = gen_draw(core);
    // The immediate form has bit 0x4000 forced on, which gives field values from 64 to 127.
    y = (r & 0x8000u) ? ((r & 0x7f00u) | 0x4000u) : op_rr_038_y(core);
  } else {
    y = op_rr_038_y(core);
  }
  put(core, word | y);
}

void op_rr_039(uint8_t, uint32_t word, int core) {
  uint32_t w = word | xreg(25u + gen_draw(core) % 3u);
  w |= Sy_flt_fix_adr(core);
  put(core, w);
}

void op_rr_040(uint8_t, uint32_t word, int core) { put(core, word | zreg(26)); }

void op_rr_044(uint8_t, uint32_t word, int core) {
  XYZD_MULTI& s = st(core);
  uint32_t w = word | yreg(25) | zreg(26);
  if (s.setup_flg[13] == 0xff || s.setup_flg[14] == 0xff) {
    w |= 0x800000u;
    s.setup_flg[13] = 0;
    s.setup_flg[14] = 0;
  }
  chgsp_exist_flg[core] = 1;
  put(core, w);
}

void op_rr_050(uint8_t, uint32_t word, int core) {
  uint32_t w = word | op_rr_050_x_z(core);
  w |= Vy(core);
  w |= Cx(core);
  w |= Cz2(core);
  // The two bits must not appear together. Cx may add 0x400000 to a word that already carries
  // 0x80, and then 0x80 gives way.
  if ((w & 0x400000u) && (w & 0x80u)) w &= ~0x80u;
  put(core, Cz2_check(w, core));
}

void op_rr_052(uint8_t, uint32_t word, int core) {
  const uint8_t m = cur_mark(core);
  uint32_t w = word;
  // Marks 0xf1 to 0xf3 name three registers and are counted, 0xf4 to 0xf6 name two. Under other
  // marks the word goes out with no operands added.
  if (m >= 0xf1 && m <= 0xf3) {
    w |= xreg(26) | yreg(25) | zreg(27);
    ++OwnNode_INA_Count[core];
  } else if (m >= 0xf4 && m <= 0xf6) {
    w |= yreg(26) | zreg(27);
  }
  put_recorded(core, w);
}

void op_rr_054(uint8_t, uint32_t word, int core) {
  put(core, word | xreg(25u + gen_draw(core) % 3u));
  ++RRS_Count[core];
}

void op_rr_055(uint8_t, uint32_t word, int core) {
  const uint32_t r = gen_draw(core);
  const TEST_GBC_INFO& g = Test_Gbc_info[core];
  const uint32_t n = static_cast<uint32_t>(st(core).sgbcf_no);
  const bool in_range = Parameter.sys_md == pv::PRM ? (n >= g.w[2] && n <= g.w[3]) : n == g.w[4];
  uint32_t z;
  if (in_range) {
    z = (r >> 16) & 1u;
  } else {
    z = (r >> 16) & 3u;
    // Outside the range the value 1 is turned into 3, so z is 0, 2 or 3; inside it z is 0 or 1.
    if (z == 1u) z = 3u;
  }
  put(core, word | xreg(27) | yreg(26) | z);
}

void op_rr_056(uint8_t opcode, uint32_t word, int core) {
  XYZD_MULTI& s = st(core);
  const int32_t state = s.io_w[3];
  // In this state the instruction is replaced by an 0x79 word. cur_op and the slot's mark are
  // changed along with it, so that what Xyzd_Main records matches what was emitted.
  if (state == 0xff) {
    s.cur_op = 0x79;
    if (in_slots(s.inst_no)) bf_af_flg_tbl[core][s.inst_no] = 0;
    put(core, opcode == 0xe2 ? 0x79000000u : 0x79000001u);
    return;
  }
  uint32_t w = word | yreg(25);
  if (state == 0xf0 || state == 0xe0)
    w |= 0x9a0000u;
  else
    w |= Sx_fix(core) | 0x800000u;
  put(core, w);
}

void op_rr_058(uint8_t, uint32_t word, int core) {
  XYZD_MULTI& s = st(core);
  uint32_t y = Sy_flt_fix_adr(core);
  uint32_t v;
  // A register operand is replaced by register 14 and its value taken from vl_limit; an immediate
  // is read from the field itself. Only the low six bits are kept, so an immediate of 0x45 stores
  // 5.
  if (y & 0x8000u) {
    y = yreg(14);
    v = vl_limit(core);
  } else {
    v = (y >> 8) & 0x7fu;
  }
  s.vr_avoid[2] = v & 0x3fu;
  const uint32_t w = word | y;
  s.word0 = w;
  put(core, w);
}

void op_rr_025(uint8_t opcode, uint32_t word, int core) {
  uint32_t w = word;
  if (which(core)) {
    w |= op_rr_025_y(core);
    w |= op_rr_025_z(core);
  } else {
    w |= yreg(25) | zreg(26);
  }
  w |= Vx(core);
  w |= VcCn(core);
  if (opcode == 0x83) w |= Cm(core);
  put_recorded(core, w);
}

void op_rr_057(uint8_t, uint32_t word, int core) {
  uint32_t w = word;
  if (which(core)) {
    w |= op_rr_057_y(core);
    w |= op_rr_057_z(core);
  } else {
    w |= yreg(25) | zreg(26);
  }
  w |= gen_draw(core) & 0x400000u;
  put_recorded(core, w);
}

void op_rr_045(uint8_t, uint32_t word, int core) {
  XYZD_MULTI& s = st(core);
  uint32_t w = word;
  if (cur_mark(core) == mk::SETUP) {
    bf_inst_trace(core);
    const uint8_t t = s.setup_flg[SETUP_FOR];
    if (t == 0xe7) {
      const uint32_t r = gen_draw(core);
      vsqrt_bit[core][0] = (r >> 16) & 1u;
      vsqrt_bit[core][1] = (r >> 20) & 1u;
      const int next = s.inst_no + 1;
      const bool last = next >= Parameter.cmb_no - 1 || next >= SLOT_CAP;
      // The bound is tested first, so mark_at is not asked about a slot past the end. The last
      // setup load takes register 0 or 6 by the same bit that went into vsqrt_bit; an earlier one
      // takes the register that goes with the opcode of the next slot.
      if (last || mark_at(core, next) != mk::SETUP) {
        const uint32_t v = (r & 0x10000u) ? 0u : 6u;
        s.vr_avoid[0] = v;
        w |= xreg(v);
      } else {
        const uint8_t nop = s.slot_op[next];
        w |= xreg(nop == 0xed ? 3u : nop == 0xc4 ? 5u : 0u);
      }
      w |= VcCn(core);
      w |= op_rr_045_z(core);
      w |= op_rr_045_y(core);
    } else if (t == 0xe5 || t == 0xf5) {
      s.vr_avoid[0] = 1;
      w |= xreg(1);
      // Bit 19 is taken out of the picked flags here and in the general setup case, but not for
      // 0xe7.
      w |= VcCn(core) & ~0x80000u;
      w |= op_rr_045_yz(core);
      s.vld_lea_flg = 1;
    } else {
      const uint32_t x = Vx(core);
      s.vr_avoid[0] = x >> 16;
      w |= x;
      w |= VcCn(core) & ~0x80000u;
      w |= vgt_vsc_comprs[core] == 0xff ? op_rr_045_yz_comprs(core) : op_rr_045_yz(core);
      s.vld_lea_flg = 1;
    }
  } else {
    w |= Vx(core);
    w |= VcCn(core);
    if (which(core)) {
      w |= op_rr_045_y(core);
      w |= op_rr_045_z(core);
    } else {
      w |= yreg(25) | zreg(26);
      s.vld_lea_flg = 2;
    }
  }
  put_recorded(core, w);
}

void op_rr_028(uint8_t opcode, uint32_t word, int core) {
  uint32_t x = Vx(core);
  // Keeps five register bits, so 0x250000 becomes 0x050000. The cut comes before maskx, which
  // alone then decides bit 23.
  x = (x | VcCnCc(core)) & 0x1f0000u;
  uint32_t w = word | x;
  w |= maskx(core);
  if (which(core)) {
    w |= op_rr_028_y(opcode, core);
    w |= op_rr_028_z(core);
  } else {
    w |= yreg(25) | zreg(26);
  }
  put_recorded(core, w);
}

void op_rr_036(uint8_t opcode, uint32_t word, int core) {
  uint32_t w = word | gather_y(core);
  w |= op_rr_036_x_z(core);
  if (opcode == 0xa3) w |= Cm(core);
  if (cur_mark(core) == mk::GATHER_MK) w |= 0x800000u;
  put(core, w);
}

void op_rr_037(uint8_t, uint32_t word, int core) {
  const uint32_t y = gather_y(core);
  uint32_t z = vz_or_diff(core);
  // The direct form of gather_y also carries 0x8000 but has io_w[1] at zero, so both tests are
  // needed before bit 6 of z is set.
  if ((y & 0x8000u) && st(core).io_w[1] != 0)
    z |= 0x40u;
  else
    z &= ~0x40u;
  uint32_t w = word | y | z;
  if (Parameter.vgt_mk == pv::YES) w |= Cx(core);
  w |= VcCnCc(core) & 0x180000u;
  put(core, w);
}
