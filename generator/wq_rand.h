// Random-number seed cells.  Every draw of the generator side
// is one step x' = x * 0x80000005 + 0x7fffffff (mod 2^32) on a cell.
#pragma once

#include <cstdint>

extern uint32_t exc_new_seed;         // the case seed of the next case
extern uint32_t exc_cur_seed;         // the seed of the running case
extern uint32_t exc_new_cp_seed[32];  // one cell per core slot (0-17 set per case)
extern uint32_t exc_new_mst_seed;     // the master cell

// One step of the cell value.
constexpr uint32_t wq_rand_step(uint32_t x) { return x * 0x80000005u + 0x7fffffffu; }

uint32_t* get_rand_cp_ptr(unsigned core);
uint32_t* get_rand_mst_ptr();
void wq_rand_seed();
uint32_t rand_2nd(int x);
uint32_t getrand();
void rand1B(char* out);
int bcd2dec(unsigned short v);

// Clears the cells and getrand's first-call state (for tests).
void wq_rand_reset();


// Fills out[0..n) with the next n draws from x and returns the last one (x
// itself for n = 0), the same words as stepping one by one.
uint32_t wq_rand_fill(uint32_t* out, uint64_t n, uint32_t x);
