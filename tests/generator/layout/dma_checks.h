// Shared by the DMA descriptor tests and dma_tool: the set-up of a run for
// a card set, one case of the descriptor test, a dump of its entries and
// rings, and a checker of the rules every generated case must hold.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "layout_fixture.h"
#include "wq_case_layout.h"
#include "wq_inst.h"
#include "wq_dma.h"
#include "wq_dma_des.h"
#include "wq_driver.h"
#include "wq_parm.h"
#include "wq_parm_read.h"
#include "wq_rand.h"
#include "wq_setenv.h"

namespace dma_check {

constexpr uint64_t DMA_AREA = 0x10000000;  // card address of the DMA test area

// Cards in use (all taking part in DMA), every core of them taking part.
inline void set_cards(const std::vector<int>& cards) {
  node_list = cards;
  node_dma = cards;
  nd_first = cards.empty() ? -1 : cards.front();
  for (int c = 0; c < 8; ++c) {
    std::memset(Ap_info[c].flags, 0, sizeof Ap_info[c].flags);
    Ap_info[c].count = 0;
  }
  for (int c : cards) {
    std::memset(Ap_info[c].flags, 0xff, 18);
    Ap_info[c].count = 18;
    wq_dma_bar.size[c][0] = 0x8000000;
  }
}

// The parameters (a file, or the defaults when null) and the run state that
// the test reads besides them.
inline void begin(const char* par, const std::vector<int>& cards, uint32_t seed) {
  dma_descriptor_reset();
  dma_atb_pgm_reset();
  wq_dma_kxr_map_reset();
  wq_rand_reset();
  const uint64_t mode = WQ_mode;  // the stand-in's reset clears the DMA-log bit
  gen_state_reset();
  WQ_mode = mode;
  if (par != nullptr) {
    parm_read(par);
  } else {
    unsigned char err[8];
    parm_test(err);
  }
  set_cards(cards);
  dma_d_area.adrs = {0, static_cast<uint32_t>(DMA_AREA)};
  wq_dma_vh_map_imp.count = WQ_DMA_VH_MAP_PAGES;
  wq_dma_vh_map_imp.page_size = 0x200000;
  wq_dma_vh_map_imp.total = static_cast<uint64_t>(WQ_DMA_VH_MAP_PAGES) * 0x200000;
  exc_new_seed = seed;
  exc_run_chkgrp = 0;
}

// One case: the seeds, then the descriptor test; the next case's seed
// follows from the master cell.
inline void run_case() {
  ++exc_run_chkgrp;
  wq_rand_seed();
  dma_descriptor();
  exc_new_seed = *get_rand_mst_ptr() ^ 0x5a5a5a5au;
}

inline bool empty(const wq_dma_desc_t& d) { return (d.w[0] | d.w[1] | d.w[2] | d.w[3]) == 0; }

template <typename F>
void each_ring(int card, F f) {
  wq_dma_node_t& img = wq_dma_node[card];
  for (int c = 0; c < 18; ++c)
    for (int e = 0; e < 2; ++e) f(0, c, e, img.core[c].des[e], img.core[c].ctl[e]);
  f(1, 0, 0, img.pdes, img.pctl);
}

// The positions of an enabled ring, from first up to its first empty slot.
inline std::vector<int> ring_part(const wq_dma_desc_t* ring, const wq_dma_ctl_t& ctl) {
  std::vector<int> out;
  if (ctl.enable == 0) return out;
  for (int k = 0; k < 128; ++k) {
    const int pos = static_cast<int>((ctl.first + k) % 128);
    if (empty(ring[pos])) break;
    out.push_back(pos);
  }
  return out;
}

inline void dump(FILE* f, int n) {
  std::fprintf(f, "case %d seed %08X entries %d\n", n, exc_cur_seed, wq_dma_des_cnt);
  for (int i = 0; i < wq_dma_des_cnt; ++i) {
    const wq_dma_des_ent_t& e = wq_dma_des_ent[i];
    std::fprintf(f, "ent %03d p%d c%02d e%d d%03d s%d len %08x", i, e.priv, e.core, e.eng, e.des, e.sync, e.len);
    for (int w = 0; w < 2; ++w)
      std::fprintf(f, " %c%x:%08llx:%016llx:%d:%d:%d", e.mark[w], e.type[w], static_cast<unsigned long long>(e.offs[w]),
                   static_cast<unsigned long long>(e.adr[w]), e.atb[w], e.ps[w], e.page[w]);
    std::fputc('\n', f);
  }
  for (int card : node_list)
    each_ring(card, [&](int p, int c, int e, const wq_dma_desc_t* ring, const wq_dma_ctl_t& ctl) {
      if (ctl.enable == 0 && ctl.first == 0) return;
      std::fprintf(f, "ring %d p%d c%02d e%d enable %llu first %llu\n", card, p, c, e,
                   static_cast<unsigned long long>(ctl.enable), static_cast<unsigned long long>(ctl.first));
      for (int pos = 0; pos < 128; ++pos)
        if (!empty(ring[pos]))
          std::fprintf(f, "  %03d %016llx %016llx %016llx %016llx\n", pos, static_cast<unsigned long long>(ring[pos].w[0]),
                       static_cast<unsigned long long>(ring[pos].w[1]), static_cast<unsigned long long>(ring[pos].w[2]),
                       static_cast<unsigned long long>(ring[pos].w[3]));
    });
}

// The rules, written from what the test promises rather than from its code.
inline std::vector<std::string> check(bool len0_on = false) {
  std::vector<std::string> bad;
  char m[256];
  auto fail = [&](const char* what) { bad.emplace_back(what); };
  const uint64_t lo = Parameter.dmaofs_byte, hi = Parameter.dmaofs_byte + Parameter.dmasiz_byte;
  struct Piece {
    uint64_t a, b;
    int ent, side;
  };
  std::vector<Piece> pieces;
  for (int i = 0; i < wq_dma_des_cnt; ++i) {
    const wq_dma_des_ent_t& e = wq_dma_des_ent[i];
    const bool marker = (e.len & 0xf) == 0xf;
    for (int w = 0; w < 2; ++w) {
      const int k = e.type[w];
      if (k != 0 && k != 2 && k != 4 && k != 5 && k != 6) {
        std::snprintf(m, sizeof m, "entry %d side %d: kind %d", i, w, k);
        fail(m);
      }
      if (marker || e.len == 0 || k == 5) continue;
      const uint64_t a = k == 4 ? e.offs[w] + 0x2200000 : e.offs[w];
      if (a < lo || a + e.len > hi) {
        std::snprintf(m, sizeof m, "entry %d side %d: piece 0x%llx+0x%x outside the window", i, w,
                      static_cast<unsigned long long>(a), e.len);
        fail(m);
      }
      pieces.push_back({a, a + e.len, i, w});
    }
    if (!marker && e.len != 0 && (e.type[1] == 0 || e.type[1] == 4) && (e.len % 8 != 0 || e.offs[1] % 8 != 0)) {
      std::snprintf(m, sizeof m, "entry %d: register write 0x%llx+0x%x not 8-byte aligned", i,
                    static_cast<unsigned long long>(e.offs[1]), e.len);
      fail(m);
    }
    if (!marker && e.len != 0 && e.priv)
      for (int w = 0; w < 2; ++w)
        if (e.type[w] == 2 && e.offs[w] / 0x200000 != (e.offs[w] + e.len - 1) / 0x200000) {
          std::snprintf(m, sizeof m, "entry %d side %d: privileged host piece crosses a host page", i, w);
          fail(m);
        }
    if (e.type[0] == 5 || e.type[1] == 5) {
      if (!marker && e.len != 8) {
        std::snprintf(m, sizeof m, "entry %d: CR transfer of %u bytes", i, e.len);
        fail(m);
      }
    }
  }
  std::sort(pieces.begin(), pieces.end(), [](const Piece& x, const Piece& y) { return x.a < y.a; });
  for (size_t j = 1; j < pieces.size(); ++j)
    if (pieces[j].a < pieces[j - 1].b) {
      std::snprintf(m, sizeof m, "pieces of entries %d/%d and %d/%d overlap", pieces[j - 1].ent, pieces[j - 1].side,
                    pieces[j].ent, pieces[j].side);
      fail(m);
    }
  std::set<int> seen_slots;
  for (int card : node_list)
    each_ring(card, [&](int p, int c, int e, const wq_dma_desc_t* ring, const wq_dma_ctl_t& ctl) {
      if (ctl.enable == 0 && ctl.first != 0) {
        std::snprintf(m, sizeof m, "card %d ring p%d c%d e%d: disabled with first %llu", card, p, c, e,
                      static_cast<unsigned long long>(ctl.first));
        fail(m);
      }
      if (ctl.enable != 0 && empty(ring[ctl.first % 128])) {
        std::snprintf(m, sizeof m, "card %d ring p%d c%d e%d: enabled but empty at first", card, p, c, e);
        fail(m);
      }
      // Entries of this ring that reach this card as real transfers: the
      // ring part can hold no more (markers are removed).
      int real = 0;
      for (int i = 0; i < wq_dma_des_cnt; ++i) {
        const wq_dma_des_ent_t& x = wq_dma_des_ent[i];
        if (x.priv != p || (p == 0 && (x.core != c || x.eng != e))) continue;
        const bool other = x.mark[1] >= '0' && x.mark[1] <= '7' && x.mark[1] - '0' != card;
        if (len0_on || ((x.len & 0xf) != 0xf && !other)) ++real;
      }
      const std::vector<int> part = ring_part(ring, ctl);
      if (static_cast<int>(part.size()) > real) {
        std::snprintf(m, sizeof m, "card %d ring p%d c%d e%d: %zu descriptors for %d real transfers", card, p, c, e,
                      part.size(), real);
        fail(m);
      }
      for (int pos : part) {
        const wq_dma_desc_t& d = ring[pos];
        const uint32_t len = static_cast<uint32_t>(d.w[1]);
        if ((d.w[0] & 0xffffffffffff) != 1) {
          std::snprintf(m, sizeof m, "card %d ring p%d c%d e%d pos %d: word 0 %016llx not ready", card, p, c, e, pos,
                        static_cast<unsigned long long>(d.w[0]));
          fail(m);
        }
        if ((len & 0xf) == 0xf) {
          std::snprintf(m, sizeof m, "card %d ring p%d c%d e%d pos %d: marker length %x", card, p, c, e, pos, len);
          fail(m);
        }
        if (len % 4 != 0) {
          std::snprintf(m, sizeof m, "card %d ring p%d c%d e%d pos %d: length %u", card, p, c, e, pos, len);
          fail(m);
        }
        if (p == 0 && (d.w[1] >> 36 & 0x77) != 0) {
          std::snprintf(m, sizeof m, "card %d ring c%d e%d pos %d: user descriptor with space codes", card, c, e, pos);
          fail(m);
        }
      }
      // Every position, reached or not, holds only what a card's descriptor
      // register keeps: in word 0 the valid bit, status and exception bits,
      // in word 1 a length of whole 4-byte units (no marker).
      for (int pos = 0; pos < 128; ++pos) {
        if ((ring[pos].w[0] & 0x0000fffffffffff0ull) != 0) {
          std::snprintf(m, sizeof m, "card %d ring p%d c%d e%d pos %d: word 0 %016llx holds an entry number", card, p,
                        c, e, pos, static_cast<unsigned long long>(ring[pos].w[0]));
          fail(m);
        }
        if (ring[pos].w[1] % 4 != 0) {
          std::snprintf(m, sizeof m, "card %d ring p%d c%d e%d pos %d: word 1 %016llx holds a length the card cannot",
                        card, p, c, e, pos, static_cast<unsigned long long>(ring[pos].w[1]));
          fail(m);
        }
      }
    });
  return bad;
}

}  // namespace dma_check
