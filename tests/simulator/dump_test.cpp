/*
 * Checks the YAML files a node dump writes, both as exact text lines and as parsed by a YAML
 * library. The fixture gives a test its own temporary directory, dump writes a group of files
 * sharing one base name there, and the helpers read them back. The main file holds registers and
 * card memory, with companions for the ATB, the DMAATB and the PCIATB. Memory appears as 32-byte
 * rows, limited to pages that core 0's ATB maps and to rows that differ from the 0x01 fill, so a
 * test maps pages and writes bytes before it dumps.
 */
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zr_program.h"

namespace {
namespace fs = std::filesystem;

// Flushes first so that buffered text is part of the capture, and ends the capture that dump or
// the test began.
std::string captured() {
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Line ends are removed but trailing blanks stay, and the expected texts contain some. A file that
// cannot be opened gives an empty list, the same as an empty file.
std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

size_t count_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
  size_t n = 0;
  // rfind with position 0 can match only at the start of the line, and the comparison adds 1 or 0.
  // Leading blanks in the prefix keep core registers apart from node registers, which are indented
  // less.
  for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0;
  return n;
}

class Dump : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run in parallel out of each other's files.
    dir = fs::temp_directory_path() /
          ("zr_dump_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Dumps core `core` of the node under dir/name; returns what went to standard output.
  std::string dump(Node& node, const std::string& name, int core = 0) {
    testing::internal::CaptureStdout();
    // The path has no extension; the dump derives names such as fresh.yaml and fresh_atb.yaml from
    // it.
    node.dump_yaml((dir / name).string(), core);
    return captured();
  }
  // The file is a list with one scenario, hence the index 0. With no rows to show, INIT has no
  // value and the result is a null node, not an empty list.
  YAML::Node memory_entries(const std::string& name) {
    const YAML::Node unit = YAML::LoadFile((dir / (name + ".yaml")).string());
    return unit[0]["SCENARIO"]["L_NODE0"]["P_KXMEM"]["INIT"];
  }
  fs::path dir;
};

// A core-0 ATB directory of 2 MB pages; entry j maps frame frames[j], the rest are missing.
void map_2m(Node& node, int directory, uint64_t virtual_base, const std::vector<uint64_t>& frames) {
  // The mask keeps bits 47 to 29, because 256 entries of 2 MB cover 512 MB and a directory has to
  // start on such a boundary. The page size goes in from bit 1, and bit 0 marks the directory
  // valid.
  kx_atb_dir_t d{(virtual_base & 0xffffe0000000ULL) | (PAGE_2M << 1) | 1};
  kx_atb_entry_t entries[256];
  // 1 marks an entry as missing. frames may hold at most 256 addresses, as the loop below does not
  // check.
  for (auto& e : entries) e.data = 1;
  for (size_t j = 0; j < frames.size(); ++j) entries[j].data = frames[j];
  // A failure here returns from this helper only; the calling test carries on and is still
  // reported as failed.
  ASSERT_EQ(node.cores[0]->update_atb(&d, entries, directory), 1);
}

void write_byte(Node& node, uint64_t a, uint64_t v) {
  node.memory->write(a, v, 1, zrmode::ABSOLUTE, nullptr, nullptr, &node);
}

TEST_F(Dump, FreshNodeReloads) {
  Node* node = sw_kx_init(1, 0, 0);
  const std::string out = dump(*node, "fresh");
  EXPECT_EQ(out, "fresh\n");
  const std::vector<std::string> lines = lines_of(dir / "fresh.yaml");
  // Compared as raw text, which also covers what parsing would hide, such as indentation and the
  // blank after the STM value.
  const std::vector<std::string> head = {
      "-",
      "  FT_NAME: FT00000_U000",
      "  FT_MODE: 0033_1003_0003_0003",
      "  NODE_RUN_MODE: SINGLE_NODE_PARA",
      "  CORE_RUN_MODE: SINGLE_CORE_SERI",
      "  SCENARIO:",
      "    L_NODE0:",
      "      DMAATB_FILE:",
      "        - fresh_dmaatb.yaml",
      "      NODE_SVR:",
      "        INIT:",
      "          STM: 0000000000000000 ",
  };
  ASSERT_GE(lines.size(), head.size());
  for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]) << "line " << i;
  // 4096 is 16 mask registers, VM00 to VM15, times 256 elements.
  EXPECT_EQ(count_prefix(lines, "            VM"), 4096u);
  EXPECT_EQ(count_prefix(lines, "            VR"), 16384u);
  EXPECT_EQ(count_prefix(lines, "          CR"), 1024u);
  EXPECT_EQ(lines.back(), "          INIT:") << "no memory was ever written";

  // The same file is read again by a real parser to show that the hand-formatted text is valid
  // YAML.
  const YAML::Node unit = YAML::LoadFile((dir / "fresh.yaml").string());
  ASSERT_TRUE(unit.IsSequence());
  ASSERT_EQ(unit.size(), 1u);
  const YAML::Node node0 = unit[0]["SCENARIO"]["L_NODE0"];
  EXPECT_EQ(node0["DMAATB_FILE"][0].as<std::string>(), "fresh_dmaatb.yaml");
  const YAML::Node init = node0["NODE_SVR"]["INIT"];
  EXPECT_EQ(init["TPHT15"].as<std::string>(), "0000000000000000");
  EXPECT_EQ(init["CR1023"].as<std::string>(), "0000000000000000");
  ASSERT_TRUE(init["P_DMA_CTL"].IsSequence()) << "a new node's privileged control is halted";
  EXPECT_EQ(init["P_DMA_CTL"][0].as<std::string>(), "0000000000000002");
  // The parsed nodes are const, so looking up a missing key gives a node that tests false and does
  // not add the key.
  EXPECT_FALSE(init["P_DMA_DSCR_000"]);
  const YAML::Node core = node0["L_CORE0"];
  EXPECT_EQ(core["ATB_FILE"][0].as<std::string>(), "fresh_atb.yaml");
  const YAML::Node regs = core["CORE_SVR"]["INIT"];
  // The terms add up to 20584 keys, so a register left out of the dump or added to it changes the
  // sum.
  EXPECT_EQ(regs.size(), 1u + 21 + 8 + 4 + 64 + 4096 + 16384 + 4 + 2);
  EXPECT_EQ(regs["EXS"].as<std::string>(), "00000000000000e1");
  EXPECT_EQ(regs["VM00_255"].as<std::string>(), "0000000000000001");
  EXPECT_EQ(regs["VM15_000"].as<std::string>(), "0000000000000000");
  EXPECT_TRUE(node0["P_KXMEM"]["INIT"].IsNull());

  EXPECT_EQ(lines_of(dir / "fresh_atb.yaml"), (std::vector<std::string>{"00 :", "  DATA: 0000000000000000", "  PSPT: "}))
      << "directory 0 is always written";
  EXPECT_TRUE(lines_of(dir / "fresh_dmaatb.yaml").empty());
  const std::vector<std::string> pci = lines_of(dir / "fresh_pciatb.yaml");
  // One header line and 4096 entries, which puts entry fff on index 4096.
  ASSERT_EQ(pci.size(), 4097u);
  EXPECT_EQ(pci[0], "page_size: 1              # page size 0..2MB/1..64MB");
  EXPECT_EQ(pci[4096], "fff: 0000000000000000 ");
  sw_kx_fini(node);
}

