// Developer tool: one or more simulator-side cases end to end (generate,
// load both nodes, run the implementation side on the simulator in place of
// a card, run the reference, compare), optionally with one resource of the
// implementation side perturbed before the compare.
//
//   case_tool [-r] [-o] [-t] [-s SEED_HEX] [-n CASES] [-c CORES] [-p none|reg|mem|ring|exs] [-k CORE]
//             [keyword=value ...]
//
// -r makes the case on its own layout and initial data (all cores of card 0
// under test) instead of the harness's placement; -o runs the
// implementation side's cores from the last to the first (a case whose cores
// reach into each other's areas then compares bad in one of the two orders);
// -t adds a line of milliseconds per phase.
// One line per case on standard output:
//   case SEED chk C cores VERDICTS ref_monc N unexpected M
// followed by the unexpected reference stops and the differing verdict
// entries ("  Flg_tbl IDX V").  The run log goes to standard
// error.  Exit status 0 when every case ran, 1 when a case could not be
// generated, 2 on bad arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "case_run.h"
#include "wq_check.h"
#include "wq_driver.h"

namespace {
struct Ended {
  int status;
};
}  // namespace

int main(int argc, char** argv) {
  CaseConfig cfg;
  int cases = 1, core = 0;
  bool timed = false;
  CasePerturb p = CasePerturb::none;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "-s") {
      char* end = nullptr;
      const char* v = next();
      cfg.seed = static_cast<uint32_t>(std::strtoul(v, &end, 16));
      if (end == v || *end != '\0') {
        std::fprintf(stderr, "bad seed %s\n", v);
        return 2;
      }
    } else if (a == "-n") {
      cases = std::atoi(next());
    } else if (a == "-c") {
      cfg.cores = std::atoi(next());
    } else if (a == "-r") {
      cfg.real = true;
    } else if (a == "-o") {
      cfg.reverse_imp = true;
    } else if (a == "-t") {
      timed = true;
    } else if (a == "-k") {
      core = std::atoi(next());
    } else if (a == "-p") {
      const std::string v = next();
      if (v == "none") p = CasePerturb::none;
      else if (v == "reg") p = CasePerturb::reg_bit;
      else if (v == "mem") p = CasePerturb::mem_word;
      else if (v == "ring") p = CasePerturb::ring;
      else if (v == "exs") p = CasePerturb::exs_bit;
      else {
        std::fprintf(stderr, "unknown perturbation %s\n", v.c_str());
        return 2;
      }
    } else if (a.find('=') != std::string::npos && a[0] != '-') {
      cfg.lines.push_back(a);
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (cfg.cores < 1 || cfg.cores > 18 || core < 0 || core >= cfg.cores || cases < 1) {
    std::fprintf(stderr, "cores must be 1-18, the perturbed core one of them, cases at least 1\n");
    return 2;
  }
  wq_log_fp = stderr;
  wq_exit_hook = [](int status) { throw Ended{status}; };
  int status = 0;
  for (int n = 0; n < cases; ++n, ++cfg.seed) {
    CaseResult r;
    CaseTimes t;
    try {
      r = case_once(cfg, p, core, timed ? &t : nullptr);
    } catch (const Ended& e) {
      r.generated = false;
      r.detail = "abnormal end " + std::to_string(e.status);
    }
    if (!r.generated) {
      std::printf("case %08x not generated: %s\n", cfg.seed, r.detail.c_str());
      status = 1;
      continue;
    }
    std::printf("case %08x chk %c cores %s ref_monc %d unexpected %d\n%s", cfg.seed, r.chk, r.cores.c_str(),
                r.ref_monc, r.ref_unexpected, r.detail.c_str());
    if (timed)
      std::printf("  ms generate %.1f empty %.1f load %.1f imp_run %.1f ref_run %.1f compare %.1f\n",
                  1e3 * t.generate, 1e3 * t.empty, 1e3 * t.load, 1e3 * t.imp_run, 1e3 * t.ref_run, 1e3 * t.compare);
    // The entries that differ, so a bad case says where.
    for (int i = 0; i < FLG_TBL_SIZE; ++i)
      if (Flg_tbl[i] != 'O' && Flg_tbl[i] != ' ') std::printf("  Flg_tbl %03x %c\n", i, Flg_tbl[i]);
    for (int i = 0; i < FLG_STBL_SIZE; ++i)
      if (Flg_stbl[i] != 'O') std::printf("  Flg_stbl %03x %c\n", i, Flg_stbl[i]);
  }
  return status;
}
