// The DMAATB plan: the general plan for one and for eight DMA cards, the
// 4 KB plan, the switches, the BAR table and the fatal names; every entry is
// checked against invariants written from the text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "layout_test_util.h"
#include "wq_dma.h"
#include "wq_lottery.h"
#include "wq_parm.h"

namespace {

constexpr uint64_t MiB = 1048576, GiB = 1ull << 30;

const wq_dma_atb_pgm_t& at(int i) { return wq_dma_atb_pgm[i]; }

// A test picks the parameters, the DMA cards and the environment switches, calls plan(), and then
// reads the global table through at(). SetUp and TearDown both clear the switches and reset the
// plan, so neither the caller's environment nor an earlier test can change the result.
class AtbPgm : public LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    unsetenv("WQ_force_dma_wq_psxx");
    dma_atb_pgm_reset();
    Parameter.dmapgm = pv::YES;  // anything but 4kb
    node_dma = {0};
    // The BAR test overwrites this global table, so it is saved here and put back in TearDown.
    saved_bar_ = wq_dma_bar;
  }
  void TearDown() override {
    unsetenv("WQ_force_dma_wq_psxx");
    for (const char* v : {"WQ_force_dma_bar_size_0_1", "WQ_force_dma_bar_addr_0_1"}) unsetenv(v);
    node_dma.clear();
    wq_dma_bar = saved_bar_;
    dma_atb_pgm_reset();
    LayoutTest::TearDown();
  }
  // The seed goes in by pointer and is advanced by the draws. The returned end state lets
  // steps_between() work out how many draws the plan took.
  uint32_t plan(uint32_t seed) {
    int32_t s = static_cast<int32_t>(seed);
    dma_atb_pgm(&s);
    return static_cast<uint32_t>(s);
  }
  wq_dma_bar_t saved_bar_{};
};

int used_count() {
  int n = 0;
  for (const auto& e : wq_dma_atb_pgm) n += e.used;
  return n;
}

// Invariants of every build, from the data model of the plan.
void check_entries(int used) {
  ASSERT_EQ(used_count(), used);
  std::set<int> dirs;
  for (int i = 0; i < 256; ++i) {
    const wq_dma_atb_pgm_t& e = wq_dma_atb_pgm[i];
    // Slots past the used ones must be clear, which shows that the plan is packed at the front of
    // the table.
    if (i >= used) {
      EXPECT_EQ(e.used, 0) << i;
      EXPECT_EQ(e.type[0], 0) << i;
      continue;
    }
    ASSERT_EQ(e.used, 1) << i;
    EXPECT_TRUE(dirs.insert(e.dir).second) << "directory " << int(e.dir) << " twice, entry " << i;
    EXPECT_LE(e.ps, 3) << i;
    EXPECT_EQ(e.rsv, 0) << i;
    // (a multi-card entry's group is that of its base before the card number went in)
    if (e.type[0] < 0xF000) {
      EXPECT_EQ(e.grp, (e.badr >> 40) & 0xff) << i;
    }
    // The DMA address may differ from its base only in the bits of rbit.
    EXPECT_EQ(e.ladr & ~e.rbit, e.badr & ~e.rbit) << i;
    for (int w = 0; w < 256; ++w) ASSERT_EQ(e.type[w], e.type[0]) << i;
    for (int w = 0; w < 256; ++w) ASSERT_EQ(e.winh[w] | e.ua[w], 0) << i;
    // Type bits from the offsets, written from the text.
    const int kind = e.type[0] & 0xf;
    ASSERT_TRUE(kind == 0 || kind == 2 || kind == 4 || kind == 5 || kind == 6) << i;
    // Entry 7 of the general plan starts at 64 MB and has this bit (type 0x0116); entry 0 starts
    // at 1024 MB and doesn't (0x0106).
    EXPECT_EQ((e.type[0] & 0x10) != 0, e.offs < GiB) << i;
    // For kinds 2 and 6 the bit depends on where the entry ends: 64 + 962 = 1026 MB is past 1 GB
    // and sets it, while an entry that ends exactly at 1 GB does not. Kinds 0 and 4 have it at any
    // offset, kind 5 never.
    const bool hma = (kind == 2 || kind == 6) ? e.offs + e.psiz > GiB : kind != 5;
    EXPECT_EQ((e.type[0] & 0x100) != 0, hma) << i;
    // The page size divides the entry and the DMA address is page aligned,
    // except for the CR words that a bigger page covers in part.
    const uint64_t page = 4096ull << (e.ps == 0 ? 0 : e.ps == 1 ? 9 : e.ps == 2 ? 14 : 16);
    if (kind != 5) {
      // Alignment is tested up to 1 MB, so for ps 1 to 3 the address must be a multiple of 1 MB,
      // not of the whole page.
      EXPECT_EQ(e.ladr % (page < MiB ? page : MiB), 0u) << i;
    }
  }
  // Groups: consecutive, contiguous in offset and DMA address, size to the group's end.
  for (int i = 0; i < used;) {
    int j = i + 1;
    // A type with a non-zero top digit ends the run, so each multi-card entry is checked as a
    // group of its own.
    while (j < used && wq_dma_atb_pgm[j].grp == wq_dma_atb_pgm[i].grp && (wq_dma_atb_pgm[j].type[0] >> 12) == 0)
      ++j;
    const wq_dma_atb_pgm_t& last = wq_dma_atb_pgm[j - 1];
    for (int e = i; e < j; ++e) {
      const wq_dma_atb_pgm_t& x = wq_dma_atb_pgm[e];
      // The size runs from this entry to the end of its group and shrinks along it: entries 2, 3
      // and 4 of the general plan have 514, 513 and 512 MB.
      EXPECT_EQ(x.size, last.offs + last.psiz - x.offs) << e;
      if (e > i) {
        EXPECT_EQ(x.offs, wq_dma_atb_pgm[e - 1].offs + wq_dma_atb_pgm[e - 1].psiz) << e;
        EXPECT_EQ(x.ladr, wq_dma_atb_pgm[e - 1].ladr + wq_dma_atb_pgm[e - 1].psiz) << e;
      }
    }
    i = j;
  }
}

