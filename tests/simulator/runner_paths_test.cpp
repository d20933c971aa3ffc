// The runner of a core takes short ways through remembered translations,
// pages and decoded instructions; any other thread executing the same
// instruction takes the full element-by-element path. Random vector and
// scalar memory instructions (strides of every sign and size, bases near
// page, block and memory ends, unwritten pages, missing and protected ATB
// entries) give the same registers, memory and exception words both ways.
#include <gtest/gtest.h>

#include <random>

#include "zr_inst.h"
#include "zr_program.h"

namespace {

constexpr uint64_t CODE = 0x100000;

// A vector instruction word: opcode, x/y/z bytes, then the vector register bytes.
uint64_t vector_word(uint32_t opc, uint32_t xb, uint32_t yb, uint32_t zb, uint32_t vx, uint32_t vy) {
  const uint64_t hi = (static_cast<uint64_t>(opc) << 24) | (xb << 16) | (yb << 8) | zb;
  return (hi << 32) | (vx << 24) | (vy << 16);
}

struct Result {
  exe_except_t e;
  std::vector<uint64_t> vr;
  uint64_t psw, sr1;
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> pages;
};

void setup(Node& node, std::mt19937_64& rng) {
  Core& core = *node.cores[0];
  node.memory_end = 0x10000000 + (rng() % 4) * 0x1000;
  kx_atb_dir_t dir{(PAGE_2M << 1) | 1};
  kx_atb_entry_t entries[256];
  for (uint64_t i = 0; i < 256; ++i) entries[i].data = (i << 21) | (rng() % 9 == 0 ? 1 : 0) | (rng() % 7 == 0 ? 4 : 0);
  entries[0].data = 0;  // the code
  core.update_atb(&dir, entries, 0);
  for (int k = 0; k < 400; ++k) {
    const uint64_t a = 0x200000 + (rng() % 0x10000) * 8;  // eight pages
    node.memory->write(a, rng(), 8, zrmode::ABSOLUTE, nullptr, nullptr, &node);
  }
}

Result run(bool as_runner, uint64_t seed) {
  std::mt19937_64 rng(seed);
  Node node(1, "Exp", 0, 0);
  setup(node, rng);
  Core& core = *node.cores[0];
  user_reg_pre_t& u = *core.user_area;
  static const uint32_t ops[] = {0x81, 0x82, 0x83, 0x91, 0x92, 0x93, 0xA1, 0xA3, 0xB1, 0xB3, 0x01, 0x03, 0x11, 0x13};
  const uint32_t op = ops[rng() % std::size(ops)];
  u.VL = 1 + rng() % 256;
  u.PVL32 = 1 + rng() % 512;
  static const int64_t strides[] = {8, 4, -8, -4, 0, 16, 24, 0x1000, -0x2000, 0x10000, 8 * 0x8000, 3};
  u.SR[3] = static_cast<uint64_t>(strides[rng() % std::size(strides)]);
  u.SR[4] = 0x200000 + (rng() % 0x40000) * 4;
  if (rng() % 4 == 0) u.SR[4] = node.memory_end - (rng() % 64) * 8;
  if (rng() % 5 == 0) u.SR[4] = ((1 + rng() % 6) << 21) - (rng() % 32) * 8;
  for (int i = 0; i < 256; ++i) {
    u.VR[5][i] = rng();
    u.VR[6][i] = 0x200000 + (rng() % 0x20000) * (rng() % 2 ? 8 : 4);
  }
  for (auto& w : u.VM[1]) w = rng();
  const uint32_t mask = rng() % 2;
  const uint32_t cx = rng() % 2 ? 0x80 : 0;
  uint64_t word;
  if (op >= 0xA0 && op < 0xC0)  // gathers and scatters: addresses in VR6
    word = vector_word(op, cx | mask, 0, 0, 5, 6);
  else if (op < 0x80)  // scalar: SR1 at [SR4 + SR3]
    word = zrtest::inst_word(op, 1, 0x80 | 3, 0x80 | 4, 0);
  else
    word = vector_word(op, cx | mask, 0x83, 0x84, 5, 0);
  u.SR[1] = rng();
  node.memory->write(CODE, word, 8, zrmode::ABSOLUTE, nullptr, nullptr, &node);
  Instruction inst;
  inst.init_func();
  u.IC = CODE;
  Result r;
  if (as_runner) {
    std::unique_lock<std::mutex> hold(core.core_mutex->native());
    RunnerScope runner(&core);
    core.flush_translations();
    for (int k = 0; k < 2; ++k) {  // the second run finds everything remembered
      u.IC = CODE;
      inst.opc_clear();
      r.e = inst.exec(&core);
    }
  } else {
    for (int k = 0; k < 2; ++k) {
      u.IC = CODE;
      inst.opc_clear();
      r.e = inst.exec(&core);
    }
  }
  r.vr.assign(&u.VR[5][0], &u.VR[5][0] + 256);
  r.psw = u.PSW;
  r.sr1 = u.SR[1];
  for (uint64_t p : node.memory->page_numbers()) {
    const Page* page = node.memory->find_page(p);
    std::vector<uint8_t> bytes(page->data, page->data + Page::SIZE);
    bytes.insert(bytes.end(), page->written, page->written + Page::SIZE);
    r.pages.emplace_back(p, std::move(bytes));
  }
  return r;
}

TEST(RunnerPaths, ShortWaysGiveWhatTheFullPathGives) {
  int differences = 0, clean = 0;
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    const Result a = run(true, seed), b = run(false, seed);
    clean += a.e == 0 || a.e == zrexc::VECTOR_MARK;
    if ((a.e != b.e || a.vr != b.vr || a.psw != b.psw || a.sr1 != b.sr1 || a.pages != b.pages) && ++differences <= 5)
      ADD_FAILURE() << "seed " << seed << ": word " << std::hex << a.e << " / " << b.e;
  }
  EXPECT_EQ(differences, 0);
  EXPECT_GT(clean, 50) << "most cases should run without an exception";
}

}  // namespace
