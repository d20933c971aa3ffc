// Start-up switches: defaults of an empty environment, the readings of each
// switch, the order of reading, and a single reading per process.
#include <cstdlib>
#include <cstring>
#include <map>

#include "driver_test_util.h"
#include "wq_setenv.h"
#include "wq_startup.h"

using namespace drvtest;

// The C library's null-terminated array of "NAME=value" strings, which SetUp walks to copy the
// environment before emptying it.
extern char** environ;

namespace {

// Listed in the order the reader is expected to follow; SwitchesAreReadInTheirOrder walks this
// array, so rearranging it changes what that test demands.
const char* const kSwitches[] = {"WQ_mode",        "WQ_data_acc_mode", "WQ_dma_data",    "WQ_data_acc_wait",
                                 "WQ_output_LAP_Test_Main_ON", "WQ_WORK_DIR_ON", "WQ_debug_error",
                                 "WQ_zrsimlog_out"};

// The process environment is emptied for the test and given back after it.
class CleanEnvironment : public ::testing::Test {
 protected:
  std::vector<std::string> saved;
  void SetUp() override {
    for (char** e = environ; *e != nullptr; ++e) saved.emplace_back(*e);
    clearenv();
  }
  // Clearing first removes variables that only the test had set. The split is at the first '=', so
  // "A=b=c" comes back as A with the value "b=c".
  void TearDown() override {
    clearenv();
    for (const std::string& kv : saved) {
      const size_t eq = kv.find('=');
      setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
    }
    logdma_forget_dump_flag();
  }
  // Fills the switches with values no test expects, so one that wq_read_switches() fails to assign
  // is noticed.
  static void scramble() {
    WQ_mode = WQ_data_acc_mode = WQ_dma_data = WQ_data_acc_wait = 0xdead;
    WQ_WORK_DIR_ON = WQ_debug_error = WQ_zrsimlog_out = 0xdead;
    WQ_output_LAP_Test_Main_ON = 7;
  }
};

TEST_F(CleanEnvironment, DefaultsOfAnEmptyEnvironment) {
  scramble();
  wq_read_switches();
  EXPECT_EQ(WQ_mode, 0u);
  EXPECT_EQ(WQ_data_acc_mode, 0x11001fu);
  EXPECT_EQ(WQ_dma_data, 0u);
  EXPECT_EQ(WQ_data_acc_wait, 0x3e8ffffu);
  EXPECT_EQ(WQ_output_LAP_Test_Main_ON, 0);
  EXPECT_EQ(WQ_WORK_DIR_ON, 1u);
  EXPECT_EQ(WQ_debug_error, 0u);
  EXPECT_EQ(WQ_zrsimlog_out, 0u);
}

TEST_F(CleanEnvironment, ReadingsOfOneSwitch) {
  // All three expected values are checked for every row, so a row also shows that setting one
  // switch leaves the other two at their defaults of 0, 1 and 0.
  struct Case {
    const char* name;
    const char* value;
    uint64_t WQ_mode_v, work, lap;
  };
  // Words of refusal read as 0 in the mixes of case listed, while other words read as 1. An
  // underscore inside a number is skipped: "0x1_05" gives 0x105. The LAP switch counts as set even
  // with "0" or "OFF".
  const Case cases[] = {
      {"WQ_WORK_DIR_ON", "OFF", 0, 0, 0},      {"WQ_WORK_DIR_ON", "no", 0, 0, 0},
      {"WQ_WORK_DIR_ON", "False", 0, 0, 0},    {"WQ_WORK_DIR_ON", "NONE", 0, 0, 0},
      {"WQ_WORK_DIR_ON", "null", 0, 0, 0},     {"WQ_WORK_DIR_ON", "0", 0, 0, 0},
      {"WQ_WORK_DIR_ON", "yes", 0, 1, 0},      {"WQ_WORK_DIR_ON", "whatever", 0, 1, 0},
      {"WQ_mode", "0x104", 0x104, 1, 0},       {"WQ_mode", "0x1_05", 0x105, 1, 0},
      {"WQ_mode", "4", 4, 1, 0},               {"WQ_output_LAP_Test_Main_ON", "", 0, 1, 1},
      {"WQ_output_LAP_Test_Main_ON", "0", 0, 1, 1}, {"WQ_output_LAP_Test_Main_ON", "OFF", 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    clearenv();
    setenv(c.name, c.value, 1);
    scramble();
    wq_read_switches();
    EXPECT_EQ(WQ_mode, c.WQ_mode_v);
    EXPECT_EQ(WQ_WORK_DIR_ON, c.work);
    EXPECT_EQ(static_cast<uint64_t>(WQ_output_LAP_Test_Main_ON), c.lap);
  }
}

TEST_F(CleanEnvironment, SwitchesAreReadInTheirOrder) {
  // The numeric reader leaves a trace line per switch in an open DMA log.
  for (const char* s : kSwitches) setenv(s, "2", 1);
  setenv("WQ_force_dma_wq_dump_ON", "", 1);
  // The dump flag is remembered between calls, so it is dropped after the variable is set and
  // before the switches are read.
  logdma_forget_dump_flag();
  FILE* dma = std::tmpfile();
  FILE* keep = printb_dma_fp;
  // The log pointer is redirected only for the one call and put back before the checks, so a
  // failed assertion cannot leave it on the closed temporary file.
  printb_dma_fp = dma;
  wq_read_switches();
  printb_dma_fp = keep;
  std::fflush(dma);
  std::rewind(dma);
  std::string trace;
  char b[4096];
  size_t n;
  while ((n = std::fread(b, 1, sizeof b, dma)) > 0) trace.append(b, n);
  std::fclose(dma);
  size_t last = 0;
  int seen = 0;
  for (const char* s : kSwitches) {
    if (std::strcmp(s, "WQ_output_LAP_Test_Main_ON") == 0) continue;  // presence only, not numeric
    // The prefix and the '=' pin the whole name. Each first occurrence must not lie before the
    // previous switch's, which proves the order.
    const size_t at = trace.find(std::string("_force_ ") + s + "=");
    ASSERT_NE(at, std::string::npos) << s << "\n" << trace;
    EXPECT_GE(at, last) << s;
    last = at;
    ++seen;
  }
  EXPECT_EQ(seen, 7);
  EXPECT_EQ(WQ_output_LAP_Test_Main_ON, 1);
}

// Needs to make the first wq_startup() reading in the process; after an earlier one, the 0x5 set
// here would be ignored.
TEST_F(CleanEnvironment, OneReadingPerProcess) {
  setenv("WQ_mode", "0x5", 1);
  setenv("WQ_zrsimlog_out", "1", 1);
  const wq_abend_routine_t registered = wq_abend_routine;
  // Emptied so that the later checks show wq_startup() installing the routine again, the same one
  // that was there before.
  wq_abend_routine = nullptr;
  wq_startup();
  EXPECT_EQ(WQ_mode, 5u);
  EXPECT_EQ(WQ_zrsimlog_out, 1u);
  // A later change of the environment has no effect.
  setenv("WQ_mode", "0x100", 1);
  unsetenv("WQ_zrsimlog_out");
  wq_startup();
  EXPECT_EQ(WQ_mode, 5u);
  EXPECT_EQ(WQ_zrsimlog_out, 1u);
  // The start-up step also puts the driver's abnormal end in place.
  EXPECT_NE(wq_abend_routine, nullptr);
  EXPECT_EQ(wq_abend_routine, registered);
  // TearDown restores the environment but not these globals, and a further wq_startup() would not
  // reread them, so they are zeroed by hand.
  WQ_mode = 0;
  WQ_zrsimlog_out = 0;
}

// No fixture empties these lists, so the test also depends on earlier tests in the same process
// leaving them empty.
TEST(DriverLists, EmptyAtStart) {
  EXPECT_TRUE(wq_list.empty());
  EXPECT_TRUE(node_list_Rvs.empty());
  EXPECT_TRUE(core_list.empty());
  EXPECT_TRUE(wq_node_core_list.empty());
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE(gSN[i].empty());
    EXPECT_TRUE(gB_SN[i].empty());
  }
  EXPECT_TRUE(wq_cfg_top.IsNull());
}

}  // namespace
