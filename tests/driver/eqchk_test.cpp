// The node comparison: every perturbation of one resource of the
// implementation side lands in its own verdict entry and makes exactly the
// cores bad that it should.
#include <cstring>
#include <functional>

#include "check_test_util.h"
#include "wq_card_run.h"
#include "wq_case_layout.h"
#include "wq_gen.h"
#include "wq_imp_api.h"
#include "wq_layout.h"
#include "wq_parm.h"
#include "zr_except.h"

namespace {

// Runs eqchk_main on a reference node and an implementation node that start out equal, after
// changing one resource, and reads the verdicts from global tables. Flg_tbl and Flg_stbl hold one
// verdict per resource entry, Eq_Chk_tbl and Chk_DMA one per core, and Chk one for the whole case.
// The verdicts persist between runs, so flg_clear has to come before each independent comparison.
// A table of perturbations drives most of the checks; separate tests cover preset verdicts,
// analysis mode, the branch-trace length and the register-map regions.
constexpr int kCard = 0;
constexpr int kTested[] = {0, 1, 2, 3};

class EqChk : public ::testing::Test {
 protected:
  // Gives each core its own 16 MiB stretch with the data areas 1 MiB apart, so an address in the
  // tests tells core and area: 0x12100000 is core 2's flt area, 0x13300000 core 3's vstvsc area.
  // All 18 cores are active in Ap_info but only slots 0-3 are under test, which lets a test change
  // an untested core's DMA ring and still expect a verdict.
  void SetUp() override {
    def_set();
    Parameter.dat_sz_byte = 0x1000;
    Parameter.dmasiz_byte = 0;
    std::memset(&Test_ap_info[kCard], 0, sizeof Test_ap_info[kCard]);
    std::memset(&Ap_info[kCard], 0, sizeof Ap_info[kCard]);
    for (int c : kTested) Test_ap_info[kCard].flags[c] = 0xff;
    for (int c = 0; c < 18; ++c) Ap_info[kCard].flags[c] = 0xff;
    for (int c = 0; c < 18; ++c) {
      const uint64_t base = 0x10000000ULL + 0x1000000ULL * c;
      fix_d_area[c].adrs = data8b_of(base);
      flt_d_area[c].adrs = data8b_of(base + 0x100000);
      vldvst_d_area[c].adrs = data8b_of(base + 0x200000);
      vstvsc_d_area[c].adrs = data8b_of(base + 0x300000);
      br_ex_d_area[c].adrs = data8b_of(base + 0x400000);
      Advf_save_adrs[c].vst_save_adrs = data8b_of(base + 0x202000);
      Advn_save_adrs[c].info_save_adrs = br_ex_d_area[c].adrs;
      // Each core owns 0x20 communication registers, the end being exclusive. Core 3 has 0xe0 to
      // 0xff, so the row that writes 0x80 + 0x20 * 3 + 31 hits its last one, while 0x300 lies
      // above the last core's end at 0x2c0.
      Test_cr_info[c] = {static_cast<uint32_t>(0x80 + 0x20 * c), static_cast<uint32_t>(0xa0 + 0x20 * c), 0};
      br_cnt_apx[c] = 0;
    }
    dma_d_area.adrs = data8b_of(0x20000000);
    dmadat_offs = 0;
    dmadat_size = 0x1000;
    hma_test_sz = 0x1000;
    Err_chk_md = 'C';
    zrsim_single_stalled = 0;
    flg_clear();
  }
  void run() { eqchk_main(n.r, n.i, n.i, kCard); }
  std::string cores() const { return std::string(Eq_Chk_tbl, Eq_Chk_tbl + 4); }
  std::string dma() const { return std::string(Chk_DMA, Chk_DMA + 18); }
  ThreeNodes n;
};

TEST_F(EqChk, EqualNodesAreGood) {
  run();
  EXPECT_EQ(Chk, 'G');
  EXPECT_EQ(cores(), "GGGG");
  EXPECT_EQ(dma(), std::string(18, 'G'));
  // A compared core has its DONE entry blanked, which is why the sweep over Flg_tbl in the
  // perturbation test accepts ' ' beside 'O'.
  for (int c : kTested) EXPECT_EQ(Flg_tbl[flg::DONE + c], ' ');
  EXPECT_EQ(Flg_tbl[flg::DONE + 5], 'O');  // untested slot keeps its row
  EXPECT_EQ(exs_bad, 0);
}

// One change and the outcome it must have. The verdict is 'N' for a difference, 'E' for a value
// that counts as an error even when both sides agree, and 'O' when the change must go unnoticed.
// entry indexes Flg_stbl when in_stbl is set and Flg_tbl otherwise.
struct Perturb {
  const char* name;
  std::function<void(Node* ref, Node* imp)> apply;
  bool in_stbl;
  int entry;
  char verdict;
  const char* cores;  // Eq_Chk_tbl of slots 0-3
  int dma_core;       // the core whose Chk_DMA turns 'B', or -1
};

// Several rows come in pairs that pin a boundary. With a data size of 0x1000, fix_word changes the
// last 8-byte word of core 1's area at offset 0xff8, and fix_beyond_data_size the first word after
// it, which must stay 'O'. vld_half writes at 0x10201ff8, the last word below the vst save address
// 0x10202000, where vst_half writes. Rows that set both nodes to the same value test error bits
// rather than differences. DMADES holds two rings per core, so index 2 * 5 + 1 belongs to core 5
// and index 4 to core 2.
const Perturb kPerturb[] = {
    {"sr40_bit", [](Node*, Node* i) { i->cores[2]->user_area->SR[40] ^= 1ULL << 17; }, false, flg::SR + 2, 'N', "GGBG", -1},
    {"sr31_not_compared", [](Node*, Node* i) { i->cores[2]->user_area->SR[31] ^= 1; }, false, flg::SR + 2, 'O', "GGGG", -1},
    {"psw", [](Node*, Node* i) { i->cores[1]->user_area->PSW ^= 4; }, false, flg::PSW + 1, 'N', "GBGG", -1},
    {"ic", [](Node*, Node* i) { i->cores[0]->user_area->IC += 8; }, false, flg::IC + 0, 'N', "BGGG", -1},
    {"sar", [](Node*, Node* i) { i->cores[3]->user_area->SAR = 1; }, false, flg::SAR + 3, 'N', "GGGB", -1},
    {"vixr", [](Node*, Node* i) { i->cores[3]->user_area->VIXR = 1; }, false, flg::VIXR + 3, 'N', "GGGB", -1},
    {"vl", [](Node*, Node* i) { i->cores[1]->user_area->VL = 3; }, false, flg::VL + 1, 'N', "GBGG", -1},
    {"pvl16_only_with_md2", [](Node*, Node* i) { i->cores[1]->user_area->PVL16 = 3; }, false, flg::PVL16 + 1, 'O', "GGGG", -1},
    {"didr_high_bits_ignored", [](Node*, Node* i) { i->cores[1]->sys60_area->DIDR = 0x100; }, false, flg::DIDR + 1, 'O', "GGGG", -1},
    {"didr_low_bits", [](Node*, Node* i) { i->cores[1]->sys60_area->DIDR = 0x80; }, false, flg::DIDR + 1, 'N', "GBGG", -1},
    {"crd", [](Node*, Node* i) { i->cores[2]->system_area->CRD[1] = 5; }, false, flg::CRD + 2, 'N', "GGBG", -1},
    {"cr_of_the_core_page", [](Node*, Node* i) { i->set_cr(0x80 + 0x20 * 3 + 31, 9); }, false, flg::CR + 3, 'N', "GGGB", -1},
    {"cr_of_another_page", [](Node*, Node* i) { i->set_cr(0x300, 9); }, false, flg::CR + 3, 'O', "GGGG", -1},
    {"vm", [](Node*, Node* i) { i->cores[3]->set_vmr(3, 200, true); }, true, 3 * 16 + 3, 'N', "GGGB", -1},
    {"vr", [](Node*, Node* i) { i->cores[0]->user_area->VR[5][255] = 1; }, true, flg::STBL_VR + 5, 'N', "BGGG", -1},
    {"fix_word", [](Node*, Node* i) { zrsim_memory_store8b(i->memory, 0x11000000 + 0xff8, 3); }, false, flg::FIX + 1, 'N', "GBGG", -1},
    {"fix_beyond_data_size", [](Node*, Node* i) { zrsim_memory_store8b(i->memory, 0x11000000 + 0x1000, 3); }, false, flg::FIX + 1, 'O', "GGGG", -1},
    {"flt_word", [](Node*, Node* i) { zrsim_memory_store8b(i->memory, 0x12100000, 3); }, false, flg::FLT + 2, 'N', "GGBG", -1},
    {"vld_half", [](Node*, Node* i) { zrsim_memory_store8b(i->memory, 0x10200000 + 0x1ff8, 3); }, false, flg::VLD + 0, 'N', "BGGG", -1},
    {"vst_half", [](Node*, Node* i) { zrsim_memory_store8b(i->memory, 0x10202000, 3); }, false, flg::VST + 0, 'N', "BGGG", -1},
    {"vstvsc", [](Node*, Node* i) { zrsim_memory_store8b(i->memory, 0x13300000 + 0xfff8, 3); }, false, flg::VSTVSC + 3, 'N', "GGGB", -1},
    {"jidr", [](Node*, Node* i) { i->cores[2]->sys60_area->JIDR = 1; }, false, flg::JIDR + 2, 'N', "GGBG", -1},
    {"exs_word", [](Node*, Node* i) { i->cores[1]->exs_page->EXS = 0x40; }, false, flg::EXS + 1, 'N', "GBGG", -1},
    {"exs_equal_inexact", [](Node* r, Node* i) { r->cores[1]->exs_page->EXS = i->cores[1]->exs_page->EXS = 1ULL << 50; }, false, flg::EXS + 1, 'E', "GBGG", -1},
    {"exs_equal_monc", [](Node* r, Node* i) { r->cores[1]->exs_page->EXS = i->cores[1]->exs_page->EXS = zrexc::MONC | 1; }, false, flg::EXS + 1, 'O', "GGGG", -1},
    {"exs_equal_divide", [](Node* r, Node* i) { r->cores[1]->exs_page->EXS = i->cores[1]->exs_page->EXS = 1ULL << 52; }, false, flg::EXS + 1, 'O', "GGGG", -1},
    {"atb_dir_only", [](Node* r, Node* i) { r->cores[0]->system_area->ATBD[4] = 1; i->cores[0]->system_area->ATBD[4] = 3; }, false, flg::ATB + 0, 'N', "BGGG", -1},
    {"atb_entry", [](Node* r, Node* i) { r->cores[0]->system_area->ATBD[4] = i->cores[0]->system_area->ATBD[4] = 1; i->cores[0]->system_area->ATB[4][9] = 0x1000; }, false, flg::ATB + 0, 'N', "BGGG", -1},
    {"atb_entry_of_invalid_dir", [](Node*, Node* i) { i->cores[0]->system_area->ATB[4][9] = 0x1000; }, false, flg::ATB + 0, 'O', "GGGG", -1},
    {"pmmr", [](Node*, Node* i) { i->cores[2]->user_area->PMMR = 1; }, false, flg::PMMR + 2, 'N', "GGBG", -1},
    {"pmcr0", [](Node*, Node* i) { i->cores[2]->user_area->PMCR[0] = 1; }, false, flg::PMCR0 + 2, 'N', "GGBG", -1},
    {"pmc0", [](Node*, Node* i) { i->cores[2]->user_area->PMC[0] = 1; }, false, flg::PMC + 2, 'N', "GGBG", -1},
    {"pmc3", [](Node*, Node* i) { i->cores[2]->user_area->PMC[3] = 1; }, false, flg::PMC + 0x60 + 2, 'N', "GGBG", -1},
    // Node-wide resources make every tested core bad.
    {"ring_of_an_untested_core", [](Node*, Node* i) { i->node_reg_area->DMADES[2 * 5 + 1][7].word[1] = 1; }, false, flg::DMA_RING + 5, 'N', "BBBB", 5},
    {"ring_top_half_in_ref", [](Node* r, Node* i) { r->node_reg_area->DMADES[4][0].word[0] = i->node_reg_area->DMADES[4][0].word[0] = 1ULL << 50; }, false, flg::DMA_RING + 2, 'E', "BBBB", 2},
    {"dma_jidr", [](Node*, Node* i) { i->node_reg_area->DMACTL_PACK[7].DMAJIDR[1] = 1; }, false, flg::DMA_JID + 7, 'N', "BBBB", 7},
    {"dma_control", [](Node*, Node* i) { i->node_reg_area->DMACTL_PACK[1].DMACTL[1][0] = 1; }, false, flg::DMA_CTL + 1, 'N', "BBBB", 1},
    {"dma_control_bit63_in_ref", [](Node* r, Node* i) { r->node_reg_area->DMACTL_PACK[1].DMACTL[0][1] = i->node_reg_area->DMACTL_PACK[1].DMACTL[0][1] = 1ULL << 63; }, false, flg::DMA_CTL + 1, 'E', "BBBB", 1},
    {"pdma_control", [](Node*, Node* i) { i->node_reg_area->DMACTLP[0] = 1; }, false, flg::PDMA_CTL, 'N', "BBBB", 0},
    {"pdma_ring_address_low_bits", [](Node*, Node* i) { i->node_reg_area->DMADESP[3].word[2] = 0x1000; }, false, flg::PDMA_RING, 'O', "GGGG", -1},
    {"pdma_ring_address_top_bits", [](Node*, Node* i) { i->node_reg_area->DMADESP[3].word[3] = 1ULL << 60; }, false, flg::PDMA_RING, 'N', "BBBB", 0},
    {"pdma_ring_top_half_in_ref", [](Node* r, Node* i) { r->node_reg_area->DMADESP[3].word[0] = i->node_reg_area->DMADESP[3].word[0] = 1ULL << 48; }, false, flg::PDMA_RING, 'E', "BBBB", 0},
    {"dma_data", [](Node*, Node* i) { zrsim_memory_store8b(i->memory, 0x20000ff8, 3); }, false, flg::DMA_DATA, 'N', "BBBB", 0},
    {"hma_data", [](Node*, Node* i) { zrsim_memory_store8b(i->memory, 0x60000000, 3); }, false, flg::HMA_DATA, 'N', "BBBB", -1},
    {"dmaatb_dir", [](Node* r, Node* i) { r->common_area->DMAATBD[9] = 1; i->common_area->DMAATBD[9] = 0x1001; }, false, flg::DMAATB, 'N', "BBBB", 0},
    {"pciatba_only", [](Node*, Node* i) { i->common_area->PCIATBA = 1; }, false, flg::PCIATB, 'N', "BBBB", -1},
    {"pciatb_entry", [](Node*, Node* i) { i->common_area->PCIATB[2047] = 0x10; }, false, flg::PCIATB, 'N', "BBBB", -1},
    {"untested_core_register", [](Node*, Node* i) { i->cores[9]->user_area->PSW = 1; }, false, flg::PSW + 9, 'O', "GGGG", -1},
};

class EqChkPerturb : public EqChk, public ::testing::WithParamInterface<Perturb> {};

TEST_P(EqChkPerturb, OnlyItsEntryAndItsCoresChange) {
  const Perturb& p = GetParam();
  p.apply(n.r, n.i);
  run();
  const char got = p.in_stbl ? Flg_stbl[p.entry] : Flg_tbl[p.entry];
  EXPECT_EQ(got, p.verdict);
  EXPECT_EQ(cores(), p.cores);
  EXPECT_EQ(Chk, std::string(p.cores) == "GGGG" ? 'G' : 'B');
  std::string want_dma(18, 'G');
  // At most one DMA slot turns bad, even where all four tested cores do. The hma and pciatb rows
  // make the cores bad without touching Chk_DMA, hence their dma_core of -1.
  if (p.dma_core >= 0) want_dma[p.dma_core] = 'B';
  EXPECT_EQ(dma(), want_dma);
  // No other entry reports a difference.
  for (int k = 0; k < FLG_TBL_SIZE; ++k) {
    // Only the perturbed entry is exempt, and only in its own table: when the change belongs to
    // Flg_stbl, the whole of Flg_tbl is checked, including the same index.
    if (p.in_stbl || k != p.entry) {
      EXPECT_TRUE(Flg_tbl[k] == 'O' || Flg_tbl[k] == ' ') << std::hex << k;
    }
  }
  for (int k = 0; k < FLG_STBL_SIZE; ++k) {
    if (!p.in_stbl || k != p.entry) {
      EXPECT_EQ(Flg_stbl[k], 'O') << k;
    }
  }
}

// The row names become test names, so they must be unique and consist of letters, digits and
// underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Resources, EqChkPerturb, ::testing::ValuesIn(kPerturb),
                         [](const ::testing::TestParamInfo<Perturb>& i) { return std::string(i.param.name); });

