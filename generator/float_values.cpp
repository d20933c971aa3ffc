// Floating-point values near the edges of the format: exponents in a band
// above or below the bias, mantissas with runs of equal leading and
// trailing bits.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "wq_case_layout.h"
#include "wq_gen.h"
#include "wq_parm.h"
#include "wq_rand.h"

// Builds exponent fields and mantissas for the format that Parameter.flt_md selects.
// SetFloatMantissa reads the sign from word 0 of a value already in place, has the matching
// MakeFloat function shape a mantissa through runs, and writes it back under the kept sign and
// exponent. The large and small exponent functions return fields already shifted for word 0. Both
// sides look the mode up anew at each call, so ChangeFloatMode has to replace RAND by a concrete
// mode first; until then those exponents are 0 and SetFloatMantissa leaves the value untouched.
int32_t flt_expctl[32];
int FLOAT_SHOW;

namespace {

// Word 0 carries the sign, the exponent and the top exp_shift mantissa bits; the remaining bits
// fill the later words. For 8 bytes that is 20 + 32 = 52, for 16 bytes 16 + 3 * 32 = 112.
struct Format {
  int words;        // words per value
  int exp_shift;    // exponent field position in word 0
  uint32_t exp_mask;
  uint32_t bias;
  int mantissa;     // mantissa bits
  uint32_t exp_max;
};

// A mantissa of 0 stands for "no format"; the large and small exponent functions test it and
// return 0.
const Format kNone{1, 0, 0, 0, 0, 0xffffffffu};
const Format k4b{1, 23, 0xff, 0x7f, 23, 0x7f00};
const Format k8b{2, 20, 0x7ff, 0x3ff, 52, 0x3ff00};
const Format k16b{4, 16, 0x7fff, 0x3fff, 112, 0x3fff00};

const Format& format() {
  switch (Parameter.flt_md) {
    case pv::FLT4B: return k4b;
    case pv::FLT8B: return k8b;
    case pv::FLT16B: return k16b;
    default: return kNone;
  }
}

// A band width below 1 would divide by zero; it is taken as 1.
uint32_t band(int core) { return flt_expctl[core] < 1 ? 1u : static_cast<uint32_t>(flt_expctl[core]); }

using u128 = unsigned __int128;

// Top `hi` bits of an m-bit mantissa, bottom `lo` bits.
u128 top_mask(int m, int hi) {
  if (hi <= 0) return 0;
  const u128 all = (static_cast<u128>(1) << m) - 1;
  // With hi == m the shift is 0 and the mask covers the whole mantissa. For m = 23 and hi = 5 the
  // result is 0x7c0000.
  return all & ~((static_cast<u128>(1) << (m - hi)) - 1);
}
u128 bottom_mask(int lo) { return lo <= 0 ? 0 : (static_cast<u128>(1) << lo) - 1; }

// Since hi + lo never exceeds m, the two masks cannot overlap. With m = 23, hi = 5, lo = 8, sign 1
// and m0 = 0x012345, the top run gives 0x7d2345, and bit 0, being 1, spreads over the low eight
// bits: 0x7d23ff.
u128 runs(u128 m0, int m, int core, int sign, u128* hmask, u128* lmask) {
  const FLOAT_MANTISSA_NUMBER n = GetFloatMantissaNumber(core);
  const u128 H = top_mask(m, n.hi);
  const u128 L = bottom_mask(n.lo);
  u128 v = m0;
  // A negative value gets ones at the top and a positive one zeros; a sign other than 0 or 1 would
  // leave the top bits as drawn.
  if (sign == 1) v |= H;
  if (sign == 0) v &= ~H;
  if (v & 1)
    v |= L;
  else
    v &= ~L;
  *hmask = H;
  *lmask = L;
  return v;
}

// Approximates a 16-byte value as a double for the trace print only. The 112 fraction bits are
// scaled in two parts, by 2^-48 and 2^-112, and an exponent field of 0 drops the implicit leading
// 1.
double quad_value(uint32_t w0, uint64_t high, uint64_t low) {
  const int e = static_cast<int>((w0 >> 16) & 0x7fff);
  const double frac = static_cast<double>(high & 0xffffffffffffull) / 281474976710656.0 +
                      static_cast<double>(low) / 281474976710656.0 / 18446744073709551616.0;
  double v = e == 0 ? std::ldexp(frac, -16382) : std::ldexp(1.0 + frac, e - 16383);
  return (w0 >> 31) ? -v : v;
}

}  // namespace

uint32_t GetFloatExpMax(int) { return format().exp_max; }

