// The page-run paths of the vector stores, gathers and scatters, which a
// core takes only while it runs (remembered translations), against the
// element path of the same handler called outside a run: memory, written
// marks, registers and PSW marks come out the same for every element count,
// mask shape, start within a 16-byte pair and page split.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vector_test_support.h"
#include "zr_mem.h"

namespace {
using namespace vtest;

// In the program's 2 MB translation block, which the run remembers from its
// first fetch on: the run paths need a remembered translation.
constexpr uint64_t DATA = 0x140000;
constexpr uint64_t PAGE_END = 0x150000;  // a 64 KiB page border inside it

enum class MaskShape { ALL, ODD_ELEMENTS, ALL_BUT_LAST_WORD_ENDS, NONE };

void set_shape(VecCore& c, int m, MaskShape shape) {
  for (uint64_t& w : c.u.VM[m]) {
    switch (shape) {
      case MaskShape::ALL: w = ~0ULL; break;
      case MaskShape::ODD_ELEMENTS: w = 0x5555555555555555ULL; break;
      case MaskShape::ALL_BUT_LAST_WORD_ENDS: w = 0x7FFFFFFFFFFFFFFEULL; break;
      case MaskShape::NONE: w = 0; break;
    }
  }
  if (shape == MaskShape::ALL_BUT_LAST_WORD_ENDS) c.u.VM[m][0] = ~0ULL;  // one full word among them
}

struct Case {
  std::string name;
  uint32_t opc;
  int vl;
  MaskShape mask;
  // Element i's card address (gathers, scatters) or the base (strided: i = -1).
  uint64_t (*address)(int i);
  uint64_t stride;  // strided forms
  int dst;          // destination / source register; the addresses are in VR7
};

uint64_t value_of(int i) { return 0x8877665544332211ULL ^ (static_cast<uint64_t>(i) * 0x0101010101010101ULL); }

// A state both runs start from: memory words around the area written, the
// registers filled.
void prepare(VecCore& c, const Case& k) {
  for (uint64_t a = DATA - 0x40; a < PAGE_END + 0x1000; a += 0x100) c.poke(a, 0x5A5A5A5A00000000ULL | a);
  for (int i = 0; i < 64; ++i) c.poke(DATA + 0x800 + 8 * i, value_of(1000 + i));
  c.fill(5, value_of);
  c.fill(6, [](int i) { return ~value_of(i); });
  c.fill(7, [&](int i) { return k.address(i); });
  c.u.VL = static_cast<uint64_t>(k.vl);
  c.u.SR[3] = k.stride;
  c.u.SR[4] = k.address(-1);
  c.u.PSW = 3ULL << 12;
  set_shape(c, 2, k.mask);
}

uint64_t word_of(const Case& k) {
  if (k.opc >= 0xA1 && k.opc <= 0xB3) return vword(k.opc, 2, 0, 0, k.dst, 7, 0);
  return vword(k.opc, 2, REG | 3, REG | 4, k.dst, 0, 0);
}

// Memory words and written marks of the area, registers 5-7 and the PSW marks.
struct State {
  std::vector<uint64_t> words;
  std::vector<bool> written;
  std::vector<uint64_t> regs;
  uint64_t marks;
};
State state_of(VecCore& c) {
  State s;
  for (uint64_t a = DATA - 0x40; a < PAGE_END + 0x1000; a += 8) {
    s.words.push_back(c.peek(a));
    const Page* page = c.node->memory->find_page(a >> Memory::PAGE_SHIFT);
    for (uint64_t b = a; b < a + 8; ++b) s.written.push_back(page && page->written(b));
  }
  for (int v = 5; v <= 7; ++v) s.regs.insert(s.regs.end(), c.vr(v), c.vr(v) + 256);
  s.marks = c.marks();
  return s;
}

uint64_t shuffled(int i) { return DATA + 8 * static_cast<uint64_t>((i * 37 + 11) % 256); }

TEST(VectorRuns, RunPathsLeaveWhatTheElementPathLeaves) {
  const std::vector<Case> cases = {
      {"VST contiguous", 0x91, 256, MaskShape::ALL, [](int) { return DATA; }, 8, 5},
      {"VST off a 16-byte pair", 0x91, 255, MaskShape::ALL, [](int) { return DATA + 8; }, 8, 5},
      {"VST short, off a pair", 0x91, 3, MaskShape::ALL, [](int) { return DATA + 8; }, 8, 5},
      {"VST nine", 0x91, 9, MaskShape::ALL, [](int) { return DATA; }, 8, 5},
      {"VST one", 0x91, 1, MaskShape::ALL, [](int) { return DATA + 8; }, 8, 5},
      {"VST across pages, odd start", 0x91, 130, MaskShape::ALL, [](int) { return PAGE_END - 8 * 37; }, 8, 5},
      {"VST across pages, even start", 0x91, 200, MaskShape::ALL, [](int) { return PAGE_END - 8 * 70; }, 8, 5},
      {"VST masked", 0x91, 256, MaskShape::ODD_ELEMENTS, [](int) { return DATA + 8; }, 8, 5},
      {"VST one full word", 0x91, 256, MaskShape::ALL_BUT_LAST_WORD_ENDS, [](int) { return DATA; }, 8, 5},
      {"VST nothing selected", 0x91, 256, MaskShape::NONE, [](int) { return DATA; }, 8, 5},
      {"VST downwards", 0x91, 100, MaskShape::ALL, [](int) { return DATA + 0x1000; }, static_cast<uint64_t>(-8), 5},
      {"VSTU contiguous", 0x92, 256, MaskShape::ALL, [](int) { return DATA + 4; }, 4, 5},
      {"VSTL contiguous", 0x93, 131, MaskShape::ALL, [](int) { return PAGE_END - 4 * 50; }, 4, 5},
      {"VGT full", 0xA1, 256, MaskShape::ALL, shuffled, 0, 5},
      {"VGT tail", 0xA1, 130, MaskShape::ALL, shuffled, 0, 5},
      {"VGT short", 0xA1, 61, MaskShape::ALL, shuffled, 0, 5},
      {"VGT masked", 0xA1, 256, MaskShape::ODD_ELEMENTS, shuffled, 0, 5},
      {"VGT one full word", 0xA1, 256, MaskShape::ALL_BUT_LAST_WORD_ENDS, shuffled, 0, 5},
      {"VGT into its addresses", 0xA1, 256, MaskShape::ALL, shuffled, 0, 7},
      {"VGT one misaligned", 0xA1, 256, MaskShape::ALL, [](int i) { return shuffled(i) + (i == 255 ? 4 : 0); }, 0, 5},
      {"VGT one on another page", 0xA1, 256, MaskShape::ALL,
       [](int i) { return i == 200 ? PAGE_END + 0xC0 : shuffled(i); }, 0, 5},
      {"VGTU", 0xA2, 256, MaskShape::ALL, [](int i) { return DATA + 4 * static_cast<uint64_t>((i * 5) % 256); }, 0, 5},
      {"VGTL", 0xA3, 200, MaskShape::ALL, [](int i) { return DATA + 4 * static_cast<uint64_t>((i * 7) % 256); }, 0, 5},
      {"VSC full", 0xB1, 256, MaskShape::ALL, shuffled, 0, 5},
      {"VSC tail", 0xB1, 130, MaskShape::ALL, shuffled, 0, 5},
      {"VSC masked", 0xB1, 256, MaskShape::ODD_ELEMENTS, shuffled, 0, 5},
      {"VSC one full word", 0xB1, 256, MaskShape::ALL_BUT_LAST_WORD_ENDS, shuffled, 0, 5},
      {"VSC repeated addresses: the last wins", 0xB1, 256, MaskShape::ALL,
       [](int i) { return DATA + 8 * static_cast<uint64_t>(i % 5); }, 0, 5},
      {"VSC one misaligned", 0xB1, 256, MaskShape::ALL, [](int i) { return shuffled(i) + (i == 70 ? 4 : 0); }, 0, 5},
      {"VSC one on another page", 0xB1, 256, MaskShape::ALL,
       [](int i) { return i == 90 ? PAGE_END + 0xC0 : shuffled(i); }, 0, 5},
      {"VSCU", 0xB2, 256, MaskShape::ALL, [](int i) { return DATA + 4 * static_cast<uint64_t>((i * 5) % 256); }, 0, 5},
      {"VSCL", 0xB3, 77, MaskShape::ALL, [](int i) { return DATA + 4 * static_cast<uint64_t>((i * 3) % 256); }, 0, 6},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    VecCore element, run;
    prepare(element, k);
    prepare(run, k);
    element.exec(word_of(k));
    run.run({word_of(k)});
    const State a = state_of(element), b = state_of(run);
    EXPECT_EQ(a.words, b.words);
    EXPECT_EQ(a.written, b.written);
    EXPECT_EQ(a.regs, b.regs);
    EXPECT_EQ(a.marks, b.marks);
  }
}

}  // namespace
