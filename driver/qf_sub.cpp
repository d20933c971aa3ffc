// The run of one parameter file: logs, machine, cards, signals, tables,
// parameters, user files, nodes, opened cards, the case loop, the wind-up.
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "kxdl.h"
#include "wq_abend.h"
#include "wq_case_layout.h"
#include "wq_dma.h"
#include "wq_dma_des.h"
#include "wq_drv2.h"
#include "wq_driver.h"
#include "wq_env.h"
#include "wq_inst.h"
#include "wq_log.h"
#include "wq_main.h"
#include "wq_parm.h"
#include "wq_parm_out.h"
#include "wq_parm_read.h"
#include "wq_print.h"
#include "wq_setenv.h"
#include "wq_startup.h"
#include "wq_status.h"
#include "wq_target.h"
#include "wq_virt2phys.h"
#include "zr_api.h"
#include "zr_core.h"
#include "zr_node.h"

// Takes one parameter file through set-up, case loop and wind-up, with wq_sub calling
// wq_sub_begin, run_loop and wq_sub_end in that order. The set-up steps lean on each other: card
// locks come before the logs, the logs before the first fatal message, the card list before the
// parameters, and the nodes before the cards are opened, since preset_bars is handed a node. State
// passes between the steps through globals such as Parameter, node_list, node_dma, ref_n and imp_n
// rather than through arguments. A failed set-up step mostly ends the process through exit_PVQ and
// wq_exit; only a failure of wq_user_files comes back to the caller.
char wq_par_filename[1024];
// Indexed by card number 0 to 7. wq_sub_begin clears the entry when it writes RUN, and a nonzero
// entry makes wind_up write ERROR instead of GOOD.
int32_t result_bad[8];
// wind_up sets bit 0 when a card ended bad; zero selects the "ended normally" line on the
// terminal.
uint32_t stdout_status;
int32_t vld_mdf;
int32_t multi_flg, output_flg;
// Nonzero holds the cores of the imp nodes still while the ref cores go on; see make_nodes.
uint64_t WQ_xdmg_core_still;
// Milliseconds wind_up waits between closing the DMA log and writing the closing line.
int wq_windup_wait_ms = 3000;

