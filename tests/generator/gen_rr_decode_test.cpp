// Generated scalar RR programs checked by an independent decoder: every word
// is decoded by the instruction format, every field must lie in the window
// its picker allows, and re-encoding the fields must give the same word.
// Also: determinism, counts, and the ransbz don't-care differential.
#include <map>
#include <set>
#include <tuple>

#include "gen_util.h"

namespace {

// ---- the decoder's own view of the formats --------------------------------
enum class Fmt { RR4, RR5, RR6, RR8, RR22, RR30 };

// What check() needs to know about an opcode: the format selects the field rules, and cx tells
// whether bit 23 may be set.
struct OpInfo {
  Fmt fmt;
  bool cx;  // the cx flag may be set
};

// Built once, on the first call. The table holds 51 opcodes: 34 RR4, 4 RR5, 6 RR6, 3 RR8, 2 RR22
// and 2 RR30. Since check() rejects an opcode that is absent here, seeing 51 different ones means
// that the whole table was generated.
const std::map<uint8_t, OpInfo>& op_table() {
  static const std::map<uint8_t, OpInfo> t = [] {
    std::map<uint8_t, OpInfo> m;
    for (int op : {0x2b, 0x48, 0x49, 0x4a, 0x4b, 0x55, 0x58, 0x5a, 0x66, 0x76, 0x7a, 0x6f, 0x7b, 0x78})
      m[static_cast<uint8_t>(op)] = {Fmt::RR4, true};
    for (int op : {0x3b, 0x44, 0x45, 0x46, 0x47, 0x54, 0x56, 0x57, 0x59, 0x5b, 0x64, 0x65, 0x68,
                   0x6a, 0x6b, 0x6e, 0x74, 0x75, 0x77, 0x7f})
      m[static_cast<uint8_t>(op)] = {Fmt::RR4, false};
    for (int op : {0x4c, 0x4d, 0x5c, 0x5d}) m[static_cast<uint8_t>(op)] = {Fmt::RR5, true};
    for (int op : {0x0f, 0x1e, 0x1f, 0x2d, 0x5e}) m[static_cast<uint8_t>(op)] = {Fmt::RR6, true};
    m[0x5f] = {Fmt::RR6, false};
    for (int op : {0x38, 0x39, 0x67}) m[static_cast<uint8_t>(op)] = {Fmt::RR8, false};
    for (int op : {0x3e, 0x7e}) m[static_cast<uint8_t>(op)] = {Fmt::RR22, true};
    m[0x4e] = {Fmt::RR30, true};
    m[0x4f] = {Fmt::RR30, false};
    return m;
  }();
  return t;
}

// Limits that follow from the parameters of a case. The windows start at S48 and S32 and hold n
// registers, so n = 4 allows S48-S51 and S32-S35.
struct Windows {
  int n;        // registers per window
  bool flt_on;  // flt_md is not none
  bool div_md, cvs_md;
};
bool in_fix(int r, const Windows& w) { return r >= 48 && r < 48 + w.n; }
bool in_flt(int r, const Windows& w) { return r >= 32 && r < 32 + w.n; }

enum Win { FIX = 1, FLT = 2 };
// A y or z byte: an immediate, or a register in one of the allowed windows.
bool operand_ok(uint8_t b, int wins, bool imm_ok, const Windows& w) {
  // Bit 7 marks a register and the low seven bits are its number: 0xb5 is S53, which in_fix()
  // accepts only if n is at least 6. An immediate is not range-checked here.
  if (!(b & 0x80)) return imm_ok;
  int r = b & 0x7f;
  return ((wins & FIX) && in_fix(r, w)) || ((wins & FLT) && in_flt(r, w));
}

struct Decoded {
  uint8_t op, x, y, z;
  bool cx;
  uint32_t w1;
};
// The five fields of word 0 cover its 32 bits: 8 for the opcode, 1 for cx, 7 for x and 8 each for
// y and z. For example, 0x5810907f splits into op 0x58, x 0x10, y 0x90 and z 0x7f.
Decoded decode(const Insn& i) {
  return {static_cast<uint8_t>(i.w0 >> 24), static_cast<uint8_t>((i.w0 >> 16) & 0x7f),
          static_cast<uint8_t>(i.w0 >> 8), static_cast<uint8_t>(i.w0),
          ((i.w0 >> 23) & 1) != 0, i.w1};
}
Insn encode(const Decoded& d) {
  return {static_cast<uint32_t>(d.op) << 24 | (d.cx ? 0x800000u : 0u) |
              static_cast<uint32_t>(d.x) << 16 | static_cast<uint32_t>(d.y) << 8 | d.z,
          d.w1};
}

// Empty string when the instruction is well-formed.
std::string check(const Insn& in, const Windows& w) {
  const Decoded d = decode(in);
  const Insn back = encode(d);
  if (back.w0 != in.w0 || back.w1 != in.w1) return "re-encoding differs";
  auto it = op_table().find(d.op);
  if (it == op_table().end()) return "opcode outside the scalar RR formats";
  const OpInfo& oi = it->second;
  if (d.cx && !oi.cx) return "cx set";
  const int both = FIX | FLT;
  const int sfix = w.flt_on ? both : FIX;  // fixed-point pickers may switch with a float mode
  const int sflt = w.flt_on ? both : FLT;
  switch (oi.fmt) {
    case Fmt::RR4:
      if (!in_fix(d.x, w)) return "x outside S48 window";
      if (!operand_ok(d.y, both, true, w) || !operand_ok(d.z, both, true, w)) return "y/z";
      // Word 1 carries a modifier for a few RR4 opcodes and must be zero for the others. The value
      // 1 is accepted for the divide opcodes only when div_md is on.
      if (d.op == 0x6f || d.op == 0x7b || d.op == 0x7f) {
        if (d.w1 > (w.div_md ? 1u : 0u)) return "div word 1";
      } else if (d.op == 0x78 || d.op == 0x68) {
        if (d.w1 != 0 && d.w1 != 0x80) return "cms/cmx word 1";
      } else if (d.op == 0x3b) {
        // Only bits 0-3, 6 and 7 may be set. dc_table() gives this opcode the complement,
        // 0xffffff30, as its word 1 mask.
        if (d.w1 & ~0xcfu) return "cmov word 1";
      } else if (d.w1 != 0) {
        return "word 1";
      }
      return "";
    case Fmt::RR8:
      if (!in_fix(d.x, w) || d.y != 0 || !operand_ok(d.z, both, true, w) || d.w1 != 0) return "rr8";
      return "";
    case Fmt::RR5:
      // Without a float mode x may lie in either window. With one it must lie in the S48 window.
      if (w.flt_on ? !in_fix(d.x, w) : !(in_fix(d.x, w) || in_flt(d.x, w))) return "x";
      if (!operand_ok(d.y, sflt, true, w) || !operand_ok(d.z, sflt, true, w) || d.w1 != 0) return "rr5";
      return "";
    case Fmt::RR6: {
      // The float mode moves x from the S32 window to the S48 window, with no overlap between the
      // two cases.
      if (w.flt_on ? !in_fix(d.x, w) : !in_flt(d.x, w)) return "x";
      if (!operand_ok(d.y, sfix, true, w)) return "y";
      if (d.op == 0x2d && (d.x & 1)) return "cvq odd x";
      // The parity rule applies to a register y only. An odd immediate is fine with cx set.
      if ((d.op == 0x0f || d.op == 0x1e || d.op == 0x1f) && d.cx && (d.y & 0x80) && (d.y & 1))
        return "odd y with cx";
      // z is zero in this format except for opcode 0x1f, which may set bit 0 when cvs_md is on.
      const uint8_t zmax = (d.op == 0x1f && w.cvs_md) ? 1 : 0;
      if (d.z > zmax || d.w1 != 0) return "z/w1";
      return "";
    }
    case Fmt::RR22:
      if (!in_fix(d.x, w)) return "x";
      if (!operand_ok(d.y, sflt, true, w) || !operand_ok(d.z, sflt, true, w)) return "y/z";
      if (d.w1 != 0 && !(d.op == 0x3e && d.w1 == 0x80)) return "w1";
      return "";
    case Fmt::RR30:
      if (!in_fix(d.x, w) || !operand_ok(d.y, sflt, true, w) || d.z != 0) return "rr30";
      if (d.w1 != 0 && !(d.op == 0x4e && d.w1 == 0x80)) return "w1";
      return "";
  }
  return "format";
}

// Keeps the four quadruple-precision opcodes out of programs judged by check(), which has no
// format for them and would report them as unknown. GenRwDecode generates them and uses check_rw()
// instead.
const char* kRwSuppressed = "supopa=faq/fmq/fsq/fcq";

// reg_no is the text given to the generator and n the window size the decoder expects, so the two
// must be changed together: "1/4" goes with 4 of 16 registers.
struct WinCase {
  const char* reg_no;
  int n;
  const char* flt_md;
  bool div_md;
  bool cvs_md;
};

class GenRrDecode : public GenCase, public ::testing::WithParamInterface<WinCase> {};

// A word is checked against windows built from the case and not from generator state, so a picker
// that ignores reg_no or flt_md is caught. The seen set gathers opcodes over the three seeds,
// because a single program need not contain all of them.
TEST_P(GenRrDecode, EveryWordDecodesInsideItsWindowsAndReencodes) {
  const WinCase& c = GetParam();
  params({"fixpsa", "fltpsa"},
         {kRwSuppressed, std::string("reg_no=") + c.reg_no, std::string("flt_md=") + c.flt_md,
          std::string("div_md=") + (c.div_md ? "yes" : "no"),
          std::string("cvs_md=") + (c.cvs_md ? "yes" : "no"), "cmb_no=3000"});
  const Windows w{c.n, std::string(c.flt_md) != "none", c.div_md, c.cvs_md};
  std::set<uint8_t> seen;
  bool div1 = false;
  for (uint32_t seed : {1u, 0x1234u, 0xdeadbeefu}) {
    new_case(seed);
    gen();
    std::vector<Insn> p = program();
    ASSERT_EQ(p.size(), 3000u);
    for (size_t i = 0; i < p.size(); ++i) {
      std::string e = check(p[i], w);
      ASSERT_EQ(e, "") << "instruction " << i << " " << std::hex << p[i].w0 << " " << p[i].w1;
      seen.insert(static_cast<uint8_t>(p[i].w0 >> 24));
      if ((p[i].w0 >> 24) == 0x6f && p[i].w1 == 1) div1 = true;
    }
  }
  // 37 fixed-point and 14 floating-point opcodes (faq, fmq, fsq, fcq suppressed).
  EXPECT_EQ(seen.size(), 51u);
  // Works in both directions: word 1 equal to 1 must turn up for opcode 0x6f when div_md is on,
  // and must be absent when it is off.
  EXPECT_EQ(div1, c.div_md);
}

INSTANTIATE_TEST_SUITE_P(Windows, GenRrDecode,
                         ::testing::Values(WinCase{"all", 16, "none", false, false},
                                           WinCase{"all", 16, "8b", true, true},
                                           WinCase{"1/4", 4, "none", true, false},
                                           WinCase{"1/16", 1, "4b", false, true},
                                           WinCase{"1/2", 8, "16b", true, true}));

// ---- fixps-only program: opcodes, counts, determinism ----------------------
TEST_F(GenCase, FixpsOnlyProgramIsInItsGroupWithAgreeingCountsAndRepeats) {
  ASSERT_EQ(parm_read(WQ_GEN_TEST_DATA "/gen/fixps.par"), 1);
  ASSERT_EQ(Parameter.cmb_no, 500);
  std::vector<Insn> first;
  // Both runs start from a full state reset and the same seed, and must then agree byte for byte.
  // State that survives xyzd_state_reset() and influences generation would show up as a difference
  // in the second run.
  for (int run = 0; run < 2; ++run) {
    xyzd_state_reset();
    exc_new_seed = 0x5eed;
    parm_rand();
    wq_rand_seed();
    layout_fixture_case();
    gen();
    std::vector<Insn> p = program();
    ASSERT_EQ(p.size(), 500u);
    // The counters stand three above the number of instructions that program() returns. The same
    // offset gives 103 for cmb_no=100 in the statistics test.
    EXPECT_EQ(check_inst_cnt[0], 503);
    EXPECT_EQ(InstNum[0], 503);
    uint64_t total = 0;
    std::map<int, uint64_t> hist;
    for (const Insn& i : p) {
      uint8_t op = static_cast<uint8_t>(i.w0 >> 24);
      EXPECT_EQ(test_inst_tbl[op].group, grp::FIXPS) << std::hex << i.w0;
      ++hist[op];
    }
    for (int e = 0; e < ST_DAT_ENTRIES; ++e) {
      // A counter is split into two 32-bit halves. Its index is the opcode, so it can be compared
      // with the histogram taken from the program itself; hist[e] yields 0 for an opcode that did
      // not occur.
      uint64_t v = (static_cast<uint64_t>(St_dat[0][0][e].hi) << 32) | St_dat[0][0][e].lo;
      total += v;
      EXPECT_EQ(v, hist[e]) << e;
    }
    EXPECT_EQ(total, 500u);
    for (int s = 0; s < 500; ++s) EXPECT_EQ(bf_af_flg_tbl_kx[0][0][s], 0);
    if (run == 0) {
      first = p;
    } else {
      ASSERT_EQ(std::memcmp(first.data(), p.data(), p.size() * 8), 0);
    }
  }
}

TEST_F(GenCase, OtherSeedOrCoreGivesAnotherProgram) {
  params({"fixpsa"}, {"cmb_no=200"});
  new_case(7);
  gen(0);
  gen(1);
  // Both programs are copied out before the next new_case(), so the generation with seed 8 cannot
  // change what is compared.
  std::vector<Insn> a = program(0), b = program(1);
  new_case(8);
  gen(0);
  std::vector<Insn> c = program(0);
  EXPECT_NE(std::memcmp(a.data(), b.data(), a.size() * 8), 0);
  EXPECT_NE(std::memcmp(a.data(), c.data(), a.size() * 8), 0);
}

// Turning the statistics off must not disturb the instruction count, which still reaches 103.
TEST_F(GenCase, StatisticsOffLeavesCountersZero) {
  params({"fixpsa"}, {"cmb_no=100", "stc_dt=no"});
  new_case(3);
  gen();
  for (int e = 0; e < ST_DAT_ENTRIES; ++e) EXPECT_EQ(St_dat[0][0][e].lo, 0u);
  EXPECT_EQ(check_inst_cnt[0], 103);
}

// ---- ransbz: the two programs differ only inside the don't-care masks ---------
struct Dc {
  uint32_t a, b;
};
// The word 1 masks leave out the bits that check() lets an opcode use: 0xffffff7f spares 0x80 and
// 0xfffffffe spares bit 0. In word 0, 0x4040 is bit 6 of y and of z, while unused fields are
// covered more widely, such as the y byte of 0x38 with 0xff.
std::map<uint8_t, Dc> dc_table() {
  std::map<uint8_t, Dc> m;
  auto put = [&](uint32_t a, uint32_t b, std::initializer_list<int> ops) {
    for (int op : ops) m[static_cast<uint8_t>(op)] = {a, b};
  };
  put(0x00c04040, 0xffffffff, {0x2b, 0x44, 0x45, 0x46, 0x47, 0x54, 0x56, 0x57, 0x59, 0x5b, 0x64,
                               0x65, 0x6a, 0x6b, 0x6e, 0x74, 0x75, 0x77});
  put(0x00c04040, 0xffffff30, {0x3b});
  put(0x00404040, 0xffffff7f, {0x3e, 0x78});
  put(0x00404040, 0xffffffff, {0x48, 0x49, 0x4a, 0x4b, 0x4c, 0x4d, 0x55, 0x58, 0x5a, 0x5c, 0x5d,
                               0x66, 0x76, 0x7a, 0x7e});
  put(0x004040f0, 0xffffff7f, {0x4e});
  put(0x00c040f0, 0xffffffff, {0x4f});
  put(0x00c040ff, 0xffffffff, {0x5f});
  put(0x00c04040, 0xffffff7f, {0x68});
  put(0x00404040, 0xfffffffe, {0x6f, 0x7b});
  put(0x00c04040, 0xfffffffe, {0x7f});
  put(0x004040ff, 0xffffffff, {0x0f, 0x1e, 0x2d, 0x5e});
  put(0x004040fe, 0xffffffff, {0x1f});
  put(0x00c0ff40, 0xffffffff, {0x38, 0x39, 0x67});
  return m;
}

TEST_F(GenCase, RansbzProgramDiffersOnlyInsideTheDontCareMasks) {
  params({"fixpsa", "fltpsa"}, {kRwSuppressed, "cmb_no=2000", "flt_md=8b"});
  const std::map<uint8_t, Dc> dc = dc_table();
  int full_cases = 0, partial_cases = 0;
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    Parameter.ransbz = pv::NO;
    new_case(seed);
    gen();
    std::vector<Insn> plain = program();
    // The cell is read where plain generation stopped, before new_case() seeds it again. The
    // don't-care draws continue from that point, which is why d1 and d2 can be worked out from it.
    const uint32_t cell = *get_rand_cp_ptr(0);
    Parameter.ransbz = pv::YES;
    new_case(seed);
    gen();
    std::vector<Insn> dcv = program();
    ASSERT_EQ(plain.size(), dcv.size());
    const uint32_t d1 = lcg(cell), d2 = lcg(d1);
    // Two low bits of the first draw pick the style, so about one seed in four sets the complete
    // masks. The rest set only the mask bits that are also in d1 and d2, and these two draws serve
    // the whole program.
    const bool full = (d1 & 3) == 0;
    (full ? full_cases : partial_cases)++;
    for (size_t i = 0; i < plain.size(); ++i) {
      const Insn& p = plain[i];
      auto it = dc.find(static_cast<uint8_t>(p.w0 >> 24));
      ASSERT_NE(it, dc.end());
      const uint32_t A = it->second.a, b = it->second.b;
      // The mask is narrowed for this instruction. With 0x00c04040 and an immediate z, bit 6
      // belongs to the value, so 0x00c04000 remains. The test for exactly 0x40 leaves wider masks
      // such as 0xff or 0xf0 alone, since those cover unused bits.
      uint32_t a = A;
      // Bit 6 of an immediate y or z stays as drawn.
      if (((A >> 8) & 0xff) == 0x40 && !(p.w0 & 0x8000)) a &= ~0x4000u;
      if ((A & 0xff) == 0x40 && !(p.w0 & 0x80)) a &= ~0x40u;
      EXPECT_EQ(dcv[i].w0, p.w0 | (full ? a : (a & d1))) << i << std::hex << " " << p.w0;
      EXPECT_EQ(dcv[i].w1, p.w1 | (full ? b : (b & d2))) << i;
    }
  }
  EXPECT_GT(full_cases, 0);
  EXPECT_GT(partial_cases, 0);
}

