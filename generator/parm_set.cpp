// Keyword parser and setters.
#include "parm_set.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "wq_driver.h"
#include "parm_rand.h"
#include "wq_inst.h"
#include "wq_parm.h"
#include "wq_print.h"
#include "wq_rand.h"

// ---------------------------------------------------------------------------
// The keyword table.
const char* const com_tbl[COM_TBL_NUM] = {
    // 0-7
    "par_ap", "cnd_tm", "sys_md", "vmall0", "ransbz", "dat_sz", "ran_in", "ins_ap",
    // 8-17: group weights of all cores
    "ldstsa", "fixpsa", "fltpsa", "ldstva", "fixpva", "fltpva", "miscva", "brncha", "cntrla",
    "lsctsa",
    // 18-97: group weights per core
    "ldsts0", "ldsts1", "ldsts2", "ldsts3", "ldsts4", "ldsts5", "ldsts6", "ldsts7",
    "fixps0", "fixps1", "fixps2", "fixps3", "fixps4", "fixps5", "fixps6", "fixps7",
    "fltps0", "fltps1", "fltps2", "fltps3", "fltps4", "fltps5", "fltps6", "fltps7",
    "ldstv0", "ldstv1", "ldstv2", "ldstv3", "ldstv4", "ldstv5", "ldstv6", "ldstv7",
    "fixpv0", "fixpv1", "fixpv2", "fixpv3", "fixpv4", "fixpv5", "fixpv6", "fixpv7",
    "fltpv0", "fltpv1", "fltpv2", "fltpv3", "fltpv4", "fltpv5", "fltpv6", "fltpv7",
    "miscv0", "miscv1", "miscv2", "miscv3", "miscv4", "miscv5", "miscv6", "miscv7",
    "brnch0", "brnch1", "brnch2", "brnch3", "brnch4", "brnch5", "brnch6", "brnch7",
    "cntrl0", "cntrl1", "cntrl2", "cntrl3", "cntrl4", "cntrl5", "cntrl6", "cntrl7",
    "lscts0", "lscts1", "lscts2", "lscts3", "lscts4", "lscts5", "lscts6", "lscts7",
    // 98-115: select and suppress lists
    "selopa", "selop0", "selop1", "selop2", "selop3", "selop4", "selop5", "selop6", "selop7",
    "supopa", "supop0", "supop1", "supop2", "supop3", "supop4", "supop5", "supop6", "supop7",
    // 116-134
    "reg_no", "cmb_no", "lop_cn", "int_mk", "exc_sm", "exc_al", "vrg_no", "distap", "vmr_no",
    "shm_md", "ill_ex", "tim_ex", "brt_ex", "adv_of", "stp_ex", "com_er", "xxxxxx", "tst_md",
    "rep_md",
    // 135-155: report switches
    "out_ps", "out_sr", "out_vl", "out_vc", "out_vm", "out_vr", "out_vd", "out_cr", "out_cn",
    "out_fx", "out_fl", "out_ab", "out_br", "out_ex", "out_pm", "out_lv", "out_xm", "out_si",
    "out_mi", "out_cp", "out_np",
    // 156-200
    "stc_dt", "bef_sp", "bfo_vd", "xxxxxx", "xxxxxx", "xxxxxx", "xxxxxx", "xxxxxx", "xxxxxx",
    "dbg_bf", "dbg_af", "search", "dbg_rn", "dbg_cs", "hmavhm", "hmakxm", "hmakxr", "shadow",
    "xxxxxx", "dbg_il", "statil", "disprn", "simmsg", "simtbl", "simfet", "simexp", "msganl",
    "msgvec", "xxxxxx", "xxxxxx", "xxxxxx", "sel_cp", "dbg_ap", "dbg_ps", "put_md", "ie3_md",
    "vlr_in", "pag_at", "byp_md", "vgt_mk", "axm_sz", "constd", "sysout", "hal_md", "xxxxxx",
    // 201-209
    "gtscva", "gtscv0", "gtscv1", "gtscv2", "gtscv3", "gtscv4", "gtscv5", "gtscv6", "gtscv7",
    // 210-217
    "comprs", "mscore", "cac_ex", "dld_md", "lngext", "lvl_md", "pkv_md", "gcr_ts",
    // 218-226
    "lshmsa", "lshms0", "lshms1", "lshms2", "lshms3", "lshms4", "lshms5", "lshms6", "lshms7",
    // 227-260
    "out_nd", "ixsles", "rna_ts", "vld2bm", "vsc_md", "ina_no", "dma_cr", "cvs_md", "recycl",
    "hug_md", "wb_adr", "cmp_md", "rcm_md", "agn_ap", "rmm_sz", "mul_md", "sm_ins", "ar_bnd",
    "bcf_md", "adr_al", "supsar", "evl_mn", "sup_vd", "vfsxcm", "inabwn", "gbc_ts", "ocache",
    "out_rq", "vdr_wr", "d256md", "dfopmd", "spu_rt", "except", "flt_md",
    // 261-268
    "instf0", "instf1", "instf2", "instf3", "instf4", "instf5", "instf6", "instf7",
    // 269-278
    "dfopsp", "roncex", "dircts", "icecmp", "selcls", "altnat", "kxinst", "sqrtmd", "iotype",
    "ioitsa",
    // 279-286
    "ioits0", "ioits1", "ioits2", "ioits3", "ioits4", "ioits5", "ioits6", "ioits7",
    // 287-319
    "outior", "outiod", "vld_md", "pkvsht", "mrv3md", "div_md", "smirmd", "arnamd", "cmp_al",
    "out_us", "adb_md", "p256md", "ind_md", "vl_rnd", "adb_of", "dmasiz", "dmadnm", "dmadsz",
    "dmakxm", "dmavhm", "dmakxr", "dmapgm", "dmapgb", "dmapri", "dmaout", "dmaofs", "dmaduh",
    "dmadue", "hmaout", "dmaexc", "dmatst", "instf8", "instf9",
    // 320-330
    "userd0", "userd1", "userd2", "userd3", "userd4", "userd5", "userd6", "userd7", "userd8",
    "userd9", "userda"};

// wr_err_msg picks a text by its position in this array, not by the code inside the text: "e009"
// sits at index 11 and "e016" at index 20. The setters below pass literal indexes such as 2, 4, 8
// and 29, so a new text belongs at the end, where it shifts none of them.
const char* const err_msg_tbl[32] = {
    "e001 format error.",
    "e illegal keyword.",
    "e illegal parameter.",
    "e data size too big.",
    "e no vector pipe.",
    "e the ap is not configured.",
    "e not simulater less.",
    "e not analizer less.",
    "e can not simulation. (model is too big)",
    "e can not xmu instruction test.",
    "e parameter disthp is no.",
    "e009 iop is not configured.",
    "e hiop is not configured.",
    "e even hiop is not configured.",
    "e odd  hiop is not configured.",
    "e parameter disthp is not siop.",
    "e parameter disthp is not hiope.",
    "e parameter disthp is not hiopo.",
    "e the ap is not selected.",
    "e illegal cce number.",
    "e016 xmu is not configured.",
    "e004 illegal time.",
    "e xmu instruction is not selected.",
    "e illegal data size.",
    "e ps number over.",
    "e010 none test pair ch.",
    "e can not select.",
    "e can not ina instruction test.",
    "e illegal ina size.",
    "e no swsim when node direct connect test.",
    "e can not swsim because ina_sz too big.",
    "e IOITS specification was canceled.(not a privileged mode)"};

// Indexed the same way by wr_msg. set_exc_al passes 1 when it has to change the report mode.
const char* const info_msg_tbl[3] = {"i  change param. of simulater (exc_sm=no)",
                                     "i  change param. of report mode (rep_md=ersp)",
                                     "i  xmu is not configured"};

// The index is not checked, so n must lie in 0..31; wr_msg likewise takes only 0..2.
void wr_err_msg(int n) { printb("%s\n", err_msg_tbl[n]); }
void wr_msg(int n) { printb("%s\n", info_msg_tbl[n]); }
// The second argument is printed first. Unlike the two writers above, this one goes straight to
// standard output and not through printb.
void warning(const char* a, const char* b) { std::printf("%s %s \n", b, a); }

