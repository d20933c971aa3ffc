// Failure analysis of a failing single-card case: every tested core's
// program is cut after a growing number of instructions (the rest replaced
// by a stop sequence), the case re-run on the card and the reference, until
// the first cut whose compare fails; then the loop count at the cut is
// narrowed and the after-error and before-error reports are written.
#include <cstdio>
#include <cstring>

#include "wq_abend.h"
#include "wq_case.h"
#include "wq_check.h"
#include "wq_err_msg.h"
#include "wq_gen.h"
#include "wq_parm.h"
#include "wq_small.h"

uint32_t inst_idx[18];
uint32_t loop_cn[18];
uint32_t byte_lgth[18];
uint32_t instruction_work[18][13];
void (*wq_anl_probe_hook)(int32_t inst_no);

namespace {

// Words saved at the cut: 0 none, 6 or 12.
uint32_t saved_words[18];

// Loop-control record words: count instruction offset, loop start, offset
// after the closing instruction, closing instruction offset, count form,
// length, largest count; the result of the search is kept in word 7.
enum { LR_COUNT_AT = 0, LR_AFTER_CLOSE = 2, LR_FORM = 4, LR_LARGEST = 6, LR_RESULT = 7 };
constexpr uint32_t FORM_SHIFT = 0x5d;

uint32_t rec_word(const ANAL_LOOP_CTRL& r, int w) {
  uint32_t v;
  std::memcpy(&v, r.b + 4 * w, 4);
  return v;
}
void rec_set(ANAL_LOOP_CTRL& r, int w, uint32_t v) { std::memcpy(r.b + 4 * w, &v, 4); }

bool tested(int card, int s) { return Test_ap_info[card & 7].flags[s] == 0xff; }

uint8_t* program(int card, int s) { return Mkinst_b[card & 7][s]; }

// The first record of the slot whose closing offset is the slot's cut.
ANAL_LOOP_CTRL* record_at_cut(int card, int s) {
  int n = anal_loop_ctrl_cnt_mkx[(card & 7) * 32 + s];
  if (n > ANAL_LOOP_MAX) n = ANAL_LOOP_MAX;
  for (int i = 0; i < n; ++i) {
    ANAL_LOOP_CTRL& r = anal_loop_ctrl_mkx[card & 7][s][i];
    if (rec_word(r, LR_AFTER_CLOSE) == inst_idx[s]) return &r;
  }
  return nullptr;
}

// Count value k of a record in its form.
uint32_t count_value(const ANAL_LOOP_CTRL& r, uint32_t k) {
  return rec_word(r, LR_FORM) == FORM_SHIFT ? (k < 32 ? 1u << k : 0u) : k;
}

// The displacement word of the record's count instruction.
void write_count(int card, int s, const ANAL_LOOP_CTRL& r, uint32_t value) {
  const uint32_t at = rec_word(r, LR_COUNT_AT);
  if (static_cast<size_t>(at) + 8 > MKINST_BYTES) return;
  std::memcpy(program(card, s) + at + 4, &value, 4);
}

void log_line(const char* text) {
  if (wq_log_fp != nullptr) {
    std::fputs(text, wq_log_fp);
    std::fflush(wq_log_fp);
  }
  bflush();
}

// One probe: the program cut at AnlInstNo, run on both sides, compared.
void rerun(int card, int seed) {
  wq_stop_point();
  write_inst(card);
  if (wq_anl_probe_hook != nullptr) wq_anl_probe_hook(AnlInstNo);
  unsigned char* flag = get_anl_exe_flg_ptr();
  *flag = 0xff;
  Exec_Run(card, seed);
  *flag = 0;
}

void report(int card) { err_msg(ref_n[card], imp_n[card], imp_n[card], card); }

// The error did not come back up to the instruction count.
int not_found(int card) {
  pr_anl_ertm();
  AnlInstNo = Parameter.cmb_no + 3;
  report(card);
  return 0;
}

int found(int card, int seed, int32_t last) {
  if (Parameter.lop_cn != pv::NO) analize_loop(last, card, seed);
  pr_anl_term();
  Err_chk_md = 'A';
  report(card);
  rewrite_inst(card);
  bool written = false;
  if (Parameter.lop_cn != pv::NO)
    for (int s = 0; s < 18; ++s) {
      if (!tested(card, s)) continue;
      ANAL_LOOP_CTRL* r = record_at_cut(card, s);
      if (r == nullptr) continue;
      const uint32_t k = rec_word(*r, LR_RESULT);
      if (k == 0) continue;
      write_count(card, s, *r, count_value(*r, k - 1));
      written = true;
    }
  if (!written) AnlInstNo -= 1;
  Err_chk_md = 'B';
  rerun(card, seed);
  Err_chk_md = 'B';
  report(card);
  if (Parameter.exc_al == pv::SPCL) rewrite_inst(card);
  Chk = 'B';
  return 0;
}

int run_incr(int card, int seed, int32_t last) {
  AnlInstNo = 1;
  for (;;) {
    rerun(card, seed);
    if (Chk == 'B') return found(card, seed, last);
    ++AnlInstNo;
    rewrite_inst(card);
    const int32_t now = gettotal();
    if (now - last >= 60) {
      pr_anl_num(static_cast<uint32_t>(AnlInstNo));
      last = now;
    }
    if (AnlInstNo > Parameter.cmb_no) return not_found(card);
  }
}

// Decimal stepping: hundreds, then tens, then single instructions.
int run_spcl(int card, int seed, int32_t last) {
  const int32_t n = Parameter.cmb_no;
  int32_t step = n >= 100 ? 100 : n >= 10 ? 10 : 1;
  int32_t rem = n % step;
  AnlInstNo = step;
  for (;;) {
    rerun(card, seed);
    if (Chk == 'B') {
      Err_chk_md = 'A';
      if (step == 1) return found(card, seed, last);
      AnlInstNo -= step;
      step /= 10;
    } else if (Chk == 'G') {
      const int32_t now = gettotal();
      if (now - last >= 60) {
        last = now;
        pr_anl_num(static_cast<uint32_t>(AnlInstNo));
      }
    }
    rewrite_inst(card);
    AnlInstNo += step;
    if (AnlInstNo <= n) continue;
    if (step == 1 || rem == 0) {
      if (rem != 0) return 0;
      return not_found(card);
    }
    // Past the count with a remainder: finer steps from the last position run.
    const int32_t base = AnlInstNo - step;
    for (;;) {
      if (step == 1) return 0;  // base is the count itself
      step /= 10;
      if (step == 10) rem %= 10;
      if (step == 1) rem = 0;
      if (base + step <= n) break;
    }
    AnlInstNo = base + step;
  }
}

}  // namespace