// ---- the other scalar families: memory operands, LEA, ADDI, branches, control,
// atomic and communication-register instructions -----------------------------
struct Ctx {
  Windows w;
  bool hug;
  uint8_t mark;  // the slot's mark
};

bool reg_in(uint8_t b, int lo, int hi) { return (b & 0x80) && (b & 0x7f) >= lo && (b & 0x7f) <= hi; }
bool data_x(uint8_t x, const Windows& w) { return in_fix(x, w) || in_flt(x, w); }
// An index register of a load or store: S18-S24 (S17 is replaced by S21).
bool index_y(uint8_t y) { return reg_in(y, 18, 24); }

// Empty when the instruction is well-formed for its family; "n/a" when it
// belongs to the RR families above.
std::string check_family(const Insn& in, const Ctx& c) {
  const Decoded d = decode(in);
  const uint8_t op = d.op, x = d.x, y = d.y, z = d.z;
  const bool setup = c.mark == 0x30;
  const Windows& w = c.w;
  switch (op) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x09: case 0x0a: case 0x0b:
    case 0x0c: case 0x11: case 0x12: case 0x13: case 0x14: case 0x15: {
      // Set-up slots bypass the rules for cx, y and z, because their operands come from fixed
      // roles. Their x may also be one of the set-up registers S25-S27.
      if (setup) {
        if (!(x == 25 || x == 26 || x == 27 || data_x(x, w))) return "set-up x";
        return "";
      }
      if ((op == 0x09 || op == 0x0a || op == 0x0b) && x == 31 && y == 0 && z == 0x99) return "";
      if (op == 0x0c ? x != 0 : !data_x(x, w)) return "ld/st x";
      if (d.cx && !(op >= 0x03 && op <= 0x05)) return "ld/st cx";
      if (!((y & 0x80) ? index_y(y) : y <= 0x3f)) return "ld/st y";
      // The base is S4-S7. With the hug mode on, S22 (0x96) is accepted as well.
      if (!(reg_in(z, 4, 7) || (c.hug && z == 0x96))) return "ld/st z";
      return "";
    }
    case 0x06:
      // Mark 0x05 is treated like a set-up here, although the load and store case above accepts
      // 0x30 alone.
      if (setup || c.mark == 0x05) {
        if (!(x == 15 || x == 16 || (x >= 25 && x <= 27) || x == 30 || in_fix(x, w))) return "set-up lea x";
        return "";
      }
      if (!in_fix(x, w)) return "lea x";
      if (!((y & 0x80) ? (index_y(y) || operand_ok(y, FIX | FLT, false, w)) : y <= 0x3f)) return "lea y";
      if (!(reg_in(z, 4, 7) || (c.hug && z == 0x96))) return "lea z";
      return "";
    case 0x07:
      if (!data_x(x, w) || d.cx || z != 0) return "addi x/z";
      if ((y & 0x80) && !operand_ok(y, FIX | FLT, false, w)) return "addi y";
      return "";
    case 0x08:
      if (!in_fix(x, w) || d.cx || y != 0 || !(z >= 0x80 && z <= 0x83)) return "bsic";
      return "";
    case 0x18: case 0x19: case 0x1b: case 0x1c:
      if (x & 0x40) return "branch x bit 6";
      if (op == 0x18 ? z != 0 : !(z >= 0x80 && z <= 0x83)) return "branch z";
      if (d.cx && op != 0x1c) return "branch cx";
      return "";
    case 0x20:
      if (d.w1 != 0 || z != 0) return "fence w1/z";
      // Exactly one of three shapes is accepted: cx with x and y zero, x 1-3 with y zero, or y 1-7
      // with x zero. A word with all three empty fails on y < 1.
      if (d.cx ? (x != 0 || y != 0) : (x != 0 ? (x > 3 || y != 0) : (y < 1 || y > 7))) return "fence";
      return "";
    case 0x22:
      if (y > 0x1f || z != 0 || d.w1 != 0 || !(x == 31 || in_fix(x, w))) return "smir";
      return "";
    case 0x28: case 0x29: case 0x2a:
      if (y != 0 || z != 0 || d.w1 != 0 || d.cx) return "sic/sfr/spm fields";
      if (!(in_fix(x, w) || x == 30 || (setup && x >= 25 && x <= 27))) return "sic/sfr/spm x";
      return "";
    case 0x3a:
      if (x != 0 || z != 0 || d.w1 != 0 || !(y == 0x99 || y == 0x9a)) return "lpm";
      return "";
    case 0x69:
      if (x != 0 || z != 0 || d.w1 != 0 || !(y & 0x80)) return "lfr";
      return "";
    case 0x30: case 0x79:
      if ((in.w0 & 0xffffff) != 0 || d.w1 != 0) return "svob/nop";
      return "";
    case 0x42: case 0x43: case 0x52: case 0x53: case 0x62: {
      if (!in_fix(x, w)) return "atomic x";
      if (z != (c.hug ? 0x96 : 0x84)) return "atomic z";
      if (d.cx && op != 0x42 && op != 0x62) return "atomic cx";
      // With cx set, 0x42 works on 4 bytes, so a displacement of 0x14 passes there but fails
      // without cx, where 8 is required. Opcode 0x62 is exempt from the alignment test.
      const unsigned a = (op == 0x42 && d.cx) || (op == 0x62 && d.cx) ? 4 : 8;
      if (op != 0x62 && d.w1 % a != 0) return "atomic alignment";
      if (op == 0x53 && !(y == 0x9a || y <= 2)) return "atmam y";
      return "";
    }
    case 0x40: case 0x41: case 0x50: case 0x51:
      if (d.w1 != 0) return "cr w1";
      if (op == 0x41 || op == 0x50) {
        if (x != 25 || !((y == 0x9a && z == 0) || (y <= 0x1f && z == 0x9a))) return "tscr/scr";
        return "";
      }
      if (!in_fix(x, w)) return "lcr/fidcr x";
      if (op == 0x51) return (y == 0x9a && z <= 7 && z != 6) ? "" : "fidcr";
      // Two shapes: an immediate y up to 31 with a register z, or a register y with z zero.
      if (!((y <= 0x1f && (z & 0x80)) || ((y & 0x80) && z == 0))) return "lcr";
      return "";
    default:
      // The caller takes this as a request to try check(), so an opcode unknown to both is still
      // reported there, unless its slot is a set-up.
      return "n/a";
  }
}

