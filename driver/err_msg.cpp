// The frame of a card's error report: entry rules and report modes, the
// banners and heading boxes, the instruction listing of a core and the
// common pieces of a resource section.
#include "wq_err_msg.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "wq_case_layout.h"
#include "wq_check.h"
#include "wq_data8b.h"
#include "wq_driver.h"
#include "wq_gen.h"
#include "wq_inst.h"
#include "wq_layout.h"
#include "wq_parm.h"
#include "wq_parm_out.h"
#include "wq_print.h"
#include "wq_rand.h"
#include "zr_api.h"
#include "zr_core.h"
#include "zr_node.h"

// Writes the report of a compared card: err_msg decides from the phase, the verdict and the
// parameters whether to report and in which mode, then prints the card heading, one part per
// tested core and a card-wide part. core_part sets the shared core pointers, core numbers and
// titles before it prints the banner and the instruction listing and calls err_msg_reg and
// err_msg_mem. The rule_ functions turn Report_mode, a selector and a verdict into a print
// decision, and the pr_ functions print the common lines of a section. The globals below carry
// this state, so the order of the calls matters.
int32_t AnlInstNo;
int32_t Chk_Wrong;
uint8_t Report_mode;
TITLE_RESULT Title_result;
// Copy of the core verdicts taken by err_msg in phase 'C', which stays available after Eq_Chk_tbl
// is cleared for another comparison.
char lg_Eq_Chk_tbl[32];
int own_ap;
// Core number as printed in the report: either the slot itself or a running number from 0,
// depending on WQ_mode bit 0.
int rel_own_ap;
int vec_flg;
int cr_flg;
// Number of the instruction that the analyzer listing ends at and can mark; in phase 'C' it is the
// length of the slot's program.
int anl_inst_cnt;
int err_card;
// First index into the instruction and access tables, kept between 0 and 7 by err_msg. It can
// differ from err_card when the cards share one program.
int err_tbl;

