// Loads, stores, LEA and the atomic operations: every recorded access is
// recomputed from the initial register image by an oracle of its own, the
// displacements lie in their data-size tables and alignments hold; the
// address makers' edge cases; the stride pickers.
#include <map>
#include <set>

#include "gen_util.h"

namespace {

// hi is widened to 64 bits before the shift, since shifting a 32-bit value by 32 would be
// undefined. Callers strip the register flag 0x80 from the field first, so n is the plain register
// number.
uint64_t reg64(int core, int n) {
  const DATA8B& d = InitialApRegDataArea[core].sreg[n];
  return (static_cast<uint64_t>(d.hi) << 32) | d.lo;
}

// Sy + Sz + D as the card computes an RX address; immediates of y are small
// signed-by-bit-6 values, an immediate z stands for 0.
uint64_t rx_address(int core, uint32_t w0, uint32_t d, uint64_t lea_value, bool* uses_lea) {
  // The word splits into opcode, x, y and z bytes from the top: 0x01304584 gives op 0x01, y 0x45
  // and z 0x84, that is S4.
  const uint8_t op = w0 >> 24, y = (w0 >> 8) & 0xff, z = w0 & 0xff;
  uint64_t yv = 0, zv = 0;
  // The complement is taken in 32 bits and then zero-extended, so y = 0x45 adds 0x00000000fffffffa
  // and can carry into the upper word. A 64-bit negative value would give other addresses.
  if (y & 0x80) yv = reg64(core, y & 0x7f);
  else if (y != 0) yv = (y & 0x40) ? static_cast<uint32_t>(~(y & 0x3fu)) : (y & 0x3fu);
  *uses_lea = false;
  if (z & 0x80) {
    // For opcodes 0x09 to 0x0b a z of S25 means the address kept from the last LEA, and y is
    // dropped. Other opcodes with z = 0x99 read S25 from the register image.
    if (z == 0x99 && op >= 0x09 && op <= 0x0b) {
      zv = lea_value;
      yv = 0;
      *uses_lea = true;
    } else {
      zv = reg64(core, z & 0x7f);
    }
  }
  // The sum is returned uncut. Callers mask it to 48 bits before they compare it with a recorded
  // address.
  return yv + zv + d;
}

struct Limits {
  uint32_t d_limit;  // largest displacement of an ordinary load or store
  uint32_t y_max;    // largest immediate y
};
// The data-size table of the displacements.
const std::map<std::string, Limits> kLimits = {
    {"128b", {0x60, 0x0f}},      {"1kb", {0x370, 0x3f}},       {"16kb", {0x37f0, 0x3f}},
    {"64kb", {0xdff0, 0x3f}},    {"128kb", {0x1bff0, 0x3f}},   {"256kb", {0x37c00, 0x3f}},
    {"8mb", {0x6ffff0, 0x3f}},
};

// 0x06 is left out on purpose: a LEA makes an address but records no access, so the main test
// handles it in a branch of its own.
bool is_ldst(uint8_t op) { return (op >= 0x01 && op <= 0x05) || (op >= 0x09 && op <= 0x0c) || (op >= 0x11 && op <= 0x15); }
// A result of 1 means there is nothing to check; the caller tests alignment only for results above
// 1.
int align_of(uint8_t op) {
  if (op == 0x01 || op == 0x11) return 8;
  if (op == 0x02 || op == 0x03 || op == 0x12 || op == 0x13) return 4;
  return 1;
}

// dat_sz must be a key of kLimits, because the lookup with at() throws otherwise. adr_al switches
// the alignment checks on, and hug moves the expected base from S4 to S22.
struct MemCase {
  const char* dat_sz;
  bool adr_al;
  bool hug;
};
class GenRxAccess : public GenCase, public ::testing::WithParamInterface<MemCase> {};

// The program is walked once to build the expected addresses in program order, with the
// displacement, base and alignment checks done on the way. Only then is the list compared with
// acc_add_tbl, entry by entry.
TEST_P(GenRxAccess, EveryRecordedAccessIsBasePlusDisplacementInsideItsTable) {
  const MemCase& c = GetParam();
  params({"ldstsa", "fixpsa", "fltpsa", "brncha", "cntrla", "lsctsa"},
         {"supopa=faq/fmq/fsq/fcq", std::string("dat_sz=") + c.dat_sz,
          std::string("adr_al=") + (c.adr_al ? "yes" : "no"), std::string("hug_md=") + (c.hug ? "yes" : "no"),
          "cmb_no=4000"});
  const Limits lim = kLimits.at(c.dat_sz);
  std::set<uint8_t> seen;
  long checked = 0;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    // The multiplier is odd, so the product modulo 2^32 stays different for different seeds while
    // spreading the small numbers 1 to 12 over the whole range.
    new_case(seed * 0x9e3779b9u);
    if (c.hug) std::memset(RegHug_md2, 'I', sizeof(RegHug_md2));
    gen();
    const std::vector<Insn> p = program();
    const XYZD_MULTI& s = xyzd_multi[0];
    // The walk uses one index for the instruction, its mark and its slot role. If a slot gave no
    // instruction or two, these would no longer belong together.
    ASSERT_EQ(p.size(), static_cast<size_t>(s.inst_no)) << "one instruction per slot";
    const uint8_t* mark = bf_af_flg_tbl_kx[0][0];
    std::vector<uint64_t> want;
    // Carries the latest LEA result forward to later loads through S25, so it lives outside the
    // loop and starts again at 0 for each seed.
    uint64_t lea_value = 0;
    for (size_t i = 0; i < p.size(); ++i) {
      const uint32_t w0 = p[i].w0, d = p[i].w1;
      const uint8_t op = w0 >> 24, y = (w0 >> 8) & 0xff, z = w0 & 0xff, m = mark[i];
      seen.insert(op);
      if (is_ldst(op)) {
        bool lea = false;
        // The push comes before the skip of set-up loads: those are recorded too, and leaving them
        // out would shift the later entries against the table.
        want.push_back(rx_address(0, w0, d, lea_value, &lea) & 0xffffffffffffull);
        if (m == 0x30) continue;  // set-up loads address the set-up data area
        ASSERT_LE(d, lim.d_limit) << i << std::hex << " " << w0;
        if (!(y & 0x80)) {
          ASSERT_LE(y, lim.y_max) << i;
        }
        // Accesses through S25 are left out here, since their address comes from a LEA and not
        // from one of the fixed base registers.
        if (!lea && (z & 0x80) && z != 0x99) {
          // The base is a data-area register.
          const int b = z & 0x7f;
          // S4 to S7 are the allowed bases, with S22 added on huge pages. The check below then
          // rules out S4 there, which leaves S5, S6, S7 and S22.
          ASSERT_TRUE(b == 4 || b == 5 || b == 6 || b == 7 || (c.hug && b == 22)) << i << std::hex << " " << w0;
          if (c.hug) {
            ASSERT_NE(b, 4) << "S4 becomes S22 on huge pages";
          }
        }
        if (op == 0x0c) {
          ASSERT_EQ(w0 & 0x7f0000u, 0u) << "pfch names no x register";
        }
        const int a = align_of(op);
        // Displacement and immediate y are tested one by one, which is stricter than testing their
        // sum: d = 6 with y = 2 would add up to 8 but fail here. A y held in a register is not
        // tested.
        if (c.adr_al && a > 1) {
          ASSERT_EQ(d % a, 0u) << i << std::hex << " " << w0;
          if (!(y & 0x80)) {
            ASSERT_EQ(y % a, 0u) << i;
          }
        }
      } else if (op == 0x06 && m == 0x30 && s.slot_role[i] != 0xff && s.slot_role[i] != 0x0f) {
        // Only set-up LEAs whose role is neither 0xff nor 0x0f replace the kept value. The flag is
        // a throwaway, as opcode 0x06 cannot take the S25 path of the oracle.
        bool lea = false;
        lea_value = rx_address(0, w0, d, lea_value, &lea) & 0xffffffffffffull;
      } else if (op == 0x42 || op == 0x43 || op == 0x52 || op == 0x53) {
        // The atomic operations add only the displacement to the base, without y. The base must be
        // S4 (0x84), or S22 (0x96) on huge pages.
        ASSERT_EQ(z, c.hug ? 0x96 : 0x84) << std::hex << w0;
        want.push_back((reg64(0, z & 0x7f) + d) & 0xffffffffffffull);
        // Displacements are multiples of 8, except that 0x42 with bit 23 of the word set needs
        // only multiples of 4.
        ASSERT_EQ(d % (op == 0x42 && (w0 & 0x800000u) ? 4 : 8), 0u);
      }
    }
    // acc_off counts bytes, 8 for each recorded address. Checking it first shows a missing or
    // surplus record before the entries are compared.
    ASSERT_EQ(s.acc_off, static_cast<int32_t>(8 * want.size()));
    for (size_t k = 0; k < want.size(); ++k) {
      uint32_t e[2];
      // An entry is two 32-bit words with the upper half first, so it is put together by hand.
      // Reading it as one 64-bit number would swap the halves on a little-endian host.
      std::memcpy(e, acc_add_tbl[0][0] + 8 * k, 8);
      const uint64_t got = (static_cast<uint64_t>(e[0]) << 32) | e[1];
      ASSERT_EQ(got, want[k]) << "access " << k;
      ++checked;
    }
  }
  // The checks above pass trivially for an opcode that is never drawn, so each of these must have
  // turned up at least once over the twelve seeds.
  for (int op : {0x01, 0x02, 0x03, 0x04, 0x05, 0x0c, 0x11, 0x12, 0x13, 0x14, 0x15, 0x42, 0x43, 0x52, 0x53})
    EXPECT_TRUE(seen.count(static_cast<uint8_t>(op))) << std::hex << op;
  EXPECT_GT(checked, 1000);
}

