// The random DMA descriptor test: reproducibility and the rules over many
// seeds, the parameter checks and their lines, the multi-card passes and
// addresses, ring compaction, forced lengths, and the generated rings run on
// the reference simulator's DMA engine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dma_checks.h"
#include "layout_test_util.h"
#include "wq_lottery.h"
#include "wq_print.h"
#include "zr_node.h"

namespace {

// Builds the path of a parameter file below the directory that the build passes in as the
// WQ_LAYOUT_TEST_DATA macro.
std::string data(const char* name) { return std::string(WQ_LAYOUT_TEST_DATA) + "/" + name; }

// Environment variables cleared before and after the tests of the DmaDes fixture, so a switch set
// in one test cannot change the draws of the next. A test that sets a variable outside this list
// has to unset it itself, as is done for WQ_xdmg_sync_rate.
const char* const SWITCHES[] = {"WQ_force_dma_des_len",   "WQ_des_len0_ON",        "WQ_force_dma_wq_v66",
                                "WQ_force_dma_wq_v62",    "WQ_force_dma_wq_v64",   "WQ_force_dma_wq_v26",
                                "WQ_force_dma_wq_v22",    "WQ_force_dma_wq_v24",   "WQ_force_dma_wq_v46",
                                "WQ_force_dma_wq_v42",    "WQ_force_dma_wq_v44",   "WQ_dma_wq_dmaexc",
                                "WQ_xdmg_sync_mode",      "WQ_force_dma_multi_rate"};

class DmaDes : public LayoutTest {
 protected:
  // The switches are cleared here as well as in TearDown, because they may already be set in the
  // environment that starts the test program.
  void SetUp() override {
    LayoutTest::SetUp();
    for (const char* s : SWITCHES) unsetenv(s);
    // WQ_mode is a global and one test ORs a further bit into it, so the old value is kept for
    // TearDown.
    saved_mode_ = WQ_mode;
    WQ_mode = 1;  // the DMA log is in use: routed report lines land in it
    dump(true);
  }
  // Undoes the global state in reverse: switches, mode, card lists, then the generator's own
  // state. The base class goes last, as its SetUp ran first.
  void TearDown() override {
    for (const char* s : SWITCHES) unsetenv(s);
    WQ_mode = saved_mode_;
    node_list.clear();
    node_dma.clear();
    dma_descriptor_reset();
    LayoutTest::TearDown();
  }
  // A run of `cases` cases, its dump as text.
  std::string run(const char* par, const std::vector<int>& cards, uint32_t seed, int cases,
                  std::vector<std::string>* bad = nullptr) {
    // Called once per run, not per case: the cases that follow continue from one start, so case 5
    // depends on cases 1 to 4 as well as on the seed.
    dma_check::begin(par, cards, seed);
    std::string out;
    for (int n = 1; n <= cases; ++n) {
      dma_check::run_case();
      char* buf = nullptr;
      size_t len = 0;
      // The stream owns a growing heap buffer. buf and len are only valid once fclose has flushed
      // it, and the caller then has to free buf.
      FILE* f = open_memstream(&buf, &len);
      dma_check::dump(f, n);
      std::fclose(f);
      out.append(buf, len);
      std::free(buf);
      // The rule check needs to know whether length-0 descriptors are legal. The presence of the
      // switch decides this, so an empty value counts as on.
      if (bad != nullptr)
        for (const std::string& b : dma_check::check(std::getenv("WQ_des_len0_ON") != nullptr))
          bad->push_back("case " + std::to_string(n) + ": " + b);
    }
    return out;
  }
  uint64_t saved_mode_ = 0;
};

// ---- reproducibility and rules ------------------------------------------

TEST_F(DmaDes, SameSeedGivesTheSameDumpAndLogAnotherSeedDoesNot) {
  // The logs are compared as whole texts, so the clock is frozen to keep time stamps from making
  // two equal runs differ.
  printb_clock = [] { return static_cast<time_t>(1700000000); };
  const std::string par = data("alldma.par");
  const std::string a = run(par.c_str(), {0, 2}, 0xabc, 5);
  const std::string log_a = dma_log();
  const std::string b = run(par.c_str(), {0, 2}, 0xabc, 5);
  // The DMA log grows over both runs. Cutting off the length of the first leaves the text of the
  // second.
  const std::string log_b = dma_log().substr(log_a.size());
  printb_clock = nullptr;
  EXPECT_EQ(a, b);
  EXPECT_EQ(log_a, log_b);
  EXPECT_NE(log_a.find("--- TESTING CASE=00000005 SEED="), std::string::npos);
  // Only the dump is compared here, so the restored clock does not matter: a difference has to
  // come from the seed.
  EXPECT_NE(run(par.c_str(), {0, 2}, 0xabd, 5), a);
  EXPECT_NE(a.find("\nring 0 p0 c00 e0 enable 1"), std::string::npos) << "the user ring runs in some case";
  EXPECT_NE(a.find("\nring 2 p0 c00 e0 enable 1"), std::string::npos) << "on both cards";
}

// Runs 100 cases for four pairs of parameter file and card set, the last with the non-adjacent
// cards 1, 3 and 4. Broken rules are collected as text with their case number, so a failure names
// the case to repeat.
TEST_F(DmaDes, RulesHoldOverManySeeds) {
  dump(false);  // keep the run fast: no DMA log
  struct Run {
    const char* par;
    std::vector<int> cards;
  };
  const Run runs[] = {{"default.par", {0}}, {"alldma.par", {0}}, {"crdma.par", {0}}, {"alldma.par", {1, 3, 4}}};
  for (const Run& r : runs) {
    SCOPED_TRACE(r.par);
    std::vector<std::string> bad;
    run(data(r.par).c_str(), r.cards, 0x5eed, 100, &bad);
    // The message is evaluated only when the expectation fails, and then bad has at least one
    // element, so front() is valid.
    EXPECT_TRUE(bad.empty()) << bad.front();
  }
}

TEST_F(DmaDes, MasterCellContinuesAfterEveryDraw) {
  dma_check::begin(data("alldma.par").c_str(), {0}, 0x77);
  // The steps of a case are made by hand here, because the cell must be read after seeding and
  // before the generator draws.
  ++exc_run_chkgrp;
  wq_rand_seed();
  const uint32_t before = *get_rand_mst_ptr();
  dma_descriptor();
  EXPECT_NE(*get_rand_mst_ptr(), before);
  // The map, the plan and the entries drew: far more than a handful of steps.
  uint32_t x = before;
  // Steps the generator function forward from the old value until it meets the new one, giving up
  // at 100. Ending at 100 therefore proves that the cell lies at least 100 draws further on; a
  // generator that drew from a private copy would leave it where it was.
  int steps = 0;
  while (x != *get_rand_mst_ptr() && steps < 100) x = lcg(x), ++steps;
  EXPECT_EQ(steps, 100);
}

// ---- parameter checks ------------------------------------------------------

struct ParamCase {
  // Shown through SCOPED_TRACE, so a failure in the shared loop names its row.
  const char* what;
  // Runs after dma_check::begin and before the generator, so its assignments override what begin
  // has set.
  void (*setup)();
  std::vector<int> cards;
  // True if dma_descriptor has to end the run, which the test sees as a LayoutExit exception.
  bool fatal;
  std::vector<const char*> lines;  // expected in the run log or the DMA log
  void (*after)();                 // checks after a non-fatal case
};

// One row per parameter check. The numbers in the expected lines follow from the setup: 200 << 20
// is the 209715200 of the first row, and its limit 112197632 is 107 MiB or 0x6b00000. The clipped
// value is checked in the parameter itself too, since a correct message alone does not prove that
// the clip took place.
const ParamCase PARAM_CASES[] = {
    {"4 KB pages clip the window to 107 MiB on one card",
     [] {
       Parameter.dmapgm = pv::PG4KB;
       Parameter.dmasiz_byte = 200ull << 20;
     },
     {0},
     false,
     {"@@@ ERROR PARAMETER DMAOFS+DMASIZ=209715200 > DMAPGM=4KB MAX SIZE=112197632 @@@",
      "4KBページ限定のDMAATB空間"},
     [] {
       EXPECT_EQ(Parameter.dmasiz_byte, 0x6b00000u);
       EXPECT_EQ(Parameter.dmapgm, pv::PG4KB);
     }},
    {"4 KB pages become all pages with two DMA cards, no clip",
     [] {
       Parameter.dmapgm = pv::PG4KB;
       Parameter.dmasiz_byte = 100ull << 20;
     },
     {0, 1},
     false,
     {"WARNING!! PARAMETER DMAPGM=4KB->ALL : MULTI-KX MODE"},
     [] {
       EXPECT_EQ(Parameter.dmapgm, pv::ALL);
       EXPECT_EQ(Parameter.dmasiz_byte, 100ull << 20);
     }},
    {"one engine clamps 200 descriptors to 128",
     [] {
       // One bit in DMADUH and none in DMADUE is a single user engine. Its ring has 128 slots, so
       // 200 descriptors cannot fit and the count is cut.
       Parameter.dmaduh = static_cast<int32_t>(0x80000000u);
       Parameter.dmadue = 0;
       Parameter.dmapri = pv::NO;
       Parameter.dmadnm = 200;
     },
     {0},
     false,
     {"WARNING!! PARAMETER DMADNM=200->128 : DMADUH=80000000 DMADUE=00000000 DMAPRI=NO"},
     [] { EXPECT_EQ(Parameter.dmadnm, 128); }},
    {"one engine and the privileged ring keep 200 descriptors",
     [] {
       // The same single engine, but the privileged ring adds another 128 slots. 200 is below 256,
       // so the count stays and no warning is expected.
       Parameter.dmaduh = static_cast<int32_t>(0x80000000u);
       Parameter.dmadue = 0;
       Parameter.dmapri = pv::YES;
       Parameter.dmadnm = 200;
     },
     {0},
     false,
     {},
     [] { EXPECT_EQ(Parameter.dmadnm, 200); }},
    {"no engine at all: the error line, the case runs with no ring enabled",
     [] {
       Parameter.dmaduh = 0;
       Parameter.dmadue = 0;
       Parameter.dmapri = pv::NO;
     },
     {0},
     false,
     {"@@@ ERROR PARAMETER DMADUH=00000000 DMADUE=00000000 DMAPRI=NO @@@"},
     [] {
       // Without a ring no entry may be planned, and the images must still be written as disabled:
       // a control word left from an earlier case would start an engine on old descriptors.
       EXPECT_EQ(wq_dma_des_cnt, 0);
       dma_check::each_ring(0, [](int, int, int, const wq_dma_desc_t*, const wq_dma_ctl_t& ctl) {
         EXPECT_EQ(ctl.enable, 0u);
         EXPECT_EQ(ctl.first, 0u);
       });
     }},
    {"the window beyond the host-memory map is clipped",
     [] {
       Parameter.dmaofs_byte = 0;
       Parameter.dmasiz_byte = 0x40000000;
       // The map total is set to 4 MiB, far below the requested 1 GiB, so the map and not the
       // parameter sets the limit.
       wq_dma_vh_map_imp.total = 0x400000;
     },
     {0},
     false,
     {"@@@ ERROR PARAMETER DMAOFS+DMASIZ=1073741824 > VH MAP SIZE=4194304 @@@"},
     [] { EXPECT_EQ(Parameter.dmasiz_byte, 0x400000u); }},
    {"register-only window clipped to the register map",
     [] {
       // With card and host memory off only registers remain, so the window has to end at the
       // register map's end, 0x2480000 (36.5 MiB). 1 MiB + 48 MiB = 49 MiB is over it; the size
       // left is 0x2480000 - 0x100000 = 0x2380000, or 35.5 MiB.
       Parameter.dmakxm = pv::NO;
       Parameter.dmavhm = pv::NO;
       Parameter.dmakxr = pv::YES;
       Parameter.dmaofs_byte = 0x100000;
       Parameter.dmasiz_byte = 0x3000000;
     },
     {0},
     false,
     {"WARNING!! PARAMETER COMBINATION : DMAKXM=NO & DMAVHM=NO & DMAOFS+DMASIZ=49.000000MB->36.500000MB"},
     [] { EXPECT_EQ(Parameter.dmasiz_byte, 0x2480000u - 0x100000u); }},
    {"register-only window starting beyond the register map ends the run",
     [] {
       // The offset equals the end of the register map, so clipping would leave nothing and the
       // run has to end. The check adds 16 bytes to the offset: 38273024 + 16 = 38273040.
       Parameter.dmakxm = pv::NO;
       Parameter.dmavhm = pv::NO;
       Parameter.dmakxr = pv::YES;
       Parameter.dmaofs_byte = 0x2480000;
       Parameter.dmasiz_byte = 0x1000;
     },
     {0},
     true,
     {"@@@ ERROR PARAMETER COMBINATION : DMAKXM=NO & DMAVHM=NO & DMAOFS+16=38273040 > DMA_KXR_EXC_MAX=38273024 @@@",
      "KXレジスタMAP= 36.500000MB(0x02480000) を超えています"},
     nullptr},
    {"big pages with host memory only for user engines end the run",
     [] {
       Parameter.dmapgm = pv::PG64MB;
       Parameter.dmakxm = pv::NO;
     },
     {0},
     true,
     {"@@@ ERROR PARAMETER COMBINATION : DMAPGM=(64MB|256MB) & DMAVHM=YES & DMAKXM=NO & DMAKXR=NO & DMA_CR=NO @@@"},
     nullptr},
    {"an empty direction lottery ends the run with its line",
     [] {
       Parameter.dmavhm = pv::NO;
       // With host memory off, a zero weight for this direction leaves the lottery without a
       // candidate. Ending the run is the only way out, as a draw needs at least one.
       setenv("WQ_force_dma_wq_v66", "0", 1);
     },
     {0},
     true,
     {"@@@ ERROR Empty direction lottery"},
     nullptr},
};

// Runs the rows in one loop: begin, setup, one case, then the log and the parameters. A fatal row
// must throw with status 1 after exactly one exit_PVQ call; a row that is not fatal must return.
TEST_F(DmaDes, ParameterEdgeCases) {
  for (const ParamCase& c : PARAM_CASES) {
    SCOPED_TRACE(c.what);
    dma_check::begin(nullptr, c.cards, 0x1234);
    c.setup();
    // Both logs keep the text of earlier rows. Remembering their lengths makes sure that a line is
    // found only if this row wrote it.
    const size_t run0 = run_log().size(), dma0 = dma_log().size();
    bool ended = false;
    const int calls = exit_PVQ_calls;
    try {
      ++exc_run_chkgrp;
      wq_rand_seed();
      dma_descriptor();
    } catch (const LayoutExit& e) {
      ended = true;
      EXPECT_EQ(e.status, 1);
      EXPECT_EQ(exit_PVQ_calls, calls + 1);
    }
    EXPECT_EQ(ended, c.fatal);
    // A message may go to either log, so the new parts of both are searched as one text.
    const std::string logs = run_log().substr(run0) + dma_log().substr(dma0);
    for (const char* l : c.lines) EXPECT_NE(logs.find(l), std::string::npos) << l << "\n" << logs.substr(0, 2000);
    if (c.fatal) {
      // The fatal line reaches the run log, not only the DMA log.
      EXPECT_NE(run_log().substr(run0).find("@@@ ERROR"), std::string::npos);
    }
    if (!ended && c.after != nullptr) c.after();
    // A setup may have set a switch. It is cleared here because TearDown runs only after the last
    // row.
    for (const char* s : SWITCHES) unsetenv(s);
  }
}

// ---- multi-card passes ------------------------------------------------------

class Multi : public DmaDes {};

// The peers of one exclusive pass as a map card -> peer.
std::map<int, int> one_pass(int32_t* seed, int priv, int kind) {
  std::map<int, int> m;
  // The -10 call is the checkpoint that opens a pass. It stops the run if the pass before it was
  // left incomplete, so a pass must ask for a peer for each card in node_dma, as the loop below
  // does.
  dma_mltkx(seed, -10, priv, 1, kind);
  for (int x : node_dma) m[x] = dma_mltkx(seed, x, priv, 1, kind);
  return m;
}
// Following the map from the first card visits every card once and returns.
bool one_cycle(const std::map<int, int>& m) {
  // Needs a map that is not empty. A card met twice means that a shorter cycle closed early: with
  // 0->1, 1->0, 2->2 the walk goes 0, 1, 0 and fails at the third step. A peer that is not a key
  // of the map fails too.
  std::set<int> seen;
  int x = m.begin()->first;
  for (size_t i = 0; i < m.size(); ++i) {
    if (!seen.insert(x).second) return false;
    auto it = m.find(x);
    if (it == m.end()) return false;
    x = it->second;
  }
  return x == m.begin()->first && seen.size() == m.size();
}

TEST_F(Multi, TwoCardsSwapAndThreeCardsCycle) {
  dma_check::begin(nullptr, {0, 1}, 1);
  int32_t seed = 99;
  // Mode -20 builds the peer rows for the current cards. It has to be repeated after set_cards, or
  // passes would draw from the rows of the old set.
  dma_mltkx(&seed, -20, 1, 0, 0);
  EXPECT_EQ(one_pass(&seed, 1, 6), (std::map<int, int>{{0, 1}, {1, 0}}));
  dma_check::set_cards({0, 2, 5});
  dma_mltkx(&seed, -20, 1, 0, 0);
  // A row starts with its count, followed by the other cards in order: card 2 out of 0, 2, 5 has
  // the row 2, 0, 5.
  EXPECT_EQ(wq_dmamlt_priv[2][0], 2);
  EXPECT_EQ(wq_dmamlt_priv[2][1], 0);
  EXPECT_EQ(wq_dmamlt_priv[2][2], 5);
  // Three cards allow just two full cycles, 0->2->5->0 and 0->5->2->0. 200 passes make it
  // practically certain that both turn up if the draw is free.
  std::set<std::map<int, int>> shapes;
  for (int i = 0; i < 200; ++i) {
    const std::map<int, int> m = one_pass(&seed, 1, 6);
    ASSERT_TRUE(one_cycle(m)) << i;
    shapes.insert(m);
  }
  EXPECT_EQ(shapes.size(), 2u) << "both directions of the three-card cycle occur";
  // A checkpoint after two picks of a pass stops the run.
  dma_mltkx(&seed, -10, 1, 1, 6);
  // Cards 0 and 2 take their picks and card 5 does not. The next checkpoint finds that one card
  // left over, which is the 1 in the expected message.
  dma_mltkx(&seed, 0, 1, 1, 6);
  dma_mltkx(&seed, 2, 1, 1, 6);
  expect_fatal([&] { dma_mltkx(&seed, -10, 1, 1, 6); });
  EXPECT_NE(run_log().find("@@@ ERROR local_refere.num = 1 "), std::string::npos);
}

// With a single card there is no peer, so the modes tried return -1. The seed must stay at 5: a
// draw here would shift the random sequence of single-card runs.
TEST_F(Multi, OneCardDoesNothing) {
  dma_check::begin(nullptr, {3}, 1);
  int32_t seed = 5;
  for (int mode : {-20, -10, -1, 3}) EXPECT_EQ(dma_mltkx(&seed, mode, 0, 1, 6), -1);
  EXPECT_EQ(seed, 5);
}

TEST_F(Multi, UserRowsHoldEveryOtherCardOfEnabledSpaces) {
  dma_check::begin(nullptr, {0, 2, 5, 7}, 1);
  // Registers are switched off so that the rows of space 1 must stay empty, while the other three
  // spaces are filled.
  Parameter.dmakxr = pv::NO;
  Parameter.dma_cr = pv::YES;
  int32_t seed = 1234;
  dma_mltkx(&seed, -20, 1, 0, 0);
  dma_mltkx(&seed, -20, 0, 0, 0);
  for (int x : node_dma) {
    std::vector<int> others;
    for (int y : node_dma)
      if (y != x) others.push_back(y);
    for (int s : {0, 2, 3}) {
      // r[0] is the count and the cards follow it, so the range starts at r + 1. For card 2 of 0,
      // 2, 5, 7 the row is 3, 0, 5, 7.
      const uint8_t* r = wq_dmamlt_user[x][s];
      EXPECT_EQ(std::vector<int>(r + 1, r + 1 + r[0]), others) << x << " space " << s;
    }
    EXPECT_EQ(wq_dmamlt_user[x][1][0], 0) << "register space 4 rows need dmakxr";
  }
}

TEST_F(Multi, MltLadrFindsThePlanEntryOfThePeersPosition) {
  dma_check::begin(nullptr, {0, 3, 5}, 1);
  std::memset(wq_dmamlt_user, 0, sizeof wq_dmamlt_user);
  // The row is written by hand: peer 3 at position 0 and peer 5 at position 1. mlt_ladr has to
  // turn a card number into this position before it can find the plan entry.
  uint8_t* row = wq_dmamlt_user[0][0];
  row[0] = 2;
  row[1] = 3;
  row[2] = 5;
  std::memset(wq_dma_atb_pgm, 0, sizeof wq_dma_atb_pgm);
  // A second valid entry, for the other position. A search that took the first used entry, or
  // mixed up the positions, would return its address.
  wq_dma_atb_pgm_t& decoy = wq_dma_atb_pgm[67];  // position 0 (k = 1)
  decoy.used = 1;
  decoy.ladr = 0xf00000000000ull | 1ull << 36 | 0x4000000;
  wq_dma_atb_pgm_t& p = wq_dma_atb_pgm[71];  // position 1 (k = 2)
  p.used = 1;
  // The plan address holds the position number k in the five bits from bit 36, not a card number.
  // Bit 43 lies above that field and has to survive the replacement.
  p.ladr = 0xf80000000000ull | 2ull << 36 | 0x123400000ull;  // bit 43: the other alternative
  p.offs = 0x100000;
  int32_t seed = 0;
  // The position in bits 36 to 40 is replaced by the real card and the entry's offset is
  // subtracted: 0xf82123400000 becomes 0xf85123400000 for card 5, and less 0x100000 that is
  // 0xf85123300000.
  EXPECT_EQ(mlt_ladr(&seed, 0, 5, 0), ((p.ladr & ~(0x1full << 36)) | 5ull << 36) - 0x100000);
  EXPECT_EQ(mlt_ladr(&seed, 0, 3, 0), ((decoy.ladr & ~(0x1full << 36)) | 3ull << 36));
  // Card 7 is not in the row, so it has no position and the run must stop instead of using some
  // other card's address.
  expect_fatal([&] { mlt_ladr(&seed, 0, 7, 0); });
  EXPECT_NE(run_log().find("@@@ ERROR Not_found MULTI_DMAATB# : type = 0  @@@"), std::string::npos);
  // Now card 3 still has its position, but the plan entry behind it is unused. The address printed
  // in the message shows the k = 1 that was searched for in the bits from 36.
  decoy.used = 0;
  expect_fatal([&] { mlt_ladr(&seed, 0, 3, 0); });
  EXPECT_NE(run_log().find("ladrM = 0x0000f01000000000"), std::string::npos);
}

TEST_F(Multi, WholeRunsMarkSidesAndTheirDestinationsCycle) {
  dump(false);
  dma_check::begin(data("alldma.par").c_str(), {0, 2, 5}, 0x31);
  int marked = 0;
  for (int n = 0; n < 40; ++n) {
    dma_check::run_case();
    for (int i = 0; i < wq_dma_des_cnt; ++i) {
      const wq_dma_des_ent_t& e = wq_dma_des_ent[i];
      // An 'M' on side 1 means that the destination card differs per executing card. The
      // destination peers are stored from index 8 on, one per card number. They must form one
      // cycle, so that no two cards write to the same target.
      if (e.mark[1] == 'M') {
        std::map<int, int> m;
        for (int x : node_dma) m[x] = wq_dmamlt_entM[i][8 + x];
        ASSERT_TRUE(one_cycle(m)) << "case " << n << " entry " << i;
        ++marked;
      }
      // A host-memory destination is not spread by 'M' but carries the digit of one card of the
      // set.
      if (e.type[1] == 2) {
        ASSERT_TRUE(e.mark[1] == '0' || e.mark[1] == '2' || e.mark[1] == '5') << e.mark[1];
      }
      // Limited to real transfers: a length of 0, or one whose low four bits are 0xf, is a marker
      // or an empty piece and its offset has no meaning. For the rest, a spread register source
      // has to stay 8-byte aligned.
      if (e.mark[0] == 'M' && (e.type[0] == 0 || e.type[0] == 4) && e.len != 0 && (e.len & 0xf) != 0xf) {
        EXPECT_EQ(e.offs[0] % 8, 0u);
      }
    }
  }
  // Keeps the checks above from passing merely because hardly any entry was marked.
  EXPECT_GT(marked, 50);
}

// ---- ring compaction and forced lengths ------------------------------------

wq_dma_desc_t desc(uint64_t tag, uint32_t len) { return {{1, len, tag, tag + 0x1000}}; }

// Fills a ring, compacts it and compares the control words, the occupied positions and the status
// of what remains. Length fields with 0xf in the low four bits stand for markers, which compaction
// removes.
TEST(DmaRingCompaction, CasesOfTheRingsStartAndItsMarkers) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, uint32_t>> at;  // position, length field
    uint64_t first;
    uint64_t enable_after, first_after;
    std::vector<std::pair<int, uint32_t>> after;  // expected non-empty positions
  };
  // Positions wrap at 128: slot 9 from start 120 is position 1. In the third case the start is
  // 126; the markers at 126, 0 and 2 go, and the transfers of 8 and 40 bytes move to 126 and 127
  // in their old order.
  const Case cases[] = {
      {"slots 3 and 9 from start 120: the start is empty, the ring is disabled",
       {{123, 16}, {1, 16}}, 120, 0, 0, {{123, 16}, {1, 16}}},
      {"slots 0, 1 and 5: the ring ends at 122, the one behind the gap stays",
       {{120, 16}, {121, 24}, {125, 32}}, 120, 1, 120, {{120, 16}, {121, 24}, {125, 32}}},
      {"markers removed, the rest moves down across the wrap",
       {{126, 0x200f}, {127, 8}, {0, 0x100f}, {1, 40}, {2, 0xf}}, 126, 1, 126, {{126, 8}, {127, 40}}},
      {"only markers: disabled and cleared",
       {{5, 0xf}, {6, 0x400f | 3 << 4}}, 5, 0, 0, {}},
      {"a full ring of real transfers is kept whole",
       {}, 7, 1, 7, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wq_dma_desc_t ring[128] = {};
    std::vector<std::pair<int, uint32_t>> at = c.at, after = c.after;
    // An empty list together with an enabled result is the short form for a full ring. The case
    // with only markers has a list of its own and an enable of 0, so it does not get here.
    if (at.empty() && c.enable_after == 1)
      for (int i = 0; i < 128; ++i) at.push_back({i, 8}), after.push_back({i, 8});
    // The source word is derived from the length, so after a move it shows whether the whole
    // descriptor went along or just its length.
    for (auto [pos, len] : at) ring[pos] = desc(static_cast<uint64_t>(len) << 20, len);
    wq_dma_ctl_t ctl{1, c.first};
    wq_dma_ring_compact(ring, ctl);
    EXPECT_EQ(ctl.enable, c.enable_after);
    EXPECT_EQ(ctl.first, c.first_after);
    std::map<int, uint32_t> want(after.begin(), after.end());
    for (int pos = 0; pos < 128; ++pos) {
      const bool present = !dma_check::empty(ring[pos]);
      ASSERT_EQ(present, want.count(pos) == 1) << "position " << pos;
      if (present) {
        EXPECT_EQ(static_cast<uint32_t>(ring[pos].w[1]), want[pos]) << pos;
        EXPECT_EQ(ring[pos].w[2], static_cast<uint64_t>(want[pos]) << 20) << "the descriptor moved whole";
      }
    }
    // What the engine reaches keeps its ready status; what lies behind the
    // ring's end reads idle (status 0), or the stop poll would wait for it.
    std::set<int> in_ring;
    // Walks as an engine would: from the start, across the wrap, to the first empty slot. The
    // limit of 128 ends the walk in a full ring, which has no empty slot. With 120, 121 and 125
    // filled it collects 120 and 121 only.
    for (int k = 0, p = static_cast<int>(ctl.first); ctl.enable && k < 128 && !dma_check::empty(ring[p]);
         ++k, p = (p + 1) % 128)
      in_ring.insert(p);
    for (int pos = 0; pos < 128; ++pos) {
      if (dma_check::empty(ring[pos])) continue;
      EXPECT_EQ(ring[pos].w[0] & 0xF, in_ring.count(pos) ? 1u : 0u) << "position " << pos;
    }
  }
}

