// User instruction and data files: the data text format and the loaders
// with their refusals.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "drv_test_util.h"
#include "kx_host_probe.h"
#include "wq_gen.h"

namespace {

// Checks how user data text becomes bytes, and how the loaders find, accept or refuse the files
// named for each core. The format tests call the decoder directly through a helper that returns
// the whole buffer, guard bytes included. The loader tests build a temporary state root, put a
// file name in the global cell of a core, and run a loader while its standard output is captured.
// They then look at the return value, the output, the run log and the global buffers and flags.
// Cell index and core number are the same, and the fixture resets the shared flags before each
// test.
std::vector<unsigned char> decode(const std::string& text, WqDataResult* result, size_t* size) {
  std::vector<unsigned char> out(WQ_USER_DATA_BYTES + 64, 0xEE);  // a guard beyond the buffer
  *result = wq_user_data_decode(text, out.data(), size);
  return out;
}

TEST(UserDataFormat, Examples) {
  // Eight digits form one word, stored with its lowest byte first, so 11223344 becomes 44 33 22
  // 11. Blanks and line ends are skipped, but a tab or full stop takes a digit's place: 1, tab, 2,
  // stop, 3456 reads as 10203456. Twelve digits stop in the middle of a second word and give
  // bad_size, while text without digits is a valid empty result.
  struct {
    const char* what;
    std::string text;
    WqDataResult result;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {"two lines, a comment", "00 11 22 33 # the first word\n4 4 5 5 6 6 7 7\n", WqDataResult::ok,
       {0x33, 0x22, 0x11, 0x00, 0x77, 0x66, 0x55, 0x44}},
      {"byte order of one word", "11223344", WqDataResult::ok, {0x44, 0x33, 0x22, 0x11}},
      {"both cases of A-F", "aBcDeF01", WqDataResult::ok, {0x01, 0xEF, 0xCD, 0xAB}},
      {"carriage returns and a comment without line end", "0102\r\n0304\r\n# 99", WqDataResult::ok,
       {0x04, 0x03, 0x02, 0x01}},
      {"a tab and punctuation count as the digit 0", "1\t2.3456", WqDataResult::ok, {0x56, 0x34, 0x20, 0x10}},
      {"a letter in a comment is fine", "# xyz\n12345678\n", WqDataResult::ok, {0x78, 0x56, 0x34, 0x12}},
      {"the letter x", "12345678 x", WqDataResult::illegal_character, {}},
      {"the letter G in upper case", "G2345678", WqDataResult::illegal_character, {}},
      {"z after the digits", "1234567z", WqDataResult::illegal_character, {}},
      {"twelve digits", "112233445566", WqDataResult::bad_size, {}},
      {"nothing at all", "# only a comment\n", WqDataResult::ok, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WqDataResult r;
    // The start value is nonzero so that a size of 0 after a refusal proves the decoder wrote it.
    size_t size = 99;
    const std::vector<unsigned char> out = decode(c.text, &r, &size);
    EXPECT_EQ(r, c.result);
    if (c.result == WqDataResult::ok) {
      EXPECT_EQ(size, c.bytes.size());
      EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + c.bytes.size()), c.bytes);
    } else {
      EXPECT_EQ(size, 0u);
    }
  }
}

