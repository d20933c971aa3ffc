// Loading one core of a case: the order and sources of the memory areas,
// the data-size and constant-data rules, and the register load with the DMA
// descriptor registers.
#include <cstdio>
#include <vector>

#include "load_test_util.h"
#include "wq_dma.h"
#include "wq_setenv.h"

// Each returns the start of a table in which the cores' parts lie 0x12000 bytes apart.
uint64_t* get_vld_topadrs_ptr(int slot);
uint64_t* get_vst_topadrs_ptr(int slot);
uint64_t* get_vld_dist_ptr(int slot);
uint64_t* get_vst_dist_ptr(int slot);

namespace {

// A core other than 0, so that a forgotten per-core offset would pick up the wrong data.
constexpr int kCore = 2;

// The fixture fills the source buffers with recognizable patterns and gives each target area its
// own place in card memory. load then runs the loader for kCore on the "ref" side, and at reads an
// area back for comparison with w, which reads the source.
class Loader : public ::testing::Test {
 protected:
  void SetUp() override {
    clean_case();
    data_.assign(32 * INIT_MEMORY_SLOT / 4, 0);
    // The multiplier is odd, so no two indexes give the same 32-bit value and a wrong source
    // offset shows.
    for (size_t i = 0; i < data_.size(); ++i) data_[i] = static_cast<uint32_t>(i * 2654435761u);
    // One slot more than 32 cores, because the second part of a core's area runs 4 KiB into the
    // following slot.
    vldvst_.assign(33 * VLDVST_SLOT / 4, 0);
    for (size_t i = 0; i < vldvst_.size(); ++i) vldvst_[i] = static_cast<uint32_t>(0x70000000 + i);
    wq_load_src.init_memory_data = data_.data();
    wq_load_src.vldvst_data = vldvst_.data();
    wq_load_src.cancel_vldmd = 1;
    // The areas start at 4 GiB and lie 16 MiB apart, so even 8 MiB of data can't run into the next
    // one.
    const uint64_t b = 0x100000000ULL;
    inst_area[kCore] = area_at(b);
    bran_area[kCore] = area_at(b + 0x1000000);
    vldvst_d_area[kCore] = area_at(b + 0x2000000);
    fix_d_area[kCore] = area_at(b + 0x3000000);
    flt_d_area[kCore] = area_at(b + 0x4000000);
    rnd_d_area[kCore] = area_at(b + 0x5000000);
    lvect_d_area[kCore] = area_at(b + 0x6000000);
    br_ex_d_area[kCore] = area_at(b + 0x7000000);
    vstvsc_d_area[kCore] = area_at(b + 0x8000000);
    hma_d_area = area_at(b + 0x9000000);
    // The size code and the byte count describe the same 16 KiB and have to be changed together.
    Parameter.dat_sz = pv::KB16;
    Parameter.dat_sz_byte = 0x4000;
    Parameter.constd = pv::NO;
    Parameter.cmb_no = 100;
  }
  void TearDown() override {
    wq_exit_hook = nullptr;
    // The source pointers lead into this fixture's vectors and must not outlive them.
    std::memset(&wq_load_src, 0, sizeof wq_load_src);
  }
  const uint32_t* block(int core) const { return data_.data() + core * INIT_MEMORY_SLOT / 4; }
  // The first 32-bit word is the high half: byte 8 gives p[2] in the upper and p[3] in the lower
  // 32 bits.
  static uint64_t w(const uint32_t* p, uint64_t byte) { return (static_cast<uint64_t>(p[byte / 4]) << 32) | p[byte / 4 + 1]; }
  uint64_t at(const TEST_AREA_ADRS& a, uint64_t off) { return load8(h.mem(), data8b_value(a.adrs) + off); }
  void load(int first = 0, int card = 0) { wq_if_all_wr(h.node, kCore, "ref", first, card); }
  std::vector<uint32_t> data_, vldvst_;
  NodeHolder h;
};

TEST_F(Loader, AreasComeFromTheirSources) {
  // Limits the branch part to 16 bytes, so the word at 8 holds entries 3 and 4 and the word at 16
  // keeps the memory's initial fill.
  br_rel_adr_buf[kCore] = 16;
  uint32_t* br = reinterpret_cast<uint32_t*>(Mkbrin_b[0][kCore]);
  br[0] = 1, br[1] = 2, br[2] = 3, br[3] = 4;
  load();
  const uint32_t* blk = block(kCore);
  EXPECT_EQ(at(bran_area[kCore], 8), 0x0000000300000004ULL);
  EXPECT_EQ(at(bran_area[kCore], 16), 0x0101010101010101ULL);
  // The last word of the 16 KiB is loaded and the one after it is not, so the copy stops exactly
  // at the data size.
  EXPECT_EQ(at(fix_d_area[kCore], 0x3ff8), w(blk, 0x3ff8));
  EXPECT_EQ(at(fix_d_area[kCore], 0x4000), 0x0101010101010101ULL);
  // Each area reads from its own offset in the core's block: 0x180000 here, 0x280000 for
  // lvect_d_area, and the very start for vstvsc_d_area, which is longer than the data size.
  EXPECT_EQ(at(flt_d_area[kCore], 0x10), w(blk, 0x180010));
  EXPECT_EQ(at(lvect_d_area[kCore], 0x8), w(blk, 0x280008));
  EXPECT_EQ(at(lvect_d_area[kCore], 0x10008), w(blk, 0x290008));
  EXPECT_EQ(at(vstvsc_d_area[kCore], 0xfff8), w(blk, 0xfff8));
  // The vector load/store area: the core's 8 KiB slot, then from 4 KiB into it.
  const uint32_t* v = vldvst_.data() + kCore * VLDVST_SLOT / 4;
  EXPECT_EQ(at(vldvst_d_area[kCore], 0x1ff8), w(v, 0x1ff8));
  // The second part restarts 0x1000 into the slot, so area offset 0x3ff8 comes from slot offset
  // 0x2ff8.
  EXPECT_EQ(at(vldvst_d_area[kCore], 0x2000), w(v, 0x1000));
  EXPECT_EQ(at(vldvst_d_area[kCore], 0x3ff8), w(v, 0x2ff8));  // first half of the next slot
  // Branch trace part zeroed, and the first 64 KiB of card memory.
  EXPECT_EQ(at(br_ex_d_area[kCore], 0x25800), 0u);
  EXPECT_EQ(at(br_ex_d_area[kCore], 0x25800 + 0x4fff8), 0u);
  EXPECT_EQ(at(br_ex_d_area[kCore], 0x25800 + 0x50000), 0x0101010101010101ULL);
  EXPECT_EQ(at(br_ex_d_area[kCore], 0x257f8), 0x0101010101010101ULL);
  EXPECT_EQ(load8(h.mem(), 0xfff8), 0u);
  EXPECT_EQ(load8(h.mem(), 0x10000), 0x0101010101010101ULL);
  // clean_case doesn't clear this buffer, so the test removes its own entries.
  std::memset(br, 0, 16);
}

TEST_F(Loader, EightMiBDataHoldsThirtyTwoCopies) {
  Parameter.dat_sz = pv::MB8;
  Parameter.dat_sz_byte = 0x800000;
  Parameter.constd = pv::HI;
  exc_run_chkgrp = 2;  // would be all ones; no effect with 8 MiB data
  load();
  const uint32_t* blk = block(kCore);
  // Each copy is 0x40000 bytes, and 32 of them make 0x800000. The offsets test the first, second
  // and last word of each copy.
  for (uint64_t k = 0; k < 32; ++k)
    for (uint64_t off : {0ULL, 0x8ULL, 0x3fff8ULL}) {
      ASSERT_EQ(at(fix_d_area[kCore], k * 0x40000 + off), w(blk, off)) << k;
      ASSERT_EQ(at(flt_d_area[kCore], k * 0x40000 + off), w(blk, 0x180000 + off)) << k;
    }
  EXPECT_EQ(at(fix_d_area[kCore], 0x800000), 0x0101010101010101ULL);
}

struct ConstdCase {
  uint8_t mode;
  int counter;
  int pattern;  // 1 ones, 0 zeros, -1 data
};
// For HI, counters 2 and 6 give ones and 4 gives zeros, while odd ones leave the data alone. For
// LO the same happens at 8, 24 and 16, and 2 leaves the data alone.
const ConstdCase kConstd[] = {
    {pv::HI, 2, 1}, {pv::HI, 6, 1}, {pv::HI, 4, 0}, {pv::HI, 1, -1}, {pv::HI, 3, -1},
    {pv::LO, 8, 1}, {pv::LO, 24, 1}, {pv::LO, 16, 0}, {pv::LO, 2, -1}, {pv::NO, 0, -1},
};

TEST_F(Loader, ConstantDataFollowsTheCaseCounter) {
  // The constant pattern replaces scalar registers as well as memory, so SR[40] needs a known
  // value to keep in the data cases.
  InitialApRegDataArea[kCore].sreg[40] = data8b_of(0x123456789ULL);
  for (const ConstdCase& c : kConstd) {
    // Without fresh memory the pattern of the previous case could pass for this one's.
    h.node->refresh_mem();
    Parameter.constd = c.mode;
    exc_run_chkgrp = c.counter;
    load();
    const uint64_t want = c.pattern == 1 ? ~0ULL : c.pattern == 0 ? 0 : w(block(kCore), 0x3ff0);
    EXPECT_EQ(at(fix_d_area[kCore], 0x3ff0), want) << int(c.mode) << " " << c.counter;
    const uint64_t sr = c.pattern == 1 ? ~0ULL : c.pattern == 0 ? 0 : 0x123456789ULL;
    EXPECT_EQ(h.node->cores[kCore]->user_area->SR[40], sr);
  }
}

// The long-distance blocks: n bytes at each of the four 0x12000 offsets.
struct CmbCase {
  int cmb_no;
  uint64_t bytes;
};
// Below 45000 each table gets cmb_no / 5 entries of 8 bytes: 44999 gives 8999 entries, 9 and 5
// give one, 4 gives none. From 45000 on the whole 0x12000 bytes are copied, more than the division
// would give.
const CmbCase kCmb[] = {{45000, 0x12000}, {60000, 0x12000}, {44999, 8999 * 8}, {9, 8}, {5, 8}, {4, 0}};

TEST_F(Loader, LongDistanceBlockSizeFollowsCmbNo) {
  uint64_t* tabs[4] = {get_vld_topadrs_ptr(0), get_vst_topadrs_ptr(0), get_vld_dist_ptr(0), get_vst_dist_ptr(0)};
  // The top 16 bits name the table and the low bits the entry, so a mix-up of tables or cores can
  // be told from a wrong length.
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 0x12000 / 8; ++i) {
      // The generator keeps its entries as DATA8B (high word first).
      const DATA8B e = data8b_of(0x1111000000000000ULL * (t + 1) + i);
      std::memcpy(&tabs[t][kCore * 0x12000 / 8 + i], &e, 8);
    }
  for (const CmbCase& c : kCmb) {
    h.node->refresh_mem();
    Parameter.cmb_no = c.cmb_no;
    load();
    for (int t = 0; t < 4; ++t) {
      const uint64_t base = 0x12000ULL * t;
      // With no bytes there is no last entry to look at, and computing it would wrap below zero.
      if (c.bytes > 0) {
        const uint64_t last = c.bytes - 8;
        const uint64_t want = 0x1111000000000000ULL * (t + 1) + last / 8;
        EXPECT_EQ(at(rnd_d_area[kCore], base + last), want) << c.cmb_no << " table " << t;
      }
      // A full block is followed directly by the next table, so the initial fill can be expected
      // only after a shorter one.
      if (c.bytes < 0x12000) {
        EXPECT_EQ(at(rnd_d_area[kCore], base + c.bytes), 0x0101010101010101ULL) << c.cmb_no << " table " << t;
      }
    }
  }
}

