// The monitor's command line, its compact option text, and the start's
// unit-file and catalog modes with a stand-in for the core-level run.
#include <initializer_list>

#include "catalog_fixture.h"

namespace {

// Checks that switches, values and the compact option text reach the right flags and fields, then
// drives a whole start with them. args() builds an argument vector and hands it to analyze_args;
// the tests read mon afterwards, and the MonitorStart tests go on to ft_start, which takes the
// unit file or catalog from those fields. The core-level run is replaced by a recorder, so calls()
// tells which units were handed over, and in what order. B(n) is the word with just bit n set,
// which lets the tables speak in bit numbers.
constexpr uint64_t B(int n) { return 1ULL << n; }

class CommandLine : public CatalogTest {
 protected:
  // These fields are C strings released with free, so each has to be heap memory or null by now.
  // The loop goes over the addresses of the pointers in order to null the fields themselves, so
  // that nothing later can free them twice.
  void TearDown() override {
    for (char** text : {&mon.catalog_file, &mon.ft_file, &mon.test_pattern, &mon.d_text}) {
      std::free(*text);
      *text = nullptr;
    }
    CatalogTest::TearDown();
  }
  // Scans the given words behind a program name, as main would receive them. Death tests pass
  // captured = false, because stdout_of would keep the text away from the stderr that EXPECT_EXIT
  // matches.
  void args(std::initializer_list<const char*> list, bool captured = true) {
    std::vector<std::string> words{"dralk"};
    for (const char* w : list) words.push_back(w);
    std::vector<char*> argv;
    // The pointers are taken once words is complete; a later push_back could move the strings and
    // leave argv dangling.
    for (std::string& w : words) argv.push_back(w.data());
    // argv ends with a null pointer as in main, and the count passed below leaves it out.
    argv.push_back(nullptr);
    if (!captured) return mon.analyze_args(static_cast<int>(words.size()), argv.data());
    last_out = stdout_of([&] { mon.analyze_args(static_cast<int>(words.size()), argv.data()); });
  }
};

// Each switch and the flag bit it sets.
TEST_F(CommandLine, SwitchesToFlagBits) {
  const struct {
    const char* arg;
    uint64_t bits;
  } table[] = {
      {"-x", B(0)},          {"-o", B(5)},          {"-r", B(11)},        {"-R", B(15)},
      {"-V", B(50)},         {"-A", B(51)},         {"-e", B(52)},        {"-F", B(54)},
      {"-C", B(56)},         {"-m", B(57)},         {"-c", B(58)},        {"--multi_kx_once", B(5)},
      {"--RANDOM", B(15)},   {"--error_abort", B(52)}, {"--force_exec", B(54)}, {"--zrsim_log", B(51)},
      {"--cache_bypass", B(58)}, {"-s", 0},         {"-v", 0},            {"-z", 0},
  };
  for (const auto& row : table) {
    // Starting from zero, the equality also shows that a switch sets no other bit.
    mon.flags = 0;
    args({row.arg});
    EXPECT_EQ(mon.flags.load(), row.bits) << row.arg;
  }
}

TEST_F(CommandLine, ValuesAndTexts) {
  // -p takes no value, so the -E behind it has to be read as the next option.
  args({"-a", "cat.txt", "-f", "FT1.yaml", "-n", "0,1", "-O", "2-4", "-t", "*U%02", "-l", "77", "-w", "9",
        "-i", "250", "-L", "4", "-D", "3", "-W", "12", "-Y", "FT00003_U001", "-p", "-E", "a/b", "-q", "5", "-d", "x"});
  EXPECT_STREQ(mon.catalog_file, "cat.txt");
  EXPECT_STREQ(mon.ft_file, "FT1.yaml");
  EXPECT_EQ(mon.card_spec, "0,1");
  EXPECT_EQ(mon.core_spec, "2-4");
  EXPECT_STREQ(mon.test_pattern, "*U%02");  // used as it stands
  EXPECT_EQ(mon.limit, 77);
  EXPECT_EQ(mon.wait, 9);
  EXPECT_EQ(mon.interval_time, 250);
  EXPECT_EQ(mon.loop, 4);
  EXPECT_EQ(mon.dump_interval, 3);
  EXPECT_EQ(mon.wave_start_time, 12);
  EXPECT_EQ(mon.wave_start_ft, "FT00003_U001");
  EXPECT_TRUE(mon.pio_trans);
  EXPECT_EQ(mon.exclude_list_name, "a/b");
  EXPECT_EQ(mon.quick_mode, 5);
  EXPECT_STREQ(mon.d_text, "x");

  // A second scan starts empty card and core texts; long names map to the same fields.
  args({"--node2", "3", "--catalog", "other", "--loop", "2"});
  EXPECT_EQ(mon.card_spec, "3");
  EXPECT_EQ(mon.core_spec, "");
  EXPECT_STREQ(mon.catalog_file, "other");
  EXPECT_EQ(mon.loop, 2);
}

TEST_F(CommandLine, ErrorInformationMode) {
  const struct {
    const char* mode;
    uint64_t bits;
  } table[] = {{"ES", B(28)}, {"ED", B(29)}, {"EN", B(30)}, {"ET", B(31)}, {"XX", 0}, {"es", 0}, {"ESX", 0}};
  for (const auto& row : table) {
    // All four mode bits and the unrelated bit 1 are on at the start. "ED" must leave bits 29 and
    // 1, and an unknown mode such as "es" only bit 1, so the option clears the whole group before
    // it sets one.
    mon.flags = B(28) | B(29) | B(30) | B(31) | B(1);
    args({"-I", row.mode});
    EXPECT_EQ(mon.flags.load(), row.bits | B(1)) << row.mode;
  }
}

TEST_F(CommandLine, HelpPrintsTheUsageAndEndsWithOne) {
  // The pattern is anchored at both ends, with (.*\n)* passing over the options not spelled out,
  // so nothing may be printed before the usage or after the closing line.
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        args({"-h"}, false);
      },
      ::testing::ExitedWithCode(1),
      "^dralk Usage:\n  -a, --catalog   specify catalog file.\n(.*\n)*  -t, --test      specify each ft unit in "
      "ft_file. You can user wirdcard like this \" -t \\*U002\"\n(.*\n)*  -Y, --wave_start_ft specify from which FT "
      "XCLM dump waveforms in catalog mode\nDRK: dralk finished abnormally.\n$");
}

