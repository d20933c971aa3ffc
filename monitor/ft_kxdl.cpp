// The monitor's calls into the card driver library, in one place.
#include "ft_monitor.h"

#if FT_HAVE_KXDL
int ft_kxdl_release_pindown_page_all(kxdl_handle_struct* handle) {
  return kxdl_release_pindown_page_all2(handle);
}
int ft_kxdl_close(kxdl_handle_struct* handle) { return kxdl_close_kx(handle); }
#else
// Built without the platform library: no card can have been opened.
int ft_kxdl_release_pindown_page_all(kxdl_handle_struct*) { return -1; }
int ft_kxdl_close(kxdl_handle_struct*) { return -1; }
#endif
