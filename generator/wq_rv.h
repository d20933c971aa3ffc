// Control-bit draws of the vector arithmetic formats (x field of word 0:
// cx 0x800000, cx2 0x400000, cs 0x200000, cs2 0x100000).
#pragma once

#include <cstdint>

// One draw of the core's cell, masked: every bit of `mask` set with
// probability 1/2 (the packed forms may get cs and cs2 together).
uint32_t rv_x_c_packed(int core, uint32_t mask);

// As rv_x_c_packed, but a mask holding both cs and cs2 never gives both:
// the draw is repeated until they are not set together.
uint32_t rv_x_c(int core, uint32_t mask);
