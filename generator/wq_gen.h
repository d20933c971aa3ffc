// The instruction-sequence generator: per-core generator state, the program
// buffer and branch area, the published counts, the sequence choice, the
// encoding driver with its table of operand generators, the operand-field
// pickers, user blocks and statistics.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "wq_data8b.h"
#include "wq_inst.h"
#include "wq_node.h"
#include "wq_parm.h"
#include "wq_rand.h"

// ---------------------------------------------------------------------------
// Sizes.
constexpr int CMB_MAX = 50256;              // largest slot count of a sequence
// A numbered user block drawn at the last free slot is placed whole, up to
// 255 rows past CMB_MAX; every per-slot array has room for that.
constexpr int SLOT_CAP = CMB_MAX + 256;
constexpr int LOOP_CAP = SLOT_CAP / 2 + 2;  // every loop takes a LEA and a branch
constexpr int WORK_CAP = 25128;             // loop bodies are at most half of CMB_MAX
constexpr size_t MKINST_BYTES = 403456;     // program buffer per card and core
constexpr size_t MKBRIN_BYTES = 806912;     // branch area per card and core
constexpr size_t ACC_TBL_BYTES = 327680;
constexpr size_t INITIO_BYTES = 65536;
constexpr size_t DLD_ACCESS_BYTES = 80408;
constexpr int ANAL_LOOP_MAX = 8376;
constexpr int ST_DAT_ENTRIES = 264;

// Slot marks (bf_af_flg_tbl).
namespace mk {
constexpr uint8_t PLAIN = 0x00, SETUP = 0x30, FILL = 0x0c, FILL_GS = 0x04, FILL_VLD = 0x05,
                  TESTED = 0xff, GATHER = 0xfe, GATHER_MK = 0xfd, AF_FILL = 0x03, AF_ROW = 0xc2,
                  VGT_ROW = 0xd0, INSTS = 0xc1, INSTE = 0xc0, MASS_BASE = 'A';
}

// ---------------------------------------------------------------------------
// The generator state of one core slot.
struct XYZD_MULTI {
  int32_t pick_tmp;
  uint32_t* inst_wp;
  uint32_t* brnch_base;
  int32_t inst_no;
  int32_t mass_rows;
  int32_t inst_bytes;
  int32_t brnch_bytes;
  int32_t brnch_save;
  int32_t brnch_no;
  uint32_t fix_mask_x, fix_mask_y, fix_mask_z;
  uint32_t flt_mask_x, flt_mask_y, flt_mask_z;
  uint32_t word1;
  uint32_t vr_avoid[3];
  uint32_t cf_z;
  int32_t cpsb_disp;
  int32_t lea_dist;
  uint32_t brnch_disp[2];
  int32_t arna_base, arna_cnt;
  int32_t set_no;
  int32_t trace_slot;
  int32_t cur_op;
  uint32_t acc_disp;
  int32_t lea_flg;
  int32_t acc_off;
  int32_t vld_lea_flg;
  int32_t disp_base;
  uint8_t arna_par[128];
  uint32_t word0;
  DATA8B lea_adr;
  void* acc_tbl;
  void* racc_tbl;
  uint8_t setup_flg[20];  // [9] setup_for, [18] refused_op, [19] dropped_op
  uint8_t slot_op[SLOT_CAP];
  uint8_t slot_role[SLOT_CAP];
  int32_t loop_start[LOOP_CAP];
  int32_t sgbcf_no;
  uint8_t loop_kind[SLOT_CAP];
  int32_t loop_kind_wr, loop_kind_rd;
  int32_t arna_w[7];
  uint32_t slot_attr[SLOT_CAP];
  int32_t io_w[4];
  uint32_t* io_wp;
  int32_t io_bytes;
  int32_t cas_val;
  uint8_t slot_shm[SLOT_CAP];
  uint8_t cas_flg;
  int32_t vgt_cnt;
  int32_t vld_lea_sel;
  int32_t cas_reg;
  DATA8B lea_adr2;
  uint32_t vr_mask[4];
  uint32_t vm_mask[4];
  int32_t vlr;      // the case's vector length, set with the initial data
  int32_t ind_sel;  // indirect choice of ind_md rand: not 0 sets PSW bit 1
};
constexpr int SETUP_FOR = 9, REFUSED_OP = 18, DROPPED_OP = 19;

