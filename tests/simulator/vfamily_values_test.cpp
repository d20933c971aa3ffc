// Element values of the vector families against independent oracles: host
// integer arithmetic for the integer, logical and shift members, the host
// FPU (DAZ, FTZ, the card's rounding mode) on finite operands for the
// floating members and the iterations, and MPFR at 11 bits for the
// half-precision conversions.
#include <gtest/gtest.h>
#include <immintrin.h>
#include <mpfr.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "arith/mpfr_common.h"
#include "arith/sse_common.h"
#include "vector_test_support.h"

namespace {
using namespace vtest;
using Out = std::pair<uint64_t, exe_except_t>;
constexpr uint64_t LO32 = 0xFFFFFFFFULL;

// Reads bits 31-0 as a signed word and copies bit 31 through the upper half, so 0x80000000 becomes
// 0xFFFFFFFF80000000. Bits 63-32 of the argument are dropped first, so a full 64-bit product may
// be passed in.
uint64_t sx32(uint64_t v) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v & LO32))); }
int32_t i32(uint64_t v) { return static_cast<int32_t>(v & LO32); }
// Zero-extending counterpart of sx32: -1 gives 0x00000000FFFFFFFF. The packed cases need it on the
// lower lane, where a sign extension would overwrite the upper lane.
uint64_t u32(int64_t v) { return static_cast<uint64_t>(v) & LO32; }

// Runs opc with x byte xb and y byte yb on VR1 (y) and VR2 (z) into VR3 at
// VL 256 with every element selected, and checks each element and the word
// against host(y, z, i) over rounds of random operands.
void check_int(const char* name, uint32_t opc, uint32_t xb, uint32_t yb,
               const std::function<Out(uint64_t y, uint64_t z, uint64_t sy, int i)>& host,
               const std::function<uint64_t(std::mt19937_64&)>& gen) {
  // The ASSERTs below leave only this function, so the calling test goes on with its next case;
  // the trace tells which case a failure belongs to.
  SCOPED_TRACE(name);
  // The seed depends on the encoding alone, so a failing case draws the same operands on every
  // run.
  std::mt19937_64 rng(opc * 1000003ULL + xb);
  VecCore c;
  c.u.VL = 256;
  // PVL32 counts 32-bit lanes, so 2 * 256 = 512 keeps the last lower lane of a packed form inside
  // the length.
  c.u.PVL32 = 512;
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < 256; ++i) {
      c.u.VR[1][i] = gen(rng);
      c.u.VR[2][i] = gen(rng);
      // The destination gets fresh random contents each round, so an element the instruction fails
      // to write does not pass on the previous round's result.
      c.u.VR[3][i] = rng();
    }
    // One scalar serves all 256 elements of a round. Rows with REG | 1 in the y byte name this
    // register, and their host lambda receives it as its third operand.
    c.u.SR[1] = gen(rng);
    // The instruction returns a single word for the whole vector, so the expectation starts at
    // MARK and ORs in the exceptions of each element; one overflowing element is enough to set the
    // bit.
    exe_except_t want = MARK;
    std::vector<uint64_t> expect(256);
    for (int i = 0; i < 256; ++i) {
      const Out o = host(c.u.VR[1][i], c.u.VR[2][i], c.u.SR[1], i);
      expect[i] = o.first;
      want |= o.second;
    }
    ASSERT_EQ(c.exec(vword(opc, xb, yb, 0, 3, 1, 2)), want);
    for (int i = 0; i < 256; ++i)
      ASSERT_EQ(c.u.VR[3][i], expect[i]) << "element " << i << std::hex << " y " << c.u.VR[1][i] << " z "
                                         << c.u.VR[2][i] << " sy " << c.u.SR[1];
  }
}

// Picks one of four shapes with equal chance. Uniform 64-bit values alone would hardly ever give a
// zero divisor, a divisor of -1, equal operands or a number at the edge of its type, which are the
// inputs where the integer rules branch.
uint64_t any_bits(std::mt19937_64& r) {
  switch (r() % 4) {
    case 0: return r();
    // The random right shift by 0 to 63 spreads the operands over all magnitudes; plain random
    // words nearly all have their highest set bit close to bit 63.
    case 1: return r() >> (r() % 64);
    // Gives -32 to 31 in two's complement; a draw of 31 becomes -1, that is, all ones.
    case 2: return static_cast<uint64_t>(static_cast<int64_t>(r() % 64) - 32);
    default: {
      // Limits of both widths. Some entries also put different limits in the two lanes:
      // 0x7FFFFFFF80000000 has the largest signed word above the smallest one.
      static const uint64_t edge[] = {0, 1, ~0ULL, 1ULL << 63, (1ULL << 63) - 1, 0x80000000ULL, 0x7FFFFFFFULL,
                                      0xFFFFFFFF80000000ULL, 0x7FFFFFFF80000000ULL, 0x8000000000000000ULL | LO32};
      return edge[r() % (sizeof edge / sizeof edge[0])];
    }
  }
}

// Bit k moves to n - 1 - k and bits from n upwards are ignored: bit_rev(1, 32) is 0x80000000.
uint64_t bit_rev(uint64_t v, int n) {
  uint64_t r = 0;
  for (int k = 0; k < n; ++k) r |= ((v >> k) & 1) << (n - 1 - k);
  return r;
}

// The compare rule on host values: a - b, or the distance under 0x30/0xC0
// when the two top bits differ.
uint64_t cmp_rule(uint64_t a, uint64_t b, bool a_greater, int bits) {
  const uint64_t diff = a - b;
  const bool tops_differ = ((a ^ b) >> (bits - 1)) & 1;
  // With equal top bits the difference cannot overflow, so its sign is already right for both
  // signed and unsigned order. For 32 bits the borrow into the upper half is cut off, and the
  // caller extends the sign.
  if (!tops_differ) return bits == 64 ? diff : diff & LO32;
  // When the top bits differ, the sign of the plain difference may be wrong, so the top byte is
  // replaced: 0x30 reads as positive and 0xC0 as negative. Signed 0x80000000 against 1 at 32 bits
  // has the distance 0x7FFFFFFF and a_greater false, which gives 0xC0FFFFFF.
  const uint64_t top = a_greater ? 0x30 : 0xC0;
  const int low = bits - 8;
  return (top << low) | (diff & ((1ULL << low) - 1));
}

