// Host memory of the DMA and host-memory-access tests: the card-side data
// image, three complemented big-endian host images, and the pinned host
// pages that the card's DMA reaches.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <utility>
#include <vector>

#include "dma_common.h"
#include "kxdl.h"
#include "wq_dma.h"
#include "wq_driver.h"
#include "wq_parm.h"
#include "wq_rand.h"
#include "wq_virt2phys.h"
#include "zr_api.h"

uint8_t* dma_vh_area_ref;
uint8_t* dma_vh_area_imp;
uint8_t* dma_vh_area_adf;
uint32_t* dma_random_data;
uint64_t dma_vh_adr_ref[2], dma_vh_adr_imp[2], dma_vh_adr_adf[2];
uint64_t hma_vh_adr_ref[2], hma_vh_adr_imp[2], hma_vh_adr_adf[2];
wq_dma_vh_map_t wq_dma_vh_map_imp;
wq_vh_map_sys_t wq_vh_map_sys;

namespace {

constexpr const char* SRC = "dma_host_mem";
constexpr uint64_t CHUNK = 0x200000;  // commit granularity
constexpr uint64_t BASE_ALIGN = 0x10000000;

// One lazily reserved array: address space first (read-only, so strict
// overcommit does not charge it), read-write chunks as cases write them.
struct Reserved {
  uint8_t* start = nullptr;
  uint64_t bytes = 0;
  std::vector<bool> rw;
};
Reserved g_area[4];  // ref, imp, adf, card-side data

// `bytes` of address space starting at a 256 MiB boundary, so the working
// base is the start and the alignment slack behind the used part is never
// reserved at all (it counts against an address-space limit).
bool reserve(Reserved& r, uint64_t bytes) {
  if (r.start != nullptr) return true;
  const uint64_t span = bytes + BASE_ALIGN;
  void* p = mmap(nullptr, span, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
  const uint64_t a = reinterpret_cast<uint64_t>(p);
  const uint64_t s = (a + BASE_ALIGN - 1) & ~(BASE_ALIGN - 1);
  if (s > a) munmap(p, s - a);
  if (a + span > s + bytes) munmap(reinterpret_cast<void*>(s + bytes), a + span - (s + bytes));
  r.start = reinterpret_cast<uint8_t*>(s);
  r.bytes = bytes;
  r.rw.assign((bytes + CHUNK - 1) / CHUNK, false);
  return true;
}

bool commit(Reserved& r, uint64_t off, uint64_t len) {
  if (len == 0) return true;
  if (off > r.bytes || len > r.bytes - off) return false;
  for (uint64_t c = off / CHUNK; c <= (off + len - 1) / CHUNK; ++c) {
    if (r.rw[c]) continue;
    const uint64_t a = c * CHUNK;
    const uint64_t n = a + CHUNK <= r.bytes ? CHUNK : r.bytes - a;
    if (mprotect(r.start + a, n, PROT_READ | PROT_WRITE) != 0) return false;
    r.rw[c] = true;
  }
  return true;
}

uint8_t* working_base(const uint8_t* start) {
  const uint64_t a = reinterpret_cast<uint64_t>(start);
  return reinterpret_cast<uint8_t*>((a + BASE_ALIGN - 1) & ~(BASE_ALIGN - 1));
}

void* sys_map(uint64_t size, bool huge) {
  return mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | (huge ? MAP_HUGETLB : 0), -1,
              0);
}
int sys_lock(void* addr, uint64_t size) { return mlock(addr, size); }

bool g_map_built = false;
bool g_fallback = false;  // the map could not be built: the slow path for the rest of the process
bool g_short_map = false;  // a map of 4 KiB pages: it ends inside the DMA window
const char* g_map_name = "2MB";

// What this unit registered with the nodes at the last case: ranges of the
// reference image (reference nodes) and of the implementation image and the
// pinned pages (implementation-side nodes).
std::vector<std::pair<uint64_t, uint64_t>> g_reg_ref, g_reg_imp;

void for_nodes(void (*fn)(Node*, uint64_t, uint64_t), Node* const* nodes,
               const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
  for (int c = 0; c < 8; ++c)
    if (nodes[c] != nullptr)
      for (const auto& [a, n] : ranges) fn(nodes[c], a, n);
}
void unreg(Node* node, uint64_t a, uint64_t) { zrsim_unregister_host_memory(node, reinterpret_cast<void*>(a)); }
void reg(Node* node, uint64_t a, uint64_t n) { zrsim_register_host_memory(node, reinterpret_cast<void*>(a), n); }

void register_case(uint64_t i0, uint64_t i1, uint64_t nk) {
  for_nodes(unreg, ref_n, g_reg_ref);
  for_nodes(unreg, imp_n, g_reg_imp);
  g_reg_ref.clear();
  g_reg_imp.clear();
  auto add = [&](std::vector<std::pair<uint64_t, uint64_t>>& v, uint64_t base) {
    if (i1 > i0) v.emplace_back(base + 4 * i0, 4 * (i1 - i0));
    if (nk != 0) v.emplace_back(base + DMA_HMA_OFFSET, 4 * nk);
  };
  add(g_reg_ref, dma_vh_adr_ref[0]);
  add(g_reg_imp, dma_vh_adr_imp[0]);
  for (int i = 0; i < wq_dma_vh_map_imp.count; ++i)
    g_reg_imp.emplace_back(wq_dma_vh_map_imp.vaddr[i], wq_dma_vh_map_imp.page_size);
  // Only cards in use take the buffers.
  Node* ref_use[8] = {};
  Node* imp_use[8] = {};
  for (int c : node_list)
    if (c >= 0 && c < 8) {
      ref_use[c] = ref_n[c];
      imp_use[c] = imp_n[c];
    }
  for_nodes(reg, ref_use, g_reg_ref);
  for_nodes(reg, imp_use, g_reg_imp);
}

inline uint32_t host_word(uint32_t x, bool tag, uint32_t tag_byte) {
  const uint32_t v = __builtin_bswap32(~x);  // complement, most significant byte first
  return tag ? (v & 0x00ffffffu) | (tag_byte << 24) : v;
}

// The three host images of model[0..n).
void host_images(const uint32_t* model, uint32_t* r, uint32_t* m, uint32_t* f, uint64_t n, bool tag,
                 uint32_t tag_byte) {
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t h = host_word(model[i], tag, tag_byte);
    r[i] = h;
    m[i] = h;
    f[i] = h;
  }
}
__attribute__((target("avx2"))) void host_images_avx2(const uint32_t* model, uint32_t* r, uint32_t* m, uint32_t* f,
                                                       uint64_t n, bool tag, uint32_t tag_byte) {
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t h = host_word(model[i], tag, tag_byte);
    r[i] = h;
    m[i] = h;
    f[i] = h;
  }
}
const bool images_avx2 = __builtin_cpu_supports("avx2");

