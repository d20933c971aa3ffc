// defaults of every field, the marks, Ins_gp per core.
// The expected values are an independent table, written out by hand, of the
// value every field holds when no parameter file sets it; none is taken
// from def_set.
#include <cstring>

#include "gen_test_util.h"
#include "wq_inst.h"
#include "wq_mass.h"
#include "wq_rand.h"

namespace {

// Pins what def_set leaves behind: the parameter fields, the default marks, the group weights per
// core, and the bytes it must not touch. The first tests only read the globals, so they rely on
// the GenTest set-up having already run def_set on cleared tables. Two later tests change an input
// or dirty some fields and call def_set again, which shows what it decides from other globals and
// what it leaves alone. The record's size and field order and the word table are checked as well.
struct Expect {
  const char* name;
  // Wide enough for signed and unsigned 32-bit fields alike, so an expected -1 (dbg_cs, search_x3)
  // stays distinct from 0xFFFFFFFF (dmaduh, dmadue).
  long long actual;
  long long expected;
};

// Every row is compared even after one fails, so a single run lists all wrong defaults. A field
// without a row goes unchecked; a new parameter needs a row of its own.
TEST_F(GenTest, DefaultsOfEveryField) {
  const PARAMETER& p = Parameter;
  // Many of the expected values are word codes that also index para_wd: 0x17 is "none" there, 0x13
  // "all" and 0x3b "rand". Sizes appear in several forms that must agree, as with ina_sz, whose
  // value 2 goes with 2048 bytes. When a default changes, change each form of it here by hand;
  // copying the numbers out of def_set would make the test prove nothing.
  const Expect table[] = {
      {"par_ap", p.par_ap, 1},          {"cnd_tm mode", p.cnd_tm, 6},
      {"cnd_tm value", p.cnd_tm_val, 1}, {"sys_md", p.sys_md, 7},
      {"sys_md_x1", p.sys_md_x1, 0x0b}, {"sys_md_x2", p.sys_md_x2, 0x2a},
      {"dat_sz code", p.dat_sz, 0x11},  {"dat_sz bytes", p.dat_sz_byte, 1024},
      {"ran_in", p.ran_in, 0x23},       {"ins_ap", p.ins_ap, 2},
      {"reg_no", p.reg_no, 0x13},       {"vrg_no", p.vrg_no, 0x13},
      {"cmb_no", p.cmb_no, 500},        {"lop_cn", p.lop_cn, 1},
      {"int_mk", p.int_mk, 1},          {"exc_sm", p.exc_sm, 2},
      {"exc_al", p.exc_al, 0x17},       {"distap", p.distap, 2},
      {"ill_ex", p.ill_ex, 2},          {"tim_ex", p.tim_ex, 2},
      {"brt_ex", p.brt_ex, 2},          {"adv_of", p.adv_of, 2},
      {"stp_ex", p.stp_ex, 2},          {"com_er", p.com_er, 1},
      {"tst_md", p.tst_md, 0x17},       {"rep_md", p.rep_md, 0x1e},
      {"stc_dt", p.stc_dt, 1},          {"bef_sp", p.bef_sp, 2},
      {"bfo_vd", p.bfo_vd, 1},          {"bfo_vd_x1", p.bfo_vd_x1, 2},
      {"out_ps", p.out_ps, 2},          {"out_sr", p.out_sr, 2},
      {"out_vl", p.out_vl, 2},          {"out_vc", p.out_vc, 2},
      {"out_vm", p.out_vm, 2},          {"out_vr", p.out_vr, 2},
      {"out_vd", p.out_vd, 2},          {"out_cr", p.out_cr, 2},
      {"out_cn", p.out_cn, 2},          {"out_fx", p.out_fx, 2},
      {"out_fl", p.out_fl, 2},          {"out_ab", p.out_ab, 2},
      {"out_br", p.out_br, 2},          {"out_ex", p.out_ex, 2},
      {"out_pm", p.out_pm, 2},          {"out_lv", p.out_lv, 2},
      {"out_xm", p.out_xm, 2},          {"out_si", p.out_si, 2},
      {"out_mi", p.out_mi, 2},          {"out_cp", p.out_cp, 2},
      {"out_np", p.out_np, 2},          {"out_nd", p.out_nd, 2},
      {"out_rq", p.out_rq, 2},          {"out_rq_x1", p.out_rq_x1, 2},
      {"out_rq_x2", p.out_rq_x2, 2},    {"out_rq_x3", p.out_rq_x3, 2},
      {"outior", p.outior, 2},          {"outiod", p.outiod, 2},
      {"out_us", p.out_us, 2},          {"out_us_x1", p.out_us_x1, 2},
      {"dbg_bf", p.dbg_bf, 2},          {"dbg_af", p.dbg_af, 2},
      {"dbg_af_x1", p.dbg_af_x1, 2},    {"dbg_rn flag", p.dbg_rn, 2},
      {"dbg_rn value", p.dbg_rn_val, 0}, {"dbg_cs", p.dbg_cs, -1},
      {"search", p.search, 2},          {"search_x1", p.search_x1, 2},
      {"search_x2", p.search_x2, 0x25}, {"search_x3", p.search_x3, -1},
      {"shadow", p.shadow, 2},          {"shadow_x1", p.shadow_x1, 2},
      {"dbg_il", p.dbg_il, 2},          {"statil", p.statil, 2},
      {"disprn", p.disprn, 2},          {"simmsg", p.simmsg, 2},
      {"simtbl", p.simtbl, 2},          {"simfet", p.simfet, 2},
      {"simexp", p.simexp, 2},          {"msganl", p.msganl, 2},
      {"msgvec", p.msgvec, 2},          {"msgvec_x1", p.msgvec_x1, 2},
      {"sel_cp", p.sel_cp, 0},          {"dbg_ap", p.dbg_ap, 2},
      {"dbg_ps", p.dbg_ps, 2},          {"put_md", p.put_md, 2},
      {"ie3_md", p.ie3_md, 0x2e},       {"ie3_md_x1", p.ie3_md_x1, 0},
      {"vlr_in", p.vlr_in, 256},        {"byp_md", p.byp_md, 2},
      {"vgt_mk", p.vgt_mk, 1},          {"axm_sz code", p.axm_sz, 0x2f},
      {"axm_sz count", p.axm_sz_cnt, 1}, {"axm_sz bytes", p.axm_sz_byte, 1024},
      {"constd", p.constd, 2},          {"sysout", p.sysout, 0x17},
      {"hal_md", p.hal_md, 2},          {"hal_md_x1", p.hal_md_x1, 2},
      {"comprs", p.comprs, 0x09},       {"comprs_x1", p.comprs_x1, 2},
      {"dld_md", p.dld_md, 0x09},       {"lngext", p.lngext, 2},
      {"lngext_x1", p.lngext_x1, 2},    {"gcr_ts", p.gcr_ts, 2},
      {"ixsles", p.ixsles, 2},          {"ixsles_x1", p.ixsles_x1, 0},
      {"ina_sz code", p.ina_sz, 0x2f},  {"ina_sz value", p.ina_sz_val, 2},
      {"ina_sz bytes", p.ina_sz_byte, 2048}, {"ina_no", p.ina_no, 256},
      {"ina_no_x1", p.ina_no_x1, 2},    {"ina_no_x2", p.ina_no_x2, 2},
      {"recycl", p.recycl, 1},          {"hug_md", p.hug_md, 1},
      {"p256md", p.p256md, 2},          {"roncex", p.roncex, 2},
      {"cmp_md", p.cmp_md, 0x3d},       {"rcm_md", p.rcm_md, 1},
      {"mul_md", p.mul_md, 2},          {"sm_ins", p.sm_ins, 2},
      {"bcf_md", p.bcf_md, 0x41},       {"adr_al", p.adr_al, 2},
      {"supsar", p.supsar, 1},          {"supsar_x1", p.supsar_x1, 2},
      {"sup_vd", p.sup_vd, 2},          {"vfsxcm", p.vfsxcm, 2},
      {"agn_ap", p.agn_ap, 0x17},       {"rmm_sz", p.rmm_sz, 0},
      {"ar_bnd", p.ar_bnd, 0},          {"inabwn", p.inabwn, 2},
      {"gbc_ts", p.gbc_ts, 2},          {"ocache", p.ocache, 2},
      {"d256md", p.d256md, 2},          {"dfopmd", p.dfopmd, 2},
      {"spu_rt", p.spu_rt, 2},          {"except", p.except, 2},
      {"flt_md", p.flt_md, 0x17},       {"vdr_wr", p.vdr_wr, 5},
      {"dircts", p.dircts, 2},          {"icecmp", p.icecmp, 2},
      {"selcls", p.selcls, 0},          {"altnat", p.altnat, 2},
      {"kxinst", p.kxinst, 1},          {"sqrtmd", p.sqrtmd, 0x47},
      {"sqrtmd_x1", p.sqrtmd_x1, 0x48}, {"sqrtmd_x2", p.sqrtmd_x2, 0},
      {"arnamd", p.arnamd, 0x4a},       {"cmp_al", p.cmp_al, 1},
      {"ind_md", p.ind_md, 0x3b},       {"vl_rnd", p.vl_rnd, 2},
      {"adb_of", p.adb_of, 2},          {"dmasiz bytes", static_cast<long long>(p.dmasiz_byte), 16384},
      {"dmadnm", p.dmadnm, 16},         {"dmadsz count", p.dmadsz_cnt, 1},
      {"dmadsz min 1", static_cast<long long>(p.dmadsz_min[0]), 4},
      {"dmadsz max 1", static_cast<long long>(p.dmadsz_max[0]), 1024},
      {"dmakxm", p.dmakxm, 1},          {"dmavhm", p.dmavhm, 1},
      {"dmakxr", p.dmakxr, 2},          {"dma_cr", p.dma_cr, 2},
      {"dmapgm", p.dmapgm, 0x13},       {"dmapgb", p.dmapgb, 2},
      {"dmapri", p.dmapri, 1},          {"dmaout", p.dmaout, 2},
      {"hmaout", p.hmaout, 2},          {"dmaofs bytes", static_cast<long long>(p.dmaofs_byte), 0},
      {"dmaduh", static_cast<uint32_t>(p.dmaduh), 0xFFFFFFFFll},
      {"dmadue", static_cast<uint32_t>(p.dmadue), 0xFFFFFFFFll},
      {"dmaexc", p.dmaexc, 2},          {"dmatst", p.dmatst, 1},
      {"hmakxm", p.hmakxm, 1},          {"hmavhm", p.hmavhm, 1},
      {"hmakxr", p.hmakxr, 1},          {"mscore", p.mscore, 0x17},
      {"cac_ex", p.cac_ex, 2},          {"vmall0", p.vmall0, 2},
      {"ransbz", p.ransbz, 2},          {"vmr_no", p.vmr_no, 0x13},
      {"vld_md", p.vld_md, 0x17},       {"lvl_md", p.lvl_md, 0x63},
      {"pkv_md", p.pkv_md, 2},          {"pkvsht", p.pkvsht, 2},
      {"div_md", p.div_md, 2},          {"smirmd", p.smirmd, 2},
      {"vld2bm", p.vld2bm, 0x63},       {"vsc_md", p.vsc_md, 0x63},
      {"cvs_md", p.cvs_md, 2},          {"mrv3md", p.mrv3md, 2},
      {"shm_md", p.shm_md, 2},
  };
  // All rows share this one line, so the name is what tells a reader which field failed.
  for (const Expect& e : table) EXPECT_EQ(e.actual, e.expected) << e.name;
  // The texts are the printable side of byte values checked in the table: "16K" goes with 16384,
  // and "4-1K" with minimum 4 and maximum 1024. Both sides have to change together.
  EXPECT_STREQ(p.dmasiz_text, "16K");
  EXPECT_STREQ(p.dmadsz_text, "4-1K");
  EXPECT_STREQ(p.dmaofs_text, "0");
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(p.size_tbl[i].text, "4M");
    // 4M is 4 x 1024 x 1024.
    EXPECT_EQ(p.size_tbl[i].bytes, 4194304);
  }
  for (int i = 0; i < 256; ++i) EXPECT_EQ(p.dfopsp[i], 0) << i;
  // These live outside Parameter, so the table above cannot cover them; the seed and the counters
  // have to start a parameter file at 0.
  EXPECT_EQ(exc_new_seed, 0u);
  EXPECT_EQ(mass_num, 0u);
  EXPECT_EQ(weight_total, 0u);
}

