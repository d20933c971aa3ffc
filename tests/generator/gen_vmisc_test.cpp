// Vector mask, move, length, index and conversion generators: the draw order
// against the test's own LCG model, the forbidden bit combinations, the
// read-back and index rules, and whole programs of these opcodes decoded
// field by field.
#include <map>
#include <set>

#include "wq_gen.h"
#include "gen_util.h"

namespace {

// These are the top three bits of the x byte of word 0, so a mask number in bits 16-19 can share
// that byte with them.
constexpr uint32_t CX = 0x800000u, CX2 = 0x400000u, CS = 0x200000u;

// ---- the test's model of the core's cell and of the pickers ----------------
struct Model {
  // The running cell value. A test seeds it from the core's cell and compares the two after the
  // generator has run, so each draw here must stand for exactly one draw there.
  uint32_t c;
  const XYZD_MULTI& s;

  uint32_t r() { return c = lcg(c); }
  // The coin is bit 20 of the draw, not the low bit, and it uses up a whole step of the generator.
  bool coin() { return (r() & 0x100000u) != 0; }
  // The bound is inclusive: rand_mod(2) gives 0, 1 or 2, and rand_mod(63) covers a whole
  // 64-register window. An n of 0xffffffff would make the divisor zero.
  uint32_t rand_mod(uint32_t n) { return r() % (n + 1); }

  // Scalar fields, flt_md none (no extra coins).
  uint32_t sx_fix() { return 0x300000u + (r() & s.fix_mask_x); }
  // The base selects the register bank. With a mask of 0xf0000 this gives registers 32-47, while
  // the 0x300000 base of sx_fix gives 48-63.
  uint32_t sx_flt() { return 0x200000u + (r() & s.flt_mask_x); }
  // In the y and z bytes bit 7 flags a register: 0xb0 is the flag plus register 48, 0xa0 the flag
  // plus register 32. Immediates keep that bit clear.
  uint32_t sy_fix() { return 0xb000u + (r() & s.fix_mask_y); }
  uint32_t sy_flt() { return 0xa000u + (r() & s.flt_mask_y); }
  uint32_t sy_adr() { return (r() & 0x7fu) << 8; }
  uint32_t sz_fix() { return 0xb0u + (r() & s.fix_mask_z); }
  uint32_t sz_flt() { return 0xa0u + (r() & s.flt_mask_z); }
  uint32_t sz_adr() { return r() & 0x7fu; }
  // The number of draws depends on the outcome: an immediate costs two, the coin and the value,
  // and a register costs three, because the second coin is thrown only when the first comes up
  // set.
  uint32_t sy_flt_fix_adr() {
    if (!coin()) return sy_adr();
    return coin() ? sy_flt() : sy_fix();
  }
  uint32_t sy_fix_adr() { return coin() ? sy_fix() : sy_adr(); }
  uint32_t sz_flt_fix_adr() {
    if (!coin()) return sz_adr();
    return coin() ? sz_flt() : sz_fix();
  }

  // Mask registers: the drawn number in the window, or VM2.
  uint32_t vm(int i, uint32_t field, uint32_t vm2) {
    // The draw happens before the window is looked at, so an empty window still moves the cell on
    // by one step although the result is then the fixed VM2.
    const uint32_t v = r();
    const uint32_t m = s.vm_mask[i] & field;
    return m ? (v & m) : vm2;
  }
  uint32_t vm_x0() { return vm(0, 0xf0000u, 0x20000u); }
  uint32_t vmx() { return vm(1, 0xf000000u, 0x2000000u); }
  uint32_t vmy() { return vm(2, 0xf0000u, 0x20000u); }
  uint32_t vmz() { return vm(3, 0xf00u, 0x200u); }
  uint32_t vmx_neg() {
    // The limit of 5 is tested on the raw nibble, before the window mask. A drawn 7 is thrown away
    // even if the mask would have cut it to 3, so the number of draws does not depend on the
    // window; masking can only lower an accepted value.
    uint32_t v = r();
    while (((v >> 24) & 0xfu) > 5) v = r();
    const uint32_t m = s.vm_mask[1] & 0xf000000u;
    return m ? (v & m) : 0x2000000u;
  }

