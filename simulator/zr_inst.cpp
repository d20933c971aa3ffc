// The instruction cycle: fetch, decode, dispatch, counting and exception folding.
#include "zr_inst.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>

#include "zr_core.h"
#include "zr_inst_body_internal.h"
#include "zr_node.h"
#include "zr_util.h"

using namespace zrexc;

namespace {
std::atomic<zr_handler_t> stand_ins[256];
}

void Instruction::set_stand_in(int opcode, zr_handler_t h) { stand_ins[opcode & 0xFF] = h; }

void Instruction::init_func() {
  init_func_arith();
  init_func_mem();
  init_func_jump();
  init_func_ctrl();
  init_func_vector();
  for (int op = 0; op < 256; ++op)
    if (zr_handler_t h = stand_ins[op].load(std::memory_order_relaxed)) install(op, h);
  for (int op = 0; op < 256; ++op)
    if (lean_func[op]) lean_set[op / 64] |= 1ULL << (op % 64);
  // Where the stretch's handler of each kind begins, for the decoded slots.
  const LeanPlace none{};
  Stretch query{};
  run_stretch<true>(nullptr, none, query);
  stretch_entries_ = reinterpret_cast<const void* const*>(query.e);
}

static inline uint64_t bits(uint64_t w, int hi, int lo) {
  return (w >> lo) & ((1ULL << (hi - lo + 1)) - 1);
}

void Instruction::get_v_field(Core* core) {
  const uint64_t vixr = core->user_area->VIXR & 0x3F;
  auto vreg = [vixr](uint64_t byte) { return byte == 0xFF ? vixr : byte & 0x3F; };
  vx = vreg(bits(D, 31, 24));
  vy = vreg(bits(D, 23, 16));
  vz = vreg(bits(D, 15, 8));
  vw = vreg(bits(D, 7, 0));
}

void Instruction::decode_fields(Core* core) {
  const uint64_t w = word;
  D = w & 0xFFFFFFFFULL;
  opcode = w >> 56;
  x_byte = bits(w, 55, 48);
  y_byte = bits(w, 47, 40);
  z_byte = bits(w, 39, 32);
  x = bits(w, 53, 48);
  y = bits(w, 46, 40);
  z = bits(w, 38, 32);
  rf = bits(w, 35, 32);
  cx = bits(w, 55, 55);
  cy = bits(w, 47, 47);
  cz = bits(w, 39, 39);
  cf = bits(w, 51, 48);
  get_v_field(core);
  cs2a = bits(w, 52, 52);
  csa = bits(w, 53, 53);
  cs = csa;
  cs2 = cs2a;
  cw = bits(w, 7, 7);
  ycp = bits(w, 38, 38);
  vld2b = cs2a;
  m = cf;
  ym = bits(w, 43, 40);
  zm = rf;
  d6 = bits(w, 5, 0);
  pk = w & 1;
  pk2 = w & 2;
  cx2 = bits(w, 54, 54);
  csb = csa;
  cw2 = bits(w, 6, 6);
  cfw = bits(w, 3, 0);
  csc = csa;
  vlfa = bits(w, 8, 8);
  csd = csa;
  hf = bits(w, 32, 32);
  pmc_plan = mode0_plan();
}

namespace {

// PMC00 counts executed instructions; past 60 bits it keeps the overflow flag.
[[gnu::always_inline]] inline void count_instruction(user_reg_pre_t& u) {
  uint64_t pmc = u.PMC[0] + 1;
  if (pmc > 0x0FFFFFFFFFFFFFFFULL) pmc = (pmc & ~(1ULL << 60)) | (1ULL << 63);
  u.PMC[0] = pmc;
}

// The mode-0 counts of a plan (Instruction::mode0_plan) into the counters.
[[gnu::always_inline]] inline void count_planned(uint64_t plan, uint64_t vl, uint64_t pvl32, uint64_t* pmc) {
  const uint64_t value[8] = {0, vl, pvl32, 1, vl != 0, 0, 0, 0};
  static constexpr int COUNTERS[6] = {1, 2, 3, 6, 11, 13};
#pragma GCC unroll 6
  for (int k = 0; k < 6; ++k) {
    const uint64_t code = (plan >> (8 * k)) & 0xFF;
    if (code != 0) Instruction::add_count(pmc[COUNTERS[k]], value[code & 7] << (code >> 3));
  }
}

// The trace-log line of an instruction's exception word; also_log repeats it
// in the simulator log.
void write_exception_line(Core* core, exe_except_t e, bool also_log) {
  std::string text;
  Core::show_exception(e, text);
  std::fprintf(core->trace_log, "Exception  %s\n", text.c_str());
  if (also_log) output_log("Exception  %s\n", text.c_str());
}

}  // namespace

namespace {
// The decoded fields, copied in 16-byte pieces the compiler keeps in
// registers (a string move costs more than the copy at this size).
constexpr size_t DECODED_FIRST = offsetof(InstFields, D), DECODED_END = offsetof(InstFields, result);
inline void copy_fields(unsigned char* to, const unsigned char* from) {
  typedef uint64_t piece __attribute__((vector_size(16), aligned(8)));
  constexpr size_t BYTES = DECODED_END - DECODED_FIRST, PIECES = BYTES / 16, TAIL = BYTES % 16;
  static_assert(TAIL == 0 || TAIL == 8);
  piece held[PIECES];
  uint64_t tail = 0;
#pragma GCC unroll 32
  for (size_t k = 0; k < PIECES; ++k) __builtin_memcpy(&held[k], from + 16 * k, 16);
  if constexpr (TAIL != 0) __builtin_memcpy(&tail, from + 16 * PIECES, 8);
#pragma GCC unroll 32
  for (size_t k = 0; k < PIECES; ++k) __builtin_memcpy(to + 16 * k, &held[k], 16);
  if constexpr (TAIL != 0) __builtin_memcpy(to + 16 * PIECES, &tail, 8);
}
}  // namespace

