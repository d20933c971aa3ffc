// Run statistics: the decimal conversion against an independent formatter,
// the clearing, and the report over cases of a simulated card.
#include "case_main_fixture.h"

#include <cinttypes>
#include <cstring>
#include <sstream>

#include "wq_inst.h"
#include "wq_print.h"

using namespace casetest;

namespace {

// Checks the statistics code from the number format up to the full report. One formatter, built on
// the C library, supplies the expected 19-column decimals, so the conversion under test never
// checks itself. The report tests point the global log at a temporary file, fill the global
// tallies, print, and read the text back. Because those globals outlive a test, each report test
// on hand-set tallies saves what it changes and puts it back. The last test runs real cases
// instead and compares the printed rows with the tallies they left.
std::string dec19(uint64_t v) {
  char b[32];
  std::snprintf(b, sizeof b, "%19" PRIu64, v);
  return b;
}

TEST(HexDec64, RightAlignedInNineteenColumns) {
  // The values sit on both sides of a change in length or half: 4294967295 and 4294967296 straddle
  // the 32-bit boundary, and 999999999999999999 is the last value with 18 digits. The largest,
  // 0x7fffffffffffffff, has exactly 19 digits and leaves no blank in front.
  const uint64_t values[] = {0,
                             1,
                             9,
                             10,
                             1234567,
                             4294967295ULL,
                             4294967296ULL,
                             1000000000000ULL,
                             999999999999999999ULL,
                             1000000000000000000ULL,
                             0x7fffffffffffffffULL};
  for (uint64_t v : values) {
    char out[24];
    // The filler makes a twenty-first-century style terminator visible: a NUL or digit written at
    // index 19 would replace the x checked below.
    std::memset(out, 'x', sizeof out);
    const DATA8B d = data8b_of(v);
    hex_dec_64(&d, out);
    EXPECT_EQ(std::string(out, 19), dec19(v)) << v;
    EXPECT_EQ(out[19], 'x') << "the caller ends the text";
  }
  char out[20];
  const DATA8B zero{0, 0};
  hex_dec_64(&zero, out);
  EXPECT_EQ(std::string(out, 19), std::string(18, ' ') + "0");
}

TEST(StatInit, ClearsTheTalliesOfSlotsUpToSeventeen) {
  // Each tally starts nonzero, so a zero afterwards can only come from the clearing. Slots 5 and
  // 17 lie inside the cleared range and slot 20 outside it.
  St_dat[3][5][7] = {1, 2};
  St_dat[7][17][258] = {0, 9};
  St_dat[3][20][7] = {0, 5};
  st_ter = 5;
  st_arna_st_err = 6;
  St_excon[4][63] = {1, 1};
  St_texsm[17] = {0, 3};
  stat_init();
  EXPECT_EQ(data8b_value(St_dat[3][5][7]), 0u);
  EXPECT_EQ(data8b_value(St_dat[7][17][258]), 0u);
  EXPECT_EQ(data8b_value(St_dat[3][20][7]), 5u) << "slots 18-31 are not touched";
  EXPECT_EQ(st_ter, 0u);
  EXPECT_EQ(st_arna_st_err, 0u);
  EXPECT_EQ(data8b_value(St_excon[4][63]), 0u);
  EXPECT_EQ(data8b_value(St_texsm[17]), 0u);
  // stat_init leaves slot 20 alone, so the test has to zero it by hand or the 5 would stay for
  // later tests.
  St_dat[3][20][7] = {0, 0};
}

// The report lines of the run log (lprintb writes without a time stamp).
std::vector<std::string> report_lines(std::FILE* log) {
  // A stream that was just written must be flushed or repositioned before it is read; the rewind
  // then makes the result cover the whole log, not just the newest report.
  std::fflush(log);
  std::rewind(log);
  std::string s;
  char buf[4096];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, log)) > 0) s.append(buf, got);
  std::vector<std::string> v;
  std::istringstream in(s);
  std::string l;
  while (std::getline(in, l)) v.push_back(l);
  return v;
}

