// Output functions, verdict banner, interrupt file, per-card log, and the end
// of the monitor with its signal handler and sweeper.
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

#include "ft_fixture.h"

// Captured output and temporary files check the banners, print functions, time stamp, interrupt
// file, per-card log and key test. The monitor's end is then tested in child processes, because
// the calls under test end the process. There a detached sweeper thread sleeps until an exit or a
// signal records a wake-up, then prints one line for each of its cards. The tests start the
// sweeper before or after that wake-up and match the exit status and the printed lines.
class Logging : public FtTest {};

// The whole text is compared, so the blanks at the line ends count too. Result 0 prints the
// failure banner and 2 the success banner.
TEST_F(Logging, VerdictBanners) {
  const std::string ng = stdout_of([&] { util.show_results_AA(0); });
  EXPECT_EQ(ng,
            "Error! Function Test Finished abnormally.\n"
            "#####################\n"
            " *       *    *****  \n"
            " **      *   **   * \n"
            " * *     *  **      \n"
            " *  *    *  *       \n"
            " *   *   *  *    ***\n"
            " *    *  *  *      *\n"
            " *     * *  **     *\n"
            " *      **   **   **\n"
            " *       *    ***** \n"
            "#####################\n");
  const std::string good = stdout_of([&] { util.show_results_AA(2); });
  EXPECT_EQ(good,
            "Function Test Finished.\n"
            "######################################\n"
            "  *****     ****      ****    ******\n"
            " **   *    **   **   **   **  *    **\n"
            "**        **     *  **     *  *     **\n"
            "*         *      ** *      ** *      *\n"
            "*    ***  *      ** *      ** *      *\n"
            "*      *  *      ** *      ** *      *\n"
            "**     *  **     *  **     *  *     **\n"
            " **   **   **   **   **   **  *    **\n"
            "  *****     ****      ****    ****** \n"
            "######################################\n");
}

TEST_F(Logging, OutputFunctions) {
  EXPECT_EQ(stdout_of([&] { util.output_mes("a%d", 1); }), "a1");
  EXPECT_EQ(stdout_of([&] { util.output_err("e%s\n", "x"); }), "ex\n");
  EXPECT_EQ(stdout_of([&] { util.output_vlog("quiet"); }), "");
  mon.set_flag(ftflag::VERBOSE);
  EXPECT_EQ(stdout_of([&] { util.output_vlog("v%d", 2); }), "v2");
  // output_oss appends: the text already in the stream stays in front of the new text.
  std::ostringstream out;
  out << "pre:";
  util.output_oss(out, "%s-%03d", "x", 7);
  EXPECT_EQ(out.str(), "pre:x-007");
  const std::string big(150000, 'z');
  std::ostringstream out2;
  util.output_oss(out2, "%s", big.c_str());
  EXPECT_EQ(out2.str(), std::string(99999, 'z'));  // cut at the buffer, never beyond
}

// The stamp is held between two clock reads, so a second that passes during the call is accepted.
// The caller owns the returned structure and releases it with free.
TEST_F(Logging, TimeStamp) {
  const time_t before = std::time(nullptr);
  my_tm* now = mon.get_now_tm(nullptr);
  const time_t after = std::time(nullptr);
  ASSERT_NE(now, nullptr);
  EXPECT_GE(now->sec, before);
  EXPECT_LE(now->sec, after);
  EXPECT_GE(now->msec, 0);
  EXPECT_LE(now->msec, 999);
  std::free(now);
}

// The result is 1 for stop and 0 for go on. Blanks are removed before the line is split, but the
// key and the value must match in case.
TEST_F(Logging, InterruptFile) {
  const struct {
    const char* text;
    int stop;
  } cases[] = {
      {"COMMAND=NOP\nCOMMAND = STOP\n", 1},
      {"COMMAND = STOP\nCOMMAND=NOP\n", 0},     // the last COMMAND line decides
      {"COMMAND=\n", 0},                         // no value
      {"\tCOMMAND\t=\tSTOP", 1},                 // tabs, no final newline
      {"command=STOP\n", 0},                     // words keep their case
      {"COMMAND=stop\n", 0},
      {"STATE=RUN\nCOMMAND=STOP\nOTHER=1\n", 1},
      {"COMMAND\xE3\x80\x80=STOP\n", 1},         // a full-width blank is removed too
      {"", 0},
  };
  for (const auto& c : cases) {
    const std::string path = temp_file("int_file", c.text);
    EXPECT_EQ(util.check_int_file(path.c_str()), c.stop) << c.text;
  }
  // A file that cannot be opened counts as a stop, unlike an empty one, which gives 0.
  int r = 0;
  const std::string printed = stdout_of([&] { r = util.check_int_file("/nonexistent/int"); });
  EXPECT_EQ(r, 1);
  EXPECT_EQ(printed, "DRK: [Error] cannot open interrupt file /nonexistent/int\n");
}

