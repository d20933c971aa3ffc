// The card register map: the examples, aliases and traps of its rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "wq_target.h"

namespace {

constexpr uint32_t B3 = SVR_BAR3;
constexpr uint32_t K(uint32_t c) { return c * 0x100000; }
constexpr uint32_t C(uint32_t c) { return c * 0x10000; }

struct Case {
  const char* name;
  int core;
  uint32_t address;
};

// Offsets as the card's register windows lay them out.
const Case cases[] = {
    // family offsets
    {"DMADES00_000_0", 0, B3 | 0x210000},
    {"DMADES35_127_3", 5, B3 | (0x210000 + 35 * 0x1000 + 127 * 32 + 3 * 8)},
    {"DMADESP_005_2", 0, B3 | (0x208000 + 5 * 0x20 + 2 * 8)},  // P stops row 1's first number
    {"DMACTL35_1", 0, B3 | (0x250000 + 17 * 0x1000 + 16 + 8)},
    {"DMACTL04_0", 9, B3 | (0x250000 + 2 * 0x1000)},
    {"DMAJIDR35", 0, B3 | (0x250020 + 17 * 0x1000 + 8)},
    {"DMACTLP_1", 0, B3 | (0x20A000 + 8)},  // not a DMACTL channel
    {"DMAATB_JID07", 3, B3 | 0x222020},
    {"DMAATB_JID00", 0, B3 | 0x222020},
    {"JIDR", 3, B3 | (C(3) + 0x4020)},
    {"JIDR_X", 3, B3 | (C(3) + 0x4020)},
    {"DIDR05", 17, B3 | (C(17) + 0x4028)},  // the 05 is ignored
    {"EXSRAR", 2, B3 | (C(2) + 0x1000)},
    {"HCR", 2, B3 | (C(2) + 0x1100)},
    {"CRD03", 17, K(17) + 0x90100 + 24},
    {"PCIATB4095", 4, 0x2000000 + 4095 * 8},
    {"PCIATBA", 0, 0x2010000},  // fails the PCIATB row
    {"DMAATBD007", 0, 0x20C0000 + 7 * 8},  // row 14 before row 15
    {"DMAATB255_255", 0, 0x2040000 + 255 * 0x800 + 255 * 8},
    {"STM", 1, B3 | 0x200000},
    {"SYNC", 1, B3 | 0x200008},
    {"TPHBP", 1, B3 | 0x200010},
    {"TPHT15", 1, B3 | (0x200080 + 15 * 8)},
    {"PCIRCVSYC", 0, B3 | 0x200400},
    {"CPMC255", 0, B3 | (0x200800 + 255 * 8)},
    {"CPMMR31", 0, B3 | (0x201000 + 31 * 8)},
    {"PCISYAR3", 0, B3 | (0x270000 + 24)},
    {"PCISYMR3", 0, B3 | (0x270080 + 24)},
    {"PCIEXC1", 0, B3 | (0x202400 + 8)},
    {"CR0000", 0, 0x2100000},
    {"CR1023", 0, 0x2100000 + 31 * 0x1000 + 31 * 8},
    {"CR1024", 0, 0x2100000},                // wraps to page 0
    {"CR01_02", 0, 0x2100000 + 8},           // row 27 takes it: register 1
    {"P_CR10_23", 0, B3 | (0x280000 + 31 * 0x1000 + 31 * 8)},  // m = 1023
    {"P_CR00_33", 0, B3 | (0x280000 + 0x1000 + 8)},
    {"USRCC", 0, 0},
    {"USRCC", 17, K(17)},
    {"PMC00", 1, K(1) + 8},
    {"PMC20", 17, K(17) + 8 + 20 * 8},
    {"PMC123", 0, K(0) + 8 + 12 * 8},  // two digits only
    {"TMP_ICE", 1, K(1) + 0xB0},
    {"PSW", 3, K(3) + 0x1000},
    {"IC", 1, K(1) + 0x1010},
    {"ICE", 1, K(1) + 0x1018},  // ICE is not IC
    {"VIXR", 1, K(1) + 0x1020},
    {"VL", 1, K(1) + 0x1028},
    {"PVL32", 1, K(1) + 0x1060},
    {"PVL16", 1, K(1) + 0x1068},
    {"SAR", 1, K(1) + 0x1030},
    {"PMMR", 1, K(1) + 0x1038},
    {"PMCR2", 1, K(1) + 0x1040 + 16},  // fails the PMC row
    {"PMCR0", 1, K(1) + 0x1040},
    {"SR7", 2, K(2) + 0x1400 + 7 * 8},  // one digit is SR07
    {"SR63", 17, K(17) + 0x1400 + 63 * 8},
    {"VR63_255", 17, K(17) + 0x40000 + 63 * 0x800 + 255 * 8},
    {"VM05_2", 0, K(0) + 0x1800 + 5 * 32 + 2 * 8},  // built with another width
    {"VM15_003", 17, K(17) + 0x1800 + 15 * 32 + 3 * 8},
    {"EXS", 3, B3 | C(3)},
    {"ATB31_255", 17, K(17) + 0x80000 + 31 * 0x800 + 255 * 8},
    {"ATBD05", 2, K(2) + 0x90000 + 5 * 8},  // fails the ATB row
    {"ATBD31", 17, K(17) + 0x90000 + 31 * 8},
};

TEST(RegisterMap, NamesToWindowOffsets) {
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(get_svr_base_addr(c.name, c.core), c.address) << c.name << " core " << c.core;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name << ": a known name prints nothing";
  }
}

TEST(RegisterMap, RegistersStayInsideTheirWindows) {
  for (const Case& c : cases) {
    const uint32_t a = c.address;
    EXPECT_LE((a & 0x7FFFFFFF) + 8, (a & B3) ? 0x800000u : 0x2200000u) << c.name;
    EXPECT_EQ(a % 8, 0u) << c.name;
  }
}

TEST(RegisterMap, UnknownNamesGiveNoRegister) {
  // DMADES05 lacks its later numbers; INTVEC's row has no field to convert.
  for (const char* name : {"NOSUCH", "DMADES05", "", "INTVEC0", "INTVEC", "PMC", "CR", "usrcc", "EXS0"}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(get_svr_base_addr(name, 0), SVR_NONE) << name;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("DPI: [Error] cannot translate ") + name + " to GS addr.\n");
  }
}

}  // namespace
