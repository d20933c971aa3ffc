// One random test case from generation to verdict, and the two callbacks
// the case installs in the simulator cores and nodes.
#include "wq_case.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <yaml-cpp/yaml.h>

#include "wq_abend.h"
#include "wq_card_run.h"
#include "wq_case_layout.h"
#include "wq_check.h"
#include "wq_err_msg.h"
#include "wq_gen.h"
#include "wq_imp_api.h"
#include "wq_init_data.h"
#include "wq_parm.h"
#include "wq_print.h"
#include "wq_rand.h"
#include "wq_setenv.h"
#include "wq_status.h"
#include "wq_target.h"
#include "zr_core.h"
#include "zr_node.h"
#include "zr_util.h"

// Builds a random case, runs it on the cards and then on the simulator, and judges one result
// against the other. wq_case_make lays out the memory and makes the programs; wq_case_run loads
// both sides, limits the reference cores by the count the card cores reached, compares and prints
// the verdict. The steps pass data on through globals such as core_id, core_list and Chk, so their
// order matters. The wq_stop_point calls between them park the thread once a stop signal is
// recorded, because the sweeper releases the card windows and ends the process.
#define WQ_AT __func__, "wq_test_main", __LINE__

// 1 for a good case and 0 for a bad one; the return value of wq_case_run is the opposite way
// round.
int32_t judge;
uint64_t except;
// While this is non-zero, wq_case_run repeats the same case instead of ending after one pass.
int32_t test_excp;
int32_t excp_lop_f;
int32_t core_id;
int32_t core_first;
// Set once a case has at least one program to run; wq_case_run checks it before it loads anything.
int32_t multi_flg_x;
int32_t cancel_vldmd;
uint64_t kxmsiz;
char Chk_judge = 'G';
// The compare letter of each card in the latest pass, 'G' when it was good.
char result_chk[8];