namespace {
// The opcodes whose compact-form handlers the runner loop has inlined, by
// body, in the order of their kinds; every other compact-form handler runs
// through the record's table.
#define ZR_INLINED(ALU, LOAD, STORE, JUMP)                                                                     \
  ALU(0x06) ALU(0x07) ALU(0x44) ALU(0x45) ALU(0x46) ALU(0x47) ALU(0x54) ALU(0x56) ALU(0x67) ALU(0x38) ALU(0x39) \
  ALU(0x2B) ALU(0x3B) ALU(0x48) ALU(0x59) ALU(0x4A) ALU(0x58) ALU(0x5B) ALU(0x5A) ALU(0x49) ALU(0x6E) ALU(0x6B) \
  ALU(0x4B) ALU(0x55) ALU(0x6A) ALU(0x7A) ALU(0x78) ALU(0x68) ALU(0x65) ALU(0x66) ALU(0x57) ALU(0x75) ALU(0x76) \
  ALU(0x77) ALU(0x64) ALU(0x74)                                                                                \
  LOAD(0x01) LOAD(0x02) LOAD(0x03) LOAD(0x04) LOAD(0x05) LOAD(0x09) LOAD(0x0A) LOAD(0x0B)                        \
  STORE(0x11) STORE(0x12) STORE(0x13) STORE(0x14) STORE(0x15)                                                  \
  JUMP(0x08) JUMP(0x18) JUMP(0x19) JUMP(0x1B) JUMP(0x1C)
#define ZR_OPCODE(op) op,
constexpr uint8_t INLINED[] = {ZR_INLINED(ZR_OPCODE, ZR_OPCODE, ZR_OPCODE, ZR_OPCODE)};
#undef ZR_OPCODE
constexpr uint8_t THROUGH_TABLE = sizeof INLINED + 1;
constexpr uint8_t find_kind(int opcode) {
  for (size_t i = 0; i < sizeof INLINED; ++i)
    if (INLINED[i] == opcode) return static_cast<uint8_t>(i + 1);
  return THROUGH_TABLE;
}
// By opcode, looked up at every decode.
struct Kinds {
  uint8_t of[256] = {};
  constexpr Kinds() {
    for (int op = 0; op < 256; ++op) of[op] = find_kind(op);
  }
};
constexpr Kinds kinds;
constexpr uint8_t inlined_kind(int opcode) { return kinds.of[opcode & 0xFF]; }

// Written in place: the form is most of a slot's first line.
void lean_form(Core::LeanForm& f, const InstFields& in, bool memory) {
  f.y_imm = ysr_imm(in.y);
  f.z_imm = zsr_imm(in.z);
  f.D = static_cast<uint32_t>(in.D);
  f.opcode = static_cast<uint8_t>(in.opcode);
  f.x = static_cast<uint8_t>(in.x);
  f.y = static_cast<uint8_t>(in.y);
  f.z = static_cast<uint8_t>(in.z);
  f.cx = static_cast<uint8_t>(in.cx);
  f.cx2 = static_cast<uint8_t>(in.cx2);
  f.cy = static_cast<uint8_t>(in.cy);
  f.cz = static_cast<uint8_t>(in.cz);
  f.cf = static_cast<uint8_t>(in.cf);
  f.cw = static_cast<uint8_t>(in.cw);
  f.cw2 = static_cast<uint8_t>(in.cw2);
  f.cfw = static_cast<uint8_t>(in.cfw);
  f.rf = static_cast<uint8_t>(in.rf);
  f.hf = static_cast<uint8_t>(in.hf);
  f.branch = inst_type[in.opcode].branch ? 1 : 0;
  f.counted = Instruction::counts_in_mode0(in.opcode) ? 1 : 0;
  f.memory = memory ? 1 : 0;
}
}  // namespace

exe_except_t Instruction::fetch(Core* core) {
  ic = core->user_area->IC;
  pvl32 = core->user_area->PVL32;
  exe_except_t e = 0;
  enum_page_size_t ps;
  uint64_t pa;
  Memory* memory = core->node->memory;
  if ((ic & 7) == 0 && core->remembered_clean(ic, false, &pa, &ps) && pa + 7 < core->node->memory_end &&
      memory->in_range(pa, 8)) {
    if (Page* page = core->page_of(memory, pa)) {
      fetch_decoded(core, memory, page, pa);
      return 0;
    }
    if (memory->read_clean_in(nullptr, pa, 8, &word)) {  // nothing written there: no version to keep
      decode_fields(core);
      return 0;
    }
  }
  pa = core->addressTranslation(ic, false, &e, &ps);
  if (e) {
    const uint64_t at = ic, pvl = pvl32;
    std::memset(static_cast<InstFields*>(this), 0, offsetof(InstFields, result));
    ic = at;
    pvl32 = pvl;
    output_log("Cannot Fetch addr:%016llx\n", static_cast<unsigned long long>(ic));
    count_instruction(*core->user_area);  // a failed fetch counts as executed
    return fix_priority(e);
  }
  e = fix_priority(memory->read(pa, &word, 8, zrmode::ABSOLUTE, nullptr, core, core->node));
  decode_fields(core);
  return e;
}

