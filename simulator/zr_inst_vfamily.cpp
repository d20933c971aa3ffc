// The vector mask-generation, logical/shift/bit, integer, floating-point and
// iteration handlers. Every per-instruction decision (lane form, mask word,
// rounding mode, VL) is taken once before the element loop; the kernels are
// called directly, so an element costs no indirect call.
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "zr_arith.h"
#include "zr_core.h"
#include "zr_inst.h"
#include "zr_operand.h"
#include "zr_vector.h"

using namespace zrexc;
using zrvec::HIGH;
using zrvec::LOW;

namespace {

constexpr uint64_t SIGN63 = 1ULL << 63;
constexpr uint64_t SIGN31 = 1ULL << 31;

enum Form { WHOLE = 0, LOWER = 1, UPPER = 2, PACKED = 3 };  // (cx << 1) | cx2

inline int form_of(const Instruction& in) { return static_cast<int>(((in.cx & 1) << 1) | (in.cx2 & 1)); }
inline bool mbit(const uint64_t* vm, int i) { return (vm[i >> 6] >> (63 - (i & 63))) & 1; }
inline uint64_t mark_of(uint64_t v) { return 1ULL << (47 - (v & 0x3F) / 4); }
inline uint64_t dup_low(uint64_t s) { return (s << 32) | (s & LOW); }
inline uint64_t dup_high(uint64_t s) { return (s & HIGH) | (s >> 32); }

// A lane-capable operation: whole(a, b, c, e) for the whole element;
// upper(a, b, c, e, packed) with its result in bits 63-32 and lower(...)
// with its result in bits 31-0 (the single-lane forms store them as they
// come, the packed form takes only their own half).
template <class W, class U, class L>
struct LaneOp {
  W whole;
  U upper;
  L lower;
};
template <class W, class U, class L>
LaneOp<W, U, L> lane_op(W w, U u, L l) {
  return {w, u, l};
}

// Element loop of the lane-capable members. load(i, a, b, c) fetches the
// operands of element i (and keeps them in the record). A masked-off element
// of a single-lane form leaves the record's result as it was when keep_off
// is set, and 0 otherwise.
template <class Load, class Op>
exe_except_t run_lanes(Instruction& in, user_reg_pre_t* u, Load&& load, Op&& op, exe_except_t e, bool keep_off) {
  const int n = static_cast<int>(in.vl);
  const int m = static_cast<int>(in.m & 0xF);
  uint64_t* dst = u->VR[in.vx & 0x3F];
  const uint64_t* vm = u->VM[m];
  const uint64_t mark = mark_of(in.vx);
  uint64_t a = 0, b = 0, c = 0;
  switch (form_of(in)) {
    case WHOLE:
    case UPPER:
    case LOWER: {
      const int form = form_of(in);
      // The record's result and the PSW mark are written once, as the
      // last element leaves them.
      uint64_t r = in.result;
      for (int i = 0; i < n; ++i) {
        load(i, a, b, c);
        const bool on = mbit(vm, i);
        if (on) {
          if (form == WHOLE) r = op.whole(a, b, c, e);
          else if (form == UPPER) r = op.upper(a, b, c, e, false);
          else r = op.lower(a, b, c, e, false);
          dst[i] = r;
        } else if (!keep_off) {
          r = 0;
        }
      }
      in.result = r;
      break;
    }
    case PACKED: {
      const uint64_t* vm1 = u->VM[(m + 1) & 0xF];
      const int skip = (u->PVL32 & 1) ? n - 1 : -1;  // its lower lane lies beyond PVL32
      uint64_t d = in.result;
      for (int i = 0; i < n; ++i) {
        load(i, a, b, c);
        d = dst[i];
        if (mbit(vm, i)) d = (d & LOW) | (op.upper(a, b, c, e, true) & HIGH);
        if (i != skip && (m == 0 || mbit(vm1, i))) d = (d & HIGH) | (op.lower(a, b, c, e, true) & LOW);
        dst[i] = d;
      }
      in.result = d;
      break;
    }
  }
  if (n > 0) u->PSW |= mark;
  return e;
}

// The lanes of a lane kernel k(start, end, a, b).
template <class K>
auto bit_lanes(K k) {
  return lane_op([k](uint64_t a, uint64_t b, uint64_t, exe_except_t&) { return k(0, 64, a, b); },
                 [k](uint64_t a, uint64_t b, uint64_t, exe_except_t&, bool) { return k(0, 32, a, b); },
                 [k](uint64_t a, uint64_t b, uint64_t, exe_except_t&, bool) { return k(32, 64, a, b); });
}
// The lanes of a value with no kernel.
inline auto plain_lanes() {
  return lane_op([](uint64_t a, uint64_t, uint64_t, exe_except_t&) { return a; },
                 [](uint64_t a, uint64_t, uint64_t, exe_except_t&, bool) { return a & HIGH; },
                 [](uint64_t a, uint64_t, uint64_t, exe_except_t&, bool) { return a & LOW; });
}
// The lanes of a fixed-point kernel k(a, b, lane32, e). An upper lane alone
// passes lane32 = 0 to the pointer kernels (by_value false), 1 otherwise.
template <class K>
auto fix_lanes(K k, bool by_value) {
  return lane_op([k](uint64_t a, uint64_t b, uint64_t, exe_except_t& e) { return k(a, b, 0, e); },
                 [k, by_value](uint64_t a, uint64_t b, uint64_t, exe_except_t& e, bool packed) {
                   return k(a >> 32, b >> 32, (packed || by_value) ? 1 : 0, e) << 32;
                 },
                 [k](uint64_t a, uint64_t b, uint64_t, exe_except_t& e, bool) { return k(a, b, 1, e); });
}
// The lanes of a floating operation: d on doubles, s on singles in bits 63-32.
template <class S, class D>
auto flt_lanes(S s, D d) {
  return lane_op([d](uint64_t a, uint64_t b, uint64_t c, exe_except_t& e) { return d(a, b, c, e); },
                 [s](uint64_t a, uint64_t b, uint64_t c, exe_except_t& e, bool) { return s(a, b, c, e); },
                 [s](uint64_t a, uint64_t b, uint64_t c, exe_except_t& e, bool) {
                   return s(a << 32, b << 32, c << 32, e) >> 32;
                 });
}

// One operand of the array forms: element i is (scalar ? value : v[i]) ^ flip.
struct ArraySrc {
  const uint64_t* v;
  uint64_t value;
  bool scalar;
  uint64_t flip;
  uint64_t at(int i) const { return (scalar ? value : v[i]) ^ flip; }
  bool direct() const { return !scalar && flip == 0; }
  // Elements [base, base + n): the register itself when they need no
  // change, else made in tmp.
  const uint64_t* span(int base, int n, uint64_t* tmp) const {
    if (direct()) return v + base;
    for (int k = 0; k < n; ++k) tmp[k] = at(base + k);
    return tmp;
  }
  bool reads(const uint64_t* reg) const { return !scalar && v == reg; }
};

// The array forms work through the elements 64 at a time, one mask word
// each: the operands are read from the registers themselves and the results
// and exception words of a chunk stay in the cache. Each element reads only
// its own index and is stored after its chunk's kernel ran, so a destination
// that is also an operand needs no copy of the operand.
constexpr int CHUNK = 64;
// The lane a single-lane form puts beside its operand's lane: 1.0, which
// sends no pair to the slow path.
constexpr uint64_t QUIET_LANE = 0x3F800000ULL;

// The OR of n exception words, in eight independent chains.
inline exe_except_t or_of(const exe_except_t* x, int n) {
  exe_except_t acc[8] = {};
  int k = 0;
  for (; k + 8 <= n; k += 8)
    for (int j = 0; j < 8; ++j) acc[j] |= x[k + j];
  for (; k < n; ++k) acc[0] |= x[k];
  return acc[0] | acc[1] | acc[2] | acc[3] | acc[4] | acc[5] | acc[6] | acc[7];
}

// Whether mask selects every element 0 .. n - 1 (n > 0).
inline bool selects_first(const uint64_t* mask, int n) {
  bool all = true;
  for (int k = 0; k * 64 < n; ++k) {
    const int cnt = n - k * 64 < 64 ? n - k * 64 : 64;
    const uint64_t need = cnt == 64 ? ~0ULL : ~(~0ULL >> cnt);
    all &= (mask[k] & need) == need;
  }
  return all;
}

// The single-lane forms run two elements to a word through the pairs
// kernels: word j of a run holds element 2j in its upper lane and element
// 2j + 1 in its lower lane, each the form's lane of its element (upper:
// bits 63-32; lower: bits 31-0). pack_lanes makes n such words from 2n
// elements, unpack_lanes puts the 2n results back in the form's lane, the
// other lane zero.
inline void pack_lanes_plain(const uint64_t* el, uint64_t* t, int from, int n, bool upper) {
  const int sh = upper ? 0 : 32;  // the form's lane to bits 63-32
  for (int j = from; j < n; ++j) t[j] = ((el[2 * j] << sh) & HIGH) | ((el[2 * j + 1] << sh) >> 32);
}
inline void unpack_lanes_plain(const uint64_t* r, uint64_t* out, int from, int n, bool upper) {
  const int sh = upper ? 0 : 32;  // bits 63-32 to the form's lane
  for (int j = from; j < n; ++j) {
    out[2 * j] = (r[j] & HIGH) >> sh;
    out[2 * j + 1] = (r[j] << 32) >> sh;
  }
}
#if defined(__x86_64__)
// The same eight words at a time where the processor has the wide registers.
const bool wide_lanes = __builtin_cpu_supports("avx512f");
__attribute__((target("avx512f"))) void pack_lanes_wide(const uint64_t* el, uint64_t* t, int n, bool upper) {
  // Of the 32 lanes of 16 elements: word j takes lane 4j + 1 (upper) or 4j
  // (lower) high and lane 4j + 3 or 4j + 2 low.
  const __m512i pick = upper ? _mm512_setr_epi32(3, 1, 7, 5, 11, 9, 15, 13, 19, 17, 23, 21, 27, 25, 31, 29)
                             : _mm512_setr_epi32(2, 0, 6, 4, 10, 8, 14, 12, 18, 16, 22, 20, 26, 24, 30, 28);
  int j = 0;
  for (; j + 8 <= n; j += 8) {
    const __m512i a = _mm512_loadu_si512(el + 2 * j), b = _mm512_loadu_si512(el + 2 * j + 8);
    _mm512_storeu_si512(t + j, _mm512_permutex2var_epi32(a, pick, b));
  }
  pack_lanes_plain(el, t, j, n, upper);
}
__attribute__((target("avx512f"))) void unpack_lanes_wide(const uint64_t* r, uint64_t* out, int n, bool upper) {
  // Element 2j's result is lane 2j + 1 of the words, element 2j + 1's lane
  // 2j; each goes to the form's lane of its element, the other lane zero.
  const __m512i first = upper ? _mm512_setr_epi32(0, 1, 0, 0, 0, 3, 0, 2, 0, 5, 0, 4, 0, 7, 0, 6)
                              : _mm512_setr_epi32(1, 0, 0, 0, 3, 0, 2, 0, 5, 0, 4, 0, 7, 0, 6, 0);
  const __m512i second = _mm512_add_epi32(first, _mm512_set1_epi32(8));
  const __mmask16 lanes = upper ? 0xAAAA : 0x5555;
  int j = 0;
  for (; j + 8 <= n; j += 8) {
    const __m512i v = _mm512_loadu_si512(r + j);
    _mm512_storeu_si512(out + 2 * j, _mm512_maskz_permutexvar_epi32(lanes, first, v));
    _mm512_storeu_si512(out + 2 * j + 8, _mm512_maskz_permutexvar_epi32(lanes, second, v));
  }
  unpack_lanes_plain(r, out, j, n, upper);
}
#else
const bool wide_lanes = false;
inline void pack_lanes_wide(const uint64_t* el, uint64_t* t, int n, bool upper) { pack_lanes_plain(el, t, 0, n, upper); }
inline void unpack_lanes_wide(const uint64_t* r, uint64_t* out, int n, bool upper) {
  unpack_lanes_plain(r, out, 0, n, upper);
}
#endif
inline void pack_lanes(const uint64_t* el, uint64_t* t, int n, bool upper) {
  if (wide_lanes) pack_lanes_wide(el, t, n, upper);
  else pack_lanes_plain(el, t, 0, n, upper);
}
inline void unpack_lanes(const uint64_t* r, uint64_t* out, int n, bool upper) {
  if (wide_lanes) unpack_lanes_wide(r, out, n, upper);
  else unpack_lanes_plain(r, out, 0, n, upper);
}

// The chunk loop of run_arrays below: any mask, any form, any operands.
template <class Whole, class Pairs>
[[gnu::noinline]] exe_except_t run_array_chunks(Instruction& in, user_reg_pre_t* u, const ArraySrc& sa,
                                                const ArraySrc& sb, const ArraySrc* sc, bool apart, Whole& whole,
                                                Pairs& pairs) {
  const int n = static_cast<int>(in.vl);
  const int form = form_of(in);
  const int m = static_cast<int>(in.m & 0xF);
  uint64_t* dst = u->VR[in.vx & 0x3F];
  const uint64_t* vm = u->VM[m];
  const uint64_t* vm1 = u->VM[(m + 1) & 0xF];
  const int skip = (u->PVL32 & 1) ? n - 1 : -1;  // packed: its lower lane lies beyond PVL32
  alignas(64) uint64_t ta[CHUNK], tb[CHUNK], tc[CHUNK], ts[CHUNK], r[CHUNK];
  alignas(64) exe_except_t x[CHUNK], xl[CHUNK];
  exe_except_t any = 0;
  for (int base = 0; base < n; base += CHUNK) {
    const int cnt = n - base < CHUNK ? n - base : CHUNK;
    const uint64_t w = cnt == CHUNK ? vm[base >> 6] : vm[base >> 6] & ~(~0ULL >> cnt);
    if (form == WHOLE) {
      if (w == 0) continue;
      const uint64_t* a = sa.span(base, cnt, ta);
      const uint64_t* b = sb.span(base, cnt, tb);
      const uint64_t* c = sc ? sc->span(base, cnt, tc) : nullptr;
      const bool full = w == (cnt == CHUNK ? ~0ULL : ~(~0ULL >> cnt));
      uint64_t* out = full && apart ? dst + base : r;
      whole(a, b, c, out, x, cnt);
      if (full) {
        any |= or_of(x, cnt);
        if (out == r)
          for (int k = 0; k < cnt; ++k) dst[base + k] = r[k];
      } else {
        for (uint64_t rest = w; rest != 0; rest &= rest - 1) {
          const int k = 63 - __builtin_ctzll(rest);
          any |= x[k];
          dst[base + k] = r[k];
        }
      }
    } else if (form == PACKED) {
      const uint64_t w1 = m == 0 ? ~0ULL : vm1[base >> 6];
      const uint64_t* a = sa.span(base, cnt, ta);
      const uint64_t* b = sb.span(base, cnt, tb);
      const uint64_t* c = sc ? sc->span(base, cnt, tc) : nullptr;
      pairs(a, b, c, r, x, xl, cnt);
      // Lanes to place: the upper under VM[m], the lower under VM[m + 1]
      // (every one with m = 0) except where it lies beyond PVL32.
      const uint64_t all = cnt == CHUNK ? ~0ULL : ~(~0ULL >> cnt);
      uint64_t lower = w1 & all;
      if (skip >= base && skip < base + cnt) lower &= ~(1ULL << (63 - (skip - base)));
      if (w == all && lower == all) {
        for (int k = 0; k < cnt; ++k) dst[base + k] = r[k];
        any |= or_of(x, cnt) | or_of(xl, cnt);
      } else {
        for (int k = 0; k < cnt; ++k) {
          const uint64_t hb = (w >> (63 - k)) & 1, lb = (lower >> (63 - k)) & 1;
          const uint64_t sel = (-hb & HIGH) | (-lb & LOW);
          dst[base + k] = (dst[base + k] & ~sel) | (r[k] & sel);
          any |= (x[k] & -hb) | (xl[k] & -lb);
        }
      }
    } else {
      if (w == 0) continue;
      // Two elements a word (see pack_lanes), an odd last one beside a
      // quiet lane. The two lanes work alike and apart, so each element's
      // result and exceptions are those of its lane.
      const bool upper = form == UPPER;
      const int sh = upper ? 0 : 32;  // the form's lane to bits 63-32 and back
      const int pairs_of = cnt / 2, words = (cnt + 1) / 2;
      auto pack = [&](const ArraySrc& src, uint64_t* t) {
        const uint64_t* el = src.span(base, cnt, ts);
        pack_lanes(el, t, pairs_of, upper);
        if (cnt & 1) t[pairs_of] = ((el[cnt - 1] << sh) & HIGH) | QUIET_LANE;
      };
      pack(sa, ta);
      pack(sb, tb);
      if (sc) pack(*sc, tc);
      pairs(ta, tb, sc ? tc : nullptr, r, x, xl, words);
      const uint64_t all = cnt == CHUNK ? ~0ULL : ~(~0ULL >> cnt);
      if (w == all) {
        unpack_lanes(r, dst + base, pairs_of, upper);
        if (cnt & 1) dst[base + cnt - 1] = (r[pairs_of] & HIGH) >> sh;
        any |= or_of(x, words) | or_of(xl, pairs_of);
      } else {
        for (uint64_t rest = w; rest != 0; rest &= rest - 1) {
          const int k = 63 - __builtin_ctzll(rest), j = k >> 1;
          dst[base + k] = ((k & 1) ? r[j] << 32 : r[j] & HIGH) >> sh;
          any |= (k & 1) ? xl[j] : x[j];
        }
      }
    }
  }
  return any;
}

// The packed form of run_arrays below with every lane selected and the
// operands the registers themselves, apart from the destination: kernel
// calls straight into it, the OR of the exception words alone up to the
// last run of eight words or fewer (the last word's lower lane may lie
// beyond PVL32).
template <class Pairs, class PairsAny>
exe_except_t run_packed_whole(Instruction& in, user_reg_pre_t* u, const ArraySrc& sa, const ArraySrc& sb,
                              const ArraySrc* sc, Pairs& pairs, PairsAny& pairs_any) {
  const int n = static_cast<int>(in.vl);
  uint64_t* dst = u->VR[in.vx & 0x3F];
  const uint64_t* c = sc ? sc->v : nullptr;
  const int k = (n - 1) & ~7, rest = n - k;
  exe_except_t lanes = pairs_any(sa.v, sb.v, c, dst, k);
  const uint64_t kept = dst[n - 1];
  exe_except_t xh[8], xl[8];
  pairs(sa.v + k, sb.v + k, c ? c + k : nullptr, dst + k, xh, xl, rest);
  lanes |= or_of(xh, rest) | or_of(xl, rest - 1);
  if (u->PVL32 & 1) dst[n - 1] = (dst[n - 1] & HIGH) | (kept & LOW);
  else lanes |= xl[rest - 1];
  in.result = dst[n - 1];
  return lanes;
}

// A lane-capable floating member with array kernels, leaving what run_lanes
// leaves (keep_off false): whole(a, b, c, results, exceptions, n) on whole
// elements, pairs(a, b, c, results, upper exceptions, lower exceptions, n)
// on both single lanes of n words (the single-lane forms use one of them),
// whole_any(a, b, c, results, n) and pairs_any(a, b, c, results, n) as
// whole and pairs returning only the OR of the exception words. The record
// keeps the last element's operands y, z and result.
template <class Whole, class WholeAny, class Pairs, class PairsAny>
exe_except_t run_arrays(Instruction& in, user_reg_pre_t* u, const ArraySrc& sa, const ArraySrc& sb,
                        const ArraySrc* sc, Whole&& whole, WholeAny&& whole_any, Pairs&& pairs, PairsAny&& pairs_any,
                        exe_except_t e) {
  const int n = static_cast<int>(in.vl);
  if (n <= 0) return e;
  // Before any store: the destination may be one of them.
  const uint64_t y_last = sa.at(n - 1), z_last = sb.at(n - 1);
  const int form = form_of(in);
  const int m = static_cast<int>(in.m & 0xF);
  uint64_t* dst = u->VR[in.vx & 0x3F];
  const uint64_t* vm = u->VM[m];
  // The kernel may write a whole chunk straight into the destination when
  // no operand is read from it.
  const bool apart = !sa.reads(dst) && !sb.reads(dst) && !(sc && sc->reads(dst));
  in.y_opr = y_last;
  in.z_opr = z_last;
  u->PSW |= mark_of(in.vx);
  // Every element selected, the operands the registers as they are, the
  // destination apart from them: one kernel call straight into it, which
  // hands back the OR of the exception words alone.
  if (form == WHOLE && apart && sa.direct() && sb.direct() && (!sc || sc->direct()) && selects_first(vm, n)) {
    const exe_except_t any = whole_any(sa.v, sb.v, sc ? sc->v : nullptr, dst, n);
    in.result = dst[n - 1];
    return e | any;
  }
  const bool direct = apart && sa.direct() && sb.direct() && (!sc || sc->direct());
  if (form == PACKED && direct && selects_first(vm, n) && (m == 0 || selects_first(u->VM[(m + 1) & 0xF], n)))
    return e | run_packed_whole(in, u, sa, sb, sc, pairs, pairs_any);
  const exe_except_t any = run_array_chunks(in, u, sa, sb, sc, apart, whole, pairs);
  if (form == PACKED) in.result = dst[n - 1];
  else in.result = mbit(vm, n - 1) ? dst[n - 1] : 0;
  return e | any;
}

// VADD and VSUB (SUB) in every form: what run_lanes leaves with keep_off
// clear, the mask decided 64 elements at a time. A lane is added modulo
// 2^32: the upper lane alone is the sum of the operands' upper lanes, the
// lower lane alone the low 32 bits of the whole sum; the packed form keeps
// each lane its own mask. Each element reads only its own index before it
// is stored, so the last element's operands can be taken first.
template <bool SUB, int FORM>
inline uint64_t add_form(uint64_t y, uint64_t z) {
  const uint64_t upper = SUB ? (y & HIGH) - (z & HIGH) : (y & HIGH) + (z & HIGH);
  const uint64_t lower = (SUB ? y - z : y + z) & LOW;
  if constexpr (FORM == WHOLE) return SUB ? y - z : y + z;
  else if constexpr (FORM == UPPER) return upper;
  else if constexpr (FORM == LOWER) return lower;
  else return upper | lower;
}
template <bool SUB, int FORM>
exe_except_t run_add(Instruction& in, user_reg_pre_t* u, bool scalar, uint64_t s, const uint64_t* vy_el,
                     const uint64_t* vz_el, exe_except_t e) {
  const int n = static_cast<int>(in.vl);
  if (n <= 0) return e;
  const int m = static_cast<int>(in.m & 0xF);
  uint64_t* dst = u->VR[in.vx & 0x3F];
  const uint64_t* vm = u->VM[m];
  const uint64_t y_last = scalar ? s : vy_el[n - 1], z_last = vz_el[n - 1];
  for (int base = 0; base < n; base += 64) {
    const int end = n - base < 64 ? n - base : 64;
    const uint64_t all = end == 64 ? ~0ULL : ~(~0ULL >> end);
    const uint64_t w = vm[base >> 6] & all;
    if constexpr (FORM == PACKED) {
      // The upper lane under VM[m], the lower under VM[m + 1] (every one
      // with m = 0), except the last element's beyond an odd PVL32.
      uint64_t lower = m == 0 ? all : u->VM[(m + 1) & 0xF][base >> 6] & all;
      if ((u->PVL32 & 1) && n - 1 >= base && n - 1 < base + 64) lower &= ~(1ULL << (63 - (n - 1 - base)));
      if (w == all && lower == all) {
        for (int i = base; i < base + end; ++i) dst[i] = add_form<SUB, FORM>(scalar ? s : vy_el[i], vz_el[i]);
        continue;
      }
      for (int k = 0; k < end; ++k) {
        const int i = base + k;
        const uint64_t sel = (-((w >> (63 - k)) & 1) & HIGH) | (-((lower >> (63 - k)) & 1) & LOW);
        const uint64_t r = add_form<SUB, FORM>(scalar ? s : vy_el[i], vz_el[i]);
        dst[i] = (dst[i] & ~sel) | (r & sel);
      }
    } else if (w == all) {
      if (scalar)
        for (int i = base; i < base + end; ++i) dst[i] = add_form<SUB, FORM>(s, vz_el[i]);
      else
        for (int i = base; i < base + end; ++i) dst[i] = add_form<SUB, FORM>(vy_el[i], vz_el[i]);
    } else {
      for (uint64_t rest = w; rest != 0; rest &= rest - 1) {
        const int i = base + 63 - __builtin_ctzll(rest);
        dst[i] = add_form<SUB, FORM>(scalar ? s : vy_el[i], vz_el[i]);
      }
    }
  }
  in.y_opr = y_last;
  in.z_opr = z_last;
  if constexpr (FORM == PACKED) in.result = dst[n - 1];
  else in.result = mbit(vm, n - 1) ? dst[n - 1] : 0;
  u->PSW |= mark_of(in.vx);
  return e;
}
template <bool SUB>
exe_except_t run_add(int form, Instruction& in, user_reg_pre_t* u, bool scalar, uint64_t s, const uint64_t* vy_el,
                     const uint64_t* vz_el, exe_except_t e) {
  switch (form) {
    case WHOLE: return run_add<SUB, WHOLE>(in, u, scalar, s, vy_el, vz_el, e);
    case UPPER: return run_add<SUB, UPPER>(in, u, scalar, s, vy_el, vz_el, e);
    case LOWER: return run_add<SUB, LOWER>(in, u, scalar, s, vy_el, vz_el, e);
    default: return run_add<SUB, PACKED>(in, u, scalar, s, vy_el, vz_el, e);
  }
}

// Element loop of the members without lane forms: compute(a, b, c, e) on the
// elements selected by VM[m]; a masked-off element leaves the old element
// in the record's result.
template <class Load, class Compute>
exe_except_t run_plain(Instruction& in, user_reg_pre_t* u, Load&& load, Compute&& compute, exe_except_t e) {
  const int n = static_cast<int>(in.vl);
  uint64_t* dst = u->VR[in.vx & 0x3F];
  const uint64_t* vm = u->VM[in.m & 0xF];
  const uint64_t mark = mark_of(in.vx);
  uint64_t a = 0, b = 0, c = 0;
  uint64_t r = in.result;
  for (int i = 0; i < n; ++i) {
    r = dst[i];
    load(i, a, b, c);
    if (mbit(vm, i)) {
      r = compute(a, b, c, e);
      dst[i] = r;
    }
  }
  in.result = r;  // once, as the last element leaves it
  if (n > 0) u->PSW |= mark;
  return e;
}

// Element loop of the divides: y is Sy with cs, z is Sy with cs2; both at
// once is refused at the first element VM[m] selects. divide(y, z, e) gives
// the element; a masked-off element leaves the old one in the record's result.
template <class Divide>
exe_except_t run_divide(Instruction& in, user_reg_pre_t* u, uint64_t sy, exe_except_t refused, Divide&& divide) {
  const int n = static_cast<int>(in.vl);
  uint64_t* dst = u->VR[in.vx & 0x3F];
  const uint64_t* vy_el = u->VR[in.vy & 0x3F];
  const uint64_t* vz_el = u->VR[in.vz & 0x3F];
  const uint64_t* vm = u->VM[in.m & 0xF];
  const uint64_t mark = mark_of(in.vx);
  exe_except_t e = VECTOR_MARK;
  for (int i = 0; i < n; ++i) {
    in.result = dst[i];
    in.y_opr = in.cs ? sy : vy_el[i];
    in.z_opr = in.cs2 ? sy : vz_el[i];
    const bool on = mbit(vm, i);
    if (on) {
      if (in.cs && in.cs2) return refused;
      in.result = divide(in.y_opr, in.z_opr, e);
    }
    u->PSW |= mark;
    if (on) dst[i] = in.result;
  }
  return e;
}

}  // namespace

