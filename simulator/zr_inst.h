// The decoded current instruction of one executing thread and its handler table.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "zr_api.h"
#include "zr_decode.h"
#include "zr_vector.h"

#include "zr_core.h"

class Instruction;

// A handler executes one opcode on the core and returns its exception word.
typedef exe_except_t (*zr_handler_t)(Instruction& inst, Core* core);

// The fields a common scalar handler reads, under the record's names, made
// from a decoded slot's compact form; the words a handler leaves for the
// trace log are kept here and dropped. The handler bodies are templates on
// the record type, so both ways run the same code.
struct LeanRecord {
  [[gnu::always_inline]] LeanRecord(const Core::LeanForm& f, uint64_t at)
      : ic(at), D(f.D), opcode(f.opcode), x(f.x), y(f.y), z(f.z), cx(f.cx), cx2(f.cx2), cy(f.cy), cz(f.cz),
        cf(f.cf), cw(f.cw), cw2(f.cw2), cfw(f.cfw), rf(f.rf), hf(f.hf), y_at(f.y_at), z_at(f.z_at),
        z_address_at(f.z_address_at) {
    // The widths of the fields they were decoded from, for the checks of the bodies.
    if (cx > 1 || cx2 > 1 || cy > 1 || cz > 1 || cw > 1 || cw2 > 1 || hf > 1 || cf > 15 || cfw > 15 || rf > 15 ||
        x > 63 || y > 127 || z > 127)
      __builtin_unreachable();
  }
  uint64_t ic, D, opcode, x, y, z, cx, cx2, cy, cz, cf, cw, cw2, cfw, rf, hf;
  const uint64_t *y_at, *z_at, *z_address_at;
  uint64_t result = 0, y_opr = 0, z_opr = 0, vl = 0;
  uint64_t work[3] = {};
  // Set by a memory body before it takes the common way, the only one that
  // may give the instruction up (zr_request_retry).
  bool slow = false;
};
// The record of an instruction in a stretch that counts only PMC00 and runs
// with the branch trap off (PSW bit 59, which no such instruction changes):
// a branch leaves its next address here instead of in IC, which the stretch
// stores when it ends.
struct StretchRecord : LeanRecord {
  using LeanRecord::LeanRecord;
  uint64_t next = 0;
};
// A handler run from the compact form; `ic` is the instruction's address.
typedef exe_except_t (*zr_lean_handler_t)(const Core::LeanForm& form, Core* core, uint64_t ic);

// Every decoded field and per-instruction word of the record; cleared as a
// whole before each instruction.
struct InstFields {  // trivial, so it can be cleared with memset

  uint64_t ic;       // address of this instruction
  uint64_t word;     // the fetched instruction word
  uint64_t D;        // bits 31-0
  uint64_t opcode;   // bits 63-56
  uint64_t x_byte, y_byte, z_byte;  // bits 55-48, 47-40, 39-32
  uint64_t x;        // bits 53-48
  uint64_t y;        // bits 46-40
  uint64_t z;        // bits 38-32
  uint64_t rf;       // bits 35-32: rounding field of FIX/FIXX
  uint64_t cx;       // bit 55
  uint64_t cy;       // bit 47: y names a register
  uint64_t cz;       // bit 39: z names a register
  uint64_t cf;       // bits 51-48: branch condition
  uint64_t vx, vy, vz, vw;  // vector register numbers
  uint64_t cs2a;     // bit 52
  uint64_t csa;      // bit 53
  uint64_t cs;       // bit 53
  uint64_t cs2;      // bit 52
  uint64_t cw;       // bit 7
  uint64_t ycp;      // bit 38
  uint64_t vld2b;    // bit 52: opcode 0x80 acts as VLD2B
  uint64_t m;        // bits 51-48: vector mask register
  uint64_t ym;       // bits 43-40
  uint64_t zm;       // bits 35-32
  uint64_t d6;       // bits 5-0
  uint64_t pk;       // bit 0: packed form
  uint64_t pk2;      // bit 1, kept in place (0 or 2)
  uint64_t cx2;      // bit 54
  uint64_t csb;      // bit 53
  uint64_t cw2;      // bit 6
  uint64_t cfw;      // bits 3-0
  uint64_t csc;      // bit 53
  uint64_t vlfa;     // bit 8: opcodes 0xB1/0xB2 act as VLFA/VLFAU
  uint64_t csd;      // bit 53
  uint64_t hf;       // bit 32: CVS from half precision
  uint64_t pmc_plan; // the counts in mode 0, worked out at decode (Instruction::mode0_plan)
  uint64_t result;   // SR[x] after the instruction
  uint64_t y_opr;    // operand values the handler used
  uint64_t z_opr;
  uint64_t work[3]; // addresses memory handlers keep between steps
  uint64_t vl;       // vector length the handler ran with
  uint64_t pvl32;    // PVL32 at fetch
};

