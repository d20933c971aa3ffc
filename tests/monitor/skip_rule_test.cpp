// The skip decision of a unit on a card: FT_MODE bits against the monitor's
// flags, patterns, the exclude list, the physical-core form and quick mode;
// the exclude-list form of unit names and the catalog's small helpers.
#include "catalog_fixture.h"

namespace {

// The shift is done in unsigned long long because bits such as 48 or 60 lie outside an int, where
// shifting would be undefined; b must stay within 0 to 63.
constexpr unsigned long long M(int b) { return 1ULL << b; }
// Bit 48 admits NUMA cards, bit 49 plain cards and bit 52 a host without large pages, as the rows
// below show. With the three set, no card property causes a skip, so a test can add just the bit
// it is about.
constexpr unsigned long long RUNS_ANYWHERE = M(48) | M(49) | M(52);

struct ModeCase {
  const char* what;
  unsigned long long mode;
  uint64_t flags;
  // Expected result of isSkip: 0 runs, 1 skips for the unit itself, 2 skips because this card or
  // host does not suit it, 0x20 marks a multi-card unit without -o.
  int code;
  const char* line;  // printed line, or null
};

// FT_MODE bits 35, 48, 49, 52, 60 against monitor flags 5 (-o), 48 (no huge
// pages), 49 (NUMA card) and 54 (-F).
const ModeCase kModeCases[] = {
    {"runs anywhere", RUNS_ANYWHERE, 0, 0, nullptr},
    {"multi-card unit without -o", RUNS_ANYWHERE | M(35), 0, 0x20, nullptr},
    {"multi-card unit with -o", RUNS_ANYWHERE | M(35), M(5), 0, nullptr},
    {"never runs", RUNS_ANYWHERE | M(60), 0, 1, nullptr},
    {"never runs beats multi-card with -o", RUNS_ANYWHERE | M(60) | M(35), M(5), 1, nullptr},
    {"neither NUMA bit", M(52), 0, 2, nullptr},
    {"non-NUMA only on a NUMA card", M(49) | M(52), M(49), 2, "This is only for non-NUMA mode. Skipping"},
    {"NUMA only on a plain card", M(48) | M(52), 0, 2, "This is only for NUMA mode. Skipping"},
    {"NUMA only on a NUMA card", M(48) | M(52), M(49), 0, nullptr},
    {"needs large pages, none", M(48) | M(49), M(48), 2, "This is only for large page available mode."},
    {"needs large pages, there", M(48) | M(49), 0, 0, nullptr},
    {"-F: no mode bit at all", 0, M(54), 0, nullptr},
    {"-F: never-runs bit ignored", M(60), M(54), 0, nullptr},
    {"-F: multi-card bit ignored", M(35), M(54), 0, nullptr},
    {"-F: NUMA and large pages ignored", M(49), M(54) | M(48) | M(49), 0, nullptr},
};

class SkipRule : public CatalogTest {
 protected:
  // Runs the decision once and keeps the printed text in last_out for the caller. The default
  // scenario is a null node, so it asks for no physical core.
  int skip(const std::string& name, unsigned long long mode, std::vector<std::string> patterns = {},
           std::vector<std::string> exclude = {}, YAML::Node scenario = YAML::Node()) {
    int code = -1;
    last_out = stdout_of([&] { code = mon.isSkip(patterns, exclude, name, mode, scenario); });
    return code;
  }
};

TEST_F(SkipRule, ModeBitsAgainstFlags) {
  for (const ModeCase& c : kModeCases) {
    // Assigned rather than or-ed, so that no flag of an earlier row, or one set by isSkip itself,
    // reaches this one.
    mon.flags = c.flags;
    EXPECT_EQ(skip("FT00001_U001", c.mode), c.code) << c.what;
    // A null line means only that the text is not compared; the heading is still required at the
    // very start of the output for each row.
    if (c.line) {
      EXPECT_NE(last_out.find(std::string("DRK: ") + c.line), std::string::npos) << c.what << ": " << last_out;
    }
    EXPECT_EQ(last_out.rfind("-- isSkip --\n", 0), 0u) << c.what;
  }
}

TEST_F(SkipRule, PatternsAndExcludeStillApplyWithForce) {
  for (uint64_t f : {uint64_t(0), uint64_t(M(54))}) {
    mon.flags = f;
    // With force the mode is 0, which has neither NUMA bit and would skip with code 2 if it were
    // looked at. The results below therefore come from the patterns and the exclude list in both
    // rounds.
    const unsigned long long mode = f ? 0 : RUNS_ANYWHERE;
    EXPECT_EQ(skip("FT00012_U003", mode, {"FT00012_U*"}), 0);
    // One matching pattern is enough, wherever it stands in the list.
    EXPECT_EQ(skip("FT00012_U003", mode, {"FT00013_U*", "FT00012_U003"}), 0);
    EXPECT_EQ(skip("FT00012_U003", mode, {"FT00012_U004"}), 1);
    EXPECT_EQ(skip("FT00012_U003", mode, {}, {"FT00012_U003"}), 1);
    // Blanks, tabs and the ideographic space of a hand-written list do not count.
    EXPECT_EQ(skip("FT00012_U003", mode, {}, {" FT00012\t_U003\xE3\x80\x80"}), 1);
    // The comparison does not pad numbers: U03 is not U003 here. Short forms are widened by
    // normalise_exclude when the list is read.
    EXPECT_EQ(skip("FT00012_U003", mode, {}, {"FT00012_U03"}), 0);
  }
}

TEST_F(SkipRule, PhysicalCoresMustBeActiveOnEveryCard) {
  // Core 5 is active on card 0 but not on card 1, so the unit is skipped although one card could
  // run it.
  mon.active_cores = {{0, {0, 1, 5}}, {1, {0, 1}}};
  YAML::Node scenario = YAML::Load("L_NODE0: {P_CORE1: {}, P_CORE5: {}}");
  EXPECT_EQ(skip("FT00001_U001", RUNS_ANYWHERE, {}, {}, scenario), 2);
  EXPECT_NE(last_out.find("DRK: [info] necessary phys core 5 is not active.\n"), std::string::npos);
  EXPECT_TRUE(mon.flag(ftflag::PHYSICAL_CORE));

  // The flag was set even though the unit was skipped; without this reset the check after the next
  // call would prove nothing.
  mon.flags = 0;
  mon.active_cores = {{0, {0, 1, 5}}};
  EXPECT_EQ(skip("FT00001_U001", RUNS_ANYWHERE, {}, {}, scenario), 0);
  EXPECT_TRUE(mon.flag(ftflag::PHYSICAL_CORE));

  mon.flags = 0;
  EXPECT_EQ(skip("FT00001_U001", RUNS_ANYWHERE, {}, {}, YAML::Load("L_NODE0: {L_CORE0: {}}")), 0);
  EXPECT_FALSE(mon.flag(ftflag::PHYSICAL_CORE));
}

// Quick mode: which last characters run under divisor q ('0' counts 1 ... '9' counts 10).
TEST_F(SkipRule, QuickModeTable) {
  // A name runs when its last digit plus one is a multiple of q. For q = 4, '3' counts 4 and '7'
  // counts 8, and no other digit fits. The divisors 0 and 1 let each name run.
  const struct {
    unsigned q;
    const char* runs;  // last characters that run
  } table[] = {
      {1, "0123456789"}, {2, "13579"}, {3, "258"}, {4, "37"}, {5, "49"}, {0, "0123456789"},
  };
  for (const auto& row : table) {
    mon.quick_mode = static_cast<int>(row.q);
    for (char last = '0'; last <= '9'; ++last) {
      const std::string name = std::string("FT00001_U00") + last;
      const bool runs = std::string(row.runs).find(last) != std::string::npos;
      EXPECT_EQ(skip(name, RUNS_ANYWHERE), runs ? 0 : 1) << "q=" << row.q << " name " << name;
    }
  }
}

TEST(QuickDivisor, FileUnitCountToDivisor) {
  // The rows follow units / 10 + 2 in whole numbers: 25 gives 2 + 2 = 4 and 100 gives 10 + 2 = 12.
  // The smallest divisor is therefore 2, even for a file without units.
  const struct {
    int units;
    unsigned q;
  } table[] = {{0, 2}, {1, 2}, {9, 2}, {10, 3}, {19, 3}, {25, 4}, {100, 12}};
  for (const auto& row : table) EXPECT_EQ(ftcat::quick_divisor(row.units), row.q) << row.units;
}

TEST(ExcludeLine, NormalisedUnitNames) {
  // The first number is padded to five digits and the second to three, but a longer one such as
  // 1234 is kept whole. Text after a blank is dropped; a line must begin with FT and have both
  // numbers to give an entry.
  const struct {
    const char* line;
    const char* entry;  // null: no entry
  } table[] = {
      {"FT12_U3", "FT00012_U003"},   {"FT00012_U003", "FT00012_U003"}, {"FT7_U2", "FT00007_U002"},
      {"FT7_U2 old note", "FT00007_U002"}, {"FT00012_U1234", "FT00012_U1234"}, {"FT12", nullptr},
      {"xFT12_U3", nullptr},          {"", nullptr},                    {"FT_U3", nullptr},
  };
  for (const auto& row : table) {
    std::string out;
    const bool ok = ftcat::normalise_exclude(row.line, &out);
    EXPECT_EQ(ok, row.entry != nullptr) << row.line;
    // On a refused line only the return value counts; the content of out is not looked at.
    if (row.entry) {
      EXPECT_EQ(out, row.entry) << row.line;
    }
  }
}

TEST(PlainName, FileNameComponents) {
  // "..." is an ordinary file name, unlike "." and "..", which name directories.
  for (const char* good : {"FT00001_U001", "a", "...", "x.y", "0,1", "all"}) EXPECT_TRUE(ftcat::plain_name(good)) << good;
  // The list holds std::string because the last entry has a NUL inside: as a C string it would end
  // at "a", which is a good name.
  for (const std::string& bad : {std::string(""), std::string("."), std::string(".."), std::string("../x"),
                                std::string("a/b"), std::string("/abs"), std::string("a\0b", 3)})
    EXPECT_FALSE(ftcat::plain_name(bad)) << bad;
}

TEST(ProgressLine, PercentOnlyWithACatalogCount) {
  // The percentage is done * 100 / total + 1: 1 of 10 gives 11 and 40 of 40 gives 101. A total of
  // 0 leaves the number out, so nothing is divided by it.
  EXPECT_EQ(ftcat::progress_line(0, 1, 0), "kx0: Executing Function Test : \n");
  EXPECT_EQ(ftcat::progress_line(3, 1, 10), "kx3: Executing Function Test :  11 %\n");
  EXPECT_EQ(ftcat::progress_line(1, 40, 40), "kx1: Executing Function Test : 101 %\n");
  // With a total of 0 or 19, total / 20 is 0 and the line is due anyway; it must not be used as a
  // divisor.
  EXPECT_TRUE(ftcat::progress_due(5, 0));
  EXPECT_TRUE(ftcat::progress_due(7, 19));
  EXPECT_TRUE(ftcat::progress_due(6, 60));  // every 60 / 20 = 3 units
  EXPECT_FALSE(ftcat::progress_due(7, 60));
}

class CatalogHelpers : public CatalogTest {};

TEST_F(CatalogHelpers, CountsLinesBeginningWithF) {
  // Three lines count, the last without a newline. The F after 199 other characters sits where a
  // reader with a 200-byte buffer would begin its next piece, and must not be taken for the start
  // of a line.
  write("c1", "OPT:verbose\nFT00001_U001\n# FT\nFT00002_U*\n F\n" + std::string(199, 'x') + "F tail\nF");
  write("c2", "FT1\nFT2\nFT3\n");
  EXPECT_EQ(util.wc("c1"), 3);
  // The child's name is the first word of a line, blank lines are passed over, and a child that
  // cannot be opened adds nothing: 3 + 3 = 6.
  write("master", "c1 first\n\n   \n  c2\nmissing\n");
  int total = -1;
  const std::string out = stdout_of([&] { total = util.count_all_ft("master"); });
  EXPECT_EQ(total, 6);
  EXPECT_NE(out.find("missing: cannot open the child catalog. \n"), std::string::npos);
  EXPECT_EQ(util.count_all_ft("no_master"), 0);
  EXPECT_TRUE(Util::vector_finder({3, 1, 4}, 4));
  EXPECT_FALSE(Util::vector_finder({3, 1, 4}, 2));
}

TEST_F(CatalogHelpers, OptionLines) {
  const struct {
    const char* line;
    uint64_t flags;
    int loop, quick;
    const char* exclude;
    bool pio;
  } table[] = {
      {"OPT:err_abort", M(52), 1, 1, "", false},
      {" OPT : error_abort \n", M(52), 1, 1, "", false},
      {"OPT:verbose", M(50), 1, 1, "", false},
      {"OPT:zrsim_log", M(51), 1, 1, "", false},
      {"OPT:RANDOM", M(15), 1, 1, "", false},
      {"OPT:pio_trans", 0, 1, 1, "", true},
      {"OPT:loop = 3", 0, 3, 1, "", false},
      {"OPT:quick_mode=5", 0, 1, 5, "", false},
      {"OPT:exclude_list=a/b", 0, 1, 1, "a/b", false},
      {"OPT:err_info_mode=ET", M(31), 1, 1, "", false},
      {"OPT:err_info_mode=XX", 0, 1, 1, "", false},
      {"OPT:loop=abc", 0, 1, 1, "", false},
      {"OPT:unknown", 0, 1, 1, "", false},
      {"# OPT:verbose", 0, 1, 1, "", false},
      {"FT00001_U001", 0, 1, 1, "", false},
  };
  for (const auto& row : table) {
    // Stays set unless the line is an err_info_mode line. That one clears the earlier mode even
    // when its value is unknown, as with XX, so the row then expects no bit.
    mon.flags = M(28);  // an earlier err_info_mode ES
    mon.loop = 1;
    mon.quick_mode = 1;
    mon.exclude_list_name.clear();
    mon.pio_trans = false;
    write("cat", row.line);
    char name[] = "cat";
    stdout_of([&] { mon.analyze_catalog_option(name); });
    const bool info_line = std::string(row.line).find("err_info_mode") != std::string::npos;
    EXPECT_EQ(mon.flags.load(), row.flags | (info_line ? 0 : M(28))) << row.line;
    EXPECT_EQ(mon.loop, row.loop) << row.line;
    EXPECT_EQ(mon.quick_mode, row.quick) << row.line;
    EXPECT_EQ(mon.exclude_list_name, row.exclude) << row.line;
    EXPECT_EQ(mon.pio_trans, row.pio) << row.line;
  }
}

// The block runs in a child process whose stderr is matched, which is why standard output is sent
// there first.
TEST_F(CatalogHelpers, UnreadableCatalogEndsTheRun) {
  char name[] = "no_catalog";
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        mon.analyze_catalog_option(name);
      },
      ::testing::ExitedWithCode(1), "DRK: \\[Error\\] cannot open catalog fileno_catalog\n");
}

