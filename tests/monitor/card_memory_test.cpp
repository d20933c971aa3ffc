// Card memory a unit loads (P_KXMEM INIT) reaches the simulated card in a
// whole unit run, and a program that reads it back sees the unit's words.
#include <gtest/gtest.h>

#include "run_fixture.h"

namespace {

using namespace runtest;

constexpr uint64_t DATA = 0x200000;  // inside the default identity map of a core

// LDS S1, DATA; MONC.
std::vector<uint64_t> loads_sr01() { return {zrtest::inst_word(0x01, 1, 0, 0, static_cast<uint32_t>(DATA)), kxtest::monc()}; }

std::string unit_with(const std::string& init_word, const std::string& mode) {
  std::string text = unit_text("FT12345_U002", {{{"L_CORE0", loads_sr01(), "0123456789abcdef"}}},
                               "  CORE_RUN_MODE: " + mode + "\n");
  text += "      P_KXMEM:\n        INIT:\n          - {addr: '" + hex16(DATA) +
          "', size: '8', byte: '8', data: ['" + init_word + "']}\n";
  return text;
}

struct PmemCase {
  const char* mode;
  const char* init_word;
  const char* verdict;
};

class UnitCardMemory : public RunTest, public ::testing::WithParamInterface<PmemCase> {};

TEST_P(UnitCardMemory, TheProgramReadsTheWordTheUnitLoaded) {
  const PmemCase& p = GetParam();
  YAML::Node unit = load(unit_with(p.init_word, p.mode));
  mon.cur_card = 0;
  mon.wait = 1;
  run_on(0, {0});
  int r = -1;
  const std::string out = stdout_of([&] { r = mon.do_core_test(unit); });
  const std::string res = result(0);
  EXPECT_NE(res.find(std::string("Node0.Core0.FT12345_U002 <RESULT: ") + p.verdict + ">"), std::string::npos)
      << res << out;
  EXPECT_EQ(r, std::string(p.verdict) == "OK" ? 1 : 0);
  EXPECT_NE(out.find("DRK: write kx0 Phys-Memory"), std::string::npos) << out;
  // The word stands on the card, as the unit gave it.
  uint64_t word = 0;
  kxsim_find_node(0)->memory->read(DATA, &word, 8, zrmode::ABSOLUTE, nullptr, nullptr, nullptr);
  EXPECT_EQ(word, std::stoull(p.init_word, nullptr, 16));
  if (std::string(p.verdict) == "NG") {
    EXPECT_NE(res.find("REG NAME      : SR[01]"), std::string::npos) << res;
    EXPECT_EQ(positions(res, ": BAD").size(), 1u) << res;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, UnitCardMemory,
                         ::testing::Values(PmemCase{"SINGLE_CORE_SERI", "0123456789abcdef", "OK"},
                                           PmemCase{"SINGLE_CORE_SERI", "0123456789abcde0", "NG"},
                                           PmemCase{"MULTI_CORE_VARIABLE", "0123456789abcdef", "OK"},
                                           PmemCase{"MULTI_CORE_VARIABLE", "0123456789abcde0", "NG"}),
                         [](const auto& info) {
                           return std::string(info.param.mode) + "_" + info.param.verdict;
                         });

}  // namespace