// Draws n words from the cell into model[0..n) and the three images; returns
// the last value drawn (the cell's new value).
uint32_t fill(uint32_t cell, uint32_t* model, uint32_t* r, uint32_t* m, uint32_t* f, uint64_t n, bool tag,
              uint32_t tag_byte) {
  cell = wq_rand_fill(model, n, cell);
  (images_avx2 ? host_images_avx2 : host_images)(model, r, m, f, n, tag, tag_byte);
  return cell;
}

uint32_t* word_at(uint64_t addr) { return reinterpret_cast<uint32_t*>(addr); }

// One page of the map: mapped, then locked.  Null on failure (lines printed).
void* get_map(const char* name, uint64_t size, int number) {
  const bool huge = std::strcmp(name, "4KB") != 0;
  void* p = (wq_vh_map_sys.map != nullptr ? wq_vh_map_sys.map : sys_map)(size, huge);
  if (p == MAP_FAILED || p == nullptr) {
    std::printf("@@@ ERROR mmap() failed %sx%d : %s %s:%s(%d) @@@\n", name, number, std::strerror(errno), "get_map",
                SRC, __LINE__);
    return nullptr;
  }
  if ((wq_vh_map_sys.lock != nullptr ? wq_vh_map_sys.lock : sys_lock)(p, size) != 0) {
    std::printf("@@@ ERROR mlock() failed %sx%d : %s %s:%s(%d) @@@\n", name, number, std::strerror(errno), "get_map",
                SRC, __LINE__);
    if (munmap(p, size) != 0)
      std::printf("@@@ ERROR munmap() failed %sx%d : %s %s:%s(%d) @@@\n", name, number, std::strerror(errno),
                  "get_map", SRC, __LINE__);
    return nullptr;
  }
  return p;
}

