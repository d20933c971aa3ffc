// The parallel run of a unit: every card's "Imp" node prepared from the
// unit, the cards loaded, started, polled and read back through one Asic,
// optionally the reference run, then the compare card by card with the
// verdict and timing lines in the card's result file.
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

#include "ft_device_owner.h"
#include "ft_run.h"
#include "kx_device.h"
#include "zr_core.h"
#include "zr_node.h"

namespace {

// The number in the name is the card's logical node, not its index: card 2 with logical_node 0
// reads "L_NODE0" of SCENARIO. The index is used unchecked, so callers filter with card_ok first.
std::string l_node_name(const FT_Monitor& m, int card) {
  char name[32];
  std::snprintf(name, sizeof name, "L_NODE%1d", m.logical_node[card]);
  return name;
}

// Null when the card has no Ref node or the node no longer has a log; writers test the result
// before use. The card index must already be valid.
FILE* result_file(const FT_Monitor& m, int card) { return m.ref[card] ? m.ref[card]->node_log : nullptr; }

bool card_ok(int card) { return card >= 0 && card < FT_MAX_CARDS; }

}  // namespace

// The millisecond part may be negative and is made up by the seconds: from 10 s 900 ms to 12 s 100
// ms it is -800 + 2000 = 1200.
int64_t ft_duration_ms(const my_tm* start, const my_tm* end) {
  if (!start || !end) return 0;
  return (end->msec - start->msec) + (end->sec - start->sec) * 1000;
}

// Takes over the stamp in start_tm, so a new lap needs a new stamp first. Both pointers are nulled
// after the free; a second call without a stamp then gives 0 instead of reading freed memory.
int64_t ft_lap(FT_Monitor& m) {
  m.end_tm = m.get_now_tm(nullptr);
  const int64_t ms = ft_duration_ms(m.start_tm, m.end_tm);
  std::free(m.start_tm);
  std::free(m.end_tm);
  m.start_tm = m.end_tm = nullptr;
  return ms;
}

// Frees only the stamp it takes itself; t stays with the caller, who must free it.
int64_t ft_since(FT_Monitor& m, const my_tm* t) {
  my_tm* now = m.get_now_tm(nullptr);
  const int64_t ms = ft_duration_ms(t, now);
  std::free(now);
  return ms;
}

void ft_wait_key(FT_Monitor& m) {
  m.util->output_mes("Press any key to continue...\n");
  while (!Util::kbhit()) usleep(10000);
  // Takes the key out of the input, so that the second wait of the same run does not return at
  // once on it.
  std::getchar();
}

// The values come from the monitor's fields as the run left them. A parallel run assigns the load
// and read times per card, so they are those of the card handled last; a serial run adds them up
// over the cores of one card.
void ft_write_timing(FT_Monitor& m, FILE* f, int64_t post_ms, bool post_newline) {
  if (!f) return;
  output_res(f, "Parsing time: %d (ms)\n", static_cast<int>(m.parse_wait_ms));
  output_res(f, "dralk Preparation time: %d (ms)\n", static_cast<int>(m.prep_ms));
  output_res(f, "Memory write time: %d (ms)\n", static_cast<int>(m.mem_write_ms));
  output_res(f, "SVR write time: %d (ms)\n", static_cast<int>(m.svr_write_ms));
  output_res(f, "Excecution time: %d (ms)\n", static_cast<int>(m.exec_ms));
  output_res(f, "SVR read time: %d (ms)\n", static_cast<int>(m.svr_read_ms));
  output_res(f, "Memory read time: %d (ms)\n\n", static_cast<int>(m.mem_read_ms));
  output_res(f, post_newline ? "\ndralk PostProcess time: %d (ms)\n" : "dralk PostProcess time: %d (ms)\n",
             static_cast<int>(post_ms));
}

void ft_card_not_run(FT_Monitor& m, int card) {
  // The range is tested before ref is indexed, since this may be called with a card number nobody
  // has checked.
  FILE* f = card >= 0 && card < FT_MAX_CARDS && m.ref[card] ? m.ref[card]->node_log : nullptr;
  if (f) {
    output_res(f, "Node%d.%s <RESULT: N/A>\n\n", card, m.ft_name.c_str());
    std::fflush(f);
  }
  std::printf("Node%d.%s <RESULT: N/A>\n\n", card, m.ft_name.c_str());
  std::fflush(stdout);
  // 0 is the bad value in both. do_test and do_seri_test look at unit_result again after their
  // compares and turn a good verdict into 0.
  m.unit_result = 0;
  FtStatus = 0;
}

