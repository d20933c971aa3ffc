// The three-way compare: verdicts under masks, the refused size, the print
// mode's listing and summaries, and the memory compare.
#include <cstring>
#include <random>

#include "check_test_util.h"
#include "zr_mem.h"

namespace {

// Checks the compare of three buffers or three memory images, both as a verdict and as a printed
// listing. In verdict mode a call returns N for a difference that survives the masks and otherwise
// the verdict passed in. In print mode it writes rows of four words to the log, and mode C keeps
// state from call to call until a flush. The masks, the byte swap switch and that listing state
// are global, so the fixture resets them before each test. The memory compares are checked against
// a word-by-word version and on peer nodes.
class Cmp3 : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal error then arrives as a WqExitCalled exception that a test can catch, instead of
    // ending the test program. TearDown removes the hook again.
    throw_on_exit();
    for (uint64_t& m : msk_K) m = ~0ULL;
    byswp = 0;
    no_sw = 4;
    WQ_mode = 0;
    printb_dma_SW = 0;
    wq_3cmp_pr_reset();
  }
  void TearDown() override { wq_exit_hook = nullptr; }
};

TEST_F(Cmp3, SizeNotAWholeWordIsFatal) {
  LogCapture log;
  uint64_t a[2] = {}, b[2] = {}, c[2] = {};
  // The counter is global and may already have moved, so the test checks for one more call and not
  // for an absolute number.
  const int before = exit_PVQ_calls;
  try {
    wq_3cmp(a, b, c, -1, 12, 'O');
    FAIL() << "size 12 was accepted";
  } catch (const WqExitCalled& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(exit_PVQ_calls, before + 1);
  EXPECT_NE(log.text().find("@@@ ERROR INVALID ARGUMENT: SIZE=12"), std::string::npos) << log.text();
}

TEST_F(Cmp3, EmptyAndPresetVerdicts) {
  uint64_t a[1] = {1}, b[1] = {2}, c[1] = {2};
  // A size of 0 compares nothing and hands back the preset verdict, even though the buffers
  // differ.
  EXPECT_EQ(wq_3cmp(a, b, c, -1, 0, 'O'), 'O');
  EXPECT_EQ(wq_3cmp(a, b, c, -1, 0, 'E'), 'E');
  EXPECT_EQ(wq_3cmp(a, b, c, -1, 8, 'E'), 'E');  // not compared
  EXPECT_EQ(wq_3cmp(a, b, c, -1, 8, 'O'), 'N');
  EXPECT_EQ(wq_3cmp(b, b, a, -1, 8, 'O'), 'N');  // the third column counts too
  EXPECT_EQ(wq_3cmp(b, b, c, -1, 8, 'O'), 'O');
}

// A difference in word w, bit b, under the mask set for mask number w & 3.
struct MaskCase {
  int word;
  int bit;
  int mask_no;
  uint64_t mask;
  char verdict;
};
// Verdict N means the differing bit is covered by the mask, O that it is masked out. With the mask
// 0xffff000000000000 the lowest covered bit is 48, so bit 47 gives O and bit 50 gives N.
const MaskCase kMaskCases[] = {
    {0, 0, 0, ~0ULL, 'N'},
    {0, 0, 0, ~1ULL, 'O'},
    {4, 0, 0, ~1ULL, 'O'},                  // word 4 uses mask 0 as well
    {5, 0, 0, ~1ULL, 'N'},                  // word 5 uses mask 1
    {2, 40, 2, 0xffff000000000000ULL, 'O'},  // descriptor words 2/3: top 16 bits only
    {3, 50, 3, 0xffff000000000000ULL, 'N'},
    {7, 50, 3, 0xffff000000000000ULL, 'N'},
    {6, 47, 2, 0xffff000000000000ULL, 'O'},
};

TEST_F(Cmp3, MasksFollowTheWordIndexModFour) {
  for (const MaskCase& c : kMaskCases) {
    uint64_t r[8] = {}, m[8] = {}, a[8] = {};
    // The second and third buffers get the same bit, so the only difference is against the first.
    m[c.word] = a[c.word] = 1ULL << c.bit;
    msk_K[c.mask_no] = c.mask;
    EXPECT_EQ(wq_3cmp(r, m, a, -1, 64, 'O'), c.verdict) << "word " << c.word << " bit " << c.bit;
    // Restoring the mask keeps each case down to one changed mask.
    msk_K[c.mask_no] = ~0ULL;
  }
}

// The number field is 11 characters wide whether it holds an address in parentheses or blanks, so
// the word columns line up in both rows.
std::string row(const char* label, const char* number, const char* words, const char* tag) {
  return std::string("        ") + label + number + words + tag + "\n";
}

TEST_F(Cmp3, PrintModeColumnsAreExact) {
  LogCapture log;
  // Only the third word differs. The SWSIM row shows the first buffer's 3 and the ADVON row shows
  // ABC, which the other two buffers share.
  uint64_t r[4] = {1, 2, 3, 0x1234567890abcdefULL}, m[4] = {1, 2, 0xabc, 0x1234567890abcdefULL};
  uint64_t a[4];
  std::memcpy(a, m, sizeof a);
  EXPECT_EQ(wq_3cmp(r, m, a, 0x40, 32, 'X'), 'O');  // print mode never reports a verdict
  const std::string blanks11(11, ' ');
  const std::string expect =
      row("ADVON  ", blanks11.c_str(),
          " 00000000 00000001 00000000 00000002 00000000 00000ABC 12345678 90ABCDEF", "     ERROR") +
      row("SWSIM  ", blanks11.c_str(),
          " 00000000 00000001 00000000 00000002 00000000 00000003 12345678 90ABCDEF", "     ERROR");
  EXPECT_EQ(log.text(), expect);
}

TEST_F(Cmp3, PrintModeNumbersGroupsAndPadsTheLast) {
  LogCapture log;
  uint64_t r[7] = {}, m[7] = {}, a[7] = {};
  // 56 bytes are 7 words, one full group and one of three. The printed number counts words, so the
  // second group is 0x10 + 4 = 0x14, and its missing fourth word is filled with 18 blanks, the
  // width of one word column.
  wq_3cmp(r, m, a, 0x10, 56, ' ');
  const std::string z = " 00000000 00000000";
  const std::string pad(18, ' ');
  const std::string blanks11(11, ' ');
  const std::string expect = row("ADVON  ", "(00000010) ", (z + z + z + z).c_str(), "") +
                             row("SWSIM  ", blanks11.c_str(), (z + z + z + z).c_str(), "") +
                             row("ADVON  ", "(00000014) ", (z + z + z + pad).c_str(), "") +
                             row("SWSIM  ", blanks11.c_str(), (z + z + z + pad).c_str(), "");
  EXPECT_EQ(log.text(), expect);
}

TEST_F(Cmp3, ModeCSummarisesErrorFreeRuns) {
  LogCapture log;
  // Groups at 0x20, 0x24 equal, 0x28 different, then 0x2c equal and a flush.
  uint64_t r[16] = {}, m[16] = {};
  // Word 9 falls in the third group, words 8 to 11, which is printed as 0x20 + 8 = 0x28.
  m[9] = 5;
  uint64_t a[16];
  std::memcpy(a, m, sizeof a);
  wq_3cmp(r, m, a, 0x20, 128, 'C');
  // The last equal run is still open when the compare returns. This call at 0x40 closes it, which
  // is why its summary ends at 0x3F.
  wq_3cmp_pr(0x40, 0, 'C', 99, "", "", "", "");
  const std::string t = log.text();
  EXPECT_NE(t.find("        (NO ERROR 00000020 - 00000027)\n"), std::string::npos) << t;
  EXPECT_NE(t.find("        ADVON  (00000028)"), std::string::npos) << t;
  EXPECT_NE(t.find("        (NO ERROR 0000002C - 0000003F)\n"), std::string::npos) << t;
  // A listed group has its number followed by a closing parenthesis and a blank, while the summary
  // has a dash after the start, so this search finds listed groups only.
  EXPECT_EQ(t.find("00000020) "), std::string::npos) << "an error-free group was listed";
}

TEST_F(Cmp3, ModeCRunStartingAtZeroIsNeverSummarised) {
  LogCapture log;
  uint64_t r[8] = {}, m[8] = {};
  m[4] = 1;
  uint64_t a[8];
  std::memcpy(a, m, sizeof a);
  wq_3cmp(r, m, a, 0, 64, 'C');  // group 0 equal, group 4 different
  wq_3cmp_pr(8, 0, 'C', 99, "", "", "", "");
  const std::string t = log.text();
  EXPECT_EQ(t.find("NO ERROR"), std::string::npos) << t;
  EXPECT_NE(t.find("(00000004)"), std::string::npos) << t;
}

TEST_F(Cmp3, ByteSwapLeavesTheBuffersReversed) {
  LogCapture log;
  byswp = 1;
  uint64_t r[1] = {0x0102030405060708ULL}, m[1] = {0x1122334455667788ULL}, a[1] = {0x1122334455667788ULL};
  wq_3cmp(r, m, a, 0, 8, 'X');
  // The swap happens in place and is not undone, so a caller that uses its buffers after such a
  // call sees every word with its bytes reversed.
  EXPECT_EQ(r[0], 0x0807060504030201ULL);
  EXPECT_EQ(m[0], 0x8877665544332211ULL);
  EXPECT_EQ(a[0], 0x8877665544332211ULL);
  EXPECT_NE(log.text().find("88776655 44332211"), std::string::npos);
}

TEST_F(Cmp3, ModeCOutputStopsAt64MiB) {
  LogCapture log;
  printb_dma_SW = 0x10;  // the lines up to the limit are dropped unwritten
  // 0x200000 differing groups of 32 bytes reach the limit.
  static uint64_t r[1024], m[1024], a[1024];
  for (int k = 0; k < 1024; ++k) m[k] = a[k] = 1;
  // Each call covers 8192 bytes, or 256 groups, so 0x200000 / 256 calls reach 0x200000 * 32 bytes
  // = 64 MiB. The address advances by 1024 because it counts words.
  for (int b = 0; b < 0x200000 / 256; ++b) wq_3cmp(r, m, a, 0x20 + 1024 * b, 8192, 'C');
  printb_dma_SW = 0;
  // The first call past the limit prints the notice and the second prints nothing, so the log
  // holds exactly one line.
  wq_3cmp(r, m, a, 0x20, 32, 'C');
  wq_3cmp(r, m, a, 0x20, 32, 'C');
  EXPECT_EQ(log.text(), "        *** OUTPUT LIMIT   64.000000MB ***\n");
  wq_3cmp_pr(0, 0, 'C', 99, "", "", "", "");  // the flush opens the next listing
  wq_3cmp(r, m, a, 0x20, 32, 'C');
  EXPECT_NE(log.text().find("ADVON"), std::string::npos);
}

// Whole-page and word-by-word memory compares agree on random images with
// missing pages, equal and differing pages.
TEST_F(Cmp3, PageCompareAgreesWithWordCompare) {
  ThreeNodes nodes;
  // The fixed seed makes a failing trial repeat on the next run.
  std::mt19937_64 rng(42);
  const uint64_t base = 0x7000000;  // 16 pages
  for (int trial = 0; trial < 40; ++trial) {
    for (Node* n : {nodes.r, nodes.i, nodes.a}) n->refresh_mem();
    // Random pages: present in all, in some, or none; sometimes all 0x01.
    for (int p = 0; p < 16; ++p) {
      // Kind 0 is a random page in all three nodes, 1 is missing in one node, 2 is present only in
      // the first, and 3 is filled with 0x01, the value a missing page reads as.
      const int kind = static_cast<int>(rng() % 4);
      std::vector<uint8_t> data(Page::SIZE);
      for (auto& b : data) b = static_cast<uint8_t>(rng());
      if (kind == 3) std::fill(data.begin(), data.end(), 0x01);
      for (Node* n : {nodes.r, nodes.i, nodes.a}) {
        if (kind == 1 && n == nodes.i) continue;  // missing in one
        if (kind == 2 && n != nodes.r) continue;
        Page* pg = n->memory->get_or_make_page((base >> 16) + p);
        std::memcpy(pg->data, data.data(), Page::SIZE);
      }
    }
    if (rng() % 2) {  // one differing byte somewhere
      const uint64_t at = base + rng() % (16 * Page::SIZE);
      Node* n = (rng() % 2) ? nodes.i : nodes.a;
      Page* pg = n->memory->get_or_make_page(at >> 16);
      pg->data[at & 0xffff] ^= 0x80;
    }
    for (int q = 0; q < 20; ++q) {
      // The start is a multiple of 8 anywhere in the 16 pages. The size need not be, and it may
      // carry the range across page borders or past the last page.
      const uint64_t from = base + 8 * (rng() % (2 * Page::SIZE));
      const int size = static_cast<int>(rng() % (3 * Page::SIZE));
      const char fast = wq_3cmp_mem(from, -1, size, 'O');
      const char slow = wq_3cmp_mem_words(from, -1, size, 'O');
      ASSERT_EQ(fast, slow) << "trial " << trial << " from " << std::hex << from << " size " << size;
    }
  }
  // The compare made no page.
  EXPECT_EQ(nodes.r->memory->find_page(0), nullptr);
}

TEST_F(Cmp3, MissingPageReadsAsOnes) {
  ThreeNodes nodes;
  Page* p = nodes.i->memory->get_or_make_page(0x100);  // made, never written: all 0x01
  (void)p;
  EXPECT_EQ(wq_3cmp_mem(0x1000000, -1, 0x10000, 'O'), 'O');
  // Byte 8 is the first byte of the second word, so a compare of 8 bytes still misses it.
  nodes.i->memory->get_or_make_page(0x100)->data[8] = 0;
  EXPECT_EQ(wq_3cmp_mem(0x1000000, -1, 0x10000, 'O'), 'N');
  EXPECT_EQ(wq_3cmp_mem(0x1000000, -1, 8, 'O'), 'O');  // before the difference
  EXPECT_EQ(wq_3cmp_mem(0x1000000, -1, 9, 'O'), 'N');  // 9 bytes round up to two words
  EXPECT_EQ(nodes.r->memory->find_page(0x100), nullptr);
}

TEST_F(Cmp3, MemoryCompareOnPeerNodes) {
  ThreeNodes home, peer;
  // The pointers are set by hand because two sets of nodes exist here and the compare has to start
  // from the home set.
  cmp_ref_n = home.r;
  cmp_imp_n = home.i;
  cmp_adf_n = home.a;
  home.r->peers[3] = peer.r;
  home.i->peers[3] = peer.i;
  home.a->peers[3] = peer.a;
  // The first peer has no page 0 and reads as 0x01 bytes, so the 7 in the other two differs from
  // it. The home nodes all lack the page and compare equal.
  peer.i->memory->get_or_make_page(0)->data[0] = 7;
  peer.a->memory->get_or_make_page(0)->data[0] = 7;
  EXPECT_EQ(wq_3cmp_mem(0, -1, 8, 'O'), 'O');
  EXPECT_EQ(wq_3cmp_mem_node(0, -1, 8, 'O', 3), 'N');
  // The compare on node 3 must leave the global node pointers as it found them, or later compares
  // would run on the peers.
  EXPECT_EQ(cmp_ref_n, home.r);
  EXPECT_EQ(cmp_imp_n, home.i);
  EXPECT_EQ(no_sw, 4);
}

}  // namespace
