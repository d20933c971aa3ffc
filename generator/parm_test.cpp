// Instruction selection: the opcode table, the group weights,
// the select and suppress lists with their parser, and parm_test.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "wq_driver.h"
#include "wq_inst.h"
#include "wq_mass.h"
#include "wq_parm.h"

// Keeps a 256-row opcode table and, for each core, works out a weight per opcode from group
// weights, select lists and suppress lists. The table is built at start-up. parm_nemc turns a text
// list of names into opcodes and stores them in Op_selsup, where they stay across calls until they
// are cancelled or the tables are reset. parm_test reads Op_selsup and Ins_gp for cores 0-7, so
// both must be filled before it runs. It leaves its results in the weights, the ratio arrays and
// the caller's err bytes.
TEST_INST_ENTRY test_inst_tbl[256];
// Column is the group number minus 1, so groups 1-13 use columns 0-12. Sel_op below is indexed by
// the group number itself, which leaves its column 0 unused.
unsigned char Ins_gp[32][13];
OP_SELSUP Op_selsup[32];
OP_LIST128 Sel_op[8][14];
OP_LIST256 Sup_op[8];
// parm_test fills these for 32 slots from 8 cores with a stride of 8: core 3 sets slots 3, 11, 19
// and 27 alike.
unsigned char vec_ratio[32], br_ratio[32], io_ratio[32];
int32_t io_gp, ina_gp;

