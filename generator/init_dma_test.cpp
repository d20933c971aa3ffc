// The DMA descriptor test of a case, as Make_QFSIM_Data starts it: the
// register-area map, the DMAATB plan (which Make_S13_Data reads) and the
// descriptor rings of every card in use.
#include "wq_dma_des.h"
#include "wq_init_data.h"

void init_dma_descriptor_test() { dma_descriptor(); }
