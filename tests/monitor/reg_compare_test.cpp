// Register comparison: which core and node registers are compared (marks,
// compare-all mode with its counter rule), under which names, masks and
// comparators, and the report lines they give.
#include <algorithm>
#include <vector>

#include "compare_fixture.h"
#include "text_util.h"

using testtext::count_of;

namespace {

// Names of the registers a report shows, in order.
std::vector<std::string> reported(const std::string& text) {
  std::vector<std::string> names;
  const std::string key = "REG NAME      : ";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
    at += key.size();
    // A passing register's name ends at the newline, a failing one's at the padding before ":
    // BAD", so either character closes it.
    const size_t end = text.find_first_of(" \n", at);
    names.push_back(text.substr(at, end - at));
  }
  return names;
}
bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Compares core 4 of the unit under test, imp_, with the expected image ref_. SetUp clears the
// actual core, expect() loads and marks the expected one, the test then sets the actual registers,
// and compare() returns 1 for a match or 0 with the report in *text. The tests of compare-all mode
// skip expect(), set section_ and clear the expected core themselves.
class CoreRegCompare : public CompareTest {
 protected:
  static constexpr int C = 4;
  // The compare thread's preparation of the expected image: cleared core, EXPD loaded and marked.
  void expect(const std::string& section_yaml) {
    section_ = YAML::Load(section_yaml);
    // Cleared first, so that registers the section does not name hold their reset values and
    // nothing from an earlier load.
    ref_->cores[C]->clear_svr(0);
    quiet([&] { mon.init_core_svr(ref_->cores[C], section_, "EXPD"); });
  }
  int compare(std::string* text) {
    std::ostringstream out;
    int r = 0;
    // The report goes to its own stream, apart from the printed output that quiet() hushes.
    quiet([&] { r = mon.compare_core_svr(ref_.get(), imp_.get(), C, section_, out); });
    *text = out.str();
    return r;
  }
  void SetUp() override {
    CompareTest::SetUp();
    imp_->cores[C]->clear_svr(0);
  }
  // Kept from expect() for compare(), since the comparison is given the section as well as the
  // loaded image.
  YAML::Node section_;
};

TEST_F(CoreRegCompare, OnlyTheNamedRegistersAndIc) {
  expect("CORE_SVR:\n  EXPD: {SR05: '0000_0000_0000_0007'}\n");
  imp_->cores[C]->user_area->SR[5] = 7;
  // Differs from the expected 0 and still passes: IC is shown in each report but compared under a
  // mask of 0.
  imp_->cores[C]->user_area->IC = 0x1234;
  imp_->cores[C]->user_area->SR[6] = 9;  // not named: never looked at
  std::string text;
  // With this flag passing registers are written too, so the report lists exactly what was looked
  // at.
  mon.set_flag(ftflag::ERR_INFO_ET);
  EXPECT_EQ(compare(&text), 1);
  EXPECT_EQ(reported(text), (std::vector<std::string>{"IC", "SR[05]"}));
  // By default a passing register other than IC is not written.
  mon.flags = 0;
  EXPECT_EQ(compare(&text), 1);
  EXPECT_EQ(text, "\n--- Node1.Core4 SVR results shown below. ---\n"
                  "\n   REG NAME      : IC\n"
                  "     ACTUAL      : 0000 0000 0000 1234\n"
                  "     EXPECT      : 0000 0000 0000 0000\n"
                  "     MASK        : 0000 0000 0000 0000\n");
}

TEST_F(CoreRegCompare, AFailingRegisterIsReportedBad) {
  expect("CORE_SVR:\n  EXPD: {SR05: '1'}\n");
  imp_->cores[C]->user_area->SR[5] = 2;
  std::string text;
  // A failing register is reported without ERR_INFO_ET; the flag only adds the passing ones.
  EXPECT_EQ(compare(&text), 0);
  EXPECT_NE(text.find("\n   REG NAME      : SR[05]                   : BAD\n"
                      "     ACTUAL      : 0000 0000 0000 0002\n"
                      "     EXPECT      : 0000 0000 0000 0001\n"),
            std::string::npos)
      << text;
}

