// The register-area map: its regions and attributes, the listing, the
// environment overrides, and the range and gap queries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "layout_test_util.h"
#include "wq_dma.h"
#include "wq_parm.h"
#include "zr_api.h"
#include "zr_node.h"

namespace {

// The map and the environment are global, so both are cleared before and after each test. A
// variable added to a test has to be added to both lists, or it leaks into the tests that follow.
class KxrMap : public LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    for (const char* v : {"WQ_force_kxr_cmp_mask", "WQ_xdmg_not_compare", "WQ_dma_kxr_map_ATT",
                          "WQ_dma_kxr_map_005", "WQ_dma_kxr_map_469", "WQ_dma_kxr_map_5"})
      unsetenv(v);
    Parameter.dmasiz_byte = 0;
    // Needed before each build: wq_dma_kxr_map_set leaves an existing map as it is, so without the
    // reset a test would check the map of the one before.
    wq_dma_kxr_map_reset();
  }
  void TearDown() override {
    for (const char* v : {"WQ_force_kxr_cmp_mask", "WQ_xdmg_not_compare", "WQ_dma_kxr_map_ATT",
                          "WQ_dma_kxr_map_005", "WQ_dma_kxr_map_469", "WQ_dma_kxr_map_5"})
      unsetenv(v);
    wq_dma_kxr_map_reset();
    LayoutTest::TearDown();
  }
  // The build takes its random draws from the seed it is given and stores the advanced state back.
  // Returning it lets a test count the draws.
  int32_t build(int32_t seed = 0x1234567) {
    wq_dma_kxr_map_set(&seed);
    return seed;
  }
  static const wq_dma_kxr_entry_t& at(int i) { return wq_dma_kxr_map.entry[i]; }
  // Both name and start are compared because the per-core regions repeat their names: entries 0
  // and 17 differ only in the address. The result is -1 when no region matches.
  static int find(const char* name, uint64_t start) {
    for (int i = 0; i < wq_dma_kxr_map.count; ++i)
      if (at(i).start == start && std::string(at(i).name) == name) return i;
    return -1;
  }
};

// What the text says of every build, checked region by region.
void check_invariants(int per_core) {
  const wq_dma_kxr_map_t& m = wq_dma_kxr_map;
  // The per-core regions come first, for 18 cores, then three groups of shared size. With 17 per
  // core this is 306 + 163 = 469, with 18 it is 324 + 163 = 487.
  ASSERT_EQ(m.count, 18 * per_core + 38 + 90 + 35);
  EXPECT_EQ(m.entry[0].start, 0u);
  EXPECT_EQ(m.end, DMA_KXR_ADR_MAX);
  // Regions ascend and do not overlap. Less-or-equal is deliberate: space between two regions is
  // legal and is what the gap queries report.
  for (int i = 0; i + 1 < m.count; ++i)
    EXPECT_LE(m.entry[i].start + m.entry[i].size, m.entry[i + 1].start) << i;
  const wq_dma_kxr_entry_t& last = m.entry[m.count - 1];
  // The map ends with a region, not a gap: 0x24c0000 + 0x40000 = 0x2500000.
  EXPECT_EQ(last.start + last.size, DMA_KXR_ADR_MAX);
  for (int c = 0; c < 18; ++c) {  // each core block inside the core's MiB
    for (int r = 0; r < per_core; ++r) {
      const wq_dma_kxr_entry_t& e = m.entry[c * per_core + r];
      // Each core owns 1 MiB, so the bits above 20 are the core number: entry 17 starts at
      // 0x100000, which is core 1. The next check keeps the region's end inside the same MiB.
      EXPECT_EQ(e.start >> 20, static_cast<uint64_t>(c));
      EXPECT_LE((e.start & 0xfffff) + e.size, 0x100000u);
    }
  }
  for (int i = 0; i < m.count; ++i) {
    EXPECT_LE(m.entry[i].access, 3) << i;
    EXPECT_LE(m.entry[i].compare, 2) << i;
  }
}