// ---------------------------------------------------------------------------
// Number conversion.
namespace {
// Digit value in the given base, or -1; upper- and lower-case hex digits.
int digit_value(char c, uint32_t base) {
  // The digit is worked out for base 16 first and then compared with the base. In base 10 the
  // letter 'a' becomes 10, which is not below 10, so it ends as -1 like any other non-digit.
  int d = -1;
  if (c >= '0' && c <= '9') d = c - '0';
  else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
  return d >= 0 && static_cast<uint32_t>(d) < base ? d : -1;
}

// A leading '-' negates; every other non-digit counts in _err_flag and is skipped.
int text_to_int(const char* text, int len, uint32_t base) {
  // Each conversion starts its own error count, so a caller has to read _err_flag before it
  // converts anything else. Empty text returns 0 with no error; a caller that needs at least one
  // digit must check the length itself, as dec_value does.
  _err_flag = 0;
  if (len <= 0) return 0;
  const bool neg = text[0] == '-';
  uint32_t v = 0;
  for (int i = neg ? 1 : 0; i < len; ++i) {
    const int d = digit_value(text[i], base);
    // A bad character adds no digit but does not stop the scan: "1x2" in base 10 returns 12 with
    // _err_flag at 1. The result is therefore meaningful only together with the flag.
    if (d < 0) {
      ++_err_flag;
      continue;
    }
    // Unsigned arithmetic makes a long number wrap modulo 2^32 instead of overflowing a signed
    // int. Eight hex digits fit exactly, so "ffffffff" comes back as -1 and the callers cast it
    // back to uint32_t.
    v = v * base + static_cast<uint32_t>(d);
  }
  if (neg) v = 0u - v;
  return static_cast<int>(v);
}
}  // namespace

// Returns the value only; success is known from _err_flag right after the call.
int ch_dec2int(const char* text, int len) { return text_to_int(text, len, 10); }

int ch_hex2int(const char* text, int len) { return text_to_int(text, len, 16); }

// Reads a decimal size with an optional lower-case 'k' or 'm' suffix: "16k" gives 16384 and "2m"
// gives 2097152. Returns 0 and writes *out on success; on -1 *out is left as it was, so callers
// must test the result before using it.
int unitchg(const char* text, int* out) {
  size_t len = std::strlen(text);
  // Ten characters, sign and suffix included, keep the number below 10^10. Even multiplied by
  // 0x100000 it stays far below 2^64, so the 64-bit sums further down cannot wrap.
  if (len > 10) return -1;
  uint64_t factor = 1;
  if (len > 0 && text[len - 1] == 'k') {
    factor = 1024;
    --len;
  } else if (len > 0 && text[len - 1] == 'm') {
    factor = 0x100000;
    --len;
  }
  // The digits as ch_dec2int reads them, but in 64 bits so that a value
  // beyond 32 bits is seen (and refused) rather than wrapped.
  _err_flag = 0;
  size_t i = 0;
  bool neg = false;
  if (len > 0 && text[0] == '-') {
    neg = true;
    i = 1;
  }
  uint64_t v = 0;
  for (; i < len; ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9')
      v = v * 10u + static_cast<uint64_t>(c - '0');
    else
      ++_err_flag;
  }
  // Tested before scaling, so a stray letter or a second suffix, as in "4kk", refuses the whole
  // text.
  if (_err_flag != 0) return -1;
  v *= factor;
  // The limit applies to the scaled value: "4095m" is 4293918720 and passes, "4096m" is exactly
  // 2^32 and is refused. Values above 0x7FFFFFFF reach the caller as a negative int, which is why
  // callers cast back to uint32_t before comparing.
  if (v > 0xFFFFFFFFull) return -1;
  // A negative size becomes its 32-bit complement, so "-4" turns into 0xFFFFFFFC. The callers'
  // unsigned upper limits then refuse it without a separate sign test.
  if (neg) v = (0ull - v) & 0xFFFFFFFFull;
  *out = static_cast<int>(static_cast<uint32_t>(v));
  return 0;
}

