// Status and interrupt files: the rewrite cases, the stale temporary, the
// concurrent rewrite, and the stop command.
#include <dirent.h>
#include <regex.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "driver_test_util.h"
#include "wq_log.h"
#include "wq_print.h"
#include "wq_status.h"

using namespace drvtest;

namespace {

class StatusFiles : public ::testing::Test {
 protected:
  StateRoot root;
  StdoutCapture out;
  FILE* run_log = std::tmpfile();
  std::string path = wq_status_path(3);
  std::string pid = std::to_string(getpid());
  std::string cwd = [] {
    char b[4096];
    return std::string(getcwd(b, sizeof b));
  }();

  void SetUp() override {
    wq_log_fp = run_log;
    WQ_mode = 0;
    printb_dma_SW = 0;
  }
  void TearDown() override {
    wq_log_fp = nullptr;
    std::fclose(run_log);
  }
  std::string run_log_text() {
    std::fflush(run_log);
    std::rewind(run_log);
    std::string s;
    char b[4096];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, run_log)) > 0) s.append(b, n);
    return s;
  }
  // Entries of the status directory, other than the status file itself.
  std::vector<std::string> others() {
    std::vector<std::string> v;
    const std::string dir = path.substr(0, path.rfind('/'));
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != ".." && dir + "/" + n != path) v.push_back(n);
    }
    closedir(d);
    return v;
  }
};

std::string subst(std::string text, const std::string& key, const std::string& value) {
  for (size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + value.size()))
    text.replace(p, key.size(), value);
  return text;
}

TEST_F(StatusFiles, RewriteCases) {
  const std::string intr = wq_intrpt_path(3);
  ASSERT_EQ(intr, root.dir.path + "/var/opt/oxb/kx3/qf/wq/int/interrupt.kx3");
  ASSERT_EQ(path, root.dir.path + "/var/opt/oxb/kx3/pvq/qf/qf_status.kx3");
  struct Case {
    const char* name;
    bool absent;
    const char* before;
    const char* state;  // null: the end time
    const char* after;  // $PID, $INT, $CWD stand for the values
  };
  const Case cases[] = {
      {"missing file at RUN", true, "", "RUN",
       "PID=$PID\nINT_FILE=$INT\nRST_FILE=$CWD/kx3.log\nSTATE=RUN\n"},
      {"keys with blanks and other case, RUNB", false, " Pid = 77\nEIF_INFO=none\nstate=GOOD\n", "RUNB",
       "PID=$PID\nEIF_INFO=none\nSTATE=RUNB\nINT_FILE=$INT\nRST_FILE=$CWD/kx3.log\n"},
      {"ERROR keeps PID, INT_FILE and RST_FILE", false,
       "PID=12\nINT_FILE=/x/interrupt.kx3\nRST_FILE=/y/kx3.log\nSTATE=RUN\nEIF_INFO=ERROR_HBM\n", "ERROR",
       "PID=12\nINT_FILE=/x/interrupt.kx3\nRST_FILE=/y/kx3.log\nSTATE=ERROR\nEIF_INFO=ERROR_HBM\n"},
      {"RUN rewrites an existing result-log key", false, "RST_FILE=/old\nSTATE=GOOD\n", "RUN",
       "RST_FILE=$CWD/[parname].[date].kx3.log\nSTATE=RUN\nPID=$PID\nINT_FILE=$INT\n"},
      {"empty lines dropped", false, "\nPID=1\n\n\nINT_FILE=a\nRST_FILE=b\n\nSTATE=RUN\n\n", "GOOD",
       "PID=1\nINT_FILE=a\nRST_FILE=b\nSTATE=GOOD\n"},
      {"percent signs copied as they are", false, "NOTE=100%s %d %%\nSTATE=RUN\n", "ERROR",
       "NOTE=100%s %d %%\nSTATE=ERROR\nPID=$PID\nINT_FILE=$INT\nRST_FILE=$CWD/kx3.log\n"},
      {"every matching state line replaced", false, "STATE=RUN\nS T A T E=RUNB\n", "ERROR",
       "STATE=ERROR\nSTATE=ERROR\nPID=$PID\nINT_FILE=$INT\nRST_FILE=$CWD/kx3.log\n"},
      {"end time appended", false, "STATE=ERROR\n", nullptr, "STATE=ERROR\nEN_TIME=$TIME\n"},
      {"end time replaced, with or without equals sign", false, "EN_TIME=old\nSTATE=GOOD\nen_time\n", nullptr,
       "EN_TIME=$TIME\nSTATE=GOOD\nEN_TIME=$TIME\n"},
      {"end time on a missing file", true, "", nullptr, "EN_TIME=$TIME\n"},
      {"a last line without its newline keeps its line", false, "EIF_INFO=ERROR_HBM", "RUN",
       "EIF_INFO=ERROR_HBM\nPID=$PID\nINT_FILE=$INT\nRST_FILE=$CWD/kx3.log\nSTATE=RUN\n"},
      {"end time after a last line without its newline", false, "STATE=ERROR", nullptr,
       "STATE=ERROR\nEN_TIME=$TIME\n"},
  };
  regex_t stamp;
  ASSERT_EQ(regcomp(&stamp, "^EN_TIME=[0-9]{4}/[0-9]{2}/[0-9]{2}_[0-9]{2}:[0-9]{2}:[0-9]{2}$", REG_EXTENDED | REG_NOSUB), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(path.c_str());
    if (!c.absent) write_file(path, c.before);
    const int rc = c.state != nullptr ? update_status(path.c_str(), c.state, 3) : update_edtime(path.c_str());
    ASSERT_EQ(rc, 0);
    const std::string got = read_file(path);
    std::string want = subst(subst(subst(c.after, "$PID", pid), "$INT", intr), "$CWD", cwd);
    // End-time lines are compared by their form.
    const std::vector<std::string> g = lines_of(got), w = lines_of(want);
    ASSERT_EQ(g.size(), w.size()) << got;
    for (size_t i = 0; i < g.size(); ++i) {
      if (w[i] == "EN_TIME=$TIME")
        EXPECT_EQ(regexec(&stamp, g[i].c_str(), 0, nullptr, 0), 0) << g[i];
      else
        EXPECT_EQ(g[i], w[i]);
    }
    EXPECT_EQ(got.back(), '\n');
    EXPECT_TRUE(others().empty()) << "a temporary was left behind";
  }
  regfree(&stamp);
  // The move lines name the temporary and the status file.
  const std::string moves = out.text();
  EXPECT_NE(moves.find("mv -f " + path + "_o"), std::string::npos);
  EXPECT_NE(moves.find("mv " + path + "_o"), std::string::npos);
}

