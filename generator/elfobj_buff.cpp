// The raw bytes of each core slot's user instruction file: filled by the
// driver's loader, read by Inst_File_Chk.  A unit of its own, so that the
// loader does not bring the program builder with it.
#include "wq_gen.h"

uint8_t elfobj_buff[32][ELFOBJ_BYTES];
