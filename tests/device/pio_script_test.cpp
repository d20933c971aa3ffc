// Host PIO scripts on a simulated card: loops, field counts, addresses with
// underscores, the extended items with their atomic operations, and what the
// result file receives in each output mode.
#include <gtest/gtest.h>

#include <cstdio>

#include "device_fixture.h"
#include "kx_simcard.h"
#include "zr_node.h"

namespace {

// Runs short YAML scripts through Asic::exec_pio on a simulated card and checks four results: the
// return value, the card's memory, the recorded bus stores and the text left in the reference
// node's log. SetUp brings up card 0 with one core, and run() parses and executes one script with
// stdout captured. card_store and card_word go straight to the card node's memory, so they prepare
// and inspect state apart from the script under test. The owner counts unit_failed() calls, which
// shows that a mismatch was also reported and not just returned.
class ScriptOwner : public devtest::TestOwner {
 public:
  int failures = 0;
  void unit_failed() override { ++failures; }
};

class PioScript : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table is static and outlives a test, so values left by an earlier one are overwritten
    // before the card is initialized.
    for (auto& f : Device::pciatb_frame) f = ~0ULL;
    owner.cores = {{0, {0}}};
    owner.pciatb_fixed_ = 1;  // scripts run with the PCIATB as loaded
    owner.ref_[0] = &ref;
    asic.bus = &bus;
    ASSERT_EQ(asic.initialize(0), 1);
    ref.node_log = std::tmpfile();
    imp.card = 0;
  }
  void TearDown() override {
    std::fclose(ref.node_log);
    ref.node_log = nullptr;
    asic.close(0);
  }
  std::string result_text() {
    // The stream was last written, and C wants a flush or a reposition before it is read. Reading
    // then runs to end of file, after which writing may go on, so the text grows over several runs
    // in one test.
    std::fflush(ref.node_log);
    std::rewind(ref.node_log);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, ref.node_log)) > 0) s.append(buf, n);
    return s;
  }
  uint64_t card_word(uint64_t address) {
    uint64_t v = 0;
    kxsim_find_node(0)->memory->read(address, &v, 8, zrmode::ABSOLUTE, nullptr, nullptr, nullptr);
    return v;
  }
  void card_store(uint64_t address, uint64_t v) {
    kxsim_find_node(0)->memory->write(address, v, 8, zrmode::ABSOLUTE, nullptr, nullptr, nullptr);
  }
  int stores_at(uint64_t offset) {
    int n = 0;
    // The same offset exists in more than one window, so the window base has to match as well.
    for (const auto& a : bus.trail)
      if (a.store && a.offset == offset && a.base == asic.bar[0][0]) ++n;
    return n;
  }
  // If exec_pio throws, the capture is still open when control leaves here, and the catching test
  // has to end it. Mode 0 goes with the one-line scripts below, mode 1 with the map entries.
  char run(const std::string& yaml, unsigned mode, FILE* trace = nullptr) {
    const YAML::Node script = YAML::Load(yaml);
    testing::internal::CaptureStdout();
    const char r = asic.exec_pio(&imp, script, trace, mode);
    testing::internal::GetCapturedStdout();
    return r;
  }

  ScriptOwner owner;
  devtest::RecordingBus bus;
  Asic asic{&owner};
  Node ref{1, "Ref", 0, 0};
  Node imp{1, "Imp", 0, 0};
};

// The stores are counted on the bus because memory would hold 0xab after one pass as well as after
// two.
TEST_F(PioScript, LoopRepeatsItsBodyAndAReadAfterItIsCompared) {
  const char r = run("- LOOP 2\n- w 01 8 1000 8 00000000000000ab\n- LOOP END\n"
                     "- r 01 8 1000 8 00000000000000ab\n", 0);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(stores_at(0x1000), 2);
  EXPECT_EQ(result_text(), "UIO_READ_DATA : ADDERSS 0000000000001000\n"
                           "  ACTUAL      : 00000000000000ab\n"
                           "  EXPECT      : 00000000000000ab\n");
  EXPECT_EQ(owner.failures, 0);
}

// Memory holds 7 and both lines expect 5. With "extra" the line has seven fields, so the
// difference goes unnoticed and 1 is returned; with six fields it gives BAD, 0 and one failure.
TEST_F(PioScript, OnlyReadsOfSixFieldsAreCompared) {
  card_store(0x2000, 7);
  EXPECT_EQ(run("- r 01 8 2000 8 5 extra\n", 0), 1);
  EXPECT_EQ(result_text(), "");
  EXPECT_EQ(run("- r 01 8 2000 8 5\n", 0), 0);
  EXPECT_NE(result_text().find("  ACTUAL      : 0000000000000007    BAD\n"), std::string::npos);
  EXPECT_EQ(owner.failures, 1);
}

TEST_F(PioScript, UnderscoresInAddressesAreDropped) {
  run("- w 01 8 0000_3000 8 0000_0000_0000_0042\n", 0);
  EXPECT_EQ(card_word(0x3000), 0x42u);
}

// The word is zeroed first, so a store of 5 or an add of 1 by one of these lines would show. The
// fad line has six fields, one fewer than the atomic lines that do run.
TEST_F(PioScript, ShortLinesAndUnknownWordsAreSkipped) {
  card_store(0x2000, 0);
  run("- w 01 8 2000 8\n- fad 01 8 2000 8 1\n- xyz 01 8 2000 8 5\n- w 9 8 2000 8 5\n- LOOP\n- LOOP END\n", 0);
  EXPECT_EQ(card_word(0x2000), 0u);
  EXPECT_EQ(result_text(), "");
}

