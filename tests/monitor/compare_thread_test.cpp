// Per-core compare threads: the expected image built per core, the verdict
// lines, the reports in core order in the card's result file, the node-level
// result carried in, the reserve nodes of the single-core serial modes and a
// thread that cannot be made.
#include <atomic>
#include <cstdlib>
#include <vector>

#include "compare_fixture.h"
#include "text_util.h"

using testtext::count_of;

namespace {

// Plants expected and actual state in the card's nodes, runs the per-core compare and reads back
// what it reported. A test names the card's cores, loads a unit document, fills registers and
// memory of the node under test and then calls run(), which returns the verdict and captures
// standard output. The reports themselves go to the temporary file that SetUp attaches to the Ref
// node, and result_text() reads them from there. SetUp has to come before the values are planted,
// because it clears the registers of all 18 cores in both nodes.
bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class CompareThreads : public CompareTest {
 protected:
  void SetUp() override {
    CompareTest::SetUp();
    result_file_ = std::tmpfile();
    ASSERT_NE(result_file_, nullptr);
    ref_->node_log = result_file_;
    quiet([&] {
      for (int c = 0; c < 18; ++c) {
        ref_->cores[c]->clear_svr(0);
        imp_->cores[c]->clear_svr(0);
        // After the clear, which empties the ATB too: L_KXMEM entries are translated.
        mon.init_core_atb(imp_.get(), c);
        imp_->cores[c]->still = 1;
      }
    });
  }
  // Detaches the log before closing it, so the Ref node does not keep a pointer to a closed file.
  // The null test covers a SetUp that stopped at its assertion, since gtest runs TearDown even
  // then. One test also calls this by hand between rounds.
  void TearDown() override {
    ref_->node_log = nullptr;
    if (result_file_) std::fclose(result_file_);
    result_file_ = nullptr;
  }
  // Flushes first so that buffered report text is in the file, then reads from the start to the
  // end. The position is left at the end of the file, so a later run would append unless the test
  // rewinds.
  std::string result_text() {
    std::fflush(result_file_);
    std::rewind(result_file_);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, result_file_)) > 0) text.append(buf, n);
    return text;
  }
  // node_result is the verdict of the node-level compare that the cores start from, 1 for good and
  // 0 for bad. The result starts at -1 so that a real 0 or 1 can be told from no answer.
  int run(int node_result, std::string* said = nullptr) {
    int v = -1;
    const std::string out = stdout_of([&] { v = mon.compare_core_resources(CARD, "L_NODE0", node_result); });
    if (said) *said = out;
    return v;
  }
  // Three cores, logical 0-2, each expecting its own SR and memory word.
  void three_cores() {
    // The list order 5, 1, 3 is deliberately not numeric: a report sorted by physical number would
    // differ from one in logical order. The three assignments below give the reverse mapping and
    // must agree with this list.
    mon.unit_cores[CARD] = {5, 1, 3};
    ref_->logical_core[5] = 0;
    ref_->logical_core[1] = 1;
    ref_->logical_core[3] = 2;
    std::string scenario;
    for (int l = 0; l < 3; ++l) {
      const std::string n = std::to_string(l);
      // For l = 1 this gives L_CORE1 with SR10 expected as 2 and the eight-byte word at hex
      // address 101000 expected as a1.
      scenario += "      L_CORE" + n + ":\n        CORE_SVR:\n          EXPD: {SR10: '" + std::to_string(l + 1) +
                  "'}\n        L_KXMEM:\n          EXPD: [{addr: '10" + n +
                  "000', size: '8', byte: '8', data: ['a" + n + "']}]\n";
    }
    load_unit("FT_T3", scenario);
    // Same order as unit_cores, so that logical core l is planted in the physical core that will
    // be compared with section L_CORE<l>: core 5 gets SR10 = 1, core 1 gets 2 and core 3 gets 3.
    const int phys[3] = {5, 1, 3};
    for (int l = 0; l < 3; ++l) {
      imp_->cores[phys[l]]->user_area->SR[10] = l + 1;
      // Matches the addresses and data in the document: l = 2 writes 0xa2 at 0x102000.
      put(imp_.get(), 0x100000 + l * 0x1000, 0xa0 + l);
    }
  }
  FILE* result_file_ = nullptr;
};

