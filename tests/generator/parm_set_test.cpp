// the keyword table, parm_set, setters, interlocks and messages.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gen_test_util.h"
#include "wq_inst.h"
#include "wq_rand.h"

namespace {

using Lines = std::vector<std::string>;
// wr_err_msg upper-cases the table text before it is logged, so refusals are compared in capitals;
// the same sentence stands in err_msg_tbl[2] as "e illegal parameter."
const std::string ILLEGAL = "E ILLEGAL PARAMETER.";

TEST(KeywordTable, Has331RowsInOrder) {
  EXPECT_EQ(COM_TBL_NUM, 331);
  int disabled = 0;
  for (int i = 0; i < COM_TBL_NUM; ++i) {
    // Placeholder rows hold "xxxxxx", which has six characters too, so the length rule holds for
    // disabled rows as well.
    EXPECT_EQ(std::strlen(com_tbl[i]), 6u) << i;
    if (std::strcmp(com_tbl[i], "xxxxxx") == 0) ++disabled;
  }
  EXPECT_EQ(disabled, 12);
  EXPECT_EQ(search_rword("par_ap"), 0);
  EXPECT_EQ(search_rword("ins_ap"), 7);
  EXPECT_EQ(search_rword("ldstsa"), 8);
  EXPECT_EQ(search_rword("lsctsa"), 17);
  // group = (row - 18) / 8, core = (row - 18) mod 8.
  const char* groups[10] = {"ldsts", "fixps", "fltps", "ldstv", "fixpv",
                            "fltpv", "miscv", "brnch", "cntrl", "lscts"};
  // Ten groups of eight rows fill 18 to 97, which is why selopa must be found at 98. For example
  // "fltpv3" has g = 5 and c = 3, giving 18 + 40 + 3 = 61. Inserting a row anywhere before these
  // shifts the numbers that follow.
  for (int g = 0; g < 10; ++g)
    for (int c = 0; c < 8; ++c)
      EXPECT_EQ(search_rword((std::string(groups[g]) + char('0' + c)).c_str()), 18 + 8 * g + c);
  EXPECT_EQ(search_rword("selopa"), 98);
  EXPECT_EQ(search_rword("supop7"), 115);
  EXPECT_EQ(search_rword("reg_no"), 116);
  // Twelve rows share this text, but a lookup can return one row only, and it has to be 132. A
  // line that names "xxxxxx" is still refused, as the case table below checks.
  EXPECT_EQ(search_rword("xxxxxx"), 132);
  EXPECT_EQ(search_rword("out_ps"), 135);
  EXPECT_EQ(search_rword("out_np"), 155);
  EXPECT_EQ(search_rword("hal_md"), 199);
  EXPECT_EQ(search_rword("gtscva"), 201);
  EXPECT_EQ(search_rword("lshms7"), 226);
  EXPECT_EQ(search_rword("flt_md"), 260);
  EXPECT_EQ(search_rword("instf0"), 261);
  EXPECT_EQ(search_rword("ioits7"), 286);
  EXPECT_EQ(search_rword("instf9"), 319);
  EXPECT_EQ(search_rword("userda"), 330);
  // A keyword that is not in the table gives 331, the table size. That is one past the last valid
  // row, so the result has to be tested before it is used as an index into com_tbl.
  EXPECT_EQ(search_rword("foobar"), 331);
}

// One row of the table-driven test: a parameter line, a way to read the state it leaves, the
// number expected there, and the messages expected.
struct Case {
  const char* line;
  // Called after the line has run, so it sees the new state and not the state at the time the
  // table was built. Some getters pack two fields into one number: for cnd_tm=c100 the code 6 and
  // the value 100 become 6 * 100000 + 100 = 600100.
  std::function<long long()> get;
  long long want;
  // An empty list means silence, not that the word was known: arnamd=foo logs nothing and takes
  // the code 0x4e.
  Lines msgs;  // lines after the echo
};

// The expression is computed in its own type and widened afterwards, so a product that needs more
// than 32 bits must contain a long long itself, as the ran_in row does with 1000ll. Fields that
// may have the top bit set go through uint32_t first, otherwise a signed field would be
// sign-extended and miss 0xFFFFFFFF.
#define F(expr) [] { return static_cast<long long>(expr); }

TEST_F(GenTest, KeywordLinesAndTheirValuesOrRefusals) {
  // This has to stay a reference to the global. The lambdas made by F capture nothing, and they
  // can name p only because it is bound to an object with static storage; a local copy would not
  // compile there, and would not follow the changes either.
  const PARAMETER& p = Parameter;
  // Limits are tested in pairs, the last value taken and the first refused: cmb_no accepts 20 and
  // 50256, while 19 and 50257 leave 500. A refusal can still leave traces. sys_md=xyz is refused
  // yet marks Set_data[2] as 'I', and dfopsp=10/zz/20 keeps item 10, written before the bad one,
  // but never reaches 20. Units are converted on the way in: t1440 is stored as 1440 * 60 = 86400.
  const std::vector<Case> cases = {
      // Time limits and counts.
      {"cnd_tm=c100", F(p.cnd_tm * 100000 + p.cnd_tm_val), 6 * 100000 + 100, {}},
      {"cnd_tm=c65535", F(p.cnd_tm_val), 65535, {}},
      {"cnd_tm=c0", F(p.cnd_tm * 100000 + p.cnd_tm_val), 6 * 100000 + 1, {ILLEGAL}},
      {"cnd_tm=c65536", F(p.cnd_tm_val), 1, {ILLEGAL}},
      {"cnd_tm=t1440", F(p.cnd_tm * 100000 + p.cnd_tm_val), 5 * 100000 + 86400, {}},
      {"cnd_tm=t1441", F(p.cnd_tm_val), 1, {ILLEGAL}},
      {"cnd_tm=t0", F(p.cnd_tm_val), 1, {ILLEGAL}},
      {"cnd_tm=endl", F(p.cnd_tm * 100000 + p.cnd_tm_val), 4 * 100000, {}},
      {"cnd_tm=x5", F(p.cnd_tm_val), 1, {ILLEGAL}},
      {"cmb_no=19", F(p.cmb_no), 500, {ILLEGAL}},
      {"cmb_no=20", F(p.cmb_no), 20, {}},
      {"cmb_no=50256", F(p.cmb_no), 50256, {}},
      {"cmb_no=50257", F(p.cmb_no), 500, {ILLEGAL}},
      {"cmb_no=100000", F(p.cmb_no), 500, {ILLEGAL}},
      {"cmb_no=ran", F(Set_data[113]), 'R', {}},
      {"ina_no=7", F(p.ina_no), 256, {ILLEGAL}},
      {"ina_no=1000", F(p.ina_no), 1000, {}},
      {"agn_ap=15", F(p.agn_ap), 15, {}},
      {"agn_ap=16", F(p.agn_ap), 0x17, {ILLEGAL}},
      {"rmm_sz=128", F(p.rmm_sz), 128, {}},
      {"rmm_sz=129", F(p.rmm_sz), 0, {ILLEGAL}},
      {"vdr_wr=10", F(p.vdr_wr), 10, {}},
      {"vdr_wr=ran", F(p.vdr_wr * 1000 + Set_data[210]), 5 * 1000 + 'D', {}},
      {"mscore=9", F(p.mscore), 9, {}},
      {"mscore=10", F(p.mscore), 0x17, {ILLEGAL}},
      {"mscore=-3", F(p.mscore), -3, {}},
      {"dbg_cs=1/2", F(p.dbg_cs), 12, {}},
      {"dbg_rn=1g2", F(p.dbg_rn * 0x10000 + p.dbg_rn_val), 1 * 0x10000 + 0x12, {}},
      {"dbg_rn=no", F(p.dbg_rn), 2, {}},
      // Ranges and words.
      {"vlr_in=l100", F(p.vlr_in), 100, {}},
      {"vlr_in=l0", F(p.vlr_in), 0, {}},
      {"vlr_in=l257", F(p.vlr_in), 256, {ILLEGAL}},
      {"vlr_in=max", F(Set_data[164]), 'M', {}},
      {"vlr_in=ran", F(Set_data[164]), 'R', {}},
      {"reg_no=1/16", F(p.reg_no), 0x35, {}},
      {"reg_no=ran", F(Set_data[112]), 'R', {}},
      {"vrg_no=1/3", F(p.vrg_no * 1000 + Set_data[244]), 0x13 * 1000 + 'I', {ILLEGAL}},
      {"vmr_no=1/32", F(p.vmr_no * 1000 + Set_data[252]), 0x13 * 1000 + 'I', {ILLEGAL}},
      {"sys_md=xyz", F(p.sys_md * 1000 + Set_data[2]), 7 * 1000 + 'I', {ILLEGAL}},
      {"ie3_md=xyz", F(p.ie3_md * 1000 + Set_data[163]), 0x2e * 1000 + 'D', {ILLEGAL}},
      {"dat_sz=128kb", F(p.dat_sz_byte * 1000 + p.dat_sz), 131072 * 1000 + 0x45, {}},
      {"dat_sz=8mb", F(p.dat_sz_byte), 8388608, {}},
      {"p256md=yes", F(p.p256md), 1, {}},
      {"p256md=no", F(p.p256md), 2, {}},
      {"ind_md=ps6", F(p.ind_md), 0x51, {}},
      {"ind_md=ps5", F(p.ind_md), 0x51, {}},
      {"arnamd=foo", F(p.arnamd * 1000 + Set_data[221]), 0x4e * 1000 + 'I', {}},
      {"arnamd=no4b", F(p.arnamd), 0x4c, {}},
      {"flt_md=rand", F(p.flt_md * 1000 + Set_data[213]), 0x3b * 1000 + 'R', {}},
      {"flt_md=8b", F(p.flt_md), 0x61, {}},
      {"lvl_md=md2", F(p.lvl_md), 0x65, {}},
      {"dmapgm=256mb", F(p.dmapgm), 0x5d, {}},
      {"dmaout=all", F(p.dmaout), 0x13, {}},
      {"ill_ex=yes", F(p.ill_ex), 2, {ILLEGAL}},
      {"out_rq=yes", F(p.out_rq), 1, {}},
      {"out_us=yes", F(p.out_us), 1, {}},
      {"outiod=yes", F(p.outiod), 1, {}},
      {"out_ps=maybe", F(p.out_ps), 2, {ILLEGAL}},
      {"dbg_ap=whatever", F(p.dbg_ap), 1, {}},
      {"sel_cp=all", F(p.sel_cp), 0, {}},
      {"sel_cp=3", F(p.sel_cp), 0x24, {}},
      {"selcls=x", F(p.selcls), 0x24, {}},
      // Hex fields.
      {"ran_in=89abcdef", F(exc_new_seed * 1000ll + p.ran_in), 0x89abcdefll * 1000 + 0x24, {}},
      {"ran_in=1234567", F(p.ran_in), 0x23, {ILLEGAL}},
      {"ran_in=123456789", F(p.ran_in), 0x23, {ILLEGAL}},
      {"ran_in=1234567g", F(p.ran_in), 0x23, {ILLEGAL}},
      {"ran_in=0", F(p.ran_in * 1000 + Set_data[6]), 0x23 * 1000 + 'I', {}},
      {"dmaduh=ffff", F(static_cast<uint32_t>(p.dmaduh)), 0xFFFFFFFFll, {}},
      {"dmaduh=1234", F(static_cast<uint32_t>(p.dmaduh)), 0x12340000ll, {}},
      {"dmadue=0000abcd", F(static_cast<uint32_t>(p.dmadue)), 0xabcdll, {}},
      {"dmaduh=123", F(static_cast<uint32_t>(p.dmaduh)), 0xFFFFFFFFll, {ILLEGAL}},
      {"dmaduh=12x4", F(static_cast<uint32_t>(p.dmaduh)), 0xFFFFFFFFll, {ILLEGAL}},
      {"dfopsp=10/*10", F(p.dfopsp[0x10]), 0, {}},
      {"dfopsp=10/2f", F(p.dfopsp[0x10] * 10 + p.dfopsp[0x2f]), 11, {}},
      {"dfopsp=10/zz/20", F(p.dfopsp[0x10] * 10 + p.dfopsp[0x20]), 10, {ILLEGAL}},
      {"dfopsp=1/20", F(p.dfopsp[0x20]), 0, {ILLEGAL}},
      // Sizes.
      {"dmasiz=64k", F(p.dmasiz_byte), 65536, {}},
      {"dmasiz=1024m", F(p.dmasiz_byte), 0x40000000, {}},
      {"dmasiz=1025m", F(p.dmasiz_byte), 16384, {ILLEGAL}},
      {"dmasiz=4096m", F(p.dmasiz_byte), 16384, {ILLEGAL}},
      {"dmasiz=6", F(p.dmasiz_byte), 16384, {ILLEGAL}},
      {"dmasiz=64K", F(p.dmasiz_byte), 16384, {ILLEGAL}},
      {"dmasiz=12345678901", F(p.dmasiz_byte), 16384, {ILLEGAL}},
      {"dmaofs=1023m", F(p.dmaofs_byte), 1023ll << 20, {}},
      {"dmaofs=1024m", F(p.dmaofs_byte), 0, {ILLEGAL}},
      {"dmadnm=256", F(p.dmadnm), 256, {}},
      {"dmadnm=257", F(p.dmadnm), 16, {ILLEGAL}},
      {"dmadnm=0", F(p.dmadnm), 16, {ILLEGAL}},
      {"dmadsz=4-1k,8,16-32", F(p.dmadsz_cnt * 1000000 + p.dmadsz_max[0]), 3 * 1000000 + 1024, {}},
      {"dmadsz=8-4", F(p.dmadsz_cnt * 1000000 + p.dmadsz_min[0]), 1 * 1000000 + 4, {ILLEGAL}},
      {"dmadsz=8/6", F(p.dmadsz_cnt * 1000000 + p.dmadsz_min[0]), 1 * 1000000 + 4, {ILLEGAL}},
      {"dmadsz=512m", F(p.dmadsz_cnt), 1, {ILLEGAL}},
      // Refused keywords and unknown ones.
      {"foobar=1", F(0), 0, {ILLEGAL}},
      {"xxxxxx=1", F(0), 0, {ILLEGAL}},
      {"pag_at=1", F(0), 0, {ILLEGAL}},
      {"wb_adr=1", F(0), 0, {ILLEGAL}},
      {"iotype=1", F(0), 0, {ILLEGAL}},
      {"ioits3=1", F(0), 0, {ILLEGAL}},
      {"adb_md=1", F(0), 0, {ILLEGAL}},
      {"evl_mn=1", F(0), 0, {}},
      {"axm_sz=1", F(p.axm_sz_byte), 1024, {"E XMU INSTRUCTION IS NOT SELECTED."}},
      {"rna_ts=1", F(Set_data[182]), 'D', {ILLEGAL}},
      {"gcr_ts=yes", F(p.gcr_ts), 2, {"E CANNOT SET GCR_TS=YES (SELCLS UNMATCH)"}},
      {"gbc_ts=yes", F(p.gbc_ts), 2, {"E CANNOT SET GBC_TS=YES (SELCLS UNMATCH)"}},
      {"gcr_ts=no", F(Set_data[180]), 'I', {}},
      // Group weights.
      {"ldstsa=5", F(Ins_gp[0][0] * 100 + Ins_gp[7][0]), 505, {}},
      {"ldsts0=11", F(Ins_gp[0][0]), 1, {ILLEGAL}},
      {"fixps3=ran", F(Ins_gp[3][1] * 1000 + Set_data[sd_group(3, 1)]), 1 * 1000 + 'R', {}},
      {"fixps3=10", F(Ins_gp[3][1] * 1000 + groupa_flg[1]), 10 * 1000 + 0, {}},
      {"gtscv2=4", F(Ins_gp[2][10]), 4, {}},
      {"lshmsa=2", F(Ins_gp[0][11] + Ins_gp[7][11]), 4, {}},
      // Files.
      {"instf3=abcdefg", F(std::strcmp(inst_file_name[3], "abcdefg")), 0, {}},
      {"instf3=abcdefgh", F(inst_file_name[3][0]), 0, {ILLEGAL}},
      {"userd9=x", F(data_file_name[9][0]), 'x', {}},
      {"userda=dat", F(data_file_name[0][0] + data_file_name[17][0] + data_file_name[18][0]),
       2 * 'd', {}},
  };
  for (const Case& c : cases) {
    // Each row starts from a fresh state, so rows can be reordered or added freely, and the value
    // seen after a refusal does not depend on the row before.
    gen_state_reset();
    // The line must run before c.get() is called. The messages are kept here so that both checks
    // can report the same row.
    Lines got = set(c.line);
    EXPECT_EQ(c.get(), c.want) << c.line;
    EXPECT_EQ(got, c.msgs) << c.line;
  }
}

// This calls parm_set directly, because set() returns only the lines after the echo, without their
// stamps. The literal 09:07 requires the clock used by the log to be held fixed during the test.
TEST_F(GenTest, EchoIsUpperCasedWithStamp) {
  parm_set("cnd_tm=c100");
  EXPECT_EQ(log(), "09:07 CND_TM=C100\n");
}

TEST_F(GenTest, UnknownKeywordEchoThenRefusal) {
  parm_set("abcdef=7");
  EXPECT_EQ(log(), "09:07 ABCDEF=7\n09:07 E ILLEGAL PARAMETER.\n");
}

TEST_F(GenTest, ParApNoRestoresDefaults) {
  set("cmb_no=100");
  set("ldstsa=7");
  set("dmasiz=64k");
  // Proves that the first line took effect; without it the check for 500 below would also pass if
  // cmb_no had never changed.
  EXPECT_EQ(Parameter.cmb_no, 100);
  set("par_ap=no");
  EXPECT_EQ(Parameter.cmb_no, 500);
  EXPECT_EQ(Ins_gp[0][0], 1);
  EXPECT_EQ(Parameter.dmasiz_byte, 16384u);
  EXPECT_EQ(Parameter.par_ap, 2);
  // par_ap keeps its own 'I' while cmb_no goes back to 'D', so restoring the defaults must not
  // wipe the mark of the line that asked for it.
  EXPECT_EQ(Set_data[sd::par_ap], 'I');
  EXPECT_EQ(Set_data[sd::cmb_no], 'D');
}

TEST_F(GenTest, ParApRanMarksTheDrawSet) {
  set("par_ap=ran");
  // Only the marks are checked here, not drawn values. 'R' means the item is left to a random
  // draw, the same mark that cmb_no=ran or reg_no=ran sets for a single item.
  for (int i : {2, 112, 113, 114, 115, 118, 120, 121, 122, 123, 163, 164, 167})
    EXPECT_EQ(Set_data[i], 'R') << i;
  for (int c = 0; c < 8; ++c) {
    for (int g : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10}) EXPECT_EQ(Set_data[sd_group(c, g)], 'R');
    // Groups 9, 11 and 12 stay out of the draw. Group 11 is the column that the lshms keywords
    // write, so par_ap=ran leaves those weights at their default mark.
    for (int g : {9, 11, 12}) EXPECT_EQ(Set_data[sd_group(c, g)], 'D');
  }
  EXPECT_EQ(Set_data[sd::par_ap], 'R');
  EXPECT_EQ(Parameter.recycl, 2);
  // 'C' marks a value changed as a side effect of another line, as opposed to 'I' for a value the
  // line itself named. The hal_md and report mode tests rely on the same difference.
  EXPECT_EQ(Set_data[sd::recycl], 'C');
  EXPECT_EQ(Set_data[sd::flt_md], 'D');
}

