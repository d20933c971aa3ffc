// Vector handlers and their installer.
#include "zr_inst.h"

void Instruction::init_func_vector() {}
