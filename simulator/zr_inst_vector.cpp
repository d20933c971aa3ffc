// Vector handlers and their installer: the element dispatchers and kernels the
// families share, the moves, the mask operations and the merges.
#include "zr_core.h"
#include "zr_inst.h"
#include "zr_operand.h"
#include "zr_vector.h"

using namespace zrexc;
using zrvec::HIGH;
using zrvec::LOW;

// ---------------------------------------------------------------------------
// Lane kernels.

namespace {
// __builtin_clzll is undefined for 0, so the zero case is answered separately.
inline uint64_t clz64(uint64_t v) { return v ? static_cast<uint64_t>(__builtin_clzll(v)) : 64; }
inline uint64_t clz32(uint64_t v) {
  v &= LOW;
  return v ? static_cast<uint64_t>(__builtin_clz(static_cast<uint32_t>(v))) : 32;
}
// Swaps neighbouring bits, then pairs, then nibbles, and finally the bytes. The value 1 goes
// through 2, 8 and 0x80 to 0x8000000000000000.
inline uint64_t reverse64(uint64_t v) {
  v = ((v >> 1) & 0x5555555555555555ULL) | ((v & 0x5555555555555555ULL) << 1);
  v = ((v >> 2) & 0x3333333333333333ULL) | ((v & 0x3333333333333333ULL) << 2);
  v = ((v >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((v & 0x0F0F0F0F0F0F0F0FULL) << 4);
  return __builtin_bswap64(v);
}
}  // namespace

// The lane kernels share one convention: start and end count bits from the top, so (0, 64) is the
// whole element, (0, 32) the upper lane and (32, 64) the lower. The result sits in its own lane
// with the other lane zero. For b = 0x0001000000000001 the upper lane yields 15 << 32 and the
// lower 31.
uint64_t leading_zero(int start, int end, uint64_t, uint64_t b) {
  if (start == 0 && end == 64) return clz64(b);
  if (start == 0 && end == 32) return clz32(b >> 32) << 32;
  if (start == 32 && end == 64) return clz32(b);
  return 0;
}

uint64_t pop_count(int start, int end, uint64_t, uint64_t b) {
  if (start == 0 && end == 64) return static_cast<uint64_t>(__builtin_popcountll(b));
  if (start == 0 && end == 32) return static_cast<uint64_t>(__builtin_popcountll(b & HIGH)) << 32;
  if (start == 32 && end == 64) return static_cast<uint64_t>(__builtin_popcountll(b & LOW));
  return 0;
}

uint64_t bit_reverse(int start, int end, uint64_t, uint64_t b) {
  if (start == 0 && end == 64) return reverse64(b);
  if (start == 0 && end == 32) return reverse64(b >> 32);          // reversed upper lane lands in the upper lane
  if (start == 32 && end == 64) return reverse64(b << 32) & LOW;  // and the lower one in the lower lane
  return 0;
}

// b is an element index, and bit 63 marks packed numbering. Doubling shifts the mark out: with
// index 3 marked, the upper lane gets 6 and the lower lane 7. Unmarked, the index itself is placed
// in the requested lane.
uint64_t seq_number(int, int end, uint64_t, uint64_t b) {
  if (b >> 63) return end == 32 ? (2 * b) << 32 : 2 * b + 1;
  if (end == 64) return b;
  if (end == 32) return b << 32;
  return 0;
}

// Each lane takes its shift count from the same lane of a. Masking with 63 or 31 keeps the count
// below the width, as a C++ shift by the full width is undefined.
uint64_t shift_left(int start, int end, uint64_t a, uint64_t b) {
  if (start == 0 && end == 64) return b << (a & 63);
  if (start == 0 && end == 32) return ((b & HIGH) << ((a >> 32) & 31)) & HIGH;
  // The final mask drops bits that moved into the upper lane: 0x80000001 shifted by 1 leaves 2.
  if (start == 32 && end == 64) return ((b & LOW) << (a & 31)) & LOW;
  return 0;
}

uint64_t shift_right(int start, int end, uint64_t a, uint64_t b) {
  if (start == 0 && end == 64) return b >> (a & 63);
  // Bits shifted down out of the upper lane would otherwise land in the lower one: an upper lane
  // of 3 shifted by 1 must give 1 and leave nothing below.
  if (start == 0 && end == 32) return ((b & HIGH) >> ((a >> 32) & 31)) & HIGH;
  if (start == 32 && end == 64) return (b & LOW) >> (a & 31);
  return 0;
}

// Tells whether the part of mantissa from bit position upward has to be incremented once the bits
// below are cut off. Mode 1 rounds up for positive values, mode 2 away from zero for negative
// ones, mode 3 to nearest with ties to even, and others truncate. With position 2 and mode 3,
// binary 110 is a tie on an odd bit and gives 1, while 010 gives 0.
int ieee_round(int sign, uint64_t mantissa, int position, int mode, exe_except_t* exceptions) {
  auto bit = [mantissa](int n) { return n >= 0 && n < 64 && ((mantissa >> n) & 1); };
  const bool lsb = bit(position), guard = bit(position - 1), round = bit(position - 2);
  const int sticky_bits = position - 2;  // bits position - 3 .. 0
  // A shift by 64 or more is undefined, so from that point the whole mantissa is tested instead.
  const bool sticky = sticky_bits > 0 && (sticky_bits >= 64 ? mantissa != 0 : (mantissa & ((1ULL << sticky_bits) - 1)) != 0);
  const bool any = guard || round || sticky;
  // INEXACT is added to what the caller has gathered and depends on the lost bits alone, not on
  // the mode.
  if (any) *exceptions |= INEXACT;
  switch (mode) {
    case 1: return any && sign == 0;
    case 2: return any && sign == 1;
    case 3: return guard && (lsb || round || sticky);
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// Element dispatchers.

namespace {
// An odd PVL32 leaves the last element half used: with PVL32 = 5 and vl = 3, the lower lane of
// element 2 is not processed.
inline bool last_lane_skipped(const Instruction& in, const Core* core, uint64_t i) {
  return i + 1 == in.vl && (core->user_area->PVL32 & 1);
}
// In packed form mask m governs the upper lanes and m + 1 the lower ones. Mask 0 means unmasked,
// so it must not lead to mask 1.
inline bool lower_active(const Instruction& in, const Core* core, uint64_t i) {
  const int m = static_cast<int>(in.m);
  return m == 0 || zrvec::vm_bit(core->user_area, m + 1, static_cast<int>(i));
}
// The index masks keep the access inside 64 registers of 256 elements.
inline uint64_t& vr_element(Core* core, uint64_t v, uint64_t i) { return core->user_area->VR[v & 0x3F][i & 0xFF]; }
}  // namespace

// Applies one kernel to one element, with cx and cx2 choosing the lanes: neither for the whole
// element, cx for the upper, cx2 for the lower, both for packed. A null kernel passes a through.
// The packed form alone stores into the vector register; the others just return the value.
uint64_t Instruction::execute_packed_sub(uint64_t a, uint64_t b, uint64_t i, Core* core, zr_lane_kernel_t kernel) {
  const int mask = static_cast<int>(m);
  const int el = static_cast<int>(i);
  if (!(cx && cx2)) {
    // A masked-off element returns result as the previous one left it, so the value says nothing
    // about this element.
    if (!zrvec::vm_bit(core->user_area, mask, el)) return result;
    if (!cx && !cx2) result = kernel ? kernel(0, 64, a, b) : a;
    else if (cx) result = kernel ? kernel(0, 32, a, b) : a & HIGH;
    else result = kernel ? kernel(32, 64, a, b) : a & LOW;
    return result;
  }
  // The packed form updates the live element lane by lane, so a masked or skipped lane keeps its
  // old half. a and b are copies, so the destination may also be a source.
  uint64_t& dst = vr_element(core, vx, i);
  if (zrvec::vm_bit(core->user_area, mask, el)) {
    result = kernel ? kernel(0, 32, a, b) : a;
    dst = (dst & LOW) | (result & HIGH);
  }
  if (!last_lane_skipped(*this, core, i) && lower_active(*this, core, i)) {
    result = kernel ? kernel(32, 64, a, b) : a;
    dst = (dst & HIGH) | (result & LOW);
  }
  // The record ends up with the merged element, not with the last lane computed.
  result = dst;
  return dst;
}

namespace {
exe_except_t call_fix(const zr_vkernel& k, int type, uint64_t a, uint64_t b, uint64_t* out, uint64_t lane32,
                      uint64_t select) {
  // The pointer kernels receive the addresses of these copies. Whatever they change there is lost
  // on return and cannot reach the caller's operands or the second lane.
  uint64_t ca = a, cb = b;
  switch (type) {
    case 0: k.expect(zr_vkernel::BINARY); return k.binary(a, b, out, lane32);
    case 1: k.expect(zr_vkernel::SELECT_PTR); return k.select_ptr(&ca, &cb, out, lane32, select);
    case 2: k.expect(zr_vkernel::SHIFT_PTR); return k.shift_ptr(&ca, &cb, out, lane32);
    default: zr_check_failed("vfix_packed_sub type", __FILE__, __LINE__);
  }
}
}  // namespace

// The fixed-point kernels work on values at the low end of the word, so an upper lane is shifted
// down before the call and its result back up. As in execute_packed_sub, only the packed form
// writes the destination itself; a masked-off element returns 0 otherwise.
uint64_t Instruction::vfix_packed_sub(uint64_t a, uint64_t b, uint64_t i, Core* core, zr_vkernel kernel,
                                      exe_except_t* exceptions, int type) {
  const int mask = static_cast<int>(m);
  uint64_t r = 0;
  if (!(cx && cx2)) {
    if (!zrvec::vm_bit(core->user_area, mask, static_cast<int>(i))) return 0;
    if (!cx) {
      *exceptions |= call_fix(kernel, type, a, b, &r, cx2, cs2);
    } else {  // upper lane only
      *exceptions |= call_fix(kernel, type, a >> 32, b >> 32, &r, type == 0 ? 1 : cx2, cs2);
      // Moves the result to its lane and discards anything the kernel left above 32 bits.
      r <<= 32;
    }
    return r;
  }
  uint64_t& dst = vr_element(core, vx, i);
  if (zrvec::vm_bit(core->user_area, mask, static_cast<int>(i))) {
    *exceptions |= call_fix(kernel, type, a >> 32, b >> 32, &r, 1, cs2);
    dst = (dst & LOW) | (r << 32);
  }
  if (!last_lane_skipped(*this, core, i) && lower_active(*this, core, i)) {
    // Cleared so that the upper lane's result cannot pass for the lower one's.
    r = 0;
    *exceptions |= call_fix(kernel, type, a, b, &r, 1, cs2);
    dst = (dst & HIGH) | (r & LOW);
  }
  return dst;
}

// Single-precision kernels expect and return their value in the upper half, the opposite of the
// fixed-point ones. Upper lanes are therefore passed as they are, while lower lanes are shifted up
// by 32 first and their results shifted down.
uint64_t Instruction::vflt_packed_sub(uint64_t a, uint64_t b, uint64_t c, uint64_t i, Core* core,
                                      zr_vkernel single_kernel, zr_vkernel double_kernel, exe_except_t* exceptions) {
  const uint64_t mode = zrvec::rounding_mode(core->user_area);
  const int mask = static_cast<int>(m);
  auto call = [&](const zr_vkernel& k, uint64_t x, uint64_t y, uint64_t z) {
    uint64_t r = 0;
    *exceptions |= scalar_virtual_func(r, x, y, z, cs2, mode, k);
    return r;
  };
  const bool packed = cx && cx2;
  // Packed operation needs the mask pair m and m + 1 with m even. An odd m is rejected before the
  // destination is touched.
  if (packed && (mask & 1)) {
    *exceptions |= ILLEGAL_INST;
    return 0;
  }
  if (!packed) {
    if (!zrvec::vm_bit(core->user_area, mask, static_cast<int>(i))) return 0;
    if (!cx && !cx2) return call(double_kernel, a, b, c);
    if (cx) return call(single_kernel, a, b, c);
    return call(single_kernel, a << 32, b << 32, c << 32) >> 32;
  }
  uint64_t& dst = vr_element(core, vx, i);
  // The lower half of the operands still holds the other lane here, and the mask keeps the
  // kernel's lower half out of the destination.
  if (zrvec::vm_bit(core->user_area, mask, static_cast<int>(i)))
    dst = (dst & LOW) | (call(single_kernel, a, b, c) & HIGH);
  if (!last_lane_skipped(*this, core, i) && lower_active(*this, core, i))
    dst = (dst & HIGH) | (call(single_kernel, a << 32, b << 32, c << 32) >> 32);
  return dst;
}

// Kind 0 runs kernel1 as a fixed-point kernel and ignores c and kernel2; opcode 0x8A takes the
// selecting form. Kinds 1 and 2 are floating point, with kernel1 for single and kernel2 for double
// precision.
uint64_t Instruction::val_sub(unsigned kind, uint64_t a, uint64_t b, uint64_t c, uint64_t i, Core* core,
                              zr_vkernel kernel1, zr_vkernel kernel2, exe_except_t* exceptions) {
  switch (kind) {
    case 0: return vfix_packed_sub(a, b, i, core, kernel1, exceptions, opcode == 0x8A ? 1 : 0);
    case 1:
    case 2: return vflt_packed_sub(a, b, c, i, core, kernel1, kernel2, exceptions);
    default: return 0;
  }
}

// The opcode decides which arguments a kernel receives, and expect checks that the kernel has that
// shape before it is called. A new opcode with another shape needs its own case, or it falls into
// the binary form.
exe_except_t Instruction::scalar_virtual_func(uint64_t& out, uint64_t a, uint64_t b, uint64_t c, uint64_t d,
                                              uint64_t mode, zr_vkernel kernel) {
  switch (opcode) {
    case 0xBD:  // VFCM: d selects minimum or maximum
      kernel.expect(zr_vkernel::COMPARE_SEL);
      return kernel.compare_sel(a, b, &out, d, mode);
    case 0xE1:  // VRCP
      kernel.expect(zr_vkernel::UNARY);
      return kernel.unary(a, &out);
    case 0xF1:  // VRSQRT: d is the zero rule
      kernel.expect(zr_vkernel::UNARY_FLAG);
      return kernel.unary_flag(a, &out, d);
    case 0xE2: case 0xF2: case 0xE3: case 0xF3:  // b * c + a
      kernel.expect(zr_vkernel::TERNARY);
      // The addend moves to the last place: a = 1, b = 2, c = 3 yields 7.
      return kernel.ternary(b, c, a, &out, mode);
    default:
      kernel.expect(zr_vkernel::BINARY);
      return kernel.binary(a, b, &out, mode);
  }
}

// ---------------------------------------------------------------------------
// Moves, mask operations and merges.

namespace {
// Mask register numbers of the mask instructions: bits 27-24, 19-16, 11-8.
inline int vm_x(const Instruction& in) { return static_cast<int>((in.D >> 24) & 0xF); }
// These numbers come out of D: 0x05020300 names mask 5 as x, 2 as y and 3 as z.
inline int vm_y(const Instruction& in) { return static_cast<int>((in.D >> 16) & 0xF); }
inline int vm_z(const Instruction& in) { return static_cast<int>((in.D >> 8) & 0xF); }
}  // namespace

template <int OPC>
exe_except_t Instruction::execute_vmv(Core* core) {
  user_reg_pre_t* area = core->user_area;
  const uint64_t sy = rv_read_ysr(area, cy, y, opcode);
  y_opr = sy;
  // A refused vector length returns here, before any register is written.
  if (exe_except_t e = vl_rule(area)) return e;
  const int n = static_cast<int>(vl);
  // Every source is read before the first write, so vx == vz rotates in place.
  uint64_t t[zrvec::MAX_VL];
  const uint64_t* src = area->VR[vz];
  // The source index wraps at 256, not at the vector length: with sy = 254, elements 0, 1 and 2
  // come from 254, 255 and 0.
  for (int i = 0; i < n; ++i) t[i] = src[((sy & LOW) + static_cast<uint64_t>(i)) & 0xFF];
  const int mask = static_cast<int>(m);
  for (int i = 0; i < n; ++i) {
    // The mask is tested at the source index, so it follows the data rather than the destination.
    // An unselected element keeps its old value, but the register still counts as written.
    const int from = static_cast<int>(((sy & LOW) + static_cast<uint64_t>(i)) & 0xFF);
    if (zrvec::vm_bit(core->user_area, mask, from)) core->set_vreg(KX_VR, t[i], static_cast<int>(vx), i, -1);
    else zrvec::mark_written(area, vx);
  }
  return VECTOR_MARK;
}

// Moves one element between a vector and a scalar register. The low 8 bits of sy are the index,
// and the vector length does not limit it.
template <int OPC>
exe_except_t Instruction::execute_lvs(Core* core) {
  user_reg_pre_t* area = core->user_area;
  if (exe_except_t e = vl_rule(area)) return e;
  const uint64_t sy = rr_read_ysr(area, cy, y, opcode);
  y_opr = sy;
  if constexpr (OPC == 0x9E) {  // LVS
    result = area->VR[vx][sy & 0xFF];
    area->SR[x] = result;
  } else if constexpr (OPC == 0x8E) {  // LSV
    const uint64_t sz = rr_read_zsr(area, cz, z, 0);
    z_opr = sz;
    core->set_vreg(KX_VR, sz, static_cast<int>(vx), static_cast<int>(sy & 0xFF), -1);
    result = sz;
  } else {
    static_assert(OPC < 0, "not LVS or LSV");
  }
  return VECTOR_MARK;
}

// Moves 64 mask bits at a time; the low two bits of sy choose which quarter, so sy = 1 covers
// elements 64 to 127. LVM and SVM mirror each other, and a word stored by one is restored by the
// other.
template <int OPC>
exe_except_t Instruction::execute_lvm(Core* core) {
  user_reg_pre_t* area = core->user_area;
  vx = (D >> 24) & 0x3F;  // the raw field: no VIXR here
  const uint64_t sy = rr_read_ysr(area, cy, y, 0);
  y_opr = sy;
  if (exe_except_t e = vl_rule(area)) return e;
  const int w = static_cast<int>(sy & 3);
  if constexpr (OPC == 0xB7) {  // LVM
    const uint64_t sz = rr_read_zsr(area, cz, z, 0);
    z_opr = sz;
    const int vmx = vm_x(*this);
    // The first element of the quarter comes from bit 63 of the scalar, the last from bit 0.
    for (int j = 0; j < 64; ++j) core->set_vmr(vmx, 64 * w + j, (sz >> (63 - j)) & 1);
    result = sz;
  } else if constexpr (OPC == 0xA7) {  // SVM
    const int vmz = vm_z(*this);
    uint64_t v = 0;
    // Shifting in from the right leaves the first element at bit 63, matching LVM.
    for (int j = 0; j < 64; ++j) v = (v << 1) | (zrvec::vm_bit(core->user_area, vmz, 64 * w + j) ? 1 : 0);
    area->SR[x] = v;
    result = v;
  } else {
    static_assert(OPC < 0, "not LVM or SVM");
  }
  return VECTOR_MARK;
}

template <int OPC>
exe_except_t Instruction::execute_vmop(Core* core) {
  user_reg_pre_t* area = core->user_area;
  const int vmx = vm_x(*this), vmy = vm_y(*this), vmz = vm_z(*this);
  if (exe_except_t e = vl_rule(area)) return e;
  if constexpr (OPC == 0xA4 || OPC == 0xA5 || OPC == 0xA6) {  // counts over elements 0 .. VL - 1
    const int n = static_cast<int>(vl);
    uint64_t count = 0;
    bool seen = false;
    for (int i = 0; i < n; ++i) {
      const bool bit = zrvec::vm_bit(core->user_area, vmy, i);
      // For bits 0 0 1 0 1 0 and vl = 6, 0xA4 counts the ones (2), 0xA5 the zeros before the first
      // one (2), and 0xA6 gives the position after the last one (5). With no bit set the results
      // are 0, vl and 0.
      if constexpr (OPC == 0xA4) count += bit;
      else if constexpr (OPC == 0xA5) {
        if (bit) seen = true;
        else if (!seen) ++count;
      } else if (bit) count = static_cast<uint64_t>(i) + 1;
    }
    (void)seen;
    area->SR[x] = count;
    result = count;
  } else {
    // All 256 bits whatever VL holds; each word is read before it is written,
    // so VMx may be VMy or VMz. VM0 is never written.
    if (vmx == 0) return VECTOR_MARK;
    for (int w = 0; w < 4; ++w) {
      const uint64_t a = area->VM[vmy][w], b = area->VM[vmz][w];
      uint64_t r;
      // In the asymmetric cases it is VMy that is inverted: 0x94 is not-y and z, and 0x95 ignores
      // VMz.
      if constexpr (OPC == 0x84) r = a & b;
      else if constexpr (OPC == 0x85) r = a | b;
      else if constexpr (OPC == 0x86) r = a ^ b;
      else if constexpr (OPC == 0x87) r = ~(a ^ b);
      else if constexpr (OPC == 0x94) r = ~a & b;
      else if constexpr (OPC == 0x95) r = ~a;
      else static_assert(OPC < 0, "not a mask operation");
      area->VM[vmx][w] = r;
    }
  }
  return VECTOR_MARK;
}

// Builds each destination element by choosing between or rearranging vy and vz. The cases differ
// in how they allow vx to be a source as well, so check that before changing the order of reads
// and writes in any of them.
template <int OPC>
exe_except_t Instruction::execute_vmrg(Core* core) {
  user_reg_pre_t* area = core->user_area;
  if (exe_except_t e = vl_rule(area)) return e;
  const int n = static_cast<int>(vl);
  const int mask = static_cast<int>(m);
  const int dst = static_cast<int>(vx);
  const uint64_t* vy_el = area->VR[vy];
  const uint64_t* vz_el = area->VR[vz];
  if constexpr (OPC == 0xD6) {  // VMRG; packed by cx alone
    if (cx)
      if (exe_except_t e = packed_rule(area)) return e;
    const uint64_t sy = rv_read_ysr(area, cy, y, opcode);
    // Copies the low word into both lanes, so that 7 becomes 0x0000000700000007 and serves either
    // half.
    const uint64_t s = ycp ? (sy << 32) | (sy & LOW) : sy;
    if (!cx) {
      // Each element reads only its own index before it is stored; the
      // record keeps the last element's y operand and result, the mark is
      // set once.
      const uint64_t y_last = cs ? s : vy_el[n - 1];
      const uint64_t* vm = area->VM[mask];
      uint64_t* out = area->VR[dst];
      // One mask word per 64 elements: for n = 100 the first pass covers 0 to 63 and the second 64
      // to 99.
      for (int k = 0; k * 64 < n; ++k) {
        const int end = n < k * 64 + 64 ? n : k * 64 + 64;
        uint64_t bits = vm[k];  // element i's bit at the top in its turn
        for (int i = k * 64; i < end; ++i, bits <<= 1) {
          // Subtracting the bit from 0 gives all ones for a set bit and all zeros for a clear one,
          // which selects z or y without a branch.
          const uint64_t take_z = 0 - (bits >> 63);
          out[i] = (vz_el[i] & take_z) | ((cs ? s : vy_el[i]) & ~take_z);
        }
      }
      y_opr = y_last;
      result = out[n - 1];
      zrvec::mark_written(area, vx);
      return VECTOR_MARK;
    }
    for (int i = 0; i < n; ++i) {
      y_opr = cs ? s : vy_el[i];
      const uint64_t zv = vz_el[i];
      if (!cx) {
        result = zrvec::vm_bit(core->user_area, mask, i) ? zv : y_opr;
      } else {
        uint64_t& el = area->VR[dst][i];
        // zv and y_opr were copied above, so the two lane updates stay correct even when this
        // element is also a source.
        el = (el & LOW) | ((zrvec::vm_bit(core->user_area, mask, i) ? zv : y_opr) & HIGH);
        // The same exclusion as last_lane_skipped: with an odd PVL32 the final lower lane keeps
        // its contents.
        if (!(i + 1 == n && (area->PVL32 & 1)))
          el = (el & HIGH) | (((mask == 0 || zrvec::vm_bit(core->user_area, mask + 1, i)) ? zv : y_opr) & LOW);
        result = el;
      }
      core->set_vreg(KX_VR, result, dst, i, -1);
    }
  } else if constexpr (OPC == 0xBC) {  // VSHF
    const uint64_t sy = rv_read_ysr(area, cy, y, opcode);
    y_opr = sy;
    for (int i = 0; i < n; ++i) {
      // Lanes are numbered vy upper, vy lower, vz upper, vz lower. Bits 3-2 of sy choose the new
      // upper lane and bits 1-0 the lower: sy = 6 puts vy's lower word on top and vz's upper word
      // below. The copy lets vx be either source.
      const uint64_t lanes[4] = {vy_el[i] >> 32, vy_el[i] & LOW, vz_el[i] >> 32, vz_el[i] & LOW};
      result = (lanes[(sy >> 2) & 3] << 32) | lanes[sy & 3];
      core->set_vreg(KX_VR, result, dst, i, -1);
    }
  } else if constexpr (OPC == 0x8D) {  // VCP: k never passes i, so vx == vz compresses in place
    int k = 0;
    for (int i = 0; i < n; ++i)
      if (zrvec::vm_bit(core->user_area, mask, i)) core->set_vreg(KX_VR, vz_el[i], dst, k++, -1);
    // Needed for a mask with no bit set, where the loop stores nothing. Elements past the last one
    // packed keep their old values.
    zrvec::mark_written(area, vx);
  } else if constexpr (OPC == 0x9D) {  // VEX
    // The read position k can fall behind i, so with vx equal to vz a direct read would meet
    // elements already overwritten.
    uint64_t t[zrvec::MAX_VL];
    for (int i = 0; i < n; ++i) t[i] = vz_el[i];
    int k = 0;
    for (int i = 0; i < n; ++i) {
      core->set_vreg(KX_VR, t[k], dst, i, mask);
      // k advances on selected elements only: mask bits 0 1 1 send t[0] to element 1 and t[1] to
      // element 2.
      if (zrvec::vm_bit(core->user_area, mask, i)) ++k;
    }
    zrvec::mark_written(area, vx);
  } else {
    static_assert(OPC < 0, "not a merge");
  }
  return VECTOR_MARK;
}

// ---------------------------------------------------------------------------
// Installer.

#define VMV(op) install(op, member_handler<&Instruction::execute_vmv<op>>)
#define LVS(op) install(op, member_handler<&Instruction::execute_lvs<op>>)
#define LVM(op) install(op, member_handler<&Instruction::execute_lvm<op>>)
#define VMOP(op) install(op, member_handler<&Instruction::execute_vmop<op>>)
#define VMRG(op) install(op, member_handler<&Instruction::execute_vmrg<op>>)
#define VRED(op) install(op, member_handler<&Instruction::vector_reduction<op>>)
// From here on the macros carry their own semicolon, because the opcode lists below are expanded
// without one.
#define VFMK(op) install(op, member_handler<&Instruction::execute_vfmk<op>>);
#define VALU(op) install(op, member_handler<&Instruction::execute_valu<op>>);
#define VFIX(op) install(op, member_handler<&Instruction::vector_fix_point<op>>);
#define VFLT(op) install(op, member_handler<&Instruction::vector_floating_point<op>>);
#define VITER(op) install(op, member_handler<&Instruction::vector_iteration<op>>);

// Where a handler's opcodes are written out here, each needs a matching branch: the final
// static_assert of the handlers above rejects an unknown one at compile time.
void Instruction::init_func_vector() {
  VMV(0x9C);
  LVS(0x9E); LVS(0x8E);
  LVM(0xB7); LVM(0xA7);
  VMOP(0x84); VMOP(0x85); VMOP(0x86); VMOP(0x87); VMOP(0x94); VMOP(0x95); VMOP(0xA4); VMOP(0xA5); VMOP(0xA6);
  VMRG(0xD6); VMRG(0xBC); VMRG(0x8D); VMRG(0x9D);
  VRED(0xEA); VRED(0xAA); VRED(0xEC); VRED(0x88); VRED(0x98); VRED(0x89); VRED(0xAD); VRED(0xBB); VRED(0xAB);
  // These families take their opcodes from shared lists, so adding one there installs it here
  // without an edit.
  ZR_VFMK_OPCODES(VFMK)
  ZR_VALU_OPCODES(VALU)
  ZR_VFIX_OPCODES(VFIX)
  ZR_VFLT_OPCODES(VFLT)
  ZR_VITER_OPCODES(VITER)
}

const uint8_t* const zr_vector_pending_opcodes = nullptr;
