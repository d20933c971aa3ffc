// The release hooks of the abnormal end, connected to the layers that own the
// cards, windows, pinned pages and the host map.
#include "kxdl.h"
#include "wq_abend.h"
#include "wq_dma.h"
#include "wq_target.h"
#include "wq_virt2phys.h"

namespace {
// Fills the release code's table of function pointers with thin adapters, so that code can unpin
// pages, unmap windows, close cards and reach registers without knowing these layers. Each adapter
// forwards to one call or one member of wq_dma_vh_map_imp.
void unpin_recorded(kxdl_handle_struct* h, int list) { virt2phys(0, h, 2, list); }
int unmap(Node* node) { return unmap_bars(node); }
int close_kx(kxdl_handle_struct* h) { return kxdl_close_kx(h); }
int map_count() { return wq_dma_vh_map_imp.count; }
uint64_t map_page_size() { return wq_dma_vh_map_imp.page_size; }
uint64_t map_address(int i) { return wq_dma_vh_map_imp.vaddr[i]; }
void map_clear() { wq_dma_vh_map_imp.count = 0; }
void unmap_page(char* label, int size, uint64_t addr) { del_map(label, static_cast<uint64_t>(size), addr); }
void read_svr(char* name, uint64_t* value, int core, int card, uint64_t addr) {
  // The caller's value goes in as well as out, so a read that stores nothing leaves the caller's
  // preset in place.
  unsigned long long x = *value;
  read_svr_FPGA(name, &x, core, card, addr);
  *value = x;
}
void write_svr(char* name, uint64_t value, int core, int card, uint64_t addr) {
  write_svr_FPGA(name, value, core, card, addr);
}
}  // namespace

wq_release_hooks_t wq_release_hooks_card_layer() {
  // The table is filled by position: this order must match the members of wq_release_hooks_t.
  return {unpin_recorded, unmap,     close_kx,     map_count, map_page_size,
          map_address,    map_clear, unmap_page, read_svr,  write_svr};
}