TEST_F(GenTest, SmInsInterlocks) {
  // No line has touched rcm_md yet, so the refusal also shows that it starts as yes. In these
  // switches 1 stands for yes and 2 for no.
  EXPECT_EQ(set("sm_ins=yes"), Lines{"E CANNOT SET SM_INS=YES BECAUSE RCM_MD=YES"});
  EXPECT_EQ(Parameter.sm_ins, 2);
  set("rcm_md=no");
  set("mul_md=yes");
  EXPECT_EQ(set("sm_ins=yes"), Lines{"E CANNOT SET SM_INS=YES BECAUSE MUL_MD=YES"});
  set("mul_md=no");
  EXPECT_EQ(set("sm_ins=yes"), Lines{});
  EXPECT_EQ(Parameter.sm_ins, 1);
  // With sm_ins on, a weight for a single core is refused and stays at 1, while the form ending in
  // "a" is still taken because it gives the cores the same weight.
  EXPECT_EQ(set("ldsts0=3"), Lines{"E CANNOT SET EACH AP INST RATIO BECAUSE SM_INS=YES."});
  EXPECT_EQ(Ins_gp[0][0], 1);
  EXPECT_EQ(set("ldstsa=3"), Lines{});
  // The lock works in both directions: mul_md and rcm_md block sm_ins, and once sm_ins is on they
  // can no longer be turned on themselves.
  EXPECT_EQ(set("mul_md=yes"), Lines{"E CANNOT CHANGE MUL_MD BECAUSE SM_INS=YES"});
  EXPECT_EQ(set("rcm_md=yes"), Lines{"E CANNOT CHANGE RCM_MD BECAUSE SM_INS=YES"});
  EXPECT_EQ(Parameter.rcm_md, 2);
}

