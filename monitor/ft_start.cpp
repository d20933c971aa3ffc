// The monitor's command line, its start (banner, sweeper, nodes, pages), the
// run of one unit file or of a catalog, and the compact option text.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <sys/resource.h>

#include "ft_catalog.h"
#include "zr_mem.h"
#include "zr_node.h"

namespace {

// Longest text option taken: the parse of a unit file names it in a buffer
// of 1024 bytes, so a longer name could open another file.
constexpr size_t kMaxOptionText = 1023;

const option kLongOptions[] = {
    {"catalog", required_argument, nullptr, 'a'},
    {"ft_file", required_argument, nullptr, 'f'},
    {"node", required_argument, nullptr, 'n'},
    {"node2", required_argument, nullptr, 'N'},
    {"core", required_argument, nullptr, 'O'},
    {"test", required_argument, nullptr, 't'},
    {"limit", required_argument, nullptr, 'l'},
    {"cache_bypass", no_argument, nullptr, 'c'},
    {"error_abort", no_argument, nullptr, 'e'},
    {"round_robin", no_argument, nullptr, 'r'},
    {"serial", no_argument, nullptr, 's'},
    {"RANDOM", no_argument, nullptr, 'R'},
    {"wait", required_argument, nullptr, 'w'},
    {"interval_time", required_argument, nullptr, 'i'},
    {"loop", required_argument, nullptr, 'L'},
    {"dump_interval", required_argument, nullptr, 'D'},
    {"wave_start_time", required_argument, nullptr, 'W'},
    {"wave_start_ft", required_argument, nullptr, 'Y'},
    {"pio_trans", no_argument, nullptr, 'p'},
    {"force_compare", no_argument, nullptr, 'C'},
    {"verbose", no_argument, nullptr, 'V'},
    {"help", no_argument, nullptr, 'h'},
    {"exec_all", no_argument, nullptr, 'x'},
    {"multi_kx_once", no_argument, nullptr, 'o'},
    {"force_exec", no_argument, nullptr, 'F'},
    {"meoshi", no_argument, nullptr, 'm'},
    {"zrsim_log", no_argument, nullptr, 'A'},
    {"err_info_mode", required_argument, nullptr, 'I'},
    {"exclude_list", required_argument, nullptr, 'E'},
    {"quick_mode", required_argument, nullptr, 'q'},
    {nullptr, 0, nullptr, 0},
};

void usage(Util& u) {
  u.output_mes("dralk Usage:\n");
  u.output_mes("  -a, --catalog   specify catalog file.\n");
  u.output_mes("  -f, --ft_file   specify each ft file.\n");
  u.output_mes("  -n, --node      specify active node number.\n");
  u.output_mes("  -t, --test      specify each ft unit in ft_file. You can user wirdcard like this \" -t *U002\"\n");
  u.output_mes("  -e, --error_abort  dralk stops when NG has happen.\n");
  u.output_mes("  -R, --RANDOM    random execution mode(this might take a lot of time).\n");
  u.output_mes("  -w, --wait      change time out (default 3s)\n");
  u.output_mes("  -L, --loop      dralk will repeart same ft n times(default n=1).\n");
  u.output_mes("  -p, --pio_trans make dralk to use pio translation.\n");
  u.output_mes("  -V, --verbose   verbose mode (for debug).\n");
  u.output_mes("  -A, --zrsim_log make zrsim to produce instruction log.\n");
  u.output_mes("  -I, --err_info_mode   specify error information mode (ES/ET/EN).\n");
  u.output_mes("  -q, --quick_mode execute test faster by skipping ft\n");
  u.output_mes("  -F, --force_exec execute test forcibly by neglecting FT_MODE\n");
  u.output_mes("  -Y, --wave_start_ft specify from which FT XCLM dump waveforms in catalog mode\n");
}

// A heap copy of an option text in a buffer of at least `least` bytes (the
// previous copy, when the option was given twice, is freed).
void copy_text(char*& field, const char* text, size_t least) {
  std::free(field);
  const size_t n = std::strlen(text) + 1;
  const size_t size = n > least ? n : least;
  field = static_cast<char*>(std::malloc(size));
  std::snprintf(field, size, "%s", text);
}

}  // namespace

