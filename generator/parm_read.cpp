// Parameter file reader and user instruction blocks.
#include "wq_parm_read.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wq_driver.h"
#include "parm_set.h"
#include "wq_inst.h"
#include "wq_mass.h"
#include "wq_parm.h"
#include "wq_print.h"

char mass_stage[3][MASS_STAGE_SLOTS][MASS_STAGE_SLOT_LEN];

const uint8_t mass_inst_len[256] = {
#define L8 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8
    L8, L8, L8, L8, L8, L8, L8, L8, L8, L8, L8, L8, L8, L8, L8, L8
#undef L8
};

namespace {

enum Stage { STAGE_NUM = 0, STAGE_BF = 1, STAGE_AF = 2 };

inline bool blank(char c) { return c == ' ' || c == '\t'; }
inline bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

void format_error() { printb("e001 format error. \n"); }

// ---- Record kinds ---------------------------------------------------------
enum Kind { KEYWORD, HEADER_BF, HEADER_AF, HEADER_NUM, END, OTHER };

Kind kind_of(const char* rec, unsigned* number) {
  size_t len = std::strlen(rec);
  if (len >= 8 && rec[6] == '=') return KEYWORD;
  if (std::strncmp(rec, "insts", 5) == 0) return HEADER_BF;
  if (std::strncmp(rec, "inste", 5) == 0) return HEADER_AF;
  // "inst" and one to three characters read as a decimal number: records of
  // five to seven characters, so blocks inst100-inst128 are reachable too.
  if (len >= 5 && len <= 7 && std::strncmp(rec, "inst", 4) == 0) {
    *number = static_cast<unsigned>(ch_dec2int(rec + 4, static_cast<int>(len - 4)));
    return HEADER_NUM;
  }
  if (std::strcmp(rec, "end") == 0) return END;
  return OTHER;
}

// ---- Block parser ---------------------------------------------------------
int impt(MASS_INST_BLOCK& blk, int table, unsigned rows, bool numbered) {
  if (rows > static_cast<unsigned>(MASS_STAGE_SLOTS)) rows = MASS_STAGE_SLOTS;
  unsigned count = 0;
  uint32_t total = 0;
  uint32_t weight = 1;
  for (unsigned i = 0; i < rows; ++i) {
    const char* row = mass_stage[table][i];
    if (hex_digit(row[0])) {
      unsigned op = static_cast<unsigned>(ch_hex2int(row, 2)) & 0xffu;
      if ((numbered && op == 0xa9) || op == 0x00) {
        printb("MASS INSTRUCTION ERROR.\n");
        return -3;
      }
      unsigned len = mass_inst_len[op];
      // Rows beyond the 256 of the record are counted, not stored.
      if (count < 256) {
        MASS_INST_ROW& r = blk.row[count];
        r.length = len;
        // len * 2 digits from the row's start; a shorter row is padded with
        // string ends, then the string end after the digits.
        std::memset(r.hex, 0, sizeof(r.hex));
        size_t digits = len * 2 < sizeof(r.hex) ? len * 2 : sizeof(r.hex) - 1;
        std::memcpy(r.hex, row, strnlen(row, digits));
      }
      ++count;
      total += len;
    } else if (numbered && std::strncmp(row, "weight", 6) == 0) {
      size_t rl = std::strlen(row);
      unsigned w = rl > 7 ? static_cast<unsigned>(ch_dec2int(row + 7, static_cast<int>(rl - 7))) : 0;
      if (w > 10) return -2;
      weight = w;
    } else if (numbered) {
      printb("MASS INSTRUCTION ERROR.\n");
      return -3;
    }
    // The before and after blocks skip any other row.
  }
  if (count > 256) {
    // A stored count above 256 would send every reader of the record past
    // its 256 rows, so the refused record is left empty.
    blk.rows = 0;
    blk.total = 0;
    return -1;
  }
  blk.rows = count;
  blk.total = total;
  if (numbered) blk.weight = weight;
  return 0;
}

// ---- The reader's state while a file is read -------------------------------
struct Reader {
  char* cursor;
  int remaining;
  bool bf_seen = false;
  bool af_seen = false;
  char rec[PARM_RECORD_MAX + 1];

  bool next() { return getwd_fd(rec, &cursor, &remaining) != 0; }

  // Skips up to and including the next "end"; false when the text ended.
  bool skip_block() {
    while (next())
      if (std::strcmp(rec, "end") == 0) return true;
    return false;
  }

