// Core register sections: key-to-offset table, masks, markers, multi-word
// values, vector elements and masks, and the compare and start fields.
#include <vector>

#include "load_fixture.h"

namespace {

// Feeds small CORE_SVR sections to init_core_svr and checks where each value lands and how it is
// marked. Values go into the register areas of core 4 in the Imp node, while the same offsets of
// core 4 in the cnt_ node hold the markers: 1 for EXPD, 2 for INIT and 3 for both. Vector mask
// registers differ, as their marker is the bit itself. Tests that run several keys clear both
// cores between them so that no earlier value or marker can pass for a new one.
constexpr uint64_t VALUE = 0xFFFF000000005678ULL;

enum Area { USER, EXS4K, SYSTEM, SYS60 };

// One key may fill more than one place, as ICE does, hence a list of offsets, each counted from
// the start of the given area. masked means that an INIT value is cut with TEST_MASK before it is
// stored.
struct CoreKeyCase {
  const char* key;
  Area area;
  std::vector<uint64_t> offsets;
  bool masked;
};

// Indexed keys follow from eight-byte words: SR10 is 0x1400 + 10 * 8 = 0x1450, and VR03_254 is
// 0x40000 + 3 * 0x800 + 254 * 8 = 0x41FF0, with 256 elements to a vector register.
const CoreKeyCase kCoreKeys[] = {
    {"USRCC", USER, {0x0}, true},     {"PSW", USER, {0x1000}, true},       {"EXS", EXS4K, {0x0}, false},
    {"ICE", USER, {0x1018, 0xB0}, true}, {"IC", USER, {0x1010}, true},     {"VIXR", USER, {0x1020}, true},
    {"VL", USER, {0x1028}, true},     {"PMMR", USER, {0x1038}, true},      {"HCR", SYS60, {0x100}, false},
    {"PVL32", USER, {0x1060}, true},  {"PVL16", USER, {0x1068}, false},    {"PMCR1", USER, {0x1048}, false},
    {"SAR", USER, {0x1030}, true},    {"SR10", USER, {0x1450}, false},     {"VR03_254", USER, {0x41FF0}, false},
    {"PMC05", USER, {0x30}, true},    {"PMC20", USER, {0xA8}, true},       {"CRD2", SYSTEM, {0x10110}, true},
    {"JIDR", SYS60, {0x3020}, true},  {"DIDR", SYS60, {0x3028}, true},     {"EXSRAR", SYS60, {0x0}, true},
};

// Used for the value core and the marker core alike, since a marker sits at the same offset as its
// register.
void* area_of(Core* k, Area a) {
  switch (a) {
    case USER: return k->user_area;
    case EXS4K: return k->exs_page;
    case SYSTEM: return k->system_area;
    default: return k->sys60_area;
  }
}

// The body must be indented by four spaces, deeper than the mode line, or YAML would not read it
// as the content of that mode.
YAML::Node core_section(const char* mode, const std::string& body) {
  return YAML::Load(std::string("CORE_SVR:\n  ") + mode + ":\n" + body);
}

class CoreSvrTest : public LoadTest {
 protected:
  Core* core() { return imp_->cores[4]; }
  Core* marks() { return cnt_->cores[4]; }
  // Returns what init_core_svr returned; -1 would mean that it never set a result.
  int load(const char* mode, const std::string& body) {
    int r = -1;
    const YAML::Node s = core_section(mode, body);
    quiet([&] { r = mon.init_core_svr(core(), s, mode); });
    return r;
  }
};

TEST_F(CoreSvrTest, EveryKeyLandsAtItsOffsetWithItsMarker) {
  for (const CoreKeyCase& c : kCoreKeys) {
    SCOPED_TRACE(c.key);
    core()->clear_svr(0);
    marks()->clear_svr(1);
    load("INIT", std::string("    ") + c.key + ": \"FFFF_0000_0000_5678\"\n");
    for (uint64_t off : c.offsets) {
      EXPECT_EQ(at(area_of(core(), c.area), off), c.masked ? (VALUE & TEST_MASK) : VALUE) << std::hex << off;
      EXPECT_EQ(at(area_of(marks(), c.area), off), 2u) << std::hex << off;
    }
  }
}

// Covers near misses, such as a valid prefix with letters after it (SR1A, ICX), a missing index
// (SR) and a vector register without an element (VR03).
TEST_F(CoreSvrTest, KeysThatNameNoRegisterAreRefusedWithALine) {
  for (const char* key : {"SRX1", "FOO", "SR", "SR1A", "VR03", "VRx_1", "PMCRX", "ICX"}) {
    SCOPED_TRACE(key);
    core()->clear_svr(0);
    marks()->clear_svr(1);
    mon.refused_keys = 0;
    // A refused key sets the status to 0, so it goes back to 1 for each key; otherwise the check
    // after the first round would prove nothing.
    FtStatus = 1;
    std::string out;
    const YAML::Node s = core_section("EXPD", std::string("    ") + key + ": \"1234\"\n");
    out = stdout_of([&] { mon.init_core_svr(core(), s, "EXPD"); });
    EXPECT_NE(out.find(std::string("DRK: [Error] ") + key + " in CORE_SVR EXPD of core 4 is not a register name"),
              std::string::npos)
        << out;
    EXPECT_EQ(mon.refused_keys.load(), 1);
    EXPECT_EQ(FtStatus.load(), 0);
    EXPECT_EQ(core()->user_area->SR[0], 0u) << "not read as SR00";
    EXPECT_EQ(marks()->user_area->SR[0], 0u);
  }
}

// These keys begin like the registers PSW and EXS but fill separate fields of the core, so the
// marker words of those registers must stay 0.
TEST_F(CoreSvrTest, CompareAndStartFieldsHaveNoMarker) {
  load("INIT", "    PSW_MASK: \"00ff\"\n    EXS_MASK: \"0f0f\"\n    EXS_INIT: \"e2\"\n");
  EXPECT_EQ(core()->psw_mask, 0xFFu);
  EXPECT_EQ(core()->exs_mask, 0xF0Fu);
  EXPECT_EQ(core()->exs_init, 0xE2u);
  EXPECT_EQ(marks()->user_area->PSW, 0u);
  EXPECT_EQ(marks()->exs_page->EXS, 0u);
}

TEST_F(CoreSvrTest, MultiWordValuesFillConsecutiveRegisters) {
  load("EXPD", "    SR10: \"0000000000000001_0000000000000002\"\n"
               "    VR03_254: \"0000000000000001_0000000000000002_0000000000000003\"\n");
  EXPECT_EQ(core()->user_area->SR[10], 1u);
  EXPECT_EQ(core()->user_area->SR[11], 2u);
  EXPECT_EQ(marks()->user_area->SR[11], 1u);
  EXPECT_EQ(core()->user_area->VR[3][254], 1u);
  EXPECT_EQ(core()->user_area->VR[3][255], 2u);
  // The third word runs past element 255 of VR03 and goes on in element 0 of the next register.
  EXPECT_EQ(core()->user_area->VR[4][0], 3u);
}

TEST_F(CoreSvrTest, LongValuesUseWholeSixteenDigitPieces) {
  // 20 characters: only the first 16 count.
  load("INIT", "    SR01: \"00000000000000AB1234\"\n");
  EXPECT_EQ(core()->user_area->SR[1], 0xABu);
  // The four characters left over must not spill into the next register as a second word.
  EXPECT_EQ(core()->user_area->SR[2], 0u);
  // "0x" and 16 digits keeps every digit.
  load("INIT", "    SR03: \"0x00000000000000CD\"\n    SR05: \"0x0000000000000001_0000000000000002\"\n");
  EXPECT_EQ(core()->user_area->SR[3], 0xCDu);
  EXPECT_EQ(core()->user_area->SR[5], 1u);
  EXPECT_EQ(core()->user_area->SR[6], 2u);
}

TEST_F(CoreSvrTest, DollarKeywordCollapsesToOneWord) {
  // 32 digits with a keyword: one 16-digit number (core 4 adds 0x40), no second word.
  load("INIT", "    SR20: \"0000000000000000_00000000000001$0$0\"\n");
  EXPECT_EQ(core()->user_area->SR[20], 0x140u);  // "100" plus 4 x 16
  EXPECT_EQ(core()->user_area->SR[21], 0u);
}

// Bits count from the most significant end of 64-bit words: VM01_065 is word 1, bit 63 - 1 = 62,
// VM00_005 is word 0, bit 58, and VM03_255 is word 3, bit 0. VM0 keeps its ones, but its EXPD
// entry is still marked.
TEST_F(CoreSvrTest, VectorMaskBitsAndTheirMarks) {
  load("EXPD", "    VM01_065: \"1\"\n    VM00_005: \"1\"\n    VM02_000: \"2\"\n");
  EXPECT_EQ(core()->user_area->VM[1][1], 1ULL << 62);
  EXPECT_EQ(marks()->user_area->VM[1][1], 1ULL << 62);
  EXPECT_EQ(core()->user_area->VM[0][0], ~0ULL);  // VM0 cannot be written
  EXPECT_EQ(marks()->user_area->VM[0][0], 1ULL << 58);
  EXPECT_EQ(core()->user_area->VM[2][0], 0u);  // only the value 1 sets a bit
  // INIT sets bits but marks nothing.
  marks()->clear_svr(1);
  load("INIT", "    VM03_255: \"1\"\n");
  EXPECT_EQ(core()->user_area->VM[3][3], 1u);
  EXPECT_EQ(marks()->user_area->VM[3][3], 0u);
}

// The first value keeps all its digits, while the second, with 800 in place of 900, loses its top
// sixteen bits.
TEST_F(CoreSvrTest, ExsrarUnmaskedOnlyForTheExceptionPages) {
  load("INIT", "    EXSRAR: \"FFFFF900_00001000\"\n");
  EXPECT_EQ(core()->sys60_area->EXSRAR, 0xFFFFF90000001000ULL);
  load("INIT", "    EXSRAR: \"FFFFF800_00001000\"\n");
  EXPECT_EQ(core()->sys60_area->EXSRAR, 0x0000F80000001000ULL);
}

// PMCR1 also starts with PMC, so a lookup by prefix could take it for a counter.
TEST_F(CoreSvrTest, PmcrIsNeverAPmc) {
  load("INIT", "    PMCR1: \"7\"\n");
  EXPECT_EQ(core()->user_area->PMCR[1], 7u);
  EXPECT_EQ(core()->user_area->PMC[1], 0u);
}

// The value ends at the semicolon, which leaves hex 10.
TEST_F(CoreSvrTest, ExpdComparatorIsDropped) {
  load("EXPD", "    SR00: \"10;>=,ufix,8B\"\n");
  EXPECT_EQ(core()->user_area->SR[0], 0x10u);
}

// EXPD keeps the top sixteen bits and INIT clears them. The later INIT replaces the value, but its
// marker is added to the first: 1 and 2 give 3.
TEST_F(CoreSvrTest, ExpdThenInitOnOneRegister) {
  load("EXPD", "    PSW: \"FFFF_0000_0000_0001\"\n");
  EXPECT_EQ(core()->user_area->PSW, 0xFFFF000000000001ULL);
  load("INIT", "    PSW: \"FFFF_0000_0000_0002\"\n");
  EXPECT_EQ(core()->user_area->PSW, 2u);
  EXPECT_EQ(marks()->user_area->PSW, 3u);
}

TEST_F(CoreSvrTest, MissingSectionsAndOutOfRangeKeys) {
  int r = -1;
  quiet([&] { r = mon.init_core_svr(core(), YAML::Load("L_KXMEM: {}\n"), "INIT"); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(load("INIT", "    {}\n"), 0);
  const std::string out = stdout_of([&] {
    // SR64 and PMC21 lie just past SR63 and PMC20. The two-word value for SR63 starts in range, so
    // its first word is stored and the second has no register to go to.
    mon.init_core_svr(core(), core_section("INIT", "    SR64: \"1\"\n    PMC21: \"1\"\n    CRD4: \"1\"\n"
                                                   "    SR63: \"0000000000000001_0000000000000002\"\n"),
                      "INIT");
  });
  EXPECT_NE(out.find("out of range"), std::string::npos);
  EXPECT_EQ(core()->user_area->SR[63], 1u);
  EXPECT_EQ(core()->user_area->padding_2[0], 0u);  // nothing past SR63
}

}  // namespace
