// Generator state, program buffer and the encoding driver Xyzd_Main.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "wq_driver.h"
#include "gen_slot.h"
#include "wq_gen.h"
#include "wq_layout.h"
#include "wq_mass.h"
#include "wq_parm.h"
#include "wq_small.h"

// Turns the opcode slots of one core into a program in that core's buffer. Xyzd_Main first resets
// the core's state and points its write pointer at the buffer, then calls one generator per slot
// through OpMake; the generators append their words with gen_put or gen_put_word. After the walk
// it publishes counts, marks and loop records under the card and core, and can set ignored
// instruction bits at random. The append functions depend on the pointer and byte count that
// Xyzd_Main sets, so they must not be used before it has run for that core.
XYZD_MULTI xyzd_multi[32];

using gen::blocks_for;

alignas(8) uint8_t Mkinst_b[8][32][MKINST_BYTES];
alignas(8) uint8_t Mkbrin_b[8][32][MKBRIN_BYTES];
alignas(8) uint8_t acc_add_tbl[8][32][ACC_TBL_BYTES];
alignas(8) uint8_t remote_acc_add_tbl[8][32][ACC_TBL_BYTES];
alignas(8) uint8_t InitIO_Inst[32][INITIO_BYTES];
uint32_t* ptr_inst[32];
uint32_t* ptr_brnch[32];

uint8_t br_cnt_apx[32], chgsp_num[32], dld_test_flg[32], dld_count[32];
uint8_t dld_access_adrs[32][DLD_ACCESS_BYTES];
uint8_t lve_lvx_flg[32], vgt_vsc_comprs[32], cr_exist_flg[32], chgsp_exist_flg[32];
int32_t vld_count[32], vst_count[32], send_count[32], ret_count[32], OwnNode_INA_Count[32],
    RRS_Count[32], anal_loop_ctrl_cnt[32];
int32_t vld_md_first[32];
uint8_t pfchv_exe[32], vlfa_exe[32], vlfau_exe[32];
uint32_t vseq_vx[32];
ANAL_LOOP_CTRL anal_loop_ctrl[32][ANAL_LOOP_MAX];

// Flat table indexed by card * 32 + core, as are the other tables of 8 * 32 entries.
int32_t check_inst_cnt[8 * 32];
// Has no card index, so encoding the same core for another card replaces the value.
int32_t InstNum[32];
int32_t br_rel_adr_buf[8 * 32];
int32_t anal_loop_ctrl_cnt_mkx[8 * 32];
uint8_t bf_af_flg_tbl_kx[8][32][SLOT_CAP];
ANAL_LOOP_CTRL anal_loop_ctrl_mkx[8][32][ANAL_LOOP_MAX];

uint8_t gen_overflow[32];

namespace {
// Marks published for each card and core by the previous encoding; only that
// much of the row needs clearing again.
int32_t kx_published[8][32];
}  // namespace

