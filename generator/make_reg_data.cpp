// The initial register image of a core: scalar registers with their fixed
// roles, VL, VIXR, SAR and IC, the counters and special registers, the
// operand, vector and mask registers, the CR directory and the translation
// table.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "init_common.h"
#include "layout_common.h"
#include "wq_case_layout.h"
#include "wq_gen.h"
#include "wq_inst.h"

using namespace initd;

// Builds the starting register image of each core, plus the shared system registers and the vector
// load and store data. A core either draws its values from its own cell or, when copying, takes
// them from the master's image, so the master has to be made first. Make_SREG_Data lays the
// groundwork: Make_SAR_Data and Make_IC_Long_Data read the scalar registers it sets. The order of
// draws within a maker fixes the values, so an added or removed draw changes those that follow
// from the same cell.
AP_INIT_REGS InitialApRegDataArea[32];
SYS_INIT_REGS InitialSysRegDataArea;
uint32_t InitialVldVstDataArea[32][0x2000 / 4];
uint8_t InitialMemDataArea[INIT_MEM_AREA_BYTES];
int32_t v2bf[32];
int32_t vld_md_large[32];
int32_t no_huge[32];
DATA8B vld_long_access_adrs[32], vld_long_access_ends[32];
DATA8B vst_long_access_adrs[32], vst_long_access_ends[32];
// Tables the generator reads that no maker of this system fills.
char Reg256_md2[32];
TEST_GCR_INFO Test_Gcr_info[32];
uint32_t Test_Gcr_num;
TEST_GBC_INFO Test_Gbc_info[32];

namespace {

AP_INIT_REGS& master_img() { return InitialApRegDataArea[init_master_core()]; }

// The index mask of one v column; B, R8 and R10 are cells drawn from x.
enum : uint32_t { B = 0xffffff01u, R8 = 0xffffff02u, R10 = 0xffffff03u };

int column(uint32_t v) {
  if (v <= 8) return 0;
  if (v <= 16) return 1;
  if (v <= 32) return 2;
  if (v <= 64) return 3;
  if (v <= 128) return 4;
  if (v <= 256) return 5;
  return 6;
}

}  // namespace

// Returns a mask of multiples of 8 for the index registers. Without d256md, sizes from 16 KB up
// use size / top - 8: 16 KB with v = 100 falls in the column for 128, giving 0x80 - 8 = 0x78, so
// 128 steps of that index still stay inside the size.
uint32_t index_mask(uint8_t dat_sz, uint8_t d256md, uint32_t v, uint32_t x) {
  static const uint32_t t128[7] = {R8, 0x8, 0, 0, 0, 0, 0};
  static const uint32_t t1k[7] = {0x78, 0x38, 0x18, R10, 0x8, 0, 0};
  static const uint32_t t16y[7] = {B, B, B, 0xf8, 0x78, 0x38, 0x18};
  static const uint32_t t64y[7] = {B, B, B, B, B, 0xf8, 0x78};
  static const uint32_t t128ky[7] = {B, B, B, B, B, B, 0xf8};
  static const uint32_t t256ky[7] = {B, B, B, B, B, B, 0x1f8};
  static const uint32_t t8my[7] = {B, B, B, B, B, B, B};
  const int c = column(v);
  const bool y = d256md == pv::YES;
  uint32_t m;
  uint32_t size = 0;
  switch (dat_sz) {
    case pv::B128: m = t128[c]; break;
    case pv::KB1: m = t1k[c]; break;
    case pv::KB16: size = 0x4000; m = t16y[c]; break;
    case pv::KB64: size = 0x10000; m = t64y[c]; break;
    case pv::K128: size = 0x20000; m = t128ky[c]; break;
    case pv::K256: size = 0x40000; m = t256ky[c]; break;
    default: size = 0x800000; m = t8my[c]; break;
  }
  if (size != 0 && !y) {
    static const uint32_t top[7] = {8, 16, 32, 64, 128, 256, 512};
    m = size / top[c] - 8;
  }
  // Bit 17 of the draw picks one of two masks, 0x100 or 0xf8.
  if (m == B) return (x & 0x20000u) ? 0x100 : 0xf8;
  if (m == R8) {
    const uint32_t r = x & 0x18;
    // The caller applies this mask to the same x, so x & 0x18 of 0, 8, 0x10 and 0x18 ends as 0, 8,
    // 0x10 and 8. The R10 case maps 0x18 to 0x10 instead.
    return r == 0x18 ? 8 : r;
  }
  if (m == R10) {
    const uint32_t r = x & 0x18;
    return r == 0x18 ? 0x10 : r;
  }
  return m;
}