namespace {

constexpr const char* WQ_REVISION = "1.10";
constexpr const char* PRODUCT_TITLE = "KX CARD VERIFICATION TOOL";
// 1 GiB: the highest end that parameters() accepts for the DMA offset plus size.
constexpr uint64_t DMA_AREA_SZ = 0x40000000ULL;
constexpr uint64_t NODE_MEMORY_END = 0x2400000000ULL;
const std::string STARS(55, '*');

// Does nothing while no log is open, and flushes after each line so that the text is out even if
// the process ends right after.
void to_log(const std::string& line) {
  if (wq_log_fp == nullptr) return;
  std::fputs(line.c_str(), wq_log_fp);
  std::fflush(wq_log_fp);
}

// A fatal set-up failure: its line into the run log, then the abnormal end.
[[noreturn]] void fatal(const std::string& line) {
  // The line must go first: wq_exit ends the process, which is what lets this function be
  // noreturn.
  to_log(line);
  exit_PVQ();
  wq_exit(1);
}

// Only presence counts: a variable set to "0" or to nothing still switches its option on.
bool is_set(const char* name) { return std::getenv(name) != nullptr; }

// An unset variable and a text without a leading number both give 0, so callers that must tell
// them apart ask is_set first.
long long decimal_of(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::atoll(v) : 0;
}

// A status file that cannot be updated is only reported on stdout; the run goes on.
void status_notice(int card) {
  std::printf("WQ: [NOTICE] failed to update the status file [ qf_status.kx%d ]\n", card);
}


// The cards the card list names are taken for this process before any of
// their files is touched; a card another run holds ends this one at once,
// with nothing written.  A card list that is not one is refused later.
void lock_cards() {
  // Starts from all eight card numbers because the configuration that names the active cards is
  // read only later, in wq_sub_begin.
  std::vector<int> named = {0, 1, 2, 3, 4, 5, 6, 7};
  if (!process_node_option(node_spec, named)) return;
  for (int card : named) {
    const long owner = wq_card_lock(card);
    // A positive result is the process number of the holder; zero or less lets the loop go on to
    // the next card.
    if (owner <= 0) continue;
    // The run log is not open yet, so the message goes to the terminal, or to stdout when there is
    // none.
    FILE* out = wq_tty_fp != nullptr ? wq_tty_fp : stdout;
    std::fprintf(out, "WQ: [Error] card %d is in use by process %ld\n", card, owner);
    std::fflush(out);
    wq_exit(1);
  }
}

// Derives the file name and the root used for log names: "/a/b/test.par" gives the root "test",
// and ".PAR" is accepted too. The log is not open yet, so an error is parked in wq_log_status, and
// only while that still reads "OK", which keeps the first error.
void set_names(const char* path) {
  // A longer path would be cut and name another file.
  if (std::strlen(path) >= sizeof wq_par_filename && std::strcmp(wq_log_status, "OK") == 0)
    std::snprintf(wq_log_status, sizeof wq_log_status, "@@@ ERROR %s: %s %s:%s(%d) @@@\n", std::strerror(ENAMETOOLONG),
                  path, "wq_sub", __FILE_NAME__, __LINE__);
  std::snprintf(wq_par_filename, sizeof wq_par_filename, "%s", path);
  const char* slash = std::strrchr(path, '/');
  std::snprintf(wq_par_root, sizeof wq_par_root, "%s", slash != nullptr ? slash + 1 : path);
  const size_t len = std::strlen(path);
  if (len >= 4 && strcasecmp(path + len - 4, ".par") == 0) {
    const size_t root = std::strlen(wq_par_root);
    // Cuts the four characters of the extension; a file named just ".par" leaves an empty root.
    if (root >= 4) wq_par_root[root - 4] = '\0';
  } else if (std::strcmp(wq_log_status, "OK") == 0) {
    std::snprintf(wq_log_status, sizeof wq_log_status, "@@@ WQ [ERROR] Illegal extension \".par\" : %s @@@ %s:%s(%d)\n",
                  path, "wq_sub", __FILE_NAME__, __LINE__);
  }
}

// Builds the date part of the log names. WQ_ShDate, when set, replaces the clock, so a caller can
// give several runs the same stamp.
void set_date() {
  if (const char* d = std::getenv("WQ_ShDate")) {
    std::snprintf(wq_log_date, sizeof wq_log_date, "%s.kx", d);
  } else {
    const time_t t = std::time(nullptr);
    struct tm lt;
    localtime_r(&t, &lt);
    std::strftime(wq_log_date, sizeof wq_log_date, "%y%m%d_%H%M%S.kx", &lt);
  }
  // The card list is appended within the space left: "0,2" gives an ending of ".kx0,2".
  // wq_sub_begin blanks node_spec beforehand if it holds characters unfit for a file name.
  const size_t len = std::strlen(wq_log_date);
  std::snprintf(wq_log_date + len, sizeof wq_log_date - len, "%s", node_spec);
}

void header() {
  const time_t t = std::time(nullptr);
  struct tm lt;
  localtime_r(&t, &lt);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y.%m.%d/%H:%M", &lt);
  // One byte more than gethostname is told about, and zeroed, so a name that fills the 128 bytes
  // is still terminated.
  char host[129] = {};
  if (gethostname(host, 128) != 0) host[0] = '\0';
  to_log(STARS + "\n");
  to_log(wq_format("            %s  WQ R%s\n", PRODUCT_TITLE, WQ_REVISION));
  to_log(wq_format("                          %s\n", stamp));
  to_log(STARS + "\n");
  to_log(wq_format("Host name: %s\n", host));
}

// Writes the names of the run's files to one log; a log that is not open is skipped, and the
// catalog line appears only when there is a catalog name.
void names_into(FILE* f, bool dma_line) {
  if (f == nullptr) return;
  if (wq_catalog_name[0] != '\0') std::fprintf(f, "catalog = %s\n", wq_catalog_name);
  std::fprintf(f, "wq_file = %s\n", wq_par_filename);
  std::fprintf(f, "par_log = %s\n", wq_log_name);
  if (dma_line) std::fprintf(f, "dma_log = %s\n", printb_dma_name);
  std::fflush(f);
}

// Puts a neutral command into each card's interrupt file before the loop starts. The loop drivers
// read the same paths between cycles, so a stop command left from an earlier run is overwritten
// here.
void interrupt_files() {
  for (int card : node_list) {
    std::snprintf(intrpt_fname, sizeof intrpt_fname, "%s", wq_intrpt_path(card).c_str());
    FILE* f = wq_open_shared(intrpt_fname, false, false);
    if (f != nullptr) wq_fd_permission(fileno(f), intrpt_fname, 0660, "kxadmin");
    // The result of fclose counts as well, because a buffered write may fail only when it is
    // flushed there. A failed write therefore ends the run with the same message as a failed open.
    if (f == nullptr || std::fputs("COMMAND=NOP\nWAIT_TM=180\n", f) < 0 || std::fclose(f) != 0)
      fatal(wq_format("WQ: [Error] cannot open %s. %s:%s(%d)\n", intrpt_fname, "wq_sub", __FILE_NAME__, __LINE__));
  }
}

// A keyword whose value needs another keyword set: refused before the
// first case, naming both (the environment overrides had their say).
void needs_chk() {
  // Only the first unmet need is reported, since the second test is skipped once the first one
  // hits.
  const PARAMETER& P = Parameter;
  const char* what = nullptr;
  if (P.agn_ap != pv::NONE && P.rmm_sz == 0)
    what = "e agn_ap needs rmm_sz (the memory size in gib of the exchanged areas)\n";
  else if (P.sm_ins == pv::YES && P.ar_bnd == 0)
    what = "e sm_ins=yes needs ar_bnd (the area unit in kib)\n";
  if (what == nullptr) return;
  printb("%s", what);
  exit_PVQ();
  wq_exit(1);
}

// Settles Parameter for this file in layers: defaults, two presets, the file, then the
// environment. What is derived from it (mode groups, tested cores, DMA area) follows afterwards,
// so it sees the final keyword values.
void parameters() {
  RegHug_md2[0] = 0x20;
  // The user files are named by this parameter file alone (the defaults do
  // not clear the names a previous parameter file of the list gave).
  std::memset(inst_file_name, 0, sizeof inst_file_name);
  std::memset(data_file_name, 0, sizeof data_file_name);
  // Must come before the two presets and parm_read, or the defaults would wipe out what those set.
  def_set();
  Parameter.icecmp = pv::YES;
  Parameter.dmasiz_byte = 0;
  parm_read(wq_par_filename);
  parm_env();
  wq_dma_vh_fallback_keep();
  needs_chk();
  PARAMETER& P = Parameter;
  // Runs after the file and the environment, so mrv3md=yes replaces whatever they gave for the
  // modes in this block.
  if (P.mrv3md == pv::YES) {
    P.lvl_md = 0x64;
    P.pkv_md = P.pkvsht = P.div_md = P.smirmd = 1;
    P.vld2bm = P.vsc_md = 0x64;
    P.cvs_md = 1;
  }
  if (P.vld_md == pv::YES) vld_mdf = 1;
  // mul_md=yes gives core slot 0 alone its lottery, data and registers, and
  // sm_ins=yes lays out and generates slot 0 alone: it is then the only core
  // under test, so no other core runs or is compared without a program and
  // areas of its own.
  if (P.mul_md == pv::YES || P.sm_ins == pv::YES)
    for (TEST_AP_INFO& row : Test_ap_info) {
      // Slot 0 stays under test only where it already was (0xff); a card without it ends with a
      // count of 0 and no tested core.
      const bool zero = row.flags[0] == 0xff;
      std::memset(row.flags, 0, sizeof row.flags);
      row.flags[0] = zero ? 0xff : 0;
      row.count = zero ? 1 : 0;
    }
  // Adds in 64 bits and carries into hi: with lo at 0xFFFFFFC0 and a data size of 1 byte, the sum
  // 0x100000000 leaves lo at 0 and raises hi by 1.
  const uint64_t total = static_cast<uint64_t>(total_test_sz.lo) + 64ULL * static_cast<uint32_t>(P.dat_sz_byte);
  total_test_sz.lo = static_cast<uint32_t>(total);
  total_test_sz.hi += static_cast<uint32_t>(total >> 32);

  // Without the DMA test the size is dropped, and only the offset is held against the limit below.
  if (P.dmatst == pv::NO) P.dmasiz_byte = 0;
  const uint64_t checked = P.dmatst == pv::NO ? P.dmaofs_byte : P.dmaofs_byte + P.dmasiz_byte;
  // The limit itself is allowed: an area that ends exactly at 0x40000000 passes.
  if (checked <= DMA_AREA_SZ) {
    // With the other three DMA modes off and DMA_CR on, the offset and size from the file are
    // replaced by a fixed area of 128 KiB, which ends at 0x2120000.
    if (P.dmasiz_byte != 0 && P.dmakxm == pv::NO && P.dmavhm == pv::NO && P.dmakxr == pv::NO &&
        P.dma_cr == pv::YES) {
      printb_dma_SW = 0x11;
      printb("WARNING!! PARAMETER DMAKXM=NO & DMAVHM=NO & DMAKXR=NO & DMA_CR=YES : FORCE DMA_CR MODE\n");
      printb_dma_SW = 0;
      P.dmaofs_byte = 0x2100000;
      P.dmasiz_byte = 0x20000;
    }
  } else {
    printb_dma_SW = 2;
    printb("@@@ ERROR PARAMETER DMAOFS+DMASIZ=%llu > DMA_AREA_SZ=%llu @@@\n", static_cast<unsigned long long>(checked),
           static_cast<unsigned long long>(DMA_AREA_SZ));
    printb_dma_SW = 0;
    exit_PVQ();
    wq_exit(1);
  }
  P.dmaofs_byte = dma_wq_setenv("WQ_force_dma_wq_dmaofs", P.dmaofs_byte);
  P.dmasiz_byte = dma_wq_setenv("WQ_force_dma_wq_dmasiz", P.dmasiz_byte);
  // Widens the area outwards to 32-byte bounds: offset 0x2100010 with size 0x20 gives dmadat_offs
  // 0x2100000 and dmadat_size 0x40.
  dmadat_offs = P.dmaofs_byte & ~31ULL;
  dmadat_size = ((P.dmaofs_byte + P.dmasiz_byte + 31) & ~31ULL) - dmadat_offs;

  if (is_set("WQ_force_cnd_tm")) {
    // Prints the old value before the assignment; the lprintb below finishes the same line with
    // the new one.
    printb("_force_ WQ_force_cnd_tm(CND_TM) = %d", P.cnd_tm_val);
    P.cnd_tm_val = static_cast<int32_t>(decimal_of("WQ_force_cnd_tm"));
    lprintb(" -> %d %s:%s(%d)\n", P.cnd_tm_val, "wq_sub", __FILE_NAME__, __LINE__);
  }
  if (is_set("WQ_force_Ins_gp_V_OFF")) {
    printb("_force_ WQ_force_Ins_gp_V_OFF : Ins_gp[CORE][GP_xxxxV] = 0\n");
    for (int c = 0; c < 18; ++c) {
      // A core slot counts as tested when at least one card's row marks it with 0xff; the groups
      // of other slots are left as they are.
      bool tested = false;
      for (const TEST_AP_INFO& row : Test_ap_info) tested = tested || row.flags[c] == 0xff;
      if (!tested) continue;
      for (int g : {3, 4, 5, 6, 10}) Ins_gp[c][g] = 0;
    }
  }
}

// Sets the switches and counters of this run. It follows parameters(), so the settings written by
// parm_out are the final ones.
void run_switches() {
  hma_test_sz = 0x200000;
  if (is_set("WQ_force_clock_limit")) {
    printb("_force_ WQ_force_clock_limit = %llu", static_cast<unsigned long long>(clock_limit));
    clock_limit = decimal_of("WQ_force_clock_limit");
    lprintb(" -> %llu %s:%s(%d)\n", static_cast<unsigned long long>(clock_limit), "wq_sub", __FILE_NAME__, __LINE__);
  }
  output_flg = is_set("WQ_output_reslog") ? 1 : 0;
  dbg_anl_f = is_set("WQ_dbg_anl") ? 1 : 0;
  if (dbg_anl_f != 0) {
    // The variable is both the switch and a count: a value without a number still turns the
    // analysis on, with a count of 0.
    dbg_inst_cnt = static_cast<uint64_t>(decimal_of("WQ_dbg_anl"));
    std::printf("_force_ WQ_dbg_inst_cnt=0x%08llx %s:%s(%d)\n", static_cast<unsigned long long>(dbg_inst_cnt),
                "wq_sub", __FILE_NAME__, __LINE__);
  }
  set_pem = is_set("WQ_SET_PEM") ? 1 : 0;
  set_usrcc = is_set("WQ_SET_USRCC") ? 1 : 0;
  dbg_flg = is_set("WQ_dbg_print") ? 1 : 0;
  // The loop compares this count with cnd_tm_val, so it must start at 0 for each parameter file,
  // or a later file would stop early.
  exc_run_chkgrp = 0;
  stat_init();
  parm_out(0, 0);
  // Read once per process, so later parameter files keep the value found by the first.
  static bool still_read = false;
  if (!still_read) {
    still_read = true;
    WQ_xdmg_core_still = dma_wq_setenv("WQ_xdmg_core_still", 0);
  }
}

// Builds a "Ref" and an "Exp" node of 18 cores for each card in node_dma, gives both the same card
// lists and limits, and then links the nodes of different cards as peers.
void make_nodes() {
  const PARAMETER& P = Parameter;
  // Needs a nonzero DMA size, so it depends on parameters() having settled dmasiz_byte.
  const bool dma_still = P.dmasiz_byte != 0 && (P.dmakxr == pv::YES || P.dma_cr == pv::YES);
  // Each warning is given once per call, not once for each card and core.
  bool still_warned = false, debug_warned = false;
  printb_dma_SW = 1;
  for (int card : node_dma) {
    if (card < 0 || card > 7) continue;
    // Overwritten for each card, so after the loop the global holds the cores of the last card
    // only.
    core_list = wq_configured_cores(card);
    // A later parameter file of a catalog makes new nodes; the earlier ones
    // stay (with their threads) until the process ends, kept here.
    static auto* earlier = new std::vector<Node*>;  // never destroyed, like the nodes
    for (Node* n : {ref_n[card], imp_n[card]})
      if (n != nullptr) earlier->push_back(n);
    ref_n[card] = zrsim_kx_init(18, "Ref", 0, 0);
    imp_n[card] = zrsim_kx_init(18, "Exp", 0, 0);
    for (Node* n : {ref_n[card], imp_n[card]}) {
      n->card = card;
      n->node_list.insert(n->node_list.end(), node_list.begin(), node_list.end());
      n->node_dma.insert(n->node_dma.end(), node_dma.begin(), node_dma.end());
      n->core_list.insert(n->core_list.end(), core_list.begin(), core_list.end());
      n->memory_end = NODE_MEMORY_END;
    }
    for (int c : core_list) {
      if (c < 0 || c >= 18) continue;
      Core* ref = ref_n[card]->cores[c];
      Core* imp = imp_n[card]->cores[c];
      ref->inst_limit = static_cast<uint64_t>(instruction_limit);
      imp->inst_limit = static_cast<uint64_t>(instruction_limit);
      // Either cause stops the imp core, but only DMA stops the ref core below. With
      // WQ_xdmg_core_still alone, ref runs while imp stands still, so the two sides can differ.
      if (dma_still || WQ_xdmg_core_still != 0) imp->still = 1;
      if (dma_still) {
        ref->still = 1;
        if (!still_warned) {
          still_warned = true;
          printb_dma_SW = 0x10;
          printb("WARNING!! PARAMETER DMAKXR=YES or DMA_CR=YES CORE STILL\n");
          printb_dma_SW = 1;
        }
      } else if (WQ_xdmg_core_still == 99 && !debug_warned) {
        debug_warned = true;
        to_log(wq_format("WARNING!! WQ_xdmg_core_still=99 : WQデバックモード Imp側CORE疑似エラー %s:%s(%d)\n", "wq_sub",
                         __FILE_NAME__, __LINE__));
      }
    }
  }
  printb_dma_SW = 0;
  // A second pass, because a peer pointer can only be set once the nodes of both cards exist. A
  // card is also its own peer, and wq_3cmp_mem_node finds nodes through this table by card number.
  for (int a : node_dma)
    for (int b : node_dma) {
      if (a < 0 || a > 7 || b < 0 || b > 7) continue;
      ref_n[a]->peers[b] = ref_n[b];
      imp_n[a]->peers[b] = imp_n[b];
    }
}

// Needs at least one card in node_list and in node_dma, since front() is taken from both, and the
// nodes from make_nodes.
void open_cards() {
  virt2phys(0, nullptr, 1, node_list.front());
  for (int card : node_dma) {
    char path[32];
    std::snprintf(path, sizeof path, "/dev/kxslot%1d", card);
    wq_gFD[card] = kxdl_open_kx(path, -1);
    if (wq_gFD[card] == nullptr)
      fatal(wq_format("WQ: [Error] cannot open %s. %s:%s(%d)\n", path, "wq_sub", __FILE_NAME__, __LINE__));
    std::printf("WQ: Successfully opened %s. %s:%s(%d)\n", path, "wq_sub", __FILE_NAME__, __LINE__);
  }
  std::fflush(stdout);
  if (preset_bars(imp_n[node_dma.front()]) == -1)
    fatal(wq_format("WQ: cannot map BARs %s:%s(%d)\n", "wq_sub", __FILE_NAME__, __LINE__));
  // Set only after the cards are open and the BARs mapped; a failure above ends the process before
  // this.
  kxdrv_open_flg = 1;
  // The memory uploads of a case go through the memory window in 64 MiB
  // PCIATB pages, which a card keeps from its previous run; a freshly
  // started card shows 2 MiB pages, so the page size is set once here.
  char pciatba[] = "PCIATBA";
  for (int card : node_dma) write_svr_FPGA(pciatba, 1, 0, card, 0);
}

// Returns the result of the chosen driver: 0 after a limit or a stop command, or the nonzero
// result of a failed case when com_er is no. An unknown cnd_tm runs no case and returns 0.
int run_loop() {
  switch (Parameter.cnd_tm) {
    case pv::TM_CNT: return case_limit();
    case pv::TIME: return time_limit();
    case pv::ENDL: return end_less();
    default: return 0;
  }
}

void usrcc_lines() {
  lprintb("usrcc value \n");
  for (int card : node_list) {
    lprintb("  kx#%u\n", static_cast<unsigned>(card));
    for (int c = 0; c < 18; ++c) {
      // node_list and node_dma can differ, so a card listed here may have no node; it is skipped.
      if (Test_ap_info[card].flags[c] != 0xff || imp_n[card] == nullptr) continue;
      lprintb("  core#%u\n", static_cast<unsigned>(c));
      lprintb("   USRCC: 0x%016llx\n", static_cast<unsigned long long>(imp_n[card]->cores[c]->user_area->USRCC));
    }
  }
  lprintb("\n");
}

// Closes the run in a fixed order: final card status, statistics and totals, the DMA log, the line
// on the terminal, and last the run log, because the steps before still print into it.
void wind_up() {
  rel_huge(0);
  for (int card : node_list) {
    const std::string path = wq_status_path(card);
    std::snprintf(sts_filename, sizeof sts_filename, "%s", path.c_str());
    const bool bad = result_bad[card] != 0;
    if (bad) stdout_status |= 1;
    // The end time goes in after the final status, and a failure of either only brings a notice,
    // so the remaining cards are still updated.
    if (update_status(sts_filename, bad ? "ERROR" : "GOOD", card) == -1) status_notice(card);
    if (update_edtime(sts_filename) == -1) status_notice(card);
  }
  if (Parameter.stc_dt == pv::YES) stat_out(node_list);
  if (set_usrcc != 0) usrcc_lines();
  printb_dma_SW = 1;
  lprintb("\n");
  printb_dma_SW = 2;
  printb("TOTAL DMA DESCRIPTOR COUNT = %lld\n", static_cast<long long>(wq_dma_des_total));
  printb("TOTAL DMA LENGTH (BYTE)    = %lld\n", static_cast<long long>(wq_dma_len_total));
  lprintb("\n");
  printb("WQ LOG END.\n");
  printb_dma_SW = 0;
  if (printb_dma_fp != nullptr) {
    std::fclose(printb_dma_fp);
    // Cleared so that a later print does not find a closed file, and the next parameter file
    // starts without one.
    printb_dma_fp = nullptr;
  }
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(wq_windup_wait_ms));
  if (wq_tty_fp != nullptr) {
    std::fputs(stdout_status == 0 ? "WQ ended normally.\n" : "WQ ended abnormally, please check logfiles.\n",
               wq_tty_fp);
    std::fflush(wq_tty_fp);
  }
  std::lock_guard<std::recursive_mutex> lock(wq_release_mutex());  // the sweeper writes into the log too
  FILE* log = wq_log_fp;
  // The global is cleared before the file is closed, so code that tests it for null, as to_log
  // does, never sees a closed log.
  wq_log_fp = nullptr;
  if (log != nullptr) {
    // A log that is really stdout, stderr or the terminal is only flushed, because the process
    // still needs those streams.
    if (log == stdout || log == wq_tty_fp || log == stderr)
      std::fflush(log);
    else
      std::fclose(log);
  }
}

}  // namespace