TEST_F(EqChk, StopStateDifferenceSetsExsBad) {
  n.r->cores[2]->exs_page->EXS = 1;
  n.i->cores[2]->exs_page->EXS = 2;
  run();
  EXPECT_EQ(exs_bad & 1, 1);
  EXPECT_EQ(Flg_tbl[flg::EXS + 2], 'N');
}

TEST_F(EqChk, StillReferenceCoreSkipsExsButNotItsExceptionBits) {
  n.r->cores[1]->still = 1;
  n.i->cores[1]->exs_page->EXS = 2;  // not compared
  run();
  EXPECT_EQ(Flg_tbl[flg::EXS + 1], 'O');
  EXPECT_EQ(exs_bad, 0);
  // The first run's verdicts must go before the second comparison. The still flag stays set and
  // bit 46 replaces the earlier EXS value, so the 'E' can come only from the exception bit.
  flg_clear();
  n.i->cores[1]->exs_page->EXS = 1ULL << 46;  // illegal instruction format
  run();
  EXPECT_EQ(Flg_tbl[flg::EXS + 1], 'E');
  EXPECT_EQ(cores(), "GBGG");
}

TEST_F(EqChk, PresetEntryStaysE) {
  // An entry that is already 'E' is left as it is, and the PSW difference behind it does not count
  // against core 0.
  Flg_tbl[flg::PSW + 0] = 'E';
  n.i->cores[0]->user_area->PSW = 1;
  run();
  EXPECT_EQ(Flg_tbl[flg::PSW + 0], 'E');
  EXPECT_EQ(cores(), "GGGG");
}

