// The plain Device.
#include "kx_device.h"

#include <cstdio>

int Device::final_check(char* file, int card) {
  std::FILE* f = file ? std::fopen(file, "r") : nullptr;
  if (!f) {
    std::printf("DRK: cannot open %s\n", file ? file : "(null)");
    return 0;
  }
  std::fclose(f);
  // The signature lines are compared by the device layer's check; until it is
  // here a check never passes, so an unchecked card is not reported good.
  std::printf("DRK: [Error] final check of kx%d is not available\n", card);
  return 0;
}