extern XYZD_MULTI xyzd_multi[32];

// ---------------------------------------------------------------------------
// Program buffer, branch area and neighbours, [card][core].
extern uint8_t Mkinst_b[8][32][MKINST_BYTES];
extern uint8_t Mkbrin_b[8][32][MKBRIN_BYTES];
extern uint8_t acc_add_tbl[8][32][ACC_TBL_BYTES];
extern uint8_t remote_acc_add_tbl[8][32][ACC_TBL_BYTES];
extern uint8_t InitIO_Inst[32][INITIO_BYTES];
extern uint32_t* ptr_inst[32];
extern uint32_t* ptr_brnch[32];

// Per-core values outside the record, reset when a core's encoding starts.
extern uint8_t br_cnt_apx[32], chgsp_num[32], dld_test_flg[32], dld_count[32];
extern uint8_t dld_access_adrs[32][DLD_ACCESS_BYTES];
extern uint8_t lve_lvx_flg[32], vgt_vsc_comprs[32], cr_exist_flg[32], chgsp_exist_flg[32];
extern int32_t vld_count[32], vst_count[32], send_count[32], ret_count[32],
    OwnNode_INA_Count[32], RRS_Count[32], anal_loop_ctrl_cnt[32];
extern int32_t vld_md_first[32];
extern uint8_t pfchv_exe[32], vlfa_exe[32], vlfau_exe[32];
extern uint32_t vseq_vx[32];
struct ANAL_LOOP_CTRL {
  uint8_t b[32];
};
extern ANAL_LOOP_CTRL anal_loop_ctrl[32][ANAL_LOOP_MAX];

// Published when a core's encoding ends, per card*32 + core.
extern int32_t check_inst_cnt[8 * 32];
extern int32_t InstNum[32];
extern int32_t br_rel_adr_buf[8 * 32];
extern int32_t anal_loop_ctrl_cnt_mkx[8 * 32];
extern uint8_t bf_af_flg_tbl_kx[8][32][SLOT_CAP];
extern ANAL_LOOP_CTRL anal_loop_ctrl_mkx[8][32][ANAL_LOOP_MAX];

// Don't-care masks of word 0 and word 1, by opcode (used when ransbz is yes).
uint32_t dc_mask_of_w0(uint8_t opcode);
uint32_t dc_mask_of_w1(uint8_t opcode);

// ---------------------------------------------------------------------------
// Sequence choice.
extern uint8_t bf_af_flg_tbl[32][SLOT_CAP];
extern int32_t loop_cnt[32];
extern uint8_t work_sub_inst[32][WORK_CAP], work_bf_af_flg[32][WORK_CAP],
    work_branch_flg[32][WORK_CAP], work_shm_comb[32][WORK_CAP];
extern uint8_t bcf_bfinst_fdv_flg[32];
extern uint8_t sgbcf_exist_flg[32], io_exist_flg[32];
// The SHM write-combining switches (percentages), read once.
extern uint8_t shm_wc_pct, shm_wc_kxm_pct, shm_wc_max_pct;
extern bool shm_wc_read;
// Slots of each core's per-slot arrays written since they were last cleared.
extern int32_t slot_used[32];

void Sub_Inst_Rang(int core);
uint32_t setrng_core(uint32_t core, uint32_t min, uint32_t max, uint32_t mode);
int bf_inst_set(_code_data* list, uint8_t opcode, int limit, int core);
int af_inst_set(_code_data* list, int limit, int core);
void bf_inst_trace(int core);
uint8_t af_inst_trace(int core);

// ---------------------------------------------------------------------------
// Encoding driver.
using op_make_t = void (*)(uint8_t opcode, uint32_t word, int core);
extern const std::array<op_make_t, 256> OpMake;
void Xyzd_Main(int arg);

