// pci_mmio stand-in: reads card memory of a card's BAR0 through the window
// bus and prints it, one 8-byte word a line ("0x<address>: <value>").
//
//   pci_mmio -f /dev/kxslotN -b0 -r -o 0xOFFSET -l 0xLENGTH
//
// Only this form is accepted (the card dump's); anything else is refused with
// status 2.  The card-memory window is resolved through the card's PCIATB in
// 64 MiB pages, so every card address can be read.  A simulated card belongs
// to the process that made it: read from here, it is this process's card.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "kx_window.h"
#include "kxdl.h"

namespace {

constexpr uint64_t PCIATB_ENTRY0 = 0x2000000;  // window 2: PCIATB entries
constexpr uint64_t PCIATBA = 0x2010000;        // window 2: the PCIATB page size (1: 64 MiB)
constexpr uint64_t ATB_PAGE_64M = 0x4000000;
constexpr uint64_t MAX_LENGTH = 0x10000000;  // a dump block is far smaller

int usage(const char* why) {
  std::fprintf(stderr, "pci_mmio: %s\nusage: pci_mmio -f /dev/kxslotN -b0 -r -o 0xOFFSET -l 0xLENGTH\n", why);
  return 2;
}

// "0x" and 1 to 16 hexadecimal digits, nothing else.
bool hex_number(const char* text, uint64_t* value) {
  if (std::strncmp(text, "0x", 2) != 0) return false;
  const char* digits = text + 2;
  const size_t n = std::strlen(digits);
  if (n == 0 || n > 16 || std::strspn(digits, "0123456789abcdefABCDEF") != n) return false;
  *value = std::strtoull(digits, nullptr, 16);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) return usage("wrong number of arguments");
  const std::string path = argv[2];
  if (std::strcmp(argv[1], "-f") != 0 || std::strcmp(argv[3], "-b0") != 0 || std::strcmp(argv[4], "-r") != 0 ||
      std::strcmp(argv[5], "-o") != 0 || std::strcmp(argv[7], "-l") != 0)
    return usage("only -f PATH -b0 -r -o OFFSET -l LENGTH is known");
  if (path.size() != 12 || path.compare(0, 11, "/dev/kxslot") != 0 || path[11] < '0' || path[11] > '7')
    return usage("the device is not /dev/kxslot0 to /dev/kxslot7");
  uint64_t offset = 0, length = 0;
  if (!hex_number(argv[6], &offset) || !hex_number(argv[8], &length))
    return usage("offset and length are 0x and hexadecimal digits");
  if (length > MAX_LENGTH || offset + length < offset) return usage("the range is too long");

  // What making a simulated card says is not part of what this prints.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int null_fd = open("/dev/null", O_WRONLY);
  if (saved >= 0 && null_fd >= 0) dup2(null_fd, STDOUT_FILENO);
  kxdl_handle_struct* h = kxdl_open_kx(path.c_str(), -1);
  std::fflush(stdout);
  if (saved >= 0) {
    dup2(saved, STDOUT_FILENO);
    close(saved);
  }
  if (null_fd >= 0) close(null_fd);
  if (!h) {
    std::fprintf(stderr, "pci_mmio: cannot open %s\n", path.c_str());
    return 1;
  }
  void* bar0 = kxw_map(h->fd, kxwin::BAR01_SIZE, kxwin::BAR01_OFFSET_DEV);
  void* bar2 = kxw_map(h->fd, kxwin::BAR2_SIZE, kxwin::BAR2_OFFSET);
  if (bar0 == MAP_FAILED || bar2 == MAP_FAILED) {
    std::fprintf(stderr, "pci_mmio: cannot map the windows of %s: %s\n", path.c_str(), std::strerror(errno));
    kxdl_close_kx(h);
    return 1;
  }
  kxw_store(bar2, PCIATBA, 1, 8);
  uint64_t frame = ~0ULL;
  for (uint64_t a = offset & ~7ULL; a < offset + length; a += 8) {
    const uint64_t page = a & ~(ATB_PAGE_64M - 1);
    const unsigned entry = static_cast<unsigned>((a / ATB_PAGE_64M) & 1);
    if (page != frame) {
      kxw_store(bar2, PCIATB_ENTRY0 + entry * 8, page | 0x10, 8);
      frame = page;
    }
    const uint64_t v = kxw_load(bar0, entry * ATB_PAGE_64M + (a & (ATB_PAGE_64M - 1)), 8);
    std::printf("0x%016llx: %016llx\n", static_cast<unsigned long long>(a), static_cast<unsigned long long>(v));
  }
  kxw_unmap(bar0, kxwin::BAR01_SIZE);
  kxw_unmap(bar2, kxwin::BAR2_SIZE);
  kxdl_close_kx(h);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