void FT_Monitor::analyze_args(int argc, char** argv) {
  card_spec.clear();
  core_spec.clear();
  optind = 0;  // a full restart of the scan
  opterr = 0;  // letters outside the table are ignored without a word
  auto number = [&](int letter, const char* text) -> int64_t {
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (!*text || *end != '\0') {
      util->output_err("DRK: [Error] -%c needs a decimal number, not \"%s\".\n", letter, text);
      exit_dralk(1);
    }
    return v;
  };
  int c;
  while ((c = getopt_long(argc, argv, "i:O:f:n:N:a:t:l:cw:mCed:q:vrsRI:pVhxoAL:W:Y:D:E:q:F", kLongOptions,
                          nullptr)) != -1) {
    if (optarg && std::strlen(optarg) > kMaxOptionText) {
      util->output_err("DRK: [Error] the argument of -%c is longer than %zu characters.\n", c, kMaxOptionText);
      exit_dralk(1);
    }
    switch (c) {
      case 'a': copy_text(catalog_file, optarg, 200); break;
      case 'f': copy_text(ft_file, optarg, 100); break;
      case 'n':
      case 'N': card_spec = optarg; break;
      case 'O': core_spec = optarg; break;
      case 't': copy_text(test_pattern, optarg, 100); break;
      case 'd': copy_text(d_text, optarg, 100); break;
      case 'l': limit = number(c, optarg); break;
      case 'c': set_flag(ftflag::bit(58)); break;
      case 'e': set_flag(ftflag::bit(52)); break;
      case 'r': set_flag(ftflag::bit(11)); break;
      case 's':
      case 'v': break;
      case 'R': set_flag(ftflag::bit(15)); break;
      case 'w': wait = number(c, optarg); break;
      case 'i': interval_time = static_cast<int>(number(c, optarg)); break;
      case 'L': loop = static_cast<int>(number(c, optarg)); break;
      case 'D': dump_interval = static_cast<int>(number(c, optarg)); break;
      case 'W': wave_start_time = number(c, optarg); break;
      case 'Y': wave_start_ft = optarg; break;
      case 'p': pio_trans = true; break;
      case 'C': set_flag(ftflag::bit(56)); break;
      case 'V': set_flag(ftflag::VERBOSE); break;
      case 'h':
        usage(*util);
        exit_dralk(1);
      case 'x': set_flag(ftflag::bit(0)); break;
      case 'o': set_flag(ftflag::ALL_CARDS_ONCE); break;
      case 'F': set_flag(ftflag::bit(54)); break;
      case 'm': set_flag(ftflag::bit(57)); break;
      case 'A': set_flag(ftflag::bit(51)); break;
      case 'I': ft_apply_err_info_mode(*this, optarg); break;
      case 'E': exclude_list_name = optarg; break;
      case 'q': quick_mode = static_cast<int>(number(c, optarg)); break;
      default: break;
    }
  }
}

unsigned long long FT_Monitor::analyze_ft_option(char* text) {
  util->output_mes("Analyzing ft option %s...\n", text ? text : "");
  const std::vector<std::string> words = split(text ? text : "", "/");
  unsigned long long word = 0x100000100ULL;
  for (std::string w : words) {
    const char* s = w.c_str();
    if (Util::strmatch("L*", s)) {
      w[0] = '0';
      const long n = std::strtol(w.c_str(), nullptr, 10);
      word &= ~(1ULL << 8);
      // The count field is bits 8 to 20: 8191 is the largest count it holds.
      word |= (n >= 0 && n < 8192) ? static_cast<unsigned long long>(n) << 8 : 0x1fff00ULL;
    } else if (Util::strmatch("EA", s)) {
      word |= 1ULL << 52;
    } else if (Util::strmatch("ES", s)) {
      word |= 1ULL << 28;
    } else if (Util::strmatch("ED", s)) {
      word |= 1ULL << 29;
    } else if (Util::strmatch("EN", s)) {
      word |= 1ULL << 30;
    } else if (Util::strmatch("ET", s)) {
      word |= 1ULL << 31;
    } else if (Util::strmatch("IA", s)) {
      word = (word & ~(1ULL << 32)) | (1ULL << 33);
    } else if (Util::strmatch("IS", s)) {
      word = (word & ~(1ULL << 32)) | (1ULL << 34);
    } else if (Util::strmatch("PARA", s)) {
      word |= 1ULL << 6;
    } else if (Util::strmatch("SERI", s)) {
      word |= 1ULL << 7;
    } else if (Util::strmatch("ROUND", s)) {
      word |= 1ULL << 11;
    } else if (Util::strmatch("RANDOM", s)) {
      word |= 1ULL << 15;
    }
  }
  if (!words.empty()) word |= 1ULL << 8;
  return word;
}

