// Unit files: reading, comment cutting and range expansion, and the parse into
// one of the monitor's two parse slots.
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

#include "ft_monitor.h"

int Util::strmatch(const char* pattern, const char* text) {
  // Backtracking over the last '*' only: linear in practice, never exponential.
  const char* star = nullptr;
  const char* star_text = nullptr;
  while (*text) {
    if (*pattern == '*') {
      star = pattern++;
      star_text = text;
    } else if (*pattern && (*pattern == '?' || *pattern == *text)) {
      ++pattern;
      ++text;
    } else if (star) {
      pattern = star + 1;
      text = ++star_text;
    } else {
      return 0;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == 0;
}

namespace {
bool all_digits(const std::string& s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string without_newline(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// Bound digits of a range value: ranges count lines, so nine digits is plenty.
constexpr size_t kMaxRangeDigits = 9;
}  // namespace

int Util::expand_rep(std::istringstream& in, std::ostringstream& out) {
  size_t written = 0;
  std::string line;
  while (std::getline(in, line)) {
    line += "\n";
    const std::string::size_type hash = line.find('#');
    if (hash != std::string::npos) line = line.substr(0, hash + 1) + "\n";
    if (expand_core("", line, out, 0, written) < 0) return 0;
  }
  return 1;
}

int Util::expand_rep_core(const char* prefix, const char* text, std::ostringstream& out) {
  size_t written = 0;
  return expand_core(prefix, text, out, 0, written);
}

int Util::expand_core(const std::string& prefix, const std::string& text, std::ostringstream& out,
                      int depth, size_t& written) {
  // Writes prefix + text; -1 once the expansion of the file has grown too large.
  auto write_whole = [&]() {
    const size_t n = prefix.size() + text.size();
    if (written + n > expand_max_bytes) {
      output_err("DRK: [Error]  range expansion larger than %zu bytes: %s\n", expand_max_bytes,
                 without_newline(text).c_str());
        return -1;
    }
    written += n;
    out << prefix << text;
    return 0;
  };

  const std::string::size_type lt = text.find('<');
  if (lt == std::string::npos) return write_whole() < 0 ? -1 : 1;
  const std::string head = text.substr(0, lt);
  std::string::size_type i = lt + 1;
  if (i >= text.size() || text[i] == '>') return write_whole() < 0 ? -1 : 0;

  std::string::size_type dash = i;
  if (text[i] != '-') {
    while (dash < text.size() && text[dash] != '-' && text[dash] != '>') ++dash;
    if (dash >= text.size() || text[dash] == '>') return write_whole() < 0 ? -1 : 0;
  }
  const std::string::size_type gt = text.find('>', dash + 1);
  if (gt == std::string::npos) return write_whole() < 0 ? -1 : 0;

  const std::string start_text = text.substr(i, dash - i);
  const std::string end_text = text.substr(dash + 1, gt - dash - 1);
  if (!all_digits(start_text) || !all_digits(end_text)) {
    output_err("DRK: [Error]  illegal range <%s-%s> in: %s\n", start_text.c_str(), end_text.c_str(),
               without_newline(text).c_str());
    return -1;
  }
  if (start_text.size() > kMaxRangeDigits || end_text.size() > kMaxRangeDigits) {
    output_err("DRK: [Error]  range <%s-%s> too long in: %s\n", start_text.c_str(), end_text.c_str(),
               without_newline(text).c_str());
    return -1;
  }
  const long start = start_text.empty() ? 0 : std::strtol(start_text.c_str(), nullptr, 10);
  const long end = end_text.empty() ? 0 : std::strtol(end_text.c_str(), nullptr, 10);
  const int width = static_cast<int>(std::max(start_text.size(), end_text.size()));

  if (gt + 1 >= text.size()) return write_whole() < 0 ? -1 : 1;
  if (depth >= expand_max_depth) {
    output_err("DRK: [Error]  more than %d ranges in one line: %s\n", expand_max_depth,
               without_newline(text).c_str());
    return -1;
  }

  const std::string tail = text.substr(gt + 1);
  // Every value writes at least its prefix and tail: refuse at once what cannot fit.
  const unsigned long count = static_cast<unsigned long>(start <= end ? end - start : start - end) + 1;
  const size_t least = prefix.size() + head.size() + static_cast<size_t>(width) + tail.size();
  if (written > expand_max_bytes || count > (expand_max_bytes - written) / std::max<size_t>(least, 1)) {
    output_err("DRK: [Error]  range expansion larger than %zu bytes: %s\n", expand_max_bytes,
               without_newline(text).c_str());
    return -1;
  }
  const long step = start <= end ? 1 : -1;
  char number[32];
  for (long v = start;; v += step) {
    std::snprintf(number, sizeof number, "%0*ld", width, v);
    const int r = expand_core(prefix + head + number, tail, out, depth + 1, written);
    if (r != 1) return r;
    if (v == end) break;
  }
  return 1;
}

void FT_Monitor::parse_yaml_body(thread_args* args) {
  char name[1024];
  std::snprintf(name, sizeof name, "%s", args->text ? args->text : "");
  std::string text;
  if (!Util::strmatch("*.oxb", name)) {
    struct stat st{};
    std::ifstream file;
    // A directory opens like a file but reads nothing: it cannot be a unit file.
    if (stat(name, &st) == 0 && !S_ISDIR(st.st_mode)) file.open(name, std::ios::binary);
    if (!file.is_open()) {
      util->output_err("DRK: [Error]  cannot open %s\n", name);
      exit_dralk(1);
    }
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  const int slot = args->slot;
  if (slot < 0 || slot > 1) {
    util->output_err("DRK: [Error]  no parse slot %d for %s\n", slot, name);
    exit_dralk(1);
  }

  std::istringstream in(text);
  std::ostringstream out;
  YAML::Node doc;
  if (!util->expand_rep(in, out)) {
    // The file holds a range that cannot be expanded: none of its units runs,
    // and the run's verdict records the failure.
    util->output_err("DRK: [Error] %s is refused: its ranges cannot be expanded.\n", name);
    FtStatus.store(0);
  } else {
    try {
      doc = YAML::Load(out.str());
    } catch (const YAML::Exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      util->output_err("DRK: [Error] %s is invalid, cannot continue...\n", name);
      exit_dralk(1);
    }
  }
  {
    std::lock_guard<std::recursive_mutex> lock(ft_yaml_mutex());
    ft_yaml[slot].reset(doc);  // rebinds the slot; the old document is released
  }
  std::free(args->text);
  args->text = nullptr;
}

void* FT_Monitor::parse_yaml(void* args) {
  thread_args* block = static_cast<thread_args*>(args);
  block->monitor->parse_yaml_body(block);
  return nullptr;
}