// ---------------------------------------------------------------------------
// Don't-care masks.
namespace {
struct DcRow {
  uint32_t w0, w1;
  std::initializer_list<uint8_t> ops;
};
// An opcode that no row names keeps zero masks, so its words pass through dont_care unchanged. No
// w0 mask reaches bits 24 to 31, which keeps the opcode itself intact.
struct DcTables {
  uint32_t w0[256];
  uint32_t w1[256];
};
const DcTables& dc_tables() {
  static const DcTables t = [] {
    DcTables d{};
    const DcRow rows[] = {
        {0x00c04040, 0x00000000,
         {0x01, 0x02, 0x08, 0x09, 0x0a, 0x11, 0x12, 0x13, 0x14, 0x15, 0x19, 0x1b, 0x43, 0x52, 0x53}},
        {0x00404040, 0x00000000, {0x03, 0x04, 0x05, 0x06, 0x0b, 0x1c, 0x42, 0x62}},
        {0x00c040ff, 0x00000000, {0x07}},
        {0x00ff4040, 0x00000000, {0x0c}},
        {0x004040ff, 0xffffffff, {0x0f, 0x1e, 0x2d, 0x3d, 0x5e}},
        {0x00004040, 0x00000000, {0x18}},
        {0x004040fe, 0xffffffff, {0x1f}},
        {0x007cf8ff, 0xffffffff, {0x20}},
        {0x00c0fc40, 0x00000000, {0x21, 0x31}},
        {0x004080ff, 0xffffffff, {0x22}},
        {0x00c0ffff, 0xffffffff, {0x28, 0x29, 0x2a}},
        {0x00c04040, 0xffffffff,
         {0x2b, 0x40, 0x41, 0x44, 0x45, 0x46, 0x47, 0x50, 0x54, 0x56, 0x57, 0x59, 0x5b,
          0x64, 0x65, 0x6a, 0x6b, 0x6c, 0x6d, 0x6e, 0x74, 0x75, 0x77, 0x7c, 0x7d}},
        {0x0040ffff, 0xffffffff, {0x2e, 0x2f}},
        {0x00ffffff, 0xffffffff, {0x30}},
        {0x00c0ff40, 0xffffffff, {0x38, 0x39, 0x67}},
        {0x00ff40ff, 0xffffffff, {0x3a, 0x69, 0xaf}},
        {0x00c04040, 0xffffff30, {0x3b}},
        {0x00404040, 0xffffff7f, {0x3e, 0x78}},
        {0x007fffff, 0xffffffff, {0x3f}},
        {0x00404040, 0xffffffff,
         {0x48, 0x49, 0x4a, 0x4b, 0x4c, 0x4d, 0x55, 0x58, 0x5a, 0x5c, 0x5d, 0x66, 0x76, 0x7a, 0x7e}},
        {0x004040f0, 0xffffff7f, {0x4e}},
        {0x00c040f0, 0xffffffff, {0x4f}},
        {0x00c040f8, 0xffffffff, {0x51}},
        {0x00c040ff, 0xffffffff, {0x5f}},
        {0x00c04040, 0xffffff7f, {0x68}},
        {0x00404040, 0xfffffffe, {0x6f, 0x7b}},
        {0x00fffffe, 0xffffffff, {0x79}},
        {0x00c04040, 0xfffffffe, {0x7f}},
        {0x000f4040, 0xc0fffffc, {0x80}},
        {0x00bf4040, 0xc0ffffff, {0x81, 0xc1, 0xc2}},
        {0x009f4040, 0xc0fffffe, {0x82}},
        {0x003f4040, 0xc0ffffff, {0x83, 0xc3}},
        {0x00ffffff, 0xf0f0f0ff, {0x84, 0x85, 0x86, 0x87, 0x94}},
        {0x00f0ffff, 0xc0c0ffff, {0x88, 0x89, 0x8f, 0x98, 0xaa, 0xb8}},
        {0x000040bf, 0xc0c0c0ff, {0x8a, 0xbd}},
        {0x00d040ff, 0xc0c0c0ff, {0x8b, 0x9b, 0xba, 0xd4, 0xd5, 0xd9, 0xdb}},
        {0x003040bf, 0xc0ffffff, {0x8c}},
        {0x00f0ffff, 0xc0ffc0ff, {0x8d, 0x9d}},
        {0x00ff4040, 0xc0ffffff, {0x8e}},
        {0x00304040, 0xc0fffffc, {0x90}},
        {0x00304040, 0xc0ffffff, {0x91, 0x93, 0xd1, 0xd2, 0xd3}},
        {0x00304040, 0xc0fffffe, {0x92}},
        {0x00ffffff, 0xf0f0ffff, {0x95}},
        {0x0030ffff, 0xc0ffffff, {0x99}},
        {0x00c040ff, 0xc0c0c0ff, {0x9a}},
        {0x00f040ff, 0xc0ffc0ff, {0x9c}},
        {0x00c040ff, 0xc0ffffff, {0x9e}},
        {0x0010ffff, 0xc0c0ffff, {0x9f}},
        {0x00904040, 0xc0c0ffc0, {0xa1, 0xa2}},
        {0x00104040, 0xc0c0ffc0, {0xa3, 0xb3}},
        {0x00c0ffff, 0xfff0ffff, {0xa4, 0xa5, 0xa6}},
        {0x00c040ff, 0xfffff0ff, {0xa7}},
        {0x00f0ffff, 0xc0c0f0ff, {0xa8}},
        {0x00f0ffff, 0xc0c0c0ff, {0xa9}},
        {0x00c0ffff, 0xc0c0ffff, {0xab}},
        {0x0030ffff, 0xc0ffc0ff, {0xac, 0xf7}},
        {0x0040ffff, 0xc0c0ffff, {0xad}},
        {0x0030ffff, 0xc0c0ffff, {0xae, 0xe1}},
        {0x00104040, 0xc0c0fec0, {0xb1, 0xb2}},
        {0x00f0ffff, 0xf0f0c0ff, {0xb4}},
        {0x0070ffff, 0xf0f0c0ff, {0xb5}},
        {0x0030ffff, 0xf0f0c0ff, {0xb6}},
        {0x00ff4040, 0xf0ffffff, {0xb7}},
        {0x001040bf, 0xc0c0c0ff,
         {0xb9, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xca, 0xcc, 0xcd, 0xd8, 0xda, 0xdc, 0xe5, 0xe6,
          0xf5, 0xf6, 0xfa, 0xfc}},
        {0x0080ffff, 0xc0c0ffff, {0xbb}},
        {0x00ff40ff, 0xc0c0c0ff, {0xbc}},
        {0x007f40ff, 0xffffffff, {0xbf}},
        {0x009040ff, 0xc0c0c0ff, {0xc9, 0xcb}},
        {0x007f40ff, 0xc0c0ffff, {0xce, 0xcf, 0xde}},
        {0x005040bf, 0xc0c0c0ff, {0xd6}},
        {0x00f04040, 0xc0ffc0ff, {0xd7}},
        {0x004040ff, 0xc0c0c0fe, {0xdd}},
        {0x000040bf, 0xc0c0c0c0, {0xe2, 0xe3, 0xf2, 0xf3}},
        {0x00f040ff, 0xc0c0c0ff, {0xe4, 0xf4}},
        {0x0030ffff, 0xc0c0c0ff, {0xe7, 0xf9}},
        {0x0020ffff, 0xc0c0f0ff, {0xe8}},
        {0x008040ff, 0xc0c0c0fe, {0xe9, 0xeb}},
        {0x00b0ffff, 0xc0c0ffff, {0xea}},
        {0x0070ffff, 0xc0c0ffff, {0xec, 0xed}},
        {0x007f40ff, 0xc0c0c0ff, {0xee, 0xef, 0xfe, 0xff}},
        {0x0020ffff, 0xc0c0ffff, {0xf1, 0xf8}},
        {0x00c040ff, 0xc0c0c0fe, {0xfb}},
    };
    for (const DcRow& r : rows)
      for (uint8_t op : r.ops) {
        d.w0[op] = r.w0;
        d.w1[op] = r.w1;
      }
    return d;
  }();
  return t;
}
}  // namespace

