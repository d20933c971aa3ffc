// Small text helpers the test programs share: a stream's whole text, a text's
// lines, and how often a piece occurs.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace testtext {

// The whole text written to `f` so far; the stream stays positioned at its end.
inline std::string read_all(FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) s.append(buf, n);
  std::fseek(f, 0, SEEK_END);
  return s;
}

// The lines of `text`, without their newlines (a last line without one counts).
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    v.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return v;
}

// Occurrences of `what` in `text`, overlapping ones included.
inline int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace testtext
