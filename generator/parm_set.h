// Keyword parser and setters.
#pragma once

constexpr int COM_TBL_NUM = 331;
extern const char* const com_tbl[COM_TBL_NUM];

// One keyword line: the keyword is the first six characters, the value text
// starts at the eighth character.
void parm_set(const char* line);
// Index of the first table row equal to the word, COM_TBL_NUM when none.
int search_rword(const char* word);

// Family setters.
void set_app_gp(int group, int core, const char* value);   // core -1 = cores 0-7
void set_selsup(int core, const char* value, char kind);   // 'S' select, 's' suppress
void sel_rep_dat(int index, const char* value);
void set_instf_name(int n, const char* value);
void set_userd_name(int n, const char* value);             // n -1 = userda (slots 0-17)

// Number conversion.
int ch_dec2int(const char* text, int len);
int ch_hex2int(const char* text, int len);
// 0 good, -1 bad.  Values that do not fit 32 bits (for example "4096m")
// are bad, not wrapped; *out holds the 32-bit value (compare it unsigned).
int unitchg(const char* text, int* out);

void wr_err_msg(int n);
void wr_msg(int n);
void warning(const char* a, const char* b);

extern const char* const err_msg_tbl[32];
extern const char* const info_msg_tbl[3];