TEST_F(EqChk, AnalysisSkipsTheMarkedVectorRegister) {
  Err_chk_md = 'A';
  anl_non_chk_vreg_flg[2] = 0xff;
  anl_non_chk_vreg[2] = 7;
  // Vector register verdicts take 64 entries per slot, so slot 2, register 7 is at offset 2 * 64 +
  // 7 = 135. The 'N' put here must survive without making the core bad, although VR[7] differs
  // again.
  Flg_stbl[flg::STBL_VR + 2 * 64 + 7] = 'N';  // the previous verdict
  n.i->cores[2]->user_area->VR[7][0] = 1;
  const uint32_t bad_before = st_ter;
  run();
  EXPECT_EQ(Flg_stbl[flg::STBL_VR + 2 * 64 + 7], 'N');
  EXPECT_EQ(cores(), "GGGG");
  EXPECT_EQ(st_ter, bad_before);  // mode 'A' counts no bad case
  // SetUp does not reset this flag, so the test puts it back for those that follow.
  anl_non_chk_vreg_flg[2] = 0;
}

TEST_F(EqChk, BadCaseCountedInModeC) {
  // st_ter runs on across tests, so only its increase can be checked.
  const uint32_t before = st_ter;
  n.i->cores[0]->user_area->PSW = 1;
  run();
  EXPECT_EQ(st_ter, before + 1);
}

