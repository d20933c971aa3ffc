// Control and branch handlers and their installers.
#include "zr_inst.h"

void Instruction::init_func_jump() {}

void Instruction::init_func_ctrl() {}
