// The card run of one case: the register and memory uploads, the start, the
// stop check and the close, the read-back of registers and test areas, and
// the host-memory DMA through the card's privileged engine that the bulk
// transfers use; the RTL-simulator twin of the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "wq_case_layout.h"
#include "wq_target.h"

namespace YAML {
class Node;
}
class Node;
class Memory;

// ---- register addresses by family --------------------------------------------
// The same addresses the register map gives for the formatted names, computed
// directly, so that the transfer loops (about half a million accesses per card
// and case) never format and scan a name.
namespace svra {
constexpr uint32_t B3 = 0x80000000u;
constexpr uint32_t K(int c) { return static_cast<uint32_t>(c) * 0x100000u; }
constexpr uint32_t C(int c) { return static_cast<uint32_t>(c) * 0x10000u | B3; }
// core user and system areas (space 2)
constexpr uint32_t USRCC(int c) { return K(c); }
constexpr uint32_t PMC(int c, int i) { return K(c) + 0x8 + 8u * i; }
constexpr uint32_t TMP_ICE(int c) { return K(c) + 0xB0; }
constexpr uint32_t PSW(int c) { return K(c) + 0x1000; }
constexpr uint32_t IC(int c) { return K(c) + 0x1010; }
constexpr uint32_t ICE(int c) { return K(c) + 0x1018; }
constexpr uint32_t VIXR(int c) { return K(c) + 0x1020; }
constexpr uint32_t VL(int c) { return K(c) + 0x1028; }
constexpr uint32_t SAR(int c) { return K(c) + 0x1030; }
constexpr uint32_t PMMR(int c) { return K(c) + 0x1038; }
constexpr uint32_t PMCR(int c, int i) { return K(c) + 0x1040 + 8u * i; }
constexpr uint32_t PVL32(int c) { return K(c) + 0x1060; }
constexpr uint32_t PVL16(int c) { return K(c) + 0x1068; }
constexpr uint32_t SR(int c, int i) { return K(c) + 0x1400 + 8u * i; }
constexpr uint32_t VM(int c, int m, int w) { return K(c) + 0x1800 + 32u * m + 8u * w; }
constexpr uint32_t VR(int c, int r, int e) { return K(c) + 0x40000 + 0x800u * r + 8u * e; }
constexpr uint32_t ATB(int c, int d, int e) { return K(c) + 0x80000 + 0x800u * d + 8u * e; }
constexpr uint32_t ATBD(int c, int d) { return K(c) + 0x90000 + 8u * d; }
constexpr uint32_t CRD(int c, int i) { return K(c) + 0x90100 + 8u * i; }
// core 4 KB and 60 KB areas (space 4)
constexpr uint32_t EXS(int c) { return C(c); }
constexpr uint32_t EXSRAR(int c) { return C(c) + 0x1000; }
constexpr uint32_t HCR(int c) { return C(c) + 0x1100; }
constexpr uint32_t JIDR(int c) { return C(c) + 0x4020; }
constexpr uint32_t DIDR(int c) { return C(c) + 0x4028; }
// node common area (space 2)
constexpr uint32_t PCIATB(int i) { return 0x2000000 + 8u * i; }
constexpr uint32_t PCIATBA = 0x2010000;
constexpr uint32_t DMAATB(int d, int e) { return 0x2040000 + 0x800u * d + 8u * e; }
constexpr uint32_t DMAATBD(int d) { return 0x20C0000 + 8u * d; }
constexpr uint32_t CR(int i) { return 0x2100000 + ((i >> 5) & 0x1F) * 0x1000u + (i & 0x1F) * 8u; }
// node register area (space 4)
constexpr uint32_t STM = 0x200000 | B3, SYNC = 0x200008 | B3, TPHBP = 0x200010 | B3, PCIRCVSYC = 0x200400 | B3;
constexpr uint32_t TPHT(int i) { return (0x200080 + 8u * i) | B3; }
constexpr uint32_t PCIEXC(int i) { return (0x202400 + 8u * i) | B3; }
constexpr uint32_t PCISYAR(int i) { return (0x270000 + 8u * i) | B3; }
constexpr uint32_t PCISYMR(int i) { return (0x270080 + 8u * i) | B3; }
constexpr uint32_t DMADESP(int d, int w) { return (0x208000 + 32u * d + 8u * w) | B3; }
constexpr uint32_t DMACTLP(int w) { return (0x20A000 + 8u * w) | B3; }
constexpr uint32_t DMADES(int ch, int d, int w) { return (0x210000 + 0x1000u * ch + 32u * d + 8u * w) | B3; }
constexpr uint32_t DMACTL(int ch, int w) { return (0x250000 + 0x1000u * (ch / 2) + 16u * (ch % 2) + 8u * w) | B3; }
constexpr uint32_t DMAJIDR(int ch) { return (0x250020 + 0x1000u * (ch / 2) + 8u * (ch % 2)) | B3; }
}  // namespace svra

