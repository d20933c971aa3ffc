// Quadruple-precision add: a + b.  Subtraction inverts bit 63 of b's high word.
#include "zr_arith.h"
#include "zr_inst_arith_internal.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#endif

using zrfp::u128;

namespace {
constexpr uint64_t FH = 0xffffffffffffULL;

[[gnu::noinline, gnu::cold]] exe_except_t special(uint64_t a_high, uint64_t a_low, uint64_t b_high, uint64_t b_low,
                                                  uint64_t* result_high, uint64_t* result_low, uint64_t mode) {
  const int act = zr_table_add[zrfp::classify_qad(a_high, a_low) * 10 + zrfp::classify_qad(b_high, b_low)];
  uint64_t s = 0, e = 0;
  data16b_t f{0, 0};
  const exe_except_t x = chk_arithexception_quad(act, mode, 32766, a_high >> 63, (a_high >> 48) & 0x7fff,
                                                 data16b_t{a_high & FH, a_low}, b_high >> 63,
                                                 (b_high >> 48) & 0x7fff, data16b_t{b_high & FH, b_low}, &s, &e, &f);
  *result_high = zrfp::QadHigh::pack(s, e, f.hi);
  *result_low = f.lo;
  return x;
}

// The upper word of a significand with the implicit one at bit 126 and
// fourteen bits below the last place (the lower word is the low image word
// shifted left by 14).
inline uint64_t sig_high(uint64_t h, uint64_t l) { return (((h << 14) | (l >> 50)) & (~0ULL >> 2)) | (1ULL << 62); }

// v with both words inverted when m is all ones (adding 1 then negates it).
inline u128 invert_if(u128 v, uint64_t m) {
  return static_cast<u128>(static_cast<uint64_t>(v >> 64) ^ m) << 64 | (static_cast<uint64_t>(v) ^ m);
}

// Every pair: special operands, near and far paths, the result exponent
// anywhere.
[[gnu::noinline]] exe_except_t general(uint64_t a_high, uint64_t a_low, uint64_t b_high, uint64_t b_low,
                                       uint64_t* result_high, uint64_t* result_low, uint64_t mode) {
  const uint64_t ea = (a_high >> 48) & 0x7fff, eb = (b_high >> 48) & 0x7fff;
  // 1. Special operands: only a pair of normals has action 0 in the ADD table.
  if (__builtin_expect(ea - 1 >= 32766 || eb - 1 >= 32766, 0))
    return special(a_high, a_low, b_high, b_low, result_high, result_low, mode);
  // Significands, implicit one at bit 126.
  const uint64_t ah = sig_high(a_high, a_low), al = a_low << 14;
  const uint64_t bh = sig_high(b_high, b_low), bl = b_low << 14;
  // 3. x, the operand of larger magnitude (whose sign the sum takes), and y.
  // The images less their signs order the magnitudes; the choice is a mask,
  // not a branch, as it is as likely one way as the other.
  uint64_t swm = 0 - static_cast<uint64_t>((static_cast<u128>(b_high << 1) << 64 | b_low) >
                                           (static_cast<u128>(a_high << 1) << 64 | a_low));
  asm("" : "+r"(swm));  // keep it a mask
  const uint64_t dh = (ah ^ bh) & swm, dl = (al ^ bl) & swm;
  const uint64_t xh = ah ^ dh, xl = al ^ dl, yh = bh ^ dh, yl = bl ^ dl;
  const uint64_t sub = (a_high ^ b_high) >> 63, subm = 0 - sub;
  const uint64_t sign = (a_high >> 63) ^ (sub & swm);
  const int32_t ex = static_cast<int32_t>(ea ^ ((ea ^ eb) & swm));
  const uint32_t d = static_cast<uint32_t>(((ea - eb) ^ swm) - swm);
  const u128 X = static_cast<u128>(xh) << 64 | xl, Y = static_cast<u128>(yh) << 64 | yl;
  // 4.-8. y aligned, negated when the signs differ, added to x; the sum is
  // normalised to its leading one at bit 127: lsb bit 15, guard bit 14,
  // sticky bits 13-0.
  if (__builtin_expect(d >= 2, 1)) {
    // Far apart: whether any bit is shifted out (y's lowest one lies below
    // the shift) is jammed into bit 0, which keeps every bit above it and
    // whether the sum is exact below it.  The leading one is at bit 125, 126
    // or 127.
    const uint32_t sh = d < 120 ? d : 120;
    const uint32_t low_one = yl ? __builtin_ctzll(yl) : 64 + __builtin_ctzll(yh);
    const u128 B = (Y >> sh) | static_cast<u128>(low_one < sh);
    const u128 T = X + invert_if(B, subm) + sub;
    const int n = __builtin_clzll(static_cast<uint64_t>(T >> 64));
    const u128 S = T << n;
    const uint64_t lo = static_cast<uint64_t>(S);
    return zrfp::finish_qad(sign, ex + 1 - n, S >> 15, (lo >> 14) & 1, (lo & 0x3fff) != 0, mode, result_high,
                            result_low);
  }
  // Near: exact, but the difference may lose many leading bits.
  const u128 T = X + invert_if(Y >> d, subm) + sub;
  if (__builtin_expect(T == 0, 0)) {  // 2. exact cancellation
    *result_high = zrfp::zero_by_mode(mode);
    *result_low = 0;
    return 0;
  }
  const int n = zrfp::clz(T);
  const u128 S = T << n;
  const uint64_t lo = static_cast<uint64_t>(S);
  return zrfp::finish_qad(sign, ex + 1 - n, S >> 15, (lo >> 14) & 1, (lo & 0x3fff) != 0, mode, result_high,
                          result_low);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZR_FAQ_FAST 1
// The common case below uses the count instructions and three-operand
// shifts; a machine without them takes the general path for every pair.
#define ZR_FAQ_TARGET __attribute__((target("bmi,bmi2,lzcnt")))

// BMI1 and BMI2 (leaf 7, EBX bits 3 and 8) and LZCNT (leaf 0x80000001, ECX
// bit 5), read from the processor itself so that any compiler builds it.
const bool have_bit_ops = [] {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  const bool bmi = (b >> 3) & (b >> 8) & 1;
  if (!__get_cpuid(0x80000001, &a, &b, &c, &d)) return false;
  return bmi && ((c >> 5) & 1);
}();

// The common case, written out (the compiler spends half as many
// instructions again on moves and spills), for a short chain of dependent
// steps: that, more than the number of instructions, bounds how many sums a
// core works on at once.  In order:
// - The upper image word of x, the operand of larger exponent (its sign and
//   exponent), kept in *result_high, and a mask of all ones when the signs
//   differ, kept in *result_low, until the result replaces them: so that no
//   register has to be saved.
// - Both significands with the implicit one at bit 126 and fourteen zero
//   bits below the last place, ordered by exponent with conditional moves
//   (either order is as likely): x in xh:xl, y in yh:yl.
// - Whether y loses a one when shifted right by d (in u): its lowest one
//   (in the lower word, or when that is zero in the upper, which holds the
//   implicit one) lies below d; 0 or 1, in d.
// - y aligned (d is 2..127: the shift of the upper word into the lower one
//   is by 64 - d, never 0), the lost one jammed into bit 0, negated when the
//   signs differ (inverted, and one added with the sum), added to x.  The
//   sum's leading one is at bit 127 - n, n = 0..2.
// - Mostly n = 1 (the sum in x's binade); otherwise the sum is moved there
//   (out of line), a one shifted out jammed into bit 0: then the last place
//   is bit 14, the guard bit 13, sticky bits 12-0.
// - inexact: a one below the last place, as the exception word's bit 50
//   (in d, the result).
// - Rounded (ROUND, per mode): the amount that carries into the last place
//   when added below it, added with its carry.  The upper word stays below
//   2^63, so a carry out of the significand only makes it the next
//   binade's 1.0.
// - Packed: the last place to bit 0; the exponent ex + 1 - n, formed by
//   adding the implicit one (bit 48 of the upper word) to the field ex - n.
#define ZR_FAQ_COMMON(ROUND)                                                                                        \
  asm("testq %[d], %[d]\n\t"                                                                                        \
      "movq %[xh], %[t]\n\t"                                                                                        \
      "cmovsq %[yh], %[t]\n\t"                                                                                      \
      "movq %[t], %[rh]\n\t"                                                                                        \
      "movq %[xh], %[t]\n\t"                                                                                        \
      "xorq %[yh], %[t]\n\t"                                                                                        \
      "sarq $63, %[t]\n\t"                                                                                          \
      "movq %[t], %[rl]\n\t"                                                                                        \
      "shldq $14, %[xl], %[xh]\n\t"                                                                                 \
      "btrq $63, %[xh]\n\t"                                                                                         \
      "btsq $62, %[xh]\n\t"                                                                                         \
      "shlq $14, %[xl]\n\t"                                                                                         \
      "shldq $14, %[yl], %[yh]\n\t"                                                                                 \
      "btrq $63, %[yh]\n\t"                                                                                         \
      "btsq $62, %[yh]\n\t"                                                                                         \
      "shlq $14, %[yl]\n\t"                                                                                         \
      "testq %[d], %[d]\n\t"                                                                                        \
      "movq %[xh], %[t]\n\t"                                                                                        \
      "cmovsq %[yh], %[xh]\n\t"                                                                                     \
      "cmovsq %[t], %[yh]\n\t"                                                                                      \
      "movq %[xl], %[t]\n\t"                                                                                        \
      "cmovsq %[yl], %[xl]\n\t"                                                                                     \
      "cmovsq %[t], %[yl]\n\t"                                                                                      \
      "tzcntq %[yh], %[t]\n\t"                                                                                      \
      "addl $64, %k[t]\n\t"                                                                                         \
      "tzcntq %[yl], %[d]\n\t"                                                                                      \
      "cmovcq %[t], %[d]\n\t"                                                                                       \
      "cmpq %[u], %[d]\n\t"                                                                                         \
      "sbbq %[d], %[d]\n\t"                                                                                         \
      "negq %[d]\n\t"                                                                                               \
      "movq %[u], %[t]\n\t"                                                                                         \
      "negq %[t]\n\t"                                                                                               \
      "shlxq %[t], %[yh], %[t]\n\t"                                                                                 \
      "shrxq %[u], %[yl], %[yl]\n\t"                                                                                \
      "orq %[t], %[yl]\n\t"                                                                                         \
      "shrxq %[u], %[yh], %[yh]\n\t"                                                                                \
      "xorl %k[t], %k[t]\n\t"                                                                                       \
      "testl $64, %k[u]\n\t"                                                                                        \
      "cmovneq %[yh], %[yl]\n\t"                                                                                    \
      "cmovneq %[t], %[yh]\n\t"                                                                                     \
      "orq %[d], %[yl]\n\t"                                                                                         \
      "xorq %[rl], %[yl]\n\t"                                                                                       \
      "xorq %[rl], %[yh]\n\t"                                                                                       \
      "btq $0, %[rl]\n\t"                                                                                           \
      "adcq %[yl], %[xl]\n\t"                                                                                       \
      "adcq %[yh], %[xh]\n\t"                                                                                       \
      "lzcntq %[xh], %[u]\n\t"                                                                                      \
      "cmpl $1, %k[u]\n\t"                                                                                          \
      "jne .Lfaq_move%=\n"                                                                                          \
      ".Lfaq_round%=:\n\t"                                                                                          \
      "xorl %k[d], %k[d]\n\t"                                                                                       \
      "testl $0x3fff, %k[xl]\n\t"                                                                                   \
      "setne %b[d]\n\t"                                                                                             \
      "shlq $50, %[d]\n\t" ROUND                                                                                    \
      "shrdq $14, %[xh], %[xl]\n\t"                                                                                 \
      "shrq $14, %[xh]\n\t"                                                                                         \
      "movq %[rh], %[t]\n\t"                                                                                        \
      "shrq $48, %[t]\n\t"                                                                                          \
      "subq %[u], %[t]\n\t"                                                                                         \
      "shlq $48, %[t]\n\t"                                                                                          \
      "addq %[xh], %[t]\n\t"                                                                                        \
      "movq %[t], %[rh]\n\t"                                                                                        \
      "movq %[xl], %[rl]\n\t"                                                                                       \
      ".pushsection .text.unlikely\n"                                                                               \
      ".Lfaq_move%=:\n\t"                                                                                           \
      "testl %k[u], %k[u]\n\t"                                                                                      \
      "jne .Lfaq_up%=\n\t"                                                                                          \
      "movl %k[xl], %k[t]\n\t"                                                                                      \
      "andl $1, %k[t]\n\t"                                                                                          \
      "shrdq $1, %[xh], %[xl]\n\t"                                                                                  \
      "shrq $1, %[xh]\n\t"                                                                                          \
      "orq %[t], %[xl]\n\t"                                                                                         \
      "jmp .Lfaq_round%=\n"                                                                                         \
      ".Lfaq_up%=:\n\t"                                                                                             \
      "shldq $1, %[xl], %[xh]\n\t"                                                                                  \
      "shlq $1, %[xl]\n\t"                                                                                          \
      "jmp .Lfaq_round%=\n\t"                                                                                       \
      ".popsection"                                                                                                 \
      : [xh] "+D"(xh), [xl] "+S"(xl), [yh] "+d"(yh), [yl] "+c"(yl), [d] "+r"(d), [u] "+r"(u), [t] "=&r"(t),         \
        [rh] "=m"(*result_high), [rl] "=m"(*result_low)                                                             \
      :                                                                                                             \
      : "cc")
// Nearest even: 0x1fff plus the last place; nearest away: half a place; up
// and down: all but a place when the sign says so.
#define ZR_FAQ_ROUND_NEAREST_EVEN "btq $14, %[xl]\n\tadcq $0x1fff, %[xl]\n\tadcq $0, %[xh]\n\t"
#define ZR_FAQ_ROUND_NEAREST_AWAY "addq $0x2000, %[xl]\n\tadcq $0, %[xh]\n\t"
#define ZR_FAQ_ROUND_UP \
  "movq %[rh], %[t]\n\tsarq $63, %[t]\n\tnotl %k[t]\n\tandl $0x3fff, %k[t]\n\taddq %[t], %[xl]\n\tadcq $0, %[xh]\n\t"
#define ZR_FAQ_ROUND_DOWN \
  "movq %[rh], %[t]\n\tsarq $63, %[t]\n\tandl $0x3fff, %k[t]\n\taddq %[t], %[xl]\n\tadcq $0, %[xh]\n\t"

// Two normals with exponents 1..32764 that differ by 2..127 (the larger one
// then at least 3).  Then x has the larger magnitude, the sum's leading one
// moves by at most one place either way, and the result exponent stays
// 2..32766, where rounding and packing need no flush or overflow step.  One
// function per mode, its rounding step built in.
template <int M>
[[gnu::noinline]] ZR_FAQ_TARGET exe_except_t far_common(uint64_t a_high, uint64_t a_low, uint64_t b_high,
                                                         uint64_t b_low, uint64_t* result_high,
                                                         uint64_t* result_low, uint64_t mode) {
  // The exponents and their distance, tested one by one (each branch goes
  // one way all but never).
  const uint64_t ea = __builtin_ia32_bextr_u64(a_high, 0x0f30), eb = __builtin_ia32_bextr_u64(b_high, 0x0f30);
  if (__builtin_expect(ea - 1 >= 32764, 0) || __builtin_expect(eb - 1 >= 32764, 0))
    return general(a_high, a_low, b_high, b_low, result_high, result_low, mode);
  uint64_t d = ea - eb;
  uint64_t u = static_cast<int64_t>(d) < 0 ? 0 - d : d;
  if (__builtin_expect(u - 2 > 125, 0)) return general(a_high, a_low, b_high, b_low, result_high, result_low, mode);
  uint64_t xh = a_high, xl = a_low, yh = b_high, yl = b_low, t;
  if constexpr (M == 3) ZR_FAQ_COMMON(ZR_FAQ_ROUND_NEAREST_EVEN);
  else if constexpr (M == 4) ZR_FAQ_COMMON(ZR_FAQ_ROUND_NEAREST_AWAY);
  else if constexpr (M == 1) ZR_FAQ_COMMON(ZR_FAQ_ROUND_UP);
  else if constexpr (M == 2) ZR_FAQ_COMMON(ZR_FAQ_ROUND_DOWN);
  else ZR_FAQ_COMMON("");
  return d;
}
#undef ZR_FAQ_COMMON
#undef ZR_FAQ_ROUND_NEAREST_EVEN
#undef ZR_FAQ_ROUND_NEAREST_AWAY
#undef ZR_FAQ_ROUND_UP
#undef ZR_FAQ_ROUND_DOWN

#else
#define ZR_FAQ_FAST 0
#endif
}  // namespace

exe_except_t zr_inst_arith_faq(uint64_t a_high, uint64_t a_low, uint64_t b_high, uint64_t b_low,
                               uint64_t* result_high, uint64_t* result_low, uint64_t mode) {
#if ZR_FAQ_FAST
  if (__builtin_expect(have_bit_ops, 1)) {
    switch (mode) {
      case 3: return far_common<3>(a_high, a_low, b_high, b_low, result_high, result_low, mode);
      case 1: return far_common<1>(a_high, a_low, b_high, b_low, result_high, result_low, mode);
      case 2: return far_common<2>(a_high, a_low, b_high, b_low, result_high, result_low, mode);
      case 4: return far_common<4>(a_high, a_low, b_high, b_low, result_high, result_low, mode);
      default: return far_common<0>(a_high, a_low, b_high, b_low, result_high, result_low, mode);
    }
  }
#endif
  return general(a_high, a_low, b_high, b_low, result_high, result_low, mode);
}