void pr_tit_anl(int mode) {
  const char* word = mode == pv::INCR ? "(incr)" : mode == pv::NONE ? "(none)" : mode == pv::SPCL ? "(spcl)"
                     : mode == 0x3f   ? "(binc)"
                                      : "";
  char line[160];
  std::snprintf(line, sizeof line, "*** analyzer started mode=%s                           ***\n", word);
  log_line(line);
}

void pr_anl_num(uint32_t n) {
  char line[128];
  std::snprintf(line, sizeof line, "*** analyzer executing ... instruction number = %010u.***\n", n);
  log_line(line);
}

void pr_anl_term() { log_line("*** analyzer terminated                                    ***\n"); }

void pr_anl_ertm() { log_line("*** analyzer terminated... compare error not found         ***\n"); }

int Anl_Run(int card, int seed) {
  if (card < 0 || card > 7 || imp_n[card] == nullptr || ref_n[card] == nullptr) return 0;
  for (int s = 0; s < 18; ++s)
    if (tested(card, s)) ptr_inst[s] = reinterpret_cast<uint32_t*>(program(card, s));
  pr_tit_anl(Parameter.exc_al);
  const int32_t last = gettotal();
  if (Parameter.exc_al == pv::INCR) return run_incr(card, seed, last);
  if (Parameter.exc_al == pv::SPCL) return run_spcl(card, seed, last);
  return 0;
}

