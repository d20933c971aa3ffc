// Vector load, store, gather and scatter generators and VSFA: strides that
// keep VL elements inside the data area for every size and VL, register
// strides and bases, the PFCHV/VLD2B, VLFA and cs forms, the set-up load
// shapes, the draw order of a store against the test's own LCG model, and
// whole programs of vector loads and stores decoded field by field.
#include <algorithm>
#include <set>

#include "wq_gen.h"
#include "gen_util.h"
#include "wq_layout.h"
#include "wq_vmem.h"

namespace {

// Tests the vector memory generators on two levels. The GenVmem tests place core 0 at slot 32 and
// byte 0x100, call one picker or generator and check the resulting fields, either one by one or as
// the set seen over many draws. The program tests instead run gen() and decode what it wrote.
// Calls are linked by global state: core 0's random cell, which advances with the draws, and
// per-core flags such as pk_vldu, which a picker sets and the full generator consumes. For that
// reason start() comes before each make(), and planted words come after start().
constexpr uint32_t CX = 0x800000u, CX2 = 0x400000u, CS = 0x200000u, CS2 = 0x100000u;

// ---- the test's own view of the opcodes ------------------------------------
bool two_d(uint8_t op) { return (op >= 0xc1 && op <= 0xc3) || (op >= 0xd1 && op <= 0xd3); }
bool is_store(uint8_t op) { return (op >= 0x90 && op <= 0x93) || (op >= 0xd1 && op <= 0xd3); }
// Alignment unit of the immediate strides; opcodes not named here count as 4 bytes.
uint32_t elem_bytes(uint8_t op) {
  if (op == 0x81 || op == 0xc1 || op == 0x91 || op == 0xd1) return 8;
  return (op == 0x80 || op == 0x90) ? 2 : 4;
}
// Opcodes that may carry the packed flag, with which an access covers twice VL elements.
bool packable(uint8_t op) { return op == 0x80 || op == 0x82 || op == 0x90 || op == 0x92; }

struct Size {
  const char* word;
  uint8_t code;
  uint64_t bytes;
};
// The word goes into parameter lines and test names, the code straight into Parameter.dat_sz; both
// must stand for the byte count beside them.
const Size kSizes[] = {{"128b", pv::B128, 128},
                       {"1kb", pv::KB1, 1024},
                       {"16kb", pv::KB16, 16384},
                       {"64kb", pv::KB64, 65536}};

class GenVmem : public GenCase {
 protected:
  void SetUp() override {
    GenCase::SetUp();
    params({"ldstva"}, {"cmb_no=200"});
    new_case(0x7e57);
    // Pins the modes after params and new_case have run, so that a test switches on just the mode
    // it is about.
    Parameter.hug_md = Parameter.p256md = Parameter.d256md = Parameter.pkv_md = pv::NO;
    Parameter.vld_md = pv::NONE;
    Parameter.vld2bm = pv::MD2;
    Parameter.vsc_md = pv::MD0;
    Parameter.dat_sz = pv::KB1;
    XYZD_MULTI& s = xyzd_multi[0];
    s.fix_mask_x = s.flt_mask_x = 0xf0000;
    s.fix_mask_y = s.flt_mask_y = 0xf00;
    s.fix_mask_z = s.flt_mask_z = 0xf;
    s.vr_mask[0] = 0x3f000000;
    s.vr_mask[1] = 0x3f0000;
    s.vr_mask[2] = 0x3f00;
    s.vr_mask[3] = 0x3f;
    s.vm_mask[0] = 0xf0000;
    s.vm_mask[1] = 0xf000000;
    s.vm_mask[2] = 0xf0000;
    s.vm_mask[3] = 0xf00;
    // The low six bits of vr_avoid[0] and vr_avoid[2] must differ for 0xff to be drawn as vx; see
    // StoreModel::vx.
    s.vr_avoid[0] = s.vr_avoid[1] = 0;
    s.vr_avoid[2] = 9;
    set_vl(16);
    start(0);
  }
  static void set_vl(uint32_t vl) {
    // The VL is kept twice, in S14 and shifted left by 6 in the vl field, and the two must agree.
    // VL 256 gives 0x4000, which still fits 16 bits.
    InitialApRegDataArea[0].sreg[14] = {0, vl};
    InitialApRegDataArea[0].vl = static_cast<uint16_t>(vl << 6);
  }
  static void start(uint8_t mark) {
    // Clears the words before the write position as well, so a generator that looks back sees
    // zeros until plant() adds something.
    std::memset(Mkinst_b[0][0], 0, 0x200);
    write_at_0x100(32, mark);
    fresh_access();
    vld_cs_on[0] = 0;
    vld_md_adrs_v[0] = 0;
    pk_vldu[0] = pk_vstu[0] = 0;
  }
  // Plants a word n bytes before the write position.
  static void plant(int n, uint32_t w) {
    // Instructions are 8 bytes, so n = 8 is word 0 of the previous one, 12 is word 1 of the one
    // before that, and 44 is word 1 of the sixth one back.
    std::memcpy(reinterpret_cast<uint8_t*>(xyzd_multi[0].inst_wp) - n, &w, 4);
  }
  static uint32_t cell() { return *get_rand_cp_ptr(0); }
};

// ---- strides ---------------------------------------------------------------
// Checks one y byte of a strided access; `pk` is the packed flag the picker
// left.  Returns the immediate stride in bytes, or -1 for a register.
int check_stride(uint8_t op, uint32_t y, bool pk, uint64_t vl, uint64_t size) {
  const uint32_t b = y >> 8;
  EXPECT_EQ(y & ~0xff00u, 0u);
  const bool pkv = Parameter.pkv_md == pv::YES;
  if (pk) {
    EXPECT_TRUE(pkv && packable(op)) << std::hex << int(op);
  }
  // Bit 7 marks a register: 0x92 is S18, while 0x12 would be a stride of 18 bytes.
  if (b & 0x80) {
    const uint32_t n = b & 0x7f;
    EXPECT_FALSE(two_d(op)) << std::hex << int(op);
    EXPECT_TRUE(n >= 18 && n <= 24) << n;  // S17 is the 2-byte area's base
    if (Parameter.hug_md == pv::YES) {
      EXPECT_NE(n, 22u);
    }
    // With pkv_md, 8-byte loads and stores that did not pack need an even register; 2- and 4-byte
    // loads may keep an odd one unpacked.
    const bool load24 = !is_store(op) && elem_bytes(op) != 8;
    if (pkv && !load24 && !pk) {
      EXPECT_EQ(n % 2, 0u) << std::hex << int(op) << " S" << std::dec << n;
    }
    // A packed register stride needs an odd register whose low word is not zero.
    if (pk) {
      EXPECT_TRUE(n % 2 == 1 && InitialApRegDataArea[0].sreg[n].lo != 0) << n;
    }
    return -1;
  }
  if (b == 0) {
    EXPECT_FALSE(pk) << "a zero stride keeps no packed count";
  }
  EXPECT_EQ(b % elem_bytes(op), 0u) << std::hex << int(op) << " stride " << b;
  // A packed access covers two elements per VL. With VL 20 and 1kb a stride of 32 passes unpacked
  // (20 x 32 = 640 bytes) but not packed (40 x 32 = 1280).
  const uint64_t n = pk ? 2 * vl : vl;
  // A 2D access runs its inner stride over at most 16 elements.
  const uint64_t span = two_d(op) ? std::min<uint64_t>(n, 16) : n;
  EXPECT_LE(b * span, size) << std::hex << int(op) << std::dec << " VL " << vl << " pk " << pk;
  return static_cast<int>(b);
}

class GenVmemStride : public GenVmem, public ::testing::WithParamInterface<Size> {};

TEST_P(GenVmemStride, ImmediateStridesTimesVlStayInsideTheDataArea) {
  const Size& z = GetParam();
  Parameter.dat_sz = z.code;
  // Odd index registers holding a count make packed register strides possible.
  for (int n = 17; n <= 24; ++n) InitialApRegDataArea[0].sreg[n] = {0, n % 3 == 0 ? 0u : 8u * n};
  // The 8-byte loads are absent because they are drawn by their own pickers, op_rr_045_y_v and
  // op_rr_057_y_v.
  const uint8_t loads24[] = {0x80, 0x82, 0x83, 0xc2, 0xc3};
  const uint8_t stores[] = {0x90, 0x91, 0x92, 0x93, 0xd1, 0xd2, 0xd3};
  int regs = 0, nonzero = 0, packed = 0;
  for (uint8_t pkv : {pv::NO, pv::YES}) {
    Parameter.pkv_md = pkv;
    for (uint32_t vl = 1; vl <= 256; ++vl) {
      set_vl(vl);
      for (int i = 0; i < 12; ++i) {
        // The flag comes by reference because the picker called in the argument before it sets it;
        // a copy could be taken before the picker ran. It is cleared afterwards so that one packed
        // draw does not mark the next.
        auto one = [&](uint8_t op, uint32_t y, uint8_t& flag) {
          const int b = check_stride(op, y, flag != 0, vl, z.bytes);
          regs += b < 0;
          nonzero += b > 0;
          packed += flag != 0;
          flag = 0;
        };
        for (uint8_t op : loads24) one(op, op_rr_025_y_v(op, 0), pk_vldu[0]);
        for (uint8_t op : stores) one(op, op_rr_028_y_v(op, 0), pk_vstu[0]);
        for (uint8_t op : {uint8_t{0x81}, uint8_t{0xc1}}) one(op, op_rr_045_y_v(op, 0), pk_vldu[0]);
        one(0x81, op_rr_057_y_v(0), pk_vldu[0]);
        // Stops at the first bad draw instead of repeating the failure over 256 vector lengths.
        if (HasFailure()) return;
      }
    }
  }
  // The totals show that register, immediate and packed strides all occurred, so no branch of
  // check_stride passed for lack of input.
  EXPECT_GT(regs, 0);
  EXPECT_GT(nonzero, 0);
  EXPECT_GT(packed, 0);
}
INSTANTIATE_TEST_SUITE_P(Areas, GenVmemStride, ::testing::ValuesIn(kSizes),
                         [](const auto& i) { return std::string("dat_sz_") + i.param.word; });

// y bytes seen over many draws of one picker.
template <class F>
std::set<uint32_t> bytes_of(F f, int n = 600) {
  // The shift makes 0x400 appear as 4; register strides keep their 0x80 bit. Comparing such a set
  // for equality works only if n draws are enough to show each possible value once.
  std::set<uint32_t> s;
  for (int i = 0; i < n; ++i) s.insert(f() >> 8);
  return s;
}
std::set<uint32_t> immediates(const std::set<uint32_t>& s) {
  std::set<uint32_t> o;
  for (uint32_t b : s)
    if (!(b & 0x80)) o.insert(b);
  return o;
}

TEST_F(GenVmem, TableEdgesOfTheStrideForms) {
  // 128b with VL above 32: every 1D 2- and 4-byte access is at one address;
  // the 2D forms keep their own row.
  Parameter.dat_sz = pv::B128;
  // At VL 33 a 4-byte step would need 33 x 4 = 132 bytes, more than 128, so 0 is left. A
  // two-dimensional row has 16 elements, and 16 x 8 = 128 just fits.
  for (uint32_t vl : {33u, 64u, 200u}) {
    set_vl(vl);
    for (uint8_t op : {0xc2, 0xc3, 0xd2})
      EXPECT_EQ(bytes_of([&] { return is_store(op) ? op_rr_028_y_v(op, 0) : op_rr_025_y_v(op, 0); }),
                (std::set<uint32_t>{0, 4, 8}));
    for (uint8_t op : {0x80, 0x82, 0x83})
      EXPECT_EQ(immediates(bytes_of([&] { return op_rr_025_y_v(op, 0); })), std::set<uint32_t>{0});
    for (uint8_t op : {0x90, 0x92, 0x93})
      EXPECT_EQ(immediates(bytes_of([&] { return op_rr_028_y_v(op, 0); })), std::set<uint32_t>{0});
  }
  // 1kb, VL 20: a VLDU steps 4..28 bytes, or 32 / 0 by a coin.
  Parameter.dat_sz = pv::KB1;
  set_vl(20);
  EXPECT_EQ(immediates(bytes_of([] { return op_rr_025_y_v(0x82, 0); })),
            (std::set<uint32_t>{0, 0x04, 0x08, 0x0c, 0x10, 0x14, 0x18, 0x1c, 0x20}));
  // 1kb, VL 129-256: the 4-byte table gives 0 or 4, and the 8-byte
  // alignment of VST leaves 0.
  set_vl(200);
  // At VL 200 a 4-byte step spans 800 bytes and fits 1kb, while 8 bytes would span 1600.
  EXPECT_EQ(immediates(bytes_of([] { return op_rr_028_y_v(0x92, 0); })), (std::set<uint32_t>{0, 4}));
  EXPECT_EQ(immediates(bytes_of([] { return op_rr_028_y_v(0x91, 0); })), std::set<uint32_t>{0});
  // 128b, VL 9-16, VLD2B: 0xa00/0xc00/0xe00 fold onto 2/4/6 bytes.
  Parameter.dat_sz = pv::B128;
  set_vl(12);
  EXPECT_EQ(immediates(bytes_of([] { return op_rr_025_y_v(0x80, 0); })),
            (std::set<uint32_t>{0, 2, 4, 6, 8}));
  // 128b, VL above 16: VLD stays put, VLD2D steps 0 or 8.
  set_vl(40);
  // 40 elements at 8 bytes need 320 bytes and do not fit 128, but the 16 elements of a
  // two-dimensional row need exactly 128.
  EXPECT_EQ(immediates(bytes_of([] { return op_rr_045_y_v(0x81, 0); })), std::set<uint32_t>{0});
  EXPECT_EQ(bytes_of([] { return op_rr_045_y_v(0xc1, 0); }), (std::set<uint32_t>{0, 8}));
}

TEST_F(GenVmem, RegisterStridesFollowTheModes) {
  for (int n = 17; n <= 24; ++n) InitialApRegDataArea[0].sreg[n] = {0, 8};
  // d256md: every 1D store names a register, a 2D store never does.
  Parameter.d256md = pv::YES;
  for (int i = 0; i < 300; ++i) {
    for (uint8_t op : {0x90, 0x91, 0x92, 0x93}) EXPECT_TRUE(op_rr_028_y_v(op, 0) & 0x8000u);
    for (uint8_t op : {0xd1, 0xd2, 0xd3}) EXPECT_FALSE(op_rr_028_y_v(op, 0) & 0x8000u);
  }
  Parameter.d256md = pv::NO;
  // hug_md: S22 turns into S23.
  for (uint8_t hug : {pv::NO, pv::YES}) {
    Parameter.hug_md = hug;
    std::set<uint32_t> regs;
    for (int i = 0; i < 1500; ++i)
      for (uint32_t y : {op_rr_025_y_v(0x82, 0), op_rr_028_y_v(0x92, 0), op_rr_045_y_v(0x81, 0)})
        if (y & 0x8000u) regs.insert((y >> 8) & 0x7f);
    // With hug_md S22 must vanish, while S23 is seen either way and S17 in neither mode.
    EXPECT_EQ(regs.count(22), hug == pv::YES ? 0u : 1u);
    EXPECT_EQ(regs.count(23), 1u);
    EXPECT_EQ(regs.count(17), 0u);
  }
  Parameter.hug_md = pv::NO;
  // pkv_md: S17 becomes S20 for 8-byte loads; stores and 8-byte loads use
  // even registers, a VSTU may keep an odd one and then packs.
  Parameter.pkv_md = pv::YES;
  std::set<uint32_t> ld8, st4;
  for (int i = 0; i < 1500; ++i) {
    const uint32_t a = op_rr_045_y_v(0x81, 0), b = op_rr_028_y_v(0x93, 0);
    if (a & 0x8000u) ld8.insert((a >> 8) & 0x7f);
    if (b & 0x8000u) st4.insert((b >> 8) & 0x7f);
  }
  EXPECT_EQ(ld8, (std::set<uint32_t>{18, 20, 22, 24}));
  EXPECT_EQ(st4, (std::set<uint32_t>{18, 20, 22, 24}));
  bool odd_packed = false;
  for (int i = 0; i < 500; ++i) {
    // The picker leaves the flag set, so it is cleared before each draw; otherwise an earlier
    // packed draw would satisfy the check.
    pk_vstu[0] = 0;
    const uint32_t y = op_rr_028_y_v(0x92, 0);
    if ((y & 0x8000u) && ((y >> 8) & 1u)) {
      EXPECT_EQ(pk_vstu[0], 1);
      odd_packed = true;
    }
  }
  EXPECT_TRUE(odd_packed);
  // An odd register holding 0 gives no packed count.
  for (int n = 17; n <= 24; ++n) InitialApRegDataArea[0].sreg[n] = {0, 0};
  for (int i = 0; i < 500; ++i) {
    pk_vldu[0] = 0;
    const uint32_t y = op_rr_025_y_v(0x82, 0);
    if (y & 0x8000u) {
      EXPECT_EQ(pk_vldu[0], 0) << std::hex << y;
    }
  }
}

TEST_F(GenVmem, BasesFollowTheAccessKindAndThePageModes) {
  struct Row {
    uint8_t hug, v2bf;
    char area;
    std::set<uint32_t> vld2b, vldu, vld, vst2b, vst;
  };
  const Row rows[] = {
      {pv::NO, 0, 'L', {0x91}, {0x86, 0x87}, {0x86, 0x87}, {0x84, 0x85}, {0x84, 0x85}},
      {pv::NO, 1, 'N', {0x86, 0x87}, {0x86, 0x87}, {0x86, 0x87}, {0x91}, {0x84, 0x85}},
      {pv::YES, 0, 'L', {0x96}, {0x96}, {0x96}, {0x84, 0x85}, {0x84, 0x85}},
      {pv::YES, 1, 'I', {0x86, 0x87}, {0x86, 0x87}, {0x86, 0x87}, {0x96}, {0x96}},
      {pv::YES, 0, 'N', {0x91}, {0x86, 0x87}, {0x86, 0x87}, {0x84, 0x85}, {0x84, 0x85}},
  };
  for (const Row& r : rows) {
    Parameter.hug_md = r.hug;
    v2bf[0] = r.v2bf;
    RegHug_md2[0] = r.area;
    auto seen = [](auto f) {
      std::set<uint32_t> s;
      for (int i = 0; i < 200; ++i) s.insert(f());
      return s;
    };
    EXPECT_EQ(seen([] { return op_rr_025_z_v(0x80, 0); }), r.vld2b) << r.area;
    EXPECT_EQ(seen([] { return op_rr_025_z_v(0x82, 0); }), r.vldu) << r.area;
    EXPECT_EQ(seen([] { return op_rr_045_z_v(0); }), r.vld) << r.area;
    EXPECT_EQ(seen([] { return op_rr_057_z_v(0); }), r.vld) << r.area;
    EXPECT_EQ(seen([] { return op_rr_028_z_v(0x90, 0); }), r.vst2b) << r.area;
    EXPECT_EQ(seen([] { return op_rr_028_z_v(0x91, 0); }), r.vst) << r.area;
  }
}

// ---- the store against the test's model of its draws -----------------------
struct StoreModel {
  // Own copy of core 0's random cell; r() advances it, and at the end it must equal the real one.
  uint32_t c;
  const XYZD_MULTI& s;
  uint32_t r() { return c = lcg(c); }
  uint32_t vx() {
    auto avoided = [&](uint32_t v) {
      for (uint32_t a : s.vr_avoid)
        if (v == (a & s.vr_mask[3]) << 24) return true;
      return false;
    };
    // Redraws until the register is not in vr_avoid, so it ends only if the window holds a
    // register outside that list.
    auto loop = [&](uint32_t v) {
      v &= s.vr_mask[0];
      while (avoided(v)) v = r() & s.vr_mask[0];
      return v;
    };
    const uint32_t v = r();
    // The first draw serves twice: with bit 30 clear it is the register itself, so 0x05000000
    // gives V5. With bit 30 set, bit 6 decides between a fresh draw and the value 0xff, and equal
    // avoid entries 0 and 2 force the fresh draw: 0x40000040 gives 0xff when they are 3 and 9.
    if (!(v & 0x40000000u)) return loop(v);
    if (!(v & 0x40u) || (s.vr_avoid[0] & 0x3f) == (s.vr_avoid[2] & 0x3f)) return loop(r());
    return 0xff000000u;
  }
  // VSTU with dat_sz 1kb, VL 20, pkv_md yes.
  Insn vstu() {
    Insn i{0x92000000u, vx()};
    // This draw affects no field but must be taken, or all later fields would use the wrong draw.
    r();  // spent
    i.w0 |= r() & CX2;
    // Held back until the packed flag is known, because packing clears its lowest bit.
    uint32_t m = r() & s.vm_mask[0];
    bool pk = false;
    if (r() & 0x100000u) {
      const uint32_t d = r();
      if (d & 0x8000u) {
        // Three bits choose S17 to S24, with 17 turned into 21. An odd register with a count
        // packs, so S21 holding 16 stays. S19 holds 0 in the test and is rounded down to S18.
        uint32_t n = 17 + ((d >> 8) & 7);
        if (n == 17) n = 21;
        if (n % 2 == 1 && InitialApRegDataArea[0].sreg[n].lo != 0)
          pk = true;
        else
          n &= ~1u;
        i.w0 |= (0x80 | n) << 8;
      } else {
        pk = r() % 4 >= 2;  // 40 elements instead of 20
        // The packed mask allows 4 to 12 bytes, the plain one 4 to 28. On zero a coin picks either
        // 0 or the next power of two, 16 or 32 bytes; both span 640 bytes, as 40 x 16 or 20 x 32.
        uint32_t v = d & (pk ? 0xc00u : 0x1c00u);
        if (v == 0) v = (r() & 0x100000u) ? (pk ? 0x1000u : 0x2000u) : 0u;
        v &= 0xfc00u;
        if (v == 0) pk = false;
        i.w0 |= v;
      }
      i.w0 |= (r() & 0x100000u) ? 0x85u : 0x84u;
    } else {
      // 0x99 and 0x9a name S25 as stride and S26 as base; this path draws neither a stride nor a
      // base.
      i.w0 |= 0x999au;
    }
    if (pk) {
      i.w1 |= 1;
      // Leaves an even mask number: VM3 becomes VM2.
      m &= ~0x10000u;
    }
    i.w0 |= m;
    return i;
  }
  // A tested VLD with dat_sz 1kb, VL 16, no set-up pending.
  Insn vld() {
    Insn i{0x81000000u, vx()};
    i.w0 |= r() & CX2;
    i.w0 |= r() & CS;
    if (r() & 0x100000u) {
      // A load draws its base before its stride, a store after it; swapping the two would feed the
      // draws to the wrong fields.
      i.w0 |= (r() & 0x100000u) ? 0x87u : 0x86u;
      const uint32_t d = r();
      const uint32_t n = 17 + ((d >> 8) & 7);
      // Immediate strides are multiples of 8 up to 56, and 16 x 56 = 896 still fits 1kb. For
      // example d = 0x1234 leaves 0x1000, a stride of 16 bytes.
      i.w0 |= (d & 0x8000u) ? (0x80 | (n == 17 ? 21 : n)) << 8 : d & 0x3800u;
    } else {
      i.w0 |= 0x999au;
    }
    return i;
  }
  // VGTL, or a scatter with vsc_md md1; the word six places back names V5.
  Insn gather(uint8_t op) {
    Insn i{static_cast<uint32_t>(op) << 24, 0};
    if (op == 0xa3) i.w0 |= r() & CX;
    if (op >= 0xb0) r();  // spent
    i.w0 |= r() & CX2;
    const uint32_t cs = r() & CS;
    i.w0 |= cs | (r() & s.vm_mask[0]) | 0x8b8cu;
    // The cs form carries the constant 0x1b and no index vector; the other form names V5, the
    // planted one, in the vy byte.
    i.w1 = cs ? 0x1bu : 0x050000u;
    i.w1 |= vx();
    // The draw stands before the 0xb3 test, so 0xb3 spends it too although it does not get the
    // 0x100 flag.
    if (op >= 0xb0 && r() % 4 >= 2 && op != 0xb3) i.w1 |= 0x100u;
    return i;
  }
};

TEST_F(GenVmem, StoreDrawsFollowTheModel) {
  Parameter.pkv_md = pv::YES;
  set_vl(20);
  // S19 alone holds 0, which brings both outcomes of an odd register into play: packing, or
  // rounding down to the even one.
  for (int n = 17; n <= 24; ++n) InitialApRegDataArea[0].sreg[n] = {0, n == 19 ? 0u : 16u};
  xyzd_multi[0].vr_avoid[0] = 3;
  xyzd_multi[0].vr_avoid[1] = 0;
  int packed = 0;
  for (uint32_t seed = 1; seed <= 3000; ++seed) {
    start(0);
    *get_rand_cp_ptr(0) = seed * 0x9e3779b9u;
    // The model takes its copy of the cell before make() advances the real one.
    StoreModel m{cell(), xyzd_multi[0]};
    const Insn want = m.vstu();
    const Insn got = make(op_rr_028_v, 0x92);
    ASSERT_EQ(got.w0, want.w0) << seed;
    ASSERT_EQ(got.w1, want.w1) << seed;
    // Equal cells show that the generator made as many draws as the model, even where a draw
    // leaves no trace in the two words.
    ASSERT_EQ(cell(), m.c) << seed;
    ASSERT_EQ(pk_vstu[0], 0);
    ASSERT_EQ(xyzd_multi[0].word0, got.w0);
    packed += got.w1 & 1;
  }
  EXPECT_GT(packed, 0);
}

TEST_F(GenVmem, LoadAndGatherDrawsFollowTheModel) {
  Parameter.vsc_md = pv::MD1;
  set_vl(16);
  xyzd_multi[0].vr_avoid[0] = 3;
  for (uint32_t seed = 1; seed <= 2000; ++seed) {
    for (uint8_t op : {0x81, 0xa3, 0xb1, 0xb3}) {
      start(mk::TESTED);
      // Word 1 of the sixth instruction back supplies the index vector; its top byte 0x05 is the
      // V5 that the model writes.
      plant(44, 0x05000000u);
      *get_rand_cp_ptr(0) = seed * 0x9e3779b9u + op;
      StoreModel m{cell(), xyzd_multi[0]};
      const Insn want = op == 0x81 ? m.vld() : m.gather(op);
      const Insn got = make(op == 0x81 ? op_rr_045_v : op < 0xb0 ? op_rr_036_v : op_rr_037_v, op);
      ASSERT_EQ(got.w0, want.w0) << seed << " " << std::hex << int(op);
      ASSERT_EQ(got.w1, want.w1) << seed << " " << std::hex << int(op);
      ASSERT_EQ(cell(), m.c) << seed;
    }
  }
}

// ---- loads -----------------------------------------------------------------
TEST_F(GenVmem, Opcode80IsPfchvOrVld2bByMode) {
  struct Row {
    uint8_t mode;
    bool pf, ld;
  };
  for (const Row& row : {Row{pv::MD0, true, false}, Row{pv::MD1, true, true}, Row{pv::MD2, false, true}}) {
    Parameter.vld2bm = row.mode;
    int pf = 0, ld = 0;
    for (int i = 0; i < 500; ++i) {
      start(0);
      // Set to 1 so that the check after make() can show the generator clearing it.
      stride_minus[0] = 1;
      pfchv_exe[0] = 0;
      const Insn in = make(op_rr_025_v, 0x80);
      EXPECT_EQ(stride_minus[0], 0);
      EXPECT_EQ(xyzd_multi[0].word0, in.w0);
      EXPECT_EQ(in.w0 >> 24, 0x80u);
      // pfchv_exe tells which form was written: the prefetch has an empty word 1 and no cs2 bit,
      // while VLD2B sets cs2.
      if (pfchv_exe[0]) {
        ++pf;
        EXPECT_EQ(in.w1, 0u);
        EXPECT_EQ(in.w0 & (CX | CS | CS2 | 0xf0000u), 0u);
        EXPECT_TRUE(zb(in.w0) == 0x9a || zb(in.w0) == 0x86 || zb(in.w0) == 0x87) << std::hex << in.w0;
      } else {
        ++ld;
        EXPECT_TRUE(in.w0 & CS2);
        EXPECT_EQ(in.w1 & 0x00fffffcu, 0u);  // vx and the two low flag bits only
        EXPECT_TRUE(zb(in.w0) == 0x9a || zb(in.w0) == 0x91) << std::hex << in.w0;
      }
    }
    EXPECT_EQ(pf > 0, row.pf);
    EXPECT_EQ(ld > 0, row.ld);
    if (row.mode == pv::MD1) {
      // The expected share is one fifth, so 70 to 130 prefetches in 500 pass. The case seed is
      // fixed, so the draws repeat from run to run.
      EXPECT_NEAR(pf / 500.0, 0.2, 0.06);
    }
  }
}

TEST_F(GenVmem, BoundarySetUpGivesTheCsFormOnce) {
  struct Row {
    Gen g;
    uint8_t op;
  };
  for (const Row& row : {Row{op_rr_025_v, 0x82}, Row{op_rr_025_v, 0xc3}, Row{op_rr_045_v, 0x81},
                         Row{op_rr_045_v, 0xc1}}) {
    for (int i = 0; i < 100; ++i) {
      start(mk::TESTED);
      // The pending flag forces the S25/S26 form with cs and must be used up by this one load.
      vld_cs_on[0] = 1;
      const Insn in = make(row.g, row.op);
      EXPECT_EQ(in.w0 & 0xffffu, 0x999au);
      EXPECT_TRUE(in.w0 & CS);
      EXPECT_EQ(vld_cs_on[0], 0);
      // The address maker took the pending boundary address.
      EXPECT_EQ(vld_md_adrs_v[0], 0);
      EXPECT_EQ(xyzd_multi[0].acc_off, 8);
    }
    // Without the set-up, S25/S26 carries cs only in the debug mode.
    for (uint8_t md : {pv::NONE, pv::DBG}) {
      Parameter.vld_md = md;
      int s2526 = 0;
      for (int i = 0; i < 200; ++i) {
        start(mk::TESTED);
        const Insn in = make(row.g, row.op);
        if ((in.w0 & 0xffffu) == 0x999au) {
          ++s2526;
          if (md == pv::DBG) {
            EXPECT_TRUE(in.w0 & CS);
          } else if (row.g == op_rr_025_v) {
            // op_rr_045_v may draw cs by itself, so the absence of cs can be demanded of
            // op_rr_025_v only.
            EXPECT_FALSE(in.w0 & CS);
          }
          if (row.g == op_rr_045_v) {
            // The address maker reads and clears the S25/S26 mark of a VLD.
            EXPECT_EQ(xyzd_multi[0].vld_lea_flg, row.op == 0x81 ? 0 : 2);
          }
        } else if (row.g == op_rr_025_v) {
          EXPECT_FALSE(in.w0 & CS);
        }
      }
      EXPECT_GT(s2526, 0);
    }
    // Put back because the next row starts again with the boundary form in the default mode.
    Parameter.vld_md = pv::NONE;
  }
}

TEST_F(GenVmem, LoadsCarryTheirFlagBitsAndClearTheirState) {
  Parameter.pkv_md = pv::YES;
  Parameter.dat_sz = pv::KB16;
  // A non-zero count in the stride registers lets the odd ones pack.
  for (int n = 17; n <= 24; ++n) InitialApRegDataArea[0].sreg[n] = {0, 24};
  int packed = 0, bit1 = 0;
  for (uint8_t op : {0x80, 0x82, 0x83, 0xc2, 0xc3}) {
    for (int i = 0; i < 300; ++i) {
      start(0);
      stride_minus[0] = 1;
      const Insn in = make(op_rr_025_v, op);
      EXPECT_EQ(stride_minus[0], 0);
      EXPECT_EQ(pk_vldu[0], 0);
      EXPECT_EQ(in.w1 & 0x00fffffcu, 0u);
      if (in.w1 & 1u) {
        ++packed;
        EXPECT_TRUE(op == 0x80 || op == 0x82) << std::hex << int(op);
        // A packed load has a real stride: neither the S25 stride of the set-up form nor zero.
        EXPECT_NE(in.w0 & 0xff00u, 0x9900u);
        EXPECT_NE(in.w0 & 0xff00u, 0u);
      }
      if (in.w1 & 2u) {
        ++bit1;
        EXPECT_EQ(op, 0x80);
      }
      // cx only for VLDL, VLDL2D and VLD2B; cs only with S25/S26.
      if (in.w0 & CX) {
        EXPECT_TRUE(op == 0x83 || op == 0xc3 || op == 0x80) << std::hex << int(op);
      }
      EXPECT_FALSE(in.w0 & CS);
      EXPECT_EQ(in.w0 & 0xf0000u, 0u);
    }
  }
  EXPECT_GT(packed, 0);
  EXPECT_GT(bit1, 0);
}

TEST_F(GenVmem, StoresAlignTheirMaskWhenPacked) {
  Parameter.pkv_md = pv::YES;
  for (int n = 17; n <= 24; ++n) InitialApRegDataArea[0].sreg[n] = {0, 24};
  int packed = 0;
  for (uint8_t op : {0x90, 0x91, 0x92, 0x93, 0xd1, 0xd2, 0xd3}) {
    for (int i = 0; i < 300; ++i) {
      start(0);
      const Insn in = make(op_rr_028_v, op);
      EXPECT_EQ(pk_vstu[0], 0);
      EXPECT_EQ(in.w0 & (CX | CS | CS2), 0u);
      EXPECT_EQ(in.w1 & 0x00fffffcu, 0u);
      if (in.w1 & 1u) {
        ++packed;
        EXPECT_TRUE(op == 0x90 || op == 0x92);
        // The mask number must be even here, so VM3, for example, may not appear together with the
        // packed bit.
        EXPECT_EQ(in.w0 & 0x10000u, 0u);
      }
      if (in.w1 & 2u) {
        EXPECT_EQ(op, 0x90);
      }
      // A store records a single 8-byte access entry whatever its element count, in two dimensions
      // as well.
      EXPECT_EQ(xyzd_multi[0].acc_off, 8);
    }
  }
  EXPECT_GT(packed, 0);
}

// ---- set-up loads ----------------------------------------------------------
class GenVmemSetup : public GenVmem {
 protected:
  // A set-up VLD at slot 32 serving `target`, with `mark2`/`op2` two slots on.
  static void prepare(uint8_t target, uint8_t mark2, uint8_t op2) {
    start(mk::SETUP);
    XYZD_MULTI& s = xyzd_multi[0];
    s.setup_flg[REFUSED_OP] = s.setup_flg[DROPPED_OP] = 0;
    // Fills the slots between the set-up load at 32 and its target at 40 with further set-up
    // loads. Slot 34 is overwritten afterwards, so this loop has to run first.
    for (int i = 33; i < 40; ++i) {
      bf_af_flg_tbl[0][i] = mk::SETUP;
      s.slot_op[i] = 0x81;
    }
    bf_af_flg_tbl[0][34] = mark2;
    s.slot_op[34] = op2;
    bf_af_flg_tbl[0][40] = mk::TESTED;
    s.slot_op[40] = target;
    // 0x30 serves as a marker: where it is still there afterwards, the load did not record its
    // register.
    s.vr_avoid[0] = s.vr_avoid[1] = 0x30;
    s.vld_lea_flg = 0;
  }
};

TEST_F(GenVmemSetup, SquareRootLoadKeepsItsRegisterUnlessAnotherSetUpFollows) {
  // records says whether the drawn vx must end up in vr_avoid[0]; zero says that word 1 must stay
  // empty.
  struct Row {
    uint8_t mark2, op2;
    bool records, zero;
  };
  const Row rows[] = {{0, 0x81, true, false},
                      {mk::SETUP, 0xed, false, false},
                      {mk::SETUP, 0xc4, false, false},
                      {mk::SETUP, 0xcd, false, true}};
  for (const Row& row : rows) {
    for (int i = 0; i < 200; ++i) {
      prepare(0xed, row.mark2, row.op2);
      // Models the first draw of the generator, whose bit 23 must be kept in vsqrt_bit; it has to
      // be computed before make() moves the cell on.
      const uint32_t r = lcg(cell());
      const Insn in = make(op_rr_045_v, 0x81);
      EXPECT_EQ(xyzd_multi[0].setup_flg[SETUP_FOR], 0xed);
      EXPECT_EQ(vsqrt_bit[0][1], (r >> 23) & 1u);
      EXPECT_EQ(in.w0 & (CX | CS | CS2 | 0xf0000u), 0u);
      if (row.zero) {
        EXPECT_EQ(in.w1, 0u);
      } else {
        EXPECT_EQ(in.w1 & 0x00ffffffu, 0u);
      }
      EXPECT_EQ(xyzd_multi[0].vr_avoid[0], row.records ? in.w1 >> 24 : 0x30u) << int(row.mark2);
      EXPECT_TRUE(zb(in.w0) == 0x86 || zb(in.w0) == 0x87);
    }
  }
  // The last slot of the program has nothing two places on.
  Parameter.cmb_no = 34;
  // With 34 instructions the last slot is 33, so the 0xcd in slot 34 lies outside the program and
  // must not suppress the record as it does in the fourth row.
  prepare(0xed, mk::SETUP, 0xcd);
  bf_af_flg_tbl[0][33] = mk::TESTED;
  xyzd_multi[0].slot_op[33] = 0xed;
  const Insn in = make(op_rr_045_v, 0x81);
  EXPECT_EQ(xyzd_multi[0].vr_avoid[0], in.w1 >> 24);
}

TEST_F(GenVmemSetup, ShiftAndOtherTargetsTakeTheLeaBase) {
  for (uint8_t target : {0xe5, 0xf5, 0xc8}) {
    for (bool second : {false, true}) {
      for (uint8_t comprs : {0, 0xff}) {
        prepare(target, mk::SETUP, 0x81);
        vgt_vsc_comprs[0] = comprs;
        plant(16, 0x06000000u | (27u << 16));  // the LEA two places back writes S27
        plant(12, 0x1000u);
        // Word 0 of the instruction just before tells the first load of a pair from the second:
        // after another VLD (0x81) a 0xc8 target records vx in vr_avoid[1], otherwise in
        // vr_avoid[0].
        plant(8, second ? 0x81008000u : 0x06000000u);
        const Insn in = make(op_rr_045_v, 0x81);
        const XYZD_MULTI& s = xyzd_multi[0];
        // The base must be the register that the LEA wrote, taken from its x byte: 0x80 + 27 =
        // 0x9b.
        EXPECT_EQ(zb(in.w0), 0x80u | 27);
        if (comprs == 0xff && target == 0xc8) {
          EXPECT_EQ(yb(in.w0), 0x08u);
        }
        const bool to1 = target == 0xc8 && second;
        EXPECT_EQ(s.vr_avoid[to1 ? 1 : 0], in.w1 >> 24);
        EXPECT_EQ(s.vr_avoid[to1 ? 0 : 1], 0x30u);
        EXPECT_EQ(in.w0 & (CX | CS | CS2 | 0xf0000u), 0u);
        // The address maker took the LEA address and cleared the flag.
        EXPECT_EQ(s.vld_lea_flg, 0);
      }
    }
  }
}

// ---- gathers and scatters ---------------------------------------------------
TEST_F(GenVmem, GathersNameTheTestAreaAndAnEarlierIndexVector) {
  int cs = 0, plain = 0;
  for (uint8_t op : {0xa1, 0xa2, 0xa3, 0xb1, 0xb2, 0xb3}) {
    // The top byte counts and the rest is ignored: 0x3f123456 must give index vector V63, while
    // 0xff passes through without the six-bit cut.
    for (uint32_t earlier : {0x05000000u, 0x3f123456u, 0xff000000u}) {
      for (int i = 0; i < 100; ++i) {
        start(0);
        plant(44, earlier);
        const Insn in = make(op < 0xb0 ? op_rr_036_v : op_rr_037_v, op);
        EXPECT_EQ(in.w0 & 0xffffu, 0x8b8cu);
        if (in.w0 & CX) {
          EXPECT_EQ(op, 0xa3);
        }
        EXPECT_FALSE(in.w0 & CS2);
        if (in.w0 & CS) {
          ++cs;
          EXPECT_EQ(in.w1 & 0x00ffffffu, 0x1bu);
        } else {
          ++plain;
          const uint32_t vy = (in.w1 >> 16) & 0xff;
          EXPECT_EQ(vy, earlier >> 24 == 0xff ? 0xffu : (earlier >> 24) & 0x3f);
          EXPECT_EQ(in.w1 & 0xffffu, 0u);
        }
      }
    }
  }
  EXPECT_GT(cs, 0);
  EXPECT_GT(plain, 0);
}

TEST_F(GenVmem, ScattersBecomeVlfaByMode) {
  for (uint8_t mode : {pv::MD0, pv::MD1, pv::MD2}) {
    Parameter.vsc_md = mode;
    for (uint8_t op : {0xb1, 0xb2, 0xb3}) {
      int lf = 0;
      for (int i = 0; i < 200; ++i) {
        start(0);
        vlfa_exe[0] = vlfau_exe[0] = 0;
        const Insn in = make(op_rr_037_v, op);
        // Bit 8 of word 1 turns a scatter into VLFA. The generator must then raise vlfa_exe for
        // 0xb1 and vlfau_exe for 0xb2, and neither without the bit.
        const bool bit8 = (in.w1 & 0x100u) != 0;
        lf += bit8;
        EXPECT_EQ(vlfa_exe[0] != 0, bit8 && op == 0xb1);
        EXPECT_EQ(vlfau_exe[0] != 0, bit8 && op == 0xb2);
      }
      // -1 stands for a coin toss, for which 70 to 130 of the 200 rounds pass; 0 and 200 are exact
      // counts.
      const int want = op == 0xb3 || mode == pv::MD0 ? 0 : mode == pv::MD2 ? 200 : -1;
      if (want >= 0) {
        EXPECT_EQ(lf, want) << int(mode) << " " << std::hex << int(op);
      } else {
        EXPECT_NEAR(lf, 100, 30);
      }
    }
  }
}

TEST_F(GenVmem, FillerMarkKeepsVxOffTheSetUpRegister) {
  xyzd_multi[0].vr_mask[0] = 0x3000000;  // V0-V3 only
  for (Gen g : {op_rr_036_v, op_rr_037_v, op_rrx_002}) {
    // With four registers in the window an unfiltered draw would soon hit the avoided one, so 100
    // rounds for each are enough to reveal a missing redraw.
    for (uint32_t avoid = 0; avoid < 4; ++avoid) {
      for (int i = 0; i < 100; ++i) {
        start(mk::FILL_GS);
        xyzd_multi[0].vr_avoid[0] = avoid;
        const Insn in = make(g, g == op_rrx_002 ? 0xd7 : 0xa1);
        EXPECT_NE(in.w1 >> 24, avoid);
      }
    }
  }
}

// ---- VSFA ------------------------------------------------------------------
TEST_F(GenVmem, VsfaFieldsStayInTheirWindows) {
  XYZD_MULTI& s = xyzd_multi[0];
  // Narrow windows make a stray bit visible: 0x1f allows V0 to V31 for vx, 0xf allows V0 to V15
  // for vz, and the scalar masks of 3 leave four registers from S32 and four from S48.
  s.vr_mask[0] = 0x1f000000;
  s.vr_mask[2] = 0xf00;
  s.vm_mask[2] = 0x30000;  // VM0-VM3 in the y position
  s.fix_mask_y = s.flt_mask_y = 0x300;
  s.fix_mask_z = s.flt_mask_z = 0x3;
  std::set<uint32_t> ms;
  for (int i = 0; i < 600; ++i) {
    // Odd rounds run as a set-up slot, which must record vx in vr_avoid[0]; even rounds must leave
    // the marker 0x30 alone.
    start(i % 2 ? mk::SETUP : 0);
    s.vr_avoid[0] = 0x30;
    const Insn in = make(op_rrx_002, 0xd7);
    EXPECT_EQ(in.w0 >> 24, 0xd7u);
    EXPECT_EQ(in.w0 & 0xfc0000u, 0u);
    ms.insert((in.w0 >> 16) & 0xf);
    for (uint32_t b : {yb(in.w0), zb(in.w0)})
      if (b & 0x80) {
        const uint32_t n = b & 0x7f;
        EXPECT_TRUE((n >= 32 && n <= 35) || (n >= 48 && n <= 51)) << n;
      }
    const uint32_t vx = in.w1 >> 24, vz = (in.w1 >> 8) & 0xff;
    EXPECT_TRUE(vx == 0xff || vx < 32) << vx;
    EXPECT_TRUE(vz == 0xff || vz < 16) << vz;
    EXPECT_EQ(in.w1 & 0x00ff00ffu, 0u);
    EXPECT_EQ(s.vr_avoid[0], i % 2 ? vx : 0x30u);
  }
  EXPECT_EQ(ms, (std::set<uint32_t>{0, 1, 2, 3}));
}

// ---- whole programs ----------------------------------------------------------
struct ProgCase {
  const char* sz;
  uint32_t vl;
  // One further parameter line, handed over after the fixed ones.
  const char* modes;
};

class GenVmemProgram : public GenCase, public ::testing::WithParamInterface<ProgCase> {};

TEST_P(GenVmemProgram, EveryVectorLoadAndStoreDecodesInsideItsArea) {
  const ProgCase& c = GetParam();
  params({"ldstva"}, {std::string("dat_sz=") + c.sz, "vlr_in=l" + std::to_string(c.vl),
                      "cmb_no=400", "p256md=no", c.modes});
  uint64_t size = 0;
  for (const Size& z : kSizes)
    if (Parameter.dat_sz == z.code) size = z.bytes;
  // A size that is not in kSizes would leave 0 here and make the stride bound meaningless, so the
  // test stops.
  ASSERT_NE(size, 0u);
  int ours = 0, imm = 0;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    new_case(seed * 7919u);
    // The exit hook throws, so a generator that gives up shows as a failure with its log instead
    // of ending the test program.
    ASSERT_NO_THROW(gen(0)) << log();
    // The stride bounds below are worked out with this VL, so the case data must really hold it.
    ASSERT_EQ(InitialApRegDataArea[0].sreg[14].lo, c.vl);
    const std::vector<Insn> prog = program(0);
    for (const Insn& in : prog) {
      const uint8_t op = in.w0 >> 24;
      const bool ld = op == 0x80 || op == 0x81 || op == 0x82 || op == 0x83 || (op >= 0xc1 && op <= 0xc3);
      if (!ld && !is_store(op)) continue;
      ++ours;
      const uint32_t y = yb(in.w0), z = zb(in.w0);
      // Opcode 0x80 without cs2 is PFCHV, whose word 1 is empty. The packed bit is therefore not
      // read from it, nor from the 8-byte loads 0x81 and 0xc1.
      const bool pf = op == 0x80 && !(in.w0 & CS2);
      const bool pk = !pf && (in.w1 & 1u) != 0 && op != 0x81 && op != 0xc1;
      ASSERT_TRUE(z & 0x80) << std::hex << in.w0;
      const uint32_t zn = z & 0x7f;
      if (is_store(op)) {
        // S4 and S5 are the usual store bases, S17 that of the 2-byte area, S22 the one used with
        // hug_md, and S26 the partner of stride S25. Loads have S6 and S7 in place of S4 and S5.
        ASSERT_TRUE(zn == 4 || zn == 5 || zn == 17 || zn == 22 || zn == 26) << std::hex << in.w0;
      } else {
        ASSERT_TRUE(zn == 6 || zn == 7 || zn == 17 || zn == 22 || zn == 26) << std::hex << in.w0;
      }
      if (zn == 26) {
        ASSERT_EQ(y, 0x99u) << std::hex << in.w0;
      } else {
        // A VLD draws cs; the other loads carry it only with the set-up registers.
        if (op != 0x81 && op != 0xc1) {
          ASSERT_FALSE(in.w0 & CS) << std::hex << in.w0;
        }
        if (!(y & 0x80)) {
          ++imm;
          const uint8_t as = pf ? 0x81 : op;  // PFCHV strides like VLD
          // check_stride expects the byte in its y position within word 0, so it is shifted back.
          check_stride(as, y << 8, pk, c.vl, size);
        } else {
          ASSERT_TRUE((y & 0x7f) >= 18 && (y & 0x7f) <= 24) << std::hex << in.w0;
        }
      }
      if (pf) {
        ASSERT_EQ(in.w1, 0u);
      } else {
        const uint32_t vx = in.w1 >> 24;
        ASSERT_TRUE(vx == 0xff || vx < 64);
        ASSERT_EQ(in.w1 & 0x00fffffcu, 0u) << std::hex << in.w1;
      }
      // check_stride reports through EXPECT, which does not leave this test, so the stop is made
      // here.
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(ours, 100);
  EXPECT_GT(imm, 0);
}

// Whole gather/scatter programs (their set-up and after lists bring LVIX,
// NEGM and VBRD): the test-area bounds, the index vector of the sixth
// instruction before or the cs form, and VLFA only for VSC and VSCU.
TEST_F(GenCase, GatherAndScatterProgramsKeepTheirOperandShapes) {
  params({"gtscva"}, {"cmb_no=400", "vsc_md=md1"});
  int ours = 0, cs_forms = 0, vlfa = 0;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    new_case(seed * 104729u);
    ASSERT_NO_THROW(gen(0)) << log();
    const std::vector<Insn> prog = program(0);
    // The loop needs the position, because the index vector is looked up six instructions back.
    for (size_t i = 0; i < prog.size(); ++i) {
      const Insn& in = prog[i];
      const uint8_t op = in.w0 >> 24;
      if (!((op >= 0xa1 && op <= 0xa3) || (op >= 0xb1 && op <= 0xb3))) continue;
      ++ours;
      ASSERT_EQ(in.w0 & 0xffffu, 0x8b8cu) << std::hex << in.w0;
      if (op != 0xa3) {
        ASSERT_FALSE(in.w0 & 0x800000u) << "cx only for VGTL " << std::hex << in.w0;
      }
      const uint32_t vx = in.w1 >> 24, vy = (in.w1 >> 16) & 0xff;
      ASSERT_TRUE(vx == 0xff || vx < 64) << std::hex << in.w1;
      const bool lfa = (in.w1 & 0x100u) != 0;
      ASSERT_TRUE(!lfa || op == 0xb1 || op == 0xb2) << std::hex << in.w1;
      vlfa += lfa;
      if (in.w0 & CS) {
        ++cs_forms;
        // Bit 8 is masked out because a VLFA may set it in the cs form too: both 0x1b and 0x11b
        // pass.
        ASSERT_EQ(in.w1 & 0x00fffeffu, 0x1bu) << std::hex << in.w1;
      } else {
        // The first six instructions have nothing six places back and must name V0. Later ones
        // take the vx byte of that instruction, whatever its opcode, cut to six bits unless it is
        // 0xff.
        uint32_t want = 0;
        if (i >= 6) {
          const uint32_t b = prog[i - 6].w1 >> 24;
          want = b == 0xff ? 0xff : (b & 0x3f);
        }
        ASSERT_EQ(vy, want) << "index vector of the sixth instruction before, #" << i;
        ASSERT_EQ(in.w1 & 0xfeffu, 0u) << std::hex << in.w1;
      }
    }
  }
  EXPECT_GT(ours, 200);
  EXPECT_GT(cs_forms, 0);
  EXPECT_GT(vlfa, 0);
}

class GenVsfaProgram : public GenCase {};

TEST_F(GenVsfaProgram, FieldsStayInTheWindows) {
  // A quarter of the 64 vector registers leaves V0 to V15, and half of the scalar windows leaves
  // eight registers from S32 and eight from S48; the checks below use these limits.
  params({"fixpva"}, {"selopa=vsfa", "cmb_no=300", "vrg_no=1/4", "vmr_no=1/2", "reg_no=1/2"});
  int n = 0;
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    new_case(seed * 104729u);
    ASSERT_NO_THROW(gen(0)) << log();
    const XYZD_MULTI& s = xyzd_multi[0];
    for (const Insn& in : program(0)) {
      if (in.w0 >> 24 != 0xd7) continue;
      ++n;
      ASSERT_EQ(in.w0 & 0xf00000u, 0u);
      // The mask window is read from the core's state after gen(), so the check follows whatever
      // window that case was given.
      ASSERT_EQ(in.w0 & 0xf0000u & ~s.vm_mask[2], 0u) << std::hex << in.w0;
      for (uint32_t b : {yb(in.w0), zb(in.w0)})
        if (b & 0x80) {
          const uint32_t r = b & 0x7f;
          ASSERT_TRUE((r >= 32 && r < 40) || (r >= 48 && r < 56)) << r;
        }
      const uint32_t vx = in.w1 >> 24, vz = (in.w1 >> 8) & 0xff;
      ASSERT_TRUE(vx == 0xff || vx < 16) << vx;
      ASSERT_TRUE(vz == 0xff || vz < 16) << vz;
      ASSERT_EQ(in.w1 & 0x00ff00ffu, 0u);
    }
  }
  EXPECT_GT(n, 100);
}

// Each case joins a size and a VL with one mode. The immediates that the test demands may come
// from a few opcodes only: with d256md the one-dimensional stores use registers, which leaves the
// loads and the two-dimensional stores.
INSTANTIATE_TEST_SUITE_P(
    Cases, GenVmemProgram,
    ::testing::Values(ProgCase{"128b", 8, "pkv_md=yes"}, ProgCase{"128b", 40, "hug_md=no"},
                      ProgCase{"1kb", 20, "pkv_md=yes"}, ProgCase{"1kb", 100, "vld2bm=md1"},
                      ProgCase{"1kb", 256, "d256md=yes"}, ProgCase{"16kb", 256, "pkv_md=yes"},
                      ProgCase{"16kb", 200, "hug_md=yes"}, ProgCase{"64kb", 256, "vld_md=dbg"}));

}  // namespace
