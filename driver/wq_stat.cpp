// Run statistics of a parameter file: generated instructions per opcode,
// card and core, cases run and cases that failed the compare.
#include <cstring>
#include <string>

#include "wq_case.h"
#include "wq_check.h"
#include "wq_gen.h"
#include "wq_inst.h"
#include "wq_parm.h"
#include "wq_print.h"

// Keeps the run's counters and prints them as a closing statistics page. stat_init clears them
// before counting starts, stat_excp adds failed compares, and stat_out prints the totals and then
// one instruction table for each tested core of the given cards. The counts are split into hi and
// lo halves, so hex_dec_64 turns them into decimal by subtracting the powers of ten that sbt_tbl
// supplies.
uint32_t st_arna_st_err;
DATA8B St_texon[18], St_texof[18], St_texsm[18];
DATA8B St_excon[18][64], St_excof[18][64], St_excsm[18][64];

namespace {

const std::string kFrame(71, '*');
const std::string kWall = "***" + std::string(65, ' ') + "***";
const char* const kTitle = "***                    STATISTICS INFORMATIONS                      ***";
const char* const msg_st_ins1 = "                instruction count";
const char* const msg_st_ins2 =
    "                    mnemonic                     count          mnemonic                     count";
const char* const msg_st_end = "statistics information end";

// 10^18 down to 10^0.
const DATA8B* sbt_tbl() {
  static DATA8B t[19];
  static bool made = false;
  if (!made) {
    uint64_t p = 1;
    // Filled from the end: t[18] is 1, t[17] is 10, up to t[0] at 10^18. The last multiplication
    // gives 10^19, which still fits in 64 unsigned bits.
    for (int i = 18; i >= 0; --i) {
      t[i] = data8b_of(p);
      p *= 10;
    }
    made = true;
  }
  return t;
}

// Tests r >= p on split values: the hi halves decide, and the lo halves count only when those are
// equal.
bool not_below(const DATA8B& r, const DATA8B& p) { return r.hi != p.hi ? r.hi > p.hi : r.lo >= p.lo; }

// Table entries named "!!" print as illop. In the right-hand column, opcodes 128 to 255, an entry
// named vrsc does so too.
const char* mnemonic(int op, bool second_column) {
  const char* m = test_inst_tbl[op].nemonic;
  if (std::strcmp(m, "!!") == 0) return "illop";
  if (second_column && std::strcmp(m, "vrsc") == 0) return "illop";
  return m;
}

}  // namespace

// Writes exactly 19 characters, right-aligned and without a terminator, which the callers add at
// index 19. The last position is preset to '0', so a zero value still shows a digit.
void hex_dec_64(const DATA8B* value, char* out) {
  static const char digits[] = "0123456789";
  const DATA8B* tbl = sbt_tbl();
  std::memset(out, ' ', 18);
  out[18] = '0';
  DATA8B r = *value;
  bool seen = false;
  for (int i = 0; i <= 18; ++i) {
    const DATA8B& p = tbl[i];
    int d = 0;
    // The number of subtractions is the digit. For 205, 100 goes twice, 10 not at all and 1 five
    // times; the middle 0 is written because seen is already set.
    while (not_below(r, p)) {
      sub8b(r, p, &r);
      ++d;
    }
    if (d != 0) seen = true;
    if (seen) out[i] = digits[d];
  }
}

void stat_init() {
  st_ter = 0;
  st_arna_st_err = 0;
  for (int s = 0; s < 18; ++s) {
    St_texon[s] = St_texof[s] = St_texsm[s] = DATA8B{0, 0};
    for (int e = 0; e < 64; ++e) St_excon[s][e] = St_excof[s][e] = St_excsm[s][e] = DATA8B{0, 0};
    St_dat_vob[s] = DATA8B{0, 0};
  }
  for (int c = 0; c < 8; ++c)
    for (int s = 0; s < 18; ++s) std::memset(St_dat[c][s], 0, sizeof St_dat[c][s]);
}

void stat_out(std::vector<int>& cards) {
  for (int i = 0; i < 7; ++i) lprintb("\n");
  const std::string box[7] = {kFrame, kWall, kWall, kTitle, kWall, kWall, kFrame};
  for (const std::string& l : box) lprintb("                          %s\n", l.c_str());
  for (int i = 0; i < 5; ++i) lprintb("\n");
  lprintb("        total executed check count      =  %19u\n\n", static_cast<uint32_t>(exc_run_chkgrp));
  lprintb("        total compare error count       =  %19u\n\n", st_ter);
  char num[20];
  for (int c : cards) {
    if (c < 0 || c > 7) continue;
    int n = 0;
    for (int s = 0; s < 18; ++s) {
      if (Test_ap_info[c].flags[s] != 0xff) continue;
      // With bit 0 of WQ_mode set the slot number is printed, otherwise the position among the
      // tested slots: slots 3 and 5 then show as core 0 and 1.
      const int core = (WQ_mode & 1) ? s : n;
      ++n;
      lprintb("\n");
      lprintb("            kx#%u\n", static_cast<unsigned>(c));
      lprintb("            core#%u\n", static_cast<unsigned>(core));
      lprintb("%s\n\n", msg_st_ins1);
      lprintb("%s\n\n", msg_st_ins2);
      // With kxinst NO a case is generated for one card only, so the counts come from nd_first's
      // row; an nd_first outside 0 to 7 falls back to the card itself.
      const int from = Parameter.kxinst == pv::NO && nd_first >= 0 && nd_first < 8 ? nd_first : c;
      const DATA8B* counts = St_dat[from][s];
      // Each row pairs an opcode with the one 128 higher: row 5 shows opcodes 5 and 133.
      for (int op = 0; op < 128; ++op) {
        lprintb("                    ");
        lprintb("%-7s   =  ", mnemonic(op, false));
        hex_dec_64(&counts[op], num);
        num[19] = '\0';
        lprintb("%s            ", num);
        lprintb("%-7s   =  ", mnemonic(op + 128, true));
        hex_dec_64(&counts[op + 128], num);
        num[19] = '\0';
        lprintb("%s\n", num);
      }
      lprintb("\n");
      lprintb("bi-mnemonic opcode (PFCHV VLFA VLFAU)");
      lprintb("\n");
      const char* const bi[3] = {"pfchv", "vlfa ", "vlfau"};
      for (int b = 0; b < 3; ++b) {
        lprintb("%s", std::string(64, ' ').c_str());
        lprintb("%-7s   =  ", bi[b]);
        hex_dec_64(&counts[256 + b], num);
        num[19] = '\0';
        lprintb("%s\n", num);
      }
    }
  }
  lprintb("\n");
  lprintb("%s\n\n\n", msg_st_end);
}

// Counts only in compare mode, which compare_cards sets, and only for the result 'B'.
void stat_excp() {
  if (Err_chk_md == 'C' && Chk == 'B') ++st_ter;
}
