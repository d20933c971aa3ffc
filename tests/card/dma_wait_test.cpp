// The wait for a batch of the host-memory DMA on simulated cards: a sleep
// between status passes ends when the card's engine ends a pass, so a batch
// whose status pass came too early is not held for the whole sleep; the
// passes and their lines stay, and a status that stays busy is slept for.
#include <chrono>
#include <thread>

#include "card_run_fixture.h"

using namespace runtest;

namespace {

constexpr uint64_t SECONDS_30 = 30000000;  // the sleep of the wait, in microseconds
constexpr uint64_t SOURCE = 0x600000;

// One pass of the card's engine over a user descriptor of length 0 on core
// 0's first channel, set going as the card's registers would (under the
// node mutex, as a write of its control register).
void engine_pass(Node* card) {
  std::lock_guard<std::mutex> lock(card->node_mutex);
  system_common_reg_nonpre_t& r = *card->node_reg_area;
  dma_descriptor_t& d = r.DMADES[0][r.DMACTL_PACK[0].DMACTL[0][1] & 0x7F];
  d.word[0] = 1;
  d.word[1] = 0;
  r.DMACTL_PACK[0].DMACTL[0][0] = 1;
  dma_registers_updated(card);
}

class DmaWait : public CardRun {};

// Descriptor 0 reads pending for a while, so the first status passes see it
// busy and the wait sleeps; once it reads done, the engine's next pass ends
// the sleep.
TEST_F(DmaWait, SleepEndsAtTheEnginesNextPass) {
  build({0}, 7);
  Node* card = kxsim_find_node(0);
  ASSERT_NE(card, nullptr);
  for (uint64_t o = 0; o < 0x3000; o += 8)
    card->memory->write(SOURCE + o, 0x5A00000000 + o, 8, zrmode::ABSOLUTE, nullptr, nullptr, card);
  WQ_data_acc_wait = (SECONDS_30 << 16) | 0xFFFF;
  ASSERT_TRUE(kxsim_set_faults("pending:card=0,desc=0"));
  std::thread helper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kxsim_clear_faults();
    engine_pass(card);
  });
  ::testing::internal::CaptureStdout();
  const auto t0 = std::chrono::steady_clock::now();
  wq_vhm_dma(imp[0].get(), SOURCE, 0x3000, 0, 6);
  wq_vhm_dma(imp[0].get(), 0, 0, 0, 0xFF);
  const auto took = std::chrono::steady_clock::now() - t0;
  const std::string lines = ::testing::internal::GetCapturedStdout();
  helper.join();
  EXPECT_GE(count(lines, "_PRINT_ usleep(30000000)"), 1) << "the wait slept:\n" << lines;
  EXPECT_EQ(count(lines, "dmaexe=0/3"), 1) << lines;
  EXPECT_LT(took, std::chrono::seconds(10)) << "the sleep ran its whole time";
  for (uint64_t o = 0; o < 0x3000; o += 8) ASSERT_EQ(mem_word(imp[0].get(), SOURCE + o), 0x5A00000000 + o) << o;
}

}  // namespace
