// The driver's regular-expression test (POSIX extended), also used by the
// environment overrides and the case layout's switch readers.
#include <regex.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "wq_drv2.h"

int regCmp(const char* text, const char* pattern) {
  regex_t re;
  if (regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB) != 0) {
    if (wq_log_fp != nullptr) {
      std::fprintf(wq_log_fp, "@@@ ERROR %s: %s %s:%s(%d) @@@\n", std::strerror(ENOEXEC), pattern, "regCmp",
                   WQ_SRC_FILE, __LINE__);
      std::fflush(wq_log_fp);
    }
    exit_PVQ();
    wq_exit(1);
  }
  const int r = regexec(&re, text, 0, nullptr, 0);
  regfree(&re);
  return r;
}
