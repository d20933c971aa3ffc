// The initial state of a case: register relations over many seeds, first
// values of the makers from a forced seed (worked out by hand), sm_ins
// copying, the slot order with hal_md, the lottery room, the list vectors
// and their second pass with the PSW words, the host-memory-access base,
// reproducibility and the dumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "init_checks.h"
#include "layout_test_util.h"
#include "parm_set.h"
#include "zr_core.h"
#include "wq_dump.h"

namespace {

// The upper word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t v(DATA8B d) { return (static_cast<uint64_t>(d.hi) << 32) | d.lo; }
bool yes(uint8_t x) { return x == pv::YES; }

// Tests set environment variables that change how the makers behave. TearDown removes them, also
// after a failed assertion, so that a forced seed or address does not leak into the next test of
// the same process.
class Init : public LayoutTest {
 protected:
  void TearDown() override {
    unsetenv("WQ_force_seed_Make_Random_Data");
    unsetenv("WQ_force_ATB_ADDR_EQ");
    unsetenv("WQ_pcie_test");
    LayoutTest::TearDown();
  }
  // A parameter file of `lines` (one keyword each), read as the driver does.
  void begin(std::initializer_list<const char*> lines, uint32_t seed) {
    // The process id in the file name keeps test processes that run side by side from overwriting
    // each other's parameters. The file is needed just for the begin_file call and is removed
    // right after it.
    std::string text;
    for (const char* l : lines) text += std::string(l) + "\n";
    text += "end\n";
    path_ = ::testing::TempDir() + "init_data_test." + std::to_string(getpid()) + ".par";
    FILE* f = std::fopen(path_.c_str(), "w");
    // A fatal assertion in a helper returns from the helper, not from the test. If the file cannot
    // be opened, the test is marked as failed but still runs on without begin_file.
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
    init_check::begin_file(path_.c_str(), seed);
    std::remove(path_.c_str());
  }
  // The layout steps of a case, without the initial data.
  static void layout_only() {
    // These are the steps of init_check::run_case without First_Data_Make, in the same order.
    // Tests use it to plant markers or cell values after the layout is fixed and before the makers
    // run; keep the two lists in step.
    ++exc_run_chkgrp;
    parm_rand();
    wq_rand_seed();
    test_area_set();
    test_space_set();
    Set_TestCR_Area();
    Make_JID_Data();
  }
  std::string path_;
};

// ---- register relations over many seeds ------------------------------------------

struct RelCase {
  const char* name;
  std::vector<const char*> lines;
};

class Relations : public Init, public ::testing::WithParamInterface<RelCase> {};

TEST_P(Relations, HoldForEveryCoreOverManySeeds) {
  std::vector<const char*> l = GetParam().lines;
  // The file itself is empty, so the case's lines are applied on top of the defaults. parm_test
  // runs once after the last of them, when the whole combination is known.
  begin({}, 0);
  for (const char* line : l) parm_set(line);
  unsigned char err[8];
  parm_test(err);
  // The sm_ins case means something only if the parameter check left the switch on. Otherwise the
  // copy branches below would never be taken and the case would pass as a second defaults case.
  if (std::string(GetParam().name) == "sm_ins") {
    ASSERT_EQ(Parameter.sm_ins, pv::YES);
  }
  exc_new_seed = 0x13579bdf;
  int sar63 = 0;
  for (int n = 0; n < 25; ++n) {
    init_check::run_case();
    // g_ps_add goes through uint32_t first, so a negative value is not sign-extended into the
    // upper bits, and then through uint64_t, so that the shift by 29 loses nothing.
    const uint64_t P = static_cast<uint64_t>(static_cast<uint32_t>(g_ps_add)) << 29;
    const uint64_t total = v(total_test_sz);
    const uint64_t tp = v(test_area_tp);
    const AP_INIT_REGS& m = InitialApRegDataArea[0];
    for (int c = 0; c < 18; ++c) {
      SCOPED_TRACE(testing::Message() << "case " << n << " core " << c);
      const AP_INIT_REGS& r = InitialApRegDataArea[c];
      const bool copy = yes(Parameter.sm_ins) && c != 0;
      // Start of the program: SR00 = SR01 = the instruction area with the
      // page-space bits; IC starts there (the master's IC when copying).
      EXPECT_EQ(v(r.sreg[0]), v(inst_area[c].adrs) | P);
      EXPECT_EQ(v(r.sreg[1]), v(r.sreg[0]));
      const uint64_t ic = (static_cast<uint64_t>(r.icc_up) << 32) | r.icc_lw;
      EXPECT_EQ(ic, copy ? v(m.sreg[0]) : v(r.sreg[0]));
      EXPECT_EQ(v(r.sreg[4]), v(fix_d_area[c].adrs) | P);
      EXPECT_EQ(v(r.sreg[6]), v(flt_d_area[c].adrs) | P);
      // The random data base is expected without the page-space bits, unlike SR00, SR04 and SR06
      // above.
      EXPECT_EQ(v(r.sreg[8]), v(rnd_d_area[c].adrs));
      // Vector length.
      EXPECT_EQ(v(r.sreg[14]), static_cast<uint32_t>(Parameter.vlr_in));
      // The length sits above the low six bits of the register and is ten bits wide. A vlr_in of
      // 256 gives 0x100 here, and 1024 would give 0.
      EXPECT_EQ(r.vl >> 6, static_cast<uint32_t>(Parameter.vlr_in) & 0x3ff);
      EXPECT_EQ(xyzd_multi[c].vlr, Parameter.vlr_in);
      // CR directory: exactly the entry of the core's cache mode.
      for (int i = 0; i < 4; ++i)
        EXPECT_EQ(r.cr_history[i], i == static_cast<int>(Test_cr_info[c].cr_mode & 3)
                                       ? ((Test_cr_info[c].cr_page >> 5) | 0x100)
                                       : 0);
      // Test-area bounds and the huge-page register.
      const uint64_t s11 = tp | P, s12 = (tp + total) | P, s22 = v(r.sreg[22]);
      // SR22 tells which of three layouts the core has. Zero means no huge page, so SR11 and SR12
      // are simply the start and end of the test area.
      if (s22 == 0) {
        EXPECT_EQ(no_huge[c], 1);
        EXPECT_EQ(v(r.sreg[11]), s11);
        EXPECT_EQ(v(r.sreg[12]), s12);
      } else if (s22 < s11) {
        // The huge page lies below the test area, so the lower bound moves down to SR22 while the
        // upper bound stays.
        EXPECT_EQ(vld_md_large[c], 1);
        EXPECT_EQ(v(r.sreg[11]), s22);
        EXPECT_EQ(v(r.sreg[12]), s12);
      } else {
        // The huge page starts at or above the test area, so the upper bound moves to SR22 plus
        // the total size and the lower bound stays.
        EXPECT_EQ(no_huge[c] | vld_md_large[c], 0);
        EXPECT_EQ(v(r.sreg[11]), s11);
        EXPECT_EQ(v(r.sreg[12]), s22 + total);
      }
      EXPECT_EQ(v(r.sreg[17]), v(r.sreg[v2bf[c] ? 4 : 6]));
      for (int k : {15, 16, 25, 26, 27, 28, 30, 31}) EXPECT_EQ(v(r.sreg[k]), 0u) << k;
      // PMMR and PMCR0 fields.
      EXPECT_EQ(r.pmmr.hi & ~0xf0ffu, 0x800u);
      EXPECT_EQ(r.pmmr.lo & ~0xff0fff00u, 0x100000u);
      // Bits 0-7 and 16-23 of both words must be zero, a run of ones from bit 0 such as 0x07, or a
      // single bit such as 0x80. b & (b + 1) is zero for the run, b & (b - 1) for the single bit.
      for (uint32_t w : {r.pmcr0.hi, r.pmcr0.lo})
        for (uint32_t b : {w & 0xff, (w >> 16) & 0xff}) EXPECT_TRUE(b == 0 || (b & (b + 1)) == 0 || (b & (b - 1)) == 0) << b;
      // SAR: a data or random area base plus an offset inside the data size.
      const uint64_t sar = v(r.sar);
      if (sar >> 63) ++sar63;
      if (yes(Parameter.supsar)) {
        EXPECT_EQ(sar >> 63, 0u);
      }
      // Bit 63 is masked out of the address and of the bases, because SAR may carry it as a flag
      // on top of an otherwise valid address.
      const uint64_t off = (sar & ~(1ull << 63));
      bool based = false;
      // SAR must lie less than dat_sz_byte above one of SR04 to SR08. The base is not known from
      // outside, so all five are tried. Copying cores take SAR from the master, so the result is
      // asserted just for cores that made their own.
      for (int b : {4, 5, 6, 7, 8}) {
        const uint64_t base = v((copy ? m : r).sreg[b]) & ~(1ull << 63);
        if (off >= base && off - base < static_cast<uint32_t>(Parameter.dat_sz_byte)) based = true;
      }
      if (!copy) {
        EXPECT_TRUE(based) << std::hex << sar;
      }
      EXPECT_LE(HMA_MODE[c], 3);
      EXPECT_GE(HMA_MODE[c], 0);
    }
  }
  if (!yes(Parameter.supsar)) {
    // A single core may well draw bit 63 as 0, so the test asks for one hit over all 25 cases and
    // 18 cores. Without this, a maker that never sets the bit would pass.
    EXPECT_GT(sar63, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Params, Relations,
    ::testing::Values(RelCase{"defaults", {}}, RelCase{"supsar", {"supsar=yes"}},
                      RelCase{"sm_ins", {"rcm_md=no", "sm_ins=yes", "ar_bnd=64"}}, RelCase{"small_data", {"dat_sz=1kb", "hug_md=no"}},
                      RelCase{"pkv", {"pkv_md=yes", "vlr_in=256"}}),
    [](const ::testing::TestParamInfo<RelCase>& i) { return std::string(i.param.name); });

TEST_F(Init, ForcedAtbAddressesCarryNoPageSpaceBits) {
  begin({}, 0x99);
  // With this variable set, the registers must hold the bare area addresses. The same registers
  // carry the page-space bits in the Relations test.
  setenv("WQ_force_ATB_ADDR_EQ", "1", 1);
  init_check::run_case();
  for (int c = 0; c < 18; ++c) {
    EXPECT_EQ(v(InitialApRegDataArea[c].sreg[0]), v(inst_area[c].adrs));
    EXPECT_EQ(v(InitialApRegDataArea[c].sreg[4]), v(fix_d_area[c].adrs));
  }
}

TEST_F(Init, LoopCountModeKeepsTheBranchRegisters) {
  begin({"lop_cn=yes"}, 0x42);
  layout_only();
  // The markers go in after the layout and before the makers. If SR02 or SR03 were written in
  // loop-count mode, 0xabc and 0xdef would be lost.
  for (int c = 0; c < 32; ++c) InitialApRegDataArea[c].sreg[2] = InitialApRegDataArea[c].sreg[3] = {0xabc, 0xdef};
  First_Data_Make();
  for (int c = 0; c < 32; ++c) {
    EXPECT_EQ(v(InitialApRegDataArea[c].sreg[2]), 0xabc00000defull);
    EXPECT_EQ(v(InitialApRegDataArea[c].sreg[3]), 0xabc00000defull);
  }
}

// ---- first values from a forced seed ---------------------------------------------
// The step x' = x * 0x80000005 + 0x7fffffff from 0, worked out by hand:
//   0x7fffffff, 0x7ffffffa, 0xffffffe1, 0xffffff64, 0x7ffffcf3, 0x7ffff0be,
//   0xffffb3b5, 0xfffe8288.

TEST_F(Init, ForcedSeedZeroStartsTheFixedDataWith0x7fffffff) {
  begin({}, 1);
  layout_only();
  // The variable replaces the cell's value as the start of the sequence. The output is captured
  // because a forced seed is reported on stdout, in hexadecimal and decimal.
  setenv("WQ_force_seed_Make_Random_Data", "0", 1);
  testing::internal::CaptureStdout();
  Make_Random_Data(4);
  const std::string out = testing::internal::GetCapturedStdout();
  const uint32_t* w = Init_memory_data[4];
  EXPECT_EQ(w[0], 0x7fffffffu);
  EXPECT_EQ(w[1], 0x7ffffffau);
  EXPECT_EQ(w[2], 0xffffffe1u);
  EXPECT_EQ(w[3], 0xffffff64u);
  // The cell is left at the last word.
  EXPECT_EQ(*get_rand_cp_ptr(4), w[0x18000 - 1]);
  EXPECT_NE(out.find("_WQenv_ ap_number=04 seed=0x00000000(0) WQ_force_seed_Make_Random_Data Make_Random_Data:FST_DMK("),
            std::string::npos)
      << out;
}

TEST_F(Init, CounterMakersFromACellOfZero) {
  begin({}, 1);
  layout_only();
  AP_INIT_REGS& r = InitialApRegDataArea[2];
  // The cell is zeroed before each maker, so each one sees the sequence listed above from its
  // first value. The expected words therefore do not depend on the order of the blocks in this
  // test.
  auto zero = [] { *get_rand_cp_ptr(2) = 0; };
  zero();
  Make_PMCR_Data(2);
  EXPECT_EQ(r.pmcr0.hi, 0x7f80ff80u);
  EXPECT_EQ(r.pmcr0.lo, 0x7f80ff04u);
  zero();
  Make_DIDR_Data(2);
  // The lowest byte of the first draw, 0x7fffffff, is 0xff.
  EXPECT_EQ(v(r.didr), 0xffu);
  zero();
  Make_PMMR_Data(2);
  EXPECT_EQ(r.pmmr.hi, 0x2800u);
  EXPECT_EQ(r.pmmr.lo, 0x12101000u);
  zero();
  // All ones beforehand makes the kept bits 1-11 visible. Bit 0 must come out clear.
  r.pmc00[0] = 0xffffffff;
  Make_EX_Data(2);
  EXPECT_EQ(r.pmc00[0], 0xffffffffu & ~1u);  // bits 12-31 = 0xfffff of 0x7fffffff, 1-11 kept
  EXPECT_EQ(r.pmc00[1], 0x7ffffffau);
  zero();
  Test_cr_info[2].cr_page = 0x1a0;
  Make_CR_Data(2);
  // Each entry takes three draws: the upper word is 0x7fffffff with bit 31 added, the second draw
  // supplies that bit, and the lower word is the third draw, 0xffffffe1.
  EXPECT_EQ(v(InitialSysRegDataArea.cr[0x1a0]), 0xffffffffffffffe1ull);  // bit 31 from bit 8 of 0x7ffffffa
  EXPECT_EQ(*get_rand_cp_ptr(2), InitialSysRegDataArea.cr[0x1a0 + 31].lo);  // the last draw
  *get_rand_mst_ptr() = 0;
  Make_STM_Data(0);
  // The upper word is the first draw with its top byte cleared, 0x00ffffff, and the lower word is
  // the second draw. This maker uses the master cell, and the later call for core 3 must leave the
  // result alone.
  EXPECT_EQ(v(InitialSysRegDataArea.stm), 0x00ffffff7ffffffaull);
  const DATA8B before = InitialSysRegDataArea.stm;
  Make_STM_Data(3);
  EXPECT_EQ(v(InitialSysRegDataArea.stm), v(before));
}

TEST_F(Init, CopyingCoreCellIsTheSeedThenOneDrawPast) {
  begin({"rcm_md=no", "sm_ins=yes", "ar_bnd=64"}, 0x65);
  ASSERT_EQ(Parameter.sm_ins, pv::YES);
  init_check::run_case();
  *get_rand_cp_ptr(3) = 0x0badf00d;
  Make_Random_Data(3);
  // A copying core takes the master's fixed data and makes no draws for it, so the cell still
  // holds its seed. Make_Float_Data then makes exactly one.
  EXPECT_EQ(*get_rand_cp_ptr(3), 0x0badf00du);
  Make_Float_Data(3);
  EXPECT_EQ(*get_rand_cp_ptr(3), lcg(0x0badf00du));
  setenv("WQ_force_seed_Make_Random_Data", "77", 1);
  testing::internal::CaptureStdout();
  Make_Random_Data(3);
  testing::internal::GetCapturedStdout();
  // A forced seed reaches the cell of a copying core too, although the core does not draw its data
  // from it.
  EXPECT_EQ(*get_rand_cp_ptr(3), 77u);
}

TEST_F(Init, MidrWordsFromACellOfZero) {
  begin({}, 1);
  layout_only();
  *get_rand_cp_ptr(9) = 0;
  Make_MIDR_Data(9);
  const DATA8B* m = InitialApRegDataArea[9].midr;
  // Each word keeps the lowest byte of one draw: 0x7fffffff, 0x7ffffffa, 0xffffffe1 and 0xffffff64
  // give 0xff, 0xfa, 0xe1 and 0x64.
  EXPECT_EQ(v(m[0]), 0xffu);
  EXPECT_EQ(v(m[1]), 0xfau);
  EXPECT_EQ(v(m[2]), 0xe1u);
  EXPECT_EQ(v(m[3]), 0x64u);
}

// ---- sm_ins ------------------------------------------------------------------

TEST_F(Init, SmInsCopiesTheMastersResultsByteForByte) {
  begin({"rcm_md=no", "sm_ins=yes", "ar_bnd=64", "comprs=nom"}, 0x5eed);
  ASSERT_EQ(Parameter.sm_ins, pv::YES);
  for (int n = 0; n < 3; ++n) {
    init_check::run_case();
    const AP_INIT_REGS& m = InitialApRegDataArea[0];
    int pmcr_differs = 0;
    for (int c = 1; c < 32; ++c) {
      SCOPED_TRACE(testing::Message() << "core " << c);
      const AP_INIT_REGS& r = InitialApRegDataArea[c];
      ASSERT_EQ(First_inst_num[c], First_inst_num[0]);
      EXPECT_EQ(std::memcmp(First_inst_tbl[c], First_inst_tbl[0], sizeof(First_inst_tbl[0])), 0);
      EXPECT_EQ(std::memcmp(Init_memory_data[c], Init_memory_data[0], 0x18000 * 4), 0);
      EXPECT_EQ(std::memcmp(Init_memory_data[c] + INIT_MEM_FLT / 4, Init_memory_data[0] + INIT_MEM_FLT / 4, 0x8000 * 4), 0);
      EXPECT_EQ(std::memcmp(Init_memory_data[c] + INIT_MEM_FIX_LIST / 4, Init_memory_data[0] + INIT_MEM_FIX_LIST / 4, 0x20000), 0);
      EXPECT_EQ(std::memcmp(&r.sreg[32], &m.sreg[32], 32 * sizeof(DATA8B)), 0);
      // Index values (SR17 and, with hug_md, SR22 are then made per core).
      for (int k : {18, 19, 20, 21, 23, 24}) EXPECT_EQ(v(r.sreg[k]), v(m.sreg[k])) << k;
      EXPECT_EQ(std::memcmp(r.vr, m.vr, sizeof(r.vr)), 0);
      EXPECT_EQ(std::memcmp(r.vm, m.vm, sizeof(r.vm)), 0);
      EXPECT_EQ(r.vixr, m.vixr);
      EXPECT_EQ(v(r.sar), v(m.sar));
      EXPECT_EQ(v(r.didr), v(m.didr));
      EXPECT_EQ(r.pmc00[1], m.pmc00[1]);
      // Bits 1-11 are left out of the comparison, since the maker keeps whatever the core's own
      // register held there.
      EXPECT_EQ(r.pmc00[0] & 0xfffff001u, m.pmc00[0] & 0xfffff001u);
      if (c < 18) {
        // Each core has its own page of communication registers, so the place differs while the 32
        // entries starting there must be equal.
        const uint32_t pc = Test_cr_info[c].cr_page, p0 = Test_cr_info[0].cr_page;
        EXPECT_EQ(std::memcmp(&InitialSysRegDataArea.cr[pc], &InitialSysRegDataArea.cr[p0], 32 * sizeof(DATA8B)), 0);
      }
      // A core without vector groups does not get its vector load and store data made, so there is
      // nothing to compare with the master's.
      if (layout_check::vector_groups(c)) {
        EXPECT_EQ(std::memcmp(InitialVldVstDataArea[c], InitialVldVstDataArea[0], 0x2000), 0);
      }
      // The per-core counters are the core's own.
      if (v(r.pmcr0) != v(m.pmcr0)) ++pmcr_differs;
    }
    // Two cores can draw equal counters by chance. The test therefore asks for more than 20 of the
    // 31 to differ instead of all of them.
    EXPECT_GT(pmcr_differs, 20);
    // The PSW words are compared after the second pass, which is the step that makes them. The
    // loop ends at core 17, because the second pass leaves the cores above that alone.
    First_Data_Make2();
    for (int c = 1; c < 18; ++c) {
      EXPECT_EQ(InitialApRegDataArea[c].psw_up, m.psw_up);
      EXPECT_EQ(InitialApRegDataArea[c].psw_lw, m.psw_lw);
    }
  }
}

// ---- slot order and reproducibility ------------------------------------------------

TEST_F(Init, SharedCellStillProcessesAll32SlotsInOrder) {
  begin({"hal_md=yes"}, 0x2468ace);
  ASSERT_EQ(Parameter.hal_md, pv::YES);
  layout_only();
  // The case seed is saved before First_Data_Make, because with hal_md the slots draw from that
  // shared cell and move it on.
  const uint32_t s0 = exc_new_seed;
  First_Data_Make();
  // Where each slot's fixed data starts in the one sequence of the case seed.
  std::unordered_map<uint32_t, int> first;
  // emplace keeps the earlier slot when two start with the same word. The size check that follows
  // thus proves that the 32 first words differ and can each be found by value.
  for (int c = 0; c < 32; ++c) first.emplace(Init_memory_data[c][0], c);
  ASSERT_EQ(first.size(), 32u);
  std::vector<long> pos(32, -1);
  uint32_t x = s0;
  // The walk replays the shared sequence and stops once each slot's first word has been met, or
  // after 60 million draws so that a missing word ends in a failure and not in an endless loop.
  for (long i = 1; i <= 60000000 && std::count(pos.begin(), pos.end(), -1) > 0; ++i) {
    x = lcg(x);
    auto it = first.find(x);
    // Only the first meeting counts, so a later repeat of the word cannot move a slot's position.
    if (it != first.end() && pos[it->second] < 0) pos[it->second] = i;
  }
  EXPECT_EQ(pos[0], 1);  // slot 0 draws first, straight from the case seed
  for (int c = 1; c < 32; ++c) {
    ASSERT_GT(pos[c], 0) << "slot " << c << " never drew from the shared cell";
    // The previous slot's fixed data alone uses 0x18000 draws, so the next slot has to start
    // further along than that. A swapped or interleaved order breaks the relation.
    EXPECT_GT(pos[c], pos[c - 1] + 0x18000) << "slot " << c;
  }
}

TEST_F(Init, SameSeedSameDigestAndDumpOtherSeedAnother) {
  auto run = [&](uint32_t seed, std::string* dump) {
    begin({}, seed);
    init_check::run_case();
    // The second case starts from what the first one left behind, so the digest also covers state
    // that is carried from case to case.
    init_check::run_case();
    const uint64_t d = init_check::digest();
    testing::internal::CaptureStdout();
    wq_dump_all();
    *dump = testing::internal::GetCapturedStdout();
    return d;
  };
  std::string a, b, c;
  const uint64_t da = run(0x777, &a), db = run(0x777, &b), dc = run(0x778, &c);
  EXPECT_EQ(da, db);
  EXPECT_EQ(a, b);
  EXPECT_NE(da, dc);
  EXPECT_NE(a, c);
  // The dump shows the image.
  char line[160];
  // The registers still belong to the last run, the one with seed 0x778. The expected lines are
  // therefore looked for in c, not in a or b.
  std::snprintf(line, sizeof line, "_PRINT_ SR[013] = 0x%08x 0x%08x wq_dump_all:wq_dump(", InitialApRegDataArea[0].sreg[13].hi,
                InitialApRegDataArea[0].sreg[13].lo);
  EXPECT_NE(c.find(line), std::string::npos) << line;
  std::snprintf(line, sizeof line, "_PRINT_ InitialApRegDataArea[0].psw_ic.icc_lw       = 0x%08x wq_dump_all",
                InitialApRegDataArea[0].icc_lw);
  EXPECT_NE(c.find(line), std::string::npos) << line;
  EXPECT_NE(c.find("_PRINT_         : スキップ wq_dump_all:wq_dump("), std::string::npos);
}

TEST_F(Init, RegisterDumpReadsTheCoresUserArea) {
  Core core(3, 0, 0);
  core.user_area->PSW = 0x1122334455667788ull;
  core.user_area->IC = 0xabcdef0123456789ull;
  // A different value per register shows up any mix-up of indexes: SR[63] is 0x100 x 63 + 7 =
  // 0x3f07.
  for (int i = 0; i < 64; ++i) core.user_area->SR[i] = 0x100ull * i + 7;
  testing::internal::CaptureStdout();
  wq_if_reg_dump(&core);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("_PRINT_ core_id=3 user_reg->PSW    = 0x1122334455667788 wq_if_reg_dump:wq_dump("), std::string::npos);
  EXPECT_NE(out.find("_PRINT_ core_id=3 user_reg->IC     = 0xabcdef0123456789 wq_if_reg_dump:wq_dump("), std::string::npos);
  EXPECT_NE(out.find("_PRINT_ core_id=3 user_reg->SR[63] = 0x0000000000003f07 wq_if_reg_dump:wq_dump("), std::string::npos);
  // One line for PSW, one for IC and 64 for the SR registers make 66.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 66);
}

// ---- lottery lists and slots -----------------------------------------------------

TEST_F(Init, OpcodeWeightsAboveTheListRoomEndTheRun) {
  begin({}, 3);
  layout_only();
  for (TEST_INST_ENTRY& e : test_inst_tbl) e.weight[3] = 14;  // 256 x 14 = 3584 > 3328
  expect_fatal([] { Make_First_Inst(3); });
  const std::string log = run_log();
  EXPECT_NE(log.find("core 3 sum to 3584"), std::string::npos) << log;
  for (TEST_INST_ENTRY& e : test_inst_tbl) e.weight[3] = 13;  // 3328 fits exactly
  Make_First_Inst(3);
  EXPECT_EQ(First_inst_num[3], 3328);
  // The list is in opcode order, so with equal weights of 13 its last place, 3327, belongs to
  // opcode 255.
  EXPECT_EQ(First_inst_tbl[3][3327], 255);
  for (TEST_INST_ENTRY& e : test_inst_tbl) e.weight[5] = 0;
  // The stale 99 shows that a core whose weights are all zero gets its count written as 0 and does
  // not keep the old one.
  First_inst_num[5] = 99;
  Make_First_Inst(5);
  EXPECT_EQ(First_inst_num[5], 0);
}

TEST_F(Init, LotteryListHoldsEveryOpcodeAsOftenAsItsWeight) {
  begin({}, 3);
  init_check::run_case();
  for (int c = 0; c < 32; ++c) {
    std::map<int, int> count;
    for (int i = 0; i < First_inst_num[c]; ++i) ++count[First_inst_tbl[c][i]];
    int prev = -1;
    for (int i = 0; i < First_inst_num[c]; ++i) {
      EXPECT_GE(First_inst_tbl[c][i], prev);  // opcode order
      prev = First_inst_tbl[c][i];
    }
    // Weights exist for eight columns and core c uses column c & 7, so cores 4, 12, 20 and 28
    // share column 4. Reading a missing opcode from the map yields 0, which checks the zero
    // weights as well.
    for (int op = 0; op < 256; ++op) EXPECT_EQ(count[op], test_inst_tbl[op].weight[c & 7]) << c << " " << op;
  }
}

TEST_F(Init, MulMdMakesSlotZeroOnly) {
  begin({"mul_md=yes"}, 5);
  layout_only();
  // Slots 1-31 get values that the makers would not leave behind. Any work done for them in
  // First_Data_Make would overwrite a marker.
  for (int c = 1; c < 32; ++c) {
    First_inst_num[c] = -7;
    HMA_MODE[c] = 77;
    InitialApRegDataArea[c].sreg[0] = {1, 2};
  }
  First_Data_Make();
  EXPECT_GT(First_inst_num[0], 0);
  for (int c = 1; c < 32; ++c) {
    EXPECT_EQ(First_inst_num[c], -7);
    EXPECT_EQ(HMA_MODE[c], 77);
    EXPECT_EQ(v(InitialApRegDataArea[c].sreg[0]), 0x100000002ull);
  }
}

TEST_F(Init, VmAll0ClearsTheUpperMasks) {
  begin({"vmall0=yes"}, 5);
  init_check::run_case();
  for (int c = 0; c < 18; ++c)
    for (int m = 0; m < 16; ++m) {
      uint32_t any = 0;
      for (int w = 0; w < 16; ++w) any |= InitialApRegDataArea[c].vm[m][w];
      // Masks 6-15 must be zero in all 16 words. Masks 0-5 must keep at least one set bit, which
      // shows that the switch does not clear too much.
      if (m >= 6)
        EXPECT_EQ(any, 0u) << c << " " << m;
      else
        EXPECT_NE(any, 0u) << c << " " << m;
    }
}

TEST_F(Init, CrDirectoryOfCacheModeTwoAndPage0x1a0) {
  begin({}, 5);
  init_check::run_case();
  Test_cr_info[5] = {0x1a0, 0x1c0, 2};
  Make_QFSIM_Reg_Data(5);
  const uint16_t* h = InitialApRegDataArea[5].cr_history;
  EXPECT_EQ(h[0], 0);
  EXPECT_EQ(h[1], 0);
  // The entry is the page divided by 32 with bit 8 set: 0x1a0 >> 5 = 0x0d, and 0x0d | 0x100 =
  // 0x10d. Its index is the cache mode, 2, and the other three places stay zero.
  EXPECT_EQ(h[2], 0x10d);
  EXPECT_EQ(h[3], 0);
}

TEST_F(Init, OperandRegistersFollowTheLocalCopy) {
  // flt_md none: SR32-SR47 are 32 plain draws of the local copy, SR48 takes
  // the second and third draw after them.
  begin({"flt_md=none"}, 8);
  init_check::run_case();
  *get_rand_cp_ptr(6) = 0;
  flt_expctl[6] = -1;
  Make_QFSIM_Reg_Data(6);
  const AP_INIT_REGS& r = InitialApRegDataArea[6];
  EXPECT_EQ(r.sreg[32].hi, 0x7fffffffu);
  EXPECT_EQ(r.sreg[32].lo, 0x7ffffffau);
  EXPECT_EQ(r.sreg[33].hi, 0xffffffe1u);
  uint32_t x = 0;
  for (int i = 0; i < 32; ++i) x = lcg(x);
  EXPECT_EQ(r.sreg[47].lo, x);
  // SR32 to SR47 take two draws each, so x is the 32nd draw. Draw 33 is passed over, and SR48
  // takes draws 34 and 35.
  EXPECT_EQ(r.sreg[48].hi, lcg(lcg(x)));
  EXPECT_EQ(r.sreg[48].lo, lcg(lcg(lcg(x))));
}

TEST_F(Init, CoreWithoutVectorGroupsLeavesItsVldVstSlot) {
  begin({"ldstva=0", "fixpva=0", "fltpva=0", "gtscva=0"}, 8);
  layout_only();
  // With all four vector group weights at 0 the slot must keep this fill pattern byte for byte. It
  // is written after the layout steps so that nothing but First_Data_Make can change it.
  std::memset(InitialVldVstDataArea[2], 0x5a, sizeof(InitialVldVstDataArea[2]));
  First_Data_Make();
  for (uint32_t w : InitialVldVstDataArea[2]) ASSERT_EQ(w, 0x5a5a5a5au);
}

// ---- list vectors ---------------------------------------------------------------

TEST_F(Init, ListOffsetsAreOddMultiplesOfEightBelowTheDataSize) {
  begin({"dat_sz=128b", "comprs=nom"}, 9);
  init_check::run_case();
  for (int c = 0; c < 32; ++c)
    for (uint32_t off : {INIT_MEM_FIX_LIST, INIT_MEM_FLT_LIST}) {
      const uint32_t* l = Init_memory_data[c] + off / 4;
      for (int i = 0; i < 8192; ++i) {
        ASSERT_EQ(l[2 * i], 0u);
        // For 128 bytes the offsets are 0x08, 0x18 and so on up to 0x78: bit 3 is set, bits 4-6
        // are free and the rest is zero. The upper word of each pair is still 0 because no base
        // has been added yet.
        ASSERT_EQ(l[2 * i + 1] & ~0x70u, 8u) << std::hex << l[2 * i + 1];
      }
    }
}

TEST_F(Init, CompressedBlocksRepeatOneEntryAtLeastEightTimes) {
  begin({"comprs=spcl"}, 10);
  init_check::run_case();
  for (int c = 0; c < 18; ++c)
    for (uint32_t off : {INIT_MEM_FIX_LIST, INIT_MEM_FLT_LIST})
      for (int b = 0; b < 512; ++b) {
        // A block is 16 pairs of words, so 512 blocks cover the 8192 entries of a list. The most
        // frequent lower word of a block must fill at least half of it.
        const uint32_t* l = Init_memory_data[c] + off / 4 + b * 32;
        std::map<uint32_t, int> n;
        for (int i = 0; i < 16; ++i) ++n[l[2 * i + 1]];
        int most = 0;
        for (auto& [k, cnt] : n) most = std::max(most, cnt);
        ASSERT_GE(most, 8) << "core " << c << " block " << b;
      }
}

TEST_F(Init, NoTwoMarksExactlyEightSlots) {
  begin({}, 11);
  layout_only();
  uint32_t fix[32], flt[32];
  for (uint32_t seed : {0u, 1u, 0x12345678u, 0xffffffffu, 0x80000000u}) {
    *get_rand_cp_ptr(1) = seed;
    Make_Compress_List_no2(fix, flt, fix, flt, 0xfff8, 1);
    // C and D are draws 17 and 18 from the cell.
    uint32_t x = seed;
    for (int i = 0; i < 17; ++i) x = lcg(x);
    // The mask keeps the offset in range and 8-byte aligned, and the added 8 makes it an odd
    // multiple of 8. This has to match what the maker does with draws 17 and 18.
    const uint32_t C = (x & 0xfff8) | 8, D = (lcg(x) & 0xfff8) | 8;
    int nc = 0, nd = 0;
    for (int i = 0; i < 16; ++i) {
      nc += fix[2 * i + 1] == C;
      nd += flt[2 * i + 1] == D;
    }
    // The check is a lower bound, so a remaining entry that happens to equal C or D does not fail
    // the test.
    EXPECT_GE(nc, 8) << seed;
    EXPECT_GE(nd, 8) << seed;
  }
}

TEST_F(Init, SecondPassAddsTheBasesAndLeavesOtherCoresAlone) {
  begin({"hug_md=yes"}, 12);
  init_check::run_case();
  // The second pass changes the lists in place, so the offsets are copied first. The new addresses
  // can then be checked as old value plus base.
  std::vector<uint32_t> before(Init_memory_data[0] + INIT_MEM_FIX_LIST / 4,
                               Init_memory_data[0] + INIT_MEM_FIX_LIST / 4 + 0x8000);
  std::vector<uint32_t> before_flt(Init_memory_data[0] + INIT_MEM_FLT_LIST / 4,
                                   Init_memory_data[0] + INIT_MEM_FLT_LIST / 4 + 0x4000);
  std::vector<uint32_t> c7(Init_memory_data[7] + INIT_MEM_FIX_LIST / 4, Init_memory_data[7] + INIT_MEM_FIX_LIST / 4 + 0x8000);
  std::vector<uint32_t> c20(Init_memory_data[20] + INIT_MEM_FIX_LIST / 4,
                            Init_memory_data[20] + INIT_MEM_FIX_LIST / 4 + 0x8000);
  const uint32_t psw20 = InitialApRegDataArea[20].psw_up;
  // A zero ratio makes the second pass skip core 7. It is set after the first pass, so the core
  // does have a list that could wrongly be changed.
  vec_ratio[7] = 0;  // a user instruction file
  First_Data_Make2();
  const AP_INIT_REGS& r = InitialApRegDataArea[0];
  const uint64_t fb = v(r.sreg[RegHug_md2[0] == 'I' ? 22 : 4]);
  const uint64_t lb = v(r.sreg[RegHug_md2[0] == 'L' ? 22 : 6]);
  const uint32_t* fix = Init_memory_data[0] + INIT_MEM_FIX_LIST / 4;
  const uint32_t* flt = Init_memory_data[0] + INIT_MEM_FLT_LIST / 4;
  for (int i = 0; i < 8192; ++i) {
    // The two words are joined before the base is added, so that a carry out of the lower word
    // reaches the upper one.
    const uint64_t f0 = (static_cast<uint64_t>(before[2 * i]) << 32) | before[2 * i + 1];
    ASSERT_EQ((static_cast<uint64_t>(fix[2 * i]) << 32) | fix[2 * i + 1], f0 + fb) << i;
    if (i < 0x2000) {
      const uint64_t l0 = (static_cast<uint64_t>(before_flt[2 * i]) << 32) | before_flt[2 * i + 1];
      ASSERT_EQ((static_cast<uint64_t>(flt[2 * i]) << 32) | flt[2 * i + 1], l0 + lb) << i;
    }
  }
  EXPECT_EQ(std::memcmp(c7.data(), Init_memory_data[7] + INIT_MEM_FIX_LIST / 4, c7.size() * 4), 0);
  EXPECT_EQ(std::memcmp(c20.data(), Init_memory_data[20] + INIT_MEM_FIX_LIST / 4, c20.size() * 4), 0);
  EXPECT_EQ(InitialApRegDataArea[20].psw_up, psw20);
}

// ---- PSW words per parameter --------------------------------------------------------

struct PswCase {
  const char* name;
  std::vector<const char*> lines;
  // Masks of the bits that must be set or clear in the two PSW words. A mask of 0 asks for
  // nothing, so a case can name just the bits that its own parameters decide.
  uint32_t up_set, up_clear, lw_set, lw_clear;
};

class Psw : public Init, public ::testing::WithParamInterface<PswCase> {};

TEST_P(Psw, BitsFollowTheParameters) {
  begin({}, 0x31);
  for (const char* l : GetParam().lines) parm_set(l);
  unsigned char err[8];
  parm_test(err);
  // Four cases are run because other PSW bits may vary between cases; the bits named in the masks
  // must hold in each of them.
  for (int n = 0; n < 4; ++n) {
    init_check::run_case();
    First_Data_Make2();
    for (int c = 0; c < 18; ++c) {
      const AP_INIT_REGS& r = InitialApRegDataArea[c];
      // Always: up bit 0 clear, 19, 20, 24 set, 10, 11, 18, 21, 23 clear; lw bit 0 set.
      EXPECT_EQ(r.psw_up & 0x01180000u, 0x01180000u) << std::hex << r.psw_up;
      EXPECT_EQ(r.psw_up & 0x00a40c01u, 0u) << std::hex << r.psw_up;
      EXPECT_EQ(r.psw_lw & 1u, 1u);
      EXPECT_EQ(r.psw_up & GetParam().up_set, GetParam().up_set) << std::hex << r.psw_up;
      EXPECT_EQ(r.psw_up & GetParam().up_clear, 0u) << std::hex << r.psw_up;
      EXPECT_EQ(r.psw_lw & GetParam().lw_set, GetParam().lw_set) << std::hex << r.psw_lw;
      EXPECT_EQ(r.psw_lw & GetParam().lw_clear, 0u) << std::hex << r.psw_lw;
    }
  }
}

constexpr uint32_t B(int n) { return 1u << n; }
// The four cases together cover the values of low bits 2 and 3: ie3_md=rn sets both, rz clears
// both, rm sets bit 3 alone and rp sets bit 2 alone.
INSTANTIATE_TEST_SUITE_P(
    Params, Psw,
    ::testing::Values(
        PswCase{"all_on",
                {"int_mk=no", "adv_of=yes", "stp_ex=yes", "tim_ex=yes", "brt_ex=yes", "sys_md=prm", "ie3_md=rn",
                 "ind_md=ps5", "adb_of=yes"},
                B(8) | B(9) | B(17) | B(28) | B(25) | B(27) | B(1), B(26), B(2) | B(3) | B(10) | B(26) | B(27), 0},
        PswCase{"all_off",
                {"int_mk=yes", "adv_of=no", "stp_ex=no", "tim_ex=no", "brt_ex=no", "sys_md=nom", "ie3_md=rz",
                 "ind_md=ps4", "adb_of=no"},
                0, B(8) | B(9) | B(17) | B(28) | B(25) | B(26) | B(27) | B(1), 0,
                B(2) | B(3) | B(10) | B(24) | B(25) | B(26) | B(27)},
        PswCase{"pnm_rm", {"int_mk=no", "sys_md=pnm", "ie3_md=rm"}, B(26) | B(27), B(25), B(3) | B(26) | B(27), B(2)},
        PswCase{"rp", {"ie3_md=rp"}, 0, 0, B(2), B(3)}),
    [](const ::testing::TestParamInfo<PswCase>& i) { return std::string(i.param.name); });

// ---- floating-point data ------------------------------------------------------------

TEST_F(Init, FltMdNoneGivesPlainWordsRightAfterTheFixedData) {
  begin({"flt_md=none"}, 0x61);
  init_check::run_case();
  for (int c = 0; c < 32; ++c) {
    EXPECT_EQ(flt_expctl[c], -1);
    // The floating area continues the fixed data's sequence after one draw
    // for the exponent control.
    const uint32_t* w = Init_memory_data[c];
    const uint32_t* f = w + INIT_MEM_FLT / 4;
    EXPECT_EQ(f[0], lcg(lcg(w[0x18000 - 1]))) << c;
    // Each word is exactly the next draw, so without a format no sign, exponent or mantissa rule
    // has reshaped the data.
    for (int i = 1; i < 0x8000; ++i) ASSERT_EQ(f[i], lcg(f[i - 1])) << c << " " << i;
  }
}

TEST_F(Init, SinglePrecisionExponentsLieInTheCoresBand) {
  begin({"flt_md=4b"}, 0x62);
  int banded = 0;
  for (int n = 0; n < 4; ++n) {
    init_check::run_case();
    for (int c = 0; c < 18; ++c) {
      const int32_t e = flt_expctl[c];
      ASSERT_TRUE(e == -1 || (e >= 1 && e <= 0x80)) << e;
      // A control of -1 means that the core has no exponent band, so there is no range to check.
      if (e == -1) continue;
      ++banded;
      const uint32_t* f = Init_memory_data[c] + INIT_MEM_FLT / 4;
      for (int i = 0; i < 0x8000; ++i) {
        const int x = static_cast<int>((f[i] >> 23) & 0xff);
        // The small exponents end at 0x7f and the large ones begin at 0x80, with e values on each
        // side. For e = 16 the range is 0x70 to 0x8f, and for e = 0x80 it is the whole field, 0 to
        // 0xff.
        ASSERT_TRUE(x >= 0x7f - e + 1 && x <= 0x7f + e) << c << " " << i << " " << x << " band " << e;
      }
    }
  }
  // Guards against a run in which each core drew -1 and the range was never tested.
  EXPECT_GT(banded, 0);
}

TEST_F(Init, FloatShowTracesTheExponentControl) {
  begin({"flt_md=none"}, 0x63);
  layout_only();
  FLOAT_SHOW = 1;
  testing::internal::CaptureStdout();
  Make_Float_Data(2);
  const std::string out = testing::internal::GetCapturedStdout();
  FLOAT_SHOW = 0;
  char want[128];
  std::snprintf(want, sizeof want, "flt_md=%x\nfloat_expctl[2]:0xffffffff\n--- FLOAT MEM DATA ---\nFLT ", pv::NONE);
  // Searching backwards from position 0 can match just at the start, so this is a prefix test. The
  // FLT lines that follow for the data itself are not compared.
  EXPECT_EQ(out.rfind(want, 0), 0u) << out.substr(0, 120);
}

// ---- the case between the two passes ---------------------------------------------

TEST_F(Init, GeneratorRunsOnTheRealInitialStateAndTheSecondPassFollows) {
  begin({}, 0x64);
  init_check::run_case();
  for (int c = 0; c < 18; ++c) {
    // The flag is cleared before each core, so that a core does not start with what the previous
    // one left in it. Sub_Inst_Rang then has to run before Xyzd_Main for the same core.
    own_kx_glb = 0;
    Sub_Inst_Rang(c);
    Xyzd_Main(c);
    EXPECT_GT(InstNum[c], 3) << c;
  }
  // The second pass comes after generation for all 18 cores, as in a real case, and has to work on
  // the state that the generator has touched.
  First_Data_Make2();
  for (int c = 0; c < 18; ++c) EXPECT_EQ(InitialApRegDataArea[c].psw_lw & 1u, 1u);
}

// ---- host-memory-access base ----------------------------------------------------------

class S13 : public Init {
 protected:
  void SetUp() override {
    Init::SetUp();
    begin({}, 0x55);
    layout_only();
    // The table is cleared after the layout steps, so each test sees exactly the entries it adds.
    // With all three host-memory uses allowed, a test then forbids the ones it is about.
    std::memset(wq_dma_atb_pgm, 0, sizeof(wq_dma_atb_pgm));
    Parameter.hmavhm = Parameter.hmakxm = Parameter.hmakxr = pv::YES;
  }
  static void entry(int i, uint8_t grp, uint16_t type, uint64_t ladr, uint64_t offs = 0) {
    wq_dma_atb_pgm_t& e = wq_dma_atb_pgm[i];
    e.used = 1;
    e.grp = grp;
    e.type[0] = type;
    e.ladr = ladr;
    e.offs = offs;
  }
};

TEST_F(S13, ARunOfOneGroupYieldsItsFirstQualifyingEntry) {
  entry(2, 1, 0x006, 0x1000);  // card memory, no host-memory-access use
  for (int i = 3; i <= 6; ++i) entry(i, 2, 0x106, 0x100000000ull * i, 0x200000);
  Make_S13_Data(0);
  // One candidate: entry 3; card memory goes 1 GiB into the area.
  EXPECT_EQ(v(InitialApRegDataArea[0].sreg[13]), 0x300000000ull + 0x40000000 - 0x200000);
  EXPECT_EQ(HMA_MODE[0], 1);
}

TEST_F(S13, AnEntryThatFailsLetsTheNextOfItsGroupBeTested) {
  entry(3, 2, 0x106, 0x300000000ull);
  entry(4, 2, 0x104, 0x400000000ull);  // register space 4
  // This rules out card memory, type 6, so entry 3 fails although it comes first. A failed entry
  // must not use up its group: entry 4 is taken, with its address unchanged and mode 2.
  Parameter.hmakxm = pv::NO;
  Make_S13_Data(0);
  EXPECT_EQ(v(InitialApRegDataArea[0].sreg[13]), 0x400000000ull);
  EXPECT_EQ(HMA_MODE[0], 2);
}

TEST_F(S13, AllThreeNoTurnYesWithAWarning) {
  entry(1, 1, 0x102, 0x10000000, 0x10000000);
  Parameter.hmavhm = Parameter.hmakxm = Parameter.hmakxr = pv::NO;
  Make_S13_Data(0);
  // The maker changes the global parameters themselves, so the new values also hold for the cores
  // that follow.
  EXPECT_EQ(Parameter.hmavhm, pv::YES);
  EXPECT_EQ(Parameter.hmakxm, pv::YES);
  EXPECT_EQ(Parameter.hmakxr, pv::YES);
  EXPECT_NE(run_log().find("@@@ WQ WARNING : HMAKXM=NO, HMAKXR=NO, HMAVHM=NO. changed to HMAKXM=YES, HMAKXR=YES, "
                           "HMAVHM=YES. Make_S13_Data:"),
            std::string::npos);
  // The sum is again address plus 1 GiB minus offset: 0x10000000 + 0x40000000 - 0x10000000.
  EXPECT_EQ(v(InitialApRegDataArea[0].sreg[13]), 0x40000000u);
  EXPECT_EQ(HMA_MODE[0], 0);
}

TEST_F(S13, EntriesOfAnotherCardNeverQualifyAndTheDrawIsMade) {
  entry(0, 0, 0x100, 0x7000);         // register space 2/3
  entry(1, 1, 0x1102, 0x90000000);    // another card
  const uint32_t before = *get_rand_cp_ptr(4);
  Make_S13_Data(4);
  // The cell moves on by one draw even when there is no candidate to choose from. Later data from
  // this cell thus does not depend on what the table holds. Entry 0 supplies the base, with mode
  // 3.
  EXPECT_EQ(*get_rand_cp_ptr(4), lcg(before));
  EXPECT_EQ(v(InitialApRegDataArea[4].sreg[13]), 0x7000u);
  EXPECT_EQ(HMA_MODE[4], 3);
}

TEST_F(S13, CommunicationRegisterSpaceIsFatal) {
  entry(0, 0, 0x005, 0x7000);  // no candidate: entry 0 is taken
  expect_fatal([] { Make_S13_Data(0); });
  EXPECT_NE(run_log().find("@@@ ERROR Illegal page type : 0x0005 @@@ Make_S13_Data:"), std::string::npos);
}

TEST_F(S13, PcieTestUsesEntry55ForEveryCore) {
  for (int i = 1; i <= 4; ++i) entry(i, static_cast<uint8_t>(i), i % 2 ? 0x102 : 0x104, 0x1000000ull * i);
  entry(55, 9, 0x000, 0xabc000);
  // Entry 55 is marked as unused, so it is no candidate for the draw, yet its address must still
  // be taken.
  wq_dma_atb_pgm[55].used = 0;
  setenv("WQ_pcie_test", "", 1);
  for (int c = 0; c < 18; ++c) {
    // The mode still follows the drawn candidate (index draw mod 4 of 1-4).
    const uint32_t k = lcg(*get_rand_cp_ptr(c)) % 4;
    Make_S13_Data(c);
    EXPECT_EQ(v(InitialApRegDataArea[c].sreg[13]), 0xabc000u);
    // Remainder k picks entry k + 1. Even k means entry 1 or 3, type 0x102 and mode 0; odd k means
    // entry 2 or 4, type 0x104 and mode 2. k has to be worked out before the call, which moves the
    // cell on.
    EXPECT_EQ(HMA_MODE[c], k % 2 == 0 ? 0 : 2) << c;
  }
}

TEST_F(S13, DumpSwitchWritesTheChoice) {
  entry(3, 1, 0x106, 0x300000000ull);
  dump(true);
  Make_S13_Data(0);
  EXPECT_NE(run_log().find("_PRINT_ CORE#00 HMA_TYPE=0x0106 wq_dma_atb_pgm[003] Make_S13_Data:"), std::string::npos);
}

}  // namespace