namespace {

constexpr const char* kRevision = "1.10";

// Card name in block letters: 10 rows of 29 columns.
const char* const nodenum_head[10] = {
    "  **     **   **       **    ", "  **    **     **     **     ", "  **   **       **   **      ",
    "  **  **         ** **       ", "  *****           ***        ", "  *****           ***        ",
    "  **  **         ** **       ", "  **   **       **   **      ", "  **    **     **     **     ",
    "  **     **   **       **    "};
// The word CORE: 10 rows.
const char* const corenum_head[10] = {
    "  ******    ******   *******   ******** ", " **    **  **    **  **    **  **       ",
    " **        **    **  **    **  **       ", " **        **    **  **    **  **       ",
    " **        **    **  *******   ******   ", " **        **    **  ** **     **       ",
    " **        **    **  **  **    **       ", " **        **    **  **   **   **       ",
    " **    **  **    **  **    **  **       ", "  ******    ******   **     ** ******** "};
// Digits 0-9: 10 rows of 16 columns each.
const char* const number[10][10] = {
    {"    ********    ", "   **      **   ", "  **        **  ", "  **        **  ", "  **        **  ",
     "  **        **  ", "  **        **  ", "  **        **  ", "   **      **   ", "    ********    "},
    {"       **       ", "     ****       ", "    ** **       ", "       **       ", "       **       ",
     "       **       ", "       **       ", "       **       ", "       **       ", "    ********    "},
    {"    ********    ", "   **      **   ", "            **  ", "           **   ", "         **     ",
     "       **       ", "     **         ", "   **           ", "  **            ", "  ************  "},
    {"    ********    ", "   **      **   ", "            **  ", "           **   ", "     ******     ",
     "           **   ", "            **  ", "            **  ", "   **      **   ", "    ********    "},
    {"         **     ", "        ***     ", "       * **     ", "      *  **     ", "     *   **     ",
     "    *    **     ", "   ************ ", "         **     ", "         **     ", "         **     "},
    {"  ************  ", "  **            ", "  **            ", "  **  ******    ", "  ****      **  ",
     "            **  ", "            **  ", "  **        **  ", "   **      **   ", "    ********    "},
    {"    ********    ", "   **      **   ", "  **            ", "  **            ", "  ** *******    ",
     "  ***      **   ", "  **        **  ", "  **        **  ", "   **      **   ", "    ********    "},
    {"  ************  ", "  **        **  ", "           **   ", "          **    ", "         **     ",
     "        **      ", "       **       ", "       **       ", "       **       ", "       **       "},
    {"    ********    ", "   **      **   ", "   **      **   ", "    **    **    ", "     ******     ",
     "    **    **    ", "   **      **   ", "  **        **  ", "   **      **   ", "    ********    "},
    {"    ********    ", "   **      **   ", "  **        **  ", "  **        **  ", "   **      ***  ",
     "    ******* **  ", "            **  ", "            **  ", "   **      **   ", "    ********    "}};

const char kHex[] = "0123456789ABCDEF";

// A mode without a word gives an empty string; the banner's %-4s pads it, so the columns stay in
// place.
const char* mode_word(uint8_t m) {
  switch (m) {
    case pv::ALL: return "all";
    case pv::SPCL: return "spcl";
    case pv::EREP: return "erep";
    case pv::ERSP: return "ersp";
    case pv::ERDT: return "erdt";
    case pv::ERSL: return "ersl";
    case pv::ERAL: return "eral";
    case pv::SMPL: return "smpl";
    default: return "";
  }
}

// The buffer holds 128 characters including the terminator, so n must not exceed 127.
void star_line(int n) {
  char b[128];
  std::memset(b, '*', static_cast<size_t>(n));
  b[n] = '\0';
  lprintb("%s\n", b);
}

// Heading box of a core (seven lines of 71 columns).
void heading_box() {
  static const char* const frame = "***********************************************************************";
  static const char* const wall = "***                                                                 ***";
  const char* lines[7];
  if (Err_chk_md == 'B') {
    const char* b[7] = {frame, wall, "***              THIS  DATA  IS  BEFORE                             ***", wall,
                        "***                      COMPARE  ERROR                             ***", wall, frame};
    // Copies the pointers, not the text. The local array ends with this block, but the string
    // literals it points to live on.
    std::memcpy(lines, b, sizeof lines);
  } else {
    const char* mid = Err_chk_md == 'A' ? "***                   THE  RESULTS  OF ANALYZER                     ***"
                                        : "***                   THE  RESULTS  OF TEST                         ***";
    const char* b[7] = {frame, wall, wall, mid, wall, wall, frame};
    std::memcpy(lines, b, sizeof lines);
  }
  for (const char* l : lines) lprintb("                          %s\n", l);
}

// Opcodes that carry an access address, in table order.
bool carries_address(uint8_t op) {
  static const uint8_t ops[] = {0x01, 0x02, 0x03, 0x11, 0x12, 0x13, 0x04, 0x05, 0x14, 0x15, 0x42, 0x81,
                                0x82, 0x83, 0x91, 0x92, 0x93, 0x43, 0x09, 0x0a, 0x0b, 0x52, 0x53, 0x0c,
                                0x21, 0x31, 0xc1, 0xc2, 0xc3, 0xd1, 0xd2, 0xd3, 0x80, 0x90};
  for (uint8_t o : ops)
    if (o == op) return true;
  return false;
}

}  // namespace

// Fills the field from the right and returns the position behind it, so calls can be chained. It
// writes no terminator and drops digits that do not fit: 0x2F with 4 digits gives 002F.
char* put_hex(char* p, uint64_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    p[i] = kHex[v & 0xf];
    v >>= 4;
  }
  return p + digits;
}