// ---------------------------------------------------------------------------
namespace {

// Short alias for the one global parameter block. The setters write straight into it, so a keyword
// handled earlier affects the cross-checks made by later ones.
PARAMETER& P = Parameter;

inline bool eq(const char* a, const char* b) { return std::strcmp(a, b) == 0; }
inline int slen(const char* s) { return static_cast<int>(std::strlen(s)); }
// Stores one letter per parameter telling how its setting came about: 'I' for a value given on the
// line, 'R' for random, 'C' for a change forced by another keyword, 'M' for the maximum. Some
// setters also write 'I' for a value they refuse. There is no range check, so helpers that accept
// a negative index test it before calling.
inline void mark(int sd_index, char m) { Set_data[sd_index] = static_cast<unsigned char>(m); }
void illegal() { wr_err_msg(2); }

// yes 1, no 2; else refused.  sd_index < 0: no mark.
bool yes_no(const char* v, uint8_t& field, int sd_index) {
  if (eq(v, "yes"))
    field = pv::YES;
  else if (eq(v, "no"))
    field = pv::NO;
  else {
    // Neither the field nor its mark has been touched here, so the earlier setting stays in force.
    // The false result lets callers such as set_ransbz and set_roncex stop before their follow-up
    // work.
    illegal();
    return false;
  }
  if (sd_index >= 0) mark(sd_index, 'I');
  return true;
}

// yes 1, no 2, ran: mark 'R' and leave the field.
void yes_no_ran(const char* v, uint8_t& field, int sd_index) {
  // Has to be tested before yes_no, which would refuse the word. Only the mark tells that the
  // value is random; the field still holds its former number. The index is used unchecked here, so
  // callers must pass a real one.
  if (eq(v, "ran")) {
    mark(sd_index, 'R');
    return;
  }
  yes_no(v, field, sd_index);
}

// One accepted word and the code stored for it. Several words may share a code, as "ps5" and "ps6"
// do in set_ind_md.
struct Word {
  const char* word;
  uint8_t code;
};

// The value against the keyword's word list; "ran" (when allowed) marks 'R'.
// mark_refused: the keyword sets 'I' also when it refuses the value.
template <size_t N>
bool word_list(const char* v, const Word (&words)[N], uint8_t& field, int sd_index,
               bool allow_ran, bool mark_refused) {
  // Whole words are compared with case respected, and the first match wins. The array size comes
  // from the template argument, so a word added to a list needs no count to be updated.
  for (const Word& w : words) {
    if (eq(v, w.word)) {
      field = w.code;
      if (sd_index >= 0) mark(sd_index, 'I');
      return true;
    }
  }
  // Reached only when no listed word matched, so a list with its own "ran" entry would take
  // precedence. The mark is written without a sign test; a keyword that allows "ran" must
  // therefore have a Set_data index.
  if (allow_ran && eq(v, "ran")) {
    mark(sd_index, 'R');
    return true;
  }
  illegal();
  // Some keywords count as given on the line even when their value was refused. The field is
  // unchanged in that case and only the mark moves.
  if (mark_refused && sd_index >= 0) mark(sd_index, 'I');
  return false;
}

// Decimal number of len_min..len_max characters; false when refused.
bool dec_value(const char* v, int len_min, int len_max, int& out) {
  // The length counts a leading '-', and the minimum of 1 used by the callers is what keeps an
  // empty value from passing as 0. A negative number such as "-5" does get through, so range
  // checks are left to the caller.
  int len = slen(v);
  if (len < len_min || len > len_max) return false;
  out = ch_dec2int(v, len);
  // Read at once, before another conversion resets it. "12a" converts to 12 but is refused here,
  // and out has already been overwritten by then.
  return _err_flag == 0;
}

// A number keyword with an unsigned range check.
void number(const char* v, int len_min, int len_max, uint32_t lo, uint32_t hi, int32_t& field,
            int sd_index) {
  int n;
  // dec_value comes first because n is set only once the length is accepted. The casts turn a
  // negative number into a huge one, so the upper limit refuses it even when lo is 0: "-1" becomes
  // 4294967295.
  if (!dec_value(v, len_min, len_max, n) || static_cast<uint32_t>(n) < lo ||
      static_cast<uint32_t>(n) > hi) {
    illegal();
    return;
  }
  field = n;
  mark(sd_index, 'I');
}

// Shared by reg_no, vrg_no and vmr_no, so a word added here becomes valid for all three.
const Word reg_words[] = {{"all", pv::ALL}, {"1/2", pv::R1_2}, {"1/4", pv::R1_4},
                          {"1/8", pv::R1_8}, {"1/16", pv::R1_16}};
// Shared by lvl_md, vld2bm and vsc_md.
const Word md_words[] = {{"md0", pv::MD0}, {"md1", pv::MD1}, {"md2", pv::MD2}};

// The "sim" refusals shared by exc_sm yes and tst_md sim; true when refused.
bool sim_refused() {
  // The tests run in a fixed order and the first that applies decides which message appears. The
  // message is printed here, so a caller just returns on true. set_dat_sz and set_dircts keep the
  // same rules from the other side, for when simulation was chosen first.
  if (P.dat_sz == pv::MB8 || P.axm_sz_byte > 65536) {
    wr_err_msg(8);
    return true;
  }
  if (P.hal_md_x1 == 1) {
    wr_err_msg(2);
    return true;
  }
  if (direct_connect_flg != 0) {
    wr_err_msg(29);
    return true;
  }
  return false;
}

// ---- special setters ------------------------------------------------------
void set_par_ap(const char* v) {
  if (eq(v, "yes")) {
    P.par_ap = pv::YES;
    mark(sd::par_ap, 'I');
  } else if (eq(v, "no")) {
    // par_ap and its mark are written after def_set, so they hold no matter what that call stores.
    // The random branch places its mark after set_ran_data for the same reason.
    def_set();
    P.par_ap = pv::NO;
    mark(sd::par_ap, 'I');
  } else if (eq(v, "ran")) {
    set_ran_data();
    mark(sd::par_ap, 'R');
    // Looked at after set_ran_data, so it judges the value that call leaves behind. recycl cannot
    // stay on together with a random par_ap, and 'C' records that it was switched off by this
    // keyword and not by its own line.
    if (P.recycl == 1) {
      P.recycl = pv::NO;
      mark(sd::recycl, 'C');
    }
  } else {
    illegal();
  }
}

// Takes "c" with a count of 1..65535, "t" with a number of 1..1440, or "endl". A number that fails
// its check leaves its branch without returning and reaches the shared refusal at the end, with
// cnd_tm, its value and the mark unchanged.
void set_cnd_tm(const char* v) {
  int len = slen(v);
  int n;
  if (len >= 1 && v[0] == 'c') {
    if (dec_value(v + 1, 1, 5, n) && n >= 1 && n <= 65535) {
      P.cnd_tm = pv::TM_CNT;
      P.cnd_tm_val = n;
      mark(sd::cnd_tm, 'I');
      return;
    }
  } else if (len >= 1 && v[0] == 't') {
    if (dec_value(v + 1, 1, 4, n) && n >= 1 && n <= 1440) {
      P.cnd_tm = pv::TM_MIN;
      // The stored value is 60 times the number given: "t30" stores 1800 and the largest, "t1440",
      // stores 86400. The count form stores its number as it is, so cnd_tm_val can only be read
      // together with cnd_tm.
      P.cnd_tm_val = n * 60;
      mark(sd::cnd_tm, 'I');
      return;
    }
  } else if (eq(v, "endl")) {
    P.cnd_tm = pv::ENDL;
    P.cnd_tm_val = 0;
    mark(sd::cnd_tm, 'I');
    return;
  }
  illegal();
}

void set_sys_md(const char* v) {
  static const Word w[] = {{"prm", pv::PRM}, {"pnm", pv::PNM}, {"nom", pv::NOM}};
  word_list(v, w, P.sys_md, sd::sys_md, true, true);
}

void set_ransbz(const char* v) {
  const char* sw = std::getenv("WQ_ransbz");
  // The value is looked at only when the environment variable WQ_ransbz is exactly "YES";
  // otherwise the line is marked and the field keeps its setting. yes_no gets -1 because the mark
  // below serves both paths, and a refused value returns before reaching it.
  if (sw != nullptr && eq(sw, "YES")) {
    if (!yes_no(v, P.ransbz, -1)) return;
  }
  mark(sd::ransbz, 'I');
}

void set_dat_sz(const char* v) {
  struct Size {
    const char* word;
    uint8_t code;
    int32_t bytes;
  };
  // Each row ties a word to a code and its size in bytes. Both are stored together because the
  // checks elsewhere use the code while dat_sz_byte carries the number. "128k" and "128kb" are two
  // spellings of one setting.
  static const Size sizes[] = {{"128b", pv::B128, 128},     {"1kb", pv::KB1, 1024},
                               {"16kb", pv::KB16, 16384},   {"64kb", pv::KB64, 65536},
                               {"8mb", pv::MB8, 8388608},   {"128k", pv::K128, 131072},
                               {"128kb", pv::K128, 131072}, {"256kb", pv::K256, 262144}};
  for (const Size& s : sizes) {
    if (!eq(v, s.word)) continue;
    // Only the largest size has conditions. It cannot be combined with exc_sm=yes, and with
    // sm_ins=yes the boundary already set must be a multiple of 32: an ar_bnd of 48 is fine for
    // smaller sizes but blocks this one. set_ar_bnd makes the same test when the two lines come in
    // the other order.
    if (s.code == pv::MB8) {
      if (P.exc_sm == 1) {
        wr_err_msg(6);
        mark(sd::dat_sz, 'I');
        return;
      }
      if (P.sm_ins == 1 && P.ar_bnd % 32 != 0) {
        printb("%s", "e cannot set dat_sz (ar_bnd <> multiple of 32)\n");
        mark(sd::dat_sz, 'I');
        return;
      }
    }
    P.dat_sz = s.code;
    P.dat_sz_byte = s.bytes;
    mark(sd::dat_sz, 'I');
    return;
  }
  illegal();
  mark(sd::dat_sz, 'I');
}

void set_ran_in(const char* v) {
  if (eq(v, "0")) {
    P.ran_in = pv::SEED0;
    exc_new_seed = 0;
  } else if (eq(v, "time")) {
    // Two draws are mixed: b supplies the upper 20 bits and the bits common to a and b the lower
    // 12. With a = 0x00000fff and b = 0x12345678 the seed is 0x45678000 | 0x678 = 0x45678678.
    uint32_t a = getrand();
    uint32_t b = getrand();
    P.ran_in = pv::TIME;
    exc_new_seed = (b << 12) | (a & b & 0xfff);
  } else if (slen(v) == 8) {
    uint32_t n = static_cast<uint32_t>(ch_hex2int(v, 8));
    // The sign needs its own test because ch_hex2int accepts a leading '-' without counting an
    // error; "-1234567" has the right length but is not eight hex digits.
    if (_err_flag != 0 || v[0] == '-') {
      illegal();
      return;
    }
    P.ran_in = pv::HEX;
    exc_new_seed = n;
  } else {
    illegal();
    return;
  }
  mark(sd::ran_in, 'I');
}

void set_cmb_no(const char* v) {
  // Caught before number, which would refuse the word. cmb_no itself keeps its value.
  if (eq(v, "ran")) {
    mark(sd::cmb_no, 'R');
    return;
  }
  number(v, 1, 5, 20, 50256, P.cmb_no, sd::cmb_no);
}

void set_exc_sm(const char* v) {
  // While tst_md is sim, set_tst_md has already forced exc_sm to yes, so the line is dropped
  // without a message to keep the two in agreement.
  if (P.tst_md == pv::SIM) return;
  if (eq(v, "yes")) {
    // Only switching simulation on needs the conditions; "no" is accepted in any configuration.
    // sim_refused has printed the reason already.
    if (sim_refused()) return;
    P.exc_sm = pv::YES;
  } else if (eq(v, "no")) {
    P.exc_sm = pv::NO;
  } else {
    illegal();
    return;
  }
  mark(sd::exc_sm, 'I');
}

void set_exc_al(const char* v) {
  static const Word w[] = {{"none", pv::NONE}, {"incr", pv::INCR}, {"spcl", pv::SPCL}};
  if (!word_list(v, w, P.exc_al, sd::exc_al, false, false)) return;
  // The report mode erep is allowed only with exc_al=none. A new incr or spcl wins over it: rep_md
  // moves to ersp, is marked 'C', and the change is announced. In the other order set_rep_md
  // refuses erep instead.
  if ((P.exc_al == pv::INCR || P.exc_al == pv::SPCL) && P.rep_md == pv::EREP) {
    P.rep_md = pv::ERSP;
    mark(sd::rep_md, 'C');
    wr_msg(1);
  }
}

void set_ill_ex(const char* v) {
  // "no" is the one value this keyword takes; even "yes" is refused.
  if (!eq(v, "no")) {
    illegal();
    return;
  }
  P.ill_ex = pv::NO;
  mark(sd::ill_ex, 'I');
}

void set_tst_md(const char* v) {
  // Marked before the value is examined, so the line counts as given even when a branch below
  // returns with a refusal.
  mark(sd::tst_md, 'I');
  if (eq(v, "advf") || eq(v, "advn")) {
    if (P.hal_md_x1 == 1) {
      wr_err_msg(2);
      return;
    }
    P.tst_md = eq(v, "advf") ? pv::ADVF : pv::ADVN;
  } else if (eq(v, "ana")) {
    P.tst_md = pv::ANA;
  } else if (eq(v, "none")) {
    P.tst_md = pv::NONE;
  } else {
    // Every word other than advf, advn, ana and none arrives here and asks for simulation. It must
    // pass the same conditions as exc_sm=yes, and it then switches exc_sm on and marks it, since
    // this test mode depends on it.
    if (sim_refused()) return;
    P.tst_md = pv::SIM;
    P.exc_sm = pv::YES;
    mark(sd::exc_sm, 'I');
  }
}

void set_rep_md(const char* v) {
  static const Word w[] = {{"erep", pv::EREP}, {"ersp", pv::ERSP}, {"erdt", pv::ERDT},
                           {"ersl", pv::ERSL}, {"eral", pv::ERAL}, {"all", pv::ALL},
                           {"smpl", pv::SMPL}, {"spcl", pv::SPCL}, {"smsp", pv::SMSP}};
  // Comes before word_list so that the stored mode survives the refusal. This is the counterpart
  // of the automatic change in set_exc_al.
  if (eq(v, "erep") && P.exc_al != pv::NONE) {
    wr_err_msg(7);
    mark(sd::rep_md, 'I');
    return;
  }
  word_list(v, w, P.rep_md, sd::rep_md, false, true);
}

void set_dbg_rn(const char* v) {
  if (eq(v, "no")) {
    P.dbg_rn = pv::NO;
    return;
  }
  // Anything but "no" switches the option on and is also read as a hexadecimal number, so "1f"
  // stores 31. No mark is made for this keyword.
  P.dbg_rn = pv::YES;
  P.dbg_rn_val = ch_hex2int(v, slen(v));
}

void set_sel_cp(const char* v) {
  if (!eq(v, "all")) P.sel_cp = pv::HEX;
}

// There is no refusal here: every text other than "no" means yes, and no mark is set.
void set_no_else_yes(const char* v, uint8_t& field) { field = eq(v, "no") ? pv::NO : pv::YES; }

void set_ie3_md(const char* v) {
  static const Word w[] = {{"rz", pv::RZ}, {"rp", pv::RP}, {"rm", pv::RM}, {"rn", pv::RN}};
  word_list(v, w, P.ie3_md, sd::ie3_md, true, false);
}

void set_vlr_in(const char* v) {
  int len = slen(v);
  int n;
  if (eq(v, "max")) {
    // Vpu_info[9] is the upper limit for the "l" form as well. Its value is copied now, and 'M'
    // keeps "max" distinguishable from the same number given as "l" plus digits.
    P.vlr_in = Vpu_info[9];
    mark(sd::vlr_in, 'M');
  } else if (eq(v, "ran")) {
    mark(sd::vlr_in, 'R');
  } else if (len >= 2 && v[0] == 'l' && dec_value(v + 1, 1, 3, n) && n >= 0 && n <= Vpu_info[9]) {
    P.vlr_in = n;
    mark(sd::vlr_in, 'I');
  } else {
    illegal();
  }
}

void set_constd(const char* v) {
  static const Word w[] = {{"no", pv::NO}, {"hi", pv::HI}, {"lo", pv::LO}};
  word_list(v, w, P.constd, sd::constd, false, false);
}

void set_sysout(const char* v) {
  static const Word w[] = {{"none", pv::NONE}, {"disk", pv::DISK}, {"fd", pv::FD},
                           {"spr_disk", pv::SPR_DISK}, {"spr_fd", pv::SPR_FD}};
  // Only the plain "disk" and "fd" are barred when hal_md_x1 is 1; the two spr_ words still reach
  // the list below.
  if ((eq(v, "disk") || eq(v, "fd")) && P.hal_md_x1 == 1) {
    illegal();
    return;
  }
  word_list(v, w, P.sysout, sd::sysout, false, false);
}

void set_hal_md(const char* v) {
  if (eq(v, "yes")) {
    // Switching hal_md on clears the settings that conflict with it instead of refusing. Each one
    // changed gets a 'C' mark and a warning. A later hal_md=no does not bring the old values back.
    if (P.rcm_md == 1) {
      P.rcm_md = pv::NO;
      mark(sd::rcm_md, 'C');
      printb("%s", "w rcm_md has been changed to no\n");
    }
    if (P.mul_md == 1) {
      P.mul_md = pv::NO;
      mark(sd::mul_md, 'C');
      printb("%s", "w mul_md has been changed to no\n");
    }
    // The size is held in three fields that must agree, so all three are reset together. 128 is
    // the largest size kept, hence the test for 129 and above.
    if (P.ina_sz_byte >= 129) {
      P.ina_sz = pv::NONE;
      P.ina_sz_val = 128;
      P.ina_sz_byte = 128;
      mark(sd::ina_sz, 'C');
      printb("%s", "w ina_sz has been changed to 128b\n");
    }
    // Test_Type follows hal_md, 'F' for yes and 'T' for no, so the two have to be changed
    // together.
    P.hal_md = pv::YES;
    Test_Type = 'F';
  } else if (eq(v, "no")) {
    P.hal_md = pv::NO;
    Test_Type = 'T';
  } else {
    illegal();
    return;
  }
  mark(sd::hal_md, 'I');
}

void set_comprs(const char* v) {
  static const Word w[] = {{"none", pv::NONE}, {"nom", pv::NOM}, {"spcl", pv::SPCL}};
  word_list(v, w, P.comprs, sd::comprs, false, true);
}

void set_mscore(const char* v) {
  // "none" is recorded by the mark 'D' alone; the stored mscore is not changed.
  if (eq(v, "none")) {
    mark(sd::mscore, 'D');
    return;
  }
  int n;
  if (!dec_value(v, 1, 4, n) || n > 9) {
    illegal();
    return;
  }
  P.mscore = n;
  mark(sd::mscore, 'I');
}

void set_dld_md(const char* v) {
  static const Word w[] = {{"nom", pv::NOM}, {"spcl", pv::SPCL}};
  word_list(v, w, P.dld_md, sd::dld_md, false, true);
}

// Shared by gcr_ts and gbc_ts. "yes" only prints the caller's message and changes nothing, so a
// line can turn the option off but not on.
void set_gcr_gbc(const char* v, uint8_t& field, int sd_index, const char* msg) {
  if (eq(v, "yes")) {
    printb("%s", msg);
  } else if (eq(v, "no")) {
    field = pv::NO;
    mark(sd_index, 'I');
  } else {
    illegal();
  }
}

void set_rna_ts(const char*) {
  std::memset(rna_ts_tbl, 0, sizeof(rna_ts_tbl));
  mark(sd::rna_ts, 'D');
  illegal();
}

void set_ina_no(const char* v) { number(v, 1, 4, 8, 1000, P.ina_no, sd::ina_no); }

void set_cmp_md(const char* v) {
  static const Word w[] = {{"sc", pv::SC}, {"vc", pv::VC}};
  word_list(v, w, P.cmp_md, sd::cmp_md, false, false);
}

void set_rcm_md(const char* v) {
  // The two conflicts matter only for "yes". A "no", or a word yes_no will refuse, goes straight
  // through, so rcm_md can be switched off at any time. set_sm_ins holds the matching rule for the
  // reverse order.
  if (eq(v, "yes")) {
    if (P.hal_md == 1) {
      printb("%s", "e cannot change rcm_md  because wizdom mode=yes\n");
      return;
    }
    if (P.sm_ins == 1) {
      printb("%s", "e cannot change rcm_md because sm_ins=yes\n");
      return;
    }
  }
  yes_no(v, P.rcm_md, sd::rcm_md);
}

void set_agn_ap(const char* v) {
  // "none" stores its own code in the same field as the numbers 0..15 and therefore has to be
  // handled before number.
  if (eq(v, "none")) {
    P.agn_ap = pv::NONE;
    mark(sd::agn_ap, 'I');
    return;
  }
  number(v, 1, 2, 0, 15, P.agn_ap, sd::agn_ap);
}

void set_rmm_sz(const char* v) { number(v, 1, 3, 0, 128, P.rmm_sz, sd::rmm_sz); }

void set_mul_md(const char* v) {
  if (eq(v, "yes") && P.sm_ins == 1) {
    printb("%s", "e cannot change mul_md because sm_ins=yes\n");
    return;
  }
  yes_no(v, P.mul_md, sd::mul_md);
}

void set_sm_ins(const char* v) {
  if (eq(v, "yes")) {
    if (P.rcm_md == 1) {
      printb("%s", "e cannot set sm_ins=yes because rcm_md=yes\n");
      return;
    }
    if (P.mul_md == 1) {
      printb("%s", "e cannot set sm_ins=yes because mul_md=yes\n");
      return;
    }
    // groupa_flg is 0xFF after a weight for all cores and 0 after one for a single core, as
    // set_app_gp leaves it. The fixps3 keyword clears entry 1 and so blocks sm_ins=yes until
    // fixpsa is given again. Group 9 is not part of this condition.
    for (int g : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11}) {
      if (groupa_flg[g] != 0xFF) {
        printb("%s", "e cannot set sm_ins=yes (each ap inst ratio was set)\n");
        return;
      }
    }
  }
  yes_no(v, P.sm_ins, sd::sm_ins);
}

