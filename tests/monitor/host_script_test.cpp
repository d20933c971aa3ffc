// Host scripts of a unit: HOST at the unit's top or under SCENARIO runs its
// script; one at both places is refused; a mismatch fails a parallel run.
#include <gtest/gtest.h>

#include <cstddef>

#include "run_fixture.h"

namespace {

using namespace runtest;

// A UIO line that reads SR01 of core 0 through window 2 and expects `value`.
std::string uio_reading_sr01(const std::string& value) {
  char addr[24];
  std::snprintf(addr, sizeof addr, "%016llx",
                static_cast<unsigned long long>(kxtest::K(0) + offsetof(user_reg_pre_t, SR) + 8));
  return std::string("[\"r 2 8 ") + addr + " 8 " + value + "\"]";
}

struct HostCase {
  const char* what;
  bool top;       // HOST at the unit's top
  bool scenario;  // HOST under SCENARIO
  const char* expected;
  int result;
};

class HostScripts : public RunTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(HostScripts, RunFromEitherPlace) {
  const HostCase& p = GetParam();
  std::string text = unit_text("FT12345_U002", {{{"L_CORE0", sets_sr01(0x10), "10"}}},
                               p.top ? "  HOST:\n    UIO: " + uio_reading_sr01(p.expected) + "\n" : "");
  if (p.scenario) text += "    HOST:\n      UIO: " + uio_reading_sr01(p.expected) + "\n";
  YAML::Node unit = load(text);
  run_on(0, {0});
  int r = -1;
  const std::string out = stdout_of([&] { r = mon.do_test(unit); });
  EXPECT_EQ(r, p.result) << out;
  EXPECT_EQ(FtStatus.load(), p.result);
  const std::string res = result(0);
  if (p.top && p.scenario) {
    EXPECT_NE(out.find("DRK: [Error] FT12345_U002 holds HOST both at its top and under SCENARIO"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("-- exec_pio --"), std::string::npos) << "no script runs";
  } else {
    EXPECT_NE(out.find("-- exec_pio --"), std::string::npos) << out;
    EXPECT_NE(res.find("UIO_READ_DATA : ADDERSS "), std::string::npos) << res;
    EXPECT_EQ(res.find("    BAD") != std::string::npos, p.result == 0) << res;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Places, HostScripts,
    ::testing::Values(HostCase{"top", true, false, "0000000000000010", 1},
                      HostCase{"top_mismatch", true, false, "0000000000000011", 0},
                      HostCase{"scenario", false, true, "0000000000000010", 1},
                      HostCase{"scenario_mismatch", false, true, "0000000000000011", 0},
                      HostCase{"both", true, true, "0000000000000010", 0}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