TEST_F(KxrMap, DefaultBuildHas469RegionsWhereTheTextPutsThem) {
  build();
  check_invariants(17);
  // Samples at the edges of the groups. With 17 regions per core, 16 is the last of core 0, 17 the
  // first of core 1, 306 the first behind all cores and 468 the last of the map.
  struct Named {
    int index;
    const char* name;
    uint64_t start, size;
    // Bit 0 of access means readable and bit 1 writable. In the listing, compare 1 sets the V
    // column only and 2 sets both C and V; hma is checked against flags, the H column.
    int access, compare, hma;
  } named[] = {
      {0, "1 USRCC,PMC00-20=8+8*21=176BYTE", 0x0, 176, 3, 1, 1},
      {1, "2 PSW=8BYTE", 0x1000, 8, 3, 2, 1},
      {5, "3-4 SAR=8BYTE", 0x1030, 8, 1, 2, 1},
      {16, "7.X HMA_WRITE_DUMMY=64BYTE", 0xff000, 64, 2, 1, 2},
      {17, "1 USRCC,PMC00-20=8+8*21=176BYTE", 0x100000, 176, 3, 1, 1},
      {306, "8 PCIATB=32768BYTE", 0x2000000, 32768, 0, 1, 0},
      {310, "11 CR   0 -   31WORD", 0x2100000, 256, 3, 2, 0},
      {311, "11.X HMA_WRITE_DUMMY=64BYTE", 0x2100100, 64, 2, 1, 2},
      {342, "11 CR 992 - 1023WORD", 0x211f000, 256, 3, 2, 0},
      {344, "12 EXS=8BYTE", 0x2200000, 8, 0, 1, 1},
      {345, "13 EXSRAR=8BYTE", 0x2201000, 8, 1, 2, 0},
      {347, "15-1 JIDR=8BYTE", 0x2204020, 8, 0, 1, 1},
      {348, "15-2 DIDR=8BYTE", 0x2204028, 8, 2, 1, 2},
      {434, "16-1 STM=8BYTE", 0x2400000, 8, 2, 1, 3},
      {446, "24 DMADES0-35=32*128*(18*2)=147456BYTE", 0x2410000, 147456, 0, 1, 4},
      {447, "25 DMACTL_DMAJIDR  0- 1=16*2+8*2=48BYTE", 0x2450000, 48, 0, 1, 1},
      {464, "42 DMACTL_DMAJIDR 34-35=16*2+8*2=48BYTE", 0x2461000, 48, 0, 1, 1},
      {468, "45-2 CR RFU=262144BYTE", 0x24c0000, 262144, 0, 0, 0},
  };
  for (const Named& n : named) {
    const wq_dma_kxr_entry_t& e = at(n.index);
    EXPECT_STREQ(e.name, n.name) << n.index;
    EXPECT_EQ(e.start, n.start) << n.index;
    EXPECT_EQ(e.size, n.size) << n.index;
    EXPECT_EQ(e.access, n.access) << n.index;
    EXPECT_EQ(e.compare, n.compare) << n.index;
    EXPECT_EQ(e.flags, n.hma) << n.index;
  }
}

// Replays the draws: one per core, in core order, decides the access of that core's VM region.
TEST_F(KxrMap, VmAccessComesFromEighteenDrawsAndASecondBuildDrawsNothing) {
  const uint32_t s0 = 0x2468ace;
  const int32_t after = build(static_cast<int32_t>(s0));
  uint32_t x = s0;
  for (int c = 0; c < 18; ++c) {
    x = lcg(x);
    // Bit 19 of the draw picks the value, giving 1 (read) or 2 (write), never both or neither. A
    // draw of 0x00080000 gives 1 + 1 = 2.
    const int rc = 1 + static_cast<int>((x >> 19) % 2);
    const int i = find("5 VM00-15=(1BIT*256)*16=32*16=512BYTE", static_cast<uint64_t>(c) * 0x100000 + 0x1800);
    ASSERT_GE(i, 0);
    EXPECT_EQ(at(i).access, rc) << c;
  }
  // Equal states prove that the whole build took exactly these 18 draws and nothing else uses the
  // seed.
  EXPECT_EQ(static_cast<uint32_t>(after), x);
  // An arbitrary value that must come back unchanged, since a build on an existing map returns
  // without drawing.
  int32_t again = 77;
  wq_dma_kxr_map_set(&again);
  EXPECT_EQ(again, 77);
}