// The band starts just above the bias: in 4-byte mode with a band of 4 and r = 6, 0x7f + 1 + 2 =
// 0x82, which shifts to 0x41000000.
uint32_t GetFloatExpLarge(uint32_t x, int core) {
  const Format& f = format();
  if (f.mantissa == 0) return 0;
  const uint32_t r = (x >> 12) & f.exp_mask;
  return (f.bias + 1 + r % band(core)) << f.exp_shift;
}

// The band starts at the bias itself and runs down, so a band of 1 yields the bias each time. With
// a band of 4 and r = 6 the field is 0x7f - 2 = 0x7d, shifted to 0x3e800000.
uint32_t GetFloatExpSmall(uint32_t x, int core) {
  const Format& f = format();
  if (f.mantissa == 0) return 0;
  const uint32_t r = (x >> 12) & f.exp_mask;
  return (f.bias - r % band(core)) << f.exp_shift;
}

FLOAT_MANTISSA_NUMBER GetFloatMantissaNumber(int core) {
  const int m = format().mantissa;
  FLOAT_MANTISSA_NUMBER n{0, 0, 0};
  // Pairs that sum to more than m are drawn again, so the number of draws varies. If 1000 tries
  // all fail, n stays {0,0,0}, both masks are empty and runs returns the mantissa unchanged.
  for (int t = 0; t < 1000; ++t) {
    const int a = static_cast<int>(get_rand(static_cast<unsigned>(m), core));
    const int b = static_cast<int>(get_rand(static_cast<unsigned>(m), core));
    if (a + b <= m) {
      n = {a, b, m - a - b};
      break;
    }
  }
  if (FLOAT_SHOW == 1) std::printf("mnt:{%03d,%03d,%03d} ", n.hi, n.mid, n.lo);
  return n;
}

uint32_t MakeFloat4B(uint32_t x, int core, int sign) {
  const uint32_t m0 = (x >> 3) & 0x7fffff;
  if (FLOAT_SHOW == 1) std::printf("mnt(org):%08x ", m0);
  u128 H, L;
  const uint32_t v = static_cast<uint32_t>(runs(m0, 23, core, sign, &H, &L));
  if (FLOAT_SHOW == 1)
    std::printf("sign:%d min:%d hi:%08x lw:%08x mnt:%08x ", sign, static_cast<int>(v & 1),
                static_cast<uint32_t>(H), static_cast<uint32_t>(L), v);
  return v;
}

uint64_t MakeFloat8B(uint32_t x, int core, int sign) {
  const uint32_t x1 = wq_rand_step(x);
  const uint32_t x2 = wq_rand_step(x1);
  // The 52 bits are pieced together as 20 + 16 + 16 from x and two further steps. Those steps stay
  // local; the core's own cell is drawn from only for the run lengths.
  const uint64_t m0 = (static_cast<uint64_t>((x >> 3) & 0xfffff) << 32) | (static_cast<uint64_t>((x1 >> 4) & 0xffff) << 16) |
                      ((x2 >> 5) & 0xffff);
  if (FLOAT_SHOW == 1) std::printf("mnt(org):%016llx ", static_cast<unsigned long long>(m0));
  u128 H, L;
  const uint64_t v = static_cast<uint64_t>(runs(m0, 52, core, sign, &H, &L));
  if (FLOAT_SHOW == 1)
    std::printf("sign:%d min:%d hi:%016llx lw:%016llx mnt:%016llx ", sign, static_cast<int>(v & 1),
                static_cast<unsigned long long>(H), static_cast<unsigned long long>(L),
                static_cast<unsigned long long>(v));
  return v;
}

FLOAT16B_MANTISSA MakeFloat16B(uint32_t x, int core, int sign) {
  const uint32_t x1 = wq_rand_step(x);
  const uint32_t x2 = wq_rand_step(x1);
  const uint32_t x3 = wq_rand_step(x2);
  const uint32_t x4 = wq_rand_step(x3);
  // Here 16 + 32 bits form the high part and 32 + 16 + 16 the low part, 112 in all.
  const uint64_t high = (static_cast<uint64_t>((x >> 3) & 0xffff) << 32) | x1;
  const uint64_t low = (static_cast<uint64_t>(x2) << 32) | (static_cast<uint64_t>((x3 >> 4) & 0xffff) << 16) |
                       ((x4 >> 5) & 0xffff);
  if (FLOAT_SHOW == 1)
    std::printf("mnt(org):%016llx:%016llx ", static_cast<unsigned long long>(high),
                static_cast<unsigned long long>(low));
  const u128 m0 = (static_cast<u128>(high) << 64) | low;
  u128 H, L;
  const u128 v = runs(m0, 112, core, sign, &H, &L);
  const FLOAT16B_MANTISSA out{static_cast<uint64_t>(v >> 64), static_cast<uint64_t>(v)};
  if (FLOAT_SHOW == 1)
    std::printf("sign:%d min:%d hi:%016llx:%016llx lw:%016llx:%016llx mnt:%016llx:%016llx ", sign,
                static_cast<int>(out.low & 1), static_cast<unsigned long long>(H >> 64),
                static_cast<unsigned long long>(H), static_cast<unsigned long long>(L >> 64),
                static_cast<unsigned long long>(L), static_cast<unsigned long long>(out.high),
                static_cast<unsigned long long>(out.low));
  return out;
}

