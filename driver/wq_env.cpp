// Parameter overrides from the environment: WQ_ followed by a keyword's six
// characters in upper case carries a value for that keyword.
#include <cstdio>
#include <cstring>

#include "parm_set.h"
#include "wq_drv2.h"
#include "wq_env.h"
#include "wq_inst.h"
#include "wq_print.h"

// Applies parameter overrides found in the environment. Each entry with a matching name is
// lowercased, stripped of "WQ_" and given to parm_set in environment order; parm_test then runs
// once if there was any.
extern char** environ;

void parm_env() {
  printb_dma_SW = 2;
  bool any = false;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const char* entry = *e;
    if (regCmp(entry, "^WQ_[0-9A-Z_][0-9A-Z_][0-9A-Z_][0-9A-Z_][0-9A-Z_][0-9A-Z_]=") != 0) continue;
    char line[1024];
    // "WQ_ABCDEF=1F" becomes "abcdef=1f", value included. The length must stay below the buffer
    // size because the loop also copies the end mark.
    const size_t n = std::strlen(entry + 3);
    if (n >= sizeof line) {
      if (wq_log_fp != nullptr) {
        std::fprintf(wq_log_fp, "@@@ ERROR tolower size overflow: %s %s:%s(%d) @@@\n", entry, "parm_env",
                     WQ_SRC_FILE, __LINE__);
        std::fflush(wq_log_fp);
      }
      exit_PVQ();
      wq_exit(1);
    }
    for (size_t i = 0; i <= n; ++i) {
      const char c = entry[3 + i];
      line[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (!any) {
      lprintb("\n");
      lprintb("************* MODIFIED PARAMETER LIST(BY ENVIRONMENT VARIABLES) **************\n");
      lprintb("\n");
      any = true;
    }
    parm_set(line);
  }
  // Set back before parm_test, so only the listing and parm_set run with the value 2.
  printb_dma_SW = 0;
  if (any) {
    unsigned char err[8];
    parm_test(err);
  }
}
