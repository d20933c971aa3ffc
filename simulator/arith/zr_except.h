// The 64-bit exception word that every handler, kernel, translation and
// card-memory access of the simulator returns; 0 means no exception.
#pragma once

#include <cstdint>
#include <string>

typedef uint64_t exe_except_t;

namespace zrexc {
constexpr exe_except_t MEM_PROTECTION = 1ULL << 63;   // write to a write-protected page
constexpr exe_except_t MISSING_PAGE = 1ULL << 62;     // translation entry marked missing
constexpr exe_except_t MISSING_SPACE = 1ULL << 61;    // no translation directory matches
constexpr exe_except_t MEM_ACCESS = 1ULL << 60;       // memory access exception
constexpr exe_except_t DIVIDE = 1ULL << 55;
constexpr exe_except_t FP_OVERFLOW = 1ULL << 54;
constexpr exe_except_t FP_UNDERFLOW = 1ULL << 53;
constexpr exe_except_t FIX_OVERFLOW = 1ULL << 52;
constexpr exe_except_t INVALID = 1ULL << 51;
constexpr exe_except_t INEXACT = 1ULL << 50;
constexpr exe_except_t ILLEGAL_INST = 1ULL << 46;     // illegal instruction format
constexpr exe_except_t ILLEGAL_DATA = 1ULL << 45;     // illegal data format
constexpr exe_except_t MONC = 1ULL << 44;
constexpr exe_except_t ADDRESS_MATCH = 1ULL << 43;
constexpr exe_except_t BRANCH_TRAP = 1ULL << 42;
constexpr exe_except_t ONE_STEP = 1ULL << 41;
constexpr exe_except_t TRAP = 1ULL << 40;             // with MONC: the monitor call is a TRAP
constexpr exe_except_t HM_MEM_PROTECTION = 1ULL << 39;  // LHM/SHM: bit 63 moved down 24 places
constexpr exe_except_t HM_MISSING_PAGE = 1ULL << 38;
constexpr exe_except_t HM_MISSING_SPACE = 1ULL << 37;
constexpr exe_except_t HM_MEM_ACCESS = 1ULL << 36;
constexpr exe_except_t VECTOR_MARK = 1ULL << 35;      // word comes from a vector instruction
constexpr exe_except_t INST_LIMIT = 1ULL << 31;
constexpr exe_except_t SUB_BOUNDARY = 1ULL << 19;     // memory sub-codes, reduced by fix_priority
constexpr exe_except_t SUB_MULTI_HIT = 1ULL << 18;
constexpr exe_except_t SUB_PAGE_CROSS = 1ULL << 17;
constexpr exe_except_t SUB_OVER_CAPACITY = 1ULL << 16;

// Bits 55-50: the arithmetic exceptions a kernel may return.
constexpr exe_except_t ARITH_MASK = 0x00FC000000000000ULL;
}  // namespace zrexc

// Names of the bits of `word` in their fixed order, each followed by ", ".
std::string show_exception_text(exe_except_t word);

// The memory exception that wins when several are present.
exe_except_t fix_priority_slow(exe_except_t word);
[[gnu::always_inline]] inline exe_except_t fix_priority(exe_except_t word) {
  // Words without a memory bit other than protection pass unchanged.
  constexpr exe_except_t REDUCED = 0x70000000000F0000ULL;
  return (word & REDUCED) ? fix_priority_slow(word) : word;
}

// Memory code ORs the result into the word it builds; the word so far has no effect.
inline exe_except_t add_excep(exe_except_t /*current*/, exe_except_t bits) { return bits; }