// The mnemonic of an instruction word pair, with the listing's overrides.
const char* err_mnemonic(uint32_t w, uint32_t w2) {
  // These two patterns must be tested before the table lookup, which sees only the top byte and
  // would give the plain name of opcode 0x80 or 0x30.
  if ((w & 0xff100000u) == 0x80000000u) return "pfchv";
  if (w == 0x30000001u) return "vob";
  const bool fa = (w2 & 0x100) != 0;
  // The mask keeps the opcode and bit 23, which is the vo flag: 0x91800000 is vst(vo=1) and
  // 0x91000000 is vst(vo=0). For opcodes 0xb1 and 0xb2, bit 8 of the second word chooses the vlfa
  // forms over vsc.
  switch (w & 0xff800000u) {
    case 0x91800000u: return "vst(vo=1)";
    case 0x91000000u: return "vst(vo=0)";
    case 0x92800000u: return "vstu(vo=1)";
    case 0x92000000u: return "vstu(vo=0)";
    case 0x93800000u: return "vstl(vo=1)";
    case 0x93000000u: return "vstl(vo=0)";
    case 0xb1800000u: return fa ? "vlfa(vo=1)" : "vsc(vo=1)";
    case 0xb1000000u: return fa ? "vlfa(vo=0)" : "vsc(vo=0)";
    case 0xb2800000u: return fa ? "vlfau(vo=1)" : "vscu(vo=1)";
    case 0xb2000000u: return fa ? "vlfau(vo=0)" : "vscu(vo=0)";
    case 0xb3800000u: return "vscl(vo=1)";
    case 0xb3000000u: return "vscl(vo=0)";
    default: break;
  }
  const char* n = test_inst_tbl[w >> 24].nemonic;
  // Opcodes that the table marks with "!!" or leaves empty are listed as illegal.
  if (std::strcmp(n, "!!") == 0 || n[0] == '\0') return "illop";
  return n;
}

// The block tag of a per-instruction mark byte (nine columns).
void err_block_tag(uint8_t m, char out[10]) {
  // Marks from 0x41 to 0xbf stand for block numbers 1 to 127, so 0x4a gives (INST010). The five
  // excluded values, and anything outside the range, give nine blanks, which keeps the listing
  // aligned.
  if (m >= 0x41 && m <= 0xc1 && m != 0x63 && m != 0x64 && m != 0x72 && m != 0xb3 && m != 0xb4) {
    if (m == 0xc1)
      std::memcpy(out, "(INSTS  )", 10);
    else if (m == 0xc0)
      std::memcpy(out, "(INSTE  )", 10);
    else {
      const int n = m - 0x40;
      std::memcpy(out, "(INST000)", 10);
      out[5] = static_cast<char>('0' + n / 100);
      out[6] = static_cast<char>('0' + n / 10 % 10);
      out[7] = static_cast<char>('0' + n % 10);
    }
    return;
  }
  std::memcpy(out, "         ", 10);
}

// Prints the core number and text that core_part stored in Title_result, so it is meaningful only
// after core_part has filled them.
void pr_tit_res() {
  lprintb("\n");
  lprintb("  RESULT DATA          :CORE#%02d    ", Title_result.core);
  lprintb("%s\n", Title_result.text);
}

void pr_tit_res_kx() {
  lprintb("\n");
  lprintb("  RESULT DATA          :KX#%04d    ", cmp_ref_n->card);
  lprintb("%s\n", Title_result.text);
}

// A bad or wrong verdict is printed twice, after the label and again 73 columns further right,
// while GOOD appears once. Any other verdict, such as the blank of a resource not judged, just
// ends the line.
void pr_good_bad(const char* label, char verdict) {
  lprintb("    %-21s", label);
  switch (verdict) {
    case 'O': lprintb("%s\n", "GOOD"); break;
    case 'N':
      lprintb("%-73s", "BAD");
      lprintb("%s\n", "BAD");
      break;
    case 'E':
      lprintb("%-73s", "WRONG");
      lprintb("%s\n", "WRONG");
      break;
    default: lprintb("\n"); break;
  }
}
void pr_good_bad_reg(char verdict) { pr_good_bad("REGISTER", verdict); }
void pr_good_bad_data(char verdict) { pr_good_bad("DATA(HEXDEC)", verdict); }

void pr_reg_name(const char* name, const char* remark) {
  lprintb("      REGISTER NAME  :    %-19s", name);
  lprintb("%-25s\n", remark);
}

// Takes a selector k and a verdict v. SPCL follows the selector, ERSP and ERDT the verdict, ERSL
// accepts either, SMPL refuses and the other modes accept. Since the test is against 'O', a
// verdict of 'E' counts as an error here.
bool rule_L(uint8_t k, char v) {
  switch (Report_mode) {
    case pv::SPCL: return k != pv::NO;
    case pv::ERSP:
    case pv::ERDT: return v != 'O';
    case pv::ERSL: return v != 'O' || k != pv::NO;
    case pv::SMPL: return false;
    default: return true;
  }
}

