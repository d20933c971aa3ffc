// The card participation tables: which cards and cores take part, and the
// memory and page sizes the case layout plans with.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "wq_drv2.h"

namespace {

// The configured memory size of a card in GiB, -1 when it is not configured.
long long configured_gib(int card) {
  if (wq_node_core_list.empty()) return -1;
  const std::vector<int>& cards = wq_node_core_list[0];
  const auto it = std::find(cards.begin(), cards.end(), card);
  const size_t k = cards.size();
  // Row 0 lists the k cards, rows 1 to k their cores, and row k + 2 the sizes in card order. With
  // two cards the sizes are in row 4, so five rows are needed.
  if (it == cards.end() || wq_node_core_list.size() < k + 3) return -1;
  const size_t i = static_cast<size_t>(it - cards.begin());
  return i < wq_node_core_list[k + 2].size() ? wq_node_core_list[k + 2][i] : -1;
}

}  // namespace

std::vector<int> wq_configured_cores(int card) {
  if (wq_node_core_list.empty()) return {};
  const std::vector<int>& cards = wq_node_core_list[0];
  const auto it = std::find(cards.begin(), cards.end(), card);
  // The core rows start at 1, so the card at position 1 of row 0 has its cores in row 2.
  const size_t i = static_cast<size_t>(it - cards.begin()) + 1;
  if (it == cards.end() || i >= wq_node_core_list.size()) return {};
  return wq_node_core_list[i];
}

void wq_part_fill() {
  for (int i = 0; i < 8; ++i) Vpu_info[i] = -1;
  Vpu_info[8] = 0x20;
  Vpu_info[9] = 0x100;

  const bool parallel = (WQ_mode & 0x100) != 0;
  // In MiB: 0x24000 is 144 GiB, the upper bound; the smallest configured card in node_dma lowers
  // it for all.
  long long size = 0x24000;
  for (int n : node_dma) {
    const long long gib = configured_gib(n);
    if (gib >= 0) size = std::min(size, gib * 1024);
  }
  Am_info_size = static_cast<int32_t>(size);
  if (parallel) Am_info_size >>= 3;
  int32_t memory = Am_info_size - 0x502;
  if (parallel) {
    const int first = node_list.empty() ? 0 : node_list.front();
    // The factor runs from 1 to 8. With 18432 MiB per share, mode bits of 7 and first card 2, it
    // is 9 % 8 + 1 = 2, and memory becomes 36864 - 1282 = 35582.
    const int factor = static_cast<int>((((WQ_mode >> 9) & 7) + static_cast<uint64_t>(first)) % 8) + 1;
    memory = Am_info_size * factor - 0x502;
  }
  // The override replaces only the planned memory of the cards; Am_info_size keeps the computed
  // value.
  if (const char* force = std::getenv("WQ_force_Am_info_size")) memory = static_cast<int32_t>(std::atol(force));
  for (AM_INFO& a : Am_info) {
    std::memset(a.flags, 0, sizeof a.flags);
    a.flags[0] = 0xFF;
    a.memory = memory;
    a.small_page = 2;
    a.large_page = 64;
    a.huge_page = 256;
  }

  Ap_info[0].flags[0] = Test_ap_info[0].flags[0] = Cr_info[0].flags[0] = 0xFF;
  // Being set is enough, whatever the value: card 0 gets cores 0 and 1, and the configured core
  // lists are not consulted.
  if (std::getenv("WQ_multi_core") != nullptr) {
    Ap_info[0].flags[1] = Test_ap_info[0].flags[1] = Cr_info[0].flags[1] = 0xFF;
    return;
  }
  // All eight cards are cleared first, so that one no longer in node_list keeps no core flags from
  // an earlier fill.
  for (int r = 0; r < 8; ++r) {
    std::memset(Ap_info[r].flags, 0, sizeof Ap_info[r].flags);
    std::memset(Test_ap_info[r].flags, 0, sizeof Test_ap_info[r].flags);
    std::memset(Cr_info[r].flags, 0, sizeof Cr_info[r].flags);
    Am_info[r].cores = 1;
  }
  bool first = true;
  for (int n : node_list) {
    if (n < 0 || n > 7) continue;
    Ap_info[n].count = Am_info[n].cores = Test_ap_info[n].count = 0;
    for (int c : wq_configured_cores(n)) {
      if (c < 0 || c > 17) continue;
      Ap_info[n].flags[c] = Test_ap_info[n].flags[c] = Cr_info[n].flags[c] = 0xFF;
      ++Ap_info[n].count;
      ++Am_info[n].cores;
      ++Test_ap_info[n].count;
    }
    // Entries outside 0 to 7 were skipped above, so this is the first usable card.
    if (first) nd_first = n;
    first = false;
  }
}
