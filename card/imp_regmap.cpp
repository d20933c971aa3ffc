// The card layer's view of the register map: bit 31 of the address selects
// the BAR3 window.
#include <cstdio>

#include "kx_regmap.h"
#include "wq_target.h"

uint32_t get_svr_base_addr(const char* name, int core) {
  uint32_t offset = 0;
  bool bar3 = false;
  if (kx_regmap_lookup(name, core, KX_REGMAP_CARD, &offset, &bar3)) return bar3 ? (offset | SVR_BAR3) : offset;
  std::printf("DPI: [Error] cannot translate %s to GS addr.\n", name ? name : "(null)");
  return SVR_NONE;
}
