// Per-core initialisation of a unit: register images, address translation
// and start state of one core of a card's "Imp" node.
#include <cstring>
#include <vector>

#include "ft_load.h"

// Prepares the cores of one card for a unit, with one thread per core. init_core_resources fills a
// thread_args for each core and starts init_core_resource, which hands over to
// init_core_resource_body; a core whose thread cannot be started is done inline, and the call
// returns once all are finished. The body works under the node_mutex of the card's ref node, so
// the cores of a card are initialised one at a time.
void* FT_Monitor::init_core_resource(void* args) {
  auto* a = static_cast<thread_args*>(args);
  a->monitor->init_core_resource_body(a);
  return nullptr;
}

void FT_Monitor::init_core_resource_body(thread_args* args) {
  const int c = args->slot;
  const int k = args->card;
  util->output_mes("%s  core%d\n", "init_core_resource_body", c);
  Node* r = ref[k];
  Node* i = imp[k];
  Node* n = cnt[k];
  if (!r || !i || c < 0 || c >= static_cast<int>(i->core_count)) return;
  // Nothing a unit holds may end the process from this thread: what cannot be
  // read makes the unit NG.
  try {
    // The lock order is node_mutex first, ft_yaml_mutex second; code that nests them the other way
    // round can deadlock with this thread.
    std::lock_guard<std::mutex> ref_lock(r->node_mutex);

    char name[32];
    // For core 5 with logical_core[5] = 0, the section is P_CORE5 with the flag and L_CORE0
    // without it.
    if (flag(ftflag::PHYSICAL_CORE)) std::snprintf(name, sizeof name, "P_CORE%1d", c);
    else std::snprintf(name, sizeof name, "L_CORE%1d", r->logical_core[c]);

    if (n && c < static_cast<int>(n->core_count)) n->cores[c]->clear_svr(1);
    Core* core = i->cores[c];
    core->clear_svr(0);
    core->exs_page->EXS = 1;

    YAML::Node section;
    {
      std::lock_guard<std::recursive_mutex> yaml_lock(ft_yaml_mutex());
      const YAML::Node unit = current_unit();
      if (unit && unit.IsMap() && unit["SCENARIO"].IsMap() && args->text) {
        const YAML::Node l_node = unit["SCENARIO"][std::string(args->text)];
        if (l_node && l_node.IsMap() && l_node[name]) section = l_node[name];
      }
    }
    init_core_svr(core, section, "EXPD");
    init_core_svr(core, section, "INIT");
    init_core_atb(i, c);
    read_core_atb(i, c, section);

    bool has_program;
    {
      std::lock_guard<std::recursive_mutex> yaml_lock(ft_yaml_mutex());
      has_program = section && section.IsMap() && section["L_KXMEM_INST"];
    }
    if (has_program) {
      core->still = 0;
      // Mask 2 in the control core's EXS means that the value already in this core's EXS stays;
      // otherwise the start value is written over it.
      const bool exs_given = n && c < static_cast<int>(n->core_count) && (n->cores[c]->exs_page->EXS & 2);
      if (!exs_given) core->exs_page->EXS = flag(ftflag::EXS_START_E6) ? 0xE6 : 0xE2;
    } else {
      core->still = 1;
    }
  } catch (const std::exception& e) {
    util->output_err("DRK: [Error] kx%d:core%d: the unit cannot be read (%s); the unit is NG.\n", k, c, e.what());
    refused_keys.fetch_add(1);
  }
}

// The caller must hold neither the ref node's node_mutex nor ft_yaml_mutex: the threads need both,
// and the joins would wait forever. Returns how many cores ran inline, which is 0 for a card
// without cores.
int FT_Monitor::init_core_resources(int card, const char* l_node_name, bool say_created) {
  std::vector<int> cores;
  if (auto it = unit_cores.find(card); it != unit_cores.end()) cores = it->second;
  // Sized once before the loop, since the threads use pointers into args until they are joined.
  std::vector<thread_args> args(cores.size());
  std::vector<pthread_t> threads(cores.size());
  std::vector<bool> started(cores.size(), false);
  int inline_runs = 0;
  for (size_t j = 0; j < cores.size(); ++j) {
    args[j].slot = cores[j];
    args[j].card = card;
    args[j].text = const_cast<char*>(l_node_name);
    args[j].monitor = this;
    started[j] = create_thread(&threads[j], nullptr, &FT_Monitor::init_core_resource, &args[j]) == 0;
    if (started[j] && say_created) util->output_mes("DRK: successfully created Core Init thread[%d]\n", cores[j]);
    if (!started[j]) {
      // No thread: the core is done here, and nothing is joined for it.
      util->output_err("DRK: [Error] failed to create core Init thread.\n");
      init_core_resource_body(&args[j]);
      ++inline_runs;
    }
  }
  for (size_t j = 0; j < cores.size(); ++j)
    if (started[j]) pthread_join(threads[j], nullptr);
  return inline_runs;
}
