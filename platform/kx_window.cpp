// The window bus of a real card: mmap of the device file and volatile
// accesses into the mapping; and the choice of the process's bus.
#include <cerrno>
#include <cstring>
#include <sys/mman.h>

#include "kx_window.h"

namespace {

// Size is a power of two, so size - 1 masks the low bits: offset 0x1C passes for 4 bytes but not
// for 8. Only the offset is tested, so the base must itself be aligned.
bool size_ok(uint64_t offset, unsigned size) {
  return (size == 1 || size == 2 || size == 4 || size == 8) && (offset & (size - 1)) == 0;
}

// Works at the width of T: operands are cut to it, an add wraps within it, and the old value comes
// back zero-extended.
template <class T>
uint64_t apply(T* p, kxw_atomic_op op, uint64_t value, uint64_t expected) {
  const T v = static_cast<T>(value);
  switch (op) {
    case KXW_XCHG: return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
    case KXW_ADD: return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST);
    case KXW_AND: return __atomic_fetch_and(p, v, __ATOMIC_SEQ_CST);
    case KXW_OR: return __atomic_fetch_or(p, v, __ATOMIC_SEQ_CST);
    case KXW_CAS: {
      T old = static_cast<T>(expected);
      // On failure this call overwrites old with the value found; on success old still equals it.
      // Either way the caller gets the previous value and can compare it with expected.
      __atomic_compare_exchange_n(p, &old, v, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
      return old;
    }
  }
  return 0;
}

// Keeps no state, so one object serves every mapping and thread. It inherits the base class's
// memory_done and register-run calls, which do nothing.
class RealBus final : public KxWindowBus {
 public:
  void* map(int fd, size_t size, off_t offset) override {
    // MAP_SHARED carries stores through to the device; a private mapping would keep them in this
    // process's own copy.
    return ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
  }
  int unmap(void* base, size_t size) override { return ::munmap(base, size); }
  uint64_t load(const void* base, uint64_t offset, unsigned size) override {
    if (!size_ok(offset, size)) return 0;
    // volatile keeps the compiler from dropping, merging or repeating the access, which matters
    // where a read or write has an effect on the device.
    const volatile char* p = static_cast<const volatile char*>(base) + offset;
    switch (size) {
      case 1: return *reinterpret_cast<const volatile uint8_t*>(p);
      case 2: return *reinterpret_cast<const volatile uint16_t*>(p);
      case 4: return *reinterpret_cast<const volatile uint32_t*>(p);
      default: return *reinterpret_cast<const volatile uint64_t*>(p);
    }
  }
  void store(void* base, uint64_t offset, uint64_t value, unsigned size) override {
    if (!size_ok(offset, size)) return;
    volatile char* p = static_cast<volatile char*>(base) + offset;
    switch (size) {
      // Narrow stores take the low bytes of value: 0x1234 with size 1 writes 0x34.
      case 1: *reinterpret_cast<volatile uint8_t*>(p) = static_cast<uint8_t>(value); break;
      case 2: *reinterpret_cast<volatile uint16_t*>(p) = static_cast<uint16_t>(value); break;
      case 4: *reinterpret_cast<volatile uint32_t*>(p) = static_cast<uint32_t>(value); break;
      default: *reinterpret_cast<volatile uint64_t*>(p) = value; break;
    }
  }
  uint64_t atomic(void* base, uint64_t offset, kxw_atomic_op op, uint64_t value, uint64_t expected,
                  unsigned size) override {
    if (!size_ok(offset, size)) return 0;
    char* p = static_cast<char*>(base) + offset;
    // The operation runs at exactly the requested width, so neighbouring bytes are not rewritten.
    switch (size) {
      case 1: return apply(reinterpret_cast<uint8_t*>(p), op, value, expected);
      case 2: return apply(reinterpret_cast<uint16_t*>(p), op, value, expected);
      case 4: return apply(reinterpret_cast<uint32_t*>(p), op, value, expected);
      default: return apply(reinterpret_cast<uint64_t*>(p), op, value, expected);
    }
  }
};

}  // namespace

KxWindowBus& kx_real_window_bus() {
  // Built on the first call, which C++ makes safe when several threads arrive together.
  static RealBus bus;
  return bus;
}
