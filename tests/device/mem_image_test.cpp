// Memory images between a unit and a simulated card: parameter words, the
// per-core physical load, instruction words, byte-wise PIO read-back, the
// read-back block split and the shadow page choice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/mman.h>

#include "device_fixture.h"
#include "kx_simcard.h"
#include "zr_core.h"
#include "zr_node.h"

namespace {

using Blocks = std::vector<std::pair<int, int>>;

// Checks how memory images are cut up, addressed and moved between a unit's node and the simulated
// card. The first two tests are pure tables for the static helpers that split a read-back into
// blocks and pick a shadow page. The MemImage tests drive an Asic whose owner is a recording
// double: list writes end in its call log, while parameter words, instruction words and read-backs
// really reach card or node memory. They check those by looking into the memories directly, past
// the device windows.
TEST(ReadBlocks, SplitAtAndAroundMultiplesOf128) {
  // A block is a half-open pair of first and end. 256 yields a third, empty block {256, 256} while
  // 128 yields no such tail, so a caller has to cope with a block of no entries.
  const struct {
    int n;
    Blocks blocks;
  } cases[] = {
      {0, {}},
      {1, {{0, 1}}},
      {127, {{0, 127}}},
      {128, {{0, 128}}},
      {129, {{0, 128}, {128, 129}}},
      {255, {{0, 128}, {128, 255}}},
      {256, {{0, 128}, {128, 256}, {256, 256}}},
      {257, {{0, 128}, {128, 256}, {256, 257}}},
      {300, {{0, 128}, {128, 256}, {256, 300}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Device::read_blocks(c.n), c.blocks) << c.n;
    // Every entry is read exactly once, in order, and no block exceeds 128.
    int next = 0;
    // Each block must begin where the one before ended. For n = 0 the loop does not run and next
    // stays 0, which the final check accepts.
    for (const auto& [first, end] : Device::read_blocks(c.n)) {
      EXPECT_EQ(first, next);
      EXPECT_LE(end - first, 128);
      next = end;
    }
    EXPECT_EQ(next, c.n);
  }
}

TEST(ShadowPage, ChosenByTheTransferLength) {
  // The need is size + 8 + (address & 3), held against 0x1000 and then 0x200000. 0xFF8 at 0 needs
  // exactly 0x1000 and gets kind 0; at 1 it needs 0x1001 and moves to kind 1. 0xFF4 at 3 needs
  // 0xFFF and still fits. 0x1FFFF8 at 2 needs 0x200002, more than either page, hence -1.
  const struct {
    uint64_t size, address;
    int kind;
  } cases[] = {
      {0x8, 0x0, 0},          {0xFF8, 0x0, 0},         {0xFF8, 0x1, 1},   {0xFF4, 0x3, 0},
      {0xFF8, 0x3, 1},        {0x1000, 0x0, 1},        {0x1FFFF8, 0x0, 1}, {0x1FFFF8, 0x2, -1},
      {0x200000, 0x0, -1},    {0x200001, 0x0, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Device::shadow_page_kind(c.size, c.address), c.kind) << std::hex << c.size << " @" << c.address;
    // The page always holds what the card writes and what the copy reads.
    const uint64_t page = c.kind == 0 ? 0x1000 : c.kind == 1 ? 0x200000 : 0;
    // Kind -1 has no page, so there is no bound to check.
    if (page) {
      EXPECT_LE(c.size + 8 + (c.address & 3), page);
    }
  }
}

// Stands in for the monitor: it records the memory lists it is asked to write without writing
// them, and serves shadow pages from anonymous mappings. logical and active are the answers a test
// wants the device to get.
class MemOwner : public devtest::TestOwner {
 public:
  struct Call {
    std::string section;
    int core;
    size_t entries;
    bool with_device;
  };
  std::vector<Call> calls;
  int logical = 0;
  int active = 0;
  void write_mem_common(Node*, const YAML::Node& list, const std::string& section, int core, Device* d,
                        uint64_t) override {
    calls.push_back({section, core, list.size(), d != nullptr});
  }
  // The kinds are those of shadow_page_kind. mmap reports failure as MAP_FAILED, which is not
  // null, so it is turned into nullptr here.
  void* get_page(int kind, int) override {
    const size_t size = kind == 0 ? 0x1000 : 0x200000;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
  }
  int put_page(void* page) override {
    ++released;
    return munmap(page, 0x1000) == 0 ? 1 : -1;  // the test's reads fit 4 KiB pages
  }
  int released = 0;
  int logical_node(int) override { return logical; }
  int active_core_count(int) override { return active; }
};

class MemImage : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& f : Device::pciatb_frame) f = ~0ULL;
    // Core numbers with a gap, so that a core's number differs from its position in the list.
    owner.cores = {{0, {0, 3}}};
    owner.pciatb_fixed_ = 1;
    owner.ref_[0] = &ref;
    owner.active = 5;
    owner.mem_size_ = 0;  // none configured
    ASSERT_EQ(asic.initialize(0), 1);
    imp.card = 0;
    imp.memory_end = 1ULL << 36;
  }
  void TearDown() override { asic.close(0); }
  // Reads the simulated card's own memory, so a wrong window or translation in the device cannot
  // hide a wrong result.
  uint64_t card_word(uint64_t address) {
    uint64_t v = 0;
    kxsim_find_node(0)->memory->read(address, &v, 8, zrmode::ABSOLUTE, nullptr, nullptr, nullptr);
    return v;
  }
  void card_store(uint64_t address, uint64_t v) {
    kxsim_find_node(0)->memory->write(address, v, 8, zrmode::ABSOLUTE, nullptr, nullptr, nullptr);
  }
  uint64_t node_word(uint64_t address) {
    uint64_t v = 0;
    imp.memory->read(address, &v, 8, zrmode::ABSOLUTE, nullptr, nullptr, &imp);
    return v;
  }
  MemOwner owner;
  Asic asic{&owner};
  Node ref{4, "Ref", 0, 0};
  Node imp{4, "Imp", 0, 0};
};

