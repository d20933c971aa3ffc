// The initial data of a case: per core slot the opcode lottery list, the
// fixed- and floating-point memory data, the list vectors and the register
// image, then the host-memory data, the DMA descriptor test and the
// host-memory-access base of every core.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "init_common.h"
#include "layout_fatal.h"
#include "wq_case_layout.h"
#include "wq_dma.h"
#include "wq_gen.h"
#include "wq_inst.h"

using namespace initd;

uint8_t First_inst_tbl[32][FIRST_INST_MAX];
// How many leading entries of the core's list are valid; the rest may be left from an earlier
// case.
int32_t First_inst_num[32];
// Held as 32-bit words, while the INIT_MEM_ offsets count bytes; hence the division by 4 wherever
// an area is addressed.
uint32_t Init_memory_data[32][INIT_MEM_BLOCK / 4];

// Falls back to slot 0 if the card's master number is outside 0-31, so the result can be used as
// an index.
int init_master_core() {
  const int m = Ap_info[nd_first & 7].master;
  return m >= 0 && m < 32 ? m : 0;
}
// A copying core takes what the master's slot holds at that moment, so the master's data must
// already be made.
bool init_copying(int core) { return yes(Parameter.sm_ins) && core != init_master_core(); }

// Returns one of the n values passed, picked by a random index. The arguments must be unsigned and
// at least n in number, because va_arg cannot check either. With n of 0 or less, no random number
// is drawn.
unsigned chooseOne(int core, int n, ...) {
  if (n <= 0) return 0;
  const unsigned k = get_rand(static_cast<unsigned>(n - 1), core);
  va_list ap;
  va_start(ap, n);
  unsigned v = 0;
  for (unsigned i = 0; i <= k; ++i) v = va_arg(ap, unsigned);
  va_end(ap);
  return v;
}

// Writes each opcode as often as its weight, so an even pick from the list follows the weights:
// weight 2 for opcode 5 and 1 for opcode 9 give 5, 5, 9. Slots 0, 8, 16 and 24 share one weight
// column.
void Make_First_Inst(int core) {
  if (init_copying(core)) {
    const int m = init_master_core();
    First_inst_num[core] = First_inst_num[m];
    std::memcpy(First_inst_tbl[core], First_inst_tbl[m], sizeof(First_inst_tbl[core]));
    return;
  }
  // The weights must fit the list; a larger sum would write past it.
  uint32_t sum = 0;
  for (int op = 0; op < 256; ++op) sum += test_inst_tbl[op].weight[core & 7];
  if (sum > static_cast<uint32_t>(FIRST_INST_MAX))
    layout_fatal("@@@ ERROR opcode weights of core %d sum to %u, more than the %d entries of its list %s:%s(%d) @@@\n",
                 core, sum, FIRST_INST_MAX, "Make_First_Inst", "FST_DMK", __LINE__);
  int n = 0;
  for (int op = 0; op < 256; ++op)
    for (unsigned w = 0; w < test_inst_tbl[op].weight[core & 7]; ++w) First_inst_tbl[core][n++] = static_cast<uint8_t>(op);
  First_inst_num[core] = n;
}

void Make_Random_Data(int core) {
  uint32_t seed = *cell(core);
  if (const char* f = std::getenv("WQ_force_seed_Make_Random_Data")) {
    // Read as decimal, so a value written as 0x10 counts as 0.
    seed = static_cast<uint32_t>(std::strtol(f, nullptr, 10));
    std::printf("_WQenv_ ap_number=%02d seed=0x%08x(%d) WQ_force_seed_Make_Random_Data", core, seed,
                static_cast<int>(seed));
    std::printf(" %s:%s(%d)\n", "Make_Random_Data", "FST_DMK", __LINE__);
  }
  // Counted in words: 0x10000 is 256 KiB, 0x18000 is 384 KiB.
  const uint32_t count = Parameter.dat_sz == pv::MB8 ? 0x10000 : 0x18000;
  uint32_t* w = Init_memory_data[core];
  // A copying core draws nothing, so its starting seed goes back into its cell unchanged.
  uint32_t x = seed;
  if (init_copying(core)) {
    std::memcpy(w, Init_memory_data[init_master_core()], count * 4);
  } else {
    x = wq_rand_fill(w, count, x);
  }
  *cell(core) = x;
}