// ---- scalar and control registers --------------------------------------------

void Make_SREG_Data(int core) {
  AP_INIT_REGS& r = img(core);
  (void)step(core);
  const bool eq = std::getenv("WQ_force_ATB_ADDR_EQ") != nullptr;
  // Going through uint32_t keeps a negative g_ps_add from spreading sign bits into the upper half.
  const uint64_t P = static_cast<uint64_t>(static_cast<uint32_t>(g_ps_add)) << 29;
  const uint64_t p = eq ? 0 : P;
  auto set = [&](int n, uint64_t v) { r.sreg[n] = d64(v); };
  set(0, v64(inst_area[core].adrs) | p);
  set(1, v64(inst_area[core].adrs) | p);
  // With lop_cn set, SR2 and SR3 keep what they held before.
  if (!yes(Parameter.lop_cn)) {
    set(2, v64(bran_area[core].adrs) | p);
    set(3, v64(bran_area[core].adrs) | p);
  }
  set(4, v64(fix_d_area[core].adrs) | p);
  set(5, v64(fix_d_area[core].adrs) | p);
  set(6, v64(flt_d_area[core].adrs) | p);
  set(7, v64(flt_d_area[core].adrs) | p);
  set(11, v64(test_area_tp) | p);
  set(12, (v64(test_area_tp) + v64(total_test_sz)) | p);
  set(8, v64(rnd_d_area[core].adrs));
  // The list vector registers follow their own condition and use P directly, so the environment
  // switch that clears p does not affect them.
  const uint64_t lp = Parameter.exc_sm == pv::NO && yes(Parameter.sm_ins) ? P : 0;
  set(9, v64(lvect_d_area[core].adrs) | lp);
  set(10, (v64(lvect_d_area[core].adrs) + 0x10000) | lp);
  // This clearing has to precede the settings of SR14, SR17 to SR24 and SR29 below. It also wipes
  // SR13, so Make_S13_Data must run after this method.
  for (int n = 13; n <= 31; ++n) set(n, 0);
  set(14, static_cast<uint32_t>(Parameter.vlr_in));

  // Index values.
  if (init_copying(core)) {
    // SR17 is replaced further down, and so is SR22 when hug_md is set; the other copied values
    // stay.
    for (int n = 17; n <= 24; ++n) r.sreg[n] = master_img().sreg[n];
  } else {
    uint32_t x = *cell(core);
    for (int k = 17; k <= 24; ++k) {
      x = wq_rand_step(x);
      uint32_t v = static_cast<uint32_t>(Parameter.vlr_in);
      // Odd registers get the mask for twice the vector length, which is smaller or equal, so the
      // doubled element count still fits.
      if (yes(Parameter.pkv_md) && (k & 1)) v *= 2;
      r.sreg[k] = {0, x & index_mask(Parameter.dat_sz, Parameter.d256md, v, x)};
    }
    *cell(core) = x;
  }

  // SR17: fixed- or floating-point data.
  if (which(core) != 0) {
    // This overwrites the index value just made for SR17; v2bf records which data area it now
    // points to.
    r.sreg[17] = r.sreg[4];
    v2bf[core] = 1;
  } else {
    r.sreg[17] = r.sreg[6];
    v2bf[core] = 0;
  }

  // Huge-page register and the test-area bounds.
  if (yes(Parameter.hug_md)) {
    // The page number sits above the 34 low bits taken from SR4 or SR6. With ps_huge 2 and SR4 =
    // 0x412345678, SR22 becomes 0x812345678.
    const uint64_t hs = static_cast<uint64_t>(ps_info.ps_huge[core]) << 34;
    if (RegHug_md2[core] == 'I')
      set(22, hs | (v64(r.sreg[4]) & 0x3ffffffffull));
    else if (RegHug_md2[core] == 'L')
      set(22, hs | (v64(r.sreg[6]) & 0x3ffffffffull));
    else
      set(22, 0);
  }
  vld_md_large[core] = 0;
  no_huge[core] = 0;
  const uint64_t s22 = v64(r.sreg[22]);
  // Zero in SR22 leaves both bounds alone. A value below SR11 becomes the new start, and any other
  // moves the end to SR22 plus total_test_sz.
  if (s22 == 0) {
    no_huge[core] = 1;
  } else if (s22 < v64(r.sreg[11])) {
    r.sreg[11] = r.sreg[22];
    vld_md_large[core] = 1;
  } else {
    set(12, s22 + v64(total_test_sz));
  }

  if (Parameter.mscore == pv::NONE)
    set(29, yes(Parameter.cac_ex) ? static_cast<uint64_t>(core) * 8 : v64(vstvsc_d_area[core].adrs));
  else if (Parameter.mscore == core)
    set(29, 0x1e000000000ull);
  else
    set(29, v64(vstvsc_d_area[core].adrs));
}

