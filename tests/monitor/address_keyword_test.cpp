// Address keywords in unit values and the logical-to-physical card map.
#include "ft_fixture.h"

class AddressKeywords : public FtTest {
 protected:
  void SetUp() override {
    FtTest::SetUp();
    // Logical card 0 on physical card 2 (cores 4, 5), logical card 1 on card 3 (cores 7, 1).
    mon.unit_cores = {{2, {4, 5}}, {3, {7, 1}}};
    mon.logical_node[2] = 0;
    mon.logical_node[3] = 1;
    mon.logical_node[0] = 9;  // not in the unit: never chosen
  }
};

TEST_F(AddressKeywords, Replacements) {
  const struct {
    const char* in;
    int core;
    const char* out;
  } cases[] = {
      {"0x0000_0001_0$0$00_0000", 5, "0000000105000000"},
      {"8$0,2$0", 5, "00000000000008a0"},
      {"0x@1@000000000000", 5, "0x3000000000000"},
      {"12$0$4", 3, "0000000000001234"},
      {"12$0$4", 17, "0000000000001314"},  // carries into the next digit
      {"$x$", 7, "0000000000000007"},     // placeholder not read, k = 0
      {"1$0,f$", 2, "000000000000002e"},
      {"0000_00ff", 5, "000000ff"},        // no keyword: only the "_" go
      {"@0@", 0, "2"},
      {"%0%", 0, "4"},
      {"%1%", 0, "7"},
      {"a@0@b@0@c", 0, "a2b2c"},            // every occurrence of the same keyword
      {"@0@_%1%", 0, "27"},
  };
  for (const auto& c : cases) {
    std::string value = c.in;
    EXPECT_EQ(util.check_and_replace_geta(value, nullptr, c.core), 1) << c.in;
    EXPECT_EQ(value, c.out) << c.in;
  }
}

TEST_F(AddressKeywords, MalformedKeywordsGiveTheirLines) {
  const struct {
    const char* in;
    const char* line;
  } cases[] = {
      {"1$0$5,2", "DRK: [Error]  Illegal description of special keywork 1$0$5,2\n"},
      {"12$", "DRK: [Error]  Illegal description of special keywork 12$\n"},
      {"12$0", "DRK: [Error]  Illegal description of special keywork 12$0\n"},
      {"1$0,2", "DRK: [Error]  Illegal description of special keywork 1$0,2\n"},
      {"1$0,g$", "DRK: [Error]  Illegal description of special keywork 1$0,g$\n"},  // multiplier not hex
      {"1$0$;>=,ufix,8B", "DRK: [Error]  Illegal description of special keywork 1$0$;>=,ufix,8B\n"},
      {"f$0$0000000000000000", "DRK: [Error]  Illegal description of special keywork f$0$0000000000000000\n"},
      {"0x@1", "DRK: [Error]  found illegal description of counter KX address. 0x@1 \n"},
      {"@1x", "DRK: [Error]  found illegal description of counter KX address. @1x \n"},
      {"@x@", "DRK: [Error]  found illegal description of counter KX address. @x@ \n"},
      {"1_%0", "DRK: [Error]  found illegal description of counter KX address. 1%0 \n"},
  };
  for (const auto& c : cases) {
    std::string value = c.in;
    int r = -1;
    const std::string printed = stdout_of([&] { r = util.check_and_replace_geta(value, nullptr, 3); });
    EXPECT_EQ(r, 0) << c.in;
    EXPECT_EQ(printed, c.line) << c.in;
  }
}

TEST_F(AddressKeywords, ZeroCoreAddsNothingEvenFarLeft) {
  std::string value = "f$0$0000000000000000";  // 16 digits after the keyword
  EXPECT_EQ(util.check_and_replace_geta(value, nullptr, 0), 1);
  EXPECT_EQ(value, "ffffffffffffffff");  // the base alone saturates like the literal reader
}

TEST_F(AddressKeywords, UnknownLogicalCardOrEmptyCoreListIsAnError) {
  std::string value = "@5@";
  std::string printed = stdout_of([&] { EXPECT_EQ(util.check_and_replace_geta(value, nullptr, 0), 0); });
  EXPECT_NE(printed.find("logical KX5"), std::string::npos) << printed;
  mon.unit_cores[3].clear();
  value = "%1%";
  printed = stdout_of([&] { EXPECT_EQ(util.check_and_replace_geta(value, nullptr, 0), 0); });
  EXPECT_NE(printed.find("no core"), std::string::npos) << printed;
}

TEST_F(AddressKeywords, FindPhysNodeWalksUnitCardsInOrder) {
  EXPECT_EQ(util.find_phys_node(0, nullptr), 2);
  EXPECT_EQ(util.find_phys_node(1, nullptr), 3);
  EXPECT_EQ(util.find_phys_node(9, nullptr), -1);  // card 0 says 9 but is not in the unit
  mon.logical_node[3] = 0;
  EXPECT_EQ(util.find_phys_node(0, nullptr), 2);  // the smallest card wins
}
