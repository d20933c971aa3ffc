// The card dump: a debugging snapshot of one core's registers, the card's
// translation tables and communication registers, the instruction memory at
// the core's IC and the unit's physical card-memory ranges, in one text file.
#include <cstdio>
#include <string>

#include "kx_device.h"
#include "kx_regmap.h"
#include "zr_util.h"

namespace {

constexpr uint64_t kInstructionBytes = 0x300;

std::string device_node(int card) {
  char path[32];
  std::snprintf(path, sizeof path, "/dev/kxslot%1d", card);
  return path;
}

}  // namespace

void Device::device_dump_sub(FILE* file, char* name, int core, int card) {
  uint32_t offset = 0;
  bool bar4 = false;
  // The window is the one the register map puts the name in.
  if (!kx_regmap_lookup(name, core, KX_REGMAP_DEVICE, &offset, &bar4)) {
    err("DRK: [Error] cannot translate %s to GS addr.\n", name);
    abend(1);
  }
  uint64_t value = 0;
  read_bar(bar4 ? devwin::BAR4 : devwin::BAR2, name, &value, core, card, 4, 0, 8);
  std::fprintf(file, "%s: %016llx\n", name, static_cast<unsigned long long>(value));
}

void Device::device_dump(char* file, int core, int card, const YAML::Node& unit) {
  FILE* out = std::fopen(file, "w");
  if (!out) {
    err("DRK: [Error] cannot open dump file %s\n", file);
    return;
  }
  char name[32];
  auto reg = [&](const char* fmt, int a, int b) {
    std::snprintf(name, sizeof name, fmt, a, b);
    device_dump_sub(out, name, core, card);
  };
  reg("PCIATBA", 0, 0);
  reg("USRCC", 0, 0);
  for (int i = 0; i <= 20; ++i) reg("PMC%02d", i, 0);
  for (const char* r : {"PSW", "EXS", "IC", "ICE", "VIXR", "VL", "PVL32", "PVL16", "SAR", "PMMR"}) reg(r, 0, 0);
  for (int i = 0; i <= 3; ++i) reg("PMCR%01d", i, 0);
  for (int i = 0; i <= 15; ++i) reg("TPHT%02d", i, 0);
  for (int i = 0; i <= 63; ++i) reg("SR%02d", i, 0);
  for (int i = 0; i <= 3; ++i) reg("CRD%02d", i, 0);
  for (int d = 0; d <= 255; ++d) {
    reg("DMAATBD%03d", d, 0);
    for (int e = 0; e <= 255; ++e) reg("DMAATB%03d_%03d", d, e);
  }
  for (int i = 0; i <= 4095; ++i) reg("PCIATB%04d", i, 0);
  for (int i = 0; i <= 1023; ++i) reg("P_CR%04d", i, 0);

  // Memory is read through the card's memory window, 8 bytes at a time, and
  // written one word a line: "address: value".
  auto memory_block = [&](uint64_t address, uint64_t length) {
    const uint64_t first = address & ~7ULL;
    const uint64_t end = address + length;
    for (uint64_t a = first; a < end; a += 8) {
      uint64_t v = 0;
      read_bar01(a, &v, card, 8, 0, 0);
      std::fprintf(out, "0x%016llx: %016llx\n", static_cast<unsigned long long>(a), static_cast<unsigned long long>(v));
    }
  };

  uint64_t ic = 0;
  read_bar(devwin::BAR2, "IC", &ic, core, card, 4, 0, 8);
  std::fprintf(out, "INSTRUCTION\n");
  memory_block(ic, kInstructionBytes);

  const YAML::Node mem = unit && unit.IsMap() ? unit["P_KXMEM"] : YAML::Node();
  for (const char* section : {"INIT", "EXPD"}) {
    if (!mem || !mem.IsMap() || !mem[section]) continue;
    std::fprintf(out, "P_KXMEM:%s \n\n", section);
    const YAML::Node entries = mem[section];
    if (!entries.IsSequence()) continue;
    for (const YAML::Node& entry : entries) {
      if (!entry.IsMap() || !entry["addr"] || !entry["size"]) continue;
      std::string text = entry["addr"].as<std::string>();
      strReplace(text, "<", "");
      strReplace(text, ">", "");
      const uint64_t address = static_cast<uint64_t>(core) * 0x10000000ULL + (str2data(text) & ~0xfULL);
      const uint64_t length = str2data(entry["size"].as<std::string>()) + 8;
      std::fprintf(out, "pci_mmio -f %s -b0 -r -o 0x%016llx -l 0x%08lx\n", device_node(card).c_str(),
                   static_cast<unsigned long long>(address), static_cast<unsigned long>(length));
      memory_block(address, length);
    }
  }
  std::fclose(out);
}
