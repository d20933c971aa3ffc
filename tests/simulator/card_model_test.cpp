/*
 * Checks the state model of a card directly on Node and Core, without running any instructions.
 * The tests cover construction, clearing, register numbering and masking, vector and mask access,
 * communication registers, and the layout of the register areas. Most write through a setter and
 * then read the raw area, or the reverse, so accessor and layout confirm each other. Where a node
 * gets base addresses, its registers live in the caller's memory and must remain there after the
 * node is destroyed.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "zr_node.h"

namespace {

// Flushes the C buffer before ending the capture, since text still buffered would be lost to the
// comparison. A CaptureStdout must come first.
std::string captured() {
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Every test gets a fresh two-core node with base addresses of 0, so changes cannot leak from one
// test to another.
class CardModelTest : public ::testing::Test {
 protected:
  std::unique_ptr<Node> node = std::make_unique<Node>(2, "Ref", 0, 0);
  Core& core() { return *node->cores[0]; }
};

TEST(NodeConstruction, CoreCountIsCutTo18) {
  // Asking for 20 yields 18 cores rather than a failure. Zero and negative requests below yield a
  // node with no cores.
  Node big(20, "Exp", 0, 0);
  EXPECT_EQ(big.core_count, 18u);
  for (int i = 0; i < 18; ++i) {
    ASSERT_NE(big.cores[i], nullptr);
    EXPECT_EQ(big.cores[i]->get_core_id(), i);
    EXPECT_EQ(big.cores[i]->node, &big);
  }
  Node none(0, "Ref", 0, 0);
  EXPECT_EQ(none.core_count, 0u);
  EXPECT_EQ(none.cores[0], nullptr);
  Node negative(-3, "Ref", 0, 0);
  EXPECT_EQ(negative.core_count, 0u);
}

TEST(NodeConstruction, DmaEnginesStartIdleAndMemoryEndIsDefined) {
  Node n(3, "Ref", 0, 0);
  EXPECT_EQ(n.node_reg_area->DMACTLP[0], 2u);
  for (int c = 0; c < 3; ++c)
    for (int e = 0; e < 2; ++e) EXPECT_EQ(n.node_reg_area->DMACTL_PACK[c].DMACTL[e][0], 2u);
  // Pack 3 belongs to no core of this three-core node, so it keeps 0 instead of the idle value 2.
  EXPECT_EQ(n.node_reg_area->DMACTL_PACK[3].DMACTL[0][0], 0u);
  EXPECT_EQ(n.memory_end, 0u);
  EXPECT_EQ(n.mode, "Ref");
  EXPECT_EQ(n.card, 0);
  for (Node* p : n.peers) EXPECT_EQ(p, nullptr);
}

TEST_F(CardModelTest, Vm00IsAllOnesAfterClearAndCannotBeCleared) {
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(core().get_vmr(0, i));
  // A write to mask 0 is ignored: the bit still reads as set.
  core().set_vmr(0, 17, false);
  EXPECT_TRUE(core().get_vmr(0, 17));
  // The flag decides what mask 0 holds after a clear: 1 leaves it all zeros, 0 brings back all
  // ones.
  core().clear_svr(1);
  for (int i = 0; i < 256; ++i) ASSERT_FALSE(core().get_vmr(0, i));
  core().clear_svr(0);
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(core().get_vmr(0, i));
}

// A clear empties every register area wherever it was written: the first
// and last bytes, both sides of 4 KiB boundaries (areas need not start on
// one) and the middle; VM0 comes back as the flag says.
TEST_F(CardModelTest, ClearEmptiesEveryAreaWhereverItWasWritten) {
  Node& n = *node;
  Core& c = core();
  // The byte range of mask 0, the one place where a clear may leave ones. With VM at word 768 and
  // four words per mask, it runs from byte 6144 up to 6176.
  const size_t vm0 = offsetof(user_reg_pre_t, VM), vm0_end = vm0 + sizeof c.user_area->VM[0];
  struct Area {
    const char* name;
    void* at;
    size_t size;
  };
  const Area areas[] = {
      {"user", c.user_area, sizeof *c.user_area},       {"exs", c.exs_page, sizeof *c.exs_page},
      {"system", c.system_area, sizeof *c.system_area}, {"sys60", c.sys60_area, sizeof *c.sys60_area},
      {"common", n.common_area, sizeof *n.common_area}, {"node", n.node_reg_area, sizeof *n.node_reg_area},
  };
  // Both flag values run on the same node, so the second pass also starts from areas that were
  // already cleared once.
  for (char flag : {0, 1}) {
    for (const Area& a : areas) {
      uint8_t* b = static_cast<uint8_t*>(a.at);
      // Offsets beyond an area are dropped by the check below. That also covers a subtraction that
      // would wrap for a very small area, since it gives a huge offset.
      for (size_t off : {size_t{0}, size_t{7}, size_t{4079}, size_t{4080}, size_t{4095}, size_t{4096}, size_t{65535},
                         a.size / 2, a.size - 17, a.size - 16, a.size - 1})
        if (off < a.size) b[off] = 0x5a;
    }
    // The list mixes areas reached through the core with areas reached through the node, so both
    // clears must run before the check.
    c.clear_svr(flag);
    n.clear_svr();
    for (const Area& a : areas) {
      const uint8_t* b = static_cast<const uint8_t*>(a.at);
      // Counting the leftovers gives one message per area instead of one per byte.
      size_t left = 0;
      for (size_t i = 0; i < a.size; ++i) {
        // Ones are expected just for flag 0, in the user area and inside the range of mask 0; any
        // other byte must be 0.
        const bool ones = flag == 0 && a.at == c.user_area && i >= vm0 && i < vm0_end;
        if (b[i] != (ones ? 0xff : 0)) ++left;
      }
      EXPECT_EQ(left, 0u) << a.name << " flag " << int(flag);
    }
  }
}

// Element i sits in word i / 64 at bit 63 - i % 64, counted from the top. Element 65 is thus word
// 1, bit 62, and element 255 is word 3, bit 0.
TEST_F(CardModelTest, VectorMaskBitOrder) {
  // Mask number -1 stands for no mask and reads as set for every element.
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(core().get_vmr(-1, i));
  core().set_vmr(3, 0, true);
  EXPECT_EQ(core().user_area->VM[3][0], 0x8000000000000000ULL);
  core().set_vmr(3, 255, true);
  EXPECT_EQ(core().user_area->VM[3][3], 1u);
  core().set_vmr(3, 65, true);
  EXPECT_EQ(core().user_area->VM[3][1], 0x4000000000000000ULL);
  EXPECT_TRUE(core().get_vmr(3, 65));
  EXPECT_FALSE(core().get_vmr(3, 64));
  core().set_vmr(3, 0, false);
  EXPECT_EQ(core().user_area->VM[3][0], 0u);
  // The word view of the mask register.
  EXPECT_EQ(core().get_vreg(KX_VMR, 3, 1), 0x4000000000000000ULL);
  // VM m lies at word 768 + 4m of the user area.
  EXPECT_EQ(reinterpret_cast<uint64_t*>(core().user_area)[768 + 12 + 3], 1u);
}

// Ties register numbers to words of the user area. Numbers 37 to 100 are a block from word 640 on:
// 100 gives 640 + 63 = 703.
TEST_F(CardModelTest, ScalarRegisterNumbers) {
  struct Case {
    int number;
    size_t word;  // user-area word, or SIZE_MAX for none
  };
  const Case cases[] = {
      {0, 0},     {1, 519},  {2, 1},    {22, 21},  {25, 514}, {26, 515}, {27, 516}, {28, 517},
      {29, 524},  {30, 525}, {32, 520}, {35, 523}, {37, 640}, {100, 703},
  };
  uint64_t* words = reinterpret_cast<uint64_t*>(core().user_area);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // Adding the number makes each value distinct, so a write that lands on another register's
    // word is noticed.
    const uint64_t v = 0x0123456789ABC0ULL + static_cast<uint64_t>(c.number);
    core().set_sreg(static_cast<kx_s_regs>(c.number), v);
    EXPECT_EQ(words[c.word], v);
    EXPECT_EQ(core().get_sreg(static_cast<kx_s_regs>(c.number)), v);
  }
  // The mask table allows just 0x8000FF for EXS, but this setter does not apply it.
  core().set_sreg(KX_EXS, ~0ULL);
  EXPECT_EQ(core().exs_page->EXS, ~0ULL) << "EXS is written unmasked";
  EXPECT_EQ(core().get_sreg(KX_EXS), ~0ULL);
}

TEST_F(CardModelTest, UnnumberedRegistersReadZeroAndWriteNothing) {
  user_reg_pre_t before;
  std::memcpy(&before, core().user_area, sizeof before);
  // 36 is the gap between the numbers 35 and 37 in the table above, and 101 follows the last one,
  // 100.
  for (int n : {36, 101, 500, -1}) {
    core().set_sreg(static_cast<kx_s_regs>(n), ~0ULL);
    EXPECT_EQ(core().get_sreg(static_cast<kx_s_regs>(n)), 0u);
  }
  // Compares the whole user area, so a stray write to any register in it fails the test.
  EXPECT_EQ(std::memcmp(&before, core().user_area, sizeof before), 0);
}

TEST_F(CardModelTest, PswAndSarAreMaskedNotMerged) {
  core().user_area->PSW = 0x0000000000000000ULL;
  core().set_sreg(KX_PSW, ~0ULL);
  EXPECT_EQ(core().get_sreg(KX_PSW), 0xCD00FFFF00003FFFULL);
  // The top half-word 0x1234 has no bit in common with the mask's 0xCD00, so the result is 0.
  // Merging would have kept the bits of the previous write.
  core().set_sreg(KX_PSW, 0x1234000000000000ULL);
  EXPECT_EQ(core().get_sreg(KX_PSW), 0x0000000000000000ULL) << "bits outside the mask become 0";
  core().set_sreg(KX_SAR, ~0ULL);
  EXPECT_EQ(core().get_sreg(KX_SAR), 0x8000FFFFFFFFFFFFULL);
}

TEST_F(CardModelTest, CounterOverflowBitMovesToBit63) {
  // Bit 60 is the carry out of a 60-bit count. It is stored as bit 63 and cleared at its old
  // place, so the count of 5 stays readable.
  core().set_sreg(KX_PMC00, (1ULL << 60) + 5);
  EXPECT_EQ(core().user_area->PMC[0], (1ULL << 63) + 5);
  EXPECT_EQ(core().get_sreg(KX_PMC00), (1ULL << 63) + 5);
  // Without a carry the value is stored unchanged, here in the last counter.
  core().set_sreg(static_cast<kx_s_regs>(KX_PMC00 + 20), 7);
  EXPECT_EQ(core().user_area->PMC[20], 7u);
}

TEST_F(CardModelTest, VectorElementsHonourTheMaskAndMarkTheGroup) {
  // Cleared so that the group marker is the sole bit set in the next comparison.
  core().user_area->PSW = 0;
  // The arguments are value, register, element and mask number. The masked-off element keeps its
  // 0, but its group is still marked.
  core().set_vreg(KX_VR, 0xAA, 5, 3, 2);  // bit 3 of VM2 is clear
  EXPECT_EQ(core().get_vreg(KX_VR, 5, 3), 0u);
  // Four registers form a group, and group g is marked at bit 47 - g: register 5 is in group 1,
  // bit 46, and register 63 in group 15, bit 32.
  EXPECT_EQ(core().user_area->PSW, 1ULL << 46) << "group 1 (VR4-VR7) marked modified";
  core().set_vmr(2, 3, true);
  core().set_vreg(KX_VR, 0xAA, 5, 3, 2);
  EXPECT_EQ(core().get_vreg(KX_VR, 5, 3), 0xAAu);
  core().set_vreg(KX_VR, 0xBB, 63, 255, -1);
  EXPECT_EQ(core().user_area->VR[63][255], 0xBBu);
  EXPECT_TRUE(core().user_area->PSW & (1ULL << 32));
  // For mask registers the setter takes an element number, 0 to 255, and changes one bit, while
  // get_vreg takes a word number, 0 to 3.
  core().set_vreg(KX_VMR, 1, 4, 200, -1);
  EXPECT_TRUE(core().get_vmr(4, 200));
  core().set_vreg(KX_VMR, 0, 4, 200, -1);
  EXPECT_FALSE(core().get_vmr(4, 200));
}

TEST_F(CardModelTest, OutOfRangeVectorAccessIsRefused) {
  const user_reg_pre_t* u = core().user_area;
  // Kept to show that a refused write does not mark a group as modified either.
  const uint64_t psw = u->PSW;
  core().set_vreg(KX_VR, 1, 64, 0, -1);
  core().set_vreg(KX_VR, 1, 0, 256, -1);
  core().set_vmr(16, 0, true);
  EXPECT_EQ(u->PSW, psw);
  EXPECT_EQ(core().get_vreg(KX_VR, 64, 0), 0u);
  // Index 4 is a word number here and the first past the four words of a mask.
  EXPECT_EQ(core().get_vreg(KX_VMR, 0, 4), 0u);
  EXPECT_FALSE(core().get_vmr(16, 0));
  testing::internal::CaptureStdout();
  EXPECT_EQ(core().get_vreg(static_cast<kx_v_regs>(2), 0, 0), 0u);
  core().set_vreg(static_cast<kx_v_regs>(7), 1, 0, 0, -1);
  // The read and the write each print one line, so both are seen to reject an unknown register
  // kind.
  EXPECT_EQ(captured(), "Error: Unimplemented SVR\nError: Unimplemented SVR\n");
}

TEST_F(CardModelTest, SystemRegistersAndCommunicationRegisters) {
  core().set_sys_reg(KX_CRD2, ~0ULL);
  EXPECT_EQ(core().get_sys_reg(KX_CRD2), ~0ULL) << "unmasked";
  // 4 follows the last of the four CRD registers: it reads 0, and the write after it must have no
  // effect.
  EXPECT_EQ(core().get_sys_reg(static_cast<kx_sys_regs>(4)), 0u);
  core().set_sys_reg(static_cast<kx_sys_regs>(4), 1);

  uint64_t out = 0x55;
  // Clearing bit 63 disables the CRD. Accesses through it then return an exception code and leave
  // the output word as it was.
  core().set_sys_reg(KX_CRD1, 0);
  EXPECT_EQ(core().get_comreg_val(0x20, &out), 0x1000000000000000ULL);
  EXPECT_EQ(out, 0x55u);
  EXPECT_EQ(core().set_comreg_val(0x20, 9), zrexc::MEM_ACCESS);

  // CRD1 enabled, page 3: address bits 6-5 = 1 select CRD1, bits 4-0 the register.
  core().set_sys_reg(KX_CRD1, (1ULL << 63) | 3);
  // Address 0x27 is binary 01 00111: the field 1 selects CRD1 and the low bits give register 7.
  // With page 3 this is register 3 * 32 + 7 = 103 of the node.
  EXPECT_EQ(core().set_comreg_val(0x20 | 7, 0xC0FFEE), 0u);
  EXPECT_EQ(node->get_cr(3 * 32 + 7), 0xC0FFEEu);
  EXPECT_EQ(node->common_area->CR[3][7], 0xC0FFEEu);
  EXPECT_EQ(core().get_comreg_val(0x27, &out), 0u);
  EXPECT_EQ(out, 0xC0FFEEu);
  // 1024 is the first number past 32 pages of 32 registers. Reading it gives 0, and a write to a
  // bad number returns 1.
  EXPECT_EQ(node->get_cr(1024), 0u);
  EXPECT_EQ(node->set_cr(-1, 1), 1);
}

// Checks the mask tables themselves, which hold the writable bits of each register. The entries
// favour first and last elements of arrays, where a fill loop with a wrong bound would show.
TEST_F(CardModelTest, WriteMasks) {
  struct Case {
    const char* name;
    const uint64_t* word;
    uint64_t mask;
  };
  const Node& n = *node;
  const Case cases[] = {
      {"USRCC", &n.user_mask->USRCC, 0x0FFFFFFFFFFFFFFFULL},
      {"PMC20", &n.user_mask->PMC[20], 0x8FFFFFFFFFFFFFFFULL},
      {"TMP_ICE", &n.user_mask->TMP_ICE, ~0ULL},
      {"PSW", &n.user_mask->PSW, 0xCD00FFFF00003FFFULL},
      {"IC", &n.user_mask->IC, 0x0000FFFFFFFFFFF8ULL},
      {"ICE", &n.user_mask->ICE, 0x0000FFFFFFFFFFF8ULL},
      {"VIXR", &n.user_mask->VIXR, 0x3FULL},
      {"VL", &n.user_mask->VL, 0x3FFULL},
      {"SAR", &n.user_mask->SAR, 0x8000FFFFFFFFFFFFULL},
      {"PVL32", &n.user_mask->PVL32, 0x7FFULL},
      {"PVL16", &n.user_mask->PVL16, ~0ULL},
      {"SR63", &n.user_mask->SR[63], ~0ULL},
      {"EXS", &n.exs_mask_page->EXS, 0x8000FFULL},
      {"EXS page rest", &n.exs_mask_page->padding[3], ~0ULL},
      {"ATB 31/255", &n.system_mask->ATB[31][255], 0x0000FFFFFFFFFEE7ULL},
      {"ATBD 0", &n.system_mask->ATBD[0], 0x0000FFFFFFFFF007ULL},
      {"CRD3", &n.system_mask->CRD[3], 0x800000000000001FULL},
      {"EXSRAR", &n.sys60_mask->EXSRAR, 0x000FFFFFFFFFFFF9ULL},
      {"HCR", &n.sys60_mask->HCR, ~0ULL},
      {"JIDR", &n.sys60_mask->JIDR, 0xFFULL},
      {"DIDR", &n.sys60_mask->DIDR, 0xFFULL},
      {"PCIATB", &n.common_mask->PCIATB[5], ~0ULL},
      {"DMAATB 255/255", &n.common_mask->DMAATB[255][255], 0x000FFFFFFFFFFEE7ULL},
      {"DMAATBD 255", &n.common_mask->DMAATBD[255], 0x0000FFFFFFFFF007ULL},
      {"CR", &n.common_mask->CR[0][0], ~0ULL},
      {"STM", &n.node_reg_mask->STM, 0x0FFFFFFFFFFFFFFFULL},
      {"SYNC", &n.node_reg_mask->SYNC, 0x00FFFFFFFFFFFFFFULL},
      {"TPHBP", &n.node_reg_mask->TPHBP, 0xFFULL},
      {"TPHT15", &n.node_reg_mask->TPHT[15], 0xFULL},
      {"CPMC255", &n.node_reg_mask->CPMC[255], 0x8FFFFFFFFFFFFFFFULL},
      {"CPMMR31", &n.node_reg_mask->CPMMR[31], 0xFF00000000000000ULL},
      {"PCIEXC0", &n.node_reg_mask->PCIEXC[0], 0x8E00FFFF00000000ULL},
      {"PCIEXC1", &n.node_reg_mask->PCIEXC[1], 0x800FFFFFFFFFFFFFULL},
      {"DMADESP 127 w1", &n.node_reg_mask->DMADESP[127].word[1], 0x0000E77F1FFFFFFCULL},
      {"DMADESP 0 w0", &n.node_reg_mask->DMADESP[0].word[0], 0xFFFF00000000000FULL},
      {"DMADESP 5 w3", &n.node_reg_mask->DMADESP[5].word[3], 0x000FFFFFFFFFFFFCULL},
      {"DMACTLP 1", &n.node_reg_mask->DMACTLP[1], 0x800000000000007FULL},
      {"DMADES 63/127 w1", &n.node_reg_mask->DMADES[63][127].word[1], 0x0F0FE00F1FFFFFFCULL},
      {"DMADES 0/0 w2", &n.node_reg_mask->DMADES[0][0].word[2], 0x0000FFFFFFFFFFFCULL},
      {"DMACTL 31/1 w0", &n.node_reg_mask->DMACTL_PACK[31].DMACTL[1][0], 0x3ULL},
      {"DMACTL 31/1 w1", &n.node_reg_mask->DMACTL_PACK[31].DMACTL[1][1], 0x800000000000007FULL},
      {"DMAJIDR 17/1", &n.node_reg_mask->DMACTL_PACK[17].DMAJIDR[1], 0xFFULL},
      {"PCISYAR3", &n.node_reg_mask->PCISYAR[3], 0x0000FFFFFFFFFFF9ULL},
      {"PCISYMR0", &n.node_reg_mask->PCISYMR[0], 0x0000FFFFFFFFFFF9ULL},
      {"INTVEC", &n.node_reg_mask->INTVEC[0], ~0ULL},
  };
  for (const Case& c : cases) EXPECT_EQ(*c.word, c.mask) << c.name;
  // Byte offsets of the node register masks follow the card's layout.
  const auto* base = reinterpret_cast<const uint8_t*>(n.node_reg_mask);
  // Copied by byte offset rather than through the structure, so that the layout is checked as well
  // as the value. Here it is word 1 of the last 32-byte descriptor in the last 4 KiB block, at
  // 0x4FFE8.
  uint64_t w;
  std::memcpy(&w, base + 0x10000 + 0x1000 * 63 + 32 * 127 + 8, 8);
  EXPECT_EQ(w, 0x0F0FE00F1FFFFFFCULL);
  std::memcpy(&w, base + 0x50000 + 0x1000 * 31 + 0x28, 8);
  EXPECT_EQ(w, 0xFFULL);
}

TEST(NodeWithBases, AreasLieInCallerMemoryAtTheirOffsets) {
  // Per-core areas repeat every 0x100000 bytes in the first space and every 0x10000 in the second.
  // The shared areas follow at 0x2000000 and 0x200000, which is 32 such steps.
  const size_t space2 = 0x2000000 + 0x200000;
  const size_t space4 = 0x200000 + 0x100000;
  // Zeroed memory, so the words checked at the end can come from nothing but the node.
  auto* s2 = static_cast<uint8_t*>(std::calloc(1, space2));
  auto* s4 = static_cast<uint8_t*>(std::calloc(1, space4));
  ASSERT_TRUE(s2 && s4);
  {
    // The scope ends the node's life before the final checks, while the test keeps ownership of
    // both blocks.
    Node n(2, "Ref", reinterpret_cast<uint64_t>(s2), reinterpret_cast<uint64_t>(s4));
    // Core 1 is used because core 0 would sit at offset 0 and hide a wrong stride.
    Core& c1 = *n.cores[1];
    EXPECT_EQ(reinterpret_cast<uint8_t*>(c1.user_area), s2 + 0x100000);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(c1.system_area), s2 + 0x180000);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(c1.exs_page), s4 + 0x10000);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(c1.sys60_area), s4 + 0x11000);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(n.common_area), s2 + 0x2000000);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(n.node_reg_area), s4 + 0x200000);
    c1.set_sreg(KX_IC, 0x1000);
    c1.set_sreg(KX_EXS, 0xE1);
    // Register 33 is page 1, register 1, since a page has 32 registers.
    n.set_cr(33, 0x77);
    // Overwriting the image where the mutex would lie cannot break the lock.
    std::memset(s2 + 0x100000 + 0x60000, 0xFF, 0x2000);
    { std::lock_guard<CoreMutex> lock(*c1.core_mutex); }
  }
  uint64_t w;
  std::memcpy(&w, s2 + 0x100000 + 514 * 8, 8);
  // Word 514 of core 1's user area, read after the node is gone.
  EXPECT_EQ(w, 0x1000u) << "final register state stays in the caller's memory";
  std::memcpy(&w, s4 + 0x10000, 8);
  EXPECT_EQ(w, 0xE1u);
  // Pages of communication registers lie 0x1000 bytes apart, so page 1, register 1 is at 0x1000 +
  // 8 from their start.
  std::memcpy(&w, s2 + 0x2000000 + 0x100000 + 0x1000 + 8, 8);
  EXPECT_EQ(w, 0x77u);
  // Freed by the test, after the node that used the memory has been destroyed.
  std::free(s2);
  std::free(s4);
}

}  // namespace
