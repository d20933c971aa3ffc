// Multiword arithmetic of the generator side.
#include "wq_data8b.h"

#include "wq_small.h"

// Does 64-bit and 128-bit arithmetic on 32-bit words. Each level is built on the one below: aggl
// and sggl handle single words and return -1 on a carry or borrow, add8b and sub8b chain two of
// them, and add16b chains two add8b. mult8byte in turn uses add16b and the right shift. Structures
// come in by value, so in add8b, sub8b and add16b the result may overwrite an operand.
int aggl(uint32_t a, uint32_t b, uint32_t* out) {
  uint32_t s = a + b;
  *out = s;
  return s < a ? -1 : 0;
}
int add_32bit(uint32_t a, uint32_t b, uint32_t* out) { return aggl(a, b, out); }

// The borrow shows as a < b: 0 - 1 stores 0xffffffff and returns -1.
int sggl(uint32_t a, uint32_t b, uint32_t* out) {
  *out = a - b;
  return a < b ? -1 : 0;
}
int sub_32bit(uint32_t a, uint32_t b, uint32_t* out) { return sggl(a, b, out); }

int add8b(DATA8B a, DATA8B b, DATA8B* r) {
  DATA8B t;
  int c = aggl(a.lo, b.lo, &t.lo);
  int st;
  if (c == 0) {
    st = aggl(a.hi, b.hi, &t.hi);
  } else {
    uint32_t h;
    int c1 = aggl(a.hi, b.hi, &h);
    // A carry out of the high word can come from the sum or from the added 1, so both results are
    // checked.
    int c2 = aggl(h, 1, &t.hi);
    st = (c1 != 0 || c2 != 0) ? -1 : 0;
  }
  *r = t;
  return st;
}

int sub8b(DATA8B a, DATA8B b, DATA8B* r) {
  DATA8B t;
  int c = sggl(a.lo, b.lo, &t.lo);
  int st;
  if (c == 0) {
    st = sggl(a.hi, b.hi, &t.hi);
  } else {
    uint32_t h;
    int c1 = sggl(a.hi, b.hi, &h);
    int c2 = sggl(h, 1, &t.hi);
    st = (c1 != 0 || c2 != 0) ? -1 : 0;
  }
  *r = t;
  return st;
}

int add16b(DATA16B a, DATA16B b, DATA16B* r) {
  DATA16B t;
  int c = add8b(a.low, b.low, &t.low);
  int st;
  if (c == 0) {
    st = add8b(a.high, b.high, &t.high);
  } else {
    DATA8B h;
    int c1 = add8b(a.high, b.high, &h);
    int c2 = add8b(h, DATA8B{0, 1}, &t.high);
    st = (c1 != 0 || c2 != 0) ? -1 : 0;
  }
  *r = t;
  return st;
}

// r must be a different object from a and b, since it is cleared before they are read.
void add_64bit(DATA8B* a, DATA8B* b, DATA8B* r) {
  r->hi = 0;
  r->lo = 0;
  uint32_t lo;
  int c = aggl(a->lo, b->lo, &lo);
  r->lo = lo;
  r->hi = a->hi + b->hi + (c != 0 ? 1u : 0u);
}

void sub_64bit(DATA8B* a, DATA8B* b, DATA8B* r) {
  r->hi = 0;
  r->lo = 0;
  uint32_t lo;
  int c = sggl(a->lo, b->lo, &lo);
  r->lo = lo;
  r->hi = a->hi - b->hi - (c != 0 ? 1u : 0u);
}

DATA8B addition8b(DATA8B a, DATA8B b) {
  DATA8B r;
  add8b(a, b, &r);
  return r;
}

DATA8B subtraction8B(DATA8B a, DATA8B b) {
  DATA8B r;
  sub8b(a, b, &r);
  return r;
}

int multiply8byte(DATA8B a, DATA8B b, DATA8B* r) {
  *r = data8b_of(data8b_value(a) * data8b_value(b));
  return 0;
}

int multiply8byte_2d(DATA8B a, DATA8B b, DATA8B* r) {
  uint64_t A = data8b_value(a), B = data8b_value(b);
  uint64_t hi_part = ((A >> 16) * B) << 16;
  uint64_t lo16 = (A * B) & 0xffffu;
  *r = data8b_of((hi_part & ~uint64_t{0xffff}) | lo16);
  return 0;
}

// Shift-and-add: P gathers M, which doubles each round, wherever the low bit of Q is set. With b =
// 5, rounds 0 and 2 add a and 4a. Returns -1 when the product needs more than 64 bits.
int mult8byte(DATA8B a, DATA8B b, DATA8B* r) {
  DATA16B P{{0, 0}, {0, 0}};
  DATA16B M{{0, 0}, a};
  DATA8B Q = b;
  const DATA8B one{0, 1};
  for (int i = 0; i < 64; ++i) {
    if (Q.lo & 1u) add16b(P, M, &P);
    add16b(M, M, &M);
    sh_8bytesftr(Q, one, &Q);
  }
  *r = P.low;
  return (P.high.hi != 0 || P.high.lo != 0) ? -1 : 0;
}

int comp8byte(DATA8B a, DATA8B b, DATA8B* r) {
  DATA8B nb;
  // Inverting and adding 1 negates b, so the next addition yields a - b.
  add8b(DATA8B{~b.hi, ~b.lo}, DATA8B{0, 1}, &nb);
  add8b(a, nb, r);
  bool a_neg = (a.hi & 0x80000000u) != 0;
  bool b_neg = (b.hi & 0x80000000u) != 0;
  if (a_neg == b_neg) return 4;
  if (a_neg) {
    r->hi = (r->hi & 0x00ffffffu) | 0xc0000000u;
    return 0;
  }
  r->hi = (r->hi & 0x00ffffffu) | 0x30000000u;
  return 4;
}

int sh_8bytesftl(DATA8B a, DATA8B s, DATA8B* r) {
  // Counts wrap at 64. Zero has its own branch because 32 - n would then shift a 32-bit word by
  // 32, which is undefined in C++.
  unsigned n = s.lo & 63u;
  DATA8B t;
  if (n == 0) {
    t = a;
  } else if (n < 32) {
    t.hi = (a.hi << n) | (a.lo >> (32 - n));
    t.lo = a.lo << n;
  } else {
    t.hi = a.lo << (n - 32);
    t.lo = 0;
  }
  *r = t;
  return 0;
}

int sh_8bytesftr(DATA8B a, DATA8B s, DATA8B* r) {
  unsigned n = s.lo & 63u;
  DATA8B t;
  if (n == 0) {
    t = a;
  } else if (n < 32) {
    t.lo = (a.lo >> n) | (a.hi << (32 - n));
    t.hi = a.hi >> n;
  } else {
    t.lo = a.hi >> (n - 32);
    t.hi = 0;
  }
  *r = t;
  return 0;
}

void chg_d8b2ptr(DATA8B* d, char** p) { chg_8btype(d, p); }
void chg_ptr2d8b(char** p, DATA8B* d) { chg_8btype(d, p); }
