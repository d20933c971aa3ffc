// LEA set-up makers: the fields of every LEA, the set-up values the tested
// instruction after it expects, and the loop counters with their records.
#include <cstdio>
#include <cstring>

#include "wq_driver.h"
#include "gen_slot.h"
#include "wq_gen.h"
#include "wq_layout.h"
#include "wq_parm.h"

// Makes the fields of LEA instructions: each maker returns the register fields of word 0 and
// leaves the displacement in the core's word1. op_lea is the entry and chooses the maker from the
// slot's mark, its role and, for set-ups, the code in setup_flg[SETUP_FOR]. Some makers are
// stateful and expect to be called in sequence, such as the three list LEAs and the pair of
// lea_vld_md. LEAs that start a loop also scan ahead for the closing branch to work out and record
// the loop count.
int32_t lvl_mode[32], vld_notlong[32], stride_minus[32], vld_cs_on[32];

using namespace gen;

namespace {

// The values 0x71 and 0x72 are the marks 'q' and 'r', which op_lea treats separately.
inline bool setup_mark(uint8_t m) {
  return (m >= 0x30 && m <= 0x3c) || (m >= 0x61 && m <= 0x64) || m == 0x71 || m == 0x72;
}

// Word 1 of the global-CR LEAs: the displacement, and with sys_md "prm" one
// time in two the core's first global CR plus a drawn one (setup_flg[15]
// tells the instruction after it which).
void gcr_word1(int core) {
  XYZD_MULTI& s = st(core);
  s.word1 = rx_d_vol10(core);
  // One draw serves twice: bit 16 makes the choice and the whole word modulo the count selects the
  // register. It is taken in each mode, so sys_md does not change how many draws this step uses.
  const uint32_t r = gen_draw(core);
  if (Parameter.sys_md == pv::PRM && (r & 0x10000u)) {
    s.setup_flg[15] = 0xff;
    s.word1 += (Test_Gcr_info[core].w[0] & 0x1fu) + gcr_mod(r);
  } else {
    s.setup_flg[15] = 0;
  }
}

// Gather and scatter list LEAs: S25, S26 with the list base, then S27 with
// the vector register of the load just placed.  The draws of the displacement
// leave the core's cell as it was (one step further with comprs "nom").
uint32_t lea_list(int core, uint32_t z) {
  XYZD_MULTI& s = st(core);
  uint32_t* cell = get_rand_cp_ptr(static_cast<unsigned>(core));
  // The cell is saved here and put back at the end, which undoes the draws made for the
  // displacement.
  uint32_t c = *cell;
  switch (Parameter.comprs) {
    case pv::NONE:
      s.word1 = rx_d_vol8(core);
      vgt_vsc_comprs[core] = 0;
      break;
    case pv::SPCL:
      s.word1 = rx_d_vol8_comprs(core);
      vgt_vsc_comprs[core] = 0xff;
      break;
    case pv::NOM:
      // The step is made on the saved copy, so the displacement below still draws from the old
      // cell value, while the stepped copy is what ends up in the cell.
      c = wq_rand_step(c);
      if (c & 0x80u) {
        s.word1 = rx_d_vol8_comprs(core);
        vgt_vsc_comprs[core] = 0xff;
      } else {
        s.word1 = rx_d_vol8(core);
        vgt_vsc_comprs[core] = 0;
      }
      break;
    default:  // word1 stays as it was
      break;
  }
  uint32_t f = 0;
  // The state counts 0, 1, 2 and back to 0 over three calls, one for each register. Only the first
  // two add to vgt_cnt.
  uint8_t& state = s.setup_flg[0];
  switch (state) {
    case 0:
      f = xreg(25) | z;
      state = 1;
      ++s.vgt_cnt;
      break;
    case 1:
      f = xreg(26) | z;
      state = 2;
      ++s.vgt_cnt;
      break;
    case 2: {
      f = xreg(27);
      // The third LEA replaces the displacement drawn above with a register number: the top byte
      // of an earlier word, cut to six bits, or vr_avoid[2] when that byte is 0xff.
      const uint32_t b = gen_word_back(core, 4) >> 24;
      s.word1 = b == 0xff ? s.vr_avoid[2] : (b & 0x3fu);
      state = 0;
      break;
    }
    default:
      break;
  }
  *cell = c;
  return f;
}

}  // namespace

