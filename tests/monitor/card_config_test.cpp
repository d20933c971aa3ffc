// The machine configuration as the monitor reads it, and the selection texts.
#include "ft_fixture.h"

// Checks how a selection text narrows a list of numbers, and how the configuration file fills the
// monitor's per-card fields. analyze_nc_option edits the list in place and returns 1 or 0;
// read_kx_config_file fills active_cores and the memory, NUMA and BAR fields and applies
// core_spec; detect_active_node_core removes cards from active_cores by card_spec. The CardConfig
// tests set fields of mon, make one of these calls and read the fields back. Cases that end the
// process run in a child process, with stdout sent to stderr for the pattern.
TEST(Selection, Texts) {
  Util util;
  const struct {
    const char* text;
    std::vector<int> available;
    // 1 means the text was accepted, even if it selects nothing, as "3-1" does; 0 means it was
    // refused, and then the list has to come back unchanged.
    int result;
    std::vector<int> after;
  } cases[] = {
      {"1", {0, 1}, 1, {1}},
      {"2", {0, 1}, 0, {0, 1}},
      {"all", {0, 2, 5}, 1, {0, 2, 5}},
      {"0-2", {0, 1, 2, 3}, 1, {0, 1, 2}},
      {"0-3", {0, 1, 2}, 0, {0, 1, 2}},         // 3 is not available
      {"0-2", {0, 2, 3}, 0, {0, 2, 3}},         // an inactive card inside the range
      {"3-1", {0, 1, 2, 3}, 1, {}},             // reversed: nothing
      {"12-15", {0, 1, 2}, 1, {}},              // '1' against '-': only single digits are meant
      {"2-2", {2}, 1, {2}},
      {"7-9", {7, 8, 9}, 0, {7, 8, 9}},         // numbers stop below 9
      {"0,2", {0, 1, 2, 3, 4, 5, 6, 7}, 1, {0, 2}},
      {"2,0", {0, 1, 2, 3, 4, 5, 6, 7}, 1, {2, 0}},  // given order
      {"0,,2,", {0, 1, 2}, 1, {0, 2}},          // empty parts dropped
      {"0,9", {0, 9}, 0, {0, 9}},               // list digits are 0 to 8
      {"0,12", {0, 1, 12}, 0, {0, 1, 12}},
      {"0,3", {0, 1}, 0, {0, 1}},
      {":", {0, 10}, 1, {10}},                  // the single-character form reads ':' as 10
      {"0-", {0, 1}, 0, {0, 1}},                // no end of range
      {"ab", {0, 1}, 0, {0, 1}},
      {"", {0, 1}, 0, {0, 1}},
  };
  for (const auto& c : cases) {
    // The call edits its list in place, so it gets a copy and the table row stays whole.
    std::vector<int> list = c.available;
    EXPECT_EQ(util.analyze_nc_option(c.text, list), c.result) << c.text;
    EXPECT_EQ(list, c.after) << c.text;
  }
}

class CardConfig : public FtTest {};

