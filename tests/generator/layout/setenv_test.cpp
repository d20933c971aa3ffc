// Numeric environment switches and the DMA log writer.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "layout_test_util.h"
#include "wq_setenv.h"

namespace {

// A name used by these tests alone, so that setting and clearing it cannot disturb the dump
// switch.
constexpr const char* kVar = "WQ_layout_test_switch";

struct SwitchCase {
  const char* value;
  uint64_t expect;
  const char* stored;  // the text left in the environment
};

// Plain decimal numbers may end in B, KB, MB or GB, and hexadecimal ones may contain underscores.
// The off-words give 0 in any letter case, and text that fits no form, including the empty string,
// gives 1. So 12kb is 12 x 1024 = 12288, but 12 KB with a space is 1.
const SwitchCase kCases[] = {
    {"16mb", 0x1000000, "16MB"},
    {"0x_20_0000", 0x200000, "0x_20_0000"},
    {"0xabc", 0xabc, "0xABC"},
    {"0xFfFfFfFfFfFfFfFf", 0xffffffffffffffffull, "0xFFFFFFFFFFFFFFFF"},
    {"0x10000000000000001", 1, "0x10000000000000001"},  // wraps modulo 2^64
    {"0x12g", 1, "0x12G"},
    {"yes", 1, "YES"},
    {"on", 1, "ON"},
    {"", 1, ""},
    {"-1", 1, "-1"},
    {"Off", 0, "OFF"},
    {"false", 0, "FALSE"},
    {"No", 0, "NO"},
    {"none", 0, "NONE"},
    {"NULL", 0, "NULL"},
    {"offx", 1, "OFFX"},
    {"0X10", 1, "0X10"},
    {"1_000", 1, "1_000"},
    {"8B", 8, "8B"},
    {"8b", 8, "8B"},
    {"12KB", 12288, "12KB"},
    {"12 KB", 1, "12 KB"},
    {"12kb", 12288, "12KB"},
    {"3gb", 3ull << 30, "3GB"},
    {"3GBX", 1, "3GBX"},
    {"0x", 1, "0X"},
    {"0x__", 0, "0x__"},
    {"0", 0, "0"},
    {"1000", 1000, "1000"},
    {"18446744073709551617", 1, "18446744073709551617"},  // wraps modulo 2^64
};

class Setenv : public LayoutTest {
 protected:
  // The variable belongs to the whole process and would otherwise still be set in the next test.
  void TearDown() override {
    unsetenv(kVar);
    LayoutTest::TearDown();
  }
};

TEST_F(Setenv, ValuesAndStoredText) {
  for (const SwitchCase& c : kCases) {
    SCOPED_TRACE(std::string("value '") + c.value + "'");
    setenv(kVar, c.value, 1);
    // The default of 77 is not among the expected values, so falling back to it by mistake cannot
    // pass unnoticed.
    EXPECT_EQ(dma_wq_setenv(kVar, 77), c.expect);
    ASSERT_NE(std::getenv(kVar), nullptr);
    EXPECT_STREQ(std::getenv(kVar), c.stored);
    // The stored text parses to the same value again, except that a bare 0x
    // became a word.
    EXPECT_EQ(dma_wq_setenv(kVar, 77), c.expect);
  }
}

// The dump switch is on, so the empty log shows that an unset variable by itself produces no line.
TEST_F(Setenv, UnsetGivesTheDefaultAndLogsNothing) {
  dump(true);
  unsetenv(kVar);
  EXPECT_EQ(dma_wq_setenv(kVar, 0x1234), 0x1234u);
  EXPECT_EQ(dma_wq_setenv(kVar, 0), 0u);
  EXPECT_EQ(dma_log(), "");
}

TEST_F(Setenv, ForceLineOnlyWhileTheDumpSwitchExists) {
  setenv(kVar, "16mb", 1);
  dump(false);
  EXPECT_EQ(dma_wq_setenv(kVar, 0), 0x1000000u);
  EXPECT_EQ(dma_log(), "");

  dump(true);
  // The first call left 16MB in the environment. Setting the lower-case text again lets the logged
  // line prove that the converted text is what gets written.
  setenv(kVar, "16mb", 1);
  EXPECT_EQ(dma_wq_setenv(kVar, 0), 0x1000000u);
  const std::string log = dma_log();
  const std::string head = "_force_ WQ_layout_test_switch=16MB 0x0000000001000000(16777216) dma_wq_setenv:dma_descriptor(";
  ASSERT_EQ(log.compare(0, head.size(), head), 0) << log;
  EXPECT_EQ(log.back(), '\n');
  // The first line break is also the last character, so exactly one line was written.
  EXPECT_EQ(log.find('\n'), log.size() - 1);
  // Nothing of it reaches the run log.
  EXPECT_EQ(run_log(), "");
}

// A value of 0 must replace the default of 5 and be logged like any other setting, not be taken
// for an unset variable.
TEST_F(Setenv, ZeroIsLoggedAsApplied) {
  dump(true);
  setenv(kVar, "0", 1);
  EXPECT_EQ(dma_wq_setenv(kVar, 5), 0u);
  EXPECT_NE(dma_log().find("_force_ WQ_layout_test_switch=0 0x0000000000000000(0) "), std::string::npos);
}

TEST_F(Setenv, DumpFlagIsLookedUpOnceUntilForgotten) {
  dump(false);
  logdma("a");
  // The variable is set directly because dump(true) would also make logdma forget the flag, which
  // is the very thing under test.
  setenv("WQ_force_dma_wq_dump_ON", "1", 1);  // too late: the flag is known
  logdma("b");
  EXPECT_EQ(dma_log(), "");
  logdma_forget_dump_flag();
  logdma("c");
  EXPECT_EQ(dma_log(), "c");
}

TEST_F(Setenv, LogdmaAppendsPiecesUnchangedAndCutsAt1023) {
  dump(true);
  logdma("one %d", 1);
  logdma(" two\n");
  EXPECT_EQ(dma_log(), "one 1 two\n");
  std::fclose(dma_log_);
  // A new file gives an empty log for the length check. The writer must be pointed at it before
  // the next call, since the old file is closed; TearDown closes the new one.
  dma_log_ = std::tmpfile();
  printb_dma_fp = dma_log_;
  const std::string big(2000, 'x');
  logdma("%s", big.c_str());
  // The cut drops the rest of the text and adds no line break or mark.
  EXPECT_EQ(dma_log(), std::string(1023, 'x'));
}

TEST_F(Setenv, LogdmaWithoutAnOpenLogWritesNothing) {
  dump(true);
  printb_dma_fp = nullptr;
  logdma("lost %d\n", 1);  // must not crash
  printb_dma_fp = dma_log_;
  EXPECT_EQ(dma_log(), "");
}

}  // namespace
