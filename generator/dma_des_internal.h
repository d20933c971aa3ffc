// Shared state of the DMA descriptor test's units: the lottery table, the
// switches read once per process and the steps of one case.
#pragma once

#include <cstdint>

#include "dma_common.h"
#include "wq_dma.h"
#include "wq_dma_des.h"
#include "wq_driver.h"
#include "wq_lottery.h"
#include "wq_parm.h"
#include "wq_print.h"
#include "wq_setenv.h"

namespace wqdes {

constexpr const char* SRC = "dma_descriptor";
constexpr int LOT_MAX = 2048;

// The lottery table of the test (direction codes, sync values, placement
// list, multi-card rate) and its count.
extern uint32_t lot[LOT_MAX];
extern uint32_t lot_cnt;

inline uint32_t draw(int32_t* seed, uint32_t lo, uint32_t hi) { return setrng(seed, lo, hi, 1); }
// One entry of the table: table[draw(0, count - 1)].
inline uint32_t lot_pick(int32_t* seed) { return lot[draw(seed, 0, lot_cnt - 1)]; }
// `ones` times 1, then 0 up to 100 values.
void lot_rate(uint32_t ones);

inline bool yes(uint8_t v) { return v == pv::YES; }
inline bool is_marker(uint32_t len) { return (len & 0xf) == 0xf; }
inline bool is_mem(int kind) { return kind == 2 || kind == 6; }
inline bool is_reg(int kind) { return kind == 0 || kind == 4; }
inline bool big_pages() { return Parameter.dmapgm == pv::PG64MB || Parameter.dmapgm == pv::PG256MB; }
// Host memory cannot serve the entry's sides.
inline bool vhm_unusable(const wq_dma_des_ent_t& e) {
  return !yes(Parameter.dmavhm) || (big_pages() && e.priv == 0);
}

// Switches read once per process.
struct Switches {
  bool read = false;
  uint64_t qemu = 0, full_core = 0, sync_mode = 10, multiread4b = 1;
  bool len0 = false;
  uint64_t weight[9] = {};
  uint64_t sync_rate = 20, ent_type = 0, priv_rate = 3;
  uint64_t cr_rate = 50, cr_sync = 50, cr_func = 2, force_len = 0;
  bool vh4k = false;
};
extern Switches sw;
void read_switches();

// Steps of one case.
int ent_set(int32_t* seed);        // transfer entries and slots; the entry count
void ent_complete(int32_t* seed);  // completion of every entry in slot order
void multi_marks(int32_t* seed, int n);
int peer_of(int n, int side, int card);  // the chosen peer (-1 none)
void multi_reset();
int mlt_plan_index(int card, int peer, int space);  // plan entry of mlt_ladr

}  // namespace wqdes
