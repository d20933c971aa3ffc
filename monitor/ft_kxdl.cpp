// The monitor's calls into the card driver library, in one place.
#include "ft_monitor.h"

int ft_kxdl_release_pindown_page_all(kxdl_handle_struct* handle) {
  return kxdl_release_pindown_page_all2(handle);
}
int ft_kxdl_close(kxdl_handle_struct* handle) { return kxdl_close_kx(handle); }