// A ring disabled at an empty start keeps what lies behind it, which no
// engine reaches; a marker there must not reach a card as a length (a card's
// length field has no low two bits).
TEST(DmaRingCompaction, AMarkerBehindTheRingsEndGetsLengthZero) {
  wq_dma_desc_t ring[128] = {};
  // The start at 120 stays empty, so compaction disables the ring. The transfer at 123 must keep
  // its length while the marker at 1 loses its own.
  ring[123] = desc(uint64_t{16} << 20, 16);
  ring[1] = desc(uint64_t{0x200f} << 20, 0x200f);
  ring[1].w[1] |= uint64_t{1} << 35;  // the sync bit
  wq_dma_ctl_t ctl{1, 120};
  wq_dma_ring_compact(ring, ctl);
  EXPECT_EQ(ctl.enable, 0u);
  EXPECT_EQ(static_cast<uint32_t>(ring[123].w[1]), 16u);
  EXPECT_EQ(ring[1].w[1], uint64_t{1} << 35) << "length 0, the other bits kept";
  EXPECT_EQ(ring[1].w[2], uint64_t{0x200f} << 20);
}

// Entries in completion order: slot order, privileged last.
std::vector<int> completion_order() {
  // The sort key packs slot, engine, core and privilege from the low bits up. The slot takes 7
  // bits, so slot 127 of core 0, engine 1 (0xff) sorts before slot 3 of core 1, engine 0 (0x103).
  // The privileged bit at 13 is above any user key.
  std::vector<std::pair<uint32_t, int>> v;
  for (int i = 0; i < wq_dma_des_cnt; ++i) {
    const wq_dma_des_ent_t& e = wq_dma_des_ent[i];
    v.push_back({static_cast<uint32_t>(e.priv) << 13 | e.core << 8 | e.eng << 7 | e.des, i});
  }
  std::sort(v.begin(), v.end());
  std::vector<int> out;
  for (auto& p : v) out.push_back(p.second);
  return out;
}