uint32_t lea_std(int core) {
  XYZD_MULTI& s = st(core);
  uint32_t f = Sx_fix(core);
  f |= Cx(core);
  f |= rx_y_vol2(core);
  const uint32_t base = coin(core) ? zreg(6) : zreg(4);
  // The base is settled before the displacement because rx_d_vol2 takes the final z field as
  // input.
  const uint32_t z = rx_z_vol1(base, core);
  s.word1 = rx_d_vol2(z, core);
  return f | z;
}

uint32_t lea_dld(int core) {
  st(core).word1 = 0x40000000u;
  return xreg(25) | zreg(12);
}

uint32_t lea_lpm(int core) {
  const uint32_t r = gen_draw(core);
  // With int_mk on only bits 12 and 13 of the draw survive, otherwise bits 6 to 13. No base
  // register is set.
  st(core).word1 = Parameter.int_mk == pv::YES ? (r & 0x3000u) : (r & 0x3fc0u);
  return xreg(25);
}

uint32_t lea_wait(int core) {
  const uint32_t x = Sx_bf_af(core);
  st(core).word1 = 10000;
  return x;
}

uint32_t lea_rr_043_cr(int core) {
  st(core).word1 = rx_d_vol3(core);
  return Sx_bf_af(core);
}

uint32_t lea_scr_cr(int core) {
  st(core).word1 = rx_d_vol3(core);
  return xreg(26);
}

uint32_t lea_fidcr_cr(int core) {
  const uint32_t d = rx_d_vol3(core);
  st(core).word1 = d | (gen_draw(core) & 0x1fu);
  return xreg(26);
}

// The discarded draw still uses up a value of the core's stream, so dropping it would shift the
// draws that follow. Codes 0x41 and 0x50 fall through to lea_scr_cr.
uint32_t lea_cr(int core) {
  (void)gen_draw(core);
  const uint8_t t = st(core).setup_flg[SETUP_FOR];
  if (t == 0x40) return lea_rr_043_cr(core);
  if (t == 0x51) return lea_fidcr_cr(core);
  return lea_scr_cr(core);
}

uint32_t lea_rr_041(int core) {
  const uint32_t x = Sx_bf_af(core);
  st(core).word1 = rx_d_vol5(core);
  // 0x3800 puts 0x38 in the y field without the register flag, so it is a constant and not a
  // register number.
  return x | 0x3800u | fix_base(core);
}

uint32_t lea_rr_051(int core) {
  uint32_t r;
  // Redraws while the low two bits are both set, leaving 0, 1 or 2 there.
  do {
    r = gen_draw(core);
  } while ((r & 3u) == 3u);
  st(core).word1 = r;
  return xreg(26);
}

uint32_t lea_cas(int core) {
  XYZD_MULTI& s = st(core);
  s.word1 = rx_d_vol4(core);
  // Keeps bit 2 of the displacement for later use: a word1 of 0x1234 gives 1.
  s.cas_val = static_cast<int32_t>((s.word1 >> 2) & 1u);
  return xreg(25) | fix_base(core);
}

// An lvl_md outside the three cases keeps the mode already stored for the core. The argument for
// get_rand grows with the mode: a vlr_in of 16 gives 16, 32 or 64, and a negative one counts as 0.
uint32_t lea_lvl(int core) {
  switch (Parameter.lvl_md) {
    case pv::MD0: lvl_mode[core] = 0; break;
    case pv::MD1: lvl_mode[core] = static_cast<int32_t>(get_rand(1, core)); break;
    case pv::MD2: lvl_mode[core] = static_cast<int32_t>(get_rand(2, core)); break;
    default: break;
  }
  const unsigned v = Parameter.vlr_in < 0 ? 0u : static_cast<unsigned>(Parameter.vlr_in);
  const unsigned n = lvl_mode[core] == 2 ? 4 * v : lvl_mode[core] == 1 ? 2 * v : v;
  st(core).word1 = get_rand(n, core);
  return xreg(25);
}

uint32_t lea_rr_036(int core) { return lea_list(core, zreg(10)); }
uint32_t lea_rr_037(int core) { return lea_list(core, zreg(9)); }