bool rule_S() { return Report_mode != pv::SMPL; }

// Differs from rule_L in that ERSP, ERDT and ERAL follow the selector and ignore the verdict, so
// an error alone does not pass here in those modes. Modes not listed, such as EREP, are refused.
bool rule_D(uint8_t k, char v) {
  switch (Report_mode) {
    case pv::ALL: return true;
    case pv::SPCL:
    case pv::ERSP:
    case pv::ERDT:
    case pv::ERAL: return k != pv::NO;
    case pv::ERSL: return v != 'O' || k != pv::NO;
    default: return false;
  }
}

// The sense is inverted: 0 means the output is wanted, 1 that it is off.
int dmaout_off(uint8_t selector, char verdict) { return rule_D(selector, verdict) ? 0 : 1; }

void msgout_saigen() {
  star_line(108);
  lprintb("*****%98s*****\n", "");
  // The three words are padded to 13 characters so that the closing stars stay in column 108.
  const char* word = Chk == 'B' ? "compare error" : Chk == 'S' ? "core stall   " : "trace        ";
  lprintb("*****  %s%20s", word, "");
  lprintb("check number=%-8u", static_cast<unsigned>(exc_run_chkgrp));
  lprintb("random data=%08x", exc_cur_seed);
  lprintb("      wq r%-4s        *****\n", kRevision);
  lprintb("***** ");
  // Each text is 31 columns wide to keep the box straight. The report mode is named when an error
  // was found or in phase 'C'; a good result in the other phases gets blanks or the intermittent
  // error note.
  if (Chk == 'G' && Err_chk_md == 'B')
    lprintb("%31s", "");
  else if (Chk == 'G' && Err_chk_md == 'A')
    lprintb("%s", " intermittent error            ");
  else if (Chk == 'G' && Err_chk_md != 'C')
    ;
  else
    lprintb(" error report mode is %-4s     ", mode_word(Report_mode));
  lprintb("   huge page size = ");
  lprintb("64mbyte");
  const struct tm* t = gettime();
  lprintb("                %04d.", t->tm_year);
  lprintb("%02d.", t->tm_mon);
  lprintb("%02d/", t->tm_mday);
  lprintb("%02d:", t->tm_hour);
  lprintb("%02d       *****\n", t->tm_min);
  lprintb("*****%98s*****\n", "");
  star_line(108);
  parm_out(2, 0);
}

