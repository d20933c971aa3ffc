// Register sections of a core in the error report.
#include <cstdlib>
#include <cstring>

#include "wq_case_layout.h"
#include "wq_check.h"
#include "wq_driver.h"
#include "wq_err_msg.h"
#include "wq_imp_api.h"
#include "wq_parm.h"
#include "wq_print.h"
#include "zr_core.h"
#include "zr_node.h"

namespace {

// Indexed by counter number. msgout_pmc prints these names as they stand, so the order must follow
// the PMC array.
const char* const pmc_names[16] = {"PMC00(EX)", "PMC01(VX)", "PMC02(FPEC)", "PMC03(VE)", "PMC04", "PMC05",
                                   "PMC06",     "PMC07",     "PMC08",       "PMC09",     "PMC10", "PMC11(VLD)",
                                   "PMC12",     "PMC13(FMA)", "PMC14",      "PMC15"};

bool env(const char* n) { return std::getenv(n) != nullptr; }

uint64_t* w(const void* p) { return const_cast<uint64_t*>(static_cast<const uint64_t*>(p)); }

// The words of one resource of the three cores, listed.
#define LIST3(field, start, bytes, code) \
  wq_3cmp(w(&ref_c->field), w(&imp_c->field), w(&adf_c->field), (start), (bytes), (code))

char V(int base) { return Flg_tbl[base + own_ap]; }

void counter_name(const char* n) { lprintb("      COUNTER NAME     :  %s\n", n); }

// Lists the 32 communication registers of the tested page. They are read through the nodes, not
// the cores, and gathered into local arrays for one comparison. A page value of 64 is titled
// 64-95, and the listing is numbered from 64.
void msgout_cr() {
  pr_tit_res();
  pr_good_bad_reg(V(flg::CR));
  const int f = static_cast<int>(Test_cr_info[own_ap].cr_page);
  lprintb("      REGISTER NAME  :    CR (CORE#%02d)       ", rel_own_ap);
  lprintb("%s", "test cr area is (cr#");
  lprintb("%d", f);
  lprintb("-%d)\n", f + 31);
  if (rule_L(Parameter.out_cr, V(flg::CR))) {
    uint64_t r[32], m[32], a[32];
    for (int i = 0; i < 32; ++i) {
      r[i] = cmp_ref_n->get_cr(f + i);
      m[i] = cmp_imp_n->get_cr(f + i);
      a[i] = cmp_adf_n->get_cr(f + i);
    }
    wq_3cmp(r, m, a, f, 256, V(flg::CR));
  }
}

// Result codes of neighbouring counters lie 0x20 apart with one slot per core, so counter 2 of
// core 3 is found at PMC + 0x40 + 3. Counter 0 follows the rule for basic registers, the others
// the out_cn selection.
void msgout_pmc(int n) {
  const char v = V(flg::PMC + 0x20 * n);
  pr_tit_res();
  pr_good_bad("COUNTER", v);
  counter_name(pmc_names[n]);
  const bool on = n == 0 ? rule_S() : rule_L(Parameter.out_cn, v);
  if (!on) return;
  const bool counted = n == 0 || n == 5 || n == 9;
  // A blank code lists the values without a verdict. For counters 0, 5 and 9 that also applies in
  // a cache test or on the core named by mscore. The heading above still shows the stored code.
  const bool blank = env("WQ_xdmg_not_compare") || (counted && (env("WQ_cache_test") || Parameter.mscore == own_ap));
  LIST3(user_area->PMC[n], 0, 8, blank ? ' ' : v);
}

// Handles a register of one word; the member pointer picks the same field on all three sides.
void simple_reg(const char* name, int base, uint64_t user_reg_pre_t::*f) {
  pr_tit_res();
  pr_good_bad_reg(V(base));
  pr_reg_name(name);
  if (rule_S())
    wq_3cmp(&(ref_c->user_area->*f), &(imp_c->user_area->*f), &(adf_c->user_area->*f), 0, 8, V(base));
}

void msgout_vm() {
  for (int i = 0; i < 16; ++i) {
    const char own = Flg_stbl[own_ap * 16 + i];
    // The heading shows 'E' for each mask once the core's overall code is 'E', while the listing
    // below uses the mask's own code.
    const char v = V(flg::VM) == 'E' ? 'E' : own;
    pr_tit_res();
    pr_good_bad_reg(v);
    lprintb("      REGISTER NAME  :    %s", "VM");
    lprintb("%u\n", i);
    bool on;
    switch (Report_mode) {
      case pv::SPCL:
        // Returning here happens after the heading of VM0, so that single heading is all that is
        // printed.
        if (Parameter.out_vm == pv::NO) return;
        on = true;
        break;
      // This mode looks at the single mask and the next one at the overall code. If the overall
      // code is 'E' but only VM3 has a code other than 'O', ERSP lists VM3 and ERDT lists all 16.
      case pv::ERSP: on = own != 'O'; break;
      case pv::ERDT: on = V(flg::VM) != 'O'; break;
      case pv::ERSL: on = own != 'O' || Parameter.out_vm != pv::NO; break;
      case pv::SMPL: on = false; break;
      default: on = true; break;
    }
    if (on) LIST3(user_area->VM[i], 0, 32, own);
  }
}

void msgout_vreg() {
  const char all = V(flg::VR);
  // The one-line summary replaces the whole section only for a clear 'O' or 'E'; any other code
  // falls through to the register list.
  if (Parameter.msgvec == pv::YES && (all == 'O' || all == 'E')) {
    lprintb(all == 'O' ? "REGISTER V[] ARE GOOD !\n" : "REGISTER V[] ARE WRONG !\n");
    return;
  }
  // Eight bytes per element, with the element count taken from Vpu_info only if it lies in 1 to
  // 256. A count of 128 lists 1024 bytes, while 0 or 300 falls back to 2048.
  const int bytes = 8 * (Vpu_info[9] > 0 && Vpu_info[9] <= 256 ? Vpu_info[9] : 256);
  for (int v = 0; v < 64; ++v) {
    const char own = Flg_stbl[flg::STBL_VR + own_ap * 64 + v];
    // A register excluded from checking gets a heading without a verdict and is listed with a
    // blank code, so its values are shown but not judged.
    const bool marked = Err_chk_md == 'A' && anl_non_chk_vreg_flg[own_ap] == 0xff && anl_non_chk_vreg[own_ap] == v;
    bool on;
    if (marked) {
      lprintb("\n");
      lprintb("  RESULT DATA(NOT COMPARE)  :CORE#%02d    ", Title_result.core);
      lprintb("%s\n", Title_result.text);
      lprintb("      REGISTER NAME  :    %s", "V");
      lprintb("%u\n", v);
      switch (Report_mode) {
        case pv::ERSP:
        case pv::ERDT:
        case pv::SMPL: on = false; break;
        case pv::ERSL: on = own != 'O' || Parameter.out_vr != pv::NO; break;
        case pv::SPCL:
          if (Parameter.out_vr == pv::NO) return;
          on = true;
          break;
        default: on = true; break;
      }
      if (on) LIST3(user_area->VR[v], 0, bytes, ' ');
      continue;
    }
    pr_tit_res();
    pr_good_bad_reg(all == 'E' ? 'E' : own);
    lprintb("      REGISTER NAME  :    %s", "V");
    lprintb("%u\n", v);
    bool stop = false;
    switch (Report_mode) {
      case pv::SPCL:
        on = Parameter.out_vr != pv::NO;
        // The stop is delayed until after the switch; as with the masks, the heading of V0 is then
        // the only one printed.
        stop = !on;
        break;
      case pv::ERSP: on = own != 'O'; break;
      case pv::ERDT: on = all != 'O'; break;
      case pv::ERSL: on = own != 'O' || Parameter.out_vr != pv::NO; break;
      case pv::SMPL: on = false; break;
      default: on = true; break;
    }
    if (on) LIST3(user_area->VR[v], 0, bytes, own);
    if (stop) return;
  }
}

}  // namespace

