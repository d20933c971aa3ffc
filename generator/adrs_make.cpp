// Memory-operand address makers and the vector stride pickers.
#include <cstring>

#include "wq_driver.h"
#include "gen_slot.h"
#include "wq_gen.h"
#include "wq_layout.h"
#include "wq_parm.h"
#include "wq_small.h"

// Works out the addresses that memory operands resolve to, and draws strides for vector accesses.
// The address makers decode operand bytes from the core's word0 and append the result to that
// core's access table, with acc_off marking the next slot. rx_adr can instead park its sum in
// lea_adr or lea_adr2 for a later operand, and the flags steering this are cleared once used, so
// the calls have to follow instruction order. The stride pickers leave the table alone and bound a
// random draw by data size and vector length.
uint8_t InitInaData[32][INIT_INA_BYTES];
DATA8B vld_md_adrs[32];
uint8_t vld_md_adrs_v[32];

using namespace gen;

namespace {

// Callers pass seven bits but the index wraps at 64: operand byte 0xC5 becomes 0x45 and reads
// sreg[5].
inline DATA8B reg_of(int core, int n) { return InitialApRegDataArea[core].sreg[n & 63]; }

inline DATA8B cut16(DATA8B a) { return {a.hi & 0xffffu, a.lo}; }

// Table entries are DATA8B, high word first, whatever the element type of
// the table holding them.
inline DATA8B load8b(const void* p) {
  DATA8B d;
  std::memcpy(&d, p, sizeof(d));
  return d;
}

// Entry `idx` of a table of 8-byte entries, or 0 when there is no table or no
// entry yet.
DATA8B entry_of(const void* tbl, long idx, long cap) {
  // Callers pass count - 1, so an empty list arrives here as -1 and yields the zero address.
  if (tbl == nullptr || idx < 0 || idx >= cap) return {0, 0};
  return load8b(static_cast<const uint8_t*>(tbl) + 8 * idx);
}

void record(int core, DATA8B a) {
  XYZD_MULTI& s = st(core);
  // The table is sized for every access of a full program; never past it.
  if (s.acc_tbl == nullptr || s.acc_off < 0 ||
      static_cast<size_t>(s.acc_off) + 8 > ACC_TBL_BYTES)
    return;
  // Only 48 address bits are stored, high word first, which is the layout load8b reads back.
  const uint32_t w[2] = {a.hi & 0xffffu, a.lo};
  std::memcpy(static_cast<uint8_t*>(s.acc_tbl) + s.acc_off, w, 8);
  s.acc_off += 8;
}

inline bool is_reg(uint8_t b) { return (b & 0x80u) != 0; }

// Row of the vector lists that this core's entries go to.
int list_row(int core) {
  // With a partner core set in agn_ap, the rows of master and partner are exchanged: for master 0
  // and agn_ap 3, core 0 uses row 3, core 3 uses row 0 and core 5 keeps row 5.
  const int a = Parameter.agn_ap;
  if (Parameter.hal_md == pv::YES) return 0;
  if (a == pv::NONE) return Parameter.sm_ins == pv::YES ? 0 : core;
  const int master = get_master_ap_number();
  if (core == master) return a;
  if (core == a) return master;
  return core;
}

// At 8 bytes an entry this is 0x12000, equal to the gap between the offsets 0x24000 and 0x36000
// used below, so the three numbers have to change together.
constexpr long kListEntries = 9216;

DATA8B last_vld_top(int core) {
  const long i = vld_count[core] - 1;
  if (Parameter.hal_md == pv::YES) return entry_of(InstMiscData[core] + 0x24000, i, kListEntries);
  const uint64_t* t = get_vld_topadrs_ptr(own_kx_glb);
  return entry_of(t == nullptr ? nullptr : t + kListEntries * list_row(core), i, kListEntries);
}

DATA8B last_vst_top(int core) {
  const long i = vst_count[core] - 1;
  if (Parameter.hal_md == pv::YES) return entry_of(InstMiscData[core] + 0x36000, i, kListEntries);
  const uint64_t* t = get_vst_topadrs_ptr(own_kx_glb);
  return entry_of(t == nullptr ? nullptr : t + kListEntries * list_row(core), i, kListEntries);
}

// The INA lists exist only with hal_md; without them the address is 0.
DATA8B last_ina(int core, bool remote) {
  const long i = OwnNode_INA_Count[core] - 1;
  if (Parameter.hal_md == pv::YES)
    return entry_of(InitInaData[core] + (remote ? 8000 : 0), i, 1000);
  const void* t = remote ? get_ina_remote_adrs_ptr() : get_ina_local_adrs_ptr();
  return entry_of(t == nullptr ? nullptr : static_cast<const uint8_t*>(t) + 8000 * core, i, 1000);
}

inline bool ina_mark(uint8_t m) {
  return (m >= 0xb1 && m <= 0xb4) || (m >= 0xf1 && m <= 0xf3) || (m >= 0xf7 && m <= 0xfc);
}

}  // namespace

