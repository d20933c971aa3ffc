// Registers by name: the device layer's offsets, its traps, the unknown
// name's line and the RTL back-end's register families.
#include <gtest/gtest.h>

#include "device_fixture.h"
#include "kx_regmap.h"

namespace {

// Checks the translation of register names into window offsets by Device::get_svr_base_addr and
// kx_regmap_lookup, and the family number Simulator::get_svr_type gives a name. A table pairs
// names and cores with the expected offset and window, and one loop takes it through both lookups.
// K and C are the distances between cores in the two windows: core 3 starts at 0x300000 in one and
// at 0x30000 in the other. Names outside the map must give offset 0 and an error line, and the
// card map and the device map must each refuse the other's spelling of the same register.
constexpr uint32_t K(uint32_t c) { return c * 0x100000; }
constexpr uint32_t C(uint32_t c) { return c * 0x10000; }

// bar4 tells which of two windows the offset counts from. The core number shifts core registers
// only: DMAATB_JID00 is asked for with core 9 and still expects the plain node offset.
struct Case {
  const char* name;
  int core;
  uint32_t offset;
  bool bar4;
};

// Offsets written from the window layout, one or more per row of the map.
const Case cases[] = {
    {"DMADES00_000_0", 0, 0x210000, true},
    {"DMADES35_127_3", 4, 0x210000 + 35 * 0x1000 + 127 * 0x20 + 3 * 8, true},
    {"DMADESP_005_2", 0, 0x208000 + 5 * 0x20 + 2 * 8, true},  // P stops the channel number
    {"DMACTL35_1", 0, 0x250000 + 17 * 0x1000 + 0x10 + 8, true},
    {"DMACTL04_0", 0, 0x250000 + 2 * 0x1000, true},
    {"DMAJIDR35", 0, 0x250020 + 17 * 0x1000 + 8, true},
    {"DMACTLP_1", 0, 0x20a000 + 8, true},  // not a DMACTL channel
    {"DMAATB_JID07", 0, 0x222020, true},
    {"DMAATB_JID00", 9, 0x222020, true},
    {"JIDR", 3, C(3) + 0x4020, true},
    {"JIDR_X", 3, C(3) + 0x4020, true},
    {"DIDR05", 17, C(17) + 0x4028, true},
    {"EXSRAR", 2, C(2) + 0x1000, true},
    {"HCR", 2, C(2) + 0x1100, true},
    {"CRD03", 17, K(17) + 0x90100 + 24, false},
    {"PCIATB4095", 0, 0x2000000 + 4095 * 8, false},
    {"PCIATBA", 0, 0x2010000, false},
    {"DMAATBD007", 0, 0x20c0000 + 7 * 8, false},
    {"DMAATB255_255", 0, 0x2040000 + 255 * 0x800 + 255 * 8, false},
    {"STM", 0, 0x200000, true},
    {"SYNC", 0, 0x200008, true},
    {"TPHBP", 0, 0x200010, true},
    {"TPHT15", 0, 0x200080 + 15 * 8, true},
    {"PCIRCVSYC", 0, 0x200400, true},
    {"CPMC255", 0, 0x200800 + 255 * 8, true},
    {"CPMMR07", 0, 0x201000 + 7 * 8, true},
    {"PCISYAR3", 0, 0x270000 + 3 * 8, true},
    {"PCISYMR0", 0, 0x270080, true},
    {"INTVEC2", 0, 0x202000 + 2 * 8, true},
    {"PCIEXC1", 0, 0x202400 + 8, true},
    {"P_CR0033", 0, 0x2100000 + 0x1000 + 8, false},
    {"P_CR1023", 0, 0x2100000 + 31 * 0x1000 + 31 * 8, false},
    {"P_CR01_02", 0, 0x2100000 + 8, false},  // reads 01, the rest is ignored
    {"USRCC", 1, K(1), false},
    {"PMC00", 1, K(1) + 8, false},
    {"PMC20", 1, K(1) + 8 + 20 * 8, false},
    {"TMP_ICE", 0, 0xb0, false},
    {"PSW", 3, K(3) + 0x1000, false},
    {"IC", 0, 0x1010, false},
    {"ICE", 0, 0x1018, false},  // not IC
    {"VIXR", 0, 0x1020, false},
    {"VL", 0, 0x1028, false},
    {"PVL32", 0, 0x1060, false},
    {"PVL16", 0, 0x1068, false},
    {"SAR", 0, 0x1030, false},
    {"PMMR", 0, 0x1038, false},
    {"PMCR3", 0, 0x1040 + 24, false},
    {"SR63", 2, K(2) + 0x1400 + 63 * 8, false},
    {"VR63_255", 17, K(17) + 0x40000 + 63 * 0x800 + 255 * 8, false},
    {"VM15_3", 0, 0x1800 + 15 * 0x20 + 3 * 8, false},
    {"EXS", 3, C(3), true},
    {"ATB31_255", 0, 0x80000 + 31 * 0x800 + 255 * 8, false},
    {"ATBD05", 1, K(1) + 0x90000 + 5 * 8, false},
};

// Two rows worked out: DMACTL35_1 is pair 17, odd half, word 1, so 0x250000 + 0x11000 + 0x10 + 8 =
// 0x261018. P_CR0033 splits 33 into 1 * 32 + 1, so 0x2100000 + 0x1000 + 8 = 0x2101008.
TEST(DeviceRegisterMap, NamesToOffsets) {
  devtest::TestOwner owner;
  Device d;
  d.owner = &owner;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(d.get_svr_base_addr(c.name, c.core), c.offset);
    // Starts as the opposite of the expected value, so a lookup that succeeds without setting it
    // fails the check.
    bool bar4 = !c.bar4;
    uint32_t offset = 0;
    ASSERT_TRUE(kx_regmap_lookup(c.name, c.core, KX_REGMAP_DEVICE, &offset, &bar4));
    EXPECT_EQ(bar4, c.bar4);
  }
  EXPECT_EQ(owner.log, "") << "no known name gives an error line";
}

