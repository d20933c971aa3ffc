// Generator statistics, the generator of opcodes without an instruction, the
// opcode dump, the exception listing and the relocation pass.
#include <cstdio>
#include <cstring>

#include "wq_driver.h"
#include "wq_gen.h"
#include "wq_layout.h"
#include "wq_parm.h"
#include "wq_small.h"

// Counts events per card, core and entry, prints diagnostics to standard output, and rewrites a
// stored program so that part of its addressing moves between displacements and base registers.
// sti_dat adds to St_dat, while DBG_IL reads ill_occur, Excname and the core's sequence record,
// which must be filled in before the call. chg_dfield changes three instruction areas and then the
// initial register image; both halves belong together, because the raised displacements rely on
// the lowered registers.
DATA8B St_dat[8][32][ST_DAT_ENTRIES];
uint8_t ill_occur, Excname;

// Does nothing unless stc_dt is YES, and ignores an index outside the array.
void sti_dat(int card, int core, int entry) {
  if (Parameter.stc_dt != pv::YES) return;
  if (card < 0 || card > 7 || core < 0 || core > 31 || entry < 0 || entry >= ST_DAT_ENTRIES) return;
  DATA8B one{0, 1};
  add8b(St_dat[card][core][entry], one, &St_dat[card][core][entry]);
}

void opnoexist(uint8_t opcode, uint32_t /*word*/, int /*core*/) {
  std::printf("Error: Illegal instruction (opcode=%02x)\n", opcode);
  bflush();
}

void debug_opcode_display(XYZD_MULTI* state, int core, int card) {
  if (state == nullptr) return;
  std::printf("***** OP DUMP START *****\n");
  const uint8_t* p = Mkinst_b[card][core];
  // One line per slot; the lines never read past the program buffer.
  const int n = state->inst_no;
  // Each 4-byte word is printed from its highest byte down, which puts the opcode first. A slot
  // holding the bytes 0 to 7 prints as 3 2 1 0 7 6 5 4, in decimal.
  for (int i = 1; i <= n && static_cast<size_t>(i) * 8 <= MKINST_BYTES; ++i, p += 8)
    std::printf("%04d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\n", i, p[3], p[2], p[1], p[0], p[7], p[6],
                p[5], p[4]);
  std::printf("***** OP DUMP END *****\n");
}

void DBG_IL(int core) {
  static int calls = 0;
  const XYZD_MULTI& s = xyzd_multi[core];
  std::printf("\n*** exception information ***\n");
  std::printf("   case : %d  | ", calls++);
  std::printf(" random : %08x\n", exc_cur_seed);
  std::printf("  illegal instruction  : %d : ", s.trace_slot + 1);
  // An out-of-range trace_slot is replaced by slot 0 to keep the table lookup within bounds; the
  // number printed above stays trace_slot + 1.
  const int slot = (s.trace_slot >= 0 && s.trace_slot < SLOT_CAP) ? s.trace_slot : 0;
  std::printf("%s\n", test_inst_tbl[s.slot_op[slot]].nemonic);
  // The whole value is compared, not its bits, so two causes set together, such as 3, print as
  // unknown.
  switch (ill_occur) {
    case 1: std::printf("   bsic call\n"); break;
    case 2: std::printf("   access memory\n"); break;
    case 4: std::printf("   no exist space\n"); break;
    case 8: std::printf("   no exist page\n"); break;
    case 0x10: std::printf("   illegal data form\n"); break;
    case 0x20: std::printf("   illegal instruction form\n"); break;
    case 0x40: std::printf("   protect memory\n"); break;
    default: std::printf("   unknown exception!\n"); break;
  }
  static const char* const reason[12] = {nullptr,
                                         "   (4byte/8byte border)\n",
                                         nullptr,
                                         "   (no exist memory)\n",
                                         "   (atb illegal control)\n",
                                         "   (vl greater than max vl)\n",
                                         "   (vl smaller than vl)\n",
                                         "   (page descripter bit29-31 set)\n",
                                         "   (protect memory)\n",
                                         "   (no exist on atb)\n",
                                         "   (no extend address bit32 set)\n",
                                         "   (no need control)\n"};
  // Codes 0 and 2 have no text, so they share the hexadecimal fallback with codes from 12 up.
  if (Excname < 12 && reason[Excname] != nullptr) {
    std::printf("%s\n", reason[Excname]);
  } else {
    std::printf("   %x\n\n", Excname);
    std::printf("   (unknown reason!)\n\n");
  }
}

