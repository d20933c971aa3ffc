// The simulated probe: answers every command from the simulated card set in
// the layout the real commands print.
#include <algorithm>
#include <cstdio>

#include "kx_host_probe.h"

namespace {
// Answers probe commands from the KxSimCardSet held in set_, without starting a process or reading
// a system file. run() switches on the kind, looks a card up with find() where the command names
// one, and prints its fields in the real command's layout, so callers parse it unchanged. An
// unknown card, attribute or program gives empty output and 0, just as a missing one does on a
// real host. The huge-page count is the state that commands share: write_nr_hugepages stores it,
// and the default meminfo report shows it.
std::string hex(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

// The listing's size word: [size=64G], [size=128M], [size=16K].
std::string lspci_size(uint64_t bytes) {
  // Takes the largest unit that divides the size without a remainder, so nothing is rounded: 64
  // GiB gives 64G, while 1.5 GiB is not a whole number of GiB and gives 1536M.
  char b[32];
  if (bytes >= (1ULL << 30) && bytes % (1ULL << 30) == 0)
    std::snprintf(b, sizeof b, "%lluG", static_cast<unsigned long long>(bytes >> 30));
  else if (bytes >= (1ULL << 20) && bytes % (1ULL << 20) == 0)
    std::snprintf(b, sizeof b, "%lluM", static_cast<unsigned long long>(bytes >> 20));
  else if (bytes >= 1024 && bytes % 1024 == 0)
    std::snprintf(b, sizeof b, "%lluK", static_cast<unsigned long long>(bytes >> 10));
  else
    std::snprintf(b, sizeof b, "%llu", static_cast<unsigned long long>(bytes));
  return b;
}

// The sysfs serial attribute: the board serial as hexadecimal digit pairs.
std::string hex_encode(const std::string& text) {
  std::string out;
  char b[4];
  // Unsigned, because a negative char would be widened with its sign and print as more than two
  // digits. "SIM" becomes "53494D".
  for (unsigned char c : text) {
    std::snprintf(b, sizeof b, "%02X", c);
    out += b;
  }
  return out;
}

// Region number printed for each index of bar_addr and bar_size. BAR01 is a 64-bit BAR that takes
// up registers 0 and 1, so index 1 is already region 2.
constexpr int kRegionOfSlot[5] = {0, 2, 3, 4, 5};
}  // namespace

KxSimCardDesc kx_sim_default_card(int card) {
  KxSimCardDesc d;
  d.card = card;
  const uint64_t n = static_cast<uint64_t>(card);
  // The stride of 0x1000000000 is 64 GiB, exactly the size of BAR01, so the cards' windows follow
  // one another without overlap: card 1 starts at 0x4000000000.
  d.bar_addr[0] = 0x3000000000ULL + n * 0x1000000000ULL;
  d.bar_size[0] = 64ULL << 30;
  // Each card has 256 MiB here: BAR2 fills the first 128 MiB and BAR4 starts right behind it, at
  // 0xc8000000 for card 0.
  d.bar_addr[1] = 0xc0000000ULL + n * 0x10000000ULL;
  d.bar_size[1] = 128ULL << 20;
  d.bar_addr[3] = 0xc8000000ULL + n * 0x10000000ULL;
  d.bar_size[3] = 64ULL << 20;
  char b[32];
  // The bus number is printed in hex, so card 7 is on bus 0a.
  std::snprintf(b, sizeof b, "0000:%02x:00.0", 3 + card);
  d.pci_address = b;
  d.chip_sn = "SIMCHIP" + std::to_string(card);
  d.board_sn = "SIMBOARD" + std::to_string(card);
  return d;
}

KxSimCardSet kx_sim_default_card_set() {
  KxSimCardSet s;
  s.cards.push_back(kx_sim_default_card(0));
  return s;
}

KxSimHostProbe::KxSimHostProbe(KxSimCardSet set) : set_(std::move(set)) {}

// The first entry with the number wins. The pointer goes into set_.cards, so adding or removing
// cards through card_set() can invalidate it.
const KxSimCardDesc* KxSimHostProbe::find(int card) const {
  for (const KxSimCardDesc& d : set_.cards)
    if (d.card == card) return &d;
  return nullptr;
}

std::string KxSimHostProbe::device_path(const KxSimCardDesc& card) const {
  // For default card 0: /devices/pci0000:00/0000:00:02.0/0000:03:00.0/kx/kx0.
  return "/devices/pci0000:00/0000:00:02.0/" + card.pci_address + "/kx/kx" +
         std::to_string(card.card);
}

int KxSimHostProbe::run(const KxProbeCommand& command, std::string& out) {
  out.clear();
  switch (command.kind) {
    case KxProbeKind::mgmt_version:
      // The bare version, since the command's output is what remains after its grep and gawk
      // filters.
      if (set_.has_mgmt_command && !set_.pvq_version.empty()) out = set_.pvq_version + "\n";
      return 0;
    case KxProbeKind::device_nodes: {
      std::vector<int> cards;
      for (const KxSimCardDesc& d : set_.cards) cards.push_back(d.card);
      std::sort(cards.begin(), cards.end());  // ls sorts its listing
      for (int c : cards) out += "/dev/kxslot" + std::to_string(c) + "\n";
      return 0;
    }
    case KxProbeKind::sysfs_attr: {
      const KxSimCardDesc* d = find(command.card);
      if (d == nullptr) return 0;
      const std::string& a = command.name;
      std::string v;
      // Values take the form the attribute file has: bar0_size and cores_enable in hex with 0x (64
      // GiB is 0x1000000000), memory_size as a decimal count of GiB, the strings as stored.
      if (a == "model") v = d->model;
      else if (a == "type") v = d->type;
      else if (a == "bar0_size") v = hex(d->bar_size[0]);
      else if (a == "cores_enable") v = hex(d->cores_enable);
      else if (a == "throttling_level") v = d->throttling_level;
      else if (a == "clock_chip") v = d->clock_chip;
      else if (a == "clock_base") v = d->clock_base;
      else if (a == "memory_size") v = std::to_string(d->memory_gb);
      else if (a == "clock_memory") v = d->clock_memory;
      else if (a == "fw_version") v = d->fw_version;
      else if (a == "chip_id") v = d->chip_sn;
      else if (a == "serial") v = hex_encode(d->board_sn);
      else if (a == "partitioning_mode") v = d->partitioning_mode;
      else return 0;  // no such attribute: cat prints nothing
      out = v + "\n";
      return 0;
    }
    case KxProbeKind::which:
      if (command.name == "lspci") out = "/usr/sbin/lspci\n";
      else if (command.name == "udevadm") out = "/usr/bin/udevadm\n";
      return 0;
    case KxProbeKind::udevadm_path: {
      const KxSimCardDesc* d = find(command.card);
      if (d != nullptr) out = device_path(*d) + "\n";
      return 0;
    }
    case KxProbeKind::pci_listing:
    case KxProbeKind::user_command: {
      // The operator's own listing command is answered with the same listing.
      std::vector<const KxSimCardDesc*> cards;
      for (const KxSimCardDesc& d : set_.cards) cards.push_back(&d);
      // Sorted by address, whatever the order in the set. Comparing as text matches bus order
      // because the hex fields have a fixed width.
      std::sort(cards.begin(), cards.end(), [](const KxSimCardDesc* a, const KxSimCardDesc* b) {
        return a->pci_address < b->pci_address;
      });
      char b[160];
      for (const KxSimCardDesc* d : cards) {
        // Drops the domain, as lspci does when it is 0: "0000:03:00.0" is listed as "03:00.0". The
        // address must therefore carry its domain.
        const size_t colon = d->pci_address.find(':');
        const std::string bus =
            colon == std::string::npos ? d->pci_address : d->pci_address.substr(colon + 1);
        out += bus + " Co-processor: Simulated KX vector card (rev 01)\n";
        out += "\tSubsystem: Simulated KX vector card\n";
        out += "\tControl: I/O- Mem+ BusMaster+ SpecCycle- MemWINV- VGASnoop- ParErr-\n";
        out += "\tLatency: 0, Cache Line Size: 64 bytes\n";
        for (int slot = 0; slot < 5; ++slot) {
          // An absent region gets no line at all, so a reader has to go by the region number and
          // not by the line's position.
          if (d->bar_size[slot] == 0) continue;
          std::snprintf(b, sizeof b, "\tRegion %d: Memory at %llx (64-bit, prefetchable) [size=%s]\n",
                        kRegionOfSlot[slot], static_cast<unsigned long long>(d->bar_addr[slot]),
                        lspci_size(d->bar_size[slot]).c_str());
          out += b;
        }
        out += "\tCapabilities: [40] Power Management version 3\n";
        out += "\tKernel driver in use: kx\n";
        out += "\n";
      }
      return 0;
    }
    case KxProbeKind::meminfo_huge: {
      std::string text;
      read_meminfo(text);
      size_t pos = 0;
      while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // Without a final newline, `end` is the last character, so the substr below takes the rest
        // of the text and `pos` then ends the loop.
        if (end == std::string::npos) end = text.size() - 1;
        const std::string line = text.substr(pos, end - pos + 1);
        pos = end + 1;
        if (line.find("HugePages_T") != std::string::npos || line.find("HugePages_F") != std::string::npos)
          out += line;
      }
      return 0;
    }
  }
  return -1;
}

bool KxSimHostProbe::device_node_exists(int card) { return find(card) != nullptr; }

int KxSimHostProbe::read_meminfo(std::string& text) {
  // A report given in the set is returned as it stands, so a later write_nr_hugepages does not
  // show in it.
  if (!set_.meminfo.empty()) {
    text = set_.meminfo;
    return 0;
  }
  char b[512];
  // Total and free are the same number: no simulated page is ever in use.
  std::snprintf(b, sizeof b,
                "MemTotal:       395931572 kB\n"
                "MemFree:        380000000 kB\n"
                "HugePages_Total:    %5d\n"
                "HugePages_Free:     %5d\n"
                "HugePages_Rsvd:        0\n"
                "HugePages_Surp:        0\n"
                "Hugepagesize:       2048 kB\n",
                set_.nr_hugepages, set_.nr_hugepages);
  text = b;
  return 0;
}

int KxSimHostProbe::write_nr_hugepages(int count) {
  // Any count is accepted in full; after a write of 64 the default report shows 64 pages total and
  // 64 free.
  set_.nr_hugepages = count;
  return 0;
}