// Appends one instruction at inst_wp.  A full program buffer refuses the
// instruction with a line in the run log (once per core encoding) instead of
// writing past it; returns false then.
bool gen_put(int core, uint32_t w0, uint32_t w1);
bool gen_put_word(int core, uint32_t w);
// The word n bytes before the write position; 0 when the program holds fewer
// than n bytes (there is no earlier instruction to read back).
inline uint32_t gen_word_back(int core, int n) {
  const XYZD_MULTI& s = xyzd_multi[core];
  if (s.inst_wp == nullptr || s.inst_bytes < n) return 0;
  uint32_t w;
  std::memcpy(&w, reinterpret_cast<const uint8_t*>(s.inst_wp) - n, 4);
  return w;
}
extern uint8_t gen_overflow[32];

// Clears the generator state of all cores, the published counts, the
// statistics and the block flags (for tests and a driver that starts over).
void xyzd_state_reset();

// ---------------------------------------------------------------------------
// User blocks.
extern uint8_t ret_exist_flg[32], send_exist_flg[32], arna_exist_flg[32];
extern DATA8B St_dat_vob[32];
void mass_inst_set(int core);
void op_mass(uint8_t opcode, uint32_t word, int core);
void op_bf_mass(int core);
void op_af_mass(int core);

// ---------------------------------------------------------------------------
// Statistics and debug output.
extern DATA8B St_dat[8][32][ST_DAT_ENTRIES];
extern uint8_t ill_occur, Excname;
void sti_dat(int card, int core, int entry);
void opnoexist(uint8_t opcode, uint32_t word, int core);
void debug_opcode_display(XYZD_MULTI* state, int core, int card);
void DBG_IL(int core);
void chg_dfield(int core, int n, int m);

// ---------------------------------------------------------------------------
// Operand-field pickers.  One draw = one step of the core's cell.
// The cell is get_rand_cp_ptr(core)'s, chosen inline: this is the
// generator's innermost step.
inline uint32_t gen_draw(int core) {
  uint32_t* c = Parameter.hal_md == 1 ? &exc_new_seed : &exc_new_cp_seed[core];
  *c = wq_rand_step(*c);
  return *c;
}

uint32_t which(int core);
uint32_t get_rand(unsigned n, int core);
uint32_t Sx_fix(int core);
uint32_t Sx_flt(int core);
uint32_t Sy_fix(int core);
uint32_t Sy_flt(int core);
uint32_t Sz_fix(int core);
uint32_t Sz_flt(int core);
uint32_t Sy_adr(int core);
uint32_t Sz_adr(int core);
uint32_t Sx_flt_fix(int core);
uint32_t Sy_flt_fix(int core);
uint32_t Sz_flt_fix(int core);
uint32_t Sy_flt_fix_adr(int core);
uint32_t Sy_fix_adr(int core);
uint32_t Sz_flt_fix_adr(int core);
uint32_t v_Sy_flt_fix_adr(int core);
uint32_t Sy_flt_adr(int core);
uint32_t Sz_flt_adr(int core);
uint32_t Sx_bf_af(int core);
uint32_t Sy_index(int core);
uint32_t Sz_ret(int core);
uint32_t Dis_n(int core);
uint32_t Ry(int core);
uint32_t Ry2(int core);
uint32_t Ry3(int core);
uint32_t SIOy(int core);
uint32_t Sx_bf_8(int core);
uint32_t Sx_bf_16(int core);
uint32_t Sx_bf_28(int core);
uint32_t Sx_bf_32(int core);
uint32_t Vx_bf_28(int core);
uint32_t Vx_bf_44(int core);
uint32_t Sy_bf_28(int core);
uint32_t Sz_bf_8(int core);
uint32_t D_bf_4(int core);
uint32_t Vx(int core);
uint32_t Vy(int core);
uint32_t Vz(int core);
uint32_t Vx_Vy(int core);
uint32_t Vx_Vz(int core);
uint32_t Vx_Vy_Vz(int core);
uint32_t VcCn(int core);
uint32_t VcCnCc(int core);
uint32_t VMx(int core);
uint32_t VMy(int core);
uint32_t VMz(int core);
uint32_t VMx_VMy_VMz(int core);
uint32_t diff_x_sv(int core);
uint32_t diff_z_sv(int core);
uint32_t diff_x_z(int core);
uint32_t diff_x_z_sv(int core);
uint32_t Vd(int core);
uint32_t which_vd(int core);
uint32_t Cz2_check(unsigned z, int core);
uint32_t Cf(int core);
uint32_t Cm(int core);
uint32_t Cs(int core);
uint32_t Cx(int core);
uint32_t Cv(int core);
uint32_t Cs1(int core);
uint32_t VD(int core);
uint32_t Cz(int core);
uint32_t Cz2(int core);
uint32_t CFw(int core);
uint32_t Rz(int core);
uint32_t Cw(int core);
uint32_t Cw2(int core);
uint32_t Rm(int core);
uint32_t mask_make(int v);

