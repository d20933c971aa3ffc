// The static before/after instruction lists and `bfaf_adrs`.
// The sequence choice places their rows; the instruction
// selection walks them for the set-up suppression rule.
#include <cstring>
#include <vector>

#include "wq_inst.h"

// A row of list L: mnemonic, opcode, next mark.
#define R(L, m, op, nx) {m, op, nx, L}

// Holds the instruction rows that the sequence choice places around a tested opcode, and can
// return them to their starting state. A list is walked row by row while the mark is 'Y' and stops
// at the first other mark, and each row also points back to the start of its list. The marks and
// the bfaf_adrs pointers are changed while sequences are built, so a snapshot of the marks is
// taken before main and bfaf_lists_reset copies it back along with the pointers. The lists are
// shared, so a change made for one core is seen by the others.
_code_data bf_mass_dmy[] = {R(bf_mass_dmy, "!!", 0x00, 'N')};
_code_data bf_lvl[] = {R(bf_lvl, "lea", 0x06, 'N')};
_code_data bf_cas[] = {R(bf_cas, "lds", 0x01, 'N')};
_code_data af_sum[] = {R(af_sum, "spm", 0x2a, 'Y'), R(af_sum, "lpm", 0x3a, 'N')};
_code_data af_inrm[] = {R(af_inrm, "eni", 0x39, 'N')};
_code_data af_ret[] = {R(af_ret, "lcpsb", 0x72, 'N')};
_code_data bf_lex[] = {R(bf_lex, "and", 0x44, 'N')};
_code_data af_rrs[] = {R(af_rrs, "sts", 0x11, 'N')};
// When bf_inst_set places this list from its first row, three fillers follow the five rows, so the
// tested opcode lands eight slots later if no limit is met.
_code_data bf_arna_2dist_list[] = {
    R(bf_arna_2dist_list, "lea", 0x06, 'Y'), R(bf_arna_2dist_list, "and", 0x44, 'Y'),
    R(bf_arna_2dist_list, "lea", 0x06, 'Y'), R(bf_arna_2dist_list, "lds", 0x01, 'Y'),
    R(bf_arna_2dist_list, "and", 0x44, 'N')};
_code_data bf_rna_gsatb[] = {R(bf_rna_gsatb, "lea", 0x06, 'Y'), R(bf_rna_gsatb, "lea", 0x06, 'Y'),
                             R(bf_rna_gsatb, "sll", 0x65, 'Y'), R(bf_rna_gsatb, "or", 0x45, 'Y'),
                             R(bf_rna_gsatb, "lea", 0x06, 'N')};
_code_data bf_rna_gnatb[] = {R(bf_rna_gnatb, "lea", 0x06, 'Y'), R(bf_rna_gnatb, "sll", 0x65, 'Y'),
                             R(bf_rna_gnatb, "lea", 0x06, 'N')};
_code_data bf_rna_block_8bor[] = {
    R(bf_rna_block_8bor, "lea", 0x06, 'Y'), R(bf_rna_block_8bor, "lea", 0x06, 'Y'),
    R(bf_rna_block_8bor, "sll", 0x65, 'Y'), R(bf_rna_block_8bor, "or", 0x45, 'Y'),
    R(bf_rna_block_8bor, "lds", 0x01, 'Y'), R(bf_rna_block_8bor, "lds", 0x01, 'N')};
_code_data bf_dld[] = {R(bf_dld, "lea", 0x06, 'N')};
_code_data bf_vlvs[] = {R(bf_vlvs, "lds", 0x01, 'Y'), R(bf_vlvs, "lds", 0x01, 'N')};
_code_data bf_sum[] = {R(bf_sum, "spm", 0x2a, 'Y'), R(bf_sum, "or", 0x45, 'Y'),
                       R(bf_sum, "srl", 0x75, 'Y'), R(bf_sum, "or", 0x45, 'Y'),
                       R(bf_sum, "and", 0x44, 'Y'), R(bf_sum, "lpm", 0x3a, 'N')};
