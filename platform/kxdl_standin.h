// What the stand-in of the card's driver library offers beyond the library's
// own calls (kxdl.h): the simulated cards ask it whether a host range is
// pinned, and tests read its counters and make pins fail.
#pragma once

#include <cstdint>

// 1 when every byte of [addr, addr + len) lies in host pages pinned for DMA
// through any card's handle (len 0: when addr itself is inside a pinned page).
int kxdl_standin_pinned(uint64_t addr, uint64_t len);

// Pins currently held by card `card` (a page pinned twice counts twice);
// card -1 sums every card.
uint64_t kxdl_standin_pin_count(int card);

// Successful pin and release calls since the last reset, over every card.
struct kxdl_standin_counts {
  uint64_t pins;            // successful kxdl_get_dma_address2 calls
  uint64_t releases;        // successful kxdl_release_pindown_page2 calls
  uint64_t failed_pins;     // pin calls that set the error cell
  uint64_t failed_releases; // release calls naming no pinned page
};
kxdl_standin_counts kxdl_standin_get_counts();

// Makes `n` pin calls fail after the next `after` ones have succeeded
// (n < 0: every pin call from then on, until set to 0).
void kxdl_standin_fail_pins(int n, int after = 0);

// Forgets every pin and clears the counters and the failure switch (tests).
void kxdl_standin_reset();
