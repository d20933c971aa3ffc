// Node-access and I/O set-up makers of the instruction-sequence generator:
// remote node access (RNA), the ARNA parameter blocks, I/O routine set-ups,
// send entries, return blocks, the SGBCF counters and the change-space draw;
// and the node, I/O and ARNA tables they read and fill.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wq_data8b.h"

struct XYZD_MULTI;

// ---------------------------------------------------------------------------
// Tables.  Nothing in this system fills the node and I/O configuration, so
// it stays 0 unless a test or a future driver sets it.
constexpr int NODE_MAX = 2048;   // node numbers are 11 bits
constexpr int JID_MAX = 256;     // job numbers are 0-255
constexpr int PS4IO_SLOTS = 32;  // I/O device slots

// I/O device slot: presence 0xff, kind ('H' for one kind), owner core.
struct PS4IO_INF {
  uint8_t present;
  uint8_t kind;
  uint8_t owner;
};
extern PS4IO_INF ps4io_inf[PS4IO_SLOTS];
extern int32_t pci_size[32];
extern uint8_t rna_node_adr_chg_flg[32];
extern int32_t RNA_RQUE_Count[32];
extern DATA8B Advf_RQUE_data_area_adrs[32];
extern DATA8B Advf_INA_data_adrs[32];
extern DATA8B AnoNode_Test_INA_data_adrs[NODE_MAX][32];
extern DATA8B Advf_ARNA_sts_area_adrs[32];
extern DATA8B Advf_ARNA_pblock_sts_area_adrs[32];
extern DATA8B arna_par_area_adrs[32];
extern DATA8B arna_notread_par_area_adrs[32];
extern DATA8B arna_list_area_adrs[32];

// Node configuration: own node, node count, the nodes under test.
struct TEST_NODE_INFO {
  uint8_t flag[NODE_MAX];  // 0xff: the node is under test
  int32_t count;
};
extern int32_t Global_Node_number;
extern int32_t Node_info;
extern TEST_NODE_INFO Test_node_info;
extern uint8_t jid_use_flg[JID_MAX];      // owning core | 0x40 per job number
extern uint8_t test_gpspt_jid[NODE_MAX];  // non-zero: the node is usable
extern uint32_t Test_Gbc_num;             // count of global barriers

// Host images of each core's ARNA areas (card address = the area's address
// above + offset).  Copies that would not fit are not made.
constexpr size_t ARNA_PAR_AREA_BYTES = 0x20000;      // 1024 blocks of 128 bytes
constexpr size_t ARNA_NOTREAD_AREA_BYTES = 0x2800;   // 256 blocks of 40 bytes
constexpr size_t ARNA_LIST_AREA_BYTES = 0x10000;     // 32 lists of 2048 bytes
constexpr int ARNA_LIST_MAX = 1024;                  // addresses of one list
constexpr int ARNA_NOTREAD_MAX = 256;
extern uint8_t arna_par_area[32][ARNA_PAR_AREA_BYTES];
extern uint8_t arna_notread_area[32][ARNA_NOTREAD_AREA_BYTES];
extern uint8_t arna_list_area[32][ARNA_LIST_AREA_BYTES];
// The list of the current list block, and the not-read addresses (+4)
// recorded for the wait forms.
extern DATA8B arna_list[32][ARNA_LIST_MAX];
extern uint32_t arna_notread_list[32][ARNA_NOTREAD_MAX];

// ARNA command tables (command code in bits 23-16).
extern const uint32_t ina_cmd_data[16];
extern const uint32_t wdist_cmd_data[16];
extern const uint32_t tdist_cmd_data[16];
extern const uint32_t atomic_cmd_data[3];
extern const uint32_t sync2_cmd_data[8];
extern const uint32_t pblock_cmd_data[8];
extern const uint32_t p8bblock_cmd_data[8];
extern const uint32_t psyncb_cmd_data[4];
extern const uint32_t list_cmd_data[4];
extern const uint32_t or8b_cmd_data[1];

// Every table above back to 0 (for tests and a driver that starts over).
void node_tables_reset();

// ---------------------------------------------------------------------------
// Makers: LEA makers return LEA fields, LDS makers LDS fields; both leave the
// displacement in word1.
uint32_t lea_rna(int core);
uint32_t bf_lds_rna(int core);
uint32_t ran_node(int core);
uint32_t ran_disp(int core);
uint32_t ran_list_disp(int core);
uint32_t lea_arna(int core);
void set_arna_par_2dist(int core, uint32_t cmd);
void set_arna_par_list(int core, uint32_t cmd);
void set_arna_par_atomic(int core, uint32_t cmd);
void set_arna_par_8bblock(int core, uint32_t cmd);
void make_arna_par_2dist(int core, uint32_t cmd);
void make_arna_par_list(int core, uint32_t cmd);
void make_arna_par_atomic(int core, uint32_t cmd);
void make_arna_par_8bblock(int core, uint32_t cmd);
void arna_par_init(XYZD_MULTI* s);
void load_arna_data(char list, int core);
void make_arna_list(int core);
uint32_t bf_lds_dma(int core);
uint32_t bf_lds_sio(int core);
uint32_t lea_sio(int core);
uint32_t lea_lio(int core);
// The I/O routine form of a BSIC before targets e2 and f2: emits the BSIC.
void op_rx_001_io(uint32_t word, int core);
uint32_t lea_send(int core);
uint32_t bf_lds_send1(int core);
uint32_t bf_lds_send2(int core);
uint32_t bf_lds_send3(int core);
uint32_t lea_ret(int core);
uint32_t lea_sgbcf(int core);
uint32_t mk_ch_rand(int core);

// The INA unit size in bytes (the ina_sz byte count; 0 when not positive).
uint32_t ina_unit_size();
