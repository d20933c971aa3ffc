// Card memory words through the PCIATB window by a caller that holds the
// card layer's lock (the memory upload and the read-backs) and by one that
// does not: the same entries written, the same lines, words and counts.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "card_fixture.h"
#include "text_util.h"

namespace {
using namespace cardtest;

// WRITE and READ move one 8-byte word. RESET makes the layer forget the remembered page, REGISTER
// reads a register between memory accesses, and UNMAP takes away card 0's window pointer.
enum class Kind { WRITE, READ, RESET, REGISTER, UNMAP };
struct Op {
  Kind kind;
  uint64_t addr = 0;
  uint64_t value = 0;  // written, or read back
  int card = 0;
  // 0 uses 2 MiB pages and 1 uses 64 MiB pages.
  unsigned mode = 0;
};
struct Word {
  int card;
  uint64_t addr;
  uint64_t value;
};
// One script of operations with everything expected from it. The expectations do not mention the
// lock, so both runs of a case have to meet the same ones.
struct Case {
  const char* name;
  bool large_pages = false;                 // PCIATBA 1 on card 0 first
  uint64_t repeat_w = 0, repeat_r = 0;      // WQ_debug_setpci_W / _R
  std::vector<Op> ops;
  std::vector<std::string> lines;           // PCIATB entry lines, in order
  std::vector<std::pair<std::string, int>> counts;  // other lines and how often
  std::vector<Word> words;                  // card memory afterwards
  // Eight bytes for each word moved, entry written or register read. In the first case 8 accesses
  // and 5 entries give 13 * 8 = 104. Accesses refused by an unmapped window add nothing, nor do
  // the repetitions.
  unsigned long long bytes;                 // ByteCounter afterwards (entry writes count too)
  std::chrono::milliseconds at_least{0};
};

// Card memory that was never stored to reads as 0x01 in each byte.
constexpr uint64_t NEVER = 0x0101010101010101ULL;

// Just one page is remembered, together with its card. In the first case 0x1000 and 0x40000018
// both use entry 0, so each return to the other page writes the entry again, while 0x1008 after
// 0x1000 adds no line. In the last case 2 write and 3 read repetitions of 10 ms make up the 50 ms
// minimum.
const Case CASES[] = {
    {"ConsecutiveWordsAndPages", false, 0, 0,
     {{Kind::WRITE, 0x1000, 0xA1}, {Kind::WRITE, 0x1008, 0xA2}, {Kind::WRITE, 0x200000, 0xA3},
      {Kind::WRITE, 0x40000018, 0xA4}, {Kind::READ, 0x1000, 0xA1}, {Kind::READ, 0x1008, 0xA2},
      {Kind::READ, 0x40000018, 0xA4}, {Kind::READ, 0x40000020, NEVER}},
     {"WQ_DUMP NODE=0 PCIATB0000  2MB 0x0000000000000010", "WQ_DUMP NODE=0 PCIATB0001  2MB 0x0000000000200010",
      "WQ_DUMP NODE=0 PCIATB0000  2MB 0x0000000040000010", "WQ_DUMP NODE=0 PCIATB0000  2MB 0x0000000000000010",
      "WQ_DUMP NODE=0 PCIATB0000  2MB 0x0000000040000010"},
     {{"sync_svr20", 1}},
     {{0, 0x1000, 0xA1}, {0, 0x1008, 0xA2}, {0, 0x200000, 0xA3}, {0, 0x40000018, 0xA4}, {1, 0x1000, NEVER}},
     104},
    {"CardsAlternate", false, 0, 0,
     {{Kind::WRITE, 0x4000000, 1, 0}, {Kind::WRITE, 0x4000000, 2, 1}, {Kind::WRITE, 0x4000008, 3, 0},
      {Kind::READ, 0x4000000, 2, 1}, {Kind::READ, 0x4000000, 1, 0}},
     {"WQ_DUMP NODE=0 PCIATB0032  2MB 0x0000000004000010", "WQ_DUMP NODE=1 PCIATB0032  2MB 0x0000000004000010",
      "WQ_DUMP NODE=0 PCIATB0032  2MB 0x0000000004000010", "WQ_DUMP NODE=1 PCIATB0032  2MB 0x0000000004000010",
      "WQ_DUMP NODE=0 PCIATB0032  2MB 0x0000000004000010"},
     {{"NODE=0 sync_svr20", 1}, {"NODE=1 sync_svr20", 1}},
     {{0, 0x4000000, 1}, {0, 0x4000008, 3}, {1, 0x4000000, 2}},
     80},
    {"ModeNotRemembered", false, 0, 0,
     {{Kind::WRITE, 0x4000000, 1, 0, 0}, {Kind::WRITE, 0x4000008, 2, 0, 1}},
     {"WQ_DUMP NODE=0 PCIATB0032  2MB 0x0000000004000010"},
     {},
     {{0, 0x4000000, 1}, {0, 0x4000008, 2}},
     24},
    {"ResetWritesTheEntryAgain", false, 0, 0,
     {{Kind::WRITE, 0x5000, 1}, {Kind::RESET}, {Kind::WRITE, 0x5008, 2}, {Kind::READ, 0x5000, 1}},
     {"WQ_DUMP NODE=0 PCIATB0000  2MB 0x0000000000000010", "WQ_DUMP NODE=0 PCIATB0000  2MB 0x0000000000000010"},
     {{"WQ_DUMP Reset! set_pciatb:imp_api(", 1}},
     {{0, 0x5000, 1}, {0, 0x5008, 2}},
     40},
    {"RegisterAccessSwitchesTheWindowBack", false, 0, 0,
     {{Kind::WRITE, 0x6000, 1}, {Kind::REGISTER}, {Kind::WRITE, 0x6008, 2}, {Kind::REGISTER},
      {Kind::READ, 0x6000, 1}},
     {"WQ_DUMP NODE=0 PCIATB0000  2MB 0x0000000000000010"},
     {{"sync_svr20", 3}, {"sync_memrd", 2}},
     {{0, 0x6000, 1}, {0, 0x6008, 2}},
     48},
    {"UnmappedWindow", false, 0, 0,
     {{Kind::WRITE, 0x7000, 1}, {Kind::UNMAP}, {Kind::WRITE, 0x7008, 2}, {Kind::READ, 0x7000, 0}},
     {"WQ_DUMP NODE=0 PCIATB0000  2MB 0x0000000000000010"},
     {{"memory window of card 0 is not mapped", 2}},
     {{0, 0x7000, 1}, {0, 0x7008, NEVER}},
     16},
    {"RepetitionsAfterReprogramming", true, 2, 3,
     {{Kind::WRITE, 0x8000000, 0xC1, 0, 1}, {Kind::WRITE, 0x8000008, 0xC2, 0, 1}, {Kind::RESET},
      {Kind::READ, 0x8000000, 0xC1, 0, 1}, {Kind::READ, 0x8000008, 0xC2, 0, 1}},
     {"WQ_DUMP NODE=0 PCIATB0000 64MB 0x0000000008000010", "WQ_DUMP NODE=0 PCIATB0000 64MB 0x0000000008000010"},
     {{"WQ_debug_setpci_W=2 ", 1}, {"WQ_debug_setpci_R=3 ", 1}},
     {{0, 0x8000000, 0xC1}, {0, 0x8000008, 0xC2}},
     48, std::chrono::milliseconds(50)},
};

// The parameters are an index into CASES and whether the caller holds the lock.
struct HeldLock : CardLayer, ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(HeldLock, SameAsWithoutIt) {
  const Case& c = CASES[std::get<0>(GetParam())];
  const bool held = std::get<1>(GetParam());
  // Done before the counter is cleared and the capture begins, so this register write appears in
  // neither.
  if (c.large_pages) write_svr_FPGA("PCIATBA", 1, 0, 0, 0);
  WQ_debug_setpci_W = c.repeat_w;
  WQ_debug_setpci_R = c.repeat_r;
  // Clearing the flags makes the first memory access switch the window again, which fixes the
  // number of sync_svr20 lines. In the register case that is 3: the first write, and the next
  // access after each of the two register reads.
  for (int k = 0; k < 8; ++k) sync_flg[k] = sync_b01[k] = 0;
  ByteCounter = 0;
  std::vector<uint64_t> reads;
  begin_capture();
  const auto t0 = std::chrono::steady_clock::now();
  {
    // The optional is left empty for the free run, so both runs share the code below. When it is
    // filled, the card calls run on a thread that already owns the mutex and must not block on it.
    std::optional<std::lock_guard<CardMutex>> lock;
    if (held) lock.emplace(wq_card_mutex());
    void* saved = nullptr;
    for (const Op& op : c.ops) {
      switch (op.kind) {
        case Kind::WRITE: fpga_mem_write8B(op.addr, op.value, op.card, op.mode); break;
        case Kind::READ: {
          // Starts at 0, which is also the value expected from the read through the unmapped
          // window.
          unsigned long long v = 0;
          fpga_mem_read8B(op.addr, &v, op.card, op.mode);
          reads.push_back(v);
          break;
        }
        case Kind::RESET: set_pciatb(0, -1, 0); break;
        case Kind::REGISTER: {
          unsigned long long v = 0;
          read_svr_FPGA("PSW", &v, 0, 0, 0);
          break;
        }
        case Kind::UNMAP:
          // The pointer is put back after the loop. A case can hold one UNMAP at most: a second
          // would save the null pointer and the window would stay lost.
          saved = gMM_bar01[0];
          gMM_bar01[0] = nullptr;
          break;
      }
    }
    if (saved) gMM_bar01[0] = saved;
  }
  const auto elapsed = std::chrono::steady_clock::now() - t0;
  const std::string text = end_capture();
  // Entry lines are compared in order and in full, the other lines only by how often they occur.
  EXPECT_EQ(pciatb_lines(text), c.lines) << text;
  for (const auto& [line, n] : c.counts) EXPECT_EQ(count(text, line), n) << line << "\n" << text;
  std::vector<uint64_t> expected_reads;
  for (const Op& op : c.ops)
    if (op.kind == Kind::READ) expected_reads.push_back(op.value);
  EXPECT_EQ(reads, expected_reads);
  // Reads the card's memory directly, not through the window, so a wrong entry cannot hide behind
  // an equally wrong read-back. NEVER marks words that must not have arrived.
  for (const Word& w : c.words)
    EXPECT_EQ(mem8(w.card == 0 ? card0 : card1, w.addr), w.value) << std::hex << w.addr;
  EXPECT_EQ(ByteCounter, c.bytes);
  EXPECT_EQ(WQ_debug_setpci_ON, 0);
  EXPECT_GE(elapsed, c.at_least);
  // Only cards that the script touched are checked. Both flags must end at 1, also when the last
  // access was refused.
  for (const Op& op : c.ops)
    if (op.kind == Kind::WRITE || op.kind == Kind::READ) {
      EXPECT_EQ(sync_flg[op.card], 1);
      EXPECT_EQ(sync_b01[op.card], 1);
    }
}

// The range follows the size of CASES, so a new case is picked up by itself and runs twice: 7
// cases make 14 tests.
INSTANTIATE_TEST_SUITE_P(Cases, HeldLock,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(CASES))),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(CASES[std::get<0>(info.param)].name) +
                                  (std::get<1>(info.param) ? "_Held" : "_Free");
                         });

}  // namespace