// Host-memory-access tests off host memory: HMAVHM=NO, and HMAKXM=YES when
// no other space is left to them; the warning of the one case or the other.
void host_memory_access_off(const char* with_hmakxm, const char* without) {
  Parameter.hmavhm = pv::NO;
  const bool none_left = Parameter.hmakxm == pv::NO && Parameter.hmakxr == pv::NO;
  if (none_left) Parameter.hmakxm = pv::YES;
  wqdma::run_log(none_left ? with_hmakxm : without, "Make_DMA_Data", SRC, __LINE__);
}

void fallback_parameters() {
  WQ_data_acc_mode = 0;
  Parameter.dmavhm = pv::NO;
  host_memory_access_off("@@@ WQ WARNING : cannot allocate huge pages. changed to DMAVHM=NO, HMAVHM=NO, HMAKXM=YES, "
                         "and slow speed transfer mode. %s:%s(%d) @@@\n",
                         "@@@ WQ WARNING : cannot allocate huge pages. changed to DMAVHM=NO, HMAVHM=NO, and slow speed "
                         "transfer mode. %s:%s(%d) @@@\n");
}

// A map of 4 KiB pages covers part of the DMA window only, none of the
// host-memory-access window: the card finds no page where the host-memory
// instructions of a core whose SR13 names host memory go, while the
// reference reaches its image, so those tests go to card memory instead.
void short_map_parameters() {
  if (Parameter.hmavhm == pv::NO) return;
  host_memory_access_off("@@@ WQ WARNING : 4KB host pages do not cover the host memory access area. changed to "
                         "HMAVHM=NO, HMAKXM=YES. %s:%s(%d) @@@\n",
                         "@@@ WQ WARNING : 4KB host pages do not cover the host memory access area. changed to "
                         "HMAVHM=NO. %s:%s(%d) @@@\n");
}

void fallback(uint64_t ps) {
  g_fallback = true;
  fallback_parameters();
  wq_dma_vh_map_t& t = wq_dma_vh_map_imp;
  t.count = 0;
  t.page_size = ps;
  t.total = 0;
  t.conti = ps;
}

// A page could not be mapped, locked or pinned: fatal when pinning failures
// are, otherwise the slow path.
void map_failed(uint64_t ps) {
  if (WQ_mode & 0x10)
    wqdma::fatal_runlog(1, "@@@ WQ ERROR : cannot allocate huge pages. %s:%s(%d) @@@\n", "Make_DMA_Data", SRC,
                        __LINE__);
  fallback(ps);
}

void build_map() {
  const bool four = wq_dma_vh_map_4kb();
  const uint64_t ps = four ? 0x1000 : 0x200000;
  g_map_name = four ? "4KB" : "2MB";
  if (nohp) {
    fallback(ps);
    return;
  }
  void* pages[WQ_DMA_VH_MAP_PAGES];
  for (int k = 0; k < WQ_DMA_VH_MAP_PAGES; ++k) {
    pages[k] = get_map(g_map_name, ps, k + 1);
    if (pages[k] == nullptr) {
      if (WQ_mode & 0x10) map_failed(ps);
      for (int j = 0; j < k; ++j) del_map(g_map_name, ps, reinterpret_cast<uint64_t>(pages[j]));
      map_failed(ps);
      return;
    }
  }
  wq_dma_vh_map_t& t = wq_dma_vh_map_imp;
  t.page_size = ps;
  for (int i = 0; i < WQ_DMA_VH_MAP_PAGES; ++i)
    t.vaddr[i] = reinterpret_cast<uint64_t>(pages[four ? WQ_DMA_VH_MAP_PAGES - 1 - i : i]);
  const int card = node_list.empty() ? -1 : node_list.front();
  kxdl_handle_struct* h = card >= 0 && card < 8 ? wq_gFD[card] : nullptr;
  int run = 1;
  bool broken = false;
  for (int i = 0; i < WQ_DMA_VH_MAP_PAGES; ++i) {
    const unsigned long long d = virt2phys(t.vaddr[i], h, 0, card);
    if (d == WQ_V2P_FAIL) {
      // A failed pin is never a DMA address: undo the pins and the pages.
      wqdma::run_log("@@@ WQ ERROR : cannot pin host page %sx%d for DMA. %s:%s(%d) @@@\n", g_map_name, i + 1,
                     "Make_DMA_Data", SRC, __LINE__);
      if (WQ_mode & 0x10) map_failed(ps);
      virt2phys(0, h, 2, card);
      for (int j = 0; j < WQ_DMA_VH_MAP_PAGES; ++j) del_map(g_map_name, ps, t.vaddr[j]);
      map_failed(ps);
      return;
    }
    t.dma[i] = d;
    logdma("_PRINT_ wq_dma_vh_map_imp[%02d] = 0x%016llx", i, static_cast<unsigned long long>(t.vaddr[i]));
    logdma(" -> 0x%016llx", d);
    if (i > 0) {
      if (d == t.dma[i - 1] + ps) {
        if (!broken) ++run;
      } else {
        broken = true;
        logdma(" conti_count=%d", run);
      }
    }
    logdma(" %s:%s(%d)\n", "Make_DMA_Data", SRC, __LINE__);
  }
  t.count = WQ_DMA_VH_MAP_PAGES;
  t.total = WQ_DMA_VH_MAP_PAGES * ps;
  t.conti = static_cast<uint64_t>(run) * ps;
  if (four) {
    g_short_map = true;
    short_map_parameters();
  }
}

}  // namespace

