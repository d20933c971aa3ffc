// The C interface: thin forwarding calls with null and range checks.
#include <cinttypes>
#include <cstdio>

#include "zr_api.h"
#include "zr_core.h"
#include "zr_node.h"
#include "zr_util.h"

using namespace zrexc;

namespace {
// Page-size output of every load and store; nobody reads it. One per thread,
// since loads and stores come from several threads.
thread_local enum_page_size_t page_size = PAGE_NONE;

// The null test runs first, so core_count is read only from a real node. The index is unsigned, so
// a caller's -1 arrives as a huge number and fails the range test.
bool core_index_ok(const Node* node, uint32_t index) { return node && index < node->core_count; }

// N is the access width in bytes. The mode decides which handle is mandatory: ATB needs a core,
// PCIATB needs a node, and ABSOLUTE needs neither. A refused call returns MEM_ACCESS before the
// memory is touched, leaving *value as it was.
template <uint32_t N>
exe_except_t load(kx_memory m, uint64_t address, uint64_t* value, int mode, kx_core core, kx_node node) {
  if (!m || !value) return MEM_ACCESS;
  if ((mode & zrmode::ATB) && !core) return MEM_ACCESS;
  if ((mode & zrmode::PCIATB) && !node) return MEM_ACCESS;
  // The absolute and ATB wrappers pass no node, so the memory's owner stands in for it.
  return m->read(address, value, N, mode, &page_size, core, node ? node : m->owner);
}

// Same handle rules as load. The value travels as 64 bits whatever the width, and N tells
// Memory::write how many bytes are meant.
template <uint32_t N>
exe_except_t store(kx_memory m, uint64_t address, uint64_t value, int mode, kx_core core, kx_node node) {
  if (!m) return MEM_ACCESS;
  if ((mode & zrmode::ATB) && !core) return MEM_ACCESS;
  if ((mode & zrmode::PCIATB) && !node) return MEM_ACCESS;
  return m->write(address, value, N, mode, &page_size, core, node ? node : m->owner);
}
}  // namespace

extern "C" {

// A null node and an index past the last core give the same null result.
kx_core zrsim_get_core(kx_node node, uint32_t index) {
  return core_index_ok(node, index) ? node->cores[index] : nullptr;
}

int zrsim_core_id(kx_core core) { return core ? core->core_id : -1; }

kx_node zrsim_get_node(kx_core core) { return core ? core->node : nullptr; }

kx_memory zrsim_get_memory(kx_node node) { return node ? node->memory : nullptr; }

// Here 0 means success and -1 a null handle, unlike the register and update calls below, where 1
// is success and 0 a refusal.
int zrsim_init_kxmaa(kx_memory memory, uint64_t base, uint64_t size) {
  if (!memory) return -1;
  memory->allocate_fixed_mem(base, size);
  return 0;
}

// The new file is opened before the old one is closed, so a path that cannot be opened leaves the
// current log in use. Mode "w" empties an existing file.
bool zrsim_open_log(kx_node node, const char* path) {
  if (!node || !path) return false;
  std::FILE* f = std::fopen(path, "w");
  if (!f) return false;
  // Buffering has to be set before the first output to the stream. With line buffering, each
  // finished line reaches the file without waiting for a full buffer.
  std::setvbuf(f, nullptr, _IOLBF, BUFSIZ);
  if (node->node_log) std::fclose(node->node_log);
  node->node_log = f;
  return true;
}

bool zrsim_open_core_log(kx_core core, const char* path) {
  if (!core || !path) return false;
  // Fetched before open_log, which may change trace_log. The old stream is closed only once the
  // new one is open.
  std::FILE* old = core->trace_log;
  if (!core->open_log(path)) return false;
  if (old) std::fclose(old);  // a second open replaces the first log
  return true;
}

bool zrsim_close_core_log(kx_core core) { return core ? core->close_log() : false; }

const char* zrsim_show_version(int /*ignored*/) { return "0.80"; }

int test_func(void* area) {
  if (!area) return 0;
  // Dividing by 8 turns the byte offset 0x1010 into the word index 514, so the area must be
  // readable for at least 0x1018 bytes.
  const uint64_t ic = static_cast<const uint64_t*>(area)[0x1010 / 8];
  std::printf("Test%" PRIu64 "\n", ic);
  return 0;
}

// Builds the six accessors of one width: load and store, each absolute, through a core's ATB and
// through a node's PCIATB. T is the stored parameter's type, so a wider argument is cut to N bytes
// at the call, while loads deliver through a uint64_t pointer at each width.
#define ZR_MEMORY_FUNCTIONS(N, T)                                                                    \
  exe_except_t zrsim_memory_load##N##b(kx_memory m, uint64_t a, uint64_t* v) {                      \
    return load<N>(m, a, v, zrmode::ABSOLUTE, nullptr, nullptr);                                     \
  }                                                                                                  \
  exe_except_t zrsim_memory_load##N##b_atb(kx_memory m, kx_core c, uint64_t a, uint64_t* v) {       \
    return load<N>(m, a, v, zrmode::ATB, c, nullptr);                                                \
  }                                                                                                  \
  exe_except_t zrsim_memory_load##N##b_pciatb(kx_memory m, kx_node n, uint64_t a, uint64_t* v) {    \
    return load<N>(m, a, v, zrmode::PCIATB, nullptr, n);                                             \
  }                                                                                                  \
  exe_except_t zrsim_memory_store##N##b(kx_memory m, uint64_t a, T v) {                             \
    return store<N>(m, a, v, zrmode::ABSOLUTE, nullptr, nullptr);                                    \
  }                                                                                                  \
  exe_except_t zrsim_memory_store##N##b_atb(kx_memory m, kx_core c, uint64_t a, T v) {              \
    return store<N>(m, a, v, zrmode::ATB, c, nullptr);                                               \
  }                                                                                                  \
  exe_except_t zrsim_memory_store##N##b_pciatb(kx_memory m, kx_node n, uint64_t a, T v) {           \
    return store<N>(m, a, v, zrmode::PCIATB, nullptr, n);                                            \
  }

