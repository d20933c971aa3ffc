// Loading a generated case into simulator nodes, the direct page stores
// behind it, the translation tables of a node and the reference runner.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "wq_case_layout.h"
#include "wq_dma_des.h"

class Node;
class Core;
class Memory;
namespace YAML {
class Node;
}

// ---- register image of a core, as the loaders read it --------------------
// Filled from the core's initial register image (InitialApRegDataArea);
// fields the image does not carry read 0.
struct WQ_REG_VIEW {
  uint64_t ic, psw, pmmr, pmcr0, sar;
  uint64_t sr[64];
  const uint32_t (*vm)[16];    // 16 masks; element e: bit 31 - e % 32 of word e / 32 (null: all 0)
  const uint32_t (*vr)[1024];  // 64 registers; element e in words 2e (high), 2e + 1 (null: all 0)
  uint16_t vl;                 // bits 15-6 hold VL
  uint8_t vixr;                // bits 7-2 hold VIXR
  const uint64_t* atb_dir;     // 32 directory words
  const uint64_t (*atb)[256];  // 32 x 256 page entries
};
void wq_reg_view(int core, WQ_REG_VIEW* out);
// The initial PMMR of a core (the counter choice of the compare reads it).
uint64_t wq_init_pmmr(int core);

// ---- the other sources of a load ------------------------------------------
// The generated images the loaders read besides the register images and the
// program buffers; by default the case's own tables (Init_memory_data,
// InitialVldVstDataArea, InitialSysRegDataArea, wq_dma_node,
// wq_dmamlt_user).  Tests may point them elsewhere; a null pointer makes the
// step that reads it write nothing.
struct wq_load_src_t {
  const uint32_t* init_memory_data;  // 0x2a0000 bytes per core slot
  const uint32_t* vldvst_data;       // InitialVldVstDataArea: 8 KiB per core slot
  const uint32_t* sys_cr;            // communication registers, two words (high first) per number
  const wq_dma_node_t* dma_node;     // per card
  const uint8_t* dmamlt_user;        // per card five rows of a count and 8 card numbers (45 bytes)
  int cancel_vldmd;
};
extern wq_load_src_t wq_load_src;
// The case's own tables.
wq_load_src_t wq_load_src_default();
constexpr uint64_t INIT_MEMORY_SLOT = 0x2a0000;
constexpr uint64_t VLDVST_SLOT = 0x2000;

// Card address of the DMA data area.
extern uint64_t kx_padr_mem_ofs;

// ---- direct page stores -----------------------------------------------------
void zrsim_memory_store8b_WQ(Memory* mem, uint64_t address, uint64_t value);
// Stores whole words (two 32-bit words each, high first) from data at
// [a, a + size) a page at a time; size rounds up to words.
void wq_mem_put_words(Memory* mem, uint64_t a, uint64_t size, const uint32_t* data, int card);
void wq_if_mem_wr(Memory* mem, TEST_AREA_ADRS area, uint64_t offset, uint64_t size, const unsigned int* data);
void wq_if_mem_cl(Memory* mem, TEST_AREA_ADRS area, uint64_t offset, uint64_t size, unsigned int fill);
void wq_if_mem_wr_mass(Memory* mem, int core, int card);
void wq_if_mem_vld_md(Memory* mem, int core, int card);
void wq_if_mem_dump(Memory* mem, TEST_AREA_ADRS area, uint64_t offset, uint64_t size);

// ---- translation tables -----------------------------------------------------
void wq_if_atb_wr(Core* core, const char* side);
void wq_if_dmaatb_wr(Node* node, const char* side);

// ---- loaders ------------------------------------------------------------------
void wq_if_reg_wr(Core* core, const char* side, int first, int card);
void wq_if_all_wr(Node* node, int core, const char* side, int first, int card);
// The calling sequence of one node for the cores under test of card.
void wq_if_load_node(Node* node, const char* side, int card);

// ---- reference runner ---------------------------------------------------------
extern int gCoreStopFlag[8 * 18];
extern int gDMAStopFlag[8];
void wakeup_core(Core* core);
void wakeup_dma(Node* node);
int zrsim_do_sim_multi(Node* node, unsigned int core, const YAML::Node& unit, std::string name, FILE* result,
                       int kind, unsigned long long clock_limit, std::vector<int>& cores, unsigned int* extra);
int zrsim_do_sim_single(Node* node, unsigned int core, const YAML::Node& unit, std::string name, FILE* result,
                        int kind, unsigned long long clock_limit, std::vector<int>& cores, unsigned int* extra);
void is_stopped_ZRSIM(Node* node, int* stopped);
// The wait between two stop polls of the reference nodes of `node`'s card
// list: `mark` before a poll, then `wait_ZRSIM` with it after an incomplete
// poll waits at most `limit`, ending as soon as the core threads of the
// first card with cores not yet seen stopped complete as many stops after
// the mark.
struct ZrsimStopMarks {
  uint64_t reports[8];
};
ZrsimStopMarks stop_mark_ZRSIM(Node* node);
void wait_ZRSIM(Node* node, const ZrsimStopMarks& mark, std::chrono::microseconds limit);
// After a complete poll: returns once no listed core of the card list is
// still completing its stop (the store at EXSRAR, the handlers), or after
// `limit`.
void settle_ZRSIM(Node* node, std::chrono::microseconds limit);
// Rounds of execute_sim a single-thread run may take without the core
// advancing before it gives up (the case is then bad).
constexpr int ZRSIM_SINGLE_IDLE_ROUNDS = 20;
// Counted when a single-thread run gave up; the compare makes the case bad.
extern int zrsim_single_stalled;
// Instructions a single-thread run without its own limit may execute.
extern uint64_t zrsim_single_inst_cap;