_code_data bf_vgvs[] = {R(bf_vgvs, "lvix", 0xaf, 'Y'), R(bf_vgvs, "lea", 0x06, 'Y'),
                        R(bf_vgvs, "lea", 0x06, 'Y'),  R(bf_vgvs, "vld", 0x81, 'Y'),
                        R(bf_vgvs, "vld", 0x81, 'Y'),  R(bf_vgvs, "lea", 0x06, 'N')};
// The bc row is placed directly as a set-up slot. It does not pass through branch_step, so it
// neither becomes a loop nor counts as a plain branch.
_code_data bf_bsic[] = {R(bf_bsic, "lea", 0x06, 'Y'), R(bf_bsic, "bc", 0x19, 'Y'),
                        R(bf_bsic, "sub", 0x58, 'N')};
_code_data bf_send[] = {R(bf_send, "lds", 0x01, 'Y'), R(bf_send, "lea", 0x06, 'Y'),
                        R(bf_send, "ts2am", 0x43, 'Y'), R(bf_send, "lds", 0x01, 'Y'),
                        R(bf_send, "and", 0x44, 'Y'), R(bf_send, "bc", 0x19, 'Y'),
                        R(bf_send, "lds", 0x01, 'N')};
// Recognised by its address in af_inst_set, which places these two rows without fillers and with a
// mark of their own. A copy under another name would be treated as an ordinary after list.
_code_data op_vgt[] = {R(op_vgt, "negm", 0x95, 'Y'), R(op_vgt, "vbrd", 0x8c, 'N')};
_code_data op_nxm[] = {R(op_nxm, "rxs", 0xd0, 'N')};
_code_data bf_wxs[] = {R(bf_wxs, "lea", 0x06, 'Y'), R(bf_wxs, "sll", 0x65, 'Y'),
                       R(bf_wxs, "and", 0x44, 'Y'), R(bf_wxs, "or", 0x45, 'Y'),
                       R(bf_wxs, "lea", 0x06, 'Y'), R(bf_wxs, "sll", 0x65, 'Y'),
                       R(bf_wxs, "lea", 0x06, 'Y'), R(bf_wxs, "or", 0x45, 'N')};
// The longest list here: its 15 rows and three fillers take 18 slots before the tested opcode. The
// send rows are placed as single instructions and do not bring in bf_send.
_code_data bf_axm[] = {R(bf_axm, "lea", 0x06, 'Y'),  R(bf_axm, "lea", 0x06, 'Y'),
                       R(bf_axm, "ts2am", 0x43, 'Y'), R(bf_axm, "lea", 0x06, 'Y'),
                       R(bf_axm, "and", 0x44, 'Y'),  R(bf_axm, "bc", 0x19, 'Y'),
                       R(bf_axm, "lds", 0x01, 'Y'),  R(bf_axm, "send", 0x78, 'Y'),
                       R(bf_axm, "lds", 0x01, 'Y'),  R(bf_axm, "send", 0x78, 'Y'),
                       R(bf_axm, "lea", 0x06, 'Y'),  R(bf_axm, "lea", 0x06, 'Y'),
                       R(bf_axm, "lea", 0x06, 'Y'),  R(bf_axm, "sll", 0x65, 'Y'),
                       R(bf_axm, "lea", 0x06, 'N')};
_code_data bf_nxm[] = {R(bf_nxm, "lea", 0x06, 'Y'), R(bf_nxm, "lea", 0x06, 'Y'),
                       R(bf_nxm, "lea", 0x06, 'Y'), R(bf_nxm, "sll", 0x65, 'Y'),
                       R(bf_nxm, "lea", 0x06, 'N')};
_code_data bf_fidcr[] = {R(bf_fidcr, "lea", 0x06, 'N')};
_code_data bf_sio_con[] = {R(bf_sio_con, "lea", 0x06, 'Y'), R(bf_sio_con, "sll", 0x65, 'Y'),
                           R(bf_sio_con, "lea", 0x06, 'Y'), R(bf_sio_con, "lea", 0x06, 'Y'),
                           R(bf_sio_con, "sll", 0x65, 'Y'), R(bf_sio_con, "lea", 0x06, 'Y'),
                           R(bf_sio_con, "lds", 0x01, 'Y'), R(bf_sio_con, "lea", 0x06, 'Y'),
                           R(bf_sio_con, "sll", 0x65, 'Y'), R(bf_sio_con, "lea", 0x06, 'N')};
