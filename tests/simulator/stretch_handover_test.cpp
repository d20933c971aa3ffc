// A thread that asks for a running core's mutex gets it within a bounded
// time, whatever the core runs: loops of compact-form instructions, loops
// through an instruction of the full way, and long runs without a branch,
// on a core thread and in a caller run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "zr_inst.h"
#include "zr_program.h"

namespace {
using namespace std::chrono_literals;
using zrtest::inst_word;

constexpr uint32_t REG = 0x80;
constexpr uint64_t B = zrtest::PROGRAM_BASE;
constexpr uint64_t BC_ALWAYS_TO_B = inst_word(0x19, 0x0F, 0, 0, static_cast<uint32_t>(B));

[[noreturn]] void hung(const char* what) {
  std::fprintf(stderr, "FATAL: %s\n", what);
  std::_Exit(1);
}

struct Program {
  const char* name;
  std::vector<uint64_t> words;
};

std::vector<Program> programs() {
  std::vector<uint64_t> straight(Core::DECODED_SLOTS - 1, inst_word(0x48, 1, REG | 1, 0x7F));  // ADD s1 += 1
  straight.push_back(BC_ALWAYS_TO_B);
  return {
      {"CompactLoop", {inst_word(0x48, 1, REG | 1, 0x7F), BC_ALWAYS_TO_B}},
      // FAD counts in PMC02, so it takes the full way every time.
      {"FullWayLoop", {inst_word(0x4C, 3, REG | 3, REG | 4), BC_ALWAYS_TO_B}},
      {"FullWayOnly", {inst_word(0x4C, 3, REG | 3, REG | 4), inst_word(0x4C, 3, REG | 3, REG | 4), BC_ALWAYS_TO_B}},
      {"StraightRun", straight},
  };
}

// Takes and gives back the core's mutex until the core has run on between
// two turns `times` times (a loaded machine may not run it between every
// two); ends the process when a lock is not had in time.
void take_turns(Core* core, int times) {
  auto turns = std::async(std::launch::async, [core, times] {
    uint64_t seen = 0;
    int advanced = 0;
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (advanced < times && std::chrono::steady_clock::now() < give_up) {
      {
        std::lock_guard<CoreMutex> lock(*core->core_mutex);
        if (core->user_area->PMC[0] != seen) ++advanced;
        seen = core->user_area->PMC[0];
      }
      std::this_thread::sleep_for(100us);
    }
    return advanced;
  });
  if (turns.wait_for(60s) != std::future_status::ready) hung("a waiting thread did not get the running core's mutex");
  EXPECT_EQ(turns.get(), times) << "the core ran between the turns";
}

class StretchHandover : public ::testing::TestWithParam<Program> {};

TEST_P(StretchHandover, AWaitingThreadGetsTheMutexOfACoreThread) {
  Node* node = zrtest::start_core_thread(GetParam().words);
  Core* core = node->cores[0];
  take_turns(core, 100);
  {
    std::lock_guard<CoreMutex> lock(*core->core_mutex);
    core->exs_page->EXS = 0xE1;  // stopped, no report
  }
  sw_kx_fini(node);
}

TEST_P(StretchHandover, AWaitingThreadGetsTheMutexOfACallerRun) {
  auto node = zrtest::make_node(1, "Exp");
  std::vector<uint64_t> words = GetParam().words;
  zrtest::load_words(*node, B, words);
  Core* core = node->cores[0];
  core->inst_limit = 0;
  std::thread runner([&] { node->execute_sim(0); });
  take_turns(core, 100);
  {
    // The run ends at a MONC past the program.
    std::lock_guard<CoreMutex> lock(*core->core_mutex);
    zrsim_memory_store8b(node->memory, B + 8 * words.size(), static_cast<uint64_t>(0x3F) << 56);
    core->user_area->IC = B + 8 * words.size();
  }
  auto done = std::async(std::launch::async, [&] { runner.join(); });
  if (done.wait_for(30s) != std::future_status::ready) hung("the caller run did not take the changed IC");
}

INSTANTIATE_TEST_SUITE_P(Programs, StretchHandover, ::testing::ValuesIn(programs()),
                         [](const ::testing::TestParamInfo<Program>& info) { return std::string(info.param.name); });

}  // namespace
