// Vector reductions: bitwise folds, integer sums and searches, the floating
// maximum/minimum search and VFSUM, the exact sum rounded once.
#include "zr_arith.h"
#include "zr_core.h"
#include "zr_inst.h"
#include "zr_vector.h"

using namespace zrexc;
using zrvec::U74_MASK;
using zrvec::u74;
using zrvec::u74_bit;
using zrvec::u74_neg;

// ---------------------------------------------------------------------------
// Extended partial sums.

exe_except_t vfsum_sub(int start, int end, Core* core, int vl, int vy, int m, double_ex_t* group,
                       uint64_t* classes, int single) {
  // The register number is cut to six bits, so the index stays within 0 to 63.
  const uint64_t* src = core->user_area->VR[vy & 0x3F];
  // A group that lies wholly past vl ends up with start at or above end. Both loops are then
  // skipped and the group stays a zero mantissa with exponent 11.
  if (end > vl) end = vl;
  if (start < 0) start = 0;
  auto exponent_field = [single](uint64_t v) -> int64_t {
    return single ? static_cast<int64_t>((v >> 55) & 0xFF) : static_cast<int64_t>((v >> 52) & 0x7FF);
  };
  // First pass: the largest exponent field among the active elements sets the common scale, so
  // elements are only ever shifted right.
  int64_t maxexp = 0;
  for (int i = start; i < end; ++i)
    if (zrvec::vm_bit(core->user_area, m, i) && exponent_field(src[i]) > maxexp) maxexp = exponent_field(src[i]);
  // The group exponent belongs to bit 73, while an element's leading one sits at bit 62, hence the
  // 11. A lone double 1.0 has field 1023 and target 1034; vfsum_repack finds the top bit at 62,
  // subtracts 11 and is back at 1023.
  const int64_t target = maxexp + 11;
  group->sign = 0;
  group->exponent = target;
  group->mantissa = 0;

  exe_except_t e = 0;
  for (int i = start; i < end; ++i) {
    if (!zrvec::vm_bit(core->user_area, m, i)) continue;
    const uint64_t v = src[i];
    const uint64_t sign = v >> 63;
    const int64_t field = exponent_field(v);
    uint64_t fraction;
    int cls;
    if (single) {
      const uint64_t f23 = (v >> 32) & 0x7FFFFF;
      fraction = f23 << 29;  // lines up with the double fraction
      cls = ie3typchksgl(sign, static_cast<uint64_t>(field), f23);
    } else {
      fraction = v & 0xFFFFFFFFFFFFFULL;
      cls = ie3typchkdbl(sign, static_cast<uint64_t>(field), fraction);
    }
    *classes |= 1ULL << cls;
    uint64_t mant = fraction | (1ULL << 52);
    // Zeros and denormals have no implied one and add nothing. Infinities and NaNs are summed like
    // numbers here; vfsum later replaces the result from their class bits.
    if (cls == zrcls::PZERO || cls == zrcls::MZERO || cls == zrcls::PDENORM || cls == zrcls::MDENORM) mant = 0;
    // The ten low bits are room for alignment: an element up to ten exponents below the largest
    // loses nothing. Each magnitude stays below 2^63, so even 256 of them stay below 2^71 and fit
    // the signed 74-bit sum.
    mant <<= 10;  // leading one at bit 62
    // The 11 cancels out, leaving maxexp minus field, which is never negative for an active
    // element.
    const int64_t shift = target - (11 + field);
    // Any one bit shifted out makes the sum inexact. Shifts of 64 or more are handled apart,
    // because C++ does not define them on a 64-bit value.
    if (shift > 0 && (shift >= 64 ? mant != 0 : (mant & ((1ULL << shift) - 1)) != 0)) e = INEXACT;
    zr_u74 aligned = shift >= 64 ? 0 : static_cast<zr_u74>(mant >> shift);
    // The magnitude is shifted before it is negated, so negative elements are truncated towards
    // zero just like positive ones.
    if (sign) aligned = u74_neg(aligned);
    group->mantissa = u74(group->mantissa + aligned);
  }
  return e;
}

