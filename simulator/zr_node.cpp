/*
 * Builds and tears down one simulated card, prepares its register masks and serves its
 * communication registers. The constructor makes the cores, places or allocates the two node
 * register areas, creates the memory, clears the areas, then marks the DMA engines idle and builds
 * the masks. With a nonzero space2_base the areas lie at addresses the caller supplied, and the
 * destructor leaves them alone. Register access by number shares cr_mutex with cr_modify.
 */
#include "zr_node.h"

#include <cstring>

using namespace zrspace;

uint64_t kx_padr_mem = 0;

Node::Node(int n, const std::string& node_mode, uint64_t s2_base, uint64_t s4_base)
    : space2_base(s2_base), space4_base(s4_base), mode(node_mode) {
  // Clamping keeps cores[] within its bounds; a request of -1 gives a node without cores.
  if (n > MAX_CORES) n = MAX_CORES;
  if (n < 0) n = 0;
  for (int i = 0; i < n; ++i) {
    cores[i] = new Core(i, s2_base, s4_base);
    cores[i]->node = this;
  }
  core_count = static_cast<uint32_t>(n);
  if (space2_base != 0) {
    common_area = reinterpret_cast<system_common_reg_pre_t*>(s2_base + COMMON_OFFSET2);
    node_reg_area = reinterpret_cast<system_common_reg_nonpre_t*>(s4_base + NODE_REG_OFFSET4);
  } else {
    common_area = zr_alloc_area<system_common_reg_pre_t>();
    node_reg_area = zr_alloc_area<system_common_reg_nonpre_t>();
  }
  memory = new Memory(this);
  // This needs both area pointers, and must precede the DMA control words because it would wipe
  // their idle bits.
  clear_svr();
  // DMA engines come up idle (bit 1 set, bit 0 clear).
  node_reg_area->DMACTLP[0] = (node_reg_area->DMACTLP[0] & ~3ULL) | 2;
  for (int c = 0; c < n; ++c)
    for (int e = 0; e < 2; ++e)
      node_reg_area->DMACTL_PACK[c].DMACTL[e][0] = (node_reg_area->DMACTL_PACK[c].DMACTL[e][0] & ~3ULL) | 2;
  init_reg_mask();
}

Node::~Node() {
  // Threads go before anything they use; callers asked them to end first.
  for (uint32_t i = 0; i < core_count; ++i)
    if (core_threads[i].joinable()) core_threads[i].join();
  if (dma_thread.joinable()) dma_thread.join();
  for (uint32_t i = 0; i < core_count; ++i) delete cores[i];
  delete memory;
  if (space2_base == 0) {
    zr_free_area(common_area);
    zr_free_area(node_reg_area);
  }
  zr_free_area(user_mask);
  zr_free_area(exs_mask_page);
  zr_free_area(system_mask);
  zr_free_area(sys60_mask);
  zr_free_area(common_mask);
  zr_free_area(node_reg_mask);
  if (node_log) std::fclose(node_log);
}

void Node::clear_svr() {
  zr_clear_area(common_area, sizeof *common_area);
  zr_clear_area(node_reg_area, sizeof *node_reg_area);
}

// The caller owns the area and must give it to zr_free_area. The bytewise fill makes each 64-bit
// word ~0, so T must be plain data.
template <class T>
static T* all_ones_area() {
  T* area = zr_alloc_area<T>();
  std::memset(area, 0xFF, sizeof(T));
  return area;
}

