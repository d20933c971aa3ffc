// Test-support program of the case layout: reads a parameter file, draws
// the layout of N consecutive cases from a case seed the way the driver
// does, prints each and checks it against the layout rules.  The run log
// goes to standard error.  Exit status 0 when every case holds the rules,
// 1 when one does not (its violations are printed as "FAIL" lines).
//
//   layout_tool PARAMETER_FILE SEED_HEX [-n CASES] [-q] [-i] [-d] [-r]
//
// -q prints only the FAIL lines and the summary.  -i also makes each case's
// initial data (First_Data_Make) and prints "init DIGEST" of it; -d prints
// the layout dump (wq_dump_all) of each case, -r the registers of a
// simulator core loaded with core slot 0's initial PSW, IC and scalar
// registers (wq_if_reg_dump); both imply -i.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "init_checks.h"
#include "layout_checks.h"
#include "wq_dump.h"
#include "zr_core.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PARAMETER_FILE SEED_HEX [-n CASES] [-q]\n", argv[0]);
    return 2;
  }
  long cases = 1;
  bool quiet = false, init = false, dump = false, regs = false;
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
    } else if (a == "-i") {
      init = true;
    } else if (a == "-d") {
      init = dump = true;
    } else if (a == "-r") {
      init = regs = true;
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
  if (init)
    init_check::begin_file(argv[1], static_cast<uint32_t>(seed));  // a missing file ends with status 1
  else
    layout_check::begin_file(argv[1], static_cast<uint32_t>(seed));
  long failed = 0;
  for (long n = 1; n <= cases; ++n) {
    if (init) {
      init_check::run_case();
      std::printf("init %016llx\n", static_cast<unsigned long long>(init_check::digest()));
    } else {
      layout_check::run_case();
    }
    if (dump) wq_dump_all();
    if (regs) {
      // A core of its own register areas (no node): the image is written
      // into its user register area directly.
      Core core(0, 0, 0);
      const AP_INIT_REGS& r = InitialApRegDataArea[0];
      core.user_area->PSW = (static_cast<uint64_t>(r.psw_up) << 32) | r.psw_lw;
      core.user_area->IC = (static_cast<uint64_t>(r.icc_up) << 32) | r.icc_lw;
      for (int i = 0; i < 64; ++i)
        core.user_area->SR[i] = (static_cast<uint64_t>(r.sreg[i].hi) << 32) | r.sreg[i].lo;
      wq_if_reg_dump(&core);
    }
    if (!quiet) layout_check::print(stdout, static_cast<int>(n));
    const std::vector<std::string> bad = layout_check::check(n == 1);
    for (const std::string& b : bad) std::printf("FAIL case %ld: %s\n", n, b.c_str());
    if (!bad.empty()) ++failed;
  }
  std::printf("checked %ld cases, %ld failed\n", cases, failed);
  return failed == 0 ? 0 : 1;
}
