// Opcode sequence choice: lottery draws, before and after lists with their
// fillers, inserted loops, SHM write-combining runs, user-block slots, and
// the range draw setrng_core.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "wq_driver.h"
#include "gen_slot.h"
#include "wq_gen.h"
#include "wq_layout.h"
#include "wq_mass.h"
#include "wq_parm.h"

// Builds one core's opcode sequence by repeated random draws and records for each slot the opcode,
// a mark, a role and an SHM run number in parallel arrays. Sub_Inst_Rang clears the old sequence,
// settles the modes, and then draws opcodes until the slot count reaches cmb_no, handing each to a
// step function. Those steps add slots through place, usually with set-up rows before and
// follow-up rows after the tested opcode. insert_loop also shifts slots already placed, so
// positions saved elsewhere have to be moved with them. Opcodes that lost their place are kept in
// setup_flg, where bf_inst_trace looks them up later.
uint8_t bf_af_flg_tbl[32][SLOT_CAP];
// Number of completed loops per core, and the index in loop_start where the next one is written.
int32_t loop_cnt[32];
// Scratch copies of the slots that insert_loop moves up, one array for each property moved.
uint8_t work_sub_inst[32][WORK_CAP], work_bf_af_flg[32][WORK_CAP], work_branch_flg[32][WORK_CAP],
    work_shm_comb[32][WORK_CAP];
uint8_t bcf_bfinst_fdv_flg[32];
uint8_t sgbcf_exist_flg[32], io_exist_flg[32];
// Percentages compared with draws from 1 to 100, so 0 switches a choice off and 100 makes it
// certain. They are read once, guarded by shm_wc_read.
uint8_t shm_wc_pct, shm_wc_kxm_pct, shm_wc_max_pct;
bool shm_wc_read;
// Number of leading array entries that the next Sub_Inst_Rang has to clear.
int32_t slot_used[32];

using namespace gen;

namespace {

[[noreturn]] void fatal(const char* cause, int core, const char* fn, int line) {
  if (wq_log_fp != nullptr) {
    std::fprintf(wq_log_fp, "@@@ ERROR %s: core%02d %s:%s(%d) @@@\n", cause, core, fn, __FILE__,
                 line);
    std::fflush(wq_log_fp);
  }
  // Called before wq_exit because the status files must not stay at RUN.
  exit_PVQ();
  wq_exit(1);
}

// Places one slot at set_no.
inline void place(int core, uint8_t op, uint8_t mark, uint8_t role) {
  XYZD_MULTI& s = st(core);
  // The test comes before the first write, so none of the three arrays is written past SLOT_CAP.
  // slot_shm is not set here; a caller that needs it writes it at set_no before the call.
  if (s.set_no >= SLOT_CAP) fatal("sequence slots exhausted", core, "place", __LINE__);
  s.slot_op[s.set_no] = op;
  bf_af_flg_tbl[core][s.set_no] = mark;
  s.slot_role[s.set_no] = role;
  ++s.set_no;
}

inline void loop_kind_add(int core, uint8_t kind) {
  XYZD_MULTI& s = st(core);
  // Kinds follow placement order, 1 for a completed loop and 2 for a plain branch. Once the array
  // is full, further kinds are dropped silently.
  if (s.loop_kind_wr < SLOT_CAP) s.loop_kind[s.loop_kind_wr++] = kind;
}

inline bool is_branch(uint8_t op) {
  return op == 0x08 || op == 0x18 || op == 0x19 || op == 0x1b || op == 0x1c;
}
inline bool is_gather(uint8_t op) { return op >= 0xa1 && op <= 0xa3; }
inline bool is_scatter(uint8_t op) { return op >= 0xb1 && op <= 0xb3; }
inline bool is_vld(uint8_t op) { return (op >= 0x80 && op <= 0x83) || (op >= 0xc1 && op <= 0xc3); }
inline bool multi_card() { return node_list.size() > 1; }

// Picks a table entry by modulo, so an opcode listed twice is drawn about twice as often. With r =
// 0x5000 and three entries, bits from 12 up give 5, and 5 % 3 picks index 2. The count must be
// above zero.
inline uint8_t lottery(int core, uint32_t r, uint32_t mask) {
  return First_inst_tbl[core][((r >> 12) & mask) % static_cast<uint32_t>(First_inst_num[core])];
}

// A filler candidate is refused when it needs its own set-up (LVL excepted),
// when it is an SHM that this card layout cannot take, and, around a gather,
// scatter or VRSC, when it is a branch, LVIX or LVL.
bool refused(int core, uint8_t tested, uint8_t d, bool gather_rule) {
  if (gather_rule && (is_gather(tested) || is_scatter(tested) || tested == 0xa9) &&
      (is_branch(d) || d == 0xaf || d == 0xbf))
    return true;
  if (d != 0xbf && (test_inst_tbl[d].bf_list != nullptr || test_inst_tbl[d].af_list != nullptr))
    return true;
  if (d == 0x31 && multi_card() && HMA_MODE[core] == 0) return true;
  return false;
}

uint8_t draw_filler(int core, uint8_t tested, bool gather_rule) {
  // Rejected candidates cost one draw each, so the number of draws taken depends on the lottery's
  // contents.
  for (long tries = 0;; ++tries) {
    uint32_t r = gen_draw(core);
    uint8_t d = lottery(core, r, 0xffff);
    if (!refused(core, tested, d, gather_rule)) return d;
    // A lottery without any acceptable filler would loop for ever.
    if (tries == 4096) {
      // One scan of the whole table separates bad luck from an impossible choice. If some entry is
      // acceptable, drawing simply goes on.
      bool any = false;
      for (int i = 0; i < First_inst_num[core] && !any; ++i)
        any = !refused(core, tested, First_inst_tbl[core][i], gather_rule);
      if (!any) fatal("no filler instruction in the lottery", core, "draw_filler", __LINE__);
    }
  }
}

// The row `skip` rows after the list's first, or null when the list ends
// before it.
_code_data* row_at(_code_data* list, int skip) {
  _code_data* r = list;
  for (int i = 0; i < skip; ++i) {
    // A row marked other than 'Y' is the last one, so stepping beyond it would leave the list.
    // With skip 0 the first row is returned untested.
    if (r->next != 'Y') return nullptr;
    ++r;
  }
  return r;
}

}  // namespace

