// Parameter report.
#include "wq_parm_out.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "wq_driver.h"
#include "wq_inst.h"
#include "wq_mass.h"
#include "wq_parm.h"
#include "wq_print.h"
#include "wq_rand.h"

namespace {

// Group labels; the eighth character is the suffix position ('A' or the core digit).
const char grp_msg[13][16] = {"  ldsts  = ", "  fixps  = ", "  fltps  = ", "  ldstv  = ",
                              "  fixpv  = ", "  fltpv  = ", "  miscv  = ", "  brnch  = ",
                              "  cntrl  = ", "  lscts  = ", "  gtscv  = ", "  lshms  = ",
                              "  mass   = "};
// The 23 printed report-output keywords of rep_msg, in their order.
const char* const rep_kw[23] = {"out_ps", "out_sr", "out_vl", "out_vc", "out_vm", "out_vr",
                                "out_vd", "out_cr", "out_cn", "out_fx", "out_fl", "out_ab",
                                "out_br", "out_ex", "out_pm", "out_lv", "out_xm", "out_si",
                                "out_mi", "out_cp", "out_np", "out_nd", "out_rq"};
// As wide as the selop and supop labels, so continued opcode lines start in the same column.
const char* const equ_msg = "         = ";

// The format must contain exactly one long long conversion. Output is cut at 63 characters.
std::string fmt(const char* f, long long v) {
  char b[64];
  std::snprintf(b, sizeof(b), f, v);
  return b;
}

// Builds the parameter report piece by piece. whole runs the sections in order, each section turns
// settings into label and value pairs, and everything ends in put, which picks the writer. The
// object holds no parameters: it reads the globals at the moment of printing, so the same call
// made before and after parm_rand can show different values.
class Report {
 public:
  Report(int kind, int printer) : kind_(kind), stamped_(printer == PARM_OUT_STAMPED) {}

  // One piece through the selected report writer (empty pieces are skipped:
  // printb would still write a stamp for them).
  void put(const std::string& s) {
    if (s.empty()) return;
    // Text is passed as an argument of "%s", so a percent sign in a file name or row is printed as
    // it stands.
    if (stamped_)
      printb("%s", s.c_str());
    else
      lprintb("%s", s.c_str());
  }

  // An item: label, value, padding to 10 characters (or the given padding),
  // and the line end when eol.
  void item(const std::string& label, const std::string& value, bool eol = false,
            const char* pad = nullptr) {
    put(label);
    put(value);
    // A given padding replaces the fill instead of adding to it. "1/2" gets seven blanks, while a
    // value of ten or more characters gets none and pushes the rest of the line to the right.
    if (pad != nullptr)
      put(pad);
    else if (value.size() < 10)
      put(std::string(10 - value.size(), ' '));
    if (eol) put("\n");
  }
  // An item whose form carries its own end (no padding).
  void item_raw(const std::string& label, const std::string& value) {
    put(label);
    put(value);
  }

  static std::string label(const char* kw) { return std::string("  ") + kw + " = "; }
  // A code past the 105 table entries gives an empty word instead of reading beyond the table.
  static std::string word(unsigned code) { return code < 105 ? para_wd[code] : ""; }
  // A plain report shows drawn parameters like fixed ones, whatever their marks are.
  bool drawn(int sd_index) const { return kind_ != PARM_OUT_PLAIN && Set_data[sd_index] == 'R'; }

  // ---- item printers ----
  // Plain value word padded to 10 (pout_sub1: yes + 7 blanks, no + 8).
  void sub1(const char* kw, uint8_t code, bool eol = false) { item(label(kw), word(code), eol); }
  // yes or no, else "---".
  void yn(const char* kw, uint8_t code, bool eol = false) {
    item(label(kw), code == 1 ? "yes" : code == 2 ? "no" : "---", eol);
  }
  // md0, md1, md2, else "---".
  void md(const char* kw, uint8_t code, bool eol = false) {
    // Spelled out here because para_wd has empty words at these three codes.
    item(label(kw), code == 0x63 ? "md0" : code == 0x64 ? "md1" : code == 0x65 ? "md2" : "---",
         eol);
  }
  // pout_reg1 and pout_ran1: kind 0 ran, kind 2 "ran (word)".
  void ran1(const char* kw, uint8_t code, int sd_index, bool eol = false) {
    // At the start kind only the fact that the value is drawn is shown; the other kind that
    // honours marks adds the current value in brackets.
    if (drawn(sd_index))
      item(label(kw), kind_ == PARM_OUT_START ? "ran" : "ran (" + word(code) + ")", eol);
    else
      item(label(kw), word(code), eol);
  }
  // pout_intvgt1: ends its line.
  void intvgt1(const char* kw, uint8_t code, int sd_index) {
    // The drawn forms carry their own line end and skip the padding, so this item has to be the
    // last one on its line.
    if (drawn(sd_index))
      item_raw(label(kw), kind_ == PARM_OUT_START ? "ran  \n" : "ran (" + word(code) + ") \n");
    else
      item(label(kw), word(code), true);
  }

