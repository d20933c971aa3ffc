// DMA addresses of pinned host pages.  The record lets the run of a parameter
// file release everything it pinned in one call, whatever failed before.
#include "wq_virt2phys.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "kxdl.h"
#include "zr_util.h"

namespace {

std::vector<unsigned long long>& record(int card) {
  static std::vector<unsigned long long> lists[8];
  return lists[card];
}

}  // namespace

unsigned long long virt2phys(unsigned long long vaddr, kxdl_handle_struct* handle, int mode, int card) {
  const bool known = card >= 0 && card < 8;
  if (mode == 1) {
    if (known) record(card).clear();
    return 1;
  }
  if (mode == 2) {
    if (!known) return 1;
    for (unsigned long long v : record(card)) {
      if (kxdl_release_pindown_page2(handle, v) == 0)
        output_log("QFM: Successfully release FD%d page. 0x%016llx\n", card, v);
      else
        output_log("QFM: [Error] fail to release FD%d page. %s at %016llx\n", card, std::strerror(errno), v);
    }
    // Released pages leave the record: a second release of the same address
    // could unpin a page that someone pinned again in between.
    record(card).clear();
    return 1;
  }
  if (!known) return WQ_V2P_FAIL;
  int err = 0;
  const uint64_t v = kxdl_get_dma_address2(handle, vaddr, getpid(), 1, 0, &err);
  if (err != 0 || v == 0 || v == WQ_V2P_FAIL) {
    output_log("QFM: [Error] fail to pin FD%d page. %s at %016llx\n", card,
               std::strerror(err != 0 ? err : EFAULT), vaddr);
    return WQ_V2P_FAIL;
  }
  record(card).push_back(v);
  return v;
}

unsigned long long virt2phys_recorded(int card) {
  return card >= 0 && card < 8 ? record(card).size() : 0;
}