void Make_VL_VIXR_Data(int core) {
  AP_INIT_REGS& r = img(core);
  // The 10-bit length occupies the top of the 16-bit field: 256 becomes 0x4000.
  r.vl = static_cast<uint16_t>((static_cast<uint32_t>(Parameter.vlr_in) & 0x3ff) << 6);
  // Set before the copying exit, so copying cores record their length too.
  xyzd_multi[core].vlr = Parameter.vlr_in;
  if (init_copying(core)) {
    r.vixr = master_img().vixr;
    return;
  }
  const uint32_t x = step(core);
  uint32_t mask;
  switch (Parameter.vrg_no) {
    case pv::ALL: mask = Parameter.flt_md != pv::NONE ? 0x1f : 0x3f; break;
    case pv::R1_2: mask = 0x1f; break;
    case pv::R1_4: mask = 0xf; break;
    case pv::R1_8:
    case pv::R1_16: mask = 7; break;
    default: mask = 0x3f; break;
  }
  // The register number starts at bit 2, and the widest mask, 0x3f, still fits the byte as 0xfc.
  // For example, 0x25 is stored as 0x94.
  r.vixr = static_cast<uint8_t>((x & mask) << 2);
}

// Picks a base from SR4 to SR8 and adds an 8-byte aligned offset below the data size. Those
// registers must be set first. The SR8 path uses four draws, the other five, so the cell's later
// values depend on the path.
void Make_SAR_Data(int core) {
  AP_INIT_REGS& r = img(core);
  if (init_copying(core)) {
    r.sar = master_img().sar;
    return;
  }
  const uint32_t a = step(core);
  uint32_t off_mask;
  switch (Parameter.dat_sz) {
    case pv::B128: off_mask = 0x78; break;
    case pv::KB1: off_mask = 0x3f8; break;
    case pv::KB16: off_mask = 0x3ff8; break;
    case pv::KB64: off_mask = 0xfff8; break;
    case pv::K128: off_mask = 0x1fff8; break;
    case pv::K256: off_mask = 0x3fff8; break;
    default: off_mask = 0x7ffff8; break;
  }
  const uint32_t b = step(core), c = step(core);
  uint32_t f;
  uint64_t base;
  if (b & 0x1000000u) {
    base = v64(r.sreg[8]);
    f = step(core);
  } else {
    const uint32_t d = step(core);
    f = step(core);
    // c picks the fixed or floating pair and d the register within it; with both bits set the base
    // is SR7.
    const int pair = (c & 0x100000u) ? 6 : 4;
    base = v64(r.sreg[pair + ((d & 0x10000u) ? 1 : 0)]);
  }
  uint64_t sar = base + (a & off_mask);
  // Bit 63 is set by a draw unless supsar forbids it, and otherwise cleared whatever the base
  // held.
  if (!yes(Parameter.supsar) && (f & 0x1000u))
    sar |= 1ull << 63;
  else
    sar &= ~(1ull << 63);
  r.sar = d64(sar);
}

