// The register-area map of the DMA test: the card's register windows seen as
// one 37 MiB address space, cut into named regions with their DMA access,
// compare and host-memory-access attributes; the range and gap queries.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "dma_common.h"
#include "wq_dma.h"
#include "wq_driver.h"
#include "wq_parm.h"
#include "zr_regs.h"

// Builds one table of register regions in ascending address order, prints it, and answers two
// questions: which part of an address window may be read or written, and whether an address falls
// between regions. wq_dma_kxr_map_set fills the table through the block helpers, checks its size
// and end, applies environment overrides and prints; the queries rely on the regions being sorted
// and not overlapping. A generation counter ties the gap lookup's cache to the current table, so a
// build or a reset has to bump it. The structure layout listing is separate output and does not
// read the table.
extern char** environ;

// A count of zero means that no map is built; wq_dma_kxr_map_set tests just that, so the table
// stays as it is until a reset.
wq_dma_kxr_map_t wq_dma_kxr_map;

namespace {

constexpr const char* SRC = "dma_descriptor";
int g_generation = 0;  // bumps at every build, so the gap cache sees a new map

// In access, bit 0 is read and bit 1 is write, so 3 allows both and 0 neither. compare prints as
// two columns: 2 gives C=1 V=1, 1 gives C=0 V=1, 0 gives neither. hma has to fit four bits,
// because an override shifts it up by four. Nothing sorts the table later, so callers must add in
// ascending start order.
void add(const char* name, uint64_t start, uint64_t size, int access, int compare, int hma) {
  wq_dma_kxr_map_t& m = wq_dma_kxr_map;
  if (m.count < KXR_MAP_MAX) {
    wq_dma_kxr_entry_t& e = m.entry[m.count];
    std::snprintf(e.name, sizeof e.name, "%s", name);
    e.start = start;
    e.size = size;
    e.access = static_cast<uint8_t>(access);
    e.compare = static_cast<uint8_t>(compare);
    e.flags = hma;
  }
  ++m.count;  // counted beyond the room, so the overflow is reported
}

// b is the core's base in the BAR2/3 window, a multiple of 1 MiB. K is the compare value of most
// state registers, Rc the access of the VM registers.
void core_block(uint64_t b, int K, int Rc, bool split) {
  add("1 USRCC,PMC00-20=8+8*21=176BYTE", b + 0x0, 176, 3, 1, 1);
  add("2 PSW=8BYTE", b + 0x1000, 8, 3, K, 1);
  add("3-1 IC=8BYTE", b + 0x1010, 8, 3, K, 1);
  add("3-2 ICE=8BYTE", b + 0x1018, 8, 3, 1, 1);
  add("3-3 VIXR,VL=8*2=16BYTE", b + 0x1020, 16, 3, K, 1);
  add("3-4 SAR=8BYTE", b + 0x1030, 8, 1, K, 1);
  add("3-5 PMMR,PMCR0=8*2=16BYTE", b + 0x1038, 16, 3, K, 1);
  add("3-6 PMCR1...PMCR3=8*3=24BYTE", b + 0x1048, 24, 0, 1, 1);
  add("3-7 PVL32=8BYTE", b + 0x1060, 8, 3, K, 1);
  add("4 SR00-63=8*64=512BYTE", b + 0x1400, 512, 3, K, 1);
  // The split takes VM00 out as a region without access and leaves 480 bytes from 0x1820, so the
  // same 512 bytes stay covered. It does add one row per core: core 1 begins at row 17 without it
  // and at row 18 with it, which shifts the numbers the override switches use.
  if (!split) {
    add("5 VM00-15=(1BIT*256)*16=32*16=512BYTE", b + 0x1800, 512, Rc, K, 1);
  } else {
    add("5-1 VM00=(1BIT*256)*1=32*1=32BYTE", b + 0x1800, 32, 0, K, 1);
    add("5-2 VM01-15=(1BIT*256)*15=32*15=480BYTE", b + 0x1820, 480, Rc, K, 1);
  }
  add("6 V00-63=8*256*64=131072BYTE", b + 0x40000, 131072, 3, K, 1);
  add("6.X HMA_WRITE_DUMMY=64BYTE", b + 0x7f000, 64, 2, 1, 2);
  add("7-1 ATB=2048*32=65536BYTE", b + 0x80000, 65536, 0, 1, 0);
  add("7-2 ATBD=8*32=256BYTE", b + 0x90000, 256, 0, 1, 0);
  add("7-3 CRD=8*4=32BYTE", b + 0x90100, 32, 3, K, 0);
  add("7.X HMA_WRITE_DUMMY=64BYTE", b + 0xff000, 64, 2, 1, 2);
}

// The addresses here are absolute, since these areas exist once and not per core.
void common_block(int K) {
  add("8 PCIATB=32768BYTE", 0x2000000, 32768, 0, 1, 0);
  add("9 PCIATBA=8BYTE", 0x2010000, 8, 0, 1, 0);
  add("10-1 DMAATB=8*256*64*4=524288BYTE", 0x2040000, 524288, 0, 1, 0);
  add("10-2 DMAATBD=8*64*4=2048BYTE", 0x20c0000, 2048, 0, 1, 0);
  char name[64];
  for (int p = 0; p < 32; ++p) {
    std::snprintf(name, sizeof name, "11 CR %3d - %4dWORD", 32 * p, 32 * p + 31);
    add(name, 0x2100000 + static_cast<uint64_t>(p) * 0x1000, 256, 3, K, 0);
    // The dummy area follows page 0 directly at 0x2100100, so it must be added before page 1 at
    // 0x2101000 to keep the starts ascending.
    if (p == 0) add("11.X HMA_WRITE_DUMMY=64BYTE", 0x2100100, 64, 2, 1, 2);
  }
  add("11.1 CR RFU=128KB*3=393216BYTE", 0x2120000, 393216, 0, 0, 0);
}

// J and D are the flags of the JIDR and DIDR rows; both are 0 unless the DMA size parameter is 0.
void bar4_core_block(uint64_t b, int K, int J, int D) {
  add("12 EXS=8BYTE", b + 0x0, 8, 0, 1, 1);
  add("13 EXSRAR=8BYTE", b + 0x1000, 8, 1, K, 0);
  add("14 HCR=8BYTE", b + 0x1100, 8, 0, 1, 0);
  add("15-1 JIDR=8BYTE", b + 0x4020, 8, 0, 1, J);
  add("15-2 DIDR=8BYTE", b + 0x4028, 8, 2, 1, D);
}

// Some neighbouring rows differ only in their flags. CPMC, for example, is cut at 0x2400800 + 512
// = 0x2400a00, and the second part starts right there, so the queries still see the two as
// adjacent.
void node_block(int J, int G) {
  add("16-1 STM=8BYTE", 0x2400000, 8, 2, 1, 3);
  add("16-2 SYNC,TPH_BYPASS=8*2=16BYTE", 0x2400008, 16, 0, 1, 0);
  add("17 TPH_TABLE=128BYTE", 0x2400080, 128, 0, 1, 0);
  add("18 PCIRCVSYC=8BYTE", 0x2400400, 8, 0, 1, 0);
  add("19-1 CPMC000-063=32*16=512BYTE", 0x2400800, 512, 2, 1, 3);
  add("19-2 CPMC064-255=8*192=1536BYTE", 0x2400a00, 1536, 2, 1, 0);
  add("19-3 CPMMR00-15=8*16=128BYTE", 0x2401000, 128, 2, 1, 3);
  add("19-4 CPMMR16-31=8*16=128BYTE", 0x2401080, 128, 2, 1, 0);
  add("20 INTERRUPT_VECTOR=32BYTE", 0x2402000, 32, 0, 1, 0);
  add("21 PCI_EXCEPTION_REGISTER=16BYTE", 0x2402400, 16, 0, 1, 0);
  add("22 DMADESP=32*128=4096BYTE", 0x2408000, 4096, 0, 1, J);
  add("23 DMACTLP=16BYTE", 0x240a000, 16, 0, 1, J);
  add("24 DMADES0-35=32*128*(18*2)=147456BYTE", 0x2410000, 147456, 0, 1, G);
  char name[64];
  // The last pass, k = 17, gives row label 42 for 34-35 at 0x2461000; the fixed labels go on from
  // 43.
  for (int k = 0; k < 18; ++k) {
    std::snprintf(name, sizeof name, "%d DMACTL_DMAJIDR %2d-%2d=16*2+8*2=48BYTE", 25 + k, 2 * k, 2 * k + 1);
    add(name, 0x2450000 + static_cast<uint64_t>(k) * 0x1000, 48, 0, 1, J);
  }
  add("43 PCISYAR0-3=8*4=32BYTE", 0x2470000, 32, 0, 1, 0);
  add("44 PCISYMR0-3=8*4=32BYTE", 0x2470080, 32, 0, 1, 0);
  add("45-1 CR0-1023=8192*32=262144BYTE", 0x2480000, 262144, 0, 0, 0);
  add("45-2 CR RFU=262144BYTE", 0x24c0000, 262144, 0, 0, 0);
}

// ---- the layout listing of the simulator's register-area structures ----
struct Field {
  // The label of the row; a pad entry is printed with four blanks in front of it.
  const char* name;
  uint64_t offset;
  bool pad;
};
// F uses the member's own name as the label. P takes a free label, needed where the two differ:
// "padding_4" carries the offset of VR.
#define F(T, m) {#m, offsetof(T, m), false}
#define P(name, T, m) {name, offsetof(T, m), true}
// A row's size is the distance to the next entry's offset, so the entries must be in ascending
// order. Two entries with the same offset, such as "Padding" and "padding_0", make the first a row
// of size 0.
const Field user_pre[] = {
    F(user_reg_pre_t, USRCC), F(user_reg_pre_t, PMC), F(user_reg_pre_t, TMP_ICE),
    P("padding_1", user_reg_pre_t, padding_1), F(user_reg_pre_t, PSW), F(user_reg_pre_t, Padding_exs),
    F(user_reg_pre_t, IC), F(user_reg_pre_t, ICE), F(user_reg_pre_t, VIXR), F(user_reg_pre_t, VL),
    F(user_reg_pre_t, SAR), F(user_reg_pre_t, PMMR), F(user_reg_pre_t, PMCR), F(user_reg_pre_t, PVL32),
    F(user_reg_pre_t, PVL16), P("Padding", user_reg_pre_t, padding_0), P("padding_0", user_reg_pre_t, padding_0),
    F(user_reg_pre_t, SR), P("padding_2", user_reg_pre_t, padding_2), F(user_reg_pre_t, VM),
    P("padding_3", user_reg_pre_t, padding_3), P("padding_4", user_reg_pre_t, VR), F(user_reg_pre_t, VR),
    P("padding_5", user_reg_pre_t, padding_5)};
const Field sys_pre[] = {F(system_protect_reg_pre_t, ATB), F(system_protect_reg_pre_t, ATBD),
                         F(system_protect_reg_pre_t, CRD), P("padding", system_protect_reg_pre_t, padding)};
const Field common_pre[] = {F(system_common_reg_pre_t, PCIATB),  P("padding_0", system_common_reg_pre_t, padding0),
                            F(system_common_reg_pre_t, PCIATBA), P("padding_1", system_common_reg_pre_t, padding1),
                            F(system_common_reg_pre_t, DMAATB),  F(system_common_reg_pre_t, DMAATBD),
                            P("padding_2", system_common_reg_pre_t, padding2), F(system_common_reg_pre_t, CR),
                            P("padding_3", system_common_reg_pre_t, padding3)};
const Field user_nonpre[] = {F(user_reg_nonpre_t, EXS), P("padding", user_reg_nonpre_t, padding)};
const Field sys_nonpre[] = {F(system_protect_reg_nonpre_t, EXSRAR),
                            P("padding0", system_protect_reg_nonpre_t, padding0),
                            F(system_protect_reg_nonpre_t, HCR),
                            P("padding", system_protect_reg_nonpre_t, padding1),
                            F(system_protect_reg_nonpre_t, JIDR),
                            F(system_protect_reg_nonpre_t, DIDR),
                            P("padding_a", system_protect_reg_nonpre_t, padding_a)};
using NP = system_common_reg_nonpre_t;
// The last two entries give their offsets as numbers. Added to the area's base 0x2400000 they are
// 0x2480000 and 0x24c0000, the starts of map rows 45-1 and 45-2, and must change together with
// those.
const Field common_nonpre[] = {F(NP, STM),
                               F(NP, SYNC),
                               F(NP, TPHBP),
                               P("padding_0", NP, padding0),
                               F(NP, TPHT),
                               P("padding_1", NP, padding1),
                               F(NP, PCIRCVSYC),
                               P("padding_2", NP, padding2),
                               F(NP, CPMC),
                               F(NP, CPMMR),
                               P("padding_before_INTVEC", NP, padding3),
                               F(NP, INTVEC),
                               P("padding_before_PCIEXC", NP, padding4),
                               F(NP, PCIEXC),
                               P("padding_before_DMADESP", NP, padding5),
                               F(NP, DMADESP),
                               P("padding_RFU_dmadesp", NP, padding6),
                               F(NP, DMACTLP),
                               P("padding_RFU_dmactlp", NP, padding7),
                               F(NP, DMADES),
                               F(NP, DMACTL_PACK),
                               F(NP, PCISYAR),
                               P("padding_RFU_PCISYMR", NP, padding8),
                               F(NP, PCISYMR),
                               P("padding_pciatb_2", NP, padding9),
                               {"CR", 0x80000, false},
                               {"padding_RFU_CR", 0xc0000, true}};
#undef F
#undef P

// The format in line takes the size in KB, a function name, the source tag and a line number, in
// that order.
struct Struct {
  const char* line;  // the size line's format
  uint64_t size;
  const Field* fields;
  size_t n;
};
const Struct structs[] = {
    {"_PRINT_ BAR2 user_reg_pre_t              = %8.3fKB %s:%s(%d)\n", sizeof(user_reg_pre_t), user_pre,
     std::size(user_pre)},
    {"_PRINT_ BAR2 system_protect_reg_pre_t    = %8.3fKB %s:%s(%d)\n", sizeof(system_protect_reg_pre_t), sys_pre,
     std::size(sys_pre)},
    {"_PRINT_ BAR2 system_common_reg_pre_t     = %8.3fKB %s:%s(%d)\n", sizeof(system_common_reg_pre_t),
     common_pre, std::size(common_pre)},
    {"_PRINT_ BAR4 user_reg_nonpre_t           = %8.3fKB %s:%s(%d)\n", sizeof(user_reg_nonpre_t), user_nonpre,
     std::size(user_nonpre)},
    {"_PRINT_ BAR4 system_protect_reg_nonpre_t = %8.3fKB %s:%s(%d)\n", sizeof(system_protect_reg_nonpre_t),
     sys_nonpre, std::size(sys_nonpre)},
    {"_PRINT_ BAR4 system_common_reg_nonpre_t  = %8.3fKB %s:%s(%d)\n", sizeof(system_common_reg_nonpre_t),
     common_nonpre, std::size(common_nonpre)},
};

// What the previous kxr_map_zr_api call left behind: a row is finished by the call after it, which
// needs the earlier base, field and offset.
struct ZrApiState {
  int row = 0;
  uint64_t base = 0, field = 0, offset = 0;
} g_zr;

// The size lines are always printed; the field rows follow only if the first card of node_list is
// in 0-7 and has a ref_n entry.
void layout_listing() {
  logdma("_PRINT_ Start zr_api %s:%s(%d)\n", "kxr_map_zr_api", SRC, __LINE__);
  for (const Struct& s : structs) logdma(s.line, s.size / 1024.0, "kxr_map_zr_api", SRC, __LINE__);
  const int card = node_list.empty() ? -1 : node_list.front();
  if (card >= 0 && card < 8 && ref_n[card] != nullptr) {
    // Rows give offsets only; one base per structure keeps the rows apart.
    uint64_t base = 0x100000;
    for (const Struct& s : structs) {
      logdma("_PRINT_\n");
      logdma(s.line, s.size / 1024.0, "kxr_map_zr_api", SRC, __LINE__);
      for (size_t i = 0; i < s.n; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%s", s.fields[i].pad ? "    " : "", s.fields[i].name);
        char padded[64];
        std::snprintf(padded, sizeof padded, "%-28s", name);
        kxr_map_zr_api(base, base + s.fields[i].offset, padded);
      }
      // Base 0 differs from the structure's base, which makes this call close the last row with
      // the structure's size instead of opening a new one.
      kxr_map_zr_api(0, s.size, "*** END ***");
      base += 0x10000000;
    }
  }
  logdma("_PRINT_ End   zr_api %s:%s(%d)\n", "kxr_map_zr_api", SRC, __LINE__);
}

// ---- printing the map ----
void print_map() {
  // Besides printing, this unpacks the overridden entries, so it must run after apply_overrides
  // and before other code reads the attributes.
  wq_dma_kxr_map_t& m = wq_dma_kxr_map;
  logdma("_PRINT_ Start %s:%s(%d)\n", "wq_dma_kxr_map_set", SRC, __LINE__);
  logdma(
      "_PRINT_ No. BAR    core      WQ_DMA_Start(HEX) ～      WQ_DMA_End(HEX)    Size PhysicalAddress            W "
      "R C V H : RegsterName\n");
  for (int i = 0; i < m.count; ++i) {
    wq_dma_kxr_entry_t& e = m.entry[i];
    // Bit 15 marks an overridden entry: the high nibbles hold the built-in attributes, printed
    // here as a debug row, and the low nibbles the new ones. The masks then drop the old values
    // and the mark.
    if (e.flags & 0x8000) {
      logdma(
          "_DEBUG_ --- ------ ------ --------------------    ---------------------- ----- ----------    "
          "------------");
      logdma(" %d %d %d %d %d", e.access >> 5, (e.access >> 4) & 1, e.compare >> 5, (e.compare & 0xf0) != 0 ? 1 : 0,
             (e.flags >> 4) & 0xf);
      logdma(" : %s\n", e.name);
      e.access &= 0xf;
      e.compare &= 0xf;
      e.flags &= 0xf;
    }
    const uint64_t s = e.start, end = s + e.size;
    const bool bar4 = s >= 0x2200000;
    const char* label = bar4 ? "BAR4  " : "BAR2/3";
    // The core number comes from the address: 1 MiB per core in BAR2/3, 64 KiB per core in BAR4.
    // 0x2210000 is therefore core 1, and from 0x2400000 on the rows are common.
    const bool has_core = bar4 ? s - 0x2200000 < 0x200000 : s < 0x2000000;
    if (has_core)
      logdma("_PRINT_ %3d %s core%02d", i, label, static_cast<int>(bar4 ? (s - 0x2200000) >> 16 : s >> 20));
    else
      logdma("_PRINT_ %3d %s common", i, label);
    logdma(" %8llu(0x%08llx) ～ %8llu(0x%08llx)-1", static_cast<unsigned long long>(s),
           static_cast<unsigned long long>(s), static_cast<unsigned long long>(end),
           static_cast<unsigned long long>(end));
    if (e.size % 1024 == 0)
      logdma(" %3dKB", static_cast<int>(e.size / 1024));
    else
      logdma(" %4lluB", static_cast<unsigned long long>(e.size));
    // The second address pair is relative to its own BAR, so 0x2400800 prints as 0x00200800.
    const uint64_t w = bar4 ? 0x2200000 : 0;
    logdma(" 0x%08llx ～ 0x%08llx-1", static_cast<unsigned long long>(s - w), static_cast<unsigned long long>(end - w));
    logdma(" %d %d %d %d", e.access >> 1, e.access & 1, e.compare >> 1, e.compare != 0 ? 1 : 0);
    logdma(" %d", e.flags);
    logdma(" : %s\n", e.name);
    // A next region starting exactly at end is adjacent and allowed; one starting lower overlaps,
    // or is out of order, and is fatal.
    if (i + 1 < m.count && m.entry[i + 1].start < end) {
      char line[256];
      std::snprintf(line, sizeof line, "@@@ ERROR Illegal KXR_MAP Address : No.%d 0x%08llx > No.%d 0x%08llx %s:%s(%d) @@@\n",
                    i, static_cast<unsigned long long>(end), i + 1,
                    static_cast<unsigned long long>(m.entry[i + 1].start), "wq_dma_kxr_map_set", SRC, __LINE__);
      wqdma::fatal_dmalog(-1, "%s", line);
    }
  }
  logdma("_PRINT_ End   %s:%s(%d)\n", "wq_dma_kxr_map_set", SRC, __LINE__);
}

// Applies the switches WQ_dma_kxr_map_NNN, where NNN is the three-digit row number from the
// printed map. The pattern wants digits, so the enabling switch ending in ATT does not match.
void apply_overrides() {
  wq_dma_kxr_map_t& m = wq_dma_kxr_map;
  regex_t re;
  if (regcomp(&re, "^WQ_dma_kxr_map_[0-9][0-9][0-9]=", REG_EXTENDED | REG_NOSUB) != 0) return;
  // Names first: reading a switch rewrites the environment.
  std::vector<std::string> names;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    if (regexec(&re, *e, 0, nullptr, 0) == 0) names.emplace_back(*e, std::strchr(*e, '=') - *e);
  regfree(&re);
  for (const std::string& name : names) {
    // The prefix "WQ_dma_kxr_map_" is 15 characters long; atoi reads "007" as 7.
    const int n = std::atoi(name.c_str() + 15);
    if (n >= m.count)
      wqdma::fatal_dmalog(-1, "@@@ ERROR Over WQ_dma_kxr_map_%03d >= %d(wq_dma_kxr_map.num-1) %s:%s(%d) @@@\n", n,
                          m.count - 1, "wq_dma_kxr_map_set", SRC, __LINE__);
    wq_dma_kxr_entry_t& e = m.entry[n];
    // The packed form has access from bit 32, compare from bit 16 and flags from bit 0: access 3,
    // compare 2, flags 1 give 0x0000000300020001. It must be taken before the shifts below.
    const uint64_t def = (static_cast<uint64_t>(e.access) << 32) | (static_cast<uint64_t>(e.compare) << 16) |
                         static_cast<uint64_t>(e.flags & 0xffff);
    logdma("_DEBUG_ 0x%016llx ", static_cast<unsigned long long>(def));
    // The old value moves to the high nibble to make room for the new one; access 3 becomes 0x30,
    // and a new value of 1 then makes it 0x31.
    e.access = static_cast<uint8_t>(e.access << 4);
    e.compare = static_cast<uint8_t>(e.compare << 4);
    e.flags = (e.flags << 4) | 0x8000;
    const uint64_t v = dma_wq_setenv(name.c_str(), def);
    e.access |= static_cast<uint8_t>((v >> 32) & 0xf);
    e.compare |= static_cast<uint8_t>((v >> 16) & 0xf);
    e.flags |= static_cast<int32_t>(v & 0xf);
  }
}

// ---- the gap cache ----
struct PadCache {
  // The half-open window [low, high) around the last address looked up, within which result holds.
  uint64_t low = 0, high = 0;
  int result = 0;
  // Starts at -1, which no build has, so the first lookup sets up the cache.
  int generation = -1;
  // For each 1 MiB block, the number of the first region starting in it; 0 where none does.
  int index[64] = {};
} g_pad;

}  // namespace

