// The bodies of the common scalar instructions, templates on the record
// type: the handlers run them on the full record, and the runner loop inlines
// them on a compact form's record (LeanRecord).
#pragma once

#include <bit>
#include <type_traits>

#include "zr_arith_int.h"
#include "zr_core.h"
#include "zr_inst.h"
#include "zr_node.h"
#include "zr_operand.h"
#include "zr_util.h"

namespace zrbody {
using namespace zrexc;

// The y operand (a register or the 7-bit immediate) and the z operand (a
// register or the mask immediate); a compact form knows where each is.
template <class R>
concept FullRecord = !std::is_base_of_v<LeanRecord, R>;
// The constraint matters for records derived from LeanRecord: an unconstrained template would
// match them exactly and win over the LeanRecord overload, which needs a conversion to the base.
template <FullRecord R>
inline uint64_t y_value(const R& in, const user_reg_pre_t* area) {
  return rm_read_ysr(area, in.cy, in.y);
}
// The pointer is followed when the body runs, so y_at must be set by then.
inline uint64_t y_value(const LeanRecord& in, const user_reg_pre_t*) { return *in.y_at; }
template <FullRecord R>
inline uint64_t z_value(const R& in, const user_reg_pre_t* area) {
  return rr_read_zsr(area, in.cz, in.z, 0);
}
inline uint64_t z_value(const LeanRecord& in, const user_reg_pre_t*) { return *in.z_at; }
// The z operand of an address: a register or zero.
template <FullRecord R>
inline uint64_t z_address(const R& in, const user_reg_pre_t* area) {
  return rm_read_zsr(area, in.cz, in.z);
}
// This pointer is separate from z_at because the same z field can mean a mask immediate for
// z_value but zero for an address.
inline uint64_t z_address(const LeanRecord& in, const user_reg_pre_t*) { return *in.z_address_at; }

constexpr uint64_t PSW_BRANCH_TRAP = 1ULL << 59;
constexpr uint64_t PSW_BRANCHED = 1ULL << 58;

// Bits 62-3 of an address compared with SAR (bit 63 enables the test).
inline bool sar_match(uint64_t sar, uint64_t address, uint64_t mask) {
  // The exclusive or leaves zero under the mask only where all compared bits agree. With bits 2-0
  // masked out, a match covers a whole doubleword.
  return (sar >> 63) && ((address ^ sar) & mask) == 0;
}
constexpr uint64_t SAR_STORE_MASK = 0x7FFFFFFFFFFFFFF8ULL;  // bits 62-3
constexpr uint64_t SAR_ATOMIC_MASK = 0x0000FFFFFFFFFFF8ULL; // bits 47-3

// Sy + Sz + D of the scalar loads and stores, with the operands and the
// address kept in the record.
template <class R>
[[gnu::always_inline]] inline uint64_t scalar_address(R& in, const user_reg_pre_t* area) {
  in.y_opr = y_value(in, area);
  in.z_opr = z_address(in, area);
  // D counts as a signed 32-bit displacement: 0xFFFFFFF8 moves the address back by 8. The sum
  // wraps modulo 2^64.
  in.work[0] = in.y_opr + in.z_opr + sign_ext(in.D, 32);
  return in.work[0];
}

// Fixed-point instructions.
template <int OPC, class R>
[[gnu::always_inline]] inline exe_except_t alu_body(R& in, Core* core) {
  user_reg_pre_t* area = core->user_area;
  uint64_t& dest = area->SR[in.x];
  // The destination is read before it is written, because MRG, CMOV and the double-word shifts
  // take its old value as a third operand.
  const uint64_t old = dest;
  uint64_t a = y_value(in, area);
  uint64_t b = z_value(in, area);
  // The record takes the operands as read; kernels such as zr_inst_arith_dvs and zr_inst_arith_sra
  // later change the local a and b in place.
  in.y_opr = a;
  in.z_opr = b;
  const uint64_t my = a;
  const uint64_t mz = z_address(in, area);
  const uint64_t rem = in.D & 1;
  uint64_t r = 0;
  exe_except_t e = 0;
  if constexpr (OPC == 0x06) {  // LEA
    in.y_opr = my;
    in.z_opr = mz;
    // With cx set, D is moved to the high half of the sum; otherwise it is added as a signed
    // 32-bit value.
    r = my + mz + (in.cx ? (in.D << 32) : sign_ext(in.D, 32));
    in.vl = 0;
  } else if constexpr (OPC == 0x07) {
    in.y_opr = my;
    in.z_opr = mz;
    // The z operand is recorded but takes no part in the sum, and D is added without sign
    // extension.
    r = my + in.D;
    in.vl = 0;
  } else if constexpr (OPC == 0x44) {
    r = a & b;
  } else if constexpr (OPC == 0x45) {
    r = a | b;
  } else if constexpr (OPC == 0x46) {
    r = a ^ b;
  } else if constexpr (OPC == 0x47) {
    r = ~(a ^ b);
  } else if constexpr (OPC == 0x54) {
    r = ~a & b;
  } else if constexpr (OPC == 0x56) {  // MRG
    // Set bits in b choose a, clear ones keep the old value: a = 0xAB, b = 0xF0 and old = 0xCD
    // give 0xAD.
    r = (a & b) | (old & ~b);
  } else if constexpr (OPC == 0x67) {  // LDZ
    // countl_zero is defined for zero and gives 64, which __builtin_clzll would not guarantee.
    r = static_cast<uint64_t>(std::countl_zero(b));
  } else if constexpr (OPC == 0x38) {  // PCNT
    r = static_cast<uint64_t>(std::popcount(b));
  } else if constexpr (OPC == 0x39) {  // BRV
    // Neighbouring bits, then pairs, then nibbles trade places, and the byte swap finishes the
    // reversal. The low byte 0x01 goes through 0x02 and 0x08 to 0x80 and ends up on top.
    r = b;
    r = ((r >> 1) & 0x5555555555555555ULL) | ((r & 0x5555555555555555ULL) << 1);
    r = ((r >> 2) & 0x3333333333333333ULL) | ((r & 0x3333333333333333ULL) << 2);
    r = ((r >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((r & 0x0F0F0F0F0F0F0F0FULL) << 4);
    r = __builtin_bswap64(r);
  } else if constexpr (OPC == 0x2B) {  // BSWP
    // Bit 0 of y selects a separate byte swap in each 32-bit half, with the halves staying in
    // place.
    if (a & 1)
      r = (static_cast<uint64_t>(__builtin_bswap32(static_cast<uint32_t>(b >> 32))) << 32) |
          __builtin_bswap32(static_cast<uint32_t>(b));
    else
      r = __builtin_bswap64(b);
  } else if constexpr (OPC == 0x3B) {  // CMOV
    // A false condition still writes the register, with the value it already had.
    r = cfw_cond_move(in.cw, in.cw2, in.cfw, a) ? b : old;
  } else if constexpr (OPC == 0x48) {
    e = zr_inst_arith_add(a, b, &r, in.cx);
  } else if constexpr (OPC == 0x59) {
    e = zr_inst_arith_adx(a, b, &r);
  } else if constexpr (OPC == 0x4A) {
    e = zr_inst_arith_ads(a, b, &r, in.cx);
  } else if constexpr (OPC == 0x58) {
    e = zr_inst_arith_sub(a, b, &r, in.cx);
  } else if constexpr (OPC == 0x5B) {
    e = zr_inst_arith_sbx(a, b, &r);
  } else if constexpr (OPC == 0x5A) {
    e = zr_inst_arith_sbs(a, b, &r, in.cx);
  } else if constexpr (OPC == 0x49) {
    e = zr_inst_arith_mpy(a, b, &r, in.cx);
  } else if constexpr (OPC == 0x6E) {
    e = zr_inst_arith_mpx(a, b, &r);
  } else if constexpr (OPC == 0x6B) {
    e = zr_inst_arith_mpd(a, b, &r);
  } else if constexpr (OPC == 0x4B) {
    e = zr_inst_arith_mps(a, b, &r, in.cx);
  } else if constexpr (OPC == 0x6F) {
    e = zr_inst_arith_div(a, b, &r, in.cx, rem);
  } else if constexpr (OPC == 0x7F) {
    e = zr_inst_arith_dvx(&a, &b, &r, rem);
  } else if constexpr (OPC == 0x7B) {
    e = zr_inst_arith_dvs(&a, &b, &r, in.cx, rem);
  } else if constexpr (OPC == 0x55) {
    e = zr_inst_arith_cmp(a, b, &r, in.cx);
  } else if constexpr (OPC == 0x6A) {
    e = zr_inst_arith_cpx(a, b, &r);
  } else if constexpr (OPC == 0x7A) {
    e = zr_inst_arith_cps(a, b, &r, in.cx);
  } else if constexpr (OPC == 0x78) {
    // Here cw serves as the minimum flag: nonzero selects the smaller operand.
    e = zr_inst_arith_cms(&a, &b, &r, in.cx, in.cw);
  } else if constexpr (OPC == 0x68) {
    e = zr_inst_arith_cmx(&a, &b, &r, in.cw);
  } else if constexpr (OPC == 0x65) {
    e = zr_inst_arith_sll(a, b, &r);
  } else if constexpr (OPC == 0x66) {
    e = zr_inst_arith_sla(a, b, &r, in.cx);
  } else if constexpr (OPC == 0x57) {
    e = zr_inst_arith_slax(a, b, &r);
  } else if constexpr (OPC == 0x75) {
    e = zr_inst_arith_srl(a, b, &r);
  } else if constexpr (OPC == 0x76) {
    e = zr_inst_arith_sra(&a, &b, &r, in.cx);
  } else if constexpr (OPC == 0x77) {
    e = zr_inst_arith_srax(a, b, &r);
  } else if constexpr (OPC == 0x64) {
    // The old destination supplies the high word of the pair for this left shift and the low word
    // for the right shift below; b is the other word in both.
    e = zr_inst_arith_sld(a, b, old, &r);
  } else if constexpr (OPC == 0x74) {
    e = zr_inst_arith_srd(a, b, old, &r);
  } else {
    // The condition depends on OPC, so it fails only when the template is instantiated with an
    // opcode that has no branch above.
    static_assert(OPC < 0, "not a fixed-point opcode");
  }
  // The register is written even when e reports an exception, so it receives the kernel's wrapped
  // result, or 0 after a zero divide.
  dest = r;
  in.result = r;
  return e;
}

// Plain loads and stores. A compact form's runner reads through its load
// window and writes through its store window when the access lies in them;
// anything else takes the common way (marked in the record: it may give the
// instruction up).
template <int OPC, class R>
[[gnu::always_inline]] inline exe_except_t load_body(R& in, Core* core) {
  constexpr bool lean = std::is_base_of_v<LeanRecord, R>;
  user_reg_pre_t* area = core->user_area;
  const uint64_t address = scalar_address(in, area);
  constexpr uint32_t bytes = (OPC == 0x01 || OPC == 0x09) ? 8 : (OPC == 0x04) ? 2 : (OPC == 0x05) ? 1 : 4;
  uint64_t value = 0;
  exe_except_t e = 0;
  bool done = false;
  if constexpr (lean) {
    const Core::PageWindow& w = core->load_window;
    // An aligned access of at most 8 bytes cannot cross a page, so testing its first address
    // against the window is enough.
    if ((address & (bytes - 1)) == 0 && w.holds(address)) [[likely]] {
      // A sequence-lock read: an odd count means a write is under way, and the bytes are used only
      // if read_valid still accepts the count afterwards. There is no retry; a failed attempt
      // falls through to the common way.
      const uint64_t begin = w.mutex->read_begin();
      if (!(begin & 1)) [[likely]] {
        const uint64_t v = zrmem::load_n(w.page, address & (Page::SIZE - 1), bytes);
        if (w.mutex->read_valid(begin)) [[likely]] {
          value = v;
          done = true;
        }
      }
    }
  }
  if (!done) {
    enum_page_size_t ps = PAGE_NONE;
    if constexpr (lean) {
      in.slow = true;
      e = zr_runner_read(core, address, bytes, &value, &ps);
    } else {
      e = zr_atb_read(core, address, bytes, &value, &ps);
    }
  }
  // The exception is cleared before the register write, so a failed read in these forms goes
  // unreported, and value is whatever the read left, starting from 0.
  if constexpr (OPC == 0x09 || OPC == 0x0A || OPC == 0x0B) e = 0;  // DLD forms report nothing
  // These two forms place their four bytes in bits 63-32, the half in which the single-precision
  // kernels expect an operand.
  if constexpr (OPC == 0x02 || OPC == 0x0A) value <<= 32;
  if constexpr (OPC == 0x03 || OPC == 0x0B) value = in.cx ? value : sign_ext(value, 32);
  if constexpr (OPC == 0x04) value = in.cx ? value : sign_ext(value, 16);
  if constexpr (OPC == 0x05) value = in.cx ? value : sign_ext(value, 8);
  area->SR[in.x] = value;
  return fix_priority(e);
}

// Stores SR[x] through the store window or the common way, then tests the bytes against SAR. The
// address test is made for either path and whatever exception the write returned.
template <int OPC, class R>
[[gnu::always_inline]] inline exe_except_t store_body(R& in, Core* core) {
  constexpr bool lean = std::is_base_of_v<LeanRecord, R>;
  user_reg_pre_t* area = core->user_area;
  const uint64_t address = scalar_address(in, area);
  constexpr uint32_t bytes = OPC == 0x11 ? 8 : OPC == 0x14 ? 2 : OPC == 0x15 ? 1 : 4;
  // Form 0x12 stores bits 63-32, the counterpart of the shift in load_body; the other forms take
  // the low bytes of the register.
  const uint64_t value = OPC == 0x12 ? area->SR[in.x] >> 32 : area->SR[in.x];
  exe_except_t e = 0;
  bool done = false;
  if constexpr (lean) {
    const Core::PageWindow& w = core->store_window;
    if ((address & (bytes - 1)) == 0 && w.holds(address)) [[likely]] {
      // The stripe is picked by the page number in the window's card and stays locked until the
      // bytes are written.
      std::lock_guard<SpinLock> hold(w.mutex->stripe((w.card & Memory::ADDRESS_MASK) >> Memory::PAGE_SHIFT));
      zrmem::store_n(w.page, address & (Page::SIZE - 1), bytes, value);
      done = true;
    }
  }
  if (!done) {
    enum_page_size_t ps = PAGE_NONE;
    if constexpr (lean) {
      in.slow = true;
      e = fix_priority(zr_runner_write(core, address, bytes, value, &ps));
    } else {
      e = fix_priority(zr_atb_write(core, address, bytes, value, &ps));
    }
  }
  // An unaligned store can touch two doublewords: four bytes at 0x1006 reach the one at 0x1008,
  // which a test of the first address alone would miss.
  for (uint32_t k = 0; k < bytes; ++k)
    if (sar_match(area->SAR, address + k, SAR_STORE_MASK)) e |= ADDRESS_MATCH;
  return e;
}

// Branches. In a stretch record the branch trap is off and the next
// address goes to the record.
template <int OPC, class R>
[[gnu::always_inline]] inline exe_except_t jump_body(R& in, Core* core) {
  constexpr bool stretch = std::is_same_v<R, StretchRecord>;
  user_reg_pre_t* area = core->user_area;
  const uint64_t a = y_value(in, area);
  const uint64_t b = z_address(in, area);
  in.y_opr = a;
  in.z_opr = b;
  exe_except_t e = 0;
  if constexpr (!stretch) e = (area->PSW & PSW_BRANCH_TRAP) ? BRANCH_TRAP : 0;
  bool taken;
  uint64_t target;
  if constexpr (OPC == 0x08) {  // BSIC
    taken = true;
    target = a + b + sign_ext(in.D, 32);
  } else if constexpr (OPC == 0x18) {  // BCR
    taken = cfx_cond_bcr(in.cx, in.cx2, in.cf, a, b, (area->PSW >> 12) & 3);
    // This branch is relative to the instruction's own address, whereas the other conditional ones
    // add D to the z operand.
    target = in.ic + sign_ext(in.D, 32);
  } else {  // BC, BCS, BCF
    static_assert(OPC == 0x19 || OPC == 0x1B || OPC == 0x1C);
    taken = cfx_cond(OPC, in.cx, in.cf, a);
    target = b + sign_ext(in.D, 32);
  }
  if (taken) {
    target &= 0xFFFFFFFFFFFFULL;
    // A target off an 8-byte boundary, such as 0x1004, returns before the link register, IC or
    // next is touched, so the branch leaves no trace but branch_taken = 0.
    if (target & 7) {
      core->branch_taken = 0;
      return e | MEM_ACCESS;
    }
    // The target was computed from a and b above, so x may name the same register as y or z
    // without spoiling the jump.
    if constexpr (OPC == 0x08) area->SR[in.x] = in.ic + 8;
    if constexpr (stretch)
      in.next = target;
    else
      area->IC = target;
    core->branch_taken = 1;
    if constexpr (!stretch)
      if (area->PSW & PSW_BRANCH_TRAP) area->PSW |= PSW_BRANCHED;
  } else {
    // A stretch record needs next set on this path too. In the other records IC is left alone
    // here, and PSW_BRANCHED changes only while the branch trap is on.
    core->branch_taken = 0;
    if constexpr (stretch)
      in.next = in.ic + 8;
    else if (area->PSW & PSW_BRANCH_TRAP)
      area->PSW &= ~PSW_BRANCHED;
  }
  return e;
}

// A compact form's handler: BODY run on a record made from the form.
template <exe_except_t (*BODY)(LeanRecord&, Core*)>
[[gnu::always_inline]] inline exe_except_t on_form(const Core::LeanForm& form, Core* core, uint64_t ic) {
  // The record is a fresh local for each run: the form stays unchanged, and what BODY notes in the
  // record, such as operands or slow, is gone on return. Only the exception and the changes made
  // through core remain.
  LeanRecord in(form, ic);
  return BODY(in, core);
}

}  // namespace zrbody
