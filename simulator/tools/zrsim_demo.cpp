// Demonstration of the simulated card: maps memory through a core's ATB,
// stores and loads through it, then runs a small counted loop on a core
// thread of a reference node and shows the registers it leaves behind.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "zr_api.h"
#include "zr_core.h"
#include "zr_node.h"

namespace {

uint64_t word(uint32_t op, uint32_t x, uint32_t y, uint32_t z, uint32_t d = 0) {
  return (static_cast<uint64_t>((op << 24) | (x << 16) | (y << 8) | z) << 32) | d;
}

void memory_through_the_atb() {
  Node node(4, "Exp", 0, 0);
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
    std::printf("%-30s va=0x%010" PRIx64 " value=0x%016" PRIx64 " exception=0x%016" PRIx64 " %s\n", s.what,
                s.address, value, e, text.empty() ? "(none)" : text.c_str());
  }
}

void program_on_a_core_thread() {
  constexpr uint64_t BASE = 0x100000;
  Node* node = zrsim_kx_init(1, "Ref", 0, 0);
  node->memory_end = 0x2400000000ULL;
  const std::vector<uint64_t> program = {
      word(0x06, 1, 0, 0, 10),                                 // LEA  s1 = 10
      word(0x06, 2, 0, 0, 0),                                  // LEA  s2 = 0
      word(0x48, 2, 0x80 | 2, 0x80 | 1),                       // ADD  s2 = s2 + s1
      word(0x58, 1, 0x80 | 1, 0x7F),                           // SUB  s1 = s1 - 1
      word(0x19, 1, 0x80 | 1, 0, static_cast<uint32_t>(BASE + 16)),  // BC   s1 > 0: back to the ADD
      word(0x3F, 0, 0, 0),                                     // MONC
  };
  for (size_t i = 0; i < program.size(); ++i)
    node->memory->write(BASE + 8 * i, program[i], 8, zrmode::ABSOLUTE, nullptr, nullptr, node);
  Core* core = node->cores[0];
  {
    std::lock_guard<CoreMutex> lock(*core->core_mutex);
    kx_atb_dir_t dir{(PAGE_64M << 1) | 1};
    kx_atb_entry_t entries[256];
    for (uint64_t i = 0; i < 256; ++i) entries[i].data = i << 26;
    core->update_atb(&dir, entries, 0);
    core->user_area->IC = BASE;
    core->exs_page->EXS = 0xE2;
    core->run_cond->notify_all();
  }
  uint64_t exs = 0;
  for (int polls = 0; polls < 10000; ++polls) {
    {
      std::lock_guard<CoreMutex> lock(*core->core_mutex);
      exs = core->exs_page->EXS;
    }
    if ((exs & 3) == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string text;
  Core::show_exception(exs & ~0xFFULL, text);
  std::printf("sum of 1..10 on a core thread: s2=%" PRIu64 " IC=0x%" PRIx64 " PMC00=%" PRIu64 " EXS=0x%016" PRIx64
              " (%s)\n",
              core->user_area->SR[2], core->user_area->IC, core->user_area->PMC[0], exs, text.c_str());
  sw_kx_fini(node);
}

}  // namespace

int main() {
  memory_through_the_atb();
  program_on_a_core_thread();
  return 0;
}