// Each row pairs an encoding with a host lambda for one element. In the x byte CX stands for the
// upper lane, CX2 for the lower lane and both for the packed form; for the 32-bit signed members 0
// means the lower word with a sign-extended result, and CX2 the same word zero-extended.
TEST(VectorFamilyValues, IntegerMembersAgainstHostArithmetic) {
  const uint64_t OVF = FIX_OVERFLOW;
  // The builtin stores the wrapped sum even when it reports overflow, so the expected value is
  // defined in both cases: 0x7FFFFFFF + 1 gives -2^31 with OVF. Only the low word of each argument
  // counts, so the upper lane is tested by passing y >> 32.
  auto add32 = [&](uint64_t y, uint64_t z) {
    int32_t s;
    const bool o = __builtin_add_overflow(i32(y), i32(z), &s);
    return std::make_pair(static_cast<int64_t>(s), o ? OVF : 0);
  };
  auto sub32 = [&](uint64_t y, uint64_t z) {
    int32_t s;
    const bool o = __builtin_sub_overflow(i32(y), i32(z), &s);
    return std::make_pair(static_cast<int64_t>(s), o ? OVF : 0);
  };
  struct Case {
    const char* name;
    uint32_t opc, xb, yb;
    std::function<Out(uint64_t, uint64_t, uint64_t, int)> host;
  };
  const std::vector<Case> cases = {
      {"VADD", 0xC8, 0, 0, [](uint64_t y, uint64_t z, uint64_t, int) { return Out{y + z, 0}; }},
      {"VADD lower", 0xC8, CX2, 0, [](uint64_t y, uint64_t z, uint64_t, int) { return Out{(y + z) & LO32, 0}; }},
      {"VADD upper", 0xC8, CX, 0,
       [](uint64_t y, uint64_t z, uint64_t, int) { return Out{((y >> 32) + (z >> 32)) << 32, 0}; }},
      {"VADD packed", 0xC8, CX | CX2, 0,
       [](uint64_t y, uint64_t z, uint64_t, int) {
         // The mask and the shift keep the lanes apart: lower lanes 0xFFFFFFFF and 1 add to 0 and
         // no carry reaches bit 32.
         return Out{(((y >> 32) + (z >> 32)) << 32) | ((y + z) & LO32), 0};
       }},
      {"VSUB", 0xD8, 0, 0, [](uint64_t y, uint64_t z, uint64_t, int) { return Out{y - z, 0}; }},
      {"VADS", 0xCA, 0, 0,
       [&](uint64_t y, uint64_t z, uint64_t, int) {
         auto [s, e] = add32(y, z);
         return Out{static_cast<uint64_t>(s), e};
       }},
      {"VADS lower", 0xCA, CX2, 0,
       [&](uint64_t y, uint64_t z, uint64_t, int) {
         auto [s, e] = add32(y, z);
         return Out{u32(s), e};
       }},
      {"VADS packed", 0xCA, CX | CX2, 0,
       [&](uint64_t y, uint64_t z, uint64_t, int) {
         // Each lane overflows on its own, and an overflow in either one marks the element.
         auto [hi, e1] = add32(y >> 32, z >> 32);
         auto [lo, e2] = add32(y, z);
         return Out{(u32(hi) << 32) | u32(lo), e1 | e2};
       }},
      {"VSBS", 0xDA, 0, 0,
       [&](uint64_t y, uint64_t z, uint64_t, int) {
         auto [s, e] = sub32(y, z);
         return Out{static_cast<uint64_t>(s), e};
       }},
      {"VSBS upper", 0xDA, CX, 0,
       [&](uint64_t y, uint64_t z, uint64_t, int) {
         // The upper form leaves zeros in the lower half of the result, which the shift back by 32
         // supplies.
         auto [s, e] = sub32(y >> 32, z >> 32);
         return Out{u32(s) << 32, e};
       }},
      {"VADX", 0x8B, 0, 0,
       [=](uint64_t y, uint64_t z, uint64_t, int) {
         int64_t s;
         const bool o = __builtin_add_overflow(static_cast<int64_t>(y), static_cast<int64_t>(z), &s);
         return Out{static_cast<uint64_t>(s), o ? OVF : 0};
       }},
      {"VSBX", 0x9B, 0, 0,
       [=](uint64_t y, uint64_t z, uint64_t, int) {
         int64_t s;
         const bool o = __builtin_sub_overflow(static_cast<int64_t>(y), static_cast<int64_t>(z), &s);
         return Out{static_cast<uint64_t>(s), o ? OVF : 0};
       }},
      {"VMPX", 0xDB, 0, 0,
       [=](uint64_t y, uint64_t z, uint64_t, int) {
         // The product is exact in 128 bits; overflow means that its low 64 bits, read as signed,
         // no longer equal it. For 2^32 * 2^32 the result is 0 with OVF.
         const __int128 p = static_cast<__int128>(static_cast<int64_t>(y)) * static_cast<int64_t>(z);
         return Out{static_cast<uint64_t>(p), p != static_cast<int64_t>(p) ? OVF : 0};
       }},
      {"VMPD", 0xD9, 0, 0,
       [](uint64_t y, uint64_t z, uint64_t, int) {
         // The full 64-bit product is kept, and its magnitude is at most 2^31 * 2^31 = 2^62, so
         // there is no overflow case to expect.
         return Out{static_cast<uint64_t>(static_cast<int64_t>(i32(y)) * i32(z)), 0};
       }},
      {"VMPY", 0xC9, 0, 0, [](uint64_t y, uint64_t z, uint64_t, int) { return Out{y * z, 0}; }},
      {"VMPY 32", 0xC9, CX2, 0,
       [](uint64_t y, uint64_t z, uint64_t, int) { return Out{u32(static_cast<int64_t>(i32(y)) * i32(z)), 0}; }},
      {"VMPS", 0xCB, 0, 0,
       [=](uint64_t y, uint64_t z, uint64_t, int) {
         // The exact product is formed in 64 bits and then tested against its low word: 65536 *
         // 32768 = 2^31 does not fit, so the result is 0xFFFFFFFF80000000 with OVF.
         const int64_t p = static_cast<int64_t>(i32(y)) * i32(z);
         return Out{sx32(static_cast<uint64_t>(p)), p != static_cast<int32_t>(p) ? OVF : 0};
       }},
      {"VMPS zero-extended", 0xCB, CX2, 0,
       [=](uint64_t y, uint64_t z, uint64_t, int) {
         const int64_t p = static_cast<int64_t>(i32(y)) * i32(z);
         return Out{u32(p), p != static_cast<int32_t>(p) ? OVF : 0};
       }},
      {"VDIV", 0xE9, 0, 0,
       [](uint64_t y, uint64_t z, uint64_t, int) { return z ? Out{y / z, 0} : Out{0, DIVIDE}; }},
      {"VDIV 32 by Sy", 0xE9, CX2 | CS2, REG | 1,
       [](uint64_t y, uint64_t, uint64_t s, int) {
         // Only the low word of the scalar is the divisor, so 0x100000000 counts as a division by
         // zero.
         return (s & LO32) ? Out{(y & LO32) / (s & LO32), 0} : Out{0, DIVIDE};
       }},
      {"VDVS", 0xEB, 0, 0,
       [=](uint64_t y, uint64_t z, uint64_t, int) {
         // Both special cases have to be settled before the host divides, since in C++ division by
         // zero and INT32_MIN / -1 are undefined and trap on x86.
         if (i32(z) == 0) return Out{0, DIVIDE};
         // The true quotient 2^31 does not fit a signed word, so the wrapped value is expected,
         // sign-extended, together with OVF.
         if (i32(y) == INT32_MIN && i32(z) == -1) return Out{sx32(0x80000000ULL), OVF};
         return Out{sx32(static_cast<uint64_t>(i32(y) / i32(z))), 0};
       }},
      {"VDVX", 0xFB, 0, 0,
       [=](uint64_t y, uint64_t z, uint64_t, int) {
         const int64_t a = static_cast<int64_t>(y), b = static_cast<int64_t>(z);
         if (b == 0) return Out{0, DIVIDE};
         // Here the wrapped quotient 2^63 has the same bits as the dividend, so y itself is
         // returned.
         if (a == INT64_MIN && b == -1) return Out{y, OVF};
         return Out{static_cast<uint64_t>(a / b), 0};
       }},
      // The divide members' pk is bit 0 of the instruction word: the vw
      // byte of these cases is 0, so the remainder forms are in the table
      // of the frame tests.
      {"VCMP", 0xB9, 0, 0, [](uint64_t y, uint64_t z, uint64_t, int) { return Out{cmp_rule(y, z, y > z, 64), 0}; }},
      {"VCPX", 0xBA, 0, 0,
       [](uint64_t y, uint64_t z, uint64_t, int) {
         // Signedness enters only through a_greater. For y = -1 and z = 1 the unsigned compare
         // above gives 0x30FFFFFFFFFFFFFE, and this one gives 0xC0FFFFFFFFFFFFFE.
         return Out{cmp_rule(y, z, static_cast<int64_t>(y) > static_cast<int64_t>(z), 64), 0};
       }},
      {"VCPS", 0xFA, 0, 0,
       [](uint64_t y, uint64_t z, uint64_t, int) { return Out{sx32(cmp_rule(y & LO32, z & LO32, i32(y) > i32(z), 32)), 0}; }},
      {"VCMS max", 0xB9 - 0xB9 + 0x8A, 0, 0,
       [](uint64_t y, uint64_t z, uint64_t, int) { return Out{sx32(static_cast<uint64_t>(std::max(i32(y), i32(z)))), 0}; }},
      {"VCMS min lower", 0x8A, CS2 | CX2, 0,
       [](uint64_t y, uint64_t z, uint64_t, int) { return Out{u32(std::min(i32(y), i32(z))), 0}; }},
      {"VCMX min", 0x9A, CS2, 0,
       [](uint64_t y, uint64_t z, uint64_t, int) {
         // CS2 in the x byte turns the maximum of this family into the minimum.
         return Out{static_cast<uint64_t>(std::min(static_cast<int64_t>(y), static_cast<int64_t>(z))), 0};
       }},
      // Logical, bit and shift members.
      {"VAND", 0xC4, 0, 0, [](uint64_t y, uint64_t z, uint64_t, int) { return Out{y & z, 0}; }},
      {"VOR", 0xC5, 0, 0, [](uint64_t y, uint64_t z, uint64_t, int) { return Out{y | z, 0}; }},
      {"VXOR upper", 0xC6, CX, 0, [](uint64_t y, uint64_t z, uint64_t, int) { return Out{(y ^ z) & ~LO32, 0}; }},
      {"VEQV with Sy", 0xC7, CS, REG | 1, [](uint64_t, uint64_t z, uint64_t s, int) { return Out{~(s ^ z), 0}; }},
      {"VBRD", 0x8C, 0, REG | 1, [](uint64_t, uint64_t, uint64_t s, int) { return Out{s, 0}; }},
      {"VLDZ", 0xE7, 0, 0,
       [](uint64_t, uint64_t z, uint64_t, int) { return Out{z ? static_cast<uint64_t>(__builtin_clzll(z)) : 64, 0}; }},
      {"VLDZ packed", 0xE7, CX | CX2, 0,
       [](uint64_t, uint64_t z, uint64_t, int) {
         // __builtin_clzll counts over 64 bits, so 32 is taken off for a lane: a lane of 1 gives
         // 63 - 32 = 31. Its result for 0 is undefined, hence the separate answer of 32.
         const uint64_t h = z >> 32, l = z & LO32;
         return Out{((h ? __builtin_clzll(h) - 32ULL : 32ULL) << 32) | (l ? __builtin_clzll(l) - 32ULL : 32ULL), 0};
       }},
      {"VPCNT", 0xAC, 0, 0,
       [](uint64_t, uint64_t z, uint64_t, int) { return Out{static_cast<uint64_t>(__builtin_popcountll(z)), 0}; }},
      {"VPCNT lower", 0xAC, CX2, 0,
       [](uint64_t, uint64_t z, uint64_t, int) { return Out{static_cast<uint64_t>(__builtin_popcountll(z & LO32)), 0}; }},
      {"VBRV", 0xF7, 0, 0, [](uint64_t, uint64_t z, uint64_t, int) { return Out{bit_rev(z, 64), 0}; }},
      {"VBRV upper", 0xF7, CX, 0, [](uint64_t, uint64_t z, uint64_t, int) { return Out{bit_rev(z >> 32, 32) << 32, 0}; }},
      {"VSEQ", 0x99, 0, 0, [](uint64_t, uint64_t, uint64_t, int i) { return Out{static_cast<uint64_t>(i), 0}; }},
      {"VSEQ packed", 0x99, CX | CX2, 0,
       [](uint64_t, uint64_t, uint64_t, int i) { return Out{(2ULL * i << 32) | (2ULL * i + 1), 0}; }},
      {"VSLL", 0xE5, 0, 0, [](uint64_t y, uint64_t z, uint64_t, int) { return Out{z << (y % 64), 0}; }},
      {"VSRL lower", 0xF5, CX2, 0, [](uint64_t y, uint64_t z, uint64_t, int) { return Out{(z & LO32) >> (y % 32), 0}; }},
      {"VSLA", 0xE6, 0, 0,
       [=](uint64_t y, uint64_t z, uint64_t, int) {
         // Multiplying by a power of two stands in for the shift and keeps the exact value, at
         // most 2^62 in magnitude, so lost bits show up: 0x40000000 shifted by 1 is 2^31, which
         // does not fit and sets OVF.
         const int64_t v = static_cast<int64_t>(i32(z)) * (1LL << (y % 32));
         return Out{sx32(static_cast<uint64_t>(v)), v != static_cast<int32_t>(v) ? OVF : 0};
       }},
      {"VSLAX", 0xD4, 0, 0,
       [=](uint64_t y, uint64_t z, uint64_t, int) {
         // Same method one width up; the magnitude reaches at most 2^126, which the 128-bit type
         // still holds.
         const __int128 v = static_cast<__int128>(static_cast<int64_t>(z)) * (static_cast<__int128>(1) << (y % 64));
         return Out{static_cast<uint64_t>(v), v != static_cast<int64_t>(v) ? OVF : 0};
       }},
      {"VSRA", 0xF6, 0, 0, [](uint64_t y, uint64_t z, uint64_t, int) { return Out{sx32(static_cast<uint64_t>(i32(z) >> (y % 32))), 0}; }},
      {"VSRAX", 0xD5, 0, 0,
       [](uint64_t y, uint64_t z, uint64_t, int) { return Out{static_cast<uint64_t>(static_cast<int64_t>(z) >> (y % 64)), 0}; }},
      {"VSLD", 0xE4, 0, REG | 1,
       [](uint64_t y, uint64_t z, uint64_t s, int) {
         // y is the high half of a 128-bit value, and the high half is kept after the left shift:
         // a shift of 0 gives y and a shift of 64 gives z.
         const unsigned __int128 v = (static_cast<unsigned __int128>(y) << 64) | z;
         return Out{static_cast<uint64_t>((v << (s % 128)) >> 64), 0};
       }},
      {"VSRD", 0xF4, 0, REG | 1,
       [](uint64_t y, uint64_t z, uint64_t s, int) {
         // The mirror of VSLD: z is now the high half and the low half is kept, so a shift of 0
         // again gives y and 64 gives z.
         const unsigned __int128 v = (static_cast<unsigned __int128>(z) << 64) | y;
         return Out{static_cast<uint64_t>(v >> (s % 128)), 0};
       }},
      {"VSFA", 0xD7, 0, REG | 1,
       [](uint64_t, uint64_t z, uint64_t s, int) { return Out{(z << (s % 8)) + ~0ULL, 0}; }},  // Sz: pattern 0x40
  };
  for (const Case& k : cases) {
    // This member needs a third operand in the z byte, which check_int leaves at 0, so its row
    // gets a run of its own here. The pattern supplies all ones, so the addition takes 1 away: z =
    // 1 shifted by 5 gives 32 - 1 = 31.
    const uint32_t zb = k.opc == 0xD7 ? 0x40 : 0;
    if (zb) {
      SCOPED_TRACE(k.name);
      std::mt19937_64 rng(7);
      VecCore c;
      c.u.VL = 256;
      for (int i = 0; i < 256; ++i) c.u.VR[2][i] = any_bits(rng);
      // 0x1D has bits set above the low three, so the run also checks that only the count modulo 8
      // is used.
      c.u.SR[1] = 0x1D;  // shift 5
      ASSERT_EQ(c.exec(vword(k.opc, k.xb, k.yb, zb, 3, 1, 2)), MARK);
      for (int i = 0; i < 256; ++i) ASSERT_EQ(c.u.VR[3][i], k.host(0, c.u.VR[2][i], c.u.SR[1], i).first) << i;
      continue;
    }
    check_int(k.name, k.opc, k.xb, k.yb, k.host, any_bits);
  }
}

