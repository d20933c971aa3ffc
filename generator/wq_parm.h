// The global parameter block `Parameter`, its marks `Set_data`,
// the companion globals that keywords write, and `def_set`.
//
// The record's field order and widths are binding (every reader of the
// generator side and the driver reads it at fixed places); the record is
// 3080 bytes.  Fields are laid out in keyword-table order with the
// natural alignment of their widths; the bytes after the last field up to
// 3080 are the record's reserve and read as 0.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Value codes.  "yes" is always 1 and "no" always 2.
namespace pv {
constexpr uint8_t YES = 0x01, NO = 0x02, RAN = 0x03, ENDL = 0x04, TIME = 0x05, TM_MIN = 0x05,
                  TM_CNT = 0x06, PRM = 0x07, PNM = 0x08, NOM = 0x09, EXTD = 0x0b, MB8 = 0x0e,
                  KB64 = 0x0f, KB16 = 0x10, KB1 = 0x11, B128 = 0x12, ALL = 0x13, R1_2 = 0x14,
                  R1_4 = 0x15, R1_8 = 0x16, NONE = 0x17, INCR = 0x18, SPCL = 0x19, ADVF = 0x1a,
                  ADVN = 0x1b, ANA = 0x1c, EREP = 0x1d, ERSP = 0x1e, ERDT = 0x1f, ERSL = 0x20,
                  ERAL = 0x21, SMPL = 0x22, SEED0 = 0x23, HEX = 0x24, AM = 0x25, IEEE = 0x2a,
                  RZ = 0x2b, RP = 0x2c, RM = 0x2d, RN = 0x2e, AXM_DEF = 0x2f, DISK = 0x31, FD = 0x32,
                  SPR_DISK = 0x33, SPR_FD = 0x34, R1_16 = 0x35, RAND = 0x3b, DBG = 0x3c, VC = 0x3d,
                  SC = 0x3e, FDV = 0x40, FSB = 0x41, DVSB = 0x42, WRONG = 0x43, SMSP = 0x44,
                  K128 = 0x45, VFMP = 0x46, VAND = 0x47, CON = 0x48, NORMAL = 0x4a, NO4BED = 0x4b,
                  NO4B = 0x4c, NOED = 0x4d, SIM = 0x4e, PS4 = 0x50, PS5 = 0x51, PG4KB = 0x57,
                  PG2MB = 0x58, PG64MB = 0x59, K256 = 0x5a, HI = 0x5b, LO = 0x5c, PG256MB = 0x5d,
                  FLT4B = 0x60, FLT8B = 0x61, FLT16B = 0x62, MD0 = 0x63, MD1 = 0x64, MD2 = 0x65;
}  // namespace pv

// The value-word table of the parameter report: 105 entries indexed by code
//; entries without a word are "".
extern const char* const para_wd[105];

// ---------------------------------------------------------------------------
// The parameter block.
struct SIZE_TBL_ENTRY {
  char text[12];
  int32_t bytes;
};

struct PARAMETER {
  uint8_t par_ap;
  uint8_t cnd_tm;       // mode: 6 count, 5 minutes, 4 endless
  int32_t cnd_tm_val;   // the count, the seconds, or 0
  uint8_t sys_md, sys_md_x1, sys_md_x2;
  uint8_t dat_sz;       // code
  int32_t dat_sz_byte;  // bytes matching the code
  uint8_t ran_in, ins_ap, reg_no, vrg_no;
  int32_t cmb_no;
  uint8_t lop_cn, int_mk, exc_sm, exc_al, distap, ill_ex, tim_ex, brt_ex, adv_of, stp_ex, com_er,
      tst_md, rep_md, stc_dt, bef_sp, bfo_vd, bfo_vd_x1;
  // Report switches; sel_rep_dat index 0 is out_ps ... 28 is out_us.
  uint8_t out_ps, out_sr, out_vl, out_vc, out_vm, out_vr, out_vd, out_cr, out_cn, out_fx, out_fl,
      out_ab, out_br, out_ex, out_pm, out_lv, out_xm, out_si, out_mi, out_cp, out_np, out_nd,
      out_rq, out_rq_x1, out_rq_x2, out_rq_x3, outior, outiod, out_us, out_us_x1;
  uint8_t dbg_bf, dbg_af, dbg_af_x1;
  uint8_t dbg_rn;       // flag
  int32_t dbg_rn_val;   // value read as hexadecimal
  int32_t dbg_cs;
  uint8_t search, search_x1, search_x2;
  int32_t search_x3;
  uint8_t shadow, shadow_x1;
  uint8_t dbg_il, statil, disprn, simmsg, simtbl, simfet, simexp, msganl, msgvec, msgvec_x1;
  uint8_t sel_cp, dbg_ap, dbg_ps, put_md, ie3_md, ie3_md_x1;
  int32_t vlr_in;
  uint8_t byp_md, vgt_mk;
  uint8_t axm_sz;        // code
  int32_t axm_sz_cnt;
  int32_t axm_sz_byte;
  uint8_t constd, sysout, hal_md, hal_md_x1, comprs, comprs_x1, dld_md, lngext, lngext_x1, gcr_ts,
      ixsles, ixsles_x1;
  uint8_t ina_sz;        // code
  int32_t ina_sz_val;
  int32_t ina_sz_byte;
  int32_t ina_no;
  uint8_t ina_no_x1, ina_no_x2, recycl, hug_md, p256md, roncex, cmp_md, rcm_md, mul_md, sm_ins,
      bcf_md, adr_al, supsar, supsar_x1, sup_vd, vfsxcm;
  int32_t agn_ap, rmm_sz, ar_bnd, inabwn;
  uint8_t gbc_ts, ocache, d256md, dfopmd, spu_rt, except, flt_md;
  int32_t vdr_wr;
  uint8_t dfopsp[256];
  uint8_t dircts, icecmp, selcls, altnat, kxinst, sqrtmd, sqrtmd_x1, sqrtmd_x2;
  SIZE_TBL_ENTRY size_tbl[4];
  uint8_t arnamd, cmp_al, ind_md, vl_rnd, adb_of;
  char dmasiz_text[64];
  uint64_t dmasiz_byte;
  int32_t dmadnm;
  char dmadsz_text[256];
  int32_t dmadsz_cnt;
  uint64_t dmadsz_min[128];  // index 0 = range 1
  uint64_t dmadsz_max[128];
  uint8_t dmakxm, dmavhm, dmakxr, dma_cr, dmapgm, dmapgb, dmapri, dmaout, hmaout;
  char dmaofs_text[64];
  uint64_t dmaofs_byte;
  int32_t dmaduh, dmadue;
  uint8_t dmaexc, dmatst, hmakxm, hmavhm, hmakxr;
  int32_t mscore;
  uint8_t cac_ex, vmall0, ransbz, vmr_no, vld_md, lvl_md, pkv_md, pkvsht, div_md, smirmd, vld2bm,
      vsc_md, cvs_md, mrv3md, shm_md;
  uint8_t reserve_[3080 - 3043];
};
static_assert(offsetof(PARAMETER, reserve_) == 3043, "layout of PARAMETER moved");
static_assert(sizeof(PARAMETER) == 3080, "PARAMETER must be 3080 bytes");
static_assert(offsetof(PARAMETER, out_us) - offsetof(PARAMETER, out_ps) == 28);
static_assert(offsetof(PARAMETER, cvs_md) - offsetof(PARAMETER, lvl_md) == 7);

