// Start of a loaded case on the cards, the stop check, and the close of the
// DMA engines.
#include <algorithm>
#include <functional>
#include <unistd.h>

#include "wq_card_run.h"
#include "wq_driver.h"
#include "wq_setenv.h"
#include "wq_target.h"
#include "zr_node.h"
#include "zr_util.h"

// Starts the cores and DMA engines of the listed cards from register values in the image, polls
// them until they stop, and closes the engines. fpga_start releases the cores first and then calls
// set_dma_ctl. is_stopped_FPGA is meant to be called repeatedly: it records what has stopped in
// the two flag arrays, so finished parts are not read again. fpga_stop_cores uses the same flags
// to find the cores still running.
#define WQ_AT __func__, "imp_start", __LINE__

// Indexed card * 18 + core, so card 2, core 3 is entry 39; core numbers must stay below 18. 0
// means still to be polled, 1 means stopped or never started.
int gCORE_stop_flag[8 * 18];
int gDMU_stop_flag[8];

namespace {

// The card number indexes peers and the flag arrays, so callers test valid() first.
Node* card_node(Node* node, int card) { return node->peers[card] ? node->peers[card] : node; }

std::vector<int> ordered(const std::vector<int32_t>& v) {
  std::vector<int> out(v.begin(), v.end());
  if (WQ_reverse_start) std::sort(out.begin(), out.end(), std::greater<int>());
  return out;
}

// The full range counts the given node's cores, while the restricted one is the core_list of the
// card's own node.
std::vector<int> core_range(Node* given, Node* cn) {
  if (WQ_dma_core_des == 0) {
    std::vector<int> all;
    for (uint32_t c = 0; c < given->core_count; ++c) all.push_back(static_cast<int>(c));
    return all;
  }
  return std::vector<int>(cn->core_list.begin(), cn->core_list.end());
}

bool valid(int card) { return card >= 0 && card < 8; }

uint64_t image(Node* n, uint32_t a) {
  const uint64_t* w = svr_image_word(n, a);
  return w ? *w : 0;
}

// word starts at 0, so a read that delivers nothing leaves the register unmarked and put does not
// write it.
bool marked(Node* ctl, uint32_t address) {
  uint64_t word = 0;
  ctl->read_gs_data(address, &word, 8, 0, 2);
  return (reverse_endian(word, 8) >> 1) & 1;
}

// Without a companion the register is always written; with one, only if the companion has it
// marked.
void put(Node* cn, uint32_t a, int card) {
  if (cn->companion && !marked(cn->companion, a)) return;
  svr_write(a, image(cn, a), card);
}

}  // namespace

void fpga_start(Node* node, const YAML::Node&, unsigned int*) {
  for (int card : ordered(node->node_list)) {
    if (!valid(card)) continue;
    Node* cn = card_node(node, card);
    gDMU_stop_flag[card] = 0;
    for (int c : ordered(cn->core_list)) {
      Core* core = c < static_cast<int>(cn->core_count) ? cn->cores[c] : nullptr;
      // The flag is preset so that the stop check does not wait for a core that never runs. A
      // started core's flag is left as it was, so it must be 0 beforehand for the core to be
      // polled.
      if (core && core->still) {
        gCORE_stop_flag[card * 18 + c] = 1;
        output_log("FPGA: Node%d.Core[%d] does not start because of still flag..\n", card, c);
        continue;
      }
      const uint64_t exs = image(cn, svra::EXS(c));
      FPGA_start_CORE(exs, c, card);
      output_log("FPGA: Node%d.Core[%d] started ... (EXS %016llx)\n", card, c, static_cast<unsigned long long>(exs));
    }
  }
  set_dma_ctl(node);
}

