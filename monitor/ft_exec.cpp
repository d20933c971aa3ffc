// Execution of one parsed unit file: per unit its name and mode, the skip
// decision and result file per card, the choice of cards, the core-level
// run, then result files closed, error abort and the multi-card merge.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "ft_catalog.h"
#include "ft_load.h"
#include "kx_out_file.h"
#include "zr_node.h"

namespace {

// The unit's key as text; empty when absent or not a scalar.
std::string key_text(const YAML::Node& unit, const char* key) {
  // The lock covers both the lookup and the copy, so the caller holds plain text that no longer
  // depends on the YAML tree.
  std::lock_guard<std::recursive_mutex> lock(ft_yaml_mutex());
  return ftload::text_of(unit[key]);
}

// A key that is written with an empty value counts as present.
bool has_key(const YAML::Node& unit, const char* key) {
  std::lock_guard<std::recursive_mutex> lock(ft_yaml_mutex());
  return static_cast<bool>(unit[key]);
}

bool in_list(const std::string& key, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (key == n) return true;
  return false;
}

// "PREFIX<n>" with n decimal digits only.
bool numbered(const std::string& key, const char* prefix) {
  const size_t p = std::char_traits<char>::length(prefix);
  // The prefix alone is not enough: "L_NODE" fails and "L_NODE0" passes.
  if (key.size() <= p || key.compare(0, p, prefix) != 0) return false;
  for (size_t i = p; i < key.size(); ++i)
    if (key[i] < '0' || key[i] > '9') return false;
  return true;
}

// One warning line per key the reader does not know, naming where it stands;
// the unit still runs.
void warn_unknown_keys(Util* util, const YAML::Node& unit, const std::string& name) {
  // Held for the whole walk, because iterating reads nodes throughout.
  std::lock_guard<std::recursive_mutex> lock(ft_yaml_mutex());
  auto warn = [&](const std::string& key, const std::string& where) {
    util->output_mes("DRK: [Warning] unknown key \"%s\" in %s of %s; it is not read.\n", key.c_str(), where.c_str(),
                     name.c_str());
  };
  // Memory entries of an INIT or EXPD list.
  auto entries = [&](const YAML::Node& list, const std::string& where) {
    if (!list.IsSequence()) return;
    for (size_t i = 0; i < list.size(); ++i) {
      if (!list[i].IsMap()) continue;
      for (const auto& kv : list[i]) {
        const std::string key = kv.first.Scalar();
        if (!in_list(key, {"addr", "size", "byte", "incmode", "endian", "data"}))
          warn(key, where + " entry " + std::to_string(i));
      }
    }
  };
  // The memory flag tells whether the entries below INIT and EXPD are examined too. Register names
  // are not looked at here; for CORE_SVR, init_core_svr() refuses the ones it does not know.
  auto phases = [&](const YAML::Node& holder, const std::string& where, bool memory) {
    if (!holder.IsMap()) return;
    for (const auto& kv : holder) {
      const std::string key = kv.first.Scalar();
      if (!in_list(key, {"INIT", "EXPD"})) warn(key, where);
      else if (memory) entries(kv.second, where + "." + key);
    }
  };
  for (const auto& kv : unit) {
    const std::string key = kv.first.Scalar();
    if (!in_list(key, {"FT_NAME", "FT_MODE", "BAR01_SIZE", "IO_ACCESS_EXCP", "NODE_RUN_MODE", "CORE_RUN_MODE", "HOST",
                       "BOUNDARY_EXCEPT", "SCENARIO"}))
      warn(key, "the unit");
  }
  const YAML::Node scenario = unit["SCENARIO"];
  if (!scenario || !scenario.IsMap()) return;
  for (const auto& nk : scenario) {
    const std::string node_key = nk.first.Scalar();
    if (node_key == "HOST") continue;
    if (!numbered(node_key, "L_NODE")) {
      warn(node_key, "SCENARIO");
      continue;
    }
    if (!nk.second.IsMap()) continue;
    for (const auto& kv : nk.second) {
      const std::string key = kv.first.Scalar();
      const std::string where = node_key + "." + key;
      if (in_list(key, {"NODE_SVR", "P_KXMEM", "L_VHMEM"})) {
        // NODE_SVR holds registers, while the other two hold lists of memory entries whose keys
        // are checked as well.
        phases(kv.second, where, key != "NODE_SVR");
      } else if (numbered(key, "L_CORE") || numbered(key, "P_CORE")) {
        if (!kv.second.IsMap()) continue;
        for (const auto& ck : kv.second) {
          const std::string core_key = ck.first.Scalar();
          if (in_list(core_key, {"CORE_SVR", "L_KXMEM"}))
            phases(ck.second, where + "." + core_key, core_key == "L_KXMEM");
          else if (!in_list(core_key, {"L_KXMEM_INST", "ATB_FILE"})) warn(core_key, where);
        }
      } else if (!in_list(key, {"DMAATB_FILE", "PCIATB_FILE"})) {
        warn(key, node_key);
      }
    }
  }
}

// The first value of the unit whose shape is not the one its readers take
// ("SCENARIO.L_NODE0 is not a map"); empty when every one fits.  An empty key
// (null) holds nothing and fits.  Readers skip what is not a map, so a wrongly
// shaped section would otherwise check nothing and the unit pass.
std::string shape_fault(const YAML::Node& unit) {
  std::lock_guard<std::recursive_mutex> lock(ft_yaml_mutex());
  auto is_map = [](const YAML::Node& n) { return n.IsNull() || n.IsMap(); };
  std::string fault;
  auto fail = [&](const std::string& where, const char* what) {
    // Only the first fault is kept. The walk goes on, but later faults do not replace it.
    // Returning false lets map_at() be written as one expression.
    if (fault.empty()) fault = where + " " + what;
    return false;
  };
  auto map_at = [&](const YAML::Node& n, const std::string& where) {
    return is_map(n) || fail(where, "is not a map");
  };
  // INIT and EXPD of a register section: maps of registers.
  auto registers = [&](const YAML::Node& holder, const std::string& where) {
    // A null passes map_at() but cannot be walked, hence the second test.
    if (!map_at(holder, where) || !holder.IsMap()) return;
    for (const auto& kv : holder)
      if (in_list(kv.first.Scalar(), {"INIT", "EXPD"})) map_at(kv.second, where + "." + kv.first.Scalar());
  };
  // INIT and EXPD of a memory section: lists of entry maps.
  auto memory = [&](const YAML::Node& holder, const std::string& where) {
    if (!map_at(holder, where) || !holder.IsMap()) return;
    for (const auto& kv : holder) {
      if (!in_list(kv.first.Scalar(), {"INIT", "EXPD"})) continue;
      const std::string at = where + "." + kv.first.Scalar();
      // An INIT or EXPD key with nothing after it is an empty list and not a fault.
      if (kv.second.IsNull()) continue;
      if (!kv.second.IsSequence()) {
        fail(at, "is not a list");
        continue;
      }
      for (size_t i = 0; i < kv.second.size(); ++i)
        if (!kv.second[i].IsMap()) fail(at + " entry " + std::to_string(i), "is not a map");
    }
  };
  auto program = [&](const YAML::Node& list, const std::string& where) {
    if (list.IsNull()) return;
    if (!list.IsSequence()) {
      fail(where, "is not a list");
      return;
    }
    for (size_t i = 0; i < list.size(); ++i)
      if (!list[i].IsScalar()) fail(where + " entry " + std::to_string(i), "is not an instruction word");
  };
  if (const YAML::Node host = unit["HOST"]) map_at(host, "HOST");
  const YAML::Node scenario = unit["SCENARIO"];
  // A unit without SCENARIO returns here too, with a fault of HOST if one was found.
  if (!scenario || !map_at(scenario, "SCENARIO") || !scenario.IsMap()) return fault;
  for (const auto& nk : scenario) {
    const std::string node_key = nk.first.Scalar();
    if (node_key == "HOST") map_at(nk.second, "SCENARIO.HOST");
    if (!numbered(node_key, "L_NODE")) continue;
    const std::string node_at = "SCENARIO." + node_key;
    if (!map_at(nk.second, node_at) || !nk.second.IsMap()) continue;
    for (const auto& kv : nk.second) {
      const std::string key = kv.first.Scalar();
      const std::string where = node_at + "." + key;
      if (key == "NODE_SVR") {
        registers(kv.second, where);
      } else if (in_list(key, {"P_KXMEM", "L_VHMEM"})) {
        memory(kv.second, where);
      } else if (numbered(key, "L_CORE") || numbered(key, "P_CORE")) {
        if (!map_at(kv.second, where) || !kv.second.IsMap()) continue;
        for (const auto& ck : kv.second) {
          const std::string core_key = ck.first.Scalar();
          if (core_key == "CORE_SVR") registers(ck.second, where + "." + core_key);
          else if (core_key == "L_KXMEM") memory(ck.second, where + "." + core_key);
          else if (core_key == "L_KXMEM_INST") program(ck.second, where + "." + core_key);
        }
      }
    }
  }
  return fault;
}

}  // namespace

