// Memory-area sections of a core and the card-level DMA, translation and
// host sections of the error report.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wq_case_layout.h"
#include "wq_card_run.h"
#include "wq_check.h"
#include "wq_data8b.h"
#include "wq_dma.h"
#include "wq_driver.h"
#include "wq_err_msg.h"
#include "wq_gen.h"
#include "wq_imp_api.h"
#include "wq_inst.h"
#include "wq_layout.h"
#include "wq_parm.h"
#include "wq_print.h"
#include "wq_setenv.h"
#include "zr_core.h"
#include "zr_node.h"

namespace {

// Only the presence of the variable counts, so a switch set to an empty string or to "0" is still
// on.
bool env(const char* n) { return std::getenv(n) != nullptr; }
// Drops constness and retypes a register area as 64-bit words, the form in which areas are handed
// to wq_3cmp. The caller has to pass storage that can be read as whole 64-bit words.
uint64_t* w(const void* p) { return const_cast<uint64_t*>(static_cast<const uint64_t*>(p)); }
// The flag table keeps one result code per core after each base index, so this depends on own_ap
// naming the core being reported.
char V(int base) { return Flg_tbl[base + own_ap]; }
uint64_t adrs(const TEST_AREA_ADRS& a) { return data8b_value(a.adrs); }

// Prints the two halves as eight hex digits each and ends the line, so a label has to be printed
// first without a newline. The value 0x612345678 comes out as "00000006 12345678".
void hi_lo(uint64_t v) {
  lprintb("%08x", static_cast<unsigned>(v >> 32));
  lprintb(" %08x\n", static_cast<unsigned>(v));
}

// A memory listing, preceded by the skip-off notice when its switch is set.
void listing_with_notice(const char* section, const char* sw, int line, uint64_t address, int start, int size,
                         char code) {
  // The notice goes to standard output through printf, not through lprintb. It does not suppress
  // anything: the listing below is made whether or not the switch is set.
  if (env(sw)) std::printf("_PRINT_ skip off %s:%s(%d)\n", section, "err_msg", line);
  wq_3cmp_mem(address, start, size, code);
}

// Builds the whole register view of the current core to fetch one scalar register. The view starts
// zeroed, and n must be a valid index into its sr array.
uint64_t init_sr(int n) {
  WQ_REG_VIEW v{};
  wq_reg_view(own_ap, &v);
  return v.sr[n];
}

void top_address(const DATA8B& a) {
  lprintb("%s%08x %08x\n", "      top address (abs)    = ", a.hi, a.lo);
}

// Prints one data area of the current core. The title, verdict and area name appear in each mode;
// rule_L then decides from the selector and the result code whether addresses and contents follow.
// The top address and the register value are only printed, while the memory listed is taken from
// the separate argument at.
void area_section(const char* label, int base, const char* what, uint8_t sel, const DATA8B& top, const char* sreg,
                  int sr, const char* section, const char* sw, uint64_t at) {
  pr_tit_res();
  pr_good_bad(label, V(base));
  lprintb("%s\n", what);
  if (!rule_L(sel, V(base))) return;
  if (Parameter.sm_ins == pv::YES) top_address(top);
  lprintb("%s", sreg);
  hi_lo(init_sr(sr));
  listing_with_notice(section, sw, __LINE__, at, 0, static_cast<int>(static_cast<uint32_t>(Parameter.dat_sz_byte)),
                      V(base));
}

// Tells whether any of four instruction groups is selected for this core, which decides if the vld
// and vst areas are reported. Settings repeat every eight cores, so core 10 reads row 2. Group
// numbers start at 1, hence the subtraction.
bool vector_groups_used() {
  const unsigned char* g = Ins_gp[own_ap % 8];
  return g[grp::LDSTV - 1] != 0 || g[grp::FIXPV - 1] != 0 || g[grp::FLTPV - 1] != 0 || g[grp::GTSCV - 1] != 0;
}

void base_address(uint64_t a) {
  lprintb("      base address  = ");
  hi_lo(a);
}

// Prints one list-vector area with the fixed result code 'O', as no flag is looked up for it. The
// heading comes first, so it appears even in the modes that return before the addresses.
void list_vectors(const char* what, const DATA8B& top, const char* sreg, int sr, const char* section,
                  const char* sw, uint64_t at) {
  pr_tit_res();
  pr_good_bad("data(hexdec)", 'O');
  lprintb("%s\n", what);
  const uint8_t m = Report_mode;
  if (m == pv::ERSP || m == pv::ERDT || m == pv::ERAL || m == pv::SMPL) return;
  // These two modes list the area only on request through out_lv. Modes named in neither test go
  // straight on to the listing.
  if ((m == pv::SPCL || m == pv::ERSL) && Parameter.out_lv == pv::NO) return;
  if (Parameter.sm_ins == pv::YES) lprintb("\n%s%08x %08x\n", "      top address (abs)    = ", top.hi, top.lo);
  lprintb("%s", sreg);
  hi_lo(init_sr(sr));
  lprintb("\n");
  listing_with_notice(section, sw, __LINE__, at, 0, 0x10000, 'O');
}

}  // namespace