TEST_F(CoreRegCompare, WithoutExpdAndWithoutForceOnlyIc) {
  section_ = YAML::Load("CORE_SVR:\n  INIT: {SR00: '1'}\n");
  imp_->cores[C]->user_area->SR[0] = 5;
  // Needed for the list below to mean anything: a passing SR[00] would otherwise be left out even
  // if it had been compared.
  mon.set_flag(ftflag::ERR_INFO_ET);
  std::string text;
  EXPECT_EQ(compare(&text), 1);
  EXPECT_EQ(reported(text), std::vector<std::string>{"IC"});
}

TEST_F(CoreRegCompare, ComparatorsOfCounterSrAndUsrcc) {
  // The expected value stands on the left of the comparator: 0x10 <= 0x11, 0x20 >= 0x20 and 5 != 6
  // hold for the values set below. Spaces round the comparator's parts are allowed.
  expect("CORE_SVR:\n  EXPD: {USRCC: '10; <=, ufix, 8B', PMC07: '0000_0020;>=,ufix,8B', SR01: '5;!=,ufix,8B'}\n");
  imp_->cores[C]->user_area->USRCC = 0x11;
  imp_->cores[C]->user_area->PMC[7] = 0x20;
  imp_->cores[C]->user_area->SR[1] = 6;
  std::string text;
  mon.set_flag(ftflag::ERR_INFO_ET);
  EXPECT_EQ(compare(&text), 1);
  EXPECT_EQ(reported(text), (std::vector<std::string>{"USRCC", "PMC07", "IC", "SR[01]"}));
  imp_->cores[C]->user_area->PMC[7] = 0x21;  // 0x20 >= 0x21 is false
  EXPECT_EQ(compare(&text), 0);
}

TEST_F(CoreRegCompare, MasksOfPswAndExs) {
  expect("CORE_SVR:\n  EXPD: {EXS: '1', EXS_MASK: '3', PSW: 'ff00', PSW_MASK: 'ff00'}\n");
  // The masks of the core under test count.
  imp_->cores[C]->exs_mask = 3;
  imp_->cores[C]->psw_mask = 0xFF00;
  // Only the two low bits count under mask 3, and they hold the expected 1, so the high bits do no
  // harm. Likewise 0xFF42 under 0xFF00 is the expected 0xFF00.
  imp_->cores[C]->exs_page->EXS = 0x100000000001ULL | 0xFF000000ULL;
  imp_->cores[C]->user_area->PSW = 0xFF42;
  std::string text;
  EXPECT_EQ(compare(&text), 1) << text;
  imp_->cores[C]->exs_page->EXS = 0x3;
  EXPECT_EQ(compare(&text), 0);
  EXPECT_NE(text.find("REG NAME      : EXS                   : BAD"), std::string::npos);
  EXPECT_NE(text.find("     MASK        : 0000 0000 0000 0003\n"), std::string::npos);
}

TEST_F(CoreRegCompare, AVectorMaskWordIsComparedWhenOneBitIsNamed) {
  // Elements count from the top bit of a word, so element 000 is 0x8000000000000000. Naming one
  // element brings its whole 64-bit word into the comparison.
  expect("CORE_SVR:\n  EXPD: {VM03_000: '1'}\n");  // bit 63 of word 0
  // The cleared expected core holds all zeros in VM03 but the named bit.
  imp_->cores[C]->user_area->VM[3][0] = 0x8000000000000000ULL;
  imp_->cores[C]->user_area->VM[3][1] = 0x5;  // another word: not named
  mon.set_flag(ftflag::ERR_INFO_ET);
  std::string text;
  EXPECT_EQ(compare(&text), 1);
  EXPECT_EQ(reported(text), (std::vector<std::string>{"IC", "VM[03][00]"}));
  imp_->cores[C]->user_area->VM[3][0] |= 1;  // a bit that was not named still counts
  EXPECT_EQ(compare(&text), 0);
}