// Each key of kLimits is used once. Huge pages run both with alignment (128kb) and without it
// (16kb), so both settings meet the S22 base.
INSTANTIATE_TEST_SUITE_P(DataSizes, GenRxAccess,
                         ::testing::Values(MemCase{"128b", false, false}, MemCase{"1kb", true, false},
                                           MemCase{"16kb", false, true}, MemCase{"64kb", true, false},
                                           MemCase{"128kb", true, true}, MemCase{"256kb", false, false},
                                           MemCase{"8mb", true, false}));

// ---- the address makers on a crafted instruction -------------------------------
class GenAdr : public GenCase {
 protected:
  // No program is generated here. The table pointers are set to the start of the tables and
  // acc_off to 0 by hand, so that the first address made lands in entry 0.
  void SetUp() override {
    GenCase::SetUp();
    params({"ldstsa"}, {"cmb_no=10"});
    new_case(1);
    XYZD_MULTI& s = xyzd_multi[0];
    s.acc_tbl = acc_add_tbl[0][0];
    s.racc_tbl = remote_acc_add_tbl[0][0];
    s.acc_off = 0;
    set(4, 0x0000000100800000ull);
    set(17, 0x00012345fffffff0ull);
  }
  static void set(int n, uint64_t v) {
    InitialApRegDataArea[0].sreg[n] = {static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)};
  }
  static uint64_t entry(int k) {
    uint32_t e[2];
    std::memcpy(e, acc_add_tbl[0][0] + 8 * k, 8);
    return (static_cast<uint64_t>(e[0]) << 32) | e[1];
  }
  // Puts an instruction word and its displacement where the address makers read them, without
  // appending an instruction. It has to be called again before each address that uses another
  // word.
  static void built(uint32_t w0, uint32_t d) {
    xyzd_multi[0].word0 = w0;
    xyzd_multi[0].acc_disp = d;
  }
};

