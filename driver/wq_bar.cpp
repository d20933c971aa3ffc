// PCI BAR discovery: the cards' bus addresses from their sysfs device paths,
// their memory regions from the verbose PCI listing, one BAR01 size common
// to all cards; and the size text of its warnings.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wq_drv2.h"

namespace {

// Slot of each listing region (region 1 is not taken).
int slot_of_region(char region) {
  // Regions 2 to 5 move down by one, so the slots run 0 to 4 without a gap and match the order of
  // the names BAR01, BAR2 to BAR5 given in wq_bar_settle.
  switch (region) {
    case '0': return 0;
    case '2': return 1;
    case '3': return 2;
    case '4': return 3;
    case '5': return 4;
    default: return -1;
  }
}

// Position of the configured card in entry 0 of the list table, or -1.
int cfg_index(int card) {
  if (wq_node_core_list.empty()) return -1;
  const std::vector<int>& cards = wq_node_core_list[0];
  auto it = std::find(cards.begin(), cards.end(), card);
  return it == cards.end() ? -1 : static_cast<int>(it - cards.begin());
}

// The configured BAR01 size of a card in bytes (0 when it has none).
uint64_t cfg_bar01(int card) {
  const int i = cfg_index(card);
  if (i < 0) return 0;
  // With k cards, entry k + 1 holds the BAR01 sizes in megabytes, in the same order as the cards
  // in entry 0. For 2 cards that is entry 3, and the table must have at least 5 entries; a value
  // of 256 there gives 268435456 bytes.
  const size_t k = wq_node_core_list[0].size();
  if (wq_node_core_list.size() < k + 3 || wq_node_core_list[k + 1].size() <= static_cast<size_t>(i)) return 0;
  return static_cast<uint64_t>(wq_node_core_list[k + 1][i]) << 20;
}

}  // namespace

// Takes the largest unit that fits and drops the remainder, so 1536 MB is written as "1GB". The
// caller provides the room: the longest result is 13 characters plus the terminator.
void Siz2Str(unsigned long long size, char* out) {
  if (size >= (1ULL << 30))
    std::sprintf(out, "%lldGB", static_cast<long long>(size >> 30));
  else if (size >= (1ULL << 20))
    std::sprintf(out, "%lldMB", static_cast<long long>(size >> 20));
  else if (size >= 1024)
    std::sprintf(out, "%lldKB", static_cast<long long>(size >> 10));
  else
    std::sprintf(out, "%lldB", static_cast<long long>(size));
}

// Splits a device path into the bus address and its tail. For ".../0000:03:00.0/kx/kx3" the third
// separator from the end stands before "0000:03:00.0", so bus becomes "03:00.0", without the
// domain, and rest becomes "/kx/kx3". On failure bus is left empty, and the listing parser skips
// empty entries when it looks for a card.
bool wq_bar_bus_address(int card, const std::string& path, std::string& bus, std::string& error) {
  bus.clear();
  // Back over the last three separators: the component there is the PCI
  // function (domain:bus:device.function), then two components follow.
  size_t at = std::string::npos;
  size_t end = path.size();
  for (int i = 0; i < 3; ++i) {
    // A separator at position 0 leaves nothing before it; end - 1 would wrap round and search the
    // whole path again.
    if (end == 0) {
      at = std::string::npos;
      break;
    }
    at = path.rfind('/', end - 1);
    if (at == std::string::npos) break;
    end = at;
  }
  std::string rest = path;
  if (at != std::string::npos) {
    const size_t colon = path.find(':', at + 1);
    const size_t slash = path.find('/', at + 1);
    // The colon must lie inside this component; one found after the next separator belongs to a
    // later component and gives no bus address.
    if (colon != std::string::npos && colon < slash) {
      bus = path.substr(colon + 1, slash - colon - 1);
      rest = path.substr(slash);
    }
  }
  if (bus.empty() || bus.size() > 99 || regCmp(rest.c_str(), "^/kx/kx[0-7]$") != 0) {
    bus.clear();
    error = wq_format("@@@ ERROR %s: udevadm /kx/kx%d != %s %s:%s(%d) @@@\n", std::strerror(ENOEXEC), card, rest.c_str(),
                      "get_bar_lspci", WQ_SRC_FILE, __LINE__);
    return false;
  }
  return true;
}

