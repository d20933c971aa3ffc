// The reference-simulator run of a unit: the unit's INIT state in every
// card's "Ref" node, its core threads and its one DMA thread started, polled
// to the stop or the bound, instruction logs per run core.
#include <system_error>
#include <thread>
#include <unistd.h>

#include "ft_load.h"
#include "ft_run.h"
#include "kx_out_file.h"

namespace {

constexpr uint64_t EXS_STOPPED = 1;
constexpr uint64_t EXS_START = 0xE2;
constexpr uint64_t EXS_START_E6 = 0xE6;
constexpr uint64_t EXS_INST_LIMIT = 1ULL << 31;
constexpr uint64_t DMA_RUN = 1;
constexpr uint64_t DMA_HALTED = 2;
constexpr int RING = 128;

bool state_finished(uint64_t word0) {
  const uint64_t st = word0 & 0xF;
  return st == 0 || st == 0xE;
}

bool given(const dma_descriptor_t& marks) {
  return (marks.word[0] | marks.word[1] | marks.word[2] | marks.word[3]) != 0;
}

uint64_t read_exs(Core* core) {
  // EXS belongs to the core's runner: read between two of its instructions.
  std::lock_guard<CoreMutex> lock(*core->core_mutex);
  return core->exs_page->EXS;
}

// Stops every DMA engine of the node and marks it halted, so the node's DMA
// thread has nothing to do and sleeps until the next run wakes it; its
// reads of the engines are under the node mutex, as are the rebuilds of the
// node's register image that follow.
void close_dma(Node* node) {
  std::lock_guard<std::mutex> lock(node->node_mutex);
  system_common_reg_nonpre_t& r = *node->node_reg_area;
  r.DMACTLP[0] = (r.DMACTLP[0] & ~DMA_RUN) | DMA_HALTED;
  for (uint32_t c = 0; c < node->core_count; ++c)
    for (int e = 0; e < 2; ++e)
      r.DMACTL_PACK[c].DMACTL[e][0] = (r.DMACTL_PACK[c].DMACTL[e][0] & ~DMA_RUN) | DMA_HALTED;
}

}  // namespace

void ft_stop_node_threads(Node* node) {
  if (!node) return;
  for (uint32_t i = 0; i < node->core_count; ++i) {
    if (!node->core_threads[i].joinable()) continue;
    Core* core = node->cores[i];
    {
      std::lock_guard<CoreMutex> lock(*core->core_mutex);
      core->stop_request = 1;
      core->run_cond->notify_all();
    }
    node->core_threads[i].join();
  }
  if (node->dma_thread.joinable()) {
    {
      std::lock_guard<std::mutex> lock(node->node_mutex);
      node->dma_stop = 1;
      node->kick_dma();
    }
    node->dma_thread.join();
  }
}

