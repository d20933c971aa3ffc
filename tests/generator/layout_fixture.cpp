// Test fixture of the test layout and initial data; see layout_fixture.h.
// It writes the real tables (wq_layout.h) with fixed, simple values.
#include "layout_fixture.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "parm_set.h"
#include "wq_driver.h"
#include "wq_gen.h"
#include "wq_inst.h"
#include "wq_mass.h"
#include "wq_parm.h"
#include "wq_print.h"
#include "wq_rand.h"

// Puts the generator's global tables into known states for the tests, with fixed addresses in
// place of a real layout. gen_state_reset rebuilds the card, parameter and seed state and ends in
// def_set; layout_fixture_reset clears the layout tables; layout_fixture_case then fills them for
// one case. The case step reads Parameter.vlr_in and the opcode weights and takes draws, so these
// must be set up before it runs. All three work only through globals.
void layout_fixture_reset() {
  std::memset(First_inst_tbl, 0, sizeof(First_inst_tbl));
  std::memset(First_inst_num, 0, sizeof(First_inst_num));
  std::memset(HMA_MODE, 0, sizeof(HMA_MODE));
  std::memset(RegHug_md2, 'N', sizeof(RegHug_md2));
  std::memset(Reg256_md2, 'N', sizeof(Reg256_md2));
  std::memset(v2bf, 0, sizeof(v2bf));
  std::memset(InitialApRegDataArea, 0, sizeof(InitialApRegDataArea));
  std::memset(Test_cr_info, 0, sizeof(Test_cr_info));
  std::memset(Test_Gcr_info, 0, sizeof(Test_Gcr_info));
  Test_Gcr_num = 0;
  std::memset(inst_d_area, 0, sizeof(inst_d_area));
  std::memset(VldPag_md, 'M', sizeof(VldPag_md));
  std::memset(VstPag_md, 'M', sizeof(VstPag_md));
  // The loop variable is a pointer, so sizeof on it would give the pointer's size; the length is
  // spelled out as 32 entries.
  for (DATA8B* t : {vld_long_access_adrs, vld_long_access_ends, vst_long_access_adrs, vst_long_access_ends})
    std::memset(t, 0, 32 * sizeof(DATA8B));
  std::memset(vld_md_large, 0, sizeof(vld_md_large));
  std::memset(no_huge, 0, sizeof(no_huge));
  std::memset(&ps_info, 0, sizeof(ps_info));
  std::memset(Test_Gbc_info, 0, sizeof(Test_Gbc_info));
  std::memset(test_jid_number, 0, sizeof(test_jid_number));
  std::memset(&wq_dma_kxr_map, 0, sizeof(wq_dma_kxr_map));
}

namespace {
void set_reg(AP_INIT_REGS& img, int n, uint64_t v) {
  img.sreg[n].hi = static_cast<uint32_t>(v >> 32);
  img.sreg[n].lo = static_cast<uint32_t>(v);
}
// The draws depend on call order: a core takes one for disp_base, seven for S18-S24, 64 for
// S32-S63 and one for vixr, 73 in all. Adding or moving a call shifts the values behind it.
uint32_t step(int core) { return gen_draw(core); }
}  // namespace

