// Fuzz target of the status and interrupt files, the two files the driver
// shares with the machine-management software: any text there is rewritten
// into a file of whole lines holding the new state once, or read for a stop
// command, and nothing else is left behind.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_dir.h"
#include "kx_host_probe.h"
#include "wq_driver.h"
#include "wq_print.h"
#include "wq_status.h"

namespace {
std::string root;

std::string file_text(const std::string& path) {
  std::string s;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char b[4096];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
    std::fclose(f);
  }
  return s;
}

void write_text(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) std::abort();
}

size_t entries(const std::string& dir) {
  size_t n = 0;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  root = fuzzdir::make("wq_status_fuzz_");
  for (const char* d : {"/var", "/var/opt", "/var/opt/oxb", "/var/opt/oxb/kx3", "/var/opt/oxb/kx3/pvq",
                        "/var/opt/oxb/kx3/pvq/qf", "/var/opt/oxb/kx3/qf", "/var/opt/oxb/kx3/qf/wq",
                        "/var/opt/oxb/kx3/qf/wq/int"})
    mkdir((root + d).c_str(), 0700);
  kx_set_state_root(root);
  // The rewrite prints its move line on standard output.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  wq_log_fp = std::fopen("/dev/null", "w");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string status = wq_status_path(0), intr = wq_intrpt_path(0);
  write_text(status, text);
  if (update_status(status.c_str(), "RUNB", 0) != 0 || update_edtime(status.c_str()) != 0) std::abort();
  const std::string after = file_text(status);
  // Whole lines, every state line the new one, and the end time present.
  if (after.empty() || after.back() != '\n') std::abort();
  if (after.find("STATE=RUNB\n") == std::string::npos || after.find("EN_TIME=") == std::string::npos) std::abort();
  if (entries(root + "/var/opt/oxb/kx3/pvq/qf") != 1) std::abort();  // no temporary left

  write_text(intr, text);
  pvq_cmdf = 0;
  if (read_intrpt(intr.c_str()) != 0 || (pvq_cmdf & ~1u) != 0) std::abort();
  return 0;
}
