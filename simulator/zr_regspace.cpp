// Register spaces 2 and 4, the communication-register space, and accesses to
// other cards and host memory.
#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

#include "zr_core.h"
#include "zr_node.h"
#include "zr_util.h"

using namespace zrexc;

namespace {

constexpr uint64_t SPACE2_END = 0x3FFFFFF;
constexpr uint64_t SPACE2_STOP = 0x2200000;
constexpr uint64_t CR_AREA_OFFSET = 0x100000;  // in the node common area
constexpr uint64_t CR_AREA_SIZE = 0x20000;
constexpr uint64_t CR_HOLE_FIRST = 0x2100000;  // space-2 reads past a CR page's 32 words give 0
constexpr uint64_t CR_HOLE_LAST = 0x211F0FF;
constexpr uint64_t SPACE4_END = 0x7FFFFF;
constexpr uint64_t SPACE4_STOP = 0x300000;
constexpr uint64_t SPACE4_ERROR = 0x280000;
constexpr uint64_t CR_SPACE_FIRST = 0x280000;
constexpr uint64_t CR_SPACE_LAST = 0x2BFFFF;
constexpr uint64_t OTHER_CARD = 0xF00000000000ULL;
constexpr uint64_t BIT63 = 1ULL << 63;
constexpr uint64_t USER_PROTECTED_SYSTEM = 0x10120;  // core ATB, directories, CRD0-CRD3
constexpr uint64_t VM0_FIRST = 0x1800;
constexpr uint64_t VM0_END = 0x1820;

enum class Loc { Byte, Cr, CrHole, Stop, Error };

// Where one byte of a register space lives.
struct Target {
  uint8_t* byte = nullptr;
  const uint8_t* mask = nullptr;
  int core = -1;           // core whose stopped state guards the byte, -1 for none
  int owner = -1;          // core whose register areas hold the byte, -1 for node bytes
  bool vm0 = false;
  int cr = -1;             // CR number for bytes of a communication register
  int cr_shift = 0;
};

template <class T>
uint8_t* bytes_of(T* area) {
  return reinterpret_cast<uint8_t*>(area);
}

uint64_t count_down(uint64_t old) {
  if ((old & 0xFFFFFF) == 1) return ((old ^ BIT63) & ~0xFFFFFFULL) | ((old >> 32) & 0xFFFFFF);
  return (old & ~0xFFFFFFULL) | ((old - 1) & 0xFFFFFF);
}

uint64_t big_endian_value(const uint8_t* bytes, uint32_t n) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v = (v << 8) | bytes[i];
  return v;
}

void big_endian_bytes(uint64_t v, uint32_t n, uint8_t* bytes) {
  for (uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}

}  // namespace