uint32_t dc_mask_of_w0(uint8_t op) { return dc_tables().w0[op]; }
uint32_t dc_mask_of_w1(uint8_t op) { return dc_tables().w1[op]; }

// ---------------------------------------------------------------------------
namespace {

// Logs only the first refused append of an encoding. The flag is set even without a log file, so
// gen_overflow still tells that words were dropped.
void overflow_line(int core) {
  XYZD_MULTI& s = xyzd_multi[core];
  if (gen_overflow[core]) return;
  gen_overflow[core] = 1;
  if (wq_log_fp != nullptr) {
    std::fprintf(wq_log_fp,
                 "@@@ ERROR program buffer full: core%02d slot=%05d bytes=%d %s:%s(%d) @@@\n", core,
                 s.inst_no, s.inst_bytes, "gen_put", __FILE__, __LINE__);
    std::fflush(wq_log_fp);
  }
}

// Moves the pointer and the byte count together; the room checks and InstNum depend on that count.
// There is no check here, so callers must have made sure of 4 free bytes.
inline void put_word(XYZD_MULTI& s, uint32_t w) {
  std::memcpy(s.inst_wp, &w, 4);
  ++s.inst_wp;
  s.inst_bytes += 4;
}

}  // namespace

// Checks room for both words before writing either, so a two-word instruction is not cut in half.
// On false nothing was written, and a one-word instruction may still fit afterwards if 4 bytes are
// left.
bool gen_put(int core, uint32_t w0, uint32_t w1) {
  XYZD_MULTI& s = xyzd_multi[core];
  if (static_cast<size_t>(s.inst_bytes) + 8 > MKINST_BYTES) {
    overflow_line(core);
    return false;
  }
  put_word(s, w0);
  put_word(s, w1);
  return true;
}

bool gen_put_word(int core, uint32_t w) {
  XYZD_MULTI& s = xyzd_multi[core];
  if (static_cast<size_t>(s.inst_bytes) + 4 > MKINST_BYTES) {
    overflow_line(core);
    return false;
  }
  put_word(s, w);
  return true;
}