// Adds the group into the accumulator at the larger of the two exponents. The operand with the
// smaller exponent is shifted in place, so the group may be changed on return.
exe_except_t fad_ex(double_ex_t* accumulator, double_ex_t* group) {
  double_ex_t* smaller;
  int64_t d, exponent;
  // Equal exponents take the other branch with d = 0, and no shift follows.
  if (group->exponent < accumulator->exponent) {
    smaller = group;
    d = accumulator->exponent - group->exponent;
    exponent = accumulator->exponent;
  } else {
    smaller = accumulator;
    d = group->exponent - accumulator->exponent;
    exponent = group->exponent;
  }
  exe_except_t e = 0;
  if (d > 0) {
    // Arithmetic shift of the two's-complement value; a negative value that
    // lost bits is moved back up by one, so it is truncated towards zero.
    const zr_u74 v = smaller->mantissa;
    const bool negative = u74_bit(v, 73);
    const bool lost = d >= 74 ? v != 0 : (v & ((static_cast<zr_u74>(1) << d) - 1)) != 0;
    if (lost) e = INEXACT;
    zr_u74 r;
    if (d >= 74) r = negative ? U74_MASK : 0;
    else r = (v >> d) | (negative ? u74(U74_MASK << (74 - d)) : 0);
    // For example, -5 shifted by one gives -3, and the correction makes it -2. With d of 74 or
    // more a negative value becomes -1 and then 0.
    if (negative) r = u74(r + (lost ? 1 : 0));
    smaller->mantissa = r;
  }
  accumulator->mantissa = u74(accumulator->mantissa + group->mantissa);
  accumulator->exponent = exponent;
  return e;
}

uint64_t convert_to_ull(zr_u74 n) { return static_cast<uint64_t>(n); }

uint64_t vfsum_repack(double_ex_t sum, int single, int mode, exe_except_t* exceptions) {
  zr_u74 mant = sum.mantissa;
  // Bit 73 is the sign of the two's-complement sum; from here on the code works on the magnitude
  // and a separate sign.
  if (u74_bit(mant, 73)) {
    mant = u74_neg(mant);
    sum.sign = 1;
  }
  if (mant != 0) {
    const uint64_t hi = static_cast<uint64_t>(mant >> 64), lo = static_cast<uint64_t>(mant);
    const int msb = hi ? 64 + 63 - __builtin_clzll(hi) : 63 - __builtin_clzll(lo);
    // Moving the leading one from msb up to bit 73 lowers the exponent by the same distance.
    const int shift = 73 - msb;
    mant = u74(mant << (shift + 1));  // the leading one leaves the 74 bits
    sum.exponent -= shift;
    if (sum.exponent < 1) *exceptions |= FP_UNDERFLOW | INEXACT;
  } else {
    sum.exponent = 0;
  }
  const int sign = static_cast<int>(sum.sign & 1);
  // With the leading one gone, the fraction starts at bit 73. A double keeps bits 73 to 22 (52
  // bits), a single bits 73 to 51 (23 bits); everything below the position only decides the
  // rounding.
  const int position = single ? 51 : 22;
  const int fraction_bits = single ? 23 : 52;
  const int64_t max_exponent = single ? 0xFF : 0x7FF;
  const uint64_t inc = static_cast<uint64_t>(ieee_round(sign, convert_to_ull(mant), position, mode, exceptions));
  uint64_t f = (convert_to_ull(mant >> position) & ((1ULL << fraction_bits) - 1)) + inc;
  int64_t exponent = sum.exponent;
  // Rounding up an all-ones fraction carries out of it: for a single, 0x7FFFFF + 1 sets bit 23.
  // The value is then the next power of two, with fraction 0.
  if ((f >> fraction_bits) & 1) {
    ++exponent;
    f = 0;
  }
  // Out-of-range exponents are only flagged here. The packed bits still carry the right sign, and
  // vfsum builds the final zero, infinity or largest number from the sign and the flags.
  if (exponent < 0) {
    *exceptions |= FP_UNDERFLOW | INEXACT;
  } else if (exponent == 0 && f != 0) {
    *exceptions |= FP_UNDERFLOW | INEXACT;
    f = 0;
  } else if (exponent >= max_exponent) {
    *exceptions |= FP_OVERFLOW | INEXACT;
    exponent = max_exponent;
  }
  const uint64_t e_bits = static_cast<uint64_t>(exponent) & static_cast<uint64_t>(max_exponent);
  if (single) return (f << 32) | (static_cast<uint64_t>(sign) << 63) | (e_bits << 55);
  return f | (static_cast<uint64_t>(sign) << 63) | (e_bits << 52);
}

