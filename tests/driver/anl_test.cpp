// The failure analysis on a simulated card whose core 0 corrupts every
// scalar register it writes from its N-th executed instruction on.  The
// generated case keeps its layout, data and registers; core 0's program is
// replaced by one whose every instruction changes a compared register (a
// counted loop where a test needs one), so the first failing instruction is
// known independently of the analyser: instruction N when N is reached in
// program order, the loop's closing branch when N falls in a later pass of
// the loop.
#include "case_main_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>

#include "wq_err_msg.h"

using namespace casetest;

namespace {

uint64_t word(uint32_t op, uint32_t x, uint32_t y, uint32_t z, uint32_t d) {
  return (static_cast<uint64_t>((op << 24) | ((x & 0xff) << 16) | ((y & 0xff) << 8) | (z & 0xff)) << 32) | d;
}
constexpr uint32_t REG = 0x80;
constexpr uint32_t COUNTER = 20;  // the loop counter (not a compared register)

// A counted loop: the count instruction at `at` (1-based), `body`
// instructions, the decrement and the closing branch.
struct Loop {
  int at = 0;  // 0: no loop
  int body = 0;
  uint32_t count = 0;
  uint32_t form = 0x5c;
  uint32_t largest = 0;
  int closing() const { return at + body + 2; }
};

// The program of core 0: n instructions, each changing a compared register.
std::vector<uint64_t> program(int n, const Loop& loop) {
  std::vector<uint64_t> p;
  for (int i = 1; i <= n; ++i) {
    const uint32_t r = 32 + static_cast<uint32_t>(i % 24);
    if (loop.at != 0 && i == loop.at) {
      p.push_back(word(0x06, COUNTER, 0, 0, loop.count));
    } else if (loop.at != 0 && i > loop.at && i <= loop.at + loop.body) {
      const uint32_t b = 56 + static_cast<uint32_t>((i - loop.at - 1) % 8);
      p.push_back(word(0x06, b, 0, REG | b, 1));
    } else if (loop.at != 0 && i == loop.at + loop.body + 1) {
      p.push_back(word(0x06, COUNTER, 0, REG | COUNTER, 0xffffffffu));
    } else if (loop.at != 0 && i == loop.closing()) {
      p.push_back(word(0x18, 1, REG | COUNTER, 0, static_cast<uint32_t>(-8 * (loop.body + 1))));
    } else {
      p.push_back(word(0x06, r, 0, REG | r, static_cast<uint32_t>(i)));
    }
  }
  return p;
}

// Puts the program into core 0's buffer with its loop record.
void install(const std::vector<uint64_t>& p, const Loop& loop) {
  uint8_t* b = Mkinst_b[0][0];
  std::memset(b, 0, 8 * (p.size() + 8));
  for (size_t i = 0; i < p.size(); ++i) {
    const uint32_t w0 = static_cast<uint32_t>(p[i] >> 32), w1 = static_cast<uint32_t>(p[i]);
    std::memcpy(b + 8 * i, &w0, 4);
    std::memcpy(b + 8 * i + 4, &w1, 4);
  }
  check_inst_cnt[0] = static_cast<int32_t>(p.size()) + 3;
  Parameter.cmb_no = static_cast<int32_t>(p.size());
  send_exist_flg[0] = ret_exist_flg[0] = 0;
  anal_loop_ctrl_cnt_mkx[0] = 0;
  if (loop.at == 0) return;
  ANAL_LOOP_CTRL& r = anal_loop_ctrl_mkx[0][0][0];
  std::memset(&r, 0, sizeof r);
  const uint32_t w[8] = {static_cast<uint32_t>(8 * (loop.at - 1)),     static_cast<uint32_t>(8 * loop.at),
                         static_cast<uint32_t>(8 * loop.closing()),     static_cast<uint32_t>(8 * (loop.closing() - 1)),
                         loop.form,
                         8,
                         loop.largest,
                         0};
  std::memcpy(r.b, w, sizeof w);
  anal_loop_ctrl_cnt_mkx[0] = 1;
}

// What every probe ran: the cut and, with a loop, the count in the program.
struct Probe {
  int32_t cut;
  uint32_t count;
};
std::vector<Probe> g_probes;
int g_count_at = -1;  // byte offset of the count instruction, -1 none
// The fault goes away before this probe (0-based), -1 never.
int g_clear_faults_at = -1;

void record_probe(int32_t cut) {
  uint32_t c = 0;
  if (g_count_at >= 0) std::memcpy(&c, Mkinst_b[0][0] + g_count_at + 4, 4);
  if (static_cast<int>(g_probes.size()) == g_clear_faults_at) kxsim_clear_faults();
  g_probes.push_back({cut, c});
}

std::vector<int32_t> cuts() {
  std::vector<int32_t> v;
  for (const Probe& p : g_probes) v.push_back(p.cut);
  return v;
}

// The report lines between a start and an end line.
std::string section(const std::string& log, const std::string& from, const std::string& to) {
  const size_t a = log.find(from);
  if (a == std::string::npos) return "";
  const size_t b = log.find(to, a);
  return log.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

// Listing rows of a report: the instruction numbers, the marked ones and
// the mnemonics ("TAG  NNNNN  **  MNEMONIC ...", the tag 9 characters).
void listing(const std::string& report, std::vector<int>* rows, std::vector<int>* marked,
             std::vector<std::string>* names = nullptr) {
  std::istringstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 34 || line.find("IC=") == std::string::npos) continue;
    const int no = std::atoi(line.substr(11, 5).c_str());
    rows->push_back(no);
    if (line.substr(18, 2) == "**") marked->push_back(no);
    if (names != nullptr) {
      std::string m = line.substr(22, 11);
      m.erase(m.find_last_not_of(' ') + 1);
      names->push_back(m);
    }
  }
}