TEST_F(GenTest, SmInsRefusedAfterOneCoresRatio) {
  set("rcm_md=no");
  set("brnch4=2");
  // What counts is how the weight was last set, not its value. Core 4 holds 2 after brnch4=2 and
  // again after brncha=2, but only the second form lets sm_ins through.
  EXPECT_EQ(set("sm_ins=yes"), Lines{"E CANNOT SET SM_INS=YES (EACH AP INST RATIO WAS SET)"});
  set("brncha=2");  // all cores again
  EXPECT_EQ(set("sm_ins=yes"), Lines{});
  // lscts is not checked.
  gen_state_reset();
  set("rcm_md=no");
  set("lscts4=2");
  EXPECT_EQ(set("sm_ins=yes"), Lines{});
}

TEST_F(GenTest, HalMdSideEffects) {
  set("mul_md=yes");
  Lines got = set("hal_md=yes");
  // The vector comparison fixes the order of the three warnings as well as their text. mul_md was
  // turned on beforehand so that its forced change from 1 to 2 can be seen.
  EXPECT_EQ(got, (Lines{"W RCM_MD HAS BEEN CHANGED TO NO", "W MUL_MD HAS BEEN CHANGED TO NO",
                        "W INA_SZ HAS BEEN CHANGED TO 128B"}));
  EXPECT_EQ(Parameter.rcm_md, 2);
  EXPECT_EQ(Set_data[sd::rcm_md], 'C');
  EXPECT_EQ(Parameter.mul_md, 2);
  EXPECT_EQ(Parameter.ina_sz, 0x17);
  // The size is held twice, as a code and as a byte count, and a forced change has to update both.
  EXPECT_EQ(Parameter.ina_sz_byte, 128);
  EXPECT_EQ(Set_data[sd::ina_sz], 'C');
  EXPECT_EQ(Parameter.hal_md, 1);
  EXPECT_EQ(Test_Type, 'F');
  // The two spaces before BECAUSE belong to the expected text, and the comparison is exact.
  EXPECT_EQ(set("rcm_md=yes"), Lines{"E CANNOT CHANGE RCM_MD  BECAUSE WIZDOM MODE=YES"});
  set("hal_md=no");
  EXPECT_EQ(Test_Type, 'T');
}

