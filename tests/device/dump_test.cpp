// The card dump on a simulated card: register lines in their order with the
// values the card holds, the instruction block at IC, and the memory blocks
// of a unit's P_KXMEM entries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "device_fixture.h"
#include "kx_regmap.h"
#include "kx_simcard.h"
#include "scratch_dir.h"

namespace {

// A file that cannot be opened gives an empty list, so a dump that was never written shows up as a
// wrong line count.
std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Gives each test a scratch directory and an opened card 0. Tests put values on the card with
// set() or write_bar01, then compare the lines that dump() returns by their position.
class CardDump : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = zrtest::scratch_dir() + "/devdumpXXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    // The table is static and outlives a single Device, so entries left by an earlier test in this
    // process are overwritten before the windows are set up.
    for (auto& f : Device::pciatb_frame) f = ~0ULL;
    ASSERT_EQ(dev.preset_bars(0), 1);
    // Starting a program of this name fails, which sends the dump down its fallback path; the name
    // also appears in the expected fallback line.
    dev.pci_mmio_program = "pci_mmio-not-installed";  // the window read unless a test names the stand-in
  }
  void TearDown() override {
    dev.close(0);
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  // Writes a register by name through the window the register map names.
  void set(const char* name, int core, uint64_t value) {
    uint32_t offset = 0;
    bool bar4 = false;
    // A failed assertion returns only from set(): the register is not written and the test is
    // marked failed, but its body goes on.
    ASSERT_TRUE(kx_regmap_lookup(name, core, KX_REGMAP_DEVICE, &offset, &bar4)) << name;
    dev.write_bar(bar4 ? 4 : 2, "DIRECT", value, core, 0, 1, offset, 8);
  }
  std::vector<std::string> dump(int core, const std::string& unit_text) {
    const std::string path = dir + "/dump.txt";
    // device_dump takes a writable char pointer, so the path is copied into a buffer with its own
    // terminator.
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    const YAML::Node unit = YAML::Load(unit_text);
    // Standard output is captured and thrown away; the result is read from the file. Calls within
    // one test share the path, and the expected line counts hold only if a new dump replaces the
    // old one.
    testing::internal::CaptureStdout();
    dev.device_dump(name.data(), core, 0, unit);
    testing::internal::GetCapturedStdout();
    return lines_of(path);
  }

  std::string dir;
  Device dev;  // a plain Device on simulated card 0
};

// Register lines of the dump in order: 1 + 1 + 21 + 10 + 4 + 16 + 64 + 4 + 256 x 257 + 4096 + 1024.
constexpr size_t kRegisterLines = 1 + 1 + 21 + 10 + 4 + 16 + 64 + 4 + 256 * 257 + 4096 + 1024;

