// Shared test support for the floating-point kernel tests: a fast PRNG,
// operand generators biased to the interesting corners, and a mismatch
// collector with the loop that draws the random cases.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "oracle_sse.h"

namespace arithtest {

using u128 = unsigned __int128;

struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9e3779b97f4a7c15ULL + 0x632be59bd9b4e019ULL) {}
  uint64_t next() {  // splitmix64
    uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  uint64_t below(uint64_t n) { return static_cast<uint64_t>((static_cast<u128>(next()) * n) >> 64); }
  bool chance(unsigned percent) { return below(100) < percent; }
  u128 next128() { return (static_cast<u128>(next()) << 64) | next(); }
};

// A binary interchange format described by its field widths.
struct Fmt {
  int ebits, fbits;
  int width() const { return 1 + ebits + fbits; }
  uint64_t emax() const { return (1ULL << ebits) - 1; }  // all-ones field
  uint64_t bias() const { return (1ULL << (ebits - 1)) - 1; }
  u128 fmask() const { return (static_cast<u128>(1) << fbits) - 1; }
  u128 pack(uint64_t s, uint64_t e, u128 f) const {
    return (static_cast<u128>(s & 1) << (width() - 1)) | (static_cast<u128>(e) << fbits) | (f & fmask());
  }
  uint64_t sign(u128 v) const { return static_cast<uint64_t>(v >> (width() - 1)) & 1; }
  uint64_t exp(u128 v) const { return static_cast<uint64_t>(v >> fbits) & emax(); }
  u128 frac(u128 v) const { return v & fmask(); }
};
inline constexpr Fmt SGL{8, 23};
inline constexpr Fmt DBL{11, 52};
inline constexpr Fmt QAD{15, 112};

// Fraction patterns: random, sparse, dense, extremes.
inline u128 gen_frac(Rng& r, const Fmt& f) {
  switch (r.below(8)) {
    case 0: return 0;
    case 1: return f.fmask();
    case 2: return static_cast<u128>(1) << r.below(f.fbits);
    case 3: return f.fmask() ^ (static_cast<u128>(1) << r.below(f.fbits));
    case 4: return f.fmask() >> r.below(f.fbits);               // low ones
    case 5: return (f.fmask() << r.below(f.fbits)) & f.fmask();  // high ones
    case 6: return r.next128() & (r.next128() | r.next128()) & f.fmask();
    default: return r.next128() & f.fmask();
  }
}

inline uint64_t gen_exp_normal(Rng& r, const Fmt& f) {
  switch (r.below(6)) {
    case 0: return 1 + r.below(4);               // smallest normals
    case 1: return f.emax() - 1 - r.below(4);    // largest normals
    case 2: return f.bias() - 3 + r.below(7);     // around 1.0
    case 3: return f.bias() / 2 + r.below(f.bias());  // middle
    default: return 1 + r.below(f.emax() - 1);
  }
}

// One operand image, biased to exponent extremes, denormals, NaNs, infinities.
inline u128 gen_operand(Rng& r, const Fmt& f) {
  const uint64_t s = r.next() & 1;
  const uint64_t k = r.below(100);
  if (k < 3) {  // signalling NaN
    u128 fr = gen_frac(r, f) & (f.fmask() >> 1);
    if (fr == 0) fr = 1;
    return f.pack(s, f.emax(), fr);
  }
  if (k < 6) return f.pack(s, f.emax(), (static_cast<u128>(1) << (f.fbits - 1)) | (gen_frac(r, f) & (f.fmask() >> 1)));
  if (k < 10) return f.pack(s, f.emax(), 0);  // infinity
  if (k < 14) return f.pack(s, 0, 0);         // zero
  if (k < 20) {                               // denormal
    u128 fr = gen_frac(r, f);
    if (fr == 0) fr = 1;
    return f.pack(s, 0, fr);
  }
  return f.pack(s, gen_exp_normal(r, f), gen_frac(r, f));
}

// A second operand related to the first: equal or negated (exact
// cancellation), a few units apart (near-cancellation), or at exponent
// distances around the alignment-shift and sticky limits.
inline u128 gen_related(Rng& r, const Fmt& f, u128 a) {
  const uint64_t k = r.below(100);
  const uint64_t sa = f.sign(a), ea = f.exp(a);
  if (ea == 0 || ea == f.emax()) return gen_operand(r, f);
  if (k < 15) return r.chance(50) ? a : (a ^ (static_cast<u128>(1) << (f.width() - 1)));
  if (k < 40) {  // near-cancellation: +-1..4 ulps, usually with the other sign
    const u128 mag = a & ~(static_cast<u128>(1) << (f.width() - 1));
    const u128 d = 1 + r.below(4);
    u128 m = r.chance(50) ? mag + d : mag - d;
    if ((m >> f.fbits) == 0 || (m >> f.fbits) >= f.emax()) m = mag;
    const uint64_t s = r.chance(80) ? (sa ^ 1) : sa;
    return (static_cast<u128>(s) << (f.width() - 1)) | m;
  }
  if (k < 75) {  // exponent distance around the interesting limits
    static const int dist[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 22, 23, 24, 25, 26, 29, 30, 31, 32, 33,
                               50, 51, 52, 53, 54, 55, 58, 59, 60, 61, 62, 63, 64, 65, 66,
                               110, 111, 112, 113, 114, 115, 118, 119, 120, 121, 122, 126, 127, 128, 129, 130};
    int d = dist[r.below(sizeof(dist) / sizeof(dist[0]))];
    if (r.chance(50)) d = -d;
    long eb = static_cast<long>(ea) + d;
    if (eb < 1 || eb >= static_cast<long>(f.emax())) eb = static_cast<long>(ea) - d;
    if (eb < 1 || eb >= static_cast<long>(f.emax())) eb = static_cast<long>(ea);
    const uint64_t s = r.next() & 1;
    return f.pack(s, static_cast<uint64_t>(eb), r.chance(30) ? f.frac(a) : gen_frac(r, f));
  }
  return gen_operand(r, f);
}

