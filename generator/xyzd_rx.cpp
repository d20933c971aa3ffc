// RX and RI operand generators (loads, stores, LEA, ADDI, BSIC) and their
// field pickers.
#include <cstdio>
#include <cstring>

#include "wq_driver.h"
#include "gen_slot.h"
#include "wq_gen.h"
#include "wq_layout.h"
#include "wq_parm.h"
#include "wq_small.h"

// Builds the operand fields of loads, stores, LEA, add-immediate and branches for a generated test
// program. The pickers turn random draws into register fields and displacements that suit the data
// area size, and the generators OR those fields into the opcode word they are given. The
// displacement travels separately in st(core).word1, so it must be set before the two words are
// appended. Memory references then call rx_adr, which works from the same per-core state. In
// marked set-up sequences, fixed registers and step counters replace many of the random choices.
DATA8B Advf_RRS_area_adrs[32];

using namespace gen;

namespace {

inline bool b128() { return Parameter.dat_sz == pv::B128; }


// Appends word 0 and word1; for memory references records the access.
void emit(int core, uint32_t w0, bool access) {
  XYZD_MULTI& s = st(core);
  gen_put(core, w0, s.word1);
  s.word0 = w0;
  // rx_adr receives only the core number, so word0 and acc_disp must be stored before the call.
  s.acc_disp = s.word1;
  if (access) rx_adr(core);
}

struct DRow {
  // In each row the fallback mask is itself no larger than the limit, so a value cut down with it
  // needs no second comparison.
  uint32_t mask, limit, fallback;
};
// Rows of rx_d_vol1, rx_d_vol4 and rx_d_vol5 for dat_sz.
enum DCol { D1, D4, D5 };
// Rows follow the indexes assigned in d_row and columns follow DCol; a new size needs a change in
// both places. D4 values are multiples of 4 and D5 values multiples of 8, because the masks and
// fallbacks have those low bits clear.
constexpr DRow kDRows[][3] = {
    {{0x7f, 0x60, 0x58}, {0x3c, 0x3b, 0x1c}, {0x78, 0x3f, 0x38}},
    {{0x3ff, 0x370, 0x368}, {0x3fc, 0x3bb, 0x1fc}, {0x3f8, 0x3bf, 0x1f8}},
    {{0x3fff, 0x37f0, 0x37e8}, {0x1ffc, 0x1fbb, 0xffc}, {0x3ff8, 0x3fbf, 0x1ff8}},
    {{0xffff, 0xdff0, 0xdfe8}, {0x7ffc, 0x7fbb, 0x3ffc}, {0xfff8, 0xffbf, 0x7ff8}},
    {{0x1ffff, 0x1bff0, 0x1bfe8}, {0xfffc, 0xffbb, 0x7ffc}, {0x1fff8, 0x1ffbf, 0xfff8}},
    {{0x3ffff, 0x37c00, 0x37bf8}, {0x1fffc, 0x1ffbb, 0xfffc}, {0x3fff8, 0x3ffbf, 0x1fff8}},
    {{0x7fffff, 0x6ffff0, 0x6fffe8}, {0x7ffffc, 0x7fffbb, 0x3ffffc}, {0x7ffff8, 0x7fffbf, 0x3ffff8}},
};

// The row of dat_sz in column c; null for an unknown size.
const DRow* d_row(DCol c) {
  int i;
  switch (Parameter.dat_sz) {
    case pv::B128: i = 0; break;
    case pv::KB1: i = 1; break;
    case pv::KB16: i = 2; break;
    case pv::KB64: i = 3; break;
    case pv::K128: i = 4; break;
    case pv::K256: i = 5; break;
    case pv::MB8: i = 6; break;
    default: return nullptr;
  }
  return &kDRows[i][c];
}

// r in the row's mask; past its limit, r in the fallback mask instead (0
// for an unknown size).
uint32_t masked(uint32_t r, DCol c) {
  const DRow* d = d_row(c);
  if (d == nullptr) return 0;
  const uint32_t v = r & d->mask;
  // With B128 and D1, r = 0x5f is within 0x60 and stays, while r = 0x65 exceeds it and becomes
  // 0x65 & 0x58 = 0x40.
  return v > d->limit ? (r & d->fallback) : v;
}

// These opcodes get multiples of 4, and those of al8 multiples of 8, when aligned addresses are
// asked for. No opcode is in both sets.
inline bool al4(uint8_t op) { return op == 0x02 || op == 0x03 || op == 0x12 || op == 0x13; }
inline bool al8(uint8_t op) { return op == 0x01 || op == 0x11; }

// Index register rule of the load/store y field.
uint32_t y_index(int core) {
  // The order of the rules matters: 17 becomes 21, then 20 if pkv_md is on. The hug_md rule comes
  // last, so with both modes on 23 turns into 22 and back into 23.
  uint32_t n = ((Sy_index(core) >> 8) & 0x7fu);
  if (n == 17) n = 21;
  if (Parameter.pkv_md == pv::YES) n &= ~1u;
  if (n == 22 && Parameter.hug_md == pv::YES) n = 23;
  return yreg(n);
}

// An immediate y sits from bit 8 upward, so this allows 0 to 15 for the smallest data area and 0
// to 63 for the others.
inline uint32_t y_imm_mask() { return b128() ? 0x0f00u : 0x3f00u; }

}  // namespace