// Starts from masks that keep every bit, then narrows the registers named below; the rest keep all
// 64 bits. The VL mask 0x3FF keeps bits 9-0, so 0x1234 masked with it is 0x234.
void Node::init_reg_mask() {
  user_mask = all_ones_area<user_reg_pre_t>();
  exs_mask_page = all_ones_area<user_reg_nonpre_t>();
  system_mask = all_ones_area<system_protect_reg_pre_t>();
  sys60_mask = all_ones_area<system_protect_reg_nonpre_t>();
  common_mask = all_ones_area<system_common_reg_pre_t>();
  node_reg_mask = all_ones_area<system_common_reg_nonpre_t>();

  user_reg_pre_t& u = *user_mask;
  u.USRCC = 0x0FFFFFFFFFFFFFFFULL;
  for (uint64_t& w : u.PMC) w = 0x8FFFFFFFFFFFFFFFULL;
  u.PSW = 0xCD00FFFF00003FFFULL;
  u.IC = 0x0000FFFFFFFFFFF8ULL;
  u.ICE = 0x0000FFFFFFFFFFF8ULL;
  u.VIXR = 0x000000000000003FULL;
  u.VL = 0x00000000000003FFULL;
  u.SAR = 0x8000FFFFFFFFFFFFULL;
  u.PVL32 = 0x00000000000007FFULL;

  exs_mask_page->EXS = 0x00000000008000FFULL;

  for (auto& dir : system_mask->ATB)
    for (uint64_t& w : dir) w = 0x0000FFFFFFFFFEE7ULL;
  for (uint64_t& w : system_mask->ATBD) w = 0x0000FFFFFFFFF007ULL;
  for (uint64_t& w : system_mask->CRD) w = 0x800000000000001FULL;

  sys60_mask->EXSRAR = 0x000FFFFFFFFFFFF9ULL;
  sys60_mask->JIDR = 0xFF;
  sys60_mask->DIDR = 0xFF;

  for (auto& dir : common_mask->DMAATB)
    for (uint64_t& w : dir) w = 0x000FFFFFFFFFFEE7ULL;
  for (uint64_t& w : common_mask->DMAATBD) w = 0x0000FFFFFFFFF007ULL;

  system_common_reg_nonpre_t& r = *node_reg_mask;
  r.STM = 0x0FFFFFFFFFFFFFFFULL;
  r.SYNC = 0x00FFFFFFFFFFFFFFULL;
  r.TPHBP = 0xFF;
  for (uint64_t& w : r.TPHT) w = 0xF;
  for (uint64_t& w : r.CPMC) w = 0x8FFFFFFFFFFFFFFFULL;
  for (uint64_t& w : r.CPMMR) w = 0xFF00000000000000ULL;
  r.PCIEXC[0] = 0x8E00FFFF00000000ULL;
  r.PCIEXC[1] = 0x800FFFFFFFFFFFFFULL;
  // These descriptors keep bits 51-2 of words 2 and 3, while the DMADES ones below keep bits 47-2.
  for (dma_descriptor_t& d : r.DMADESP) {
    d.word[0] = 0xFFFF00000000000FULL;
    d.word[1] = 0x0000E77F1FFFFFFCULL;
    d.word[2] = 0x000FFFFFFFFFFFFCULL;
    d.word[3] = 0x000FFFFFFFFFFFFCULL;
  }
  r.DMACTLP[0] = 0x3;
  r.DMACTLP[1] = 0x800000000000007FULL;
  for (auto& channel : r.DMADES)
    for (dma_descriptor_t& d : channel) {
      d.word[0] = 0xFFFF00000000000FULL;
      d.word[1] = 0x0F0FE00F1FFFFFFCULL;
      d.word[2] = 0x0000FFFFFFFFFFFCULL;
      d.word[3] = 0x0000FFFFFFFFFFFCULL;
    }
  for (dma_ctl_pack_t& p : r.DMACTL_PACK) {
    for (auto& ctl : p.DMACTL) {
      ctl[0] = 0x3;
      ctl[1] = 0x800000000000007FULL;
    }
    p.DMAJIDR[0] = 0xFF;
    p.DMAJIDR[1] = 0xFF;
  }
  for (uint64_t& w : r.PCISYAR) w = 0x0000FFFFFFFFFFF9ULL;
  for (uint64_t& w : r.PCISYMR) w = 0x0000FFFFFFFFFFF9ULL;
}

// Pointers to the old Memory dangle afterwards, so nothing may be using it during the call; a live
// StoreRun, for one, holds such a pointer.
void Node::refresh_mem() {
  delete memory;
  memory = new Memory(this);
}

uint64_t Node::get_cr(int n) const {
  if (n < 0 || n > 1023) return 0;
  std::lock_guard<std::mutex> lock(cr_mutex);
  // Registers lie in rows of 32, so number 70 is CR[2][6].
  return common_area->CR[n / 32][n % 32];
}

int Node::set_cr(int n, uint64_t value) {
  if (n < 0 || n > 1023) return 1;
  std::lock_guard<std::mutex> lock(cr_mutex);
  common_area->CR[n / 32][n % 32] = value;
  return 1;
}