// ---------------------------------------------------------------------------
// The reduction handlers.

namespace {
// Result patterns of one format: NaN, both infinities and the largest finite number of each sign.
// Singles occupy the upper 32 bits of the element.
struct Specials {
  uint64_t nan, pinf, minf, pmax, mmax;
};
constexpr Specials DOUBLE_SPECIALS{0xFFF8000000000000ULL, 0x7FF0000000000000ULL, 0xFFF0000000000000ULL,
                                   0x7FEFFFFFFFFFFFFFULL, 0xFFEFFFFFFFFFFFFFULL};
constexpr Specials SINGLE_SPECIALS{0xFFC0000000000000ULL, 0x7F80000000000000ULL, 0xFF80000000000000ULL,
                                   0x7F7FFFFF00000000ULL, 0xFF7FFFFF00000000ULL};
// <cmath> may define SNAN as a macro, which hides zrcls::SNAN.
constexpr int CLASS_SNAN = 0;
constexpr uint64_t MINUS_ZERO = 0x8000000000000000ULL;
constexpr uint64_t ALL_ONES = ~0ULL;

int classify(uint64_t v, bool single) {
  if (single) return ie3typchksgl(v >> 63, (v >> 55) & 0xFF, (v >> 32) & 0x7FFFFF);
  return ie3typchkdbl(v >> 63, (v >> 52) & 0x7FF, v & 0xFFFFFFFFFFFFFULL);
}

uint64_t vfsum(Instruction& in, Core* core, exe_except_t& word) {
  const int single = in.cx ? 1 : 0;
  const int mode = static_cast<int>(zrvec::rounding_mode(core->user_area));
  const int vl = static_cast<int>(in.vl), vy = static_cast<int>(in.vy), m = static_cast<int>(in.m);
  double_ex_t acc;
  uint64_t classes = 0;
  // Eight groups of 32 cover up to 256 elements. Each is aligned to its own largest exponent
  // before it joins the accumulator, so bits can be lost at either step, and both report it in
  // word.
  for (int g = 0; g < 8; ++g) {
    double_ex_t group;
    uint64_t group_classes = 0;
    word |= vfsum_sub(32 * g, 32 * g + 32, core, vl, vy, m, &group, &group_classes, single);
    word |= fad_ex(&acc, &group);
    classes |= group_classes;
  }
  // Tells an exact zero sum from a result whose bits are zero for another reason, such as
  // underflow.
  const bool zero_sum = acc.mantissa == 0;
  uint64_t r = vfsum_repack(acc, single, mode, &word);

  // Signs of zero: an all-zero input keeps its sign, exact cancellation gives
  // +0 (-0 rounding down).
  const uint64_t* src = core->user_area->VR[in.vy];
  // Only sign and exponent are kept, so a denormal counts as a zero of its sign, matching
  // vfsum_sub. Flag 1 is a positive zero, 2 a negative zero, 4 anything else.
  const uint64_t se_mask = single ? 0xFF80000000000000ULL : 0xFFF0000000000000ULL;
  unsigned flags = 0;
  for (int i = 0; i < vl; ++i) {
    if (!zrvec::vm_bit(core->user_area, m, i)) continue;
    const uint64_t e = src[i] & se_mask;
    flags |= e == 0 ? 1u : e == MINUS_ZERO ? 2u : 4u;
  }
  // Without a nonzero element, zeros of both signs (flags 3) give +0, or -0 in mode 2. Only
  // negative zeros give -0; only positive ones, or no active element, give +0.
  if (!(flags & 4)) {
    r = flags == 3 ? (mode == 2 ? MINUS_ZERO : 0) : flags == 2 ? MINUS_ZERO : 0;
  } else if (r == 0 && zero_sum) {
    r = mode == 2 ? MINUS_ZERO : 0;
  }

  const Specials& sp = single ? SINGLE_SPECIALS : DOUBLE_SPECIALS;
  if (word & FP_UNDERFLOW) {
    r = (r >> 63) ? MINUS_ZERO : 0;
  } else if (word & FP_OVERFLOW) {
    // Overflow goes to infinity or stops at the largest finite number by mode: a positive overflow
    // gives infinity in modes 1 and 3, otherwise the largest number.
    if (r >> 63) r = (mode == 2 || mode == 3) ? sp.minf : sp.mmax;
    else r = (mode == 1 || mode == 3) ? sp.pinf : sp.pmax;
  }

  // Special operands override the arithmetic, in this order: signalling NaN, quiet NaN, infinities
  // of both signs, a single infinity. The word is assigned, not or-ed, which discards flags raised
  // by summing their bit patterns as numbers.
  if (classes & (1u << CLASS_SNAN)) {
    r = sp.nan;
    word = INVALID;
  } else if (classes & (1u << zrcls::QNAN)) {
    r = sp.nan;
    word = 0;
  } else if ((classes & (1u << zrcls::PINF)) && (classes & (1u << zrcls::MINF))) {
    r = sp.nan;
    word = INVALID;
  } else if (classes & (1u << zrcls::PINF)) {
    r = sp.pinf;
    word = 0;
  } else if (classes & (1u << zrcls::MINF)) {
    r = sp.minf;
    word = 0;
  }
  return r;
}

// VFMAX: quiet NaNs count only when nothing else is active.
void vfmax(Instruction& in, Core* core, exe_except_t& word, uint64_t& value, uint64_t& position) {
  const bool single = in.cx != 0;
  const bool minimum = in.cs2 != 0, later = in.cs != 0;
  const uint64_t mode = zrvec::rounding_mode(core->user_area);
  const int vl = static_cast<int>(in.vl), m = static_cast<int>(in.m);
  const uint64_t* src = core->user_area->VR[in.vy];
  // The state only moves forward, from NONE through QUIET_ONLY to VALUE, or straight to VALUE. A
  // signalling NaN also enters VALUE and is remembered separately.
  enum { NONE, QUIET_ONLY, VALUE } state = NONE;
  bool signalling = false;
  uint64_t r = 0, p = 0;
  for (int i = 0; i < vl; ++i) {
    if (!zrvec::vm_bit(core->user_area, m, i)) continue;
    const uint64_t c = single ? src[i] & zrvec::HIGH : src[i];
    const int cls = classify(c, single);
    const bool quiet = cls == zrcls::QNAN;
    if (cls == CLASS_SNAN) signalling = true;
    const uint64_t at = static_cast<uint64_t>(i);
    switch (state) {
      case NONE:
        r = c;
        p = at;
        state = quiet ? QUIET_ONLY : VALUE;
        break;
      case QUIET_ONLY:
        r = c;
        // The first element that is not a quiet NaN takes over the position. Among quiet NaNs the
        // first one keeps it unless the last is asked for.
        if (!quiet || later) p = at;
        if (!quiet) state = VALUE;
        break;
      case VALUE: {
        if (quiet) break;
        uint64_t d = 0;
        word |= single ? zr_inst_arith_fcpsgl(c, r, &d, mode) : zr_inst_arith_fcpdbl(c, r, &d, mode);
        const int dc = classify(d, single);
        const bool positive = dc == zrcls::PNORMAL || dc == zrcls::PINF || dc == zrcls::PDENORM;
        const bool negative = dc == zrcls::MNORMAL || dc == zrcls::MINF || dc == zrcls::MDENORM;
        const bool zero = dc == zrcls::PZERO || dc == zrcls::MZERO;
        // The sign of the compare result d decides: with 2.0 held, a candidate 3.0 gives a
        // positive d and wins the maximum search. A NaN in d matches none of the three tests, so
        // the held value stays.
        if ((!minimum && positive) || (minimum && negative) || (zero && later)) {
          r = c;
          p = at;
        }
        break;
      }
    }
  }
  const Specials& sp = single ? SINGLE_SPECIALS : DOUBLE_SPECIALS;
  // The winner is copied from the register unchanged, so denormals are turned into zeros of their
  // sign and NaNs into the standard pattern only here.
  switch (classify(r, single)) {
    case zrcls::PDENORM: r = 0; break;
    case zrcls::MDENORM: r = MINUS_ZERO; break;
    case CLASS_SNAN:
    case zrcls::QNAN: r = sp.nan; break;
    default: break;
  }
  if (state == NONE) {
    value = 0;
    position = ALL_ONES;
  } else if (signalling || (state == VALUE && (word & INVALID))) {
    // An invalid search has no position. When all active elements are quiet NaNs, the branch below
    // is taken instead and gives the NaN with a real position.
    value = sp.nan;
    position = ALL_ONES;
    if (signalling) word |= INVALID;
  } else {
    value = r;
    position = p;
  }
}

// VMAXX and VMAXS: ties keep the first position unless x bit 5 asks for the last.
template <bool WORD32>
void int_search(Instruction& in, Core* core, uint64_t& value, uint64_t& position) {
  const bool minimum = in.cs2 != 0, later = in.cs != 0;
  const int vl = static_cast<int>(in.vl), m = static_cast<int>(in.m);
  const uint64_t* src = core->user_area->VR[in.vy];
  uint64_t best = 0, p = 0;
  bool found = false;
  for (int i = 0; i < vl; ++i) {
    if (!zrvec::vm_bit(core->user_area, m, i)) continue;
    const uint64_t c = src[i];
    const uint64_t at = static_cast<uint64_t>(i);
    // The first active element becomes the best and is then compared with itself, which counts as
    // a tie and changes nothing.
    if (!found) {
      p = at;
      best = c;
    }
    found = true;
    uint64_t d = 0;
    bool negative, zero;
    if constexpr (WORD32) {
      zr_inst_arith_cps(best, c, &d, in.cx2);
      negative = (d >> 31) & 1;
      zero = (d & zrvec::LOW) == 0;
    } else {
      zr_inst_arith_cpx(best, c, &d);
      negative = d >> 63;
      zero = d == 0;
    }
    if (zero) {
      // On a tie only the position moves, since the compared values are equal.
      if (later) p = at;
    } else if (negative != minimum) {
      // A negative d means best is below c. With best 5 and c 7 the maximum search takes 7, while
      // the minimum search keeps 5.
      best = c;
      p = at;
    }
  }
  // The upper half of the element took no part in the result and is replaced here: 0xFFFFFFFF
  // stays as it is with cx2 set, and becomes all ones without it.
  if constexpr (WORD32) best = in.cx2 ? best & zrvec::LOW : sign_ext(best, 32);
  value = best;
  position = found ? p : ALL_ONES;
}
}  // namespace

