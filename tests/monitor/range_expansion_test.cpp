// Comment cutting and range expansion of unit files.
#include <sstream>
#include <vector>

#include "ft_fixture.h"

namespace {
// Runs expand_rep and expand_rep_core over string streams and compares the complete output, then
// checks the wildcard match of Util::strmatch. The fixture's expand() returns the text and hands
// back the status, 1 for done and 0 for refused, and lines_of splits the result where lines are
// counted. The limits expand_max_bytes and expand_max_depth are members of util, so a test changes
// them before it calls expand().
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}
}  // namespace

class RangeExpansion : public FtTest {
 protected:
  // expand_rep over text; result in *status.
  std::string expand(const std::string& text, int* status = nullptr) {
    std::istringstream in(text);
    std::ostringstream out;
    const int r = util.expand_rep(in, out);
    if (status) *status = r;
    return out.str();
  }
};

TEST_F(RangeExpansion, ScalarRegistersGiveSixtyFourLines) {
  const std::vector<std::string> lines = lines_of(expand("SR<00-63>: 0\n"));
  ASSERT_EQ(lines.size(), 64u);
  for (int i = 0; i < 64; ++i) {
    char want[32];
    std::snprintf(want, sizeof want, "SR%02d: 0", i);
    EXPECT_EQ(lines[i], want) << i;
  }
}

TEST_F(RangeExpansion, VectorRegistersOuterRangeFirst) {
  // 64 registers times 256 elements make 16384 lines. The rightmost range runs fastest, and the
  // numbers are expected with two and three digits.
  const std::vector<std::string> lines = lines_of(expand("    VR<0-63>_<000-255>: 0x12\n"));
  ASSERT_EQ(lines.size(), 16384u);
  size_t i = 0;
  for (int r = 0; r < 64; ++r)
    for (int e = 0; e < 256; ++e, ++i) {
      char want[64];
      std::snprintf(want, sizeof want, "    VR%02d_%03d: 0x12", r, e);
      // ASSERT stops at the first wrong line; one slip would otherwise print thousands of
      // failures.
      ASSERT_EQ(lines[i], want) << i;
    }
}

TEST_F(RangeExpansion, LineShapes) {
  // Each row must end with status 1: a '<' that does not open a range is passed through as text
  // and is not an error.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"X<3-1>: a\n", "X3: a\nX2: a\nX1: a\n"},                        // downwards
      {"X<-5>\n", "X0\nX1\nX2\nX3\nX4\nX5\n"},                          // start 0, width 1
      {"X<5-5>: q\n", "X5: q\n"},                                       // one value
      {"X<08-10>\n", "X08\nX09\nX10\n"},                                // width of the start
      {"a<1-2>b<3-4>\n", "a1b3\na1b4\na2b3\na2b4\n"},                   // several ranges in a line
      {"a<1-3>b<x>\n", "a1b<x>\n"},                                     // a '<' that is no range stops it
      {"A: 1 # note\n", "A: 1 #\n"},                                    // comment cut after its '#'
      {"# only a remark\n", "#\n"},                                     // comment-only line
      {"A: \"x#y\"\n", "A: \"x#\n"},                                    // a quoted '#' cuts too
      {"S<0-1>: 1 # <5-9>\n", "S0: 1 #\nS1: 1 #\n"},                    // ranges in comments are gone
      {"no range\n", "no range\n"},
      {"a<>b\n", "a<>b\n"},
      {"a<\n", "a<\n"},
      {"a<12\n", "a<12\n"},
      {"a<1-2\n", "a<1-2\n"},
      {"last", "last\n"},                                               // last line without newline
      {"", ""},
  };
  for (const auto& c : cases) {
    int status = 0;
    EXPECT_EQ(expand(c.in, &status), c.out) << c.in;
    EXPECT_EQ(status, 1) << c.in;
  }
}

