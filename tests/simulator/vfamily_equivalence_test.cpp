// Per-element equivalence of the 68 mask-forming, logical/shift, integer,
// floating-point and iteration handlers with a plain model: the element loop
// written out per member from the instruction rules, on its own copy of the
// user registers, calling the same scalar kernels. The model shares no code
// with the handlers; random register states, lengths, masks, lane forms,
// operand fields and rounding modes drive both, and the whole register area
// and the exception word must agree.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

#include "vector_test_support.h"
#include "zr_arith.h"
#include "zr_operand.h"

namespace {

namespace vmodel {

using namespace zrexc;
// An element's upper lane is bits 63-32 and its lower lane bits 31-0; the lane code below merges
// and clears halves with these two masks.
constexpr uint64_t HI = 0xFFFFFFFF00000000ULL, LO = 0xFFFFFFFFULL;
constexpr uint64_t MARKBIT = VECTOR_MARK;

// Operation of one lane form: 0 whole, 1 upper lane alone, 2 lower lane
// alone, 3 the upper lane of a packed element, 4 its lower lane.
enum Lane { L_WHOLE, L_UPPER, L_LOWER, P_UPPER, P_LOWER };
using LaneFn = std::function<uint64_t(Lane, uint64_t y, uint64_t z, uint64_t w)>;

// Runs one instruction on the register area it is given by reference, so the caller's copy holds
// the result afterwards. The constructor decodes the fields and run() picks the family method.
// Build a new Model for each word, because the register numbers depend on VIXR at construction
// time.
struct Model {
  user_reg_pre_t& u;
  uint64_t word;
  // Decoded fields.
  int opc, m, cs, cs2, cx, cx2, ycp, pk, cy, y, cz, z;
  int vx, vy, vz, vw;
  // Kernels OR their exception bits into this word, while refusals assign it. An assignment
  // therefore drops bits gathered from earlier elements, and a bare ILLEGAL_INST drops the mark
  // too.
  exe_except_t ex = MARKBIT;

  Model(user_reg_pre_t& regs, uint64_t w) : u(regs), word(w) {
    opc = static_cast<int>(w >> 56);
    const int xb = static_cast<int>((w >> 48) & 0xFF), yb = static_cast<int>((w >> 40) & 0xFF),
              zb = static_cast<int>((w >> 32) & 0xFF);
    // An x byte of 0xC2 gives cx = 1, cx2 = 1, cs = cs2 = 0 and m = 2.
    m = xb & 15;
    cs2 = (xb >> 4) & 1;
    cs = (xb >> 5) & 1;
    cx2 = (xb >> 6) & 1;
    cx = (xb >> 7) & 1;
    cy = yb >> 7;
    y = yb & 0x7F;
    cz = zb >> 7;
    z = zb & 0x7F;
    // This is the same bit as the top bit of the 7-bit z field, so a member that reads both sees
    // them change together.
    ycp = (zb >> 6) & 1;
    pk = static_cast<int>(w & 1);
    // Byte 255 takes the number from VIXR; other bytes use their low six bits. VIXR 69 gives
    // register 5, and byte 0x43 gives register 3. The modulo keeps the index within VR's 64
    // registers for whatever VIXR holds.
    auto reg = [&](int byte) { return byte == 255 ? static_cast<int>(u.VIXR % 64) : byte % 64; };
    vx = reg(static_cast<int>((w >> 24) & 0xFF));
    vy = reg(static_cast<int>((w >> 16) & 0xFF));
    vz = reg(static_cast<int>((w >> 8) & 0xFF));
    vw = reg(static_cast<int>(w & 0xFF));
  }

  // The low six bits of f count leading one bits, and bit 64 inverts the result: f = 4 gives
  // 0xF000000000000000, f = 68 gives 0x0FFFFFFFFFFFFFFF, f = 0 gives zero and f = 64 all ones.
  static uint64_t pattern(int f) {
    const int n = f % 64;
    uint64_t ones = 0;
    for (int k = 0; k < n; ++k) ones |= 1ULL << (63 - k);
    return (f & 64) ? ~ones : ones;
  }
  // A set cy bit selects a scalar register for every member. Without it, 0xC4 to 0xC7 read y as a
  // bit pattern and the others as a signed 7-bit number: 127 becomes -1 and 64 becomes -64.
  uint64_t sy() const {
    if (cy) return u.SR[y % 64];
    if (opc >= 0xC4 && opc <= 0xC7) return pattern(y);
    return (y & 64) ? (static_cast<uint64_t>(y) | ~0x7FULL) : static_cast<uint64_t>(y);
  }
  uint64_t sz() const { return cz ? u.SR[z % 64] : pattern(z); }
  int vl() const { return static_cast<int>(u.VL); }
  // Element i sits in word i / 64, counted from the top bit down: element 70 is bit 57 of word 1.
  // A negative mm means no mask applies.
  bool mask(int mm, int i) const {
    if (mm < 0) return true;
    return (u.VM[mm][i / 64] >> (63 - i % 64)) & 1;
  }
  // VM0 is never changed as a target, so the call is dropped without a trace.
  void set_mask(int mm, int i, bool b) {
    if (mm == 0) return;
    const uint64_t bit = 1ULL << (63 - i % 64);
    if (b) u.VM[mm][i / 64] |= bit;
    else u.VM[mm][i / 64] &= ~bit;
  }
  // The PSW mark for the register's group of four is set even when the mask holds the value back;
  // VR3 gives bit 47 and VR63 bit 32. An instruction whose elements are all deselected still
  // leaves the mark, but one that returns before its first store does not.
  void store(uint64_t v, int reg, int i, int mm) {
    u.PSW |= 1ULL << (47 - reg / 4);
    if (mask(mm, i)) u.VR[reg][i] = v;
  }
  // With VL = 10 and PVL32 = 19 the lower lane of element 9 is left out. Mask 0 selects the lower
  // lanes without reading VM1. Other masks read VM[m + 1], so callers must refuse an odd m first,
  // which also keeps m + 1 at 15 or below.
  bool lower_ok(int i) const { return !(i == vl() - 1 && (u.PVL32 % 2 == 1)) && (m == 0 || mask(m + 1, i)); }
  uint64_t mode() const { return (u.PSW >> 12) & 3; }