TEST_F(CompareThreads, ACoreWithoutExpdIsOkAndReportsIcOnly) {
  mon.unit_cores[CARD] = {4};
  load_unit("FT_A", "      L_CORE0:\n        CORE_SVR:\n          INIT: {SR00: '1'}\n");
  imp_->cores[4]->user_area->SR[0] = 1;
  // The IC differs from the expected 0, yet the verdict is OK because the reported mask is 0. SR00
  // is set too but has only an INIT entry, so it must not show up in the report.
  imp_->cores[4]->user_area->IC = 0x40;
  std::string said;
  EXPECT_EQ(run(1, &said), 1);
  EXPECT_EQ(result_text(), "\n--- Node1.Core4 SVR results shown below. ---\n"
                           "\n   REG NAME      : IC\n"
                           "     ACTUAL      : 0000 0000 0000 0040\n"
                           "     EXPECT      : 0000 0000 0000 0000\n"
                           "     MASK        : 0000 0000 0000 0000\n"
                           "Node1.Core4.FT_A <RESULT: OK>\n\n");
  EXPECT_NE(said.find("-- compare_core_resource_body kx1:core4--\n"), std::string::npos);
  EXPECT_NE(said.find("Node1.Core4.FT_A <RESULT: OK>\n\n"), std::string::npos);
  EXPECT_NE(said.find("Compare thread 4 joined.\n"), std::string::npos);
}

TEST_F(CompareThreads, ThreeCoresReportInCoreOrder) {
  three_cores();
  std::string said;
  EXPECT_EQ(run(1, &said), 1);
  const std::string text = result_text();
  const size_t p5 = text.find("Node1.Core5.FT_T3 <RESULT: OK>\n\n");
  const size_t p1 = text.find("Node1.Core1.FT_T3 <RESULT: OK>\n\n");
  const size_t p3 = text.find("Node1.Core3.FT_T3 <RESULT: OK>\n\n");
  ASSERT_NE(p5, std::string::npos) << text;
  ASSERT_NE(p1, std::string::npos);
  ASSERT_NE(p3, std::string::npos);
  EXPECT_LT(p5, p1);
  EXPECT_LT(p1, p3);
  // Each report ends with its verdict line; the last one ends the file.
  EXPECT_TRUE(ends_with(text, "Node1.Core3.FT_T3 <RESULT: OK>\n\n"));
  EXPECT_EQ(count_of(text, "<RESULT:"), 3u);
  EXPECT_NE(text.find("--- Node1.Core1 L_KXMEM result ---\n"
                      "\n   KX MEM DATA   : ADDRESS 101000 (101000)\n"
                      "     ACTUAL(0000): 00000000000000a1 \n"),
            std::string::npos);
  const size_t j5 = said.find("Compare thread 5 joined.\n");
  const size_t j1 = said.find("Compare thread 1 joined.\n");
  const size_t j3 = said.find("Compare thread 3 joined.\n");
  ASSERT_NE(j5, std::string::npos);
  EXPECT_LT(j5, j1);
  EXPECT_LT(j1, j3);
  // The expected image of every core is in the "Ref" node.
  EXPECT_EQ(ref_->cores[3]->user_area->SR[10], 3u);
  // Bit 0 of the marker word says that the register has an EXPD entry; logical core 2 runs on
  // physical core 3.
  EXPECT_EQ(cnt_->cores[3]->user_area->SR[10] & 1, 1u);
}