class Analysis : public CaseMain {
 protected:
  void SetUp() override {
    g_probes.clear();
    g_count_at = -1;
    g_clear_faults_at = -1;
  }
  void TearDown() override {
    g_clear_faults_at = -1;
    CaseMain::TearDown();
  }

  // One failing case analysed; the fault is set after the case is made.
  void analyse(const char* mode, int n, const Loop& loop, const std::string& fault,
               std::vector<std::string> lines = {}) {
    lines.push_back(std::string("exc_al=") + mode);
    lines.push_back("rep_md=spcl");  // reports with their instruction listing
    lines.push_back("cmb_no=" + std::to_string(n));
    start({0}, lines);
    exc_new_seed = 0x5eed;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(wq_case_make(), 0);
    install(program(n, loop), loop);
    g_count_at = loop.at != 0 ? 8 * (loop.at - 1) : -1;
    ASSERT_TRUE(kxsim_set_faults(fault.c_str())) << fault;
    wq_anl_probe_hook = record_probe;
    const auto t0 = std::chrono::steady_clock::now();
    result = wq_case_run();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    out = ::testing::internal::GetCapturedStdout();
    log_text = run_log();
    after = section(log_text, "ANALYZER REPORT START.", "ANALYZER REPORT END.");
    before = section(log_text, "BEFORE REPORT START.", "BEFORE REPORT END.");
  }

  // The sign bit: the loops' faults lie in their last pass, where the
  // corrupted counter ends the loop as the clean one does, so both sides run
  // the same instructions (the reference's counters carry over between runs).
  static std::string corrupt(int n) {
    return "corrupt:card=0,core=0,inst=" + std::to_string(n) + ",mask=0x8000000000000000";
  }

  int result = -1;
  double seconds = 0;
  std::string log_text, after, before;
};

// The decimal stepping of spcl for a first failure at f among n instructions
// (written out from the stepping rule: hundreds, then tens, then ones).
std::vector<int32_t> spcl_model(int n, int f) {
  std::vector<int32_t> v;
  int step = n >= 100 ? 100 : n >= 10 ? 10 : 1;
  int at = step;
  int base = 0;
  for (;;) {
    if (at > n) {
      // finer steps from the last position run
      while (step > 1 && base + step / 10 > n) step /= 10;
      if (step == 1) return v;
      step /= 10;
      at = base + step;
      continue;
    }
    v.push_back(at);
    if (at >= f) {
      if (step == 1) return v;
      base = at - step;
      step /= 10;
      at = base + step;
    } else {
      base = at;
      at += step;
    }
  }
}

TEST(SpclModel, TheWorkedExample) {
  const std::vector<int32_t> want = {100, 200, 110, 120, 130, 140, 150, 141, 142, 143, 144, 145, 146, 147};
  EXPECT_EQ(spcl_model(250, 147), want);
}

struct FirstFailing {
  const char* name;
  const char* mode;
  int n;
  int fault;  // N: the first corrupted executed instruction
  Loop loop;
  int first;   // the instruction the analysis must name
  int before;  // instructions kept in the before-error run
  uint32_t before_count;  // the loop count of the before-error run (loop cases)
};

