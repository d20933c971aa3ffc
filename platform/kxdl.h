// The card's driver library, as this tool calls it.  On a machine with the
// cards the vendor's library provides these calls; here platform/ provides
// them over simulated cards (the one place that differs).
#pragma once

#include <cstdint>
#include <sys/types.h>

// Handle of an opened card.  The first field is the file descriptor that is
// mapped for the card's windows; callers rely on nothing else in it.
struct kxdl_handle_struct {
  int fd;
  int card;  // card number the device path named
};

// Opens the card's device node (path "/dev/kxslot%1d"); null on failure.
kxdl_handle_struct* kxdl_open_kx(const char* path, int flags);
// Closes the card: 0 on success.
int kxdl_close_kx(kxdl_handle_struct* handle);
// Pins the host page at `vaddr` for DMA by the card and returns the address
// under which the card reaches it; `*err` is set non-zero when it cannot.
uint64_t kxdl_get_dma_address2(kxdl_handle_struct* handle, uint64_t vaddr, pid_t pid, int rw,
                               int flags, int* err);
// Unpins a page pinned through `handle`, named by its DMA address: 0 on success.
int kxdl_release_pindown_page2(kxdl_handle_struct* handle, uint64_t dma_address);
// Unpins every page pinned through `handle`: 0 on success.
int kxdl_release_pindown_page_all2(kxdl_handle_struct* handle);