class Instruction : public InstFields {
 public:
  Instruction() : InstFields() {}  // zero-filled

  // Fills the handler table through the five installers.
  void init_func();
  void init_func_arith();
  void init_func_mem();
  void init_func_jump();
  void init_func_ctrl();
  void init_func_vector();

  exe_except_t fetch(Core* core);
  // What a runner loop checks between two instructions. A request that the
  // thread end is made under the mutex, so its waiting ends the stretch.
  struct LeanLoop {
    const CoreMutex* mutex;          // another thread waits for it
    uint64_t limit;                  // instruction limit of a caller run (0: none)
    uint64_t* executed;              // the run's count of executed instructions
  };
  // After an instruction that ended with nothing to report, runs the next
  // ones for as long as the loop would go on after each (each counted in
  // *executed): from their compact forms, and the full way where none
  // serves, while no trace log or one-step mode needs the loop; returns the
  // exception word of the last one run (0 when none). `retry` tells as after
  // exec.
  exe_except_t run_lean(Core* core, const LeanLoop& loop);
  void get_v_field(Core* core);
  exe_except_t exec(Core* core);
  void opc_clear();
  void dump(std::FILE* out) const;
  void convert_para(uint64_t word, int flag);

  // The mode-0 counts of the decoded instruction as a plan the end of the
  // instruction applies: bit 63 set when it holds them, then a byte per
  // mode-0 counter (PMC01, 02, 03, 06, 11, 13): 0 for none, else its low
  // three bits the value (1 VL, 2 PVL32, 3 one, 4 VL not 0, 5 zero) and the
  // bits above a left shift. 0 when update_pmc must work them out then.
  uint64_t mode0_plan() const;
  // A counter is a 60-bit count; a carry into bit 60 becomes the overflow flag in bit 63.
  static void add_count(uint64_t& pmc, uint64_t count) {
    uint64_t v = pmc + count;
    if (v & (1ULL << 60)) v = (v & ~(1ULL << 60)) | (1ULL << 63);
    pmc = v;
  }

  // Opcode predicates.
  bool is_packed() const { return is_packed_opcode(opcode); }
  static bool is_packed_opcode(uint64_t opcode);
  bool is_vx_inst() const;
  bool is_vfma() const;
  int is_branch() const;
  int count_fmaxc() const;

  // Handler families, one instance per opcode.
  template <int OPC> exe_except_t execute_alu(Core* core);
  template <int OPC> exe_except_t execute_fpu(Core* core);
  template <int OPC> exe_except_t execute_jump(Core* core);
  template <int OPC> exe_except_t execute_ctrl(Core* core);
  template <int OPC> exe_except_t execute_load(Core* core);
  template <int OPC> exe_except_t execute_store(Core* core);
  template <int OPC> exe_except_t execute_ts(Core* core);
  template <int OPC> exe_except_t execute_vld(Core* core);
  template <int OPC> exe_except_t execute_vst(Core* core);
  template <int OPC> exe_except_t execute_vgt(Core* core);
  template <int OPC> exe_except_t execute_vsc(Core* core);

  // Vector handler families.
  template <int OPC> exe_except_t execute_vmv(Core* core);
  template <int OPC> exe_except_t execute_lvs(Core* core);
  template <int OPC> exe_except_t execute_lvm(Core* core);
  template <int OPC> exe_except_t execute_vmop(Core* core);
  template <int OPC> exe_except_t execute_vmrg(Core* core);
  template <int OPC> exe_except_t vector_reduction(Core* core);
  template <int OPC> exe_except_t execute_vfmk(Core* core);
  template <int OPC> exe_except_t execute_valu(Core* core);
  template <int OPC> exe_except_t vector_fix_point(Core* core);
  template <int OPC> exe_except_t vector_floating_point(Core* core);
  template <int OPC> exe_except_t vector_iteration(Core* core);