namespace {

// 36 times 2^32 bytes, which is 144 GiB.
constexpr uint64_t MEMORY_END = 0x2400000000ULL;
constexpr uint64_t GiB = 1ULL << 30;

bool env_set(const char* name) { return std::getenv(name) != nullptr; }

void lap(const char* label, int line) {
  if (WQ_output_LAP_Test_Main_ON) wq_lap(label, "Test_Main", "wq_test_main", line);
}

// The slots 0-17 under test on a card, ascending.
std::vector<int> tested(int card) {
  std::vector<int> v;
  // The mask keeps the index within the eight cards. A slot counts only when its flag is exactly
  // 0xff.
  for (int s = 0; s < 18; ++s)
    if (Test_ap_info[card & 7].flags[s] == 0xff) v.push_back(s);
  return v;
}

// Cores of a node that the card run and the reference poll look at.
void set_node_cores(Node* n, int card) {
  const std::vector<int> t = tested(card);
  // The sweeper reads the implementation side's list to stop the cores.
  std::lock_guard<CardMutex> lock(wq_card_mutex());
  // The sizes are compared first, so std::equal never reads past the end of the node's list. An
  // unchanged list is left alone when a case is loaded again.
  if (n->core_list.size() != t.size() || !std::equal(t.begin(), t.end(), n->core_list.begin()))
    n->core_list.assign(t.begin(), t.end());
  // Added only to an empty list, so repeated loads do not enter the card twice.
  if (n->node_list.empty()) n->node_list.push_back(card);
}

// Step 11 / 17: one side loaded for every card.
void load_side(Node* const* nodes, const char* side) {
  for (int card : node_list) {
    Node* n = nodes[card];
    if (n == nullptr) continue;
    set_node_cores(n, card);
    // Both are reset for each card: core_first is 1 only for the first core loaded, and ap_count
    // counts the cores loaded so far on this card.
    ap_count = 0;
    core_first = 1;
    for (int s : tested(card)) {
      // Skipped before core_first is cleared, so the first slot that exists on the node still
      // loads the DMAATB.
      if (s >= static_cast<int>(n->core_count)) continue;
      ++ap_count;
      core_id = s;
      // Names just the slot being loaded while the loaders run; the list is rebuilt before either
      // side is started.
      core_list.assign(1, s);
      Core* k = n->cores[s];
      wq_if_atb_wr(k, side);
      // The loaders take the node mutex themselves where they write what the
      // node's DMA thread reads (rings, controls, DMAATB).
      wq_if_all_wr(n, s, side, core_first, card);
      // The DMAATB belongs to the node, not to a core, so it is loaded once per card.
      if (core_first == 1) wq_if_dmaatb_wr(n, side);
      core_first = 0;
      // Comes after the loaders: EXS = 1 leaves the core stopped on its new state until a run
      // writes 0xe2.
      std::lock_guard<CoreMutex> lock(*k->core_mutex);
      k->exs_page->EXS = 1;
    }
    n->memory_end = MEMORY_END;
  }
}

// "start ～ end" trace line of one DMA-log window.
void window_line(const char* head, uint64_t start, uint64_t size, bool small_units, int line) {
  const double gb = static_cast<double>(size) / static_cast<double>(GiB);
  const uint64_t end = start + size;
  char amount[64];
  // Only small_units gives short sizes a unit of their own: 512 prints as 512B and 1536 as
  // 1.500KB. Without it, 1536 would print as 0.001MB.
  if (small_units && size < 1024)
    std::snprintf(amount, sizeof amount, "%lluB", static_cast<unsigned long long>(size));
  else if (small_units && size < (1ULL << 20))
    std::snprintf(amount, sizeof amount, "%.3fKB", static_cast<double>(size) / 1024.0);
  else
    std::snprintf(amount, sizeof amount, "%.3fMB", static_cast<double>(size) / 1048576.0);
  logdma("_PRINT_ %s 0x%016llx(%.3fGB) %.3fGB ～ 0x%016llx(%.3fGB) %s %s:%s(%d)\n", head,
         static_cast<unsigned long long>(start), static_cast<double>(start) / static_cast<double>(GiB), gb,
         static_cast<unsigned long long>(end), static_cast<double>(end) / static_cast<double>(GiB), amount, "Test_Main",
         "wq_test_main", line);
}

// Steps 18-20: reference run on the core threads, poll, DMA close.
void reference_run() {
  for (int card : node_list) {
    Node* R = ref_n[card];
    Node* I = imp_n[card];
    if (R == nullptr || I == nullptr) continue;
    // Rebuilt for each card, because zrsim_do_sim_multi is called once per card with that card's
    // cores only.
    core_list.clear();
    const std::vector<int> t = tested(card);
    for (int s : t) {
      if (Parameter.simmsg == pv::YES)
        std::printf("\nQFM: -------------  Processing Ref CORE[%d] ---------------\n", s);
      Core* k = R->cores[s];
      {
        // The reference core gets the card core's PMC[0] as its limit, so this has to follow the
        // card run. The mutex is taken because the core has a thread of its own.
        std::lock_guard<CoreMutex> lock(*k->core_mutex);
        k->inst_limit = I->cores[s]->user_area->PMC[0];
      }
      if (Parameter.dbg_ap == 1) {
        std::printf("outputting before zrsim dumpfile(dump/dump_atb/dump_dmaatb)\n");
        R->dump_yaml("core_" + std::to_string(s) + "_bf_dump", s);
      }
    }
    if (Parameter.simmsg == pv::YES)
      std::printf("ref_do_sim() Before ref_n[%d]->core[0]->user_reg->IC = 0x%016llx %s:%s(%d)\n", card,
                  static_cast<unsigned long long>(R->cores[0]->user_area->IC), WQ_AT);
    for (int s : t) {
      core_list.push_back(s);
      std::lock_guard<CoreMutex> lock(*R->cores[s]->core_mutex);
      // All tested cores of the card are set before the one call below that runs them.
      R->cores[s]->exs_page->EXS = 0xe2;
    }
    std::printf("ref_do_sim() core#%d = 0x%016llx %s:%s(%d)\n", t.empty() ? 0 : t.front(),
                static_cast<unsigned long long>(R->cores[0]->user_area->IC), WQ_AT);
    for (int c : R->core_list) {
      gDMAStopFlag[card] = 0;
      // The flags lie 18 to a card: card 2, core 5 uses entry 41. They are written before the run
      // starts.
      if (c >= 0 && c < 18) gCoreStopFlag[card * 18 + c] = R->cores[c]->still;
    }
    core_id = 0;
    zrsim_do_sim_multi(R, 0, YAML::Node(), "", nullptr, 2, static_cast<unsigned long long>(clock_limit), core_list,
                       nullptr);
  }
  output_log("Waiting for Ref:ZRSIM finising...\n");
  // The 10 ms between polls end early when a core of the card waited for
  // completes its stop, so a case does not wait out the interval it stopped
  // in; a poll round is counted either way.
  ZrsimStopMarks marks[8];
  // At most 100000 rounds of up to 10 ms, about 1000 seconds; after that the case goes on with the
  // state the cores have.
  for (int round = 0; round < 100000; ++round) {
    wq_stop_point();
    int all = 1;
    int waited = -1;
    for (int card : node_list) {
      if (card < 0 || card > 7 || ref_n[card] == nullptr) continue;
      // Taken before the state is read, so that a stop completed between the check and the wait
      // can still be told from the mark.
      marks[card] = stop_mark_ZRSIM(ref_n[card]);
      int stopped = 0;
      is_stopped_ZRSIM(ref_n[card], &stopped);
      all &= stopped;
      // Only the first card found running is waited for; the others are looked at again in the
      // next round.
      if (stopped == 0 && waited < 0) waited = card;
    }
    if (all) break;
    wait_ZRSIM(ref_n[waited], marks[waited], std::chrono::milliseconds(10));
  }
  // A core reads stopped before its thread has stored EXS at EXSRAR and
  // called the handlers: the compare waits for that, not for a fixed time.
  for (int card : node_list)
    if (card >= 0 && card <= 7 && ref_n[card] != nullptr) settle_ZRSIM(ref_n[card], std::chrono::seconds(10));
}

// Step 20 after the DMA close: dumps and the simulator log's rename.
void after_reference(const std::vector<std::string>& log_names) {
  for (int card : node_list) {
    Node* R = ref_n[card];
    if (R == nullptr) continue;
    {
      // The node's DMA thread reads the controls that are closed here, so they change only under
      // the node mutex.
      std::lock_guard<std::mutex> lock(R->node_mutex);
      wq_dma_close(R, 0);
    }
    if (Parameter.simmsg == pv::YES)
      std::printf("ref_do_sim() After  ref_n[%d]->core[0]->user_reg->IC = 0x%016llx %s:%s(%d)\n", card,
                  static_cast<unsigned long long>(R->cores[0]->user_area->IC), WQ_AT);
    for (int s : tested(card)) {
      if (Parameter.dbg_ap == 1) {
        std::printf("outputting after zrsim dumpfile(dump/dump_atb/dump_dmaatb)\n");
        R->dump_yaml("core_" + std::to_string(s) + "_af_dump", s);
      }
      // The last name belongs to the lowest tested slot of the card started last, since slots are
      // entered in descending order. The result is ignored, so a missing zrsim.log is no error.
      if (!log_names.empty()) (void)std::rename("zrsim.log", log_names.back().c_str());
    }
  }
}

// Step 21: compare, report and, for a failing single-card case, the analysis.
void compare_cards() {
  Err_chk_md = 'C';
  // Starts good and is changed only by a failing card: if card 0 gives 'B' and card 1 'G', it
  // stays 'B'.
  Chk_judge = 'G';
  for (int card : node_list) {
    Node* R = ref_n[card];
    Node* I = imp_n[card];
    if (R == nullptr || I == nullptr) continue;
    wq_stop_point();
    flg_clear();
    result_chk[card] = 'G';
    eqchk_main(R, I, I, card);
    if (Chk != 'G') {
      Chk_judge = Chk;
      result_chk[card] = Chk;
      // result_bad latches, so the status file gets RUNB once and not again for each later bad
      // case.
      if (Chk == 'B' && result_bad[card] == 0) {
        result_bad[card] = 1;
        const std::string path = wq_status_path(card);
        std::snprintf(sts_filename, sizeof sts_filename, "%s", path.c_str());
        if (update_status(sts_filename, "RUNB", card) == -1)
          std::printf("WQ: [NOTICE] failed to update the status file [ qf_status.kx%d ]\n \n", card);
      }
    }
    wq_stop_point();
    err_msg(R, I, I, card);
    wq_stop_point();
    // The analysis needs a single card whose compare failed while the DMA check of core_id was
    // good. The range test on core_id must stay before Chk_DMA[core_id], which it guards.
    if (node_list.size() == 1 && Parameter.exc_al != pv::NONE && Chk != 'G' && exs_bad != 1 &&
        core_id >= 0 && core_id < 18 && Chk_DMA[core_id] == 'G')
      Anl_Run(card, static_cast<int>(exc_cur_seed));
  }
}

// wq_case_run calls this between wq_verdict_begin and wq_verdict_end, so that no verdict is
// printed once the end of the process has begun.
void result_line(bool good) {
  if (result_fp != nullptr) std::fputs(good ? "\n<RESULT: OK>\n" : "\n<RESULT: NG>\n", result_fp);
  std::printf("%s\n", good ? "<RESULT: OK>" : "<RESULT: NG>");
}

void close_core_logs() {
  for (int card : node_list)
    for (int s : tested(card)) {
      if (ref_n[card] != nullptr) zrsim_close_core_log(ref_n[card]->cores[s]);
      if (imp_n[card] != nullptr) zrsim_close_core_log(imp_n[card]->cores[s]);
    }
}

// Step 24: the nodes' memory emptied for the next case.
void clean_up() {
  for (int card : node_dma) {
    if (card < 0 || card > 7) continue;
    for (Node* n : {imp_n[card], ref_n[card]})
      if (n != nullptr) {
        // Emptying the memory under the node mutex keeps it apart from the node's DMA thread.
        std::lock_guard<std::mutex> lock(n->node_mutex);
        n->refresh_mem();
      }
  }
  // Presence alone counts: setting the variable to 0 also turns the call off.
  if (!env_set("WQ_force_kxmem_new_OFF")) kxmem_new();
}

}  // namespace