TEST_F(EqChk, GivenUpReferenceRunMakesTheCaseBad) {
  zrsim_single_stalled = 1;
  run();
  EXPECT_EQ(Chk, 'B');
  zrsim_single_stalled = 0;
}

TEST(FlgClear, ResetsEveryTable) {
  // Each table first gets a value other than its cleared one, so an entry that flg_clear missed
  // would show.
  std::memset(Flg_tbl, 'N', sizeof Flg_tbl);
  std::memset(Flg_stbl, 'N', sizeof Flg_stbl);
  std::memset(Eq_Chk_tbl, 'B', sizeof Eq_Chk_tbl);
  std::memset(Chk_DMA, 'B', sizeof Chk_DMA);
  Chk = 'B';
  zrsim_single_stalled = 2;
  flg_clear();
  EXPECT_EQ(Chk, 'G');
  EXPECT_EQ(zrsim_single_stalled, 0);  // a given-up run belongs to one case
  EXPECT_EQ(std::string(Eq_Chk_tbl, 32), std::string(32, 'G'));
  EXPECT_EQ(std::string(Chk_DMA, 18), std::string(18, 'G'));
  EXPECT_EQ(std::string(Flg_tbl, FLG_TBL_SIZE), std::string(FLG_TBL_SIZE, 'O'));
  EXPECT_EQ(std::string(Flg_stbl, FLG_STBL_SIZE), std::string(FLG_STBL_SIZE, 'O'));
}