void Make_Float_Data(int core) {
  uint32_t x = wq_rand_step(*cell(core));
  if (FLOAT_SHOW) std::printf("flt_md=%x\n", Parameter.flt_md);
  const uint8_t md = Parameter.flt_md;
  // -1 means plain random words. For the three FLT modes, bits 23, 22 and 21 are tried in turn and
  // the first one set picks the range: x = 0x400300 has bit 22 set and gives 3 + 1 = 4. If none is
  // set, -1 stays.
  int32_t e = -1;
  if (md == pv::FLT4B || md == pv::FLT8B || md == pv::FLT16B) {
    if (x & 0x800000u)
      e = static_cast<int32_t>(((x & GetFloatExpMax(0)) >> 8) + 1);
    else if (x & 0x400000u)
      e = static_cast<int32_t>(((x >> 8) & 0xf) + 1);
    else if (x & 0x200000u)
      e = static_cast<int32_t>(((x >> 8) & 7) + 1);
  }
  flt_expctl[core] = e;
  if (FLOAT_SHOW) std::printf("float_expctl[%d]:0x%08x\n", core, static_cast<uint32_t>(e));

  const uint32_t count = Parameter.dat_sz == pv::K256 || Parameter.dat_sz == pv::MB8 ? 0x10000 : 0x8000;
  uint32_t* area = Init_memory_data[core] + INIT_MEM_FLT / 4;
  if (init_copying(core)) {
    std::memcpy(area, Init_memory_data[init_master_core()] + INIT_MEM_FLT / 4, count * 4);
  } else {
    if (FLOAT_SHOW) std::printf("--- FLOAT MEM DATA ---\n");
    uint32_t pos = 0;
    // Without tracing, plain words are filled in one go, and pos = count makes the loop below do
    // nothing.
    if (e == -1 && !FLOAT_SHOW) {
      x = wq_rand_fill(area, count, x);
      pos = count;
    }
    for (uint32_t i = pos; i < count; ++i) {
      x = wq_rand_step(x);
      if (e == -1) {
        area[pos++] = x;
        if (FLOAT_SHOW) {
          float f;
          std::memcpy(&f, &x, 4);
          std::printf("FLT %x %x %08x %e \n", x >> 31, (x >> 23) & 0xff, x, static_cast<double>(f));
        }
        continue;
      }
      // Bit 23 of the draw becomes the sign, and bit 22 picks the large or the small exponent; the
      // mantissa comes from a second draw.
      area[pos] = ((x >> 23) & 1u) << 31 | ((x & 0x400000u) ? GetFloatExpLarge(x, core) : GetFloatExpSmall(x, core));
      x = wq_rand_step(x);
      const int k = SetFloatMantissa(x, core, &area[pos]);
      // k is the number of further words used by this value. With the loop's own step, i and pos
      // both move on by k + 1 and stay equal.
      i += static_cast<uint32_t>(k);
      pos += static_cast<uint32_t>(k) + 1;
    }
  }
  *cell(core) = x;
}

// The low three bits of the constants are clear, which keeps offsets at multiples of 8; 0x78
// allows 0 to 120, the last 8-byte element within 128 bytes.
uint32_t list_vector_mask(int core) {
  switch (Parameter.dat_sz) {
    case pv::B128: return 0x78;
    case pv::KB1: return 0x3f8;
    case pv::KB16: return 0x3ff8;
    case pv::KB64: return 0xfff8;
    case pv::K128: return 0x1fff8;
    case pv::K256: return 0x3fff8;
    default: return 0x7ffff8u - static_cast<uint32_t>(xyzd_multi[core].disp_base);
  }
}

// Fills both list areas in 512 blocks of 32 words, 64 KiB each. SPCL makes all blocks compressed,
// NOM draws for each block with two of four outcomes normal, and other settings make all normal.
void Make_List_Data(int core) {
  const uint32_t mask = list_vector_mask(core);
  uint32_t* fix = Init_memory_data[core] + INIT_MEM_FIX_LIST / 4;
  uint32_t* flt = Init_memory_data[core] + INIT_MEM_FLT_LIST / 4;
  const int m = init_master_core();
  const uint32_t* mfix = Init_memory_data[m] + INIT_MEM_FIX_LIST / 4;
  const uint32_t* mflt = Init_memory_data[m] + INIT_MEM_FLT_LIST / 4;
  const uint8_t cm = Parameter.comprs;
  uint32_t sel = *cell(core);
  for (int j = 0; j < 512; ++j) {
    const int o = j * 32;  // 16 entries of two words
    bool normal;
    if (cm == pv::SPCL) {
      normal = false;
    } else if (cm == pv::NOM) {
      sel = wq_rand_step(sel);
      normal = (sel & 3) >= 2;
    } else {
      normal = true;
    }
    if (normal)
      Make_Normal_List(fix + o, flt + o, mfix + o, mflt + o, mask, core);
    else
      Make_Compress_List(fix + o, flt + o, mfix + o, mflt + o, mask, core);
  }
  // Only NOM advanced sel; in the other modes, writing it back would undo changes made to the cell
  // meanwhile.
  if (cm == pv::NOM) *cell(core) = sel;
}

// The steps for a core draw from the same seed cell, so changing their order changes the data a
// given seed produces. The DMA and QFSIM data follow once all slots are done, and S13 comes last
// in a loop of its own.
void First_Data_Make() {
  const int slots = yes(Parameter.mul_md) ? 1 : 32;
  for (int core = 0; core < slots; ++core) {
    Make_First_Inst(core);
    Make_Random_Data(core);
    if (std::getenv("WQ_FLOAT_SHOW") != nullptr) FLOAT_SHOW = 1;
    Make_Float_Data(core);
    vec_ratio[core] = 0xff;
    Make_List_Data(core);
    Make_SREG_Data(core);
    Make_CR_Data(core);
    Make_VL_VIXR_Data(core);
    Make_EX_Data(core);
    Make_VX_Data(core);
    Make_VE_Data(core);
    Make_FPEC_Data(core);
    Make_USRCC_Data(core);
    Make_SAR_Data(core);
    Make_DIDR_Data(core);
    Make_STM_Data(core);
    Make_IC_Long_Data(core);
    Make_QFSIM_Reg_Data(core);
    Make_PMMR_Data(core);
    Make_PMCR_Data(core);
  }
  Make_DMA_Data();
  Make_QFSIM_Data();
  for (int core = 0; core < slots; ++core) Make_S13_Data(core);
}
