// User instruction files (object files whose code becomes a core's program)
// and user data files (hexadecimal text loaded into a core's data area),
// one of each per core slot, loaded once per parameter file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "kx_host_probe.h"
#include "wq_drv2.h"
#include "wq_gen.h"
#include "wq_mass.h"
#include "wq_parm.h"
#include "wq_print.h"

namespace {

constexpr const char* OBJ_DIR = "/var/opt/oxb/kx/qf/wq/obj/";
constexpr const char* DATA_DIR = "/var/opt/oxb/kx/qf/wq/data/";

// A name of at most seven characters out of its 8-byte cell.
std::string name_of(const char (&cell)[8]) { return std::string(cell, strnlen(cell, 7)); }

// A name is a regular file in its directory: one with a separator is not
// opened, and a directory ("." or "..") or a FIFO is not taken for one.
FILE* open_in(const char* dir, const std::string& name, const char* mode, std::string& path) {
  path = kx_state_path(std::string(dir) + name);
  if (name.find('/') != std::string::npos) return nullptr;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  FILE* f = nullptr;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0)
    f = fdopen(fd, mode);
  if (f == nullptr) close(fd);
  return f;
}

// A line on standard output and in the run log, whatever standard output is
// (the null device in the default mode).
void report(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  if (wq_log_fp != nullptr && wq_log_fp != stdout) {
    std::fputs(line.c_str(), wq_log_fp);
    std::fflush(wq_log_fp);
  }
}

int inst_failed() {
  report("WQ: [ERROR!] not found instf files \n");
  return 1;
}

int data_failed() {
  report("WQ: [ERROR!] not found expected user data files \n");
  return 1;
}


}  // namespace

int wq_user_inst_files() {
  if (nd_first < 0 || nd_first > 7) return 0;
  for (int c = 0; c < 18; ++c) {
    if (Test_ap_info[nd_first].flags[c] != 0xFF) continue;
    const std::string name = name_of(inst_file_name[c]);
    if (name.empty()) continue;
    std::string path;
    FILE* f = open_in(OBJ_DIR, name, "r", path);
    if (f == nullptr) {
      printb("instruction file open error.\n");
      return inst_failed();
    }
    std::fseek(f, 0, SEEK_END);
    const long length = std::ftell(f);
    std::rewind(f);
    if (length < 0 || length > static_cast<long>(ELFOBJ_BYTES)) {
      printb("instruction file size error.\n");
      std::fclose(f);
      return inst_failed();
    }
    size_t n = 0;
    int byte;
    while (n < ELFOBJ_BYTES && (byte = std::fgetc(f)) != EOF) elfobj_buff[c][n++] = static_cast<uint8_t>(byte);
    std::fclose(f);
  }
  return 0;
}

int wq_user_data_files() {
  if (nd_first < 0 || nd_first > 7) return 0;
  for (int c = 0; c < 18; ++c) {
    if (Test_ap_info[nd_first].flags[c] != 0xFF) continue;
    if (name_of(data_file_name[c]).empty()) continue;
    if (user_inst_v == 0) {
      printb("[WARNING] can't load user data because of no user instructions.\n");
      exist_dataf = 1;
      return 0;
    }
    std::string path;
    FILE* f = open_in(DATA_DIR, name_of(data_file_name[c]), "rb", path);
    if (f == nullptr) {
      for (int i = 0; i < 7 && data_file_name[c][i] != '\0'; ++i)
        if (data_file_name[c][i] >= 'a' && data_file_name[c][i] <= 'z') data_file_name[c][i] -= 'a' - 'A';
      f = open_in(DATA_DIR, name_of(data_file_name[c]), "rb", path);
    }
    if (f == nullptr) {
      printb("user data file open error.\n");
      return data_failed();
    }
    std::fseek(f, 0, SEEK_END);
    const long length = std::ftell(f);
    std::rewind(f);
    std::vector<char> text;
    try {
      text.resize(length < 0 ? 0 : static_cast<size_t>(length) + 1);
    } catch (const std::exception&) {  // too large to hold (bad_alloc, length_error)
      printb("@@@ ERROR %s: %s %s:%s(%d) @@@\n", std::strerror(ENOMEM), path.c_str(), "data_file_read", WQ_SRC_FILE,
             __LINE__);
      std::fclose(f);
      return data_failed();
    }
    if (length < 0 || std::fread(text.data(), 1, static_cast<size_t>(length), f) != static_cast<size_t>(length)) {
      printb("@@@ ERROR %s: %s %s:%s(%d) @@@\n", std::strerror(ESPIPE), path.c_str(), "data_file_read", WQ_SRC_FILE,
             __LINE__);
      std::fclose(f);
      return data_failed();
    }
    std::fclose(f);
    size_t size = 0;
    switch (wq_user_data_decode(std::string_view(text.data(), static_cast<size_t>(length)), user_data_buff[c],
                                &size)) {
      case WqDataResult::illegal_character:
        report("WQ: [ERROR!] exsisted illegal character in data file[" + path + "]\n");
        return data_failed();
      case WqDataResult::bad_size:
        report("WQ: [ERROR!] user data file size is illegal [not 8byte boundary:" + path + "]\n");
        return data_failed();
      case WqDataResult::too_large:
        report("WQ: [ERROR!] user data file size is illegal [more than " + std::to_string(WQ_USER_DATA_BYTES) +
               " digits:" + path + "]\n");
        return data_failed();
      case WqDataResult::ok:
        break;
    }
    user_datav[c] = 1;
    user_datasz[c] = static_cast<int32_t>(size);
    std::printf("WQ: [NOTICE] loaded user data[%s] onto s29 area[core%d]\n", path.c_str(), c);
    std::fflush(stdout);
  }
  return 0;
}

int wq_user_files() {
  if (wq_user_inst_files() != 0) return 1;
  return wq_user_data_files();
}
