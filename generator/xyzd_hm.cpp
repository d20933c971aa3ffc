// Host-memory access operands: LHM and SHM through the core's host-memory
// access window, in the two card-memory modes and the two register-window
// modes, with consecutive displacements inside SHM write-combining runs.
#include <cstdio>
#include <vector>

#include "wq_driver.h"
#include "wq_gen.h"
#include "wq_layout.h"

namespace {

// Encodes one LHM or SHM instruction per call of op_rr_hma. In the register-window modes it picks
// a register-area map entry from a weighted candidate list, draws an address inside it, checks
// that address against the window and lets CheckKxrAddress confirm or rewrite it. In the
// card-memory modes the displacement comes straight from random draws. The candidate lists, the
// percentages and the running displacement outlive a call, so op_rr_hma_reset has to run before a
// changed map or setting can take effect.
constexpr uint8_t LHM = 0x21, SHM = 0x31;
constexpr size_t HMA_TBL_MAX = 1024;

// Candidate map entries per opcode and register mode, built once from the
// register-area map as it stands at the first LHM or SHM.
std::vector<int32_t> hma_b23_tbl_LHM, hma_b23_tbl_SHM, hma_br4_tbl_LHM, hma_br4_tbl_SHM;
bool hmakxr_tbl_set_flg = false;
uint8_t wc_ry_pct = 10, wc_d_pct = 10;
bool hma_dump_read = false;
uint8_t hma_dump = 0;
// Running displacement of the current write-combining run.  One value for
// all cores: the runs of different cores are generated one after the other.
uint32_t d_comb = 0;

int map_count() {
  const int32_t n = wq_dma_kxr_map.count;
  return n < 0 ? 0 : (n > KXR_MAP_MAX ? KXR_MAP_MAX : n);
}

// Size codes 1, 2 and 3 align to 2, 4 and 8 bytes, and 7 aligns like 3. With size 2, 0x1237
// becomes 0x1234; size 0 leaves the value alone.
uint32_t align(uint32_t d, uint32_t size) {
  switch (size) {
    case 1: return d & ~1u;
    case 2: return d & ~3u;
    case 3: case 7: return d & ~7u;
    default: return d;
  }
}

// Puts the core number into bits 13 to 17, keeps the low 13 bits and then adds 0x10000. Core 3
// turns 0x2200018 into 0x2206018 and then into 0x2216018.
uint32_t per_core_copy(uint32_t a, int core) {
  return ((a & ~0x3e000u) | (static_cast<uint32_t>(core) << 13)) + 0x10000u;
}

[[noreturn]] void hma_fail() {
  std::fflush(stdout);
  wq_exit(1);
}

}  // namespace

// Stores a usable map index as often as its weight says, so an even draw over the list favours the
// heavier regions. It only appends, so the list has to be empty beforehand.
void hmakxr_tbl_set(std::vector<int32_t>& list, uint8_t opcode, int mode) {
  const int n = map_count();
  for (int i = 0; i < n; ++i) {
    const wq_dma_kxr_entry_t& e = wq_dma_kxr_map.entry[i];
    const uint64_t s = e.start;
    // Leaving the loop here relies on a map in ascending order of start; a low entry behind the
    // first high one would not be listed.
    if (mode == 3 && s > 0x21fffffu) break;
    if (mode == 2 && s <= 0x21fffffu) continue;
    if ((s >= 0x100000u && s < 0x2000000u) || (s >= 0x2210000u && s < 0x2400000u) || e.flags == 0) continue;
    if (opcode == LHM) {
      if (e.flags == 2) continue;
    } else if (opcode == SHM) {
      if (e.flags == 1) continue;
    } else {
      continue;
    }
    // Weight by size: 0x200 bytes give 64 copies, 0x1000 give 128, and from 0x20000 on the cap of
    // 256 applies. A region under 8 bytes gets none and is not drawn.
    uint64_t w;
    if (e.size <= 0x200u)
      w = e.size >> 3;
    else if (e.size <= 0x1000u)
      w = e.size >> 5;
    else
      w = e.size >> 9;
    if (w > 0x100u) w = 0x100u;
    for (uint64_t k = 0; k < w; ++k) {
      list.push_back(i);
      if (list.size() > HMA_TBL_MAX) {
        std::printf(
            "@@@ WQ ERROR hma_vxx_tbl_XXX.size()=%ld : size of array element is too large. %s:%s(%d) @@@\n",
            static_cast<long>(list.size()), "hmakxr_tbl_set", "XYZD_RR", __LINE__);
        hma_fail();
      }
    }
  }
}