namespace {

struct InstDef {
  uint8_t op;
  const char* nemonic;
};

struct GroupDef {
  int group;
  std::vector<InstDef> rows;
};

// The rows by group.
const std::vector<GroupDef>& group_defs() {
  // A function-local static is built on the first call, so the table is ready even when that call
  // comes from the start-up initialiser of tbl_built.
  static const std::vector<GroupDef> defs = {
      {0, {{0x3f, "monc"}}},
      {grp::LDSTS,
       {{0x01, "lds"}, {0x02, "ldu"}, {0x03, "ldl"}, {0x04, "ld2b"}, {0x05, "ld1b"}, {0x06, "lea"},
        {0x07, "addi"}, {0x09, "dlds"}, {0x0a, "dldu"}, {0x0b, "dldl"}, {0x0c, "pfch"},
        {0x11, "sts"}, {0x12, "stu"}, {0x13, "stl"}, {0x14, "st2b"}, {0x15, "st1b"}}},
      {grp::FIXPS,
       {{0x2b, "bswp"}, {0x38, "pcnt"}, {0x39, "brv"}, {0x3b, "cmov"}, {0x44, "and"},
        {0x45, "or"},   {0x46, "xor"},  {0x47, "eqv"}, {0x48, "add"},  {0x49, "mpy"},
        {0x4a, "ads"},  {0x4b, "mps"},  {0x54, "nnd"}, {0x55, "cmp"},  {0x56, "mrg"},
        {0x57, "slax"}, {0x58, "sub"},  {0x59, "adx"}, {0x5a, "sbs"},  {0x5b, "sbx"},
        {0x64, "sld"},  {0x65, "sll"},  {0x66, "sla"}, {0x67, "ldz"},  {0x68, "cmx"},
        {0x6a, "cpx"},  {0x6b, "mpd"},  {0x6e, "mpx"}, {0x6f, "div"},  {0x74, "srd"},
        {0x75, "srl"},  {0x76, "sra"},  {0x77, "srax"}, {0x78, "cms"}, {0x7a, "cps"},
        {0x7b, "dvs"},  {0x7f, "dvx"}}},
      {grp::FLTPS,
       {{0x0f, "cvd"}, {0x1e, "cvh"}, {0x1f, "cvs"}, {0x2d, "cvq"}, {0x3e, "fcm"}, {0x4c, "fad"},
        {0x4d, "fmp"}, {0x4e, "fix"}, {0x4f, "fixx"}, {0x5c, "fsb"}, {0x5d, "fdv"},
        {0x5e, "flt"}, {0x5f, "fltx"}, {0x6c, "faq"}, {0x6d, "fmq"}, {0x7c, "fsq"},
        {0x7d, "fcq"}, {0x7e, "fcp"}}},
      {grp::LDSTV,
       {{0x80, "vld2b"}, {0x81, "vld"}, {0x82, "vldu"}, {0x83, "vldl"}, {0x90, "vst2b"},
        {0x91, "vst"}, {0x92, "vstu"}, {0x93, "vstl"}, {0xc1, "vld2d"}, {0xc2, "vldu2d"},
        {0xc3, "vldl2d"}, {0xd1, "vst2d"}, {0xd2, "vstu2d"}, {0xd3, "vstl2d"}}},
      {grp::FIXPV,
       {{0x88, "vrand"}, {0x89, "vrxor"}, {0x8a, "vcms"}, {0x8b, "vadx"}, {0x98, "vror"},
        {0x99, "vseq"},  {0x9a, "vcmx"},  {0x9b, "vsbx"}, {0xaa, "vsumx"}, {0xab, "vmaxx"},
        {0xac, "vpcnt"}, {0xb9, "vcmp"},  {0xba, "vcpx"}, {0xbb, "vmaxs"}, {0xc4, "vand"},
        {0xc5, "vor"},   {0xc6, "vxor"},  {0xc7, "veqv"}, {0xc8, "vadd"},  {0xc9, "vmpy"},
        {0xca, "vads"},  {0xcb, "vmps"},  {0xd4, "vslax"}, {0xd5, "vsrax"}, {0xd7, "vsfa"},
        {0xd8, "vsub"},  {0xd9, "vmpd"},  {0xda, "vsbs"}, {0xdb, "vmpx"},  {0xe4, "vsld"},
        {0xe5, "vsll"},  {0xe6, "vsla"},  {0xe7, "vldz"}, {0xe9, "vdiv"},  {0xea, "vsums"},
        {0xeb, "vdvs"},  {0xf4, "vsrd"},  {0xf5, "vsrl"}, {0xf6, "vsra"},  {0xf7, "vbrv"},
        {0xfb, "vdvx"}}},
      {grp::FLTPV,
       {{0x8f, "vcvd"},  {0x9f, "vcvs"},  {0xa8, "vfixx"}, {0xad, "vfmax"}, {0xae, "vcvh"},
        {0xb8, "vfltx"}, {0xbd, "vfcm"},  {0xcc, "vfad"},  {0xcd, "vfmp"},  {0xce, "vfia"},
        {0xcf, "vfim"},  {0xdc, "vfsb"},  {0xdd, "vfdv"},  {0xde, "vfis"},  {0xe1, "vrcp"},
        {0xe2, "vfmad"}, {0xe3, "vfnmad"}, {0xe8, "vfix"}, {0xec, "vfsum"}, {0xed, "vfsqrt"},
        {0xee, "vfiam"}, {0xef, "vfima"}, {0xf1, "vrsqrt"}, {0xf2, "vfmsb"}, {0xf3, "vfnmsb"},
        {0xf8, "vflt"},  {0xfa, "vcps"},  {0xfc, "vfcp"},  {0xfe, "vfism"}, {0xff, "vfims"}}},
      {grp::MISCV,
       {{0x2e, "smvl"}, {0x2f, "svl"},  {0x84, "andm"}, {0x85, "orm"},  {0x86, "xorm"},
        {0x87, "eqvm"}, {0x8c, "vbrd"}, {0x8d, "vcp"},  {0x8e, "lsv"},  {0x94, "nndm"},
        {0x95, "negm"}, {0x9c, "vmv"},  {0x9d, "vex"},  {0x9e, "lvs"},  {0xa4, "pcvm"},
        {0xa5, "lzvm"}, {0xa6, "tovm"}, {0xa7, "svm"},  {0xa9, "vrsc"}, {0xaf, "lvix"},
        {0xb4, "vfmk"}, {0xb5, "vfms"}, {0xb6, "vfmf"}, {0xb7, "lvm"},  {0xbc, "vshf"},
        {0xbf, "lvl"},  {0xd6, "vmrg"}, {0xf9, "vest"}}},
      {grp::BRNCH, {{0x08, "bsic"}, {0x18, "bcr"}, {0x19, "bc"}, {0x1b, "bcs"}, {0x1c, "bcf"}}},
      {grp::CNTRL,
       {{0x22, "smir"}, {0x28, "sic"}, {0x29, "sfr"}, {0x2a, "spm"}, {0x3a, "lpm"}, {0x40, "lcr"},
        {0x41, "tscr"}, {0x42, "ts1am"}, {0x43, "ts2am"}, {0x50, "scr"}, {0x51, "fidcr"},
        {0x52, "ts3am"}, {0x53, "atmam"}, {0x62, "cas"}, {0x69, "lfr"}, {0x79, "nop"}}},
      {grp::LSCTS, {{0x20, "fence"}, {0x30, "svob"}}},
      {grp::GTSCV,
       {{0xa1, "vgt"}, {0xa2, "vgtu"}, {0xa3, "vgtl"}, {0xb1, "vsc"}, {0xb2, "vscu"},
        {0xb3, "vscl"}}},
      {grp::LSHMS, {{0x21, "lhm"}, {0x31, "shm"}}},
      {grp::MASS, {{0xdf, "mass"}}},
  };
  return defs;
}

// Stores the pointers, not copies, so several rows share one list. parm_test depends on this: it
// finds the users of a list by comparing pointers.
void set_lists(uint8_t op, _code_data* bf, _code_data* af) {
  test_inst_tbl[op].bf_list = bf;
  test_inst_tbl[op].af_list = af;
}

// Gives every opcode a row first, then overwrites those that have a definition. The memset also
// clears weights and list pointers, so a rebuild discards the results of an earlier parm_test.
void build_test_inst_tbl() {
  for (int op = 0; op < 256; ++op) {
    TEST_INST_ENTRY& e = test_inst_tbl[op];
    std::memset(&e, 0, sizeof(e));
    // Marks an opcode without a definition. gettoken passes only letters, digits and a leading
    // star, so a parsed name can never match it, and the row stays in group 0, which gets no group
    // weight.
    std::strcpy(e.nemonic, "!!");
    e.opcode = static_cast<uint8_t>(op);
  }
  for (const GroupDef& g : group_defs())
    for (const InstDef& d : g.rows) {
      std::strcpy(test_inst_tbl[d.op].nemonic, d.nemonic);
      test_inst_tbl[d.op].group = static_cast<uint8_t>(g.group);
    }
  // Before and after lists as initialised.
  set_lists(0x08, bf_bsic, nullptr);
  for (uint8_t op : {0x09, 0x0a, 0x0b}) set_lists(op, bf_dld, nullptr);
  for (uint8_t op : {0x18, 0x1c}) set_lists(op, bf_bcf, nullptr);
  for (uint8_t op : {0x19, 0x1b}) set_lists(op, bf_bc_s, nullptr);
  set_lists(0x3a, bf_lpm, nullptr);
  set_lists(0x40, bf_ldla, nullptr);
  for (uint8_t op : {0x41, 0x50}) set_lists(op, bf_ttscr, nullptr);
  set_lists(0x51, bf_fidcr, nullptr);
  set_lists(0x53, bf_atmam, nullptr);
  set_lists(0x62, bf_cas, nullptr);
  set_lists(0x69, bf_lfr, nullptr);
  for (uint8_t op : {0x80, 0x81, 0x82, 0x83, 0x90, 0x91, 0x92, 0x93, 0xc1, 0xc2, 0xc3, 0xd1, 0xd2,
                     0xd3})
    set_lists(op, bf_vlvs, nullptr);
  // These rows and the three sums below are the ones with an after list as well; parm_test walks
  // both lists in the same way.
  for (uint8_t op : {0xa1, 0xa2, 0xa3}) set_lists(op, bf_vgvs, op_vgt);
  for (uint8_t op : {0xb1, 0xb2, 0xb3}) set_lists(op, bf_vgvs, nullptr);
  set_lists(0xa9, bf_vrsc, nullptr);
  set_lists(0xbf, bf_lvl, nullptr);
  for (uint8_t op : {0xaa, 0xea, 0xec}) set_lists(op, bf_sum, af_sum);
  set_lists(0xdf, bf_mass_dmy, nullptr);
}

// The comma expression runs the builder during static initialisation. Initialisers in other source
// files have no fixed order relative to this one, so they must not count on a filled table.
[[maybe_unused]] const bool tbl_built = (build_test_inst_tbl(), true);

// ---- Err_selsup: the list parser's private report state -------------------
struct ErrSelsup {
  std::string not_found;  // names not found, separated by blanks
  std::string too_long;   // names longer than 7 characters
  int not_found_cnt = 0;
  int too_long_cnt = 0;
  // Per core slot 0-17: already selected, not selected, too many selected,
  // too many suppressed.
  std::vector<uint8_t> err[4][18];
};
ErrSelsup Err_selsup;

void add_name(std::string& text, int& cnt, const std::string& name) {
  if (!text.empty()) text += ' ';
  text += name;
  ++cnt;
}

bool list_has(const uint8_t* list, int cnt, uint8_t op) {
  for (int i = 0; i < cnt; ++i)
    if (list[i] == op) return true;
  return false;
}

// Adds or cancels one opcode for one core. Any kind other than 'S' works on the suppress list. The
// core must already be a valid index, which chk_selsup ensures. Problems are recorded per core and
// do not stop the rest of the list.
void apply_one(char kind, bool cancel, uint8_t op, int core) {
  OP_SELSUP& s = Op_selsup[core];
  uint8_t* list = (kind == 'S') ? s.selected : s.suppressed;
  int32_t& cnt = (kind == 'S') ? s.sel_cnt : s.sup_cnt;
  if (!cancel) {
    if (list_has(list, cnt, op)) {
      // A repeated opcode is reported and not stored, so an opcode occurs at most once and a
      // cancel can stop at its first match.
      Err_selsup.err[0][core].push_back(op);
    } else if (cnt < SELSUP_MAX) {
      list[cnt++] = op;
    } else {
      Err_selsup.err[kind == 'S' ? 2 : 3][core].push_back(op);
    }
  } else {
    for (int i = 0; i < cnt; ++i) {
      if (list[i] == op) {
        // Closes the gap and keeps the order. With cnt 3 and a match at i 0, the 2 bytes behind it
        // move down and cnt becomes 2. The regions overlap, hence memmove.
        std::memmove(&list[i], &list[i + 1], static_cast<size_t>(cnt - i - 1));
        --cnt;
        return;
      }
    }
    Err_selsup.err[1][core].push_back(op);
  }
}

// Adds op to the list unless it is there already.
template <class L>
void add_unique(L& l, uint8_t op) {
  // sizeof gives the number of entries because an entry is one byte. When the list is full, the
  // opcode is dropped without a report.
  constexpr int cap = static_cast<int>(sizeof(L::op));
  if (!list_has(l.op, l.cnt, op) && l.cnt < cap) l.op[l.cnt++] = op;
}

}  // namespace