const FirstFailing kFirst[] = {
    {"spcl_first", "spcl", 250, 1, {}, 1, 0, 0},
    {"spcl_middle", "spcl", 250, 147, {}, 147, 146, 0},
    {"spcl_last", "spcl", 250, 250, {}, 250, 249, 0},
    // Loop at 120 (two passes): body 121-125, decrement 126, closing branch
    // 127; the second pass starts at executed instruction 128, its third
    // body instruction is executed instruction 130.
    {"spcl_loop", "spcl", 250, 130, {120, 5, 2, 0x5c, 2}, 127, 127, 1},
    {"incr_first", "incr", 24, 1, {}, 1, 0, 0},
    {"incr_middle", "incr", 24, 13, {}, 13, 12, 0},
    {"incr_last", "incr", 24, 24, {}, 24, 23, 0},
    // Loop at 6: body 7-9, decrement 10, closing 11; executed 12 is the
    // first body instruction of the second pass.
    {"incr_loop", "incr", 24, 12, {6, 3, 2, 0x5c, 2}, 11, 11, 1},
};

class FirstFailingInstruction : public Analysis, public ::testing::WithParamInterface<FirstFailing> {};

TEST_P(FirstFailingInstruction, IsNamedMarkedAndTheRunBeforeItKeepsItsInstructions) {
  const FirstFailing& c = GetParam();
  analyse(c.mode, c.n, c.loop, corrupt(c.fault));
  EXPECT_EQ(result, 1) << "the case is bad";
  ASSERT_NE(log_text.find("analyzer started"), std::string::npos)
      << "exs_bad " << exs_bad << " Chk_DMA " << std::string(Chk_DMA, 18) << " timeout "
      << (out.find("TIMEOUT") != std::string::npos) << " except " << std::hex << except << "\n"
      << out.substr(0, 3000);
  EXPECT_EQ(count(log_text, "*** analyzer started mode=(" + std::string(c.mode) + ")                           ***\n"), 1);
  EXPECT_EQ(count(log_text, "*** analyzer terminated                                    ***\n"), 1);
  EXPECT_EQ(count(log_text, "compare error not found"), 0);

  // The probes: incr one by one, spcl by the decimal stepping; then the loop
  // counts at the closing branch; then the before-error run.
  std::vector<int32_t> want;
  if (std::string(c.mode) == "incr")
    for (int k = 1; k <= c.first; ++k) want.push_back(k);
  else
    want = spcl_model(c.n, c.first);
  if (c.loop.at != 0)
    for (uint32_t k = 0; k <= 2; ++k) want.push_back(c.first);  // counts 0, 1, 2: fails at 2
  want.push_back(c.before);
  EXPECT_EQ(cuts(), want);
  if (c.loop.at != 0) {
    ASSERT_GE(g_probes.size(), 4u);
    const size_t l = g_probes.size() - 4;
    EXPECT_EQ(g_probes[l].count, 0u);
    EXPECT_EQ(g_probes[l + 1].count, 1u);
    EXPECT_EQ(g_probes[l + 2].count, 2u);
    EXPECT_EQ(g_probes.back().count, c.before_count) << "the before-error run has the count one below the failing one";
  }

  // After-error report: the listing ends at the failing instruction, marked.
  ASSERT_FALSE(after.empty()) << log_text.substr(0, 3000);
  std::vector<int> rows, marked;
  listing(after, &rows, &marked);
  ASSERT_FALSE(rows.empty()) << after.substr(0, 3000);
  EXPECT_EQ(rows.back(), c.first);
  EXPECT_EQ(marked, std::vector<int>{c.first});
  EXPECT_NE(after.find("AFTER ERROR DETECTION DATA"), std::string::npos);
  EXPECT_NE(after.find("THE  RESULTS  OF ANALYZER"), std::string::npos);

  // Before-error report: the program of that run keeps `before`
  // instructions, then the stop sequence; nothing is marked.
  ASSERT_FALSE(before.empty());
  rows.clear();
  marked.clear();
  std::vector<std::string> names;
  listing(before, &rows, &marked, &names);
  // (At the program's end the loader's own stop sequence follows the cut's first word.)
  ASSERT_GE(static_cast<int>(names.size()), c.before + 3);
  for (int k = 0; k < c.before; ++k) EXPECT_TRUE(names[k] == "LEA" || names[k] == "BCR") << k + 1 << " " << names[k];
  EXPECT_EQ(names[c.before], "SMIR");
  const std::vector<std::string> stop(names.begin() + c.before, names.begin() + c.before + 3);
  const bool inside = c.before + 3 <= c.n;
  EXPECT_EQ(stop, inside ? (std::vector<std::string>{"SMIR", "SIC", "MONC"})
                         : (std::vector<std::string>{"SMIR", "SMIR", "SIC"}));
  EXPECT_TRUE(marked.empty());
  EXPECT_NE(before.find("BEFORE ERROR DETECTION DATA"), std::string::npos);
  EXPECT_EQ(AnlInstNo, c.before);
  EXPECT_EQ(Chk, 'B');
  EXPECT_EQ(Err_chk_md, 'B');
  if (std::string(c.mode) == "spcl")
    std::fprintf(stderr, "[ figures  ] %s: %zu probes, %.2f s\n", c.name, g_probes.size(), seconds);
}

