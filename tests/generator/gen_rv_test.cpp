// The RV-format generators: every member's fields and draw order against a
// model of its own (its own LCG and pickers, driven by a recipe per
// opcode), the set-up shapes and the operands they tie together, the
// control-bit draws, and whole programs of the vector groups decoded
// instruction by instruction.
#include <cstdlib>
#include <map>
#include <sstream>

#include "wq_gen.h"
#include "gen_util.h"
#include "wq_rv.h"

namespace {

constexpr uint32_t CX = 0x800000, CX2 = 0x400000, CS = 0x200000, CS2 = 0x100000;

// ---------------------------------------------------------------------------
// The model: the cell, the pickers under the windows the tests use (reg_no,
// vrg_no and vmr_no all), and a recipe interpreter.
struct Model {
  uint32_t c;
  bool flt;        // flt_md not none: float window V32-V63, Vx V0-V31
  bool pkvsht, div_md;
  uint32_t a[3];   // vr_avoid
  uint8_t mark;
  uint32_t vsqrt1;
  uint32_t back;   // word 1 of the instruction two places back

  // Advances the cell and returns its new value, so c is at once the last random number and the
  // seed of the next.
  uint32_t nx() { return c = lcg(c); }
  bool coin() { return (nx() & 0x100000) != 0; }
  uint32_t vxm() const { return flt ? 0x1f000000u : 0x3f000000u; }
  bool avoided(uint32_t v) const {
    // Entries are cut to six bits before the comparison, so an empty entry of 0xff also keeps the
    // pick away from register 63.
    for (uint32_t x : a)
      if (v == (x & 0x3f) << 24) return true;
    return false;
  }
  // The caller's draw is used first, and another is taken only after a collision. At most three
  // registers are avoided out of 32 or 64, so a free one remains.
  uint32_t loop(uint32_t r) {
    uint32_t v = r & vxm();
    while (avoided(v)) v = nx() & vxm();
    return v;
  }
  uint32_t Vx() {
    const uint32_t r = nx();
    // With bit 0x40000000 clear, the same draw supplies the register. With it set, the result is
    // either a register from a second draw or the empty field 0xff, which costs no further draw.
    if (!(r & 0x40000000)) return loop(r);
    // The empty field needs four things: vr_avoid[0] and [1] both filled, bit 0x40 set in the
    // draw, and vr_avoid[0] and [2] naming different registers. Any one missing forces a real
    // register.
    if (a[0] == 0xff || a[1] == 0xff || !(r & 0x40) || (a[0] & 0x3f) == (a[2] & 0x3f)) return loop(nx());
    return 0xff000000;
  }
  uint32_t diff_x() {
    uint32_t v = Vx();
    return v == a[0] << 24 ? (v + 0x1000000) & 0x3f000000 : v;
  }
  uint32_t Vy() { uint32_t r = nx(); return (r & 0x400000) ? 0xff0000 : r & 0x3f0000; }
  uint32_t Vz() { uint32_t r = nx(); return (r & 0x4000) ? 0xff00 : r & 0x3f00; }
  uint32_t Vw() { uint32_t r = nx(); return (r & 0x40) ? 0xff : r & 0x3f; }
  // In float mode five random bits are moved up by 32, so a drawn 5 becomes register 37 and the
  // field is never empty. Otherwise the plain picker applies, which can return 0xff.
  uint32_t VyF() { return flt ? (nx() & 0x1f0000) + 0x200000 : Vy(); }
  uint32_t VzF() { return flt ? (nx() & 0x1f00) + 0x2000 : Vz(); }
  uint32_t VwF() { return flt ? (nx() & 0x1f) + 0x20 : Vw(); }
  // The register nibble is drawn before the coin, and the coin is drawn only in float mode. The y
  // byte is 0xb0 to 0xbf, or 0xa0 to 0xaf when float mode and the coin agree.
  uint32_t Syfix() { uint32_t r = nx(); return (flt && coin()) ? 0xa000 + (r & 0xf00) : 0xb000 + (r & 0xf00); }
  uint32_t Syflt() {
    uint32_t r = nx();
    // Two coins must both succeed, so about a quarter of float-mode picks land in the 0xb0 range.
    // The second coin is not drawn if the first fails.
    if (flt && coin() && coin()) return 0xb000 + (r & 0xf00);
    return 0xa000 + (r & 0xf00);
  }
  // Seven bits leave 0x8000 clear, which keeps this form distinct from the register forms above,
  // whose y byte starts at 0xa0.
  uint32_t Syadr() { return (nx() & 0x7f) << 8; }
  uint32_t Sy_fix_adr() { return coin() ? Syfix() : Syadr(); }
  uint32_t Sy_flt_fix_adr() {
    if (!coin()) return Syadr();
    return coin() ? Syflt() : Syfix();
  }
  // Short-circuiting matters to the draw count: the first successful coin ends the tossing. The
  // address form needs three failures in a row, about one pick in eight.
  uint32_t Sy_flt_adr() { return (coin() || coin() || coin()) ? Syflt() : Syadr(); }

