// Integer kernels of the scalar and vector fixed-point instructions. Each
// writes its result through `out` and returns 0, the divide bit or the
// fixed-point overflow bit. Flags (cx, rem, min): any non-zero value is 1.
#pragma once

#include <cstdint>

#include "zr_except.h"

namespace zrint {
// Computes the integer arithmetic, compare and shift results that instruction handlers inline. The
// functions share no state: operands arrive as 64-bit words, and the small helpers widen 32-bit
// results and read sign bits. Sums and differences are formed in unsigned arithmetic, which wraps
// by definition, and signed overflow is then worked out from the signs. The result is stored even
// when an exception bit is returned. Some kernels take operands by pointer and write the
// sign-extended value back, so the caller's copy changes.
constexpr uint64_t LOW = 0xFFFFFFFFULL;
// The upper half of v is dropped first: 0x80000000 gives 0xFFFFFFFF80000000, whatever bits 63-32
// held.
inline uint64_t sext32(uint64_t v) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))); }
// A 32-bit result in the low half: sign-extended (cx 0) or zero-extended (cx 1).
inline uint64_t ext32(uint64_t v, uint64_t cx) { return cx ? (v & LOW) : sext32(v); }
inline bool neg64(uint64_t v) { return v >> 63; }
inline bool neg32(uint64_t v) { return (v >> 31) & 1; }
}  // namespace zrint