TEST_F(GenTest, ArBndRules) {
  EXPECT_EQ(set("ar_bnd=32"), Lines{"E CANNOT SET AR_BND BECAUSE SM_INS=NO."});
  set("rcm_md=no");
  set("sm_ins=yes");
  // 8 is not a multiple of 16 either, yet it gets the range message, so the range is checked
  // before the alignment. 65552 is 65536 + 16, aligned but too large, and 24 is in range but not
  // aligned.
  EXPECT_EQ(set("ar_bnd=8"), Lines{"E INPUT AR_BND IS ILLEGAL."});
  EXPECT_EQ(set("ar_bnd=65552"), Lines{"E INPUT AR_BND IS ILLEGAL."});
  EXPECT_EQ(set("ar_bnd=24"), Lines{"E INPUT AR_BND IS NOT A MULTIPLE OF 16."});
  EXPECT_EQ(set("ar_bnd=65536"), Lines{});
  EXPECT_EQ(Parameter.ar_bnd, 65536);
  EXPECT_EQ(set("ar_bnd=48"), Lines{});
  // 48 is 3 * 16, good enough alone but not a multiple of 32, so 8mb is refused until ar_bnd
  // becomes 64. Once 8mb is set the rule applies from the other side, and 80 = 5 * 16 is turned
  // down with a different message.
  EXPECT_EQ(set("dat_sz=8mb"), Lines{"E CANNOT SET DAT_SZ (AR_BND <> MULTIPLE OF 32)"});
  EXPECT_EQ(set("ar_bnd=64"), Lines{});
  EXPECT_EQ(set("dat_sz=8mb"), Lines{});
  EXPECT_EQ(set("ar_bnd=80"), Lines{"E PLEASE INPUT A MULTIPLE OF 32 BECAUSE DAT_SZ=8MB."});
}