// Guards the binary shape of PARAMETER. A field added at the end has to come out of the reserve,
// or the size moves away from 3080.
TEST_F(GenTest, RecordLayout) {
  EXPECT_EQ(sizeof(PARAMETER), 3080u);
  // Fields in the record's order.
  EXPECT_LT(offsetof(PARAMETER, par_ap), offsetof(PARAMETER, cnd_tm));
  // Only these pairs are compared, so a swap between two other fields of equal size would pass
  // unnoticed here.
  EXPECT_LT(offsetof(PARAMETER, cnd_tm_val), offsetof(PARAMETER, sys_md));
  EXPECT_LT(offsetof(PARAMETER, vdr_wr), offsetof(PARAMETER, dfopsp));
  EXPECT_LT(offsetof(PARAMETER, dmadsz_max), offsetof(PARAMETER, dmakxm));
  EXPECT_LT(offsetof(PARAMETER, mrv3md), offsetof(PARAMETER, shm_md));
  // The reserve behind the last field reads 0.
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(&Parameter);
  // Nothing writes the reserve; it reads 0 because the whole record is cleared before def_set
  // runs.
  for (size_t i = offsetof(PARAMETER, shm_md) + 1; i < sizeof(PARAMETER); ++i)
    EXPECT_EQ(raw[i], 0) << i;
}

