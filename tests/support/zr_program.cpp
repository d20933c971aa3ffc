/*
 * Builds simulated nodes whose cores see card memory at identical virtual addresses, then puts
 * instruction words there and runs them. A program runs either in the caller's thread through
 * execute_sim, or in the core's own thread, woken through its condition variable. Both ways place
 * the words at PROGRAM_BASE and point IC there before the core starts.
 */
#include "zr_program.h"

#include <cinttypes>
#include <cstdio>

namespace zrtest {

void map_identity(Core& core) {
  kx_atb_dir_t dir{(PAGE_64M << 1) | 1};
  kx_atb_entry_t entries[256];
  // Entry i holds the start of its own 64 MB page: entry 3 gets 3 << 26, or 0xC000000.
  for (uint64_t i = 0; i < 256; ++i) entries[i].data = i << 26;
  core.update_atb(&dir, entries, 0);
}

void load_words(Node& node, uint64_t address, const std::vector<uint64_t>& words) {
  for (uint64_t w : words) {
    node.memory->write(address, w, 8, zrmode::ABSOLUTE, nullptr, nullptr, &node);
    address += 8;
  }
}

std::unique_ptr<Node> make_node(int cores, const std::string& mode) {
  auto node = std::make_unique<Node>(cores, mode, 0, 0);
  node->memory_end = MEMORY_END;
  for (uint32_t i = 0; i < node->core_count; ++i) {
    map_identity(*node->cores[i]);
    node->cores[i]->set_sreg(KX_IC, PROGRAM_BASE);
  }
  return node;
}

std::pair<std::unique_ptr<Node>, std::unique_ptr<Node>> make_card_pair() {
  auto a = make_node(1);
  auto b = make_node(1);
  b->card = 1;
  b->memory_end = 0x1000000;
  for (Node* n : {a.get(), b.get()}) {
    n->node_dma = {0, 1};
    // Raw pointers: moving the owners below leaves them valid, but each node must outlive its
    // peer's use of it.
    n->peers[0] = a.get();
    n->peers[1] = b.get();
  }
  return {std::move(a), std::move(b)};
}

exe_except_t run_program(Node& node, int core, const std::vector<uint64_t>& words) {
  load_words(node, PROGRAM_BASE, words);
  // Set on every call, so a node that has already run starts again at the first word.
  node.cores[core]->set_sreg(KX_IC, PROGRAM_BASE);
  return node.execute_sim(core);
}

// SR05 holding 10 gives "SR05   000000000000000a".
std::string dump_registers(const Core& core) {
  const user_reg_pre_t& u = *core.user_area;
  std::string out;
  char line[96];
  auto add = [&](const char* name, uint64_t v) {
    std::snprintf(line, sizeof line, "%-6s %016" PRIx64 "\n", name, v);
    out += line;
  };
  add("IC", u.IC);
  add("PSW", u.PSW);
  add("EXS", core.exs_page->EXS);
  add("ICE", u.ICE);
  add("PMC00", u.PMC[0]);
  for (int r = 0; r < 64; ++r)
    if (u.SR[r]) {
      char name[8];
      std::snprintf(name, sizeof name, "SR%02d", r);
      add(name, u.SR[r]);
    }
  return out;
}

Node* start_core_thread(const std::vector<uint64_t>& words) {
  Node* node = zrsim_kx_init(1, "Ref", 0, 0);
  node->memory_end = MEMORY_END;
  load_words(*node, PROGRAM_BASE, words);
  Core* core = node->cores[0];
  // Held until return, so a thread taking this mutex finds mapping, IC and EXS all set.
  std::lock_guard<CoreMutex> lock(*core->core_mutex);
  map_identity(*core);
  core->user_area->IC = PROGRAM_BASE;
  core->exs_page->EXS = 0xE2;
  core->run_cond->notify_all();
  return node;
}

}  // namespace zrtest
