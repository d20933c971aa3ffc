// Whole generated cases with the implementation side on simulated cards:
// uploaded, run and read back by the card layer (through the windows or
// through the card's own DMA engine), compared with the reference run.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "case_run.h"
#include "kx_simcard.h"
#include "layout_fixture.h"
#include "wq_card_run.h"
#include "wq_check.h"
#include "wq_driver.h"
#include "wq_target.h"
#include "zr_node.h"

namespace {

struct Exit {
  int status;
};

constexpr uint64_t WINDOWS = 0, CARD_DMA = 0x11001f;

// The harness's layout (see case_run.h) and the groups that run on it.
CaseConfig config(uint32_t seed) {
  CaseConfig c;
  c.seed = seed;
  c.cores = 4;
  c.lines = {"cmb_no=200", "ldstva=0", "gtscva=0", "lshmsa=0"};
  return c;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

std::string hex(uint64_t v) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

class CaseOnCards : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::tmpfile();
    wq_log_fp = log_;
    wq_exit_hook = [](int status) { throw Exit{status}; };
    ::setenv("WQ_usleep_mode", "200", 1);  // a fixed sleep per stop poll
  }
  void TearDown() override {
    ::unsetenv("WQ_usleep_mode");
    case_cards_close();
    wq_exit_hook = nullptr;
    wq_log_fp = nullptr;
    std::fclose(log_);
  }
  // One case; what the card run wrote on standard output goes to out.
  CardResult run(const CaseConfig& c, const CardConfig& k) {
    testing::internal::CaptureStdout();
    CardResult r = case_once_cards(c, k);
    out = testing::internal::GetCapturedStdout();
    return r;
  }
  std::string run_log() {
    std::fflush(log_);
    std::rewind(log_);
    std::string s;
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, log_)) > 0) s.append(buf, got);
    return s;
  }
  // The Flg_tbl entries that are not 'O'.
  static std::vector<int> bad_entries() {
    std::vector<int> v;
    for (int i = 0; i < FLG_TBL_SIZE; ++i)
      if (Flg_tbl[i] != 'O' && Flg_tbl[i] != ' ') v.push_back(i);
    return v;
  }
  std::FILE* log_;
  std::string out;
};

// Every core good on one and on two cards, through either transfer path,
// and the two paths leave identical implementation-side nodes.
TEST_F(CaseOnCards, GeneratedCasesCompareGoodOnOneAndTwoCardsThroughEitherPath) {
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    const int cards = seed % 2 ? 1 : 2;
    uint64_t digest[2][2] = {};
    for (int p = 0; p < 2; ++p) {
      CardConfig k;
      k.cards = cards;
      k.mode = p ? CARD_DMA : WINDOWS;
      k.polls = 400;
      const CardResult r = run(config(seed * 0x9e3779b9u), k);
      const std::string what = "seed " + std::to_string(seed) + " cards " + std::to_string(cards) + " mode " + hex(k.mode);
      ASSERT_TRUE(r.c[0].generated) << what << ": " << r.c[0].detail;
      EXPECT_EQ(r.run, 1) << what;
      for (int i = 0; i < cards; ++i) {
        EXPECT_EQ(r.c[i].chk, 'G') << what << " card " << i;
        EXPECT_EQ(r.c[i].cores, "GGGG") << what << " card " << i;
        EXPECT_EQ(r.c[i].ref_monc, 4) << what << " card " << i << "\n" << r.c[i].detail;
        digest[p][i] = case_digest(case_imp_node_of(i));
      }
    }
    for (int i = 0; i < cards; ++i)
      EXPECT_EQ(digest[0][i], digest[1][i]) << "seed " << seed << " card " << i << ": the two paths differ";
  }
}

// Each fault of the simulated cards gives its failure on a generated case,
// through either transfer path.
struct FaultCase {
  const char* name;
  std::string fault;
  int run;                 // the card run's result
  const char* cores;       // verdicts of the tested cores
  std::vector<int> bad;    // the Flg_tbl entries that are not 'O'
  int dma_core;            // Chk_DMA entry that is 'B', -1 none
};

