// Test-support program of the instruction-sequence generator: reads a
// parameter file, generates one case for one core and prints the program
// words, the slot marks and the published counts on standard output.  The
// run log goes to standard error.
//
//   gen_tool PARAMETER_FILE SEED_HEX [-c CORE] [-k CARD] [-q]
//
// SEED_HEX is hexadecimal up to ffffffff, CORE (0-17) and CARD (0-7) are
// decimal; digits only, anything else ends with the usage line and status 2.
// -q prints only the counts.  Output lines:
//   seed SEED core CORE card CARD cmb_no N
//   slot I op OP mark MARK role ROLE shm SHM      (one per slot of the sequence)
//   word I W0 W1                                  (one per program instruction)
//   check_inst_cnt N InstNum N br_rel_adr_buf N set_no N loops N
//   st_dat OP COUNT                               (opcodes with a count)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "layout_fixture.h"
#include "wq_driver.h"
#include "parm_rand.h"
#include "wq_env.h"
#include "wq_gen.h"
#include "wq_parm.h"
#include "wq_parm_read.h"
#include "wq_rand.h"

namespace {

// Digits only (base 10 or 16), value at most max; no sign, no prefix, nothing
// cut off.
bool parse_number(const char* s, int base, unsigned long long max, unsigned long long* out) {
  if (*s == '\0') return false;
  unsigned long long v = 0;
  for (; *s; ++s) {
    int d;
    if (*s >= '0' && *s <= '9')
      d = *s - '0';
    else if (base == 16 && *s >= 'a' && *s <= 'f')
      d = *s - 'a' + 10;
    else if (base == 16 && *s >= 'A' && *s <= 'F')
      d = *s - 'A' + 10;
    else
      return false;
    v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    if (v > max) return false;
  }
  *out = v;
  return true;
}

int usage(const char* prog) {
  std::fprintf(stderr, "usage: %s PARAMETER_FILE SEED_HEX [-c CORE] [-k CARD] [-q]\n"
               "  SEED_HEX: hexadecimal, at most ffffffff; CORE: 0-17; CARD: 0-7\n", prog);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage(argv[0]);
  unsigned long long core_v = 0, card_v = 0;
  bool quiet = false;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-c" && i + 1 < argc) {
      if (!parse_number(argv[++i], 10, 17, &core_v)) {
        std::fprintf(stderr, "bad core %s (0-17)\n", argv[i]);
        return usage(argv[0]);
      }
    } else if (a == "-k" && i + 1 < argc) {
      if (!parse_number(argv[++i], 10, 7, &card_v)) {
        std::fprintf(stderr, "bad card %s (0-7)\n", argv[i]);
        return usage(argv[0]);
      }
    } else if (a == "-q") {
      quiet = true;
    } else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return usage(argv[0]);
    }
  }
  unsigned long long seed = 0;
  if (!parse_number(argv[2], 16, 0xFFFFFFFFULL, &seed)) {
    std::fprintf(stderr, "bad seed %s (hexadecimal, at most ffffffff)\n", argv[2]);
    return usage(argv[0]);
  }
  const int core = static_cast<int>(core_v), card = static_cast<int>(card_v);

  wq_log_fp = stderr;
  gen_state_reset();
  xyzd_state_reset();
  layout_fixture_reset();
  parm_read(argv[1]);  // a missing file ends the program with status 1
  parm_env();
  exc_new_seed = static_cast<uint32_t>(seed);
  parm_rand();
  wq_rand_seed();
  // Standard output carries the program; the generator's own lines go to
  // the run log.
  layout_fixture_case();
  own_kx_glb = card;
  Sub_Inst_Rang(core);
  const int set_no = xyzd_multi[core].set_no;
  std::fflush(stdout);
  Xyzd_Main(core | card << 16);

  const XYZD_MULTI& s = xyzd_multi[core];
  std::printf("seed %08llx core %d card %d cmb_no %d\n", seed, core, card, Parameter.cmb_no);
  if (!quiet) {
    for (int i = 0; i < set_no; ++i)
      std::printf("slot %d op %02x mark %02x role %02x shm %02x\n", i, s.slot_op[i],
                  bf_af_flg_tbl[core][i], s.slot_role[i], s.slot_shm[i]);
    const uint8_t* p = Mkinst_b[card][core];
    for (int i = 0; i < InstNum[core] - 3; ++i) {
      uint32_t w0, w1;
      std::memcpy(&w0, p + 8 * i, 4);
      std::memcpy(&w1, p + 8 * i + 4, 4);
      std::printf("word %d %08x %08x\n", i, w0, w1);
    }
  }
  std::printf("check_inst_cnt %d InstNum %d br_rel_adr_buf %d set_no %d loops %d\n",
              check_inst_cnt[card * 32 + core], InstNum[core], br_rel_adr_buf[card * 32 + core],
              set_no, loop_cnt[core]);
  for (int op = 0; op < ST_DAT_ENTRIES; ++op) {
    const DATA8B& d = St_dat[card][core][op];
    if (d.hi != 0 || d.lo != 0)
      std::printf("st_dat %03x %llu\n", op,
                  static_cast<unsigned long long>((static_cast<uint64_t>(d.hi) << 32) | d.lo));
  }
  return 0;
}