TEST_F(PioScript, LoopCountsThatAreNotPositiveRunTheBodyOnce) {
  run("- LOOP 0\n- w 01 8 4000 8 1\n- LOOP END\n- LOOP x\n- w 01 8 4008 8 1\n- LOOP END\n", 0);
  EXPECT_EQ(stores_at(0x4000), 1);
  EXPECT_EQ(stores_at(0x4008), 1);
}

// Old values are checked against the last field: 10 is read as a and becomes 15, 3 is swapped for
// 9, and 4 is replaced by 6. The second cas then finds 6 instead of 4, so its 1 is not stored and
// the whole script returns 0.
TEST_F(PioScript, AtomicLinesCompareTheOldValue) {
  card_store(0x5000, 10);
  card_store(0x5008, 3);
  card_store(0x5010, 4);
  const char r = run("- fad 01 8 5000 8 5 a\n- swp 01 8 5008 8 9 3\n- cas 01 8 5010 8 6 4 4\n"
                     "- cas 01 8 5010 8 1 4 4\n", 0);
  EXPECT_EQ(r, 0);  // the second cas sees 6
  EXPECT_EQ(card_word(0x5000), 15u);
  EXPECT_EQ(card_word(0x5008), 9u);
  EXPECT_EQ(card_word(0x5010), 6u);
  const std::string text = result_text();
  // Equal positions rule out a second BAD but would also hold with none at all; the next check
  // rules that out.
  EXPECT_EQ(text.find("BAD"), text.rfind("BAD"));  // exactly one mismatch
  EXPECT_NE(text.find("  ACTUAL      : 0000000000000006    BAD\n"), std::string::npos);
}

// Two bytes print as 1234 and one byte as 01, so the digits follow the width field and not the
// script's spelling. The expected value of the fad line does not appear in the trace.
TEST_F(PioScript, TraceLinesShowTheValueInItsWidth) {
  card_store(0x6000, 0x1234);
  FILE* trace = std::tmpfile();
  run("- w 01 8 6000 2 1234\n- fad 01 8 6000 1 1 1234\n", 0, trace);
  std::rewind(trace);
  char buf[256] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, trace);
  std::fclose(trace);
  EXPECT_EQ(std::string(buf, n), "kx[0]: w 0 8 00006000 2 1234\nkx[0]: f 0 8 00006000 1 01\n");
}

// The data has 32 hex digits around an underscore, which makes two 8-byte words, stored at 0x100
// and 0x108.
TEST_F(PioScript, ExtendedWriteCutsDataIntoElements) {
  run("- {addr: '100', data: ['0000000000000001_0000000000000002']}\n", 1);
  EXPECT_EQ(card_word(0x100), 1u);
  EXPECT_EQ(card_word(0x108), 2u);
}

TEST_F(PioScript, ExtendedReadWritesOneBlockPerDataString) {
  card_store(0x200, 5);
  card_store(0x208, 6);
  const char r = run("- {addr: '200', operation: read, data: ['0000000000000005_0000000000000006']}\n", 1);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(result_text(), "UIO BAR(01)  :  ADDERSS 0000000000000200\n"
                           "  ACTUAL     :  0000000000000005  0000000000000006 \n"
                           "  EXPECT     :  0000000000000005  0000000000000006 \n\n");
}

TEST_F(PioScript, ErrorsOnlyModeWritesOnlyMismatches) {
  // This flag bit silences matching reads: 5 against 5 leaves the log empty, while 5 against 9
  // still writes its block.
  owner.flag_word |= 1ULL << 28;
  card_store(0x300, 5);
  run("- {addr: '300', operation: read, data: ['0000000000000005']}\n", 1);
  EXPECT_EQ(result_text(), "");
  EXPECT_EQ(run("- {addr: '300', operation: read, data: ['0000000000000009']}\n", 1), 0);
  EXPECT_NE(result_text().find("  ACTUAL     :  0000000000000005   BAD\n"), std::string::npos);
  EXPECT_EQ(owner.failures, 1);
}

// Traced: 1 + 0x10 gives 0x11, and the cas finds 3 as its comp asks, so 0x33 goes in. The
// little-endian entry stores its bytes reversed, so 01..08 reads back as 0x0807060504030201.
TEST_F(PioScript, ExtendedAtomicsAndLittleEndian) {
  card_store(0x400, 1);
  card_store(0x408, 2);
  card_store(0x410, 3);
  const char r = run("- {addr: '400', operation: fad, data: ['0000000000000010'], expd: ['0000000000000001']}\n"
                     "- {addr: '408', operation: swp, data: ['0000000000000077'], expd: ['0000000000000002']}\n"
                     "- {addr: '410', operation: cas, data: ['0000000000000033'], comp: ['0000000000000003'],"
                     " expd: ['0000000000000003']}\n"
                     "- {addr: '418', endian: little, data: ['0102030405060708']}\n", 1);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(card_word(0x400), 0x11u);
  EXPECT_EQ(card_word(0x408), 0u);  // exchanged in, then cleared
  EXPECT_EQ(card_word(0x410), 0x33u);
  EXPECT_EQ(card_word(0x418), 0x0807060504030201ULL);
  EXPECT_EQ(owner.failures, 0);
}

TEST_F(PioScript, UnknownExtendedOperationEndsTheMonitor) {
  try {
    run("- {addr: '400', operation: nand, data: ['1']}\n", 1);
    FAIL() << "no abnormal end";
  } catch (const devtest::Abend& a) {
    // The throw skipped the matching call in run(), so the capture is closed here; otherwise the
    // next CaptureStdout would fail.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(a.code, 1);
  }
  EXPECT_NE(owner.log.find("DRK: [Error]  PIO opration type nand is not supported.\n"), std::string::npos);
}

}  // namespace
