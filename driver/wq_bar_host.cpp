// PCI BAR discovery through the host probe: finds the programs, asks udevadm
// for each card's device path and runs the listing; the texts go to the
// readers of wq_bar.cpp.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kx_host_probe.h"
#include "wq_drv2.h"

namespace {

[[noreturn]] void fail(const std::string& line) {
  if (wq_log_fp != nullptr) {
    std::fputs(line.c_str(), wq_log_fp);
    std::fflush(wq_log_fp);
  }
  exit_PVQ();
  wq_exit(1);
}

// Runs a command; a command that cannot be started ends the process.
std::string run(KxHostProbe& probe, const KxProbeCommand& command) {
  std::string out;
  if (probe.run(command, out) != 0)
    fail(wq_format("@@@ ERROR %s: %s %s:%s(%d) @@@\n", std::strerror(EIO), command.text.c_str(), "get_bar_lspci",
                   WQ_SRC_FILE, __LINE__));
  return out;
}

std::string program(KxHostProbe& probe, const char* name, const char* fallback) {
  std::string out = run(probe, kx_cmd_which(name));
  out = out.substr(0, out.find('\n'));
  return out.empty() ? fallback : out;
}

// The operator's listing command, read once per process.
const char* lspci_cmdline() {
  static const char* const value = std::getenv("WQ_lspci_cmdline");
  return value;
}

}  // namespace

void get_bar_lspci() { get_bar_lspci(kx_host_probe()); }

void get_bar_lspci(KxHostProbe& probe) {
  const std::string lspci = program(probe, "lspci", "/usr/sbin/lspci");
  const std::string udevadm = program(probe, "udevadm", "/usr/bin/udevadm");

  std::string bus[8];
  std::string error;
  for (int i = 0; i < 8; ++i) {
    if (!probe.device_node_exists(i)) continue;
    const std::string out = run(probe, kx_cmd_udevadm_path(udevadm, i));
    const size_t nl = out.find('\n');
    if (nl == std::string::npos || nl + 1 > 511)
      fail(wq_format("@@@ ERROR %s: %s %s:%s(%d) @@@\n", std::strerror(ENFILE), out.substr(0, 511).c_str(),
                     "get_bar_lspci", WQ_SRC_FILE, __LINE__));
    if (!wq_bar_bus_address(i, out.substr(0, nl), bus[i], error)) fail(error);
  }

  const char* cmdline = lspci_cmdline();
  const std::string listing = run(probe, cmdline ? kx_cmd_user(cmdline) : kx_cmd_pci_listing(lspci));
  WqBarListing found;
  if (!wq_bar_parse_listing(listing, bus, found, error)) fail(error);
  if (!wq_bar_settle(found, error)) fail(error);
}
