// Scalar memory handlers (loads, stores, atomics) and the memory installer.
#include <mutex>

#include "zr_core.h"
#include "zr_inst.h"
#include "zr_mem.h"
#include "zr_node.h"
#include "zr_operand.h"

using namespace zrexc;

namespace {
// Bits 62-3 of an address compared with SAR (bit 63 enables the test).
inline bool sar_match(uint64_t sar, uint64_t address, uint64_t mask) {
  return (sar >> 63) && ((address ^ sar) & mask) == 0;
}
constexpr uint64_t SAR_STORE_MASK = 0x7FFFFFFFFFFFFFF8ULL;  // bits 62-3
constexpr uint64_t SAR_ATOMIC_MASK = 0x0000FFFFFFFFFFF8ULL; // bits 47-3
}  // namespace

template <int OPC>
exe_except_t Instruction::execute_load(Core* core) {
  user_reg_pre_t* area = core->user_area;
  const uint64_t sy = rm_read_ysr(area, cy, y);
  const uint64_t sz = rm_read_zsr(area, cz, z);
  y_opr = sy;
  z_opr = sz;
  const uint64_t address = sy + sz + sign_ext(D, 32);
  work[0] = address;
  constexpr uint32_t bytes = (OPC == 0x01 || OPC == 0x09) ? 8 : (OPC == 0x04) ? 2 : (OPC == 0x05) ? 1 : 4;
  uint64_t value = 0;
  enum_page_size_t ps = PAGE_NONE;
  exe_except_t e = core->node->memory->read(address, &value, bytes, zrmode::ATB, &ps, core, nullptr);
  if constexpr (OPC == 0x09 || OPC == 0x0A || OPC == 0x0B) e = 0;  // DLD forms report nothing
  if constexpr (OPC == 0x02 || OPC == 0x0A) value <<= 32;
  if constexpr (OPC == 0x03 || OPC == 0x0B) value = cx ? value : sign_ext(value, 32);
  if constexpr (OPC == 0x04) value = cx ? value : sign_ext(value, 16);
  if constexpr (OPC == 0x05) value = cx ? value : sign_ext(value, 8);
  area->SR[x] = value;
  return fix_priority(e);
}

template <int OPC>
exe_except_t Instruction::execute_store(Core* core) {
  user_reg_pre_t* area = core->user_area;
  const uint64_t sy = rm_read_ysr(area, cy, y);
  const uint64_t sz = rm_read_zsr(area, cz, z);
  y_opr = sy;
  z_opr = sz;
  const uint64_t address = sy + sz + sign_ext(D, 32);
  work[0] = address;
  constexpr uint32_t bytes = OPC == 0x11 ? 8 : OPC == 0x14 ? 2 : OPC == 0x15 ? 1 : 4;
  const uint64_t value = OPC == 0x12 ? area->SR[x] >> 32 : area->SR[x];
  enum_page_size_t ps = PAGE_NONE;
  exe_except_t e = fix_priority(core->node->memory->write(address, value, bytes, zrmode::ATB, &ps, core, nullptr));
  for (uint32_t k = 0; k < bytes; ++k)
    if (sar_match(area->SAR, address + k, SAR_STORE_MASK)) e |= ADDRESS_MATCH;
  return e;
}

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
        default: write(a, sr + old, 8); break;
      }
    }
  } else if constexpr (OPC == 0x62) {  // CAS
    z_opr = sz;
    const uint32_t width = cx ? 4 : 8;
    if (a % width) {
      e |= SUB_BOUNDARY;
    } else {
      if (sz % width) e |= SUB_BOUNDARY;
      if (width == 8) {
        old = read(a, 8);
        if (sy == old) write(a, sr, 8);
        check(8);
      } else {
        old = read(a, 4);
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
  if (sar_match(area->SAR, a, SAR_ATOMIC_MASK)) e |= ADDRESS_MATCH;
  return e;
}

#define LOAD(op) install(op, member_handler<&Instruction::execute_load<op>>)
#define STORE(op) install(op, member_handler<&Instruction::execute_store<op>>)
#define TS(op) install(op, member_handler<&Instruction::execute_ts<op>>)

void Instruction::init_func_mem() {
  LOAD(0x01); LOAD(0x02); LOAD(0x03); LOAD(0x04); LOAD(0x05); LOAD(0x09); LOAD(0x0A); LOAD(0x0B);
  STORE(0x11); STORE(0x12); STORE(0x13); STORE(0x14); STORE(0x15);
  TS(0x42); TS(0x43); TS(0x52); TS(0x53); TS(0x62);
}