int FT_Monitor::exec_ref_zrsim(YAML::Node unit) {
  for (const auto& [card, cores] : unit_cores) {
    if (card < 0 || card >= FT_MAX_CARDS || !ref[card]) continue;
    Node* node = ref[card];
    char name[32];
    std::snprintf(name, sizeof name, "L_NODE%1d", logical_node[card]);
    YAML::Node section;
    {
      std::lock_guard<std::recursive_mutex> yaml_lock(ft_yaml_mutex());
      const YAML::Node& u = unit;
      if (u.IsMap() && u["SCENARIO"] && u["SCENARIO"][name]) section = u["SCENARIO"][name];
    }

    // The node's DMA thread sleeps between runs (its engines were closed at
    // the end of the last run); the engine words it reads change under the
    // node mutex only.
    {
      std::lock_guard<std::mutex> lock(node->node_mutex);
      node->clear_svr();
      init_node_svr(node, section, "INIT");
    }
    init_dmaatb(node);
    read_dmaatb(node, section);
    init_pseudo_mem(node, section, "INIT", "VH", 0, 0);
    init_pseudo_mem(node, section, "INIT", "ABS", 0, 0);
    {
      enum_page_size_t ps = PAGE_2M;
      auto it = active_cores.find(card);
      const uint64_t active = it == active_cores.end() ? 0 : it->second.size();
      node->memory->write(0xE0000, mem_size[card], 8, zrmode::ABSOLUTE, &ps, nullptr, node);
      node->memory->write(0xE0008, active, 8, zrmode::ABSOLUTE, &ps, nullptr, node);
    }
    ref_dma_done[card] = 0;

    // Every core is loaded before any starts: the loads write card memory
    // that running cores of the node would read.
    std::vector<int> runs;
    for (int c : cores) {
      if (c < 0 || c >= FT_MAX_CORES || c >= static_cast<int>(node->core_count)) continue;
      Core* core = node->cores[c];
      std::lock_guard<CoreMutex> lock(*core->core_mutex);
      core->clear_svr(0);
      core->exs_page->EXS = EXS_STOPPED;
      core->stop_request = 0;
      Node* i = imp[card];
      core->inst_limit = i && c < static_cast<int>(i->core_count) ? i->cores[c]->user_area->PMC[0] : 0;
      node->launch_core(c);
      char core_name[32];
      std::snprintf(core_name, sizeof core_name, "L_CORE%1d", node->logical_core[c]);
      YAML::Node core_section;
      bool has_program = false;
      {
        std::lock_guard<std::recursive_mutex> yaml_lock(ft_yaml_mutex());
        const YAML::Node& s = section;
        if (s.IsMap() && s[core_name]) core_section = s[core_name];
        const YAML::Node& cs = core_section;
        has_program = cs.IsMap() && cs["L_KXMEM_INST"];
      }
      init_core_svr(core, core_section, "INIT");
      init_core_atb(node, c);
      read_core_atb(node, c, core_section);
      init_pseudo_mem(node, core_section, "INIT", "ATB", c, 0);
      if (has_program) {
        ref_stopped[card][c] = 0;
        runs.push_back(c);
      } else {
        core->still = 1;
        core->exs_page->EXS = EXS_STOPPED;
        ref_stopped[card][c] = 1;
      }
    }
    for (int c : runs) {
      Core* core = node->cores[c];
      char log_name[512];
      std::snprintf(log_name, sizeof log_name, "%s_c%d_n%d.log", ft_name.c_str(), c, card);
      std::lock_guard<CoreMutex> lock(*core->core_mutex);
      std::string why;
      if (std::FILE* f = kxout::open_replace(log_name, &why)) {
        if (core->trace_log) std::fclose(core->trace_log);  // a second run replaces the first log
        core->trace_log = f;
      } else {
        util->output_err("RefZRSIM: [Error] cannot open the instruction log %s: %s.\n", log_name, why.c_str());
      }
      core->still = 0;
      Node* marks = cnt[card];
      const bool exs_given = marks && c < static_cast<int>(marks->core_count) && (marks->cores[c]->exs_page->EXS & 2);
      if (!exs_given) core->exs_page->EXS = flag(ftflag::EXS_START_E6) ? EXS_START_E6 : EXS_START;
      core->run_cond->notify_all();
    }

    // One DMA thread per node, started by its first run and woken by every run.
    if (!node->dma_thread.joinable()) {
      node->dma_stop = 0;
      try {
        node->dma_thread = std::thread(&Node::dma_loop_pseudo, node);
        util->output_mes("refZRSIM: DMA Engine started.\n");
      } catch (const std::system_error&) {
        util->output_err("refZRSIM: [Error] createing DMA thread.\n");
      }
    }
    {
      std::lock_guard<std::mutex> lock(node->node_mutex);
      node->kick_dma();
    }
  }

  const uint32_t n = static_cast<uint32_t>(static_cast<uint64_t>(wait) * 1000000ULL /
                                           static_cast<uint64_t>(interval_time > 0 ? interval_time : 1));
  bool finished = false;
  for (uint32_t i = 0; i < n && !finished; ++i) {
    finished = is_stopped_zrsim() != 0;
    if (!finished) usleep(static_cast<useconds_t>(interval_time));
  }

  // Cores still running at the bound are stopped here, and seen stopped,
  // before their logs close and the compare rebuilds the node.
  bool timeout_said = false;
  for (const auto& [card, cores] : unit_cores) {
    if (card < 0 || card >= FT_MAX_CARDS || !ref[card]) continue;
    Node* node = ref[card];
    for (int c : cores) {
      if (c < 0 || c >= FT_MAX_CORES || c >= static_cast<int>(node->core_count) || ref_stopped[card][c]) continue;
      Core* core = node->cores[c];
      uint64_t exs;
      {
        std::lock_guard<CoreMutex> lock(*core->core_mutex);
        exs = core->exs_page->EXS;
        if ((exs & 3) != EXS_STOPPED && !(exs & EXS_INST_LIMIT)) {
          core->exs_page->EXS = (exs & ~3ULL) | EXS_STOPPED;
          exs = core->exs_page->EXS;
        }
      }
      if (!timeout_said) util->output_mes("RefZRSIM: TIMEOUT !!\n");
      timeout_said = true;
      ref_stopped[card][c] = 1;
      timed_out[card][c] |= ftrun::TIMEOUT_REF_CORE;
      util->output_mes("RefZRSIM: Node%d.CORE[%d] stopped at the time-out. EXS = %016llx\n", card, c,
                       static_cast<unsigned long long>(exs));
    }
    if (!finished && ref_dma_done[card] != 1) {
      if (!timeout_said) util->output_mes("RefZRSIM: TIMEOUT !!\n");
      timeout_said = true;
      for (int c : cores)
        if (c >= 0 && c < FT_MAX_CORES) timed_out[card][c] |= ftrun::TIMEOUT_REF_DMA;
    }
    close_dma(node);
  }
  for (const auto& [card, cores] : unit_cores) {
    if (card < 0 || card >= FT_MAX_CARDS || !ref[card]) continue;
    for (int c : cores) {
      if (c < 0 || c >= static_cast<int>(ref[card]->core_count)) continue;
      Core* core = ref[card]->cores[c];
      std::lock_guard<CoreMutex> lock(*core->core_mutex);
      zrsim_close_core_log(core);
    }
  }
  return 1;
}