TEST_F(CompareThreads, AnInjectedFaultFailsExactlyItsCore) {
  // Each entry breaks one value set by three_cores: core 1 should hold 2 in SR10, core 3 should
  // find 0xa2 at 0x102000, and core 5 should hold 1 in SR10.
  const struct {
    const char* what;
    void (*fault)(Node* imp);
    int bad_core;
  } faults[] = {
      {"register of core 1", [](Node* n) { n->cores[1]->user_area->SR[10] = 0x99; }, 1},
      {"memory of core 3", [](Node* n) { CompareTest::put(n, 0x102000, 0x77); }, 3},
      {"register of core 5", [](Node* n) { n->cores[5]->user_area->SR[10] = 0; }, 5},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.what);
    // Every round needs an empty result file and cleared registers, and the old file must be
    // closed before SetUp opens another. Memory changed by the previous round is put right by
    // three_cores, which rewrites all three words.
    TearDown();
    SetUp();
    three_cores();
    f.fault(imp_.get());
    EXPECT_EQ(run(1), 0);
    const std::string text = result_text();
    for (int c : {5, 1, 3}) {
      const std::string line = "Node1.Core" + std::to_string(c) + ".FT_T3 <RESULT: " + (c == f.bad_core ? "NG" : "OK");
      EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    // The other two cores must not merely pass; no line of theirs may carry a BAD mark either.
    EXPECT_EQ(count_of(text, "BAD"), 1u) << text;
  }
}

// Registers and memory all match here, so the NG comes from the node result of 0 alone and no BAD
// line appears.
TEST_F(CompareThreads, ANodeLevelFailureMakesEveryCoreNg) {
  three_cores();
  EXPECT_EQ(run(0), 0);
  const std::string text = result_text();
  EXPECT_EQ(count_of(text, "<RESULT: NG>"), 3u);
  EXPECT_EQ(count_of(text, "BAD"), 0u);
}

std::atomic<int> g_creates{0};
// fetch_add returns the count before the call, so the values 0, 1, 2 make the second creation fail
// and let the first and third through. The test resets the counter before use.
int fail_second(pthread_t* t, const pthread_attr_t* a, void* (*f)(void*), void* arg) {
  if (g_creates.fetch_add(1) == 1) return 11;  // EAGAIN
  return pthread_create(t, a, f, arg);
}

TEST_F(CompareThreads, ACoreWhoseThreadCannotBeMadeIsComparedHereAndNeverJoined) {
  three_cores();
  imp_->cores[1]->user_area->SR[10] = 0x99;  // the core without a thread fails
  g_creates = 0;
  mon.create_compare_thread = fail_second;
  std::string said;
  EXPECT_EQ(run(1, &said), 0);
  // The failure does not end the loop: a thread for the third core is still asked for.
  EXPECT_EQ(g_creates.load(), 3);
  EXPECT_NE(said.find("DRK: [Error] failed to create thread.\n"), std::string::npos);
  EXPECT_NE(said.find("Compare thread 5 joined.\n"), std::string::npos);
  EXPECT_EQ(said.find("Compare thread 1 joined.\n"), std::string::npos);
  EXPECT_NE(said.find("Compare thread 3 joined.\n"), std::string::npos);
  const std::string text = result_text();
  const size_t p5 = text.find("Node1.Core5.FT_T3 <RESULT: OK>");
  const size_t p1 = text.find("Node1.Core1.FT_T3 <RESULT: NG>");
  const size_t p3 = text.find("Node1.Core3.FT_T3 <RESULT: OK>");
  ASSERT_NE(p1, std::string::npos) << text;
  // The report made without a thread still takes its place between those of cores 5 and 3.
  EXPECT_LT(p5, p1);
  EXPECT_LT(p1, p3);
}

TEST_F(CompareThreads, PhysicalCoreSectionsByTheCoresOwnNumber) {
  mon.set_flag(ftflag::PHYSICAL_CORE);
  mon.unit_cores[CARD] = {2};
  load_unit("FT_P", "      P_CORE2:\n        CORE_SVR:\n          EXPD: {SR01: '5'}\n");
  imp_->cores[2]->user_area->SR[1] = 6;
  EXPECT_EQ(run(1), 0);
  EXPECT_NE(result_text().find("REG NAME      : SR[01]                   : BAD"), std::string::npos);
}