// ---------------------------------------------------------------------------
// Floating members against the host FPU.

// Runs f with the card's rounding mode, DAZ and FTZ in MXCSR; the barriers
// keep the operations between the two MXCSR writes.
template <class F>
Out under(uint64_t mode, F f) {
  // The caller's MXCSR is put back before returning, so that test code outside f does not run with
  // flushing and a changed rounding mode. f has to return the result as bits.
  const uint32_t saved = _mm_getcsr();
  _mm_setcsr(sse_common::csr_for(mode));
  const uint64_t r = f();
  // The flags must be read before the restore, which overwrites them.
  const uint32_t csr = _mm_getcsr();
  _mm_setcsr(saved);
  return {r, sse_common::map_flags(csr)};
}
template <class V>
V fence(V v) {
  // The empty asm claims to read and change v in an SSE register. The compiler then cannot know
  // the value, so it cannot work out an operation in advance under the default rounding mode,
  // which would also lose its flags.
  asm volatile("" : "+x"(v));
  return v;
}
using sse_common::du;
using sse_common::dv;
using sse_common::su;
using sse_common::sv;

// The FMA names spell out the formula on the instruction's operands: FMA_NEG_ZW_MINUS_Y is -(z *
// w) - y, and FMA_NEG_ZW_PLUS_Y is -(z * w) + y.
enum FOp { ADD, SUB, MUL, DIV, SQRT, FMA_ZW_PLUS_Y, FMA_ZW_MINUS_Y, FMA_NEG_ZW_MINUS_Y, FMA_NEG_ZW_PLUS_Y };

