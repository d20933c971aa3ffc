// Developer tool: one or more simulator-side cases end to end (generate,
// load both nodes, run the implementation side on the simulator in place of
// a card, run the reference, compare), optionally with one resource of the
// implementation side perturbed before the compare.
//
//   case_tool [-r] [-o] [-t] [-s SEED_HEX] [-n CASES] [-c CORES] [-p none|reg|mem|ring|exs] [-k CORE]
//             [-d CARDS [-m MODE_HEX] [-f FAULTS] [-w POLLS]] [keyword=value ...]
//
// -r makes the case on its own layout and initial data (all cores of card 0
// under test) instead of the harness's placement; -o runs the
// implementation side's cores from the last to the first (a case whose cores
// reach into each other's areas then compares bad in one of the two orders);
// -t adds a line of milliseconds per phase.
// -d runs the implementation side on 1 or 2 simulated cards instead (each
// card the same case; the card run with WQ_data_acc_mode MODE_HEX, default
// 11001f, the faults FAULTS in the simulated cards' fault syntax in force,
// at most POLLS stop polls, default 400, 200 microseconds apart unless
// WQ_usleep_mode says otherwise) and prints one line per card:
//   case SEED card K run R chk C cores VERDICTS ref_monc N unexpected M
// where R is the card run's result (1 OK, 0 failed: time-out or signature).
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
  bool on_cards = false;
  CardConfig card;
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
    } else if (a == "-d") {
      on_cards = true;
      card.cards = std::atoi(next());
    } else if (a == "-m") {
      char* end = nullptr;
      const char* v = next();
      card.mode = std::strtoull(v, &end, 16);
      if (end == v || *end != '\0') {
        std::fprintf(stderr, "bad mode %s\n", v);
        return 2;
      }
    } else if (a == "-f") {
      card.faults = next();
    } else if (a == "-w") {
      card.polls = std::atoi(next());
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
  if (on_cards && (card.cards < 1 || card.cards > 2 || card.polls < 1 || p != CasePerturb::none)) {
    std::fprintf(stderr, "-d takes 1 or 2 cards, -w at least 1 poll, and no perturbation\n");
    return 2;
  }
  if (cfg.cores < 1 || cfg.cores > 18 || core < 0 || core >= cfg.cores || cases < 1) {
    std::fprintf(stderr, "cores must be 1-18, the perturbed core one of them, cases at least 1\n");
    return 2;
  }
  wq_log_fp = stderr;
  wq_exit_hook = [](int status) { throw Ended{status}; };
  int status = 0;
  for (int n = 0; n < cases; ++n, ++cfg.seed) {
    CaseTimes t;
    if (on_cards) {
      CardResult k;
      try {
        k = case_once_cards(cfg, card, timed ? &t : nullptr);
      } catch (const Ended& e) {
        // Generation, load or the card run ended the program's way.
        std::printf("case %08x ended abnormally: status %d\n", cfg.seed, e.status);
        status = 1;
        continue;
      }
      if (!k.c[0].generated) {
        std::printf("case %08x not generated: %s\n", cfg.seed, k.c[0].detail.c_str());
        status = 1;
        continue;
      }
      // Each card's line and the entries that differ in its compare.
      for (int i = 0; i < card.cards; ++i)
        std::printf("case %08x card %d run %d chk %c cores %s ref_monc %d unexpected %d\n%s%s", cfg.seed, i, k.run,
                    k.c[i].chk, k.c[i].cores.c_str(), k.c[i].ref_monc, k.c[i].ref_unexpected, k.c[i].detail.c_str(),
                    k.c[i].entries.c_str());
      if (timed)
        std::printf("  ms generate %.1f load %.1f card_run %.1f ref_run %.1f compare %.1f\n", 1e3 * t.generate,
                    1e3 * t.load, 1e3 * t.imp_run, 1e3 * t.ref_run, 1e3 * t.compare);
      continue;
    }
    CaseResult r;
    try {
      r = case_once(cfg, p, core, timed ? &t : nullptr);
    } catch (const Ended& e) {
      std::printf("case %08x ended abnormally: status %d\n", cfg.seed, e.status);
      status = 1;
      continue;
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
  if (on_cards) case_cards_close();
  return status;
}
