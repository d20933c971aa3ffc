// Storage of the user instruction blocks; the parameter file reader fills them.
#include "wq_mass.h"

MASS_INST_BLOCK mass_inst[128];
MASS_INST_BLOCK mass_bf_inst;
MASS_INST_BLOCK mass_af_inst;
uint32_t mass_num;
uint32_t weight_total;
uint32_t user_inst_v;
