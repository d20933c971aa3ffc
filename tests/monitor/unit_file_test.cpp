// Unit files read into the parse slots: preprocessing, parse, refusals and ends.
#include <cstdlib>
#include <cstring>

#include "ft_fixture.h"

namespace {
// A parse block as the callers make it: the name in a 200-byte buffer the parser frees.
thread_args block(FT_Monitor* mon, int slot, const std::string& name) {
  thread_args a;
  a.slot = slot;
  a.monitor = mon;
  // The buffer has to come from the heap because the parser hands it to free; a literal or an
  // array on the stack would break there. A name longer than 199 characters is cut by the snprintf
  // below.
  a.text = static_cast<char*>(std::calloc(200, 1));
  std::snprintf(a.text, 200, "%s", name.c_str());
  return a;
}
}  // namespace

class UnitFile : public FtTest {};

TEST_F(UnitFile, ParsesIntoItsSlotWithRangesExpanded) {
  thread_args a = block(&mon, 1, FT_TEST_DATA "/two_units.yaml");
  mon.parse_yaml_body(&a);
  EXPECT_EQ(a.text, nullptr);  // the parser freed the name
  const YAML::Node doc = mon.ft_yaml[1];
  ASSERT_TRUE(doc.IsSequence());
  ASSERT_EQ(doc.size(), 2u);
  EXPECT_EQ(doc[0]["FT_NAME"].as<std::string>(), "FT00000_U000");
  EXPECT_EQ(doc[0]["FT_MODE"].as<std::string>(), "0033_1003_0003_0003");  // comment cut
  // INIT must hold SR00 to SR03 and nothing else: the size check rules out an unexpanded range key
  // left beside the four, and the loop checks that each got the same value.
  const YAML::Node init = doc[0]["SCENARIO"]["L_NODE0"]["L_CORE0"]["CORE_SVR"]["INIT"];
  ASSERT_EQ(init.size(), 4u);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(init["SR0" + std::to_string(i)].as<std::string>(), "0x5");
  // The parse was for slot 1, so slot 0 has to be as it was. A slot that holds no document may
  // read as undefined or as null, and both pass.
  EXPECT_FALSE(mon.ft_yaml[0].IsDefined() && !mon.ft_yaml[0].IsNull());
  EXPECT_EQ(FtStatus.load(), 1);
}

TEST_F(UnitFile, ThreadEntryParsesTheSameWay) {
  thread_args a = block(&mon, 0, FT_TEST_DATA "/two_units.yaml");
  pthread_t t;
  // The thread works on the block on this stack, so the join has to come before the block is read
  // and before the test returns.
  ASSERT_EQ(pthread_create(&t, nullptr, &FT_Monitor::parse_yaml, &a), 0);
  pthread_join(t, nullptr);
  EXPECT_EQ(mon.ft_yaml[0].size(), 2u);
  EXPECT_EQ(a.text, nullptr);
}

TEST_F(UnitFile, ReparseReplacesTheSlotOnly) {
  thread_args a = block(&mon, 0, FT_TEST_DATA "/two_units.yaml");
  mon.parse_yaml_body(&a);
  // Nodes of yaml-cpp are handles: a copy shares the data, and assigning over a node with = also
  // changes what the other handles show. That held keeps its 2 units while the slot shows 1 means
  // the parser binds the slot to a new document and does not write into the old one.
  const YAML::Node held = mon.ft_yaml[0];  // a reader still holding the old document
  const std::string one = temp_file("one.yaml", "- FT_NAME: FT9_U000\n");
  thread_args b = block(&mon, 0, one);
  mon.parse_yaml_body(&b);
  EXPECT_EQ(mon.ft_yaml[0].size(), 1u);
  EXPECT_EQ(held.size(), 2u);
}

TEST_F(UnitFile, OxbFilesAndEmptyFilesHoldNoUnit) {
  // The .oxb path lies in a directory that does not exist, yet the call has to return, whereas a
  // missing .yaml ends the process (MissingFileEndsWithStatusOne). Such a name must therefore be
  // passed over before a failed open can count.
  for (const std::string& name : {std::string("/nonexistent/dir/skip.oxb"), temp_file("empty.yaml", "")}) {
    thread_args a = block(&mon, 0, name);
    mon.parse_yaml_body(&a);
    EXPECT_EQ(mon.ft_yaml[0].size(), 0u) << name;
    // A size of 0 would also fit an empty list, so the slot is checked for not being a list at
    // all.
    EXPECT_FALSE(mon.ft_yaml[0].IsSequence()) << name;
  }
}

TEST_F(UnitFile, BadRangeRefusesTheFileAndMarksTheRun) {
  const std::string path = temp_file("bad_range.yaml", "- FT_NAME: FT1_U000\n  SR<0x-3>: 1\n");
  thread_args a = block(&mon, 0, path);
  // Unlike a file that cannot be opened, a bad range lets the call return: the slot stays without
  // units and FtStatus drops to 0, which is how the failure reaches the end of the run.
  const std::string printed = stdout_of([&] { mon.parse_yaml_body(&a); });
  EXPECT_NE(printed.find("DRK: [Error]  illegal range <0x-3>"), std::string::npos) << printed;
  EXPECT_NE(printed.find("is refused"), std::string::npos) << printed;
  EXPECT_EQ(mon.ft_yaml[0].size(), 0u);
  EXPECT_EQ(FtStatus.load(), 0);
}