// Returns a value from min to max, both included; max must not be below min, since the unsigned
// difference would wrap. In mode 1 the upper bits of the draw are used for small ranges: r =
// 0x80000000 with the range 1 to 100 gives v = 4096, then 4096 % 100 + 1 = 97.
uint32_t setrng_core(uint32_t core, uint32_t min, uint32_t max, uint32_t mode) {
  uint32_t r = gen_draw(static_cast<int>(core));
  // A full 32-bit range would make the divisor below wrap to 0.
  if (max - min == 0xffffffffu) {
    if (wq_log_fp != nullptr) {
      std::fprintf(wq_log_fp, "@@@ ERROR Arithmetic exception (max-min+1) = 0 %s:%s(%d) @@@\n",
                   "setrng_core", __FILE__, __LINE__);
      std::fflush(wq_log_fp);
    }
    // The management software's status files must not stay at RUN.
    exit_PVQ();
    wq_exit(1);
  }
  uint32_t v = r;
  if (mode == 1) {
    if (max < 0x2000u)
      v = r >> 19;
    else if (max < 0x800000u)
      v = r >> 9;
    else if (max < 0x10000000u)
      v = r >> 4;
  }
  return v % (max - min + 1u) + min;
}

// Places the set-up rows and then three fillers. Returns 1 as soon as the limit is reached, even
// when the last filler fits exactly, because the tested opcode then has no slot left.
int bf_inst_set(_code_data* list, uint8_t opcode, int limit, int core) {
  XYZD_MULTI& s = st(core);
  int skip = 0;
  // insert_loop has already placed these leading rows in front of the loop body: one for the
  // opcodes here, two for 0x18 and 0x1c. Placing them again would repeat the set-up inside the
  // loop.
  if (opcode == 0x08 || opcode == 0x19 || opcode == 0x1b) skip = 1;
  if (opcode == 0x18 || opcode == 0x1c) skip = 2;
  if (opcode == 0xed) {
    if (Parameter.sqrtmd == pv::RAND) {
      uint32_t r = gen_draw(core);
      // Two bits choose the variant: 0 takes rows 0 and 1, 2 starts at row 4, and 1 or 3 take rows
      // 2 and 3. The 'N' written to end a pair stays in the shared list until bfaf_lists_reset
      // restores it.
      switch (r & 0x3000u) {
        case 0x0000:
          if (_code_data* e = row_at(list, 1)) e->next = 'N';
          skip = 0;
          break;
        case 0x2000:
          skip = 4;
          break;
        default:
          if (_code_data* e = row_at(list, 3)) e->next = 'N';
          skip = 2;
          break;
      }
    } else if (Parameter.sqrtmd == pv::NONE) {
      list[0].next = 'N';
    }
  }
  // Rows.
  for (_code_data* r = row_at(list, skip); r != nullptr;) {
    place(core, r->opcode, mk::SETUP, 0);
    if (s.set_no >= limit) return 1;
    if (r->next != 'Y') break;
    ++r;
  }
  // Filler of three instructions.
  if (is_vld(opcode) && Parameter.vld_md == pv::YES && setrng_core(core, 0, 2, 1) == 2) {
    for (uint8_t op : {uint8_t{0x06}, uint8_t{0x65}, uint8_t{0x06}}) {
      place(core, op, mk::FILL_VLD, 0);
      if (s.set_no >= limit) return 1;
    }
    return 0;
  }
  // Fillers near a gather, a scatter or 0xed carry their own mark, so they can be told apart
  // later.
  const uint8_t fmark = (is_gather(opcode) || is_scatter(opcode) || opcode == 0xed) ? mk::FILL_GS
                                                                                    : mk::FILL;
  for (int i = 0; i < 3; ++i) {
    uint8_t d = draw_filler(core, opcode, true);
    place(core, d, fmark, 0);
    if (s.set_no >= limit) return 1;
  }
  return 0;
}

