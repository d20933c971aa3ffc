// Operand readers, immediates and the sixteen conditions of branches,
// conditional moves and mask-forming instructions.
#pragma once

#include <cstdint>

#include "zr_regs.h"
#include "zr_util.h"

// The 7-bit signed immediate.
inline uint64_t ysr_imm(uint64_t field) { return sign_ext(field, 7); }

// Mask immediate: m = bits 5-0; bit 6 set gives m leading zeros then ones,
// bit 6 clear m leading ones then zeros.
inline uint64_t zsr_imm(uint64_t field) {
  const unsigned m = field & 0x3F;
  const uint64_t leading_ones = m == 0 ? 0 : ~0ULL << (64 - m);
  return (field & 0x40) ? ~leading_ones : leading_ones;
}
inline uint64_t bit_imm(uint64_t field) { return zsr_imm(field); }

namespace zrop {
inline uint64_t sr(const user_reg_pre_t* area, uint64_t n) { return area->SR[n & 0x3F]; }
// The area word after S register n: SR[n + 1], or the word that follows SR63.
inline uint64_t sr_next(const user_reg_pre_t* area, uint64_t n) {
  return reinterpret_cast<const uint64_t*>(area)[640 + (n & 0x3F) + 1];
}
}  // namespace zrop

inline uint64_t rr_read_ysr(const user_reg_pre_t* area, uint64_t cy, uint64_t y, uint64_t opcode) {
  if (cy == 1) return zrop::sr(area, y);
  if (opcode == 0x8E || opcode == 0x9E) return y & 0x7F;  // LSV, LVS
  return ysr_imm(y);
}
inline uint64_t rm_read_ysr(const user_reg_pre_t* area, uint64_t cy, uint64_t y) {
  return cy == 1 ? zrop::sr(area, y) : ysr_imm(y);
}
inline uint64_t rrm_read_ysr(const user_reg_pre_t* area, uint64_t cy, uint64_t y) { return rm_read_ysr(area, cy, y); }
inline uint64_t rvm_read_ysr(const user_reg_pre_t* area, uint64_t cy, uint64_t y) { return rm_read_ysr(area, cy, y); }
inline uint64_t rv_read_ysr(const user_reg_pre_t* area, uint64_t cy, uint64_t y, uint64_t opcode) {
  if (cy) return zrop::sr(area, y);
  if (opcode == 0x9C) return y & 0x7F;                      // VMV
  if (opcode >= 0xC4 && opcode <= 0xC7) return zsr_imm(y);  // VAND VOR VXOR VEQV
  return ysr_imm(y);
}
inline uint64_t rr_read_ysr_u(const user_reg_pre_t* area, uint64_t cy, uint64_t y) {
  return cy ? zrop::sr(area, y) : (y & 0x7F);
}
inline uint64_t rw_read_ysr1(const user_reg_pre_t* area, uint64_t cy, uint64_t y) {
  return cy ? zrop::sr_next(area, y) : ysr_imm(y + 1);
}

inline uint64_t rr_read_zsr(const user_reg_pre_t* area, uint64_t cz, uint64_t z, uint64_t opcode) {
  switch (opcode) {
    case 0x21: case 0x31: case 0x40: case 0x41: case 0x50:  // LHM SHM LCR TSCR SCR
      return cz ? zrop::sr(area, z) : 0;
    default:
      return cz == 1 ? zrop::sr(area, z) : zsr_imm(z);
  }
}
inline uint64_t rv_read_zsr(const user_reg_pre_t* area, uint64_t cz, uint64_t z) {
  return cz == 1 ? zrop::sr(area, z) : zsr_imm(z);
}
inline uint64_t rm_read_zsr(const user_reg_pre_t* area, uint64_t cz, uint64_t z) {
  return cz ? zrop::sr(area, z) : 0;
}
inline uint64_t rrm_read_zsr(const user_reg_pre_t* area, uint64_t cz, uint64_t z) { return rm_read_zsr(area, cz, z); }
inline uint64_t rvm_read_zsr(const user_reg_pre_t* area, uint64_t cz, uint64_t z) { return rm_read_zsr(area, cz, z); }
inline uint64_t rw_read_zsr1(const user_reg_pre_t* area, uint64_t cz, uint64_t z) {
  return cz ? zrop::sr_next(area, z) : zsr_imm(z ^ 1);
}

