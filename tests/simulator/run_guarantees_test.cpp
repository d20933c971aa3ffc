// What other threads may rely on while a core runs:
// - a thread holding the core mutex sees the core between two instructions,
//   and what it writes is in place before the core's next instruction;
// - card-memory elements are accessed whole: atomic instructions of several
//   cores lose no update while plain stores, DMA and readers hit the same
//   page, and an aligned word is never seen half written.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "zr_inst.h"
#include "zr_program.h"

namespace {
using namespace zrexc;
using namespace std::chrono_literals;
using zrtest::inst_word;

constexpr uint32_t REG = 0x80;
constexpr uint64_t B = zrtest::PROGRAM_BASE;

#if defined(__SANITIZE_THREAD__)
constexpr int kAccesses = 100000;  // the sanitizer makes each hand-over far slower
#else
constexpr int kAccesses = 1000000;
#endif

bool stopped(Core& core) {
  std::lock_guard<CoreMutex> lock(*core.core_mutex);
  return (core.exs_page->EXS & 3) == 1;
}

[[noreturn]] void hung(const char* what) {
  std::fprintf(stderr, "FATAL: %s\n", what);
  std::_Exit(1);
}

// K additions of 1 to SR1 and a branch back: at every instruction boundary
// SR1 - (IC - B) / 8 is a multiple of K. Inside an instruction IC has moved
// on before SR1 changes.
constexpr uint64_t K = 7;
std::vector<uint64_t> counting_loop() {
  std::vector<uint64_t> words(K, inst_word(0x48, 1, REG | 1, 0x7F));  // ADD s1 = s1 + 1
  words.push_back(inst_word(0x19, 0x0F, 0, 0, static_cast<uint32_t>(B)));  // BC always -> B
  return words;
}

// The caller's side: a million reads of IC and SR1 through the C interface,
// every fourth one followed by a write of SR1 that keeps the invariant.
// Returns the number of states that were not between two instructions and
// of writes the core did not see.
struct Observed {
  int torn = 0, lost = 0, writes = 0;
};
Observed hammer(Core* core, int accesses) {
  Observed o;
  uint64_t floor = 0;  // SR1 never goes below the last value written
  CoreMutex* m = get_core_mutex(core);
  for (int i = 0; i < accesses; ++i) {
    std::lock_guard<CoreMutex> lock(*m);
    const uint64_t ic = zrsim_core_sreg_get(core, KX_IC);
    const uint64_t s1 = zrsim_core_sreg_get(core, KX_SR00 + 1);
    const uint64_t slot = (ic - B) / 8;
    if (s1 < slot || (s1 - slot) % K != 0) ++o.torn;
    if (s1 < floor) ++o.lost;
    if (i % 4 == 0) {
      const uint64_t v = s1 + K * 1000;
      zrsim_core_sreg_set(core, KX_SR00 + 1, v);
      floor = v;
      ++o.writes;
    } else {
      floor = s1;
    }
  }
  return o;
}

TEST(RunGuarantees, ACallerSeesOnlyInstructionBoundariesOfACoreThread) {
  Node* node = zrtest::start_core_thread(counting_loop());
  Core* core = node->cores[0];
  const Observed o = hammer(core, kAccesses);
  {
    std::lock_guard<CoreMutex> lock(*core->core_mutex);
    core->exs_page->EXS = 0xE1;  // stopped, no report
  }
  EXPECT_EQ(o.torn, 0);
  EXPECT_EQ(o.lost, 0);
  EXPECT_GT(o.writes, 0);
  EXPECT_GT(core->user_area->PMC[0], 1000u) << "the core ran meanwhile";
  sw_kx_fini(node);
}

TEST(RunGuarantees, ACallerSeesOnlyInstructionBoundariesOfACallerRun) {
  auto node = zrtest::make_node(1, "Exp");
  std::vector<uint64_t> words = counting_loop();
  zrtest::load_words(*node, B, words);
  Core* core = node->cores[0];
  core->inst_limit = 0;
  // The run ends when the observer, done, makes the next instruction MONC.
  std::thread runner([&] { node->execute_sim(0); });
  const Observed o = hammer(core, kAccesses);
  {
    std::lock_guard<CoreMutex> lock(*core->core_mutex);
    zrsim_memory_store8b(node->memory, B + 8 * (K + 1), static_cast<uint64_t>(0x3F) << 56);
    core->user_area->IC = B + 8 * (K + 1);  // MONC, past the loop
  }
  auto done = std::async(std::launch::async, [&] { runner.join(); });
  if (done.wait_for(30s) != std::future_status::ready) hung("the caller run did not take the changed IC");
  EXPECT_EQ(o.torn, 0);
  EXPECT_EQ(o.lost, 0);
  EXPECT_EQ(core->exs_page->EXS & MONC, MONC) << "the write of IC took effect";
  EXPECT_GT(core->user_area->PMC[0], 1000u) << "the core ran meanwhile";
}

// A loop that rewrites one of its own instructions every round, between an
// add to SR1 and an add to SR2: whatever the runner remembers of decoded
// instructions, each round executes the word stored in the round before.
TEST(RunGuarantees, ALoopSeesEachStoreIntoItsOwnInstructions) {
  constexpr uint64_t ROUNDS = 1001;
  const uint64_t to_s1 = inst_word(0x48, 1, REG | 1, 0x7F), to_s2 = inst_word(0x48, 2, REG | 2, 0x7F);
  const std::vector<uint64_t> program = {
      to_s1,                                                   // the instruction that changes
      inst_word(0x46, 12, REG | 12, REG | 13),                 // XOR s12 ^= s13: the other form
      inst_word(0x11, 12, 0, REG | 3, 0),                      // ST s12 over the first instruction
      inst_word(0x58, 6, REG | 6, 0x7F),                       // SUB s6 = s6 - 1
      inst_word(0x19, 1, REG | 6, 0, static_cast<uint32_t>(B)),  // BC s6 > 0 -> B
      inst_word(0x3F, 0, 0, 0)};
  auto prepare = [&](Node& node, Core& core) {
    zrtest::load_words(node, B, program);
    zrtest::map_identity(core);
    core.user_area->IC = B;
    core.user_area->SR[3] = B;
    core.user_area->SR[6] = ROUNDS;
    core.user_area->SR[12] = to_s1;
    core.user_area->SR[13] = to_s1 ^ to_s2;
  };
  auto check = [&](Core& core, const char* how) {
    EXPECT_EQ(core.user_area->SR[1], (ROUNDS + 1) / 2) << how;
    EXPECT_EQ(core.user_area->SR[2], ROUNDS / 2) << how;
    EXPECT_EQ(core.exs_page->EXS & ~0xFFULL, MONC) << how;
  };
  {
    auto node = zrtest::make_node(1, "Exp");
    prepare(*node, *node->cores[0]);
    testing::internal::CaptureStdout();
    node->execute_sim(0);
    testing::internal::GetCapturedStdout();
    check(*node->cores[0], "caller run");
  }
  {
    Node* node = zrsim_kx_init(1, "Ref", 0, 0);
    node->memory_end = zrtest::MEMORY_END;
    Core& core = *node->cores[0];
    testing::internal::CaptureStdout();
    {
      std::lock_guard<CoreMutex> lock(*core.core_mutex);
      prepare(*node, core);
      core.exs_page->EXS = 0xE2;
      core.run_cond->notify_all();
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!stopped(core))
      if (std::chrono::steady_clock::now() > deadline) hung("the core did not stop");
    testing::internal::GetCapturedStdout();
    check(core, "core thread");
    sw_kx_fini(node);
  }
}

// Card memory under several writers: two cores add to a counter with ATMAM
// while a third core stores two patterns into the word beside it, the DMA
// engine copies the pair again and again, and the caller reads both words.
TEST(RunGuarantees, AtomicAddsLoseNothingAndPlainStoresNeverTear) {
  constexpr uint64_t COUNTER = 0x300000, ROUNDS = 50000;
  constexpr uint64_t P1 = 0x1111111111111111ULL, P2 = 0x2222222222222222ULL;
  Node* node = zrsim_kx_init(3, "Ref", 0, 0);
  node->memory_end = zrtest::MEMORY_END;
  const std::vector<uint64_t> adder = {
      inst_word(0x06, 3, 0, 0, 1),                           // LEA s3 = 1
      inst_word(0x53, 3, 3, REG | 2, 0),                     // ATMAM add s3 at [s2]; s3 = old
      inst_word(0x58, 1, REG | 1, 0x7F),                     // s1 -= 1
      inst_word(0x19, 1, REG | 1, 0, static_cast<uint32_t>(B)),  // BC s1 > 0
      inst_word(0x3F, 0, 0, 0)};
  const uint64_t S = B + 0x10000;
  const std::vector<uint64_t> storer = {
      inst_word(0x11, 4, 0, REG | 2, 8),                     // ST s4 at [s2 + 8]
      inst_word(0x11, 5, 0, REG | 2, 8),                     // ST s5 at [s2 + 8]
      inst_word(0x58, 1, REG | 1, 0x7F),
      inst_word(0x19, 1, REG | 1, 0, static_cast<uint32_t>(S)),
      inst_word(0x3F, 0, 0, 0)};
  zrtest::load_words(*node, B, adder);
  zrtest::load_words(*node, S, storer);
  node->memory->write(COUNTER, 0, 8, zrmode::ABSOLUTE, nullptr, nullptr, node);
  node->memory->write(COUNTER + 8, P1, 8, zrmode::ABSOLUTE, nullptr, nullptr, node);
  for (int c = 0; c < 3; ++c) {
    Core& core = *node->cores[c];
    std::lock_guard<CoreMutex> lock(*core.core_mutex);
    zrtest::map_identity(core);
    core.user_area->IC = c < 2 ? B : S;
    core.user_area->SR[1] = ROUNDS;
    core.user_area->SR[2] = COUNTER;
    core.user_area->SR[4] = P1;
    core.user_area->SR[5] = P2;
  }
  testing::internal::CaptureStdout();
  for (int c = 0; c < 3; ++c) {
    Core& core = *node->cores[c];
    std::lock_guard<CoreMutex> lock(*core.core_mutex);
    core.exs_page->EXS = 0xE2;
    core.run_cond->notify_all();
  }
  int torn = 0, went_back = 0, copies = 0;
  uint64_t last = 0;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  auto all_stopped = [&] { return stopped(*node->cores[0]) && stopped(*node->cores[1]) && stopped(*node->cores[2]); };
  while (!all_stopped()) {
    if (std::chrono::steady_clock::now() > deadline) hung("the cores did not stop");
    for (int k = 0; k < 64; ++k) {
      uint64_t counter = 0, word = 0, copy = P1;
      zrsim_memory_load8b(node->memory, COUNTER, &counter);
      zrsim_memory_load8b(node->memory, COUNTER + 8, &word);
      if (copies > 1) zrsim_memory_load8b(node->memory, COUNTER + 0x1008, &copy);
      torn += (word != P1 && word != P2) + (copy != P1 && copy != P2);
      went_back += counter < last;
      last = counter;
    }
    std::lock_guard<std::mutex> lock(node->node_mutex);
    if ((node->node_reg_area->DMADESP[0].word[0] & 1) == 0) {
      const uint64_t words[4] = {1, 16 | (6ULL << 40) | (6ULL << 36), COUNTER, COUNTER + 0x1000};
      node->update_pdma_dsc(words, 0);
      const uint64_t ctl[2] = {1, 0};
      node->update_pdma_ctl_reg(ctl);
      dma_registers_updated(node);
      ++copies;
    }
  }
  testing::internal::GetCapturedStdout();
  uint64_t total = 0;
  node->memory->read(COUNTER, &total, 8, zrmode::ABSOLUTE, nullptr, nullptr, node);
  EXPECT_EQ(total, 2 * ROUNDS);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(went_back, 0);
  EXPECT_GT(copies, 1);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(node->cores[c]->exs_page->EXS & ~0xFFULL, MONC) << "core " << c;
  sw_kx_fini(node);
}

}  // namespace
