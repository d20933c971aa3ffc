/*
 * Drives the simulated DMA engines by writing descriptors and control words into a node's register
 * area and then checking what a pass leaves behind. In the DmaEngine and UserDma tests a pass runs
 * in the test's own thread: fill descriptors, set control word 0 to 1 with a start position, call
 * dma_execute under node_mutex, then compare status words, memory and registers. The DmaThread
 * tests use a live node instead, where dma_registers_updated tells the DMA thread about new work
 * and shared state may be touched only under node_mutex or the core's mutex. Unwritten card memory
 * reads as bytes of 0x01, which is how the tests recognise places a transfer must not have
 * reached.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "zr_inst.h"
#include "zr_program.h"
#include "zr_util.h"

namespace {
using namespace zrexc;
using namespace std::chrono_literals;

// A finished descriptor's status word carries the top 16 bits of its exception above the
// completion code 0xE, so expected values are built as these bits | 0xE.
constexpr uint64_t TOP16 = 0xFFFF000000000000ULL;
constexpr uint64_t MEM_ACCESS_TOP16 = MEM_ACCESS & TOP16;  // 0x1000 in bits 63-48

// The flush comes first because text still in the stdio buffer would otherwise miss the capture.
// It needs an earlier CaptureStdout, which this call ends.
std::string captured() {
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Pages are 0x2000 bytes apart, access forms 0x100 and words 8. cr_address(1, 2) gives 0x282010,
// which the tests read back as get_cr(34), so a page holds 32 words. Form 0 is the plain access
// and form 4 the increment.
constexpr uint64_t cr_address(uint64_t page, uint64_t word, uint64_t op = 0) {
  return 0x280000 + page * 0x2000 + op * 0x100 + word * 8;
}

// The address is absolute, so no translation table of a core takes part. On a location never
// written this returns 0x0101010101010101.
uint64_t mem8(Node& n, uint64_t a) {
  uint64_t v = 0;
  n.memory->read(a, &v, 8, zrmode::ABSOLUTE, nullptr, nullptr, &n);
  return v;
}
void set_mem8(Node& n, uint64_t a, uint64_t v) { n.memory->write(a, v, 8, zrmode::ABSOLUTE, nullptr, nullptr, &n); }

// Privileged descriptor i: valid, length and the two space fields.
void pdesc(Node& n, int i, uint64_t length, uint32_t src_space, uint32_t dst_space, uint64_t src, uint64_t dst) {
  // The spaces are widened to 64 bits before the shift, since shifting a 32-bit value by 40 is
  // undefined. Length 16 from space 6 to space 5 gives 0x65000000010.
  const uint64_t w[4] = {1, length | (uint64_t{src_space} << 40) | (uint64_t{dst_space} << 36), src, dst};
  n.update_pdma_dsc(w, i);
}
// Takes no lock, and neither does pdesc: once a DMA thread is running the caller must hold
// node_mutex around both. Setting the position again is also what lets a test reuse descriptor 0
// after a pass has moved on.
void prun(Node& n, int position) {
  const uint64_t c[2] = {1, static_cast<uint64_t>(position)};
  n.update_pdma_ctl_reg(c);
}
// User descriptor i of (core, engine).
void udesc(Node& n, int core, int engine, int i, uint64_t length, uint64_t src, uint64_t dst) {
  // Two engines per core share one flat array, so core 1, engine 0 would be index 2. Unlike pdesc
  // there are no space fields: the DMAATB entry of the page being accessed supplies the space.
  dma_descriptor_t& d = n.node_reg_area->DMADES[2 * core + engine][i];
  d.word[0] = 1;
  d.word[1] = length;
  d.word[2] = src;
  d.word[3] = dst;
}
// Word 0 is the control state; word 1 holds the position in its low bits and the exception flag in
// bit 63.
uint64_t* uctl(Node& n, int core, int engine) { return n.node_reg_area->DMACTL_PACK[core].DMACTL[engine]; }

// dma_execute must be entered with node_mutex held, so this must not be called by a thread that
// already holds it. The result reports an exception even when only one of several descriptors
// failed.
exe_except_t pass(Node& n) {
  std::lock_guard<std::mutex> lock(n.node_mutex);
  return n.dma_execute();
}

// The word is 1 while the descriptor waits and ends in 0xE once it is done. It is read without a
// lock, so tests with a DMA thread take node_mutex around it.
uint64_t pstatus(Node& n, int i) { return n.node_reg_area->DMADESP[i].word[0]; }

// Slot 1 of the new node is not valid, so the pass ends after one descriptor with the position at
// 1. The word at 0x2010, just past the 16 bytes, must keep its fill pattern.
TEST(DmaEngine, PrivilegedCardMemoryCopyOf16Bytes) {
  auto node = zrtest::make_node(1);
  set_mem8(*node, 0x1000, 0x1111111111111111ULL);
  set_mem8(*node, 0x1008, 0x2222222222222222ULL);
  pdesc(*node, 0, 16, 6, 6, 0x1000, 0x2000);
  prun(*node, 0);
  {
    std::lock_guard<std::mutex> lock(node->node_mutex);
    EXPECT_TRUE(node->dma_ready());
    EXPECT_EQ(node->dma_execute(), 0u);
    EXPECT_FALSE(node->dma_ready()) << "the finished descriptor is no longer valid";
  }
  EXPECT_EQ(pstatus(*node, 0), 0xEu);
  EXPECT_EQ(mem8(*node, 0x2000), 0x1111111111111111ULL);
  EXPECT_EQ(mem8(*node, 0x2008), 0x2222222222222222ULL);
  EXPECT_EQ(mem8(*node, 0x2010), 0x0101010101010101ULL);
  EXPECT_EQ(node->node_reg_area->DMACTLP[1], 1u) << "position advanced, no exception flag";
  EXPECT_EQ(node->node_reg_area->DMACTLP[0], 1u) << "running engines are not halted";
}

// Compares 40 destination bytes per case, more than the longest transfer of 28, so both a short
// copy and an overrun show up at the exact byte.
TEST(DmaEngine, LengthsAndAlignment) {
  struct Case {
    const char* what;
    uint64_t length;
    uint64_t src_offset;
    int moved;  // bytes that arrive
  };
  // Length 0x1F is 31; dropping bits 1-0 leaves 0x1C, which is 28 bytes.
  const Case cases[] = {
      {"length 0 moves nothing", 0, 0, 0},
      {"bits 1-0 of the length are ignored", 0x1F, 0, 28},
      {"4-byte chunks from an address 4 past a multiple of 8", 16, 4, 16},
      {"length 4", 4, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new node per case gives the destination its 0x01 fill back, which the bytes beyond c.moved
    // are compared with.
    auto node = zrtest::make_node(1);
    // The source bytes run from 0x80 to 0xA7, so none can be mistaken for the 0x01 fill.
    for (uint64_t i = 0; i < 40; ++i)
      node->memory->write(0x1000 + c.src_offset + i, 0x80 + i, 1, zrmode::ABSOLUTE, nullptr, nullptr, node.get());
    pdesc(*node, 0, c.length, 6, 6, 0x1000 + c.src_offset, 0x3000);
    prun(*node, 0);
    EXPECT_EQ(pass(*node), 0u);
    EXPECT_EQ(pstatus(*node, 0), 0xEu);
    for (int i = 0; i < 40; ++i) {
      uint64_t b = 0;
      node->memory->read(0x3000 + i, &b, 1, zrmode::ABSOLUTE, nullptr, nullptr, node.get());
      EXPECT_EQ(b, i < c.moved ? 0x80u + i : 0x01u) << "byte " << i;
    }
  }
}

// Ring order matters here: descriptor 0 stores the word in CR 34, and descriptor 2 then reads that
// register through the increment form. The read delivers the value before the increment, and the
// register ends one higher.
TEST(DmaEngine, CommunicationRegisterTransfers) {
  auto node = zrtest::make_node(1);
  set_mem8(*node, 0x1000, 0x0123456789ABCDEFULL);
  pdesc(*node, 0, 8, 6, 5, 0x1000, cr_address(1, 2));     // one word
  pdesc(*node, 1, 16, 6, 5, 0x1000, cr_address(1, 3));    // wrong length
  pdesc(*node, 2, 8, 5, 6, cr_address(1, 2, 4), 0x2000);  // read form of an increment
  prun(*node, 0);
  EXPECT_EQ(pass(*node), MEM_ACCESS);
  EXPECT_EQ(node->get_cr(34), 0x0123456789ABCDEFULL + 1) << "card memory to CR keeps the value";
  EXPECT_EQ(mem8(*node, 0x2000), 0x0123456789ABCDEFULL) << "the read form gives the old word";
  EXPECT_EQ(node->get_cr(35), 0u) << "16 bytes into CR space move nothing";
  EXPECT_EQ(pstatus(*node, 1), MEM_ACCESS_TOP16 | 0xE) << "bit 19 reported as Memory Access";
  EXPECT_EQ(pstatus(*node, 0), 0xEu);
  EXPECT_EQ(pstatus(*node, 2), 0xEu) << "an exception does not stop the engine";
  // The position is 3 after three descriptors, and bit 63 stays set although the last descriptor
  // succeeded.
  EXPECT_EQ(node->node_reg_area->DMACTLP[1], (1ULL << 63) | 3);
}

// Each space read and written through its own accessor: register spaces and
// host memory hold bytes in order (first byte most significant), card memory
// and CR words hold values. 'R' marks pairs whose value arrives byte-reversed.
TEST(DmaEngine, ByteOrderOfEverySpacePair) {
  const uint32_t spaces[5] = {0, 2, 4, 5, 6};
  const char* const matrix[5] = {
      // dt: 0 2 4 5 6
      "===RR",  // st 0 register space 2
      "===RR",  // st 2 host memory
      "===RR",  // st 4 register space 4
      "RRR==",  // st 5 CR space
      "RRR==",  // st 6 card memory
  };
  // One node serves the 25 pairs, so each round has to reset the destination and the position
  // itself.
  auto node = zrtest::make_node(1);
  alignas(8) uint64_t host[2] = {};
  node->register_host_memory(host, sizeof host);
  // which is 0 for the source and 1 for the destination, which keeps the two 8-byte areas apart
  // even when both lie in the same space. For CR space that means words 3 and 7.
  auto address = [&](uint32_t space, int which) -> uint64_t {
    switch (space) {
      case 0: return 0x2000000 + 800 + 8 * which;
      case 2: return reinterpret_cast<uint64_t>(&host[which]);
      case 4: return 0x202000 + 16 * which;
      case 5: return cr_address(0, 3 + 4 * which);
      default: return 0x1000 + 0x1000 * which;
    }
  };
  // ASSERT_EQ returns from the enclosing function without a value, which is allowed here because
  // the lambda returns void. It leaves only the lambda, not the test. get returns a value and
  // therefore has to use EXPECT_EQ.
  auto put = [&](uint32_t space, uint64_t a, uint64_t v) {
    exe_except_t e = 0;
    switch (space) {
      case 0: e = node->write_gs_data(a, v, 8, 2, 1); break;
      case 4: e = node->write_gs_data(a, v, 8, 4, 1); break;
      case 2: node->multi_kx_access(a, a, v, 8, 0x11, &e); break;
      case 5: e = node->write_cr_data(a, v); break;
      default: set_mem8(*node, a, v); break;
    }
    ASSERT_EQ(e, 0u);
  };
  auto get = [&](uint32_t space, uint64_t a) {
    uint64_t v = 0;
    exe_except_t e = 0;
    switch (space) {
      case 0: e = node->read_gs_data(a, &v, 8, 0, 2); break;
      case 4: e = node->read_gs_data(a, &v, 8, 0, 4); break;
      case 2: v = node->multi_kx_access(a, a, 0, 8, 0x10, &e); break;
      case 5: e = node->read_cr_data(a, &v); break;
      default: v = mem8(*node, a); break;
    }
    EXPECT_EQ(e, 0u);
    return v;
  };
  // Eight different bytes make a reversal visible: an 'R' pair must deliver 0x0807060504030201.
  constexpr uint64_t V = 0x0102030405060708ULL;
  for (int s = 0; s < 5; ++s)
    for (int d = 0; d < 5; ++d) {
      const uint32_t st = spaces[s], dt = spaces[d];
      SCOPED_TRACE("source space " + std::to_string(st) + ", destination space " + std::to_string(dt));
      put(st, address(st, 0), V);
      // Clearing the destination keeps a value left by an earlier pair from passing as the result
      // of this one.
      put(dt, address(dt, 1), 0);
      pdesc(*node, 0, 8, st, dt, address(st, 0), address(dt, 1));
      // The previous pass moved the position to 1, so it is set back to 0 where the new descriptor
      // is.
      prun(*node, 0);
      EXPECT_EQ(pass(*node), 0u);
      EXPECT_EQ(pstatus(*node, 0), 0xEu);
      EXPECT_EQ(get(dt, address(dt, 1)), matrix[s][d] == 'R' ? reverse_endian(V, 8) : V);
    }
}

TEST(DmaEngine, CardMemoryToRegisterSpace4ArrivesInMemoryOrder) {
  auto node = zrtest::make_node(1);
  for (uint64_t i = 0; i < 8; ++i)
    node->memory->write(0x1000 + i, 0xA0 + i, 1, zrmode::ABSOLUTE, nullptr, nullptr, node.get());
  pdesc(*node, 0, 8, 6, 4, 0x1000, 0x202000);
  prun(*node, 0);
  EXPECT_EQ(pass(*node), 0u);
  // Looks at the register as raw bytes, because comparing it as a 64-bit number would depend on
  // the host's byte order. Byte i of card memory must be byte i of the register.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&node->node_reg_area->INTVEC[0]);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(bytes[i], 0xA0 + i);
}

// User engine 0 of core 0, job 5: 4 KB DMAATB pages, 0 and 2 card memory,
// 1 and 3 register space 4, 4 host memory.
class UserDma : public ::testing::Test {
 protected:
  void SetUp() override {
    node = zrtest::make_node(1);
    // The buffer is page-aligned because its DMAATB entry keeps the space code in bits below the 4
    // KB page address.
    host = static_cast<uint8_t*>(std::aligned_alloc(4096, 4096));
    std::memset(host, 0, 4096);
    node->register_host_memory(host, 4096);
    // The engine's job number has to match the one in bits 12 and up of the directory word below,
    // here 5 in both.
    node->node_reg_area->DMACTL_PACK[0].DMAJIDR[0] = 5;
    kx_atb_dir_t dir{(5ULL << 12) | 1};
    kx_atb_entry_t entries[256];
    // Entries start with bit 0 set, and the five pages in use then replace theirs with a value
    // that has it clear.
    for (auto& e : entries) e.data = 1;
    // The frame address and the space code from bit 9 share one word: 0x10000 with space 6 is
    // 0x10C00. Address bits 12 and up pick the entry, so user address 0x2FF8 is page 2, offset
    // 0xFF8, and reaches card memory at 0x20FF8.
    entries[0].data = 0x10000 | (6 << 9);
    entries[1].data = 0x202000 | (4 << 9);
    entries[2].data = 0x20000 | (6 << 9);
    entries[3].data = 0x203000 | (4 << 9);
    entries[4].data = reinterpret_cast<uint64_t>(host) | (2 << 9);
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs with a
    // missing table.
    ASSERT_EQ(node->update_dmaatb(&dir, entries, 0), 1);
    uctl(*node, 0, 0)[0] = 1;
  }
  void TearDown() override {
    // The node goes first because the buffer is registered with it and must outlive it.
    node.reset();
    std::free(host);
  }
  std::unique_ptr<Node> node;
  uint8_t* host = nullptr;
};

// Source 0x0FF8 is the last word of page 0, card address 0x10FF8. The next chunk, at 0x1000, falls
// into page 1, which is register space 4 and begins at INTVEC[0]. The transfer fails there, so
// only the first 8 of 16 bytes reach 0x20000.
TEST_F(UserDma, SourceSpaceChangeStopsBeforeTheWrite) {
  set_mem8(*node, 0x10FF8, 0x1111);
  node->node_reg_area->INTVEC[0] = 0x2222;
  udesc(*node, 0, 0, 0, 16, 0x0FF8, 0x2000);
  testing::internal::CaptureStdout();
  EXPECT_EQ(pass(*node), MEM_ACCESS);
  EXPECT_EQ(captured(), "") << "no source-address message";
  EXPECT_EQ(mem8(*node, 0x20000), 0x1111u);
  EXPECT_EQ(mem8(*node, 0x20008), 0x0101010101010101ULL) << "the chunk from the new space is not written";
  EXPECT_EQ(node->node_reg_area->DMADES[0][0].word[0], MEM_ACCESS_TOP16 | 0xE);
  // The failed descriptor still counts as processed: the position is 1, with bit 63 as the
  // exception flag.
  EXPECT_EQ(uctl(*node, 0, 0)[1], (1ULL << 63) | 1);
}

// Destination 0x2FF8 is the last word of page 2, so the second chunk goes to page 3 in register
// space 4 and the third would follow at 0x3008. In contrast to a source change, the chunk that
// first meets the new space is stored before the engine stops.
TEST_F(UserDma, DestinationSpaceChangeWritesThatChunkThenStops) {
  set_mem8(*node, 0x10000, 0x1111);
  set_mem8(*node, 0x10008, 0x2222);
  set_mem8(*node, 0x10010, 0x3333);
  udesc(*node, 0, 0, 0, 24, 0x0000, 0x2FF8);
  testing::internal::CaptureStdout();
  EXPECT_EQ(pass(*node), MEM_ACCESS);
  // The text is compared exactly, double space and spelling included.
  EXPECT_EQ(captured(), "DMA: Exception  occured at source address calc\n");
  EXPECT_EQ(mem8(*node, 0x20FF8), 0x1111u);
  const uint64_t* words = reinterpret_cast<const uint64_t*>(node->node_reg_area);
  // Card memory holds values and register space holds ordered bytes, so 0x2222 arrives
  // byte-reversed as 0x2222000000000000.
  EXPECT_EQ(words[0x3000 / 8], 0x2222000000000000ULL) << "the chunk into the new space is written";
  EXPECT_EQ(words[0x3008 / 8], 0u) << "the next one is not";
  EXPECT_EQ(node->node_reg_area->DMADES[0][0].word[0], MEM_ACCESS_TOP16 | 0xE);
}

TEST_F(UserDma, HostMemoryThroughTheDmaatb) {
  for (int i = 0; i < 16; ++i) host[i] = static_cast<uint8_t>(0x40 + i);
  udesc(*node, 0, 0, 0, 16, 0x4000, 0x2000);   // host to card memory
  udesc(*node, 0, 0, 1, 16, 0x0000, 0x4100);   // card memory to host
  // The lowest byte of a value lies at the lowest card address, so these two words are the bytes 1
  // to 16 in order.
  set_mem8(*node, 0x10000, 0x0807060504030201ULL);
  set_mem8(*node, 0x10008, 0x100F0E0D0C0B0A09ULL);
  // The counter is static because a lambda without captures is what converts to a plain function
  // pointer. It is reset below since a static keeps its value when the test is repeated in one
  // process.
  static std::atomic<int> calls{0};
  calls = 0;
  node->cores[0]->udma_int_handler = [](kx_core) { ++calls; };
  EXPECT_EQ(pass(*node), 0u);
  EXPECT_EQ(calls, 2) << "once per descriptor";
  EXPECT_EQ(mem8(*node, 0x20000), 0x4746454443424140ULL) << "host bytes arrive in order";
  for (int i = 0; i < 16; ++i) EXPECT_EQ(host[0x100 + i], i + 1);
}

// Three descriptors share a ring: an accepted write, a refused write and a refused read. The
// refusals do not stop the engine, and each leaves its destination untouched.
TEST(DmaEngine, HostMemoryOnlyInsideRegisteredBuffers) {
  auto node = zrtest::make_node(1);
  alignas(8) uint8_t registered[16] = {};
  // This is real, writable memory, so a refusal can come only from the missing registration and
  // not from a bad address.
  alignas(8) uint8_t unregistered[16] = {};
  node->register_host_memory(registered, sizeof registered);
  set_mem8(*node, 0x1000, 0x0807060504030201ULL);
  set_mem8(*node, 0x1008, 0x100F0E0D0C0B0A09ULL);
  pdesc(*node, 0, 16, 6, 2, 0x1000, reinterpret_cast<uint64_t>(registered));
  pdesc(*node, 1, 16, 6, 2, 0x1000, reinterpret_cast<uint64_t>(unregistered));
  pdesc(*node, 2, 16, 2, 6, reinterpret_cast<uint64_t>(unregistered), 0x3000);
  prun(*node, 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(pass(*node), MEM_ACCESS);
  const std::string out = captured();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(registered[i], i + 1);
  for (uint8_t b : unregistered) EXPECT_EQ(b, 0);
  EXPECT_EQ(pstatus(*node, 0), 0xEu);
  EXPECT_EQ(pstatus(*node, 1), MEM_ACCESS_TOP16 | 0xE);
  EXPECT_EQ(pstatus(*node, 2), MEM_ACCESS_TOP16 | 0xE);
  EXPECT_EQ(mem8(*node, 0x3000), 0x0101010101010101ULL) << "a refused read writes nothing";
  EXPECT_NE(out.find("is not registered host memory: not written"), std::string::npos) << out;
  EXPECT_NE(out.find("is not registered host memory: not read"), std::string::npos) << out;
}

TEST(DmaEngine, TwoCardsThroughThePeerTable) {
  auto [a, b] = zrtest::make_card_pair();
  const uint64_t saved = kx_padr_mem;
  // This global is shared by the whole process, so the old value is put back right after the pass,
  // before any check.
  kx_padr_mem = 0x80000;
  set_mem8(*a, 0x1000, 0xAAAAAAAAAAAAAAAAULL);
  set_mem8(*a, 0x1008, 0xBBBBBBBBBBBBBBBBULL);
  // The card number sits at bit 36 above the base, giving 0xF01000000000 for card 1, and the 36
  // bits below it are the offset. Offset 0x100 plus the DMA area at 0x80000 is address 0x80100 on
  // that card.
  const uint64_t card1 = 0xF00000000000ULL | (1ULL << 36);
  pdesc(*a, 0, 16, 6, 2, 0x1000, card1 | 0x100);                       // card 1 memory
  pdesc(*a, 1, 8, 6, 2, 0x1000, card1 | (2ULL << 41) | cr_address(0, 9));  // card 1 CR 9
  pdesc(*a, 2, 8, 6, 2, 0x1000, card1 | 0xFFFFFFF00ULL);                // past card 1's memory
  pdesc(*a, 3, 8, 6, 2, 0x1000, 0xF00000000000ULL | (6ULL << 36));      // no card 6
  prun(*a, 0);
  testing::internal::CaptureStdout();
  const exe_except_t e = pass(*a);
  const std::string out = captured();
  kx_padr_mem = saved;
  EXPECT_EQ(e, MEM_ACCESS);
  EXPECT_EQ(pstatus(*a, 0), 0xEu);
  EXPECT_EQ(mem8(*b, 0x80100), 0xAAAAAAAAAAAAAAAAULL) << "36-bit offset plus the DMA area";
  EXPECT_EQ(mem8(*b, 0x80108), 0xBBBBBBBBBBBBBBBBULL);
  // The same address on the sending card keeps its fill, so the data really went to the other
  // card.
  EXPECT_EQ(mem8(*a, 0x80100), 0x0101010101010101ULL);
  EXPECT_EQ(pstatus(*a, 1), 0xEu);
  EXPECT_EQ(b->get_cr(9), 0xAAAAAAAAAAAAAAAAULL);
  EXPECT_EQ(pstatus(*a, 2), MEM_ACCESS_TOP16 | 0xE);
  // An address past the end is recorded on the card that was addressed, with the DMA area already
  // added in, as well as in the sender's descriptor status.
  EXPECT_EQ(b->node_reg_area->PCIEXC[0], (1ULL << 63) | (1ULL << 59) | (1ULL << 47));
  EXPECT_EQ(b->node_reg_area->PCIEXC[1], 0x80000 + 0xFFFFFFF00ULL);
  EXPECT_EQ(pstatus(*a, 3), MEM_ACCESS_TOP16 | 0xE);
  EXPECT_NE(out.find("no card 6"), std::string::npos) << out;
}

// Zero-length descriptors complete without moving data, which leaves order, readiness and position
// as the only things under test.
TEST(DmaEngine, RingOrderReadinessAndWrap) {
  auto node = zrtest::make_node(1);
  system_common_reg_nonpre_t& r = *node->node_reg_area;
  pdesc(*node, 127, 0, 6, 6, 0, 0);
  pdesc(*node, 0, 0, 6, 6, 0, 0);
  r.DMADESP[1].word[0] = 0;  // not valid: the engine stops there
  prun(*node, 127);
  static std::atomic<int> calls{0};
  static std::atomic<bool> unlocked{false};
  calls = 0;
  unlocked = false;
  int tag = 0;
  // unlocked becomes true only if the handler got its argument and could take the mutex. It gives
  // the mutex straight back, since the pass must hold it again afterwards.
  node->set_dma_int_handler_a(
      [](kx_node n, void* arg) {
        ++calls;
        // The pass releases the node mutex around this handler.
        if (arg && n->node_mutex.try_lock()) {
          unlocked = true;
          n->node_mutex.unlock();
        }
      },
      &tag);
  EXPECT_EQ(pass(*node), 0u);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(unlocked);
  EXPECT_EQ(pstatus(*node, 127), 0xEu);
  EXPECT_EQ(pstatus(*node, 0), 0xEu);
  // The position takes the low 7 bits, 0 to 127, so the mask removes any flag above it.
  EXPECT_EQ(r.DMACTLP[1] & 0x7F, 1u) << "wrapped from 127 to 0, stopped at 1";
  {
    std::lock_guard<std::mutex> lock(node->node_mutex);
    EXPECT_FALSE(node->dma_ready()) << "the descriptor at the position is not valid";
    // No new run request is needed: the engine is still running at position 1, so a valid
    // descriptor there is enough to make it ready.
    pdesc(*node, 1, 0, 6, 6, 0, 0);
    EXPECT_TRUE(node->dma_ready());
  }
  EXPECT_EQ(pass(*node), 0u);
  EXPECT_EQ(r.DMACTLP[1] & 0x7F, 2u);

  // Control states: stopping counts as ready once, halted is idle, a run request clears halted.
  struct Case {
    uint64_t before, after_ready, after_pass;
    bool ready;
  };
  // The columns are the control word before, after dma_ready and after dma_execute, then the
  // expected answer. A stopping engine is ready so that a pass can turn 0 into 2; 3 becomes 1 as
  // soon as readiness is asked.
  const Case cases[] = {
      {0, 0, 2, true},   // stopping
      {2, 2, 2, false},  // halted
      {3, 1, 1, false},  // running again; no valid descriptor
  };
  node->set_dma_int_handler_a(nullptr, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    std::lock_guard<std::mutex> lock(node->node_mutex);
    r.DMACTLP[0] = c.before;
    // dma_ready is more than a query: it may rewrite the control word, so it needs node_mutex like
    // the pass itself.
    EXPECT_EQ(node->dma_ready(), c.ready);
    EXPECT_EQ(r.DMACTLP[0], c.after_ready);
    // Called directly because pass would lock node_mutex a second time in the same thread.
    node->dma_execute();
    EXPECT_EQ(r.DMACTLP[0], c.after_pass);
  }
  // The node's cores' controls come up halted; a core beyond the count has none.
  EXPECT_EQ(uctl(*node, 0, 1)[0], 2u);
}

// One descriptor has a bad source space, 3, and the other a bad destination space, 7. Two messages
// are expected because the first failure does not end the pass.
TEST(DmaEngine, IllegalPrivilegedSpace) {
  auto node = zrtest::make_node(1);
  pdesc(*node, 0, 8, 3, 6, 0x1000, 0x2000);
  pdesc(*node, 1, 8, 6, 7, 0x1000, 0x2000);
  prun(*node, 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(pass(*node), MEM_ACCESS);
  EXPECT_EQ(captured(), "P_DMA: Illegal space access Exception\nP_DMA: Illegal space access Exception\n");
  EXPECT_EQ(mem8(*node, 0x2000), 0x0101010101010101ULL);
  EXPECT_EQ(pstatus(*node, 1), MEM_ACCESS_TOP16 | 0xE);
}

// The DMA thread and a core thread work at once on the same node; both change
// one communication register, which must count every change.
exe_except_t h_cr_increment(Instruction&, Core* core) {
  // The written 0 is not what gets added: an access through form 4 raises CR 1 by one. The
  // descriptors use the same form, so whatever lies at 0x1000 does not matter to the count.
  return core->node->write_cr_data(cr_address(0, 1, 4), 0);
}
// Raises an exception to end the program, which is how the test sees the core stop.
exe_except_t h_stop(Instruction&, Core*) { return ILLEGAL_INST; }

TEST(DmaThread, RunsBesideACoreThread) {
  Instruction::set_stand_in(0x48, h_cr_increment);
  Instruction::set_stand_in(0x49, h_stop);
  // 100 descriptors fit the ring of 128 without wrapping, so the final position equals their
  // number.
  constexpr int CORE_STEPS = 300, DESCRIPTORS = 100;
  testing::internal::CaptureStdout();
  Node* node = zrsim_kx_init(1, "Ref", 0, 0);
  node->memory_end = zrtest::MEMORY_END;
  Core& core = *node->cores[0];
  {
    std::lock_guard<CoreMutex> lock(*core.core_mutex);
    zrtest::map_identity(core);
    core.user_area->IC = zrtest::PROGRAM_BASE;
  }
  std::vector<uint64_t> program(CORE_STEPS, zrtest::inst_word(0x48, 0, 0, 0));
  program.push_back(zrtest::inst_word(0x49, 0, 0, 0));
  zrtest::load_words(*node, zrtest::PROGRAM_BASE, program);
  static std::atomic<int> completions{0};
  completions = 0;
  zrsim_register_dma_int_handler(node, [](kx_node) { ++completions; });

  {
    std::lock_guard<CoreMutex> lock(*core.core_mutex);
    // 0xE2 sets the low two bits to 2, the running state; the wait loop below looks for them to
    // become 1. The core thread has to be told through core_registers_updated.
    core.exs_page->EXS = 0xE2;
    core_registers_updated(&core);
  }
  {
    std::lock_guard<std::mutex> lock(node->node_mutex);
    // The descriptors, the run request and the notification share one lock, so the DMA thread
    // cannot see a half-filled ring.
    for (int i = 0; i < DESCRIPTORS; ++i) pdesc(*node, i, 8, 6, 5, 0x1000, cr_address(0, 1, 4));
    prun(*node, 0);
    dma_registers_updated(node);
  }
  // The deadline turns a hang into a failed expectation instead of a test that never ends.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  bool core_done = false, dma_done = false;
  while (std::chrono::steady_clock::now() < deadline && !(core_done && dma_done)) {
    {
      std::lock_guard<CoreMutex> lock(*core.core_mutex);
      core_done = (core.exs_page->EXS & 3) == 1;
    }
    {
      std::lock_guard<std::mutex> lock(node->node_mutex);
      dma_done = (node->node_reg_area->DMACTLP[1] & 0x7F) == DESCRIPTORS &&
                 (node->node_reg_area->DMADESP[DESCRIPTORS - 1].word[0] & 0xF) == 0xE;
    }
    std::this_thread::sleep_for(100us);
  }
  EXPECT_TRUE(core_done);
  EXPECT_TRUE(dma_done);
  {
    std::lock_guard<std::mutex> lock(node->node_mutex);
    node->node_reg_area->DMACTLP[0] = 2;  // closed
  }
  // The register is read before sw_kx_fini because the node must not be used afterwards.
  const uint64_t count = node->get_cr(1);
  sw_kx_fini(node);
  captured();
  Instruction::set_stand_in(0x48, nullptr);
  Instruction::set_stand_in(0x49, nullptr);
  // Compared only after shutdown, since the last descriptor's status is written before its handler
  // runs and an earlier look could miss that call.
  EXPECT_EQ(completions, DESCRIPTORS);
  EXPECT_EQ(count, uint64_t{CORE_STEPS + DESCRIPTORS}) << "no increment of either thread is lost";
}

}  // namespace

// A caller that claims the pass it starts runs it in its own thread: the DMA
// thread leaves the started descriptor alone meanwhile, the pass is counted
// and signalled as the thread's own; a claim dropped unrun leaves the pass to
// the DMA thread.
TEST(DmaThread, ClaimedPassRunsInTheCallersThread) {
  testing::internal::CaptureStdout();
  Node* node = zrsim_kx_init(1, "Ref", 0, 0);
  node->memory_end = zrtest::MEMORY_END;
  set_mem8(*node, 0x1000, 0x1122334455667788ULL);
  static std::atomic<int> in_caller{0}, elsewhere{0};
  in_caller = elsewhere = 0;
  static std::thread::id caller;
  caller = std::this_thread::get_id();
  // Both operands are atomics, so the conditional yields the chosen counter itself and the
  // increment records which thread ran the handler.
  zrsim_register_dma_int_handler(node, [](kx_node) { ++(std::this_thread::get_id() == caller ? in_caller : elsewhere); });
  auto start = [&](int i, uint64_t dst) {
    std::lock_guard<std::mutex> lock(node->node_mutex);
    pdesc(*node, i, 8, 6, 6, 0x1000, dst);
    prun(*node, i);
    dma_registers_updated(node);
  };
  auto status = [&](int i) {
    std::lock_guard<std::mutex> lock(node->node_mutex);
    return pstatus(*node, i) & 0xF;
  };

  const uint64_t passes = node->dma_pass_count();
  // The claim has to come before start; otherwise the DMA thread could take the descriptor as soon
  // as the lock is released.
  node->claim_dma_pass();
  start(0, 0x2000);
  // Gives the DMA thread time to take the pass wrongly; the status must still be 1, valid and not
  // run.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(status(0), 1u) << "the DMA thread took a claimed pass";
  // Called without node_mutex, unlike dma_execute. It returns true when a pass ran, and the second
  // call below finds no work and returns false.
  EXPECT_TRUE(node->run_dma_pass());
  EXPECT_EQ(status(0), 0xEu);
  EXPECT_EQ(mem8(*node, 0x2000), 0x1122334455667788ULL);
  EXPECT_EQ(in_caller, 1);
  EXPECT_EQ(elsewhere, 0);
  EXPECT_GT(node->dma_pass_count(), passes);
  EXPECT_FALSE(node->run_dma_pass()) << "nothing is left to run";

  node->claim_dma_pass();
  start(1, 0x3000);
  // The descriptor was started under the claim, so dropping it must also get the DMA thread to
  // look at the waiting work.
  node->drop_dma_claim();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The status is written before the interrupt handler runs (without the node
  // mutex), so the handler's count is waited for too.
  while ((status(1) != 0xE || elsewhere == 0) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100us);
  EXPECT_EQ(status(1), 0xEu) << "a dropped claim leaves the pass to the DMA thread";
  EXPECT_EQ(mem8(*node, 0x3000), 0x1122334455667788ULL);
  EXPECT_EQ(elsewhere, 1);
  {
    std::lock_guard<std::mutex> lock(node->node_mutex);
    node->node_reg_area->DMACTLP[0] = 2;  // closed
  }
  sw_kx_fini(node);
  captured();
}