// The marks are ORed in by the card run and by the reference run, so a round mode that calls
// do_test several times would otherwise carry a time-out from one pass into the next.
void ft_clear_timeouts(FT_Monitor& m) {
  for (auto& card : m.timed_out)
    for (int& core : card) core = 0;
}

// With cores {0, 1} and only core 1 still running, core 1 alone gets TIMEOUT_CORE. When both have
// stopped, the DMA must be what was left, and both get TIMEOUT_DMA.
void ft_note_card_timeout(FT_Monitor& m, int card, const std::vector<int>& cores) {
  if (!card_ok(card)) return;
  std::vector<int> marked;
  for (int c : cores)
    if (c >= 0 && c < FT_MAX_CORES && m.stopped[card][c] == 0) marked.push_back(c);
  // Must be decided before the fallback below fills the list, because an empty list is what tells
  // a DMA time-out from a core time-out.
  const int why = marked.empty() ? ftrun::TIMEOUT_DMA : ftrun::TIMEOUT_CORE;
  if (marked.empty())
    for (int c : cores)
      if (c >= 0 && c < FT_MAX_CORES) marked.push_back(c);
  for (int c : marked) {
    m.timed_out[card][c] |= why;
    if (why == ftrun::TIMEOUT_CORE)
      m.util->output_err("DRK: [Error] TIMEOUT !! Node%d.Core%d did not stop within %lld s.\n", card, c,
                         static_cast<long long>(m.wait));
    else
      m.util->output_err("DRK: [Error] TIMEOUT !! Node%d.Core%d: the DMA of the card did not finish within %lld s.\n",
                         card, c, static_cast<long long>(m.wait));
  }
}

// Gives one line per bit, in bit order: a mark of 9 (1 + 8) yields the core line of the card run
// followed by the DMA line of the reference run.
std::string ft_timeout_text(const FT_Monitor& m, int card, int core) {
  if (!card_ok(card) || core < 0 || core >= FT_MAX_CORES) return "";
  const int why = m.timed_out[card][core];
  std::string text;
  char line[256];
  const long long s = static_cast<long long>(m.wait);
  if (why & ftrun::TIMEOUT_CORE) {
    std::snprintf(line, sizeof line, "TIMEOUT !! Node%d.Core%d did not stop within %lld s (stopped by EXS e1).\n",
                  card, core, s);
    text += line;
  }
  if (why & ftrun::TIMEOUT_DMA) {
    std::snprintf(line, sizeof line, "TIMEOUT !! Node%d.Core%d: the DMA of the card did not finish within %lld s.\n",
                  card, core, s);
    text += line;
  }
  if (why & ftrun::TIMEOUT_REF_CORE) {
    std::snprintf(line, sizeof line, "TIMEOUT !! Node%d.Core%d of the reference run did not stop within %lld s.\n",
                  card, core, s);
    text += line;
  }
  if (why & ftrun::TIMEOUT_REF_DMA) {
    std::snprintf(line, sizeof line,
                  "TIMEOUT !! Node%d.Core%d: the DMA of the reference run did not finish within %lld s.\n", card,
                  core, s);
    text += line;
  }
  return text;
}

// Both places are looked up before either is used, so that a double HOST is noticed. A serial run
// asks once per core, so the error line and the count repeat for each core it runs.
YAML::Node ft_unit_host(FT_Monitor& m, const YAML::Node& unit, const YAML::Node& scenario) {
  const YAML::Node top = ft_child(unit, "HOST");
  const YAML::Node under = ft_child(scenario, "HOST");
  if (top && under) {
    m.util->output_err("DRK: [Error] %s holds HOST both at its top and under SCENARIO; no host script runs and the "
                       "unit is NG.\n",
                       m.ft_name.c_str());
    m.refused_keys.fetch_add(1);
    m.unit_result = 0;
    FtStatus = 0;
    // An undefined node tests false and has no children, so the callers' lookups of UIO and
    // UIO_EXT find nothing and no script starts.
    return YAML::Node(YAML::NodeType::Undefined);
  }
  return top ? top : under;
}

