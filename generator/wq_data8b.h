// Multiword arithmetic of the generator side: 64-bit values as
// two 32-bit words (`DATA8B`, high word first) and 128-bit values as two
// `DATA8B` (`DATA16B`).  Status convention: -1 when a carry (addition) or a
// borrow (subtraction) left the top word, or a product did not fit; else 0.
//
// These are separate from the simulator's wide-integer operations of similar
// names (simulator/arith/zr_arith.h, on uint64_t and data16b_t); the two families
// are overloads of different types and must not be merged.
#pragma once

#include <cstdint>

struct DATA8B {
  uint32_t hi;
  uint32_t lo;
};

struct DATA16B {
  DATA8B high;
  DATA8B low;
};

// The 64-bit value of a DATA8B, and the DATA8B of a value.
inline uint64_t data8b_value(DATA8B d) { return (static_cast<uint64_t>(d.hi) << 32) | d.lo; }
inline DATA8B data8b_of(uint64_t v) { return {static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }

// 32-bit words: *out = a +/- b (mod 2^32); -1 on carry / when a < b.
int aggl(uint32_t a, uint32_t b, uint32_t* out);
int add_32bit(uint32_t a, uint32_t b, uint32_t* out);
int sggl(uint32_t a, uint32_t b, uint32_t* out);
int sub_32bit(uint32_t a, uint32_t b, uint32_t* out);

// r = a +/- b (mod 2^64); -1 on carry / borrow out of hi.
int add8b(DATA8B a, DATA8B b, DATA8B* r);
int sub8b(DATA8B a, DATA8B b, DATA8B* r);
// r = a + b (mod 2^128); -1 on carry out of the high half.
int add16b(DATA16B a, DATA16B b, DATA16B* r);

// Pointer forms, no status.  They clear *r before reading the operands, so r
// must not point to an operand (an aliased operand reads as 0).
void add_64bit(DATA8B* a, DATA8B* b, DATA8B* r);
void sub_64bit(DATA8B* a, DATA8B* b, DATA8B* r);

DATA8B addition8b(DATA8B a, DATA8B b);
DATA8B subtraction8B(DATA8B a, DATA8B b);

// r = a * b (mod 2^64); 0.
int multiply8byte(DATA8B a, DATA8B b, DATA8B* r);
// r = ((a >> 16) * b) << 16 (mod 2^64) with its low 16 bits replaced by the
// low 16 bits of a * b: equal to a * b (mod 2^64) only when the low 16 bits
// of a are 0 (a deliberate quirk the generator relies on); 0.
int multiply8byte_2d(DATA8B a, DATA8B b, DATA8B* r);
// r = low 64 bits of the full product (shift-and-add through add16b);
// -1 when the high 64 bits are not 0.
int mult8byte(DATA8B a, DATA8B b, DATA8B* r);
// r = a - b; same sign: 4; a negative: top byte of r.hi := 0xc0, 0;
// b negative: top byte := 0x30, 4.
int comp8byte(DATA8B a, DATA8B b, DATA8B* r);
// r = a shifted by (s.lo & 63), zeros in; 0.
int sh_8bytesftl(DATA8B a, DATA8B s, DATA8B* r);
int sh_8bytesftr(DATA8B a, DATA8B s, DATA8B* r);

// Only call the empty conversion hook chg_8btype.
void chg_d8b2ptr(DATA8B* d, char** p);
void chg_ptr2d8b(char** p, DATA8B* d);
