// The core-level run a unit of the unit runner goes to.
#include "ft_catalog.h"

int ft_unit_core_test(FT_Monitor& monitor, YAML::Node unit) {
  (void)unit;
  monitor.util->output_err("DRK: [Error] %s: this monitor has no unit runner.\n", monitor.ft_name.c_str());
  FtStatus.store(0);
  return 0;
}
