// Set-up loads before vector loads and stores (stride and start address),
// before CAS (the compared value) and before DLD (a far address).
#include <cstdio>
#include <cstring>

#include "wq_driver.h"
#include "gen_slot.h"
#include "wq_gen.h"
#include "wq_layout.h"
#include "wq_parm.h"
#include "wq_small.h"

// Prepares operands for a following instruction: each routine stores a value or picks a register,
// puts the second instruction word in st(core).word1 and returns the first. Vector loads and
// stores share one path, described by a Side, and need two calls per instruction. The first call
// stores the stride, the second reads it back to choose a start that keeps the accesses in the
// data area, and setup_flg[5] tells the calls apart. Table entries are addressed by per-core
// counters.
alignas(8) uint8_t InstMiscData[32][INST_MISC_BYTES];
uint8_t long_dist_flg_vld[32], long_dist_flg_vst[32];

using namespace gen;

// With agn_ap set, the master and that core swap blocks: for master 0 and agn_ap 3, core 0 uses
// block 3 and core 3 uses block 0. The others keep their own.
int table_block(int core) {
  const int a = Parameter.agn_ap;
  if (a == pv::NONE) return Parameter.sm_ins == pv::YES ? 0 : core;
  const int master = get_master_ap_number();
  if (core == master) return a;
  if (core == a) return master;
  return core;
}

