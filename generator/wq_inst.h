// Instruction selection: the opcode table `test_inst_tbl`, the
// group weights `Ins_gp`, the select and suppress lists and `parm_test`; and
// the static before/after instruction lists with `bfaf_adrs`.
#pragma once

#include <cstdint>
#include <string>

// One row of a before or after instruction list.
struct _code_data {
  char nemonic[8];       // text only, for reports
  uint8_t opcode;
  char next;             // 'Y' another row follows, 'N' last row
  _code_data* top;       // first row of the list
};

// One row of the opcode table.
struct TEST_INST_ENTRY {
  char nemonic[8];       // lower case; "!!" when the opcode has no instruction
  uint8_t opcode;        // equal to the row index
  uint8_t group;         // 1-13, 0 = none
  uint16_t weight[8];    // per core 0-7, rewritten by parm_test
  _code_data* bf_list;   // before list or null
  _code_data* af_list;   // after list or null
};

extern TEST_INST_ENTRY test_inst_tbl[256];

// Group numbers (1-13) of test_inst_tbl; Ins_gp index is group - 1.
namespace grp {
constexpr int LDSTS = 1, FIXPS = 2, FLTPS = 3, LDSTV = 4, FIXPV = 5, FLTPV = 6, MISCV = 7,
              BRNCH = 8, CNTRL = 9, LSCTS = 10, GTSCV = 11, LSHMS = 12, MASS = 13;
}

// Instruction-group weights 0-10, 13 groups for each of 32 core slots.
extern unsigned char Ins_gp[32][13];

struct OP_SELSUP {
  uint8_t selected[128];
  uint8_t suppressed[128];
  int32_t sel_cnt;
  int32_t sup_cnt;
  uint8_t added[128];     // set-up instructions added by parm_test
  uint8_t implied[128];   // implied suppressions of parm_test
  int32_t add_cnt;
  int32_t imp_cnt;
};
extern OP_SELSUP Op_selsup[32];

struct OP_LIST128 {
  uint8_t op[128];
  int32_t cnt;
};
extern OP_LIST128 Sel_op[8][14];  // per core 0-7 and group 1-13 (index 0 unused)
// Every opcode suppressed for a core 0-7.  It holds 256 entries, not 128,
// so that no suppression can be lost (the vector groups alone are 119
// opcodes when there is no vector unit, beside a user list of 127).
struct OP_LIST256 {
  uint8_t op[256];
  int32_t cnt;
};
extern OP_LIST256 Sup_op[8];
extern unsigned char vec_ratio[32], br_ratio[32], io_ratio[32];
extern int32_t io_gp, ina_gp;

// Largest number of entries a user select or suppress list keeps.
constexpr int SELSUP_MAX = 127;

void parm_test(unsigned char* err);                 // err: 8 bytes
void parm_nemc(const char* list, char kind, int core);
void chk_selsup(char kind, const char* name, int core);
int gettoken(const char** cursor, std::string& out);
void inst_dat_init();
const char* get_cd2nemc(unsigned char opcode);

// Restores test_inst_tbl, the lists and bfaf_adrs to their initial data and
// empties Ins_gp, Op_selsup, Sel_op, Sup_op and the ratios (for tests and for
// a driver that starts over).
void parm_tables_reset();

// ---------------------------------------------------------------------------
// Static before/after lists.
extern _code_data bf_mass_dmy[], bf_lvl[], bf_cas[], af_sum[], af_inrm[], af_ret[], bf_lex[],
    af_rrs[], bf_arna_2dist_list[], bf_rna_gsatb[], bf_rna_gnatb[], bf_rna_block_8bor[], bf_dld[],
    bf_vlvs[], bf_sum[], bf_vgvs[], bf_bsic[], bf_send[], op_vgt[], op_nxm[], bf_wxs[], bf_axm[],
    bf_nxm[], bf_fidcr[], bf_sio_con[], bf_lio_con[], bf_vsqrt_rand[], bf_vsqrt_none[],
    bf_vsqrt_vand[], bf_vsqrt_vfsq[], bf_lmir[], bf_lfr[], bf_bcfd[], bf_bcf2[], bf_bcf[],
    bf_bc_s[], bf_rmsg[], bf_ttscr[], bf_lsm[], bf_lpm[], bf_chg[], bf_ret[], bf_wait[], bf_lcpb[],
    bf_lnpb[], bf_atmam[], bf_ldla[], bf_vrsc[];

constexpr int BFAF_ADRS_NUM = 39;
extern _code_data* bfaf_adrs[BFAF_ADRS_NUM];

// Restores the rows ('next' marks) of every list and bfaf_adrs.
void bfaf_lists_reset();
