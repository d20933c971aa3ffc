// Scalar fixed-point and floating-point handlers and their installer.
#include <bit>

#include "zr_arith.h"
#include "zr_arith_int.h"
#include "zr_core.h"
#include "zr_inst.h"
#include "zr_operand.h"
#include "zr_inst_body_internal.h"

using namespace zrbody;

using zrexc::ILLEGAL_INST;

namespace {
// OPC picks one branch of each if constexpr chain at compile time, so only fields such as cx, cw
// and hf are tested at run time. The body reads its operands, checks register pairs, calls one
// arithmetic routine, then writes SR and hands back that routine's exception word unchanged.
template <int OPC, class R>
exe_except_t fpu_body(R& in, Core* core) {
  user_reg_pre_t* area = core->user_area;
  const uint64_t a = rr_read_ysr(area, in.cy, in.y, 0);
  const uint64_t b = rr_read_zsr(area, in.cz, in.z, 0);
  // Recorded ahead of the register checks, so the record holds both operands even when the
  // instruction ends with ILLEGAL_INST.
  in.y_opr = a;
  in.z_opr = b;
  const uint64_t a1 = rw_read_ysr1(area, in.cy, in.y);
  const uint64_t b1 = rw_read_zsr1(area, in.cz, in.z);
  const uint64_t mode = (area->PSW >> 12) & 3;
  constexpr uint64_t SIGN = 1ULL << 63;
  uint64_t r = 0, low = 0;
  exe_except_t e = 0;
  // These opcodes produce two words, r and low, so x must name an even register. 0x7D is left out
  // because it reads quadruple operands but yields one word, which lets its x be odd.
  constexpr bool quad_result = OPC == 0x6C || OPC == 0x7C || OPC == 0x6D || OPC == 0x2D;
  if constexpr (OPC == 0x0F || OPC == 0x1F) {  // CVD, CVS: a quadruple source in an odd register
    // Parity matters only where y names a register: with cx set, y = 5 is rejected when cy is 1
    // and accepted when cy is 0.
    if ((in.y & 1) && in.cx && in.cy) return ILLEGAL_INST;
  } else if constexpr (OPC == 0x2D) {  // CVQ
    if (in.x & 1) return ILLEGAL_INST;
  } else if constexpr (quad_result) {
    if ((in.x & 1) || (in.cy && (in.y & 1)) || (in.cz && (in.z & 1))) return ILLEGAL_INST;
  } else if constexpr (OPC == 0x7D) {
    if ((in.cy && (in.y & 1)) || (in.cz && (in.z & 1))) return ILLEGAL_INST;
  }
  if constexpr (OPC == 0x0F) {
    e = in.cx ? zr_inst_arith_qad2dbl(a, a1, &r, mode) : zr_inst_arith_sgl2dbl(a, &r);
  } else if constexpr (OPC == 0x1E) {
    e = zr_inst_arith_sgl2hlf(a, &r, mode);
  } else if constexpr (OPC == 0x1F) {
    // hf is tested first, so once it is set cx no longer selects the conversion.
    if (in.hf) e = zr_inst_arith_hlf2sgl(a, &r);
    else e = in.cx ? zr_inst_arith_qad2sgl(a, a1, &r, mode) : zr_inst_arith_dbl2sgl(a, &r, mode);
  } else if constexpr (OPC == 0x2D) {
    e = in.cx ? zr_inst_arith_sgl2qad(a, &r, &low) : zr_inst_arith_dbl2qad(a, &r, &low);
  } else if constexpr (OPC == 0x5E) {
    uint64_t v = a;
    e = zr_inst_arith_flt(&v, &r, in.cx, mode);
  } else if constexpr (OPC == 0x5F) {
    e = zr_inst_arith_fltx(&a, &r, mode);
  } else if constexpr (OPC == 0x4E) {
    e = in.cx ? zr_inst_arith_sglfix2sgl(a, &r, in.cw, in.rf, mode) : zr_inst_arith_dblfix2sgl(a, &r, in.cw, in.rf, mode);
  } else if constexpr (OPC == 0x4F) {
    e = zr_inst_arith_dblfix2dbl(a, &r, in.rf, mode);
  } else if constexpr (OPC == 0x5D) {
    e = in.cx ? zr_inst_arith_fdvsgl(a, b, &r, mode) : zr_inst_arith_fdvdbl(a, b, &r, mode);
  } else if constexpr (OPC == 0x4C) {
    e = in.cx ? zr_inst_arith_fadsgl(a, b, &r, mode) : zr_inst_arith_faddbl(a, b, &r, mode);
  } else if constexpr (OPC == 0x5C) {
    // Subtraction is addition with the sign bit of b flipped: 3.0 as a double, 0x4008000000000000,
    // becomes 0xC008000000000000, which is -3.0.
    e = in.cx ? zr_inst_arith_fadsgl(a, b ^ SIGN, &r, mode) : zr_inst_arith_faddbl(a, b ^ SIGN, &r, mode);
  } else if constexpr (OPC == 0x4D) {
    e = in.cx ? zr_inst_arith_fmpsgl(a, b, &r, mode) : zr_inst_arith_fmpdbl(a, b, &r, mode);
  } else if constexpr (OPC == 0x7E) {
    e = in.cx ? zr_inst_arith_fcpsgl(a, b, &r, mode) : zr_inst_arith_fcpdbl(a, b, &r, mode);
  } else if constexpr (OPC == 0x3E) {
    e = in.cx ? zr_inst_arith_fcmsgl(a, b, &r, in.cw, mode) : zr_inst_arith_fcmdbl(a, b, &r, in.cw, mode);
  } else if constexpr (OPC == 0x6C) {
    e = zr_inst_arith_faq(a, a1, b, b1, &r, &low, mode);
  } else if constexpr (OPC == 0x7C) {
    // Only the high word carries the sign of a quadruple value, so b1 passes through unchanged.
    e = zr_inst_arith_faq(a, a1, b ^ SIGN, b1, &r, &low, mode);
  } else if constexpr (OPC == 0x6D) {
    e = zr_inst_arith_fmq(a, a1, b, b1, &r, &low, mode);
  } else if constexpr (OPC == 0x7D) {
    e = zr_inst_arith_fcq(a, a1, b, b1, &r, mode);
  } else {
    // The condition depends on OPC, so it fires only when the template is instantiated for an
    // opcode that has no branch above.
    static_assert(OPC < 0, "not a floating-point opcode");
  }
  // Reached whatever e holds, so a reported exception does not stop the write; only the
  // ILLEGAL_INST returns leave SR untouched. The sources were read earlier, so x may equal y or z.
  area->SR[in.x] = r;
  // x is even here, so x = 62 puts the low word in SR[63] and the mask never wraps.
  if constexpr (quad_result) area->SR[(in.x + 1) & 0x3F] = low;
  in.result = r;
  return e;
}

}  // namespace