  void cnd_tm() {
    const PARAMETER& p = Parameter;
    std::string v;
    const char* pad = nullptr;
    if (p.cnd_tm == 4) {
      v = "endl";
    } else if (p.cnd_tm == 5) {
      // The division drops the rest: 5400 seconds print as t90, and 90 seconds as t1.
      v = fmt("t%lld", p.cnd_tm_val / 60);
      // From six characters on, two blanks replace the fill to ten, so t12345 takes eight columns.
      // The count form below does this from seven characters on.
      if (v.size() >= 6) pad = "  ";
    } else if (p.cnd_tm == 6) {
      v = fmt("c%lld", p.cnd_tm_val);
      if (v.size() >= 7) pad = "  ";
    } else {
      v = "error";
    }
    item(label("cnd_tm"), v, false, pad);
  }

  void cmb_no() {
    const PARAMETER& p = Parameter;
    if (drawn(sd::cmb_no)) {
      // No blank before the bracket here, unlike the form ran1 prints.
      item(label("cmb_no"), kind_ == PARM_OUT_START ? "ran" : fmt("ran(%lld)", p.cmb_no));
      return;
    }
    std::string v = fmt("%lld", p.cmb_no);
    // 12345 is filled to ten columns, but 100000 is followed by just two blanks.
    item(label("cmb_no"), v, false, v.size() >= 6 ? "  " : nullptr);
  }

  void ran_in() {
    const PARAMETER& p = Parameter;
    char b[32];
    put(label("ran_in"));
    // The start kind shows where the seed comes from: a fixed text for SEED0, the word time with
    // the seed in brackets, or else the seed alone. The error kind adds "(next)", and the plain
    // kind prints only the seed. All of them print eight hex digits and end the line.
    if (kind_ == PARM_OUT_START) {
      if (p.ran_in == pv::SEED0) {
        put("0     (00000000)");
      } else if (p.ran_in == pv::TIME) {
        std::snprintf(b, sizeof(b), "(%08x)", exc_new_seed);
        put("time");
        put(" ");
        put(b);
      } else {
        std::snprintf(b, sizeof(b), "%08x", exc_new_seed);
        put(b);
      }
    } else if (kind_ == PARM_OUT_ERROR) {
      std::snprintf(b, sizeof(b), "%08x  ", exc_new_seed);
      put(b);
      put("(next)");
    } else {
      std::snprintf(b, sizeof(b), "%08x", exc_new_seed);
      put(b);
    }
    put("\n");
  }

  void ie3_md() {
    uint8_t c = Parameter.ie3_md;
    if (drawn(sd::ie3_md))
      item(label("ie3_md"), kind_ == PARM_OUT_START ? "ran" : "ran  (" + word(c) + ")");
    else
      item(label("ie3_md"), word(c));
  }

  void hug_md() {
    uint8_t c = Parameter.hug_md;
    // A drawn value is shown in brackets at the start kind too, where ran1 would print only "ran".
    item(label("hug_md"), drawn(sd::hug_md) ? "ran (" + word(c) + ")" : word(c));
  }

  void vlr_in() {
    const PARAMETER& p = Parameter;
    std::string v;
    // The 'M' mark is tested before 'R', and a plain report ignores both and prints the bare
    // number. The line end is added for all forms, so the next item starts a new line.
    if (kind_ != PARM_OUT_PLAIN && Set_data[sd::vlr_in] == 'M')
      v = fmt("max (%lld) ", p.vlr_in);
    else if (drawn(sd::vlr_in))
      v = kind_ == PARM_OUT_START ? "ran " : fmt("ran (%lld) ", p.vlr_in);
    else
      v = fmt("%lld", p.vlr_in);
    item_raw(label("vlr_in"), v + "\n");
  }

