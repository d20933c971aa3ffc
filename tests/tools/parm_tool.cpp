// Test-support program for the parameter side: reads
// commands from standard input, one per line, and prints results on standard
// output; the run log (report lines) goes to standard error, or to the file
// named by -l.
//
//   reset                 gen_state_reset (one-card tables, def_set)
//   set KEYWORD=VALUE     parm_set
//   env                   parm_env (WQ_ + six-character overrides)
//   get FIELD             one field of Parameter ("get all" lists every one)
//   marks                 the Set_data marks that are not 'D'
//   insgp                 Ins_gp of cores 0-7
//   seed HEX              exc_new_seed := HEX
//   fan                   wq_rand_seed, then the cells
//   cells                 which cell get_rand_cp_ptr / get_rand_mst_ptr give
//   step HEX [N]          N steps of the cell value
//   rand                  parm_rand, then the drawn fields and Ins_gp
//   test                  parm_test, then the 8 error bytes
//   weights CORE          opcodes with a weight for the core
//   implied CORE / added CORE / selected CORE / suppressed CORE
//   novec                 Vpu_info[8] := 0 (no vector unit)
//   read PATH             parm_read (a missing file ends the program with status 1)
//   report KIND [PRINTER] parm_out(KIND, PRINTER) into the run log
//   mass                  the user instruction blocks (count, weights, rows)
//   # ...                 comment
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "layout_fixture.h"
#include "wq_driver.h"
#include "parm_rand.h"
#include "parm_set.h"
#include "wq_env.h"
#include "wq_inst.h"
#include "wq_mass.h"
#include "wq_parm.h"
#include "wq_parm_out.h"
#include "wq_parm_read.h"
#include "wq_print.h"
#include "wq_rand.h"