// ---- field pickers -------------------------------------------------------------
uint32_t rx_y_vol1(int core) {
  if (!coin(core)) return gen_draw(core) & y_imm_mask();
  return y_index(core);
}

uint32_t rx_y_vol1_al(uint8_t opcode, int core) {
  uint32_t y = gen_draw(core) & y_imm_mask();
  // The masks clear the low bits of the immediate inside its field: 0x0b00 (11) becomes 0x0800 (8)
  // for either alignment.
  if (al4(opcode)) y &= ~0x300u;
  if (al8(opcode)) y &= ~0x700u;
  return y;
}

// A second coin is used only if the first did not settle on Sy_flt_fix. Unlike rx_y_vol1, the
// immediate may reach 63 whatever the data area size.
uint32_t rx_y_vol2(int core) {
  if (!coin(core)) return Sy_flt_fix(core);
  if (!coin(core)) return gen_draw(core) & 0x3f00u;
  return y_index(core);
}

uint32_t rx_z_vol1(uint32_t base, int core) {
  // Adding 1 to the encoded field selects the next register, so base 4 can give 5. That is why
  // both members of a pair are tested below.
  uint32_t z = coin(core) ? base + 1 : base;
  if (Parameter.hug_md == pv::YES) {
    if (RegHug_md2[core] == 'I' && (z == zreg(4) || z == zreg(5))) z = zreg(22);
    if (RegHug_md2[core] == 'L' && (z == zreg(6) || z == zreg(7))) z = zreg(22);
  }
  return z;
}

uint32_t rx_d_vol1(uint32_t z, int core) {
  uint32_t d = masked(gen_draw(core), D1);
  if (Parameter.dat_sz == pv::MB8) {
    XYZD_MULTI& s = st(core);
    // pick_tmp is the room left above disp_base. If disp_base is 0x6fff00 the room is 0x81, so
    // with z 0x91 a d of 0x81 stays and 0x82 becomes 0.
    s.pick_tmp = 0x6fff81 - s.disp_base;
    if (static_cast<int64_t>(s.pick_tmp) < static_cast<int64_t>(d) && z == 0x91) d = 0;
  }
  return d;
}

uint32_t rx_d_vol2(uint32_t z, int core) { return rx_d_vol1(z, core); }

uint32_t rx_d_vol1_al(uint8_t opcode, uint32_t z, int core) {
  uint32_t d = rx_d_vol1(z, core);
  // Clearing low bits can only lower d, so the limit applied by rx_d_vol1 still holds.
  if (al4(opcode)) d &= ~3u;
  if (al8(opcode)) d &= ~7u;
  return d;
}

// Moves the two low mode bits to bits 5 and 6, so mode 2 gives displacement 0x40.
uint32_t rx_d_vol3(int core) { return (Test_cr_info[core].cr_mode & 3u) << 5; }

uint32_t rx_d_vol4(int core) { return masked(gen_draw(core), D4); }

uint32_t rx_d_vol5(int core) { return masked(gen_draw(core), D5); }

uint32_t rx_d_vol6(int core) { return rx_d_vol5(core); }

// Yields multiples of 4 with no limit check. Sizes above KB1 share one mask, so even the largest
// area is used only up to 0x3ffc.
uint32_t rx_d_vol9(int core) {
  const uint32_t r = gen_draw(core);
  switch (Parameter.dat_sz) {
    case pv::B128: return r & 0x7cu;
    case pv::KB1: return r & 0x3fcu;
    default: return r & 0x3ffcu;
  }
}