// All settings are made before a single build, so a failure here does not tell by itself which of
// them is responsible.
TEST_F(KxrMap, SwitchesChangeTheBuild) {
  setenv("WQ_xdmg_not_compare", "0", 1);
  setenv("WQ_force_kxr_cmp_mask", "0", 1);  // existence counts, not the value
  Parameter.dmasiz_byte = 0x100000;
  build();
  // One region more per core: the VM block of 512 bytes at 0x1800 is split into VM00 with 32 bytes
  // and VM01-15 with 480 bytes from 0x1820.
  check_invariants(18);
  EXPECT_EQ(wq_dma_kxr_map.count, 487);
  const int vm0 = find("5-1 VM00=(1BIT*256)*1=32*1=32BYTE", 0x1800);
  ASSERT_GE(vm0, 0);
  EXPECT_EQ(at(vm0).access, 0);
  EXPECT_GE(find("5-2 VM01-15=(1BIT*256)*15=32*15=480BYTE", 0x1820), 0);
  // No region may keep compare 2, the value that PSW and SAR have in the default build.
  for (int i = 0; i < wq_dma_kxr_map.count; ++i) EXPECT_NE(at(i).compare, 2) << i;
  for (const char* n : {"15-1 JIDR=8BYTE", "15-2 DIDR=8BYTE", "22 DMADESP=32*128=4096BYTE", "23 DMACTLP=16BYTE",
                        "24 DMADES0-35=32*128*(18*2)=147456BYTE"})
    for (int i = 0; i < wq_dma_kxr_map.count; ++i) {
      if (std::string(at(i).name) == n) {
        EXPECT_EQ(at(i).flags, 0) << n;
      }
    }
  // These names carry channel numbers, as in "DMACTL_DMAJIDR 34-35", so they are matched by a part
  // of the name.
  for (int i = 0; i < wq_dma_kxr_map.count; ++i) {
    if (std::string(at(i).name).find("DMACTL_DMAJIDR") != std::string::npos) {
      EXPECT_EQ(at(i).flags, 0);
    }
  }
}

TEST_F(KxrMap, ListingShowsEveryRegionWithItsColumns) {
  // The listing is written during the build, so the dump has to be switched on first.
  dump(true);
  build();
  const std::string log = dma_log();
  // Ends are exclusive, which is why they are printed with "-1". The physical address counts from
  // the start of the BAR: in BAR4, 0x02250000 is shown as 0x00050000, that is 0x2200000 less.
  for (const char* line : {
           "_PRINT_ No. BAR    core      WQ_DMA_Start(HEX) ～      WQ_DMA_End(HEX)    Size PhysicalAddress         "
           "   W R C V H : RegsterName\n",
           "\n_PRINT_   0 BAR2/3 core00        0(0x00000000) ～      176(0x000000b0)-1  176B 0x00000000 ～ "
           "0x000000b0-1 1 1 0 1 1 : 1 USRCC,PMC00-20=8+8*21=176BYTE\n",
           "\n_PRINT_   1 BAR2/3 core00     4096(0x00001000) ～     4104(0x00001008)-1    8B 0x00001000 ～ "
           "0x00001008-1 1 1 1 1 1 : 2 PSW=8BYTE\n",
           "\n_PRINT_ 306 BAR2/3 common 33554432(0x02000000) ～ 33587200(0x02008000)-1  32KB 0x02000000 ～ "
           "0x02008000-1 0 0 0 1 0 : 8 PCIATB=32768BYTE\n",
           "\n_PRINT_ 369 BAR4   core05 35979264(0x02250000) ～ 35979272(0x02250008)-1    8B 0x00050000 ～ "
           "0x00050008-1 0 0 0 1 1 : 12 EXS=8BYTE\n",
           "\n_PRINT_ 468 BAR4   common 38535168(0x024c0000) ～ 38797312(0x02500000)-1 256KB 0x002c0000 ～ "
           "0x00300000-1 0 0 0 0 0 : 45-2 CR RFU=262144BYTE\n",
           "_PRINT_ BAR2 user_reg_pre_t              =  512.000KB ",
           "_PRINT_ BAR4 system_common_reg_nonpre_t  = 1024.000KB ",
       })
    EXPECT_NE(log.find(line), std::string::npos) << line;
  // One row per region between the heading and the end line.
  const size_t from = log.find("W R C V H : RegsterName\n");
  // The end line limits the count, as later output uses the same prefix.
  const size_t to = log.find("_PRINT_ End   wq_dma_kxr_map_set");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  int rows = 0;
  // The newline that closes the heading is already the start of the first match. The end line is
  // matched at to - 1, where p + 1 < to no longer holds, so it is not counted as a row.
  for (size_t p = log.find("\n_PRINT_ ", from); p != std::string::npos && p + 1 < to; p = log.find("\n_PRINT_ ", p + 1))
    ++rows;
  EXPECT_EQ(rows, 469);
}