TEST_F(CommandLine, ANumberThatIsNoneEndsWithOne) {
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        args({"-L", "two"}, false);
      },
      ::testing::ExitedWithCode(1), "DRK: \\[Error\\] -L needs a decimal number, not \"two\".\n");
}

TEST_F(CommandLine, CompactOptionText) {
  const struct {
    const char* text;
    // Bits 8 to 20 hold the count after L: L3 gives 3 << 8, which is bits 8 and 9. Bit 8 is set in
    // every row, even for L0, and L8192 ends at the same 0x1fff00 as L8191. Bit 32 is set unless
    // IA or IS sets bit 33 or 34 instead.
    unsigned long long word;
  } table[] = {
      {"", 0x100000100ULL},
      {"PARA/L3", B(6) | B(8) | B(9) | B(32)},
      {"L0", B(8) | B(32)},
      {"L8191", (8191ULL << 8) | B(8) | B(32)},
      {"L8192", 0x1fff00ULL | B(32)},
      {"L-1", B(8) | B(32)},  // read as "0-1": count 0
      {"EA/ES/ED/EN/ET", B(52) | B(28) | B(29) | B(30) | B(31) | B(8) | B(32)},
      {"IA", B(33) | B(8)},
      {"IS", B(34) | B(8)},
      {"SERI//ROUND/RANDOM/what", B(7) | B(11) | B(15) | B(8) | B(32)},
  };
  for (const auto& row : table) {
    // The call wants a writable buffer, hence the copy. The expected line is built from it after
    // the call, so the call must also leave the text as it was.
    std::string text = row.text;
    unsigned long long word = 0;
    const std::string out = stdout_of([&] { word = mon.analyze_ft_option(text.data()); });
    EXPECT_EQ(word, row.word) << row.text;
    EXPECT_EQ(out, "Analyzing ft option " + text + "...\n");
  }
  EXPECT_EQ(mon.flags.load(), 0u);  // it changes nothing in the monitor
}

// The whole start in this process: no card configuration (card 0, core 0),
// the core-level run replaced.
class MonitorStart : public CommandLine {
 protected:
  void SetUp() override {
    CommandLine::SetUp();
    // Replaces the two cores that the base SetUp gave card 0, so this has to come after it.
    mon.active_cores = {{0, {0}}};
    mon.mem_size[0] = 1ULL << 30;
    util.meminfo_path = "/nonexistent";
    // Page count before the start; comparing with it afterwards shows whether the start gave back
    // all it took.
    pages_before = Util::pages_outstanding();
    // A sweeper left waiting would hold up the end of the test program.
    mon.create_sweeper = [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void* a) {
      sweeper_cards() = static_cast<thread_args*>(a)->cards;
      return 0;
    };
  }
  // Static because the replacement in SetUp captures nothing and so has no object to write to.
  // Each creation overwrites the list.
  static std::vector<int>& sweeper_cards() {
    static std::vector<int> c;
    return c;
  }
  size_t pages_before = 0;
  // Runs ft_start and returns what it printed. The return value is 1 even after a bad verdict, so
  // tests have to look for good or bad in the text.
  std::string start() {
    int r = 0;
    const std::string out = stdout_of([&] { r = mon.ft_start(); });
    EXPECT_EQ(r, 1);
    return out;
  }
};

