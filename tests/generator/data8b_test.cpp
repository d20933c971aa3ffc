// Multiword arithmetic against unsigned __int128 on random
// operands, and fixed cases at the word and sign boundaries (carry and borrow
// across the words, 64-bit product overflow, mixed-sign compare, shift
// counts of 32 and 64), quirks included.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>

#include "wq_data8b.h"

namespace {

using u128 = unsigned __int128;

// The cast must come before the shift, because hi is a 32-bit word and shifting it by 32 would be
// undefined. d8 is the exact inverse, so v(d8(x)) == x for every x.
uint64_t v(DATA8B d) { return (static_cast<uint64_t>(d.hi) << 32) | d.lo; }
DATA8B d8(uint64_t x) { return DATA8B{static_cast<uint32_t>(x >> 32), static_cast<uint32_t>(x)}; }
u128 v(DATA16B d) { return (static_cast<u128>(v(d.high)) << 64) | v(d.low); }
DATA16B d16(u128 x) { return DATA16B{d8(static_cast<uint64_t>(x >> 64)), d8(static_cast<uint64_t>(x))}; }

// Operands with many carries: random words mixed with all-ones, zero and
// single-bit words.
struct Operands {
  // The seed is fixed, so each test starts from the same sequence and a failure repeats. Adding or
  // removing a draw inside a loop changes all the operands after it.
  std::mt19937_64 gen{0x4d554c54u};
  // Half of the draws are special words, one in six each for all-ones, zero and a single bit. An
  // all-ones word plus any single-bit word overflows 32 bits, so carries come up often instead of
  // by luck.
  uint32_t word() {
    switch (gen() % 6) {
      case 0: return 0xffffffffu;
      case 1: return 0;
      case 2: return 1u << (gen() % 32);
      default: return static_cast<uint32_t>(gen());
    }
  }
  // The halves are drawn separately, so values such as hi 0 with lo 0xffffffff occur, where adding
  // 1 must carry into hi.
  uint64_t u64() { return (static_cast<uint64_t>(word()) << 32) | word(); }
};

constexpr int kRounds = 20000;

// This is checked when the test is compiled. With hi at the lower address, copying a record
// straight into a uint64_t on a little-endian host would swap the words, which is why the tests
// convert with v and d8.
TEST(Data8b, LayoutHighWordFirst) {
  static_assert(sizeof(DATA8B) == 8 && sizeof(DATA16B) == 16);
  static_assert(offsetof(DATA8B, hi) == 0 && offsetof(DATA8B, lo) == 4);
  static_assert(offsetof(DATA16B, high) == 0 && offsetof(DATA16B, low) == 8);
}

TEST(Data8b, ThirtyTwoBitWords) {
  Operands op;
  for (int i = 0; i < kRounds; ++i) {
    uint32_t a = op.word(), b = op.word(), r = 0;
    // The 64-bit sum keeps the carry in bit 32: 0xffffffff + 1 gives 0x100000000, so the status
    // must be -1 and r 0.
    uint64_t s = uint64_t{a} + b;
    EXPECT_EQ(aggl(a, b, &r), s >> 32 ? -1 : 0);
    EXPECT_EQ(r, static_cast<uint32_t>(s));
    EXPECT_EQ(add_32bit(a, b, &r), s >> 32 ? -1 : 0);
    // A borrow happens exactly when a < b, and r then wraps: 0 - 1 gives status -1 and 0xffffffff.
    EXPECT_EQ(sggl(a, b, &r), a < b ? -1 : 0);
    EXPECT_EQ(r, a - b);
    EXPECT_EQ(sub_32bit(a, b, &r), a < b ? -1 : 0);
  }
}

TEST(Data8b, AddSubAgainstInt128) {
  Operands op;
  for (int i = 0; i < kRounds; ++i) {
    uint64_t a = op.u64(), b = op.u64();
    DATA8B r{};
    u128 s = static_cast<u128>(a) + b;
    ASSERT_EQ(add8b(d8(a), d8(b), &r), (s >> 64) ? -1 : 0) << a << " " << b;
    ASSERT_EQ(v(r), static_cast<uint64_t>(s));
    ASSERT_EQ(sub8b(d8(a), d8(b), &r), a < b ? -1 : 0) << a << " " << b;
    ASSERT_EQ(v(r), a - b);
    // The forms that return the record have no status, so only the wrapped 64-bit value can be
    // compared.
    ASSERT_EQ(v(addition8b(d8(a), d8(b))), a + b);
    ASSERT_EQ(v(subtraction8B(d8(a), d8(b))), a - b);
    DATA8B x = d8(a), y = d8(b), z{};
    add_64bit(&x, &y, &z);
    ASSERT_EQ(v(z), a + b);
    sub_64bit(&x, &y, &z);
    ASSERT_EQ(v(z), a - b);
  }
}

TEST(Data8b, Add16bAgainstInt128) {
  Operands op;
  for (int i = 0; i < kRounds; ++i) {
    u128 a = (static_cast<u128>(op.u64()) << 64) | op.u64();
    u128 b = (static_cast<u128>(op.u64()) << 64) | op.u64();
    DATA16B r{};
    u128 s = a + b;
    // No wider type is left to hold the carry, so it is read from the wrap: an unsigned sum
    // smaller than one of its operands has overflowed. All-ones plus 1 gives 0, which is below a.
    ASSERT_EQ(add16b(d16(a), d16(b), &r), s < a ? -1 : 0);
    ASSERT_EQ(v(r), s);
  }
}

TEST(Data8b, ProductsAgainstInt128) {
  Operands op;
  for (int i = 0; i < kRounds; ++i) {
    uint64_t a = op.u64(), b = op.u64();
    // When i is a multiple of 8, a is below 2^32 and b below 2^31, so the product stays below 2^63
    // and the status must be 0. At i = 4 only a is shortened and the product may still overflow.
    if (i % 4 == 0) a >>= 32;  // products that fit
    if (i % 8 == 0) b >>= 33;
    u128 p = static_cast<u128>(a) * b;
    DATA8B r{};
    ASSERT_EQ(mult8byte(d8(a), d8(b), &r), (p >> 64) ? -1 : 0) << a << " " << b;
    ASSERT_EQ(v(r), static_cast<uint64_t>(p));
    // Unlike mult8byte, this form returns 0 even when the product overflowed; only the low 64 bits
    // are kept. Code that needs to know about overflow has to use mult8byte.
    ASSERT_EQ(multiply8byte(d8(a), d8(b), &r), 0);
    ASSERT_EQ(v(r), a * b);
    // The 16-bit-split product: exact when the low 16 bits of a are 0.
    ASSERT_EQ(multiply8byte_2d(d8(a), d8(b), &r), 0);
    // Bits 16 and up come from (a >> 16) * b alone and bits 0-15 from the full product. What the
    // low 16 bits of a would add above bit 15 is dropped.
    uint64_t want = ((((a >> 16) * b) << 16) & ~uint64_t{0xffff}) | ((a * b) & 0xffff);
    ASSERT_EQ(v(r), want);
    ASSERT_EQ(multiply8byte_2d(d8(a & ~uint64_t{0xffff}), d8(b), &r), 0);
    ASSERT_EQ(v(r), (a & ~uint64_t{0xffff}) * b);
  }
}

TEST(Data8b, ShiftsAgainstInt128) {
  Operands op;
  for (int i = 0; i < kRounds; ++i) {
    uint64_t a = op.u64();
    uint32_t s = op.word();
    unsigned n = s & 63;
    DATA8B r{};
    // The high word of the count is random on purpose: the result may depend only on the low six
    // bits of the low word.
    ASSERT_EQ(sh_8bytesftl(d8(a), DATA8B{op.word(), s}, &r), 0);
    ASSERT_EQ(v(r), a << n) << n;
    ASSERT_EQ(sh_8bytesftr(d8(a), DATA8B{op.word(), s}, &r), 0);
    ASSERT_EQ(v(r), a >> n) << n;
  }
}

TEST(Data8b, CompareAgainstInt128) {
  Operands op;
  for (int i = 0; i < kRounds; ++i) {
    uint64_t a = op.u64(), b = op.u64();
    DATA8B r{};
    // Status 0 comes only from a negative a with a non-negative b. With equal signs the status is
    // 4 whichever is larger, and the order shows in the sign of r.
    int st = comp8byte(d8(a), d8(b), &r);
    uint64_t diff = a - b;
    bool an = a >> 63, bn = b >> 63;
    if (an == bn) {
      ASSERT_EQ(st, 4);
      ASSERT_EQ(v(r), diff);
    } else if (an) {
      ASSERT_EQ(st, 0);
      // With mixed signs the top byte of the difference is replaced by a marker, 0xc0 here and
      // 0x30 in the opposite case; the low 56 bits stay.
      ASSERT_EQ(v(r), (diff & 0x00ffffffffffffffULL) | 0xc000000000000000ULL);
    } else {
      ASSERT_EQ(st, 4);
      ASSERT_EQ(v(r), (diff & 0x00ffffffffffffffULL) | 0x3000000000000000ULL);
    }
  }
}

// ---- Fixed cases: carries, overflow, signs, shift counts, 2-digit products ---

TEST(Data8b, FixedAddSub) {
  DATA8B r{};
  EXPECT_EQ(add8b({0, 0xffffffff}, {0, 1}, &r), 0);
  EXPECT_EQ(r.hi, 1u);
  EXPECT_EQ(r.lo, 0u);
  EXPECT_EQ(add8b({0xffffffff, 0xffffffff}, {0, 1}, &r), -1);
  EXPECT_EQ(v(r), 0u);
  EXPECT_EQ(sub8b({0, 0}, {0, 1}, &r), -1);
  EXPECT_EQ(r.hi, 0xffffffffu);
  EXPECT_EQ(r.lo, 0xffffffffu);
}

TEST(Data8b, FixedMult8byte) {
  DATA8B r{};
  EXPECT_EQ(mult8byte(d8(1ULL << 32), d8(1ULL << 32), &r), -1);
  EXPECT_EQ(v(r), 0u);
  // 2^63 still fits, though it sets the sign bit: the operands count as unsigned here.
  EXPECT_EQ(mult8byte(d8(1ULL << 32), d8(1ULL << 31), &r), 0);
  EXPECT_EQ(v(r), 1ULL << 63);
}

TEST(Data8b, FixedComp8byte) {
  DATA8B r{};
  // -1 - 1 is 0xfffffffffffffffe, and with the marker byte it becomes 0xc0fffffffffffffe.
  EXPECT_EQ(comp8byte(d8(~0ULL), d8(1), &r), 0);  // -1 and 1
  EXPECT_EQ(r.hi >> 24, 0xc0u);
  EXPECT_EQ(comp8byte(d8(1), d8(~0ULL), &r), 4);  // 1 and -1
  EXPECT_EQ(r.hi >> 24, 0x30u);
  EXPECT_EQ(comp8byte(d8(5), d8(7), &r), 4);       // same sign: 4, r = -2
  EXPECT_EQ(v(r), static_cast<uint64_t>(-2));
}

TEST(Data8b, FixedShifts) {
  DATA8B r{};
  const DATA8B a{0x12345678, 0x9abcdef0};
  EXPECT_EQ(sh_8bytesftl(a, {0, 64}, &r), 0);  // 64 & 63 = 0
  EXPECT_EQ(v(r), v(a));
  // A count of 32 moves lo whole into hi. Shifting a 32-bit word by 32 is undefined in C++, so
  // this count cannot be left to plain word shifts.
  EXPECT_EQ(sh_8bytesftl(a, {0, 32}, &r), 0);
  EXPECT_EQ(r.hi, 0x9abcdef0u);
  EXPECT_EQ(r.lo, 0u);
  EXPECT_EQ(sh_8bytesftr(a, {0, 32}, &r), 0);
  EXPECT_EQ(r.hi, 0u);
  EXPECT_EQ(r.lo, 0x12345678u);
  EXPECT_EQ(sh_8bytesftr(a, {0xffffffff, 4}, &r), 0);  // only s.lo counts
  EXPECT_EQ(v(r), v(a) >> 4);
}

TEST(Data8b, FixedMultiply2d) {
  DATA8B r{};
  // The low 16 bits of 0x30000 are 0, so the result is exact: 3 * 5 = 15, shifted up by 16.
  EXPECT_EQ(multiply8byte_2d(d8(0x30000), d8(5), &r), 0);
  EXPECT_EQ(v(r), 0xf0000u);
  // a >> 16 is 1, so the upper part is ~0 << 16 = 0xffffffffffff0000; the full product supplies
  // the low 0xffff, and together they give all ones.
  EXPECT_EQ(multiply8byte_2d(d8(0x10001), d8(~0ULL), &r), 0);
  EXPECT_EQ(v(r), ~0ULL);  // the exact product ends in ...feffff
  EXPECT_EQ(0x10001ULL * ~0ULL, 0xfffffffffffeffffULL);
}

TEST(Data8b, PointerFormsClearTheResultFirst) {
  // The result is cleared before the operands are read, so an aliased
  // operand reads as 0 (the callers pass a separate record).
  DATA8B a = d8(0x100000005ULL), b = d8(0x200000007ULL);
  add_64bit(&a, &b, &a);
  EXPECT_EQ(v(a), 0x200000007ULL);
  a = d8(0x100000005ULL);
  // Here b is the result, so it is cleared before it is subtracted and a comes back unchanged.
  sub_64bit(&a, &b, &b);
  EXPECT_EQ(v(b), 0x100000005ULL);
  // Carry and borrow between the words.
  DATA8B x = d8(0xffffffffULL), y = d8(1), z{};
  add_64bit(&x, &y, &z);
  EXPECT_EQ(v(z), 0x100000000ULL);
  x = d8(0x100000000ULL);
  sub_64bit(&x, &y, &z);
  EXPECT_EQ(v(z), 0xffffffffULL);
}

TEST(Data8b, ConversionHooksDoNothing) {
  DATA8B d{1, 2};
  char c = 'x';
  char* p = &c;
  chg_d8b2ptr(&d, &p);
  chg_ptr2d8b(&p, &d);
  EXPECT_EQ(d.hi, 1u);
  EXPECT_EQ(d.lo, 2u);
  EXPECT_EQ(p, &c);
}

}  // namespace
