// Process-wide state of the monitor.
#include "ft_monitor.h"

std::atomic<int> FtStatus{1};
kxdl_handle_struct* gFD[FT_MAX_CARDS] = {};
std::condition_variable cond_sigterm;
std::mutex mutex_sigterm;

std::recursive_mutex& ft_yaml_mutex() {
  static std::recursive_mutex m;
  return m;
}
