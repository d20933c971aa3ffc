/*
 * Pins the exact results of small helpers: exception words turned into text or reduced to the bits
 * that are reported, byte reversal, splitting, replacing and hexadecimal parsing of strings, and
 * printf-style output. The table tests run a helper over rows of input and expected result and
 * stream the input on failure, so a failing row can be told from the others. Expected strings are
 * compared whole, down to trailing separators, so a change in spacing fails too. The tests share
 * no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zr_core.h"
#include "zr_except.h"
#include "zr_util.h"

namespace {
using namespace zrexc;

// The text is built in a fixed order of names, not in the order the bits are ORed: the last row
// puts INEXACT first and still expects "Memory protection, " at the front. MEM_ACCESS and
// HM_MEM_ACCESS share one name, printed once when both are set. TRAP shows only together with
// MONC, and the other HM_ bits, VECTOR_MARK and the sub-codes print nothing.
TEST(ExceptionText, EachBitAndItsName) {
  struct Case {
    exe_except_t word;
    const char* text;
  };
  const Case cases[] = {
      {0, ""},
      {MEM_PROTECTION, "Memory protection, "},
      {MISSING_PAGE, "Missing Page, "},
      {MISSING_SPACE, "Missing Space, "},
      {MEM_ACCESS, "Memory Access, "},
      {HM_MEM_ACCESS, "Memory Access, "},
      {MEM_ACCESS | HM_MEM_ACCESS, "Memory Access, "},
      {DIVIDE, "Division, "},
      {FP_OVERFLOW, "Floating-point OverFlow, "},
      {FP_UNDERFLOW, "Floating-point UnderFlow, "},
      {FIX_OVERFLOW, "Fixed point OverFlow, "},
      {INVALID, "Invalid Operation , "},
      {INEXACT, "Inexact, "},
      {ILLEGAL_INST, "Illegal Instruction Format, "},
      {ILLEGAL_DATA, "Illegal Data Format, "},
      {MONC, "MONC, "},
      {ADDRESS_MATCH, "Address match, "},
      {BRANCH_TRAP, "Branch trap, "},
      {ONE_STEP, "One-step interrupt, "},
      {INST_LIMIT, "Instruction limit, "},
      {TRAP, ""},
      {MONC | TRAP, "MONC, TRAP, "},
      {HM_MEM_PROTECTION | HM_MISSING_PAGE | HM_MISSING_SPACE | VECTOR_MARK, ""},
      {SUB_BOUNDARY | SUB_MULTI_HIT | SUB_PAGE_CROSS | SUB_OVER_CAPACITY, ""},
      {INEXACT | MEM_PROTECTION | INST_LIMIT, "Memory protection, Inexact, Instruction limit, "},
  };
  for (const Case& c : cases) {
    // Starts non-empty so that the rows expecting "" prove the old content is replaced, not kept
    // or appended to.
    std::string text = "stale";
    Core::show_exception(c.word, text);
    EXPECT_EQ(text, c.text) << std::hex << c.word;
  }
  std::string all;
  Core::show_exception(~0ULL, all);
  // 303 is the sum of the lengths of the distinct names above, with "Memory Access, " counted once
  // and "TRAP, " included because MONC is set as well.
  EXPECT_EQ(all.size(), 303u) << "the longest text";
}

// The order of the rules matters. MEM_ACCESS or one of the boundary, multi-hit and page-cross
// sub-codes yields MEM_ACCESS alone, dropping even INEXACT; next come MISSING_SPACE and
// MISSING_PAGE, which drop MEM_PROTECTION. SUB_OVER_CAPACITY without these becomes MEM_ACCESS but
// keeps the remaining bits, as in the row with MEM_PROTECTION and DIVIDE.
TEST(FixPriority, FirstRuleThatHoldsDecides) {
  struct Case {
    exe_except_t in, out;
  };
  const Case cases[] = {
      {MISSING_PAGE | MEM_PROTECTION, MISSING_PAGE},
      {MEM_PROTECTION, MEM_PROTECTION},
      {SUB_OVER_CAPACITY | INEXACT, MEM_ACCESS | INEXACT},
      {MISSING_SPACE | SUB_BOUNDARY, MEM_ACCESS},
      {MEM_ACCESS | MISSING_SPACE | INEXACT, MEM_ACCESS},
      {MISSING_SPACE | MISSING_PAGE | MEM_PROTECTION, MISSING_SPACE},
      {SUB_MULTI_HIT | MISSING_PAGE, MEM_ACCESS},
      {SUB_PAGE_CROSS | SUB_OVER_CAPACITY | MEM_PROTECTION, MEM_ACCESS},
      {SUB_OVER_CAPACITY | MEM_PROTECTION | DIVIDE, MEM_ACCESS | MEM_PROTECTION | DIVIDE},
      {INEXACT | FP_OVERFLOW, INEXACT | FP_OVERFLOW},
      {0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(fix_priority(c.in), c.out) << std::hex << c.in;
  // No memory sub-code survives.
  for (int b = 0; b < 64; ++b)
    for (int d = 0; d < 64; d += 7)
      EXPECT_EQ(fix_priority((1ULL << b) | (1ULL << d)) & 0xF0000ULL, 0u);
}

// The first argument is not merged into the result, so even an all-ones word with nothing added
// gives 0.
TEST(AddExcep, ReturnsTheBitsAlone) {
  EXPECT_EQ(add_excep(MISSING_PAGE, SUB_OVER_CAPACITY), SUB_OVER_CAPACITY);
  EXPECT_EQ(add_excep(~0ULL, 0), 0u);
}

// The result takes in one low byte per step, n times: 0x112233 with n = 2 gives 0x33, then 0x3322.
// Past eight steps zeros come in and the earliest bytes fall off the top, so n = 9 loses the 08
// and n = 100 leaves 0. Zero or negative n takes no step.
TEST(ReverseEndian, LowBytesReversed) {
  struct Case {
    uint64_t value;
    int n;
    uint64_t out;
  };
  const Case cases[] = {
      {0x112233, 3, 0x332211},  {0x112233, 2, 0x3322}, {0x112233, 1, 0x33}, {0x112233, 0, 0},
      {0x112233, -4, 0},        {0x0102030405060708ULL, 8, 0x0807060504030201ULL},
      {0x0102030405060708ULL, 9, 0x0706050403020100ULL},
      {0x0102030405060708ULL, 100, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(reverse_endian(c.value, c.n), c.out) << c.n;
}

// Empty pieces are dropped, at the ends as well as between delimiters. The second argument is a
// set of characters, not one separator string: with ": " the lone space in "v w" also splits.
TEST(Split, PiecesBetweenDelimiters) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split(",a,,b,", ","), (V{"a", "b"}));
  EXPECT_EQ(split("abc", ","), (V{"abc"}));
  EXPECT_EQ(split("a;;b;", ";"), (V{"a", "b"}));
  EXPECT_EQ(split(";;;", ";"), V{});
  EXPECT_EQ(split("", ";"), V{});
  EXPECT_EQ(split("k: v w", ": "), (V{"k", "v", "w"}));
}

// The search goes on behind the inserted text. "aaaa" therefore ends as "aa", not "a", and
// replacing "b" by "bb" comes to an end. An empty search string leaves the text as it is.
TEST(StrReplace, InsertedTextIsNotSearchedAgain) {
  struct Case {
    const char *text, *from, *to, *out;
  };
  const Case cases[] = {
      {"aaaa", "aa", "a", "aa"},
      {"abc", "b", "bb", "abbc"},
      {"%CORE%_x_%CORE%", "%CORE%", "3", "3_x_3"},
      {"none", "zz", "y", "none"},
      {"same", "", "x", "same"},
  };
  for (const Case& c : cases) {
    std::string t = c.text;
    strReplace(t, c.from, c.to);
    EXPECT_EQ(t, c.out) << c.text;
  }
}

// Underscores and spaces between digits are skipped, and parsing stops at ';' or another character
// that is no digit: "0x1_0 0" is 0x100, "12;34" is 0x12. Only a lower-case 0x prefix is taken;
// "0XFF" stops at the X with 0. Text without digits gives 0.
TEST(Str2data, HexadecimalLiterals) {
  struct Case {
    const char* text;
    uint64_t value;
  };
  const Case cases[] = {
      {"0000_00ff", 255},
      {"12;34", 0x12},
      {";12", 0x12},
      {"0x1_0 0", 0x100},
      {"0XFF", 0},
      {"fffffffffffffffff", ~0ULL},
      {"0xFFFFFFFFFFFFFFFF", ~0ULL},
      {"0x00ab zz", 0xab},
      {"deadBEEF", 0xdeadbeef},
      {"xyz", 0},
      {"", 0},
      {";", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(str2data(c.text), c.value) << c.text;
}

// Codes without a name, inside the table's range or beyond it, give an empty string.
TEST(ShowAddSpace, NamesOfSpaceCodes) {
  const char* names[8] = {"KX_REGISTER_ADDRESS_SPACE[2]", "", "VH_SYSTEM_ADDRESS_SPACE", "",
                          "KX_REGISTER_ADDRESS_SPACE[4]", "KX_CR_ADDRESS_SPACE",
                          "KX_MEMORY_ADDRESS_SPACE", ""};
  for (uint32_t code = 0; code < 8; ++code) EXPECT_EQ(show_add_space(code), names[code]) << code;
  EXPECT_EQ(show_add_space(99), "");
}

TEST(OutputHelpers, FormatWithoutAddingAnything) {
  testing::internal::CaptureStdout();
  output_log("%s=%d", "x", 5);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "x=5");
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  output_res(f, "%04x|", 0xab);
  // A stream that was written must be repositioned before it is read. fgets would also keep an
  // added newline, so the exact match shows that nothing follows the bar.
  std::rewind(f);
  char buf[16] = {};
  ASSERT_NE(std::fgets(buf, sizeof buf, f), nullptr);
  EXPECT_STREQ(buf, "00ab|");
  std::fclose(f);
}

}  // namespace
