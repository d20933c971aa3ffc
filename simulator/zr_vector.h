// Shared pieces of the vector unit: element kernel shapes, lane kernels, the
// rounding increment and the extended partial sums of VFSUM.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zr_except.h"
#include "zr_regs.h"
#include "zr_util.h"

class Core;

namespace zrvec {
constexpr int MAX_VL = 256;
constexpr uint64_t MAX_PVL32 = 512;
constexpr uint64_t LOW = 0xFFFFFFFFULL;          // lower lane
constexpr uint64_t HIGH = 0xFFFFFFFF00000000ULL; // upper lane

// PSW bit 47 - v/4: "VR v of this group was written".
inline void mark_written(user_reg_pre_t* area, uint64_t v) { area->PSW |= 1ULL << (47 - (v & 0x3F) / 4); }
inline uint64_t rounding_mode(const user_reg_pre_t* area) { return (area->PSW >> 12) & 3; }
// What Core::get_vmr(m, i) answers, inline: the element loops ask it per element.
inline bool vm_bit(const user_reg_pre_t* area, int m, int i) {
  if (m < 0) return true;  // no mask
  if (m > 15 || i < 0 || i > 255) return false;
  return (area->VM[m][i / 64] >> (63 - i % 64)) & 1;
}
}  // namespace zrvec

// Lane kernel: (start bit, end bit, a, b); (0, 64) whole word, (0, 32) upper
// lane, (32, 64) lower lane.
typedef uint64_t (*zr_lane_kernel_t)(int start, int end, uint64_t a, uint64_t b);

uint64_t leading_zero(int start, int end, uint64_t a, uint64_t b);
uint64_t pop_count(int start, int end, uint64_t a, uint64_t b);
uint64_t bit_reverse(int start, int end, uint64_t a, uint64_t b);
uint64_t seq_number(int start, int end, uint64_t a, uint64_t b);
uint64_t shift_left(int start, int end, uint64_t a, uint64_t b);
uint64_t shift_right(int start, int end, uint64_t a, uint64_t b);

// Element adders of VADD and VSUB, fixed-point value kernels: lane32 1 works
// on bits 31-0 modulo 2^32, 0 on the whole word; they never overflow.
// Inline: the element loops call them once per element.
inline exe_except_t vadd_sub(uint64_t a, uint64_t b, uint64_t* out, uint64_t lane32) {
  if (lane32 == 1) *out = (a + b) & 0xFFFFFFFFULL;
  else if (lane32 == 0) *out = a + b;
  return 0;
}
inline exe_except_t vsub_sub(uint64_t a, uint64_t b, uint64_t* out, uint64_t lane32) {
  if (lane32 == 1) *out = (a - b) & 0xFFFFFFFFULL;
  else if (lane32 == 0) *out = a - b;
  return 0;
}

// The increment (0 or 1) that rounds mantissa at bit `position` in mode
// (0 zero, 1 up, 2 down, 3 nearest even); ORs inexact into *exceptions when
// any of the dropped bits is set.
int ieee_round(int sign, uint64_t mantissa, int position, int mode, exe_except_t* exceptions);

// One element kernel of any of the shapes the dispatchers call. Converts
// implicitly from each kernel type, so callers pass the kernel itself.
struct zr_vkernel {
  enum Shape {
    NONE,
    BINARY,      // (a, b, out, lane32 or mode): value kernels, floating add...
    SELECT_PTR,  // (&a, &b, out, lane32, select): 32-bit compare-and-select
    SHIFT_PTR,   // (&a, &b, out, lane32): 32-bit arithmetic right shift
    COMPARE_SEL, // (a, b, out, select, mode): floating maximum/minimum
    UNARY,       // (a, out): reciprocal
    UNARY_FLAG,  // (a, out, flag): reciprocal square root
    TERNARY,     // (a, b, c, out, mode): fused multiply-add a * b + c
  };
  typedef exe_except_t (*binary_t)(uint64_t, uint64_t, uint64_t*, uint64_t);
  typedef exe_except_t (*select_ptr_t)(uint64_t*, uint64_t*, uint64_t*, uint64_t, uint64_t);
  typedef exe_except_t (*shift_ptr_t)(const uint64_t*, uint64_t*, uint64_t*, uint64_t);
  typedef exe_except_t (*compare_sel_t)(uint64_t, uint64_t, uint64_t*, uint64_t, uint64_t);
  typedef exe_except_t (*unary_t)(uint64_t, uint64_t*);
  typedef exe_except_t (*unary_flag_t)(uint64_t, uint64_t*, uint64_t);
  typedef exe_except_t (*ternary_t)(uint64_t, uint64_t, uint64_t, uint64_t*, uint64_t);

  Shape shape = NONE;
  union {
    binary_t binary;
    select_ptr_t select_ptr;
    shift_ptr_t shift_ptr;
    compare_sel_t compare_sel;
    unary_t unary;
    unary_flag_t unary_flag;
    ternary_t ternary;
  };