// Reports the memory areas of the core in own_ap, in the fixed order of the numbered steps. The
// saved addresses serve mostly for display; the memory to list is found mainly through the
// per-core area tables.
void err_msg_mem() {
  const TEST_RESULT_AREA& sv = Advf_save_adrs[own_ap];
  // 1-2. fixed- and floating-point data
  area_section("DATA(HEXDEC)", flg::FIX, "      fixed point data & logical data", Parameter.out_fx, sv.fix_save_adrs,
               "      base register     s4 = ", 4, "msgout_fix", "WQ_skip_off_msgout_fix", adrs(fix_d_area[own_ap]));
  area_section("data(hexdec)", flg::FLT, "      floating point data(double)", Parameter.out_fl, sv.flt_save_adrs,
               "      base register     s6 = ", 6, "msgout_flt", "WQ_skip_off_msgout_flt", adrs(flt_d_area[own_ap]));
  // 3. vst/vsc data
  if (!env("WQ_cr_cache_test")) {
    pr_tit_res();
    pr_good_bad("data(hexdec)", V(flg::VSTVSC));
    lprintb("%s\n", "      vstvsc data");
    if (rule_L(Parameter.out_us, V(flg::VSTVSC))) {
      if (Parameter.sm_ins == pv::YES) top_address(sv.vstvsc_save_adrs);
      lprintb("      base register     s29= ");
      // Here the initial s29 value is itself the address to list, not just a figure to print as in
      // the two areas before.
      const uint64_t s29 = init_sr(29);
      hi_lo(s29);
      // On this core s29 points at the register area instead of the data area, so a listing from
      // it would not show vst/vsc data. The address is explained in the report and no memory is
      // listed.
      if (Parameter.mscore == own_ap) {
        lprintb("      sorry, this execution uses s29 for other purpose(to access kx registers) \n");
        lprintb("      this address indicates kx register area's base address \n");
      } else {
        listing_with_notice("msgout_vstvsc", "WQ_skip_off_msgout_vstvsc", __LINE__, s29, 0, 0x10000, V(flg::VSTVSC));
      }
    }
  }
  // 4. vld and vst data
  if (vector_groups_used()) {
    // Start of the block whose first 0x2000 bytes are the vld data. The same base gives the vst
    // data further down when sm_ins is on.
    const uint64_t vv = adrs(vldvst_d_area[own_ap]);
    pr_tit_res();
    pr_good_bad("data(hexdec)", V(flg::VLD));
    lprintb("%s\n", "      vld access floating point data");
    if (rule_L(Parameter.out_fl, V(flg::VLD))) {
      // With sm_ins on, the saved address is shown as the absolute one and the area address as the
      // base; otherwise the saved address is shown as the base. The listing reads from vv in both
      // cases.
      if (Parameter.sm_ins == pv::YES) {
        lprintb("      top address   = %08x %08x (abs)\n", sv.vld_save_adrs.hi, sv.vld_save_adrs.lo);
        base_address(vv);
      } else {
        base_address(data8b_value(sv.vld_save_adrs));
      }
      wq_3cmp_mem(vv, 0, 0x2000, V(flg::VLD));
    }
    // Unlike the vld section, the address that is listed changes here too: 0x2000 past the vld
    // data with sm_ins on, the saved vst address otherwise. The base address printed below equals
    // A in both cases.
    const uint64_t A = Parameter.sm_ins == pv::YES ? vv + 0x2000 : data8b_value(sv.vst_save_adrs);
    pr_tit_res();
    pr_good_bad("data(hexdec)", V(flg::VST));
    lprintb("%s\n", "      vst access fixed point data");
    if (rule_L(Parameter.out_fx, V(flg::VST))) {
      if (Parameter.sm_ins == pv::YES) {
        lprintb("      top address   = %08x %08x (abs)\n", sv.vst_save_adrs.hi, sv.vst_save_adrs.lo);
        base_address(A);
      } else {
        base_address(data8b_value(sv.vst_save_adrs));
      }
      wq_3cmp_mem(A, 0, 0x2000, V(flg::VST));
    }
  }
  // 5. list vectors
  if (vec_flg != 0) {
    // Both list vectors share one area. The fixed-point one fills the first 0x10000 bytes and the
    // floating-point one starts right behind it, which matches the 0x10000 bytes that list_vectors
    // lists; the two sizes have to change together.
    const uint64_t lv = adrs(lvect_d_area[own_ap]);
    list_vectors("      list vector address (fixed point data)", sv.fix_list_save_adrs, "      base register     s9 = ",
                 9, "msgout_fixlist", "WQ_skip_off_msgout_fixlist", lv);
    list_vectors("      list vector address (floating point data)", sv.flt_list_save_adrs,
                 "      base register    s10 = ", 10, "msgout_fltlist", "WQ_skip_off_msgout_fltlist", lv + 0x10000);
  }
  // 6. branch information
  if (Parameter.lop_cn != pv::YES && V(flg::BR) != ' ') {
    // The address is passed by pointer and read again for the listing, so a change made to it by
    // the size check carries over. The returned size is in bytes, and zero replaces the verdict
    // and listing with a short message.
    DATA8B at = data8b_of(data8b_value(br_ex_d_area[own_ap].adrs) + 0x25800);
    const uint32_t n = chk_br_TOTAL_size(own_ap, &at);
    pr_tit_res();
    if (n == 0) {
      lprintb("       %s\n", "nothing of branch information");
    } else {
      pr_good_bad("branch", V(flg::BR));
      lprintb("%s\n", "      branch information");
      if (rule_L(Parameter.out_br, V(flg::BR)))
        listing_with_notice("msgout_br", "WQ_skip_off_msgout_brach", __LINE__, data8b_value(at), 0,
                            static_cast<int>(n), V(flg::BR));
    }
  }
}

