// Host-page pinning of the driver-library stand-in.  Without a card the DMA
// address of a pinned page is its host virtual address: the simulated cards
// reach the page directly, and they check this ledger (and the simulator
// node its host-memory registry) before they touch it.  The host has one DMA
// address space, as the driver's host-memory map assumes when the pages it
// pins through the first card carry the transfers of every card: a page
// pinned through any card's handle is reachable by every card, and stays so
// until the last of its pins is released.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <unistd.h>

#include "kxdl.h"
#include "kxdl_standin.h"

namespace {

struct PinnedPage {
  uint64_t len;
  uint64_t count;  // pins not yet released
};

struct Ledger {
  std::mutex mutex;
  std::map<uint64_t, PinnedPage> pages[8];  // by page base, per card
  std::map<uint64_t, PinnedPage> reach;     // by page base, pins of every card
  kxdl_standin_counts counts{};
  int fail_pins = 0;
  int fail_after = 0;
  // Moves under the mutex with every change of the pages, so a range found
  // pinned stays known to be pinned until it moves.
  std::atomic<uint64_t> generation{0};
};

// The last range of adjacent pinned pages a query of this thread found.
struct PinnedHit {
  uint64_t generation = 0;
  uint64_t begin = 0, end = 0;
};
thread_local PinnedHit last_hit;

Ledger& ledger() {
  static Ledger l;
  return l;
}

uint64_t huge_page_size() {
  static const uint64_t size = [] {
    uint64_t kib = 2048;
    if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "Hugepagesize: %lu kB", &kib) == 1) break;
      std::fclose(f);
    }
    return kib * 1024;
  }();
  return size;
}

// The size of the page that holds `vaddr`, or 0 when nothing is mapped there.
uint64_t page_size_at(uint64_t vaddr) {
  std::FILE* f = std::fopen("/proc/self/maps", "r");
  if (f == nullptr) return static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  uint64_t size = 0;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    unsigned long lo = 0, hi = 0;
    if (std::sscanf(line, "%lx-%lx", &lo, &hi) != 2) continue;
    if (vaddr < lo || vaddr >= hi) continue;
    const bool huge = std::strstr(line, "anon_hugepage") != nullptr || std::strstr(line, "hugetlb") != nullptr;
    size = huge ? huge_page_size() : static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    break;
  }
  std::fclose(f);
  return size;
}

bool card_ok(const kxdl_handle_struct* h) { return h != nullptr && h->card >= 0 && h->card < 8; }

// Takes `n` pins of one card off the page at `base` in the reach map.
void unpin(Ledger& l, uint64_t base, uint64_t n) {
  auto it = l.reach.find(base);
  if (it == l.reach.end()) return;
  if (it->second.count <= n)
    l.reach.erase(it);
  else
    it->second.count -= n;
}

}  // namespace

uint64_t kxdl_get_dma_address2(kxdl_handle_struct* handle, uint64_t vaddr, pid_t /*pid*/, int /*rw*/,
                               int /*flags*/, int* err) {
  int dummy = 0;
  int& e = err != nullptr ? *err : dummy;
  e = 0;
  Ledger& l = ledger();
  const uint64_t ps = card_ok(handle) ? page_size_at(vaddr) : 0;
  std::lock_guard<std::mutex> lock(l.mutex);
  if (!card_ok(handle)) {
    e = EINVAL;
  } else if (ps == 0) {
    e = EFAULT;
  } else if (l.fail_pins != 0) {
    if (l.fail_after > 0) {
      --l.fail_after;
    } else {
      if (l.fail_pins > 0) --l.fail_pins;
      e = ENOMEM;
    }
  }
  if (e != 0) {
    ++l.counts.failed_pins;
    return 0;
  }
  const uint64_t base = vaddr & ~(ps - 1);
  for (PinnedPage* p : {&l.pages[handle->card][base], &l.reach[base]}) {
    p->len = ps;
    ++p->count;
  }
  l.generation.fetch_add(1, std::memory_order_release);
  ++l.counts.pins;
  return vaddr;
}