TEST_F(DmaDes, ForcedLengthsByCompletionNumber) {
  setenv("WQ_force_dma_des_len", "0x0005_0020_0002_0004", 1);
  dma_check::begin(data("alldma.par").c_str(), {0}, 0x42);
  dma_check::run_case();
  const std::vector<int> order = completion_order();
  // Makes sure that entries 3 and 5 exist and that others around them show the forced marker.
  ASSERT_GE(order.size(), 8u);
  // Completion numbers count from 1, hence order[k - 1].
  for (size_t k = 1; k <= order.size(); ++k) {
    const uint32_t len = wq_dma_des_ent[order[k - 1]].len;
    if (k == 5)
      EXPECT_EQ(len, 0x20u);
    else if (k == 3)
      EXPECT_NE(len & 0xf, 0xfu) << "entry 3 keeps its length";
    else
      EXPECT_EQ(len, 0xfu) << k;
  }
  EXPECT_NE(dma_log().find(" NOP\n"), std::string::npos);
  // Only the two real transfers can remain in the rings, one of 0x20 bytes.
  int kept = 0;
  // ring_part gives only what an engine would reach. The expectation is an upper bound, since a
  // transfer behind an empty slot is not counted.
  dma_check::each_ring(0, [&](int, int, int, const wq_dma_desc_t* ring, const wq_dma_ctl_t& ctl) {
    kept += static_cast<int>(dma_check::ring_part(ring, ctl).size());
  });
  EXPECT_LE(kept, 2);
}

