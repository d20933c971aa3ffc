// Entry points of an RTL simulation of the card (C linkage).  A simulator-side
// library supplies them; the defaults linked here return at once and leave
// their outputs as they are, except advance_clock, which sleeps.
#pragma once

#include <cstdint>

extern "C" {
// Gives the device code plain functions through which it sets up, feeds, starts and polls a
// simulated card. Results come back through pointers, and the linked defaults do not write through
// them, so a caller sets each output variable before the call and reads its own value back when no
// simulator is attached. C linkage rules out overloads, which is why the per-unit and multi-core
// variants need names of their own.
void set_ft_name(int ft, int unit);
void wave_on(int level, int* status);
void write_gs_SIMULATOR(void);
void kxmem_write8B(void);
void kxmem_read8B(unsigned long long address, unsigned long long* value, int card);
// The default card 0 is filled in by the C++ compiler at the call, so a supplying library still
// receives three arguments.
void kxmem_write1B(unsigned long long address, unsigned long long value, int card = 0);
void kxmem_read1B(unsigned long long address, unsigned long long* value, int card = 0);
void vhmem_write1B(unsigned char* host_address, unsigned char value);
void vhmem_read1B(unsigned char* host_address, unsigned long long* value);
void write_svr_CORE(void);
void write_svr_multi_CORE(void);
void read_svr_CORE(void);
void read_svr_multi_CORE(void);
void write_svr_DMU(char* name, unsigned long long value);
void write_svr_DGU(char* name, unsigned long long value);
void write_node_svr(char* name, unsigned long long value);
void read_svr_DMU(char* name, unsigned long long* value);
void read_svr_DGU(char* name, unsigned long long* value);
void read_node_svr(char* name, unsigned long long* value);
void write_svr_n(void);
void read_svr_n(void);
void write_svr_n_multi(void);
void read_svr_n_multi(void);
void write_node_svr_n(void);
void read_node_svr_n(void);
void advance_clock(int milliseconds);
void is_stopped_multi_CORE(int core, int* stopped);
void is_stopped_CORE(void);
void is_stopped_DMU(int* stopped);
void check_health_multi_CORE(int core, int* status);
void check_health_CORE(void);
void check_health_DMU(void* status);
void ies_start_CORE(void);
void sim_start_nCORE(unsigned long long exs, int core);
void ies_start_multi_CORE(unsigned long long exs, int core);
void ies_start_DMU(void);
void llc_sram_clear(void);
int is_sram_clear(void);
// The linked default stores into the caller's array without a bounds check, so index must lie
// inside it.
void ius_set_array_value(unsigned long long* array, int index, unsigned long long value);
unsigned long long ius_get_array_value(unsigned long long* array, int index);
}
