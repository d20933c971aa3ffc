// The error report of a card: which sections list their words in each
// report mode, the entry rules of good cases, a whole report against a
// reviewed golden text and the 64 MiB limit of a DMA-data listing.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "check_test_util.h"
#include "layout_fixture.h"
#include "wq_case_layout.h"
#include "wq_dma.h"
#include "wq_err_msg.h"
#include "wq_gen.h"
#include "wq_imp_api.h"
#include "wq_inst.h"
#include "wq_layout.h"
#include "wq_parm.h"
#include "wq_rand.h"
#include "wq_setenv.h"
#include "zr_api.h"
#include "zr_mem.h"

#ifndef WQ_TEST_SOURCE_DIR
#define WQ_TEST_SOURCE_DIR "."
#endif

namespace {

constexpr int kCard = 0;
constexpr int kTested[] = {0, 2};

time_t fixed_clock() { return 1800000000; }

class ErrMsg : public ::testing::Test {
 protected:
  void SetUp() override {
    // Nothing left by an earlier test: the one-card tables, instruction lists, initial registers.
    gen_state_reset();
    parm_tables_reset();
    std::memset(InitialApRegDataArea, 0, sizeof InitialApRegDataArea);
    def_set();
    inst_dat_init();
    printb_clock = fixed_clock;
    WQ_mode = 0;
    Parameter.dat_sz_byte = 0x40;
    Parameter.dmasiz_byte = 0;
    Parameter.lop_cn = pv::YES;
    Parameter.icecmp = pv::NO;
    Parameter.msganl = pv::NO;
    Parameter.bef_sp = pv::NO;
    Parameter.kxinst = pv::YES;
    Parameter.sm_ins = pv::NO;
    Parameter.exc_sm = pv::YES;
    Parameter.mscore = -1;
    Parameter.dmaout = pv::YES;
    Parameter.hmaout = pv::YES;
    Parameter.out_si = pv::NO;
    Parameter.out_fx = pv::YES;
    WQ_dma_core_des = 0;
    std::memset(&Test_ap_info[kCard], 0, sizeof Test_ap_info[kCard]);
    std::memset(&Ap_info[kCard], 0, sizeof Ap_info[kCard]);
    std::memset(&Cr_info[kCard], 0, sizeof Cr_info[kCard]);
    for (int c : kTested) Test_ap_info[kCard].flags[c] = 0xff;
    for (int c = 0; c < 18; ++c) Ap_info[kCard].flags[c] = 0xff;
    for (int c = 0; c < 18; ++c) {
      const uint64_t base = 0x10000000ULL + 0x1000000ULL * c;
      inst_area[c].adrs = data8b_of(base + 0x500000);
      fix_d_area[c].adrs = data8b_of(base);
      flt_d_area[c].adrs = data8b_of(base + 0x100000);
      vldvst_d_area[c].adrs = data8b_of(base + 0x200000);
      vstvsc_d_area[c].adrs = data8b_of(base + 0x300000);
      lvect_d_area[c].adrs = data8b_of(base + 0x600000);
      br_ex_d_area[c].adrs = data8b_of(base + 0x400000);
      Advf_save_adrs[c].vst_save_adrs = data8b_of(base + 0x202000);
      Advf_save_adrs[c].vld_save_adrs = data8b_of(base + 0x200000);
      Test_cr_info[c] = {static_cast<uint32_t>(0x80 + 0x20 * c), static_cast<uint32_t>(0xa0 + 0x20 * c), 0};
      br_cnt_apx[c] = 0;
      vec_ratio[c] = 0;
      inst_file_name[c][0] = '\0';
      HMA_MODE[c] = 1;
      check_inst_cnt[c] = 0;
      for (int g = 0; g < 13; ++g) Ins_gp[c][g] = 0;
    }
    dma_d_area.adrs = data8b_of(0x20000000);
    hma_d_area.adrs = data8b_of(0x60000000);
    dmadat_offs = 0;
    dmadat_size = 0x40;
    hma_test_sz = 0x20;
    dma_vh_area_ref = dma_vh_area_imp = nullptr;
    wq_dma_kxr_map.count = 0;
    exc_run_chkgrp = 7;
    exc_cur_seed = 0x1234abcd;
    AnlInstNo = 0;
    Err_chk_md = 'C';
    zrsim_single_stalled = 0;
    for (Node* x : {n.r, n.i}) {
      x->card = 0;
      x->node_list = {0};
    }
    wq_3cmp_pr_reset();
    flg_clear();
  }
  void TearDown() override { printb_clock = nullptr; }

