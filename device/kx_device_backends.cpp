// The back-ends beside the real card: a simulator node per card (DevZrsim)
// and an RTL simulation behind the RTL-simulator entry points (Simulator).
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mman.h>

#include "ies_api.h"
#include "kx_device.h"
#include "kx_regmap.h"
#include "zr_node.h"
#include "zr_util.h"

// Both back-ends take the calls made for a card and carry them out without one. DevZrsim gives a
// node two mapped regions and enters them as the BAR2 and BAR4 windows, so register stores land in
// memory the node's cores also use. Simulator has no windows: a register name is sorted into a
// group, and the group picks the RTL call. For either, initialize comes first and start then hands
// over the EXS values. In Simulator time moves when start or is_stopped advances the clock, so a
// run progresses by being polled. waves_on is shared by all Simulator objects.
bool Simulator::waves_on = false;

namespace {

// Guards the indexing of the per-card arrays; negative numbers fail as well as those from
// MAX_CARDS up.
bool card_ok(int card) { return card >= 0 && card < devwin::MAX_CARDS; }

// The widths a card-memory access may have. read_bar01 builds its mask from the size, so another
// value must not get that far.
bool size_ok(int size) { return size == 1 || size == 2 || size == 4 || size == 8; }

bool starts(const char* name, const char* prefix) {
  return name && std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// The mapping is anonymous, so it reads as zeros, and MAP_NORESERVE keeps the full REGION_SIZE
// from being reserved up front. Failure comes back as nullptr rather than MAP_FAILED, so callers
// can test the pointer.
void* region() {
  void* r = ::mmap(nullptr, DevZrsim::REGION_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
  return r == MAP_FAILED ? nullptr : r;
}

// "P_CR%04d" (n) becomes "CR%02d_%02d" with the page and the word, in the caller's buffer.
void rewrite_cr(char* name) {
  // "P_CR0037" gives page 37 / 32 = 1 and word 37 % 32 = 5, so "CR01_05". The result is shorter
  // than the four-digit input, which is why it fits in place; the old length bounds the write.
  // Names that do not match stay as they are.
  int n = 0;
  if (!name || std::sscanf(name, "P_CR%04d", &n) != 1) return;
  std::snprintf(name, std::strlen(name) + 1, "CR%02d_%02d", n / 32, n % 32);
}

}  // namespace

// ---- DevZrsim -------------------------------------------------------------------

int DevZrsim::initialize(int card) {
  if (!card_ok(card)) return -1;
  void* first = region();
  // The second region is tried only after the first succeeded, so a null second covers both
  // failures and the branch below has at most one region to unmap.
  void* second = first ? region() : nullptr;
  if (!second) {
    // No host memory for the node's register areas: the card cannot be used.
    if (first) ::munmap(first, REGION_SIZE);
    err("DRK: [Error] no host memory for the simulator node of kx%d\n", card);
    return -1;
  }
  char label[16];
  std::snprintf(label, sizeof label, "kx%d", card);
  // The node receives the regions as plain integers. close() takes them back from space2_base and
  // space4_base to unmap them, so those two fields must keep these addresses for the node's life.
  Node* n = zrsim_kx_init(18, label, reinterpret_cast<uint64_t>(first), reinterpret_cast<uint64_t>(second));
  {
    // The card number and the fixed memory are set under the node's own mutex. Without an owner
    // the memory size passed is 0.
    std::lock_guard<std::mutex> lock(n->node_mutex);
    n->card = card;
    n->memory->allocate_fixed_mem(0, owner ? owner->mem_size(card) : 0);
  }
  // The node must be entered here before preset_bars, which looks it up by card and refuses a card
  // without one.
  node[card] = n;
  shared_node[card] = n;
  preset_bars(static_cast<unsigned>(card));
  reset_stopped_flags();
  return 1;
}

int DevZrsim::preset_bars(unsigned card) {
  if (!card_ok(static_cast<int>(card)) || !node[card]) {
    err("DRK: [Error] kx%u has no simulator node.\n", card);
    return -1;
  }
  // From here on a register access through a window and the node's own view of its register areas
  // reach the same bytes.
  bar[devwin::BAR2][card] = reinterpret_cast<void*>(node[card]->space2_base);
  bar[devwin::BAR4][card] = reinterpret_cast<void*>(node[card]->space4_base);
  mes("DRK: Successfully mmap kxzrsim%u bar01/2/3/4\n", card);
  return 1;
}

// The order matters: DMA is closed while the node is still registered, the region addresses are
// copied out before sw_kx_fini ends the node, and the regions are unmapped after that, when the
// node no longer needs them. A card without a node returns 1 at once, so a repeated close does
// nothing.
int DevZrsim::close(int card) {
  if (!card_ok(card) || !node[card]) return 1;
  dma_close(card);
  Node* n = node[card];
  void* first = reinterpret_cast<void*>(n->space2_base);
  void* second = reinterpret_cast<void*>(n->space4_base);
  shared_node[card] = nullptr;
  node[card] = nullptr;
  sw_kx_fini(n);
  ::munmap(first, REGION_SIZE);
  ::munmap(second, REGION_SIZE);
  // The regions are gone: no window may point into them.
  bar[devwin::BAR2][card] = nullptr;
  bar[devwin::BAR4][card] = nullptr;
  return 1;
}

// No signature file is read for a simulator node; the check reports success whatever the
// arguments.
int DevZrsim::final_check(char*, int) { return 1; }

// Notifies when the low two bits of EXS are exactly 2: 0xE2 & 3 is 2 and wakes the waiter, while a
// word ending in 3 does not. start() calls it with the core's mutex held.
void DevZrsim::wakeup_core(Core* core) {
  if ((core->exs_page->EXS & 3) == 2) core->run_cond->notify_all();
}

int DevZrsim::start(Node* image, YAML::Node) {
  const int card = image->card;
  // image supplies the values to load, while n is the live node whose threads run. They are looked
  // up separately, and the register writes still happen when n is null.
  Node* n = card_ok(card) ? node[card] : nullptr;
  for (int c : cores_of(card)) {
    Core* k = image->cores[c];
    if (!k) continue;
    // A core that skip_still_core accepts gets neither an EXS write nor a wake-up.
    if (skip_still_core(k, card, c)) continue;
    const uint64_t exs = k->exs_page->EXS;
    // The window store takes the core's mutex for the EXS word; the wake-up
    // takes it again, so a core thread that saw EXS stopped is waiting by then.
    write_bar(devwin::BAR4, "EXS", exs, c, card, 1, 0, 8);
    if (n && n->cores[c]) {
      std::lock_guard<CoreMutex> lock(*n->cores[c]->core_mutex);
      wakeup_core(n->cores[c]);
    }
    mes("%s: Node%d.Core[%d] started ... (EXS %016llx)\n", type.c_str(), card, c, static_cast<unsigned long long>(exs));
  }
  // The DMA control values go in before the kick below, so the node's DMA side finds them set when
  // it wakes.
  set_dma_ctl(image);
  if (n) {
    std::lock_guard<std::mutex> lock(n->node_mutex);
    n->kick_dma();
  }
  return 1;
}

// An unknown card, a card without a node or an odd size writes nothing, yet the call still logs
// and returns 1. The return value therefore does not tell whether memory changed.
int DevZrsim::write_bar01(uint64_t address, uint64_t data, int card, int size, unsigned) {
  Node* n = card_ok(card) ? node[card] : nullptr;
  if (n && size_ok(size))
    n->memory->write(address, data, static_cast<uint32_t>(size), zrmode::ABSOLUTE, owner ? owner->page_size() : nullptr,
                     nullptr, nullptr);
  vlog("DRK: write_bar01(kx%d)  %016llx <- %016llx  %d\n", card, static_cast<unsigned long long>(address),
       static_cast<unsigned long long>(data), pciatb_fixed());
  return 1;
}

int DevZrsim::read_bar01(uint64_t address, uint64_t* out, int card, int size, unsigned, unsigned) {
  Node* n = card_ok(card) ? node[card] : nullptr;
  if (n && size_ok(size)) {
    // The value is read into a zeroed local and then merged, so bytes of *out above the requested
    // size keep what the caller had there.
    uint64_t v = 0;
    n->memory->read(address, &v, static_cast<uint32_t>(size), zrmode::ABSOLUTE, owner ? owner->page_size() : nullptr,
                    nullptr, nullptr);
    // A size of 2 gives (1 << 16) - 1 = 0xFFFF. Size 8 is handled apart because shifting a 64-bit
    // value by 64 is undefined.
    const uint64_t mask = size == 8 ? ~0ULL : (1ULL << (8 * size)) - 1;
    *out = (*out & ~mask) | (v & mask);
  }
  vlog("DRK: read_bar01(kx%d) %016llx -> %016llx\n", card, static_cast<unsigned long long>(address),
       static_cast<unsigned long long>(*out));
  return 1;
}

// ---- Simulator --------------------------------------------------------------------

int Simulator::get_svr_type(const char* name) {
  // Sorts a register name into group 1 to 4, or -1 when it is unknown. Digits and underscores are
  // dropped first, so "DMADESP_003_0" becomes "DMADESP" and lands in group 2. "P_CR0037" would
  // become "PCR", which is in no table; that is why callers run rewrite_cr before asking.
  if (!name) return -1;
  std::string stem;
  for (const char* p = name; *p; ++p)
    if (*p != '_' && !(*p >= '0' && *p <= '9')) stem += *p;
  static const char* const core[] = {"USRCC", "PSW", "IC", "ICE", "TMPICE", "VIXR", "EXS", "SAR", "HCR", "EXSRAR", "PMC",
                                     "SR", "VR", "VM", "PMMR", "PMCR", "CRD", "ATBD", "ATB", "VL", "PVL"};
  static const char* const dmu[] = {"STM", "TPHBP", "PCISYAR", "PCISYMR", "TPHT", "DMACTL", "DMADES", "DMAJIDR",
                                    "PCIATB", "PCIATBA", "DMAATBD", "DMAATB", "DMACTLP", "DMADESP", "PCIRCVSYC", "JIDR"};
  static const char* const node[] = {"SYNC", "CPMC", "CPMMR", "CR"};
  static const char* const dgu[] = {"INTVEC", "PCIEXC", "DIDR"};
  // The comparison is for the whole stem, not a prefix, so "IC" and "ICE" need their own entries.
  for (const char* s : core)
    if (stem == s) return 1;
  for (const char* s : dmu)
    if (stem == s) return 2;
  for (const char* s : node)
    if (stem == s) return 3;
  for (const char* s : dgu)
    if (stem == s) return 4;
  return -1;
}

// There is nothing to map or allocate; only the stop flags of an earlier run are reset.
int Simulator::initialize(int) {
  reset_stopped_flags();
  return 1;
}

int Simulator::close(int) { return 1; }

int Simulator::final_check(char*, int) { return 1; }

// Clears from the shared parts inward: the SRAM, then the node's registers, then those of the
// card's cores.
int Simulator::clear(int card, int) {
  llc_sram_clear();
  clear_NODE(card);
  for (int c : cores_of(card)) clear_CORE(card, c);
  return 1;
}

int Simulator::write_bar01(uint64_t address, uint64_t data, int card, int size, unsigned) {
  vlog("DBG: write_bar01  %016llx <- %016llx \n", static_cast<unsigned long long>(address),
       static_cast<unsigned long long>(data));
  // The RTL entry point takes single bytes, lowest first: data 0x1122 with size 2 puts 0x22 at
  // address and 0x11 at address + 1. Sizes above 8 are cut to 8, since data holds no more.
  for (int i = 0; i < size && i < 8; ++i) kxmem_write1B(address + static_cast<uint64_t>(i), (data >> (8 * i)) & 0xFF, card);
  return 1;
}

int Simulator::read_bar01(uint64_t address, uint64_t* out, int card, int size, unsigned, unsigned) {
  // Starting from the caller's value means that the loop replaces just the bytes it reads; with
  // size 4 the upper half of *out is unchanged.
  uint64_t v = *out;
  for (int i = 0; i < size && i < 8; ++i) {
    unsigned long long byte = 0;
    kxmem_read1B(address + static_cast<uint64_t>(i), &byte, card);
    v = (v & ~(0xFFULL << (8 * i))) | ((byte & 0xFF) << (8 * i));
  }
  *out = v;
  vlog("DRK: read_bar01(kx%d) %016llx -> %016llx\n", card, static_cast<unsigned long long>(address),
       static_cast<unsigned long long>(*out));
  return 1;
}

int Simulator::read_bar(unsigned window, const char* name_in, uint64_t* out, int core, int card, int flag,
                        uint64_t offset, unsigned) {
  // With bit 0 of flag set the caller's offset stands; otherwise it is derived from the name and
  // the core.
  if (!(flag & 1)) offset = get_svr_base_addr(name_in, core);
  // A register that has marks but lacks mark bit 0 is not read: the call returns 1 and *out keeps
  // its old value, so callers should initialize it. Names starting with "VM" or "IC", the latter
  // including "ICE", and calls with bit 2 of flag set skip this filter.
  if (!(starts(name_in, "VM") || starts(name_in, "IC") || (flag & 4))) {
    bool has_cnt = false;
    const uint64_t mark = mark_of(card, window, offset, &has_cnt);
    if (has_cnt && !(mark & 1)) return 1;
  }
  char name[64];
  // rewrite_cr edits in place, so it needs a writable copy. Names beyond 63 characters are cut.
  std::snprintf(name, sizeof name, "%s", name_in ? name_in : "");
  rewrite_cr(name);
  unsigned long long v = *out;
  switch (get_svr_type(name)) {
    // Core registers have no read call here; v still holds the caller's value, which goes back
    // unchanged.
    case 1: break;
    case 2: read_svr_DMU(name, &v); break;
    case 3: read_node_svr(name, &v); break;
    case 4: read_svr_DGU(name, &v); break;
    default:
      err("DRK: [Error]  no such svr. cannot recognize\n");
      abend(1);  // an error end, never status 0
  }
  *out = v;
  mes("DRK: Reading kx%d:bar%u \"%s\"(%08llx) -> %016llx\n", card, window, name, static_cast<unsigned long long>(offset),
      static_cast<unsigned long long>(*out));
  return 1;
}

int Simulator::write_bar(unsigned window, const char* name_in, uint64_t data, int core, int card, int flag,
                         uint64_t offset, unsigned) {
  const bool direct = name_in && std::strcmp(name_in, "DIRECT") == 0;
  const uint64_t place = direct ? offset : get_svr_base_addr(name_in, core);
  // Bit 1 of mark means the write goes ahead, and 2 is the default. The card's marks are consulted
  // only when flag is neither 1 nor 4 and cnt_node(card) is set.
  uint64_t mark = 2;
  if (flag != 1 && flag != 4 && cnt_node(card)) mark = mark_of(card, window, place, nullptr);
  // Registers starting with "VM", and PMC00, are written whatever their marks say.
  if (starts(name_in, "VM") || (name_in && std::strcmp(name_in, "PMC00") == 0)) mark = 2;
  if (!(mark & 2)) return 1;
  char name[64];
  std::snprintf(name, sizeof name, "%s", name_in ? name_in : "");
  rewrite_cr(name);
  switch (get_svr_type(name)) {
    // A core register write passes without an RTL call. The EXS value reaches a core through
    // sim_start_nCORE in start() instead.
    case 1: break;
    case 2: write_svr_DMU(name, data); break;
    case 3: write_node_svr(name, data); break;
    case 4: write_svr_DGU(name, data); break;
    default:
      err("DRK: [Error]  %s no such svr. cannot recognize\n", name);
      abend(1);
  }
  mes("DRK: write_bar%u kx%d.CORE%d SVR \"%s\"(%08llx) [%016llx], flag=%d \n", window, card, core, name,
      static_cast<unsigned long long>(place), static_cast<unsigned long long>(data), static_cast<int>(mark));
  return 1;
}

int Simulator::start(Node* node, YAML::Node) {
  const int card = node->card;
  // A unit named "FT00012_U003" yields ft 12 and unit 3.
  int ft = 0, unit = 0;
  const std::string unit_name = owner ? owner->ft_name() : std::string();
  // A name of another form passes 0 for what it does not give.
  std::sscanf(unit_name.c_str(), "FT%05d_U%03d", &ft, &unit);
  set_ft_name(ft, unit);
  // waves_on is set only once wave_on reports done, so until then a later start tries again. The
  // start time serves as the level; when it is 0, a unit whose name equals the configured one gets
  // level 100.
  if (!waves_on) {
    int level = owner ? static_cast<int>(owner->wave_start_time()) : 0;
    if (level == 0 && unit_name == (owner ? owner->wave_start_ft() : std::string())) level = 100;
    if (level != 0) {
      int done = 0;
      wave_on(level, &done);
      if (done) waves_on = true;
    }
  }
  const std::vector<int> cores = cores_of(card);
  // First pass: cores that have a non-zero exs_init and are not still are started with that value.
  // The clock then runs 1000 steps before the second pass starts the cores with their real EXS.
  for (int c : cores) {
    Core* k = node->cores[c];
    if (k && !k->still && k->exs_init != 0) sim_start_nCORE(k->exs_init, c);
  }
  advance_clock(1000);
  for (int c : cores) {
    Core* k = node->cores[c];
    if (!k) continue;
    if (skip_still_core(k, card, c)) continue;
    const uint64_t exs = k->exs_page->EXS;
    // The bits of 0xE2 are forced on in what the simulation receives, so an EXS of 1 is passed as
    // 0xE3. The message shows the value without them.
    sim_start_nCORE(exs | 0xE2, c);
    mes("%s: Node%d.Core[%d] started ... (EXS %016llx)\n", type.c_str(), card, c, static_cast<unsigned long long>(exs));
  }
  // The control values must be in place before the DMA unit is started, and both steps are left
  // out when the card is marked as having no DMA.
  if (no_dma(card) == 0) {
    set_dma_ctl(node);
    ies_start_DMU();
  }
  return 1;
}

int Simulator::is_stopped(unsigned card_u, int) {
  // The simulation advances with the poll itself, so a caller that waits without calling this
  // would see no change.
  advance_clock(1000);
  const int card = static_cast<int>(card_u);
  const std::vector<int> cores = cores_of(card);
  const int product = poll_core_stops(card, cores);
  int dma = 1;
  if (no_dma(card) == 0) {
    char reg[24];
    // The scan ends at the first descriptor whose low four bits are neither 0 nor 0xE. Flag 4 in
    // the read bypasses the marks filter, which could otherwise leave v at 0 and make the
    // descriptor look finished.
    for (int d = 0; d < 128 && dma; ++d) {
      std::snprintf(reg, sizeof reg, "DMADESP_%03d_0", d);
      uint64_t v = 0;
      read_bar(devwin::BAR4, reg, &v, 0, card, 4, 0, 8);
      const uint64_t state = v & 0xF;
      if (state != 0 && state != 0xE) {
        mes("P_dmades[%d][%d] not finished.  %016llx\n", d, static_cast<int>(state), static_cast<unsigned long long>(v));
        dma = 0;
      }
    }
    if (dma) {
      mes("DPI: Node%d.P_DMA finished\n", card);
      // Provisional: if a core channel below is still busy, the flag goes back to 0. When it stays
      // 1, later polls skip both descriptor scans.
      no_dma(card) = 1;
    }
    for (size_t i = 0; i < cores.size() && dma; ++i)
      for (int engine = 0; engine < 2 && dma; ++engine)
        for (int d = 0; d < 128 && dma; ++d) {
          // Two channels per core: core 3 with engine 1 is channel 7, read as "DMADES07_000_0" and
          // onwards.
          const int channel = cores[i] * 2 + engine;
          std::snprintf(reg, sizeof reg, "DMADES%02d_%03d_0", channel, d);
          uint64_t v = 0;
          read_bar(devwin::BAR4, reg, &v, cores[i], card, 4, 0, 8);
          const uint64_t state = v & 0xF;
          if (state != 0 && state != 0xE) {
            mes("dmades[%d][%d] not finished.  %016llx\n", engine, d, static_cast<unsigned long long>(state));
            dma = 0;
          }
        }
    if (dma) {
      mes("DPI: Node%d.DMA finished\n", card);
      no_dma(card) = 1;
    } else {
      no_dma(card) = 0;
    }
  }
  // A result of 1 needs both the cores and DMA to have finished. The SRAM is cleared at that point
  // unless is_sram_clear says otherwise.
  const int result = product * dma;
  if (result == 1 && is_sram_clear() == 0) llc_sram_clear();
  return result;
}
