// The card dump: a debugging snapshot of one core's registers, the card's
// translation tables and communication registers, the instruction memory at
// the core's IC and the unit's physical card-memory ranges, in one text file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "kx_device.h"
#include "kx_regmap.h"
#include "zr_util.h"

// Writes a text snapshot for debugging a core. device_dump opens the file and feeds formatted
// register names to device_dump_sub, which finds the window and prints one line per register.
// Memory blocks follow, copied from the output of a pci_mmio child process or, if that fails, read
// through read_bar01. The child inherits this environment.
extern char** environ;

namespace {

// 768 bytes, which is 96 words of 8 bytes when the block is read through the window.
constexpr uint64_t kInstructionBytes = 0x300;

std::string device_node(int card) {
  char path[32];
  std::snprintf(path, sizeof path, "/dev/kxslot%1d", card);
  return path;
}

// Runs argv (no shell) with its standard output copied line by line into
// out.  -1 with *why when it could not be started, else its exit status (-2
// when it did not end normally).
int run_copying(const std::vector<std::string>& argv, FILE* out, std::string* why) {
  // The child writes into the pipe and the parent copies from it until end of file, then collects
  // the exit status. Output copied before a failure stays in out.
  int fds[2];
  if (pipe(fds) != 0) {
    *why = std::strerror(errno);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child the write end becomes standard output and both original descriptors are closed,
  // so its standard output is the one remaining handle on the pipe.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which outlive the spawn call. The cast is needed
  // because the interface takes non-const pointers; the closing nullptr ends the list.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // The program is searched for in PATH. Failure is reported as the returned error number, not
  // through errno, so rc is what is turned into text.
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its own write end, or the reads below would not see end of file after the
  // child exits.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    *why = std::strerror(rc);
    return -1;
  }
  // Once fdopen succeeds the stream owns the descriptor and fclose closes it; otherwise it is
  // closed by hand.
  FILE* in = fdopen(fds[0], "r");
  if (in) {
    char line[256];
    while (std::fgets(line, sizeof line, in)) std::fputs(line, out);
    std::fclose(in);
  } else {
    close(fds[0]);
  }
  int status = 0;
  // A signal may interrupt the wait, which is then repeated. The child is waited for even when its
  // output could not be read, so it does not stay behind as a zombie.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

}  // namespace

// A name the register map does not know ends the program through abend, so the names built in
// device_dump must all be in the map.
void Device::device_dump_sub(FILE* file, char* name, int core, int card) {
  uint32_t offset = 0;
  bool bar4 = false;
  // The window is the one the register map puts the name in.
  if (!kx_regmap_lookup(name, core, KX_REGMAP_DEVICE, &offset, &bar4)) {
    err("DRK: [Error] cannot translate %s to GS addr.\n", name);
    abend(1);
  }
  // Starts at 0 so that a read which leaves the value alone prints zeros rather than stack
  // contents.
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
  // One buffer serves for the names, since device_dump_sub uses the name before the next call
  // overwrites it. Formats with fewer than two conversions ignore the surplus arguments.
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
  // By far the longest part: 256 directory registers and 256 x 256 = 65536 table entries, each
  // read and printed separately.
  for (int d = 0; d <= 255; ++d) {
    reg("DMAATBD%03d", d, 0);
    for (int e = 0; e <= 255; ++e) reg("DMAATB%03d_%03d", d, e);
  }
  for (int i = 0; i <= 4095; ++i) reg("PCIATB%04d", i, 0);
  for (int i = 0; i <= 1023; ++i) reg("P_CR%04d", i, 0);

  // A block is what pci_mmio prints for it; without the command, the card's
  // memory window read 8 bytes at a time, one word a line ("address: value").
  auto memory_block = [&](uint64_t address, uint64_t length) {
    char offset[24], size[16];
    std::snprintf(offset, sizeof offset, "0x%016llx", static_cast<unsigned long long>(address));
    std::snprintf(size, sizeof size, "0x%08lx", static_cast<unsigned long>(length));
    std::string why;
    // For a card number out of range no command is run; the comma expression stores the reason and
    // yields -1, which leads to the window read below.
    const int rc = card >= 0 && card < devwin::MAX_CARDS
                       ? run_copying({pci_mmio_program, "-f", device_node(card), "-b0", "-r", "-o", offset, "-l", size},
                                     out, &why)
                       : (why = "no card " + std::to_string(card), -1);
    // Status 0 means the block is complete. Otherwise the file gets a line with the reason and
    // then the window's contents, possibly after partial output of the command.
    if (rc == 0) return;
    char line[256];
    if (rc == -1)
      std::snprintf(line, sizeof line, "DRK: [Info] %s cannot be run (%s); the block is read through the card's memory window.\n",
                    pci_mmio_program.c_str(), why.c_str());
    else
      std::snprintf(line, sizeof line,
                    "DRK: [Error] %s ended with status %d; the block is read through the card's memory window.\n",
                    pci_mmio_program.c_str(), rc);
    std::fputs(line, out);
    mes("%s", line);
    // Reads start at the 8-byte boundary at or below the address. Address 0x1005 with length 8
    // ends at 0x100D, so the words at 0x1000 and 0x1008 are printed.
    const uint64_t first = address & ~7ULL;
    const uint64_t end = address + length;
    for (uint64_t a = first; a < end; a += 8) {
      uint64_t v = 0;
      read_bar01(a, &v, card, 8, 0, 0);
      std::fprintf(out, "0x%016llx: %016llx\n", static_cast<unsigned long long>(a), static_cast<unsigned long long>(v));
    }
  };

  uint64_t ic = 0;
  // The value read from IC becomes the block's address as it stands; ic remains 0 if the read does
  // not set it.
  read_bar(devwin::BAR2, "IC", &ic, core, card, 4, 0, 8);
  std::fprintf(out, "INSTRUCTION\n");
  memory_block(ic, kInstructionBytes);

  // A unit that is missing or not a map yields an empty node, and the loop below then skips both
  // sections.
  const YAML::Node mem = unit && unit.IsMap() ? unit["P_KXMEM"] : YAML::Node();
  for (const char* section : {"INIT", "EXPD"}) {
    if (!mem || !mem.IsMap() || !mem[section]) continue;
    std::fprintf(out, "P_KXMEM:%s \n\n", section);
    const YAML::Node entries = mem[section];
    if (!entries.IsSequence()) continue;
    for (const YAML::Node& entry : entries) {
      // Entries without an address or a size are passed over, and the dump goes on with the next.
      if (!entry.IsMap() || !entry["addr"] || !entry["size"]) continue;
      std::string text = entry["addr"].as<std::string>();
      strReplace(text, "<", "");
      strReplace(text, ">", "");
      // Each core has its own 0x10000000 stretch, and the low four bits are dropped. For core 2 an
      // entry "<1008>" is dumped from 0x20001000; a size of 0x20 becomes a length of 0x28.
      const uint64_t address = static_cast<uint64_t>(core) * 0x10000000ULL + (str2data(text) & ~0xfULL);
      const uint64_t length = str2data(entry["size"].as<std::string>()) + 8;
      // The command is written into the file ahead of its output, so it is there even when the
      // command could not be run.
      std::fprintf(out, "pci_mmio -f %s -b0 -r -o 0x%016llx -l 0x%08lx\n", device_node(card).c_str(),
                   static_cast<unsigned long long>(address), static_cast<unsigned long>(length));
      memory_block(address, length);
    }
  }
  std::fclose(out);
}
