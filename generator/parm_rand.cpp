// Per-case random parameters.
#include "parm_rand.h"

#include <cstdint>

#include "wq_driver.h"
#include "wq_inst.h"
#include "wq_parm.h"
#include "wq_print.h"
#include "wq_rand.h"

namespace {
// The groups that need Vpu_info[8] to be non-zero; def_set clears the weights of the same five
// when it is 0.
const int grp_num[5] = {3, 4, 5, 6, 10};  // ldstv, fixpv, fltpv, miscv, gtscv

// The private stream of one parm_rand call.
struct Stream {
  uint32_t r;
  // Advances the state first, then returns its bits 8 to 23. The result is 0 to 65535 and never
  // negative, so the remainders taken from it are valid table indexes.
  int next() {
    r = wq_rand_step(r);
    return static_cast<int>((r >> 8) & 0xffff);
  }
};

inline bool marked(int sd_index) { return Set_data[sd_index] == 'R'; }
}  // namespace

int ran_ins_gp(int v) { return v % 11; }
int ran_reg_no(int v) {
  static const int code[5] = {pv::ALL, pv::R1_2, pv::R1_4, pv::R1_8, pv::R1_16};
  return code[v % 5];
}
// Gives 20 to 50256. A draw of 50260 leaves 3, which is raised to 23.
int ran_cmb_no(int v) {
  int m = v % 50257;
  return m < 20 ? m + 20 : m;
}
int ran_flt_md(int v) {
  static const int code[4] = {pv::NONE, pv::FLT4B, pv::FLT8B, pv::FLT16B};
  return code[v % 4];
}
int ran_ie3_md(int v) {
  static const int code[4] = {pv::RZ, pv::RP, pv::RM, pv::RN};
  return code[v % 4];
}
// The + 1 makes the maximum itself reachable: with Vpu_info[9] at 256, a draw of 600 gives 600 %
// 257 = 86.
int ran_vlr_in(int v) { return v % (Vpu_info[9] + 1); }
int ran_yes_no(int v) { return (v % 2 == 0) ? pv::YES : pv::NO; }
// Yes for one remainder in six; ran_yes_no3 does the same with one in eleven.
int ran_yes_no2(int v) { return (v % 6 == 0) ? pv::YES : pv::NO; }
int ran_yes_no3(int v) { return (v % 11 == 0) ? pv::YES : pv::NO; }

// Only sets marks; the values change when parm_rand runs. Groups 9, 11 and 12 are not marked here.
void set_ran_data() {
  for (int i : {sd::sys_md, sd::reg_no, sd::cmb_no, sd::lop_cn, sd::int_mk, sd::distap, sd::tim_ex,
                sd::brt_ex, sd::adv_of, sd::stp_ex, sd::ie3_md, sd::vlr_in, sd::vgt_mk})
    Set_data[i] = 'R';
  for (int c = 0; c < 8; ++c) {
    for (int g : {0, 1, 2, 7, 8}) Set_data[sd_group(c, g)] = 'R';  // ldsts fixps fltps brnch cntrl
    for (int g : grp_num) {
      if (Vpu_info[8] != 0)
        Set_data[sd_group(c, g)] = 'R';
      else
        Ins_gp[c][g] = 0;
    }
  }
}

