// The parameter report.  Golden files under data/report hold
// the report as it reaches the run log (upper-cased, through lprintb).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "gen_test_util.h"
#include "parm_rand.h"
#include "wq_inst.h"
#include "wq_mass.h"
#include "wq_parm_out.h"
#include "wq_parm_read.h"
#include "wq_rand.h"

namespace {

const std::string kData = WQ_GEN_TEST_DATA;

// Changes the ASCII letters a to z and nothing else, whatever the locale. The run log is
// upper-cased, so words taken from para_wd must pass through here before they are searched for in
// a report.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The independent model of one seed step.
uint32_t step(uint32_t x) { return static_cast<uint32_t>(uint64_t{x} * 0x80000005u + 0x7fffffffu); }

class ReportTest : public GenTest {
 protected:
  void TearDown() override {
    unsetenv("WQ_CMB_NO");
    unsetenv("WQ_MSCORE");
    GenTest::TearDown();
  }
  // parm_out(kind, printer); the text it added to the run log.
  std::string report(int kind = 0, int printer = 0) {
    // The run log keeps growing during a test and also holds the lines of earlier calls. Cutting
    // at the old length leaves the text of this one report, so a search cannot hit an earlier one.
    size_t before = log().size();
    parm_out(kind, printer);
    return log().substr(before);
  }
  void read_text(const std::string& text) { EXPECT_EQ(parm_read(file(text).c_str()), 1); }
  static bool has(const std::string& hay, const std::string& needle) {
    return hay.find(needle) != std::string::npos;
  }
};

TEST_F(ReportTest, DefaultReportGolden) {
  std::string r = report();
  EXPECT_EQ(r, slurp(kData + "/report/default.golden"));
  // rfind with position 0 can match nowhere but at the start, so a result of 0 means "begins
  // with". A plain find would also accept the title further down.
  EXPECT_EQ(r.rfind("\n************* PARAMETER LIST : THIS TEST **************\n\n", 0), 0u);
  EXPECT_TRUE(has(r, "  CND_TM = C1          CMB_NO = 500         RAN_IN = 0     (00000000)\n"));
  EXPECT_FALSE(has(r, "OUT_"));
  EXPECT_FALSE(has(r, "DFOPSP"));
  EXPECT_FALSE(has(r, "DEBUG"));
}

TEST_F(ReportTest, ExampleFileGolden) {
  parm_read((kData + "/read/example.par").c_str());
  std::string r = report();
  EXPECT_EQ(r, slurp(kData + "/report/example.golden"));
  // The block rows as the file wrote them.
  EXPECT_TRUE(has(r, "***** MASS INSTRUCTION LIST *****\n"
                     "  INST1\n    WEIGHT=3\n    0100000000000000\n    48000102000000FF\n"
                     "  INST2\n    WEIGHT=1\n    1100000000000008\n"
                     "***** INSTRUCTION FILE *****\n"));
  EXPECT_FALSE(has(r, "8100000000000000"));  // the before and after blocks are not listed
  EXPECT_TRUE(has(r, "  SELOP0 = LDS      ADD      \n  SELOP1 = NOTHING\n"));
}

TEST_F(ReportTest, StampedPrinterStampsEveryPiece) {
  // The stamp goes in front of each printed piece and not of each line, so one line of the report
  // carries several. A change in how parm_out splits its output shows up here even when the bare
  // text stays the same.
  std::string r = report(0, PARM_OUT_STAMPED);
  EXPECT_EQ(r.rfind("09:07 \n************* PARAMETER LIST : THIS TEST **************\n\n09:07   CND_TM = ",
                    0),
            0u);
  EXPECT_TRUE(has(r, "09:07   CND_TM = 09:07 C109:07         09:07   CMB_NO = "));
  // The same text without the stamps.
  std::string bare;
  // Removes the six characters of "09:07 " wherever they stand and copies the rest one by one.
  // After a removal the same test is made again at the new position, so two stamps in a row both
  // go.
  for (size_t i = 0; i < r.size();) {
    if (r.compare(i, 6, "09:07 ") == 0) {
      i += 6;
      continue;
    }
    bare += r[i++];
  }
  EXPECT_EQ(bare, slurp(kData + "/report/default.golden"));
}

// Kind 0 shows RAN for a drawn parameter without its value, kind 2 adds the value in parentheses,
// and kind 1 shows the value alone. The expected values come from the local step model, not from
// the generator under test.
TEST_F(ReportTest, DrawnParametersAtKind0AndKind2) {
  for (const char* l : {"cmb_no=ran", "ran_in=12345678", "ie3_md=ran", "reg_no=ran", "int_mk=ran",
                        "vlr_in=ran", "adv_of=ran", "vgt_mk=ran"})
    parm_set(l);
  std::string r0 = report(0);
  EXPECT_TRUE(has(r0, "  CMB_NO = RAN         RAN_IN = 12345678\n"));
  EXPECT_TRUE(has(r0, "  IE3_MD = RAN         HUG_MD = YES  "));
  EXPECT_TRUE(has(r0, "  REG_NO = RAN         LOP_CN = YES         INT_MK = RAN  \n"));
  EXPECT_TRUE(has(r0, "  ADV_OF = RAN         BYP_MD = NO          VGT_MK = RAN  \n"));
  EXPECT_TRUE(has(r0, "  CONSTD = NO          VLR_IN = RAN \n"));

  // One case: the draws, then the seed steps to the next case's.
  parm_rand();
  // parm_rand leaves exc_new_seed as it was, so this call moves it exactly one step on from the
  // seed of the case. The next seed does not depend on how many draws the case used.
  wq_rand_seed();
  // The text given to ran_in is read as hexadecimal, so the model starts from the same digits with
  // 0x in front.
  uint32_t x = 0x12345678;
  int v[15];
  for (int& d : v) {
    x = step(x);
    // A draw is bits 8 to 23 of the state, which gives 0 to 65535. The array counts from 0, so
    // v[6] below is the seventh draw, the one cmb_no takes.
    d = static_cast<int>((x >> 8) & 0xffff);
  }
  // The remainder runs from 0 to 50256 and values below 20 are lifted by 20, so 19 becomes 39 and
  // 20 stays 20. A drawn cmb_no is thus never below 20.
  int cmb = v[6] % 50257;
  if (cmb < 20) cmb += 20;
  EXPECT_EQ(Parameter.cmb_no, cmb);
  EXPECT_EQ(exc_new_seed, step(0x12345678));
  std::string r2 = report(2);
  char want[96];
  std::snprintf(want, sizeof(want), "  CMB_NO = RAN(%d)", cmb);
  EXPECT_TRUE(has(r2, want)) << want;
  std::snprintf(want, sizeof(want), "  RAN_IN = %08X  (NEXT)\n", step(0x12345678));
  EXPECT_TRUE(has(r2, want)) << want;
  // The number of blanks between RAN and the parenthesis differs from keyword to keyword: two
  // here, one for REG_NO, none for CMB_NO. The needles have to keep it exactly.
  EXPECT_TRUE(has(r2, "  IE3_MD = RAN  (" + upper(para_wd[Parameter.ie3_md]) + ")"));
  EXPECT_TRUE(has(r2, "  REG_NO = RAN (" + upper(para_wd[Parameter.reg_no]) + ")"));
  EXPECT_TRUE(has(r2, "  INT_MK = RAN (" + upper(para_wd[Parameter.int_mk]) + ") \n"));
  EXPECT_TRUE(has(r2, "  ADV_OF = RAN (" + upper(para_wd[Parameter.adv_of]) + ")"));
  EXPECT_TRUE(has(r2, "  VLR_IN = RAN (" + std::to_string(Parameter.vlr_in) + ") \n"));
  // Kind 1: plain values.
  std::string r1 = report(1);
  std::snprintf(want, sizeof(want), "  CMB_NO = %-10d  RAN_IN = %08X\n", cmb, step(0x12345678));
  EXPECT_TRUE(has(r1, want)) << want;
  // The blank in the needle matters: RAN_IN is still in the report, but an underscore follows its
  // RAN, so it does not match.
  EXPECT_FALSE(has(r1, "RAN "));
}

// 500 is also the default of cmb_no. The report must go by the mark 'R' and not by comparing the
// value with the default, or this draw would look like an untouched parameter.
TEST_F(ReportTest, DrawnCmbNo500AtKind2) {
  Set_data[sd::cmb_no] = 'R';
  Parameter.cmb_no = 500;
  exc_new_seed = 0x89abcdef;
  std::string r = report(2);
  EXPECT_TRUE(has(r, "  CMB_NO = RAN(500)    RAN_IN = 89ABCDEF  (NEXT)\n"));
}

TEST_F(ReportTest, RanInTime) {
  Parameter.ran_in = pv::TIME;
  exc_new_seed = 0x00c0ffee;
  EXPECT_TRUE(has(report(0), "  RAN_IN = TIME (00C0FFEE)\n"));
}

// With cnd_tm 5 the value is in seconds and is shown in whole minutes: 3599 / 60 gives T59 and
// 600000 / 60 gives T10000. Form 6 shows the count as it is, and 9 falls through to ERROR. The
// field takes 12 characters for T59 and C65535, 10 for T10000 and 11 for C123456, so the blanks in
// the needles are part of the check.
TEST_F(ReportTest, CndTmForms) {
  Parameter.cnd_tm = 5;
  Parameter.cnd_tm_val = 3599;
  EXPECT_TRUE(has(report(), "  CND_TM = T59         CMB_NO"));
  Parameter.cnd_tm_val = 600000;
  EXPECT_TRUE(has(report(), "  CND_TM = T10000    CMB_NO"));
  Parameter.cnd_tm = 4;
  EXPECT_TRUE(has(report(), "  CND_TM = ENDL        CMB_NO"));
  Parameter.cnd_tm = 6;
  Parameter.cnd_tm_val = 123456;
  EXPECT_TRUE(has(report(), "  CND_TM = C123456    CMB_NO"));
  Parameter.cnd_tm_val = 65535;
  EXPECT_TRUE(has(report(), "  CND_TM = C65535      CMB_NO"));
  Parameter.cnd_tm = 9;
  EXPECT_TRUE(has(report(), "  CND_TM = ERROR       CMB_NO"));
}

TEST_F(ReportTest, VlrInMaxAndArBnd) {
  parm_set("vlr_in=max");
  Parameter.ar_bnd = 4096;
  std::string r = report();
  EXPECT_TRUE(has(r, "  VLR_IN = MAX (256) \n"));
  EXPECT_TRUE(has(r, "  ICECMP = NO          AR_BND = 4096      \n"));
}

// One core that differs is enough to turn the items for all cores into items per core, for the
// other groups too. Eight cores with 12 groups give 96 items, and three on a line make 32 lines,
// four for each core.
TEST_F(ReportTest, PerCoreGroupWeights) {
  parm_set("fixps3=7");
  std::string r = report();
  EXPECT_FALSE(has(r, "LDSTSA"));
  EXPECT_TRUE(has(r, "  LDSTS0 = 1           FIXPS0 = 1           FLTPS0 = 1         \n"));
  EXPECT_TRUE(has(r, "  LDSTS3 = 1           FIXPS3 = 7           FLTPS3 = 1         \n"));
  EXPECT_TRUE(has(r, "  LSCTS7 = 0           GTSCV7 = 1           LSHMS7 = 0         \n"));
  // 96 items on 32 lines.
  size_t from = r.find("  LDSTS0 = "), to = r.find("  CAC_EX = ");
  std::string block = r.substr(from, to - from);
  EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 32);
  EXPECT_EQ(std::count(block.begin(), block.end(), '='), 96);
  // One group flag off also splits the implicit lists per core.
  EXPECT_TRUE(has(r, "  <<IMPLICITLY SELECTED INSTRUCTION>>\n    CORE00 = NOTHING\n"));
  EXPECT_TRUE(has(r, "    CORE07 = NOTHING\n  <<IMPLICITLY SUPPRESSED"));
}