// Defined here so the instruction handlers inline them.
extern "C" {

[[gnu::always_inline]] inline exe_except_t zr_inst_arith_add(uint64_t a, uint64_t b, uint64_t* out, uint64_t cx) {
  const uint64_t s = a + b;
  *out = cx ? s & zrint::LOW : s;
  return 0;
}

[[gnu::always_inline]] inline exe_except_t zr_inst_arith_sub(uint64_t a, uint64_t b, uint64_t* out, uint64_t cx) {
  const uint64_t d = a - b;
  *out = cx ? d & zrint::LOW : d;
  return 0;
}

[[gnu::always_inline]] inline exe_except_t zr_inst_arith_mpy(uint64_t a, uint64_t b, uint64_t* out, uint64_t cx) {
  const uint64_t p = a * b;
  *out = cx ? p & zrint::LOW : p;
  return 0;
}

[[gnu::always_inline]] inline exe_except_t zr_inst_arith_adx(uint64_t a, uint64_t b, uint64_t* out) {
  const uint64_t s = a + b;
  *out = s;
  // Overflow needs operands of one sign and a sum of the other: 0x7FFFFFFFFFFFFFFF + 1 gives
  // 0x8000000000000000.
  return (zrint::neg64(a) == zrint::neg64(b) && zrint::neg64(s) != zrint::neg64(a)) ? zrexc::FIX_OVERFLOW : 0;
}

[[gnu::always_inline]] inline exe_except_t zr_inst_arith_sbx(uint64_t a, uint64_t b, uint64_t* out) {
  const uint64_t d = a - b;
  *out = d;
  return (zrint::neg64(a) != zrint::neg64(b) && zrint::neg64(d) != zrint::neg64(a)) ? zrexc::FIX_OVERFLOW : 0;
}

[[gnu::always_inline]] inline exe_except_t zr_inst_arith_ads(uint64_t a, uint64_t b, uint64_t* out, uint64_t cx) {
  // Bits 63-32 of a and b cannot reach bits 31-0 of the sum, so the operands need no extension
  // first.
  const uint64_t s = (a + b) & zrint::LOW;
  *out = zrint::ext32(s, cx);
  return (zrint::neg32(a) == zrint::neg32(b) && zrint::neg32(s) != zrint::neg32(a)) ? zrexc::FIX_OVERFLOW : 0;
}

[[gnu::always_inline]] inline exe_except_t zr_inst_arith_sbs(uint64_t a, uint64_t b, uint64_t* out, uint64_t cx) {
  const uint64_t d = (a - b) & zrint::LOW;
  *out = zrint::ext32(d, cx);
  return (zrint::neg32(a) != zrint::neg32(b) && zrint::neg32(d) != zrint::neg32(a)) ? zrexc::FIX_OVERFLOW : 0;
}

[[gnu::always_inline]] inline exe_except_t zr_inst_arith_mpx(uint64_t a, uint64_t b, uint64_t* out) {
  // 128 bits hold any product of two 64-bit values, so the range test below is exact.
  const __int128 p = static_cast<__int128>(static_cast<int64_t>(a)) * static_cast<int64_t>(b);
  *out = static_cast<uint64_t>(p);
  return (p < INT64_MIN || p > INT64_MAX) ? zrexc::FIX_OVERFLOW : 0;
}

// Cannot overflow: the largest magnitude, -2^31 times -2^31, is 2^62.
[[gnu::always_inline]] inline exe_except_t zr_inst_arith_mpd(uint64_t a, uint64_t b, uint64_t* out) {
  *out = static_cast<uint64_t>(static_cast<int64_t>(zrint::sext32(a)) * static_cast<int64_t>(zrint::sext32(b)));
  return 0;
}

[[gnu::always_inline]] inline exe_except_t zr_inst_arith_mps(uint64_t a, uint64_t b, uint64_t* out, uint64_t cx) {
  const int64_t p = static_cast<int64_t>(zrint::sext32(a)) * static_cast<int64_t>(zrint::sext32(b));
  *out = zrint::ext32(static_cast<uint64_t>(p), cx);
  return (p < INT32_MIN || p > INT32_MAX) ? zrexc::FIX_OVERFLOW : 0;
}

[[gnu::always_inline]] inline exe_except_t zr_inst_arith_div(uint64_t a, uint64_t b, uint64_t* out, uint64_t cx, uint64_t rem) {
  if (cx) {
    // Clears the upper halves so that only the low words divide; a divisor of 0x100000000
    // therefore counts as zero.
    a &= zrint::LOW;
    b &= zrint::LOW;
  }
  if (b == 0) {
    *out = 0;
    return zrexc::DIVIDE;
  }
  *out = rem ? a % b : a / b;
  return 0;
}

[[gnu::always_inline]] inline exe_except_t zr_inst_arith_dvx(const uint64_t* pa, const uint64_t* pb, uint64_t* out, uint64_t rem) {
  const int64_t a = static_cast<int64_t>(*pa), b = static_cast<int64_t>(*pb);
  if (b == 0) {
    *out = 0;
    return zrexc::DIVIDE;
  }
  // The quotient 2^63 does not fit int64_t, and the C++ division would be undefined, for a % b as
  // well.
  if (a == INT64_MIN && b == -1) {
    *out = rem ? 0 : 0x8000000000000000ULL;
    return zrexc::FIX_OVERFLOW;
  }
  *out = static_cast<uint64_t>(rem ? a % b : a / b);
  return 0;
}

// Leaves both operands sign-extended in the caller's storage, even when the divisor is zero.
[[gnu::always_inline]] inline exe_except_t zr_inst_arith_dvs(uint64_t* pa, uint64_t* pb, uint64_t* out, uint64_t cx, uint64_t rem) {
  *pa = zrint::sext32(*pa);
  *pb = zrint::sext32(*pb);
  const int64_t a = static_cast<int64_t>(*pa), b = static_cast<int64_t>(*pb);
  if (b == 0) {
    *out = 0;
    return zrexc::DIVIDE;
  }
  // The 64-bit division could hold 2^31, but a signed 32-bit result cannot, so this pair is
  // reported as overflow.
  if (a == INT32_MIN && b == -1) {
    *out = rem ? 0 : zrint::ext32(0x80000000ULL, cx);
    return zrexc::FIX_OVERFLOW;
  }
  *out = zrint::ext32(static_cast<uint64_t>(rem ? a % b : a / b), cx);
  return 0;
}

[[gnu::always_inline]] inline exe_except_t zr_inst_arith_cmp(uint64_t a, uint64_t b, uint64_t* out, uint64_t cx) {
  if (!cx) {
    const uint64_t d = a - b;
    // Unsigned order: when the top bits differ, the sign of d can mislead, so the top byte is
    // replaced to make the result negative for a < b. With a = 1 and b = 2^63 the result is
    // 0xC000000000000001.
    if (!zrint::neg64(a) && zrint::neg64(b)) *out = (d & 0x00FFFFFFFFFFFFFFULL) | 0xC000000000000000ULL;
    else if (zrint::neg64(a) && !zrint::neg64(b)) *out = (d & 0x00FFFFFFFFFFFFFFULL) | 0x3000000000000000ULL;
    else *out = d;
    return 0;
  }
  const uint64_t d = (a - b) & zrint::LOW;
  // Same rule on bit 31; the result keeps bits 63-32 zero, so its sign must be read from bit 31.
  if (!zrint::neg32(a) && zrint::neg32(b)) *out = (d & 0xFFFFFF) | 0xC0000000ULL;
  else if (zrint::neg32(a) && !zrint::neg32(b)) *out = (d & 0xFFFFFF) | 0x30000000ULL;
  else *out = d;
  return 0;
}

[[gnu::always_inline]] inline exe_except_t zr_inst_arith_cps(uint64_t a, uint64_t b, uint64_t* out, uint64_t cx) {
  uint64_t d = (zrint::sext32(a) - zrint::sext32(b)) & zrint::LOW;
  // Signed order swaps the two markers of cmp: a = 1 and b = 0xFFFFFFFF (-1) give d = 2 and then
  // 0x30000002, positive.
  if (!zrint::neg32(a) && zrint::neg32(b)) d = (d & 0xFFFFFF) | 0x30000000ULL;
  else if (zrint::neg32(a) && !zrint::neg32(b)) d = (d & 0xFFFFFF) | 0xC0000000ULL;
  *out = zrint::ext32(d, cx);
  return 0;
}

[[gnu::always_inline]] inline exe_except_t zr_inst_arith_cpx(uint64_t a, uint64_t b, uint64_t* out) {
  const uint64_t d = a - b;
  // The marker overrides a wrapped difference: INT64_MAX minus -1 wraps to 0x8000000000000000, yet
  // the result is 0x3000000000000000, still positive.
  if (!zrint::neg64(a) && zrint::neg64(b)) *out = (d & 0x00FFFFFFFFFFFFFFULL) | 0x3000000000000000ULL;
  else if (zrint::neg64(a) && !zrint::neg64(b)) *out = (d & 0x00FFFFFFFFFFFFFFULL) | 0xC000000000000000ULL;
  else *out = d;
  return 0;
}

[[gnu::always_inline]] inline exe_except_t zr_inst_arith_cms(uint64_t* pa, uint64_t* pb, uint64_t* out, uint64_t cx, uint64_t min) {
  *pa = zrint::sext32(*pa);
  *pb = zrint::sext32(*pb);
  const int64_t a = static_cast<int64_t>(*pa), b = static_cast<int64_t>(*pb);
  const uint64_t r = (min ? a < b : a > b) ? *pa : *pb;
  *out = cx ? r & zrint::LOW : r;
  return 0;
}

[[gnu::always_inline]] inline exe_except_t zr_inst_arith_cmx(const uint64_t* pa, const uint64_t* pb, uint64_t* out, uint64_t min) {
  const int64_t a = static_cast<int64_t>(*pa), b = static_cast<int64_t>(*pb);
  if (min) *out = a > b ? *pb : *pa;
  else *out = a > b ? *pa : *pb;
  return 0;
}

[[gnu::always_inline]] inline exe_except_t zr_inst_arith_sll(uint64_t count, uint64_t value, uint64_t* out) {
  *out = value << (count & 63);
  return 0;
}

[[gnu::always_inline]] inline exe_except_t zr_inst_arith_srl(uint64_t count, uint64_t value, uint64_t* out) {
  *out = value >> (count & 63);
  return 0;
}

[[gnu::always_inline]] inline exe_except_t zr_inst_arith_sla(uint64_t count, uint64_t value, uint64_t* out, uint64_t cx) {
  const unsigned n = count & 31;
  const uint64_t low = value & zrint::LOW;
  const uint64_t shifted = (low << n) & zrint::LOW;
  *out = zrint::ext32(shifted, cx);
  if (n == 0) return 0;
  // Bits 31 down to 31-n of the unshifted value must all equal the new sign.
  const uint64_t window = (low >> (31 - n)) & ((1ULL << (n + 1)) - 1);
  // With n = 1 and low = 0x40000000 the window is binary 01: the result turns negative, so
  // overflow is returned.
  return (window == 0 || window == (1ULL << (n + 1)) - 1) ? 0 : zrexc::FIX_OVERFLOW;
}

[[gnu::always_inline]] inline exe_except_t zr_inst_arith_slax(uint64_t count, uint64_t value, uint64_t* out) {
  const unsigned n = count & 63;
  *out = value << n;
  if (n == 0) return 0;
  const uint64_t window = value >> (63 - n);  // bits 63 down to 63-n
  // For n = 63 the mask would need a shift by 64, which is undefined, so all ones is given
  // directly.
  const uint64_t ones = n == 63 ? ~0ULL : (1ULL << (n + 1)) - 1;
  return (window == 0 || window == ones) ? 0 : zrexc::FIX_OVERFLOW;
}

// Stores the sign-extended value back through value, so that the arithmetic shift fills with bit
// 31.
[[gnu::always_inline]] inline exe_except_t zr_inst_arith_sra(const uint64_t* count, uint64_t* value, uint64_t* out, uint64_t cx) {
  *value = zrint::sext32(*value);
  const uint64_t r = static_cast<uint64_t>(static_cast<int64_t>(*value) >> (*count & 31));
  *out = cx ? r & zrint::LOW : r;
  return 0;
}

[[gnu::always_inline]] inline exe_except_t zr_inst_arith_srax(uint64_t count, uint64_t value, uint64_t* out) {
  *out = static_cast<uint64_t>(static_cast<int64_t>(value) >> (count & 63));
  return 0;
}

[[gnu::always_inline]] inline exe_except_t zr_inst_arith_sld(uint64_t count, uint64_t low_source, uint64_t high_source, uint64_t* out) {
  const unsigned n = count & 127;
  // high_source:low_source is shifted as one 128-bit value and its upper half kept. Zero has its
  // own branch because low_source >> 64 is undefined; at n = 68 the result is low_source << 4.
  if (n == 0) *out = high_source;
  else if (n < 64) *out = (high_source << n) | (low_source >> (64 - n));
  else *out = low_source << (n - 64);
  return 0;
}

[[gnu::always_inline]] inline exe_except_t zr_inst_arith_srd(uint64_t count, uint64_t high_source, uint64_t low_source, uint64_t* out) {
  const unsigned n = count & 127;
  // The mirror of sld: the lower half of the 128-bit value is kept, and the n = 0 branch avoids
  // high_source << 64.
  if (n == 0) *out = low_source;
  else if (n < 64) *out = (low_source >> n) | (high_source << (64 - n));
  else *out = high_source >> (n - 64);
  return 0;
}

}  // extern "C"