  // Element dispatchers of the vector families: each computes element i in
  // the form that cx and cx2 select under VM[m] (packed: VM[m + 1] for the
  // lower lane) and returns the element value.
  uint64_t execute_packed_sub(uint64_t a, uint64_t b, uint64_t i, Core* core, zr_lane_kernel_t kernel);
  uint64_t vfix_packed_sub(uint64_t a, uint64_t b, uint64_t i, Core* core, zr_vkernel kernel,
                           exe_except_t* exceptions, int type);
  uint64_t vflt_packed_sub(uint64_t a, uint64_t b, uint64_t c, uint64_t i, Core* core, zr_vkernel single_kernel,
                           zr_vkernel double_kernel, exe_except_t* exceptions);
  uint64_t val_sub(unsigned kind, uint64_t a, uint64_t b, uint64_t c, uint64_t i, Core* core, zr_vkernel kernel1,
                   zr_vkernel kernel2, exe_except_t* exceptions);
  exe_except_t scalar_virtual_func(uint64_t& out, uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t mode,
                                   zr_vkernel kernel);

  // VL into the record; a non-zero word (VL above 256, or VL 0) ends the
  // vector handler with it.
  exe_except_t vl_rule(const user_reg_pre_t* area) {
    vl = area->VL;
    if (vl > static_cast<uint64_t>(zrvec::MAX_VL)) return zrexc::ILLEGAL_DATA | zrexc::VECTOR_MARK;
    if (vl == 0) return zrexc::VECTOR_MARK;
    return 0;
  }
  // Checks of a packed form, PVL32 first: its mask pair starts at an even VM.
  exe_except_t packed_rule(const user_reg_pre_t* area) const {
    if (area->PVL32 > zrvec::MAX_PVL32) return zrexc::ILLEGAL_DATA | zrexc::VECTOR_MARK;
    if (m & 1) return zrexc::ILLEGAL_INST;
    return 0;
  }

  // Performance-counter counts of the current instruction.
  uint64_t count_vx() const;
  uint64_t count_ve() const;
  uint64_t count_ve2() const;
  uint64_t count_fpec() const;
  uint64_t count_vlec() const;
  uint64_t count_vlxc() const;
  uint64_t count_load() const;
  uint64_t count_store() const;
  uint64_t count_fmaec() const;
  void update_pmc(Core* core) const;
  // Whether some counter of mode 0 may change for an instruction of this opcode.
  static bool counts_in_mode0(uint64_t opcode);

  // Test programs and benchmarks may stand in handlers for opcodes whose
  // families are not loaded: records filled afterwards take them last.
  static void set_stand_in(int opcode, zr_handler_t h);

  // Stores h into the slot of opcode; member handlers are installed through
  // `member_handler` below.
  void install(int opcode, zr_handler_t h) {
    func[opcode & 0xFF] = h;
    lean_func[opcode & 0xFF] = nullptr;  // a compact-form handler is installed after its handler
  }

  zr_handler_t func[256] = {};
  // Handlers that run from a decoded slot's compact form (null: the full
  // record is needed); a stand-in handler clears its opcode's entry.
  zr_lean_handler_t lean_func[256] = {};
  void install_lean(int opcode, zr_lean_handler_t h, bool memory = false) {
    lean_func[opcode & 0xFF] = h;
    lean_memory[opcode & 0xFF] = memory;
  }
  bool lean_memory[256] = {};
  // The opcodes with a compact-form handler, a bit each (made by init_func).
  uint64_t lean_set[4] = {};
  // Set for the record of a runner loop: exec may then run an instruction
  // from its compact form, leaving the record's fields as they were (no
  // trace log, no one-step mode); it clears the handler words itself.
  bool lean = false;
  // Set by exec when the instruction was given up (zr_request_retry) and is to run again.
  bool retry = false;

