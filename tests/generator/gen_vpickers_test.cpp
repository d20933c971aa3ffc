// Vector-register, mask and control pickers, checked against a model of the
// draws built on the test's own LCG.
#include <set>

#include "gen_util.h"

namespace {

// Each test starts from the same case: seed 0x2468, window 0x3f for vector registers and 0xf for
// masks, and 0 in all three avoid slots. seed() and cell() write and read the random cell in
// place, which lets a test replay a draw sequence and compare where it ends.
class VPick : public GenCase {
 protected:
  void SetUp() override {
    GenCase::SetUp();
    params({"fixpsa"}, {"cmb_no=100"});
    new_case(0x2468);
    window(0x3f, 0xf);
    avoid(0, 0, 0);
  }
  void window(uint32_t v, uint32_t m) { set_vector_windows(v, m); }
  void avoid(uint32_t a, uint32_t b, uint32_t c) {
    xyzd_multi[0].vr_avoid[0] = a;
    xyzd_multi[0].vr_avoid[1] = b;
    xyzd_multi[0].vr_avoid[2] = c;
  }
  void seed(uint32_t s) { *get_rand_cp_ptr(0) = s; }
  uint32_t cell() { return *get_rand_cp_ptr(0); }
};

// The destination picker as the rule reads, on the test's own draws.
struct VxModel {
  uint32_t cell;
  uint32_t xmask, wmask;
  uint32_t av[3];
  uint32_t draw() { return cell = lcg(cell); }
  // The slot is masked before the comparison, so 0xff still blocks a register: in window 0x3f it
  // becomes V63.
  bool avoided(uint32_t v) const {
    for (uint32_t a : av)
      if (v == (a & wmask) << 24) return true;
    return false;
  }
  // The draw passed in is tried first and a new one is taken only on a hit, so the number of draws
  // depends on the collisions. The loop needs a free register to end: three slots can't fill even
  // the smallest window, which has four.
  uint32_t loop(uint32_t r) {
    uint32_t v = r & xmask;
    while (avoided(v)) v = draw() & xmask;
    return v;
  }
  uint32_t vx() {
    uint32_t r = draw();
    // With bit 30 clear, the same draw also supplies the register. With it set, the draw is spent
    // on the decision and loop() gets a fresh one.
    if (!(r & 0x40000000u)) return loop(r);
    // The empty value also needs bit 6, the first two slots in use, and the first and third slots
    // different inside the window. Slots 7, 3, 7 fail on the last condition, and 1, 0xff, 30 on
    // the second slot.
    if (av[0] == 0xff || av[1] == 0xff || !(r & 0x40u) || (av[0] & wmask) == (av[2] & wmask))
      return loop(draw());
    return 0xff000000u;
  }
};

struct VxCase {
  const char* name;
  uint32_t window;
  uint32_t av[3];
};

class VxPick : public VPick, public ::testing::WithParamInterface<VxCase> {};

TEST_P(VxPick, FollowsTheRuleAndStepsAroundReservedRegisters) {
  const VxCase& c = GetParam();
  window(c.window, 0xf);
  avoid(c.av[0], c.av[1], c.av[2]);
  std::set<uint32_t> seen;
  for (uint32_t s = 1; s < 4000; ++s) {
    seed(s * 2654435761u);
    // The model has to copy the cell before Vx_V moves it.
    VxModel m{cell(), c.window << 24, c.window, {c.av[0], c.av[1], c.av[2]}};
    const uint32_t v = Vx_V(0);
    ASSERT_EQ(v, m.vx()) << c.name << " seed " << s;
    ASSERT_EQ(cell(), m.cell) << "draw count";
    if (v != 0xff000000u) {
      for (uint32_t a : c.av) ASSERT_NE(v >> 24, a & c.window) << "reserved register taken";
      ASSERT_LE(v >> 24, c.window);
    }
    seen.insert(v);
  }
  // Every register of the window that is not reserved comes up.
  std::set<uint32_t> res;
  // The set merges slots that are equal after masking: 7, 3, 7 in window 0xf leaves 16 - 2 = 14
  // registers, and 0xff three times in 0x3f leaves 64 - 1 = 63.
  for (uint32_t a : c.av) res.insert(a & c.window);
  size_t regs = 0;
  for (uint32_t v : seen) regs += v != 0xff000000u;
  EXPECT_EQ(regs, c.window + 1 - res.size()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Windows, VxPick,
    ::testing::Values(VxCase{"smallest window, three reserved", 3, {0, 1, 2}},
                      VxCase{"all 64, distinct reserved", 0x3f, {5, 9, 40}},
                      VxCase{"none reserved (0xff)", 0x3f, {0xff, 0xff, 0xff}},
                      VxCase{"first equals third", 0xf, {7, 3, 7}},
                      VxCase{"half window", 0x1f, {1, 0xff, 30}}),
    [](const auto& i) {
      std::string n = i.param.name;
      // Test names in googletest may hold only letters, digits and underscores, so the spaces and
      // punctuation of the case names are replaced.
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST_F(VPick, EmptyDestinationNeedsTwoDistinctReservedRegisters) {
  bool empty_seen = false;
  avoid(0xff, 0xff, 0xff);
  for (uint32_t s = 1; s < 3000; ++s) {
    seed(s * 2654435761u);
    ASSERT_NE(Vx_V(0), 0xff000000u) << "no reserved registers: never an empty Vx";
  }
  avoid(4, 6, 9);
  for (uint32_t s = 1; s < 3000 && !empty_seen; ++s) {
    seed(s * 2654435761u);
    empty_seen = Vx_V(0) == 0xff000000u;
  }
  EXPECT_TRUE(empty_seen);
  // Vx_Vsq is the loop alone: never empty.
  for (uint32_t s = 1; s < 3000; ++s) {
    // Slots 4, 6, 9 are still set, the ones that let Vx_V return the empty value on these same
    // seeds.
    seed(s * 2654435761u);
    ASSERT_NE(Vx_Vsq(0), 0xff000000u);
  }
}

TEST_F(VPick, SourceFieldsAreEmptyOrInsideTheirWindow) {
  window(0x7, 0xf);
  int empty[3] = {0, 0, 0};
  const int n = 4000;
  for (int i = 0; i < n; ++i) {
    const uint32_t y = Vy_V(0), z = Vz_V(0), w = Vw_V(0);
    if (y == 0xff0000u) ++empty[0]; else ASSERT_EQ(y & ~0x70000u, 0u);
    if (z == 0xff00u) ++empty[1]; else ASSERT_EQ(z & ~0x700u, 0u);
    if (w == 0xffu) ++empty[2]; else ASSERT_EQ(w & ~0x7u, 0u);
  }
  for (int e : empty) {
    // Half of the picks should be empty; with 4000 picks the count must lie between 1600 and 2400.
    EXPECT_GT(e, n * 4 / 10);
    EXPECT_LT(e, n * 6 / 10);
  }
}

TEST_F(VPick, FloatFormsTakeTheUpperHalfOnlyInTheFullFloatWindow) {
  parm_set("flt_md=8b");
  parm_set("vrg_no=all");
  for (int i = 0; i < 2000; ++i) {
    const uint32_t y = Vy_VF(0) >> 16, z = Vz_VF(0) >> 8, w = Vw_VF(0);
    for (uint32_t v : {y, z, w}) {
      ASSERT_GE(v, 32u);
      // The upper bound also rules out the empty value, which would show here as 0xff.
      ASSERT_LE(v, 63u);
    }
  }
  parm_set("flt_md=none");
  bool empty = false, low = false;
  for (int i = 0; i < 2000; ++i) {
    const uint32_t y = Vy_VF(0) >> 16;
    empty |= y == 0xff;
    low |= y < 32;
  }
  EXPECT_TRUE(empty && low) << "outside the float window the plain pickers apply";
}

TEST_F(VPick, DistinctFormsNeverRepeatTheRegister) {
  avoid(12, 0xff, 0xff);
  for (uint32_t s = 1; s < 3000; ++s) {
    seed(s * 104729u);
    const uint32_t xz = diff_x_z_sv_V(0);
    ASSERT_NE((xz >> 24) & 0xff, (xz >> 8) & 0xff) << "seed " << s;
    ASSERT_NE(xz >> 24, 12u);
    ASSERT_NE((xz >> 8) & 0xff, 12u);
  }
  for (uint32_t s = 1; s < 3000; ++s) {
    seed(s * 104729u);
    const uint32_t xz = diff_x_z_V(0);
    // An empty Vx is skipped, because an empty Vz would equal it without any register being
    // repeated.
    if ((xz >> 24) != 0xff) {
      ASSERT_NE(xz >> 24, (xz >> 8) & 0xff);
    }
  }
}

TEST_F(VPick, V63AgainstV63WrapsToV0) {
  // Search a seed whose two draws give Vx = V63 and Vz = V63.
  uint32_t found = 0;
  for (uint32_t s = 1; s != 0 && found == 0; s += 7) {
    const uint32_t r1 = lcg(s), r2 = lcg(r1);
    // Bit 30 clear and bits 24 to 29 set make the first draw V63; bit 14 clear and bits 8 to 13
    // set do the same for the second. That fixes 14 bits, so about one seed in 16384 fits. The
    // expected result keeps Vx at 63 and moves Vz to 63 + 1, which wraps to 0.
    if (!(r1 & 0x40000000u) && (r1 & 0x3f000000u) == 0x3f000000u && !(r2 & 0x4000u) &&
        (r2 & 0x3f00u) == 0x3f00u)
      found = s;
  }
  ASSERT_NE(found, 0u);
  seed(found);
  EXPECT_EQ(diff_x_z_V(0), 0x3f000000u);
}

TEST_F(VPick, MaskPickersStayInsideTheMaskWindow) {
  struct C {
    uint32_t (*f)(int);
    int shift;
  } cs[] = {{VM_V, 16}, {VMx_V, 24}, {VMy_V, 16}, {VMz_V, 8}};
  window(0x3f, 0x3);
  for (const C& c : cs)
    for (int i = 0; i < 500; ++i) {
      const uint32_t v = c.f(0);
      ASSERT_EQ(v & ~(0x3u << c.shift), 0u);
    }
  // vmr_no 1/16: VM2, and still one draw per pick.
  window(0x3f, 0);
  for (const C& c : cs) {
    const uint32_t before = cell();
    EXPECT_EQ(c.f(0), 2u << c.shift);
    EXPECT_EQ(cell(), lcg(before));
  }
  window(0x3f, 0xf);
  // This form stops at 5 although the mask window allows 15.
  for (int i = 0; i < 2000; ++i) ASSERT_LE(VMx_Vneg(0) >> 24, 5u);
  const uint32_t all = VMx_VMy_VMz_V(0);
  EXPECT_EQ(all & ~0x0f0f0f00u, 0u);
}

TEST_F(VPick, ReadBackOfTheSixthInstructionBefore) {
  XYZD_MULTI& s = xyzd_multi[0];
  s.inst_wp = reinterpret_cast<uint32_t*>(Mkinst_b[0][0]);
  s.inst_bytes = 0;
  EXPECT_EQ(Vx_bf_44_V(0), 0u) << "nothing before the program start";
  // Only the first of the six words is marked, so a read-back that is off by one instruction would
  // return 0.
  for (uint32_t i = 0; i < 6; ++i) gen_put(0, 0x81000000u, i == 0 ? 0x2a7f0000u : 0u);
  EXPECT_EQ(Vx_bf_44_V(0), 0x2a000000u);
  s.inst_wp = reinterpret_cast<uint32_t*>(Mkinst_b[0][0]);
  s.inst_bytes = 0;
  for (uint32_t i = 0; i < 6; ++i) gen_put(0, 0x81000000u, i == 0 ? 0xff123456u : 0u);
  EXPECT_EQ(Vx_bf_44_V(0), 0xff123456u) << "an empty Vx is kept whole";
}

TEST(VectorFloatOpcodes, ExactlyTheFloatingPointVectorInstructions) {
  const std::set<int> want = {0xcc, 0xdc, 0xcd, 0xdd, 0xed, 0xfc, 0xbd, 0xe2, 0xf2, 0xe3,
                              0xf3, 0xe1, 0xf1, 0xe8, 0xa8, 0xf8, 0xb8, 0x9f, 0x8f, 0xad,
                              0xce, 0xcf, 0xde, 0xec, 0xee, 0xef, 0xfa, 0xfe, 0xff};
  // A set drops duplicates silently, so the size check catches an opcode listed twice.
  ASSERT_EQ(want.size(), 29u);
  for (int op = 0; op < 256; ++op)
    EXPECT_EQ(isVectorFloatOpCode(static_cast<unsigned char>(op)), want.count(op) == 1) << std::hex << op;
}

}  // namespace
