// Branch and control handlers and their installers.
#include <atomic>
#include <cstdio>

#include "zr_core.h"
#include "zr_inst.h"
#include "zr_mem.h"
#include "zr_node.h"
#include "zr_operand.h"
#include "zr_inst_body_internal.h"

using namespace zrbody;

using namespace zrexc;

namespace {
// Numbers handed out to NOPs, shared by every core of the process.
std::atomic<uint32_t> dump_serial{0};

// The CR number a core reaches at address, or the memory-access bit.
inline exe_except_t comreg_number(const Core* core, uint64_t address, int* n) {
  // Bits 5-6 of the address pick the CRD entry and bits 0-4 the register within its block of 32.
  // Address 0x25 uses CRD[1] and offset 5; if that entry's low five bits hold 3, n becomes 3 * 32
  // + 5 = 101.
  const uint64_t crd = core->system_area->CRD[(address >> 5) & 3];
  // Without bit 63 the entry maps nothing and n stays unset, so callers test the result before
  // using n.
  if (!(crd >> 63)) return MEM_ACCESS;
  *n = static_cast<int>((crd & 0x1F) * 32 + (address & 0x1F));
  return 0;
}
}  // namespace

// The lean form installed by JUMP instantiates the same jump_body with another record type, so a
// change in the body reaches both paths.
template <int OPC>
exe_except_t Instruction::execute_jump(Core* core) {
  return jump_body<OPC>(*this, core);
}

// SMIR: the register a y field (low 6 bits) selects; false when none is written.
static bool smir_source(const Core* core, uint64_t field, uint64_t* value) {
  const user_reg_pre_t& u = *core->user_area;
  const uint64_t f = field & 0x3F;
  switch (f) {
    case 0: *value = u.USRCC; return true;
    case 1: *value = u.PSW; return true;
    case 2: *value = u.SAR; return true;
    case 7: *value = u.PMMR; return true;
    case 8: case 9: case 10: case 11: *value = u.PMCR[f - 8]; return true;
    default: break;
  }
  // Fields 3 to 6 and 12 to 15 end here, and SMIR then leaves its destination register as it was.
  if (f < 16) return false;
  *value = core->get_sreg(static_cast<kx_s_regs>(f - 14));
  return true;
}