struct AllCase {
  const char* lop_cn;
  const char* reg_no;
  int n;
  bool hug;
};
class GenScalarDecode : public GenCase, public ::testing::WithParamInterface<AllCase> {};

TEST_P(GenScalarDecode, EveryScalarFamilyDecodesInsideItsWindowsOverManySeeds) {
  const AllCase& c = GetParam();
  params({"ldstsa", "fixpsa", "fltpsa", "brncha", "cntrla", "lsctsa"},
         {kRwSuppressed, std::string("lop_cn=") + c.lop_cn, std::string("reg_no=") + c.reg_no,
          std::string("hug_md=") + (c.hug ? "yes" : "no"), "flt_md=8b", "cmb_no=2500"});
  const Windows w{c.n, true, false, false};
  std::set<uint8_t> seen;
  for (uint32_t seed = 100; seed < 140; ++seed) {
    // The multiplication wraps modulo 2^32. Because the factor is odd, the 40 neighbouring seeds
    // stay distinct while their bits are spread out.
    new_case(seed * 2654435761u);
    if (c.hug) std::memset(RegHug_md2, 'I', sizeof(RegHug_md2));
    gen();
    const std::vector<Insn> p = program();
    ASSERT_EQ(p.size(), 2500u);
    for (size_t i = 0; i < p.size(); ++i) {
      const Ctx ctx{w, c.hug, bf_af_flg_tbl_kx[0][0][i]};
      std::string e = check_family(p[i], ctx);
      if (e == "n/a") {
        // Set-up RR instructions use the fixed-role registers.
        if (ctx.mark == 0x30) continue;
        e = check(p[i], w);
      }
      ASSERT_EQ(e, "") << "seed " << seed << " instruction " << i << std::hex << " " << p[i].w0 << " "
                       << p[i].w1;
      seen.insert(static_cast<uint8_t>(p[i].w0 >> 24));
    }
  }
  for (int op : {0x01, 0x06, 0x07, 0x08, 0x19, 0x1b, 0x1c, 0x20, 0x22, 0x28, 0x29, 0x2a, 0x30, 0x3a,
                 0x40, 0x41, 0x42, 0x43, 0x50, 0x51, 0x52, 0x53, 0x62, 0x69, 0x79})
    EXPECT_TRUE(seen.count(static_cast<uint8_t>(op))) << std::hex << op;
}