namespace {

constexpr long kEntries = 9216;

// Entry `idx` of block `blk` of one of the card's host tables, or null when
// the table or the entry does not exist (the tables hold 9216 entries).
uint64_t* slot_of(uint64_t* card_tbl, int blk, long idx) {
  if (card_tbl == nullptr || blk < 0 || blk >= 32 || idx < 0 || idx >= kEntries) return nullptr;
  return card_tbl + kEntries * blk + idx;
}

// A null slot reads as zero, and put_entry ignores it, so callers need not test the result of
// slot_of.
inline DATA8B get_entry(const uint64_t* p) {
  DATA8B d{0, 0};
  if (p != nullptr) std::memcpy(&d, p, sizeof(d));
  return d;
}
inline void put_entry(uint64_t* p, DATA8B d) {
  if (p != nullptr) std::memcpy(p, &d, sizeof(d));
}

// Everything that differs between the load and the store path is held here; the pointer fields
// refer to arrays indexed by core.
struct Side {
  bool load;
  uint64_t* (*dist)(int);
  uint64_t* (*top)(int);
  int32_t* count;
  uint8_t* long_flg;
  DATA8B* far_first;
  DATA8B* far_last;
  char* pag;
  int base_reg;
  char page_letter;
  uint8_t op_2b;     // takes the 2-byte stride picker
  uint8_t op_8b_1d;  // one-dimensional 8-byte target
  uint8_t op_8b_2d;  // two-dimensional 8-byte target
  uint8_t first_2d, last_2d;
  // Byte offsets of the stride and start tables. One block is 9216 * 8 = 0x12000 bytes, so the
  // four tables lie back to back from 0 and end at 0x48000, where the DLD addresses begin.
  uint32_t dist_off, top_off;
};

const Side kLoad{true, get_vld_dist_ptr, get_vld_topadrs_ptr, vld_count, long_dist_flg_vld,
                 vld_long_access_adrs, vld_long_access_ends, VldPag_md, 6, 'L', 0x80, 0x81, 0xc1,
                 0xc1, 0xc3, 0x24000, 0x00000};
const Side kStore{false, get_vst_dist_ptr, get_vst_topadrs_ptr, vst_count, long_dist_flg_vst,
                  vst_long_access_adrs, vst_long_access_ends, VstPag_md, 4, 'I', 0x90, 0x91, 0xd1,
                  0xd1, 0xd3, 0x36000, 0x12000};

void dbg_line(const Side& sd, int line, const char* fmt_tail, long long a, int b) {
  if (!sd.load || dbg_flg != 1) return;
  std::printf(" %s:%s(%d)", "bf_lds_vld", __FILE__, line);
  std::printf(fmt_tail, a, b);
}

DATA8B long_stride(const Side& sd, int core, uint32_t r, bool two_d) {
  XYZD_MULTI& s = st(core);
  // second_lds tests for this value and then takes a prepared far address instead of computing a
  // start.
  sd.long_flg[core] = 0xff;
  const uint32_t step = (r & 0x20u) ? 8u : 16u;
  // Bit 4 of the draw selects a negative stride, and second_lds then starts from the far end of
  // the range.
  s.setup_flg[6] = static_cast<uint8_t>((r >> 4) & 1u);
  const uint32_t P = GetLongDistancePages(r);
  DATA8B e;
  if (sd.pag[core] == 'L') {
    if (two_d) {
      // The outer distance begins at bit 16 of the pair, so P << 9 in the high word means P * 16
      // pages of 0x200000 bytes, one outer step per 16 elements. A P of 64 is entered with the
      // same value as 32.
      e = {P == 64 ? 0x4000u : P << 9, step};
      s.setup_flg[7] = 1;
    } else {
      // For P = 4 and step = 8 the stride is 0x800008.
      e = data8b_of(step + static_cast<uint64_t>(P) * 0x200000u);
    }
  } else {
    if (two_d) {
      e = {P == 64 ? 0x80000u : P << 14, step};
      s.setup_flg[7] = 1;
    } else {
      e = P == 64 ? DATA8B{1, step} : data8b_of(step + static_cast<uint64_t>(P) * 0x4000000u);
    }
  }
  if (s.setup_flg[6]) {
    DATA8B r8{};
    const DATA8B minus1{0xffffffffu, 0xffffffffu};
    if (two_d) multiply8byte_2d(e, minus1, &r8);
    else multiply8byte(e, minus1, &r8);
    e = r8;
  }
  return e;
}

uint32_t first_lds(const Side& sd, int core, uint32_t r, uint8_t t, int blk) {
  XYZD_MULTI& s = st(core);
  // Makes the next call for this core take the second half of the pair.
  s.setup_flg[5] = 1;
  vld_notlong[core] = 0;
  s.setup_flg[6] = 0;
  // long_stride sets this flag but does not clear it, so it has to be reset here.
  s.setup_flg[7] = 0;
  const bool two_d = t >= sd.first_2d && t <= sd.last_2d;
  const bool eight = t == sd.op_8b_1d || t == sd.op_8b_2d;
  const uint32_t S = dat_sz_bytes();
  DATA8B e{0, 0};
  bool far = Parameter.lngext == pv::YES;
  if (!far) {
    if ((r & 1u) && Parameter.dat_sz != pv::KB1 && Parameter.dat_sz != pv::B128) {
      vld_notlong[core] = 1;
      sd.long_flg[core] = 0;
      e = {0, eight ? 8u : 4u};
    } else if (coin(core)) {
      far = true;
    } else {
      sd.long_flg[core] = 0;
      if (!two_d) {
        uint32_t d = t == sd.op_2b ? Dis_p_2b(core, Parameter.d256md) : Dis_p(core, 2);
        // Keeps 8-byte elements aligned; the 2-D case below does the same for both distances with
        // one mask.
        if (t == sd.op_8b_1d) d &= ~7u;
        if (!coin(core)) {
          if (d == 0) {
            e = {0, 0};
            vld_notlong[core] = 1;
          } else {
            // Two's complement negation: d = 16 is stored as 0xfffffffffffffff0. Zero is handled
            // separately because it has no negative form.
            e = data8b_of(~static_cast<uint64_t>(d) + 1);
            stride_minus[core] = 1;
            if (d < 64) vld_notlong[core] = 1;
          }
        } else {
          e = {0, d};
          vld_notlong[core] = 1;
        }
      } else {
        if (sd.load && dbg_flg == 1) std::printf(" %s:%s(%d)\n", "bf_lds_vld", __FILE__, __LINE__);
        uint64_t v = Dis_p_2D(core, 2);
        if (t == sd.op_8b_2d) v &= 0xfffffffffff8fff8ull;
        // The low 16 bits hold the distance within a group of 16 elements, the rest the distance
        // between groups.
        uint64_t inner = v & 0xffffu, outer = v >> 16;
        dbg_line(sd, __LINE__, " %08llx [%d]\n", static_cast<long long>(v), core);
        dbg_line(sd, __LINE__, " %08llx\n", static_cast<long long>(inner), 0);
        dbg_line(sd, __LINE__, " %08llx\n", static_cast<long long>(outer), 0);
        if (inner < 64) vld_notlong[core] = 1;
        int mode = coin(core) ? 1 : 0;
        mode |= coin(core) ? 2 : 0;
        const uint64_t n = Parameter.vlr_in > 0 ? static_cast<uint64_t>(Parameter.vlr_in - 1) : 0;
        // Distances of opposite sign start near the middle of the area, so each reach must fit in
        // one half. Otherwise both get the same sign: negative for mode 2 or 3, positive for 0 or
        // 1.
        const bool mixed_ok = 15 * inner + 7 < S / 2 && (n >> 4) * outer < S / 2;
        bool neg_in = false, neg_out = false;
        if (mixed_ok) {
          neg_in = (mode & 1) != 0;
          neg_out = (mode & 2) != 0;
        } else if (mode >= 2) {
          neg_in = neg_out = true;
        }
        dbg_line(sd, __LINE__, " %d  [%d]\n", mode, core);
        // Negation is done in 16 bits, so 8 becomes 0xfff8. The mask turns the 0x10000 that a zero
        // distance gives back into 0, which would otherwise spill into the outer distance.
        const uint64_t in_f = neg_in ? (0x10000u - inner) & 0xffffu : inner;
        const uint64_t out_v = neg_out ? ~outer + 1 : outer;
        e = data8b_of((out_v << 16) | in_f);
        dbg_line(sd, __LINE__, " %08llx\n", static_cast<long long>(in_f), 0);
        dbg_line(sd, __LINE__, " %08llx\n", static_cast<long long>(out_v), 0);
        if (neg_in || neg_out) {
          stride_minus[core] = 1;
          dbg_line(sd, __LINE__, " [%d]\n", core, 0);
        }
      }
    }
  }
  if (far) e = long_stride(sd, core, r, two_d);
  put_entry(slot_of(sd.dist(own_kx_glb), blk, sd.count[core]), e);
  // The counter is not advanced here, because the second call must find this same entry.
  s.word1 = sd.dist_off + 8u * static_cast<uint32_t>(sd.count[core]);
  return 0x190088u;
}

DATA8B start_base(const Side& sd, int core) {
  const AP_INIT_REGS& img = InitialApRegDataArea[core];
  DATA8B b = img.sreg[sd.base_reg];
  if (Parameter.hug_md == pv::YES && RegHug_md2[core] == sd.page_letter) b = img.sreg[22];
  // Tested last, so the 256 MB base wins when both page settings name this side's letter.
  if (Parameter.p256md == pv::YES && Reg256_md2[core] == sd.page_letter) b = img.ar256_base;
  return b;
}

uint32_t second_lds(const Side& sd, int core, uint8_t t, int blk) {
  XYZD_MULTI& s = st(core);
  s.setup_flg[5] = 0;
  const DATA8B e = get_entry(slot_of(sd.dist(own_kx_glb), blk, sd.count[core]));
  DATA8B top;
  if (sd.long_flg[core] == 0xff) {
    // With a negative stride the accesses run downwards, so they begin at the last far address.
    top = s.setup_flg[6] ? sd.far_last[core] : sd.far_first[core];
  } else {
    const uint32_t r = gen_draw(core);
    const int64_t size = dat_sz_bytes();
    const int64_t V = Parameter.vlr_in < 0 ? 0 : Parameter.vlr_in;
    const int64_t n = V == 0 ? 0 : V - 1;
    const bool two_d = t >= sd.first_2d && t <= sd.last_2d;
    const bool eight = t == sd.op_8b_1d || t == sd.op_8b_2d;
    const int64_t al = eight ? 8 : 4;
    auto offset_in = [&](int64_t span) -> int64_t {
      // Gives 1 to span rounded down to the element alignment, so the offset does not exceed span.
      // With span 100, alignment 4 and remainder 57, the result is 56.
      const int64_t o = span > 8 ? static_cast<int64_t>(r % static_cast<uint64_t>(span)) + 1 : 0;
      return o & ~(al - 1);
    };
    int64_t start;
    if (!two_d) {
      const uint64_t ev = data8b_value(e);
      const bool neg = e.hi == 0xffffffffu;
      const int64_t mag = static_cast<int64_t>(neg ? ~ev + 1 : ev);
      int64_t span;
      if (V == 0 || mag == 0) {
        span = t == sd.op_8b_1d ? size - 8 : size - 4;
      } else {
        // What remains after V strides is the room in which the start can move: size 1024, stride
        // 16 and V = 32 leave 512.
        span = size - mag * V;
        if (Parameter.dat_sz == pv::MB8) span -= s.disp_base;
      }
      const int64_t o = offset_in(span);
      // A negative stride starts near the end of the area, lowered by the element width so that
      // the first element still fits.
      if (!neg) start = o;
      else if (t == sd.op_8b_1d) start = size - o - 8;
      else if (t == sd.op_2b) start = size - o - 2;
      else start = size - o - 4;
    } else {
      const uint64_t ev = data8b_value(e);
      const uint64_t in_f = ev & 0xffffu;
      // Recovers the size of the 16-bit inner distance: 0xfff8 gives 8.
      const int64_t I = (in_f & 0x8000u) ? 0x10000 - static_cast<int64_t>(in_f) : static_cast<int64_t>(in_f);
      const int64_t out = static_cast<int64_t>(ev) >> 16;
      // A distance of 0 has no sign of its own: it goes with the other one,
      // for the start as for the span, or a negative distance would reach
      // outside the area (into a neighbour core's).  Up to 16 elements the
      // outer distance is always 0, and "both negative" then arrives as a
      // negative inner distance alone.
      const bool neg_in = I == 0 ? out < 0 : (in_f & 0x8000u) != 0;
      const bool neg_out = out == 0 ? neg_in : out < 0;
      const int64_t O = neg_out ? -out : out;
      int64_t span;
      const bool differ = neg_in != neg_out;
      if (V == 0 || (I == 0 && O == 0)) {
        span = t == sd.op_8b_2d ? size - 8 : size - 4;
      } else if (differ && I != 0) {
        // The longer of the two reaches limits the room in each half, and doubling it gives the
        // total span.
        const int64_t a = O * (n >> 4), b = 15 * I + 8;
        span = (size / 2 - (a > b ? a : b)) * 2;
      } else {
        // Up to 16 elements only the inner distance counts. Beyond that the reach is the outer
        // steps plus one full group: for V = 40, I = 8 and O = 256 it is 512 + 120 = 632 bytes,
        // which leaves 3456 of 4096.
        span = size - 8 - (n < 16 ? I * n : O * (n >> 4) + 15 * I);
      }
      const int64_t o = offset_in(span);
      // Equal signs start from the low or the high end; mixed signs start around the middle,
      // shifted by at most about half the span.
      if (!neg_in && !neg_out) start = o;
      else if (neg_in && neg_out) start = t == sd.op_8b_2d ? size - o - 8 : size - o - 4;
      else start = size / 2 + ((o / 2) & ~(al - 1)) - ((span / 2) & ~int64_t{7});
    }
    top = addition8b(start_base(sd, core), data8b_of(static_cast<uint64_t>(start)));
  }
  put_entry(slot_of(sd.top(own_kx_glb), blk, sd.count[core]), top);
  s.word1 = sd.top_off + 8u * static_cast<uint32_t>(sd.count[core]);
  // The pair is complete only now, so both halves have used the same index.
  ++sd.count[core];
  return 0x1a0088u;
}

uint32_t bf_lds_pair(const Side& sd, int core) {
  XYZD_MULTI& s = st(core);
  const uint32_t r = gen_draw(core);
  const int blk = table_block(core);
  const uint8_t t = s.setup_flg[SETUP_FOR];
  if (s.setup_flg[5] == 0) return first_lds(sd, core, r, t, blk);
  return second_lds(sd, core, t, blk);
}

}  // namespace