// Prints the register sections of the current core in report order. Most print their heading first
// and then ask rule_S or rule_L whether the values follow, so a heading without values is normal
// in the shorter modes.
void err_msg_reg() {
  const bool xdmg = env("WQ_xdmg_not_compare");
  // 1. SR
  pr_tit_res();
  pr_good_bad_reg(V(flg::SR));
  pr_reg_name("SR  (S0--S63)", "*S0--S31 WERE NOT COMPARE");
  if (rule_S()) {
    // The 64 registers are listed in two halves of 256 bytes. The first 32 get a blank code as the
    // heading says; the second half starts at number 0x20 and carries the verdict.
    LIST3(user_area->SR[0], 0, 256, ' ');
    LIST3(user_area->SR[32], 0x20, 256, V(flg::SR));
  }
  // 2-3. CRD and CR
  if (cr_flg != 0) {
    pr_tit_res();
    pr_good_bad_reg(V(flg::CRD));
    pr_reg_name("CRD");
    if (rule_L(Parameter.out_xm, V(flg::CRD))) LIST3(system_area->CRD, 0, 32, V(flg::CRD));
    msgout_cr();
  }
  // 4. PSW
  pr_tit_res();
  pr_good_bad("PSW", V(flg::PSW));
  lprintb("      PROCESS STATUS WORD\n");
  if (rule_S()) LIST3(user_area->PSW, 0, 8, V(flg::PSW));
  // 5. IC
  pr_tit_res();
  pr_good_bad("COUNTER", V(flg::IC));
  counter_name("IC");
  // The switch blanks the code for the listed value only; the heading keeps the stored one.
  if (rule_S()) LIST3(user_area->IC, 0, 8, xdmg ? ' ' : V(flg::IC));
  // 6. ICE of each side; the exception-information counts are never filled, so 0.
  if (Parameter.icecmp != pv::NO) {
    pr_tit_res();
    pr_good_bad("DATA(sorry unreliable)", Flg_tbl[0x8ca + own_ap]);
    lprintb("%s\n", "      arithmetic interrpt ice");
    if (rule_L(Parameter.icecmp, Flg_tbl[0x8ca + own_ap])) {
      if (Parameter.exc_sm == pv::NO && Parameter.sm_ins == pv::YES) {
        lprintb("                           ");
        lprintb("CORE#%02d  ARITHMETIC EXCEPTION INFORMATION COUNTS = %d\n", lo_other_cp, 0);
      }
      LIST3(user_area->ICE, 0, 8, ' ');
    }
  }
  // 7. EXS
  pr_tit_res();
  pr_good_bad_reg(V(flg::EXS));
  pr_reg_name("EXS", ref_c->still != 0 ? "CORE_STILL(DMAKXR=YES) NOT COMPARE" : "");
  // A core whose still field is set is listed with a blank code, matching the note in the heading.
  if (rule_S()) LIST3(exs_page->EXS, 0, 8, (xdmg || ref_c->still != 0) ? ' ' : V(flg::EXS));
  // 8. vector lengths and index
  if (vec_flg != 0) {
    simple_reg("VL", flg::VL, &user_reg_pre_t::VL);
    simple_reg("PVL32", flg::PVL32, &user_reg_pre_t::PVL32);
    if (Parameter.lvl_md == pv::MD2) simple_reg("PVL16", flg::PVL16, &user_reg_pre_t::PVL16);
    simple_reg("VIXR", flg::VIXR, &user_reg_pre_t::VIXR);
  }
  // 9-10. PMMR and PMCR, listed in every mode
  pr_tit_res();
  pr_good_bad("COUNTER", V(flg::PMMR));
  counter_name("PMMR");
  LIST3(user_area->PMMR, 0, 8, V(flg::PMMR));
  pr_tit_res();
  pr_good_bad("COUNTER", V(flg::PMCR0));
  counter_name("PMCR");
  LIST3(user_area->PMCR[0], 0, 8, V(flg::PMCR0));
  // 11. performance counters chosen by the initial PMMR
  for (int n = 0; n < 4; ++n) msgout_pmc(n);
  const uint64_t pm = wq_init_pmmr(own_ap);
  const uint32_t H = static_cast<uint32_t>(pm >> 32), L = static_cast<uint32_t>(pm);
  // Each test reads one selection field of the initial PMMR, and a counter is reported only if its
  // field has the expected value. With 0x0000080001100000, H is 0x800 and L is 0x01100000, and all
  // six tests pass. The mask 0xd ignores bit 1, so field values 0 and 2 both qualify.
  if (((H >> 8) & 0xf) == 8) msgout_pmc(5);
  if ((H & 0x70) == 0) msgout_pmc(6);
  if (((L >> 24) & 0xf) == 1 || ((L >> 24) & 0xf) == 2) msgout_pmc(9);
  if (((L >> 20) & 0xf) == 1) msgout_pmc(10);
  if (((L >> 16) & 0xd) == 0) msgout_pmc(11);
  if (((L >> 8) & 0xd) == 0) msgout_pmc(13);
  // 12-14. JIDR, DIDR (low byte only), SAR
  pr_tit_res();
  pr_good_bad_reg(V(flg::JIDR));
  pr_reg_name("JIDR");
  if (rule_L(Parameter.out_si, V(flg::JIDR))) LIST3(sys60_area->JIDR, 0, 8, V(flg::JIDR));
  pr_tit_res();
  pr_good_bad_reg(V(flg::DIDR));
  pr_reg_name("DIDR");
  if (rule_L(Parameter.out_si, V(flg::DIDR))) {
    // The comparison is narrowed to the low byte through the shared mask, so the old word has to
    // be put back before another section uses it.
    const uint64_t m0 = msk_K[0];
    msk_K[0] = 0xff;
    LIST3(sys60_area->DIDR, 0, 8, V(flg::DIDR));
    msk_K[0] = m0;
  }
  pr_tit_res();
  pr_good_bad_reg(V(flg::SAR));
  pr_reg_name("SAR");
  if (rule_L(Parameter.out_xm, V(flg::SAR))) LIST3(user_area->SAR, 0, 8, V(flg::SAR));
  // 15. translation directories in use
  const char atb = V(flg::ATB);
  for (int d = 0; d < 32; ++d) {
    // Bit 0 on any one side marks the directory as in use, so one that is enabled on a single side
    // still appears.
    if (((ref_c->system_area->ATBD[d] | imp_c->system_area->ATBD[d] | adf_c->system_area->ATBD[d]) & 1) == 0)
      continue;
    pr_tit_res();
    pr_good_bad_data(atb);
    lprintb("      ATB#%02d DIR=8BYTE/PTW=8*256=2048BYTE\n", d);
    const uint8_t m = Report_mode;
    // ALL and ERAL list the tables regardless of the code, and the three error modes need a code
    // other than 'O'. The remaining modes print just the heading of each directory.
    const bool on = m == pv::ALL || m == pv::ERAL ||
                    ((m == pv::ERSP || m == pv::ERDT || m == pv::ERSL) && atb != 'O');
    if (on) {
      LIST3(system_area->ATBD[d], 0, 8, atb);
      LIST3(system_area->ATB[d], 0, 2048, atb);
    }
  }
  // 16-17. vector masks and registers
  if (vec_flg != 0) {
    msgout_vm();
    msgout_vreg();
  }
}