// The fields of the word at card address pa, which lies in page, from its
// decoded slot while the slot's version is the block's; else the word is
// read again and decoded when it changed.
void Instruction::fetch_decoded(Core* core, Memory* memory, const Page* page, uint64_t pa) {
  static_assert(DECODED_END - DECODED_FIRST <= sizeof(Core::DecodedSlot::fields));
  unsigned char* fields = reinterpret_cast<unsigned char*>(static_cast<InstFields*>(this)) + DECODED_FIRST;
  const uint64_t offset = pa & (Page::SIZE - 1);
  // By the instruction's address, as the runner loop finds it; the slot
  // itself names the card address it holds.
  const uint64_t index = (ic >> 3) % Core::DECODED_SLOTS;
  Core::DecodedSet& set = *core->decoded_slots(lean_set, memory);
  Core::DecodedSlot& slot = set.slots[index];
  const uint64_t vixr = core->user_area->VIXR & 0x3F;
  set.tags[index] = ic;  // reached through the remembered translation of ic
  if (slot.address == pa + 1 && slot.current() && slot.vixr == vixr) {
    word = slot.word;
    copy_fields(fields, slot.fields);
    return;
  }
  // The version, then the word, under the stripe no writer holds meanwhile:
  // a write after the version was taken moves it again.
  uint64_t version;
  {
    std::lock_guard<SpinLock> hold(memory->mutex.stripe((pa & Memory::ADDRESS_MASK) >> Memory::PAGE_SHIFT));
    version = page->version(offset);
    word = zrmem::load<8>(page, offset);
  }
  if (slot.address == pa + 1 && slot.word == word && slot.vixr == vixr) {
    slot.version = version;
    copy_fields(fields, slot.fields);
    return;
  }
  decode_fields(core);
  slot.address = pa + 1;
  slot.version = version;
  slot.version_at = &page->versions[offset >> Page::BLOCK_SHIFT];
  slot.word = word;
  slot.vixr = vixr;
  copy_fields(slot.fields, fields);
  lean_form(slot.lean, *this, lean_memory[opcode & 0xFF]);
  Core::LeanForm& f = slot.lean;
  static const uint64_t zero = 0;
  uint64_t* sr = core->user_area->SR;
  f.y_at = cy ? &sr[y & 0x3F] : &f.y_imm;
  f.z_at = cz ? &sr[z & 0x3F] : &f.z_imm;
  f.z_address_at = cz ? f.z_at : &zero;
  f.kind = lean_func[opcode & 0xFF] && !f.counted ? inlined_kind(static_cast<int>(opcode & 0xFF)) : 0;
  f.entry = stretch_entries_[f.kind];
  f.array = direct_array_form(*this);
  f.vx = static_cast<uint8_t>(vx & 0x3F);
  f.vy = static_cast<uint8_t>(vy & 0x3F);
  f.vz = static_cast<uint8_t>(vz & 0x3F);
  f.vw = static_cast<uint8_t>(vw & 0x3F);
  f.m = static_cast<uint8_t>(m & 0xF);
}

void Instruction::opc_clear() {
  // fetch rewrites every decoded field (and clears them when it fails), so
  // only the words handlers set need clearing here; the first two work words
  // keep the previous instruction's values.
  result = 0;
  y_opr = 0;
  z_opr = 0;
  work[2] = 0;
  vl = 0;
  pvl32 = 0;
}

