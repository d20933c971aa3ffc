// Single steps of the card run: memory upload, test-area read-back, start
// order and still cores, the DMA-only stop check.
#include <stdexcept>

#include "card_run_fixture.h"

using namespace runtest;

namespace {

// The fixture keeps a one-card case open and adds a separate image node as the source of uploads.
// Tests put data into the image with write_byte, send it with upload, and read the result back
// with card_word from the simulated card's own memory, so a match proves that the data arrived and
// not just that the image holds it.
class CardSteps : public CardRun {
 protected:
  void SetUp() override {
    CardRun::SetUp();
    build({0}, 1);
    image = zrtest::make_node(CORES, "Exp");
    // The image passes for card 0 and is its own peer, while imp[0] from build stays a node of its
    // own.
    image->card = 0;
    image->peers[0] = image.get();
  }
  void write_byte(uint64_t a, uint8_t v) {
    image->memory->write(a, v, 1, zrmode::ABSOLUTE, nullptr, nullptr, image.get());
  }
  // Returns what the upload printed, since the list of transfers can be checked only through those
  // lines.
  std::string upload() {
    const YAML::Node unit;
    ::testing::internal::CaptureStdout();
    memory_copy_to_device(image.get(), unit, "");
    return ::testing::internal::GetCapturedStdout();
  }
  uint64_t card_word(uint64_t a) {
    Node* card = kxsim_find_node(0);
    uint64_t v = 0;
    card->memory->read(a, &v, 8, zrmode::ABSOLUTE, nullptr, nullptr, card);
    return v;
  }
  std::unique_ptr<Node> image;
};

TEST_F(CardSteps, WindowUploadSendsTheWrittenWordsOnly) {
  WQ_data_acc_mode = 0;
  // 0x1003 is byte 3 of the word at 0x1000, so 0xAB appears in bits 24 to 31 and the other seven
  // bytes keep 0x01. 0x1010 is byte 0 of its word, so 0xCD is lowest there.
  write_byte(0x1003, 0xAB);
  write_byte(0x1010, 0xCD);
  const uint64_t before = ByteCounter;
  upload();
  EXPECT_EQ(ByteCounter - before, 8u + 2 * 8u) << "one PCIATB entry and two 8-byte words";
  EXPECT_EQ(card_word(0x1000), 0x01010101AB010101ULL) << "the page's initial fill around the byte";
  EXPECT_EQ(card_word(0x1010), 0x01010101010101CDULL);
}

// The entries are written for the image's page size: a card that still
// translates its window with the other page size is switched first, or the
// words would land elsewhere.
TEST_F(CardSteps, WindowUploadInTheImagesPageSizeWhateverTheCardHad) {
  WQ_data_acc_mode = 0;
  struct Case {
    uint64_t image_mode, card_mode;
  } cases[] = {{1, 0}, {0, 1}, {1, 1}, {0, 0}};
  // The four cases share one image and one card, so each starts from the mode the previous one
  // left and has to set both sides again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image_mode * 10 + c.card_mode);
    *svr_image_word(image.get(), svra::PCIATBA) = c.image_mode;
    write_svr_FPGA("PCIATBA", c.card_mode, 0, 0, 0);
    set_pciatb(0, -1, 0);
    // Each combination has its own word and value, so a byte left by an earlier case can't pass
    // for this one. Image mode 1 with card mode 0 gives address 0x101000028 and byte 0x42.
    const uint64_t a = 0x101000008ULL + 0x10 * c.card_mode + 0x20 * c.image_mode;
    write_byte(a, static_cast<uint8_t>(0x40 + c.card_mode + 2 * c.image_mode));
    upload();
    EXPECT_EQ(card_word(a) & 0xFF, 0x40 + c.card_mode + 2 * c.image_mode);
    // Only bit 0 is compared, because that is where the page size mode sits.
    unsigned long long now = 0;
    read_svr_FPGA("PCIATBA", &now, 0, 0, 0);
    EXPECT_EQ(now & 1, c.image_mode) << "the card translates in the image's page size";
  }
}

