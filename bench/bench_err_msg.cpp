// The error report of an 18-core card with every section listed (mode all,
// vector sections, communication registers, DMA selectors all, a 1 MiB DMA
// window and its host images), written to a sink that only counts bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "wq_case_layout.h"
#include "wq_check.h"
#include "wq_dma.h"
#include "wq_driver.h"
#include "wq_err_msg.h"
#include "wq_gen.h"
#include "wq_inst.h"
#include "wq_layout.h"
#include "wq_parm.h"
#include "wq_setenv.h"
#include "zr_api.h"
#include "zr_core.h"
#include "zr_mem.h"
#include "zr_node.h"

namespace {

// The write callback of the sink stream: c points to the running total. Returning n tells stdio
// that the whole buffer was taken; a smaller value would be a short write.
ssize_t count_bytes(void* c, const char*, size_t n) {
  *static_cast<uint64_t*>(c) += n;
  return static_cast<ssize_t>(n);
}

void BM_ErrMsg18Cores(benchmark::State& state) {
  def_set();
  inst_dat_init();
  Node* r = zrsim_kx_init(18, "Exp", 0, 0);
  Node* i = zrsim_kx_init(18, "Exp", 0, 0);
  for (Node* n : {r, i}) {
    n->memory_end = 0x2400000000ULL;
    n->card = 0;
    n->node_list = {0};
  }
  Parameter.rep_md = pv::ALL;
  Parameter.dat_sz_byte = 0x4000;
  Parameter.lop_cn = pv::YES;
  Parameter.dmaout = pv::ALL;
  Parameter.hmaout = pv::ALL;
  Parameter.dmasiz_byte = 0;
  Parameter.mscore = -1;
  WQ_dma_core_des = 0;
  // Cleared first, so that only the 18 cores set below carry flags.
  std::memset(&Test_ap_info[0], 0, sizeof Test_ap_info[0]);
  for (int c = 0; c < 18; ++c) {
    Test_ap_info[0].flags[c] = 0xff;
    Ap_info[0].flags[c] = 0xff;
    Cr_info[0].flags[c] = 0xff;
    vec_ratio[c] = 1;
    // Each core gets 16 MiB, with its areas at fixed offsets. For core 1 the base is 0x11000000
    // and the program starts at 0x11500000.
    const uint64_t base = 0x10000000ULL + 0x1000000ULL * c;
    inst_area[c].adrs = data8b_of(base + 0x500000);
    fix_d_area[c].adrs = data8b_of(base);
    flt_d_area[c].adrs = data8b_of(base + 0x100000);
    vldvst_d_area[c].adrs = data8b_of(base + 0x200000);
    vstvsc_d_area[c].adrs = data8b_of(base + 0x300000);
    lvect_d_area[c].adrs = data8b_of(base + 0x600000);
    // Both save addresses lie in the vldvst area: loads at its start, stores 0x2000 further on,
    // half of the 0x4000 data size.
    Advf_save_adrs[c].vst_save_adrs = data8b_of(base + 0x202000);
    Advf_save_adrs[c].vld_save_adrs = data8b_of(base + 0x200000);
    // The value repeats every eight cores: core 7 gets 0xE0, core 8 gets 0 again.
    Test_cr_info[c] = {static_cast<uint32_t>(0x20 * (c % 8)), 0, 0};
    check_inst_cnt[c] = 200;
    Ins_gp[c][grp::LDSTV - 1] = 1;
    for (Node* n : {r, i}) {
      n->cores[c]->user_area->SR[0] = data8b_value(inst_area[c].adrs);
      // Places IC just behind the 200 instructions given in check_inst_cnt: for core 1, 0x11500000
      // + 0x640.
      n->cores[c]->user_area->IC = data8b_value(inst_area[c].adrs) + 8 * 200;
      n->cores[c]->system_area->ATBD[0] = 1;
    }
    // Set in i only, for every core, so that the comparison has differences to report on all 18.
    i->cores[c]->user_area->SR[40] = 1;  // a bad core
    i->cores[c]->user_area->VR[3][7] = 1;
  }
  dma_d_area.adrs = data8b_of(0x20000000);
  hma_d_area.adrs = data8b_of(0x60000000);
  dmadat_offs = 0;
  dmadat_size = 1 << 20;
  hma_test_sz = 1 << 16;
  // Zero-filled, so the host images of both sides are equal. The vectors own the memory, and the
  // global pointers to it are nulled before they go out of scope.
  std::vector<uint8_t> ref_buf(4 << 20), imp_buf(4 << 20);
  dma_vh_area_ref = ref_buf.data();
  dma_vh_area_imp = imp_buf.data();
  dma_vh_adr_ref[1] = dma_vh_adr_imp[1] = 0;
  hma_vh_adr_ref[1] = hma_vh_adr_imp[1] = 2 << 20;
  r->common_area->DMAATBD[0] = i->common_area->DMAATBD[0] = 1;
  wq_dma_kxr_map.count = 0;

  uint64_t bytes = 0;
  cookie_io_functions_t io{nullptr, &count_bytes, nullptr, nullptr};
  std::FILE* sink = fopencookie(&bytes, "w", io);
  // Must come before the first output to the stream. The 1 MiB buffer keeps callback calls rare,
  // so the timing is mostly that of the report.
  std::setvbuf(sink, nullptr, _IOFBF, 1 << 20);
  std::FILE* saved = wq_log_fp;
  std::FILE* out = std::fopen("/dev/null", "w");
  std::FILE* saved_out = stdout;
  stdout = out;
  wq_log_fp = sink;
  Err_chk_md = 'C';
  flg_clear();
  // Compares once, outside the timing; the loop then repeats only the report.
  eqchk_main(r, i, i, 0);
  for (auto _ : state) {
    err_msg(r, i, i, 0);
    // Makes each iteration pay for its own output instead of leaving buffered text to the next.
    std::fflush(sink);
  }
  // Both streams are put back before their replacements are closed, so neither global points to a
  // closed stream. Closing the sink also flushes what is left into bytes, which is read only
  // afterwards.
  wq_log_fp = saved;
  stdout = saved_out;
  std::fclose(out);
  std::fclose(sink);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["report_MB"] = static_cast<double>(bytes) / static_cast<double>(state.iterations()) / 1e6;
  dma_vh_area_ref = dma_vh_area_imp = nullptr;
  sw_kx_fini(r);
  sw_kx_fini(i);
}
BENCHMARK(BM_ErrMsg18Cores)->Unit(benchmark::kMillisecond);

}  // namespace