// Builds the map once; later calls return at once and leave the seed alone.
void wq_dma_kxr_map_set(int32_t* seed) {
  wq_dma_kxr_map_t& m = wq_dma_kxr_map;
  if (m.count != 0) return;
  // With this variable set, the compare value drops from 2 to 1, which clears the C column but
  // keeps V.
  const int K = std::getenv("WQ_force_kxr_cmp_mask") != nullptr ? 1 : 2;
  const bool split = std::getenv("WQ_xdmg_not_compare") != nullptr;
  // The four areas go in by ascending address: cores from 0, common from 0x2000000, BAR4 cores
  // from 0x2200000, node from 0x2400000. The VM access is drawn anew for each core.
  for (int c = 0; c < 18; ++c) {
    const int Rc = static_cast<int>(setrng(seed, 1, 2, 1));
    core_block(static_cast<uint64_t>(c) * 0x100000, K, Rc, split);
  }
  // With a DMA size of 0, the descriptor and control rows get nonzero host-access flags: 1 for J,
  // 2 for D, 4 for G.
  const bool none = Parameter.dmasiz_byte == 0;
  const int J = none ? 1 : 0, D = none ? 2 : 0, G = none ? 4 : 0;
  common_block(K);
  for (int c = 0; c < 18; ++c) bar4_core_block(0x2200000 + static_cast<uint64_t>(c) * 0x10000, K, J, D);
  node_block(J, G);
  ++g_generation;
  layout_listing();
  if (m.count > DMA_KXR_MAP_MAX)
    wqdma::fatal_dmalog(-1, "@@@ ERROR Over KXR_MAP No. %d > %d(DMA_KXR_MAP_MAX) %s:%s(%d) @@@\n", m.count,
                        DMA_KXR_MAP_MAX, "wq_dma_kxr_map_set", SRC, __LINE__);
  const wq_dma_kxr_entry_t& last = m.entry[m.count - 1];
  // Rounds the end up to a full MiB. The last region ends at 0x24c0000 + 0x40000 = 0x2500000,
  // which is already 37 MiB.
  m.end = (last.start + last.size + 0xfffff) & ~static_cast<uint64_t>(0xfffff);
  if (m.end != DMA_KXR_ADR_MAX)
    wqdma::fatal_dmalog(-1, "@@@ ERROR Unmatch DMA_KXR_ADR_MAX 0x%08llx != 0x%08llx %s:%s(%d) @@@\n",
                        static_cast<unsigned long long>(DMA_KXR_ADR_MAX), static_cast<unsigned long long>(m.end),
                        "wq_dma_kxr_map_set", SRC, __LINE__);
  // Overrides change attributes only, not addresses, so the checks above stay valid.
  if (dma_wq_setenv("WQ_dma_kxr_map_ATT", 0) != 0) apply_overrides();
  print_map();
}