TEST_F(KxrMap, RegionOverrideSetsAttributesAndPrintsTheOldOnes) {
  dump(true);
  setenv("WQ_dma_kxr_map_ATT", "1", 1);
  // The value packs access from bit 32 up, compare in bits 16 to 31 and flags in bits 0 to 15:
  // here 2, 1 and 2. The number in the variable's name is the region index in three digits.
  setenv("WQ_dma_kxr_map_005", "0x2_0001_0002", 1);
  // If this name were accepted, region 5 would end with access 3, compare 2 and flags 3, and the
  // checks below would fail.
  setenv("WQ_dma_kxr_map_5", "0x3_0002_0003", 1);  // one digit: not a region variable
  build();
  EXPECT_EQ(at(5).access, 2);
  EXPECT_EQ(at(5).compare, 1);
  EXPECT_EQ(at(5).flags, 2);
  EXPECT_EQ(at(4).access, 3);  // untouched
  const std::string log = dma_log();
  // The old attributes in the same packing: access 1, compare 2, flags 1. The two rows that follow
  // show the region before and after the override.
  EXPECT_NE(log.find("_DEBUG_ 0x0000000100020001 "), std::string::npos) << log.substr(0, 200);
  EXPECT_NE(log.find("------------ 0 1 1 1 1 : 3-4 SAR=8BYTE\n"), std::string::npos);
  EXPECT_NE(log.find(" 1 0 0 1 2 : 3-4 SAR=8BYTE\n"), std::string::npos);
}

// The default map has regions 0 to 468, so 469 is the first index without one. The variable's
// existence ends the run, and the message goes to both logs.
TEST_F(KxrMap, OverrideOfRegion469IsFatal) {
  dump(true);
  setenv("WQ_dma_kxr_map_ATT", "1", 1);
  setenv("WQ_dma_kxr_map_469", "0", 1);
  const int before = exit_PVQ_calls;
  try {
    build();
    ADD_FAILURE() << "no abnormal end";
  } catch (const LayoutExit& e) {
    EXPECT_EQ(e.status, -1);
  }
  EXPECT_EQ(exit_PVQ_calls, before + 1);
  const std::string want = "@@@ ERROR Over WQ_dma_kxr_map_469 >= 468(wq_dma_kxr_map.num-1) wq_dma_kxr_map_set:dma_descriptor(";
  EXPECT_NE(dma_log().find(want), std::string::npos);
  EXPECT_NE(run_log().find(want), std::string::npos);
}

// One query with the values it must return. Start and size are both input and output: the query
// moves the start to the first match and cuts the size to the stretch that fits.
struct GetCase {
  // 0 asks for readable and 1 for writable registers, 2 for gaps. 3 classifies the whole range for
  // writing: 1 for registers plus 2 for gaps, or 0 when a register in it is not writable.
  int mode;
  uint64_t start, size;
  int result;
  uint64_t out_start, out_size;
};

