// Quadruple-precision add: a + b.  Subtraction inverts bit 63 of b's high word.
#include "zr_arith.h"
#include "zr_inst_arith_internal.h"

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

const bool have_bit_ops = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("lzcnt");
}();

// The common case: two normals with exponents 1..32764 that differ by
// 2..129 (the larger one then at least 3).  Then x, the operand of larger
// exponent, has the larger magnitude, the sum's leading one moves by at most
// one place either way, and the result exponent stays 1..32765, where
// rounding and packing need no flush or overflow step.  M is the mode word
// (above 4: toward zero).
template <int M>
ZR_FAQ_TARGET ZR_INLINE exe_except_t far_common(uint64_t a_high, uint64_t a_low, uint64_t b_high, uint64_t b_low,
                                                uint64_t* result_high, uint64_t* result_low, uint64_t mode) {
  // The exponents and their distance, tested one by one (each branch goes
  // one way all but never) before the operands are ordered, so that only
  // the ordered ones stay.
  const uint64_t a2 = a_high << 1, b2 = b_high << 1;
  const uint64_t ea = a2 >> 49, eb = b2 >> 49;
  if (__builtin_expect(ea - 1 >= 32764, 0) || __builtin_expect(eb - 1 >= 32764, 0))
    return general(a_high, a_low, b_high, b_low, result_high, result_low, mode);
  const int64_t diff = static_cast<int64_t>(ea - eb);
  const uint64_t u = static_cast<uint64_t>(diff < 0 ? -diff : diff) - 2;  // d - 2; wraps when d < 2
  if (__builtin_expect(u > 127, 0)) return general(a_high, a_low, b_high, b_low, result_high, result_low, mode);
  // Ordered by exponent with conditional moves, not a branch: either order
  // is as likely.
  uint64_t xh = a_high, xl = a_low, yh = b_high, yl = b_low, t;
  asm("cmpq %[a2], %[b2]\n\t"
      "movq %[xh], %[t]\n\t"
      "cmovaq %[yh], %[xh]\n\t"
      "cmovaq %[t], %[yh]\n\t"
      "movq %[xl], %[t]\n\t"
      "cmovaq %[yl], %[xl]\n\t"
      "cmovaq %[t], %[yl]"
      : [xh] "+r"(xh), [xl] "+r"(xl), [yh] "+r"(yh), [yl] "+r"(yl), [t] "=&r"(t)
      : [a2] "r"(a2), [b2] "r"(b2)
      : "cc");
  // Then, as the general path does: x with its implicit one at bit 126,
  // fourteen bits below the last place; y with it at bit 124, shifted by
  // u = d - 2 to align with x, every bit shifted out jammed into bit 0, and
  // negated when the signs differ (inverted, and one added with the sum);
  // the sum's leading one (at bit 127 - n, n 0..2) normalised to bit 127:
  // last place bit 15, guard bit 14, sticky bits 13-0.  Written out, as the
  // compiler spends half as many instructions again on moves and spills.
  uint64_t sh, lo = xl, n = u, bh = yh, bl = yl, jam, m = xh ^ yh;
  asm("shldq $12, %[bl], %[bh]\n\t"
      "shlq $12, %[bl]\n\t"
      "shlq $4, %[bh]\n\t"
      "shrq $4, %[bh]\n\t"
      "btsq $60, %[bh]\n\t"
      // y's lowest one: in the lower word, or (when that is zero) in the
      // upper, which holds the implicit one.
      "tzcntq %[bh], %[sh]\n\t"
      "addl $64, %k[sh]\n\t"
      "tzcntq %[bl], %[jam]\n\t"
      "cmovcq %[sh], %[jam]\n\t"
      "cmpq %%rcx, %[jam]\n\t"
      "sbbq %[jam], %[jam]\n\t"
      "negq %[jam]\n\t"
      "xorl %k[sh], %k[sh]\n\t"
      "shrdq %%cl, %[bh], %[bl]\n\t"
      "shrxq %%rcx, %[bh], %[bh]\n\t"
      "testb $64, %%cl\n\t"
      "cmovneq %[bh], %[bl]\n\t"
      "cmovneq %[sh], %[bh]\n\t"
      "orq %[jam], %[bl]\n\t"
      "sarq $63, %[m]\n\t"
      "xorq %[m], %[bl]\n\t"
      "xorq %[m], %[bh]\n\t"
      "movq %[xh], %[sh]\n\t"
      "shldq $14, %[lo], %[sh]\n\t"
      "shlq $2, %[sh]\n\t"
      "shrq $2, %[sh]\n\t"
      "btsq $62, %[sh]\n\t"
      "shlq $14, %[lo]\n\t"
      "addq %[bl], %[lo]\n\t"
      "adcq %[bh], %[sh]\n\t"
      "subq %[m], %[lo]\n\t"
      "sbbq %[m], %[sh]\n\t"
      "lzcntq %[sh], %%rcx\n\t"
      "shldq %%cl, %[lo], %[sh]\n\t"
      "shlxq %%rcx, %[lo], %[lo]\n\t"
      "movq %[lo], %[bl]\n\t"
      "andl $0x7fff, %k[bl]"
      : [sh] "=&r"(sh), [lo] "+r"(lo), [n] "+c"(n), [bh] "+r"(bh), [bl] "+r"(bl), [jam] "=&r"(jam), [m] "+r"(m)
      : [xh] "r"(xh)
      : "cc");
  // bl: the bits below the last place; inc: the carry out of bit 14 when
  // the mode's amount is added to them (the last place for nearest even,
  // the sign for up and down).
  uint64_t inc;
  if constexpr (M == 3)
    asm("movl %k[bl], %k[inc]\n\tbtq $15, %[lo]\n\tadcl $0x3fff, %k[inc]\n\tshrl $15, %k[inc]"
        : [inc] "=&r"(inc) : [bl] "r"(bl), [lo] "r"(lo) : "cc");
  else if constexpr (M == 4)
    asm("leal 0x4000(%[bl]), %k[inc]\n\tshrl $15, %k[inc]" : [inc] "=r"(inc) : [bl] "r"(bl) : "cc");
  else if constexpr (M == 1)
    asm("movq %[xh], %[inc]\n\tsarq $63, %[inc]\n\tnotl %k[inc]\n\tandl $0x7fff, %k[inc]\n\t"
        "addl %k[bl], %k[inc]\n\tshrl $15, %k[inc]"
        : [inc] "=&r"(inc) : [bl] "r"(bl), [xh] "r"(xh) : "cc");
  else if constexpr (M == 2)
    asm("movq %[xh], %[inc]\n\tsarq $63, %[inc]\n\tandl $0x7fff, %k[inc]\n\t"
        "addl %k[bl], %k[inc]\n\tshrl $15, %k[inc]"
        : [inc] "=&r"(inc) : [bl] "r"(bl), [xh] "r"(xh) : "cc");
  else
    inc = 0;
  // Rounded; the result exponent is ex + 1 - n; the implicit one (bit 48 of
  // the upper word) adds one to the field ex - n below it, and a carry out
  // of the significand one more.
  uint64_t top = xh;
  asm("shrdq $15, %[sh], %[lo]\n\t"
      "shrq $15, %[sh]\n\t"
      "addq %[inc], %[lo]\n\t"
      "adcq $0, %[sh]\n\t"
      "shrq $48, %[top]\n\t"
      "subq %[n], %[top]\n\t"
      "shlq $48, %[top]\n\t"
      "addq %[sh], %[top]\n\t"
      "movq %[top], %[rh]\n\t"
      "movq %[lo], %[rl]"
      : [sh] "+r"(sh), [lo] "+r"(lo), [top] "+r"(top), [rh] "=m"(*result_high), [rl] "=m"(*result_low)
      : [inc] "r"(inc), [n] "r"(n)
      : "cc");
  return static_cast<exe_except_t>(bl != 0) << 50;
}

