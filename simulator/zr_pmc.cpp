// Performance counters: per-instruction counts and their addition to PMC00-PMC15.
#include <cstring>

#include "zr_core.h"
#include "zr_regs.h"
#include "zr_inst.h"

namespace {

// How a count depends on the instruction, one code per opcode and count.
enum Rule : uint8_t {
  // Must stay the zero value: the tables below are zero-initialised, so an opcode that no
  // assignment names gets this rule and counts nothing.
  NONE,
  ONE,
  TWO,
  VL,
  TWICE_VL,
  PK_PVL_ELSE_VL,          // PVL32 when pk is set, else VL
  PACKED_PVL_ELSE_VL,      // PVL32 when cx and cx2 are both set, else VL
  TWICE_PACKED_PVL_ELSE_VL,
  VLFA_VL,                 // VL when the VLFA flag is set
  VEST_CX,                 // 256, or 512 when cx is set
  CS_PVL_ELSE_VL,
  PVL,
  CX_PVL_ELSE_VL,
  PACKED_CS2_PVL_ELSE_VL,
  DEFAULT_VECTOR,          // PVL32 when is_packed and pk, else VL
  VL_NONZERO,              // 1 when VL is not 0
  ALL_ELEMENTS,            // 256
  RULES
};

// Holds the counting rules by opcode, filled once so that counting an instruction is a look-up.
// The per-counter tables come first, because counts_in_mode0 and mode0 are derived from them and
// must agree with the count methods.
struct Tables {
  Rule fpec[256] = {};
  Rule ve2[256] = {};
  Rule vlec[256] = {};
  Rule load[256] = {};
  Rule store[256] = {};
  bool vx_name[256] = {};   // vector in the counting sense (0x80 decided per instruction)
  bool vlxc[256] = {};
  bool counts_in_mode0[256] = {};  // some mode-0 counter can change
  bool packed[256] = {};           // Instruction::is_packed, looked up
  // The rules of the six counters that count in mode 0 (PMC01, 02, 03, 06,
  // 11, 13), for every opcode but 0x80, whose counts depend on its form.
  Rule mode0[256][6] = {};