namespace {
inline bool based_z(uint8_t z) { return z == 0x81 || z == 0x83 || z == 0x85 || z == 0x87; }

bool relocated_op(uint8_t op) {
  switch (op) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x08: case 0x09:
    case 0x0a: case 0x0b: case 0x0c: case 0x0e: case 0x11: case 0x12: case 0x13: case 0x14:
    case 0x15: case 0x19: case 0x1b: case 0x1c: case 0x1e:
      return true;
    default:
      return false;
  }
}

// Opcodes listed here keep both their z byte and their displacement in chg_dfield.
bool vector_kept(uint8_t op) {
  switch (op) {
    case 0x89: case 0x8b: case 0x8c: case 0x99: case 0x9b: case 0xad: case 0xbd: case 0xd8:
      return true;
    default:
      break;
  }
  return (op >= 0xa8 && op <= 0xab) || (op >= 0xb7 && op <= 0xbb) || (op >= 0xc4 && op <= 0xcf) ||
         (op >= 0xd4 && op <= 0xd6) || (op >= 0xda && op <= 0xde) ||
         (op >= 0xe4 && op <= 0xe6) || (op >= 0xe8 && op <= 0xef) || op >= 0xf4;
}

// Instructions are stored little-endian: byte 3 the opcode, byte 0 z.
void unbase(uint8_t* insn) {
  // Steps an odd base value down to the even one below it, 0x83 to 0x82, so the instruction no
  // longer uses a register that chg_dfield lowers.
  if (based_z(insn[0])) insn[0] = static_cast<uint8_t>(insn[0] - 1);
}
}  // namespace

void chg_dfield(int core, int n, int m) {
  uint32_t r = gen_draw(core);
  uint32_t b = (r >> 12) & 0xffu;
  // Redraws until the byte's dfopsp entry is not 1, so the table must leave at least one value
  // open.
  while (Parameter.dfopsp[b] == 1) {
    r = wq_rand_step(r);
    b = (r >> 12) & 0xffu;
  }
  const uint32_t d = b << 24;
  const int card = own_kx_glb;
  uint8_t* p = Mkinst_b[card][core];
  for (int i = 0; i < n && static_cast<size_t>(i + 1) * 8 <= MKINST_BYTES; ++i, p += 8) {
    const uint8_t op = p[3];
    if (relocated_op(op)) {
      if (based_z(p[0])) {
        uint32_t disp;
        // memcpy avoids an unaligned 32-bit access into the byte buffer.
        std::memcpy(&disp, p + 4, 4);
        disp += d;
        std::memcpy(p + 4, &disp, 4);
      }
    } else if (!vector_kept(op)) {
      unbase(p);
    }
  }
  uint8_t* q = Mkbrin_b[card][core];
  for (int i = 0; i < m && static_cast<size_t>(i + 1) * 8 <= MKBRIN_BYTES; ++i, q += 8) unbase(q);
  const XYZD_MULTI& s = xyzd_multi[core];
  uint8_t* io = InitIO_Inst[core];
  for (int i = 0; i < s.io_bytes / 8 && static_cast<size_t>(i + 1) * 8 <= INITIO_BYTES; ++i, io += 8)
    unbase(io);
  // Sign extension keeps register plus sign-extended displacement unchanged. With b = 0x80, a
  // displacement of 0x100 becomes 0x80000100, and subtracting 0xffffffff80000000 raises the
  // register by 0x80000000, which cancels it.
  const uint64_t dd = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(d)));
  AP_INIT_REGS& img = InitialApRegDataArea[core];
  for (int reg : {1, 3, 5, 7}) {
    img.sreg[reg] = data8b_of(data8b_value(img.sreg[reg]) - dd);
  }
  if (Parameter.sm_ins == pv::YES) {
    const int first = nd_first >= 0 && nd_first < 8 ? nd_first : 0;
    // Later cores flagged 0xff receive the same four lowered registers as this core.
    for (int c = core + 1; c <= 17; ++c) {
      if (Test_ap_info[first].flags[c] != 0xff) continue;
      for (int reg : {1, 3, 5, 7}) InitialApRegDataArea[c].sreg[reg] = img.sreg[reg];
    }
  }
}