// The words in v are ordered most significant first, and v must have room for the whole format.
// The return value is the index of the last word of the value: 0, 1 or 3.
int SetFloatMantissa(uint32_t x, int core, uint32_t* v) {
  const uint32_t w0 = v[0];
  const int s = static_cast<int>(w0 >> 31);
  switch (Parameter.flt_md) {
    case pv::FLT4B: {
      if (FLOAT_SHOW == 1) std::printf("FLT %08x %x %x ", w0, s, (w0 >> 23) & 0xff);
      // The mask keeps the sign and exponent, so the mantissa must not reach above bit 22.
      v[0] = (w0 & 0xff800000u) | MakeFloat4B(x, core, s);
      if (FLOAT_SHOW == 1) {
        float f;
        std::memcpy(&f, &v[0], sizeof(f));
        std::printf("%08x %e\n", v[0], static_cast<double>(f));
      }
      return 0;
    }
    case pv::FLT8B: {
      if (FLOAT_SHOW == 1)
        std::printf("FLT %08x %016llx %x %x ", w0,
                    static_cast<unsigned long long>((static_cast<uint64_t>(w0) << 32) | v[1]), s, (w0 >> 20) & 0x7ff);
      const uint64_t m = MakeFloat8B(x, core, s);
      v[0] = (w0 & 0xfff00000u) | static_cast<uint32_t>(m >> 32);
      v[1] = static_cast<uint32_t>(m);
      if (FLOAT_SHOW == 1) {
        const uint64_t bits = (static_cast<uint64_t>(v[0]) << 32) | v[1];
        double d;
        std::memcpy(&d, &bits, sizeof(d));
        std::printf("%016llx %e\n", static_cast<unsigned long long>(bits), d);
      }
      return 1;
    }
    case pv::FLT16B: {
      if (FLOAT_SHOW == 1)
        std::printf("FLT %08x %016llx:%016llx %x %x ", w0,
                    static_cast<unsigned long long>((static_cast<uint64_t>(w0) << 32) | v[1]),
                    static_cast<unsigned long long>((static_cast<uint64_t>(v[2]) << 32) | v[3]), s,
                    (w0 >> 16) & 0x7fff);
      const FLOAT16B_MANTISSA m = MakeFloat16B(x, core, s);
      v[0] = (w0 & 0xffff0000u) | static_cast<uint32_t>((m.high >> 32) & 0xffff);
      v[1] = static_cast<uint32_t>(m.high);
      v[2] = static_cast<uint32_t>(m.low >> 32);
      v[3] = static_cast<uint32_t>(m.low);
      if (FLOAT_SHOW == 1)
        std::printf("%016llx:%016llx %e\n",
                    static_cast<unsigned long long>((static_cast<uint64_t>(v[0]) << 32) | v[1]),
                    static_cast<unsigned long long>((static_cast<uint64_t>(v[2]) << 32) | v[3]),
                    quad_value(v[0], (static_cast<uint64_t>(v[0] & 0xffff) << 32) | v[1],
                               (static_cast<uint64_t>(v[2]) << 32) | v[3]));
      return 3;
    }
    default:
      return 0;
  }
}

// Acts once per RAND setting: the drawn mode overwrites flt_md, so later calls return at once
// until RAND is set again. NONE is one of the four outcomes.
void ChangeFloatMode(uint32_t r) {
  if (Parameter.flt_md != pv::RAND) return;
  static const uint8_t modes[4] = {pv::NONE, pv::FLT4B, pv::FLT8B, pv::FLT16B};
  Parameter.flt_md = modes[r & 3];
  if (FLOAT_SHOW == 1) std::printf("flt_md=%x\n", Parameter.flt_md);
}