TEST_F(GenTest, SimulationInterlocks) {
  set("exc_sm=yes");
  EXPECT_EQ(Parameter.exc_sm, 1);
  EXPECT_EQ(set("dat_sz=8mb"), Lines{"E NOT SIMULATER LESS."});
  EXPECT_EQ(Parameter.dat_sz, 0x11);
  EXPECT_EQ(Set_data[sd::dat_sz], 'I');
  // Simulation is still on from the first half; without this reset dat_sz=8mb would be refused
  // again and the opposite order could not be tested.
  gen_state_reset();
  set("dat_sz=8mb");
  EXPECT_EQ(set("exc_sm=yes"), Lines{"E CAN NOT SIMULATION. (MODEL IS TOO BIG)"});
  EXPECT_EQ(set("tst_md=sim"), Lines{"E CAN NOT SIMULATION. (MODEL IS TOO BIG)"});
  EXPECT_EQ(Set_data[sd::tst_md], 'I');
  gen_state_reset();
  EXPECT_EQ(set("tst_md=whatever"), Lines{});
  EXPECT_EQ(Parameter.tst_md, 0x4e);
  // tst_md turns the simulation on by itself, which is why exc_sm=no is then ignored without a
  // message.
  EXPECT_EQ(Parameter.exc_sm, 1);
  EXPECT_EQ(set("exc_sm=no"), Lines{});  // nothing at all while tst_md is sim
  EXPECT_EQ(Parameter.exc_sm, 1);
  EXPECT_EQ(set("dircts=yes"), Lines{"E NO SWSIM WHEN NODE DIRECT CONNECT TEST."});
  // A direct connect test overrides even the simulation that tst_md had turned on: exc_sm is
  // forced to no, and the flag keeps it off until dircts=no clears it.
  EXPECT_EQ(Parameter.exc_sm, 2);
  EXPECT_EQ(direct_connect_flg, 0xFF);
  set("tst_md=none");
  EXPECT_EQ(set("exc_sm=yes"), Lines{"E NO SWSIM WHEN NODE DIRECT CONNECT TEST."});
  set("dircts=no");
  EXPECT_EQ(direct_connect_flg, 0);
  EXPECT_EQ(set("exc_sm=yes"), Lines{});
}