// Draws new values for the parameters marked 'R' from a private stream started at exc_new_seed,
// which itself stays unchanged. The order of the draws is part of the result: inserting or
// removing one changes every value after it for the same seed.
void parm_rand() {
  PARAMETER& p = Parameter;
  Stream s{exc_new_seed};
  auto u8 = [](int v) { return static_cast<uint8_t>(v); };
  int v;

  // 1. The leading parameters: 15 draws.
  v = s.next(); if (marked(sd::flt_md)) p.flt_md = u8(ran_flt_md(v));
  // The draw is taken before the mark is tested, so an unmarked parameter uses one too and the
  // others in this block keep their values.
  v = s.next(); if (marked(sd::vlr_in)) p.vlr_in = ran_vlr_in(v);
  v = s.next(); if (marked(sd::ie3_md)) p.ie3_md = u8(ran_ie3_md(v));
  v = s.next(); if (marked(sd::reg_no)) p.reg_no = u8(ran_reg_no(v));
  v = s.next(); if (marked(sd::vrg_no)) p.vrg_no = u8(ran_reg_no(v));
  v = s.next(); if (marked(sd::vmr_no)) p.vmr_no = u8(ran_reg_no(v));
  v = s.next(); if (marked(sd::cmb_no)) p.cmb_no = ran_cmb_no(v);
  v = s.next(); if (marked(sd::lop_cn)) p.lop_cn = u8(ran_yes_no(v));
  v = s.next(); if (marked(sd::int_mk)) p.int_mk = u8(ran_yes_no(v));
  v = s.next(); if (marked(sd::vgt_mk)) p.vgt_mk = u8(ran_yes_no(v));
  v = s.next(); if (marked(sd::distap)) p.distap = u8(ran_yes_no(v));
  v = s.next(); if (marked(sd::tim_ex)) p.tim_ex = u8(ran_yes_no(v));
  v = s.next(); if (marked(sd::brt_ex)) p.brt_ex = u8(ran_yes_no2(v));
  v = s.next(); if (marked(sd::adv_of)) p.adv_of = u8(ran_yes_no3(v));
  v = s.next(); if (marked(sd::stp_ex)) p.stp_ex = u8(ran_yes_no3(v));

  // 2. Group weights, repeated until every core 0-7 has a test instruction.
  int first = 0x7fffffff;
  for (int pass = 1;; ++pass) {
    for (int c = 0; c < 8; ++c) {
      // With sm_ins at yes, cores after the first one with a marked group copy its marked weights
      // and take no draws. The large starting value of first keeps this test false until a core
      // has drawn.
      if (p.sm_ins == 1 && first < c) {
        for (int g = 0; g < 13; ++g)
          if (marked(sd_group(c, g))) Ins_gp[c][g] = Ins_gp[first][g];
        continue;
      }
      for (int g = 0; g < 13; ++g) {
        v = s.next();
        if (marked(sd_group(c, g))) {
          Ins_gp[c][g] = u8(ran_ins_gp(v));
          first = c;
        }
      }
    }
    unsigned char err[8];
    // A non-zero entry means that the core has no test instruction. One such core is enough to
    // repeat the draw for all eight, and the stream runs on, so the next pass sees new values.
    parm_test(err);
    int empty = -1;
    for (int c = 0; c < 8; ++c)
      if (err[c] != 0) {
        empty = c;
        break;
      }
    if (empty < 0) break;
    // A core without any weighted opcode would redraw forever: give up and end the run.
    if (pass >= PARM_RAND_MAX_PASS) {
      printb("@@@ ERROR parm_rand: core%d has no test instruction after %d draws of the group "
             "weights %s:%s(%d) @@@\n",
             empty, pass, "parm_rand", __FILE__, __LINE__);
      exit_PVQ();
      wq_exit(1);
    }
  }

  // 3. The trailing parameters.
  v = s.next(); if (marked(sd::pkv_md)) p.pkv_md = u8(ran_yes_no(v));
  // These draws follow the weight passes, so their values also depend on how many passes were
  // needed.
  v = s.next(); if (marked(sd::pkvsht)) p.pkvsht = u8(ran_yes_no(v));
  v = s.next(); if (marked(sd::div_md)) p.div_md = u8(ran_yes_no(v));
  v = s.next(); if (marked(sd::smirmd)) p.smirmd = u8(ran_yes_no(v));
  v = s.next(); if (marked(sd::mrv3md)) p.mrv3md = u8(ran_yes_no(v));
  v = s.next(); if (marked(sd::shm_md)) p.shm_md = u8(ran_yes_no(v));
  v = s.next(); if (marked(sd::cvs_md)) p.cvs_md = u8(ran_yes_no(v));
}
