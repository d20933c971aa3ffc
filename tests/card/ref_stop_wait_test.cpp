// The wait between the reference stop polls: it ends when a core of the card
// completes its stop, never misses a stop completed before it began, and the
// end of the run waits for the stops still being completed.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <yaml-cpp/yaml.h>

#include "load_test_util.h"
#include "zr_program.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kMonc = 0x3f00000000000000ULL;

std::atomic<int> handler_done{0};

// A slow handler: the core reads stopped long before it returns.
void slow_handler(kx_core) {
  std::this_thread::sleep_for(200ms);
  handler_done.store(1);
}

Node* ref_node() {
  Node* node = zrsim_kx_init(3, "Ref", 0, 0);
  node->memory_end = zrtest::MEMORY_END;
  for (uint32_t i = 0; i < node->core_count; ++i) {
    std::lock_guard<CoreMutex> lock(*node->cores[i]->core_mutex);
    zrtest::map_identity(*node->cores[i]);
    node->cores[i]->user_area->IC = zrtest::PROGRAM_BASE;
  }
  zrtest::load_words(*node, zrtest::PROGRAM_BASE, {kMonc});
  node->node_list = {0};
  node->core_list = {0};
  node->peers[0] = node;
  std::memset(gCoreStopFlag, 0, sizeof gCoreStopFlag);
  std::memset(gDMAStopFlag, 0, sizeof gDMAStopFlag);
  // Core threads run whenever EXS is not a stop: let them reach their wait first.
  std::this_thread::sleep_for(100ms);
  return node;
}

void start(Node* node, uint64_t exs) {
  {
    std::lock_guard<CoreMutex> lock(*node->cores[0]->core_mutex);
    node->cores[0]->exs_page->EXS = exs;
  }
  std::vector<int> cores = {0};
  zrsim_do_sim_multi(node, 0, YAML::Node(), "", nullptr, 2, 0, cores, nullptr);
}

TEST(RefStopWait, EndsAtAStopCompletedBeforeOrDuringTheWait) {
  struct Case {
    const char* name;
    std::chrono::milliseconds before_wait;  // the core stops meanwhile when long
  };
  for (const Case& c : {Case{"during", 0ms}, Case{"before", 300ms}}) {
    Node* node = ref_node();
    testing::internal::CaptureStdout();
    const ZrsimStopMarks mark = stop_mark_ZRSIM(node);
    start(node, 0xe2);
    std::this_thread::sleep_for(c.before_wait);
    const auto t0 = Clock::now();
    wait_ZRSIM(node, mark, 20s);
    const auto waited = Clock::now() - t0;
    int stopped = 0;
    is_stopped_ZRSIM(node, &stopped);
    testing::internal::GetCapturedStdout();
    EXPECT_LT(waited, 10s) << c.name << ": the wait ran to its limit";
    EXPECT_EQ(stopped, 1) << c.name;
    sw_kx_fini(node);
  }
}

TEST(RefStopWait, WithEveryCoreSeenStoppedItWaitsItsLimit) {
  Node* node = ref_node();
  gCoreStopFlag[0] = 1;  // only descriptors could be left: nothing ends the wait early
  const ZrsimStopMarks mark = stop_mark_ZRSIM(node);
  const auto t0 = Clock::now();
  wait_ZRSIM(node, mark, 50ms);
  EXPECT_GE(Clock::now() - t0, 50ms);
  sw_kx_fini(node);
}

TEST(RefStopWait, SettleWaitsForAStopStillBeingCompleted) {
  Node* node = ref_node();
  handler_done.store(0);
  zrsim_register_exception_handler_x(node->cores[0], slow_handler);
  testing::internal::CaptureStdout();
  start(node, 0xee);  // EXS bits 2-3: the stop calls the core's handler
  int stopped = 0;
  for (int round = 0; round < 1000 && !stopped; ++round) {
    const ZrsimStopMarks mark = stop_mark_ZRSIM(node);
    is_stopped_ZRSIM(node, &stopped);
    if (!stopped) wait_ZRSIM(node, mark, 10ms);
  }
  ASSERT_EQ(stopped, 1);
  settle_ZRSIM(node, 60s);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(handler_done.load(), 1) << "the run was taken as ended while its stop was being completed";
  sw_kx_fini(node);
}

}  // namespace