TEST_F(GenTest, ReportModeInterlock) {
  EXPECT_EQ(set("rep_md=erep"), Lines{});
  // Whichever line comes second meets the conflict, but with different results. exc_al=incr wins
  // and moves rep_md to 0x1e with an information line, whereas rep_md=erep after it is refused,
  // though its mark still becomes 'I'.
  EXPECT_EQ(set("exc_al=incr"), Lines{"I  CHANGE PARAM. OF REPORT MODE (REP_MD=ERSP)"});
  EXPECT_EQ(Parameter.rep_md, 0x1e);
  EXPECT_EQ(Set_data[sd::rep_md], 'C');
  EXPECT_EQ(set("rep_md=erep"), Lines{"E NOT ANALIZER LESS."});
  EXPECT_EQ(Set_data[sd::rep_md], 'I');
}

TEST_F(GenTest, MscoreNoneKeepsNumberMarksD) {
  set("mscore=5");
  EXPECT_EQ(Set_data[sd::mscore], 'I');
  set("mscore=none");
  // The number is left alone, so the mark is the only thing that tells mscore=none from mscore=5.
  EXPECT_EQ(Parameter.mscore, 5);
  EXPECT_EQ(Set_data[sd::mscore], 'D');
}

TEST_F(GenTest, DmadszBadItemRestoresFirstRange) {
  set("dmadsz=8-16,32-64");
  EXPECT_EQ(Parameter.dmadsz_cnt, 2);
  EXPECT_EQ(set("dmadsz=100-200,300-400,9-8"), Lines{ILLEGAL});
  EXPECT_EQ(Parameter.dmadsz_min[0], 8u);  // restored
  EXPECT_EQ(Parameter.dmadsz_max[0], 16u);
  EXPECT_EQ(Parameter.dmadsz_min[1], 300u);  // written before the bad item, stays
  // Ranges are written into the arrays while the list is read, but the count and the text change
  // only when the whole list is good, so both still describe the old list here.
  EXPECT_EQ(Parameter.dmadsz_cnt, 2);
  EXPECT_STREQ(Parameter.dmadsz_text, "8-16,32-64");
  // 128 items are taken, a 129th is refused.
  std::string many;
  // The items 4 to 512 take 358 digits and 127 commas, 485 characters in all, so this list fails
  // on length although its 128 items are within the count.
  for (int i = 0; i < 128; ++i) {
    if (i) many.push_back(',');
    many.append(std::to_string(4 * (i + 1)));
  }
  EXPECT_EQ(set("dmadsz=" + many), Lines{ILLEGAL});  // longer than the 256-byte text field
  std::string fits;
  // One-digit items give 128 + 127 = 255 characters, which just fits a 256-byte field with its
  // terminating zero.
  for (int i = 0; i < 128; ++i) {
    if (i) fits.push_back(',');
    fits.push_back('4');
  }
  EXPECT_EQ(set("dmadsz=" + fits), Lines{});
  EXPECT_EQ(Parameter.dmadsz_cnt, 128);
  EXPECT_EQ(set("dmadsz=" + fits + ",4"), Lines{ILLEGAL});
  EXPECT_EQ(Parameter.dmadsz_cnt, 128);
}

TEST_F(GenTest, RansbzNeedsItsSwitch) {
  // This part needs WQ_ransbz to be unset when the test starts. The request is then dropped
  // without a message: the value stays 2 and only the mark shows that the line was seen.
  EXPECT_EQ(set("ransbz=yes"), Lines{});
  EXPECT_EQ(Parameter.ransbz, 2);
  EXPECT_EQ(Set_data[sd::ransbz], 'I');
  setenv("WQ_ransbz", "YES", 1);
  EXPECT_EQ(set("ransbz=yes"), Lines{});
  EXPECT_EQ(Parameter.ransbz, 1);
  EXPECT_EQ(set("ransbz=maybe"), Lines{ILLEGAL});
  // The environment belongs to the whole process, so a variable left behind would change the
  // result of later tests, including a repeat of this one.
  unsetenv("WQ_ransbz");
}