bool CheckKxrAddress(uint8_t opcode, uint32_t& a, int core) {
  if (!hma_dump_read) {
    hma_dump_read = true;
    hma_dump = static_cast<uint8_t>(dma_wq_setenv("WQ_hma_dump", 0));
  }
  const int n = map_count();
  for (int i = 0; i < n; ++i) {
    const wq_dma_kxr_entry_t& e = wq_dma_kxr_map.entry[i];
    if (!(e.start <= a && a - e.start < e.size)) continue;
    uint32_t got;
    if (opcode == LHM || opcode == SHM) {
      const int32_t bit = opcode == LHM ? 1 : 2;
      if (e.flags & bit) {
        got = a;
      } else if (e.flags == 4) {
        got = per_core_copy(a, core);
        if (opcode == SHM && (got & 0x18u) == 0) got |= 0x18u;
      } else {
        continue;
      }
      a = got;
      if (hma_dump != 0) std::printf("%s\t0x%08x\t%.128s\n", opcode == LHM ? "LHM" : "SHM", a, e.name);
      return true;
    }
    if (e.flags == 4) a = per_core_copy(a, core);
  }
  return false;
}

void op_rr_hma_reset() {
  hma_b23_tbl_LHM.clear();
  hma_b23_tbl_SHM.clear();
  hma_br4_tbl_LHM.clear();
  hma_br4_tbl_SHM.clear();
  hmakxr_tbl_set_flg = false;
  wc_ry_pct = wc_d_pct = 10;
  hma_dump_read = false;
  hma_dump = 0;
  d_comb = 0;
}

