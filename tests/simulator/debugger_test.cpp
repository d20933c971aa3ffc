/*
 * Drives the interactive debugger of a one-core node end to end: commands go in as text on
 * standard input, and the captured output is compared with the expected prompts and messages. The
 * fixture loads a five-instruction program whose opcodes are bound to trivial handlers, so nothing
 * but the debugger itself changes registers. Each test calls run() once, then checks the text, the
 * exception word left in the fixture and the state of core 0. Input is not echoed, so a command
 * that prints nothing shows up as two adjacent prompts.
 */
#include <gtest/gtest.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "zr_inst.h"
#include "zr_program.h"

namespace {
using namespace zrexc;
using zrtest::inst_word;

exe_except_t h_ok(Instruction&, Core*) { return 0; }
exe_except_t h_monc(Instruction&, Core*) { return MONC; }

// Core 0 at the program base: four instructions that do nothing, then a MONC.
class Debugger : public ::testing::Test {
 protected:
  void SetUp() override {
    Instruction::set_stand_in(0x48, h_ok);
    Instruction::set_stand_in(0x49, h_monc);
    node = zrtest::make_node(1);
    zrtest::load_words(*node, zrtest::PROGRAM_BASE,
                       {inst_word(0x48, 0, 0, 0), inst_word(0x48, 0, 0, 0), inst_word(0x48, 0, 0, 0),
                        inst_word(0x48, 0, 0, 0), inst_word(0x49, 0, 0, 0)});
    inst.init_func();
  }
  void TearDown() override {
    Instruction::set_stand_in(0x48, nullptr);
    Instruction::set_stand_in(0x49, nullptr);
  }

  // Feeds the commands through a pipe on standard input; returns standard output.
  std::string run(const std::string& commands) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // The whole script is written before anyone reads it, so it must fit in the pipe's buffer or
    // this write blocks forever. Closing the write end afterwards gives the debugger an end of
    // input after the last command.
    EXPECT_EQ(::write(fds[1], commands.data(), commands.size()), static_cast<ssize_t>(commands.size()));
    ::close(fds[1]);
    const int saved = ::dup(0);
    ::dup2(fds[0], 0);
    ::close(fds[0]);
    __fpurge(stdin);  // nothing buffered from an earlier run
    // The end-of-file flag is sticky: left set by an earlier run, it could end this one before its
    // first command.
    std::clearerr(stdin);
    testing::internal::CaptureStdout();
    node->debugger_main(inst, word);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    ::dup2(saved, 0);
    ::close(saved);
    __fpurge(stdin);
    std::clearerr(stdin);
    return out;
  }

  std::unique_ptr<Node> node;
  Instruction inst;
  exe_except_t word = 0;
};

const std::string P = "ZRSIM DBG>>";

TEST_F(Debugger, BreakpointPrintSetAndStep) {
  const std::string out = run(
      "b 100010\n"
      "go\n"
      "p IC\n"
      "set 1ffffffff SR 3\n"
      "p sr 3\n"
      "n\n"
      "\n"
      "Go\n");
  EXPECT_EQ(word, MONC) << "the MONC ends the run";
  EXPECT_EQ(node->cores[0]->exs_page->EXS & ~0xFFULL, MONC) << "ORed into EXS";
  EXPECT_EQ(node->cores[0]->user_area->SR[3], 0xFFFFFFFFu) << "only 32 bits of a hexadecimal argument";
  const std::string expected_start = P + P + "DBG: IC reached break point 000000100010.\n" + P +
                                     "    IC: 0000000000100010\n" + P + P + "    SR03: 00000000ffffffff\n" + P;
  EXPECT_EQ(out.substr(0, expected_start.size()), expected_start) << out;
  // "n" and the repeated empty line each print one trace line and stop without a message.
  const size_t first_step = out.find("ic:000000100010");
  const size_t second_step = out.find("ic:000000100018");
  EXPECT_NE(first_step, std::string::npos) << out;
  EXPECT_NE(second_step, std::string::npos) << out;
  EXPECT_EQ(out.find("ic:000000100020"), std::string::npos) << "go without trace prints no trace lines";
  EXPECT_EQ(out.find("reached", expected_start.size()), std::string::npos) << out;
}