  // A small program on core 0: lds, an add-like word and an illegal opcode.
  void program() {
    Memory* m = zrsim_get_memory(n.i);
    const uint64_t at = data8b_value(inst_area[0].adrs);
    zrsim_memory_store8b_WQ(m, at, 0x0100000400000010ULL);
    zrsim_memory_store8b_WQ(m, at + 8, 0xb1800000000000ffULL);
    uint64_t none = 0;  // an opcode without an instruction
    while (none < 256 && std::strcmp(test_inst_tbl[none].nemonic, "!!") != 0) ++none;
    ASSERT_LT(none, 256u);
    zrsim_memory_store8b_WQ(m, at + 16, none << 56);
    check_inst_cnt[0] = 3;
    const DATA8B acc = data8b_of(0x10000010ULL);
    std::memcpy(acc_add_tbl[0][0], &acc, 8);
    bf_af_flg_tbl_kx[0][0][0] = 0xc1;
    bf_af_flg_tbl_kx[0][0][1] = 0x45;
    bf_af_flg_tbl_kx[0][0][2] = 0x63;
    for (Node* x : {n.r, n.i}) {
      x->cores[0]->user_area->SR[0] = 0x10500000;
      x->cores[0]->user_area->IC = 0x10500000 + 24;
    }
  }
  // Known differences: S40 of core 0, one fixed-point word of core 2.
  void differences() {
    n.i->cores[0]->user_area->SR[40] = 0x5555;
    zrsim_memory_store8b_WQ(zrsim_get_memory(n.i), data8b_value(fix_d_area[2].adrs) + 8, 0xdeadbeefULL);
  }
  std::string report() {
    LogCapture log;
    eqchk_main(n.r, n.i, n.i, kCard);
    err_msg(n.r, n.i, n.i, kCard);
    return log.text();
  }
  ThreeNodes n;
};

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// One section of a report: the lines after a RESULT DATA title.
struct Section {
  std::string verdict, name;
  bool listed = false;
};
std::vector<Section> sections(const std::string& text) {
  std::vector<Section> out;
  const auto ls = lines_of(text);
  for (size_t i = 0; i < ls.size(); ++i) {
    if (ls[i].rfind("  RESULT DATA", 0) == 0) {
      out.push_back({});
      if (i + 1 < ls.size()) out.back().verdict = ls[i + 1];
      if (i + 2 < ls.size()) out.back().name = ls[i + 2];
    } else if (!out.empty() && ls[i].find("ADVON") != std::string::npos) {
      out.back().listed = true;
    } else if (!out.empty() && ls[i].rfind("END EXECUTION", 0) == 0) {
      out.push_back({"", "END", false});
    }
  }
  return out;
}
bool listed(const std::vector<Section>& s, const std::string& name_part) {
  for (const auto& x : s)
    if (x.name.find(name_part) != std::string::npos) return x.listed;
  ADD_FAILURE() << "no section " << name_part;
  return false;
}

struct ModeRow {
  uint8_t mode;
  const char* word;
  // SR (rule S, bad), JIDR (rule L, good, selector no), PMMR (always),
  // DMACTLP (rule D, good, dmaout yes), fixed-point data of core 2 (rule L, bad)
  bool sr, jidr, pmmr, dmactlp, fix;
};
const ModeRow kModes[] = {
    {pv::ALL, "ALL", true, true, true, true, true},       {pv::SPCL, "SPCL", true, false, true, true, true},
    {pv::ERSP, "ERSP", true, false, true, true, true},    {pv::ERDT, "ERDT", true, false, true, true, true},
    {pv::ERSL, "ERSL", true, false, true, true, true},    {pv::ERAL, "ERAL", true, true, true, true, true},
    {pv::SMPL, "SMPL", false, false, true, false, false},
};

TEST_F(ErrMsg, ModeTableOfListedSections) {
  differences();
  size_t count = 0;
  for (const ModeRow& r : kModes) {
    SCOPED_TRACE(r.word);
    Parameter.rep_md = r.mode;
    flg_clear();
    const std::string text = report();
    ASSERT_NE(text.find(std::string("ERROR REPORT MODE IS ") + r.word), std::string::npos);
    const auto s = sections(text);
    EXPECT_EQ(listed(s, "SR  (S0--S63)"), r.sr);
    EXPECT_EQ(listed(s, "JIDR"), r.jidr);
    EXPECT_EQ(listed(s, "PMMR"), r.pmmr);
    EXPECT_EQ(listed(s, "DMACTLP PRIV"), r.dmactlp);
    // the second fixed-point section is core 2's (bad) one
    int fixes = 0;
    for (const auto& x : s)
      if (x.name.find("FIXED POINT DATA & LOGICAL") != std::string::npos && ++fixes == 2) {
        EXPECT_EQ(x.listed, r.fix);
      }
    EXPECT_EQ(fixes, 2);
    // every section shows its title, verdict and name lines
    for (const auto& x : s) {
      if (x.name == "END") continue;
      EXPECT_EQ(x.verdict.rfind("    ", 0), 0u) << x.name;
      EXPECT_TRUE(x.verdict.find("GOOD") != std::string::npos || x.verdict.find("BAD") != std::string::npos ||
                  x.verdict.find("WRONG") != std::string::npos)
          << x.verdict;
      EXPECT_FALSE(x.name.empty());
    }
    if (count == 0) count = s.size();
    EXPECT_EQ(s.size(), count) << "the same sections in every mode";
  }
  // erep: only the report banners of the cores and the end line
  Parameter.rep_md = pv::EREP;
  flg_clear();
  const std::string text = report();
  EXPECT_TRUE(sections(text).empty());
  EXPECT_NE(text.find("ERROR REPORT MODE IS EREP"), std::string::npos);
  EXPECT_NE(text.find("ERROR REPORT END."), std::string::npos);
  EXPECT_EQ(text.find("EXECUTION REPORT"), std::string::npos);
}

TEST_F(ErrMsg, GoodCaseWritesNothingInErepAndAFullReportInAll) {
  Parameter.rep_md = pv::EREP;
  EXPECT_EQ(report(), "");
  for (uint8_t m : {pv::ERSP, pv::ERDT, pv::ERSL, pv::ERAL}) {
    Parameter.rep_md = m;
    EXPECT_EQ(report(), "") << int(m);
  }
  Parameter.rep_md = pv::ALL;
  const std::string text = report();
  EXPECT_NE(text.find("ERROR REPORT START."), std::string::npos);
  EXPECT_NE(text.find("*****  TRACE        "), std::string::npos);
  EXPECT_NE(text.find("END EXECUTION REPORT CORE#01"), std::string::npos);
  EXPECT_NE(text.find("ERROR REPORT END."), std::string::npos);
  EXPECT_FALSE(sections(text).empty());
  for (const auto& s : sections(text))
    if (s.name != "END") {
      EXPECT_TRUE(s.listed || s.name.find("DMAJIDR") == std::string::npos) << s.name;
    }
}

TEST_F(ErrMsg, BadCaseStartLineAndBannerWords) {
  differences();
  Parameter.rep_md = pv::ERSP;
  const std::string text = report();
  EXPECT_NE(text.find("COMPARE ERROR DETECTED."), std::string::npos);
  EXPECT_NE(text.find("--CASE=00000007. "), std::string::npos);
  EXPECT_NE(text.find("RAN DATA=1234ABCD. "), std::string::npos);
  EXPECT_NE(text.find("(R1.10)"), std::string::npos);
  EXPECT_NE(text.find("*****  COMPARE ERROR                    CHECK NUMBER=7       RANDOM DATA=1234ABCD"),
            std::string::npos);
  // verdict words at columns 26 and 99 of a bad line
  for (const auto& l : lines_of(text))
    if (l.rfind("    REGISTER", 0) == 0 && l.find("BAD") != std::string::npos) {
      EXPECT_EQ(l.substr(25, 3), "BAD");
      EXPECT_EQ(l.substr(98), "BAD");
    }
  Parameter.msganl = pv::YES;
  const std::string only_start = report();  // the start pieces, then nothing
  EXPECT_NE(only_start.find("COMPARE ERROR DETECTED."), std::string::npos);
  EXPECT_EQ(only_start.find("ERROR REPORT START."), std::string::npos);
  EXPECT_EQ(only_start.find("RESULT DATA"), std::string::npos);
}

std::string golden_path() { return std::string(WQ_TEST_SOURCE_DIR) + "/tests/driver/golden/err_msg_small.txt"; }

// Time stamps of printb pieces depend on the local zone: blanked wherever a
// piece starts (line start, or after the end of an earlier piece).
std::string without_stamps(const std::string& text) {
  std::string out;
  for (std::string l : lines_of(text)) {
    if (l.find("HUGE PAGE SIZE") == std::string::npos) {
      const auto digit = [&](size_t i) { return i < l.size() && l[i] >= '0' && l[i] <= '9'; };
      const auto is = [&](size_t i, char c) { return i < l.size() && l[i] == c; };
      const auto end_of_piece = [&](size_t i) { return is(i, '.') || is(i, ')'); };
      for (size_t i = 0; i < l.size(); ++i) {
        const bool piece_start = i == 0 || end_of_piece(i - 1) || (i >= 2 && is(i - 1, ' ') && end_of_piece(i - 2));
        if (piece_start && digit(i) && digit(i + 1) && is(i + 2, ':') && digit(i + 3) && digit(i + 4) && is(i + 5, ' ')) {
          l.replace(i, 5, "HH:MM");
          i += 5;
        }
      }
    }
    out += l + "\n";
  }
  return out;
}

// Mode ersl with every selector yes but out_us lists every register and area
// section except the (good) 64 KiB vst/vsc area; with dmaout and hmaout no the
// good card-level sections show their lines only, and only the tested cores'
// DMA slots appear: a report small enough to review line by line.
TEST_F(ErrMsg, GoldenReportOfASmallNodePair) {
  program();
  differences();
  Parameter.rep_md = pv::ERSL;
  for (uint8_t* k : {&Parameter.out_xm, &Parameter.out_cr, &Parameter.out_cn, &Parameter.out_si,
                     &Parameter.out_fl, &Parameter.out_br, &Parameter.out_lv})
    *k = pv::YES;
  Parameter.out_us = pv::NO;
  Parameter.dmaout = pv::NO;
  Parameter.hmaout = pv::NO;
  WQ_dma_core_des = 1;
  // Core 2 counts by another PMMR: PMC05, PMC09 and PMC10 in place of PMC06,
  // PMC11 and PMC13, with PMC09 differing.
  InitialApRegDataArea[2].pmmr = data8b_of(0x0000081002110400ULL);
  n.i->cores[2]->user_area->PMC[9] = 0x99;
  // DIDR of core 0 differs above its low byte only: not an error.
  n.r->cores[0]->sys60_area->DIDR = 0x123456789abcde05ULL;
  n.i->cores[0]->sys60_area->DIDR = 0xffffffffffffff05ULL;
  const std::string text = without_stamps(report());
  for (const auto& l : lines_of(text))
    for (char c : l) ASSERT_FALSE(c >= 'a' && c <= 'z') << l;
  if (std::getenv("WQ_UPDATE_GOLDEN")) std::ofstream(golden_path()) << text;
  std::ifstream in(golden_path());
  ASSERT_TRUE(in.good()) << golden_path();
  std::stringstream want;
  want << in.rdbuf();
  const auto a = lines_of(text), b = lines_of(want.str());
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i].rfind("***** ", 0) != 0 || a[i].find("HUGE PAGE") == std::string::npos) {
      ASSERT_EQ(a[i], b[i]) << i;  // the date of the banner line is the run's
    }
  EXPECT_EQ(a.size(), b.size());
}