// The map of both spaces; `reading` selects the read-only hole behind the CR words.
static Loc locate(Node& node, uint64_t a, uint32_t space, bool reading, Target& t) {
  using namespace zrspace;
  if (space == 2) {
    if (a > SPACE2_END) return Loc::Error;
    if (a >= SPACE2_STOP) return Loc::Stop;
    if (a >= COMMON_OFFSET2) {
      const uint64_t off = a - COMMON_OFFSET2;
      if (off >= CR_AREA_OFFSET && off < CR_AREA_OFFSET + CR_AREA_SIZE) {
        if ((off & 0xFFF) < 0x100) {
          t.cr = static_cast<int>(((off - CR_AREA_OFFSET) >> 12) * 32 + ((off & 0xFF) >> 3));
          t.cr_shift = static_cast<int>(8 * (off & 7));
          t.mask = bytes_of(node.common_mask) + off;
          return Loc::Cr;
        }
        if (reading && a >= CR_HOLE_FIRST && a <= CR_HOLE_LAST) return Loc::CrHole;
      }
      t.byte = bytes_of(node.common_area) + off;
      t.mask = bytes_of(node.common_mask) + off;
      return Loc::Byte;
    }
    const uint64_t c = a / CORE_STRIDE2;
    if (c >= node.core_count) return Loc::Error;  // no such core
    Core& core = *node.cores[c];
    const uint64_t off = a % CORE_STRIDE2;
    t.owner = static_cast<int>(c);
    if (off < SYSTEM_OFFSET2) {
      t.byte = bytes_of(core.user_area) + off;
      t.mask = bytes_of(node.user_mask) + off;
      t.core = static_cast<int>(c);
      t.vm0 = off >= VM0_FIRST && off < VM0_END;
      return Loc::Byte;
    }
    const uint64_t so = off - SYSTEM_OFFSET2;
    t.byte = bytes_of(core.system_area) + so;
    t.mask = bytes_of(node.system_mask) + so;
    if (so < USER_PROTECTED_SYSTEM) t.core = static_cast<int>(c);
    return Loc::Byte;
  }
  if (a > SPACE4_END) return Loc::Error;
  if (a >= SPACE4_STOP) return Loc::Stop;
  if (a >= SPACE4_ERROR) return Loc::Error;
  if (a >= NODE_REG_OFFSET4) {
    const uint64_t off = a - NODE_REG_OFFSET4;
    t.byte = bytes_of(node.node_reg_area) + off;
    t.mask = bytes_of(node.node_reg_mask) + off;
    return Loc::Byte;
  }
  const uint64_t c = a / CORE_STRIDE4;
  if (c >= node.core_count) return Loc::Error;
  Core& core = *node.cores[c];
  const uint64_t off = a % CORE_STRIDE4;
  t.owner = static_cast<int>(c);
  if (off < SYS60_OFFSET4) {
    t.byte = bytes_of(core.exs_page) + off;
    t.mask = bytes_of(node.exs_mask_page) + off;
    t.core = static_cast<int>(c);
    return Loc::Byte;
  }
  t.byte = bytes_of(core.sys60_area) + (off - SYS60_OFFSET4);
  t.mask = bytes_of(node.sys60_mask) + (off - SYS60_OFFSET4);
  return Loc::Byte;
}

namespace {
thread_local Core* tls_held_core = nullptr;  // a core mutex an outer CoreHold of this thread holds
}  // namespace

// Whether a thread waits for a core mutex the calling runner holds: its own,
// or one an outer hold took.
static bool runner_is_waited_for(Core* me) {
  return me->core_mutex->contended() || (tls_held_core && tls_held_core->core_mutex->contended());
}

bool zr_hold_lock(std::mutex& m) {
  Core* me = zr_runner();
  if (!me) {
    m.lock();
    return true;
  }
  for (int spins = 0;; ++spins) {
    if (m.try_lock()) return true;
    if (runner_is_waited_for(me)) {
      zr_request_retry();
      return false;
    }
    if (spins < 64)
      __builtin_ia32_pause();
    else
      std::this_thread::yield();
  }
}

bool zr_hold_core(Core* target) {
  CoreMutex& m = *target->core_mutex;
  Core* me = zr_runner();
  if (!me) {
    m.lock();  // raises the waiter count: the target's runner hands over at its next boundary
    return true;
  }
  if (m.try_lock()) return true;
  // A runner waits for a core later in the order (their addresses) as long as
  // it takes; for an earlier one it gives its instruction up when a thread
  // waits for its own mutex, so two runners reaching into each other's
  // registers at once cannot deadlock.
  const bool may_wait = std::less<const Core*>()(me, target);
  m.announce();
  for (int spins = 0;; ++spins) {
    if (m.try_lock()) {
      m.withdraw();
      return true;
    }
    if (!may_wait && runner_is_waited_for(me)) {
      m.withdraw();
      zr_request_retry();
      return false;
    }
    if (spins < 64)
      __builtin_ia32_pause();
    else
      std::this_thread::yield();
  }
}

bool CoreHold::hold(Core* core) {
  if (core == held_ || core == zr_runner() || core == tls_held_core) return true;
  release();
  if (!zr_hold_core(core)) return false;
  held_ = core;
  previous_ = tls_held_core;
  tls_held_core = core;
  return true;
}

void CoreHold::release() {
  if (!held_) return;
  held_->core_mutex->unlock();
  tls_held_core = previous_;
  held_ = nullptr;
}

Core* Node::register_owner(uint64_t address, uint32_t space) {
  if (space != 2 && space != 4) return nullptr;
  Target t;
  const Loc loc = locate(*this, address, space, true, t);
  return loc == Loc::Byte && t.owner >= 0 ? cores[t.owner] : nullptr;
}