  void vld_md() {
    uint8_t c = Parameter.vld_md;
    // Does not go through para_wd, whose word for 0x3c is "file" and not "dbg".
    item(label("vld_md"), c == 1 ? "yes" : c == 0x17 ? "none" : c == 0x3c ? "dbg" : "---");
  }

  void flt_md() {
    uint8_t c = Parameter.flt_md;
    const char* w = c == 0x17 ? "none" : c == 0x3b ? "rand" : c == 0x60 ? "4b" : c == 0x61 ? "8b"
                  : c == 0x62 ? "16b" : "---";
    item(label("flt_md"), w, true);
  }

  void mscore() {
    int32_t v = Parameter.mscore;
    // 0x17 is the code for none. Any other value is a number, followed by a fixed eight blanks
    // whatever its length.
    if (v == 0x17)
      item(label("mscore"), "none", true);
    else
      item(label("mscore"), fmt("%lld", v), true, "        ");
  }

  // ---- group weights ----
  static std::string grp_label(int g, char suffix) {
    // Index 7 is the blank after the five-letter name, so group 0 with suffix '3' becomes "
    // ldsts3 = ".
    std::string l = grp_msg[g];
    l[7] = suffix;
    return l;
  }
  std::string grp_value(int core, int g) const {
    int w = Ins_gp[core][g];
    // The weight in brackets is the one now in Ins_gp, so it is the drawn one only once parm_rand
    // has run.
    if (drawn(sd_group(core, g)))
      return kind_ == PARM_OUT_START ? "ran" : fmt("ran  (%lld)", w);
    return fmt("%lld", w);
  }

  // Prints the weights of groups 0 to 11; group 12, the user blocks, is left out. If any group is
  // set per core, all eight cores are listed in full, four lines each. Otherwise core 0 stands for
  // all cores.
  void groups() {
    bool all = true;
    for (int g = 0; g < 12; ++g)
      if (groupa_flg[g] != 0xff) all = false;
    if (!all) {
      for (int c = 0; c < 8; ++c)
        for (int g = 0; g < 12; ++g)
          item(grp_label(g, static_cast<char>('0' + c)), grp_value(c, g), g % 3 == 2);
      return;
    }
    for (int line = 0; line < 4; ++line) {
      // Held back until the three items of the current line are out; printing the other cores at
      // once would break that line in the middle.
      std::vector<int> drawn_groups;
      for (int g = line * 3; g < line * 3 + 3; ++g) {
        if (kind_ == PARM_OUT_START && Set_data[sd_group(0, g)] == 'R') {
          // A drawn group at kind 0: suffix '0' and ran in place of its 'A' item.
          item(grp_label(g, '0'), "ran", g % 3 == 2);
          drawn_groups.push_back(g);
        } else {
          item(grp_label(g, 'A'), grp_value(0, g), g % 3 == 2);
        }
      }
      // The further items of each drawn group (cores 1-7, each under its own
      // core digit), three per line, below the line of the group.
      for (int g : drawn_groups) {
        // Cores 1 to 7 fill lines of three, so the line ends after cores 3, 6 and 7.
        for (int c = 1; c < 8; ++c)
          item(grp_label(g, static_cast<char>('0' + c)), grp_value(c, g), c % 3 == 0 || c == 7);
      }
    }
  }

  // ---- instruction lists ----
  void op_list(const std::string& lbl, const uint8_t* ops, int n) {
    // The count is forced into 0 to 128 before it is used as a loop limit over the opcode array.
    if (n < 0) n = 0;
    if (n > 128) n = 128;
    put(lbl);
    if (n == 0) {
      put("nothing");
      put("\n");
      return;
    }
    char b[32];
    for (int i = 0; i < n; ++i) {
      // Breaks before the seventh, thirteenth and so on, never after the last one, so a list of
      // exactly six leaves no empty continuation line.
      if (i > 0 && i % 6 == 0) {
        put("\n");
        put(equ_msg);
      }
      std::snprintf(b, sizeof(b), "%-8s ", get_cd2nemc(ops[i]));
      put(b);
    }
    put("\n");
  }