// The 16 user bytes replace just the start of the area; from byte 16 the core's normal data
// continue.
TEST_F(Loader, UserDataOverlaysTheVstVscArea) {
  user_datav[kCore] = 1;
  user_datasz[kCore] = 16;
  for (int i = 0; i < 16; ++i) user_data_buff[kCore][i] = static_cast<unsigned char>(0x10 + i);
  load();
  uint32_t u[4];
  // Reads the bytes as 32-bit words in host order, as the expected value pairs u[2] and u[3] with
  // the first one high.
  std::memcpy(u, user_data_buff[kCore], 16);
  EXPECT_EQ(at(vstvsc_d_area[kCore], 8), (static_cast<uint64_t>(u[2]) << 32) | u[3]);
  EXPECT_EQ(at(vstvsc_d_area[kCore], 16), w(block(kCore), 16));
  user_datav[kCore] = 0;
}

TEST_F(Loader, KxinstNoTakesTheFirstCardsProgram) {
  Parameter.kxinst = pv::NO;
  nd_first = 1;
  // The tables hold 32 cores per card, so card 3's entry for this core is at 3 * 32 + 2. Both
  // cards get a program, so the result shows which was taken.
  check_inst_cnt[1 * 32 + kCore] = 5;
  check_inst_cnt[3 * 32 + kCore] = 5;
  uint32_t* p1 = reinterpret_cast<uint32_t*>(Mkinst_b[1][kCore]);
  uint32_t* p3 = reinterpret_cast<uint32_t*>(Mkinst_b[3][kCore]);
  p1[0] = 0x11, p1[1] = 0x12, p3[0] = 0x33, p3[1] = 0x34;
  NodeHolder card3(3);
  wq_if_all_wr(card3.node, kCore, "ref", 0, 3);
  EXPECT_EQ(load8(card3.mem(), data8b_value(inst_area[kCore].adrs)), 0x0000001100000012ULL);
  // The program buffers and nd_first are global, and clean_case doesn't reset them directly.
  p1[0] = p1[1] = p3[0] = p3[1] = 0;
  nd_first = -1;
}