TEST(UserDataFormat, MoreDigitsThanTheBufferIsRefusedNotCopied) {
  WqDataResult r;
  size_t size = 0;
  // The limit counts digits, and two digits make a byte, so a text of the full length yields only
  // half as many bytes. One more word of 8 digits is too much.
  std::vector<unsigned char> out = decode(std::string(WQ_USER_DATA_BYTES, '1'), &r, &size);
  EXPECT_EQ(r, WqDataResult::ok) << "exactly the buffer";
  EXPECT_EQ(size, WQ_USER_DATA_BYTES / 2);
  out = decode(std::string(WQ_USER_DATA_BYTES + 8, '1'), &r, &size);
  EXPECT_EQ(r, WqDataResult::too_large);
  // Only the guard is checked: a refused text may have changed the buffer itself, but nothing
  // behind it.
  for (size_t i = WQ_USER_DATA_BYTES; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << i;
}

// A state root with the two file directories; card 0 with cores 0-3 under test.
class UserFilesTest : public DrvTest {
 protected:
  void SetUp() override {
    DrvTest::SetUp();
    // mkdtemp replaces the six X characters in place, so the template has to be a writable array
    // and not a string literal.
    char dir[] = "/tmp/wq_user_files_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root_ = dir;
    std::filesystem::create_directories(root_ + "/var/opt/oxb/kx/qf/wq/obj");
    std::filesystem::create_directories(root_ + "/var/opt/oxb/kx/qf/wq/data");
    // The former root is read before it is replaced, because TearDown has to put it back.
    old_root_ = kx_state_root();
    kx_set_state_root(root_);
    nd_first = 0;
    std::memset(Test_ap_info, 0, sizeof Test_ap_info);
    for (int c = 0; c < 4; ++c) Test_ap_info[0].flags[c] = 0xFF;
    std::memset(user_datav, 0, sizeof user_datav);
    std::memset(user_datasz, 0, sizeof user_datasz);
    exist_dataf = 0;
    // Data files are loaded only when user instructions are present, so the flag is set here and
    // the data tests need no instruction file. DataWithoutUserInstructionsWarnsOnce clears it.
    user_inst_v = 1;
  }
  void TearDown() override {
    kx_set_state_root(old_root_);
    std::filesystem::remove_all(root_);
    DrvTest::TearDown();
  }
  std::string obj(const std::string& name) { return root_ + "/var/opt/oxb/kx/qf/wq/obj/" + name; }
  std::string data(const std::string& name) { return root_ + "/var/opt/oxb/kx/qf/wq/data/" + name; }
  static void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  // Taking the cell by reference to an array keeps sizeof at 8, so a name holds at most 7
  // characters and its terminating NUL, and a longer one is cut.
  static void name(char (&cell)[8], const char* n) { std::snprintf(cell, sizeof cell, "%s", n); }
  // Result and standard output of a loader.
  int run(int (*loader)(), std::string* out) {
    int r = -1;
    *out = stdout_of([&] { r = loader(); });
    return r;
  }
  std::string root_, old_root_;
};

TEST_F(UserFilesTest, DataFileOfTheExample) {
  write(data("d1"), "00 11 22 33 # the first word\n4 4 5 5 6 6 7 7\n");
  // Cell 2 belongs to core 2, which is why the notice names core2 and only entry 2 of the flags,
  // sizes and buffers is filled.
  name(data_file_name[2], "d1");
  std::string out;
  EXPECT_EQ(run(wq_user_data_files, &out), 0);
  EXPECT_EQ(out, "WQ: [NOTICE] loaded user data[" + data("d1") + "] onto s29 area[core2]\n");
  EXPECT_EQ(user_datav[2], 1);
  EXPECT_EQ(user_datasz[2], 8);
  const unsigned char want[8] = {0x33, 0x22, 0x11, 0x00, 0x77, 0x66, 0x55, 0x44};
  EXPECT_EQ(std::memcmp(user_data_buff[2], want, 8), 0);
  EXPECT_EQ(user_datav[0], 0);
}

TEST_F(UserFilesTest, DataFileRefusals) {
  struct {
    const char* what;
    std::string text;
    std::string line;  // before the data ending
  } cases[] = {
      {"an x", "12345678x\n", "WQ: [ERROR!] exsisted illegal character in data file[PATH]\n"},
      {"twelve digits", "112233445566\n", "WQ: [ERROR!] user data file size is illegal [not 8byte boundary:PATH]\n"},
      {"more digits than the buffer", std::string(WQ_USER_DATA_BYTES + 8, '0'),
       "WQ: [ERROR!] user data file size is illegal [more than 65536 digits:PATH]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(data("bad"), c.text);
    name(data_file_name[1], "bad");
    // Cleared again in each round, so the check at the end shows that this refusal left the flag
    // unset.
    user_datav[1] = 0;
    std::string out;
    EXPECT_EQ(run(wq_user_data_files, &out), 1);
    std::string want = c.line;
    // The placeholder is 4 characters long and stands once in each line; it can only be filled in
    // at run time because the root directory has a random name.
    want.replace(want.find("PATH"), 4, data("bad"));
    EXPECT_EQ(out, want + "WQ: [ERROR!] not found expected user data files \n");
    EXPECT_NE(log().find(want + "WQ: [ERROR!] not found expected user data files \n"), std::string::npos)
        << "the reason is in the run log too";
    EXPECT_EQ(user_datav[1], 0);
  }
}

TEST_F(UserFilesTest, DataFileFoundUnderItsUpperCaseName) {
  // The file exists only in upper case while the cell holds lower case, so the load can succeed
  // only through the converted name.
  write(data("UPDATA"), "01020304");
  name(data_file_name[0], "updata");
  std::string out;
  EXPECT_EQ(run(wq_user_data_files, &out), 0) << out;
  EXPECT_STREQ(data_file_name[0], "UPDATA") << "the stored name stays upper-cased";
  EXPECT_EQ(user_datasz[0], 4);
}

TEST_F(UserFilesTest, MissingDataFile) {
  name(data_file_name[3], "nofile");
  std::string out;
  // Unlike a refused text, a file that cannot be opened gives only the closing line on standard
  // output; the reason goes to the run log alone.
  EXPECT_EQ(run(wq_user_data_files, &out), 1);
  EXPECT_EQ(out, "WQ: [ERROR!] not found expected user data files \n");
  EXPECT_NE(log().find(" USER DATA FILE OPEN ERROR.\n"), std::string::npos) << log();
  EXPECT_NE(log().find("WQ: [ERROR!] not found expected user data files \n"), std::string::npos) << log();
}

TEST_F(UserFilesTest, DataWithoutUserInstructionsWarnsOnce) {
  user_inst_v = 0;
  write(data("d1"), "01020304");
  name(data_file_name[0], "d1");
  // A second named file would bring a second warning if the loader warned per core. Equal first
  // and last positions of the text prove that it stands in the log once.
  name(data_file_name[1], "d1");
  std::string out;
  EXPECT_EQ(run(wq_user_data_files, &out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(exist_dataf, 1);
  EXPECT_EQ(user_datav[0], 0);
  const std::string l = log();
  const std::string warning = "[WARNING] CAN'T LOAD USER DATA BECAUSE OF NO USER INSTRUCTIONS.\n";
  EXPECT_NE(l.find(warning), std::string::npos) << l;
  EXPECT_EQ(l.find(warning), l.rfind(warning));
}

TEST_F(UserFilesTest, OnlyCoresUnderTestOfTheFirstCard) {
  write(data("d1"), "01020304");
  // The file exists and is valid, so only the cleared flag of core 5 keeps it from being loaded,
  // and skipping it is no failure.
  name(data_file_name[5], "d1");  // core 5 is not under test
  std::string out;
  EXPECT_EQ(run(wq_user_data_files, &out), 0);
  EXPECT_EQ(user_datav[5], 0);
  EXPECT_EQ(out, "");
}

TEST_F(UserFilesTest, InstructionFileSizes) {
  std::string bytes(ELFOBJ_BYTES, '\0');
  // Because 7 is odd, the pattern repeats only after 256 bytes, so a shifted or partly read file
  // would not compare equal.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 1);
  write(obj("whole"), bytes);
  name(inst_file_name[1], "whole");
  std::string out;
  EXPECT_EQ(run(wq_user_inst_files, &out), 0);
  EXPECT_EQ(std::memcmp(elfobj_buff[1], bytes.data(), ELFOBJ_BYTES), 0) << "read whole";

  // One byte above ELFOBJ_BYTES is refused as a size error, whereas the exact size was accepted
  // before.
  write(obj("over"), bytes + "x");
  name(inst_file_name[1], "over");
  EXPECT_EQ(run(wq_user_inst_files, &out), 1);
  EXPECT_EQ(out, "WQ: [ERROR!] not found instf files \n");
  EXPECT_NE(log().find(" INSTRUCTION FILE SIZE ERROR.\n"), std::string::npos);

  name(inst_file_name[1], "none");
  EXPECT_EQ(run(wq_user_inst_files, &out), 1);
  EXPECT_NE(log().find(" INSTRUCTION FILE OPEN ERROR.\n"), std::string::npos);
}

TEST_F(UserFilesTest, ANameIsAFileInItsDirectory) {
  // The file lies where ../x leads from both the data and the obj directory. It could be opened,
  // so the failure comes from the name and not from a missing file.
  write(root_ + "/var/opt/oxb/kx/qf/wq/x", "01020304");
  name(data_file_name[0], "../x");
  std::string out;
  EXPECT_EQ(run(wq_user_data_files, &out), 1) << "a name with a separator is not opened";
  EXPECT_EQ(user_datav[0], 0);
  name(inst_file_name[0], "../x");
  EXPECT_EQ(run(wq_user_inst_files, &out), 1);
}

// "." and ".." name the directory itself and its parent; a FIFO would never
// end a read.  None of them is a user file.
TEST_F(UserFilesTest, OnlyARegularFileIsAUserFile) {
  // The data FIFO has an upper-case name because the data loader may convert the name it looks up;
  // either way it meets the FIFO.
  ASSERT_EQ(mkfifo(data("PIPE").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(obj("pipe").c_str(), 0600), 0);
  for (const char* n : {".", "..", "PIPE"}) {
    SCOPED_TRACE(n);
    name(data_file_name[0], n);
    std::string out;
    EXPECT_EQ(run(wq_user_data_files, &out), 1);
    EXPECT_EQ(out, "WQ: [ERROR!] not found expected user data files \n");
    EXPECT_EQ(user_datav[0], 0);
    data_file_name[0][0] = '\0';
  }
  for (const char* n : {".", "..", "pipe"}) {
    SCOPED_TRACE(n);
    name(inst_file_name[0], n);
    std::string out;
    EXPECT_EQ(run(wq_user_inst_files, &out), 1);
    EXPECT_EQ(out, "WQ: [ERROR!] not found instf files \n");
  }
}

TEST_F(UserFilesTest, InstructionFilesFirstThenData) {
  name(inst_file_name[0], "none");
  write(data("d1"), "01020304");
  name(data_file_name[0], "d1");
  std::string out;
  EXPECT_EQ(run(wq_user_files, &out), 1);
  EXPECT_EQ(user_datav[0], 0) << "no data file after a failed instruction file";
  // An empty first character means that no file is named for the core. With the failing
  // instruction name gone, the same call goes on to load the data file.
  inst_file_name[0][0] = '\0';
  EXPECT_EQ(run(wq_user_files, &out), 0);
  EXPECT_EQ(user_datav[0], 1);
}

}  // namespace