TEST_F(GenAdr, RxAddressesFollowImmediateAndRegisterRules) {
  struct Row {
    uint32_t w0, d;
    uint64_t want;
  };
  // First row: 0x100800000 + 0xfffffffa + 0x10 = 0x20080000a, so the complement really carries
  // into the upper word. Last row: S17 + S4 is 0x00012347007ffff0, and the cut to 48 bits leaves
  // 0x2347007ffff0.
  const Row rows[] = {
      {0x01304584, 0x10, 0x0000000100800000ull + 0xfffffffaull + 0x10},  // y = complement of 5
      {0x01300584, 0x10, 0x0000000100800000ull + 5 + 0x10},
      {0x01300084, 0, 0x0000000100800000ull},
      {0x01309100, 0x20, 0x00002345fffffff0ull + 0x20},  // carry into the upper word, then cut
      {0x01309184, 0, (0x00012345fffffff0ull + 0x0000000100800000ull) & 0xffffffffffffull},
  };
  for (const Row& r : rows) {
    built(r.w0, r.d);
    rx_adr(0);
  }
  ASSERT_EQ(xyzd_multi[0].acc_off, 8 * 5);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(entry(k), rows[k].want) << k;
  // Written out as a literal to check the carry apart from the row's formula: 0xfffffff0 + 0x20
  // overflows the lower word, and 0x2345 becomes 0x2346.
  EXPECT_EQ(entry(3), 0x0000234600000010ull);
}

