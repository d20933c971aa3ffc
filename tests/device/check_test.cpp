// The final signature check on a simulated card: the lines it checks, the
// replay script and the error report it appends to, and the mode in which no
// register is touched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "device_fixture.h"
#include "hostile_files.h"
#include "kx_simcard.h"
#include "scratch_dir.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test runs in a directory of its own: the check writes into the working directory.
class FinalCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = zrtest::scratch_dir() + "/devcheckXXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    for (auto& f : Device::pciatb_frame) f = ~0ULL;
    ASSERT_EQ(dev.preset_bars(0), 1);
    dev.bus = &bus;
  }
  void TearDown() override {
    dev.close(0);
    (void)!chdir(old);
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  void signature(const std::string& text) { std::ofstream("eif_sig.dat") << text; }
  int check() {
    char name[] = "eif_sig.dat";
    return dev.final_check(name, 0);
  }

  std::string dir;
  char old[4096] = {};
  Device dev;  // the plain Device: no monitor
  devtest::RecordingBus bus;
};

TEST_F(FinalCheck, SignatureLinesScriptAndReport) {
  dev.write_bar(4, "DIRECT", 5, 0, 0, 1, 0x10, 8);     // core 0's EXS page, word 2
  dev.write_bar(2, "DIRECT", 0x99, 0, 0, 1, 0x10, 8);  // PMC01 of core 0
  signature(
      "R1,80000010,5\n"                   // bar 4 offset 0x10, all bits: matches
      "R2,80A00008,1234,0\n"              // paged, mask 0: never mismatches
      "R3,80000010,6,\n"                  // the fourth field is the newline: mask 0
      "R4,80000010,6,ffffffffffffffff\n"  // all bits: mismatches
      "R5,10,99\n"                        // bit 31 clear: bar 2
      "\n"
      "one,comma\n"
      "# comment, with one comma\n"
      "R'x;rm,0x8000_0010,5\n");
  bus.trail.clear();
  testing::internal::CaptureStdout();
  EXPECT_EQ(check(), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(
      slurp("fcheck.sh"),
      "# kx0 results --------------------\n"
      "echo 'R1'\npci_mmio -f /dev/kxslot0 -r -b4 -o 0x00000010 -l 8 \n"
      "pci_mmio -f /dev/kxslot0 -w -b4 -o 0x500030 -l 8 -d 0x0000000000000001\n"
      "echo 'R2'\npci_mmio -f /dev/kxslot0 -r -b4 -o 0x00200008 -l 8 \n"
      "echo 'R3'\npci_mmio -f /dev/kxslot0 -r -b4 -o 0x00000010 -l 8 \n"
      "echo 'R4'\npci_mmio -f /dev/kxslot0 -r -b4 -o 0x00000010 -l 8 \n"
      "echo 'R5'\npci_mmio -f /dev/kxslot0 -r -b4 -o 0x00000010 -l 8 \n"
      "echo 'R'\\''x;rm'\npci_mmio -f /dev/kxslot0 -r -b4 -o 0x00000010 -l 8 \n");
  const std::string report = slurp("Check_Error.rep");
  const std::string line = ": R4(00000010) 0000000000000005 at WQ_Para.\n";
  ASSERT_EQ(report.size(), 19 + line.size()) << report;
  EXPECT_EQ(report.substr(19), line);
  EXPECT_EQ(report[4], '/');
  EXPECT_EQ(report[10], '_');
  EXPECT_NE(out.find("DRK: Checking final status of kx0\n"), std::string::npos);
  EXPECT_NE(out.find(line), std::string::npos);
  EXPECT_NE(out.find("DRK: final check finished.\n"), std::string::npos);
  // The window select of the paged line, then its read, both on bar 4.
  bool select = false;
  for (const auto& a : bus.trail)
    if (a.store && a.base == dev.bar[4][0] && a.offset == 0x500030 && a.value == 1) select = true;
  EXPECT_TRUE(select);
  // A second check appends to both files.
  EXPECT_EQ(check(), 0);
  EXPECT_EQ(slurp("Check_Error.rep").size(), 2 * report.size());
}

TEST_F(FinalCheck, EmptyFilePassesAndMissingFileFails) {
  signature("");
  EXPECT_EQ(check(), 1);
  EXPECT_EQ(slurp("fcheck.sh"), "# kx0 results --------------------\n");
  EXPECT_EQ(slurp("Check_Error.rep"), "");
  std::remove("eif_sig.dat");
  std::remove("fcheck.sh");
  testing::internal::CaptureStdout();
  EXPECT_EQ(check(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "DRK: cannot open eif_sig.dat\n");
  EXPECT_NE(access("eif_sig.dat", F_OK), 0);
  EXPECT_NE(access("fcheck.sh", F_OK), 0);
}

// The switch is read once per process, so this runs in a process of its own.
TEST_F(FinalCheck, SwitchSetToZeroTouchesNoRegister) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("WQ_debug_QEMU_ON", "0", 1);
        signature("Z1,80000010,0\nZ2,80000010,5\nZ3,80A00008,5,0\n");
        dev.write_bar(4, "DIRECT", 5, 0, 0, 1, 0x10, 8);  // would match Z2 if it were read
        bus.trail.clear();
        const int result = check();
        const std::string report = slurp("Check_Error.rep");
        const bool z2_only = report.find("Z2") != std::string::npos && report.find("Z1") == std::string::npos;
        std::fflush(stdout);
        _exit(result == 0 && bus.trail.empty() && z2_only ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST(FinalCheckBackends, SimulatorBackEndsCheckNothing) {
  char name[] = "no-such-signature-file";
  DevZrsim z;
  Simulator s;
  EXPECT_EQ(z.final_check(name, 0), 1);
  EXPECT_EQ(s.final_check(name, 0), 1);
}

class PlantedReport : public FinalCheck, public ::testing::WithParamInterface<hostile::Kind> {};

// The replay script and the error report with something planted at their
// names: a warning naming it, the planted file untouched, the check still done.
TEST_P(PlantedReport, IsRefusedWithItsLineAndTheCheckStillRuns) {
  const hostile::Kind k = GetParam();
  if (!hostile::Plant::possible(k)) GTEST_SKIP() << "needs root";
  for (const char* name : {"Check_Error.rep", "fcheck.sh"}) {
    hostile::Plant plant(k, name);
    ASSERT_TRUE(plant.ok());
    signature("R1,80000010,6\nR1,80000010,7\n");  // one of the two mismatches
    testing::internal::CaptureStdout();
    alarm(20);
    EXPECT_EQ(check(), 0);
    alarm(0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(std::string("DRK: [Warning] ") + name + " " + hostile::kind_reason(k) + ": "), std::string::npos)
        << out;
    EXPECT_NE(out.find(": R1(00000010) "), std::string::npos) << "the mismatch still on standard output\n" << out;
    EXPECT_EQ(plant.damage(), "") << name;
    unlink(name);
    unlink("planted_target");
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlantedReport,
                         ::testing::Values(hostile::Kind::Symlink, hostile::Kind::HardLink, hostile::Kind::Fifo,
                                           hostile::Kind::OtherOwner),
                         [](const ::testing::TestParamInfo<hostile::Kind>& i) { return hostile::kind_name(i.param); });

}  // namespace