// Covers cases that turn bad before any compare, such as a refused program. Cards already marked
// are passed over, so their status file is not rewritten.
void wq_mark_cards_bad() {
  for (int card : node_list) {
    if (card < 0 || card > 7 || result_bad[card] != 0) continue;
    // Set before the update, so a failed rewrite is only reported and not tried again for later
    // cases.
    result_bad[card] = 1;
    std::snprintf(sts_filename, sizeof sts_filename, "%s", wq_status_path(card).c_str());
    if (update_status(sts_filename, "RUNB", card) == -1)
      std::printf("WQ: [NOTICE] failed to update the status file [ qf_status.kx%d ]\n", card);
  }
}

std::string wq_case_root() {
  const std::string r = wq_par_root;
  // Keeps what follows the last slash of either kind: "par/set1" becomes "set1", and a name
  // without a slash stays whole.
  const size_t cut = r.find_last_of("/\\");
  return cut == std::string::npos ? r : r.substr(cut + 1);
}

// For root set1, card 2, core 5 and case 17 this gives "set1.kx2_core5_17".
std::string wq_case_test_name(int card, int core) {
  return wq_case_root() + ".kx" + std::to_string(card) + "_core" + std::to_string(core) + "_" +
         std::to_string(exc_run_chkgrp);
}