int analize_loop(int last_time, int card, int seed) {
  int32_t last = last_time;
  for (int s = 0; s < 18; ++s) {
    if (!tested(card, s)) continue;
    ANAL_LOOP_CTRL* r = record_at_cut(card, s);
    if (r == nullptr) continue;
    const uint32_t largest = rec_word(*r, LR_LARGEST);
    uint32_t k = 0;
    for (;; ++k) {
      const uint32_t value = count_value(*r, k);
      for (int t = s; t < 18; ++t) {
        if (t != s && !(Parameter.sm_ins == pv::YES && tested(card, t))) continue;
        write_count(card, t, *r, value);
      }
      rewrite_inst(card);
      rerun(card, seed);
      if (Chk == 'B') break;
      const int32_t now = gettotal();
      if (now - last >= 60) {
        pr_anl_num(static_cast<uint32_t>(AnlInstNo));
        last = now;
      }
      if (value > largest || k >= 32) {
        ++k;
        break;
      }
    }
    rec_set(*r, LR_RESULT, k);
  }
  return 0;
}

void write_inst(int card) {
  static const uint32_t plain[6] = {0x221f1000u, 0, 0x281e0000u, 0, 0x3f000000u, 0};
  for (int s = 0; s < 18; ++s) {
    anl_non_chk_vreg_flg[s] = 0;
    anl_non_chk_vreg[s] = 0;
    saved_words[s] = 0;
    inst_idx[s] = 0;
    loop_cn[s] = 0;
    if (!tested(card, s)) continue;
    uint8_t* p = program(card, s);
    const int32_t count = AnlInstNo < 0 ? 0 : AnlInstNo;
    byte_lgth[s] = 8;
    if (count > Parameter.cmb_no) continue;  // nothing cut, nothing to put back
    const uint64_t cut = 8ULL * static_cast<uint64_t>(count);
    if (cut + 48 > MKINST_BYTES) continue;
    for (int32_t i = 0; i < count; ++i) {
      // A gather among the last three instructions before the cut: its
      // destination register is not compared in analyser runs.
      if (i >= count - 3) {
        uint32_t w;
        std::memcpy(&w, p + 8 * static_cast<size_t>(i), 4);
        const uint32_t op = w >> 24;
        if ((op == 0xa1 || op == 0xa2 || op == 0xa3) && (w & (1u << 23)) && !(w & (1u << 22))) {
          anl_non_chk_vreg_flg[s] = 0xff;
          anl_non_chk_vreg[s] = static_cast<int>((w >> 16) & 7);
        }
      }
    }
    inst_idx[s] = static_cast<uint32_t>(cut);
    loop_cn[s] = static_cast<uint32_t>(count);
    const uint32_t words = (send_exist_flg[s] && ret_exist_flg[s]) ? 12 : 6;
    std::memcpy(instruction_work[s], p + cut, 4 * words);
    saved_words[s] = words;
    if (ret_exist_flg[s]) {
      const uint32_t save_area = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(get_cpsb_ptr(s)));
      const uint32_t with_return[6] = {0x06190000u, save_area, 0x72000099u, 0x221f1000u, 0x281e0000u, 0x3f000000u};
      std::memcpy(p + cut, with_return, sizeof with_return);
    } else {
      std::memcpy(p + cut, plain, sizeof plain);
    }
  }
}

void rewrite_inst(int card) {
  for (int s = 0; s < 18; ++s) {
    if (!tested(card, s) || saved_words[s] == 0) continue;
    const uint64_t at = inst_idx[s];
    if (at + 4ULL * saved_words[s] > MKINST_BYTES) continue;
    std::memcpy(program(card, s) + at, instruction_work[s], 4 * saved_words[s]);
  }
}