  // Hands the staged rows to the block parser and prints its result.
  void finish_block(Kind kind, unsigned number, unsigned rows, bool overflow) {
    if (rows == 0) {
      printb("     instruction block is empty.\n");
      return;
    }
    int r;
    if (overflow) {
      // More rows than the staging table holds (500): refused unparsed.
      r = -1;
    } else if (kind == HEADER_NUM) {
      r = parm_impt(number, rows);
    } else if (kind == HEADER_BF) {
      r = parm_impt_bf(1, rows);
    } else {
      r = parm_impt_af(1, rows);
    }
    switch (r) {
      case 0:
        if (kind == HEADER_NUM) ++mass_num;
        break;
      case -1: printb("     instruction record count over.\n"); break;
      case -2: printb("     instruction block weight error.\n"); break;
      default: printb("     instruction record error.\n"); break;
    }
  }

  // One block after its header; false when the text ended inside it.
  bool read_block(Kind kind, unsigned number) {
    user_inst_v = 1;
    bool refused = false;
    if (kind == HEADER_BF || kind == HEADER_AF) {
      bool& seen = kind == HEADER_BF ? bf_seen : af_seen;
      if (seen) {
        printb("     instruction brock count over.\n");
        refused = true;
      }
      seen = true;
    } else if (mass_num >= 128) {
      printb("     instruction brock count over.\n");
      refused = true;
    } else if (number != mass_num + 1) {
      printb("     instruction number error.\n");
      refused = true;
    }
    if (refused) return skip_block();

    int table = kind == HEADER_NUM ? STAGE_NUM : kind == HEADER_BF ? STAGE_BF : STAGE_AF;
    unsigned rows = 0;
    bool overflow = false;
    while (next()) {
      if (std::strcmp(rec, "end") == 0) {
        finish_block(kind, number, rows, overflow);
        return true;
      }
      if (rows < static_cast<unsigned>(MASS_STAGE_SLOTS)) {
        // Rows are cut to the 99 characters of a slot.
        char* slot = mass_stage[table][rows];
        size_t n = strnlen(rec, MASS_STAGE_SLOT_LEN - 1);
        std::memcpy(slot, rec, n);
        slot[n] = '\0';
        ++rows;
      } else {
        overflow = true;
      }
    }
    // The end of the text inside a block: as if "end" had followed.
    finish_block(kind, number, rows, overflow);
    return false;
  }
};

void error_line(const char* cause, const char* path, int line) {
  printb("@@@ ERROR %s: %s %s:%s(%d) @@@\n", cause, path, "parm_read", "parm_read", line);
}

}  // namespace

int parm_impt(unsigned n, unsigned rows) {
  if (n < 1 || n > 128) return -1;
  return impt(mass_inst[n - 1], STAGE_NUM, rows, true);
}

int parm_impt_bf(unsigned /*n: the first record is used*/, unsigned rows) {
  return impt(mass_bf_inst, STAGE_BF, rows, false);
}

int parm_impt_af(unsigned /*n: the first record is used*/, unsigned rows) {
  return impt(mass_af_inst, STAGE_AF, rows, false);
}

int getwd_fd(char* out, char** cursor, int* remaining) {
  for (;;) {
    if (*remaining <= 0) return 0;
    char* line = *cursor;
    size_t avail = static_cast<size_t>(*remaining);
    size_t len = strnlen(line, avail);
    size_t used = len < avail ? len + 1 : len;  // the string end, when there is one
    *cursor += used;
    *remaining -= static_cast<int>(used);
    if (len > static_cast<size_t>(PARM_RECORD_MAX)) {
      printb("%.*s\n", static_cast<int>(len), line);
      printb("parameter file record length > %d error.\n", static_cast<int>(len));
      return 0;
    }
    size_t b = 0;
    while (b < len && blank(line[b])) ++b;
    if (b == len) continue;        // empty, or blanks and tabs only
    if (line[b] == '#') continue;  // a comment line
    size_t e = b;
    while (e < len && line[e] != '#') ++e;
    while (e > b && blank(line[e - 1])) --e;
    std::memcpy(out, line + b, e - b);
    out[e - b] = '\0';
    return 1;
  }
}