// ---------------------------------------------------------------------------
// RR scalar generators and the pickers they share with the vector forms.
void op_rr_004(uint8_t opcode, uint32_t word, int core);
void op_rr_005(uint8_t opcode, uint32_t word, int core);
void op_rr_006(uint8_t opcode, uint32_t word, int core);
void op_rr_008(uint8_t opcode, uint32_t word, int core);
void op_rr_022(uint8_t opcode, uint32_t word, int core);
void op_rr_030(uint8_t opcode, uint32_t word, int core);
uint32_t op_rr_027_y2(int core, int f);
uint32_t op_rr_028_y(uint8_t opcode, int core);
uint32_t op_rr_028_z(int core);
uint32_t op_rr_045_yz(int core);
uint32_t op_rr_045_yz_comprs(int core);

// ---------------------------------------------------------------------------
// Memory-operand address makers: record the card address an instruction
// built just now will access (acc_tbl at acc_off), or keep a LEA's value.
void rx_adr(int core);
void rz_adr(int core);
void rr_rrx_adr(int core);
void rx_lds_cas_adr(int core);
// INA address lists of the node-access set-ups (local at 0, remote at 8000).
constexpr size_t INIT_INA_BYTES = 16000;
extern uint8_t InitInaData[32][INIT_INA_BYTES];
// Set-up data of each core in the layout of its set-up data area.
constexpr size_t INST_MISC_BYTES = 0x52000;
extern uint8_t InstMiscData[32][INST_MISC_BYTES];
// The pending vector-load start of a boundary sequence, and its flag.
extern DATA8B vld_md_adrs[32];
extern uint8_t vld_md_adrs_v[32];

// Vector stride pickers.
uint32_t Dis_p(int core, unsigned char mode);
uint32_t Dis_p_2b(int core, unsigned char mode);
uint64_t Dis_p_2D(int core, unsigned char mode);
// Bytes of the dat_sz code (0 for an unknown code).
uint32_t dat_sz_bytes();

// ---------------------------------------------------------------------------
// RX and RI generators and their field pickers.
void op_rx_001(uint8_t opcode, uint32_t word, int core);
void op_rx_002(uint8_t opcode, uint32_t word, int core);
void op_rx_003(uint8_t opcode, uint32_t word, int core);
void op_rx_004(uint8_t opcode, uint32_t word, int core);
void op_rx_005(uint8_t opcode, uint32_t word, int core);
void op_ri_001(uint8_t opcode, uint32_t word, int core);
uint32_t op_rx_003_sub(uint8_t opcode, int core);
uint32_t op_addi(int core);
uint32_t rx_y_vol1(int core);
uint32_t rx_y_vol1_al(uint8_t opcode, int core);
uint32_t rx_y_vol2(int core);
uint32_t rx_z_vol1(uint32_t base, int core);
uint32_t rx_d_vol1(uint32_t z, int core);
uint32_t rx_d_vol2(uint32_t z, int core);
uint32_t rx_d_vol1_al(uint8_t opcode, uint32_t z, int core);
uint32_t rx_d_vol3(int core);
uint32_t rx_d_vol4(int core);
uint32_t rx_d_vol5(int core);
uint32_t rx_d_vol6(int core);
uint32_t rx_d_vol7();
uint32_t rx_d_vol8(int core);
uint32_t rx_d_vol8_comprs(int core);
uint32_t rx_d_vol9(int core);
uint32_t rx_d_vol10(int core);
uint32_t ri_y_vol1(int core);
uint32_t ri_d(int core);
extern DATA8B Advf_RRS_area_adrs[32];
// Writes one return stub into the branch area at brnch_bytes (rounded down to
// 4) and advances brnch_bytes and brnch_save; a full branch area refuses the
// stub with a line in the run log (once per core encoding).
void brnch_stub(int core, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4,
                uint32_t w5);