uint32_t rx_d_vol10(int core) {
  if (Parameter.sys_md == pv::PRM) return Test_Gcr_info[core].w[0] & ~31u;
  return (Test_Gcr_info[core].w[2] & 3u) << 5;
}

// Uses no random draw. With tim_ex and brt_ex on and sys_md PRM the result is 0x4800 + 0x40 + 8 =
// 0x4848; an unknown sys_md drops everything but the brt_ex part.
uint32_t rx_d_vol7() {
  const uint32_t brt = Parameter.brt_ex == pv::YES ? 8u : 0u;
  uint32_t d = Parameter.tim_ex == pv::YES ? 0x4800u : 0x800u;
  switch (Parameter.sys_md) {
    case pv::PRM: d += 0x40; break;
    case pv::PNM: d += 0x20; break;
    case pv::NOM: break;
    default: return brt;
  }
  return d + brt;
}

namespace {
uint32_t list_disp(int core, uint32_t mask, uint32_t small) {
  const uint32_t r = gen_draw(core);
  uint32_t limit;
  // Each limit is 0x10000 less 8 bytes per unit of Vpu_info[9]: 0x100 units take 0x800 bytes,
  // which gives 0xf800. The small masks of both callers stay below the lowest limit, so the
  // fallback needs no recheck.
  switch (Vpu_info[9]) {
    case 0x20: limit = 0xff00; break;
    case 0x40: limit = 0xfe00; break;
    case 0x80: limit = 0xfc00; break;
    case 0x100: limit = 0xf800; break;
    case 0x200: limit = 0xf000; break;
    default: return 0;
  }
  const uint32_t d = r & mask;
  return d > limit ? (r & small) : d;
}
}  // namespace

uint32_t rx_d_vol8(int core) { return list_disp(core, 0xfff8u, 0x0ff8u); }
uint32_t rx_d_vol8_comprs(int core) { return list_disp(core, 0xff80u, 0x0f80u); }

uint32_t ri_y_vol1(int core) {
  if (!coin(core)) return Sy_flt_fix(core);
  return gen_draw(core) & 0x7f00u;
}

uint32_t ri_d(int core) { return gen_draw(core); }

// ---- generators ---------------------------------------------------------------
uint32_t op_rx_003_sub(uint8_t opcode, int core) {
  uint32_t x, base;
  if (!coin(core)) {
    x = Sx_fix(core);
    base = zreg(4);
  } else {
    x = Sx_flt(core);
    base = zreg(6);
  }
  const uint32_t z = rx_z_vol1(base, core);
  // Only the x field is dropped; z keeps the base that was chosen along with it.
  if (opcode == 0x0c) x = 0;
  uint32_t y, d;
  const bool aligned_op = al4(opcode) || al8(opcode);
  if (aligned_op && Parameter.adr_al == pv::YES) {
    y = rx_y_vol1_al(opcode, core);
    d = rx_d_vol1_al(opcode, z, core);
  } else {
    y = rx_y_vol1(core);
    d = rx_d_vol1(z, core);
  }
  st(core).word1 = d;
  return x | y | z;
}

