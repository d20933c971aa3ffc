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
    First_Data_Make();
  }
  void gen(int core = 0, int card = 0) {
    own_kx_glb = card;
    Sub_Inst_Rang(core);
    Xyzd_Main(core | card << 16);
  }
  static std::vector<Insn> program(int core = 0, int card = 0) {
    std::vector<Insn> v(static_cast<size_t>(InstNum[core] - 3));
    std::memcpy(v.data(), Mkinst_b[card][core], v.size() * 8);
    return v;
  }
};
