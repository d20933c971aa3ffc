// The monitor program: one monitor, its command line, the card configuration
// and selection, then the run; the process ends through the monitor's end.
#include "ft_monitor.h"

int main(int argc, char** argv) {
  FT_Monitor monitor;
  Util util;
  util.monitor = &monitor;
  monitor.util = &util;
  // Defaults of a run; a card run's poll interval is 1000 microseconds.
  monitor.flags = 0;
  monitor.pio_trans = false;
  monitor.loop = 1;
  monitor.quick_mode = 1;
  monitor.wait = 3;
  monitor.interval_time = 1000;
  monitor.parse_slot = -1;
  monitor.units_done = 0;

  monitor.analyze_args(argc, argv);
  monitor.read_kx_config_file();
  monitor.detect_active_node_core();
  monitor.ft_start();
  // Good only when every unit's verdict was good.
  exit_dralk(FtStatus.load() == 1 ? 0 : 1);
}