void set_dma_ctl(Node* node) {
  for (int card : ordered(node->node_list)) {
    if (!valid(card)) continue;
    Node* cn = card_node(node, card);
    std::vector<int> range = core_range(node, cn);
    if (WQ_reverse_start) std::sort(range.begin(), range.end(), std::greater<int>());
    // Even channels go before odd ones: cores 0 and 1 give 0, 2, 1, 3, or 2, 0, 3, 1 in reverse.
    // Word 1 of a channel is written before word 0, and the privileged pair comes last.
    for (int e = 0; e < 2; ++e)
      for (int c : range) {
        put(cn, svra::DMACTL(2 * c + e, 1), card);
        put(cn, svra::DMACTL(2 * c + e, 0), card);
      }
    put(cn, svra::DMACTLP(1), card);
    put(cn, svra::DMACTLP(0), card);
    std::printf("WQ_DUMP DMA NODE=%d started %s:%s(%d)\n", card, WQ_AT);
  }
}

void is_stopped_FPGA(Node* node, int* stopped) {
  const useconds_t us = static_cast<useconds_t>(wq_card_run_switches().polling_us);
  // Sleeps before and after the read, so at 100 microseconds a scan of 128 descriptors takes at
  // least 25.6 ms.
  auto read = [&](uint32_t a, int card) {
    if (us) ::usleep(us);
    const uint64_t v = svr_read(a, card);
    if (us) ::usleep(us);
    return v;
  };
  auto busy = [](uint64_t v) { return (v & 0xF) != 0 && (v & 0xF) != 0xE; };
  int result = 1;
  for (int card : node->node_list) {
    if (!valid(card)) continue;
    Node* cn = card_node(node, card);
    for (int c : cn->core_list) {
      int& flag = gCORE_stop_flag[card * 18 + c];
      if (flag == 0) {
        const uint64_t exs = read(svra::EXS(c), card);
        output_log("DPI: Polling Node%d.CORE[%d].EXS = %016llx...\n", card, c, static_cast<unsigned long long>(exs));
        // Low bits 01 mean stopped; 11 does not. Once set, the flag spares later calls this read.
        if ((exs & 3) == 1) {
          flag = 1;
          output_log("DPI: Node%d.CORE[%d] stopped.\n", card, c);
        }
      }
      result *= flag;
    }
    if (gDMU_stop_flag[card] == 0) {
      bool idle = true;
      for (int d = 0; d < 128 && idle; ++d) idle = !busy(read(svra::DMADESP(d, 0), card));
      if (idle) {
        output_log("DPI: Node%d.P_DMA finished\n", card);
        // Set provisionally: a busy descriptor found below clears it and ends the scan, and the
        // next call begins again with the privileged ring.
        gDMU_stop_flag[card] = 1;
        const std::vector<int> range = core_range(node, cn);
        for (int e = 0; e < 2 && gDMU_stop_flag[card]; ++e)
          for (size_t k = 0; k < range.size() && gDMU_stop_flag[card]; ++k)
            for (int d = 0; d < 128; ++d)
              if (busy(read(svra::DMADES(2 * range[k] + e, d, 0), card))) {
                gDMU_stop_flag[card] = 0;
                break;
              }
        if (gDMU_stop_flag[card]) output_log("DPI: Node%d.DMA finished\n", card);
      }
    }
    result *= gDMU_stop_flag[card];
  }
  *stopped = result;
}

void fpga_close(Node* node) {
  for (int card : node->node_list) {
    if (!valid(card)) continue;
    std::vector<int> range = core_range(node, node);
    // A card is left wholly alone when the range is empty, its privileged engine included.
    if (range.empty()) continue;
    write_svr_FPGA("DIRECT", 2, range.front(), card, svra::DMACTLP(0));
    for (int e = 0; e < 2; ++e)
      for (int c : range) svr_write(svra::DMACTL(2 * c + e, 0), 2, card);
  }
}

void fpga_stop_cores(Node* node) {
  for (int card : node->node_list) {
    if (!valid(card)) continue;
    Node* cn = card_node(node, card);
    for (int c : cn->core_list)
      if (gCORE_stop_flag[card * 18 + c] == 0) {
        // Writes the value that is_stopped_FPGA accepts as stopped. The flag stays 0, so a later
        // check still reads EXS from the card.
        svr_write(svra::EXS(c), 1, card);
        output_log("FPGA: Node%d.Core[%d] stopped after the time-out\n", card, c);
      }
  }
}