// ---------------------------------------------------------------------------
namespace {

// The mask limits a register field to 16, 8, 4, 2 or 1 values. When known comes back false the
// returned 0 means nothing and must not be used, because R1_16 yields 0 as well.
uint32_t reg_code_mask(uint8_t code, bool* known) {
  *known = true;
  switch (code) {
    case pv::ALL: return 0xf;
    case pv::R1_2: return 7;
    case pv::R1_4: return 3;
    case pv::R1_8: return 1;
    case pv::R1_16: return 0;
    default: *known = false; return 0;
  }
}

// Shifts each mask to the position of its field in the instruction word: code R1_4 gives 0x30000
// for x, 0x300 for y and 3 for z. An unknown code leaves the masks of the earlier encoding in
// force.
void set_masks(XYZD_MULTI& s) {
  bool known;
  uint32_t m = reg_code_mask(Parameter.reg_no, &known);
  if (known) {
    s.fix_mask_x = s.flt_mask_x = m << 16;
    s.fix_mask_y = s.flt_mask_y = m << 8;
    s.fix_mask_z = s.flt_mask_z = m;
  }
  uint32_t v = 0;
  known = true;
  switch (Parameter.vrg_no) {
    case pv::ALL: v = 0x3f; break;
    case pv::R1_2: v = 0x1f; break;
    case pv::R1_4: v = 0xf; break;
    case pv::R1_8: v = 7; break;
    case pv::R1_16: v = 3; break;
    default: known = false; break;
  }
  if (known) {
    s.vr_mask[0] = v << 24;
    s.vr_mask[1] = v << 16;
    s.vr_mask[2] = v << 8;
    s.vr_mask[3] = v;
    // Cuts the first vector field from 64 register numbers to 32 when a fault mode is combined
    // with the full register choice.
    if (Parameter.vrg_no == pv::ALL && Parameter.flt_md != pv::NONE) s.vr_mask[0] = 0x1f000000;
  }
  m = reg_code_mask(Parameter.vmr_no, &known);
  if (known) {
    s.vm_mask[0] = m << 16;
    s.vm_mask[1] = m << 24;
    s.vm_mask[2] = m << 16;
    s.vm_mask[3] = m << 8;
  }
}

// Sets bits that the masks mark as ignored, and never clears one. When the low two bits of d1 are
// zero, one case in four, all maskable bits are set; otherwise the same two random patterns are
// applied to every instruction of the program. It needs the finished buffer and the published
// InstNum, from which it takes off the 3 that publishing adds.
void dont_care(int core, uint8_t* prog) {
  const uint32_t d1 = gen_draw(core);
  const uint32_t d2 = gen_draw(core);
  const bool full = (d1 & 3u) == 0;
  const int n = InstNum[core] - 3;
  for (int i = 0; i < n; ++i) {
    uint32_t w0, w1;
    std::memcpy(&w0, prog + 8 * i, 4);
    std::memcpy(&w1, prog + 8 * i + 4, 4);
    const uint8_t op = static_cast<uint8_t>(w0 >> 24);
    uint32_t a = dc_mask_of_w0(op);
    uint32_t b = dc_mask_of_w1(op);
    // Bit 6 of an immediate y or z is significant.
    if (((a >> 8) & 0xffu) == 0x40u && !(w0 & 0x8000u)) a &= ~0x4000u;
    if ((a & 0xffu) == 0x40u && !(w0 & 0x80u)) a &= ~0x40u;
    // Bits 7-6 over V63 would make it 0xff, the code of an absent register.
    for (int k = 0; k < 4; ++k) {
      const int sh = 8 * k;
      if (((b >> sh) & 0xffu) == 0xc0u && ((w1 >> sh) & 0xffu) == 0x3fu) b &= ~(0xffu << sh);
    }
    w0 |= full ? a : (a & d1);
    w1 |= full ? b : (b & d2);
    std::memcpy(prog + 8 * i, &w0, 4);
    std::memcpy(prog + 8 * i + 4, &w1, 4);
  }
}

}  // namespace