// The target attribute enables the FMA intrinsics for this function alone, and the CPU running the
// test has to support them. Operands and result are passed as bit patterns; y is the first operand
// of the plain operations and the addend of the fused ones.
__attribute__((target("fma"))) uint64_t host_dbl(FOp op, uint64_t y, uint64_t z, uint64_t w) {
  const __m128d a = fence(dv(y)), b = fence(dv(z)), c = fence(dv(w));
  const __m128d neg = dv(1ULL << 63);
  __m128d r;
  switch (op) {
    case ADD: r = _mm_add_sd(a, b); break;
    case SUB: r = _mm_sub_sd(a, b); break;
    case MUL: r = _mm_mul_sd(a, b); break;
    case DIV: r = _mm_div_sd(a, b); break;
    // _mm_sqrt_sd takes the root of its second argument and only the upper element from the first;
    // passing y twice gives the root of y.
    case SQRT: r = _mm_sqrt_sd(a, a); break;
    case FMA_ZW_PLUS_Y: r = _mm_fmadd_sd(b, c, a); break;
    case FMA_ZW_MINUS_Y: r = _mm_fmsub_sd(b, c, a); break;
    // The negation belongs to the fused operation and comes before the single rounding. Negating a
    // rounded z * w + y would differ when rounding up or down, because the direction would turn
    // around.
    case FMA_NEG_ZW_MINUS_Y: r = _mm_fnmsub_sd(b, c, a); break;
    default: r = _mm_fnmadd_sd(b, c, a); break;
  }
  (void)neg;
  // The barrier on the result forces the operation to finish before the caller reads the flags.
  return du(fence(r));
}
// Single-precision twin of host_dbl. A single lives in bits 63-32 of the word, so callers shift a
// lower lane up by 32 first and shift the result down again.
__attribute__((target("fma"))) uint64_t host_sgl(FOp op, uint64_t y, uint64_t z, uint64_t w) {
  const __m128 a = fence(sv(y)), b = fence(sv(z)), c = fence(sv(w));
  __m128 r;
  switch (op) {
    case ADD: r = _mm_add_ss(a, b); break;
    case SUB: r = _mm_sub_ss(a, b); break;
    case MUL: r = _mm_mul_ss(a, b); break;
    case DIV: r = _mm_div_ss(a, b); break;
    case SQRT: r = _mm_sqrt_ss(a); break;
    case FMA_ZW_PLUS_Y: r = _mm_fmadd_ss(b, c, a); break;
    case FMA_ZW_MINUS_Y: r = _mm_fmsub_ss(b, c, a); break;
    case FMA_NEG_ZW_MINUS_Y: r = _mm_fnmsub_ss(b, c, a); break;
    default: r = _mm_fnmadd_ss(b, c, a); break;
  }
  return su(fence(r));
}

