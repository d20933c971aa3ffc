// Scalar memory handlers (loads, stores, atomics) and the memory installer.
#include <mutex>
#include <type_traits>
#include <utility>

#include "zr_api.h"
#include "zr_core.h"
#include "zr_inst.h"
#include "zr_mem.h"
#include "zr_node.h"
#include "zr_operand.h"
#include "zr_util.h"
#include "zr_inst_body_internal.h"

using namespace zrbody;

using namespace zrexc;


namespace {
// From this address up, LHM takes the route for the host or another card, provided the node has at
// least two node_dma entries.
constexpr uint64_t OTHER_CARD_BASE = 0xF00000000000ULL;
// s is the base-2 logarithm of the access size. Address 0x1004 passes for s = 2 and fails for s =
// 3; single bytes pass at any address.
inline bool misaligned(uint64_t address, uint64_t s) {
  return (s == 1 && (address & 1)) || (s == 2 && (address & 3)) || (s == 3 && (address & 7));
}
// Every code but KX_REGISTER_ADDRESS_SPACE_2 maps to 4, so call it just for the two register
// spaces.
inline uint32_t gs_space(uint32_t code) { return code == KX_REGISTER_ADDRESS_SPACE_2 ? 2 : 4; }
// LHM and SHM report their memory exception 24 places down.
inline exe_except_t host_word(exe_except_t e) { return fix_priority(e) >> 24; }
}  // namespace

// Forms the address, translates it, reads from the space it falls in, and commits to SR[x] last.
// That order is what lets a requested retry leave the register untouched.
exe_except_t Instruction::execute_lhm(Core* core) {
  user_reg_pre_t* area = core->user_area;
  Node* node = core->node;
  y_opr = rm_read_ysr(area, cy, y);
  const uint64_t sz = rm_read_zsr(area, cz, z);
  z_opr = sz;
  uint64_t value = 0;
  const uint64_t a = sz + sign_ext(D, 32);
  work[0] = a;
  const uint64_t s = y & 3;
  const uint32_t n = 1u << s;
  exe_except_t e = misaligned(a, s) ? SUB_BOUNDARY : 0;
  uint32_t space = 0;
  const uint64_t t = node->addressTranslation(static_cast<uint8_t>(core->sys60_area->JIDR), a, false, &e, &space);
  work[1] = t;
  // For these addresses the local translation does not decide: its exceptions are dropped and the
  // space is forced, which leads to the default case below.
  if (a >= OTHER_CARD_BASE && node->node_dma.size() >= 2) {
    space = VH_SYSTEM_ADDRESS_SPACE;
    e = 0;
  }
  // No read takes place after a fault; value is still 0, and that is what SR[x] receives.
  if (e) {
    e = host_word(e);
  } else {
    y = s;
    switch (space) {
      case KX_CR_ADDRESS_SPACE: {
        if (s != 3) e |= MEM_ACCESS;
        e |= node->read_cr_data(t, &value);
        break;
      }
      case KX_REGISTER_ADDRESS_SPACE_2:
      case KX_REGISTER_ADDRESS_SPACE_4: {
        // All n bytes under the mutex of the core that holds them.
        CoreHold hold;
        // The owning core is held first and the node mutex second, the same order as in SHM. Keep
        // the two alike, since opposite orders could deadlock. An address without an owner needs
        // the node mutex alone.
        Core* owner = node->register_owner(t, gs_space(space));
        if (owner && !hold.hold(owner)) break;
        if (!zr_hold_lock(node->node_mutex)) break;
        // zr_hold_lock has already locked the mutex; adopt_lock makes the guard just release it,
        // where a plain guard would lock it a second time.
        std::lock_guard<std::mutex> lock(node->node_mutex, std::adopt_lock);
        // Going from the highest byte down leaves the byte at t lowest in value: bytes 11 22 give
        // 0x22 first, then 0x2211.
        for (uint32_t k = n; k-- > 0;) {
          uint64_t byte = 0;
          e |= node->read_gs_data(t + k, &byte, 1, 0, gs_space(space));
          value = (value << 8) | (byte & 0xFF);
        }
        break;
      }
      case KX_MEMORY_ADDRESS_SPACE:
        for (uint32_t k = n; k-- > 0;) {
          uint64_t byte = 0;
          // ABSOLUTE because t is already translated.
          e |= node->memory->read(t + k, &byte, 1, zrmode::ABSOLUTE, nullptr, core, node);
          value = (value << 8) | (byte & 0xFF);
        }
        break;
      default:  // host memory, or another card
        // The class is judged on a, the address before translation. A CR is fetched in one 8-byte
        // access, since bytes taken separately could mix two values; other targets are read byte
        // by byte.
        if (node->judge_vh_address_type(a, core->core_id, 0) == KX_CR_ADDRESS_SPACE) {
          value = node->multi_kx_access(a, t, 0, 8, 0, &e);
        } else {
          for (uint32_t k = n; k-- > 0;) value = (value << 8) | (node->multi_kx_access(a + k, t + k, 0, 1, 0, &e) & 0xFF);
        }
        break;
    }
    // Narrow loads are signed: the single byte 0x80 becomes 0xFFFFFFFFFFFFFF80.
    value = sign_ext(value, static_cast<int>(8 * n));
    e = host_word(e);
  }
  if (zr_retry_requested()) return 0;  // nothing changed; the instruction runs again
  area->SR[x] = value;
  return fix_priority(e);
}

