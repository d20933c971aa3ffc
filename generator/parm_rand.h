// Per-case random parameters.
#pragma once

void parm_rand();
void set_ran_data();

int ran_ins_gp(int v);
int ran_reg_no(int v);
int ran_cmb_no(int v);
int ran_flt_md(int v);
int ran_ie3_md(int v);
int ran_vlr_in(int v);
int ran_yes_no(int v);
int ran_yes_no2(int v);
int ran_yes_no3(int v);

// Passes of the group-weight draw after which parm_rand gives up (a core
// that no draw can give a test instruction) and ends through exit_PVQ.
constexpr int PARM_RAND_MAX_PASS = 10000;
