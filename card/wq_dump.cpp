// Developer aids: the layout and initial image of a case (core slot 0) and a
// simulator core's PSW, IC and scalar registers, on standard output.
#include "wq_dump.h"

#include <cstdio>

#include "wq_case_layout.h"
#include "wq_init_data.h"
#include "wq_inst.h"
#include "wq_layout.h"
#include "wq_parm.h"
#include "zr_core.h"
#include "zr_regs.h"

namespace {

// Prints the prepared state of a case for core slot 0, and separately the live registers of a
// simulator core, as text on standard output. The case dump computes no layout of its own: it
// reads the global layout, directory and initial-register tables, so these must be filled before
// the call. It goes from page spaces to the directory slots given to them and then uses those
// slots to choose which page entries to print. Register values, test areas and result addresses
// follow.
const char* const kFn = "wq_dump_all";
// Goes into the position suffix together with a function name and __LINE__. The number is that of
// the printing statement, so moving code in here changes the text of the dump.
const char* const kFile = "wq_dump";

// A data line and its position suffix.
#define DUMP_LINE(...)                                       \
  do {                                                       \
    std::printf(__VA_ARGS__);                                \
    std::printf(" %s:%s(%d)\n", kFn, kFile, __LINE__);       \
  } while (0)

// With lo, splits an address into its two 32-bit halves; printed back to back with %08x they read
// as one number: hi 0x1 and lo 0x80000000 give 0x0000000180000000.
unsigned hi(DATA8B d) { return d.hi; }
unsigned lo(DATA8B d) { return d.lo; }

// True when at least one of the instruction groups 3, 4, 5 and 10 of slot 0 is in use; the
// directory slots for the distant vector loads and stores are printed on that condition.
bool has_vector_groups() {
  const unsigned char* g = Ins_gp[0];
  return g[3] != 0 || g[4] != 0 || g[5] != 0 || g[10] != 0;
}

// Shows both ends of a directory's 256 page entries, 0 to 5 and 253 to 255, with a marker line
// between them for the 247 left out.
void atb_slot(const AP_INIT_REGS& r, uint32_t s) {
  // Keeps the index within the 32 directories; the printed label carries the masked number, so a
  // slot value of 33 would appear as 01.
  s &= 31;
  for (int e = 0; e < 6; ++e)
    DUMP_LINE(" InitialApRegDataArea[ap=%d].atb[%02u][%03d]=0x%016llx", 0, s, e,
              static_cast<unsigned long long>(r.atb[s][e]));
  std::printf("_PRINT_         : スキップ %s:%s(%d)\n", kFn, kFile, __LINE__);
  for (int e = 253; e < 256; ++e)
    DUMP_LINE(" InitialApRegDataArea[ap=%d].atb[%02u][%03d]=0x%016llx", 0, s, e,
              static_cast<unsigned long long>(r.atb[s][e]));
}

// One test area for the two listings of step 11. The pointer refers to the live table, whose
// element 0 is read when the line is printed; the text holds its own padding for the columns.
struct AreaRow {
  const char* name;
  const TEST_AREA_ADRS* t;
  const char* text;
};

}  // namespace