void op_rr_hma(uint8_t opcode, uint32_t word, int core) {
  XYZD_MULTI& s = xyzd_multi[core];
  const int32_t m = HMA_MODE[core];
  const bool reg_mode = m == 2 || m == 3;
  const int slot = s.inst_no;
  const uint8_t c = (slot >= 0 && slot < SLOT_CAP) ? s.slot_shm[slot] : 0;
  const uint32_t ucore = static_cast<uint32_t>(core);

  if (!hmakxr_tbl_set_flg) {
    wc_ry_pct = static_cast<uint8_t>(dma_wq_setenv("WQ_hma_SHM_Write_Combining_Ry", 10));
    wc_d_pct = static_cast<uint8_t>(dma_wq_setenv("WQ_hma_SHM_Write_Combining_D", 10));
    hmakxr_tbl_set(hma_b23_tbl_LHM, LHM, 3);
    hmakxr_tbl_set(hma_b23_tbl_SHM, SHM, 3);
    hmakxr_tbl_set(hma_br4_tbl_LHM, LHM, 2);
    hmakxr_tbl_set(hma_br4_tbl_SHM, SHM, 2);
    hmakxr_tbl_set_flg = true;
  }

  const uint32_t r = gen_draw(core);
  const uint32_t x = (opcode == LHM && reg_mode) ? 0x1e0000u : Sx_flt_fix(core);

  uint32_t size, D;
  if (c == 0) {
    size = (opcode == SHM && reg_mode) ? 3u : (r & 3u);
    D = reg_mode ? 0u : (r >> 3);
  } else {
    if (c == 1) {
      D = (r >> 3) & 0xff80u;
      d_comb = D;
      size = 7;
    } else {
      // The run advances by 8 bytes per instruction. The random changes below touch D and not
      // d_comb, so the next instruction continues the undisturbed run.
      d_comb += 8;
      D = d_comb;
      size = c == 0xff ? 3u : 7u;
    }
    if (setrng_core(ucore, 1, 100, 1) <= wc_ry_pct) size = setrng_core(ucore, 0, 3, 1);
    if (setrng_core(ucore, 1, 100, 1) <= wc_d_pct) {
      // k from 0 to 3 steps back, 4 to 7 forward. With size 3 and D = 0x80, k = 1 takes off two
      // units of 8 bytes and leaves 0x70; with size 7 the unit is 128 bytes.
      const uint32_t k = setrng_core(ucore, 0, 7, 1);
      const uint32_t unit = 1u << size;
      uint32_t cnt;
      if (k == 3 || k == 7)
        cnt = setrng_core(ucore, 4, 65535, 1);
      else
        cnt = k < 3 ? k + 1 : k - 3;
      D = k < 4 ? D - cnt * unit : D + cnt * unit;
    }
  }
  const uint32_t y = size == 7 ? setrng_core(ucore, 4, 7, 1) : size;

  uint32_t disp;
  if (!reg_mode) {
    uint32_t d;
    // In mode 0 loads stay in the lower 32 KiB of the core's 64 KiB and stores in the upper half,
    // so the two do not overlap.
    if (m == 0)
      d = opcode == LHM ? (D & 0x7fffu) : ((D & 0xffffu) | 0x8000u);
    else
      d = D & 0xffffu;
    disp = (ucore << 16) + d;
  } else {
    const std::vector<int32_t>& tbl =
        m == 3 ? (opcode == LHM ? hma_b23_tbl_LHM : hma_b23_tbl_SHM) : (opcode == LHM ? hma_br4_tbl_LHM : hma_br4_tbl_SHM);
    const uint32_t j = setrng_core(ucore, 0, static_cast<uint32_t>(tbl.size()) - 1u, 1);
    const int32_t e = tbl[j];
    const wq_dma_kxr_entry_t& ent = wq_dma_kxr_map.entry[e];
    const uint64_t st = ent.start;
    // A region of 4 GiB or more cannot lie in a window; its address fails the
    // window check below rather than the ranged draw.
    const uint32_t span = ent.size - 1u > 0xfffffffeu ? 0xfffffffeu : static_cast<uint32_t>(ent.size - 1u);
    uint32_t a = static_cast<uint32_t>(st) + setrng_core(ucore, 0, span, 1);
    bool own;
    uint32_t expect;
    // Rebuilds the address from its offset within the window. A difference from the drawn address
    // means that the map region reaches outside the window, and the run is ended.
    if (m == 3) {
      own = st <= 0xfffffu;
      expect = own ? (a & 0xfffffu) : ((a & 0x1fffffu) + 0x2000000u);
    } else {
      own = st <= 0x220ffffu;
      expect = own ? ((a & 0xffffu) + 0x2200000u) : ((a & 0xfffffu) + 0x2400000u);
    }
    if (expect != a) {
      std::printf(
          "@@@ WQ ERROR data!=data_tbl : op_code=0x%02x data=0x%016x data_tbl=0x%016x own_ap=%02d HMA_MODE[]=%d "
          "core_area=%d n=%d %s:%s(%d) @@@\n",
          opcode, expect, a, core, m, own ? 1 : 0, e, "op_rr_hma", "XYZD_RR", __LINE__);
      hma_fail();
    }
    if (!CheckKxrAddress(opcode, a, core)) {
      std::printf(
          "@@@ WQ ERROR CheckKxrAddress() : op_code=0x%02x data=0x%016x own_ap=%02d HMA_MODE[]=%d core_area=%d "
          "n=%d %s:%s(%d) @@@\n",
          opcode, a, core, m, own ? 1 : 0, e, "op_rr_hma", "XYZD_RR", __LINE__);
      hma_fail();
    }
    // Own-area addresses get the core's slice added, in steps of 1 MiB in mode 3 and 64 KiB in
    // mode 2. In mode 2, core 3 turns 0x2200040 into 0x30040 when D is 0.
    if (m == 3)
      disp = a + D + (own ? (ucore << 20) : 0u);
    else
      disp = (a - 0x2200000u) + D + (own ? (ucore << 16) : 0u);
  }
  disp = align(disp, size);

  const uint32_t w0 = word | x | (y << 8) | 0x8du;
  s.word1 = disp;
  s.acc_disp = disp;
  s.word0 = w0;
  if (gen_put(core, w0, disp)) rr_rrx_adr(core);
}