TEST_F(Dump, OneWrittenByteGivesOneRow) {
  auto node = zrtest::make_node(1);
  map_2m(*node, 0, 0, {0x200000});
  // 0x200123 lies in the row starting at 0x200120, three bytes in, so 5a is the fourth byte of the
  // first group. The other 31 bytes show the fill.
  write_byte(*node, 0x200123, 0x5A);
  write_byte(*node, 0x600000, 0x77);  // written, but no ATB entry maps it
  dump(*node, "one");
  const YAML::Node entries = memory_entries("one");
  ASSERT_TRUE(entries.IsSequence());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["addr"].as<std::string>(), "0000000000200120");
  EXPECT_EQ(entries[0]["byte"].as<int>(), 8);
  EXPECT_EQ(entries[0]["endian"].as<std::string>(), "big");
  ASSERT_EQ(entries[0]["data"].size(), 1u);
  EXPECT_EQ(entries[0]["data"][0].as<std::string>(),
            "010101015a010101_0101010101010101_0101010101010101_0101010101010101_");
  EXPECT_EQ(entries[0]["size"].as<std::string>(), "0000000000000020");

  const std::vector<std::string> lines = lines_of(dir / "one.yaml");
  // The size is asserted first because stepping back ten lines from the end of a shorter list
  // would be undefined.
  ASSERT_GE(lines.size(), 10u);
  const std::vector<std::string> tail(lines.end() - 10, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "",
                      "      P_KXMEM:",
                      "          INIT:",
                      "",
                      "            - addr: 0000000000200120",
                      "              byte: 8",
                      "              endian: big",
                      "              data:",
                      "                - 010101015a010101_0101010101010101_0101010101010101_0101010101010101_",
                      "              size: 0000000000000020",
                  }));
  EXPECT_EQ(lines_of(dir / "one_atb.yaml")[3], "    00: 0000000000200000");
}

