// Vector loads, stores, two-dimensional and packed forms, gathers, scatters
// and the floating add-to-memory forms.
#include <gtest/gtest.h>

#include <vector>

#include "vector_test_support.h"

namespace {
using namespace vtest;

// Each test builds a fresh VecCore, puts operands in scalar, vector and mask registers, pokes
// memory, runs one encoded instruction through exec, and then compares the returned exception
// word, the destination and, in places, the register marks. Memory that was not written is
// expected to read back as bytes of 0x01, which is how a skipped store is recognised. Tests about
// page faults first install translation tables with map_two_sizes and then alter single entries,
// so that order matters. Within one test the state carries over from one exec to the next, and
// several later checks depend on values left by earlier ones.
constexpr uint64_t BASE = 0x400000;
constexpr uint64_t EDGE = 0x20000000;  // 2 MB pages below, 64 MB pages from here on

// Both halves carry the index, so a load that takes the wrong half or the wrong element shows up:
// pattern(1) is 0x1100000177000001. Negative indices work through unsigned wraparound and stay
// distinct, for example pattern(-1) is 0x10FFFFFF76FFFFFF.
uint64_t pattern(int i) { return 0x1100000000000000ULL + (static_cast<uint64_t>(i) << 32) + 0x77000000ULL + i; }

// Directory 0: 2 MB pages over the first 512 MB; directory 1: 64 MB pages over 16 GB.
void map_two_sizes(Core& core) {
  // Each entry holds the start address of its own page, so entry 3 of directory 0 holds 0x600000
  // and addresses map to themselves. The same array is refilled for the second directory, so the
  // first update_atb has to come before the second loop.
  kx_atb_dir_t small{(PAGE_2M << 1) | 1};
  kx_atb_entry_t entries[256];
  for (uint64_t i = 0; i < 256; ++i) entries[i].data = i << 21;
  core.update_atb(&small, entries, 0);
  kx_atb_dir_t big{(PAGE_64M << 1) | 1};
  for (uint64_t i = 0; i < 256; ++i) entries[i].data = i << 26;
  core.update_atb(&big, entries, 1);
}

// Sets bit 0 of one table entry in place, after which accesses to that page are expected to report
// MISSING_PAGE. With 2 MB pages in directory 0, entry 3 covers 0x600000 up to 0x7FFFFF.
void mark_missing(Core& core, int dir, int entry) { core.system_area->ATB[dir][entry] |= 1; }

TEST(VectorLoads, StridedForms) {
  struct Case {
    const char* name;
    uint32_t op, xb;
    uint64_t stride;
    // The expectation is a function of the core because it reads the poked memory back; a load
    // leaves that memory unchanged, so it can be evaluated after exec.
    std::function<uint64_t(VecCore&, int)> expect;
    exe_except_t word;
  };
  // A stride that does not fit the access width fails the whole load: with stride 4 and 8-byte
  // elements even element 0, whose own address is aligned, must become 0. The 4-byte forms accept
  // stride 4 but reject 2.
  const Case cases[] = {
      {"VLD stride 8", 0x81, 0, 8, [](VecCore& c, int i) { return c.peek(BASE + 8 * i); }, MARK},
      {"VLD stride -16", 0x81, 0, static_cast<uint64_t>(-16),
       [](VecCore& c, int i) { return c.peek(BASE - 16 * i); }, MARK},
      {"VLD stride 0", 0x81, 0, 0, [](VecCore& c, int) { return c.peek(BASE); }, MARK},
      {"VLD stride 4 is misaligned", 0x81, 0, 4, [](VecCore&, int) { return 0ULL; }, MARK | MEM_ACCESS},
      {"VLDU", 0x82, 0, 4, [](VecCore& c, int i) { return c.peek(BASE + 4 * i, 4) << 32; }, MARK},
      {"VLDL sign-extends", 0x83, 0, 4, [](VecCore& c, int i) { return sign_ext(c.peek(BASE + 4 * i, 4), 32); },
       MARK},
      {"VLDL cx zero-extends", 0x83, CX, 4, [](VecCore& c, int i) { return c.peek(BASE + 4 * i, 4); }, MARK},
      {"VLDL stride 2 is misaligned", 0x83, 0, 2, [](VecCore&, int) { return 0ULL; }, MARK | MEM_ACCESS},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    VecCore c;
    // The XOR sets the top bit of both 32-bit halves, without which sign extension and zero
    // extension would give the same result. The range reaches below BASE because the stride of -16
    // goes down to BASE - 624.
    for (int i = -300; i < 300; ++i) c.poke(BASE + 8 * static_cast<uint64_t>(i), 0x8000000080000000ULL ^ pattern(i));
    c.u.VL = 40;
    c.u.SR[3] = k.stride;
    c.u.SR[4] = BASE;
    c.fill(5, [](int) { return 0xEEULL; });
    EXPECT_EQ(c.exec(vword(k.op, k.xb, REG | 3, REG | 4, 5, 0, 0)), k.word);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(c.vr(5)[i], k.expect(c, i)) << i;
    // Element 40 is the first one past VL and must keep its fill value, also when the load fails
    // and elements 0 to 39 are zeroed. The register is marked as written in both situations.
    EXPECT_EQ(c.vr(5)[40], 0xEEu);
    EXPECT_EQ(c.marks(), mark_of(5));
  }
}

TEST(VectorLoads, TwoDimensionalAddresses) {
  VecCore c;
  for (int i = 0; i < 4096; ++i) c.poke(BASE + 8 * static_cast<uint64_t>(i), pattern(i));
  c.u.VL = 40;
  // The low 16 bits are the inner stride and the bits above them the outer one. The inner stride
  // applies within a row of 16 elements and the outer one between rows, so element 17 is row 1,
  // column 1, at BASE + 0x1000 + 8.
  c.u.SR[3] = 0x10000008;  // inner 8, outer 0x1000
  c.u.SR[4] = BASE;
  EXPECT_EQ(c.exec(vword(0xC1, 0, REG | 3, REG | 4, 5, 0, 0)), MARK);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(c.vr(5)[i], c.peek(BASE + 8 * (i % 16) + 0x1000 * (i / 16))) << i;
  EXPECT_EQ(c.vr(5)[17], c.peek(BASE + 8 + 0x1000));

  // Both strides are signed: 0xFFF8 in the low 16 bits means -8, and the outer part is negative as
  // well. The base is moved up by 0x4000 so that the descending addresses stay inside the poked
  // area.
  c.u.SR[3] = (static_cast<uint64_t>(-0x100) << 16) | 0xFFF8;  // inner -8, outer -0x100
  c.u.SR[4] = BASE + 0x4000;
  EXPECT_EQ(c.exec(vword(0xC3, CX, REG | 3, REG | 4, 5, 0, 0)), MARK);
  for (int i = 0; i < 40; ++i)
    ASSERT_EQ(c.vr(5)[i], c.peek(BASE + 0x4000 - 8 * (i % 16) - 0x100 * (i / 16), 4)) << i;

  // The base is still 8-byte aligned here, so the zero in element 0 comes from rejecting the
  // stride and not from the element's own address.
  c.u.SR[3] = 0x10000004;  // inner stride not a multiple of 8
  EXPECT_EQ(c.exec(vword(0xC1, 0, REG | 3, REG | 4, 5, 0, 0)), MARK | MEM_ACCESS);
  EXPECT_EQ(c.vr(5)[0], 0u);
}

TEST(VectorLoads, PageSizeCrossingZeroesTheRest) {
  VecCore c;
  map_two_sizes(c.core);
  for (int i = -4; i < 8; ++i) c.poke(EDGE + 8 * i, pattern(i));
  c.u.VL = 8;
  c.u.SR[3] = 8;
  // Elements 0 to 3 lie in the last 32 bytes of the 2 MB pages and element 4 is exactly at EDGE.
  // The load keeps what it has read so far, reports MEM_ACCESS and delivers 0 from element 4 on,
  // although memory there was poked with other values.
  c.u.SR[4] = EDGE - 32;
  EXPECT_EQ(c.exec(vword(0x81, 0, REG | 3, REG | 4, 5, 0, 0)), MARK | MEM_ACCESS);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(c.vr(5)[i], i < 4 ? pattern(i - 4) : 0u) << i;
  // Back to the first page size later: still 0.
  c.u.SR[3] = static_cast<uint64_t>(EDGE);
  c.u.SR[4] = EDGE - 8;
  c.u.VL = 3;
  EXPECT_EQ(c.exec(vword(0x81, 0, REG | 3, REG | 4, 5, 0, 0)), MARK | MEM_ACCESS);
  EXPECT_EQ(c.vr(5)[0], pattern(-1));
  EXPECT_EQ(c.vr(5)[1], 0u);
  EXPECT_EQ(c.vr(5)[2], 0u);
}

TEST(VectorLoads, MissingPagesAndCsSuppression) {
  VecCore c;
  map_two_sizes(c.core);
  mark_missing(c.core, 0, 3);  // 6 MB - 8 MB
  c.poke(0x5FFFF8, 0x1234);
  c.u.VL = 2;
  c.u.SR[3] = 8;
  // Element 0 is the last doubleword before the missing page and element 1 is at 0x600000, its
  // first. Only element 1 fails; it becomes 0 instead of keeping the 0xEE fill.
  c.u.SR[4] = 0x5FFFF8;
  c.fill(5, [](int) { return 0xEEULL; });
  EXPECT_EQ(c.exec(vword(0x81, 0, REG | 3, REG | 4, 5, 0, 0)), MARK | MISSING_PAGE);
  EXPECT_EQ(c.vr(5)[0], 0x1234u);
  EXPECT_EQ(c.vr(5)[1], 0u);
  // With CS the same missing page leaves no exception bit in the result, but the element still
  // reads as 0.
  EXPECT_EQ(c.exec(vword(0x81, CS, REG | 3, REG | 4, 5, 0, 0)), MARK);
  EXPECT_EQ(c.vr(5)[1], 0u);
  // A missing space (no directory) is suppressed too and starts no page-size comparison.
  c.u.SR[4] = 0x4000000000ULL - 8;
  EXPECT_EQ(c.exec(vword(0x81, CS, REG | 3, REG | 4, 5, 0, 0)), MARK);
  EXPECT_EQ(c.vr(5)[0], 0u);
}

TEST(VectorLoads, PackedVlduKeepsTheLastLowerLane) {
  VecCore c;
  for (int j = 0; j < 8; ++j) c.poke(BASE + 4 * j, 0xA0 + j, 4);
  c.u.VL = 3;
  // In packed form the length counts 32-bit lanes, upper lane before lower lane. Five lanes fill
  // elements 0 and 1 and the upper half of element 2; the sixth lane keeps its old 0x76543210, and
  // element 3 is not touched.
  c.u.PVL32 = 5;
  c.u.SR[3] = 4;
  c.u.SR[4] = BASE;
  c.fill(5, [](int) { return 0x1234567876543210ULL; });
  EXPECT_EQ(c.exec(vword(0x82, 0, REG | 3, REG | 4, 5, 0, 0, 1)), MARK);
  EXPECT_EQ(c.vr(5)[0], (0xA0ULL << 32) | 0xA1);
  EXPECT_EQ(c.vr(5)[1], (0xA2ULL << 32) | 0xA3);
  EXPECT_EQ(c.vr(5)[2], (0xA4ULL << 32) | 0x76543210);
  EXPECT_EQ(c.vr(5)[3], 0x1234567876543210ULL);
  c.u.SR[4] = BASE + 2;
  EXPECT_EQ(c.exec(vword(0x82, 0, REG | 3, REG | 4, 5, 0, 0, 1)), MARK | MEM_ACCESS);
  EXPECT_EQ(c.vr(5)[0], 0u);
}

TEST(VectorStores, StridedAndTwoDimensional) {
  struct Case {
    const char* name;
    uint32_t op;
    uint64_t stride;
    uint32_t width;
    uint64_t (*address)(int);
    uint64_t (*value)(uint64_t);
  };
  const Case cases[] = {
      {"VST", 0x91, 24, 8, [](int i) { return BASE + 24 * static_cast<uint64_t>(i); }, [](uint64_t v) { return v; }},
      {"VSTU", 0x92, 4, 4, [](int i) { return BASE + 4 * static_cast<uint64_t>(i); },
       [](uint64_t v) { return v >> 32; }},
      {"VSTL", 0x93, static_cast<uint64_t>(-4), 4, [](int i) { return BASE - 4 * static_cast<uint64_t>(i); },
       [](uint64_t v) { return v & 0xFFFFFFFF; }},
      {"VST2D", 0xD1, 0x2000010, 8,
       [](int i) { return BASE + 16 * static_cast<uint64_t>(i % 16) + 0x200 * static_cast<uint64_t>(i / 16); },
       [](uint64_t v) { return v; }},
      {"VSTU2D", 0xD2, 0x1000004, 4,
       [](int i) { return BASE + 4 * static_cast<uint64_t>(i % 16) + 0x100 * static_cast<uint64_t>(i / 16); },
       [](uint64_t v) { return v >> 32; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    VecCore c;
    c.u.VL = 40;
    c.u.SR[3] = k.stride;
    c.u.SR[4] = BASE;
    c.fill(5, pattern);
    std::vector<int> on;
    // Every third element is masked off, starting with element 0. The loop sets bits up to 255,
    // far beyond VL, which must not cause extra stores.
    for (int i = 0; i < 256; ++i)
      if (i % 3) on.push_back(i);
    c.set_mask(2, on);
    EXPECT_EQ(c.exec(vword(k.op, 2, REG | 3, REG | 4, 5, 0, 0)), MARK);
    for (int i = 0; i < 40; ++i) {
      // A masked-off element must leave its target alone, so its address is expected to hold the
      // 0x01 bytes of unwritten memory, cut to the access width. In the 2D cases the outer stride
      // exceeds the length of a row, so rows do not overlap and no other element can hide a wrong
      // store.
      const uint64_t never = k.width == 8 ? 0x0101010101010101ULL : 0x01010101ULL;
      ASSERT_EQ(c.peek(k.address(i), k.width), i % 3 ? k.value(pattern(i)) : never) << i;
    }
    // Stores produce no vector result, so no vector register may be marked.
    EXPECT_EQ(c.marks(), 0u);
  }
}

TEST(VectorStores, FailuresSkipTheElementAndCrossingStops) {
  VecCore c;
  map_two_sizes(c.core);
  c.fill(5, pattern);
  c.u.VL = 8;
  c.u.SR[3] = 8;
  c.u.SR[4] = EDGE - 32;
  // The marker 0xDD is neither a pattern value nor unwritten memory, so the upper four doublewords
  // prove that the store stopped at EDGE.
  for (int i = -4; i < 4; ++i) c.poke(EDGE + 8 * i, 0xDD);
  EXPECT_EQ(c.exec(vword(0x91, 0, REG | 3, REG | 4, 5, 0, 0)), MARK | MEM_ACCESS);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(c.peek(EDGE - 32 + 8 * i), i < 4 ? pattern(i) : 0xDDu) << i;

  // A missing page skips its element; the rest are stored.
  mark_missing(c.core, 0, 3);
  // Elements 0 and 1 fit below 0x600000, while elements 2 and 3 fall on the missing page. Unlike a
  // page-size crossing, this failure concerns single elements.
  c.u.SR[4] = 0x5FFFF0;
  c.u.VL = 4;
  EXPECT_EQ(c.exec(vword(0x91, 0, REG | 3, REG | 4, 5, 0, 0)), MARK | MISSING_PAGE);
  EXPECT_EQ(c.peek(0x5FFFF0), pattern(0));
  EXPECT_EQ(c.peek(0x5FFFF8), pattern(1));
  EXPECT_EQ(c.peek(0x600000), 0x0101010101010101ULL);
  // A write-protected element is clean for the page-size rule: it fixes the
  // first page size, so the next element, on a 64 MB page, ends the store.
  c.core.system_area->ATB[0][255] |= 4;
  c.u.SR[4] = EDGE - 8;
  c.u.VL = 2;
  c.poke(EDGE, 0xDD);
  EXPECT_EQ(c.exec(vword(0x91, 0, REG | 3, REG | 4, 5, 0, 0)), MARK | MEM_PROTECTION | MEM_ACCESS);
  EXPECT_EQ(c.peek(EDGE - 8), pattern(3));  // left from the first store
  EXPECT_EQ(c.peek(EDGE), 0xDDu);
}

TEST(VectorStores, PackedVstu) {
  struct Case {
    const char* name;
    uint32_t xb;
    uint64_t base, pvl32;
    exe_except_t word;
    std::vector<uint64_t> lanes;  // expected 4-byte words at base + 4j, j = 0 .. 5
  };
  const uint64_t N = 0x01010101;
  // Even lanes come from upper halves (0xA0 + i) under mask m, and odd lanes from lower halves
  // (0xB0 + i) under mask m + 1. With VM2 = {0, 2} and VM3 = {1, 2}, element 0 stores its upper
  // half, element 1 its lower half and element 2 both. The misaligned base is reported without
  // MARK, unlike in the packed load.
  const Case cases[] = {
      {"odd mask", 1, BASE, 6, MARK | ILLEGAL_INST, {N, N, N, N, N, N}},
      {"PVL32 above 512", 2, BASE, 513, MARK | ILLEGAL_DATA, {N, N, N, N, N, N}},
      {"m 0: lower lanes whatever VM1 holds", 0, BASE, 5, MARK, {0xA0, 0xB0, 0xA1, 0xB1, 0xA2, N}},
      {"VM2 upper, VM3 lower", 2, BASE, 6, MARK, {0xA0, N, N, 0xB1, 0xA2, 0xB2}},
      {"misaligned base", 0, BASE + 2, 6, MEM_ACCESS, {N, N, N, N, N, N}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    VecCore c;
    c.u.VL = 3;
    c.u.PVL32 = k.pvl32;
    c.u.SR[3] = 4;
    c.u.SR[4] = k.base;
    c.fill(5, [](int i) { return ((0xA0ULL + i) << 32) | (0xB0ULL + i); });
    // VM1 is empty on purpose: if mask number 0 were paired with VM1 for the lower lanes, 0xB0 and
    // 0xB1 would be missing from memory.
    c.set_mask(1, {});
    c.set_mask(2, {0, 2});
    c.set_mask(3, {1, 2});
    EXPECT_EQ(c.exec(vword(0x92, k.xb, REG | 3, REG | 4, 5, 0, 0, 1)), k.word);
    for (int j = 0; j < 6; ++j) EXPECT_EQ(c.peek(BASE + 4 * j, 4), k.lanes[j]) << j;
  }
}

TEST(VectorStores, Vst2b) {
  struct Case {
    const char* name;
    uint32_t xb;
    uint32_t flags;  // pk (bit 0), pk2 (bit 1)
    uint64_t base, stride;
    exe_except_t word;
    std::vector<uint64_t> items;  // expected 2-byte items at base + 2j
  };
  const uint64_t N = 0x0101;
  // Unpacked forms store one item per element and are limited by VL = 3; packed forms store one
  // item per 32-bit lane and are limited by PVL32 = 5. In both, pk2 moves the selection from the
  // low 16 bits of the unit to its high 16 bits, except that the unpacked unit is the whole 64-bit
  // element.
  const Case cases[] = {
      {"low 16 bits, m 0 writes all", 0, 0, BASE, 2, MARK, {0x3000, 0x3001, 0x3002, N}},
      {"pk2: bits 63-48", 0, 2, BASE, 2, MARK, {0xA000, 0xA001, 0xA002, N}},
      {"masked", 2, 0, BASE, 2, MARK, {0x3000, N, 0x3002, N}},
      {"odd stride", 0, 0, BASE, 3, MEM_ACCESS, {N, N, N, N}},
      {"packed, bits 47-32 and 15-0", 0, 1, BASE, 2, MARK, {0xB000, 0x3000, 0xB001, 0x3001, 0xB002, N}},
      {"packed pk2, bits 63-48 and 31-16", 0, 3, BASE, 2, MARK, {0xA000, 0xC000, 0xA001, 0xC001, 0xA002, N}},
      {"packed odd mask", 3, 1, BASE, 2, MARK | ILLEGAL_INST, {N, N, N, N, N, N}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    VecCore c;
    c.u.VL = 3;
    c.u.PVL32 = 5;
    c.u.SR[3] = k.stride;
    c.u.SR[4] = k.base;
    // Each 16-bit quarter has its own leading digit (A, B, C, 3 from the top) plus the element
    // index, so a stored item tells exactly where it came from.
    c.fill(5, [](int i) { return (0xA000ULL + i) << 48 | (0xB000ULL + i) << 32 | (0xC000ULL + i) << 16 | (0x3000ULL + i); });
    c.set_mask(2, {0, 2});
    EXPECT_EQ(c.exec(vword(0x90, k.xb, REG | 3, REG | 4, 5, 0, 0, k.flags)), k.word);
    for (size_t j = 0; j < k.items.size(); ++j) EXPECT_EQ(c.peek(BASE + 2 * j, 2), k.items[j]) << j;
    if (k.stride == 3) {
      EXPECT_EQ(c.inst.pk, 2u);
    }
  }
}

TEST(VectorGathers, AddressesMasksAndFailedReads) {
  VecCore c;
  map_two_sizes(c.core);
  mark_missing(c.core, 0, 3);
  for (int i = 0; i < 64; ++i) c.poke(BASE + 8 * i, pattern(i));
  c.u.VL = 6;
  // Each address fails or succeeds by itself: element 2 is misaligned and element 3 hits the
  // missing page, yet elements 4 and 5 are still loaded. Element 1 has a valid address but is
  // excluded by the mask, so it keeps its old value instead of becoming 0.
  const uint64_t addr[6] = {BASE + 40, BASE, BASE + 4, 0x600000, BASE + 8, BASE + 16};
  for (int i = 0; i < 6; ++i) c.vr(7)[i] = addr[i];
  c.set_mask(2, {0, 2, 3, 4, 5});
  c.fill(5, [](int) { return 0xEEULL; });
  EXPECT_EQ(c.exec(vword(0xA1, 2, 0, 0, 5, 7, 0)), MARK | MEM_ACCESS | MISSING_PAGE);
  EXPECT_EQ(c.vr(5)[0], pattern(5));
  EXPECT_EQ(c.vr(5)[1], 0xEEu);  // masked off
  EXPECT_EQ(c.vr(5)[2], 0u);     // misaligned
  EXPECT_EQ(c.vr(5)[3], 0u);     // what the failed read delivered
  EXPECT_EQ(c.vr(5)[4], pattern(1));
  EXPECT_EQ(c.marks(), mark_of(5));

  // VGTU / VGTL shaping; cs takes the address register from SR[d6], low six bits.
  c.u.SR[9] = 0x107;  // VR7
  c.set_mask(2, {0, 1, 2, 3, 4, 5});
  c.vr(7)[2] = BASE + 12;
  c.vr(7)[3] = BASE + 8;
  EXPECT_EQ(c.exec(vword(0xA3, CS | 2, 0, 0, 5, 0x3F, 0, 9)), MARK);
  EXPECT_EQ(c.vr(5)[2], sign_ext(pattern(1) >> 32, 32));
  EXPECT_EQ(c.vr(5)[3], sign_ext(pattern(1) & 0xFFFFFFFF, 32));
  EXPECT_EQ(c.exec(vword(0xA2, CS | 2, 0, 0, 5, 0x3F, 0, 9)), MARK);
  EXPECT_EQ(c.vr(5)[3], pattern(1) << 32);
}

TEST(VectorGathers, PageSizeCrossing) {
  VecCore c;
  map_two_sizes(c.core);
  c.poke(EDGE - 8, 1);
  c.poke(EDGE, 2);
  c.u.VL = 3;
  c.vr(7)[0] = EDGE - 8;
  c.vr(7)[1] = EDGE;
  // The third address returns to the page size of the first, and the element must still be 0: once
  // a crossing has been seen, the rest of the gather is given up.
  c.vr(7)[2] = EDGE - 8;
  EXPECT_EQ(c.exec(vword(0xA1, 0, 0, 0, 5, 7, 0)), MARK | MEM_ACCESS);
  EXPECT_EQ(c.vr(5)[0], 1u);
  EXPECT_EQ(c.vr(5)[1], 0u);
  EXPECT_EQ(c.vr(5)[2], 0u);
}

TEST(VectorScatters, StoresAndAddToMemory) {
  VecCore c;
  c.u.VL = 4;
  c.fill(5, [](int i) { return pattern(i); });
  // Addresses run downwards, from BASE + 192 for element 0 to BASE for element 3, so a store in
  // plain element order cannot pass.
  for (int i = 0; i < 4; ++i) c.vr(7)[i] = BASE + 64 * (3 - i);
  c.set_mask(2, {0, 1, 3});
  EXPECT_EQ(c.exec(vword(0xB1, 2, 0, 0, 5, 7, 0)), MARK);
  EXPECT_EQ(c.peek(BASE + 192), pattern(0));
  EXPECT_EQ(c.peek(BASE + 128), pattern(1));
  EXPECT_EQ(c.peek(BASE + 64), 0x0101010101010101ULL);
  EXPECT_EQ(c.peek(BASE), pattern(3));
  EXPECT_EQ(c.marks(), 0u);
  EXPECT_EQ(c.exec(vword(0xB2, 2, 0, 0, 5, 7, 0)), MARK);
  // The 4-byte form writes the upper half of the element over the low four bytes in memory and
  // leaves the other four as the previous scatter stored them.
  EXPECT_EQ(c.peek(BASE + 192), (pattern(0) & ~0xFFFFFFFFULL) | (pattern(0) >> 32));
  c.vr(7)[0] = BASE + 1004;  // misaligned for 8 bytes
  EXPECT_EQ(c.exec(vword(0xB1, 2, 0, 0, 5, 7, 0)), MARK | MEM_ACCESS);
  EXPECT_EQ(c.peek(BASE + 1000), 0x0101010101010101ULL);
  // The 4-byte scatter had replaced the low half at this address, so finding the full pattern(1)
  // shows that the other elements are still stored when element 0 is misaligned.
  EXPECT_EQ(c.peek(BASE + 128), pattern(1));

  struct Add {
    const char* name;
    uint32_t op;
    uint64_t psw, old, element, expect;
    exe_except_t word;
  };
  // The sum 1 + 2^-60 is not representable and is expected to round up to 1 + 2^-52 with PSW bit
  // 12 set; INEXACT is reported only when bit 6 is set too. An overflow to infinity reports
  // INEXACT even without bit 6. The VLFAU element has 0xFFFF in its unused lower half, which must
  // not affect the sum.
  const Add adds[] = {
      {"VLFA 1 + 2", 0xB1, 0, dbl(1.0), dbl(2.0), dbl(3.0), MARK},
      {"VLFA inexact dropped", 0xB1, 1 << 12, dbl(1.0), dbl(0x1p-60), dbl(1.0 + 0x1p-52), MARK},
      {"VLFA inexact enabled", 0xB1, (1 << 12) | (1 << 6), dbl(1.0), dbl(0x1p-60), dbl(1.0 + 0x1p-52),
       MARK | INEXACT},
      {"VLFA overflow", 0xB1, 3 << 12, 0x7FEFFFFFFFFFFFFFULL, 0x7FEFFFFFFFFFFFFFULL, 0x7FF0000000000000ULL,
       MARK | FP_OVERFLOW | INEXACT},
      {"VLFAU", 0xB2, 0, sgl(1.5f) >> 32, sgl(2.0f) | 0xFFFF, sgl(3.5f) >> 32, MARK},
      {"VSCL ignores the flag", 0xB3, 0, 7, 0x1122334455667788ULL, 0x55667788, MARK},
  };
  for (const Add& k : adds) {
    SCOPED_TRACE(k.name);
    VecCore d;
    d.u.VL = 1;
    d.u.PSW = k.psw;
    const uint32_t width = k.op == 0xB1 ? 8 : 4;
    d.poke(BASE, 0x0101010101010101ULL);
    d.poke(BASE, k.old, width);
    d.vr(5)[0] = k.element;
    d.vr(7)[0] = BASE;
    EXPECT_EQ(d.exec(vword(k.op, 0, 0, 0, 5, 7, 1)), k.word);  // vz byte 1: the VLFA flag
    EXPECT_EQ(d.peek(BASE, width), k.expect);
  }
}

TEST(VectorScatters, FailedReadAddsNothingAndCrossingStops) {
  VecCore c;
  map_two_sizes(c.core);
  c.core.system_area->ATB[0][4] |= 4;  // protected: the check reports, nothing is added
  c.poke(0x800000, dbl(1.0));
  c.u.VL = 1;
  c.vr(5)[0] = dbl(2.0);
  c.vr(7)[0] = 0x800000;
  EXPECT_EQ(c.exec(vword(0xB1, 0, 0, 0, 5, 7, 1)), MARK | MEM_PROTECTION);
  EXPECT_EQ(c.peek(0x800000), dbl(1.0));

  c.u.VL = 3;
  c.vr(7)[0] = EDGE - 8;
  c.vr(7)[1] = EDGE;
  // This address lies on the first page size again, but it comes after the element that crossed,
  // so nothing may be stored there.
  c.vr(7)[2] = EDGE - 16;
  c.fill(5, pattern);
  EXPECT_EQ(c.exec(vword(0xB1, 0, 0, 0, 5, 7, 0)), MARK | MEM_ACCESS);
  EXPECT_EQ(c.peek(EDGE - 8), pattern(0));
  EXPECT_EQ(c.peek(EDGE), 0x0101010101010101ULL);
  EXPECT_EQ(c.peek(EDGE - 16), 0x0101010101010101ULL);
}

}  // namespace
