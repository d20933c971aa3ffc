// Public interface of the reference simulator: handle types, register numbers
// and translation-table words shared by the simulator and its callers.
#pragma once

#include <cstdint>

#include "zr_except.h"

class Node;
class Core;
class Memory;

// Handles of the C interface.
typedef Node* kx_node;
typedef Core* kx_core;
typedef Memory* kx_memory;

// Register numbers of Core::get_sreg / Core::set_sreg.
enum kx_s_regs : int {
  KX_USRCC = 0,
  KX_PMMR = 1,
  KX_PMC00 = 2,   // PMC00-PMC20 are 2-22
  KX_PMC20 = 22,
  KX_PSW = 23,
  KX_EXS = 24,
  KX_IC = 25,
  KX_ICE = 26,
  KX_VIXR = 27,
  KX_VL = 28,
  KX_PVL32 = 29,
  KX_PVL16 = 30,
  KX_SAR = 31,
  KX_PMCR0 = 32,  // PMCR0-PMCR3 are 32-35
  KX_PMCR3 = 35,
  KX_SREG_NONE = 36,
  KX_SR00 = 37,   // SR00-SR63 are 37-100
  KX_SR63 = 100,
};

// Kinds of Core::get_vreg / Core::set_vreg.
enum kx_v_regs : int {
  KX_VMR = 0,   // vector mask register
  KX_VR = 1,    // vector register element
};

// Numbers of Core::get_sys_reg / Core::set_sys_reg.
enum kx_sys_regs : int {
  KX_CRD0 = 0,
  KX_CRD1 = 1,
  KX_CRD2 = 2,
  KX_CRD3 = 3,
};

// Page-size code of a translation.
enum enum_page_size_t : int {
  PAGE_4K = 0,
  PAGE_2M = 1,
  PAGE_64M = 2,
  PAGE_256M = 3,
  PAGE_NONE = 4,   // no directory matched
};

// Address-space codes of DMAATB entries and privileged DMA descriptors.
enum kx_address_space : uint32_t {
  KX_REGISTER_ADDRESS_SPACE_2 = 0,
  VH_SYSTEM_ADDRESS_SPACE = 2,
  KX_REGISTER_ADDRESS_SPACE_4 = 4,
  KX_CR_ADDRESS_SPACE = 5,
  KX_MEMORY_ADDRESS_SPACE = 6,
};

// Directory word of the core ATB and the DMAATB.
struct kx_atb_dir_t {
  uint64_t data;
  bool valid() const { return data & 1; }
  int page_size() const { return static_cast<int>((data >> 1) & 3); }
  uint8_t jid() const { return static_cast<uint8_t>((data >> 12) & 0xFF); }
};

// Page entry word of the core ATB and the DMAATB.
struct kx_atb_entry_t {
  uint64_t data;
  bool missing() const { return data & 1; }
  bool write_protected() const { return data & 4; }
  uint32_t space() const { return static_cast<uint32_t>((data >> 9) & 7); }
};

// Entry type taken by the PCIATB load, which loads nothing.
struct kx_pciatb_entry_t {
  uint64_t data;
};

static_assert(sizeof(kx_atb_dir_t) == 8 && sizeof(kx_atb_entry_t) == 8);

// Handlers a caller may register on a node or a core.
typedef void (*kx_node_handler_t)(kx_node);
typedef void (*kx_node_handler_arg_t)(kx_node, void*);
typedef void (*kx_core_handler_t)(kx_core);
typedef void (*kx_core_handler_arg_t)(kx_core, void*);

// Card-memory access modes (a bit set).
namespace zrmode {
constexpr int ABSOLUTE = 1;
constexpr int PCIATB = 2;
constexpr int LOCK_HELD = 4;   // the caller already holds the memory mutex
constexpr int ATB = 8;
}  // namespace zrmode

// Card-memory address of the case's DMA test area, set by the test driver
// before every case; the other-card access adds it to a 36-bit offset.
extern uint64_t kx_padr_mem;