  // The frame of the lane-capable members: y_of(i), z_of(i), w_of(i) give
  // the operands, f the lane operations.
  void lanes(const std::function<uint64_t(int)>& y_of, const std::function<uint64_t(int)>& z_of,
             const std::function<uint64_t(int)>& w_of, const LaneFn& f) {
    for (int i = 0; i < vl(); ++i) {
      // The operands are fetched before the destination is touched, so vx may name a source
      // register.
      const uint64_t a = y_of(i), b = z_of(i), c = w_of(i);
      if (cx == 1 && cx2 == 1) {
        // The packed form starts from the old element and replaces each selected half on its own,
        // so a deselected half keeps its contents.
        uint64_t el = u.VR[vx][i];
        if (mask(m, i)) el = (f(P_UPPER, a, b, c) & HI) | (el & LO);
        if (lower_ok(i)) el = (el & HI) | (f(P_LOWER, a, b, c) & LO);
        // Written directly because VM[m + 1] can select the lower lane while the element's own bit
        // in VM[m] is clear, and store() would then discard it. The store() that follows adds the
        // PSW mark.
        u.VR[vx][i] = el;
        store(el, vx, i, m);
      } else {
        uint64_t r = 0;
        // A deselected element never reaches f, so it can't raise an exception bit. The lane
        // result is stored as a whole element, which means the half outside the lane takes
        // whatever f returns there, not the old contents.
        if (mask(m, i)) r = f(cx ? L_UPPER : cx2 ? L_LOWER : L_WHOLE, a, b, c);
        store(r, vx, i, m);
      }
    }
  }
  // The frame of the other members: the operation on the elements VM[m]
  // selects.
  void plain(const std::function<uint64_t(int)>& f) {
    for (int i = 0; i < vl(); ++i) {
      uint64_t r = 0;
      if (mask(m, i)) r = f(i);
      store(r, vx, i, m);
    }
  }
  bool packed() const { return cx && cx2; }
  // PVL32 and mask parity of the packed form: returns true when it ends the
  // instruction (with ex set).
  bool packed_fails(exe_except_t odd_word) {
    // Forms with one lane or none pass unchecked. For the packed form the PVL32 limit comes before
    // the mask parity, so a word that breaks both rules reports ILLEGAL_DATA.
    if (!packed()) return false;
    if (u.PVL32 > 512) {
      ex = MARKBIT | ILLEGAL_DATA;
      return true;
    }
    if (m % 2 == 1) {
      // The caller supplies this word because some members keep the mark on an odd mask and others
      // don't.
      ex = odd_word;
      return true;
    }
    return false;
  }