int FT_Monitor::ft_start() {
  set_signal(SIGTERM);
  set_signal(SIGINT);
  FtStatus.store(1);
  for (auto& h : gFD) h = nullptr;

  output_log("===================================================\n");
  output_log("  DRK2(ASIC)  rev %s\n", "1.72");
  output_log("===================================================\n");
  output_log("\n");
  // The replay script of the final check starts empty; removed directly, no shell.
  std::remove("fcheck.sh");
  util->read_bar_map_file();

  sweeper_args = thread_args{};
  sweeper_args.monitor = this;
  for (const auto& [card, cores] : active_cores) {
    (void)cores;
    sweeper_args.cards.push_back(card);
  }
  pthread_t sweeper{};
  if (create_sweeper(&sweeper, nullptr, sweeper_thread, &sweeper_args) != 0) {
    util->output_err("DRK: [Error] Create sweeper thread!!\n");
    exit_dralk(1);
  }
  if (create_sweeper == pthread_create) pthread_detach(sweeper);

  for (const auto& entry : active_cores) {
    const int card = entry.first;
    if (card < 0 || card >= FT_MAX_CARDS) continue;
    cur_card = card;
    cnt[card] = new Node(FT_MAX_CORES, ftnode::CNT, 0, 0);
    cnt[card]->card = card;
    auto make = [&](const char* mode) {
      Node* n = new Node(FT_MAX_CORES, mode, 0, 0);
      n->card = card;
      n->companion = cnt[card];
      n->memory->allocate_fixed_mem(0, mem_size[card]);
      return n;
    };
    ref[card] = make(ftnode::REF);
    imp[card] = make(ftnode::IMP);
  }

  // Without reserved huge pages the 2 MiB pages take the aligned ordinary
  // path (flag bit 48) instead of coming out null.
  util->detect_huge_pages();
  for (int core = 0; core < FT_MAX_CORES; ++core) {
    user_reg_page[core] = util->get_page(1, 1);
    sys_reg_page[core] = util->get_page(1, 1);
  }
  node_common_page = util->get_page(1, 1);
  node_reg_page = util->get_page(1, 1);

  if (ft_file) {
    if (!make_exclude_list(exclude_list, exclude_list_name.c_str())) exit_dralk(1);
    if (!test_pattern) copy_text(test_pattern, "*", 100);
    std::vector<std::string> patterns{test_pattern};
    thread_args args;
    args.slot = 0;
    args.monitor = this;
    copy_text(args.text, ft_file, 200);
    parse_slot = -1;
    parse_yaml_body(&args);
    const uint64_t saved = flags.load();
    for (int i = 0; i < loop; ++i) {
      ft_exec(ft_file, patterns, exclude_list);
      parse_slot = -1;
    }
    flags.store(saved);
    std::free(ft_file);
    std::free(test_pattern);
    ft_file = test_pattern = nullptr;
    util->show_results_AA(FtStatus.load());
  } else if (catalog_file) {
    const uint64_t saved = flags.load();
    char second[200] = {};
    for (int i = 0; i < loop; ++i) {
      if (exec_catalog(catalog_file, second) == -1) {
        // The last unit met a card that could not be opened.
        FtStatus.store(0);
        exit_dralk(1);
      }
    }
    flags.store(saved);
    util->show_results_AA(FtStatus.load());
    std::free(catalog_file);
    catalog_file = nullptr;
  } else {
    util->output_err("DRK: [Error]  please specify catalog file or YAML file.\n");
    FtStatus.store(0);
    exit_dralk(1);
  }

  auto release = [&](void*& page) {
    if (!page) return;
    if (Util::put_page(page) != 1) util->output_err("DRK:[Error] failed to unmap shadow\n");
    page = nullptr;
  };
  for (int core = 0; core < FT_MAX_CORES; ++core) {
    release(user_reg_page[core]);
    release(sys_reg_page[core]);
  }
  release(node_common_page);
  release(node_reg_page);

  rusage usage_now{};
  getrusage(RUSAGE_SELF, &usage_now);
  util->output_mes("DRK: Memory usage= %ld Mb\n", usage_now.ru_maxrss / 1000);

  for (const auto& entry : active_cores) {
    const int card = entry.first;
    if (card < 0 || card >= FT_MAX_CARDS) continue;
    delete cnt[card];
    cnt[card] = nullptr;
    if (!flag(ftflag::bit(51))) {
      delete ref[card];
      ref[card] = nullptr;
    } else if (ref[card]) {
      ref[card]->companion = nullptr;  // its control node is gone
    }
    delete imp[card];
    imp[card] = nullptr;
  }
  return 1;
}