// The mutex is recursive because do_core_test calls this while already holding it. The returned
// node is a handle into the same document, and the lock ends with this call, so it covers the
// lookup but not later reads through the handle.
YAML::Node ft_child(const YAML::Node& node, const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(ft_yaml_mutex());
  // The const reference selects the const operator[] of yaml-cpp, which does not create a missing
  // key.
  const YAML::Node& n = node;
  // A missing or non-map parent gives an undefined node instead of an exception, so lookups can be
  // chained without testing each level.
  if (!n.IsMap() || !n[key]) return YAML::Node(YAML::NodeType::Undefined);
  return n[key];
}

// Works in phases over all cards: every Imp node is prepared, then the cards run together, then
// the optional reference run, then the compare. Returns 1 for a good unit and 0 for a bad one. The
// round modes call it repeatedly on the same nodes, so each phase has to reset what it uses.
int FT_Monitor::do_test(YAML::Node& unit) {
  util->output_mes("-- %s --\n", "do_test");
  pciatb_fixed = 0;
  ft_clear_timeouts(*this);
  const YAML::Node scenario = ft_child(unit, "SCENARIO");

  for (const auto& [card, cores] : unit_cores) {
    if (!card_ok(card) || !imp[card]) continue;
    start_tm = get_now_tm(nullptr);
    const std::string name = l_node_name(*this, card);
    const YAML::Node section = ft_child(scenario, name);
    // The nodes are reused between runs, so values of the last pass are cleared before the section
    // is applied. cnt is cleared along with Imp, because the reference poll reads it to learn
    // which descriptors the unit gave.
    imp[card]->clear_svr();
    if (cnt[card]) cnt[card]->clear_svr();
    // EXPD goes in before INIT, so that INIT is applied last where both name the same register.
    init_node_svr(imp[card], section, "EXPD");
    init_node_svr(imp[card], section, "INIT");
    init_dmaatb(imp[card]);
    read_dmaatb(imp[card], section);
    init_pseudo_mem(imp[card], section, "INIT", "VH", 0, 0);
    // One thread per core; a core whose thread cannot be made is done here.
    init_core_resources(card, name.c_str());
    prep_ms = ft_lap(*this);
  }

  // -1 means that a card could not be opened. A time-out is no such failure: it returns 1, leaves
  // its marks in timed_out, and the read-back and compare still take place.
  if (device_operation(scenario) == -1) {
    // No card ran the unit: what the nodes hold is what was loaded, so no
    // compare may call it good.
    for (const auto& entry : unit_cores) {
      const int card = entry.first;
      if (!card_ok(card)) continue;
      // Cards that did open are reported as well, since device_operation closes them again without
      // starting any.
      ft_card_not_run(*this, card);
      util->free_dma(ref[card]);
      util->free_dma(imp[card]);
    }
    return 0;
  }
  // Has to come before the loop below: the reference run clears the Ref nodes and loads INIT into
  // them, which would wipe out the expected values set there for the compare.
  if (flag(ftrun::REF_RUN)) exec_ref_zrsim(unit);

  int v = 1;
  for (const auto& [card, cores] : unit_cores) {
    (void)cores;
    if (!card_ok(card) || !ref[card] || !imp[card]) continue;
    start_tm = get_now_tm(nullptr);
    const std::string name = l_node_name(*this, card);
    const YAML::Node section = ft_child(scenario, name);
    std::ostringstream node_text;
    {
      // The reference node's DMA thread reads its engine words under this mutex.
      std::lock_guard<std::mutex> lock(ref[card]->node_mutex);
      // The registers still hold what the reference run left; they are cleared so that the EXPD
      // values do not mix with them.
      if (flag(ftrun::REF_RUN)) ref[card]->clear_svr();
      init_node_svr(ref[card], section, "EXPD");
    }
    init_dmaatb(ref[card]);
    read_dmaatb(ref[card], section);
    const int r1 = compare_node_svr(ref[card], imp[card], section, node_text);
    init_pseudo_mem(ref[card], section, "EXPD", "VH", 0, 0);
    init_pseudo_mem(ref[card], section, "EXPD", "ABS", 0, 0);
    const int r2 = compare_mem(ref[card], imp[card], section, "P_KXMEM", node_text, 0);
    // The product is 0 as soon as the node registers or the memory differ, which hands a node
    // mismatch on to the core compare.
    v = compare_core_resources(card, name.c_str(), r1 * r2);
    if (v == 0) FtStatus = 0;

    FILE* f = result_file(*this, card);
    // Taken before the report is written, so the figure covers the compare and not the file
    // output.
    const int64_t post = ft_since(*this, start_tm);
    std::free(start_tm);
    start_tm = nullptr;
    ft_write_timing(*this, f, post, true);
    // Written with fputs, so a percent sign in the compare text is not taken as a format.
    if (f) std::fputs(node_text.str().c_str(), f);
    util->free_dma(ref[card]);
    util->free_dma(imp[card]);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    if (f) {
      // ru_maxrss is the peak of the whole process, in kilobytes on Linux: 2500000 prints as 2500.
      output_res(f, "Memory Usage= %ld Mb\n", usage.ru_maxrss / 1000);
      std::fflush(f);
    }
  }
  // A host script that found a mismatch fails the unit, as in a serial run.
  if (unit_result == 0) {
    // unit_result is also 0 when ft_unit_host refused a double HOST, so such a unit fails here
    // even if every compare matched.
    FtStatus = 0;
    v = 0;
  }
  return v;
}

