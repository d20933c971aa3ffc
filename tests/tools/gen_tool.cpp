// Test-support program of the instruction-sequence generator: reads a
// parameter file, generates one case for one core and prints the program
// words, the slot marks and the published counts on standard output.  The
// run log goes to standard error.
//
//   gen_tool PARAMETER_FILE SEED_HEX [-c CORE] [-k CARD] [-q]
//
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

#include "driver_standin.h"
#include "layout_fixture.h"
#include "parm_rand.h"
#include "wq_gen.h"
#include "wq_parm.h"
#include "wq_parm_read.h"
#include "wq_rand.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PARAMETER_FILE SEED_HEX [-c CORE] [-k CARD] [-q]\n", argv[0]);
    return 2;
  }
  int core = 0, card = 0;
  bool quiet = false;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-c" && i + 1 < argc) {
      core = std::atoi(argv[++i]);
    } else if (a == "-k" && i + 1 < argc) {
      card = std::atoi(argv[++i]);
    } else if (a == "-q") {
      quiet = true;
    } else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (core < 0 || core > 17 || card < 0 || card > 7) {
    std::fprintf(stderr, "core must be 0-17 and card 0-7\n");
    return 2;
  }
  char* end = nullptr;
  const unsigned long seed = std::strtoul(argv[2], &end, 16);
  if (end == argv[2] || *end != '\0') {
    std::fprintf(stderr, "bad seed %s\n", argv[2]);
    return 2;
  }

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
  std::printf("seed %08lx core %d card %d cmb_no %d\n", seed, core, card, Parameter.cmb_no);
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