// The low four bits of the mode choose what is sent. With 0xF the written words go out wherever
// they are, and with 0x1 only the configured ranges count. Words that touch become one transfer:
// 0x100000 and 0x100008 go as 16 bytes, while 0x100018 goes alone because 0x100010 was not
// written.
TEST_F(CardSteps, DmaUploadMergesRunsOfWords) {
  struct Case {
    uint64_t mode;
    std::vector<uint64_t> words;
    std::vector<std::string> sent;  // "address size" of each transfer in order
  };
  const Case cases[] = {
      {0x1, {0x100000, 0x100008, 0x100018}, {"0x0000000000100000 siz =        16", "0x0000000000100018 siz =         8"}},
      {0x1, {0x300000}, {"0x0000000000100000 siz =      4096"}},  // nothing in range 0: range 0 whole
      {0xF, {0x100000, 0x300000}, {"0x0000000000100000 siz =         8", "0x0000000000300000 siz =         8"}},
      // nine words in a row, then the range's last word
      {0x1, {0x100000, 0x100008, 0x100010, 0x100018, 0x100020, 0x100028, 0x100030, 0x100038, 0x100040, 0x100FF8},
       {"0x0000000000100000 siz =        72", "0x0000000000100ff8 siz =         8"}},
      // words on both sides of the range's ends
      {0x1, {0x0FFFF8, 0x100000, 0x100FF8, 0x101000}, {"0x0000000000100000 siz =         8",
                                                       "0x0000000000100ff8 siz =         8"}},
      // a run across a page border is one transfer
      {0xF, {0x10FFF0, 0x10FFF8, 0x110000}, {"0x000000000010fff0 siz =        24"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Drops the words of the previous case, which would otherwise show up as extra transfers.
    image->refresh_mem();
    for (uint64_t a : c.words) image->memory->write(a, a ^ 0x5555, 8, zrmode::ABSOLUTE, nullptr, nullptr, image.get());
    WQ_data_acc_mode = c.mode;
    // Range 0 covers 0x100000 to 0x100FFF. Range 1 never gets a written word, so its 16 bytes are
    // expected whole, just as range 0 goes whole when it holds none.
    wq_dmawr_adr[0] = 0x100000;
    wq_dmawr_siz[0] = 0x1000;
    wq_dmawr_adr[1] = 0x200000;
    wq_dmawr_siz[1] = 0x10;
    const std::string o = upload();
    std::vector<std::string> got;
    // Skipping four characters drops "adr=" and keeps the "0x". The 34 characters are the 18 of
    // the address, the 6 of " siz =" and a size field 10 wide.
    for (size_t p = o.find("adr=0x"); p != std::string::npos; p = o.find("adr=0x", p + 1))
      got.push_back(o.substr(p + 4, 34));
    std::vector<std::string> want = c.sent;
    if ((c.mode & 0xF) != 0xF) {
      want.push_back("0x0000000000200000 siz =        16");  // range 1
      want.push_back("0x0000000000000000 siz =         0");  // range 2 (empty)
    }
    EXPECT_EQ(got, want);
    // In range mode a word outside range 0, such as 0x300000, is not expected on the card and is
    // left out of the comparison.
    for (uint64_t a : c.words) {
      if ((c.mode & 0xF) == 0xF || (a >= 0x100000 && a < 0x101000)) {
        EXPECT_EQ(card_word(a), a ^ 0x5555);
      }
    }
  }
}

// exc_run_chkgrp tells the cases apart. The first call with a new value copies the host pages into
// the image area, and a second call with the same value reads the card's areas instead.
// ByteCounter shows which of the two happened, because it moves only for the second.
TEST_F(CardSteps, HostImageRefreshOncePerCase) {
  // The extra 0x100 bytes make room for the offset set below, at which the copied pages begin.
  std::vector<uint8_t> image_area(PAGES * HOST_PAGE + 0x100, 0);
  uint8_t* saved_area = dma_vh_area_imp;
  const uint64_t saved_off = dma_vh_adr_imp[1];
  dma_vh_area_imp = image_area.data();
  dma_vh_adr_imp[1] = 0x100;
  host[5 * HOST_PAGE + 7] = 0x77;
  exc_run_chkgrp = 41;
  WQ_data_acc_mode = 0;
  ::testing::internal::CaptureStdout();
  const uint64_t before = ByteCounter;
  memory_copy_from_sim_WQ(0, 0, 1);
  EXPECT_EQ(ByteCounter, before) << "the refresh reads no card area";
  EXPECT_EQ(image_area[0x100 + 5 * HOST_PAGE + 7], 0x77);
  memory_copy_from_sim_WQ(0, 0, 1);
  EXPECT_GT(ByteCounter, before) << "the second call of the case reads the areas";
  // A map of no pages refreshes nothing but records the case.
  exc_run_chkgrp = 42;
  wq_dma_vh_map_imp.count = 0;
  // The changed host byte must not reach the image area, so the last check still finds 0x77 there.
  host[5 * HOST_PAGE + 7] = 0x11;
  const uint64_t mid = ByteCounter;
  memory_copy_from_sim_WQ(0, 0, 1);
  EXPECT_EQ(ByteCounter, mid);
  memory_copy_from_sim_WQ(0, 0, 1);
  EXPECT_GT(ByteCounter, mid);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(image_area[0x100 + 5 * HOST_PAGE + 7], 0x77);
  exc_run_chkgrp = 0;
  // The area is a local vector, so the global pointer has to be put back before it goes out of
  // scope.
  dma_vh_area_imp = saved_area;
  dma_vh_adr_imp[1] = saved_off;
}

// Turns the abnormal end into an exception, so the test process survives and EXPECT_THROW can see
// it. It must not return, as the caller counts on not coming back.
[[noreturn]] void throwing_exit(int status) { throw std::runtime_error("exit " + std::to_string(status)); }

// The lookup matches a page's start exactly: entry 3 gives its dma value, but 8 bytes further on
// counts as unknown and ends through the exit hook.
TEST_F(CardSteps, DmaAddressOfAPinnedPageByItsStartOnly) {
  const uint64_t page = wq_dma_vh_map_imp.vaddr[3];
  EXPECT_EQ(virt2phys_WQ(page), wq_dma_vh_map_imp.dma[3]);
  wq_exit_hook_t saved = wq_exit_hook;
  wq_exit_hook = throwing_exit;
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(virt2phys_WQ(page + 8), std::runtime_error);
  ::testing::internal::GetCapturedStdout();
  wq_exit_hook = saved;
}

TEST_F(CardSteps, StillCoreAndStartOrder) {
  // SetUp has already opened a one-card case, which must be closed before two cards are built.
  close_cards();
  build({0, 1}, 2);
  imp[0]->cores[1]->still = 1;
  WQ_reverse_start = 1;
  const int r = run();
  // Reset before the first check, so that a failing assertion can't leave the reversed order on
  // for later tests.
  WQ_reverse_start = 0;
  EXPECT_EQ(r, 1);
  EXPECT_NE(out.find("FPGA: Node0.Core[1] does not start because of still flag.."), std::string::npos);
  EXPECT_EQ(count(out, "DPI: Polling Node0.CORE[1]"), 0) << "a still core is stopped without a read";
  // Reversed order runs from the last card and core down: Node1 core 1, Node1 core 0, then Node0
  // core 0, with the still core left out.
  const size_t a = out.find("FPGA: Node1.Core[1] started"), b = out.find("FPGA: Node1.Core[0] started"),
               c = out.find("FPGA: Node0.Core[0] started");
  ASSERT_NE(a, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_LT(out.find("DPI: Polling Node0."), out.find("DPI: Polling Node1.")) << "the stop check keeps list order";
}

TEST_F(CardSteps, DmaOnlyStopCheck) {
  Node* n = imp[0].get();
  // With both flags at 0 the first call has to report the core interrupt itself.
  gCORE_stop_flag[0] = 0;
  gCORE_stop_flag[1] = 0;
  ::testing::internal::CaptureStdout();
  int stopped = 0;
  is_stopped_FPGA_int(n, &stopped);
  std::string o = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(count(o, "Node0.DMA finished"), 1);
  EXPECT_EQ(count(o, "FPGA: catch CORE1 Interrupt..."), 1);
  // Makes one descriptor of card 0 read as pending. stopped is still 1 from the first call, so the
  // 0 below must have been written by the second.
  ASSERT_TRUE(kxsim_set_faults("pending:card=0,channel=2,desc=9"));
  ::testing::internal::CaptureStdout();
  is_stopped_FPGA_int(n, &stopped);
  o = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(count(o, "DMA finished"), 0);
  EXPECT_EQ(count(o, "interrupt"), 0) << "core flags already set";
}

}  // namespace

namespace {

// A read of another card's memory: card 0's engine reaches card 1 through
// card 1's BAR01 bus address, and the data land in card 1's image.
TEST_F(CardRun, HostMemoryDmaReachesAnotherCard) {
  build({0, 1}, 3);
  Node* card1 = kxsim_find_node(1);
  ASSERT_NE(card1, nullptr);
  // Each word carries its own offset, so a shifted or repeated block would be noticed.
  for (uint64_t o = 0; o < 0x2000; o += 8)
    card1->memory->write(0x600000 + o, 0xC0DE0000 + o, 8, zrmode::ABSOLUTE, nullptr, nullptr, card1);
  // The parts combine to 0xF010000000600000, with the 1 at bit 52 and the memory offset in the low
  // bits.
  const uint64_t remote = 0xF000000000000000ULL | (1ULL << 52) | 0x600000;
  ::testing::internal::CaptureStdout();
  set_pciatb(0x600000, 1, 0);  // card 1's memory window shows the range
  wq_vhm_dma(imp[0].get(), remote, 0x2000, 0, 6);
  // This call has length 0 and brings no data of its own; the results are looked at only after it
  // returns.
  wq_vhm_dma(imp[0].get(), 0, 0, 0, 0xFF);
  const std::string o = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(o.find("_PRINT_ node_id=0 wait="), std::string::npos) << "card 0 executed it";
  // The first word, one past the first 4 KiB, and the last word of the 0x2000 bytes.
  for (uint64_t off : {0x0ULL, 0x1008ULL, 0x1FF8ULL}) {
    EXPECT_EQ(mem_word(imp[1].get(), 0x600000 + off), 0xC0DE0000 + off);
    EXPECT_EQ(mem_word(imp[0].get(), 0x600000 + off), 0x0101010101010101ULL) << "not card 0's image";
  }
}

}  // namespace
