// Start-up switches, the plain Device, the BAR address map and the RTL entry points.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "ies_api.h"
#include "kx_device.h"
#include "wq_target.h"

namespace {

// Ties a switch to a scope: set changes the environment and rereads the switches, and the
// destructor takes the variable away again. A value that existed before is not put back.
struct Env {
  explicit Env(const char* n) : name(n) {}
  ~Env() {
    ::unsetenv(name);
    // Unsetting the variable alone would leave the parsed globals at the test's value, so they are
    // read again after it.
    wq_card_switches_read();
  }
  void set(const char* value) {
    ::setenv(name, value, 1);
    wq_card_switches_read();
  }
  const char* name;
};

TEST(CardSwitches, PresenceAgainstNumber) {
  Env init("WQ_check_initialized_ON"), clear("WQ_clear_DUT"), sync("WQ_debug_setpci_SYNC"), w("WQ_debug_setpci_W");
  // The constructor touches nothing, so this checks the state with the variable absent and relies
  // on the environment not setting it.
  EXPECT_FALSE(WQ_check_initialized_ON);
  init.set("0");
  EXPECT_TRUE(WQ_check_initialized_ON) << "presence: the value 0 turns it on";
  struct Case {
    const char* value;
    uint64_t expect;
  } cases[] = {{"0", 0}, {"OFF", 0}, {"2", 2}, {"1", 1}, {"yes", 1}, {"0x10", 16}};
  // Unlike the presence switches, this one keeps a number: 0x10 is read as hexadecimal 16, while
  // of the plain words yes counts as 1 and OFF as 0.
  for (const Case& c : cases) {
    clear.set(c.value);
    EXPECT_EQ(WQ_clear_DUT, c.expect) << c.value;
  }
  w.set("3");
  EXPECT_EQ(WQ_debug_setpci_W, 3u);
  sync.set("text");
  EXPECT_TRUE(WQ_debug_setpci_SYNC);
  EXPECT_EQ(WQ_debug_setpci_SYNC_value, "text");
  Env x("WQ_xdmg_not_compare");
  x.set("");
  EXPECT_TRUE(card_xdmg_not_compare);
}

TEST(CardSwitches, FirstUseSwitchesAreKept) {
  // An earlier test in the process may already have triggered the one-time read, so the kept
  // values are dropped before the environment is prepared.
  wq_card_run_switches_forget();
  ::setenv("WQ_usleep_mode", "500", 1);
  ::unsetenv("WQ_force_FPGA_wait");
  // This call does the reading. FPGA_wait is unset at this moment and becomes 7 only afterwards,
  // so the default of 2000 must remain.
  const CardRunSwitches& s = wq_card_run_switches();
  ::setenv("WQ_force_FPGA_wait", "7", 1);
  EXPECT_EQ(s.usleep_mode, 500u) << "a fixed sleep, no calibration bit";
  EXPECT_EQ(wq_card_run_switches().fpga_wait, 2000u) << "read once, on the first call";
  EXPECT_EQ(s.final_check, 0u);
  EXPECT_EQ(s.polling_us, 0u);
  EXPECT_EQ(&wq_card_run_switches(), &s);
  ::unsetenv("WQ_usleep_mode");
  ::unsetenv("WQ_force_FPGA_wait");
}

TEST(PlainDevice, MadeAtStartUp) {
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->name, "");
  EXPECT_EQ(dev->type, "");
  // 0xffff8 is 0x100000 - 8, the last 8-byte word of a 1 MiB range.
  EXPECT_EQ(dev->bar01_sync_offset, 0xffff8u);
  char missing[] = "/nonexistent-dir/eif_sig.dat";
  testing::internal::CaptureStdout();
  EXPECT_EQ(dev->final_check(missing, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "DRK: cannot open /nonexistent-dir/eif_sig.dat\n");
}

class BarMap : public ::testing::Test {
 protected:
  // The table is global and reading a file does not clear it, so each test starts from zeros;
  // entries from an earlier read within the same test remain.
  void SetUp() override {
    for (auto& row : gBarAddress)
      for (auto& v : row) v = 0;
  }
  void TearDown() override { std::remove(path.c_str()); }
  int read(const std::string& text) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the reader opens it.
    std::ofstream(path) << text;
    testing::internal::CaptureStderr();
    const int r = read_bar_map_file(path.c_str());
    err = testing::internal::GetCapturedStderr();
    return r;
  }
  // One file per process: the suite runs its test processes in parallel.
  std::string path = testing::TempDir() + "bar_address_map." + std::to_string(::getpid()) + ".yaml";
  std::string err;
};