int parm_read(const char* path) {
  printb_dma_SW = 2;

  // 1. The whole file into memory.
  FILE* fp = std::fopen(path, "rb");
  if (fp == nullptr) {
    const char* cause = std::strerror(errno);
    if (wq_log_fp != nullptr) {
      std::fprintf(wq_log_fp, "@@@ ERROR %s: %s %s:%s(%d) @@@\n", cause, path, "parm_read",
                   "parm_read", 159);
      std::fflush(wq_log_fp);
    }
    printb_dma_SW = 0;
    exit_PVQ();
    wq_exit(1);
  }
  struct stat st;
  long long size = (fstat(fileno(fp), &st) == 0) ? static_cast<long long>(st.st_size) : -1;
  if (size < 0) {
    error_line(std::strerror(ESPIPE), path, 179);
    printb_dma_SW = 0;
    std::fclose(fp);
    return 1;
  }
  char* text = size < INT_MAX ? static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1))
                              : nullptr;
  if (text == nullptr) {
    error_line(std::strerror(ENOMEM), path, 167);
    printb_dma_SW = 0;
    std::fclose(fp);
    return 1;
  }
  if (std::fread(text, 1, static_cast<size_t>(size), fp) != static_cast<size_t>(size) ||
      std::ferror(fp)) {
    error_line(std::strerror(ESPIPE), path, 179);
    printb_dma_SW = 0;
    std::free(text);
    std::fclose(fp);
    return 1;
  }
  std::fclose(fp);

  // 2. Newlines become string ends and A-Z are lowered. The text ends after
  //    the file's last byte, so a last line without a newline is read whole.
  //    A carriage return is kept: it stays part of its record.
  for (long long i = 0; i < size; ++i) {
    char& c = text[i];
    if (c == '\n')
      c = '\0';
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  text[size] = '\0';

  // 3. The records.
  Reader rd;
  rd.cursor = text;
  rd.remaining = static_cast<int>(size);
  bool in_keywords = false;
  bool unterminated = false;
  while (rd.next()) {
    unsigned number = 0;
    Kind k = kind_of(rd.rec, &number);
    if (!in_keywords) {
      if (k == KEYWORD) {
        parm_set(rd.rec);
        in_keywords = true;
      } else if (k == HEADER_BF || k == HEADER_AF || k == HEADER_NUM) {
        if (!rd.read_block(k, number)) {
          unterminated = true;
          break;
        }
      } else {
        format_error();
      }
    } else {
      if (k == KEYWORD)
        parm_set(rd.rec);
      else if (k == END)
        in_keywords = false;
      else
        format_error();
    }
  }
  if (in_keywords || unterminated) printb("e  parameter end is not specified.\n");

  // 6. Derived settings.
  PARAMETER& p = Parameter;
  if (p.vl_rnd == 1 && Set_data[sd::vlr_in] != 'M') {
    p.vlr_in = Vpu_info[9];
    Set_data[sd::vlr_in] = 'M';
    std::printf("!!!WARNING!!! VLR_IN=MAX (VL_RND=YES)\n");
  }
  weight_total = 0;
  for (uint32_t n = 0; n < mass_num && n < 128; ++n) weight_total += mass_inst[n].weight;
  for (int c = 0; c < 8; ++c) Ins_gp[c][12] = static_cast<unsigned char>(weight_total & 0xff);
  unsigned char err[8];
  parm_test(err);
  for (unsigned c = 0; c < 8; ++c)
    if (err[c] == 0xff) printb("e  no test instruction of core%u\n", c);
  printb_dma_SW = 0;
  std::free(text);
  if (p.cac_ex == 1 && p.mscore != 0x17) {
    p.mscore = 0x17;
    std::printf("!!!WARNING!!! MSCORE changed NONE because of CAC_EX=YES \n");
  }
  if (p.mrv3md == 1) {
    static const uint8_t codes[8] = {0x64, 0x01, 0x01, 0x01, 0x64, 0x64, 0x01, 0x01};
    std::memcpy(&p.lvl_md, codes, sizeof(codes));
  }
  std::fflush(stdout);
  return 1;
}

void test_start_chk() {
  std::printf("\n*****************  execution condition ***************\n");
  const PARAMETER& p = Parameter;
  if (p.cnd_tm == 4)
    // Ends with a line end so that the next line does not run on.
    std::printf("     executin time(minutes)      :     endless\n");
  else if (p.cnd_tm == 5)
    std::printf("     executin time(minutes)      :  %10d \n", p.cnd_tm_val / 60);
  else
    std::printf("     executin case count         :  %10d \n", p.cnd_tm_val);
  std::printf("     kx count                    :  %10d \n", kx_num);
  int card = (nd_first >= 0 && nd_first < 8) ? nd_first : 0;
  const TEST_AP_INFO& t = Test_ap_info[card];
  const AP_INFO& a = Ap_info[card];
  std::printf("     core count[core#]           :  %10d[", t.count);
  if (t.count == 0) {
    std::fflush(stdout);
    printb("nothing]\n");
  } else {
    bool all = true;
    for (int c = 0; c < 32; ++c)
      if (a.flags[c] == 0xff && t.flags[c] != 0xff) all = false;
    if (all) {
      std::printf("all core]");
    } else {
      bool first = true;
      for (int c = 0; c < 18; ++c) {
        if (t.flags[c] != 0xff) continue;
        std::printf(first ? "%d" : "/%d", c);
        first = false;
      }
      std::printf("]");
    }
  }
  std::printf("\n******************************************************\n");
  std::fflush(stdout);
}
