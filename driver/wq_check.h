// Result checking of one case: the three-way compare primitive with its
// print mode, the node comparison and the verdict tables it fills.
#pragma once

#include <cstdint>

#include "wq_data8b.h"

class Node;
class Core;

// ---- three-way compare ---------------------------------------------------
// The nodes and cores of the comparison in progress (reference, implementation
// side, third); the report reads them after eqchk_main returns.
extern Node* cmp_ref_n;
extern Node* cmp_imp_n;
extern Node* cmp_adf_n;
extern Core* ref_c;
extern Core* imp_c;
extern Core* adf_c;
// Word i is compared under msk_K[i & 3]; all ones except while a caller
// narrows them for one compare.
extern uint64_t msk_K[4];
extern int byswp;  // print mode reverses the bytes of every printed word
extern int no_sw;  // growth of the print-mode start number per group of four
extern uint64_t ref_K[1024], imp_K[1024], adf_K[1024];
extern char lo_other_msg[8];  // label of the reference line ("SWSIM  " or a partner core)

// Verdict mode (start == -1): 'O' equal, 'N' different, 'E' for flag 'E'.
// Print mode: lists the words in groups of four and returns 'O'.
char wq_3cmp(uint64_t* ref, uint64_t* imp, uint64_t* adf, int start, int size, char flag);
void wq_3cmp_pr(int no, int size, char mode, int err, const char* tag, const char* l1, const char* l2,
                const char* l3);
// Card memory of the three nodes; never-made pages read 0x01 and stay unmade.
char wq_3cmp_mem(uint64_t address, int start, int size, char flag);
char wq_3cmp_mem_node(uint64_t address, int start, int size, char flag, int card);
// The same compare word by word through the staging buffers (the reference
// path the whole-page compare must agree with; tests and benchmarks).
char wq_3cmp_mem_words(uint64_t address, int start, int size, char flag);
// Forgets the print mode's open range and output count (tests).
void wq_3cmp_pr_reset();

// ---- verdict tables ------------------------------------------------------
constexpr int FLG_TBL_SIZE = 2282;
constexpr int FLG_STBL_SIZE = 2560;
extern char Chk;
extern char Eq_Chk_tbl[32];
extern char Chk_DMA[18];
extern char Err_chk_md;
extern uint32_t st_ter;
extern int exs_bad;
extern int own_ap_l;
extern char Flg_tbl[FLG_TBL_SIZE];
extern char Flg_stbl[FLG_STBL_SIZE];
extern int anl_non_chk_vreg_flg[32];
extern int anl_non_chk_vreg[32];

// Table indices.
namespace flg {
constexpr int PSW = 0x000, IC = 0x020, SR = 0x080, SAR = 0x0a0, DIDR = 0x0c0, VL = 0x160, PVL32 = 0x180,
              PVL16 = 0x1a0, PMMR = 0x200, PMC = 0x220, PMCR0 = 0x420, VM = 0x4c0, VR = 0x4e0, VIXR = 0x520,
              CR = 0x540, CRD = 0x560, EXS = 0x580, DMA_RING = 0x5a0, DMA_JID = 0x5c0, DMA_CTL = 0x5e0,
              PDMA_RING = 0x600, PDMA_CTL = 0x601, ATB = 0x602, DMAATB = 0x622, PCIATB = 0x623,
              DMA_DATA = 0x624, DMA_VH = 0x625, KXR = 0x626, HMA_VH = 0x627, HMA_DATA = 0x628, FIX = 0x629,
              FLT = 0x649, VLD = 0x709, VST = 0x729, VSTVSC = 0x749, BR = 0x78a, DONE = 0x7aa, JIDR = 0x7ca;
constexpr int STBL_VR = 512;
}  // namespace flg

// The exception bits of EXS that make an equal compare 'E'.
constexpr uint64_t EXS_EXC_MASK = 0xf00c6ff800000000ULL;

void flg_clear();
void eqchk_main(Node* ref, Node* imp, Node* adf, int card);
bool chk_cr();
bool chk_pmc(int n);
