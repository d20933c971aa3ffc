// User instruction blocks in the program: placing a numbered block in the
// sequence and emitting the rows of the numbered, "insts" and "inste" blocks
// as written.
#include <cstring>

#include "wq_driver.h"
#include "parm_set.h"
#include "wq_gen.h"
#include "wq_mass.h"
#include "wq_parm.h"

// Places the user's numbered blocks in a core's slot sequence and later writes their rows into the
// program. mass_inst_set picks one block by weight and tags a slot for each row; op_mass reads the
// tag at inst_no and hands the whole block to emit_block, which also serves the before and after
// blocks. The two stages meet in bf_af_flg_tbl, so tagging must come before emission.
uint8_t ret_exist_flg[32], send_exist_flg[32], arna_exist_flg[32];
DATA8B St_dat_vob[32];


void mass_inst_set(int core) {
  XYZD_MULTI& s = xyzd_multi[core];
  // Drawn before the weight test, so a draw is used up even when there is no block to pick.
  const uint32_t r = gen_draw(core);
  if (weight_total == 0) return;  // no numbered block can be drawn
  int32_t v = static_cast<int32_t>(((r >> 12) & 0x7ffffu) % weight_total);
  for (int n = 0; n < 128; ++n) {
    // Walks the weights until the drawn value goes below zero. With weights 2 and 3 and a value of
    // 2, block 0 leaves 0 and block 1 leaves -3, so index 1 is taken; a block of weight 0 can
    // never be picked.
    v -= static_cast<int32_t>(mass_inst[n].weight);
    if (v >= 0) continue;
    for (uint32_t i = 0; i < mass_inst[n].rows && s.set_no < SLOT_CAP; ++i) {
      s.slot_op[s.set_no] = 0xdf;
      s.slot_role[s.set_no] = 0;
      bf_af_flg_tbl[core][s.set_no] = static_cast<uint8_t>(mk::MASS_BASE + n);
      ++s.set_no;
    }
    return;
  }
}

namespace {

enum class Kind { Numbered, Insts, Inste };

void emit_block(const MASS_INST_BLOCK& b, Kind kind, int core) {
  XYZD_MULTI& s = xyzd_multi[core];
  const int card = own_kx_glb;
  for (uint32_t i = 0; i < b.rows; ++i, ++s.inst_no) {
    const MASS_INST_ROW& row = b.row[i];
    const uint32_t w0 = static_cast<uint32_t>(ch_hex2int(row.hex, 8));
    gen_put_word(core, w0);
    s.word0 = w0;
    if (row.length == 8) {
      const uint32_t w1 = static_cast<uint32_t>(ch_hex2int(row.hex + 8, 8));
      gen_put_word(core, w1);
      s.acc_disp = w1;
    }
    if (w0 == 0x30000001u) {
      DATA8B one{0, 1};
      add8b(St_dat_vob[core], one, &St_dat_vob[core]);
      continue;
    }
    const uint8_t op = static_cast<uint8_t>(w0 >> 24);
    s.cur_op = op;
    sti_dat(card, core, op);
    switch (op) {
      case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x07: case 0x09: case 0x0a:
      case 0x0b: case 0x0c: case 0x11: case 0x12: case 0x13: case 0x14: case 0x15:
        rx_adr(core);
        break;
      case 0x06:
        s.lea_flg = 1;
        rx_adr(core);
        continue;
      case 0x08: case 0x18: case 0x19: case 0x1b: case 0x1c:
        br_ratio[core] = 1;
        break;
      case 0x0e: case 0x1e:
        rz_adr(core);
        break;
      case 0x21: case 0x31: case 0x42: case 0x43: case 0x52: case 0x53: case 0x80: case 0x81:
      case 0x82: case 0x83: case 0x90: case 0x91: case 0x92: case 0x93: case 0xd7:
        rr_rrx_adr(core);
        break;
      case 0x40: case 0x41: case 0x50: case 0x51:
        cr_exist_flg[core] = 1;
        break;
      case 0x63:
        sgbcf_exist_flg[core] = 0xff;
        continue;
      case 0x70:
        ret_exist_flg[core] = 1;
        continue;
      case 0x73:
        chgsp_exist_flg[core] = 1;
        continue;
      case 0x78:
        send_exist_flg[core] = kind == Kind::Numbered ? 0xff : 1;
        continue;
      case 0xf1:
        arna_exist_flg[core] = 0xff;
        break;
      default:
        break;
    }
    // Opcodes such as 0xd7 reach this test after their own case and set vec_ratio as well; 0xe2
    // and 0xf2 set neither flag.
    if (op >= 0x80) {
      if (op == 0xe0 || op == 0xe1 || op == 0xf1)
        ina_gp = 1;
      else if (op != 0xe2 && op != 0xf2)
        vec_ratio[core] = 0xff;
    }
  }
  s.mass_rows = static_cast<int32_t>(b.rows);
  // inst_no now stands one past the last row. Three rows from slot 10 leave 13, which is stepped
  // back to 12 except after an Inste block.
  if (kind != Kind::Inste) s.inst_no -= 1;
}

}  // namespace

void op_mass(uint8_t /*opcode*/, uint32_t /*word*/, int core) {
  XYZD_MULTI& s = xyzd_multi[core];
  const int slot = s.inst_no;
  // Every slot of a block carries the same tag, so a second call on a later slot of it would emit
  // the whole block again.
  const int n = (slot >= 0 && slot < SLOT_CAP) ? bf_af_flg_tbl[core][slot] - mk::MASS_BASE : -1;
  if (n < 0 || n >= 128) {
    // Not the first slot of a numbered block: nothing to emit, one slot.
    s.mass_rows = 1;
    return;
  }
  emit_block(mass_inst[n], Kind::Numbered, core);
  // emit_block left mass_rows at 0 and inst_no one lower than it was; both are set so that the
  // empty block counts as one slot.
  if (mass_inst[n].rows == 0) {
    s.mass_rows = 1;
    s.inst_no += 1;
  }
}

void op_bf_mass(int core) { emit_block(mass_bf_inst, Kind::Insts, core); }
void op_af_mass(int core) { emit_block(mass_af_inst, Kind::Inste, core); }