// Both operands are copied out before anything is written, because SR[x] may also be the source of
// a or b. Each opcode compiles to its own branch, and one without a branch stops the build at the
// final static_assert.
template <int OPC>
exe_except_t Instruction::execute_ctrl(Core* core) {
  user_reg_pre_t* area = core->user_area;
  const uint64_t a = rr_read_ysr(area, cy, y, OPC);
  const uint64_t b = rr_read_zsr(area, cz, z, OPC);
  y_opr = a;
  z_opr = b;
  vl = area->VL;
  // A reference, not a copy: assigning sx changes the scalar register at once, so anything needed
  // from its old value has to be taken first.
  uint64_t& sx = area->SR[x];
  if constexpr (OPC == 0x0C || OPC == 0x20 || OPC == 0x30) {  // PFCH, FENCE, SVOB
    return 0;
  } else if constexpr (OPC == 0x22) {  // SMIR
    uint64_t v;
    if (smir_source(core, y, &v)) sx = v;
    return 0;
  } else if constexpr (OPC == 0x28) {  // SIC
    sx = ic + 8;
    return 0;
  } else if constexpr (OPC == 0x29) {  // SFR
    // The six low PSW bits must be saved before the next line clears them.
    sx = area->PSW & 0x3F;
    area->PSW &= ~0x3FULL;
    return 0;
  } else if constexpr (OPC == 0x2A) {  // SPM
    sx = area->PSW & 0x3FC0;
    return 0;
  } else if constexpr (OPC == 0x3A) {  // LPM
    // Replaces PSW bits 6 to 13 alone. SPM delivers them unshifted, so its result can be handed
    // back here as it is.
    area->PSW = (area->PSW & ~0x3FC0ULL) | (a & 0x3FC0);
    return 0;
  } else if constexpr (OPC == 0x69) {  // LFR
    area->PSW = (area->PSW & ~0x3FULL) | (a & 0x3F);
    return 0;
  } else if constexpr (OPC == 0x2E) {  // SMVL
    sx = cx ? 512 : 256;
    return 0;
  } else if constexpr (OPC == 0x2F) {  // SVL
    if (cx) {
      sx = (area->PVL32 & core->node->user_mask->PVL32) & 0xFFFF;
    } else {
      sx = area->VL & core->node->user_mask->VL;
      vl = area->VL;
    }
    return 0;
  } else if constexpr (OPC == 0xBF) {  // LVL
    // With cx the length counts 32-bit items, and VL is rounded up so that an odd count keeps its
    // half-filled last element: n = 5 gives VL 3, PVL32 5, PVL16 10. Without cx the same n gives
    // 5, 10 and 20.
    const uint64_t n = a & 0x3FF;
    if (cx) {
      area->VL = (n + 1) / 2;
      area->PVL32 = n;
      area->PVL16 = 2 * n;
    } else {
      area->VL = n;
      area->PVL32 = 2 * n;
      area->PVL16 = 4 * n;
    }
    vl = n;
    // The length registers are already updated when an excessive length is reported.
    return n > (cx ? 512u : 256u) ? ILLEGAL_DATA : 0;
  } else if constexpr (OPC == 0xAF) {  // LVIX
    area->VIXR = a & 0x3F;
    return 0;
  } else if constexpr (OPC == 0x3F) {  // MONC
    return cx ? (MONC | TRAP) : MONC;
  } else if constexpr (OPC == 0x79) {  // NOP
    // Every NOP takes a number, whether or not it dumps, so the snapshot name tells how many NOPs
    // came before it.
    const uint32_t k = dump_serial.fetch_add(1);
    if (z_byte == 0x7F) snapshot(core, k);
    return 0;
  } else if constexpr (OPC == 0x40) {  // LCR
    uint64_t v = 0;
    const exe_except_t e = core->get_comreg_val(a + b, &v);
    sx = e ? 0 : v;
    return e;
  } else if constexpr (OPC == 0x50) {  // SCR
    return core->set_comreg_val(a + b, sx);
  } else if constexpr (OPC == 0x41) {  // TSCR: test and set, atomic on the register
    int n = 0;
    const exe_except_t e = comreg_number(core, a + b, &n);
    if (e) {
      sx = 0;
      return e;
    }
    // Bit 63 of the register acts as the taken flag. The new value is built before sx is
    // overwritten with the old one; an old value with bit 63 clear tells the program that its own
    // value went in.
    const uint64_t set = sx | (1ULL << 63);
    sx = core->node->cr_modify(n, [set](uint64_t old) { return (old >> 63) ? old : set; });
    return 0;
  } else if constexpr (OPC == 0x51) {  // FIDCR: fetch and modify, atomic on the register
    int n = 0;
    const exe_except_t e = comreg_number(core, a, &n);
    if (e) {
      sx = 0;
      return e;
    }
    const uint64_t function = z & 7;
    uint64_t second = 0;
    uint64_t old = core->node->cr_modify(n, [function, &second](uint64_t v) -> uint64_t {
      switch (function) {
        case 0: return v + 1;
        case 1: return v - 1;
        case 2: return v ? v + 1 : v;
        case 3: return v ? v - 1 : v;
        case 4: case 5:
          // The low 24 bits count down. At 1 the count is reloaded from bits 32-55 and bit 63
          // flips, so 0x0000000300000001 becomes 0x8000000300000003. Otherwise the decrement stays
          // inside the 24 bits, and 0 wraps to 0xFFFFFF without borrowing from above.
          if ((v & 0xFFFFFF) == 1) return ((v ^ (1ULL << 63)) & ~0xFFFFFFULL) | ((v >> 32) & 0xFFFFFF);
          return (v & ~0xFFFFFFULL) | ((v - 1) & 0xFFFFFF);
        default:
          second = v;  // the register read again: unchanged
          return v;
      }
    });
    // Functions 6 and 7 change nothing and deliver just bit 63 of the register.
    if (function >= 6) old = second & (1ULL << 63);
    sx = old;
    return 0;
  } else if constexpr (OPC == 0x80) {  // PFCHV, or VLD2B with its flag
    return vld2b ? vld2b_load(core) : 0;
  } else {
    static_assert(OPC < 0, "not a control opcode");
  }
}

void Instruction::snapshot(Core* core, uint32_t k) {
  char name[32];
  std::snprintf(name, sizeof name, "snap%u", k);
  core->node->dump_yaml(name, 0);
}

