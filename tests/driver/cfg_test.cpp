// The machine configuration: texts to lists or error lines, the text
// generated from a host, the source chosen by the switches.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "drv_test_util.h"
#include "kx_host_probe.h"

namespace {

using Lists = std::vector<std::vector<int>>;

// One card block of a hand-written configuration.
std::string card(int n, const std::string& cores, const std::string& extra = "    MEMORY_SIZE: 48GB\n") {
  // The core list goes in as text, so a case can pass "[0, 1]", "[]" or nothing at all. The extra
  // text replaces the default memory line instead of adding to it, so a case that sets BAR01_SIZE
  // must also pass a MEMORY_SIZE line unless its absence is the point.
  return "NODE" + std::to_string(n) + ":\n    ACTIVE_CORE: " + cores + "\n" + extra;
}

// One text and its expected outcome. An empty error marks a case that must parse, and then lists
// is compared; otherwise only the error line counts and lists stays empty.
struct CfgCase {
  const char* what;
  std::string text;
  // The order is fixed: the cards in ascending order, one core list per card in that same order,
  // then the BAR01 sizes in MiB and the memory sizes in GB, one value per card. Cores keep the
  // order of the text, so cards [3, 1] with cores [5, 4] on card 3 give {1, 3}, card 1's cores,
  // {5, 4}, {65536, 65536}, {48, 48}.
  Lists lists;        // on success
  std::string error;  // else the error line, source position as ":SRC"
};

class CfgTest : public DrvTest {
 protected:
  // Parses into the driver's global root, card list and core lists, which the tests then inspect
  // directly. The name "test.cfg" is what error lines quote, no file of that name is opened here.
  // The result leaves the lambda by reference because stdout_of hands back only the captured
  // output.
  bool parse(const std::string& text, std::string* out = nullptr) {
    bool good = false;
    std::string o = stdout_of([&] { good = wq_cfg_parse(text, "test.cfg", wq_cfg_top, node_list, wq_node_core_list); });
    if (out) *out = o;
    return good;
  }
};

TEST_F(CfgTest, TextsToListsOrErrorLines) {
  const std::string mem48 = "    MEMORY_SIZE: 48GB\n";
  // The BAR01 rows pin down three rules: the value is read as hexadecimal with or without 0x, a
  // missing line counts as 65536 MiB, and anything under 1 MiB is refused. So 800000000 is
  // 0x800000000 bytes, or 32768 MiB, while 0xFFFFF is one byte short of the minimum.
  const std::vector<CfgCase> cases = {
      {"two cards, listed out of order", "ACTIVE_NODE: [3, 1]\n" + card(1, "[0, 1, 2]") + card(3, "[5, 4]"),
       {{1, 3}, {0, 1, 2}, {5, 4}, {65536, 65536}, {48, 48}}, ""},
      {"block form of the lists", "ACTIVE_NODE:\n   - 0\nNODE0:\n    ACTIVE_CORE:\n        -  7\n        -  3\n" + mem48,
       {{0}, {7, 3}, {65536}, {48}}, ""},
      {"card 8", "ACTIVE_NODE: [1, 8]\n" + card(1, "[0]"), {},
       "WQ: [Error] Invalid NODE number 8 specified... wq_cfg_read:SRC\n"},
      {"card -1", "ACTIVE_NODE: [-1]\n", {}, "WQ: [Error] Invalid NODE number -1 specified... wq_cfg_read:SRC\n"},
      {"card not a number", "ACTIVE_NODE: [one]\n", {},
       "WQ: [Error] Invalid NODE number one specified... wq_cfg_read:SRC\n"},
      {"card twice", "ACTIVE_NODE: [2, 2]\n", {}, "WQ: [Error] Redeclaration of ACTIVE_NODE 2  wq_cfg_read:SRC\n"},
      {"no ACTIVE_NODE", card(0, "[0]"), {}, "WQ: [Error] ACTIVE_NODE test.cfg not found  wq_cfg_read:SRC\n"},
      {"an empty file", "", {}, "WQ: [Error] ACTIVE_NODE test.cfg not found  wq_cfg_read:SRC\n"},
      {"a file of blank lines", "\n\n", {}, "WQ: [Error] ACTIVE_NODE test.cfg not found  wq_cfg_read:SRC\n"},
      {"plain text", "cards zero and one\n", {}, "WQ: [Error] ACTIVE_NODE test.cfg not found  wq_cfg_read:SRC\n"},
      {"a list of words", "- zero\n- one\n", {}, "WQ: [Error] ACTIVE_NODE test.cfg not found  wq_cfg_read:SRC\n"},
      {"binary", std::string("\x7f" "ELF\x02\x01\x01\0\0\0ACTIVE_NODE: [0]\n", 27), {},
       "WQ: [Error] ACTIVE_NODE test.cfg not found  wq_cfg_read:SRC\n"},
      {"binary that parses", "\x01\x02\x03\xff\xfe\n", {}, "WQ: [Error] ACTIVE_NODE test.cfg not found  wq_cfg_read:SRC\n"},
      {"ACTIVE_NODE empty", "ACTIVE_NODE:\n" + card(0, "[0]"), {},
       "WQ: [Error] ACTIVE_NODE test.cfg not found  wq_cfg_read:SRC\n"},
      {"ACTIVE_NODE an empty list", "ACTIVE_NODE: []\n" + card(0, "[0]"), {},
       "WQ: [Error] ACTIVE_NODE test.cfg not found  wq_cfg_read:SRC\n"},
      {"no block of a card", "ACTIVE_NODE: [0, 3]\n" + card(0, "[0]"), {},
       "WQ: [Error] NODE3: not found  wq_cfg_read:SRC\n"},
      {"no ACTIVE_CORE", "ACTIVE_NODE: [1]\nNODE1:\n" + mem48, {},
       "WQ: [Error] ACTIVE_CORE NODE1 not found  wq_cfg_read:SRC\n"},
      {"core 18", "ACTIVE_NODE: [0]\n" + card(0, "[17, 18]"), {},
       "WQ: [Error] Invalid CORE number 18 specified... wq_cfg_read:SRC\n"},
      {"core twice", "ACTIVE_NODE: [0]\n" + card(0, "[5, 6, 5]"), {},
       "WQ: [Error] Redeclaration of ACTIVE_CORE 5  wq_cfg_read:SRC\n"},
      {"empty core list", "ACTIVE_NODE: [0]\n" + card(0, "[]"), {{0}, {}, {65536}, {48}}, ""},
      {"core list with nothing", "ACTIVE_NODE: [0]\n" + card(0, ""), {{0}, {}, {65536}, {48}}, ""},
      {"BAR01 64 GiB", "ACTIVE_NODE: [0]\n" + card(0, "[0]", mem48 + "    BAR01_SIZE: 0x1000000000\n"),
       {{0}, {0}, {65536}, {48}}, ""},
      {"BAR01 with its comment", "ACTIVE_NODE: [0]\n" + card(0, "[0]", mem48 + "    BAR01_SIZE: 800000000 # 32GB\n"),
       {{0}, {0}, {32768}, {48}}, ""},
      {"BAR01 1 MiB", "ACTIVE_NODE: [0]\n" + card(0, "[0]", mem48 + "    BAR01_SIZE: 0x100000\n"),
       {{0}, {0}, {1}, {48}}, ""},
      {"BAR01 below 1 MiB", "ACTIVE_NODE: [0]\n" + card(0, "[0]", mem48 + "    BAR01_SIZE: 0xFFFFF\n"), {},
       "WQ: [Error] Invalid BAR01_SIZE NODE0  wq_cfg_read:SRC\n"},
      {"BAR01 with a unit", "ACTIVE_NODE: [0]\n" + card(0, "[0]", mem48 + "    BAR01_SIZE: 0x10G\n"), {},
       "WQ: [Error] Invalid BAR01_SIZE NODE0  wq_cfg_read:SRC\n"},
      {"BAR01 empty", "ACTIVE_NODE: [0]\n" + card(0, "[0]", mem48 + "    BAR01_SIZE: ''\n"), {},
       "WQ: [Error] Invalid BAR01_SIZE NODE0  wq_cfg_read:SRC\n"},
      {"memory 2GB", "ACTIVE_NODE: [0]\n" + card(0, "[0]", "    MEMORY_SIZE: 2GB\n"), {{0}, {0}, {65536}, {2}}, ""},
      {"memory 1GB", "ACTIVE_NODE: [0]\n" + card(0, "[0]", "    MEMORY_SIZE: 1GB\n"), {},
       "WQ: [Error] Detected memory shortage on some node(KX),requires 2GB or more.  wq_cfg_read:SRC\n"},
      {"memory 0GB", "ACTIVE_NODE: [0]\n" + card(0, "[0]", "    MEMORY_SIZE: 0GB\n"), {},
       "WQ: [Error] Invalid MEMORY_SIZE NODE0  wq_cfg_read:SRC\n"},
      {"memory with a blank", "ACTIVE_NODE: [0]\n" + card(0, "[0]", "    MEMORY_SIZE: 48 GB\n"), {},
       "WQ: [Error] Invalid MEMORY_SIZE NODE0  wq_cfg_read:SRC\n"},
      {"memory lower case", "ACTIVE_NODE: [0]\n" + card(0, "[0]", "    MEMORY_SIZE: 48gb\n"), {},
       "WQ: [Error] Invalid MEMORY_SIZE NODE0  wq_cfg_read:SRC\n"},
      {"memory without unit", "ACTIVE_NODE: [0]\n" + card(0, "[0]", "    MEMORY_SIZE: 48\n"), {},
       "WQ: [Error] Invalid MEMORY_SIZE NODE0  wq_cfg_read:SRC\n"},
      {"memory in MB", "ACTIVE_NODE: [0]\n" + card(0, "[0]", "    MEMORY_SIZE: 48MB\n"), {},
       "WQ: [Error] Invalid MEMORY_SIZE NODE0  wq_cfg_read:SRC\n"},
      {"no memory", "ACTIVE_NODE: [0]\n" + card(0, "[0]", ""), {},
       "WQ: [Error] MEMORY_SIZE NODE0 not found  wq_cfg_read:SRC\n"},
  };
  for (const CfgCase& c : cases) {
    SCOPED_TRACE(c.what);
    // GoogleTest runs SetUp once per test, not per row, so it is repeated by hand to prepare the
    // fixture again before each text.
    SetUp();
    // Taken after SetUp and before parsing, so the checks below see just what this row adds to the
    // run log.
    const size_t before = log().size();
    std::string out;
    const bool good = parse(c.text, &out);
    // Holds for failing texts too: the echo does not depend on whether the text is accepted.
    EXPECT_EQ(out, c.text) << "the text is echoed";
    if (c.error.empty()) {
      EXPECT_TRUE(good);
      EXPECT_STREQ(wq_log_status, "OK");
      EXPECT_EQ(wq_node_core_list, c.lists);
      // The card list is delivered twice, alone and as the first of the lists, and the two must
      // agree.
      EXPECT_EQ(node_list, c.lists[0]);
      EXPECT_EQ(log().size(), before) << "nothing written";
    } else {
      EXPECT_FALSE(good);
      // unpos puts the source position into the neutral form ":SRC", so the expected lines survive
      // edits that move code in the parser.
      EXPECT_EQ(unpos(wq_log_status), c.error);
      EXPECT_EQ(unpos(log().substr(before)), c.error) << "the line is also in the run log";
    }
  }
}

// Blocks are handled in ascending card order, not in the order listed: card 1 comes first although
// the text names 3 first, so its cores are stored before core 18 of card 3 stops the parse. The
// BAR01 and memory lists are absent because they follow the last core list.
TEST_F(CfgTest, AnErrorKeepsWhatWasBuilt) {
  EXPECT_FALSE(parse("ACTIVE_NODE: [3, 1]\n" + card(1, "[0, 1]") + card(3, "[18]")));
  EXPECT_EQ(node_list, (std::vector<int>{1, 3}));
  EXPECT_EQ(wq_node_core_list, (Lists{{1, 3}, {0, 1}}));  // card 1's block was whole, card 3's was not
}

// The unclosed bracket is a syntax error, reported by the YAML library. Only the start of the line
// is compared, since the rest is the library's own wording.
TEST_F(CfgTest, NotYamlGivesTheParsersReport) {
  EXPECT_FALSE(parse("ACTIVE_NODE: [0\n"));
  EXPECT_EQ(std::string(wq_log_status).rfind("WQ: [Error] CFG_FILE test.cfg: ", 0), 0u) << wq_log_status;
}

// Both serial arrays are indexed by card number, not by position in ACTIVE_NODE. Card 2 gives no
// serials and gets defaults built from its number, card 5 gets the texts of its block.
TEST_F(CfgTest, SerialNumbersAndTheirDefaults) {
  ASSERT_TRUE(parse("ACTIVE_NODE: [2, 5]\n" + card(2, "[0]") +
                    card(5, "[0]", "    MEMORY_SIZE: 96GB\n    CHIP_SN: C-77\n    CARD_SN: B-99\n")));
  EXPECT_EQ(gSN[2], "CHIP_SN_WQ_NODE2");
  EXPECT_EQ(gB_SN[2], "CARD_SN2");
  EXPECT_EQ(gSN[5], "C-77");
  EXPECT_EQ(gB_SN[5], "B-99");
  EXPECT_EQ(wq_cfg_top["NODE5"]["CHIP_SN"].as<std::string>(), "C-77") << "the root is kept";
}

// The return value is the length of the text without its terminator. In "4B0041" the pair 4B gives
// K and the pair 00 stops the conversion, so 41 is never reached and the result is 1.
TEST(HexStr2Str, PairsToCharacters) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"4B58310A", "KX1?"},   // 0x0a is outside 0x20-0x5f
      {"4B0041", "K"},        // a pair of 0 ends the text
      {"4b5831", "KX1"},      // lower-case digits
      {"4B5", "K"},           // the odd last character is ignored
      {"7E60205F", "??\x20\x5f"},
      {"G1", "?"},            // a first character that is no digit counts 0: pair 0x01
      {"", ""},
  };
  for (const auto& c : cases) {
    // The call passes no buffer size, so the caller must provide one character per pair plus the
    // terminator; the longest input here needs five.
    char out[16];
    const int n = hexstr2str(c.in, out);
    const std::string want = c.out;
    EXPECT_EQ(std::string(out), want) << c.in;
    EXPECT_EQ(n, static_cast<int>(want.size())) << c.in;
  }
}