  // Vector registers.
  bool avoided(uint32_t v) const {
    // Each reserved number is cut to the window before the comparison, and an entry of 0xff gets
    // no special treatment: under a window mask of 0x3f it excludes register 63.
    for (uint32_t a : s.vr_avoid)
      if (v == ((a & s.vr_mask[3]) << 24)) return true;
    return false;
  }
  // The caller passes in a value it has already drawn, so an acceptable first value costs no
  // further step. The loop ends only if the window holds at least one register that is not
  // reserved.
  uint32_t vx_loop(uint32_t v0) {
    uint32_t v = v0 & s.vr_mask[0];
    while (avoided(v)) v = r() & s.vr_mask[0];
    return v;
  }
  uint32_t vx() {
    const uint32_t v = r();
    // With bit 30 clear, this same draw also supplies the register number. With it set, the result
    // is either the 0xff byte or a register from a fresh draw.
    if (!(v & 0x40000000u)) return vx_loop(v);
    const uint32_t w = s.vr_mask[3];
    // The 0xff byte needs the first two reserved entries in use, bit 6 of the draw set, and
    // entries 0 and 2 different within the window. If one of these fails, a second draw picks an
    // ordinary register.
    if (s.vr_avoid[0] == 0xff || s.vr_avoid[1] == 0xff || !(v & 0x40u) ||
        (s.vr_avoid[0] & w) == (s.vr_avoid[2] & w))
      return vx_loop(r());
    return 0xff000000u;
  }
  uint32_t vy() {
    const uint32_t v = r();
    // One draw serves both purposes: bit 22 lies just above the six register bits of the field, so
    // choosing 0xff costs no extra step.
    return (v & 0x400000u) ? 0xff0000u : (v & s.vr_mask[1]);
  }
  uint32_t vz() {
    const uint32_t v = r();
    return (v & 0x4000u) ? 0xff00u : (v & s.vr_mask[2]);
  }
  uint32_t diff_x_sv() {
    uint32_t v = vx();
    // A clash is settled by stepping to the next register without a draw. The mask wraps the step,
    // so 63 becomes 0: 0x3f000000 + 0x1000000 = 0x40000000, which masks to 0.
    if (v == s.vr_avoid[0] << 24) v = (v + 0x1000000u) & 0x3f000000u;
    return v;
  }
  uint32_t diff_z_sv() {
    uint32_t z = vz();
    // The reserved number is compared unmasked, so an entry of 0xff matches a z byte of 0xff. That
    // z then turns into register 0: 0xff00 + 0x100 = 0x10000, which masks to 0.
    if (z == s.vr_avoid[0] << 8) z = (z + 0x100u) & 0x3f00u;
    return z;
  }
  uint32_t diff_x_z() {
    const uint32_t x = vx();
    uint32_t z = vz();
    // Shifting x right by 16 lines its byte up with the z field. If both are 0xff, z becomes
    // register 0, so the two bytes still differ.
    if (z == x >> 16) z = (z + 0x100u) & 0x3f00u;
    return x | z;
  }
  uint32_t diff_x_z_sv() {
    const uint32_t x = diff_x_sv();
    const uint32_t z0 = diff_z_sv();
    uint32_t z = z0;
    // Here a clash is settled by drawing again, unlike the step in diff_x_z. Since z0 equals the x
    // register, leaving the loop with z different from z0 also proves that z differs from x.
    if (z0 == x >> 16)
      while (z == z0) z = diff_z_sv();
    return x | z;
  }
};

// What the generator must emit, from the model; `prev` is word 0 of the
// instruction before.
using Expect = Insn (*)(Model&, uint8_t op, uint8_t mark, uint32_t prev);

uint32_t kind(Model& m) {
  // Under MD0 nothing is drawn at all. MD1 and MD2 each cost one step, over two and three
  // outcomes, so the setting also shifts the draws that follow.
  const uint32_t k = Parameter.lvl_md == pv::MD1 ? m.rand_mod(1)
                     : Parameter.lvl_md == pv::MD2 ? m.rand_mod(2)
                                                   : 0;
  return k == 0 ? 0 : k == 1 ? CX : (CX | 1);
}

Insn e001(Model& m, uint8_t op, uint8_t, uint32_t) {
  // The mask in word 1 is drawn before the scalar register of word 0, and only for 0xa5 and 0xa6.
  // The opcode byte stays out of the expected word and is added by the test.
  const uint32_t w1 = (op == 0xa5 || op == 0xa6) ? m.vmy() : 0;
  uint32_t w0 = m.sx_fix();
  w0 |= kind(m);
  return {w0, w1};
}
Insn e011(Model& m, uint8_t, uint8_t, uint32_t) {
  // The fields are drawn in separate statements because C++ leaves the evaluation order of the
  // operands of | open. Joining them in one expression could change which draw lands in which
  // field.
  uint32_t w1 = m.vmx();
  w1 |= m.vmy();
  return {0, w1 | m.vmz()};
}
Insn e013(Model& m, uint8_t, uint8_t mark, uint32_t) {
  const uint32_t w0 = m.vm_x0();
  return {w0, mark == 4 ? m.diff_x_z_sv() : m.diff_x_z()};
}
Insn e015(Model& m, uint8_t, uint8_t mark, uint32_t prev) {
  // With mark 0xd0 the mask is copied from bits 16-19 of the previous instruction and no draw is
  // made, so the next field takes the step that vmy would have used.
  uint32_t w1 = mark == 0xd0 ? (prev & 0xf0000u) : m.vmy();
  w1 |= Parameter.vmall0 == pv::YES ? m.vmx_neg() : m.vmx();
  return {0, w1};
}
Insn e017(Model& m, uint8_t, uint8_t, uint32_t) {
  uint32_t w0 = m.sx_fix();
  w0 |= m.sy_flt_fix_adr();
  return {w0, m.vmz()};
}
Insn e018(Model& m, uint8_t, uint8_t mark, uint32_t) {
  uint32_t w0 = m.sy_flt_fix_adr();
  w0 |= m.vm_x0();
  return {w0, mark == 4 ? m.diff_x_z_sv() : m.diff_x_z()};
}
Insn e020(Model& m, uint8_t op, uint8_t, uint32_t) {
  uint32_t c = 0;
  if (op == 0xb5) c = m.r() & CX;
  if (op == 0xb6) {
    c = m.r() & CX;
    c |= m.r() & CX2;
  }
  c |= m.vm_x0();
  // When both bits come up, both are dropped rather than one. For 0xb6 two of the four draw
  // outcomes therefore end with neither bit set.
  if ((c & CX) && (c & CX2)) c &= ~(CX | CX2);
  uint32_t w1 = m.vmx();
  // This nibble is taken straight from the draw, without a window mask, so it can be 0-15 even
  // when the mask registers are limited.
  w1 |= m.r() & 0xf0000u;
  return {c, w1 | m.vz()};
}
Insn e024(Model& m, uint8_t, uint8_t mark, uint32_t) {
  uint32_t w0 = m.sx_flt();
  w0 |= m.sy_flt_fix_adr();
  return {w0, mark == 4 ? m.diff_x_sv() : m.vx()};
}
Insn e026(Model& m, uint8_t, uint8_t, uint32_t) {
  const uint32_t w1 = m.vmx();
  uint32_t w0 = m.sy_fix_adr();
  return {w0 | m.sz_flt_fix_adr(), w1};
}
Insn e027(Model& m, uint8_t, uint8_t mark, uint32_t) {
  const bool f = mark == 3 || mark == 4 || mark == 0x0c;
  // The draw is made in both forms. In a filler slot (f) its bit 15 is simply ignored, which keeps
  // the cell in step whatever the mark is.
  const uint32_t r = m.r();
  uint32_t y;
  if (!f && (r & 0x8000u)) {
    y = 0x8e00u;
  } else {
    const uint32_t L = InitialApRegDataArea[0].sreg[14].lo, v = r & 0x3f;
    // The result cannot exceed L, since v & L is at most L. With L = 20 a drawn 13 stays 13, while
    // 45 becomes 45 & 20 = 4.
    y = (v < L ? v : (v & L)) << 8;
  }
  // The length kind is not drawn here but read from lvl_mode, which an earlier step has set. A
  // filler slot loses the CX bit and keeps the low bit of z.
  const int32_t mode = lvl_mode[0];
  uint32_t k = mode == 1 ? CX : mode == 2 ? (CX | 1) : 0;
  if (f) k &= ~CX;
  return {y | k, 0};
}
Insn e029(Model& m, uint8_t, uint8_t mark, uint32_t) {
  const uint32_t w1 = mark == 4 ? m.diff_x_sv() : m.vx();
  // The z operand is drawn before y, the reverse of e026, and after the vector register.
  uint32_t w0 = m.sz_flt_fix_adr();
  return {w0 | m.sy_flt_fix_adr(), w1};
}
Insn e050(Model& m, uint8_t op, uint8_t mark, uint32_t) {
  uint32_t w0 = m.vm_x0();
  if (op == 0x9f) {
    const uint32_t b = m.r() & (Parameter.cvs_md == pv::YES ? 0xe00000u : 0xc00000u);
    w0 |= b;
    // CS forces an even mask number by clearing its lowest bit, so a drawn mask 7 becomes 6. For
    // 0xae the bit is cleared whatever the control bits are.
    if (b & CS) w0 &= ~0x10000u;
  }
  if (op == 0xae) w0 = (w0 | (m.r() & 0xc00000u)) & ~0x10000u;
  uint32_t w1 = mark == 4 ? m.diff_x_sv() : m.vx();
  return {w0, w1 | m.vy()};
}
Insn e058(Model& m, uint8_t, uint8_t, uint32_t) {
  uint32_t y = m.sy_flt_fix_adr();
  // The operand above has been drawn already, and its steps stay used even though the value is
  // replaced. The new index is drawn from 0-63 until it differs from the set-up register.
  if (vseq_vx[0] != 0xff) {
    uint32_t k;
    do k = m.rand_mod(63);
    while (k == vseq_vx[0]);
    y = k << 8;
  }
  // Only a full 64-register window keeps the register form, and then it is S14 whichever register
  // was drawn. In a narrower window the flag is stripped and the rest serves as an immediate.
  if (m.s.vr_mask[0] == 0x3f000000u && (y & 0x8000u)) return {0x8e00u, 0};
  if (m.s.vr_mask[0] != 0x3f000000u) y &= 0x7fffu;
  // The immediate is cut to the window of the z field. Immediates are drawn from 0-127, so with a
  // full window 69 (0x45) comes out as 5.
  return {y & m.s.vr_mask[2] & 0x3f00u, 0};
}

// One row ties a generator to its model function and to the opcodes both are run with. A new
// generator joins the draw-order test by adding a row.
struct GenRow {
  const char* name;
  Gen gen;
  Expect expect;
  std::vector<uint8_t> ops;
};
const GenRow kRows[] = {
    {"op_rr_001_v", op_rr_001_v, e001, {0x2e, 0x2f, 0xa5, 0xa6}},
    {"op_rr_011_v", op_rr_011_v, e011, {0x84, 0x85, 0x86, 0x87, 0x94}},
    {"op_rr_013_v", op_rr_013_v, e013, {0x8d}},
    {"op_rr_014_v", op_rr_014_v, e013, {0x9d}},
    {"op_rr_015_v", op_rr_015_v, e015, {0x95}},
    {"op_rr_017_v", op_rr_017_v, e017, {0xa7}},
    {"op_rr_018_v", op_rr_018_v, e018, {0x9c}},
    {"op_rr_020_v", op_rr_020_v, e020, {0xb4, 0xb5, 0xb6}},
    {"op_rr_024_v", op_rr_024_v, e024, {0x9e}},
    {"op_rr_026_v", op_rr_026_v, e026, {0xb7}},
    {"op_rr_027_v", op_rr_027_v, e027, {0xbf}},
    {"op_rr_029_v", op_rr_029_v, e029, {0x8e}},
    {"op_rr_050_v", op_rr_050_v, e050, {0x8f, 0x9f, 0xae}},
    {"op_rr_058_v", op_rr_058_v, e058, {0xaf}},
};

// ---- direct calls on a prepared state -----------------------------------------
class GenVmisc : public GenCase {
 protected:
  void SetUp() override {
    GenCase::SetUp();
    params({"miscva"}, {"cmb_no=200", "flt_md=none", "vl_rnd=no"});
    new_case(0x5151);
    ASSERT_NE(Parameter.hal_md, 1);
    XYZD_MULTI& s = xyzd_multi[0];
    // Four mask bits per field open all sixteen registers of each scalar bank.
    s.fix_mask_x = s.flt_mask_x = 0xf0000;
    s.fix_mask_y = s.flt_mask_y = 0xf00;
    s.fix_mask_z = s.flt_mask_z = 0xf;
    windows(0x3f, 0xf);
    // 0xff marks an entry as not in use, for the reserved registers and for the set-up VSEQ
    // register alike.
    s.vr_avoid[0] = s.vr_avoid[1] = s.vr_avoid[2] = 0xff;
    vseq_vx[0] = 0xff;
    start(0);
  }
  // The same window size in every field, as the driver sets them.
  static void windows(uint32_t vr, uint32_t vm) { set_vector_windows(vr, vm); }
  // A fresh write position with one instruction before it, whose word 0 is
  // `prev`.
  static void start(uint8_t mark, uint32_t prev = 0x95000000u) {
    std::memset(Mkinst_b[0][0], 0, 0x200);
    // An instruction is eight bytes, so offset 0xf8 is word 0 of the one just before the write
    // position at 0x100. Its word 1 stays zero from the memset.
    std::memcpy(Mkinst_b[0][0] + 0xf8, &prev, 4);
    write_at_0x100(3, mark);
  }
  // Hides the base version to check the opcode byte on each call, so the tests can look at the
  // other fields alone.
  static Insn make(Gen g, uint8_t op) {
    const Insn i = GenCase::make(g, op);
    EXPECT_EQ(i.w0 >> 24, op);
    return i;
  }
};

TEST_F(GenVmisc, EveryGeneratorDrawsInTheModelsOrder) {
  static const uint8_t marks[] = {0, 4, 0xd0, 3, 0x0c, 0x30};
  static const uint8_t lvl[] = {pv::MD0, pv::MD1, pv::MD2};
  XYZD_MULTI& s = xyzd_multi[0];
  // The settings vary by a chain of their own, so choosing them does not touch the cell whose
  // draws are being compared.
  uint32_t mix = 99;
  for (const GenRow& row : kRows) {
    for (uint8_t op : row.ops) {
      for (int i = 0; i < 240; ++i) {
        mix = lcg(mix);
        Parameter.lvl_md = lvl[i % 3];
        Parameter.vmall0 = (i / 3) % 2 ? pv::YES : pv::NO;
        Parameter.cvs_md = (i / 6) % 2 ? pv::YES : pv::NO;
        lvl_mode[0] = (i / 2) % 3;
        vseq_vx[0] = i % 5 == 0 ? (mix >> 8) % 64 : 0xff;
        // Reserved registers, none, or all three in use.
        if (i % 4 == 0) {
          s.vr_avoid[0] = s.vr_avoid[1] = s.vr_avoid[2] = 0xff;
        } else {
          s.vr_avoid[0] = (mix >> 10) % 64;
          s.vr_avoid[1] = (mix >> 16) % 64;
          // Making entries 0 and 2 equal reaches the branch of vx that refuses the 0xff byte
          // although all three entries are in use.
          s.vr_avoid[2] = i % 7 == 0 ? s.vr_avoid[0] : (mix >> 22) % 64;
        }
        // Some rounds shrink the vector window to eight registers, and others empty the mask
        // windows so that the VM2 fallback is taken.
        windows(i % 8 == 1 ? 0x7 : 0x3f, i % 9 == 2 ? 0 : 0xf);
        const uint8_t mark = marks[i % 6];
        const uint32_t prev = 0x81000000u | (mix & 0xff0000u);
        start(mark, prev);
        // The model starts from a copy of the cell and must run before the generator, which moves
        // the cell and may write to the same state: LVIX overwrites vr_avoid[2].
        Model m{exc_new_cp_seed[0], s};
        const Insn want = row.expect(m, op, mark, prev);
        const Insn got = make(row.gen, op);
        ASSERT_EQ(got.w0, (static_cast<uint32_t>(op) << 24) | want.w0)
            << row.name << " op " << std::hex << +op << " i " << std::dec << i;
        ASSERT_EQ(got.w1, want.w1) << row.name << " op " << std::hex << +op << " i " << std::dec << i;
        // Equal words are not enough: a surplus or missing draw at the end would only show in the
        // next instruction, so the cell itself is compared too.
        ASSERT_EQ(exc_new_cp_seed[0], m.c) << row.name << " leaves the cell elsewhere, i " << i;
      }
    }
  }
}

TEST_F(GenVmisc, LengthKindsFollowLvlMd) {
  struct Case {
    uint8_t lvl_md;
    std::set<uint32_t> kinds;  // x-field cx with the z byte
  };
  const Case cases[] = {{pv::MD0, {0}}, {pv::MD1, {0, CX}}, {pv::MD2, {0, CX, CX | 1}}};
  for (const Case& c : cases) {
    Parameter.lvl_md = c.lvl_md;
    for (uint8_t op : {0x2e, 0x2f, 0xa5, 0xa6}) {
      std::set<uint32_t> seen;
      for (int i = 0; i < 200; ++i) {
        start(0);
        // The cell's low bit alternates from step to step: an extra step now
        // and then lets both parities reach the length draw.
        if (i % 3 == 0) gen_draw(0);
        const Insn in = make(op_rr_001_v, op);
        seen.insert(in.w0 & (CX | 0xff));
        // Bit 7 of the x byte is CX, so it is masked off before the register number is checked.
        const uint32_t x = (in.w0 >> 16) & 0x7f;
        EXPECT_TRUE(x >= 48 && x <= 63) << x;
        EXPECT_EQ(in.w0 & 0x40ff00u, 0u);
        if (op == 0xa5 || op == 0xa6) {
          EXPECT_EQ(in.w1 & ~0xf0000u, 0u);
        } else {
          EXPECT_EQ(in.w1, 0u);
        }
      }
      // Set equality works both ways: no other kind may appear, and each listed kind must turn up
      // within the 200 rounds.
      EXPECT_EQ(seen, c.kinds) << std::hex << +op;
    }
  }
}

TEST_F(GenVmisc, LvlInAFillerSlotHasAnImmediateLengthAndNoCx) {
  struct Case {
    uint8_t mark;
    int32_t mode;
    bool imm;
    uint32_t bits;  // cx and z as emitted
  };
  const Case cases[] = {{3, 1, true, 0},     {3, 2, true, 1},     {4, 2, true, 1},
                        {0x0c, 1, true, 0},  {0x0c, 0, true, 0},  {0x30, 1, false, CX},
                        {0x30, 2, false, CX | 1}, {0, 0, false, 0}};
  const uint32_t L = InitialApRegDataArea[0].sreg[14].lo;
  for (const Case& c : cases) {
    lvl_mode[0] = c.mode;
    bool reg = false;
    for (int i = 0; i < 200; ++i) {
      start(c.mark);
      const Insn in = make(op_rr_027_v, 0xbf);
      EXPECT_EQ(in.w0 & 0xff00ffu, c.bits) << +c.mark;
      EXPECT_EQ(in.w1, 0u);
      const uint32_t y = (in.w0 >> 8) & 0xff;
      if (y & 0x80) {
        EXPECT_EQ(y, 0x8eu);
        EXPECT_FALSE(c.imm);
        reg = true;
      } else {
        EXPECT_LE(y, L);
      }
    }
    // The register form must be seen at least once outside the filler marks, so a generator that
    // emitted only immediates would fail here.
    EXPECT_EQ(reg, !c.imm) << +c.mark;
  }
}

TEST_F(GenVmisc, MaskGeneratorsNeverEmitCxWithCx2) {
  std::map<uint8_t, std::set<uint32_t>> seen;
  for (int i = 0; i < 400; ++i)
    for (uint8_t op : {0xb4, 0xb5, 0xb6}) {
      start(0);
      const Insn in = make(op_rr_020_v, op);
      seen[op].insert(in.w0 & (CX | CX2));
      EXPECT_EQ(in.w0 & 0x30ffffu, 0u);
      EXPECT_EQ(in.w1 & 0xf0f000ffu, 0u);
      const uint32_t vz = (in.w1 >> 8) & 0xff;
      EXPECT_TRUE(vz == 0xff || vz < 64) << vz;
    }
  EXPECT_EQ(seen[0xb4], (std::set<uint32_t>{0}));
  EXPECT_EQ(seen[0xb5], (std::set<uint32_t>{0, CX}));
  EXPECT_EQ(seen[0xb6], (std::set<uint32_t>{0, CX, CX2}));
}

TEST_F(GenVmisc, ConversionsMakeTheMaskEvenWhereTheyMust) {
  for (uint8_t cvs : {pv::NO, pv::YES}) {
    Parameter.cvs_md = cvs;
    std::set<uint32_t> vcvs_bits, vcvh_bits;
    bool odd_vcvs = false;
    for (int i = 0; i < 600; ++i) {
      start(0);
      const Insn h = make(op_rr_050_v, 0xae);
      EXPECT_EQ(h.w0 & 0x10000u, 0u);
      vcvh_bits.insert(h.w0 & 0xf00000u);
      start(0);
      const Insn s = make(op_rr_050_v, 0x9f);
      vcvs_bits.insert(s.w0 & 0xf00000u);
      if (s.w0 & CS) {
        EXPECT_EQ(s.w0 & 0x10000u, 0u);
      } else if (s.w0 & 0x10000u) {
        odd_vcvs = true;
      }
      start(0);
      const Insn d = make(op_rr_050_v, 0x8f);
      EXPECT_EQ(d.w0 & 0xf0ffffu, 0u);
      EXPECT_EQ(d.w1 & 0xffffu, 0u);
    }
    EXPECT_EQ(vcvh_bits, (std::set<uint32_t>{0, CX, CX2, CX | CX2}));
    bool any_cs = false;
    for (uint32_t b : vcvs_bits) any_cs |= (b & CS) != 0;
    EXPECT_EQ(any_cs, cvs == pv::YES);
    // Both control bits without CS must occur for either setting, which shows that cvs_md governs
    // the CS bit alone.
    EXPECT_EQ(vcvs_bits.count(CX | CX2), 1u);
    // An odd mask must still appear where CS is clear; otherwise a generator that evened every
    // mask would pass.
    EXPECT_TRUE(odd_vcvs);
  }
}

TEST_F(GenVmisc, MovesNeverNameOneRegisterTwice) {
  XYZD_MULTI& s = xyzd_multi[0];
  // 0 and 63 are the two ends of the window; reserving 63 makes a clash step wrap round to 0.
  for (uint32_t avoid : {0u, 17u, 63u})
    for (uint8_t mark : {0, 4})
      for (int i = 0; i < 200; ++i) {
        s.vr_avoid[0] = avoid;
        // Entries 1 and 2 are in use and differ from each reserved number tried, so vx may also
        // return the 0xff byte. The inequality below covers that byte too.
        s.vr_avoid[1] = 5;
        s.vr_avoid[2] = 9;
        for (auto [g, op] : {std::pair<Gen, uint8_t>{op_rr_013_v, 0x8d}, {op_rr_014_v, 0x9d},
                             {op_rr_018_v, 0x9c}}) {
          start(mark);
          const Insn in = make(g, op);
          const uint32_t vx = in.w1 >> 24, vz = (in.w1 >> 8) & 0xff;
          EXPECT_NE(vx, vz) << std::hex << in.w1;
          EXPECT_EQ(in.w1 & 0x00ff00ffu, 0u);
          if (mark == 4) {
            EXPECT_NE(vx, avoid);
          }
        }
      }
}

TEST_F(GenVmisc, NegmTakesTheGathersMaskAfterAGather) {
  for (uint32_t m = 0; m < 16; ++m) {
    // The extra 0x400000 bit sits in the same byte as the mask number. The check below compares
    // the whole byte, so it fails if more than the low four bits are copied.
    start(mk::VGT_ROW, 0xa1000000u | 0x400000u | (m << 16) | 0x8b8c);
    const Insn in = make(op_rr_015_v, 0x95);
    EXPECT_EQ((in.w1 >> 16) & 0xff, m);
    EXPECT_EQ(in.w0, 0x95000000u);
  }
  // At the start of the program there is no instruction to read back.
  start(mk::VGT_ROW);
  // Moving the write pointer to the start of the buffer with a byte count of zero leaves nothing
  // before it, and the mask must then come out as 0.
  xyzd_multi[0].inst_wp = reinterpret_cast<uint32_t*>(Mkinst_b[0][0]);
  xyzd_multi[0].inst_bytes = 0;
  EXPECT_EQ(make(op_rr_015_v, 0x95).w1 & 0xff0000u, 0u);
  // vmall0: the destination is one of VM0-VM5.
  Parameter.vmall0 = pv::YES;
  std::set<uint32_t> dst;
  for (int i = 0; i < 300; ++i) {
    start(0);
    dst.insert(make(op_rr_015_v, 0x95).w1 >> 24);
  }
  EXPECT_EQ(dst, (std::set<uint32_t>{0, 1, 2, 3, 4, 5}));
}

TEST_F(GenVmisc, LvixNeverNamesTheSetUpVseqRegisterAndRecordsVixr) {
  XYZD_MULTI& s = xyzd_multi[0];
  const uint32_t s14 = InitialApRegDataArea[0].sreg[14].lo;
  // Without a set-up VSEQ: S14 or an immediate, which vr_avoid[2] records.
  bool saw_s14 = false, saw_imm = false;
  for (int i = 0; i < 300; ++i) {
    start(0);
    // The generator overwrites this entry on each call, so it is cleared first to make sure the
    // value checked below comes from this round.
    s.vr_avoid[2] = 0xff;
    const Insn in = make(op_rr_058_v, 0xaf);
    EXPECT_EQ(s.word0, in.w0);
    EXPECT_EQ(in.w1, 0u);
    EXPECT_EQ(in.w0 & 0xff00ffu, 0u);
    const uint32_t y = (in.w0 >> 8) & 0xff;
    if (y == 0x8e) {
      saw_s14 = true;
      EXPECT_EQ(s.vr_avoid[2], s14 & 0x3f);
    } else {
      saw_imm = true;
      EXPECT_LT(y, 64u);
      EXPECT_EQ(s.vr_avoid[2], y);
    }
  }
  EXPECT_TRUE(saw_s14 && saw_imm);
  // After a set-up VSEQ every index is an immediate other than its vx.
  for (uint32_t v : {0u, 1u, 31u, 62u, 63u}) {
    vseq_vx[0] = v;
    for (int i = 0; i < 200; ++i) {
      start(0);
      const uint32_t y = (make(op_rr_058_v, 0xaf).w0 >> 8) & 0xff;
      EXPECT_LT(y, 64u);
      EXPECT_NE(y, v);
      EXPECT_EQ(s.vr_avoid[2], y);
    }
  }
  // Narrower windows: no register flag and the index inside the Vz window.
  vseq_vx[0] = 0xff;
  windows(0x7, 0xf);
  for (int i = 0; i < 300; ++i) {
    start(0);
    const uint32_t y = (make(op_rr_058_v, 0xaf).w0 >> 8) & 0xff;
    EXPECT_LT(y, 8u);
    EXPECT_EQ(s.vr_avoid[2], y);
  }
  // A floating-point mode gives immediates 0-31 only.
  windows(0x3f, 0xf);
  Parameter.flt_md = pv::FLT8B;
  for (int i = 0; i < 300; ++i) {
    start(0);
    EXPECT_LT((make(op_rr_058_v, 0xaf).w0 >> 8) & 0xff, 32u);
  }
}

// ---- whole programs of these opcodes ---------------------------------------------
const char* kOnlyOurs =
    "selopa=smvl/svl/lzvm/tovm/andm/orm/xorm/eqvm/nndm/vcp/vex/negm/svm/vmv/vfmk/vfms/vfmf/"
    "lvs/lvm/lvl/lsv/vcvd/vcvs/vcvh/lvix";
const std::set<uint8_t> kOurs = {0x2e, 0x2f, 0xa5, 0xa6, 0x84, 0x85, 0x86, 0x87, 0x94,
                                 0x8d, 0x9d, 0x95, 0xa7, 0x9c, 0xb4, 0xb5, 0xb6, 0x9e,
                                 0xb7, 0xbf, 0x8e, 0x8f, 0x9f, 0xae, 0xaf};

// Each limit is given twice: the string goes to the driver as a parameter, the number is what the
// checker expects of it. The two must agree, as "1/4" with 4 of 16 mask registers or "1/8" with 8
// of 64 vector registers.
struct ProgCase {
  const char* lvl_md;
  const char* vmall0;
  const char* cvs_md;
  const char* vrg_no;
  int vr;  // registers per vector field
  const char* vmr_no;
  int vm;  // mask registers per field (1: VM2 only)
  const char* flt_md;
  const char* reg_no;
  int sr;  // scalar registers per field
};

struct Win {
  ProgCase c;
  bool flt;
  uint32_t L;
  // A floating-point mode halves the vx range only when the full set is open. With 32 or fewer
  // registers the window is already small enough.
  int vx_n() const { return c.vr == 64 && flt ? 32 : c.vr; }
};

// A single mask register means VM2, not VM0, which matches the fallback for an empty window.
bool vm_ok(uint32_t n, const Win& w) { return w.c.vm == 1 ? n == 2 : n < static_cast<uint32_t>(w.c.vm); }
bool vr_ok(uint32_t b, int n) { return b == 0xff || b < static_cast<uint32_t>(n); }
bool sreg_ok(uint32_t n, const Win& w) {
  // Both scalar banks are cut to the same size: with sr = 4 the allowed registers are 32-35 and
  // 48-51.
  return (n >= 48 && n < 48u + w.c.sr) || (n >= 32 && n < 32u + w.c.sr);
}
// A y or z operand: a data register with its flag, or an immediate.
bool opnd_ok(uint32_t b, const Win& w) { return !(b & 0x80) || sreg_ok(b & 0x7f, w); }

// "" when the instruction keeps every rule of its opcode.
std::string check(const Insn& in, const Win& w) {
  const uint32_t op = in.w0 >> 24, x = (in.w0 >> 16) & 0xff, y = (in.w0 >> 8) & 0xff,
                 z = in.w0 & 0xff, m = x & 0xf;
  const uint32_t b3 = in.w1 >> 24, b2 = (in.w1 >> 16) & 0xff, b1 = (in.w1 >> 8) & 0xff,
                 b0 = in.w1 & 0xff;
  const bool md0 = std::string(w.c.lvl_md) == "md0", md2 = std::string(w.c.lvl_md) == "md2";
  const bool vmall0 = std::string(w.c.vmall0) == "yes", cvs = std::string(w.c.cvs_md) == "yes";
  // cx and z = 1 by lvl_md; a filler LVL drops cx and keeps z.
  auto kind_ok = [&] {
    if (md0) return (x & 0x80) == 0 && z == 0;
    // z = 1 needs md2 and normally comes together with CX. Only 0xbf may carry it alone, since a
    // filler slot removes CX and leaves z.
    return z == 0 || (z == 1 && md2 && ((x & 0x80) || op == 0xbf));
  };
  switch (op) {
    case 0x2e: case 0x2f: case 0xa5: case 0xa6:
      if ((x & 0x7f) < 48 || !sreg_ok(x & 0x7f, w) || y != 0 || !kind_ok())
        return "x/y/z";
      if (op <= 0x2f ? in.w1 != 0 : ((in.w1 & ~0xf0000u) != 0 || !vm_ok(b2, w))) return "w1";
      return "";
    case 0x84: case 0x85: case 0x86: case 0x87: case 0x94:
      if ((in.w0 & 0xffffff) != 0 || b0 != 0 || !vm_ok(b3, w) || !vm_ok(b2, w) || !vm_ok(b1, w))
        return "mask op";
      return "";
    case 0x8d: case 0x9d: case 0x9c:
      if ((x & 0xf0) != 0 || !vm_ok(m, w) || z != 0) return "x/z";
      if (op == 0x9c ? !opnd_ok(y, w) : y != 0) return "y";
      // Stepping vz off vx may reach the register just above the window.
      if (b2 != 0 || b0 != 0 || !vr_ok(b3, w.vx_n()) || !vr_ok(b1, w.c.vr + 1) || b3 == b1)
        return "w1";
      return "";
    case 0x95:
      if ((in.w0 & 0xffffff) != 0 || b1 != 0 || b0 != 0 || !vm_ok(b2, w) || !vm_ok(b3, w))
        return "negm";
      if (vmall0 && b3 > 5) return "vmall0";
      return "";
    case 0xa7:
      if (!sreg_ok(x, w) || x < 48 || !opnd_ok(y, w) || z != 0) return "svm w0";
      if ((in.w1 & ~0xf00u) != 0 || !vm_ok(b1, w)) return "svm w1";
      return "";
    case 0xb4: case 0xb5: case 0xb6: {
      const uint32_t c = x & 0xf0;
      if (op == 0xb4 ? c != 0 : op == 0xb5 ? (c & ~0x80u) != 0 : (c & ~0xc0u) != 0 || c == 0xc0)
        return "control";
      if (!vm_ok(m, w) || y != 0 || z != 0) return "vfmk w0";
      // The second field is held to 15 and not to the mask window, because the generator takes all
      // four bits as drawn.
      if (!vm_ok(b3, w) || b2 > 15 || !vr_ok(b1, w.c.vr) || b0 != 0) return "vfmk w1";
      return "";
    }
    case 0x9e:
      // The x register must come from the bank at 32, the opposite of 0xa7, which accepts only the
      // one at 48.
      if (!sreg_ok(x, w) || x >= 48 || !opnd_ok(y, w) || z != 0) return "lvs w0";
      if ((in.w1 & 0xffffff) != 0 || !vr_ok(b3, w.vx_n())) return "lvs w1";
      return "";
    case 0xb7:
      if (x != 0 || !opnd_ok(y, w) || !opnd_ok(z, w)) return "lvm w0";
      if ((in.w1 & ~0xf000000u) != 0 || !vm_ok(b3, w)) return "lvm w1";
      return "";
    case 0xbf:
      if ((x & 0x7f) != 0 || !kind_ok() || in.w1 != 0) return "lvl";
      // A register operand must be S14 or S25 (0x8e or 0x99); an immediate may go up to and
      // including L.
      if ((y & 0x80) ? (y != 0x8e && y != 0x99) : y > w.L) return "lvl y";
      return "";
    case 0x8e:
      if (x != 0 || !opnd_ok(y, w) || !opnd_ok(z, w)) return "lsv w0";
      if ((in.w1 & 0xffffff) != 0 || !vr_ok(b3, w.vx_n())) return "lsv w1";
      return "";
    case 0x8f: case 0x9f: case 0xae: {
      const uint32_t c = x & 0xf0;
      const uint32_t allowed = op == 0x8f ? 0 : (op == 0x9f && cvs) ? 0xe0 : 0xc0;
      if ((c & ~allowed) != 0 || !vm_ok(m, w) || y != 0 || z != 0) return "cv w0";
      if ((op == 0xae || (c & 0x20)) && (m & 1)) return "odd m";
      const bool vf = w.flt && w.c.vr == 64;
      // In a floating-point mode with all registers open, vy is confined to 32-63, apart from the
      // vx range of 0-31, and the 0xff byte is not accepted there. In the other cases it follows
      // the plain window.
      if (!vr_ok(b3, w.vx_n()) || (vf ? (b2 < 32 || b2 > 63) : !vr_ok(b2, w.c.vr)) || b1 || b0)
        return "cv w1";
      return "";
    }
    case 0xaf:
      if (x != 0 || z != 0 || in.w1 != 0) return "lvix";
      // The S14 form is legal only with the full window and no floating-point mode. Otherwise y
      // must be an immediate below 32 in a floating-point mode, or below the window size without
      // one.
      if (y == 0x8e ? (w.flt || w.c.vr != 64) : y >= static_cast<uint32_t>(w.flt ? 32 : w.c.vr))
        return "lvix y";
      return "";
    case 0x06:
      return "";  // the LEA before an LVL
  }
  return "opcode";
}

class GenVmiscProgram : public GenCase, public ::testing::WithParamInterface<ProgCase> {};

TEST_P(GenVmiscProgram, EveryInstructionDecodesInsideItsRules) {
  const ProgCase& c = GetParam();
  params({"miscva", "fltpva"},
         {kOnlyOurs, "cmb_no=2500", "vl_rnd=no", std::string("lvl_md=") + c.lvl_md,
          std::string("vmall0=") + c.vmall0, std::string("cvs_md=") + c.cvs_md,
          std::string("vrg_no=") + c.vrg_no, std::string("vmr_no=") + c.vmr_no,
          std::string("flt_md=") + c.flt_md, std::string("reg_no=") + c.reg_no});
  std::set<uint8_t> seen;
  for (uint32_t seed : {3u, 0x7777u, 0xc0ffee11u}) {
    // The length kind lives on from case to case; start as a fresh run does.
    lvl_mode[0] = 0;
    new_case(seed);
    const Win w{c, std::string(c.flt_md) != "none", InitialApRegDataArea[0].sreg[14].lo};
    gen();
    const std::vector<Insn> p = program();
    // The count equals cmb_no, so the LEAs inserted before an LVL are part of the total and not
    // added to it.
    ASSERT_EQ(p.size(), 2500u);
    for (size_t i = 0; i < p.size(); ++i) {
      const std::string e = check(p[i], w);
      ASSERT_EQ(e, "") << "instruction " << i << " " << std::hex << p[i].w0 << " " << p[i].w1;
      seen.insert(static_cast<uint8_t>(p[i].w0 >> 24));
      // An LVL right after its LEA carries the kind that LEA chose.
      const uint8_t mark = bf_af_flg_tbl_kx[0][0][i];
      if ((p[i].w0 >> 24) == 0xbf && (mark == 3 || mark == 4 || mark == 0x0c)) {
        EXPECT_EQ(p[i].w0 & CX, 0u);
      }
    }
  }
  // The LEA comes along with LVL and is not one of the selected opcodes, so it is removed before
  // the exact comparison. Across the three seeds each selected opcode has to occur at least once.
  seen.erase(0x06);
  EXPECT_EQ(seen, kOurs);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, GenVmiscProgram,
    ::testing::Values(ProgCase{"md0", "no", "no", "all", 64, "all", 16, "none", "all", 16},
                      ProgCase{"md2", "yes", "yes", "all", 64, "1/4", 4, "8b", "1/2", 8},
                      ProgCase{"md1", "no", "yes", "1/8", 8, "1/16", 1, "none", "1/16", 1},
                      ProgCase{"md2", "yes", "no", "1/2", 32, "all", 16, "4b", "1/4", 4}));

}  // namespace
