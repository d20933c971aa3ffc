// Fuzz target of the machine configuration reader: any text is read, checked
// and either accepted or refused with one error line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "wq_drv2.h"

// The few driver globals the reader touches.
char wq_log_status[2048] = "OK";
FILE* wq_log_fp = nullptr;
std::string gSN[8];
std::string gB_SN[8];

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The reader echoes the text on standard output.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  YAML::Node root;
  std::vector<int> cards;
  std::vector<std::vector<int>> lists;
  std::snprintf(wq_log_status, sizeof wq_log_status, "OK");
  const bool good = wq_cfg_parse(text, "fuzz.cfg", root, cards, lists);
  const std::string status = wq_log_status;
  // Accepted: the status stays "OK" and the table holds the cards, one core
  // list per card, and the two size lists; refused: one error line.
  if (good) {
    if (status != "OK" || lists.size() != cards.size() + 3 || lists[0] != cards) std::abort();
    for (int n : cards)
      if (n < 0 || n > 7) std::abort();
    for (size_t i = 1; i <= cards.size(); ++i)
      for (int c : lists[i])
        if (c < 0 || c > 17) std::abort();
  } else if (status == "OK" || status.back() != '\n') {
    std::abort();
  }
  return 0;
}
