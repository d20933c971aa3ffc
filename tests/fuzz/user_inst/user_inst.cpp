// Fuzz target of the user instruction file check: any bytes in a core's
// object buffer are taken as a program or refused with a line, and a program
// taken never holds more words than the buffer's bytes could give.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wq_gen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > ELFOBJ_BYTES) return 0;
  std::memset(elfobj_buff[0], 0, ELFOBJ_BYTES);
  std::memcpy(elfobj_buff[0], data, size);
  const int r = Inst_File_Chk(0);
  if (r == 0) {
    if (xyzd_multi[0].inst_no < 0 || static_cast<size_t>(xyzd_multi[0].inst_no) * 8 > ELFOBJ_BYTES) std::abort();
    if (ptr_inst[0] != reinterpret_cast<uint32_t*>(Mkinst_b[0][0])) std::abort();
  } else if (r != 1) {
    std::abort();
  }
  return 0;
}