TEST_F(GenAdr, LeaValuesAreKeptNotRecorded) {
  XYZD_MULTI& s = xyzd_multi[0];
  built(0x06190084, 0x40);
  // With lea_flg set the address goes to lea_adr instead of the table: S4 + 0x40 gives hi 1 and lo
  // 0x00800040. The flag is used up by the call, so it must be set again for the next LEA.
  s.lea_flg = 1;
  rx_adr(0);
  EXPECT_EQ(s.acc_off, 0);
  EXPECT_EQ(s.lea_flg, 0);
  EXPECT_EQ(s.lea_adr.lo, 0x00800040u);
  EXPECT_EQ(s.lea_adr.hi, 1u);
  // A vgt_cnt of 2 sends the next kept address to lea_adr2 and drops back to 0, while lea_adr must
  // stay as it was.
  s.vgt_cnt = 2;
  s.lea_flg = 1;
  built(0x06190091, 0);
  rx_adr(0);
  EXPECT_EQ(s.vgt_cnt, 0);
  EXPECT_EQ(s.lea_adr2.hi, 0x2345u);
  EXPECT_EQ(s.lea_adr.lo, 0x00800040u);
  // dlds through S25 takes the kept LEA value and drops y.
  built(0x091c9199, 8);
  rx_adr(0);
  // This is lea_adr plus the displacement, 0x100800040 + 8. Neither S17 from the y field nor
  // lea_adr2 may show up in it.
  EXPECT_EQ(entry(0), 0x0000000100800048ull);
}

TEST_F(GenAdr, RrBaseImmediatesAreMasks) {
  XYZD_MULTI& s = xyzd_multi[0];
  struct Row {
    uint8_t z;
    uint64_t want;
  };
  // Without bit 6 the immediate n stands for n zeros followed by ones, so 0x20 gives
  // 0x00000000ffffffff. With bit 6 it is n ones followed by zeros, so 0x7f has 63 ones and ends in
  // e.
  const Row rows[] = {{0x20, 0x00000000ffffffffull}, {0x60, 0xffffffff00000000ull}, {0x40, 0},
                      {0x00, 0xffffffffffffffffull}, {0x7f, 0xfffffffffffffffeull}};
  for (const Row& r : rows) {
    // The displacement 0x100 is there to be ignored: for this opcode the entries must equal the
    // bare mask, cut to 48 bits.
    built(0x0c000000u | r.z, 0x100);
    rr_rrx_adr(0);
  }
  for (int k = 0; k < 5; ++k) EXPECT_EQ(entry(k), rows[k].want & 0xffffffffffffull) << k;
  // ts1am adds the displacement to its base.
  built(0x42300084, 0x18);
  rr_rrx_adr(0);
  EXPECT_EQ(entry(5), 0x0000000100800018ull);
  EXPECT_EQ(s.acc_off, 48);
}