TEST_F(ReportTest, DrawnGroupAtKind0) {
  parm_set("fixpsa=ran");
  Set_data[sd_group(5, 1)] = 'I';  // core 5 given its own weight
  Ins_gp[5][1] = 4;
  std::string r = report(0);
  // Core 0's item with suffix '0' in place of the 'A' item, then the
  // further items of cores 1-7, three per line, under their core digits.
  EXPECT_TRUE(has(r, "  LDSTSA = 1           FIXPS0 = RAN         FLTPSA = 1         \n"
                     "  FIXPS1 = RAN         FIXPS2 = RAN         FIXPS3 = RAN       \n"
                     "  FIXPS4 = RAN         FIXPS5 = 4           FIXPS6 = RAN       \n"
                     "  FIXPS7 = RAN       \n"
                     "  LDSTVA = 1 "));
  // At kind 2 the same state gives a single item for all cores, with the weight 1 in parentheses.
  // The 4 of core 5 does not appear in this line.
  std::string r2 = report(2);
  EXPECT_TRUE(has(r2, "  LDSTSA = 1           FIXPSA = RAN  (1)    FLTPSA = 1         \n"
                      "  LDSTVA = 1 "));
}

// Names go six to a line. Twelve fill two lines exactly and must not leave an empty third one,
// while thirteen put the last name alone on a third line.
TEST_F(ReportTest, InstructionLists) {
  parm_set("selopa=lds/ldu/ldl/ld2b/ld1b/lea/sts/stu/stl/st2b/st1b/add");  // 12
  parm_set("supop2=and/or/xor/eqv/mpy/ads/mps/nnd/cmp/mrg/slax/sub/adx");  // 13
  unsigned char err[8];
  // Fills the implicit lists. Without this call MONC would not be among the suppressed
  // instructions and the list would read NOTHING.
  parm_test(err);
  std::string r = report();
  EXPECT_TRUE(has(r, "  SELOPA = LDS      LDU      LDL      LD2B     LD1B     LEA      \n"
                     "         = STS      STU      STL      ST2B     ST1B     ADD      \n"
                     "  SUPOP0 = NOTHING\n"));
  EXPECT_TRUE(has(r, "  SUPOP2 = AND      OR       XOR      EQV      MPY      ADS      \n"
                     "         = MPS      NND      CMP      MRG      SLAX     SUB      \n"
                     "         = ADX      \n"
                     "  SUPOP3 = NOTHING\n"));
  EXPECT_TRUE(has(r, "  <<IMPLICITLY SUPPRESSED INSTRUCTION>>\n    CORE00 = MONC     \n"));
}

