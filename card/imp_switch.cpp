// The card layer's start-up switches and its plain Device, both made before
// main runs.
#include <cstdlib>

#include "kx_device.h"
#include "wq_setenv.h"
#include "wq_target.h"

uint64_t WQ_clear_DUT;
uint64_t WQ_debug_setpci_R;
uint64_t WQ_debug_setpci_W;
bool WQ_debug_setpci_SYNC;
std::string WQ_debug_setpci_SYNC_value;
bool WQ_debug_setpci_dmyA;
bool WQ_debug_setpci_dmyB;
bool WQ_output_LAP_fpga_do_sim_ON;
bool WQ_force_kxr_vpp_mask;
bool WQ_force_vh_map_4KB_ON;
bool WQ_check_initialized_ON;
bool WQ_cache_test;
bool card_xdmg_not_compare;

namespace {
// On when the variable exists, whatever its value.
bool present(const char* name) { return std::getenv(name) != nullptr; }
}  // namespace

void wq_card_switches_read() {
  WQ_clear_DUT = dma_wq_setenv("WQ_clear_DUT", 0);
  WQ_debug_setpci_R = dma_wq_setenv("WQ_debug_setpci_R", 0);
  WQ_debug_setpci_W = dma_wq_setenv("WQ_debug_setpci_W", 0);
  const char* sync = std::getenv("WQ_debug_setpci_SYNC");
  WQ_debug_setpci_SYNC = sync != nullptr;
  WQ_debug_setpci_SYNC_value = sync ? sync : "";
  WQ_debug_setpci_dmyA = present("WQ_debug_setpci_dmyA");
  WQ_debug_setpci_dmyB = present("WQ_debug_setpci_dmyB");
  WQ_output_LAP_fpga_do_sim_ON = present("WQ_output_LAP_fpga_do_sim_ON");
  WQ_force_kxr_vpp_mask = present("WQ_force_kxr_vpp_mask");
  WQ_force_vh_map_4KB_ON = present("WQ_force_vh_map_4KB_ON");
  WQ_check_initialized_ON = present("WQ_check_initialized_ON");
  WQ_cache_test = present("WQ_cache_test");
  card_xdmg_not_compare = present("WQ_xdmg_not_compare");
}

namespace {
bool run_switches_read = false;
CardRunSwitches run_switches;
}  // namespace

const CardRunSwitches& wq_card_run_switches() {
  if (!run_switches_read) {
    run_switches = {dma_wq_setenv("WQ_debug_zRci_pause_ON", 0), dma_wq_setenv("WQ_final_check", 0),
                    dma_wq_setenv("WQ_usleep_mode", 0x100000000ULL), dma_wq_setenv("WQ_force_FPGA_wait", 2000),
                    dma_wq_setenv("WQ_polling_us", 0)};
    run_switches_read = true;
  }
  return run_switches;
}

void wq_card_run_switches_forget() { run_switches_read = false; }

namespace {
Device* make_device() {
  wq_card_switches_read();
  auto* d = new Device;  // name and type empty, window-sync offset 0xffff8
  // The check reads the card through this layer's windows.
  d->raw_access = {write_svr_FPGA, read_svr_FPGA};
  return d;
}
}  // namespace

// Never destroyed: the card run may use it until the process ends.
Device* dev = make_device();