// The type column and the groups of the general plan as the text lists them.
const uint16_t GENERAL_TYPE[67] = {
    0x0106, 0x0106, 0x0016, 0x0016, 0x0016, 0x0016, 0x0016, 0x0116, 0x0016, 0x0016, 0x0116, 0x0016, 0x0016, 0x0016,
    0x0116, 0x0016, 0x0116, 0x0016, 0x0116, 0x0016, 0x0016, 0x0016, 0x0116, 0x0016, 0x0116, 0x0016, 0x0116, 0x0016,
    0x0016, 0x0016, 0x0116, 0x0016, 0x0116, 0x0016, 0x0116, 0x0102, 0x0102, 0x0012, 0x0012, 0x0012, 0x0012, 0x0012,
    0x0012, 0x0112, 0x0110, 0x0110, 0x0110, 0x0110, 0x0110, 0x0110, 0x0110, 0x0110, 0x0110, 0x0110, 0x0114, 0x0114,
    0x0114, 0x0114, 0x0114, 0x0114, 0x0114, 0x0114, 0x0114, 0x0015, 0x0015, 0x0015, 0x0015};
// The groups cover entries 0 to 66 in order without gaps, so comparing the first entry of a group
// with the one before it tests each border.
const std::vector<std::vector<int>> GENERAL_GROUPS = {
    {0, 1},     {2, 3, 4},  {5, 6, 7},  {8, 9, 10}, {11, 12},   {13, 14},   {15, 16},   {17, 18},   {19, 20},
    {21, 22},   {23, 24},   {25, 26},   {27, 28},   {29, 30},   {31, 32},   {33, 34},   {35, 36},   {37, 38, 39},
    {40, 41},   {42, 43},   {44, 45, 46}, {47, 48, 49}, {50, 51}, {52},     {53},       {54, 55, 56}, {57, 58},
    {59, 60},   {61},       {62},       {63},       {64},       {65},       {66}};