namespace {

// Estimates how many instructions a core executed. The fallback is the distance from SR[0], taken
// as the program start, to IC in 8-byte steps: 0x1000 to 0x1050 gives 10. The low half of PMC[0]
// for the implementation, or the given limit for the reference, is used instead when it exceeds
// the program length.
uint32_t user_count(Core* c, uint64_t limit_source, int prog_len, bool imp) {
  const uint64_t n = (c->user_area->IC - c->user_area->SR[0]) / 8;
  if (imp) {
    const uint64_t p = c->user_area->PMC[0] & 0xffffffffULL;
    if (p > static_cast<uint64_t>(prog_len)) return static_cast<uint32_t>(p);
    return static_cast<uint32_t>(n);
  }
  if (limit_source > static_cast<uint64_t>(prog_len)) return static_cast<uint32_t>(limit_source);
  return static_cast<uint32_t>(n);
}

void instruction_listing(Node* imp, int slot) {
  const int prog = check_inst_cnt[err_tbl * 32 + slot];
  const uint32_t ni = user_count(imp_c, 0, prog, true);
  const uint32_t nr = user_count(ref_c, ref_c->inst_limit, prog, false);
  // Both counts go to standard output through printf, while the listing itself goes through
  // lprintb.
  std::printf("  imp_c instcnt = %d", static_cast<int>(ni));
  std::printf("/ref_c instcnt = %d", static_cast<int>(nr));
  if (Parameter.sm_ins == pv::YES) {
    const DATA8B a = Amabs_instp[slot];
    lprintb("\n%s%08x%08x%s\n", "  instruction top address = ", a.hi, a.lo, " (abs)");
  }
  // The analyzer lists up to its own instruction number, the other phases up to the larger of the
  // two counts.
  int n = Err_chk_md == 'A' ? anl_inst_cnt : static_cast<int>(ni > nr ? ni : nr);
  // Never past what either side executed: a slot without a program of its
  // own has an instruction limit but no program length to bound it.
  // The executed count is PMC00; a core that kept none is taken at its IC.
  uint64_t ran = 0, at = 0;
  for (Core* c : {imp_c, ref_c}) {
    ran = std::max<uint64_t>(ran, c->user_area->PMC[0] & 0xffffffffULL);
    at = std::max<uint64_t>(at, (c->user_area->IC - c->user_area->SR[0]) / 8);
  }
  // A core pair with no counter value is bounded by its IC instead. If 500 instructions are asked
  // for and 120 ran, 120 are listed.
  if (ran == 0) ran = at;
  if (n > 0 && static_cast<uint64_t>(n) > ran) n = static_cast<int>(ran);
  lprintb("\n%s\n", "  instructions  :");
  lprintb("\n%s\n",
          "           no.       mnemonic       object code            ic             access address(kx) "
          "access address(vh)");
  // A reference core that stands still gets the headings but no instruction lines.
  if (ref_c->still != 0) return;
  const uint64_t base = data8b_value(inst_area[slot].adrs);
  const uint8_t* acc = acc_add_tbl[err_tbl][slot];
  // Read position in the access table, which holds 8 bytes for each address-carrying instruction
  // in program order. The loop must therefore start at the first instruction and skip none, or the
  // later addresses would land on the wrong lines.
  size_t acc_at = 0;
  const bool user_file = inst_file_name[slot][0] != '\0';
  // The error mark needs the analyzer phase, a result that is not good, and one of two settings of
  // exc_al.
  const bool mark_on = (Parameter.exc_al == pv::INCR || Parameter.exc_al == pv::SPCL) && Err_chk_md == 'A' &&
                       Chk != 'G';
  const uint64_t s0 = ref_c->user_area->SR[0];
  Memory* mem = zrsim_get_memory(imp);
  for (int k = 1; k <= n; ++k) {
    uint64_t v = 0;
    zrsim_memory_load8b(mem, base + 8ULL * static_cast<uint64_t>(k - 1), &v);
    const uint32_t w = static_cast<uint32_t>(v >> 32), w2 = static_cast<uint32_t>(v);
    const uint8_t op = static_cast<uint8_t>(w >> 24);
    bool has = false;
    uint64_t addr = 0;
    if (carries_address(op) && acc_at + 8 <= ACC_TBL_BYTES) {
      DATA8B d;
      std::memcpy(&d, acc + acc_at, 8);
      acc_at += 8;
      addr = data8b_value(d);
      // For a program taken from a user file the position still moves on, but the address is
      // withheld and dashes are printed.
      has = !user_file;
    }
    // Opcodes 0x21 and 0x31 show their address in the vh column when the slot's HMA_MODE is 0;
    // other accesses use the kx column.
    const bool host = has && (op == 0x21 || op == 0x31) && HMA_MODE[slot] == 0;
    const bool marked = mark_on && k == anl_inst_cnt;
    char tag[10];
    // Instructions beyond the mark table's capacity get mark 0, which prints as a blank tag
    // instead of reading past the table.
    err_block_tag(k - 1 < SLOT_CAP ? bf_af_flg_tbl_kx[err_tbl][slot][k - 1] : 0, tag);
    char line[256];
    char* p = line;
    std::memcpy(p, tag, 9);
    p += 9;
    p += std::snprintf(p, 16, "  %05d", k);
    p += std::snprintf(p, 8, "  %2s", marked ? "**" : "");
    // snprintf returns the full length even when it cuts the text, so p would run past the written
    // part if a mnemonic had more than 21 characters.
    p += std::snprintf(p, 24, "  %-11s", err_mnemonic(w, w2));
    *p++ = ' ';
    *p++ = ' ';
    p = put_hex(p, w, 8);
    *p++ = ' ';
    p = put_hex(p, w2, 8);
    std::memcpy(p, "  IC=", 5);
    p += 5;
    p = put_hex(p, s0 + 8ULL * static_cast<uint64_t>(k - 1), 16);
    for (int col = 0; col < 2; ++col) {
      // Exactly one column gets the address when there is one; the other, or both without an
      // address, gets 16 dashes.
      const bool show = has && (col == 1) == host;
      std::memcpy(p, "   ", 3);
      p += 3;
      if (show)
        p = put_hex(p, addr, 16);
      else {
        std::memset(p, '-', 16);
        p += 16;
      }
    }
    *p = '\0';
    lprintb("%s       %s\n", line, marked ? "error" : "     ");
  }
}

void core_part(Node* ref, Node* imp, Node* adf, int slot) {
  own_ap = slot;
  own_ap_l = slot;
  // With bit 0 of WQ_mode clear the tested cores are numbered in sequence: slots 2 and 5 print as
  // cores 0 and 1. This relies on err_msg starting the number at -1.
  rel_own_ap = (WQ_mode & 1) ? slot : rel_own_ap + 1;
  ref_c = ref->cores[slot];
  imp_c = imp->cores[slot];
  adf_c = adf->cores[slot];
  std::memcpy(lo_other_msg, "SWSIM  ", 8);
  // In this setup the reference column shows another core of the implementation node. The search
  // starts at the next slot and wraps after 17; the last step returns to the slot itself, so a
  // single tested core is paired with itself.
  if (Parameter.exc_sm == pv::NO && Parameter.sm_ins == pv::YES) {
    for (int d = 1; d <= 18; ++d) {
      const int o = (slot + d) % 18;
      if (Test_ap_info[err_card].flags[o] == 0xff) {
        lo_other_cp = o;
        break;
      }
    }
    ref_c = imp->cores[lo_other_cp];
    // The copy brings the terminator along, and the two digits at positions 5 and 6 are then
    // replaced, so core 12 becomes CORE#12.
    std::memcpy(lo_other_msg, "CORE#00", 8);
    lo_other_msg[5] = static_cast<char>('0' + lo_other_cp / 10 % 10);
    lo_other_msg[6] = static_cast<char>('0' + lo_other_cp % 10);
  }
  vec_flg = vec_ratio[slot];
  cr_flg = Cr_info[err_card].flags[slot];
  anl_inst_cnt = (Err_chk_md == 'A' || Err_chk_md == 'B') ? AnlInstNo : check_inst_cnt[err_tbl * 32 + slot];
  // In EREP mode a core gets only the banner, and the card-wide part is left out by err_msg.
  if (Report_mode == pv::EREP) {
    msgout_saigen();
    return;
  }
  for (int i = 0; i < 5; ++i) lprintb("\n");
  heading_box();
  for (int i = 0; i < 5; ++i) lprintb("\n");
  const int cn = rel_own_ap % 18;
  for (int r = 0; r < 10; ++r) lprintb("                  %s%s%s\n", corenum_head[r], number[cn / 10][r], number[cn % 10][r]);
  lprintb("\n");
  msgout_saigen();
  lprintb("\n");
  lprintb("  EXECUTION REPORT  :  TEST CORE NUMBER : CORE#%02d\n", rel_own_ap);
  if (!(WQ_mode == 0 && Report_mode == pv::ERSP)) instruction_listing(imp, slot);
  // After a core stall the report ends with the listing; the register and memory sections are
  // printed for the other results.
  if (Chk != 'S') {
    lprintb("\n");
    star_line(60);
    lprintb("*   CORE#%02d    ", rel_own_ap);
    lprintb("%-44s*\n", Err_chk_md == 'B' ? "before error detection data" : "after error detection data ");
    star_line(60);
    // Has to be filled before the section printers run, since pr_tit_res takes the core number and
    // text from here.
    Title_result.core = rel_own_ap;
    std::snprintf(Title_result.text, sizeof Title_result.text, "%s",
                  Err_chk_md == 'B' ? "before error detection" : "after error detection ");
    err_msg_reg();
    err_msg_mem();
  }
  lprintb("\n");
  lprintb("END EXECUTION REPORT CORE#%02d\n", rel_own_ap);
}

}  // namespace

