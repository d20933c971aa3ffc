// The card's register map, one table for the card layer and the device layer.
#include "kx_regmap.h"

#include <cstdio>
#include <cstring>

namespace {

// SCAN uses the pattern as a sscanf format, PREFIX compares the first four characters, and EQUAL
// compares the whole name.
enum class Match { SCAN, PREFIX, EQUAL };

// Bits naming the layer that asks. A row is tried only if its users share a bit with the caller's,
// so the same name may lead the two layers to different rows.
constexpr unsigned CARD = KX_REGMAP_CARD, DEV = KX_REGMAP_DEVICE, BOTH = CARD | DEV;

// a, b and c are the name's numbers in pattern order; K and C the core's
// areas in the 34 MiB and 8 MiB windows.
using Offset = uint32_t (*)(uint32_t a, uint32_t b, uint32_t c, uint32_t K, uint32_t C);

// One register family: how its names are recognised, which window it lies in and how its offset is
// computed. Rows with bar4 set may build on C, the others on K; mixing them up would apply one
// window's core spacing to the other.
struct Row {
  const char* pattern;
  Match match;
  int fields;  // a scan row matches when all of them convert
  bool bar4;
  unsigned users;
  Offset offset;
};

// Registers lie 32 to a 0x1000 page, 8 bytes apart. Number 100 is page 3, slot 4, so it gives
// 0x3020. The page number is masked to five bits, so numbers from 1024 on wrap to the start.
constexpr uint32_t cr_page(uint32_t n) { return ((n >> 5) & 0x1F) * 0x1000 + (n & 0x1F) * 8; }
// Two channels share a page: channel 5 gives 2 * 0x1000 + 16 = 0x2010, and DMACTL05_1 therefore
// ends up at 0x252018.
constexpr uint32_t channel_ctl(uint32_t h) { return (h / 2) * 0x1000 + (h % 2) * 16; }

// Opens a lambda without captures, which converts to the plain function pointer in Row and so lets
// the table be constexpr. All rows need the same parameter list; KX_UNUSED quiets warnings about
// the parameters a row does not use.
#define KX_AT [](uint32_t a, uint32_t b, uint32_t c, uint32_t K, uint32_t C) -> uint32_t
#define KX_UNUSED (void)a, (void)b, (void)c, (void)K, (void)C

// The first row that matches decides, so the longer names of a family come first.
constexpr Row rows[] = {
    {"DMADES%02d_%03d_%1d", Match::SCAN, 3, true, BOTH, KX_AT { KX_UNUSED; return 0x210000 + a * 0x1000 + b * 32 + c * 8; }},
    {"DMADESP_%03d_%1d", Match::SCAN, 2, true, BOTH, KX_AT { KX_UNUSED; return 0x208000 + a * 32 + b * 8; }},
    {"DMACTL%02d_%d", Match::SCAN, 2, true, BOTH, KX_AT { KX_UNUSED; return 0x250000 + channel_ctl(a) + b * 8; }},
    {"DMAJIDR%02d", Match::SCAN, 1, true, BOTH, KX_AT { KX_UNUSED; return 0x250020 + (a / 2) * 0x1000 + (a % 2) * 8; }},
    {"DMACTLP_%d", Match::SCAN, 1, true, BOTH, KX_AT { KX_UNUSED; return 0x20A000 + a * 8; }},
    {"DMAATB_JID%02d", Match::SCAN, 1, true, BOTH, KX_AT { KX_UNUSED; return 0x222020; }},
    {"JIDR", Match::PREFIX, 0, true, BOTH, KX_AT { KX_UNUSED; return C + 0x4020; }},
    {"DIDR", Match::PREFIX, 0, true, BOTH, KX_AT { KX_UNUSED; return C + 0x4028; }},
    {"EXSRAR", Match::EQUAL, 0, true, BOTH, KX_AT { KX_UNUSED; return C + 0x1000; }},
    {"HCR", Match::EQUAL, 0, true, BOTH, KX_AT { KX_UNUSED; return C + 0x1100; }},
    {"CRD%02d", Match::SCAN, 1, false, BOTH, KX_AT { KX_UNUSED; return K + 0x90100 + a * 8; }},
    {"PCIATB%04d", Match::SCAN, 1, false, BOTH, KX_AT { KX_UNUSED; return 0x2000000 + a * 8; }},
    {"PCIATBA", Match::EQUAL, 0, false, BOTH, KX_AT { KX_UNUSED; return 0x2010000; }},
    {"DMAATBD%03d", Match::SCAN, 1, false, BOTH, KX_AT { KX_UNUSED; return 0x20C0000 + a * 8; }},
    {"DMAATB%03d_%03d", Match::SCAN, 2, false, BOTH, KX_AT { KX_UNUSED; return 0x2040000 + a * 0x800 + b * 8; }},
    {"STM", Match::EQUAL, 0, true, BOTH, KX_AT { KX_UNUSED; return 0x200000; }},
    {"SYNC", Match::EQUAL, 0, true, BOTH, KX_AT { KX_UNUSED; return 0x200008; }},
    {"TPHBP", Match::EQUAL, 0, true, BOTH, KX_AT { KX_UNUSED; return 0x200010; }},
    {"TPHT%02d", Match::SCAN, 1, true, BOTH, KX_AT { KX_UNUSED; return 0x200080 + a * 8; }},
    {"PCIRCVSYC", Match::EQUAL, 0, true, BOTH, KX_AT { KX_UNUSED; return 0x200400; }},
    {"CPMC%03d", Match::SCAN, 1, true, BOTH, KX_AT { KX_UNUSED; return 0x200800 + a * 8; }},
    {"CPMMR%02d", Match::SCAN, 1, true, BOTH, KX_AT { KX_UNUSED; return 0x201000 + a * 8; }},
    {"PCISYAR%1d", Match::SCAN, 1, true, BOTH, KX_AT { KX_UNUSED; return 0x270000 + a * 8; }},
    {"PCISYMR%1d", Match::SCAN, 1, true, BOTH, KX_AT { KX_UNUSED; return 0x270080 + a * 8; }},
    // The card layer's row has no number, so no name reaches it.
    {"INTVEC", Match::SCAN, 0, true, CARD, KX_AT { KX_UNUSED; return 0x202000; }},
    {"INTVEC%1d", Match::SCAN, 1, true, DEV, KX_AT { KX_UNUSED; return 0x202000 + a * 8; }},
    {"PCIEXC%1d", Match::SCAN, 1, true, BOTH, KX_AT { KX_UNUSED; return 0x202400 + a * 8; }},
    {"CR%04d", Match::SCAN, 1, false, CARD, KX_AT { KX_UNUSED; return 0x2100000 + cr_page(a); }},
    {"P_CR%02d_%02d", Match::SCAN, 2, true, CARD, KX_AT { KX_UNUSED; return 0x280000 + cr_page(a * 100 + b); }},
    {"CR%02d_%02d", Match::SCAN, 2, true, CARD, KX_AT { KX_UNUSED; return 0x280000 + cr_page(a * 100 + b); }},
    {"P_CR%04d", Match::SCAN, 1, false, DEV, KX_AT { KX_UNUSED; return 0x2100000 + (a & 0x3e0) * 0x80 + (a & 0x1f) * 8; }},
    {"USRCC", Match::EQUAL, 0, false, BOTH, KX_AT { KX_UNUSED; return K; }},
    {"PMC%02d", Match::SCAN, 1, false, BOTH, KX_AT { KX_UNUSED; return K + 0x0008 + a * 8; }},
    {"TMP_ICE", Match::EQUAL, 0, false, BOTH, KX_AT { KX_UNUSED; return K + 0x00B0; }},
    {"PSW", Match::EQUAL, 0, false, BOTH, KX_AT { KX_UNUSED; return K + 0x1000; }},
    {"IC", Match::EQUAL, 0, false, BOTH, KX_AT { KX_UNUSED; return K + 0x1010; }},
    {"ICE", Match::EQUAL, 0, false, BOTH, KX_AT { KX_UNUSED; return K + 0x1018; }},
    {"VIXR", Match::EQUAL, 0, false, BOTH, KX_AT { KX_UNUSED; return K + 0x1020; }},
    {"VL", Match::EQUAL, 0, false, BOTH, KX_AT { KX_UNUSED; return K + 0x1028; }},
    {"PVL32", Match::EQUAL, 0, false, BOTH, KX_AT { KX_UNUSED; return K + 0x1060; }},
    {"PVL16", Match::EQUAL, 0, false, BOTH, KX_AT { KX_UNUSED; return K + 0x1068; }},
    {"SAR", Match::EQUAL, 0, false, BOTH, KX_AT { KX_UNUSED; return K + 0x1030; }},
    {"PMMR", Match::EQUAL, 0, false, BOTH, KX_AT { KX_UNUSED; return K + 0x1038; }},
    {"PMCR%d", Match::SCAN, 1, false, BOTH, KX_AT { KX_UNUSED; return K + 0x1040 + a * 8; }},
    {"SR%02d", Match::SCAN, 1, false, BOTH, KX_AT { KX_UNUSED; return K + 0x1400 + a * 8; }},
    {"VR%02d_%03d", Match::SCAN, 2, false, BOTH, KX_AT { KX_UNUSED; return K + 0x40000 + a * 0x800 + b * 8; }},
    {"VM%02d_%03d", Match::SCAN, 2, false, BOTH, KX_AT { KX_UNUSED; return K + 0x1800 + a * 32 + b * 8; }},
    {"EXS", Match::EQUAL, 0, true, BOTH, KX_AT { KX_UNUSED; return C; }},
    {"ATB%02d_%03d", Match::SCAN, 2, false, BOTH, KX_AT { KX_UNUSED; return K + 0x80000 + a * 0x800 + b * 8; }},
    {"ATBD%02d", Match::SCAN, 1, false, BOTH, KX_AT { KX_UNUSED; return K + 0x90000 + a * 8; }},
};
// Adding or removing a row must be matched here, so an accidental change to the table stops the
// build.
static_assert(sizeof rows / sizeof rows[0] == 50);

#undef KX_AT
#undef KX_UNUSED

// Fills f with the numbers found in the name. A failed scan may already have stored some of them,
// so f is meaningful only when the result is true.
bool matches(const Row& r, const char* name, int f[3]) {
  switch (r.match) {
    case Match::EQUAL: return std::strcmp(name, r.pattern) == 0;
    // Four is the length of both prefix patterns, JIDR and DIDR, so a name such as JIDR03 matches
    // too. A prefix of another length would need this count changed.
    case Match::PREFIX: return std::strncmp(name, r.pattern, 4) == 0;
    case Match::SCAN: {
      // The literal text before the first number is compared first: a scan
      // fails on it anyway, and most rows end there.
      const size_t literal = std::strcspn(r.pattern, "%");
      if (r.fields == 0 || std::strncmp(name, r.pattern, literal) != 0) return false;
      // All numbers must convert: DMACTL03 without its second number yields 1 of 2 and is no
      // match. Text after the last number is not checked. A pattern with fewer than three numbers
      // leaves the extra pointers unused, which sscanf permits.
      return std::sscanf(name, r.pattern, &f[0], &f[1], &f[2]) == r.fields;
    }
  }
  return false;
}

}  // namespace

// Turns a register name into an offset and its window. Either output pointer may be null, and when
// no row matches, or the name is null, both outputs are left untouched. The core is not
// range-checked, and rows that use neither K nor C give the same offset for any core.
bool kx_regmap_lookup(const char* name, int core, unsigned user, uint32_t* offset, bool* bar4) {
  if (!name) return false;
  // Cores are 0x100000 apart in one window and 0x10000 in the other. For core 3, PSW lies at
  // 0x301000 and EXS at 0x30000.
  const uint32_t K = static_cast<uint32_t>(core) * 0x100000u;
  const uint32_t C = static_cast<uint32_t>(core) * 0x10000u;
  for (const Row& r : rows) {
    if (!(r.users & user)) continue;
    // Fresh for each row, so numbers left by a partly matching earlier pattern cannot leak into
    // this one's offset.
    int f[3] = {0, 0, 0};
    if (!matches(r, name, f)) continue;
    if (offset)
      *offset = r.offset(static_cast<uint32_t>(f[0]), static_cast<uint32_t>(f[1]), static_cast<uint32_t>(f[2]), K, C);
    if (bar4) *bar4 = r.bar4;
    return true;
  }
  return false;
}