TEST_F(ErrMsg, InstructionListingNamesAddressesAndTags) {
  program();
  differences();
  Parameter.rep_md = pv::ALL;
  const std::string text = report();
  EXPECT_NE(text.find("(INSTS  )  00001      LDS          01000004 00000010  IC=0000000010500000   "
                      "0000000010000010   ----------------"),
            std::string::npos);
  EXPECT_NE(text.find("(INST005)  00002      VSC(VO=1)"), std::string::npos);
  EXPECT_NE(text.find("           00003      ILLOP"), std::string::npos);
}

// A slot without a program of its own lists what its cores executed, not
// its instruction limit.
TEST_F(ErrMsg, InstructionListingStopsAtWhatWasExecuted) {
  differences();
  Parameter.rep_md = pv::ALL;
  check_inst_cnt[2] = 0;
  for (Node* x : {n.r, n.i}) {
    Core* c = x->cores[2];
    c->user_area->SR[0] = 0x10500000;
    c->user_area->IC = 0x10500000 + 8 * 3;
    c->user_area->PMC[0] = 3;
  }
  n.r->cores[2]->inst_limit = 1000000;
  const std::string text = report();
  const size_t from = text.find("END EXECUTION REPORT CORE#00");
  ASSERT_NE(from, std::string::npos);
  const std::string core2 = text.substr(from);
  EXPECT_NE(core2.find("  00003  "), std::string::npos) << "the executed instructions are listed";
  EXPECT_EQ(core2.find("  00004  "), std::string::npos) << "nothing past them";
}