TEST_F(CoreRegCompare, TheOrderOfTheNamedRegisters) {
  // The keys are listed in the reverse of the report's order, so the order checked below cannot
  // come from the section. IC is not named and appears all the same.
  expect("CORE_SVR:\n  EXPD: {ICE: '0', HCR: '0', EXSRAR: '0', DIDR: '0', JIDR: '0', CRD2: '0', VR01_002: '0',"
         " VM00_000: '1', SR63: '0', PMCR3: '0', PMMR: '0', SAR: '0', PVL32: '0', VL: '0', VIXR: '0', EXS: '0',"
         " PSW: '0', PMC20: '0', PMC00: '0', USRCC: '0'}\n");
  imp_->cores[C]->clear_svr(1);
  // Loading VM00_000 set the top bit of this word. It is put back to 0 to agree with the actual
  // core, while the mark stays and keeps the word in the report.
  ref_->cores[C]->user_area->VM[0][0] = 0;
  mon.set_flag(ftflag::ERR_INFO_ET);
  std::string text;
  EXPECT_EQ(compare(&text), 1) << text;
  EXPECT_EQ(reported(text),
            (std::vector<std::string>{"USRCC", "PMC00", "PMC20", "PSW", "EXS", "IC", "VIXR", "VL", "PVL32", "SAR",
                                      "PMMR", "PMCR[3]", "SR[63]", "VM[00][00]", "VR[01][002]", "CRD[2]", "JIDR",
                                      "DIDR", "EXSRAR", "HCR", "ICE"}));
}

TEST_F(CoreRegCompare, CompareAllExpectsTheClearedImage) {
  // Without an EXPD list the expected values are simply those of the cleared core.
  section_ = YAML::Load("CORE_SVR:\n  INIT: {SR00: '1'}\n");
  ref_->cores[C]->clear_svr(0);
  mon.set_flag(ftcmp::FORCE_COMPARE | ftflag::ERR_INFO_ET);
  Core* a = imp_->cores[C];
  a->exs_page->EXS = 0x100000000001ULL;  // stopped on MONC
  a->user_area->IC = 0x777;
  a->user_area->PMC[4] = 0x99;  // never compared
  // EXS is compared only for a core that is not still; see CompareAllLeavesAStillCoresExsAlone.
  a->still = 0;
  std::string text;
  EXPECT_EQ(compare(&text), 1);
  const std::vector<std::string> names = reported(text);
  // The counters compared when the expected PMMR is 0: 0-2 and 16-20, which are compared under
  // each field value, and 3, 6, 11 and 13, whose rule includes field 0. In this mode the names
  // carry brackets, unlike the PMC07 of a named counter.
  const std::vector<std::string> pmcs = {"PMC[00]", "PMC[01]", "PMC[02]", "PMC[03]", "PMC[06]", "PMC[11]",
                                         "PMC[13]", "PMC[16]", "PMC[17]", "PMC[18]", "PMC[19]", "PMC[20]"};
  std::vector<std::string> got_pmcs;
  for (const std::string& n : names)
    if (n.rfind("PMC[", 0) == 0) got_pmcs.push_back(n);
  EXPECT_EQ(got_pmcs, pmcs);
  EXPECT_EQ(count_of(text, "REG NAME      : VR["), 64u * 256u);
  // One entry per mask register, not one per word as when an element is named.
  EXPECT_EQ(count_of(text, "REG NAME      : VM["), 64u);
  EXPECT_EQ(count_of(text, "REG NAME      : SR["), 64u);
  for (const char* n : {"USRCC", "PSW", "EXS", "IC", "VIXR", "VL", "PVL32", "SAR", "PMMR", "PMCR[0]", "JIDR", "DIDR",
                        "EXSRAR", "HCR", "ICE"})
    EXPECT_TRUE(has(names, n)) << n;
  EXPECT_FALSE(has(names, "CRD[0]"));  // only when named

  // Each change breaks one rule of the expected image. Those for EXS need the two low bits to be 1
  // and bit 44 to be the only high bit.
  const struct {
    const char* what;
    void (*change)(Core*);
  } faults[] = {
      {"PMC03 must read 0", [](Core* k) { k->user_area->PMC[3] = 1; }},
      {"SR00 must read 0", [](Core* k) { k->user_area->SR[0] = 1; }},
      {"VM00 must read all ones", [](Core* k) { k->user_area->VM[0][2] = 0; }},
      {"VM01 must read 0", [](Core* k) { k->user_area->VM[1][0] = 1; }},
      {"EXS must be stopped", [](Core* k) { k->exs_page->EXS = 0x100000000003ULL; }},
      {"EXS may hold no other high bit", [](Core* k) { k->exs_page->EXS |= 1ULL << 40; }},
  };
  // Drops ERR_INFO_ET, so the thousands of passing registers are not written on each round.
  mon.flags = ftcmp::FORCE_COMPARE;
  for (const auto& f : faults) {
    SCOPED_TRACE(f.what);
    // Clearing undoes the previous change, and the comparison before the new one must pass, so the
    // 0 that follows is due to this change alone.
    a->clear_svr(0);
    a->exs_page->EXS = 0x100000000001ULL | 0x100;  // bits 23-2 are not looked at
    EXPECT_EQ(compare(&text), 1);
    f.change(a);
    EXPECT_EQ(compare(&text), 0);
  }
}