TEST_F(Dump, RowsPagesAndDirectories) {
  auto node = zrtest::make_node(1);
  // Directory 0: pages 0x200000 and 0x400000 side by side, the first listed twice,
  // and a host-space entry that is left out. Directory 1 maps 0x400000 again.
  map_2m(*node, 0, 0, {0x200000, 0x400000, 0x200000, 0x600000 | (2 << 9)});
  // 0x20000000 is the next 512 MB boundary, so this directory does not overlap directory 0.
  map_2m(*node, 1, 0x20000000, {0x400000});
  write_byte(*node, 0x200000, 0xA1);         // row 0
  write_byte(*node, 0x200040, 0xA2);         // row 2: one unwritten row between
  // This row was written but equals the fill, and it is missing from the expected list: the
  // contents decide, not whether a write took place.
  for (uint64_t i = 0; i < 32; ++i) write_byte(*node, 0x200060 + i, 0x01);  // written with 0x01: unwritten
  write_byte(*node, 0x3FFFE0, 0xA3);         // last row of the first page ...
  // 0x3FFFE0 + 0x20 is 0x400000, so the two rows touch, yet they stay separate entries because
  // they belong to different pages.
  write_byte(*node, 0x400000, 0xA4);         // ... and first row of the next
  write_byte(*node, 0x600000, 0xA5);         // page of the host-space entry
  dump(*node, "rows");
  const YAML::Node entries = memory_entries("rows");
  std::vector<std::string> got;
  for (const YAML::Node& e : entries)
    got.push_back(e["addr"].as<std::string>() + " " + e["size"].as<std::string>());
  // Directory 0 gives the first four rows and directory 1 the repeated 0x400000. The host-space
  // page at 0x600000 gives none although it was written.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "0000000000200000 0000000000000020",
                     "0000000000200040 0000000000000020",
                     "00000000003fffe0 0000000000000020",
                     "0000000000400000 0000000000000020",
                     "0000000000400000 0000000000000020",
                 }))
      << "a page listed twice in one directory once, in two directories twice";
  const std::vector<std::string> atb = lines_of(dir / "rows_atb.yaml");
  // Frame 0x600000 with space 2 at bit 9 is 0x600400.
  EXPECT_NE(std::find(atb.begin(), atb.end(), "    03: 0000000000600400"), atb.end())
      << "the host-space entry is still in the ATB file";
}

// Registers and the ATB file come from the requested core, while memory rows are found through
// core 0's ATB. SR07 differs between the two cores so that a mix-up shows.
TEST_F(Dump, OtherCoreRegistersWithCoreZeroMemory) {
  auto node = zrtest::make_node(6);
  node->cores[5]->user_area->SR[7] = 0x5555;
  node->cores[0]->user_area->SR[7] = 0x1111;
  map_2m(*node, 0, 0, {0x200000});
  write_byte(*node, 0x200000, 0xEE);
  kx_atb_dir_t d{(PAGE_2M << 1) | 1 | 0x40000000};
  kx_atb_entry_t entries[256] = {};
  node->cores[5]->update_atb(&d, entries, 3);
  dump(*node, "core5", 5);
  const YAML::Node unit = YAML::LoadFile((dir / "core5.yaml").string());
  // The section is named L_CORE0 even though core 5 was dumped, so the key does not tell which
  // core the values came from.
  EXPECT_EQ(unit[0]["SCENARIO"]["L_NODE0"]["L_CORE0"]["CORE_SVR"]["INIT"]["SR07"].as<std::string>(),
            "0000000000005555");
  EXPECT_EQ(memory_entries("core5").size(), 1u);
  const std::vector<std::string> atb = lines_of(dir / "core5_atb.yaml");
  ASSERT_FALSE(atb.empty());
  // Directory 0 is listed although this test never set it on core 5; directory 3 is listed because
  // it was filled.
  EXPECT_EQ(atb[0], "00 :");
  EXPECT_NE(std::find(atb.begin(), atb.end(), "03 :"), atb.end()) << "core 5's ATB";
}

