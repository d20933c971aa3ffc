/*
 * Pins the decode table inst_type to known values, so that a changed row or a wrongly derived flag
 * shows up. Totals catch added or lost rows, sets of mnemonics check the flags over the whole
 * table, and single rows check operand types.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "zr_decode.h"

namespace {

// Unnamed rows still have size 8 but stay out of the 219. FENCE and FIDCR each sit at two opcodes
// and count twice there.
TEST(OpcodeTable, RowCountsAndDuplicates) {
  int named = 0, vector = 0;
  for (const Decode& d : inst_type) {
    named += d.mnemonic[0] != 0;
    vector += d.vector != 0;
    EXPECT_EQ(d.size, 8u);
  }
  EXPECT_EQ(named, 219);
  EXPECT_EQ(vector, 102);
  EXPECT_STREQ(inst_type[0x10].mnemonic, "FENCE");
  EXPECT_STREQ(inst_type[0x20].mnemonic, "FENCE");
  EXPECT_STREQ(inst_type[0x51].mnemonic, "FIDCR");
  EXPECT_STREQ(inst_type[0x60].mnemonic, "FIDCR");
  EXPECT_STREQ(inst_type[0x07].mnemonic, "");
  EXPECT_STREQ(inst_type[0xFF].mnemonic, "VFIMS");
  EXPECT_STREQ(inst_type[0x3D].mnemonic, "FSQRT");
}

// Collects the mnemonics of the rows whose flag equals value exactly. The set merges repeated
// names, and an unnamed row with the flag would add an empty string and break the comparison.
std::set<std::string> with(uint64_t Decode::*flag, uint64_t value = 1) {
  std::set<std::string> names;
  for (const Decode& d : inst_type)
    if (d.*flag == value) names.insert(d.mnemonic);
  return names;
}

TEST(OpcodeTable, DerivedFlags) {
  using S = std::set<std::string>;
  EXPECT_EQ(with(&Decode::branch), (S{"BSIC", "BCR", "BC", "BCS", "BCF"}));
  EXPECT_EQ(with(&Decode::scalar_float), (S{"FAD", "FMP", "FSB", "FDV", "FAQ", "FMQ", "FSQ", "FCQ", "FCP"}));
  EXPECT_EQ(with(&Decode::vector_float_class),
            (S{"VFAD", "VFMP", "VFIA", "VFIM", "VFSB", "VFDV", "VFIS", "VFSUM", "VFMAX", "VFCP"}));
  // The match is exact, so a row holding 2 would be missing from the set above without notice.
  EXPECT_TRUE(with(&Decode::vector_float_class, 2).empty());
  EXPECT_EQ(with(&Decode::store),
            (S{"STS", "STU", "STL", "ST2B", "ST1B", "VST", "VSTU", "VSTL", "VSC", "VSCU", "VSCL", "VSTX"}));
}

TEST(OpcodeTable, TypesAndImmediateTypes) {
  struct Case {
    int opcode;
    inst_type_t type;
    imm_type_t y, z;
  };
  // Several rows sit on either side of a change: 0xC0 has z type 3 while its neighbour 0xBF has 0.
  const Case cases[] = {
      {0x2B, 0, 1, 3},  // BSWP
      {0x38, 1, 1, 3},  // PCNT
      {0x2D, 3, 0, 0},  // CVQ
      {0x51, 3, 0, 0},  // FIDCR (type 3 at 0x51 only)
      {0x60, 2, 1, 3},  // FIDCR
      {0x2C, 2, 1, 3},  // no mnemonic, yet type 2
      {0x3C, 2, 1, 3},
      {0x00, 3, 0, 0},
      {0x48, 2, 1, 3},  // ADD
      {0x01, 2, 1, 0},  // LDS: below 0x20
      {0x21, 2, 1, 0},  // LHM
      {0xBF, 2, 2, 0},  // LVL
      {0xC0, 2, 1, 3},  // VSTX: last row with z type 3
      {0xC2, 2, 0, 0},  // VLDU2D
      {0xF4, 2, 2, 0},  // VSRD
      {0xF9, 3, 0, 0},  // VEST
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opcode);
    EXPECT_EQ(inst_type[c.opcode].type, c.type);
    EXPECT_EQ(inst_type[c.opcode].y_imm_type, c.y);
    EXPECT_EQ(inst_type[c.opcode].z_imm_type, c.z);
  }
}

}  // namespace