exe_except_t Node::read_gs_data(uint64_t address, uint64_t* value, uint32_t n, uint32_t /*mode*/,
                                uint32_t space) {
  *value = 0;
  if (space != 2 && space != 4) return 0;
  if (n > 8) return MEM_ACCESS;
  uint64_t r = 0;
  CoreHold hold;  // a core's bytes are read under its mutex
  for (uint32_t i = 0; i < n; ++i) {
    r <<= 8;
    Target t;
    const Loc loc = locate(*this, address, space, true, t);
    if (t.owner >= 0 && !hold.hold(cores[t.owner])) {
      *value = 0;
      return 0;  // given up; the instruction runs again
    }
    switch (loc) {
      case Loc::Error:
        *value = r;
        return MEM_ACCESS;
      case Loc::Stop:
        *value = r;
        return 0;
      case Loc::CrHole:
        r = 0;  // the address stays, so the rest of the read gives 0 too
        continue;
      case Loc::Cr:
        r |= (get_cr(t.cr) >> t.cr_shift) & 0xFF;
        break;
      case Loc::Byte:
        r |= *t.byte;
        break;
    }
    ++address;
  }
  *value = r;
  return 0;
}

exe_except_t Node::write_gs_data(uint64_t address, uint64_t value, uint32_t n, uint32_t space, int force) {
  if (space != 2 && space != 4) return 0;
  if (n > 8 || (address & 7)) return MEM_ACCESS;
  CoreHold hold;  // the stopped test and the write happen under the core's mutex
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t b = static_cast<uint8_t>(value >> (8 * (n - 1 - i)));
    Target t;
    const Loc loc = locate(*this, address + i, space, false, t);
    if (loc == Loc::Error) return MEM_ACCESS;
    if (loc == Loc::Stop) return 0;
    if (t.owner >= 0 && !hold.hold(cores[t.owner])) return 0;  // given up; the instruction runs again
    if (t.core >= 0 && !force && (cores[t.core]->exs_page->EXS & 3) != 1) return 0;
    if (t.vm0) continue;
    const uint8_t masked = b & *t.mask;
    if (loc == Loc::Cr) {
      const int shift = t.cr_shift;
      cr_modify(t.cr, [shift, masked](uint64_t old) {
        return (old & ~(0xFFULL << shift)) | (static_cast<uint64_t>(masked) << shift);
      });
    } else {
      *t.byte = masked;
    }
  }
  return 0;
}

namespace {
// A stretch of register space in which every byte is a plain register byte
// of one area with one owner and one stopped test, as locate finds it.
struct Stretch {
  uint8_t* byte = nullptr;
  const uint8_t* mask = nullptr;
  int owner = -1;
  int core = -1;
  uint64_t end = 0;  // first address past the stretch
  bool cr = false;   // a page of the communication-register area
};

// The stretch that starts at a, or false where locate gives a byte of another
// kind there (VM0, an address past the areas or of a core the node lacks).
// In the communication-register area a stretch is the rest of one 4 KB page
// (its registers, then the hole behind them).
bool stretch_at(Node& node, uint64_t a, uint32_t space, Stretch& s) {
  using namespace zrspace;
  if (space == 2) {
    if (a >= SPACE2_STOP) return false;
    if (a >= COMMON_OFFSET2) {
      const uint64_t off = a - COMMON_OFFSET2;
      if (off >= CR_AREA_OFFSET && off < CR_AREA_OFFSET + CR_AREA_SIZE) {
        s.byte = bytes_of(node.common_area) + off;
        s.mask = bytes_of(node.common_mask) + off;
        s.end = (a & ~0xFFFULL) + 0x1000;
        s.cr = true;
        return true;
      }
      s.byte = bytes_of(node.common_area) + off;
      s.mask = bytes_of(node.common_mask) + off;
      s.end = off < CR_AREA_OFFSET ? COMMON_OFFSET2 + CR_AREA_OFFSET : SPACE2_STOP;
      return true;
    }
    const uint64_t c = a / CORE_STRIDE2;
    if (c >= node.core_count) return false;
    Core& core = *node.cores[c];
    const uint64_t base = c * CORE_STRIDE2, off = a - base;
    s.owner = static_cast<int>(c);
    if (off < SYSTEM_OFFSET2) {
      if (off >= VM0_FIRST && off < VM0_END) return false;
      s.byte = bytes_of(core.user_area) + off;
      s.mask = bytes_of(node.user_mask) + off;
      s.core = static_cast<int>(c);
      s.end = base + (off < VM0_FIRST ? VM0_FIRST : SYSTEM_OFFSET2);
      return true;
    }
    const uint64_t so = off - SYSTEM_OFFSET2;
    s.byte = bytes_of(core.system_area) + so;
    s.mask = bytes_of(node.system_mask) + so;
    if (so < USER_PROTECTED_SYSTEM) s.core = static_cast<int>(c);
    s.end = base + SYSTEM_OFFSET2 + (so < USER_PROTECTED_SYSTEM ? USER_PROTECTED_SYSTEM : CORE_STRIDE2 - SYSTEM_OFFSET2);
    return true;
  }
  if (space != 4 || a >= SPACE4_ERROR) return false;
  if (a >= NODE_REG_OFFSET4) {
    const uint64_t off = a - NODE_REG_OFFSET4;
    s.byte = bytes_of(node.node_reg_area) + off;
    s.mask = bytes_of(node.node_reg_mask) + off;
    s.end = SPACE4_ERROR;
    return true;
  }
  const uint64_t c = a / CORE_STRIDE4;
  if (c >= node.core_count) return false;
  Core& core = *node.cores[c];
  const uint64_t base = c * CORE_STRIDE4, off = a - base;
  s.owner = static_cast<int>(c);
  if (off < SYS60_OFFSET4) {
    s.byte = bytes_of(core.exs_page) + off;
    s.mask = bytes_of(node.exs_mask_page) + off;
    s.core = static_cast<int>(c);
    s.end = base + SYS60_OFFSET4;
    return true;
  }
  s.byte = bytes_of(core.sys60_area) + (off - SYS60_OFFSET4);
  s.mask = bytes_of(node.sys60_mask) + (off - SYS60_OFFSET4);
  s.end = base + CORE_STRIDE4;
  return true;
}
}  // namespace