ZR_FAQ_TARGET exe_except_t fast(uint64_t a_high, uint64_t a_low, uint64_t b_high, uint64_t b_low,
                                uint64_t* result_high, uint64_t* result_low, uint64_t mode) {
  switch (mode) {
    case 3: return far_common<3>(a_high, a_low, b_high, b_low, result_high, result_low, mode);
    case 1: return far_common<1>(a_high, a_low, b_high, b_low, result_high, result_low, mode);
    case 2: return far_common<2>(a_high, a_low, b_high, b_low, result_high, result_low, mode);
    case 4: return far_common<4>(a_high, a_low, b_high, b_low, result_high, result_low, mode);
    default: return far_common<0>(a_high, a_low, b_high, b_low, result_high, result_low, mode);
  }
}
#else
#define ZR_FAQ_FAST 0
#endif
}  // namespace

exe_except_t zr_inst_arith_faq(uint64_t a_high, uint64_t a_low, uint64_t b_high, uint64_t b_low,
                               uint64_t* result_high, uint64_t* result_low, uint64_t mode) {
#if ZR_FAQ_FAST
  if (__builtin_expect(have_bit_ops, 1)) return fast(a_high, a_low, b_high, b_low, result_high, result_low, mode);
#endif
  return general(a_high, a_low, b_high, b_low, result_high, result_low, mode);
}