// The counterpart of LHM: the same address and spaces, but translated for writing, and only when
// the address is aligned. A fault before the switch means that nothing is stored.
exe_except_t Instruction::execute_shm(Core* core) {
  user_reg_pre_t* area = core->user_area;
  Node* node = core->node;
  const uint64_t value = area->SR[x];
  y_opr = rm_read_ysr(area, cy, y);
  const uint64_t sz = rm_read_zsr(area, cz, z);
  z_opr = sz;
  const uint64_t a = sz + sign_ext(D, 32);
  work[0] = a;
  // Size codes 4 to 7 count as 3, an 8-byte store.
  const uint64_t s = (y & 7) > 3 ? 3 : (y & 7);
  y = s;
  const uint32_t n = 1u << s;
  exe_except_t e = misaligned(a, s) ? SUB_BOUNDARY : 0;
  uint32_t space = 0;
  uint64_t t = 0;
  if (!e) t = node->addressTranslation(static_cast<uint8_t>(core->sys60_area->JIDR), a, true, &e, &space);
  work[1] = t;
  if (!e) {
    switch (space) {
      case KX_REGISTER_ADDRESS_SPACE_2:
      case KX_REGISTER_ADDRESS_SPACE_4:
        // These registers accept whole 8-byte stores only; a narrower one is refused before any
        // lock is taken.
        if (s != 3) {
          e |= SUB_BOUNDARY;
        } else {
          CoreHold hold;
          Core* owner = node->register_owner(t, gs_space(space));
          if (owner && !hold.hold(owner)) break;
          if (!zr_hold_lock(node->node_mutex)) break;
          std::lock_guard<std::mutex> lock(node->node_mutex, std::adopt_lock);
          e |= node->write_gs_data(t, reverse_endian(value, 8), 8, gs_space(space), 0);
          // Runs after the write, so that it sees the new register contents, and still under the
          // node mutex.
          dma_registers_updated(node);
        }
        break;
      case KX_CR_ADDRESS_SPACE:
        if (s != 3) e |= SUB_BOUNDARY;
        else e |= node->write_cr_data(t, value);
        break;
      case KX_MEMORY_ADDRESS_SPACE:
        // The lowest byte goes to the lowest address: 0x2211 with n = 2 puts 0x11 at t and 0x22 at
        // t + 1.
        for (uint32_t k = 0; k < n; ++k)
          e |= node->memory->write(t + k, value >> (8 * k), 1, zrmode::ABSOLUTE, nullptr, core, node);
        break;
      default: {  // host memory, or another card
        const uint32_t cls = node->judge_vh_address_type(a, core->core_id, 0);
        // Another card's registers follow the local rules: eight bytes in one access,
        // byte-reversed for the register spaces and as they are for a CR.
        if (cls == KX_CR_ADDRESS_SPACE || cls == KX_REGISTER_ADDRESS_SPACE_2 || cls == KX_REGISTER_ADDRESS_SPACE_4) {
          if (s != 3) e |= SUB_BOUNDARY;
          else node->multi_kx_access(a, t, cls == KX_CR_ADDRESS_SPACE ? value : reverse_endian(value, 8), 8, 1, &e);
        } else if (cls == KX_MEMORY_ADDRESS_SPACE) {
          for (uint32_t k = 0; k < n; ++k) node->multi_kx_access(a + k, t + k, (value >> (8 * k)) & 0xFF, 1, 1, &e);
        } else {
          // The simulated host's memory: only buffers their owners registered.
          uint8_t bytes[8];
          // Spelling the bytes out fixes the order the host buffer receives, whatever the byte
          // order of the machine running the simulator.
          for (uint32_t k = 0; k < n; ++k) bytes[k] = static_cast<uint8_t>(value >> (8 * k));
          if (!node->host_write(t, bytes, n)) {
            output_log("SHM: host address %016llx is not registered host memory: not written\n",
                       static_cast<unsigned long long>(t));
            e |= MEM_ACCESS;
          }
        }
        break;
      }
    }
  }
  return fix_priority(host_word(e));
}