void rx_adr(int core) {
  XYZD_MULTI& s = st(core);
  const uint8_t op = static_cast<uint8_t>(s.word0 >> 24);
  const uint8_t y = static_cast<uint8_t>(s.word0 >> 8);
  const uint8_t z = static_cast<uint8_t>(s.word0);
  DATA8B yp{0, 0}, zp{0, 0};
  if (is_reg(y)) {
    yp = reg_of(core, y & 0x7f);
  } else if (y != 0) {
    const uint32_t k = y & 0x3fu;
    // The complement fills the low word only: y = 0x43 gives k = 3 and lo = 0xFFFFFFFC, while hi
    // stays 0.
    yp.lo = (y & 0x40u) ? ~k : k;
  }
  if (is_reg(z)) {
    if (z == 0x99 && op >= 0x09 && op <= 0x0b) {
      zp = s.lea_adr;
      // The saved address is already a complete sum, so Y is dropped and just the displacement is
      // added to it.
      yp = {0, 0};
    } else {
      zp = reg_of(core, z & 0x7f);
    }
  }
  const DATA8B a = addition8b(addition8b(yp, zp), {0, s.acc_disp});
  // A pending address load produces no table entry. Its sum goes to lea_adr, or to lea_adr2 when
  // vgt_cnt has reached 2, and the flag is good for one call.
  if (s.lea_flg == 1) {
    if (s.vgt_cnt == 2) {
      s.lea_adr2 = cut16(a);
      s.vgt_cnt = 0;
    } else {
      s.lea_adr = cut16(a);
    }
    s.lea_flg = 0;
    return;
  }
  record(core, a);
}

void rz_adr(int core) {
  XYZD_MULTI& s = st(core);
  const uint8_t z = static_cast<uint8_t>(s.word0);
  const DATA8B b = is_reg(z) ? reg_of(core, z & 0x7f) : DATA8B{0, 0};
  record(core, addition8b(b, {0, s.acc_disp}));
}

void rx_lds_cas_adr(int core) {
  XYZD_MULTI& s = st(core);
  if (s.cas_flg == 1) {
    s.cas_flg = 0;
    record(core, s.lea_adr);
  } else {
    // The zero entry still advances acc_off, which keeps later accesses in their own slots.
    record(core, {0, 0});
  }
}

void rr_rrx_adr(int core) {
  XYZD_MULTI& s = st(core);
  const uint8_t op = static_cast<uint8_t>(s.word0 >> 24);
  const uint8_t z = static_cast<uint8_t>(s.word0);
  const uint8_t m = cur_mark(core);
  DATA8B base{0, 0};
  if (!is_reg(z)) {
    // An immediate Z is a bit mask: 0x08 gives 0x00FFFFFFFFFFFFFF and 0x48 gives
    // 0xFF00000000000000. The count stays below 64, so the shift is defined.
    const unsigned k = z & 0x3fu;
    uint64_t v;
    if (z & 0x40u)
      v = k == 0 ? 0 : ~(~0ull >> k);
    else
      v = ~0ull >> k;
    base = data8b_of(v);
  } else if (z < 0x99 || z > 0x9b) {
    base = reg_of(core, z & 0x7f);
  } else {
    auto vld_default = [&] {
      // An address set in vld_md_adrs overrides the load list once, then the newest list entry
      // applies again.
      if (vld_md_adrs_v[core]) {
        vld_md_adrs_v[core] = 0;
        return vld_md_adrs[core];
      }
      return last_vld_top(core);
    };
    switch (op) {
      case 0x80: case 0x82: case 0x83: case 0xc1: case 0xc2: case 0xc3:
        base = vld_default();
        break;
      case 0x81:
        // Two flagged loads consume a pair of saved addresses: the first takes lea_adr and raises
        // vld_lea_sel to 1, the second takes lea_adr2 and resets it.
        if (s.vld_lea_flg == 1) {
          if (s.vld_lea_sel == 1) {
            base = s.lea_adr2;
            s.vld_lea_sel = 0;
          } else {
            base = s.lea_adr;
            s.vld_lea_sel += 1;
          }
        } else {
          base = vld_default();
        }
        s.vld_lea_flg = 0;
        break;
      case 0x90: case 0x91: case 0x92: case 0x93: case 0xd1: case 0xd2: case 0xd3:
        base = last_vst_top(core);
        break;
      case 0xe1: case 0xf1:
        base = ina_mark(m) ? last_ina(core, false) : DATA8B{0, 0};
        break;
      default:
        base = s.lea_adr;
        break;
    }
  }
  DATA8B a = base;
  switch (op) {
    case 0x42: case 0x43: case 0x52: case 0x53: case 0x21: case 0x31:
      a = addition8b(base, {0, s.acc_disp});
      break;
    default:
      break;
  }
  // Read before record moves acc_off on, so that the remote address lands at the same offset in
  // racc_tbl as its partner in acc_tbl.
  const int off = s.acc_off;
  record(core, a);
  if (s.racc_tbl != nullptr && off >= 0 && static_cast<size_t>(off) + 8 <= ACC_TBL_BYTES) {
    const DATA8B r = ina_mark(m) ? last_ina(core, true) : DATA8B{0, 0};
    const uint32_t w[2] = {r.hi, r.lo};
    std::memcpy(static_cast<uint8_t*>(s.racc_tbl) + off, w, 8);
  }
}