void Make_IC_Long_Data(int core) {
  AP_INIT_REGS& r = img(core);
  if (init_copying(core)) {
    r.icc_up = master_img().icc_up;
    r.icc_lw = master_img().icc_lw;
  } else {
    r.icc_up = r.sreg[0].hi;
    r.icc_lw = r.sreg[0].lo;
  }
  const uint32_t a = vldvst_d_area[core].adrs.lo;
  // Works out a start and an end for long accesses. The page number is shifted by 29 for 'L' and
  // by 34 otherwise, while 22 or 26 low bits of the address are kept beneath it.
  auto far = [](uint32_t ps, uint32_t lo, char md, DATA8B* adrs, DATA8B* ends) {
    uint64_t s, e;
    if (md == 'L') {
      s = (static_cast<uint64_t>(ps) << 29) | (lo & 0x3fffff);
      e = s + 0x7fc01ff0ull;
    } else {
      s = (static_cast<uint64_t>(ps) << 34) | (lo & 0x3ffffff);
      e = s + 0xffc001ff0ull;
    }
    *adrs = d64(s);
    *ends = d64(e);
  };
  far(ps_info.vld_ps[core][0], a, VldPag_md[core], &vld_long_access_adrs[core], &vld_long_access_ends[core]);
  // Stores start 0x2000 above loads before the address is cut to its low bits.
  far(ps_info.vst_ps[core][0], a + 0x2000, VstPag_md[core], &vst_long_access_adrs[core], &vst_long_access_ends[core]);
}

// ---- counters and special registers -------------------------------------------

void Make_CR_Data(int core) {
  DATA8B* cr = InitialSysRegDataArea.cr;
  const uint32_t base = Test_cr_info[core].cr_page & 0x3ff;
  if (init_copying(core)) {
    const uint32_t mb = Test_cr_info[init_master_core()].cr_page & 0x3ff;
    // The copy goes through tmp because the two 32-entry windows may overlap.
    DATA8B tmp[32];
    for (int i = 0; i < 32; ++i) tmp[i] = cr[(mb + i) & 0x3ff];
    for (int i = 0; i < 32; ++i) cr[(base + i) & 0x3ff] = tmp[i];
    return;
  }
  for (int i = 0; i < 32; ++i) {
    const uint32_t h = step(core), s = step(core), l = step(core);
    // Indexes wrap at 1024, so base 0x3f0 fills 0x3f0 to 0x3ff and then 0 to 0xf. Bit 31 comes
    // from a separate draw, s, which is why each entry takes three.
    cr[(base + i) & 0x3ff] = {(h & 0x7fffffffu) | ((s >> 8) & 1u) << 31, l};
  }
}

namespace {
// A counter whose high word keeps the bits `keep`, takes bits `from` of the
// master (copying) or the low bits of x1 shifted by `shift` within `field`.
void counter(int core, uint32_t* w, const uint32_t* mw, uint32_t keep, uint32_t field, int shift) {
  if (init_copying(core)) {
    w[0] = (w[0] & keep) | (mw[0] & ~keep);
    w[1] = mw[1];
    return;
  }
  const uint32_t x1 = step(core), x2 = step(core);
  // Bits outside both keep and field become zero. In Make_VE_Data, x1 = 0x123456 contributes
  // 0x12345600 and bit 0 is cleared.
  w[0] = (w[0] & keep) | ((x1 << shift) & field);
  w[1] = x2;
}
// Treats the pair as a two-word array, which relies on lo directly following hi.
uint32_t* words(DATA8B& d) { return &d.hi; }
}  // namespace