// Narrows a window to what mode allows: bit 0 picks read (0) or write (1), bit 1 picks the
// reporting variant that also counts gaps. In core 0 with the built-in attributes, 0x1010 with
// size 0x30 stays whole for mode 0; for mode 1 it shrinks to 0x20, because SAR at 0x1030 is
// read-only.
int wq_dma_kxr_map_get(int mode, uint64_t* start, uint64_t* size) {
  const wq_dma_kxr_map_t& m = wq_dma_kxr_map;
  uint64_t s = *start, e = s + *size;
  // No core lies in 0x1200000-0x1ffffff, nor in 0x2320000-0x23fffff. A window that begins below
  // such a hole is cut at it, and one that begins inside is moved to its end. If nothing remains,
  // the return is 0 and *start and *size keep their old values.
  if (s <= 0x1ffffff && e > 0x1200000) {
    if (s < 0x1200000) {
      e = 0x1200000;
    } else {
      s = 0x2000000;
      if (e <= 0x2000000) return 0;
    }
  } else if (s <= 0x23fffff && e > 0x2320000) {
    if (s < 0x2320000) {
      e = 0x2320000;
    } else {
      s = 0x2400000;
      if (e <= 0x2400000) return 0;
    }
  } else {
    if (e > DMA_KXR_ADR_MAX) e = DMA_KXR_ADR_MAX;
    if (e <= s) return 0;
  }
  const int b = mode & 1;
  const bool q = (mode >> 1) & 1;
  const int num = m.count > KXR_MAP_MAX ? KXR_MAP_MAX : m.count;
  // Without a map the clipped window comes back as it is, reported as pure gap in the reporting
  // variant.
  if (num <= 0) {
    *start = s;
    *size = e - s;
    return q ? 2 : 0;
  }
  int i = 0, k = 0, g = 0;
  for (int j = 0; j < num; ++j) {
    const uint64_t rs = m.entry[j].start, re = rs + m.entry[j].size;
    if (re <= s || rs >= e) continue;
    // Adjacent means the next region begins exactly where this one ends; a run of usable bytes can
    // go on only across such a border.
    const bool adjacent = j + 1 < num && m.entry[j + 1].start == re;
    const bool next_ok = adjacent && ((m.entry[j + 1].access >> b) & 1);
    ++k;
    const bool permitted = (m.entry[j].access >> b) & 1;
    if (!q) {
      const bool ends = !adjacent || re >= e || !next_ok;
      if (permitted) {
        // Only the first permitted region may move the start; a gap before it is skipped.
        if (i == 0 && rs > s) s = rs;
        ++i;
        if (ends) {
          if (re < e) e = re;
          break;
        }
      } else {
        // A forbidden region is stepped over only if a permitted one follows directly inside the
        // window; otherwise the search ends with nothing found.
        if (ends) break;
        s = re;
      }
    } else {
      if (permitted) {
        if (i == 0 && rs > s) ++g;
        if (re < e && !adjacent) ++g;
        ++i;
      } else if (rs > s) {
        // A forbidden region further in cuts the window in front of it. If nothing permitted came
        // before, what is left is gap.
        e = rs;
        if (i == 0) ++g;
        break;
      } else {
        if ((adjacent && !next_ok) || re >= e) break;
        s = re;
        if (!adjacent) ++g;
      }
    }
  }
  *start = s;
  *size = e - s;
  // k counts the regions touched, i the permitted ones, g the gaps. The result is 0 for nothing
  // permitted, 1 for permitted regions, 2 for gap only, 3 for both. Mode 2 on 0x1000 with size
  // 0x48 gives 3, since a gap lies between 0x1008 and 0x1010.
  if (q && k == 0) return 2;
  if (g == 0) return i == 0 ? 0 : 1;
  return i == 0 ? 2 : 3;
}