_code_data bf_lio_con[] = {R(bf_lio_con, "lea", 0x06, 'Y'), R(bf_lio_con, "sll", 0x65, 'Y'),
                           R(bf_lio_con, "lea", 0x06, 'N')};
// Two pairs and a single row. The positions fit the choices bf_inst_set makes for 0xed, which
// starts at row 0, 2 or 4 and ends a pair at row 1 or 3, so inserting or moving a row here means
// changing those numbers too.
_code_data bf_vsqrt_rand[] = {R(bf_vsqrt_rand, "vld", 0x81, 'Y'), R(bf_vsqrt_rand, "vfmp", 0xcd, 'Y'),
                              R(bf_vsqrt_rand, "vld", 0x81, 'Y'), R(bf_vsqrt_rand, "vand", 0xc4, 'Y'),
                              R(bf_vsqrt_rand, "vld", 0x81, 'N')};
_code_data bf_vsqrt_none[] = {R(bf_vsqrt_none, "vld", 0x81, 'Y'), R(bf_vsqrt_none, "lds", 0x01, 'N')};
_code_data bf_vsqrt_vand[] = {R(bf_vsqrt_vand, "vld", 0x81, 'Y'), R(bf_vsqrt_vand, "vand", 0xc4, 'N')};
_code_data bf_vsqrt_vfsq[] = {R(bf_vsqrt_vfsq, "vld", 0x81, 'Y'), R(bf_vsqrt_vfsq, "vfmp", 0xcd, 'N')};
_code_data bf_lmir[] = {R(bf_lmir, "smir", 0x22, 'N')};
_code_data bf_lfr[] = {R(bf_lfr, "sfr", 0x29, 'N')};
// A walk from the top stops at the fsb row, because its mark is 'N'. The three rows after it are
// reached only if that mark is changed.
_code_data bf_bcfd[] = {R(bf_bcfd, "lea", 0x06, 'Y'), R(bf_bcfd, "flt", 0x5e, 'Y'),
                        R(bf_bcfd, "flt", 0x5e, 'Y'), R(bf_bcfd, "fsb", 0x5c, 'N'),
                        R(bf_bcfd, "fdv", 0x5d, 'Y'), R(bf_bcfd, "fix", 0x4e, 'Y'),
                        R(bf_bcfd, "flt", 0x5e, 'N')};
// The alternative to bf_bcf that Sub_Inst_Rang selects for 0x18 and 0x1c when its draw is nonzero.
// insert_loop places the first two rows before the body, so four remain at the branch: flt, fdv,
// fix and flt.
_code_data bf_bcf2[] = {R(bf_bcf2, "lea", 0x06, 'Y'), R(bf_bcf2, "flt", 0x5e, 'Y'),
                        R(bf_bcf2, "flt", 0x5e, 'Y'), R(bf_bcf2, "fdv", 0x5d, 'Y'),
                        R(bf_bcf2, "fix", 0x4e, 'Y'), R(bf_bcf2, "flt", 0x5e, 'N')};
// After the two rows already placed before a loop body, only flt and fsb remain at the branch. The
// first two rows must stay 0x06 and 0x5e, since insert_loop writes those opcodes itself.
_code_data bf_bcf[] = {R(bf_bcf, "lea", 0x06, 'Y'), R(bf_bcf, "flt", 0x5e, 'Y'),
                       R(bf_bcf, "flt", 0x5e, 'Y'), R(bf_bcf, "fsb", 0x5c, 'N')};
