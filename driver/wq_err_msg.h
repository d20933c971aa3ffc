// The error report of a card: entry rules, banners, per-core headings, the
// instruction listing and the resource sections of registers, memory areas
// and the card-level DMA and host data.
#pragma once

#include <cstdint>
#include <ctime>

class Node;

// ---- state the failure analysis fills ------------------------------------
// Instruction count of the analysis re-run (the failing instruction in 'A').
extern int32_t AnlInstNo;
// Set by a judge of wrong cases; nothing in this system sets it.
extern int32_t Chk_Wrong;

// ---- report state, valid while one report is written -----------------------
struct TITLE_RESULT {
  int32_t core;
  char text[24];
};
extern uint8_t Report_mode;
extern TITLE_RESULT Title_result;
extern char lg_Eq_Chk_tbl[32];
extern int own_ap;
extern int rel_own_ap;
extern int vec_flg;
extern int cr_flg;
extern int anl_inst_cnt;
extern int err_card;  // card of the report in progress
extern int err_tbl;   // index of the generator tables of that card

int err_msg(Node* ref, Node* imp, Node* adf, int card);
void msgout_saigen();
// Local time, month 1-12 and the full year (the generator side defines it).
struct tm* gettime();
void pr_tit_res();
void pr_tit_res_kx();
void pr_good_bad(const char* label, char verdict);
void pr_good_bad_reg(char verdict);
void pr_good_bad_data(char verdict);
int dmaout_off(uint8_t selector, char verdict);

// Listing rules: true when the section's words are listed.
bool rule_L(uint8_t selector, char verdict);
bool rule_S();
bool rule_D(uint8_t selector, char verdict);

// Name line "      REGISTER NAME  :    %-19s%-25s\n".
void pr_reg_name(const char* name, const char* remark = "");
// Upper-case hex of v into p, `digits` digits, no terminator; returns p + digits.
char* put_hex(char* p, uint64_t v, int digits);

// The sections (the register part, the memory part and the card part).
void err_msg_reg();
void err_msg_mem();
void err_msg_card();