TEST_F(MonitorStart, UnitFileModeRunsEveryUnitLoopTimes) {
  write("u.yaml", unit("FT00001_U001") + unit("FT00001_U002"));
  // With both modes given, the unit file is used; no file named ignored_catalog is written here.
  args({"-f", "u.yaml", "-L", "2", "-a", "ignored_catalog"});
  const std::string out = start();
  // Two units times two loops.
  ASSERT_EQ(calls().size(), 4u);
  EXPECT_EQ(calls()[0].unit, "FT00001_U001");
  EXPECT_EQ(calls()[3].unit, "FT00001_U002");
  // rfind with position 0 can only match at the very start, so the banner has to be the first
  // output.
  EXPECT_EQ(out.rfind("===================================================\n  DRK2(ASIC)  rev 1.72\n"
                      "===================================================\n\n",
                      0),
            0u);
  EXPECT_NE(out.find("Function Test Finished.\n"), std::string::npos);
  EXPECT_NE(out.find("DRK: Memory usage= "), std::string::npos);
  EXPECT_EQ(mon.ft_file, nullptr);
  EXPECT_EQ(mon.ref[0], nullptr);  // the nodes are gone again
  EXPECT_EQ(Util::pages_outstanding(), pages_before);
  EXPECT_EQ(sweeper_cards(), std::vector<int>{0});
  EXPECT_TRUE(std::filesystem::exists("FT00001_U002_n0.res"));
}

TEST_F(MonitorStart, FlagsOfUnitsCarryOverFilesUntilTheLoopsEnd) {
  write("u.yaml", unit("FT00001_U001") + unit("FT00001_U002", ""));
  args({"-f", "u.yaml", "-t", "*U002"});
  start();
  // The pattern left only U002, which has no NODE_RUN_MODE and so does not run.
  EXPECT_TRUE(calls().empty());
  EXPECT_FALSE(mon.flag(ftflag::bit(1)));

  // The call list is static and keeps the calls of an earlier start, so it is emptied before
  // counting again.
  calls().clear();
  write("u.yaml", unit("FT00001_U001") + unit("FT00001_U002", ""));
  // Without -t both units run, so the pattern of the first scan must not linger.
  args({"-f", "u.yaml"});
  start();
  // U001 set SINGLE_NODE_PARA, so U002 ran on all cards; afterwards the flags are as before.
  EXPECT_EQ(calls().size(), 2u);
  EXPECT_FALSE(mon.flag(ftflag::bit(1)));
}

TEST_F(MonitorStart, ZeroLoopsRunNothingAndAreGood) {
  write("u.yaml", unit("FT00001_U001"));
  args({"-f", "u.yaml", "-L", "0"});
  const std::string out = start();
  EXPECT_TRUE(calls().empty());
  EXPECT_NE(out.find("Function Test Finished.\n"), std::string::npos);
}

TEST_F(MonitorStart, CatalogModeAndABadVerdict) {
  write("FTs/FT00005.yaml", unit("FT00005_U001") + unit("FT00005_U002"));
  // The catalog names a unit, not a file: FT00005_U002 is found in FTs/FT00005.yaml, and U001 of
  // the same file is left out.
  write("cat", "FT00005_U002\n");
  verdict() = 0;
  FtStatus = 1;
  mon.core_test = [](FT_Monitor& m, YAML::Node u) {
    FtStatus = 0;  // what a failing compare leaves
    return record(m, u);
  };
  args({"-a", "cat"});
  const std::string out = start();
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].unit, "FT00005_U002");
  EXPECT_NE(out.find("Error! Function Test Finished abnormally.\n"), std::string::npos);
}

TEST_F(MonitorStart, NoSweeperNoRun) {
  write("u.yaml", unit("FT00001_U001"));
  args({"-f", "u.yaml"});
  // A nonzero return means that no thread was created, as with pthread_create.
  mon.create_sweeper = [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return 11; };
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        mon.ft_start();
      },
      ::testing::ExitedWithCode(1), "DRK: \\[Error\\] Create sweeper thread!!\nDRK: dralk finished abnormally.\n");
  EXPECT_TRUE(calls().empty());
}

TEST_F(MonitorStart, NeitherFileNorCatalog) {
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        mon.ft_start();
      },
      ::testing::ExitedWithCode(1),
      "DRK: \\[Error\\]  please specify catalog file or YAML file.\nDRK: dralk finished abnormally.\n");
}

TEST_F(MonitorStart, MissingExcludeListInUnitFileMode) {
  write("u.yaml", unit("FT00001_U001"));
  // The unit file exists, so the missing exclude list alone ends the start.
  args({"-f", "u.yaml", "-E", "nothere"});
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        mon.ft_start();
      },
      ::testing::ExitedWithCode(1), "cannot open exclude_list \"nothere\" ...\nDRK: dralk finished abnormally.\n");
}

}  // namespace
