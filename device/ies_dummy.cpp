// Default RTL-simulator entry points: no simulation is attached, so each
// returns at once; the clock advance sleeps so that simulated time passes.
#include <unistd.h>

#include "ies_api.h"

extern "C" {
void set_ft_name(int, int) {}
void wave_on(int, int*) {}
void write_gs_SIMULATOR(void) {}
void kxmem_write8B(void) {}
void kxmem_read8B(unsigned long long, unsigned long long*, int) {}
void kxmem_write1B(unsigned long long, unsigned long long, int) {}
void kxmem_read1B(unsigned long long, unsigned long long*, int) {}
void vhmem_write1B(unsigned char*, unsigned char) {}
void vhmem_read1B(unsigned char*, unsigned long long*) {}
void write_svr_CORE(void) {}
void write_svr_multi_CORE(void) {}
void read_svr_CORE(void) {}
void read_svr_multi_CORE(void) {}
void write_svr_DMU(char*, unsigned long long) {}
void write_svr_DGU(char*, unsigned long long) {}
void write_node_svr(char*, unsigned long long) {}
void read_svr_DMU(char*, unsigned long long*) {}
void read_svr_DGU(char*, unsigned long long*) {}
void read_node_svr(char*, unsigned long long*) {}
void write_svr_n(void) {}
void read_svr_n(void) {}
void write_svr_n_multi(void) {}
void read_svr_n_multi(void) {}
void write_node_svr_n(void) {}
void read_node_svr_n(void) {}
void advance_clock(int milliseconds) {
  if (milliseconds > 0) ::usleep(static_cast<useconds_t>(milliseconds) * 1000);
}
void is_stopped_multi_CORE(int, int*) {}
void is_stopped_CORE(void) {}
void is_stopped_DMU(int*) {}
void check_health_multi_CORE(int, int*) {}
void check_health_CORE(void) {}
void check_health_DMU(void*) {}
void ies_start_CORE(void) {}
void sim_start_nCORE(unsigned long long, int) {}
void ies_start_multi_CORE(unsigned long long, int) {}
void ies_start_DMU(void) {}
void llc_sram_clear(void) {}
// No simulation holds a cache, so it is always clear: the monitor's stop
// check then asks for no clear.
int is_sram_clear(void) { return 1; }
void ius_set_array_value(unsigned long long* array, int index, unsigned long long value) { array[index] = value; }
unsigned long long ius_get_array_value(unsigned long long* array, int index) { return array[index]; }
}