  Tables() {
    for (int op : {0x3E, 0x4C, 0x4D, 0x5C, 0x5D, 0x6C, 0x6D, 0x7C, 0x7D, 0x7E}) fpec[op] = ONE;
    for (int op : {0xAD, 0xCE, 0xCF, 0xDD, 0xDE, 0xEC, 0xED}) fpec[op] = VL;
    for (int op : {0xB1, 0xB2}) fpec[op] = VLFA_VL;
    for (int op : {0xBD, 0xCC, 0xCD, 0xDC, 0xE1, 0xF1, 0xFC}) fpec[op] = PACKED_PVL_ELSE_VL;
    // Each element counts twice for these four opcodes, the ones is_vfma accepts. With vl 100 and
    // cx clear, count_fpec gives 200 and count_fmaec 100.
    for (int op : {0xE2, 0xE3, 0xF2, 0xF3}) fpec[op] = TWICE_PACKED_PVL_ELSE_VL;
    for (int op : {0xEE, 0xEF, 0xFE, 0xFF}) fpec[op] = TWICE_VL;

    // The default goes in first because later assignments overwrite it. Scalar opcodes hold it
    // too, without effect: count_ve2 and mode0 require a vector instruction before using the rule.
    for (int op = 0; op < 256; ++op) ve2[op] = DEFAULT_VECTOR;
    for (int op : {0x80, 0x82, 0x90, 0x92}) ve2[op] = PK_PVL_ELSE_VL;
    ve2[0xF9] = VEST_CX;
    ve2[0x9F] = CS_PVL_ELSE_VL;
    ve2[0xAE] = PVL;
    ve2[0xD6] = CX_PVL_ELSE_VL;
    for (int op : {0xE2, 0xE3, 0xF2, 0xF3}) ve2[op] = PACKED_PVL_ELSE_VL;
    for (int op : {0xE8, 0xF8}) ve2[op] = PACKED_CS2_PVL_ELSE_VL;
    for (int op : {0x8A, 0x8C, 0x99, 0xAC, 0xB9, 0xBD, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xCA, 0xCC, 0xCD,
                   0xD8, 0xDA, 0xDC, 0xE1, 0xE5, 0xE6, 0xE7, 0xF1, 0xF5, 0xF6, 0xF7, 0xFA, 0xFC})
      ve2[op] = PACKED_PVL_ELSE_VL;
    for (int op : {0xEE, 0xEF, 0xFE, 0xFF}) ve2[op] = TWICE_VL;

    // For 0x80 this rule covers the form with vld2b set; count_vlec tests that flag before looking
    // here.
    for (int op : {0x80, 0x82}) vlec[op] = PK_PVL_ELSE_VL;
    for (int op : {0x81, 0x83, 0xA1, 0xA2, 0xA3, 0xC1, 0xC2, 0xC3}) vlec[op] = VL;
    for (int op : {0x80, 0x81, 0x82, 0x83, 0xA1, 0xA2, 0xA3, 0xC1, 0xC2, 0xC3}) vlxc[op] = true;

    for (int op : {0x01, 0x09}) load[op] = TWO;
    for (int op : {0x02, 0x03, 0x04, 0x05, 0x0A, 0x0B}) load[op] = ONE;
    for (int op : {0x81, 0xA1, 0xC1}) load[op] = TWICE_VL;
    for (int op : {0x83, 0xA2, 0xA3, 0xC2, 0xC3}) load[op] = VL;
    for (int op : {0x82, 0x80}) load[op] = PK_PVL_ELSE_VL;

    store[0x11] = TWO;
    for (int op : {0x12, 0x13, 0x14, 0x15}) store[op] = ONE;
    for (int op : {0x91, 0xB1, 0xD1}) store[op] = TWICE_VL;
    for (int op : {0x93, 0xB2, 0xB3, 0xD2, 0xD3}) store[op] = VL;
    for (int op : {0x90, 0x92}) store[op] = PK_PVL_ELSE_VL;

    // Vector status comes from the first letter of the mnemonic, so renaming an entry of inst_type
    // can change the counters. 0xC0 is taken out here, and 0x07 and 0x1E are put in below, before
    // the loops that read vx_name.
    for (int op = 0; op < 256; ++op) vx_name[op] = inst_type[op].mnemonic[0] == 'V' && op != 0xC0;
    for (int op = 0; op < 256; ++op) packed[op] = Instruction::is_packed_opcode(op);
    vx_name[0x07] = true;
    vx_name[0x1E] = true;
    // An opcode with a nonzero mode-0 count must be true here, or update_pmc skips it when PMMR is
    // 0. The ve2 and fma columns need no term: the first applies to vector opcodes alone, and the
    // fma opcodes have an fpec rule.
    for (int op = 0; op < 256; ++op)
      counts_in_mode0[op] = vx_name[op] || fpec[op] != NONE || vlec[op] != NONE || op == 0x80 || op == 0xF9;
    for (int op = 0; op < 256; ++op) {
      const bool vest = op == 0xF9, fma = op == 0xE2 || op == 0xE3 || op == 0xF2 || op == 0xF3;
      // Column k must match COUNTERS[k] in update_pmc. 0xF9 gets fixed counts of 1 and 256
      // whatever VL is, as count_vx and count_ve give it.
      mode0[op][0] = vest ? ONE : vx_name[op] ? VL_NONZERO : NONE;
      mode0[op][1] = fpec[op];
      mode0[op][2] = vest ? ALL_ELEMENTS : vx_name[op] ? VL : NONE;
      mode0[op][3] = vx_name[op] ? ve2[op] : NONE;
      mode0[op][4] = vlec[op];
      mode0[op][5] = fma ? PACKED_PVL_ELSE_VL : NONE;
    }
  }
};
// Dynamically initialised: reads the opcode table, which is constant-initialised.
const Tables tables;

}  // namespace

bool Instruction::counts_in_mode0(uint64_t opcode) { return tables.counts_in_mode0[opcode & 0xFF]; }

bool Instruction::is_vx_inst() const {
  // One opcode has two forms, told apart by vld2b; without that flag it does not count as a vector
  // instruction.
  if (opcode == 0x80) return vld2b != 0;
  return tables.vx_name[opcode];
}

bool Instruction::is_vfma() const {
  return opcode == 0xE2 || opcode == 0xE3 || opcode == 0xF2 || opcode == 0xF3;
}

int Instruction::is_branch() const {
  return opcode == 0x08 || opcode == 0x18 || opcode == 0x19 || opcode == 0x1B || opcode == 0x1C;
}

int Instruction::count_fmaxc() const { return is_vfma() && vl != 0; }