TEST_F(CoreRegCompare, CompareAllLeavesAStillCoresExsAlone) {
  section_ = YAML::Node();
  ref_->cores[C]->clear_svr(0);
  mon.set_flag(ftcmp::FORCE_COMPARE | ftflag::ERR_INFO_ET);
  imp_->cores[C]->still = 1;
  // Lacks the high bit that the other compare-all tests set, and would fail if EXS were looked at.
  imp_->cores[C]->exs_page->EXS = 1;
  std::string text;
  EXPECT_EQ(compare(&text), 1);
  EXPECT_FALSE(has(reported(text), "EXS"));
}

TEST_F(CoreRegCompare, CompareAllFollowsTheExpectedPmmr) {
  section_ = YAML::Node();
  ref_->cores[C]->clear_svr(0);
  ref_->cores[C]->user_area->PMMR = 0x1111111111111111ULL;  // every counter's field is 1
  ref_->cores[C]->user_area->PMC[9] = 0x9;
  // PMMR is itself compared in this mode, so the actual core needs the same value.
  imp_->cores[C]->user_area->PMMR = 0x1111111111111111ULL;
  imp_->cores[C]->user_area->PMC[9] = 0x9;
  imp_->cores[C]->user_area->PMC[3] = 0x3;  // not compared under field 1
  imp_->cores[C]->exs_page->EXS = 0x100000000001ULL;
  mon.set_flag(ftcmp::FORCE_COMPARE | ftflag::ERR_INFO_ET);
  std::string text;
  EXPECT_EQ(compare(&text), 1);
  const std::vector<std::string> names = reported(text);
  // Field 1 brings in PMC09 and PMC10 and leaves out PMC03 and PMC11, which are compared under 0
  // and under 0 or 2.
  EXPECT_TRUE(has(names, "PMC[09]"));
  EXPECT_TRUE(has(names, "PMC[10]"));
  EXPECT_FALSE(has(names, "PMC[03]"));
  EXPECT_FALSE(has(names, "PMC[11]"));
}

TEST_F(CoreRegCompare, CompareAllZeroesTheExpectedAlwaysComparedCounters) {
  section_ = YAML::Node();
  ref_->cores[C]->clear_svr(0);
  // Field of PMC01 is 4 (bit 2): its expected value becomes 0; PMC02's is 8: kept.
  ref_->cores[C]->user_area->PMMR = 0x0480000000000000ULL;
  // The actual PMC01 is 0 from SetUp, so the comparison passes only if this 0x55 is replaced.
  ref_->cores[C]->user_area->PMC[1] = 0x55;
  ref_->cores[C]->user_area->PMC[2] = 0x66;
  imp_->cores[C]->user_area->PMMR = ref_->cores[C]->user_area->PMMR;
  imp_->cores[C]->user_area->PMC[2] = 0x66;
  imp_->cores[C]->exs_page->EXS = 0x100000000001ULL;
  mon.set_flag(ftcmp::FORCE_COMPARE);
  std::string text;
  EXPECT_EQ(compare(&text), 1) << text;
  // The comparison writes the 0 into the expected image itself, so ref_ is changed after the call.
  EXPECT_EQ(ref_->cores[C]->user_area->PMC[1], 0u);
  EXPECT_EQ(ref_->cores[C]->user_area->PMC[2], 0x66u);
}