// N and T must agree with the prototypes in zr_api.h. N=2 with uint16_t, for example, yields
// zrsim_memory_store2b_atb taking a uint16_t. C linkage allows no overloads, hence the width in
// each name.
ZR_MEMORY_FUNCTIONS(1, uint8_t)
ZR_MEMORY_FUNCTIONS(2, uint16_t)
ZR_MEMORY_FUNCTIONS(4, uint32_t)
ZR_MEMORY_FUNCTIONS(8, uint64_t)
#undef ZR_MEMORY_FUNCTIONS

void* zrsim_get_core_reg(kx_core core) { return core ? core->user_area : nullptr; }
// Hands out the live area, not a copy: what the caller writes there changes the registers and
// tables that address translation reads.
void* zrsim_get_system_reg(kx_core core) { return core ? core->system_area : nullptr; }
void* zrsim_get_common_reg(kx_node node) { return node ? node->common_area : nullptr; }

// The number follows kx_s_regs and is not range checked here; scalar register 2, for example, is
// 37 + 2 = 39. A null core reads as 0, which a caller cannot tell from a register holding 0.
uint64_t zrsim_core_sreg_get(kx_core core, int n) {
  return core ? core->get_sreg(static_cast<kx_s_regs>(n)) : 0;
}
void zrsim_core_sreg_set(kx_core core, int n, uint64_t value) {
  if (core) core->set_sreg(static_cast<kx_s_regs>(n), value);
}
uint64_t zrsim_core_sysreg_get(kx_core core, int n) {
  return core ? core->get_sys_reg(static_cast<kx_sys_regs>(n)) : 0;
}
void zrsim_core_sysreg_set(kx_core core, int n, uint64_t value) {
  if (core) core->set_sys_reg(static_cast<kx_sys_regs>(n), value);
}
// The kind picks the mask registers (0) or the vector register elements (1); kind, reg and index
// are passed on unchecked.
uint64_t zrsim_core_vreg_get(kx_core core, int kind, int reg, int index) {
  return core ? core->get_vreg(static_cast<kx_v_regs>(kind), reg, index) : 0;
}
void zrsim_core_vreg_set(kx_core core, int kind, uint64_t value, int reg, int index) {
  if (core) core->set_vreg(static_cast<kx_v_regs>(kind), value, reg, index, -1);  // -1: no mask
}