void set_ar_bnd(const char* v) {
  // The value 2 is "no". The boundary has a meaning only with sm_ins on, so the sm_ins line has to
  // come first.
  if (P.sm_ins == 2) {
    printb("%s", "e cannot set ar_bnd because sm_ins=no.\n");
    return;
  }
  int n;
  if (!dec_value(v, 1, 5, n)) {
    illegal();
    return;
  }
  // The limit comes from the large_page entry of node nd_first, multiplied by 1024: an entry of 64
  // allows up to 65536. When nd_first lies outside 0..7 the limit is 0 and every number is
  // refused, which also keeps the array index in range.
  int limit = (nd_first >= 0 && nd_first < 8) ? Am_info[nd_first].large_page * 1024 : 0;
  if (n < 16 || n > limit) {
    printb("%s", "e input ar_bnd is illegal.\n");
    return;
  }
  if (n % 16 != 0) {
    printb("%s", "e input ar_bnd is not a multiple of 16.\n");
    return;
  }
  // The stricter step for the 8 MB size: 48 passes the test for 16 but leaves 16 when divided by
  // 32. set_dat_sz checks the same pair when the size is given last.
  if (P.dat_sz == pv::MB8 && n % 32 != 0) {
    printb("%s", "e please input a multiple of 32 because dat_sz=8MB.\n");
    return;
  }
  P.ar_bnd = n;
  mark(sd::ar_bnd, 'I');
}