TEST_F(DmaDes, LengthZeroSwitchKeepsMarkersWithLengthZero) {
  setenv("WQ_force_dma_des_len", "0x0000_0000_0000_0001", 1);  // every entry a marker
  setenv("WQ_des_len0_ON", "", 1);
  dma_check::begin(data("alldma.par").c_str(), {0}, 0x43);
  dma_check::run_case();
  int zero = 0;
  // Counts occupied slots in all 128 positions, but only of enabled rings. Matching wq_dma_des_cnt
  // below thus shows both that no marker was compacted away and that no ring holding one was
  // disabled.
  dma_check::each_ring(0, [&](int, int, int, const wq_dma_desc_t* ring, const wq_dma_ctl_t& ctl) {
    if (ctl.enable == 0) return;
    for (int k = 0; k < 128; ++k) {
      const wq_dma_desc_t& d = ring[k];
      if (dma_check::empty(d)) continue;
      EXPECT_EQ(static_cast<uint32_t>(d.w[1]), 0u);
      ++zero;
    }
  });
  EXPECT_EQ(zero, wq_dma_des_cnt);
  // The log still shows the marker value, although the ring itself holds length 0.
  EXPECT_NE(dma_log().find(" 0x000F"), std::string::npos);
  unsetenv("WQ_des_len0_ON");
}