// An unsigned char index cannot leave the 256 rows. The pointer refers to the table itself, and an
// undefined opcode yields "!!".
const char* get_cd2nemc(unsigned char opcode) { return test_inst_tbl[opcode].nemonic; }

void inst_dat_init() {
  Err_selsup.not_found.clear();
  Err_selsup.too_long.clear();
  Err_selsup.not_found_cnt = 0;
  Err_selsup.too_long_cnt = 0;
  for (auto& kind : Err_selsup.err)
    for (auto& core : kind) core.clear();
}

// Reads one name and moves the cursor past a single separator, which is any other character. The
// return value -1 means the text ended, but out may still hold the last name. For "add, *sub" the
// calls give "add" with 0, an empty name with 0 (the blank after the comma), then "*sub" with -1.
int gettoken(const char** cursor, std::string& out) {
  out.clear();
  const char* p = *cursor;
  if (*p == '*') out += *p++;
  while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9'))
    out += *p++;
  if (*p == '\0') {
    *cursor = p;
    return -1;
  }
  *cursor = p + 1;  // the separator is skipped
  return 0;
}

// Resolves one name to an opcode and applies it. A leading star means cancel and is removed before
// the length test, so it does not count towards the 7 characters. Empty names, as left by doubled
// separators, are ignored.
void chk_selsup(char kind, const char* name_in, int core) {
  std::string name(name_in);
  bool cancel = false;
  if (!name.empty() && name[0] == '*') {
    cancel = true;
    name.erase(0, 1);
  }
  if (name.empty()) return;
  if (name.size() > 7) {
    add_name(Err_selsup.too_long, Err_selsup.too_long_cnt, name);
    return;
  }
  int found = -1;
  // vrsc has a table row but is deliberately kept from matching, so it is reported as not found
  // and cannot be selected, suppressed or cancelled by name.
  if (name != "vrsc") {
    for (int op = 0; op < 256; ++op) {
      if (name == test_inst_tbl[op].nemonic) {
        found = op;
        break;
      }
    }
  }
  if (found < 0) {
    add_name(Err_selsup.not_found, Err_selsup.not_found_cnt, name);
    return;
  }
  // Core -1 applies the name to slots 0-17 one by one, so a single repeated name can leave 18
  // entries in the report. Any other core outside 0-17 is ignored silently.
  if (core == -1) {
    for (int c = 0; c < 18; ++c) apply_one(kind, cancel, static_cast<uint8_t>(found), c);
  } else if (core >= 0 && core < 18) {
    apply_one(kind, cancel, static_cast<uint8_t>(found), core);
  }
}