// Loop records: 32 bytes, eight u32 words.
uint32_t loop_rec_get(int core, int rec, int word);
void loop_rec_set(int core, int rec, int word, uint32_t v);
// The first loop record whose start (word 1) is `start`, or -1.
int loop_rec_find(int core, uint32_t start);

// ---------------------------------------------------------------------------
// LEA set-up makers.
extern int32_t lvl_mode[32], vld_notlong[32], stride_minus[32], vld_cs_on[32];
uint32_t op_lea(int core);
uint32_t lea_std(int core);
uint32_t lea_dld(int core);
uint32_t lea_lpm(int core);
uint32_t lea_wait(int core);
uint32_t lea_cr(int core);
uint32_t lea_rr_043_cr(int core);
uint32_t lea_scr_cr(int core);
uint32_t lea_fidcr_cr(int core);
uint32_t lea_rr_041(int core);
uint32_t lea_rr_051(int core);
uint32_t lea_rr_036(int core);
uint32_t lea_rr_037(int core);
uint32_t lea_rr_e5f5(int core);
uint32_t lea_lvl(int core);
uint32_t lea_cas(int core);
uint32_t lea_vld_md(int core);
uint32_t lea_rr_043_gcr(int core);
uint32_t lea_scr_gcr(int core);
uint32_t lea_fidcr_gcr(int core);
uint32_t lea_bf_branch(int core);
int lo_cnt_cntrl(int core, int count);

// ---------------------------------------------------------------------------
// Set-up loads for vector loads and stores, CAS and DLD.
extern uint8_t long_dist_flg_vld[32], long_dist_flg_vst[32];
uint32_t bf_lds_vld(int core);
uint32_t bf_lds_vst(int core);
// The block of the address tables that holds this core's entries (agn_ap
// exchanges the master's block with the named core's; sm_ins shares block 0).
int table_block(int core);
uint32_t GetLongDistancePages(uint32_t r);
uint32_t bf_lds_cas(int core);
uint32_t bf_lds_dld(uint8_t opcode, int core);
uint32_t dld_adrs_sub(int core);

// ---------------------------------------------------------------------------
// Branch generators.
void op_cfx_001(uint8_t opcode, uint32_t word, int core);
void op_cfx_002(uint8_t opcode, uint32_t word, int core);
void op_cfx_003(uint8_t opcode, uint32_t word, int core);
uint32_t cfx_z_vol1(uint32_t* out, uint32_t word, int core);
uint32_t cfx_z_vol2(int core);
uint32_t cfx_z_vol3(uint32_t* out, uint32_t word, int core);
uint32_t cfx_y_vol1(int core);
uint32_t cfx_x_vol1(uint32_t* y, int core);

// ---------------------------------------------------------------------------
// RR generators for control, atomic and communication-register instructions.
void op_rr_001(uint8_t opcode, uint32_t word, int core);
void op_rr_003(uint8_t opcode, uint32_t word, int core);
void op_rr_007(uint8_t opcode, uint32_t word, int core);
void op_rr_033(uint8_t opcode, uint32_t word, int core);
void op_rr_034(uint8_t opcode, uint32_t word, int core);
void op_rr_035(uint8_t opcode, uint32_t word, int core);
void op_rr_059(uint8_t opcode, uint32_t word, int core);
void op_rr_041(uint8_t opcode, uint32_t word, int core);
void op_rr_051(uint8_t opcode, uint32_t word, int core);
uint32_t op_rr_051_y(int core);
void op_rr_062(uint8_t opcode, uint32_t word, int core);
void op_rr_042_043(uint8_t opcode, uint32_t word, int core);
void op_rr_042_cr(uint8_t opcode, uint32_t word, int core);
void op_rr_043_cr(uint8_t opcode, uint32_t word, int core);
void op_rr_042_gcr(uint8_t opcode, uint32_t word, int core);
void op_rr_043_gcr(uint8_t opcode, uint32_t word, int core);