// ---- generation -------------------------------------------------------------

// A host answering from tables.
class TableHost final : public WqCfgHost {
 public:
  // False stands for a version command that could not start, which drops the version line. A
  // started command with empty output is a different case and gives N/A.
  bool mgmt_started = true;
  std::string mgmt = "1.0.0\n";
  std::string nodes = "/dev/kxslot0\n";
  std::map<std::string, std::string> attrs;  // "card/name" -> output
  bool mgmt_version(std::string& out) override {
    out = mgmt;
    return mgmt_started;
  }
  void device_nodes(std::string& out) override { out = nodes; }
  // An attribute missing from the table reads as empty output. The generator turns that into N/A
  // for optional attributes and into an error for the three that card() fills in.
  void attribute(int card, const char* name, std::string& out) override {
    auto it = attrs.find(std::to_string(card) + "/" + name);
    out = it == attrs.end() ? "" : it->second;
  }
  // Sets the three attributes generation cannot do without. cores is a bit mask, so "3" enables
  // cores 0 and 1. The card is not added to the device nodes: a test must also list it in nodes
  // for the generator to see it.
  void card(int n, const std::string& bar, const std::string& cores, const std::string& memory) {
    const std::string p = std::to_string(n) + "/";
    attrs[p + "bar0_size"] = bar + "\n";
    attrs[p + "cores_enable"] = cores + "\n";
    attrs[p + "memory_size"] = memory + "\n";
  }
};