TEST_F(ReportTest, ImplicitListsForAllCores) {
  unsigned char err[8];
  parm_test(err);
  EXPECT_TRUE(has(report(), "  <<IMPLICITLY SELECTED INSTRUCTION>>\n  ALL CORE = NOTHING\n"
                            "  <<IMPLICITLY SUPPRESSED INSTRUCTION>>\n  ALL CORE = MONC     \n\n"));
}

TEST_F(ReportTest, ReportOutputKeywords) {
  parm_set("rep_md=erep");
  EXPECT_FALSE(has(report(), "OUT_"));
  parm_set("rep_md=ersl");
  parm_set("out_vm=yes");
  std::string r = report();
  EXPECT_TRUE(has(r, "  REP_MD = ERSL      \n"
                     "  OUT_PS = NO          OUT_SR = NO          OUT_VL = NO        \n"
                     "  OUT_VC = NO          OUT_VM = YES         OUT_VR = NO        \n"));
  EXPECT_TRUE(has(r, "  OUT_NP = NO        \n  OUT_ND = NO          OUT_RQ = NO        \n  HMAVHM = "));
  size_t from = r.find("  OUT_PS"), to = r.find("  HMAVHM");
  std::string block = r.substr(from, to - from);
  // 23 keywords at three on a line make seven full lines and one of two, hence the eight line ends
  // counted next.
  EXPECT_EQ(std::count(block.begin(), block.end(), '='), 23);
  EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 8);
  parm_set("rep_md=spcl");
  EXPECT_TRUE(has(report(), "  OUT_PS = "));
}

