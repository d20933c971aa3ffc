// DMA of simulated cards into host pages and into other simulated cards' BARs.
#include <gtest/gtest.h>

#include <cstring>

#include "kx_card_test_util.h"
#include "kxdl_standin.h"
#include "kx_bar_table.h"
#include "zr_node.h"

namespace {
using namespace kxtest;
using namespace std::chrono_literals;

// Each array is exactly one aligned page, so pinning the first exposes no byte of the second.
alignas(4096) unsigned char pinned_page[4096];
alignas(4096) unsigned char unpinned_page[4096];

// The whole range has to lie inside the page: 16 bytes at offset 4080 end exactly at 4096 and are
// accepted, 16 bytes at offset 4081 are not. Any card but 0 is turned down.
bool pinned_for_card0(int card, uint64_t address, uint64_t length) {
  const uint64_t base = reinterpret_cast<uint64_t>(pinned_page);
  return card == 0 && address >= base && address + length <= base + sizeof pinned_page;
}

// Card a runs the transfers and card b is the peer whose BARs they reach. With entry 0 set as in
// SetUp, a low BAR01 offset equals the card-memory address, so what is stored at 0x1000 of bar01
// is what a descriptor reads from 0x1000.
class Fabric : public ::testing::Test {
 protected:
  void SetUp() override {
    kxsim_clear_faults();
    a = open_card(0);
    b = open_card(1);
    ASSERT_NE(a.handle, nullptr);
    ASSERT_NE(b.handle, nullptr);
    kxw_store64(a.bar2, 0x2000000, 0x10);  // both cards show card page 0 in entry 0
    kxw_store64(b.bar2, 0x2000000, 0x10);
  }
  void TearDown() override {
    close_card(a);
    close_card(b);
    // The query is set for the whole process and not per card, so a test that set one would
    // otherwise leave its page reachable for the next.
    kxsim_set_pinned_query(nullptr);
    kxsim_reset();
  }
  // Privileged descriptor 0 of card a: 16 bytes from src (space ss) to dst (space ds); its status.
  uint64_t transfer(uint32_t ss, uint64_t src, uint32_t ds, uint64_t dst) {
    const uint64_t d = 0x208000;
    // The length sits in the low bits, the source space at bit 40 and the destination space at bit
    // 36: 16 bytes from space 6 to space 2 give 0x62000000010. Words 1 to 3 are filled before word
    // 0 is written and the engine is started, so it never sees half a descriptor.
    kxw_store64(a.bar3, d + 8, 16 | (uint64_t{ss} << 40) | (uint64_t{ds} << 36));
    kxw_store64(a.bar3, d + 16, src);
    kxw_store64(a.bar3, d + 24, dst);
    kxw_store64(a.bar3, d, 1);
    kxw_store64(a.bar3, 0x20A008, 0);
    kxw_store64(a.bar3, 0x20A000, 1);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    uint64_t status = 0;
    // A low nibble of 0xE means finished. After 5 s the last status is returned as it is, and the
    // callers that check the nibble then fail instead of hanging.
    while (((status = kxw_load64(a.bar3, d)) & 0xF) != 0xE && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(100us);
    kxw_store64(a.bar3, 0x20A000, 2);
    return status;
  }
  Windows a, b;
};

TEST_F(Fabric, CardMemoryToAPinnedHostPageAndBack) {
  kxsim_set_pinned_query(pinned_for_card0);
  kxw_store64(a.bar01, 0x1000, 0x0807060504030201ULL);
  kxw_store64(a.bar01, 0x1008, 0x100F0E0D0C0B0A09ULL);
  std::memset(pinned_page, 0, sizeof pinned_page);
  const uint64_t host = reinterpret_cast<uint64_t>(pinned_page) + 64;
  // The mask keeps the exception bits, 48 to 63, and the state nibble, so 0xE means both finished
  // and without exception.
  EXPECT_EQ(transfer(6, 0x1000, 2, host) & 0xFFFF00000000000FULL, 0xEu) << "no exception";
  for (int i = 0; i < 16; ++i) EXPECT_EQ(pinned_page[64 + i], i + 1) << "byte " << i << " in card-memory order";
  // One byte is changed on the host before the way back. The final word then ends in 55 where the
  // original ended in 01, which shows that the data came from the host page.
  pinned_page[64] = 0x55;
  EXPECT_EQ(transfer(2, host, 6, 0x3000) & 0xFFFF00000000000FULL, 0xEu);
  EXPECT_EQ(kxw_load64(a.bar01, 0x3000), 0x0807060504030255ULL);
}

TEST_F(Fabric, HostMemoryOutsideThePinnedPagesIsRefused) {
  kxsim_set_pinned_query(pinned_for_card0);
  std::memset(unpinned_page, 0x77, sizeof unpinned_page);
  testing::internal::CaptureStdout();
  const uint64_t status = transfer(6, 0x1000, 2, reinterpret_cast<uint64_t>(unpinned_page));
  testing::internal::GetCapturedStdout();
  EXPECT_NE(status & 0xFFFF000000000000ULL, 0u) << "the descriptor reports an exception";
  EXPECT_EQ(unpinned_page[0], 0x77) << "nothing written";
  // Without a query the very page that was acceptable before must be refused too.
  kxsim_set_pinned_query(nullptr);
  testing::internal::CaptureStdout();
  EXPECT_NE(transfer(6, 0x1000, 2, reinterpret_cast<uint64_t>(pinned_page)) & 0xFFFF000000000000ULL, 0u)
      << "nothing pinned through the driver library: nothing is reachable";
  testing::internal::GetCapturedStdout();
}

// Pages pinned through the driver library's stand-in are what a card reaches.
TEST_F(Fabric, PagesPinnedThroughTheDriverLibrary) {
  kxdl_standin_reset();
  std::memset(pinned_page, 0, sizeof pinned_page);
  kxw_store64(a.bar01, 0x1000, 0x0807060504030201ULL);
  int err = -1;
  // err starts at -1, so a call that leaves it untouched fails the check below.
  const uint64_t dma = kxdl_get_dma_address2(a.handle, reinterpret_cast<uint64_t>(pinned_page), 0, 1, 0, &err);
  ASSERT_EQ(err, 0);
  // The address returned for the page takes offsets: with dma + 8, bytes 1 to 8 of the source land
  // in pinned_page[8] to [15].
  EXPECT_EQ(transfer(6, 0x1000, 2, dma + 8) & 0xFFFF00000000000FULL, 0xEu);
  EXPECT_EQ(pinned_page[8], 1);
  EXPECT_EQ(pinned_page[15], 8);
  testing::internal::CaptureStdout();
  const uint64_t other = transfer(6, 0x1000, 2, reinterpret_cast<uint64_t>(unpinned_page));
  testing::internal::GetCapturedStdout();
  EXPECT_NE(other & 0xFFFF000000000000ULL, 0u) << "a page pinned by no one";
  ASSERT_EQ(kxdl_release_pindown_page2(a.handle, dma), 0);
  // Cleared so that a write made through the released address would show; the 1 from the first
  // transfer would hide it.
  pinned_page[8] = 0;
  testing::internal::CaptureStdout();
  EXPECT_NE(transfer(6, 0x1000, 2, dma + 8) & 0xFFFF000000000000ULL, 0u) << "released";
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(pinned_page[8], 0);
  kxdl_standin_reset();
}

TEST_F(Fabric, BusAddressesInsideAnotherCardsBars) {
  // The first index is the card, the second the BAR. Column 2 stays empty, and column 3, named
  // BAR4, is the window the tests reach as bar3.
  wq_dma_bar_t table{};
  kxsim_attach_bar_table(&table);
  EXPECT_STREQ(table.name[0], "BAR01");
  EXPECT_STREQ(table.name[1], "BAR23");
  EXPECT_STREQ(table.name[3], "BAR4");
  EXPECT_EQ(table.size[1][0], kxwin::BAR01_SIZE);
  EXPECT_EQ(table.size[1][1], kxwin::BAR2_SIZE);
  EXPECT_EQ(table.size[1][3], kxwin::BAR3_SIZE);
  EXPECT_EQ(table.size[1][2], 0u);

  // BAR01 of card 1 through its PCIATB entry 1 (card page 0x40000000).
  kxw_store64(b.bar2, 0x2000008, 0x40000000 | 0x10);
  // These two words stay at 0x1000 to the end of the test, as the moves below use 0x3000; the
  // later transfers into BAR4 and BAR23 send them again.
  kxw_store64(a.bar01, 0x1000, 0x1122334455667788ULL);
  kxw_store64(a.bar01, 0x1008, 0x99AABBCCDDEEFF00ULL);
  EXPECT_EQ(transfer(6, 0x1000, 2, table.addr[1][0] + 0x200000 + 0x40) & 0xF, 0xEu);
  // Entry 1 covers the window from 0x200000, so offset 0x200040 is card address 0x40000040. The
  // first word is read from the card's memory directly, past the window, which proves the
  // translation itself; the second is read through the window.
  Node* nb = kxsim_find_node(1);
  uint64_t v = 0;
  nb->memory->read(0x40000040, &v, 8, zrmode::ABSOLUTE, nullptr, nullptr, nb);
  EXPECT_EQ(v, 0x1122334455667788ULL);
  EXPECT_EQ(kxw_load64(b.bar01, 0x200048), 0x99AABBCCDDEEFF00ULL);

  // Chunks of 4 (a length that is no multiple of 8) and the other way, out
  // of card 1's memory, byte for byte in card-memory order.
  struct Move {
    uint64_t length;
    bool from_peer;
  } moves[] = {{12, false}, {16, true}, {12, true}};
  for (const Move& m : moves) {
    // The trace number is the length times ten, plus 1 if the data comes from the peer: 121 is 12
    // bytes out of card 1.
    SCOPED_TRACE(m.length * 10 + m.from_peer);
    for (uint64_t i = 0; i < 16; ++i) {
      // Both sides are filled anew for every move. The values run from 0x3C to 0x4F on card a and
      // from 0x8C to 0x9F on card b, so a byte always tells its side, and adding the length sets a
      // move apart from the previous one.
      kxw_store(a.bar01, 0x3000 + i, 0x30 + i + m.length, 1);
      kxw_store(b.bar01, 0x200100 + i, 0x80 + i + m.length, 1);
    }
    const uint64_t d = 0x208000;
    const uint64_t peer = table.addr[1][0] + 0x200100;
    // Written out here because transfer() always moves 16 bytes. The peer is reached as a bus
    // address in space 2, so the two space fields swap with the direction.
    kxw_store64(a.bar3, d + 8, m.length | (uint64_t{m.from_peer ? 2u : 6u} << 40) | (uint64_t{m.from_peer ? 6u : 2u} << 36));
    kxw_store64(a.bar3, d + 16, m.from_peer ? peer : 0x3000);
    kxw_store64(a.bar3, d + 24, m.from_peer ? 0x3000 : peer);
    kxw_store64(a.bar3, d, 1);
    kxw_store64(a.bar3, 0x20A008, 0);
    kxw_store64(a.bar3, 0x20A000, 1);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while ((kxw_load64(a.bar3, d) & 0xF) != 0xE && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(100us);
    kxw_store64(a.bar3, 0x20A000, 2);
    EXPECT_EQ(kxw_load64(a.bar3, d) & 0xFFFF00000000000FULL, 0xEu) << "no exception";
    for (uint64_t i = 0; i < 16; ++i) {
      const uint64_t got = m.from_peer ? kxw_load(a.bar01, 0x3000 + i, 1) : kxw_load(b.bar01, 0x200100 + i, 1);
      const uint64_t moved = m.from_peer ? 0x80 + i + m.length : 0x30 + i + m.length;
      const uint64_t kept = m.from_peer ? 0x30 + i + m.length : 0x80 + i + m.length;
      // Bytes past the length must keep their old value. In the first move, byte 11 has to read
      // 0x47, which was moved, and byte 12 0x98, which was there before.
      EXPECT_EQ(got, i < m.length ? moved : kept) << "byte " << i;
    }
  }

  // BAR4 of card 1: its node registers (STM, SYNC).
  EXPECT_EQ(transfer(6, 0x1000, 2, table.addr[1][3] + 0x200000) & 0xF, 0xEu);
  EXPECT_EQ(kxw_load64(b.bar3, 0x200000), 0x1122334455667788ULL);
  EXPECT_EQ(kxw_load64(b.bar3, 0x200008), 0x99AABBCCDDEEFF00ULL);
  // BAR23 of card 1: SR00 and SR01 of its core 2.
  EXPECT_EQ(transfer(6, 0x1000, 2, table.addr[1][1] + K(2) + 0x1400) & 0xF, 0xEu);
  EXPECT_EQ(kxw_load64(b.bar2, K(2) + 0x1400), 0x1122334455667788ULL);
  // A probed row is kept: the table the driver filled decides.
  wq_dma_bar_t probed{};
  probed.addr[1][0] = 0x7000000000ULL;
  probed.size[1][0] = 0x1000;
  // Entries are kept one by one: the preset address in column 0 survives, while column 3 of the
  // same row, still zero, is filled in.
  kxsim_attach_bar_table(&probed);
  EXPECT_EQ(probed.addr[1][0], 0x7000000000ULL);
  EXPECT_EQ(probed.addr[1][3], kxsim::bar_address(1, 3));
  // The attached table is a local of this test, so it has to be detached before it goes out of
  // scope.
  kxsim_attach_bar_table(nullptr);
}

}  // namespace