void layout_fixture_case() {
  Test_Gcr_num = 8;
  for (int core = 0; core < 32; ++core) {
    // Lottery list: every opcode as often as its weight for core & 7.
    int n = 0;
    // A weight of 2 for opcode 1 and 1 for opcode 5 gives the list 1, 1, 5. Core 9 reads weight
    // column 1. Once FIRST_INST_MAX entries are in, the higher opcodes are dropped.
    for (int op = 0; op < 256; ++op)
      for (int w = 0; w < test_inst_tbl[op].weight[core & 7] && n < FIRST_INST_MAX; ++w)
        First_inst_tbl[core][n++] = static_cast<uint8_t>(op);
    // Only the first n entries belong to this case; those behind them may be left from an earlier
    // one.
    First_inst_num[core] = n;
    // All 32 slots get a lottery list, but only slots 0-17 get registers and regions.
    if (core >= 18) continue;

    xyzd_multi[core].disp_base = static_cast<int32_t>(step(core) & 0x7fff);

    AP_INIT_REGS& img = InitialApRegDataArea[core];
    std::memset(&img, 0, sizeof(img));
    // Each core gets a 16 MiB slot, so core 2's program starts at 0x102000000 and no two cores'
    // areas overlap.
    const uint64_t off = static_cast<uint64_t>(core) * 0x1000000ull;
    set_reg(img, 0, kFixProgram + off);
    set_reg(img, 1, kFixProgram + off);
    set_reg(img, 2, kFixBranch + off);
    set_reg(img, 3, kFixBranch + off);
    set_reg(img, 4, kFixFixData + off);
    set_reg(img, 5, kFixFixData + off);
    set_reg(img, 6, kFixFltData + off);
    set_reg(img, 7, kFixFltData + off);
    set_reg(img, 8, 0x100a00000ull + off);
    set_reg(img, 9, 0x100b00000ull + off);
    set_reg(img, 10, 0x100c00000ull + off);
    set_reg(img, 11, kFixProgram + off);
    // Last byte of the core's 16 MiB slot: S11 and S12 enclose the branch and data addresses as
    // well as the program.
    set_reg(img, 12, kFixProgram + off + 0xffffff);
    set_reg(img, 13, 0x200000000ull + off);
    set_reg(img, 14, static_cast<uint64_t>(static_cast<uint32_t>(Parameter.vlr_in)));
    // S15/S16 loop counters and S25-S31 stay 0.
    set_reg(img, 17, 0x100d00000ull + off);
    // Small offsets that are multiples of 8, from 0 to 2040.
    for (int r = 18; r <= 24; ++r) set_reg(img, r, (step(core) & 0xff) * 8);
    set_reg(img, 29, 0x100e00000ull + off);
    for (int r = 32; r < 64; ++r) set_reg(img, r, (static_cast<uint64_t>(step(core)) << 32) | step(core));
    // The length sits above six zero bits: 256 becomes 0x4000. The mask keeps the largest result,
    // 0xffc0, within 16 bits.
    img.vl = static_cast<uint16_t>((Parameter.vlr_in & 0x3ff) << 6);
    img.vixr = static_cast<uint8_t>((step(core) & 0x3f) << 2);
    for (int d = 0; d < 32; ++d) img.ptno[d] = 0x2u | (static_cast<uint64_t>(d) << 21);
    img.ar256_base = {0x3u, static_cast<uint32_t>(off)};

    // Set-up data area at S8, far regions for long-distance vector accesses,
    // communication-register placement and DLD page spaces.
    inst_d_area[core] = {img.sreg[8], img.sreg[8].lo};
    Test_cr_info[core] = {0, 0, static_cast<uint32_t>(core & 3)};
    Test_Gcr_info[core] = {{static_cast<uint32_t>(core), 0, static_cast<uint32_t>(core & 3)}};
    // Far regions are 256 MiB apart per core. Core 1 loads from 0x410000000 to 0x410fffff8 and
    // stores from 0x411000000 to 0x411fffff8; each end is the address of the last 8-byte word, not
    // one past it.
    const uint64_t far = 0x400000000ull + off * 16;
    vld_long_access_adrs[core] = {static_cast<uint32_t>(far >> 32), static_cast<uint32_t>(far)};
    vld_long_access_ends[core] = {static_cast<uint32_t>((far + 0xfffff8) >> 32),
                                  static_cast<uint32_t>(far + 0xfffff8)};
    vst_long_access_adrs[core] = {static_cast<uint32_t>((far + 0x1000000) >> 32),
                                  static_cast<uint32_t>(far + 0x1000000)};
    vst_long_access_ends[core] = {static_cast<uint32_t>((far + 0x1fffff8) >> 32),
                                  static_cast<uint32_t>(far + 0x1fffff8)};
    // Two numbers per core that no other core shares: 16 and 17 for core 0, 50 and 51 for core 17.
    ps_info.dld_ps[core][0] = 16u + 2u * static_cast<uint32_t>(core);
    ps_info.dld_ps[core][1] = 17u + 2u * static_cast<uint32_t>(core);
  }
}

namespace {
// The participation tables as the driver fills them for card 0 alone.
void one_card_tables() {
  std::memset(Am_info, 0, sizeof(Am_info));
  std::memset(Ap_info, 0, sizeof(Ap_info));
  std::memset(Test_ap_info, 0, sizeof(Test_ap_info));
  for (AM_INFO& a : Am_info) {
    a.flags[0] = 0xFF;
    a.cores = 1;
    a.memory = 49152 - 0x502;
    a.small_page = 2;
    a.large_page = 64;
    a.huge_page = 256;
  }
  // Overrides the single core that the loop above gave every card.
  Am_info[0].cores = 18;
  for (int c = 0; c < 18; ++c) {
    Ap_info[0].flags[c] = 0xFF;
    Test_ap_info[0].flags[c] = 0xFF;
  }
  Ap_info[0].count = 18;
  Test_ap_info[0].count = 18;
  for (int i = 0; i < 8; ++i) Vpu_info[i] = -1;
  // A nonzero entry 8 makes def_set give the vector groups their weights.
  Vpu_info[8] = 0x20;
  Vpu_info[9] = 0x100;
  nd_first = 0;
  node_list = {0};
  kx_num = 1;
  own_kx_glb = 0;
  exist_dataf = 0;
  exist_instf = 0;
  std::memset(user_datav, 0, sizeof(user_datav));
  dbg_flg = 0;
  WQ_mode = 0;
  exit_PVQ_calls = 0;
  eqchk_end_flg = 0;
  anl_exe_flg = 0;
}
}  // namespace

void gen_state_reset() {
  one_card_tables();
  parm_tables_reset();
  wq_rand_reset();
  // def_set leaves some fields unwritten, dbg_rn_val and sel_cp among them; they read 0 afterwards
  // only because of this clearing.
  std::memset(&Parameter, 0, sizeof(Parameter));
  std::memset(Set_data, 0, sizeof(Set_data));
  std::memset(groupa_flg, 0, sizeof(groupa_flg));
  selopa_flg = 0;
  supopa_flg = 0;
  std::memset(inst_file_name, 0, sizeof(inst_file_name));
  std::memset(data_file_name, 0, sizeof(data_file_name));
  direct_connect_flg = 0;
  Test_Type = 'T';
  _err_flag = 0;
  std::memset(rna_ts_tbl, 0, sizeof(rna_ts_tbl));
  std::memset(mass_inst, 0, sizeof(mass_inst));
  std::memset(&mass_bf_inst, 0, sizeof(mass_bf_inst));
  std::memset(&mass_af_inst, 0, sizeof(mass_af_inst));
  mass_num = 0;
  weight_total = 0;
  user_inst_v = 0;
  printb_dma_SW = 0;
  // Must come last: def_set reads Vpu_info[8] and Test_Type, and what it writes would be wiped by
  // the clearing above.
  def_set();
}