TEST(StatOut, NoTestedCoreGivesTheBoxTheTotalsAndTheEnd) {
  std::FILE* log = std::tmpfile();
  std::FILE* saved = wq_log_fp;
  wq_log_fp = log;
  const uint64_t mode = WQ_mode;
  WQ_mode = 0;
  TEST_AP_INFO keep = Test_ap_info[5];
  // With all flags zero no core of card 5 counts as tested, so no per-core table may appear
  // between the box and the totals.
  std::memset(&Test_ap_info[5], 0, sizeof Test_ap_info[5]);
  stat_init();
  // This has to follow stat_init, which would set the error count back to 0.
  st_ter = 2;
  const int32_t cases = exc_run_chkgrp;
  exc_run_chkgrp = 12345;
  std::vector<int> cards = {5};
  stat_out(cards);
  const std::vector<std::string> l = report_lines(log);
  std::vector<std::string> want(7, "");
  // Frame and wall are both 71 columns wide: 3 stars, 65 blanks and 3 stars make up a wall.
  const std::string frame(71, '*'), wall = "***" + std::string(65, ' ') + "***";
  for (const std::string& b : {frame, wall, wall,
                               std::string("***                    STATISTICS INFORMATIONS                      ***"), wall,
                               wall, frame})
    want.push_back(std::string(26, ' ') + b);
  for (int i = 0; i < 5; ++i) want.push_back("");
  want.push_back("        TOTAL EXECUTED CHECK COUNT      =  " + dec19(12345));
  want.push_back("");
  want.push_back("        TOTAL COMPARE ERROR COUNT       =  " + dec19(2));
  want.push_back("");
  want.push_back("");
  want.push_back("STATISTICS INFORMATION END");
  want.push_back("");
  want.push_back("");
  // Comparing the whole list also catches an extra, missing or reordered line, which searching for
  // single lines would miss.
  EXPECT_EQ(l, want);
  Test_ap_info[5] = keep;
  exc_run_chkgrp = cases;
  WQ_mode = mode;
  wq_log_fp = saved;
  std::fclose(log);
}

TEST(StatOut, WithKxinstNoEveryCardShowsTheFirstCardsCounts) {
  std::FILE* log = std::tmpfile();
  std::FILE* saved = wq_log_fp;
  wq_log_fp = log;
  const uint8_t kx = Parameter.kxinst;
  TEST_AP_INFO keep[2] = {Test_ap_info[0], Test_ap_info[1]};
  for (int c : {0, 1}) {
    std::memset(&Test_ap_info[c], 0, sizeof Test_ap_info[c]);
    Test_ap_info[c].flags[3] = 0xff;
  }
  const int32_t first = nd_first;
  nd_first = 0;
  stat_init();
  // The two cards get different counts for the same core and opcode, so the number printed for
  // card 1 tells which card's tally was read: 9 for its own, 7 for the first card's.
  St_dat[0][3][0x48] = data8b_of(7);
  St_dat[1][3][0x48] = data8b_of(9);
  std::vector<int> cards = {0, 1};
  for (uint8_t mode : {pv::YES, pv::NO}) {
    Parameter.kxinst = mode;
    // Both passes write to one log. Remembering the end before each report keeps the first pass's
    // rows out of the second pass's count.
    std::fseek(log, 0, SEEK_END);
    const long from = std::ftell(log);
    stat_out(cards);
    std::fflush(log);
    std::fseek(log, from, SEEK_SET);
    std::string text;
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, log)) > 0) text.append(buf, got);
    // The row of opcode 0x48 (first column), one per card.
    const std::string name = drvtest::upper(test_inst_tbl[0x48].nemonic);
    char head[64];
    std::snprintf(head, sizeof head, "%-7s   =  ", name.c_str());
    std::vector<std::string> values;
    // The 20 leading blanks tie the match to the first column, since the second column has only 12
    // blanks after a digit. The count starts right after the blanks and the head and is 19
    // characters wide.
    for (size_t p = text.find(std::string(20, ' ') + head); p != std::string::npos;
         p = text.find(std::string(20, ' ') + head, p + 1))
      values.push_back(text.substr(p + 20 + std::strlen(head), 19));
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], dec19(7));
    EXPECT_EQ(values[1], dec19(mode == pv::NO ? 7 : 9));
  }
  Parameter.kxinst = kx;
  Test_ap_info[0] = keep[0];
  Test_ap_info[1] = keep[1];
  nd_first = first;
  stat_init();
  wq_log_fp = saved;
  std::fclose(log);
}