// This holds for one card and for eight, because the entries of further cards are added from index
// 67 on and leave the first 67 in place.
void check_general() {
  for (int i = 0; i < 67; ++i) EXPECT_EQ(wq_dma_atb_pgm[i].type[0], GENERAL_TYPE[i]) << i;
  for (size_t g = 0; g < GENERAL_GROUPS.size(); ++g) {
    const auto& grp = GENERAL_GROUPS[g];
    for (int e : grp) EXPECT_EQ(wq_dma_atb_pgm[e].grp, wq_dma_atb_pgm[grp[0]].grp) << e;
    if (grp[0] > 0) {
      EXPECT_NE(wq_dma_atb_pgm[grp[0]].grp, wq_dma_atb_pgm[grp[0] - 1].grp) << grp[0];
    }
  }
  EXPECT_EQ(at(0).offs, 1024 * MiB);
  EXPECT_EQ(at(0).psiz, MiB);
  EXPECT_EQ(at(7).offs, 64 * MiB);
  EXPECT_EQ(at(7).psiz, 962 * MiB);
  EXPECT_EQ(at(3).ladr, at(2).ladr + MiB);
  EXPECT_EQ(at(4).ladr, at(3).ladr + MiB);
  EXPECT_EQ(at(2).size, 514 * MiB);
  EXPECT_EQ(at(3).size, 513 * MiB);
  EXPECT_EQ(at(4).size, 512 * MiB);
  EXPECT_EQ(at(63).offs, 5 * MiB / 2);
  EXPECT_EQ(at(63).psiz, MiB / 4);
}

TEST_F(AtbPgm, GeneralPlanForOneDmaCard) {
  // Logging has to be on before the plan runs, since the lines are searched for afterwards.
  dump(true);
  plan(0x13579bd);
  check_entries(67);
  check_general();
  const std::string log = dma_log();
  EXPECT_NE(log.find("\n_PRINT_  67 DMAATB#000 0 0000 _ ___ ___ ___   ___:_   0 0000000000000000 0000000000000000 "
                     "0000000000000000    0.000000MB    0.000000MB    0.000000MB\n"),
            std::string::npos);
  char line[160];
  // The directory and the DMA address come from the random draws, so the expected line is built
  // from the table.
  std::snprintf(line, sizeof line, "\n_PRINT_   0 DMAATB#%03d 1 0106 _ HMA ___ KXM   4KB:0   0 0000000000000000 %016llX",
                at(0).dir, static_cast<unsigned long long>(at(0).ladr));
  EXPECT_NE(log.find(line), std::string::npos) << line;
  std::snprintf(line, sizeof line, "_PRINT_   7 DMAATB#%03d 1 0116 _ HMA DMA KXM  64MB:2", at(7).dir);
  EXPECT_NE(log.find(line), std::string::npos) << line;
  EXPECT_NE(log.find("  962.000000MB  962.000000MB   64.000000MB\n"), std::string::npos);
  EXPECT_NE(log.find("    0.250000MB    0.250000MB    2.500000MB\n"), std::string::npos);
}

TEST_F(AtbPgm, GeneralPlanWithEightDmaCards) {
  node_dma = {0, 1, 2, 3, 4, 5, 6, 7};
  plan(0x2468);
  // The first card adds nothing of its own; the other seven add four entries each: 67 + 7 * 4 =
  // 95.
  check_entries(95);
  check_general();
  // The general entries stay below the range where bits 44 to 47 are all ones, which the
  // multi-card entries use, so the two can't collide.
  for (int i = 0; i < 67; ++i) EXPECT_LT(at(i).ladr, 0xF00000000000u) << i;
  const uint16_t types[4] = {0xF116, 0xF114, 0xF015, 0xF110};
  for (int k = 1; k < 8; ++k)
    for (int j = 0; j < 4; ++j) {
      // Card 1 gets entries 67 to 70 and card 7 gets 91 to 94.
      const int e = 67 + 4 * (k - 1) + j;
      const wq_dma_atb_pgm_t& x = at(e);
      EXPECT_EQ(x.type[0], types[j]) << e;
      for (uint64_t a : {x.badr, x.ladr}) {
        // The address is read in fields: bits 44 to 47 are all ones, bits 41 and 42 hold the space
        // index, and bits 36 to 40 the card.
        EXPECT_EQ((a >> 44) & 0xf, 0xFu) << e;
        EXPECT_EQ((a >> 36) & 0x1f, static_cast<uint64_t>(k)) << e;
        EXPECT_EQ((a >> 41) & 3, static_cast<uint64_t>(j)) << e;  // space index
      }
      // bit 43: which alternative, read from the page size the entry got
      const bool second = (j == 0 && x.ps == 3) || (j == 2 && x.ps == 1) || (j == 3 && x.ps != 1);
      EXPECT_EQ((x.ladr >> 43) & 1, second ? 1u : 0u) << e;
      EXPECT_NE(x.grp, at(e - 1).grp) << e;
    }
  for (int e = 91; e <= 94; ++e) EXPECT_EQ((at(e).badr >> 36) & 0x1f, 7u) << e;
}