TEST_F(Debugger, CommandsAndTheirMessages) {
  // Case matters for some commands: "B" and "N" are refused, while "Tr" and "EXIT" work.
  // Breakpoints are listed in ascending order although 3000 was set first, and "p IC" after EXIT
  // is never answered.
  const std::string out = run(
      "B 1000\n"
      "N\n"
      "frobnicate\n"
      "b 3000\n"
      "break 1000\n"
      "info b\n"
      "info x\n"
      "delete\n"
      "info b\n"
      "p VM 2 256\n"
      "p PMC 21\n"
      "set 5 PMC\n"
      "set 1 SR 70\n"
      "set 1 VR 70 0\n"
      "p VM 0 3\n"
      "tr\n"
      "Tr\n"
      "EXIT\n"
      "p IC\n");
  EXPECT_EQ(word, INST_LIMIT);
  EXPECT_EQ(node->cores[0]->exs_page->EXS, 0u) << "exit leaves EXS alone";
  const std::string expected = P + "DBG: No such command\n" + P + "DBG: No such command\n" + P +
                               "DBG: No such command\n" + P + P + P + "000000001000 000000003000 \n" + P + P +
                               P + "\n" + P + "DBG: No such SVR\n" + P + "DBG: No such SVR\n" + P +
                               "DBG: Updating SVR failed.\n" + P + "DBG: Updating SVR failed.\n" + P + P +
                               "    VM00_003: 1\n" + P + "trace mode on\n" + P + "trace mode off\n" + P;
  EXPECT_EQ(out, expected);
}

TEST_F(Debugger, DisplayEntriesAndEndOfInput) {
  node->cores[0]->user_area->SR[1] = 0x11;
  node->cores[0]->set_vmr(2, 0, true);
  const std::string out = run(
      "display SR 1\n"
      "dix VM 2 0\n"
      "p\n"
      "undo\n"
      "p VL\n");
  EXPECT_EQ(word, INST_LIMIT) << "end of input leaves as exit does";
  const std::string sr = "    SR01: 0000000000000011\n", vm = "    VM02_000: 1\n";
  // "p" alone takes the fields the last display entry left.
  const std::string expected = P + sr + P + sr + vm + P + vm + sr + vm + P + P + "    VL: 0000000000000000\n" + P;
  EXPECT_EQ(out, expected);
}

TEST_F(Debugger, MemoryDump) {
  const std::string row1 = "0101010101010101  0101010101010101  0101010101010101  0101010101010101  ";
  const std::string stars =
      "                     *                  *                  *                  *\n";
  // Core 0 maps only its first 2 MB page.
  kx_atb_dir_t d{(PAGE_2M << 1) | 1};
  // Entries with data 1 are missing; entry 0 alone maps, to frame 0, which is why the logical dump
  // at 40000000 reports a missing space.
  kx_atb_entry_t entries[256];
  for (auto& e : entries) e.data = 1;
  entries[0].data = 0;
  ASSERT_EQ(node->cores[0]->update_atb(&d, entries, 0), 1);
  node->memory->write(0x1008, 0x1122334455667788ULL, 8, zrmode::ABSOLUTE, nullptr, nullptr, node.get());
  const std::string written = "0101010101010101  1122334455667788  0101010101010101  0101010101010101  ";
  // Addresses are hexadecimal, lengths decimal. A length is rounded up to whole 32-byte rows and
  // the row at the end address is printed too: 10 gives rows 1000 and 1020, 64 gives three.
  // Repeated rows in between collapse into stars, but the last row is printed even if it equals
  // the one before.
  std::string out = run("dm a 1000 10\ndm a 0 128\ndm l 1000 64\ndm l 40000000 32\n");
  const std::string expected = P + "Dump Memory:\n  000000001000: " + written + "\n  000000001020: " + row1 +
                               "\n\n" + P + "Dump Memory:\n  000000000000: " + row1 + "\n" + stars +
                               "  000000000080: " + row1 + "\n\n" + P + "Dump Memory:\n  000000001000: " + written +
                               "\n  000000001020: " + row1 + "\n  000000001040: " + row1 + "\n\n" + P +
                               "Dump Memory:\nMissing Space,  occured. \n" + P;
  EXPECT_EQ(out, expected);
}

TEST_F(Debugger, BreakpointFiresOnceAndExceptionEnds) {
  // A breakpoint at the current IC stops "go" before anything runs; the second "go" runs on.
  const std::string out = run("b 100000\ngo\ntr\ngo\n");
  EXPECT_EQ(word, MONC);
  EXPECT_NE(out.find("DBG: IC reached break point 000000100000.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ic:000000100020"), std::string::npos) << "trace lines under tr" << out;
  // All five instructions count, the MONC included; the stop at the breakpoint adds nothing.
  EXPECT_EQ(node->cores[0]->user_area->PMC[0], 5u);
}

}  // namespace