// Names of the card layer's own rows, and names no row takes.
TEST(DeviceRegisterMap, UnknownNamesGiveTheLineAndOffsetZero) {
  // The list mixes the card map's spelling of the CR registers, stems whose numbers are absent or
  // cut short, and the empty name.
  for (const char* name : {"CR0033", "CR01_02", "P_CRX", "DMADES05", "NOSUCH", "", "INTVEC"}) {
    SCOPED_TRACE(name);
    // A fresh owner for each name keeps the log to one line, so it can be compared as a whole.
    devtest::TestOwner owner;
    Device d;
    d.owner = &owner;
    // By the table's formula USRCC of core 0 would also lie at offset 0, so the returned number
    // cannot mark an unknown name; the log line does.
    EXPECT_EQ(d.get_svr_base_addr(name, 0), 0u);
    EXPECT_EQ(owner.log, std::string("DRK: [Error] cannot translate ") + name + " to GS addr.\n");
  }
}

// The card layer keeps its rows: the interrupt vectors by number are not its names.
TEST(DeviceRegisterMap, CardLayerRowsStayItsOwn) {
  // Both maps place register 33 at 0x2101008, but the card map knows it as CR0033 and the device
  // map as P_CR0033. Adding a device row to the card map would make the first two checks fail.
  uint32_t offset = 0;
  bool bar4 = false;
  EXPECT_FALSE(kx_regmap_lookup("INTVEC1", 0, KX_REGMAP_CARD, &offset, &bar4));
  EXPECT_FALSE(kx_regmap_lookup("P_CR0033", 0, KX_REGMAP_CARD, &offset, &bar4));
  ASSERT_TRUE(kx_regmap_lookup("CR0033", 0, KX_REGMAP_CARD, &offset, &bar4));
  EXPECT_EQ(offset, 0x2100000u + 0x1000 + 8);
  EXPECT_FALSE(bar4);
}

// The family number expected for a name, or -1 when the simulator has no family for it.
struct Family {
  const char* name;
  int family;
};

// The digits after the stem are not held to the map's format: CPMC001 and CPMMR1 are both family
// 3. A longer stem is not taken for its beginning, since DMAATB001_002 is family 2 while
// DMAATB_JID00 has none. No simulator object is needed, as the function is static.
TEST(SimulatorRegisterFamilies, StemsDecide) {
  const Family cases[] = {
      {"USRCC", 1},       {"TMP_ICE", 1},   {"PMC05", 1},      {"VR01_002", 1},  {"ATBD03", 1},    {"ATB01_002", 1},
      {"PVL32", 1},       {"EXS", 1},       {"CRD02", 1},      {"STM", 2},       {"DMADES03_004_1", 2},
      {"DMADESP_001_0", 2}, {"DMACTLP_0", 2}, {"PCIATB0001", 2}, {"PCIATBA", 2},   {"DMAATBD001", 2},
      {"DMAATB001_002", 2}, {"JIDR05", 2},    {"PCIRCVSYC", 2},  {"SYNC", 3},      {"CPMC001", 3},
      {"CPMMR1", 3},      {"CR01_01", 3},   {"INTVEC0", 4},    {"PCIEXC1", 4},   {"DIDR", 4},
      {"P_CR0033", -1},   {"DMAATB_JID00", -1}, {"NOSUCH", -1},
  };
  for (const Family& f : cases) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(Simulator::get_svr_type(f.name), f.family);
  }
}

}  // namespace