TEST_F(DmaDes, ExceptionIsInjectedOncePerProcess) {
  dma_check::begin(data("alldma.par").c_str(), {0}, 0x44);
  Parameter.dmaexc = pv::YES;
  dma_check::run_case();
  EXPECT_NE(WQ_dma_wq_dmaexc, 0);
  const size_t first = dma_log().find("DMA EXCEPTION(0:WINH/1:UA/2:PS#/3:TYPE)=");
  EXPECT_NE(first, std::string::npos);
  dma_check::run_case();
  // Searches behind the first hit, over the log of both cases: the second case must not inject
  // again although the parameter is still set.
  EXPECT_EQ(dma_log().find("DMA EXCEPTION(0:WINH/1:UA/2:PS#/3:TYPE)=", first + 1), std::string::npos);
}

// ---- the generated rings on the reference simulator's DMA engine ----------

constexpr uint8_t JID = 0x21;
// Size of the host buffer registered with the simulator. It must cover the DMA window of each
// generated case, which the run test asserts.
constexpr uint64_t HOST_BYTES = 64ull << 20;

// The DMAATB of the plan as the reference side loads it.
void load_dmaatb(Node& node, uint64_t host) {
  // The tables are indexed by the page-size code: 4 KiB, 2 MiB, 64 MiB and 256 MiB. SHIFT is the
  // page size in 4 KiB frames as a power of two, FRAME clears the frame bits inside a page, and
  // COVER clears eight more, the span of the 256 entries of a directory.
  static const int SHIFT[4] = {0, 9, 14, 16};
  static const uint64_t FRAME[4] = {0xffffffffff, 0xfffffffe00, 0xffffffc000, 0xffffff0000};
  static const uint64_t COVER[4] = {0xffffffff00, 0xfffffe0000, 0xffffc00000, 0xffff000000};
  static const uint64_t TAG[4] = {0xfffffff, 0xffffe00, 0xfffc000, 0xfff0000};
  // All 256 directories are written, unused ones as invalid, so no mapping of the previous case
  // stays behind.
  for (int d = 0; d < 256; ++d) {
    const wq_dma_atb_pgm_t* p = nullptr;
    for (const wq_dma_atb_pgm_t& x : wq_dma_atb_pgm)
      if (x.used && x.dir == d) {
        p = &x;
        break;
      }
    const int c = p ? (p->ps & 3) : 0;
    const uint64_t base = p ? p->ladr : 0, size = p ? p->size : 0, L = p ? p->offs : 0;
    kx_atb_dir_t dir{(p ? 1u : 0u) | static_cast<uint64_t>(c) << 1 | static_cast<uint64_t>(JID) << 12 |
                     ((base >> 20) & TAG[c]) << 20};
    kx_atb_entry_t e[256];
    const uint64_t P = (base >> 12) & FRAME[c];
    // Counts mapped pages apart from j, because a window can begin in the middle of a directory.
    // For base 0x10000 and size 0x3000 with 4 KiB pages, j = 16, 17, 18 get k = 0, 1, 2.
    uint64_t k = 0;
    for (int j = 0; j < 256; ++j) {
      const uint64_t v = ((base >> 12) & COVER[c]) + (static_cast<uint64_t>(j) << SHIFT[c]);
      if (!p || v < P || v >= P + (size >> 12)) {
        e[j].data = 1 | 4 | (FRAME[c] & 0xfffffffff) << 12;
        continue;
      }
      // The plan holds offsets. Card memory (6) and host memory (2) need their base address added
      // here; for the other types the offset is used as it stands.
      const int t = p->type[j] & 0xf;
      uint64_t frame;
      if (t == 6)
        frame = ((L + kx_padr_mem) >> 12 & FRAME[c]) + (k << SHIFT[c]);
      else if (t == 2)
        frame = ((L + host) >> 12 & FRAME[c]) + (k << SHIFT[c]);
      else
        frame = ((L >> 12) & FRAME[c]) + (k << SHIFT[c]);
      e[j].data = (p->ua[j] & 1) | (p->winh[j] & 1) << 2 | static_cast<uint64_t>(t & 7) << 9 |
                  (frame & FRAME[c] & 0xfffffffff) << 12;
      ++k;
    }
    // An ASSERT in a helper leaves only the helper; the calling test goes on.
    ASSERT_EQ(node.update_dmaatb(&dir, e, d), 1);
  }
}

