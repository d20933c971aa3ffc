// Fuzz target of the driver's command line: the input up to its first NUL
// byte is the text of a catalog file "c.cat", the rest one argument a line.
// The options are read (no parameter file is run) and the card list is
// checked against eight active cards: whatever the words, the list taken
// holds only active cards, ascending and each once, and every entry a
// catalog gives is a non-empty name.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_dir.h"
#include "wq_driver.h"
#include "wq_main.h"
#include "wq_log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (chdir(fuzzdir::make("wq_args_fuzz_").c_str()) != 0) std::abort();
  opterr = 0;  // no diagnostic of unknown options
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t nul = text.find('\0');
  const std::string catalog = text.substr(0, nul);
  std::vector<std::string> words = {"wqdrv"};
  if (nul != std::string::npos) {
    size_t at = nul + 1;
    while (at <= text.size()) {
      const size_t nl = text.find('\n', at);
      const std::string w = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      // Names stay inside the working folder: no device file or FIFO is opened.
      if (w.find('/') != std::string::npos || w.find('\0') != std::string::npos) return 0;
      words.push_back(w);
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
  }
  if (words.size() > 64) return 0;
  if (FILE* f = std::fopen("c.cat", "wb")) {
    std::fwrite(catalog.data(), 1, catalog.size(), f);
    std::fclose(f);
  }
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  wq_list.clear();
  node_spec[0] = '\0';
  std::snprintf(wq_log_status, sizeof wq_log_status, "OK");
  wq_parse_args(static_cast<int>(words.size()), argv.data());
  // An empty entry can only be an empty -f argument (a word of its own, or
  // the empty value of a long option, "--wq_file=" or an abbreviation of
  // it), never a catalog line.
  const bool empty_word = std::any_of(words.begin() + 1, words.end(), [](const std::string& w) {
    return w.empty() || (w.size() > 2 && w.compare(0, 2, "--") == 0 && w.find('=') == w.size() - 1);
  });
  for (const std::string& entry : wq_list)
    if (entry.empty() && !empty_word) std::abort();

  std::vector<int> nodes = {0, 1, 2, 3, 4, 5, 6, 7};
  if (process_node_option(node_spec, nodes)) {
    if (!std::is_sorted(nodes.begin(), nodes.end()) ||
        std::adjacent_find(nodes.begin(), nodes.end()) != nodes.end())
      std::abort();
    for (int n : nodes)
      if (n < 0 || n > 7) std::abort();
  } else if (!nodes.empty()) {
    std::abort();
  }
  return 0;
}