// Cycles through S25, S26 and S27 like lea_list, but with the same base for all three, and always
// restores the cell. A state above 2 gives empty fields.
uint32_t lea_rr_e5f5(int core) {
  XYZD_MULTI& s = st(core);
  uint32_t* cell = get_rand_cp_ptr(static_cast<unsigned>(core));
  const uint32_t c = *cell;
  s.word1 = rx_d_vol8(core);
  uint32_t f = 0;
  uint8_t& state = s.setup_flg[0];
  if (state <= 2) {
    f = xreg(25u + state) | zreg(10);
    state = static_cast<uint8_t>((state + 1) % 3);
  }
  *cell = c;
  return f;
}

// Works in pairs, with vld_md_first telling the calls apart. The first loads S30 with a low part
// made from S11; the second supplies the high part and, for a short run, may move the access to
// the edge of a region whose neighbour has no entry in ptno.
uint32_t lea_vld_md(int core) {
  XYZD_MULTI& s = st(core);
  if (dbg_flg == 1) std::printf(" lea_vld_md %s:%s(%d) [%d]\n", "lea_vld_md", __FILE__, __LINE__, core);
  const DATA8B s11 = InitialApRegDataArea[core].sreg[11];
  const DATA8B s12 = InitialApRegDataArea[core].sreg[12];
  const bool short_run = vld_md_large[core] == 0 && vld_notlong[core] == 1;
  if (vld_md_first[core] == 0) {
    vld_md_first[core] = 1;
    if (short_run && stride_minus[core] == 0 && no_huge[core] == 0)
      s.word1 = 0x7ffffffcu;
    else if (short_run && stride_minus[core] == 0)
      s.word1 = ((s11.lo >> 1) & 0x70000000u) | 0x0ffffffcu;
    else
      s.word1 = (s11.lo >> 1) & 0x70000000u;
    return xreg(30);
  }
  const uint64_t v11 = data8b_value(s11);
  const uint64_t v12 = data8b_value(s12);
  // A is the 2^29 region of S11, and E is the 2^34 region following that of S12.
  const uint64_t A = v11 >> 29, E = (v12 >> 34) + 1;
  bool below = false, above = false, after = false;
  // Class 1 entries count in units of 2^29 and class 2 in units of 2^34, hence the factor 32 and
  // the shift by 5. With S12 at 0x400000000, E is 2 and a class 1 entry matches at 64.
  for (const uint64_t w : InitialApRegDataArea[core].ptno) {
    const unsigned cls = static_cast<unsigned>((w >> 1) & 3u);
    if (cls == 1) {
      const uint64_t reg = (w >> 29) & 0x7ffffu;
      if (reg == A - 1) below = true;
      if (reg == A + 1) above = true;
      if (reg == 32 * E) after = true;
    } else if (cls == 2) {
      const uint64_t reg = (w >> 34) & 0x3fffu;
      if (reg == (A - 1) >> 5) below = true;
      if (reg == (A + 1) >> 5) above = true;
      if (reg == E) after = true;
    }
  }
  uint32_t f = xreg(30);
  const uint32_t hi11 = s11.hi & 0xffffu;
  s.word1 = hi11;
  if (short_run) {
    if (stride_minus[core] == 0 && no_huge[core] == 0 && !after) {
      vld_cs_on[core] = 1;
      // Setting the two lowest bits reaches the last quarter of the 2^34 region. An S12 high word
      // of 4 becomes 7, and the recorded address 0x7fffffff8 is the last 8 bytes before region E.
      s.word1 = (s12.hi & 0xffffu) | 3u;
      vld_md_adrs[core] = {s.word1, 0xfffffff8u};
      f = 0x9a009eu;
    } else if (stride_minus[core] == 0 && no_huge[core] != 0 && !above) {
      vld_cs_on[core] = 1;
      // The last 8 bytes of S11's own 2^29 region; the negative-stride case below records the
      // region's first address instead.
      vld_md_adrs[core] = {hi11, (s11.lo & 0xe0000000u) | 0x1ffffff8u};
      f = 0x9a009eu;
    } else if (stride_minus[core] != 0 && !below) {
      vld_cs_on[core] = 1;
      vld_md_adrs[core] = {hi11, s11.lo & 0xe0000000u};
      f = 0x9a009eu;
    }
  }
  // Closes the pair, so the next call counts as a first one. vld_cs_on is left set.
  vld_md_first[core] = 0;
  vld_notlong[core] = 0;
  return f;
}

