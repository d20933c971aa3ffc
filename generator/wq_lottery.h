// The lottery routines of the DMA test: each draw advances the caller's
// seed cell by one step x' = x * 0x80000005 + 0x7fffffff (mod 2^32).
#pragma once

#include <cstdint>

// A number in [min, max].  Mode 1 first drops low bits of the draw, more the
// smaller max is.  max - min == 0xffffffff with min != 0 is fatal.
uint32_t setrng(int32_t* seed, uint32_t min, uint32_t max, uint32_t mode);

// One draw: its bits where `mask` has ones, the bits of `base` elsewhere.
uint32_t setbit(int32_t* seed, uint32_t base, uint32_t mask);

// Exclusive lottery.  mode n > 0: set up n distinct values of 0..table[0]
// in table[0..n-1] (the identity when n == table[0] + 1, no draws), count =
// n; returns the number of redraws.  mode 0: draws and removes one entry of
// table[0..count-1]; returns it.  An impossible set-up or a draw from an
// empty table is fatal.
uint32_t wq_rndxor(int32_t* seed, uint32_t mode, uint32_t* table, uint32_t* count);