// Points the before list of row `op` and every bfaf_adrs entry that points
// to one of `from` at `to`.
void repoint(uint8_t op, std::initializer_list<_code_data*> from, _code_data* to) {
  // The table row and the entries in bfaf_adrs hold separate copies of the pointer, so changing
  // only one would leave users of the other on the old list. `from` may contain `to` itself, as in
  // set_sqrtmd; such an entry is simply assigned the same address again.
  test_inst_tbl[op].bf_list = to;
  for (_code_data*& e : bfaf_adrs)
    for (_code_data* f : from)
      if (e == f) e = to;
}

void set_bcf_md(const char* v) {
  if (eq(v, "fdv")) {
    P.bcf_md = pv::FDV;
    // The two lists replace each other, so each branch names only the other one as the old list.
    // "dvsb" changes the mode without touching the pointers, which leaves whichever list was in
    // use.
    repoint(0x1c, {bf_bcf}, bf_bcf2);
  } else if (eq(v, "fsb")) {
    P.bcf_md = pv::FSB;
    repoint(0x1c, {bf_bcf2}, bf_bcf);
  } else if (eq(v, "dvsb")) {
    P.bcf_md = pv::DVSB;
  } else {
    illegal();
  }
  mark(sd::bcf_md, 'I');
}

void set_inabwn(const char* v) {
  if (eq(v, "yes"))
    P.inabwn = pv::YES;
  else if (eq(v, "no"))
    P.inabwn = pv::NO;
  else {
    illegal();
    return;
  }
  mark(sd::inabwn, 'I');
}

void set_vdr_wr(const char* v) {
  // A random request leaves both the number and its mark alone, unlike other keywords that record
  // it with 'R'.
  if (eq(v, "ran")) return;
  number(v, 1, 2, 0, 10, P.vdr_wr, sd::vdr_wr);
}

void set_flt_md(const char* v) {
  static const Word w[] = {{"none", pv::NONE}, {"4b", pv::FLT4B}, {"8b", pv::FLT8B},
                           {"16b", pv::FLT16B}};
  // The word is "rand", not "ran", and here the field does receive a code of its own besides the
  // 'R' mark.
  if (eq(v, "rand")) {
    P.flt_md = pv::RAND;
    mark(sd::flt_md, 'R');
    return;
  }
  word_list(v, w, P.flt_md, sd::flt_md, false, false);
}

void set_dfopsp(const char* v) {
  const char* p = v;
  for (;;) {
    const char* start = p;
    while (*p != '\0' && *p != '/' && *p != '\n') ++p;
    std::string_view item(start, static_cast<size_t>(p - start));
    if (!item.empty()) {
      bool cancel = item[0] == '*';
      std::string_view digits = cancel ? item.substr(1) : item;
      auto hexval = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
      };
      // Exactly two lower-case digits keep the index within 0..255. A bad item ends the scan, but
      // the items before it have already taken effect.
      if (digits.size() != 2 || hexval(digits[0]) < 0 || hexval(digits[1]) < 0) {
        illegal();
        return;
      }
      P.dfopsp[hexval(digits[0]) * 16 + hexval(digits[1])] = cancel ? 0 : 1;
    }
    if (*p == '\0') return;
    ++p;
  }
}

void set_roncex(const char* v) {
  if (!yes_no(v, P.roncex, sd::roncex)) return;
  // The extra step needs a "yes" and a node number within 0..7, since nd_first indexes
  // Test_ap_info. The option itself is already stored when this returns.
  if (P.roncex != pv::YES || nd_first < 0 || nd_first >= 8) return;
  // For every position whose flag is 0xff, group 11 gets weight 1. That is the group set by the
  // lshms keywords, so an earlier weight there is replaced, and "roncex no" does not restore it.
  for (int c = 0; c < 18; ++c)
    if (Test_ap_info[nd_first].flags[c] == 0xff) Ins_gp[c][11] = 1;
}

void set_dircts(const char* v) {
  if (eq(v, "yes")) {
    P.dircts = pv::YES;
    // sim_refused reads this flag, so once it is set a later request for simulation is refused. If
    // exc_sm is anything but no at this point, it is switched off here with the same message.
    direct_connect_flg = 0xFF;
    if (P.exc_sm != 2) {
      wr_err_msg(29);
      P.exc_sm = pv::NO;
    }
  } else if (eq(v, "no")) {
    P.dircts = pv::NO;
    direct_connect_flg = 0;
  } else {
    illegal();
  }
}

void set_sqrtmd(const char* v) {
  struct Mode {
    const char* word;
    uint8_t code;
    _code_data* list;
  };
  static const Mode modes[] = {{"vfmp", pv::VFMP, bf_vsqrt_vfsq},
                               {"vand", pv::VAND, bf_vsqrt_vand},
                               {"none", pv::NONE, bf_vsqrt_none},
                               {"rand", pv::RAND, bf_vsqrt_rand}};
  for (const Mode& m : modes) {
    if (!eq(v, m.word)) continue;
    P.sqrtmd = m.code;
    // Any of the four lists may be in use from an earlier setting, so all of them are named as old
    // ones.
    repoint(0xed, {bf_vsqrt_vfsq, bf_vsqrt_vand, bf_vsqrt_none, bf_vsqrt_rand}, m.list);
    mark(sd::sqrtmd, 'I');
    return;
  }
  illegal();
}

void set_vld_md(const char* v) {
  static const Word w[] = {{"none", pv::NONE}, {"yes", pv::YES}, {"dbg", pv::DBG}};
  word_list(v, w, P.vld_md, sd::vld_md, false, false);
}

void set_arnamd(const char* v) {
  static const Word w[] = {{"normal", pv::NORMAL}, {"no4bed", pv::NO4BED}, {"no4b", pv::NO4B},
                           {"noed", pv::NOED}};
  // The starting code is what remains when no word matches. An unlisted word is therefore stored
  // as SIM and marked, not refused.
  uint8_t code = pv::SIM;
  for (const Word& x : w)
    if (eq(v, x.word)) code = x.code;
  P.arnamd = code;
  mark(sd::arnamd, 'I');
}