// Loads all cards before starting the first one, polls them together against one bound, then reads
// each back into its Imp node, replacing the loaded values with results. Returns -1 when a card
// does not open, otherwise 1, even after a time-out.
int FT_Monitor::device_operation(YAML::Node scenario) {
  util->output_mes("-- %s --\n", "device_operation");
  // Declared before the Asic that points to it, so it is destroyed after the Asic.
  FtDeviceOwner owner(*this);
  Asic device(&owner);
  device.bar01_sync_offset = 0xffff8;
  std::vector<int> opened;

  for (const auto& [card, cores] : unit_cores) {
    if (!card_ok(card) || !imp[card]) continue;
    const std::string name = l_node_name(*this, card);
    if (device.initialize(card) == -1) {
      // The cards set up before it are closed again: nothing of this unit runs.
      for (int k : opened) device.close(k);
      // This card is not in the opened list yet, but the failed initialize may have left its
      // handle open.
      if (device.handle[card]) device.close(card);
      return -1;
    }
    opened.push_back(card);
    device.clear(card, -1);
    my_tm* t = get_now_tm(nullptr);
    device.store_svr_to_device(imp[card], scenario);
    svr_write_ms = ft_since(*this, t);
    std::free(t);

    const int saved_fixed = pciatb_fixed;
    // With ALL_CARDS_ONCE the memory writes of this card run with pciatb_fixed at 0; the saved
    // value returns before it decides on the PCIATB writes below.
    if (flag(ftrun::ALL_CARDS_ONCE)) pciatb_fixed = 0;
    t = get_now_tm(nullptr);
    const YAML::Node section = ft_child(scenario, name);
    device.write_pmem(imp[card], scenario);
    device.write_vh_mem(imp[card], section);
    mem_write_ms = ft_since(*this, t);
    std::free(t);
    t = get_now_tm(nullptr);
    for (int c : cores) {
      if (c < 0 || c >= FT_MAX_CORES) continue;
      char core_name[32];
      // The name only selects the section; the data goes to core c either way. Core 5 with logical
      // number 1 is loaded from "L_CORE1", or from "P_CORE5" in physical mode.
      if (flag(ftrun::PHYSICAL_CORE)) std::snprintf(core_name, sizeof core_name, "P_CORE%1d", c);
      else std::snprintf(core_name, sizeof core_name, "L_CORE%1d", ref[card] ? ref[card]->logical_core[c] : 0);
      device.write_lmem(imp[card], static_cast<unsigned>(c), ft_child(section, core_name));
    }
    mem_write_ms += ft_since(*this, t);
    std::free(t);

    if (flag(ftrun::ALL_CARDS_ONCE)) pciatb_fixed = saved_fixed;
    if (pciatb_fixed == 1) {
      // common_area is read as an array of 8-byte words, one per register: word 17 goes to
      // PCIATB0017.
      for (int i = 0; i < 4096; ++i) {
        char reg[16];
        std::snprintf(reg, sizeof reg, "PCIATB%04d", i);
        device.write_bar(2, reg, reinterpret_cast<const uint64_t*>(imp[card]->common_area)[i], 0, card, 0, 0, 8);
      }
    }
  }

  if (flag(ftrun::KEY_PRESS)) ft_wait_key(*this);

  Node* last = nullptr;
  for (const auto& entry : unit_cores) {
    const int card = entry.first;
    if (!card_ok(card) || !imp[card]) continue;
    // Clears the done flags of the whole Asic at each start. No result is lost by this, because
    // polling begins only after the last card has started.
    std::memset(device.pdma_done, 0, sizeof device.pdma_done);
    std::memset(device.dma_done, 0, sizeof device.dma_done);
    device.start(imp[card], scenario);
    last = imp[card];
  }

  // The host scripts address the card started last.
  {
    const int saved_fixed = pciatb_fixed;
    pciatb_fixed = 1;
    const YAML::Node host = ft_unit_host(*this, current_unit(), scenario);
    const YAML::Node uio = ft_child(host, "UIO");
    const YAML::Node uio_ext = ft_child(host, "UIO_EXT");
    // last is null when no card was started, and the script is then skipped. Otherwise it begins
    // 0.3 s after the last start.
    if (last && uio) {
      usleep(300000);
      device.exec_pio(last, uio, nullptr, 0);
    }
    if (last && uio_ext) {
      usleep(300000);
      device.exec_pio(last, uio_ext, nullptr, 1);
    }
    pciatb_fixed = saved_fixed;
  }

  start_tm = get_now_tm(nullptr);
  // Number of passes that fill the bound: a wait of 10 s at 1000 us gives 10000. The product is
  // formed in 64 bits, as 5000 s would already overflow 32 bits, and an interval of 0 or less
  // counts as 1. Time spent in the checks comes on top.
  const uint32_t n = static_cast<uint32_t>(static_cast<uint64_t>(wait) * 1000000ULL /
                                           static_cast<uint64_t>(interval_time > 0 ? interval_time : 1));
  bool all_stopped = false;
  // Per card: it reported stopped at the last pass.
  std::map<int, bool> card_stopped;
  for (uint32_t i = 0; i < n && !all_stopped; ++i) {
    util->output_mes("DRK: %dth EXS/DMA check ...\n", static_cast<int>(i));
    usleep(static_cast<useconds_t>(interval_time));
    all_stopped = true;
    for (const auto& entry : unit_cores) {
      if (!card_ok(entry.first) || !imp[entry.first]) continue;
      // Each card is asked again on every pass, even once another is known to be running, so the
      // map describes a single complete pass. Without any pass (a wait of 0) its entries read as
      // false and the time-out covers each card.
      card_stopped[entry.first] = device.is_stopped(static_cast<unsigned>(entry.first), -1) != 0;
      if (!card_stopped[entry.first]) all_stopped = false;
    }
  }
  if (!all_stopped) {
    util->output_mes("DRK: TIMEOUT !!\n");
    for (const auto& [card, cores] : unit_cores) {
      if (!card_ok(card) || !imp[card]) continue;
      // What had not finished fails the unit on those cores.
      if (!card_stopped[card]) ft_note_card_timeout(*this, card, cores);
      // Written to the listed cores of each card, including cards that had already stopped. The
      // marks are set first, from the state seen by the polling.
      for (int c : cores) device.write_bar(4, "EXS", 0xE1, c, card, 4, 0, 8);
    }
  }
  exec_ms = ft_lap(*this);

  if (flag(ftrun::KEY_PRESS)) ft_wait_key(*this);

  for (const auto& entry : unit_cores) {
    const int card = entry.first;
    if (!card_ok(card) || !imp[card]) continue;
    const std::string name = l_node_name(*this, card);
    // A DMA may still be active after a time-out, so it is closed before registers and memory are
    // read back.
    device.dma_close(card);
    my_tm* t = get_now_tm(nullptr);
    device.load_svr_from_device(imp[card], scenario);
    svr_read_ms = ft_since(*this, t);
    std::free(t);
    t = get_now_tm(nullptr);
    const YAML::Node section = ft_child(scenario, name);
    device.read_mem(imp[card], section, "P_KXMEM");
    device.read_vh_mem(imp[card], section);
    device.read_mem(imp[card], section, "L_KXMEM");
    mem_read_ms = ft_since(*this, t);
    std::free(t);
    if (ft_name.find("_U001") != std::string::npos) {
      char sig[] = "eif_sig.dat";
      device.final_check(sig, card);
    }
    device.close(card);
  }
  return 1;
}