 private:
  exe_except_t vld2b_load(Core* core);
  exe_except_t execute_lhm(Core* core);
  exe_except_t execute_shm(Core* core);
  void snapshot(Core* core, uint32_t serial);  // NOP with z byte 0x7F
  void decode_fields(Core* core);
  void fetch_decoded(Core* core, Memory* memory, const Page* page, uint64_t pa);
  void destination_checks(Core* core, uint64_t sr_before, const uint64_t* vr_before) const;
  // The places a stretch of compact-form instructions works in.
  struct LeanPlace {
    user_reg_pre_t* user;
    Node* node;
    Memory* memory;
    const Core::DecodedSet* decoded;
    bool plain;  // PMMR is 0 and the branch trap off: the short way counts only PMC00 (see plain)
  };
  // PMMR 0 leaves every counter but PMC00 alone; with the branch trap off
  // (PSW bit 59) a branch raises nothing. No compact-form instruction
  // changes either.
  static bool plain(const user_reg_pre_t& u) { return u.PMMR == 0 && !((u.PSW >> 59) & 1); }
  // The most instructions a stretch runs before its runner looks for a
  // waiting thread (about 2 us).
  static constexpr uint64_t STRETCH = 512;
  exe_except_t exec_lean(Core* core, const LeanPlace& place, int* done, uint64_t& next);
  // slot: the decoded slot of the instruction at IC, found as a stretch
  // finds it (its tag and version), whose fields serve instead of a fetch
  // when they were decoded with the current VIXR.
  exe_except_t exec_full(Core* core, const Core::DecodedSlot* slot = nullptr);
  // Whether the slot of the instruction at `at` is found as a stretch finds
  // it (tag and version); *full is then set to it when it needs the full way.
  static bool slot_found(const Core::DecodedSet& set, uint64_t at, const Core::DecodedSlot** full) {
    const uint64_t offset = Core::DecodedSet::tag_offset(at);
    if (set.tag_at(offset) != at) return false;
    const Core::DecodedSlot& slot = set.slot_at(offset);
    if (!slot.current()) return false;
    if (slot.lean.kind == 0) *full = &slot;
    return true;
  }
  exe_except_t lean_finish(Core* core, const Core::DecodedSlot& slot, uint64_t at, uint64_t w, exe_except_t e);
  // The state of a stretch of compact-form instructions between the runner
  // loop and the instructions it runs.
  struct Stretch {
    uint64_t at;    // address of the next instruction
    uint64_t pmc;   // PMC00 while instructions run the short way
    uint64_t left;  // how many may still run the short way
    exe_except_t e; // word of the last one, when it ended the common way
  };
  template <bool PLAIN>
  int run_stretch(Core* core, const LeanPlace& place, Stretch& s);
  // Where run_stretch<true> runs the handler of each kind of compact form.
  const void* const* stretch_entries_ = nullptr;
  static bool lean_allowed(const Core* core) { return !core->trace_log && !((core->user_area->PSW >> 62) & 1); }
  exe_except_t finish(Core* core, exe_except_t e, bool one_step, uint64_t sr_before, const uint64_t* vr_before);
  // The array form a decoded instruction runs by straight from its slot
  // (Core::LeanForm::array), 0 for none.
  static uint8_t direct_array_form(const InstFields& in);
  // Runs the instruction of slot (current, decoded with the current VIXR,
  // its array form set) as its handler and ending would, with the record
  // left as the full way leaves it (a runner's record: what the ending
  // reads); false, with nothing changed, where the handler must run.
  bool direct_array(Core* core, const Core::DecodedSlot& slot, bool one_step, exe_except_t& e);
  // The decoded fields of a slot into the record.
  void fields_from(const Core::DecodedSlot& slot);
};

// PMCR0 holds four (value, don't-care) byte pairs from the top; the opcode
// matches a pair when it equals the value in every bit that is cared about.
inline bool pmcr0_match(uint64_t pmcr0, uint64_t op) {
  for (int shift = 48; shift >= 0; shift -= 16) {
    const uint64_t value = (pmcr0 >> (shift + 8)) & 0xFF;
    const uint64_t care = ~(pmcr0 >> shift) & 0xFF;
    if (((op ^ value) & care) == 0) return true;
  }
  return false;
}

// Adapts a member function of Instruction to a handler-table slot.
template <exe_except_t (Instruction::*F)(Core*)>
exe_except_t member_handler(Instruction& inst, Core* core) {
  return (inst.*F)(core);
}
