/*
 * Reads and writes a node's registers by address and compares the results with the fields of the
 * register areas behind them. The first tests use read_gs_data and write_gs_data, which move bytes
 * most significant first and apply range, alignment, mask and stopped-core rules. The next ones
 * use the communication registers, where the address also selects an operation on the word. The
 * last ones classify addresses and reach another card or host memory through multi_kx_access. Each
 * test builds its own node or card pair, so no register state passes between tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "zr_program.h"
#include "zr_util.h"

namespace {
using namespace zrexc;

std::string captured() {
  // Text still in the stdio buffer would be missing from the capture. Each call ends a capture, so
  // it needs its own CaptureStdout() before it.
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// CR-space address of communication register (page, word) with an operation.
constexpr uint64_t cr_address(uint64_t page, uint64_t word, uint64_t op = 0) {
  // A page is 0x2000 bytes, an operation 0x100 and a word 8, so page 7, word 9, operation 4 is
  // 0x28E448. Operations up to 15 fill bits 8 to 11 and leave bit 12 clear.
  return 0x280000 + page * 0x2000 + op * 0x100 + word * 8;
}

uint64_t& node_word(Node& node, uint64_t offset) {
  // The offset is in bytes and must be a multiple of 8, as the division drops the rest.
  return reinterpret_cast<uint64_t*>(node.node_reg_area)[offset / 8];
}

TEST(RegisterSpace, FirstByteIsMostSignificant) {
  auto node = zrtest::make_node(2);
  node->common_area->PCIATB[1] = 0x0102030405060708ULL;
  uint64_t v = 0;
  EXPECT_EQ(node->read_gs_data(0x2000008, &v, 8, 0, 2), 0u);
  EXPECT_EQ(v, 0x0807060504030201ULL) << "an aligned 8-byte read yields the word byte-reversed";
  // The lowest address holds the field's low byte, 0x08. Starting one byte later, the read takes
  // 0x07 and then 0x06, which gives 0x0706.
  EXPECT_EQ(node->read_gs_data(0x2000009, &v, 2, 0, 2), 0u) << "reads need no alignment";
  EXPECT_EQ(v, 0x0706u);

  EXPECT_EQ(node->write_gs_data(0x2000010, 0x1122334455667788ULL, 8, 2, 0), 0u);
  EXPECT_EQ(node->common_area->PCIATB[2], 0x8877665544332211ULL);
  EXPECT_EQ(node->write_gs_data(0x2000018, 0xAABB, 2, 2, 0), 0u);
  EXPECT_EQ(node->common_area->PCIATB[3], 0xBBAAu) << "the low n bytes, most significant first";

  // Space 4 has the same order; core 1's 60 KB area is written at any time.
  EXPECT_EQ(node->write_gs_data(0x11000, 0x0000000000001234ULL, 8, 4, 0), 0u);
  // In space 4 a core takes 0x10000 bytes, and its 60 KB area starts 0x1000 into them. The
  // reversed value is then cut down by the register's write mask.
  EXPECT_EQ(node->cores[1]->sys60_area->EXSRAR, 0x3412000000000000ULL & node->sys60_mask->EXSRAR);
  node->node_reg_area->INTVEC[1] = 0xCAFE;
  EXPECT_EQ(node->read_gs_data(0x202008, &v, 8, 0, 4), 0u);
  EXPECT_EQ(v, reverse_endian(0xCAFE, 8));

  // Other space numbers touch nothing.
  v = 5;
  // An unknown space returns no error, but the read still sets the result to 0 in place of the 5.
  EXPECT_EQ(node->read_gs_data(0x2000008, &v, 8, 0, 3), 0u);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(node->write_gs_data(0x2000010, 1, 8, 3, 0), 0u);
  EXPECT_EQ(node->common_area->PCIATB[2], 0x8877665544332211ULL);
}

TEST(RegisterSpace, RangesOfBothSpaces) {
  auto node = zrtest::make_node(2);
  // CR page n starts at 0x2100000 + n * 0x1000 in space 2, so word 32 of page 0 is 0x2100100 and
  // that of page 31 is 0x211F100.
  node->common_area->CR[0][32] = 0xAAAAAAAAAAAAAAAAULL;     // past the 32 words of CR page 0
  node->common_area->CR[31][32] = 0x1122334455667788ULL;    // the same place in page 31
  node_word(*node, 0x7FFF8) = 0x0102030405060708ULL;       // last word of the first 512 KB
  reinterpret_cast<uint64_t*>(node->common_area)[0x1FFFF8 / 8] = 0x99887766AABBCCDDULL;  // before 0x2200000
  struct Case {
    const char* what;
    uint32_t space;
    uint64_t address;
    exe_except_t read_e;
    uint64_t read_value;  // of an 8-byte read
    exe_except_t write_e;
  };
  // The word before 0x280000 is stored low byte first as 08 07 06 05 04 03 02 01. A read from
  // 0x27FFFC collects 04 03 02 01, meets the error range and is shifted by one more byte, which
  // gives 0x0403020100. A read running into the stopping range keeps its bytes the same way but
  // returns no error.
  const Case cases[] = {
      {"CR page 0 past its words reads 0", 2, 0x2100100, 0, 0, 0},
      {"CR page 31 past its words reads storage", 2, 0x211F100, 0, 0x8877665544332211ULL, 0},
      {"stopping range of space 2", 2, 0x2200000, 0, 0, 0},
      {"above space 2", 2, 0x4000000, MEM_ACCESS, 0, MEM_ACCESS},
      {"a core the node does not have", 2, 0x200000, MEM_ACCESS, 0, MEM_ACCESS},
      // The bytes read before a range ends stay, shifted once more.
      {"read running into the error range", 4, 0x27FFFC, MEM_ACCESS, 0x0403020100ULL, MEM_ACCESS},
      {"last word of the node register area", 4, 0x27FFF8, 0, 0x0807060504030201ULL, 0},
      {"error range of space 4", 4, 0x280000, MEM_ACCESS, 0, MEM_ACCESS},
      {"stopping range of space 4", 4, 0x300000, 0, 0, 0},
      {"above space 4", 4, 0x800000, MEM_ACCESS, 0, MEM_ACCESS},
      {"space 4 core the node does not have", 4, 0x20000, MEM_ACCESS, 0, MEM_ACCESS},
      {"read running into the stopping range", 2, 0x21FFFFC, 0, 0x6677889900ULL, MEM_ACCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t v = 0xDEAD;
    EXPECT_EQ(node->read_gs_data(c.address, &v, 8, 0, c.space), c.read_e);
    EXPECT_EQ(v, c.read_value);
    // Misaligned rows only test the read, which needs no alignment; the write rule for them is
    // checked after the loop.
    if (c.address % 8 == 0) {
      EXPECT_EQ(node->write_gs_data(c.address, ~0ULL, 8, c.space, 0), c.write_e);
    }
  }
  // Relies on the loop having written all ones to 0x2100100, although the read there gave 0.
  EXPECT_EQ(node->common_area->CR[0][32], ~0ULL) << "only reads see 0 past a CR page's words";

  // A write must be aligned; nothing of it is written.
  node->common_area->PCIATB[4] = 7;
  // Even a single byte is refused at an odd address.
  EXPECT_EQ(node->write_gs_data(0x2000021, 0x55, 1, 2, 0), MEM_ACCESS);
  EXPECT_EQ(node->common_area->PCIATB[4], 7u);
  EXPECT_EQ(node->write_gs_data(0x2000020, 0, 9, 2, 0), MEM_ACCESS) << "more than 8 bytes";
}

TEST(RegisterSpace, WriteMaskClearsDisallowedBits) {
  auto node = zrtest::make_node(1);
  node->node_reg_area->STM = 0xF000000000000000ULL;
  EXPECT_EQ(node->write_gs_data(0x200000, ~0ULL, 8, 4, 0), 0u);
  // The top four bits start set and the write has them set too, yet they end up 0: the stored word
  // is the new value ANDed with the mask, with nothing merged from the old one.
  EXPECT_EQ(node->node_reg_area->STM, 0x0FFFFFFFFFFFFFFFULL) << "masked bits become 0, not their old value";
}

TEST(RegisterSpace, StoppedCoreCondition) {
  auto node = zrtest::make_node(2);
  Core& core = *node->cores[0];
  struct Case {
    const char* what;
    uint32_t space;
    uint64_t address;
    uint64_t exs;
    int force;
    bool written;
  };
  // The low two bits of EXS decide: only the value 1 counts as stopped, so 0, 2 and 3 all block a
  // guarded write. Address 640 * 8 is SR0 in the user area.
  const Case cases[] = {
      {"EXS of a running core", 4, 0x0000, 2, 0, false},
      {"EXS of a running core, forced", 4, 0x0000, 2, 1, true},
      {"EXS page of a core with a stop pending", 4, 0x0008, 3, 0, false},
      {"EXS page of a stopped core", 4, 0x0008, 1, 0, true},
      {"user area of a running core", 2, 640 * 8, 0, 0, false},
      {"user area of a stopped core", 2, 640 * 8, 1, 0, true},
      {"CRD3 of a running core", 2, 0x80000 + 0x10118, 2, 0, false},
      {"system area past CRD3 of a running core", 2, 0x80000 + 0x10120, 2, 0, true},
      {"60 KB area of a running core", 4, 0x1100, 2, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    core.exs_page->EXS = c.exs;
    uint64_t before = 0, after = 0;
    node->read_gs_data(c.address, &before, 8, 0, c.space);
    // A blocked write also returns 0, so only comparing the register before and after shows
    // whether it took place.
    EXPECT_EQ(node->write_gs_data(c.address, 0x00000000000000E5ULL, 8, c.space, c.force), 0u);
    node->read_gs_data(c.address, &after, 8, 0, c.space);
    if (c.written)
      EXPECT_NE(after, before);
    else
      EXPECT_EQ(after, before);
  }
  // Forced EXS write goes through the mask.
  core.exs_page->EXS = 2;
  // reverse_endian cancels the byte order of the path, so the field is offered 0xFF000000008000E5.
  // The mask removes the top byte and leaves 0x8000E5.
  node->write_gs_data(0, reverse_endian(0xFF000000008000E5ULL, 8), 8, 4, 1);
  EXPECT_EQ(core.exs_page->EXS, 0x8000E5u);
  // The byte that starts a stopped core ends the write: later bytes meet a running core.
  core.exs_page->EXS = 1;
  // The first byte, 0xE2, makes the low two bits 2, which means running. The 0x80 two bytes later
  // is therefore dropped and EXS stays 0xE2.
  EXPECT_EQ(node->write_gs_data(0, reverse_endian(0x00000000008000E2ULL, 8), 8, 4, 0), 0u);
  EXPECT_EQ(core.exs_page->EXS, 0xE2u);
  // Core 1 is guarded by its own EXS.
  node->cores[1]->exs_page->EXS = 1;
  core.exs_page->EXS = 2;
  // Cores are 0x100000 bytes apart in space 2, so this is SR0 of core 1. It is written although
  // core 0 is running.
  EXPECT_EQ(node->write_gs_data(0x100000 + 640 * 8, 0x42, 8, 2, 0), 0u);
  EXPECT_EQ(node->cores[1]->user_area->SR[0], 0x4200000000000000ULL);
}

TEST(RegisterSpace, VectorMaskZeroIsNeverWritten) {
  auto node = zrtest::make_node(1);
  Core& core = *node->cores[0];
  // The core is stopped so that the guard on running cores can't be what keeps VM0 unchanged.
  core.exs_page->EXS = 1;
  for (int force = 0; force < 2; ++force)
    for (uint64_t a = 0x1800; a < 0x1820; a += 8) EXPECT_EQ(node->write_gs_data(a, 0, 8, 2, force), 0u);
  for (uint64_t w : core.user_area->VM[0]) EXPECT_EQ(w, ~0ULL);
  EXPECT_EQ(node->write_gs_data(0x1820, 0x8000000000000001ULL, 8, 2, 0), 0u);
  EXPECT_EQ(core.user_area->VM[1][0], 0x0100000000000080ULL) << "VM1 beside it is written";
  // Together with the VM1 write above, this shows that only the 32 bytes from 0x1800 to 0x181F are
  // protected.
  EXPECT_EQ(node->write_gs_data(0x17F8, 0x1, 8, 2, 0), 0u);
  EXPECT_EQ(core.user_area->padding_2[63], 0x0100000000000000ULL);
}

TEST(CommunicationRegisters, Operations) {
  auto node = zrtest::make_node(1);
  constexpr uint64_t B63 = 1ULL << 63;
  struct Case {
    const char* what;
    bool write;          // write form, else read form
    uint64_t op;
    uint64_t old;
    uint64_t value;      // given to the write form
    exe_except_t e;
    uint64_t result;     // of the read form
    uint64_t stored;
  };
  // The read form returns the old word and then applies the operation; the write form only applies
  // it. In operation 2, a low 24-bit count of 1 reaches 0, is reloaded from the field at bit 32
  // and flips bit 63: 0x0000000500000001 becomes 5 in both fields with bit 63 set. Operation 3 on
  // a count of 0 wraps to 0xFFFFFF and leaves bit 24 and bit 63 alone. Operations 6 and 7 act like
  // 4 and 5 but leave a 0 as it is.
  const Case cases[] = {
      {"read 0", false, 0, 0x1234, 0, 0, 0x1234, 0x1234},
      {"write 0", true, 0, 0x1234, 0x77, 0, 0, 0x77},
      {"read 1 has no read form", false, 1, 5, 0, MEM_ACCESS, 0xDEAD, 5},
      {"write 1 on a clear bit 63", true, 1, 5, 0x77, 0, 0, 0x77 | B63},
      {"write 1 on a set bit 63 stores nothing", true, 1, B63 | 5, 0x77, 0, 0, B63 | 5},
      {"read 2 count-down reloads", false, 2, 0x0000000500000001ULL, 0, 0, 0x0000000500000001ULL,
       B63 | 0x0000000500000005ULL},
      {"read 3 count-down wraps 24 bits", false, 3, B63 | 0x1000000ULL, 0, 0, B63 | 0x1000000ULL,
       B63 | 0x1FFFFFFULL},
      {"write 2 count-down ignores the value", true, 2, B63 | 0x0000000700000001ULL, 0xFFFF, 0, 0,
       0x0000000700000007ULL},
      {"write 3 count-down decrements", true, 3, 0x10, 0, 0, 0, 0x0F},
      {"read 4 increments", false, 4, 41, 0, 0, 41, 42},
      {"write 4 wraps", true, 4, ~0ULL, 0, 0, 0, 0},
      {"read 5 decrements", false, 5, 0, 0, 0, 0, ~0ULL},
      {"write 5 decrements", true, 5, 9, 0, 0, 0, 8},
      {"read 6 leaves 0", false, 6, 0, 0, 0, 0, 0},
      {"write 6 increments non-zero", true, 6, 5, 0, 0, 0, 6},
      {"read 7 decrements non-zero", false, 7, 5, 0, 0, 5, 4},
      {"write 7 leaves 0", true, 7, 0, 0, 0, 0, 0},
      {"read 8", false, 8, 3, 0, MEM_ACCESS, 0xDEAD, 3},
      {"write 15", true, 15, 3, 9, MEM_ACCESS, 0, 3},
  };
  // Register number 7 * 32 + 9 = 233, the flat index that set_cr and get_cr take.
  const int page = 7, word = 9, number = page * 32 + word;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    node->set_cr(number, c.old);
    const uint64_t a = cr_address(page, word, c.op);
    if (c.write) {
      EXPECT_EQ(node->write_cr_data(a, c.value), c.e);
    } else {
      // A refused read must leave this marker in place, unlike read_gs_data, which overwrites its
      // result even on an error.
      uint64_t v = 0xDEAD;
      EXPECT_EQ(node->read_cr_data(a, &v), c.e);
      EXPECT_EQ(v, c.result);
    }
    EXPECT_EQ(node->get_cr(number), c.stored);
  }
}

TEST(CommunicationRegisters, AddressRules) {
  auto node = zrtest::make_node(1);
  node->set_cr(31 * 32 + 31, 0x5555);
  uint64_t v = 0;
  EXPECT_EQ(node->read_cr_data(cr_address(31, 31) | 0x1000, &v), 0u) << "bit 12 is ignored";
  EXPECT_EQ(v, 0x5555u);
  EXPECT_EQ(node->common_area->CR[31][31], 0x5555u) << "CR n lives at page n/32, word n%32";

  testing::internal::CaptureStdout();
  // These are the word just below the CR space and the first address past its 32 pages: 0x280000 +
  // 32 * 0x2000 = 0x2C0000.
  EXPECT_EQ(node->read_cr_data(0x27FFF8, &v), MEM_ACCESS);
  EXPECT_EQ(node->read_cr_data(0x2C0000, &v), MEM_ACCESS);
  EXPECT_EQ(captured(), "") << "the read form prints nothing";
  testing::internal::CaptureStdout();
  EXPECT_EQ(node->write_cr_data(0x2C0000, 1), MEM_ACCESS);
  EXPECT_EQ(captured(), "DBG: out of boundary CR\n");
  EXPECT_EQ(node->write_cr_data(cr_address(0, 0) + 4, 1), MEM_ACCESS);
  EXPECT_EQ(node->read_cr_data(cr_address(0, 0) + 1, &v), MEM_ACCESS);
  EXPECT_EQ(node->get_cr(0), 0u);

  // Register space 2 reaches the same words, bytes most significant first.
  node->set_cr(3 * 32 + 4, 0x0102030405060708ULL);
  // Pages are 0x1000 apart here, against 0x2000 in the CR space, and no operation is encoded in
  // the address.
  EXPECT_EQ(node->read_gs_data(0x2100000 + 3 * 0x1000 + 4 * 8, &v, 8, 0, 2), 0u);
  EXPECT_EQ(v, 0x0807060504030201ULL);
  EXPECT_EQ(node->write_gs_data(0x2100000 + 3 * 0x1000 + 4 * 8, 0xAABBCCDDEEFF0011ULL, 8, 2, 0), 0u);
  EXPECT_EQ(node->get_cr(3 * 32 + 4), 0x1100FFEEDDCCBBAAULL);
}

// Every path that changes a CR shares one lock, so concurrent
// read-modify-writes through all of them lose no update.
TEST(CommunicationRegisters, ReadModifyWriteIsAtomicAcrossPaths) {
  auto node = zrtest::make_node(1);
  constexpr int ROUNDS = 20000;
  // Operation 4 adds 1 in both forms, so the read_cr_data thread changes the word as often as the
  // write_cr_data thread does.
  const uint64_t inc = cr_address(0, 5, 4);
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < ROUNDS; ++i) node->write_cr_data(inc, 0);
  });
  threads.emplace_back([&] {
    uint64_t v;
    for (int i = 0; i < ROUNDS; ++i) node->read_cr_data(inc, &v);
  });
  threads.emplace_back([&] {
    for (int i = 0; i < ROUNDS; ++i) node->cr_modify(5, [](uint64_t old) { return old + 1; });
  });
  threads.emplace_back([&] {
    // A byte written through register space 2 into another word of the same page.
    for (int i = 0; i < ROUNDS; ++i) node->write_gs_data(0x2100000 + 6 * 8, static_cast<uint64_t>(i), 8, 2, 0);
  });
  // The threads use locals by reference, so they must all be joined before the count is read or
  // the test returns.
  for (std::thread& t : threads) t.join();
  // Three threads add 1 to word 5, giving 60000. The fourth writes only word 6 and must not
  // disturb its neighbour.
  EXPECT_EQ(node->get_cr(5), 3u * ROUNDS);
}

TEST(OtherCards, AddressSpaceJudgement) {
  auto node = zrtest::make_node(1);
  // DMAATB directory 0 for job 3: 4 KB pages, page 1 is card memory, page 2 host memory.
  node->node_reg_area->DMACTL_PACK[0].DMAJIDR[1] = 3;
  kx_atb_dir_t dir{(3ULL << 12) | 1};
  kx_atb_entry_t entries[256] = {};
  for (auto& e : entries) e.data = 1;  // missing
  // The code at bit 9 is what a hit returns as the space: 6 for card memory, 2 for host memory.
  entries[1].data = 0x10000 | (6 << 9);
  entries[2].data = 0x20000 | (2 << 9);
  // An ASSERT, because the hits expected below depend on this mapping.
  ASSERT_EQ(node->update_dmaatb(&dir, entries, 0), 1);

  struct Case {
    const char* what;
    bool multi;
    uint64_t address;
    int engine;
    uint32_t space;
  };
  // With several cards, an address without a DMAATB hit can still be classified by its own bits.
  // In 0xF20000000000 bit 41 is set and bit 42 clear, giving 1 and so space 4; in 0xF40000000000
  // it is the other way round, giving 2 and so space 5.
  const Case cases[] = {
      {"single card: the hit entry's space", false, 0x1008, 1, 6},
      {"single card: host entry", false, 0x2008, 1, 2},
      {"single card: no directory of the job", false, 0x1008, 0, 0},
      {"single card: nothing mapped there", false, 0x200000, 1, 0},
      {"multi card: a DMAATB hit", true, 0x1008, 1, 6},
      {"multi card: a miss keeps 0", true, 0x200000, 1, 0},
      {"multi card: bit 63 makes host memory", true, (1ULL << 63) | 0x200000, 1, 2},
      {"multi card: bits 42-41 = 0 card memory", true, 0xF00000000000ULL, 1, 6},
      {"multi card: bits 42-41 = 1 register space 4", true, 0xF20000000000ULL, 1, 4},
      {"multi card: bits 42-41 = 2 CR space", true, 0xF40000000000ULL, 1, 5},
      {"multi card: bits 42-41 = 3 register space 2", true, 0xF60000000000ULL | (3ULL << 36), 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The number of entries in node_dma selects the rule: two entries make it a multi-card node,
    // one a single card.
    node->node_dma = c.multi ? std::vector<int32_t>{0, 1} : std::vector<int32_t>{0};
    EXPECT_EQ(node->judge_vh_address_type(c.address, 0, c.engine), c.space);
  }
  EXPECT_EQ(node->judge_vh_address_type(0x1008, -1, 0), 0u) << "no job word for a negative core";
}

TEST(OtherCards, AccessThroughPeersRecordsTheFirstError) {
  auto [a, b] = zrtest::make_card_pair();
  // The card number sits at bit 36; the same base with 5 there is used below for a card that has
  // no peer entry.
  const uint64_t card1 = 0xF00000000000ULL | (1ULL << 36);
  exe_except_t e = 0;
  // Card memory of card 1.
  EXPECT_EQ(a->multi_kx_access(card1, 0x1000, 0x1122334455667788ULL, 8, 1, &e), 0u);
  EXPECT_EQ(e, 0u);
  EXPECT_EQ(a->multi_kx_access(card1, 0x1000, 0, 8, 0, &e), 0x1122334455667788ULL);
  // CR space of card 1 (bits 42-41 = 2).
  EXPECT_EQ(a->multi_kx_access(card1 | (2ULL << 41), cr_address(0, 2, 4), 0, 8, 1, &e), 0u);
  EXPECT_EQ(b->get_cr(2), 1u);
  EXPECT_EQ(a->get_cr(2), 0u);
  // Privileged form: 36-bit offset plus the case's DMA area for card memory.
  const uint64_t saved = kx_padr_mem;
  kx_padr_mem = 0x40000;
  // 0x11 is the privileged write. The offset 0x123450 comes on top of the DMA area at 0x40000, so
  // the byte is expected at 0x163450.
  EXPECT_EQ(a->multi_kx_access(card1 | 0x123450, 0x123450, 0xAB, 1, 0x11, &e), 0u);
  uint64_t v = 0;
  b->memory->read(0x40000 + 0x123450, &v, 1, zrmode::ABSOLUTE, nullptr, nullptr, b.get());
  kx_padr_mem = saved;
  EXPECT_EQ(v, 0xABu);
  EXPECT_EQ(e, 0u);
  EXPECT_EQ(b->node_reg_area->PCIEXC[0], 0u);

  // A failing write records at the target card; a second one keeps the first record.
  EXPECT_EQ(a->multi_kx_access(card1, 0x2000000, 1, 8, 1, &e), 0u);
  EXPECT_NE(e, 0u);
  EXPECT_EQ(b->node_reg_area->PCIEXC[0], (1ULL << 63) | (1ULL << 59) | (1ULL << 47));
  EXPECT_EQ(b->node_reg_area->PCIEXC[1], 0x2000000u);
  e = 0;
  // This address lies past the CR space and differs from 0x2000000, so a record overwritten by the
  // second error would show in PCIEXC[1].
  a->multi_kx_access(card1 | (2ULL << 41), 0x2C0000 - 8 + 0x1000, 1, 8, 1, &e);
  EXPECT_NE(e, 0u);
  EXPECT_EQ(b->node_reg_area->PCIEXC[1], 0x2000000u);
  EXPECT_EQ(a->node_reg_area->PCIEXC[0], 0u) << "the caller records nothing";

  // A card with no peer entry is not reached.
  e = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(a->multi_kx_access(0xF00000000000ULL | (5ULL << 36), 0x1000, 0, 8, 0, &e), 0u);
  const std::string out = captured();
  EXPECT_EQ(e, MEM_ACCESS);
  EXPECT_NE(out.find("no card 5"), std::string::npos) << out;
}

TEST(OtherCards, HostMemoryOnlyInRegisteredBuffers) {
  auto node = zrtest::make_node(1);
  alignas(8) uint8_t buffer[16] = {};
  alignas(8) uint8_t other[16] = {};
  node->register_host_memory(buffer, sizeof buffer);
  const uint64_t at = reinterpret_cast<uint64_t>(buffer);
  exe_except_t e = 0;
  EXPECT_EQ(node->multi_kx_access(at, at, 0x0102030405060708ULL, 8, 0x11, &e), 0u);
  EXPECT_EQ(e, 0u);
  const uint8_t expected[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(std::memcmp(buffer, expected, 8), 0) << "most significant byte first";
  // Bytes 2 and 3 of the buffer are 3 and 4, read back most significant first as 0x0304.
  EXPECT_EQ(node->multi_kx_access(at + 2, at + 2, 0, 2, 0x10, &e), 0x0304u);

  testing::internal::CaptureStdout();
  const uint64_t outside = reinterpret_cast<uint64_t>(other);
  EXPECT_EQ(node->multi_kx_access(outside, outside, 0x55, 8, 0x11, &e), 0u);
  EXPECT_EQ(e, MEM_ACCESS);
  e = 0;
  // Bytes 12 to 19 would be needed but the buffer ends at 16, so the whole read is refused and no
  // partial value is returned.
  EXPECT_EQ(node->multi_kx_access(at + 12, at + 12, 0, 8, 0x10, &e), 0u) << "a read past the buffer's end";
  EXPECT_EQ(e, MEM_ACCESS);
  const std::string out = captured();
  EXPECT_NE(out.find("not registered host memory"), std::string::npos) << out;
  for (uint8_t b : other) EXPECT_EQ(b, 0);
}

}  // namespace
