// Branch instruction generators: the branch-area form with its return stub,
// the loop-closing form, and the set-up forms of BC.
#include "gen_slot.h"
#include "wq_gen.h"
#include "wq_parm.h"

using namespace gen;

namespace {

// Chooses between the two branch forms. NO gives the area form even for a set-up BC; otherwise
// only SPCL outside set-up can give it, and then only where the loop_kind entry at the read index
// is 2. An index outside the table falls back to the loop form.
bool area_form(int core, bool setup_bc) {
  const XYZD_MULTI& s = st(core);
  if (Parameter.lop_cn == pv::NO) return true;
  if (Parameter.lop_cn != pv::SPCL || setup_bc) return false;
  return s.loop_kind_rd >= 0 && s.loop_kind_rd < SLOT_CAP && s.loop_kind[s.loop_kind_rd] == 2;
}

// Clears the start of the loop being closed, then moves on. The counter advances even when the
// index is out of range and nothing is cleared.
void next_loop_start(int core) {
  XYZD_MULTI& s = st(core);
  if (s.brnch_no >= 0 && s.brnch_no < LOOP_CAP) s.loop_start[s.brnch_no] = 0;
  ++s.brnch_no;
}

// Branch-area form: the branch jumps to its stub, which traces it and
// returns to the instruction after it.
void area(uint8_t opcode, uint32_t word, int core) {
  XYZD_MULTI& s = st(core);
  const int32_t at = s.inst_bytes;
  uint32_t w0 = word | Cf(core);
  if (opcode == 0x1c) w0 |= Cx(core);
  w0 |= opcode == 0x19 ? Sy_fix_adr(core) : Sy_flt_adr(core);
  uint32_t lea = 0;
  // Both pickers also set s.cf_z, which the stub call below needs, so they must run before it.
  w0 |= opcode == 0x19 ? cfx_z_vol3(&lea, w0, core) : cfx_z_vol1(&lea, w0, core);
  s.word1 = static_cast<uint32_t>(s.brnch_bytes);
  gen_put(core, w0, s.word1);
  s.word0 = w0;
  brnch_stub(core, lea, static_cast<uint32_t>(at), 0x111b0089u, static_cast<uint32_t>(s.brnch_save),
             (w0 & ~0xffu) | s.cf_z, static_cast<uint32_t>(at + 8));
  // In the loop form cfx_x_vol1 makes this same advance for 0x19, outside set-up.
  if (opcode == 0x19) ++s.loop_kind_rd;
}

// Loop form: condition "greater than zero" on the loop counter, back to the
// loop start.
void loop(uint8_t opcode, uint32_t word, int core, bool setup_bc) {
  XYZD_MULTI& s = st(core);
  const int32_t at = s.inst_bytes;
  uint32_t z = cfx_z_vol2(core);
  uint32_t x, y = 0;
  if (opcode == 0x19) {
    x = cfx_x_vol1(&y, core);
  } else {
    y = cfx_y_vol1(core);
    x = 0x10000u;
  }
  // The pickers above leave the absolute target in word1, so it can only be read after them. The
  // copy is kept because opcode 0x18 replaces word1, while the loop record is looked up by the
  // absolute value.
  const uint32_t target = s.word1;
  if (opcode == 0x18) {
    z = 0;
    // Opcode 0x18 stores a distance from the branch itself: target 0x100 at offset 0x180 gives
    // 0xffffff80, that is -0x80.
    s.word1 = target - static_cast<uint32_t>(at);
  }
  // Opcode 0x19 is left out because cfx_x_vol1 has already moved on to the next loop, or is in
  // set-up, where no loop start is consumed.
  if (opcode != 0x19) next_loop_start(core);
  const uint32_t w0 = word | x | y | z;
  gen_put(core, w0, s.word1);
  s.word0 = w0;
  (void)setup_bc;
  if (in_slots(s.inst_no)) s.slot_attr[s.inst_no] |= 0x40000000u;
  if (anal_loop_ctrl_cnt[core] != 0) {
    const int i = loop_rec_find(core, target);
    if (i >= 0) {
      loop_rec_set(core, i, 3, static_cast<uint32_t>(at));
      loop_rec_set(core, i, 2, static_cast<uint32_t>(at + 8));
      loop_rec_set(core, i, 5, 8);
    }
  }
}

void finish(int core, bool count_kind) {
  ++br_cnt_apx[core];
  if (count_kind) ++st(core).loop_kind_rd;
}

}  // namespace

uint32_t cfx_z_vol2(int core) { return coin(core) ? 0x81u : 0x80u; }

