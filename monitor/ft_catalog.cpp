// Catalog runs: the catalog's options and selection lines, the unit files of
// FTs/, the exclude list and the skip decision every unit passes per card.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>

#include "ft_catalog.h"
#include "kx_out_file.h"

namespace ftcat {

// An embedded NUL is refused because a std::string can carry one while C file calls stop at it, so
// the name checked and the name opened would differ.
bool plain_name(const std::string& text) {
  if (text.empty() || text == "." || text == "..") return false;
  return text.find('/') == std::string::npos && text.find('\0') == std::string::npos;
}

// Pads a hand-written entry to the form that isSkip later matches against unit names: "FT123_U7
// slow" reads 123 and 7 and gives "FT00123_U007". The file number takes at most five digits. On
// failure *out is left untouched.
bool normalise_exclude(const std::string& line, std::string* out) {
  unsigned file = 0, unit = 0;
  int used = 0;
  // Both numbers must be there; what follows the unit number is dropped.
  if (std::sscanf(line.c_str(), "FT%5u_U%u%n", &file, &unit, &used) != 2 || used == 0) return false;
  // Even two ten-digit numbers need only 25 bytes with the terminator, so the text is never cut.
  char text[32];
  std::snprintf(text, sizeof text, "FT%05u_U%03u", file, unit);
  *out = text;
  return true;
}

std::string strip_exclude_bytes(const std::string& line) {
  std::string out;
  for (char c : line) {
    // Plain char may be signed, and 0xE3 would then compare as a negative number and never match;
    // the cast makes the byte tests work on every platform.
    const unsigned char b = static_cast<unsigned char>(c);
    if (b == ' ' || b == '\t' || b == 0xE3 || b == 0x80) continue;
    out.push_back(c);
  }
  return out;
}

// A negative count is treated as 0, so the result is at least 2: 9 units give 2 and 25 units give
// 4.
unsigned quick_divisor(int units) { return static_cast<unsigned>(std::max(units, 0) / 10 + 2); }

int quick_skip(const std::string& unit_name, unsigned q) {
  if (q == 0) q = 1;
  if (unit_name.empty()) return 0;
  // The last character decides: '0' becomes 1 and '9' becomes 10. With q = 4 the names ending in 3
  // (value 4) and 7 (value 8) run and those ending in other digits are skipped. With q = 1 the
  // remainder is always 0, so everything runs.
  const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(unit_name.back())) - '/';
  return d % q != 0 ? 1 : 0;
}

bool progress_due(int done, int total) {
  // Below 20 the step total / 20 would be 0 and the modulo below would divide by zero, so small
  // catalogs report after each unit. A total of 100 gives a step of 5.
  if (total < 20) return true;
  return done % (total / 20) == 0;
}

std::string progress_line(int card, int done, int total) {
  char line[96];
  if (total <= 0) {
    // A single unit file has no catalog count to measure against.
    std::snprintf(line, sizeof line, "kx%d: Executing Function Test : \n", card);
  } else {
    // The share is truncated before 1 is added: 50 of 200 gives 25 + 1 = 26, and the first line,
    // with nothing done, shows 1 rather than 0.
    const int percent = static_cast<int>(done * 100.0 / total) + 1;
    std::snprintf(line, sizeof line, "kx%d: Executing Function Test : %3d %%\n", card, percent);
  }
  return line;
}

std::string result_file_name(const std::string& unit, int card) {
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, "_n%1d.res", card);
  return unit + suffix;
}

bool unit_file_candidate(const std::string& name) {
  int number = 0;
  // Only the length and the number are tested, not the extension: "FT00012.yaml" passes.
  // exec_catalog relies on the length when it takes the first seven characters as the file's key.
  return name.size() == 12 && std::sscanf(name.c_str(), "FT%05d", &number) == 1;
}