TEST_F(KxrMap, RangeQueryTable) {
  build();
  // Two traces: a write query at 0x1010 runs to 0x1030, where the read-only SAR starts, so 0x20
  // bytes remain. A read query at 0x1008 skips the gap to 0x1010 while the end stays at 0x1018, so
  // the size shrinks from 0x10 to 8.
  const GetCase cases[] = {
      {0, 0x1030, 8, 1, 0x1030, 8},                   // SAR is readable
      {1, 0x1030, 8, 0, 0x1030, 8},                   // but not writable
      {1, 0x1000, 0x38, 1, 0x1000, 8},                // PSW, then a gap
      {3, 0x1000, 0x18, 3, 0x1000, 0x18},             // PSW, gap, IC
      {1, 0x1010, 0x100, 1, 0x1010, 0x20},            // IC..VIXR, SAR stops writes
      {0, 0x1010, 0x100, 1, 0x1010, 0x38},            // IC..PMMR, PMCR1-3 stops reads
      {0, 0x1008, 0x10, 1, 0x1010, 8},                // from a gap into IC
      {2, 0x1008, 8, 2, 0x1008, 8},                   // a gap only
      {3, 0x1030, 8, 0, 0x1030, 8},                   // SAR, write classify
      {0, 0x1500000, 0x100, 0, 0x1500000, 0x100},     // inside the hole
      {1, 0x1500000, 0x100, 0, 0x1500000, 0x100},
      {2, 0x1500000, 0x100, 0, 0x1500000, 0x100},
      {3, 0x1500000, 0x100, 0, 0x1500000, 0x100},
      {2, 0x1500000, 0x1000000, 2, 0x2008000, 0x8000},  // moved to 0x2000000, PCIATB passed
      {0, 0x24fff00, 0x1000, 0, 0x24fff00, 0x100},    // clipped at the map end
      {0, 0x11fff00, 0x200, 0, 0x11fff00, 0x100},     // clipped at the core areas' end
      {0, 0x2500000, 8, 0, 0x2500000, 8},             // beyond the map
  };
  for (const GetCase& c : cases) {
    uint64_t s = c.start, n = c.size;
    EXPECT_EQ(wq_dma_kxr_map_get(c.mode, &s, &n), c.result) << c.mode << " " << std::hex << c.start;
    // Checked for result 0 too, as a refused range is still clipped: 0x24fff00 with size 0x1000
    // comes back with 0x100, the distance to the map end at 0x2500000.
    EXPECT_EQ(s, c.out_start) << c.mode << " " << std::hex << c.start;
    EXPECT_EQ(n, c.out_size) << c.mode << " " << std::hex << c.start;
  }
}

// Gap by an independent linear search over the regions.
int gap_model(uint64_t a) {
  for (int i = 0; i < wq_dma_kxr_map.count; ++i) {
    const wq_dma_kxr_entry_t& e = wq_dma_kxr_map.entry[i];
    // The end is exclusive. PSW at 0x1000 with 8 bytes covers 0x1007, and 0x1008 is the first gap
    // address.
    if (a >= e.start && a < e.start + e.size) return 0;
  }
  return 1;
}