uint32_t bf_lds_vld(int core) { return bf_lds_pair(kLoad, core); }
uint32_t bf_lds_vst(int core) { return bf_lds_pair(kStore, core); }

// Offers larger page counts only for short vectors, so that pages times elements stays at 1024 or
// less for each count added: 8 * 128, 16 * 64, 32 * 32 and 64 * 16. For vlr_in = 64 the choices
// are 1, 2, 4, 8 and 16.
uint32_t GetLongDistancePages(uint32_t r) {
  if (Parameter.lngext == pv::NO) return 4;
  uint32_t c[7] = {1, 2, 4};
  uint32_t k = 3;
  const int32_t v = Parameter.vlr_in;
  if (v <= 128) c[k++] = 8;
  if (v <= 64) c[k++] = 16;
  if (v <= 32) c[k++] = 32;
  if (v <= 16) c[k++] = 64;
  return c[r % k];
}

uint32_t bf_lds_cas(int core) {
  XYZD_MULTI& s = st(core);
  // Cx yields either 0 or 0x800000, and that value also decides which register picker is used.
  s.cas_val = static_cast<int32_t>(Cx(core));
  const uint32_t d = s.cas_val == 0 ? rx_d_vol5(core) : rx_d_vol4(core);
  s.cas_reg = static_cast<int32_t>(d);
  s.word1 = d;
  s.cas_flg = 1;
  // Names the base register as 0x80 plus its number, 22 or 4, the same registers start_base reads
  // for stores.
  const uint32_t z = Parameter.hug_md == pv::YES && RegHug_md2[core] == 'I' ? 0x96u : 0x84u;
  return 0x1a0000u | z;
}