// An instruction whose decoded slot is current and whose handler runs from
// the compact form, when nothing needs the record (lean_allowed: no trace
// log, no one-step mode). The counters of mode 0 and the exception word need
// it only when the instruction changes them; the record is then filled from
// the slot and the common ending runs. done: 1 when it ran the short way
// (next is then the address of the next instruction), 2 when it ran and
// ended the common way, 0 when the full way must run or it was given up
// (retry set); nothing changed then. IC and PMC00 are stored as it runs
// (a stretch of them runs through run_stretch).
inline __attribute__((always_inline)) exe_except_t Instruction::exec_lean(Core* core, const LeanPlace& place,
                                                                          int* done, uint64_t& next) {
  *done = 0;
  user_reg_pre_t& u = *place.user;
  const uint64_t at = next;
  // Found by the instruction's address (the full way sets the tag), trusted
  // while its block's version stays (the full way reads the word again).
  const uint64_t offset = Core::DecodedSet::tag_offset(at);
  if (place.decoded->tag_at(offset) != at) return 0;
  const Core::DecodedSlot& slot = place.decoded->slot_at(offset);
  if (!slot.current()) return 0;
  const Core::LeanForm& f = slot.lean;
  exe_except_t e;
  // PMC00 and IC as the common ending and the handlers read them.
  auto sync = [&](uint64_t ic) { u.IC = ic; };
  // The inlined handlers run each with the ending its kind needs; the rest
  // (the divides) through the table.
#define ZR_COUNT count_instruction(u)
#define ZR_START \
  *done = 1;     \
  u.IC = at + 8
  // Handlers that read or set IC find it in place.
#define ZR_START_IC \
  *done = 1;        \
  sync(at + 8)
#define ZR_RETRY                          \
  if (zr_retry_requested()) [[unlikely]] { \
    zr_clear_retry();                     \
    sync(at);                             \
    retry = true;                         \
    *done = 0;                            \
    return 0;                             \
  }
#define ZR_PLAIN                              \
  if (e == 0 && place.plain) [[likely]] {     \
    ZR_COUNT;                                 \
    next = at + 8;                            \
    return 0;                                 \
  }                                           \
  sync(at + 8);                               \
  break;
#define ZR_RUN(start, body, op) \
  case inlined_kind(op):        \
    start;                      \
    e = zrbody::on_form<zrbody::body<op, LeanRecord>>(f, core, at);
#define ZR_ALU(op) ZR_RUN(ZR_START, alu_body, op) ZR_PLAIN
#define ZR_LOAD(op) ZR_RUN(ZR_START, load_body, op) ZR_RETRY ZR_PLAIN
#define ZR_STORE(op) ZR_RUN(ZR_START, store_body, op) ZR_RETRY ZR_PLAIN
#define ZR_JUMP(op)                                 \
  ZR_RUN(ZR_START_IC, jump_body, op)                \
  if (e == 0 && place.plain) [[likely]] {           \
    ZR_COUNT;                                       \
    if (core->branch_taken) {                       \
      u.ICE = at; /* as set_sreg(KX_ICE) stores it */ \
      u.TMP_ICE = at;                               \
    }                                               \
    next = u.IC;                                    \
    return 0;                                       \
  }                                                 \
  break;
  switch (f.kind) {
    case 0:
      return 0;
    ZR_INLINED(ZR_ALU, ZR_LOAD, ZR_STORE, ZR_JUMP)
    case THROUGH_TABLE:
      ZR_START_IC;
      e = lean_func[f.opcode](f, core, at);
      if (f.memory) {
        ZR_RETRY
      }
      if (e == 0 && place.plain) [[likely]] {
        ZR_COUNT;
        if (f.branch && core->branch_taken) {
          u.ICE = at;
          u.TMP_ICE = at;
        }
        next = u.IC;
        return 0;
      }
      break;
    default:
      __builtin_unreachable();
  }
#undef ZR_RUN
#undef ZR_START
#undef ZR_START_IC
#undef ZR_COUNT
#undef ZR_RETRY
#undef ZR_PLAIN
#undef ZR_ALU
#undef ZR_LOAD
#undef ZR_STORE
#undef ZR_JUMP
  *done = 2;
  return lean_finish(core, slot, at, slot.word, e);
}

// A stretch of instructions from their compact forms, one after another
// while each runs the short way: every handler goes straight on to the next
// instruction's handler (found by the instruction's address, trusted while
// its block's version stays), without a way back through a loop. IC and
// PMC00 stay behind while instructions run the short way (the next address
// in at, PMC00 as end - left) and are in place before anything else may read
// them (the common ending, a retry and a handler run through the table find
// both; a branch of the plain way leaves its next address in its record).
// Returns 1 when the stretch ended before an instruction (none left to run
// so), 0 when the next one needs the full way or was given up (retry set;
// nothing changed), 2 when the last one ran and ended the common way (its
// word in s.e, IC and PMC00 in place).
// PLAIN: see Instruction::plain; a short-way instruction counts only PMC00.
// Otherwise every instruction ends the common way.
template <bool PLAIN>
int Instruction::run_stretch(Core* core, const LeanPlace& place, Stretch& s) {
#define ZR_LABEL(op) &&op_##op,
  static const void* const handlers[] = {&&full, ZR_INLINED(ZR_LABEL, ZR_LABEL, ZR_LABEL, ZR_LABEL) &&table};
#undef ZR_LABEL
  static_assert(sizeof handlers / sizeof handlers[0] == THROUGH_TABLE + 1);
  if (core == nullptr) [[unlikely]] {  // asked where the handlers begin (init_func)
    s.e = reinterpret_cast<uintptr_t>(handlers);
    return 0;
  }
  user_reg_pre_t& u = *place.user;
  const Core::DecodedSet& decoded = *place.decoded;
  // Every short-way instruction counts left down; PMC00 is end - left.
  uint64_t at = s.at, left = s.left;
  const uint64_t end = s.pmc + left;
  const Core::DecodedSlot* slot;
  exe_except_t e = 0;
  int done;
  // The next instruction's handler. A waiting thread is looked for between
  // stretches, which run_lean keeps short for it.
#define ZR_FIND                                                \
  {                                                            \
    const uint64_t offset = Core::DecodedSet::tag_offset(at);   \
    if (decoded.tag_at(offset) != at) [[unlikely]] goto full;  \
    slot = &decoded.slot_at(offset);                           \
    if (!slot->current()) [[unlikely]] goto full;              \
    ZR_DISPATCH                                                \
  }
  // Each handler jumps to the next one's from its own end, so the host's
  // predictor learns every jump by where it comes from.
#define ZR_DISPATCH                   \
  if constexpr (PLAIN)                \
    goto* slot->lean.entry;           \
  else                                \
    goto* handlers[slot->lean.kind];
#define ZR_NEXT              \
  if (left == 0) [[unlikely]] { \
    done = 1;                \
    goto out;                \
  }                          \
  ZR_FIND
#define ZR_SYNC(ic)  \
  u.PMC[0] = end - left; \
  u.IC = (ic)
#define ZR_GIVEN_UP                                 \
  if (in.slow && zr_retry_requested()) [[unlikely]] { \
    zr_clear_retry();                               \
    ZR_SYNC(at);                                    \
    retry = true;                                   \
    done = 0;                                       \
    goto out;                                       \
  }
#define ZR_PLAIN_END                      \
  if (PLAIN && e == 0) [[likely]] {       \
    --left;                               \
    at += 8;                              \
    ZR_NEXT                               \
  }                                       \
  ZR_SYNC(at + 8);                        \
  goto common;
#define ZR_RUN(body, op)                 \
  StretchRecord in(slot->lean, at);      \
  e = zrbody::body<op, StretchRecord>(in, core);
#define ZR_ALU(op) \
  op_##op: {       \
    ZR_RUN(alu_body, op) ZR_PLAIN_END \
  }
