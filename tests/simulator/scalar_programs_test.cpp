/*
 * Runs short scalar programs on a simulated node and checks what they leave behind: scalar
 * registers, counters, PSW, memory and the exception word. The table test gives every row a fresh
 * node, sets its registers and PSW, then hands the words to zrtest::run_program on core 0. The two
 * fixtures keep one node for a whole test, so registers and memory carry over from one run to the
 * next, and their run() adds the final MONC itself. The two-core test instead sets up both cores
 * under their locks, wakes the core threads through EXS and polls until both have stopped.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "zr_program.h"

namespace {
using namespace zrexc;
using zrtest::inst_word;
using zrtest::PROGRAM_BASE;

// The same bit means different things by position: in the x byte it is the CX flag, in y or z it
// names a register instead of an immediate. Immediates differ by position too: 0x7F in z makes SUB
// take away 1, while in y it stands for -1, as the LDS and LVL tests show.
constexpr uint32_t CX = 0x80, CX2 = 0x40, REG = 0x80;  // x-byte flags; y/z register flag
// Each instruction word takes 8 bytes, so word k of a program is at B + 8 * k. A three-word
// program that runs through its MONC ends with IC at B + 24.
constexpr uint64_t B = PROGRAM_BASE;

// Instruction builders in the generator's word layout.
uint64_t op(uint32_t opc, uint32_t xb, uint32_t yb, uint32_t zb, uint32_t d = 0) { return inst_word(opc, xb, yb, zb, d); }
uint64_t monc() { return op(0x3F, 0, 0, 0); }
// With y and z zero the result is D alone, sign-extended from 32 bits: 0xFFFFFFFF gives ~0.
uint64_t lea(uint32_t x, uint32_t d) { return op(0x06, x, 0, 0, d); }
// Copies the bit pattern, because the registers hold the encoded double; a cast would give the
// integer value instead.
uint64_t dbl(double v) {
  uint64_t w;
  std::memcpy(&w, &v, 8);
  return w;
}

// One row of the golden table. A refused instruction (ILLEGAL_INST) leaves IC on itself and is not
// counted, while LVL with a bad length has IC past it and counts as 1.
struct Program {
  const char* name;
  std::vector<uint64_t> words;
  std::map<int, uint64_t> sr;  // initial scalar registers
  // In this table bits 12 and 13 choose the rounding (0 RZ, 1 RP, 2 RM, 3 RN), bit 6 enables the
  // inexact exception and bit 0 records that a result was inexact.
  uint64_t psw;
  exe_except_t e;
  // Registers left out of this map are not compared.
  std::map<int, uint64_t> expect_sr;
  // pmc00 counts the executed instructions, the closing MONC included.
  uint64_t ic, ice, pmc00;  // ice: the stop sets ICE to the last taken branch, or to the
                            // instruction itself for an enabled arithmetic exception
  uint64_t psw_after = ~0ULL;  // ~0: not checked
};

// TINY is far below half of the last place of 1.0 (2^-53), so ONE + TINY is inexact in every
// rounding mode. RP alone gives the next double, ONE_UP; RZ, RM and RN give back ONE.
const uint64_t ONE = dbl(1.0), TINY = dbl(0x1p-60);
const uint64_t ONE_UP = dbl(1.0 + 0x1p-52);

// Rows list the fields in the order of Program, so a field inserted in the middle shifts the
// values after it. The counted loop starts with s1 = 3: SUB leaves 2 and then 1 with the branch
// taken, then 0 with it not taken. That makes 3 * 2 + 1 = 7 instructions, and ICE stays at the
// branch, B + 8.
std::vector<Program> programs() {
  // In the BSIC row s6 = B and D = 16 jump to the third word, so IC ends at B + 24 with only 2
  // instructions counted; falling through to the middle MONC would end at B + 16. In the FLT row
  // only the low half, 0xFFFFFFF9, is converted, as the signed value -7, and FIX then sign-extends
  // it to 64 bits.
  return {
      {"LEA then MONC", {lea(1, 0x1234), lea(2, 0xFFFFFFFF), monc()}, {}, 0, MONC,
       {{1, 0x1234}, {2, ~0ULL}}, B + 24, 0, 3},
      {"LEA cx 1 adds D to the upper half", {op(0x06, CX | 1, REG | 2, 0, 5), monc()}, {{2, 7}}, 0, MONC,
       {{1, (5ULL << 32) + 7}}, B + 16, 0, 2},
      {"counted loop: taken twice, then not taken",
       {op(0x58, 1, REG | 1, 0x7F),                 // SUB s1 = s1 - 1
        op(0x19, 1, REG | 1, 0, static_cast<uint32_t>(B)),  // BC s1 > 0 -> B
        monc()},
       {{1, 3}}, 0, MONC, {{1, 0}}, B + 24, B + 8, 7},
      {"BC to a misaligned target", {op(0x19, 15, 0, 0, static_cast<uint32_t>(B + 4)), monc()}, {}, 0, MEM_ACCESS,
       {}, B + 8, 0, 1},
      {"BSIC links and jumps", {op(0x08, 5, 0, REG | 6, 16), monc(), monc()}, {{6, B}}, 0, MONC,
       {{5, B + 8}}, B + 24, B, 2},
      {"FAD RZ, inexact disabled", {op(0x4C, 3, REG | 1, REG | 2), monc()}, {{1, ONE}, {2, TINY}}, 0 << 12, MONC,
       {{3, ONE}}, B + 16, 0, 2, 0x1},
      {"FAD RP, inexact disabled", {op(0x4C, 3, REG | 1, REG | 2), monc()}, {{1, ONE}, {2, TINY}}, 1 << 12, MONC,
       {{3, ONE_UP}}, B + 16, 0, 2, (1 << 12) | 0x1},
      {"FAD RM, inexact disabled", {op(0x4C, 3, REG | 1, REG | 2), monc()}, {{1, ONE}, {2, TINY}}, 2 << 12, MONC,
       {{3, ONE}}, B + 16, 0, 2, (2 << 12) | 0x1},
      {"FAD RN, inexact disabled", {op(0x4C, 3, REG | 1, REG | 2), monc()}, {{1, ONE}, {2, TINY}}, 3 << 12, MONC,
       {{3, ONE}}, B + 16, 0, 2, (3 << 12) | 0x1},
      {"FAD RP, inexact enabled stops", {op(0x4C, 3, REG | 1, REG | 2), monc()}, {{1, ONE}, {2, TINY}},
       (1 << 12) | (1 << 6), INEXACT, {{3, ONE_UP}}, B + 8, B, 1, (1 << 12) | (1 << 6) | 0x1},
      {"FAD RN exact, enabled", {op(0x4C, 3, REG | 1, REG | 1), monc()}, {{1, ONE}}, (3 << 12) | (1 << 6), MONC,
       {{3, dbl(2.0)}}, B + 16, 0, 2, (3 << 12) | (1 << 6)},
      {"unimplemented FSQRT", {op(0x3D, 1, 0, 0)}, {}, 0, ILLEGAL_INST, {}, B, 0, 0},
      {"FAQ with an odd destination pair", {op(0x6C, 3, REG | 4, REG | 6), monc()}, {{3, 9}}, 0, ILLEGAL_INST,
       {{3, 9}}, B, 0, 0},
      {"FAQ with an odd immediate y is accepted", {op(0x6C, 2, 3, REG | 6), monc()}, {}, 0, MONC, {}, B + 16, 0, 2},
      {"LVL above 256", {op(0xBF, 0, REG | 1, 0), monc()}, {{1, 300}}, 0, ILLEGAL_DATA, {}, B + 8, 0, 1},
      {"DIV by zero writes 0, not enabled", {op(0x6F, 1, REG | 2, REG | 3), monc()}, {{1, 5}, {2, 9}}, 0, MONC,
       {{1, 0}}, B + 16, 0, 2, 1ULL << 5},
      {"ADX overflow enabled", {op(0x59, 1, REG | 2, REG | 2), monc()}, {{2, 1ULL << 63}}, 1 << 8, FIX_OVERFLOW,
       {{1, 0}}, B + 8, B, 1},
      {"CMOV false keeps SR[x]", {op(0x3B, 1, REG | 2, REG | 3, 4), monc()}, {{1, 7}, {2, 5}, {3, 9}}, 0, MONC,
       {{1, 7}}, B + 16, 0, 2},
      {"SMIR reads PMC20 for field 36", {op(0x22, 1, 36, 0), monc()}, {}, 0, MONC, {{1, 0}}, B + 16, 0, 2},
      {"CVS with the half flag and an odd quadruple pair is refused", {op(0x1F, CX | 1, REG | 3, 0x01), monc()},
       {{1, 5}}, 0, ILLEGAL_INST, {{1, 5}}, B, 0, 0},
      {"CVQ with an odd destination is refused", {op(0x2D, 3, REG | 4, 0), monc()}, {{3, 9}}, 0, ILLEGAL_INST,
       {{3, 9}}, B, 0, 0},
      {"CVQ then CVD round trip", {op(0x2D, 2, REG | 1, 0), op(0x0F, CX | 5, REG | 2, 0), monc()}, {{1, ONE}}, 0, MONC,
       {{2, 0x3FFF000000000000ULL}, {3, 0}, {5, ONE}}, B + 24, 0, 3},
      {"FCQ with an odd destination executes", {op(0x7D, 3, REG | 4, REG | 6), monc()}, {}, 0, MONC, {}, B + 16, 0, 2},
      {"FDV 1/3 RN inexact", {op(0x5D, 3, REG | 1, REG | 2), monc()}, {{1, ONE}, {2, dbl(3.0)}}, 3 << 12, MONC,
       {{3, dbl(1.0 / 3.0)}}, B + 16, 0, 2, (3 << 12) | 0x1},
      {"FLT then FIX", {op(0x5E, 2, REG | 1, 0), op(0x4E, 3, REG | 2, 0), monc()}, {{1, 0xFFFFFFF9}}, 0, MONC,
       {{2, dbl(-7.0)}, {3, 0xFFFFFFFFFFFFFFF9ULL}}, B + 24, 0, 3},
      {"SIC and SMVL", {op(0x28, 1, 0, 0), op(0x2E, CX | 2, 0, 0), monc()}, {}, 0, MONC, {{1, B + 8}, {2, 512}},
       B + 24, 0, 3},
  };
}

TEST(ScalarPrograms, GoldenTable) {
  for (const Program& p : programs()) {
    SCOPED_TRACE(p.name);
    // A new node per row keeps flags, counters and registers of one program out of the next.
    auto node = zrtest::make_node(1);
    Core& core = *node->cores[0];
    for (auto [r, v] : p.sr) core.user_area->SR[r] = v;
    core.user_area->PSW = p.psw;
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    const exe_except_t e = zrtest::run_program(*node, 0, p.words);
    // The text is dropped, but fetching it ends the capture. That has to come before the checks,
    // whose failure messages would otherwise be swallowed, and before the next row starts a
    // capture of its own.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(e, p.e) << std::hex << e;
    for (auto [r, v] : p.expect_sr) EXPECT_EQ(core.user_area->SR[r], v) << "SR" << r;
    EXPECT_EQ(core.user_area->IC, p.ic);
    EXPECT_EQ(core.user_area->ICE, p.ice);
    EXPECT_EQ(core.user_area->PMC[0], p.pmc00);
    if (p.psw_after != ~0ULL) {
      EXPECT_EQ(core.user_area->PSW, p.psw_after);
    }
  }
}

// With CX the length counts paired elements, so the 300 that the plain LVL in the golden table
// refuses is accepted here: VL is half of it and PVL16 twice.
TEST(ScalarPrograms, LvlPairedLengths) {
  auto node = zrtest::make_node(1);
  Core& core = *node->cores[0];
  core.user_area->SR[1] = 300;
  EXPECT_EQ(zrtest::run_program(*node, 0, {op(0xBF, CX, REG | 1, 0), monc()}), MONC);
  EXPECT_EQ(core.user_area->VL, 150u);
  EXPECT_EQ(core.user_area->PVL32, 300u);
  EXPECT_EQ(core.user_area->PVL16, 600u);
  // The immediate 0x7F is -1, and VL keeps its low ten bits, 1023. The register is written even
  // though the instruction reports ILLEGAL_DATA.
  EXPECT_EQ(zrtest::run_program(*node, 0, {op(0xBF, 0, 0x7F, 0), monc()}), ILLEGAL_DATA);
  EXPECT_EQ(core.user_area->VL, 1023u);
}

// Loads and stores through the identity ATB of the test runner.
class ScalarMemory : public ::testing::Test {
 protected:
  // Callers pass just the instructions under test. A result of MONC means all of them passed
  // without stopping the program; any other word comes from the instruction that stopped it.
  exe_except_t run(std::vector<uint64_t> words) {
    words.push_back(monc());
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    const exe_except_t e = zrtest::run_program(*node, 0, words);
    testing::internal::GetCapturedStdout();
    return e;
  }
  // Refers to the live register, so it sets inputs before a run and reads results after it.
  uint64_t& sr(int n) { return node->cores[0]->user_area->SR[n]; }
  // Reads by absolute address, without the core's translation; the addresses agree because the
  // test mapping is identity. Starting from 0 leaves the upper bytes clear when n is below 8.
  uint64_t mem(uint64_t a, uint32_t n = 8) {
    uint64_t v = 0;
    node->memory->read(a, &v, n, zrmode::ABSOLUTE, nullptr, nullptr, node.get());
    return v;
  }
  std::unique_ptr<Node> node = zrtest::make_node(1);
  static constexpr uint64_t DATA = 0x200000;
};

// Each case stores s1 at DATA + 8 and loads it back into s3. CX on the load replaces sign
// extension by zero extension: ST1B of 0x1FF stores just 0xFF, which comes back as 0xFF with CX.
// The upper-half pair STU/LDU moves bits 32 to 63, so LDU of a word stored by STL puts it in the
// upper half.
TEST_F(ScalarMemory, StoreLoadRoundTripsAndExtension) {
  struct Case {
    uint32_t store, load, x_flags;
    uint64_t value, expect;
  };
  const Case cases[] = {
      {0x11, 0x01, 0, 0x8877665544332211ULL, 0x8877665544332211ULL},    // STS/LDS
      {0x13, 0x03, 0, 0x80000000ULL, 0xFFFFFFFF80000000ULL},             // STL/LDL sign
      {0x13, 0x03, CX, 0x80000000ULL, 0x80000000ULL},                     // LDL zero
      {0x13, 0x02, 0, 0x80000000ULL, 0x8000000000000000ULL},             // LDU of the same word
      {0x12, 0x02, 0, 0x1234567800000000ULL, 0x1234567800000000ULL},     // STU/LDU
      {0x14, 0x04, 0, 0x8001, 0xFFFFFFFFFFFF8001ULL},                    // ST2B/LD2B
      {0x14, 0x04, CX, 0x8001, 0x8001},
      {0x15, 0x05, 0, 0x80, 0xFFFFFFFFFFFFFF80ULL},                      // ST1B/LD1B
      {0x15, 0x05, CX, 0x1FF, 0xFF},
      {0x11, 0x09, 0, 42, 42},                                            // DLDS
      {0x13, 0x0B, 0, 0xFFFFFFFF, ~0ULL},                                 // DLDL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.store) + "/" + std::to_string(c.load));
    sr(2) = DATA;
    sr(1) = c.value;
    ASSERT_EQ(run({op(c.store, 1, 0, REG | 2, 8), op(c.load, c.x_flags | 3, 0, REG | 2, 8)}), MONC);
    EXPECT_EQ(sr(3), c.expect);
  }
  // Relies on the last row of the table, which stored 0xFFFFFFFF at this address.
  EXPECT_EQ(mem(DATA + 8, 1), 0xFFu) << "little-endian: the low byte at the address";
}

// The address is y + D with y = -1, that is 0x2000FF. It also shows that an 8-byte LDS need not be
// aligned.
TEST_F(ScalarMemory, LdsImmediateAddressesDMinusOne) {
  node->memory->write(DATA + 0x100 - 1, 0xABCD, 8, zrmode::ABSOLUTE, nullptr, nullptr, node.get());
  EXPECT_EQ(run({op(0x01, 1, 0x7F, 0, DATA + 0x100)}), MONC);
  EXPECT_EQ(sr(1), 0xABCDu);
}

TEST_F(ScalarMemory, UnmappedLoadWritesZeroAndReports) {
  // A nonzero value is put in s1 before each load, so that a 0 afterwards proves that the load
  // wrote the register.
  sr(1) = 77;
  EXPECT_EQ(run({op(0x01, 1, 0, 0, 0)}), MONC);  // address 0 is mapped: sanity
  sr(2) = 0x400000000ULL * 16;                   // beyond the identity directory
  sr(1) = 77;
  EXPECT_EQ(run({op(0x01, 1, 0, REG | 2, 0)}), MISSING_SPACE);
  // The destination is cleared even though the load is reported as failed.
  EXPECT_EQ(sr(1), 0u);
  sr(1) = 77;
  EXPECT_EQ(run({op(0x09, 1, 0, REG | 2, 0)}), MONC) << "DLDS reports nothing";
  EXPECT_EQ(sr(1), 0u);
}

// SAR holds 0x201000 with bit 63 set, and the cases mark out the eight bytes from there: a byte
// store at 0x201007 matches and one at 0x201008 does not. STS at 0x200FF8 ends just below them.
TEST_F(ScalarMemory, StoreAddressMatch) {
  node->cores[0]->user_area->SAR = (1ULL << 63) | 0x201000;
  struct Case {
    uint32_t opc;
    uint64_t address;
    exe_except_t e;
  };
  const Case cases[] = {{0x11, 0x201004, ADDRESS_MATCH}, {0x11, 0x200FF8, 0}, {0x15, 0x201007, ADDRESS_MATCH},
                        {0x15, 0x201008, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    sr(2) = c.address;
    // A zero in the table means no exception, so the program goes on to its MONC.
    EXPECT_EQ(run({op(c.opc, 1, 0, REG | 2, 0)}), c.e ? c.e : MONC);
  }
}

// In every case s1 gives the operand and receives the old memory word. For ATMAM the y value picks
// the operation (0 and, 1 or, 3 add); for CAS it is the value compared with memory, so y = 5
// against 7 stores nothing and returns 7.
TEST_F(ScalarMemory, AtomicsTable) {
  struct Case {
    const char* name;
    uint32_t opc, x_flags, y_imm;
    uint64_t before, sr_x, expect_mem;
    exe_except_t e;
    uint64_t expect_sr;
  };
  // All eight bytes differ, so a byte put in the wrong place shows up.
  const uint64_t OLD = 0x1122334455667788ULL;
  const Case cases[] = {
      {"TS1AM bytes 0 and 7", 0x42, 0, 0, OLD, 0xAA000000000000BBULL, 0xAA223344556677BBULL, MONC, OLD},
      {"TS2AM selects none", 0x43, 0, 0, OLD, ~0ULL, OLD, MONC, OLD},
      {"TS3AM bit 63 clear stores upper half", 0x52, 0, 0, OLD, 0xCAFEBABE00000000ULL, 0xCAFEBABE55667788ULL, MONC, OLD},
      {"ATMAM and", 0x53, 0, 0, OLD, 0x0F0F0F0F0F0F0F0FULL, OLD & 0x0F0F0F0F0F0F0F0FULL, MONC, OLD},
      {"ATMAM or", 0x53, 0, 1, OLD, 0xF000000000000000ULL, OLD | 0xF000000000000000ULL, MONC, OLD},
      {"ATMAM add", 0x53, 0, 3, OLD, 1, OLD + 1, MONC, OLD},
      {"CAS equal stores", 0x62, 0, 0, 0, 99, 99, MONC, 0},
      {"CAS unequal keeps", 0x62, 0, 5, 7, 99, 7, MONC, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    node->memory->write(DATA, c.before, 8, zrmode::ABSOLUTE, nullptr, nullptr, node.get());
    sr(1) = c.sr_x;
    sr(2) = DATA;
    // TS1AM takes its byte selection from s4, where 0x81 has bits 0 and 7 set: the lowest and
    // highest bytes come from s1 and the six between stay. The other instructions use the
    // immediate of the row.
    const uint32_t ybyte = c.opc == 0x42 ? (REG | 4) : c.y_imm;
    sr(4) = 0x81;  // TS1AM byte selection
    EXPECT_EQ(run({op(c.opc, c.x_flags | 1, ybyte, REG | 2, 0)}), c.e);
    EXPECT_EQ(mem(DATA), c.expect_mem);
    EXPECT_EQ(sr(1), c.expect_sr);
  }
}

TEST_F(ScalarMemory, MisalignedAtomicsAreRefused) {
  for (uint32_t opc : {0x42u, 0x43u, 0x52u, 0x53u, 0x62u}) {
    SCOPED_TRACE(opc);
    node->memory->write(DATA, 5, 8, zrmode::ABSOLUTE, nullptr, nullptr, node.get());
    sr(1) = 9;
    sr(2) = DATA + 4;
    EXPECT_EQ(run({op(opc, 1, 0x3, REG | 2, 0)}), MEM_ACCESS);
    // A refused atomic clears its destination register, like a failed load.
    EXPECT_EQ(sr(1), 0u);
    // The lower half is the zero upper part of the 5 stored at DATA. The upper half lies past DATA
    // + 8, which this test has not written, and unwritten bytes read as 0x01.
    EXPECT_EQ(mem(DATA + 4), 0x0101010100000000ULL) << "memory unchanged";
  }
  // CAS at 8 with Sz = 4: the address is aligned, Sz is not.
  node->memory->write(8, 0, 8, zrmode::ABSOLUTE, nullptr, nullptr, node.get());
  sr(1) = 123;
  sr(2) = 4;
  // Sz + D is 4 + 4 = 8. Memory holds 0, equal to the y immediate, so the swap still takes place
  // and stores 123, yet the exception is reported and s1 is cleared.
  EXPECT_EQ(run({op(0x62, 1, 0, REG | 2, 4)}), MEM_ACCESS);
  EXPECT_EQ(mem(8), 123u);
  EXPECT_EQ(sr(1), 0u);
}

// Unlike the tests above, the core threads run the program here, so the additions of the two cores
// really compete for one memory word.
TEST(ScalarThreads, TwoCoresAtmamAddsGiveTheExactTotal) {
  constexpr uint64_t COUNTER = 0x300000, ROUNDS = 100000;
  // This node comes without the set-up that the other tests get from make_node, so the memory end
  // and the identity mapping are set by hand, and sw_kx_fini must release it.
  Node* node = zrsim_kx_init(2, "Ref", 0, 0);
  node->memory_end = zrtest::MEMORY_END;
  // The branch goes back to the LEA, not to the ATMAM, because ATMAM replaces s3 with the old
  // counter value. Without reloading 1 the second round would add that value.
  const std::vector<uint64_t> loop = {
      lea(3, 1),                                              // s3 = 1
      op(0x53, 3, 3, REG | 2, 0),                             // ATMAM add s3 at [s2]
      op(0x58, 1, REG | 1, 0x7F),                             // s1 -= 1
      op(0x19, 1, REG | 1, 0, static_cast<uint32_t>(B)),      // BC s1 > 0
      monc()};
  zrtest::load_words(*node, B, loop);
  node->memory->write(COUNTER, 0, 8, zrmode::ABSOLUTE, nullptr, nullptr, node);
  for (int c = 0; c < 2; ++c) {
    Core& core = *node->cores[c];
    // The core's thread already exists, so its registers are set while holding its lock.
    std::lock_guard<CoreMutex> lock(*core.core_mutex);
    zrtest::map_identity(core);
    core.user_area->IC = B;
    core.user_area->SR[1] = ROUNDS;
    core.user_area->SR[2] = COUNTER;
  }
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  // Starting is a second loop so that both cores are fully set up before either runs.
  for (int c = 0; c < 2; ++c) {
    Core& core = *node->cores[c];
    std::lock_guard<CoreMutex> lock(*core.core_mutex);
    // The low two bits of EXS give the state: 0xE2 has 2 there, and a stopped core shows 1.
    // Writing it and notifying under the lock keeps the waiting thread from missing the change.
    core.exs_page->EXS = 0xE2;
    core.run_cond->notify_all();
  }
  // Makes a core that does not stop fail the test instead of blocking it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Takes the lock for one look only, so it is free again while the test sleeps.
  auto stopped = [&](int c) {
    std::lock_guard<CoreMutex> lock(*node->cores[c]->core_mutex);
    return (node->cores[c]->exs_page->EXS & 3) == 1;
  };
  while (!(stopped(0) && stopped(1)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool done = stopped(0) && stopped(1);
  uint64_t total = 0;
  node->memory->read(COUNTER, &total, 8, zrmode::ABSOLUTE, nullptr, nullptr, node);
  // EXS has to be copied before sw_kx_fini takes the node down.
  const uint64_t exs0 = node->cores[0]->exs_page->EXS, exs1 = node->cores[1]->exs_page->EXS;
  sw_kx_fini(node);
  testing::internal::GetCapturedStdout();
  // Placed after the release and the end of the capture, because a failed ASSERT returns at once
  // and would skip both.
  ASSERT_TRUE(done);
  // An addition lost between the cores would leave less than 200000.
  EXPECT_EQ(total, 2 * ROUNDS);
  // The low byte holds the run state, so it is masked off to leave the exception bits.
  EXPECT_EQ(exs0 & ~0xFFULL, MONC);
  EXPECT_EQ(exs1 & ~0xFFULL, MONC);
}

}  // namespace

namespace {
// LHM and SHM through a DMAATB directory of job 5 (2 MB pages at virtual 0x40000000).
class HostAccess : public ::testing::Test {
 protected:
  // Entry k of the directory covers VA + k * 0x200000, so the tests reach card memory at VA, node
  // registers at VA + 0x200000 and the host buffer at VA + 0x400000.
  static constexpr uint64_t VA = 0x40000000;
  void SetUp() override {
    // The buffer is aligned to its 2 MB page because the entry below keeps other fields in the low
    // bits of the address.
    host = static_cast<uint8_t*>(std::aligned_alloc(0x200000, 0x200000));
    // A known fill lets a test see that a refused store left the buffer alone.
    std::memset(host, 0xEE, 0x200000);
    // Job 5 has to agree in three places: here, in DMAJIDR and in the directory word.
    node->cores[0]->sys60_area->JIDR = 5;
    node->node_reg_area->DMACTL_PACK[0].DMAJIDR[0] = 5;  // the job the host path classifies under
    kx_atb_dir_t dir{VA | (5u << 12) | (PAGE_2M << 1) | 1};
    kx_atb_entry_t entries[256];
    for (auto& e : entries) e.data = 1;
    entries[0].data = 0x600000 | (6u << 9);                               // card memory
    entries[1].data = 0x200000 | (4u << 9);                               // register space 4: node registers
    entries[2].data = reinterpret_cast<uint64_t>(host) | (2u << 9);       // host memory
    ASSERT_EQ(node->update_dmaatb(&dir, entries, 0), 1);
  }
  void TearDown() override { std::free(host); }
  // Passes the printed text on when asked, since one refusal is also checked by its message.
  exe_except_t run(std::vector<uint64_t> words, std::string* out = nullptr) {
    words.push_back(monc());
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    const exe_except_t e = zrtest::run_program(*node, 0, words);
    std::fflush(stdout);
    const std::string text = testing::internal::GetCapturedStdout();
    if (out) *out = text;
    return e;
  }
  uint64_t& sr(int n) { return node->cores[0]->user_area->SR[n]; }
  std::unique_ptr<Node> node = zrtest::make_node(1);
  uint8_t* host = nullptr;
};

// The size goes in the y byte as a code: 1 is two bytes, 2 is four and 3 is eight.
uint64_t lhm(uint32_t x, uint32_t size, uint32_t zreg, uint32_t d = 0) { return op(0x21, x, size, REG | zreg, d); }
uint64_t shm(uint32_t x, uint32_t size, uint32_t zreg, uint32_t d = 0) { return op(0x31, x, size, REG | zreg, d); }

TEST_F(HostAccess, ShmThenLhmRoundTripThroughCardMemory) {
  sr(1) = 0x1122334455667788ULL;
  sr(2) = VA + 0x10;
  // The last load starts 6 bytes into the word, where the top two bytes 0x22 and 0x11 lie in
  // memory order, giving 0x1122. Its code 5 acts like 1.
  ASSERT_EQ(run({shm(1, 3, 2), lhm(3, 3, 2), lhm(4, 1, 2), lhm(5, 5, 2, 6)}), MONC);
  EXPECT_EQ(sr(3), 0x1122334455667788ULL);
  EXPECT_EQ(sr(4), 0x7788u) << "two bytes, sign-extended";
  EXPECT_EQ(sr(5), 0x1122u) << "y field 5 reads 2 bytes";
  uint64_t v = 0;
  // VA + 0x10 falls in entry 0, so the value must be at card address 0x600000 + 0x10.
  node->memory->read(0x600010, &v, 8, zrmode::ABSOLUTE, nullptr, nullptr, node.get());
  EXPECT_EQ(v, 0x1122334455667788ULL);
}

TEST_F(HostAccess, FailuresComeBack24PlacesDown) {
  sr(1) = 7;
  sr(2) = 0x80000000;  // no directory of job 5
  EXPECT_EQ(run({lhm(1, 3, 2)}), HM_MISSING_SPACE);
  EXPECT_EQ(sr(1), 0u);
  sr(2) = VA + 0x10 + 2;  // misaligned 8 bytes
  EXPECT_EQ(run({lhm(1, 3, 2)}), HM_MEM_ACCESS);
  // Four bytes into a register space: refused, nothing written.
  sr(1) = ~0ULL;
  sr(2) = VA + 0x200000;
  EXPECT_EQ(run({shm(1, 2, 2)}), HM_MEM_ACCESS);
  // s1 is all ones, so even a partial write would have changed STM.
  EXPECT_EQ(node->node_reg_area->STM, 0u);
}

TEST_F(HostAccess, ShmIntoARegisterSpaceKeepsMemoryByteOrder) {
  // Space 4 at 0x200000 is STM. SHM puts the low byte of SR[x] at the
  // address, which is the low byte of the register word in storage order, so
  // the register ends up equal to SR[x]; LHM assembles the bytes back the same way.
  sr(1) = 0x0102030405060708ULL;
  sr(2) = VA + 0x200000;
  ASSERT_EQ(run({shm(1, 3, 2), lhm(3, 3, 2)}), MONC);
  EXPECT_EQ(node->node_reg_area->STM, 0x0102030405060708ULL);
  EXPECT_EQ(sr(3), 0x0102030405060708ULL);
}

// A valid directory entry is not enough for host memory: the same store is refused before the
// buffer is registered and succeeds after it.
TEST_F(HostAccess, HostMemoryOnlyInsideRegisteredBuffers) {
  sr(1) = 0x8877665544332211ULL;
  sr(2) = VA + 0x400000 + 0x40;
  std::string out;
  EXPECT_EQ(run({shm(1, 3, 2)}, &out), HM_MEM_ACCESS) << "not registered";
  EXPECT_NE(out.find("is not registered host memory"), std::string::npos) << out;
  EXPECT_EQ(host[0x40], 0xEE);
  node->register_host_memory(host, 0x200000);
  ASSERT_EQ(run({shm(1, 3, 2), lhm(3, 3, 2)}), MONC);
  uint64_t v;
  std::memcpy(&v, host + 0x40, 8);
  EXPECT_EQ(v, 0x8877665544332211ULL);
  EXPECT_EQ(sr(3), 0x8877665544332211ULL);
  // Removes the registration while the buffer still exists; TearDown frees it afterwards.
  node->unregister_host_memory(host);
}

TEST(NopSnapshot, DumpsUnderTheNextSerialNumber) {
  namespace fs = std::filesystem;
  // The process number keeps test processes running at the same time out of each other's
  // directory.
  const fs::path dir = fs::temp_directory_path() / ("zr_nop_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path cwd = fs::current_path();
  // The dumps are looked for in the working directory, so the test moves to an empty one of its
  // own.
  fs::current_path(dir);
  auto node = zrtest::make_node(1);
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  const exe_except_t e = zrtest::run_program(*node, 0, {op(0x79, 0, 0, 0), op(0x79, 0, 0, 0x7F), monc()});
  std::fflush(stdout);
  testing::internal::GetCapturedStdout();
  std::vector<std::string> dumps;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // "snap" and ".yaml" take 9 characters, so a longer name has something between them; names
    // with an underscore are left out.
    if (name.rfind("snap", 0) == 0 && name.size() > 9 && name.substr(name.size() - 5) == ".yaml" &&
        name.find('_') == std::string::npos)
      dumps.push_back(name);
  }
  // Goes back before the directory is deleted and before any ASSERT can return, so later tests do
  // not start in a directory that is gone.
  fs::current_path(cwd);
  fs::remove_all(dir);
  EXPECT_EQ(e, MONC);
  ASSERT_EQ(dumps.size(), 1u) << "only the NOP with z byte 0x7F dumps";
  // Reads the digits after "snap" and stops at the dot, so snap1.yaml gives 1.
  const int k = std::stoi(dumps[0].substr(4));
  EXPECT_GE(k, 1) << "the plain NOP before it took a number too";
}
}  // namespace