bool merge_result_files(const std::vector<std::string>& sources, const std::string& target,
                        std::string* error) {
  // Everything is read before the target is written: the target may be one
  // of the sources (a single card named by the card text).
  std::string merged;
  for (const std::string& name : sources) {
    std::ifstream in(name, std::ios::binary);
    if (!in) {
      *error = "cannot read " + name;
      return false;
    }
    merged.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The sources are removed only after the target has been written, so a failed read or write
  // leaves them all on disk. The comparison with target is textual, so both must spell the path
  // the same way.
  if (!kxout::write_replace(target, merged, error)) return false;
  for (const std::string& name : sources)
    if (name != target) std::remove(name.c_str());
  return true;
}

int count_selected_units(const std::string& path, const std::vector<std::string>& patterns) {
  // These files are not parsed as YAML here and add nothing to the progress total.
  if (Util::strmatch("*.oxb", path.c_str())) return 0;
  YAML::Node doc;
  try {
    // The ranges of a unit's keys need no expansion to count its units.
    doc = YAML::LoadFile(path);
  } catch (const YAML::Exception&) {
    return 0;
  }
  if (!doc.IsSequence()) return 0;
  int n = 0;
  for (const YAML::Node& unit : doc) {
    if (!unit.IsMap() || !unit["FT_NAME"] || !unit["FT_NAME"].IsScalar()) continue;
    const std::string name = unit["FT_NAME"].Scalar();
    // A unit is counted once however many patterns match it, so overlapping catalog lines do not
    // inflate the total.
    bool chosen = patterns.empty();
    for (const std::string& p : patterns) chosen = chosen || Util::strmatch(p.c_str(), name.c_str());
    if (chosen) ++n;
  }
  return n;
}

}  // namespace ftcat

namespace {

std::string without_newline(const char* line) {
  std::string s(line);
  while (!s.empty() && (s.back() == '\n')) s.pop_back();
  return s;
}

// Reads a file line by line in pieces of at most 199 characters, as the
// catalog and exclude-list formats are written.
template <class F>
void for_each_piece(FILE* f, F f_line) {
  // A longer line arrives as several calls, and only its last piece holds the newline. Callers
  // that must act once per line therefore remember whether the previous piece ended in one.
  char line[200];
  while (std::fgets(line, sizeof line, f)) f_line(line);
}

bool decimal(const std::string& text, long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // Trailing text makes the whole value invalid: "12x" fails and leaves *out as it was, so the
  // caller keeps its earlier setting.
  if (*end != '\0') return false;
  *out = v;
  return true;
}

void set_err_info_mode(FT_Monitor& m, const std::string& mode) {
  // The four bits are cleared first so that at most one mode is set afterwards, even when a
  // catalog names several in turn.
  m.flags.fetch_and(~(ftflag::ERR_INFO_ES | ftflag::ERR_INFO_ED | ftflag::ERR_INFO_EN | ftflag::ERR_INFO_ET));
  if (mode == "ES") m.set_flag(ftflag::ERR_INFO_ES);
  if (mode == "ET") m.set_flag(ftflag::ERR_INFO_ET);
  if (mode == "EN") m.set_flag(ftflag::ERR_INFO_EN);
  if (mode == "ED") m.set_flag(ftflag::ERR_INFO_ED);
}

}  // namespace

void ft_apply_err_info_mode(FT_Monitor& m, const std::string& mode) { set_err_info_mode(m, mode); }

// Counts the lines whose very first character is 'F', the same test exec_catalog uses for
// selection lines; option lines and indented lines do not count. A catalog that cannot be opened
// counts as 0, so count_all_ft carries on with the others.
int Util::wc(const char* catalog) {
  FILE* f = std::fopen(catalog, "r");
  if (!f) {
    std::printf("%s: cannot open the child catalog. \n", catalog);
    return 0;
  }
  int count = 0;
  bool line_start = true;
  for_each_piece(f, [&](const char* piece) {
    if (line_start && piece[0] == 'F') ++count;
    line_start = std::strchr(piece, '\n') != nullptr;
  });
  std::fclose(f);
  return count;
}

int Util::count_all_ft(const char* master) {
  FILE* f = std::fopen(master, "r");
  if (!f) {
    std::fprintf(stderr, "cannot open master catalog %s\n", master);
    return 0;
  }
  int total = 0;
  for_each_piece(f, [&](const char* piece) {
    const std::string line = without_newline(piece);
    const std::string::size_type first = line.find_first_not_of(' ');
    if (first == std::string::npos) return;  // a line without a word names no catalog
    // The catalog name ends at the next blank, and the rest of the line is ignored. Without a
    // blank, find gives npos and substr runs to the end of the line.
    const std::string word = line.substr(first, line.find(' ', first) - first);
    total += wc(word.c_str());
  });
  std::fclose(f);
  return total;
}

