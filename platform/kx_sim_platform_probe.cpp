// The host probe of this platform build: the card-facing commands (device
// nodes, sysfs attributes, the PCI listing, the management command) answer
// from the simulated cards; the host's own facts (/proc/meminfo, the huge-page
// count) and the operator's own command lines are the machine's, as on a host
// with real cards.
#include "kx_host_probe.h"
#include "kx_simcard.h"

namespace {

KxSimCardSet simulated_card_set() {
  KxSimCardSet set;
  for (int n = 0; n < kxsim_card_count(); ++n) {
    KxSimCardDesc card = kx_sim_default_card(n);
    card.cores_enable = (1u << kxsim::CORES) - 1;
    card.memory_gb = static_cast<unsigned>(kxsim::MEMORY_SIZE >> 30);
    // Slots of the simulated bus: 0 BAR01, 1 BAR23 (the 34 MiB register
    // window, BAR2 of the listing), 3 BAR4.
    for (uint64_t& a : card.bar_addr) a = 0;
    for (uint64_t& s : card.bar_size) s = 0;
    const int listing_slot[5] = {0, 1, -1, 3, -1};
    for (int slot = 0; slot < 5; ++slot) {
      if (listing_slot[slot] < 0) continue;
      card.bar_addr[slot] = kxsim::bar_address(n, listing_slot[slot]);
      card.bar_size[slot] = kxsim::bar_size(listing_slot[slot]);
    }
    set.cards.push_back(card);
  }
  return set;
}

class SimPlatformProbe final : public KxHostProbe {
 public:
  SimPlatformProbe() : cards_(simulated_card_set()) {}
  int run(const KxProbeCommand& command, std::string& out) override {
    if (command.kind == KxProbeKind::meminfo_huge || command.kind == KxProbeKind::user_command)
      return host_.run(command, out);
    return cards_.run(command, out);
  }
  bool device_node_exists(int card) override { return cards_.device_node_exists(card); }
  int read_meminfo(std::string& text) override { return host_.read_meminfo(text); }
  int write_nr_hugepages(int count) override { return host_.write_nr_hugepages(count); }

 private:
  KxSimHostProbe cards_;
  KxRealHostProbe host_;
};

}  // namespace

KxHostProbe& kx_platform_host_probe() {
  static SimPlatformProbe probe;
  return probe;
}
