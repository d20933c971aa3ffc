// The DMAATB plan of a case: which directory maps which part of which area,
// with which page size and at which DMA address; and the cards' BAR table.
#include <cstdio>
#include <cstring>

#include "dma_common.h"
#include "wq_dma.h"
#include "wq_driver.h"
#include "wq_parm.h"

// Builds the table that maps parts of the card, host and register areas to DMA addresses.
// dma_atb_pgm clears the table, refills the two random pools and then has either plan_4kb or the
// GENERAL rows, plus multi_card_set for further cards, pass their rows to wq_dmaatb_set. That
// function draws the address and derives the type word; print_plan checks and logs the result.
// Entries must be set in ascending order, because an entry of the same group takes its address
// bits from g_psxx, which the call before left behind.
wq_dma_atb_pgm_t wq_dma_atb_pgm[256];
uint32_t wq_rndxor_ps[256], wq_rndxor_ps_count;
uint32_t wq_rndxor_grp[256], wq_rndxor_grp_count;


namespace {

constexpr const char* SRC = "dma_atb_pgm";
constexpr uint64_t MiB = 1048576, GiB = 1ull << 30;

uint64_t g_psxx = 0;  // DMA address of the last entry made
// Cleared by the first dma_atb_pgm call, so the environment is read and the BAR table logged once
// until dma_atb_pgm_reset.
bool g_first = true;
// Bit 0 makes print_plan copy badr over ladr; bit 1 makes multi_card_set take the first choice at
// each draw.
uint64_t g_psxx_sw = 0;  // WQ_force_dma_wq_psxx

// The index is the kind code kept in the low four bits of the type word; 1 and 3 have no name.
// LABEL in print_plan must keep the same numbering.
const char* const KIND_NAME[7] = {"BAR2/3", nullptr, "VHメモリ", nullptr, "BAR4", "BAR4_CR", "KXメモリ"};
// The index is the page size code stored in ps.
const char* const PAGE_NAME[4] = {"4KB", "2MB", "64MB", "256MB"};

// rbit marks the address bits that are drawn, and badr supplies the others. psiz, size and offs
// are in MiB: a transfer may start within psiz of offs and run on to size, which reaches past psiz
// when the next entries continue the range. Doubles are needed for rows such as 0.25.
struct Row {
  int kind, page;
  uint64_t badr, rbit;
  double psiz, size, offs;
};

// The general plan, entries 0-66.
const Row GENERAL[67] = {
    {6, 0, 0x0, 0xfffffffe00000, 1, 2, 1024},
    {6, 0, 0x100000, 0xfffffffe00000, 1, 1, 1025},
    {6, 0, 0x1001fe00000, 0xfffffc0000000, 1, 514, 0},
    {6, 0, 0x1001ff00000, 0xfffffc0000000, 1, 513, 1},
    {6, 1, 0x10020000000, 0xfffffc0000000, 512, 512, 2},
    {6, 0, 0x203ffe00000, 0xffff800000000, 1, 964, 62},
    {6, 0, 0x203fff00000, 0xffff800000000, 1, 963, 63},
    {6, 2, 0x20400000000, 0xffff800000000, 962, 962, 64},
    {6, 0, 0x30fffe00000, 0xfffe000000000, 1, 772, 254},
    {6, 0, 0x30ffff00000, 0xfffe000000000, 1, 771, 255},
    {6, 3, 0x31000000000, 0xfffe000000000, 770, 770, 256},
    {6, 1, 0x40000000000, 0xfffffc0000000, 512, 513, 0},
    {6, 0, 0x40020000000, 0xfffffc0000000, 1, 1, 512},
    {6, 1, 0x50000000000, 0xfffffc0000000, 512, 1024, 2},
    {6, 1, 0x50020000000, 0xfffffc0000000, 512, 512, 514},
    {6, 1, 0x603e0000000, 0xffff800000000, 512, 1026, 0},
    {6, 2, 0x60400000000, 0xffff800000000, 514, 514, 512},
    {6, 1, 0x70fe0000000, 0xfffe000000000, 512, 1026, 0},
    {6, 3, 0x71000000000, 0xfffe000000000, 514, 514, 512},
    {6, 2, 0x803fc000000, 0xffff800000000, 64, 65, 0},
    {6, 0, 0x80400000000, 0xffff800000000, 1, 1, 64},
    {6, 2, 0x903dc000000, 0xffff800000000, 576, 1026, 0},
    {6, 1, 0x90400000000, 0xffff800000000, 450, 450, 576},
    {6, 2, 0xa03fc000000, 0xffff800000000, 64, 1026, 0},
    {6, 2, 0xa0400000000, 0xffff800000000, 962, 962, 64},
    {6, 2, 0xb0ff0000000, 0xfffe000000000, 256, 1026, 0},
    {6, 3, 0xb1000000000, 0xfffe000000000, 770, 770, 256},
    {6, 3, 0xc0ff0000000, 0xfffe000000000, 256, 257, 0},
    {6, 0, 0xc1000000000, 0xfffe000000000, 1, 1, 256},
    {6, 3, 0xd0fd0000000, 0xfffe000000000, 768, 1026, 0},
    {6, 1, 0xd1000000000, 0xfffe000000000, 258, 258, 768},
    {6, 3, 0xe0ff0000000, 0xfffe000000000, 256, 1026, 0},
    {6, 2, 0xe1000000000, 0xfffe000000000, 770, 770, 256},
    {6, 3, 0xf0ff0000000, 0xfffe000000000, 256, 1026, 0},
    {6, 3, 0xf1000000000, 0xfffe000000000, 770, 770, 256},
    {2, 0, 0x100000000000, 0xfffffffe00000, 1, 2, 1024},
    {2, 0, 0x100000100000, 0xfffffffe00000, 1, 1, 1025},
    {2, 0, 0x11001fe00000, 0xfffffc0000000, 1, 514, 0},
    {2, 0, 0x11001ff00000, 0xfffffc0000000, 1, 513, 1},
    {2, 1, 0x110020000000, 0xfffffc0000000, 512, 512, 2},
    {2, 1, 0x120000000000, 0xfffffc0000000, 512, 513, 0},
    {2, 0, 0x120020000000, 0xfffffc0000000, 1, 1, 512},
    {2, 1, 0x130000000000, 0xfffffc0000000, 512, 1024, 2},
    {2, 1, 0x130020000000, 0xfffffc0000000, 512, 512, 514},
    {0, 0, 0x14001fe00000, 0xfffffc0000000, 1, 34, 0},
    {0, 0, 0x14001ff00000, 0xfffffc0000000, 1, 33, 1},
    {0, 1, 0x140020000000, 0xfffffc0000000, 32, 32, 2},
    {0, 1, 0x15001e000000, 0xfffffc0000000, 32, 34, 0},
    {0, 0, 0x150020000000, 0xfffffc0000000, 1, 2, 32},
    {0, 0, 0x150020100000, 0xfffffc0000000, 1, 1, 33},
    {0, 1, 0x16001fe00000, 0xfffffc0000000, 2, 34, 0},
    {0, 1, 0x160020000000, 0xfffffc0000000, 32, 32, 2},
    {0, 2, 0x170000000000, 0xffffffc000000, 34, 34, 0},
    {0, 3, 0x180000000000, 0xffffff0000000, 34, 34, 0},
    {4, 0, 0x19001fe00000, 0xfffffc0000000, 1, 3, 0},
    {4, 0, 0x19001ff00000, 0xfffffc0000000, 1, 2, 1},
    {4, 1, 0x190020000000, 0xfffffc0000000, 1, 1, 2},
    {4, 1, 0x1a001fe00000, 0xfffffc0000000, 2, 3, 0},
    {4, 0, 0x1a0020000000, 0xfffffc0000000, 1, 1, 2},
    {4, 1, 0x1b001fe00000, 0xfffffc0000000, 2, 3, 0},
    {4, 1, 0x1b0020000000, 0xfffffc0000000, 1, 1, 2},
    {4, 2, 0x1c0000000000, 0xffffffc000000, 3, 3, 0},
    {4, 3, 0x1d0000000000, 0xffffff0000000, 3, 3, 0},
    {5, 0, 0x1e0000000000, 0xffffffffc0000, 0.25, 0.25, 2.5},
    {5, 1, 0x1f0000000000, 0xfffffffe00000, 0.75, 0.75, 2},
    {5, 2, 0x200000000000, 0xffffffc000000, 2.75, 2.75, 0},
    {5, 3, 0x210000000000, 0xffffff0000000, 2.75, 2.75, 0},
};

void set_row(int32_t* seed, int entry, const Row& r) {
  wq_dmaatb_set(seed, static_cast<uint8_t>(entry), KIND_NAME[r.kind], PAGE_NAME[r.page], r.badr, r.rbit, r.psiz,
                r.size, r.offs);
}

// Fills the 256 entries exactly: 107 + 2 + 107 + 2 + 34 + 3 + 1.
void plan_4kb(int32_t* seed) {
  int e = 0;
  auto run = [&](const char* kind, uint64_t badr, uint64_t rbit, int n) {
    // Entry i covers 1 MiB, 256 pages of 4 KiB, and its size n - i lets a transfer run on to the
    // end of the area: 107 for the first of 107 entries, 1 for the last.
    for (int i = 0; i < n; ++i, ++e)
      wq_dmaatb_set(seed, static_cast<uint8_t>(e), kind, badr + static_cast<uint64_t>(i) * MiB, rbit, 1, n - i, i);
  };
  // These two entries lie from 1024 MiB up, so wq_dmaatb_set gives them 0x100 but not 0x10.
  auto hma = [&](const char* kind, uint64_t badr) {
    wq_dmaatb_set(seed, static_cast<uint8_t>(e++), kind, badr, 0xfffffffe00000, 1, 2, 1024);
    wq_dmaatb_set(seed, static_cast<uint8_t>(e++), kind, badr + MiB, 0xfffffffe00000, 1, 1, 1025);
  };
  run("KXメモリ", 0, 0xffffff8000000, 107);
  hma("KXメモリ", 0x10000000000);
  run("VHメモリ", 0x20000000000, 0xffffff8000000, 107);
  hma("VHメモリ", 0x30000000000);
  run("BAR2/3", 0x40000000000, 0xffffffc000000, 34);
  run("BAR4", 0x50000000000, 0xfffffffc00000, 3);
  wq_dmaatb_set(seed, static_cast<uint8_t>(e), "BAR4_CR", 0x60000000000, 0xffffffffc0000, 0.25, 0.25, 2.5);
}

// Each further card takes four entries after the 67 general ones, so k = 1 fills 67 to 70 and k =
// 2 fills 71 to 74.
void multi_card_set(int32_t* seed, int k) {
  const int e = 67 + 4 * (k - 1);
  // The draw comes first in the test, so the seed advances even when bit 1 of g_psxx_sw already
  // settles the choice.
  auto c = [&] { return setrng(seed, 0, 1, 1) == 0 || (g_psxx_sw & 2) != 0; };
  if (c())
    wq_dmaatb_set(seed, e, "KXメモリ", "64MB", 0xf00000000000, 0xfffff80000000, 1026, 1026, 0);
  else
    wq_dmaatb_set(seed, e, "KXメモリ", "256MB", 0xf80000000000, 0xfffff80000000, 1026, 1026, 0);
  wq_dmaatb_set(seed, e + 1, "BAR4", "2MB", 0xf30000000000, 0xfffffffc00000, 3, 3, 0);
  if (c())
    wq_dmaatb_set(seed, e + 2, "BAR4_CR", "4KB", 0xf40000000000, 0xffffffffc0000, 0.25, 0.25, 2.5);
  else
    wq_dmaatb_set(seed, e + 2, "BAR4_CR", "2MB", 0xfc0000000000, 0xfffffffe00000, 0.75, 0.75, 2);
  if (c())
    wq_dmaatb_set(seed, e + 3, "BAR2/3", "2MB", 0xf60000000000, 0xffffffc000000, 34, 34, 0);
  else if (setrng(seed, 0, 1, 1) == 0)
    wq_dmaatb_set(seed, e + 3, "BAR2/3", "64MB", 0xfe0000000000, 0xffffffc000000, 34, 34, 0);
  else
    wq_dmaatb_set(seed, e + 3, "BAR2/3", "256MB", 0xfe0000000000, 0xffffff0000000, 34, 34, 0);
  for (int j = e; j < e + 4; ++j) {
    wq_dma_atb_pgm_t& p = wq_dma_atb_pgm[j];
    // Card number k replaces bits 36 to 40, and the next line takes bits 36 to 47 of ladr from
    // badr. For k = 1 the BAR4 entry 0xf30000000000 becomes 0xf21000000000, while the lower bits
    // of ladr stay as drawn.
    p.badr = (p.badr & ~(0x1full << 36)) | (static_cast<uint64_t>(k) << 36);
    p.ladr = p.badr | (p.ladr & ~(0xfffull << 36));
    // The top digit F marks entries for another card; addresses() rejects them because its mask
    // 0xf0ff keeps these bits.
    for (uint16_t& t : p.type) t |= 0xF000;
  }
}

void bar_table() {
  logdma("_PRINT_ Start %s:%s(%d)\n", "wq_dma_bar_set", SRC, __LINE__);
  logdma("_PRINT_ NODE#＼BAR ");
  for (int s = 0; s < 5; ++s) logdma(" [%d]%-15s", s, wq_dma_bar.name[s]);
  logdma("\n");
  char buf[32];
  for (int n = 0; n < 8; ++n) {
    logdma("_PRINT_ NODE#%d addr", n);
    for (int s = 0; s < 5; ++s) {
      if (wq_dma_bar.size[n][s] == 0)
        logdma(" %-18s", "--");
      else
        logdma(" 0x%016llx", static_cast<unsigned long long>(wq_dma_bar.addr[n][s]));
    }
    logdma("\n");
    logdma("_PRINT         size");
    for (int s = 0; s < 5; ++s) logdma(" %-18s", wq_dma_bar_size_text(wq_dma_bar.size[n][s], buf, sizeof buf));
    logdma("\n");
  }
  logdma("_PRINT_ End   %s:%s(%d)\n", "wq_dma_bar_set", SRC, __LINE__);
}

void print_plan() {
  logdma("_PRINT_ Start %s:%s(%d)\n", "dma_atb_pgm", SRC, __LINE__);
  logdma("%s%s%s%s%s%s%s%s%s%s%s%s\n", "_PRINT_ No.", " DMAATB#ps ", " v", " type              ", " page   ", " grp",
         " badr            ", " ladr            ", " rbit            ", "          psiz", "          size",
         "          offs");
  static const char* const LABEL[7] = {" KRP", nullptr, " VHM", nullptr, " KXR", " CR ", " KXM"};
  static const char* const PAGE[4] = {"   4KB:0", "   2MB:1", "  64MB:2", " 256MB:3"};
  for (int i = 0; i < 256; ++i) {
    wq_dma_atb_pgm_t& p = wq_dma_atb_pgm[i];
    // This changes the plan itself, not just the log: the entry addresses are later computed from
    // ladr.
    if (g_psxx_sw & 1) p.ladr = p.badr;
    const uint16_t t = p.type[0];
    logdma("_PRINT_ %3d", i);
    logdma(" DMAATB#%03d", p.dir);
    logdma(" %d", p.used);
    logdma(" %04X", t);
    logdma("%s%s%s", t >= 0xF000 ? " M" : " _", (t & 0x100) ? " HMA" : " ___", (t & 0x10) ? " DMA" : " ___");
    if (!p.used) {
      logdma(" ___");
      logdma("   ___:_");
    } else {
      const int kind = t & 0xf;
      // A code without a label would hand a null string to logdma, so the run ends first.
      if (kind > 6 || LABEL[kind] == nullptr)
        wqdma::fatal_runlog(1, "@@@ ERROR Illegal page type : 0x%04x @@@ %s:%s(%d)\n", t, "dma_atb_pgm", SRC,
                            __LINE__);
      logdma("%s", LABEL[kind]);
      // All pages of an entry must carry the same type word, because the columns above show only
      // the first.
      for (uint16_t w : p.type)
        if (w != t)
          wqdma::fatal_runlog(1, "@@@ ERROR Illegal page type : 0x%04x @@@ %s:%s(%d)\n", w, "dma_atb_pgm", SRC,
                              __LINE__);
      if (p.ps > 3)
        wqdma::fatal_runlog(1, "@@@ ERROR Illegal page size : 0x%02x @@@ %s:%s(%d)\n", p.ps, "dma_atb_pgm", SRC,
                            __LINE__);
      logdma("%s", PAGE[p.ps]);
    }
    logdma(" %3d", p.grp);
    logdma(" %016llX", static_cast<unsigned long long>(p.badr));
    logdma(" %016llX", static_cast<unsigned long long>(p.ladr));
    logdma(" %016llX", static_cast<unsigned long long>(p.rbit));
    logdma(" %11LfMB", static_cast<long double>(p.psiz) / 1048576.0L);
    logdma(" %11LfMB", static_cast<long double>(p.size) / 1048576.0L);
    logdma(" %11LfMB", static_cast<long double>(p.offs) / 1048576.0L);
    logdma("\n");
  }
  logdma("_PRINT_ End   %s:%s(%d)\n", "dma_atb_pgm", SRC, __LINE__);
}

}  // namespace

