// The cards' PCI BAR table: five BAR slots of each of eight cards (slot 0
// BAR01, 1 BAR23, 3 BAR4), filled by the driver's PCI probe before the first
// case.  The platform routes card-to-card bus accesses by the table it is
// given, so that the driver and the bus agree on every card's addresses.
#pragma once

#include <cstdint>

struct wq_dma_bar_t {
  int32_t count;
  char name[5][128];
  uint64_t addr[8][5];
  uint64_t size[8][5];  // 0 = the slot is absent
};

// Hands the platform the table it routes by (null: its own).  The rows of a
// card that are still empty when the platform first reaches the card are
// filled with what the platform knows of it.
void kx_platform_share_bar_table(wq_dma_bar_t* table);
