// Public interface of the reference simulator: handle types, register numbers
// and translation-table words shared by the simulator and its callers.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "zr_except.h"

class Node;
class Core;
class CoreMutex;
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

// ---------------------------------------------------------------------------
// C interface of the simulator. Handles are checked for null and indexes for
// range: a refused call returns 0, a null handle or MEM_ACCESS as its result.

// Creates a simulated card with its core and DMA threads (C++ linkage: it takes a text).
Node* zrsim_kx_init(int n, const std::string& mode, uint64_t space2_base, uint64_t space4_base);

extern "C" {
// Card, cores and logs.
Node* sw_kx_init(int n, uint64_t space2_base, uint64_t space4_base);
void sw_kx_fini(Node* node);
int zrsim_get_core_num(Node* node);
kx_core zrsim_get_core(kx_node node, uint32_t index);
int zrsim_core_id(kx_core core);
kx_node zrsim_get_node(kx_core core);
kx_memory zrsim_get_memory(kx_node node);
int zrsim_init_kxmaa(kx_memory memory, uint64_t base, uint64_t size);
bool zrsim_open_log(kx_node node, const char* path);
bool zrsim_open_core_log(kx_core core, const char* path);
bool zrsim_close_core_log(kx_core core);
const char* zrsim_show_version(int ignored);
int test_func(void* area);

// Card memory, absolute addresses.
exe_except_t zrsim_memory_load1b(kx_memory memory, uint64_t address, uint64_t* value);
exe_except_t zrsim_memory_load2b(kx_memory memory, uint64_t address, uint64_t* value);
exe_except_t zrsim_memory_load4b(kx_memory memory, uint64_t address, uint64_t* value);
exe_except_t zrsim_memory_load8b(kx_memory memory, uint64_t address, uint64_t* value);
exe_except_t zrsim_memory_store1b(kx_memory memory, uint64_t address, uint8_t value);
exe_except_t zrsim_memory_store2b(kx_memory memory, uint64_t address, uint16_t value);
exe_except_t zrsim_memory_store4b(kx_memory memory, uint64_t address, uint32_t value);
exe_except_t zrsim_memory_store8b(kx_memory memory, uint64_t address, uint64_t value);
// Through a core's ATB.
exe_except_t zrsim_memory_load1b_atb(kx_memory memory, kx_core core, uint64_t address, uint64_t* value);
exe_except_t zrsim_memory_load2b_atb(kx_memory memory, kx_core core, uint64_t address, uint64_t* value);
exe_except_t zrsim_memory_load4b_atb(kx_memory memory, kx_core core, uint64_t address, uint64_t* value);
exe_except_t zrsim_memory_load8b_atb(kx_memory memory, kx_core core, uint64_t address, uint64_t* value);
exe_except_t zrsim_memory_store1b_atb(kx_memory memory, kx_core core, uint64_t address, uint8_t value);
exe_except_t zrsim_memory_store2b_atb(kx_memory memory, kx_core core, uint64_t address, uint16_t value);
exe_except_t zrsim_memory_store4b_atb(kx_memory memory, kx_core core, uint64_t address, uint32_t value);
exe_except_t zrsim_memory_store8b_atb(kx_memory memory, kx_core core, uint64_t address, uint64_t value);
// Through a node's PCIATB.
exe_except_t zrsim_memory_load1b_pciatb(kx_memory memory, kx_node node, uint64_t address, uint64_t* value);
exe_except_t zrsim_memory_load2b_pciatb(kx_memory memory, kx_node node, uint64_t address, uint64_t* value);
exe_except_t zrsim_memory_load4b_pciatb(kx_memory memory, kx_node node, uint64_t address, uint64_t* value);
exe_except_t zrsim_memory_load8b_pciatb(kx_memory memory, kx_node node, uint64_t address, uint64_t* value);
exe_except_t zrsim_memory_store1b_pciatb(kx_memory memory, kx_node node, uint64_t address, uint8_t value);
exe_except_t zrsim_memory_store2b_pciatb(kx_memory memory, kx_node node, uint64_t address, uint16_t value);
exe_except_t zrsim_memory_store4b_pciatb(kx_memory memory, kx_node node, uint64_t address, uint32_t value);
exe_except_t zrsim_memory_store8b_pciatb(kx_memory memory, kx_node node, uint64_t address, uint64_t value);

// Registers.
void* zrsim_get_core_reg(kx_core core);
void* zrsim_get_system_reg(kx_core core);
void* zrsim_get_common_reg(kx_node node);
uint64_t zrsim_core_sreg_get(kx_core core, int n);
void zrsim_core_sreg_set(kx_core core, int n, uint64_t value);
uint64_t zrsim_core_sysreg_get(kx_core core, int n);
void zrsim_core_sysreg_set(kx_core core, int n, uint64_t value);
uint64_t zrsim_core_vreg_get(kx_core core, int kind, int reg, int index);
void zrsim_core_vreg_set(kx_core core, int kind, uint64_t value, int reg, int index);
exe_except_t zrsim_write_cr(kx_node node, uint64_t address, uint64_t value);
exe_except_t zrsim_read_cr(kx_node node, uint64_t address, uint64_t* value);

// Translation tables.
int zrsim_update_atb(kx_core core, const kx_atb_dir_t* dir, const kx_atb_entry_t* entries, int index);
int zrsim_update_dmaatb(kx_node node, const kx_atb_dir_t* dir, const kx_atb_entry_t* entries, int index);
int zrsim_update_pciatb(kx_node node, const kx_pciatb_entry_t* entry, int index);

// Handlers, threads and helpers.
int zrsim_register_exception_handler(kx_node node, kx_node_handler_t handler);
int zrsim_register_exception_handler_x_a(kx_core core, kx_core_handler_arg_t handler, void* arg);
int zrsim_register_exception_handler_x(kx_core core, kx_core_handler_t handler);
int zrsim_register_udma_int_handler(kx_core core, kx_core_handler_t handler);
int zrsim_register_dma_int_handler_a(kx_node node, kx_node_handler_arg_t handler, void* arg);
int zrsim_register_dma_int_handler(kx_node node, kx_node_handler_t handler);
CoreMutex* get_core_mutex(kx_core core);
std::mutex* get_node_mutex(kx_node node);
// The caller holds the node mutex.
void dma_registers_updated(kx_node node);
void core_registers_updated(kx_core core);
int kx_register_hostmem(void* a, void* b, void* c);
void dump_yaml(kx_node node, const char* base);

// Host buffers the simulated card may read and write (DMA, EXSRAR stores,
// LHM/SHM); every other host address is refused. 1 on success, 0 refused.
int zrsim_register_host_memory(kx_node node, void* address, uint64_t length);
int zrsim_unregister_host_memory(kx_node node, void* address);
}
