// Register areas of a simulated card in the card's own register layout, so a
// node can be laid directly over a caller's image of register spaces 2 and 4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

// Byte offsets of the areas inside register spaces 2 and 4.
namespace zrspace {
constexpr uint64_t CORE_STRIDE2 = 0x100000;   // space 2: core c's user area at c * stride
constexpr uint64_t SYSTEM_OFFSET2 = 0x80000;  // space 2: system area above the user area
constexpr uint64_t COMMON_OFFSET2 = 0x2000000;
constexpr uint64_t CORE_STRIDE4 = 0x10000;    // space 4: core c's EXS page at c * stride
constexpr uint64_t SYS60_OFFSET4 = 0x1000;
constexpr uint64_t NODE_REG_OFFSET4 = 0x200000;
constexpr int MAX_CORES = 18;
constexpr int MAX_CARDS = 8;
}  // namespace zrspace

// A core's user register area (512 KB).
struct user_reg_pre_t {
  uint64_t USRCC;
  uint64_t PMC[21];          // PMC00-PMC20
  uint64_t TMP_ICE;          // IC of the last taken branch
  uint64_t padding_1[489];
  uint64_t PSW;
  uint64_t Padding_exs;      // EXS lives in the EXS page
  uint64_t IC;
  uint64_t ICE;
  uint64_t VIXR;
  uint64_t VL;
  uint64_t SAR;
  uint64_t PMMR;
  uint64_t PMCR[4];
  uint64_t PVL32;
  uint64_t PVL16;
  uint64_t padding_0[114];
  uint64_t SR[64];
  uint64_t padding_2[64];
  uint64_t VM[16][4];        // element i of mask m: bit 63 - i%64 of VM[m][i/64]
  uint64_t padding_3[31936];
  uint64_t VR[64][256];
  uint64_t padding_5[16384];
};

// A core's system register area (512 KB): the core ATB and the CR directories.
struct system_protect_reg_pre_t {
  uint64_t ATB[32][256];
  uint64_t ATBD[32];
  uint64_t CRD[4];
  uint64_t padding[65536 - 8192 - 36];
};

// A core's EXS page (4 KB).
struct user_reg_nonpre_t {
  uint64_t EXS;
  uint64_t padding[511];
};

// A core's 60 KB area.
struct system_protect_reg_nonpre_t {
  uint64_t EXSRAR;
  uint64_t padding0[31];
  uint64_t HCR;
  uint64_t padding1[1540 - 33];
  uint64_t JIDR;
  uint64_t DIDR;
  uint64_t padding_a[7680 - 1542];
};

// The node common register area (2 MB): PCIATB, DMAATB, communication registers.
struct system_common_reg_pre_t {
  uint64_t PCIATB[2048];
  uint64_t padding0[8192 - 2048];
  uint64_t PCIATBA;
  uint64_t padding1[32768 - 8193];
  uint64_t DMAATB[256][256];
  uint64_t DMAATBD[256];
  uint64_t padding2[131072 - 98304 - 256];
  uint64_t CR[32][512];      // register n at CR[n / 32][n % 32]; the rest of each 4 KB page is unused
  uint64_t padding3[262144 - 131072 - 16384];
};

// One DMA descriptor: four words.
struct dma_descriptor_t {
  uint64_t word[4];
};

// Per-core DMA controls in the node register area (one 4 KB slot per core).
struct dma_ctl_pack_t {
  uint64_t DMACTL[2][2];     // engine e: two words
  uint64_t DMAJIDR[2];
  uint64_t padding[512 - 6];
};

// The node register area (1 MB): node registers, DMA descriptor rings and controls.
struct system_common_reg_nonpre_t {
  uint64_t STM;
  uint64_t SYNC;
  uint64_t TPHBP;
  uint64_t padding0[13];
  uint64_t TPHT[16];
  uint64_t padding1[128 - 32];
  uint64_t PCIRCVSYC;
  uint64_t padding2[256 - 129];
  uint64_t CPMC[256];
  uint64_t CPMMR[32];
  uint64_t padding3[1024 - 544];
  uint64_t INTVEC[4];
  uint64_t padding4[1152 - 1028];
  uint64_t PCIEXC[2];
  uint64_t padding5[4096 - 1154];
  dma_descriptor_t DMADESP[128];
  uint64_t padding6[5120 - 4608];
  uint64_t DMACTLP[2];
  uint64_t padding7[8192 - 5122];
  dma_descriptor_t DMADES[64][128];  // channel ch = core * 2 + engine
  dma_ctl_pack_t DMACTL_PACK[32];
  uint64_t PCISYAR[4];
  uint64_t padding8[12];
  uint64_t PCISYMR[4];
  uint64_t padding9[131072 - 57364];
};

