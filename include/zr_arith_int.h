// Integer kernels of the scalar and vector fixed-point instructions. Each
// writes its result through `out` and returns 0, the divide bit or the
// fixed-point overflow bit. Flags (cx, rem, min): any non-zero value is 1.
#pragma once

#include <cstdint>

#include "zr_except.h"

extern "C" {
exe_except_t zr_inst_arith_add(uint64_t a, uint64_t b, uint64_t* out, uint64_t cx);
exe_except_t zr_inst_arith_sub(uint64_t a, uint64_t b, uint64_t* out, uint64_t cx);
exe_except_t zr_inst_arith_mpy(uint64_t a, uint64_t b, uint64_t* out, uint64_t cx);
exe_except_t zr_inst_arith_adx(uint64_t a, uint64_t b, uint64_t* out);
exe_except_t zr_inst_arith_sbx(uint64_t a, uint64_t b, uint64_t* out);
exe_except_t zr_inst_arith_ads(uint64_t a, uint64_t b, uint64_t* out, uint64_t cx);
exe_except_t zr_inst_arith_sbs(uint64_t a, uint64_t b, uint64_t* out, uint64_t cx);
exe_except_t zr_inst_arith_mpx(uint64_t a, uint64_t b, uint64_t* out);
exe_except_t zr_inst_arith_mpd(uint64_t a, uint64_t b, uint64_t* out);
exe_except_t zr_inst_arith_mps(uint64_t a, uint64_t b, uint64_t* out, uint64_t cx);
exe_except_t zr_inst_arith_div(uint64_t a, uint64_t b, uint64_t* out, uint64_t cx, uint64_t rem);
exe_except_t zr_inst_arith_dvx(const uint64_t* a, const uint64_t* b, uint64_t* out, uint64_t rem);
// Replaces *a and *b by their sign-extended low halves first.
exe_except_t zr_inst_arith_dvs(uint64_t* a, uint64_t* b, uint64_t* out, uint64_t cx, uint64_t rem);
exe_except_t zr_inst_arith_cmp(uint64_t a, uint64_t b, uint64_t* out, uint64_t cx);
exe_except_t zr_inst_arith_cps(uint64_t a, uint64_t b, uint64_t* out, uint64_t cx);
exe_except_t zr_inst_arith_cpx(uint64_t a, uint64_t b, uint64_t* out);
// Replaces *a and *b by their sign-extended low halves first.
exe_except_t zr_inst_arith_cms(uint64_t* a, uint64_t* b, uint64_t* out, uint64_t cx, uint64_t min);
exe_except_t zr_inst_arith_cmx(const uint64_t* a, const uint64_t* b, uint64_t* out, uint64_t min);
exe_except_t zr_inst_arith_sll(uint64_t count, uint64_t value, uint64_t* out);
exe_except_t zr_inst_arith_srl(uint64_t count, uint64_t value, uint64_t* out);
exe_except_t zr_inst_arith_sla(uint64_t count, uint64_t value, uint64_t* out, uint64_t cx);
exe_except_t zr_inst_arith_slax(uint64_t count, uint64_t value, uint64_t* out);
// Replaces *value by its sign-extended low half first.
exe_except_t zr_inst_arith_sra(const uint64_t* count, uint64_t* value, uint64_t* out, uint64_t cx);
exe_except_t zr_inst_arith_srax(uint64_t count, uint64_t value, uint64_t* out);
exe_except_t zr_inst_arith_sld(uint64_t count, uint64_t low_source, uint64_t high_source, uint64_t* out);
exe_except_t zr_inst_arith_srd(uint64_t count, uint64_t high_source, uint64_t low_source, uint64_t* out);
}