TEST_F(KxrMap, GapQueryTableWithItsWindowCache) {
  build();
  // The order of the rows matters, because a query may be answered from the window remembered by
  // the one before. 0x1008 and 0x100f share a gap, 0x1007 and 0x1010 lie just outside it, and then
  // 0x1008 is asked again.
  const struct {
    uint64_t a;
    int gap;
  } cases[] = {
      {0x1008, 1}, {0x100f, 1}, {0x1007, 0}, {0x1010, 0}, {0x1008, 1}, {0x1017, 0}, {0x1018, 0},
      {0x0, 0},    {0xaf, 0},   {0xb0, 1},   {0xfff, 1},  {0x1000, 0}, {0x11ff03f, 0}, {0x11ff040, 1},
      {0x1fffff8, 1}, {0x2000000, 0}, {0x2100100, 0}, {0x2100140, 1}, {0x24fffff, 0}, {0x2400010, 0},
      {0x2400018, 1}, {0x11ff040, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(wq_dma_kxr_padding(c.a), c.gap) << std::hex << c.a;
  // Random walks with locality, against the model.
  std::mt19937_64 rng(7);
  uint64_t a = 0;
  for (int k = 0; k < 20000; ++k) {
    // Every third step jumps anywhere, the others move up by at most 63 bytes, so queries inside
    // and across the remembered window both occur. The modulo keeps addresses below the map end,
    // which would be fatal.
    a = (k % 3 == 0) ? rng() % DMA_KXR_ADR_MAX : (a + (rng() % 64)) % DMA_KXR_ADR_MAX;
    ASSERT_EQ(wq_dma_kxr_padding(a), gap_model(a)) << std::hex << a;
  }
}

// The first address behind the last region is neither gap nor register. 0x24fffff, one below, is
// still a valid query.
TEST_F(KxrMap, GapQueryOfTheMapEndIsFatal) {
  build();
  expect_fatal([] { wq_dma_kxr_padding(0x2500000); });
  EXPECT_NE(run_log().find("@@@ ERROR Over KXR_MAP : 0x0000000002500000 >= 0x0000000002500000(DMA_KXR_ADR_MAX)"),
            std::string::npos);
}

TEST_F(KxrMap, AStaleWindowOfAnEarlierMapIsNotUsed) {
  build();
  EXPECT_EQ(wq_dma_kxr_padding(0x1008), 1);  // the gap behind PSW, now cached
  // A map of one region over that gap: the cached window must not answer.
  wq_dma_kxr_map_reset();
  // Built by hand with one region from 0x1000 to 0x101f, so that 0x1008 changes from gap to
  // register. Count and end have to be filled in here, as no build runs.
  wq_dma_kxr_entry_t& e = wq_dma_kxr_map.entry[0];
  e.start = 0x1000;
  e.size = 0x20;
  wq_dma_kxr_map.count = 1;
  wq_dma_kxr_map.end = DMA_KXR_ADR_MAX;
  // An answer of 1 would come from the window remembered for the old map.
  EXPECT_EQ(wq_dma_kxr_padding(0x1008), 0);
  EXPECT_EQ(wq_dma_kxr_padding(0x1020), 1);
  EXPECT_EQ(wq_dma_kxr_padding(0x0fff), 1);
}

}  // namespace

namespace {

TEST_F(KxrMap, LayoutListingOfTheFirstCardsReferenceNode) {
  dump(true);
  Node* node = zrsim_kx_init(1, "Exp", 0, 0);
  ASSERT_NE(node, nullptr);
  node_list = {0};
  // The build lists the register layout from this node, so it has to be set beforehand, and it is
  // cleared again before the node is destroyed.
  ref_n[0] = node;
  build();
  ref_n[0] = nullptr;
  node_list.clear();
  sw_kx_fini(node);
  const std::string log = dma_log();
  // In each row start plus size is the end: 0x8 + 0xa8 = 0xb0 for PMC, or 176 / 1024 = 0.172 KB.
  // Padding members have rows of their own, so the numbering counts them too.
  for (const char* line : {
           "_PRINT_ No. Name                         Start(KB)              + Size(B/KB)                      = "
           "End(KB)                \n",
           "_PRINT_   1 USRCC                        0x00000000(   0.000KB) + 0x00000008(      8B/   0.008KB) = "
           "0x00000008(    0.008KB)\n",
           "_PRINT_   2 PMC                          0x00000008(   0.008KB) + 0x000000a8(    168B/   0.164KB) = "
           "0x000000b0(    0.172KB)\n",
           "_PRINT_  23 VR                           0x00040000( 256.000KB) + 0x00020000( 131072B/ 128.000KB) = "
           "0x00060000(  384.000KB)\n",
           "_PRINT_  24     padding_5                0x00060000( 384.000KB) + 0x00020000( 131072B/ 128.000KB) = "
           "0x00080000(  512.000KB)\n",
           "_PRINT_  27     padding_RFU_CR           0x000c0000( 768.000KB) + 0x00040000( 262144B/ 256.000KB) = "
           "0x00100000( 1024.000KB)\n",
       })
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

}  // namespace