// The low five bits of arg are the core and bits 16 to 19 the card, so 0x20005 means card 2, core
// 5.
void Xyzd_Main(int arg) {
  const int core = arg & 0x1f;
  const int card = (arg >> 16) & 0xf;
  // The card field can hold up to 15 but the tables have 8 rows, so this must come before the
  // first use of card as an index.
  if (card > 7) {
    if (wq_log_fp != nullptr)
      std::fprintf(wq_log_fp, "@@@ ERROR card number out of range: %d %s:%s(%d) @@@\n", card,
                   "Xyzd_Main", __FILE__, __LINE__);
    exit_PVQ();
    wq_exit(1);
  }
  XYZD_MULTI& s = xyzd_multi[core];

  // 1. Reset.
  for (uint32_t& v : vseq_vx) v = 0xff;
  vld_md_first[core] = 0;
  for (int i = 2; i < 7; ++i) s.arna_w[i] = 0;
  s.cas_flg = 0;
  s.vgt_cnt = 0;
  ptr_inst[core] = reinterpret_cast<uint32_t*>(Mkinst_b[card][core]);
  s.inst_wp = ptr_inst[core];
  ptr_brnch[core] = reinterpret_cast<uint32_t*>(Mkbrin_b[card][core]);
  s.brnch_base = ptr_brnch[core];
  s.acc_tbl = acc_add_tbl[card][core];
  s.racc_tbl = remote_acc_add_tbl[card][core];
  s.io_wp = reinterpret_cast<uint32_t*>(InitIO_Inst[core]);
  s.cpsb_disp = static_cast<int32_t>(reinterpret_cast<uintptr_t>(get_cpsb_ptr(core))) + 32;
  s.inst_bytes = 0;
  s.brnch_bytes = 0;
  s.brnch_save = 153600;
  s.brnch_no = 0;
  s.acc_off = 0;
  // Entries 6 to 9 and 11 are left as they were.
  for (int i : {0, 1, 2, 3, 4, 5, 10, 12, 13, 14, 15}) s.setup_flg[i] = 0;
  s.loop_kind_rd = 0;
  s.io_bytes = 0;
  s.vr_avoid[0] = 0;
  s.vr_avoid[1] = 0;
  s.vr_avoid[2] = InitialApRegDataArea[core].vixr >> 2;
  br_cnt_apx[core] = 0;
  chgsp_num[core] = 0;
  dld_test_flg[core] = 0;
  dld_count[core] = 0;
  std::memset(dld_access_adrs[core], 0, sizeof(dld_access_adrs[core]));
  lve_lvx_flg[core] = 0;
  vgt_vsc_comprs[core] = 0;
  cr_exist_flg[core] = 0;
  chgsp_exist_flg[core] = 0;
  vld_count[core] = vst_count[core] = send_count[core] = ret_count[core] = 0;
  OwnNode_INA_Count[core] = 0;
  RNA_RQUE_Count[core] = 0;
  anal_loop_ctrl_cnt[core] = 0;
  RRS_Count[core] = 0;
  gen_overflow[core] = 0;

  // 2. Register-field masks.
  set_masks(s);

  // 3. The blocks before and after the random program.
  const bool blocks = blocks_for(core);
  // The rows of the after block take their slots from the end of the program: with cmb_no 100 and
  // 8 rows the walk stops at slot 92. Parameter is shared, so the same condition has to guard the
  // addition after the walk, or the count would drift from one encoding to the next.
  const int inste_rows = static_cast<int>(mass_af_inst.rows);
  if (blocks && inste_rows > 0) Parameter.cmb_no -= inste_rows;

  // 4. Walk.
  s.inst_no = 0;
  bool insts_done = false;
  while (s.inst_no < Parameter.cmb_no && s.inst_no < SLOT_CAP) {
    // If there are before rows, the first pass emits them in place of the slot's own opcode;
    // insts_done keeps that from happening again.
    if (blocks_for(core) && mass_bf_inst.rows > 0 && !insts_done) {
      op_bf_mass(core);
      insts_done = true;
    } else {
      const uint8_t op = s.slot_op[s.inst_no];
      // Set before the call because a generator may replace it, as op_rr_056 does with 0x79;
      // sti_dat then receives the replaced value.
      s.cur_op = op;
      OpMake[op](op, static_cast<uint32_t>(op) << 24, core);
      // For 0xdf both sti_dat and the clearing of the three flags are skipped, so a flag that is
      // set at that point reaches the next slot.
      if (op != 0xdf) {
        // The codes start at 0x100, above any one-byte opcode. If several flags are set, the last
        // test wins.
        if (pfchv_exe[core]) s.cur_op = 0x100;
        if (vlfa_exe[core]) s.cur_op = 0x101;
        if (vlfau_exe[core]) s.cur_op = 0x102;
        sti_dat(card, core, s.cur_op);
        pfchv_exe[core] = vlfa_exe[core] = vlfau_exe[core] = 0;
      }
    }
    ++s.inst_no;
  }
  if (blocks && inste_rows > 0) {
    op_af_mass(core);
    Parameter.cmb_no += inste_rows;
  }

  // 5. Opcode dump.
  if (std::getenv("WQ_opcode_dump") != nullptr) debug_opcode_display(&s, core, card);

  // 6. Publish.
  const int idx = card * 32 + core;
  // Bounds the copy into the mark row, which is SLOT_CAP bytes wide. check_inst_cnt takes the slot
  // count without this limit.
  const int slots = s.inst_no < SLOT_CAP ? s.inst_no : SLOT_CAP;
  check_inst_cnt[idx] = s.inst_no + 3;
  // Counts 8-byte units rather than slots: 80 bytes of program give 10 + 3 = 13.
  InstNum[core] = s.inst_bytes / 8 + 3;
  br_rel_adr_buf[idx] = s.brnch_bytes;
  anal_loop_ctrl_cnt_mkx[idx] = anal_loop_ctrl_cnt[core];
  uint8_t* row = bf_af_flg_tbl_kx[card][core];
  // A shorter program must not leave old marks behind. After 50 published slots, one of 30 clears
  // bytes 30 to 49 before its own marks are copied in.
  if (kx_published[card][core] > slots)
    std::memset(row + slots, 0, static_cast<size_t>(kx_published[card][core] - slots));
  std::memcpy(row, bf_af_flg_tbl[core], static_cast<size_t>(slots));
  kx_published[card][core] = slots;
  // Copies the loop records of cores 0 to 17 whose flag is 0xff, not just those of the core
  // encoded now. Counts of the other cores come from their own last encoding.
  for (int c = 0; c < 18; ++c) {
    int n = anal_loop_ctrl_cnt_mkx[card * 32 + c];
    if (Test_ap_info[card].flags[c] != 0xff || n <= 0) continue;
    if (n > ANAL_LOOP_MAX) n = ANAL_LOOP_MAX;
    std::memcpy(anal_loop_ctrl_mkx[card][c], anal_loop_ctrl[c],
                sizeof(ANAL_LOOP_CTRL) * static_cast<size_t>(n));
  }

  // 7. Don't-care bits.
  if (Parameter.ransbz == pv::YES) dont_care(core, Mkinst_b[card][core]);
}

