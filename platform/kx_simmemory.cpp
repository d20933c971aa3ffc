// A simulated card's memory given back between cases.  A card's memory is
// made of pages on first write; each case's layout lands elsewhere in its
// 64 GiB, so without this a long run keeps every page any case touched.
#include <mutex>

#include "kx_simcard_internal.h"
#include "kx_window.h"
#include "zr_api.h"
#include "zr_mem.h"
#include "zr_node.h"

namespace kxsim {

void renew_memory(Card& card) {
  Node* n = card.node;
  // The card's DMA thread works under the node mutex; the cores are stopped.
  std::lock_guard<std::mutex> lock(n->node_mutex);
  kxw_memory_generation.fetch_add(1, std::memory_order_acq_rel);  // no memo reaches the old pages
  n->refresh_mem();
  zrsim_init_kxmaa(n->memory, 0, MEMORY_SIZE);
}

}  // namespace kxsim
