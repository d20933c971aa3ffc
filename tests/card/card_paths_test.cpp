// Paths of the card run that the driver's default settings never take: the
// parallel DMA mode, the host-image refresh of the failure analysis, the
// cache-test upload and the optional steps of the node option word.
#include "card_run_fixture.h"
#include "zr_api.h"

using namespace runtest;

namespace {

class CardPaths : public CardRun {
 protected:
  void SetUp() override {
    CardRun::SetUp();
    saved_wq_mode = WQ_mode;
    saved_list = node_list;
    saved_dma = node_dma;
    saved_padr = kx_padr_mem;
  }
  void TearDown() override {
    WQ_mode = saved_wq_mode;
    node_list = saved_list;
    node_dma = saved_dma;
    kx_padr_mem = saved_padr;
    anl_exe_flg = 0;
    CardRun::TearDown();
  }
  uint64_t saved_wq_mode = 0, saved_padr = 0;
  std::vector<int> saved_list, saved_dma;
};

// Two cards in the parallel DMA mode, all data through the cards' DMA
// engines: every card ends as the simulator's own run of its case.
TEST_F(CardPaths, ParallelDmaModeOnTwoCardsMatchesTheReference) {
  for (uint32_t seed = 1; seed <= 2; ++seed) {
    SCOPED_TRACE(seed);
    WQ_mode = 0x100;
    WQ_data_acc_mode = 0x11001f;
    node_list = {0, 1};
    node_dma = {0, 1};
    build({0, 1}, seed);
    for (int c : {0, 1}) imp[c]->node_dma = {0, 1};
    ASSERT_EQ(run(), 1) << out;
    run_ref();
    for (int c : {0, 1}) {
      const auto diff = differences(digest(ref[c].get()), digest(imp[c].get()));
      EXPECT_TRUE(diff.empty()) << "card " << c << ": " << diff.size() << " differ, first " << diff.front();
      EXPECT_EQ(imp[c]->cores[1]->user_area->SR[4], seed) << "card " << c << " ran the program";
    }
    // The node common area goes from the DMAATB on: the PCIATB stays out.
    EXPECT_EQ(count(out, "adr=0x0000000002040000 siz =    913664"), 4) << "two uploads, two read-backs";
    EXPECT_EQ(count(out, "adr=0x0000000002000000 siz ="), 0);
    close_cards();
  }
}

}  // namespace

namespace {

uint64_t& image_word(Node* n, uint32_t address) {
  uint64_t* w = svr_image_word(n, address);
  EXPECT_NE(w, nullptr) << std::hex << address;
  static uint64_t none;
  return w ? *w : none;
}

// Which card's privileged engine moved a request: the first descriptor word
// the card layer wrote into that card's ring.
uint64_t ring_length(int card) { return svr_read(svra::DMADESP(0, 1), card) & 0xFFFFFFFF; }

// In the parallel DMA mode the first card moves the requests that name a card
// by its bus address; a card's own requests stay on its own engine.
TEST_F(CardPaths, ParallelDmaModeChoosesTheEngineByTheAddress) {
  WQ_mode = 0x100;
  node_list = {0, 1};
  build({0, 1}, 4);
  Node* card1 = kxsim_find_node(1);
  for (uint64_t o = 0; o < 0x100; o += 8)
    card1->memory->write(0x500000 + o, 0xAB00 + o, 8, zrmode::ABSOLUTE, nullptr, nullptr, card1);
  ::testing::internal::CaptureStdout();
  set_pciatb(0x500000, 1, 0);  // card 1's memory window shows the range
  ::testing::internal::GetCapturedStdout();
  struct Case {
    uint64_t adr, size;
    int engine;  // the card whose ring holds the descriptor
  };
  const Case cases[] = {
      {0x500000, 0x40, 1},                                              // card 1's own memory
      {0xF000000000000000ULL | (1ULL << 52) | 0x500000, 0x80, 0},     // card 1 by its bus address
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engine);
    for (int k : {0, 1}) svr_write(svra::DMADESP(0, 1), 0, k);
    for (uint64_t o = 0; o < 0x100; o += 8)
      imp[1]->memory->write(0x500000 + o, 0, 8, zrmode::ABSOLUTE, nullptr, nullptr, imp[1].get());
    ::testing::internal::CaptureStdout();
    wq_vhm_dma(imp[1].get(), c.adr, c.size, 0, 6);
    wq_vhm_dma(imp[1].get(), 0, 0, 0, 0xFF);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(ring_length(c.engine), c.size);
    EXPECT_EQ(ring_length(1 - c.engine), 0u) << "the other card's engine stayed idle";
    for (uint64_t o = 0; o < c.size; o += 8) EXPECT_EQ(mem_word(imp[1].get(), 0x500000 + o), 0xAB00 + o) << o;
    EXPECT_EQ(mem_word(imp[1].get(), 0x500000 + c.size), 0u) << "nothing beyond the request";
  }
  // Entries queued for one engine are moved before a request for the other.
  for (int k : {0, 1}) svr_write(svra::DMADESP(0, 1), 0, k);
  ::testing::internal::CaptureStdout();
  wq_vhm_dma(imp[1].get(), 0x500000, 0x10, 0, 6);
  wq_vhm_dma(imp[1].get(), 0xF000000000000000ULL | (1ULL << 52) | 0x500000, 0x18, 0, 6);
  EXPECT_EQ(ring_length(1), 0x10u) << "moved when the second request came";
  wq_vhm_dma(imp[1].get(), 0, 0, 0, 0xFF);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ring_length(0), 0x18u);
}