// A listing sink that keeps no text, only what the limit test needs.
struct CountingLog {
  static ssize_t write(void* c, const char* buf, size_t n) {
    auto* self = static_cast<CountingLog*>(c);
    self->tail.append(buf, n);
    size_t at;
    while ((at = self->tail.find('\n')) != std::string::npos) {
      const std::string line = self->tail.substr(0, at);
      if (line.find("OUTPUT LIMIT") != std::string::npos) ++self->limit_lines;
      ++self->lines;
      self->tail.erase(0, at + 1);
    }
    return static_cast<ssize_t>(n);
  }
  std::string tail;
  int limit_lines = 0;
  long lines = 0;
};

TEST_F(ErrMsg, DmaDataAboveSixtyFourMibPrintsTheLimitLineOnce) {
  dmadat_size = 0x4000000 + 0x10000;  // 64 MiB and one page, every word differing
  Memory* m = zrsim_get_memory(n.i);
  const uint64_t base = data8b_value(dma_d_area.adrs);
  for (uint64_t a = 0; a < dmadat_size; a += 0x10000) std::memset(m->get_or_make_page((base + a) >> 16)->data, 0, 0x10000);
  Parameter.rep_md = pv::ALL;
  Parameter.dmaout = pv::YES;
  CountingLog sink;
  cookie_io_functions_t io{nullptr, &CountingLog::write, nullptr, nullptr};
  FILE* f = fopencookie(&sink, "w", io);
  std::setvbuf(f, nullptr, _IOFBF, 1 << 20);
  FILE* saved = wq_log_fp;
  wq_log_fp = f;
  eqchk_main(n.r, n.i, n.i, kCard);
  EXPECT_EQ(Flg_tbl[flg::DMA_DATA], 'N');
  err_msg(n.r, n.i, n.i, kCard);
  wq_log_fp = saved;
  std::fclose(f);
  EXPECT_EQ(sink.limit_lines, 1);
  // 64 MiB of differing groups of 32 bytes, two lines each, then the limit
  EXPECT_GT(sink.lines, 2L * (0x4000000 / 32));
}

}  // namespace

