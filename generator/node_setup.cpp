// Node-access and I/O set-up makers: remote node access, ARNA parameter
// blocks, I/O routine set-ups, send entries, return blocks, the SGBCF
// counters and the change-space draw.
//
// The node and I/O configuration they read is empty in this system; every
// draw over such a table is bounded and takes a defined result when the
// table offers nothing (see each maker).
#include "wq_node.h"

#include <cstdio>
#include <cstring>

#include "wq_driver.h"
#include "gen_slot.h"
#include "wq_gen.h"
#include "wq_layout.h"
#include "wq_parm.h"
#include "wq_small.h"

// Produces the operands of set-up instructions for remote access, I/O, sends and returns, along
// with the parameter blocks and address tables they refer to. Many makers are small state
// machines: a call leaves an operand in word1, returns the register fields, and advances a step
// counter in setup_flg until the sequence wraps to zero. Shared per-core counters such as
// OwnNode_INA_Count and arna_w tie blocks, status addresses and table entries together. A maker
// must therefore use a counter for all parts of an item before moving it on. node_tables_reset
// returns the tables defined here to zero.
PS4IO_INF ps4io_inf[PS4IO_SLOTS];
int32_t pci_size[32];
uint8_t rna_node_adr_chg_flg[32];
int32_t RNA_RQUE_Count[32];
DATA8B Advf_RQUE_data_area_adrs[32];
DATA8B Advf_INA_data_adrs[32];
DATA8B AnoNode_Test_INA_data_adrs[NODE_MAX][32];
DATA8B Advf_ARNA_sts_area_adrs[32];
DATA8B Advf_ARNA_pblock_sts_area_adrs[32];
DATA8B arna_par_area_adrs[32];
DATA8B arna_notread_par_area_adrs[32];
DATA8B arna_list_area_adrs[32];
int32_t Global_Node_number;
int32_t Node_info;
TEST_NODE_INFO Test_node_info;
uint8_t jid_use_flg[JID_MAX];
uint8_t test_gpspt_jid[NODE_MAX];
uint32_t Test_Gbc_num;
uint8_t arna_par_area[32][ARNA_PAR_AREA_BYTES];
uint8_t arna_notread_area[32][ARNA_NOTREAD_AREA_BYTES];
uint8_t arna_list_area[32][ARNA_LIST_AREA_BYTES];
DATA8B arna_list[32][ARNA_LIST_MAX];
uint32_t arna_notread_list[32][ARNA_NOTREAD_MAX];

namespace {
// Places the code in bits 16-23 of a command word. Bit 17, the code's bit 1, is later tested for
// the element size: 0x42 means 8 bytes and 0x40 means 4.
constexpr uint32_t C(uint32_t code) { return code << 16; }
}  // namespace

// lea_arna limits itself to the last four entries when the core has a job number, and lea_rna does
// so outside PRM mode, so the order of this table matters.
const uint32_t ina_cmd_data[16] = {C(0x40), C(0x41), C(0x42), C(0x43), C(0x44), C(0x45),
                                   C(0x46), C(0x47), C(0x48), C(0x49), C(0x4a), C(0x4b),
                                   C(0x4c), C(0x4d), C(0x4e), C(0x4f)};
const uint32_t wdist_cmd_data[16] = {C(0x60), C(0x61), C(0x62), C(0x63), C(0x64), C(0x65),
                                     C(0x66), C(0x67), C(0x68), C(0x69), C(0x6a), C(0x6b),
                                     C(0x6c), C(0x6d), C(0x6e), C(0x6f)};
const uint32_t tdist_cmd_data[16] = {C(0x70), C(0x71), C(0x72), C(0x73), C(0x74), C(0x75),
                                     C(0x76), C(0x77), C(0x78), C(0x79), C(0x7a), C(0x7b),
                                     C(0x7c), C(0x7d), C(0x7e), C(0x7f)};
const uint32_t atomic_cmd_data[3] = {C(0x8f), C(0x9f), C(0xaf)};
const uint32_t sync2_cmd_data[8] = {C(0xe1), C(0xe3), C(0xe5), C(0xe7),
                                    C(0xe9), C(0xeb), C(0xed), C(0xef)};
const uint32_t pblock_cmd_data[8] = {C(0x52), C(0x53), C(0x56), C(0x57),
                                     C(0x5a), C(0x5b), C(0x5e), C(0x5f)};
// The order is deliberate: with a job number set, lea_arna picks from the last two entries, 0x6f
// and 0x7f.
const uint32_t p8bblock_cmd_data[8] = {C(0x63), C(0x67), C(0x6b), C(0x73),
                                       C(0x77), C(0x7b), C(0x6f), C(0x7f)};
const uint32_t psyncb_cmd_data[4] = {C(0xd3), C(0xd7), C(0xdb), C(0xdf)};
const uint32_t list_cmd_data[4] = {C(0x5c), C(0x5d), C(0x5e), C(0x5f)};
const uint32_t or8b_cmd_data[1] = {C(0x7f)};

void node_tables_reset() {
  std::memset(ps4io_inf, 0, sizeof(ps4io_inf));
  std::memset(pci_size, 0, sizeof(pci_size));
  std::memset(rna_node_adr_chg_flg, 0, sizeof(rna_node_adr_chg_flg));
  std::memset(RNA_RQUE_Count, 0, sizeof(RNA_RQUE_Count));
  // Inside the loop t is a pointer, so sizeof(t) would not give the array size; the length is
  // spelled out for 32 entries.
  for (DATA8B* t : {Advf_RQUE_data_area_adrs, Advf_INA_data_adrs, Advf_ARNA_sts_area_adrs,
                    Advf_ARNA_pblock_sts_area_adrs, arna_par_area_adrs, arna_notread_par_area_adrs,
                    arna_list_area_adrs})
    std::memset(t, 0, 32 * sizeof(DATA8B));
  std::memset(AnoNode_Test_INA_data_adrs, 0, sizeof(AnoNode_Test_INA_data_adrs));
  Global_Node_number = 0;
  Node_info = 0;
  std::memset(&Test_node_info, 0, sizeof(Test_node_info));
  std::memset(jid_use_flg, 0, sizeof(jid_use_flg));
  std::memset(test_gpspt_jid, 0, sizeof(test_gpspt_jid));
  Test_Gbc_num = 0;
  std::memset(arna_par_area, 0, sizeof(arna_par_area));
  std::memset(arna_notread_area, 0, sizeof(arna_notread_area));
  std::memset(arna_list_area, 0, sizeof(arna_list_area));
  std::memset(arna_list, 0, sizeof(arna_list));
  std::memset(arna_notread_list, 0, sizeof(arna_notread_list));
}

