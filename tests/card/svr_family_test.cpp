// The transfer loops' register addresses agree with the register map for
// every name they touch, and every such register lies at the same place in
// a node image as in a card's windows.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "wq_card_run.h"
#include "wq_target.h"
#include "zr_node.h"

namespace {

// One row stands for a whole group of names: format is filled with up to three field numbers, and
// address computes the same register from those numbers without going through the name.
struct Family {
  const char* format;
  int na, nb, nc;  // field ranges (0 = no field)
  std::function<uint32_t(int core, int a, int b, int c)> address;
};

// The name formats and the address functions are paired by hand, so a new register needs its row
// here before either test covers it.
std::vector<Family> families() {
  using namespace svra;
  // Wraps a function that takes only the core into the four-argument form of the table, dropping
  // the field numbers.
  auto k = [](auto f) { return [f](int core, int, int, int) { return f(core); }; };
  return {
      {"USRCC", 0, 0, 0, k(USRCC)}, {"PSW", 0, 0, 0, k(PSW)}, {"IC", 0, 0, 0, k(IC)},
      {"ICE", 0, 0, 0, k(ICE)}, {"TMP_ICE", 0, 0, 0, k(TMP_ICE)}, {"VIXR", 0, 0, 0, k(VIXR)},
      {"VL", 0, 0, 0, k(VL)}, {"PVL32", 0, 0, 0, k(PVL32)}, {"SAR", 0, 0, 0, k(SAR)},
      {"PMMR", 0, 0, 0, k(PMMR)}, {"EXS", 0, 0, 0, k(EXS)}, {"EXSRAR", 0, 0, 0, k(EXSRAR)},
      {"HCR", 0, 0, 0, k(HCR)},
      {"PMCR%d", 4, 0, 0, [](int c, int a, int, int) { return PMCR(c, a); }},
      {"PMC%02d", 21, 0, 0, [](int c, int a, int, int) { return PMC(c, a); }},
      {"SR%02d", 64, 0, 0, [](int c, int a, int, int) { return SR(c, a); }},
      {"CRD%02d", 4, 0, 0, [](int c, int a, int, int) { return CRD(c, a); }},
      {"VR%02d_%03d", 64, 256, 0, [](int c, int a, int b, int) { return VR(c, a, b); }},
      {"VM%02d_%d", 16, 4, 0, [](int c, int a, int b, int) { return VM(c, a, b); }},
      {"ATBD%02d", 32, 0, 0, [](int c, int a, int, int) { return ATBD(c, a); }},
      {"ATB%02d_%03d", 32, 256, 0, [](int c, int a, int b, int) { return ATB(c, a, b); }},
      {"JIDR%02d", 1, 0, 0, [](int c, int, int, int) { return JIDR(c); }},
      {"DIDR%02d", 1, 0, 0, [](int c, int, int, int) { return DIDR(c); }},
      {"DMADES%02d_%03d_%1d", 36, 128, 4, [](int, int a, int b, int w) { return DMADES(a, b, w); }},
      {"DMACTL%02d_%d", 36, 2, 0, [](int, int a, int b, int) { return DMACTL(a, b); }},
      {"DMAJIDR%02d", 36, 0, 0, [](int, int a, int, int) { return DMAJIDR(a); }},
      {"DMADESP_%03d_%1d", 128, 4, 0, [](int, int a, int b, int) { return DMADESP(a, b); }},
      {"DMACTLP_%d", 2, 0, 0, [](int, int a, int, int) { return DMACTLP(a); }},
      {"PCIATB%04d", 4096, 0, 0, [](int, int a, int, int) { return PCIATB(a); }},
      {"PCIATBA", 0, 0, 0, [](int, int, int, int) { return PCIATBA; }},
      {"DMAATBD%03d", 256, 0, 0, [](int, int a, int, int) { return DMAATBD(a); }},
      {"DMAATB%03d_%03d", 256, 256, 0, [](int, int a, int b, int) { return DMAATB(a, b); }},
      {"CR%04d", 1024, 0, 0, [](int, int a, int, int) { return CR(a); }},
      {"STM", 0, 0, 0, [](int, int, int, int) { return STM; }},
      {"SYNC", 0, 0, 0, [](int, int, int, int) { return SYNC; }},
      {"TPHBP", 0, 0, 0, [](int, int, int, int) { return TPHBP; }},
      {"PCIRCVSYC", 0, 0, 0, [](int, int, int, int) { return PCIRCVSYC; }},
      {"TPHT%02d", 16, 0, 0, [](int, int a, int, int) { return TPHT(a); }},
      {"PCIEXC%1d", 2, 0, 0, [](int, int a, int, int) { return PCIEXC(a); }},
      {"PCISYAR%1d", 4, 0, 0, [](int, int a, int, int) { return PCISYAR(a); }},
      {"PCISYMR%1d", 4, 0, 0, [](int, int a, int, int) { return PCISYMR(a); }},
  };
}

// Calls f(name, address) for every register of every family for the core.
template <class F>
void each_register(int core, F f) {
  // One buffer serves every name, so f must use the name before it returns. The longest, such as
  // DMADES35_127_3 with 14 characters, fits easily.
  char name[40];
  for (const Family& fam : families()) {
    // A count of 0 becomes 1 so that a name without fields is visited once instead of being
    // skipped by the loops.
    const int na = fam.na ? fam.na : 1, nb = fam.nb ? fam.nb : 1, nc = fam.nc ? fam.nc : 1;
    for (int a = 0; a < na; ++a)
      for (int b = 0; b < nb; ++b)
        for (int c = 0; c < nc; ++c) {
          // JIDR/DIDR carry the core number in their name.
          const int first = (fam.format[0] == 'J' || fam.format[0] == 'D') && fam.na == 1 ? core : a;
          // Formats with fewer fields ignore the extra arguments, so PSW comes out unchanged. The
          // test for na == 1 above keeps the DMA families, which also start with D, on their own
          // index, while core 17 gives JIDR17.
          std::snprintf(name, sizeof name, fam.format, first, b, c);
          f(name, fam.address(core, a, b, c));
        }
  }
}

// Cores 0 and 17 are the ends of the range and 5 lies between them; rows that ignore the core are
// simply checked again.
TEST(SvrFamilies, AddressesAgreeWithTheRegisterMapForEveryName) {
  int checked = 0;
  for (int core : {0, 5, 17}) {
    each_register(core, [&](const char* name, uint32_t address) {
      // A failed ASSERT returns from this lambda only, so the walk goes on, each mismatch is
      // reported, and the failing name is left out of the count.
      ASSERT_EQ(address, get_svr_base_addr(name, core)) << name << " core " << core;
      ++checked;
    });
  }
  // Guards against a table or loop that quietly shrinks. DMAATB (65536), DMADES (18432) and VR
  // (16384) alone make 100352 registers for one core.
  EXPECT_GT(checked, 3 * 100000);
}

TEST(SvrFamilies, ImageWordIsTheWindowOffsetOfTheRegister) {
  // A node laid out like a simulated card: the two register spaces as plain memory.
  std::vector<uint64_t> s2(0x2200000 / 8), s4(0x800000 / 8);
  // The node works directly on the two vectors, which are declared before it and therefore outlive
  // it.
  Node card(18, "Exp", reinterpret_cast<uint64_t>(s2.data()), reinterpret_cast<uint64_t>(s4.data()));
  Node image(18, "Exp", 0, 0);  // areas of their own, not laid out as a window
  for (int core : {0, 17}) {
    each_register(core, [&](const char* name, uint32_t address) {
      uint64_t* w = svr_image_word(&card, address);
      // The top bit of an address selects the register space and the remaining bits are a byte
      // offset into it. JIDR of core 17, for instance, is byte 0x114020 of s4.
      const bool bar3 = address & svra::B3;
      const uint8_t* base = reinterpret_cast<const uint8_t*>(bar3 ? s4.data() : s2.data());
      ASSERT_EQ(reinterpret_cast<const uint8_t*>(w), base + (address & 0x7FFFFFFFu)) << name;
      // The second node has no common base to measure from, so all that can be asked is that the
      // register exists there.
      ASSERT_NE(svr_image_word(&image, address), nullptr) << name;
    });
  }
  // Cores are numbered 0 to 17 in an 18-core node, so 18 is the first one that must be refused.
  EXPECT_EQ(svr_image_word(&image, svra::USRCC(18)), nullptr) << "no such core";
  // The space without the top bit is 0x2200000 bytes long, which makes this the first offset past
  // its end.
  EXPECT_EQ(svr_image_word(&image, 0x2200000), nullptr) << "beyond the node common area";
}

}  // namespace