// Returns the shared tables to their starting state but leaves the program buffers alone. It also
// zeroes the write pointers, so Xyzd_Main has to run for a core before anything is appended to it.
void xyzd_state_reset() {
  std::memset(xyzd_multi, 0, sizeof(xyzd_multi));
  std::memset(ptr_inst, 0, sizeof(ptr_inst));
  std::memset(ptr_brnch, 0, sizeof(ptr_brnch));
  std::memset(check_inst_cnt, 0, sizeof(check_inst_cnt));
  std::memset(InstNum, 0, sizeof(InstNum));
  std::memset(br_rel_adr_buf, 0, sizeof(br_rel_adr_buf));
  std::memset(anal_loop_ctrl_cnt_mkx, 0, sizeof(anal_loop_ctrl_cnt_mkx));
  for (int k = 0; k < 8; ++k)
    for (int c = 0; c < 32; ++c) {
      // Xyzd_Main fills a row only up to its published length, so clearing that much is enough.
      // The length itself must go to 0 afterwards to match the empty row.
      if (kx_published[k][c] > 0)
        std::memset(bf_af_flg_tbl_kx[k][c], 0, static_cast<size_t>(kx_published[k][c]));
      kx_published[k][c] = 0;
    }
  std::memset(bf_af_flg_tbl, 0, sizeof(bf_af_flg_tbl));
  std::memset(loop_cnt, 0, sizeof(loop_cnt));
  std::memset(St_dat, 0, sizeof(St_dat));
  std::memset(St_dat_vob, 0, sizeof(St_dat_vob));
  std::memset(gen_overflow, 0, sizeof(gen_overflow));
  // The loop sees plain pointers, whose sizeof would not be the array size; hence the fixed 32,
  // which each listed array must hold.
  for (uint8_t* f : {cr_exist_flg, chgsp_exist_flg, sgbcf_exist_flg, io_exist_flg, ret_exist_flg,
                     send_exist_flg, arna_exist_flg, bcf_bfinst_fdv_flg, pfchv_exe, vlfa_exe,
                     vlfau_exe})
    std::memset(f, 0, 32);
  std::memset(OwnNode_INA_Count, 0, sizeof(OwnNode_INA_Count));
  std::memset(anal_loop_ctrl_cnt, 0, sizeof(anal_loop_ctrl_cnt));
  shm_wc_read = false;
  std::memset(slot_used, 0, sizeof(slot_used));
  node_tables_reset();
  ill_occur = 0;
  Excname = 0;
}
