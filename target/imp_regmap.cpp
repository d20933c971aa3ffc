// The card register map: a register name and core number to the register's
// place in the card's BAR2 or BAR3 window (its space-2 or space-4 address).
#include <cstdio>
#include <cstring>

#include "wq_target.h"

namespace {

// How a row's pattern is held against the name. SCAN reads the numbers with sscanf and ignores
// whatever follows the last one, PREFIX compares four characters, and EQUAL wants the whole name.
enum class Match { SCAN, PREFIX, EQUAL };

// a and b are the name's fields in pattern order; K and C the core's areas
// in the BAR2 and BAR3 windows.
using Offset = uint32_t (*)(uint32_t a, uint32_t b, uint32_t K, uint32_t C);

// One register family. The offset functions are lambdas without captures, so they convert to plain
// function pointers and the table can be constexpr. A null offset marks the family whose third
// number does not fit the two-field signature; the lookup computes that one itself.
struct Row {
  const char* pattern;
  Match match;
  // Must equal the number of conversions in the pattern, and may not exceed the three integers the
  // lookup provides.
  int fields;  // a scan row matches when all of them convert
  bool bar3;
  Offset offset;
};

// Offset of control register n: 32 registers of 8 bytes at the start of each 0x1000 page, with the
// page number kept to five bits. Register 105 is number 9 of page 3, so 0x3000 + 0x48 = 0x3048;
// register 1024 wraps to page 0.
uint32_t cr_page(uint32_t n) { return ((n >> 5) & 0x1F) * 0x1000 + (n & 0x1F) * 8; }

// The first row that matches decides, so the longer names of a family come first.
constexpr Row rows[] = {
    {"DMADES%02d_%03d_%1d", Match::SCAN, 3, true, nullptr},  // three fields: see below
    {"DMADESP_%03d_%1d", Match::SCAN, 2, true, [](uint32_t a, uint32_t b, uint32_t, uint32_t) { return 0x208000 + a * 32 + b * 8; }},
    {"DMACTL%02d_%d", Match::SCAN, 2, true, [](uint32_t a, uint32_t b, uint32_t, uint32_t) {
       // Two channels share a 0x1000 page, 16 bytes apart: DMACTL03_1 gives 0x250000 + 0x1000 +
       // 0x10 + 0x8 = 0x251018. The number goes back to signed because the scan accepts a minus
       // sign, and unsigned division would turn -1 into a huge page number.
       const int h = static_cast<int>(a);
       return 0x250000u + static_cast<uint32_t>(h / 2) * 0x1000 + static_cast<uint32_t>(h % 2) * 16 + b * 8;
     }},
    {"DMAJIDR%02d", Match::SCAN, 1, true, [](uint32_t a, uint32_t, uint32_t, uint32_t) {
       // Same pairing as DMACTL, but the two channels of a page are 8 bytes apart and start at
       // 0x20: DMAJIDR03 gives 0x251028.
       const int h = static_cast<int>(a);
       return 0x250020u + static_cast<uint32_t>(h / 2) * 0x1000 + static_cast<uint32_t>(h % 2) * 8;
     }},
    {"DMACTLP_%d", Match::SCAN, 1, true, [](uint32_t a, uint32_t, uint32_t, uint32_t) { return 0x20A000 + a * 8; }},
    {"DMAATB_JID%02d", Match::SCAN, 1, true, [](uint32_t, uint32_t, uint32_t, uint32_t) { return 0x222020u; }},
    {"JIDR", Match::PREFIX, 0, true, [](uint32_t, uint32_t, uint32_t, uint32_t C) { return C + 0x4020; }},
    {"DIDR", Match::PREFIX, 0, true, [](uint32_t, uint32_t, uint32_t, uint32_t C) { return C + 0x4028; }},
    {"EXSRAR", Match::EQUAL, 0, true, [](uint32_t, uint32_t, uint32_t, uint32_t C) { return C + 0x1000; }},
    {"HCR", Match::EQUAL, 0, true, [](uint32_t, uint32_t, uint32_t, uint32_t C) { return C + 0x1100; }},
    {"CRD%02d", Match::SCAN, 1, false, [](uint32_t a, uint32_t, uint32_t K, uint32_t) { return K + 0x90100 + a * 8; }},
    {"PCIATB%04d", Match::SCAN, 1, false, [](uint32_t a, uint32_t, uint32_t, uint32_t) { return 0x2000000 + a * 8; }},
    {"PCIATBA", Match::EQUAL, 0, false, [](uint32_t, uint32_t, uint32_t, uint32_t) { return 0x2010000u; }},
    {"DMAATBD%03d", Match::SCAN, 1, false, [](uint32_t a, uint32_t, uint32_t, uint32_t) { return 0x20C0000 + a * 8; }},
    {"DMAATB%03d_%03d", Match::SCAN, 2, false, [](uint32_t a, uint32_t b, uint32_t, uint32_t) { return 0x2040000 + a * 0x800 + b * 8; }},
    {"STM", Match::EQUAL, 0, true, [](uint32_t, uint32_t, uint32_t, uint32_t) { return 0x200000u; }},
    {"SYNC", Match::EQUAL, 0, true, [](uint32_t, uint32_t, uint32_t, uint32_t) { return 0x200008u; }},
    {"TPHBP", Match::EQUAL, 0, true, [](uint32_t, uint32_t, uint32_t, uint32_t) { return 0x200010u; }},
    {"TPHT%02d", Match::SCAN, 1, true, [](uint32_t a, uint32_t, uint32_t, uint32_t) { return 0x200080 + a * 8; }},
    {"PCIRCVSYC", Match::EQUAL, 0, true, [](uint32_t, uint32_t, uint32_t, uint32_t) { return 0x200400u; }},
    {"CPMC%03d", Match::SCAN, 1, true, [](uint32_t a, uint32_t, uint32_t, uint32_t) { return 0x200800 + a * 8; }},
    {"CPMMR%02d", Match::SCAN, 1, true, [](uint32_t a, uint32_t, uint32_t, uint32_t) { return 0x201000 + a * 8; }},
    {"PCISYAR%1d", Match::SCAN, 1, true, [](uint32_t a, uint32_t, uint32_t, uint32_t) { return 0x270000 + a * 8; }},
    {"PCISYMR%1d", Match::SCAN, 1, true, [](uint32_t a, uint32_t, uint32_t, uint32_t) { return 0x270080 + a * 8; }},
    // A pattern without fields converts none, so no name reaches this row.
    {"INTVEC", Match::SCAN, 0, true, [](uint32_t, uint32_t, uint32_t, uint32_t) { return 0x202000u; }},
    {"PCIEXC%1d", Match::SCAN, 1, true, [](uint32_t a, uint32_t, uint32_t, uint32_t) { return 0x202400 + a * 8; }},
    {"CR%04d", Match::SCAN, 1, false, [](uint32_t a, uint32_t, uint32_t, uint32_t) { return 0x2100000 + cr_page(a); }},
    {"P_CR%02d_%02d", Match::SCAN, 2, true, [](uint32_t a, uint32_t b, uint32_t, uint32_t) { return 0x280000 + cr_page(a * 100 + b); }},
    {"CR%02d_%02d", Match::SCAN, 2, true, [](uint32_t a, uint32_t b, uint32_t, uint32_t) { return 0x280000 + cr_page(a * 100 + b); }},
    {"USRCC", Match::EQUAL, 0, false, [](uint32_t, uint32_t, uint32_t K, uint32_t) { return K; }},
    {"PMC%02d", Match::SCAN, 1, false, [](uint32_t a, uint32_t, uint32_t K, uint32_t) { return K + 0x0008 + a * 8; }},
    {"TMP_ICE", Match::EQUAL, 0, false, [](uint32_t, uint32_t, uint32_t K, uint32_t) { return K + 0x00B0; }},
    {"PSW", Match::EQUAL, 0, false, [](uint32_t, uint32_t, uint32_t K, uint32_t) { return K + 0x1000; }},
    {"IC", Match::EQUAL, 0, false, [](uint32_t, uint32_t, uint32_t K, uint32_t) { return K + 0x1010; }},
    {"ICE", Match::EQUAL, 0, false, [](uint32_t, uint32_t, uint32_t K, uint32_t) { return K + 0x1018; }},
    {"VIXR", Match::EQUAL, 0, false, [](uint32_t, uint32_t, uint32_t K, uint32_t) { return K + 0x1020; }},
    {"VL", Match::EQUAL, 0, false, [](uint32_t, uint32_t, uint32_t K, uint32_t) { return K + 0x1028; }},
    {"PVL32", Match::EQUAL, 0, false, [](uint32_t, uint32_t, uint32_t K, uint32_t) { return K + 0x1060; }},
    {"PVL16", Match::EQUAL, 0, false, [](uint32_t, uint32_t, uint32_t K, uint32_t) { return K + 0x1068; }},
    {"SAR", Match::EQUAL, 0, false, [](uint32_t, uint32_t, uint32_t K, uint32_t) { return K + 0x1030; }},
    {"PMMR", Match::EQUAL, 0, false, [](uint32_t, uint32_t, uint32_t K, uint32_t) { return K + 0x1038; }},
    {"PMCR%d", Match::SCAN, 1, false, [](uint32_t a, uint32_t, uint32_t K, uint32_t) { return K + 0x1040 + a * 8; }},
    {"SR%02d", Match::SCAN, 1, false, [](uint32_t a, uint32_t, uint32_t K, uint32_t) { return K + 0x1400 + a * 8; }},
    {"VR%02d_%03d", Match::SCAN, 2, false, [](uint32_t a, uint32_t b, uint32_t K, uint32_t) { return K + 0x40000 + a * 0x800 + b * 8; }},
    {"VM%02d_%03d", Match::SCAN, 2, false, [](uint32_t a, uint32_t b, uint32_t K, uint32_t) { return K + 0x1800 + a * 32 + b * 8; }},
    {"EXS", Match::EQUAL, 0, true, [](uint32_t, uint32_t, uint32_t, uint32_t C) { return C; }},
    {"ATB%02d_%03d", Match::SCAN, 2, false, [](uint32_t a, uint32_t b, uint32_t K, uint32_t) { return K + 0x80000 + a * 0x800 + b * 8; }},
    {"ATBD%02d", Match::SCAN, 1, false, [](uint32_t a, uint32_t, uint32_t K, uint32_t) { return K + 0x90000 + a * 8; }},
};
// Adding or dropping a row stops the build until this count is changed with it.
static_assert(sizeof rows / sizeof rows[0] == 48);

}  // namespace