TEST_F(CaseOnCards, EachInjectedFaultGivesItsFailure) {
  const uint64_t mem = kFixFixData + 2 * 0x1000000ULL + 8;  // core 2's fixed-point data
  const FaultCase cases[] = {
      {"hung core", "hang:card=0,core=1", 0, "GBGG", {0x580 + 1}, -1},
      {"flipped register bit", "flip:card=0,space=2,addr=" + hex(0x100000 + 0x1400 + 8 * 40) + ",bit=0", 1, "GBGG",
       {0x080 + 1}, -1},
      {"flipped memory bit", "flip:card=0,space=mem,addr=" + hex(mem) + ",bit=9", 1, "GGBG", {0x629 + 2}, -1},
      {"pending descriptor", "pending:card=0,channel=2,desc=5", 0, "BBBB", {0x5a0 + 1}, 1},
  };
  constexpr int POLLS = 300;
  for (const uint64_t mode : {WINDOWS, CARD_DMA})
    for (const FaultCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " mode " + hex(mode));
      CardConfig k;
      k.mode = mode;
      k.faults = c.fault;
      k.polls = POLLS;
      const int logged = count(run_log(), "FPGA: TIMEOUT!!  Sim stopped abnormaly.\n");
      const CardResult r = run(config(0x11), k);
      ASSERT_TRUE(r.c[0].generated) << r.c[0].detail;
      EXPECT_EQ(r.run, c.run);
      EXPECT_EQ(r.c[0].chk, 'B');
      EXPECT_EQ(r.c[0].cores, c.cores);
      EXPECT_EQ(bad_entries(), c.bad);
      std::string dma(18, 'G');
      if (c.dma_core >= 0) dma[c.dma_core] = 'B';
      EXPECT_EQ(std::string(Chk_DMA, 18), dma);
      const bool timed_out = c.run == 0;
      EXPECT_EQ(count(out, "FPGA: TIMEOUT!!  Sim stopped abnormaly.\n"), timed_out ? 1 : 0);
      EXPECT_EQ(count(run_log(), "FPGA: TIMEOUT!!  Sim stopped abnormaly.\n") - logged, timed_out ? 1 : 0)
          << "the time-out also in the run log";
      if (timed_out) {
        EXPECT_EQ(count(out, "WQ_force_FPGA_wait = "), POLLS) << "every configured poll";
      }
      if (std::string(c.name) == "hung core") {
        EXPECT_EQ(count(out, "stopped after the time-out"), 1) << "only the core that never read stopped";
        EXPECT_NE(out.find("FPGA: Node0.Core[1] stopped after the time-out"), std::string::npos);
        Node* card = kxsim_find_node(0);
        ASSERT_NE(card, nullptr);
        for (int core = 0; core < 4; ++core) {
          std::lock_guard<CoreMutex> lock(*card->cores[core]->core_mutex);
          EXPECT_EQ(card->cores[core]->exs_page->EXS & 3, 1u) << "core " << core << " stopped";
        }
      }
    }
}

// With branch information on, the card's branch trace comes back and is
// compared: good on a good card, and a trace word the card got wrong is
// found on its core, through either transfer path.
TEST_F(CaseOnCards, BranchTraceIsReadBackAndAWrongTraceWordIsFound) {
  const uint64_t trace1 = 0x100600000ULL + 0x1000000ULL + 0x25800;  // core 1's trace, first word
  struct TraceCase {
    const char* name;
    std::string fault;
    const char* cores;
    std::vector<int> bad;
  };
  const TraceCase cases[] = {
      {"good card", "", "GGGG", {}},
      {"flipped trace bit", "flip:card=0,space=mem,addr=" + hex(trace1) + ",bit=5", "GBGG", {0x78a + 1}},
  };
  for (const uint64_t mode : {WINDOWS, CARD_DMA})
    for (const char* lop : {"lop_cn=no", "lop_cn=spcl"})
      for (const TraceCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + lop + " mode " + hex(mode));
        CaseConfig cc = config(0x11);
        cc.lines.push_back(lop);
        CardConfig k;
        k.mode = mode;
        k.faults = c.fault;
        const CardResult r = run(cc, k);
        ASSERT_TRUE(r.c[0].generated) << r.c[0].detail;
        ASSERT_GT(chk_br_TOTAL_size(1, nullptr), 0u) << "the case has a branch trace";
        EXPECT_EQ(r.run, 1);
        EXPECT_EQ(r.c[0].chk, c.bad.empty() ? 'G' : 'B');
        EXPECT_EQ(r.c[0].cores, c.cores);
        EXPECT_EQ(bad_entries(), c.bad);
      }
}

// With lvl_md=md2 PVL16 is compared: the card's value is uploaded and read
// back on either path, so a good card compares good and a wrong PVL16 is
// found.
TEST_F(CaseOnCards, Pvl16IsUploadedAndReadBackOnEitherPath) {
  struct Pvl16Case {
    const char* name;
    std::string fault;
    const char* cores;
    std::vector<int> bad;
  };
  const Pvl16Case cases[] = {
      {"good card", "", "GGGG", {}},
      {"flipped PVL16 bit", "flip:card=0,space=2,addr=" + hex(0x100000 + 0x1068) + ",bit=2", "GBGG", {0x1a0 + 1}},
  };
  for (const uint64_t mode : {WINDOWS, CARD_DMA})
    for (const Pvl16Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " mode " + hex(mode));
      CaseConfig cc = config(0x23);
      cc.lines.push_back("lvl_md=md2");
      CardConfig k;
      k.mode = mode;
      k.faults = c.fault;
      const CardResult r = run(cc, k);
      ASSERT_TRUE(r.c[0].generated) << r.c[0].detail;
      EXPECT_EQ(r.run, 1);
      EXPECT_EQ(r.c[0].cores, c.cores);
      EXPECT_EQ(bad_entries(), c.bad);
    }
}

}  // namespace
