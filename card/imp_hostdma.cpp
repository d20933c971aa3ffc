// Host-memory DMA through the card: blocks between a card and its image
// moved by the card's privileged engine, through the pinned host pages.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <unistd.h>

#include "kx_simcard.h"
#include "wq_card_run.h"
#include "wq_dma.h"
#include "wq_driver.h"
#include "wq_setenv.h"
#include "wq_target.h"
#include "zr_node.h"

#define WQ_AT __func__, "imp_hostdma", __LINE__

namespace {

constexpr int QUEUE = 128;
constexpr uint64_t OTHER_CARD = 0xF000000000000000ULL;
constexpr uint64_t ADDR48 = 0xFFFFFFFFFFFFULL;

struct Queue {
  uint64_t desc[QUEUE][4] = {};
  int alt_kind[QUEUE] = {};
  uint64_t alt_addr[QUEUE] = {};
  int target[QUEUE] = {};
  int count = 0;
  int exec = 0;  // the card that executes the queued entries
  uint64_t ctl[2] = {};
};
Queue q;

uint64_t kind_field(int dst, int src) {
  return (static_cast<uint64_t>(dst & 7) << 36) | (static_cast<uint64_t>(src & 7) << 40);
}
int dst_kind(int i) { return static_cast<int>((q.desc[i][1] >> 36) & 7); }
int src_kind(int i) { return static_cast<int>((q.desc[i][1] >> 40) & 7); }
uint64_t length(int i) { return q.desc[i][1] & 0xFFFFFFFFULL; }

Node* image_of(Node* node, int card) {
  if (card >= 0 && card < 8 && node->peers[card] != nullptr) return node->peers[card];
  return card == node->card ? node : nullptr;
}

[[noreturn]] void fatal_type(unsigned type) {
  logdma("@@@ ERROR TYPE : 0x%X not supported @@@ %s:%s(%d)\n", type, WQ_AT);
  exit_PVQ();
  wq_exit(1);
}


// Card memory of an image, 8 bytes at a time; never-written bytes read 0x01.
void image_mem_read(Node* n, uint64_t addr, uint8_t* out, uint64_t len) {
  Memory* m = n->memory;
  while (len > 0) {
    const uint64_t off = addr & (Page::SIZE - 1);
    const uint64_t chunk = std::min(len, Page::SIZE - off);
    const Page* p = m->find_page((addr & Memory::ADDRESS_MASK) >> Memory::PAGE_SHIFT);
    if (p)
      std::memcpy(out, p->data + off, chunk);
    else
      std::memset(out, 0x01, chunk);
    out += chunk;
    addr += chunk;
    len -= chunk;
  }
}

void image_mem_write(Node* n, uint64_t addr, const uint8_t* in, uint64_t len) {
  Memory* m = n->memory;
  while (len > 0) {
    const uint64_t off = addr & (Page::SIZE - 1);
    const uint64_t chunk = std::min(len, Page::SIZE - off);
    Page* p = m->get_or_make_page((addr & Memory::ADDRESS_MASK) >> Memory::PAGE_SHIFT);
    if (p) {
      std::memcpy(p->data + off, in, chunk);
      p->mark(off, chunk);
    }
    in += chunk;
    addr += chunk;
    len -= chunk;
  }
}

// The register bytes of the image at a card-side address; a part beyond the
// area is neither read nor written (with a line).
uint8_t* image_regs(Node* n, uint64_t addr, int kind, uint64_t len) {
  uint64_t room = 0;
  uint8_t* p = n ? svr_image_place(n, addr, kind, &room) : nullptr;
  if (p == nullptr || room < len) {
    std::printf("WQ: [Error] register range 0x%016llx +0x%llx (kind %d) lies outside the image %s:%s(%d)\n",
                static_cast<unsigned long long>(addr), static_cast<unsigned long long>(len), kind, WQ_AT);
    return nullptr;
  }
  return p;
}

// Writes the queued descriptors, their card side from the alternative, to
// the executing card's privileged ring.
void write_descriptors(int n, int exec_card) {
  CardRegisterRun run;  // the engine is off: nothing here waits for it
  for (int i = 0; i < n; ++i) {
    uint64_t w[4] = {q.desc[i][0], q.desc[i][1], q.desc[i][2], q.desc[i][3]};
    if (dst_kind(i) != 2) {
      w[1] = (w[1] & ~(7ULL << 36)) | (static_cast<uint64_t>(q.alt_kind[i] & 7) << 36);
      w[3] = (w[3] & ~ADDR48) | (q.alt_addr[i] & ADDR48);
    } else {
      w[1] = (w[1] & ~(7ULL << 40)) | (static_cast<uint64_t>(q.alt_kind[i] & 7) << 40);
      w[2] = (w[2] & ~ADDR48) | (q.alt_addr[i] & ADDR48);
    }
    for (int k = 3; k >= 0; --k) svr_write(svra::DMADESP(i, k), w[k], exec_card);
  }
}

void execute_batch(Node* node, int exec_card) {
  const int n = q.count;
  const wq_dma_vh_map_t& map = wq_dma_vh_map_imp;
  // 1. uploads: stage the image into the host pages
  for (int i = 0; i < n; ++i) {
    if (src_kind(i) != 2) continue;
    Node* img = image_of(node, q.target[i]);
    uint8_t* page = reinterpret_cast<uint8_t*>(map.vaddr[i]);
    const uint64_t dst = q.desc[i][3] & ADDR48, len = length(i);
    if (img == nullptr) continue;
    if (dst_kind(i) == 6) {
      image_mem_read(img, dst, page, len);
      if (i == n - 1) q.desc[i][1] |= 1ULL << 35;
    } else if (const uint8_t* r = image_regs(img, dst, dst_kind(i), len)) {
      std::memcpy(page, r, len);
    }
  }
  // 2. descriptors, card side from the alternative
  write_descriptors(n, exec_card);
  // 3. start
  Node* sim = kxsim_find_node(exec_card);
  const long long limit = static_cast<long long>(WQ_data_acc_wait & 0xFFFF);
  const long long sleep_us = static_cast<long long>(WQ_data_acc_wait >> 16);
  // A simulated card's pass is run here, by the thread that would only wait
  // for it: the host pages just filled stay in this processor's caches, and
  // no hand-off to the engine's thread is paid per batch.
  const bool run_here = sim != nullptr && limit != 0;
  if (run_here) sim->claim_dma_pass();
  q.ctl[0] = (q.ctl[0] & ~3ULL) | 1;
  svr_write(svra::DMACTLP(1), q.ctl[1], exec_card);
  svr_write(svra::DMACTLP(0), q.ctl[0], exec_card);
  // 4. bounded wait
  if (limit != 0) {
    bool done[QUEUE] = {};
    int previous = -1;
    // A simulated card signals every pass its engine ends: a sleep ends at
    // the first pass ended after the status pass before it, which the next
    // status pass then sees. A card without that signal is slept for in full.
    if (run_here) sim->run_dma_pass();
    for (long long pass = 1;; ++pass) {
      int busy = 0;
      const uint64_t seen = sim ? sim->dma_pass_count() : 0;
      // Word by word, each read on its own: the engine may start its pass
      // between two of them (a pass that kept the lock throughout would
      // leave the engine waiting, and the wait sleeping, at every batch).
      for (int i = 0; i < n; ++i) {
        if (done[i]) continue;
        const uint64_t s = svr_read(svra::DMADESP(i, 0), exec_card) & 0xF;
        if (s == 0 || s == 0xE)
          done[i] = true;
        else
          ++busy;
      }
      std::printf("_PRINT_ node_id=%d wait=%lld/%lld dmaexe=%d/%d %s:%s(%d)\n", node->card, pass, limit, busy, n,
                  WQ_AT);
      if (busy == 0) break;
      if (busy == previous) {
        if (sim)
          sim->wait_dma_pass(seen, std::chrono::microseconds(sleep_us));
        else
          ::usleep(static_cast<useconds_t>(sleep_us));
        std::printf("_PRINT_ usleep(%lld) %s:%s(%d)\n", sleep_us, WQ_AT);
      }
      previous = busy;
      if (pass + 1 > limit) {
        char line[256];
        std::snprintf(line, sizeof line, "WQ: [Error] WQ_VHM_DMA Timeout %0.3fs %s:%s(%d)\n",
                      static_cast<double>(sleep_us) * static_cast<double>(limit) / 1000000.0, WQ_AT);
        card_run_log_line(line);
        q.count = 0;
        exit_PVQ();
        wq_exit(1);
      }
    }
  }
  // 5. engine off
  const uint64_t c0 = svr_read(svra::DMACTLP(0), exec_card);
  svr_write(svra::DMACTLP(0), c0 & ~1ULL, exec_card);
  // 6. downloads: host pages into the image
  for (int i = 0; i < n; ++i) {
    if (dst_kind(i) != 2) continue;
    Node* img = image_of(node, q.target[i]);
    const uint8_t* page = reinterpret_cast<const uint8_t*>(map.vaddr[i]);
    const uint64_t src = q.desc[i][2] & ADDR48, len = length(i);
    if (img == nullptr) continue;
    if (src_kind(i) == 6)
      image_mem_write(img, src, page, len);
    else if (uint8_t* r = image_regs(img, src, src_kind(i), len))
      std::memcpy(r, page, len);
  }
  q.count = 0;
}

// The card whose engine moves a request. In the parallel DMA mode the first
// card of the run moves the requests that name a card by its bus address; a
// request on a card's own address space is always moved by that card, since
// another card's engine would reach its own memory and registers instead.
int executing_card(Node* node, unsigned long long adr) {
  if (adr < OTHER_CARD) return node->card;
  if ((WQ_mode & 0x100) && !node_list.empty()) return node_list.front();
  return node->card;
}

}  // namespace

