// STAND-IN for the test driver and the result checking;
// see driver_standin.h.  Replaced when the checking and the driver are built.
#include "driver_standin.h"

#include <cstdlib>
#include <cstring>

#include "parm_set.h"
#include "wq_inst.h"
#include "wq_mass.h"
#include "wq_parm.h"
#include "wq_print.h"
#include "wq_rand.h"

namespace {
// The driver sets the tables before anything of the generator side runs.
[[maybe_unused]] const bool standin_ready = (driver_standin_reset(), true);
}  // namespace

// Also runs once during static initialisation, through standin_ready. The tables are zeroed first,
// so fields not set below are 0.
void driver_standin_reset() {
  std::memset(Am_info, 0, sizeof(Am_info));
  std::memset(Ap_info, 0, sizeof(Ap_info));
  std::memset(Test_ap_info, 0, sizeof(Test_ap_info));
  for (AM_INFO& a : Am_info) {
    a.flags[0] = 0xFF;
    a.cores = 1;
    // 49152 - 0x502 = 49152 - 1282 = 47870.
    a.memory = 49152 - 0x502;
    a.small_page = 2;
    a.large_page = 64;
    a.huge_page = 256;
  }
  // The loop above gave each card one core; card 0 alone gets 18.
  Am_info[0].cores = 18;
  for (int c = 0; c < 18; ++c) {
    Ap_info[0].flags[c] = 0xFF;
    Test_ap_info[0].flags[c] = 0xFF;
  }
  Ap_info[0].count = 18;
  Test_ap_info[0].count = 18;
  for (int i = 0; i < 8; ++i) Vpu_info[i] = -1;
  Vpu_info[8] = 0x20;
  Vpu_info[9] = 0x100;
  nd_first = 0;
  node_list = {0};
  kx_num = 1;
  own_kx_glb = 0;
  exist_dataf = 0;
  exist_instf = 0;
  std::memset(user_datav, 0, sizeof(user_datav));
  dbg_flg = 0;
  WQ_mode = 0;
  exit_PVQ_calls = 0;
  eqchk_end_flg = 0;
  anl_exe_flg = 0;
}

struct tm* gettime() {
  time_t now = std::time(nullptr);
  struct tm* t = std::localtime(&now);
  // localtime fills its static record afresh on each call, so these additions do not pile up. A
  // later localtime call overwrites the result, and mktime or strftime would misread the shifted
  // month and year.
  t->tm_mon += 1;
  t->tm_year += 1900;
  return t;
}

// The order counts at the end: def_set runs after Parameter and the other tables are zeroed, so
// that what it sets is not wiped again.
void gen_state_reset() {
  driver_standin_reset();
  parm_tables_reset();
  wq_rand_reset();
  std::memset(&Parameter, 0, sizeof(Parameter));
  std::memset(Set_data, 0, sizeof(Set_data));
  std::memset(groupa_flg, 0, sizeof(groupa_flg));
  selopa_flg = 0;
  supopa_flg = 0;
  std::memset(inst_file_name, 0, sizeof(inst_file_name));
  std::memset(data_file_name, 0, sizeof(data_file_name));
  direct_connect_flg = 0;
  // Not cleared like its neighbours, but set to the letter 'T'.
  Test_Type = 'T';
  _err_flag = 0;
  std::memset(rna_ts_tbl, 0, sizeof(rna_ts_tbl));
  std::memset(mass_inst, 0, sizeof(mass_inst));
  std::memset(&mass_bf_inst, 0, sizeof(mass_bf_inst));
  std::memset(&mass_af_inst, 0, sizeof(mass_af_inst));
  mass_num = 0;
  weight_total = 0;
  user_inst_v = 0;
  printb_dma_SW = 0;
  def_set();
}
