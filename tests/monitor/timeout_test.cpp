// A card run that reaches its bound: every core still running then is NG,
// named with the time-out in the card's result file, in every core run mode
// and on one card or two; cores that stopped keep their own verdict.
#include <gtest/gtest.h>

#include "run_fixture.h"

namespace {

using namespace runtest;

struct TimeoutCase {
  const char* mode;  // CORE_RUN_MODE
  int cards;         // cards of the unit; the last one has the hanging core
};

class CardTimeout : public RunTest, public ::testing::WithParamInterface<TimeoutCase> {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    mon.cur_card = 0;
    mon.wait = 1;
    mon.interval_time = 5000;
  }
};

TEST_P(CardTimeout, TheCoreThatNeverStopsIsNgAndNamed) {
  const TimeoutCase& p = GetParam();
  std::vector<std::vector<CoreSpec>> nodes;
  for (int k = 0; k < p.cards; ++k)
    nodes.push_back({{"L_CORE0", sets_sr01(0x10), "10"}, {"L_CORE1", sets_sr01(0x11), "11"}});
  YAML::Node unit = load(unit_text("FT12345_U002", nodes, std::string("  CORE_RUN_MODE: ") + p.mode + "\n"));
  for (int k = 0; k < p.cards; ++k) run_on(k, {0, 1});
  const int hung = p.cards - 1;
  // The card's core 1 runs its program, but its EXS never reads stopped.
  ASSERT_TRUE(kxsim_set_faults(("hang:card=" + std::to_string(hung) + ",core=1").c_str()));
  int r = 1;
  const std::string out = stdout_of([&] { r = mon.do_core_test(unit); });
  EXPECT_EQ(r, 0) << out;
  EXPECT_EQ(FtStatus.load(), 0);
  EXPECT_NE(out.find("DRK: TIMEOUT !!"), std::string::npos);
  const std::string res = result(hung);
  EXPECT_NE(res.find("Node" + std::to_string(hung) + ".Core1.FT12345_U002 <RESULT: NG>"), std::string::npos) << res;
  EXPECT_EQ(res.find("Node" + std::to_string(hung) + ".Core1.FT12345_U002 <RESULT: OK>"), std::string::npos) << res;
  EXPECT_NE(res.find("TIMEOUT !! Node" + std::to_string(hung) + ".Core1 did not stop within 1 s"), std::string::npos)
      << res;
  EXPECT_EQ(res.find("Core0 did not stop"), std::string::npos) << res;
  EXPECT_NE(res.find("Node" + std::to_string(hung) + ".Core0.FT12345_U002 <RESULT: OK>"), std::string::npos) << res;
  if (p.cards == 2) {
    const std::string other = result(0);
    EXPECT_EQ(other.find("<RESULT: NG>"), std::string::npos) << other;
    EXPECT_EQ(other.find("TIMEOUT"), std::string::npos) << other;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, CardTimeout,
                         ::testing::Values(TimeoutCase{"SINGLE_CORE_PARA", 1}, TimeoutCase{"SINGLE_CORE_SERI", 1},
                                           TimeoutCase{"MULTI_CORE_ROUND", 1}, TimeoutCase{"SINGLE_CORE_PARA", 2},
                                           TimeoutCase{"SINGLE_CORE_SERI", 2}, TimeoutCase{"MULTI_CORE_ROUND", 2}),
                         [](const auto& info) {
                           return std::string(info.param.mode) + "_" + std::to_string(info.param.cards) + "cards";
                         });

}  // namespace