// Waits for the parse of the current slot, then takes its units in order: checks, result files,
// run, close and merge. The return value is that of the last unit, since result starts at 1 for
// each one. Failures found here are also recorded in FtStatus, which a later good unit does not
// reset.
int FT_Monitor::ft_exec(char* file, std::vector<std::string>& patterns, std::vector<std::string>& exclude) {
  start_tm = get_now_tm(nullptr);
  // With no slot in use yet there is no thread to join, and slot 0 is read as it stands.
  if (parse_slot == -1) {
    parse_slot = 0;
  } else if (parse_started[parse_slot]) {
    // The join has to come before ft_yaml is read, as the thread may still be filling it. Clearing
    // the flag keeps the same thread from being joined twice.
    pthread_join(parse_thread[parse_slot], nullptr);
    parse_started[parse_slot] = false;
  } else if (!parse_pending[parse_slot].empty()) {
    // Its parse thread could not be started: parse it here.
    thread_args& a = parse_args[parse_slot];
    a.slot = parse_slot;
    a.monitor = this;
    const std::string path = parse_pending[parse_slot];
    // Cleared so that a later call does not parse the same path again.
    parse_pending[parse_slot].clear();
    a.text = static_cast<char*>(std::malloc(path.size() + 200));
    std::snprintf(a.text, path.size() + 200, "%s", path.c_str());
    parse_yaml_body(&a);
  }
  end_tm = get_now_tm(nullptr);
  // The millisecond part may be negative and the sum still comes out right: from 10 s 900 ms to 12
  // s 100 ms is 2 * 1000 - 800 = 1200 ms. If either time is missing, the earlier value stays.
  if (start_tm && end_tm)
    parse_wait_ms = (end_tm->sec - start_tm->sec) * 1000 + (end_tm->msec - start_tm->msec);
  std::free(start_tm);
  std::free(end_tm);
  start_tm = end_tm = nullptr;

  YAML::Node doc;
  size_t units = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(ft_yaml_mutex());
    doc = ft_yaml[parse_slot];
    // A null or undefined document simply has no units and the call returns 1. Any other document
    // that is not a list is an error.
    if (doc.IsSequence()) {
      units = doc.size();
    } else if (doc.IsDefined() && !doc.IsNull()) {
      util->output_err("DRK: [Error] %s holds no list of units.\n", file);
      FtStatus.store(0);
      return 0;
    }
  }
  // A quick_mode of 1 is kept. Any other value is replaced by a divisor worked out from this
  // file's unit count.
  if (quick_mode != 1) quick_mode = static_cast<int>(ftcat::quick_divisor(static_cast<int>(units)));

  std::vector<int> cards;
  for (const auto& [card, cores] : active_cores) {
    (void)cores;
    // The card number indexes result_file and other per-card data, so numbers outside the array
    // are left out here once for all the loops below.
    if (card >= 0 && card < FT_MAX_CARDS) cards.push_back(card);
  }
  FILE* result_file[FT_MAX_CARDS] = {};
  auto close_results = [&]() {
    for (int card : cards) {
      // ref's node_log is a second pointer to the same FILE. It must be cleared with the close, or
      // the next unit would close the file again when it replaces the log. Since the pointers are
      // nulled, calling this twice does no harm.
      if (ref[card] && ref[card]->node_log == result_file[card]) ref[card]->node_log = nullptr;
      if (result_file[card]) std::fclose(result_file[card]);
      result_file[card] = nullptr;
    }
  };
  auto error_abort = [&](int result) {
    // Acts only for a bad result while flag bit 52 is set. It does not return in that case, so the
    // result files have to be closed before the call.
    if (!flag(ftflag::bit(52)) || result != 0) return;
    util->output_mes("DRK: [Info] FT in kx%d finished abnormally because of error abort mode.\n",
                     cards.empty() ? 0 : cards.front());
    exit_dralk(1);
  };

  int result = 1;
  for (size_t i = 0; i < units; ++i) {
    unit_index = static_cast<int>(i);
    result = 1;
    YAML::Node unit;
    {
      std::lock_guard<std::recursive_mutex> lock(ft_yaml_mutex());
      unit = doc[i];
    }
    // A unit without FT_NAME or FT_MODE ends the run, while a name that cannot be used as a file
    // name costs only that unit.
    if (!unit.IsMap() || !has_key(unit, "FT_NAME")) {
      util->output_err("DRK: [Error] cannot find keyword \"FT_NAME\" in %s.\n", file);
      exit_dralk(1);
    }
    ft_name = key_text(unit, "FT_NAME");
    if (!has_key(unit, "FT_MODE")) {
      util->output_err("DRK: [Error] cannot find keyword \"FT_MODE\" in %s.\n", file);
      exit_dralk(1);
    }
    // The name becomes the result files' names: one plain file-name component only.
    if (!ftcat::plain_name(ft_name)) {
      util->output_err("DRK: [Error] FT_NAME \"%s\" in %s cannot name a result file; the unit is refused.\n",
                       ft_name.c_str(), file);
      FtStatus.store(0);
      result = 0;
      // No result file of this unit is open yet, so there is nothing to close before a possible
      // abort.
      error_abort(result);
      continue;
    }
    const unsigned long long mode = str2data(key_text(unit, "FT_MODE"));
    // This function sets these two bits but does not clear them for the next unit.
    if (key_text(unit, "BAR01_SIZE") == "64GB") set_flag(ftflag::bit(40));
    if (has_key(unit, "IO_ACCESS_EXCP")) set_flag(ftflag::IO_ACCESS_EXCP);

    YAML::Node scenario;
    {
      std::lock_guard<std::recursive_mutex> lock(ft_yaml_mutex());
      scenario = unit["SCENARIO"];
    }
    bool skipped = false;
    for (int card : cards) {
      flags.fetch_and(~ftflag::PHYSICAL_CORE);
      // Each card's own mode decides: a NUMA card before it must not make it count as NUMA.
      if (numa[card]) {
        set_flag(ftflag::bit(49));
      } else {
        flags.fetch_and(~ftflag::bit(49));
      }
      // 0 runs the unit, 2 skips it but leaves a result file saying N/A, and any other code skips
      // it before this card's file is opened. One skipping card skips the unit for all of them.
      const int code = isSkip(patterns, exclude, ft_name, mode, scenario);
      if (code != 0 && code != 2) {
        util->output_mes("DRK: Skipping %s ... by code%d\n", ft_name.c_str(), code);
        skipped = true;
        break;
      }
      // Opened after the first skip test, so that a skipped unit does not replace an existing
      // result file of this card.
      const std::string name = ftcat::result_file_name(ft_name, card);
      std::string why;
      FILE* f = kxout::open_replace(name, &why);
      if (!f) {
        util->output_err("DRK: [Error] %s; the result file is not written.\n", why.c_str());
        std::fprintf(stderr, "ファイルのオープンに失敗しました．\n");
        exit_dralk(1);
      }
      result_file[card] = f;
      // From here on the reference node logs into the result file. A log still open from before is
      // closed first so that its handle is not lost.
      if (ref[card]) {
        if (ref[card]->node_log) std::fclose(ref[card]->node_log);
        ref[card]->node_log = f;
      }
      if (code == 2) {
        util->output_mes("DRK: Skipping %s ... by code%d\n", ft_name.c_str(), code);
        output_res(f, "Node%d.%s <RESULT: N/A>\n\n", card, ft_name.c_str());
        skipped = true;
        break;
      }
      const time_t now = std::time(nullptr);
      tm t{};
      localtime_r(&now, &t);
      output_res(f, "Mode ASIC: %04d/%02d/%02d_%02d:%02d:%02d\n<TEST_NAME> %s \n", t.tm_year + 1900, t.tm_mon + 1,
                 t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ft_name.c_str());
    }
    if (skipped) {
      // A skipped unit's files are complete: closed now, not left to the next unit.
      close_results();
      result = 1;
      continue;
    }

    // Checked once the files are open, so that the fault can be written into every card's result
    // file as well as to the error output.
    if (const std::string fault = shape_fault(unit); !fault.empty()) {
      char line[512];
      std::snprintf(line, sizeof line, "DRK: [Error] %s of %s; the unit is NG.\n", fault.c_str(), ft_name.c_str());
      util->output_err("%s", line);
      for (int card : cards)
        if (result_file[card]) output_res(result_file[card], "%s", line);
      FtStatus.store(0);
      close_results();
      result = 0;
      error_abort(result);
      continue;
    }
    warn_unknown_keys(util, unit, ft_name);
    // Reset just before the run, so the count tested afterwards belongs to this unit alone.
    refused_keys = 0;
    util->output_mes("DRK: **************** Testing %10s ******************\n", ft_name.c_str());
    // The run functions below enter only the cards they choose, so entries of the previous unit
    // must not remain.
    unit_cores.clear();
    unit_result = 1;
    // Skipped, refused and wrongly shaped units have left the loop by now and do not count as
    // done.
    ++units_done;
    if (ftcat::progress_due(units_done, catalog_units))
      util->output_mes("%s", ftcat::progress_line(cur_card, units_done, catalog_units).c_str());

    // core_test, when set, takes the place of the normal core-level run.
    auto run = [&]() { return core_test ? core_test(*this, unit) : ft_unit_core_test(*this, unit); };
    // Every card acts as logical node 0 with all its active cores, and a single call of run()
    // covers them all.
    auto run_all_cards = [&]() {
      for (int card : cards) {
        logical_node[card] = 0;
        unit_cores[card] = active_cores[card];
        no_dma_ctl[card] = 1;
      }
      result = run();
    };
    auto run_once_over = [&]() {
      // The unit says how many logical nodes it needs, and the first n cards in ascending order
      // take them. With cards 2 and 5 and n = 2, card 2 becomes logical node 0 and card 5 logical
      // node 1. Too few cards ends the run instead of testing a part.
      const int n = util->get_l_node_num(unit);
      if (n > static_cast<int>(cards.size())) {
        util->output_err("DRK: [Error] invalid kx num specification for multi-kx FT.\n");
        exit_dralk(1);
      }
      for (int k = 0; k < n; ++k) {
        const int card = cards[static_cast<size_t>(k)];
        unit_cores[card] = active_cores[card];
        logical_node[card] = k;
        no_dma_ctl[card] = 1;
      }
      result = run();
    };
    const std::string run_mode = key_text(unit, "NODE_RUN_MODE");
    // A unit that runs on no card checks nothing: an error of the unit, said in
    // its result files, never a silent good.
    auto not_run = [&](const char* why) {
      // The message differs for a missing mode and for one that does not fit, because why
      // describes the mode text and would make no sense without it.
      char line[512];
      if (run_mode.empty())
        std::snprintf(line, sizeof line,
                      "DRK: [Error] %s has no NODE_RUN_MODE and no earlier unit or -o chose its cards: it runs on no "
                      "card; the unit is NG.\n",
                      ft_name.c_str());
      else
        std::snprintf(line, sizeof line, "DRK: [Error] NODE_RUN_MODE \"%s\" of %s %s; the unit is NG.\n",
                      run_mode.c_str(), ft_name.c_str(), why);
      util->output_err("%s", line);
      for (int card : cards)
        if (result_file[card]) output_res(result_file[card], "%s", line);
      FtStatus.store(0);
      result = 0;
    };
    // Decides by the flags that are set at this moment and not by the unit's mode alone. Bit 1
    // comes first and runs all cards. Otherwise bit 4, or ALL_CARDS_ONCE not being set, means that
    // no card runs.
    auto choose = [&]() {
      if (flag(ftflag::bit(1)))
        run_all_cards();
      else if (flag(ftflag::bit(4)) || !flag(ftflag::ALL_CARDS_ONCE))
        not_run("runs it on no card here");
      else
        run_once_over();
    };
    // An empty mode is valid: such a unit follows the mode bits already set. The branches below
    // set bits and clear none, so the order of units in the file matters.
    const bool known_mode = run_mode.empty() || run_mode == "SINGLE_NODE_PARA" || run_mode == "SINGLE_NODE_ONCE" ||
                            run_mode == "MULTI_NODE_ROUND" || run_mode == "MULTI_NODE_ONCE";
    if (!known_mode) {
      not_run("is not a node run mode");
    } else if (run_mode == "SINGLE_NODE_PARA") {
      set_flag(ftflag::bit(1));
      run_all_cards();
    } else if (run_mode == "SINGLE_NODE_ONCE") {
      // choose() does not read bit 3, so whether this unit runs depends on bit 1, bit 4 and
      // ALL_CARDS_ONCE from earlier.
      set_flag(ftflag::bit(3));
      choose();
    } else if (run_mode == "MULTI_NODE_ROUND") {
      set_flag(ftflag::bit(4));
      // This mode runs only where bit 1 is already set, and then on all cards like
      // SINGLE_NODE_PARA.
      if (flag(ftflag::bit(1))) run_all_cards();
      else not_run("runs it on no card here");
    } else if (run_mode == "MULTI_NODE_ONCE") {
      set_flag(ftflag::ALL_CARDS_ONCE);
      choose();
    } else {
      choose();
    }

    // Tested after the run because keys are refused while the sections are loaded. It overrides a
    // good result, since values that were never loaded were never checked.
    if (refused_keys.load() > 0) {
      // Keys of the unit were refused: what it checked is not what it says.
      char line[512];
      std::snprintf(line, sizeof line, "DRK: [Error] keys of %s were refused (see the lines above); the unit is NG.\n",
                    ft_name.c_str());
      util->output_err("%s", line);
      for (int card : cards)
        if (result_file[card]) output_res(result_file[card], "%s", line);
      FtStatus.store(0);
      result = 0;
    }
    // Every card's file is complete before an abort can end the process.
    std::vector<std::string> merge;
    // The names are collected first, because close_results() nulls the pointers that tell which
    // cards have a file.
    for (int card : cards)
      if (result_file[card]) merge.push_back(ftcat::result_file_name(ft_name, card));
    // Closing flushes the files, so the merge below reads them in full.
    close_results();
    error_abort(result);

    if (flag(ftflag::ALL_CARDS_ONCE) && !merge.empty()) {
      // card_spec becomes part of the merged file's name, so it has to pass the same name test as
      // FT_NAME. An empty one is allowed.
      if (!card_spec.empty() && !ftcat::plain_name(card_spec)) {
        util->output_err("DRK: [Error] node text \"%s\" cannot name a result file; %s is not merged.\n",
                         card_spec.c_str(), ft_name.c_str());
        FtStatus.store(0);
        result = 0;
        error_abort(result);
        continue;
      }
      std::string why;
      // For a unit T1 and the card text "0-1" the merged file is "T1_n0-1.res"; without a card
      // text it is "T1_n.res".
      if (!ftcat::merge_result_files(merge, ft_name + "_n" + card_spec + ".res", &why)) {
        util->output_err("DRK: [Error] result files of %s not merged: %s\n", ft_name.c_str(), why.c_str());
        FtStatus.store(0);
      }
    }
  }
  return result;
}
