// The reference side of a case: starting the reference cores, the stop poll
// over cores and descriptor rings, and the single-thread run.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "wq_imp_api.h"
#include "zr_core.h"
#include "zr_except.h"
#include "zr_node.h"
#include "zr_util.h"

int gCoreStopFlag[8 * 18];
int gDMAStopFlag[8];
int zrsim_single_stalled;
uint64_t zrsim_single_inst_cap = 1ULL << 26;

namespace {

void banner(Core* core, const char* mode) {
  std::FILE* f = core->trace_log;
  if (f == nullptr) return;
  std::fprintf(f, "===================================================\n");
  std::fprintf(f, "    ZRSIM Reference Simulator  Rev 0.80\n");
  std::fprintf(f, "===================================================\n");
  std::fprintf(f, "%s\n\n", mode);
  std::fprintf(f, "\nLog of Node%d.Core%d ...\n\n", core->node ? core->node->card : 0, core->core_id);
}

bool ring_idle(const dma_descriptor_t* ring) {
  for (int d = 0; d < 128; ++d) {
    const unsigned st = ring[d].word[0] & 0xf;
    if (st != 0 && st != 0xe) return false;
  }
  return true;
}

}  // namespace

void wakeup_core(Core* core) {
  if ((core->exs_page->EXS & 3) != 2) return;
  Node* n = core->node;
  output_log("QFM: send start signal to %s.Node%d.Core%d\n", n ? n->mode.c_str() : "", n ? n->card : 0,
             core->core_id);
  core->run_cond->notify_all();
}

// Signalled under the node mutex: the DMA thread takes that mutex when it
// wakes, and only so does it see what the caller wrote before (the loaders
// fill card memory without the mutex after loading the rings). Signalled
// without it, the thread could take the mutex before the caller next does,
// with nothing ordering those stores before its pass.
void wakeup_dma(Node* node) {
  std::lock_guard<std::mutex> lock(node->node_mutex);
  node->kick_dma();
}

int zrsim_do_sim_multi(Node* node, unsigned int, const YAML::Node&, std::string, FILE*, int, unsigned long long,
                       std::vector<int>& cores, unsigned int*) {
  for (int c : cores) {
    if (c < 0 || c >= static_cast<int>(node->core_count)) continue;
    Core* core = node->cores[c];
    banner(core, "Multi Thread mode");
    std::lock_guard<CoreMutex> lock(*core->core_mutex);
    if (core->still != 0) {
      core->exs_page->EXS = 1;
      continue;
    }
    if (core->exs_page->EXS == 0) core->exs_page->EXS = 0xe2;
    wakeup_core(core);
  }
  return 1;
}

int zrsim_do_sim_single(Node* node, unsigned int c, const YAML::Node&, std::string, FILE*, int kind,
                        unsigned long long, std::vector<int>&, unsigned int*) {
  if (c >= node->core_count) return 1;
  Core* core = node->cores[c];
  banner(core, "Single Thread mode");
  // A run that executes nothing for many rounds in a row, or that no
  // instruction limit would end, is given up: the case is then bad.
  const uint64_t saved_limit = core->inst_limit;
  const bool capped = saved_limit == 0;
  if (capped) core->inst_limit = core->user_area->PMC[0] + zrsim_single_inst_cap;
  int idle = 0;
  bool stalled = false;
  for (;;) {
    const uint64_t before = core->user_area->PMC[0];
    const exe_except_t w = node->execute_sim(static_cast<int>(c));
    if (w == 0) continue;
    if (w & zrexc::INST_LIMIT) {
      stalled = capped;
      break;
    }
    if (w & zrexc::ILLEGAL_INST) break;
    const uint64_t exs = core->exs_page->EXS;
    if ((exs & 1) && ((kind != 1 && kind != 2) || (w & zrexc::MONC))) break;
    idle = core->user_area->PMC[0] == before ? idle + 1 : 0;
    if (idle >= ZRSIM_SINGLE_IDLE_ROUNDS) {
      stalled = true;
      break;
    }
  }
  if (capped) core->inst_limit = saved_limit;
  if (stalled) {
    ++zrsim_single_stalled;
    output_log("QFM: Node%d.Core%d made no progress in single thread mode; run given up\n", node->card, c);
  }
  const uint64_t exsrar = core->sys60_area->EXSRAR;
  if (exsrar & 1) {
    const uint64_t at = exsrar & 0x0000fffffffffff8ULL;
    zrsim_memory_store8b(node->memory, at, core->exs_page->EXS);
    output_log("Setting EXS value to address (%016llx) that EXSRAR points...\n", static_cast<unsigned long long>(at));
  }
  return 1;
}

