// One re-run of an already generated test on one card: both nodes loaded
// again from the generated images, the card run, the reference core by core
// in this thread, and the compare.
#include <mutex>
#include <vector>
#include <yaml-cpp/yaml.h>

#include "wq_abend.h"
#include "wq_card_run.h"
#include "wq_case.h"
#include "wq_check.h"
#include "wq_imp_api.h"
#include "wq_parm.h"
#include "wq_small.h"
#include "wq_target.h"
#include "zr_core.h"
#include "zr_node.h"

namespace {
constexpr uint64_t MEMORY_END = 0x2400000000ULL;

// Loads one side of the card; `stopped` is the EXS each loaded core gets.
void load(Node* n, const std::vector<int>& cores, const char* side, int card, Node* other, uint64_t exs) {
  int first = 1;
  for (int c : cores) {
    Core* k = n->cores[c];
    wq_if_atb_wr(k, side);
    // The loaders take the node mutex themselves where they write what the
    // node's DMA thread reads (rings, controls, DMAATB).
    wq_if_all_wr(n, c, side, first, card);
    if (first) wq_if_dmaatb_wr(n, side);
    first = 0;
    if (other != nullptr) {
      zrsim_register_exception_handler_x(k, wq_handler_x);
      zrsim_register_exception_handler_x(other->cores[c], wq_handler_x);
    }
    std::lock_guard<CoreMutex> lock(*k->core_mutex);
    k->exs_page->EXS = exs;
  }
  n->memory_end = MEMORY_END;
}
}  // namespace

int Test_Start(int card) {
  if (card < 0 || card > 7) return 0;
  Node* I = imp_n[card];
  Node* R = ref_n[card];
  if (I == nullptr || R == nullptr) return 0;
  std::vector<int> cores;
  for (int c = 0; c < 18; ++c)
    if (Test_ap_info[card].flags[c] == 0xff && c < static_cast<int>(I->core_count) &&
        c < static_cast<int>(R->core_count))
      cores.push_back(c);
  {
    // The sweeper reads the implementation side's list to stop the cores.
    std::lock_guard<CardMutex> lock(wq_card_mutex());
    if (I->core_list != cores) I->core_list.assign(cores.begin(), cores.end());
  }
  R->core_list.assign(cores.begin(), cores.end());
  if (I->node_list.empty()) I->node_list.push_back(card);
  // 1, 2: the implementation side and the card run; the reference follows
  // whatever the card run gave.
  load(I, cores, "imp", card, R, 0xe2);
  std::vector<int> list = cores;
  fpga_do_sim(I, 0, YAML::Node(), "", result_fp, 2, static_cast<unsigned long long>(clock_limit), list, nullptr);
  wq_stop_point();
  // 3.
  load(R, cores, "ref", card, nullptr, 1);
  // 4: one core at a time in this thread, limited to what the card executed.
  for (int c : cores) {
    Core* k = R->cores[c];
    {
      std::lock_guard<CoreMutex> lock(*k->core_mutex);
      const uint64_t done = I->cores[c]->user_area->PMC[0];
      k->inst_limit = done > 0 ? done : 1;
      k->exs_page->EXS = 0xe2;
    }
    R->memory_end = MEMORY_END;
    std::vector<int> one(1, c);
    zrsim_do_sim_single(R, static_cast<unsigned>(c), YAML::Node(), "", nullptr, 2,
                        static_cast<unsigned long long>(clock_limit), one, nullptr);
    std::lock_guard<std::mutex> lock(R->node_mutex);
    wq_dma_close(R, c);
  }
  return 0;
}

int Exec_Run(int card, int) {
  flg_clear();
  if (Parameter.tst_md == pv::SIM) return 0;
  Test_Start(card);
  if (card < 0 || card > 7 || imp_n[card] == nullptr || ref_n[card] == nullptr) return 0;
  if (Parameter.tst_md == pv::NONE || Parameter.tst_md == pv::ANA) {
    Err_chk_md = 'A';
    eqchk_main(ref_n[card], imp_n[card], imp_n[card], card);
  } else if (Parameter.tst_md == pv::ADVN || Parameter.tst_md == pv::ADVF) {
    if (Parameter.exc_sm != pv::YES) return 0;
    eqchk_main(ref_n[card], imp_n[card], imp_n[card], card);
  } else {
    return 0;
  }
  if (Chk == 'B') write_indicator(2);
  return 0;
}