namespace {

// A step of a set-up cycle: x register and D; y 0 and z S27 in every step.
struct CycleStep {
  uint32_t x, d;
};
// Fields of a cycle at `state` (which then advances and wraps), or false for
// a state outside the cycle (fields empty, state unchanged).
bool cycle(uint8_t& state, const CycleStep* steps, int n, uint32_t* f, uint32_t* d) {
  // The outputs are left untouched here, so the caller's initial field and displacement remain in
  // force.
  if (state >= n) return false;
  *f = xreg(steps[state].x) | zreg(27);
  *d = steps[state].d;
  state = static_cast<uint8_t>((state + 1) % n);
  return true;
}

// The three loads of a send set-up, in turn.
uint32_t send_lds(int core) {
  // The load cycles of op_rx_003 keep their step in this same byte, so the two sequences cannot be
  // interleaved on one core.
  uint8_t& step = st(core).setup_flg[5];
  switch (step) {
    case 0: step = 1; return bf_lds_send1(core);
    case 1: step = 2; return bf_lds_send2(core);
    case 2: step = 0; return bf_lds_send3(core);
    default: return 0;
  }
}

// Fields of a load or store in a set-up slot (mark '0').
uint32_t setup_ldst(uint8_t opcode, int core) {
  // Each path must leave the displacement in word1, either directly or through the helper it
  // calls, because op_rx_003 emits whatever is there.
  XYZD_MULTI& s = st(core);
  switch (opcode) {
    case 0x11: {
      bf_inst_trace(core);
      if (s.setup_flg[SETUP_FOR] == 0x70) {
        // Each return count has its own 256 bytes: count 3 gives the area offset + 0x4a800 +
        // 0x300.
        s.word1 = Parameter.hal_md == pv::YES
                      ? inst_d_area[core].offset + 0x4a800u + 256u * static_cast<uint32_t>(ret_count[core])
                      : static_cast<uint32_t>(get_ret_cpsb_data(core, ret_count[core]));
        return xreg(25);
      }
      s.word1 = static_cast<uint32_t>(s.cpsb_disp);
      return xreg(26);
    }
    case 0x13:
      s.word1 = static_cast<uint32_t>(s.cpsb_disp - 32);
      return xreg(27);
    case 0x01: {
      // bf_inst_trace is called before setup_flg[SETUP_FOR] is read, as in the 0x11 case and
      // op_rx_001; keep that order.
      bf_inst_trace(core);
      const uint8_t t = s.setup_flg[SETUP_FOR];
      if (t == 0x62) return bf_lds_cas(core);
      if (t >= 0x09 && t <= 0x0b) return bf_lds_dld(opcode, core);
      if ((t >= 0x80 && t <= 0x83) || (t >= 0xc1 && t <= 0xc3)) return bf_lds_vld(core);
      if ((t >= 0x90 && t <= 0x93) || (t >= 0xd1 && t <= 0xd3)) return bf_lds_vst(core);
      if (t == 0x78) return send_lds(core);
      if (t == 0xe2) return bf_lds_dma(core);
      if (t == 0xf2) return bf_lds_sio(core);
      // A set-up target without a helper of its own gets an ordinary random load.
      return op_rx_003_sub(opcode, core);
    }
    default:
      return op_rx_003_sub(opcode, core);
  }
}

}  // namespace

// The slot's mark selects how fields are made: set-up, row save, fixed sequence or random. All
// paths meet in one emit that records an access, so a path that does not set word1 reuses its
// previous value.
void op_rx_003(uint8_t opcode, uint32_t word, int core) {
  XYZD_MULTI& s = st(core);
  const uint8_t m = cur_mark(core);
  uint32_t f = 0;
  const bool lds = opcode == 0x01, sts = opcode == 0x11;
  if (m == mk::SETUP) {
    f = setup_ldst(opcode, core);
  } else if (m == mk::AF_ROW) {
    if (sts) {
      const int back = Parameter.inabwn == 1 ? 28 : 4;
      f = gen_word_back(core, back) & 0xff0000u;
      // Adds 8 bytes per RRS_Count and then steps back one entry, so count 1 addresses the start
      // of the area and count 3 addresses start + 16.
      const DATA8B a = addition8b(Advf_RRS_area_adrs[core],
                                  {0, 8u * static_cast<uint32_t>(RRS_Count[core])});
      s.word1 = subtraction8B(a, {0, 8}).lo;
    }
  } else if (m == '1' || m == '3') {
    f = bf_lds_rna(core);
  } else if ((m >= '7' && m <= '<') || (m >= 'a' && m <= 'd') || m == 'q' || m == 'r') {
    // Starting from the current word1 keeps a displacement prepared earlier for cases that set
    // only registers, such as stores with marks a to d.
    uint32_t d = s.word1;
    static const CycleStep kA[5] = {{26, 0}, {26, 0}, {25, 8}, {25, 0x18}, {27, 0x10}};
    static const CycleStep kC[4] = {{26, 0}, {25, 0x10}, {25, 0x18}, {27, 8}};
    static const CycleStep kB[3] = {{26, 0}, {25, 0x18}, {27, 8}};
    static const CycleStep kQ[2] = {{26, 0}, {26, 0x20}};
    if (lds) {
      if (m >= '7' && m <= '<') {
        f = xreg(26) | zreg(27);
        d = 0;
      } else if (m == 'a' || m == 'd') {
        cycle(s.setup_flg[5], kA, 5, &f, &d);
      } else if (m == 'c') {
        cycle(s.setup_flg[5], kC, 4, &f, &d);
      } else if (m == 'b') {
        // Successive loads with mark b use displacements 0, 0x18 and 8, then start again at 0.
        cycle(s.setup_flg[5], kB, 3, &f, &d);
      } else {
        cycle(s.setup_flg[5], kQ, 2, &f, &d);
      }
    } else if (sts) {
      if (m == 'a' || m == 'd') {
        f = xreg(25) | zreg(26);
      } else if (m == 'b' || m == 'c') {
        f = xreg(26) | zreg(27);
      } else if (m == 'q' || m == 'r') {
        // Stores count in setup_flg[4] and loads in setup_flg[5], so each side alternates between
        // displacements 0 and 0x20 independently of the other.
        uint8_t& k = s.setup_flg[4];
        if (k == 0) {
          f = xreg(25) | zreg(26);
          d = 0;
          k = 1;
        } else if (k == 1) {
          f = xreg(26) | zreg(27);
          d = 0x20;
          k = 0;
        }
      }
    }
    s.word1 = d;
  } else {
    f = op_rx_003_sub(opcode, core);
    if (opcode == 0x03 || opcode == 0x04 || opcode == 0x05) f |= Cx(core);
    // The special form replaces all the fields, including any y, but keeps the displacement
    // already drawn.
    if (opcode >= 0x09 && opcode <= 0x0b && Parameter.dld_md == pv::SPCL && coin(core))
      f = xreg(31) | zreg(25);
  }
  emit(core, word | f, true);
}