extern PARAMETER Parameter;

// ---------------------------------------------------------------------------
// Set_data: one mark per parameter ('D', 'I', 'R', 'C', 'M').
constexpr int SET_DATA_SIZE = 265;
extern unsigned char Set_data[SET_DATA_SIZE];

// Set_data index of group g (0-12) of core c (0-7).
constexpr int sd_group(int core, int group) { return 8 + 13 * core + group; }

namespace sd {
constexpr int par_ap = 0, cnd_tm = 1, sys_md = 2, dat_sz = 5, ran_in = 6, ins_ap = 7, reg_no = 112,
              cmb_no = 113, lop_cn = 114, int_mk = 115, exc_sm = 116, exc_al = 117, distap = 118,
              ill_ex = 119, tim_ex = 120, brt_ex = 121, adv_of = 122, stp_ex = 123, com_er = 124,
              tst_md = 125, rep_md = 126, stc_dt = 156, bef_sp = 157, bfo_vd = 158, put_md = 162,
              ie3_md = 163, vlr_in = 164, byp_md = 166, vgt_mk = 167, axm_sz = 168, constd = 169,
              sysout = 170, hal_md = 171, comprs = 173, dld_md = 175, gcr_ts = 180, ixsles = 181,
              rna_ts = 182, ina_sz = 184, ina_no = 185, recycl = 188, hug_md = 189, roncex = 190,
              cmp_md = 192, rcm_md = 193, mul_md = 194, sm_ins = 195, agn_ap = 196, rmm_sz = 197,
              ar_bnd = 198, bcf_md = 199, adr_al = 200, supsar = 201, sup_vd = 203, vfsxcm = 204,
              inabwn = 205, gbc_ts = 206, ocache = 207, d256md = 208, dfopmd = 209, vdr_wr = 210,
              spu_rt = 211, except = 212, flt_md = 213, sqrtmd = 214, arnamd = 221, cmp_al = 222,
              p256md = 223, ind_md = 224, vl_rnd = 225, adb_of = 226, dmasiz = 227, dmadnm = 228,
              dmadsz = 229, dmakxm = 230, dmavhm = 231, dmakxr = 232, dma_cr = 233, dmapgm = 234,
              dmapgb = 235, dmapri = 236, dmaout = 237, dmaofs = 238, dmaduh = 239, dmadue = 240,
              dmaexc = 241, dmatst = 242, hmaout = 243, vrg_no = 244, hmakxm = 245, hmavhm = 246,
              hmakxr = 247, mscore = 248, cac_ex = 249, vmall0 = 250, ransbz = 251, vmr_no = 252,
              vld_md = 254, lvl_md = 255, pkv_md = 256, pkvsht = 257, div_md = 258, smirmd = 259,
              vld2bm = 260, vsc_md = 261, cvs_md = 262, mrv3md = 263, shm_md = 264;
}  // namespace sd

// ---------------------------------------------------------------------------
// Companion globals written by keywords.
extern unsigned char groupa_flg[13];
extern unsigned char selopa_flg, supopa_flg;
extern char inst_file_name[32][8];
extern char data_file_name[32][8];
extern int32_t direct_connect_flg;
extern char Test_Type;         // 'F' hal_md yes, 'T' hal_md no
extern int32_t _err_flag;      // bad characters of the last number conversion
extern unsigned char rna_ts_tbl[6];  // the RNA test-type table that `rna_ts` clears

// Restores every default.
void def_set();
