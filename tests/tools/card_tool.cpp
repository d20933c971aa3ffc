// Developer tool: register and card-memory access on simulated cards through
// the card layer.  Commands run in one process, separated by ":" arguments:
//   card_tool [-n CARDS] CMD ARGS [: CMD ARGS ...]
//   read CARD CORE NAME           prints "NAME: value"
//   write CARD CORE NAME VALUE
//   memread CARD ADDR [MODE]      MODE 0: 2 MiB PCIATB pages (default), else 64 MiB
//   memwrite CARD ADDR VALUE [MODE]
//   checkinit                     every open card reports the initialised state
//   dump CARD CORE FILE
//   fault TEXT                    simulated-card faults (KXSIM_FAULT syntax)
// Numbers are decimal or 0x-hexadecimal.  Exit status 1 on a bad command.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kx_simcard.h"
#include "kxdl.h"
#include "wq_driver.h"
#include "wq_target.h"
#include "zr_node.h"

namespace {

bool number(const std::string& text, unsigned long long& out) {
  char* end = nullptr;
  out = std::strtoull(text.c_str(), &end, 0);
  return !text.empty() && *end == '\0';
}

int usage(const char* why) {
  std::fprintf(stderr, "card_tool: %s\n", why);
  return 1;
}

int run(const std::vector<std::string>& a, Node& cards) {
  unsigned long long n[4] = {};
  auto nums = [&](size_t from, size_t count) {
    for (size_t i = 0; i < count; ++i)
      if (from + i >= a.size() || !number(a[from + i], n[i])) return false;
    return true;
  };
  const std::string& cmd = a[0];
  if (cmd == "read" && a.size() == 4 && nums(1, 2)) {
    unsigned long long v = 0;
    read_svr_FPGA(a[3].c_str(), &v, static_cast<int>(n[1]), static_cast<int>(n[0]), 0);
    std::printf("%s: %016llx\n", a[3].c_str(), v);
    return 0;
  }
  if (cmd == "write" && a.size() == 5 && nums(1, 2) && number(a[4], n[2])) {
    write_svr_FPGA(a[3].c_str(), n[2], static_cast<int>(n[1]), static_cast<int>(n[0]), 0);
    return 0;
  }
  if (cmd == "memread" && (a.size() == 3 || a.size() == 4) && nums(1, a.size() - 1)) {
    unsigned long long v = 0;
    fpga_mem_read8B(n[1], &v, static_cast<int>(n[0]), static_cast<unsigned>(n[2]));
    std::printf("0x%016llx: %016llx\n", n[1], v);
    return 0;
  }
  if (cmd == "memwrite" && (a.size() == 4 || a.size() == 5) && nums(1, a.size() - 1)) {
    fpga_mem_write8B(n[1], n[2], static_cast<int>(n[0]), static_cast<unsigned>(n[3]));
    return 0;
  }
  if (cmd == "checkinit" && a.size() == 1) {
    const int ok = check_initialized(&cards);
    std::printf("%s\n", ok ? "initialized" : "not initialized");
    return ok ? 0 : 1;
  }
  if (cmd == "dump" && a.size() == 4 && nums(1, 2)) {
    fpga_dump(a[3].c_str(), static_cast<int>(n[1]), static_cast<int>(n[0]));
    return 0;
  }
  if (cmd == "fault" && a.size() == 2) return kxsim_set_faults(a[1].c_str()) ? 0 : 1;
  return usage(("bad command: " + cmd).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1, count = 1;
  if (argc > 2 && std::strcmp(argv[1], "-n") == 0) {
    count = std::atoi(argv[2]);
    first = 3;
    if (count < 1 || count > 8) return usage("-n takes 1-8 cards");
  }
  std::vector<std::vector<std::string>> commands(1);
  for (int i = first; i < argc; ++i) {
    if (std::strcmp(argv[i], ":") == 0)
      commands.emplace_back();
    else
      commands.back().push_back(argv[i]);
  }
  Node cards(0, "Exp", 0, 0);
  for (int c = 0; c < count; ++c) {
    char path[32];
    std::snprintf(path, sizeof path, "/dev/kxslot%d", c);
    wq_gFD[c] = kxdl_open_kx(path, -1);
    if (!wq_gFD[c]) return usage("cannot open a simulated card");
    cards.node_list.push_back(c);
  }
  if (preset_bars(&cards) != 1) return usage("cannot map the windows");
  int status = 0;
  for (const auto& c : commands) {
    if (c.empty()) {
      status = usage("empty command");
      break;
    }
    if ((status = run(c, cards)) != 0) break;
  }
  std::fflush(stdout);
  unmap_bars(&cards);
  for (int c = 0; c < count; ++c) kxdl_close_kx(wq_gFD[c]);
  kxsim_reset();
  return status;
}
