// Start-up switches of the driver.
#include "wq_startup.h"

#include <cstdlib>
#include <mutex>

#include "wq_abend.h"
#include "wq_driver.h"
#include "wq_setenv.h"

// Runs the start-up step once per process: wq_startup registers the abnormal end first and then
// reads the switches from the environment into globals.
YAML::Node wq_cfg_top;

void wq_read_switches() {
  WQ_mode = dma_wq_setenv("WQ_mode", 0);
  WQ_data_acc_mode = dma_wq_setenv("WQ_data_acc_mode", 0x11001f);
  WQ_dma_data = dma_wq_setenv("WQ_dma_data", 0);
  WQ_data_acc_wait = dma_wq_setenv("WQ_data_acc_wait", 0x3e8ffff);
  // Presence alone switches the lap lines on, whatever the value.
  WQ_output_LAP_Test_Main_ON = std::getenv("WQ_output_LAP_Test_Main_ON") != nullptr ? 1 : 0;
  WQ_WORK_DIR_ON = dma_wq_setenv("WQ_WORK_DIR_ON", 1);
  WQ_debug_error = dma_wq_setenv("WQ_debug_error", 0);
  WQ_zrsimlog_out = dma_wq_setenv("WQ_zrsimlog_out", 0);
}

void wq_startup() {
  static std::once_flag once;
  // Callers that arrive during the first run wait until it has finished, so none of them goes on
  // with half-read switches.
  std::call_once(once, [] {
    wq_abend_register();
    wq_read_switches();
  });
}
