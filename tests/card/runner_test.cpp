// The reference runner: starting cores on their threads, the stop poll over
// cores and descriptor rings, and the single-thread run with its bounds.
#include <chrono>
#include <string>
#include <thread>
#include <yaml-cpp/yaml.h>

#include "load_test_util.h"
#include "zr_except.h"
#include "zr_inst.h"
#include "zr_program.h"

namespace {

constexpr uint64_t kMonc = 0x3f00000000000000ULL;
constexpr uint64_t kStandIn = 0x4800000000000000ULL;  // opcode 0x48, given a test handler

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void reset_flags() {
  std::memset(gCoreStopFlag, 0, sizeof gCoreStopFlag);
  std::memset(gDMAStopFlag, 0, sizeof gDMAStopFlag);
}

// A node of the given mode, identity-mapped, running words from the program base.
Node* program_node(const char* mode, const std::vector<uint64_t>& words) {
  Node* node = zrsim_kx_init(3, mode, 0, 0);
  node->memory_end = zrtest::MEMORY_END;
  for (uint32_t i = 0; i < node->core_count; ++i) {
    std::lock_guard<CoreMutex> lock(*node->cores[i]->core_mutex);
    zrtest::map_identity(*node->cores[i]);
    node->cores[i]->user_area->IC = zrtest::PROGRAM_BASE;
  }
  zrtest::load_words(*node, zrtest::PROGRAM_BASE, words);
  node->node_list = {0};
  node->core_list = {0, 1, 2};
  node->peers[0] = node;
  // Core threads run whenever EXS is not a stop: let them reach their wait
  // before a test changes EXS.
  if (std::string(mode) == "Ref") std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return node;
}

TEST(Runner, MultiStartsListedCoresAndThePollSeesThemStop) {
  reset_flags();
  Node* node = program_node("Ref", {kMonc});
  node->cores[1]->still = 1;
  gCoreStopFlag[1] = 1;  // a still core counts as stopped from the start
  {
    std::lock_guard<CoreMutex> l0(*node->cores[0]->core_mutex);
    node->cores[0]->exs_page->EXS = 0;  // becomes a start request
  }
  {
    std::lock_guard<CoreMutex> l2(*node->cores[2]->core_mutex);
    node->cores[2]->exs_page->EXS = 0xe2;  // already requested: left as it is
  }
  std::vector<int> cores = {0, 1, 2};
  testing::internal::CaptureStdout();
  EXPECT_EQ(zrsim_do_sim_multi(node, 0, YAML::Node(), "", nullptr, 0, 0, cores, nullptr), 1);
  int stopped = 0;
  for (int poll = 0; poll < 5000 && !stopped; ++poll) {
    is_stopped_ZRSIM(node, &stopped);
    if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (int poll = 0; poll < 5; ++poll) is_stopped_ZRSIM(node, &stopped);  // later polls print nothing
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(count(out, "QFM: send start signal to Ref.Node0.Core0\n"), 1) << out;
  EXPECT_EQ(count(out, "QFM: send start signal to Ref.Node0.Core2\n"), 1) << out;
  EXPECT_EQ(count(out, "Core1"), 0) << out;
  EXPECT_EQ(count(out, "QFM: Node0.CORE[0] stopped.\n"), 1) << out;
  EXPECT_EQ(count(out, "QFM: Node0.CORE[2] stopped.\n"), 1) << out;
  EXPECT_EQ(count(out, "CORE[1] stopped"), 0) << out;
  {
    std::lock_guard<CoreMutex> l1(*node->cores[1]->core_mutex);
    EXPECT_EQ(node->cores[1]->exs_page->EXS, 1u);
    EXPECT_EQ(node->cores[1]->user_area->PMC[0], 0u);  // never ran
  }
  sw_kx_fini(node);
}

TEST(Runner, StartRequestOnlyForAZeroExs) {
  Node* node = program_node("Exp", {kMonc});
  node->cores[0]->exs_page->EXS = 0;
  node->cores[1]->exs_page->EXS = 0x1;  // stopped: not a start request, no signal
  node->cores[2]->exs_page->EXS = 0xe2;
  std::vector<int> cores = {0, 1, 2};
  testing::internal::CaptureStdout();
  zrsim_do_sim_multi(node, 0, YAML::Node(), "", nullptr, 0, 0, cores, nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(node->cores[0]->exs_page->EXS, 0xe2u);
  EXPECT_EQ(node->cores[1]->exs_page->EXS, 0x1u);
  EXPECT_EQ(node->cores[2]->exs_page->EXS, 0xe2u);
  EXPECT_EQ(out, "QFM: send start signal to Exp.Node0.Core0\nQFM: send start signal to Exp.Node0.Core2\n");
  sw_kx_fini(node);
}

TEST(Runner, PendingDescriptorKeepsThePollOpen) {
  reset_flags();
  Node* node = program_node("Exp", {kMonc});
  for (int c = 0; c < 3; ++c) node->cores[c]->exs_page->EXS = 1;
  node->node_reg_area->DMADES[35][127].word[0] = 0x3;  // a ring of a core not in the list counts
  int stopped = 1;
  testing::internal::CaptureStdout();
  for (int poll = 0; poll < 3; ++poll) is_stopped_ZRSIM(node, &stopped);
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(gDMAStopFlag[0], 0);
  node->node_reg_area->DMADES[35][127].word[0] = 0xe;  // finished
  node->node_reg_area->DMADESP[0].word[0] = 0x10;      // status 0 in the low four bits
  is_stopped_ZRSIM(node, &stopped);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(gDMAStopFlag[0], 1);
  sw_kx_fini(node);
}

// A stop pending (EXS bits 11) is completed by the core thread: EXS still
// changes and the handlers have not run, so the poll waits for it.
TEST(Runner, StopPendingCoreIsNotStoppedYet) {
  reset_flags();
  Node* node = program_node("Exp", {kMonc});
  node->cores[0]->exs_page->EXS = 1;
  node->cores[1]->exs_page->EXS = 0x1000000000003ULL;
  node->cores[2]->exs_page->EXS = 1;
  int stopped = 1;
  testing::internal::CaptureStdout();
  is_stopped_ZRSIM(node, &stopped);
  EXPECT_EQ(stopped, 0);
  node->cores[1]->exs_page->EXS = 0x1000000000001ULL;
  is_stopped_ZRSIM(node, &stopped);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(count(out, "QFM: Node0.CORE[1] stopped.\n"), 1) << out;
  sw_kx_fini(node);
}

// The loaders fill card memory with plain stores after their last hold of
// the node mutex (the rings and controls), and nothing but the poll's wake-up
// hands the node to its DMA thread: the wake-up must order those stores
// before the thread's pass, which takes the node mutex as soon as it wakes
// (the thread-sanitizer build reports the copy's loads otherwise).
TEST(Runner, DmaWakeUpHandsTheLoadedMemoryToTheDmaThread) {
  constexpr uint64_t kFrom = 0x1000, kTo = 0x3000, kWords = 32;
  testing::internal::CaptureStdout();
  Node* node = zrsim_kx_init(1, "Ref", 0, 0);
  node->memory_end = zrtest::MEMORY_END;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the DMA thread reaches its wait
  {
    std::lock_guard<std::mutex> lock(node->node_mutex);
    const uint64_t d[4] = {1, (8 * kWords) | (6ULL << 40) | (6ULL << 36), kFrom, kTo};
    node->update_pdma_dsc(d, 0);
    const uint64_t run[2] = {1, 0};
    node->update_pdma_ctl_reg(run);
  }
  auto word = [](uint64_t k) { return 0x1111111111111111ULL * (k % 15 + 1); };
  for (uint64_t k = 0; k < kWords; ++k) zrsim_memory_store8b_WQ(node->memory, kFrom + 8 * k, word(k));
  wakeup_dma(node);
  // The node mutex stays free meanwhile, as it does while the poll takes the core mutexes.
  bool done = false;
  for (int wait = 0; wait < 100 && !done; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The descriptor's status is read under the mutex only once the thread had its chance.
    if (wait < 20) continue;
    std::lock_guard<std::mutex> lock(node->node_mutex);
    done = (node->node_reg_area->DMADESP[0].word[0] & 0xF) == 0xE;
  }
  EXPECT_TRUE(done);
  for (uint64_t k = 0; k < kWords; ++k) EXPECT_EQ(load8(node->memory, kTo + 8 * k), word(k)) << k;
  {
    std::lock_guard<std::mutex> lock(node->node_mutex);
    node->node_reg_area->DMACTLP[0] = 2;  // closed
  }
  sw_kx_fini(node);
  testing::internal::GetCapturedStdout();
}

// Stops the core as the driver's handler does.
void stop_handler(kx_core core) { core->exs_page->EXS |= 1; }

TEST(Runner, SingleRunsToTheMonitorCall) {
  Node* node = program_node("Exp", {kStandIn, kStandIn, kMonc, kStandIn});
  Instruction::set_stand_in(0x48, [](Instruction&, Core*) -> exe_except_t { return 0; });
  zrsim_register_exception_handler_x(node->cores[0], stop_handler);
  node->cores[0]->exs_page->EXS = 0xe2;
  std::vector<int> one = {0};
  testing::internal::CaptureStdout();
  zrsim_do_sim_single(node, 0, YAML::Node(), "", nullptr, 2, 0, one, nullptr);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(node->cores[0]->user_area->PMC[0], 3u);
  EXPECT_NE(node->cores[0]->exs_page->EXS & zrexc::MONC, 0u);
  EXPECT_EQ(zrsim_single_stalled, 0);
  Instruction::set_stand_in(0x48, nullptr);
  sw_kx_fini(node);
}

TEST(Runner, SingleWithoutProgressEndsAfterBoundedRounds) {
  zrsim_single_stalled = 0;
  Node* node = program_node("Exp", {kStandIn});
  // Every round raises a memory exception before anything is counted: the
  // core never advances.
  Instruction::set_stand_in(0x48, [](Instruction&, Core* c) -> exe_except_t {
    --c->user_area->PMC[0];
    c->user_area->IC -= 8;
    return zrexc::MEM_ACCESS;
  });
  zrsim_register_exception_handler_x(node->cores[0], stop_handler);
  std::vector<int> one = {0};
  testing::internal::CaptureStdout();
  zrsim_do_sim_single(node, 0, YAML::Node(), "", nullptr, 2, 0, one, nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(zrsim_single_stalled, 1);
  EXPECT_NE(out.find("QFM: Node0.Core0 made no progress in single thread mode; run given up"), std::string::npos);
  // Kind 0 stops at the first stop, without a monitor call.
  zrsim_single_stalled = 0;
  zrsim_do_sim_single(node, 0, YAML::Node(), "", nullptr, 0, 0, one, nullptr);
  EXPECT_EQ(zrsim_single_stalled, 0);
  Instruction::set_stand_in(0x48, nullptr);
  sw_kx_fini(node);
}

TEST(Runner, SingleWithAFailingFetchIsBounded) {
  zrsim_single_stalled = 0;
  const uint64_t saved = zrsim_single_inst_cap;
  zrsim_single_inst_cap = 10000;
  Node* node = program_node("Exp", {kMonc});
  node->memory_end = 0;  // every fetch fails
  std::vector<int> one = {0};
  testing::internal::CaptureStdout();
  zrsim_do_sim_single(node, 0, YAML::Node(), "", nullptr, 2, 0, one, nullptr);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(zrsim_single_stalled, 1);
  zrsim_single_inst_cap = saved;
  sw_kx_fini(node);
}

TEST(Runner, SingleThatNeverStopsIsCapped) {
  zrsim_single_stalled = 0;
  const uint64_t saved = zrsim_single_inst_cap;
  zrsim_single_inst_cap = 5000;
  Node* node = program_node("Exp", {kStandIn});
  // The stand-in jumps back onto itself: a core that never stops.
  Instruction::set_stand_in(0x48, [](Instruction&, Core* c) -> exe_except_t {
    c->user_area->IC -= 8;
    return 0;
  });
  std::vector<int> one = {0};
  testing::internal::CaptureStdout();
  zrsim_do_sim_single(node, 0, YAML::Node(), "", nullptr, 2, 0, one, nullptr);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(zrsim_single_stalled, 1);
  EXPECT_EQ(node->cores[0]->user_area->PMC[0], 5000u);
  EXPECT_EQ(node->cores[0]->inst_limit, 0u);  // the caller's limit is restored
  // With the caller's own limit the end is a normal one.
  zrsim_single_stalled = 0;
  node->cores[0]->inst_limit = 6000;
  zrsim_do_sim_single(node, 0, YAML::Node(), "", nullptr, 2, 0, one, nullptr);
  EXPECT_EQ(zrsim_single_stalled, 0);
  EXPECT_EQ(node->cores[0]->user_area->PMC[0], 6000u);
  Instruction::set_stand_in(0x48, nullptr);
  zrsim_single_inst_cap = saved;
  sw_kx_fini(node);
}

TEST(Runner, SingleStoresExsWhereExsrarPoints) {
  Node* node = program_node("Exp", {kMonc});
  zrsim_register_exception_handler_x(node->cores[0], stop_handler);
  node->cores[0]->sys60_area->EXSRAR = 0x5000000 | 1;
  std::vector<int> one = {0};
  testing::internal::CaptureStdout();
  zrsim_do_sim_single(node, 0, YAML::Node(), "", nullptr, 0, 0, one, nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(load8(node->memory, 0x5000000), node->cores[0]->exs_page->EXS);
  EXPECT_NE(out.find("Setting EXS value to address (0000000005000000) that EXSRAR points...\n"), std::string::npos);
  sw_kx_fini(node);
}

TEST(Runner, BannerInTheCoreLog) {
  Node* node = program_node("Exp", {kMonc});
  std::FILE* f = std::tmpfile();
  node->cores[0]->trace_log = f;
  node->cores[0]->exs_page->EXS = 1;
  std::vector<int> one = {0};
  testing::internal::CaptureStdout();
  zrsim_do_sim_multi(node, 0, YAML::Node(), "", nullptr, 0, 0, one, nullptr);
  testing::internal::GetCapturedStdout();
  std::rewind(f);
  std::string text;
  char buf[512];
  while (std::fgets(buf, sizeof buf, f)) text += buf;
  const std::string eq(51, '=');
  EXPECT_EQ(text.rfind(eq + "\n    ", 0), 0u) << text;
  EXPECT_NE(text.find("0.80"), std::string::npos);
  EXPECT_NE(text.find(eq + "\nMulti Thread mode\n\n\nLog of Node0.Core0 ...\n\n"), std::string::npos) << text;
  node->cores[0]->trace_log = nullptr;
  std::fclose(f);
  sw_kx_fini(node);
}

}  // namespace
