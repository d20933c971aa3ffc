// The card run of one case: clear, upload, start, poll with the calibrated
// wait, signature check, close and read-back into the implementation-side
// nodes.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <ctime>
#include <new>
#include <sys/time.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include "kx_device.h"
#include "kx_simcard.h"
#include "wq_card_run.h"
#include "wq_dma.h"
#include "wq_driver.h"
#include "wq_target.h"
#include "zr_node.h"
#include "zr_util.h"

#define WQ_AT __func__, "fpga_do_sim", __LINE__

int WQ_usleep;

namespace {

bool first_call = true;
uint64_t usleep_mode;


double lap_clock() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Lap line and transfer size of a step, when lap lines are on.
void lap(const char* label, const char* size_tag, int line) {
  static double last = lap_clock();
  if (!WQ_output_LAP_fpga_do_sim_ON) return;
  const double now = lap_clock();
  std::printf("_PRINT_ wq_lap() %0.6f 秒 %s:%s(%d):%s\n", now - last, "fpga_do_sim", "fpga_do_sim", line, label);
  last = now;
  if (size_tag) {
    unsigned long long bytes;
    {
      std::lock_guard<CardMutex> lock(wq_card_mutex());
      bytes = ByteCounter;
    }
    std::printf("_PRINT_ wq_size %s %lld %0.3fKB %0.3fMB %s:%s(%d)\n", size_tag, static_cast<long long>(bytes),
                static_cast<double>(bytes) / 1024, static_cast<double>(bytes) / 1048576, "fpga_do_sim",
                "fpga_do_sim", line);
  }
}

Node* card_node(Node* node, int card) { return node->peers[card] ? node->peers[card] : node; }

void pause_for(const char* text) {
  std::fprintf(stderr, "%s %s:%s(%d) :", text, WQ_AT);
  std::fflush(stderr);
  (void)std::getchar();
}

// The completed core stops of the simulated cards of the card list, taken
// before a poll.
struct SimStops {
  uint64_t reports[8];
};

SimStops sim_stops(Node* node) {
  SimStops m{};
  for (int card : node->node_list)
    if (card >= 0 && card < 8)
      if (Node* sim = kxsim_find_node(card)) {
        std::lock_guard<std::mutex> lock(sim->stop_mutex);
        m.reports[card] = sim->stop_reports;
      }
  return m;
}

// The sleep before a poll. A simulated card signals every stop its cores
// complete: the sleep ends once its running cores have completed as many
// stops after the marks, so the run is polled soon after its last core
// stopped rather than up to an interval later. A card without that signal
// is slept for in full.
void poll_sleep(Node* node, const SimStops& marks, int us) {
  for (int card : node->node_list) {
    if (card < 0 || card > 7) continue;
    Node* sim = kxsim_find_node(card);
    if (sim == nullptr) continue;
    uint64_t running = 0;
    for (int c : card_node(node, card)->core_list)
      if (c >= 0 && c < 18 && gCORE_stop_flag[card * 18 + c] == 0) ++running;
    if (running == 0) continue;
    // A poll reads every running core's EXS: wait for as many stops.
    sim->wait_stop_report(marks.reports[card], std::chrono::microseconds(us), running);
    return;
  }
  ::usleep(static_cast<useconds_t>(us));
}

}  // namespace

void fpga_do_sim_reset() {
  first_call = true;
  WQ_usleep = 0;
  wq_card_run_switches_forget();
}

namespace {
// The byte count of the window accesses: the sweeper's register accesses
// count under the card layer's lock, so the count is reset under it too.
void count_reset() {
  std::lock_guard<CardMutex> lock(wq_card_mutex());
  ByteCounter = 0;
}
}  // namespace

my_tm* get_now_tm(std::FILE* f) {
  auto* t = new (std::nothrow) my_tm;
  if (t == nullptr) return nullptr;
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm local{};
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &local);
  std::tm copy = local;
  t->seconds = static_cast<int64_t>(std::mktime(&copy));
  t->milliseconds = tv.tv_usec / 1000;
  if (f)
    output_res(f, "%04d/%02d/%02d %02d:%02d:%02d:%3d\n", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
               local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(t->milliseconds));
  return t;
}

int64_t my_tm_cmptime(my_tm* later, my_tm* earlier) {
  const double diff = static_cast<double>(later->seconds) - static_cast<double>(earlier->seconds);
  return static_cast<int64_t>(std::trunc(diff)) * 1000 + later->milliseconds - earlier->milliseconds;
}