// Walks the listing line by line. A co-processor header selects the card, and the region lines
// after it fill that card's slots. The result is cleared first, but may be partly filled when
// false is returned.
bool wq_bar_parse_listing(const std::string& listing, const std::string (&bus)[8], WqBarListing& out,
                          std::string& error) {
  out = WqBarListing{};
  int current = -1;
  int regions = 0;
  // A line that is not a region line closes the regions taken before it.
  auto close_device = [&]() {
    // Most lines follow no region line, so zero is normal. Otherwise exactly three must have come
    // in an unbroken run: any other line between them would close the group early and fail.
    if (regions == 0) return true;
    if (regions != 3) {
      error = wq_format("@@@ ERROR %s: lspci Region %s:%s(%d) @@@\n", std::strerror(ENOEXEC), "get_bar_lspci",
                        WQ_SRC_FILE, __LINE__);
      return false;
    }
    ++out.count;
    regions = 0;
    return true;
  };
  size_t pos = 0;
  while (pos < listing.size()) {
    const size_t nl = listing.find('\n', pos);
    // Lines are read 511 characters at a time and must end with a newline.
    if (nl == std::string::npos || nl - pos + 1 > 511) {
      const std::string got = listing.substr(pos, std::min<size_t>(listing.size() - pos, 511));
      error = wq_format("@@@ ERROR %s: %s %s:%s(%d) @@@\n", std::strerror(ENFILE), got.c_str(), "get_bar_lspci",
                        WQ_SRC_FILE, __LINE__);
      return false;
    }
    const std::string line = listing.substr(pos, nl - pos);
    pos = nl + 1;
    if (regCmp(line.c_str(), "^\tRegion [02345]: Memory at [0-9a-f]") == 0) {
      // No card is selected before the first co-processor header or after one whose address
      // matches no card; such regions are neither stored nor counted.
      if (current < 0) continue;
      // The tab and "Region " take positions 0 to 7, which puts the region digit at 8.
      const int slot = slot_of_region(line[8]);
      const size_t a = line.find("Memory at ") + 10;
      const uint64_t addr = std::strtoull(line.c_str() + a, nullptr, 16);
      uint64_t size = 0;
      // The search starts behind the address, so "[size=256M]" yields 256, then 256 << 20 bytes. A
      // number without K, M or G is taken as bytes.
      const size_t eq = line.find('=', line.find(' ', a) == std::string::npos ? a : line.find(' ', a));
      if (eq != std::string::npos) {
        char* unit = nullptr;
        size = std::strtoull(line.c_str() + eq + 1, &unit, 10);
        if (*unit == 'K') size <<= 10;
        if (*unit == 'M') size <<= 20;
        if (*unit == 'G') size <<= 30;
      }
      if (addr == 0) {
        error = wq_format("@@@ ERROR %s: addr=0 %s:%s(%d) @@@\n", std::strerror(ENOEXEC), "get_bar_lspci", WQ_SRC_FILE,
                          __LINE__);
        return false;
      }
      // Also reached when the line has no "=". A stored size is therefore never 0, which lets
      // wq_bar_settle read 0 in slot 0 as a card that was not found.
      if (size == 0) {
        error = wq_format("@@@ ERROR %s: size=0 %s:%s(%d) @@@\n", std::strerror(ENOEXEC), "get_bar_lspci", WQ_SRC_FILE,
                          __LINE__);
        return false;
      }
      out.addr[current][slot] = addr;
      out.size[current][slot] = size;
      ++regions;
      continue;
    }
    // Must come before the header test, which changes the current card and starts a new group.
    if (!close_device()) return false;
    if (regCmp(line.c_str(), "^[^:]+:[^.]+.[^ ]+ Co-processor:") == 0) {
      const std::string cut = line.substr(0, line.find(' '));
      current = -1;
      for (int i = 0; i < 8; ++i)
        if (!bus[i].empty() && bus[i] == cut) {
          current = i;
          break;
        }
      if (current >= 0)
        std::printf("pcidev[%d]=%s\n", current, bus[current].c_str());
      else
        std::printf("@@@ WQ [WARNING] /dev/kxslot# not found: %s %s:%s(%d) @@@\n", cut.c_str(), "get_bar_lspci",
                    WQ_SRC_FILE, __LINE__);
    }
  }
  // Regions at the very end of the listing are closed like any others.
  return close_device();
}