  exe_except_t run();
  void run_vfmk();
  void run_valu();
  void run_vfix();
  void run_vflt();
  void run_viter();
};

// Opcodes without a case go to run_vflt(), so a new member of another family needs its own case
// here.
exe_except_t Model::run() {
  switch (opc) {
    case 0xB4: case 0xB5: case 0xB6: run_vfmk(); break;
    case 0x8C: case 0xC4: case 0xC5: case 0xC6: case 0xC7: case 0xE7: case 0xAC: case 0xF7: case 0x99: case 0xE5:
    case 0xE4: case 0xF5: case 0xF4: case 0xE6: case 0xD4: case 0xF6: case 0xD5: case 0xD7: case 0xF9: case 0xA9:
      run_valu();
      break;
    case 0xC8: case 0xCA: case 0x8B: case 0xD8: case 0xDA: case 0x9B: case 0xC9: case 0xCB: case 0xDB: case 0xD9:
    case 0xE9: case 0xEB: case 0xFB: case 0xB9: case 0xFA: case 0xBA: case 0x8A: case 0x9A:
      run_vfix();
      break;
    case 0xCE: case 0xDE: case 0xCF: case 0xEF: case 0xFF: case 0xEE: case 0xFE: run_viter(); break;
    default: run_vflt(); break;
  }
  return ex;
}

void Model::run_vfmk() {
  // The target mask and the condition are the low four bits of the raw vx and vy bytes, without
  // the VIXR lookup: a vx byte of 255 targets VM15.
  const int t = static_cast<int>((word >> 24) & 0xF);
  const int c = static_cast<int>((word >> 16) & 0xF);
  if (vl() > 256) {
    ex = MARKBIT | ILLEGAL_DATA;
    return;
  }
  // This return comes before the lane-bit check, so at length zero the refused form of 0xB6 still
  // returns the plain mark.
  if (vl() == 0) return;
  if (opc == 0xB6 && cx && cx2) {
    ex = MARKBIT | ILLEGAL_INST;
    return;
  }
  for (int i = 0; i < vl(); ++i) {
    const uint64_t v = u.VR[vz][i];
    bool b;
    if (opc == 0xB4) b = cfx_cond(25, 0, c, v);
    else if (opc == 0xB5) b = cfx_cond(27, 0, c, cx ? v >> 32 : v & LO);
    else if (!cx && !cx2) b = cfx_cond(28, 0, c, v);
    else if (cx) b = cfx_cond(28, 1, c, v & HI);
    else b = cfx_cond(28, 1, c, v << 32);
    // A deselected element gets a zero bit instead of keeping its old one. Bit i of the selecting
    // mask is read before bit i of the target is written, so both may be the same register.
    set_mask(t, i, b && mask(m, i));
  }
  // The target's bits from VL to 255 are cleared whatever m selects: VL = 8 leaves at most the top
  // byte of word 0 set.
  for (int i = vl(); i < 256; ++i) set_mask(t, i, false);
}

// The first two arguments bound the lane with bit 0 at the top of the word: 0 to 32 is the upper
// half and 32 to 64 the lower. Operands are passed unshifted, unlike in the arithmetic members.
uint64_t lane_kernel_call(zr_lane_kernel_t k, Lane l, uint64_t a, uint64_t b) {
  switch (l) {
    case L_WHOLE: return k(0, 64, a, b);
    case L_UPPER: case P_UPPER: return k(0, 32, a, b);
    default: return k(32, 64, a, b);
  }
}
// Clearing the other half here is what makes a single-lane result zero outside its lane.
uint64_t plain_value(Lane l, uint64_t v) {
  switch (l) {
    case L_WHOLE: return v;
    case L_UPPER: case P_UPPER: return v & HI;
    default: return v & LO;
  }
}

void Model::run_valu() {
  // Handled ahead of the VL checks, so lengths of 0 or 300 run in full.
  if (opc == 0xF9) {  // VEST: all 256 elements whatever VL holds
    // Results collect in a copy of the old destination and are stored at the end. Deselected
    // elements keep their value, and vx may equal vy or vz without a shifted element being read
    // back.
    uint64_t w[256];
    for (int k = 0; k < 256; ++k) w[k] = u.VR[vx][k];
    // The lane forms read VM[m + 1] for lower lanes and need an even m. The element forms use one
    // mask and accept odd numbers.
    if (m % 2 == 1 && cx) {
      ex = MARKBIT | ILLEGAL_INST;
      return;
    }
    auto selected = [&](int mm, int k) { return m == 0 || mask(mm, k); };
    // Lanes are numbered across the register: 2k is the upper half of element k and 2k + 1 its
    // lower half, so lane 3 is the low half of element 1.
    auto lane_of = [&](int reg, int l) { return l % 2 ? u.VR[reg][l / 2] & LO : u.VR[reg][l / 2] >> 32; };
    // Each element takes its successor in vy, and element 255 takes the first element of vz. The
    // next branch runs the other way, with element 0 fed from the end of vz.
    if (!cx && !cx2) {
      for (int k = 0; k <= 254; ++k)
        if (selected(m, k)) w[k] = u.VR[vy][k + 1];
      if (selected(m, 255)) w[255] = u.VR[vz][0];
    } else if (!cx && cx2) {
      for (int k = 1; k <= 255; ++k)
        if (selected(m, k)) w[k] = u.VR[vy][k - 1];
      if (selected(m, 0)) w[0] = u.VR[vz][255];
    } else {
      // With cx2 clear, lane 1 (the low half of element 0) receives lane 2, the upper half of vy's
      // element 1, and lane 511 receives lane 0 of vz.
      for (int l = 0; l < 512; ++l) {
        const int k = l / 2;
        if (!selected(l % 2 ? m + 1 : m, k)) continue;
        uint64_t v;
        if (!cx2) v = l == 511 ? lane_of(vz, 0) : lane_of(vy, l + 1);
        else v = l == 0 ? lane_of(vz, 511) : lane_of(vy, l - 1);
        if (l % 2) w[k] = (w[k] & HI) | v;
        else w[k] = (w[k] & LO) | (v << 32);
      }
    }
    // The masks were applied while filling w, so the store is unconditional and the register is
    // marked even when nothing was selected.
    for (int k = 0; k < 256; ++k) store(w[k], vx, k, -1);
    return;
  }
  if (vl() > 256) {
    ex = MARKBIT | ILLEGAL_DATA;
    return;
  }
  if (vl() == 0) return;
  const uint64_t s = sy();
  if (opc == 0xA9) {  // VRSC
    uint64_t w[256];
    for (int k = 0; k < 256; ++k) w[k] = u.VR[vx][k];
    // Index elements wrap at 256, and a later element wins a collision: indexes 5 and 261 both hit
    // element 5, which ends up with the second value.
    for (int j = 0; j < vl(); ++j) w[u.VR[vz][j] % 256] = u.VR[vy][j];
    // The mask applies to the destination position, not to the source element, and covers all 256
    // positions whatever VL is.
    for (int k = 0; k < 256; ++k) store(w[k], vx, k, m);
    return;
  }
  // ycp copies the low half of the scalar into both lanes, so 7 becomes 0x0000000700000007. The
  // double shifts and 0xA9 don't use this value.
  const uint64_t bs = ycp ? (s & LO) * 0x100000001ULL : s;
  auto Y = [&](int i) { return (cs || opc == 0x8C) ? bs : u.VR[vy][i]; };
  auto Z = [&](int i) { return u.VR[vz][i]; };
  auto none = [](int) { return uint64_t{0}; };
  // A non-null k also marks the member as lane-capable below; members left null are handled by
  // opcode.
  zr_lane_kernel_t k = nullptr;
  switch (opc) {
    case 0xE7: k = leading_zero; break;
    case 0xAC: k = pop_count; break;
    case 0xF7: k = bit_reverse; break;
    case 0x99: k = seq_number; break;
    case 0xE5: k = shift_left; break;
    case 0xF5: k = shift_right; break;
    default: break;
  }
  const bool lane_member = opc == 0x8C || (opc >= 0xC4 && opc <= 0xC7) || k || opc == 0xE6 || opc == 0xF6;
  // Members outside this group ignore cx and cx2, so neither the PVL32 limit nor the mask parity
  // applies to them.
  if (lane_member && packed_fails(ILLEGAL_INST)) return;
  if (opc == 0x8C || (opc >= 0xC4 && opc <= 0xC7)) {
    lanes(Y, Z, none, [&](Lane l, uint64_t a, uint64_t b, uint64_t) {
      uint64_t v = a;
      if (opc == 0xC4) v = a & b;
      if (opc == 0xC5) v = a | b;
      if (opc == 0xC6) v = a ^ b;
      if (opc == 0xC7) v = ~(a ^ b);
      return plain_value(l, v);
    });
  } else if (opc == 0x99) {
    // The element number stands in for the z operand. The packed form also sets bit 63, so element
    // 5 passes 0x8000000000000005.
    auto idx = [&](int i) { return static_cast<uint64_t>(i) | (packed() ? 1ULL << 63 : 0); };
    lanes(Y, idx, none, [&](Lane l, uint64_t a, uint64_t b, uint64_t) { return lane_kernel_call(k, l, a, b); });
  } else if (k) {
    lanes(Y, Z, none, [&](Lane l, uint64_t a, uint64_t b, uint64_t) { return lane_kernel_call(k, l, a, b); });
  } else if (opc == 0xE6 || opc == 0xF6) {
    auto kern = [&](uint64_t a, uint64_t b, uint64_t lane32) {
      uint64_t r = 0;
      if (opc == 0xE6) ex |= zr_inst_arith_sla(a, b, &r, lane32);
      else ex |= zr_inst_arith_sra(&a, &b, &r, lane32);
      return r;
    };
    // The arithmetic kernels work at the low end of the word: an upper lane is moved down and its
    // result moved back up, which leaves zeros below. The single upper lane of 0xF6 passes lane32
    // = 0 while its packed upper lane passes 1; keep the two cases apart.
    lanes(Y, Z, none, [&](Lane l, uint64_t a, uint64_t b, uint64_t) -> uint64_t {
      switch (l) {
        case L_WHOLE: return kern(a, b, 0);
        case L_UPPER: return kern(a >> 32, b >> 32, opc == 0xE6 ? 1 : 0) << 32;
        case P_UPPER: return kern(a >> 32, b >> 32, 1) << 32;
        default: return kern(a, b, 1);
      }
    });
  } else if (opc == 0xD4) {
    plain([&](int i) {
      uint64_t r = 0;
      ex |= zr_inst_arith_slax(Y(i), Z(i), &r);
      return r;
    });
  } else if (opc == 0xD5) {
    plain([&](int i) -> uint64_t {
      const int sh = static_cast<int>(Y(i) % 64);
      const uint64_t v = Z(i);
      if (sh == 63) return (v >> 63) ? ~0ULL : 0ULL;
      uint64_t r = v >> sh;
      // Ones fill the vacated top bits of a negative value: 0x8000000000000000 shifted by 4 gives
      // 0xF800000000000000. A count of zero is excluded because shifting a 64-bit value by 64 is
      // undefined in C++.
      if ((v >> 63) && sh) r |= ~0ULL << (64 - sh);
      return r;
    });
  } else if (opc == 0xE4 || opc == 0xF4) {
    // The count comes from the scalar for all elements and covers the 128-bit pair of vy and vz.
    const int sh = static_cast<int>(s % 128);
    plain([&](int i) {
      const uint64_t a = u.VR[vy][i], b = Z(i);
      // Returned early because the general expression would shift b by 64, which is undefined.
      if (sh == 0) return a;
      // The left shift treats a as the high word: a count of 8 drops a's top byte and brings in
      // b's top byte below, and a count of 64 returns b. The right shift below treats a as the low
      // word and fills it from b's low end.
      if (opc == 0xE4) return sh < 64 ? (a << sh) | (b >> (64 - sh)) : b << (sh - 64);
      return sh < 64 ? (a >> sh) | (b << (64 - sh)) : b >> (sh - 64);
    });
  } else {  // VSFA
    const uint64_t zs = sz();
    // A shift of 3 with z = 10 and an addend of 100 gives 180; the sum wraps at 64 bits.
    plain([&](int i) { return (Z(i) << (s % 8)) + zs; });
  }
}

void Model::run_vfix() {
  if (vl() > 256) {
    ex = MARKBIT | ILLEGAL_DATA;
    return;
  }
  if (vl() == 0) return;
  const uint64_t s = sy();
  auto Z = [&](int i) { return u.VR[vz][i]; };
  auto none = [](int) { return uint64_t{0}; };
  const bool lane_member =
      opc == 0xC8 || opc == 0xCA || opc == 0xD8 || opc == 0xDA || opc == 0xB9 || opc == 0xFA || opc == 0x8A;
  if (lane_member) {
    if (packed_fails(ILLEGAL_INST)) return;
    const uint64_t bs = ycp ? (s & LO) * 0x100000001ULL : s;
    auto Y = [&](int i) { return cs ? bs : u.VR[vy][i]; };
    auto kern = [&](uint64_t a, uint64_t b, uint64_t lane32) {
      uint64_t r = 0;
      switch (opc) {
        case 0xC8: ex |= vadd_sub(a, b, &r, lane32); break;
        case 0xCA: ex |= zr_inst_arith_ads(a, b, &r, lane32); break;
        case 0xD8: ex |= vsub_sub(a, b, &r, lane32); break;
        case 0xDA: ex |= zr_inst_arith_sbs(a, b, &r, lane32); break;
        case 0xB9: ex |= zr_inst_arith_cmp(a, b, &r, lane32); break;
        case 0xFA: ex |= zr_inst_arith_cps(a, b, &r, lane32); break;
        default: ex |= zr_inst_arith_cms(&a, &b, &r, lane32, cs2); break;
      }
      return r;
    };
    lanes(Y, Z, none, [&](Lane l, uint64_t a, uint64_t b, uint64_t) -> uint64_t {
      switch (l) {
        case L_WHOLE: return kern(a, b, 0);
        // The single upper lane of 0x8A runs with lane32 = 0, the other members with 1; the packed
        // upper lane uses 1 for all of them.
        case L_UPPER: return kern(a >> 32, b >> 32, opc == 0x8A ? 0 : 1) << 32;
        case P_UPPER: return kern(a >> 32, b >> 32, 1) << 32;
        default: return kern(a, b, 1);
      }
    });
    return;
  }
  // These members take the scalar as it stands, so ycp has no effect on them.
  auto Y = [&](int i) { return cs ? s : u.VR[vy][i]; };
  // The divides need their own loop because a refusal can end the instruction partway through.
  if (opc == 0xE9 || opc == 0xEB || opc == 0xFB) {
    for (int i = 0; i < vl(); ++i) {
      uint64_t r = u.VR[vx][i];
      if (mask(m, i)) {
        // Two scalar operands are refused at the first selected element, not up front. If only
        // element 4 is selected, elements 0 to 3 have already set the PSW mark, and if none is
        // selected the instruction ends normally.
        if (cs && cs2) {
          ex = ILLEGAL_INST;
          return;
        }
        uint64_t a = Y(i), b = cs2 ? s : Z(i);
        r = 0;
        if (opc == 0xE9) ex |= zr_inst_arith_div(a, b, &r, cx2, pk);
        else if (opc == 0xEB) ex |= zr_inst_arith_dvs(&a, &b, &r, cx2, pk);
        else ex |= zr_inst_arith_dvx(&a, &b, &r, pk);
      }
      store(r, vx, i, m);
    }
    return;
  }
  plain([&](int i) {
    uint64_t a = Y(i), b = Z(i), r = 0;
    switch (opc) {
      case 0x8B: ex |= zr_inst_arith_adx(a, b, &r); break;
      case 0x9B: ex |= zr_inst_arith_sbx(a, b, &r); break;
      case 0xDB: ex |= zr_inst_arith_mpx(a, b, &r); break;
      case 0xD9: ex |= zr_inst_arith_mpd(a, b, &r); break;
      case 0xBA: ex |= zr_inst_arith_cpx(a, b, &r); break;
      case 0x9A: ex |= zr_inst_arith_cmx(&a, &b, &r, cs2); break;
      case 0xCB: ex |= zr_inst_arith_mps(a, b, &r, cx2); break;
      case 0xC9:
        // Without cx2 the low 64 bits of the product are kept. With it the low halves multiply as
        // signed 32-bit numbers and the upper half is cleared: -2 times 3 gives
        // 0x00000000FFFFFFFA.
        if (!cx2) r = a * b;
        else r = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(a & LO)) *
                                       static_cast<int32_t>(b & LO)) & LO;
        break;
    }
    return r;
  });
}

