// Host pages handed to cards: kinds, alignment, the huge-page fallback, the
// ledger and the release through a node's DMAATB; the bar map.
#include <sys/mman.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "ft_fixture.h"
#include "zr_node.h"

namespace {
constexpr uint64_t k4K = 4096, k2M = 2 << 20;

uint64_t addr(const void* p) { return reinterpret_cast<uint64_t>(p); }

// A present host-memory DMAATB entry for page p.
uint64_t vh_entry(const void* p) { return addr(p) | 0x400; }

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

class HostPages : public FtTest {
 protected:
  size_t baseline = 0;
  void SetUp() override {
    FtTest::SetUp();
    baseline = Util::pages_outstanding();
  }
  // Gives back whatever a test left in the ledger, so tests stay independent.
  void release(void* p) { Util::put_page(p); }
};

TEST_F(HostPages, KindsSizesAndAlignment) {
  const struct {
    int kind, huge;
    uint64_t size;  // 0: no page
    bool warning;
  } cases[] = {
      {0, 0, k4K, false}, {0, 1, k4K, false}, {1, 0, k2M, false}, {2, 0, k4K, true},
      {3, 1, k4K, true},  {1, 2, 0, false},   {1, -1, 0, false},  {4, 0, 0, false},
      {5, 0, 0, false},   {-1, 0, 0, false},
  };
  for (const auto& c : cases) {
    void* p = nullptr;
    const std::string printed = stdout_of([&] { p = util.get_page(c.kind, c.huge); });
    EXPECT_EQ(printed.find("DRK: [Warning] 64MB/256MB VH Page not supported...\n") == 0, c.warning)
        << c.kind << " " << printed;
    if (c.size == 0) {
      EXPECT_EQ(p, nullptr) << c.kind << "," << c.huge;
      continue;
    }
    ASSERT_NE(p, nullptr) << c.kind;
    EXPECT_EQ(addr(p) % c.size, 0u) << c.kind << "," << c.huge;
    std::memset(p, 0xA5, c.size);  // the whole page is there
    const auto ledger = Util::page_ledger();
    ASSERT_EQ(ledger.count(addr(p)), 1u);
    EXPECT_EQ(ledger.at(addr(p)).size, c.size);
    EXPECT_EQ(ledger.at(addr(p)).kind, c.kind);
    EXPECT_TRUE(Util::owns_host_range(addr(p), c.size));
    EXPECT_TRUE(Util::owns_host_range(addr(p) + c.size - 8, 8));
    EXPECT_FALSE(Util::owns_host_range(addr(p) + c.size - 8, 9));
    EXPECT_FALSE(Util::owns_host_range(addr(p) - 1, 2));
    EXPECT_EQ(Util::put_page(p), 1);
    EXPECT_EQ(Util::put_page(p), 0);  // once only
  }
  EXPECT_EQ(Util::pages_outstanding(), baseline);
}

TEST_F(HostPages, WithoutHugePagesTwoMegabytePagesTakeTheAlignedPath) {
  util.meminfo_path = FT_TEST_DATA "/meminfo_none";
  long total = -1;
  const std::string printed = stdout_of([&] { total = util.detect_huge_pages(); });
  EXPECT_EQ(total, 0);
  EXPECT_TRUE(mon.flag(ftflag::NO_HUGE_PAGES));
  EXPECT_NE(printed.find("no huge pages reserved"), std::string::npos) << printed;
  for (int i = 0; i < 3; ++i) {
    void* p = util.get_page(1, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(addr(p) % k2M, 0u);
    EXPECT_FALSE(Util::page_ledger().at(addr(p)).huge);
    std::memset(p, 1, k2M);
    release(p);
  }
}

TEST_F(HostPages, WithHugePagesReservedNothingChanges) {
  util.meminfo_path = FT_TEST_DATA "/meminfo_some";
  long total = -1;
  const std::string printed = stdout_of([&] { total = util.detect_huge_pages(); });
  EXPECT_EQ(total, 16);
  EXPECT_FALSE(mon.flag(ftflag::NO_HUGE_PAGES));
  EXPECT_EQ(printed, "");
  // The real machine decides whether the huge mapping works; if it does it is aligned.
  void* p = util.get_page(1, 1);
  if (p) {
    EXPECT_EQ(addr(p) % k2M, 0u);
    EXPECT_TRUE(Util::page_ledger().at(addr(p)).huge);
    release(p);
  }
}

TEST_F(HostPages, UnitPagesAreAllFreedOnceThroughTheDmaatb) {
  Node ref(18, "Ref", 0, 0), imp(18, "Imp", 0, 0);
  std::vector<void*> kept;
  for (Node* node : {&ref, &imp}) {
    auto* common = node->common_area;
    // Directory 0: 4 KiB pages; directory 1: 2 MiB pages; directory 0x1E: one 4 KiB page.
    common->DMAATBD[0] = 0x400000000001ULL;
    common->DMAATBD[1] = 0x400000100003ULL;
    common->DMAATBD[0x1E] = 0xF90000000001ULL;
    for (int e = 0; e < 3; ++e) {
      void* p = util.get_page(0, 0);
      common->DMAATB[0][e] = vh_entry(p);
      node->register_host_memory(p, k4K);
    }
    for (int e = 0; e < 2; ++e) common->DMAATB[1][e] = vh_entry(util.get_page(1, 0));
    common->DMAATB[0x1E][0] = vh_entry(util.get_page(0, 0));
    // A missing page and a page of another space are left alone.
    void* missing = util.get_page(0, 0);
    common->DMAATB[0][10] = vh_entry(missing) | 1;
    void* card_space = util.get_page(0, 0);
    common->DMAATB[0][11] = addr(card_space) | 0xC00;
    // A page behind a high tag is the monitor's too.
    common->DMAATBD[2] = (0xF000000ULL << 20) | 1;
    common->DMAATB[2][0] = vh_entry(util.get_page(0, 0));
    // An address the monitor never handed out is never unmapped.
    static uint64_t not_ours[1024] __attribute__((aligned(4096)));
    common->DMAATB[0][12] = vh_entry(not_ours);
    kept.insert(kept.end(), {missing, card_space});
  }
  const size_t before = Util::pages_outstanding();
  EXPECT_EQ(before, baseline + 2 * (3 + 2 + 1 + 3));
  std::string printed = stdout_of([&] {
    util.free_dma(&ref);
    util.free_dma(&imp);
  });
  EXPECT_EQ(printed, "");
  EXPECT_EQ(Util::pages_outstanding(), baseline + kept.size());
  for (void* p : kept) EXPECT_EQ(Util::page_ledger().count(addr(p)), 1u);
  // The ledger shows every page gone once: a second walk releases nothing.
  printed = stdout_of([&] { util.free_dma(&ref); });
  EXPECT_EQ(printed, "");
  EXPECT_EQ(Util::pages_outstanding(), baseline + kept.size());
  // The simulator no longer lets the node touch a released page.
  uint64_t byte = 0;
  EXPECT_FALSE(ref.host_read(ref.common_area->DMAATB[0][0] & 0xFFFFFFFFF000ULL, &byte, 1));
  for (void* p : kept) release(p);
  EXPECT_EQ(Util::pages_outstanding(), baseline);
}

TEST_F(HostPages, FreeDmaSubResults) {
  void* p = util.get_page(0, 0);
  kx_atb_entry_t present{vh_entry(p)}, missing{vh_entry(p) | 1}, card{addr(p) | 0xC00};
  EXPECT_EQ(util.free_dma_sub(nullptr, missing, k4K), 0);
  EXPECT_EQ(util.free_dma_sub(nullptr, card, k4K), 0);
  EXPECT_EQ(util.free_dma_sub(nullptr, present, k4K), 1);
  EXPECT_EQ(util.free_dma_sub(nullptr, present, k4K), 0);
}

TEST_F(HostPages, SetHugepages) {
  const std::string nr = temp_file("nr_hugepages", "");
  util.nr_hugepages_path = nr;
  util.meminfo_path = FT_TEST_DATA "/meminfo_none";
  EXPECT_EQ(util.set_hugepages(-1, 3), 0);
  EXPECT_EQ(read_file(nr), "1536\n");
  EXPECT_TRUE(mon.flag(ftflag::NO_HUGE_PAGES));  // still none after asking
  EXPECT_EQ(util.set_hugepages(7, 0), 0);        // bit 48: nothing written
  EXPECT_EQ(read_file(nr), "1536\n");
  mon.flags = 0;
  EXPECT_EQ(util.set_hugepages(7, 0), 0);
  EXPECT_EQ(read_file(nr), "7\n");
  util.meminfo_path = FT_TEST_DATA "/meminfo_some";
  std::ofstream(nr) << "";
  EXPECT_EQ(util.set_hugepages(-1, 0), 16);  // enough already: nothing written
  EXPECT_EQ(read_file(nr), "");
  EXPECT_FALSE(mon.flag(ftflag::NO_HUGE_PAGES));
  util.nr_hugepages_path = "/nonexistent/dir/nr_hugepages";
  EXPECT_EQ(util.set_hugepages(7, 0), -1);
  util.meminfo_path = "/nonexistent/meminfo";
  EXPECT_EQ(util.set_hugepages(-1, 1), -1);
}

TEST_F(HostPages, KindFourResetsTheCountAndGivesNothing) {
  EXPECT_EQ(util.get_page(4, 0), nullptr);
  EXPECT_EQ(Util::pages_outstanding(), baseline);
}

class BarMap : public FtTest {};

TEST_F(BarMap, ReadsTheCardsItNamesOnly) {
  util.bar_map_script = FT_TEST_DATA "/bar_map.pl";
  util.bar_map_device_id = "00:01 $(touch /tmp/x);";  // passed as it is, never to a shell
  mon.bar01_size[0] = "0x1000000000";
  mon.slot_num[0] = "0000:01:00.0";
  mon.bar_base[0][1] = 0x42;
  mon.bar_base[1][3] = 0x77;
  int r = 0;
  const std::string printed = stdout_of([&] { r = util.read_bar_map_file(); });
  EXPECT_EQ(r, 1);
  EXPECT_EQ(printed.substr(0, 24), "-- read_bar_map_file --\n");
  EXPECT_NE(printed.find("bar map entry 9"), std::string::npos) << printed;
  EXPECT_EQ(mon.bar01_size[1], "0x800000000");
  EXPECT_EQ(mon.slot_num[1], "00:01 $(touch /tmp/x);");
  EXPECT_EQ(mon.bar_base[1][0], 0u);            // word 0 is never written
  EXPECT_EQ(mon.bar_base[1][1], 0xd0000000u);   // BAR0 into word 1
  EXPECT_EQ(mon.bar_base[1][2], 0xe0000000u);
  EXPECT_EQ(mon.bar_base[1][3], 0u);            // BAR3 given as 0
  EXPECT_EQ(mon.bar_base[1][4], 0u);
  EXPECT_EQ(mon.bar_base[1][5], 0xff00u);
  // Card 0 is not in the map: its fields stay.
  EXPECT_EQ(mon.bar01_size[0], "0x1000000000");
  EXPECT_EQ(mon.slot_num[0], "0000:01:00.0");
  EXPECT_EQ(mon.bar_base[0][1], 0x42u);
}

TEST_F(BarMap, AScriptThatFailsLeavesTheFields) {
  util.bar_map_script = "/nonexistent/prepro.pl";
  mon.bar01_size[1] = "keep";
  int r = 1;
  const std::string printed = stdout_of([&] { r = util.read_bar_map_file(); });
  EXPECT_EQ(r, 0);
  EXPECT_NE(printed.find("DRK: [Error]  Preprocess failed \n"), std::string::npos) << printed;
  EXPECT_EQ(mon.bar01_size[1], "keep");
}