void wq_dma_host_reserve() {
  // The images are used from their working base on: 1 GiB + 4 MiB of each.
  static const uint64_t sizes[4] = {DMA_VH_AREA_USED, DMA_VH_AREA_USED, DMA_VH_AREA_USED, DMA_RANDOM_DATA_BYTES};
  for (int k = 0; k < 4; ++k)
    if (!reserve(g_area[k], sizes[k]))
      wqdma::fatal_runlog(1, "@@@ WQ ERROR : cannot reserve 0x%llx bytes of host memory : %s %s:%s(%d) @@@\n",
                          static_cast<unsigned long long>(sizes[k]), std::strerror(errno), "Make_DMA_Data", SRC,
                          __LINE__);
  dma_vh_area_ref = g_area[0].start;
  dma_vh_area_imp = g_area[1].start;
  dma_vh_area_adf = g_area[2].start;
  dma_random_data = reinterpret_cast<uint32_t*>(g_area[3].start);
}

bool wq_dma_host_commit(void* addr, uint64_t len) {
  const uint8_t* a = static_cast<const uint8_t*>(addr);
  for (Reserved& r : g_area)
    if (r.start != nullptr && a >= r.start && a < r.start + r.bytes)
      return commit(r, static_cast<uint64_t>(a - r.start), len);
  return true;  // not an image: memory of the caller's own
}

void Make_DMA_Data() {
  wq_dma_host_reserve();
  uint8_t* const start[3] = {dma_vh_area_ref, dma_vh_area_imp, dma_vh_area_adf};
  uint64_t* const dma_rec[3] = {dma_vh_adr_ref, dma_vh_adr_imp, dma_vh_adr_adf};
  uint64_t* const hma_rec[3] = {hma_vh_adr_ref, hma_vh_adr_imp, hma_vh_adr_adf};
  uint8_t* base[3];
  for (int k = 0; k < 3; ++k) {
    base[k] = working_base(start[k]);
    dma_rec[k][0] = reinterpret_cast<uint64_t>(base[k]);
    dma_rec[k][1] = static_cast<uint64_t>(base[k] - start[k]);
    hma_rec[k][0] = dma_rec[k][0] + DMA_HMA_OFFSET;
    hma_rec[k][1] = dma_rec[k][1] + DMA_HMA_OFFSET;
  }

  // Both windows must stay inside their part of the images and the model.
  const uint64_t i0 = dmadat_offs / 4;
  const uint64_t end = dmadat_offs + dmadat_size;
  const uint64_t i1 = end / 4;
  if (end < dmadat_offs || end > DMA_HMA_OFFSET || hma_test_sz > DMA_RANDOM_DATA_BYTES - DMA_HMA_OFFSET)
    wqdma::fatal_runlog(1,
                        "@@@ WQ ERROR : DMA window 0x%llx+0x%llx or HMA size 0x%llx beyond the host images. "
                        "%s:%s(%d) @@@\n",
                        static_cast<unsigned long long>(dmadat_offs), static_cast<unsigned long long>(dmadat_size),
                        static_cast<unsigned long long>(hma_test_sz), "Make_DMA_Data", SRC, __LINE__);
  const uint64_t nk = hma_test_sz / 4;
  bool ok = commit(g_area[3], 4 * i0, 4 * (i1 > i0 ? i1 - i0 : 0)) && commit(g_area[3], DMA_HMA_OFFSET, 4 * nk);
  for (int k = 0; k < 3 && ok; ++k) {
    const uint64_t b = static_cast<uint64_t>(base[k] - start[k]);
    ok = commit(g_area[k], b + 4 * i0, 4 * (i1 > i0 ? i1 - i0 : 0)) && commit(g_area[k], b + DMA_HMA_OFFSET, 4 * nk);
  }
  if (!ok)
    wqdma::fatal_runlog(1, "@@@ WQ ERROR : cannot commit host memory for the DMA data : %s %s:%s(%d) @@@\n",
                        std::strerror(errno), "Make_DMA_Data", SRC, __LINE__);

  uint32_t* cell = get_rand_mst_ptr();
  const bool tag = WQ_dma_data != 0;
  const uint32_t tag_byte = 0xf0u | static_cast<uint32_t>(node_list.size());
  if (i1 > i0)
    *cell = fill(*cell, dma_random_data + i0, word_at(dma_vh_adr_ref[0]) + i0, word_at(dma_vh_adr_imp[0]) + i0,
                 word_at(dma_vh_adr_adf[0]) + i0, i1 - i0, tag, tag_byte);
  if (nk != 0)
    *cell = fill(*cell, dma_random_data + DMA_HMA_OFFSET / 4, word_at(hma_vh_adr_ref[0]),
                 word_at(hma_vh_adr_imp[0]), word_at(hma_vh_adr_adf[0]), nk, false, 0);

  if (!g_map_built) {
    g_map_built = true;
    build_map();
  }
  register_case(i0, i1, nk);
  if ((WQ_data_acc_mode & 0x10001) == 0) wq_dma_vh_map_ini();
}

