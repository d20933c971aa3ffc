// The device layer's messages through the monitor's Util.
#include "ft_device_owner.h"

#include <cstdio>

void FtDeviceOwner::output_mes(const char* text) {
  if (m_.util)
    m_.util->output_mes("%s", text);
  else
    std::fputs(text, stdout);
}

void FtDeviceOwner::output_err(const char* text) {
  if (m_.util)
    m_.util->output_err("%s", text);
  else
    std::fputs(text, stdout);
}

void FtDeviceOwner::output_vlog(const char* text) {
  if (m_.util)
    m_.util->output_vlog("%s", text);
  else if (verbose())
    std::fputs(text, stdout);
}
