// Fuzz target of the PCI BAR discovery's readers: the first line is taken as
// the sysfs device path udevadm printed for card 0, the rest as the verbose
// PCI listing.  Every text is read or refused with one error line, and what
// is read stays inside the table of eight cards.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "wq_drv2.h"

// The few driver globals the readers touch.
char wq_log_status[2048] = "OK";
FILE* wq_log_fp = nullptr;
uint64_t WQ_mode;
std::string gSN[8];
std::string gB_SN[8];
std::vector<int> node_list;
std::vector<std::vector<int>> wq_node_core_list;
wq_dma_bar_t wq_dma_bar;
void exit_PVQ() { std::abort(); }  // only a pattern that does not compile ends here
[[noreturn]] void wq_exit(int) { std::abort(); }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The reader prints its device lines and warnings on standard output.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t nl = text.find('\n');
  const std::string path = text.substr(0, nl);
  const std::string listing = nl == std::string::npos ? std::string() : text.substr(nl + 1);

  std::string bus[8];
  std::string error;
  if (wq_bar_bus_address(0, path, bus[0], error)) {
    if (bus[0].empty() || bus[0].size() > 99 || !error.empty()) std::abort();
  } else if (!bus[0].empty() || error.empty() || error.back() != '\n') {
    std::abort();
  }
  // The cards the listing is read against: card 0 as found (or a usual
  // address), card 1 at another.
  if (bus[0].empty()) bus[0] = "0000:01:00.0";
  bus[1] = "0000:02:00.0";
  WqBarListing out;
  error.clear();
  if (wq_bar_parse_listing(listing, bus, out, error)) {
    if (!error.empty() || out.count < 0) std::abort();
    for (int k = 2; k < 8; ++k)
      for (int s = 0; s < 5; ++s)
        if (out.addr[k][s] != 0 || out.size[k][s] != 0) std::abort();  // no card 2-7 was named
  } else if (error.empty() || error.back() != '\n') {
    std::abort();
  }
  return 0;
}