int wq_vhm_dma_queued() { return q.count; }

void wq_vhm_dma(Node* node, unsigned long long adr, unsigned long long siz, unsigned char dir, unsigned char type) {
  if (node == nullptr) return;
  if (type == 0xFF) {
    if (adr >= OTHER_CARD) fatal_type(type);
    if (q.count > 0) execute_batch(node, q.exec);
    return;
  }
  std::printf("_PRINT_ node_id=%d adr=0x%016llx siz = %9lld %6.0fKB %5.1fMB %s:%s(%d)\n", node->card, adr,
              static_cast<long long>(siz), static_cast<double>(siz) / 1024, static_cast<double>(siz) / 1048576,
              WQ_AT);
  if (siz == 0) return;
  int target = node->card;
  int alt_kind = type;
  uint64_t local = adr, alt = adr;
  if (adr >= OTHER_CARD) {
    target = static_cast<int>((adr >> 52) & 0x1F);
    local = adr & 0xFFFFFFFFFFFFFULL;
    int slot;
    if (type == 6)
      slot = 0;
    else if (type == 0)
      slot = 1;
    else if (type == 4)
      slot = 3;
    else
      fatal_type(type);
    alt_kind = 2;
    alt = (target < 8 ? wq_dma_bar.addr[target][slot] : 0) + local;
  }
  const wq_dma_vh_map_t& map = wq_dma_vh_map_imp;
  // Entry i bounces through host page i, so a batch has at most as many
  // entries as the map has pages.
  const int room = std::min(QUEUE, static_cast<int>(map.count));
  if (room <= 0 || map.page_size == 0) {
    std::printf("WQ: [Error] no pinned host page for the DMA of 0x%016llx (0x%llx bytes): not moved %s:%s(%d)\n",
                adr, siz, WQ_AT);
    return;
  }
  const int exec = executing_card(node, adr);
  // Entries queued for another card's engine go first.
  if (q.count > 0 && q.exec != exec) execute_batch(node, q.exec);
  q.exec = exec;
  {
    std::lock_guard<CardMutex> lock(wq_card_mutex());  // the sweeper counts its accesses too
    ByteCounter += siz;
  }
  uint64_t remaining = siz;
  while (remaining > 0) {
    if (q.count >= room) execute_batch(node, exec);
    const int i = q.count;
    const uint64_t len = std::min<uint64_t>(remaining, map.page_size);
    const uint64_t host = map.dma[i];
    // The upper 16 bits of the address words stay as they were.
    q.desc[i][0] = 1;
    if (dir == 0) {
      q.desc[i][1] = len | kind_field(2, type);
      q.desc[i][2] = (q.desc[i][2] & ~ADDR48) | (local & ADDR48);
      q.desc[i][3] = (q.desc[i][3] & ~ADDR48) | (host & ADDR48);
    } else {
      q.desc[i][1] = len | kind_field(type, 2);
      q.desc[i][2] = (q.desc[i][2] & ~ADDR48) | (host & ADDR48);
      q.desc[i][3] = (q.desc[i][3] & ~ADDR48) | (local & ADDR48);
    }
    q.alt_kind[i] = alt_kind;
    q.alt_addr[i] = alt;
    q.target[i] = target;
    ++q.count;
    local += len;
    alt += len;
    remaining -= len;
    if (q.count >= room) execute_batch(node, exec);
  }
}