// Skipping one row, as bf_inst_set does for 0x08, 0x19 and 0x1b, leaves only the sub.
_code_data bf_bc_s[] = {R(bf_bc_s, "lea", 0x06, 'Y'), R(bf_bc_s, "sub", 0x58, 'N')};
_code_data bf_rmsg[] = {R(bf_rmsg, "inh", 0x38, 'N')};
_code_data bf_ttscr[] = {R(bf_ttscr, "or", 0x45, 'Y'), R(bf_ttscr, "lea", 0x06, 'N')};
_code_data bf_lsm[] = {R(bf_lsm, "ssm", 0x2b, 'N')};
_code_data bf_lpm[] = {R(bf_lpm, "lea", 0x06, 'N')};
_code_data bf_chg[] = {R(bf_chg, "sic", 0x28, 'Y'), R(bf_chg, "add", 0x48, 'Y'),
                       R(bf_chg, "lea", 0x06, 'Y'), R(bf_chg, "lea", 0x06, 'Y'),
                       R(bf_chg, "sll", 0x65, 'Y'), R(bf_chg, "or", 0x45, 'N')};
_code_data bf_ret[] = {R(bf_ret, "spsw", 0x2c, 'Y'),  R(bf_ret, "sts", 0x11, 'Y'),
                       R(bf_ret, "inh", 0x38, 'Y'),   R(bf_ret, "or", 0x45, 'Y'),
                       R(bf_ret, "sll", 0x65, 'Y'),   R(bf_ret, "and", 0x44, 'Y'),
                       R(bf_ret, "lpm", 0x3a, 'Y'),   R(bf_ret, "scpsb", 0x62, 'Y'),
                       R(bf_ret, "lea", 0x06, 'Y'),   R(bf_ret, "lcpsb", 0x72, 'N')};
_code_data bf_wait[] = {R(bf_wait, "lea", 0x06, 'Y'), R(bf_wait, "ldt", 0x34, 'N')};
_code_data bf_lcpb[] = {R(bf_lcpb, "scpsb", 0x62, 'N')};
_code_data bf_lnpb[] = {R(bf_lnpb, "snpsb", 0x61, 'N')};
_code_data bf_atmam[] = {R(bf_atmam, "lea", 0x06, 'N')};
_code_data bf_ldla[] = {R(bf_ldla, "lea", 0x06, 'N')};
_code_data bf_vrsc[] = {R(bf_vrsc, "vseq", 0x99, 'Y'), R(bf_vrsc, "lvix", 0xaf, 'N')};

#undef R