namespace {
// The count of one rule for the current instruction.
inline uint64_t apply(Rule r, const Instruction& in) {
  const bool packed = in.cx && in.cx2;
  switch (r) {
    case NONE: return 0;
    case ONE: return 1;
    case TWO: return 2;
    case VL: return in.vl;
    case TWICE_VL: return 2 * in.vl;
    case PK_PVL_ELSE_VL: return in.pk ? in.pvl32 : in.vl;
    case PACKED_PVL_ELSE_VL: return packed ? in.pvl32 : in.vl;
    case TWICE_PACKED_PVL_ELSE_VL: return 2 * (packed ? in.pvl32 : in.vl);
    case VLFA_VL: return in.vlfa ? in.vl : 0;
    case VEST_CX: return in.cx ? 512 : 256;
    case CS_PVL_ELSE_VL: return in.cs ? in.pvl32 : in.vl;
    case PVL: return in.pvl32;
    case CX_PVL_ELSE_VL: return in.cx ? in.pvl32 : in.vl;
    case PACKED_CS2_PVL_ELSE_VL: return packed && in.cs2 ? in.pvl32 : in.vl;
    // Packing here comes from the opcode's table entry together with pk, not from the cx and cx2
    // pair used above.
    case DEFAULT_VECTOR: return tables.packed[in.opcode & 0xFF] && in.pk ? in.pvl32 : in.vl;
    case VL_NONZERO: return in.vl != 0;
    case ALL_ELEMENTS: return 256;
    case RULES: break;
  }
  return 0;
}

// A rule's code in a mode-0 plan (see Instruction::mode0_plan).
uint64_t plan_code(Rule r, const Instruction& in) {
  const bool packed = in.cx && in.cx2;
  // A code fits one byte: the low three bits name the source, the bits above them a left shift.
  // Twice PVL32 is 2 | 1 << 3 = 10, and 512 is 3 | 9 << 3 = 75, a one shifted by 9. ZERO_ marks a
  // rule that yields zero, distinct from 0 for no rule.
  constexpr uint64_t VL_ = 1, PVL_ = 2, ONE_ = 3, NONZERO_ = 4, ZERO_ = 5;
  auto pick = [](bool pvl, int shift) { return (pvl ? PVL_ : VL_) | static_cast<uint64_t>(shift) << 3; };
  switch (r) {
    case NONE: return 0;
    case ONE: return ONE_;
    case TWO: return ONE_ | 1 << 3;
    case VL: return VL_;
    case TWICE_VL: return VL_ | 1 << 3;
    case PK_PVL_ELSE_VL: return pick(in.pk, 0);
    case PACKED_PVL_ELSE_VL: return pick(packed, 0);
    case TWICE_PACKED_PVL_ELSE_VL: return pick(packed, 1);
    case VLFA_VL: return in.vlfa ? VL_ : ZERO_;
    case VEST_CX: return ONE_ | (in.cx ? 9 : 8) << 3;
    case CS_PVL_ELSE_VL: return pick(in.cs, 0);
    case PVL: return PVL_;
    case CX_PVL_ELSE_VL: return pick(in.cx, 0);
    case PACKED_CS2_PVL_ELSE_VL: return pick(packed && in.cs2, 0);
    case DEFAULT_VECTOR: return pick(tables.packed[in.opcode & 0xFF] && in.pk, 0);
    case VL_NONZERO: return NONZERO_;
    case ALL_ELEMENTS: return ONE_ | 8 << 3;
    case RULES: break;
  }
  return 0;
}
}  // namespace

// Resolves flags such as pk, cx and vlfa into six codes in one word. VL and PVL32 are named by
// code, not stored, so a plan survives a change of their values but not of the flags.
uint64_t Instruction::mode0_plan() const {
  // 0x80 counts by its form; VST2B changes pk when it refuses an odd address.
  if (opcode == 0x80 || opcode == 0x90) return 0;
  // Bit 63 tells a plan that counts nothing from 0, which means no plan. Column k takes eight bits
  // from bit 8k: 0xE2 with cx and cx2 set puts 10 in bits 15-8 and 2 in bits 47-40.
  uint64_t plan = 1ULL << 63;
  if (!tables.counts_in_mode0[opcode & 0xFF]) return plan;
  const Rule* rule = tables.mode0[opcode & 0xFF];
  for (int k = 0; k < 6; ++k) plan |= plan_code(rule[k], *this) << (8 * k);
  return plan;
}

