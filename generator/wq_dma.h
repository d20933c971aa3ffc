// The address spaces of a case's DMA test and host-memory-access
// instructions: the host data images and the pinned host pages, the
// register-area map of the card's register windows and the DMAATB plan.
#pragma once

#include <cstdint>

#include "wq_layout.h"

// ===========================================================================
// Host memory for DMA and host-memory access
// ===========================================================================

constexpr uint64_t DMA_VH_AREA_BYTES = 0x50400000;      // each host image
constexpr uint64_t DMA_VH_AREA_USED = 0x40400000;       // of it, behind the working base
constexpr uint64_t DMA_RANDOM_DATA_BYTES = 0x40200000;  // the card-side data image
constexpr uint64_t DMA_HMA_OFFSET = 0x40000000;         // host-memory-access window
constexpr int WQ_DMA_VH_MAP_PAGES = 513;

// The three host images (reference, implementation, third compare image) and
// the card-side data (32-bit words: DMA window from word 0, host-memory-access
// window from word 0x10000000).  Address space only, reserved at the first
// use: null before.  Each image starts at its working base (a 256 MiB
// boundary) and only the DMA_VH_AREA_USED bytes behind it exist.  Pages that
// no case has written read 0.
extern uint8_t* dma_vh_area_ref;
extern uint8_t* dma_vh_area_imp;
extern uint8_t* dma_vh_area_adf;
extern uint32_t* dma_random_data;

// Base records: [0] the address, [1] its offset from the start of its image.
// dma_*: the working base (first 256 MiB boundary in the image); hma_*: + 1 GiB.
extern uint64_t dma_vh_adr_ref[2], dma_vh_adr_imp[2], dma_vh_adr_adf[2];
extern uint64_t hma_vh_adr_ref[2], hma_vh_adr_imp[2], hma_vh_adr_adf[2];

// The pinned host pages that the card's DMA reaches.
struct wq_dma_vh_map_t {
  int32_t count;        // pinned pages (0 on the slow path)
  uint64_t page_size;   // 0x200000 or 0x1000
  uint64_t total;       // count x page_size
  uint64_t conti;       // bytes of the leading run of contiguous DMA addresses
  uint64_t vaddr[WQ_DMA_VH_MAP_PAGES];
  uint64_t dma[WQ_DMA_VH_MAP_PAGES];
};
extern wq_dma_vh_map_t wq_dma_vh_map_imp;

// Per case, after the last core's data: the DMA and host-memory-access data of
// the case, the pinned map on the first call of the process, the copy into the
// pinned pages, and the host buffers registered with the card's nodes.
void Make_DMA_Data();
// Copies the implementation image into every pinned page.
void wq_dma_vh_map_ini();
// Unlocks and unmaps one mapping (fatal on failure); the page is first taken
// out of the nodes' host-memory registries.
void del_map(const char* name, uint64_t size, uint64_t addr);
// The release path's unmapping of the whole map: del_map of every page, then
// an empty table (count 0).  Pins are released before, by virt2phys mode 2.
void wq_dma_vh_map_del();
// Takes every host buffer of this unit out of the registries of the nodes in
// imp_n / ref_n (the driver calls it before it destroys nodes).
void wq_dma_host_unregister();

// Reservation and commitment of the images (address space first, read-write
// pages on demand); commit returns false when the system refuses, true for
// memory outside the images (the caller's own).
void wq_dma_host_reserve();
bool wq_dma_host_commit(void* addr, uint64_t len);

// System calls of the map build, replaceable by tests (null: the system's).
struct wq_vh_map_sys_t {
  void* (*map)(uint64_t size, bool huge);  // MAP_FAILED on failure, errno set
  int (*lock)(void* addr, uint64_t size);  // 0 on success, errno set
};
extern wq_vh_map_sys_t wq_vh_map_sys;
// Forgets that the map was built (tests; the pages must have been deleted).
void Make_DMA_Data_reset();
// When the map could not be built (no huge pages), its parameter changes
// (DMAVHM=NO, HMAVHM=NO, maybe HMAKXM=YES, the slow transfer path) hold for
// the rest of the process: the driver applies them again, with the warning,
// to every later parameter file once it has been read.  So do those of a map
// of 4 KiB pages (HMAVHM=NO, maybe HMAKXM=YES).
void wq_dma_vh_fallback_keep();
// The map is made of 4 KiB pages (WQ_force_vh_map_4KB_ON), not 2 MiB ones.
bool wq_dma_vh_map_4kb();

// ===========================================================================
// Register-area map
// ===========================================================================

constexpr uint64_t DMA_KXR_ADR_MAX = 0x2500000;
constexpr int DMA_KXR_MAP_MAX = KXR_MAP_MAX;

// Builds the map once per process (later calls draw nothing and return).
void wq_dma_kxr_map_set(int32_t* seed);
// Range query: mode bit 0 the access asked for (0 read, 1 write), bit 1 the
// classifying walk.  Returns 0..3; *start and *size are narrowed.
int wq_dma_kxr_map_get(int mode, uint64_t* start, uint64_t* size);
// 1 when the map address lies in a gap, 0 inside a region; fatal at or beyond
// DMA_KXR_ADR_MAX.
int wq_dma_kxr_padding(uint64_t address);
// One row of the structure layout listing.
void kxr_map_zr_api(uint64_t base, uint64_t field, const char* name);
// Forgets the map and the gap cache (tests).
void wq_dma_kxr_map_reset();

// ===========================================================================
// DMAATB plan
// ===========================================================================

struct wq_dma_atb_pgm_t {
  uint8_t used;
  uint8_t ps;   // 0 4 KB, 1 2 MB, 2 64 MB, 3 256 MB
  uint8_t rsv;
  uint8_t dir;  // DMAATB directory number
  uint8_t grp;  // bits 47-40 of badr
  uint64_t badr, rbit, ladr, psiz, size, offs;
  uint16_t type[256];
  uint8_t winh[256];
  uint8_t ua[256];
};
extern wq_dma_atb_pgm_t wq_dma_atb_pgm[256];

// The lotteries of the plan: directory numbers and address groups.
extern uint32_t wq_rndxor_ps[256], wq_rndxor_ps_count;
extern uint32_t wq_rndxor_grp[256], wq_rndxor_grp_count;

// Area kinds of the plan (the DMAATB space codes).
enum wq_atb_kind : int { ATB_KRP = 0, ATB_VHM = 2, ATB_KXR = 4, ATB_CR = 5, ATB_KXM = 6 };

// Rebuilds the plan of the case (and, at the first call, applies the BAR
// overrides and prints the BAR table).
void dma_atb_pgm(int32_t* seed);
// Fills one record; the sizes are in MiB.
void wq_dmaatb_set(int32_t* seed, uint8_t entry, const char* kind_name, const char* page_name, uint64_t badr,
                   uint64_t rbit, double psiz_mib, double size_mib, double offs_mib);
void wq_dmaatb_set(int32_t* seed, uint8_t entry, const char* kind_name, uint64_t badr, uint64_t rbit,
                   double psiz_mib, double size_mib, double offs_mib);
// The size text of the BAR table ("1024MB", "--", ...).
const char* wq_dma_bar_size_text(uint64_t size, char* buf, unsigned len);
// Forgets the once-per-process state of the plan (tests).
void dma_atb_pgm_reset();
