// Test-support program of the case layout: reads a parameter file, draws
// the layout of N consecutive cases from a case seed the way the driver
// does, prints each and checks it against the layout rules.  The run log
// goes to standard error.  Exit status 0 when every case holds the rules,
// 1 when one does not (its violations are printed as "FAIL" lines).
//
//   layout_tool PARAMETER_FILE SEED_HEX [-n CASES] [-q]
//
// -q prints only the FAIL lines and the summary.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "layout_checks.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PARAMETER_FILE SEED_HEX [-n CASES] [-q]\n", argv[0]);
    return 2;
  }
  long cases = 1;
  bool quiet = false;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-n" && i + 1 < argc) {
      char* end = nullptr;
      cases = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || cases < 1 || cases > 1000000) {
        std::fprintf(stderr, "bad case count %s\n", argv[i]);
        return 2;
      }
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
  layout_check::begin_file(argv[1], static_cast<uint32_t>(seed));  // a missing file ends with status 1
  long failed = 0;
  for (long n = 1; n <= cases; ++n) {
    layout_check::run_case();
    if (!quiet) layout_check::print(stdout, static_cast<int>(n));
    const std::vector<std::string> bad = layout_check::check(n == 1);
    for (const std::string& b : bad) std::printf("FAIL case %ld: %s\n", n, b.c_str());
    if (!bad.empty()) ++failed;
  }
  std::printf("checked %ld cases, %ld failed\n", cases, failed);
  return failed == 0 ? 0 : 1;
}
