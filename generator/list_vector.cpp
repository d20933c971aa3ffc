// List vectors of the gather and scatter instructions: element offsets in
// the first pass, the data window's base added after the programs are
// generated, together with the initial PSW words.
#include <cstring>

#include "init_common.h"
#include "wq_case_layout.h"
#include "wq_gen.h"
#include "wq_inst.h"

using namespace initd;

namespace {
// Builds 16-entry offset lists for gather and scatter, later turns the offsets into addresses, and
// makes each core's two PSW words. An entry is a high word of zero and a low word holding the
// offset with bit 3 set, so no offset is below 8. The list makers draw from the core's cell or
// copy the master's blocks, which must therefore be filled first. First_Data_Make2 then adds bases
// taken from the scalar registers, so those must already hold their final values.
inline void entry(uint32_t* list, int i, uint32_t v) {
  list[2 * i] = 0;
  list[2 * i + 1] = v | 8;
}
// The copying core takes the master's two blocks of 128 bytes.
bool copy_blocks(uint32_t* fix, uint32_t* flt, const uint32_t* mfix, const uint32_t* mflt, int core) {
  if (!init_copying(core)) return false;
  std::memcpy(fix, mfix, 128);
  std::memcpy(flt, mflt, 128);
  return true;
}
}  // namespace

// Takes 32 draws, alternating between the lists: fix[0] gets the first and flt[0] the second. A
// copying core returns before its cell is touched.
void Make_Normal_List(uint32_t* fix, uint32_t* flt, const uint32_t* mfix, const uint32_t* mflt, uint32_t mask,
                      int core) {
  if (copy_blocks(fix, flt, mfix, mflt, core)) return;
  uint32_t x = *cell(core);
  for (int i = 0; i < 16; ++i) {
    x = wq_rand_step(x);
    entry(fix, i, x & mask);
    x = wq_rand_step(x);
    entry(flt, i, x & mask);
  }
  *cell(core) = x;
}

void Make_Compress_List(uint32_t* fix, uint32_t* flt, const uint32_t* mfix, const uint32_t* mflt, uint32_t mask,
                        int core) {
  if (copy_blocks(fix, flt, mfix, mflt, core)) return;
  // c is stored only at the end, so the cell moves on by one step on either branch: that store
  // replaces what Make_Compress_List_no2 leaves there. The call itself starts from the old cell,
  // which makes its A[0] equal to c & mask.
  const uint32_t c = wq_rand_step(*cell(core));
  if ((c & 7) != 0) {
    Make_Compress_List_no2(fix, flt, mfix, mflt, mask, core);
  } else {
    const uint32_t a = c, b = wq_rand_step(a);
    for (int i = 0; i < 16; ++i) {
      entry(fix, i, a & mask);
      entry(flt, i, b & mask);
    }
  }
  *cell(core) = c;
}

void Make_Compress_List_no2(uint32_t* fix, uint32_t* flt, const uint32_t* mfix, const uint32_t* mflt,
                            uint32_t mask, int core) {
  if (copy_blocks(fix, flt, mfix, mflt, core)) return;
  uint32_t x = *cell(core);
  uint32_t A[8], B[8];
  for (int j = 0; j < 8; ++j) {
    A[j] = (x = wq_rand_step(x)) & mask;
    B[j] = (x = wq_rand_step(x)) & mask;
  }
  const uint32_t C = (x = wq_rand_step(x)) & mask;
  const uint32_t D = (x = wq_rand_step(x)) & mask;
  bool marked[16];
  // Bit 3 of 16 consecutive draws is set exactly 8 times (the cell's low
  // four bits run through all 16 values), so the first pass always marks 8;
  // the bound only guards the loop.
  for (int pass = 0; pass < 64; ++pass) {
    int n = 0;
    for (int s = 0; s < 16; ++s) {
      marked[s] = false;
      // Drawing stops at the eighth mark, so later slots stay unmarked and the number of draws
      // depends on the cell.
      if (n < 8) {
        x = wq_rand_step(x);
        if (x & 8) {
          marked[s] = true;
          ++n;
        }
      }
    }
    if (n == 8) break;
  }
  int j = 0;
  for (int s = 0; s < 16; ++s) {
    if (marked[s]) {
      entry(fix, s, C);
      entry(flt, s, D);
    } else {
      // Eight marked slots leave eight for A[0] to A[7] in order.
      entry(fix, s, A[j & 7]);
      entry(flt, s, B[j & 7]);
      ++j;
    }
  }
  *cell(core) = x;
}

