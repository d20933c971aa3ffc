// The parameter block, its marks, the companion globals and `def_set`.
#include <cstring>

#include "wq_driver.h"
#include "wq_inst.h"
#include "wq_mass.h"
#include "wq_parm.h"
#include "wq_rand.h"

// Holds the settings of a run and puts them all in their starting state. def_set fills the
// parameter block, marks the entries as defaults, sets the group weights and forgets earlier user
// blocks. It overwrites what the parameter file reader and set_ran_data store, so it has to run
// before them. It also reads Test_Type and Vpu_info, which must hold their values by then.
PARAMETER Parameter;
// One mark per parameter: 'D' for a default, 'R' for a value parm_rand draws anew, and 'M' on
// vlr_in for the maximum.
unsigned char Set_data[SET_DATA_SIZE];

// 0xFF means that all cores share the group's setting, so the report prints it once with the
// suffix 'A'.
unsigned char groupa_flg[13];
unsigned char selopa_flg, supopa_flg;
// A name of eight characters fills its slot with no string end, so readers must bound the length.
char inst_file_name[32][8];
char data_file_name[32][8];
int32_t direct_connect_flg;
char Test_Type = 'T';  // hal_md's default is no
int32_t _err_flag;
unsigned char rna_ts_tbl[6];

// Indexed by the code stored in a parameter, so the position of each word is fixed: 1 is "yes", 2
// is "no" and 23 (0x17) is "none". Codes 99 to 101 have no word here; the report spells md0, md1
// and md2 itself.
const char* const para_wd[105] = {
    "",       "yes",  "no",   "ran",     "endl",   "",      "",       "prm",   "pnm",   "nom",
    "unex",   "extd", "chex", "std",     "8mb",    "64kb",  "16kb",   "1kb",   "128b",  "all",
    "1/2",    "1/4",  "1/8",  "none",    "incr",   "spcl",  "advf",   "advn",  "ana",   "erep",
    "ersp",   "erdt", "ersl", "eral",    "smpl",   "",      "",       "am",    "xm",    "siop",
    "hiope",  "hiopo", "ieee", "rz",     "rp",     "rm",    "rn",     "",      "",      "disk",
    "fd",     "spr_disk", "spr_fd", "1/16", "1/32", "",     "",       "",      "",      "rand",
    "file",   "vc",   "sc",   "binc",    "fdv",    "fsb",   "dvsb",   "wrong", "smsp",  "128k",
    "vfmp",   "vand", "con",  "dma",     "normal", "no4bed", "no4b",  "noed",  "sim",   "sv",
    "ps4",    "ps5",  "vlfix", "vlchg",  "",       "",      "",       "",      "",      "",
    "256k",   "hi",   "lo",   "",        "",       "",      "",       "4b",    "8b",    "16b",
    "",       "",     "",     "",        ""};

namespace {
// Writes the default text and its zero, leaving the bytes behind as they are.
void set_text(char* field, const char* text) { std::memcpy(field, text, std::strlen(text) + 1); }
}  // namespace

