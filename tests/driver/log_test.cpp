// Run log and DMA log: names for every combination of the work-directory
// switch, the run mode and the card option, where standard output and the
// operator stream go, the fallback codes; file permissions, the lap timer,
// the banner and the command copy.
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <functional>

#include "driver_test_util.h"
#include "wq_log.h"

using namespace drvtest;

namespace {

// What open_logs saw, gathered before it puts the process back. The status is copied twice because
// the second open may overwrite the text of the first. A code of -1 means the working directory
// could not be entered, -2 that the way back failed; any other value comes from wq_log_open.
struct Outcome {
  int code = -1;
  std::string log_name, dma_name, status, status_after_dma;
  bool stdout_null = false, stdout_is_log = false;
  std::string terminal, log, dma;
};

// Compares device and inode rather than names, so it holds however the file was opened. A closed
// descriptor or a missing file counts as different.
bool same_file(int fd, const std::string& path) {
  struct stat a, b;
  if (fstat(fd, &a) != 0 || stat(path.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// st_rdev is the device a node stands for, so any node of the null device matches, not just the
// one at /dev/null.
bool is_null_device(int fd) {
  struct stat a, b;
  if (fstat(fd, &a) != 0 || stat("/dev/null", &b) != 0) return false;
  return S_ISCHR(a.st_mode) && a.st_rdev == b.st_rdev;
}

// Relative log names are resolved against the directory open_logs ran in, because the files are
// read after it has changed back.
std::string abs_path(const std::string& name, const std::string& cwd) {
  return !name.empty() && name[0] == '/' ? name : cwd + "/" + name;
}

// Opens both logs under the given settings with a file standing in for the
// terminal, writes one line to each stream, and gives everything back.
Outcome open_logs(uint64_t work_dir_on, uint64_t mode, const char* card_option, const std::string& cwd,
                  bool no_stdout = false) {
  Outcome o;
  // The functions under test take their settings from globals, so these must all be in place
  // before wq_log_open is called.
  WQ_WORK_DIR_ON = work_dir_on;
  WQ_mode = mode;
  std::snprintf(node_spec, sizeof node_spec, "%s", card_option);
  std::snprintf(wq_par_root, sizeof wq_par_root, "t1");
  // The card option keeps its commas here: "0,1" gives "20261226_101500.kx0,1", which is how it
  // shows up in the expected DMA name, while the per-card log name has 0_1.
  std::snprintf(wq_log_date, sizeof wq_log_date, "20261226_101500.kx%s", card_option);
  // Emptied so that a name left by the previous case cannot pass for a result of this one.
  wq_log_name[0] = printb_dma_name[0] = '\0';
  std::snprintf(wq_log_status, sizeof wq_log_status, "OK");

  char old[4096];
  const std::string prev = getcwd(old, sizeof old);
  // Leaves before descriptor 1 is touched, so there is no redirection to undo.
  if (chdir(cwd.c_str()) != 0) return o;
  const std::string tty = cwd + "/terminal.txt";
  // Text still buffered belongs to the real standard output; flushed later, it would land in the
  // terminal file.
  std::fflush(stdout);
  const int saved = dup(1);
  const int tfd = open(tty.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Either descriptor 1 is missing altogether, or it refers to the terminal file and keeps that
  // file open after tfd is closed.
  if (no_stdout)
    close(1);
  else
    dup2(tfd, 1);
  close(tfd);
  // Called after each change of descriptor 1, here and after the restore, so that nothing
  // remembered about the old one carries over.
  wq_log_forget_terminal();

  o.code = wq_log_open();
  o.status = wq_log_status;
  printb_dma_open();
  o.status_after_dma = wq_log_status;
  o.log_name = wq_log_name;
  o.dma_name = printb_dma_name;
  // Both checks look at descriptor 1 as the driver left it, so they must run before the saved one
  // is put back.
  o.stdout_null = is_null_device(1);
  o.stdout_is_log = same_file(1, abs_path(o.log_name, cwd));
  if (wq_tty_fp != nullptr) {
    std::fputs("WQ started\n", wq_tty_fp);
    std::fflush(wq_tty_fp);
  }
  if (wq_log_fp != nullptr) {
    std::fputs("LOG LINE\n", wq_log_fp);
    std::fflush(wq_log_fp);
  }
  // Goes wherever descriptor 1 now points, which shows by content what the two flags show by
  // identity. The flush must come before the restore.
  std::printf("STDOUT LINE\n");
  std::fflush(stdout);
  if (printb_dma_fp != nullptr) {
    std::fputs("DMA LINE\n", printb_dma_fp);
    std::fflush(printb_dma_fp);
  }

  // The log stream can be another name for standard output, the operator stream or stderr. It is
  // closed here only when it is a stream of its own; otherwise the operator stream would be closed
  // twice.
  if (wq_log_fp != nullptr && wq_log_fp != stdout && wq_log_fp != wq_tty_fp && wq_log_fp != stderr)
    std::fclose(wq_log_fp);
  if (wq_tty_fp != nullptr) std::fclose(wq_tty_fp);
  if (printb_dma_fp != nullptr) std::fclose(printb_dma_fp);
  wq_log_fp = wq_tty_fp = printb_dma_fp = wq_nul_fp = nullptr;
  std::fflush(stdout);
  // Comes after the flush, so that the last buffered text still goes to the case's own target.
  dup2(saved, 1);
  close(saved);
  wq_log_forget_terminal();
  // The files are read once the streams are closed, when everything written has reached them.
  o.terminal = read_file(tty);
  o.log = read_file(abs_path(o.log_name, cwd));
  o.dma = read_file(abs_path(o.dma_name, cwd));
  if (chdir(prev.c_str()) != 0) o.code = -2;
  // Back to the values other tests in the process start from.
  WQ_WORK_DIR_ON = 1;
  WQ_mode = 0;
  return o;
}

TEST(RunLogNames, CardLogNameFromTheBaseName) {
  struct Case {
    const char* base;
    const char* option;
    const char* name;
  };
  const Case cases[] = {
      {"/w/result/t1.d.kx0,1.log", "0,1", "/w/result/wq_kx0_1.log"},
      {"/w,x/result/t1.log", "0-3", "/w,x/result/wq_kx0-3.log"},  // commas of the directory stay
      {"/w/result/t1.log", "", "/w/result/wq_kx.log"},
      {".log", "2,5,7", "wq_kx2_5_7.log"},  // no directory: the working directory
      {"", "", "wq_kx.log"},
  };
  // The directory part of the base is kept and its file name replaced by wq_kx, the option and
  // .log. Commas turn into underscores in the option alone, and a range such as 0-3 stays as it
  // is.
  for (const Case& c : cases) EXPECT_EQ(wq_card_log_name(c.base, c.option), c.name) << c.base;
}

TEST(RunLogNames, EveryCombinationOfWorkDirModeAndCardOption) {
  StateRoot root;
  TempDir cwd;
  const std::string res = root.result_dir();
  const std::string base = res + "/t1.20261226_101500.kx";
  struct Case {
    uint64_t work, mode;
    const char* option;
    std::string log, dma;  // names as the driver keeps them
    // appends: the line of the earlier run survives. operator_sees: the line written to wq_tty_fp
    // arrives in the terminal file.
    bool appends, stdout_null, stdout_is_log, operator_sees;
  };
  // Mode 0 appends to the per-card log, whose name carries the option even with the work directory
  // off. Modes 1 and 5 start a new run log; with 1 it is also standard output, with 5 standard
  // output goes to the null device. Without the work directory the base is empty, which leaves the
  // bare names .log and .dma.log.
  const Case cases[] = {
      {1, 0, "0-3", res + "/wq_kx0-3.log", base + "0-3.dma.log", true, true, false, true},
      {1, 0, "0,1", res + "/wq_kx0_1.log", base + "0,1.dma.log", true, true, false, true},
      {1, 0, "", res + "/wq_kx.log", base + ".dma.log", true, true, false, true},
      {0, 0, "0,1", "wq_kx0_1.log", ".dma.log", true, true, false, true},
      {0, 0, "", "wq_kx.log", ".dma.log", true, true, false, true},
      {0, 1, "2", ".log", ".dma.log", false, false, true, false},
      {1, 1, "0", base + "0.log", base + "0.dma.log", false, false, true, false},
      {1, 5, "0", base + "0.log", base + "0.dma.log", false, true, false, false},
      {0, 5, "0", ".log", ".dma.log", false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("WQ_WORK_DIR_ON=" + std::to_string(c.work) + " WQ_mode=" + std::to_string(c.mode) +
                 " card option '" + c.option + "'");
    // An earlier run left a line in the log.
    const std::string log_path = abs_path(c.log, cwd.path);
    // With a line already there, appending and starting over can be told apart.
    write_file(log_path, "OLD\n");
    const Outcome o = open_logs(c.work, c.mode, c.option, cwd.path);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.status, "OK");
    EXPECT_EQ(o.log_name, c.log);
    EXPECT_EQ(o.dma_name, c.dma);
    EXPECT_EQ(o.log.find("OLD\n") != std::string::npos, c.appends) << o.log;
    EXPECT_NE(o.log.find("LOG LINE\n"), std::string::npos);
    EXPECT_EQ(o.stdout_null, c.stdout_null);
    EXPECT_EQ(o.stdout_is_log, c.stdout_is_log);
    EXPECT_EQ(o.log.find("STDOUT LINE") != std::string::npos, c.stdout_is_log);
    EXPECT_EQ(o.terminal.find("WQ started\n") != std::string::npos, c.operator_sees) << o.terminal;
    // Holds for each row, since standard output ends up either in the null device or in the log.
    EXPECT_EQ(o.terminal.find("STDOUT LINE"), std::string::npos);
    // The DMA log is a file only with mode bit 0; otherwise the null device.
    EXPECT_EQ(o.dma == "DMA LINE\n", (c.mode & 1) != 0) << o.dma;
    struct stat st;
    ASSERT_EQ(stat(log_path.c_str(), &st), 0);
    // The file existed before the open, so its mode has to be set explicitly; creation flags would
    // have no effect on it.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    // Several rows share a name, such as .log, so each row clears up after itself.
    unlink(log_path.c_str());
    unlink(abs_path(c.dma, cwd.path).c_str());
  }
}

TEST(RunLogNames, FallbackCodes) {
  TempDir cwd;
  struct Case {
    const char* name;
    uint64_t mode;
    bool make_dirs, no_stdout;
    int code;
    // When the log cannot be opened its stream falls back to the terminal, so LOG LINE is expected
    // there.
    bool log_on_terminal;
  };
  const Case cases[] = {
      {"no result directory, per-card log", 0, false, false, 1, true},
      {"no result directory, run log as standard output", 1, false, false, 1, true},
      {"no result directory, run log of its own", 5, false, false, 1, true},
      {"no terminal", 0, true, true, 300, false},
      {"no result directory and no terminal", 0, false, true, 301, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateRoot root(c.make_dirs);
    const Outcome o = open_logs(1, c.mode, "0", cwd.path, c.no_stdout);
    EXPECT_EQ(o.code, c.code);
    char want[64];
    // The code is padded to three digits, so 1 appears as (001). The text stops at the opening
    // bracket to leave the source line number of wq_log.cpp out of the comparison.
    std::snprintf(want, sizeof want, ": cannot open(%03d) @@@ wq_log_open:wq_log.cpp(", c.code);
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(o.status.rfind("@@@ ERROR " + o.log_name + want, 0), 0u) << o.status;
    EXPECT_EQ(o.terminal.find("LOG LINE\n") != std::string::npos, c.log_on_terminal) << o.terminal;
    if (c.mode & 1) {
      // The DMA log could not be opened either: the line is in the run log.
      EXPECT_EQ(o.status_after_dma.rfind("@@@ ERROR " + o.dma_name + ": cannot open @@@", 0), 0u);
      EXPECT_NE(o.terminal.find("@@@ ERROR " + o.dma_name + ": cannot open @@@ printb_dma_open:"),
                std::string::npos)
          << o.terminal;
    }
  }
  // The status is global and still holds the last error.
  std::snprintf(wq_log_status, sizeof wq_log_status, "OK");
}

// Codes 16 and 17: the null device cannot be opened once the process has no
// descriptor left (the log and the terminal copy took the last ones).
TEST(RunLogNames, FallbackCodesWhenDescriptorsRunOut) {
  StateRoot root;
  struct Case {
    int available;  // descriptors the process may still open
    int code;
  };
  const Case cases[] = {{3, 16}, {2, 17}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Empties the buffers before the fork, so that the child holds no copy of pending text that it
    // could write a second time.
    std::fflush(nullptr);
    // The lowered limit and the replaced descriptors stay in the child; the test process itself is
    // not affected.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);  // the child's terminal
      close(devnull);
      int highest = 2;
      for (int fd = 0; fd < 4096; ++fd)
        if (fcntl(fd, F_GETFD) >= 0) highest = fd;
      // Free descriptors below the highest one are taken, so that the
      // limit alone says how many are left.
      for (int fd = 0; fd < highest; ++fd)
        if (fcntl(fd, F_GETFD) < 0) dup2(1, fd);
      rlimit rl;
      getrlimit(RLIMIT_NOFILE, &rl);
      // The limit is one above the highest descriptor allowed. With highest 5 and 3 available it
      // is 9, which leaves 6, 7 and 8.
      rl.rlim_cur = static_cast<rlim_t>(highest + 1 + c.available);
      // 201 differs from both expected codes, so a failed setup is not taken for a result.
      if (setrlimit(RLIMIT_NOFILE, &rl) != 0) _exit(201);
      wq_log_forget_terminal();
      WQ_WORK_DIR_ON = 1;
      WQ_mode = 0;
      std::snprintf(node_spec, sizeof node_spec, "0");
      wq_log_name[0] = '\0';
      // An exit status keeps only the low eight bits. 16 and 17 fit; a code such as 300 would
      // arrive as 44.
      _exit(wq_log_open());
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.code);
  }
}

TEST(FilePermission, ModeSetLinksNotFollowed) {
  TempDir dir;
  StdoutCapture out;
  const std::string f = dir.path + "/log";
  write_file(f, "x");
  // Starts from a narrower mode, so that 0660 afterwards can only come from the call.
  chmod(f.c_str(), 0600);
  file_permission(f.c_str(), 0660, "kxadmin");
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(read_file(f), "x");  // touched, not emptied
  const std::string fresh = dir.path + "/fresh";
  // The name does not exist yet: file_permission creates an empty file with the requested mode.
  file_permission(fresh.c_str(), 0640, "kxadmin");
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_size, 0);
  // A link planted under the name: neither followed nor changed.
  const std::string target = dir.path + "/target";
  write_file(target, "secret");
  chmod(target.c_str(), 0600);
  const std::string link = dir.path + "/link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // Asks for a mode unlike the target's 0600, so following the link would show.
  file_permission(link.c_str(), 0666, "kxadmin");
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(wq_open_shared(link.c_str(), true, true), nullptr);
  const std::string text = out.text();
  EXPECT_NE(text.find(link + ":mode_change_fail.  errno = "), std::string::npos) << text;
  if (geteuid() == 0 && getgrnam("kxadmin") == nullptr) {
    // The super-user on a machine without the group: reported at most once
    // in the process, the owner still the super-user.
    EXPECT_LE(count_of(text, ":owner_change_fail.  errno = "), 1) << text;
    EXPECT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
  }
}

// Something planted at the name of a log: a second name of another file, a
// FIFO, a directory, another user's file.  Nothing is followed, changed or
// waited on; the mode line names the file and the open gives nothing.
TEST(FilePermission, PlantedFilesAreLeftAlone) {
  TempDir dir;
  StdoutCapture out;
  const std::string target = dir.path + "/target";
  const std::string name = dir.path + "/log";
  struct Case {
    const char* what;
    bool root_only;
    // Each function puts one kind of object at name. An ASSERT that fails inside it ends only that
    // function, not the test.
    void (*plant)(const std::string& target, const std::string& name);
  };
  const Case cases[] = {
      {"hard link", false, [](const std::string& t, const std::string& n) { ASSERT_EQ(link(t.c_str(), n.c_str()), 0); }},
      {"FIFO", false, [](const std::string&, const std::string& n) { ASSERT_EQ(mkfifo(n.c_str(), 0600), 0); }},
      {"directory", false, [](const std::string&, const std::string& n) { ASSERT_EQ(mkdir(n.c_str(), 0700), 0); }},
      {"another user's file", true,
       [](const std::string&, const std::string& n) {
         write_file(n, "theirs");
         ASSERT_EQ(chown(n.c_str(), 65534, 65534), 0);
         ASSERT_EQ(chmod(n.c_str(), 0600), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Giving a file to another user takes super-user rights, so a plain user skips this row.
    if (c.root_only && geteuid() != 0) continue;
    write_file(target, "secret");
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    c.plant(target, name);
    struct stat before;
    // lstat describes the object at the name itself. It is taken after planting, as the baseline
    // for the comparison below.
    ASSERT_EQ(lstat(name.c_str(), &before), 0);
    file_permission(name.c_str(), 0660, "kxadmin");
    // Tries both ways of opening, as the one without append could empty the file. For the FIFO, a
    // blocking open for writing would wait for a reader and the test would hang here.
    for (bool append : {true, false}) EXPECT_EQ(wq_open_shared(name.c_str(), append, true), nullptr);
    struct stat after;
    ASSERT_EQ(lstat(name.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_size, before.st_size) << "not emptied";
    // A hard link shares its inode with the target, so a change made through the name would be
    // visible here.
    EXPECT_EQ(read_file(target), "secret");
    struct stat t;
    ASSERT_EQ(stat(target.c_str(), &t), 0);
    EXPECT_EQ(t.st_mode & 0777, 0600u);
    EXPECT_NE(out.text().find(name + ":mode_change_fail.  errno = "), std::string::npos);
    // The name must be free again before the next object is planted, and a directory cannot be
    // removed with unlink.
    if (S_ISDIR(after.st_mode))
      rmdir(name.c_str());
    else
      unlink(name.c_str());
  }
  // The interrupt file is shared with the management software: its owner
  // may be another user; a second name is still refused.
  if (geteuid() == 0) {
    write_file(name, "COMMAND=NOP\n");
    ASSERT_EQ(chown(name.c_str(), 65534, 65534), 0);
    // The last argument is false here, and the other owner is accepted; the loop above passed true
    // and was refused. Opening without append empties the file.
    FILE* f = wq_open_shared(name.c_str(), false, false);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(read_file(name), "");
  }
}

TEST(FilePermission, PlainUserSkipsTheOwnerChange) {
  TempDir dir;
  // Lets the child create its files here after it has given up the super-user.
  chmod(dir.path.c_str(), 0777);
  const std::string f = dir.path + "/log";
  const std::string out = dir.path + "/out";
  // Dropping the user id cannot be undone by the process, so it happens in a child.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(fd, 1);
    file_permission(f.c_str(), 0660, "kxadmin");
    // _exit does not flush stdio. Without this a failure line would be lost and the check for
    // empty output would prove nothing.
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(read_file(out), "");  // no owner-change failure, no line at all
}

TEST(OutputHelpers, LapTimer) {
  StdoutCapture out;
  // Static, so that the clock lambda can read it without a capture.
  static long long now;
  now = 5000000;
  // The clock counts microseconds. The first lap after a reset prints zero, later ones the time
  // since the previous lap: 1000000 gives 1.000000 and 250 gives 0.000250.
  wq_lap_clock = [] { return now; };
  wq_lap_reset();
  wq_lap("step one", "Test_Main", "qf_sub", 120);
  now += 1000000;
  wq_lap("step two", "Test_Main", "qf_sub", 130);
  now += 250;
  wq_lap("x", "f", "s", 1);
  FILE* log = std::tmpfile();
  wq_log_fp = log;
  // A negative reading stands for a failed clock: the lap is still printed, with zero, and the
  // error line goes to the log stream.
  wq_lap_clock = [] { return -1LL; };
  wq_lap("broken clock", "f", "s", 2);
  wq_log_fp = nullptr;
  // Clock and lap state are global; both are cleared so that later tests do not inherit them.
  wq_lap_clock = nullptr;
  wq_lap_reset();
  EXPECT_EQ(out.text(),
            "_PRINT_ wq_lap() 0.000000 秒 Test_Main:qf_sub(120):step one\n"
            "_PRINT_ wq_lap() 1.000000 秒 Test_Main:qf_sub(130):step two\n"
            "_PRINT_ wq_lap() 0.000250 秒 f:s(1):x\n"
            "_PRINT_ wq_lap() 0.000000 秒 f:s(2):broken clock\n");
  std::rewind(log);
  char b[256] = {};
  ASSERT_NE(std::fgets(b, sizeof b, log), nullptr);
  EXPECT_EQ(std::string(b).rfind("@@@ failed to gettimeofday wq_lap:wq_log.cpp(", 0), 0u) << b;
  std::fclose(log);
}

TEST(OutputHelpers, BannerAndCounter) {
  StdoutCapture out;
  show_title();
  const std::string rule(51, '=');
  EXPECT_EQ(out.text(), rule + "\n  ZRSIM  rev 0.80  CORE#:18\n" + rule + "\n\n");
  excp_lop_cnt = 7;
  EXPECT_EQ(get_excp_cnt(), 7);
  excp_lop_cnt = 0;
}

// A host on which no request succeeds. It drives wq_cmd_printf into its error path without running
// a command.
class FailingProbe final : public KxHostProbe {
 public:
  int run(const KxProbeCommand&, std::string&) override { return -1; }
  bool device_node_exists(int) override { return false; }
  int read_meminfo(std::string&) override { return -1; }
  int write_nr_hugepages(int) override { return -1; }
};

TEST(OutputHelpers, CommandCopy) {
  KxSimHostProbe sim;
  sim.card_set().nr_hugepages = 64;
  kx_set_host_probe(&sim);
  {
    StdoutCapture out;
    // The pattern picks the Total and Free lines of meminfo and leaves out the other HugePages
    // lines. Both show the 64 pages set above, as none is in use.
    wq_cmd_printf("/bin/grep -E 'HugePages_[TF]' /proc/meminfo");
    EXPECT_EQ(out.text(), "HugePages_Total:       64\nHugePages_Free:        64\n");
  }
  FailingProbe failing;
  kx_set_host_probe(&failing);
  FILE* log = std::tmpfile();
  wq_log_fp = log;
  wq_cmd_printf("echo hello");
  wq_log_fp = nullptr;
  // The probes are local objects, so the global pointer must let go of them before the test
  // returns.
  kx_set_host_probe(nullptr);
  // The probe returns just -1, which is reported with the text of EIO, followed by the command.
  const std::string want = "@@@ ERROR " + std::string(std::strerror(EIO)) + ": echo hello wq_cmd_printf:wq_log.cpp(";
  EXPECT_EQ(std::string(wq_log_status).rfind(want, 0), 0u) << wq_log_status;
  std::rewind(log);
  char b[512] = {};
  ASSERT_NE(std::fgets(b, sizeof b, log), nullptr);
  // The log line and the status must be the same text; fgets keeps the newline, so it is part of
  // the comparison.
  EXPECT_EQ(std::string(b), std::string(wq_log_status));
  std::fclose(log);
  std::snprintf(wq_log_status, sizeof wq_log_status, "OK");
}

}  // namespace