  // Prints the lists the user gave, then those that were implied. The user's selop and supop each
  // follow their own flag, giving one list for all cores or eight.
  void selsup() {
    for (int s = 0; s < 2; ++s) {
      const char* kw = s == 0 ? "  selop  = " : "  supop  = ";
      unsigned char flag = s == 0 ? selopa_flg : supopa_flg;
      auto one = [&](int c, char suffix) {
        std::string l = kw;
        l[7] = suffix;
        const OP_SELSUP& o = Op_selsup[c];
        if (s == 0)
          op_list(l, o.selected, o.sel_cnt);
        else
          op_list(l, o.suppressed, o.sup_cnt);
      };
      if (flag == 0xff) {
        one(0, 'A');
      } else {
        for (int c = 0; c < 8; ++c) one(c, static_cast<char>('0' + c));
      }
    }
    // The implied lists are printed once only if both lists and all 13 groups are common to the
    // cores; a single setting made per core is enough to print eight of each.
    bool all = selopa_flg == 0xff && supopa_flg == 0xff;
    for (int g = 0; g < 13; ++g)
      if (groupa_flg[g] != 0xff) all = false;
    for (int s = 0; s < 2; ++s) {
      put(s == 0 ? "  <<implicitly selected instruction>>\n"
                 : "  <<implicitly suppressed instruction>>\n");
      // The caller passes the finished label here, as these labels have no suffix position to
      // overwrite.
      auto one = [&](const std::string& l, int c) {
        const OP_SELSUP& o = Op_selsup[c];
        if (s == 0)
          op_list(l, o.added, o.add_cnt);
        else
          op_list(l, o.implied, o.imp_cnt);
      };
      if (all) {
        one("  all core = ", 0);
      } else {
        for (int c = 0; c < 8; ++c) one(fmt("    core%02lld = ", c), c);
      }
    }
  }

  // Lists the entries equal to 1 as two-digit hex values, sixteen to a line and joined by slashes.
  // With none set it prints nothing, not even the label.
  void dfopsp() {
    std::vector<int> on;
    for (int v = 0; v < 256; ++v)
      if (Parameter.dfopsp[v] == 1) on.push_back(v);
    char b[8];
    for (size_t i = 0; i < on.size(); ++i) {
      if (i % 16 == 0)
        put("  dfopsp = ");
      else
        put("/");
      std::snprintf(b, sizeof(b), "%02x", on[i]);
      put(b);
      // Closes a full line or the last one. With 17 entries the second line holds one value; with
      // 16 the two conditions meet and still give one line end.
      if (i % 16 == 15 || i + 1 == on.size()) put("\n");
    }
  }

  // ---- the parameter lines (para_out) ----
  void para_out() {
    // The line layout lies in the calls themselves: an item ends its line through its eol argument
    // or its own form. Moving or removing one of them joins or splits the neighbouring lines.
    const PARAMETER& p = Parameter;
    cnd_tm();
    cmb_no();
    ran_in();
    ie3_md();
    hug_md();
    sub1("vl_rnd", p.vl_rnd, true);
    item(label("dat_sz"), word(p.dat_sz));
    sub1("ocache", p.ocache, true);
    ran1("reg_no", p.reg_no, sd::reg_no);
    item(label("lop_cn"), word(p.lop_cn));
    intvgt1("int_mk", p.int_mk, sd::int_mk);
    item(label("exc_al"), word(p.exc_al));
    sub1("com_er", p.com_er);
    item(label("rep_md"), word(p.rep_md), true);
    if (p.rep_md == pv::ERSL || p.rep_md == pv::SPCL) {
      const uint8_t* out = &p.out_ps;  // out_ps ... out_rq are consecutive bytes
      // rep_kw has to follow the byte order of the fields, since both are read with the same
      // index. 23 items make seven full lines and one of two, which i == 22 closes.
      for (int i = 0; i < 23; ++i) item(label(rep_kw[i]), word(out[i]), i % 3 == 2 || i == 22);
    }
    sub1("hmavhm", p.hmavhm);
    sub1("hmakxm", p.hmakxm);
    sub1("hmakxr", p.hmakxr, true);
    sub1("kxinst", p.kxinst);
    yn("mrv3md", p.mrv3md, true);
    sub1("bef_sp", p.bef_sp);
    sub1("stc_dt", p.stc_dt, true);
    ran1("adv_of", p.adv_of, sd::adv_of);
    sub1("byp_md", p.byp_md);
    intvgt1("vgt_mk", p.vgt_mk, sd::vgt_mk);
    ran1("vrg_no", p.vrg_no, sd::vrg_no);
    ran1("vmr_no", p.vmr_no, sd::vmr_no);
    vld_md();
    // vld_md does not end its line, so the line end is written separately.
    put("\n");
    item(label("comprs"), word(p.comprs));
    sub1("constd", p.constd);
    vlr_in();
    sub1("recycl", p.recycl);
    flt_md();
    ran1("shm_md", p.shm_md, sd::shm_md);
    item(label("sqrtmd"), word(p.sqrtmd));
    md("lvl_md", p.lvl_md, true);
    yn("pkv_md", p.pkv_md);
    yn("pkvsht", p.pkvsht);
    yn("div_md", p.div_md, true);
    yn("smirmd", p.smirmd);
    md("vld2bm", p.vld2bm);
    md("vsc_md", p.vsc_md, true);
    yn("cvs_md", p.cvs_md, true);
    item(label("icecmp"), word(p.icecmp));
    // The number is set left in five columns and followed by five blanks, which makes the same ten
    // columns that item would fill.
    item_raw(label("ar_bnd"), fmt("%-5lld     \n", p.ar_bnd));
    item(label("dld_md"), word(p.dld_md), true);
    sub1("lngext", p.lngext, true);
    sub1("adr_al", p.adr_al);
    sub1("supsar", p.supsar);
    item(label("bcf_md"), word(p.bcf_md), true);
    groups();
    sub1("cac_ex", p.cac_ex);
    sub1("vmall0", p.vmall0);
    sub1("ransbz", p.ransbz, true);
    selsup();
    dfopsp();
    put("\n");
    // The debug settings appear only when shadow is yes (1).
    if (p.shadow == 1) {
      put("  <<debug parameter>>\n");
      item(label("shadow"), word(p.shadow));
      item(label("disprn"), word(p.disprn));
      item(label("simmsg"), word(p.simmsg), true);
      item(label("dbg_ap"), word(p.dbg_ap), true);
      mscore();
    }
  }

