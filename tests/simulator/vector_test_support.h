// Test support for the vector handlers: one core with its handler table and
// single-instruction execution that returns the handler's own word.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "zr_inst.h"
#include "zr_program.h"

namespace vtest {

using namespace zrexc;

// x-byte flags and register flags of the y and z bytes.
constexpr uint32_t CX = 0x80, CX2 = 0x40, CS = 0x20, CS2 = 0x10;
constexpr uint32_t REG = 0x80, YCP = 0x40;
constexpr exe_except_t MARK = VECTOR_MARK;

// A vector instruction word: opcode, x, y and z bytes, then the four
// register-number bytes.
constexpr uint64_t vword(uint32_t opc, uint32_t xb, uint32_t yb, uint32_t zb, uint32_t vx, uint32_t vy, uint32_t vz,
                         uint32_t vw = 0) {
  return zrtest::inst_word(opc, xb, yb, zb, (vx << 24) | (vy << 16) | (vz << 8) | vw);
}

inline uint64_t dbl(double v) {
  uint64_t w;
  std::memcpy(&w, &v, 8);
  return w;
}
inline uint64_t sgl(float v) {
  uint32_t w;
  std::memcpy(&w, &v, 4);
  return static_cast<uint64_t>(w) << 32;
}

struct VecCore {
  std::unique_ptr<Node> node = zrtest::make_node(1);
  Core& core = *node->cores[0];
  user_reg_pre_t& u = *core.user_area;
  Instruction inst;

  VecCore() { inst.init_func(); }

  // Fetches and decodes w at the program base and calls its handler: the
  // word keeps the vector marker that the cycle would remove.
  exe_except_t exec(uint64_t w) {
    zrtest::load_words(*node, zrtest::PROGRAM_BASE, {w});
    u.IC = zrtest::PROGRAM_BASE;
    inst.opc_clear();
    if (exe_except_t e = inst.fetch(&core)) return e;
    const zr_handler_t h = inst.func[inst.opcode];
    return h ? h(inst, &core) : ~0ULL;
  }
  // Runs the words followed by MONC through the instruction cycle.
  exe_except_t run(std::vector<uint64_t> words) {
    words.push_back(zrtest::inst_word(0x3F, 0, 0, 0));
    return zrtest::run_program(*node, 0, words);
  }

  void set_mask(int m, const std::vector<int>& elements) {
    for (uint64_t& w : u.VM[m]) w = 0;
    for (int i : elements) u.VM[m][i / 64] |= 1ULL << (63 - i % 64);
  }
  template <class F>
  void fill(int v, F f) {
    for (int i = 0; i < 256; ++i) u.VR[v][i] = f(i);
  }
  uint64_t* vr(int v) { return u.VR[v]; }
  uint64_t marks() const { return (u.PSW >> 32) & 0xFFFF; }

  // Card memory by absolute address.
  void poke(uint64_t address, uint64_t value, uint32_t n = 8) {
    node->memory->write(address, value, n, zrmode::ABSOLUTE, nullptr, nullptr, node.get());
  }
  uint64_t peek(uint64_t address, uint32_t n = 8) {
    uint64_t v = 0;
    node->memory->read(address, &v, n, zrmode::ABSOLUTE, nullptr, nullptr, node.get());
    return v;
  }
};

// PSW mark bit (within bits 47-32, shifted down) of vector register v.
constexpr uint64_t mark_of(int v) { return 1ULL << (15 - v / 4); }

}  // namespace vtest