TEST_F(Loader, NodeWideDataOnlyWithFirst) {
  static std::vector<uint32_t> dma(0x2000);
  // Each word holds its index, so starting at byte 0x10 gives words 4 and 5 at the target.
  for (size_t i = 0; i < dma.size(); ++i) dma[i] = static_cast<uint32_t>(i);
  uint32_t* saved = dma_random_data;
  dma_random_data = dma.data();
  kx_padr_mem_ofs = 0x30000000;
  dmadat_offs = 0x13;  // two low bits cleared: from byte 0x10
  dmadat_size = 0x100;
  hma_test_sz = 0;
  // Without first nothing may be written. This has to run before load(1), since both use the same
  // node.
  load(0);
  EXPECT_EQ(load8(h.mem(), 0x30000000), 0x0101010101010101ULL);
  load(1);
  EXPECT_EQ(load8(h.mem(), 0x30000000), (4ULL << 32) | 5);
  EXPECT_EQ(load8(h.mem(), 0x30000100), 0x0101010101010101ULL);
  dma_random_data = saved;
}

TEST_F(Loader, CancelledVectorLoadModeWritesNoTestModeArea) {
  // find_page takes the address in 64 KiB units and gives null for a page that was never written.
  // The cancelled load therefore has to come first on this node.
  test_area_tp = data8b_of(0x200000000ULL);
  total_test_sz = data8b_of(0x61a0000);
  wq_load_src.cancel_vldmd = 1;
  load();
  EXPECT_EQ(h.mem()->find_page(0x200000000ULL >> 16), nullptr);
  wq_load_src.cancel_vldmd = 0;
  load();
  EXPECT_NE(h.mem()->find_page(0x200000000ULL >> 16), nullptr);
}

