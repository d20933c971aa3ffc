// Test fixture of the test layout and initial data; see layout_fixture.h.
#include "layout_fixture.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wq_gen.h"
#include "wq_inst.h"
#include "wq_parm.h"

uint8_t First_inst_tbl[32][FIRST_INST_MAX];
int32_t First_inst_num[32];
int32_t HMA_MODE[32];
char RegHug_md2[32];
char Reg256_md2[32];
AP_INIT_REGS InitialApRegDataArea[32];

void layout_fixture_reset() {
  std::memset(First_inst_tbl, 0, sizeof(First_inst_tbl));
  std::memset(First_inst_num, 0, sizeof(First_inst_num));
  std::memset(HMA_MODE, 0, sizeof(HMA_MODE));
  std::memset(RegHug_md2, 'N', sizeof(RegHug_md2));
  std::memset(Reg256_md2, 'N', sizeof(Reg256_md2));
  std::memset(InitialApRegDataArea, 0, sizeof(InitialApRegDataArea));
}

namespace {
void set_reg(AP_INIT_REGS& img, int n, uint64_t v) {
  img.sreg[n].hi = static_cast<uint32_t>(v >> 32);
  img.sreg[n].lo = static_cast<uint32_t>(v);
}
uint32_t step(int core) { return gen_draw(core); }
}  // namespace

void First_Data_Make() {
  for (int core = 0; core < 32; ++core) {
    // Lottery list: every opcode as often as its weight for core & 7.
    int n = 0;
    for (int op = 0; op < 256; ++op)
      for (int w = 0; w < test_inst_tbl[op].weight[core & 7] && n < FIRST_INST_MAX; ++w)
        First_inst_tbl[core][n++] = static_cast<uint8_t>(op);
    First_inst_num[core] = n;
    if (core >= 18) continue;

    xyzd_multi[core].disp_base = static_cast<int32_t>(step(core) & 0x7fff);

    AP_INIT_REGS& img = InitialApRegDataArea[core];
    std::memset(&img, 0, sizeof(img));
    const uint64_t off = static_cast<uint64_t>(core) * 0x1000000ull;
    set_reg(img, 0, kFixProgram + off);
    set_reg(img, 1, kFixProgram + off);
    set_reg(img, 2, kFixBranch + off);
    set_reg(img, 3, kFixBranch + off);
    set_reg(img, 4, kFixFixData + off);
    set_reg(img, 5, kFixFixData + off);
    set_reg(img, 6, kFixFltData + off);
    set_reg(img, 7, kFixFltData + off);
    set_reg(img, 8, 0x100a00000ull + off);
    set_reg(img, 9, 0x100b00000ull + off);
    set_reg(img, 10, 0x100c00000ull + off);
    set_reg(img, 11, kFixProgram + off);
    set_reg(img, 12, kFixProgram + off + 0xffffff);
    set_reg(img, 13, 0x200000000ull + off);
    set_reg(img, 14, static_cast<uint64_t>(static_cast<uint32_t>(Parameter.vlr_in)));
    // S15/S16 loop counters and S25-S31 stay 0.
    set_reg(img, 17, 0x100d00000ull + off);
    for (int r = 18; r <= 24; ++r) set_reg(img, r, (step(core) & 0xff) * 8);
    set_reg(img, 29, 0x100e00000ull + off);
    for (int r = 32; r < 64; ++r) set_reg(img, r, (static_cast<uint64_t>(step(core)) << 32) | step(core));
    img.vl = static_cast<uint16_t>((Parameter.vlr_in & 0x3ff) << 6);
    img.vixr = static_cast<uint8_t>((step(core) & 0x3f) << 2);
    for (int d = 0; d < 32; ++d) img.ptno[d] = 0x2u | (static_cast<uint32_t>(d) << 21);
  }
}

uint64_t dma_wq_setenv(const char* name, uint64_t def) {
  const char* v = std::getenv(name);
  if (v == nullptr) return def;
  std::string t(v);
  std::string up;
  for (char c : t) up += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  uint64_t val = 1;
  if (up == "OFF" || up == "FALSE" || up == "NO" || up == "NONE" || up == "NULL") {
    val = 0;
  } else if (up.rfind("0X", 0) == 0) {
    uint64_t x = 0;
    bool ok = up.size() > 2;
    for (size_t i = 2; i < up.size() && ok; ++i) {
      char c = up[i];
      if (c == '_') continue;
      if (std::isxdigit(static_cast<unsigned char>(c)))
        x = x * 16 + static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'A' + 10);
      else
        ok = false;
    }
    val = ok ? x : 1;
  } else {
    size_t i = 0;
    uint64_t x = 0;
    while (i < up.size() && std::isdigit(static_cast<unsigned char>(up[i]))) x = x * 10 + static_cast<uint64_t>(up[i++] - '0');
    std::string suf = up.substr(i);
    if (i == 0) val = 1;
    else if (suf.empty() || suf == "B") val = x;
    else if (suf == "KB") val = x << 10;
    else if (suf == "MB") val = x << 20;
    else if (suf == "GB") val = x << 30;
    else val = 1;
  }
  std::printf("_force_ %s=%s 0x%016llx(%llu) %s:%s(%d)\n", name, v, static_cast<unsigned long long>(val),
              static_cast<unsigned long long>(val), "dma_wq_setenv", __FILE__, __LINE__);
  return val;
}