// Privileged descriptors that name another card: the BAR of that card chosen
// by bits 41-42, the parallel mode adding the memory offset to BAR01 only.
TEST_F(CardPaths, MultiCardAddressesOfThePrivilegedRing) {
  build({0, 1}, 5);
  Node* n = imp[0].get();
  WQ_data_acc_mode = 0;
  kx_padr_mem = 0x40000000;
  struct Case {
    uint64_t wq_mode;
    int bar_bits, slot;
    uint64_t extra;
  };
  const Case cases[] = {
      {0, 0, 0, 0}, {0, 3, 1, 0}, {0, 1, 3, 0}, {0, 2, 3, 0},
      {0x100, 0, 0, 0x40000000}, {0x100, 3, 1, 0}, {0x100, 1, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.wq_mode) + " bits " + std::to_string(c.bar_bits));
    WQ_mode = c.wq_mode;
    svr_translation_forget();
    uint64_t* d = n->node_reg_area->DMADESP[7].word;
    const uint64_t remote = 0xF00000000000ULL | (1ULL << 36) | (static_cast<uint64_t>(c.bar_bits) << 41) | 0x1000;
    d[1] = 0x200 | (6ULL << 36) | (2ULL << 40);  // the other card -> card memory
    d[2] = (0xABCDULL << 48) | remote;
    d[3] = 0x700000;
    ::testing::internal::CaptureStdout();
    svr_copy_to_device(n);
    ::testing::internal::GetCapturedStdout();
    const uint64_t want = (0xABCDULL << 48) | ((wq_dma_bar.addr[1][c.slot] + 0x1000 + c.extra) & 0xFFFFFFFFFFFFULL);
    EXPECT_EQ(d[2], want) << std::hex << d[2];
    EXPECT_EQ(d[3], 0x700000u) << "the card-memory side is not translated";
    EXPECT_EQ(svr_read(svra::DMADESP(7, 2), 0), want);
    d[1] = d[2] = d[3] = 0;
  }
}

// The parallel mode's first upload sends the PCIATB and the PCI
// synchronisation registers of every DMA card by DMA, once per process.
TEST_F(CardPaths, ParallelModeSendsEveryCardsPciatbOnce) {
  ::setenv("WQ_Pmode_PCIATB", "1", 1);
  memory_copy_to_device_reset();
  WQ_mode = 0x100;
  WQ_data_acc_mode = 0x1;
  node_list = {0, 1};
  build({0, 1}, 6);
  for (int c : {0, 1}) {
    imp[c]->node_dma = {0, 1};
    image_word(imp[c].get(), svra::PCIATB(5)) = 0x5500 + c;
    image_word(imp[c].get(), svra::PCISYAR(1)) = 0x7700 + c;
  }
  const YAML::Node unit;
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    for (int c : {0, 1}) {
      svr_write(svra::PCIATB(5), 0, c);
      svr_write(svra::PCISYAR(1), 0, c);
    }
    ::testing::internal::CaptureStdout();
    memory_copy_to_device(imp[0].get(), unit, "");
    const std::string o = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(o, "WQ_DUMP NODE=0 PCIATB setting completed."), pass == 0 ? 1 : 0);
    for (int c : {0, 1}) {
      EXPECT_EQ(svr_read(svra::PCIATB(5), c), pass == 0 ? 0x5500u + c : 0u) << "card " << c;
      EXPECT_EQ(svr_read(svra::PCISYAR(1), c), pass == 0 ? 0x7700u + c : 0u) << "card " << c;
    }
  }
  ::unsetenv("WQ_Pmode_PCIATB");
  memory_copy_to_device_reset();
}