#define ZR_LOAD(op) \
  op_##op: {        \
    ZR_RUN(load_body, op) ZR_GIVEN_UP ZR_PLAIN_END \
  }
#define ZR_STORE(op) \
  op_##op: {         \
    ZR_RUN(store_body, op) ZR_GIVEN_UP ZR_PLAIN_END \
  }
  // A stretch that counts otherwise runs the branch with the trap's rules.
#define ZR_JUMP(op)                                          \
  op_##op:                                                   \
  if constexpr (PLAIN) {                                     \
    ZR_RUN(jump_body, op)                                    \
    if (e == 0) [[likely]] {                                 \
      --left;                                                \
      if (core->branch_taken) {                              \
        u.ICE = at; /* as set_sreg(KX_ICE) stores it */      \
        u.TMP_ICE = at;                                      \
      }                                                      \
      at = in.next;                                          \
      ZR_NEXT                                                \
    }                                                        \
    ZR_SYNC(at + 8);                                         \
    goto common;                                             \
  } else {                                                   \
    u.IC = at + 8; /* the branch sets it when taken */       \
    e = zrbody::on_form<zrbody::jump_body<op, LeanRecord>>(slot->lean, core, at); \
    u.PMC[0] = end - left;                                   \
    goto common;                                             \
  }

  ZR_NEXT
  ZR_INLINED(ZR_ALU, ZR_LOAD, ZR_STORE, ZR_JUMP)
table:
  ZR_SYNC(at + 8);
  e = lean_func[slot->lean.opcode](slot->lean, core, at);
  if (slot->lean.memory && zr_retry_requested()) [[unlikely]] {
    zr_clear_retry();
    ZR_SYNC(at);
    retry = true;
    done = 0;
    goto out;
  }
  if (PLAIN && e == 0) [[likely]] {
    --left;
    if (slot->lean.branch && core->branch_taken) {
      u.ICE = at;
      u.TMP_ICE = at;
    }
    at = u.IC;
    ZR_NEXT
  }
  goto common;
common:
  // IC and PMC00 are in place; it may count otherwise or raise something.
  e = lean_finish(core, *slot, at, slot->word, e);
  s.left = left - 1;
  s.e = e;
  return 2;
full:
  e = 0;
  done = 0;
out:
  s.at = at;
  s.pmc = end - left;
  s.left = left;
  s.e = e;
  return done;
#undef ZR_FIND
#undef ZR_DISPATCH
#undef ZR_NEXT
#undef ZR_SYNC
#undef ZR_GIVEN_UP
#undef ZR_PLAIN_END
#undef ZR_RUN
#undef ZR_ALU
#undef ZR_LOAD
#undef ZR_STORE
#undef ZR_JUMP
}

void Instruction::fields_from(const Core::DecodedSlot& slot) {
  copy_fields(reinterpret_cast<unsigned char*>(static_cast<InstFields*>(this)) + DECODED_FIRST, slot.fields);
}

// The common ending of a compact-form instruction that changed a counter or
// raised something: the record is filled from the slot first.
exe_except_t Instruction::lean_finish(Core* core, const Core::DecodedSlot& slot, uint64_t at, uint64_t w,
                                      exe_except_t e) {
  user_reg_pre_t& u = *core->user_area;
  opc_clear();
  ic = at;
  word = w;
  pvl32 = u.PVL32;
  if (slot.vixr == (u.VIXR & 0x3F))
    fields_from(slot);
  else
    decode_fields(core);
  return finish(core, e, false, 0, nullptr);
}