TEST_F(BarMap, NoFileLeavesTheTable) {
  // A missing file returns 1, the same as a good one; 0 is kept for files that cannot be read as a
  // map.
  EXPECT_EQ(read_bar_map_file("/nonexistent-dir/.bar_address_map"), 1);
  for (auto& row : gBarAddress)
    for (uint64_t v : row) EXPECT_EQ(v, 0u);
}

TEST_F(BarMap, AddressesAreHexadecimalEitherWay) {
  ASSERT_EQ(read("0: [0x1234_5678, 12345678, 'ff;note', 0x10, 20]\n"
                 "1: [0xa, 0xb]\n"
                 "01: [0xc]\n"),
            1);
  EXPECT_EQ(gBarAddress[0][1], 0x12345678u);
  // Digits without a prefix are hexadecimal too, so 12345678 equals 0x1234_5678 and the plain 20
  // below is 0x20, not 20. The first list element goes to slot 1.
  EXPECT_EQ(gBarAddress[0][2], 0x12345678u);
  EXPECT_EQ(gBarAddress[0][3], 0xFFu);
  EXPECT_EQ(gBarAddress[0][4], 0x10u);
  EXPECT_EQ(gBarAddress[0][5], 0x20u);
  EXPECT_EQ(gBarAddress[0][0], 0u) << "slot 0 is never written";
  EXPECT_EQ(gBarAddress[1][1], 0xCu) << "the later entry overwrites";
  // Key 01 is card 1 again, but its list has one element, so slot 2 keeps the value of the earlier
  // entry.
  EXPECT_EQ(gBarAddress[1][2], 0xBu);
  ASSERT_EQ(read("abc: [7]\n"), 1);
  EXPECT_EQ(gBarAddress[0][1], 7u) << "a key without leading digits names card 0";
  EXPECT_EQ(gBarAddress[0][2], 0x12345678u);
}

TEST_F(BarMap, OutOfRangeEntriesAreIgnored) {
  // Bad entries cost only themselves: the call still returns 1, card 2 keeps its first five
  // addresses and the scalar stores nothing.
  ASSERT_EQ(read("9: [1]\n-1: [2]\n2: [1, 2, 3, 4, 5, 6]\n3: scalar\n"), 1);
  EXPECT_NE(err.find("card 9 is not 0-7"), std::string::npos) << err;
  EXPECT_NE(err.find("card -1 is not 0-7"), std::string::npos) << err;
  EXPECT_NE(err.find("card 2 has more than 5 addresses; 6 ignored"), std::string::npos) << err;
  EXPECT_EQ(gBarAddress[2][5], 5u);
  EXPECT_EQ(gBarAddress[3][1], 0u);
}

TEST_F(BarMap, ReaderErrorsEndTheReading) {
  // The nested list under card 1 stops the reading there, after card 0 was stored and before card
  // 2 is reached.
  EXPECT_EQ(read("0: [1]\n1: [[2]]\n2: [3]\n"), 0);
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(err.back(), '\n');
  EXPECT_EQ(gBarAddress[0][1], 1u) << "values stored before the error stay";
  EXPECT_EQ(gBarAddress[2][1], 0u);
  EXPECT_EQ(read("- 1\n- 2\n"), 0) << "the top level is not a map";
  EXPECT_EQ(read("0: [1\n"), 0) << "malformed";
}

TEST(RtlEntryPoints, DefaultsReturnAtOnce) {
  unsigned long long a[5] = {};
  ius_set_array_value(a, 3, 0x77);
  EXPECT_EQ(ius_get_array_value(a, 3), 0x77u);
  int status = 0;
  wave_on(100, &status);
  EXPECT_EQ(status, 0);
  // A nonzero marker, so that an entry point writing even a zero to its output would be noticed.
  unsigned long long v = 0x55;
  kxmem_read1B(0x10, &v);
  kxmem_read8B_tmp(0x10, &v, 0);
  read_svr_DMU(const_cast<char*>("STM"), &v);
  EXPECT_EQ(v, 0x55u) << "outputs stay as the caller left them";
  int stopped = 0;
  is_stopped_DMU(&stopped);
  EXPECT_EQ(stopped, 0);
  EXPECT_NE(is_sram_clear(), 0);
  const auto t0 = std::chrono::steady_clock::now();
  advance_clock(30);
  // Only the lower bound is checked, since a sleep may overrun on a busy machine; the steady clock
  // is immune to changes of the system time.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30)) << "the clock advance sleeps";
}

}  // namespace