void op_rx_004(uint8_t /*opcode*/, uint32_t word, int core) {
  XYZD_MULTI& s = st(core);
  const uint32_t w0 = word | op_lea(core);
  gen_put(core, w0, s.word1);
  const uint8_t role = cur_role(core);
  // LEA only computes an address, so emit is not used: the state is updated and rx_adr called just
  // for set-up slots outside these two roles.
  if (cur_mark(core) == mk::SETUP && role != 0xff && role != 0x0f) {
    s.word0 = w0;
    s.acc_disp = s.word1;
    s.lea_flg = 1;
    rx_adr(core);
  }
}

uint32_t op_addi(int core) {
  const uint32_t x = Parameter.flt_md == pv::NONE ? Sx_flt_fix(core) : Sx_fix(core);
  const uint32_t y = ri_y_vol1(core);
  // An immediate operand is not an address, so the draw is used without a mask or limit.
  st(core).word1 = ri_d(core);
  return x | y;
}

void op_ri_001(uint8_t /*opcode*/, uint32_t word, int core) {
  const uint32_t w0 = word | op_addi(core);
  gen_put(core, w0, st(core).word1);
  st(core).word0 = w0;
}

void op_rx_002(uint8_t /*opcode*/, uint32_t word, int core) {
  uint32_t f = Sx_fix(core);
  f |= rx_y_vol1(core);
  if (coin(core)) f |= rx_z_vol1(coin(core) ? zreg(6) : zreg(4), core);
  // Passing 0 as z keeps the 0x91 check in rx_d_vol1 from applying.
  st(core).word1 = coin(core) ? rx_d_vol1(0, core) : 0;
  emit(core, word | f, true);
}

void op_rx_005(uint8_t opcode, uint32_t word, int core) {
  uint32_t f;
  // Only a core with this flag set gets random registers; otherwise x and z are fixed and just y
  // and the displacement vary.
  if (dld_test_flg[core] == 1) {
    f = op_rx_003_sub(opcode, core);
  } else {
    f = xreg(28);
    f |= rx_y_vol1(core);
    f |= zreg(25);
    st(core).word1 = rx_d_vol1(0x99, core);
  }
  if (opcode == 0x0b) f |= Cx(core);
  emit(core, word | f, true);
}

// ---- branch area and loop records ------------------------------------------------
namespace {
// Limits the area-full message to one per core until brnch_bytes is back at 0.
uint8_t brnch_full[32];
}

void brnch_stub(int core, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4,
                uint32_t w5) {
  XYZD_MULTI& s = st(core);
  if (s.brnch_bytes == 0) brnch_full[core] = 0;
  const int32_t at = s.brnch_bytes & ~3;
  // The sign is tested before the cast, since a negative offset would become a huge size_t. All 24
  // bytes must fit or nothing is written.
  if (s.brnch_base != nullptr && at >= 0 && static_cast<size_t>(at) + 24 <= MKBRIN_BYTES) {
    const uint32_t w[6] = {w0, w1, w2, w3, w4, w5};
    std::memcpy(reinterpret_cast<uint8_t*>(s.brnch_base) + at, w, sizeof(w));
  } else if (!brnch_full[core]) {
    brnch_full[core] = 1;
    if (wq_log_fp != nullptr) {
      std::fprintf(wq_log_fp, "@@@ ERROR branch area full: core%02d slot=%05d bytes=%d %s:%s(%d) @@@\n",
                   core, s.inst_no, s.brnch_bytes, "brnch_stub", __FILE__, __LINE__);
      std::fflush(wq_log_fp);
    }
  }
  // Both counters advance even if the stub was not stored, so later offsets do not depend on
  // whether it fitted.
  s.brnch_save += 8;
  s.brnch_bytes += 24;
}