uint64_t Instruction::count_vx() const { return (is_vx_inst() && vl != 0) || opcode == 0xF9; }

uint64_t Instruction::count_ve() const {
  if (opcode == 0xF9) return 256;
  return is_vx_inst() ? vl : 0;
}

uint64_t Instruction::count_ve2() const { return is_vx_inst() ? apply(tables.ve2[opcode], *this) : 0; }

uint64_t Instruction::count_fpec() const { return apply(tables.fpec[opcode], *this); }

uint64_t Instruction::count_vlec() const {
  if (opcode == 0x80 && !vld2b) return 0;  // PFCHV loads nothing
  return apply(tables.vlec[opcode], *this);
}

uint64_t Instruction::count_vlxc() const {
  if (vl == 0 || (opcode == 0x80 && !vld2b)) return 0;
  return tables.vlxc[opcode];
}

uint64_t Instruction::count_load() const {
  if (opcode == 0x80 && !vld2b) return 0;
  return apply(tables.load[opcode], *this);
}

uint64_t Instruction::count_store() const { return apply(tables.store[opcode], *this); }

uint64_t Instruction::count_fmaec() const {
  return is_vfma() ? ((cx && cx2) ? pvl32 : vl) : 0;
}

void Instruction::update_pmc(Core* core) const {
  uint64_t* pmc = core->user_area->PMC;
  const uint64_t pmmr = core->user_area->PMMR;
  if (pmmr == 0) {
    // Every counter in mode 0: the common case without the per-counter tests;
    // most scalar instructions add nothing at all.
    if (!tables.counts_in_mode0[opcode]) return;
    if (opcode != 0x80) {
      const Rule* rule = tables.mode0[opcode];
      static constexpr int COUNTERS[6] = {1, 2, 3, 6, 11, 13};
      for (int k = 0; k < 6; ++k)
        if (rule[k] != NONE) add_count(pmc[COUNTERS[k]], apply(rule[k], *this));
      return;
    }
    // 0x80 goes through the count methods because they look at vld2b, which a table indexed by
    // opcode cannot.
    add_count(pmc[1], count_vx());
    add_count(pmc[2], count_fpec());
    add_count(pmc[3], count_ve());
    add_count(pmc[6], count_ve2());
    add_count(pmc[11], count_vlec());
    add_count(pmc[13], count_fmaec());
    return;
  }
  // Counter n has the four-bit field at bit 60 - 4n. For counter 11 the shift is 16, so a PMMR of
  // 0x20000 gives mode 2, and PMC11 counts vector load instructions instead of their elements.
  auto mode = [pmmr](int n) { return (pmmr >> (60 - 4 * n)) & 0xF; };
  if (mode(1) == 0) add_count(pmc[1], count_vx());
  if (mode(2) == 0) add_count(pmc[2], count_fpec());
  if (mode(3) == 0) add_count(pmc[3], count_ve());
  if (mode(6) == 0) add_count(pmc[6], count_ve2());
  if (mode(11) == 0) add_count(pmc[11], count_vlec());
  else if (mode(11) == 2) add_count(pmc[11], count_vlxc());
  if (mode(13) == 0) add_count(pmc[13], count_fmaec());
  else if (mode(13) == 2) add_count(pmc[13], static_cast<uint64_t>(count_fmaxc()));
  // Both counters share one match against PMCR[0]. A matching scalar instruction adds 1 to PMC05
  // and 0 to PMC06; a matching vector one adds its element count to PMC06.
  if (mode(5) == 8 || mode(6) == 8) {
    const bool match = pmcr0_match(core->user_area->PMCR[0], opcode);
    const uint64_t elements = match && is_vx_inst() ? (opcode == 0xF9 ? 256 : vl) : 0;
    if (mode(5) == 8) add_count(pmc[5], match ? 1 : 0);
    if (mode(6) == 8) add_count(pmc[6], elements);
  }
  // Mode 0 adds nothing to PMC09, nor to PMC05 and PMC10, which is why the path for a zero PMMR
  // leaves these three out.
  if (mode(9) == 1) add_count(pmc[9], count_load());
  else if (mode(9) == 2) add_count(pmc[9], static_cast<uint64_t>(is_branch()));
  if (mode(10) == 1) add_count(pmc[10], count_store());
}
