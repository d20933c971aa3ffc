// The word-by-word read-back of a test area through the memory window puts
// every byte of the card's range into the node, marked written, also where
// the range crosses page ends.
#include "card_run_fixture.h"

using namespace runtest;

namespace {

TEST_F(CardRun, WindowReadBackAcrossPageEnds) {
  WQ_data_acc_mode = 0;
  build({0}, 1);
  Node* card = kxsim_find_node(0);
  ASSERT_NE(card, nullptr);
  struct Case {
    uint64_t address, size;
  } cases[] = {{0x51fff0, 0x20}, {0x530ff8, 0x13}, {0x540000, 0x10000 + 8}, {0x560008, 0x1fff0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    for (uint64_t a = c.address & ~7ULL; a < c.address + c.size + 8; a += 8)
      card->memory->write(a, 0x1122334455667788ULL ^ (a * 0x9E3779B97F4A7C15ULL), 8, zrmode::ABSOLUTE, nullptr,
                          nullptr, card);
    auto node = zrtest::make_node(CORES, "Exp");
    TEST_AREA_ADRS area{};
    set_area(area, c.address);
    wq_if_mem_rd_imp(0, node->memory, area, 0, c.size);
    const uint64_t end = c.address + (c.size + 7) / 8 * 8;
    for (uint64_t a = c.address; a < end; ++a) {
      uint64_t want = 0;
      card->memory->read(a, &want, 1, zrmode::ABSOLUTE, nullptr, nullptr, card);
      const Page* p = node->memory->find_page(a >> Memory::PAGE_SHIFT);
      ASSERT_NE(p, nullptr) << std::hex << a;
      EXPECT_EQ(p->data[a & 0xffff], want) << std::hex << a;
      EXPECT_TRUE(p->written(a)) << std::hex << a;
    }
    const Page* after = node->memory->find_page(end >> Memory::PAGE_SHIFT);
    if (after != nullptr) {
      EXPECT_FALSE(after->written(end)) << "nothing beyond the range";
    }
  }
}

}  // namespace