TEST_F(GenTest, RoncexGivesLshmsToCoresUnderTest) {
  // The flag has to be cleared before the line runs, because roncex works from the flags as they
  // are at that moment. Row 5 then gets weight 0 and the other 17 rows get 1.
  Test_ap_info[0].flags[5] = 0;
  set("roncex=yes");
  for (int c = 0; c < 18; ++c) EXPECT_EQ(Ins_gp[c][11], c == 5 ? 0 : 1) << c;
}

TEST_F(GenTest, NoVectorPipeRefusesVectorGroups) {
  Vpu_info[8] = 0;
  // Covers forms for a single core and for all cores, since both must hit the check. fixpsa below
  // is a scalar group and must still pass with no vector pipe.
  for (const char* kw : {"fltpsa=3", "ldstv0=3", "fixpva=3", "fltpv2=3", "miscva=3", "gtscv1=3"})
    EXPECT_EQ(set(kw), Lines{"E NO VECTOR PIPE."}) << kw;
  EXPECT_EQ(set("fixpsa=3"), Lines{});
}

TEST_F(GenTest, BcfMdAndSqrtmdMovePointers) {
  set("bcf_md=fdv");
  // Pointers are compared, not contents, so the entry must refer to exactly this list. fdv
  // switches entry 0x1c to the second list, and fsb puts it back.
  EXPECT_EQ(test_inst_tbl[0x1c].bf_list, bf_bcf2);
  EXPECT_EQ(test_inst_tbl[0x18].bf_list, bf_bcf);
  set("bcf_md=fsb");
  EXPECT_EQ(test_inst_tbl[0x1c].bf_list, bf_bcf);
  EXPECT_EQ(test_inst_tbl[0xed].bf_list, nullptr);  // the default code moves nothing
  set("sqrtmd=none");
  EXPECT_EQ(test_inst_tbl[0xed].bf_list, bf_vsqrt_none);
  // The list is reachable from two places, entry 0xed and slot 36 of bfaf_adrs, and sqrtmd has to
  // move both or they would disagree.
  EXPECT_EQ(bfaf_adrs[36], bf_vsqrt_none);
  set("sqrtmd=vfmp");
  EXPECT_EQ(bfaf_adrs[36], bf_vsqrt_vfsq);
  EXPECT_EQ(Parameter.sqrtmd, 0x46);
  set("sqrtmd=rand");
  EXPECT_EQ(bfaf_adrs[36], bf_vsqrt_rand);
  EXPECT_EQ(Parameter.sqrtmd, 0x3b);
}

TEST_F(GenTest, RanInTime) {
  set("ran_in=time");
  // Only the code is checked, since a seed taken from the time cannot be predicted. A seed given
  // as eight hex digits leaves 0x24 instead.
  EXPECT_EQ(Parameter.ran_in, 0x05);
  EXPECT_EQ(Set_data[sd::ran_in], 'I');
}

TEST(NumberConversion, DecHexUnit) {
  EXPECT_EQ(ch_dec2int("123", 3), 123);
  EXPECT_EQ(_err_flag, 0);
  EXPECT_EQ(ch_dec2int("-12", 3), -12);
  EXPECT_EQ(ch_dec2int("-", 1), 0);
  // A bad character adds no digit but does not stop the conversion, so "1x2" still gives 12. The
  // result alone cannot reveal the error; _err_flag has to be read as well.
  EXPECT_EQ(ch_dec2int("1x2", 3), 12);
  EXPECT_EQ(_err_flag, 1);
  EXPECT_EQ(ch_dec2int("", 0), 0);
  EXPECT_EQ(ch_hex2int("fF", 2), 255);
  EXPECT_EQ(ch_hex2int("1g", 2), 1);
  EXPECT_EQ(_err_flag, 1);
  int v = 0;
  EXPECT_EQ(unitchg("16k", &v), 0);
  EXPECT_EQ(v, 16384);
  EXPECT_EQ(unitchg("3m", &v), 0);
  EXPECT_EQ(v, 3 << 20);
  EXPECT_EQ(unitchg("3M", &v), -1);
  EXPECT_EQ(unitchg("12345678901", &v), -1);
  EXPECT_EQ(unitchg("4096m", &v), -1);   // 2^32 does not fit: refused, not 0
  // 4194304 * 1024 is 2^32 again, reached through the other unit, so the overflow check must cover
  // k as well as m.
  EXPECT_EQ(unitchg("4194304k", &v), -1);
  EXPECT_EQ(unitchg("4095m", &v), 0);
  // 4095m is 4293918720, which fits in 32 bits but not in a positive int, so the result is read
  // back as unsigned.
  EXPECT_EQ(static_cast<uint32_t>(v), 4095u << 20);
  EXPECT_EQ(unitchg("9999999999", &v), -1);
}

