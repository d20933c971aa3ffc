// One simulated card (card 0) opened and mapped for a benchmark of the card
// layer, with the pinned host-memory map made of `pages` pages of `page`
// bytes of one mapping the card's DMA reaches; everything given back at the
// end of the scope.
#pragma once

#include <cstdint>
#include <sys/mman.h>

#include "kx_simcard.h"
#include "kxdl.h"
#include "wq_dma.h"
#include "wq_driver.h"
#include "wq_target.h"
#include "zr_node.h"

namespace bench {

class SimCardWithHostPages {
 public:
  SimCardWithHostPages(int pages, uint64_t page) : bytes_(static_cast<uint64_t>(pages) * page) {
    host_ = static_cast<uint8_t*>(::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    range() = {reinterpret_cast<uint64_t>(host_), bytes_};
    kxsim_set_pinned_query(in_host);
    cards_.node_list = {0};
    wq_gFD[0] = kxdl_open_kx("/dev/kxslot0", -1);
    preset_bars(&cards_);
    wq_dma_vh_map_imp.count = pages;
    wq_dma_vh_map_imp.page_size = page;
    for (int i = 0; i < pages; ++i)
      wq_dma_vh_map_imp.vaddr[i] = wq_dma_vh_map_imp.dma[i] = reinterpret_cast<uint64_t>(host_) + i * page;
  }
  ~SimCardWithHostPages() {
    unmap_bars(&cards_);
    kxdl_close_kx(wq_gFD[0]);
    wq_gFD[0] = nullptr;
    kxsim_reset();
    kxsim_set_pinned_query(nullptr);
    wq_dma_vh_map_imp.count = 0;
    ::munmap(host_, bytes_);
    range() = {0, 0};
  }
  SimCardWithHostPages(const SimCardWithHostPages&) = delete;
  SimCardWithHostPages& operator=(const SimCardWithHostPages&) = delete;

 private:
  struct Range {
    uint64_t begin, size;
  };
  static Range& range() {
    static Range r{0, 0};
    return r;
  }
  static bool in_host(int, uint64_t a, uint64_t n) {
    const Range& r = range();
    return a >= r.begin && a + n <= r.begin + r.size;
  }
  uint64_t bytes_;
  uint8_t* host_;
  Node cards_{0, "Exp", 0, 0};
};

}  // namespace bench
