// PCI BAR discovery: bus addresses from device paths, regions from a
// listing, the common BAR01 size; Siz2Str and regCmp.
#include <map>

#include "drv_test_util.h"
#include "kx_host_probe.h"

namespace {

// A verbose listing of two cards (buses 03 and 04) and a third co-processor
// without a device node; card 03 shows regions 0, 2 and 4 with sizes in G, M
// and K.
const std::string kListing =
    "03:00.0 Co-processor: Maker Device 0001 (rev 01)\n"
    "\tSubsystem: Maker Device 0001\n"
    "\tControl: I/O- Mem+ BusMaster+\n"
    "\tRegion 0: Memory at 3ffc000000 (64-bit, prefetchable) [size=64G]\n"
    "\tRegion 2: Memory at 94000000 (64-bit, non-prefetchable) [size=128M]\n"
    "\tRegion 4: Memory at 98000000 (64-bit, non-prefetchable) [size=512K]\n"
    "\tCapabilities: [40] Power Management version 3\n"
    "\n"
    "04:00.0 Co-processor: Maker Device 0001 (rev 01)\n"
    "\tRegion 0: Memory at 3ff8000000 (64-bit, prefetchable) [size=32G]\n"
    "\tRegion 2: Memory at a4000000 (64-bit, non-prefetchable) [size=128M]\n"
    "\tRegion 3: Memory at a8000000 (64-bit, non-prefetchable) [size=64M]\n"
    "\tKernel driver in use: kx\n"
    "\n"
    "05:00.0 Co-processor: Maker Device 0001 (rev 01)\n"
    "\tRegion 0: Memory at 3ff0000000 (64-bit, prefetchable) [size=16G]\n"
    "\tRegion 2: Memory at b4000000 (64-bit, non-prefetchable) [size=128M]\n"
    "\tRegion 4: Memory at b8000000 (64-bit, non-prefetchable) [size=64M]\n"
    "\n";

// Holds the inputs and results of the listing parser and sets up the configuration that
// wq_bar_settle reads. Bus addresses and regions are indexed by card number, not by position in
// the listing.
class BarTest : public DrvTest {
 protected:
  std::string bus[8];
  WqBarListing found;
  std::string error;
  // The parser prints while it works, so it runs inside stdout_of. The regions and the refusal
  // text are left in found and error, and the printed text is handed over only if out is given.
  bool parse(const std::string& listing, std::string* out = nullptr) {
    bool good = false;
    std::string o = stdout_of([&] { good = wq_bar_parse_listing(listing, bus, found, error); });
    if (out) *out = o;
    return good;
  }
  // Cards of the configuration with their BAR01 sizes in MiB.
  void configure(std::vector<int> cards, std::vector<int> bar_mib) {
    // The rows are the card numbers, one row per card, the BAR01 sizes and a last row with one
    // value per card. For cards 0 and 2 that gives {0,2}, {0}, {0}, {65536,65536}, {48,48}, so the
    // sizes sit at index cards.size() + 1.
    wq_node_core_list = {cards};
    for (size_t i = 0; i < cards.size(); ++i) wq_node_core_list.push_back({0});
    wq_node_core_list.push_back(bar_mib);
    wq_node_core_list.push_back(std::vector<int>(cards.size(), 48));
    // By default the run uses every configured card. A test that wants fewer must set node_list
    // after this call, or it is overwritten.
    node_list = cards;
  }
};

TEST_F(BarTest, BusAddressFromTheDevicePath) {
  struct {
    int card;
    const char* path;
    const char* bus;    // "" = refused
    const char* rest;   // what the refusal quotes
  } cases[] = {
      {0, "/devices/pci0000:00/0000:00:02.0/0000:03:00.0/kx/kx0", "03:00.0", ""},
      {5, "/devices/pci0000:80/0000:80:01.0/0001:af:00.1/kx/kx5", "af:00.1", ""},
      {1, "/devices/pci0000:00/0000:03:00.0/kx/kx8", "", "/kx/kx8"},
      {1, "/devices/pci0000:00/0000:03:00.0/misc/kx1", "", "/misc/kx1"},
      {1, "/devices/pci0000:00/0000:03:00.0/kx/kx1/extra", "", "/devices/pci0000:00/0000:03:00.0/kx/kx1/extra"},
      {2, "kx/kx2", "", "kx/kx2"},
  };
  // The path must end in /kx/kx followed by the asked card number, directly after the bus address.
  // Card 1 with kx8 is refused and only the tail is quoted, while a path with a further component
  // is quoted whole.
  for (const auto& c : cases) {
    std::string got, err;
    const bool good = wq_bar_bus_address(c.card, c.path, got, err);
    EXPECT_EQ(good, *c.bus != '\0') << c.path;
    // On a refusal the expected bus is "", so this also checks that no partial address is handed
    // back.
    EXPECT_EQ(got, c.bus) << c.path;
    if (!good) {
      // unpos() lets the expected text say SRC where the message carries its source position, so
      // moving code does not break the test.
      EXPECT_EQ(unpos(err), "@@@ ERROR Exec format error: udevadm /kx/kx" + std::to_string(c.card) + " != " + c.rest +
                                " get_bar_lspci:SRC @@@\n");
    }
  }
}

TEST_F(BarTest, RegionsOfTheListing) {
  bus[0] = "03:00.0";
  // Card 1 is skipped on purpose: the second device of the listing has to land in entry 2, which
  // shows that the bus address decides the index.
  bus[2] = "04:00.0";
  std::string out;
  ASSERT_TRUE(parse(kListing, &out)) << error;
  // A device whose bus matches no card only causes a warning; the parse still succeeds and the
  // count stays at 2.
  EXPECT_EQ(unpos(out),
            "pcidev[0]=03:00.0\n"
            "pcidev[2]=04:00.0\n"
            "@@@ WQ [WARNING] /dev/kxslot# not found: 05:00.0 get_bar_lspci:SRC @@@\n");
  EXPECT_EQ(found.count, 2);
  // Regions 0, 2, 3 and 4 go to slots 0, 1, 2 and 3. A 64-bit region takes up two BAR numbers,
  // which is why there is no region 1. Card 0 has no region 3, so slot 2 stays 0 and region 4 is
  // still found in slot 3.
  EXPECT_EQ(found.addr[0][0], 0x3ffc000000ULL);
  // The suffixes are binary units: 64G is 64 << 30, 128M is 128 << 20 and 512K is 512 << 10.
  EXPECT_EQ(found.size[0][0], 64ULL << 30);
  EXPECT_EQ(found.addr[0][1], 0x94000000ULL);
  EXPECT_EQ(found.size[0][1], 128ULL << 20);
  EXPECT_EQ(found.size[0][2], 0u) << "no region 3";
  EXPECT_EQ(found.addr[0][3], 0x98000000ULL);
  EXPECT_EQ(found.size[0][3], 512ULL << 10);
  EXPECT_EQ(found.size[2][0], 32ULL << 30);
  EXPECT_EQ(found.size[2][2], 64ULL << 20) << "region 3 in slot 2";
  for (int b = 0; b < 5; ++b) EXPECT_EQ(found.size[1][b], 0u) << "the unknown device's regions are ignored";
}

TEST_F(BarTest, ListingRefusals) {
  bus[0] = "03:00.0";
  const std::string dev = "03:00.0 Co-processor: Maker Device 0001\n";
  // A device that shows regions must have exactly three. Two or four are refused, whether another
  // line, an empty line or the end of the listing follows. A missing size counts as 0 and gives
  // the same message as a size of 0M.
  struct {
    const char* what;
    std::string listing;
    std::string error;
  } cases[] = {
      {"only two regions", dev + "\tRegion 0: Memory at 1000 [size=1M]\n\tRegion 2: Memory at 2000 [size=1M]\n\tX\n",
       "@@@ ERROR Exec format error: lspci Region get_bar_lspci:SRC @@@\n"},
      {"four regions", dev + "\tRegion 0: Memory at 1000 [size=1M]\n\tRegion 2: Memory at 2000 [size=1M]\n"
                             "\tRegion 3: Memory at 3000 [size=1M]\n\tRegion 4: Memory at 4000 [size=1M]\n\n",
       "@@@ ERROR Exec format error: lspci Region get_bar_lspci:SRC @@@\n"},
      {"two regions at the end", dev + "\tRegion 0: Memory at 1000 [size=1M]\n\tRegion 2: Memory at 2000 [size=1M]\n",
       "@@@ ERROR Exec format error: lspci Region get_bar_lspci:SRC @@@\n"},
      {"address 0", dev + "\tRegion 0: Memory at 0 (64-bit) [size=1M]\n",
       "@@@ ERROR Exec format error: addr=0 get_bar_lspci:SRC @@@\n"},
      {"size 0", dev + "\tRegion 0: Memory at 1000 (64-bit) [size=0M]\n",
       "@@@ ERROR Exec format error: size=0 get_bar_lspci:SRC @@@\n"},
      {"no size", dev + "\tRegion 0: Memory at 1000 (64-bit)\n",
       "@@@ ERROR Exec format error: size=0 get_bar_lspci:SRC @@@\n"},
      {"a last line without newline", dev + "\tRegion 0: Memory at 1000", 
       "@@@ ERROR Too many open files in system: \tRegion 0: Memory at 1000 get_bar_lspci:SRC @@@\n"},
      {"a line of 511 characters", dev + std::string(511, 'x') + "\n",
       "@@@ ERROR Too many open files in system: " + std::string(511, 'x') + " get_bar_lspci:SRC @@@\n"},
  };
  // A line counts as complete only with its newline, within 511 characters in all. So 511 x's and
  // an unfinished last line get the same refusal, and the message quotes the text that was read.
  for (const auto& c : cases) {
    EXPECT_FALSE(parse(c.listing)) << c.what;
    EXPECT_EQ(unpos(error), c.error) << c.what;
  }
  // A line of 510 characters and its newline is read.
  EXPECT_TRUE(parse(dev + std::string(510, 'x') + "\n")) << error;
  // Region lines while no device is current are ignored.
  EXPECT_TRUE(parse("\tRegion 0: Memory at 1000 [size=1M]\n\n"));
  EXPECT_EQ(found.count, 0);
}

// The common size is the smallest of the listed and configured sizes over the cards. For cards 0
// and 3, listed with 64 and 32 GB and configured with 65536 and 512 MiB, card 0 changes nothing;
// card 3 lowers it to 32GB by its listing, then to 512MB by its configuration, with one warning
// for each step.
TEST_F(BarTest, CommonBar01SizeAndWarnings) {
  struct {
    const char* what;
    std::vector<int> cards;
    std::vector<uint64_t> listed;  // BAR01 of each card
    std::vector<int> cfg_mib;
    const char* warnings;
    uint64_t common;
  } cases[] = {
      {"two cards of different listed sizes", {0, 1}, {64ULL << 30, 32ULL << 30}, {65536, 65536},
       "@@@ WQ [WARNING] BAR01 size changed: 64GB -> 32GB(lspci NODE1) get_bar_lspci:SRC @@@\n", 32ULL << 30},
      {"first card listed smaller than configured", {2}, {16ULL << 30}, {65536},
       "@@@ WQ [WARNING] BAR01 size changed: 64GB -> 16GB(lspci NODE2) get_bar_lspci:SRC @@@\n", 16ULL << 30},
      {"first card configured smaller than listed", {2}, {64ULL << 30}, {1024},
       "@@@ WQ [WARNING] BAR01 size changed: 64GB -> 1GB(cfg NODE2) get_bar_lspci:SRC @@@\n", 1ULL << 30},
      {"both smaller on the second card", {0, 3}, {64ULL << 30, 32ULL << 30}, {65536, 512},
       "@@@ WQ [WARNING] BAR01 size changed: 64GB -> 32GB(lspci NODE3) get_bar_lspci:SRC @@@\n"
       "@@@ WQ [WARNING] BAR01 size changed: 32GB -> 512MB(cfg NODE3) get_bar_lspci:SRC @@@\n",
       512ULL << 20},
      {"all equal", {0, 1}, {64ULL << 30, 64ULL << 30}, {65536, 65536}, "", 64ULL << 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Run again for each row, so that a row does not build on the globals left by the one before.
    // It has to come before configure(), which fills some of them.
    SetUp();
    configure(c.cards, c.cfg_mib);
    WqBarListing l;
    l.count = static_cast<int>(c.cards.size());
    // The listing is indexed by card number and the test data by position; with cards 0 and 3 the
    // two differ.
    for (size_t i = 0; i < c.cards.size(); ++i) {
      l.addr[c.cards[i]][0] = 0x3000000000ULL + (i << 36);
      l.size[c.cards[i]][0] = c.listed[i];
      l.addr[c.cards[i]][1] = 0x90000000;
      l.size[c.cards[i]][1] = 128 << 20;
    }
    // A changed size is reported on stdout but is no failure, so the call must return true in
    // every row.
    std::string out = stdout_of([&] { EXPECT_TRUE(wq_bar_settle(l, error)) << error; });
    EXPECT_EQ(unpos(out), c.warnings);
    for (int n : c.cards) {
      // Each card gets the common size, including those whose own BAR01 is larger. Only slot 0 is
      // levelled; slot 1 keeps the listed value.
      EXPECT_EQ(wq_dma_bar.size[n][0], c.common) << n;
      EXPECT_EQ(wq_dma_bar.size[n][1], 128u << 20) << n;
      EXPECT_EQ(wq_dma_bar.addr[n][1], 0x90000000u) << n;
    }
    EXPECT_EQ(wq_dma_bar.count, l.count);
    EXPECT_STREQ(wq_dma_bar.name[0], "BAR01");
    // Slot 0 stands for BARs 0 and 1 together, so from there on the BAR number is one above the
    // slot number.
    EXPECT_STREQ(wq_dma_bar.name[4], "BAR5");
  }
}

TEST_F(BarTest, SettleChecksTheCardsOfTheRun) {
  configure({0, 1}, {65536, 65536});
  WqBarListing l;
  // One listed card against two configured ones is only a warning on stdout. What fails the call
  // is that card 1, which belongs to the run, has no region; that text goes to error.
  l.count = 1;
  l.size[0][0] = 1ULL << 30;
  l.addr[0][0] = 0x1000;
  std::string out = stdout_of([&] { EXPECT_FALSE(wq_bar_settle(l, error)); });
  EXPECT_EQ(unpos(out), "@@@ WQ [WARNING] Bad bus number: lspci=1 cfg=2 get_bar_lspci:SRC @@@\n");
  EXPECT_EQ(unpos(error), "@@@ ERROR lspci: NODE1 not found. get_bar_lspci:SRC @@@\n");

  // Parallel DMA mode copies every configured card, not only the run's.
  SetUp();
  configure({0, 1}, {65536, 65536});
  // Only card 1 is in the run now, so an address for card 0 can only come from the mode set below.
  node_list = {1};
  WQ_mode = 0x100;
  // Card 0's entry is still there from the first part; adding card 1 makes the listing complete.
  l.count = 2;
  l.size[1][0] = 1ULL << 30;
  l.addr[1][0] = 0x2000;
  stdout_of([&] { EXPECT_TRUE(wq_bar_settle(l, error)) << error; });
  EXPECT_EQ(wq_dma_bar.addr[0][0], 0x1000u);
  EXPECT_EQ(wq_dma_bar.addr[1][0], 0x2000u);
  // Back to 0 before the second half, which repeats the same listing without the mode and must
  // leave card 0 out.
  WQ_mode = 0;
  SetUp();
  configure({0, 1}, {65536, 65536});
  node_list = {1};
  stdout_of([&] { EXPECT_TRUE(wq_bar_settle(l, error)) << error; });
  EXPECT_EQ(wq_dma_bar.addr[0][0], 0u) << "not a card of the run";
}

// A probe answering from a table of command texts.
class ListingProbe final : public KxHostProbe {
 public:
  // The keys are built with the same kx_cmd_ functions the discovery uses, so a lookup hits only
  // if the command text is identical, program path included.
  std::map<std::string, std::string> answers;  // command text -> output
  std::vector<int> nodes;
  int run(const KxProbeCommand& c, std::string& out) override {
    auto it = answers.find(c.text);
    // An unknown command behaves like one that could not be started. That differs from a command
    // that runs and prints nothing, which is an entry with empty text and returns 0.
    if (it == answers.end()) return -1;
    out = it->second;
    return 0;
  }
  bool device_node_exists(int card) override {
    return std::find(nodes.begin(), nodes.end(), card) != nodes.end();
  }
  int read_meminfo(std::string&) override { return -1; }
  int write_nr_hugepages(int) override { return -1; }
};

TEST_F(BarTest, DiscoveryThroughTheProbe) {
  ListingProbe p;
  // Nodes exist for cards 0 and 2 only, matching the two paths answered below; the third device of
  // the listing stays without a card.
  p.nodes = {0, 2};
  p.answers[kx_cmd_which("lspci").text] = "/sbin/lspci\n";
  // Finding no udevadm is not an error: the keys of the next two answers show that
  // /usr/bin/udevadm is used instead. For lspci the path found is taken, without its newline.
  p.answers[kx_cmd_which("udevadm").text] = "";
  p.answers[kx_cmd_udevadm_path("/usr/bin/udevadm", 0).text] = "/devices/pci0000:00/0000:00:02.0/0000:03:00.0/kx/kx0\n";
  p.answers[kx_cmd_udevadm_path("/usr/bin/udevadm", 2).text] = "/devices/pci0000:00/0000:00:03.0/0000:04:00.0/kx/kx2\n";
  p.answers[kx_cmd_pci_listing("/sbin/lspci").text] = kListing;
  configure({0, 2}, {65536, 65536});
  std::string out = stdout_of([&] { get_bar_lspci(p); });
  // The comparison stops at the first '@', because the warnings about the third device and the
  // BAR01 size follow on the same stream.
  EXPECT_EQ(out.substr(0, out.find('@')), "pcidev[0]=03:00.0\npcidev[2]=04:00.0\n");
  EXPECT_EQ(wq_dma_bar.count, 2);
  // Card 0 is listed with 64G and card 2 with 32G, so both end up with 32G.
  EXPECT_EQ(wq_dma_bar.size[0][0], 32ULL << 30) << "the common size";
  EXPECT_EQ(wq_dma_bar.size[2][0], 32ULL << 30);
  EXPECT_EQ(wq_dma_bar.addr[0][0], 0x3ffc000000ULL);
  EXPECT_EQ(exit_PVQ_calls, 0);

  // A path without its newline ends the run.
  p.answers[kx_cmd_udevadm_path("/usr/bin/udevadm", 2).text] = "/devices/x/0000:04:00.0/kx/kx2";
  try {
    // DrvExit is thrown where the program would end, so reaching FAIL means the discovery went on
    // after a cut-off answer.
    stdout_of([&] { get_bar_lspci(p); });
    FAIL() << "returned";
  } catch (const DrvExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(exit_PVQ_calls, 1);
  EXPECT_NE(log().find("@@@ ERROR Too many open files in system: /devices/x/0000:04:00.0/kx/kx2 get_bar_lspci:"),
            std::string::npos)
      << log();
  // A command that cannot be started ends it too.
  p.answers.erase(kx_cmd_udevadm_path("/usr/bin/udevadm", 2).text);
  // With its entry erased, the command gets -1 from the probe. The message then names the full
  // command text, unlike the one above, which quotes the output.
  EXPECT_THROW(stdout_of([&] { get_bar_lspci(p); }), DrvExit);
  EXPECT_NE(log().find("@@@ ERROR Input/output error: " + kx_cmd_udevadm_path("/usr/bin/udevadm", 2).text), std::string::npos);
}

TEST_F(BarTest, DiscoveryOnTheSimulatedHost) {
  KxSimCardSet set;
  set.cards = {kx_sim_default_card(0), kx_sim_default_card(1)};
  KxSimHostProbe probe(set);
  configure({0, 1}, {65536, 65536});
  stdout_of([&] { get_bar_lspci(probe); });
  EXPECT_EQ(exit_PVQ_calls, 0) << log();
  EXPECT_EQ(wq_dma_bar.count, 2);
  // The size check of slot 0 holds only while the default cards share one BAR01 size that is not
  // above the configured 65536 MiB; otherwise the levelling would change it.
  for (int n = 0; n < 2; ++n)
    for (int b = 0; b < 5; ++b) {
      EXPECT_EQ(wq_dma_bar.addr[n][b], set.cards[n].bar_addr[b]) << n << " " << b;
      EXPECT_EQ(wq_dma_bar.size[n][b], set.cards[n].bar_size[b]) << n << " " << b;
    }
}

TEST(Siz2Str, Units) {
  // The largest unit that fits at least once is used and the rest is cut off, not rounded:
  // 1073741823 is one byte short of 1GB and gives 1023MB.
  struct {
    unsigned long long size;
    const char* text;
  } cases[] = {{1073741824, "1GB"}, {1073741823, "1023MB"}, {1048576, "1MB"}, {1048575, "1023KB"},
               {1024, "1KB"},       {1023, "1023B"},        {0, "0B"},       {64ULL << 30, "64GB"}};
  for (const auto& c : cases) {
    // The caller provides the buffer, and Siz2Str is not told its length.
    char out[32];
    Siz2Str(c.size, out);
    EXPECT_STREQ(out, c.text) << c.size;
  }
}

TEST_F(DrvTest, RegCmpMatchesAndEndsOnABadPattern) {
  // As with strcmp, 0 means a match, so the result must not be read as a truth value.
  EXPECT_EQ(regCmp("ERROR_CORE", "^ERROR"), 0);
  EXPECT_NE(regCmp("AN ERROR", "^ERROR"), 0);
  // CMB_NO is exactly the six characters the braces ask for, which also shows that the unescaped
  // {6} works as a repeat count.
  EXPECT_EQ(regCmp("WQ_CMB_NO=1", "^WQ_[0-9A-Z_]{6}="), 0);
  try {
    // An unclosed parenthesis cannot be compiled as a pattern. That ends the run with status 1
    // instead of counting as "no match".
    regCmp("x", "(");
    FAIL() << "returned";
  } catch (const DrvExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(exit_PVQ_calls, 1);
  // rfind with position 0 can only match at the start, so the log must begin with this message;
  // further text may follow.
  EXPECT_EQ(unpos(log()).rfind("@@@ ERROR Exec format error: ( regCmp:SRC @@@\n", 0), 0u) << log();
}

}  // namespace
