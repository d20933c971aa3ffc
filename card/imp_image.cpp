// Where a register of a card lies in the Node that images it, and register
// access by address through the windows.
#include <sys/stat.h>

#include "kx_window.h"
#include "wq_driver.h"
#include "wq_card_run.h"
#include "wq_target.h"
#include "zr_node.h"

namespace {
// These struct sizes are the limits in_area checks offsets against, so an address past the end of
// a register block gives null.
constexpr uint64_t USER_BYTES = sizeof(user_reg_pre_t);
constexpr uint64_t SYSTEM_BYTES = sizeof(system_protect_reg_pre_t);
constexpr uint64_t EXS_BYTES = sizeof(user_reg_nonpre_t);
constexpr uint64_t SYS60_BYTES = sizeof(system_protect_reg_nonpre_t);
constexpr uint64_t COMMON_BYTES = sizeof(system_common_reg_pre_t);
constexpr uint64_t NODE_REG_BYTES = sizeof(system_common_reg_nonpre_t);

// The room written back runs from offset to the end of the area and is at least 1, since offset ==
// bytes is already refused. On a null return *room keeps its old value.
uint8_t* in_area(void* area, uint64_t offset, uint64_t bytes, uint64_t* room) {
  if (area == nullptr || offset >= bytes) return nullptr;
  if (room) *room = bytes - offset;
  return static_cast<uint8_t*>(area) + offset;
}

Core* core_of(Node* node, uint64_t core) {
  return core < node->core_count && core < zrspace::MAX_CORES ? node->cores[core] : nullptr;
}
}  // namespace

// Kind 0 gives a core 1 MiB and puts the common area at 0x2000000; other kinds give it 64 KiB and
// put the node registers at 0x200000. Kind 0 address 0x380010 is core 3, offset 0x80010, hence
// byte 0x10 of its system_area.
uint8_t* svr_image_place(Node* node, uint64_t a, int kind, uint64_t* room) {
  if (node == nullptr) return nullptr;
  if (kind == 0) {
    if (a >= 0x2000000) return in_area(node->common_area, a - 0x2000000, COMMON_BYTES, room);
    Core* c = core_of(node, a >> 20);
    if (c == nullptr) return nullptr;
    const uint64_t o = a & 0xFFFFF;
    if (o >= 0x80000) return in_area(c->system_area, o - 0x80000, SYSTEM_BYTES, room);
    return in_area(c->user_area, o, USER_BYTES, room);
  }
  if (a >= 0x200000) return in_area(node->node_reg_area, a - 0x200000, NODE_REG_BYTES, room);
  Core* c = core_of(node, a >> 16);
  if (c == nullptr) return nullptr;
  const uint64_t o = a & 0xFFFF;
  if (o & 0xF000) return in_area(c->sys60_area, o - 0x1000, SYS60_BYTES, room);
  return in_area(c->exs_page, o, EXS_BYTES, room);
}

// Null means an unaligned address, an absent core or area, or fewer than 8 bytes left. Both routes
// must agree on the layout, so a change to svr_image_place for kind 0 has to be repeated in the
// short way here.
uint64_t* svr_image_word(Node* node, uint32_t address) {
  // The bulk of every transfer, a core's words of space 2, the short way.
  if (node != nullptr && (address & (SVR_BAR3 | 7)) == 0 && address < 0x2000000) {
    const uint32_t core = address >> 20, o = address & 0xFFFFF;
    Core* c = core < node->core_count && core < zrspace::MAX_CORES ? node->cores[core] : nullptr;
    if (c == nullptr) return nullptr;
    if (o >= 0x80000) {
      if (c->system_area == nullptr || o - 0x80000 + 8 > SYSTEM_BYTES) return nullptr;
      return reinterpret_cast<uint64_t*>(reinterpret_cast<uint8_t*>(c->system_area) + (o - 0x80000));
    }
    if (c->user_area == nullptr || o + 8 > USER_BYTES) return nullptr;
    return reinterpret_cast<uint64_t*>(reinterpret_cast<uint8_t*>(c->user_area) + o);
  }
  uint64_t room = 0;
  const bool bar3 = address & SVR_BAR3;
  uint8_t* p = svr_image_place(node, address & 0x7FFFFFFFu, bar3 ? 4 : 0, &room);
  if (p == nullptr || room < 8 || (address & 7) != 0) return nullptr;
  return reinterpret_cast<uint64_t*>(p);
}

void card_run_log_line(const char* line) {
  std::fputs(line, stdout);
  std::fflush(stdout);
  if (wq_log_fp == nullptr || wq_log_fp == stdout) return;
  // Standard output may be the run log itself: the line goes there once.
  struct stat a {}, b {};
  // Equal device and inode numbers mean one file, even through two descriptors. If either fstat
  // fails the files count as different and the line is written to both.
  if (fstat(fileno(stdout), &a) == 0 && fstat(fileno(wq_log_fp), &b) == 0 && a.st_dev == b.st_dev &&
      a.st_ino == b.st_ino)
    return;
  std::fputs(line, wq_log_fp);
  std::fflush(wq_log_fp);
}