exe_except_t Instruction::run_lean(Core* core, const LeanLoop& loop) {
  // The trace log and the one-step mode change only under the mutex, and no
  // instruction that runs so changes the mode: one look serves the stretch.
  if (!lean_allowed(core)) return 0;
  user_reg_pre_t& u = *core->user_area;
  // What the instructions cannot change, looked up once (no instruction that
  // runs so changes PMMR).
  Memory* memory = core->node->memory;
  LeanPlace place{core->user_area, core->node, memory, core->decoded_slots(lean_set, memory), plain(u)};
  const CoreMutex& mutex = *loop.mutex;
  const uint64_t limit = loop.limit;
  uint64_t executed = *loop.executed;
  // PMC00 while instructions run the short way; stored whenever the loop
  // below leaves run_stretch.
  uint64_t pmc = u.PMC[0];
  // How many instructions may run before the limit checks below would end
  // the stretch or PMC00 reaches its overflow flag (0: none counted plainly).
  auto plain_run = [&]() -> uint64_t {
    constexpr uint64_t TOP = 0x0FFFFFFFFFFFFFFFULL;
    uint64_t n = pmc < TOP ? TOP - pmc : 0;
    if (limit != 0) {
      n = std::min(n, executed < limit ? limit - executed : 1);
      if (pmc < limit) n = std::min(n, limit - pmc);
    }
    return n;
  };
  // executed is brought up to date from left whenever it is read.
  uint64_t left = plain_run(), planned = left;
  exe_except_t e = 0;
  retry = false;
  // The address of the next instruction, kept here while the instructions
  // run from their compact forms.
  uint64_t at = u.IC;
  for (;;) {
    if (left == 0) break;
    // The slot of the next instruction when it is found as a stretch finds
    // it but needs the full way: its fields are taken from there; when it is
    // not found so, the full way fetches it.
    const Core::DecodedSlot* full = nullptr;
    const bool found = slot_found(*place.decoded, at, &full);
    Stretch s{at, pmc, 0, 0};
    int done = 0;
    if (found && !full) {
      // A stretch runs at most STRETCH instructions: a thread waiting for
      // the mutex is looked for between two (and the short way then goes on).
      const uint64_t budget = std::min(left, STRETCH);
      s.left = budget;
      done = place.plain ? run_stretch<true>(core, place, s) : run_stretch<false>(core, place, s);
      at = s.at;
      pmc = s.pmc;
      left -= budget - s.left;
      if (done == 1) {
        if (left == 0 || mutex.contended()) break;
        continue;
      }
      if (done == 0 && !retry) slot_found(*place.decoded, at, &full);
    }
    if (done == 0) {
      if (retry) break;
      // The next one needs the full way: it runs here, as the caller would
      // run it next, and the stretch goes on after it.
      u.PMC[0] = pmc;
      u.IC = at;
      opc_clear();
      s.e = exec_full(core, full);
      if (retry) break;  // given up: IC and PMC00 as they were
      --left;
    }
    // Ended the common way, with IC and PMC00 in place: it may have counted otherwise.
    pmc = u.PMC[0];
    at = u.IC;
    executed += planned - left;
    if (s.e) {
      e = s.e;
      left = planned = 0;
      break;
    }
    if (limit != 0 && (pmc == limit || executed >= limit)) {
      left = planned = 0;
      break;
    }
    // An instruction of the full way may have changed the counting or the
    // trace and one-step modes.
    if (!lean_allowed(core)) {
      left = planned = 0;
      break;
    }
    place.plain = plain(u);
    left = planned = plain_run();
    // After an instruction of the common ending, as between stretches.
    if (mutex.contended()) break;
  }
  u.PMC[0] = pmc;
  u.IC = at;
  *loop.executed = executed + (planned - left);
  return e;
}

exe_except_t Instruction::exec(Core* core) {
  const Core::DecodedSlot* full = nullptr;
  if (lean_allowed(core)) {
    Memory* memory = core->node->memory;
    Core::DecodedSet* decoded = core->decoded_slots(lean_set, memory);
    // One look at the slot: a current one runs its compact form, or gives
    // the full way its fields, as in a run.
    uint64_t at = core->user_area->IC;
    if (slot_found(*decoded, at, &full) && !full && lean) {
      retry = false;
      int done;
      const exe_except_t e =
          exec_lean(core, {core->user_area, core->node, memory, decoded, plain(*core->user_area)}, &done, at);
      if (done != 0 || retry) return e;
    }
  }
  if (lean) opc_clear();
  return exec_full(core, full);
}

// One instruction the full way, from the fetch.
exe_except_t Instruction::exec_full(Core* core, const Core::DecodedSlot* slot) {
  user_reg_pre_t& u = *core->user_area;
  retry = false;
  const bool one_step = (u.PSW >> 62) & 1;

  exe_except_t e = 0;
  if (slot && slot->vixr == (u.VIXR & 0x3F)) {
    if (slot->lean.array != 0 && direct_array(core, *slot, one_step, e)) return e;
    ic = u.IC;
    pvl32 = u.PVL32;
    word = slot->word;
    fields_from(*slot);
  } else {
    e = fetch(core);
  }
  if (e) {
    if (core->trace_log) {
      write_exception_line(core, e, true);
      std::fflush(core->trace_log);
    }
    return e;
  }

  u.IC += 8;

  // Before-values of the destination checks; only a trace log shows them.
  uint64_t sr_before = 0;
  uint64_t vr_before[256];
  if (core->trace_log) {
    sr_before = u.SR[x];
    std::memcpy(vr_before, u.VR[vx], sizeof vr_before);
  }

  if (zr_handler_t h = func[opcode]) {
    e = h(*this, core);
  } else {
    output_log("Unimplemented OPC: %012llx %02llx\n", static_cast<unsigned long long>(u.IC),
               static_cast<unsigned long long>(opcode));
    e = ILLEGAL_INST;
  }
  if (zr_retry_requested()) [[unlikely]] {
    // Given up before changing anything: it runs again from the fetch.
    zr_clear_retry();
    u.IC = ic;
    retry = true;
    return 0;
  }
  return finish(core, e, one_step, sr_before, vr_before);
}