TEST_F(RangeExpansion, CoreReturnsZeroForNonRangeAndKeepsRangeAtEnd) {
  std::ostringstream out;
  // The 0 for the non-range "<x>" also ends the outer range after its first value, so a2b<x> and
  // a3b<x> are not written.
  EXPECT_EQ(util.expand_rep_core("", "a<1-3>b<x>\n", out), 0);
  EXPECT_EQ(out.str(), "a1b<x>\n");
  std::ostringstream out2;
  // The first argument is text already settled and goes in front of the output.
  EXPECT_EQ(util.expand_rep_core("p", "x<1-3>", out2), 1);  // nothing after '>': unexpanded
  EXPECT_EQ(out2.str(), "px<1-3>");
}

TEST_F(RangeExpansion, BadRangesAreRefusedWithALine) {
  // Unlike the '<' cases in LineShapes, these begin as ranges and then break the rules, so they
  // give status 0 and a message.
  const char* bad[] = {
      "SR<0a-3>: 0\n",         // non-digit in the start
      "SR<0-z>: 0\n",          // non-digit in the end
      "SR<1-2-3>: 0\n",        // second '-' inside the end
      "SR<0-1234567890>: 0\n", // too many digits
      "SR<0-999999999>: 0\n",  // far more lines than the bound allows
  };
  for (const char* text : bad) {
    // Starts at 1 so that the 0 must come from the call.
    int status = 1;
    std::string printed = stdout_of([&] { expand(text, &status); });
    EXPECT_EQ(status, 0) << text;
    EXPECT_NE(printed.find("DRK: [Error]"), std::string::npos) << text;
  }
}

TEST_F(RangeExpansion, ExpansionStaysInsideItsBounds) {
  // A line such as "R0_0_0: 0" is 10 bytes with its newline, so 1000 of them need 10000 bytes, ten
  // times the limit. Output written before the refusal may stay, but within the limit.
  util.expand_max_bytes = 1000;
  int status = 1;
  std::string out;
  stdout_of([&] { out = expand("R<0-9>_<0-9>_<0-9>: 0\n", &status); });  // 1000 lines of 10 bytes
  EXPECT_EQ(status, 0);
  EXPECT_LE(out.size(), 1000u);

  // The byte limit is raised again so that only the depth can cause the next refusal.
  util.expand_max_bytes = size_t(64) << 20;
  util.expand_max_depth = 4;
  std::string deep;
  // Six ranges against a depth of 4. Each has a single value, so the output would be one short
  // line and its size plays no part.
  for (int i = 0; i < 6; ++i) deep += "<0-0>";
  stdout_of([&] { expand(deep + "\n", &status); });
  EXPECT_EQ(status, 0);
  // Four ranges are exactly at the limit and pass, giving 2*2*2*2 = 16 lines.
  stdout_of([&] { out = expand("<0-1><0-1><0-1><0-1>\n", &status); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(lines_of(out).size(), 16u);
}

TEST_F(RangeExpansion, LongLinesAreNotCut) {
  const std::string head(3000, 'k');
  const std::string out = expand(head + "<1-2>: v\n");
  EXPECT_EQ(out, head + "1: v\n" + head + "2: v\n");
}

TEST(Strmatch, Wildcards) {
  // The pattern has to cover the whole text and case counts: "*U002" refuses "FT1_U0021". '*' may
  // stand for nothing, '?' needs one character.
  const struct {
    const char* pattern;
    const char* text;
    int match;
  } cases[] = {
      {"*", "", 1},           {"*", "FT00000_U000", 1}, {"*.oxb", "a.oxb", 1}, {"*.oxb", "a.oxb.yaml", 0},
      {"*U002", "FT1_U002", 1}, {"*U002", "FT1_U0021", 0}, {"FT?", "FT1", 1},    {"FT?", "FT", 0},
      {"a*b*c", "axxbyyc", 1}, {"a*b*c", "axxbyy", 0},    {"abc", "ABC", 0},     {"", "", 1},
      {"", "a", 0},          {"**a", "ba", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(Util::strmatch(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}