// Two separate coins: one picks the z byte of the branch, the other the word for the stub. That
// word and cf_z must name the same register, 0x81 with 0x061b8100 and 0x80 with 0x061b8000.
uint32_t cfx_z_vol1(uint32_t* out, uint32_t /*word*/, int core) {
  const uint32_t z = coin(core) ? 0x83u : 0x82u;
  if (coin(core)) {
    *out = 0x061b8100u;
    st(core).cf_z = 0x81;
  } else {
    *out = 0x061b8000u;
    st(core).cf_z = 0x80;
  }
  return z;
}

uint32_t cfx_z_vol3(uint32_t* out, uint32_t /*word*/, int core) {
  const uint32_t z = coin(core) ? 0x83u : 0x82u;
  *out = 0x061b8100u;
  st(core).cf_z = 0x81;
  return z;
}

// Returns the y byte and, as a side effect, puts the matching displacement in word1. For other
// roles it returns 0 and leaves word1 as it was.
uint32_t cfx_y_vol1(int core) {
  XYZD_MULTI& s = st(core);
  const uint8_t role = cur_role(core);
  if (role == 0x0c || role == 0xf0) {
    s.word1 = s.brnch_disp[0];
    return 0x8f00u;
  }
  if (role == 0xfc) {
    s.word1 = s.brnch_disp[1];
    return 0x9000u;
  }
  return 0;
}

uint32_t cfx_x_vol1(uint32_t* y, int core) {
  XYZD_MULTI& s = st(core);
  if (cur_mark(core) == mk::SETUP) {
    if (cur_role(core) == 0) {
      *y = 0x8f00u;
      s.word1 = static_cast<uint32_t>(s.inst_bytes + 8);
    } else {
      *y = cfx_y_vol1(core);
      // Must follow cfx_y_vol1, whose word1 it replaces. At offset 0x100 the target is 0x130,
      // against 0x108 for role 0. Set-up returns without touching the loop counters.
      s.word1 = static_cast<uint32_t>(s.inst_bytes + 0x30);
    }
    return 0x20000u;
  }
  *y = cfx_y_vol1(core);
  next_loop_start(core);
  ++s.loop_kind_rd;
  return 0x10000u;
}

void op_cfx_001(uint8_t opcode, uint32_t word, int core) {
  if (area_form(core, false)) area(opcode, word, core);
  else loop(opcode, word, core, false);
  finish(core, true);
}

void op_cfx_002(uint8_t opcode, uint32_t word, int core) {
  // BCR always closes a loop.
  if (opcode != 0x18 && area_form(core, false)) area(opcode, word, core);
  else loop(opcode, word, core, false);
  finish(core, true);
}

void op_cfx_003(uint8_t opcode, uint32_t word, int core) {
  XYZD_MULTI& s = st(core);
  const uint8_t m = cur_mark(core);
  const bool setup = m == mk::SETUP;
  if (setup) {
    bf_inst_trace(core);
    if (s.setup_flg[SETUP_FOR] == 0x78) {
      // Back over the CMS set-up loop while S26 is not zero.
      const uint32_t w0 = word | 0x30000u | 0x9a00u | cfx_z_vol2(core);
      // Four 8-byte instructions back: a branch at 0x120 targets 0x100. This path returns before
      // finish, so br_cnt_apx does not count it.
      s.word1 = static_cast<uint32_t>(s.inst_bytes - 0x20);
      gen_put(core, w0, s.word1);
      s.word0 = w0;
      return;
    }
  }
  if (m == 0x71 || m == 0x72) {
    if (s.arna_w[3] != -1) {
      const uint32_t w0 = word | 0x40000u | 0x9b00u | 0x80u;
      // The target is the instruction just before this one, so the two repeat as a pair while the
      // condition holds.
      s.word1 = static_cast<uint32_t>(s.inst_bytes - 8);
      gen_put(core, w0, s.word1);
      s.word0 = w0;
    } else {
      // Past the ARNA limit the wait becomes a load of S27 (word 1 is 0).
      s.cur_op = 1;
      // cur_op now matches the opcode byte 0x01 of the load. The flag entry is cleared only when
      // inst_no lies inside the table.
      if (in_slots(s.inst_no)) bf_af_flg_tbl[core][s.inst_no] = 0;
      s.word1 = 0;
      gen_put(core, 0x011b0019u, 0);
      s.word0 = 0x011b0019u;
    }
    return;
  }
  if (area_form(core, setup)) area(opcode, word, core);
  else loop(opcode, word, core, setup);
  finish(core, false);
}