TEST_F(CardConfig, ReadsCardsCoresMemoryNumaAndBar) {
  mon.kx_config_file = FT_TEST_DATA "/zrsim.cfg";
  int r = 0;
  const std::string printed = stdout_of([&] { r = mon.read_kx_config_file(); });
  EXPECT_EQ(r, 1);
  // The map sorts the cards, but each core vector keeps its own order: card 1 has to give 3 before
  // 1, in step with the printed lines checked below.
  const std::map<int, std::vector<int>> want = {{0, {0, 1, 2, 3, 4, 5, 6, 7}}, {1, {3, 1}}};
  EXPECT_EQ(mon.active_cores, want);
  // Sizes are held in bytes, so 48GB becomes 48 * 2^30 = 51539607552.
  EXPECT_EQ(mon.mem_size[0], 48ULL << 30);
  EXPECT_EQ(mon.mem_size[1], 24ULL << 30);  // without GB the same
  EXPECT_FALSE(mon.numa[0]);
  EXPECT_TRUE(mon.numa[1]);
  EXPECT_EQ(mon.bar01_size[0], "0x1000000000");
  EXPECT_EQ(mon.bar01_size[1], "0x800000000");
  // An invalid card number is reported and skipped; the read still returns 1 and keeps cards 0 and
  // 1.
  EXPECT_NE(printed.find("DRK: [Error] Invalid Node number 9 specified..\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("    Found Physical Core[3]...\n    Found Physical Core[1]...\n"), std::string::npos);
  EXPECT_NE(printed.find("DRK: [Info]  kx1 NUMA on..\n"), std::string::npos);
  EXPECT_EQ(printed.find("kx0 NUMA"), std::string::npos);
}

TEST_F(CardConfig, CoreSelectionNarrowsEveryCard) {
  mon.kx_config_file = FT_TEST_DATA "/zrsim.cfg";
  mon.core_spec = "1";
  stdout_of([&] { mon.read_kx_config_file(); });
  // The one text is applied to each card by itself: card 0 goes from eight cores to {1}, card 1
  // from {3, 1} to {1}.
  const std::map<int, std::vector<int>> want = {{0, {1}}, {1, {1}}};
  EXPECT_EQ(mon.active_cores, want);
}

TEST_F(CardConfig, MissingFileGivesTheDefaults) {
  mon.kx_config_file = "/nonexistent/zrsim.cfg";
  mon.core_spec = "3";  // has no effect without a file
  // Set beforehand, so the check at the end shows that the defaults overwrite an old value.
  mon.numa[0] = true;
  int r = 1;
  const std::string printed = stdout_of([&] { r = mon.read_kx_config_file(); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(printed,
            "DRK: [Info] cannot find kx config file. (/nonexistent/zrsim.cfg)\n"
            "DRK: assume kx0/core0/96GB mem setting instead. \n");
  const std::map<int, std::vector<int>> want = {{0, {0}}};
  EXPECT_EQ(mon.active_cores, want);
  // 0x18 << 32 is 24 * 4 GB, the 96GB of the message.
  EXPECT_EQ(mon.mem_size[0], 0x1800000000ULL);
  EXPECT_FALSE(mon.numa[0]);
}

TEST_F(CardConfig, NoActiveNodeKeyMeansNoCard) {
  mon.kx_config_file = temp_file("noactive.cfg", "PVQ_VERSION: x\n");
  // This old entry has to vanish, which shows that the read empties the map before filling it.
  mon.active_cores[0] = {0};
  EXPECT_EQ(mon.read_kx_config_file(), 1);
  EXPECT_TRUE(mon.active_cores.empty());
}

TEST_F(CardConfig, CardSelection) {
  const struct {
    const char* spec;
    std::vector<int> cards;
  } cases[] = {
      {"", {0, 1, 2}}, {"1", {1}}, {"all", {0, 1, 2}}, {"0-1", {0, 1}}, {"2,0", {0, 2}},
  };
  for (const auto& c : cases) {
    // Filled again for each row, because the call removes cards from the map.
    mon.active_cores = {{0, {0}}, {1, {1}}, {2, {2}}};
    mon.card_spec = c.spec;
    mon.detect_active_node_core();
    std::vector<int> cards;
    // The map yields its keys in ascending order, so "2,0" ends as {0, 2} here, although a plain
    // list keeps the given order.
    for (const auto& [card, cores] : mon.active_cores) cards.push_back(card);
    EXPECT_EQ(cards, c.cards) << c.spec;
  }
}

// Every error that ends the monitor here ends it with status 1.
TEST_F(CardConfig, ErrorsEndWithStatusOne) {
  const struct {
    const char* name;
    const char* text;
    const char* core_spec;
    const char* output;
  } cases[] = {
      {"nosection.cfg", "ACTIVE_NODE: [0, 2]\nNODE0: {ACTIVE_CORE: [0]}\n", "",
       "DRK: \\[Error\\]  cannot find NODE2 definition.\n(.|\n)*dralk finished abnormally"},
      {"badcore.cfg", "ACTIVE_NODE: [0]\nNODE0: {ACTIVE_CORE: [0, 1]}\n", "5",
       "DRK: \\[Error\\] illegal core specified \"5\" at kx0.\n"},
      {"nocoreleft.cfg", "ACTIVE_NODE: [0]\nNODE0: {ACTIVE_CORE: [0, 1]}\n", "1-0",
       "DRK: \\[Error\\] illegal core specified \"1-0\" at kx0.\n"},
      {"notint.cfg", "ACTIVE_NODE: [zero]\n", "", "DRK: \\[Error\\] kx config file\\(.*notint.cfg\\) is invalid.\n"},
      {"malformed.cfg", "ACTIVE_NODE: [0\n", "", "is invalid.\n"},
      {"badmem.cfg", "ACTIVE_NODE: [0]\nNODE0: {ACTIVE_CORE: [0], MEMORY_SIZE: lots}\n", "",
       "MEMORY_SIZE of NODE0 is not a size in GB(.|\n)*is invalid.\n"},
      {"nocores.cfg", "ACTIVE_NODE: [0]\nNODE0: {MEMORY_SIZE: 8GB}\n", "", "cannot find ACTIVE_CORE of NODE0"},
  };
  for (const auto& c : cases) {
    mon.kx_config_file = temp_file(c.name, c.text);
    mon.core_spec = c.core_spec;
    // The statement runs in a child process, so its exit and its changes to mon stay there and the
    // loop goes on.
    EXPECT_EXIT(
        {
          stdout_to_stderr();
          mon.read_kx_config_file();
        },
        ::testing::ExitedWithCode(1), c.output)
        << c.name;
  }
  // A card that is not there, and a reversed range that leaves no card.
  for (const char* spec : {"2", "1-0"}) {
    mon.active_cores = {{0, {0}}, {1, {1}}};
    mon.card_spec = spec;
    // "2" is refused as a selection, while "1-0" is accepted but leaves an empty list; both have
    // to end with the same message.
    EXPECT_EXIT(
        {
          stdout_to_stderr();
          mon.detect_active_node_core();
        },
        ::testing::ExitedWithCode(1), "DRK: \\[Error\\] illegal node specified \"" + std::string(spec) + "\".\n");
  }
}

TEST_F(CardConfig, CoreNumbersOutsideTheCardAreDropped) {
  mon.kx_config_file = temp_file("bigcore.cfg", "ACTIVE_NODE: [0, 0]\nNODE0: {ACTIVE_CORE: [17, 18, -1, 2]}\n");
  const std::string printed = stdout_of([&] { mon.read_kx_config_file(); });
  // Of 17, 18, -1 and 2 only 17 and 2 stay, which puts the upper limit between 17 and 18.
  const std::map<int, std::vector<int>> want = {{0, {17, 2}}};  // named twice, read once
  EXPECT_EQ(mon.active_cores, want);
  EXPECT_NE(printed.find("Invalid Core number 18"), std::string::npos) << printed;
}