// Two cores share one expected node image, but each is judged by the memory and registers of its
// own reserve node. Core 0 matches; core 4 has 0x54 where 0x55 is expected, so it alone is NG.
TEST_F(CompareThreads, SerialModeComparesTheNodeMemoryAgainstEachCoresReserveNode) {
  mon.set_flag(ftcmp::SINGLE_CORE_SERI);
  mon.unit_cores[CARD] = {0, 4};
  load_unit("FT_S",
            "      P_KXMEM:\n        EXPD: [{addr: '5000', size: '8', byte: '8', data: ['55']}]\n"
            "      L_CORE0:\n        CORE_SVR:\n          EXPD: {SR02: '2'}\n");
  std::unique_ptr<Node> reserve[2];
  for (int j = 0; j < 2; ++j) {
    const int c = j == 0 ? 0 : 4;
    reserve[j] = std::make_unique<Node>(18, "Reserve", 0, 0);
    reserve[j]->card = CARD;
    reserve[j]->memory_end = 1ULL << 36;
    reserve[j]->companion = cnt_.get();
    reserve[j]->cores[c]->clear_svr(0);
    reserve[j]->cores[c]->user_area->SR[2] = 2;
    // The monitor gets a plain pointer while the local array owns the node, which is why the
    // entries are set back to null at the end of the test.
    mon.reserve[CARD][c] = reserve[j].get();
  }
  imp_->cores[4]->exs_mask = 0x3;  // copied into the reserve node's core
  // The expected node image (as the serial run loads it before the compare).
  put(ref_.get(), 0x5000, 0x55);
  put(reserve[0].get(), 0x5000, 0x55);
  put(reserve[1].get(), 0x5000, 0x54);  // core 4's run left a wrong word
  put(imp_.get(), 0x5000, 0x55);        // the "Imp" node is not looked at
  EXPECT_EQ(run(1), 0);
  const std::string text = result_text();
  EXPECT_EQ(count_of(text, "--- Node1 P_KXMEM result ---\n"), 2u);
  EXPECT_NE(text.find("Node1.Core0.FT_S <RESULT: OK>"), std::string::npos) << text;
  EXPECT_NE(text.find("Node1.Core4.FT_S <RESULT: NG>"), std::string::npos);
  EXPECT_EQ(reserve[1]->cores[4]->exs_mask, 0x3u);
  EXPECT_EQ(reserve[1]->cores[4]->still, 1);  // the Imp core was not started
  // With -o the "Imp" node is the node under test.
  mon.set_flag(ftflag::ALL_CARDS_ONCE);
  // The registers were so far correct only in the reserve nodes. Now that the Imp node is
  // compared, its cores need SR02 = 2 as well; its memory word at 0x5000 is already 0x55.
  for (int c : {0, 4}) imp_->cores[c]->user_area->SR[2] = 2;
  std::rewind(result_file_);
  EXPECT_EQ(run(1), 1);
  for (int c : {0, 4}) mon.reserve[CARD][c] = nullptr;
}

// Calls the thread body directly, without a thread. The result field is both input and output: it
// goes in as the node verdict 1 and comes back 0, because SR03 is 0 after the clear and 3 is
// expected.
TEST_F(CompareThreads, ABlockOnItsOwnFillsResultAndReport) {
  mon.unit_cores[CARD] = {4};
  load_unit("FT_B", "      L_CORE0:\n        CORE_SVR:\n          EXPD: {SR03: '3'}\n");
  thread_args a;
  a.slot = 4;
  a.card = CARD;
  a.text = const_cast<char*>("L_NODE0");
  a.result = 1;
  a.monitor = &mon;
  quiet([&] { FT_Monitor::compare_core_resource(&a); });
  EXPECT_EQ(a.result, 0);
  // Stops the test before a string is built from a null pointer. The report belongs to the caller,
  // who releases it with free.
  ASSERT_NE(a.report, nullptr);
  const std::string report = a.report;
  EXPECT_EQ(report.rfind("\n--- Node1.Core4 SVR results shown below. ---\n", 0), 0u);
  EXPECT_TRUE(ends_with(report, "Node1.Core4.FT_B <RESULT: NG>\n\n"));
  std::free(a.report);
}

}  // namespace