  zr_vkernel() : binary(nullptr) {}
  zr_vkernel(std::nullptr_t) : binary(nullptr) {}
  zr_vkernel(binary_t k) : shape(BINARY), binary(k) {}
  zr_vkernel(select_ptr_t k) : shape(SELECT_PTR), select_ptr(k) {}
  zr_vkernel(shift_ptr_t k) : shape(SHIFT_PTR), shift_ptr(k) {}
  zr_vkernel(compare_sel_t k) : shape(COMPARE_SEL), compare_sel(k) {}
  zr_vkernel(unary_t k) : shape(UNARY), unary(k) {}
  zr_vkernel(unary_flag_t k) : shape(UNARY_FLAG), unary_flag(k) {}
  zr_vkernel(ternary_t k) : shape(TERNARY), ternary(k) {}

  // Stops the program when the kernel is missing or of another shape: a
  // handler passing the wrong kernel is a fault of the simulator itself.
  void expect(Shape s) const {
    if (shape != s || binary == nullptr) zr_check_failed("vector kernel shape", __FILE__, __LINE__);
  }
};

// ---------------------------------------------------------------------------
// VFSUM: 74-bit fixed-point partial sums.

// A 128-bit container kept to 74 bits after every operation: the same
// wrap-around arithmetic modulo 2^74 as a 74-bit unsigned integer.
typedef unsigned __int128 zr_u74;
namespace zrvec {
constexpr int U74_BITS = 74;
constexpr zr_u74 U74_MASK = (static_cast<zr_u74>(1) << U74_BITS) - 1;
inline zr_u74 u74(zr_u74 v) { return v & U74_MASK; }
inline zr_u74 u74_neg(zr_u74 v) { return (~v + 1) & U74_MASK; }
inline bool u74_bit(zr_u74 v, int n) { return (v >> n) & 1; }
}  // namespace zrvec

// An extended partial sum: sign 0/1, exponent (a group's largest biased
// exponent plus 11), mantissa in 74-bit two's complement.
struct double_ex_t {
  uint64_t sign;
  int64_t exponent;
  zr_u74 mantissa;
  double_ex_t() : sign(0), exponent(0), mantissa(0) {}
};

// Sum of the active elements start .. end - 1 of VR vy under VM m, aligned to
// the group's largest exponent; class bits of the elements ORed into
// *classes. Returns inexact or 0.
exe_except_t vfsum_sub(int start, int end, Core* core, int vl, int vy, int m, double_ex_t* group,
                       uint64_t* classes, int single);
// Adds the group into the accumulator at the larger of the two exponents.
exe_except_t fad_ex(double_ex_t* accumulator, double_ex_t* group);
// The sum rounded once to a double (single = 0) or single image.
uint64_t vfsum_repack(double_ex_t sum, int single, int mode, exe_except_t* exceptions);
// The low 64 bits of a 74-bit integer.
uint64_t convert_to_ull(zr_u74 n);

// The opcodes of the mask-forming, logical and shift, fixed-point,
// floating-point and iteration families, one X(opcode) each.
#define ZR_VFMK_OPCODES(X) X(0xB4) X(0xB5) X(0xB6)
#define ZR_VALU_OPCODES(X)                                                                                   \
  X(0x8C) X(0xC4) X(0xC5) X(0xC6) X(0xC7) X(0xE7) X(0xAC) X(0xF7) X(0x99) X(0xE5) X(0xE4) X(0xF5) X(0xF4) \
  X(0xE6) X(0xD4) X(0xF6) X(0xD5) X(0xD7) X(0xF9) X(0xA9)
#define ZR_VFIX_OPCODES(X)                                                                                   \
  X(0xC8) X(0xCA) X(0x8B) X(0xD8) X(0xDA) X(0x9B) X(0xC9) X(0xCB) X(0xDB) X(0xD9) X(0xE9) X(0xEB) X(0xFB) \
  X(0xB9) X(0xFA) X(0xBA) X(0x8A) X(0x9A)
#define ZR_VFLT_OPCODES(X)                                                                                   \
  X(0xCC) X(0xDC) X(0xCD) X(0xDD) X(0xBD) X(0xFC) X(0xE8) X(0xA8) X(0xF8) X(0xB8) X(0x9F) X(0xAE) X(0x8F) \
  X(0xE2) X(0xF2) X(0xE3) X(0xF3) X(0xE1) X(0xF1) X(0xED)
#define ZR_VITER_OPCODES(X) X(0xCE) X(0xDE) X(0xCF) X(0xEF) X(0xFF) X(0xEE) X(0xFE)

// Vector opcodes whose families have no handlers yet (their slots stay
// empty): none are left.
constexpr int ZR_VECTOR_PENDING = 0;
extern const uint8_t* const zr_vector_pending_opcodes;