// Runs alu_body on the full record; the compact form instantiates the same template with
// LeanRecord, so an edit there changes both ways.
template <int OPC>
exe_except_t Instruction::execute_alu(Core* core) {
  return alu_body<OPC>(*this, core);
}
template <int OPC>
exe_except_t Instruction::execute_fpu(Core* core) {
  return fpu_body<OPC>(*this, core);
}
// Only the fixed-point handlers run from the compact form: the floating-point
// ones change a counter, which needs the full record.
#define ALU(op) install(op, member_handler<&Instruction::execute_alu<op>>), install_lean(op, on_form<alu_body<op, LeanRecord>>)
// install also nulls the opcode's lean_func entry, which leaves these opcodes to the full record.
#define FPU(op) install(op, member_handler<&Instruction::execute_fpu<op>>)

// Within ALU the comma operator runs install before install_lean; reversed, install would wipe the
// compact-form handler just stored.
void Instruction::init_func_arith() {
  ALU(0x06); ALU(0x07); ALU(0x44); ALU(0x45); ALU(0x46); ALU(0x47); ALU(0x54); ALU(0x56);
  ALU(0x67); ALU(0x38); ALU(0x39); ALU(0x2B); ALU(0x3B); ALU(0x48); ALU(0x59); ALU(0x4A);
  ALU(0x58); ALU(0x5B); ALU(0x5A); ALU(0x49); ALU(0x6E); ALU(0x6B); ALU(0x4B); ALU(0x6F);
  ALU(0x7F); ALU(0x7B); ALU(0x55); ALU(0x6A); ALU(0x7A); ALU(0x78); ALU(0x68); ALU(0x65);
  ALU(0x66); ALU(0x57); ALU(0x75); ALU(0x76); ALU(0x77); ALU(0x64); ALU(0x74);
  FPU(0x0F); FPU(0x1E); FPU(0x1F); FPU(0x2D); FPU(0x5E); FPU(0x5F); FPU(0x4E); FPU(0x4F); FPU(0x4C);
  FPU(0x5C); FPU(0x4D); FPU(0x5D); FPU(0x7E); FPU(0x3E); FPU(0x6C); FPU(0x7C); FPU(0x6D); FPU(0x7D);
}