std::string wq_case_log_name(int card, int core) {
  // Without WQ_output_reslog the case number is left out, as in "set1.kx2_core5_.log", so every
  // case of a core uses the same name.
  std::string name = env_set("WQ_output_reslog")
                         ? wq_case_test_name(card, core) + ".log"
                         : wq_case_root() + ".kx" + std::to_string(card) + "_core" + std::to_string(core) + "_" + ".log";
  if (WQ_WORK_DIR_ON != 0) name = wq_result_dir() + "/" + name;
  return name;
}

// Returns 0 when the case is ready to run and 1 when a program file was refused. In that case the
// cards are already marked bad and wq_case_run must not be called.
int wq_case_make() {
  // 1.
  ++exc_run_chkgrp;
  wq_rand_seed();
  if (Parameter.disprn == pv::YES) DISPRN(exc_run_chkgrp, static_cast<int>(exc_cur_seed));
  flg_clear();
  lap("flg_clear", __LINE__);
  // 2.
  test_area_set();
  // Am_info_size counts MiB: 49152 gives 48 GiB. Going through uint32_t keeps a set top bit from
  // spreading into the upper half.
  kxmsiz = static_cast<uint64_t>(static_cast<uint32_t>(Am_info_size)) << 20;
  // The mode needs 16 GiB above the top of the test area: with the top at 40 GiB, a size of 48 GiB
  // switches it off. Parameter keeps its value between cases, so the other branch switches the
  // mode on again when vld_mdf asks for it.
  if (WQ_mode == 0 || env_set("WQ_force_Am_info_size") || kxmsiz < data8b_value(test_area_tp) + 16 * GiB) {
    Parameter.vld_md = pv::NONE;
    cancel_vldmd = 1;
  } else if (vld_mdf != 0) {
    Parameter.vld_md = pv::YES;
    cancel_vldmd = 0;
  }
  // 3.
  kx_padr_mem = data8b_value(dma_d_area.adrs);
  kx_padr_mem_ofs = kx_padr_mem + dmadat_offs;
  // Entry 1 starts behind the offset, at the DMA data itself, while the KXM_DMA line below starts
  // at the base and so includes the offset in its length.
  wq_dmawr_adr[1] = kx_padr_mem_ofs;
  wq_dmawr_siz[1] = dmadat_size;
  wq_dmawr_adr[2] = data8b_value(hma_d_area.adrs);
  wq_dmawr_siz[2] = hma_test_sz;
  window_line("KXM_CORE", data8b_value(test_area_tp), data8b_value(total_test_sz), false, __LINE__);
  window_line("KXM_DMA ", kx_padr_mem, dmadat_offs + dmadat_size, false, __LINE__);
  window_line("DMASIZ  ", kx_padr_mem_ofs, dmadat_size, true, __LINE__);
  window_line("KXM_HMA ", wq_dmawr_adr[2], hma_test_sz, false, __LINE__);
  lap("test_area_set", __LINE__);
  // 4.
  test_space_set();
  Set_TestCR_Area();
  Make_JID_Data();
  First_Data_Make();
  lap("First_Data_Make", __LINE__);
  // 5.
  multi_flg_x = 0;
  for (int card : node_list) {
    for (int s = 0; s < 18; ++s) {
      // With sm_ins YES only slot 0 gets a program of its own.
      if (Parameter.sm_ins == pv::YES && s != 0) break;
      // Only slots under test have a layout and a program to load.
      if (Test_ap_info[card & 7].flags[s] != 0xff) continue;
      // Card and slot packed into one number: card 2, slot 5 gives 131077.
      const int w = card * 65536 + s;
      // An empty file name means a generated program; otherwise the named file is checked and
      // used.
      if (inst_file_name[s][0] == '\0') {
        Sub_Inst_Rang(s);
        own_kx_glb = card;
        Xyzd_Main(w);
      } else {
        if (Inst_File_Chk(w) != 0) {
          // A refused program leaves nothing to run: the case is bad, and so the cards.
          wq_mark_cards_bad();
          return 1;
        }
        exist_instf = 1;
      }
      multi_flg_x = 1;
    }
    // With kxinst NO the programs of the first card are the only ones made.
    if (Parameter.kxinst == pv::NO) break;
  }
  if (env_set("WQ_multi_core")) {
    Sub_Inst_Rang(1);
    Xyzd_Main(1);
  }
  lap("Xyzd_Main", __LINE__);
  // 6.
  First_Data_Make2();
  // Reset for every case, so nothing but the cancel flag just decided is carried into the loaders'
  // settings.
  wq_load_src = wq_load_src_default();
  wq_load_src.cancel_vldmd = cancel_vldmd;
  lap("First_Data_Make2", __LINE__);
  // 7.
  if (Parameter.simmsg == pv::YES) std::printf("\nQFM: ****** Testing %s*******\n\n", wq_case_root().c_str());
  // 8.
  if (Parameter.except == pv::YES) test_excp = 1;
  excp_lop_cnt = 0;
  return 0;
}