namespace {

// The card number comes from cmp_ref_n, so a caller that reports another card must switch that
// pointer before the title is printed.
void card_title() {
  lprintb("\n");
  lprintb("  RESULT DATA          :KX#%04d    ", cmp_ref_n->card);
  lprintb("%s\n", Title_result.text);
}

// Lists three DMA resources of entry i from the node registers: job identifiers, control words and
// descriptor rings. Each has its own result code and prints its heading before rule_D decides on
// the contents. The argument printed is used only in headings with a core number, when
// WQ_dma_core_des is not zero.
void user_dma(int i, int printed) {
  system_common_reg_nonpre_t* R = cmp_ref_n->node_reg_area;
  system_common_reg_nonpre_t* M = cmp_imp_n->node_reg_area;
  system_common_reg_nonpre_t* A = cmp_adf_n->node_reg_area;
  const bool des0 = WQ_dma_core_des == 0;
  // Called once per resource, so each of the three sections carries a full title.
  auto title = [&] {
    if (des0) {
      pr_tit_res_kx();
    } else {
      lprintb("\n");
      lprintb("  RESULT DATA          :KX#%04d CORE#%02d    ", cmp_ref_n->card, printed);
      lprintb("%s\n", Title_result.text);
    }
  };
  const uint8_t sel = Parameter.dmaout;
  char v = Flg_tbl[flg::DMA_JID + i];
  title();
  pr_good_bad_reg(v);
  // One entry covers a pair of users: i = 3 is titled USER#06-07.
  if (des0)
    lprintb("      REGISTER NAME  :    DMAJIDR USER#%02d-%02d VH=8BYTE/KX=8BYTE\n", 2 * i, 2 * i + 1);
  else
    pr_reg_name("DMAJIDR USER", "VH=8BYTE/KX=8BYTE");
  if (rule_D(sel, v))
    wq_3cmp(R->DMACTL_PACK[i].DMAJIDR, M->DMACTL_PACK[i].DMAJIDR, A->DMACTL_PACK[i].DMAJIDR, 0, 16, v);
  v = Flg_tbl[flg::DMA_CTL + i];
  title();
  pr_good_bad_reg(v);
  if (des0)
    lprintb("      REGISTER NAME  :    DMACTL USER#%02d-%02d  VH=16BYTE/KX=16BYTE\n", 2 * i, 2 * i + 1);
  else
    pr_reg_name("DMACTL USER", "VH=16BYTE/KX=16BYTE");
  if (rule_D(sel, v))
    wq_3cmp(w(R->DMACTL_PACK[i].DMACTL), w(M->DMACTL_PACK[i].DMACTL), w(A->DMACTL_PACK[i].DMACTL), 0, 32, v);
  v = Flg_tbl[flg::DMA_RING + i];
  title();
  pr_good_bad_reg(v);
  if (des0)
    lprintb("      REGISTER NAME  :    DMADES USER#%02d-%02d(VH=00-7F=4KB/KX=80-FF=4KB)\n", 2 * i, 2 * i + 1);
  else
    pr_reg_name("DMADES USER(VH=00-7F=4KB/KX=80-FF=4KB)");
  if (rule_D(sel, v)) {
    // The 8192 bytes starting at ring 2 * i take in both 4 KB halves named in the heading. They
    // are compared from the shared work buffers, whose previous contents are lost.
    std::memcpy(ref_K, R->DMADES[2 * i], 8192);
    std::memcpy(imp_K, M->DMADES[2 * i], 8192);
    std::memcpy(adf_K, A->DMADES[2 * i], 8192);
    // no_sw is global and read outside this function, so it is set just around the call. It goes
    // back to the fixed value 4, not to whatever it held before.
    no_sw = 1;
    wq_3cmp(ref_K, imp_K, adf_K, 0, 8192, v);
    no_sw = 4;
  }
}

// Lists the privileged DMA control words and descriptor ring, which exist once per node, so there
// is no entry index as in user_dma.
void privileged_dma() {
  system_common_reg_nonpre_t* R = cmp_ref_n->node_reg_area;
  system_common_reg_nonpre_t* M = cmp_imp_n->node_reg_area;
  system_common_reg_nonpre_t* A = cmp_adf_n->node_reg_area;
  char v = Flg_tbl[flg::PDMA_CTL];
  pr_tit_res_kx();
  pr_good_bad_reg(v);
  pr_reg_name("DMACTLP PRIV", "16BYTE");
  if (rule_D(Parameter.dmaout, v)) wq_3cmp(R->DMACTLP, M->DMACTLP, A->DMACTLP, 0, 16, v);
  v = Flg_tbl[flg::PDMA_RING];
  pr_tit_res_kx();
  pr_good_bad_reg(v);
  pr_reg_name("DMADES PRIV(00-7F=4KB) WORD<2-3>[16:63] WERE NOT COMPARE");
  if (rule_D(Parameter.dmaout, v)) {
    // The compare mask is shared with other sections, so the four words changed here are kept and
    // put back after the listing.
    uint64_t saved[4];
    std::memcpy(saved, msk_K, sizeof saved);
    msk_K[0] = msk_K[1] = ~0ULL;
    // A 4 KB ring with entries 00-7F has 32 bytes, or four words, per entry. Words 0 and 1 count
    // in full; in words 2 and 3 only the top 16 bits do. With bit 0 as the highest bit, the bits
    // left out are the 16 to 63 given in the heading.
    msk_K[2] = msk_K[3] = 0xffff000000000000ULL;
    no_sw = 1;
    wq_3cmp(w(R->DMADESP), w(M->DMADESP), w(A->DMADESP), 0, 4096, v);
    no_sw = 4;
    std::memcpy(msk_K, saved, sizeof saved);
  }
}

// Walks the 256 translation directories and reports those in use. All of them share one result
// code, so the code in a heading does not tell which directory differs.
void dmaatb() {
  system_common_reg_pre_t* R = cmp_ref_n->common_area;
  system_common_reg_pre_t* M = cmp_imp_n->common_area;
  system_common_reg_pre_t* A = cmp_adf_n->common_area;
  const char v = Flg_tbl[flg::DMAATB];
  for (int d = 0; d < 256; ++d) {
    // Bit 0 set on any one of the three sides is enough. A directory that is in use on one side
    // and not on another is therefore still shown.
    if (((R->DMAATBD[d] | M->DMAATBD[d] | A->DMAATBD[d]) & 1) == 0) continue;
    card_title();
    pr_good_bad_data(v);
    lprintb("      DMAATB#%03d DIR=8BYTE/PTW=8*256=2048BYTE WERE NOT COMPARE\n", d);
    // Neither argument changes inside the loop, so the answer would be the same for each later
    // directory. Leaving here means that just the first directory in use gets a heading.
    if (dmaout_off(Parameter.dmaout, v)) break;
    wq_3cmp(&R->DMAATBD[d], &M->DMAATBD[d], &A->DMAATBD[d], 0, 8, v);
    // The 256 table entries are listed with a blank code, in line with the heading; only the
    // directory word above carries the verdict.
    wq_3cmp(R->DMAATB[d], M->DMAATB[d], A->DMAATB[d], 0, 2048, ' ');
  }
}

// 'C' (summarised, limited to 64 MiB) unless dmaout is all.
char limited(char v, uint64_t size) { return (Parameter.dmaout != pv::ALL && size > 0x4000000ULL) ? 'C' : v; }

// Lists the DMA data in the memory of the card that the cmp pointers currently select;
// err_msg_card switches them to report several cards. The base address is printed without the data
// offset.
void dma_data_card() {
  card_title();
  const char v = Flg_tbl[flg::DMA_DATA];
  pr_good_bad("data(hexdec)", v);
  lprintb("%s KX by Little Endian\n", "      DMA read data");
  if (!rule_D(Parameter.dmaout, v)) return;
  lprintb("      base address  = ");
  hi_lo(adrs(dma_d_area));
  byswp = 0;
  // The offset is added to the address and also given as the starting position, so positions count
  // from the printed base. A size of exactly 0x4000000 keeps its own code; one byte more turns it
  // into 'C'.
  wq_3cmp_mem(adrs(dma_d_area) + dmadat_offs, static_cast<int>(dmadat_offs), static_cast<int>(dmadat_size),
              limited(v, dmadat_size));
}

// Lists the card registers that the DMA touched. Each region of the register map is clipped to the
// DMA window, turned into a pointer into the matching register area of the three nodes, and
// compared there. The headings and the map both use offsets from zero, hence the base address of
// 0.
void dma_data_kxr() {
  card_title();
  const char v = Flg_tbl[flg::KXR];
  pr_good_bad("data(hexdec)", v);
  lprintb("%s KX REGISTER\n", "      DMA read data");
  if (!rule_D(Parameter.dmaout, v)) return;
  lprintb("      base address  = ");
  hi_lo(0);
  byswp = 0;
  no_sw = 0x20;
  // The window is widened to whole 8-byte words. An offset of 0x1004 with a size of 8 gives lo =
  // 0x1000 and hi = 0x1010.
  const uint64_t lo = Parameter.dmaofs_byte & ~7ULL;
  const uint64_t hi = (Parameter.dmaofs_byte + Parameter.dmasiz_byte + 7) & ~7ULL;
  bool listed = false;
  for (int i = 0; i < wq_dma_kxr_map.count && i < KXR_MAP_MAX; ++i) {
    const wq_dma_kxr_entry_t& g = wq_dma_kxr_map.entry[i];
    if (g.compare == 0) continue;
    const uint64_t s = g.start, e = g.start + g.size;
    // Both ranges exclude their end, so a region that merely touches the window is left out.
    if (hi <= s || e <= lo) continue;
    const char* label;
    int core = -1;
    uint64_t mask, base = 0, room;
    Node* n[3] = {cmp_ref_n, cmp_imp_n, cmp_adf_n};
    uint8_t* area[3];
    if (s < 0x2200000) {
      label = "BAR2/3";
      if (s < 0x2000000) {
        // Each core owns 1 MiB here: the lower 512 KiB are its user area and the upper 512 KiB its
        // system area. A start of 0x380000 gives core 3, and the set 0x80000 bit selects the
        // system area.
        core = static_cast<int>(s >> 20);
        mask = 0x7ffff;
        room = 0x80000;
        for (int k = 0; k < 3; ++k) {
          // The value 99 marks a core that one of the nodes lacks. It fails the limit of 32 below,
          // so the region is dropped even if an earlier node did supply a pointer.
          if (core >= static_cast<int>(n[k]->core_count)) core = 99;
          area[k] = core == 99 ? nullptr
                    : (s & 0x80000) ? reinterpret_cast<uint8_t*>(n[k]->cores[core]->system_area)
                                    : reinterpret_cast<uint8_t*>(n[k]->cores[core]->user_area);
        }
      } else {
        mask = 0x1fffff;
        room = 0x200000;
        for (int k = 0; k < 3; ++k) area[k] = reinterpret_cast<uint8_t*>(n[k]->common_area);
      }
    } else {
      label = "BAR4  ";
      const uint64_t t = s - 0x2200000;
      if (t < 0x200000) {
        // Each core owns 64 KiB here: a 4 KiB EXS page followed by the 60 KiB area, which is
        // stored without that page, hence the base of 0x1000. A start of 0x2235008 gives core 3
        // and page 5, and the offset becomes 0x5008 - 0x1000 = 0x4008.
        core = static_cast<int>(t >> 16);
        const bool exs = ((s >> 12) & 0xf) == 0;
        mask = exs ? 0xfff : 0xffff;
        base = exs ? 0 : 0x1000;
        room = exs ? 0x1000 : 60 * 1024;
        for (int k = 0; k < 3; ++k) {
          if (core >= static_cast<int>(n[k]->core_count)) core = 99;
          area[k] = core == 99 ? nullptr
                    : exs        ? reinterpret_cast<uint8_t*>(n[k]->cores[core]->exs_page)
                                 : reinterpret_cast<uint8_t*>(n[k]->cores[core]->sys60_area);
        }
      } else {
        mask = 0xfffff;
        room = 0x100000;
        for (int k = 0; k < 3; ++k) area[k] = reinterpret_cast<uint8_t*>(n[k]->node_reg_area);
      }
    }
    // The order of the tests matters: the limit on core has to come before the flag lookup, or 99
    // would be used as an index. Regions without a core keep -1 and pass.
    if (core >= 0 && (core >= 32 || Ap_info[err_card].flags[core] == 0 || area[0] == nullptr)) continue;
    // The gap is measured from the preceding map entry, even if that entry was not listed, and not
    // before the first listed region. After an entry at 0x1000 of size 0x100, a start of 0x1200
    // reports 00001100 - 000011FF. This relies on the map being in ascending order.
    if (listed && i > 0) {
      const wq_dma_kxr_entry_t& p = wq_dma_kxr_map.entry[i - 1];
      if (s != p.start + p.size)
        lprintb("        (NO MAPPED SPACE %08X - %08X)\n", static_cast<unsigned>(p.start + p.size),
                static_cast<unsigned>(s - 1));
    }
    listed = true;
    const uint64_t c = std::max(s, lo), end = std::min(e, hi);
    // W and R are bits 1 and 0 of the access field. C is 0 for a compare value of 1, which is
    // listed with a blank code, and 1 for a value of 2, which gets the verdict. Without bit 0 of
    // WQ_mode the core is shown as 0.
    if (core >= 0)
      lprintb("      %s CORE#%02d: %s W=%d R=%d C=%d\n", label, (WQ_mode & 1) ? core : 0, g.name,
              (g.access >> 1) & 1, g.access & 1, g.compare >> 1);
    else
      lprintb("      %s COMMON: %s W=%d R=%d C=%d\n", label, g.name, (g.access >> 1) & 1, g.access & 1,
              g.compare >> 1);
    // Masking removes the position of the area within the register space, and subtracting base
    // removes the part that is not stored in it.
    const uint64_t off = (((c & mask) - base) & ~7ULL);
    // Whole words, and never beyond the register area the region starts in.
    uint64_t len64 = (end - c + 7) & ~7ULL;
    // This has to come before the subtraction below, since room - off is unsigned and would wrap
    // to a huge length.
    if (off >= room) continue;
    if (len64 > room - off) len64 = (room - off) & ~7ULL;
    const int len = static_cast<int>(len64);
    wq_3cmp(w(area[0] + off), w(area[1] + off), w(area[2] + off), static_cast<int>(c & ~7ULL), len,
            g.compare > 1 ? v : ' ');
  }
  // Restores the settings that other sections expect. The return taken when rule_D declines comes
  // before they are changed.
  byswp = 0;
  no_sw = 4;
}

void hma_data_card() {
  pr_tit_res_kx();
  const char v = Flg_tbl[flg::HMA_DATA];
  pr_good_bad("data(hexdec)", v);
  lprintb("      Quendrixolite Memory Data\n");
  if (!rule_D(Parameter.hmaout, v)) return;
  lprintb("      base address  = ");
  hi_lo(adrs(hma_d_area));
  // This listing alone runs with byswp on, and the global is cleared straight after so that later
  // sections are not affected.
  byswp = 1;
  wq_3cmp_mem(adrs(hma_d_area), 0, static_cast<int>(hma_test_sz), v);
  byswp = 0;
}

// Lists the PCI table base word and then the table, both under one result code. The 32768 bytes
// are the 4096 entries of 8 bytes that the heading announces.
void pciatb() {
  system_common_reg_pre_t* R = cmp_ref_n->common_area;
  system_common_reg_pre_t* M = cmp_imp_n->common_area;
  system_common_reg_pre_t* A = cmp_adf_n->common_area;
  const char v = Flg_tbl[flg::PCIATB];
  pr_tit_res_kx();
  pr_good_bad_data(v);
  lprintb("      PCIATBA=8B/PCIATB=%dKB(8B*%d)\n", 32, 4096);
  if (!rule_D(Parameter.dmaout, v)) return;
  wq_3cmp(&R->PCIATBA, &M->PCIATBA, &A->PCIATBA, 0, 8, v);
  wq_3cmp(R->PCIATB, M->PCIATB, A->PCIATB, 0, 32768, v);
}

// Host buffers listed 8 KiB at a time, each word read big-endian.
void host_listing(const uint8_t* r, const uint8_t* m, uint64_t bytes, uint32_t start, char code) {
  // A partial last word is rounded up, so 20 bytes become 3 words and both sources must be
  // readable up to the next multiple of eight.
  const uint64_t words = (bytes + 7) / 8;
  for (uint64_t k = 0; k < words;) {
    // A chunk is at most 1024 words because it passes through the shared work buffers, which must
    // hold 8 KiB each.
    const uint64_t n = std::min<uint64_t>(words - k, 1024);
    for (uint64_t j = 0; j < n; ++j) {
      uint64_t x, y;
      // Copying by memcpy allows the host data to start at an address that is not a multiple of
      // eight.
      std::memcpy(&x, r + 8 * (k + j), 8);
      std::memcpy(&y, m + 8 * (k + j), 8);
      ref_K[j] = __builtin_bswap64(x);
      // The host has only a reference and an implementation buffer, so the implementation word
      // also fills the third column.
      imp_K[j] = adf_K[j] = __builtin_bswap64(y);
    }
    // The position carries on from chunk to chunk, so the pieces read as one continuous listing.
    wq_3cmp(ref_K, imp_K, adf_K, static_cast<int>(start + 8 * k), static_cast<int>(8 * n), code);
    k += n;
  }
}

// Reports the DMA data and the host memory access data held in host buffers. Headings and verdicts
// are printed even when a buffer is absent; the contents need both. The reference and
// implementation sides have separate offsets into their own buffers.
void host_sections() {
  const bool have = dma_vh_area_ref != nullptr && dma_vh_area_imp != nullptr;
  lprintb("\n  RESULT DATA          :HOST    %s\n", Title_result.text);
  char v = Flg_tbl[flg::DMA_VH];
  pr_good_bad("data(hexdec)", v);
  lprintb("%s VH by Little Endian\n", "      DMA read data");
  if (rule_D(Parameter.dmaout, v) && have) {
    const uint64_t ra = reinterpret_cast<uint64_t>(dma_vh_area_ref + dma_vh_adr_ref[1]);
    lprintb("      base address(ref)  = ");
    hi_lo(ra);
    byswp = 0;
    no_sw = 0x20;
    const char code = limited(v, dmadat_size);
    host_listing(dma_vh_area_ref + dma_vh_adr_ref[1] + dmadat_offs, dma_vh_area_imp + dma_vh_adr_imp[1] + dmadat_offs,
                 dmadat_size, static_cast<uint32_t>(dmadat_offs), code);
    // Only the summarised form gets this closing call, made at the position just past the last
    // data byte once all chunks are through.
    if (code == 'C') wq_3cmp_pr(static_cast<int>(dmadat_offs + dmadat_size), 0, 'C', 99, "", "", "", "");
    byswp = 0;
    no_sw = 4;
  }
  // The same switch drops the card-side host memory access section in err_msg_card, so both halves
  // disappear together.
  if (env("WQ_xdmg_not_compare_hma")) return;
  lprintb("\n  RESULT DATA          :HOST    %s\n", Title_result.text);
  v = Flg_tbl[flg::HMA_VH];
  pr_good_bad("data(hexdec)", v);
  lprintb("      HOST MEMORY ACCESS DATA\n");
  if (rule_D(Parameter.hmaout, v) && have) {
    lprintb("      base address(ref)  = ");
    hi_lo(reinterpret_cast<uint64_t>(dma_vh_area_ref + hma_vh_adr_ref[1]));
    // byswp is left at 0 here because host_listing already swaps the words itself.
    no_sw = 0x20;
    host_listing(dma_vh_area_ref + hma_vh_adr_ref[1], dma_vh_area_imp + hma_vh_adr_imp[1], hma_test_sz, 0, v);
    no_sw = 4;
  }
}

}  // namespace