void set_ind_md(const char* v) {
  static const Word w[] = {{"ps4", pv::PS4}, {"ps5", pv::PS5}, {"ps6", pv::PS5},
                           {"rand", pv::RAND}};
  word_list(v, w, P.ind_md, sd::ind_md, false, false);
}

// dmasiz and dmaofs: a size by unitchg, a multiple of 4, at most `limit`.
void set_dma_size(const char* v, uint32_t limit, char* text, size_t text_size, uint64_t& bytes,
                  int sd_index) {
  int n;
  // The order matters: n is set only if unitchg succeeded. The comparisons are unsigned, so "-4"
  // becomes 4294967292 and fails the limit. The last test leaves room for the terminating zero
  // that is copied along.
  if (unitchg(v, &n) != 0 || (static_cast<uint32_t>(n) % 4u) != 0 ||
      static_cast<uint32_t>(n) > limit || std::strlen(v) >= text_size) {
    illegal();
    return;
  }
  // The text is kept as written next to the size in bytes, so "4k" is stored both as "4k" and as
  // 4096.
  std::memcpy(text, v, std::strlen(v) + 1);
  bytes = static_cast<uint32_t>(n);
  mark(sd_index, 'I');
}

void set_dmadnm(const char* v) {
  int n;
  // Unsigned limits of 1..256 refuse 0 and negative numbers. The suffix is still allowed by
  // unitchg, but the smallest non-zero use of it, "1k", is already 1024 and too large.
  if (unitchg(v, &n) != 0 || static_cast<uint32_t>(n) < 1 || static_cast<uint32_t>(n) > 256) {
    illegal();
    return;
  }
  P.dmadnm = n;
  mark(sd::dmadnm, 'I');
}

// Takes sizes or ranges separated by ',' or '/'. A single size is a range with equal ends:
// "4-8,16" stores the pairs 4..8 and 16..16 with a count of 2.
void set_dmadsz(const char* v) {
  // The loop writes into the live arrays while it is still parsing, so the first pair is kept for
  // refuse to put back.
  const uint64_t min1 = P.dmadsz_min[0], max1 = P.dmadsz_max[0];
  auto refuse = [&]() {
    illegal();
    P.dmadsz_min[0] = min1;
    P.dmadsz_max[0] = max1;
  };
  auto size_of = [](const std::string& t, uint32_t& out) {
    int n;
    if (unitchg(t.c_str(), &n) != 0) return false;
    out = static_cast<uint32_t>(n);
    // Both ends must be multiples of 4 below 0x20000000. A negative number has wrapped to a value
    // above that limit and fails here.
    return (out % 4u) == 0 && out < 0x20000000u;
  };
  int count = 0;
  const char* p = v;
  for (;;) {
    const char* start = p;
    while (*p != '\0' && *p != ',' && *p != '/') ++p;
    std::string item(start, static_cast<size_t>(p - start));
    // The count is raised before the test, so item 129 is stopped before it could be written past
    // index 127. An empty item is refused, which makes a trailing separator as in "4," an error,
    // unlike in set_dfopsp.
    if (++count > 128 || item.empty()) {
      refuse();
      return;
    }
    // Splits at the first dash only. "-4" leaves an empty lower end and is refused; in "4--8" the
    // upper end is "-8", which size_of refuses.
    size_t dash = item.find('-');
    std::string a = dash == std::string::npos ? item : item.substr(0, dash);
    std::string b = dash == std::string::npos ? item : item.substr(dash + 1);
    uint32_t lo, hi;
    if (a.empty() || b.empty() || !size_of(a, lo) || !size_of(b, hi) || lo > hi) {
      refuse();
      return;
    }
    P.dmadsz_min[count - 1] = lo;
    P.dmadsz_max[count - 1] = hi;
    if (*p == '\0') break;
    ++p;
  }
  // The text field holds 255 characters; a longer list (possible only from an
  // environment override) is refused rather than cut or overrun.
  if (std::strlen(v) >= sizeof(P.dmadsz_text)) {
    refuse();
    return;
  }
  std::memcpy(P.dmadsz_text, v, std::strlen(v) + 1);
  // Stored last, once every item and the length of the text have been accepted, so a refused list
  // never changes the count.
  P.dmadsz_cnt = count;
  mark(sd::dmadsz, 'I');
}

void set_dmapgm(const char* v) {
  static const Word w[] = {{"all", pv::ALL}, {"4kb", pv::PG4KB}, {"2mb", pv::PG2MB},
                           {"64mb", pv::PG64MB}, {"256mb", pv::PG256MB}};
  word_list(v, w, P.dmapgm, sd::dmapgm, false, false);
}

void set_dmaout(const char* v) {
  static const Word w[] = {{"yes", pv::YES}, {"no", pv::NO}, {"all", pv::ALL}};
  word_list(v, w, P.dmaout, sd::dmaout, false, false);
}

void set_dmadu(const char* v, int32_t& field, int sd_index) {
  int len = slen(v);
  if (len != 4 && len != 8) {
    illegal();
    return;
  }
  uint32_t n = static_cast<uint32_t>(ch_hex2int(v, len));
  // As in set_ran_in, the sign is tested separately because the conversion accepts it without an
  // error.
  if (_err_flag != 0 || v[0] == '-') {
    illegal();
    return;
  }
  // Four digits stand for the upper half of the word: "0012" becomes 0x00120000. "ffff" is the
  // exception and becomes all ones, not 0xffff0000. Eight digits are taken as they are.
  if (len == 4) n = (n == 0xffffu) ? 0xFFFFFFFFu : (n << 16);
  field = static_cast<int32_t>(n);
  mark(sd_index, 'I');
}

void set_file_name(char (*slots)[8], int first, int last, const char* v) {
  size_t len = std::strlen(v);
  // A slot has 8 bytes, so 7 characters and the terminating zero fill it. The length is checked
  // before any slot is written, so a refused name changes none of them. Both `first` and `last`
  // are included in the copy.
  if (len > 7) {
    illegal();
    return;
  }
  for (int s = first; s <= last; ++s) std::memcpy(slots[s], v, len + 1);
}

using Setter = void (*)(const char*);

