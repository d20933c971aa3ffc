// The core-level run a unit of the unit runner goes to.
#include "ft_catalog.h"

int ft_unit_core_test(FT_Monitor& monitor, YAML::Node unit) { return monitor.do_core_test(unit); }
