// The core run modes of a unit (which cores run, under which logical core
// numbers, how often) and the serial run: the cores of a card one after the
// other, each with its own load, start, poll, read-back and compare.
#include <cctype>
#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ft_device_owner.h"
#include "ft_load.h"
#include "ft_run.h"
#include "kx_device.h"

extern char** environ;

// Each element reaches the program as one argument, so spaces, quotes or semicolons in it have no
// special meaning.
int ft_run_argv(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  // The pointers borrow the caller's strings, which outlive the call. The cast only satisfies the
  // parameter type of posix_spawnp, which does not change the strings.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // The argument array must end with a null pointer.
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns an error number directly, so the test is against 0 and not against -1.
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  // A signal may interrupt the wait; it is repeated, otherwise the child would be left behind
  // unwaited.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A program that exits with 3 gives 3; one killed by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// "0000:3b:00.0" has 12 characters; its first 5 are checked and cut off, leaving "3b:00.0" with 7.
// "3b:00.8" is refused because a function number ends at 7.
bool ft_is_pci_address(const std::string& text) {
  // [dddd:]bb:dd.f: every character checked against its place in the form.
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  std::string s = text;
  if (s.size() == 12) {
    if (!hex(s[0]) || !hex(s[1]) || !hex(s[2]) || !hex(s[3]) || s[4] != ':') return false;
    s = s.substr(5);
  }
  // The length is tested first, which keeps the indexing that follows within the string.
  return s.size() == 7 && hex(s[0]) && hex(s[1]) && s[2] == ':' && hex(s[3]) && hex(s[4]) && s[5] == '.' &&
         s[6] >= '0' && s[6] <= '7';
}

namespace {

bool card_ok(int card) { return card >= 0 && card < FT_MAX_CARDS; }

// Checks the range itself, so do_core_test can pass any card number of unit_cores.
FILE* result_file(const FT_Monitor& m, int card) {
  return card_ok(card) && m.ref[card] ? m.ref[card]->node_log : nullptr;
}

void to_result(const FT_Monitor& m, int card, const char* text) {
  if (FILE* f = result_file(m, card)) {
    std::fputs(text, f);
    std::fflush(f);
  }
}

// The logical number is kept in the Ref node, where both the card load and the reference run look
// it up to choose the L_CORE section. A number out of range is ignored.
void set_logical(FT_Monitor& m, int card, int core, int logical) {
  if (card_ok(card) && m.ref[card] && core >= 0 && core < FT_MAX_CORES) m.ref[card]->logical_core[core] = logical;
}

// The power-state write of a card's slot around a serial run of the FT44093
// units: only for a slot text that is a PCI address, run without a shell.
void setpci(FT_Monitor& m, int card, const char* value) {
  const std::string& slot = m.slot_num[card];
  // The slot text becomes an argument of a system command, so anything else, an empty text
  // included, is reported and the command is skipped.
  if (!ft_is_pci_address(slot)) {
    m.util->output_err("DRK: [Error] kx%d slot \"%s\" is not a PCI address; setpci %s not run.\n", card,
                       slot.c_str(), value);
    return;
  }
  const std::vector<std::string> argv = {"setpci", "-s", slot, value};
  // run_command takes the place of the real process start when it is set. A failure is only
  // printed: the verdict does not change and the run goes on.
  const int rc = m.run_command ? m.run_command(argv) : ft_run_argv(argv);
  if (rc != 0) m.util->output_err("DRK: [Error] setpci -s %s %s failed (%d).\n", slot.c_str(), value, rc);
}

}  // namespace

// Turns the mode into two settings, the cores in unit_cores and their logical numbers, and hands
// over to do_test or do_seri_test. Modes with several passes multiply the results, so one bad pass
// makes the unit bad while the remaining passes still run.
int FT_Monitor::do_core_test(YAML::Node unit) {
  std::string mode;
  {
    const YAML::Node m = ft_child(unit, "CORE_RUN_MODE");
    mode = ftload::text_of(m);
    // The flags count only when the key is absent. A key with an unknown text does not fall back
    // to them and ends in the error at the bottom.
    if (!m) {
      if (flag(ftrun::SINGLE_CORE_PARA)) mode = "SINGLE_CORE_PARA";
      if (flag(ftrun::SINGLE_CORE_SERI)) mode = "SINGLE_CORE_SERI";
      // The last match wins: with several of these bits set, MULTI_CORE_ROUND is taken before
      // SINGLE_CORE_SERI, and that before SINGLE_CORE_PARA.
      if (flag(ftrun::MULTI_CORE_ROUND)) mode = "MULTI_CORE_ROUND";
    }
  }
  uint64_t clear = ftrun::CORE_MODE_BITS | ftrun::MULTI_CORE_VARIABLE;
  if (mode != "SINGLE_CORE_PARA") clear |= ftrun::BIT35 | ftrun::BIT36;
  // Must follow the fallback above, which still reads these bits. The branch taken below sets the
  // bit of its own mode again.
  flags.fetch_and(~clear, std::memory_order_relaxed);

  const int c = cur_card;
  // The count test comes first because operator[] would add an empty entry for an unknown card.
  const std::vector<int> active = active_cores.count(c) ? active_cores[c] : std::vector<int>();
  const int N = static_cast<int>(active.size());
  // A unit that needs more cores than the card has is not a failure: it returns 1 and leaves
  // unit_result and FtStatus alone, unlike ft_card_not_run.
  auto not_available = [&] {
    char line[256];
    std::snprintf(line, sizeof line, "Node%d.%s <RESULT: N/A>\n\n", c, ft_name.c_str());
    to_result(*this, c, line);
    std::printf("%s", line);
    std::fflush(stdout);
    return 1;
  };

  if (mode == "SINGLE_CORE_PARA") {
    set_flag(ftrun::SINGLE_CORE_PARA);
    // Every core gets logical number 0, so all of them load the same "L_CORE0" section.
    for (int k : unit_cores[c]) set_logical(*this, c, k, 0);
    to_result(*this, c, "Mode Para\n");
    util->output_mes("---- EXEC CORE パラレル ----\n");
    return do_test(unit);
  }
  if (mode == "SINGLE_CORE_SERI") {
    set_flag(ftrun::SINGLE_CORE_SERI);
    for (const auto& [card, cores] : unit_cores) {
      for (int k : cores) set_logical(*this, card, k, 0);
      to_result(*this, card, "Mode Seri\n");
    }
    util->output_mes("---- EXEC CORE シリアル ----\n");
    return do_seri_test(unit);
  }
  if (mode == "SINGLE_CORE_ONCE") {
    set_flag(ftrun::SINGLE_CORE_ONCE);
    for (auto& [card, cores] : unit_cores) {
      for (int k : cores) set_logical(*this, card, k, 0);
      auto it = active_cores.find(card);
      // Only the first active core stays. A card without active cores keeps its entry with an
      // empty list.
      if (it != active_cores.end() && !it->second.empty()) cores = {it->second.front()};
      else cores.clear();
    }
    util->output_mes("---- SINGLE CORE ONCE ----\n");
    return flag(ftrun::ALL_CARDS_ONCE) ? do_test(unit) : do_seri_test(unit);
  }
  if (mode == "MASTER_CORE_ROUND" || mode == "MASTER_CORE_ONCE") {
    const bool once = mode == "MASTER_CORE_ONCE";
    set_flag(once ? ftrun::MASTER_CORE_ONCE : ftrun::MASTER_CORE_ROUND);
    // A master needs at least one other core beside it.
    if (N < 2) return not_available();
    int result = 1;
    for (int m : active) {
      char line[128];
      std::snprintf(line, sizeof line, "#####  Result Core %d as Master ######\n", m);
      to_result(*this, c, line);
      // All cores get 1 first and the master is then set to 0. With active cores {0, 1, 2} the
      // second pass has core 1 as logical 0 and cores 0 and 2 as logical 1.
      for (int k : active) set_logical(*this, c, k, 1);
      set_logical(*this, c, m, 0);
      unit_cores[c] = active;
      result *= do_test(unit);
      if (once) break;
    }
    return result;
  }
  if (mode == "MULTI_CORE_ROUND" || mode == "MULTI_CORE_ONCE") {
    const bool once = mode == "MULTI_CORE_ONCE";
    set_flag(once ? ftrun::MULTI_CORE_ONCE : ftrun::MULTI_CORE_ROUND);
    if (N < 2) return not_available();
    const int n = util->get_l_core_num(unit);
    // No logical cores in the unit: the cores are then taken from its P_CORE keys, and
    // PHYSICAL_CORE makes the load use those section names.
    if (n == 0) {
      set_flag(ftrun::PHYSICAL_CORE);
      std::vector<int> cores;
      {
        // Held over the whole iteration, not just the lookups; ft_child takes it again on the same
        // thread, which a recursive mutex allows.
        std::lock_guard<std::recursive_mutex> lock(ft_yaml_mutex());
        const YAML::Node section = ft_child(ft_child(unit, "SCENARIO"), "L_NODE0");
        if (section.IsMap()) {
          for (const auto& kv : section) {
            const std::string key = kv.first.Scalar();
            int k = 0;
            char tail = 0;
            // The extra %c catches trailing text: "P_CORE3" converts one item and is taken,
            // "P_CORE3x" converts two and is ignored.
            if (std::sscanf(key.c_str(), "P_CORE%d%c", &k, &tail) == 1) cores.push_back(k);
          }
        }
      }
      unit_cores[c] = cores;
      return do_test(unit);
    }
    // A window longer than the list would wrap round and take the same core twice.
    if (n > N) {
      util->output_err(
          "DRK: [Error]  physical cores are lesser than logical core defined in yaml. Then skip this...\n");
      exit_dralk(1);
    }
    int result = 1;
    for (int s = 0; s < N; ++s) {
      std::vector<int> window;
      for (int k = 0; k < n; ++k) {
        // The window moves by one core per pass and wraps at the end: active cores {0, 1, 2, 3}
        // with n = 2 give {0, 1}, {1, 2}, {2, 3} and {3, 0}. The position k in the window is the
        // logical number.
        const int core = active[(s + k) % N];
        window.push_back(core);
        set_logical(*this, c, core, k);
      }
      unit_cores[c] = window;
      result *= do_test(unit);
      if (once) break;
    }
    return result;
  }
  if (mode == "MULTI_CORE_VARIABLE") {
    set_flag(ftrun::MULTI_CORE_VARIABLE);
    // Six logical cores on four active ones run on four. With no active core n is still 1, and the
    // second condition of the loop below keeps the list empty.
    const int n = std::max(1, std::min(util->get_l_core_num(unit), N));
    std::vector<int> cores;
    for (int k = 0; k < n && k < N; ++k) {
      cores.push_back(active[k]);
      set_logical(*this, c, active[k], k);
    }
    unit_cores[c] = cores;
    return do_test(unit);
  }
  // No core run mode: nothing would run and nothing be checked.
  char line[512];
  const YAML::Node given = ft_child(unit, "CORE_RUN_MODE");
  if (given)
    std::snprintf(line, sizeof line, "DRK: [Error] CORE_RUN_MODE \"%s\" of %s is not a core run mode; the unit is NG.\n",
                  mode.c_str(), ft_name.c_str());
  else
    std::snprintf(line, sizeof line, "DRK: [Error] %s has no CORE_RUN_MODE; the unit is NG.\n", ft_name.c_str());
  // Passed through "%s" because the line contains text from the unit, where a percent sign would
  // be read as a format.
  util->output_err("%s", line);
  for (const auto& entry : unit_cores) to_result(*this, entry.first, line);
  unit_result = 0;
  FtStatus = 0;
  return 0;
}

// Runs one core at a time and keeps each core's read-back in a reserve node of its own. Node
// registers are compared right after each core, the core resources once the card is closed.
// Returns 1 or 0 for the verdict; a card that does not open ends the run at once with 0 or -1.
int FT_Monitor::do_seri_test(YAML::Node unit) {
  const YAML::Node scenario = ft_child(unit, "SCENARIO");
  util->output_mes("-- %s --\n", "do_seri_test");
  pciatb_fixed = 0;
  ft_clear_timeouts(*this);
  int v = 1;

  // The cards are walked by number: unit_cores' entries change under the loop.
  std::vector<int> cards;
  for (const auto& entry : unit_cores) cards.push_back(entry.first);

  for (int card : cards) {
    if (!card_ok(card) || !imp[card] || !ref[card]) continue;
    char name[32];
    std::snprintf(name, sizeof name, "L_NODE%1d", logical_node[card]);
    const YAML::Node section = ft_child(scenario, name);

    start_tm = get_now_tm(nullptr);
    init_dmaatb(imp[card]);
    init_core_resources(card, name, true);

    FtDeviceOwner owner(*this);
    Asic device(&owner);
    device.bar01_sync_offset = 0xffff8;
    // A copy, because the entry in unit_cores is replaced by a single core during the loop.
    const std::vector<int> cores = unit_cores[card];
    const int opened = device.initialize(card);
    if (opened != 1) {
      // The unit cannot run on this card: it fails, and no later card runs.
      if (device.handle[card]) device.close(card);
      std::free(start_tm);
      start_tm = nullptr;
      ft_card_not_run(*this, card);
      // Keeps the two kinds of failure of initialize apart: 0 stays 0, anything else becomes -1.
      return opened == 0 ? 0 : -1;
    }
    // Compares the first 7 characters, so each unit whose name begins this way is included. The
    // first write comes after the open check, so a card that fails to open gets neither of the
    // two.
    const bool power_bracket = ft_name.compare(0, 7, "FT44093") == 0;
    if (power_bracket) setpci(*this, card, "D3.b=C0");

    std::ostringstream text[FT_MAX_CORES];
    int verdict[FT_MAX_CORES];
    // A core that is skipped keeps 1.
    for (int& x : verdict) x = 1;
    const int saved_no_dma = no_dma_ctl[card];
    prep_ms = ft_lap(*this);
    // The core loop adds to these times, so they start from 0 for each card.
    exec_ms = mem_read_ms = mem_write_ms = svr_read_ms = svr_write_ms = post_ms = 0;

    // The section of a core, or "" when the core takes no part at all.
    auto core_section_name = [&](int core) -> std::string {
      char s[32];
      if (!flag(ftrun::PHYSICAL_CORE)) {
        std::snprintf(s, sizeof s, "L_CORE%1d", ref[card]->logical_core[core]);
        return s;
      }
      std::snprintf(s, sizeof s, "P_CORE%1d", core);
      // In serial mode a physical core without a section is left out completely, with no load and
      // no compare. In the other modes the name is returned even if the section is missing.
      if (flag(ftrun::SINGLE_CORE_SERI) && !ft_child(section, s)) return "";
      return s;
    };

    for (int core : cores) {
      if (core < 0 || core >= FT_MAX_CORES || core >= static_cast<int>(imp[card]->core_count)) continue;
      if (flag(ftrun::VERBOSE)) util->output_mes("DRK: start core%d as serial mode...\n", core);
      my_tm* t = get_now_tm(nullptr);
      // Puts back the value from before the loop, so that a change made while one core ran does
      // not reach the next.
      no_dma_ctl[card] = saved_no_dma;
      const std::string core_name = core_section_name(core);
      if (core_name.empty()) {
        std::free(t);
        continue;
      }
      // Narrowed to the core that runs now, for code that takes its cores from unit_cores. The
      // loops here walk the copy in cores instead.
      unit_cores[card] = {core};

      device.clear(card, -1);
      imp[card]->clear_svr();
      if (cnt[card]) cnt[card]->clear_svr();
      init_node_svr(imp[card], section, "EXPD");
      init_node_svr(imp[card], section, "INIT");

      // Holds this core's results until the final compare, since the next core clears and reloads
      // Imp. It is deleted there.
      Node* r = new Node(FT_MAX_CORES, ftnode::RESERVE, 0, 0);
      reserve[card][core] = r;
      r->companion = imp[card]->companion;
      r->card = card;
      r->memory->allocate_fixed_mem(0, mem_size[card]);
      Core* rk = r->cores[core];
      Core* ik = imp[card]->cores[core];
      rk->clear_svr(0);
      // 1 is the stopped state, the same value the reference run gives a core before its start.
      rk->exs_page->EXS = 1;
      // 32 x 256 entries of 8 bytes are 65536 bytes, exactly 0x10000, so the directories copied
      // next follow directly behind them.
      std::memcpy(rk->system_area, ik->system_area, 32 * 256 * 8);     // ATB entries
      std::memcpy(reinterpret_cast<char*>(rk->system_area) + 0x10000,  // ATB directories
                  reinterpret_cast<const char*>(ik->system_area) + 0x10000, 32 * 8);

      init_dmaatb(imp[card]);
      read_dmaatb(imp[card], section);
      init_pseudo_mem(imp[card], section, "INIT", "VH", core, ik->sys60_area->JIDR);
      prep_ms += ft_since(*this, t);
      std::free(t);

      t = get_now_tm(nullptr);
      // A non-const handle onto the same document; copying a YAML::Node does not copy the tree.
      YAML::Node scenario_arg = scenario;
      device.write_pmem(imp[card], scenario_arg);
      device.write_lmem(imp[card], static_cast<unsigned>(core), ft_child(section, core_name));
      device.write_vh_mem(imp[card], section);
      mem_write_ms += ft_since(*this, t);
      std::free(t);

      t = get_now_tm(nullptr);
      device.store_svr_to_device(imp[card], scenario);
      svr_write_ms += ft_since(*this, t);
      std::free(t);

      {
        const int saved_fixed = pciatb_fixed;
        pciatb_fixed = 1;
        // Host scripts run before the core is started here, whereas a parallel run executes them
        // after its cards have started.
        const YAML::Node host = ft_unit_host(*this, unit, scenario);
        const YAML::Node uio = ft_child(host, "UIO");
        const YAML::Node uio_ext = ft_child(host, "UIO_EXT");
        if (uio) device.exec_pio(imp[card], uio, nullptr, 0);
        if (uio_ext) device.exec_pio(imp[card], uio_ext, nullptr, 1);
        pciatb_fixed = saved_fixed;
      }
      if (flag(ftrun::KEY_PRESS)) ft_wait_key(*this);

      std::memset(device.pdma_done, 0, sizeof device.pdma_done);
      std::memset(device.dma_done, 0, sizeof device.dma_done);
      device.start(imp[card], scenario);

      t = get_now_tm(nullptr);
      // The bound is counted anew for each core, so a card may take up to the number of its cores
      // times the wait.
      const uint32_t n = static_cast<uint32_t>(static_cast<uint64_t>(wait) * 1000000ULL /
                                               static_cast<uint64_t>(interval_time > 0 ? interval_time : 1));
      bool stopped = false;
      for (uint32_t i = 0; i < n && !stopped; ++i) {
        usleep(static_cast<useconds_t>(interval_time));
        util->output_mes("DRK: %dth EXS/DMA check ...\n", static_cast<int>(i));
        stopped = device.is_stopped(static_cast<unsigned>(card), -1) != 0;
      }
      if (!stopped) {
        util->output_mes("DRK: TIMEOUT !!\n");
        // Must come before the stop write below, as it judges by what the polling saw. Only this
        // core can be marked.
        ft_note_card_timeout(*this, card, {core});
        device.write_bar(4, "EXS", 0xE1, core, card, 4, 0, 8);
      }
      exec_ms += ft_since(*this, t);
      std::free(t);

      device.dma_close(card);
      if (flag(ftrun::KEY_PRESS)) ft_wait_key(*this);

      t = get_now_tm(nullptr);
      device.load_svr_from_device(r, scenario);
      svr_read_ms += ft_since(*this, t);
      std::free(t);
      t = get_now_tm(nullptr);
      device.read_mem(r, section, "P_KXMEM");
      device.read_vh_mem(imp[card], section);
      device.read_mem(r, section, "L_KXMEM");
      mem_read_ms += ft_since(*this, t);
      std::free(t);

      t = get_now_tm(nullptr);
      // Covers 0x40000 up to 0xC0800 of the common area. It follows the register read-back, so in
      // this range the compare sees the contents of Imp.
      std::memcpy(reinterpret_cast<char*>(r->common_area) + 0x40000,
                  reinterpret_cast<const char*>(imp[card]->common_area) + 0x40000, 0x80800);
      if (flag(ftrun::REF_RUN)) {
        // The reference run of this core alone.
        std::map<int, std::vector<int>> all = unit_cores;
        // exec_ref_zrsim walks all of unit_cores, so the other cards are taken out for the call
        // and the saved map is put back afterwards.
        unit_cores = {{card, {core}}};
        exec_ref_zrsim(unit);
        unit_cores = all;
      }
      {
        // The reference node's DMA thread reads its engine words under this mutex.
        std::lock_guard<std::mutex> lock(ref[card]->node_mutex);
        init_node_svr(ref[card], section, "EXPD");
      }
      // Compared now because the next core's reference run would reload the Ref node. The text is
      // kept per core and written at the end.
      verdict[core] = compare_node_svr(ref[card], r, section, text[core]);
      if (verdict[core] == 0) FtStatus = 0;
      post_ms += ft_since(*this, t);
      std::free(t);
    }

    if (ft_name.find("_U001") != std::string::npos) {
      char sig[] = "eif_sig.dat";
      device.final_check(sig, card);
    }
    device.close(card);
    if (power_bracket) setpci(*this, card, "D3.b=80");

    my_tm* t = get_now_tm(nullptr);
    if (flag(ftrun::REF_RUN)) {
      std::lock_guard<std::mutex> lock(ref[card]->node_mutex);
      ref[card]->clear_svr();
    }
    init_dmaatb(ref[card]);
    read_dmaatb(ref[card], section);
    std::vector<thread_args> blocks(FT_MAX_CORES);
    std::vector<int> compared;
    for (int core : cores) {
      // An empty reserve slot means that the core was skipped in the run loop, so there is nothing
      // to compare.
      if (core < 0 || core >= FT_MAX_CORES || !reserve[card][core]) continue;
      const uint64_t jid = imp[card]->cores[core]->sys60_area->JIDR;
      init_pseudo_mem(ref[card], section, "EXPD", "VH", core, jid);
      init_pseudo_mem(ref[card], section, "EXPD", "ABS", core, jid);
      thread_args& a = blocks[core];
      a.slot = core;
      a.card = card;
      a.text = name;
      a.monitor = this;
      // The node verdict goes in with the arguments, and the result is read from the same field
      // after the compare.
      a.result = verdict[core];
      // Called directly, not as a thread: the expected memory in the Ref node is set up for one
      // core at a time, so the compares must not overlap.
      compare_core_resource_body(&a);
      compared.push_back(core);
    }

    v = 1;
    FILE* f = result_file(*this, card);
    for (int core : compared) {
      util->output_mes("Compare thread %d joined.\n", core);
      thread_args& a = blocks[core];
      v *= a.result;
      if (f) {
        std::fputs(text[core].str().c_str(), f);
        if (a.report) std::fputs(a.report, f);
      }
      // The report is released here with free, and freeing a null pointer is harmless for a core
      // that has none.
      std::free(a.report);
      a.report = nullptr;
      util->free_dma(reserve[card][core]);
      delete reserve[card][core];
      // The run loop fills this slot and the compare tests it, so it must be null again before the
      // next serial run.
      reserve[card][core] = nullptr;
    }
    if (unit_result == 0) v = 0;  // a host script mismatched
    if (v == 0) FtStatus = 0;
    util->free_dma(ref[card]);
    // Adds the final compare to the node compares already summed per core, which makes post_ms the
    // total for the card.
    post_ms += ft_since(*this, t);
    std::free(t);
    ft_write_timing(*this, f, post_ms, false);
    if (f) std::fflush(f);
  }
  return v;
}