static_assert(sizeof(user_reg_pre_t) == 0x80000);
static_assert(offsetof(user_reg_pre_t, TMP_ICE) == 22 * 8);
static_assert(offsetof(user_reg_pre_t, PSW) == 512 * 8);
static_assert(offsetof(user_reg_pre_t, PVL16) == 525 * 8);
static_assert(offsetof(user_reg_pre_t, SR) == 640 * 8);
static_assert(offsetof(user_reg_pre_t, VM) == 768 * 8);
static_assert(offsetof(user_reg_pre_t, VR) == 32768 * 8);
static_assert(sizeof(system_protect_reg_pre_t) == 0x80000);
static_assert(offsetof(system_protect_reg_pre_t, ATBD) == 0x10000);
static_assert(offsetof(system_protect_reg_pre_t, CRD) == 0x10100);
static_assert(sizeof(user_reg_nonpre_t) == 0x1000);
static_assert(sizeof(system_protect_reg_nonpre_t) == 60 * 1024);
static_assert(offsetof(system_protect_reg_nonpre_t, HCR) == 0x100);
static_assert(offsetof(system_protect_reg_nonpre_t, JIDR) == 0x3020);
static_assert(offsetof(system_protect_reg_nonpre_t, DIDR) == 0x3028);
static_assert(sizeof(system_common_reg_pre_t) == 0x200000);
static_assert(offsetof(system_common_reg_pre_t, PCIATBA) == 0x10000);
static_assert(offsetof(system_common_reg_pre_t, DMAATB) == 0x40000);
static_assert(offsetof(system_common_reg_pre_t, DMAATBD) == 0xC0000);
static_assert(offsetof(system_common_reg_pre_t, CR) == 0x100000);
static_assert(sizeof(system_common_reg_nonpre_t) == 0x100000);
static_assert(offsetof(system_common_reg_nonpre_t, TPHT) == 0x80);
static_assert(offsetof(system_common_reg_nonpre_t, PCIRCVSYC) == 0x400);
static_assert(offsetof(system_common_reg_nonpre_t, CPMC) == 0x800);
static_assert(offsetof(system_common_reg_nonpre_t, CPMMR) == 0x1000);
static_assert(offsetof(system_common_reg_nonpre_t, INTVEC) == 0x2000);
static_assert(offsetof(system_common_reg_nonpre_t, PCIEXC) == 0x2400);
static_assert(offsetof(system_common_reg_nonpre_t, DMADESP) == 0x8000);
static_assert(offsetof(system_common_reg_nonpre_t, DMACTLP) == 0xA000);
static_assert(offsetof(system_common_reg_nonpre_t, DMADES) == 0x10000);
static_assert(offsetof(system_common_reg_nonpre_t, DMACTL_PACK) == 0x50000);
static_assert(offsetof(system_common_reg_nonpre_t, PCISYAR) == 0x70000);
static_assert(offsetof(system_common_reg_nonpre_t, PCISYMR) == 0x70080);

// A zeroed heap block for one register area (or its mask), freed with
// zr_free_area. Its start is aligned to a cache line (the heap gives 16
// bytes): a vector register's elements then never straddle two lines, and
// a wide load or store of 64 bytes touches one. The block the heap gave
// is kept in the word before the area.
constexpr size_t ZR_AREA_ALIGN = 64;
template <class T>
T* zr_alloc_area() {
  void* p = std::calloc(1, sizeof(T) + ZR_AREA_ALIGN);
  if (!p) throw std::bad_alloc();
  const uintptr_t area = (reinterpret_cast<uintptr_t>(p) + ZR_AREA_ALIGN) & ~(uintptr_t{ZR_AREA_ALIGN} - 1);
  reinterpret_cast<void**>(area)[-1] = p;
  return reinterpret_cast<T*>(area);
}
inline void zr_free_area(void* area) {
  if (area) std::free(static_cast<void**>(area)[-1]);
}

// Zeroes n bytes at p, leaving alone every 4 KiB page that reads all zero
// already: the pages of a fresh area that nothing wrote stay unbacked (most
// of a register area is never written).
inline void zr_clear_area(void* p, size_t n) {
  constexpr uintptr_t PAGE = 4096;
  uint8_t* at = static_cast<uint8_t*>(p);
  uint8_t* const end = at + n;
  uint8_t* page = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(at) + PAGE - 1) & ~(PAGE - 1));
  if (page > end) page = end;
  std::memset(at, 0, static_cast<size_t>(page - at));
  for (; end - page >= static_cast<ptrdiff_t>(PAGE); page += PAGE) {
    const uint64_t* w = reinterpret_cast<const uint64_t*>(page);
    size_t i = 0;
    while (i < PAGE / 8 && w[i] == 0) ++i;
    if (i < PAGE / 8) std::memset(page, 0, PAGE);
  }
  std::memset(page, 0, static_cast<size_t>(end - page));
}