// ---- registers --------------------------------------------------------------

class RegLoad : public Loader {
 protected:
  void SetUp() override {
    Loader::SetUp();
    AP_INIT_REGS& img = InitialApRegDataArea[kCore];
    std::memset(&img, 0, sizeof img);
    // All bits are set, so the test can see which ones the load lets through to PSW.
    img.psw_up = 0xffffffff;
    img.psw_lw = 0xffffffff;
    img.icc_up = 0x1;
    img.icc_lw = 0x2000;
    // The image keeps VL shifted left by 6 and VIXR by 2, and the load has to undo both.
    img.vl = static_cast<uint16_t>(200 << 6);
    img.vixr = static_cast<uint8_t>(37 << 2);
    for (int i = 0; i < 64; ++i) img.sreg[i] = data8b_of(0x1000ULL + i);
    // Control registers from 0x160 up to but not including 0x180, through directory entry 2.
    Test_cr_info[kCore] = {0x160, 0x180, 2};
    cr_.assign(2048, 0);
    // Each register takes two words, high first, so its value goes in the odd one.
    for (int n = 0; n < 1024; ++n) cr_[2 * n + 1] = static_cast<uint32_t>(0xc000 + n);
    wq_load_src.sys_cr = cr_.data();
    test_jid_number[0] = 0x77;
    dma_.reset(new wq_dma_node_t());
    for (int c = 0; c < 32; ++c)
      for (int e = 0; e < 2; ++e) {
        // The value encodes core, channel and descriptor: core 2, channel 1, descriptor 5 reads
        // 0x201005.
        for (int d = 0; d < 128; ++d) dma_->core[c].des[e][d].w[1] = 0x100000ULL * c + 0x1000 * e + d;
        dma_->core[c].ctl[e].enable = 0xc0 + c;
      }
    wq_load_src.dma_node = dma_.get();
  }
  void TearDown() override {
    std::memset(&InitialApRegDataArea[kCore], 0, sizeof(AP_INIT_REGS));
    Loader::TearDown();
  }
  Core* core() const { return h.node->cores[kCore]; }
  std::vector<uint32_t> cr_;
  std::unique_ptr<wq_dma_node_t> dma_;
};