// Built on the first call and kept for the rest of the run. The keys are views of string literals,
// which live just as long. Only keywords that dispatch does not already route by row number or
// stem are looked up here, so an entry for one of those would never be reached.
const std::unordered_map<std::string_view, Setter>& single_setters() {
  static const std::unordered_map<std::string_view, Setter> m = {
      {"par_ap", set_par_ap},
      {"cnd_tm", set_cnd_tm},
      {"sys_md", set_sys_md},
      {"vmall0", [](const char* v) { yes_no(v, P.vmall0, sd::vmall0); }},
      {"ransbz", set_ransbz},
      {"dat_sz", set_dat_sz},
      {"ran_in", set_ran_in},
      {"ins_ap", [](const char* v) { yes_no(v, P.ins_ap, sd::ins_ap); }},
      {"reg_no", [](const char* v) { word_list(v, reg_words, P.reg_no, sd::reg_no, true, true); }},
      {"cmb_no", set_cmb_no},
      {"lop_cn",
       [](const char* v) {
         static const Word w[] = {{"yes", pv::YES}, {"no", pv::NO}, {"spcl", pv::SPCL}};
         word_list(v, w, P.lop_cn, sd::lop_cn, false, false);
       }},
      {"int_mk", [](const char* v) { yes_no_ran(v, P.int_mk, sd::int_mk); }},
      {"exc_sm", set_exc_sm},
      {"exc_al", set_exc_al},
      {"vrg_no", [](const char* v) { word_list(v, reg_words, P.vrg_no, sd::vrg_no, true, true); }},
      {"distap", [](const char* v) { yes_no_ran(v, P.distap, sd::distap); }},
      {"vmr_no", [](const char* v) { word_list(v, reg_words, P.vmr_no, sd::vmr_no, true, true); }},
      {"shm_md", [](const char* v) { yes_no_ran(v, P.shm_md, sd::shm_md); }},
      {"ill_ex", set_ill_ex},
      {"tim_ex", [](const char* v) { yes_no_ran(v, P.tim_ex, sd::tim_ex); }},
      {"brt_ex", [](const char* v) { yes_no_ran(v, P.brt_ex, sd::brt_ex); }},
      {"adv_of", [](const char* v) { yes_no_ran(v, P.adv_of, sd::adv_of); }},
      {"stp_ex", [](const char* v) { yes_no_ran(v, P.stp_ex, sd::stp_ex); }},
      {"com_er",
       [](const char* v) {
         static const Word w[] = {{"yes", pv::YES}, {"no", pv::NO}, {"wrong", pv::WRONG}};
         word_list(v, w, P.com_er, sd::com_er, false, false);
       }},
      {"tst_md", set_tst_md},
      {"rep_md", set_rep_md},
      {"stc_dt", [](const char* v) { yes_no(v, P.stc_dt, sd::stc_dt); }},
      {"bef_sp", [](const char* v) { yes_no(v, P.bef_sp, sd::bef_sp); }},
      {"bfo_vd", [](const char* v) { yes_no(v, P.bfo_vd, sd::bfo_vd); }},
      {"dbg_bf", [](const char* v) { yes_no(v, P.dbg_bf, -1); }},
      {"dbg_af", [](const char* v) { yes_no(v, P.dbg_af, -1); }},
      {"search", [](const char* v) { yes_no(v, P.search, -1); }},
      {"dbg_rn", set_dbg_rn},
      {"dbg_cs", [](const char* v) { P.dbg_cs = ch_dec2int(v, slen(v)); }},
      {"hmavhm", [](const char* v) { yes_no(v, P.hmavhm, sd::hmavhm); }},
      {"hmakxm", [](const char* v) { yes_no(v, P.hmakxm, sd::hmakxm); }},
      {"hmakxr", [](const char* v) { yes_no(v, P.hmakxr, sd::hmakxr); }},
      {"shadow", [](const char* v) { yes_no(v, P.shadow, -1); }},
      {"dbg_il", [](const char* v) { yes_no(v, P.dbg_il, -1); }},
      {"statil", [](const char* v) { yes_no(v, P.statil, -1); }},
      {"disprn", [](const char* v) { yes_no(v, P.disprn, -1); }},
      {"simmsg", [](const char* v) { yes_no(v, P.simmsg, -1); }},
      {"simtbl", [](const char* v) { yes_no(v, P.simtbl, -1); }},
      {"simfet", [](const char* v) { yes_no(v, P.simfet, -1); }},
      {"simexp", [](const char* v) { yes_no(v, P.simexp, -1); }},
      {"msganl", [](const char* v) { yes_no(v, P.msganl, -1); }},
      {"msgvec", [](const char* v) { yes_no(v, P.msgvec, -1); }},
      {"sel_cp", set_sel_cp},
      {"dbg_ap", [](const char* v) { set_no_else_yes(v, P.dbg_ap); }},
      {"dbg_ps", [](const char* v) { set_no_else_yes(v, P.dbg_ps); }},
      {"put_md", [](const char* v) { yes_no(v, P.put_md, sd::put_md); }},
      {"ie3_md", set_ie3_md},
      {"vlr_in", set_vlr_in},
      {"byp_md", [](const char* v) { yes_no(v, P.byp_md, sd::byp_md); }},
      {"vgt_mk", [](const char* v) { yes_no_ran(v, P.vgt_mk, sd::vgt_mk); }},
      {"axm_sz", [](const char*) { wr_err_msg(22); }},
      {"constd", set_constd},
      {"sysout", set_sysout},
      {"hal_md", set_hal_md},
      {"comprs", set_comprs},
      {"mscore", set_mscore},
      {"cac_ex", [](const char* v) { yes_no(v, P.cac_ex, sd::cac_ex); }},
      {"dld_md", set_dld_md},
      {"lngext", [](const char* v) { yes_no(v, P.lngext, -1); }},
      {"lvl_md", [](const char* v) { word_list(v, md_words, P.lvl_md, sd::lvl_md, false, false); }},
      {"pkv_md", [](const char* v) { yes_no_ran(v, P.pkv_md, sd::pkv_md); }},
      {"gcr_ts",
       [](const char* v) {
         set_gcr_gbc(v, P.gcr_ts, sd::gcr_ts, "e cannot set gcr_ts=yes (selcls unmatch)\n");
       }},
      {"ixsles", [](const char* v) { yes_no(v, P.ixsles, sd::ixsles); }},
      {"rna_ts", set_rna_ts},
      {"vld2bm", [](const char* v) { word_list(v, md_words, P.vld2bm, sd::vld2bm, false, false); }},
      {"vsc_md", [](const char* v) { word_list(v, md_words, P.vsc_md, sd::vsc_md, false, false); }},
      {"ina_no", set_ina_no},
      {"dma_cr", [](const char* v) { yes_no(v, P.dma_cr, sd::dma_cr); }},
      {"cvs_md", [](const char* v) { yes_no_ran(v, P.cvs_md, sd::cvs_md); }},
      {"recycl", [](const char* v) { yes_no(v, P.recycl, sd::recycl); }},
      {"hug_md", [](const char* v) { yes_no(v, P.hug_md, sd::hug_md); }},
      {"cmp_md", set_cmp_md},
      {"rcm_md", set_rcm_md},
      {"agn_ap", set_agn_ap},
      {"rmm_sz", set_rmm_sz},
      {"mul_md", set_mul_md},
      {"sm_ins", set_sm_ins},
      {"ar_bnd", set_ar_bnd},
      {"bcf_md", set_bcf_md},
      {"adr_al", [](const char* v) { yes_no(v, P.adr_al, sd::adr_al); }},
      {"supsar", [](const char* v) { yes_no(v, P.supsar, sd::supsar); }},
      {"evl_mn", [](const char*) {}},
      {"sup_vd", [](const char* v) { yes_no(v, P.sup_vd, sd::sup_vd); }},
      {"vfsxcm", [](const char* v) { yes_no(v, P.vfsxcm, sd::vfsxcm); }},
      {"inabwn", set_inabwn},
      {"gbc_ts",
       [](const char* v) {
         set_gcr_gbc(v, P.gbc_ts, sd::gbc_ts, "e cannot set gbc_ts=yes (selcls unmatch)\n");
       }},
      {"ocache", [](const char* v) { yes_no(v, P.ocache, sd::ocache); }},
      {"vdr_wr", set_vdr_wr},
      {"d256md", [](const char* v) { yes_no(v, P.d256md, sd::d256md); }},
      {"dfopmd", [](const char* v) { yes_no(v, P.dfopmd, sd::dfopmd); }},
      {"spu_rt", [](const char* v) { yes_no(v, P.spu_rt, sd::spu_rt); }},
      {"except", [](const char* v) { yes_no(v, P.except, sd::except); }},
      {"flt_md", set_flt_md},
      {"dfopsp", set_dfopsp},
      {"roncex", set_roncex},
      {"dircts", set_dircts},
      {"icecmp", [](const char* v) { yes_no(v, P.icecmp, -1); }},
      {"selcls", [](const char*) { P.selcls = pv::HEX; }},
      {"altnat", [](const char* v) { yes_no(v, P.altnat, -1); }},
      {"kxinst", [](const char* v) { yes_no(v, P.kxinst, -1); }},
      {"sqrtmd", set_sqrtmd},
      {"vld_md", set_vld_md},
      {"pkvsht", [](const char* v) { yes_no_ran(v, P.pkvsht, sd::pkvsht); }},
      {"mrv3md", [](const char* v) { yes_no_ran(v, P.mrv3md, sd::mrv3md); }},
      {"div_md", [](const char* v) { yes_no_ran(v, P.div_md, sd::div_md); }},
      {"smirmd", [](const char* v) { yes_no_ran(v, P.smirmd, sd::smirmd); }},
      {"arnamd", set_arnamd},
      {"cmp_al", [](const char* v) { yes_no(v, P.cmp_al, sd::cmp_al); }},
      {"p256md", [](const char* v) { yes_no(v, P.p256md, sd::p256md); }},
      {"ind_md", set_ind_md},
      {"vl_rnd", [](const char* v) { yes_no(v, P.vl_rnd, sd::vl_rnd); }},
      {"adb_of", [](const char* v) { yes_no(v, P.adb_of, sd::adb_of); }},
      {"dmasiz",
       [](const char* v) {
         // The limit is inclusive: "1024m" is exactly 0x40000000 and is accepted.
         set_dma_size(v, 0x40000000u, P.dmasiz_text, sizeof(P.dmasiz_text), P.dmasiz_byte,
                      sd::dmasiz);
       }},
      {"dmadnm", set_dmadnm},
      {"dmadsz", set_dmadsz},
      {"dmakxm", [](const char* v) { yes_no(v, P.dmakxm, sd::dmakxm); }},
      {"dmavhm", [](const char* v) { yes_no(v, P.dmavhm, sd::dmavhm); }},
      {"dmakxr", [](const char* v) { yes_no(v, P.dmakxr, sd::dmakxr); }},
      {"dmapgm", set_dmapgm},
      {"dmapgb", [](const char* v) { yes_no(v, P.dmapgb, sd::dmapgb); }},
      {"dmapri", [](const char* v) { yes_no(v, P.dmapri, sd::dmapri); }},
      {"dmaout", set_dmaout},
      {"dmaofs",
       [](const char* v) {
         set_dma_size(v, 0x3FFFFFF8u, P.dmaofs_text, sizeof(P.dmaofs_text), P.dmaofs_byte,
                      sd::dmaofs);
       }},
      {"dmaduh", [](const char* v) { set_dmadu(v, P.dmaduh, sd::dmaduh); }},
      {"dmadue", [](const char* v) { set_dmadu(v, P.dmadue, sd::dmadue); }},
      {"hmaout", [](const char* v) { yes_no(v, P.hmaout, sd::hmaout); }},
      {"dmaexc", [](const char* v) { yes_no(v, P.dmaexc, sd::dmaexc); }},
      {"dmatst", [](const char* v) { yes_no(v, P.dmatst, sd::dmatst); }},
      {"userda", [](const char* v) { set_userd_name(-1, v); }},
  };
  return m;
}

