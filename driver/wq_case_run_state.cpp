// State of the run of a parameter file that a case reads and writes.  Weak,
// so that the parameter-file run's own definitions take their place.
#include "wq_case.h"

__attribute__((weak)) int32_t result_bad[8];
__attribute__((weak)) int32_t vld_mdf;