TEST_F(GenTest, OneHundredTwentyEighthSelectEntryRefused) {
  std::vector<int> named;
  std::string list;
  for (int op = 0; op < 256 && named.size() < 128; ++op) {
    std::string n = test_inst_tbl[op].nemonic;
    // Both are left out so that the list holds only names the select keywords accept; vrsc, for
    // one, is reported as not found in the next test.
    if (n == "!!" || n == "vrsc") continue;
    named.push_back(op);
    list += (list.empty() ? "" : "/") + n;
  }
  // An assertion that stops the test, because named[126] and named[127] are read below and would
  // be out of range with fewer names.
  ASSERT_EQ(named.size(), 128u);
  // Messages about select lists go to standard output and not to the run log, so they have to be
  // captured rather than taken from what set() returns.
  testing::internal::CaptureStdout();
  set("selop0=" + list);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Op_selsup[0].sel_cnt, 127);
  EXPECT_EQ(Op_selsup[0].selected[126], named[126]);
  std::string last = test_inst_tbl[named[127]].nemonic;
  // The message pads the name with blanks to ten characters, so the expected text needs the same
  // padding.
  last.resize(10, ' ');
  EXPECT_EQ(out, "e  too many selected instructions (over 64) (core0)\n        " + last + "\n");
  // The line addressed core 0 alone, so the flag stays 0; selopa sets it to 0xFF in the next test.
  EXPECT_EQ(selopa_flg, 0);
}

TEST_F(GenTest, SelectListMessages) {
  testing::internal::CaptureStdout();
  set("selopa=vrsc/abcdefgh/lds");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "e  this instruction name not found\n        vrsc\n"
            "e  this instruction name is too long\n        abcdefgh\n");
  // The two bad names do not end the list: lds after them is still added to each of the 18 cores,
  // while entry 18 stays empty.
  for (int c = 0; c < 18; ++c) EXPECT_EQ(Op_selsup[c].sel_cnt, 1) << c;
  EXPECT_EQ(Op_selsup[18].sel_cnt, 0);
  EXPECT_EQ(selopa_flg, 0xFF);
  testing::internal::CaptureStdout();
  set("supop0=*lds");
  out = testing::internal::GetCapturedStdout();
  // A leading asterisk takes a name out of a list. lds is in core 0's select list but not in its
  // suppress list, so the two are kept apart and the removal finds nothing.
  EXPECT_EQ(out, "e  this instruction is not selected (core0)\n        lds       \n");
  testing::internal::CaptureStdout();
  set("selop1=lds,*lds,,add");  // core 1 holds lds from selopa
  out = testing::internal::GetCapturedStdout();
  // Traced item by item: lds is already there and is reported, *lds removes it, the empty item is
  // skipped silently, and add goes into the freed first slot, leaving a count of 1. A comma
  // separates items just as a slash does.
  EXPECT_EQ(out, "e  this instruction is already selected (core1)\n        lds       \n");
  EXPECT_EQ(Op_selsup[1].sel_cnt, 1);
  EXPECT_EQ(Op_selsup[1].selected[0], 0x48);
  testing::internal::CaptureStdout();
  set("selop1=add");
  out = testing::internal::GetCapturedStdout();
  // Lists carry over from one line to the next, so add is still held from the line before.
  EXPECT_EQ(out, "e  this instruction is already selected (core1)\n        add       \n");
}

// The 32 error lines and 3 information lines, as the run log shows them
// (upper-cased, after the time stamp).
TEST_F(GenTest, MessageTables) {
  // The position in this array is the message number passed to wr_err_msg, so a new text in the
  // middle would renumber those after it.
  const char* const errors[32] = {
      "e001 format error.",
      "e illegal keyword.",
      "e illegal parameter.",
      "e data size too big.",
      "e no vector pipe.",
      "e the ap is not configured.",
      "e not simulater less.",
      "e not analizer less.",
      "e can not simulation. (model is too big)",
      "e can not xmu instruction test.",
      "e parameter disthp is no.",
      "e009 iop is not configured.",
      "e hiop is not configured.",
      "e even hiop is not configured.",
      "e odd  hiop is not configured.",
      "e parameter disthp is not siop.",
      "e parameter disthp is not hiope.",
      "e parameter disthp is not hiopo.",
      "e the ap is not selected.",
      "e illegal cce number.",
      "e016 xmu is not configured.",
      "e004 illegal time.",
      "e xmu instruction is not selected.",
      "e illegal data size.",
      "e ps number over.",
      "e010 none test pair ch.",
      "e can not select.",
      "e can not ina instruction test.",
      "e illegal ina size.",
      "e no swsim when node direct connect test.",
      "e can not swsim because ina_sz too big.",
      "e IOITS specification was canceled.(not a privileged mode)",
  };
  const char* const infos[3] = {"i  change param. of simulater (exc_sm=no)",
                                "i  change param. of report mode (rep_md=ersp)",
                                "i  xmu is not configured"};
  auto upper = [](std::string t) {
    for (char& c : t)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return t;
  };
  // Empties the log first, so that the first message is compared with its own line only.
  take_lines();
  for (int n = 0; n < 32; ++n) {
    SCOPED_TRACE(n);
    // The stored text is checked in its original case and then again as logged; the logged form
    // alone could not show a change of case in the table.
    EXPECT_STREQ(err_msg_tbl[n], errors[n]);
    wr_err_msg(n);
    EXPECT_EQ(take_lines(), Lines{upper(errors[n])});
  }
  // The information texts are checked only through what wr_msg logs, without looking at a table
  // directly.
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    wr_msg(n);
    EXPECT_EQ(take_lines(), Lines{upper(infos[n])});
  }
}

}  // namespace