const char* wq_dma_bar_size_text(uint64_t size, char* buf, unsigned len) {
  const long long s = static_cast<long long>(size);
  // The bounds are strict and the shifts truncate: exactly 1 GiB prints as 1024MB, and 1.5 GiB as
  // 1GB.
  if (size == 0)
    std::snprintf(buf, len, "--");
  else if (size > GiB)
    std::snprintf(buf, len, "%lldGB", s >> 30);
  else if (size > MiB)
    std::snprintf(buf, len, "%lldMB", s >> 20);
  else if (size > 1024)
    std::snprintf(buf, len, "%lldKB", s >> 10);
  else
    std::snprintf(buf, len, "%lldB", s);
  return buf;
}

// Fills one entry and leaves its address in g_psxx for the next. An unknown page or kind name ends
// the run.
void wq_dmaatb_set(int32_t* seed, uint8_t entry, const char* kind_name, const char* page_name, uint64_t badr,
                   uint64_t rbit, double psiz_mib, double size_mib, double offs_mib) {
  wq_dma_atb_pgm_t& e = wq_dma_atb_pgm[entry];
  e.used = 1;
  int ps = -1;
  for (int k = 0; k < 4; ++k)
    if (std::strcmp(page_name, PAGE_NAME[k]) == 0) ps = k;
  if (ps < 0)
    wqdma::fatal_runlog(1, "@@@ ERROR Unmatch page name : \"%s\" @@@ %s:%s(%d)\n", page_name, "wq_dmaatb_set", SRC,
                        __LINE__);
  // Host pages pinned 4 KiB each are reached only through 4 KiB entries:
  // a larger page would need them contiguous for the card.
  if (kind_name != nullptr && std::strcmp(kind_name, KIND_NAME[ATB_VHM]) == 0 && ps != 0 && wq_dma_vh_map_4kb()) {
    // An entry has 256 pages, so at 4 KiB its own part shrinks to 1 MiB.
    ps = 0;
    psiz_mib = 1;
  }
  e.ps = static_cast<uint8_t>(ps);
  e.dir = static_cast<uint8_t>(wq_rndxor(seed, 0, wq_rndxor_ps, &wq_rndxor_ps_count));
  e.grp = static_cast<uint8_t>((badr >> 40) & 0xff);
  e.badr = badr;
  e.rbit = rbit;
  uint64_t p;
  // Entry 0 has no predecessor. An entry with the same group number reuses the drawn bits, so
  // neighbours join into one continuous DMA range: rows 0 and 1 of GENERAL end up exactly 0x100000
  // apart.
  if (entry != 0 && wq_dma_atb_pgm[entry - 1].grp == e.grp) {
    p = g_psxx & rbit;
  } else {
    const uint64_t g = wq_rndxor(seed, 0, wq_rndxor_grp, &wq_rndxor_grp_count);
    const uint64_t r = setrng(seed, 0, 0xfffff, 1);
    // The group number goes in from bit 37 up; the second draw fills bits 17 to 36, cut to those
    // that rbit releases.
    p = (g << 37) | ((r << 17) & rbit);
  }
  // Bits outside rbit come from badr and keep the page alignment of the row. In row 4 of GENERAL
  // rbit starts at bit 30, so 0x20000000, a multiple of 2 MiB, is kept.
  e.ladr = (badr & ~rbit) | p;
  g_psxx = e.ladr;
  e.psiz = static_cast<uint64_t>(psiz_mib * 1048576);
  e.size = static_cast<uint64_t>(size_mib * 1048576);
  e.offs = static_cast<uint64_t>(offs_mib * 1048576);
  int kind = -1;
  for (int k = 0; k < 7; ++k)
    if (KIND_NAME[k] != nullptr && std::strcmp(kind_name, KIND_NAME[k]) == 0) kind = k;
  if (kind < 0)
    wqdma::fatal_runlog(1, "@@@ ERROR Unmatch type name : \"%s\" @@@ %s:%s(%d)\n", kind_name, "wq_dmaatb_set", SRC,
                        __LINE__);
  uint16_t t = static_cast<uint16_t>(kind);
  // 0x10 marks entries that start below 1 GiB; addresses() picks a transfer start from these
  // alone.
  if (e.offs < GiB) t |= 0x10;
  if (kind == ATB_KXM || kind == ATB_VHM) {
    // 0x100 marks entries that reach past 1 GiB. Row 7 of GENERAL, 962 MiB from offset 64, ends at
    // 1026 and gets 0x116; row 4 ends at 514 and gets 0x16.
    if ((psiz_mib + offs_mib) * 1048576 > static_cast<double>(GiB)) t |= 0x100;
  } else if (kind == ATB_KRP || kind == ATB_KXR) {
    t |= 0x100;
  }
  for (uint16_t& w : e.type) w = t;
}