int af_inst_set(_code_data* list, int limit, int core) {
  XYZD_MULTI& s = st(core);
  // The list's address decides here: op_vgt rows follow the tested instruction directly, while
  // other lists come after three fillers.
  if (list != op_vgt) {
    for (int i = 0; i < 3; ++i) {
      uint8_t d = draw_filler(core, 0, false);
      place(core, d, mk::AF_FILL, 0);
      if (s.set_no >= limit) return 1;
    }
  }
  const uint8_t mark = list == op_vgt ? mk::VGT_ROW : mk::AF_ROW;
  for (_code_data* r = list;; ++r) {
    place(core, r->opcode, mark, 0);
    if (s.set_no >= limit) return 1;
    if (r->next != 'Y') return 0;
  }
}

// Finds which opcode the current set-up belongs to by searching forward for the next slot with a
// tested-type mark. If the sequence ends first, the opcode pushed out by a loop is preferred to
// the one that was refused.
void bf_inst_trace(int core) {
  XYZD_MULTI& s = st(core);
  const int end = std::min<int>(Parameter.cmb_no, SLOT_CAP);
  for (int i = s.inst_no + 1; i < end; ++i) {
    uint8_t m = bf_af_flg_tbl[core][i];
    if ((m >= 0xb1 && m <= 0xb4) || m > 0xf0) {
      s.setup_flg[SETUP_FOR] = s.slot_op[i];
      return;
    }
  }
  s.setup_flg[SETUP_FOR] =
      s.setup_flg[DROPPED_OP] != 0 ? s.setup_flg[DROPPED_OP] : s.setup_flg[REFUSED_OP];
}

uint8_t af_inst_trace(int core) {
  XYZD_MULTI& s = st(core);
  // Searches backward from the slot before inst_no. Slot 0 is the fallback whatever its mark, so
  // the loop can stop at 1.
  for (int i = std::min(s.inst_no, SLOT_CAP) - 1; i >= 1; --i)
    if (bf_af_flg_tbl[core][i] == mk::TESTED) return s.slot_op[i];
  return s.slot_op[0];
}