INSTANTIATE_TEST_SUITE_P(Corrupted, FirstFailingInstruction, ::testing::ValuesIn(kFirst),
                         [](const ::testing::TestParamInfo<FirstFailing>& i) { return std::string(i.param.name); });

TEST_F(Analysis, ShiftFormLoopTriesEveryPowerUpToThePastTheLargest) {
  // The program loops 20 times; the fault hits in the 20th pass, so every
  // count of the record (largest 8) passes, 16 included, and the search
  // gives up after 16.
  Loop loop{10, 2, 20, 0x5d, 8};
  const int pass20 = 10 + 19 * 4 + 1;  // first body instruction of pass 20
  analyse("spcl", 60, loop, corrupt(pass20));
  const size_t n = g_probes.size();
  ASSERT_GE(n, 6u);
  std::vector<uint32_t> counts;
  for (size_t i = n - 6; i < n - 1; ++i) counts.push_back(g_probes[i].count);
  EXPECT_EQ(counts, (std::vector<uint32_t>{1, 2, 4, 8, 16}));
  for (size_t i = n - 6; i < n; ++i) EXPECT_EQ(g_probes[i].cut, loop.closing());
  // The search's result is one past the last value tried; the before-error
  // run gets the count of the value before it.
  EXPECT_EQ(g_probes.back().count, 16u);
  EXPECT_EQ(AnlInstNo, loop.closing());
}

TEST_F(Analysis, LoopSearchOffLeavesTheCountAndCutsOneEarlier) {
  Loop loop{6, 3, 2, 0x5c, 2};
  analyse("incr", 24, loop, corrupt(12), {"lop_cn=no"});
  std::vector<int32_t> want;
  for (int k = 1; k <= loop.closing(); ++k) want.push_back(k);
  want.push_back(loop.closing() - 1);
  EXPECT_EQ(cuts(), want);
  EXPECT_EQ(g_probes.back().count, 2u) << "the count is not touched";
  EXPECT_EQ(AnlInstNo, loop.closing() - 1);
}

class NotReproducible : public Analysis, public ::testing::WithParamInterface<const char*> {};

TEST_P(NotReproducible, IsLoggedAndTheLastRunReported) {
  const std::string mode = GetParam();
  g_clear_faults_at = 0;  // the fault is gone once the analysis starts
  const int n = mode == "incr" ? 12 : 200;
  analyse(mode.c_str(), n, {}, corrupt(5));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(count(log_text, "*** analyzer terminated... compare error not found         ***\n"), 1);
  EXPECT_EQ(count(log_text, "*** analyzer terminated                                    ***\n"), 0);
  std::vector<int32_t> want;
  if (mode == "incr")
    for (int k = 1; k <= n; ++k) want.push_back(k);
  else
    want = {100, 200};
  EXPECT_EQ(cuts(), want);
  EXPECT_EQ(AnlInstNo, n + 3);
  // The report of the last run, with the mode the re-run left.
  EXPECT_EQ(count(log_text, "ANALYZER REPORT START."), 1);
  EXPECT_EQ(count(log_text, "BEFORE REPORT START."), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, NotReproducible, ::testing::Values("incr", "spcl"));

TEST_F(Analysis, SpclWithARemainderEndsWithoutReport) {
  // Fails at 20 (tens), gone before the ones: 11 to 23 pass, and with the
  // remainder 3 of 23 the analysis ends without a report.
  g_clear_faults_at = 2;
  analyse("spcl", 23, {}, corrupt(15));
  std::vector<int32_t> want = {10, 20};
  for (int k = 11; k <= 23; ++k) want.push_back(k);
  EXPECT_EQ(cuts(), want);
  EXPECT_EQ(count(log_text, "compare error not found"), 0);
  EXPECT_EQ(count(log_text, "ANALYZER REPORT START."), 0);
}

}  // namespace