// ---------------------------------------------------------------------------
// Mask generation: VFMK, VFMS, VFMF.

template <int OPC>
exe_except_t Instruction::execute_vfmk(Core* core) {
  user_reg_pre_t* u = core->user_area;
  const int t = static_cast<int>((D >> 24) & 0xF);   // raw field: no VIXR for the target
  const uint64_t cond = (D >> 16) & 0xF;
  vx = (D >> 24) & 0x3F;
  vy = (D >> 16) & 0x3F;
  if (exe_except_t e = vl_rule(u)) return e;
  if constexpr (OPC == 0xB6)
    if (cx && cx2) return VECTOR_MARK | ILLEGAL_INST;
  // The condition as a set of the eight (negative, zero, NaN) cases.
  unsigned truth = 0;
  for (unsigned k = 0; k < 8; ++k)
    if (cond_holds(cond, k & 4, k & 2, k & 1)) truth |= 1u << k;
  // The condition's value per case, looked up rather than shifted out.
  uint8_t table[8];
  for (unsigned k = 0; k < 8; ++k) table[k] = (truth >> k) & 1;
  auto holds = [&table](zrop::Flags f) -> uint64_t { return table[(f.n << 2) | (f.z << 1) | f.u]; };
  auto bit_of = [&](uint64_t v) -> uint64_t {
    if constexpr (OPC == 0xB4) {
      return holds(zrop::int64_flags(v));
    } else if constexpr (OPC == 0xB5) {
      return holds(zrop::int32_flags(cx ? v >> 32 : v));
    } else if constexpr (OPC == 0xB6) {
      if (!cx && !cx2) return holds(zrop::double_flags(v));
      return holds(zrop::single_flags(cx ? v & HIGH : v << 32));
    } else {
      static_assert(OPC < 0, "not a mask-forming opcode");
    }
  };
  const int n = static_cast<int>(vl);
  const uint64_t* src = u->VR[vz & 0x3F];
  uint64_t bits[4] = {0, 0, 0, 0};
  // Each mask word is gathered in a register, element 0 ending up in bit
  // 63: an OR into the array per element would chain every element on the
  // one before through memory.
  for (int k = 0; k * 64 < n; ++k) {
    const int count = n - k * 64 < 64 ? n - k * 64 : 64;
    uint64_t word = 0;
    int i = k * 64;
    for (; i + 8 <= k * 64 + count; i += 8) {  // eight apart from the chain through word
      uint64_t byte = 0;
      for (int j = 0; j < 8; ++j) byte |= bit_of(src[i + j]) << (7 - j);
      word = (word << 8) | byte;
    }
    for (; i < k * 64 + count; ++i) word = (word << 1) | bit_of(src[i]);
    bits[k] = count == 64 ? word : word << (64 - count);
  }
  const bool last = bit_of(src[n - 1]);
  result = last;
  // Bit i reads only the old bit i of VM[m], so t == m needs no copy; VM0 is
  // never written.
  if (t != 0) {
    const uint64_t* sel = u->VM[m & 0xF];
    for (int w = 0; w < 4; ++w) u->VM[t][w] = bits[w] & sel[w];
  }
  return VECTOR_MARK;
}

