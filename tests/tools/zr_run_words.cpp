// Runs hexadecimal instruction words on core 0 of a simulated card and prints
// the exception word and the registers: zr_run_words 4800000000000000 3f00000000000000
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zr_program.h"

int main(int argc, char** argv) {
  std::vector<uint64_t> words;
  for (int i = 1; i < argc; ++i) {
    char* end = nullptr;
    words.push_back(std::strtoull(argv[i], &end, 16));
    if (!end || *end) {
      std::fprintf(stderr, "not a hexadecimal instruction word: %s\n", argv[i]);
      return 2;
    }
  }
  auto node = zrtest::make_node(1);
  const exe_except_t e = zrtest::run_program(*node, 0, words);
  std::string text;
  Core::show_exception(e, text);
  std::printf("exception %016" PRIx64 " %s\n%s", e, text.c_str(), zrtest::dump_registers(*node->cores[0]).c_str());
  return 0;
}