// ---------------------------------------------------------------------------
namespace {

constexpr int kPlainBranchMax =
    static_cast<int>(MKBRIN_BYTES / 24) < 50000 ? static_cast<int>(MKBRIN_BYTES / 24) : 50000;

// State of one sequence run. limit is a copy of cmb_no taken after room for the closing block has
// been reserved.
struct Seq {
  int core;
  int limit;
  // Longest loop body allowed, in slots before the shift.
  int half;
  int plain_br = 0;
};

// Places the before list of op, if it has one; false when the list reached
// the end of the sequence, which refuses op.
bool before_list(Seq& q, uint8_t op) {
  const TEST_INST_ENTRY& e = test_inst_tbl[op];
  if (e.bf_list == nullptr || !bf_inst_set(e.bf_list, op, q.limit, q.core)) return true;
  st(q.core).setup_flg[REFUSED_OP] = op;
  return false;
}

// An opcode with neither list is marked PLAIN; others get the tested mark. A filled before list
// returns early, so the opcode still has room when it is placed.
void ordinary(Seq& q, uint8_t op, uint8_t tested_mark = mk::TESTED) {
  XYZD_MULTI& s = st(q.core);
  const TEST_INST_ENTRY& e = test_inst_tbl[op];
  if (!before_list(q, op)) return;
  if (e.bf_list == nullptr && e.af_list == nullptr) {
    place(q.core, op, mk::PLAIN, 0);
    return;
  }
  place(q.core, op, tested_mark, 0);
  if (s.set_no < q.limit && e.af_list != nullptr) af_inst_set(e.af_list, q.limit, q.core);
}

// Turns the latest part of the sequence into a loop: picks a start slot, opens a gap for the
// set-up, and places the rest of the before list and the branch at the end. When nothing is left
// to drop or fill, the main loop sees a sequence that ends exactly at the limit.
void insert_loop(Seq& q, uint8_t op) {
  const int core = q.core;
  XYZD_MULTI& s = st(core);
  const int k = (op == 0x18 || op == 0x1c) ? 2 : 1;
  // Two set-up slots do not fit into the one remaining slot.
  if (k == 2 && s.set_no == q.limit - 1) return;
  if (s.set_no == 0) return;
  const uint32_t r = gen_draw(core);
  int pos = static_cast<int>(((r >> 8) & 0x13ffu) % static_cast<uint32_t>(s.set_no));
  // Keeps the body within half the sequence. With a limit of 1000, 800 slots placed and pos 100,
  // the distance of 700 exceeds 500, so pos becomes 300.
  if (s.set_no - pos > q.half) pos = s.set_no - q.half;
  // A start must have mark 0 and lie outside any finished loop, whose roles are 0x0c or higher. A
  // new loop can therefore enclose an older one but not begin inside it.
  auto is_free = [&](int i) { return bf_af_flg_tbl[core][i] == 0 && s.slot_role[i] <= 0x0b; };
  int L = -1;
  if (s.slot_role[pos] <= 0xef) {
    const int low = std::max(0, s.set_no - q.half);
    for (int i = pos; i >= low; --i) {
      // Roles above 0xef belong to the region closed by a nested loop, so the search does not go
      // back past it.
      if (s.slot_role[i] > 0xef) break;
      if (is_free(i)) {
        L = i;
        break;
      }
    }
  }
  if (L < 0)
    for (int i = pos; i < s.set_no; ++i)
      if (is_free(i)) {
        L = i;
        break;
      }
  if (L < 0) {
    // No start was found, so one filler slot is added and the sequence still moves forward.
    place(core, 0x79, mk::PLAIN, 0);
    return;
  }
  bool nested = false;
  for (int i = L + 1; i < s.set_no; ++i)
    if (s.slot_role[i] > 0x0b) {
      nested = true;
      break;
    }
  const int lc = loop_cnt[core];
  // Keeps one entry of loop_start free for the end marker that Sub_Inst_Rang writes.
  if (lc >= LOOP_CAP - 1) fatal("loop table full", core, "insert_loop", __LINE__);
  s.loop_start[lc] = L;
  const int len = s.set_no - L;
  if (len > WORK_CAP) fatal("loop body too long", core, "insert_loop", __LINE__);
  // The shifted range overlaps its source, so the tail is saved before the gap is opened.
  std::memcpy(work_sub_inst[core], &s.slot_op[L], static_cast<size_t>(len));
  std::memcpy(work_bf_af_flg[core], &bf_af_flg_tbl[core][L], static_cast<size_t>(len));
  std::memcpy(work_branch_flg[core], &s.slot_role[L], static_cast<size_t>(len));
  std::memcpy(work_shm_comb[core], &s.slot_shm[L], static_cast<size_t>(len));
  for (int j = 0; j < k; ++j) {
    // These are the leading set-up rows that bf_inst_set skips for this branch.
    s.slot_op[L + j] = j == 0 ? 0x06 : 0x5e;
    bf_af_flg_tbl[core][L + j] = mk::SETUP;
    s.slot_role[L + j] = 3;
    s.slot_shm[L + j] = 0;
  }
  // Reaching the limit exactly also counts as cut, since the branch would have no slot. With limit
  // 100, 99 slots placed, L = 80 and k = 2, the tail has 19 slots, 18 are kept and set_no ends at
  // 100.
  const bool cut = s.set_no + k >= q.limit;
  const int kept = cut ? q.limit - (L + k) : len;
  std::memcpy(&s.slot_op[L + k], work_sub_inst[core], static_cast<size_t>(kept));
  std::memcpy(&bf_af_flg_tbl[core][L + k], work_bf_af_flg[core], static_cast<size_t>(kept));
  std::memcpy(&s.slot_role[L + k], work_branch_flg[core], static_cast<size_t>(kept));
  std::memcpy(&s.slot_shm[L + k], work_shm_comb[core], static_cast<size_t>(kept));
  s.set_no = std::min(s.set_no + k, q.limit);
  // The recorded start is the first body slot, after the set-up.
  s.loop_start[lc] += k;

  auto mark_loop = [&] {
    if (nested)
      for (int i = 0; i < lc; ++i)
        if (s.loop_start[i] > L) s.loop_start[i] += k;
    if (s.trace_slot >= s.loop_start[lc]) s.trace_slot += k;
    if (nested) {
      // A nested loop closes every slot so far to later loop starts, which limits nesting to two
      // levels.
      for (int i = 0; i < s.set_no; ++i) s.slot_role[i] |= 0xf0;
      for (int i = L; i < s.set_no; ++i) s.slot_attr[i] |= 0x80000000u;
    } else {
      for (int i = L; i < s.set_no; ++i) s.slot_role[i] |= 0x0c;
    }
  };

  if (cut) {
    uint8_t dropped = 0;
    // Looks for a tested instruction among the slots pushed out; its set-up rows may still be in
    // the sequence, and bf_inst_trace needs its opcode.
    for (int j = kept; j < len && j < 2 * kept; ++j) {
      uint8_t m = work_bf_af_flg[core][j];
      if (m == 0xfd || m == 0xfe || m == 0xff) {
        dropped = work_sub_inst[core][j];
        break;
      }
    }
    s.setup_flg[DROPPED_OP] = dropped;
    mark_loop();
    // The branch was not placed and loop_cnt is unchanged, so the loop_start entry written above
    // does not count.
    s.setup_flg[REFUSED_OP] = op;
    return;
  }
  const TEST_INST_ENTRY& e = test_inst_tbl[op];
  int full = 0;
  if (e.bf_list != nullptr) full = bf_inst_set(e.bf_list, op, q.limit, core);
  if (full || s.setup_flg[REFUSED_OP] != 0) {
    s.setup_flg[REFUSED_OP] = op;
    if (nested)
      for (int i = 0; i < lc; ++i)
        if (s.loop_start[i] > L) s.loop_start[i] += k;
    return;
  }
  place(core, op, mk::TESTED, 0);
  // Marking follows placement so that the branch itself also receives the loop's role.
  mark_loop();
  loop_cnt[core] = lc + 1;
  loop_kind_add(core, 1);
}

void branch_step(Seq& q, uint8_t op) {
  const uint8_t lc = Parameter.lop_cn;
  bool loop;
  if (op == 0x18) {
    if (lc == pv::NO) return;
    // SPCL takes one draw for 0x18 as for the other branches, although the result is not used;
    // 0x18 then becomes a loop each time.
    if (lc == pv::SPCL) {
      (void)gen_draw(q.core);
      loop = true;
    } else {
      loop = lc == pv::YES;
    }
  } else if (lc == pv::SPCL) {
    // Two zero bits out of two, so about one branch in four closes a loop.
    loop = (gen_draw(q.core) & 0x3000u) == 0;
  } else {
    loop = lc == pv::YES;
  }
  if (loop) {
    insert_loop(q, op);
    return;
  }
  // Every plain branch gets a return stub of 24 bytes in the branch area,
  // which holds fewer stubs than the 50000 plain branches a sequence may take.
  if (q.plain_br < kPlainBranchMax) {
    place(q.core, op, mk::PLAIN, 0);
    loop_kind_add(q.core, 2);
    ++q.plain_br;
  } else if (q.plain_br == kPlainBranchMax && wq_log_fp != nullptr) {
    std::fprintf(wq_log_fp,
                 "WQ: [NOTICE] branch area full (%d return stubs): core%02d places no further plain "
                 "branch %s:%s(%d)\n",
                 kPlainBranchMax, q.core, "Sub_Inst_Rang", __FILE__, __LINE__);
    ++q.plain_br;  // the line once per sequence
  }
}

// With vgt_mk the gather takes its after list too, and needs room for it.
void gather_step(Seq& q, uint8_t op) {
  XYZD_MULTI& s = st(q.core);
  const TEST_INST_ENTRY& e = test_inst_tbl[op];
  const bool with_mask = Parameter.vgt_mk == pv::YES;
  // With cmb_no at 1000, a gather drawn from slot 985 on is skipped and the main loop draws again.
  if (with_mask && s.set_no + 15 >= Parameter.cmb_no) return;
  if (!before_list(q, op)) return;
  place(q.core, op, with_mask ? mk::GATHER_MK : mk::GATHER, 0);
  if (with_mask && s.set_no < q.limit && e.af_list != nullptr) af_inst_set(e.af_list, q.limit, q.core);
}

void read_shm_switches() {
  if (shm_wc_read) return;
  shm_wc_read = true;
  shm_wc_pct = static_cast<uint8_t>(dma_wq_setenv("WQ_hma_SHM_Write_Combining", 50));
  shm_wc_max_pct = static_cast<uint8_t>(dma_wq_setenv("WQ_hma_SHM_Write_Combining_MAX", 50));
  shm_wc_kxm_pct = static_cast<uint8_t>(dma_wq_setenv("WQ_hma_SHM_Write_Combining_KXM", 0));
}

void shm_step(Seq& q) {
  const int core = q.core;
  XYZD_MULTI& s = st(core);
  const int hma = HMA_MODE[core];
  if (multi_card() && hma == 0) return;
  if (Parameter.shm_md == pv::NO || hma == 2 || hma == 3) {
    ordinary(q, 0x31);
    return;
  }
  read_shm_switches();
  if (setrng_core(core, 1, 100, 1) > shm_wc_pct) {
    ordinary(q, 0x31);
    return;
  }
  // Mode 1 needs a second successful draw before write combining is chosen.
  if (hma == 1 && setrng_core(core, 1, 100, 1) > shm_wc_kxm_pct) {
    ordinary(q, 0x31);
    return;
  }
  int n = setrng_core(core, 1, 100, 1) <= shm_wc_max_pct ? 16 : 8;
  // Near the end the run is shortened to the slots left, so 5 free slots give a run of 5.
  n = std::min(n, Parameter.cmb_no - s.set_no);
  for (int i = 0; i < n - 1; ++i) {
    // Written before place, which advances set_no. A run of 8 is numbered 1 to 7 and ends with
    // 0xff.
    s.slot_shm[s.set_no] = static_cast<uint8_t>(i + 1);
    place(core, 0x31, mk::PLAIN, 0);
  }
  if (n >= 1) {
    s.slot_shm[s.set_no] = 0xff;
    ordinary(q, 0x31);
  }
}

}  // namespace

