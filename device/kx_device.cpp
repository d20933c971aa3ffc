// Device: opening and mapping a card, its windows, registers by name and the
// card-memory window with its PCIATB programming.
#include "kx_device.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#include "kx_regmap.h"
#include "kx_window.h"
#include "kxdl.h"
#include "zr_node.h"
#include "zr_util.h"

// Turns register names and card-memory addresses into checked loads and stores on a card's mapped
// windows. preset_bars opens the card and fills handle and bar, which the accesses need; close
// gives them back. A register access translates its name, may consult the control node's mark
// word, checks the range and ends in load or store. last_bar keeps register writes and memory
// accesses in order, and pciatb_frame remembers the frame last programmed per card. Its all-ones
// start equals no masked frame, so the first use programs the card.
uint64_t Device::pciatb_frame[devwin::MAX_CARDS] = {~0ULL, ~0ULL, ~0ULL, ~0ULL, ~0ULL, ~0ULL, ~0ULL, ~0ULL};

namespace {

// Indexed by window number; slots 1 and 3 have size 0, which window_place refuses.
constexpr uint64_t WINDOW_SIZE[5] = {devwin::BAR01_SIZE, 0, devwin::BAR2_SIZE, 0, devwin::BAR4_SIZE};
// Same index as WINDOW_SIZE: the window numbered 4 here is mapped at the offset kxwin calls
// BAR3_OFFSET.
constexpr off_t WINDOW_OFFSET[5] = {kxwin::BAR01_OFFSET_DEV, 0, kxwin::BAR2_OFFSET, 0, kxwin::BAR3_OFFSET};

bool card_ok(int card) { return card >= 0 && card < devwin::MAX_CARDS; }

// Size 8 is a case of its own because shifting a 64-bit value by 64 is undefined; size 2 gives
// 0xffff.
uint64_t size_mask(unsigned size) { return size >= 8 ? ~0ULL : (1ULL << (8 * size)) - 1; }

// With another size the accessors move no data but still return 1.
bool size_ok(unsigned size) { return size == 1 || size == 2 || size == 4 || size == 8; }

bool is_direct(const char* name) { return name && std::strcmp(name, "DIRECT") == 0; }

bool starts(const char* name, const char* prefix) {
  return name && std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

bool equal(const char* name, const char* text) { return name && std::strcmp(name, text) == 0; }

}  // namespace

// ---- messages and the owner -------------------------------------------------

#define KX_FORMAT(buf, fmt)               \
  char buf[2048];                         \
  do {                                    \
    va_list ap;                           \
    va_start(ap, fmt);                    \
    std::vsnprintf(buf, sizeof buf, fmt, ap); \
    va_end(ap);                           \
  } while (0)

// The text is cut at 2047 characters, and the owner gets it finished, so a percent sign in it is
// not formatted again.
void Device::mes(const char* fmt, ...) {
  KX_FORMAT(text, fmt);
  if (owner)
    owner->output_mes(text);
  else
    std::fputs(text, stdout);
}

void Device::err(const char* fmt, ...) {
  KX_FORMAT(text, fmt);
  if (owner)
    owner->output_err(text);
  else
    std::fputs(text, stdout);
}

void Device::vlog(const char* fmt, ...) {
  if (!verbose()) return;
  KX_FORMAT(text, fmt);
  if (owner)
    owner->output_vlog(text);
  else
    std::fputs(text, stdout);
}

// The owner's abend does not return, so the flush and exit serve a Device without an owner.
void Device::abend(int code) {
  if (owner) owner->abend(code);
  std::fflush(stdout);
  std::exit(code);
}

bool Device::verbose() { return owner && owner->verbose(); }
uint64_t Device::owner_flags() { return owner ? owner->flags() : 0; }

std::vector<int> Device::cores_of(int card) {
  if (!owner) return {};
  auto& map = owner->unit_cores();
  // find is used so that asking about an unlisted card adds no entry to the owner's map.
  auto it = map.find(card);
  return it == map.end() ? std::vector<int>{} : it->second;
}

bool Device::skip_still_core(const Core* k, int card, int core) {
  if (!k->still) return false;
  // Counting the core as stopped at once keeps a wait on the stopped flags from waiting for a core
  // that was never started.
  stopped_flag(card, core) = 1;
  mes("%s: Node%d.Core[%d] does not start because of still flag..\n", type.c_str(), card, core);
  return true;
}

int& Device::stopped_flag(int card, int core) {
  static int spare;
  // A bad card or core, or no owner, yields a shared dummy that is set to 0 on each such call, so
  // a value written to it does not last.
  if (!owner || !card_ok(card) || core < 0 || core >= devwin::MAX_CORES) return spare = 0;
  return owner->stopped(card, core);
}

int& Device::no_dma(int card) {
  static int spare;
  // Here the dummy reads 1, so an unknown card counts as one without DMA.
  if (!owner || !card_ok(card)) return spare = 1;
  return owner->no_dma_ctl(card);
}

Node* Device::cnt_node(int card) { return owner && card_ok(card) ? owner->cnt(card) : nullptr; }
Node* Device::imp_node(int card) { return owner && card_ok(card) ? owner->imp(card) : nullptr; }
Node* Device::ref_node(int card) { return owner && card_ok(card) ? owner->ref(card) : nullptr; }
int Device::pciatb_fixed() { return owner ? owner->pciatb_fixed() : 0; }
bool Device::pio_trans() { return owner && owner->pio_trans(); }

void Device::reset_stopped_flags() {
  if (!owner) return;
  for (auto& [card, cores] : owner->unit_cores())
    for (int core : cores) stopped_flag(card, core) = 0;
}

KxWindowBus& Device::window_bus() { return bus ? *bus : kx_window_bus(); }

// ---- window accesses ----------------------------------------------------------

char* Device::window_place(unsigned window, int card, uint64_t offset, unsigned size, const char* name, bool write) {
  const char* shown = name ? name : "";
  if (!card_ok(card)) {
    err("DRK: [Error] kx%d is not a card 0-7: %s not accessed.\n", card, shown);
    abend(1);
  }
  const uint64_t limit = window < 5 ? WINDOW_SIZE[window] : 0;
  // The offset is tested first so that limit - offset cannot wrap. In BAR2 (0x2200000 bytes)
  // offset 0x21ffffc leaves 4 bytes: size 4 passes, size 8 is refused.
  if (limit == 0 || offset > limit || size > limit - offset) {
    if (window == devwin::BAR2)
      err("DRK: [Error]  illegal address(%08llx) access bar2. %s\n", static_cast<unsigned long long>(offset), shown);
    else if (window == devwin::BAR4 && write)
      err("DRK: [Error]  illegal address(%08llx) access bar4. %s\n", static_cast<unsigned long long>(offset), shown);
    else if (window == devwin::BAR4)
      err("DRK: [Error]  illegal address(%08llx) access bar4 %s.\n", static_cast<unsigned long long>(offset), shown);
    else
      err("DRK: [Error]  illegal address(%08llx) access bar%u. %s\n", static_cast<unsigned long long>(offset), window,
          shown);
    abend(1);
  }
  // The lookup waits until card and window are proven in range, since both index the table.
  char* base = static_cast<char*>(bar[window][card]);
  if (!base) {
    err("DRK: [Error] bar%u of kx%d is not mapped: %s not accessed.\n", window, card, shown);
    abend(1);
  }
  return base;
}

RegLock Device::word_lock(int card, unsigned window, uint64_t offset) {
  Node* n = card_ok(card) ? shared_node[card] : nullptr;
  // Without a shared node no other thread uses the words, and the empty lock tells load and store
  // to go ahead unlocked.
  if (!n) return {};
  constexpr uint64_t cores = devwin::MAX_CORES;
  // Each core owns 64 KiB of BAR4 and 1 MiB of BAR2, so the quotient is the core number: BAR2
  // offset 0x320000 belongs to core 3.
  if (window == devwin::BAR4 && offset < cores * 0x10000) return n->cores[offset / 0x10000]->core_mutex;
  if (window == devwin::BAR2 && offset < cores * 0x100000) return n->cores[offset / 0x100000]->core_mutex;
  if (window == devwin::BAR2 && offset >= 0x2100000 && offset < 0x2200000) return &n->cr_mutex;
  if (window == devwin::BAR01) return {};
  return &n->node_mutex;
}

uint64_t Device::load(unsigned window, int card, uint64_t offset, unsigned size) {
  // Card and window are not checked here; callers run window_place first.
  char* base = static_cast<char*>(bar[window][card]);
  RegLock m = word_lock(card, window, offset);
  if (!m) return window_bus().load(base, offset, size);
  std::lock_guard<RegLock> lock(m);
  return window_bus().load(base, offset, size);
}

void Device::store(unsigned window, int card, uint64_t offset, uint64_t value, unsigned size) {
  char* base = static_cast<char*>(bar[window][card]);
  RegLock m = word_lock(card, window, offset);
  if (!m) return window_bus().store(base, offset, value, size);
  std::lock_guard<RegLock> lock(m);
  window_bus().store(base, offset, value, size);
}

uint64_t Device::mark_of(int card, unsigned window, uint64_t offset, bool* has_cnt) {
  Node* c = cnt_node(card);
  if (has_cnt) *has_cnt = c != nullptr;
  if (!c) return 0;
  uint64_t word = 0;
  // The mark sits at the register's own offset in the control node. After the byte reversal, bit 0
  // allows a read and bit 1 a write.
  c->read_gs_data(offset, &word, 8, 0, window);
  return reverse_endian(word, 8);
}

// ---- registers by name ---------------------------------------------------------

uint32_t Device::get_svr_base_addr(const char* name, int core) {
  // The result 0 can mean an unknown name or a register at offset 0; code that must tell them
  // apart uses the return value of lookup.
  uint32_t offset = 0;
  lookup(name, core, &offset);
  return offset;
}

bool Device::lookup(const char* name, int core, uint32_t* offset) {
  *offset = 0;
  if (kx_regmap_lookup(name, core, KX_REGMAP_DEVICE, offset, nullptr)) return true;
  err("DRK: [Error] cannot translate %s to GS addr.\n", name ? name : "(null)");
  return false;
}

int Device::read_bar(unsigned window, const char* name, uint64_t* out, int core, int card, int flag, uint64_t offset,
                     unsigned size) {
  // Flag bit 0 takes the given offset instead of translating the name, and bit 2 skips the mark
  // filter, so flag 4 reads a named register whatever its mark.
  if (!(flag & 1)) {
    uint32_t place = 0;
    // An unknown name reaches no register (offset 0 is core 0's first one).
    if (!lookup(name, core, &place)) return 1;
    offset = place;
  }
  window_place(window, card, offset, size, name, false);
  uint64_t mark = 1;
  const bool unfiltered = starts(name, "VM") || equal(name, "IC") || equal(name, "PCIATBA") || (flag & 4);
  if (!unfiltered) {
    bool has_cnt = false;
    mark = mark_of(card, window, offset, &has_cnt);
    // A card without a control node has nothing to filter by.
    if (!has_cnt) mark = 1;
    if (!(mark & 1)) {
      *out = 0;
      // A register not marked for reading gives 0 and still counts as success, without touching
      // the card.
      return 1;
    }
  }
  // Only the low size bytes of the result change: with size 4, 0xaaaaaaaabbbbbbbb and a loaded
  // 0x11223344 give 0xaaaaaaaa11223344.
  if (size_ok(size)) *out = (*out & ~size_mask(size)) | (load(window, card, offset, size) & size_mask(size));
  mes("DRK: read_bar%u kx%d \"%s\"(%08llx) -> %016llx, flag=%d \n", window, card, name ? name : "",
      static_cast<unsigned long long>(offset), static_cast<unsigned long long>(*out), static_cast<int>(mark));
  return 1;
}

int Device::write_bar(unsigned window, const char* name, uint64_t data, int core, int card, int flag, uint64_t offset,
                      unsigned size) {
  // A raw address keeps its offset; a name is translated once.
  uint32_t translated = 0;
  // The raw offset is chosen by the name DIRECT here, not by a flag bit as in read_bar.
  if (!is_direct(name) && !lookup(name, core, &translated)) return 1;  // no register: nothing written
  const uint64_t place = is_direct(name) ? offset : translated;
  uint64_t mark = 2;
  // Without a control node the mark stays 2, so the write goes through.
  if (flag != 1 && flag != 4 && cnt_node(card)) mark = mark_of(card, window, place, nullptr);
  if (starts(name, "VM") || equal(name, "PMC00")) mark = 2;
  if (!(mark & 2)) return 1;
  // After a memory access, one memory read goes ahead of the register write to keep the two in
  // order. Its flag 1 takes the offset as it is, so it does not call set_pciatb and come back
  // here.
  if (card_ok(card) && last_bar[card] == 0) {
    uint64_t scratch = 0;
    read_bar01(bar01_sync_offset, &scratch, card, 1, 1, 1);
  }
  window_place(window, card, place, size, name, true);
  if (size_ok(size)) store(window, card, place, data & size_mask(size), size);
  // Recorded only for writes that passed the mark; it makes the next memory access read SYNC
  // first.
  last_bar[card] = static_cast<int>(window);
  mes("DRK: write_bar%u Node%d.CORE%d SVR \"%15s\"(%08llx) [%016llx], flag=%d \n", window, card, core,
      name ? name : "", static_cast<unsigned long long>(place), static_cast<unsigned long long>(data),
      static_cast<int>(mark));
  return 1;
}

int Device::set_pciatb(uint64_t address, int card, unsigned mode) {
  if (!card_ok(card)) {
    err("DRK: [Error] kx%d is not a card 0-7: PCIATB not programmed.\n", card);
    abend(1);
  }
  uint64_t frame;
  unsigned entry;
  // Mode 0 maps 2 MiB frames through 64 entries, other modes 64 MiB frames through 2, both
  // spanning the 128 MiB window. Address 0x12345678 in mode 0 gives frame 0x12200000 and entry 17,
  // which covers window offset 0x2200000, where its low 27 bits (0x2345678) fall.
  if (mode == 0) {
    frame = address & 0xffffffe00000ULL;
    entry = static_cast<unsigned>((address >> 21) & 0x3f);
  } else {
    frame = address & 0xfffffc000000ULL;
    entry = static_cast<unsigned>((address >> 26) & 1);
  }
  // Just the last frame is remembered, so going back to an earlier one writes its entry again.
  if (pciatb_frame[card] == frame) return 1;
  char reg[16];
  std::snprintf(reg, sizeof reg, "PCIATB%04u", entry);
  // Flag 1 keeps the control node's marks from dropping this write. It leaves last_bar at 2, so
  // the memory access that follows reads SYNC before it relies on the new entry.
  write_bar(devwin::BAR2, reg, frame | 0x10, 0, card, 1, 0, 8);
  pciatb_frame[card] = frame;
  return 1;
}

int Device::read_bar01(uint64_t address, uint64_t* out, int card, int size, unsigned mode, unsigned flag) {
  uint64_t offset = address;
  // With flag 1 or a fixed PCIATB the address already is the window offset; otherwise its frame is
  // mapped first and the low 27 bits select the place.
  if (flag != 1 && !pciatb_fixed()) {
    set_pciatb(address, card, mode);
    offset = address & 0x7ffffff;
  }
  const unsigned n = static_cast<unsigned>(size);
  window_place(devwin::BAR01, card, offset, n, "bar01", false);
  // A read pushes earlier posted writes through to the card, so register writes take effect before
  // memory is read. Flag 4 keeps the mark filter from skipping it.
  if (last_bar[card] == 2 || last_bar[card] == 4) {
    uint64_t scratch = 0;
    read_bar(devwin::BAR4, "SYNC", &scratch, 0, card, 4, 0, 8);
  }
  if (size_ok(n)) *out = (*out & ~size_mask(n)) | (load(devwin::BAR01, card, offset, n) & size_mask(n));
  last_bar[card] = 0;
  mes("DBG: read_bar01(kx%d) %016llx -> %016llx\n", card, static_cast<unsigned long long>(offset),
      static_cast<unsigned long long>(*out));
  return 1;
}

int Device::write_bar01(uint64_t address, uint64_t data, int card, int size, unsigned mode) {
  // The address is cut to 48 bits; with a fixed PCIATB all of them form the offset, so they must
  // fit the window or window_place ends the run.
  const uint64_t low = address & 0xffffffffffffULL;
  uint64_t offset = low;
  if (!pciatb_fixed()) {
    set_pciatb(low, card, mode);
    offset = address & 0x7ffffff;
  }
  const unsigned n = static_cast<unsigned>(size);
  window_place(devwin::BAR01, card, offset, n, "bar01", true);
  // Same ordering read as in read_bar01: pending register writes must land before the memory
  // write.
  if (last_bar[card] == 2 || last_bar[card] == 4) {
    uint64_t scratch = 0;
    read_bar(devwin::BAR4, "SYNC", &scratch, 0, card, 4, 0, 8);
  }
  vlog("DBG: write_bar01(kx%d)  %016llx(offset:%016llx) <- %016llx  %d\n", card,
       static_cast<unsigned long long>(address), static_cast<unsigned long long>(offset),
       static_cast<unsigned long long>(data), pciatb_fixed());
  if (size_ok(n)) store(devwin::BAR01, card, offset, data & size_mask(n), n);
  last_bar[card] = 0;
  return 1;
}

// ---- opening, mapping and closing ------------------------------------------------

int Device::preset_bars(unsigned card) {
  mes("-- %s --\n", "preset_bars");
  char path[32];
  std::snprintf(path, sizeof path, "/dev/kxslot%1u", card);
  // Checked before the card number indexes handle and bar.
  if (!card_ok(static_cast<int>(card))) {
    err("DRK: [Error] cannot open device file %s.\n", path);
    return -1;
  }
  handle[card] = kxdl_open_kx(path, -1);
  // The clean-up thread reads this table, so it must hold the same handle as this object.
  if (owner) owner->gfd(static_cast<int>(card)) = handle[card];
  if (!handle[card]) {
    err("DRK: [Error] cannot open device file %s.\n", path);
    return -1;
  }
  for (unsigned w : {devwin::BAR01, devwin::BAR2, devwin::BAR4}) {
    void* base = window_bus().map(handle[card]->fd, WINDOW_SIZE[w], WINDOW_OFFSET[w]);
    // The handle and the windows mapped so far stay recorded, so close can still release them.
    if (base == MAP_FAILED) return -1;
    bar[w][card] = base;
  }
  mes("DRK: Successfully mmap kx%u bar01/2/4\n", card);
  return 1;
}

int Device::unmap_bars(unsigned card) {
  mes("-- %s --\n", "unmap_bars");
  if (!card_ok(static_cast<int>(card))) return 1;
  for (unsigned w : {devwin::BAR01, devwin::BAR2, devwin::BAR4}) {
    if (!bar[w][card]) continue;  // never mapped: nothing to unmap
    // A failed unmap is only reported; the other windows are still unmapped and the result stays
    // 1.
    if (window_bus().unmap(bar[w][card], WINDOW_SIZE[w]) != 0) err("munmap: %s\n", std::strerror(errno));
  }
  return 1;
}

int Device::close(int card) {
  if (!card_ok(card)) return -1;
  unmap_bars(static_cast<unsigned>(card));
  // Pinned pages are released through the driver handle, so this must come before it is closed.
  kxdl_release_pindown_page_all2(handle[card]);
  if (kxdl_close_kx(handle[card]) != 0) {
    err("DRK: [Error] fail to close kx%d\n", card);
    return -1;
  }
  mes("DRK: kx%d successfully closed\n", card);
  // Both copies are cleared only after a successful close; after a failure they still hold the
  // handle.
  handle[card] = nullptr;
  if (owner) owner->gfd(card) = nullptr;
  return 1;
}

// The plain Device opens nothing here; Asic overrides this to map the card.
int Device::initialize(int) { return 1; }

int Device::clear(int card, int core) {
  clear_NODE(card);
  // Core -1 stands for every core the unit lists on this card; the node itself is cleared first in
  // either case.
  if (core == -1) {
    for (int c : cores_of(card)) clear_CORE(card, c);
  } else {
    clear_CORE(card, core);
  }
  return 1;
}

// The base has no work for either host-memory step and reports success; Simulator overrides both.
int Device::write_vh_mem(Node*, YAML::Node) { return 1; }
int Device::read_vh_mem(Node*, YAML::Node) { return 1; }

// ---- Asic ---------------------------------------------------------------------

int Asic::initialize(int card) {
  // The flags live in the owner and outlast this object, so they are cleared before the card is
  // opened for a new run.
  reset_stopped_flags();
  return preset_bars(static_cast<unsigned>(card));
}