namespace {

Node* ref_of(Node* node, int n) {
  if (n < 0 || n >= 8) return nullptr;
  return node->peers[n] != nullptr ? node->peers[n] : (n == node->card ? node : nullptr);
}

uint64_t reports_of(Node* R) {
  std::lock_guard<std::mutex> lock(R->stop_mutex);
  return R->stop_reports;
}

uint64_t not_seen_stopped(Node* R, int n) {
  uint64_t k = 0;
  for (int c : R->core_list)
    if (c >= 0 && c < 18 && c < static_cast<int>(R->core_count) && gCoreStopFlag[n * 18 + c] == 0) ++k;
  return k;
}

}  // namespace

ZrsimStopMarks stop_mark_ZRSIM(Node* node) {
  ZrsimStopMarks m{};
  for (int n : node->node_list)
    if (Node* R = ref_of(node, n)) m.reports[n] = reports_of(R);
  return m;
}

void wait_ZRSIM(Node* node, const ZrsimStopMarks& mark, std::chrono::microseconds limit) {
  for (int n : node->node_list) {
    Node* R = ref_of(node, n);
    const uint64_t running = R != nullptr ? not_seen_stopped(R, n) : 0;
    if (running == 0) continue;
    // Every poll makes the running cores hand their mutexes over: the next
    // one waits for as many stops as there are cores to stop.
    R->wait_stop_report(mark.reports[n], limit, running);
    return;
  }
  // Only descriptors are left to finish: nothing signals their end.
  std::this_thread::sleep_for(limit);
}

void settle_ZRSIM(Node* node, std::chrono::microseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (int n : node->node_list) {
    Node* R = ref_of(node, n);
    if (R == nullptr) continue;
    for (int c : R->core_list) {
      if (c < 0 || c >= 18 || c >= static_cast<int>(R->core_count)) continue;
      Core* k = R->cores[c];
      for (;;) {
        // The mark first: a report completed after it ends the wait below.
        const uint64_t seen = reports_of(R);
        bool reporting;
        {
          std::lock_guard<CoreMutex> lock(*k->core_mutex);
          reporting = k->stop_reporting;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!reporting || now >= end) break;
        R->wait_stop_report(seen, std::chrono::duration_cast<std::chrono::microseconds>(end - now));
      }
    }
  }
}

void is_stopped_ZRSIM(Node* node, int* stopped) {
  *stopped = 1;
  for (int n : node->node_list) {
    Node* R = ref_of(node, n);
    if (R == nullptr) continue;
    wakeup_dma(R);
    // EXS is read under its core's mutex, before the node mutex: a core
    // thread may take the node mutex while it holds its own.
    for (int c : R->core_list) {
      if (c < 0 || c >= 18 || c >= static_cast<int>(R->core_count)) continue;
      int& flag = gCoreStopFlag[n * 18 + c];
      uint64_t exs;
      {
        std::lock_guard<CoreMutex> core_lock(*R->cores[c]->core_mutex);
        exs = R->cores[c]->exs_page->EXS;
      }
      // Stop pending (bits 11) is a stop the core thread has yet to complete
      // (EXS rewritten, stored at EXSRAR, handlers called): not stopped yet.
      if (flag == 0 && (exs & 3) == 1) {
        flag = 1;
        output_log("QFM: Node%d.CORE[%d] stopped.\n", n, c);
      }
      *stopped *= flag;
    }
    std::lock_guard<std::mutex> lock(R->node_mutex);
    bool idle = ring_idle(R->node_reg_area->DMADESP);
    for (int r = 0; r < 36 && idle; ++r) idle = ring_idle(R->node_reg_area->DMADES[r]);
    if (!idle)
      *stopped *= gDMAStopFlag[n];
    else
      gDMAStopFlag[n] = 1;
  }
}
