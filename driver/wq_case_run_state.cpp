// State of the run of a parameter file that a case reads and writes.  Weak,
// so that the parameter-file run's own definitions take their place.
#include "wq_case.h"

#include "wq_print.h"

__attribute__((weak)) int32_t result_bad[8];
__attribute__((weak)) int32_t vld_mdf;

__attribute__((weak)) void DISPRN(int case_no, int seed) {
  printb(" CASE # %08u  :", static_cast<unsigned>(case_no));
  lprintb(" RANDAT # %08X\n", static_cast<unsigned>(seed));
}