void wq_dmaatb_set(int32_t* seed, uint8_t entry, const char* kind_name, uint64_t badr, uint64_t rbit,
                   double psiz_mib, double size_mib, double offs_mib) {
  wq_dmaatb_set(seed, entry, kind_name, "4KB", badr, rbit, psiz_mib, size_mib, offs_mib);
}

void dma_atb_pgm(int32_t* seed) {
  if (g_first) {
    g_first = false;
    g_psxx_sw = dma_wq_setenv("WQ_force_dma_wq_psxx", 0);
    char name[64];
    for (int n = 0; n < 8; ++n)
      for (int s = 0; s < 5; ++s) {
        std::snprintf(name, sizeof name, "WQ_force_dma_bar_addr_%d_%d", n, s);
        // The present value goes in as the default, so a variable that is not set leaves the table
        // as it was.
        wq_dma_bar.addr[n][s] = dma_wq_setenv(name, wq_dma_bar.addr[n][s]);
        std::snprintf(name, sizeof name, "WQ_force_dma_bar_size_%d_%d", n, s);
        wq_dma_bar.size[n][s] = dma_wq_setenv(name, wq_dma_bar.size[n][s]);
      }
    bar_table();
  }
  const unsigned long long kx = (static_cast<unsigned long long>(dma_d_area.adrs.hi) << 32) | dma_d_area.adrs.lo;
  logdma("_PRINT_ kx_padr_mem   = 0x%016llx %s:%s(%d)\n", kx, "dma_atb_pgm", SRC, __LINE__);
  logdma("_PRINT_ vh_padr_ref   = 0x%016llx %s:%s(%d)\n", static_cast<unsigned long long>(dma_vh_adr_ref[0]),
         "dma_atb_pgm", SRC, __LINE__);
  logdma("_PRINT_ vh_padr_imp   = 0x%016llx %s:%s(%d)\n", static_cast<unsigned long long>(dma_vh_adr_imp[0]),
         "dma_atb_pgm", SRC, __LINE__);
  logdma("_PRINT_ kx_padr_reg   = 0x%016llx %s:%s(%d)\n", 0ULL, "dma_atb_pgm", SRC, __LINE__);
  // Entries that the plan does not set stay zero, and used = 0 keeps them out of the search for a
  // mapping.
  std::memset(wq_dma_atb_pgm, 0, sizeof wq_dma_atb_pgm);
  const bool multi = node_dma.size() >= 2;
  wq_rndxor_ps[0] = 0xff;
  wq_rndxor(seed, 256, wq_rndxor_ps, &wq_rndxor_ps_count);
  // A number up to 0x77f, shifted by 37, stays below 0xf00000000000, where multi_card_set puts the
  // entries of the other cards.
  wq_rndxor_grp[0] = multi ? 0x77f : 0x7ff;
  wq_rndxor(seed, 256, wq_rndxor_grp, &wq_rndxor_grp_count);
  if (Parameter.dmapgm == pv::PG4KB) {
    plan_4kb(seed);
  } else {
    for (int e = 0; e < 67; ++e) set_row(seed, e, GENERAL[e]);
    if (multi)
      for (int k = 1; k < static_cast<int>(node_dma.size()); ++k) multi_card_set(seed, k);
  }
  print_plan();
}

// Makes the next dma_atb_pgm call read the environment again. wq_dma_bar is not touched here, so
// earlier overrides stay in it.
void dma_atb_pgm_reset() {
  g_first = true;
  g_psxx = 0;
  g_psxx_sw = 0;
  std::memset(wq_dma_atb_pgm, 0, sizeof wq_dma_atb_pgm);
}