// Returns 0 without a report when the parameters suppress it; otherwise returns the result of the
// last lprintb call.
int err_msg(Node* ref, Node* imp, Node* adf, int card) {
  const uint8_t rep = Parameter.rep_md;
  switch (Err_chk_md) {
    case 'B':
      if (Parameter.bef_sp == pv::YES) return 0;
      // With a good result there is no error to select by, so everything is printed; otherwise the
      // requested mode applies.
      Report_mode = Chk == 'G' ? pv::ALL : rep;
      if (Parameter.msganl == pv::YES) return 0;
      printb("%s\n", "before report start.");
      break;
    case 'A':
      Report_mode = Chk == 'G' ? pv::ALL : rep;
      printb("%s\n", "analyzer report start.");
      break;
    case 'C':
      if (Chk == 'G') {
        // A good result in phase 'C' is reported only on request. SMSP has two meanings: short
        // form here, and SPCL once an error has been detected.
        if (rep == pv::ALL)
          Report_mode = pv::ALL;
        else if (rep == pv::SPCL)
          Report_mode = pv::SPCL;
        else if (rep == pv::SMPL || rep == pv::SMSP)
          Report_mode = pv::SMPL;
        else
          return 0;
      } else {
        printb("compare error detected.");
        printb("--case=%08u. ", static_cast<unsigned>(exc_run_chkgrp));
        printb("ran data=%08x. ", exc_cur_seed);
        printb("(r%s)\n", kRevision);
        // A wrong result overrides the requested mode and prints everything when com_er asks for
        // it.
        Report_mode = (Parameter.com_er == pv::WRONG && Chk_Wrong != 0) ? pv::ALL
                      : rep == pv::SMSP                                 ? pv::SPCL
                                                                        : rep;
      }
      // Taken before the msganl check, so the verdicts are kept even when the report itself is
      // suppressed.
      std::memcpy(lg_Eq_Chk_tbl, Eq_Chk_tbl, sizeof lg_Eq_Chk_tbl);
      if (Parameter.msganl == pv::YES) return 0;
      printb("%s\n", "error report start.");
      break;
    default:
      if (Parameter.msganl == pv::YES) return 0;
      break;
  }
  cmp_ref_n = ref;
  cmp_imp_n = imp;
  cmp_adf_n = adf;
  err_card = card;
  // With kxinst at NO the tables of the first card serve this card as well. An index outside 0 to
  // 7 falls back to table 0.
  err_tbl = Parameter.kxinst == pv::NO ? nd_first : card;
  if (err_tbl < 0 || err_tbl >= 8) err_tbl = 0;
  const int digit = ref->card % 10;
  lprintb("\n\n\n");
  for (int r = 0; r < 10; ++r)
    lprintb("                  %s%s%s%s%s\n", nodenum_head[r], number[0][r], number[0][r], number[0][r],
            number[digit][r]);
  // core_part adds one before use, so the first core is printed as 0.
  rel_own_ap = -1;
  for (int s = 0; s < 18; ++s) {
    // Same selection as in eqchk_main, so the cores reported are the ones that were compared.
    if (Test_ap_info[card].flags[s] != 0xff) continue;
    if (s >= static_cast<int>(ref->core_count) || s >= static_cast<int>(imp->core_count)) continue;
    core_part(ref, imp, adf, s);
  }
  // The card-wide part belongs to no core, so the reference core is cleared and the column label,
  // which core_part may have changed to another core, is set back.
  ref_c = nullptr;
  std::memcpy(lo_other_msg, "SWSIM  ", 8);
  if (Report_mode != pv::EREP) {
    printb_dma_SW = 1;
    err_msg_card();
  }
  printb_dma_SW = 2;
  int rc = printb("%s\n", Err_chk_md == 'B' ? "before report end." : Err_chk_md == 'A' ? "analyzer report end."
                                                                                        : "error report end.");
  rc = lprintb("\n");
  // The switch is 1 during the card-wide part and 2 for the closing lines; it must return to 0 so
  // that later output is not affected by it.
  printb_dma_SW = 0;
  return rc;
}