TEST_F(MemImage, ParameterWordsEvenWithoutPhysicalMemory) {
  YAML::Node unit = YAML::Load("L_NODE0:\n  L_CORE0: {}\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(asic.write_pmem(&imp, unit), 0);
  testing::internal::GetCapturedStdout();
  // mem_size_ is 0 in this fixture, and the card is then told 96 GiB. The next word is the owner's
  // active core count.
  EXPECT_EQ(card_word(0xE0000), 96ULL << 30);
  EXPECT_EQ(card_word(0xE0008), 5u);
  EXPECT_TRUE(owner.calls.empty());
}

TEST_F(MemImage, PhysicalListIsWrittenOncePerUnitCore) {
  // The unit is looked up by logical number: card 0 finds its list under L_NODE1.
  owner.logical = 1;
  YAML::Node unit = YAML::Load(
      "L_NODE1:\n  P_KXMEM:\n    INIT:\n      - {addr: '0', size: '0', byte: '8', data: ['1']}\n"
      "      - {addr: '8', size: '0', byte: '8', data: ['2']}\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(asic.write_pmem(&imp, unit), 1);
  testing::internal::GetCapturedStdout();
  // One call for each of the cores 0 and 3, and each gets the whole list of two entries.
  ASSERT_EQ(owner.calls.size(), 2u);
  EXPECT_EQ(owner.calls[0].core, 0);
  EXPECT_EQ(owner.calls[1].core, 3);
  EXPECT_EQ(owner.calls[1].entries, 2u);
  EXPECT_TRUE(owner.calls[0].with_device);
  EXPECT_EQ(owner.calls[0].section, "P_KXMEM");
}

TEST_F(MemImage, InstructionWordsGoToTheTranslatedAddresses) {
  Core* k = imp.cores[3];
  kx_atb_dir_t dir{0x3};
  kx_atb_entry_t entries[256];
  // An identity map in 2 MiB steps, with 0xC00 set in each entry: entry 1 is 0x200C00. The IC
  // below falls in entry 0, so the two words are expected at 0x10000 and 0x10008.
  for (int e = 0; e < 256; ++e) entries[e].data = (e * 0x200000ULL) | 0xC00;
  k->update_atb(&dir, entries, 0);
  k->user_area->IC = 0x10000;
  const YAML::Node section = YAML::Load("L_KXMEM_INST: ['0000_0000_0000_0001', '0000_0000_0000_0002']\n"
                                        "L_KXMEM:\n  INIT: [{addr: '0', size: '0', byte: '8', data: ['1']}]\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(asic.write_lmem(&imp, 3, section), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(card_word(0x10000), 1u);
  EXPECT_EQ(card_word(0x10008), 2u);
  ASSERT_EQ(owner.calls.size(), 1u);
  EXPECT_EQ(owner.calls[0].section, "L_KXMEM");
  EXPECT_EQ(owner.calls[0].core, 3);
}

TEST_F(MemImage, PioReadBackCopiesEachByteIntoTheNode) {
  owner.pio_trans_ = true;
  card_store(0x3000, 0x1122334455667788ULL);
  const YAML::Node section = YAML::Load("P_KXMEM:\n  EXPD: [{addr: '<0x3002>', size: '4'}]\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(asic.read_mem(&imp, section, "P_KXMEM"), 1);
  EXPECT_EQ(asic.read_mem(&imp, YAML::Load("L_CORE0: {}\n"), "P_KXMEM"), 0);
  testing::internal::GetCapturedStdout();
  uint64_t b = 0;
  imp.memory->read(0x3002, &b, 4, zrmode::ABSOLUTE, nullptr, nullptr, &imp);
  // The word is stored low byte first, 88 77 66 55 44 33 22 11. Four bytes from offset 2 are 66 55
  // 44 33, which read as 0x33445566.
  EXPECT_EQ(b & 0xFFFFFFFF, 0x33445566u);
}

TEST_F(MemImage, DmaReadBackFromAnUnalignedAddress) {
  card_store(0x5000, 0x0706050403020100ULL);
  card_store(0x5008, 0x0F0E0D0C0B0A0908ULL);
  card_store(0x5010, 0x1716151413121110ULL);
  const YAML::Node section = YAML::Load("P_KXMEM:\n  EXPD: [{addr: '5003', size: '8'}, {addr: '5010', size: '8'}]\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(asic.read_mem(&imp, section, "P_KXMEM"), 1);
  testing::internal::GetCapturedStdout();
  // Read from 0x5000 (the 4-byte-aligned address below), copied from shadow offset 3.
  EXPECT_EQ(node_word(0x5003), 0x0A09080706050403ULL);
  EXPECT_EQ(node_word(0x5010), 0x1716151413121110ULL);
  // One shadow page for each of the two entries, both given back.
  EXPECT_EQ(owner.released, 2);
}

TEST_F(MemImage, MoreThan128DescriptorsInOneCallEndTheMonitor) {
  YAML::Node list = YAML::Load("[]");
  // The list is empty, so the 129 in the message comes from the arguments and not from the list's
  // length.
  EXPECT_THROW(asic.read_mem_core(&imp, "P_KXMEM", list, 0, 0, 129), devtest::Abend);
  EXPECT_NE(owner.log.find("DRK: [Error] memNode number(129) exceeds DMA DSCR size.\n"), std::string::npos);
}

TEST_F(MemImage, AnEntryTooLargeForA2MiBShadowEndsTheMonitor) {
  // Sizes are hexadecimal: 0x200001 is one byte over 2 MiB, where decimal 200001 would have
  // fitted.
  YAML::Node list = YAML::Load("[{addr: '0', size: '200001'}]");
  testing::internal::CaptureStdout();
  EXPECT_THROW(asic.read_mem_core(&imp, "P_KXMEM", list, 0, 0, 1), devtest::Abend);
  testing::internal::GetCapturedStdout();
  EXPECT_NE(owner.log.find("need more huge page for memory[0] translation. size=200001"), std::string::npos);
}

}  // namespace