// 'D' marks an entry as holding its default. The eight indexes listed stay at the 0 from the
// reset, so the test fails both when def_set misses a mark and when it sets one too many.
TEST_F(GenTest, DefaultMarks) {
  for (int i = 0; i < SET_DATA_SIZE; ++i) {
    bool left = i == 161 || i == 165 || i == 178 || i == 179 || i == 182 || i == 183 ||
                i == 191 || i == 216;
    EXPECT_EQ(Set_data[i], left ? 0 : 'D') << i;
  }
}

// Ins_gp has 32 rows but def_set fills only the first eight. Higher cores share these rows by core
// number modulo 8, so core 9 goes by row 1.
TEST_F(GenTest, DefaultGroupWeightsPerCore) {
  //                          ldsts fixps fltps ldstv fixpv fltpv miscv brnch cntrl lscts gtscv lshms mass
  const unsigned char want[13] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0, 0};
  for (int c = 0; c < 8; ++c)
    for (int g = 0; g < 13; ++g) EXPECT_EQ(Ins_gp[c][g], want[g]) << c << "/" << g;
  // Rows 8-31 must stay 0: a weight written there would mean def_set ran past its eight rows.
  for (int c = 8; c < 32; ++c)
    for (int g = 0; g < 13; ++g) EXPECT_EQ(Ins_gp[c][g], 0) << c << "/" << g;
  // The reset zeroes these flags, so 0xFF here can only come from def_set.
  for (int g = 0; g < 13; ++g) EXPECT_EQ(groupa_flg[g], 0xFF);
  EXPECT_EQ(selopa_flg, 0xFF);
  EXPECT_EQ(supopa_flg, 0xFF);
}

