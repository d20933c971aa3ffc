// DMA addresses of pinned host pages, with a per-card record of every page
// pinned through it so that one call releases them all.
#pragma once

#include <cstdint>

struct kxdl_handle_struct;

// Returned by mode 0 when the driver library could not pin the page; such a
// value is never recorded and never a DMA address.
constexpr unsigned long long WQ_V2P_FAIL = ~0ULL;

// mode 1: forget the card's record (nothing is released); returns 1.
// mode 2: release every recorded page of the card through the driver library,
//         one line per page, then empty the record; returns 1.
// other:  pin the page at `vaddr` for the card opened as `handle` and return
//         its DMA address (recorded), or WQ_V2P_FAIL when the library's error
//         cell or result says the pin failed (not recorded).
// Cards outside 0-7 have no record: mode 0 returns WQ_V2P_FAIL, modes 1 and 2
// return 1 and do nothing.
unsigned long long virt2phys(unsigned long long vaddr, kxdl_handle_struct* handle, int mode, int card);

// Number of pages recorded for the card (tests and the release checks).
unsigned long long virt2phys_recorded(int card);
