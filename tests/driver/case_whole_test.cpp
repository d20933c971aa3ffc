// Whole simulator-side cases: generated programs loaded into both nodes, the
// implementation side run on the simulator in place of a card, the
// reference on its core threads, compared.  Clean cases compare good on
// every core and resource; each perturbation gives exactly its verdicts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_run.h"
#include "wq_check.h"
#include "wq_driver.h"

namespace {

struct Exit {
  int status;
};

// The instruction groups whose programs run on the harness's layout (see
// case_run.h); the vector load/store, gather/scatter and host-memory groups
// need the case's own layout and host buffers.
const char* const kGroups[] = {"ldstsa", "fixpsa", "fltpsa", "fixpva", "fltpva", "miscva", "brncha", "cntrla", "lsctsa"};
const char* const kAll[] = {"ldstsa", "fixpsa", "fltpsa", "ldstva", "fixpva", "fltpva", "miscva",
                            "brncha", "cntrla", "gtscva", "lsctsa", "lshmsa"};

CaseConfig config(uint32_t seed, const char* only) {
  CaseConfig c;
  c.seed = seed;
  c.cores = 4;
  c.lines = {"cmb_no=300"};
  for (const char* g : kAll) {
    bool on = only == nullptr;
    if (only != nullptr) on = std::string(g) == only;
    if (only == nullptr)
      for (const char* x : {"ldstva", "gtscva", "lshmsa"}) on = on && std::string(g) != x;
    c.lines.push_back(std::string(g) + (on ? "=1" : "=0"));
  }
  return c;
}

class WholeCase : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::tmpfile();
    wq_log_fp = log_;
    wq_exit_hook = [](int status) { throw Exit{status}; };
  }
  void TearDown() override {
    wq_exit_hook = nullptr;
    wq_log_fp = nullptr;
    std::fclose(log_);
  }
  std::FILE* log_;
};

TEST_F(WholeCase, GeneratedCasesRunToTheMonitorCallAndCompareGood) {
  testing::internal::CaptureStdout();  // the simulator's own lines
  int cases = 0;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    const size_t n = sizeof kGroups / sizeof kGroups[0];
    const char* only = seed % (n + 1) == n ? nullptr : kGroups[seed % (n + 1)];
    const CaseResult r = case_once(config(seed * 0x9e3779b9u, only));
    ASSERT_TRUE(r.generated) << r.detail;
    ++cases;
    EXPECT_EQ(r.ref_monc, 4) << "seed " << seed << " group " << (only ? only : "mixed") << "\n" << r.detail;
    EXPECT_EQ(r.ref_unexpected, 0);
    EXPECT_EQ(r.chk, 'G') << "seed " << seed << " group " << (only ? only : "mixed");
    EXPECT_EQ(r.cores, "GGGG");
    for (int i = 0; i < FLG_TBL_SIZE; ++i) {
      if (Flg_tbl[i] != 'O' && Flg_tbl[i] != ' ') ADD_FAILURE() << "seed " << seed << " entry " << std::hex << i;
    }
  }
  const std::string out = testing::internal::GetCapturedStdout();
  if (HasFailure()) std::fputs(out.c_str(), stderr);
  EXPECT_EQ(cases, 300);
}

// Cases on their own layout (all 18 cores, initial data, translation tables,
// DMA test): every group alone and all together, each run with the
// implementation side's cores in order and in reverse order.  A case whose
// cores reach into each other's areas gives two different implementation
// sides, which the one reference cannot both equal; the first seeds are
// cases whose two-dimensional strides once did so.
TEST_F(WholeCase, OwnLayoutCasesOfEveryGroupCompareGoodInEitherCoreOrder) {
  testing::internal::CaptureStdout();
  struct Run {
    uint32_t seed;
    int group;  // index into kAll, -1 all groups
  };
  std::vector<Run> runs = {{0x21, -1}, {0x31, -1}, {0x33, -1}, {0x34, -1}};
  const int groups = static_cast<int>(sizeof kAll / sizeof kAll[0]);
  for (int g = -1; g < groups; ++g) runs.push_back({0x500u + static_cast<uint32_t>(g + 1), g});
  for (const Run& run : runs)
    for (const bool reverse : {false, true}) {
      CaseConfig c;
      c.seed = run.seed;
      c.real = true;
      c.reverse_imp = reverse;
      for (int g = 0; g < groups; ++g)
        c.lines.push_back(std::string(kAll[g]) + (run.group < 0 || run.group == g ? "=1" : "=0"));
      const std::string what = "seed " + std::to_string(run.seed) + " group " +
                               (run.group < 0 ? "all" : kAll[run.group]) + (reverse ? " reverse" : "");
      const CaseResult r = case_once(c);
      ASSERT_TRUE(r.generated) << what << ": " << r.detail;
      EXPECT_EQ(r.ref_monc, 18) << what << "\n" << r.detail;
      EXPECT_EQ(r.ref_unexpected, 0) << what;
      EXPECT_EQ(r.chk, 'G') << what;
      EXPECT_EQ(r.cores, std::string(18, 'G')) << what;
      for (int i = 0; i < FLG_TBL_SIZE; ++i)
        if (Flg_tbl[i] != 'O' && Flg_tbl[i] != ' ') ADD_FAILURE() << what << " entry " << std::hex << i;
      for (int i = 0; i < FLG_STBL_SIZE; ++i)
        if (Flg_stbl[i] != 'O') ADD_FAILURE() << what << " sub-entry " << std::hex << i;
    }
  const std::string out = testing::internal::GetCapturedStdout();
  if (HasFailure()) std::fputs(out.c_str(), stderr);
}