int FT_Monitor::is_stopped_zrsim() {
  if (unit_cores.empty()) return 1;
  int r = 1;
  for (const auto& [card, cores] : unit_cores) {
    if (card < 0 || card >= FT_MAX_CARDS || !ref[card]) continue;
    Node* node = ref[card];
    for (int c : cores) {
      if (c < 0 || c >= FT_MAX_CORES || c >= static_cast<int>(node->core_count)) continue;
      if (ref_stopped[card][c] == 0) {
        const uint64_t exs = read_exs(node->cores[c]);
        util->output_mes("RefZRSIM: Polling Node%d.CORE[%d].EXS = %016llx...\n", card, c,
                         static_cast<unsigned long long>(exs));
        if ((exs & 3) == EXS_STOPPED || (exs & EXS_INST_LIMIT)) {
          ref_stopped[card][c] = 1;
          util->output_mes("RefZRSIM: Node%d.CORE[%d] stopped.\n", card, c);
        }
      }
      r *= ref_stopped[card][c];
    }
    if (ref_dma_done[card] == 1) continue;
    Node* marks = cnt[card];
    if (!marks) {
      ref_dma_done[card] = 1;
      continue;
    }
    const system_common_reg_nonpre_t& m = *marks->node_reg_area;
    bool busy = false;
    {
      // The descriptor words are the DMA thread's: read under the node mutex,
      // which the thread holds while it works.  It is woken too, for
      // descriptors a core has started since.
      std::lock_guard<std::mutex> lock(node->node_mutex);
      const system_common_reg_nonpre_t& d = *node->node_reg_area;
      for (int i = 0; i < RING && !busy; ++i) {
        if (!given(m.DMADESP[i]) || state_finished(d.DMADESP[i].word[0])) continue;
        busy = true;
        util->output_mes("Priv dmades[%d][%d] not finished.  %016llx\n", i,
                         static_cast<int>(d.DMADESP[i].word[0] & 0xF),
                         static_cast<unsigned long long>(d.DMADESP[i].word[0]));
      }
      if (!busy) util->output_mes("RefZRSIM: Node%d.P_DMA finished\n", card);
      for (size_t k = 0; k < cores.size() && !busy; ++k) {
        const int c = cores[k];
        if (c < 0 || c >= FT_MAX_CORES) continue;
        for (int ch = c * 2; ch <= c * 2 + 1 && !busy; ++ch) {
          for (int j = 0; j < RING && !busy; ++j) {
            if (!given(m.DMADES[ch][j]) || state_finished(d.DMADES[ch][j].word[0])) continue;
            busy = true;
            util->output_mes("RefZRSIM: dmades[%d][%d] not finished.  %016llx\n", ch, j,
                             static_cast<unsigned long long>(d.DMADES[ch][j].word[0] & 0xF));
          }
        }
      }
      if (busy) node->kick_dma();
    }
    if (busy) {
      r = 0;
      continue;
    }
    util->output_mes("RefZRSIM: Node%d.DMA finished\n", card);
    ref_dma_done[card] = 1;
  }
  return r;
}
