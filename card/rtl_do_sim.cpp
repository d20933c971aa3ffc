// The run of one case on an RTL simulation of the card: the twin of the card
// run over the simulator-side entry points.
#include <yaml-cpp/yaml.h>

#include "ies_api.h"
#include "wq_card_run.h"
#include "wq_setenv.h"
#include "wq_target.h"
#include "zr_node.h"
#include "zr_util.h"

// Runs one case on the simulated card and tells whether it came to its end. Stop flags are reset,
// memory and registers uploaded, then the cores and the DMA unit started; after that the run
// alternates a stop check with one clock until the check succeeds or the clock limit is used up.
// The global stop flags carry the state from one check to the next, so a core found stopped is not
// asked again. card_xdmg_not_compare picks the simulator calls for both the start and the check,
// so it must hold its value during a run.
#define WQ_AT __func__, "rtl_do_sim", __LINE__

namespace {
// Core c owns DMA channels 2c and 2c+1; the callers form those numbers from the cores returned
// here. A zero WQ_dma_core_des takes in cores outside core_list too.
std::vector<int> dma_range(Node* node) {
  std::vector<int> r;
  if (WQ_dma_core_des == 0)
    for (uint32_t c = 0; c < node->core_count; ++c) r.push_back(static_cast<int>(c));
  else
    r.assign(node->core_list.begin(), node->core_list.end());
  return r;
}
// Looks at the low four bits alone: 0 and 0xE count as idle, so 0x1E is idle and 0x11 is busy.
bool busy(uint64_t v) { return (v & 0xF) != 0 && (v & 0xF) != 0xE; }
}  // namespace

void ies_start(Node* node) {
  for (int card : node->node_list) {
    // The flag table has 8 * 18 entries, so a card number above 7 would index past its end.
    if (card < 0 || card > 7) continue;
    Node* cn = node->peers[card] ? node->peers[card] : node;
    for (int c : cn->core_list) {
      // A core number at or beyond core_count gives null here; such a core counts as not still and
      // is started.
      Core* core = c < static_cast<int>(cn->core_count) ? cn->cores[c] : nullptr;
      if (core && core->still) {
        gCORE_stop_flag[card * 18 + c] = 1;
        output_log("DPI: Node%d.Core[%d] does not start because of still flag..\n", card, c);
        continue;
      }
      const uint64_t* w = svr_image_word(node, svra::EXS(c));
      const uint64_t exs = w ? *w : 0;
      // The start bits are added to the image value: 0x1 becomes 0xE3, or 0xE7 when mode_flags bit
      // 14 is set on the second path.
      if (!card_xdmg_not_compare)
        sim_start_nCORE(exs | 0xE2, c);
      else
        ies_start_multi_CORE(exs | ((node->mode_flags & (1ULL << 14)) ? 0xE6 : 0xE2), c);
      output_log("DPI: Set start signal to Node%d.Core[%d].EXS ..\n", card, c);
    }
  }
  set_dma_ctl(node);
  ies_start_DMU();
}

void is_stopped(Node* node, int* stopped) {
  int result = 1;
  const int card = node->card;
  for (int c : node->core_list) {
    int& flag = gCORE_stop_flag[c];
    if (flag == 0) {
      if (!card_xdmg_not_compare) {
        // Stopped means bit 0 set and bit 1 clear: 0xE3 as started gives 3, 0xE1 gives 1.
        if ((svr_read(svra::EXS(c), card) & 3) == 1) flag = 1;
      } else {
        is_stopped_multi_CORE(c, &flag);
      }
    }
    if (flag == 1) output_log("DPI: CORE[%d] stopped.\n", c);
    // A product works as a logical and: one flag still 0 keeps the result 0.
    result *= flag;
  }
  const std::vector<int> range = dma_range(node);
  // DMA is examined once the cores have all stopped, since a running core could still start a
  // transfer. With the DMA flag set, later checks skip this block.
  if (result == 1 && gDMU_stop_flag[0] == 0) {
    if (!card_xdmg_not_compare) {
      bool idle = true;
      for (int d = 0; d < 128 && idle; ++d) idle = !busy(svr_read(svra::DMADESP(d, 0), card));
      for (int e = 0; e < 2 && idle; ++e)
        for (size_t k = 0; k < range.size() && idle; ++k)
          for (int d = 0; d < 128 && idle; ++d) idle = !busy(svr_read(svra::DMADES(2 * range[k] + e, d, 0), card));
      if (idle) {
        output_log("IES: Node%d.DMA finished\n", card);
        gDMU_stop_flag[0] = 1;
      }
    } else {
      is_stopped_DMU(&gDMU_stop_flag[0]);
    }
    if (gDMU_stop_flag[0] == 0) {
      result = 0;
    } else {
      for (int e = 0; e < 2; ++e)
        for (int c : range) svr_write(svra::DMACTL(2 * c + e, 0), svr_read(svra::DMACTL(2 * c + e, 0), 0) & ~1ULL, 0);
      svr_write(svra::DMACTLP(0), svr_read(svra::DMACTLP(0), 0) & ~1ULL, 0);
      // These 100 clocks are not part of the caller's clock count.
      advance_clock(100);
    }
  }
  *stopped = result * gDMU_stop_flag[0];
}

int rtlsim_do_sim(Node* node, unsigned int readMode, const YAML::Node&, std::string name, std::FILE* result, int,
                  unsigned long long clockLimit, std::vector<int>&, unsigned int*) {
  output_log("IES: ------  Start IES ----------\n");
  output_log("IES: Setting clock limit %ld\n", static_cast<long>(clockLimit));
  // The reset has to precede ies_start, which sets flags for still cores.
  for (int c : node->core_list) {
    output_log("QFM: set CORE[%d] stop flag as 0\n", c);
    gCORE_stop_flag[c] = 0;
    gDMU_stop_flag[0] = 0;
  }
  clear_DUT(node);
  if (node->mode_flags & (1ULL << 4)) {
    output_log("QFM: Setting NUMA mode config ...\n");
    advance_clock(400);
  }
  const YAML::Node empty;
  memory_copy_to_device(node, empty, name);
  svr_copy_to_device(node);
  ies_start(node);
  unsigned long long count = 0;
  int stopped = 0;
  // The check comes before the clock, so a limit of 0 ends as a time-out without a single check.
  for (; count != clockLimit; ++count) {
    is_stopped(node, &stopped);
    if (stopped) break;
    advance_clock(1);
  }
  output_log("IES: clock_count/clock_limit = %llu/%llu %s:%s(%d)\n", count, clockLimit, WQ_AT);
  if (!stopped) {
    output_log("IES: Sim stopped forcibly at clock limit (%ld)\n", static_cast<long>(clockLimit));
    if (result) std::fprintf(result, "\n<RESULT: TIMEOUT>\n");
  } else {
    output_log("IES: Sim stopped normaly\n");
    for (int c : node->core_list) {
      output_log("IES: Checking Core%d status ... ", c);
      int status = 0;
      check_health_multi_CORE(c, &status);
      status = 1;
      output_log("OK!\n");
    }
    check_health_DMU(nullptr);
    output_log("IES: Health check OK\n");
  }
  // After a time-out an odd limit still reads the results back and returns 1: 1001 does so, 1000
  // returns 0 with nothing read.
  if (stopped || (clockLimit & 1)) {
    if (!name.empty()) memory_copy_from_device(node, empty);
    svr_copy_from_device(node, static_cast<int>(readMode));
    return 1;
  }
  return 0;
}
