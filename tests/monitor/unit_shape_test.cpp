// Wrongly shaped units run whole on simulated cards: a scalar or list where a
// map is read makes the unit NG with a line naming the value, in the result
// file too; it never ends the process and never passes a unit that checked
// nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "run_fixture.h"

namespace {

using namespace runtest;

// The members are bare pointers, so whatever they point to must live until the last case has run.
struct ShapeCase {
  const char* name;
  const char* scenario;  // the unit's SCENARIO key and what follows
  const char* line;      // expected in the result file; empty: the unit is good
};
// googletest finds this by argument lookup. Without it a case would be printed as raw bytes,
// pointers included, which can differ from run to run.
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

// The six leading spaces place this core directly under an L_NODE0 line indented by four. The
// broken shapes below are made by replacing parts of this text, so a change here has to be carried
// into their search strings.
const char* const GOOD_CORE =
    "      L_CORE0:\n"
    "        L_KXMEM_INST: ['0601000000001234', '3F00000000000000']\n"
    "        CORE_SVR:\n          INIT: {IC: '0000000000100000'}\n          EXPD: {SR01: '1234'}\n";

class UnitShape : public RunTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(UnitShape, EndsTheUnitNgWithItsLine) {
  const ShapeCase& p = GetParam();
  {
    // The inner block closes the stream, so the text is on disk before the parser opens the file.
    std::ofstream f("unit.yaml");
    f << "- FT_NAME: FT00001_U001\n  FT_MODE: 0033_1003_0003_0003\n  NODE_RUN_MODE: SINGLE_NODE_PARA\n"
      << "  CORE_RUN_MODE: SINGLE_CORE_PARA\n"
      << p.scenario;
  }
  // Only core 0 of node 0 is active, which is why a single result file, the one ending in _n0, is
  // read below.
  mon.active_cores = {{0, {0}}};
  thread_args a;
  a.monitor = &mon;
  a.text = static_cast<char*>(std::malloc(200));
  std::snprintf(a.text, 200, "unit.yaml");
  mon.parse_slot = -1;
  mon.parse_yaml_body(&a);
  char name[] = "unit.yaml";
  std::vector<std::string> patterns{"*"};
  // -1 is neither of the two results expected below, so it cannot pass for an answer of ft_exec.
  int r = -1;
  (void)stdout_of([&] { r = mon.ft_exec(name, patterns, mon.exclude_list); });
  // The name is made of the unit's FT_NAME and the node, not of unit.yaml. If the file is missing,
  // res stays empty and the searches for an expected line fail.
  std::ifstream in("FT00001_U001_n0.res");
  const std::string res((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!*p.line) {
    EXPECT_EQ(r, 1) << res;
    EXPECT_EQ(FtStatus.load(), 1);
    EXPECT_NE(res.find("Node0.Core0.FT00001_U001 <RESULT: OK>"), std::string::npos) << res;
    return;
  }
  EXPECT_EQ(r, 0) << res;
  EXPECT_EQ(FtStatus.load(), 0);
  // The whole line is compared, up to its line end. For ScenarioScalar it reads "DRK: [Error]
  // SCENARIO is not a map of FT00001_U001; the unit is NG."
  EXPECT_NE(res.find(std::string("DRK: [Error] ") + p.line + " of FT00001_U001; the unit is NG.\n"),
            std::string::npos)
      << res;
  // Catches a unit that logs its error and is still reported as good.
  EXPECT_EQ(res.find("<RESULT: OK>"), std::string::npos) << res;
}

// Replaces the first match, which has to fit byte for byte, line breaks and indentation included.
// If nothing matches, find gives npos and replace throws std::out_of_range; as the callers are
// initialisers at namespace scope, the program then ends before any test runs.
const std::string core_with(const char* replace, const char* by) {
  std::string s = GOOD_CORE;
  s.replace(s.find(replace), std::char_traits<char>::length(replace), by);
  return s;
}

const std::string k_scalar_expd = "  SCENARIO:\n    L_NODE0:\n" + core_with("EXPD: {SR01: '1234'}", "EXPD: x");
const std::string k_scalar_svr =
    "  SCENARIO:\n    L_NODE0:\n" +
    core_with("CORE_SVR:\n          INIT: {IC: '0000000000100000'}\n          EXPD: {SR01: '1234'}", "CORE_SVR: x");
const std::string k_scalar_program =
    "  SCENARIO:\n    L_NODE0:\n" +
    core_with("L_KXMEM_INST: ['0601000000001234', '3F00000000000000']", "L_KXMEM_INST: x");
// The strings after this one are built from it. Objects at namespace scope are initialised in the
// order of their definitions, so it has to stay above them.
const std::string k_good = std::string("  SCENARIO:\n    L_NODE0:\n") + GOOD_CORE;
// Six spaces make P_KXMEM a sibling of L_CORE0. The core itself is well shaped, so an NG can only
// come from the memory part; the next two strings work the same way.
const std::string k_mem_scalar = k_good + "      P_KXMEM:\n        EXPD: x\n";
const std::string k_mem_entry = k_good + "      P_KXMEM:\n        EXPD: [x]\n";
const std::string k_node_svr = k_good + "      NODE_SVR: [a, b]\n";
const std::string k_core_list = "  SCENARIO:\n    L_NODE0:\n      L_CORE0: [a]\n";

// The c_str() pointers stay valid because the k_ strings have static storage; a temporary string
// here would leave them dangling. The names become parts of test names, so they must be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Shapes, UnitShape,
    ::testing::Values(ShapeCase{"WellShaped", k_good.c_str(), ""},
                      ShapeCase{"ScenarioScalar", "  SCENARIO: x\n", "SCENARIO is not a map"},
                      ShapeCase{"ScenarioList", "  SCENARIO: [L_NODE0]\n", "SCENARIO is not a map"},
                      ShapeCase{"NodeScalar", "  SCENARIO:\n    L_NODE0: x\n", "SCENARIO.L_NODE0 is not a map"},
                      ShapeCase{"CoreList", k_core_list.c_str(), "SCENARIO.L_NODE0.L_CORE0 is not a map"},
                      ShapeCase{"CoreSvrScalar", k_scalar_svr.c_str(), "SCENARIO.L_NODE0.L_CORE0.CORE_SVR is not a map"},
                      ShapeCase{"ExpdScalar", k_scalar_expd.c_str(),
                                "SCENARIO.L_NODE0.L_CORE0.CORE_SVR.EXPD is not a map"},
                      ShapeCase{"ProgramScalar", k_scalar_program.c_str(),
                                "SCENARIO.L_NODE0.L_CORE0.L_KXMEM_INST is not a list"},
                      ShapeCase{"NodeSvrList", k_node_svr.c_str(), "SCENARIO.L_NODE0.NODE_SVR is not a map"},
                      ShapeCase{"MemoryScalar", k_mem_scalar.c_str(), "SCENARIO.L_NODE0.P_KXMEM.EXPD is not a list"},
                      ShapeCase{"MemoryEntryScalar", k_mem_entry.c_str(),
                                "SCENARIO.L_NODE0.P_KXMEM.EXPD entry 0 is not a map"}),
    [](const ::testing::TestParamInfo<ShapeCase>& i) { return std::string(i.param.name); });

}  // namespace
