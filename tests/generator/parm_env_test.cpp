// The environment overrides through parm_set and
// the abnormal end.
#include <string>

#include "gen_test_util.h"
#include "wq_inst.h"

namespace {

// Variables set with setenv belong to the whole process, so one left behind would be picked up by
// parm_env in a later test. TearDown removes the names the tests set, and a name used by a new
// test has to join its list.
class EnvTest : public GenTest {
 protected:
  void TearDown() override {
    for (const char* n : {"WQ_CMB_NO", "WQ_cmb_no", "WQ_DAT_SZ", "WQ_CND_TMX", "WQ_DMADSZ",
                          "WQ_SELOP0"})
      unsetenv(n);
    GenTest::TearDown();
  }
};

TEST_F(EnvTest, OverridesGoThroughParmSet) {
  setenv("WQ_CMB_NO", "300", 1);
  setenv("WQ_cmb_no", "400", 1);     // lower case does not match
  setenv("WQ_DAT_SZ", "16KB", 1);    // reaches the setter lower-cased
  setenv("WQ_CND_TMX", "c5", 1);     // seven characters do not match
  parm_env();
  EXPECT_EQ(Parameter.cmb_no, 300);
  EXPECT_EQ(Parameter.dat_sz, 0x10);
  EXPECT_EQ(Parameter.cnd_tm_val, 1);
  std::string l = log();
  // The first and last positions agree, so the header stands at most once although two overrides
  // took effect. Two npos results would agree as well, which is why its presence is checked
  // separately below.
  EXPECT_EQ(l.find("************* MODIFIED PARAMETER LIST(BY ENVIRONMENT VARIABLES)"),
            l.rfind("************* MODIFIED PARAMETER LIST(BY ENVIRONMENT VARIABLES)"));
  EXPECT_NE(l.find("\n************* MODIFIED"), std::string::npos);
  EXPECT_NE(l.find(" CMB_NO=300\n"), std::string::npos);
  EXPECT_NE(l.find(" DAT_SZ=16KB\n"), std::string::npos);
  EXPECT_EQ(l.find("400"), std::string::npos);
  EXPECT_EQ(printb_dma_SW, 0u);
}

TEST_F(EnvTest, OverridesRecomputeTheWeights) {
  setenv("WQ_SELOP0", "lds", 1);
  parm_env();
  // The weights are 0 until parm_test runs, so the 1 at opcode 0x01 shows that parm_env recomputed
  // them, and the 0 at 0x02 shows the selection at work.
  EXPECT_EQ(test_inst_tbl[0x02].weight[0], 0);
  EXPECT_EQ(test_inst_tbl[0x01].weight[0], 1);
}

TEST_F(EnvTest, NoOverrideWritesNothing) {
  parm_env();
  EXPECT_EQ(log(), "");
  EXPECT_EQ(test_inst_tbl[0x01].weight[0], 0);  // parm_test not called
}

TEST_F(EnvTest, OverLongOverrideEndsThroughExitPVQ) {
  setenv("WQ_DMADSZ", std::string(1100, '4').c_str(), 1);
  try {
    parm_env();
    FAIL() << "parm_env returned";
  } catch (const WqExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(exit_PVQ_calls, 1);
  EXPECT_NE(log().find("@@@ ERROR tolower size overflow: WQ_DMADSZ="), std::string::npos);
}

}  // namespace