void Model::run_vflt() {
  if (vl() > 256) {
    ex = MARKBIT | ILLEGAL_DATA;
    return;
  }
  if (vl() == 0) return;
  const uint64_t s = sy();
  const uint64_t md = mode();
  // Singles sit in the upper half of a scalar, so ycp copies that half here, whereas the integer
  // members copy the low one.
  const uint64_t bs = ycp ? (s >> 32) * 0x100000001ULL : s;
  auto Y = [&](int i) { return u.VR[vy][i]; };
  auto Z = [&](int i) { return u.VR[vz][i]; };
  auto W = [&](int i) { return u.VR[vw][i]; };
  // Flips the sign of a double or an upper single, and with cx2 that of the lower single as well.
  const uint64_t sgn = (1ULL << 63) | (cx2 ? 1ULL << 31 : 0);
  // The lanes of a floating member from its single and double operations.
  auto flt = [&](std::function<uint64_t(uint64_t, uint64_t, uint64_t, int)> op) -> LaneFn {
    // The single kernels take and return values in the upper half, so a lower lane is moved up and
    // its result back down. op is captured by value because the returned function outlives the
    // parameter.
    return [op](Lane l, uint64_t a, uint64_t b, uint64_t c) -> uint64_t {
      switch (l) {
        case L_WHOLE: return op(a, b, c, 0);
        case L_UPPER: case P_UPPER: return op(a, b, c, 1);
        default: return op(a << 32, b << 32, c << 32, 1) >> 32;
      }
    };
  };
  switch (opc) {
    case 0xCC: case 0xDC: case 0xCD: case 0xBD: case 0xFC: case 0xE1: case 0xF1: {
      const bool a_family = opc == 0xCC || opc == 0xDC || opc == 0xCD;
      if (packed_fails(a_family ? MARKBIT | ILLEGAL_INST : ILLEGAL_INST)) return;
      auto YY = [&](int i) { return (cs && opc != 0xE1 && opc != 0xF1) ? bs : Y(i); };
      // Subtraction is the addition kernel with the sign of z flipped.
      auto ZZ = [&](int i) { return opc == 0xDC ? Z(i) ^ sgn : Z(i); };
      lanes(YY, ZZ, W, flt([&](uint64_t a, uint64_t b, uint64_t, int single) {
        uint64_t r = 0;
        switch (opc) {
          case 0xCC: case 0xDC:
            ex |= single ? zr_inst_arith_fadsgl(a, b, &r, md) : zr_inst_arith_faddbl(a, b, &r, md);
            break;
          case 0xCD: ex |= single ? zr_inst_arith_fmpsgl(a, b, &r, md) : zr_inst_arith_fmpdbl(a, b, &r, md); break;
          case 0xBD:
            ex |= single ? zr_inst_arith_fcmsgl(a, b, &r, cs2, md) : zr_inst_arith_fcmdbl(a, b, &r, cs2, md);
            break;
          case 0xFC: ex |= single ? zr_inst_arith_fcpsgl(a, b, &r, md) : zr_inst_arith_fcpdbl(a, b, &r, md); break;
          case 0xE1: ex |= single ? zr_inst_arith_rcpsgl(a, &r) : zr_inst_arith_rcpdbl(a, &r); break;
          default: ex |= single ? zr_inst_arith_rsqrtsgl(a, &r, cs2) : zr_inst_arith_rsqrtdbl(a, &r, cs2); break;
        }
        return r;
      }));
      return;
    }
    case 0xE2: case 0xF2: case 0xE3: case 0xF3: {
      if (packed_fails(ILLEGAL_INST)) return;
      // Checked before the loop, so this refusal doesn't depend on the masks or write anything,
      // unlike the divide at 0xDD.
      if (cs && cs2) {
        ex = MARKBIT | ILLEGAL_INST;
        return;
      }
      const bool neg_y = opc == 0xF2 || opc == 0xE3, neg_z = opc == 0xE3 || opc == 0xF3;
      // The signs are changed on the operands before the kernel call, not on its result.
      auto YY = [&](int i) { return (cs ? bs : Y(i)) ^ (neg_y ? sgn : 0); };
      auto ZZ = [&](int i) { return (cs2 ? bs : Z(i)) ^ (neg_z ? sgn : 0); };
      lanes(YY, ZZ, W, flt([&](uint64_t a, uint64_t b, uint64_t c, int single) {
        uint64_t r = 0;
        ex |= single ? zr_inst_arith_fmasgl(b, c, a, &r, md) : zr_inst_arith_fmadbl(b, c, a, &r, md);
        return r;
      }));
      return;
    }
    case 0xDD:
      for (int i = 0; i < vl(); ++i) {
        uint64_t r = 0;
        if (mask(m, i)) {
          if (cs && cs2) {
            ex = MARKBIT | ILLEGAL_INST;
            return;
          }
          const uint64_t a = cs ? s : Y(i), b = cs2 ? s : Z(i);
          ex |= cx ? zr_inst_arith_fdvsgl(a, b, &r, md) : zr_inst_arith_fdvdbl(a, b, &r, md);
        }
        store(r, vx, i, m);
      }
      return;
    case 0xED:
      plain([&](int i) {
        uint64_t r = 0;
        ex |= cx ? zr_inst_arith_fsqrtsgl(Y(i), &r, md) : zr_inst_arith_fsqrtdbl(Y(i), &r, md);
        return r;
      });
      return;
    case 0xA8:
      plain([&](int i) {
        uint64_t r = 0;
        // The rounding field is the low four bits of the raw vz byte. 0xE8 below uses the decoded
        // register number instead, so a byte of 255 means 15 here and VIXR % 64 there.
        ex |= zr_inst_arith_dblfix2dbl(Y(i), &r, (word >> 8) & 0xF, md);
        return r;
      });
      return;
    case 0xB8:
      plain([&](int i) {
        uint64_t r = 0, a = Y(i);
        ex |= zr_inst_arith_fltx(&a, &r, md);
        return r;
      });
      return;
    case 0x8F:
      plain([&](int i) {
        uint64_t r = 0;
        ex |= zr_inst_arith_sgl2dbl(Y(i), &r);
        return r;
      });
      return;
    case 0xE8: case 0xF8: {
      const uint64_t rf = static_cast<uint64_t>(vz);
      auto conv = [&](uint64_t a, int single_src, uint64_t zext) {
        uint64_t r = 0;
        if (opc == 0xE8) {
          ex |= single_src ? zr_inst_arith_sglfix2sgl(a, &r, zext, rf, md) : zr_inst_arith_dblfix2sgl(a, &r, zext, rf, md);
        } else {
          ex |= zr_inst_arith_flt(&a, &r, single_src, md);
        }
        return r;
      };
      // Without cs2, cx and cx2 are conversion options, not lane bits, so setting both brings no
      // packed-form checks.
      if (!cs2) {
        plain([&](int i) { return conv(Y(i), cx, cx2); });
        return;
      }
      if (!cx && !cx2) {
        ex = ILLEGAL_INST;
        return;
      }
      if (packed_fails(ILLEGAL_INST)) return;
      lanes(Y, Z, W, [&](Lane l, uint64_t a, uint64_t, uint64_t) -> uint64_t {
        const bool upper = l == L_UPPER || l == P_UPPER;
        if (opc == 0xE8) {
          // This kernel takes its single in the upper half and returns the integer in the lower
          // half. 0xF8 works the opposite way round, hence the different shifts in the two
          // branches.
          const uint64_t r = conv(upper ? a & HI : a << 32, 1, cx2);
          return upper ? r << 32 : r & LO;
        }
        const uint64_t r = conv(upper ? a >> 32 : a & LO, 1, 0);
        return upper ? r : r >> 32;
      });
      return;
    }
    case 0x9F: case 0xAE: {
      if (opc == 0x9F && !cs) {
        plain([&](int i) {
          uint64_t r = 0;
          ex |= zr_inst_arith_dbl2sgl(Y(i), &r, md);
          return r;
        });
        return;
      }
      // Applied in every form of 0xAE, packed or not; 0x9F has no PVL32 limit. The mask parity
      // check that follows covers both.
      if (opc == 0xAE && u.PVL32 > 512) {
        ex = MARKBIT | ILLEGAL_DATA;
        return;
      }
      if (m % 2 == 1) {
        ex = ILLEGAL_INST;
        return;
      }
      for (int i = 0; i < vl(); ++i) {
        uint64_t r = u.VR[vx][i];
        const uint64_t a = Y(i);
        // The upper half is converted when cx is set or neither lane bit is, and the lower half
        // when cx2 is set. A half that isn't converted keeps its old contents, since r starts from
        // the destination.
        if ((cx || !cx2) && mask(m, i)) {
          uint64_t t = 0;
          if (opc == 0x9F) {
            ex |= zr_inst_arith_hlf2sgl(a, &t);
            r = (t & HI) | (r & LO);
          } else {
            ex |= zr_inst_arith_sgl2hlf(a & HI, &t, md);
            // The 16-bit result stays in the top half of its lane and the rest of that lane is
            // cleared.
            r = (t & 0xFFFF000000000000ULL) | (r & LO);
          }
        }
        // Even with cx2 alone the lower lane follows VM[m + 1] and PVL32, not VM[m] as in lanes().
        if (cx2 && lower_ok(i)) {
          uint64_t t = 0;
          if (opc == 0x9F) {
            ex |= zr_inst_arith_hlf2sgl(a << 32, &t);
            r = (r & HI) | (t >> 32);
          } else {
            ex |= zr_inst_arith_sgl2hlf(a << 32, &t, md);
            r = (r & HI) | ((t >> 32) & 0xFFFF0000ULL);
          }
        }
        // The selection by m is already merged into r, so this store is gated by VM0 instead.
        store(r, vx, i, 0);
      }
      return;
    }
  }
}

