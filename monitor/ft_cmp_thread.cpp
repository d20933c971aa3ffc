// Per-core compare threads: each builds its core's expected image in the
// card's "Ref" node, compares registers and memory against the node under
// test and hands back a verdict and a report text.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ft_compare.h"
#include "ft_load.h"
#include "ft_run.h"

void* FT_Monitor::compare_core_resource(void* args) {
  auto* a = static_cast<thread_args*>(args);
  a->monitor->compare_core_resource_body(a);
  return nullptr;
}

void FT_Monitor::compare_core_resource_body(thread_args* args) {
  const int c = args->slot;
  const int k = args->card;
  util->output_mes("-- %s kx%d:core%d--\n", "compare_core_resource_body", k, c);
  std::ostringstream out;
  Node* r = k >= 0 && k < FT_MAX_CARDS ? ref[k] : nullptr;
  Node* i = k >= 0 && k < FT_MAX_CARDS ? imp[k] : nullptr;
  int result = args->result;
  if (!r || !i || c < 0 || c >= FT_MAX_CORES || c >= static_cast<int>(r->core_count) ||
      c >= static_cast<int>(i->core_count)) {
    util->output_err("DRK: [Error] kx%d:core%d has no nodes to compare.\n", k, c);
    result = 0;
  } else {
    // What cannot be read fails this core; it never ends the process from here.
    try {
      YAML::Node l_node, section;
      char name[32];
      if (flag(ftflag::PHYSICAL_CORE)) std::snprintf(name, sizeof name, "P_CORE%1d", c);
      else std::snprintf(name, sizeof name, "L_CORE%1d", r->logical_core[c]);
      {
        std::lock_guard<std::recursive_mutex> yaml_lock(ft_yaml_mutex());
        const YAML::Node unit = current_unit();
        if (unit && unit.IsMap() && unit["SCENARIO"].IsMap() && args->text) {
          const YAML::Node n = unit["SCENARIO"][std::string(args->text)];
          if (n && n.IsMap()) {
            l_node = n;
            if (n[name]) section = n[name];
          }
        }
      }

      // The node under test: the core's reserve node when one core ran at a time.
      Node* actual = i;
      const bool single = flag(ftcmp::SINGLE_CORE_SERI | ftcmp::SINGLE_CORE_ONCE);
      if (single && !flag(ftflag::ALL_CARDS_ONCE)) {
        if (reserve[k][c]) {
          actual = reserve[k][c];
        } else {
          util->output_err("DRK: [Error] kx%d:core%d has no reserve node; the Imp node is compared.\n", k, c);
        }
      }
      if (single) {
        if (actual != i && c < static_cast<int>(actual->core_count)) {
          actual->cores[c]->psw_mask = i->cores[c]->psw_mask;
          actual->cores[c]->exs_mask = i->cores[c]->exs_mask;
          // A core that was not started stays exempt from the stop-state test.
          actual->cores[c]->still = i->cores[c]->still;
        }
        result *= compare_mem(r, actual, l_node, "P_KXMEM", out, c);
        result *= compare_mem(r, actual, l_node, "L_VHMEM", out, c);
      }

      r->cores[c]->clear_svr(0);
      {
        std::lock_guard<std::mutex> ref_lock(r->node_mutex);
        init_core_svr(r->cores[c], section, "EXPD");
        init_pseudo_mem(r, section, "EXPD", "ATB", c, 0);
      }
      if (c < static_cast<int>(actual->core_count)) {
        const int svr = compare_core_svr(r, actual, c, section, out);
        const int mem = compare_mem(r, actual, section, "L_KXMEM", out, c);
        result = result * svr * mem;
      } else {
        util->output_err("DRK: [Error] core %d is not a core of the node under test.\n", c);
        result = 0;
      }
    } catch (const std::exception& e) {
      char line[512];
      std::snprintf(line, sizeof line, "DRK: [Error] kx%d:core%d: the unit cannot be read (%s); the core is NG.\n",
                    k, c, e.what());
      util->output_err("%s", line);
      out << line;
      result = 0;
    }
  }

  // A core still running at the bound is not judged by what it left behind.
  const std::string timeout = ft_timeout_text(*this, k, c);
  if (!timeout.empty()) {
    out << timeout;
    result = 0;
  }
  const char* verdict = result == 1 ? "OK" : "NG";
  char line[512];
  std::snprintf(line, sizeof line, "Node%d.Core%d.%s <RESULT: %s>\n\n", k, c, ft_name.c_str(), verdict);
  out << line;
  util->output_mes("%s", line);

  args->result = result;
  const std::string text = out.str();
  args->report = static_cast<char*>(std::malloc(text.size() + 10));
  if (args->report) std::memcpy(args->report, text.c_str(), text.size() + 1);
}

int FT_Monitor::compare_core_resources(int card, const char* l_node_name, int node_result) {
  std::vector<int> cores;
  if (auto it = unit_cores.find(card); it != unit_cores.end()) cores = it->second;
  std::vector<thread_args> args(cores.size());
  // Handles of their own: a core listed twice still gets one join per thread.
  std::vector<pthread_t> threads(cores.size());
  std::vector<bool> started(cores.size(), false);
  for (size_t j = 0; j < cores.size(); ++j) {
    const int c = cores[j];
    args[j].slot = c;
    args[j].card = card;
    args[j].text = const_cast<char*>(l_node_name);
    args[j].result = node_result;
    args[j].monitor = this;
    if (c < 0 || c >= FT_MAX_CORES) continue;  // compared below, in this thread, as a failure
    started[j] =
        create_compare_thread(&threads[j], nullptr, &FT_Monitor::compare_core_resource, &args[j]) == 0;
    if (!started[j]) util->output_err("DRK: [Error] failed to create thread.\n");
  }
  // A core without a thread is compared here; only threads made are joined.
  for (size_t j = 0; j < cores.size(); ++j)
    if (!started[j]) compare_core_resource_body(&args[j]);

  int v = node_result;
  FILE* result_file = card >= 0 && card < FT_MAX_CARDS && ref[card] ? ref[card]->node_log : nullptr;
  for (size_t j = 0; j < cores.size(); ++j) {
    if (started[j]) {
      pthread_join(threads[j], nullptr);
      util->output_mes("Compare thread %d joined.\n", cores[j]);
    }
    v *= args[j].result;
    if (args[j].report) {
      if (result_file) std::fputs(args[j].report, result_file);
      std::free(args[j].report);
      args[j].report = nullptr;
    }
  }
  if (result_file) std::fflush(result_file);
  return v;
}