// Counting, the trace-log lines and the exception word of an executed instruction.
exe_except_t Instruction::finish(Core* core, exe_except_t e, bool one_step, uint64_t sr_before,
                                 const uint64_t* vr_before) {
  user_reg_pre_t& u = *core->user_area;
  if (e & ILLEGAL_INST) {
    u.IC = ic;  // the instruction is not passed and not counted
  } else {
    if ((e & VECTOR_MARK) && u.PVL32 > 512 && opcode != 0xF9) {
      if (((u.PMMR >> 40) & 0xF) == 8)
        core->set_sreg(static_cast<kx_s_regs>(KX_PMC00 + 5),
                       u.PMC[5] + (pmcr0_match(u.PMCR[0], opcode) ? 1 : 0));
    } else if (u.PMMR == 0 && (pmc_plan >> 63)) {
      count_planned(pmc_plan, vl, pvl32, u.PMC);
    } else {
      update_pmc(core);
    }
    if ((u.PMMR >> 60) == 0) count_instruction(u);
  }

  e &= ~VECTOR_MARK;
  if (one_step) {
    e |= ONE_STEP;
    output_log("one step int: step=%x except=%016llx\n", 1u, static_cast<unsigned long long>(e));
  }
  result = u.SR[x];

  if (core->trace_log) {
    dump(core->trace_log);
    destination_checks(core, sr_before, vr_before);
  }

  const bool branch = inst_type[opcode].branch;
  if (e == 0) {
    if (branch && core->branch_taken) {
      core->set_sreg(KX_ICE, ic);
      u.TMP_ICE = ic;
    }
  } else {
    if (core->trace_log) write_exception_line(core, e, false);
    u.PSW |= (e >> 50) & 0x3F;
    // An arithmetic exception stops the core only when its enable bit is set.
    const exe_except_t enabled = ((u.PSW >> 6) & 0x3F) << 50;
    e &= ~(ARITH_MASK & ~enabled);
    if (e & ARITH_MASK) core->set_sreg(KX_ICE, ic);
    if (e & BRANCH_TRAP) {
      if (branch) {
        core->set_sreg(KX_ICE, ic + 8);
        if (core->branch_taken) u.TMP_ICE = ic;
      }
    } else if (branch && core->branch_taken) {
      core->set_sreg(KX_ICE, ic);
      u.TMP_ICE = ic;
    } else if (!branch && (e & 0xF0007A0000000000ULL)) {
      core->set_sreg(KX_ICE, u.TMP_ICE);
    }
  }
  if (core->trace_log) std::fflush(core->trace_log);
  return e;
}

void Instruction::dump(std::FILE* out) const {
  const char* name = inst_type[opcode].mnemonic;
  if (opcode == 0xB1 && vlfa) name = "VLFA";
  else if (opcode == 0xB2 && vlfa) name = "VLFAU";
  else if (opcode == 0x80 && vld2b) name = "VLD2B";
  std::fprintf(out, "%5s %02llx %02llx %02llx %02llx d:%08llx ", name,
               static_cast<unsigned long long>(opcode), static_cast<unsigned long long>(x_byte),
               static_cast<unsigned long long>(y_byte), static_cast<unsigned long long>(z_byte),
               static_cast<unsigned long long>(D));
  std::fprintf(out, "ic:%012llx y:%016llx z:%016llx -> x:%016llx vl:%03x",
               static_cast<unsigned long long>(ic), static_cast<unsigned long long>(y_opr),
               static_cast<unsigned long long>(z_opr), static_cast<unsigned long long>(result),
               static_cast<unsigned>(vl & 0xFFFFFFFFULL));
  std::fprintf(out, " cx:%d cx2:%d cs:%d cs2:%d ycp:%d vx:%d vy:%d vz:%d pk:%d\n", static_cast<int>(cx),
               static_cast<int>(cx2), static_cast<int>(cs), static_cast<int>(cs2), static_cast<int>(ycp),
               static_cast<int>(vx), static_cast<int>(vy), static_cast<int>(vz), static_cast<int>(pk));
}

namespace {

struct OpcodeSets {
  bool scalar_dest[256] = {};
  bool vector_dest[256] = {};
  bool mask_exempt[256] = {};
  constexpr OpcodeSets() {
    struct Range {
      int lo, hi;
    };
    auto ranges = [](bool* set, std::initializer_list<Range> list) {
      for (const Range& r : list)
        for (int op = r.lo; op <= r.hi; ++op) set[op] = true;
    };
    for (int op : {0x0F, 0x1F, 0x2B, 0x2D, 0x2E, 0x2F, 0x38, 0x39, 0x3B, 0x3E, 0x9E, 0xA7})
      scalar_dest[op] = true;
    ranges(scalar_dest, {{0x44, 0x4F}, {0x54, 0x5F}, {0x64, 0x68}, {0x6A, 0x6F}, {0x74, 0x78}, {0x7A, 0x7F},
                         {0xA4, 0xA6}});
    for (int op : {0x8D, 0x8F, 0x9F, 0xA8, 0xFE, 0xFF}) vector_dest[op] = true;
    ranges(vector_dest, {{0x88, 0x8B}, {0x98, 0x9D}, {0xAA, 0xAD}, {0xB8, 0xBD}, {0xC4, 0xCF}, {0xD4, 0xDE},
                         {0xE1, 0xEF}, {0xF1, 0xF8}, {0xFA, 0xFC}});
    // VFIA VFIS VFIM VFIAM VFISM VFIMA VFIMS VMRG VSHF VCP VMV
    for (int op : {0xCE, 0xDE, 0xCF, 0xEE, 0xFE, 0xEF, 0xFF, 0xD6, 0xBC, 0x8D, 0x9C}) mask_exempt[op] = true;
  }
};
constexpr OpcodeSets opcode_sets;

struct Run {
  int first, last;
  uint64_t value;
};

// Prints runs of unchanged elements; `joins` decides whether element i with
// value v extends the current run.
template <class Print>
void print_runs(const int* idx, const uint64_t* val, int n, bool value_must_match, Print print) {
  int k = 0;
  while (k < n) {
    Run r{idx[k], idx[k], val[k]};
    ++k;
    while (k < n && idx[k] == r.last + 1 && (!value_must_match || val[k] == r.value)) {
      r.last = idx[k];
      r.value = val[k];
      ++k;
    }
    print(r);
  }
}

}  // namespace

