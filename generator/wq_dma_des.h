// The random DMA descriptor test of a case: the transfer entries, the
// descriptor rings of every card in use, the multi-card peer tables and the
// totals of the run.
#pragma once

#include <cstdint>

// One transfer entry under construction; side 0 is the source, side 1 the
// destination.
struct wq_dma_des_ent_t {
  uint64_t adr[2];   // final addresses (scratch during the placement)
  uint32_t len;      // bytes, or a marker whose low nibble is 0xf
  char mark[2];      // '_' own card, 'M' another card, '0'..'7' (side 1) executing card
  uint8_t type[2];   // 6 card memory, 2 host memory, 4 / 0 register spaces, 5 CR
  uint8_t sync;
  uint8_t drawn[2];
  uint64_t offs[2];  // offset inside the side's address space
  uint8_t priv, core, eng, des;
  uint8_t atb[2], ps[2], page[2];  // DMAATB plan entry, size code and page (user)
};

constexpr int WQ_DMA_ENT_MAX = 1024;
constexpr int WQ_DMA_SLOT_MAX = 16384;

struct wq_dma_desc_t {
  uint64_t w[4];
};
struct wq_dma_ctl_t {
  uint64_t enable, first;
};
// The descriptor image of one card in the card's register layout.
struct wq_dma_core_des_t {
  wq_dma_desc_t des[2][128];  // engine 0, engine 1
  wq_dma_ctl_t ctl[2];
};
struct wq_dma_node_t {
  wq_dma_core_des_t core[32];
  wq_dma_desc_t pdes[128];
  wq_dma_ctl_t pctl;
};
extern wq_dma_node_t wq_dma_node[8];

extern wq_dma_des_ent_t wq_dma_des_ent[WQ_DMA_ENT_MAX];
extern int32_t wq_dma_des_cnt;  // entries of the case
// Per slot id (priv << 13 | core << 8 | eng << 7 | slot): 0x8000 | entry.
extern uint32_t wq_dma_slot_map[WQ_DMA_SLOT_MAX];
extern uint64_t wq_dma_des_total, wq_dma_len_total;

// Multi-card peer tables: a count, then up to 8 card numbers.
extern uint8_t wq_dmamlt_priv[8][9];
extern uint8_t wq_dmamlt_user[8][5][9];  // by space index: 0 KXM, 1 BAR4, 2 CR, 3 BAR2/3
extern uint8_t wq_dmamlt_entM[WQ_DMA_ENT_MAX][16];
// Kind of the injected DMA exception (1 WINH, 2 UA, 3 PS#, 4 TYPE), 0 none yet.
extern int WQ_dma_wq_dmaexc;

// Builds the case's DMA descriptor test into wq_dma_node.
void dma_descriptor();

// Peer choice of the multi-card DMA test (-1 with fewer than two DMA cards).
int dma_mltkx(int32_t* seed, int mode, int priv, int exclusive, int kind);
// DMA address at which a user descriptor of `card` reaches `peer` in a space.
uint64_t mlt_ladr(int32_t* seed, int card, int peer, int space);
// Space index of a kind: 6 -> 0, 4 -> 1, 5 -> 2, 0 -> 3, others 0.
int wq_dma_space_index(int kind);

// Removes the marker descriptors (length low nibble 0xf) of an enabled ring:
// the ring runs from first to its first empty position; kept descriptors
// move down, vacated positions are cleared; a ring left empty is disabled.
void wq_dma_ring_compact(wq_dma_desc_t* ring, wq_dma_ctl_t& ctl);

// Forgets the process-wide state: switches read once, the pass state, the
// injected exception kind and the totals (tests).
void dma_descriptor_reset();