// ---------------------------------------------------------------------------
// One-word RR generators: one 32-bit word each, inst_bytes + 4.
extern uint32_t vsqrt_bit[32][2];
void op_rr_002(uint8_t opcode, uint32_t word, int core);
void op_rr_009(uint8_t opcode, uint32_t word, int core);
void op_rr_010(uint8_t opcode, uint32_t word, int core);
void op_rr_011(uint8_t opcode, uint32_t word, int core);
void op_rr_012(uint8_t opcode, uint32_t word, int core);
void op_rr_013(uint8_t opcode, uint32_t word, int core);
void op_rr_014(uint8_t opcode, uint32_t word, int core);
void op_rr_015(uint8_t opcode, uint32_t word, int core);
void op_rr_016(uint8_t opcode, uint32_t word, int core);
void op_rr_017(uint8_t opcode, uint32_t word, int core);
void op_rr_018(uint8_t opcode, uint32_t word, int core);
void op_rr_019(uint8_t opcode, uint32_t word, int core);
void op_rr_020(uint8_t opcode, uint32_t word, int core);
void op_rr_021(uint8_t opcode, uint32_t word, int core);
void op_rr_023(uint8_t opcode, uint32_t word, int core);
void op_rr_024(uint8_t opcode, uint32_t word, int core);
void op_rr_025(uint8_t opcode, uint32_t word, int core);
void op_rr_026(uint8_t opcode, uint32_t word, int core);
void op_rr_028(uint8_t opcode, uint32_t word, int core);
void op_rr_029(uint8_t opcode, uint32_t word, int core);
void op_rr_031(uint8_t opcode, uint32_t word, int core);
void op_rr_032(uint8_t opcode, uint32_t word, int core);
void op_rr_036(uint8_t opcode, uint32_t word, int core);
void op_rr_037(uint8_t opcode, uint32_t word, int core);
void op_rr_038(uint8_t opcode, uint32_t word, int core);
void op_rr_039(uint8_t opcode, uint32_t word, int core);
void op_rr_040(uint8_t opcode, uint32_t word, int core);
void op_rr_044(uint8_t opcode, uint32_t word, int core);
void op_rr_045(uint8_t opcode, uint32_t word, int core);
void op_rr_050(uint8_t opcode, uint32_t word, int core);
void op_rr_052(uint8_t opcode, uint32_t word, int core);
void op_rr_054(uint8_t opcode, uint32_t word, int core);
void op_rr_055(uint8_t opcode, uint32_t word, int core);
void op_rr_056(uint8_t opcode, uint32_t word, int core);
void op_rr_057(uint8_t opcode, uint32_t word, int core);
void op_rr_058(uint8_t opcode, uint32_t word, int core);
uint32_t op_rr_025_y(int core);
uint32_t op_rr_045_y(int core);
uint32_t op_rr_057_y(int core);
uint32_t op_rr_025_z(int core);
uint32_t op_rr_045_z(int core);
uint32_t op_rr_057_z(int core);
uint32_t op_rr_027_y1(int core);
uint32_t op_rr_032_z(uint32_t v, int core);

// ---------------------------------------------------------------------------
// Host-memory access operands (LHM, SHM).
void op_rr_hma(uint8_t opcode, uint32_t word, int core);
// Appends the weighted register-area map entries that suit the opcode and
// the register mode (3 or 2) to the list.
void hmakxr_tbl_set(std::vector<int32_t>& list, uint8_t opcode, int mode);
// True if the address lies in a region the opcode may access; may rewrite it
// to the core's own copy of a per-core region.
bool CheckKxrAddress(uint8_t opcode, uint32_t& address, int core);
// Forgets the candidate tables and the switches read (for tests and a driver
// that starts over; nothing resets them between cases).
void op_rr_hma_reset();

// ---------------------------------------------------------------------------
// Quadruple-precision (RW) and RRX-format generators.
void op_rw_001(uint8_t opcode, uint32_t word, int core);
uint32_t rw_x_vol1(int core);
uint32_t rw_y_vol1(int core);
uint32_t rw_z_vol1(int core);
void op_rrx_001(uint8_t opcode, uint32_t word, int core);
void op_rrx_003(uint8_t opcode, uint32_t word, int core);
// Gives the x field and leaves the displacement-and-vector word in word1.
uint32_t rrx_x_d_vol1(int core);
uint32_t rrx_y_vol1(uint8_t opcode, int core);
uint32_t rrx_z_vol1(int core);
uint32_t rrx_c_vol1(int core);

