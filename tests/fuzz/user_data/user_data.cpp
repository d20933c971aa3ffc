// Fuzz target of the user data file reader: any bytes are decoded or refused,
// never written past the 64 KiB buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "wq_drv2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the buffer, so AddressSanitizer sees any write beyond it.
  std::vector<unsigned char> out(WQ_USER_DATA_BYTES);
  size_t got = 1;
  const WqDataResult r =
      wq_user_data_decode(std::string_view(reinterpret_cast<const char*>(data), size), out.data(), &got);
  if (r == WqDataResult::ok) {
    if (got % 4 != 0 || got > WQ_USER_DATA_BYTES / 2) std::abort();
  } else if (got != 0) {
    std::abort();
  }
  return 0;
}