// A run in one page of the communication-register area, byte for byte what
// the chunk copy does there: the page's 32 registers (the first 0x100 bytes)
// under the CR lock; a read sees the rest as 0 up to the hole's end.
static uint64_t cr_run(Node& node, uint64_t a, const Stretch& s, uint8_t* bytes, uint64_t run, bool write) {
  const uint64_t in_page = a & 0xFFF;
  const uint64_t words = in_page < 0x100 ? std::min<uint64_t>(run, 0x100 - in_page) : 0;
  {
    std::lock_guard<std::mutex> lock(node.cr_mutex);
    if (write)
      for (uint64_t i = 0; i < words; ++i) s.byte[i] = bytes[i] & s.mask[i];
    else
      std::memcpy(bytes, s.byte, words);
  }
  if (write) {
    for (uint64_t i = words; i < run; ++i) s.byte[i] = bytes[i] & s.mask[i];
    return run;
  }
  const uint64_t hole = a + words <= CR_HOLE_LAST ? std::min(run, CR_HOLE_LAST + 1 - a) : words;
  std::memset(bytes + words, 0, hole - words);
  std::memcpy(bytes + hole, s.byte + hole, run - hole);
  return run;
}

uint64_t Node::register_run_length(uint64_t address, uint64_t left, uint32_t space) {
  Stretch s;
  return stretch_at(*this, address, space, s) ? std::min(left, s.end - address) : 0;
}

namespace {
// The bytes of a register run through their write masks: wider vectors
// where the processor has them (chosen once, without an ifunc, which the
// sanitizers' start-up does not survive).
[[gnu::always_inline]] inline void masked_bytes(uint8_t* __restrict to, const uint8_t* __restrict from,
                                                const uint8_t* __restrict mask, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) to[i] = from[i] & mask[i];
}
[[gnu::target("avx2")]] void masked_copy_avx2(uint8_t* to, const uint8_t* from, const uint8_t* mask, uint64_t n) {
  masked_bytes(to, from, mask, n);
}
void masked_copy_base(uint8_t* to, const uint8_t* from, const uint8_t* mask, uint64_t n) {
  masked_bytes(to, from, mask, n);
}
const bool has_avx2 = __builtin_cpu_supports("avx2");
void masked_copy(uint8_t* to, const uint8_t* from, const uint8_t* mask, uint64_t n) {
  if (has_avx2)
    masked_copy_avx2(to, from, mask, n);
  else
    masked_copy_base(to, from, mask, n);
}
}  // namespace

