// Whole cases: many consecutive layouts from one seed checked against the
// layout rules, the parameter variants, reproducibility, and the rules'
// own ability to see a broken layout.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "layout_checks.h"
#include "layout_test_util.h"

namespace {

// Each test resets the generator's global state with begin_file, advances it with run_case, and
// reads the result through print or check. Because that state is global, consecutive cases build
// on one another, and a test that needs a fresh start must call begin_file again. The fault test
// uses the same sharing: it damages a table in place after a clean check and expects the next
// check to report it.
std::string data(const char* name) { return std::string(WQ_LAYOUT_TEST_DATA) + "/" + name; }

class Cases : public LayoutTest {
 protected:
  // The printed layouts of n cases.
  static std::string layouts(const std::string& par, uint32_t seed, int n) {
    layout_check::begin_file(par.c_str(), seed);
    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    for (int i = 1; i <= n; ++i) {
      layout_check::run_case();
      layout_check::print(out, i);
    }
    // open_memstream makes buf and len valid only on a flush or close, so the stream is closed
    // before they are read. The buffer then belongs to this function.
    std::fclose(out);
    std::string s(buf, len);
    std::free(buf);
    return s;
  }
  static void expect_clean_run(const std::string& par, uint32_t seed, int n) {
    layout_check::begin_file(par.c_str(), seed);
    for (int i = 1; i <= n; ++i) {
      layout_check::run_case();
      const std::vector<std::string> bad = layout_check::check(i == 1);
      // A failed ASSERT leaves only this helper, so the calling test still runs its own
      // assertions.
      ASSERT_TRUE(bad.empty()) << "case " << i << ": " << bad.front();
    }
  }
};

TEST_F(Cases, FiveHundredDefaultCasesHoldTheLayoutRules) { expect_clean_run(data("default.par"), 0x5eed, 500); }

TEST_F(Cases, SmInsCasesHoldTheLayoutRules) {
  expect_clean_run(data("sm_ins.par"), 0x5eed, 200);
  // Without this, a parameter file that left sm_ins off would pass under the default rules.
  ASSERT_EQ(Parameter.sm_ins, pv::YES);
  ASSERT_EQ(Parameter.ar_bnd, 64);
  // Only the first slot took areas: the test space is one slot's worth.
  const uint32_t dat = static_cast<uint32_t>(Parameter.dat_sz_byte);
  // The fixed sizes add up to 0x311000. vldvst counts 0x8000, not its 0x4000, which leaves room
  // for a 16 KiB alignment gap.
  EXPECT_LE(wq_dmawr_siz[0], 0x62800u + 0xc5000u + 0x8000u + 2u * dat + 0x48000u + 0x189800u + 0x10000u);
}

TEST_F(Cases, AgnApCasesHoldTheLayoutRules) {
  expect_clean_run(data("agn_ap.par"), 0x5eed, 200);
  ASSERT_EQ(Parameter.agn_ap, 3);
  ASSERT_EQ(Parameter.rmm_sz, 16);
}

TEST_F(Cases, SameSeedSameLayoutOtherSeedAnother) {
  const std::string a = layouts(data("default.par"), 0x1234abcd, 20);
  const std::string b = layouts(data("default.par"), 0x1234abcd, 20);
  const std::string c = layouts(data("default.par"), 0x1234abce, 20);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_GT(a.size(), 20000u);
}

// what is both the trace label and a text that must occur in a message of check, so the two
// wordings have to change together.
struct Fault {
  const char* what;
  void (*inject)();
};

TEST_F(Cases, TheRulesSeeABrokenLayout) {
  const Fault faults[] = {
      {"top not 16 KiB aligned", [] { test_area_tp.lo += 0x1000; }},
      {"overlaps", [] { rnd_d_area[3] = rnd_d_area[2]; }},
      {"hma_d_area", [] { hma_d_area.adrs.lo += 0x1000; }},
      {"job numbers not distinct", [] { test_jid_number[5] = test_jid_number[6]; }},
      {"CR pages not distinct", [] { Test_cr_info[5] = Test_cr_info[6]; }},
      {"second CR page", [] { Test_cr_info[5].cr_page2 += 0x20; }},
      {"upper twin maps another frame", [] { InitialApRegDataArea[4].atb[atb_dir_info.ps_number100[4][0]][9] += 0x200000; }},
      {"directory word of a twin", [] { InitialApRegDataArea[4].ptno[atb_dir_info.ps_number100[4][0]] ^= 8; }},
      {"unused directory slot", [] {
         // Used words end in 3 or 5 and unused ones have bit 0 clear, so the first word found here
         // is unused and setting its bit 0 breaks it.
         for (uint64_t& w : InitialApRegDataArea[2].ptno)
           if ((w & 1) == 0) {
             w |= 1;
             break;
           }
       }},
      {"far vector page maps elsewhere", [] { InitialApRegDataArea[1].atb[atb_dir_info.vld_ps[1][2]][7] ^= 0x200000; }},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    layout_check::begin_file(data("default.par").c_str(), 0x77);
    layout_check::run_case();
    ASSERT_TRUE(layout_check::check(true).empty());
    f.inject();
    const std::vector<std::string> bad = layout_check::check(true);
    bool seen = false;
    // One fault can break several rules, and each message carries values after its text, hence a
    // substring search over all of them.
    for (const std::string& b : bad) seen = seen || b.find(f.what) != std::string::npos;
    EXPECT_TRUE(seen) << (bad.empty() ? std::string("nothing found") : bad.front());
  }
}

TEST_F(Cases, TablesKeepEntriesACaseDoesNotWrite) {
  layout_check::begin_file(data("sm_ins.par").c_str(), 0x99);
  // Set after begin_file, which would clear it. With sm_ins the areas stop at the first slot, so
  // slot 9 must survive the case.
  inst_area[9] = {{1, 2}, 3};
  layout_check::run_case();
  EXPECT_EQ(inst_area[9].adrs.lo, 2u);
  EXPECT_EQ(inst_area[9].offset, 3u);
  EXPECT_EQ(layout_check::v(inst_d_area[0].adrs), 0u);  // no area kind fills it
}

}  // namespace