// agn_ap exchanges the areas of core 0 and the named core: each core finds
// the address tables it generated in its own area, so every core reaches
// its monitor call and compares good, in either core order.
TEST_F(WholeCase, AgnApCasesCompareGoodForEveryExchangedCore) {
  testing::internal::CaptureStdout();
  for (const int a : {0, 1, 3, 15})
    for (const bool reverse : {false, true}) {
      CaseConfig c;
      c.seed = 0x700u + static_cast<uint32_t>(a);
      c.real = true;
      c.reverse_imp = reverse;
      c.lines = {"agn_ap=" + std::to_string(a), "rmm_sz=1", "cmb_no=300"};
      const std::string what = "agn_ap " + std::to_string(a) + (reverse ? " reverse" : "");
      const CaseResult r = case_once(c);
      ASSERT_TRUE(r.generated) << what << ": " << r.detail;
      EXPECT_EQ(r.ref_monc, 18) << what << "\n" << r.detail;
      EXPECT_EQ(r.chk, 'G') << what;
      EXPECT_EQ(r.cores, std::string(18, 'G')) << what;
    }
  const std::string out = testing::internal::GetCapturedStdout();
  if (HasFailure()) std::fputs(out.c_str(), stderr);
}

struct PerturbCase {
  const char* name;
  CasePerturb p;
  int core;
  const char* cores;
  int entry;  // Flg_tbl entry that must not be 'O'
  char verdict;
  int dma_core;
};
const PerturbCase kPerturb[] = {
    {"register_bit", CasePerturb::reg_bit, 1, "GBGG", 0x080 + 1, 'N', -1},
    {"memory_word", CasePerturb::mem_word, 2, "GGBG", 0x629 + 2, 'N', -1},
    {"ring", CasePerturb::ring, 3, "BBBB", 0x5a0 + 3, 'N', 3},
    {"exs_exception_bit", CasePerturb::exs_bit, 0, "BGGG", 0x580 + 0, 'E', -1},
};

class WholeCasePerturb : public WholeCase, public ::testing::WithParamInterface<PerturbCase> {};

TEST_P(WholeCasePerturb, OneResourceGivesItsVerdicts) {
  const PerturbCase& c = GetParam();
  testing::internal::CaptureStdout();
  for (uint32_t seed : {3u, 77u, 1234u}) {
    const CaseResult r = case_once(config(seed, nullptr), c.p, c.core);
    ASSERT_TRUE(r.generated);
    EXPECT_EQ(r.cores, c.cores) << seed;
    EXPECT_EQ(r.chk, 'B');
    EXPECT_EQ(Flg_tbl[c.entry], c.verdict) << seed;
    int others = 0;
    for (int i = 0; i < FLG_TBL_SIZE; ++i)
      if (i != c.entry && Flg_tbl[i] != 'O' && Flg_tbl[i] != ' ') ++others;
    EXPECT_EQ(others, 0) << seed;
    std::string dma(18, 'G');
    if (c.dma_core >= 0) dma[c.dma_core] = 'B';
    EXPECT_EQ(std::string(Chk_DMA, 18), dma) << seed;
  }
  testing::internal::GetCapturedStdout();
}

INSTANTIATE_TEST_SUITE_P(Perturbations, WholeCasePerturb, ::testing::ValuesIn(kPerturb),
                         [](const ::testing::TestParamInfo<PerturbCase>& i) { return std::string(i.param.name); });

}  // namespace