// The rings of card 0 into the node; privileged host addresses get the host base.
void load_rings(Node& node, uint64_t host) {
  // User rings are copied word for word, since their addresses are translated by the DMAATB loaded
  // before. Privileged descriptors bypass it, so their host addresses must be made real here.
  system_common_reg_nonpre_t& r = *node.node_reg_area;
  const wq_dma_node_t& img = wq_dma_node[0];
  for (int c = 0; c < 18; ++c)
    for (int e = 0; e < 2; ++e) {
      for (int d = 0; d < 128; ++d) std::memcpy(r.DMADES[2 * c + e][d].word, img.core[c].des[e][d].w, 32);
      r.DMACTL_PACK[c].DMACTL[e][0] = img.core[c].ctl[e].enable;
      r.DMACTL_PACK[c].DMACTL[e][1] = img.core[c].ctl[e].first;
      r.DMACTL_PACK[c].DMAJIDR[e] = JID;
    }
  for (int d = 0; d < 128; ++d) {
    // Works on a copy, so the generated image stays unchanged for the checks that follow.
    wq_dma_desc_t x = img.pdes[d];
    if (x.w[0] & 1) {
      for (int w = 0; w < 2; ++w) {
        // The space code of each side lies in word 1, at bit 40 for the address in word 2 and at
        // bit 36 for the one in word 3.
        const int space = static_cast<int>((x.w[1] >> (w == 0 ? 40 : 36)) & 7);
        uint64_t& a = x.w[2 + w];
        // Only host-space addresses up to 0xefffffffffff are offsets that need the base. The sum
        // is cut to 48 bits and the upper 16 bits of the word are kept.
        if (space == 2 && (a & 0xffffffffffff) <= 0xefffffffffff)
          a = (a & 0xffff000000000000) | (((a & 0xffffffffffff) + host) & 0xffffffffffff);
      }
    }
    node.update_pdma_dsc(x.w, d);
  }
  const uint64_t ctl[2] = {img.pctl.enable, img.pctl.first};
  node.update_pdma_ctl_reg(ctl);
}

TEST_F(DmaDes, GeneratedRingsRunOnTheSimulatorWithoutErrors) {
  dump(false);
  auto node = std::make_unique<Node>(18, "Exp", 0, 0);
  node->memory_end = 0x80000000;
  // aligned_alloc needs a size that is a multiple of the alignment; 64 MiB is 32 times 2 MiB. The
  // alignment lets 2 MiB pages map the buffer from its start.
  void* host = std::aligned_alloc(0x200000, HOST_BYTES);
  ASSERT_NE(host, nullptr);
  ASSERT_EQ(zrsim_register_host_memory(node.get(), host, HOST_BYTES), 1);
  const uint64_t saved_kx = kx_padr_mem;
  // The generator computes privileged card addresses from DMA_AREA. The simulator side must add
  // the same base in load_dmaatb, or user and privileged rings would use different memory.
  kx_padr_mem = dma_check::DMA_AREA;
  int rings = 0, descriptors = 0;
  struct Run {
    const char* par;
    uint32_t seed;
    int cases;
  };
  for (const Run& run : {Run{"alldma.par", 0x100, 120}, Run{"crdma.par", 0x200, 80}, Run{"default.par", 0x300, 60}}) {
    SCOPED_TRACE(run.par);
    dma_check::begin(data(run.par).c_str(), {0}, run.seed);
    dma_vh_adr_ref[0] = reinterpret_cast<uint64_t>(host);
    for (int n = 0; n < run.cases; ++n) {
      dma_check::run_case();
      // Checked before anything is loaded: a window larger than the buffer would send transfers
      // past its end.
      ASSERT_LE(Parameter.dmaofs_byte + Parameter.dmasiz_byte, HOST_BYTES);
      load_dmaatb(*node, reinterpret_cast<uint64_t>(host));
      load_rings(*node, reinterpret_cast<uint64_t>(host));
      // Pointers to the live descriptors are collected before the run, as their ring membership is
      // decided by the generated image and their status is read afterwards.
      std::vector<std::pair<dma_descriptor_t*, int>> expected;
      system_common_reg_nonpre_t& r = *node->node_reg_area;
      dma_check::each_ring(0, [&](int p, int c, int e, const wq_dma_desc_t* ring, const wq_dma_ctl_t& ctl) {
        const std::vector<int> part = dma_check::ring_part(ring, ctl);
        if (part.empty()) return;
        ++rings;
        for (int pos : part) expected.push_back({p ? &r.DMADESP[pos] : &r.DMADES[2 * c + e][pos], pos});
      });
      {
        std::lock_guard<std::mutex> lock(node->node_mutex);
        node->dma_execute();
      }
      for (auto [d, pos] : expected) {
        // A ready descriptor starts with 1 in word 0. After the run the whole word must be 0xE;
        // the other words are printed so that a failing transfer can be identified.
        ASSERT_EQ(d->word[0], 0xEu) << "case " << n << " position " << pos << " status " << std::hex << d->word[0]
                                    << " words " << d->word[1] << " " << d->word[2] << " " << d->word[3];
        ++descriptors;
      }
    }
  }
  // Lower bounds on the work done, so that a generator producing mostly empty rings cannot pass.
  EXPECT_GT(rings, 200);
  EXPECT_GT(descriptors, 5000);
  kx_padr_mem = saved_kx;
  zrsim_unregister_host_memory(node.get(), host);
  std::free(host);
}

}  // namespace