TEST_F(GenAdr, TwoVldsWithKeptLeasTakeTheFirstThenTheSecond) {
  XYZD_MULTI& s = xyzd_multi[0];
  s.lea_adr = {0, 0x1000};
  s.lea_adr2 = {0, 0x2000};
  s.vld_lea_sel = 0;
  for (int k = 0; k < 2; ++k) {
    // Each vld uses up the flag, so it is raised again for the second one. vld_lea_sel, set to 0
    // once before the loop, decides which kept address comes next.
    s.vld_lea_flg = 1;
    built(0x81000099, 0);
    rr_rrx_adr(0);
    EXPECT_EQ(s.vld_lea_flg, 0);
  }
  EXPECT_EQ(entry(0), 0x1000u);
  EXPECT_EQ(entry(1), 0x2000u);
  // Without the flag the vld takes the last vector-load start.
  built(0x81000099, 0);
  rr_rrx_adr(0);
  // Both kept addresses are non-zero, so a vld that wrongly used one of them without the flag
  // could not pass as 0.
  EXPECT_EQ(entry(2), 0u);
}

TEST_F(GenAdr, CasLoadRecordsThePendingAddressOnce) {
  XYZD_MULTI& s = xyzd_multi[0];
  s.lea_adr = {0x12, 0x345678};
  s.cas_flg = 1;
  rx_lds_cas_adr(0);
  // The first call records the address and clears cas_flg, so this second call must write nothing
  // and leave entry 1 at 0.
  rx_lds_cas_adr(0);
  EXPECT_EQ(entry(0), 0x0000001200345678ull);
  EXPECT_EQ(entry(1), 0u);
  EXPECT_EQ(s.cas_flg, 0);
}

// ---- field pickers ---------------------------------------------------------------
TEST_F(GenCase, DisplacementPickersStayInTheirTables) {
  // m is the mask put on the draw, l the largest value kept and f the mask used beyond it. The
  // digits 1, 4 and 5 name the picker, rx_d_vol1, rx_d_vol4 or rx_d_vol5.
  struct Row {
    const char* sz;
    uint32_t m1, l1, f1, m4, l4, f4, m5, l5, f5;
  };
  const Row rows[] = {
      {"128b", 0x7f, 0x60, 0x58, 0x3c, 0x3b, 0x1c, 0x78, 0x3f, 0x38},
      {"1kb", 0x3ff, 0x370, 0x368, 0x3fc, 0x3bb, 0x1fc, 0x3f8, 0x3bf, 0x1f8},
      {"16kb", 0x3fff, 0x37f0, 0x37e8, 0x1ffc, 0x1fbb, 0xffc, 0x3ff8, 0x3fbf, 0x1ff8},
      {"64kb", 0xffff, 0xdff0, 0xdfe8, 0x7ffc, 0x7fbb, 0x3ffc, 0xfff8, 0xffbf, 0x7ff8},
      {"128kb", 0x1ffff, 0x1bff0, 0x1bfe8, 0xfffc, 0xffbb, 0x7ffc, 0x1fff8, 0x1ffbf, 0xfff8},
      {"256kb", 0x3ffff, 0x37c00, 0x37bf8, 0x1fffc, 0x1ffbb, 0xfffc, 0x3fff8, 0x3ffbf, 0x1fff8},
      {"8mb", 0x7fffff, 0x6ffff0, 0x6fffe8, 0x7ffffc, 0x7fffbb, 0x3ffffc, 0x7ffff8, 0x7fffbf, 0x3ffff8},
  };
  // A draw over the limit is masked again, not drawn again. For 128b, low bits of 0x75 exceed 0x60
  // and become 0x75 & 0x58 = 0x50. In each row f lies below l, so the result cannot pass the
  // limit.
  auto expect = [](uint32_t r, uint32_t m, uint32_t l, uint32_t f) {
    return (r & m) > l ? (r & f) : (r & m);
  };
  for (const Row& row : rows) {
    params({"ldstsa"}, {std::string("dat_sz=") + row.sz});
    new_case(77);
    for (int i = 0; i < 300; ++i) {
      // The random state is copied before each picker call, because the picker moves it on. lcg of
      // the copy is then the draw the picker must have used.
      uint32_t c = *get_rand_cp_ptr(0);
      EXPECT_EQ(rx_d_vol1(0x84, 0), expect(lcg(c), row.m1, row.l1, row.f1)) << row.sz;
      c = *get_rand_cp_ptr(0);
      EXPECT_EQ(rx_d_vol4(0), expect(lcg(c), row.m4, row.l4, row.f4)) << row.sz;
      c = *get_rand_cp_ptr(0);
      EXPECT_EQ(rx_d_vol5(0), expect(lcg(c), row.m5, row.l5, row.f5)) << row.sz;
    }
  }
}

