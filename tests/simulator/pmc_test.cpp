#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>

#include "zr_inst.h"
#include "zr_program.h"

namespace {
using namespace zrexc;
using zrtest::inst_word;

// The stand-in handler reports the vector length the case asks for and, for
// vector opcodes, the vector marker.
uint64_t g_vl = 0;
exe_except_t h_counted(Instruction& in, Core*) {
  in.vl = g_vl;
  // The conditional binds last, so the marker is returned when either test holds. 0xF9 (VEST) is
  // named on its own beside is_vx_inst().
  return in.is_vx_inst() || in.opcode == 0xF9 ? VECTOR_MARK : 0;
}

struct PmcCase {
  const char* name;
  uint64_t word;
  uint64_t vl;
  uint64_t pvl32;
  uint64_t pmmr;
  uint64_t pmcr0;
  // A list shorter than six needs the -1: the pairs left out are {0, 0}, and reading one would set
  // the expected PMC00 back to 0. A full list of six ends with the array.
  std::array<std::pair<int, uint64_t>, 6> expect;  // (counter, added); counter -1 ends the list
};

constexpr uint64_t W(uint32_t op, uint32_t x = 0, uint32_t d = 0) { return inst_word(op, x, 0, 0, d); }
constexpr uint32_t PACKED = 0xC0;  // cx and cx2
// Four bits per counter from the top down: mode(0, 1) is 1 << 60 and mode(5, 8) is 8 << 40. The
// shift is valid for counters 0 to 15 only.
constexpr uint64_t mode(int counter, uint64_t m) { return m << (60 - 4 * counter); }

// In the packed VFMAD row, PMC02 gets 2 * PVL32 = 40 and PMC03 gets VL = 5, while PMC06 and PMC13
// get PVL32 = 20. The VEST rows expect 256 elements although VL is 0. In pmcr0 the top byte is the
// opcode pattern and the next byte its don't-care mask: 0x58 misses 0x48 under mask 0x00 and
// matches it under 0xFF.
const PmcCase cases[] = {
    {"scalar FAD", W(0x4C), 0, 0, 0, 0, {{{0, 1}, {2, 1}, {-1, 0}}}},
    {"VFAD VL 10", W(0xCC), 10, 0, 0, 0, {{{0, 1}, {1, 1}, {2, 10}, {3, 10}, {6, 10}, {-1, 0}}}},
    {"packed VFMAD PVL32 20", W(0xE2, PACKED), 5, 20, 0, 0,
     {{{0, 1}, {1, 1}, {2, 40}, {3, 5}, {6, 20}, {13, 20}}}},
    {"vector with VL 0", W(0xC8), 0, 0, 0, 0, {{{0, 1}, {-1, 0}}}},
    {"VEST", W(0xF9), 0, 0, 0, 0, {{{0, 1}, {1, 1}, {3, 256}, {6, 256}, {-1, 0}}}},
    {"VEST with cx", W(0xF9, 0x80), 0, 0, 0, 0, {{{0, 1}, {1, 1}, {3, 256}, {6, 512}, {-1, 0}}}},
    {"ADD matches pattern 0x48/0x00", W(0x48), 0, 0, mode(5, 8), 0x4800000000000000ULL,
     {{{0, 1}, {5, 1}, {-1, 0}}}},
    {"SUB misses pattern 0x48/0x00", W(0x58), 0, 0, mode(5, 8), 0x4800000000000000ULL, {{{0, 1}, {-1, 0}}}},
    {"don't-care 0xFF matches all", W(0x58), 0, 0, mode(5, 8), 0x48FF000000000000ULL,
     {{{0, 1}, {5, 1}, {-1, 0}}}},
    {"PMC06 pattern elements", W(0xC8), 7, 0, mode(6, 8), 0xC800000000000000ULL,
     {{{0, 1}, {1, 1}, {3, 7}, {6, 7}, {-1, 0}}}},
    {"BC counted as branch", W(0x19), 0, 0, mode(9, 2), 0, {{{0, 1}, {9, 1}, {-1, 0}}}},
    {"LDS loads 2", W(0x01), 0, 0, mode(9, 1) | mode(10, 1), 0, {{{0, 1}, {9, 2}, {-1, 0}}}},
    {"VLD loads 2 VL", W(0x81), 6, 0, mode(9, 1), 0, {{{0, 1}, {1, 1}, {3, 6}, {6, 6}, {9, 12}, {11, 6}}}},
    {"VLDU pk PVL32", W(0x82, 0, 1), 6, 9, mode(9, 1) | mode(11, 2), 0,
     {{{0, 1}, {1, 1}, {3, 6}, {6, 9}, {9, 9}, {11, 1}}}},
    {"VSTU pk stores PVL32", W(0x92, 0, 1), 4, 11, mode(10, 1), 0,
     {{{0, 1}, {1, 1}, {3, 4}, {6, 11}, {10, 11}, {-1, 0}}}},
    {"VFMAD FMA count mode 2", W(0xE2), 3, 0, mode(13, 2), 0,
     {{{0, 1}, {1, 1}, {2, 6}, {3, 3}, {6, 3}, {13, 1}}}},
    {"VSCU as VLFAU", W(0xB2, 0, 0x100), 5, 0, 0, 0, {{{0, 1}, {1, 1}, {2, 5}, {3, 5}, {6, 5}, {-1, 0}}}},
    {"PFCHV is not vector", W(0x80), 5, 0, 0, 0, {{{0, 1}, {-1, 0}}}},
    {"VLD2B is vector", inst_word(0x80, 0x10, 0, 0), 5, 0, 0, 0,
     {{{0, 1}, {1, 1}, {3, 5}, {6, 5}, {11, 5}, {-1, 0}}}},
    {"CVH counts as vector", W(0x1E), 2, 0, 0, 0, {{{0, 1}, {1, 1}, {3, 2}, {6, 2}, {-1, 0}}}},
    {"VSTX does not", W(0xC0), 2, 0, 0, 0, {{{0, 1}, {-1, 0}}}},
    {"PVL32 above 512: pattern only", W(0xC8), 5, 600, mode(5, 8), 0xC800000000000000ULL,
     {{{0, 1}, {5, 1}, {-1, 0}}}},
    {"PVL32 above 512, VEST counts", W(0xF9), 0, 600, 0, 0, {{{0, 1}, {1, 1}, {3, 256}, {6, 256}, {-1, 0}}}},
    {"PMMR mode 1 stops PMC00", W(0x48), 0, 0, mode(0, 1), 0, {{{-1, 0}}}},
};

TEST(PerformanceCounters, TableOfCases) {
  for (const PmcCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new node for each case lets the final values be compared directly with the added counts.
    auto node = zrtest::make_node(1);
    Core& core = *node->cores[0];
    Instruction inst;
    inst.init_func();
    for (int op = 0; op < 256; ++op) inst.install(op, h_counted);
    g_vl = c.vl;
    core.user_area->PVL32 = c.pvl32;
    core.user_area->PMMR = c.pmmr;
    core.user_area->PMCR[0] = c.pmcr0;
    zrtest::load_words(*node, zrtest::PROGRAM_BASE, {c.word});
    inst.opc_clear();
    inst.exec(&core);
    // Counters the case doesn't list stay 0 here, so the loop below also catches a counter that
    // moved when it should not have.
    uint64_t expect[21] = {};
    for (auto [counter, added] : c.expect) {
      if (counter < 0) break;
      expect[counter] = added;
    }
    for (int n = 0; n < 21; ++n) EXPECT_EQ(core.user_area->PMC[n], expect[n]) << "PMC" << n;
  }
}

// The counts an instruction worked out at its decode for mode 0 are those
// the counters' own rules give: every opcode and form, each run once with
// PMMR 0 and once with a PMMR that changes no counted counter's mode (so the
// rules are applied one counter at a time), from counters next to their
// overflow and from zero.
void decoded_counts_match(bool real_handlers) {
  auto node = zrtest::make_node(1);
  Core& core = *node->cores[0];
  Instruction inst;
  inst.init_func();
  // With real_handlers set, the handlers from init_func() stay in place and take VL from the core
  // instead of g_vl.
  if (!real_handlers)
    for (int op = 0; op < 256; ++op) inst.install(op, h_counted);
  const uint32_t xs[] = {0, 0x10, 0x20, 0x30, 0x40, 0x80, 0xC0, 0xF0};  // cx, cx2, cs, cs2
  const uint32_t ds[] = {0, 1, 0x100, 0x101};                             // pk, vlfa
  const uint32_t ys[] = {0, 1};  // an odd stride for the strided stores and loads
  const uint64_t vls[] = {0, 1, 256};
  // 512 and 600 lie on either side of the limit above which the table expects a vector instruction
  // to lose its vector counts.
  const uint64_t pvls[] = {0, 3, 512, 600};
  int checked = 0;
  for (int op = 0; op < 256; ++op)
    for (uint32_t x : xs)
      for (uint32_t y : ys)
        for (uint32_t d : ds)
          for (uint64_t vl : vls)
            for (uint64_t pvl : pvls)
              for (uint64_t start : {uint64_t{0}, uint64_t{0x0FFFFFFFFFFFFF80ULL}}) {
                uint64_t after[2][21];
                for (int way = 0; way < 2; ++way) {
                  // Word, IC, counters, PVL32 and VL are all set again for each way, because the
                  // run before may have changed them and both ways must start from the same state.
                  zrtest::load_words(*node, zrtest::PROGRAM_BASE,
                                     {inst_word(static_cast<uint32_t>(op), x, y, 0, d)});
                  user_reg_pre_t& u = *core.user_area;
                  u.IC = zrtest::PROGRAM_BASE;
                  // The high start is 128 below 1 << 60, so adding 1 stays under the limit, while
                  // adding 256 elements crosses it.
                  for (uint64_t& pmc : u.PMC) pmc = start;
                  u.PVL32 = pvl;
                  u.VL = vl;
                  u.PMMR = way == 0 ? 0 : mode(4, 1);
                  g_vl = vl;
                  // The word at PROGRAM_BASE has just been replaced and the same Instruction
                  // object is used again, so this comes before each exec.
                  inst.opc_clear();
                  inst.exec(&core);
                  std::copy(std::begin(u.PMC), std::end(u.PMC), after[way]);
                }
                for (int n = 0; n < 21; ++n)
                  if (after[0][n] != after[1][n]) {
                    ADD_FAILURE() << "opcode 0x" << std::hex << op << " x 0x" << x << " y " << y << " d 0x" << d
                                  << std::dec << " VL " << vl << " PVL32 " << pvl << " PMC" << n << ": "
                                  << after[0][n] << " against " << after[1][n];
                    // Stops at the first mismatch, as one wrong rule could otherwise report
                    // thousands of combinations.
                    return;
                  }
                ++checked;
              }
  // 393216 combinations, each run twice. The product repeats the list lengths above and must
  // change with them.
  EXPECT_EQ(checked, 256 * 8 * 2 * 4 * 3 * 4 * 2);
}
TEST(PerformanceCounters, DecodedCountsMatchTheRulesForEveryOpcodeAndForm) { decoded_counts_match(false); }
// The handlers themselves, which set VL as they run and may change a field
// (VST2B's pk when it refuses an odd address).
TEST(PerformanceCounters, DecodedCountsMatchTheRulesWithTheHandlers) { decoded_counts_match(true); }

TEST(PerformanceCounters, IllegalInstructionCountsNothing) {
  auto node = zrtest::make_node(1);
  Core& core = *node->cores[0];
  Instruction inst;
  inst.init_func();
  zrtest::load_words(*node, zrtest::PROGRAM_BASE, {W(0x00)});
  inst.exec(&core);
  for (uint64_t pmc : core.user_area->PMC) EXPECT_EQ(pmc, 0u);
}

TEST(PerformanceCounters, CountersOverflowIntoBit63) {
  auto node = zrtest::make_node(1);
  Core& core = *node->cores[0];
  Instruction inst;
  for (int op = 0; op < 256; ++op) inst.install(op, h_counted);
  core.user_area->PMC[2] = 0x0FFFFFFFFFFFFFFFULL;
  zrtest::load_words(*node, zrtest::PROGRAM_BASE, {W(0x4C)});
  inst.exec(&core);
  // FAD adds 1 to PMC02. The carry out of the low 60 bits shows up as bit 63, not bit 60, and the
  // count restarts at 0.
  EXPECT_EQ(core.user_area->PMC[2], 0x8000000000000000ULL);
}

TEST(OpcodePredicates, FmaCountAndBranches) {
  Instruction in;
  in.opcode = 0xE2;
  in.vl = 0;
  EXPECT_EQ(in.count_fmaxc(), 0);
  in.vl = 3;
  EXPECT_EQ(in.count_fmaxc(), 1);
  int branches = 0;
  for (int op = 0; op < 256; ++op) {
    in.opcode = static_cast<uint64_t>(op);
    branches += in.is_branch();
    EXPECT_EQ(static_cast<uint64_t>(in.is_branch()), inst_type[op].branch) << op;
  }
  // The loop ties is_branch() to inst_type opcode by opcode; the total also catches a change made
  // to both alike.
  EXPECT_EQ(branches, 5);
  int packed = 0;
  for (int op = 0; op < 256; ++op) {
    in.opcode = static_cast<uint64_t>(op);
    packed += in.is_packed();
  }
  EXPECT_EQ(packed, 35);
}

}  // namespace