template <int OPC>
exe_except_t Instruction::execute_load(Core* core) {
  // The else matters: without it load_body would also be instantiated for 0x21.
  if constexpr (OPC == 0x21) return execute_lhm(core);
  else return load_body<OPC>(*this, core);
}

template <int OPC>
exe_except_t Instruction::execute_store(Core* core) {
  if constexpr (OPC == 0x31) return execute_shm(core);
  else return store_body<OPC>(*this, core);
}

// Carries out each atomic as a read, a decision and a write under one hold of the memory mutex.
// The read and write lambdas collect their exceptions in e, and SR[x] receives the old memory
// value only if e stays clear.
template <int OPC>
exe_except_t Instruction::execute_ts(Core* core) {
  user_reg_pre_t* area = core->user_area;
  Memory& mem = *core->node->memory;
  const uint64_t sz = rrm_read_zsr(area, cz, z);
  uint64_t sy = rrm_read_ysr(area, cy, y);
  const uint64_t a = sz + sign_ext(D, 32);
  z_opr = a;
  y_opr = sy;
  uint64_t old = 0;
  exe_except_t e = 0;
  // LOCK_HELD tells the accesses that the mutex is already taken, so no read or write lambda may
  // run before the guard below.
  constexpr int MODE = zrmode::ATB | zrmode::LOCK_HELD;
  enum_page_size_t ps = PAGE_NONE;
  const uint64_t sr = area->SR[x];
  auto read = [&](uint64_t address, uint32_t n) {
    uint64_t v = 0;
    e |= mem.read(address, &v, n, MODE, &ps, core, nullptr);
    return v;
  };
  auto write = [&](uint64_t address, uint64_t v, uint32_t n) { e |= mem.write(address, v, n, MODE, &ps, core, nullptr); };
  // Each byte of the operand is translated as a write, whether or not it is written.
  auto check = [&](uint32_t n) {
    // A page that cannot be written therefore raises its exception even when the comparison fails
    // and nothing is stored.
    for (uint32_t j = 0; j < n; ++j) {
      enum_page_size_t p;
      core->addressTranslation(a + j, true, &e, &p);
    }
  };

  std::lock_guard<MemoryMutex> lock(*mem.get_mutex());
  if constexpr (OPC == 0x42) {  // TS1AM
    const uint32_t width = cx ? 4 : 8;
    if (a % width) {
      e |= SUB_BOUNDARY;
    } else {
      old = read(a, width);
      for (int j = static_cast<int>(width) - 1; j >= 0; --j) {
        enum_page_size_t p;
        core->addressTranslation(a + static_cast<uint64_t>(j), true, &e, &p);
        // Bit j of sy selects byte j: sy = 5 replaces bytes 0 and 2 with the same bytes of SR[x].
        if ((sy >> j) & 1) write(a + static_cast<uint64_t>(j), sr >> (8 * j), 1);
      }
    }
  } else if constexpr (OPC == 0x43) {  // TS2AM
    if (a % 8) {
      e |= SUB_BOUNDARY;
    } else {
      old = read(a, 8);
      bool all_zero = true;
      for (int j = 7; j >= 0; --j) {
        const uint64_t byte = read(a + static_cast<uint64_t>(j), 1);
        // Just the selected bytes decide; a nonzero byte outside the mask does not stop the store.
        if (((sy >> j) & 1) && byte != 0) all_zero = false;
      }
      check(8);
      if (all_zero)
        for (int j = 0; j < 8; ++j)
          if ((sy >> j) & 1) write(a + static_cast<uint64_t>(j), sr >> (8 * j), 1);
    }
  } else if constexpr (OPC == 0x52) {  // TS3AM
    if (a % 8) {
      e |= SUB_BOUNDARY;
    } else {
      old = read(a, 8);
      check(8);
      // Bit 63 of the old value chooses the half. If clear, the upper word is replaced; if set,
      // the lower word is, and then only when sy is odd.
      if (!(old >> 63)) write(a + 4, sr >> 32, 4);
      else if (sy & 1) write(a, sr & 0xFFFFFFFFULL, 4);
    }
  } else if constexpr (OPC == 0x53) {  // ATMAM
    if (a % 8) {
      e |= SUB_BOUNDARY;
    } else {
      old = read(a, 8);
      check(8);
      switch (sy & 3) {
        case 0: write(a, sr & old, 8); break;
        case 1: write(a, sr | old, 8); break;
        // Codes 2 and 3 both add, wrapping modulo 2 to the 64th.
        default: write(a, sr + old, 8); break;
      }
    }
  } else if constexpr (OPC == 0x62) {  // CAS
    z_opr = sz;
    const uint32_t width = cx ? 4 : 8;
    if (a % width) {
      e |= SUB_BOUNDARY;
    } else {
      // The base has to be aligned by itself. For width 8, a base of 4 with D = 4 gives the
      // aligned address 8 and still reports SUB_BOUNDARY.
      if (sz % width) e |= SUB_BOUNDARY;
      if (width == 8) {
        old = read(a, 8);
        if (sy == old) write(a, sr, 8);
        check(8);
      } else {
        old = read(a, 4);
        // old holds 32 bits with a zero upper half, so leftover upper bits in sy would make the
        // comparison fail.
        sy &= 0xFFFFFFFFULL;
        y_opr = sy;
        check(4);
        if (sy == old) write(a, sr & 0xFFFFFFFFULL, 4);
      }
    }
  } else {
    static_assert(OPC < 0, "not an atomic opcode");
  }
  area->SR[x] = e ? 0 : old;
  e = fix_priority(e);
  // Added after the ranking and after SR[x] is set, so an address match neither displaces another
  // exception nor clears the result.
  if (sar_match(area->SAR, a, SAR_ATOMIC_MASK)) e |= ADDRESS_MATCH;
  return e;
}