  // One instruction by its recipe; tokens in draw order.
  Insn run(uint8_t op, const char* recipe) {
    uint32_t x = 0, m = 0, sy = 0, ycp = 0, vx = 0, vy = 0, vz = 0, vw = 0, pk = 0;
    bool even_cx = false, force40 = false;
    std::istringstream in(recipe);
    std::string t;
    while (in >> t) {
      if (t == "M") m = nx() & 0xf0000;
      else if (t[0] == 'p') x |= nx() & std::strtoul(t.c_str() + 1, nullptr, 16);
      else if (t[0] == 'r') {
        uint32_t r = nx();
        const uint32_t mask = std::strtoul(t.c_str() + 1, nullptr, 16);
        // Redraws only when the mask lets both cs and cs2 through. A mask such as 0x800000
        // therefore costs exactly one draw, whatever the other bits of the number are.
        if ((mask & 0x300000) == 0x300000)
          while ((r & 0x300000) == 0x300000) r = nx();
        x |= r & mask;
      } else if (t == "Drop") { if (x == CS2) x = 0; }
      else if (t == "Fix") {
        // Here a lone cs2 is rejected by drawing again, whereas Drop clears it without a draw. The
        // two give similar fields but leave the cell in different states.
        do {
          x = nx() & 0xd00000;
        } while (x == CS2);
      }
      else if (t == "B") { if (pkvsht && (x & CS)) ycp = nx() % 4 < 2 ? 0x40 : 0; }
      else if (t == "B2") { if (pkvsht && (x & (CS | CS2))) ycp = nx() % 4 < 2 ? 0x40 : 0; }
      else if (t == "Ba") { if (pkvsht) ycp = nx() % 4 < 2 ? 0x40 : 0; }
      else if (t == "E") even_cx = true;
      else if (t == "Sfix") sy = Sy_fix_adr();
      else if (t == "Sflt") sy = Sy_flt_adr();
      else if (t == "Sff") sy = Sy_flt_fix_adr();
      else if (t == "V") vx = mark == 4 ? diff_x() : Vx();
      else if (t == "Vd") vx = diff_x();
      else if (t == "Vp") vx = Vx();
      else if (t == "Vsq") vx = loop(nx());
      else if (t == "Vb") vx = mark == 0xd0 ? back & 0xff000000 : (mark == 4 ? diff_x() : Vx());
      else if (t == "vy") vy = Vy();
      else if (t == "vz") vz = Vz();
      else if (t == "vyF") vy = VyF();
      else if (t == "vzF") vz = VzF();
      else if (t == "vwF") vw = VwF();
      else if (t == "Zy") vz = vy >> 8;
      else if (t == "Za") vz = (a[0] & 0xff) << 8;
      else if (t == "Za2") vz = ((a[0] == 0xff ? a[2] : a[0]) & 0xff) << 8;
      else if (t == "Y41") sy = 0x4100;
      else if (t == "Cq") x = (vsqrt1 & 1) ? CX : 0;
      else if (t == "X40") force40 = true;
      else if (t == "K") { uint32_t k = nx() % 6; vz = k < 5 ? (8 + k) << 8 : 0; }
      else if (t == "P") { if (div_md) pk = nx() % 3 == 2; }
      else if (t == "Sx") x = coin() ? 0x200000 + (nx() & 0xf0000) : 0x300000 + (nx() & 0xf0000);
      else if (t == "My") vy = nx() & 0xf0000;
      else ADD_FAILURE() << "bad token " << t;
    }
    // Done after the loop because M often comes before the control bits. Clearing bit 0x10000
    // makes the mask number even, so 7 becomes 6.
    if ((x & (CX | CX2)) == (CX | CX2) || (even_cx && (x & CX))) m &= ~0x10000u;
    // X40 overrides the drawn control bits and mask but keeps their draws, so the cell still
    // advances as if they had been used.
    if (force40) {
      x = CX2;
      m = 0;
    }
    // pk shares the low byte of word 1 with vw. No recipe uses both P and vwF, so the two cannot
    // collide.
    return Insn{(uint32_t(op) << 24) | x | m | sy | ycp, vx | vy | vz | vw | pk};
  }
};

// One recipe serves several opcodes when their fields, control bits and draw order are the same.
// An opcode that differs in any of these needs a row of its own.
struct Recipe {
  Gen g;
  std::vector<uint8_t> ops;
  const char* recipe;
};

// Tokens: M mask; p<mask>/r<mask> rv_x_c_packed/rv_x_c; B, B2, Ba broadcast on
// cs, on cs or cs2, always; E m even with cx; Sfix/Sflt/Sff the Sy pickers;
// V vx (stepping around the set-up register with mark 4), Vd always so;
// vy/vz/vwF and their float forms; K rounding code; P remainder.
// Every member with its control bits, broadcast, m, Sy,
// then the vector fields in the order they are drawn.
const std::vector<Recipe>& recipes() {
  // Read a row from left to right as a draw sequence. For 0xac, "pc00000 M V vz" takes cx and cx2
  // from one number, the mask from the next, then vx and vz. rules_by_op() parses the same
  // strings, so a new token must be taught to both readers.
  static const std::vector<Recipe> r = {
      {op_rv_001, {0xce, 0xcf, 0xde}, "r800000 Sflt V vyF"},
      {op_rv_001, {0xee, 0xef, 0xfe, 0xff}, "r800000 Sflt V vyF vzF"},
      {op_rv_002, {0xac, 0xe7, 0xf7}, "pc00000 M V vz"},
      {op_rv_003, {0x88, 0x89, 0x98, 0xab}, "M V vy"},
      {op_rv_003, {0xaa}, "M Vd vy"},
      {op_rv_003, {0xb8}, "M V vyF"},
      {op_rv_003, {0xea}, "M p400000 Vd vy"},
      {op_rv_003, {0xad}, "M pb00000 V vyF"},
      {op_rv_003, {0xbb}, "M p700000 V vy"},
      {op_rv_003, {0xf1}, "M pd00000 V vyF"},
      {op_rv_003, {0xec}, "M p800000 Vd vyF"},
      {op_rv_003, {0xed}, "M p800000 V vyF"},
      {op_rv_003, {0xe1}, "M p800000 p400000 V vyF"},
      {op_rv_003, {0xf8}, "M p800000 p400000 p100000 Drop V vyF"},
      {op_rv_004, {0xa8}, "M V vyF K"},
      {op_rv_004, {0xe8}, "M Fix V vyF K"},
      {op_rv_005, {0xe4, 0xf4}, "M Sfix V vy vz"},
      {op_rv_006, {0x8b, 0x9b, 0xba, 0xd4, 0xd5, 0xd9, 0xdb}, "p200000 M Sfix V vz vy"},
      {op_rv_006, {0xbc}, "M Sfix V vz vy"},
      {op_rv_006, {0xc4, 0xc5, 0xc6, 0xc7, 0xe5, 0xf5}, "pe00000 B M Sfix V vz vy"},
      {op_rv_006, {0xd6}, "pa00000 B M Sff E V vz vy"},
      {op_rv_007, {0xb9, 0xc8, 0xca, 0xd8, 0xda, 0xe6, 0xf6}, "pe00000 B M Sfix V vy vz"},
      {op_rv_007, {0xcc, 0xcd, 0xdc, 0xfa, 0xfc}, "pe00000 B M Sflt V vyF vzF"},
      {op_rv_007, {0xc9, 0xcb}, "p600000 M Sfix V vy vz"},
      {op_rv_007, {0xf9}, "pc00000 M E V vy vz"},
      {op_rv_007, {0xa9}, "M V vy Za"},
      {op_rv_008, {0xdd}, "rb00000 M Sflt V vyF vzF"},
      {op_rv_008, {0xe9, 0xeb}, "r700000 M Sfix V vy vz P"},
      {op_rv_009, {0x8a}, "pf00000 B M Sfix V vy vz"},
      {op_rv_009, {0xbd}, "pf00000 B M Sflt V vyF vzF"},
      {op_rv_009, {0x9a}, "p300000 M Sfix V vy vz"},
      {op_rv_009, {0xfb}, "r300000 M Sfix V vy vz P"},
      {op_rv_010, {0xe2, 0xe3, 0xf2, 0xf3}, "rf00000 B2 M Sflt V vyF vzF vwF"},
      {op_rv_011, {0x99}, "M pc00000 V"},
      {op_rv_011, {0x8c}, "M pc00000 Ba Sff Vb"},
      {op_rv_011, {0xa4}, "Sx My"},
  };
  return r;
}

class GenRv : public GenCase {
 protected:
  void SetUp() override {
    GenCase::SetUp();
    params({"fixpva"}, {"cmb_no=100"});
    new_case(9090);
    configure(false, false, false);
    start(0);
  }
  // The windows Xyzd_Main sets for reg_no, vrg_no and vmr_no all.
  static void configure(bool flt, bool pkvsht, bool div_md) {
    Parameter.flt_md = flt ? pv::FLT8B : pv::NONE;
    Parameter.vrg_no = pv::ALL;
    Parameter.pkvsht = pkvsht ? pv::YES : pv::NO;
    Parameter.div_md = div_md ? pv::YES : pv::NO;
    XYZD_MULTI& s = xyzd_multi[0];
    s.fix_mask_x = s.flt_mask_x = 0xf0000;
    s.fix_mask_y = s.flt_mask_y = 0xf00;
    s.fix_mask_z = s.flt_mask_z = 0xf;
    set_vector_windows(0x3f, 0xf);
    // Must agree with Model::vxm(), which limits vx to registers 0 to 31 in float mode.
    if (flt) s.vr_mask[0] = 0x1f000000;
    // The values 0, 0 and 5 leave no entry empty and make the first differ from the third, which
    // lets the model's Vx() reach its empty-field case.
    s.vr_avoid[0] = 0;
    s.vr_avoid[1] = 0;
    s.vr_avoid[2] = 5;
  }
  static void start(uint8_t mark) { write_at_0x100(3, mark); }
  static Insn make(Gen g, uint8_t op) {
    // The write pointer is saved first so that the instruction can be shown to take exactly two
    // words. Tests rely on this when they read the last instruction back at inst_wp - 2.
    const uint32_t* wp = xyzd_multi[0].inst_wp;
    const Insn i = GenCase::make(g, op);
    EXPECT_EQ(xyzd_multi[0].inst_wp, wp + 2);
    return i;
  }
  // Takes a copy of the cell, the avoided registers and the square root bit as they stand now. It
  // must be called before the generator, which advances the cell and may record a new register in
  // vr_avoid.
  static Model model(bool flt, bool pkvsht, bool div_md, uint8_t mark) {
    const XYZD_MULTI& s = xyzd_multi[0];
    Model m{*get_rand_cp_ptr(0), flt, pkvsht, div_md, {s.vr_avoid[0], s.vr_avoid[1], s.vr_avoid[2]},
            mark, vsqrt_bit[0][1], 0};
    return m;
  }
  // Runs the generator and the model from the same cell; both words and the
  // cell after the instruction must agree.
  static void check(Gen g, uint8_t op, const char* recipe, bool flt, bool pk, bool dv, uint8_t mark,
                    uint32_t back = 0) {
    // The model is built and run first, on its own copy of the cell. The generator then starts
    // from the same value in the live cell.
    Model m = model(flt, pk, dv, mark);
    m.back = back;
    const Insn want = m.run(op, recipe);
    const Insn got = make(g, op);
    ASSERT_EQ(got.w0, want.w0) << std::hex << int(op) << " " << recipe << " mark " << int(mark);
    ASSERT_EQ(got.w1, want.w1) << std::hex << int(op) << " " << recipe << " mark " << int(mark);
    // Equal words are not enough: a surplus draw at the end would show only here. A failed ASSERT
    // leaves just this function, which is why callers test HasFatalFailure() after each call.
    ASSERT_EQ(*get_rand_cp_ptr(0), m.c) << std::hex << int(op) << " " << recipe;
  }
};

TEST_F(GenRv, EveryMemberDrawsItsFieldsInItsFixedOrder) {
  uint32_t seed = 1;
  for (int cfg = 0; cfg < 8; ++cfg) {
    // The three low bits of cfg select the modes, so cfg 5 means float on, pkvsht off and div_md
    // on.
    const bool flt = cfg & 1, pk = cfg & 2, dv = cfg & 4;
    configure(flt, pk, dv);
    for (const Recipe& r : recipes())
      for (uint8_t op : r.ops)
        for (uint8_t mark : {uint8_t(0), uint8_t(4), uint8_t(0xff)})
          for (int i = 0; i < 12; ++i) {
            *get_rand_cp_ptr(0) = seed = lcg(seed ^ 0x5a5a);
            start(mark);
            check(r.g, op, r.recipe, flt, pk, dv, mark);
            if (HasFatalFailure()) return;
          }
  }
}

// Every opcode that OpMake sends to these generators has its recipe.
TEST_F(GenRv, TheRecipesCoverEveryOpcodeOfTheGenerators) {
  const Gen gens[] = {op_rv_001, op_rv_002, op_rv_003, op_rv_004, op_rv_005, op_rv_006,
                      op_rv_007, op_rv_008, op_rv_009, op_rv_010, op_rv_011};
  // Keyed by opcode, so a code listed twice would be stored once and the size check at the end
  // would fall short.
  std::map<int, Gen> have;
  for (const Recipe& r : recipes())
    for (uint8_t op : r.ops) have[op] = r.g;
  int n = 0;
  for (int op = 0; op < 256; ++op)
    for (Gen g : gens)
      if (OpMake[op] == g) {
        ++n;
        ASSERT_TRUE(have.count(op)) << std::hex << op;
        EXPECT_EQ(have[op], g) << std::hex << op;
      }
  // Both counts are needed. The loop proves that each opcode in OpMake has a recipe, and the equal
  // totals prove that no recipe names an opcode these generators do not serve.
  EXPECT_EQ(n, 73);
  EXPECT_EQ(have.size(), 73u);
}

// ---------------------------------------------------------------------------
// Control-bit draws.
TEST_F(GenRv, ControlBitDrawsKeepCsAndCs2ApartOnlyWhenAsked) {
  int both_packed = 0;
  for (int i = 0; i < 2000; ++i) {
    // c refers to the live cell, while m is a plain copy of it. That lets the expected value be
    // computed from m without disturbing the generator's state.
    uint32_t& c = *get_rand_cp_ptr(0);
    c = lcg(uint32_t(i) * 2654435761u);
    uint32_t m = c;
    uint32_t want = lcg(m);
    while ((want & 0x300000) == 0x300000) want = lcg(want);
    const uint32_t x = rv_x_c(0, 0xf00000);
    EXPECT_EQ(x, want & 0xf00000);
    EXPECT_EQ(c, want);
    EXPECT_NE(x & 0x300000, 0x300000u);
    // Without both bits in the mask there is no second draw.
    m = c;
    // 0xb00000 without cs is 0x900000. cs2 is still allowed, but the pair cannot form, so a single
    // draw is expected even when the number has both bits set.
    EXPECT_EQ(rv_x_c(0, 0xb00000 & ~CS), lcg(m) & 0x900000);
    m = c;
    const uint32_t p = rv_x_c_packed(0, 0x300000);
    EXPECT_EQ(p, lcg(m) & 0x300000);
    EXPECT_EQ(c, lcg(m));
    if (p == 0x300000) ++both_packed;
  }
  // If the two bits are evenly spread, about a quarter of the 2000 draws, or 500, carry both. The
  // bound of 300 leaves room for chance yet fails if the packed form ever starts rejecting the
  // pair.
  EXPECT_GT(both_packed, 300);
}

// ---------------------------------------------------------------------------
// Set-up shapes and tied operands.
TEST_F(GenRv, SetUpSquareRootTakesThePrecisionOfItsLoad) {
  for (bool flt : {false, true})
    for (uint32_t bit : {0u, 1u, 2u, 3u}) {
      configure(flt, true, false);
      vsqrt_bit[0][1] = bit;
      for (int i = 0; i < 20; ++i) {
        start(mk::SETUP);
        check(op_rv_003, 0xed, "M Cq Vp vyF", flt, true, false, mk::SETUP);
        if (HasFatalFailure()) return;
      }
    }
}

TEST_F(GenRv, SetUpVandClearsTheSignOfTheRegisterItRecords) {
  XYZD_MULTI& s = xyzd_multi[0];
  for (uint32_t a0 : {7u, 40u, 0xffu})
    for (int i = 0; i < 30; ++i) {
      const bool flt = i & 1;
      configure(flt, true, false);
      // Set again on each pass because the instruction replaces vr_avoid[0] with its own vx. It
      // also has to follow configure(), which resets the entry to 0.
      s.vr_avoid[0] = a0;
      s.vr_avoid[2] = 12;
      start(mk::SETUP);
      check(op_rv_006, 0xc4, "M Vp Za2 vy Y41", flt, true, false, mk::SETUP);
      if (HasFatalFailure()) return;
      const Insn in = *reinterpret_cast<const Insn*>(s.inst_wp - 2);
      // The source is the recorded register, or vr_avoid[2] when the record is empty: 7 gives 7,
      // while 0xff gives 12.
      EXPECT_EQ((in.w1 >> 8) & 0xff, a0 == 0xff ? 12u : a0);
      EXPECT_EQ(s.vr_avoid[0], in.w1 >> 24);
      EXPECT_EQ(s.vr_avoid[2], 12u);
    }
}

TEST_F(GenRv, SetUpVfmpSquaresVyAndHandsItsVxToTheVrscAfterIt) {
  XYZD_MULTI& s = xyzd_multi[0];
  for (int i = 0; i < 80; ++i) {
    const bool flt = i & 1;
    configure(flt, i & 2, false);
    s.vr_avoid[0] = 0;
    start(mk::SETUP);
    check(op_rv_007, 0xcd, "M Sflt Vp vyF Zy", flt, i & 2, false, mk::SETUP);
    if (HasFatalFailure()) return;
    const Insn fmp = *reinterpret_cast<const Insn*>(s.inst_wp - 2);
    // vy and vz are the same register, which makes the product a square.
    EXPECT_EQ((fmp.w1 >> 8) & 0xff, (fmp.w1 >> 16) & 0xff);
    EXPECT_EQ(fmp.w0 & 0xf00000, 0u);
    // This record is the link to the second half of the test: the next check() reads vr_avoid[0]
    // for its Za token, so it expects the vx just written here.
    EXPECT_EQ(s.vr_avoid[0], fmp.w1 >> 24);
    // A filler may lie between them; the VRSC is the tested instruction.
    s.inst_no = 5;
    bf_af_flg_tbl[0][5] = mk::TESTED;
    check(op_rv_007, 0xa9, "M V vy Za", flt, i & 2, false, mk::TESTED);
    if (HasFatalFailure()) return;
    const Insn rsc = *reinterpret_cast<const Insn*>(s.inst_wp - 2);
    EXPECT_EQ((rsc.w1 >> 8) & 0xff, fmp.w1 >> 24);
    // Only the mask nibble may be set below the opcode: no control bits, no y byte and no z byte.
    EXPECT_EQ(rsc.w0 & 0xffffff, rsc.w0 & 0x0f0000);
  }
}

TEST_F(GenRv, SetUpVseqTakesThePlainFormAndRecordsARegister) {
  XYZD_MULTI& s = xyzd_multi[0];
  for (int i = 0; i < 200; ++i) {
    configure(i & 1, false, false);
    // Avoided registers that let the ordinary Vx pick return an empty field.
    s.vr_avoid[0] = 3;
    s.vr_avoid[1] = 9;
    // Preset to the empty value, so that the comparison below can pass only if the generator
    // really stores its register here.
    vseq_vx[0] = 0xff;
    start(mk::SETUP);
    check(op_rv_011, 0x99, "M pc00000 X40 Vsq", i & 1, false, false, mk::SETUP);
    if (HasFatalFailure()) return;
    const Insn in = *reinterpret_cast<const Insn*>(s.inst_wp - 2);
    EXPECT_EQ(in.w0, 0x99400000u);
    // An empty vx would leave nothing to record. The Vsq token therefore goes straight to loop(),
    // which always yields a register, and skips the ordinary pick.
    EXPECT_NE(in.w1 >> 24, 0xffu);
    EXPECT_EQ(in.w1 & 0xffffff, 0u);
    EXPECT_EQ(vseq_vx[0], in.w1 >> 24);
    EXPECT_EQ(s.vr_avoid[0], in.w1 >> 24);
  }
}

TEST_F(GenRv, VbrdOfTheGatherAfterListRepeatsTheVxTwoPlacesBack) {
  XYZD_MULTI& s = xyzd_multi[0];
  for (uint32_t back : {0x07112233u, 0xff000000u, 0x3f3f3f3fu, 0x20ff00ffu}) {
    for (int i = 0; i < 10; ++i) {
      start(mk::VGT_ROW);
      // Instructions are two words long, so word 1 of the last one is at inst_wp - 1 and word 1 of
      // the one before it at inst_wp - 3.
      std::memcpy(s.inst_wp - 3, &back, 4);
      // Gives the nearer instruction a different top byte, 0x5e, so reading one place back instead
      // of two would show up as a wrong vx.
      const uint32_t noise = 0x5e000000u;
      std::memcpy(s.inst_wp - 1, &noise, 4);
      check(op_rv_011, 0x8c, "M pc00000 Ba Sff Vb", false, false, false, mk::VGT_ROW, back);
      if (HasFatalFailure()) return;
      const Insn in = *reinterpret_cast<const Insn*>(s.inst_wp - 2);
      EXPECT_EQ(in.w1, back & 0xff000000u);
    }
  }
  // At the start of a program there is nothing to repeat: an empty vx
  // number 0, nothing read before the buffer.
  s.inst_wp = reinterpret_cast<uint32_t*>(Mkinst_b[0][0] + 8);
  s.inst_bytes = 8;
  bf_af_flg_tbl[0][3] = mk::VGT_ROW;
  const Insn in = make(op_rv_011, 0x8c);
  EXPECT_EQ(in.w1, 0u);
}

TEST_F(GenRv, VbrdBroadcastsOnHalfItsInstructionsWhateverItsControlBits) {
  int n[2] = {0, 0}, ycp[2] = {0, 0};
  configure(false, true, false);
  for (int i = 0; i < 4000; ++i) {
    start(0);
    const Insn in = make(op_rv_011, 0x8c);
    // Lane 0 counts instructions with neither cx nor cx2, lane 1 the rest. If the flag depended on
    // the control bits, the two ratios would drift apart.
    const int lane = (in.w0 & 0xc00000) != 0;
    ++n[lane];
    ycp[lane] += (in.w0 & 0x40) != 0;
    EXPECT_EQ(in.w0 & 0xbf, 0u);
  }
  for (int k = 0; k < 2; ++k) {
    EXPECT_GT(n[k], 500);
    // The model sets the flag for two remainders out of four, hence 0.5. The tolerance of 0.06
    // suits lane 0, which gets only about a quarter of the 4000 instructions.
    EXPECT_NEAR(double(ycp[k]) / n[k], 0.5, 0.06) << k;
  }
  configure(false, false, false);
  for (int i = 0; i < 500; ++i) {
    start(0);
    EXPECT_EQ(make(op_rv_011, 0x8c).w0 & 0xff, 0u);
  }
}

// ---------------------------------------------------------------------------
// Whole programs of the vector groups, decoded.
struct Rules {
  uint32_t ctrl = 0;       // control bits the member may carry
  bool rvxc = false;       // never cs with cs2
  bool even_cx = false;    // m even with cx alone
  bool no_m = false;
  bool sy = false;         // names Sy
  uint32_t bcast = 0;      // control bits that allow ycp
  bool bcast_always = false;
  bool pk = false;
  bool vw = false;
  uint8_t vf = 0;          // float window fields: 1 vy, 2 vz, 4 vw
  bool vz = false, vy = false;
};

std::map<int, Rules> rules_by_op() {
  std::map<int, Rules> out;
  for (const Recipe& r : recipes()) {
    Rules u;
    std::istringstream in(r.recipe);
    std::string t;
    bool m = false;
    while (in >> t) {
      // Masks add up across tokens: p800000, p400000 and p100000 together allow 0xd00000.
      if (t[0] == 'p' || t[0] == 'r') u.ctrl |= std::strtoul(t.c_str() + 1, nullptr, 16);
      // Only the r form excludes cs with cs2, and only if its mask holds both: r700000 sets the
      // rule, r800000 does not.
      if (t[0] == 'r') u.rvxc = (u.ctrl & 0x300000) == 0x300000;
      if (t == "Fix") u.ctrl = 0xd00000;
      // For this opcode the bits belong to a register number, not to control flags, so the program
      // test handles it apart from the others.
      if (t == "Sx") u.ctrl = 0xff0000;
      if (t == "M") m = true;
      if (t == "E") u.even_cx = true;
      if (t[0] == 'S') u.sy = true;
      if (t == "B") u.bcast = CS;
      if (t == "B2") u.bcast = CS | CS2;
      if (t == "Ba") u.bcast_always = true;
      if (t == "P") u.pk = true;
      if (t == "vwF") u.vw = true;
      if (t == "vyF") u.vf |= 1;
      if (t == "vzF") u.vf |= 2;
      if (t == "vwF") u.vf |= 4;
      if (t[0] == 'v' && t[1] == 'z') u.vz = true;
      if (t[0] == 'v' && t[1] == 'y') u.vy = true;
      if (t == "K" || t == "Za") u.vz = true;
    }
    // Recipes without M, such as those of op_rv_001, must leave the mask nibble at zero.
    u.no_m = !m;
    for (uint8_t op : r.ops) out[op] = u;
  }
  return out;
}

struct ProgCase {
  const char* name;
  std::vector<const char*> groups;
  std::vector<std::string> extra;
  bool flt, pkvsht, div_md;
};

// GoogleTest finds this overload by argument type and prints the case name in failure messages in
// place of the raw bytes.
void PrintTo(const ProgCase& c, std::ostream* os) { *os << c.name; }

class GenRvProgram : public GenCase, public ::testing::WithParamInterface<ProgCase> {};

TEST_P(GenRvProgram, EveryInstructionKeepsTheRulesOfItsMember) {
  const ProgCase& c = GetParam();
  const std::map<int, Rules> rules = rules_by_op();
  int mine = 0, ycp_seen = 0, pk_seen = 0;
  // All twelve group weights are cleared first, so that a program draws only on the groups the
  // case turns on.
  for (const char* g : {"ldstsa", "fixpsa", "fltpsa", "ldstva", "fixpva", "fltpva", "miscva",
                        "brncha", "cntrla", "gtscva", "lsctsa", "lshmsa"})
    parm_set((std::string(g) + "=0").c_str());
  for (const char* g : c.groups) parm_set((std::string(g) + "=1").c_str());
  parm_set("cmb_no=400");
  parm_set(c.flt ? "flt_md=8b" : "flt_md=none");
  parm_set("vrg_no=all");
  parm_set(c.pkvsht ? "pkvsht=yes" : "pkvsht=no");
  parm_set(c.div_md ? "div_md=yes" : "div_md=no");
  // Applied last, so a case can override any of the settings above. parm_test() then has to accept
  // the combination before a program is generated.
  for (const std::string& l : c.extra) parm_set(l.c_str());
  unsigned char err[8];
  parm_test(err);
  ASSERT_EQ(err[0], 0);
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    new_case(seed * 7919);
    ASSERT_NO_THROW(gen(0)) << c.name << " seed " << seed;
    const std::vector<Insn> p = program(0);
    ASSERT_GT(p.size(), 300u);
    for (size_t i = 0; i < p.size(); ++i) {
      const uint32_t w0 = p[i].w0, w1 = p[i].w1;
      const int op = w0 >> 24;
      auto it = rules.find(op);
      // Opcodes without a recipe come from other generators and are passed over. mine counts the
      // rest, so the test cannot succeed by skipping everything.
      if (it == rules.end()) continue;
      ++mine;
      const Rules& u = it->second;
      std::ostringstream where;
      where << c.name << " seed " << seed << " #" << i << std::hex << " " << w0 << " " << w1;
      const uint32_t x = w0 & 0xf00000, m = (w0 >> 16) & 0xf;
      if (op == 0xa4) {
        // The whole x byte is a register number here, 0x20 to 0x3f, so the loop moves on before
        // the control-bit checks would misread its upper bits.
        const uint32_t sx = (w0 >> 16) & 0xff;
        EXPECT_TRUE(sx >= 32 && sx <= 63) << where.str();
        EXPECT_EQ(w0 & 0xffff, 0u) << where.str();
        EXPECT_EQ(w1 & ~0xf0000u, 0u) << where.str();
        continue;
      }
      EXPECT_EQ(x & ~u.ctrl, 0u) << where.str();
      if ((x & (CX | CX2)) == (CX | CX2) || (u.even_cx && (x & CX))) {
        EXPECT_EQ(m % 2, 0u) << where.str();
      }
      if (u.rvxc) {
        EXPECT_NE(x & 0x300000, 0x300000u) << where.str();
      }
      if (op == 0xf8 || op == 0xe8) {
        // Bit cs2 may appear only together with cx or cx2. This holds for both ways of getting
        // there: Drop for 0xf8 and Fix for 0xe8.
        EXPECT_NE(x & 0xd00000, CS2) << where.str();
      }
      if (u.no_m) {
        EXPECT_EQ(m, 0u) << where.str();
      }
      // The z byte holds only the broadcast flag.
      EXPECT_EQ(w0 & 0xbf, 0u) << where.str();
      if (w0 & 0x40) {
        ++ycp_seen;
        EXPECT_TRUE(c.pkvsht) << where.str();
        // The flag needs pkvsht and, except for the member with Ba, one of the control bits that
        // its recipe ties to broadcasting.
        EXPECT_TRUE(u.bcast_always || (x & u.bcast)) << where.str();
      }
      const uint32_t y = (w0 >> 8) & 0xff;
      if (!u.sy) {
        EXPECT_TRUE(y == 0 || (op == 0xc4 && y == 0x41)) << where.str();
      }
      const uint32_t vx = w1 >> 24, vy = (w1 >> 16) & 0xff, vz = (w1 >> 8) & 0xff, vw = w1 & 0xff;
      // A member with a remainder choice uses bit 0 of the last byte, and only under div_md.
      // Members without that choice or a vw field must leave the byte zero.
      if (u.pk) {
        pk_seen += (w1 & 1) != 0;
        EXPECT_TRUE(c.div_md || !(w1 & 1)) << where.str();
        EXPECT_EQ(vw & ~1u, 0u) << where.str();
      } else if (!u.vw) {
        EXPECT_EQ(vw, 0u) << where.str();
      }
      if (!u.vz) {
        EXPECT_EQ(vz, 0u) << where.str();
      }
      if (!u.vy) {
        EXPECT_EQ(vy, 0u) << where.str();
      }
      // 0xff is the empty field. Otherwise vx stays in the lower half in float mode, apart from
      // the float operands checked next, which stay in the upper half.
      EXPECT_TRUE(vx == 0xff || vx < (c.flt ? 32u : 64u)) << where.str();
      if (c.flt) {
        if (u.vf & 1) {
          EXPECT_TRUE(vy >= 32 && vy <= 63) << where.str();
        }
        if (u.vf & 2) {
          EXPECT_TRUE(vz >= 32 && vz <= 63) << where.str();
        }
        if (u.vf & 4) {
          EXPECT_TRUE(vw >= 32 && vw <= 63) << where.str();
        }
      }
      // Stops at the first bad instruction, since one broken rule would otherwise repeat through
      // thousands of lines of output.
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(mine, 2000) << c.name;
  if (c.pkvsht) {
    EXPECT_GT(ycp_seen, 0) << c.name;
  }
  // Limited to cases whose first group is fixpva. fltpv_wide and vector_all also turn div_md on,
  // but they are not required to show a remainder form.
  if (c.div_md && c.groups[0] == std::string("fixpva")) {
    EXPECT_GT(pk_seen, 0) << c.name;
  }
}

// The three flags that end each case are flt, pkvsht and div_md, in that order. The names become
// part of the test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Groups, GenRvProgram,
    ::testing::Values(
        ProgCase{"fixpv", {"fixpva"}, {"supopa=vsfa"}, false, true, true},
        ProgCase{"fixpv_plain", {"fixpva"}, {"supopa=vsfa"}, true, false, false},
        ProgCase{"fltpv", {"fltpva"}, {"supopa=vcvd/vcvs/vcvh/vfsqrt"}, true, true, false},
        ProgCase{"fltpv_wide", {"fltpva"}, {"supopa=vcvd/vcvs/vcvh/vfsqrt"}, false, false, true},
        ProgCase{"miscv", {"miscva"}, {"selopa=vbrd/pcvm/vshf/vmrg/vest"}, false, true, false},
        // Whole groups, set-up sequences and the other vector families included.
        ProgCase{"fixpv_all", {"fixpva"}, {}, false, true, true},
        ProgCase{"fltpv_all", {"fltpva"}, {"cvs_md=yes"}, true, true, true},
        ProgCase{"fltpv_sqrt_vfmp", {"fltpva"}, {"sqrtmd=vfmp"}, true, false, false},
        ProgCase{"fltpv_sqrt_vand", {"fltpva"}, {"sqrtmd=vand"}, false, true, false},
        ProgCase{"vector_all", {"ldstva", "fixpva", "fltpva", "miscva", "gtscva"}, {}, false, true, true}),
    [](const ::testing::TestParamInfo<ProgCase>& i) { return std::string(i.param.name); });

}  // namespace