// ---------------------------------------------------------------------------
// Vector stride pickers.
uint32_t dat_sz_bytes() {
  switch (Parameter.dat_sz) {
    case pv::B128: return 128;
    case pv::KB1: return 1024;
    case pv::KB16: return 16384;
    case pv::KB64: return 65536;
    case pv::K128: return 131072;
    case pv::K256: return 262144;
    case pv::MB8: return 8388608;
    default: return 0;
  }
}

namespace {

uint32_t vl_now() {
  const int32_t v = Parameter.vlr_in;
  return v < 0 ? 0u : static_cast<uint32_t>(v);
}

// Rounds up to a power of two from 8 to 256: 0 gives 8, 20 gives 32.
uint32_t vl_bucket(uint32_t vl) {
  for (uint32_t p = 8; p < 256; p <<= 1)
    if (vl <= p) return p;
  return 256;
}

// Yields 248, 252, 256 or 260, all multiples of both units.
inline uint32_t short_stride(uint32_t r) { return ((r >> 14) & 0xcu) + 0xf8u; }

// Room of the 8 MiB area for strides of the whole vector.
uint32_t big_room(int core) {
  const int32_t used = st(core).disp_base;
  uint32_t L = 0x800000u - static_cast<uint32_t>(used < 0 ? 0 : used);
  const uint32_t vl = vl_now();
  if (vl != 0) L /= vl;
  return L;
}

// Stride of `unit`-byte elements (4 or 2): aligned to the unit, inside the
// data area for VL elements.
uint32_t stride_of(int core, unsigned char mode, uint32_t unit) {
  const uint32_t r = gen_draw(core);
  const uint32_t S = dat_sz_bytes();
  if (S == 0) return 0;
  if (S == 8388608u) {
    if (mode != 2) return short_stride(r);
    const uint32_t L = big_room(core);
    return L == 0 ? 0 : ((r % L + 1) & ~(unit - 1));
  }
  // M is the share of the area per element: 1024 bytes at length 20 use bucket 32, so M is 32.
  const uint32_t M = S / vl_bucket(vl_now());
  if (M > 256 && mode != 2) return short_stride(r);
  if (M >= 16) {
    // M is a power of two, so the mask keeps the stride aligned and below M: for M = 32 and unit 4
    // it is 28, giving 0 to 28 in steps of 4.
    const uint32_t v = r & (M - unit);
    if (v != 0) return v;
    return which(core) ? M : 0;
  }
  if (M == 8) {
    if (unit == 4) {
      const uint32_t v = r & 0xcu;
      // Folding 12 onto 4 keeps the stride within M = 8.
      return v == 12 ? 4 : v;
    }
    if (S == 1024) {
      const uint32_t v = r & 6u;
      return v != 0 ? v : 8;
    }
    const uint32_t v = r & 0xeu;
    return v >= 10 ? v - 8 : v;
  }
  if (M == 4) return r & unit;
  return 0;
}

}  // namespace

uint32_t Dis_p(int core, unsigned char mode) { return stride_of(core, mode, 4); }

uint32_t Dis_p_2b(int core, unsigned char mode) { return stride_of(core, mode, 2); }

uint64_t Dis_p_2D(int core, unsigned char /*mode*/) {
  const uint32_t r1 = gen_draw(core);
  const uint32_t r2 = gen_draw(core);
  const uint32_t S = dat_sz_bytes();
  const uint32_t vl = vl_now();
  const uint32_t n = vl == 0 ? 0 : vl - 1;
  if (S == 0) return 0;
  auto packed = [&](uint32_t d, uint32_t div) -> uint64_t {
    // Leaves space for 15 strides of d and a final 8-byte element; q is then the extra step per 16
    // elements. With S = 1024, length 40 and d = 40, room is 416, div is 2 and q is at most 208:
    // 600 + 416 + 8 = 1024.
    const uint32_t room = (S - 8) - 15 * d;
    const uint32_t q = (r2 % (room / div + 1)) & ~3u;
    return static_cast<uint64_t>(d) | (static_cast<uint64_t>(q) << 16);
  };
  if (S == 8388608u) {
    // The floor of 16 keeps the divisor m >> 4 from being zero for short vectors.
    const uint32_t m = n >= 16 ? n : 16;
    return packed(r1 & 0x7ffcu, m >> 4);
  }
  if (vl <= 8) return (r1 % (S / 8 + 1)) & ~3u;
  if (vl <= 16) return (r1 % (S / 16 + 1)) & ~3u;
  if (S == 128 && vl > 32) return 0;
  return packed((r1 % (S / 16 + 1)) & 0x7ffcu, n >> 4);
}