TEST(PmcModeRule, TheTableOfCounters) {
  // Expected from the table, written out per counter: the fields 0-15 under which each is compared.
  const struct {
    int n;
    std::vector<unsigned> fields;
  } rows[] = {
      {3, {0}}, {4, {}}, {5, {8}}, {6, {0, 8}}, {7, {}}, {8, {}}, {9, {1, 2}}, {10, {1}},
      {11, {0, 2}}, {12, {}}, {13, {0, 2}}, {14, {}}, {15, {}},
  };
  for (const auto& row : rows)
    for (unsigned m = 0; m < 16; ++m) {
      // Starts as true, so the check below shows that the call sets it to false for these
      // counters.
      bool zero = true;
      const bool want = std::find(row.fields.begin(), row.fields.end(), m) != row.fields.end();
      EXPECT_EQ(ftcmp::pmc_compared(row.n, m, &zero), want) << "PMC" << row.n << " m=" << m;
      EXPECT_FALSE(zero);
    }
  // These counters are compared under each field value; the field only decides whether the
  // expected value is taken as 0.
  for (int n : {0, 1, 2, 16, 17, 18, 19, 20})
    for (unsigned m = 0; m < 16; ++m) {
      bool zero = false;
      EXPECT_TRUE(ftcmp::pmc_compared(n, m, &zero));
      // Zeroed for fields 4-7 and 9-15, kept for 0-3 and 8.
      EXPECT_EQ(zero, (m == 4 || m == 5 || m == 6 || m == 7 || (m >= 9)) ) << n << " " << m;
    }
  EXPECT_EQ(ftcmp::pmmr_field(0x0123456789ABCDEFULL, 0), 0x0u);
  EXPECT_EQ(ftcmp::pmmr_field(0x0123456789ABCDEFULL, 9), 0x9u);
  EXPECT_EQ(ftcmp::pmmr_field(0x0123456789ABCDEFULL, 15), 0xFu);
  // Field 0 is the top hex digit. There are 16 fields, so counter 17 wraps round to field 1.
  EXPECT_EQ(ftcmp::pmmr_field(0x0123456789ABCDEFULL, 17), 0x1u);
}

// The same comparison for the node registers. expect() loads ref_ and leaves the markers in cnt_
// that decide what is compared; the section is passed to compare() each time.
class NodeRegCompare : public CompareTest {
 protected:
  int compare(const std::string& section_yaml, std::string* text) {
    std::ostringstream out;
    int r = 0;
    quiet([&] { r = mon.compare_node_svr(ref_.get(), imp_.get(), YAML::Load(section_yaml), out); });
    *text = out.str();
    return r;
  }
  void expect(const std::string& section_yaml) {
    quiet([&] { mon.init_node_svr(ref_.get(), YAML::Load(section_yaml), "EXPD"); });
  }
};

TEST_F(NodeRegCompare, NoHeaderWithoutExpdButMarkedRegistersStillCount) {
  // Marked by hand, as no EXPD list does it here. The marker alone gets SYNC compared, 4 against
  // 5, while the header line depends on the section having EXPD.
  cnt_->node_reg_area->SYNC = 1;
  ref_->node_reg_area->SYNC = 4;
  imp_->node_reg_area->SYNC = 5;
  std::string text;
  EXPECT_EQ(compare("NODE_SVR:\n  INIT: {SYNC: '4'}\n", &text), 0);
  EXPECT_EQ(text.find("---"), std::string::npos);
  EXPECT_NE(text.find("REG NAME      : SYNC                   : BAD"), std::string::npos);
}