TEST_F(RegLoad, ScalarAndVectorControlRegisters) {
  Parameter.lvl_md = pv::MD2;
  Parameter.adv_of = pv::YES;
  set_pem = 1;
  wq_if_reg_wr(core(), "ref", 1, 0);
  const user_reg_pre_t* u = core()->user_area;
  EXPECT_EQ(u->IC, 0x100002000ULL);
  EXPECT_EQ(u->PSW & ~(1ULL << 63), (3ULL << 12) | 0xfc0);  // only bits 2-3 of the image
  EXPECT_EQ(u->VL, 200u);
  // PVL32 is twice and PVL16 four times VL under MD2; under MD0, loaded at the end, PVL16 becomes
  // 0.
  EXPECT_EQ(u->PVL32, 400u);
  EXPECT_EQ(u->PVL16, 800u);
  EXPECT_EQ(u->VIXR, 37u);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(u->SR[i], 0x1000ULL + i);
  // Registers are mapped in groups of 32, so 0x160 becomes group 11, and bit 63 is set with it.
  EXPECT_EQ(core()->system_area->CRD[2], (0x160ULL >> 5) | (1ULL << 63));
  EXPECT_EQ(core()->system_area->CRD[0], 0u);
  for (int n = 0x160; n < 0x180; ++n) ASSERT_EQ(h.node->get_cr(n), 0xc000ULL + n);
  EXPECT_EQ(h.node->get_cr(0x180), 0u);
  EXPECT_EQ(core()->sys60_area->JIDR, 0x77u);
  Parameter.lvl_md = pv::MD0;
  wq_if_reg_wr(core(), "ref", 1, 0);
  EXPECT_EQ(core()->user_area->PVL16, 0u);
  set_pem = 0;
}

