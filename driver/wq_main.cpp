// The command line of the driver, the catalog of parameter files, the card
// list of -n and the list runner.
#include "wq_main.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wq_driver.h"
#include "wq_log.h"

// The value used when no -l is given; the option replaces it while wq_parse_args runs, before the
// first parameter file starts.
int64_t instruction_limit = 1000000;
char wq_catalog_name[1024];
int wq_sub_exit;
int wq_main_status;

namespace {

// A decimal option value as a signed 32-bit number, widened.
int64_t option_number(const char* text) { return static_cast<int32_t>(std::strtol(text, nullptr, 10)); }

void copy_text(char* cell, size_t size, const char* text) { std::snprintf(cell, size, "%s", text); }

// Signed 32-bit decimal; false outside that range.
bool to_int32(const std::string& text, int* out) {
  // strtoll sets errno on overflow but never clears it, so an older error would make a good number
  // look bad.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  // The end pointer catches text without digits and trailing characters; errno and the INT bounds
  // catch numbers too large, so 2147483648 is refused.
  if (errno != 0 || end == text.c_str() || *end != '\0' || v < INT_MIN || v > INT_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

void wq_catalog_read(const char* path, std::list<std::string>& out) {
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) {
    std::snprintf(wq_log_status, sizeof wq_log_status, "@@@ ERROR %s: %s %s:%s(%d) @@@\n", std::strerror(ENOENT),
                  path, __func__, __FILE_NAME__, __LINE__);
    out.emplace_back(path);
    return;
  }
  copy_text(wq_catalog_name, sizeof wq_catalog_name, path);
  char buf[512];
  while (std::fgets(buf, sizeof buf, f) != nullptr) {
    size_t len = std::strlen(buf);
    // The buffer holds 510 characters plus the newline and terminator; a longer line stops the
    // reading here. Entries already appended stay in the list, followed by the catalog path.
    if (len == 0 || buf[len - 1] != '\n') {
      // A last line without its newline, or a line too long for the buffer.
      std::snprintf(wq_log_status, sizeof wq_log_status, "@@@ ERROR %s: %s %s:%s(%d) @@@\n",
                    std::strerror(ENFILE), buf, __func__, __FILE_NAME__, __LINE__);
      out.emplace_back(path);
      break;
    }
    buf[--len] = '\0';
    // The cut comes before the trimming, so "a.par # x" first becomes "a.par " and then "a.par". A
    // "#" inside a file name also ends it.
    if (char* hash = std::strchr(buf, '#')) *hash = '\0';
    char* b = buf;
    while (*b == ' ' || *b == '\t') ++b;
    char* e = b + std::strlen(b);
    while (e > b && (e[-1] == ' ' || e[-1] == '\t')) --e;
    *e = '\0';
    // Blank lines and lines with only a remark are empty by now and add no entry.
    if (*b != '\0') out.emplace_back(b);
  }
  std::fclose(f);
}

bool process_node_option(const char* spec, std::vector<int>& nodes) {
  // The vector is both input and output: the active cards are saved first, then it is cleared so
  // that every early return leaves it empty.
  const std::vector<int> active = nodes;
  nodes.clear();
  if (spec == nullptr) return false;
  // The characters: a separator only after a digit, one dash an item, the
  // text ends with a digit.
  bool last_digit = false, dash_in_item = false;
  for (const char* p = spec; *p != '\0'; ++p) {
    if (*p >= '0' && *p <= '9') {
      last_digit = true;
    } else if (*p == ',') {
      // This refuses "1,,2" and a leading comma; the dash branch likewise refuses "-1" and
      // "1-2-3".
      if (!last_digit) return false;
      last_digit = false;
      dash_in_item = false;
    } else if (*p == '-') {
      if (!last_digit || dash_in_item) return false;
      last_digit = false;
      dash_in_item = true;
    } else {
      return false;
    }
  }
  if (!last_digit) return false;

  std::vector<int> picked;
  const std::string text(spec);
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t dash = item.find('-');
    int a = 0, b = 0;
    if (dash == std::string::npos) {
      if (!to_int32(item, &a)) return false;
      picked.push_back(a);
    } else {
      if (!to_int32(item.substr(0, dash), &a) || !to_int32(item.substr(dash + 1), &b)) return false;
      // Only the numbers of configured cards can pass below; a range far wider
      // than any card set is refused here rather than expanded.
      const long long lo = std::min(a, b), hi = std::max(a, b);
      // The bounds are long long so that neither this difference nor the loop counter can overflow
      // near INT_MAX. A reversed range such as "3-1" gives 1, 2, 3.
      if (hi - lo > 4096) return false;
      for (long long v = lo; v <= hi; ++v) picked.push_back(static_cast<int>(v));
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::sort(picked.begin(), picked.end());
  // Duplicates are neighbours only after the sort; "1,0-2" names card 1 twice and is refused.
  if (std::adjacent_find(picked.begin(), picked.end()) != picked.end()) return false;
  for (int n : picked)
    if (std::find(active.begin(), active.end(), n) == active.end()) return false;
  nodes = picked;
  return true;
}

void wq_parse_args(int argc, char** argv) {
  static const option longs[] = {
      {"catalog", required_argument, nullptr, 'a'}, {"wq_file", required_argument, nullptr, 'f'},
      {"node", required_argument, nullptr, 'n'},    {"limit", required_argument, nullptr, 'l'},
      {"clock", required_argument, nullptr, 'c'},   {"nohp", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  // getopt keeps its position between calls, so a further parse in the same process, for example
  // through QF_main2, must start again at the first argument.
  optind = 1;
  int opt;
  while ((opt = getopt_long(argc, argv, "a:f:n:t:l:c:h", longs, nullptr)) != -1) {
    switch (opt) {
      case 'a': wq_catalog_read(optarg, wq_list); break;
      case 'f': wq_list.emplace_back(optarg); break;
      case 'n': copy_text(node_spec, sizeof node_spec, optarg); break;
      // Accepted without effect; being in the option string, it still consumes its argument.
      case 't': break;
      // Text without a leading number gives 0, since strtol's end pointer is not checked.
      case 'l': instruction_limit = option_number(optarg); break;
      case 'c': clock_limit = option_number(optarg); break;
      case 'h': nohp = 1; break;
      default: break;  // getopt_long has printed its diagnostic
    }
  }
}

int wq_main(int argc, char** argv) {
  wq_parse_args(argc, argv);
  for (const std::string& entry : wq_list) {
    // wq_sub takes a writable char pointer, so each entry is copied and terminated here, leaving
    // wq_list unchanged.
    std::vector<char> path(entry.begin(), entry.end());
    path.push_back('\0');
    std::list<std::string> none;
    // A refused file marks the status, but the following files still run unless wq_sub_exit asks
    // to stop.
    if (wq_sub(path.data(), none) != 0) wq_main_status = 1;
    if (wq_sub_exit == 1 || wq_sub_exit == 2) break;
  }
  return wq_main_status;
}

extern "C" int QF_main2(const char* file, const char* limit, const char* clock) {
  // These strings own the writable argument text and outlive the wq_main call; argv only points
  // into them and ends with the customary null.
  std::string words[7] = {"wq", "-f", file, "-l", limit, "-c", clock};
  char* argv[8];
  for (int i = 0; i < 7; ++i) argv[i] = words[i].data();
  argv[7] = nullptr;
  return wq_main(7, argv);
}
