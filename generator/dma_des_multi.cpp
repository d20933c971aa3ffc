// Multi-card targets of the DMA test: the peer tables, the exclusive passes
// (one cycle through all DMA cards), the marks of the sides and the DMA
// addresses of other cards for user descriptors.
#include <algorithm>
#include <cstring>
#include <vector>

#include "dma_des_internal.h"

// Decides which other card each DMA card talks to and turns that choice into an address. dma_mltkx
// works by mode: -20 builds the peer rows, -10 prepares a pass, -1 picks any DMA card, 0 to 7
// draws a peer for that card. multi_marks stores the drawn peers per entry, peer_of reads them
// back and mlt_ladr finds the matching plan entry. In both row tables byte 0 is the peer count and
// the peers follow. g_pass survives between calls, so their order matters.
uint8_t wq_dmamlt_priv[8][9];
uint8_t wq_dmamlt_user[8][5][9];
uint8_t wq_dmamlt_entM[WQ_DMA_ENT_MAX][16];

namespace wqdes {
namespace {

// The pass in progress. last_mode starts negative so that the first exclusive draw builds a pass;
// peer 8 means none or already handed out, and count is what is left to draw.
struct Pass {
  int last_mode = -10;
  uint8_t count = 0;
  uint8_t peer[8] = {8, 8, 8, 8, 8, 8, 8, 8};
} g_pass;

bool parallel() { return (WQ_mode & 0x100) != 0; }

const uint8_t* row_of(int card, int priv, int space) {
  return priv ? wq_dmamlt_priv[card] : wq_dmamlt_user[card][space];
}
bool in_row(const uint8_t* row, int card) {
  for (int i = 0; i < row[0]; ++i)
    if (row[1 + i] == card) return true;
  return false;
}

// Walks from a random card to peers not yet targeted until it is back at its start, giving one
// ring in which each DMA card has one peer and is the peer of one card. With cards 0, 1, 2 and
// full rows, start 0 may pick 2; 2 then loses the visited 0 and picks 1; 1 closes with 0. An
// incomplete ring is thrown away and drawn again.
void build_pass(int32_t* seed, int priv, int space) {
  const std::vector<int>& dma = node_dma;
  for (int x : dma)
    if (row_of(x, priv, space)[0] == 0)
      // A card with no reachable peer can close no cycle: the walk would
      // restart for ever.
      wqdma::fatal_runlog(1, "@@@ ERROR no peer card for the exclusive pass : card=%d space=%d %s:%s(%d) @@@\n", x,
                          space, "dma_mltkx", SRC, __LINE__);
  for (int attempt = 0;; ++attempt) {
    if (attempt == 100000)
      wqdma::fatal_runlog(1, "@@@ ERROR exclusive pass not found : space=%d %s:%s(%d) @@@\n", space, "dma_mltkx",
                          SRC, __LINE__);
    std::memset(g_pass.peer, 8, sizeof g_pass.peer);
    g_pass.count = 0;
    bool visited[8] = {}, targeted[8] = {};
    std::vector<int> cand;
    for (int x : dma)
      if (row_of(x, priv, space)[0] != 0) cand.push_back(x);
    int x = cand[draw(seed, 0, static_cast<uint32_t>(cand.size()) - 1)];
    for (;;) {
      const uint8_t* row = row_of(x, priv, space);
      std::vector<int> elig;
      for (int i = 0; i < row[0]; ++i)
        if (!targeted[row[1 + i]]) elig.push_back(row[1 + i]);
      // Of the untargeted cards only the start can be visited already. Dropping it while another
      // choice exists keeps the ring from closing early; as the single choice it stays, since the
      // last step needs it.
      if (elig.size() >= 2) {
        std::vector<int> fresh;
        for (int y : elig)
          if (!visited[y]) fresh.push_back(y);
        elig = fresh;
      }
      if (visited[x] || elig.empty()) break;
      const int y = elig[draw(seed, 0, static_cast<uint32_t>(elig.size()) - 1)];
      g_pass.peer[x] = static_cast<uint8_t>(y);
      visited[x] = true;
      targeted[y] = true;
      x = y;
    }
    bool all = true;
    for (int c : dma) all = all && g_pass.peer[c] != 8;
    if (all) break;
  }
  g_pass.count = static_cast<uint8_t>(dma.size());
}

void build_priv() {
  std::memset(wq_dmamlt_priv, 0, sizeof wq_dmamlt_priv);
  for (int x : node_dma)
    for (int y : node_dma)
      if (y != x) {
        uint8_t* r = wq_dmamlt_priv[x];
        r[1 + r[0]++] = static_cast<uint8_t>(y);
      }
}

// Needs the priv rows: each open space first gets one peer per card from an exclusive pass over
// them, then random missing peers are added.
void build_user(int32_t* seed) {
  std::memset(wq_dmamlt_user, 0, sizeof wq_dmamlt_user);
  const bool kxr = yes(Parameter.dmakxr), cr = yes(Parameter.dma_cr), par = parallel();
  // Same order as wq_dma_space_index: kinds 6, 4, 5 and 0.
  const bool enabled[4] = {true, kxr && !par, cr && !par, (kxr || cr) && !par};
  for (int s = 0; s < 4; ++s) {
    dma_mltkx(seed, -10, 1, 0, 0);
    if (!enabled[s]) continue;
    for (int x : node_dma) {
      const int y = dma_mltkx(seed, x, 1, 1, 0);
      uint8_t* r = wq_dmamlt_user[x][s];
      r[0] = 1;
      r[1] = static_cast<uint8_t>(y);
    }
  }
  const int n = static_cast<int>(node_dma.size());
  for (int x : node_dma) {
    int j = 0;
    for (int s = 0; s < 4; ++s) j += wq_dmamlt_user[x][s][0] != 0;
    // Fills each open row to all n - 1 other cards: four spaces and eight cards give min(28, 189)
    // - 4 = 24 more.
    const int more = std::min(j * (n - 1), 189) - j;
    for (int a = 0; a < more; ++a) {
      std::vector<int> rows;
      for (int s = 0; s < 4; ++s)
        if (wq_dmamlt_user[x][s][0] != 0 && wq_dmamlt_user[x][s][0] < n - 1) rows.push_back(s);
      if (rows.empty()) break;
      uint8_t* r = wq_dmamlt_user[x][rows[draw(seed, 0, static_cast<uint32_t>(rows.size()) - 1)]];
      std::vector<int> missing;
      for (int y : node_dma)
        if (y != x && !in_row(r, y)) missing.push_back(y);
      const int y = missing[draw(seed, 0, static_cast<uint32_t>(missing.size()) - 1)];
      r[1 + r[0]++] = static_cast<uint8_t>(y);
    }
  }
  // mlt_plan puts the position in this sorted row into its tag, so a later change of order would
  // find another plan entry.
  for (int x : node_dma)
    for (int s = 0; s < 4; ++s) std::sort(wq_dmamlt_user[x][s] + 1, wq_dmamlt_user[x][s] + 1 + wq_dmamlt_user[x][s][0]);
}

// Index of the plan entry that mlt_ladr uses.
int mlt_plan(int card, int peer, int space) {
  const uint8_t* row = wq_dmamlt_user[card & 7][space & 3];
  int pos = -1;
  for (int i = 0; i < row[0]; ++i)
    if (row[1 + i] == peer) pos = i;
  if (pos < 0)
    wqdma::fatal_runlog(1, "@@@ ERROR Not_found MULTI_DMAATB# : type = %d  @@@ %s:%s(%d)\n", space, "mlt_ladr", SRC,
                        __LINE__);
  // Space 1 and position 2 give 0xf23000000000. The mask below compares just these fields and
  // ignores the offset bits.
  const uint64_t tag = 0xf00000000000ull | static_cast<uint64_t>(space) << 41 | static_cast<uint64_t>(pos + 1) << 36;
  for (int i = 0; i < 256; ++i)
    if (wq_dma_atb_pgm[i].used && (wq_dma_atb_pgm[i].ladr & 0xf7f000000000ull) == tag) return i;
  wqdma::fatal_runlog(1, "@@@ ERROR Not_found MULTI_DMAATB# : ladrM = 0x%016llx @@@ %s:%s(%d)\n",
                      static_cast<unsigned long long>(tag), "mlt_ladr", SRC, __LINE__);
}

// The user rows of some DMA card miss the space: no peer can be reached.
bool space_unreachable(int kind) {
  const int s = wq_dma_space_index(kind);
  for (int x : node_dma)
    if (wq_dmamlt_user[x][s][0] == 0) return true;
  return false;
}

}  // namespace

int peer_of(int n, int side, int card) {
  const int p = wq_dmamlt_entM[n][side * 8 + (card & 7)];
  return p < 8 ? p : -1;
}

void multi_reset() { g_pass = Pass{}; }

// won() draws only if the tests before it pass, so reordering these conditions shifts the seed for
// everything that follows.
void multi_marks(int32_t* seed, int n) {
  wq_dma_des_ent_t& e = wq_dma_des_ent[n];
  const bool par = parallel();
  auto won = [&] { return lot_pick(seed) == 1; };
  if (e.type[0] != 2 && (e.type[0] == 6 || !par) && won()) e.mark[0] = 'M';
  if (e.type[1] == 2) {
    const int card = par ? node_list.front() : dma_mltkx(seed, -1, 0, 0, 0);
    e.mark[1] = static_cast<char>('0' + card);
  } else if ((e.type[1] == 6 || !par) && won()) {
    e.mark[1] = 'M';
  }
  // A user side whose space reaches no other card stays on its own card
  // (the exclusive pass over an empty row could never end).
  for (int w = 0; w < 2; ++w)
    if (e.mark[w] == 'M' && e.priv == 0 && space_unreachable(e.type[w])) e.mark[w] = '_';
  if (e.mark[0] == 'M') {
    // A register source read from another card must be 8-byte aligned in offset and length: offset
    // 0x1004 with length 16 goes back to '_'.
    if (sw.multiread4b != 0 && is_reg(e.type[0]) && e.len != 0 && (e.offs[0] % 8 != 0 || e.len % 8 != 0))
      e.mark[0] = '_';
  }
  if (e.mark[0] == 'M') {
    // Several cards may read the same peer, except for kind 5 with offset bits 8 to 11 set.
    const int excl = (e.type[0] == 5 && ((e.offs[0] >> 8) & 0xf) != 0) ? 1 : 0;
    dma_mltkx(seed, -10, e.priv, excl, e.type[0]);
    for (int x : node_dma) wq_dmamlt_entM[n][x] = static_cast<uint8_t>(dma_mltkx(seed, x, e.priv, excl, e.type[0]));
  }
  if (e.mark[1] == 'M') {
    // Destinations are always exclusive, so no two cards write to the same peer. The loop draws
    // for every DMA card and thereby empties the pass.
    dma_mltkx(seed, -10, e.priv, 1, e.type[1]);
    for (int x : node_dma) wq_dmamlt_entM[n][8 + x] = static_cast<uint8_t>(dma_mltkx(seed, x, e.priv, 1, e.type[1]));
  }
}

}  // namespace wqdes

