#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "zr_inst.h"
#include "zr_program.h"

namespace {
using namespace zrexc;
using namespace std::chrono_literals;
using zrtest::inst_word;

// Ends the capture as well as reading it, so each CaptureStdout pairs with one call. Text from a
// core thread is complete only if that thread has been joined first.
std::string captured() {
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Takes core_mutex because a core's own thread may be changing EXS at the same moment.
uint64_t exs_of(Core& core) {
  std::lock_guard<CoreMutex> lock(*core.core_mutex);
  return core.exs_page->EXS;
}

// Waits (bounded) until the core's EXS says stopped.
bool wait_stopped(Core& core, std::chrono::milliseconds limit = 5000ms) {
  // The deadline turns a core that never stops into a false return, which the callers assert on,
  // rather than a hung test.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // The low two bits of EXS hold the state and 1 means stopped: 0xE1 and 0xE5 both match, 0xE2
    // and 0xE6 do not.
    if ((exs_of(core) & 3) == 1) return true;
    std::this_thread::sleep_for(50us);
  }
  return false;
}

// Storing EXS and notifying under one hold of the mutex keeps the wake-up from falling between the
// core thread's look at EXS and its wait.
void start(Core& core, uint64_t exs) {
  std::lock_guard<CoreMutex> lock(*core.core_mutex);
  core.exs_page->EXS = exs;
  core.run_cond->notify_all();
}

// A "Ref" node with threads, identity-mapped, running `words` from the program base.
Node* ref_node(int cores, const std::vector<uint64_t>& words) {
  // A "Ref" node has its core threads from here on, asleep in the stopped state. That is why the
  // setup below locks each core, and why the program can be loaded before anyone calls start. The
  // caller must give the node back with sw_kx_fini.
  Node* node = zrsim_kx_init(cores, "Ref", 0, 0);
  node->memory_end = zrtest::MEMORY_END;
  for (uint32_t i = 0; i < node->core_count; ++i) {
    std::lock_guard<CoreMutex> lock(*node->cores[i]->core_mutex);
    zrtest::map_identity(*node->cores[i]);
    node->cores[i]->user_area->IC = zrtest::PROGRAM_BASE;
  }
  zrtest::load_words(*node, zrtest::PROGRAM_BASE, words);
  return node;
}

exe_except_t h_ok(Instruction&, Core*) { return 0; }

class StandIn : public ::testing::Test {
 protected:
  void SetUp() override { Instruction::set_stand_in(0x48, h_ok); }
  void TearDown() override { Instruction::set_stand_in(0x48, nullptr); }
};

// Every register area and mask of a node starts on a cache line, whatever
// the heap gave before it: a vector register's 64-byte pieces never straddle
// two lines (the kernels ran at up to twice their time when they did).
TEST(Lifecycle, RegisterAreasStartOnACacheLine) {
  std::vector<void*> held;
  for (size_t size : {24u, 40u, 4000u, 0x80010u}) held.push_back(std::malloc(size));  // the heap not fresh
  for (int round = 0; round < 3; ++round) {
    Node node(3, "Exp", 0, 0);
    auto aligned = [](const void* p) { return reinterpret_cast<uintptr_t>(p) % 64 == 0; };
    for (uint32_t c = 0; c < node.core_count; ++c) {
      const Core& k = *node.cores[c];
      EXPECT_TRUE(aligned(k.user_area) && aligned(k.system_area) && aligned(k.exs_page) && aligned(k.sys60_area)) << c;
    }
    EXPECT_TRUE(aligned(node.common_area) && aligned(node.node_reg_area));
    EXPECT_TRUE(aligned(node.user_mask) && aligned(node.exs_mask_page) && aligned(node.system_mask) &&
                aligned(node.sys60_mask) && aligned(node.common_mask) && aligned(node.node_reg_mask));
    // Blocks of 8, 24 and 40 bytes, kept until the end, shift the heap between rounds so that the
    // next node does not simply get the same addresses again.
    held.push_back(std::malloc(8 + 16 * round));
  }
  for (void* p : held) std::free(p);
}

TEST(Lifecycle, ExpNodesHaveNoThreadsRefNodesSleepStopped) {
  testing::internal::CaptureStdout();
  Node* exp = zrsim_kx_init(18, "Exp", 0, 0);
  Node* ref = zrsim_kx_init(18, "Ref", 0, 0);
  Node* other = zrsim_kx_init(2, "Cnt", 0, 0);
  const std::string out = captured();
  EXPECT_EQ(zrsim_get_core_num(exp), 18);
  for (int i = 0; i < 18; ++i) {
    EXPECT_EQ(exs_of(*exp->cores[i]), 0u);
    EXPECT_FALSE(exp->core_threads[i].joinable());
    EXPECT_EQ(exs_of(*ref->cores[i]), 0xE1u);
    EXPECT_EQ(ref->core_launched[i], 1);
  }
  EXPECT_FALSE(exp->dma_thread.joinable());
  EXPECT_TRUE(ref->threads_running());
  EXPECT_TRUE(other->threads_running()) << "another mode text behaves like Ref";
  // One line each for the "Ref" and the "Cnt" node; the "Exp" node starts no DMA thread and prints
  // nothing.
  EXPECT_EQ(out, "Node: DMA Engine started.\nNode: DMA Engine started.\n");
  // Gives a core that wrongly runs time to show itself in EXS or PMC[0] before both are checked
  // again.
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(exs_of(*ref->cores[3]), 0xE1u) << "a sleeping core executes nothing";
  EXPECT_EQ(ref->cores[3]->user_area->PMC[0], 0u);
  sw_kx_fini(exp);
  sw_kx_fini(ref);
  sw_kx_fini(other);
}

TEST_F(StandIn, StartedCoreStopsWithTheExceptionInExs) {
  Node* node = ref_node(1, {inst_word(0x48, 0, 0, 0), inst_word(0x48, 0, 0, 0), inst_word(0x00, 0, 0, 0)});
  Core& core = *node->cores[0];
  testing::internal::CaptureStdout();
  // 0xE2 is state 2 with bits 2 and 3 clear: the stop is reported on stdout, but no handler is
  // asked for.
  start(core, 0xE2);
  ASSERT_TRUE(wait_stopped(core));
  sw_kx_fini(node);  // joins: every line is out
  const std::string out = captured();
  EXPECT_NE(out.find("CORE[0]: Exception  Illegal Instruction Format,  occured. Core stopped\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("No exception handler"), std::string::npos) << "bits 2 and 3 clear: no handler call";
}

TEST_F(StandIn, StopReportCallsTheFirstRegisteredHandler) {
  Node* node = ref_node(1, {inst_word(0x48, 0, 0, 0), inst_word(0x00, 0, 0, 0)});
  Core& core = *node->cores[0];
  static std::atomic<int> calls{0};
  calls = 0;
  // The handler adds 1 only when it gets core 0 and the very pointer that was registered, so a
  // final count of 1 proves the core, the argument and a single call together. The counter is
  // static because a lambda turned into a function pointer cannot capture.
  core.set_exception_handler_x_a([](kx_core c, void* arg) { calls += c->core_id == 0 && arg == &calls; }, &calls);
  start(core, 0xE6);
  ASSERT_TRUE(wait_stopped(core));
  // EXS can already say stopped while the handler has yet to run, so the count is polled with a
  // time limit of its own.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (calls == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50us);
  EXPECT_EQ(calls, 1);
  const uint64_t exs = exs_of(core);
  // Started as 0xE6, binary 11100110; only the low two bits change, from 10 to 01, which gives
  // 11100101.
  EXPECT_EQ(exs & 0xFF, 0xE5u) << "bits 7-2 kept, state stopped";
  EXPECT_EQ(exs & ~0xFFULL, ILLEGAL_INST);
  EXPECT_EQ(core.user_area->PMC[0], 1u);
  sw_kx_fini(node);
}

TEST_F(StandIn, NoHandlerLineWhenBit2AskedForOne) {
  Node* node = ref_node(1, {inst_word(0x00, 0, 0, 0)});
  testing::internal::CaptureStdout();
  // Bit 2 is set in 0xE6 but no handler was registered on this core, so the report prints a line
  // instead of calling one.
  start(*node->cores[0], 0xE6);
  ASSERT_TRUE(wait_stopped(*node->cores[0]));
  std::this_thread::sleep_for(20ms);
  sw_kx_fini(node);
  EXPECT_NE(captured().find("CORE[0]: No exception handler\n"), std::string::npos);
}

TEST_F(StandIn, ExsrarStoreOnlyIntoRegisteredHostMemory) {
  // Static so that the address outlives the core thread's use of it, and 8-byte aligned so that
  // the low bits are free for the 1 that EXSRAR carries beside the address.
  alignas(8) static uint64_t word;
  for (bool registered : {false, true}) {
    SCOPED_TRACE(registered);
    word = 0;
    Node* node = ref_node(1, {inst_word(0x00, 0, 0, 0)});
    Core& core = *node->cores[0];
    if (registered) node->register_host_memory(&word, sizeof word);
    {
      std::lock_guard<CoreMutex> lock(*core.core_mutex);
      core.sys60_area->EXSRAR = reinterpret_cast<uint64_t>(&word) | 1;
    }
    testing::internal::CaptureStdout();
    start(core, 0xE2);
    ASSERT_TRUE(wait_stopped(core));
    sw_kx_fini(node);  // the stop report has run once the thread is joined
    const std::string out = captured();
    if (registered) {
      // The stored value is the final EXS: the 0xE2 of the start turned into 0xE1, with the
      // exception bit above it.
      EXPECT_EQ(word, ILLEGAL_INST | 0xE1);
      EXPECT_NE(out.find("Setting EXS value to address"), std::string::npos) << out;
    } else {
      EXPECT_EQ(word, 0u);
      EXPECT_NE(out.find("is not registered host memory"), std::string::npos) << out;
    }
  }
}

TEST_F(StandIn, RunningWithoutStopReportGoesStraightToStopped) {
  alignas(8) static uint64_t word;
  word = 0;
  Node* node = ref_node(1, {inst_word(0x00, 0, 0, 0)});
  Core& core = *node->cores[0];
  node->register_host_memory(&word, sizeof word);
  {
    std::lock_guard<CoreMutex> lock(*core.core_mutex);
    // The same registered word and EXSRAR value that lead to a store in the test before, so the
    // start state 0 is the only reason for none here.
    core.sys60_area->EXSRAR = reinterpret_cast<uint64_t>(&word) | 1;
  }
  start(core, 0);
  ASSERT_TRUE(wait_stopped(core));
  sw_kx_fini(node);
  EXPECT_EQ(word, 0u) << "no EXSRAR store from state 00";
}

TEST_F(StandIn, ThousandStartStopCyclesLoseNoWakeUp) {
  Node* node = ref_node(1, {inst_word(0x48, 0, 0, 0), inst_word(0x00, 0, 0, 0)});
  Core& core = *node->cores[0];
  testing::internal::CaptureStdout();
  for (int cycle = 0; cycle < 1000; ++cycle) {
    {
      // IC, EXS and the notify share one hold of the mutex, so the woken core cannot start from
      // the IC the last cycle left. A lost wake-up would leave the state at 2 and make
      // wait_stopped time out.
      std::lock_guard<CoreMutex> lock(*core.core_mutex);
      core.user_area->IC = zrtest::PROGRAM_BASE;
      core.exs_page->EXS = 0xE2;
      core.run_cond->notify_all();
    }
    ASSERT_TRUE(wait_stopped(core)) << "cycle " << cycle;
  }
  captured();
  EXPECT_EQ(core.user_area->PMC[0], 1000u);
  sw_kx_fini(node);
}

// The cores are all waiting to be started, so teardown has to wake 18 threads itself; one left
// asleep would block the join.
TEST(Lifecycle, FiniJoinsPromptlyWhileCoresSleep) {
  Node* node = zrsim_kx_init(18, "Ref", 0, 0);
  const auto t0 = std::chrono::steady_clock::now();
  sw_kx_fini(node);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

TEST(Lifecycle, LaunchTwiceStartsOneThread) {
  Node* node = zrsim_kx_init(1, "Ref", 0, 0);
  const auto id = node->core_threads[0].get_id();
  // Init has already launched core 0, so this call must leave the running thread in place; the
  // unchanged thread id shows it.
  EXPECT_EQ(node->launch_core(0), 0);
  EXPECT_EQ(node->core_threads[0].get_id(), id);
  EXPECT_EQ(node->launch_core(7), 0) << "no such core: nothing";
  sw_kx_fini(node);
}

TEST_F(StandIn, ExecuteSimStopsAtTheInstructionLimit) {
  auto node = zrtest::make_node(1, "Exp");
  Core& core = *node->cores[0];
  core.user_area->PMC[0] = 10;
  // The limit is a value for PMC[0] to reach, not a number of instructions: from 10 to 13 three of
  // the eight words run, and IC moves 3 * 8 = 24 bytes.
  core.inst_limit = 13;
  const exe_except_t e = zrtest::run_program(*node, 0, std::vector<uint64_t>(8, inst_word(0x48, 0, 0, 0)));
  EXPECT_EQ(e, INST_LIMIT);
  EXPECT_EQ(core.user_area->PMC[0], 13u);
  EXPECT_EQ(core.user_area->IC, zrtest::PROGRAM_BASE + 24);
  EXPECT_EQ(core.exs_page->EXS & INST_LIMIT, 0u) << "the limit bit is not kept in EXS";
}

// Runs f in a thread of its own; a run that does not end in time fails the
// whole program at once instead of hanging the suite.
template <class F>
auto within(std::chrono::seconds limit, F f) {
  auto done = std::async(std::launch::async, f);
  if (done.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "FATAL: the run did not end within %lld s\n", static_cast<long long>(limit.count()));
    std::fflush(stderr);
    // The future of std::async waits for its task when destroyed, so returning or throwing here
    // would hang on the endless run. _Exit runs no destructors, and stderr is flushed by hand
    // before it.
    std::_Exit(1);
  }
  return done.get();
}

// A limited caller-thread run of a branch-to-self loop ends in every counter
// mode: by PMC00 when it counts up to the limit, else after as many
// instructions as the limit says.
TEST(Lifecycle, ExecuteSimWithALimitAlwaysEnds) {
  struct Case {
    const char* name;
    uint64_t pmmr, pmc_start, limit, pmc_end;
    bool backstop_line;
  };
  // In the last three rows PMC00 can never count up to the limit, so the instruction count ends
  // the run. Started at 500 with a limit of 100, it stops after 100 instructions at 600; with mode
  // 1 or 15 in the top four bits of PMMR the counter keeps its start value.
  const Case cases[] = {
      {"PMC00 counts to the limit", 0, 10, 13, 13, false},
      {"PMC00 stopped by PMMR mode 1", 1ULL << 60, 0, 100, 0, true},
      {"PMC00 stopped by PMMR mode 15", 0xFULL << 60, 7, 50, 7, true},
      {"PMC00 started above the limit", 0, 500, 100, 600, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = zrtest::make_node(1, "Exp");
    Core& core = *node->cores[0];
    core.user_area->PMMR = c.pmmr;
    core.user_area->PMC[0] = c.pmc_start;
    core.inst_limit = c.limit;
    // BC with the always condition back onto itself.
    zrtest::load_words(*node, zrtest::PROGRAM_BASE,
                       {inst_word(0x19, 0x0F, 0, 0, static_cast<uint32_t>(zrtest::PROGRAM_BASE))});
    testing::internal::CaptureStdout();
    const exe_except_t e = within(std::chrono::seconds(20), [&] { return node->execute_sim(0); });
    const std::string out = captured();
    EXPECT_EQ(e, INST_LIMIT);
    EXPECT_EQ(core.user_area->PMC[0], c.pmc_end);
    EXPECT_EQ(core.user_area->IC, zrtest::PROGRAM_BASE) << "the loop ran";
    EXPECT_EQ(core.exs_page->EXS & INST_LIMIT, 0u);
    const std::string line = "CORE[0]: " + std::to_string(c.limit) +
                             " instructions executed without PMC00 reaching the limit: run stopped\n";
    // Checked both ways: the line must appear when the instruction count ended the run and must be
    // absent when PMC00 did.
    EXPECT_EQ(out.find(line) != std::string::npos, c.backstop_line) << out;
  }
}

TEST_F(StandIn, ExecuteSimReturnsTheStoppingException) {
  auto node = zrtest::make_node(1, "Exp");
  Core& core = *node->cores[0];
  static int handled = 0;
  handled = 0;
  core.exception_handler_x = [](kx_core) { ++handled; };
  testing::internal::CaptureStdout();
  const exe_except_t e = zrtest::run_program(*node, 0, {inst_word(0x48, 0, 0, 0), inst_word(0x00, 0, 0, 0)});
  captured();
  EXPECT_EQ(e, ILLEGAL_INST);
  // The whole register is compared: on an "Exp" node EXS starts at 0, so nothing but the exception
  // bit is left.
  EXPECT_EQ(core.exs_page->EXS, ILLEGAL_INST);
  EXPECT_EQ(handled, 1);
}

TEST(Lifecycle, ExecuteSimOnAStillCore) {
  auto node = zrtest::make_node(1, "Exp");
  Core& core = *node->cores[0];
  core.still = 1;
  // The word would raise ILLEGAL_INST if it ran; getting MONC, state 1 and a zero count shows that
  // the core stopped before executing it.
  EXPECT_EQ(zrtest::run_program(*node, 0, {inst_word(0x00, 0, 0, 0)}), MONC);
  EXPECT_EQ(core.exs_page->EXS, 1u);
  EXPECT_EQ(core.user_area->PMC[0], 0u);
}

TEST(Lifecycle, TraceLogOpenAndClose) {
  auto node = zrtest::make_node(1, "Exp");
  Core& core = *node->cores[0];
  EXPECT_FALSE(core.close_log());
  char path[] = "/tmp/zr_trace_XXXXXX";
  // mkstemp only reserves a unique name; its descriptor is closed because open_log opens the path
  // itself.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_TRUE(core.open_log(path));
  testing::internal::CaptureStdout();
  zrtest::run_program(*node, 0, {inst_word(0x00, 0, 0, 0)});
  captured();
  // The log is closed before the file is read, so that buffered trace text has reached it.
  EXPECT_TRUE(core.close_log());
  EXPECT_EQ(core.trace_log, nullptr);
  std::FILE* f = std::fopen(path, "r");
  char buf[256] = {};
  ASSERT_NE(std::fgets(buf, sizeof buf, f), nullptr);
  std::fclose(f);
  std::remove(path);
  // The illegal instruction is traced as well, with its four opcode and operand bytes, the 32-bit
  // displacement and the IC it was fetched from.
  EXPECT_STREQ(buf, "      00 00 00 00 d:00000000 ic:000000100000 y:0000000000000000 z:0000000000000000 -> "
                    "x:0000000000000000 vl:000 cx:0 cx2:0 cs:0 cs2:0 ycp:0 vx:0 vy:0 vz:0 pk:0\n");
  EXPECT_FALSE(core.open_log("/nonexistent-dir/trace"));
}

}  // namespace
