// Shared support of the divide, square root, approximation and conversion
// tests: kernel call wrappers that poison the result words first, operand
// generators for quotients and integers, and the mode parameter.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "arith_testlib.h"
#include "oracle_divconv.h"
#include "zr_arith.h"
#include "zr_arith_conv.h"

namespace divconv {

using arithtest::cases_per_test;
using arithtest::expect_no_mismatch;
using arithtest::Fmt;
using arithtest::Mismatches;
using arithtest::Rng;
using arithtest::u128;

constexpr uint64_t POISON = 0x5555555555555555ULL;
constexpr uint64_t SIGN = 1ULL << 63;
constexpr uint64_t DIV = 0x0080000000000000ULL;
constexpr uint64_t INV = 0x0008000000000000ULL;
constexpr uint64_t INX = 0x0004000000000000ULL;
constexpr uint64_t OVF = 0x0044000000000000ULL;
constexpr uint64_t UNF = 0x0024000000000000ULL;

using K2 = exe_except_t (*)(uint64_t, uint64_t, uint64_t*, uint64_t);
using K1 = exe_except_t (*)(uint64_t, uint64_t*, uint64_t);  // a, out, mode (or flag)
using KQ1 = exe_except_t (*)(uint64_t, uint64_t, uint64_t*, uint64_t);  // quad high, low, out, mode
using K1Q = exe_except_t (*)(uint64_t, uint64_t*, uint64_t*);          // a, high out, low out

inline OracleOut call(K2 k, uint64_t a, uint64_t b, uint64_t m) {
  OracleOut o{POISON, 0, 0};
  o.bits = k(a, b, &o.hi, m);
  return o;
}
inline OracleOut call(K1 k, uint64_t a, uint64_t m) {
  OracleOut o{POISON, 0, 0};
  o.bits = k(a, &o.hi, m);
  return o;
}
inline OracleOut call_q(KQ1 k, uint64_t h, uint64_t l, uint64_t m) {
  OracleOut o{POISON, 0, 0};
  o.bits = k(h, l, &o.hi, m);
  return o;
}
inline OracleOut call_w(K1Q k, uint64_t a) {
  OracleOut o{POISON, POISON, 0};
  o.bits = k(a, &o.hi, &o.lo);
  return o;
}
inline OracleOut call_r(exe_except_t (*k)(uint64_t, uint64_t*), uint64_t a) {
  OracleOut o{POISON, 0, 0};
  o.bits = k(a, &o.hi);
  return o;
}

// Divisor for a: any operand, a nearby value, one putting the quotient near
// the underflow or overflow threshold, or one dividing a exactly.
inline u128 gen_divisor(Rng& r, const Fmt& f, u128* a) {
  const uint64_t ea = f.exp(*a);
  const long bias = static_cast<long>(f.bias()), emax = static_cast<long>(f.emax());
  const uint64_t k = r.below(100);
  if (ea == 0 || ea == f.emax() || k < 25) return arithtest::gen_operand(r, f);
  if (k < 45) return arithtest::gen_related(r, f, *a);
  if (k < 70) {  // quotient exponent near the edges
    long target;
    switch (r.below(3)) {
      case 0: target = static_cast<long>(r.below(5)) - 2; break;
      case 1: target = emax - 3 + static_cast<long>(r.below(5)); break;
      default: target = bias + static_cast<long>(r.below(5)) - 2; break;
    }
    const long eb = static_cast<long>(ea) - target + bias;
    if (eb < 1 || eb >= emax) return arithtest::gen_operand(r, f);
    return f.pack(r.next() & 1, static_cast<uint64_t>(eb), arithtest::gen_frac(r, f));
  }
  // Exact quotient: a = b * q with b of few significant bits and q a small integer.
  const int p = f.fbits + 1;
  const int kb = static_cast<int>(r.below(static_cast<uint64_t>(p - 8)));
  const u128 B = (static_cast<u128>(1) << f.fbits) | ((r.next128() & ((static_cast<u128>(1) << kb) - 1)) << (f.fbits - kb));
  const int qbits = 1 + static_cast<int>(r.below(static_cast<uint64_t>(p - kb - 1)));
  const u128 Q = (r.next128() & ((static_cast<u128>(1) << qbits) - 1)) | 1;
  const u128 P = (B >> (f.fbits - kb)) * Q;  // at most p bits
  int len = 0;
  for (u128 s = P; s; s >>= 1) ++len;
  const long eb = 1 + static_cast<long>(r.below(static_cast<uint64_t>(emax - 1)));
  const long ea2 = eb + static_cast<long>(r.below(9)) - 4 + (len - 1) - kb;  // a / b = q * 2^t
  if (ea2 < 1 || ea2 >= emax || len > p) return arithtest::gen_operand(r, f);
  *a = f.pack(r.next() & 1, static_cast<uint64_t>(ea2), P << (p - len));
  return f.pack(r.next() & 1, static_cast<uint64_t>(eb), B);
}

// Integers biased to the rounding and range edges of a conversion to floating point.
inline uint64_t gen_int(Rng& r, int bits) {
  const uint64_t k = r.below(8);
  const int w = 1 + static_cast<int>(r.below(static_cast<uint64_t>(bits)));
  uint64_t v;
  switch (k) {
    case 0: v = (w >= 64 ? ~0ULL : (1ULL << w) - 1); break;               // all ones
    case 1: v = 1ULL << (w - 1); break;                                   // a power of two
    case 2: v = (1ULL << (w - 1)) | (r.next() & 3); break;                 // near one
    case 3: v = (r.next() | (1ULL << (w - 1))) & (w >= 64 ? ~0ULL : (1ULL << w) - 1); break;
    case 4: v = (r.next() >> r.below(64)); break;
    default: v = r.next(); break;
  }
  if (r.chance(50)) v = 0 - v;
  return bits == 32 ? v & 0xffffffffULL : v;
}

inline const char* mode_name(uint64_t m) {
  static const char* names[] = {"RZ", "RP", "RM", "RN", "RA"};
  return m < 5 ? names[m] : "?";
}

inline std::string hex(uint64_t v) { return arithtest::hex(v); }

// An expected result: result word(s) and bits.
struct Want {
  uint64_t hi, lo, bits;
};
inline ::testing::AssertionResult matches(const OracleOut& got, const Want& w) {
  if (got.hi == w.hi && got.lo == w.lo && got.bits == w.bits) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << hex(got.hi) << ":" << hex(got.lo) << " bits " << hex(got.bits)
                                       << ", want " << hex(w.hi) << ":" << hex(w.lo) << " bits " << hex(w.bits);
}

}  // namespace divconv
