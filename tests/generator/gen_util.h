// Shared helpers of the generator tests: a fixture that starts from a clean
// generator state with the layout fixture, sets parameters and builds one
// case, and an LCG step of its own (the oracles share no code with the
// generator).
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "gen_test_util.h"
#include "layout_fixture.h"
#include "parm_rand.h"
#include "wq_gen.h"
#include "wq_inst.h"
#include "wq_mass.h"
#include "wq_parm.h"
#include "wq_parm_read.h"
#include "wq_rand.h"

inline uint32_t lcg(uint32_t x) { return x * 0x80000005u + 0x7fffffffu; }

struct Insn {
  uint32_t w0, w1;
};

// The x, y and z bytes of an instruction's word 0.
inline uint32_t xb(uint32_t w) { return (w >> 16) & 0xff; }
inline uint32_t yb(uint32_t w) { return (w >> 8) & 0xff; }
inline uint32_t zb(uint32_t w) { return w & 0xff; }

// An instruction generator: opcode, word 0 with the opcode, core.
using Gen = void (*)(uint8_t, uint32_t, int);

// Vector windows of core `core`: `vr` in every vector field, `vm` in every
// mask field (as Xyzd_Main sets them from vrg_no and vmr_no).
inline void set_vector_windows(uint32_t vr, uint32_t vm, int core = 0) {
  XYZD_MULTI& s = xyzd_multi[core];
  s.vr_mask[0] = vr << 24;
  s.vr_mask[1] = vr << 16;
  s.vr_mask[2] = vr << 8;
  s.vr_mask[3] = vr;
  s.vm_mask[0] = vm << 16;
  s.vm_mask[1] = vm << 24;
  s.vm_mask[2] = vm << 16;
  s.vm_mask[3] = vm << 8;
}

class GenCase : public GenTest {
 protected:
  void SetUp() override {
    GenTest::SetUp();
    xyzd_state_reset();
    layout_fixture_reset();
    unsetenv("WQ_opcode_dump");
  }
  // Only the named groups get weight 1 (all others 0), then `extra` lines.
  void params(std::initializer_list<const char*> groups, std::initializer_list<std::string> extra) {
    static const char* all[] = {"ldstsa", "fixpsa", "fltpsa", "ldstva", "fixpva", "fltpva",
                                "miscva", "brncha", "cntrla", "gtscva", "lsctsa", "lshmsa"};
    for (const char* g : all) parm_set((std::string(g) + "=0").c_str());
    for (const char* g : groups) parm_set((std::string(g) + "=1").c_str());
    for (const std::string& l : extra) parm_set(l.c_str());
    unsigned char err[8];
    parm_test(err);
  }
  // Seeds and initial data of one case.
  void new_case(uint32_t seed) {
    exc_new_seed = seed;
    wq_rand_seed();
    layout_fixture_case();
  }
  void gen(int core = 0, int card = 0) {
    own_kx_glb = card;
    Sub_Inst_Rang(core);
    Xyzd_Main(core | card << 16);
  }
  // Slot `slot` of core 0 holds opcode `op` with flag `mark` and role `role`.
  static void at(int slot, uint8_t op, uint8_t mark, uint8_t role = 0) {
    XYZD_MULTI& s = xyzd_multi[0];
    s.slot_op[slot] = op;
    bf_af_flg_tbl[0][slot] = mark;
    s.slot_role[slot] = role;
  }
  // Core 0 at the start of its program, slot 0, with a fresh access table.
  static void program_start() {
    XYZD_MULTI& s = xyzd_multi[0];
    s.inst_wp = reinterpret_cast<uint32_t*>(Mkinst_b[0][0]);
    s.inst_bytes = 0;
    s.inst_no = 0;
    fresh_access();
  }
  // Core 0 writes its next instruction, number `no` with flag `mark`, at
  // byte 0x100 of its buffer.
  static void write_at_0x100(int no, uint8_t mark) {
    XYZD_MULTI& s = xyzd_multi[0];
    s.inst_wp = reinterpret_cast<uint32_t*>(Mkinst_b[0][0] + 0x100);
    s.inst_bytes = 0x100;
    s.inst_no = no;
    bf_af_flg_tbl[0][no] = mark;
  }
  // Core 0's access table starts afresh.
  static void fresh_access() {
    xyzd_multi[0].acc_tbl = acc_add_tbl[0][0];
    xyzd_multi[0].acc_off = 0;
  }
  // The two words before core 0's write position.
  static Insn last_insn() {
    Insn i;
    std::memcpy(&i, reinterpret_cast<uint8_t*>(xyzd_multi[0].inst_wp) - 8, 8);
    return i;
  }
  // Runs generator g for `op` on core 0, which must write exactly one
  // two-word instruction; returns it.
  static Insn make(Gen g, uint8_t op) {
    const int32_t before = xyzd_multi[0].inst_bytes;
    g(op, static_cast<uint32_t>(op) << 24, 0);
    EXPECT_EQ(xyzd_multi[0].inst_bytes - before, 8);
    return last_insn();
  }
  static std::vector<Insn> program(int core = 0, int card = 0) {
    std::vector<Insn> v(static_cast<size_t>(InstNum[core] - 3));
    std::memcpy(v.data(), Mkinst_b[card][core], v.size() * 8);
    return v;
  }
};