namespace {

// Pairs a printed name with a getter, so members of different integer types are read through one
// signature. The getter reads Parameter when called, so a line shows the value as the commands
// before it left it.
struct Field {
  const char* name;
  long long (*get)();
};

// The # operator makes the printed name the member's own spelling. The lambda captures nothing,
// which is what lets it convert to the plain function pointer in Field. FLD(cmb_no) gives the name
// "cmb_no" and a getter returning Parameter.cmb_no as long long.
#define FLD(f) {#f, [] { return static_cast<long long>(Parameter.f); }}
// The order here is the output order of "get all". The text members cannot join the table, because
// the getter casts to long long; get() handles them by hand.
const Field fields[] = {
    FLD(par_ap), FLD(cnd_tm), FLD(cnd_tm_val), FLD(sys_md), FLD(dat_sz), FLD(dat_sz_byte),
    FLD(ran_in), FLD(ins_ap), FLD(reg_no), FLD(vrg_no), FLD(cmb_no), FLD(lop_cn), FLD(int_mk),
    FLD(exc_sm), FLD(exc_al), FLD(distap), FLD(ill_ex), FLD(tim_ex), FLD(brt_ex), FLD(adv_of),
    FLD(stp_ex), FLD(com_er), FLD(tst_md), FLD(rep_md), FLD(stc_dt), FLD(bef_sp), FLD(bfo_vd),
    FLD(out_ps), FLD(out_rq), FLD(out_us), FLD(dbg_rn), FLD(dbg_rn_val), FLD(dbg_cs),
    FLD(sel_cp), FLD(dbg_ap), FLD(put_md), FLD(ie3_md), FLD(vlr_in), FLD(byp_md), FLD(vgt_mk),
    FLD(axm_sz_byte), FLD(constd), FLD(sysout), FLD(hal_md), FLD(comprs), FLD(dld_md),
    FLD(gcr_ts), FLD(ixsles), FLD(ina_sz_byte), FLD(ina_no), FLD(recycl), FLD(hug_md),
    FLD(p256md), FLD(roncex), FLD(cmp_md), FLD(rcm_md), FLD(mul_md), FLD(sm_ins), FLD(bcf_md),
    FLD(adr_al), FLD(supsar), FLD(sup_vd), FLD(vfsxcm), FLD(agn_ap), FLD(rmm_sz), FLD(ar_bnd),
    FLD(inabwn), FLD(gbc_ts), FLD(ocache), FLD(d256md), FLD(dfopmd), FLD(spu_rt), FLD(except),
    FLD(flt_md), FLD(vdr_wr), FLD(dircts), FLD(icecmp), FLD(selcls), FLD(altnat), FLD(kxinst),
    FLD(sqrtmd), FLD(arnamd), FLD(cmp_al), FLD(ind_md), FLD(vl_rnd), FLD(adb_of),
    FLD(dmasiz_byte), FLD(dmadnm), FLD(dmadsz_cnt), FLD(dmakxm), FLD(dmavhm), FLD(dmakxr),
    FLD(dma_cr), FLD(dmapgm), FLD(dmapgb), FLD(dmapri), FLD(dmaout), FLD(hmaout),
    FLD(dmaofs_byte), FLD(dmaduh), FLD(dmadue), FLD(dmaexc), FLD(dmatst), FLD(hmakxm),
    FLD(hmavhm), FLD(hmakxr), FLD(mscore), FLD(cac_ex), FLD(vmall0), FLD(ransbz), FLD(vmr_no),
    FLD(vld_md), FLD(lvl_md), FLD(pkv_md), FLD(pkvsht), FLD(div_md), FLD(smirmd), FLD(vld2bm),
    FLD(vsc_md), FLD(cvs_md), FLD(mrv3md), FLD(shm_md),
};
#undef FLD

void print_field(const Field& f) { std::printf("%s %lld\n", f.name, f.get()); }

// Returns false for a name it does not know and leaves the message and the error count to the
// caller. exc_new_seed lies outside Parameter, so it is reachable by name but absent from the
// "all" listing.
bool get(const std::string& name) {
  if (name == "all") {
    for (const Field& f : fields) print_field(f);
    std::printf("dmasiz_text %s\ndmadsz_text %s\ndmaofs_text %s\n", Parameter.dmasiz_text,
                Parameter.dmadsz_text, Parameter.dmaofs_text);
    return true;
  }
  for (const Field& f : fields)
    if (name == f.name) {
      print_field(f);
      return true;
    }
  // The comma operator drops printf's character count and returns true.
  if (name == "dmasiz_text") return std::printf("dmasiz_text %s\n", Parameter.dmasiz_text), true;
  if (name == "dmadsz_text") return std::printf("dmadsz_text %s\n", Parameter.dmadsz_text), true;
  if (name == "exc_new_seed") return std::printf("exc_new_seed %08x\n", exc_new_seed), true;
  return false;
}

void print_insgp() {
  for (int c = 0; c < 8; ++c) {
    std::printf("insgp%d", c);
    for (int g = 0; g < 13; ++g) std::printf(" %d", Ins_gp[c][g]);
    std::printf("\n");
  }
}

// The label and line end are printed even for n = 0, so an empty list still gives one line.
void print_ops(const char* label, const uint8_t* ops, int n) {
  std::printf("%s", label);
  for (int i = 0; i < n; ++i) std::printf(" %s", get_cd2nemc(ops[i]));
  std::printf("\n");
}

// Carries out commands in input order on the program's global tables, so each command works on
// what the earlier ones left. An unknown command or field is counted and the loop goes on; the
// count turns into status 2 at end of input.
int run(std::istream& in) {
  std::string line;
  int bad = 0;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string cmd;
    ls >> cmd;
    // Extraction with >> skips leading blanks, so an indented # line counts as a comment too.
    if (cmd.empty() || cmd[0] == '#') continue;
    std::string arg;
    // Takes the rest of the line as one argument, inner blanks included, which keeps a path or
    // value with spaces whole. Trailing blanks stay in it and would make a field name fail to
    // match. With no argument, arg stays empty.
    std::getline(ls >> std::ws, arg);
    if (cmd == "reset") {
      gen_state_reset();
    } else if (cmd == "set") {
      parm_set(arg.c_str());
    } else if (cmd == "env") {
      parm_env();
    } else if (cmd == "get") {
      if (!get(arg)) {
        std::printf("unknown field %s\n", arg.c_str());
        ++bad;
      }
    } else if (cmd == "marks") {
      // A zero mark is shown as the digit 0, since %c would otherwise put a NUL byte into the
      // output.
      for (int i = 0; i < SET_DATA_SIZE; ++i)
        if (Set_data[i] != 'D') std::printf("mark %d %c\n", i, Set_data[i] ? Set_data[i] : '0');
    } else if (cmd == "insgp") {
      print_insgp();
    } else if (cmd == "seed") {
      exc_new_seed = static_cast<uint32_t>(std::strtoul(arg.c_str(), nullptr, 16));
    } else if (cmd == "fan") {
      wq_rand_seed();
      std::printf("cur %08x\nnew %08x\n", exc_cur_seed, exc_new_seed);
      for (int i = 0; i < 18; ++i) std::printf("cp%d %08x\n", i, exc_new_cp_seed[i]);
      std::printf("mst %08x\n", exc_new_mst_seed);
    } else if (cmd == "cells") {
      // Compares addresses, not values: "case_seed" means the pointer leads to exc_new_seed
      // itself, while a separate cell that happens to hold the same number is still "own".
      for (unsigned i = 0; i < 18; ++i)
        std::printf("cell%u %s\n", i, get_rand_cp_ptr(i) == &exc_new_seed ? "case_seed" : "own");
      std::printf("cellmst %s\n", get_rand_mst_ptr() == &exc_new_seed ? "case_seed" : "own");
    } else if (cmd == "step") {
      // A missing N leaves n at 1. Each result feeds the next step, and the start value is not
      // printed: "step HEX 3" prints three lines, the last being HEX stepped three times.
      std::istringstream as(arg);
      std::string hex;
      int n = 1;
      as >> hex >> n;
      uint32_t x = static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
      for (int i = 0; i < n; ++i) {
        x = wq_rand_step(x);
        std::printf("step %08x\n", x);
      }
    } else if (cmd == "rand") {
      // The result of get() is ignored in this loop, so a name missing from the fields table would
      // drop out of the output without a message.
      parm_rand();
      for (const char* f : {"flt_md", "vlr_in", "ie3_md", "reg_no", "vrg_no", "vmr_no", "cmb_no",
                            "lop_cn", "int_mk", "vgt_mk", "distap", "tim_ex", "brt_ex", "adv_of",
                            "stp_ex", "pkv_md", "pkvsht", "div_md", "smirmd", "mrv3md", "shm_md",
                            "cvs_md"})
        get(f);
      print_insgp();
    } else if (cmd == "test") {
      unsigned char err[8];
      parm_test(err);
      std::printf("err");
      for (unsigned char e : err) std::printf(" %02x", e);
      std::printf("\n");
    } else if (cmd == "weights") {
      // The mask keeps the index within 0 to 7: 9 selects core 1, and text that is no number
      // selects core 0.
      int c = std::atoi(arg.c_str()) & 7;
      for (int op = 0; op < 256; ++op)
        if (test_inst_tbl[op].weight[c] != 0)
          std::printf("w%d %02x %s g%d %d\n", c, op, test_inst_tbl[op].nemonic,
                      test_inst_tbl[op].group, test_inst_tbl[op].weight[c]);
    } else if (cmd == "implied" || cmd == "added" || cmd == "selected" || cmd == "suppressed") {
      // A wider mask than for weights: indexes 0 to 31 are accepted, and 33 wraps to 1.
      int c = std::atoi(arg.c_str()) & 31;
      const OP_SELSUP& s = Op_selsup[c];
      if (cmd == "implied") print_ops("implied", s.implied, s.imp_cnt);
      if (cmd == "added") print_ops("added", s.added, s.add_cnt);
      if (cmd == "selected") print_ops("selected", s.selected, s.sel_cnt);
      if (cmd == "suppressed") print_ops("suppressed", s.suppressed, s.sup_cnt);
    } else if (cmd == "read") {
      std::printf("read %d\n", parm_read(arg.c_str()));
    } else if (cmd == "report") {
      // Omitted numbers stay 0, so "report 2" calls parm_out(2, 0).
      std::istringstream as(arg);
      int kind = 0, printer = 0;
      as >> kind >> printer;
      parm_out(kind, printer);
    } else if (cmd == "mass") {
      std::printf("mass_num %u weight_total %u user_inst_v %u\n", mass_num, weight_total,
                  user_inst_v);
      // The summary line gives the full mass_num, but the listing stops after 128 blocks and 256
      // rows per block whatever the counts say. Blocks are numbered from 1, so mass_inst[0] prints
      // as inst1.
      for (uint32_t n = 0; n < mass_num && n < 128; ++n) {
        std::printf("inst%u weight %u rows %u total %u\n", n + 1, mass_inst[n].weight,
                    mass_inst[n].rows, mass_inst[n].total);
        for (uint32_t r = 0; r < mass_inst[n].rows && r < 256; ++r)
          std::printf("  %s\n", mass_inst[n].row[r].hex);
      }
      for (int k = 0; k < 2; ++k) {
        const MASS_INST_BLOCK& b = k == 0 ? mass_bf_inst : mass_af_inst;
        std::printf("%s rows %u total %u\n", k == 0 ? "insts" : "inste", b.rows, b.total);
        for (uint32_t r = 0; r < b.rows && r < 256; ++r) std::printf("  %s\n", b.row[r].hex);
      }
    } else if (cmd == "novec") {
      // Holds for the following commands until something writes the entry again, so its place in
      // the input matters.
      Vpu_info[8] = 0;
    } else {
      std::printf("unknown command %s\n", cmd.c_str());
      ++bad;
    }
    // Output to a pipe or file is block-buffered; flushing per command lets a program driving the
    // tool read each answer before it sends the next command.
    std::fflush(stdout);
  }
  return bad == 0 ? 0 : 2;
}

}  // namespace

// Status 1 means a bad argument or a log file that could not be opened, before any command is
// read; otherwise the status comes from run(). A final -l without a file name falls through to the
// usage line.
int main(int argc, char** argv) {
  FILE* log = stderr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-l") == 0 && i + 1 < argc) {
      log = std::fopen(argv[++i], "w");
      if (log == nullptr) {
        std::perror(argv[i]);
        return 1;
      }
    } else {
      std::fprintf(stderr, "usage: %s [-l logfile] < commands\n", argv[0]);
      return 1;
    }
  }
  // Set before the reset and the commands, so that whatever they log goes to the chosen file.
  wq_log_fp = log;
  gen_state_reset();
  int rc = run(std::cin);
  std::fflush(log);
  if (log != stderr) std::fclose(log);
  return rc;
}