// The word of the image that holds the register at a register address (bit 31:
// space 4, else space 2); null when the address lies in no area of the node.
uint64_t* svr_image_word(Node* node, uint32_t address);
// The image location of a card-side register address of DMA space kind 0
// (space 2) or 4 (space 4, also every other kind): its bytes up to the end of
// its area in *room; null when outside.
uint8_t* svr_image_place(Node* node, uint64_t address, int kind, uint64_t* room);
// One register access by address on a card, through the windows.
inline void svr_write(uint32_t address, uint64_t value, int card) {
  write_svr_FPGA(SVR_DIRECT, value, 0, card, address);
}
inline uint64_t svr_read(uint32_t address, int card) {
  unsigned long long v = 0;
  read_svr_FPGA(SVR_DIRECT, &v, 0, card, address);
  return v;
}
// A failure line of the card run: standard output and the run log.
void card_run_log_line(const char* line);

// ---- host-memory DMA through the card (privileged engine) ---------------------
void wq_vhm_dma(Node* node, unsigned long long adr, unsigned long long siz, unsigned char dir, unsigned char type);
// Queued entries (tests).
int wq_vhm_dma_queued();

// ---- register upload and read-back ---------------------------------------------
void svr_copy_to_device(Node* node);
void svr_copy_to_device_DMU(Node* node);
void svr_copy_to_device_VHMDMA(Node* node);
void svr_copy_from_device(Node* node, int readMode);
void svr_copy_from_device_DMU(Node* node);
void svr_copy_from_device_VHMDMA(Node* node);
int node_svr_copy_from_device(Node* node);
void is_stopped_FPGA_int(Node* node, int* stopped);
int memory_copy_from_device(Node* node, const YAML::Node& spec);
int memory_copy_from_device_sub(Node* node, const YAML::Node& spec);
// Forgets which image words the uploads translated (tests and a new run).
void svr_translation_forget();

// ---- memory upload and card clear ------------------------------------------------
int memory_copy_to_device(Node* node, const YAML::Node& unit, std::string name);
// Forgets what the upload keeps for the process (the parallel-mode PCIATB
// setting and the cards already sent in the cache test), as at start (tests).
void memory_copy_to_device_reset();
void clear_DUT(Node* node);
void clear_NODE(Node* node);
// Returns 1 when the first five privileged descriptors are idle, 0 when the
// bounded wait ran out.
int wait_pdma(Node* node);

// ---- test-area read-back -------------------------------------------------------
extern int anl_cnt;
void wq_if_mem_rd_imp(int card, Memory* mem, TEST_AREA_ADRS area, unsigned long long offset,
                      unsigned long long size);
void memory_copy_from_sim_WQ(int card, int core, int first);
unsigned long long virt2phys_WQ(unsigned long long address);
// Bytes of a core's branch trace that the read-back takes and the compare
// and the error report look at; with `address`, where the trace lies.
uint32_t chk_br_TOTAL_size(int core, DATA8B* address);
extern "C" void kxmem_new();
extern "C" void vhmem_new();
// The host-image refresh state (tests).
void memory_copy_from_sim_WQ_reset();

// ---- start, stop check and close -------------------------------------------------
extern int gCORE_stop_flag[8 * 18];
extern int gDMU_stop_flag[8];
void fpga_start(Node* node, const YAML::Node& unit, unsigned int* extra);
void set_dma_ctl(Node* node);
void is_stopped_FPGA(Node* node, int* stopped);
void fpga_close(Node* node);
// Writes EXS stopped into every core in use of every card whose flag is not
// yet set (after a time-out, before the read-back).
void fpga_stop_cores(Node* node);

// ---- the card run ------------------------------------------------------------------
struct my_tm {
  int64_t seconds;
  int64_t milliseconds;
};
my_tm* get_now_tm(std::FILE* f);
int64_t my_tm_cmptime(my_tm* later, my_tm* earlier);
// 1: every card ran to its end and passed the signature check when one was
// due; 0: a time-out or a failed signature check (the case is NG).
int fpga_do_sim(Node* node, unsigned int readMode, const YAML::Node& unit, std::string name, std::FILE* result,
                int kind, unsigned long long clockLimit, std::vector<int>& cards, unsigned int* extra);
// The poll sleep in microseconds now in force.
extern int WQ_usleep;
// The settings the run keeps for the process, read again on the next run (tests).
void fpga_do_sim_reset();

// ---- RTL-simulator run -------------------------------------------------------------
int rtlsim_do_sim(Node* node, unsigned int readMode, const YAML::Node& unit, std::string name, std::FILE* result,
                  int kind, unsigned long long clockLimit, std::vector<int>& cards, unsigned int* extra);
void ies_start(Node* node);
void is_stopped(Node* node, int* stopped);