uint32_t loop_rec_get(int core, int rec, int word) {
  uint32_t v;
  // The record is a byte array, so memcpy reads the word without relying on alignment. Neither rec
  // nor word is range-checked; callers must pass valid ones.
  std::memcpy(&v, anal_loop_ctrl[core][rec].b + 4 * word, 4);
  return v;
}

void loop_rec_set(int core, int rec, int word, uint32_t v) {
  std::memcpy(anal_loop_ctrl[core][rec].b + 4 * word, &v, 4);
}

int loop_rec_find(int core, uint32_t start) {
  int n = anal_loop_ctrl_cnt[core];
  // The counter may exceed the table, so the search stops at its capacity. The first record whose
  // word 1 equals start wins.
  if (n > ANAL_LOOP_MAX) n = ANAL_LOOP_MAX;
  for (int i = 0; i < n; ++i)
    if (loop_rec_get(core, i, 1) == start) return i;
  return -1;
}

void op_rx_001(uint8_t /*opcode*/, uint32_t word, int core) {
  XYZD_MULTI& s = st(core);
  if (cur_mark(core) == mk::SETUP) {
    bf_inst_trace(core);
    const uint8_t t = s.setup_flg[SETUP_FOR];
    if (t == 0xe2 || t == 0xf2) {
      // The I/O set-ups are handed over whole, so the counters at the end of this function are not
      // advanced here.
      op_rx_001_io(word, core);
      return;
    }
  }
  const uint32_t x = Sx_fix(core);
  // Taken before gen_put appends the instruction, so it is the branch's own offset; at + 8 is the
  // instruction after it.
  const int32_t at = s.inst_bytes;
  const bool stub = Parameter.lop_cn == pv::NO ||
                    (Parameter.lop_cn == pv::SPCL && s.loop_kind_rd >= 0 &&
                     s.loop_kind_rd < SLOT_CAP && s.loop_kind[s.loop_kind_rd] == 2);
  if (stub) {
    const uint32_t z = coin(core) ? zreg(2) : zreg(3);
    // The branch targets the stub about to be written, so brnch_bytes must be read before
    // brnch_stub adds 24 to it.
    s.word1 = static_cast<uint32_t>(s.brnch_bytes);
    const uint32_t w0 = word | x | z;
    gen_put(core, w0, s.word1);
    s.word0 = w0;
    brnch_stub(core, 0x061b8100u, static_cast<uint32_t>(at), 0x111b0089u,
               static_cast<uint32_t>(s.brnch_save), 0x08190081u, static_cast<uint32_t>(at + 8));
  } else {
    const uint32_t z = coin(core) ? zreg(1) : zreg(0);
    const uint8_t role = cur_role(core);
    // Other roles keep the displacement already in word1.
    if (role == 0xf0 || role == 0x0c) s.word1 = s.brnch_disp[0];
    else if (role == 0xfc) s.word1 = s.brnch_disp[1];
    if (s.brnch_no >= 0 && s.brnch_no < LOOP_CAP) s.loop_start[s.brnch_no] = 0;
    ++s.brnch_no;
    const uint32_t w0 = word | x | z;
    gen_put(core, w0, s.word1);
    s.word0 = w0;
    if (in_slots(s.inst_no)) s.slot_attr[s.inst_no] |= 0x40000000u;
    if (anal_loop_ctrl_cnt[core] != 0) {
      // The loop is found by its start, which is this branch's target. A branch at 0x120 then
      // stores 0x120 in word 3 and 0x128 in word 2.
      const int i = loop_rec_find(core, s.word1);
      if (i >= 0) {
        loop_rec_set(core, i, 3, static_cast<uint32_t>(at));
        loop_rec_set(core, i, 2, static_cast<uint32_t>(at + 8));
        loop_rec_set(core, i, 5, 8);
      }
    }
  }
  ++br_cnt_apx[core];
  // Advances on both the stub and the direct path, so the next branch reads the kind of the next
  // loop.
  ++s.loop_kind_rd;
}