// Returns 1 if a lies in a gap and 0 if it lies in a region, and keeps the surrounding window so
// that nearby addresses need no search.
int wq_dma_kxr_padding(uint64_t a) {
  const wq_dma_kxr_map_t& m = wq_dma_kxr_map;
  PadCache& c = g_pad;
  if (c.generation != g_generation) {
    // A new map: the window and the block index belong to the old one.
    c = PadCache{};
    c.generation = g_generation;
    const int num = m.count > KXR_MAP_MAX ? KXR_MAP_MAX : m.count;
    // Going downwards lets the lowest region number of a block be written last and win.
    for (int j = num - 1; j >= 0; --j) {
      const uint64_t blk = m.entry[j].start >> 20;
      if (blk < 64) c.index[blk] = j;
    }
  } else if (a >= c.low && a < c.high) {
    return c.result;
  }
  const int num = m.count > KXR_MAP_MAX ? KXR_MAP_MAX : m.count;
  auto over = [&] {
    wqdma::fatal_dmalog(1, "@@@ ERROR Over KXR_MAP : 0x%016llx >= 0x%016llx(DMA_KXR_ADR_MAX) %s:%s(%d) @@@\n",
                        static_cast<unsigned long long>(a), static_cast<unsigned long long>(DMA_KXR_ADR_MAX),
                        "wq_dma_kxr_padding", SRC, __LINE__);
  };
  if (num <= 0) {
    if (a >= DMA_KXR_ADR_MAX) over();
    c.low = 0;
    c.high = DMA_KXR_ADR_MAX;
    return c.result = 1;
  }
  // The search starts at the block's first region, since all earlier ones start below a. A block
  // without regions has index 0 and is searched from the beginning. Afterwards j is the first
  // region starting at or above a.
  int j = (a >> 20) < 64 ? c.index[a >> 20] : num;
  while (j < num && m.entry[j].start < a) ++j;
  if (j == num) {
    // Every region starts below a, so a is in the last region or behind it.
    const wq_dma_kxr_entry_t& l = m.entry[num - 1];
    c.low = l.start;
    c.high = l.start + l.size;
    if (a < c.high) return c.result = 0;
    if (a >= DMA_KXR_ADR_MAX) over();
    c.low = c.high;
    c.high = DMA_KXR_ADR_MAX;
    return c.result = 1;
  }
  if (m.entry[j].start == a) {
    c.low = a;
    c.high = a + m.entry[j].size;
    return c.result = 0;
  }
  if (j == 0) {  // before the first region (never after a build: it starts at 0)
    c.low = 0;
    c.high = m.entry[0].start;
    return c.result = 1;
  }
  const wq_dma_kxr_entry_t& p = m.entry[j - 1];
  // For a = 0x1004 the region before j is PSW, which ends at 0x1008, so the answer is 0; for
  // 0x100c it is 1, with the window 0x1008-0x1010.
  if (a < p.start + p.size) {
    c.low = p.start;
    c.high = p.start + p.size;
    return c.result = 0;
  }
  c.low = p.start + p.size;
  c.high = m.entry[j].start;
  return c.result = 1;
}