  void mass_list() {
    put("***** mass instruction list *****\n");
    // Blocks are numbered from 1 in the report but stored from 0, so inst1 is mass_inst[0]. The
    // second limit keeps the loop within the 128 records.
    for (uint32_t n = 1; n <= mass_num && n <= 128; ++n) {
      const MASS_INST_BLOCK& b = mass_inst[n - 1];
      put(fmt("  inst%lld\n", n));
      put(fmt("    weight=%lld\n", b.weight));
      for (uint32_t r = 0; r < b.rows && r < 256; ++r) {
        // One byte longer than the field, so a row whose digits fill hex completely still gets a
        // string end before it is printed.
        char hex[sizeof(b.row[r].hex) + 1];
        std::memcpy(hex, b.row[r].hex, sizeof(b.row[r].hex));
        hex[sizeof(b.row[r].hex)] = '\0';
        put("    ");
        put(hex);
        put("\n");
      }
    }
  }

  // Stops at eight characters, as a full slot has no string end.
  static std::string slot_name(const char (&slot)[8]) { return std::string(slot, strnlen(slot, 8)); }

  void files() {
    put("***** instruction file *****\n");
    if (exist_instf != 0) {
      // The first 18 of the 32 slots are listed. An empty name is shown as ====, and the heading
      // stays even when no files exist.
      for (int i = 0; i < 18; ++i) {
        put(fmt("  instf%lld", i));
        std::string n = slot_name(inst_file_name[i]);
        put(n.empty() ? std::string(" : ====\n") : " : " + n + "\n");
      }
    }
    put("***** user data file *****\n");
    if (exist_dataf != 0) {
      for (int i = 0; i < 18; ++i) {
        put(fmt("  userd%lld", i));
        std::string n = slot_name(data_file_name[i]);
        // A data file needs its user_datav entry as well as a name; a name alone is still shown as
        // ====.
        put(user_datav[i] != 0 && !n.empty() ? " : " + n + "\n" : std::string(" : ====\n"));
      }
    }
  }

  // The banner and closing text are the only difference between the two public reports; the
  // sections between them are the same.
  void whole(const char* banner, const char* closing) {
    put(banner);
    para_out();
    mass_list();
    files();
    put(closing);
  }

 private:
  // Decides how marked parameters are shown; it has no influence on which writer is used.
  int kind_;
  bool stamped_;
};

}  // namespace

void parm_out(int kind, int printer) {
  Report(kind, printer)
      .whole("\n************* Parameter List : This Test **************\n\n",
             "\n*******************************************************\n");
}

void parm_out_end(int kind, int printer) {
  Report(kind, printer)
      .whole("\n************* Parameter List : Next Test **************\n\n",
             "\n*******************************************************\n\n");
}