void Model::run_viter() {
  // A length of zero needs no return of its own: the loop doesn't run and no PSW mark is set.
  if (vl() > 256) {
    ex = MARKBIT | ILLEGAL_DATA;
    return;
  }
  const uint64_t s = sy();
  const uint64_t md = mode();
  auto add = [&](uint64_t a, uint64_t b) {
    uint64_t r = 0;
    ex |= cx ? zr_inst_arith_fadsgl(a, b, &r, md) : zr_inst_arith_faddbl(a, b, &r, md);
    return r;
  };
  auto mul = [&](uint64_t a, uint64_t b) {
    uint64_t r = 0;
    ex |= cx ? zr_inst_arith_fmpsgl(a, b, &r, md) : zr_inst_arith_fmpdbl(a, b, &r, md);
    return r;
  };
  const uint64_t neg = 1ULL << 63;
  for (int i = 0; i < vl(); ++i) {
    // Each element depends on the result stored just before it, so the loop must run upwards. The
    // scalar starts the chain: 0.5 over y = 1, 2, 3 gives 1.5, 3.5, 6.5.
    const uint64_t p = i == 0 ? s : u.VR[vx][i - 1];
    // Read before the store so that vx may equal vy or vz and still supply the old element i.
    const uint64_t yv = u.VR[vy][i], zv = u.VR[vz][i];
    uint64_t r = 0;
    switch (opc) {
      case 0xCE: r = add(p, yv); break;
      // Bit 63 is the sign in both precisions, because singles occupy the upper half.
      case 0xDE: r = add(yv, p ^ neg); break;
      case 0xCF: r = mul(p, yv); break;
      // The product goes through its own kernel before the sum, so both steps round and both can
      // add exception bits.
      case 0xEF: r = add(mul(p, zv), yv); break;
      case 0xFF: r = add(yv, mul(p, zv) ^ neg); break;
      case 0xEE: r = mul(add(p, yv), zv); break;
      case 0xFE: r = mul(add(yv, p ^ neg), zv); break;
    }
    store(r, vx, i, -1);
  }
}

}  // namespace vmodel

