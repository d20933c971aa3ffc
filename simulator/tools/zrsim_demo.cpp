// Demonstration of the simulated card: builds a node, maps one 2 MB page
// through a core's ATB, stores and loads through it and shows the results.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "zr_core.h"
#include "zr_node.h"

int main() {
  Node node(4, "Ref", 0, 0);
  node.memory->allocate_fixed_mem(0, 0x2400000000ULL);
  Core* core = node.cores[0];

  // Directory 0: valid, 2 MB pages, virtual tag 0x40000000. Entry 1 maps
  // virtual 0x40200000 to card address 0x600000 and is write protected.
  kx_atb_dir_t dir{0x40000000ULL | (PAGE_2M << 1) | 1};
  kx_atb_entry_t entries[256] = {};
  for (auto& e : entries) e.data = 1;  // missing
  entries[0].data = 0x400000;
  entries[1].data = 0x600000 | 4;
  core->update_atb(&dir, entries, 0);

  struct Step {
    const char* what;
    bool write;
    uint64_t address;
  };
  const Step steps[] = {
      {"store to mapped page", true, 0x40000010},
      {"load from mapped page", false, 0x40000010},
      {"store to protected page", true, 0x40200000},
      {"load from missing page", false, 0x40400000},
      {"load outside every directory", false, 0x80000000},
  };
  for (const Step& s : steps) {
    enum_page_size_t ps = PAGE_NONE;
    uint64_t value = 0x1122334455667788ULL;
    exe_except_t e = s.write ? node.memory->write(s.address, value, 8, zrmode::ATB, &ps, core, &node)
                             : node.memory->read(s.address, &value, 8, zrmode::ATB, &ps, core, &node);
    e = fix_priority(e);
    std::string text;
    Core::show_exception(e, text);
    std::printf("%-30s va=0x%010" PRIx64 " value=0x%016" PRIx64 " exception=0x%016" PRIx64 " %s\n",
                s.what, s.address, value, e, text.empty() ? "(none)" : text.c_str());
  }
  uint64_t raw = 0;
  node.memory->read(0x400010, &raw, 8, zrmode::ABSOLUTE, nullptr, nullptr, &node);
  std::printf("card memory 0x400010 = 0x%016" PRIx64 ", pages made: %zu\n", raw,
              node.memory->page_count());
  return 0;
}