TEST_F(StatusFiles, LongLineIsCopiedInPiecesUnchanged) {
  const std::string longv = "X=" + std::string(300, 'a') + "\n";
  write_file(path, longv + "STATE=RUN\n");
  ASSERT_EQ(update_status(path.c_str(), "ERROR", 3), 0);
  EXPECT_EQ(read_file(path).substr(0, longv.size()), longv);
}

// A piece that does not end its line (cut at 127 characters, or holding a
// NUL byte) is still ended before the next line is written, and the newline
// of a 127-character line is no empty line: no key line is glued onto the
// text before it and lost by a later rewrite.
TEST_F(StatusFiles, TextBeforeAKeyLineEndsItsLine) {
  struct Case {
    const char* name;
    std::string before, kept;
  };
  const std::string nul("X=a\0\x01b\n", 7);
  const std::string cut = "Y=" + std::string(125, 'a');
  const Case cases[] = {
      {"a NUL byte in a line", nul + "STATE=RUN\n", nul},
      {"a key in the second piece of a long line", cut + "state=GOOD\n", cut + "\n"},
      {"a line of 127 characters", cut + "\nSTATE=RUN\n", cut + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, c.before);
    ASSERT_EQ(update_status(path.c_str(), "RUNB", 3), 0);
    ASSERT_EQ(update_edtime(path.c_str()), 0);
    const std::string got = read_file(path);
    EXPECT_EQ(got.substr(0, c.kept.size()), c.kept);
    EXPECT_NE(got.find("\nSTATE=RUNB\n"), std::string::npos) << got;
  }
}

TEST_F(StatusFiles, StaleTemporaryOfAKilledRewriteIsNotAppendedTo) {
  // A rewrite killed half-way left its temporary behind, under the fixed
  // name and under a name of this writer's own pattern.
  write_file(path + "_o", "PID=1\nSTATE=RUN\n");
  write_file(path + "_oAbC123", "STATE=RUNB\n");
  write_file(path, "STATE=RUN\nEIF_INFO=none\n");
  ASSERT_EQ(update_status(path.c_str(), "RUNB", 3), 0);
  ASSERT_EQ(update_status(path.c_str(), "ERROR", 3), 0);
  const std::string got = read_file(path);
  EXPECT_EQ(count_of(got, "STATE="), 1) << got;
  EXPECT_EQ(count_of(got, "PID="), 1) << got;
  EXPECT_NE(got.find("STATE=ERROR\n"), std::string::npos);
  // Nothing new is left beside the stale ones.
  std::vector<std::string> o = others();
  std::sort(o.begin(), o.end());
  EXPECT_EQ(o, (std::vector<std::string>{"qf_status.kx3_o", "qf_status.kx3_oAbC123"}));
}

