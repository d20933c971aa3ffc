// Register-space accesses of one core into another core's registers while
// both run on their own threads, with the DMA engine and a caller thread
// reaching into the same registers: every access happens under the target
// core's mutex, two cores doing it to each other at once do not deadlock,
// and a write into a stopped core lands while one into a running core is
// dropped. Run under ThreadSanitizer this is also the data-race check.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "zr_inst.h"
#include "zr_program.h"

namespace {
using namespace zrexc;
using namespace std::chrono_literals;
using zrtest::inst_word;

constexpr uint32_t REG = 0x80;
constexpr uint64_t VA = 0x40000000;  // DMAATB window of job 5 onto register space 2
constexpr uint64_t SR_OFFSET = 640 * 8;
constexpr uint64_t ROUNDS = 20000;

uint64_t sr_address(int core, int n) { return zrspace::CORE_STRIDE2 * core + SR_OFFSET + 8ULL * n; }

bool stopped(Core& core) {
  std::lock_guard<CoreMutex> lock(*core.core_mutex);
  return (core.exs_page->EXS & 3) == 1;
}

TEST(CrossCore, TwoRunningCoresReachIntoEachOthersRegisters) {
  Node* node = zrsim_kx_init(3, "Ref", 0, 0);
  node->memory_end = zrtest::MEMORY_END;
  kx_atb_dir_t dir{VA | (5u << 12) | (PAGE_2M << 1) | 1};
  kx_atb_entry_t entries[256];
  for (auto& e : entries) e.data = 1;
  entries[0].data = 0;  // register space 2 from address 0: the areas of cores 0 and 1
  entries[1].data = 0x200000;  // core 2
  {
    std::lock_guard<std::mutex> lock(node->node_mutex);
    node->update_dmaatb(&dir, entries, 0);
  }
  const uint64_t B = zrtest::PROGRAM_BASE;
  for (int c = 0; c < 2; ++c) {
    Core& core = *node->cores[c];
    const uint64_t base = B + 0x10000ULL * c;
    const std::vector<uint64_t> program = {
        inst_word(0x48, 1, REG | 1, 0x7F),                            // ADD s1 = s1 + 1
        inst_word(0x21, 4, 3, REG | 2),                               // LHM s4 = the other core's SR1
        inst_word(0x31, 1, 3, REG | 3),                               // SHM s1 -> the other core's SR20
        inst_word(0x31, 1, 3, REG | 7),                               // SHM s1 -> core 2's SR(20 + c)
        inst_word(0x58, 6, REG | 6, 0x7F),                            // SUB s6 = s6 - 1
        inst_word(0x19, 1, REG | 6, 0, static_cast<uint32_t>(base)),  // BC s6 > 0 -> loop
        inst_word(0x3F, 0, 0, 0),                                     // MONC
    };
    zrtest::load_words(*node, base, program);
    std::lock_guard<CoreMutex> lock(*core.core_mutex);
    zrtest::map_identity(core);
    core.sys60_area->JIDR = 5;
    core.user_area->IC = base;
    core.user_area->SR[2] = VA + sr_address(1 - c, 1);
    core.user_area->SR[3] = VA + sr_address(1 - c, 20);
    core.user_area->SR[7] = VA + sr_address(2, 20 + c);
    core.user_area->SR[6] = ROUNDS;
  }
  testing::internal::CaptureStdout();
  for (int c = 0; c < 2; ++c) {
    Core& core = *node->cores[c];
    std::lock_guard<CoreMutex> lock(*core.core_mutex);
    core.exs_page->EXS = 0xE2;
    core.run_cond->notify_all();
  }

  // Meanwhile: a caller reading both counters through the C interface (they
  // only grow), and the DMA engine copying core 1's SR1 into card memory.
  uint64_t seen[2] = {0, 0};
  bool monotonic = true;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  int dma_rounds = 0;
  while (!(stopped(*node->cores[0]) && stopped(*node->cores[1])) && std::chrono::steady_clock::now() < deadline) {
    for (int c = 0; c < 2; ++c) {
      kx_core core = zrsim_get_core(node, c);
      std::lock_guard<CoreMutex> lock(*get_core_mutex(core));
      const uint64_t v = zrsim_core_sreg_get(core, KX_SR00 + 1);
      monotonic &= v >= seen[c];
      seen[c] = v;
    }
    std::lock_guard<std::mutex> lock(node->node_mutex);
    if ((node->node_reg_area->DMADESP[0].word[0] & 1) == 0) {
      const uint64_t words[4] = {1, 8 | (0ULL << 40) | (6ULL << 36), sr_address(1, 1), 0x300000};
      node->update_pdma_dsc(words, 0);
      const uint64_t ctl[2] = {1, 0};
      node->update_pdma_ctl_reg(ctl);
      dma_registers_updated(node);
      ++dma_rounds;
    }
  }
  const bool done = stopped(*node->cores[0]) && stopped(*node->cores[1]);
  if (!done) {
    std::fprintf(stderr, "FATAL: the cores did not stop within 60 s\n");
    std::_Exit(1);  // a deadlocked node cannot be shut down
  }
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(monotonic);
  EXPECT_GT(dma_rounds, 0);
  for (int c = 0; c < 2; ++c) {
    const user_reg_pre_t& u = *node->cores[c]->user_area;
    EXPECT_EQ(node->cores[c]->exs_page->EXS & ~0xFFULL, MONC) << "core " << c;
    EXPECT_EQ(u.SR[1], ROUNDS);
    EXPECT_LE(u.SR[4], ROUNDS) << "a value the other core's SR1 had";
    EXPECT_EQ(node->cores[2]->user_area->SR[20 + c], ROUNDS) << "the stopped core takes the writes";
  }
  sw_kx_fini(node);
}

// The other core of a pair reads a register while its owner is stopped, and
// the owner's stopped test sees a caller's change of EXS: one program runs in
// the calling thread and reaches into a core a second thread keeps
// restarting and stopping.
TEST(CrossCore, CallerRunReachesIntoACoreAnotherThreadStartsAndStops) {
  Node* node = zrsim_kx_init(2, "Ref", 0, 0);
  node->memory_end = zrtest::MEMORY_END;
  kx_atb_dir_t dir{VA | (5u << 12) | (PAGE_2M << 1) | 1};
  kx_atb_entry_t entries[256];
  for (auto& e : entries) e.data = 1;
  entries[0].data = 0;
  {
    std::lock_guard<std::mutex> lock(node->node_mutex);
    node->update_dmaatb(&dir, entries, 0);
  }
  const uint64_t B = zrtest::PROGRAM_BASE;
  // Core 1 loops forever when started; core 0 (caller run) writes its SR30.
  zrtest::load_words(*node, B + 0x10000, {inst_word(0x19, 0x0F, 0, 0, static_cast<uint32_t>(B + 0x10000))});
  {
    Core& c1 = *node->cores[1];
    std::lock_guard<CoreMutex> lock(*c1.core_mutex);
    zrtest::map_identity(c1);
    c1.user_area->IC = B + 0x10000;
  }
  Core& c0 = *node->cores[0];
  zrtest::map_identity(c0);
  c0.sys60_area->JIDR = 5;
  c0.user_area->SR[3] = VA + sr_address(1, 30);
  c0.user_area->SR[6] = 5000;
  c0.user_area->IC = B;
  zrtest::load_words(*node, B,
                     {inst_word(0x48, 1, REG | 1, 0x7F), inst_word(0x31, 1, 3, REG | 3),
                      inst_word(0x58, 6, REG | 6, 0x7F), inst_word(0x19, 1, REG | 6, 0, static_cast<uint32_t>(B)),
                      inst_word(0x3F, 0, 0, 0)});
  std::atomic<bool> run{true};
  std::thread toggler([&] {
    for (uint64_t k = 0; run.load(); ++k) {
      Core& c1 = *node->cores[1];
      std::lock_guard<CoreMutex> lock(*c1.core_mutex);
      c1.exs_page->EXS = (k & 1) ? 0xE2 : 0xE1;  // running, then stopped without report
      c1.run_cond->notify_all();
    }
  });
  testing::internal::CaptureStdout();
  const exe_except_t e = node->execute_sim(0);
  run = false;
  toggler.join();
  {
    Core& c1 = *node->cores[1];
    std::lock_guard<CoreMutex> lock(*c1.core_mutex);
    c1.exs_page->EXS = 0xE1;
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(e, MONC);
  EXPECT_EQ(c0.user_area->SR[1], 5000u);
  const uint64_t landed = node->cores[1]->user_area->SR[30];
  EXPECT_LE(landed, 5000u) << "only values core 0 wrote, each while core 1 was stopped";
  sw_kx_fini(node);
}

}  // namespace