namespace {

// Starting values of bfaf_adrs, in the same order as the array below. A change to one has to be
// made in the other, or a reset would give a different table from the one at start-up.
_code_data* const bfaf_adrs_init[BFAF_ADRS_NUM] = {
    bf_ldla,  bf_atmam, bf_lnpb,  bf_lcpb,  bf_wait,  bf_ret,    bf_chg,           bf_lpm,
    bf_lsm,   bf_ttscr, bf_rmsg,  bf_bc_s,  bf_bcfd,  bf_lfr,    bf_lmir,          bf_fidcr,
    bf_nxm,   bf_axm,   bf_wxs,   op_nxm,   op_vgt,   bf_send,   bf_bsic,          bf_vgvs,
    bf_sum,   bf_vlvs,  bf_dld,   bf_lex,   af_ret,   af_inrm,   af_sum,           bf_rna_block_8bor,
    bf_rna_gnatb, bf_rna_gsatb, bf_arna_2dist_list, af_rrs, bf_vsqrt_rand, bf_lio_con, bf_sio_con};

// Pairs a list with its full row count, so it can be handled without trusting the 'next' marks.
struct ListRef {
  _code_data* rows;
  size_t n;
};

// sizeof counts the rows only because the argument is an array; a pointer would give a wrong
// count.
#define L(x) ListRef{x, sizeof(x) / sizeof(x[0])}
// Every list above appears here, including those absent from bfaf_adrs. A new list must be added
// too, or marks changed in it would survive a reset. The order is free, as long as the snapshot
// and the reset both use this same table.
const ListRef all_lists[] = {
    L(bf_mass_dmy),   L(bf_lvl),        L(bf_cas),        L(af_sum),        L(af_inrm),
    L(af_ret),        L(bf_lex),        L(af_rrs),        L(bf_arna_2dist_list), L(bf_rna_gsatb),
    L(bf_rna_gnatb),  L(bf_rna_block_8bor), L(bf_dld),    L(bf_vlvs),       L(bf_sum),
    L(bf_vgvs),       L(bf_bsic),       L(bf_send),       L(op_vgt),        L(op_nxm),
    L(bf_wxs),        L(bf_axm),        L(bf_nxm),        L(bf_fidcr),      L(bf_sio_con),
    L(bf_lio_con),    L(bf_vsqrt_rand), L(bf_vsqrt_none), L(bf_vsqrt_vand), L(bf_vsqrt_vfsq),
    L(bf_lmir),       L(bf_lfr),        L(bf_bcfd),       L(bf_bcf2),       L(bf_bcf),
    L(bf_bc_s),       L(bf_rmsg),       L(bf_ttscr),      L(bf_lsm),        L(bf_lpm),
    L(bf_chg),        L(bf_ret),        L(bf_wait),       L(bf_lcpb),       L(bf_lnpb),
    L(bf_atmam),      L(bf_ldla),       L(bf_vrsc)};
#undef L

// The initial 'next' marks, taken before main (nothing changes a list before).
std::vector<std::vector<char>> snapshot_next() {
  std::vector<std::vector<char>> s;
  for (const ListRef& l : all_lists) {
    std::vector<char> v;
    // Goes by the row count and not by the marks, so rows after an early 'N', as in bf_bcfd, are
    // saved as well.
    for (size_t i = 0; i < l.n; ++i) v.push_back(l.rows[i].next);
    s.push_back(v);
  }
  return s;
}
const std::vector<std::vector<char>>& initial_next() {
  // Filled on the first call only; later calls return the same saved marks.
  static const std::vector<std::vector<char>> s = snapshot_next();
  return s;
}
// Forces that first call during static initialisation. Without it the snapshot would be taken at
// the first reset, when bf_inst_set may already have written 'N' into a list, and the cut would be
// kept as the original state.
[[maybe_unused]] const bool snapshot_taken = (initial_next(), true);

}  // namespace

// The working copy, whose entries Sub_Inst_Rang can redirect between bf_bcf and bf_bcf2.
_code_data* bfaf_adrs[BFAF_ADRS_NUM] = {
    bf_ldla,  bf_atmam, bf_lnpb,  bf_lcpb,  bf_wait,  bf_ret,    bf_chg,           bf_lpm,
    bf_lsm,   bf_ttscr, bf_rmsg,  bf_bc_s,  bf_bcfd,  bf_lfr,    bf_lmir,          bf_fidcr,
    bf_nxm,   bf_axm,   bf_wxs,   op_nxm,   op_vgt,   bf_send,   bf_bsic,          bf_vgvs,
    bf_sum,   bf_vlvs,  bf_dld,   bf_lex,   af_ret,   af_inrm,   af_sum,           bf_rna_block_8bor,
    bf_rna_gnatb, bf_rna_gsatb, bf_arna_2dist_list, af_rrs, bf_vsqrt_rand, bf_lio_con, bf_sio_con};

// Undoes mark changes such as the pair endings that bf_inst_set writes for 0xed; until then, rows
// after a cut cannot be reached. The list pointers in test_inst_tbl are not touched, so a choice
// between bf_bcf and bf_bcf2 made there stays.
void bfaf_lists_reset() {
  const auto& init = initial_next();
  // k and i index the snapshot in the order it was taken, list by list and row by row. Only the
  // marks are written; opcodes and mnemonics stay as they are.
  for (size_t k = 0; k < sizeof(all_lists) / sizeof(all_lists[0]); ++k)
    for (size_t i = 0; i < all_lists[k].n; ++i) all_lists[k].rows[i].next = init[k][i];
  // Both arrays have BFAF_ADRS_NUM entries, so the size of the target also fits the source.
  std::memcpy(bfaf_adrs, bfaf_adrs_init, sizeof(bfaf_adrs));
}