INSTANTIATE_TEST_SUITE_P(Families, GenScalarDecode,
                         ::testing::Values(AllCase{"yes", "all", 16, false}, AllCase{"no", "1/4", 4, true},
                                           AllCase{"spcl", "1/2", 8, false}));


// ---- host-memory access: LHM and SHM in the card-memory modes ---------------
struct HmCase {
  int mode;
  int core;
};
class GenHmDecode : public GenCase, public ::testing::WithParamInterface<HmCase> {
 protected:
  void TearDown() override {
    // Environment variables belong to the whole process and would reach later tests. They are
    // removed before op_rr_hma_reset(), the same order of change and reset that the test uses.
    for (const char* v : {"WQ_hma_SHM_Write_Combining", "WQ_hma_SHM_Write_Combining_KXM",
                          "WQ_hma_SHM_Write_Combining_Ry", "WQ_hma_SHM_Write_Combining_D"})
      unsetenv(v);
    op_rr_hma_reset();
    GenCase::TearDown();
  }
};

// Every LHM and SHM decodes as data register, size code and S13, its
// displacement lies in the core's 64 KiB slice (loads in the lower, stores in
// the upper half in mode 0), aligned to its size; a write-combining run
// starts 128-byte aligned with a size code of 4-7, goes on 8 bytes at a
// time and ends with size code 3.
TEST_P(GenHmDecode, HostMemoryAccessesAndRunsOverManySeeds) {
  const HmCase& c = GetParam();
  setenv("WQ_hma_SHM_Write_Combining", "100", 1);
  setenv("WQ_hma_SHM_Write_Combining_KXM", "100", 1);
  setenv("WQ_hma_SHM_Write_Combining_Ry", "0", 1);
  setenv("WQ_hma_SHM_Write_Combining_D", "0", 1);
  op_rr_hma_reset();
  params({"lshmsa", "fixpsa"}, {kRwSuppressed, "shm_md=yes", "flt_md=8b", "cmb_no=1500"});
  const Windows w{16, true, false, false};
  int runs = 0, loads = 0, stores = 0;
  for (uint32_t seed = 300; seed < 330; ++seed) {
    new_case(seed * 2246822519u);
    HMA_MODE[c.core] = c.mode;
    gen(c.core);
    const std::vector<Insn> p = program(c.core);
    // A core owns 64 KiB starting at its number times 0x10000, so core 9 starts at 0x90000.
    const uint32_t slice = static_cast<uint32_t>(c.core) << 16;
    bool in_run = false;
    uint32_t next = 0;
    for (size_t i = 0; i < p.size(); ++i) {
      const Decoded d = decode(p[i]);
      if (d.op != 0x21 && d.op != 0x31) {
        // Once a run is open, an instruction other than a host-memory access breaks it. Loads are
        // rejected separately further down.
        ASSERT_FALSE(in_run) << "run broken at " << i;
        continue;
      }
      const std::string at = "seed " + std::to_string(seed) + " instruction " + std::to_string(i);
      ASSERT_EQ(d.z, 0x8d) << at;
      ASSERT_TRUE(in_fix(d.x, w) || in_flt(d.x, w)) << at;
      ASSERT_FALSE(d.cx) << at;
      ASSERT_LE(d.y, 7) << at;
      // The subtraction is unsigned, so a displacement below the slice wraps to a huge value and
      // fails the same upper-limit test as one above it.
      const uint32_t off = d.w1 - slice;
      ASSERT_LT(off, 0x10000u) << at << std::hex << " " << d.w1;
      const unsigned al = d.y == 0 ? 1 : d.y == 1 ? 2 : d.y == 2 ? 4 : 8;
      ASSERT_EQ(d.w1 % al, 0u) << at;
      if (c.mode == 0) {
        ASSERT_EQ(off >= 0x8000, d.op == 0x31) << at;
      }
      if (d.op == 0x21) {
        ++loads;
        ASSERT_FALSE(in_run) << at;
        ASSERT_LE(d.y, 3) << at;
        continue;
      }
      ++stores;
      // Size codes 4-7 open a run or continue it, and code 3 closes it. A run that opens at offset
      // 0x8080 must go on at 0x8088 and 0x8090. Outside a run, codes 0-3 are ordinary stores with
      // no rule beyond slice and alignment.
      if (d.y >= 4) {
        if (!in_run) {
          ASSERT_EQ(off % 128, 0u) << at;
          in_run = true;
          ++runs;
        } else {
          ASSERT_EQ(d.w1, next) << at;
        }
        next = d.w1 + 8;
      } else if (in_run) {
        ASSERT_EQ(d.y, 3) << at;
        ASSERT_EQ(d.w1, next) << at;
        in_run = false;
      }
    }
    // The end of the program must not cut a run short either.
    ASSERT_FALSE(in_run);
  }
  EXPECT_GT(loads, 0);
  EXPECT_GT(stores, 0);
  EXPECT_GT(runs, 0);
}
INSTANTIATE_TEST_SUITE_P(Modes, GenHmDecode,
                         ::testing::Values(HmCase{0, 0}, HmCase{1, 0}, HmCase{0, 9}, HmCase{1, 17}));