TEST_F(UnitFile, MissingFileEndsWithStatusOne) {
  thread_args a = block(&mon, 0, "/nonexistent/unit.yaml");
  // EXPECT_EXIT runs the block in a child process and matches the pattern against the child's
  // stderr only, so stdout has to be redirected before the parser prints. What the child frees
  // stays allocated in this process.
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        mon.parse_yaml_body(&a);
      },
      ::testing::ExitedWithCode(1),
      "DRK: \\[Error\\]  cannot open /nonexistent/unit.yaml\n(.|\n)*DRK: dralk finished abnormally.");
  std::free(a.text);  // only the child got as far as the parser
}

TEST_F(UnitFile, DirectoryIsNoUnitFile) {
  // On Linux a directory can be opened for reading and fails only at the first read, so a plain
  // check of the open would let it through; the message has to be the one for a missing file.
  thread_args a = block(&mon, 0, FT_TEST_DATA);
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        mon.parse_yaml_body(&a);
      },
      ::testing::ExitedWithCode(1), "DRK: \\[Error\\]  cannot open .*data\n");
  std::free(a.text);
}

TEST_F(UnitFile, InvalidYamlEndsWithStatusOneAlsoFromAParseThread) {
  // The open bracket makes yaml-cpp throw. An exception that left the thread function would end in
  // std::terminate and not in exit status 1, so it has to be handled inside the parse thread.
  const std::string path = temp_file("invalid.yaml", "- FT_NAME: [unclosed\n");
  thread_args a = block(&mon, 1, path);
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        pthread_t t;
        pthread_create(&t, nullptr, &FT_Monitor::parse_yaml, &a);
        pthread_join(t, nullptr);
      },
      ::testing::ExitedWithCode(1), "is invalid, cannot continue...\n(.|\n)*dralk finished abnormally");
  std::free(a.text);
}

TEST_F(UnitFile, UnitShapeCounts) {
  thread_args a = block(&mon, 0, FT_TEST_DATA "/two_units.yaml");
  mon.parse_yaml_body(&a);
  const YAML::Node doc = mon.ft_yaml[0];
  EXPECT_EQ(util.get_l_node_num(doc[0]), 1);
  EXPECT_EQ(util.get_l_core_num(doc[0]), 1);
  EXPECT_EQ(util.get_l_node_num(doc[1]), 3);  // L_NODEX counts: only the prefix is compared
  EXPECT_EQ(util.get_l_core_num(doc[1]), 2);  // P_CORE5 does not count
  // A node with only P_CORE keys counts no core, and a unit without SCENARIO counts no node;
  // neither may throw.
  const YAML::Node physical = YAML::Load("SCENARIO: {L_NODE0: {P_CORE0: {}, P_CORE3: {}}}");
  EXPECT_EQ(util.get_l_core_num(physical), 0);
  EXPECT_EQ(util.get_l_node_num(YAML::Load("FT_NAME: x")), 0);
}

TEST_F(UnitFile, CheckSvrPrintsTheAreaSizes) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(util.check_svr(), 1);
  const std::string text = ::testing::internal::GetCapturedStderr();
  // The texts include the padding, so the column widths of the table are checked along with the
  // sizes.
  EXPECT_NE(text.find("dma_control_pack_t              =  256.000KB"), std::string::npos) << text;
  EXPECT_NE(text.find("BAR2 system_common_reg_pre_t     = 2048.000KB"), std::string::npos);
  EXPECT_NE(text.find("BAR4 user_reg_nonpre_t           =    4.000KB"), std::string::npos);
  EXPECT_NE(text.find("BAR4 system_protect_reg_nonpre_t =   60.000KB"), std::string::npos);
  EXPECT_NE(text.find("BAR4 system_common_reg_nonpre_t  = 1024.000KB"), std::string::npos);
  EXPECT_NE(text.find("BAR2 user_reg_pre_t              =  512.000KB"), std::string::npos);
}

TEST_F(UnitFile, TwoParseThreadsAtOnce) {
  // Each unit has one INIT key with two ranges, 16 values times 64, so it expands to 1024 entries
  // and the file to 20480. Counting from 100 keeps the unit names at one length.
  std::string big;
  for (int u = 0; u < 20; ++u)
    big += "- FT_NAME: FT00002_U" + std::to_string(100 + u) + "\n  SCENARIO:\n    L_NODE0:\n      L_CORE0:\n"
           "        CORE_SVR:\n          INIT:\n            VR<0-15>_<000-063>: 0\n";
  const std::string path = temp_file("big.yaml", big);
  // The threads share mon but write different slots. Both blocks live on this stack, so both joins
  // come before the slots are read.
  thread_args a = block(&mon, 0, path), b = block(&mon, 1, FT_TEST_DATA "/two_units.yaml");
  pthread_t ta, tb;
  ASSERT_EQ(pthread_create(&ta, nullptr, &FT_Monitor::parse_yaml, &a), 0);
  ASSERT_EQ(pthread_create(&tb, nullptr, &FT_Monitor::parse_yaml, &b), 0);
  pthread_join(ta, nullptr);
  pthread_join(tb, nullptr);
  ASSERT_EQ(mon.ft_yaml[0].size(), 20u);
  EXPECT_EQ(mon.ft_yaml[0][19]["SCENARIO"]["L_NODE0"]["L_CORE0"]["CORE_SVR"]["INIT"].size(), 1024u);
  EXPECT_EQ(mon.ft_yaml[1].size(), 2u);
}