// Clears the report state first, so the messages cover this call only, while the changes to
// Op_selsup add to those of earlier calls.
void parm_nemc(const char* list, char kind, int core) {
  inst_dat_init();
  const char* cur = list;
  std::string name;
  for (;;) {
    int r = gettoken(&cur, name);
    // The name must be handled before r is tested, because the last name arrives together with -1.
    chk_selsup(kind, name.c_str(), core);
    if (r != 0) break;
  }
  if (Err_selsup.not_found_cnt > 0) {
    std::printf("e  this instruction name not found\n");
    std::printf("        %s\n", Err_selsup.not_found.c_str());
  }
  if (Err_selsup.too_long_cnt > 0) {
    std::printf("e  this instruction name is too long\n");
    std::printf("        %s\n", Err_selsup.too_long.c_str());
  }
  static const char* const head[4] = {
      "e  this instruction is already selected", "e  this instruction is not selected",
      "e  too many selected instructions (over 64)", "e  too many suppressed instructions (over 64)"};
  for (int c = 0; c < 18; ++c) {
    for (int k = 0; k < 4; ++k) {
      const auto& ops = Err_selsup.err[k][c];
      if (ops.empty()) continue;
      std::printf("%s ", head[k]);
      std::printf("(core%d)\n", c);
      std::printf("        ");
      for (uint8_t op : ops) std::printf("%-10s", get_cd2nemc(op));
      std::printf("\n");
    }
  }
  std::fflush(stdout);
}