// Compared with the default weights, ldstv, fixpv, fltpv, miscv and gtscv drop from 1 to 0, while
// the scalar, branch and control groups keep their 1.
TEST_F(GenTest, DefaultsWithoutVectorUnit) {
  Vpu_info[8] = 0;
  // The set-up ran def_set with the vector unit present, so the five vector groups already hold 1.
  // This second run has to write 0 over them; merely skipping them would fail the test.
  def_set();
  const unsigned char want[13] = {1, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0};
  for (int c = 0; c < 8; ++c)
    for (int g = 0; g < 13; ++g) EXPECT_EQ(Ins_gp[c][g], want[g]) << c << "/" << g;
}

// Runs def_set over a dirtied record. The fields checked for their old values are ones it never
// writes, which is why a full reset has to clear Parameter first and cannot rely on def_set alone.
TEST_F(GenTest, DefSetKeepsWhatItDoesNotWrite) {
  Parameter.dbg_rn_val = 0x1234;
  Parameter.sel_cp = 0x24;
  Parameter.selcls = 0x24;
  // The default has a single dmadsz range, so only index 0 is written and index 1 keeps its 77.
  Parameter.dmadsz_min[1] = 77;
  // A longer text than the default, so that the bytes behind the copied "16K" and its terminator
  // can be told apart from cleared ones: def_set overwrites bytes 0 to 3, and byte 4 still holds
  // '5'.
  std::strcpy(Parameter.dmasiz_text, "123456789");
  // Test_Type is an input to def_set: with the reset's 'T' altnat comes out as 2, with 'F' as 1.
  Test_Type = 'F';
  def_set();
  EXPECT_EQ(Parameter.dbg_rn_val, 0x1234);
  EXPECT_EQ(Parameter.sel_cp, 0x24);
  EXPECT_EQ(Parameter.selcls, 0x24);
  EXPECT_EQ(Parameter.dmadsz_min[1], 77u);
  EXPECT_STREQ(Parameter.dmasiz_text, "16K");
  EXPECT_EQ(Parameter.dmasiz_text[4], '5');  // the tail after "16K\0" stays
  EXPECT_EQ(Parameter.altnat, 1);            // Test_Type 'F'
}

// Spot checks of the table that turns a word code into its text. The positions matter because
// parameters store the code: inserting a word in the middle would shift the meaning of every later
// one, such as 0x63, the default of vld2bm and vsc_md.
TEST_F(GenTest, ParamWordTable) {
  EXPECT_STREQ(para_wd[0x01], "yes");
  EXPECT_STREQ(para_wd[0x13], "all");
  EXPECT_STREQ(para_wd[0x17], "none");
  EXPECT_STREQ(para_wd[0x3b], "rand");
  EXPECT_STREQ(para_wd[0x33], "spr_disk");
  EXPECT_STREQ(para_wd[0x63], "16b");
  EXPECT_STREQ(para_wd[0x05], "");
  EXPECT_STREQ(para_wd[0x68], "");
}

}  // namespace