void Instruction::destination_checks(Core* core, uint64_t sr_before, const uint64_t* vr_before) const {
  const user_reg_pre_t& u = *core->user_area;
  std::FILE* out = core->trace_log;
  const char* mn = inst_type[opcode].mnemonic;
  const auto ull = [](uint64_t v) { return static_cast<unsigned long long>(v); };

  if (opcode_sets.scalar_dest[opcode] && u.SR[x] == sr_before)
    std::fprintf(out, "   WARNING: %5s SR[%d] was not changed %016llx <=> %016llx\n", mn, static_cast<int>(x),
                 ull(sr_before), ull(u.SR[x]));
  if (!opcode_sets.vector_dest[opcode]) return;

  const uint64_t* vr = u.VR[vx];
  const int v = static_cast<int>(vx);
  int idx[256];
  uint64_t val[256];
  int n = 0;
  auto collect = [&](int i) {
    if (vr[i] == vr_before[i]) {
      idx[n] = i;
      val[n++] = vr[i];
    }
  };
  auto print_whole = [&](const Run& r) {
    if (r.first == r.last)
      std::fprintf(out, "   WARNING:  %5s VR[%d][%d] was not changed %016llx\n", mn, v, r.first, ull(r.value));
    else
      std::fprintf(out, "   WARNING:  %5s VR[%d]<<%d-%d>> was not changed %016llx\n", mn, v, r.first, r.last,
                   ull(r.value));
  };

  switch (opcode) {
    case 0xEA: case 0xAA: case 0xEC: case 0x88: case 0x98: case 0x89:  // reductions
      collect(0);
      print_runs(idx, val, n, false, print_whole);
      return;
    case 0xBB: case 0xAB: case 0xAD:  // maximum with its position
      collect(0);
      collect(4);
      print_runs(idx, val, n, false, print_whole);
      return;
    default:
      break;
  }

  const int length = static_cast<int>(u.VL > 256 ? 256 : u.VL);
  const int mask = static_cast<int>(m);
  if (!(cx && cx2)) {
    for (int i = 0; i < length; ++i)
      if (core->get_vmr(mask, i) || opcode_sets.mask_exempt[opcode]) collect(i);
    print_runs(idx, val, n, false, print_whole);
    return;
  }
  // Packed: upper halves under VM[m], lower halves under VM[m + 1].
  for (int half = 0; half < 2; ++half) {
    n = 0;
    for (int i = 0; i < length; ++i) {
      const uint64_t now = half == 0 ? vr[i] >> 32 : vr[i] & 0xFFFFFFFFULL;
      const uint64_t was = half == 0 ? vr_before[i] >> 32 : vr_before[i] & 0xFFFFFFFFULL;
      if (core->get_vmr(mask + half, i) && now == was) {
        idx[n] = i;
        val[n++] = now;
      }
    }
    const char* which = half == 0 ? "Upper" : "Lower";
    print_runs(idx, val, n, true, [&](const Run& r) {
      if (r.first == r.last)
        std::fprintf(out, "   WARNING:  %5s %s VR[%d][%d] was not changed %08llx\n", mn, which, v, r.first,
                     ull(r.value));
      else
        std::fprintf(out, "   WARNING:  %5s %s VR[%d]<<%d-%d>> was not changed %08llx\n", mn, which, v, r.first,
                     r.last, ull(r.value));
    });
  }
}

bool Instruction::is_packed_opcode(uint64_t opcode) {
  switch (opcode) {
    case 0x82: case 0x8A: case 0x8C: case 0x99: case 0xAC: case 0xB9: case 0xBD: case 0xC4: case 0xC5:
    case 0xC6: case 0xC7: case 0xC8: case 0xCA: case 0xCC: case 0xCD: case 0xD6: case 0xD8: case 0xDA:
    case 0xDC: case 0xE1: case 0xE2: case 0xE3: case 0xE5: case 0xE6: case 0xE7: case 0xE8: case 0xF1:
    case 0xF2: case 0xF3: case 0xF5: case 0xF6: case 0xF7: case 0xF8: case 0xFA: case 0xFC:
      return true;
    default:
      return false;
  }
}

void Instruction::convert_para(uint64_t w, int flag) {
  if (flag == 0) {
    csc = (w >> 5) & 1;
    cs2a = (w >> 6) & 1;
  }
  switch (opcode) {
    case 0x8C: case 0x99: case 0xAC: case 0xC4: case 0xC5: case 0xC6: case 0xC7: case 0xD6: case 0xE5:
    case 0xF5: case 0xF7:
      cx = 0;
      cx2 = 0;
      break;
    case 0xB9: case 0xC8: case 0xC9: case 0xD8: case 0xE9: case 0x8A: case 0xB5: case 0xBB: case 0xCA:
    case 0xCB: case 0xDA: case 0xE6: case 0xEA: case 0xEB: case 0xF6: case 0xFA:
      if (flag == 0) cx2 = cx;
      cx = 0;
      break;
    case 0xB4: case 0xBD: case 0xCC: case 0xCD: case 0xDC: case 0xE1: case 0xE2: case 0xE3: case 0xF1:
    case 0xF2: case 0xF3: case 0xFC:
      cx2 = 0;
      break;
    case 0xE8: case 0xF8:
      cs2a = 0;
      break;
    default:
      break;
  }
}