// Makes one pass for an ordinary case. With test_excp set it repeats load, run and compare on the
// same programs until the card core has reached the program's end. Returns 0 for a good case and 1
// for a bad one or when the result stream cannot be opened.
int wq_case_run() {
  std::vector<std::string> log_names;
  for (;;) {
    // 9.
    if (!env_set("WQ_multi_core") && multi_flg_x == 0) {
      if (wq_log_fp != nullptr) {
        std::fprintf(wq_log_fp, "@@@ ERROR FPGA invalid route %s:%s(%d)\n", WQ_AT);
        std::fflush(wq_log_fp);
      }
      exit_PVQ();
      wq_exit(1);
    }
    // 10.
    result_fp = std::fopen("/dev/null", env_set("WQ_output_reslog") ? "a+" : "w");
    if (result_fp == nullptr) {
      if (wq_log_fp != nullptr) {
        std::fprintf(wq_log_fp, "WQ: [Error] cannot open %s. %s:%s(%d)\n", "/dev/null", WQ_AT);
        std::fflush(wq_log_fp);
      }
      return 1;
    }
    // 11.
    load_side(imp_n, "imp");
    lap("load imp", __LINE__);
    // 12.
    std::vector<int> order(node_list.begin(), node_list.end());
    // Sorting through reverse iterators gives descending order: cards 0, 1, 2 start as 2, 1, 0.
    if (WQ_reverse_start != 0) std::sort(order.rbegin(), order.rend());
    log_names.clear();
    for (int card : order) {
      Node* I = imp_n[card];
      Node* R = ref_n[card];
      if (I == nullptr || R == nullptr) continue;
      const std::vector<int> t = tested(card);
      for (auto it = t.rbegin(); it != t.rend(); ++it) {
        const int s = *it;
        std::fprintf(result_fp, "<TEST_NAME> %s\n\n", wq_case_test_name(card, s).c_str());
        log_names.push_back(wq_case_log_name(card, s));
        if (WQ_zrsimlog_out != 0) zrsim_open_core_log(R->cores[s], log_names.back().c_str());
        zrsim_register_exception_handler_x(I->cores[s], wq_handler_x);
        zrsim_register_exception_handler_x(R->cores[s], wq_handler_x);
        if (Parameter.simmsg == pv::YES)
          std::printf("\nQFM: -------------  Processing Imp CORE[%d] ---------------\n", s);
        // Set on every core under test before fpga_do_sim is called, once, with nd_first's node
        // and cores.
        I->cores[s]->exs_page->EXS = 0xe2;
      }
    }
    // 13.
    if (Parameter.simmsg == pv::YES) std::printf("\nQFM: -------------  Kick IES ---------------");
    // 14.
    const std::vector<int> first_cores = tested(nd_first);
    core_list.assign(first_cores.begin(), first_cores.end());
    core_id = 0;
    // Stays 0, which counts as a failed card run, when nd_first has no node.
    int run = 0;
    if (imp_n[nd_first] != nullptr)
      run = fpga_do_sim(imp_n[nd_first], 0, YAML::Node(), "", result_fp, 2, static_cast<unsigned long long>(clock_limit),
                        core_list, nullptr);
    lap("fpga_do_sim", __LINE__);
    // A card run cut short by the sweeper's stop is never judged.
    wq_stop_point();
    // 15.
    if (run == 0) {
      std::printf("QFM: Impl device(IES) failed.\n");
      if (ref_n[nd_first] != nullptr)
        for (int s : core_list) ref_n[nd_first]->cores[s]->inst_limit = 1;
      except |= 1ULL << 47;
    } else if (imp_n[nd_first] != nullptr && ref_n[nd_first] != nullptr) {
      for (int s : core_list) {
        uint64_t done = imp_n[nd_first]->cores[s]->user_area->PMC[0];
        if (done == 0) done = 1;
        std::printf("QFM: INST_LIMIT CORE%d from IES = %lld\n", s, static_cast<long long>(done));
        ref_n[nd_first]->cores[s]->inst_limit = done;
      }
    }
    // 16.
    if (!node_list.empty()) {
      const std::vector<int> last = tested(node_list.back());
      core_id = last.empty() ? 0 : last.back();
    }
    core_first = 0;
    show_title();
    // 17.
    load_side(ref_n, "ref");
    lap("load ref", __LINE__);
    // 18, 19.
    reference_run();
    lap("reference run", __LINE__);
    // 20.
    after_reference(log_names);
    // 21.
    compare_cards();
    lap("compare", __LINE__);
    if (test_excp == 0) {
      // 22.
      judge = 1;
      if (except != 0) judge = 0;
      close_core_logs();
      if (Chk_judge != 'G') judge = 0;
      // Once this returns, the sweeper waits for wq_verdict_end before it starts its work. If a
      // signal is already recorded it does not return, and the case prints no verdict.
      wq_verdict_begin();
      result_line(judge == 1);
      wq_verdict_end();
      std::fclose(result_fp);
      result_fp = nullptr;
      break;
    }
    // 23.
    Node* R0 = ref_n[nd_first];
    Node* I0 = imp_n[nd_first];
    if (R0 != nullptr && core_id >= 0 && core_id < static_cast<int>(R0->core_count)) {
      // Bits 7-0 go, but the core stays stopped: run state 00 would let its
      // thread run on past the program while the next repetition is loaded
      // or the node's memory is emptied under it.
      std::lock_guard<CoreMutex> lock(*R0->cores[core_id]->core_mutex);
      R0->cores[core_id]->exs_page->EXS = (R0->cores[core_id]->exs_page->EXS & ~0xffULL) | 1;
    }
    judge = Chk_judge != 'G' ? 0 : 1;
    wq_verdict_begin();
    result_line(judge == 1);
    wq_verdict_end();
    int64_t k = 0, generated = 0;
    if (I0 != nullptr && core_id >= 0 && core_id < static_cast<int>(I0->core_count)) {
      const user_reg_pre_t* u = I0->cores[core_id]->user_area;
      generated = InstNum[core_id] - 3;
      // Instructions take 8 bytes, so an IC 0x50 past SR[0] gives 10. A result more than 3 above
      // generated lies outside the program, and PMC[0] is used in its place.
      k = static_cast<int64_t>(u->IC - u->SR[0]) / 8;
      if (k > generated + 3) k = static_cast<int64_t>(u->PMC[0]);
    }
    // With InstNum 103, generated is 100: a k of 103 ends the repetitions, while 101 leads to
    // another pass.
    if (k > generated + 2) {
      excp_lop_cnt = 0;
      test_excp = 0;
      excp_lop_f = 0;
      std::fclose(result_fp);
      result_fp = nullptr;
      if (except != 0) judge = 0;
      close_core_logs();
      break;
    }
    ++excp_lop_cnt;
    flg_clear();
    // The repetition opens its result stream again.
    std::fclose(result_fp);
    result_fp = nullptr;
  }
  // 24.
  clean_up();
  lap("clean up", __LINE__);
  // 25.
  return judge == 0 ? 1 : 0;
}

