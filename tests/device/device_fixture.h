// Test support of the device layer: an owner with the monitor's state in
// plain tables, and a window bus that records every access it passes on.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "kx_device.h"
#include "kx_window.h"
#include "zr_node.h"

namespace devtest {

// Thrown by TestOwner::abend, which is declared noreturn and so has to leave by an exception. A
// test can catch it and read the code while the process lives on.
struct Abend : std::runtime_error {
  explicit Abend(int c) : std::runtime_error("abend"), code(c) {}
  int code;
};

// A test fills the public fields before it calls the device layer, and the overrides hand them
// back. Where an override returns a reference or a pointer to a field, what the callee writes
// there stays visible to the test afterwards.
class TestOwner : public DeviceOwner {
 public:
  // Messages and errors land in the same string, so a test can check their order but not which
  // channel a line used.
  std::string log;  // every message, in order
  uint64_t flag_word = 0;
  std::map<int, std::vector<int>> cores;
  // Indexed by card, then core, with no range check: cards 0 to 7, cores 0 to 17.
  int stopped_[8][18] = {};
  int no_dma_[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  // The three node tables stay null until a test assigns them, and nothing here deletes the nodes.
  Node* ref_[8] = {};
  Node* imp_[8] = {};
  Node* cnt_[8] = {};
  int pciatb_fixed_ = 0;
  bool pio_trans_ = false;
  uint64_t mem_size_ = 0x40000000;
  enum_page_size_t page = PAGE_4K;
  void* user_page[18] = {};
  void* sys_page[18] = {};
  void* common_page = nullptr;
  void* reg_page = nullptr;
  kxdl_handle_struct* fd[8] = {};
  std::string unit_name;

  void output_mes(const char* t) override { log += t; }
  void output_err(const char* t) override { log += t; }
  // Dropped unless flag_word has the VERBOSE bit, so a test that expects these lines must set it
  // first.
  void output_vlog(const char* t) override {
    if (verbose()) log += t;
  }
  bool verbose() override { return flag_word & devflag::VERBOSE; }
  uint64_t flags() override { return flag_word; }
  [[noreturn]] void abend(int code) override { throw Abend(code); }
  std::map<int, std::vector<int>>& unit_cores() override { return cores; }
  int& stopped(int card, int core) override { return stopped_[card][core]; }
  int& no_dma_ctl(int card) override { return no_dma_[card]; }
  Node* ref(int card) override { return ref_[card]; }
  Node* imp(int card) override { return imp_[card]; }
  Node* cnt(int card) override { return cnt_[card]; }
  int pciatb_fixed() override { return pciatb_fixed_; }
  bool pio_trans() override { return pio_trans_; }
  uint64_t mem_size(int) override { return mem_size_; }
  enum_page_size_t* page_size() override { return &page; }
  void* user_reg_page(int core) override { return user_page[core]; }
  void* sys_reg_page(int core) override { return sys_page[core]; }
  void* node_common_page() override { return common_page; }
  void* node_reg_page() override { return reg_page; }
  kxdl_handle_struct*& gfd(int card) override { return fd[card]; }
  std::string ft_name() override { return unit_name; }
  int64_t wave_start_time() override { return 0; }
  std::string wave_start_ft() override { return "none"; }
};

// One access that reached the bus: window base, offset, size, value, store.
struct Access {
  const void* base;
  uint64_t offset;
  unsigned size;
  uint64_t value;
  bool store;
};

// Forwards to kx_window_bus(). Only load and store leave entries in the trail, which grows until
// the test clears it; map, unmap and atomic pass through without one.
class RecordingBus : public KxWindowBus {
 public:
  std::vector<Access> trail;
  void* map(int fd, size_t size, off_t offset) override { return kx_window_bus().map(fd, size, offset); }
  int unmap(void* base, size_t size) override { return kx_window_bus().unmap(base, size); }
  uint64_t load(const void* base, uint64_t offset, unsigned size) override {
    const uint64_t v = kx_window_bus().load(base, offset, size);
    trail.push_back({base, offset, size, v, false});
    return v;
  }
  void store(void* base, uint64_t offset, uint64_t value, unsigned size) override {
    // Recorded before the store is forwarded, whereas load must forward first to learn its value.
    trail.push_back({base, offset, size, value, true});
    kx_window_bus().store(base, offset, value, size);
  }
  uint64_t atomic(void* base, uint64_t offset, kxw_atomic_op op, uint64_t value, uint64_t expected,
                  unsigned size) override {
    return kx_window_bus().atomic(base, offset, op, value, expected, size);
  }
};

// The word of a node's register image at a space-2 or space-4 offset.
inline uint64_t& image_word(Node& n, unsigned space, uint64_t offset) {
  // Turns a byte offset into a word index; an offset inside a word selects that whole word.
  auto at = [](void* area, uint64_t x) -> uint64_t& { return static_cast<uint64_t*>(area)[x / 8]; };
  if (space == 2) {
    // Space 2 gives each core 0x100000 bytes, the system area starting halfway. Offset 0x280010 is
    // core 2 with remainder 0x80010, hence word 2 of its system area. The core must exist in the
    // node, as the index is not checked.
    if (offset >= 0x2000000) return at(n.common_area, offset - 0x2000000);
    Core* k = n.cores[offset / 0x100000];
    const uint64_t x = offset % 0x100000;
    return x < 0x80000 ? at(k->user_area, x) : at(k->system_area, x - 0x80000);
  }
  // Any space other than 2 is handled here, with 0x10000 bytes per core. Offset 0x31008 is core 3
  // with remainder 0x1008, hence word 1 of sys60_area.
  if (offset >= 0x200000) return at(n.node_reg_area, offset - 0x200000);
  Core* k = n.cores[offset / 0x10000];
  const uint64_t x = offset % 0x10000;
  return x < 0x1000 ? at(k->exs_page, x) : at(k->sys60_area, x - 0x1000);
}

// Sets the mark word of a register in a control node.
inline void set_mark(Node& cnt, unsigned space, uint64_t offset, uint64_t mark) { image_word(cnt, space, offset) = mark; }

}  // namespace devtest