// Reports the card that err_card and the three cmp node pointers select, in the order of the
// numbered steps. Sections share those pointers and the listing globals, so each change to them
// has to be undone before the next section.
void err_msg_card() {
  // 7. user DMA registers
  int running = -1;
  for (int i = 0; i < 18; ++i) {
    const bool tested = Test_ap_info[err_card].flags[i] == 0xff;
    // Counting starts from -1, so the first tested entry is 0. With entries 0, 2 and 5 tested, the
    // headings show 0, 1 and 2, or the true numbers if bit 0 of WQ_mode is set.
    if (tested) ++running;
    // With WQ_dma_core_des at zero, all 18 entries are reported whether tested or not.
    if (WQ_dma_core_des != 0 && !tested) continue;
    user_dma(i, (WQ_mode & 1) ? i : running);
  }
  // 8-9. privileged DMA and the DMA translation directories
  privileged_dma();
  dmaatb();
  // 10. DMA data in card memory
  if (WQ_mode & 0x100) {
    Node* saved[3] = {cmp_ref_n, cmp_imp_n, cmp_adf_n};
    // The list is copied from the starting node before the pointers are switched, so the loop does
    // not depend on them.
    const std::vector<int32_t> cards = saved[0]->node_dma;
    for (int c : cards) {
      // A card is reported only if its number is in range and all three nodes know it as a peer,
      // since the comparison needs the three sides.
      if (c < 0 || c >= zrspace::MAX_CARDS || saved[0]->peers[c] == nullptr || saved[1]->peers[c] == nullptr ||
          saved[2]->peers[c] == nullptr)
        continue;
      cmp_ref_n = saved[0]->peers[c];
      cmp_imp_n = saved[1]->peers[c];
      cmp_adf_n = saved[2]->peers[c];
      dma_data_card();
      // The pointers are put back after each card because the sections that follow have to
      // describe the original card again.
      cmp_ref_n = saved[0];
      cmp_imp_n = saved[1];
      cmp_adf_n = saved[2];
    }
  } else {
    dma_data_card();
  }
  // 11. DMA data in card registers
  if (Parameter.dmasiz_byte != 0 && (Parameter.dmakxr == pv::YES || Parameter.dma_cr == pv::YES)) dma_data_kxr();
  // 12-13. host-memory-access data in card memory and the PCI table
  if (!env("WQ_xdmg_not_compare_hma")) hma_data_card();
  pciatb();
  // 14. host-side data, once, with the last card in use
  const std::vector<int32_t>& used = cmp_ref_n->node_list;
  // With a node list of 0, 2 and 3, the host sections come out only while card 3 is reported; an
  // empty list gives none at all.
  if (!used.empty() && used.back() == cmp_ref_n->card) host_sections();
  // 15.
  lprintb("\n");
}