TEST_F(CardDump, RegistersInstructionsAndUnitMemory) {
  // A core other than 0 makes the per-core offsets count, both for registers and for the unit's
  // memory.
  const int core = 2;
  set("SR05", core, 0x1122334455667788ULL);
  set("SR05", 0, 0xdead);  // another core's register is not the dump's
  set("PSW", core, 0x42);
  set("IC", core, 0x100000);
  set("DMAATBD003", core, 0x77);
  set("DMAATB003_004", core, 0x88);
  set("P_CR0033", core, 0x99);
  // Card memory: the instruction at IC, and the unit's entry for core 2.
  dev.write_bar01(0x100000, 0x3F00000000000000ULL, 0, 8, 0);
  const uint64_t entry = 2 * 0x10000000ULL + 0x1230;
  // Three words whose values follow their address, 0xA000, 0xA008 and 0xA010, so a block read from
  // the wrong place or in the wrong order is noticed.
  for (uint64_t a = entry; a < entry + 0x18; a += 8) dev.write_bar01(a, 0xA000 + (a - entry), 0, 8, 0);

  const std::vector<std::string> d = dump(core, "P_KXMEM:\n  INIT:\n    - {addr: '0000_1234', size: '10', byte: 8, data: ['0']}\n");
  // Stops before the indexed checks if the dump ended ahead of the P_KXMEM heading: 2 lines of
  // heading and fallback message, then 96 instruction words.
  ASSERT_GT(d.size(), kRegisterLines + 2 + 96);
  EXPECT_EQ(d[0].rfind("PCIATBA: ", 0), 0u);
  EXPECT_EQ(d[1].rfind("USRCC: ", 0), 0u);
  EXPECT_EQ(d[2].rfind("PMC00: ", 0), 0u);
  EXPECT_EQ(d[22].rfind("PMC20: ", 0), 0u);
  EXPECT_EQ(d[23], "PSW: 0000000000000042");
  EXPECT_EQ(d[24].rfind("EXS: ", 0), 0u);
  EXPECT_EQ(d[25], "IC: 0000000000100000");
  EXPECT_EQ(d[29].rfind("PVL32: ", 0), 0u);
  EXPECT_EQ(d[33].rfind("PMCR0: ", 0), 0u);
  EXPECT_EQ(d[37].rfind("TPHT00: ", 0), 0u);
  EXPECT_EQ(d[53], "SR00: 0000000000000000");
  EXPECT_EQ(d[58], "SR05: 1122334455667788");
  EXPECT_EQ(d[117].rfind("CRD00: ", 0), 0u);
  const size_t dmaatb = 121;
  EXPECT_EQ(d[dmaatb], "DMAATBD000: 0000000000000000");
  // Each directory takes 257 lines, its DMAATBD line and then 256 entries. Entry 004 of directory
  // 3 is therefore 1 + 4 = 5 lines after the DMAATBD003 line.
  EXPECT_EQ(d[dmaatb + 3 * 257], "DMAATBD003: 0000000000000077");
  EXPECT_EQ(d[dmaatb + 3 * 257 + 5], "DMAATB003_004: 0000000000000088");
  EXPECT_EQ(d[dmaatb + 256 * 257 - 1].rfind("DMAATB255_255: ", 0), 0u);
  const size_t pciatb = dmaatb + 256 * 257;
  EXPECT_EQ(d[pciatb].rfind("PCIATB0000: ", 0), 0u);
  EXPECT_EQ(d[pciatb + 4095].rfind("PCIATB4095: ", 0), 0u);
  EXPECT_EQ(d[pciatb + 4096 + 33], "P_CR0033: 0000000000000099");
  EXPECT_EQ(d[kRegisterLines - 1].rfind("P_CR1023: ", 0), 0u);

  EXPECT_EQ(d[kRegisterLines], "INSTRUCTION");
  // Expected once per block, in place of the program's output: after the INSTRUCTION heading and
  // again after the pci_mmio command of the memory entry.
  const std::string fallback =
      "DRK: [Info] pci_mmio-not-installed cannot be run (No such file or directory); the block is read through the "
      "card's memory window.";
  EXPECT_EQ(d[kRegisterLines + 1], fallback);
  EXPECT_EQ(d[kRegisterLines + 2], "0x0000000000100000: 3f00000000000000");
  // The instruction block is 0x300 bytes from IC, printed as one 8-byte word per line.
  const size_t mem = kRegisterLines + 2 + 0x300 / 8;
  EXPECT_EQ(d[mem], "P_KXMEM:INIT ");
  EXPECT_EQ(d[mem + 1], "");
  // addr 0x1234 for core 2: offset 2 x 0x10000000 + 0x1230, length size + 8 = 0x18.
  EXPECT_EQ(d[mem + 2], "pci_mmio -f /dev/kxslot0 -b0 -r -o 0x0000000020001230 -l 0x00000018");
  // The 0x10 bytes from 0x1234 end at 0x1243 and touch the words at 0x1230, 0x1238 and 0x1240,
  // which is why three words follow although the size alone would give two.
  EXPECT_EQ(d[mem + 3], fallback);
  EXPECT_EQ(d[mem + 4], "0x0000000020001230: 000000000000a000");
  EXPECT_EQ(d[mem + 5], "0x0000000020001238: 000000000000a008");
  EXPECT_EQ(d[mem + 6], "0x0000000020001240: 000000000000a010");
  EXPECT_EQ(d.size(), mem + 7);
}

