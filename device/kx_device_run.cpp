// Run control: starting a card's cores and DMA for a unit, polling them to
// their end, clearing the control registers before a unit and closing the
// DMA channels after it.
#include <cstdio>

#include "ies_api.h"
#include "kx_device.h"
#include "zr_node.h"
#include "zr_util.h"

namespace {

// The node register area's word at a window-4 offset from 0x200000 on.
uint64_t node_reg_word(Node* node, uint64_t offset) {
  // The area is an array of 64-bit words whose first one stands for offset 0x200000, so offset
  // 0x20a008 is read from index 0xa008 / 8 = 0x1401. The subtraction is unsigned, so a smaller
  // offset would wrap to a huge index.
  return reinterpret_cast<const uint64_t*>(node->node_reg_area)[(offset - 0x200000) / 8];
}

constexpr uint64_t DMACTL_BASE = 0x250000;
constexpr uint64_t DMACTLP_BASE = 0x20a000;
constexpr uint64_t DMADESP_BASE = 0x208000;
constexpr uint64_t DMADES_BASE = 0x210000;

// Two channels share a 0x1000 page, 0x10 apart: channel 5, word 1 gives 0x250000 + 2 * 0x1000 +
// 0x10 + 8 = 0x252018. The DMACTL row in kx_regmap.cpp computes the same place, so the two must
// change together.
uint64_t dmactl_offset(int channel, int word) {
  return DMACTL_BASE + static_cast<uint64_t>(channel / 2) * 0x1000 + static_cast<uint64_t>(channel % 2) * 0x10 +
         static_cast<uint64_t>(word) * 8;
}

}  // namespace

// DMA control is written before the cores are touched, and only while no_dma is 0. Two passes over
// the cores follow, so the starting EXS values go out only after the initial ones have been
// written.
int Device::start(Node* node, YAML::Node) {
  mes("-- %s --\n", "start");
  const int card = node->card;
  if (no_dma(card) == 0) set_dma_ctl(node);
  const std::vector<int> cores = cores_of(card);
  for (int c : cores) {
    Core* k = node->cores[c];
    // A core with exs_init 0 gets no initial write here but can still be started by the second
    // pass.
    if (!k || k->still || k->exs_init == 0) continue;
    write_bar(devwin::BAR4, "EXS", k->exs_init, c, card, 4, 0, 8);
    advance_clock(20);
  }
  for (int c : cores) {
    Core* k = node->cores[c];
    if (!k) continue;
    if (skip_still_core(k, card, c)) continue;
    const uint64_t exs = k->exs_page->EXS;
    write_bar(devwin::BAR4, "EXS", exs, c, card, 1, 0, 8);
    mes("%s: Node%d.Core[%d] started ... (EXS %016llx)\n", type.c_str(), card, c, static_cast<unsigned long long>(exs));
  }
  return 1;
}

int Device::set_dma_ctl(Node* node) {
  mes("-- %s --\n", "set_dma_ctl");
  const int card = node->card;
  char reg[24];
  for (int c = 0; c < devwin::MAX_CORES; ++c)
    for (int channel : {2 * c, 2 * c + 1})
      for (int word : {1, 0}) {
        const uint64_t offset = dmactl_offset(channel, word);
        // Only registers whose mark has the bit of value 2 are written. The DMACTLP pair below has
        // no such test.
        if (!(mark_of(card, devwin::BAR4, offset, nullptr) & 2)) continue;
        std::snprintf(reg, sizeof reg, "DMACTL%02d_%1d", channel, word);
        write_bar(devwin::BAR4, reg, node_reg_word(node, offset), c, card, 1, 0, 8);
      }
  // Word 1 goes before word 0, as in the loop above. Word 0 is the one dma_close writes to close a
  // channel.
  write_bar(devwin::BAR4, "DMACTLP_1", node_reg_word(node, DMACTLP_BASE + 8), 0, card, 1, 0, 8);
  write_bar(devwin::BAR4, "DMACTLP_0", node_reg_word(node, DMACTLP_BASE), 0, card, 1, 0, 8);
  return 1;
}

// Returns 1 only when all the listed cores have stopped, because one flag still at 0 makes the
// product 0; an empty list gives 1. A flag that is set stays set here, so a stopped core's EXS is
// not read again.
int Device::poll_core_stops(int card, const std::vector<int>& cores) {
  int product = 1;
  for (int c : cores) {
    int& flag = stopped_flag(card, c);
    if (!flag) {
      uint64_t exs = 0;
      read_bar(devwin::BAR4, "EXS", &exs, c, card, 4, 0, 8);
      mes("DPI: Polling Node%d.CORE[%d].EXS = %016llx...\n", card, c, static_cast<unsigned long long>(exs));
      // The low two bits of EXS must be exactly 01. The 0xE1 that clear_CORE writes passes this
      // test, while a value ending in 11 does not.
      if ((exs & 3) == 1) {
        flag = 1;
        mes("DPI: Node%d.CORE[%d] stopped.\n", card, c);
      }
    }
    product *= flag;
  }
  return product;
}