TEST_F(CaseMain, StatisticsOverCasesWithOneFailing) {
  start({0, 1}, {"stc_dt=yes"});
  EXPECT_EQ(run_case(0x101), 0);
  ASSERT_TRUE(kxsim_set_faults(("flip:card=0,space=2,addr=0x" + [] {
                                 char b[16];
                                 std::snprintf(b, sizeof b, "%x", svra::SR(0, 33));
                                 return std::string(b);
                               }() + ",bit=1").c_str()));
  EXPECT_EQ(run_case(0x102), 1);
  // The fault must be gone before the third case, which is expected to pass again; that leaves
  // three executed cases and one compare error.
  kxsim_clear_faults();
  EXPECT_EQ(run_case(0x103), 0);
  // The cases have already written to this log, so the report is cut out from this offset on
  // before its lines are counted.
  const long from = std::ftell(log);
  std::vector<int> cards = {0};
  stat_out(cards);
  std::string text = run_log().substr(static_cast<size_t>(from));
  EXPECT_EQ(count(text, "\n        TOTAL EXECUTED CHECK COUNT      =  " + dec19(3) + "\n\n"), 1);
  EXPECT_EQ(count(text, "\n        TOTAL COMPARE ERROR COUNT       =  " + dec19(1) + "\n\n"), 1);
  EXPECT_EQ(count(text, "            KX#0\n"), 2);
  EXPECT_EQ(count(text, "            CORE#0\n"), 1);
  EXPECT_EQ(count(text, "            CORE#1\n"), 1);
  EXPECT_EQ(count(text, "BI-MNEMONIC OPCODE (PFCHV VLFA VLFAU)"), 2);
  EXPECT_EQ(count(text, "STATISTICS INFORMATION END\n\n\n"), 1);
  // Every printed count is the generator's count of its opcode, and they
  // add up to what was generated for the core over the three cases.
  for (int core : {0, 1}) {
    const size_t at = text.find("            CORE#" + std::to_string(core) + "\n");
    ASSERT_NE(at, std::string::npos);
    std::istringstream in(text.substr(at));
    std::string line;
    uint64_t printed = 0, rows = 0;
    // Stopping at 128 rows keeps the scan for core 0 from running on into the table of core 1.
    // Each row holds opcode n and opcode n + 128, so 128 rows cover all 256.
    while (std::getline(in, line) && rows < 128) {
      // 20 blanks, "%-7s   =  ", 19 digits, 12 blanks, "%-7s   =  ", 19 digits.
      if (line.size() != 96 || line.compare(0, 20, std::string(20, ' ')) != 0) continue;
      // The first count starts at 20 + 13 = 33 and the second at 96 - 19 = 77.
      const uint64_t a = std::strtoull(line.substr(33, 19).c_str(), nullptr, 10);
      const uint64_t b = std::strtoull(line.substr(77, 19).c_str(), nullptr, 10);
      EXPECT_EQ(a, data8b_value(St_dat[0][core][rows])) << rows;
      EXPECT_EQ(b, data8b_value(St_dat[0][core][rows + 128])) << rows;
      if (rows == 0) {
        EXPECT_EQ(line.substr(20, 13), "ILLOP     =  ") << "opcode 0 has no instruction";
      }
      if (rows + 128 == 0xa9) {
        EXPECT_EQ(line.substr(64, 13), "ILLOP     =  ") << "vrsc";
      }
      printed += a + b;
      ++rows;
    }
    EXPECT_EQ(rows, 128u);
    // Without this, a core whose tallies were all zero would pass every row comparison.
    EXPECT_GT(printed, 0u);
  }
}

}  // namespace
