// The opcode table: one row per opcode with its mnemonic and derived flags.
#pragma once

#include <cstdint>
#include <string_view>

typedef uint32_t inst_type_t;
typedef uint32_t imm_type_t;

struct Decode {
  const char* mnemonic;  // upper case; "" for an opcode without instruction
  inst_type_t type;
  imm_type_t y_imm_type;
  imm_type_t z_imm_type;
  uint64_t size;         // 8: every instruction is one word
  uint64_t branch;       // BSIC, BCR, BC, BCS, BCF
  uint64_t scalar_float;
  uint64_t vector_float_class;
  uint64_t vector;       // mnemonic begins with V
  uint64_t store;

  constexpr Decode(const char* mn, inst_type_t t, imm_type_t yt, imm_type_t zt, uint64_t sz)
      : mnemonic(mn), type(t), y_imm_type(yt), z_imm_type(zt), size(sz),
        branch(any_of(mn, {"BCR", "BSIC", "BC", "BCS", "BCF"})),
        scalar_float(any_of(mn, {"FAD", "FSB", "FCP", "FMP", "FDV", "FAQ", "FSQ", "FCQ", "FMQ"})),
        vector_float_class(any_of(mn, {"VFAD", "VFSB", "VFCP", "VFMP", "VFDV", "VFDR", "VFSQ", "VFSUM",
                                       "VFMAX", "VFMIN", "VFDB", "VFHF", "VFIA", "VFIS", "VFIM",
                                       "VSQRT"}) +
                           2 * any_of(mn, {"VIAM", "VISM", "VIMA", "VIMS"})),
        vector(mn[0] == 'V'),
        store(any_of(mn, {"STS", "STL", "STU", "ST2B", "ST1B", "STM", "VST", "VSTU", "VSTL", "VSTX",
                          "VSTUX", "VSTLX", "VSC", "VSCU", "VSCL"})) {}

 private:
  static constexpr uint64_t any_of(std::string_view mn, std::initializer_list<std::string_view> names) {
    for (std::string_view n : names)
      if (n == mn) return 1;
    return 0;
  }
};

// Indexed by opcode (instruction-word bits 63-56); read-only, built at compile time.
extern const Decode inst_type[256];