// ---------------------------------------------------------------------------
// Random states.

using namespace vtest;

// Built from the same opcode lists as the handlers, so an opcode added to a list gets a test here
// without further edits.
const int OPCODES[] = {
#define ZR_LIST(op) op,
    ZR_VFMK_OPCODES(ZR_LIST) ZR_VALU_OPCODES(ZR_LIST) ZR_VFIX_OPCODES(ZR_LIST) ZR_VFLT_OPCODES(ZR_LIST)
        ZR_VITER_OPCODES(ZR_LIST)
#undef ZR_LIST
};

// splitmix64: cheap enough that the states, not their drawing, dominate.
struct Gen {
  uint64_t state;
  explicit Gen(uint64_t seed) : state(seed) {}
  uint64_t bits() {
    uint64_t v = (state += 0x9E3779B97F4A7C15ULL);
    v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ULL;
    v = (v ^ (v >> 27)) * 0x94D049BB133111EBULL;
    return v ^ (v >> 31);
  }
  uint64_t below(uint64_t n) { return bits() % n; }
  bool one_in(uint64_t n) { return below(n) == 0; }

  uint64_t dbl_moderate() {
    // Exponents run from 983 to 1062, magnitudes from 2^-40 to just under 2^40, so one sum or
    // product stays far from overflow.
    const uint64_t e = 1023 - 40 + below(80);
    return (bits() & (1ULL << 63)) | (e << 52) | (bits() & 0xFFFFFFFFFFFFFULL);
  }
  uint32_t sgl_moderate() {
    const uint32_t e = static_cast<uint32_t>(127 - 20 + below(40));
    return static_cast<uint32_t>(bits() & 0x80000000u) | (e << 23) | static_cast<uint32_t>(bits() & 0x7FFFFF);
  }
  uint64_t special() {
    static const uint64_t s[] = {0,
                                 1ULL << 63,
                                 0x7FF0000000000000ULL,
                                 0xFFF0000000000000ULL,
                                 0x7FF8000000000000ULL,
                                 0x7FF0000000000001ULL,
                                 0x0000000000000001ULL,
                                 0x000FFFFFFFFFFFFFULL,
                                 0x7FEFFFFFFFFFFFFFULL,
                                 0x7F8000007F800000ULL,
                                 0x7FC00001FFC00000ULL,
                                 0x0000000100000001ULL,
                                 0x8000000080000000ULL,
                                 0x7FFFFFFF7FFFFFFFULL,
                                 0x7FFFFFFFFFFFFFFFULL,
                                 0xFFFFFFFFFFFFFFFFULL,
                                 0x3C003C003C003C00ULL,
                                 0x3FF0000000000000ULL};
    return s[below(sizeof s / sizeof s[0])];
  }
  // One operand image: raw bits, a moderate double, two moderate singles,
  // small integers, or a boundary value.
  uint64_t value() {
    switch (below(7)) {
      case 0: return bits();
      case 1: return dbl_moderate();
      case 2: return (static_cast<uint64_t>(sgl_moderate()) << 32) | sgl_moderate();
      case 3: return static_cast<uint64_t>(static_cast<int64_t>(below(64)) - 32);
      // Small signed integers in both lanes. The subtraction wraps as unsigned, which leaves the
      // two's complement pattern that the shift and the mask then cut to 32 bits.
      case 4: return ((below(64) - 32) << 32) | ((below(64) - 32) & 0xFFFFFFFFULL);
      case 5: return special();
      default: return bits() >> below(64);
    }
  }
  uint64_t mask_word() {
    switch (below(4)) {
      case 0: return ~0ULL;
      case 1: return 0;
      default: return bits();
    }
  }
  // Favours the edges: zero, one, the full 256, a few elements, and lengths over the limit that
  // must be refused.
  uint64_t vl() {
    switch (below(10)) {
      case 0: return 0;
      case 1: return 1;
      case 2: return 256;
      case 3: return one_in(2) ? 257 : 300;
      case 4: return 2 + below(6);
      default: return 1 + below(256);
    }
  }
  // Numbers stay below 16 so that operands often share a register with the destination; one byte
  // in eight goes through VIXR.
  uint32_t reg_byte() { return one_in(8) ? 255 : static_cast<uint32_t>(below(16)); }
};

