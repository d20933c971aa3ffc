// Test-support program of the DMA descriptor test: reads a parameter file,
// runs the test for N consecutive cases from a case seed on a card set,
// dumps every case's entries and rings and checks them against the rules of
// the test.  The run log goes to standard error; with -l FILE the DMA log
// (every logged line of the test) is written to FILE.  Exit status 0 when
// every case holds the rules, 1 when one does not ("FAIL" lines).
//
//   dma_tool PARAMETER_FILE SEED_HEX [-c CARDS] [-n CASES] [-l DMA_LOG] [-q]
//
// CARDS is a comma-separated list of card numbers (default 0); -q prints
// only the FAIL lines and the summary.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dma_checks.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PARAMETER_FILE SEED_HEX [-c CARDS] [-n CASES] [-l DMA_LOG] [-q]\n", argv[0]);
    return 2;
  }
  long cases = 1;
  bool quiet = false;
  std::vector<int> cards = {0};
  const char* dma_log = nullptr;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-n" && i + 1 < argc) {
      char* end = nullptr;
      cases = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || cases < 1 || cases > 1000000) {
        std::fprintf(stderr, "bad case count %s\n", argv[i]);
        return 2;
      }
    } else if (a == "-c" && i + 1 < argc) {
      cards.clear();
      const std::string list = argv[++i];
      size_t p = 0;
      while (p <= list.size()) {
        const size_t q = list.find(',', p);
        const std::string item = list.substr(p, q == std::string::npos ? std::string::npos : q - p);
        if (item.size() != 1 || item[0] < '0' || item[0] > '7') {
          std::fprintf(stderr, "bad card list %s\n", list.c_str());
          return 2;
        }
        for (int c : cards)
          if (c == item[0] - '0') {
            std::fprintf(stderr, "card %c twice\n", item[0]);
            return 2;
          }
        cards.push_back(item[0] - '0');
        if (q == std::string::npos) break;
        p = q + 1;
      }
    } else if (a == "-l" && i + 1 < argc) {
      dma_log = argv[++i];
    } else if (a == "-q") {
      quiet = true;
    } else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  char* end = nullptr;
  const unsigned long seed = std::strtoul(argv[2], &end, 16);
  if (end == argv[2] || *end != '\0' || seed > 0xffffffffUL) {
    std::fprintf(stderr, "bad seed %s\n", argv[2]);
    return 2;
  }
  wq_log_fp = stderr;
  if (dma_log != nullptr) {
    printb_dma_fp = std::fopen(dma_log, "w");
    if (printb_dma_fp == nullptr) {
      std::perror(dma_log);
      return 2;
    }
    setenv("WQ_force_dma_wq_dump_ON", "", 1);
    WQ_mode |= 1;
  }
  dma_check::begin(argv[1], cards, static_cast<uint32_t>(seed));  // a missing file ends with status 1
  const bool len0 = std::getenv("WQ_des_len0_ON") != nullptr;
  long failed = 0;
  for (long n = 1; n <= cases; ++n) {
    dma_check::run_case();
    if (!quiet) dma_check::dump(stdout, static_cast<int>(n));
    const std::vector<std::string> bad = dma_check::check(len0);
    for (const std::string& b : bad) std::printf("FAIL case %ld: %s\n", n, b.c_str());
    if (!bad.empty()) ++failed;
  }
  std::printf("checked %ld cases, %ld failed\n", cases, failed);
  if (printb_dma_fp != nullptr) std::fclose(printb_dma_fp);
  return failed == 0 ? 0 : 1;
}