TEST_F(AtbPgm, FourKbPlanUsesEveryEntryWithFourKbPages) {
  Parameter.dmapgm = pv::PG4KB;
  node_dma = {0, 1, 2, 3, 4, 5, 6, 7};  // no multi-card set in this plan
  plan(99);
  check_entries(256);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(at(i).ps, 0) << i;
  EXPECT_EQ(at(255).type[0], 0x0015);
  EXPECT_EQ(at(255).offs, 5 * MiB / 2);
  // Each row is first entry, last entry, kind. Entries 0 to 106 and 107 to 108 share kind 6 but
  // are separate rows, because entry 107 starts again at 1024 MB. The size of 107 MB at entry 0
  // fits 1 MB for each of the 107 entries before it.
  const int kinds[][3] = {{0, 106, 6}, {107, 108, 6}, {109, 215, 2}, {216, 217, 2}, {218, 251, 0}, {252, 254, 4}};
  for (const auto& k : kinds)
    for (int i = k[0]; i <= k[1]; ++i) EXPECT_EQ(at(i).type[0] & 0xf, k[2]) << i;
  EXPECT_EQ(at(0).size, 107 * MiB);
  EXPECT_EQ(at(218).size, 34 * MiB);
  EXPECT_EQ(at(107).offs, 1024 * MiB);
}

TEST_F(AtbPgm, PsxxBitZeroSetsEveryDmaAddressToItsBase) {
  setenv("WQ_force_dma_wq_psxx", "1", 1);
  node_dma = {0, 1};
  plan(5);
  // The loop runs over the whole table, so the multi-card entries of card 1 are covered as well.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(at(i).ladr, at(i).badr) << i;
}

// Steps from `from` to `to` with the LCG (at most `limit`).
int steps_between(uint32_t from, uint32_t to, int limit = 100000) {
  for (int n = 0; n <= limit; ++n, from = lcg(from))
    if (from == to) return n;
  return -1;
}

TEST_F(AtbPgm, PsxxBitOneTakesTheFirstAlternativesWithTheSameDraws) {
  node_dma = {0, 1, 2, 3, 4, 5, 6, 7};
  const uint32_t seed = 0xabcdef;
  const int plain = steps_between(seed, plan(seed));
  int second_d = 0;  // sets whose BAR2/3 entry took the second alternative, which costs one more draw
  // This count has to be taken before the reset and the second plan, which overwrite the table.
  for (int k = 1; k < 8; ++k) second_d += at(67 + 4 * (k - 1) + 3).ps != 1;
  dma_atb_pgm_reset();
  setenv("WQ_force_dma_wq_psxx", "2", 1);
  const int forced = steps_between(seed, plan(seed));
  // A positive count rules out the -1 of steps_between(), which would make the comparison below
  // meaningless.
  ASSERT_GT(plain, 0);
  // The difference comes from the BAR2/3 entries alone, so the choices for card memory and CR must
  // take the same draws whether or not they are forced.
  EXPECT_EQ(forced, plain - second_d);
  for (int k = 1; k < 8; ++k) {
    const int e = 67 + 4 * (k - 1);
    EXPECT_EQ(at(e).ps, 2) << e;      // 64 MB card memory
    EXPECT_EQ(at(e + 2).ps, 0) << e;  // 4 KB CR
    EXPECT_EQ(at(e + 3).ps, 1) << e;  // 2 MB BAR2/3
  }
}