TEST_F(NodeRegCompare, APrivilegedDescriptorComparesAllFourWords) {
  const std::string section = "NODE_SVR:\n  EXPD: {P_DMA_DSCR_005: ['1', '2', '3', '4']}\n";
  expect(section);
  for (int k = 0; k < 4; ++k) imp_->node_reg_area->DMADESP[5].word[k] = ref_->node_reg_area->DMADESP[5].word[k];
  mon.set_flag(ftflag::ERR_INFO_ET);
  std::string text;
  EXPECT_EQ(compare(section, &text), 1) << text;
  EXPECT_EQ(reported(text), (std::vector<std::string>{"P_DMA_DSCR[5][0]", "P_DMA_DSCR[5][1]", "P_DMA_DSCR[5][2]",
                                                      "P_DMA_DSCR[5][3]"}));
  EXPECT_EQ(text.rfind("--- Node1 SVR results shown below. ---\n", 0), 0u);
  // Only the first word is marked: a difference in a later word still fails.
  cnt_->node_reg_area->DMADESP[5].word[3] = 0;
  // Flips the lowest bit of a word whose own marker is now 0; the marker on word 0 stands for the
  // whole descriptor.
  imp_->node_reg_area->DMADESP[5].word[3] ^= 1;
  EXPECT_EQ(compare(section, &text), 0);
}

TEST_F(NodeRegCompare, NamesOrderAndComparators) {
  // Again the reverse of the report's order, so the names below show the order of the comparison
  // and not that of the section.
  const std::string section =
      "NODE_SVR:\n  EXPD: {STM: '10;>=,ufix,8B', PCIEXC1: '0', INTVEC2: '0', PCISYMR3: '0', PCISYAR0: '0',"
      " CPMMR31: '0', CPMC200: '100;<=,ufix,8B', P_CR1000: '7', TPHT15: '0', TPHBP: '0', PCIRCVSYC: '0',"
      " SYNC: '0', P_DMA_CTL: ['1', '2'], DMA_JIDR_E17: '0', DMA_CTL_H03: ['1', '2'],"
      " DMA_DSCR_E02_127: ['1', '2', '3', '4'], DMA_DSCR_H02_001: ['5', '6', '7', '8']}\n";
  expect(section);
  std::memcpy(imp_->node_reg_area, ref_->node_reg_area, sizeof *imp_->node_reg_area);
  // Communication registers lie in the common area, which the copy of the node register area does
  // not reach.
  imp_->set_cr(1000, 7);
  // Differs from the expected 0x10 but passes, as 0x10 >= 0x8; so does CPMC200 below with 0x100 <=
  // 0x200.
  imp_->node_reg_area->STM = 0x8;
  imp_->node_reg_area->CPMC[200] = 0x200;
  mon.set_flag(ftflag::ERR_INFO_ET);
  std::string text;
  EXPECT_EQ(compare(section, &text), 1) << text;
  EXPECT_EQ(reported(text),
            (std::vector<std::string>{
                "DMA_DSCR_H02_[1][0]", "DMA_DSCR_H02_[1][1]", "DMA_DSCR_H02_[1][2]", "DMA_DSCR_H02_[1][3]",
                "DMA_DSCR_E02_[127][0]", "DMA_DSCR_E02_[127][1]", "DMA_DSCR_E02_[127][2]", "DMA_DSCR_E02_[127][3]",
                "DMA_CTL_H03_[0]", "DMA_CTL_H03_[1]", "DMA_JIDR_E17", "P_DMA_CTL[0]", "P_DMA_CTL[1]", "SYNC",
                "PCIRCVSYC", "TPHBP", "TPHT[15]", "P_CR[1000]", "CPMC200", "CPMMR[31]", "PCISYAR[0]",
                "PCISYMR[3]", "INTVEC[2]", "PCIEXC[001]", "STM"}));
  imp_->node_reg_area->STM = 0x11;  // 0x10 >= 0x11 is false
  EXPECT_EQ(compare(section, &text), 0);
  // Put back to a passing value so that the next failure comes from P_CR1000 alone.
  imp_->node_reg_area->STM = 0x8;
  imp_->set_cr(1000, 8);
  EXPECT_EQ(compare(section, &text), 0);
  EXPECT_NE(text.find("REG NAME      : P_CR[1000]                   : BAD"), std::string::npos);
}

}  // namespace
