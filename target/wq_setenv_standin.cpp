// The numeric switch parser, for builds without the layout side's own.  The
// layout side's definition replaces this weak one; the parse rules are the
// same (decimal with KB/MB/GB/B, 0x-hexadecimal with '_', OFF/FALSE/NO/NONE/
// NULL 0, other words 1), without the DMA-log line.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wq_layout.h"

__attribute__((weak)) uint64_t dma_wq_setenv(const char* name, uint64_t def) {
  const char* raw = std::getenv(name);
  if (!raw) return def;
  std::string v = raw;
  for (char& c : v) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const bool hex = v.size() > 2 && raw[0] == '0' && raw[1] == 'x';
  if (!std::isdigit(static_cast<unsigned char>(raw[0])) || (raw[0] == '0' && raw[1] == 'x' && v.size() == 2)) {
    for (const char* zero : {"OFF", "FALSE", "NO", "NONE", "NULL"})
      if (v == zero) return 0;
    return 1;
  }
  uint64_t value = 0;
  if (hex) {
    for (size_t i = 2; i < v.size(); ++i) {
      const char c = v[i];
      if (c == '_') continue;
      if (!std::isxdigit(static_cast<unsigned char>(c))) return 1;
      value = value * 16 + static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'A' + 10);
    }
    return value;
  }
  size_t i = 0;
  while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) value = value * 10 + static_cast<uint64_t>(v[i++] - '0');
  const std::string rest = v.substr(i);
  if (rest.empty() || rest == "B") return value;
  if (rest == "KB") return value << 10;
  if (rest == "MB") return value << 20;
  if (rest == "GB") return value << 30;
  return 1;
}