// Counters left by an earlier run (a failed case, an analysis probe) never
// carry into the next: both sides count the run from 0.
TEST_F(RegLoad, CountersStartEveryRunAtZero) {
  // Nonzero starting values make sure the zeros come from the load and not from a fresh node.
  for (int n = 0; n <= 20; ++n) core()->user_area->PMC[n] = 0x1000 + n;
  wq_if_reg_wr(core(), "ref", 0, 0);
  for (int n = 0; n <= 20; ++n) EXPECT_EQ(core()->user_area->PMC[n], 0u) << "PMC" << n;
}

TEST_F(RegLoad, VectorMasksAndRegistersFromTheImage) {
  AP_INIT_REGS& img = InitialApRegDataArea[kCore];
  // Mask elements count from the highest bit of each 32-bit word, so bit 0 of word 7 is element 7
  // * 32 + 31 = 255.
  img.vm[3][0] = 0x80000001u;  // elements 0 and 31
  img.vm[3][7] = 0x00000001u;  // element 255
  // A vector element takes two words, high first, so element 255 uses words 510 and 511.
  img.vr[5][0] = 0x11223344u;  // element 0, high word
  img.vr[5][1] = 0x55667788u;
  img.vr[5][511] = 0x9u;       // element 255, low word
  img.sar = data8b_of(0x1234);
  img.pmmr = data8b_of(0x8000000000ULL);
  img.pmcr0 = data8b_of(0x77);
  wq_if_reg_wr(core(), "ref", 0, 0);
  for (int e = 0; e < 256; ++e) ASSERT_EQ(core()->get_vmr(3, e), e == 0 || e == 31 || e == 255) << e;
  EXPECT_EQ(core()->user_area->VR[5][0], 0x1122334455667788ULL);
  EXPECT_EQ(core()->user_area->VR[5][255], 9u);
  EXPECT_EQ(core()->user_area->VR[5][1], 0u);
  EXPECT_EQ(core()->user_area->SAR & 0xffff, 0x1234u);
  EXPECT_EQ(core()->user_area->PMMR, 0x8000000000ULL);
  EXPECT_EQ(core()->user_area->PMCR[0], 0x77u);
  EXPECT_EQ(wq_init_pmmr(kCore), 0x8000000000ULL);
}

TEST_F(RegLoad, DescriptorsOfAllSlotsWithTheFirstCoreOnly) {
  wq_if_reg_wr(core(), "ref", 0, 0);
  EXPECT_EQ(h.node->node_reg_area->DMADES[2 * 7 + 1][5].word[1], 0u);  // first = 0: nothing
  wq_if_reg_wr(core(), "ref", 1, 0);
  // Descriptor tables are indexed by 2 * core + channel, so core 3's second channel is table 7 and
  // its descriptor 5 reads 0x301005. The source has 32 cores but only 18 are loaded, as table 36
  // must stay 0.
  for (int c = 0; c < 18; ++c) {
    ASSERT_EQ(h.node->node_reg_area->DMADES[2 * c + 1][5].word[1], 0x100000ULL * c + 0x1000 + 5) << c;
    ASSERT_EQ(h.node->node_reg_area->DMACTL_PACK[c].DMACTL[1][0], 0xc0u + c);
    ASSERT_EQ(h.node->node_reg_area->DMACTL_PACK[c].DMAJIDR[0], 0x77u);
  }
  EXPECT_EQ(h.node->node_reg_area->DMADES[2 * 18][5].word[1], 0u);
}