// ---------------------------------------------------------------------------
// User instruction file.
constexpr size_t ELFOBJ_BYTES = 65536;
// The instruction file of each core slot as the driver read it.
extern uint8_t elfobj_buff[32][ELFOBJ_BYTES];
// 1 once a core's program was taken from its file.
extern uint8_t instf_monc[32];
// Copies the ".text" section of the core's file into its program buffer;
// arg = core slot in bits 4-0, card in bits 19-16.  0 taken over, 1 format
// error (reported).
int Inst_File_Chk(int arg);

// ---------------------------------------------------------------------------
// Vector-register pickers of the vector formats (word-1 fields in place;
// 0xff in a field names no register).
uint32_t Vx_V(int core);
uint32_t Vx_Vsq(int core);
uint32_t Vy_V(int core);
uint32_t Vz_V(int core);
uint32_t Vw_V(int core);
uint32_t Vx_Vz_V(int core);
uint32_t Vy_VF(int core);
uint32_t Vz_VF(int core);
uint32_t Vw_VF(int core);
uint32_t diff_x_sv_V(int core);
uint32_t diff_z_sv_V(int core);
uint32_t diff_x_z_V(int core);
uint32_t diff_x_z_sv_V(int core);
uint32_t VM_V(int core);
uint32_t VMx_V(int core);
uint32_t VMx_Vneg(int core);
uint32_t VMy_V(int core);
uint32_t VMz_V(int core);
uint32_t VMx_VMy_VMz_V(int core);
uint32_t CF_V(int core);
uint32_t Cx_V(int core);
uint32_t Cx2_V(int core);
uint32_t Vc_V(int core);
uint32_t Cs_V(int core);
uint32_t Rz_V(int core);
uint32_t Vo_V(int core);
uint32_t Vx_bf_44_V(int core);
bool isVectorFloatOpCode(unsigned char opcode);

// ---------------------------------------------------------------------------
// Vector generators: mask, move and control (RR vector forms), loads,
// stores, gathers and scatters, VSFA, and the RV arithmetic forms.
void op_rr_001_v(uint8_t opcode, uint32_t word, int core);
void op_rr_011_v(uint8_t opcode, uint32_t word, int core);
void op_rr_013_v(uint8_t opcode, uint32_t word, int core);
void op_rr_014_v(uint8_t opcode, uint32_t word, int core);
void op_rr_015_v(uint8_t opcode, uint32_t word, int core);
void op_rr_017_v(uint8_t opcode, uint32_t word, int core);
void op_rr_018_v(uint8_t opcode, uint32_t word, int core);
void op_rr_020_v(uint8_t opcode, uint32_t word, int core);
void op_rr_024_v(uint8_t opcode, uint32_t word, int core);
void op_rr_025_v(uint8_t opcode, uint32_t word, int core);
void op_rr_026_v(uint8_t opcode, uint32_t word, int core);
void op_rr_027_v(uint8_t opcode, uint32_t word, int core);
void op_rr_028_v(uint8_t opcode, uint32_t word, int core);
void op_rr_029_v(uint8_t opcode, uint32_t word, int core);
void op_rr_036_v(uint8_t opcode, uint32_t word, int core);
void op_rr_037_v(uint8_t opcode, uint32_t word, int core);
void op_rr_045_v(uint8_t opcode, uint32_t word, int core);
void op_rr_050_v(uint8_t opcode, uint32_t word, int core);
void op_rr_058_v(uint8_t opcode, uint32_t word, int core);
void op_rrx_002(uint8_t opcode, uint32_t word, int core);
void op_rv_001(uint8_t opcode, uint32_t word, int core);
void op_rv_002(uint8_t opcode, uint32_t word, int core);
void op_rv_003(uint8_t opcode, uint32_t word, int core);
void op_rv_004(uint8_t opcode, uint32_t word, int core);
void op_rv_005(uint8_t opcode, uint32_t word, int core);
void op_rv_006(uint8_t opcode, uint32_t word, int core);
void op_rv_007(uint8_t opcode, uint32_t word, int core);
void op_rv_008(uint8_t opcode, uint32_t word, int core);
void op_rv_009(uint8_t opcode, uint32_t word, int core);
void op_rv_010(uint8_t opcode, uint32_t word, int core);
void op_rv_011(uint8_t opcode, uint32_t word, int core);