uint32_t lea_rr_043_gcr(int core) {
  gcr_word1(core);
  return Sx_bf_af(core);
}

uint32_t lea_scr_gcr(int core) {
  gcr_word1(core);
  return xreg(26);
}

uint32_t lea_fidcr_gcr(int core) {
  XYZD_MULTI& s = st(core);
  s.word1 = rx_d_vol10(core);
  s.word1 += gcr_pick(core);
  return xreg(26);
}

// ---- loop counters ---------------------------------------------------------------
int lo_cnt_cntrl(int core, int count) {
  XYZD_MULTI& s = st(core);
  const int end = Parameter.cmb_no < SLOT_CAP ? Parameter.cmb_no : SLOT_CAP;
  const int from = s.inst_no;
  if (from >= Parameter.cmb_no) return count;
  const uint8_t lr = role_at(core, from);
  int k = s.loop_kind_rd;
  // Pairs the role of the loop's LEA with the role its closing branch must carry.
  auto matches = [&](uint8_t br) {
    if (lr == 0x0f || lr == 0x03) return br == 0x0c;
    if (lr == 0xf3) return br == 0xf0;
    if (lr == 0xff) return br == 0xfc;
    return true;
  };
  // Number of significant bits, at least 1: 8 gives 4 and 0 gives 1.
  auto bitlen = [](int c) {
    int n = 1;
    while ((c >> n) != 0) ++n;
    return n;
  };
  for (int i = from; i < end; ++i) {
    const uint8_t op = op_at(core, i);
    const uint8_t m = mark_at(core, i);
    const bool kinded = k >= 0 && k < SLOT_CAP;
    if (op == 0x08 || op == 0x18 || op == 0x1b || op == 0x1c) {
      // Set-up instructions are passed over without advancing k, since k has to stay in step with
      // the loop_kind entries of the real branches.
      if (op == 0x08 && m == mk::SETUP) continue;
      if (!kinded || s.loop_kind[k] != 1 || !matches(role_at(core, i))) {
        ++k;
        continue;
      }
      int res = count;
      // For opcode 0x08 a count of 5 becomes 7. Opcode 0x1b keeps the count as it is.
      if (op == 0x08) res = count + 2;
      else if ((op == 0x18 || op == 0x1c) && bcf_bfinst_fdv_flg[core] == 0xff) res = bitlen(count);
      return res == 0 ? 1 : res;
    }
    if (op == 0x19) {
      if (m == mk::SETUP || m == 'q' || m == 'r') continue;
      if (!kinded || s.loop_kind[k] != 1 || !matches(role_at(core, i))) {
        ++k;
        continue;
      }
      return count == 0 ? 1 : count;
    }
  }
  return 1;
}