namespace {
// Works in place, so a second run would add the base twice. Joining the words first lets a carry
// reach the high word: 0xfffffff8 plus 0x10 gives high 1, low 8.
void add_base(uint32_t* list, uint64_t base) {
  for (int i = 0; i < 8192; ++i) {
    const uint64_t v = ((static_cast<uint64_t>(list[2 * i]) << 32) | list[2 * i + 1]) + base;
    list[2 * i] = static_cast<uint32_t>(v >> 32);
    list[2 * i + 1] = static_cast<uint32_t>(v);
  }
}
}  // namespace

void Make_FIX_List_Vector_Data(int core) {
  const AP_INIT_REGS& r = img(core);
  // With 'I', Make_SREG_Data built SR22 from the fixed-point area, so SR22 replaces SR4 as base.
  const bool huge = yes(Parameter.hug_md) && RegHug_md2[core] == 'I';
  add_base(Init_memory_data[core] + INIT_MEM_FIX_LIST / 4, v64(r.sreg[huge ? 22 : 4]));
  (void)step(core);
}

void Make_FLT_List_Vector_Data(int core) {
  const AP_INIT_REGS& r = img(core);
  const bool huge = yes(Parameter.hug_md) && RegHug_md2[core] == 'L';
  add_base(Init_memory_data[core] + INIT_MEM_FLT_LIST / 4, v64(r.sreg[huge ? 22 : 6]));
  (void)step(core);
}

void First_Data_Make2() {
  const PARAMETER& P = Parameter;
  for (int core = 0; core < 18; ++core) {
    if (vec_ratio[core] == 0xff) {
      Make_FIX_List_Vector_Data(core);
      Make_FLT_List_Vector_Data(core);
    }
    AP_INIT_REGS& r = img(core);
    // The master's words are read as they stand, so the loop must reach the master before its
    // copies.
    if (init_copying(core)) {
      const AP_INIT_REGS& m = InitialApRegDataArea[init_master_core()];
      r.psw_up = m.psw_up;
      r.psw_lw = m.psw_lw;
      continue;
    }
    uint32_t x = *cell(core);
    // After the settings below, only bits 12 and 14 of up and bit 14 of lw are still random.
    uint32_t up = (x = wq_rand_step(x)) & 0x0f005d00u;
    uint32_t lw = (x = wq_rand_step(x)) & 0x0c004000u;
    up &= ~1u;
    lw |= 1u;
    if (yes(P.int_mk)) {
      up &= ~0x0f000000u;
      lw &= ~0x0f000000u;
    } else {
      up |= 0x0f000000u;
      lw |= 0x0c000000u;
    }
    auto bit = [](uint32_t& w, int n, bool on) { w = on ? (w | 1u << n) : (w & ~(1u << n)); };
    bit(up, 8, yes(P.adv_of));
    bit(up, 9, yes(P.stp_ex));
    bit(up, 10, false);
    bit(up, 11, false);
    bit(up, 17, yes(P.tim_ex));
    bit(up, 18, false);
    bit(up, 21, false);
    bit(up, 23, false);
    bit(up, 19, true);
    bit(up, 20, true);
    bit(up, 24, true);
    bit(up, 25, P.sys_md == pv::PRM);
    bit(up, 26, P.sys_md == pv::PNM);
    bit(up, 28, yes(P.brt_ex));
    uint32_t rm = 0;
    switch (P.ie3_md) {
      case pv::RP: rm = 1; break;
      case pv::RM: rm = 2; break;
      case pv::RN: rm = 3; break;
      default: rm = 0; break;
    }
    // The rounding mode fills bits 2-3; RN, for example, gives 3 << 2 = 0xc.
    lw = (lw & ~0xcu) | rm << 2;
    if (P.ind_md == pv::PS4)
      bit(up, 1, false);
    else if (P.ind_md == pv::PS5)
      bit(up, 1, true);
    else if (P.ind_md == pv::RAND)
      bit(up, 1, xyzd_multi[core].ind_sel != 0);
    bit(lw, 10, yes(P.adb_of));
    r.psw_up = up;
    r.psw_lw = lw;
    *cell(core) = x;
  }
}