// Finite operands whose results stay clear of overflow and underflow.
uint64_t moderate_dbl(std::mt19937_64& r, bool positive = false) {
  // The biased exponent runs from 993 to 1052, so magnitudes lie from 2^-30 to just below 2^30 and
  // a product stays within 2^-60 to 2^60.
  const uint64_t e = 1023 - 30 + r() % 60;
  return (positive ? 0 : r() & (1ULL << 63)) | (e << 52) | (r() & 0xFFFFFFFFFFFFFULL);
}
uint64_t moderate_sgl(std::mt19937_64& r, bool positive = false) {
  // Biased exponents 107 to 146, magnitudes from 2^-20 to just below 2^20. The result is a 32-bit
  // image that callers place in a lane themselves.
  const uint64_t e = 127 - 20 + r() % 40;
  return (positive ? 0 : r() & 0x80000000ULL) | (e << 23) | (r() & 0x7FFFFF);
}

TEST(VectorFamilyValues, FloatingMembersAgainstTheHostFpu) {
  struct Case {
    const char* name;
    uint32_t opc, xb;
    FOp op;
    bool positive;  // square root
  };
  const Case cases[] = {
      {"VFAD", 0xCC, 0, ADD, false},          {"VFAD upper", 0xCC, CX, ADD, false},
      {"VFAD lower", 0xCC, CX2, ADD, false},  {"VFAD packed", 0xCC, CX | CX2, ADD, false},
      {"VFSB", 0xDC, 0, SUB, false},          {"VFSB packed", 0xDC, CX | CX2, SUB, false},
      {"VFSB lower", 0xDC, CX2, SUB, false},  {"VFMP", 0xCD, 0, MUL, false},
      {"VFMP upper", 0xCD, CX, MUL, false},   {"VFDV", 0xDD, 0, DIV, false},
      {"VFDV single", 0xDD, CX, DIV, false},  {"VFSQRT", 0xED, 0, SQRT, true},
      {"VFSQRT single", 0xED, CX, SQRT, true}, {"VFMAD", 0xE2, 0, FMA_ZW_PLUS_Y, false},
      {"VFMAD packed", 0xE2, CX | CX2, FMA_ZW_PLUS_Y, false}, {"VFMSB", 0xF2, 0, FMA_ZW_MINUS_Y, false},
      {"VFMSB lower", 0xF2, CX2, FMA_ZW_MINUS_Y, false}, {"VFNMAD", 0xE3, 0, FMA_NEG_ZW_MINUS_Y, false},
      {"VFNMAD packed", 0xE3, CX | CX2, FMA_NEG_ZW_MINUS_Y, false}, {"VFNMSB", 0xF3, CX, FMA_NEG_ZW_PLUS_Y, false},
      {"VFNMSB lower", 0xF3, CX2, FMA_NEG_ZW_PLUS_Y, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Numbers the form: 0 is the whole double, 1 the lower lane, 2 the upper lane and 3 both
    // lanes.
    const int form = ((k.xb & CX) ? 2 : 0) | ((k.xb & CX2) ? 1 : 0);
    const bool no_lanes = k.opc == 0xDD || k.opc == 0xED;  // cx alone picks single
    std::mt19937_64 rng(k.opc * 31 + k.xb);
    VecCore c;
    c.u.VL = 256;
    c.u.PVL32 = 512;
    for (uint64_t mode = 0; mode < 4; ++mode) {
      // The mode sits in PSW bits 13-12, and the same number goes to under(), so card and host
      // round alike.
      c.u.PSW = mode << 12;
      for (int i = 0; i < 256; ++i) {
        // Register 3 is the destination; it gets random contents too, so an unwritten element
        // stands out.
        for (int r = 1; r <= 4; ++r) {
          // Single forms get a valid number in both lanes even when only one is computed, so
          // reading the wrong lane gives a wrong result instead of a harmless zero. VFDV and
          // VFSQRT with CX count as single as well.
          if (form == 0 && !(no_lanes && (k.xb & CX))) c.u.VR[r][i] = moderate_dbl(rng, k.positive);
          else c.u.VR[r][i] = (moderate_sgl(rng, k.positive) << 32) | moderate_sgl(rng, k.positive);
        }
      }
      exe_except_t want = MARK;
      std::vector<uint64_t> expect(256);
      for (int i = 0; i < 256; ++i) {
        const uint64_t y = c.u.VR[1][i], z = c.u.VR[2][i], w = c.u.VR[4][i];
        auto dbl_op = [&] { return host_dbl(k.op, y, z, w); };
        auto up = [&] { return host_sgl(k.op, y, z, w); };
        // Moves the lower lane to where host_sgl expects it and the result back down, which leaves
        // the upper half zero as the lower form requires.
        auto low = [&] { return host_sgl(k.op, y << 32, z << 32, w << 32) >> 32; };
        Out o;
        if (no_lanes) {
          o = (k.xb & CX) ? under(mode, up) : under(mode, dbl_op);
        } else if (form == 0) {
          o = under(mode, dbl_op);
        } else if (form == 2) {
          o = under(mode, up);
        } else if (form == 1) {
          o = under(mode, low);
        } else {
          // The lanes are evaluated one after the other with their own flags; the element's
          // exceptions are the OR of both.
          const Out h = under(mode, up), l = under(mode, low);
          o = {(h.first & ~LO32) | l.first, h.second | l.second};
        }
        expect[i] = o.first;
        want |= o.second;
      }
      ASSERT_EQ(c.exec(vword(k.opc, k.xb, 0, 0, 3, 1, 2, 4)), want) << "mode " << mode;
      for (int i = 0; i < 256; ++i)
        ASSERT_EQ(c.u.VR[3][i], expect[i]) << "mode " << mode << " element " << i << std::hex << " y " << c.u.VR[1][i]
                                           << " z " << c.u.VR[2][i] << " w " << c.u.VR[4][i];
    }
  }
}

TEST(VectorFamilyValues, ConversionsAgainstTheHostFpu) {
  // Rounding fields of VFIX and VFIXX: 0-7 the PSW mode, 8-11 the four
  // directed modes (the host rounds nearest away through std::round).
  struct Case {
    const char* name;
    uint32_t opc, xb;
    uint32_t vz;  // rounding field
  };
  const Case cases[] = {{"VFIX", 0xE8, 0, 0},         {"VFIX RZ", 0xE8, 0, 8},         {"VFIX RP", 0xE8, 0, 9},
                        {"VFIX RM", 0xE8, 0, 10},     {"VFIX RN zero-ext", 0xE8, CX2, 11}, {"VFIX RA", 0xE8, 0, 12},
                        {"VFIX single", 0xE8, CX, 0}, {"VFIXX", 0xA8, 0, 0},           {"VFIXX RM", 0xA8, 0, 10},
                        {"VFLT", 0xF8, 0, 0},         {"VFLT single", 0xF8, CX, 0},    {"VFLTX", 0xB8, 0, 0},
                        {"VCVS", 0x9F, 0, 0},         {"VCVD", 0x8F, 0, 0}};
  // Fields 8 to 11 map to card modes 0 to 3, and 12 maps to 4, a marker for the std::round path.
  // The entries below 8 are not consulted, since those fields take the PSW mode.
  static const uint64_t to_host_mode[16] = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 4, 0, 0, 0};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::mt19937_64 rng(k.opc * 7 + k.vz);
    VecCore c;
    c.u.VL = 256;
    for (uint64_t mode = 0; mode < 4; ++mode) {
      c.u.PSW = mode << 12;
      for (int i = 0; i < 256; ++i) {
        const uint64_t e = 1023 + rng() % 30;  // |value| below 2^30
        switch (k.opc) {
          case 0xE8:
            // rng() >> 12 leaves 52 random bits, exactly the fraction of a double. The singles
            // stay below 2^20, so both kinds fit a signed word and no conversion is out of range.
            c.u.VR[1][i] = (k.xb & CX) ? moderate_sgl(rng) << 32 : (rng() & (1ULL << 63)) | (e << 52) | (rng() >> 12);
            break;
          // The exponent goes up to 1023 + 61, so values stay below 2^62 and fit the signed 64-bit
          // result.
          case 0xA8: c.u.VR[1][i] = (rng() & (1ULL << 63)) | ((1023 + rng() % 62) << 52) | (rng() >> 12); break;
          // Only the low word is the integer to convert; the random upper half must not affect the
          // result.
          case 0xF8: c.u.VR[1][i] = rng(); break;
          // Varying lengths give both integers that fit the 53 bits of a double, which convert
          // exactly, and longer ones that have to round.
          case 0xB8: c.u.VR[1][i] = rng() >> (rng() % 64); break;
          // Magnitudes from 2^-100 to just below 2^100 lie well inside the normal range of a
          // single, so narrowing can only round.
          case 0x9F: c.u.VR[1][i] = (rng() & (1ULL << 63)) | ((1023 - 100 + rng() % 200) << 52) | (rng() >> 12); break;
          default: c.u.VR[1][i] = moderate_sgl(rng) << 32 | (rng() & LO32); break;
        }
      }
      exe_except_t want = MARK;
      std::vector<uint64_t> expect(256);
      // A field of 8 or more overrides the PSW: its expected results use the same rounding in all
      // four passes, while field 0 follows the pass.
      const uint64_t rf_mode = (k.vz & 15) < 8 ? mode : to_host_mode[k.vz & 15];
      for (int i = 0; i < 256; ++i) {
        const uint64_t v = c.u.VR[1][i];
        Out o;
        switch (k.opc) {
          case 0xE8:
          case 0xA8: {
            const bool wide = k.opc == 0xA8;
            // Widening a single to double is exact, so both source widths can share the double
            // conversions below without a second rounding.
            const double d = (k.xb & CX) ? static_cast<double>([&] {
              float f;
              const uint32_t b32 = static_cast<uint32_t>(v >> 32);
              std::memcpy(&f, &b32, 4);
              return f;
            }())
                                         : [&] {
                                             double t;
                                             std::memcpy(&t, &v, 8);
                                             return t;
                                           }();
            // Round to nearest with ties away from zero is not an MXCSR mode: 2.5 must give 3 and
            // -2.5 must give -3. std::round does this, and since no flags are read here, inexact
            // is derived from whether the value changed.
            if (rf_mode == 4) {
              const double r = std::round(d);
              const int64_t n = static_cast<int64_t>(r);
              o = {wide ? static_cast<uint64_t>(n) : ((k.xb & CX2) ? u32(n) : sx32(static_cast<uint64_t>(n))),
                   r != d ? INEXACT : 0};
            } else {
              o = under(rf_mode, [&] {
                // The cvt intrinsics follow the rounding mode in MXCSR, while the cvtt ones would
                // always truncate.
                const __m128d a = fence(_mm_set_sd(d));
                if (wide) return static_cast<uint64_t>(fence(_mm_cvtsd_si64(a)));
                const int32_t n = fence(_mm_cvtsd_si32(a));
                return (k.xb & CX2) ? u32(n) : sx32(static_cast<uint64_t>(static_cast<int64_t>(n)));
              });
            }
            break;
          }
          case 0xF8:
            o = under(mode, [&] {
              // A 32-bit integer always fits a double exactly, so only the single form can round,
              // and only above 2^24 in magnitude.
              const int32_t n = fence(i32(v));
              return (k.xb & CX) ? su(fence(_mm_cvtsi32_ss(_mm_setzero_ps(), n)))
                                 : du(fence(_mm_cvtsi32_sd(_mm_setzero_pd(), n)));
            });
            break;
          case 0xB8:
            o = under(mode, [&] {
              const long long n = fence(static_cast<long long>(v));
              return du(fence(_mm_cvtsi64_sd(_mm_setzero_pd(), n)));
            });
            break;
          case 0x9F: o = under(mode, [&] { return su(fence(_mm_cvtsd_ss(_mm_setzero_ps(), fence(dv(v))))); }); break;
          default: o = under(mode, [&] { return du(fence(_mm_cvtss_sd(_mm_setzero_pd(), fence(sv(v))))); }); break;
        }
        expect[i] = o.first;
        want |= o.second;
      }
      // The rounding field travels in the z register position of the instruction word.
      ASSERT_EQ(c.exec(vword(k.opc, k.xb, 0, 0, 3, 1, k.vz)), want) << "mode " << mode;
      for (int i = 0; i < 256; ++i)
        ASSERT_EQ(c.u.VR[3][i], expect[i]) << "mode " << mode << " element " << i << std::hex << " v " << c.u.VR[1][i];
    }
  }
}

