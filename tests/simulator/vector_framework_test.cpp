// The vector handler table, the rules every vector handler keeps, and the
// element dispatchers and kernels the families share.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "vector_test_support.h"
#include "zr_arith.h"

namespace {
using namespace vtest;

// The vector opcodes of the handler table.
std::set<int> vector_opcodes() {
  std::set<int> s;
  // Both ends are included; the ranges add up to the 95 opcodes that the table test expects.
  auto range = [&](int lo, int hi) {
    for (int op = lo; op <= hi; ++op) s.insert(op);
  };
  range(0x84, 0x8F);
  range(0x94, 0x95);
  range(0x98, 0x9F);
  range(0xA4, 0xAE);
  range(0xB4, 0xBD);
  range(0xC4, 0xCF);
  range(0xD4, 0xDE);
  range(0xE1, 0xEF);
  range(0xF1, 0xFC);
  range(0xFE, 0xFF);
  return s;
}

// The table test wants this set and the pending list to be disjoint and to cover all vector
// opcodes together. As it holds all of them, the pending list has to be empty; an opcode put on
// that list must be taken out here.
const std::set<int> BUILT_VECTOR = vector_opcodes();
// These slots are filled by init_func_mem and not by init_func_vector, so they are kept apart from
// the 95.
const std::set<int> VECTOR_MEMORY = {0x81, 0x82, 0x83, 0x90, 0x91, 0x92, 0x93, 0xA1, 0xA2, 0xA3,
                                     0xB1, 0xB2, 0xB3, 0xC1, 0xC2, 0xC3, 0xD1, 0xD2, 0xD3};

TEST(VectorTable, EveryVectorOpcodeHasItsFamilySlot) {
  const std::set<int> all = vector_opcodes();
  ASSERT_EQ(all.size(), 95u);
  std::set<int> pending(zr_vector_pending_opcodes, zr_vector_pending_opcodes + ZR_VECTOR_PENDING);
  EXPECT_EQ(pending.size(), static_cast<size_t>(ZR_VECTOR_PENDING));  // no repeats
  std::set<int> both = pending;
  both.insert(BUILT_VECTOR.begin(), BUILT_VECTOR.end());
  EXPECT_EQ(both, all);
  for (int op : BUILT_VECTOR) EXPECT_FALSE(pending.count(op)) << std::hex << op;

  // Only one of the set-up methods runs on each object, so a filled slot shows which method filled
  // it. Slots outside the vector set must stay null, or one method could overwrite the handlers of
  // another.
  Instruction only_vector;
  only_vector.init_func_vector();
  for (int op = 0; op < 256; ++op) {
    SCOPED_TRACE(op);
    EXPECT_EQ(only_vector.func[op] != nullptr, BUILT_VECTOR.count(op) == 1);
  }
  Instruction only_mem;
  only_mem.init_func_mem();
  for (int op : VECTOR_MEMORY) EXPECT_NE(only_mem.func[op], nullptr) << std::hex << op;
  for (int op : all) EXPECT_EQ(only_mem.func[op], nullptr) << std::hex << op;
}

// One instruction of every built vector and vector-memory handler, with
// operands that would change registers or memory if the VL rule let them.
std::vector<uint64_t> one_of_each() {
  std::vector<uint64_t> w;
  for (int op : BUILT_VECTOR)
    if (op != 0xF9) w.push_back(vword(op, 1, REG | 1, REG | 2, 5, 6, 7));  // VEST does not use VL
  // Registers s3, s4 and VR6 get a usable stride, base and address list in randomise, so these
  // accesses would reach real memory if the length rule did not stop them.
  for (int op : VECTOR_MEMORY) w.push_back(vword(op, 1, REG | 3, REG | 4, 5, 6, 7));
  return w;
}

// Fills the registers with a xorshift sequence from a fixed seed, so a failure repeats exactly.
// The seed must not be 0, because the sequence would then stay at 0.
void randomise(VecCore& c) {
  uint64_t s = 0x9E3779B97F4A7C15ULL;
  auto next = [&s] {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  };
  for (auto& reg : c.u.VR)
    for (uint64_t& e : reg) e = next();
  for (int m = 1; m < 16; ++m)
    for (uint64_t& w : c.u.VM[m]) w = next();
  for (uint64_t& r : c.u.SR) r = next();
  // The fixed values must come after the random fill, which would overwrite them.
  c.u.SR[1] = 5;
  c.u.SR[2] = ~0ULL;
  c.u.SR[3] = 8;         // stride
  c.u.SR[4] = 0x400000;  // base
  // Element 0 points at 0x400000, the word that the length test stores and checks again
  // afterwards.
  for (int i = 0; i < 256; ++i) c.u.VR[6][i] = 0x400000 + 8 * static_cast<uint64_t>(i);  // gather addresses
}

TEST(VectorRules, LengthAbove256AndZeroChangeNothing) {
  struct Case {
    uint64_t vl;
    exe_except_t word;
  };
  // A length above 256 is an error, whereas 0 is a legal request to do nothing, so it gives MARK
  // alone. 257 tests the first value past the limit.
  for (const Case& k : {Case{257, ILLEGAL_DATA | MARK}, Case{0, MARK}, Case{1000, ILLEGAL_DATA | MARK}}) {
    for (uint64_t w : one_of_each()) {
      SCOPED_TRACE(testing::Message() << "VL " << k.vl << " opcode " << std::hex << (w >> 56));
      VecCore c;
      randomise(c);
      c.u.VL = k.vl;
      // Packed forms count 32-bit lanes, so their length is kept at twice VL and is out of range,
      // or zero, in the same way.
      c.u.PVL32 = 2 * k.vl;
      c.u.IC = zrtest::PROGRAM_BASE;
      // Both pages are created before the count is taken, so a later change in the count can come
      // only from the instruction.
      c.poke(0x400000, 0x1234);
      c.poke(zrtest::PROGRAM_BASE, 0);  // the program page
      const auto before = std::make_unique<user_reg_pre_t>(c.u);
      const size_t pages = c.node->memory->page_count();
      EXPECT_EQ(c.exec(w), k.word);
      // The byte comparison covers the whole user register area, so a changed PSW mark or mask
      // fails just as a changed vector element does.
      EXPECT_EQ(std::memcmp(before.get(), &c.u, sizeof c.u), 0);
      EXPECT_EQ(c.peek(0x400000), 0x1234u);
      EXPECT_EQ(c.node->memory->page_count(), pages);
    }
  }
}

TEST(VectorRules, FullLengthProcessesAll256Elements) {
  VecCore c;
  c.u.VL = 256;
  c.fill(2, [](int i) { return static_cast<uint64_t>(i) + 1; });
  // With VR2 as both sources, this shuffle gives every element back unchanged. Loops that stop one
  // short would leave element 255 of VR1 without its value of 256.
  EXPECT_EQ(c.exec(vword(0xBC, 0, 0x01, 0, 1, 2, 2)), MARK);  // VSHF, Sy = 1
  for (int i = 0; i < 256; ++i) ASSERT_EQ(c.vr(1)[i], static_cast<uint64_t>(i) + 1) << i;
}

// A single exec returns the word with MARK in it, but the word that ends a run must not contain
// it. At length 8 the run goes on to the MONC, and IC ends 16 bytes on. At length 300 it stops
// right after the vector instruction, 8 bytes on.
TEST(VectorRules, CycleRemovesTheMarkerAndStopsOnBit45) {
  VecCore c;
  c.u.VL = 8;
  EXPECT_EQ(c.run({vword(0x9C, 0, 1, 0, 1, 2, 3)}), MONC);
  EXPECT_EQ(c.u.IC, zrtest::PROGRAM_BASE + 16);
  c.u.VL = 300;
  EXPECT_EQ(c.run({vword(0x9C, 0, 1, 0, 1, 2, 3)}), ILLEGAL_DATA);
  EXPECT_EQ(c.u.IC, zrtest::PROGRAM_BASE + 8);
}

TEST(VectorRules, MaskedOffElementsStillMarkTheirGroup) {
  struct Case {
    const char* name;
    uint64_t word;
  };
  // Destination VR9 (PSW bit 45); VM3 is empty, so no element is written.
  const Case cases[] = {
      {"VMV", vword(0x9C, 3, 0, 0, 9, 0, 2)},
      {"VEX", vword(0x9D, 3, 0, 0, 9, 0, 2)},
      {"VCP", vword(0x8D, 3, 0, 0, 9, 0, 2)},
      {"VGT", vword(0xA1, 3, 0, 0, 9, 2, 0)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    VecCore c;
    c.u.VL = 10;
    c.set_mask(3, {});
    c.fill(9, [](int i) { return 0xAA00ULL + static_cast<uint64_t>(i); });
    // VR2 serves as plain data for the three moves and as the address list for VGT, so it holds
    // valid memory addresses.
    c.fill(2, [](int i) { return 0x400000ULL + 8 * static_cast<uint64_t>(i); });
    EXPECT_EQ(c.exec(k.word), MARK);
    // Checks all 256 elements and not just the 10 in use, so a store past the length would be seen
    // too.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(c.vr(9)[i], 0xAA00ULL + static_cast<uint64_t>(i)) << i;
    // The mark follows from the destination register of the instruction, not from whether an
    // element was stored.
    EXPECT_EQ(c.marks(), mark_of(9));
  }
}

// ---------------------------------------------------------------------------
// Lane kernels, adders and the rounding increment.

TEST(LaneKernels, Table) {
  struct Case {
    const char* name;
    zr_lane_kernel_t k;
    int start, end;
    uint64_t a, b, expect;
  };
  // Bit 0 is the most significant, so 0 to 32 is the upper lane and its result is returned in the
  // upper half. Shift counts are reduced to the lane width: 65 shifts a whole word by 1, turning 3
  // into 6. Bit 63 of the sequence operand selects packed numbering, where element 3 gives 6 in
  // the upper lane and 7 in the lower. Shifts and sequence numbers give 0 for another bit range.
  const Case cases[] = {
      {"lz whole 0", leading_zero, 0, 64, 0, 0, 64},
      {"lz upper 0", leading_zero, 0, 32, 0, 0, 32ULL << 32},
      {"lz lower 0", leading_zero, 32, 64, 0, 0, 32},
      {"lz whole", leading_zero, 0, 64, 0, 0x0000100000000000ULL, 19},
      {"lz upper ignores lower", leading_zero, 0, 32, 0, 0x00010000FFFFFFFFULL, 15ULL << 32},
      {"lz lower ignores upper", leading_zero, 32, 64, 0, 0xFFFFFFFF00000100ULL, 23},
      {"pop whole", pop_count, 0, 64, 0, 0xF0F0000000000001ULL, 9},
      {"pop upper", pop_count, 0, 32, 0, 0x0000000700000003ULL, 3ULL << 32},
      {"pop lower", pop_count, 32, 64, 0, 0x0000000700000003ULL, 2},
      {"brv whole", bit_reverse, 0, 64, 0, 1, 1ULL << 63},
      {"brv upper", bit_reverse, 0, 32, 0, 0x00000001FFFFFFFFULL, 0x8000000000000000ULL},
      {"brv lower", bit_reverse, 32, 64, 0, 0xFFFFFFFF00000003ULL, 0xC0000000ULL},
      {"sll whole", shift_left, 0, 64, 65, 3, 6},
      {"sll upper by 33 & 31", shift_left, 0, 32, 33ULL << 32, 0x80000001FFFFFFFFULL, 0x0000000200000000ULL},
      {"sll lower", shift_left, 32, 64, 0xFFFFFFE1ULL, 0x80000001ULL, 2},
      {"sll other pair", shift_left, 0, 16, 1, 1, 0},
      {"srl whole", shift_right, 0, 64, 4, 0xF0, 0xF},
      {"srl upper", shift_right, 0, 32, 4ULL << 32, 0x000000F0FFFFFFFFULL, 0x0000000F00000000ULL},
      {"srl lower", shift_right, 32, 64, 4, 0xFFFFFFFF000000F0ULL, 0xF},
      {"srl other pair", shift_right, 32, 48, 1, 2, 0},
      {"seq packed upper", seq_number, 0, 32, 0, (1ULL << 63) | 3, 6ULL << 32},
      {"seq packed lower", seq_number, 32, 64, 0, (1ULL << 63) | 3, 7},
      {"seq whole", seq_number, 0, 64, 0, 3, 3},
      {"seq upper only", seq_number, 0, 32, 0, 3, 3ULL << 32},
      {"seq other end", seq_number, 0, 16, 0, 3, 0},
  };
  for (const Case& k : cases) EXPECT_EQ(k.k(k.start, k.end, k.a, k.b), k.expect) << k.name;
}

TEST(ElementAdders, LanesAndWholeWords) {
  struct Case {
    bool sub;
    uint64_t a, b, lane32, expect;
  };
  // With lane32 set to 1 only the low halves are added and the upper half of the result is zero:
  // 0x12345678FFFFFFFF plus 0x0000000100000001 gives 0. With 0 the sum wraps at 64 bits.
  const Case cases[] = {
      {false, 0xFFFFFFFF, 1, 1, 0},
      {false, 0x12345678FFFFFFFFULL, 0x0000000100000001ULL, 1, 0},
      {false, 0xFFFFFFFF, 1, 0, 0x100000000ULL},
      {false, ~0ULL, 1, 0, 0},
      {true, 0, 1, 1, 0xFFFFFFFF},
      {true, 0, 1, 0, ~0ULL},
      {false, 1, 1, 2, 0xDEAD},  // any other lane32 leaves out alone
  };
  for (const Case& k : cases) {
    uint64_t out = 0xDEAD;
    // The return value is an exception word; it stays 0 even when the sum wraps, since these
    // adders do not report overflow.
    EXPECT_EQ((k.sub ? vsub_sub : vadd_sub)(k.a, k.b, &out, k.lane32), 0u);
    EXPECT_EQ(out, k.expect) << std::hex << k.a << " " << k.b << " " << k.lane32;
  }
}

TEST(IeeeRound, IncrementAndInexact) {
  struct Case {
    int sign;
    uint64_t mantissa;
    int position, mode, inc;
    bool inexact;
  };
  const int P = 22;
  // The position names the last bit that is kept. Below it come the guard bit, the round bit and
  // then everything else as sticky: for position 22 these are bit 21, bit 20 and bits 19 to 0.
  const uint64_t lsb = 1ULL << P, guard = lsb >> 1, round = lsb >> 2, sticky = 1;
  // Mode 3 rounds to nearest and sends a tie to the even value: guard alone adds 0, but guard with
  // the last kept bit set adds 1. Mode 1 goes up only for positive values, mode 2 only for
  // negative ones, and mode 0 cuts off.
  const Case cases[] = {
      {0, guard, P, 3, 0, true},                 // tie, even: stays
      {0, lsb | guard, P, 3, 1, true},           // tie, odd: up
      {0, guard | sticky, P, 3, 1, true},
      {0, guard | round, P, 3, 1, true},
      {0, round | sticky, P, 3, 0, true},
      {0, lsb, P, 3, 0, false},
      {0, sticky, P, 1, 1, true},
      {1, sticky, P, 1, 0, true},
      {1, round, P, 2, 1, true},
      {0, round, P, 2, 0, true},
      {0, guard | round | sticky, P, 0, 0, true},
      {0, guard, P, 5, 0, true},
      {1, lsb, P, 2, 0, false},
      {0, 1ULL << 50, 51, 3, 0, true},  // single-precision position
      {0, (1ULL << 51) | (1ULL << 50), 51, 3, 1, true},
  };
  for (const Case& k : cases) {
    // MARK is set beforehand to show that INEXACT is added to the word. It is raised whenever bits
    // are dropped, even if the increment is 0.
    exe_except_t e = MARK;
    EXPECT_EQ(ieee_round(k.sign, k.mantissa, k.position, k.mode, &e), k.inc)
        << std::hex << k.mantissa << " mode " << k.mode;
    EXPECT_EQ(e, k.inexact ? MARK | INEXACT : MARK);
  }
}

// ---------------------------------------------------------------------------
// Dispatchers, driven on a record set up as the decoder would.

struct DispatchCore : VecCore {
  // cx and cx2 pick the form: both 0 is a whole word, cx alone the upper lane, cx2 alone the lower
  // lane, and both together packed. The length goes into the decoded record and the registers
  // alike, with PVL32 counting lanes.
  DispatchCore(uint64_t opcode, uint64_t cx, uint64_t cx2, uint64_t m, uint64_t vl = 8) {
    inst.opcode = opcode;
    inst.cx = cx;
    inst.cx2 = cx2;
    inst.m = m;
    inst.vx = 4;
    inst.vl = vl;
    u.VL = vl;
    u.PVL32 = 2 * vl;
    // VR4 is the destination set above. The two halves differ, so a lane that was left alone can
    // be told from one that was written or swapped.
    for (int i = 0; i < 256; ++i) u.VR[4][i] = 0xAAAAAAAABBBBBBBBULL;
  }
};

TEST(ExecutePackedSub, Forms) {
  struct Case {
    const char* name;
    uint64_t cx, cx2, m;
    // In packed form VM m gates the upper lane and VM m + 1 the lower lane. The other forms look
    // at VM m alone.
    std::vector<int> vm_m, vm_m1;  // set elements of VM m and VM m + 1
    uint64_t pvl32;
    zr_lane_kernel_t k;
    uint64_t a, b, i;
    uint64_t ret, element;  // returned value, VR element i afterwards
  };
  const uint64_t A = 0x1111222233334444ULL, OLD = 0xAAAAAAAABBBBBBBBULL;
  // The packed form merges its lanes into the VR element itself and returns the merged word; the
  // other forms only return a value. A null kernel passes the first operand through. With PVL32 at
  // 15, element 7 owns lanes 14 and 15, counted from 0, and only lane 14 is inside the length, so
  // its lower half stays old. Element 6 owns lanes 12 and 13 and is written in full.
  const Case cases[] = {
      {"whole", 0, 0, 1, {2}, {}, 16, nullptr, A, 0, 2, A, OLD},
      {"whole kernel", 0, 0, 1, {2}, {}, 16, leading_zero, 0, 1, 2, 63, OLD},
      {"whole masked off keeps the result word", 0, 0, 1, {}, {}, 16, leading_zero, 0, 1, 2, 0x5EED, OLD},
      {"upper only", 1, 0, 1, {2}, {}, 16, nullptr, A, 0, 2, 0x1111222200000000ULL, OLD},
      {"lower only", 0, 1, 1, {2}, {}, 16, nullptr, A, 0, 2, 0x33334444ULL, OLD},
      {"packed m 0", 1, 1, 0, {}, {}, 16, nullptr, A, 0, 2, A, A},
      {"packed lower lane only", 1, 1, 2, {}, {5}, 16, nullptr, A, 0, 5, 0xAAAAAAAA33334444ULL,
       0xAAAAAAAA33334444ULL},
      {"packed upper lane only", 1, 1, 2, {5}, {}, 16, nullptr, A, 0, 5, 0x11112222BBBBBBBBULL,
       0x11112222BBBBBBBBULL},
      {"packed last element, odd PVL32", 1, 1, 2, {7}, {7}, 15, nullptr, A, 0, 7, 0x11112222BBBBBBBBULL,
       0x11112222BBBBBBBBULL},
      {"packed odd PVL32, not last", 1, 1, 2, {6}, {6}, 15, nullptr, A, 0, 6, A, A},
      {"packed seq at 3", 1, 1, 0, {}, {}, 16, seq_number, 0, (1ULL << 63) | 3, 3, (6ULL << 32) | 7,
       (6ULL << 32) | 7},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DispatchCore c(0xC4, k.cx, k.cx2, k.m);
    c.u.PVL32 = k.pvl32;
    if (k.m) {
      c.set_mask(static_cast<int>(k.m), k.vm_m);
      c.set_mask(static_cast<int>(k.m) + 1, k.vm_m1);
    }
    // An easily spotted value that a masked-off whole element must return, since the dispatcher
    // then hands back the result word already in the record.
    c.inst.result = 0x5EED;
    EXPECT_EQ(c.inst.execute_packed_sub(k.a, k.b, k.i, &c.core, k.k), k.ret);
    EXPECT_EQ(c.vr(4)[k.i], k.element);
    EXPECT_EQ(c.marks(), 0u);  // the dispatcher stores lanes without the mark
  }
}

// Mask 0 means no masking for both lanes. If the lower lane used VM m + 1 here, the cleared VM1
// would suppress it and the result would end in BBBBBBBB.
TEST(ExecutePackedSub, PackedMaskZeroNeverReadsVm1) {
  DispatchCore c(0xC4, 1, 1, 0);
  c.set_mask(1, {});
  EXPECT_EQ(c.inst.execute_packed_sub(0x0000000100000002ULL, 0, 0, &c.core, nullptr), 0x0000000100000002ULL);
}

// Kernels that record how they were called.
struct Call {
  // flag and mode take the trailing arguments of a kernel, with 0 for those its signature does not
  // have. shape numbers the signatures from 1 to 7.
  uint64_t a, b, c, flag, mode;
  int shape;
};
// Shared by all the recording kernels and never emptied by them, so each test clears it before the
// call it examines.
std::vector<Call> calls;
constexpr uint64_t KERNEL_BITS = INEXACT;
// Returns an exception bit as well as a sum, so a test can see both the merged lanes and whether
// the bits reach the caller's word.
exe_except_t rec_binary(uint64_t a, uint64_t b, uint64_t* out, uint64_t flag) {
  calls.push_back({a, b, 0, flag, 0, 1});
  *out = a + b;
  return KERNEL_BITS;
}
// Returns a different exception bit from rec_binary, so the word also shows which kernel ran.
exe_except_t rec_select(uint64_t* a, uint64_t* b, uint64_t* out, uint64_t lane32, uint64_t sel) {
  calls.push_back({*a, *b, 0, lane32, sel, 2});
  *a = 0xBAD;  // the dispatcher passes copies
  *out = *b;
  return FIX_OVERFLOW;
}
// The difference depends on the operand order, so swapped arguments would show: 5 and 1 must give
// -4.
exe_except_t rec_shift(const uint64_t* a, uint64_t* b, uint64_t* out, uint64_t lane32) {
  calls.push_back({*a, *b, 0, lane32, 0, 3});
  *out = *b - *a;
  return 0;
}
// This kernel and the ones after it store a fixed number each, 1 to 4, so the output alone
// identifies the kernel.
exe_except_t rec_compare(uint64_t a, uint64_t b, uint64_t* out, uint64_t sel, uint64_t mode) {
  calls.push_back({a, b, 0, sel, mode, 4});
  *out = 1;
  return 0;
}
exe_except_t rec_unary(uint64_t a, uint64_t* out) {
  calls.push_back({a, 0, 0, 0, 0, 5});
  *out = 2;
  return 0;
}
exe_except_t rec_unary_flag(uint64_t a, uint64_t* out, uint64_t flag) {
  calls.push_back({a, 0, 0, flag, 0, 6});
  *out = 3;
  return 0;
}
// Keeps all three operands apart, because the caller passes them in an order other than its own.
exe_except_t rec_ternary(uint64_t a, uint64_t b, uint64_t c, uint64_t* out, uint64_t mode) {
  calls.push_back({a, b, c, 0, mode, 7});
  *out = 4;
  return 0;
}

TEST(VfixPackedSub, ArgumentsByForm) {
  struct Case {
    const char* name;
    uint64_t cx, cx2, m;
    int type;
    std::vector<Call> expect;
    uint64_t ret;
    exe_except_t word;
  };
  const uint64_t A = 0x0000000500000007ULL, B = 0x0000000100000002ULL;
  // The upper lane is moved down before the call and its result moved back up: 5 + 1 becomes 6 in
  // the upper half. The lower lane is passed as the full word with the lane flag set, leaving the
  // kernel to ignore the rest. Packed calls the upper lane first and then trims the lower sum to
  // 32 bits, giving 9. Type 2 gets lane flag 0 in the upper-only form but 1 when packed.
  const Case cases[] = {
      {"whole, type 0", 0, 0, 0, 0, {{A, B, 0, 0, 0, 1}}, A + B, KERNEL_BITS},
      {"lower only, type 0", 0, 1, 0, 0, {{A, B, 0, 1, 0, 1}}, A + B, KERNEL_BITS},
      {"upper only, type 0", 1, 0, 0, 0, {{5, 1, 0, 1, 0, 1}}, 6ULL << 32, KERNEL_BITS},
      {"upper only, type 2", 1, 0, 0, 2, {{5, 1, 0, 0, 0, 3}}, static_cast<uint64_t>(-4) << 32, 0},
      {"whole, type 1 with select", 0, 0, 0, 1, {{A, B, 0, 0, 1, 2}}, B, FIX_OVERFLOW},
      {"packed, type 0", 1, 1, 0, 0, {{5, 1, 0, 1, 0, 1}, {A, B, 0, 1, 0, 1}}, (6ULL << 32) | 9, KERNEL_BITS},
      {"packed, type 2", 1, 1, 0, 2, {{5, 1, 0, 1, 0, 3}, {A, B, 0, 1, 0, 3}},
       (static_cast<uint64_t>(-4) << 32) | ((B - A) & 0xFFFFFFFF), 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DispatchCore c(0xC8, k.cx, k.cx2, k.m);
    // Reaches the kernel as its select argument, which only the type 1 case records; the other
    // shapes store 0 there.
    c.inst.cs2 = 1;
    calls.clear();
    exe_except_t e = MARK;
    // The type number tells the dispatcher which signature to call, so the kernel chosen here must
    // agree with it.
    zr_vkernel kern = k.type == 0 ? zr_vkernel(rec_binary) : k.type == 1 ? zr_vkernel(rec_select) : zr_vkernel(rec_shift);
    EXPECT_EQ(c.inst.vfix_packed_sub(A, B, 1, &c.core, kern, &e, k.type), k.ret);
    EXPECT_EQ(e, MARK | k.word);
    // Stops the test on a wrong number of calls, because the loop below uses the same index for
    // both lists.
    ASSERT_EQ(calls.size(), k.expect.size());
    for (size_t j = 0; j < calls.size(); ++j) {
      EXPECT_EQ(calls[j].a, k.expect[j].a) << j;
      EXPECT_EQ(calls[j].b, k.expect[j].b) << j;
      EXPECT_EQ(calls[j].flag, k.expect[j].flag) << j;
      EXPECT_EQ(calls[j].mode, k.expect[j].mode) << j;
      EXPECT_EQ(calls[j].shape, k.expect[j].shape) << j;
    }
    // Only the packed form stores into the vector register; in the other forms that is left to the
    // caller.
    if (k.cx && k.cx2) {
      EXPECT_EQ(c.vr(4)[1], k.ret);
    }
  }
}

// A masked-off element must not run the kernel at all, or its exception bits would be raised for
// an element that takes no part.
TEST(VfixPackedSub, MaskedOffCallsNothing) {
  DispatchCore c(0xC8, 0, 0, 3);
  c.set_mask(3, {});
  calls.clear();
  exe_except_t e = 0;
  EXPECT_EQ(c.inst.vfix_packed_sub(1, 2, 0, &c.core, rec_binary, &e, 0), 0u);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(e, 0u);
}

TEST(VfltPackedSub, RealKernelsByForm) {
  const uint64_t one_two = sgl(1.0f) | (sgl(2.0f) >> 32);  // upper 1.0, lower 2.0
  const uint64_t half_quarter = sgl(0.5f) | (sgl(0.25f) >> 32);
  struct Case {
    const char* name;
    uint64_t cx, cx2, m;
    uint64_t a, b, ret;
  };
  // The single kernel works on the upper half of a word, so the lower lane is shifted up for the
  // call and the result down again: 2.0 + 0.25 gives 2.25 in the lower half. Only the whole form
  // uses the double kernel.
  const Case cases[] = {
      {"whole: double", 0, 0, 0, dbl(1.5), dbl(2.25), dbl(3.75)},
      {"upper only: single, as the kernel gives it", 1, 0, 0, one_two, half_quarter, sgl(1.5f)},
      {"lower only: moved up, result moved down", 0, 1, 0, one_two, half_quarter, sgl(2.25f) >> 32},
      {"packed m 0", 1, 1, 0, one_two, half_quarter, sgl(1.5f) | (sgl(2.25f) >> 32)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DispatchCore c(0xCC, k.cx, k.cx2, k.m);
    exe_except_t e = MARK;
    EXPECT_EQ(c.inst.vflt_packed_sub(k.a, k.b, 0, 0, &c.core, zr_inst_arith_fadsgl, zr_inst_arith_faddbl, &e), k.ret);
    // All these sums are exact, so nothing may be added to the word.
    EXPECT_EQ(e, MARK);
  }
}

TEST(VfltPackedSub, OddMaskAndLanes) {
  {
    // Packed form needs an even mask number, because it uses the pair m and m + 1. Mask 3 is
    // refused before any kernel runs, and the destination keeps its old value.
    DispatchCore c(0xCC, 1, 1, 3);
    calls.clear();
    exe_except_t e = MARK;
    EXPECT_EQ(c.inst.vflt_packed_sub(1, 2, 3, 0, &c.core, rec_binary, rec_binary, &e), 0u);
    EXPECT_EQ(e, MARK | ILLEGAL_INST);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(c.vr(4)[0], 0xAAAAAAAABBBBBBBBULL);
  }
  {  // VM2 element 5 clear, VM3 element 5 set: only the lower lane, from operands moved up
    DispatchCore c(0xCC, 1, 1, 2);
    // Puts 2 in the rounding-mode field of the PSW, which the dispatcher passes to the kernel as
    // its flag.
    c.u.PSW = 2 << 12;
    c.set_mask(2, {});
    c.set_mask(3, {5});
    calls.clear();
    exe_except_t e = 0;
    // The double kernel may be null here because packed form never calls it. The lower operands 2
    // and 4 are moved up, added, and the 6 moved down again, next to the old upper half AAAAAAAA.
    const uint64_t r = c.inst.vflt_packed_sub(0x0000000100000002ULL, 0x0000000300000004ULL, 0, 5, &c.core,
                                              rec_binary, nullptr, &e);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].a, 2ULL << 32);
    EXPECT_EQ(calls[0].b, 4ULL << 32);
    EXPECT_EQ(calls[0].flag, 2u);  // the rounding mode
    EXPECT_EQ(r, 0xAAAAAAAA00000006ULL);
    EXPECT_EQ(c.vr(4)[5], r);
    EXPECT_EQ(e, KERNEL_BITS);
  }
}

TEST(ValSub, KindSelectsTheDispatcher) {
  struct Case {
    uint64_t opcode;
    unsigned kind;
    int shape;  // 0: no call
  };
  // Kind 0 goes to the fixed-point dispatcher, where the opcode further selects the signature, as
  // 0x8A does for the select kernel. Kind 2 goes to the floating-point one and kind 1 calls a
  // three-operand kernel. Other kinds, such as 3 and 7, call nothing and give 0.
  const Case cases[] = {{0xC8, 0, 1}, {0x8A, 0, 2}, {0xCC, 2, 1}, {0xE2, 1, 7}, {0xC8, 3, 0}, {0xCC, 7, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.opcode << " kind " << k.kind);
    DispatchCore c(k.opcode, 0, 0, 0);
    calls.clear();
    exe_except_t e = 0;
    // The kernel must fit the signature that the opcode asks for, since a mismatch ends the
    // process. It is passed in both kernel positions, so the call is recorded whichever one is
    // chosen.
    const zr_vkernel k1 = k.opcode == 0x8A ? zr_vkernel(rec_select) : k.kind == 1 ? zr_vkernel(rec_ternary)
                                                                                  : zr_vkernel(rec_binary);
    const uint64_t r = c.inst.val_sub(k.kind, 1, 2, 3, 0, &c.core, k1, k1, &e);
    if (k.shape == 0) {
      EXPECT_TRUE(calls.empty());
      EXPECT_EQ(r, 0u);
    } else {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].shape, k.shape);
    }
  }
}