TEST_F(Logging, PerCardLog) {
  std::string dir = zrtest::scratch_dir() + "/qf_XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  util.qf_log_dir = dir;
  // The destructor also clears the directory when a failed ASSERT leaves the test early.
  struct Remove {
    std::string dir;
    ~Remove() { std::filesystem::remove_all(dir); }
  } remove{dir};
  FILE* f = util.handle_qf_log(0, 3);
  ASSERT_NE(f, nullptr);
  // The second call asks for card 5 but gets the stream opened for card 3, so the card of the
  // first call fixes the file name ft_kx3.log.
  EXPECT_EQ(util.handle_qf_log(0, 5), f);  // one log per process
  std::fputs("line\n", f);
  FILE* again = util.handle_qf_log(1, 3);
  ASSERT_NE(again, nullptr);
  // The file is read only after this close, which writes out what the stream still buffers.
  std::fclose(again);
  std::ifstream in(util.qf_log_dir + "/ft_kx3.log");
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  // One newline, 64 signs and one newline make the 66 characters; the line that ends the header
  // has 66 signs.
  EXPECT_EQ(text.substr(0, 66), "\n" + std::string(64, '#') + "\n");
  EXPECT_NE(text.find(" dralk Rev.0.80: Sim started on "), std::string::npos);
  EXPECT_NE(text.find(" Host        :   "), std::string::npos);
  EXPECT_NE(text.find(std::string(66, '#') + "\nline\n"), std::string::npos) << text;

  // A second Util has no log open yet, so the bad directory is really tried. After the failed
  // open, mode 1 has no stream to return either.
  Util other;
  other.qf_log_dir = "/nonexistent/dir";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(other.handle_qf_log(0, 0), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "DRK: [Error] cannot open /nonexistent/dir/ft_kx0.log: No such file or directory\n"
            "ファイルのオープンに失敗しました．\n");
  EXPECT_EQ(other.handle_qf_log(1, 0), nullptr);
}

// A pipe holding one byte takes the place of standard input. Reading 'k' after kbhit has returned
// true shows that the test did not consume the key.
TEST_F(Logging, KeyTestLeavesTheKeyUnread) {
  const int saved = dup(STDIN_FILENO);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "k", 1), 1);
  dup2(fds[0], STDIN_FILENO);
  EXPECT_TRUE(Util::kbhit());
  EXPECT_EQ(std::getchar(), 'k');
  EXPECT_FALSE(Util::kbhit());  // nothing waiting: no block
  // The write end stays open until here: once it is closed, an empty pipe reports end of file,
  // which can look like waiting input.
  close(fds[1]);
  dup2(saved, STDIN_FILENO);
  close(saved);
  close(fds[0]);
  // Standard input is shared by the whole process, so its end and error marks are cleared for
  // later tests.
  std::clearerr(stdin);
}

class MonitorEnd : public FtTest {
 protected:
  // The detached thread still reads this after start_sweeper has returned, so it is a member and
  // not a local variable.
  thread_args sweep;
  void start_sweeper(std::vector<int> cards) {
    sweep.cards = std::move(cards);
    pthread_t t;
    pthread_create(&t, nullptr, sweeper_thread, &sweep);
    pthread_detach(t);
  }
};

// EXPECT_EXIT matches only the child's standard error, hence stdout_to_stderr first. The anchors ^
// and $ also demand that nothing else is printed.
TEST_F(MonitorEnd, ExitCodesAndLines) {
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        exit_dralk(0);
      },
      ::testing::ExitedWithCode(0), "^DRK: dralk finished.\n$");
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        exit_dralk(1);
      },
      ::testing::ExitedWithCode(1), "^DRK: dralk finished abnormally.\n$");
}

// The finish line must come first, then the cards in the order of the list. The grace time is set
// before the child starts, so the child inherits it.
TEST_F(MonitorEnd, ExitWakesTheSweeperBeforeTheEnd) {
  ft_exit_grace_ms = 300;
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        start_sweeper({0, 3});
        exit_dralk(1);
      },
      ::testing::ExitedWithCode(1),
      "DRK: dralk finished abnormally.\nDRK: \\[INFO\\] kx\\[0\\] sweeping pindown pages... \n"
      "DRK: \\[INFO\\] kx\\[3\\] sweeping pindown pages... \n$");
}

TEST_F(MonitorEnd, AWakeUpBeforeTheSweeperWaitsIsNotLost) {
  ft_exit_grace_ms = 400;
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        std::thread ender([] { exit_dralk(1); });
        while (!ft_wakeup_recorded()) std::this_thread::yield();
        start_sweeper({2});
        ender.join();
      },
      ::testing::ExitedWithCode(1), "kx\\[2\\] sweeping pindown pages");
}

// The pause loop keeps the main thread alive until the signal path ends the process. The anchored
// pattern also shows that no finish line is printed on this path.
TEST_F(MonitorEnd, SignalWakesTheSweeperAndEndsWithStatusOne) {
  ft_exit_grace_ms = 300;
  for (int sig : {SIGTERM, SIGINT}) {
    EXPECT_EXIT(
        {
          stdout_to_stderr();
          set_signal(sig);
          start_sweeper({1});
          std::raise(sig);
          for (;;) pause();
        },
        ::testing::ExitedWithCode(1), "^DRK: \\[INFO\\] kx\\[1\\] sweeping pindown pages... \n$")
        << sig;
  }
}

// SIGKILL cannot be caught, so installing a handler for it is certain to fail.
TEST_F(MonitorEnd, HandlerThatCannotBeInstalledEndsWithStatusOne) {
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        set_signal(SIGKILL);
      },
      ::testing::ExitedWithCode(1), "DRK: \\[Error\\] cannot set signal handler\n");
}

TEST_F(MonitorEnd, SweeperWaitsUntilWoken) {
  // The earlier ends ran in child processes, so this process must still have no wake-up recorded.
  EXPECT_FALSE(ft_wakeup_recorded());
  // Nothing has asked for the end: a sweeper started now stays asleep.
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        start_sweeper({0});
        usleep(100000);
        std::fflush(stdout);
        ft_exit_now(3);
      },
      ::testing::ExitedWithCode(3), "^$");
}