void def_set() {
  PARAMETER& p = Parameter;

  // 1. The case seed.
  exc_new_seed = 0;

  // 2. Every field to its default (fields that def_set does not write are
  //    skipped: dbg_rn_val, sel_cp, ie3_md_x1, ixsles_x1, selcls, sqrtmd_x2,
  //    the dmadsz ranges 2-128, the text tails and the gaps).
  p.par_ap = pv::YES;
  p.cnd_tm = pv::TM_CNT;
  // Read as a number of cases in count mode and as seconds in time mode, where the report divides
  // it by 60.
  p.cnd_tm_val = 1;
  p.sys_md = pv::PRM;
  p.sys_md_x1 = 0x0b;
  p.sys_md_x2 = 0x2a;
  p.dat_sz = pv::KB1;
  // The byte count must match the code in dat_sz; the two are stored separately and nothing here
  // derives one from the other.
  p.dat_sz_byte = 1024;
  p.ran_in = pv::SEED0;
  p.ins_ap = pv::NO;
  p.reg_no = pv::ALL;
  p.vrg_no = pv::ALL;
  p.cmb_no = 500;
  p.lop_cn = pv::YES;
  p.int_mk = pv::YES;
  p.exc_sm = pv::NO;
  p.exc_al = pv::NONE;
  p.distap = pv::NO;
  p.ill_ex = pv::NO;
  p.tim_ex = pv::NO;
  p.brt_ex = pv::NO;
  p.adv_of = pv::NO;
  p.stp_ex = pv::NO;
  p.com_er = pv::YES;
  p.tst_md = pv::NONE;
  p.rep_md = pv::ERSP;
  p.stc_dt = pv::YES;
  p.bef_sp = pv::NO;
  p.bfo_vd = pv::YES;
  p.bfo_vd_x1 = pv::NO;
  // Fills the whole byte run from out_ps to out_us_x1; the + 1 takes in the last field. The run
  // depends on the field order of PARAMETER, so a field moved into it is set to NO as well.
  std::memset(&p.out_ps, pv::NO, offsetof(PARAMETER, out_us_x1) - offsetof(PARAMETER, out_ps) + 1);
  p.dbg_bf = pv::NO;
  p.dbg_af = pv::NO;
  p.dbg_af_x1 = pv::NO;
  p.dbg_rn = pv::NO;
  p.dbg_cs = -1;
  p.search = pv::NO;
  p.search_x1 = pv::NO;
  p.search_x2 = 0x25;
  p.search_x3 = -1;
  p.shadow = pv::NO;
  p.shadow_x1 = pv::NO;
  std::memset(&p.dbg_il, pv::NO, offsetof(PARAMETER, msgvec_x1) - offsetof(PARAMETER, dbg_il) + 1);
  p.dbg_ap = pv::NO;
  p.dbg_ps = pv::NO;
  p.put_md = pv::NO;
  p.ie3_md = pv::RN;
  // Vpu_info[9] is also the upper limit of ran_vlr_in, so the default is the largest value that
  // can be drawn.
  p.vlr_in = Vpu_info[9];
  p.byp_md = pv::NO;
  p.vgt_mk = pv::YES;
  p.axm_sz = pv::AXM_DEF;
  p.axm_sz_cnt = 1;
  p.axm_sz_byte = 1024;
  p.constd = pv::NO;
  p.sysout = pv::NONE;
  p.hal_md = pv::NO;
  p.hal_md_x1 = pv::NO;
  p.comprs = pv::NOM;
  p.comprs_x1 = pv::NO;
  p.dld_md = pv::NOM;
  p.lngext = pv::NO;
  p.lngext_x1 = pv::NO;
  p.gcr_ts = pv::NO;
  p.ixsles = pv::NO;
  p.ina_sz = 0x2f;
  p.ina_sz_val = 2;
  p.ina_sz_byte = 2048;
  p.ina_no = 256;
  p.ina_no_x1 = pv::NO;
  p.ina_no_x2 = pv::NO;
  p.recycl = pv::YES;
  p.hug_md = pv::YES;
  p.p256md = pv::NO;
  p.roncex = pv::NO;
  p.cmp_md = pv::VC;
  p.rcm_md = pv::YES;
  p.mul_md = pv::NO;
  p.sm_ins = pv::NO;
  p.bcf_md = pv::FSB;
  p.adr_al = pv::NO;
  p.supsar = pv::YES;
  p.supsar_x1 = pv::NO;
  p.sup_vd = pv::NO;
  p.vfsxcm = pv::NO;
  p.agn_ap = pv::NONE;
  p.rmm_sz = 0;
  p.ar_bnd = 0;
  p.inabwn = pv::NO;
  p.gbc_ts = pv::NO;
  p.ocache = pv::NO;
  p.d256md = pv::NO;
  p.dfopmd = pv::NO;
  p.spu_rt = pv::NO;
  p.except = pv::NO;
  p.flt_md = pv::NONE;
  p.vdr_wr = 5;
  // One flag per byte value 0 to 255; the report lists the entries that are 1, so none are listed
  // by default.
  std::memset(p.dfopsp, 0, sizeof(p.dfopsp));
  p.dircts = pv::NO;
  p.icecmp = pv::NO;
  p.altnat = (Test_Type == 'F') ? pv::YES : pv::NO;
  p.kxinst = pv::YES;
  p.sqrtmd = pv::VAND;
  p.sqrtmd_x1 = pv::CON;
  for (SIZE_TBL_ENTRY& e : p.size_tbl) {
    // Text and byte count describe the same size: 4M is 4 * 1024 * 1024 = 4194304.
    set_text(e.text, "4M");
    e.bytes = 4194304;
  }
  p.arnamd = pv::NORMAL;
  p.cmp_al = pv::YES;
  p.ind_md = pv::RAND;
  p.vl_rnd = pv::NO;
  p.adb_of = pv::NO;
  set_text(p.dmasiz_text, "16K");
  p.dmasiz_byte = 16384;
  p.dmadnm = 16;
  set_text(p.dmadsz_text, "4-1K");
  // One range is in use, so entry 0 alone is filled, with the two ends of the text "4-1K".
  p.dmadsz_cnt = 1;
  p.dmadsz_min[0] = 4;
  p.dmadsz_max[0] = 1024;
  p.dmakxm = pv::YES;
  p.dmavhm = pv::YES;
  p.dmakxr = pv::NO;
  p.dma_cr = pv::NO;
  p.dmapgm = pv::ALL;
  p.dmapgb = pv::NO;
  p.dmapri = pv::YES;
  p.dmaout = pv::NO;
  p.hmaout = pv::NO;
  set_text(p.dmaofs_text, "0");
  p.dmaofs_byte = 0;
  p.dmaduh = static_cast<int32_t>(0xFFFFFFFFu);
  p.dmadue = static_cast<int32_t>(0xFFFFFFFFu);
  p.dmaexc = pv::NO;
  p.dmatst = pv::YES;
  p.hmakxm = pv::YES;
  p.hmavhm = pv::YES;
  p.hmakxr = pv::YES;
  // A full integer that can hold a number as well as this code; the report prints any value other
  // than 0x17 as a number.
  p.mscore = pv::NONE;
  p.cac_ex = pv::NO;
  p.vmall0 = pv::NO;
  p.ransbz = pv::NO;
  p.vmr_no = pv::ALL;
  p.vld_md = pv::NONE;
  p.lvl_md = pv::MD0;
  p.pkv_md = pv::NO;
  p.pkvsht = pv::NO;
  p.div_md = pv::NO;
  p.smirmd = pv::NO;
  p.vld2bm = pv::MD0;
  p.vsc_md = pv::MD0;
  p.cvs_md = pv::NO;
  p.mrv3md = pv::NO;
  p.shm_md = pv::NO;

  // 3. The marks.
  for (int i = 0; i < SET_DATA_SIZE; ++i) {
    // These entries keep the mark they had before the call; the others become 'D', which also
    // cancels an earlier 'R'.
    switch (i) {
      case 161: case 165: case 178: case 179: case 182: case 183: case 191: case 216:
        break;
      default:
        Set_data[i] = 'D';
    }
  }

  // 4. Group weights of cores 0-7.
  static const unsigned char gp_default[13] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0, 0};
  for (int c = 0; c < 8; ++c) {
    std::memcpy(Ins_gp[c], gp_default, 13);
    // With Vpu_info[8] at 0 the five groups that set_ran_data also ties to it lose their weight,
    // leaving 1 in groups 0, 1, 2, 7 and 8.
    if (Vpu_info[8] == 0) {
      for (int g : {3, 4, 5, 6, 10}) Ins_gp[c][g] = 0;
    }
  }

  // 5. Group and list flags.
  std::memset(groupa_flg, 0xFF, sizeof(groupa_flg));
  selopa_flg = 0xFF;
  supopa_flg = 0xFF;

  // 6. Select and suppress counts of core slots 0-15.
  for (int c = 0; c < 16; ++c) {
    Op_selsup[c].sel_cnt = 0;
    Op_selsup[c].sup_cnt = 0;
  }

  // 7. User blocks.
  mass_num = 0;
  // Must go to zero along with mass_num: mass_inst_set draws modulo this sum and places nothing
  // when it is 0. The old rows stay in memory, but the next block read has to be number 1 again.
  weight_total = 0;
}