TEST_F(GenCase, LdsMarkedACyclesThroughFiveStepsAndReturns) {
  params({"ldstsa"}, {"cmb_no=10"});
  new_case(5);
  own_kx_glb = 0;
  program_start();
  XYZD_MULTI& s = xyzd_multi[0];
  s.setup_flg[5] = 0;
  bf_af_flg_tbl[0][0] = 'a';
  const uint32_t want[6][2] = {{0x011a009b, 0}, {0x011a009b, 0}, {0x0119009b, 8},
                               {0x0119009b, 0x18}, {0x011b009b, 0x10}, {0x011a009b, 0}};
  // The same slot is built six times, and setup_flg[5] carries the step from call to call. The
  // sixth instruction repeats the first, and the step ends at 1, one into the second round.
  for (int k = 0; k < 6; ++k) op_rx_003(0x01, 0x01000000, 0);
  for (int k = 0; k < 6; ++k) {
    uint32_t w[2];
    std::memcpy(w, Mkinst_b[0][0] + 8 * k, 8);
    EXPECT_EQ(w[0], want[k][0]) << k;
    EXPECT_EQ(w[1], want[k][1]) << k;
  }
  EXPECT_EQ(s.setup_flg[5], 1);
  bf_af_flg_tbl[0][0] = 0;
}

// ---- stride pickers ------------------------------------------------------------------
struct StrideCase {
  const char* sz;
  int vl;
  unsigned char mode;
  // A non-empty set turns the max and step checks off, which is why those rows can hold 0 as step
  // without a division by zero.
  std::set<uint32_t> only;  // when not empty: the only values allowed
  uint32_t max, step;       // otherwise: multiples of step up to max
};
class GenStride : public GenCase, public ::testing::WithParamInterface<StrideCase> {};

TEST_P(GenStride, DisPStaysInItsRange) {
  const StrideCase& c = GetParam();
  params({"ldstsa"}, {std::string("dat_sz=") + c.sz, "vlr_in=l" + std::to_string(c.vl)});
  new_case(99);
  std::set<uint32_t> got;
  for (int i = 0; i < 4000; ++i) {
    const uint32_t v = Dis_p(0, c.mode);
    got.insert(v);
    if (!c.only.empty()) {
      ASSERT_TRUE(c.only.count(v)) << std::hex << v;
    } else {
      ASSERT_LE(v, c.max);
      ASSERT_EQ(v % c.step, 0u);
    }
  }
  // Besides allowing no other value, this asks that each listed value came up at least once in the
  // 4000 draws.
  if (!c.only.empty()) {
    EXPECT_EQ(got, c.only);
  }
}