#define LOAD(op) install(op, member_handler<&Instruction::execute_load<op>>)
#define STORE(op) install(op, member_handler<&Instruction::execute_store<op>>)
#define TS(op) install(op, member_handler<&Instruction::execute_ts<op>>)
#define VLD(op) install(op, member_handler<&Instruction::execute_vld<op>>)
#define VST(op) install(op, member_handler<&Instruction::execute_vst<op>>)
#define VGT(op) install(op, member_handler<&Instruction::execute_vgt<op>>)
#define VSC(op) install(op, member_handler<&Instruction::execute_vsc<op>>)

void Instruction::init_func_mem() {
  LOAD(0x01); LOAD(0x02); LOAD(0x03); LOAD(0x04); LOAD(0x05); LOAD(0x09); LOAD(0x0A); LOAD(0x0B); LOAD(0x21);
  STORE(0x11); STORE(0x12); STORE(0x13); STORE(0x14); STORE(0x15); STORE(0x31);
// The lean entries run the same bodies on a LeanRecord. LHM, SHM and the atomics get no lean entry
// here and use the member handler.
#define LEAN_LOAD(op) install_lean(op, on_form<load_body<op, LeanRecord>>, true)
#define LEAN_STORE(op) install_lean(op, on_form<store_body<op, LeanRecord>>, true)
  LEAN_LOAD(0x01); LEAN_LOAD(0x02); LEAN_LOAD(0x03); LEAN_LOAD(0x04); LEAN_LOAD(0x05); LEAN_LOAD(0x09); LEAN_LOAD(0x0A);
  LEAN_LOAD(0x0B);
  LEAN_STORE(0x11); LEAN_STORE(0x12); LEAN_STORE(0x13); LEAN_STORE(0x14); LEAN_STORE(0x15);
#undef LEAN_LOAD
#undef LEAN_STORE
  TS(0x42); TS(0x43); TS(0x52); TS(0x53); TS(0x62);
  VLD(0x81); VLD(0x82); VLD(0x83); VLD(0xC1); VLD(0xC2); VLD(0xC3);
  VST(0x90); VST(0x91); VST(0x92); VST(0x93); VST(0xD1); VST(0xD2); VST(0xD3);
  VGT(0xA1); VGT(0xA2); VGT(0xA3);
  VSC(0xB1); VSC(0xB2); VSC(0xB3);
}
