// The DMA descriptor test of a case, as Make_QFSIM_Data starts it.
//
// TO CONNECT: the random descriptor test (dma_descriptor) is built on its own
// branch; when it is linked in, this function becomes a call of it.  Until
// then it builds what the host-memory-access base of every core reads: the
// register-area map (once per process) and the case's DMAATB plan, from a
// copy of the master cell as the descriptor test does.
#include "wq_dma.h"
#include "wq_init_data.h"
#include "wq_rand.h"

void init_dma_descriptor_test() {
  int32_t seed = static_cast<int32_t>(*get_rand_mst_ptr());
  wq_dma_kxr_map_set(&seed);
  dma_atb_pgm(&seed);
}
