// The comparator language and the check-and-report step of one register.
#include <cmath>
#include <cstring>

#include "ft_fixture.h"

namespace {
// Checks the comparator text "OP,TYPE,SIZE", which says how two 64-bit words are compared, and the
// step that compares one register and reports on it. compare_by_comparator reads the words as
// ufix, sfix or flt, whole (8B) or by one half (4BU, 4BL). make_comparator and make_comparator4SVR
// get such texts out of unit data, and compare_user_reg applies one, or masked equality if it is
// empty. The helpers turn floating-point values into raw words with memcpy, which keeps every bit,
// so NaN and the sign of zero survive.
uint64_t bits_of(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}
// The argument type picks the overload: 1.0f gives 0x3f800000, while 1.0 gives 0x3ff0000000000000.
uint32_t bits_of(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}
// The upper value lands in bits 63-32, which 4BU reads, and the lower one in the bits 4BL reads.
// The widening to 64 bits comes first because shifting a 32-bit value by 32 is undefined.
// halves(1.0f, 3.0f) is 0x3f80000040400000.
uint64_t halves(float upper, float lower) {
  return (uint64_t{bits_of(upper)} << 32) | bits_of(lower);
}
// Used on both sides with the same bits, so a comparison of the raw words would call it equal; flt
// must not.
const uint64_t kNaN = bits_of(std::nan(""));
// The opposite case: 0 and 0x8000000000000000 differ as words but are equal as flt.
const uint64_t kPosZero = bits_of(0.0), kNegZero = bits_of(-0.0);
}  // namespace

class Comparators : public FtTest {};

TEST_F(Comparators, EveryOpTypeAndSize) {
  const struct {
    // first stands to the left of OP: 0x10 and 0x8 with ">=" asks whether 0x10 >= 0x8.
    uint64_t first, second;
    const char* comparator;
    bool result;
  } cases[] = {
      {1, 1, "==,ufix,8B", true},
      {1, 2, "==,ufix,8B", false},
      {1, 2, "!=,ufix,8B", true},
      {0x10, 0x8, ">=,ufix,8B", true},
      {0x8, 0x10, ">=,ufix,8B", false},
      {0x8, 0x8, ">=,ufix,8B", true},
      {0x8, 0x8, ">,ufix,8B", false},
      {0x9, 0x8, ">,ufix,8B", true},
      {0x8, 0x8, "<=,ufix,8B", true},
      {0x9, 0x8, "<=,ufix,8B", false},
      {0x7, 0x8, "<,ufix,8B", true},
      {0x8, 0x8, "<,ufix,8B", false},
      {1, ~0ULL, ">,sfix,8B", true},   // 1 > -1
      {1, ~0ULL, ">,ufix,8B", false},
      {~0ULL, 1, "<,sfix,8B", true},
      {~0ULL, ~0ULL, "==,sfix,8B", true},
      {0x8000000000000000ULL, 0, "<=,sfix,8B", true},
      {0x1234567800000001ULL, 0x1234567800000002ULL, "==,ufix,4BU", true},
      {0x1234567800000001ULL, 0x1234567800000002ULL, "==,ufix,4BL", false},
      {0xAAAAAAAA00000005ULL, 0xBBBBBBBB00000005ULL, "==,ufix,4BL", true},
      {0xAAAAAAAA00000005ULL, 0xBBBBBBBB00000005ULL, "==,ufix,4BU", false},
      {0x00000001FFFFFFFFULL, 0x0000000200000000ULL, "<,ufix,4BU", true},
      {0x00000000FFFFFFFFULL, 0x0000000000000001ULL, "<,sfix,4BL", true},  // -1 < 1 in the low half
      {0x00000000FFFFFFFFULL, 0x0000000000000001ULL, "<,ufix,4BL", false},
      {kPosZero, kNegZero, "==,flt,8B", true},
      {kPosZero, kNegZero, "!=,flt,8B", false},
      {kPosZero, kNegZero, "<,flt,8B", false},
      {kNaN, kNaN, "==,flt,8B", false},
      {kNaN, kNaN, "!=,flt,8B", true},
      {kNaN, bits_of(1.0), ">=,flt,8B", false},
      {kNaN, bits_of(1.0), "<=,flt,8B", false},
      {kNaN, bits_of(1.0), ">,flt,8B", false},
      {kNaN, bits_of(1.0), "<,flt,8B", false},
      {bits_of(-2.0), bits_of(1.0), "<,flt,8B", true},   // as unsigned it would be larger
      {bits_of(-2.0), bits_of(1.0), "<,ufix,8B", false},
      {bits_of(2.5), bits_of(2.5), ">=,flt,8B", true},
      {halves(1.0f, 3.0f), halves(9.0f, 2.0f), "<,flt,4BL", false},  // 3 < 2 is false
      {halves(1.0f, 2.0f), halves(9.0f, 3.0f), "<,flt,4BL", true},   // lower halves 2 < 3
      {halves(1.0f, 2.0f), halves(9.0f, 3.0f), "<,flt,4BU", true},   // upper halves 1 < 9
      {halves(0.0f, 7.0f), halves(-0.0f, 8.0f), "==,flt,4BU", true}, // signed zeros, single
      {halves(std::nanf(""), 0), halves(std::nanf(""), 0), "!=,flt,4BU", true},
      {halves(std::nanf(""), 0), halves(std::nanf(""), 0), "==,flt,4BU", false},
      {halves(5.0f, 0), halves(5.0f, 0), "<=,flt,4BU", true},
      {1, 1, ",==,,ufix,8B", true},        // empty fields are dropped
      {1, 2, "==,ufix,8B,more", false},    // fields after the third are not read
  };
  for (const auto& c : cases) {
    // Starts as the wrong answer, so a row passes only if the call delivered the right one.
    bool r = !c.result;
    const std::string printed = stdout_of([&] { r = util.compare_by_comparator(c.first, c.second, c.comparator); });
    EXPECT_EQ(r, c.result) << c.comparator << " " << std::hex << c.first << " " << c.second;
    EXPECT_EQ(printed, "") << c.comparator;
  }
}

