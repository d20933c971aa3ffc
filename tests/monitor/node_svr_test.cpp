// Node register sections: every key lands at its offset, masked or not, with
// its marker in the control node.
#include <vector>

#include "load_fixture.h"

namespace {

// Checks how init_node_svr turns the NODE_SVR section of a unit into register values in imp_ and
// markers at the same offsets in cnt_. One test walks the kNodeKeys table, building a one-key
// section per row with section_text and key_line; the rest probe single rules. An INIT pass marks
// a register with 2 and an EXPD pass with 1, so one set by both holds 3. INIT masks the value of
// many registers, EXPD stores it whole. The result is 1 when a register was taken and 0 when none
// was.
constexpr uint64_t VALUE = 0xFFFF000000001234ULL;
// The same number as VALUE, which must stay in step. Its top 16 bits are set so that a masked
// store differs from an unmasked one.
constexpr const char* VALUE_TEXT = "FFFF_0000_0000_1234";

struct NodeKeyCase {
  const char* key;
  int words;  // 0: one text, else a sequence of that many texts
  bool common;  // offsets in the common area, else the node register area
  // Byte offsets from the start of the area. A sequence has one per word; a single text has
  // several only when a $0$ key spreads it over the unit's cores.
  std::vector<uint64_t> offsets;
  // Whether the INIT pass cuts the value with TEST_MASK.
  bool masked;
};

// The offsets follow from the numbers in the key. A descriptor is 32 bytes and each core has two
// channels of 0x1000, H then E: E05_010 is 0x10000 + 11*0x1000 + 10*32 = 0x1B140. An X key lands
// where the E key does.
const NodeKeyCase kNodeKeys[] = {
    {"DMA_DSCR_E05_010", 4, false, {0x1B140, 0x1B148, 0x1B150, 0x1B158}, true},
    {"DMA_DSCR_H00_127", 4, false, {0x10FE0, 0x10FE8, 0x10FF0, 0x10FF8}, true},
    {"DMA_CTL_H02", 2, false, {0x52000, 0x52008}, true},
    {"DMA_CTL_E03", 2, false, {0x53010, 0x53018}, true},
    {"DMA_CTL_X03", 2, false, {0x53010, 0x53018}, true},
    {"DMA_JIDR_H07", 0, false, {0x57020}, true},
    {"DMA_JIDR_E$0$", 0, false, {0x50028, 0x54028}, true},  // unit cores 0 and 4
    {"P_DMA_DSCR_005", 4, false, {0x80A0, 0x80A8, 0x80B0, 0x80B8}, true},
    {"P_DMA_CTL", 2, false, {0xA000, 0xA008}, true},
    {"P_CR0033", 0, true, {0x101008}, false},
    {"CPMC3", 0, false, {0x818}, true},
    {"CPMMR2", 0, false, {0x1010}, true},
    {"PCISYAR1", 0, false, {0x70008}, true},
    {"PCISYMR3", 0, false, {0x70098}, true},
    {"STM", 0, false, {0x0}, true},
    {"SYNC", 0, false, {0x8}, true},
    {"PCIRCVSYC", 0, false, {0x400}, false},
    {"TPHBP", 0, false, {0x10}, true},
    {"TPHT5", 0, false, {0xA8}, true},
    {"INTVEC2", 0, false, {0x2010}, true},
    {"PCIEXC1", 0, false, {0x2408}, false},
    {"PCIATBA", 0, true, {0x10000}, false},
};

// The phase sits two spaces deep, so the body has to bring keys indented by four, as key_line
// does.
std::string section_text(const char* mode, const std::string& body) {
  return std::string("NODE_SVR:\n  ") + mode + ":\n" + body;
}

// Gives each word the same text, so one expected value serves for the whole row.
std::string key_line(const NodeKeyCase& c) {
  std::string line = std::string("    ") + c.key + ": ";
  if (c.words == 0) return line + "\"" + VALUE_TEXT + "\"\n";
  line += "[";
  for (int w = 0; w < c.words; ++w) line += std::string(w ? ", " : "") + "\"" + VALUE_TEXT + "\"";
  return line + "]\n";
}

class NodeSvrTest : public LoadTest {};

TEST_F(NodeSvrTest, EveryKeyLandsAtItsOffsetWithItsMarker) {
  for (const NodeKeyCase& c : kNodeKeys) {
    SCOPED_TRACE(c.key);
    // Both areas are cleared for each key, since rows may share offsets (DMA_CTL_E03 and
    // DMA_CTL_X03) and an old value would pass for a new one.
    imp_->clear_svr();
    cnt_->clear_svr();
    // Preset to 1 so that the drop to 0 caused by a DMA key can be seen; other keys must leave it.
    mon.no_dma_ctl[CARD] = 1;
    const YAML::Node section = YAML::Load(section_text("INIT", key_line(c)));
    int result = -1;
    quiet([&] { result = mon.init_node_svr(imp_.get(), section, "INIT"); });
    EXPECT_EQ(result, 1);
    const uint64_t expected = c.masked ? (VALUE & TEST_MASK) : VALUE;
    for (uint64_t off : c.offsets) {
      void* area = c.common ? static_cast<void*>(imp_->common_area) : imp_->node_reg_area;
      void* marks = c.common ? static_cast<void*>(cnt_->common_area) : cnt_->node_reg_area;
      EXPECT_EQ(at(area, off), expected) << std::hex << off;
      EXPECT_EQ(at(marks, off), 2u) << std::hex << off;
    }
    // The search covers the whole key, so P_DMA_CTL and P_DMA_DSCR_005 count as DMA keys too.
    const bool dma = std::string(c.key).find("DMA_") != std::string::npos;
    EXPECT_EQ(mon.no_dma_ctl[CARD], dma ? 0 : 1);
  }
}

TEST_F(NodeSvrTest, CommunicationRegisterMarksBothAreas) {
  // The value is stored once, but the marker is set both at the register's place in the common
  // area and at its place in the node register area.
  quiet([&] { mon.init_node_svr(imp_.get(), YAML::Load(section_text("INIT", "    P_CR0033: \"5\"\n")), "INIT"); });
  EXPECT_EQ(imp_->get_cr(33), 5u);
  EXPECT_EQ(at(cnt_->common_area, 0x101008), 2u);
  EXPECT_EQ(at(cnt_->node_reg_area, 0x82008), 2u);
}

TEST_F(NodeSvrTest, JobIdWordsAndMaskWordSetNoMarker) {
  const YAML::Node s = YAML::Load(section_text("INIT", "    DMAATB_JID3: \"FFFF_0000_0000_0042\"\n"));
  int r = 0;
  quiet([&] { r = mon.init_node_svr(imp_.get(), s, "INIT"); });
  EXPECT_EQ(r, 1);
  // Stored whole, top 16 bits included, although the phase is INIT.
  EXPECT_EQ(imp_->dmaatb_jid[3], 0xFFFF000000000042ULL);
}

TEST_F(NodeSvrTest, SectionWithoutNodeSvrOnlySetsPciatbPageSize) {
  int r = -1;
  quiet([&] { r = mon.init_node_svr(imp_.get(), YAML::Load("L_CORE0: {}\n"), "INIT"); });
  // Nothing was loaded, so the result is 0, yet PCIATBA still gets its value 1 and the INIT marker
  // 2.
  EXPECT_EQ(r, 0);
  EXPECT_EQ(imp_->common_area->PCIATBA, 1u);
  EXPECT_EQ(cnt_->common_area->PCIATBA, 2u);
  EXPECT_EQ(imp_->node_reg_area->INTVEC[0], 0u);  // no INIT pass ran
}

TEST_F(NodeSvrTest, OnlyIntvecMaskCountsNothing) {
  int r = -1;
  quiet([&] { r = mon.init_node_svr(imp_.get(), YAML::Load(section_text("INIT", "    INTVEC_MASK: \"7\"\n")), "INIT"); });
  EXPECT_EQ(r, 0);
  // The INIT pass itself fills these with ones, so they get no marker and do not count towards the
  // result; the mask goes to the monitor's per-card field.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(imp_->node_reg_area->INTVEC[i], ~0ULL);
  EXPECT_EQ(mon.intvec_mask[CARD], 7u);
  EXPECT_EQ(at(cnt_->node_reg_area, 0x2000), 0u);
}

TEST_F(NodeSvrTest, ExpdThenInitKeepsMaskedInitAndMarkerThree) {
  // EXPD runs first here, so the INIT value has to overwrite it: STM ends as 2 with its top bits
  // masked off and marker 1|2 = 3. SYNC is named only under EXPD and keeps its 9 and marker 1.
  const YAML::Node s = YAML::Load(
      "NODE_SVR:\n  EXPD:\n    STM: \"FFFF_0000_0000_0001;==,ufix,8B\"\n    SYNC: \"9\"\n"
      "  INIT:\n    STM: \"FFFF_0000_0000_0002\"\n");
  quiet([&] {
    mon.init_node_svr(imp_.get(), s, "EXPD");
    EXPECT_EQ(imp_->node_reg_area->STM, 0xFFFF000000000001ULL);  // EXPD is not masked; comparator dropped
    mon.init_node_svr(imp_.get(), s, "INIT");
  });
  EXPECT_EQ(imp_->node_reg_area->STM, 0x2u);
  EXPECT_EQ(at(cnt_->node_reg_area, 0x0), 3u);
  EXPECT_EQ(imp_->node_reg_area->SYNC, 9u);
  EXPECT_EQ(at(cnt_->node_reg_area, 0x8), 1u);
}

TEST_F(NodeSvrTest, DescriptorWithDollarGivesEachCoreItsOwnKeywords) {
  const YAML::Node s =
      YAML::Load(section_text("INIT", "    DMA_DSCR_H$0$_001: [\"1$0$0\", \"0\", \"0\", \"0\"]\n"));
  quiet([&] { mon.init_node_svr(imp_.get(), s, "INIT"); });
  // word 0 of descriptor 1, channel 0 of cores 0 and 4
  EXPECT_EQ(at(imp_->node_reg_area, 0x10000 + 0 * 0x1000 + 32), 0x100u);
  // The keyword is replaced inside the hexadecimal text, "1$0$0" becoming 100 for core 0 and 140
  // for core 4. Core 4's H channel is number 8, two per core.
  EXPECT_EQ(at(imp_->node_reg_area, 0x10000 + 8 * 0x1000 + 32), 0x140u);
  EXPECT_EQ(at(cnt_->node_reg_area, 0x10000 + 8 * 0x1000 + 32), 2u);
  EXPECT_EQ(at(cnt_->node_reg_area, 0x10000 + 2 * 0x1000 + 32), 0u);  // core 1 untouched
}

TEST_F(NodeSvrTest, OutOfRangeNumbersWriteNothing) {
  const YAML::Node s = YAML::Load(section_text(
      "INIT", "    P_CR1024: \"1\"\n    TPHT16: \"1\"\n    P_DMA_DSCR_128: [\"1\",\"1\",\"1\",\"1\"]\n"
              "    DMA_CTL_H18: [\"1\",\"1\"]\n    UNKNOWN: \"1\"\n"));
  int r = -1;
  const std::string out = stdout_of([&] { r = mon.init_node_svr(imp_.get(), s, "INIT"); });
  EXPECT_EQ(r, 0);
  EXPECT_NE(out.find("out of range"), std::string::npos);
  // Descriptor 128 must not be pulled back onto the last one, 127.
  EXPECT_EQ(imp_->node_reg_area->DMADESP[127].word[0], 0u);
}

TEST_F(NodeSvrTest, KeysThatNameNoRegisterAreRefusedWithALine) {
  // Unknown names, a letter or nothing where a number belongs, and extra characters after a
  // complete name.
  for (const char* key : {"FOO", "TPHTX1", "TPHT", "P_CRx", "INTVEC_MASKS", "STM1"}) {
    SCOPED_TRACE(key);
    imp_->node_reg_area->TPHT[0] = 0;
    // The refusal count and FtStatus outlive a call, so both are set again for each key; a refusal
    // must add 1 and turn FtStatus to 0.
    mon.refused_keys = 0;
    FtStatus = 1;
    const YAML::Node s = YAML::Load(section_text("EXPD", std::string("    ") + key + ": \"5\"\n"));
    const std::string out = stdout_of([&] { mon.init_node_svr(imp_.get(), s, "EXPD"); });
    EXPECT_NE(out.find(std::string("DRK: [Error] ") + key + " in NODE_SVR EXPD of kx" + std::to_string(imp_->card) +
                       " is not a register name; refused."),
              std::string::npos)
        << out;
    EXPECT_EQ(mon.refused_keys.load(), 1);
    EXPECT_EQ(FtStatus.load(), 0);
    EXPECT_EQ(imp_->node_reg_area->TPHT[0], 0u) << "not read as register 0";
  }
}

TEST_F(NodeSvrTest, BadKeywordEvenInUnknownKeyEndsTheMonitor) {
  // The keyword lacks its closing '$'. The value is checked even though its key names no register,
  // so the monitor ends instead of refusing the key.
  const YAML::Node s = YAML::Load(section_text("INIT", "    NOT_A_REGISTER: \"12$0\"\n"));
  EXPECT_EXIT(
      {
        stdout_to_stderr();
        mon.init_node_svr(imp_.get(), s, "INIT");
      },
      ::testing::ExitedWithCode(1), "Illegal description of special keywork");
}

TEST_F(NodeSvrTest, ParallelModeWarnsAndGoesOn) {
  mon.set_flag(ftflag::PARALLEL_CORE);
  const std::string out =
      stdout_of([&] { mon.init_node_svr(imp_.get(), YAML::Load(section_text("INIT", "    STM: \"3\"\n")), "INIT"); });
  EXPECT_NE(out.find("DRK: [Error]  There is NODE_SVR section at Pararell test.\n"), std::string::npos);
  EXPECT_EQ(imp_->node_reg_area->STM, 3u);
}

}  // namespace