// One body serves all nine opcodes, and the choice is made at compile time. Elements whose mask
// bit is clear are skipped by each operation.
template <int OPC>
exe_except_t Instruction::vector_reduction(Core* core) {
  static_assert(OPC == 0x88 || OPC == 0x98 || OPC == 0x89 || OPC == 0xEA || OPC == 0xAA || OPC == 0xEC ||
                    OPC == 0xBB || OPC == 0xAB || OPC == 0xAD,
                "not a reduction");
  user_reg_pre_t* area = core->user_area;
  exe_except_t word = VECTOR_MARK;
  // A failed length check returns before any register is written.
  if (exe_except_t e = vl_rule(area)) return e;
  const int n = static_cast<int>(vl), mask = static_cast<int>(m), dst = static_cast<int>(vx);
  const uint64_t* src = area->VR[vy];
  // Every reduction leaves its value in element 0; the searches (VMAXS VMAXX
  // VFMAX) also the position in element 4.
  constexpr bool search = OPC == 0xBB || OPC == 0xAB || OPC == 0xAD;
  uint64_t position = 0;

  if constexpr (OPC == 0x88 || OPC == 0x98 || OPC == 0x89) {  // VRAND VROR VRXOR
    // The starting value is the identity of the operation, and is also the result when no element
    // is active: all ones for AND, zero for OR and XOR.
    result = OPC == 0x88 ? ALL_ONES : 0;
    for (int i = 0; i < n; ++i) {
      if (!zrvec::vm_bit(core->user_area, mask, i)) continue;
      if constexpr (OPC == 0x88) result &= src[i];
      else if constexpr (OPC == 0x98) result |= src[i];
      else result ^= src[i];
    }
  } else if constexpr (OPC == 0xAA) {  // VSUMX: 128-bit sum, overflow when it leaves 64 bits
    data16b_t sum{0, 0};
    for (int i = 0; i < n; ++i) {
      if (!zrvec::vm_bit(core->user_area, mask, i)) continue;
      // The high word repeats the sign, which makes the unsigned 128-bit addition a signed one.
      const data16b_t v{src[i] >> 63 ? ALL_ONES : 0, src[i]};
      add16b(sum, v, &sum);
    }
    // The sum fits when the high word merely repeats the sign of the low word. 0x7FFFFFFFFFFFFFFF
    // + 1 leaves high word 0 with the low sign bit set, so it overflows. Only the final sum is
    // tested; a passing excursion does not count.
    const bool fits = (sum.hi == 0 && !(sum.lo >> 63)) || (sum.hi == ALL_ONES && (sum.lo >> 63));
    if (!fits) word = FIX_OVERFLOW;
    result = sum.lo;
  } else if constexpr (OPC == 0xEA) {  // VSUMS
    uint64_t sum = 0;
    for (int i = 0; i < n; ++i)
      if (zrvec::vm_bit(core->user_area, mask, i)) sum += sign_ext(src[i], 32);
    // Sign-extended words cannot overflow the 64-bit sum at these vector lengths, so one test at
    // the end is enough. A sum of 0x80000000 extends to 0xFFFFFFFF80000000, differs, and reports
    // overflow. The test is signed whatever cx2 says.
    if (sign_ext(sum, 32) != sum) word = FIX_OVERFLOW;
    result = cx2 ? sum & zrvec::LOW : sign_ext(sum, 32);
  } else if constexpr (OPC == 0xEC) {  // VFSUM
    result = vfsum(*this, core, word);
  } else if constexpr (OPC == 0xBB) {
    int_search<true>(*this, core, result, position);
  } else if constexpr (OPC == 0xAB) {
    int_search<false>(*this, core, result, position);
  } else {
    vfmax(*this, core, word, result, position);
  }
  // Written only after all elements have been read, so vx may name the same register as vy. An
  // overflow or invalid word does not hold back the write.
  core->set_vreg(KX_VR, result, dst, 0, -1);
  if constexpr (search) core->set_vreg(KX_VR, position, dst, 4, -1);
  return word;
}

// The template body is visible only here, so each opcode other code calls needs its own
// instantiation. A new one must also be added to the static_assert.
template exe_except_t Instruction::vector_reduction<0x88>(Core*);
template exe_except_t Instruction::vector_reduction<0x98>(Core*);
template exe_except_t Instruction::vector_reduction<0x89>(Core*);
template exe_except_t Instruction::vector_reduction<0xEA>(Core*);
template exe_except_t Instruction::vector_reduction<0xAA>(Core*);
template exe_except_t Instruction::vector_reduction<0xEC>(Core*);
template exe_except_t Instruction::vector_reduction<0xBB>(Core*);
template exe_except_t Instruction::vector_reduction<0xAB>(Core*);
template exe_except_t Instruction::vector_reduction<0xAD>(Core*);