TEST_F(StatusFiles, FailuresLeaveTheFileAndReport) {
  // No directory: neither readable nor creatable.
  const std::string nowhere = root.dir.path + "/no/such/dir/qf_status.kx0";
  EXPECT_EQ(update_status(nowhere.c_str(), "RUN", 0), -1);
  EXPECT_EQ(update_edtime(nowhere.c_str()), -1);
  EXPECT_FALSE(exists(nowhere));
  // Report lines are upper-cased on their way into the run log.
  EXPECT_EQ(count_of(run_log_text(), upper("@@@ ERROR " + std::string(std::strerror(EIO)) + ": " + nowhere)), 2);
  // A symbolic link planted in the shared directory is not followed.
  const std::string target = root.dir.path + "/target";
  write_file(target, "KEEP=1\n");
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  EXPECT_EQ(update_status(path.c_str(), "RUN", 3), -1);
  EXPECT_EQ(read_file(target), "KEEP=1\n");
}

// A FIFO at a shared file would block its reader until some writer opened
// it: it is refused at once with a line, and left as it is.
TEST_F(StatusFiles, NonRegularFilesAreRefusedWithoutWaiting) {
  const std::string intr = wq_intrpt_path(3);
  for (const std::string& p : {path, intr}) ASSERT_EQ(mkfifo(p.c_str(), 0600), 0) << p;
  EXPECT_EQ(update_status(path.c_str(), "RUN", 3), -1);
  EXPECT_EQ(update_edtime(path.c_str()), -1);
  pvq_cmdf = 0;
  EXPECT_EQ(read_intrpt(intr.c_str()), -1);
  EXPECT_EQ(pvq_cmdf, 0u);
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(count_of(run_log_text(), upper("@@@ ERROR not a regular file: " + path)), 2);
  EXPECT_EQ(count_of(run_log_text(), upper("@@@ ERROR not a regular file: " + intr)), 1);
  EXPECT_TRUE(others().empty()) << "a temporary was left behind";
  // A directory in its place is refused the same way.
  unlink(intr.c_str());
  ASSERT_EQ(mkdir(intr.c_str(), 0700), 0);
  EXPECT_EQ(read_intrpt(intr.c_str()), -1);
}

TEST_F(StatusFiles, MainThreadAndSweeperRewritingTogetherLoseNothing) {
  write_file(path, "EIF_INFO=none\nSTATE=RUN\n");
  constexpr int kRounds = 80;
  std::thread sweeper([&] {
    for (int i = 0; i < kRounds; ++i) EXPECT_EQ(update_edtime(path.c_str()), 0);
  });
  for (int i = 0; i < kRounds; ++i) EXPECT_EQ(update_status(path.c_str(), (i & 1) ? "RUNB" : "RUN", 3), 0);
  sweeper.join();
  const std::string got = read_file(path);
  for (const char* key : {"EIF_INFO=none\n", "STATE=RUN", "PID=", "INT_FILE=", "RST_FILE=", "EN_TIME="})
    EXPECT_EQ(count_of(got, key), 1) << key << "\n" << got;
  EXPECT_EQ(lines_of(got).size(), 6u) << got;
  EXPECT_TRUE(others().empty());
}

TEST(InterruptFile, StopCommandCases) {
  StateRoot root;
  StdoutCapture out;
  FILE* log = std::tmpfile();
  wq_log_fp = log;
  WQ_mode = 0;
  printb_dma_SW = 0;
  const std::string path = wq_intrpt_path(1);
  struct Case {
    const char* text;
    unsigned bit;
  };
  const Case cases[] = {
      {"COMMAND=STOP", 1},
      {"COMMAND=STOP\n", 1},
      {"COMMAND=STOPNOW\n", 1},
      {"command=stop\n", 1},
      {"CoMmAnD=sToP\n", 1},
      {"COMMAND=NOP\nWAIT_TM=180\nCOMMAND=STOP\n", 1},
      {"  COMMAND=STOP  # operator\n", 1},
      {"COMMAND = STOP\n", 0},
      {"COMMAND=NOP\nWAIT_TM=180\n", 0},
      {"#COMMAND=STOP\n", 0},
      {"COMMAND=\n", 0},
      {"COMMAND=STO\n", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(path, c.text);
    pvq_cmdf = 0;
    EXPECT_EQ(read_intrpt(path.c_str()), 0);
    EXPECT_EQ(pvq_cmdf, c.bit);
  }
  // A record longer than 256 characters ends the reading; lines before it count.
  write_file(path, std::string(300, 'x') + "\nCOMMAND=STOP\n");
  pvq_cmdf = 0;
  EXPECT_EQ(read_intrpt(path.c_str()), 0);
  EXPECT_EQ(pvq_cmdf, 0u);
  write_file(path, "COMMAND=STOP\n" + std::string(300, 'x') + "\n");
  EXPECT_EQ(read_intrpt(path.c_str()), 0);
  EXPECT_EQ(pvq_cmdf, 1u);
  // A missing file: -1, the flag unchanged.
  unlink(path.c_str());
  pvq_cmdf = 2;
  EXPECT_EQ(read_intrpt(path.c_str()), -1);
  EXPECT_EQ(pvq_cmdf, 2u);
  pvq_cmdf = 0;
  wq_log_fp = nullptr;
  std::fclose(log);
}

}  // namespace