// Polls one core, or the card's whole list when core is -1, and then the DMA descriptors unless
// no_dma is already set. Unfinished DMA gives 0 even when the cores have stopped; otherwise the
// cores' product is the result.
int Device::is_stopped(unsigned card_u, int core) {
  mes("-- %s --\n", "is_stopped");
  const int card = static_cast<int>(card_u);
  const std::vector<int> cores = core == -1 ? cores_of(card) : std::vector<int>{core};
  const int product = poll_core_stops(card, cores);
  if (no_dma(card)) return product;
  mes("DPI: Polling Node%d DMA_DSCR ...\n", card);
  char reg[24];
  auto unfinished = [&] {
    // Goes back to 0 so that the next call polls the descriptors again, also when the first
    // descriptor group had already set it to 1.
    no_dma(card) = 0;
    return 0;
  };
  for (int d = 0; d < 128; ++d) {
    if (mark_of(card, devwin::BAR4, DMADESP_BASE + static_cast<uint64_t>(d) * 0x20, nullptr) == 0) continue;
    std::snprintf(reg, sizeof reg, "DMADESP_%03d_0", d);
    uint64_t v = 0;
    read_bar(devwin::BAR4, reg, &v, 0, card, 4, 0, 8);
    const uint64_t state = v & 0xF;
    // States 0 and 0xE both count as finished, and the first descriptor in another state ends the
    // poll.
    if (state != 0 && state != 0xE) return unfinished();
    pdma_done[d] = true;
  }
  mes("DPI: Node%d.P_DMA finished\n", card);
  no_dma(card) = 1;
  for (int c = 0; c < devwin::MAX_CORES; ++c)
    for (int channel : {2 * c, 2 * c + 1})
      for (int d = 0; d < 128; ++d) {
        // Descriptors found finished by an earlier poll are not read again, which shortens
        // repeated polling.
        if (dma_done[channel][d]) continue;
        const uint64_t offset = DMADES_BASE + static_cast<uint64_t>(channel) * 0x1000 + static_cast<uint64_t>(d) * 0x20;
        if (mark_of(card, devwin::BAR4, offset, nullptr) == 0) continue;
        std::snprintf(reg, sizeof reg, "DMADES%02d_%03d_0", channel, d);
        uint64_t v = 0;
        read_bar(devwin::BAR4, reg, &v, c, card, 4, 0, 8);
        const uint64_t state = v & 0xF;
        if (state != 0 && state != 0xE) return unfinished();
        dma_done[channel][d] = true;
      }
  mes("DPI: Node%d.DMA finished\n", card);
  no_dma(card) = 1;
  return product;
}

int Device::dma_close(int card) {
  mes("-- %s --\n", "dma_close");
  write_bar(devwin::BAR4, "DMACTLP_0", 2, 0, card, 1, 0, 8);
  advance_clock(1);
  char reg[24] = {};
  // Even channels are closed first, 0 to 34, then the odd ones, 1 to 35.
  for (int first : {0, 1})
    for (int channel = first; channel < 36; channel += 2) {
      std::snprintf(reg, sizeof reg, "DMACTL%02d_0", channel);
      write_bar(devwin::BAR4, reg, 2, channel, card, 1, 0, 8);
      advance_clock(1);
    }
  uint64_t scratch = 0;
  // The buffer still holds the last name, DMACTL35_0. The value read is dropped; on PCI a read
  // does not overtake posted writes, so the closing writes reach the card first.
  read_bar(devwin::BAR4, reg, &scratch, 0, card, 1, 0, 8);
  return 1;
}

int Device::clear_CORE(int card, int core) {
  write_bar(devwin::BAR4, "EXS", 0xE1, core, card, 1, 0, 8);
  write_bar(devwin::BAR2, "SAR", 0, core, card, 1, 0, 8);
  write_bar(devwin::BAR4, "HCR", 0, core, card, 1, 0, 8);
  write_bar(devwin::BAR4, "EXSRAR", 0, core, card, 1, 0, 8);
  return 1;
}

int Device::clear_NODE(int card) {
  Node* imp = imp_node(card);
  // Without an imp node the register is cleared to 0 instead of taking that node's PCIATBA.
  const uint64_t pciatba = imp ? imp->common_area->PCIATBA : 0;
  write_bar(devwin::BAR2, "PCIATBA", pciatba, 0, card, 1, 0, 8);
  write_bar(devwin::BAR4, "DMACTLP_0", 2, 0, card, 1, 0, 8);
  write_bar(devwin::BAR4, "DMACTLP_1", 0, 0, card, 1, 0, 8);
  write_bar(devwin::BAR4, "PCISYMR0", 0xFFFFFFFF, 0, card, 1, 0, 8);
  write_bar(devwin::BAR4, "PCISYAR0", bar01_sync_offset, 0, card, 1, 0, 8);
  write_bar(devwin::BAR4, "PCIEXC0", ~0ULL, 0, card, 1, 0, 8);
  write_bar(devwin::BAR4, "PCIEXC1", ~0ULL, 0, card, 1, 0, 8);
  char reg[16];
  for (int i = 0; i < 3; ++i) {
    std::snprintf(reg, sizeof reg, "INTVEC%1d", i);
    write_bar(devwin::BAR4, reg, ~0ULL, 0, card, 1, 0, 8);
  }
  for (int i = 0; i < 16; ++i) {
    std::snprintf(reg, sizeof reg, "TPHT%02d", i);
    write_bar(devwin::BAR4, reg, 0, 0, card, 1, 0, 8);
  }
  return 1;
}