bool Util::vector_finder(std::vector<int> list, int value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Reads the "OPT:" lines into flags and members; exec_catalog calls it before it uses the exclude
// list name or the random-order flag. A later line overrides an earlier one for the same value,
// and unknown names are ignored without a message.
void FT_Monitor::analyze_catalog_option(char* catalog) {
  FILE* f = std::fopen(catalog, "r");
  if (!f) {
    std::fprintf(stderr, "DRK: [Error] cannot open catalog file%s\n", catalog);
    exit_dralk(1);
  }
  for_each_piece(f, [&](const char* piece) {
    // Blanks go first, so "OPT: loop = 3" is handled as "OPT:loop=3" and the name scan below stops
    // right at the '='.
    std::string line;
    for (const char* p = piece; *p; ++p)
      if (*p != ' ' && *p != '\t' && *p != '\n') line.push_back(*p);
    if (line.rfind("OPT:", 0) != 0) return;
    const std::string body = line.substr(4);
    std::string::size_type name_end = 0;
    while (name_end < body.size() && (std::isalpha(static_cast<unsigned char>(body[name_end])) || body[name_end] == '_'))
      ++name_end;
    const std::string name = body.substr(0, name_end);
    if (name.empty()) return;
    // Switches are recognised only without '=' and valued options only with it, so "OPT:verbose=1"
    // and "OPT:loop" both change nothing.
    if (line.find('=') == std::string::npos) {
      if (name == "err_abort" || name == "error_abort") set_flag(ftflag::bit(52));
      else if (name == "pio_trans") pio_trans = true;
      else if (name == "verbose") set_flag(ftflag::VERBOSE);
      else if (name == "zrsim_log") set_flag(ftflag::bit(51));
      else if (name == "RANDOM") set_flag(ftflag::bit(15));
      return;
    }
    if (name_end >= body.size() || body[name_end] != '=') return;
    const std::string value = body.substr(name_end + 1);
    if (value.empty()) return;
    long n = 0;
    if (name == "loop") {
      if (decimal(value, &n)) loop = static_cast<int>(n);
      else util->output_err("DRK: [Error] catalog option loop=%s is not a number, ignored.\n", value.c_str());
    } else if (name == "quick_mode") {
      if (decimal(value, &n)) quick_mode = static_cast<int>(n);
      else util->output_err("DRK: [Error] catalog option quick_mode=%s is not a number, ignored.\n", value.c_str());
    } else if (name == "exclude_list") {
      exclude_list_name = value;
    } else if (name == "err_info_mode") {
      set_err_info_mode(*this, value);
    }
  });
  std::fclose(f);
}

// Appends to out without clearing it. Returns 0 at the first list that cannot be opened, with the
// entries of earlier lists already in out; exec_catalog ends the run on that result.
int FT_Monitor::make_exclude_list(std::vector<std::string>& out, const char* names) {
  std::vector<std::string> files;
  // The slash separates list names here, so a list cannot be given with a directory: "a/b" means
  // the two lists a and b. A null names counts as no list.
  for (const std::string& part : split(names ? names : "", "/"))
    if (!part.empty()) files.push_back(part);
  // Opening it is only a test for existence: a missing default list is no error, whereas a missing
  // list named by the caller is.
  if (FILE* d = std::fopen("default_ex_list", "r")) {
    std::fclose(d);
    files.push_back("default_ex_list");
  }
  for (const std::string& name : files) {
    FILE* f = std::fopen(name.c_str(), "r");
    if (!f) {
      util->output_err("DRK: [Error]  cannot open exclude_list \"%s\" ...\n", name.c_str());
      return 0;
    }
    util->output_mes("DRK: found exclude Test List \"%s\". Applying...\n", name.c_str());
    bool line_start = true;
    for_each_piece(f, [&](const char* piece) {
      const bool starts = line_start;
      line_start = std::strchr(piece, '\n') != nullptr;
      if (!starts) return;  // the rest of an over-long line
      const std::string line = without_newline(piece);
      std::string entry;
      if (ftcat::normalise_exclude(line, &entry)) {
        out.push_back(entry);
      } else if (line.find_first_not_of(" \t\r") != std::string::npos) {
        util->output_err("DRK: [Warning] exclude_list \"%s\": \"%s\" names no unit, ignored.\n", name.c_str(),
                         line.c_str());
      }
    });
    std::fclose(f);
  }
  return 1;
}

// Gives 0 to run the unit and a non-zero code to skip it. The order matters: mode bits first, then
// patterns, excludes and active cores, with quick mode deciding only for units that passed the
// rest.
int FT_Monitor::isSkip(std::vector<std::string>& patterns, std::vector<std::string>& exclude,
                       std::string unit_name, unsigned long long mode, YAML::Node scenario) {
  util->output_mes("-- %s --\n", "isSkip");
  auto m = [mode](int b) { return (mode >> b) & 1ULL; };
  // With flag bit 54 set, the mode bits are not consulted at all; patterns, excludes, cores and
  // quick mode still apply.
  if (!flag(ftflag::bit(54))) {
    if (m(35) && !flag(ftflag::ALL_CARDS_ONCE)) return 0x20;
    if (m(60)) return 1;
    // A unit must carry at least one of bits 48 and 49. Flag bit 49 then picks which is required:
    // set needs mode bit 48, clear needs mode bit 49, and a unit with both passes either way.
    if (!m(48) && !m(49)) return 2;
    if (flag(ftflag::bit(49)) && !m(48)) {
      util->output_mes("DRK: This is only for non-NUMA mode. Skipping %s ...\n", unit_name.c_str());
      return 2;
    }
    if (!flag(ftflag::bit(49)) && !m(49)) {
      util->output_mes("DRK: This is only for NUMA mode. Skipping %s ...\n", unit_name.c_str());
      return 2;
    }
    if (flag(ftflag::NO_HUGE_PAGES) && !m(52)) {
      util->output_mes("DRK: This is only for large page available mode. Skipping %s ...\n", unit_name.c_str());
      return 2;
    }
  }
  if (!patterns.empty()) {
    bool any = false;
    for (const std::string& p : patterns)
      if (Util::strmatch(p.c_str(), unit_name.c_str())) any = true;
    if (!any) return 1;
  }
  for (const std::string& entry : exclude)
    if (Util::strmatch(ftcat::strip_exclude_bytes(entry).c_str(), unit_name.c_str())) return 1;

  {
    // The compare threads take this same mutex around their YAML reads, since yaml-cpp nodes share
    // state that is not protected between threads.
    std::lock_guard<std::recursive_mutex> lock(ft_yaml_mutex());
    // The map test comes before the lookup because indexing a scalar node by key throws.
    const YAML::Node node0 = scenario && scenario.IsMap() ? scenario["L_NODE0"] : YAML::Node();
    if (node0 && node0.IsMap()) {
      for (const auto& item : node0) {
        if (!item.first.IsScalar()) continue;
        int c = 0;
        char rest = 0;
        // The extra %c catches trailing text: "P_CORE3" converts one item and is used, while
        // "P_CORE3x" converts two and is passed over.
        if (std::sscanf(item.first.Scalar().c_str(), "P_CORE%d%c", &c, &rest) != 1) continue;
        // Makes compare_core_resource_body look up "P_CORE" sections instead of "L_CORE" ones. It
        // is set before the core check, so it stays set even when the unit is then skipped.
        set_flag(ftflag::PHYSICAL_CORE);
        for (const auto& [card, cores] : active_cores) {
          (void)card;
          if (!Util::vector_finder(cores, c)) {
            util->output_mes("DRK: [info] necessary phys core %d is not active.\n", c);
            return 2;
          }
        }
      }
    }
  }
  return ftcat::quick_skip(unit_name, static_cast<unsigned>(quick_mode));
}

int FT_Monitor::exec_catalog(char* catalog, char* second) {
  (void)second;
  catalog_units = util->wc(catalog);
  parse_slot = -1;
  // Must come before make_exclude_list, because an exclude_list option in the catalog sets the
  // name passed there.
  analyze_catalog_option(catalog);
  if (!make_exclude_list(exclude_list, exclude_list_name.c_str())) exit_dralk(1);

  DIR* dir = opendir(ft_dir.c_str());
  if (!dir) {
    util->output_err("failed to access %s.\n", ft_dir.c_str());
    exit_dralk(1);
  }
  util->output_mes("Successfully opened %s.\n", ft_dir.c_str());
  // Names are kept in the order readdir returns them, which is not sorted; a wildcard line
  // therefore selects its files in directory order.
  std::vector<std::string> files;
  while (dirent* e = readdir(dir))
    if (ftcat::unit_file_candidate(e->d_name)) files.push_back(e->d_name);
  closedir(dir);

  FILE* f = std::fopen(catalog, "r");
  if (!f) {
    std::fprintf(stderr, "DRK: [Error] cannot open catalog file%s\n", catalog);
    return 1;
  }
  struct Entry {
    std::string file;
    std::vector<std::string> patterns;
  };
  std::vector<Entry> selection;
  bool line_start = true;
  for_each_piece(f, [&](const char* piece) {
    const bool starts = line_start;
    line_start = std::strchr(piece, '\n') != nullptr;
    if (!starts || piece[0] != 'F') return;
    const std::string line = without_newline(piece);
    // The part before '_' selects files and the full line later selects units: "FT0001*_U003"
    // gives "FT0001*", which matches FT00010 to FT00019.
    const std::string file_pattern = line.substr(0, line.find('_'));
    for (const std::string& name : files) {
      const bool chosen = Util::strmatch(file_pattern.c_str(), name.substr(0, 7).c_str()) ||
                          (line.size() >= 7 && line.compare(0, 7, name, 0, 7) == 0);
      if (!chosen) continue;
      // Only neighbouring lines for one file are joined. Lines for A, A, B, A give three entries,
      // so A runs twice, first with two patterns and then with one.
      if (!selection.empty() && selection.back().file == name)
        selection.back().patterns.push_back(line);
      else
        selection.push_back({name, {line}});
    }
  });
  std::fclose(f);

  if (flag(ftflag::bit(15))) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    // A Fisher-Yates shuffle: each entry swaps with one at or before it. Whole entries move, so a
    // file keeps its patterns.
    for (size_t i = 1; i < selection.size(); ++i) {
      const size_t j = static_cast<size_t>(std::rand()) % (i + 1);
      if (i != j) std::swap(selection[i], selection[j]);
    }
  }
  if (selection.empty()) return 0;
  // The progress line measures the units the selection runs, not catalog lines.
  catalog_units = 0;
  units_done = 0;
  for (const Entry& e : selection) catalog_units += ftcat::count_selected_units(ft_dir + e.file, e.patterns);

  auto start_parse = [&](int slot, const std::string& path, const char* failure) {
    thread_args& a = parse_args[slot];
    a.slot = slot;
    a.monitor = this;
    // The path is copied because the thread may outlive the caller's string. If the thread cannot
    // be created, the copy is freed here and parse_pending keeps the path instead.
    a.text = static_cast<char*>(std::malloc(std::max<size_t>(200, path.size() + 1)));
    std::snprintf(a.text, std::max<size_t>(200, path.size() + 1), "%s", path.c_str());
    parse_pending[slot].clear();
    parse_started[slot] = pthread_create(&parse_thread[slot], nullptr, &FT_Monitor::parse_yaml, &a) == 0;
    if (!parse_started[slot]) {
      util->output_err("%s", failure);
      // The run of the file parses it itself.
      std::free(a.text);
      a.text = nullptr;
      parse_pending[slot] = path;
    }
  };

  int result = 0;
  for (size_t k = 0; k < selection.size(); ++k) {
    const std::string path = ft_dir + selection[k].file;
    int next = 1;
    // Two slots alternate so that the next file is parsed while the current one runs. File 0 uses
    // slot 0 and file 1 is started in slot 1; on the next pass slot 1 is current and file 2 goes
    // into slot 0, whose file has already been through ft_exec.
    if (parse_slot == -1) {
      start_parse(0, path, "DRK: [Error] failed to create thread.\n");
      parse_slot = 0;
      next = 1;
    } else if (parse_slot == 0) {
      parse_slot = 1;
      next = 0;
    } else {
      parse_slot = 0;
      next = 1;
    }
    if (k + 1 < selection.size())
      start_parse(next, ft_dir + selection[k + 1].file, "DRK: [Error] failed to create parsing thread.\n");
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    result = ft_exec(name.data(), selection[k].patterns, exclude_list);
  }
  return result;
}
