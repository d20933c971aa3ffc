/*
 * Drives single instructions through fetch, decode, dispatch and the bookkeeping that follows a
 * handler, and checks IC, ICE, the counter, PSW and the trace text. A test puts a stub handler
 * into an opcode's slot, step() stores a word at the current IC, and exec() runs it, so the
 * results come from the cycle itself and not from real instruction semantics. Core state carries
 * over from one step to the next within a test, while the fixture gives each test a new node. The
 * last two tests use a bare Instruction to check the handler table and the flag conversion.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "zr_inst.h"
#include "zr_program.h"

namespace {
using namespace zrexc;
using zrtest::inst_word;
using zrtest::PROGRAM_BASE;

// Ends the capture, so it needs a CaptureStdout() before it and can be called once per capture.
std::string captured() {
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Stub handlers return exception bits, 0 for none; exec() decides what becomes of them, so what a
// step returns can differ from what the stub returned.
exe_except_t h_ok(Instruction&, Core*) { return 0; }
exe_except_t h_inexact(Instruction&, Core*) { return INEXACT; }
exe_except_t h_mem_access(Instruction&, Core*) { return MEM_ACCESS; }
exe_except_t h_branch_trap(Instruction&, Core* c) {
  // Marks the branch as taken but leaves IC alone, so the expected ICE is simply the next word.
  c->branch_taken = 1;
  return BRANCH_TRAP;
}
// A taken branch to the word after next.
exe_except_t h_branch(Instruction& in, Core* c) {
  // The target is counted from in.ic, the address of the branch itself: a branch at PROGRAM_BASE
  // goes to PROGRAM_BASE + 16.
  c->branch_taken = 1;
  c->user_area->IC = in.ic + 16;
  return 0;
}
// Changes the destination register and sets both operands, so the trace line has a distinct value
// to show for x, y and z.
exe_except_t h_write_sr(Instruction& in, Core* c) {
  c->user_area->SR[in.x] = 0x1234;
  in.y_opr = 0xAA;
  in.z_opr = 0xBB;
  return 0;
}

// One core with a fresh Instruction whose table is already filled. Stubs must be installed after
// SetUp(), as init_func() fills the same slots.
class InstCycleTest : public ::testing::Test {
 protected:
  void SetUp() override { inst.init_func(); }
  Core& core() { return *node->cores[0]; }
  // Writes the word where IC points, so successive calls run successive words unless a handler
  // moves IC. opc_clear() drops the operands and work values of the previous step but keeps
  // installed handlers. IC must lie in mapped memory here.
  exe_except_t step(uint64_t w) {
    zrtest::load_words(*node, core().user_area->IC, {w});
    inst.opc_clear();
    return inst.exec(&core());
  }
  std::unique_ptr<Node> node = zrtest::make_node(1);
  Instruction inst;
};

// The message prints 100008, the address after the word, yet IC ends at 100000: the step past the
// word is taken back when no handler exists, and the instruction is not counted.
TEST_F(InstCycleTest, EmptySlotIsIllegalAndNotPassed) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(step(inst_word(0x00, 0, 0, 0)), ILLEGAL_INST);
  EXPECT_EQ(captured(), "Unimplemented OPC: 000000100008 00\n");
  EXPECT_EQ(core().user_area->IC, PROGRAM_BASE);
  EXPECT_EQ(core().user_area->PMC[0], 0u);
  EXPECT_EQ(core().user_area->ICE, 0u) << "no memory bit: ICE keeps TMP_ICE (0)";
}

TEST_F(InstCycleTest, HandlerDispatchAdvancesAndCounts) {
  inst.install(0x48, h_ok);
  EXPECT_EQ(step(inst_word(0x48, 1, 2, 3)), 0u);
  EXPECT_EQ(core().user_area->IC, PROGRAM_BASE + 8);
  EXPECT_EQ(core().user_area->PMC[0], 1u);
  EXPECT_EQ(inst.opcode, 0x48u);
}

// PSW bit 62 asks for an interrupt after the instruction, not instead of it: IC has already moved
// on when ONE_STEP is returned. ICE stays 0, since this is no memory exception.
TEST_F(InstCycleTest, OneStepInterrupt) {
  inst.install(0x48, h_ok);
  core().user_area->PSW = 1ULL << 62;
  testing::internal::CaptureStdout();
  EXPECT_EQ(step(inst_word(0x48, 0, 0, 0)), ONE_STEP);
  EXPECT_EQ(captured(), "one step int: step=1 except=0000020000000000\n");
  EXPECT_EQ(core().user_area->IC, PROGRAM_BASE + 8);
  EXPECT_EQ(core().user_area->ICE, 0u);
}

// The same stub result is treated in two ways. With the enable bit clear, INEXACT is only recorded
// in PSW bit 0 and the step returns 0; with bit 6 set, six places above its flag, it is returned
// and ICE takes the instruction's own address.
TEST_F(InstCycleTest, ArithmeticFlagsAccumulateAndStopOnlyWhenEnabled) {
  inst.install(0x4C, h_inexact);
  EXPECT_EQ(step(inst_word(0x4C, 0, 0, 0)), 0u);
  EXPECT_EQ(core().user_area->PSW & 0x3F, 1u) << "inexact recorded in PSW bit 0";
  EXPECT_EQ(core().user_area->ICE, 0u);
  core().user_area->PSW |= 1ULL << 6;  // enable inexact
  const uint64_t at = core().user_area->IC;
  EXPECT_EQ(step(inst_word(0x4C, 0, 0, 0)), INEXACT);
  EXPECT_EQ(core().user_area->ICE, at);
}

TEST_F(InstCycleTest, IceFollowsTheLastTakenBranch) {
  inst.install(0x19, h_branch);
  inst.install(0x01, h_mem_access);
  EXPECT_EQ(step(inst_word(0x19, 0, 0, 0)), 0u);
  EXPECT_EQ(core().user_area->ICE, PROGRAM_BASE);
  EXPECT_EQ(core().user_area->TMP_ICE, PROGRAM_BASE);
  EXPECT_EQ(core().user_area->IC, PROGRAM_BASE + 16);
  // The next stub does not touch this flag, so it is lowered by hand. ICE must then name the
  // branch at PROGRAM_BASE and not the failing word at PROGRAM_BASE + 16.
  core().branch_taken = 0;
  EXPECT_EQ(step(inst_word(0x01, 0, 0, 0)), MEM_ACCESS);
  EXPECT_EQ(core().user_area->ICE, PROGRAM_BASE) << "memory exception: ICE = TMP_ICE, the branch";
}

// Two addresses are kept for a trapped branch: TMP_ICE holds the branch itself, ICE the IC after
// it, here 8 bytes on.
TEST_F(InstCycleTest, BranchTrapSetsIceAfterTheBranch) {
  inst.install(0x19, h_branch_trap);
  EXPECT_EQ(step(inst_word(0x19, 0, 0, 0)), BRANCH_TRAP);
  EXPECT_EQ(core().user_area->ICE, PROGRAM_BASE + 8);
  EXPECT_EQ(core().user_area->TMP_ICE, PROGRAM_BASE);
}

// The count takes the low 60 bits and bit 63 records overflow. From 0x0FFFFFFFFFFFFFFF one more
// instruction gives count 0 with bit 63 set, and the next counts on to 1 without losing the mark.
// With PMMR bit 60 set, the third step leaves the counter unchanged.
TEST_F(InstCycleTest, InstructionCountOverflowAndModeGate) {
  inst.install(0x48, h_ok);
  core().user_area->PMC[0] = 0x0FFFFFFFFFFFFFFFULL;
  step(inst_word(0x48, 0, 0, 0));
  EXPECT_EQ(core().user_area->PMC[0], 0x8000000000000000ULL);
  step(inst_word(0x48, 0, 0, 0));
  EXPECT_EQ(core().user_area->PMC[0], 0x8000000000000001ULL);
  core().user_area->PMMR = 1ULL << 60;
  step(inst_word(0x48, 0, 0, 0));
  EXPECT_EQ(core().user_area->PMC[0], 0x8000000000000001ULL);
}

// Memory that no program was loaded into reads as bytes of 0x01, which makes a valid opcode rather
// than an empty slot. fetch() is called alone, so the word is decoded but not executed.
TEST_F(InstCycleTest, NeverWrittenWordDecodesAsLds) {
  EXPECT_EQ(inst.fetch(&core()), 0u);
  EXPECT_EQ(inst.word, 0x0101010101010101ULL);
  EXPECT_EQ(inst.opcode, 0x01u);
  EXPECT_EQ(inst.x, 1u);
  EXPECT_EQ(inst.y, 1u);
  EXPECT_EQ(inst.z, 1u);
  EXPECT_EQ(inst.D, 0x01010101u);
}

TEST_F(InstCycleTest, FailedFetchCountsAndChangesNothingElse) {
  core().user_area->IC = 0x800000000ULL << 4;  // outside the identity directory
  testing::internal::CaptureStdout();
  // exec() is called directly because step() would first store a word at this unmapped IC. Unlike
  // an empty slot, the failed fetch still adds one to the counter.
  EXPECT_EQ(inst.exec(&core()), MISSING_SPACE);
  EXPECT_EQ(captured(), "Cannot Fetch addr:0000008000000000\n");
  EXPECT_EQ(core().user_area->IC, 0x8000000000ULL);
  EXPECT_EQ(core().user_area->PMC[0], 1u);
  EXPECT_EQ(core().user_area->PSW, 0u);
}

TEST_F(InstCycleTest, FieldDecode) {
  // x byte 0xC5 (cx, cx2, x=5), y byte 0x85 (cy, y=5), z byte 0xC3 (cz, ycp, z=0x43),
  // D: vx 0xFF (VIXR), vy 2, vz 0x41, vw 0x10; D bits 8, 6, 1, 0 set.
  core().user_area->VIXR = 0x47;
  zrtest::load_words(*node, PROGRAM_BASE, {inst_word(0xCC, 0xF5, 0x85, 0xC3, 0xFF024143)});
  ASSERT_EQ(inst.fetch(&core()), 0u);
  // Fields overlap, so one bit can serve several of them. The x byte is 0xF5: its low six bits
  // give x = 0x35 while its low digit gives m = 5. Of the z byte 0xC3, z keeps seven bits, 0x43,
  // so the bit read as ycp is also part of z.
  EXPECT_EQ(inst.opcode, 0xCCu);
  EXPECT_EQ(inst.x, 0x35u);
  EXPECT_EQ(inst.cx, 1u);
  EXPECT_EQ(inst.cx2, 1u);
  EXPECT_EQ(inst.cs, 1u);
  EXPECT_EQ(inst.cs2, 1u);
  EXPECT_EQ(inst.m, 5u);
  EXPECT_EQ(inst.cy, 1u);
  EXPECT_EQ(inst.y, 5u);
  EXPECT_EQ(inst.cz, 1u);
  EXPECT_EQ(inst.ycp, 1u);
  EXPECT_EQ(inst.z, 0x43u);
  EXPECT_EQ(inst.rf, 3u);
  // Register numbers keep six bits: VIXR 0x47 gives 7, just as the D bytes 0x41 and 0x43 give vz =
  // 1 and vw = 3.
  EXPECT_EQ(inst.vx, 7u) << "0xFF takes VIXR";
  EXPECT_EQ(inst.vy, 2u);
  EXPECT_EQ(inst.vz, 1u);
  EXPECT_EQ(inst.vw, 3u);
  EXPECT_EQ(inst.pk, 1u);
  EXPECT_EQ(inst.pk2, 2u);
  EXPECT_EQ(inst.cw2, 1u);
  EXPECT_EQ(inst.vlfa, 1u);
  EXPECT_EQ(inst.d6, 3u);
  EXPECT_EQ(inst.cfw, 3u);
}

// Register numbers are printed in decimal after masking: D = 0x12345678 gives vx 0x12 = 18, vy
// 0x34 = 52 and vz 0x56 & 0x3F = 22. The x value is read after the handler ran, hence 1234.
TEST_F(InstCycleTest, TraceLineGoldenText) {
  inst.install(0x07, h_write_sr);
  std::FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  core().trace_log = log;
  EXPECT_EQ(step(inst_word(0x07, 0x03, 0x81, 0x02, 0x12345678)), 0u);
  // Detached before the file is closed, so the core keeps no pointer to a closed stream.
  core().trace_log = nullptr;
  std::rewind(log);
  char buf[512] = {};
  ASSERT_NE(std::fgets(buf, sizeof buf, log), nullptr);
  std::fclose(log);
  EXPECT_STREQ(buf,
               "      07 03 81 02 d:12345678 ic:000000100000 y:00000000000000aa z:00000000000000bb -> "
               "x:0000000000001234 vl:000 cx:0 cx2:0 cs:0 cs2:0 ycp:0 vx:18 vy:52 vz:22 pk:0\n");
}

// With a trace log set, a destination register that holds the same value before and after the
// instruction earns a second line after the trace line. The stub writes nothing, so SR[3] stays 9.
TEST_F(InstCycleTest, ScalarDestinationWarning) {
  inst.install(0x48, h_ok);
  std::FILE* log = std::tmpfile();
  core().trace_log = log;
  core().user_area->SR[3] = 9;
  step(inst_word(0x48, 0x03, 0, 0));
  core().trace_log = nullptr;
  std::rewind(log);
  char line1[512] = {}, line2[512] = {};
  std::fgets(line1, sizeof line1, log);
  std::fgets(line2, sizeof line2, log);
  std::fclose(log);
  EXPECT_STREQ(line2, "   WARNING:   ADD SR[3] was not changed 0000000000000009 <=> 0000000000000009\n");
}

// Writes elements 2 and 3 of VR[vx] only.
exe_except_t h_vec_partial(Instruction& in, Core* c) {
  c->user_area->VR[in.vx][2] = 7;
  c->user_area->VR[in.vx][3] = 8;
  in.vl = c->user_area->VL;
  return VECTOR_MARK;
}

// With VL = 6 and elements 2 and 3 written, the unchanged ones form two runs, 0-1 and 4-5, with
// one line for each. An all-zero mask silences the warning, as no element was due to change,
// except for VMV; a reduction is checked at element 0 alone.
TEST_F(InstCycleTest, VectorDestinationWarningsInRuns) {
  struct Case {
    const char* name;
    uint32_t opcode;
    int mask;
    std::string expect;
  };
  const Case cases[] = {
      {"VADD under VM0", 0xC8, 0,
       "   WARNING:   VADD VR[4]<<0-1>> was not changed 0000000000000000\n"
       "   WARNING:   VADD VR[4]<<4-5>> was not changed 0000000000000000\n"},
      {"all-zero mask, not exempt", 0xC8, 1, ""},
      {"all-zero mask, VMV exempt", 0x9C, 1,
       "   WARNING:    VMV VR[4]<<0-1>> was not changed 0000000000000000\n"
       "   WARNING:    VMV VR[4]<<4-5>> was not changed 0000000000000000\n"},
      {"reduction: element 0", 0xEA, 0, "   WARNING:  VSUMS VR[4][0] was not changed 0000000000000000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    inst.install(static_cast<int>(c.opcode), h_vec_partial);
    // Zeroed for every case: the 7 and 8 left by the previous one would make the stub's writes
    // look like no change and join the two runs.
    std::memset(core().user_area->VR[4], 0, sizeof core().user_area->VR[4]);
    core().user_area->VL = 6;
    std::FILE* log = std::tmpfile();
    core().trace_log = log;
    // The x byte carries the mask number, and the top byte of D picks VR[4] as destination.
    step(inst_word(c.opcode, static_cast<uint32_t>(c.mask), 0, 0, 0x04000000));
    core().trace_log = nullptr;
    std::rewind(log);
    char buf[512];
    std::string all;
    std::fgets(buf, sizeof buf, log);  // trace line
    while (std::fgets(buf, sizeof buf, log)) all += buf;
    std::fclose(log);
    EXPECT_EQ(all, c.expect);
  }
}

// step() depends on this: handlers installed before it must survive the clearing, while operands
// and vl must not leak into the next instruction.
TEST_F(InstCycleTest, OpcClearKeepsTwoWorkWordsAndTheTable) {
  inst.install(0x48, h_ok);
  inst.work[0] = 1;
  inst.work[1] = 2;
  inst.work[2] = 3;
  inst.vl = 9;
  inst.y_opr = 4;
  inst.opc_clear();
  EXPECT_EQ(inst.work[0], 1u);
  EXPECT_EQ(inst.work[1], 2u);
  EXPECT_EQ(inst.work[2], 0u);
  EXPECT_EQ(inst.vl, 0u);
  EXPECT_EQ(inst.y_opr, 0u);
  EXPECT_EQ(inst.func[0x48], &h_ok);
}

TEST(InstallerCoverage, TheFiveInstallersFill216Slots) {
  Instruction inst;
  inst.init_func();
  int filled = 0;
  for (auto* h : inst.func) filled += h != nullptr;
  EXPECT_EQ(filled, 216);
  // These 40 opcodes and the 216 filled slots add up to 256, the range of a one-byte opcode.
  // Adding a handler means changing both the count and this list.
  for (int op : {0x00, 0x0D, 0x0E, 0x10, 0x16, 0x17, 0x1A, 0x1D, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2C, 0x32, 0x33, 0x34,
                 0x35, 0x36, 0x37, 0x3C, 0x3D, 0x60, 0x61, 0x63, 0x70, 0x71, 0x72, 0x73, 0x96, 0x97, 0xA0, 0xB0, 0xBE,
                 0xC0, 0xD0, 0xDF, 0xE0, 0xF0, 0xFD})
    EXPECT_EQ(inst.func[op], nullptr) << std::hex << op;
}

TEST(ConvertPara, OlderEncodingFlags) {
  Instruction in;
  in.opcode = 0xC8;  // VADD: cx2 takes cx
  in.cx = 1;
  in.convert_para(0x60, 0);
  EXPECT_EQ(in.cx2, 1u);
  EXPECT_EQ(in.cx, 0u);
  EXPECT_EQ(in.csc, 1u);
  EXPECT_EQ(in.cs2a, 1u);
  // The same object is reused: cs2a is still 1 from the first call, so the 0 expected below shows
  // that this call clears it.
  in.opcode = 0xE8;
  in.convert_para(0, 1);
  EXPECT_EQ(in.cs2a, 0u);
  in.opcode = 0xC4;
  // Both flags are raised first, so a sum of 0 proves that each was cleared and neither was moved
  // into the other.
  in.cx = in.cx2 = 1;
  in.convert_para(0, 1);
  EXPECT_EQ(in.cx + in.cx2, 0u);
}

}  // namespace
