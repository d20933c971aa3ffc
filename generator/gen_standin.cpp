// STAND-IN generators; see gen_standin.h.
#include "gen_standin.h"

#include <cstdio>

#include "driver_standin.h"
#include "wq_gen.h"

namespace {
// Ends the run when an operand generator that has no real body is called. Each macro line defines
// one such generator, which drops its word argument and hands its own name and line to not_built;
// that reports to the log and standard error, then exits with status 1.
[[noreturn]] void not_built(const char* gen, uint8_t opcode, int core, int line) {
  const char* name = test_inst_tbl[opcode].nemonic;
  if (wq_log_fp != nullptr) {
    std::fprintf(wq_log_fp,
                 "@@@ ERROR operand generator not built yet: core%02d slot=%05d opcode=%02x %s %s:%s(%d) @@@\n",
                 core, xyzd_multi[core].inst_no, opcode, name, gen, __FILE__, line);
    std::fflush(wq_log_fp);
  }
  std::fprintf(stderr, "operand generator %s for opcode %02x (%s) is not built yet\n", gen, opcode, name);
  exit_PVQ();
  wq_exit(1);
}
}  // namespace

#define WQ_STANDIN(g) \
  void g(uint8_t opcode, uint32_t, int core) { not_built(#g, opcode, core, __LINE__); }

WQ_STANDIN(op_rr_025_v)
WQ_STANDIN(op_rr_028_v)
WQ_STANDIN(op_rr_036_v)
WQ_STANDIN(op_rr_037_v)
WQ_STANDIN(op_rr_045_v)
WQ_STANDIN(op_rrx_002)

#undef WQ_STANDIN
