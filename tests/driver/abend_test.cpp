// The abnormal end and the release, counted through stand-ins of the calls
// that own cards, windows, pinned pages and host maps; the small helpers of
// the sweep.
#include <dirent.h>

#include <thread>

#include "text_util.h"
#include "driver_test_util.h"
#include "kxdl.h"
#include "wq_log.h"
#include "wq_print.h"
#include "wq_status.h"

using namespace drvtest;

namespace {

// Thrown by the exit hook in place of ending the process, so a test can catch it and read the exit
// status.
struct AbendExit {
  int status;
};

class Abend : public ::testing::Test {
 protected:
  StateRoot root;
  StdoutCapture out;
  FILE* log = std::tmpfile();
  FILE* tty = std::tmpfile();
  kxdl_handle_struct handles[8];
  int fake_node = 0;

  void SetUp() override {
    ledger() = Ledger{};
    wq_release_hooks = counting_hooks();
    wq_log_fp = log;
    wq_tty_fp = tty;
    WQ_mode = 0;
    rcv_sigf = 0;
    kxdrv_open_flg = 0;
    test_main_start = 0;
    exit_PVQ_calls = 0;
    // Other code of the program may have filled the card tables already.
    node_list.clear();
    node_dma.clear();
    for (int i = 0; i < 8; ++i) {
      wq_gFD[i] = nullptr;
      imp_n[i] = nullptr;
    }
    for (int i = 0; i < 8; ++i) handles[i] = {100 + i, i};
  }
  void TearDown() override {
    // The hooks are global; without this, later tests in the same program would still call the
    // counting ones.
    wq_release_hooks = wq_release_hooks_default();
    node_list.clear();
    node_dma.clear();
    for (int i = 0; i < 8; ++i) {
      wq_gFD[i] = nullptr;
      imp_n[i] = nullptr;
    }
    rcv_sigf = 0;
    kxdrv_open_flg = 0;
    test_main_start = 0;
    wq_exit_hook = nullptr;
    // The global pointers are cleared before the streams are closed, so code that runs later does
    // not write to a closed file.
    wq_log_fp = nullptr;
    wq_tty_fp = nullptr;
    std::fclose(tty);
    // A test in which exit_PVQ closes the run log sets log to null, because closing the same
    // stream twice is undefined.
    if (log != nullptr) std::fclose(log);
  }
  // Cards open, windows mapped through card w's node, `pages` host pages mapped.
  void open_cards(std::vector<int> cards, std::vector<int> dma, int pages) {
    node_list = cards;
    node_dma = dma;
    for (int n : cards) wq_gFD[n] = &handles[n];
    for (int n : dma) wq_gFD[n] = &handles[n];
    // The node goes to the first DMA card, or to the first card when there is none, so the two
    // lists must not both be empty. The pointer leads to a plain int: it serves as a non-null mark
    // and must not be dereferenced.
    imp_n[dma.empty() ? cards[0] : dma[0]] = reinterpret_cast<Node*>(&fake_node);
    kxdrv_open_flg = 1;
    ledger().map_entries = pages;
  }
  static std::string text_of(FILE* f) { return f == nullptr ? std::string() : testtext::read_all(f); }
  // A result of 1 also shows that the file was rewritten, since appending would give 2 after a
  // second abnormal end.
  static int status_state_count(int card) { return count_of(read_file(wq_status_path(card)), "STATE=ERROR\n"); }
  int files_in_status_dir() {
    int n = 0;
    const std::string dir = root.dir.path + "/var/opt/oxb/kx3/pvq/qf";
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
  }
};

// Both cards are listed but kxdrv_open_flg is 0: the statuses change to ERROR and the release is
// noted in rcv_sigf, yet no hook is called.
TEST_F(Abend, BeforeAnyCardIsOpenTouchesNoHandle) {
  node_list = {0, 1};
  exit_PVQ();
  EXPECT_EQ(exit_PVQ_calls, 1);
  EXPECT_EQ(status_state_count(0), 1);
  EXPECT_EQ(status_state_count(1), 1);
  EXPECT_TRUE(ledger().calls.empty());
  EXPECT_EQ(rcv_sigf.load(), 1);
  EXPECT_NE(out.text().find("WQ: rel_huge(0) exit_PVQ:wq_abend.cpp("), std::string::npos);
  // No batch had started: no closing lines, the run log stays open.
  EXPECT_EQ(wq_log_fp, log);
  EXPECT_EQ(text_of(log).find("WQ LOG END."), std::string::npos);
  EXPECT_EQ(text_of(tty), "");
}

// The card list decides here. Although a DMA card, an open handle and two mapped pages exist, the
// call returns with rcv_sigf still 0 and the open flag still set.
TEST_F(Abend, EmptyCardListUpdatesNothingAndReleasesNothing) {
  node_dma = {0};
  wq_gFD[0] = &handles[0];
  kxdrv_open_flg = 1;
  ledger().map_entries = 2;
  exit_PVQ();
  EXPECT_EQ(files_in_status_dir(), 0);
  EXPECT_TRUE(ledger().calls.empty());
  EXPECT_EQ(rcv_sigf.load(), 0);
  EXPECT_EQ(kxdrv_open_flg.load(), 1);
}

TEST_F(Abend, WhileCasesRunReleasesOnceAndWritesTheClosingLines) {
  open_cards({0, 2}, {0, 2}, 3);
  test_main_start = 1;
  // The run log is closed by the abnormal end: read it through its path.
  char path[64];
  // A temporary file has no name to open, so it is reached through the process's descriptor link.
  // Opening it gives a separate descriptor that stays valid when exit_PVQ closes the stream.
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fileno(log));
  const int keep = open(path, O_RDONLY);
  log = nullptr;  // closed by exit_PVQ
  exit_PVQ();
  std::string text;
  char b[4096];
  ssize_t n;
  lseek(keep, 0, SEEK_SET);
  while ((n = read(keep, b, sizeof b)) > 0) text.append(b, static_cast<size_t>(n));
  close(keep);