uint32_t dld_adrs_sub(int core) {
  XYZD_MULTI& s = st(core);
  const uint32_t r1 = gen_draw(core);
  const uint32_t r2 = gen_draw(core);
  const uint32_t p = (r1 & 0x10000000u) ? ps_info.dld_ps[core][0] : ps_info.dld_ps[core][1];
  // Together the words form p << 30 plus a random multiple of 0x400000 below 0x10000000. For p = 5
  // the high word is 1 and the low word has 0x40000000 set.
  const DATA8B e{(p >> 2) & 0xffu, ((r2 * 4u) & 0x0fc00000u) | (p << 30)};
  const uint32_t n = dld_count[core];
  if (8u * n + 8 <= DLD_ACCESS_BYTES) std::memcpy(dld_access_adrs[core] + 8 * n, &e, 8);
  if (Parameter.hal_md == pv::YES) {
    // The region from 0x48000 to 0x49c00 holds 896 addresses; later ones are not stored, though
    // the counter still advances.
    if (0x48000u + 8u * n + 8 <= 0x49c00u) std::memcpy(InstMiscData[core] + 0x48000 + 8 * n, &e, 8);
    s.word1 = inst_d_area[core].offset + 0x48000u + 8u * n;
  } else {
    // The card's DLD table, when the layout supplies one.
    void* t = get_dldl_access_adrs_ptr(core);
    if (t != nullptr) std::memcpy(static_cast<uint8_t*>(t) + 8 * n, &e, 8);
    s.word1 = 0x48000u + 8u * n;
  }
  ++dld_count[core];
  return 0x190000u;
}

uint32_t bf_lds_dld(uint8_t opcode, int core) {
  const uint32_t r = gen_draw(core);
  // Outside NOM mode, two of the four values of the low bits take the ordinary path. The flag
  // records which path was used: 1 for this one, 2 for a far address.
  if (Parameter.dld_md == pv::NOM || (r & 3u) <= 1) {
    dld_test_flg[core] = 1;
    return op_rx_003_sub(opcode, core);
  }
  dld_test_flg[core] = 2;
  return dld_adrs_sub(core);
}
