// Fault injection of the simulated cards: without it a simulated card always
// agrees with the reference, and no failure path of the tool can be tried.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kx_simcard_internal.h"
#include "zr_node.h"

namespace kxsim {
namespace {

// Each kind needs its own fields, which parse_entry checks, and becomes its own state on the card,
// which install sets.
enum class Kind { FLIP, CORRUPT, HANG, PENDING, UNINIT };

// One parsed entry. The fields that start at -1 tell "not given" apart from a real 0, since card
// 0, core 0, bit 0 and space 0 (card memory) are all valid.
struct Fault {
  Kind kind;
  int card = -1;
  int core = -1;
  int space = -1;
  uint64_t address = 0;
  int bit = -1;
  uint64_t inst = 0;
  uint64_t mask = 1;
  int channel = -1;  // -1: privileged ring
  int desc = -1;
};

// Guards faults and env_read. It is taken first: install locks a card's run_mutex and then its
// core mutexes while this one is held.
std::mutex fault_mutex;
std::vector<Fault> faults;
bool env_read = false;

// The whole text must be one number: "12x" fails because the scan stops at x. errno is cleared
// first because strtoull sets it on overflow but does not reset it on success.
bool number(const std::string& text, uint64_t& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtoull(text.c_str(), &end, 0);
  return errno == 0 && *end == '\0' && text[0] != '-';
}

// Returns false in every case, so a failed check can report and leave in one statement.
bool bad(const std::string& entry, const char* why) {
  std::fprintf(stderr, "KXSIM: [Error] fault \"%s\": %s; no fault changed\n", entry.c_str(), why);
  return false;
}

// Fills f from one entry. Fields may come in any order and a repeated key keeps its last value, so
// what a kind requires is checked only after the loop.
bool parse_entry(const std::string& entry, Fault& f) {
  const size_t colon = entry.find(':');
  const std::string kind = entry.substr(0, colon);
  if (kind == "flip") f.kind = Kind::FLIP;
  else if (kind == "corrupt") f.kind = Kind::CORRUPT;
  else if (kind == "hang") f.kind = Kind::HANG;
  else if (kind == "pending") f.kind = Kind::PENDING;
  else if (kind == "uninit") f.kind = Kind::UNINIT;
  else return bad(entry, "unknown kind");
  std::string rest = colon == std::string::npos ? "" : entry.substr(colon + 1);
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t comma = rest.find(',', pos);
    if (comma == std::string::npos) comma = rest.size();
    const std::string pair = rest.substr(pos, comma - pos);
    pos = comma + 1;
    const size_t eq = pair.find('=');
    if (eq == std::string::npos) return bad(entry, "a field is not key=value");
    const std::string key = pair.substr(0, eq), text = pair.substr(eq + 1);
    uint64_t v = 0;
    if (key == "space") {
      if (text == "2") f.space = 2;
      else if (text == "4") f.space = 4;
      else if (text == "mem") f.space = 0;
      else return bad(entry, "space is 2, 4 or mem");
      continue;
    }
    if (!number(text, v)) return bad(entry, "a value is not a number");
    // The range is tested on the 64-bit value before the cast, or 0x100000000 would shrink to card
    // 0. Out of range becomes -2, not -1, because for channel -1 is a valid choice, the privileged
    // ring.
    if (key == "card") f.card = v < MAX_CARDS ? static_cast<int>(v) : -2;
    else if (key == "core") f.core = v < CORES ? static_cast<int>(v) : -2;
    else if (key == "addr") f.address = v;
    else if (key == "bit") f.bit = v < 64 ? static_cast<int>(v) : -2;
    else if (key == "inst") f.inst = v;
    else if (key == "mask") f.mask = v;
    else if (key == "channel") f.channel = v < 2 * CORES ? static_cast<int>(v) : -2;
    else if (key == "desc") f.desc = v < 128 ? static_cast<int>(v) : -2;
    else return bad(entry, "unknown key");
  }
  if (f.card < 0) return bad(entry, "card 0-7 is required");
  switch (f.kind) {
    case Kind::FLIP:
      if (f.space < 0 || f.bit < 0) return bad(entry, "flip needs space and bit 0-63");
      // The whole word must fit: 0x21FFFF8 is the last address accepted here, as adding 8 gives
      // exactly 0x2200000.
      if (f.space == 2 && f.address + 8 > 0x2200000) return bad(entry, "address outside register space 2");
      if (f.space == 4 && f.address + 8 > 0x800000) return bad(entry, "address outside register space 4");
      // apply_flips changes a register word with one 8-byte atomic load and store, which need an
      // aligned address.
      if (f.address % 8) return bad(entry, "address is not 8-byte aligned");
      break;
    case Kind::CORRUPT:
      if (f.core < 0 || f.inst == 0 || f.mask == 0) return bad(entry, "corrupt needs core 0-17, inst >= 1, mask != 0");
      break;
    case Kind::HANG:
      if (f.core < 0) return bad(entry, "hang needs core 0-17");
      break;
    case Kind::PENDING:
      if (f.desc < 0 || f.channel == -2) return bad(entry, "pending needs desc 0-127 (channel 0-35)");
      break;
    case Kind::UNINIT: break;
  }
  return true;
}

std::string trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Splits at ';' and skips blank entries, so a trailing ';' is harmless; null text gives an empty
// list. On false, out may hold the entries before the bad one, so callers parse into a list of
// their own.
bool parse(const char* text, std::vector<Fault>& out) {
  std::string all = text ? text : "";
  size_t pos = 0;
  while (pos <= all.size()) {
    size_t semi = all.find(';', pos);
    if (semi == std::string::npos) semi = all.size();
    std::string entry = trimmed(all.substr(pos, semi - pos));
    pos = semi + 1;
    if (entry.empty()) continue;
    Fault f{};
    if (!parse_entry(entry, f)) return false;
    if (f.kind == Kind::PENDING) {
      int same_card = 0;
      // A card has PENDING_MAX slots, and install would silently drop a ninth descriptor.
      for (const Fault& g : out) same_card += g.kind == Kind::PENDING && g.card == f.card;
      if (same_card == Card::PENDING_MAX) return bad(entry, "at most 8 pending descriptors per card");
    }
    out.push_back(f);
  }
  return true;
}

// Caller holds fault_mutex. The flag is set before parsing, so a bad setting is reported once and
// not again for each card made.
void read_env_once() {
  if (env_read) return;
  env_read = true;
  std::vector<Fault> parsed;
  if (const char* text = std::getenv("KXSIM_FAULT"); text && parse(text, parsed)) faults = parsed;
}

// Space-4 offset of a descriptor's first word: 32 bytes per descriptor, 0x1000 per channel.
// Channel 2, descriptor 3 gives 0x210000 + 0x2000 + 0x60 = 0x212060; privileged descriptor 5 gives
// 0x2080A0.
uint64_t descriptor_word0(const Fault& f) {
  if (f.channel < 0) return 0x208000 + static_cast<uint64_t>(f.desc) * 32;
  return 0x210000 + static_cast<uint64_t>(f.channel) * 0x1000 + static_cast<uint64_t>(f.desc) * 32;
}

// Puts the faults of `list` in force on one card (fault_mutex held).
void install(Card& c, const std::vector<Fault>& list) {
  // The full new state is collected first and then written over the old one, so a fault missing
  // from the list is switched off. Two corrupt entries for one core leave the later one in force.
  bool uninit = false;
  uint32_t hang = 0;
  std::vector<int64_t> pending;
  std::vector<Flip> flips;
  Corrupt want[CORES];
  for (const Fault& f : list) {
    if (f.card != c.card) continue;
    switch (f.kind) {
      case Kind::FLIP: flips.push_back({f.space, f.address, f.bit}); break;
      case Kind::CORRUPT: want[f.core].from = f.inst; want[f.core].mask = f.mask; break;
      case Kind::HANG: hang |= 1u << f.core; break;
      case Kind::PENDING: pending.push_back(static_cast<int64_t>(descriptor_word0(f))); break;
      case Kind::UNINIT: uninit = true; break;
    }
  }
  c.uninit.store(uninit);
  c.hang.store(hang);
  // Unused slots go back to -1, which removes descriptors of an earlier list.
  for (int i = 0; i < Card::PENDING_MAX; ++i)
    c.pending[i].store(i < static_cast<int>(pending.size()) ? pending[i] : -1);
  {
    std::lock_guard<std::mutex> lock(c.run_mutex);
    c.flips = flips;
  }
  for (int core = 0; core < CORES; ++core) {
    Core* k = c.node->cores[core];
    // The hook and the settings it reads change together under the core's mutex.
    std::lock_guard<CoreMutex> lock(*k->core_mutex);
    c.corrupt[core].from = want[core].from;
    c.corrupt[core].mask = want[core].mask;
    k->exec_hook = want[core].from ? corrupt_hook : nullptr;
    k->exec_hook_arg = want[core].from ? &c : nullptr;
  }
}

}  // namespace