namespace {

// One privileged entry given through the per-entry switches.
class OneEntry : public DmaDes {
 protected:
  // These variables are not in SWITCHES, so they are removed here before the base class does its
  // own part.
  void TearDown() override {
    for (const char* v : {"WQ_des_ent_000_type", "WQ_des_ent_000_offs", "WQ_force_vh_map_4KB_ON"}) unsetenv(v);
    DmaDes::TearDown();
  }
  // The type word is source type << 48 | destination type << 32 | length, and the offset word is
  // source << 32 | destination. The result refers to the global entry table, so the next call
  // overwrites it: read an earlier result before calling again.
  const wq_dma_des_ent_t& make(uint64_t type, uint64_t offs, void (*params)(), std::vector<int> cards = {0},
                               uint32_t seed = 0x99) {
    char v[32];
    std::snprintf(v, sizeof v, "0x%llx", static_cast<unsigned long long>(type));
    setenv("WQ_des_ent_000_type", v, 1);
    std::snprintf(v, sizeof v, "0x%llx", static_cast<unsigned long long>(offs));
    setenv("WQ_des_ent_000_offs", v, 1);
    dma_check::begin(nullptr, cards, seed);
    Parameter.dmaduh = Parameter.dmadue = 0;
    Parameter.dmapri = pv::YES;
    Parameter.dmadnm = 1;
    // Runs after the defaults above, so a test can override any of them.
    params();
    dma_check::run_case();
    EXPECT_EQ(wq_dma_des_cnt, 1);
    return wq_dma_des_ent[0];
  }
};

TEST_F(OneEntry, PrivilegedHostPieceIsCutAtTheHostPage) {
  // The source starts 0x1000 bytes below the 2 MiB boundary at 0x200000 and asks for 0x3000. Only
  // the part up to the boundary may remain, as the next host page need not follow it in real
  // memory.
  const wq_dma_des_ent_t& e = make(2ull << 48 | 6ull << 32 | 0x3000, 0x1ff000ull << 32 | 0x100000, [] {});
  EXPECT_EQ(e.priv, 1);
  EXPECT_EQ(e.len, 0x1000u);
  EXPECT_EQ(e.adr[0], 0x1ff000u) << "a privileged host side carries its offset";
  EXPECT_EQ(e.adr[1], dma_check::DMA_AREA + 0x100000) << "card memory is reached from the DMA test area";
  setenv("WQ_force_vh_map_4KB_ON", "", 1);
  const wq_dma_des_ent_t& f = make(2ull << 48 | 6ull << 32 | 0x3000, 0x1ff800ull << 32 | 0x100000, [] {});
  EXPECT_EQ(f.len, 0x800u) << "4 KiB host pages";
}

// The privileged ring of `card`: its enable and the length fields of its ring part.
std::pair<uint64_t, std::vector<uint32_t>> pring(int card) {
  const wq_dma_node_t& img = wq_dma_node[card];
  std::vector<uint32_t> lens;
  for (int pos : dma_check::ring_part(img.pdes, img.pctl)) lens.push_back(static_cast<uint32_t>(img.pdes[pos].w[1]));
  return {img.pctl.enable, lens};
}

TEST_F(OneEntry, HostCopyRunsOnlyOnTheCardOfItsDigit) {
  for (bool len0 : {false, true}) {
    SCOPED_TRACE(len0 ? "with WQ_des_len0_ON" : "compacted");
    if (len0) setenv("WQ_des_len0_ON", "", 1);
    std::set<char> digits;
    // The executing card is drawn, so seeds are tried until both digits have turned up, 39 at
    // most.
    for (uint32_t seed = 1; seed < 40 && digits.size() < 2; ++seed) {
      const wq_dma_des_ent_t& e = make(2ull << 48 | 2ull << 32 | 0x40, 0x1000ull << 32 | 0x2000, [] {}, {0, 1}, seed);
      ASSERT_TRUE(e.mark[1] == '0' || e.mark[1] == '1') << e.mark[1];
      digits.insert(e.mark[1]);
      // Valid because the cards are just 0 and 1. The card without the digit must not run the
      // copy: it gets a length-0 descriptor with the switch on, and otherwise a ring that is
      // compacted to nothing.
      const int mine = e.mark[1] - '0', other = 1 - mine;
      EXPECT_EQ(pring(mine), (std::pair<uint64_t, std::vector<uint32_t>>{1, {0x40}}));
      if (len0)
        EXPECT_EQ(pring(other), (std::pair<uint64_t, std::vector<uint32_t>>{1, {0}}));
      else
        EXPECT_EQ(pring(other).first, 0u);
    }
    EXPECT_EQ(digits.size(), 2u) << "both cards execute some copy";
    unsetenv("WQ_des_len0_ON");
  }
}

TEST_F(OneEntry, RegisterSideOfACoreThatDoesNotTakePartIsDropped) {
  setenv("WQ_force_dma_wq_v66", "0", 1);
  // Core 0's PSW read into card memory; core 0 is left out of the card.
  const uint64_t type = 0ull << 48 | 6ull << 32 | 8, offs = 0x1000ull << 32 | 0x100000;
  // Clearing the flag takes core 0 out of the card. The entry keeps its length of 8, as the checks
  // below show; the transfer is dropped only when the card's own ring is written.
  auto params = [] {
    Parameter.dmavhm = pv::NO;
    Parameter.dmakxr = pv::YES;
    Ap_info[0].flags[0] = 0;
  };
  const wq_dma_des_ent_t& e = make(type, offs, params);
  EXPECT_EQ(e.type[0], 0);
  EXPECT_EQ(e.len, 8u);
  EXPECT_EQ(pring(0).first, 0u) << "the 0x400f marker was compacted away";
  setenv("WQ_des_len0_ON", "", 1);
  // The same case again with length-0 descriptors kept, which makes the marker that compaction
  // removed before visible in the ring.
  make(type, offs, params);
  EXPECT_EQ(pring(0), (std::pair<uint64_t, std::vector<uint32_t>>{1, {0}}));
  EXPECT_NE(dma_log().find(" 0x400F"), std::string::npos);
  unsetenv("WQ_des_len0_ON");
}

TEST_F(OneEntry, UnreadableRegisterSourceBecomesMemoryOrAMarker) {
  setenv("WQ_force_dma_wq_v66", "0", 1);  // no free re-typing of the sides
  // The source lies in the core's translation table region, which DMA may not read.
  const uint64_t type = 0ull << 48 | 6ull << 32 | 64, offs = 0x80000ull << 32 | 0x100000;
  const wq_dma_des_ent_t& e = make(type, offs, [] {
    Parameter.dmavhm = pv::NO;
    Parameter.dmakxr = pv::YES;
  });
  // The source was changed from type 0 to card memory, with offset and length kept; the log notes
  // the type it had before.
  EXPECT_EQ(e.type[0], 6);
  EXPECT_EQ(e.offs[0], 0x80000u);
  EXPECT_EQ(e.len, 64u);
  EXPECT_NE(dma_log().find(" typ0(0)"), std::string::npos);
  // With card memory off as well there is no space left to move the source to, so the entry
  // becomes a marker.
  const wq_dma_des_ent_t& f = make(type, offs, [] {
    Parameter.dmakxm = pv::NO;
    Parameter.dmavhm = pv::NO;
    Parameter.dmakxr = pv::YES;
  });
  EXPECT_EQ(f.len, 0x100fu);
  EXPECT_EQ(wq_dma_node[0].pctl.enable, 0u) << "the marker was compacted away";
}

TEST_F(DmaDes, ParallelModeMarksOnlyCardMemory) {
  dump(false);
  // ORed in before begin, on top of the bit set by the fixture; TearDown restores the saved value.
  WQ_mode |= 0x100;
  dma_check::begin(data("alldma.par").c_str(), {2, 4, 6}, 0x51);
  int marked = 0;
  for (int n = 0; n < 20; ++n) {
    dma_check::run_case();
    for (int x : node_dma)
      for (int s = 1; s < 4; ++s) ASSERT_EQ(wq_dmamlt_user[x][s][0], 0) << "space " << s;
    for (int i = 0; i < wq_dma_des_cnt; ++i) {
      const wq_dma_des_ent_t& e = wq_dma_des_ent[i];
      for (int w = 0; w < 2; ++w)
        if (e.mark[w] == 'M') {
          ASSERT_EQ(e.type[w], 6) << "entry " << i << " side " << w;
          ++marked;
        }
      if (e.type[1] == 2) {
        // Host destinations all go to card 2, the first of the set, instead of a drawn one.
        ASSERT_EQ(e.mark[1], '2');
      }
    }
  }
  EXPECT_GT(marked, 20);
}

}  // namespace