int fpga_do_sim(Node* node, unsigned int readMode, const YAML::Node& unit, std::string name, std::FILE*, int,
                unsigned long long, std::vector<int>&, unsigned int* extra) {
  const CardRunSwitches& sw = wq_card_run_switches();
  if (node == nullptr) return 0;
  output_log("FPGA: ------  Start FPGA ----------\n");
  if (WQ_check_initialized_ON && check_initialized(node) == 0) {
    std::printf("WQ: [Error] KX may not be initialized. %s:%s(%d)\n", WQ_AT);
    exit_PVQ();
    wq_exit(1);
  }
  const std::vector<int> cards(node->node_list.begin(), node->node_list.end());
  count_reset();
  for (int card : cards) {
    if (card < 0 || card > 7) continue;
    Node* cn = card_node(node, card);
    if (WQ_clear_DUT != 0) clear_DUT(cn);
    for (int c : cn->core_list) {
      output_log("QFM: set Node%d.CORE%d stop flag as 0\n", card, c);
      gCORE_stop_flag[card * 18 + c] = 0;
    }
    if (cn->mode_flags & (1ULL << 4)) {
      output_log("QFM: Setting NUMA mode config ...\n");
      write_svr_FPGA("DIRECT", 0x100000000ULL, 0, card, 0x16f0028);
      unsigned long long discarded = 0;
      read_svr_FPGA("DIRECT", &discarded, 0, card, 0x16f0028);
    }
    if (node->mode_flags & (1ULL << 36))
      for (int c : cn->core_list) {
        const unsigned long long a = 0x1502108ULL + static_cast<unsigned long long>(c) * 0x10000;
        write_svr_FPGA("DIRECT", (static_cast<unsigned long long>(c) << 28) + 0x8000000000000000ULL, c, card, a);
        unsigned long long back = 0;
        read_svr_FPGA("DIRECT", &back, c, card, a);
        output_log("FPGA: Set Memory Offset Core[%d]: %llx %016llx ...\n", c, a, back);
      }
    memory_copy_to_device(cn, unit, name);
  }
  lap("memory_copy_to_sim関数", "memwr", __LINE__);
  if (WQ_clear_DUT == 1) WQ_clear_DUT = 0;
  count_reset();
  for (int card : cards)
    if (card >= 0 && card < 8) svr_copy_to_device(card_node(node, card));
  lap("svr_copy_to_sim関数", "svrwr", __LINE__);
  // Without a host image (no case made one) there is nothing to copy.
  if ((WQ_data_acc_mode & 0x10001) && dma_vh_adr_imp[0] != 0) wq_dma_vh_map_ini();
  my_tm* t0 = get_now_tm(nullptr);
  const bool pause = sw.pause_case != 0 && static_cast<int64_t>(sw.pause_case) == exc_run_chkgrp;
  if (pause) pause_for("Please enter \"dump_start_n file_name\" in the zRci command.");
  // Before the start: a stop completed before the first poll ends its sleep.
  SimStops marks = sim_stops(node);
  fpga_start(node, unit, extra);
  lap("fpga_start関数", nullptr, __LINE__);
  if (first_call) {
    usleep_mode = sw.usleep_mode;
    WQ_usleep = static_cast<int>(usleep_mode & 0xFFFFFFFFULL);
    first_call = false;
  }
  if (usleep_mode & (1ULL << 32)) {
    delete t0;
    t0 = get_now_tm(nullptr);
  }
  const uint64_t limit = sw.fpga_wait;
  bool stopped_all = false;
  for (uint64_t i = 0; i < limit; ++i) {
    if (WQ_usleep > 0) poll_sleep(node, marks, WQ_usleep);
    marks = sim_stops(node);
    int stopped = 0;
    if (node->mode_flags & (1ULL << 14))
      is_stopped_FPGA_int(node, &stopped);
    else
      is_stopped_FPGA(node, &stopped);
    if (stopped) {
      output_log("FPGA: Sim stopped normaly at loop %d\n", static_cast<int>(i));
      stopped_all = true;
      break;
    }
    if ((usleep_mode & (1ULL << 32)) && t0 != nullptr) {
      my_tm* now = get_now_tm(nullptr);
      if (now != nullptr) {
        WQ_usleep = static_cast<int>(my_tm_cmptime(now, t0) * 1000);
        delete now;
        std::printf("_PRINT_ WQ_usleep = %d us %s:%s(%d)\n", WQ_usleep, WQ_AT);
        usleep_mode = 0;
      }
    }
    std::printf("WQ_force_FPGA_wait = %5d/%5d %s:%s(%d)\n", static_cast<int>(i), static_cast<int>(limit), WQ_AT);
  }
  delete t0;
  int result = 1;
  if (!stopped_all) {
    card_run_log_line("FPGA: TIMEOUT!!  Sim stopped abnormaly.\n");
    // A hung core must not change the card while it is read back or the next
    // case is uploaded.
    fpga_stop_cores(node);
    result = 0;
  }
  if (sw.final_check != 0 && exc_run_chkgrp % static_cast<int64_t>(sw.final_check) == 0) {
    int product = 1;
    char file[] = "eif_sig.dat";
    for (int card : cards) product *= dev->final_check(file, card);
    if (product == 0) {
      card_run_log_line("FPGA: final_check ERROR!!  Sim stopped abnormaly.\n");
      result = 0;
    } else {
      output_log("FPGA: final_check OK.\n");
    }
  }
  lap("FPGA実行(命令、DMA転送)", nullptr, __LINE__);
  std::printf("_PRINT_ CHECK WQ_usleep = %d us %s:%s(%d)\n", WQ_usleep, WQ_AT);
  if (pause) pause_for("Please enter \"dump_stop\" in the zRci command.");
  fpga_close(node);
  lap("fpga_close関数", nullptr, __LINE__);
  memory_copy_from_sim_WQ(0, 0, 1);
  count_reset();
  for (int card : cards)
    if (card >= 0 && card < 8) svr_copy_from_device(card_node(node, card), static_cast<int>(readMode));
  lap("svr_copy_from_sim関数", "svrrd", __LINE__);
  count_reset();
  set_pciatb(0, -1, 1);
  for (int card : cards) {
    if (card < 0 || card > 7) continue;
    Node* cn = card_node(node, card);
    anl_cnt = 1;
    bool first = true;
    for (int c : cn->core_list) {
      memory_copy_from_sim_WQ(card, c, first ? 1 : 0);
      first = false;
    }
    anl_cnt = 0;
    wq_vhm_dma(cn, 0, 0, 0, 0xff);
  }
  lap("memory_copy_from_sim_WQ関数", "memrd", __LINE__);
  return result;
}