// Returns 0 for a good case and 1 for a bad or refused one. The stop point keeps a case prepared
// during a stop from reaching the cards.
int Test_Main() {
  if (wq_case_make() != 0) return 1;
  wq_stop_point();
  return wq_case_run();
}

void wq_handler_x(kx_core core) {
  if (core == nullptr) return;
  uint64_t& exs = core->exs_page->EXS;
  // Sets the low two bits to 01 and keeps the rest: 0xe2 becomes 0xe1.
  exs = (exs & ~3ULL) + 1;
  if (Parameter.simmsg == pv::YES)
    std::printf("QFM: Node%d.CORE[%d] stopped, EXS = 0x%016llx\n", core->node != nullptr ? core->node->card : 0,
                core->core_id, static_cast<unsigned long long>(exs));
}

// The caller holds node_mutex, as after_reference does. A null node or one without a register area
// is left alone.
void wq_dma_close(Node* node, int) {
  if (node == nullptr || node->node_reg_area == nullptr) return;
  uint8_t* area = reinterpret_cast<uint8_t*>(node->node_reg_area);
  // Sets the low two bits of a control byte to 10 and keeps the other six: 0xF5 becomes 0xF6.
  auto close = [area](size_t offset) { area[offset] = static_cast<uint8_t>((area[offset] & ~3u) | 2u); };
  static_assert(sizeof(*node->node_reg_area) > 0x50010 + 0x1000 * 17, "the user DMA controls lie in the node area");
  close(0xA000);
  // Two controls per core, 0x10 apart, with 0x1000 between cores; the last one, for core 17, lies
  // at 0x61010, which the assertion above covers.
  for (size_t c = 0; c < 18; ++c) {
    close(0x50000 + 0x1000 * c);
    close(0x50010 + 0x1000 * c);
  }
}