void wq_dma_vh_map_ini() {
  const wq_dma_vh_map_t& t = wq_dma_vh_map_imp;
  const uint8_t* src = reinterpret_cast<const uint8_t*>(dma_vh_adr_imp[0]);
  for (int i = 0; i < t.count; ++i)
    std::memcpy(reinterpret_cast<void*>(t.vaddr[i]), src + static_cast<uint64_t>(i) * t.page_size, t.page_size);
}

void del_map(const char* name, uint64_t size, uint64_t addr) {
  // The nodes must never reach a page that is going away.
  for (int c = 0; c < 8; ++c)
    for (Node* n : {imp_n[c], ref_n[c]})
      if (n != nullptr) zrsim_unregister_host_memory(n, reinterpret_cast<void*>(addr));
  for (auto it = g_reg_imp.begin(); it != g_reg_imp.end(); ++it)
    if (it->first == addr) {
      g_reg_imp.erase(it);
      break;
    }
  void* p = reinterpret_cast<void*>(addr);
  if (munlock(p, size) != 0)
    wqdma::fatal_runlog(1, "@@@ ERROR munlock() failed %s 0x%016llx : %s %s:%s(%d) @@@\n", name,
                        static_cast<unsigned long long>(addr), std::strerror(errno), "del_map", SRC, __LINE__);
  if (munmap(p, size) != 0)
    wqdma::fatal_runlog(1, "@@@ ERROR munmap() failed %s 0x%016llx : %s %s:%s(%d) @@@\n", name,
                        static_cast<unsigned long long>(addr), std::strerror(errno), "del_map", SRC, __LINE__);
}

void wq_dma_vh_map_del() {
  wq_dma_vh_map_t& t = wq_dma_vh_map_imp;
  for (int i = 0; i < t.count; ++i) del_map(g_map_name, t.page_size, t.vaddr[i]);
  t.count = 0;
  t.total = 0;
}

void wq_dma_host_unregister() {
  for_nodes(unreg, ref_n, g_reg_ref);
  for_nodes(unreg, imp_n, g_reg_imp);
  g_reg_ref.clear();
  g_reg_imp.clear();
}

bool wq_dma_vh_map_4kb() { return std::getenv("WQ_force_vh_map_4KB_ON") != nullptr; }

void wq_dma_vh_fallback_keep() {
  if (g_fallback) fallback_parameters();
  if (g_short_map) short_map_parameters();
}

void Make_DMA_Data_reset() {
  g_map_built = false;
  g_fallback = false;
  g_short_map = false;
  std::memset(&wq_dma_vh_map_imp, 0, sizeof wq_dma_vh_map_imp);
}
