// Frozen copies of kernels as they were before their fast paths: the
// differential test compares the library against them bit for bit.
#pragma once

#include <cstdint>

#include "zr_arith.h"

namespace zrref {

// The value goes through result and the exception bits are the return value, so a caller has to
// check both. Double images fill the word; single images use bits 63-32.
exe_except_t faddbl(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode);
exe_except_t fmadbl(uint64_t a, uint64_t b, uint64_t c, uint64_t* result, uint64_t mode);
exe_except_t fadsgl(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode);
exe_except_t fmasgl(uint64_t a, uint64_t b, uint64_t c, uint64_t* result, uint64_t mode);
exe_except_t fcpsgl(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode);
// Unlike its neighbours it takes min between result and mode, and both are plain uint64_t, so
// swapping them compiles silently.
exe_except_t fcmsgl(uint64_t a, uint64_t b, uint64_t* result, uint64_t min, uint64_t mode);
exe_except_t fsqrtdbl(uint64_t a, uint64_t* result, uint64_t mode);
exe_except_t fdvsgl(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode);
exe_except_t fsqrtsgl(uint64_t a, uint64_t* result, uint64_t mode);
exe_except_t fcpdbl(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode);
exe_except_t fcmdbl(uint64_t a, uint64_t b, uint64_t* result, uint64_t min, uint64_t mode);
exe_except_t faq(uint64_t a_high, uint64_t a_low, uint64_t b_high, uint64_t b_low, uint64_t* result_high,
                 uint64_t* result_low, uint64_t mode);
// Quadruple operands give a double image: a signed zero, an infinity or the default NaN.
exe_except_t fcq(uint64_t a_high, uint64_t a_low, uint64_t b_high, uint64_t b_low, uint64_t* result,
                 uint64_t mode);

}  // namespace zrref
