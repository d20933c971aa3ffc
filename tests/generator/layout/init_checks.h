// A whole case's initial state drawn the way the driver draws it (layout,
// then First_Data_Make), and a digest of everything it leaves.  Shared by
// layout_tests, layout_tool and the benchmark.
#pragma once

#include <cstdint>
#include <cstring>

#include "layout_checks.h"
#include "wq_dma.h"
#include "wq_init_data.h"

namespace init_check {

// The process state before a parameter file, with the driver's per-file
// values of the host-memory data: no pinned map (nohp), the DMA window of
// the parameters and the 2 MiB host-memory-access window.
inline void begin_file(const char* par, uint32_t seed) {
  layout_check::begin_file(par, seed);
  std::memset(InitialApRegDataArea, 0, sizeof(InitialApRegDataArea));
  std::memset(&InitialSysRegDataArea, 0, sizeof(InitialSysRegDataArea));
  std::memset(InitialVldVstDataArea, 0, sizeof(InitialVldVstDataArea));
  std::memset(First_inst_num, 0, sizeof(First_inst_num));
  std::memset(HMA_MODE, 0, sizeof(HMA_MODE));
  // A fresh process: the map, the register-area map and the plan's
  // once-per-process state are built again.
  Make_DMA_Data_reset();
  wq_dma_kxr_map_reset();
  dma_atb_pgm_reset();
  nohp = 1;
  dmadat_offs = Parameter.dmaofs_byte;
  dmadat_size = Parameter.dmasiz_byte;
  hma_test_sz = 0x200000;
}

// The case's steps up to the instruction generator.
inline void run_case() {
  ++exc_run_chkgrp;
  parm_rand();
  wq_rand_seed();
  test_area_set();
  test_space_set();
  Set_TestCR_Area();
  Make_JID_Data();
  First_Data_Make();
}

struct Fnv {
  uint64_t h = 0xcbf29ce484222325ull;
  void add(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
  }
};

// Digest of the initial state the makers leave (register images, memory
// data, lottery lists, system image, host-memory-access modes).
inline uint64_t digest() {
  Fnv f;
  f.add(InitialApRegDataArea, sizeof(InitialApRegDataArea));
  f.add(&InitialSysRegDataArea, sizeof(InitialSysRegDataArea));
  f.add(InitialVldVstDataArea, sizeof(InitialVldVstDataArea));
  f.add(First_inst_tbl, sizeof(First_inst_tbl));
  f.add(First_inst_num, sizeof(First_inst_num));
  f.add(HMA_MODE, sizeof(HMA_MODE));
  f.add(v2bf, sizeof(v2bf));
  f.add(flt_expctl, sizeof(flt_expctl));
  // The memory data: the used parts of every block.
  for (int c = 0; c < 32; ++c) {
    f.add(Init_memory_data[c], 0x18000 * 4);
    f.add(Init_memory_data[c] + INIT_MEM_FLT / 4, 0x10000 * 4);
    f.add(Init_memory_data[c] + INIT_MEM_FIX_LIST / 4, 0x20000);
  }
  return f.h;
}

}  // namespace init_check