TEST_F(ReportTest, DfopspLines) {
  std::string list;
  // The range 0x10 to 0x20 has 17 values, one more than the 16 that fit on a DFOPSP line, so 20
  // has to open a second line. The buffer holds two digits and the string end.
  for (int v = 0x10; v <= 0x20; ++v) {
    char b[4];
    std::snprintf(b, sizeof(b), "%02x", v);
    if (!list.empty()) list += '/';
    list += b;
  }
  parm_set(("dfopsp=" + list).c_str());  // 17 values
  EXPECT_TRUE(has(report(), "  RANSBZ = NO        \n"
                            "  SELOPA = NOTHING\n"));
  EXPECT_TRUE(has(report(),
                  "NOTHING\n"
                  "  DFOPSP = 10/11/12/13/14/15/16/17/18/19/1A/1B/1C/1D/1E/1F\n"
                  "  DFOPSP = 20\n\n***** MASS"));
}

TEST_F(ReportTest, DebugSection) {
  parm_set("shadow=yes");
  parm_set("mscore=5");
  parm_set("dbg_ap=on");
  EXPECT_TRUE(has(report(), "\n\n  <<DEBUG PARAMETER>>\n"
                            "  SHADOW = YES         DISPRN = NO          SIMMSG = NO        \n"
                            "  DBG_AP = YES       \n"
                            "  MSCORE = 5        \n"
                            "***** MASS INSTRUCTION LIST *****\n"));
  // 0x17 is the value that stands for no core and prints as NONE. The debug section is still there
  // because shadow and dbg_ap remain set.
  Parameter.mscore = 0x17;
  EXPECT_TRUE(has(report(), "  MSCORE = NONE      \n"));
}