// Condition code 0-15 on the negative, zero and not-a-number flags.
constexpr bool cond_rule(uint64_t code, bool n, bool z, bool u) {
  switch (code) {
    case 0: return false;
    case 1: return !n && !z && !u;
    case 2: return n && !z && !u;
    case 3: return !z && !u;
    case 4: return z && !u;
    case 5: return (!n || z) && !u;
    case 6: return (n || z) && !u;
    case 7: return !u;
    case 8: return u;
    case 9: return (!n && !z) || u;
    case 10: return (n && !z) || u;
    case 11: return !z || u;
    case 12: return z || u;
    case 13: return !n || z || u;
    case 14: return n || z || u;
    default: return true;
  }
}
namespace zrop {
// The rule above as a table: for each code, a bit per flag combination
// (bit n + 2z + 4u), so a condition costs a look-up instead of a jump.
struct CondTable {
  uint8_t bits[16] = {};
  constexpr CondTable() {
    for (int code = 0; code < 16; ++code)
      for (int f = 0; f < 8; ++f)
        if (cond_rule(static_cast<uint64_t>(code), f & 1, f & 2, f & 4)) bits[code] |= static_cast<uint8_t>(1 << f);
  }
};
inline constexpr CondTable cond_table;
}  // namespace zrop
[[gnu::always_inline]] inline bool cond_holds(uint64_t code, bool n, bool z, bool u) {
  if (code > 15) return true;
  return (zrop::cond_table.bits[code] >> (static_cast<unsigned>(n) | static_cast<unsigned>(z) << 1 |
                                          static_cast<unsigned>(u) << 2)) & 1;
}

namespace zrop {
struct Flags {
  bool n, z, u;
};
[[gnu::always_inline]] inline Flags int64_flags(uint64_t v) { return {static_cast<bool>(v >> 63), v == 0, false}; }
[[gnu::always_inline]] inline Flags int32_flags(uint64_t v) { return {static_cast<bool>((v >> 31) & 1), (v & 0xFFFFFFFFULL) == 0, false}; }
inline Flags double_flags(uint64_t v) {
  const uint64_t e = (v >> 52) & 0x7FF;
  return {static_cast<bool>(v >> 63), e == 0, e == 0x7FF && (v & 0xFFFFFFFFFFFFFULL) != 0};
}
inline Flags single_flags(uint64_t v) {
  const uint64_t e = (v >> 55) & 0xFF;
  return {static_cast<bool>(v >> 63), e == 0, e == 0xFF && ((v >> 32) & 0x7FFFFF) != 0};
}
[[gnu::always_inline]] inline bool holds(uint64_t code, Flags f) { return cond_holds(code, f.n, f.z, f.u); }
}  // namespace zrop

// Branch condition on one value: kind 0x19 (64-bit), 0x1B (32-bit), 0x1C (floating).
[[gnu::always_inline]] inline bool cfx_cond(uint64_t kind, uint64_t cx, uint64_t condition, uint64_t value) {
  ZR_CHECK(kind <= 255 && cx <= 1 && condition <= 15);
  switch (kind) {
    case 0x19: return zrop::holds(condition, zrop::int64_flags(value));
    case 0x1B: return zrop::holds(condition, zrop::int32_flags(value));
    case 0x1C: return zrop::holds(condition, cx ? zrop::single_flags(value) : zrop::double_flags(value));
    default: zr_check_failed("cfx_cond kind", __FILE__, __LINE__);
  }
}

// Condition of BCR on the comparison of a with b.
bool cfx_cond_bcr(uint64_t cx, uint64_t cx2, uint64_t condition, uint64_t a, uint64_t b, uint64_t mode);

// Condition of CMOV: cw2 0 integer (cw 1: 32-bit), cw2 1 floating (cw 1: single).
[[gnu::always_inline]] inline bool cfw_cond_move(uint64_t cw, uint64_t cw2, uint64_t condition, uint64_t value) {
  ZR_CHECK(cw <= 1 && cw2 <= 1 && condition <= 15);
  if (!cw2) return zrop::holds(condition, cw ? zrop::int32_flags(value) : zrop::int64_flags(value));
  return zrop::holds(condition, cw ? zrop::single_flags(value) : zrop::double_flags(value));
}