// Everything but the vector registers.
void randomise(Gen& g, user_reg_pre_t& u) {
  for (int mm = 0; mm < 16; ++mm)
    for (uint64_t& w : u.VM[mm]) w = mm == 0 && !g.one_in(8) ? ~0ULL : g.mask_word();
  for (uint64_t& s : u.SR) s = g.value();
  u.VL = g.vl();
  switch (g.below(5)) {
    case 0: u.PVL32 = 2 * u.VL; break;
    // An odd PVL32 one below 2 VL switches off the last lower lane. The test for zero keeps the
    // subtraction from wrapping.
    case 1: u.PVL32 = u.VL ? 2 * u.VL - 1 : 0; break;
    case 2: u.PVL32 = 513 + g.below(100); break;
    default: u.PVL32 = g.below(513); break;
  }
  // Sets just the rounding mode, which also clears the marks and flags of the previous round.
  u.PSW = g.below(4) << 12;
  static const uint64_t vixr[] = {0, 3, 5, 9, 15, 64 + 5, 127, 200};
  u.VIXR = vixr[g.below(8)];
}

uint64_t random_word(Gen& g, int opc) {
  const uint32_t xb = static_cast<uint32_t>(g.below(256));
  const uint32_t yb = static_cast<uint32_t>(g.below(256));
  const uint32_t zb = static_cast<uint32_t>(g.below(256));
  uint32_t w = g.reg_byte();
  // Bit 0x40 leaves both the register number and pk unchanged: 0x43 still means register 3.
  if (w != 255 && g.one_in(2)) w |= 0x40;  // pk shares the vw byte
  return vword(static_cast<uint32_t>(opc), xb, yb, zb, g.reg_byte(), g.reg_byte(), g.reg_byte(), w);
}