// Safe to call repeatedly as far as the tables go, since it just reads them; the steps follow the
// order in which one table leads to the next, from page space to directory to entry.
void wq_dump_all() {
  const AP_INIT_REGS& r = InitialApRegDataArea[0];

  // 1. page spaces
  std::printf("_PRINT_ PS# ①Largeページ専用(2MB)の空間数とPS#\n");
  // The loop ends at ps_num or at 128, whichever is lower. The label shows the total and not the
  // index: with three spaces, three lines read ps_num=3 and are told apart by their order.
  for (uint32_t i = 0; i < ps_info.ps_num && i < 128; ++i)
    DUMP_LINE(" ps_info.ps_number[ps_info.ps_num=%d]    = 0x%08x", ps_info.ps_num, ps_info.ps_number[i]);
  std::printf("_PRINT_ PS# ②上位空間(+0x800)のPS#\n");
  // Uses the same count as the list before, so the lines at the same position in both lists belong
  // to the same index.
  for (uint32_t i = 0; i < ps_info.ps_num && i < 128; ++i)
    DUMP_LINE(" ps_info.ps_number100[ps_info.ps_num=%d] = 0x%08x", ps_info.ps_num, ps_info.ps_number100[i]);
  std::printf("_PRINT_ PS# ③DLD遠距離アクセス用のPS#\n");
  DUMP_LINE(" ps_info.dld_ps[MAX_AP=%d][%d] = 0x%08x", 0, 0, ps_info.dld_ps[0][0]);
  std::printf("_PRINT_ PS# ④VLD/VST遠距離アクセス用のPS#\n");
  // Four page spaces are listed for loads and four for stores, whether or not the case has vector
  // groups; the directory step below prints just the first slot of each kind.
  for (int i = 0; i < 4; ++i) DUMP_LINE(" ps_info.vld_ps[MAX_AP=%d][%d] = 0x%08x", 0, i, ps_info.vld_ps[0][i]);
  for (int i = 0; i < 4; ++i) DUMP_LINE(" ps_info.vst_ps[MAX_AP=%d][%d] = 0x%08x", 0, i, ps_info.vst_ps[0][i]);
  std::printf("_PRINT_ PS# ⑤Hugeページ(64MB)のPS#\n");
  DUMP_LINE(" ps_info.ps_huge[MAX_AP=%d] = 0x%08x", 0, ps_info.ps_huge[0]);

  // 2.
  std::printf("_force_ ap_number = %d %s:%s(%d)\n", 0, kFn, kFile, __LINE__);

  // 3. directory slots
  std::printf("_PRINT_ ATB ディレクトリ番号の割り当て\n");
  // Unlike the page-space lists, the label here carries the index i, which is the position in
  // those lists.
  for (uint32_t i = 0; i < ps_info.ps_num && i < 128; ++i)
    DUMP_LINE(" atb_dir_info.ps_number[ap=%d][ps_num=%u] = %u", 0, i, atb_dir_info.ps_number[0][i]);
  for (uint32_t i = 0; i < ps_info.ps_num && i < 128; ++i)
    DUMP_LINE(" atb_dir_info.ps_number100[ap=%d][ps_num=%u] = %u", 0, i, atb_dir_info.ps_number100[0][i]);
  // Needs both the special mode for distant loads and a nonzero instruction group 0; otherwise the
  // line is left out.
  if (Parameter.dld_md == pv::SPCL && Ins_gp[0][0] != 0)
    DUMP_LINE(" atb_dir_info.dld_ps[MAX_AP=%d][%d] = %u", 0, 0, atb_dir_info.dld_ps[0][0]);
  if (has_vector_groups()) {
    DUMP_LINE(" atb_dir_info.vld_ps[MAX_AP=%d][%d] = %u", 0, 0, atb_dir_info.vld_ps[0][0]);
    DUMP_LINE(" atb_dir_info.vst_ps[MAX_AP=%d][%d] = %u", 0, 0, atb_dir_info.vst_ps[0][0]);
  }
  // The huge page space number above is printed in any case, its slot just with hug_md at YES. The
  // same test guards the page entries in step 5, so the two must be changed together.
  if (Parameter.hug_md == pv::YES) DUMP_LINE(" atb_dir_info.ps_huge[MAX_AP=%d] = %u", 0, atb_dir_info.ps_huge[0]);

  // 4. directory words
  std::printf("_PRINT_ ATB ディレクトリ(PTNO)\n");
  // Prints the full set of 32 directory words, including those no page space above refers to.
  for (int d = 0; d < 32; ++d)
    DUMP_LINE(" InitialApRegDataArea[ap=%d].ptno[%02d]=0x%016llx", 0, d, static_cast<unsigned long long>(r.ptno[d]));

  // 5. page entries
  std::printf("_PRINT_ ATB ページエントリ\n");
  // The slot numbers come from the directory table, so two page spaces sharing a slot print the
  // same entries twice. The slots for distant loads and stores get no entry listing; their
  // directory words are in step 4.
  for (uint32_t i = 0; i < ps_info.ps_num && i < 128; ++i) atb_slot(r, atb_dir_info.ps_number[0][i]);
  for (uint32_t i = 0; i < ps_info.ps_num && i < 128; ++i) atb_slot(r, atb_dir_info.ps_number100[0][i]);
  if (Parameter.hug_md == pv::YES) atb_slot(r, atb_dir_info.ps_huge[0]);

  // 6. register roles
  std::printf("_PRINT_ SR00,SR01 : 試験命令列の先頭 %s:%s(%d)\n", kFn, kFile, __LINE__);
  // The role lines are fixed text, not derived from the tables. A change in how registers are
  // assigned has to be carried over here by hand, or the values in step 7 will be misread.
  std::printf("_PRINT_ SR02,SR03 : 分岐命令列の先頭 %s:%s(%d)\n", kFn, kFile, __LINE__);
  std::printf("_PRINT_ SR04,SR05 : 固定小数点データの先頭 %s:%s(%d)\n", kFn, kFile, __LINE__);
  std::printf("_PRINT_ SR06,SR07 : 浮動小数点データの先頭 %s:%s(%d)\n", kFn, kFile, __LINE__);
  std::printf("_PRINT_ SR08      : 乱数データエリア(rnd_d_area) %s:%s(%d)\n", kFn, kFile, __LINE__);
  std::printf("_PRINT_ SR09      : 固定小数点リストベクトル %s:%s(%d)\n", kFn, kFile, __LINE__);
  std::printf("_PRINT_ SR10      : 浮動小数点リストベクトル(SR09+64KB) %s:%s(%d)\n", kFn, kFile, __LINE__);
  std::printf("_PRINT_ SR11,SR12 : 試験エリアの先頭と終わり %s:%s(%d)\n", kFn, kFile, __LINE__);
  std::printf("_PRINT_ SR13      : LHM/SHM ベースアドレス %s:%s(%d)\n", kFn, kFile, __LINE__);
  std::printf("_PRINT_ SR14      : ベクトル長(vlr_in) %s:%s(%d)\n", kFn, kFile, __LINE__);
  std::printf("_PRINT_ SR15,SR16 : 分岐用(0可) %s:%s(%d)\n", kFn, kFile, __LINE__);
  std::printf("_PRINT_ SR17-SR24 : インデックス値(SR17 4KBページ, SR22 Hugeページ) %s:%s(%d)\n", kFn, kFile, __LINE__);
  std::printf("_PRINT_ SR25-SR27 : 前後命令用(0可) %s:%s(%d)\n", kFn, kFile, __LINE__);
  std::printf("_PRINT_ SR28,SR30,SR31 : 比較しない演算結果用(0可) %s:%s(%d)\n", kFn, kFile, __LINE__);
  std::printf("_PRINT_ SR29      : 採取命令列エリア(vstvsc_d_area) %s:%s(%d)\n", kFn, kFile, __LINE__);
  std::printf("_PRINT_ SR32-SR47 : 浮動小数点オペランド %s:%s(%d)\n", kFn, kFile, __LINE__);
  std::printf("_PRINT_ SR48-SR63 : 固定小数点オペランド %s:%s(%d)\n", kFn, kFile, __LINE__);
  DUMP_LINE("_PRINT_ vldvst_d_area[0].adrs = 0x%08x%08x", hi(vldvst_d_area[0].adrs), lo(vldvst_d_area[0].adrs));
  // The role list names SR08 as the pointer to this area, so the address can be compared with the
  // SR[008] line below.
  DUMP_LINE("_PRINT_ rnd_d_area[0].adrs    = 0x%08x%08x", hi(rnd_d_area[0].adrs), lo(rnd_d_area[0].adrs));
  std::printf("_PRINT_ Huge ページSR22選択 RegHug_md2[0]=%c(I:FIX32/L:FLT32/N:NONE) %s:%s(%d)\n",
              RegHug_md2[0] != 0 ? RegHug_md2[0] : ' ', kFn, kFile, __LINE__);
  // A selection character of zero is printed as a blank, because %c would otherwise put a NUL byte
  // into the output and upset text tools reading it.
  std::printf("_PRINT_ Small ページSR17選択 Reg32k_md2[0]=%c(I:FIX32/L:FLT32/N:NONE) %s:%s(%d)\n",
              Reg32k_md2[0] != 0 ? Reg32k_md2[0] : ' ', kFn, kFile, __LINE__);

  // 7. scalar registers
  for (int n = 0; n < 64; ++n) DUMP_LINE("_PRINT_ SR[%03d] = 0x%08x 0x%08x", n, r.sreg[n].hi, r.sreg[n].lo);

  // 8. vector elements
  static const int kVe[5][2] = {{0, 0}, {1, 2}, {2, 4}, {3, 6}, {63, 126}};
  // An element takes two 32-bit words in vr, so element e lies at 2e and 2e+1: for V03 element 6
  // these are words 12 and 13, for V63 element 126 words 252 and 253.
  for (const auto& ve : kVe)
    DUMP_LINE("_PRINT_ V[%02d][%03d] = 0x%08x 0x%08x", ve[0], ve[1], r.vr[ve[0]][2 * ve[1]], r.vr[ve[0]][2 * ve[1] + 1]);

  // 9. mask words
  for (int m : {0, 1, 2, 3, 14, 15})
    std::printf("_PRINT_ InitialApRegDataArea[ap=%d].vm[%d].vm_bit[%d] = 0x%08x %s:%s(%d)\n", 0, m, 2 * m,
                r.vm[m][(2 * m) & 15], kFn, kFile, __LINE__);

  // 10. PSW, IC, CR directory
  std::printf("_PRINT_ InitialApRegDataArea[0].psw.psw.psw_area.psw_up = 0x%08x %s:%s(%d)\n", r.psw_up, kFn, kFile,
              __LINE__);
  std::printf("_PRINT_ InitialApRegDataArea[0].psw.psw.psw_area.psw_lw = 0x%08x %s:%s(%d)\n", r.psw_lw, kFn, kFile,
              __LINE__);
  std::printf("_PRINT_ InitialApRegDataArea[0].psw_ic.icc_up       = 0x%08x %s:%s(%d)\n", r.icc_up, kFn, kFile,
              __LINE__);
  std::printf("_PRINT_ InitialApRegDataArea[0].psw_ic.icc_lw       = 0x%08x %s:%s(%d)\n", r.icc_lw, kFn, kFile,
              __LINE__);
  // The width of four digits is a minimum; a larger value is printed in full and not cut.
  for (int i = 0; i < 4; ++i)
    DUMP_LINE("_PRINT_ InitialApRegDataArea[0].cr_history[%d]  = 0x%04x", i, r.cr_history[i]);

  // 11. areas of slot 0
  const AreaRow rows[] = {
      {"inst_area", inst_area, " 1:試験命令列エリア 32KB                                    "},
      {"bran_area", bran_area, " 2:分岐命令列エリア                                         "},
      {"vldvst_d_area", vldvst_d_area, " 3:VLD/VSTデータエリア 16KB                           "},
      {"fix_d_area", fix_d_area, " 4:固定小数点データエリア                               "},
      {"flt_d_area", flt_d_area, " 5:浮動小数点データエリア                               "},
      {"rnd_d_area", rnd_d_area, " 6:乱数データエリア                                     "},
      {"lvect_d_area", lvect_d_area, " 7:リストベクトルエリア                                "},
      {"vstvsc_d_area", vstvsc_d_area, " 8:採取命令列エリア 64KB                             "},
      {"dma_d_area", &dma_d_area, " 9:DMAデータエリア                                      "},
      {"br_ex_d_area", br_ex_d_area, "10:分岐/例外情報エリア                                  "},
      {"inst_d_area", inst_d_area, "11:前後命令データエリア                                 "},
  };
  // The name column is 13 wide, which the longest names here just fill; a longer one would push
  // its line out of alignment.
  for (const AreaRow& a : rows)
    std::printf("_PRINT_ %13s[0].adrs %s= 0x%08x%08x %s:%s(%d)\n", a.name, a.text, a.t[0].adrs.hi, a.t[0].adrs.lo, kFn,
                kFile, __LINE__);
  // Walks the same rows again for the offsets, so an area added to the table shows up in both
  // listings.
  for (const AreaRow& a : rows)
    std::printf("_PRINT_ %13s[0].offset %s= 0x%08x %s:%s(%d)\n", a.name, a.text, a.t[0].offset, kFn, kFile, __LINE__);

  // 12. result addresses
  std::printf("_PRINT_ Advf_save_adrs[ 0].fix_save_adrs           = 0x%08x%08x %s:%s(%d)\n",
              Advf_save_adrs[0].fix_save_adrs.hi, Advf_save_adrs[0].fix_save_adrs.lo, kFn, kFile, __LINE__);
  // The three result tables are compared by one address each; the remaining addresses are listed
  // below for Advf_save_adrs alone.
  std::printf("_PRINT_ Advn_save_adrs[ 0].fix_save_adrs           = 0x%08x%08x %s:%s(%d)\n",
              Advn_save_adrs[0].fix_save_adrs.hi, Advn_save_adrs[0].fix_save_adrs.lo, kFn, kFile, __LINE__);
  std::printf("_PRINT_ Swsim_save_adrs[ 0].fix_save_adrs          = 0x%08x%08x %s:%s(%d)\n",
              Swsim_save_adrs[0].fix_save_adrs.hi, Swsim_save_adrs[0].fix_save_adrs.lo, kFn, kFile, __LINE__);
  const TEST_RESULT_AREA& s = Advf_save_adrs[0];
  // Pairs a hand-written label with a copy of the address. A member added to TEST_RESULT_AREA
  // stays out of the dump until it gets a row, and label and member must be kept in step.
  const struct {
    const char* name;
    DATA8B v;
  } fields[] = {{"reg_save_adrs", s.reg_save_adrs},
                {"fix_list_save_adrs", s.fix_list_save_adrs},
                {"flt_list_save_adrs", s.flt_list_save_adrs},
                {"info_save_adrs", s.info_save_adrs},
                {"fix_save_adrs", s.fix_save_adrs},
                {"flt_save_adrs", s.flt_save_adrs},
                {"abs_fix_save_adrs", s.abs_fix_save_adrs},
                {"async_fix_save_adrs", s.async_fix_save_adrs},
                {"async_abs_fix_save_adrs", s.async_abs_fix_save_adrs},
                {"sync_xm_save_adrs", s.sync_xm_save_adrs},
                {"async_xm_save_adrs", s.async_xm_save_adrs},
                {"vld_save_adrs", s.vld_save_adrs},
                {"vst_save_adrs", s.vst_save_adrs},
                {"vstvsc_save_adrs", s.vstvsc_save_adrs},
                {"pspt_data_adrs", s.pspt_data_adrs},
                {"exdt_save_adrs", s.exdt_save_adrs},
                {"data_save_adrs", s.data_save_adrs}};
  for (const auto& f : fields)
    std::printf("_PRINT_ Advf_save_adrs[ 0].%-24s= 0x%08x%08x %s:%s(%d)\n", f.name, f.v.hi, f.v.lo, kFn, kFile,
                __LINE__);
  // Standard output is usually buffered when redirected; flushing here keeps the dump even if the
  // process dies later in the case.
  std::fflush(stdout);
}