// Branch-trace length by run kind: L = 8 x the recorded branches.
struct BrCase {
  uint8_t tst_md, exc_sm, sm_ins;
  int own, other;
  uint32_t length;
  bool address_set;
};
// The plain simulator row gives 0; elsewhere five own branches give 5 * 8 = 40 bytes. In the two
// sm_ins rows the result matches the larger count: 9 * 8 = 72 when the other core has 9, and 40
// when it has only 2.
const BrCase kBr[] = {
    {pv::SIM, pv::NO, pv::NO, 5, 9, 0, false},
    {pv::SIM, pv::YES, pv::NO, 5, 9, 40, false},
    {pv::ADVF, pv::NO, pv::NO, 5, 9, 40, false},
    {pv::ADVN, pv::NO, pv::NO, 5, 9, 40, true},
    {pv::NONE, pv::NO, pv::NO, 5, 9, 40, true},
    {pv::SIM, pv::NO, pv::YES, 5, 9, 72, false},  // the other core's count
    {pv::NONE, pv::NO, pv::YES, 5, 2, 40, true},
};

TEST(ChkBrTotalSize, ByRunKind) {
  def_set();
  for (const BrCase& c : kBr) {
    Parameter.tst_md = c.tst_md;
    Parameter.exc_sm = c.exc_sm;
    Parameter.sm_ins = c.sm_ins;
    br_cnt_apx[3] = static_cast<uint8_t>(c.own);
    lo_other_cp = 4;
    br_cnt_apx[4] = static_cast<uint8_t>(c.other);
    Advn_save_adrs[3].info_save_adrs = data8b_of(0x5000000);
    // The value 1 marks an address that was not written. Where the run kind sets it, the result is
    // the save address plus 0x25800.
    DATA8B at = data8b_of(1);
    EXPECT_EQ(chk_br_TOTAL_size(3, &at), c.length) << int(c.tst_md);
    EXPECT_EQ(data8b_value(at), c.address_set ? 0x5025800ULL : 1ULL);
  }
  // This test has no fixture, so the parameters changed in the loop are put back to their defaults
  // here.
  def_set();
}

}  // namespace