// Several bounds are the area divided by VL, rounded down to a multiple of 4: 1024 / 100 gives 8,
// 128 / 20 gives 4, 128 / 40 gives 0. For 64kb with VL 200 the bound 0x100 is tighter than the
// quotient 327.
INSTANTIATE_TEST_SUITE_P(
    Sizes, GenStride,
    ::testing::Values(StrideCase{"64kb", 8, 2, {}, 0x2000, 4},
                      StrideCase{"64kb", 8, 0, {0xf8, 0xfc, 0x100, 0x104}, 0, 0},
                      StrideCase{"64kb", 200, 0, {}, 0x100, 4}, StrideCase{"64kb", 200, 2, {}, 0x100, 4},
                      StrideCase{"128b", 40, 2, {0}, 0, 0}, StrideCase{"128b", 20, 2, {0, 4}, 0, 0},
                      StrideCase{"1kb", 100, 2, {0, 4, 8}, 0, 0},
                      StrideCase{"8mb", 0, 2, {}, 0x800000, 4}));

TEST_F(GenCase, StridePickersOfSmallAreasAndTwoDimensions) {
  params({"ldstsa"}, {"dat_sz=128b", "vlr_in=l40"});
  new_case(3);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(Dis_p(0, 2), 0u);
    EXPECT_EQ(Dis_p_2b(0, 2), 0u);
    const uint32_t c = *get_rand_cp_ptr(0);
    EXPECT_EQ(Dis_p_2D(0, 2), 0u);
    // The stride is 0 either way, but both draws must still be taken, or the random numbers after
    // this point would change.
    EXPECT_EQ(*get_rand_cp_ptr(0), lcg(lcg(c))) << "two draws";
  }
  // 2-byte strides of 128-byte areas with VL 9-16: 0-14 even, 10-14 folded.
  params({"ldstsa"}, {"dat_sz=128b", "vlr_in=l16"});
  new_case(4);
  std::set<uint32_t> got;
  for (int i = 0; i < 2000; ++i) got.insert(Dis_p_2b(0, 2));
  // With VL 16 a stride of 8 just fills the 128 bytes, so nothing above 8 may remain after
  // folding.
  EXPECT_EQ(got, (std::set<uint32_t>{0, 2, 4, 6, 8}));
  // Two-dimensional strides keep 16 x inner + outer rows inside the area.
  for (int vl : {5, 12, 17, 64, 256}) {
    params({"ldstsa"}, {"dat_sz=16kb", "vlr_in=l" + std::to_string(vl)});
    new_case(static_cast<uint32_t>(vl));
    for (int i = 0; i < 2000; ++i) {
      const uint64_t v = Dis_p_2D(0, 2);
      // The inner stride sits in the low 16 bits and the outer one above them.
      const uint64_t in = v & 0xffff, out = v >> 16;
      ASSERT_EQ(in % 4, 0u);
      ASSERT_EQ(out % 4, 0u);
      if (vl <= 16) {
        ASSERT_EQ(out, 0u);
        // Up to VL 16 there is a single row, and VL counts as 8 or 16: VL 5 allows an inner stride
        // up to 2048, VL 12 up to 1024.
        ASSERT_LE(in * static_cast<uint64_t>(vl <= 8 ? 8 : 16), 16384u);
      } else {
        // This is the offset of the last element of a full last row. VL 17 has one step between
        // rows, VL 256 has 15, and the 8 bytes taken off leave room for that element.
        ASSERT_LE(15 * in + out * static_cast<uint64_t>((vl - 1) >> 4), 16384u - 8) << vl;
      }
    }
  }
}

}  // namespace
