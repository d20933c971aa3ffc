// Register access of the card layer on simulated cards.
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "card_fixture.h"
#include "zr_program.h"

namespace {
using namespace cardtest;
using namespace std::chrono_literals;

// These tests drive the card layer's access functions against two simulated cards and then look
// directly into the cards' nodes to see where each access landed. Register accesses go by name, or
// by raw address under the name "DIRECT", through one of two windows, while memory accesses use a
// third. The layer keeps global state between calls, such as the window last used per card and
// ByteCounter, so the order of calls inside a test matters. Printed traces are captured and
// compared as well, since some calls report instead of accessing.
struct Family {
  const char* name;
  int core;
  bool bar3;
  std::function<uint64_t*(Node&)> field;  // the register's word in the card's node
};

// The highest name of every family, each against the node's own field for
// the register (the simulator's register-area layout).
std::vector<Family> families() {
  // A high core number, so that a lookup losing the core would land in another core's area and
  // fail the comparison.
  constexpr int c = 17;
  // For registers addressed by byte offset from the window base instead of through a field of the
  // node's structures.
  auto raw4 = [](uint64_t off) { return [off](Node& n) { return reinterpret_cast<uint64_t*>(n.space4_base + off); }; };
  auto raw2 = [](uint64_t off) { return [off](Node& n) { return reinterpret_cast<uint64_t*>(n.space2_base + off); }; };
  return {
      {"DMADES35_127_3", 0, true, [](Node& n) { return &n.node_reg_area->DMADES[35][127].word[3]; }},
      {"DMADESP_127_3", 0, true, [](Node& n) { return &n.node_reg_area->DMADESP[127].word[3]; }},
      {"DMACTL35_1", 0, true, [](Node& n) { return &n.node_reg_area->DMACTL_PACK[17].DMACTL[1][1]; }},
      {"DMAJIDR35", 0, true, [](Node& n) { return &n.node_reg_area->DMACTL_PACK[17].DMAJIDR[1]; }},
      {"DMACTLP_1", 0, true, [](Node& n) { return &n.node_reg_area->DMACTLP[1]; }},
      {"DMAATB_JID07", 0, true, raw4(0x222020)},
      {"JIDR17", c, true, [](Node& n) { return &n.cores[17]->sys60_area->JIDR; }},
      {"DIDR17", c, true, [](Node& n) { return &n.cores[17]->sys60_area->DIDR; }},
      {"EXSRAR", c, true, [](Node& n) { return &n.cores[17]->sys60_area->EXSRAR; }},
      {"HCR", c, true, [](Node& n) { return &n.cores[17]->sys60_area->HCR; }},
      {"EXS", c, true, [](Node& n) { return &n.cores[17]->exs_page->EXS; }},
      {"STM", 0, true, [](Node& n) { return &n.node_reg_area->STM; }},
      {"SYNC", 0, true, [](Node& n) { return &n.node_reg_area->SYNC; }},
      {"TPHBP", 0, true, [](Node& n) { return &n.node_reg_area->TPHBP; }},
      {"TPHT15", 0, true, [](Node& n) { return &n.node_reg_area->TPHT[15]; }},
      {"PCIRCVSYC", 0, true, [](Node& n) { return &n.node_reg_area->PCIRCVSYC; }},
      {"CPMC255", 0, true, [](Node& n) { return &n.node_reg_area->CPMC[255]; }},
      {"CPMMR31", 0, true, [](Node& n) { return &n.node_reg_area->CPMMR[31]; }},
      {"PCISYAR3", 0, true, [](Node& n) { return &n.node_reg_area->PCISYAR[3]; }},
      {"PCISYMR3", 0, true, [](Node& n) { return &n.node_reg_area->PCISYMR[3]; }},
      {"PCIEXC1", 0, true, [](Node& n) { return &n.node_reg_area->PCIEXC[1]; }},
      {"P_CR10_23", 0, true, raw4(0x280000 + 31 * 0x1000 + 31 * 8)},
      {"CRD03", c, false, [](Node& n) { return &n.cores[17]->system_area->CRD[3]; }},
      {"PCIATB4095", 0, false, raw2(0x2000000 + 4095 * 8)},
      {"PCIATBA", 0, false, [](Node& n) { return &n.common_area->PCIATBA; }},
      {"DMAATBD255", 0, false, [](Node& n) { return &n.common_area->DMAATBD[255]; }},
      {"DMAATB255_255", 0, false, [](Node& n) { return &n.common_area->DMAATB[255][255]; }},
      {"CR1023", 0, false, [](Node& n) { return &n.common_area->CR[31][31]; }},
      {"USRCC", c, false, [](Node& n) { return &n.cores[17]->user_area->USRCC; }},
      {"PMC20", c, false, [](Node& n) { return &n.cores[17]->user_area->PMC[20]; }},
      {"TMP_ICE", c, false, [](Node& n) { return &n.cores[17]->user_area->TMP_ICE; }},
      {"PSW", c, false, [](Node& n) { return &n.cores[17]->user_area->PSW; }},
      {"IC", c, false, [](Node& n) { return &n.cores[17]->user_area->IC; }},
      {"ICE", c, false, [](Node& n) { return &n.cores[17]->user_area->ICE; }},
      {"VIXR", c, false, [](Node& n) { return &n.cores[17]->user_area->VIXR; }},
      {"VL", c, false, [](Node& n) { return &n.cores[17]->user_area->VL; }},
      {"PVL32", c, false, [](Node& n) { return &n.cores[17]->user_area->PVL32; }},
      {"PVL16", c, false, [](Node& n) { return &n.cores[17]->user_area->PVL16; }},
      {"SAR", c, false, [](Node& n) { return &n.cores[17]->user_area->SAR; }},
      {"PMMR", c, false, [](Node& n) { return &n.cores[17]->user_area->PMMR; }},
      {"PMCR3", c, false, [](Node& n) { return &n.cores[17]->user_area->PMCR[3]; }},
      {"SR63", c, false, [](Node& n) { return &n.cores[17]->user_area->SR[63]; }},
      {"VR63_255", c, false, [](Node& n) { return &n.cores[17]->user_area->VR[63][255]; }},
      {"VM15_003", c, false, [](Node& n) { return &n.cores[17]->user_area->VM[15][3]; }},
      {"ATB31_255", c, false, [](Node& n) { return &n.cores[17]->system_area->ATB[31][255]; }},
      {"ATBD31", c, false, [](Node& n) { return &n.cores[17]->system_area->ATBD[31]; }},
  };
}

// Written by name, read back by name, and found in the card's node at the
// register's space-2 or space-4 address.
TEST_F(CardLayer, RegistersByNameAreTheNodesRegisters) {
  uint64_t value = 0x5A5A000000000001ULL;  // low bits 01: EXS stays stopped
  for (const Family& f : families()) {
    SCOPED_TRACE(f.name);
    // Every family gets its own value, so a word left by an earlier family cannot pass for this
    // one. The step leaves the low 16 bits at 0x0001, which keeps the stopped state in EXS.
    value += 0x10000;
    write_svr_FPGA(f.name, value, f.core, 1, 0);
    unsigned long long back = 0;
    read_svr_FPGA(f.name, &back, f.core, 1, 0);
    EXPECT_EQ(back, value);
    // Reading back by name alone would also succeed if write and read shared a wrong address; the
    // node's field is the independent check.
    uint64_t* field = f.field(*card1);
    const uint64_t base = f.bar3 ? card1->space4_base : card1->space2_base;
    EXPECT_EQ(*field, value) << "the card's node holds it";
    // The translated address is the offset inside the window, with SVR_BAR3 added for registers of
    // the space-4 window.
    EXPECT_EQ(get_svr_base_addr(f.name, f.core),
              (f.bar3 ? SVR_BAR3 : 0u) | static_cast<uint32_t>(reinterpret_cast<uint64_t>(field) - base));
    EXPECT_NE(*f.field(*card0), value) << "another card";
  }
}

// Until a PCI probe fills it, the simulated card set fills the driver's BAR table.
TEST_F(CardLayer, DriverBarTableHoldsTheSimulatedCards) {
  for (int c : {0, 1}) {
    EXPECT_EQ(wq_dma_bar.addr[c][0], kxsim::bar_address(c, 0));
    EXPECT_EQ(wq_dma_bar.size[c][0], 0x8000000u);
    EXPECT_EQ(wq_dma_bar.size[c][1], 0x2200000u);
    EXPECT_EQ(wq_dma_bar.size[c][3], 0x800000u);
  }
  // The table index is not the BAR number: index 3 is BAR4.
  EXPECT_STREQ(wq_dma_bar.name[3], "BAR4");
}

TEST_F(CardLayer, RawAddressesSelectTheWindowByBit31) {
  // Bit 31 picks the window and is then removed, so both writes use offset 0x10 but reach
  // different registers.
  write_svr_FPGA("DIRECT", 0x1234, 0, 0, 0x80000010ULL);
  write_svr_FPGA("DIRECT", 0x5678, 0, 0, 0x10);
  EXPECT_EQ(word(card0, 4, 0x10), 0x1234u) << "BAR3 offset 0x10: in core 0's EXS page";
  EXPECT_EQ(card0->cores[0]->user_area->PMC[1], 0x5678u) << "BAR2 offset 0x10";
  EXPECT_EQ(card0->cores[0]->exs_page->EXS & 3, 1u) << "EXS itself untouched";
  // Two writes of 8 bytes each.
  EXPECT_EQ(ByteCounter, 16u);
}

TEST_F(CardLayer, CoreMinusOneTracesInsteadOfAccessing) {
  write_svr_FPGA("PSW", 7, 0, 0, 0);
  begin_capture();
  // With core -1 the last argument is only printed as the address; the PSW of 7 written above must
  // survive.
  write_svr_FPGA("PSW", 5, -1, 0, 0x123);
  unsigned long long out = 0x99;
  read_svr_FPGA("PSW", &out, -1, 1, 0x456);
  const std::string text = end_capture();
  EXPECT_EQ(card0->cores[0]->user_area->PSW, 7u);
  EXPECT_EQ(out, 0x99u) << "a read leaves the cell as it was";
  EXPECT_NE(text.find("WQ_debug_QEMU_ON final_check NODE#00 addr=0x0000000000000123 data=0x0000000000000005 name=PSW "
                      "write_svr_FPGA:imp_api("),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("WQ_debug_QEMU_ON final_check NODE#01 addr=0x0000000000000456 data=0xffffffffffffffff name=PSW "
                      "read_svr_FPGA:imp_api("),
            std::string::npos)
      << text;
  // The window bookkeeping of card 1 still runs for a traced access.
  EXPECT_EQ(sync_flg[1], 2);
  // One real and two traced accesses, 8 bytes each: traced ones count too.
  EXPECT_EQ(ByteCounter, 24u);
}

TEST_F(CardLayer, UnknownNameIsSkipped) {
  // A non-zero mark, so that an unknown name falling through to this register would be noticed.
  card0->cores[0]->user_area->USRCC = 0x77;
  begin_capture();
  write_svr_FPGA("NOSUCH", 5, 0, 0, 0);
  unsigned long long out = 0x42;
  read_svr_FPGA("NOSUCH", &out, 0, 0, 0);
  const std::string text = end_capture();
  EXPECT_EQ(count(text, "DPI: [Error] cannot translate NOSUCH to GS addr.\n"), 2);
  EXPECT_EQ(card0->cores[0]->user_area->USRCC, 0x77u) << "core 0's USRCC is not reached";
  EXPECT_EQ(out, 0x42u);
  // A skipped access is not counted, unlike a traced one.
  EXPECT_EQ(ByteCounter, 0u);
}

// The layer remembers per card whether registers or memory were used last and synchronises only on
// a change. Each pair of equal accesses below must therefore print its switch line once, on the
// first of the two.
TEST_F(CardLayer, WindowSwitchProtocol) {
  unsigned long long v = 0;
  begin_capture();
  read_svr_FPGA("PSW", &v, 0, 0, 0);
  read_svr_FPGA("PSW", &v, 0, 0, 0);
  EXPECT_EQ(end_capture(), "") << "no memory access yet: the switch prints nothing";
  begin_capture();
  fpga_mem_write8B(0x1000, 1, 0, 0);
  fpga_mem_write8B(0x1008, 2, 0, 0);
  std::string text = end_capture();
  EXPECT_EQ(count(text, "WQ_DUMP NODE=0 sync_svr20 sync_BAR2toBAR01:imp_api("), 1) << text;
  begin_capture();
  read_svr_FPGA("PSW", &v, 0, 0, 0);
  read_svr_FPGA("PSW", &v, 0, 0, 0);
  text = end_capture();
  EXPECT_EQ(count(text, "WQ_DUMP NODE=0 sync_memrd sync_BAR01toBAR2:imp_api("), 1) << text;
  begin_capture();
  // Card 0 has switched back and forth by now; card 1 has its own state and needs no
  // synchronisation.
  read_svr_FPGA("PSW", &v, 0, 1, 0);
  EXPECT_EQ(end_capture(), "") << "card 1 has not used its memory window";

  // The dummy writes of the debug switches.
  WQ_debug_setpci_dmyA = WQ_debug_setpci_dmyB = true;
  // The dummy write stores zero, so 0x99 is planted before each switch to make it visible.
  uint64_t* dummy = reinterpret_cast<uint64_t*>(card0->space2_base + 0x120000);
  *dummy = 0x99;
  begin_capture();
  fpga_mem_read8B(0x1000, &v, 0, 0);
  EXPECT_EQ(*dummy, 0u) << "switching to the memory window";
  *dummy = 0x99;
  read_svr_FPGA("PSW", &v, 0, 0, 0);
  EXPECT_EQ(*dummy, 0u) << "switching to the register windows";
  text = end_capture();
  EXPECT_EQ(count(text, "WQ_DUMP NODE=0 sync_dmy20 sync_BAR01toBAR2:imp_api("), 1) << text;
  EXPECT_EQ(count(text, "sync_svr20"), 1) << text;
  // The three memory addresses lie in the same 64 MiB page, so PCIATB is set once. That gives 6 +
  // 1 + 3 = 10 counted accesses, or 80 bytes.
  EXPECT_EQ(ByteCounter, 10u * 8) << "six register reads, one PCIATB write, three memory words; no dummy write";
}

TEST_F(CardLayer, ConditionalWriters) {
  // A control node whose register fields serve as marks: a field holding 2 lets the register of
  // the same name be written to the card.
  Node ctl(1, "Exp", 0, 0);
  ctl.cores[0]->user_area->PSW = 2;  // PSW marked for transfer
  struct Case {
    const char* name;
    Node* ctl;
    int force;
    bool written;
  } cases[] = {{"SAR", nullptr, 0, true},  {"SAR", &ctl, 0, false}, {"PSW", &ctl, 0, true},
               {"SAR", &ctl, 1, true},     {"PMC00", &ctl, 0, true}, {"PMC01", &ctl, 0, false}};
  uint64_t value = 100;
  for (const Case& c : cases) {
    // A fresh value per case, because a skipped write would otherwise be hidden by an equal value
    // from an earlier case.
    ++value;
    writeSVR_CORE(c.name, value, 0, 0, c.ctl, c.force);
    unsigned long long back = 0;
    read_svr_FPGA(c.name, &back, 0, 0, 0);
    EXPECT_EQ(back == value, c.written) << c.name << " force " << c.force << (c.ctl ? " with" : " without");
  }
  writeSVR_NODE("PCIATBA", 0x55, 0, &ctl);
  EXPECT_EQ(card0->common_area->PCIATBA, 0u) << "not marked";
  // The same call now succeeds, so only the mark made the difference.
  ctl.common_area->PCIATBA = 2;
  writeSVR_NODE("PCIATBA", 0x55, 0, &ctl);
  EXPECT_EQ(card0->common_area->PCIATBA, 0x55u);
  writeSVR_DMU("STM", 0x66, 0, 0, nullptr);
  EXPECT_EQ(card0->node_reg_area->STM, 0x66u);
  writeSVR_DMU("SYNC", 0x66, 0, 0, &ctl);
  EXPECT_EQ(card0->node_reg_area->SYNC, 0u) << "a BAR3 register finds no mark in the space-2 image";
}

TEST_F(CardLayer, Readers) {
  // Different values in cores 0 and 5 tell which core a reader used; 44 is the 2c in the printed
  // line further down.
  card0->cores[0]->user_area->SR[4] = 44;
  card0->cores[5]->user_area->SR[4] = 45;
  unsigned long long v = 0;
  readSVR_CORE("SR04", &v, 5, 0, nullptr);
  EXPECT_EQ(v, 45u);
  readSVR_DMU("SR04", &v, 0, 0, nullptr);
  EXPECT_EQ(v, 44u);
  // This reader takes no core and uses core 0.
  readSVR_NODE("SR04", &v, 0, nullptr);
  EXPECT_EQ(v, 44u);
  begin_capture();
  readSVR_DGU("SR04", &v, 5, 0, nullptr);
  EXPECT_EQ(end_capture(), "DPI: read DGU SVR \"SR04\" [000000000000002c]\n") << "core 0 whatever the core";
}

TEST_F(CardLayer, CheckInitialized) {
  EXPECT_EQ(check_initialized(&cards), 1);
  // Only the second card is faulty, so a check that stopped after the first would still return 1.
  ASSERT_TRUE(kxsim_set_faults("uninit:card=1"));
  EXPECT_EQ(check_initialized(&cards), 0);
  kxsim_clear_faults();
  // The first constant holds the expected bits and the second sets bits that the check ignores;
  // the two do not overlap.
  write_svr_FPGA("DIRECT", 0x4000000200FC0000ULL | 0x0FFFFFF0FF00FFFFULL, 0, 0, 0x14A0000);
  EXPECT_EQ(check_initialized(&cards), 1) << "bits outside the mask";
  // Bit 17 is zero in the expected value, so flipping it sets it. The check thus covers bits that
  // must be clear as well as bits that must be set.
  write_svr_FPGA("DIRECT", 0x4000000200FC0000ULL ^ (1ULL << 17), 0, 0, 0x14A0000);
  EXPECT_EQ(check_initialized(&cards), 0) << "a masked bit";
  Node none(0, "Exp", 0, 0);
  // With no cards listed there is nothing to fail.
  EXPECT_EQ(check_initialized(&none), 1);
}

TEST_F(CardLayer, DumpOfACore) {
  write_svr_FPGA("SR05", 0x55, 2, 0, 0);
  write_svr_FPGA("ATB31_255", 0x31, 2, 0, 0);
  const std::string path = testing::TempDir() + "card_dump.txt";
  begin_capture();
  fpga_dump(path.c_str(), 2, 0);
  end_capture();
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // The groups come in a fixed order, and the indexes below are sums of the group sizes before
  // them. Each of the two DMA channels has 2 control words and 128 descriptors of 4 words, 514
  // lines; each ATB directory has its own word and 256 entries, 257 lines. The total is 75143.
  ASSERT_EQ(lines.size(), 1u + 21 + 9 + 4 + 64 + 2 * (2 + 512) + 32 * 257 + 256 * 257);
  EXPECT_EQ(lines[0], "USRCC: 0000000000000000");
  EXPECT_EQ(lines[1 + 21 + 1], "EXS: 00000000000000e1");
  EXPECT_EQ(lines[1 + 21 + 9 + 4 + 5], "SR05: 0000000000000055");
  // Channel numbers run two per core, so core 2 starts at 04.
  EXPECT_EQ(lines[1 + 21 + 9 + 4 + 64], "DMACTL04_0: 0000000000000002");
  EXPECT_EQ(lines[1 + 21 + 9 + 4 + 64 + 2 * 514 + 32 * 257 - 1], "ATB31_255: 0000000000000031");
  EXPECT_EQ(lines.back(), "DMAATB255_255: 0000000000000000");
  std::remove(path.c_str());
  begin_capture();
  // A path that cannot be opened is reported on standard output, and the call returns.
  fpga_dump("/nonexistent-dir/dump.txt", 0, 0);
  EXPECT_NE(end_capture().find("@@@ ERROR No such file or directory: /nonexistent-dir/dump.txt fpga_dump:imp_api("),
            std::string::npos);
}

// A program loaded and started by name runs on the simulated card to MONC.
TEST_F(CardLayer, ExsStartRunsAProgramAndADmaControlRunsADescriptor) {
  // Two instructions load 0x1234 and 0x99 into registers 1 and 2, and the third is the MONC that
  // stops the core.
  const std::vector<uint64_t> program = {zrtest::inst_word(0x06, 1, 0, 0, 0x1234),
                                         zrtest::inst_word(0x06, 2, 0, 0, 0x99), zrtest::inst_word(0x3F, 0, 0, 0)};
  begin_capture();
  for (size_t i = 0; i < program.size(); ++i) fpga_mem_write8B(zrtest::PROGRAM_BASE + i * 8, program[i], 0, 0);
  char name[16];
  // Entry i maps 64 MiB page i onto itself, so the 256 entries cover 16 GiB one to one and the
  // program's address is the same before and after translation.
  for (int i = 0; i < 256; ++i) {
    std::snprintf(name, sizeof name, "ATB00_%03d", i);
    write_svr_FPGA(name, static_cast<uint64_t>(i) << 26, 3, 0, 0);
  }
  // 5 is the valid bit plus page class 2, matching the 64 MiB step of the entries. Translation and
  // IC have to be in place before the core is started.
  write_svr_FPGA("ATBD00", 5, 3, 0, 0);
  write_svr_FPGA("IC", zrtest::PROGRAM_BASE, 3, 0, 0);
  FPGA_start_CORE(0xE2, 3, 0);
  unsigned long long exs = 0;
  // The core runs while this thread polls. The loop ends when the low EXS bits read 1, stopped, or
  // after 50000 polls, at least five seconds, so a hung core fails the test instead of blocking
  // it.
  for (int i = 0; i < 50000 && (exs & 3) != 1; ++i) {
    read_svr_FPGA("EXS", &exs, 3, 0, 0);
    std::this_thread::sleep_for(100us);
  }
  unsigned long long pmc = 0, sr1 = 0;
  read_svr_FPGA("PMC00", &pmc, 3, 0, 0);
  read_svr_FPGA("SR01", &sr1, 3, 0, 0);
  EXPECT_EQ(exs & 3, 1u);
  EXPECT_NE(exs & (1ULL << 44), 0u) << "stopped on MONC";
  // Three instructions ran, the MONC included.
  EXPECT_EQ(pmc, program.size());
  EXPECT_EQ(sr1, 0x1234u);

  // Privileged descriptor 0: 8 bytes of card memory from 0x100000 to 0x180000.
  write_svr_FPGA("DMADESP_000_1", 8 | (6ULL << 40) | (6ULL << 36), 0, 0, 0);
  // The source is the start of the program loaded above, which is why the copied word is compared
  // with program[0].
  write_svr_FPGA("DMADESP_000_2", zrtest::PROGRAM_BASE, 0, 0, 0);
  write_svr_FPGA("DMADESP_000_3", 0x180000, 0, 0, 0);
  // Word 0 is the one polled for completion, so it is written last, once length, source and
  // destination are in place.
  write_svr_FPGA("DMADESP_000_0", 1, 0, 0, 0);
  write_svr_FPGA("DMACTLP_1", 0, 0, 0, 0);
  write_svr_FPGA("DMACTLP_0", 1, 0, 0, 0);
  unsigned long long status = 0;
  // Completion shows as 0xE in the low four bits; the wait is bounded like the one for the core.
  for (int i = 0; i < 50000 && (status & 0xF) != 0xE; ++i) {
    read_svr_FPGA("DMADESP_000_0", &status, 0, 0, 0);
    std::this_thread::sleep_for(100us);
  }
  unsigned long long copied = 0;
  fpga_mem_read8B(0x180000, &copied, 0, 0);
  end_capture();
  EXPECT_EQ(status & 0xF, 0xEu);
  EXPECT_EQ(copied, program[0]);
  write_svr_FPGA("DMACTLP_0", 2, 0, 0, 0);
}

// The sweeper thread's accesses take the main thread's lock.
TEST_F(CardLayer, AccessesFromTwoThreads) {
  constexpr int N = 2000;
  // Each thread keeps to its own core, so the register values cannot mix; what they share is the
  // layer's global state.
  auto work = [](int core) {
    for (int i = 0; i < N; ++i) {
      write_svr_FPGA("SR01", static_cast<uint64_t>(i), core, 0, 0);
      unsigned long long v = 0;
      read_svr_FPGA("SR01", &v, core, 0, 0);
    }
  };
  std::thread sweeper(work, 1);
  work(2);
  sweeper.join();
  // Two threads with N writes and N reads each make 8000 accesses, 64000 bytes. An update lost
  // between the threads would leave the sum short.
  EXPECT_EQ(ByteCounter, 4u * N * 8);
  EXPECT_EQ(card0->cores[1]->user_area->SR[1], N - 1u);
}

TEST_F(CardLayer, UnmappedWindowsAndBadCards) {
  // The pointer is put back before the checks, so TearDown can still unmap the real window.
  void* saved = gMM_bar2[1];
  gMM_bar2[1] = nullptr;
  begin_capture();
  unsigned long long v = 5;
  read_svr_FPGA("PSW", &v, 0, 1, 0);
  write_svr_FPGA("PSW", 1, 0, 9, 0);
  // Bit 31 is clear, so this is an offset into the BAR2 window, far beyond its end.
  write_svr_FPGA("DIRECT", 1, 0, 0, 0x7FFFFFF8);
  const std::string text = end_capture();
  gMM_bar2[1] = saved;
  // A refused read leaves the caller's variable alone.
  EXPECT_EQ(v, 5u);
  EXPECT_NE(text.find("WQ: [Error] register window of card 1 is not mapped: PSW not accessed"), std::string::npos);
  EXPECT_NE(text.find("WQ: [Error] card 9 is not 0-7: PSW not accessed"), std::string::npos);
  EXPECT_NE(text.find("WQ: [Error] register address 0x7ffffff8 lies outside the window"), std::string::npos);
}

TEST_F(CardLayer, PresetAndUnmapBars) {
  Node closed(0, "Exp", 0, 0);
  // The fixture opens cards 0 and 1 only.
  closed.node_list = {2};
  begin_capture();
  EXPECT_EQ(preset_bars(&closed), -1) << "card 2 is not open";
  end_capture();
  Node empty(0, "Exp", 0, 0);
  EXPECT_EQ(preset_bars(&empty), 1);
  // A failing unmap is reported and the others still go.
  Node bad(0, "Exp", 0, 0);
  bad.node_list = {5};
  // Address 1 is not page aligned, so munmap rejects it without touching any mapping.
  gMM_bar01[5] = reinterpret_cast<void*>(1);
  testing::internal::CaptureStderr();
  // The result is still 1: the failure shows only in the message on standard error.
  EXPECT_EQ(unmap_bars(&bad), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  // Clears the invalid pointer so that no later test takes card 5 for mapped.
  gMM_bar01[5] = nullptr;
  EXPECT_EQ(count(err, "munmap: "), 1) << err;
}

}  // namespace