namespace {

// The register-map compare: the entry carries over from region to region.
class EqChkKxr : public EqChk {
 protected:
  // The window from 0 to 0x2500000 takes in the core areas, which start at 0x100000 times the core
  // number, and the node-wide registers at 0x2400000. The map starts empty so that region() fills
  // it from entry 0.
  void SetUp() override {
    EqChk::SetUp();
    Parameter.dmasiz_byte = 0x2500000;
    Parameter.dmaofs_byte = 0;
    Parameter.dmakxr = pv::YES;
    std::memset(&wq_dma_kxr_map, 0, sizeof wq_dma_kxr_map);
  }
  void TearDown() override { std::memset(&wq_dma_kxr_map, 0, sizeof wq_dma_kxr_map); }
  // Appends a region to the map; regions are handled in the order of these calls. A compare value
  // of 2 has the region compared, 1 only listed.
  void region(uint64_t start, uint64_t size, uint8_t compare) {
    wq_dma_kxr_entry_t& e = wq_dma_kxr_map.entry[wq_dma_kxr_map.count++];
    e.start = start;
    e.size = size;
    e.compare = compare;
  }
};

TEST_F(EqChkKxr, EntryCarriesOverFromRegionToRegion) {
  // Core 1's SR00 (user area of core 1), core 2's SR00 listed only, then a
  // node-wide register that compares equal, then core 3's listed register.
  region(0x100000 + 640 * 8, 8, 2);
  // SR00 sits 640 * 8 = 0x1400 bytes into a core's area, so this region starts at 0x201400. Its
  // own register is equal on both nodes; core 2 turns bad only because the entry still holds core
  // 1's difference.
  region(0x200000 + 640 * 8, 8, 1);
  region(0x2400000 + 0x70000, 8, 2);  // PCISYAR0
  region(0x300000 + 640 * 8, 8, 1);
  n.i->cores[1]->user_area->SR[0] = 1;
  run();
  EXPECT_EQ(Chk_DMA[1], 'B');
  EXPECT_EQ(Chk_DMA[2], 'B');  // listed region after a difference
  EXPECT_EQ(Chk_DMA[3], 'G');  // the equal node-wide region reset the entry
  EXPECT_EQ(Flg_tbl[flg::KXR], 'O');
  EXPECT_EQ(cores(), "BBBB");  // the differences stay counted
}

TEST_F(EqChkKxr, NodeWideDifferenceMarksEveryActiveCore) {
  region(0x2400000 + 0x70000, 8, 2);
  n.i->node_reg_area->PCISYAR[0] = 5;
  // With core 17 inactive, the node-wide difference marks slots 0 to 16 and leaves the last one
  // good.
  Ap_info[kCard].flags[17] = 0;
  run();
  EXPECT_EQ(Flg_tbl[flg::KXR], 'N');
  EXPECT_EQ(std::string(Chk_DMA, 18), std::string(17, 'B') + "G");
}

TEST_F(EqChkKxr, RegionsOutsideTheWindowOrOfInactiveCoresAreSkipped) {
  region(0x100000 + 640 * 8, 8, 2);
  n.i->cores[1]->user_area->SR[0] = 1;
  // The window now covers 0x200000 to 0x2000ff, while the region starts at 0x101400, so the
  // difference in core 1 is not seen. The second half opens the window again and makes core 1
  // inactive instead, which shows that either condition alone is enough to skip the region.
  Parameter.dmaofs_byte = 0x200000;  // window starts above core 1's area
  Parameter.dmasiz_byte = 0x100;
  run();
  EXPECT_EQ(Flg_tbl[flg::KXR], 'O');
  Parameter.dmaofs_byte = 0;
  Parameter.dmasiz_byte = 0x2500000;
  Ap_info[kCard].flags[1] = 0;
  flg_clear();
  run();
  EXPECT_EQ(Flg_tbl[flg::KXR], 'O');
  EXPECT_EQ(Chk_DMA[1], 'G');
}

}  // namespace