// Where the two register areas first differ, for the failure message.
std::string first_difference(const user_reg_pre_t& a, const user_reg_pre_t& b) {
  // Compares the area as 64-bit words. Index 0x8305 is reported as VR3[5], since 0x305 is 3 times
  // 256 plus 5.
  const auto* pa = reinterpret_cast<const uint64_t*>(&a);
  const auto* pb = reinterpret_cast<const uint64_t*>(&b);
  for (size_t k = 0; k < sizeof a / 8; ++k)
    if (pa[k] != pb[k]) {
      char text[160];
      std::snprintf(text, sizeof text, "word %zu (VR%d[%d] when >= 0x8000): handler %016llx model %016llx", k,
                    k >= 0x8000 ? static_cast<int>((k - 0x8000) / 256) : -1,
                    k >= 0x8000 ? static_cast<int>((k - 0x8000) % 256) : -1, static_cast<unsigned long long>(pa[k]),
                    static_cast<unsigned long long>(pb[k]));
      return text;
    }
  return "none";
}

class VectorFamilyEquivalence : public testing::TestWithParam<int> {};

TEST_P(VectorFamilyEquivalence, EveryElementAndTheWordMatchThePlainLoop) {
  const int opc = GetParam();
  // The seed depends on the opcode alone, so a failing member repeats the same states on every
  // run.
  Gen g(0x5EED0000ULL + static_cast<uint64_t>(opc));
  VecCore c;
  auto model = std::make_unique<user_reg_pre_t>();
  int failures = 0;
  for (int round = 0; round < 2000 && failures < 5; ++round) {
    randomise(g, c.u);
    const uint64_t w = random_word(g, opc);
    // Fresh elements in the registers the word names (all of them at first;
    // the others keep earlier random contents).
    for (int r = 0; r < 64; ++r) {
      bool named = round == 0;
      for (int shift : {0, 8, 16, 24}) {
        const uint64_t byte = (w >> shift) & 0xFF;
        // Repeats the model's register rule, so VIXR must already hold this round's value;
        // randomise() has set it.
        named |= static_cast<int>(byte == 255 ? c.u.VIXR % 64 : byte % 64) == r;
      }
      if (named)
        for (uint64_t& e : c.u.VR[r]) e = g.value();
    }
    *model = c.u;
    // The copy is taken after all random filling and before either side runs, so both start from
    // the same state.
    vmodel::Model ref(*model, w);
    const exe_except_t want = ref.run();
    const exe_except_t got = c.exec(w);
    // Comparing the whole area also catches writes to registers or masks the instruction doesn't
    // name.
    const bool same = got == want && std::memcmp(model.get(), &c.u, sizeof c.u) == 0;
    if (!same) {
      ++failures;
      ADD_FAILURE() << std::hex << "opcode " << opc << " word " << w << " VL " << std::dec << model->VL << " PVL32 "
                    << model->PVL32 << std::hex << " word got " << got << " want " << want << "; "
                    << first_difference(c.u, *model);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllMembers, VectorFamilyEquivalence, testing::ValuesIn(OPCODES),
                         [](const testing::TestParamInfo<int>& p) {
                           char name[8];
                           // Yields names such as opB4; test names may hold just letters, digits
                           // and underscores and must differ within the suite.
                           std::snprintf(name, sizeof name, "op%02X", p.param);
                           return std::string(name);
                         });

}  // namespace
