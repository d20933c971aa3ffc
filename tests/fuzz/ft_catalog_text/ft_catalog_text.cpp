// Fuzz target: a text read as a catalog (options, unit count) and as an
// exclude list, whose entries then decide the skip of a few unit names.  The
// monitor's error ends throw here instead of ending the process.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "ft_catalog.h"
#include "ft_fuzz_monitor.h"
#include "ft_monitor.h"

namespace {
FT_Monitor* g_mon;
Util* g_util;
std::string g_file;
using ftfuzz::ExitCalled;
}  // namespace
// FTs/ stays empty: no unit file is ever chosen to run.
int FT_Monitor::ft_exec(char*, std::vector<std::string>&, std::vector<std::string>&) { std::abort(); }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const ftfuzz::Setup s = ftfuzz::make_monitor("ftcatfuzz", "catalog");
  if (chdir(fuzzdir::made().path.c_str()) != 0 || mkdir("FTs", 0700) != 0) std::abort();
  g_mon = s.mon;
  g_util = s.util;
  g_file = s.file;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (FILE* f = std::fopen(g_file.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    std::abort();
  }
  std::vector<char> name(g_file.begin(), g_file.end());
  name.push_back('\0');
  g_mon->flags = 0;
  g_mon->loop = 1;
  g_mon->quick_mode = 1;
  g_mon->exclude_list_name.clear();
  try {
    g_mon->analyze_catalog_option(name.data());
  } catch (const ExitCalled&) {
  }
  if (g_util->wc(name.data()) < 0) std::abort();
  std::vector<std::string> exclude;
  // Exclude-list names are relative to the working directory, joined by '/'.
  if (g_mon->make_exclude_list(exclude, "catalog") != 1) std::abort();
  for (const std::string& e : exclude)
    if (e.size() < 12 || e.compare(0, 2, "FT") != 0) std::abort();  // always FT%05d_U%03d
  // The whole catalog run: options again, the exclude lists it names (the
  // text itself here), the selection over an empty FTs/.
  g_mon->exclude_list_name = "catalog";
  g_mon->exclude_list.clear();
  char second[200] = {};
  try {
    if (g_mon->exec_catalog(name.data(), second) != 0) std::abort();
  } catch (const ExitCalled&) {
  }
  std::vector<std::string> patterns{"FT*"};
  g_mon->flags = ftflag::bit(54);  // force: only patterns and the exclude list decide
  g_mon->quick_mode = 1;
  for (const char* unit : {"FT00001_U001", "FT00012_U003", "FT99999_U999"})
    (void)g_mon->isSkip(patterns, exclude, unit, 0, YAML::Node());
  return 0;
}