// The iterations round each step on its own: the host computes the same
// recurrence from its own stored results, one rounding per step.
TEST(VectorFamilyValues, IterationsRoundEveryStep) {
  struct Case {
    const char* name;
    uint32_t opc;
  };
  const Case cases[] = {{"VFIA", 0xCE}, {"VFIS", 0xDE}, {"VFIM", 0xCF}, {"VFIMA", 0xEF},
                        {"VFIMS", 0xFF}, {"VFIAM", 0xEE}, {"VFISM", 0xFE}};
  for (const Case& k : cases) {
    for (int single = 0; single < 2; ++single) {
      SCOPED_TRACE(testing::Message() << k.name << (single ? " single" : ""));
      std::mt19937_64 rng(k.opc + 100 * single);
      VecCore c;
      c.u.VL = 64;  // products of 64 moderate factors near 1 stay finite
      auto near_one = [&]() -> uint64_t {
        // The biased exponent is 126 or 127 and the sign is clear, so values lie from 0.5 to just
        // below 2. The exponent starts at bit 55 because the single occupies the upper half.
        if (single) return ((126ULL + rng() % 2) << 55) | ((rng() & 0x7FFFFF) << 32);
        return ((1022ULL + rng() % 2) << 52) | (rng() & 0xFFFFFFFFFFFFFULL);
      };
      for (uint64_t mode = 0; mode < 4; ++mode) {
        c.u.PSW = mode << 12;
        for (int i = 0; i < 64; ++i) {
          c.u.VR[1][i] = near_one();
          c.u.VR[2][i] = near_one();
        }
        c.u.SR[5] = near_one();
        // Each call wraps exactly one operation in its own rounding. The two-step members below
        // call it twice, so a fused multiply-add in the instruction would show up as a difference.
        auto op = [&](FOp f, uint64_t a, uint64_t b) {
          return under(mode, [&] { return single ? host_sgl(f, a, b, 0) : host_dbl(f, a, b, 0); });
        };
        // p carries the running value; the scalar named by REG | 5 starts the recurrence.
        uint64_t p = c.u.SR[5];
        exe_except_t want = MARK;
        std::vector<uint64_t> expect(64);
        for (int i = 0; i < 64; ++i) {
          const uint64_t yv = c.u.VR[1][i], zv = c.u.VR[2][i];
          // A default-constructed pair is zeroed, so the one-step members can OR in t.second
          // without ever setting t.
          Out r, t;
          switch (k.opc) {
            case 0xCE: r = op(ADD, p, yv); break;
            // The subtracting members take the running value away from y, so the order matters:
            // with p = 1 and y = 1.5 the result is 0.5.
            case 0xDE: r = op(SUB, yv, p); break;
            case 0xCF: r = op(MUL, p, yv); break;
            case 0xEF: t = op(MUL, p, zv); r = op(ADD, t.first, yv); break;
            case 0xFF: t = op(MUL, p, zv); r = op(SUB, yv, t.first); break;
            case 0xEE: t = op(ADD, p, yv); r = op(MUL, t.first, zv); break;
            default: t = op(SUB, yv, p); r = op(MUL, t.first, zv); break;
          }
          want |= r.second | t.second;
          // The next step has to start from the rounded result, so one wrong element also puts the
          // later ones out.
          expect[i] = p = r.first;
        }
        ASSERT_EQ(c.exec(vword(k.opc, single ? CX : 0, REG | 5, 0, 3, 1, 2)), want) << "mode " << mode;
        for (int i = 0; i < 64; ++i) ASSERT_EQ(c.u.VR[3][i], expect[i]) << "mode " << mode << " element " << i;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Half precision against MPFR at 11 bits, with the card's flush of results
// below the smallest normal half to a signed zero.

uint64_t single_bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// The half image (16 bits) of the single s rounded in the card mode, and
// its exception bits; s is finite and below the half overflow threshold.
Out mpfr_half(uint32_t s, uint64_t mode) {
  // Indexed by the card mode: 0 toward zero, 1 up, 2 down, 3 nearest.
  static const mpfr_rnd_t rnd[4] = {MPFR_RNDZ, MPFR_RNDU, MPFR_RNDD, MPFR_RNDN};
  mpfr_common::Range range;
  // 11 bits are the implicit leading one and the ten fraction bits of a normal half, so
  // mpfr_set_flt below does the one rounding to half precision.
  mpfr_common::Mp x(11);
  float f;
  std::memcpy(&f, &s, 4);
  // The return value is nonzero exactly when rounding changed the number.
  const int t = mpfr_set_flt(x.x, f, rnd[mode]);
  const uint64_t sign = s >> 31;
  if (mpfr_zero_p(x.x)) return {sign << 15, 0};
  exe_except_t e = t ? INEXACT : 0;
  // MPFR keeps the significand in [1/2, 1), so 2^-14 has exponent -13. The test follows the
  // rounding: a value just under 2^-14 that rounds up to it is kept. A flushed value counts as
  // inexact even if it fitted 11 bits, as 2^-20 does.
  if (mpfr_get_exp(x.x) < -13) return {sign << 15, INEXACT | FP_UNDERFLOW};  // below 2^-14: flushed
  // An 11-bit number fits a single exactly, so this step only fetches its bits and rounds nothing.
  const uint32_t b = static_cast<uint32_t>(single_bits(mpfr_get_flt(x.x, MPFR_RNDN)));
  // Moves the exponent from bias 127 to bias 15: 1.0 has 127 in a single and 15 in a half, giving
  // the image 0x3C00.
  const uint64_t exp = ((b >> 23) & 0xFF) - 127 + 15;
  return {(sign << 15) | (exp << 10) | ((b >> 13) & 0x3FF), e};
}

TEST(VectorFamilyValues, HalfPrecisionAgainstMpfr) {
  std::mt19937_64 rng(11);
  VecCore c;
  c.u.VL = 256;
  c.u.PVL32 = 512;
  auto single_in_half_range = [&]() -> uint32_t {
    // The largest exponent still rounds to at most 2^15, clear of the half overflow that mpfr_half
    // does not handle. Exponents below -14 are drawn on purpose to reach the flush.
    const uint32_t e = static_cast<uint32_t>(127 - 24 + rng() % 39);  // 2^-24 .. 2^14
    return static_cast<uint32_t>(rng() & 0x80000000u) | (e << 23) | static_cast<uint32_t>(rng() & 0x7FFFFF);
  };
  for (uint64_t mode = 0; mode < 4; ++mode) {
    SCOPED_TRACE(mode);
    c.u.PSW = mode << 12;
    // VCVH packed: both singles to halves in bits 63-48 and 31-16.
    for (int i = 0; i < 256; ++i) c.u.VR[1][i] = (uint64_t{single_in_half_range()} << 32) | single_in_half_range();
    exe_except_t want = MARK;
    std::vector<uint64_t> expect(256);
    for (int i = 0; i < 256; ++i) {
      const Out h = mpfr_half(static_cast<uint32_t>(c.u.VR[1][i] >> 32), mode);
      const Out l = mpfr_half(static_cast<uint32_t>(c.u.VR[1][i]), mode);
      expect[i] = (h.first << 48) | (l.first << 16);
      want |= h.second | l.second;
    }
    ASSERT_EQ(c.exec(vword(0xAE, CX | CX2, 0, 0, 3, 1, 0)), want);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(c.u.VR[3][i], expect[i]) << i << std::hex << " " << c.u.VR[1][i];

    // VCVS from half, packed: exact, every normal half; a denormal half
    // reads as a zero of its sign.
    for (int i = 0; i < 256; ++i) c.u.VR[1][i] = ((rng() & 0xFFFF) << 48) | ((rng() & 0xFFFF) << 16);
    for (int i = 0; i < 256; ++i) {
      uint64_t r = 0;
      for (int lane = 0; lane < 2; ++lane) {
        // Lane 0 is the upper one, with its half in bits 63-48; lane 1 has its half in bits 31-16.
        const uint64_t h = (c.u.VR[1][i] >> (lane ? 16 : 48)) & 0xFFFF;
        uint64_t s;
        const uint64_t e = (h >> 10) & 0x1F, fr = h & 0x3FF, sign = h >> 15;
        if (e == 0x1F) {
          // The shift by 13 lines the ten fraction bits up with the top of the 23-bit field, and
          // 0x7FC00000 adds the quiet bit, so a signalling half is expected back as a quiet
          // single.
          s = fr ? (sign << 31) | 0x7FC00000 | (fr << 13) : (sign << 31) | 0x7F800000;
        } else if (e == 0) {
          s = sign << 31;
        } else {
          mpfr_common::Mp x(11);
          // The value is (1024 + fr) * 2^(e - 25); for e = 15 and fr = 0 that is 1024 * 2^-10 = 1.
          // It is exact in 11 bits, so the rounding mode plays no part.
          mpfr_set_ui_2exp(x.x, (1024 + fr), static_cast<mpfr_exp_t>(e) - 25, MPFR_RNDN);
          if (sign) mpfr_neg(x.x, x.x, MPFR_RNDN);
          s = single_bits(mpfr_get_flt(x.x, MPFR_RNDN));
        }
        r |= lane ? s : s << 32;
      }
      expect[i] = r;
    }
    // CS in the x byte makes this opcode read half sources; without it, the test above converts
    // from double.
    const exe_except_t got = c.exec(vword(0x9F, CX | CX2 | CS, 0, 0, 3, 1, 0));
    // Masking out INVALID still requires every other exception bit to be clear, as widening a half
    // is exact in all four modes.
    EXPECT_EQ(got & ~INVALID, MARK);  // a signalling NaN half raises invalid
    for (int i = 0; i < 256; ++i) {
      // NaN halves: only the class is compared (quiet NaN of the same sign).
      for (int lane = 0; lane < 2; ++lane) {
        const uint64_t g = lane ? c.u.VR[3][i] & LO32 : c.u.VR[3][i] >> 32;
        const uint64_t x = lane ? expect[i] & LO32 : expect[i] >> 32;
        // The nonzero fraction tells a NaN from an infinity, which goes to the exact comparison
        // below.
        if ((x & 0x7F800000) == 0x7F800000 && (x & 0x7FFFFF)) {
          // The mask covers the sign, the exponent and the quiet bit, and leaves the remaining
          // payload out of the comparison.
          EXPECT_EQ(g & 0xFFC00000, x & 0xFFC00000) << i;
          EXPECT_NE(g & 0x7FFFFF, 0u) << i;
        } else {
          EXPECT_EQ(g, x) << i << " lane " << lane << std::hex << " half source " << c.u.VR[1][i];
        }
      }
    }
  }
}

}  // namespace