// Fetches 2-byte items from base + stride * j and widens each into a whole element or, with pk,
// into one 32-bit lane. Exceptions gather in e over the loop and are ranked once at the end.
exe_except_t Instruction::vld2b_load(Core* core) {
  user_reg_pre_t* area = core->user_area;
  const uint64_t base = rvm_read_zsr(area, cz, z);
  const uint64_t stride = rvm_read_ysr(area, cy, y);
  z_opr = base;
  y_opr = stride;
  exe_except_t e = ((base | stride) & 1) ? SUB_BOUNDARY : 0;
  const uint64_t count = pk ? area->PVL32 : area->VL;
  // Leaves before memory or the vector register is touched.
  if (count > (pk ? 512u : 256u)) return ILLEGAL_DATA | VECTOR_MARK;
  vl = area->VL;
  Memory& mem = *core->node->memory;
  int first_class = PAGE_NONE;
  bool crossing = false;
  const int v = static_cast<int>(vx);
  for (uint64_t j = 0; j < count; ++j) {
    uint64_t item = 0;
    enum_page_size_t ps = PAGE_NONE;
    e |= mem.read(base + stride * j, &item, 2, zrmode::ATB, &ps, core, nullptr);
    if ((e & ~(MEM_PROTECTION | SUB_OVER_CAPACITY)) == 0) {
      if (first_class == PAGE_NONE) first_class = ps;
      else if (ps != PAGE_NONE && ps != first_class) {
        e |= SUB_PAGE_CROSS;
        crossing = true;
        e |= fix_priority(e);
      }
    }
    // As e accumulates, a fault zeroes its own item and the later ones too. With cs the
    // missing-page and missing-space bits are dropped after the zeroing, so if nothing else is set
    // the next item loads normally.
    if (e || crossing) item = 0;
    if (cs) e &= ~(MISSING_PAGE | MISSING_SPACE);
    if (!pk) {
      // Item 0x8001 becomes 0x8001000000000000 with pk2, 0x8001 with cx, and 0xFFFFFFFFFFFF8001
      // otherwise.
      const uint64_t el = pk2 ? item << 48 : (cx ? item : sign_ext(item, 16));
      core->set_vreg(KX_VR, el, v, static_cast<int>(j), -1);
      continue;
    }
    const int i = static_cast<int>(j / 2);
    // The element is read back so that the other lane survives. With a count of 5 the last item
    // fills the upper lane of element 2 and its lower lane keeps the old contents.
    uint64_t el = core->get_vreg(KX_VR, v, i);
    if ((j & 1) == 0) {  // upper lane
      const uint64_t lane = pk2 ? item << 16 : (cx ? item : sign_ext(item, 16) & 0xFFFFFFFFULL);
      el = (el & 0xFFFFFFFFULL) | (lane << 32);
    } else {  // lower lane
      const uint64_t lane = pk2 ? item << 16 : (cx ? item : sign_ext(item, 16) & 0xFFFFFFFFULL);
      el = (el & ~0xFFFFFFFFULL) | lane;
    }
    core->set_vreg(KX_VR, el, v, i, -1);
  }
  return fix_priority(e);
}

#define JUMP(op) install(op, member_handler<&Instruction::execute_jump<op>>), install_lean(op, on_form<jump_body<op, LeanRecord>>)
#define CTRL(op) install(op, member_handler<&Instruction::execute_ctrl<op>>)

void Instruction::init_func_jump() {
  JUMP(0x08); JUMP(0x18); JUMP(0x19); JUMP(0x1B); JUMP(0x1C);
}

// This list and the branches of execute_ctrl have to stay in step: an opcode listed without a
// branch does not compile, while a branch left out of the list is not installed.
void Instruction::init_func_ctrl() {
  CTRL(0x0C); CTRL(0x20); CTRL(0x22); CTRL(0x28); CTRL(0x29); CTRL(0x2A); CTRL(0x2E); CTRL(0x2F);
  CTRL(0x30); CTRL(0x3A); CTRL(0x3F); CTRL(0x40); CTRL(0x41); CTRL(0x50); CTRL(0x51); CTRL(0x69);
  CTRL(0x79); CTRL(0x80); CTRL(0xAF); CTRL(0xBF);
}