TEST_F(ReportTest, ValueForms) {
  parm_set("mrv3md=ran");  // a drawn yes/no/ran keyword shows its plain value
  parm_set("flt_md=16b");
  parm_set("lvl_md=md2");
  parm_set("vld_md=dbg");
  parm_set("com_er=wrong");
  // Written straight into the parameter block, past parm_set. The report has no word for this
  // value and must print dashes for it.
  Parameter.pkv_md = 0x03;
  std::string r = report();
  EXPECT_TRUE(has(r, "  KXINST = YES         MRV3MD = NO        \n"));
  EXPECT_TRUE(has(r, "  RECYCL = YES         FLT_MD = 16B       \n"));
  EXPECT_TRUE(has(r, "LVL_MD = MD2       \n"));
  EXPECT_TRUE(has(r, "VLD_MD = DBG       \n"));
  EXPECT_TRUE(has(r, "COM_ER = WRONG     "));
  EXPECT_TRUE(has(r, "  PKV_MD = ---  "));
}

TEST_F(ReportTest, UserDataFiles) {
  exist_dataf = 1;
  parm_set("userd3=data3");
  parm_set("userd4=data4");
  // Flag 3 is the only one this test sets. USERD3 therefore shows its name, while USERD4 keeps the
  // ==== of a core without a file although it was given one.
  user_datav[3] = 1;  // core 4's file named but not loaded
  std::string r = report();
  EXPECT_TRUE(has(r, "***** USER DATA FILE *****\n  USERD0 : ====\n"));
  EXPECT_TRUE(has(r, "  USERD3 : DATA3\n  USERD4 : ====\n"));
  EXPECT_TRUE(has(r, "  USERD17 : ====\n\n****"));
  // With exist_instf still 0 the instruction file header stands alone and the next header follows
  // at once. Setting the flag below brings out the lines per core.
  EXPECT_TRUE(has(r, "***** INSTRUCTION FILE *****\n***** USER DATA FILE"));
  exist_instf = 1;
  parm_set("instf1=prog1");
  r = report();
  EXPECT_TRUE(has(r, "***** INSTRUCTION FILE *****\n  INSTF0 : ====\n  INSTF1 : PROG1\n"));
}

TEST_F(ReportTest, ParmOutEnd) {
  size_t before = log().size();
  parm_out_end(0, 0);
  std::string r = log().substr(before);
  std::string def = slurp(kData + "/report/default.golden");
  EXPECT_EQ(r.rfind("\n************* PARAMETER LIST : NEXT TEST **************\n\n", 0), 0u);
  EXPECT_EQ(r.substr(r.size() - 58), "\n*******************************************************\n\n");
  // THIS TEST and NEXT TEST have the same length, so the different title adds nothing. The whole
  // text may differ from the default report by one character in length.
  EXPECT_EQ(r.size(), def.size() + 1);
}

// An environment override of a keyword that the derived settings of the
// reader do not touch gives the same parameter block as the same line in the
// file; one they touch does not.
TEST_F(ReportTest, EnvironmentOverrideEqualsTheFileLine) {
  read_text("dat_sz=16kb\ncmb_no=300\nend\n");
  PARAMETER in_file = Parameter;
  // The marks are plain bytes with no string end, so the length is given explicitly.
  std::string marks_file(reinterpret_cast<char*>(Set_data), SET_DATA_SIZE);
  std::string report_file = report();

  // Without the reset the 300 from the first reading would still be in place, and the comparison
  // would pass even if parm_env did nothing.
  gen_state_reset();
  read_text("dat_sz=16kb\nend\n");
  setenv("WQ_CMB_NO", "300", 1);
  parm_env();
  EXPECT_EQ(Parameter.cmb_no, 300);
  EXPECT_EQ(std::memcmp(&in_file, &Parameter, sizeof(PARAMETER)), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Set_data), SET_DATA_SIZE), marks_file);
  EXPECT_EQ(report(), report_file);
  // parm_env runs again further down in this test and would otherwise apply the 300 a second time.
  unsetenv("WQ_CMB_NO");

  // mscore is touched by a derived setting (cac_ex yes): the file's line is
  // undone, the override is not.
  testing::internal::CaptureStdout();
  gen_state_reset();
  read_text("cac_ex=yes\nmscore=3\nend\n");
  int32_t from_file = Parameter.mscore;
  gen_state_reset();
  read_text("cac_ex=yes\nend\n");
  setenv("WQ_MSCORE", "3", 1);
  // parm_read finishes its derived settings before this call, so nothing is left to undo the
  // override: 3 stays. In the file the same 3 was set first and then replaced by 0x17.
  parm_env();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(from_file, 0x17);
  EXPECT_EQ(Parameter.mscore, 3);
}

}  // namespace