void install_faults(Card& card) {
  std::lock_guard<std::mutex> lock(fault_mutex);
  read_env_once();
  install(card, faults);
}

// Called in two phases around an instruction: phase 0 saves the scalar registers, the other
// compares them. A write is recognised by a changed value.
void corrupt_hook(void* arg, Core* core, int phase) {
  Corrupt& k = static_cast<Card*>(arg)->corrupt[core->core_id];
  uint64_t* sr = core->user_area->SR;
  if (phase == 0) {
    std::memcpy(k.before, sr, sizeof k.before);
    return;
  }
  // With from = 3, counts 1 and 2 return here, and the third instruction and all later ones are
  // corrupted.
  if (++k.count < k.from) return;
  for (int r = 0; r < 64; ++r)
    if (sr[r] != k.before[r]) sr[r] ^= k.mask;
}

// The flips stay in the list, so each call inverts the bits again; two equal flips in one list
// cancel out.
void apply_flips(Card& c) {
  Node& n = *c.node;
  for (const Flip& f : c.flips) {
    const uint64_t bit = 1ULL << f.bit;
    if (f.space == 0) {
      std::lock_guard<MemoryMutex> lock(*n.memory->get_mutex());
      // LOCK_HELD tells the memory that its mutex, taken just above, is already ours. It spans
      // both read and write, so no other holder can change the word in between.
      const int mode = zrmode::ABSOLUTE | zrmode::LOCK_HELD;
      uint64_t v = 0;
      n.memory->read(f.address, &v, 8, mode, nullptr, nullptr, &n);
      n.memory->write(f.address, v ^ bit, 8, mode, nullptr, nullptr, &n);
      continue;
    }
    char* region = f.space == 2 ? c.space2 : c.space4;
    RegLock word = lock_of(c, f.space, f.address);
    std::lock_guard<RegLock> lock(word);
    uint64_t* cell = reinterpret_cast<uint64_t*>(region + f.address);
    // The memory window reads the PCIATB words without a lock: one store.
    __atomic_store_n(cell, __atomic_load_n(cell, __ATOMIC_RELAXED) ^ bit, __ATOMIC_RELAXED);
  }
}

}  // namespace kxsim

using namespace kxsim;

bool kxsim_set_faults(const char* text) {
  std::vector<Fault> parsed;
  std::lock_guard<std::mutex> lock(fault_mutex);
  // Marks the setting as read, so a card made later does not replace this list with KXSIM_FAULT.
  env_read = true;
  if (!parse(text, parsed)) return false;
  faults = parsed;
  // Only cards made already are updated here; one made later picks the list up through
  // install_faults.
  for (int k = 0; k < MAX_CARDS; ++k)
    if (Card* c = find_card(k)) install(*c, faults);
  return true;
}

void kxsim_clear_faults() { kxsim_set_faults(""); }
