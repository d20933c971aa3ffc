// One random test case from generation to verdict, and the two callbacks
// the case installs in the simulator cores and nodes.
#include "wq_case.h"

#include "wq_check.h"

int32_t judge;
uint64_t except;
int32_t test_excp;
int32_t excp_lop_f;
int32_t core_id;
int32_t core_first;
int32_t multi_flg_x;
int32_t cancel_vldmd;
uint64_t kxmsiz;
char Chk_judge = 'G';
char result_chk[8];

int Test_Main() {
  ++exc_run_chkgrp;
  flg_clear();
  return 1;
}

void wq_handler_x(kx_core) {}
void wq_dma_close(Node*, int) {}