// A factor whose product with a lands near the underflow or overflow
// threshold (or anywhere).
inline u128 gen_factor(Rng& r, const Fmt& f, u128 a) {
  const uint64_t ea = f.exp(a);
  if (ea == 0 || ea == f.emax() || r.chance(40)) return gen_operand(r, f);
  const long bias = static_cast<long>(f.bias());
  long target;  // biased exponent of the product
  switch (r.below(3)) {
    case 0: target = static_cast<long>(r.below(5)) - 2; break;                             // underflow edge
    case 1: target = static_cast<long>(f.emax()) - 3 + static_cast<long>(r.below(5)); break;  // overflow edge
    default: target = bias + static_cast<long>(r.below(9)) - 4; break;
  }
  long eb = target - static_cast<long>(ea) + bias;
  if (eb < 1 || eb >= static_cast<long>(f.emax())) return gen_operand(r, f);
  return f.pack(r.next() & 1, static_cast<uint64_t>(eb), gen_frac(r, f));
}

// Truncated magnitude of the product a*b as an image of format f (a and b normal).
inline u128 product_image(const Fmt& f, u128 a, u128 b) {
  const u128 ma = f.frac(a) | (static_cast<u128>(1) << f.fbits);
  const u128 mb = f.frac(b) | (static_cast<u128>(1) << f.fbits);
  // f.fbits <= 52 here: the product fits in 128 bits.
  u128 p = ma * mb;
  long e = static_cast<long>(f.exp(a) + f.exp(b)) - static_cast<long>(f.bias());
  if ((p >> (2 * f.fbits + 1)) & 1) {
    p >>= 1;
    e += 1;
  }
  p >>= f.fbits;
  if (e < 1 || e >= static_cast<long>(f.emax())) return 0;
  return f.pack(0, static_cast<uint64_t>(e), p);
}

// An addend for a*b: near -(a*b) (cancellation), at alignment distances, or anything.
inline u128 gen_addend(Rng& r, const Fmt& f, u128 a, u128 b) {
  const bool normal = f.exp(a) != 0 && f.exp(a) != f.emax() && f.exp(b) != 0 && f.exp(b) != f.emax();
  if (!normal || r.chance(30)) return gen_operand(r, f);
  u128 p = product_image(f, a, b);
  if (p == 0) return gen_operand(r, f);
  const uint64_t ps = f.sign(a) ^ f.sign(b);
  if (r.chance(50)) {  // near-cancellation
    long d = static_cast<long>(r.below(9)) - 4;
    u128 m = p + static_cast<u128>(static_cast<__int128>(d));
    if ((m >> f.fbits) == 0 || (m >> f.fbits) >= f.emax()) m = p;
    const uint64_t s = r.chance(85) ? (ps ^ 1) : ps;
    return (static_cast<u128>(s) << (f.width() - 1)) | m;
  }
  return gen_related(r, f, (static_cast<u128>(ps) << (f.width() - 1)) | p);
}

inline uint64_t dbl_img(u128 v) { return static_cast<uint64_t>(v); }
// A single image in bits 63-32 with random junk in bits 31-0 (which must be ignored).
inline uint64_t sgl_img(Rng& r, u128 v) { return (static_cast<uint64_t>(v) << 32) | (r.chance(50) ? (r.next() & 0xffffffffULL) : 0); }
// The image of a single (sgl_img) or double operand of format f.
inline uint64_t img(Rng& r, const Fmt& f, u128 v) { return f.ebits == SGL.ebits ? sgl_img(r, v) : dbl_img(v); }

inline long cases_per_test() {
  static const long n = [] {
    const char* e = std::getenv("ZR_ARITH_CASES");
    long v = e ? std::atol(e) : 0;
    return v > 0 ? v : 1000000L;
  }();
  return n;
}

// Collects mismatches; reports the first few.
struct Mismatches {
  long count = 0;
  std::string text;
  void add(const char* what, const std::string& operands, uint64_t mode, const OracleOut& got,
           const OracleOut& want) {
    if (count++ < 8) {
      char buf[512];
      std::snprintf(buf, sizeof buf,
                    "%s mode %llu %s: got %016llx %016llx bits %016llx, want %016llx %016llx bits %016llx\n",
                    what, static_cast<unsigned long long>(mode), operands.c_str(),
                    static_cast<unsigned long long>(got.hi), static_cast<unsigned long long>(got.lo),
                    static_cast<unsigned long long>(got.bits), static_cast<unsigned long long>(want.hi),
                    static_cast<unsigned long long>(want.lo), static_cast<unsigned long long>(want.bits));
      text += buf;
    }
  }
};

inline std::string hex(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
  return b;
}

inline bool same(const OracleOut& a, const OracleOut& b) { return a.hi == b.hi && a.lo == b.lo && a.bits == b.bits; }

// n random cases from one stream seeded with `seed`: one(r, mm) draws and
// checks a case, recording a mismatch in mm; none may be recorded.
template <class Case>
void expect_no_mismatch(uint64_t seed, long n, Case one) {
  Rng r(seed);
  Mismatches mm;
  for (long i = 0; i < n; ++i) one(r, mm);
  EXPECT_EQ(mm.count, 0) << mm.text;
}

}  // namespace arithtest