int kxdl_release_pindown_page2(kxdl_handle_struct* handle, uint64_t dma_address) {
  Ledger& l = ledger();
  std::lock_guard<std::mutex> lock(l.mutex);
  if (card_ok(handle)) {
    auto& pages = l.pages[handle->card];
    auto it = pages.upper_bound(dma_address);
    if (it != pages.begin()) {
      --it;
      if (dma_address - it->first < it->second.len) {
        unpin(l, it->first, 1);
        if (--it->second.count == 0) pages.erase(it);
        l.generation.fetch_add(1, std::memory_order_release);
        ++l.counts.releases;
        return 0;
      }
    }
  }
  ++l.counts.failed_releases;
  errno = EINVAL;
  return -1;
}

int kxdl_release_pindown_page_all2(kxdl_handle_struct* handle) {
  Ledger& l = ledger();
  std::lock_guard<std::mutex> lock(l.mutex);
  if (!card_ok(handle)) {
    errno = EINVAL;
    return -1;
  }
  for (const auto& [base, p] : l.pages[handle->card]) {
    unpin(l, base, p.count);
    l.counts.releases += p.count;
  }
  l.pages[handle->card].clear();
  l.generation.fetch_add(1, std::memory_order_release);
  return 0;
}

int kxdl_standin_pinned(uint64_t addr, uint64_t len) {
  Ledger& l = ledger();
  const uint64_t want = len == 0 ? addr + 1 : addr + len;
  if (want < addr) return 0;  // wraps
  // A DMA engine asks about the same few pages again and again.
  PinnedHit& hit = last_hit;
  if (hit.generation == l.generation.load(std::memory_order_acquire) && addr >= hit.begin &&
      want <= hit.end)
    return 1;
  std::lock_guard<std::mutex> lock(l.mutex);
  const auto& pages = l.reach;
  auto it = pages.upper_bound(addr);
  if (it == pages.begin()) return 0;
  --it;
  if (addr - it->first >= it->second.len) return 0;
  // Walk adjacent pinned pages until the range is covered.
  const uint64_t begin = it->first;
  uint64_t covered = it->first + it->second.len;
  while (covered < want) {
    ++it;
    if (it == pages.end() || it->first != covered) return 0;
    covered += it->second.len;
  }
  // The pages after it that follow on are known too (an engine walks up
  // through a map of adjacent pages).
  for (int more = 0; more < 1024; ++more) {
    ++it;
    if (it == pages.end() || it->first != covered) break;
    covered += it->second.len;
  }
  hit = {l.generation.load(std::memory_order_relaxed), begin, covered};
  return 1;
}

uint64_t kxdl_standin_pin_count(int card) {
  Ledger& l = ledger();
  std::lock_guard<std::mutex> lock(l.mutex);
  uint64_t n = 0;
  for (int c = 0; c < 8; ++c) {
    if (card >= 0 && c != card) continue;
    for (const auto& [base, p] : l.pages[c]) n += p.count;
  }
  return n;
}

kxdl_standin_counts kxdl_standin_get_counts() {
  Ledger& l = ledger();
  std::lock_guard<std::mutex> lock(l.mutex);
  return l.counts;
}

void kxdl_standin_fail_pins(int n, int after) {
  Ledger& l = ledger();
  std::lock_guard<std::mutex> lock(l.mutex);
  l.fail_pins = n;
  l.fail_after = after;
}

void kxdl_standin_reset() {
  Ledger& l = ledger();
  std::lock_guard<std::mutex> lock(l.mutex);
  for (auto& p : l.pages) p.clear();
  l.reach.clear();
  l.generation.fetch_add(1, std::memory_order_release);
  l.counts = {};
  l.fail_pins = 0;
  l.fail_after = 0;
}