TEST_F(Dump, DmaatbAndPrivilegedDescriptors) {
  auto node = zrtest::make_node(1);
  kx_atb_entry_t entries[256] = {};
  const uint32_t codes[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  // Entry 5 becomes 0x6000 | (5 << 9), which is 0x6a00. Codes 0, 2, 4, 5 and 6 get a remark in the
  // file; 1, 3 and 7 are written without one.
  for (int j = 0; j < 8; ++j) entries[j].data = 0x1000ULL * (j + 1) | (codes[j] << 9);
  kx_atb_dir_t d{(7ULL << 12) | 1};
  node->update_dmaatb(&d, entries, 2);
  kx_atb_dir_t far{(8ULL << 12) | 1};
  node->update_dmaatb(&far, entries, 40);
  // Word 0 is 0, so this descriptor is not valid, yet the nonzero word 3 is enough for it to be
  // dumped.
  const uint64_t w[4] = {0, 0, 0, 0x1234};
  node->update_pdma_dsc(w, 5);
  // A new node's control holds 2 and would be written, so it is cleared to reach the case where
  // the key is left out.
  const uint64_t ctl[2] = {0, 0};
  node->update_pdma_ctl_reg(ctl);
  dump(*node, "dmaatb");
  EXPECT_EQ(lines_of(dir / "dmaatb_dmaatb.yaml"),
            (std::vector<std::string>{
                "02 :", "  DATA: 0000000000007001", "  PSPT: ",
                "    00: 0000000000001000  #  KX Reg2", "    01: 0000000000002200 ",
                "    02: 0000000000003400  #  VH memory", "    03: 0000000000004600 ",
                "    04: 0000000000005800  #  KX Reg4", "    05: 0000000000006a00  #  KX CR",
                "    06: 0000000000007c00  #  KX memory", "    07: 0000000000008e00 "}))
      << "directory 40 is not written";
  const YAML::Node init = YAML::LoadFile((dir / "dmaatb.yaml").string())[0]["SCENARIO"]["L_NODE0"]["NODE_SVR"]["INIT"];
  EXPECT_FALSE(init["P_DMA_CTL"]) << "both control words are 0";
  ASSERT_TRUE(init["P_DMA_DSCR_005"].IsSequence());
  EXPECT_EQ(init["P_DMA_DSCR_005"][3].as<std::string>(), "0000000000001234");
}

TEST(DumpNames, ShortNames) {
  // A backslash takes precedence: with one present the cut is after the last backslash and later
  // slashes stay, so x\y/z gives y/z. Otherwise the cut is after the last slash, which leaves
  // nothing of a path ending in one.
  const std::pair<const char*, const char*> cases[] = {
      {"a/b/base", "base"}, {"dir\\sub\\name", "name"}, {"x\\y/z", "y/z"}, {"plain", "plain"}, {"end/", ""}};
  for (const auto& [path, name] : cases) EXPECT_EQ(GetFileName(path), name) << path;
}

// The base name is printed even though the file cannot be opened, and the missing directories are
// not created.
TEST_F(Dump, UnopenableMainFileWritesNothing) {
  auto node = zrtest::make_node(1);
  const std::string out = dump(*node, "missing/dir/base");
  EXPECT_EQ(out, "base\n");
  EXPECT_FALSE(fs::exists(dir / "missing"));
  testing::internal::CaptureStdout();
  // The node has one core, so index 1 is just out of range; it is refused with a message before
  // any file is made.
  node->dump_yaml((dir / "bad").string(), 1);
  EXPECT_NE(captured().find("no such core"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "bad.yaml"));
}

}  // namespace
