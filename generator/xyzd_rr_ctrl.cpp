// RR-format operand generators for control, atomic and
// communication-register instructions.
#include <cstdlib>

#include "gen_slot.h"
#include "wq_gen.h"
#include "wq_layout.h"
#include "wq_parm.h"

using namespace gen;

namespace {

inline bool in_setup(int core) { return cur_mark(core) == mk::SETUP; }

constexpr uint32_t CX = 0x800000u;

// word1 is stored before gen_put and word0 after it, so the new word0 is not yet in the state when
// gen_put is called.
inline void emit(int core, uint32_t w0, uint32_t w1) {
  XYZD_MULTI& s = st(core);
  s.word1 = w1;
  gen_put(core, w0, w1);
  s.word0 = w0;
}

// The register of the instruction four places back, as a register operand.
inline uint32_t bf32_reg(int core) { return 0x80u | (Sx_bf_32(core) >> 16); }

// The global-CR register as the y or z byte of a register operand.
inline uint32_t gcr_index(int core) { return gcr_pick(core) & 0x7fu; }

// Emits an instruction whose second word is a displacement, then records it in acc_disp.
// rr_rrx_adr runs last, when word0, word1 and acc_disp all describe this instruction.
void atomic_emit(int core, uint32_t w0, uint32_t d) {
  XYZD_MULTI& s = st(core);
  emit(core, w0, d);
  s.acc_disp = d;
  rr_rrx_adr(core);
}

}  // namespace

void op_rr_001(uint8_t opcode, uint32_t word, int core) {
  uint32_t x;
  if (opcode == 0x28) {
    // If any one of the three flags is 0xff, x is pinned to register 30 and Sx_fix is not called.
    x = (send_exist_flg[core] == 0xff || arna_exist_flg[core] == 0xff || sgbcf_exist_flg[core] == 0xff)
            ? xreg(30)
            : Sx_fix(core);
  } else {
    x = in_setup(core) ? Sx_bf_af(core) : Sx_fix(core);
  }
  emit(core, word | x, 0);
}

void op_rr_003(uint8_t /*opcode*/, uint32_t word, int core) {
  emit(core, word | (bf32_reg(core) << 8), 0);
}

void op_rr_007(uint8_t /*opcode*/, uint32_t word, int core) {
  emit(core, word | (in_setup(core) ? xreg(25) : Sx_fix(core)), 0);
}

void op_rr_034(uint8_t /*opcode*/, uint32_t word, int core) {
  emit(core, word | (in_setup(core) ? yreg(26) : yreg(25)), 0);
}

void op_rr_035(uint8_t /*opcode*/, uint32_t word, int core) { emit(core, word, 0); }

void op_rr_033(uint8_t /*opcode*/, uint32_t word, int core) {
  // Ry3 chooses y first because its number n decides how x may be formed.
  const uint32_t y = Ry3(core);
  const uint32_t n = y >> 8;
  auto data_reg = [](uint32_t k) {
    return k == 0x01 || k == 0x02 || (k >= 0x07 && k <= 0x0b) || (k >= 0x10 && k <= 0x13) ||
           k == 0x1b || k == 0x1d;
  };
  uint32_t x = xreg(31);
  // Only a core other than mscore draws x, and only for the numbers in data_reg; otherwise x stays
  // register 31.
  if (data_reg(n) && Parameter.mscore != core) x = Sx_fix(core);
  if (Parameter.smirmd == pv::YES && get_rand(2, core) == 2) {
    // The two groups together cover exactly the data_reg numbers. The first discards the drawn x
    // for register 31 with the control bit; the second keeps x and adds the bit.
    if (n == 0x01 || (n >= 0x10 && n <= 0x13) || n == 0x1b || n == 0x1d) x = xreg(31) | CX;
    else if (n == 0x02 || (n >= 0x07 && n <= 0x0b)) x |= CX;
  }
  emit(core, word | x | y, 0);
}

// Picks one of three shapes: the control bit alone, an x register, or a y immediate. The + 1 keeps
// a draw of zero from giving register 0 or immediate 0.
void op_rr_059(uint8_t /*opcode*/, uint32_t word, int core) {
  const uint32_t k = get_rand(2, core);
  uint32_t f = 0;
  if (k == 0) f = CX;
  else if (k == 1) f = xreg(get_rand(2, core) + 1);
  else f = (get_rand(6, core) + 1) << 8;
  emit(core, word | f, 0);
}

void op_rr_041(uint8_t opcode, uint32_t word, int core) {
  uint32_t w0 = word | Sx_fix(core);
  w0 |= Sy_flt_fix_adr(core);
  w0 |= fix_base(core);
  uint32_t d;
  if (opcode == 0x42) {
    const uint32_t cx = Cx(core);
    w0 |= cx;
    // The displacement picker depends on the control bit just drawn, so Cx must come before it.
    d = cx ? rx_d_vol4(core) : rx_d_vol5(core);
  } else {
    d = rx_d_vol5(core);
  }
  atomic_emit(core, w0, d);
}