// Returns 0 when the case loop may start and 1 when wq_user_files fails, in which case wq_sub
// skips both the loop and the wind-up.
int wq_sub_begin(char* path) {
  nd_first = -1;
  // Until the card list is known no card belongs to this run: an abnormal
  // end before then touches no card's status file (another run may own it).
  node_list.clear();
  lock_cards();
  // The card list becomes part of the log names; a text with anything but
  // digits, ',' and '-' names no file (the run then ends on the card list).
  const std::string spec = node_spec;
  // "0-2,5" passes, while "0/x" is blanked during the naming and opening of the logs. The original
  // text is put back right after, so that process_node_option judges it and the error message
  // shows it.
  const bool spec_named = spec.find_first_not_of("0123456789,-") == std::string::npos;
  if (!spec_named) node_spec[0] = '\0';
  set_names(path);
  set_date();
  wq_log_open();
  printb_dma_open();
  if (!spec_named) std::snprintf(node_spec, sizeof node_spec, "%s", spec.c_str());
  header();
  // The first moment at which an error parked in wq_log_status by set_names can reach the log.
  if (std::strcmp(wq_log_status, "OK") != 0) to_log(wq_log_status);
  {
    const time_t t = std::time(nullptr);
    struct tm lt;
    localtime_r(&t, &lt);
    char hm[16];
    std::strftime(hm, sizeof hm, "%H:%M", &lt);
    std::printf("%s WQ_mode=0x%016llx %s:%s(%d)\n", hm, static_cast<unsigned long long>(WQ_mode), "wq_sub",
                __FILE_NAME__, __LINE__);
  }
  std::vector<int> active;
  wq_cfg_read(wq_cfg_top, active, wq_node_core_list);
  // Also stops the run for errors parked earlier: a wrong extension has been logged above, and the
  // process ends here.
  if (std::strcmp(wq_log_status, "OK") != 0) {
    exit_PVQ();
    wq_exit(1);
  }
  // Starts from the active cards of the configuration, and narrows or refuses them by the text of
  // the card option.
  if (!process_node_option(node_spec, active))
    fatal(wq_format("@@@ WQ [ERROR] NODE# %s: \"-n %s\" %s:%s(%d) @@@\n", std::strerror(EINVAL), node_spec, "wq_sub",
                    __FILE_NAME__, __LINE__));
  node_list = active;

  get_bar_lspci();
  node_dma = node_list;
  // In this mode the DMA cards come from the first entry of wq_node_core_list, without those whose
  // first BAR size is 0, and exactly one card may be under test.
  if ((WQ_mode & 0x100) != 0) {
    node_dma.clear();
    if (!wq_node_core_list.empty())
      for (int card : wq_node_core_list[0])
        if (card >= 0 && card < 8 && wq_dma_bar.size[card][0] != 0) node_dma.push_back(card);
    if (node_list.size() != 1)
      fatal(wq_format("@@@ WQ [ERROR] %s of Parallel-execution mode: \"-n %s\" %s:%s(%d) @@@\n",
                      std::strerror(EINVAL), node_spec, "wq_sub", __FILE_NAME__, __LINE__));
  }
  WQ_reverse_start = static_cast<int>(dma_wq_setenv("WQ_reverse_start", 0));
  // Same cards as node_list, and in falling order when asked for: 0, 2, 5 becomes 5, 2, 0.
  node_list_Rvs = node_list;
  if (WQ_reverse_start != 0) std::sort(node_list_Rvs.begin(), node_list_Rvs.end(), std::greater<int>());

  for (int card : node_list) {
    to_log(wq_format("KX#%d\n", card));
    to_log(wq_format("Chip  S/N: %s\n", gSN[card].c_str()));
    to_log(wq_format("Board S/N: %s\n", gB_SN[card].c_str()));
  }
  to_log(STARS + "\n");
  names_into(wq_log_fp, (WQ_mode & 1) != 0);
  names_into(printb_dma_fp, true);
  if ((WQ_mode & 1) != 0) wq_cmd_printf("/bin/grep -E 'HugePages_[TF]' /proc/meminfo");

  for (int s : {SIGTERM, SIGINT, SIGSEGV, SIGHUP}) set_signal_wq(s);

  // More than one parameter file is accepted only with WQ_debug_catalog set.
  if (wq_list.size() > 1 && !is_set("WQ_debug_catalog"))
    fatal(wq_format("@@@ ERROR wq_catalog %s: %s %s:%s(%d) @@@\n", std::strerror(EMFILE), wq_list.front().c_str(),
                    "wq_sub", __FILE_NAME__, __LINE__));

  multi_flg = is_set("WQ_multi_core") ? 1 : 0;
  // Set afresh before parameters(), which adds 64 times the data size to it; otherwise the sum
  // would grow from file to file.
  total_test_sz = DATA8B{0, 0x61A0000};
  wq_part_fill();
  interrupt_files();
  parameters();
  if (wq_user_files() != 0) return 1;
  run_switches();
  make_nodes();
  open_cards();
  // RUN is written only after the cards are open, so a set-up that failed earlier never shows as
  // running.
  for (int card : node_list) {
    std::snprintf(sts_filename, sizeof sts_filename, "%s", wq_status_path(card).c_str());
    if (update_status(sts_filename, "RUN", card) == -1) status_notice(card);
    result_bad[card] = 0;
  }
  if (wq_tty_fp != nullptr) {
    std::fputs("WQ started\n", wq_tty_fp);
    std::fflush(wq_tty_fp);
  }
  return 0;
}

void wq_sub_end() {
  test_main_start = 0;  // no case runs any more: the wind-up writes the closing lines
  wind_up();
}

// Only a loop result of exactly 1 sets the exit code and rcv_sigf. The wind-up runs after any
// result, and 0 is returned even then, so callers learn of a failed loop from wq_sub_exit.
int wq_sub(char* path, std::list<std::string>& /*list: not read*/) {
  if (wq_sub_begin(path) != 0) return 1;
  if (run_loop() == 1) {
    wq_sub_exit = 1;
    rcv_sigf = 1;
  }
  wq_sub_end();
  return 0;
}
