// Small helpers shared by the initial-data makers.
#pragma once

#include <cstdint>

#include "wq_data8b.h"
#include "wq_driver.h"
#include "wq_init_data.h"
#include "wq_parm.h"
#include "wq_rand.h"

namespace initd {

inline uint32_t* cell(int core) { return get_rand_cp_ptr(static_cast<unsigned>(core)); }
// One step of the core's cell, written back.
inline uint32_t step(int core) {
  uint32_t* p = cell(core);
  *p = wq_rand_step(*p);
  return *p;
}
inline bool yes(uint8_t v) { return v == pv::YES; }
inline uint64_t v64(DATA8B d) { return (static_cast<uint64_t>(d.hi) << 32) | d.lo; }
inline DATA8B d64(uint64_t v) { return {static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }
inline AP_INIT_REGS& img(int core) { return InitialApRegDataArea[core]; }

}  // namespace initd