// Reads the core's own register area and not the initial image, so the values are those at the
// time of the call. A null core or one without a user area prints nothing, and the caller is not
// told.
void wq_if_reg_dump(Core* core) {
  if (core == nullptr || core->user_area == nullptr) return;
  const int id = core->get_core_id();
  // A pointer and not a snapshot: if the core ran on during the printing, the lines could mix
  // values from different moments.
  const user_reg_pre_t* u = core->user_area;
  // The function name is written out because kFn holds the name of the other dump; the core id
  // lets the dumps of several cores be told apart.
  std::printf("_PRINT_ core_id=%d user_reg->PSW    = 0x%016llx %s:%s(%d)\n", id,
              static_cast<unsigned long long>(u->PSW), "wq_if_reg_dump", kFile, __LINE__);
  std::printf("_PRINT_ core_id=%d user_reg->IC     = 0x%016llx %s:%s(%d)\n", id,
              static_cast<unsigned long long>(u->IC), "wq_if_reg_dump", kFile, __LINE__);
  for (int i = 0; i < 64; ++i)
    std::printf("_PRINT_ core_id=%d user_reg->SR[%02d] = 0x%016llx %s:%s(%d)\n", id, i,
                static_cast<unsigned long long>(u->SR[i]), "wq_if_reg_dump", kFile, __LINE__);
  std::fflush(stdout);
}