// ---------------------------------------------------------------------------
// Logical, shift and bit operations.

namespace {
// VEST: shift by one element or one lane across all 256 elements.
exe_except_t vest(Instruction& in, user_reg_pre_t* u) {
  const int m = static_cast<int>(in.m & 0xF);
  const int dx = static_cast<int>(in.vx & 0x3F);
  if ((m & 1) && in.cx) return VECTOR_MARK | ILLEGAL_INST;
  uint64_t w[zrvec::MAX_VL];
  for (int k = 0; k < 256; ++k) w[k] = u->VR[dx][k];
  const uint64_t* sy = u->VR[in.vy & 0x3F];
  const uint64_t* sz = u->VR[in.vz & 0x3F];
  const uint64_t* vm = u->VM[m];
  const uint64_t* vm1 = u->VM[(m + 1) & 0xF];
  auto sel = [m](const uint64_t* mask, int k) { return m == 0 || mbit(mask, k); };
  if (!in.cx) {
    for (int k = 0; k < 256; ++k) {
      if (!sel(vm, k)) continue;
      if (!in.cx2) w[k] = k < 255 ? sy[k + 1] : sz[0];
      else w[k] = k > 0 ? sy[k - 1] : sz[255];
    }
  } else {
    // Lane L: 2k the upper half, 2k + 1 the lower half of element k.
    auto lane = [](const uint64_t* r, int l) { return (l & 1) ? r[l >> 1] & LOW : r[l >> 1] >> 32; };
    for (int l = 0; l < 512; ++l) {
      const int k = l >> 1;
      if (!sel((l & 1) ? vm1 : vm, k)) continue;
      uint64_t v;
      if (!in.cx2) v = l < 511 ? lane(sy, l + 1) : lane(sz, 0);
      else v = l > 0 ? lane(sy, l - 1) : lane(sz, 511);
      w[k] = (l & 1) ? (w[k] & HIGH) | v : (w[k] & LOW) | (v << 32);
    }
  }
  for (int k = 0; k < 256; ++k) u->VR[dx][k] = w[k];
  u->PSW |= mark_of(in.vx);
  return VECTOR_MARK;
}

// VRSC: scatter of vy to the positions vz names, later elements winning.
exe_except_t vrsc(Instruction& in, user_reg_pre_t* u) {
  const int n = static_cast<int>(in.vl);
  uint64_t* dst = u->VR[in.vx & 0x3F];
  uint64_t w[zrvec::MAX_VL];
  for (int k = 0; k < 256; ++k) w[k] = dst[k];
  const uint64_t* sy = u->VR[in.vy & 0x3F];
  const uint64_t* sz = u->VR[in.vz & 0x3F];
  for (int j = 0; j < n; ++j) w[sz[j] & 0xFF] = sy[j];
  const uint64_t* vm = u->VM[in.m & 0xF];
  for (int k = 0; k < 256; ++k)
    if (mbit(vm, k)) dst[k] = w[k];
  u->PSW |= mark_of(in.vx);
  return VECTOR_MARK;
}
}  // namespace