uint32_t op_rr_051_y(int core) {
  if (coin(core)) return yreg(26);
  uint32_t r;
  // Redraws while both bits are set, leaving y immediates 0, 1 or 2. The number of draws therefore
  // varies.
  do {
    r = gen_draw(core);
  } while ((r & 0x300u) == 0x300u);
  return r & 0x300u;
}

void op_rr_051(uint8_t /*opcode*/, uint32_t word, int core) {
  uint32_t w0 = word | Sx_fix(core);
  w0 |= op_rr_051_y(core);
  w0 |= fix_base(core);
  atomic_emit(core, w0, rx_d_vol5(core));
}

// The control bit and word 1 come from cas_val and cas_reg, which must be set before the call. It
// uses plain emit, so acc_disp is not updated here.
void op_rr_062(uint8_t /*opcode*/, uint32_t word, int core) {
  XYZD_MULTI& s = st(core);
  uint32_t w0 = word | Sx_fix(core);
  if (s.cas_val != 0) w0 |= CX;
  w0 |= coin(core) ? Sy_flt_fix_adr(core) : yreg(26);
  w0 |= fix_base(core);
  emit(core, w0, static_cast<uint32_t>(s.cas_reg));
}

void op_rr_042_cr(uint8_t /*opcode*/, uint32_t word, int core) {
  const uint32_t r = gen_draw(core);
  // Bit 16 selects the form: register 26 as y with z zero, or a y immediate of 0 to 31 with
  // register 26 as z. For r = 0x1234 the immediate is 0x12.
  const uint32_t f = (r & 0x10000u) ? xreg(25) | yreg(26) : xreg(25) | (r & 0x1f00u) | zreg(26);
  emit(core, word | f, 0);
}

void op_rr_043_cr(uint8_t opcode, uint32_t word, int core) {
  // Drawn even though the 0x51 path may replace it, which keeps the draw order the same with and
  // without the environment variable.
  uint32_t x = Sx_fix(core);
  const uint32_t r = gen_draw(core);
  uint32_t yz;
  if (opcode == 0x51) {
    uint32_t z = r & 7u;
    // Only the variable's presence counts, not its value. It forces bit 2 of z on and x to
    // register 31; without it, a drawn 6 becomes 7.
    if (std::getenv("WQ_cr_cache_test") != nullptr) {
      z |= 4u;
      x = xreg(31);
    } else if (z == 6) {
      z = 7;
    }
    yz = yreg(26) | z;
  } else if (r & 0x10000u) {
    yz = bf32_reg(core) << 8;
  } else {
    yz = (r & 0x1f00u) | bf32_reg(core);
  }
  emit(core, word | x | yz, 0);
}

void op_rr_042_gcr(uint8_t /*opcode*/, uint32_t word, int core) {
  XYZD_MULTI& s = st(core);
  uint32_t f = xreg(25) | CX;
  // setup_flg[15] is a one-shot request: the first instruction to honour it clears it, and later
  // ones use the gcr_pick number.
  if (Parameter.sys_md == pv::PRM && s.setup_flg[15] != 0) {
    s.setup_flg[15] = 0;
    f |= yreg(26);
  } else {
    f |= (gcr_index(core) << 8) | zreg(26);
  }
  // Sends a single word, so word1 in the state keeps its earlier value.
  gen_put_word(core, word | f);
  s.word0 = word | f;
}

void op_rr_043_gcr(uint8_t opcode, uint32_t word, int core) {
  XYZD_MULTI& s = st(core);
  uint32_t f = Sx_fix(core) | CX;
  // This branch comes first, so 0x51 leaves a pending setup_flg[15] for a later instruction.
  if (opcode == 0x51) {
    f |= yreg(26) | (gen_draw(core) & 3u);
  } else if (Parameter.sys_md == pv::PRM && s.setup_flg[15] != 0) {
    s.setup_flg[15] = 0;
    f |= bf32_reg(core) << 8;
  } else {
    f |= (gcr_index(core) << 8) | bf32_reg(core);
  }
  gen_put_word(core, word | f);
  s.word0 = word | f;
}

void op_rr_042_043(uint8_t opcode, uint32_t word, int core) {
  XYZD_MULTI& s = st(core);
  cr_exist_flg[core] = 1;
  const bool load = opcode == 0x40 || opcode == 0x51;
  // setup_flg[10] sends one instruction, load or store, to the gcr forms and is then cleared.
  if (s.setup_flg[10] != 0) {
    if (load) op_rr_043_gcr(opcode, word, core);
    else op_rr_042_gcr(opcode, word, core);
    s.setup_flg[10] = 0;
    return;
  }
  if (load) op_rr_043_cr(opcode, word, core);
  else op_rr_042_cr(opcode, word, core);
}