// The failure analysis re-runs a case under the same case number: the first
// read-back call of every such run refreshes the host image again.
TEST_F(CardPaths, AnalysisRunsRefreshTheHostImageEachTime) {
  build({0}, 7);
  WQ_data_acc_mode = 0;
  std::vector<uint8_t> area(PAGES * HOST_PAGE + 0x100, 0);
  uint8_t* saved_area = dma_vh_area_imp;
  const uint64_t saved_off = dma_vh_adr_imp[1];
  dma_vh_area_imp = area.data();
  dma_vh_adr_imp[1] = 0x100;
  Node* card = kxsim_find_node(0);
  const uint64_t dma_at = 0x3000000, fix0 = data_base(0), fix1 = data_base(1);
  for (uint64_t a : {dma_at, fix0, fix1}) card->memory->write(a, a ^ 0x1234, 8, zrmode::ABSOLUTE, nullptr, nullptr, card);
  exc_run_chkgrp = 50;
  struct Step {
    unsigned char analysis;
    int anl, core, first;
    bool refresh, node_wide, core_area;
  };
  const Step steps[] = {
      // the case's own run: refresh, then the node-wide and core areas
      {0, 0, 0, 1, true, false, false},
      {0, 1, 0, 1, false, true, true},
      {0, 1, 1, 0, false, false, true},
      // a second run outside the analysis: no second refresh
      {0, 0, 0, 1, false, true, true},
      // analysis runs: each first call refreshes again
      {0xFF, 0, 0, 1, true, false, false},
      {0xFF, 1, 0, 1, false, true, true},
      {0xFF, 1, 1, 0, false, false, true},
      {0xFF, 0, 0, 1, true, false, false},
      {0xFF, 1, 0, 1, false, true, true},
      // a call for another core first marks the run; the next first call reads
      {0xFF, 0, 1, 0, false, false, true},
      {0xFF, 0, 0, 1, false, true, true},
  };
  uint8_t marker = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE("step " + std::to_string(&s - steps));
    host[3 * HOST_PAGE + 9] = ++marker;
    for (uint64_t a : {dma_at, fix0, fix1})
      imp[0]->memory->write(a, 0, 8, zrmode::ABSOLUTE, nullptr, nullptr, imp[0].get());
    anl_exe_flg = s.analysis;
    anl_cnt = s.anl;
    ::testing::internal::CaptureStdout();
    memory_copy_from_sim_WQ(0, s.core, s.first);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(area[0x100 + 3 * HOST_PAGE + 9] == marker, s.refresh);
    EXPECT_EQ(mem_word(imp[0].get(), dma_at) == (dma_at ^ 0x1234), s.node_wide);
    const uint64_t fix = s.core == 0 ? fix0 : fix1;
    EXPECT_EQ(mem_word(imp[0].get(), fix) == (fix ^ 0x1234), s.core_area);
  }
  anl_cnt = 0;
  exc_run_chkgrp = 0;
  dma_vh_area_imp = saved_area;
  dma_vh_adr_imp[1] = saved_off;
}

// The cache test sends the first 64 KiB of card memory with the first DMA
// upload of each card, written or not.
TEST_F(CardPaths, CacheTestSendsTheFirstPageOncePerCard) {
  memory_copy_to_device_reset();
  build({0, 1}, 8);
  WQ_cache_test = true;
  const YAML::Node unit;
  struct Case {
    uint64_t acc_mode;
    int card;
    bool page_sent;
  };
  const Case cases[] = {
      {0x0, 0, false},  // the window path sends written words only
      {0x1, 0, true}, {0x1, 0, false}, {0x1, 1, true}, {0x1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.acc_mode) + " card " + std::to_string(c.card));
    WQ_data_acc_mode = c.acc_mode;
    Node* card = kxsim_find_node(c.card);
    card->memory->write(0x100, 0xAAAAAAAAAAAAAAAAULL, 8, zrmode::ABSOLUTE, nullptr, nullptr, card);
    ::testing::internal::CaptureStdout();
    memory_copy_to_device(imp[c.card].get(), unit, "");
    const std::string o = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(o, "adr=0x0000000000000000 siz =     65536"), c.page_sent ? 1 : 0);
    uint64_t v = 0;
    card->memory->read(0x100, &v, 8, zrmode::ABSOLUTE, nullptr, nullptr, card);
    EXPECT_EQ(v, c.page_sent ? 0x0101010101010101ULL : 0xAAAAAAAAAAAAAAAAULL) << "a word the image never wrote";
  }
  WQ_cache_test = false;
  memory_copy_to_device_reset();
}