template <int OPC>
exe_except_t Instruction::execute_valu(Core* core) {
  user_reg_pre_t* u = core->user_area;
  if constexpr (OPC == 0xF9) {
    return vest(*this, u);  // VL is neither checked nor used
  } else {
    if (exe_except_t e = vl_rule(u)) return e;
    if constexpr (OPC == 0xA9) {
      return vrsc(*this, u);
    } else {
      const uint64_t sy = rv_read_ysr(u, cy, y, opcode);
      const uint64_t* vy_el = u->VR[vy & 0x3F];
      const uint64_t* vz_el = u->VR[vz & 0x3F];
      constexpr bool lanes = OPC == 0x8C || (OPC >= 0xC4 && OPC <= 0xC7) || OPC == 0xE7 || OPC == 0xAC ||
                             OPC == 0xF7 || OPC == 0x99 || OPC == 0xE5 || OPC == 0xF5 || OPC == 0xE6 || OPC == 0xF6;
      if constexpr (lanes) {
        if (cx && cx2)
          if (exe_except_t e = packed_rule(u)) return e;
      }
      const uint64_t s = ycp ? dup_low(sy) : sy;
      const bool use_s = cs || OPC == 0x8C;  // VBRD always broadcasts Sy
      const bool packed = cx && cx2;
      // y and z of element i; the combined value of the plain members goes in a.
      auto load = [&](int i, uint64_t& a, uint64_t& b, uint64_t&) {
        y_opr = use_s ? s : vy_el[i];
        z_opr = vz_el[i];
        a = y_opr;
        b = z_opr;
        if constexpr (OPC == 0xC4) a = y_opr & z_opr;
        else if constexpr (OPC == 0xC5) a = y_opr | z_opr;
        else if constexpr (OPC == 0xC6) a = y_opr ^ z_opr;
        else if constexpr (OPC == 0xC7) a = ~(y_opr ^ z_opr);
        else if constexpr (OPC == 0x99) b = static_cast<uint64_t>(i) | (packed ? SIGN63 : 0);
      };
      const exe_except_t e0 = VECTOR_MARK;
      if constexpr (OPC == 0x8C || (OPC >= 0xC4 && OPC <= 0xC7)) {
        return run_lanes(*this, u, load, plain_lanes(), e0, true);
      } else if constexpr (OPC == 0xE7) {
        return run_lanes(*this, u, load, bit_lanes(leading_zero), e0, true);
      } else if constexpr (OPC == 0xAC) {
        return run_lanes(*this, u, load, bit_lanes(pop_count), e0, true);
      } else if constexpr (OPC == 0xF7) {
        return run_lanes(*this, u, load, bit_lanes(bit_reverse), e0, true);
      } else if constexpr (OPC == 0x99) {
        return run_lanes(*this, u, load, bit_lanes(seq_number), e0, true);
      } else if constexpr (OPC == 0xE5) {
        return run_lanes(*this, u, load, bit_lanes(shift_left), e0, true);
      } else if constexpr (OPC == 0xF5) {
        return run_lanes(*this, u, load, bit_lanes(shift_right), e0, true);
      } else if constexpr (OPC == 0xE6) {  // VSLA
        auto k = [](uint64_t a, uint64_t b, uint64_t lane32, exe_except_t& e) {
          uint64_t r = 0;
          e |= zr_inst_arith_sla(a, b, &r, lane32);
          return r;
        };
        return run_lanes(*this, u, load, fix_lanes(k, true), e0, false);
      } else if constexpr (OPC == 0xF6) {  // VSRA, operands by address
        auto k = [](uint64_t a, uint64_t b, uint64_t lane32, exe_except_t& e) {
          uint64_t r = 0;
          e |= zr_inst_arith_sra(&a, &b, &r, lane32);
          return r;
        };
        return run_lanes(*this, u, load, fix_lanes(k, false), e0, false);
      } else if constexpr (OPC == 0xD4) {  // VSLAX
        return run_plain(*this, u, load, [](uint64_t a, uint64_t b, uint64_t, exe_except_t& e) {
          uint64_t r = 0;
          e |= zr_inst_arith_slax(a, b, &r);
          return r;
        }, e0);
      } else if constexpr (OPC == 0xD5) {  // VSRAX
        return run_plain(*this, u, load, [](uint64_t a, uint64_t b, uint64_t, exe_except_t&) {
          const unsigned sh = static_cast<unsigned>(a & 63);
          return static_cast<uint64_t>(static_cast<int64_t>(b) >> sh);
        }, e0);
      } else if constexpr (OPC == 0xE4 || OPC == 0xF4) {  // VSLD, VSRD: y is always vy
        const unsigned sh = static_cast<unsigned>(sy & 127);
        auto load_v = [&](int i, uint64_t& a, uint64_t& b, uint64_t&) {
          a = y_opr = vy_el[i];
          b = z_opr = vz_el[i];
        };
        return run_plain(*this, u, load_v, [sh](uint64_t a, uint64_t b, uint64_t, exe_except_t&) -> uint64_t {
          if (sh == 0) return a;
          if constexpr (OPC == 0xE4) return sh < 64 ? (a << sh) | (b >> (64 - sh)) : b << (sh - 64);
          else return sh < 64 ? (a >> sh) | (b << (64 - sh)) : b >> (sh - 64);
        }, e0);
      } else if constexpr (OPC == 0xD7) {  // VSFA
        const uint64_t sz = rv_read_zsr(u, cz, z);
        const unsigned sh = static_cast<unsigned>(sy & 7);
        auto load_z = [&](int i, uint64_t&, uint64_t& b, uint64_t&) {
          y_opr = sy;
          b = z_opr = vz_el[i];
        };
        return run_plain(*this, u, load_z, [sh, sz](uint64_t, uint64_t b, uint64_t, exe_except_t&) {
          return (b << sh) + sz;
        }, e0);
      } else {
        static_assert(OPC < 0, "not a logical or shift opcode");
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Integer arithmetic.

template <int OPC>
exe_except_t Instruction::vector_fix_point(Core* core) {
  user_reg_pre_t* u = core->user_area;
  if (exe_except_t e = vl_rule(u)) return e;
  const uint64_t sy = rv_read_ysr(u, cy, y, opcode);
  const uint64_t* vy_el = u->VR[vy & 0x3F];
  const uint64_t* vz_el = u->VR[vz & 0x3F];
  const exe_except_t e0 = VECTOR_MARK;
  constexpr bool lanes = OPC == 0xC8 || OPC == 0xCA || OPC == 0xD8 || OPC == 0xDA || OPC == 0xB9 || OPC == 0xFA ||
                         OPC == 0x8A;
  if constexpr (lanes) {
    if (cx && cx2)
      if (exe_except_t e = packed_rule(u)) return e;
    const uint64_t s = ycp ? dup_low(sy) : sy;
    auto load = [&](int i, uint64_t& a, uint64_t& b, uint64_t&) {
      a = y_opr = cs ? s : vy_el[i];
      b = z_opr = vz_el[i];
    };
    auto by_value = [](auto fn) {
      return [fn](uint64_t a, uint64_t b, uint64_t lane32, exe_except_t& e) {
        uint64_t r = 0;
        e |= fn(a, b, &r, lane32);
        return r;
      };
    };
    if constexpr (OPC == 0xC8 || OPC == 0xD8) {
      return run_add<OPC == 0xD8>(form_of(*this), *this, u, cs != 0, s, vy_el, vz_el, e0);
    } else if constexpr (OPC == 0xCA) {
      return run_lanes(*this, u, load, fix_lanes(by_value(zr_inst_arith_ads), true), e0, false);
    } else if constexpr (OPC == 0xDA) {
      return run_lanes(*this, u, load, fix_lanes(by_value(zr_inst_arith_sbs), true), e0, false);
    } else if constexpr (OPC == 0xB9) {
      return run_lanes(*this, u, load, fix_lanes(by_value(zr_inst_arith_cmp), true), e0, false);
    } else if constexpr (OPC == 0xFA) {
      return run_lanes(*this, u, load, fix_lanes(by_value(zr_inst_arith_cps), true), e0, false);
    } else {  // VCMS: operands by address, cs2 selects the minimum
      const uint64_t min = cs2;
      auto k = [min](uint64_t a, uint64_t b, uint64_t lane32, exe_except_t& e) {
        uint64_t r = 0;
        e |= zr_inst_arith_cms(&a, &b, &r, lane32, min);
        return r;
      };
      return run_lanes(*this, u, load, fix_lanes(k, false), e0, false);
    }
  } else if constexpr (OPC == 0xE9 || OPC == 0xEB || OPC == 0xFB) {  // divides
    const uint64_t half = cx2, form = pk;
    return run_divide(*this, u, sy, ILLEGAL_INST, [half, form](uint64_t a, uint64_t b, exe_except_t& e) {
      uint64_t r = 0;
      if constexpr (OPC == 0xE9) e |= zr_inst_arith_div(a, b, &r, half, form);
      else if constexpr (OPC == 0xEB) e |= zr_inst_arith_dvs(&a, &b, &r, half, form);
      else e |= zr_inst_arith_dvx(&a, &b, &r, form);
      return r;
    });
  } else {
    auto load = [&](int i, uint64_t& a, uint64_t& b, uint64_t&) {
      a = y_opr = cs ? sy : vy_el[i];
      b = z_opr = vz_el[i];
    };
    const uint64_t sel = cs2, half = cx2;
    return run_plain(*this, u, load, [sel, half](uint64_t a, uint64_t b, uint64_t, exe_except_t& e) {
      uint64_t r = 0;
      if constexpr (OPC == 0x8B) e |= zr_inst_arith_adx(a, b, &r);
      else if constexpr (OPC == 0x9B) e |= zr_inst_arith_sbx(a, b, &r);
      else if constexpr (OPC == 0xDB) e |= zr_inst_arith_mpx(a, b, &r);
      else if constexpr (OPC == 0xD9) e |= zr_inst_arith_mpd(a, b, &r);
      else if constexpr (OPC == 0xBA) e |= zr_inst_arith_cpx(a, b, &r);
      else if constexpr (OPC == 0x9A) e |= zr_inst_arith_cmx(&a, &b, &r, sel);
      else if constexpr (OPC == 0xCB) e |= zr_inst_arith_mps(a, b, &r, half);
      else if constexpr (OPC == 0xC9) {  // VMPY
        if (!half) {
          r = a * b;
        } else {
          const uint64_t p = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(a)) *
                                                   static_cast<int64_t>(static_cast<int32_t>(b)));
          r = p & LOW;
        }
      } else {
        static_assert(OPC < 0, "not a fixed-point opcode");
      }
      return r;
    }, e0);
  }
}

// ---------------------------------------------------------------------------
// Floating-point arithmetic and conversions.

uint8_t Instruction::direct_array_form(const InstFields& in) {
  const bool fma = in.opcode == 0xE2;
  if ((in.opcode != 0xCC && !fma) || in.cx != 0 || in.cx2 != 0 || in.cs != 0 || (fma && in.cs2 != 0)) return 0;
  const uint64_t x = in.vx & 0x3F;
  if (x == (in.vy & 0x3F) || x == (in.vz & 0x3F) || (fma && x == (in.vw & 0x3F))) return 0;
  return fma ? 2 : 1;
}

// What VFAD and VFMAD do in that form once VL passes its rule and every
// element is selected (run_arrays' first case), and the ending the full way
// gives them. A runner's record takes of the decoded fields only what the
// ending reads while the counters of mode 0 count by the decoded plan; any
// other record takes them all.
bool Instruction::direct_array(Core* core, const Core::DecodedSlot& slot, bool one_step, exe_except_t& e) {
  user_reg_pre_t& u = *core->user_area;
  const Core::LeanForm& f = slot.lean;
  // Only where this record runs the opcode's own handler (a slot may come
  // from another record, and a record may stand another handler in).
  constexpr zr_handler_t own[2] = {member_handler<&Instruction::vector_floating_point<0xCC>>,
                                   member_handler<&Instruction::vector_floating_point<0xE2>>};
  if (func[f.opcode] != own[f.array - 1]) return false;
  const uint64_t n = u.VL;
  if (n - 1 >= static_cast<uint64_t>(zrvec::MAX_VL) || !selects_first(u.VM[f.m], static_cast<int>(n))) return false;
  ic = u.IC;
  pvl32 = u.PVL32;
  word = slot.word;
  uint64_t plan;
  std::memcpy(&plan, slot.fields + (offsetof(InstFields, pmc_plan) - offsetof(InstFields, D)), sizeof plan);
  if (lean && u.PMMR == 0 && (plan >> 63)) {
    opcode = f.opcode;
    x = f.x;
    pmc_plan = plan;
  } else {
    fields_from(slot);
  }
  u.IC += 8;
  vl = n;
  uint64_t* dst = u.VR[f.vx];
  const uint64_t* a = u.VR[f.vy];
  const uint64_t* b = u.VR[f.vz];
  y_opr = a[n - 1];
  z_opr = b[n - 1];
  u.PSW |= mark_of(f.vx);
  const uint64_t mode = zrvec::rounding_mode(&u);
  const int count = static_cast<int>(n);
  const exe_except_t any = f.array == 2 ? zr_inst_arith_fmadbl_any_n(b, u.VR[f.vw], a, dst, count, mode)
                                        : zr_inst_arith_faddbl_any_n(a, b, dst, count, mode);
  result = dst[n - 1];
  e = finish(core, VECTOR_MARK | any, one_step, 0, nullptr);
  return true;
}

template <int OPC>
exe_except_t Instruction::vector_floating_point(Core* core) {
  user_reg_pre_t* u = core->user_area;
  if (exe_except_t e = vl_rule(u)) return e;
  const uint64_t sy = rv_read_ysr(u, cy, y, opcode);
  const uint64_t mode = zrvec::rounding_mode(u);
  const uint64_t* vy_el = u->VR[vy & 0x3F];
  const uint64_t* vz_el = u->VR[vz & 0x3F];
  const uint64_t* vw_el = u->VR[vw & 0x3F];
  const exe_except_t e0 = VECTOR_MARK;
  const bool packed = cx && cx2;
  // Sign bits of both lanes when the lower lane takes part.
  const uint64_t flip = SIGN63 | (cx2 ? SIGN31 : 0);

  constexpr bool lanes_a = OPC == 0xCC || OPC == 0xDC || OPC == 0xCD;
  constexpr bool lanes_b = OPC == 0xBD || OPC == 0xFC || OPC == 0xE1 || OPC == 0xF1;
  constexpr bool lanes_c = OPC == 0xE2 || OPC == 0xF2 || OPC == 0xE3 || OPC == 0xF3;
  auto binary = [mode](auto fn) {
    return [mode, fn](uint64_t a, uint64_t b, uint64_t, exe_except_t& e) {
      uint64_t r = 0;
      e |= fn(a, b, &r, mode);
      return r;
    };
  };
  if constexpr (lanes_a || lanes_b) {
    if (packed)
      if (exe_except_t e = packed_rule(u)) return lanes_a && e == ILLEGAL_INST ? e | VECTOR_MARK : e;
    const uint64_t s = ycp ? dup_high(sy) : sy;
    constexpr bool from_vy = OPC == 0xE1 || OPC == 0xF1;  // VRCP, VRSQRT ignore cs
    const uint64_t zflip = OPC == 0xDC ? flip : 0;          // VFSB: y + (-z)
    auto load = [&](int i, uint64_t& a, uint64_t& b, uint64_t&) {
      a = y_opr = (cs && !from_vy) ? s : vy_el[i];
      b = z_opr = vz_el[i] ^ zflip;
    };
    if constexpr (OPC == 0xCC || OPC == 0xDC) {
      const ArraySrc src_y{vy_el, s, cs != 0, 0}, src_z{vz_el, 0, false, zflip};
      return run_arrays(
          *this, u, src_y, src_z, nullptr,
          [mode](const uint64_t* a, const uint64_t* b, const uint64_t*, uint64_t* r, exe_except_t* x, int n) {
            zr_inst_arith_faddbl_n(a, b, r, x, n, mode);
          },
          [mode](const uint64_t* a, const uint64_t* b, const uint64_t*, uint64_t* r, int n) {
            return zr_inst_arith_faddbl_any_n(a, b, r, n, mode);
          },
          [mode](const uint64_t* a, const uint64_t* b, const uint64_t*, uint64_t* r, exe_except_t* xh,
                 exe_except_t* xl, int n) { zr_inst_arith_fadsgl_pairs_n(a, b, r, xh, xl, n, mode); },
          [mode](const uint64_t* a, const uint64_t* b, const uint64_t*, uint64_t* r, int n) {
            return zr_inst_arith_fadsgl_pairs_any_n(a, b, r, n, mode);
          },
          e0);
    } else if constexpr (OPC == 0xCD) {
      return run_lanes(*this, u, load, flt_lanes(binary(zr_inst_arith_fmpsgl), binary(zr_inst_arith_fmpdbl)), e0,
                       false);
    } else if constexpr (OPC == 0xFC) {
      return run_lanes(*this, u, load, flt_lanes(binary(zr_inst_arith_fcpsgl), binary(zr_inst_arith_fcpdbl)), e0,
                       false);
    } else if constexpr (OPC == 0xBD) {
      const uint64_t min = cs2;
      auto k = [mode, min](auto fn) {
        return [mode, min, fn](uint64_t a, uint64_t b, uint64_t, exe_except_t& e) {
          uint64_t r = 0;
          e |= fn(a, b, &r, min, mode);
          return r;
        };
      };
      return run_lanes(*this, u, load, flt_lanes(k(zr_inst_arith_fcmsgl), k(zr_inst_arith_fcmdbl)), e0, false);
    } else if constexpr (OPC == 0xE1) {
      auto k = [](auto fn) {
        return [fn](uint64_t a, uint64_t, uint64_t, exe_except_t& e) {
          uint64_t r = 0;
          e |= fn(a, &r);
          return r;
        };
      };
      return run_lanes(*this, u, load, flt_lanes(k(zr_inst_arith_rcpsgl), k(zr_inst_arith_rcpdbl)), e0, false);
    } else {  // VRSQRT: cs2 allows a zero operand
      const uint64_t zero_ok = cs2;
      auto k = [zero_ok](auto fn) {
        return [zero_ok, fn](uint64_t a, uint64_t, uint64_t, exe_except_t& e) {
          uint64_t r = 0;
          e |= fn(a, &r, zero_ok);
          return r;
        };
      };
      return run_lanes(*this, u, load, flt_lanes(k(zr_inst_arith_rsqrtsgl), k(zr_inst_arith_rsqrtdbl)), e0, false);
    }
  } else if constexpr (lanes_c) {
    if (packed)
      if (exe_except_t e = packed_rule(u)) return e;
    if (cs && cs2) return VECTOR_MARK | ILLEGAL_INST;
    const uint64_t s = ycp ? dup_high(sy) : sy;
    const uint64_t yflip = (OPC == 0xF2 || OPC == 0xE3) ? flip : 0;
    const uint64_t zflip = (OPC == 0xE3 || OPC == 0xF3) ? flip : 0;
    const ArraySrc src_y{vy_el, s, cs != 0, yflip}, src_z{vz_el, s, cs2 != 0, zflip}, src_w{vw_el, 0, false, 0};
    // a = y (addend), b = z, c = w: z * w + y.
    return run_arrays(
        *this, u, src_y, src_z, &src_w,
        [mode](const uint64_t* a, const uint64_t* b, const uint64_t* c, uint64_t* r, exe_except_t* x, int n) {
          zr_inst_arith_fmadbl_n(b, c, a, r, x, n, mode);
        },
        [mode](const uint64_t* a, const uint64_t* b, const uint64_t* c, uint64_t* r, int n) {
          return zr_inst_arith_fmadbl_any_n(b, c, a, r, n, mode);
        },
        [mode](const uint64_t* a, const uint64_t* b, const uint64_t* c, uint64_t* r, exe_except_t* xh,
               exe_except_t* xl, int n) { zr_inst_arith_fmasgl_pairs_n(b, c, a, r, xh, xl, n, mode); },
        [mode](const uint64_t* a, const uint64_t* b, const uint64_t* c, uint64_t* r, int n) {
          return zr_inst_arith_fmasgl_pairs_any_n(b, c, a, r, n, mode);
        },
        e0);
  } else if constexpr (OPC == 0xDD) {  // VFDV
    const bool single = cx;
    return run_divide(*this, u, sy, VECTOR_MARK | ILLEGAL_INST, [single, mode](uint64_t a, uint64_t b, exe_except_t& e) {
      uint64_t r = 0;
      e |= single ? zr_inst_arith_fdvsgl(a, b, &r, mode) : zr_inst_arith_fdvdbl(a, b, &r, mode);
      return r;
    });
  } else if constexpr (OPC == 0xE8 || OPC == 0xF8) {  // VFIX, VFLT
    auto load = [&](int i, uint64_t& a, uint64_t&, uint64_t&) { a = y_opr = vy_el[i]; };
    const uint64_t rf = vz;  // the decoded register number is the rounding field
    const uint64_t zext = cx2;
    if (!cs2) {
      const bool single = cx;
      return run_plain(*this, u, load, [=](uint64_t a, uint64_t, uint64_t, exe_except_t& e) {
        uint64_t r = 0;
        if constexpr (OPC == 0xE8)
          e |= single ? zr_inst_arith_sglfix2sgl(a, &r, zext, rf, mode)
                      : zr_inst_arith_dblfix2sgl(a, &r, zext, rf, mode);
        else
          e |= zr_inst_arith_flt(&a, &r, single, mode);
        return r;
      }, e0);
    }
    if (!cx && !cx2) return ILLEGAL_INST;
    if (packed)
      if (exe_except_t e = packed_rule(u)) return e;
    // s(a, e): the single (or integer) in bits 63-32 of a converted, the
    // result in bits 63-32.
    auto s = [=](uint64_t a, exe_except_t& e) {
      uint64_t r = 0;
      if constexpr (OPC == 0xE8) {
        e |= zr_inst_arith_sglfix2sgl(a, &r, zext, rf, mode);
        return r << 32;
      } else {
        uint64_t v = a >> 32;
        e |= zr_inst_arith_flt(&v, &r, 1, mode);
        return r;
      }
    };
    auto op = lane_op([](uint64_t, uint64_t, uint64_t, exe_except_t&) -> uint64_t { return 0; },
                      [s](uint64_t a, uint64_t, uint64_t, exe_except_t& e, bool) { return s(a & HIGH, e) & HIGH; },
                      [s](uint64_t a, uint64_t, uint64_t, exe_except_t& e, bool) { return s(a << 32, e) >> 32; });
    return run_lanes(*this, u, load, op, e0, false);
  } else if constexpr (OPC == 0x9F || OPC == 0xAE) {  // VCVS, VCVH
    if constexpr (OPC == 0x9F) {
      if (!cs) {
        auto load = [&](int i, uint64_t& a, uint64_t&, uint64_t&) { a = y_opr = vy_el[i]; };
        return run_plain(*this, u, load, [mode](uint64_t a, uint64_t, uint64_t, exe_except_t& e) {
          uint64_t r = 0;
          e |= zr_inst_arith_dbl2sgl(a, &r, mode);
          return r;
        }, e0);
      }
      if (m & 1) return ILLEGAL_INST;
    } else if (exe_except_t e = packed_rule(u)) {
      return e;
    }
    // Half-precision lanes: stored under VM0, so the element is written
    // whatever VM[m] holds; the upper half of a lane carries the value.
    const int n = static_cast<int>(vl);
    const int mk = static_cast<int>(m & 0xF);
    uint64_t* dst = u->VR[vx & 0x3F];
    const uint64_t* vm = u->VM[mk];
    const uint64_t* vm1 = u->VM[(mk + 1) & 0xF];
    const uint64_t* vm0 = u->VM[0];
    const uint64_t mark = mark_of(vx);
    const int skip = (u->PVL32 & 1) ? n - 1 : -1;
    const bool do_upper = cx || !cx2;
    const bool do_lower = cx2;
    exe_except_t e = e0;
    auto conv = [&](uint64_t a) {
      uint64_t r = 0;
      if constexpr (OPC == 0x9F) e |= zr_inst_arith_hlf2sgl(a, &r);
      else e |= zr_inst_arith_sgl2hlf(a, &r, mode);
      return r;
    };
    for (int i = 0; i < n; ++i) {
      const uint64_t a = y_opr = vy_el[i];
      uint64_t r = dst[i];
      if (do_upper && mbit(vm, i)) {
        if constexpr (OPC == 0x9F) r = (r & LOW) | (conv(a) & HIGH);
        else r = (r & LOW) | (conv(a & HIGH) & 0xFFFF000000000000ULL);
      }
      if (do_lower && i != skip && (mk == 0 || mbit(vm1, i))) {
        if constexpr (OPC == 0x9F) r = (r & HIGH) | (conv(a << 32) >> 32);
        else r = (r & HIGH) | ((conv(a << 32) >> 32) & 0xFFFF0000ULL);
      }
      result = r;
      u->PSW |= mark;
      if (mbit(vm0, i)) dst[i] = r;
    }
    return e;
  } else {  // one operand from vy, under VM[m]
    auto load = [&](int i, uint64_t& a, uint64_t&, uint64_t&) { a = y_opr = vy_el[i]; };
    const uint64_t rf = (D >> 8) & 0xF;  // VFIXX: raw low bits of the vz byte
    const bool single = cx;
    return run_plain(*this, u, load, [=](uint64_t a, uint64_t, uint64_t, exe_except_t& e) {
      uint64_t r = 0;
      if constexpr (OPC == 0xED)
        e |= single ? zr_inst_arith_fsqrtsgl(a, &r, mode) : zr_inst_arith_fsqrtdbl(a, &r, mode);
      else if constexpr (OPC == 0xA8) e |= zr_inst_arith_dblfix2dbl(a, &r, rf, mode);
      else if constexpr (OPC == 0xB8) e |= zr_inst_arith_fltx(&a, &r, mode);
      else if constexpr (OPC == 0x8F) e |= zr_inst_arith_sgl2dbl(a, &r);
      else static_assert(OPC < 0, "not a floating-point opcode");
      return r;
    }, e0);
  }
}

// ---------------------------------------------------------------------------
// Iteration: element i starts from the stored element i - 1 (Sy for i = 0).

template <int OPC>
exe_except_t Instruction::vector_iteration(Core* core) {
  user_reg_pre_t* u = core->user_area;
  if (exe_except_t e = vl_rule(u)) return e;
  const uint64_t sy = rv_read_ysr(u, cy, y, opcode);
  const uint64_t mode = zrvec::rounding_mode(u);
  const int n = static_cast<int>(vl);
  uint64_t* dst = u->VR[vx & 0x3F];
  const uint64_t* vy_el = u->VR[vy & 0x3F];
  const uint64_t* vz_el = u->VR[vz & 0x3F];
  const uint64_t mark = mark_of(vx);
  const bool single = cx;
  exe_except_t e = VECTOR_MARK;
  auto add = [&](uint64_t a, uint64_t b) {
    uint64_t r = 0;
    e |= single ? zr_inst_arith_fadsgl(a, b, &r, mode) : zr_inst_arith_faddbl(a, b, &r, mode);
    return r;
  };
  auto mul = [&](uint64_t a, uint64_t b) {
    uint64_t r = 0;
    e |= single ? zr_inst_arith_fmpsgl(a, b, &r, mode) : zr_inst_arith_fmpdbl(a, b, &r, mode);
    return r;
  };
  for (int i = 0; i < n; ++i) {
    const uint64_t p = i == 0 ? sy : dst[i - 1];
    const uint64_t yv = y_opr = vy_el[i];
    const uint64_t zv = z_opr = vz_el[i];
    uint64_t r;
    if constexpr (OPC == 0xCE) r = add(p, yv);
    else if constexpr (OPC == 0xDE) r = add(yv, p ^ SIGN63);
    else if constexpr (OPC == 0xCF) r = mul(p, yv);
    else if constexpr (OPC == 0xEF) r = add(mul(p, zv), yv);
    else if constexpr (OPC == 0xFF) r = add(yv, mul(p, zv) ^ SIGN63);
    else if constexpr (OPC == 0xEE) r = mul(add(p, yv), zv);
    else if constexpr (OPC == 0xFE) r = mul(add(yv, p ^ SIGN63), zv);
    else static_assert(OPC < 0, "not an iteration opcode");
    (void)zv;
    result = r;
    u->PSW |= mark;
    dst[i] = r;
  }
  return e;
}

// ---------------------------------------------------------------------------
// One instance per opcode; init_func_vector enters them into the table.

#define ZR_VFMK(op) template exe_except_t Instruction::execute_vfmk<op>(Core*);
#define ZR_VALU(op) template exe_except_t Instruction::execute_valu<op>(Core*);
#define ZR_VFIX(op) template exe_except_t Instruction::vector_fix_point<op>(Core*);
#define ZR_VFLT(op) template exe_except_t Instruction::vector_floating_point<op>(Core*);
#define ZR_VITER(op) template exe_except_t Instruction::vector_iteration<op>(Core*);
ZR_VFMK_OPCODES(ZR_VFMK)
ZR_VALU_OPCODES(ZR_VALU)
ZR_VFIX_OPCODES(ZR_VFIX)
ZR_VFLT_OPCODES(ZR_VFLT)
ZR_VITER_OPCODES(ZR_VITER)