using namespace wqdes;

// The number shifted by 41 is the space code in an address. Kind 2 falls to the default and shares
// space 0 with kind 6.
int wq_dma_space_index(int kind) {
  switch (kind) {
    case 6: return 0;
    case 4: return 1;
    case 5: return 2;
    case 0: return 3;
    default: return 0;
  }
}

int dma_mltkx(int32_t* seed, int mode, int priv, int exclusive, int kind) {
  const int n = static_cast<int>(node_dma.size());
  if (n < 2) return -1;
  int result = -1;
  if (mode == -20) {
    if (priv)
      build_priv();
    else
      build_user(seed);
  } else if (mode == -10) {
    // The previous pass must be used up, or its leftover peers would mix with the next one.
    if (g_pass.count != 0)
      wqdma::fatal_runlog(1, "@@@ ERROR local_refere.num = %d %s:%s(%d) @@@\n", g_pass.count, "dma_mltkx", SRC,
                          __LINE__);
  } else if (mode == -1) {
    result = node_dma[draw(seed, 0, static_cast<uint32_t>(n) - 1)];
  } else if (mode >= 0 && mode < 8) {
    const int space = wq_dma_space_index(kind);
    if (!exclusive) {
      const uint8_t* row = row_of(mode, priv, space);
      if (row[0] != 0) result = row[1 + draw(seed, 0, row[0] - 1u)];
    } else {
      // A negative last_mode marks the first draw after a preparing call; later draws continue the
      // same pass.
      if (g_pass.last_mode < 0) build_pass(seed, priv, space);
      if (!priv && g_pass.count == 0)
        wqdma::fatal_runlog(1, "@@@ ERROR local_refere.num=0 %s:%s(%d) @@@\n", "dma_mltkx", SRC, __LINE__);
      if (g_pass.peer[mode] == 8 || g_pass.count == 0)
        wqdma::fatal_runlog(1, "@@@ ERROR not found other node %s:%s(%d) @@@\n", "dma_mltkx", SRC, __LINE__);
      result = g_pass.peer[mode];
      // An emptied slot makes a second draw for the same card in one pass fatal.
      g_pass.peer[mode] = 8;
      --g_pass.count;
    }
  }
  g_pass.last_mode = mode;
  return result;
}

// Replaces the row position in bits 36 to 40 by the peer's card number: 0xf23000000000 with peer 5
// becomes 0xf25000000000. Taking off offs gives the address of offset 0, to which the caller adds
// the entry's own offset.
uint64_t mlt_ladr(int32_t* /*seed*/, int card, int peer, int space) {
  const wq_dma_atb_pgm_t& p = wq_dma_atb_pgm[mlt_plan(card, peer, space)];
  return ((p.ladr & ~(0x1full << 36)) | static_cast<uint64_t>(peer & 0x1f) << 36) - p.offs;
}

namespace wqdes {
int mlt_plan_index(int card, int peer, int space) { return mlt_plan(card, peer, space); }
}  // namespace wqdes