TEST_F(AtbPgm, BarSizesPrintAsTheirUnits) {
  const struct {
    uint64_t size;
    // A size moves to the next unit only when it is above one of that unit: exactly 0x40000000
    // prints as 1024MB, and one byte more prints as 1GB with the rest cut off. Zero prints as
    // dashes.
    const char* text;
  } cases[] = {{0x40000000, "1024MB"}, {0x100000, "1024KB"}, {0x400, "1024B"}, {0, "--"},
               {0x40000001, "1GB"},    {0x80000000, "2GB"},   {0x100001, "1MB"}, {0x401, "1KB"},
               {1, "1B"},              {0x2000000, "32MB"}};
  char buf[32];
  for (const auto& c : cases) EXPECT_STREQ(wq_dma_bar_size_text(c.size, buf, sizeof buf), c.text) << c.size;
}

TEST_F(AtbPgm, BarTableOnceWithTheOverrides) {
  dump(true);
  wq_dma_bar = {};
  std::snprintf(wq_dma_bar.name[0], 128, "BAR01");
  std::snprintf(wq_dma_bar.name[1], 128, "BAR23");
  wq_dma_bar.addr[0][0] = 0x3800000000;
  wq_dma_bar.size[0][0] = 0x40000000;
  // The two numbers in the variable name are the node and the BAR, so these set BAR 1 of node 0.
  // The values show that a lower-case unit and underscores between digits are accepted.
  setenv("WQ_force_dma_bar_size_0_1", "64mb", 1);
  setenv("WQ_force_dma_bar_addr_0_1", "0x_8000_0000", 1);
  plan(1);
  EXPECT_EQ(wq_dma_bar.size[0][1], 64 * MiB);
  EXPECT_EQ(wq_dma_bar.addr[0][1], 0x80000000u);
  const std::string log = dma_log();
  EXPECT_NE(log.find("_PRINT_ NODE#＼BAR  [0]BAR01           [1]BAR23           [2]"), std::string::npos);
  EXPECT_NE(log.find("_PRINT_ NODE#0 addr 0x0000003800000000 0x0000000080000000 --                 --"),
            std::string::npos);
  EXPECT_NE(log.find("_PRINT         size 1024MB             64MB               --                 --"),
            std::string::npos);
  EXPECT_NE(log.find("_PRINT_ NODE#7 addr --                 --                 --                 --"),
            std::string::npos);
  const size_t tables = log.find("wq_dma_bar_set");
  plan(2);  // a second case prints no table
  // The search starts 200 characters after the first mention of the name, so that the row of the
  // first table isn't taken for a second one.
  EXPECT_EQ(dma_log().find("_PRINT_ NODE#0 addr", tables + 200), std::string::npos);
}

TEST_F(AtbPgm, UnknownPageOrKindNameIsFatal) {
  // wq_dmaatb_set is called here without plan(), so the test prepares the two random tables
  // itself.
  int32_t s = 1;
  wq_rndxor_ps[0] = 0xff;
  wq_rndxor(&s, 256, wq_rndxor_ps, &wq_rndxor_ps_count);
  wq_rndxor_grp[0] = 0x7ff;
  wq_rndxor(&s, 256, wq_rndxor_grp, &wq_rndxor_grp_count);
  expect_fatal([&] { wq_dmaatb_set(&s, 0, "KXメモリ", "1GB", 0, 0xfffffffe00000, 1, 1, 0); });
  EXPECT_NE(run_log().find("@@@ ERROR Unmatch page name : \"1GB\" @@@ wq_dmaatb_set:dma_atb_pgm("), std::string::npos);
  // The page name is a known one this time, so the error must come from the kind name.
  expect_fatal([&] { wq_dmaatb_set(&s, 0, "KXM", "4KB", 0, 0xfffffffe00000, 1, 1, 0); });
  EXPECT_NE(run_log().find("@@@ ERROR Unmatch type name : \"KXM\" @@@ wq_dmaatb_set:dma_atb_pgm("), std::string::npos);
}

}  // namespace