TEST_F(CardDump, WithoutPKxmemTheDumpEndsAfterTheInstructions) {
  const std::vector<std::string> d = dump(0, "L_VHMEM: {}\n");
  ASSERT_EQ(d.size(), kRegisterLines + 2 + 0x300 / 8);
  EXPECT_EQ(d[kRegisterLines], "INSTRUCTION");
  // Only the sections that exist: EXPD without INIT.
  const std::vector<std::string> e = dump(0, "P_KXMEM:\n  EXPD:\n    - {addr: '<100>', size: '8', byte: 8, data: ['0']}\n");
  // After the instructions come the heading and a blank line, the command, the fallback message
  // and two words, since size 8 + 8 is 0x10 bytes. The absent INIT section adds no line.
  ASSERT_EQ(e.size(), kRegisterLines + 2 + 0x300 / 8 + 2 + 1 + 1 + 2);
  EXPECT_EQ(e[kRegisterLines + 98], "P_KXMEM:EXPD ");
  EXPECT_EQ(e[kRegisterLines + 100], "pci_mmio -f /dev/kxslot0 -b0 -r -o 0x0000000000000100 -l 0x00000010");
}

TEST_F(CardDump, TheBlocksAreWhatThePciMmioProgramPrints) {
  // The stand-in reads a card of its own process: a fresh simulated card,
  // whose never-written bytes read 01.
  dev.pci_mmio_program = PCI_MMIO_PROGRAM;
  // This word goes to the card of the test process. A dump that fell back to the window would
  // print it, so the 01 bytes expected below show that the program supplied the block.
  dev.write_bar01(0x100000, 0x3F00000000000000ULL, 0, 8, 0);
  set("IC", 0, 0x100000);
  const std::vector<std::string> d = dump(0, "P_KXMEM:\n  INIT:\n    - {addr: '1234', size: '10', byte: 8, data: ['0']}\n");
  // No fallback lines are counted here: the heading and 96 words, then heading, blank line and
  // command, then three words.
  ASSERT_EQ(d.size(), kRegisterLines + 1 + 0x300 / 8 + 3 + 3);
  EXPECT_EQ(d[kRegisterLines], "INSTRUCTION");
  EXPECT_EQ(d[kRegisterLines + 1], "0x0000000000100000: 0101010101010101");
  EXPECT_EQ(d[kRegisterLines + 0x300 / 8], "0x00000000001002f8: 0101010101010101");
  const size_t mem = kRegisterLines + 1 + 0x300 / 8;
  EXPECT_EQ(d[mem + 2], "pci_mmio -f /dev/kxslot0 -b0 -r -o 0x0000000000001230 -l 0x00000018");
  EXPECT_EQ(d[mem + 3], "0x0000000000001230: 0101010101010101");
  EXPECT_EQ(d[mem + 5], "0x0000000000001240: 0101010101010101");
  for (const std::string& line : d) EXPECT_EQ(line.find("DRK: ["), std::string::npos) << line;
}

TEST(PciMmioStandIn, RefusesEveryOtherForm) {
  const std::string p = PCI_MMIO_PROGRAM;
  // No arguments at all, then forms with one thing wrong each: slot 8, bar 1, an offset without
  // 0x, and a trailing argument.
  for (const std::string& args : {std::string(""), std::string(" -f /dev/kxslot8 -b0 -r -o 0x0 -l 0x8"),
                                 std::string(" -f /dev/kxslot0 -b1 -r -o 0x0 -l 0x8"),
                                 std::string(" -f /dev/kxslot0 -b0 -r -o 10 -l 0x8"),
                                 std::string(" -f /dev/kxslot0 -b0 -r -o 0x0 -l 0x8 extra")}) {
    SCOPED_TRACE(args);
    const int rc = std::system((p + args + " >/dev/null 2>&1").c_str());
    // std::system returns a wait status, so the exit code is valid only after this check. A shell
    // that cannot find the program exits with 127, so the 2 below also shows that it ran.
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 2);
  }
}

TEST_F(CardDump, AFileThatCannotBeOpenedIsReported) {
  // The missing parent directory makes the open fail even for root, which a mere permission
  // setting would not.
  char name[] = "/nonexistent-dir/dump.txt";
  testing::internal::CaptureStdout();
  dev.device_dump(name, 0, 0, YAML::Node());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("cannot open dump file /nonexistent-dir/dump.txt"), std::string::npos);
}

}  // namespace