namespace {

// One full user ring of card-memory copies.
void one_ring_params() {
  Parameter.dmavhm = pv::NO;
  Parameter.dmaduh = static_cast<int32_t>(0x80000000u);
  Parameter.dmadue = 0;
  Parameter.dmapri = pv::NO;
  Parameter.dmadnm = 128;
  // A 1 MiB window for 128 descriptors of one engine. Host memory is off, so the copies stay
  // within the card.
  Parameter.dmasiz_byte = 0x100000;
}

TEST_F(DmaDes, LastCardMemoryDestinationOfARingCarriesTheSync) {
  dump(false);
  // A rate of 0 switches off the random sync bits, so the one left must be the bit the generator
  // places at the end of a ring.
  setenv("WQ_xdmg_sync_rate", "0", 1);
  dma_check::begin(nullptr, {0}, 0x61);
  one_ring_params();
  int rings = 0;
  for (int n = 0; n < 20; ++n) {
    dma_check::run_case();
    const wq_dma_core_des_t& c0 = wq_dma_node[0].core[0];
    if (c0.ctl[0].enable == 0) continue;
    ++rings;
    int last = -1, synced = 0, synced_at = -1;
    for (int k = 0; k < 128; ++k) {
      // Starts at the ring's first slot and wraps, so last is the final descriptor in execution
      // order and not the one with the highest position.
      const int pos = static_cast<int>((c0.ctl[0].first + k) % 128);
      if (dma_check::empty(c0.des[0][pos])) continue;
      last = pos;
      if (c0.des[0][pos].w[1] >> 35 & 1) ++synced, synced_at = pos;
    }
    EXPECT_EQ(synced, 1) << "case " << n;
    EXPECT_EQ(synced_at, last) << "case " << n;
  }
  EXPECT_GT(rings, 5);
  unsetenv("WQ_xdmg_sync_rate");
}

TEST_F(DmaDes, DisabledChainingChangesNoAddressButStillDraws) {
  auto one = [&](const char* mode, std::string* rings, uint32_t* cell) {
    // The three variants must begin from the same state and seed, so that any difference comes
    // from the mode alone.
    dma_descriptor_reset();
    setenv("WQ_xdmg_sync_mode", mode, 1);
    dma_check::begin(data("alldma.par").c_str(), {0}, 0x62);
    const size_t from = dma_log().size();
    ++exc_run_chkgrp;
    wq_rand_seed();
    dma_descriptor();
    *cell = *get_rand_mst_ptr();
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    dma_check::dump(f, 1);
    std::fclose(f);
    rings->assign(buf, len);
    std::free(buf);
    // Reports whether the log of this variant alone holds chaining records, written as " r:" or "
    // w:".
    const std::string log = dma_log().substr(from);
    return log.find(" r:") != std::string::npos || log.find(" w:") != std::string::npos;
  };
  std::string off_rings, zero_rings, on_rings;
  uint32_t off_cell = 0, zero_cell = 0, on_cell = 0;
  // 0xe4 is 0x80 + 100: the same rate as the last variant, but disabled. Its rings must equal
  // those of mode 0, while its random cell must differ, because the draws for chaining are still
  // made.
  EXPECT_FALSE(one("0xe4", &off_rings, &off_cell));  // bit 7 with rate 100
  EXPECT_FALSE(one("0", &zero_rings, &zero_cell));
  EXPECT_TRUE(one("100", &on_rings, &on_cell));
  EXPECT_EQ(off_rings, zero_rings) << "no address changed";
  EXPECT_NE(off_cell, zero_cell) << "the disabled chaining still drew";
  EXPECT_NE(on_rings, zero_rings);
}

}  // namespace