// Zero and negative settings both become 0, which the callers treat as a unit without room.
uint32_t ina_unit_size() {
  return Parameter.ina_sz_byte > 0 ? static_cast<uint32_t>(Parameter.ina_sz_byte) : 0u;
}

using namespace gen;

namespace {

// A slot number outside the table counts as not nested and is not used as an index.
inline bool cur_nested(int core) {
  const int s = st(core).inst_no;
  return in_slots(s) && (st(core).slot_attr[s] & 0x80000000u) != 0;
}

// Only the low 32 bits of the address survive, as an operand word has no room for more.
inline uint32_t ptr_word(const void* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

inline DATA8B add(DATA8B a, uint32_t b) { return addition8b(a, {0, b}); }

// Goes through memcpy because the block is a byte array with no promised word alignment.
inline void put_word(uint8_t* block, int i, uint32_t v) { std::memcpy(block + 4 * i, &v, 4); }
inline uint32_t get_word(const uint8_t* block, int i) {
  uint32_t v;
  std::memcpy(&v, block + 4 * i, 4);
  return v;
}

// Copies n bytes into an image at off when they fit; false otherwise.
bool image_put(uint8_t* image, size_t cap, size_t off, const void* src, size_t n) {
  // Testing off first keeps cap - off from wrapping, and comparing n with the rest avoids an
  // overflow in off + n. With cap 100 and off 90, n may be at most 10.
  if (off > cap || n > cap - off) return false;
  std::memcpy(image + off, src, n);
  return true;
}

inline bool is_wait_mark(uint8_t m) { return m >= 'a' && m <= 'd'; }

// The own node's row of the remote INA addresses (0 outside the table).
DATA8B remote_ina_base(int core) {
  const int n = Global_Node_number;
  return (n >= 0 && n < NODE_MAX) ? AnoNode_Test_INA_data_adrs[n][core] : DATA8B{0, 0};
}

// The node number of a remote address: the own node when the test runs on
// one node ('F'), else a drawn one.
uint32_t target_node(int core) {
  // The single-node case takes no draw, so the test type changes the values drawn afterwards.
  return Test_Type == 'F' ? static_cast<uint32_t>(Global_Node_number) : ran_node(core);
}

// Entry OwnNode_INA_Count of the core's local or remote INA table; a missing
// table or a full one is not written.
void ina_put(int core, bool remote, DATA8B a) {
  const int32_t n = OwnNode_INA_Count[core];
  // A table has 1000 entries of 8 bytes, or 8000 bytes. That size is also the distance to the
  // remote half in InitInaData and the stride between cores in the other tables.
  if (n < 0 || n >= 1000) return;
  uint8_t* t;
  if (Parameter.hal_md == pv::YES) {
    t = InitInaData[core] + (remote ? 8000 : 0);
  } else {
    void* p = remote ? get_ina_remote_adrs_ptr() : get_ina_local_adrs_ptr();
    if (p == nullptr) return;
    t = static_cast<uint8_t*>(p) + 8000 * core;
  }
  std::memcpy(t + 8 * n, &a, 8);
}

// A present I/O slot owned by the core, drawn among those present; slot 0
// when the core owns none (nothing then loops over the empty table).
uint32_t io_slot(int core) {
  int owned[PS4IO_SLOTS];
  int n = 0;
  for (int i = 0; i < PS4IO_SLOTS; ++i)
    if (ps4io_inf[i].present == 0xff && ps4io_inf[i].owner == core) owned[n++] = i;
  if (n == 0) return 0;
  return static_cast<uint32_t>(owned[gen_draw(core) % static_cast<uint32_t>(n)]);
}

// Distance (1-5) to the next slot marked as a loop-closing filler, 0 if none.
int next_fill_distance(int core) {
  const int from = st(core).inst_no;
  for (int k = 1; k <= 5; ++k)
    if (mark_at(core, from + k) == mk::FILL) return k;
  return 0;
}

// Blocks a loop around the slot will issue, by the slot's role; -1 for a
// role that issues none.
int32_t passes_of_role(int core) {
  // Role 0xf0 is one pass when the slot is not nested, and otherwise uses its own count,
  // arna_w[1]. Roles 0x0c and 0xfc use arna_w[0].
  const XYZD_MULTI& s = st(core);
  const uint8_t role = cur_role(core);
  if (role == 0 || (role == 0xf0 && !cur_nested(core))) return 1;
  if (role == 0x0c || role == 0xfc) return s.arna_w[0];
  if (role == 0xf0) return s.arna_w[1];
  return -1;
}

// Port offset of lea_sio / lea_lio step 1: 0x10-0x1f, or 0x20-0x27 when the
// routine code's low two bits are set.
uint32_t io_port(int core) {
  const uint32_t r = gen_draw(core);
  const uint32_t code = static_cast<uint32_t>(st(core).io_w[3]);
  // Either low bit being set is enough for the second range: 0xe4 gives 0x10-0x1f, while 0x41
  // gives 0x20-0x27.
  return (code & 3u) == 0 ? 0x10u + ((r >> 16) & 0xfu) : 0x20u + ((r >> 16) & 7u);
}

}  // namespace

// ---- remote node access ---------------------------------------------------------
uint32_t ran_node(int core) {
  int nodes[NODE_MAX];
  int n = 0;
  for (int i = 0; i < NODE_MAX && n < Test_node_info.count; ++i)
    if (Test_node_info.flag[i] == 0xff) nodes[n++] = i;
  // No node under test: the own node, without a draw.
  if (n == 0) return static_cast<uint32_t>(Global_Node_number);
  bool other = false;
  // The loop below rejects the own node under direct connection. Without this check it would never
  // end if the own node were the sole candidate.
  for (int i = 0; i < n; ++i) other = other || nodes[i] != Global_Node_number;
  uint32_t node;
  do {
    node = static_cast<uint32_t>(nodes[((gen_draw(core) >> 8) & 0x7ffu) % static_cast<uint32_t>(n)]);
  } while (direct_connect_flg != 0 && other && node == static_cast<uint32_t>(Global_Node_number));
  return node;
}

namespace {
// A displacement in 1..span rounded down to the element size; 0 when the
// span is empty.
uint32_t disp_in(int core, int64_t span) {
  const XYZD_MULTI& s = st(core);
  if (span < 1) return 0;
  // With a span of 100 and a remainder of 10, d is 11 and rounds down to 8 for 8-byte elements.
  // Rounding down keeps it within the span but can give 0.
  const uint32_t d = gen_draw(core) % static_cast<uint32_t>(span) + 1u;
  return d & (s.arna_base == 4 ? ~3u : ~7u);
}
}  // namespace

// The span is what the unit has left after arna_cnt elements, so arna_base and arna_cnt must be
// set before the call.
uint32_t ran_disp(int core) {
  const XYZD_MULTI& s = st(core);
  return disp_in(core, static_cast<int64_t>(ina_unit_size()) -
                           static_cast<int64_t>(s.arna_base) * s.arna_cnt);
}

// List elements are placed one at a time, so room for a single element is enough.
uint32_t ran_list_disp(int core) {
  return disp_in(core, static_cast<int64_t>(ina_unit_size()) - st(core).arna_base);
}

// Makes the operands for a remote access one call at a time, with the mark choosing the sequence.
// Marks '1', '3', '4' and '6' take two calls and other marks three; the last call resets the step
// so that the next sequence starts clean.
uint32_t lea_rna(int core) {
  XYZD_MULTI& s = st(core);
  const uint8_t m = cur_mark(core);
  uint8_t& step = s.setup_flg[0];
  auto chg_flag = [&](uint32_t d) { rna_node_adr_chg_flg[core] = (d & 0x40000u) ? 0xff : 0; };
  if (m == '1' || m == '3') {
    if (step == 0) {
      uint32_t d;
      if (m == '1') {
        const uint32_t r = gen_draw(core);
        // PRM mode may use all 16 commands, other modes entries 12 to 15.
        const uint32_t i = Parameter.sys_md == pv::PRM ? (r >> 8) & 15u : ((r >> 8) & 3u) + 12u;
        d = ina_cmd_data[i];
      } else {
        d = or8b_cmd_data[0];
      }
      chg_flag(d);
      s.word1 = d;
      step = 1;
      return xreg(25);
    }
    if (m == '1') {
      // Bit 17 of the generated command word decides the element size, the same test
      // make_arna_par_2dist applies to its command.
      s.arna_base = (gen_word_back(core, 4) & 0x20000u) ? 8 : 4;
      // A unit that holds at most one element (or none) gives a count of 1.
      uint32_t q = ina_unit_size() / static_cast<uint32_t>(s.arna_base);
      // A 4096-byte unit of 8-byte elements gives q = 512 and a count from 1 to 512; larger units
      // stop at 1024.
      if (q > 1024) q = 1024;
      const uint32_t n = q <= 1 ? 1u : gen_draw(core) % q + 1u;
      s.arna_cnt = static_cast<int32_t>(n);
      s.word1 = n;
    } else {
      // The single command for mark '3' has bit 17 set, so it is one 8-byte element.
      s.arna_base = 8;
      s.arna_cnt = 1;
      s.word1 = 1;
    }
    step = 0;
    return xreg(26);
  }
  if (m == '4') {
    if (step == 0) {
      s.word1 = (gen_draw(core) & 0x1f00u) | 0xc00000u;
      step = 1;
      return xreg(26);
    }
    s.word1 = 0;
    step = 0;
    return xreg(27);
  }
  if (m == '6') {
    if (step == 0) {
      const uint32_t k = gen_draw(core) % 5u;
      // In PRM mode k from 0 to 3 gives commands 0xe0 to 0xe3. A k of 4, like other modes, gives
      // 0xe8.
      uint32_t d = Parameter.sys_md == pv::PRM && k != 4 ? (k * 0x10000u) | 0xe00000u : 0xe80000u;
      int jids[JID_MAX];
      int n = 0;
      for (int j = 0; j < JID_MAX; ++j)
        if (jid_use_flg[j] == static_cast<uint8_t>(core | 0x40)) jids[n++] = j;
      if (n > 0) {
        d |= static_cast<uint32_t>(jids[gen_draw(core) % static_cast<uint32_t>(n)]) << 8;
      } else {
        // Without such a job number the drawn command is dropped too, and 0xe8 goes with the
        // core's own test job number.
        d = 0xe80000u | static_cast<uint32_t>(test_jid_number[core]) << 8;
      }
      s.word1 = d;
      step = 1;
      return xreg(25);
    }
    // Points at the latest 128-byte queue entry: a count of 1 gives the start of the area.
    s.word1 = Advf_RQUE_data_area_adrs[core].lo + 128u * static_cast<uint32_t>(RNA_RQUE_Count[core] - 1);
    step = 0;
    return xreg(27);
  }
  switch (step) {
    case 0: {
      const uint32_t r = gen_draw(core);
      uint32_t d = (r & 0x800000u) ? 0xcb0000u : 0xca0000u;
      int nodes[NODE_MAX];
      int n = 0;
      for (int i = 0; i < NODE_MAX; ++i)
        if (test_gpspt_jid[i] != 0) nodes[n++] = i;
      // No usable node: node 0.
      if (n > 0) d |= static_cast<uint32_t>(nodes[gen_draw(core) % static_cast<uint32_t>(n)]) << 8;
      s.word1 = d;
      step = 1;
      return xreg(25);
    }
    case 1: {
      const uint32_t r = gen_draw(core);
      s.word1 = ((gen_word_back(core, 4) >> 16) & 0xffu) == 0xc8u && !(r & 0x8000u) ? 0u : 0x1ff8000u;
      step = 2;
      return xreg(26);
    }
    case 2:
      s.word1 = 0;
      step = 0;
      return xreg(27);
    default:
      return 0;
  }
}

namespace {
// Offset of the INA pair that bf_lds_rna writes in its two steps.
uint32_t rna_offset[32];
}  // namespace

// Makes one pair of table entries in two calls, the remote address first and the local one second.
// It keeps its step in setup_flg[5], apart from the setup_flg[0] of lea_rna, and needs the element
// size and count that lea_rna chose.
uint32_t bf_lds_rna(int core) {
  XYZD_MULTI& s = st(core);
  uint8_t& step = s.setup_flg[5];
  const uint32_t n = static_cast<uint32_t>(OwnNode_INA_Count[core]);
  if (step == 0) {
    const uint32_t off = n * ina_unit_size() + ran_disp(core);
    // The offset is kept per core for the second call, so both addresses point to the same place
    // within their areas.
    rna_offset[core] = off;
    DATA8B a = add(remote_ina_base(core), off);
    // The node number takes the upper 16 bits of the high word, above the address bits.
    a.hi = (a.hi & 0xffffu) | (target_node(core) & 0xffffu) << 16;
    ina_put(core, true, a);
    // The entry's place in its table.
    s.word1 = 8000u + 8u * n;
    step = 1;
    return xreg(26);
  }
  ina_put(core, false, add(Advf_INA_data_adrs[core], rna_offset[core]));
  s.word1 = 8u * n;
  // The count moves on after the second entry; moving it earlier would put the two addresses at
  // different indexes.
  ++OwnNode_INA_Count[core];
  step = 0;
  return xreg(27);
}

// ---- ARNA parameter blocks ---------------------------------------------------------
void arna_par_init(XYZD_MULTI* s) { std::memset(s->arna_par, 0, sizeof(s->arna_par)); }

namespace {

// Head words 0-1 (status address with the command) and 4-7 (local and
// remote data address with the node number).
void arna_head(int core, uint32_t cmd, uint32_t plus) {
  // Uses arna_base and arna_cnt through ran_disp, so the callers set both beforehand. The same
  // offset serves the local and the remote address, which keeps the two transfers aligned.
  XYZD_MULTI& s = st(core);
  // Each block has a 16-byte status entry, numbered by the blocks stored so far, arna_w[2], less
  // the start value arna_w[5].
  const DATA8B sts = add(Advf_ARNA_sts_area_adrs[core], 16u * static_cast<uint32_t>(s.arna_w[2] - s.arna_w[5]));
  put_word(s.arna_par, 0, sts.hi | (cmd & 0xff0000u));
  put_word(s.arna_par, 1, sts.lo);
  const uint32_t off = static_cast<uint32_t>(OwnNode_INA_Count[core]) * ina_unit_size() + ran_disp(core) + plus;
  const DATA8B local = add(Advf_INA_data_adrs[core], off);
  DATA8B remote = add(remote_ina_base(core), off);
  // Clears an 11-bit field at bit 16 and puts the node number there; higher bits of the address
  // word are kept.
  remote.hi = (remote.hi & ~0x07ff0000u) | (target_node(core) & 0x7ffu) << 16;
  put_word(s.arna_par, 4, local.hi);
  put_word(s.arna_par, 5, local.lo);
  put_word(s.arna_par, 6, remote.hi);
  put_word(s.arna_par, 7, remote.lo);
}

// Count of a plain transfer: 1..min(unit / element size, limit); 1 when that
// range is empty.
uint32_t plain_count(int core, uint32_t limit) {
  const XYZD_MULTI& s = st(core);
  uint32_t q = ina_unit_size() / static_cast<uint32_t>(s.arna_base);
  // With a 4096-byte unit, 8-byte elements and a limit of 256, the 512 possible elements are cut
  // to 256.
  if (q > limit) q = limit;
  return q <= 1 ? 1u : gen_draw(core) % q + 1u;
}

uint32_t limit_word(int i) {
  const int32_t v = Parameter.size_tbl[i].bytes;
  return v > 0 ? static_cast<uint32_t>(v) : 0u;
}

}  // namespace

// Makes either a plain transfer or a two-distance pattern, depending on the mark, and then the
// common head. Both addresses also go into the INA tables, and the INA count moves on by one, so
// the next block starts in the next unit.
void make_arna_par_2dist(int core, uint32_t cmd) {
  XYZD_MULTI& s = st(core);
  const uint8_t m = cur_mark(core);
  arna_par_init(&s);
  s.arna_base = (cmd & 0x20000u) ? 8 : 4;
  const uint32_t base = static_cast<uint32_t>(s.arna_base);
  if (m == '7' || m == ':' || m == '<' || m == 'a' || m == 'd') {
    const uint32_t lim = limit_word(0);
    uint32_t n = plain_count(core, lim);
    // For marks 'a' and 'd', a count that reaches the limit is written as 0 when bit 20 of another
    // draw is set. That draw happens in this case alone.
    if ((m == 'a' || m == 'd') && n == lim && (gen_draw(core) & 0x100000u)) n = 0;
    s.arna_cnt = static_cast<int32_t>(n);
    put_word(s.arna_par, 3, n);
    // The second status address uses the same index as the one in the head but lies in the
    // separate pblock area.
    const DATA8B p = add(Advf_ARNA_pblock_sts_area_adrs[core],
                         16u * static_cast<uint32_t>(s.arna_w[2] - s.arna_w[5]));
    put_word(s.arna_par, 8, p.hi);
    put_word(s.arna_par, 9, p.lo);
  } else {
    // Two distances: counts and strides in elements, each under a drawn
    // mask, the whole pattern inside one unit.
    static const uint32_t kMasks[7] = {0xf, 0xff, 0xfff, 0xffff, 0xfffff, 0xffffff, 0xfffffff};
    uint32_t mask[6];
    // All six masks are drawn before use. Small masks favour short counts and distances, while the
    // modulus in within still enforces the bound.
    for (uint32_t& k : mask) k = kMasks[gen_draw(core) % 7u];
    uint32_t per = ina_unit_size() / base;
    if (per == 0) per = 1;
    auto within = [&](uint32_t mk, uint32_t hi) {
      return hi <= 1 ? 1u : (gen_draw(core) & mk) % hi + 1u;
    };
    // c1 elements s1 apart, c2 such runs s2 apart (s2 >= c1 x s1), all
    // inside the unit; mask 5 draws the first element of the pattern.
    const uint32_t c1 = within(mask[0], per < 32 ? per : 32);
    uint32_t s1 = within(mask[1], per / c1);
    // These modes need an odd stride. An even s1 is at least 2, so stepping down when s1 + 1 no
    // longer fits still leaves 1 or more.
    if ((Parameter.arnamd == pv::NO4BED || Parameter.arnamd == pv::NOED) && (s1 & 1u) == 0)
      s1 = s1 + 1 <= per / c1 ? s1 + 1 : s1 - 1;
    const uint32_t span1 = c1 * s1;
    const uint32_t room2 = per / span1;
    const uint32_t c2 = within(mask[2], room2 < 32 ? room2 : 32);
    // Gives s2 from span1 to per / c2, so runs do not overlap. The range is not empty because c2
    // is at most per / span1.
    const uint32_t s2 = span1 - 1 + within(mask[3], per / c2 - span1 + 1);
    // Leaves room for the whole pattern. With per 512, c1 4, s1 3, c2 5 and s2 20, the last
    // element lies 89 past the first, so first is at most 422 and the end is element 511.
    const uint32_t first = within(mask[5], per - (c2 - 1) * s2 - (c1 - 1) * s1) - 1;
    uint32_t total = within(mask[4], c1 * c2);
    for (int i = 1; i < 4; ++i) {
      // The limits are in bytes and the total in elements, hence the division. A limit below one
      // element still leaves a total of 1.
      const uint32_t l = limit_word(i) / base;
      if (total > l) total = l == 0 ? 1 : l;
    }
    s.arna_cnt = static_cast<int32_t>(total);
    put_word(s.arna_par, 3, total);
    put_word(s.arna_par, 10, c1);
    // Distances are counted in elements up to here and stored in bytes.
    put_word(s.arna_par, 11, s1 * base);
    put_word(s.arna_par, 12, c2);
    put_word(s.arna_par, 13, s2 * base);
    put_word(s.arna_par, 14, first * base);
  }
  // The head follows the count because its displacement depends on arna_cnt.
  arna_head(core, cmd, (m == 'a' || m == 'd') ? 8u : 0u);
  const DATA8B local{get_word(s.arna_par, 4), get_word(s.arna_par, 5)};
  const DATA8B remote{get_word(s.arna_par, 6), get_word(s.arna_par, 7)};
  ina_put(core, false, local);
  ina_put(core, true, remote);
  // Advanced after both entries are written, so local and remote share one index.
  ++OwnNode_INA_Count[core];
}

// Leaves OwnNode_INA_Count unchanged, so make_arna_list and load_arna_data, called after it, work
// on the same unit and list slot.
void make_arna_par_list(int core, uint32_t cmd) {
  XYZD_MULTI& s = st(core);
  arna_par_init(&s);
  s.arna_base = (cmd & 0x20000u) ? 8 : 4;
  // One list fills at most its 2048-byte slot of the list area.
  uint32_t lim = limit_word(0);
  if (lim > 256) lim = 256;
  const uint32_t n = plain_count(core, lim);
  s.arna_cnt = static_cast<int32_t>(n);
  put_word(s.arna_par, 3, n);
  arna_head(core, cmd, 0);
}

namespace {
// One 8-byte element with random operands: the operands take words 2-5,
// over the local address of the head.
void arna_random_block(int core, uint32_t cmd) {
  XYZD_MULTI& s = st(core);
  arna_par_init(&s);
  s.arna_base = 8;
  s.arna_cnt = 1;
  uint32_t w[4];
  for (uint32_t& v : w) v = gen_draw(core);
  arna_head(core, cmd, 0);
  // Written after the head because words 4 and 5 replace the local address it stored; the remote
  // address in words 6 and 7 stays.
  for (int i = 0; i < 4; ++i) put_word(s.arna_par, 2 + i, w[i]);
}
}  // namespace

void make_arna_par_atomic(int core, uint32_t cmd) { arna_random_block(core, cmd); }

void make_arna_par_8bblock(int core, uint32_t cmd) {
  arna_random_block(core, cmd);
  XYZD_MULTI& s = st(core);
  // Aligns the remote address down to 16 bytes, so a low word ending in 0x28 ends in 0x20.
  put_word(s.arna_par, 7, get_word(s.arna_par, 7) & ~0xfu);
}

void make_arna_list(int core) {
  XYZD_MULTI& s = st(core);
  const DATA8B base = add(remote_ina_base(core), static_cast<uint32_t>(OwnNode_INA_Count[core]) * ina_unit_size());
  // The node is chosen once, so the whole list goes to one node while each element gets its own
  // displacement.
  const uint32_t node = target_node(core);
  const int n = s.arna_cnt < ARNA_LIST_MAX ? s.arna_cnt : ARNA_LIST_MAX;
  for (int i = 0; i < n; ++i) {
    DATA8B a = add(base, ran_list_disp(core));
    a.hi = (a.hi & ~0x07ff0000u) | (node & 0x7ffu) << 16;
    arna_list[core][i] = a;
  }
}

// With list set, copies the address list into a 2048-byte slot chosen by the INA count. Otherwise
// it stores the current block once per loop pass, 128 bytes apart, and adjusts it between copies.
// Data that does not fit its image is not written.
void load_arna_data(char list, int core) {
  XYZD_MULTI& s = st(core);
  if (list != 0) {
    const int n = s.arna_cnt < 0 ? 0 : (s.arna_cnt < ARNA_LIST_MAX ? s.arna_cnt : ARNA_LIST_MAX);
    const size_t off = 2048u * static_cast<uint32_t>(OwnNode_INA_Count[core]);
    image_put(arna_list_area[core], ARNA_LIST_AREA_BYTES, off, arna_list[core], 8u * static_cast<size_t>(n));
    return;
  }
  const int32_t passes = passes_of_role(core);
  const int64_t first = static_cast<int64_t>(s.arna_w[2]) - s.arna_w[4];
  const uint32_t code = (get_word(s.arna_par, 0) >> 16) & 0xffu;
  const bool atomic = code == 0x8f || code == 0x9f || code == 0xaf;
  for (int32_t k = 0; k < passes; ++k) {
    const int64_t at = 128 * (first + k);
    if (at < 0 || !image_put(arna_par_area[core], ARNA_PAR_AREA_BYTES, static_cast<size_t>(at), s.arna_par, 128))
      break;
    // Each pass reports to its own 16-byte status entry. Atomic commands also move on by one
    // 8-byte remote element, so passes do not work on the same one.
    put_word(s.arna_par, 1, get_word(s.arna_par, 1) + 16u);
    if (atomic) put_word(s.arna_par, 7, get_word(s.arna_par, 7) + 8u);
  }
  // The block count advances by the full number of passes even if the copying stopped early. A
  // role with -1 passes stores nothing and leaves it unchanged.
  if (passes > 0) s.arna_w[2] += passes;
}

namespace {
// Stores the block just made: a wait-form block into the not-read area,
// any other into the parameter area once per loop pass.
void store_block(int core) {
  XYZD_MULTI& s = st(core);
  if (is_wait_mark(cur_mark(core))) {
    const int32_t i = s.arna_w[6];
    // Wait-form blocks keep just words 0 to 9, 40 bytes, which still includes the second status
    // address in words 8 and 9.
    if (i >= 0) image_put(arna_notread_area[core], ARNA_NOTREAD_AREA_BYTES, 40u * static_cast<uint32_t>(i), s.arna_par, 40);
    ++s.arna_w[6];
    return;
  }
  load_arna_data(0, core);
}
}  // namespace

// Setting bit 17 here makes the elements 8 bytes long, whatever command was drawn.
void set_arna_par_2dist(int core, uint32_t cmd) {
  make_arna_par_2dist(core, cmd | 0x20000u);
  store_block(core);
}

void set_arna_par_list(int core, uint32_t cmd) {
  make_arna_par_list(core, cmd);
  store_block(core);
  // Has to follow make_arna_par_list, which sets the element size and count the list is built
  // from.
  make_arna_list(core);
  load_arna_data(1, core);
}

void set_arna_par_atomic(int core, uint32_t cmd) {
  make_arna_par_atomic(core, cmd);
  store_block(core);
}

void set_arna_par_8bblock(int core, uint32_t cmd) {
  make_arna_par_8bblock(core, cmd);
  store_block(core);
}

// Two calls per instruction group: the first checks whether another block fits, the second makes
// and stores it. arna_w[3] carries the result between them, with -1 meaning refused. Marks 'q' and
// 'r' make no block and point at wait-form blocks already stored.
uint32_t lea_arna(int core) {
  XYZD_MULTI& s = st(core);
  const uint8_t m = cur_mark(core);
  uint8_t& step = s.setup_flg[0];
  const uint32_t notread = arna_notread_par_area_adrs[core].lo;
  const uint32_t w6 = static_cast<uint32_t>(s.arna_w[6]);
  if (m == 'q' || m == 'r') {
    // arna_w[6] counts the stored wait-form blocks, so the latest is one below it. With three
    // stored, this is offset 80 and the next free place is offset 120.
    const uint32_t at_prev = s.arna_w[6] == 0 ? notread : notread + 40u * (w6 - 1u);
    if (step == 0) {
      s.word1 = at_prev;
      step = 1;
    } else {
      s.word1 = (s.arna_w[3] != 0 || s.arna_w[6] == 0) ? notread + 40u * w6 : at_prev;
      step = 0;
    }
    return xreg(27);
  }
  if (step == 0) {
    const uint8_t role = cur_role(core);
    // n is the block total after this slot's passes; -1 marks a role without passes, for which
    // ina_no alone decides.
    int64_t n = -1;
    if (role == 0 || (role == 0xf0 && !cur_nested(core))) n = static_cast<int64_t>(s.arna_w[2]) + 1;
    else if (role == 0x0c || role == 0xfc) n = static_cast<int64_t>(s.arna_w[0]) + s.arna_w[2];
    else if (role == 0xf0) n = static_cast<int64_t>(s.arna_w[1]) + s.arna_w[2];
    const int64_t cap = (InitialApRegDataArea[core].arna_lim >> 3) != 0 ? 16384 : 128;
    const bool fits = n >= 0 ? (n <= Parameter.ina_no && n < cap) : Parameter.ina_no >= 0;
    if (fits) {
      // 0x80 equals the 128-byte spacing of stored blocks. After a refusal the next accepted block
      // gets 0 once, and the flag is then cleared.
      s.word1 = s.arna_w[3] == -1 ? 0u : 0x80u;
      s.arna_w[3] = 0;
    } else {
      s.arna_w[3] = -1;
      s.word1 = 0;
    }
    // Wait-form blocks live in the not-read area, so this operand does not move for them.
    if (is_wait_mark(m)) s.word1 = 0;
    step = 1;
    return 0x0d8d00u;
  }
  uint32_t f;
  if (is_wait_mark(m)) {
    f = xreg(27);
    s.word1 = notread + 40u * w6;
    // Records the address of the block's second word; the index is checked because arna_w[6] may
    // exceed the list.
    if (s.arna_w[6] >= 0 && s.arna_w[6] < ARNA_NOTREAD_MAX) arna_notread_list[core][s.arna_w[6]] = s.word1 + 4u;
  } else {
    f = xreg(27) | yreg(12) | zreg(13);
    s.word1 = 0;
  }
  step = 0;
  // A refused slot returns before any draw, leaving tables and counters as they were.
  if (s.arna_w[3] == -1) return f;
  const uint32_t r = gen_draw(core);
  const bool jid = test_jid_number[core] != 0;
  // With a job number, the choice narrows to the last entries of each table: four of 16, two of 8
  // or one of 4.
  const uint32_t i16 = jid ? 12u + ((r >> 8) & 3u) : (r >> 8) & 15u;
  const uint32_t i8 = jid ? 6u + ((r >> 8) & 1u) : (r >> 8) & 7u;
  const uint32_t i4 = jid ? 3u : (r >> 8) & 3u;
  // The modes without 4-byte elements force bit 17, which turns list command 0x5c into 0x5e.
  const uint32_t b8 = (Parameter.arnamd == pv::NO4BED || Parameter.arnamd == pv::NO4B) ? 0x20000u : 0u;
  switch (m) {
    case '7': set_arna_par_2dist(core, ina_cmd_data[i16] | b8); break;
    case '8': set_arna_par_2dist(core, wdist_cmd_data[i16] | b8); break;
    case ':': set_arna_par_2dist(core, tdist_cmd_data[i16] | b8); break;
    case '<': set_arna_par_2dist(core, sync2_cmd_data[i8] | b8); break;
    case 'a': set_arna_par_2dist(core, pblock_cmd_data[i8] | b8); break;
    case 'd': set_arna_par_2dist(core, psyncb_cmd_data[i4] | b8); break;
    case ';': case 'c': set_arna_par_atomic(core, atomic_cmd_data[r % 3u] | b8); break;
    case 'b': set_arna_par_8bblock(core, p8bblock_cmd_data[i8] | b8); break;
    default: set_arna_par_list(core, list_cmd_data[i4] | b8); break;
  }
  return f;
}

// ---- I/O set-up ---------------------------------------------------------------------
uint32_t bf_lds_dma(int core) {
  st(core).word1 = ptr_word(get_ioinst_adr_area_ptr(core));
  return xreg(25);
}

uint32_t bf_lds_sio(int core) {
  XYZD_MULTI& s = st(core);
  const int next = s.inst_no + 1;
  // The operand depends on the following instruction: opcode 0x08 in the next slot needs the DMA
  // address instead of an I/O one.
  if (next >= 0 && next < SLOT_CAP && s.slot_op[next] == 0x08) return bf_lds_dma(core);
  if (s.io_w[3] == 0xe0) {
    s.word1 = ptr_word(get_tlb_data_adr_area_ptr());
    return xreg(26);
  }
  uint8_t& step = s.setup_flg[5];
  if (step == 0) {
    s.word1 = ptr_word(get_rout_adr_area_ptr(0));
    step = 1;
    return xreg(26);
  }
  const uint32_t r = gen_draw(core);
  // Selects one of 64 eight-byte entries in the group of the port from lea_sio. A draw of 5 with
  // port 2 gives (5 + 128) * 8 = 1064.
  s.word1 = (((r >> 16) & 0x3fu) + 64u * static_cast<uint32_t>(s.io_w[2])) * 8u;
  step = 0;
  return 0x1a009au;
}

// Six calls choose, in turn, the slot and routine code, a port offset, transfer bits, a port
// number, a space class and an offset within that space. Later calls read the earlier choices from
// io_w and pci_size, so the order cannot change.
uint32_t lea_sio(int core) {
  XYZD_MULTI& s = st(core);
  uint8_t& step = s.setup_flg[0];
  switch (step) {
    case 0: {
      const uint32_t slot = io_slot(core);
      s.io_w[0] = static_cast<int32_t>(slot);
      const uint32_t r = gen_draw(core);
      uint32_t code;
      // How far away the next filler slot is decides the routine code; without one within three
      // slots, a code from 0x40 to 0x47 is drawn.
      switch (next_fill_distance(core)) {
        case 1: code = 0xe0; break;
        case 2: code = 0xe4; break;
        case 3: code = 0xff; break;
        default: code = 0x40u + ((r >> 16) & 7u); break;
      }
      s.io_w[3] = static_cast<int32_t>(code);
      s.word1 = slot | code << 16;
      step = 1;
      return xreg(25);
    }
    case 1:
      s.word1 = io_port(core) | 0x100000u;
      step = 2;
      return 0x190099u;
    case 2:
      s.word1 = gen_draw(core) & 7u;
      // Code 0xe0 skips the port number, which bf_lds_sio does not use for that code either.
      step = s.io_w[3] == 0xe0 ? 4 : 3;
      return 0x190099u;
    case 3: {
      const uint32_t r = gen_draw(core);
      // Works out to four ports per slot: slot 3 with drawn bits of 8 gives (8 | 48) >> 2 = 14.
      const uint32_t port = (((r >> 16) & 0xcu) | static_cast<uint32_t>(s.io_w[0]) << 4) >> 2;
      s.io_w[2] = static_cast<int32_t>(port);
      s.word1 = port;
      step = 4;
      return 0x190099u;
    }
    case 4: {
      const uint32_t r = gen_draw(core);
      // When bits 17-19 are zero the class is 16; otherwise bits 16-19 give 2 to 15. Classes 0 and
      // 1 therefore do not occur.
      const uint32_t cls = ((r >> 17) & 7u) == 0 ? 16u : (r >> 16) & 15u;
      pci_size[core] = static_cast<int32_t>(cls);
      s.word1 = cls << 16 | static_cast<uint32_t>(s.io_w[0]);
      step = 5;
      return xreg(26);
    }
    case 5: {
      const uint32_t r = gen_draw(core);
      const int32_t cls = pci_size[core];
      // The class is checked because it sets a shift: at 16 the shift is 28, still within a 32-bit
      // word. Class 2 gives offsets up to 0x3ff8.
      if (cls < 0 || cls > 16) {
        std::printf("!!!! lea_sio : PCIメモリ空間不正 !!!!\n");
        std::fflush(stdout);
        s.word1 = r & 0x7c000000u;
      } else {
        // Class c is a space of 2^(c + 12) bytes; 8-byte aligned inside it.
        s.word1 = r & ((1u << (cls + 12)) - 1u) & ~7u;
      }
      step = 0;
      return 0x1a009au;
    }
    default:
      return 0;
  }
}

uint32_t lea_lio(int core) {
  XYZD_MULTI& s = st(core);
  uint8_t& step = s.setup_flg[0];
  if (step == 0) {
    const uint32_t slot = io_slot(core);
    s.io_w[0] = static_cast<int32_t>(slot);
    const uint32_t r = gen_draw(core);
    s.io_w[3] = static_cast<int32_t>(0x40u + ((r >> 16) & 7u));
    // Uses the same three drawn bits as io_w[3], so the stored code and the operand agree: 5 gives
    // 0x45 in both.
    s.word1 = slot | (r & 0x70000u) | 0x400000u;
    step = 1;
    return xreg(25);
  }
  if (step == 1) {
    s.word1 = io_port(core) | 0x100000u;
    step = 0;
    return 0x190099u;
  }
  return 0;
}

// Appends a routine of 31 words to the core's I/O area and emits the branch to it. Setting io_w[3]
// to 0xff first makes io_port draw from 0x20 to 0x27.
void op_rx_001_io(uint32_t word, int core) {
  XYZD_MULTI& s = st(core);
  s.io_w[3] = 0xff;
  constexpr int kRoutineWords = 31;
  constexpr int kRoutineBytes = 4 * kRoutineWords;
  // Checked before anything is emitted, as the branch below already refers to the routine's place.
  if (s.io_bytes + kRoutineBytes > static_cast<int32_t>(INITIO_BYTES)) {
    // No room for another routine: a plain branch to the next instruction.
    s.word1 = static_cast<uint32_t>(s.inst_bytes + 8);
    const uint32_t w0 = word | Sx_fix(core) | zreg(1);
    gen_put(core, w0, s.word1);
    s.word0 = w0;
    ++br_cnt_apx[core];
    return;
  }
  // The target is the current fill level of the I/O area, where the routine will start.
  s.word1 = static_cast<uint32_t>(s.io_bytes);
  const uint32_t w0 = word | xreg(26) | zreg(25);
  gen_put(core, w0, s.word1);
  s.word0 = w0;
  const uint32_t slot = io_slot(core);
  s.io_w[0] = static_cast<int32_t>(slot);
  const uint32_t port = io_port(core);
  const uint32_t xfer = gen_draw(core) & 7u;
  const uint32_t gxb = ptr_word(get_gxb_flg_chk_routin_adr());
  const uint32_t dma = ptr_word(get_dma_adr_area_ptr(core));
  const uint32_t pdma = ptr_word(get_pdma_exec_routin_adr());
  // Load the slot, port and transfer bits, hand them to the DMA area, run
  // the flag check and the DMA routine, and branch back through S26.
  const uint32_t routine[kRoutineWords] = {
      0x061b0000u, slot << 4 | xfer,       // lea  S27 = slot, transfer bits
      0x061c0000u, port | 0x100000u,       // lea  S28 = port
      0x061e0000u, xfer,                   // lea  S30 = transfer bits
      0x011f0000u, gxb,                    // lds  S31 = flag-check routine
      0x111b0000u, dma,                    // sts  S27
      0x111c0000u, dma + 8u,               // sts  S28
      0x111e0000u, dma + 16u,              // sts  S30
      0x011f0000u, pdma,                   // lds  S31 = DMA routine
      0x111f0000u, dma + 24u,              // sts  S31
      0x011b0000u, dma,                    // lds  S27 back
      0x011c0000u, dma + 8u,               // lds  S28 back
      0x011e0000u, dma + 16u,              // lds  S30 back
      0x011f0000u, dma + 24u,              // lds  S31 back
      0x061f0000u, 0,                      // lea  S31 = 0
      0x081f009au, 0,                      // bsic back through S26
      0,                                   // end of the routine
  };
  const uint8_t* area = InitIO_Inst[core];
  const uint8_t* at = reinterpret_cast<const uint8_t*>(s.io_wp);
  // The write pointer must lie within the core's area with room for the whole routine; otherwise
  // nothing is copied.
  if (at != nullptr && at >= area && static_cast<size_t>(at - area) + kRoutineBytes <= INITIO_BYTES) {
    std::memcpy(s.io_wp, routine, sizeof(routine));
    s.io_wp += kRoutineWords;
  }
  // io_bytes counts bytes and io_wp words, so a copied routine moves them by 124 and 31, which is
  // the same distance.
  s.io_bytes += kRoutineBytes;
}

// ---- send and return blocks ------------------------------------------------------------
uint32_t bf_lds_send1(int core) {
  st(core).word1 = 0;
  return 0;
}

uint32_t bf_lds_send2(int core) {
  st(core).word1 = 0;
  return 0;
}

// Writes one 8-byte send entry that names the destination and returns its address as the operand.
// Each call takes the next entry.
uint32_t bf_lds_send3(int core) {
  XYZD_MULTI& s = st(core);
  const uint32_t n = static_cast<uint32_t>(send_count[core]);
  // The destination: a drawn core of the card under test (the own core
  // when none is), with the node on a multi-node test.
  int cores[32];
  int k = 0;
  // A card number outside 0 to 7 falls back to card 0 so that the table index stays valid.
  const int card = own_kx_glb >= 0 && own_kx_glb < 8 ? own_kx_glb : 0;
  for (int c = 0; c < 32; ++c)
    if (Test_ap_info[card].flags[c] == 0xff) cores[k++] = c;
  const uint32_t dest = k == 0 ? static_cast<uint32_t>(core)
                               : static_cast<uint32_t>(cores[gen_draw(core) % static_cast<uint32_t>(k)]);
  // Five bits hold the core and the node sits above them: node 3, core 7 gives 0x67, stored in the
  // upper half of the high word.
  const uint32_t who = Test_Type == 'F' ? dest : (ran_node(core) << 5 | dest);
  const DATA8B e{(who & 0xffffu) << 16, 0};
  if (Parameter.hal_md == pv::YES) {
    // The send area ends where the return blocks begin.
    if (0x49c00u + 8u * n + 8u <= 0x4a800u) std::memcpy(InstMiscData[core] + 0x49c00 + 8 * n, &e, 8);
    s.word1 = inst_d_area[core].offset + 0x49c00u + 8u * n;
  } else {
    void* t = get_send_sz_area_ptr(core);
    if (t != nullptr) std::memcpy(static_cast<uint8_t*>(t) + 8 * n, &e, 8);
    s.word1 = 0x49c00u + 8u * n;
  }
  ++send_count[core];
  return xreg(25);
}

uint32_t lea_send(int core) {
  XYZD_MULTI& s = st(core);
  uint8_t& step = s.setup_flg[0];
  if (step == 0) {
    s.word1 = static_cast<uint32_t>(core) << 16;
    step = 1;
    return xreg(26);
  }
  s.word1 = gen_draw(core) & 0xffu;
  step = 0;
  return xreg(27);
}

// Fills a 64-byte block that starts as zeros, so words not set here stay zero. SR0 must already be
// set, since the return address is built from it.
uint32_t lea_ret(int core) {
  XYZD_MULTI& s = st(core);
  const uint32_t n = static_cast<uint32_t>(ret_count[core]);
  uint8_t block[64] = {};
  put_word(block, 4, (gen_draw(core) & 0xeu) | 1u);
  put_word(block, 5, gen_draw(core));
  put_word(block, 6, gen_draw(core) & 0xfffffu);
  put_word(block, 7, gen_draw(core));
  // The return point is 40 bytes past the current instruction position, counted from the address
  // in SR0.
  const DATA8B back = add(InitialApRegDataArea[core].sreg[0], static_cast<uint32_t>(s.inst_bytes + 40));
  put_word(block, 8, back.hi);
  put_word(block, 9, back.lo);
  put_word(block, 12, gen_draw(core) & 0xffffffu);
  put_word(block, 13, gen_draw(core));
  put_word(block, 14, 0);
  put_word(block, 15, static_cast<uint32_t>(Vpu_info[9]) & 0x3ffu);
  if (Parameter.hal_md == pv::YES) {
    image_put(InstMiscData[core], INST_MISC_BYTES, 0x4a800u + 256u * n, block, sizeof(block));
    // Blocks take 64 bytes but lie 256 apart, and the operand uses the same spacing as the stored
    // image.
    s.word1 = inst_d_area[core].offset + 0x4a800u + 256u * n;
  } else {
    void* t = get_ret_cpsb_ptr(core, static_cast<int>(n));
    if (t != nullptr) std::memcpy(t, block, sizeof(block));
    s.word1 = static_cast<uint32_t>(get_ret_cpsb_data(core, static_cast<int>(n)));
  }
  ++ret_count[core];
  return xreg(27);
}

// ---- SGBCF and change space ---------------------------------------------------------------
uint32_t lea_sgbcf(int core) {
  XYZD_MULTI& s = st(core);
  uint8_t& step = s.setup_flg[0];
  if (step <= 1) {
    const uint32_t r = gen_draw(core);
    // Bit 23 chooses between a wide range up to 2047 and a narrow one up to 3. Zero is raised to
    // 1, so the count is at least one.
    uint32_t n = (r & 0x800000u) ? (r >> 8) & 0x7ffu : (r >> 8) & 3u;
    if (n == 0) n = 1;
    s.word1 = n;
    const uint32_t x = step == 0 ? xreg(26) : xreg(27);
    step = static_cast<uint8_t>(step + 1);
    return x;
  }
  if (step == 2) {
    const uint32_t r = gen_draw(core);
    uint32_t b;
    if (Parameter.sys_md == pv::PRM)
      b = (Test_Gbc_num == 0 ? 0u : r % Test_Gbc_num) + Test_Gbc_info[core].w[2];
    else
      b = r & 7u;
    s.word1 = b;
    // The chosen number is kept so that code using this slot later can refer to it.
    s.sgbcf_no = static_cast<int32_t>(b);
    step = 0;
    return xreg(26);
  }
  return 0;
}

uint32_t mk_ch_rand(int core) {
  const XYZD_MULTI& s = st(core);
  const uint32_t r = gen_draw(core);
  uint32_t c;
  if (Parameter.gbc_ts == pv::YES) {
    c = r & 15u;
    // Codes 14 and 15 become 16 and 17, so this mode yields 0 to 13, 16 and 17.
    if (c == 14) c = 16;
    else if (c == 15) c = 17;
  } else if (Parameter.sys_md != pv::PRM) {
    c = r % 14u;
  } else {
    c = r % 18u;
  }
  // This system lays out no page spaces of its own for the change.
  constexpr uint32_t kPageSpaces = 0;
  // Once the core has used 32 spaces, codes 0 to 3 move to 4 to 7.
  if (chgsp_num[core] >= 32u - kPageSpaces) {
    if (c < 4) c += 4;
    if (c == 10) c = 11;
  }
  if (c == 8 && s.setup_flg[16] != 0) c = 9;
  // Without 256-MB pages their codes (3, 7, 11) take the huge-page ones;
  // without huge pages those (2, 6) take the large-page ones.
  if (Parameter.p256md != pv::YES) {
    // This step has to come before the huge-page one so that replacements can chain: with neither
    // page size available, code 3 becomes 2 and then 1.
    if (c == 3) c = 2;
    else if (c == 7) c = 6;
    else if (c == 11) c = 10;
  }
  if (Parameter.hug_md != pv::YES) {
    if (c == 2) c = 1;
    else if (c == 6) c = 5;
  }
  return c;
}