TEST_F(RegLoad, PerCoreDescriptorsWithTheSwitch) {
  // With the switch on, a core loads its own two tables even when first is 0, and the other cores'
  // tables stay untouched.
  WQ_dma_core_des = 1;
  wq_if_reg_wr(core(), "ref", 0, 0);
  EXPECT_EQ(h.node->node_reg_area->DMADES[2 * kCore][9].word[1], 0x100000ULL * kCore + 9);
  EXPECT_EQ(h.node->node_reg_area->DMADES[0][9].word[1], 0u);
  WQ_dma_core_des = 0;
}

TEST_F(RegLoad, PrivilegedHostAddressesFixedPerSide) {
  dma_vh_adr_ref[0] = 0x7f0000000000ULL;
  wq_dma_vh_map_imp.count = 4;
  wq_dma_vh_map_imp.page_size = 0x200000;
  // The mapped pages lie 256 MiB apart although each is 2 MiB long, so adding the offset to the
  // first page's address would give a wrong result.
  for (int i = 0; i < 4; ++i) wq_dma_vh_map_imp.vaddr[i] = 0x600000000000ULL + 0x10000000ULL * i;
  auto& d = dma_->pdes;
  d[0].w[0] = 1;
  d[0].w[1] = (2ULL << 40) | (2ULL << 36);
  d[0].w[2] = 0xabcd000000201234ULL;  // map page 1, offset 0x1234
  d[0].w[3] = 0x0000f00000000000ULL;  // above the host range: unchanged
  d[1].w[0] = 0;                       // not valid: unchanged
  d[1].w[1] = 2ULL << 40;
  d[1].w[2] = 0x10;
  NodeHolder imp;
  wq_if_reg_wr(imp.node->cores[kCore], "imp", 1, 0);
  wq_if_reg_wr(core(), "ref", 1, 0);
  // The implementation side looks the page up: 0x201234 is page 1 plus 0x1234, giving
  // 0x600010001234. The reference side just adds its base, giving 0x7f0000201234. Both keep the
  // top 16 bits, 0xabcd.
  EXPECT_EQ(imp.node->node_reg_area->DMADESP[0].word[2], 0xabcd000000000000ULL | (0x600010000000ULL + 0x1234));
  EXPECT_EQ(h.node->node_reg_area->DMADESP[0].word[2], 0xabcd000000000000ULL | (0x201234ULL + 0x7f0000000000ULL));
  EXPECT_EQ(imp.node->node_reg_area->DMADESP[0].word[3], 0x0000f00000000000ULL);
  EXPECT_EQ(h.node->node_reg_area->DMADESP[1].word[2], 0x10u);
  // The map is global, so later tests must not find these made-up addresses.
  std::memset(&wq_dma_vh_map_imp, 0, sizeof wq_dma_vh_map_imp);
}

TEST_F(RegLoad, DebugErrorOneLeavesTheImplementationSideWithoutDescriptors) {
  WQ_debug_error = 1;
  std::FILE* log = std::tmpfile();
  std::FILE* saved = wq_log_fp;
  // The skip is announced in the log, so a temporary file takes its place and is rewound before
  // reading.
  wq_log_fp = log;
  NodeHolder imp;
  wq_if_reg_wr(imp.node->cores[kCore], "imp", 1, 0);
  wq_if_reg_wr(core(), "ref", 1, 0);
  EXPECT_EQ(imp.node->node_reg_area->DMADES[1][5].word[1], 0u);
  EXPECT_NE(h.node->node_reg_area->DMADES[1][5].word[1], 0u);
  std::rewind(log);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, log), nullptr);
  // rfind from position 0 only matches at the start of the line, which makes this a prefix check.
  EXPECT_EQ(std::string(line).rfind("_PRINT_ WQ_debug_error: imp skip update dma descriptor wq_if_reg_wr:", 0), 0u)
      << line;
  wq_log_fp = saved;
  std::fclose(log);
  WQ_debug_error = 0;
}

}  // namespace