// Walks the table in order and returns the first match's offset, tagged with SVR_BAR3 when it lies
// in that window. Core and register numbers are taken as given, so the caller keeps them in range.
// For core 2, SR03 gives 0x200000 + 0x1400 + 3 * 8 = 0x201418.
uint32_t get_svr_base_addr(const char* name, int core) {
  // A core's area is 0x100000 bytes in BAR2 and 0x10000 in BAR3. The lowest registers that do not
  // depend on the core sit at 0x2000000 and 0x200000, so both windows have room for cores 0 to 31
  // below them.
  const uint32_t K = static_cast<uint32_t>(core) * 0x100000u;
  const uint32_t C = static_cast<uint32_t>(core) * 0x10000u;
  if (name) {
    for (const Row& r : rows) {
      // Fresh zeros for each row: a scan that fails halfway leaves no number behind for a later
      // row, and rows with fewer fields pass 0 for the rest.
      int f[3] = {0, 0, 0};
      bool hit = false;
      switch (r.match) {
        // The whole name has to match, otherwise the IC row would also take ICE, which comes after
        // it.
        case Match::EQUAL: hit = std::strcmp(name, r.pattern) == 0; break;
        // The length 4 fits because both prefix rows, JIDR and DIDR, have four letters; a prefix
        // row of another length needs its own count.
        case Match::PREFIX: hit = std::strncmp(name, r.pattern, 4) == 0; break;
        case Match::SCAN: {
          // The literal text before the first field is compared first: a
          // scan fails on it anyway, and most rows end there.
          const size_t literal = std::strcspn(r.pattern, "%");
          if (r.fields == 0 || std::strncmp(name, r.pattern, literal) != 0) break;
          // A name with the row's text but fewer numbers (DMADES05) is taken as unknown.
          hit = std::sscanf(name, r.pattern, &f[0], &f[1], &f[2]) == r.fields;
          break;
        }
      }
      if (!hit) continue;
      // Unsigned from here on, so the offset arithmetic wraps modulo 2^32 where signed overflow
      // would be undefined. Rows without fields get zeros, which their functions ignore.
      const uint32_t a = static_cast<uint32_t>(f[0]), b = static_cast<uint32_t>(f[1]);
      // With the three-field formula, DMADES01_002_3 gives 0x210000 + 0x1000 + 2 * 32 + 3 * 8 =
      // 0x211058.
      uint32_t offset;
      if (r.offset)
        offset = r.offset(a, b, K, C);
      else  // DMADES: channel a, descriptor b, word n
        offset = 0x210000 + a * 0x1000 + b * 32 + static_cast<uint32_t>(f[2]) * 8;
      // The tag is needed because the windows reuse offsets: USRCC of core 2 and STM are both
      // 0x200000, the first in BAR2 and the second in BAR3.
      return r.bar3 ? (offset | SVR_BAR3) : offset;
    }
  }
  // Reached for a null name as well as an unknown one. The null is replaced because printf may not
  // be given a null pointer for %s. Callers have to compare the result with SVR_NONE before using
  // it as an address.
  std::printf("DPI: [Error] cannot translate %s to GS addr.\n", name ? name : "(null)");
  return SVR_NONE;
}
