// Parameter overrides from the environment: which names the pattern takes,
// and each taken one applied through parm_set like a parameter-file line.
#include <cstdlib>
#include <string>

#include "drv_test_util.h"
#include "parm_set.h"

namespace {

// Puts names and values into the process environment, runs parm_env and reads the outcome from
// Parameter, the run log and exit_PVQ_calls. env() records each name it sets, so TearDown can
// remove it before the base fixture resets the driver; a taken name left behind would reach later
// parm_env calls in the same process. lines() drops the time stamps, which lets the tests match
// whole log lines.
class EnvOverrideTest : public DrvTest {
 protected:
  void TearDown() override {
    for (const std::string& n : set_) unsetenv(n.c_str());
    DrvTest::TearDown();
  }
  void env(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
    set_.push_back(name);
  }
  // The run log without time stamps.
  std::string lines() {
    std::string out, all = log();
    size_t pos = 0;
    while (pos < all.size()) {
      size_t nl = all.find('\n', pos);
      std::string l = all.substr(pos, nl - pos);
      // A stamp is five characters and a space, as in "09:07 ", recognised by the colon at index 2
      // and the space at index 5. Lines without one stay whole.
      if (l.size() > 6 && l[2] == ':' && l[5] == ' ') l = l.substr(6);
      out += l + "\n";
      pos = nl + 1;
    }
    return out;
  }
  std::vector<std::string> set_;
};

const char* const kHeader = "************* MODIFIED PARAMETER LIST(BY ENVIRONMENT VARIABLES) **************";

TEST_F(EnvOverrideTest, NamesThePatternTakesAndTheOnesItDoesNot) {
  struct {
    const char* name;
    const char* value;
    bool taken;
    const char* echo;  // the echo parm_set writes, for a taken name
  } cases[] = {
      {"WQ_CND_TM", "t100", true, "CND_TM=T100"},
      {"WQ_DAT_SZ", "16KB", true, "DAT_SZ=16KB"},       // reaches parm_set lower-cased
      {"WQ_123456", "1", true, "123456=1"},             // digits are keyword characters too
      {"WQ_cnd_tm", "t200", false, ""},                  // lower case
      {"WQ_Cmb_no", "300", false, ""},                   // mixed case
      {"WQ_CND_TMX", "t5", false, ""},                   // seven characters
      {"WQ_CMB_N", "300", false, ""},                    // five characters
      {"WQ_mode", "0", false, ""},                       // a driver switch
      {"XWQ_CMB_NO", "300", false, ""},                  // not at the start
      {"WQ_CMB-NO", "300", false, ""},                   // '-' is no keyword character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs default parameters and an empty log. The previous case's name must also
    // leave the environment, or a taken one would be applied again and write text where a rejected
    // name expects none.
    SetUp();
    for (const std::string& n : set_) unsetenv(n.c_str());
    set_.clear();
    env(c.name, c.value);
    parm_env();
    const std::string l = lines();
    if (c.taken) {
      EXPECT_NE(l.find(std::string("\n") + kHeader + "\n\n"), std::string::npos) << l;
      EXPECT_NE(l.find(std::string(c.echo) + "\n"), std::string::npos) << l;
    } else {
      EXPECT_EQ(l, "") << "nothing written";
    }
    EXPECT_EQ(printb_dma_SW, 0u);
  }
}

TEST_F(EnvOverrideTest, AnOverrideIsTheFileLine) {
  env("WQ_CND_TM", "T100");
  env("WQ_CMB_NO", "300");
  parm_env();
  EXPECT_EQ(Parameter.cnd_tm, 5);
  EXPECT_EQ(Parameter.cnd_tm_val, 100 * 60);
  EXPECT_EQ(Parameter.cmb_no, 300);
  const std::string l = lines();
  // Equal positions would also result from a missing header, both being npos; the order checks
  // that follow fail in that case. They leave open which of the two overrides is applied first.
  EXPECT_EQ(l.find(kHeader), l.rfind(kHeader)) << "the header once, before the first";
  EXPECT_LT(l.find(kHeader), l.find("CMB_NO=300"));
  EXPECT_LT(l.find(kHeader), l.find("CND_TM=T100"));
}

TEST_F(EnvOverrideTest, BadValuesAreTheParsersToReport) {
  env("WQ_CMB_NO", "7");
  parm_env();
  const std::string l = lines();
  EXPECT_NE(l.find("CMB_NO=7\nE ILLEGAL PARAMETER.\n"), std::string::npos) << l;
  EXPECT_EQ(Parameter.cmb_no, 500);
  EXPECT_EQ(exit_PVQ_calls, 0);
}

TEST_F(EnvOverrideTest, WeightsAreRecomputedOnlyAfterAnOverride) {
  parm_env();
  EXPECT_EQ(test_inst_tbl[0x01].weight[0], 0) << "no override: parm_test not called";
  env("WQ_SELOP0", "lds");
  parm_env();
  EXPECT_EQ(test_inst_tbl[0x02].weight[0], 0);
  EXPECT_EQ(test_inst_tbl[0x01].weight[0], 1);
}

TEST_F(EnvOverrideTest, TooLongEndsTheRun) {
  env("WQ_DMADSZ", std::string(1017, '4'));  // "DMADSZ=" + 1017 digits: 1024 characters
  try {
    parm_env();
    FAIL() << "returned";
  } catch (const DrvExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(exit_PVQ_calls, 1);
  // rfind with start 0 is a prefix test, so the error line must be the first text in the log.
  // unpos masks the source position, which moves whenever the source is edited.
  EXPECT_EQ(unpos(log()).rfind("@@@ ERROR tolower size overflow: WQ_DMADSZ=" + std::string(1017, '4') +
                                    " parm_env:SRC @@@\n",
                                0),
            0u);
  // One character less fits.
  SetUp();
  // SetUp has put exit_PVQ_calls back to 0, and setenv overwrites the longer value. "DMADSZ=" with
  // 1016 digits makes 1023 characters, the longest text accepted.
  env("WQ_DMADSZ", std::string(1016, '4'));
  EXPECT_NO_THROW(parm_env());
  EXPECT_EQ(exit_PVQ_calls, 0);
}

}  // namespace