TEST_F(Comparators, UnknownFieldsFailWithTheirLines) {
  const struct {
    const char* comparator;
    // At most one line is printed, for the first field that fails. The rows fix the order:
    // "=>,int,8B" stays silent, so TYPE comes before OP, and "=>,ufix,2B" names the size, so SIZE
    // comes before OP too.
    const char* line;
  } cases[] = {
      {"==,ufix,16B", "No such size 16B\n"},
      {"=>,ufix,8B", "No such comparator =>\n"},
      {"==,int,8B", ""},                 // unknown TYPE: silent
      {"=>,int,8B", ""},                 // TYPE is looked at before OP
      {"=>,ufix,2B", "No such size 2B\n"},
      {"==,ufix", "No such comparator format ==,ufix\n"},
      {"", "No such comparator format \n"},
  };
  for (const auto& c : cases) {
    bool r = true;
    // The two words are equal, so a false result has to come from the text and not from the
    // values.
    const std::string printed = stdout_of([&] { r = util.compare_by_comparator(1, 1, c.comparator); });
    EXPECT_FALSE(r) << c.comparator;
    EXPECT_EQ(printed, c.line) << c.comparator;
  }
}

TEST_F(Comparators, MemoryEntryListOneComparatorPerWord) {
  const YAML::Node entry = YAML::Load(
      "addr: 0x1000\n"
      "data:\n"
      "  - 0000000000000000_1111111111111111_2222222222222222_3333333333333333\n"
      "  - \"0000000000000000 1111111111111111 2222222222222222 3333333333333333; !=, ufix, 8B\"\n"
      "  - 0000000000000010;>=,ufix,8B;ignored\n"
      "  - 00000000000000\n");  // shorter than a word: no comparator
  const std::vector<std::string> list = util.make_comparator(entry);
  // Four words in the first item, four in the second, one in the third and none in the last make
  // nine. A comparator written after the semicolon holds for all words of its item, with its
  // blanks removed.
  ASSERT_EQ(list.size(), 9u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(list[i], "==,ufix,8B") << i;
  for (int i = 4; i < 8; ++i) EXPECT_EQ(list[i], "!=,ufix,8B") << i;
  EXPECT_EQ(list[8], ">=,ufix,8B");
}

TEST_F(Comparators, MemoryEntryReadFailureKeepsWhatWasBuilt) {
  EXPECT_TRUE(util.make_comparator(YAML::Load("addr: 1")).empty());
  // The second item is a sequence and cannot be read as text. Reading stops there, so the third
  // item adds nothing and the comparator of the first one stays.
  const YAML::Node entry = YAML::Load("data: [0000000000000001, [nested], 0000000000000002]");
  EXPECT_EQ(util.make_comparator(entry), std::vector<std::string>{"==,ufix,8B"});
}

TEST_F(Comparators, RegisterValueComparator) {
  EXPECT_EQ(util.make_comparator4SVR("0x0000_0010; >=, ufix, 8B"), ">=,ufix,8B");
  // Unlike the memory list, a value without a comparator gets no default but an empty text, which
  // compare_user_reg takes as masked equality.
  EXPECT_EQ(util.make_comparator4SVR("0x10"), "");
  EXPECT_EQ(util.make_comparator4SVR("0x10;;<,sfix,8B;x"), "<,sfix,8B");
}

class RegisterCheck : public FtTest {
 protected:
  // Compares one register and returns 1 for a pass or 0 for a failure; report is overwritten with
  // the text of this call alone. For EXS, flag 0 selects the stop-state test and flag 1 the plain
  // comparison.
  int check(const std::string& name, uint64_t expected, uint64_t actual, const std::string& comparator,
            uint64_t mask, int flag, std::string* report) {
    std::ostringstream out;
    const int r = util.compare_user_reg(name, &expected, &actual, out, comparator, mask, flag);
    *report = out.str();
    return r;
  }
};

TEST_F(RegisterCheck, FailureReport) {
  std::string report;
  EXPECT_EQ(check("SR01", 0x0123456789abcdefULL, 0x0123456789abcdeeULL, "", ~0ULL, 1, &report), 0);
  EXPECT_EQ(report,
            "\n   REG NAME      : SR01                   : BAD\n"
            "     ACTUAL      : 0123 4567 89ab cdee\n"
            "     EXPECT      : 0123 4567 89ab cdef\n");
  // Under mask 0xf0 the values become 0xf0 and 0x00 and differ; under 0x0f, further down, both
  // become 0x0f. The MASK line appears here but not above, where the mask was all ones.
  EXPECT_EQ(check("SR01", 0xff, 0x0f, "", 0xf0, 1, &report), 0);
  EXPECT_NE(report.find("     MASK        : 0000 0000 0000 00f0\n"), std::string::npos) << report;
  EXPECT_EQ(check("SR01", 0xff, 0x0f, "", 0x0f, 1, &report), 1);  // masked equal
  EXPECT_EQ(report, "");                                        // successes stay quiet
}

TEST_F(RegisterCheck, ComparatorDecidesAndModesRouteTheText) {
  std::string report;
  // The expected value is the left operand: 0x10 <= 0x20 passes, and 0x30 <= 0x20 in the next call
  // fails.
  EXPECT_EQ(check("PMC00", 0x10, 0x20, "<=,ufix,8B", ~0ULL, 1, &report), 1);
  EXPECT_EQ(check("PMC00", 0x30, 0x20, "<=,ufix,8B", ~0ULL, 1, &report), 0);
  mon.flags = ftflag::ERR_INFO_EN;
  EXPECT_EQ(check("PMC00", 0x30, 0x20, "<=,ufix,8B", ~0ULL, 1, &report), 0);
  EXPECT_EQ(report, "");  // EN: no text for a failure
  // Assigned, not or-ed, so the EN mode from above is gone. In ET mode a success is reported too,
  // without the BAD mark.
  mon.flags = ftflag::ERR_INFO_ET;
  EXPECT_EQ(check("SR02", 5, 5, "", ~0ULL, 1, &report), 1);
  EXPECT_EQ(report,
            "\n   REG NAME      : SR02\n     ACTUAL      : 0000 0000 0000 0005\n"
            "     EXPECT      : 0000 0000 0000 0005\n");
}

TEST_F(RegisterCheck, InstructionCounterNeverFailsAndIsAlwaysReported) {
  std::string report;
  EXPECT_EQ(check("IC", 0x1000, 0x2000, "", ~0ULL, 1, &report), 1);
  // The report shows a zero mask although all ones were passed in. With no bit counting, 0x1000
  // and 0x2000 cannot differ.
  EXPECT_EQ(report,
            "\n   REG NAME      : IC\n     ACTUAL      : 0000 0000 0000 2000\n"
            "     EXPECT      : 0000 0000 0000 1000\n     MASK        : 0000 0000 0000 0000\n");
}

TEST_F(RegisterCheck, StopStateTestOfExs) {
  // A pass needs 01 in bits 1-0 and this bit 44 as the only one set among bits 63-24. The rows
  // with bits 23 and 24 mark the edge between ignored and tested bits.
  const uint64_t monc = 1ULL << 44;
  const struct {
    uint64_t actual;
    int pass;
  } cases[] = {
      {monc | 1, 1},
      {monc | 3, 0},                    // state bits 11
      {monc | 1 | (1ULL << 8), 1},      // bits 23-2 are not looked at
      {monc | 1 | (1ULL << 23), 1},
      {monc | 1 | (1ULL << 40), 0},     // another bit among 63-24
      {monc | 1 | (1ULL << 24), 0},
      {monc | 1 | (1ULL << 63), 0},
      {1, 0},                           // no MONC
      {monc, 0},                        // not stopped
  };
  for (const auto& c : cases) {
    std::string report;
    // The expected value and mask of the unit do not matter under the test.
    EXPECT_EQ(check("EXS", 0xdeadbeef, c.actual, "", 0x0, 0, &report), c.pass) << std::hex << c.actual;
  }
  std::string report;
  // The same actual value fails under flag 0 because its low bits are 11; here it only has to
  // equal the expected one.
  EXPECT_EQ(check("EXS", monc | 3, monc | 3, "", ~0ULL, 1, &report), 1);  // flag 1: plain compare
}

TEST(AddSpace, FourGroups) {
  // Sixteen digits, three blanks and the terminating null fill the 20 bytes exactly.
  char buf[20];
  Util::add_space(buf, 0x0123456789abcdefULL);
  EXPECT_STREQ(buf, "0123 4567 89ab cdef");
  Util::add_space(buf, 0);
  EXPECT_STREQ(buf, "0000 0000 0000 0000");
}