  const Ledger& l = ledger();
  EXPECT_EQ(l.count("unpin card0 list0"), 1);
  EXPECT_EQ(l.count("unpin"), 1);
  EXPECT_EQ(l.count("unmap"), 1);
  EXPECT_EQ(l.count("close card0"), 1);
  EXPECT_EQ(l.count("close card2"), 1);
  EXPECT_EQ(l.count("close"), 2);
  EXPECT_EQ(l.count("del_map 2MB 2097152 0x7f0000000000"), 1);
  // The third of three 2 MB pages: 0x7f0000000000 + 2 * 0x200000.
  EXPECT_EQ(l.count("del_map 2MB 2097152 0x7f0000400000"), 1);
  EXPECT_EQ(l.count("del_map"), 3);
  EXPECT_EQ(l.map_entries, 0);
  EXPECT_EQ(kxdrv_open_flg.load(), 0);
  EXPECT_EQ(wq_gFD[0], nullptr);
  // Order: pages, windows, handles, host map.
  ASSERT_EQ(l.calls.size(), 7u);
  EXPECT_EQ(l.calls[0].rfind("unpin", 0), 0u);
  EXPECT_EQ(l.calls[1], "unmap");
  EXPECT_EQ(l.calls[2], "close card0");
  EXPECT_EQ(l.calls[3], "close card2");
  EXPECT_EQ(status_state_count(0), 1);
  EXPECT_EQ(status_state_count(2), 1);
  const std::string o = out.text();
  EXPECT_NE(o.find("WQ: Successfully close kx0 rel_huge:wq_abend.cpp("), std::string::npos) << o;
  EXPECT_NE(o.find("WQ: Successfully close kx2 rel_huge:wq_abend.cpp("), std::string::npos) << o;
  // Stamped and upper-cased closing lines; the operator's line; the log closed.
  EXPECT_NE(text.find(" WQ: [NOTICE] NO STATISTICS INFO, MAYBE FORCED TERMINATION(RECEIVED SIGTERM) \n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" WQ LOG END.\n"), std::string::npos) << text;
  EXPECT_EQ(text_of(tty), "WQ ended abnormally, please check logfiles.\n");
  EXPECT_EQ(wq_log_fp, nullptr);

  // A second abnormal end rewrites the statuses and releases nothing again.
  const size_t calls = l.calls.size();
  exit_PVQ();
  EXPECT_EQ(l.calls.size(), calls);
  EXPECT_EQ(status_state_count(0), 1);
  EXPECT_EQ(exit_PVQ_calls, 2);
  EXPECT_EQ(text_of(tty), "WQ ended abnormally, please check logfiles.\n");
}

// A close that fails must not end the loop: both cards are tried and each gets its own error line.
TEST_F(Abend, FailedCloseIsReportedAndTheNextCardClosed) {
  open_cards({0, 1}, {0, 1}, 0);
  ledger().close_fails = true;
  exit_PVQ();
  EXPECT_EQ(ledger().count("close"), 2);
  const std::string t = text_of(log);
  EXPECT_NE(t.find("WQ: [Error] Fail to close kx0 rel_huge:wq_abend.cpp("), std::string::npos) << t;
  EXPECT_NE(t.find("WQ: [Error] Fail to close kx1 rel_huge:wq_abend.cpp("), std::string::npos) << t;
}

// Card 1 is in both lists but is closed once, ahead of cards 0 and 3, which follow in list order.
// No pages are mapped, so no del_map call appears.
TEST_F(Abend, EveryOpenCardIsClosedOnceDmaCardsFirst) {
  open_cards({0, 1, 3}, {1}, 0);
  exit_PVQ();
  EXPECT_EQ(ledger().calls,
            (std::vector<std::string>{"unpin card0 list0", "unmap", "close card1", "close card0", "close card3"}));
}

// Each failing del_map leads back into exit_PVQ. If that began another release, the closes would
// be repeated; instead the outer one goes on and removes all 4 pages.
TEST_F(Abend, FatalErrorInsideTheReleaseStartsNoSecondRelease) {
  // A failing del_map calls exit_PVQ from inside the release.
  open_cards({0}, {0}, 4);
  ledger().del_map_fatal = true;
  rel_huge(0);  // the normal end's release
  EXPECT_EQ(ledger().count("del_map"), 4);
  EXPECT_EQ(ledger().count("close"), 1);
  EXPECT_EQ(ledger().map_entries, 0);
}

// The 5 calls are unpin, unmap, one close and two del_map. The abnormal end afterwards adds none
// but still writes the card's ERROR status.
TEST_F(Abend, NormalEndThenAbnormalEndReleasesNothingTwice) {
  open_cards({0}, {0}, 2);
  rel_huge(0);
  const size_t calls = ledger().calls.size();
  EXPECT_EQ(calls, 5u);
  exit_PVQ();
  EXPECT_EQ(ledger().calls.size(), calls);
  EXPECT_EQ(status_state_count(0), 1);
}

// Both threads may find the cards open, so one of them alone has to win the release. The ledger is
// read after the join, when no thread can still be adding to it.
TEST_F(Abend, TwoThreadsEndingAtOnceReleaseOnce) {
  open_cards({0, 1, 2}, {0, 1, 2}, 5);
  std::thread other([] { exit_PVQ(); });
  exit_PVQ();
  other.join();
  EXPECT_EQ(ledger().count("close card0"), 1);
  EXPECT_EQ(ledger().count("close card1"), 1);
  EXPECT_EQ(ledger().count("close card2"), 1);
  EXPECT_EQ(ledger().count("del_map"), 5);
  EXPECT_EQ(ledger().count("unpin"), 1);
}

TEST_F(Abend, SignalReleaseEndsWithStatusOne) {
  open_cards({0}, {0}, 1);
  // With a signal number rel_huge ends the process through this hook. Throwing leaves it without
  // exiting, and the status seen is 1, not the signal number 15.
  wq_exit_hook = [](int status) { throw AbendExit{status}; };
  try {
    rel_huge(15);
    ADD_FAILURE() << "rel_huge with a signal returned";
  } catch (const AbendExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(rcv_sigf.load(), 1);
  EXPECT_EQ(ledger().count("close"), 1);
  EXPECT_EQ(ledger().count("del_map"), 1);
  EXPECT_EQ(status_state_count(0), 1);
  EXPECT_NE(text_of(log).find("WQ: [EXIT] received signal[15] rel_huge:wq_abend.cpp("), std::string::npos);
  EXPECT_EQ(exit_PVQ_calls, 1);
}

// The error names match by their beginning, so ERROR_CORE_CMN_MORE still gives the core common
// line. ERROR_CORE is itself the start of ERROR_CORE_CMN, so the longer name has to win. The word
// none must match exactly, in case and length, and unknown values give an empty line.
TEST(SweepHelpers, EifInfoLines) {
  struct Case {
    const char* value;
    int card;
    const char* line;
  };
  const Case cases[] = {
      {"none", 0, "WQ: [Info] wqmon was killed by SIGTERM signal.\n"},
      {"None", 0, ""},
      {"nonexx", 0, ""},
      {"ERROR_CORE_CMN", 1, "WQ: [Error] Core common error detected at KX1\n"},
      {"ERROR_CORE_CMN_MORE", 2, "WQ: [Error] Core common error detected at KX2\n"},
      {"ERROR_CORE", 3, "WQ: [Error] Core error detected at KX3\n"},
      {"ERROR_COR", 3, ""},
      {"ERRORCORE", 3, ""},
      {"ERROR_CHIP_CMN", 4, "WQ: [Error] Chip common error detected at KX4\n"},
      {"ERROR_ENV", 5, "WQ: [Error] Environmental error detected at KX5\n"},
      {"ERROR_LINK", 6, "WQ: [Error] Linkdown error detected at KX6\n"},
      {"ERROR_HEARTBEAT", 7, "WQ: [Error] HeartBeat error detected at KX7\n"},
      {"ERROR_CHIP_SENSOR", 0, "WQ: [Error] Chip sensor error detected at KX0\n"},
      {"ERROR_HBM", 1, "WQ: [Error] HBM error detected at KX1\n"},
      {"ERROR_INIT", 2, "WQ: [Error] Init error detected at KX2\n"},
      {"", 2, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(wq_eif_line(c.value, c.card), c.line) << c.value;
}

// The string is changed in place. The ideographic space is three bytes in UTF-8, E3 80 80, and has
// to go as a unit, or stray bytes would remain between x and y.
TEST(SweepHelpers, DeleteSpace) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a b\tc", "abc"},
      {"EIF_INFO = ERROR_CORE", "EIF_INFO=ERROR_CORE"},
      {"x\xE3\x80\x80y", "xy"},  // the ideographic space
      {"", ""},
      {" \t ", ""},
  };
  for (Case c : cases) {
    std::string s = c.in;
    DeleteSpace(s);
    EXPECT_EQ(s, c.out);
  }
}

// An argument of -1 asks for the current number, while 300 sets it and returns 0 for success. A
// query also gives 0 when meminfo has no HugePages_Total line, so 0 means different things in the
// two uses.
TEST(SweepHelpers, HugePages) {
  KxSimHostProbe sim;
  kx_set_host_probe(&sim);
  sim.card_set().nr_hugepages = 12;
  EXPECT_EQ(set_hugepages(-1), 12);
  EXPECT_EQ(set_hugepages(300), 0);
  EXPECT_EQ(sim.card_set().nr_hugepages, 300);
  EXPECT_EQ(set_hugepages(-1), 300);
  sim.card_set().meminfo = "HugePages_Total: 5\nHugePages_Total:   9\nMemFree: 1 kB\n";
  EXPECT_EQ(set_hugepages(-1), 9);  // the last such line
  sim.card_set().meminfo = "MemFree: 1 kB\n";
  EXPECT_EQ(set_hugepages(-1), 0);
  // The probe is a local object behind a global pointer, so the pointer must be reset before the
  // function returns.
  kx_set_host_probe(nullptr);
}

}  // namespace