TEST(ScalarVirtualFunc, CallShapeByOpcode) {
  struct Case {
    uint64_t opcode;
    zr_vkernel k;
    Call expect;
    uint64_t out;
  };
  // a = 1, b = 2, c = 3, d = 4, mode = 3
  const Case cases[] = {
      {0xBD, rec_compare, {1, 2, 0, 4, 3, 4}, 1},
      {0xE1, rec_unary, {1, 0, 0, 0, 0, 5}, 2},
      {0xF1, rec_unary_flag, {1, 0, 0, 4, 0, 6}, 3},
      {0xE2, rec_ternary, {2, 3, 1, 0, 3, 7}, 4},
      {0xF2, rec_ternary, {2, 3, 1, 0, 3, 7}, 4},
      {0xE3, rec_ternary, {2, 3, 1, 0, 3, 7}, 4},
      {0xF3, rec_ternary, {2, 3, 1, 0, 3, 7}, 4},
      {0xCC, rec_binary, {1, 2, 0, 3, 0, 1}, 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.opcode);
    // Only the opcode is set, as this method needs neither a core nor the other decoded fields.
    Instruction in;
    in.opcode = k.opcode;
    calls.clear();
    uint64_t out = 0;
    in.scalar_virtual_func(out, 1, 2, 3, 4, 3, k.k);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].a, k.expect.a);
    EXPECT_EQ(calls[0].b, k.expect.b);
    EXPECT_EQ(calls[0].c, k.expect.c);
    EXPECT_EQ(calls[0].flag, k.expect.flag);
    EXPECT_EQ(calls[0].mode, k.expect.mode);
    EXPECT_EQ(calls[0].shape, k.expect.shape);
    EXPECT_EQ(out, k.out);
  }
}

// A kernel called through the wrong signature would read arguments that were never passed, so a
// mismatch must stop the process with a message. A null kernel is stopped by the same check. Each
// statement runs in a child process, which leaves the test program alive.
TEST(ScalarVirtualFuncDeathTest, KernelOfTheWrongShapeStops) {
  Instruction in;
  in.opcode = 0xE1;  // wants a unary kernel
  uint64_t out = 0;
  EXPECT_DEATH(in.scalar_virtual_func(out, 1, 2, 3, 4, 0, rec_binary), "vector kernel shape");
  EXPECT_DEATH(in.scalar_virtual_func(out, 1, 2, 3, 4, 0, nullptr), "vector kernel shape");
}

}  // namespace