void Sub_Inst_Rang(int core) {
  XYZD_MULTI& s = st(core);
  // 1. Reset.  The arrays are zero beyond what the last sequence used.
  const size_t used = static_cast<size_t>(slot_used[core]);
  std::memset(s.slot_op, 0, used);
  std::memset(s.slot_role, 0, used);
  std::memset(s.loop_kind, 0, used);
  std::memset(s.slot_attr, 0, used * sizeof(uint32_t));
  std::memset(s.slot_shm, 0, used);
  std::memset(bf_af_flg_tbl[core], 0, used);
  // Left at full size while building, so an unfinished sequence is cleared completely next time.
  slot_used[core] = SLOT_CAP;  // until this sequence is complete
  loop_cnt[core] = 0;
  s.set_no = 0;
  s.setup_flg[REFUSED_OP] = 0;
  s.setup_flg[DROPPED_OP] = 0;
  s.loop_kind_wr = 0;
  sgbcf_exist_flg[core] = 0;
  io_exist_flg[core] = 0;
  OwnNode_INA_Count[core] = 0;

  // 2. Access mode.
  switch (Parameter.ind_md) {
    case pv::PS4: s.io_w[1] = 0; break;
    case pv::PS5: s.io_w[1] = 1; break;
    case pv::RAND: s.io_w[1] = static_cast<int32_t>(gen_draw(core) & 1u); break;
    default: s.io_w[1] = 0; break;
  }

  // 3. BCR/BCF variant.
  if (Parameter.bcf_md == pv::FSB) {
    bcf_bfinst_fdv_flg[core] = 0;
  } else if (Parameter.bcf_md == pv::FDV) {
    bcf_bfinst_fdv_flg[core] = 0xff;
  } else if (Parameter.bcf_md == pv::DVSB) {
    const bool dv = which(core) != 0;
    _code_data* to = dv ? bf_bcf2 : bf_bcf;
    _code_data* from = dv ? bf_bcf : bf_bcf2;
    bcf_bfinst_fdv_flg[core] = dv ? 0xff : 0;
    // The table is shared by the cores, so this choice is not limited to the current one.
    test_inst_tbl[0x18].bf_list = to;
    test_inst_tbl[0x1c].bf_list = to;
    for (_code_data*& a : bfaf_adrs)
      if (a == from) a = to;
  }

  // 4. User blocks around the program.
  const bool blocks = blocks_for(core);
  const int inste_rows = static_cast<int>(mass_af_inst.rows);
  bool lowered = false;
  if (blocks) {
    for (uint32_t i = 0; i < mass_bf_inst.rows; ++i) place(core, 0xdf, mk::INSTS, 0);
    if (inste_rows > 0) {
      // Reserves the closing block's slots: with cmb_no at 1000 and 20 rows, the main loop stops
      // at 980. Parameter is shared, so the value has to be put back before leaving, including on
      // the error path below.
      Parameter.cmb_no -= inste_rows;
      lowered = true;
    }
  }
  Seq q{core, Parameter.cmb_no, Parameter.cmb_no / 2};

  // 5. Main loop.
  if (s.set_no < Parameter.cmb_no && First_inst_num[core] <= 0) {
    if (lowered) Parameter.cmb_no += inste_rows;
    fatal("no test instruction in the lottery", core, "Sub_Inst_Rang", __LINE__);
  }
  // Some steps return without placing a slot, so the lottery must also hold an opcode that does
  // place one.
  while (s.set_no < Parameter.cmb_no) {
    const uint32_t r = gen_draw(core);
    const uint8_t op = lottery(core, r, 0x7ffff);
    switch (op) {
      case 0xa9:
        break;
      case 0xdf:
        if (blocks) mass_inst_set(core);
        break;
      case 0x31:
        shm_step(q);
        break;
      case 0x08: case 0x18: case 0x19: case 0x1b: case 0x1c:
        branch_step(q, op);
        break;
      case 0xa1: case 0xa2: case 0xa3:
        gather_step(q, op);
        break;
      default:
        ordinary(q, op);
        break;
    }
  }

  // 6. Consistency of the SHM runs, the block at the end, the loop list's end.
  const int end = std::min<int>(Parameter.cmb_no, SLOT_CAP);
  // Run numbers are stored before placement; one found on another opcode means a list row took the
  // slot meant for the SHM.
  for (int i = 0; i < end; ++i) {
    if (s.slot_shm[i] != 0 && s.slot_op[i] != 0x31 && wq_log_fp != nullptr)
      std::fprintf(wq_log_fp, " %02d SHM %05d / %05d 0x%02X %-6s shm_comb_tblp = %3d ERROR %s:%s(%d)\n",
                   core, i + 1, s.set_no, s.slot_op[i], test_inst_tbl[s.slot_op[i]].nemonic,
                   s.slot_shm[i], "Sub_Inst_Rang_Main", __FILE__, __LINE__);
  }
  if (lowered) {
    for (int i = 0; i < inste_rows; ++i) place(core, 0xdf, mk::INSTE, 0);
    Parameter.cmb_no += inste_rows;
  }
  // Larger than any slot number, so a search through the starts stops here.
  s.loop_start[loop_cnt[core]] = 0x7fffffff;
  // Every cleared array shares one length, so it must cover the longer of the slot and loop-kind
  // lists.
  slot_used[core] = std::max(s.set_no, s.loop_kind_wr);
}
