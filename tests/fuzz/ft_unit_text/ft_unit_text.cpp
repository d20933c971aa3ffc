// Fuzz target: a unit-file text through comment cutting, range expansion and
// the YAML parse; each of its lines as a comparator, a register value and a
// value with address keywords.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "ft_monitor.h"

namespace {
FT_Monitor* g_mon;
Util* g_util;

// What the preprocessing must give for a text without any '<'.
std::string cut_comments(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto hash = line.find('#');
    out += hash == std::string::npos ? line + "\n" : line.substr(0, hash + 1) + "\n";
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The error lines are expected; keep the run's output small.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  g_mon = new FT_Monitor;
  g_util = new Util;
  g_util->monitor = g_mon;
  g_mon->util = g_util;
  g_util->expand_max_bytes = size_t(1) << 20;
  g_mon->unit_cores = {{1, {4, 5}}, {6, {}}};
  g_mon->logical_node[1] = 0;
  g_mon->logical_node[6] = 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::istringstream in(text);
  std::ostringstream out;
  const int ok = g_util->expand_rep(in, out);
  const std::string expanded = out.str();
  if (expanded.size() > g_util->expand_max_bytes) std::abort();
  if (text.find('<') == std::string::npos && (!ok || expanded != cut_comments(text))) std::abort();
  if (ok) {
    try {
      const YAML::Node doc = YAML::Load(expanded);
      if (doc.IsSequence())
        for (const auto& unit : doc) {
          g_util->get_l_node_num(unit);
          g_util->get_l_core_num(unit);
          g_util->make_comparator(unit);
        }
      else if (doc.IsMap())
        g_util->make_comparator(doc);
    } catch (const YAML::Exception&) {
    }
  }

  std::istringstream lines(text);
  std::string line;
  uint64_t a = 0x0123456789abcdefULL, b = 0x8000000000000001ULL;
  while (std::getline(lines, line)) {
    g_util->compare_by_comparator(a, b, line);
    const std::string comparator = g_util->make_comparator4SVR(line);
    if (!comparator.empty()) g_util->compare_by_comparator(b, a, comparator);
    std::ostringstream report;
    g_util->compare_user_reg(line, &a, &b, report, comparator, ~0ULL, 0);
    std::string value = line;
    if (g_util->check_and_replace_geta(value, nullptr, static_cast<int>(size % 18)) && value.size() > line.size() + 16)
      std::abort();
    a = a * 6364136223846793005ULL + line.size();
    std::swap(a, b);
  }
  return 0;
}