uint32_t lea_bf_branch(int core) {
  XYZD_MULTI& s = st(core);
  const uint32_t r = gen_draw(core);
  const uint8_t role = role_at(core, s.inst_no);
  const int rec = anal_loop_ctrl_cnt[core];
  const bool have_rec = rec >= 0 && rec < ANAL_LOOP_MAX;
  // Byte position where the loop body begins: this LEA's position plus lea_dist, which op_lea must
  // have set beforehand.
  const uint32_t start = static_cast<uint32_t>(s.inst_bytes + s.lea_dist);
  uint32_t x = 0;
  if (role == 0x0f || role == 0x03 || role == 0xf3) {
    x = xreg(15);
    s.brnch_disp[0] = start;
    if (have_rec) loop_rec_set(core, rec, 1, start);
  } else if (role == 0xff) {
    x = xreg(16);
    s.brnch_disp[1] = start;
    if (have_rec) loop_rec_set(core, rec, 1, start);
  }
  int count;
  // Under this flag the count is a power of two from 1 to 8, otherwise a value from 0 to 7. The
  // loop record notes which kind was used.
  if (bcf_bfinst_fdv_flg[core] == 0xff) {
    count = 1 << (r & 3u);
    if (have_rec) loop_rec_set(core, rec, 4, 0x5d);
  } else {
    count = static_cast<int>(r & 7u);
    if (have_rec) loop_rec_set(core, rec, 4, 0x5c);
  }
  s.word1 = static_cast<uint32_t>(count);
  const int m = lo_cnt_cntrl(core, count);
  if (role == 0x0f || role == 0x03) {
    s.arna_w[0] = m;
  } else if (role == 0xf3) {
    s.arna_w[1] = m;
  } else if (role == 0xff) {
    // For a nested loop the two counts multiply, so the 0xf3 LEA must have stored arna_w[1]
    // earlier: 3 there and m = 4 give 12. The index is in range because role_at returns 0 outside
    // the slot arrays.
    if (s.slot_attr[s.inst_no] & 0x80000000u) {
      s.arna_w[0] = s.arna_w[1] * m;
    } else {
      s.arna_w[1] = 1;
      s.arna_w[0] = m;
    }
  }
  if (in_slots(s.inst_no)) s.slot_attr[s.inst_no] |= static_cast<uint32_t>(m);
  if (have_rec) {
    loop_rec_set(core, rec, 0, static_cast<uint32_t>(s.inst_bytes));
    loop_rec_set(core, rec, 6, static_cast<uint32_t>(count));
    // The record is complete only now, so the counter moves on last.
    anal_loop_ctrl_cnt[core] = rec + 1;
  }
  return x;
}

uint32_t op_lea(int core) {
  XYZD_MULTI& s = st(core);
  const int slot = s.inst_no;
  const uint8_t m = mark_at(core, slot);
  if (!setup_mark(m)) return m == mk::FILL_VLD ? lea_vld_md(core) : lea_std(core);
  const uint8_t role = role_at(core, slot);
  // The low two bits are set in the loop-opening roles 0x03, 0x0f, 0xf3 and 0xff, and clear in the
  // closing roles 0x0c, 0xf0 and 0xfc.
  if (role & 3u) {
    s.lea_dist = 8;
    int t = slot + 1;
    // A second set-up instruction between this LEA and the loop moves the expected start one slot
    // and 8 bytes further.
    if (op_at(core, slot + 1) == 0x5e && mark_at(core, slot + 1) == mk::SETUP) {
      s.lea_dist = 16;
      t = slot + 2;
    }
    // The list of starts ends at 0x7fffffff. If the expected slot is not in it, no loop is made:
    // the matching counts go back to 1 and a standard LEA is used.
    for (int i = 0; i < LOOP_CAP && s.loop_start[i] != 0x7fffffff; ++i)
      if (s.loop_start[i] == t) return lea_bf_branch(core);
    if (role == 0x0f || role == 0x03) s.arna_w[0] = 1;
    else if (role == 0xf3) s.arna_w[1] = 1;
    else if (role == 0xff) s.arna_w[0] = s.arna_w[1] = 1;
    return lea_std(core);
  }
  bf_inst_trace(core);
  if (m == 'q' || m == 'r') {
    // Stored after bf_inst_trace, so 0xf1 holds for these marks whatever that call left here.
    s.setup_flg[SETUP_FOR] = 0xf1;
    return lea_arna(core);
  }
  switch (s.setup_flg[SETUP_FOR]) {
    case 0x09: case 0x0a: case 0x0b: return lea_dld(core);
    case 0x3a: return lea_lpm(core);
    case 0x3e: return lea_wait(core);
    case 0x40: case 0x41: case 0x50: case 0x51: return lea_cr(core);
    case 0x42: case 0x43: case 0x52: return lea_rr_041(core);
    case 0x53: return lea_rr_051(core);
    case 0x62: return lea_cas(core);
    case 0x63: return lea_sgbcf(core);
    case 0x70: return lea_ret(core);
    case 0xa1: case 0xa2: case 0xa3: return lea_rr_036(core);
    case 0xb1: case 0xb2: case 0xb3: return lea_rr_037(core);
    case 0xbf: return lea_lvl(core);
    case 0xe1: return lea_rna(core);
    case 0xe2: return lea_lio(core);
    case 0xe5: case 0xf5: return lea_rr_e5f5(core);
    case 0xf1: return lea_arna(core);
    case 0xf2: return lea_sio(core);
    default: return lea_std(core);
  }
}