// Works through cores 0-7 independently. The step order matters: selection narrows the group
// weights, suppression then overrides selection, and set-up instructions are added only for rows
// that still have a weight.
void parm_test(unsigned char* err) {
  io_gp = 0;
  ina_gp = 0;
  for (int c = 0; c < 8; ++c) {
    OP_SELSUP& s = Op_selsup[c];
    // 1. Clear.
    for (auto& row : test_inst_tbl) row.weight[c] = 0;
    for (int k = c; k < 32; k += 8) {
      vec_ratio[k] = 0;
      br_ratio[k] = 0;
      io_ratio[k] = 0;
    }
    err[c] = 0;
    s.add_cnt = 0;
    s.imp_cnt = 0;

    // 2. Group weights.
    for (auto& row : test_inst_tbl)
      if (row.group >= 1 && row.group <= 13) row.weight[c] = Ins_gp[c][row.group - 1];

    // 3. Selection.
    if (s.sel_cnt != 0) {
      for (auto& l : Sel_op[c]) l.cnt = 0;
      for (int i = 0; i < s.sel_cnt && i < 128; ++i) {
        uint8_t op = s.selected[i];
        int g = test_inst_tbl[op].group;
        if (g >= 1 && g <= 13) add_unique(Sel_op[c][g], op);  // monc (group 0) has no list
      }
      for (auto& row : test_inst_tbl) {
        int g = row.group;
        // Only groups with at least one selected opcode are narrowed. Selecting just "add" sets
        // the other fixed-point scalar rows to 0, while the load and store rows keep their group
        // weight. Selection never raises a weight: if the group weight is 0, "add" stays at 0.
        if (g < 1 || g > 13 || Sel_op[c][g].cnt == 0) continue;
        if (!list_has(Sel_op[c][g].op, Sel_op[c][g].cnt, row.opcode)) row.weight[c] = 0;
      }
    }

    // 4. Every suppressed opcode, without duplicates.
    OP_LIST256& sup = Sup_op[c];
    sup.cnt = 0;
    for (int i = 0; i < s.sup_cnt && i < 128; ++i) add_unique(sup, s.suppressed[i]);
    // With this entry at 0, all vector groups are suppressed. smvl and svl go too, since the test
    // is by group and not by opcode range.
    if (Vpu_info[8] == 0) {
      for (auto& row : test_inst_tbl)
        if (row.group == grp::LDSTV || row.group == grp::FIXPV || row.group == grp::FLTPV ||
            row.group == grp::MISCV || row.group == grp::GTSCV)
          add_unique(sup, row.opcode);
    }
    if (Parameter.sm_ins == 1)
      for (uint8_t op : {0x42, 0x43, 0x52, 0x53}) add_unique(sup, op);
    // If a set-up list contains a suppressed opcode, every row using that list is suppressed as
    // well. Without this, step 6 would give the suppressed opcode weight 1 again on behalf of such
    // a row. Opcodes added here count for the lists visited after them, so the order of bfaf_adrs
    // affects the result.
    for (_code_data* list : bfaf_adrs) {
      if (list == nullptr) continue;
      for (_code_data* r = list;; ++r) {
        if (list_has(sup.op, sup.cnt, r->opcode)) {
          for (auto& row : test_inst_tbl)
            if (row.bf_list == list || row.af_list == list) add_unique(sup, row.opcode);
        }
        if (r->next != 'Y') break;
      }
    }
    // monc is suppressed on every core. It is added after the list pass, so this entry does not
    // suppress the rows whose lists contain it.
    add_unique(sup, 0x3f);

    // 5. Weights of suppressed opcodes; the implied list (128 entries: further
    //    implied opcodes still get weight 0 but are not listed).
    for (int i = 0; i < sup.cnt; ++i) {
      uint8_t op = sup.op[i];
      test_inst_tbl[op].weight[c] = 0;
      // Implied means suppressed here but not named by the user. With sm_ins 1 and only ts1am
      // (0x42) suppressed by name, 0x43, 0x52, 0x53 and 0x3f are listed and 0x42 is not.
      if (!list_has(s.suppressed, s.sup_cnt, op) && s.imp_cnt < 128) s.implied[s.imp_cnt++] = op;
    }

    // 6. Set-up instructions of weighted rows.
    for (auto& row : test_inst_tbl) {
      if (row.weight[c] == 0) continue;
      // The before list of mass is left out here; step 7 looks at mass_bf_inst instead.
      for (_code_data* list : {row.opcode == 0xdf ? nullptr : row.bf_list, row.af_list}) {
        if (list == nullptr) continue;
        for (_code_data* r = list;; ++r) {
          TEST_INST_ENTRY& t = test_inst_tbl[r->opcode];
          // An opcode that already has a weight keeps it and is not listed as added. A row raised
          // ahead of the loop position has its own lists followed when the loop reaches it. The
          // walk ends at the first entry whose next is not 'Y', so each list needs such an entry.
          if (t.weight[c] == 0) {
            t.weight[c] = 1;
            if (s.add_cnt < 128) s.added[s.add_cnt++] = r->opcode;
          }
          if (r->next != 'Y') break;
        }
      }
    }

    // 7. Result.
    bool any = false, vec = mass_bf_inst.rows > 0, br = false;
    for (auto& row : test_inst_tbl) {
      if (row.weight[c] == 0) continue;
      any = true;
      // The test goes by opcode, so smvl and svl (0x2e, 0x2f) do not count as vector here although
      // their group does.
      if (row.opcode >= 0x80 && row.opcode != 0xc0 && row.opcode != 0xc1 && row.opcode != 0xdf)
        vec = true;
      if (row.group == grp::BRNCH) br = true;
    }
    if (!any) {
      // No instruction is left for this core. The ratios stay at the 0 set in step 1.
      err[c] = 0xff;
      continue;
    }
    for (int k = c; k < 32; k += 8) {
      if (vec) vec_ratio[k] = 0xff;
      if (br) br_ratio[k] = 0xff;
    }
  }
}

// Returns everything to the start-up state, including the user's select and suppress lists and the
// group weights, so parameters must be set again before the next parm_test.
void parm_tables_reset() {
  bfaf_lists_reset();
  build_test_inst_tbl();
  std::memset(Ins_gp, 0, sizeof(Ins_gp));
  std::memset(Op_selsup, 0, sizeof(Op_selsup));
  std::memset(Sel_op, 0, sizeof(Sel_op));
  std::memset(Sup_op, 0, sizeof(Sup_op));
  std::memset(vec_ratio, 0, sizeof(vec_ratio));
  std::memset(br_ratio, 0, sizeof(br_ratio));
  std::memset(io_ratio, 0, sizeof(io_ratio));
  io_gp = 0;
  ina_gp = 0;
  inst_dat_init();
}