uint64_t Node::register_run(uint64_t address, uint8_t* bytes, uint64_t left, uint32_t space, bool write) {
  Stretch s;
  if (left == 0 || !stretch_at(*this, address, space, s)) return 0;
  const uint64_t run = std::min(left, s.end - address);
  if (s.cr) return cr_run(*this, address, s, bytes, run, write);
  CoreHold hold;  // one hold for the run: a consistent view, as one chunk has
  if (s.owner >= 0 && !hold.hold(cores[s.owner])) return 0;
  if (!write) {
    std::memcpy(bytes, s.byte, run);
    return run;
  }
  // A chunk into a guarded area of a core that is not stopped writes nothing.
  if (s.core >= 0 && (cores[s.core]->exs_page->EXS & 3) != 1) return run;
  masked_copy(s.byte, bytes, s.mask, run);
  return run;
}

// Word number and operation of a CR-space address, after the range and alignment tests.
static exe_except_t decode_cr(uint64_t address, int* n, int* op) {
  if (address < CR_SPACE_FIRST || address > CR_SPACE_LAST) return MEM_ACCESS;
  if (address & 7) return MEM_ACCESS;
  *n = static_cast<int>(((address >> 13) & 0x1F) * 32 + ((address >> 3) & 0x1F));
  *op = static_cast<int>((address >> 8) & 0xF);
  return 0;
}

exe_except_t Node::read_cr_data(uint64_t address, uint64_t* value) {
  int n = 0, op = 0;
  if (exe_except_t e = decode_cr(address, &n, &op)) return e;
  switch (op) {
    case 0: *value = get_cr(n); return 0;
    case 2:
    case 3: *value = cr_modify(n, count_down); return 0;
    case 4: *value = cr_modify(n, [](uint64_t old) { return old + 1; }); return 0;
    case 5: *value = cr_modify(n, [](uint64_t old) { return old - 1; }); return 0;
    case 6: *value = cr_modify(n, [](uint64_t old) { return old ? old + 1 : old; }); return 0;
    case 7: *value = cr_modify(n, [](uint64_t old) { return old ? old - 1 : old; }); return 0;
    default: return MEM_ACCESS;  // 1 and 8-15 have no read form
  }
}

exe_except_t Node::write_cr_data(uint64_t address, uint64_t value) {
  if (address < CR_SPACE_FIRST || address > CR_SPACE_LAST) {
    output_log("DBG: out of boundary CR\n");
    return MEM_ACCESS;
  }
  int n = 0, op = 0;
  if (exe_except_t e = decode_cr(address, &n, &op)) return e;
  switch (op) {
    case 0: set_cr(n, value); return 0;
    case 1: cr_modify(n, [value](uint64_t old) { return (old & BIT63) ? old : value | BIT63; }); return 0;
    case 2:
    case 3: cr_modify(n, count_down); return 0;
    case 4: cr_modify(n, [](uint64_t old) { return old + 1; }); return 0;
    case 5: cr_modify(n, [](uint64_t old) { return old - 1; }); return 0;
    case 6: cr_modify(n, [](uint64_t old) { return old ? old + 1 : old; }); return 0;
    case 7: cr_modify(n, [](uint64_t old) { return old ? old - 1 : old; }); return 0;
    default: return MEM_ACCESS;
  }
}

uint32_t Node::judge_vh_address_type(uint64_t address, int core, int engine) {
  // Job id: DMAJIDR of the channel; the privileged pass passes its descriptor
  // number as the engine and lands on the words after the first channel's.
  uint8_t jid = 0;
  const uint64_t offset = 0x50020 + 0x1000ULL * static_cast<uint64_t>(core) + 8ULL * static_cast<uint64_t>(engine);
  if (core >= 0 && engine >= 0 && offset + 8 <= sizeof(system_common_reg_nonpre_t))
    jid = static_cast<uint8_t>(reinterpret_cast<const uint64_t*>(node_reg_area)[offset / 8] & 0xFF);

  auto translate = [&](uint64_t a, uint32_t miss) {
    exe_except_t ignored = 0;
    uint32_t space = miss;
    addressTranslation(jid, a, false, &ignored, &space);
    return space;
  };
  if (node_dma.size() <= 1) return translate(address, 0);

  uint32_t result = 0;
  if (address & BIT63) {
    address &= ~BIT63;
    result = 2;
  }
  if (address >= OTHER_CARD)
    result = 2;
  else
    result = translate(address, result);
  if (result != VH_SYSTEM_ADDRESS_SPACE) return result;
  if (address < OTHER_CARD) return VH_SYSTEM_ADDRESS_SPACE;
  static constexpr uint32_t by_bits[4] = {KX_MEMORY_ADDRESS_SPACE, KX_REGISTER_ADDRESS_SPACE_4,
                                          KX_CR_ADDRESS_SPACE, KX_REGISTER_ADDRESS_SPACE_2};
  return by_bits[(address >> 41) & 3];
}

