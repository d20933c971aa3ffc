// Fuzz target: a text read as each of the unit's companion translation files,
// a core's ATB, a card's DMAATB and its PCIATB, into simulator nodes.  The
// monitor's error ends throw here instead of ending the process; every host
// page a DMAATB took is given back after each input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "ft_fuzz_monitor.h"
#include "ft_monitor.h"
#include "zr_core.h"
#include "zr_node.h"

namespace {
FT_Monitor* g_mon;
Util* g_util;
std::string g_file;
using ftfuzz::ExitCalled;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const ftfuzz::Setup s = ftfuzz::make_monitor("ftatbfuzz", "table.yaml");
  g_mon = s.mon;
  g_util = s.util;
  g_file = s.file;
  g_mon->set_flag(ftflag::NO_HUGE_PAGES);
  g_mon->unit_cores = {{0, {0, 1}}};
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (FILE* f = std::fopen(g_file.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    std::abort();
  }
  auto node = std::make_unique<Node>(2, "Ref", 0, 0);
  node->card = 0;
  node->memory_end = 1ULL << 36;
  g_mon->ref[0] = node.get();
  for (int kind = 0; kind < 3; ++kind) {
    try {
      if (kind == 0) g_mon->read_atb(nullptr, node->cores[1], g_file);
      else if (kind == 1) g_mon->read_atb(node.get(), nullptr, g_file);
      else g_mon->read_pciatb(node.get(), g_file);
    } catch (const ExitCalled&) {
    }
  }
  g_util->free_dma(node.get());
  g_mon->ref[0] = nullptr;
  if (Util::pages_outstanding() != 0) std::abort();  // a host page the DMAATB took and never gave back
  return 0;
}