TEST_F(CfgTest, GeneratedFromTheSimulatedHostByteForByte) {
  KxSimCardSet set;
  set.cards = {kx_sim_default_card(0), kx_sim_default_card(2)};
  // Bits 0, 2, 16 and 17 are set, so the core list has gaps and reaches the highest core, 17.
  set.cards[1].cores_enable = 0x30005;
  set.cards[1].memory_gb = 96;
  set.cards[1].bar_size[0] = 0x800000000;
  set.cards[1].partitioning_mode = "1";
  KxSimHostProbe probe(set);
  WqCfgProbeHost host(probe);
  std::string text, error;
  ASSERT_TRUE(wq_cfg_generate(host, text, error)) << error;
  // Builds the block expected for one card. The board serial is first spelled as hex pairs and
  // then decoded with hexstr2str, the form the generator reads, so characters outside the accepted
  // range become '?' here as well.
  auto block = [](const KxSimCardDesc& d, const std::string& bar, const std::string& cores, const std::string& numa) {
    char sn[128];
    std::string hex;
    // The unsigned type matters: a plain char above 0x7f could be negative, and %02X would then
    // print it as more than two digits.
    for (unsigned char ch : d.board_sn) {
      char two[3];
      std::snprintf(two, sizeof two, "%02X", ch);
      hex += two;
    }
    hexstr2str(hex.c_str(), sn);
    return "\nNODE" + std::to_string(d.card) + ":\n" +
           "    KX_MODEL: KX-1\n"
           "    PRODUCT_TYPE: SIM\n"
           "    BAR01_SIZE: " + bar + "\n" +
           "    ACTIVE_CORE:\n" + cores +
           "    THROTTLING_MODE: 0\n"
           "    CORE_CLOCK: 1400MHz\n"
           "    BASE_CLOCK: 100MHz\n"
           "    MEMORY_SIZE: " + std::to_string(d.memory_gb) + "GB\n" +
           "    MEMORY_CLOCK: 1600MHz\n"
           "    VMCFW_VERSION: 1.2.34\n"
           "    CHIP_SN: " + d.chip_sn + "\n" +
           "    CARD_SN: " + sn + "\n" +
           "    NUMA: " + numa + "\n";
  };
  std::string all_cores;
  for (int c = 0; c < 18; ++c) all_cores += "        -  " + std::to_string(c) + "\n";
  const std::string want = "PVQ_VERSION: 1.0.0\n"
                           "ACTIVE_NODE:\n"
                           "   - 0\n"
                           "   - 2\n" +
                           block(set.cards[0], "0x1000000000 # 64GB", all_cores, "OFF") +
                           block(set.cards[1], "0x800000000 # 32GB", "        -  0\n        -  2\n        -  16\n        -  17\n",
                                 "ON");
  EXPECT_EQ(text, want);

  // Read back, the text gives the same machine.
  ASSERT_TRUE(parse(text));
  // The size comments after # vanish when YAML reads the text, so 0x1000000000 gives 65536 MiB and
  // 0x800000000 gives 32768 MiB.
  EXPECT_EQ(wq_node_core_list,
            (Lists{{0, 2},
                   {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
                   {0, 2, 16, 17},
                   {65536, 32768},
                   {48, 96}}));
  EXPECT_EQ(gSN[0], set.cards[0].chip_sn);
  EXPECT_EQ(gSN[2], set.cards[1].chip_sn);
  EXPECT_FALSE(gB_SN[2].empty());
}

// The comment after the size is a whole number, rounded down: in GB above 1 GiB, in MB above 1
// MiB, otherwise left out. 0x40100000 is 1025 MiB, just above 1 GiB, and so shows as 1GB.
TEST_F(CfgTest, GeneratedSizeCommentsAndDefaults) {
  struct {
    const char* bar;
    const char* line;
  } cases[] = {
      {"0x800000000", "    BAR01_SIZE: 0x800000000 # 32GB\n"},
      {"0x40000000", "    BAR01_SIZE: 0x40000000 # 1024MB\n"},   // exactly 1 GiB: not above it
      {"0x40100000", "    BAR01_SIZE: 0x40100000 # 1GB\n"},
      {"0x200000", "    BAR01_SIZE: 0x200000 # 2MB\n"},
      {"0x100000", "    BAR01_SIZE: 0x100000\n"},               // exactly 1 MiB: no comment
      {"1000000000", "    BAR01_SIZE: 1000000000 # 64GB\n"},      // as read, without 0x
  };
  for (const auto& c : cases) {
    TableHost host;
    host.card(0, c.bar, "3", "48");
    std::string text, error;
    ASSERT_TRUE(wq_cfg_generate(host, text, error)) << c.bar;
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
  }
  // The second half gives only the required attributes and a few others, to show which lines fall
  // back to N/A.
  TableHost host;
  host.card(0, "0x1000000000", "3", "48");
  host.mgmt = "";
  host.attrs["0/partitioning_mode"] = "1\n";
  host.attrs["0/serial"] = "4B58310A\n";
  // The attribute is a decimal number whose hexadecimal digits form the version: 20ff splits into
  // 2, 0 and ff.
  host.attrs["0/fw_version"] = "8447\n";  // 0x20ff
  std::string text, error;
  ASSERT_TRUE(wq_cfg_generate(host, text, error));
  EXPECT_EQ(text,
            "PVQ_VERSION: N/A\n"
            "ACTIVE_NODE:\n"
            "   - 0\n"
            "\n"
            "NODE0:\n"
            "    KX_MODEL: N/A\n"
            "    PRODUCT_TYPE: N/A\n"
            "    BAR01_SIZE: 0x1000000000 # 64GB\n"
            "    ACTIVE_CORE:\n"
            "        -  0\n"
            "        -  1\n"
            "    THROTTLING_MODE: N/A\n"
            "    CORE_CLOCK: N/A\n"
            "    BASE_CLOCK: N/A\n"
            "    MEMORY_SIZE: 48GB\n"
            "    MEMORY_CLOCK: N/A\n"
            "    VMCFW_VERSION: 2.0.ff\n"
            "    CHIP_SN: N/A\n"
            "    CARD_SN: KX1?\n"
            "    NUMA: ON\n");
  // The same host and the same text are used again. text still holds the previous result, so
  // finding ACTIVE_NODE at position 0 also shows that generation replaces the text instead of
  // appending to it.
  host.mgmt_started = false;
  host.attrs["0/partitioning_mode"] = "0\n";
  ASSERT_TRUE(wq_cfg_generate(host, text, error));
  EXPECT_EQ(text.rfind("ACTIVE_NODE:\n", 0), 0u) << "no version line when the command cannot start";
  EXPECT_NE(text.find("    NUMA: OFF\n"), std::string::npos);
}

// The card number in the message comes from the device node's name: /dev/kxslot1 gives KX1. One
// line that is no device node fails the whole generation, even beside a valid one.
TEST_F(CfgTest, GenerationErrors) {
  struct {
    const char* what;
    std::string nodes;
    const char* drop;  // attribute left out
    const char* error;
  } cases[] = {
      {"no device node", "", nullptr, "WQ: [Error] ACTIVE_NODE wq_cfg_read:SRC\n"},
      {"a line that is no device node", "/dev/kxslot0\n/dev/null\n", nullptr, "WQ: [Error] ACTIVE_NODE wq_cfg_read:SRC\n"},
      {"no bar0_size", "/dev/kxslot1\n", "bar0_size", "WQ: [Error] KX1 BAR01_SIZE wq_cfg_read:SRC\n"},
      {"no cores_enable", "/dev/kxslot1\n", "cores_enable", "WQ: [Error] KX1 ACTIVE_CORE wq_cfg_read:SRC\n"},
      {"no memory_size", "/dev/kxslot1\n", "memory_size", "WQ: [Error] KX1 MEMORY_SIZE wq_cfg_read:SRC\n"},
  };
  for (const auto& c : cases) {
    TableHost host;
    host.nodes = c.nodes;
    host.card(0, "0x1000000000", "1", "48");
    host.card(1, "0x1000000000", "1", "48");
    // Only card 1 loses the attribute. Card 0 stays complete but is not listed in these rows, so
    // it cannot influence the result.
    if (c.drop) host.attrs.erase(std::string("1/") + c.drop);
    std::string text, error;
    EXPECT_FALSE(wq_cfg_generate(host, text, error)) << c.what;
    EXPECT_EQ(unpos(error), c.error) << c.what;
  }
}

// ---- the source ---------------------------------------------------------------

class CfgSourceTest : public CfgTest {
 protected:
  // Gives each test an empty working directory and no switch variable, so a zrsim.cfg or a setting
  // in the caller's environment cannot decide the source. The old directory is saved before the
  // change because TearDown has to return to it.
  void SetUp() override {
    CfgTest::SetUp();
    unsetenv("WQ_xdmg_zrsim_cfg");
    old_ = std::filesystem::current_path();
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/wq_cfg_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    std::filesystem::current_path(dir_);
  }
  // The probe pointer is cleared because a test's probe is a local object that no longer exists by
  // now. The working directory is left before it is deleted.
  void TearDown() override {
    unsetenv("WQ_xdmg_zrsim_cfg");
    kx_set_host_probe(nullptr);
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
    CfgTest::TearDown();
  }
  // Reads through the driver's real entry point. Success or failure is then found in wq_log_status
  // and the echoed text in out_.
  void read() {
    out_ = stdout_of([&] { wq_cfg_read(wq_cfg_top, node_list, wq_node_core_list); });
  }
  std::filesystem::path old_, dir_;
  std::string out_;
};

// With generation off and the variable unset, zrsim.cfg in the working directory is the last
// source left, and its absence is an error.
TEST_F(CfgSourceTest, NoFileInTheWorkingDirectory) {
  WQ_WORK_DIR_ON = 0;
  read();
  EXPECT_EQ(unpos(wq_log_status), "WQ: [Error] CFG_FILE zrsim.cfg not found  wq_cfg_read:SRC\n");
  EXPECT_EQ(unpos(log()), unpos(wq_log_status));
}

TEST_F(CfgSourceTest, TheFileOfTheWorkingDirectory) {
  WQ_WORK_DIR_ON = 0;
  const std::string text = "ACTIVE_NODE: [4]\n" + card(4, "[1]");
  std::ofstream("zrsim.cfg") << text;
  read();
  EXPECT_STREQ(wq_log_status, "OK");
  EXPECT_EQ(out_, text);
  EXPECT_EQ(wq_node_core_list, (Lists{{4}, {1}, {65536}, {48}}));
}

// WQ_WORK_DIR_ON = 1 would allow generation, yet the file named by the variable is used: card 6
// appears in that file alone.
TEST_F(CfgSourceTest, TheSwitchFileWinsOverGeneration) {
  WQ_WORK_DIR_ON = 1;
  const std::string path = (dir_ / "other.cfg").string();
  std::ofstream(path) << "ACTIVE_NODE: [6]\n" + card(6, "[2]");
  setenv("WQ_xdmg_zrsim_cfg", path.c_str(), 1);
  read();
  EXPECT_STREQ(wq_log_status, "OK");
  // The output opens with a line naming the chosen file, ahead of the echoed text, so only the
  // part up to the first newline is compared.
  EXPECT_EQ(unpos(out_.substr(0, out_.find('\n') + 1)),
            "WQ: [Info] WQ_xdmg_zrsim_cfg = " + path + "  wq_cfg_read:SRC\n");
  EXPECT_EQ(node_list, std::vector<int>{6});
}

// The file names card 4 and the simulated host has card 1, so the resulting list tells which
// source was used. With the test above, the order is the named file, then generation, then the
// working directory's file.
TEST_F(CfgSourceTest, GenerationWinsOverTheWorkingDirectoryFile) {
  WQ_WORK_DIR_ON = 1;
  std::ofstream("zrsim.cfg") << "ACTIVE_NODE: [4]\n" + card(4, "[1]");
  KxSimCardSet set;
  set.cards = {kx_sim_default_card(1)};
  set.cards[0].cores_enable = 0x3;
  KxSimHostProbe probe(set);
  // Only the address is handed over, so the probe and its card set must stay alive until read()
  // has returned.
  kx_set_host_probe(&probe);
  read();
  EXPECT_STREQ(wq_log_status, "OK");
  EXPECT_EQ(wq_node_core_list, (Lists{{1}, {0, 1}, {65536}, {48}}));
  EXPECT_NE(out_.find("NODE1:\n"), std::string::npos) << "the generated text is echoed";
}

// A file really named "---" exists and holds a valid configuration, so the error shows that this
// value is not opened as a path.
TEST_F(CfgSourceTest, DashesWithoutGenerationNameNoFile) {
  WQ_WORK_DIR_ON = 0;
  std::ofstream("---") << "ACTIVE_NODE: [4]\n" + card(4, "[1]");
  setenv("WQ_xdmg_zrsim_cfg", "---", 1);
  read();
  EXPECT_EQ(unpos(wq_log_status), "WQ: [Error] CFG_FILE --- not found  wq_cfg_read:SRC\n");
}

}  // namespace
