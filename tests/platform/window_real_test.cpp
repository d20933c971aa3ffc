// The window bus of a real card, over plain memory.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "kx_window.h"

namespace {

// Checks the bus's loads, stores and atomics against a plain byte array, then its mappings against
// a temporary file read back through the descriptor.
TEST(RealWindowBus, VolatileAccessesAndAtomics) {
  KxWindowBus& bus = kx_real_window_bus();
  alignas(8) unsigned char area[32] = {};
  bus.store(area, 8, 0x8877665544332211ULL, 8);
  EXPECT_EQ(bus.load(area, 8, 1), 0x11u);
  EXPECT_EQ(bus.load(area, 10, 2), 0x4433u);
  EXPECT_EQ(bus.load(area, 12, 4), 0x88776655u);
  bus.store(area, 16, 0xAB, 1);
  EXPECT_EQ(area[16], 0xAB);
  EXPECT_EQ(bus.load(area, 9, 2), 0u) << "unaligned";
  EXPECT_EQ(bus.atomic(area, 24, KXW_XCHG, 5, 0, 8), 0u);
  EXPECT_EQ(bus.atomic(area, 24, KXW_ADD, 3, 0, 8), 5u);
  // The first operand is the new value, the second the expected one: 1 would be stored only if the
  // word were 7, but the addition left 5 + 3 = 8.
  EXPECT_EQ(bus.atomic(area, 24, KXW_CAS, 1, 7, 8), 8u) << "no swap: old is 8";
  EXPECT_EQ(bus.atomic(area, 24, KXW_CAS, 1, 8, 8), 8u);
  EXPECT_EQ(bus.load(area, 24, 8), 1u);
  EXPECT_EQ(bus.atomic(area, 24, KXW_OR, 6, 0, 4), 1u);
  EXPECT_EQ(bus.atomic(area, 24, KXW_AND, 4, 0, 2), 7u);
  EXPECT_EQ(bus.load(area, 24, 8), 4u);
}

TEST(RealWindowBus, MapsTheDeviceFileShared) {
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(ftruncate(fileno(f), 8192), 0);
  KxWindowBus& bus = kx_real_window_bus();
  void* base = bus.map(fileno(f), 4096, 4096);
  ASSERT_NE(base, MAP_FAILED);
  bus.store(base, 16, 0x1234, 8);
  uint64_t v = 0;
  // Reading at 4096 + 16 through the descriptor finds the store only because the mapping is shared
  // and starts at its file offset.
  ASSERT_EQ(pread(fileno(f), &v, 8, 4096 + 16), 8);
  EXPECT_EQ(v, 0x1234u);
  EXPECT_EQ(bus.unmap(base, 4096), 0);
  EXPECT_EQ(bus.map(-1, 4096, 0), MAP_FAILED);
  std::fclose(f);
}

}  // namespace
