// The host-memory-access base of a core: one space of the case's DMAATB
// plan that host-memory-access instructions may use, its base in SR13 and
// its kind in HMA_MODE.
#include <cstdlib>

#include "init_common.h"
#include "layout_fatal.h"
#include "wq_dma.h"
#include "wq_gen.h"
#include "wq_print.h"

using namespace initd;

int32_t HMA_MODE[32];

namespace {
bool candidate(const wq_dma_atb_pgm_t& e) {
  const uint32_t t = e.type[0];
  if ((t & 0xf000u) != 0) return false;  // another card's space
  if ((t & 0xff0fu) == 0x102 && yes(Parameter.hmavhm)) return true;
  if ((t & 0xff0fu) == 0x106 && yes(Parameter.hmakxm)) return true;
  if ((t & 0xff0bu) == 0x100 && yes(Parameter.hmakxr)) return true;
  return false;
}
}  // namespace

void Make_S13_Data(int core) {
  PARAMETER& P = Parameter;
  if (P.hmakxm == pv::NO && P.hmavhm == pv::NO && P.hmakxr == pv::NO) {
    P.hmakxm = P.hmavhm = P.hmakxr = pv::YES;
    if (wq_log_fp != nullptr) {
      std::fprintf(wq_log_fp,
                   "@@@ WQ WARNING : HMAKXM=NO, HMAKXR=NO, HMAVHM=NO. changed to HMAKXM=YES, HMAKXR=YES, "
                   "HMAVHM=YES. %s:%s(%d) @@@\n",
                   "Make_S13_Data", "make_s13", __LINE__);
      std::fflush(wq_log_fp);
    }
  }
  // Candidates: within a run of in-use entries of one group, entries are
  // tested until one qualifies; the rest of the run is passed over.
  int cand[256];
  int n = 0;
  bool passing = false, taken = false;
  for (int i = 0; i < 256; ++i) {
    const wq_dma_atb_pgm_t& e = wq_dma_atb_pgm[i];
    if (e.used == 0) continue;
    if (i != 0 && e.grp == wq_dma_atb_pgm[i - 1].grp && (passing || taken)) {
      passing = true;
      continue;
    }
    passing = false;
    taken = candidate(e);
    if (taken) cand[n++] = i;
  }
  const unsigned k = get_rand(n > 0 ? static_cast<unsigned>(n - 1) : 0u, core);
  const int chosen = n > 0 ? cand[k] : 0;
  const wq_dma_atb_pgm_t& e = wq_dma_atb_pgm[chosen];
  const uint32_t kind = e.type[0] & 0xf;
  uint64_t base = e.ladr;
  if (kind & 2) base = e.ladr + 0x40000000ull - e.offs;
  if (std::getenv("WQ_pcie_test") != nullptr) base = wq_dma_atb_pgm[55].ladr;
  InitialApRegDataArea[core].sreg[13] = d64(base);
  switch (kind) {
    case 2: HMA_MODE[core] = 0; break;
    case 6: HMA_MODE[core] = 1; break;
    case 4: HMA_MODE[core] = 2; break;
    case 0: HMA_MODE[core] = 3; break;
    default:
      layout_fatal("@@@ ERROR Illegal page type : 0x%04x @@@ %s:%s(%d)\n", kind, "Make_S13_Data", "make_s13",
                   __LINE__);
  }
  if (std::getenv("WQ_force_dma_wq_dump_ON") != nullptr && core < 18 && wq_log_fp != nullptr) {
    std::fprintf(wq_log_fp, "_PRINT_ CORE#%02d HMA_TYPE=0x%04x wq_dma_atb_pgm[%03d] %s:%s(%d)\n", core, e.type[0],
                 chosen, "Make_S13_Data", "make_s13", __LINE__);
    std::fflush(wq_log_fp);
  }
}