uint64_t Node::multi_kx_access(uint64_t target, uint64_t address, uint64_t value, uint32_t n, int mode,
                               exe_except_t* e) {
  if (n == 0 || n > 8) {
    *e |= MEM_ACCESS;
    return 0;
  }
  // A privileged access decides its space below; translating first would be
  // thrown away (and costs a translation per chunk of every DMA).
  uint32_t space = (mode & 0x10) ? VH_SYSTEM_ADDRESS_SPACE : judge_vh_address_type(target, 0, 0);
  if (mode & 0x10) {
    if (target >= OTHER_CARD) {
      space = judge_vh_address_type(target | BIT63, 0, 0);
      address &= 0xFFFFFFFFFULL;
      if (space == KX_MEMORY_ADDRESS_SPACE) address += kx_padr_mem;
    } else {
      space = VH_SYSTEM_ADDRESS_SPACE;
    }
    mode &= ~0x10;
  }
  const bool card_space = space == KX_MEMORY_ADDRESS_SPACE || space == KX_CR_ADDRESS_SPACE ||
                          space == KX_REGISTER_ADDRESS_SPACE_2 || space == KX_REGISTER_ADDRESS_SPACE_4;
  if (!card_space) {
    // Host memory: only buffers their owners registered with this node.
    uint8_t bytes[8];
    if (mode == 0) {
      if (!host_read(address, bytes, n)) {
        output_log("DMA: host address %016llx (%u bytes) is not registered host memory: not read\n",
                   static_cast<unsigned long long>(address), n);
        *e |= MEM_ACCESS;
        return 0;
      }
      return big_endian_value(bytes, n);
    }
    big_endian_bytes(value, n, bytes);
    if (!host_write(address, bytes, n)) {
      output_log("DMA: host address %016llx (%u bytes) is not registered host memory: not written\n",
                 static_cast<unsigned long long>(address), n);
      *e |= MEM_ACCESS;
    }
    return 0;
  }

  const int card_no = static_cast<int>((target >> 36) & 7);
  Node* peer = peers[card_no];
  if (!peer) {
    output_log("DMA: no card %d in the peer table: access to %016llx refused\n", card_no,
               static_cast<unsigned long long>(target));
    *e |= MEM_ACCESS;
    return 0;
  }
  const uint32_t reg_space = space == KX_REGISTER_ADDRESS_SPACE_2 ? 2 : 4;
  if (mode == 0) {
    uint64_t v = 0;
    if (space == KX_MEMORY_ADDRESS_SPACE)
      *e |= peer->memory->read(address, &v, n, zrmode::ABSOLUTE, nullptr, nullptr, peer);
    else if (space == KX_CR_ADDRESS_SPACE)
      *e |= peer->read_cr_data(address, &v);
    else
      peer->read_gs_data(address, &v, n, 0, reg_space);  // its bits are not reported
    return v;
  }
  uint64_t kind = 0;
  if (space == KX_MEMORY_ADDRESS_SPACE) {
    *e |= peer->memory->write(address, value, n, zrmode::ABSOLUTE, nullptr, nullptr, peer);
    kind = (1ULL << 59) | (1ULL << 47);
  } else if (space == KX_CR_ADDRESS_SPACE) {
    *e |= peer->write_cr_data(address, value);
    kind = (1ULL << 57) | (1ULL << 35);
  } else {
    *e |= peer->write_gs_data(address, value, n, reg_space, 0);
    kind = (1ULL << 58) | (1ULL << 39);
  }
  // The target card keeps its first error only.
  uint64_t* exc = peer->node_reg_area->PCIEXC;
  if (*e && exc[0] == 0) {
    exc[0] = BIT63 | kind;
    exc[1] = address;
  }
  return 0;
}