// PMC00: bits 1-11 kept, bits 12-31 random.
void Make_EX_Data(int core) { counter(core, img(core).pmc00, master_img().pmc00, 0xffe, 0xfffff000u, 12); }
// PMC01: bits 12-27 random, 28-31 zero.  Copying takes bits 0 and 12-31.
void Make_VX_Data(int core) {
  counter(core, words(img(core).pmc01), words(master_img().pmc01), 0xffe, 0x0ffff000u, 12);
}
void Make_VE_Data(int core) {
  counter(core, words(img(core).pmc03), words(master_img().pmc03), 0xfe, 0xffffff00u, 8);
}
void Make_FPEC_Data(int core) {
  counter(core, words(img(core).pmc02), words(master_img().pmc02), 0xfe, 0xffffff00u, 8);
}
void Make_USRCC_Data(int core) {
  img(core).usrcc[0] &= 0xff;
  img(core).usrcc[1] = 0;
}
void Make_DIDR_Data(int core) {
  if (init_copying(core)) {
    img(core).didr = master_img().didr;
    return;
  }
  img(core).didr = {0, step(core) & 0xff};
}
void Make_MIDR_Data(int core) {
  if (init_copying(core)) {
    std::memcpy(img(core).midr, master_img().midr, sizeof(img(core).midr));
    return;
  }
  for (DATA8B& m : img(core).midr) m = {0, step(core) & 0xff};
}
void Make_STM_Data(int core) {
  // stm is shared by the system, so one core makes it, and from the master random cell instead of
  // its own.
  if (core != init_master_core()) return;
  uint32_t* m = get_rand_mst_ptr();
  *m = wq_rand_step(*m);
  const uint32_t hi = *m & 0xffffff;
  *m = wq_rand_step(*m);
  InitialSysRegDataArea.stm = {hi, *m};
}
// The fields do not overlap, so they can be combined with OR. The second argument of chooseOne has
// to match the number of values after it.
void Make_PMMR_Data(int core) {
  uint32_t hi = 0x800, lo = 0x100000;
  hi |= chooseOne(core, 2, 0u, 2u) << 12;
  hi |= chooseOne(core, 2, 0u, 8u) << 4;
  hi |= chooseOne(core, 3, 0u, 1u, 2u);
  lo |= chooseOne(core, 3, 0u, 1u, 2u) << 28;
  lo |= chooseOne(core, 2, 1u, 2u) << 24;
  lo |= chooseOne(core, 2, 0u, 2u) << 16;
  lo |= chooseOne(core, 4, 0u, 1u, 2u, 3u) << 12;
  lo |= chooseOne(core, 2, 0u, 2u) << 8;
  img(core).pmmr = {hi, lo};
}
void Make_PMCR_Data(int core) {
  static const uint8_t T[16] = {0x00, 0x01, 0x03, 0x07, 0x0f, 0x1f, 0x3f, 0x7f,
                                0xff, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
  // Bytes 0 and 2 are replaced by table entries chosen by their own low four bits, while bytes 1
  // and 3 stay random: 0x12345678 becomes 0x120f56ff.
  auto w = [](uint32_t x) { return (x & 0xff00ff00u) | T[x & 0xf] | static_cast<uint32_t>(T[(x >> 16) & 0xf]) << 16; };
  const uint32_t x1 = step(core), x2 = step(core);
  img(core).pmcr0 = {w(x1), w(x2)};
}

// ---- register image -----------------------------------------------------------

void Set_Psb_Data(int core) {
  std::memset(img(core).psb0, 0, sizeof(img(core).psb0));
  std::memset(img(core).psb1, 0, sizeof(img(core).psb1));
}
void Set_Misc_Data() { std::memset(InitialSysRegDataArea.misc, 0, sizeof(InitialSysRegDataArea.misc)); }
void Set_pspt_Data() { std::memset(InitialMemDataArea, 0, 0x100); }
// Bytes 0x100 to 0x3ff, between this range and the one Set_pspt_Data clears, are left alone.
void Set_br_ex_Data() { std::memset(InitialMemDataArea + 0x400, 0, 0x5000 - 0x400); }

namespace {
// Made floating-point values filling `n` words from the local value x.
void made_floats(uint32_t* w, uint32_t n, uint32_t& x, int core) {
  uint32_t pos = 0;
  if (flt_expctl[core] == -1 && !FLOAT_SHOW) {
    x = wq_rand_fill(w, n, x);
    return;
  }
  while (pos < n) {
    x = wq_rand_step(x);
    if (flt_expctl[core] == -1) {
      w[pos++] = x;
      if (FLOAT_SHOW) {
        float f;
        std::memcpy(&f, &x, 4);
        std::printf("FLT %x %x %08x %e \n", x >> 31, (x >> 23) & 0xff, x, static_cast<double>(f));
      }
      continue;
    }
    // Bit 23 of the draw becomes the sign and bit 22 selects the large or small exponent maker.
    w[pos] = ((x >> 23) & 1u) << 31 | ((x & 0x400000u) ? GetFloatExpLarge(x, core) : GetFloatExpSmall(x, core));
    x = wq_rand_step(x);
    const int k = SetFloatMantissa(x, core, &w[pos]);
    // k is the count of words covered beyond w[pos], so the next value starts after them.
    pos += static_cast<uint32_t>(k) + 1;
  }
}
}  // namespace

void Set_float_Data(uint32_t* buffer, uint32_t bytes, int core) {
  const uint32_t n = bytes / 8;
  if (init_copying(core)) {
    // The source is the start of the master's area whatever buffer is; Set_fix_Data reads from
    // 0x1000 bytes on, matching how Make_QFSIM_Reg_Data splits the area.
    std::memcpy(buffer, InitialVldVstDataArea[init_master_core()], n * 8);
    return;
  }
  *cell(core) = wq_rand_fill(buffer, 2 * static_cast<uint64_t>(n), *cell(core));
}

void Set_fix_Data(uint32_t* buffer, uint32_t bytes, int core) {
  const uint32_t n = bytes / 4;
  if (init_copying(core)) {
    std::memcpy(buffer, InitialVldVstDataArea[init_master_core()] + 0x1000 / 4, n * 4);
    return;
  }
  *cell(core) = wq_rand_fill(buffer, n, *cell(core));
}

void Make_QFSIM_Reg_Data(int core) {
  AP_INIT_REGS& r = img(core);
  const bool copy = init_copying(core);
  const AP_INIT_REGS& m = master_img();
  // Draws made through x advance this local copy; Set_float_Data and Set_fix_Data start from the
  // cell itself.
  uint32_t x = *cell(core);
  Set_Psb_Data(core);

  // SR32-SR47: 32 words of made floating-point values.
  if (copy) {
    for (int n = 32; n < 48; ++n) r.sreg[n] = m.sreg[n];
  } else {
    if (FLOAT_SHOW) std::printf("--- FLOAT SREG DATA ---\n");
    uint32_t w[32];
    made_floats(w, 32, x, core);
    for (int n = 0; n < 16; ++n) r.sreg[32 + n] = {w[2 * n], w[2 * n + 1]};
  }
  // SR48-SR63: one discarded draw, then high and low word.
  if (copy) {
    for (int n = 48; n < 64; ++n) r.sreg[n] = m.sreg[n];
  } else {
    for (int n = 48; n < 64; ++n) {
      x = wq_rand_step(x);
      const uint32_t hi = x = wq_rand_step(x);
      const uint32_t lo = x = wq_rand_step(x);
      r.sreg[n] = {hi, lo};
    }
  }
  // Vector and mask registers.
  if (copy) {
    std::memcpy(r.vr, m.vr, sizeof(r.vr));
    std::memcpy(r.vm, m.vm, sizeof(r.vm));
  } else {
    if (FLOAT_SHOW) std::printf("--- FLOAT VREG DATA ---\n");
    for (int v = 0; v < 32; ++v) x = wq_rand_fill(r.vr[v], 512, x);
    // The upper 32 vector registers hold made floating-point values, the lower 32 plain random
    // words.
    for (int v = 32; v < 64; ++v) made_floats(r.vr[v], 512, x, core);
    for (int v = 0; v < 16; ++v) x = wq_rand_fill(r.vm[v], 16, x);
    // Clearing follows the fill, so vmall0 does not change how many draws are taken.
    if (yes(Parameter.vmall0))
      for (int v = 6; v < 16; ++v) std::memset(r.vm[v], 0, sizeof(r.vm[v]));
  }
  // CR directory.
  for (uint16_t& h : r.cr_history) h = 0;
  const TEST_CR_INFO& ci = Test_cr_info[core];
  // The page is stored in units of 32 entries, the window size of Make_CR_Data: page 0x40 gives
  // 0x102.
  r.cr_history[ci.cr_mode & 3] = static_cast<uint16_t>((ci.cr_page >> 5) | 0x100);
  // Translation table.
  Set_ATB_dir(core);
  Set_ATB(core);
  // Vector load/store data.
  if (layout_vector_groups(core)) {
    Set_float_Data(InitialVldVstDataArea[core], 0x1000, core);
    Set_fix_Data(InitialVldVstDataArea[core] + 0x1000 / 4, 0x1000, core);
  }
  Set_Misc_Data();
}

void Make_QFSIM_Data() {
  Set_pspt_Data();
  Set_br_ex_Data();
  init_dma_descriptor_test();
}