namespace {

// Entry rules: which start and end lines a report has, or none at all.
struct EntryRow {
  char md, chk;
  uint8_t rep, bef_sp, msganl;
  const char* start;  // null: nothing written
  const char* end;
};
const EntryRow kEntry[] = {
    {'C', 'G', pv::ALL, pv::NO, pv::NO, "ERROR REPORT START.", "ERROR REPORT END."},
    {'C', 'G', pv::SMSP, pv::NO, pv::NO, "ERROR REPORT START.", "ERROR REPORT END."},
    {'C', 'G', pv::ALL, pv::NO, pv::YES, nullptr, nullptr},
    {'C', 'B', pv::ERDT, pv::NO, pv::NO, "ERROR REPORT START.", "ERROR REPORT END."},
    {'B', 'B', pv::ALL, pv::YES, pv::NO, nullptr, nullptr},
    {'B', 'B', pv::ALL, pv::NO, pv::YES, nullptr, nullptr},
    {'B', 'B', pv::ALL, pv::NO, pv::NO, "BEFORE REPORT START.", "BEFORE REPORT END."},
    {'A', 'B', pv::ALL, pv::NO, pv::YES, "ANALYZER REPORT START.", "ANALYZER REPORT END."},
};

TEST_F(ErrMsg, EntryRulesByCompareMode) {
  for (const EntryRow& r : kEntry) {
    SCOPED_TRACE(std::string(1, r.md) + r.chk + std::to_string(r.rep) + std::to_string(r.bef_sp) + std::to_string(r.msganl));
    Parameter.rep_md = r.rep;
    Parameter.bef_sp = r.bef_sp;
    Parameter.msganl = r.msganl;
    Err_chk_md = r.md;
    Chk = r.chk;
    LogCapture log;
    err_msg(n.r, n.i, n.i, kCard);
    const std::string text = log.text();
    if (r.start == nullptr) {
      EXPECT_EQ(text.find("REPORT START"), std::string::npos);
      EXPECT_EQ(text.find("RESULT DATA"), std::string::npos);
      continue;
    }
    EXPECT_NE(text.find(r.start), std::string::npos);
    EXPECT_NE(text.find(r.end), std::string::npos);
  }
  Err_chk_md = 'B';
  Chk = 'B';
  Parameter.rep_md = pv::ALL;
  Parameter.bef_sp = Parameter.msganl = pv::NO;
  LogCapture log;
  err_msg(n.r, n.i, n.i, kCard);
  const std::string text = log.text();
  EXPECT_NE(text.find("THIS  DATA  IS  BEFORE"), std::string::npos);
  EXPECT_NE(text.find("BEFORE ERROR DETECTION DATA"), std::string::npos);
  EXPECT_NE(text.find(":CORE#00    BEFORE ERROR DETECTION\n"), std::string::npos);
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(ErrMsg, CoreEdgeCases) {
  differences();
  Parameter.rep_md = pv::ALL;
  {  // a stalled case: heading, banner, listing, END only
    eqchk_main(n.r, n.i, n.i, kCard);
    Chk = 'S';
    LogCapture log;
    err_msg(n.r, n.i, n.i, kCard);
    const std::string t = log.text();
    EXPECT_NE(t.find("*****  CORE STALL   "), std::string::npos);
    EXPECT_EQ(t.find(":CORE#00    AFTER"), std::string::npos);
    EXPECT_EQ(count_of(t, "END EXECUTION REPORT CORE#"), 2u);
  }
  {  // slot numbers with WQ_mode bit 0; the partner label with exc_sm no and sm_ins yes
    WQ_mode = 1;
    Parameter.exc_sm = pv::NO;
    Parameter.sm_ins = pv::YES;
    const std::string t = report();
    WQ_mode = 0;
    EXPECT_NE(t.find("TEST CORE NUMBER : CORE#02"), std::string::npos);
    EXPECT_NE(t.find("        CORE#02            "), std::string::npos);  // core 0 against slot 2
    EXPECT_NE(t.find("        CORE#00            "), std::string::npos);  // and slot 2 against 0
    Parameter.exc_sm = pv::YES;
    Parameter.sm_ins = pv::NO;
  }
  {  // mscore, branch information of zero length, msgvec, spcl selectors no
    Parameter.mscore = 0;
    Parameter.lop_cn = pv::NO;
    Parameter.msgvec = pv::YES;
    vec_ratio[0] = vec_ratio[2] = 1;
    const std::string t = report();
    EXPECT_EQ(count_of(t, "SORRY, THIS EXECUTION USES S29 FOR OTHER PURPOSE(TO ACCESS KX REGISTERS) \n"), 1u);
    EXPECT_EQ(count_of(t, "NOTHING OF BRANCH INFORMATION"), 2u);
    EXPECT_EQ(count_of(t, "REGISTER V[] ARE GOOD !\n"), 2u);
    EXPECT_EQ(count_of(t, "REGISTER NAME  :    VM15\n"), 2u);
    Parameter.rep_md = pv::SPCL;
    Parameter.out_vm = Parameter.out_vr = pv::NO;
    Parameter.msgvec = pv::NO;
    const std::string s = report();
    EXPECT_EQ(count_of(s, "REGISTER NAME  :    VM0\n"), 2u);
    EXPECT_EQ(count_of(s, "REGISTER NAME  :    VM1\n"), 0u);
    EXPECT_EQ(count_of(s, "REGISTER NAME  :    V0\n"), 2u);
    EXPECT_EQ(count_of(s, "REGISTER NAME  :    V1\n"), 0u);
  }
}

// The ICE section lists each side's ICE of the core, not a constant.
TEST_F(ErrMsg, IceSectionListsEachCoresIce) {
  differences();
  Parameter.rep_md = pv::ALL;
  Parameter.icecmp = pv::YES;
  for (int c : kTested) {
    n.r->cores[c]->user_area->ICE = 0x0000abcd00001230ULL + c;
    n.i->cores[c]->user_area->ICE = 0x0000567800009ab0ULL + c;
  }
  const auto ls = lines_of(report());
  int found = 0;
  for (size_t i = 0; i + 2 < ls.size(); ++i) {
    if (ls[i] != "      ARITHMETIC INTERRPT ICE") continue;
    const int c = found < 1 ? 0 : 2;
    ++found;
    const std::string imp = ls[i + 1], ref = ls[i + 2];
    EXPECT_NE(imp.find("ADVON"), std::string::npos) << imp;
    EXPECT_NE(imp.find("00005678 00009AB" + std::to_string(c)), std::string::npos) << imp;
    EXPECT_NE(ref.find("SWSIM"), std::string::npos) << ref;
    EXPECT_NE(ref.find("0000ABCD 0000123" + std::to_string(c)), std::string::npos) << ref;
  }
  EXPECT_EQ(found, 2) << "one ICE section per tested core";
}

TEST_F(ErrMsg, CardSections) {
  Parameter.rep_md = pv::SPCL;
  Parameter.dmaout = pv::NO;
  for (int d : {3, 9}) n.r->common_area->DMAATBD[d] = 1;
  {  // spcl with dmaout no: lines without data; the directory loop stops at the first
    const std::string t = report();
    EXPECT_EQ(count_of(t, "DMAATB#003 DIR=8BYTE/PTW=8*256=2048BYTE WERE NOT COMPARE"), 1u);
    EXPECT_EQ(count_of(t, "DMAATB#009"), 0u);
    EXPECT_EQ(count_of(t, "REGISTER NAME  :    DMAJIDR USER#"), 18u);
    EXPECT_EQ(count_of(t, "RESULT DATA          :HOST"), 2u);
  }
  {  // not the last card in use: no host sections
    n.r->node_list = {0, 1};
    const std::string t = report();
    EXPECT_EQ(count_of(t, "RESULT DATA          :HOST"), 0u);
    n.r->node_list = {0};
  }
  {  // register DMA data: two regions with a gap, one of a core not taking part
    Parameter.dmaout = pv::YES;
    Parameter.dmakxr = pv::YES;
    Parameter.dmaofs_byte = 0;
    Parameter.dmasiz_byte = 0x2500000;
    wq_dma_kxr_map.count = 3;
    wq_dma_kxr_map.entry[0] = {"SRA", 0x100, 0x10, 0, 3, 2};
    wq_dma_kxr_map.entry[1] = {"XRB", 0x200, 0x8, 0, 1, 1};
    wq_dma_kxr_map.entry[2] = {"NRC", 0x2200000 + 0x200000, 0x8, 0, 2, 2};
    n.i->cores[0]->user_area->SR[0] = 0;  // inside region SRA: word 0x100 / 8
    const std::string t = report();
    EXPECT_NE(t.find("      BAR2/3 CORE#00: SRA W=1 R=1 C=1\n"), std::string::npos);
    EXPECT_NE(t.find("        (NO MAPPED SPACE 00000110 - 000001FF)\n"), std::string::npos);
    EXPECT_NE(t.find("      BAR2/3 CORE#00: XRB W=0 R=1 C=0\n"), std::string::npos);
    EXPECT_NE(t.find("        (NO MAPPED SPACE 00000208 - 023FFFFF)\n"), std::string::npos);
    EXPECT_NE(t.find("      BAR4   COMMON: NRC W=1 R=0 C=1\n"), std::string::npos);
    EXPECT_NE(t.find("        ADVON  (00000100)"), std::string::npos);
    // a region running past its register area is listed up to the area's end only
    wq_dma_kxr_map.count = 1;
    wq_dma_kxr_map.entry[0] = {"BIG", 0x7ff00, 0x1000, 0, 3, 2};
    const std::string b = report();
    EXPECT_NE(b.find("        ADVON  (0007FFE0)"), std::string::npos);
    EXPECT_EQ(b.find("        ADVON  (00080000)"), std::string::npos);
    wq_dma_kxr_map.count = 0;
  }
}

}  // namespace

namespace {

// Access-address columns and the failing-instruction mark of the listing.
TEST_F(ErrMsg, ListingAddressColumnsAndAnalyserMark) {
  program();
  differences();
  Parameter.rep_md = pv::ALL;
  Memory* m = zrsim_get_memory(n.i);
  const uint64_t at = data8b_value(inst_area[0].adrs);
  zrsim_memory_store8b_WQ(m, at + 8, 0x2100000000000000ULL);  // lhm: the second table entry
  const DATA8B acc2 = data8b_of(0x7f0000001000ULL);
  std::memcpy(acc_add_tbl[0][0] + 8, &acc2, 8);
  HMA_MODE[0] = 0;  // host memory: the host column
  std::string t = report();
  EXPECT_NE(t.find("  00002      LHM          21000000 00000000  IC=0000000010500008   ----------------   "
                   "00007F0000001000"),
            std::string::npos);
  HMA_MODE[0] = 1;  // card memory: the card column
  t = report();
  EXPECT_NE(t.find("IC=0000000010500008   00007F0000001000   ----------------"), std::string::npos);
  std::strcpy(inst_file_name[0], "u.s");  // a user file: no addresses
  t = report();
  EXPECT_EQ(t.find("00007F0000001000"), std::string::npos);
  EXPECT_EQ(t.find("0000000010000010   "), std::string::npos);
  inst_file_name[0][0] = '\0';
  // analyser report with exc_al incr: the failing instruction is marked
  Parameter.exc_al = pv::INCR;
  Err_chk_md = 'A';
  AnlInstNo = 2;
  flg_clear();
  t = report();
  EXPECT_NE(t.find("ANALYZER REPORT START."), std::string::npos);
  EXPECT_NE(t.find("THE  RESULTS  OF ANALYZER"), std::string::npos);
  EXPECT_NE(t.find("  00002  **  LHM"), std::string::npos);
  EXPECT_NE(t.find("       ERROR\n"), std::string::npos);
  EXPECT_EQ(t.find("  00003  "), std::string::npos) << "the analyser's count ends the listing";
}

// Host images: listed big-endian per word with the reference buffer's address.
TEST_F(ErrMsg, HostSectionsListTheBuffers) {
  std::vector<uint8_t> ref(0x10000), imp(0x10000);
  dma_vh_area_ref = ref.data();
  dma_vh_area_imp = imp.data();
  dma_vh_adr_ref[1] = dma_vh_adr_imp[1] = 0;
  hma_vh_adr_ref[1] = hma_vh_adr_imp[1] = 0x8000;
  imp[8] = 0x12;  // first byte of word 1: its most significant byte
  Parameter.rep_md = pv::ALL;
  Parameter.dmaout = Parameter.hmaout = pv::ALL;
  const std::string t = report();
  dma_vh_area_ref = dma_vh_area_imp = nullptr;
  EXPECT_EQ(Flg_tbl[flg::DMA_VH], 'N');
  EXPECT_NE(t.find("      DMA READ DATA VH BY LITTLE ENDIAN\n      BASE ADDRESS(REF)  = "), std::string::npos);
  EXPECT_NE(t.find("        ADVON  (00000000)  00000000 00000000 12000000 00000000"), std::string::npos);
  EXPECT_NE(t.find("      HOST MEMORY ACCESS DATA\n      BASE ADDRESS(REF)  = "), std::string::npos);
}

}  // namespace