// The ATB part of the register upload by the option word: bit 36 writes only
// the words that are not 0, bit 35 marks every entry with the core number.
TEST_F(CardPaths, OptionWordShapesTheAtbUpload) {
  build({0}, 9);
  WQ_data_acc_mode = 0;
  Node* n = imp[0].get();
  constexpr int C = 1, D = 3;
  image_word(n, svra::ATBD(C, D)) = 0x60000003;
  image_word(n, svra::ATB(C, D, 7)) = 0x5000C00;
  image_word(n, svra::ATB(C, D, 8)) = 0;
  image_word(n, svra::ATBD(C, D + 1)) = 0;
  const uint64_t core_mark = static_cast<uint64_t>(C) << 28, junk = 0xDEAD0000;
  struct Case {
    uint64_t option;
    uint64_t dir, e7, e8, dir_next;
  };
  const Case cases[] = {
      {0, 0x60000003, 0x5000C00, 0, 0},
      {1ULL << 35, 0x60000003, 0x5000C00 | core_mark, core_mark, 0},
      {1ULL << 36, 0x60000003, 0x5000C00, junk, junk},
      {(1ULL << 35) | (1ULL << 36), 0x60000003, 0x5000C00, junk, junk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    n->mode_flags = c.option;
    for (uint32_t a : {svra::ATBD(C, D), svra::ATB(C, D, 7), svra::ATB(C, D, 8), svra::ATBD(C, D + 1)})
      svr_write(a, junk, 0);
    ::testing::internal::CaptureStdout();
    svr_copy_to_device(n);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(svr_read(svra::ATBD(C, D), 0), c.dir);
    EXPECT_EQ(svr_read(svra::ATB(C, D, 7), 0), c.e7);
    EXPECT_EQ(svr_read(svra::ATB(C, D, 8), 0), c.e8);
    EXPECT_EQ(svr_read(svra::ATBD(C, D + 1), 0), c.dir_next);
  }
  n->mode_flags = 0;
}

// The optional steps of the run by the option word: bit 4 of a card's node
// the NUMA set-up of that card, bit 36 of the run's node the per-core memory
// offsets, bit 14 the stop check by interrupt status.
TEST_F(CardPaths, OptionWordStepsOfTheRun) {
  struct Case {
    uint64_t given, card1;  // option words of the run's node (card 0) and of card 1
    int numa_lines, offset_lines;
    bool numa0, numa1, interrupt_form;
  };
  const Case cases[] = {
      {0, 0, 0, 0, false, false, false},
      // bit 4 counts on each card's node, bit 36 on the run's node only
      {1ULL << 4, 1ULL << 36, 1, 0, true, false, false},
      {1ULL << 36, 1ULL << 4, 1, 4, false, true, false},
      {1ULL << 14, 0, 0, 0, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.given) + " / " + std::to_string(c.card1));
    build({0, 1}, 10);
    imp[0]->mode_flags = c.given;
    imp[1]->mode_flags = c.card1;
    ASSERT_EQ(run(), 1) << out;
    EXPECT_EQ(count(out, "QFM: Setting NUMA mode config ...\n"), c.numa_lines);
    EXPECT_EQ(svr_read(0x16f0028, 0) == 0x100000000ULL, c.numa0);
    EXPECT_EQ(svr_read(0x16f0028, 1) == 0x100000000ULL, c.numa1);
    EXPECT_EQ(count(out, "FPGA: Set Memory Offset Core["), c.offset_lines);
    if (c.offset_lines) {
      EXPECT_NE(out.find("FPGA: Set Memory Offset Core[1]: 1512108 8000000010000000 ...\n"), std::string::npos);
      for (int card : {0, 1})
        for (int k : {0, 1})
          EXPECT_EQ(svr_read(0x1502108 + 0x10000 * k, card), (static_cast<uint64_t>(k) << 28) + 0x8000000000000000ULL);
    }
    EXPECT_EQ(count(out, "DPI: Polling Node") == 0, c.interrupt_form);
    EXPECT_EQ(count(out, "FPGA: catch CORE1 Interrupt...\n"), c.interrupt_form ? 2 : 0) << "once per card";
    EXPECT_EQ(count(out, "Node1.DMA finished "), c.interrupt_form ? 1 : 0);
    EXPECT_NE(out.find("FPGA: Sim stopped normaly at loop"), std::string::npos);
    close_cards();
  }
}

}  // namespace
