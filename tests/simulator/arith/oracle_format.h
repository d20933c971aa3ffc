// Binary interchange formats and operand decoding shared by the MPFR
// oracles.  Apart from mpfr_common.h because tests include that one after
// <cmath>, whose SNAN macro would hide the enumerator.
#pragma once

#include <cstdint>

namespace oracle_format {

using u128 = unsigned __int128;

// A binary interchange format described by its field widths.
struct Fmt {
  int ebits, fbits;
  int width() const { return 1 + ebits + fbits; }
  long emax() const { return (1L << ebits) - 1; }  // all-ones field
  long bias() const { return (1L << (ebits - 1)) - 1; }
  int prec() const { return fbits + 1; }
  u128 fmask() const { return (static_cast<u128>(1) << fbits) - 1; }
  u128 pack(int s, long e, u128 f) const {
    return (static_cast<u128>(s) << (width() - 1)) | (static_cast<u128>(e) << fbits) | (f & fmask());
  }
};
inline constexpr Fmt HLF{5, 10};
inline constexpr Fmt SGL{8, 23};
inline constexpr Fmt DBL{11, 52};
inline constexpr Fmt QAD{15, 112};

enum Kind { SNAN, QNAN, INF, ZERO, FIN };
struct Val {
  Kind kind;
  int sign;
  u128 sig;   // finite: integer significand with the hidden one
  long exp2;  // value = sig * 2^exp2
};

inline Val decode(const Fmt& f, u128 img) {
  Val v{};
  v.sign = static_cast<int>((img >> (f.width() - 1)) & 1);
  const long e = static_cast<long>((img >> f.fbits) & static_cast<u128>(f.emax()));
  const u128 fr = img & f.fmask();
  if (e == f.emax())
    v.kind = fr == 0 ? INF : (((fr >> (f.fbits - 1)) & 1) ? QNAN : SNAN);
  else if (e == 0)
    v.kind = ZERO;  // DAZ: denormals count as zeros of their sign
  else {
    v.kind = FIN;
    v.sig = fr | (static_cast<u128>(1) << f.fbits);
    v.exp2 = e - f.bias() - f.fbits;
  }
  return v;
}

}  // namespace oracle_format