// Prints a table row by row across calls. Each call first completes the previous row, whose size
// is known only now, and then opens its own. Offset 0 starts a new table, and a changed base
// closes the current one.
void kxr_map_zr_api(uint64_t base, uint64_t field, const char* name) {
  ZrApiState& z = g_zr;
  const uint64_t offset = field - base;
  auto close_row = [&](uint64_t size, uint64_t end) {
    logdma(" + 0x%08llx(%7lldB/%8.3fKB)", static_cast<unsigned long long>(size), static_cast<long long>(size),
           size / 1024.0);
    logdma(" = 0x%08llx(%9.3fKB)\n", static_cast<unsigned long long>(end), end / 1024.0);
  };
  auto row_head = [&](uint64_t off) {
    logdma("_PRINT_ %3d %s 0x%08llx(%8.3fKB)", z.row, name, static_cast<unsigned long long>(off), off / 1024.0);
  };
  if (offset == 0) {
    // Fills the heading up to the name's width: a name padded to 28 characters needs 24 blanks
    // after "Name".
    std::string blanks(std::strlen(name) > 4 ? std::strlen(name) - 4 : 0, ' ');
    logdma("_PRINT_ No. Name%s", blanks.c_str());
    logdma(" %-22s", "Start(KB)");
    logdma(" + %-31s", "Size(B/KB)");
    logdma(" = %-23s", "End(KB)");
    logdma("\n");
    z.row = 1;
    row_head(offset);
  } else if (base == z.base) {
    const uint64_t size = field - z.field;
    close_row(size, z.offset + size);
    ++z.row;
    row_head(offset);
  } else {
    // In the closing call field is the total size, so the last row's size is that total less the
    // row's offset.
    close_row(field - z.offset, field);
  }
  z.base = base;
  z.field = field;
  z.offset = offset;
}

void wq_dma_kxr_map_reset() {
  std::memset(&wq_dma_kxr_map, 0, sizeof wq_dma_kxr_map);
  // The gap cache is not cleared here; the new generation makes the next lookup discard it.
  ++g_generation;
  g_zr = ZrApiState{};
}