// Checks the parsed listing against the configuration, copies it into wq_dma_bar and settles the
// common BAR01 size. A differing card count only warns, while a card of the run without a BAR01
// fails before anything is copied.
bool wq_bar_settle(const WqBarListing& l, std::string& error) {
  const int cfg_cards = wq_node_core_list.empty() ? 0 : static_cast<int>(wq_node_core_list[0].size());
  if (l.count != cfg_cards)
    std::printf("@@@ WQ [WARNING] Bad bus number: lspci=%d cfg=%d %s:%s(%d) @@@\n", l.count, cfg_cards,
                "get_bar_lspci", WQ_SRC_FILE, __LINE__);
  for (int n : node_list)
    if (n < 0 || n > 7 || l.size[n][0] == 0) {
      error = wq_format("@@@ ERROR lspci: NODE%d not found. %s:%s(%d) @@@\n", n, "get_bar_lspci", WQ_SRC_FILE,
                        __LINE__);
      return false;
    }

  static const char* const names[5] = {"BAR01", "BAR2", "BAR3", "BAR4", "BAR5"};
  for (int b = 0; b < 5; ++b) std::snprintf(wq_dma_bar.name[b], sizeof wq_dma_bar.name[b], "%s", names[b]);
  wq_dma_bar.count = l.count;
  std::vector<int> copied = node_list;
  // With this mode bit all configured cards are copied, not just those of the run; one missing
  // from the listing is copied with zeros.
  if (WQ_mode & 0x100) copied = wq_node_core_list.empty() ? std::vector<int>() : wq_node_core_list[0];
  for (int n : copied) {
    if (n < 0 || n > 7) continue;
    for (int b = 0; b < 5; ++b) {
      wq_dma_bar.addr[n][b] = l.addr[n][b];
      wq_dma_bar.size[n][b] = l.size[n][b];
    }
  }

  bool first = true;
  uint64_t common = 0;
  char from[32], to[32];
  for (int n : copied) {
    if (n < 0 || n > 7 || l.size[n][0] == 0) continue;
    const uint64_t listed = l.size[n][0], configured = cfg_bar01(n);
    if (first) {
      // Starting from the larger value makes the smaller one trigger its warning below. Listed 256
      // MB against configured 512 MB prints "512MB -> 256MB" and leaves 256 MB. Later cards can
      // only lower the value, so it ends as the minimum of all listed and configured sizes.
      common = std::max(listed, configured);
      first = false;
    }
    if (listed < common) {
      Siz2Str(common, from);
      Siz2Str(listed, to);
      std::printf("@@@ WQ [WARNING] BAR01 size changed: %s -> %s(lspci NODE%d) %s:%s(%d) @@@\n", from, to, n,
                  "get_bar_lspci", WQ_SRC_FILE, __LINE__);
      common = listed;
    }
    // A configured size of 0 means none was given and must not pull the common size down to 0.
    if (configured != 0 && configured < common) {
      Siz2Str(common, from);
      Siz2Str(configured, to);
      std::printf("@@@ WQ [WARNING] BAR01 size changed: %s -> %s(cfg NODE%d) %s:%s(%d) @@@\n", from, to, n,
                  "get_bar_lspci", WQ_SRC_FILE, __LINE__);
      common = configured;
    }
  }
  // Only BAR01 sizes already set are replaced; a 0 stays 0, so an absent card does not appear to
  // have a window.
  if (!first && !wq_node_core_list.empty())
    for (int n : wq_node_core_list[0])
      if (n >= 0 && n <= 7 && wq_dma_bar.size[n][0] != 0) wq_dma_bar.size[n][0] = common;
  std::fflush(stdout);
  return true;
}