// Report switch index of out_nd, out_rq, outior, outiod, out_us.
int rep_index(std::string_view kw) {
  // These keywords lie outside the block of rows 135-155, so the row number cannot give their
  // position. The numbers continue after 0..20 from that block and are offsets from out_ps in
  // sel_rep_dat.
  if (kw == "out_nd") return 21;
  if (kw == "out_rq") return 22;
  if (kw == "outior") return 26;
  if (kw == "outiod") return 27;
  if (kw == "out_us") return 28;
  return -1;
}

void dispatch(int row, const char* value) {
  // search_rword returns COM_TBL_NUM for an unknown word, which must not be used as an index
  // below.
  if (row >= COM_TBL_NUM) {
    illegal();
    return;
  }
  std::string_view kw(com_tbl[row]);
  // From here on the row numbers are tied to the order of com_tbl; moving or inserting a keyword
  // means changing these ranges. For the per-core rows the quotient is the group and the remainder
  // the core: fixps3 is row 29, and 29 - 18 = 11 gives group 1, core 3.
  if (row >= 8 && row <= 17) return set_app_gp(row - 8, -1, value);
  if (row >= 18 && row <= 97) return set_app_gp((row - 18) / 8, (row - 18) % 8, value);
  if (row == 98) return set_selsup(-1, value, 'S');
  if (row >= 99 && row <= 106) return set_selsup(row - 99, value, 'S');
  if (row == 107) return set_selsup(-1, value, 's');
  if (row >= 108 && row <= 115) return set_selsup(row - 108, value, 's');
  if (row >= 135 && row <= 155) return sel_rep_dat(row - 135, value);
  if (int ri = rep_index(kw); ri >= 0) return sel_rep_dat(ri, value);
  // Every word in the table has six characters, so the last one can be read without a length
  // check. It is a digit for a core or slot, or 'a' for all of them.
  char last = kw[5];
  std::string_view stem = kw.substr(0, 5);
  if (stem == "gtscv" || stem == "lshms") {
    int group = stem == "gtscv" ? 10 : 11;
    return set_app_gp(group, last == 'a' ? -1 : last - '0', value);
  }
  if (stem == "instf") return set_instf_name(last - '0', value);
  // "userda" has to be left out because 'a' - '0' would give 49 as a slot. It is found in the map
  // instead and fills all slots.
  if (stem == "userd" && last != 'a') return set_userd_name(last - '0', value);
  const auto& m = single_setters();
  auto it = m.find(kw);
  if (it != m.end()) return it->second(value);
  // xxxxxx, iotype, ioitsa, ioits0-7, adb_md, pag_at, wb_adr.
  illegal();
}

}  // namespace

// ---------------------------------------------------------------------------
void set_app_gp(int group, int core, const char* v) {
  // With sm_ins on, the cores must share their weights, so only the all-core form (core -1) is
  // accepted. set_sm_ins enforces the same rule when it is switched on.
  if (P.sm_ins == 1 && core != -1) {
    printb("%s", "e cannot set each ap inst ratio because sm_ins=yes.\n");
    return;
  }
  // These groups need the vector unit. When Vpu_info[8] is 0 they are refused whatever the value,
  // even a weight of 0.
  if (Vpu_info[8] == 0 && (group == 2 || group == 3 || group == 4 || group == 5 || group == 6 ||
                           group == 10)) {
    wr_err_msg(4);
    return;
  }
  uint8_t weight;
  char m;
  if (std::strcmp(v, "ran") == 0) {  // "ran" with its zero
    weight = 1;
    m = 'R';
  } else {
    int n;
    // Weights run from 0 to 10. The sign test is needed because dec_value lets "-1" through, and
    // the narrowing to uint8_t below would turn it into 255.
    if (!dec_value(v, 1, 2, n) || n < 0 || n > 10) {
      illegal();
      return;
    }
    weight = static_cast<uint8_t>(n);
    m = 'I';
  }
  if (core == -1) {
    for (int c = 0; c < 8; ++c) {
      Ins_gp[c][group] = weight;
      mark(sd_group(c, group), m);
    }
    // Remembers whether the group was last set for all cores or for one. set_sm_ins depends on
    // this, so the flag must change with every accepted weight and stay unchanged on a refusal.
    groupa_flg[group] = 0xFF;
  } else {
    Ins_gp[core][group] = weight;
    mark(sd_group(core, group), m);
    groupa_flg[group] = 0;
  }
}

void set_selsup(int core, const char* value, char kind) {
  // A list for a single core ends the state in which one list covers all cores, so the matching
  // flag is cleared before parm_nemc takes over the parsing. Any kind other than 'S' counts as
  // suppress.
  if (core != -1) {
    if (kind == 'S')
      selopa_flg = 0;
    else
      supopa_flg = 0;
  }
  parm_nemc(value, kind, core);
}

void sel_rep_dat(int index, const char* v) {
  // The report switches are reached as bytes counted from out_ps, so their order in PARAMETER must
  // match these indexes: row 135 is offset 0 and out_nd is offset 21. Inserting a field among them
  // would send the later keywords to the wrong switch.
  uint8_t* field = &P.out_ps + index;
  yes_no(v, *field, -1);
}

void set_instf_name(int n, const char* v) { set_file_name(inst_file_name, n, n, v); }

void set_userd_name(int n, const char* v) {
  // A negative number means all data files, and the same name goes into slots 0 to 17. Otherwise
  // only slot n is written.
  if (n < 0)
    set_file_name(data_file_name, 0, 17, v);
  else
    set_file_name(data_file_name, n, n, v);
}

int search_rword(const char* word) {
  // The first match wins, so the placeholder "xxxxxx", which occurs several times, always yields
  // row 132 and is then refused by dispatch. No match returns the table size, one past the last
  // valid row.
  for (int i = 0; i < COM_TBL_NUM; ++i)
    if (std::strcmp(word, com_tbl[i]) == 0) return i;
  return COM_TBL_NUM;
}

// Entry point for one parameter line: a six-character keyword, one separator, then the value.
// "dat_sz 1kb" gives the keyword "dat_sz" and the value "1kb". The separator is skipped without
// being checked.
void parm_set(const char* line) {
  char word[7];
  size_t i = 0;
  // Stops at the end of a short line, so the buffer of 7 always has room for the terminating zero.
  // A keyword cut short this way matches nothing and is refused by dispatch.
  for (; i < 6 && line[i] != '\0'; ++i) word[i] = line[i];
  word[i] = '\0';
  int row = search_rword(word);
  // The line is echoed before it is handled, so a message from a setter appears right below the
  // line that caused it.
  printb("%s\n", line);
  size_t len = std::strlen(line);
  // A line shorter than seven characters has no value; pointing at its terminating zero hands the
  // setter an empty string instead of memory past the end. The value is not copied, so the line
  // must stay valid until dispatch returns.
  const char* value = len >= 7 ? line + 7 : line + len;
  dispatch(row, value);
}