// ---- quadruple precision: FAQ, FMQ, FSQ and FCQ on register pairs ------------
// A register operand names the even register of its pair; FCQ writes one
// register and may name an odd one.
std::string check_rw(const Insn& in, const Windows& w) {
  const Decoded d = decode(in);
  if (d.w1 != 0) return "rw w1";
  if (d.cx) return "rw cx";
  const bool fcq = d.op == 0x7d;
  // For FCQ the low bit is dropped before the window test, so x 0x35 is judged as 0x34. For the
  // other three an odd x is kept and rejected on the next line.
  const int x = fcq ? (d.x & ~1) : d.x;
  if (x % 2 != 0) return "rw odd x";
  if (w.flt_on ? !in_fix(x, w) : !in_flt(x, w)) return "rw x window";
  for (uint8_t b : {d.y, d.z}) {
    if (!(b & 0x80)) continue;
    const int r = b & 0x7f;
    if (r % 2 != 0) return "rw odd operand";
    if (!(in_flt(r, w) || (w.flt_on && in_fix(r, w)))) return "rw operand window";
  }
  return encode(d).w0 == in.w0 ? "" : "rw re-encode";
}

class GenRwDecode : public GenCase, public ::testing::WithParamInterface<WinCase> {};

TEST_P(GenRwDecode, QuadruplePairsDecodeInsideTheirWindowsOverManySeeds) {
  const WinCase& c = GetParam();
  params({"fltpsa"}, {std::string("reg_no=") + c.reg_no, std::string("flt_md=") + c.flt_md, "cmb_no=2000"});
  const Windows w{c.n, std::string(c.flt_md) != "none", c.div_md, c.cvs_md};
  std::set<uint8_t> seen;
  bool odd_fcq = false, imm = false, reg_hi = false;
  for (uint32_t seed = 500; seed < 520; ++seed) {
    new_case(seed * 0x9e3779b9u);
    gen();
    const std::vector<Insn> p = program();
    for (size_t i = 0; i < p.size(); ++i) {
      const uint8_t op = static_cast<uint8_t>(p[i].w0 >> 24);
      const bool rw = op == 0x6c || op == 0x6d || op == 0x7c || op == 0x7d;
      const std::string e = rw ? check_rw(p[i], w) : check(p[i], w);
      ASSERT_EQ(e, "") << "seed " << seed << " instruction " << i << std::hex << " " << p[i].w0;
      if (!rw) continue;
      seen.insert(op);
      const Decoded d = decode(p[i]);
      if (op == 0x7d && (d.x & 1)) odd_fcq = true;
      if (!(d.y & 0x80) || !(d.z & 0x80)) imm = true;
      // Notes a y or z register from S48 upwards. The last expectation requires such operands to
      // appear under a float mode and to be absent without one.
      if (((d.y & 0x80) && (d.y & 0x7f) >= 48) || ((d.z & 0x80) && (d.z & 0x7f) >= 48)) reg_hi = true;
    }
  }
  EXPECT_EQ(seen, (std::set<uint8_t>{0x6c, 0x6d, 0x7c, 0x7d}));
  EXPECT_TRUE(odd_fcq);
  EXPECT_TRUE(imm);
  EXPECT_EQ(reg_hi, w.flt_on);
}

// The smallest window here has four registers, which leaves two even registers to choose from, S32
// and S34.
INSTANTIATE_TEST_SUITE_P(Windows, GenRwDecode,
                         ::testing::Values(WinCase{"all", 16, "none", false, false},
                                           WinCase{"all", 16, "8b", false, false},
                                           WinCase{"1/4", 4, "none", false, false},
                                           WinCase{"1/2", 8, "16b", false, false}));

}  // namespace