TEST_F(CatalogHelpers, ExcludeListsInOrderWithTheDefaultLast) {
  write("ex1", "FT1_U1\nnot a unit\n\nFT00002_U002 comment\n");
  write("ex2", "FT3_U3\n");
  write("default_ex_list", "FT9_U9\n");
  // The entry already present must stay in front, since the function appends to the vector and
  // does not clear it.
  std::vector<std::string> out{"FT00000_U000"};
  int r = -1;
  // The slashes separate the lists and empty parts between them are passed over. The default list
  // is not named here, yet it is applied after the others.
  const std::string printed = stdout_of([&] { r = mon.make_exclude_list(out, "ex1//ex2/"); });
  EXPECT_EQ(r, 1);
  EXPECT_EQ(out, (std::vector<std::string>{"FT00000_U000", "FT00001_U001", "FT00002_U002", "FT00003_U003",
                                           "FT00009_U009"}));
  EXPECT_NE(printed.find("DRK: found exclude Test List \"ex1\". Applying...\n"), std::string::npos);
  EXPECT_NE(printed.find("DRK: found exclude Test List \"default_ex_list\". Applying...\n"), std::string::npos);
  EXPECT_NE(printed.find("\"not a unit\" names no unit"), std::string::npos);

  out.clear();
  // Reading ends at the list that cannot be opened: neither ex1 behind it nor the default list
  // adds an entry, and the result is 0.
  const std::string missing = stdout_of([&] { r = mon.make_exclude_list(out, "ex2/nothere/ex1"); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(out, std::vector<std::string>{"FT00003_U003"});  // what came before stays
  EXPECT_NE(missing.find("DRK: [Error]  cannot open exclude_list \"nothere\" ...\n"), std::string::npos);
}

}  // namespace
