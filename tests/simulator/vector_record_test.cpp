// What an element-wise vector instruction leaves in the instruction record
// (the operands and result of the last element, shown by the trace line),
// in its destination and in the PSW marks, against an element-by-element model.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vector_test_support.h"

namespace {

using namespace vtest;

TEST(VectorRecord, AddAndSubtractLeaveTheLastElement) {
  struct Case {
    const char* name;
    uint32_t op;
    uint32_t xb;  // CS and the mask number
    int vl;
    std::vector<int> on;  // elements of VM[xb & 15]; unused for VM0
    int vx, vy, vz;
  };
  std::vector<int> odd, first_words, all_but_last;
  for (int i = 0; i < 256; ++i) {
    if (i % 2) odd.push_back(i);
    if (i < 128) first_words.push_back(i);
    if (i != 199) all_but_last.push_back(i);
  }
  const Case cases[] = {
      {"VADD all", 0xC8, 0, 256, {}, 3, 5, 6},
      {"VADD odd, VL 100", 0xC8, 2, 100, odd, 3, 5, 6},
      {"VADD last off", 0xC8, 2, 200, all_but_last, 3, 5, 6},
      {"VADD two words on, VL 150", 0xC8, 2, 150, first_words, 3, 5, 6},
      {"VADD Sy", 0xC8, CS | 2, 77, odd, 3, 5, 6},
      {"VADD into its y", 0xC8, 0, 256, {}, 5, 5, 6},
      {"VADD into its z", 0xC8, 2, 130, odd, 6, 5, 6},
      {"VSUB all", 0xD8, 0, 256, {}, 3, 5, 6},
      {"VSUB Sy, last off", 0xD8, CS | 2, 200, all_but_last, 3, 5, 6},
      {"VSUB into its y, VL 1", 0xD8, 2, 1, odd, 5, 5, 6},
  };
  constexpr uint64_t SY = 0x123456789ULL;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    VecCore c;
    c.u.VL = static_cast<uint64_t>(k.vl);
    c.u.SR[7] = SY;
    c.fill(k.vx, [](int i) { return 0xD0D0000000000000ULL + static_cast<uint64_t>(i); });
    c.fill(k.vy, [](int i) { return static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ULL; });
    c.fill(k.vz, [](int i) { return static_cast<uint64_t>(i) * 0xC2B2AE3D27D4EB4FULL + 1; });
    const int m = static_cast<int>(k.xb & 0xF);
    if (m) c.set_mask(m, k.on);
    // The model, element by element, from the registers before.
    std::vector<uint64_t> want(c.vr(k.vx), c.vr(k.vx) + 256);
    const std::vector<uint64_t> y(c.vr(k.vy), c.vr(k.vy) + 256), z(c.vr(k.vz), c.vr(k.vz) + 256);
    uint64_t y_opr = 0, z_opr = 0, result = 0;
    for (int i = 0; i < k.vl; ++i) {
      y_opr = (k.xb & CS) ? SY : y[i];
      z_opr = z[i];
      const bool active = (c.u.VM[m][i / 64] >> (63 - i % 64)) & 1;
      result = active ? (k.op == 0xD8 ? y_opr - z_opr : y_opr + z_opr) : 0;
      if (active) want[i] = result;
    }
    c.u.PSW = 0;
    EXPECT_EQ(c.exec(vword(k.op, k.xb, REG | 7, 0, k.vx, k.vy, k.vz)), MARK);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(c.vr(k.vx)[i], want[i]) << i;
    EXPECT_EQ(c.inst.y_opr, y_opr);
    EXPECT_EQ(c.inst.z_opr, z_opr);
    EXPECT_EQ(c.inst.result, result);
    EXPECT_EQ(c.marks(), mark_of(k.vx));
  }
}

}  // namespace