exe_except_t zrsim_write_cr(kx_node node, uint64_t address, uint64_t value) {
  return node ? node->write_cr_data(address, value) : MEM_ACCESS;
}
// Both pointers must be set, since the conditional applies to the whole "node && value" test.
exe_except_t zrsim_read_cr(kx_node node, uint64_t address, uint64_t* value) {
  return node && value ? node->read_cr_data(address, value) : MEM_ACCESS;
}

// Only the handle is checked here. Core::update_atb itself refuses null tables and an index
// outside 0-31, also with 0.
int zrsim_update_atb(kx_core core, const kx_atb_dir_t* dir, const kx_atb_entry_t* entries, int index) {
  return core ? core->update_atb(dir, entries, index) : 0;
}
// Node::update_dmaatb accepts indexes 0-255 and refuses the rest with 0.
int zrsim_update_dmaatb(kx_node node, const kx_atb_dir_t* dir, const kx_atb_entry_t* entries, int index) {
  return node ? node->update_dmaatb(dir, entries, index) : 0;
}
int zrsim_update_pciatb(kx_node node, const kx_pciatb_entry_t* entry, int index) {
  return node ? node->update_pciatb(entry, index) : 0;
}

// A node has one slot for this handler, so a later registration replaces the earlier one.
int zrsim_register_exception_handler(kx_node node, kx_node_handler_t handler) {
  if (!node) return 0;
  node->exception_handler = handler;
  return 1;
}
// Goes through a setter because the argument has to be kept together with the handler; the variant
// without an argument just assigns its field.
int zrsim_register_exception_handler_x_a(kx_core core, kx_core_handler_arg_t handler, void* arg) {
  if (!core) return 0;
  core->set_exception_handler_x_a(handler, arg);
  return 1;
}
int zrsim_register_exception_handler_x(kx_core core, kx_core_handler_t handler) {
  if (!core) return 0;
  core->exception_handler_x = handler;
  return 1;
}
int zrsim_register_udma_int_handler(kx_core core, kx_core_handler_t handler) {
  if (!core) return 0;
  core->udma_int_handler = handler;
  return 1;
}
int zrsim_register_dma_int_handler_a(kx_node node, kx_node_handler_arg_t handler, void* arg) {
  if (!node) return 0;
  node->set_dma_int_handler_a(handler, arg);
  return 1;
}
int zrsim_register_dma_int_handler(kx_node node, kx_node_handler_t handler) {
  if (!node) return 0;
  node->dma_int_handler = handler;
  return 1;
}

// Returns the mutex unlocked by this call; the caller does the locking, as when it changes
// registers and then wakes the core thread.
CoreMutex* get_core_mutex(kx_core core) { return core ? core->core_mutex : nullptr; }
std::mutex* get_node_mutex(kx_node node) { return node ? &node->node_mutex : nullptr; }

// Needed after writing DMA registers through the raw common area, because a plain memory write
// notifies nobody. The DMA is kicked only if the node reports it ready.
void dma_registers_updated(kx_node node) {
  if (node && node->dma_ready()) node->kick_dma();
}

// Wakes the core thread only when the low two bits of EXS are 2. An EXS of 0xE2 qualifies (0xE2 &
// 3 = 2), while one ending in binary 01, as seen after a program stops, does not.
void core_registers_updated(kx_core core) {
  if (core && (core->get_sreg(KX_EXS) & 3) == 2) core->run_cond->notify_all();
}

// Reports success without recording anything; buffers are made known to the card through
// zrsim_register_host_memory.
int kx_register_hostmem(void* /*a*/, void* /*b*/, void* /*c*/) { return 1; }

void dump_yaml(kx_node node, const char* base) {
  if (node && base) node->dump_yaml(base, 0);
}

// An empty range is refused like a null pointer.
int zrsim_register_host_memory(kx_node node, void* address, uint64_t length) {
  if (!node || !address || length == 0) return 0;
  node->register_host_memory(address, length);
  return 1;
}

// A result of 1 means the arguments were accepted, not that the address had been registered.
int zrsim_unregister_host_memory(kx_node node, void* address) {
  if (!node || !address) return 0;
  node->unregister_host_memory(address);
  return 1;
}

}  // extern "C"
