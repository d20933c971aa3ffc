// Fuzz target: a text read as the monitor's card configuration (zrsim.cfg),
// then a card and a core selection applied to it.  The first input line is
// the selection "<cards>;<cores>", the rest the file.  The monitor's error
// ends throw here instead of ending the process.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "ft_fuzz_monitor.h"
#include "ft_monitor.h"

namespace {
FT_Monitor* g_mon;
Util* g_util;
std::string g_file;
using ftfuzz::ExitCalled;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const ftfuzz::Setup s = ftfuzz::make_monitor("ftcfgfuzz", "zrsim.cfg");
  g_mon = s.mon;
  g_util = s.util;
  g_file = s.file;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t nl = text.find('\n');
  const std::string selection = nl == std::string::npos ? std::string() : text.substr(0, nl);
  const std::string body = nl == std::string::npos ? text : text.substr(nl + 1);
  const size_t semi = selection.find(';');
  g_mon->card_spec = selection.substr(0, semi);
  g_mon->core_spec = semi == std::string::npos ? std::string() : selection.substr(semi + 1);
  if (FILE* f = std::fopen(g_file.c_str(), "wb")) {
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
  } else {
    std::abort();
  }
  g_mon->kx_config_file = g_file;
  g_mon->active_cores.clear();
  try {
    g_mon->read_kx_config_file();
    g_mon->detect_active_node_core();
  } catch (const ExitCalled&) {
    return 0;
  }
  // What a run goes on with names only real cards and cores, each with memory.
  for (const auto& [card, cores] : g_mon->active_cores) {
    if (card < 0 || card >= FT_MAX_CARDS || g_mon->mem_size[card] == 0) std::abort();
    for (int c : cores)
      if (c < 0 || c >= FT_MAX_CORES) std::abort();
  }
  return 0;
}
