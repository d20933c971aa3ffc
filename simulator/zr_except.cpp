/*
 * Names the bits of an exception word as text, and reduces competing memory exceptions in a word
 * to the one that takes precedence.
 */
#include "zr_except.h"

using namespace zrexc;

std::string show_exception_text(exe_except_t word) {
  struct Name {
    exe_except_t bits;
    const char* text;
  };
  // Fixed order; bit 36 (LHM/SHM) shares the memory-access name with bit 60.
  static const Name names[] = {
      {MEM_PROTECTION, "Memory protection, "},
      {MISSING_PAGE, "Missing Page, "},
      {MISSING_SPACE, "Missing Space, "},
      {MEM_ACCESS | HM_MEM_ACCESS, "Memory Access, "},
      {DIVIDE, "Division, "},
      {FP_OVERFLOW, "Floating-point OverFlow, "},
      {FP_UNDERFLOW, "Floating-point UnderFlow, "},
      {FIX_OVERFLOW, "Fixed point OverFlow, "},
      {INVALID, "Invalid Operation , "},
      {INEXACT, "Inexact, "},
      {ILLEGAL_INST, "Illegal Instruction Format, "},
      {ILLEGAL_DATA, "Illegal Data Format, "},
      {MONC, "MONC, "},
      {ADDRESS_MATCH, "Address match, "},
      {BRANCH_TRAP, "Branch trap, "},
      {ONE_STEP, "One-step interrupt, "},
      {INST_LIMIT, "Instruction limit, "},
  };
  std::string text;
  for (const Name& n : names)
    if (word & n.bits) text += n.text;
  // Both bits must be set; TRAP without MONC adds no text.
  if ((word & (MONC | TRAP)) == (MONC | TRAP)) text += "TRAP, ";
  return text;
}

// Test order is the priority: up to SUB_PAGE_CROSS the first match returns alone, so SUB_MULTI_HIT
// yields to MISSING_SPACE but turns MISSING_PAGE into MEM_ACCESS.
exe_except_t fix_priority_slow(exe_except_t word) {
  if (word & MEM_ACCESS) return MEM_ACCESS;
  if (word & SUB_BOUNDARY) return MEM_ACCESS;
  if (word & MISSING_SPACE) return MISSING_SPACE;
  if (word & SUB_MULTI_HIT) return MEM_ACCESS;
  if (word & MISSING_PAGE) return MISSING_PAGE;
  if (word & SUB_PAGE_CROSS) return MEM_ACCESS;
  // Unlike the cases above, the other bits survive; only the SUB bit is exchanged for MEM_ACCESS.
  if (word & SUB_OVER_CAPACITY) return (word & ~SUB_OVER_CAPACITY) | MEM_ACCESS;
  return word;
}
